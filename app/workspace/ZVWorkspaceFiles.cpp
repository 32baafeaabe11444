#include "ZVWorkspaceFiles.h"

#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include "VLApplicationLog.h"
#include "VLFile.h"
#include "VLPrompt.h"

#include <QFileInfo>

namespace ZVWorkspaceFiles {

namespace {

const QString kLegacyDocumentExtension = QStringLiteral("zarvo");
const QString kWorkflowDocumentExtension = QStringLiteral("zvwf");

std::shared_ptr<ZVEntry> entryForPath(const QString &path, bool isDirectory)
{
    if (isDirectory)
        return ZVFolderEntry::createWithPath(path);
    // Compared exactly: "Kit.ZARVO" is an ordinary file to the type filter.
    const QString extension = QFileInfo(path).suffix();
    if (extension == kLegacyDocumentExtension)
        return ZVGroupEntry::createWithZarvoDocument(path);
    if (extension == kWorkflowDocumentExtension) {
        // TODO(zarvo): a workflow document replaces the workflow once the editor exists.
        VL_LOG_INFO(QStringLiteral("Files"), nullptr, QStringLiteral("workflow document not opened: %1").arg(path));
        return nullptr;
    }
    return ZVFileEntry::createWithPath(path);
}

} // namespace

AddResult addFiles(ZVWorkspace *workspace, const QStringList &paths, const std::shared_ptr<ZVEntry> &container,
                   long long index)
{
    AddResult result;
    const std::shared_ptr<ZVEntry> into = container ? container : std::static_pointer_cast<ZVEntry>(workspace->rootGroup());
    if (!into)
        return result;
    size_t at = index < 0 ? into->entryCount() : std::min<size_t>(size_t(index), into->entryCount());
    for (const QString &path : paths) {
        bool isDirectory = false;
        if (path.isEmpty() || !VLFile::existsAtPath(path, &isDirectory))
            continue;
        if (VLFile::isReadOnlyVolumeAtPath(path)) {
            result.refusedReadOnly = true;
            continue;
        }
        const std::shared_ptr<ZVEntry> entry = entryForPath(path, isDirectory);
        if (!entry)
            continue;
        // An immutable container refuses silently; the place still moves on, as for an
        // insertion that took.
        into->insertEntry(entry, at);
        if (entry->parent() == into.get())
            ++result.added;
        ++at;
    }
    workspace->reloadEntryAndChildren(into);
    if (result.refusedReadOnly) {
        VLPrompt prompt;
        prompt.style = VLPrompt::Style::Warning;
        prompt.messageText = QStringLiteral("Some items were not added to the list.");
        prompt.informativeText = QStringLiteral("Items cannot be added from a read-only disk, such as a CD. To use "
                                                "these items, copy them to your hard drive first.");
        prompt.identifier = QStringLiteral("ZVReadOnlyItems");
        VLPrompts::run(prompt);
    }
    if (result.added > 0)
        workspace->analyzeEntries();
    return result;
}

void refreshEntries(ZVWorkspace *workspace)
{
    if (const auto root = workspace->rootGroup()) {
        root->refresh();
        workspace->reloadEntryAndChildren(root);
    }
}

} // namespace ZVWorkspaceFiles
