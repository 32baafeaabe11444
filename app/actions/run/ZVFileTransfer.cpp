#include "ZVFileTransfer.h"

#include "VLProgressDelegate.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVProgressModel.h"
#include "ZVWorkspace.h"

#include <unordered_set>

namespace ZVFileTransfer {

using ZVEntryFiles::Command;

namespace {

void collectItems(const std::shared_ptr<ZVEntry> &entry, ZVEntryArray &items, std::unordered_set<const ZVEntry *> &seen)
{
    const bool isItem = std::dynamic_pointer_cast<ZVFileEntry>(entry) || std::dynamic_pointer_cast<ZVFolderEntry>(entry);
    if (isItem) {
        if (seen.insert(entry.get()).second)
            items.push_back(entry);
        return;
    }
    for (const auto &child : ZVEntryArray(entry->entries()))
        collectItems(child, items, seen);
}

// On main as an item ends: the entry of a moved item names its new place, a copy gets an
// entry of the kind of its source.
void applyOnMain(Command command, const std::shared_ptr<ZVEntry> &item, const QString &now,
                 const std::shared_ptr<ZVEntry> &group)
{
    if (command == Command::Move) {
        item->setPath(now);
        return;
    }
    std::shared_ptr<ZVEntry> copy;
    if (std::dynamic_pointer_cast<ZVFolderEntry>(item))
        copy = ZVFolderEntry::create();
    else
        copy = ZVFileEntry::create();
    copy->setPath(now);
    if (group)
        group->addEntry(copy);
}

} // namespace

ZVEntryArray itemsOf(const ZVEntryArray &selected)
{
    ZVEntryArray items;
    std::unordered_set<const ZVEntry *> seen;
    for (const auto &entry : selected)
        collectItems(entry, items, seen);
    return items;
}

void run(ZVWorkspace &ws, ZVRunTag tag, Request request)
{
    ZVRunController &controller = ws.runController();
    const ZVRunHandle run = controller.runs().startRun(tag, false);
    controller.postToMain([tag](ZVRunController &c) { c.beginProcess(tag); });
    const bool move = request.command == Command::Move;
    const QVariantMap start{{ZVProgressModel::kTitleKey, move ? QStringLiteral("Moving...") : QStringLiteral("Copying...")},
                            {ZVProgressModel::kMaximumKey, quint64(request.items.size())}};
    controller.postToMain([tag, start](ZVRunController &c) { c.willProcessWithAction(tag, start); });

    // Refusals and failures make one alert at the end, not one per item.
    ZVEntryFiles::AlertCollector failures;
    VLError error;
    for (const auto &item : request.items) {
        // Between two items only: an item under way always ends whole, moved or not.
        if (run->stopCode() != ZVStopCode::kGoOn) {
            error = VLProgressError::errorWithCode(run->stopCode(), QStringLiteral("Processing"));
            break;
        }
        controller.postToMain([tag, item](ZVRunController &c) { c.willProcessEntry(tag, item); });
        const auto file = std::dynamic_pointer_cast<ZVFileEntry>(item);
        if (file)
            file->pushStatus(ZVEntryStatus::kProcessing);
        const QString now = ZVEntryFiles::transferItem(request.command, !file, item->path(), request.folder);
        if (!now.isEmpty())
            ZVEntryFiles::onMain([&] { applyOnMain(request.command, item, now, request.group); });
        if (file)
            file->popStatus();
        controller.postToMain([tag, item](ZVRunController &c) { c.didProcessEntry(tag, item); });
    }
    controller.postToMain([tag](ZVRunController &c) { c.didProcessWithAction(tag, {}); });
    // The controller is the workspace's: while it lives, so does the workspace.
    controller.postToMain([&ws, finished = request.finished, failed = failures.names()](ZVRunController &) {
        if (finished)
            finished(ws, failed);
    });
    // The entries go back with the run's end: the last reference to an entry is dropped
    // on main, never here.
    controller.postToMain([tag, error, held = std::move(request)](ZVRunController &c) { c.endProcess(tag, error); });
}

} // namespace ZVFileTransfer
