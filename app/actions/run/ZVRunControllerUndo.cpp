// ZVRunController's undo: the step a run leaves, undo and redo of processed files and of
// instructions, flushing, and the smart groups' refresh after either.
#include "ZVRunController.h"

#include "VLApplication.h"
#include "VLFile.h"
#include "VLJobQueue.h"
#include "VLPrompt.h"
#include "VLPropertyList.h"
#include "VLRegistry.h"
#include "VLValue.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "VLThreads.h"
#include "ZVProgressModel.h"
#include "ZVMainSlices.h"
#include "ZVSaveInfo.h"
#include "ZVStrings.h"
#include "ZVUndoManager.h"
#include "ZVWorkThread.h"
#include "ZVWorkspace.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTimer>

namespace {

constexpr int kSmartGroupsDelayMs = 1000;

void alert(VLPrompt::Style style, const QString &key, const QString &name = {})
{
    VLPrompt prompt;
    prompt.style = style;
    prompt.messageText = ZVStrings::localizedString(key + QStringLiteral(" Alert"));
    prompt.informativeText = ZVStrings::localizedStringWithName(key + QStringLiteral(" Message"), name);
    prompt.identifier = key + QStringLiteral(" Alert");
    VLPrompts::run(prompt);
}

// What an undo step may hold: save records that each have every kept copy (a record
// without them could only send files into Undo for good), or instruction dictionaries
// (an action that has none sends no archive; the list is read where it is undone, off
// main: ten thousand of them held main for most of a second). Empty: nothing to register.
QByteArray registrableUndo(const QString &selector, const QByteArray &archive)
{
    if (selector == QLatin1String("undoProcess:")) {
        ZVSaveInfoList list;
        if (!ZVSaveInfo::listFromData(archive, &list))
            return {};
        ZVSaveInfoList complete;
        for (ZVSaveInfo &info : list)
            if (info.hasCompleteUndoCopies())
                complete.push_back(std::move(info));
        return complete.empty() ? QByteArray() : ZVSaveInfo::dataFromList(complete);
    }
    if (selector == QLatin1String("undoInstructions:"))
        return archive;
    return {};
}

// A run's inverse longer than this many actions is archived off main, in the order the
// runs ended.
constexpr size_t kInverseOnMainMax = 256;

// Undo and redo move files a run may be saving, and a flush deletes the copies a
// cancel needs: none of them while a run is under way.
bool refusedWhileWorking(const ZVRunController &runs)
{
    if (!runs.isWorking())
        return false;
    alert(VLPrompt::Style::Warning, QStringLiteral("Undo Busy"));
    return true;
}

} // namespace

// What a run of undone instructions did, as its inverse: the undo of each of its actions
// in the order they ended.
struct ZVRunController::RunInverse {
    quint64 reservation = 0;
    QString actionName;
    size_t actions = 0;
    struct Part {
        QString selector;
        std::vector<QByteArray> archives; // a list of save records, or the instruction lists of actions that ended one after another
    };
    std::vector<Part> parts;

    void add(const QString &selector, const QByteArray &archive)
    {
        const bool instructions = selector == QLatin1String("undoInstructions:");
        if (!instructions || parts.empty() || parts.back().selector != selector)
            parts.push_back({selector, {}});
        parts.back().archives.push_back(archive);
        ++actions;
    }

    // One operation per part. The instruction lists of a part become one list, the latest
    // first, as their steps would run one by one: a single run then undoes them all.
    // Touches nothing but its argument: any thread.
    static std::vector<std::pair<QString, QByteArray>> operations(const std::vector<Part> &parts)
    {
        std::vector<std::pair<QString, QByteArray>> ops;
        for (const Part &part : parts) {
            if (part.selector != QLatin1String("undoInstructions:")) {
                ops.emplace_back(part.selector, part.archives.front());
                continue;
            }
            QVariantList joined;
            for (auto it = part.archives.rbegin(); it != part.archives.rend(); ++it)
                joined.append(VLValue::toList(VLPropertyList::fromData(*it)));
            if (!joined.isEmpty())
                ops.emplace_back(part.selector, VLPropertyList::toBinary(joined));
        }
        return ops;
    }
};

void ZVRunController::registerUndoOfResult(ZVRunTag tag, const QVariantMap &result)
{
    const QString selector = VLValue::stringForKey(result, QStringLiteral("undoSelector"));
    const QByteArray archive = registrableUndo(selector, VLValue::toData(result.value(QStringLiteral("undoList"))));
    if (archive.isEmpty())
        return;
    if (const auto inverse = m_runInverses.find(tag); inverse != m_runInverses.end()) {
        inverse->second->add(selector, archive);
        inverse->second->actionName = VLValue::stringForKey(result, QStringLiteral("actionName"));
        return;
    }
    m_undoManager->beginUndoGrouping();
    m_undoManager->registerUndo(this, selector, archive);
    m_undoManager->setActionName(VLValue::stringForKey(result, QStringLiteral("actionName")));
    m_undoManager->endUndoGrouping();
}

bool ZVRunController::flushUndoWithInteraction(bool interact)
{
    if (refusedWhileWorking(*this))
        return false;
    if (interact) {
        VLPrompt prompt;
        prompt.style = VLPrompt::Style::Critical;
        prompt.messageText = ZVStrings::localizedString(QStringLiteral("Flush Undo Alert"));
        prompt.informativeText = ZVStrings::localizedString(QStringLiteral("Flush Undo Message"));
        prompt.buttons = {ZVStrings::localizedString(QStringLiteral("Yes")),
                          ZVStrings::localizedString(QStringLiteral("No"))};
        prompt.identifier = QStringLiteral("Flush Undo Alert");
        if (VLPrompts::run(prompt) != 0)
            return false;
    }
    ZVSaveInfo::emptyUndoDirectory();
    m_undoManager->removeAllActions();
    return true;
}

bool ZVRunController::undo()
{
    return !refusedWhileWorking(*this) && m_undoManager->undo();
}

bool ZVRunController::redo()
{
    return !refusedWhileWorking(*this) && m_undoManager->redo();
}

void ZVRunController::didUndo()
{
    refreshSmartGroupsLater();
}

void ZVRunController::refreshSmartGroupsLater()
{
    // Several ends within the second make one search.
    if (m_smartGroupsRefreshPending)
        return;
    m_smartGroupsRefreshPending = true;
    QPointer<ZVRunController> self(this);
    QTimer::singleShot(kSmartGroupsDelayMs, this, [self] {
        if (self)
            self->m_smartGroupsRefreshPending = false;
        if (self && self->m_refreshSmartGroups)
            self->m_refreshSmartGroups();
    });
}

struct ZVRunController::UndoSwitch {
    ZVRunTag tag = 0;
    quint64 reservation = 0;
    QByteArray inverse; // the switched records, archived
    ZVSaveInfoList switched;
    QStringList failed;
    QHash<QString, ZVEntryArray> shown; // the entries showing each record's files
    size_t next = 0;                    // the first record whose entries still show the old file
};

void ZVRunController::undoProcess(const QByteArray &archive)
{
    // Switching a file makes and syncs a kept copy of it: for a run over thousands of
    // files that is a minute of disk work, done as a run of the work thread. The step's
    // inverse keeps its place in the history until the run ends.
    const quint64 reservation = m_undoManager->deferInverse();
    const bool redoing = m_undoManager->isRedoing();
    const ZVRunTag tag = m_runs.beginRun();
    if (m_workThread && m_workThread->switchSaves(tag, archive, reservation, redoing))
        return;
    switchSavesOfUndo(*this, tag, archive, reservation, redoing);
}

void ZVRunController::switchSavesOfUndo(ZVRunController &controller, ZVRunTag tag, const QByteArray &archive,
                                        quint64 reservation, bool redoing)
{
    [[maybe_unused]] const ZVRunHandle run = controller.runs().startRun(tag, false);
    // At once where this runs on main (no work thread), else posted in order.
    const auto deliver = [&controller](std::function<void(ZVRunController &)> fn) {
        if (VLMainThread::isMainThread())
            fn(controller);
        else
            controller.postToMain(std::move(fn));
    };
    deliver([tag](ZVRunController &c) { c.beginProcess(tag); });

    ZVSaveInfoList list;
    VLError error;
    QStringList failed;
    ZVSaveInfoList switched;
    if (!ZVSaveInfo::listFromData(archive, &list, &error))
        failed << error.failureReason();
    // Nothing moves unless every record can be switched; the step is then dropped, since
    // a second try could only fail the same way.
    for (const ZVSaveInfo &info : list)
        if (!info.hasCompleteUndoCopies())
            failed << QFileInfo(info.currentLeadPath()).fileName();
    if (!failed.isEmpty())
        list.clear();
    const QVariantMap start{{ZVProgressModel::kTitleKey, redoing ? QStringLiteral("Redoing...") : QStringLiteral("Undoing...")},
                            {ZVProgressModel::kMaximumKey, quint64(list.size())}};
    deliver([tag, start](ZVRunController &c) { c.willProcessWithAction(tag, start); });
    // Progress goes to main a few times a second: one post per file would flood its queue.
    QElapsedTimer sincePost;
    sincePost.start();
    int unposted = 0;
    const auto postProgress = [&] {
        deliver([tag, count = unposted](ZVRunController &c) {
            for (int i = 0; i < count; ++i)
                c.didProcessEntry(tag, nullptr);
        });
        unposted = 0;
        sincePost.restart();
    };
    // Every record is switched, whatever Stop says: one left out would leave the history.
    for (ZVSaveInfo &info : list) {
        if (info.switchPaths(&error))
            switched.push_back(info);
        else
            failed << QFileInfo(info.currentLeadPath()).fileName(); // unchanged: left out of the inverse
        ++unposted;
        if (sincePost.elapsed() >= 100)
            postProgress();
    }
    if (unposted > 0)
        postProgress();
    auto undo = std::make_shared<UndoSwitch>();
    undo->tag = tag;
    undo->reservation = reservation;
    undo->inverse = ZVSaveInfo::dataFromList(switched);
    undo->switched = std::move(switched);
    undo->failed = std::move(failed);
    deliver([undo](ZVRunController &c) { c.undoSwitched(undo); });
}

void ZVRunController::undoSwitched(const std::shared_ptr<UndoSwitch> &undo)
{
    for (const ZVSaveInfo &info : undo->switched)
        for (const QString &path : {info.formerLeadPath(), info.currentLeadPath()})
            if (!path.isEmpty() && !undo->shown.contains(path))
                m_workspace.tree().rootGroup()->addEntriesWithPath(path, undo->shown[path]);
    // The look-ups are a slice's worth for a big tree: the entries follow in the next turns.
    if (undo->switched.size() > 256)
        QTimer::singleShot(0, this, [this, undo] { continueUndoSwitch(undo); });
    else
        continueUndoSwitch(undo);
}

void ZVRunController::continueUndoSwitch(const std::shared_ptr<UndoSwitch> &undo)
{
    // Twenty thousand entries in one call held the window for a third of a second. The
    // run stays open until the last slice, so nothing else starts on these files meanwhile.
    // The loader's requests and row reloads after the loop take about as long again.
    constexpr int kSliceMs = 10;
    const ZVMainSlices::Slice slice(kSliceMs);
    ZVEntryArray touched;
    while (undo->next < undo->switched.size()) {
        if (undo->next % 64 == 0 && !touched.empty() && slice.over())
            break;
        const ZVSaveInfo &info = undo->switched[undo->next++];
        ZVEntryArray entries = undo->shown.value(info.formerLeadPath());
        if (info.currentLeadPath() != info.formerLeadPath())
            for (const auto &e : undo->shown.value(info.currentLeadPath()))
                entries.push_back(e);
        for (const auto &entry : entries) {
            entry->setPath(info.currentLeadPath());
            if (const auto file = std::dynamic_pointer_cast<ZVFileEntry>(entry))
                file->fileReplaced();
            else
                entry->refresh();
            touched.push_back(entry);
        }
    }
    // Their headers are read on the loader's pool; each shows busy until its info lands.
    m_workspace.tree().loader().loadFileEntries(touched);
    for (const auto &entry : touched)
        m_workspace.tree().reloadEntry(entry);
    if (undo->next < undo->switched.size()) {
        QTimer::singleShot(0, this, [this, undo] { continueUndoSwitch(undo); });
        return;
    }
    // The loop follows the file as it is now.
    m_workspace.transport().updateRepeats();
    const QString inverse = undo->switched.empty() ? QString() : QStringLiteral("undoProcess:");
    if (undo->reservation != 0)
        m_undoManager->completeInverse(undo->reservation, this, inverse, undo->inverse);
    else if (!inverse.isEmpty()) // asked for outside an undo or redo: a step of its own
        m_undoManager->registerUndo(this, inverse, undo->inverse);
    if (!undo->failed.isEmpty())
        alert(VLPrompt::Style::Warning, QStringLiteral("Undo Copies Gone"), undo->failed.join(QStringLiteral(", ")));
    didProcessWithAction(undo->tag, {});
    endProcess(undo->tag, VLError());
}

void ZVRunController::undoInstructions(const QByteArray &archive)
{
    // Thousands of renames are a minute on main: they run on the work thread, which reads
    // the archive too, and the step's inverse keeps its place in the history until the
    // run ends.
    auto inverse = std::make_shared<RunInverse>();
    inverse->reservation = m_undoManager->deferInverse();
    const ZVRunTag tag = m_runs.beginRun();
    m_runInverses.emplace(tag, std::move(inverse));
    if (m_workThread && m_workThread->undoInstructions(archive, tag, m_selection.snapshot()))
        return;
    ZVWorkThread::runInstructionsOnMain(m_workspace, VLValue::toList(VLPropertyList::fromData(archive)), tag, true);
}

void ZVRunController::completeInverseOfRun(ZVRunTag tag)
{
    const auto it = m_runInverses.find(tag);
    if (it == m_runInverses.end())
        return;
    const std::shared_ptr<RunInverse> inverse = it->second;
    m_runInverses.erase(it);
    if (inverse->reservation != 0 && inverse->actions > kInverseOnMainMax) {
        // Ten thousand lists read and one written held main for most of a second: they are
        // archived on a thread of their own, the reservation holding the step's place.
        m_inverseQueue->submitWithResult(
            QString(), [parts = std::move(inverse->parts)](const VLJobToken &) { return RunInverse::operations(parts); },
            [self = QPointer<ZVRunController>(this), reservation = inverse->reservation](
                const std::vector<std::pair<QString, QByteArray>> &ops) {
                if (self)
                    self->m_undoManager->completeInverse(reservation, self.data(), ops);
            });
        return;
    }
    const std::vector<std::pair<QString, QByteArray>> ops = RunInverse::operations(inverse->parts);
    if (inverse->reservation != 0) {
        m_undoManager->completeInverse(inverse->reservation, this, ops);
        return;
    }
    if (ops.empty())
        return;
    // Asked for outside an undo or redo: a step of its own.
    m_undoManager->beginUndoGrouping();
    for (const auto &[selector, archive] : ops)
        m_undoManager->registerUndo(this, selector, archive);
    m_undoManager->setActionName(inverse->actionName);
    m_undoManager->endUndoGrouping();
}

void ZVRunController::registerUndoSelectors()
{
    using Selectors = VLSelectorRegistry<ZVRunController, void(const QByteArray &)>;
    Selectors::registerSelector(QStringLiteral("undoProcess:"),
                                [](ZVRunController &runs, const QByteArray &archive) { runs.undoProcess(archive); });
    Selectors::registerSelector(QStringLiteral("undoInstructions:"),
                                [](ZVRunController &runs, const QByteArray &archive) { runs.undoInstructions(archive); });
}
