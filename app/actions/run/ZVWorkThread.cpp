#include "ZVWorkThread.h"

#include "VLProgressDelegate.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVFileTransfer.h"
#include "ZVGroupEntry.h"
#include "ZVAction.h"
#include "ZVProgressModel.h"
#include "ZVStrings.h"
#include "VLDefaults.h"
#include "VLPrompt.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "ZarvoAppCore.h"

#include <QThread>

namespace {

const QString kAnalyzingTitle = QStringLiteral("Analyzing...");

// The error a run ends with when its stop code is no longer "go on".
VLError stopError(int32_t code)
{
    return VLProgressError::errorWithCode(code, QStringLiteral("Processing"));
}

ZVFileEntryArray fileEntriesOf(const ZVEntryArray &entries)
{
    ZVFileEntryArray files;
    for (const auto &e : entries)
        if (auto f = std::dynamic_pointer_cast<ZVFileEntry>(e))
            files.push_back(std::move(f));
    return files;
}

// A run on main must not save a file the work thread is analysing or processing: one of
// the two saves would be lost. Such entries are left out, with an alert naming the first.
// A header read on the loader's pool (busy) writes nothing, and the run's new info makes
// the loader drop it: refusing there would refuse an undo for a moment's read, and lose
// the step.
ZVFileEntryArray withoutHeldEntries(const ZVFileEntryArray &entries)
{
    ZVFileEntryArray free;
    QString firstHeld;
    for (const auto &e : entries) {
        const int state = ZVEntryStatus::stateOfStatus(e->status());
        if (state == ZVEntryStatus::kAnalysing || state == ZVEntryStatus::kProcessing) {
            if (firstHeld.isEmpty())
                firstHeld = e->name().isEmpty() ? e->path() : e->name();
            continue;
        }
        free.push_back(e);
    }
    if (!firstHeld.isEmpty()) {
        VLPrompt prompt;
        prompt.style = VLPrompt::Style::Warning;
        prompt.messageText = ZVStrings::localizedString(QStringLiteral("Files Busy Alert"));
        prompt.informativeText = ZVStrings::localizedStringWithName(QStringLiteral("Files Busy Message"), firstHeld);
        prompt.identifier = QStringLiteral("Files Busy Alert");
        VLPrompts::run(prompt);
    }
    return free;
}

bool defaultsBool(const char *key)
{
    return VLDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(key));
}

} // namespace

ZVWorkThread::ZVWorkThread(ZVWorkspace *workspace) : m_workspace(workspace) {}

ZVWorkThread::~ZVWorkThread()
{
    close();
    join();
}

void ZVWorkThread::start()
{
    {
        std::lock_guard lock(m_lock);
        if (m_thread || m_closed)
            return;
        m_finished = false;
    }
    m_thread.reset(QThread::create([this] { loop(); }));
    m_thread->setObjectName(QStringLiteral("ZVWorkThread"));
    m_thread->start();
}

bool ZVWorkThread::submit(ZVRunTag tag, std::function<void()> work)
{
    {
        std::lock_guard lock(m_lock);
        if (m_closed)
            return false;
        m_queue.push_back({tag, std::move(work)});
    }
    m_changed.notify_all();
    return true;
}

void ZVWorkThread::loop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [this] { return m_closed || !m_queue.empty(); });
            if (m_closed)
                break;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        job.work();
    }
    // Notified under the lock: once main sees the thread finished, nothing here touches
    // this object again (main may destroy it).
    std::lock_guard lock(m_lock);
    m_finished = true;
    m_changed.notify_all();
}

std::vector<ZVRunTag> ZVWorkThread::close()
{
    std::vector<ZVRunTag> dropped;
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        for (const Job &job : m_queue)
            dropped.push_back(job.tag);
        m_queue.clear();
    }
    m_changed.notify_all();
    return dropped;
}

bool ZVWorkThread::isFinished() const
{
    std::lock_guard lock(m_lock);
    return m_finished;
}

bool ZVWorkThread::waitFinished(int milliseconds)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_finished; });
}

void ZVWorkThread::join()
{
    if (!m_thread)
        return;
    m_thread->wait();
    m_thread.reset();
}

bool ZVWorkThread::performInstructions(const QVariantList &instructions, ZVRunTag tag,
                                       const ZVSelection::Snapshot &selection)
{
    ZVWorkspace *ws = m_workspace;
    return submit(tag, [ws, instructions, tag, selection] {
        runInstructionsOnWorkThread(*ws, instructions, tag, selection);
    });
}

bool ZVWorkThread::undoInstructions(const QByteArray &archive, ZVRunTag tag, const ZVSelection::Snapshot &selection)
{
    ZVWorkspace *ws = m_workspace;
    return submit(tag, [ws, archive, tag, selection] {
        runInstructionsOnWorkThread(*ws, VLValue::toList(VLPropertyList::fromData(archive)), tag, selection, true);
    });
}

bool ZVWorkThread::analyzeEntries(ZVRunTag tag)
{
    ZVWorkspace *ws = m_workspace;
    return submit(tag, [ws, tag] { runAnalysis(*ws, tag); });
}

bool ZVWorkThread::analyzeSelectedEntries(ZVRunTag tag, const ZVSelection::Snapshot &selection)
{
    ZVWorkspace *ws = m_workspace;
    return submit(tag, [ws, tag, selection] { runAnalysis(*ws, tag, selection); });
}

bool ZVWorkThread::transferEntries(ZVRunTag tag, const ZVFileTransfer::Request &request)
{
    ZVWorkspace *ws = m_workspace;
    return submit(tag, [ws, tag, request]() mutable { ZVFileTransfer::run(*ws, tag, std::move(request)); });
}

bool ZVWorkThread::switchSaves(ZVRunTag tag, const QByteArray &archive, quint64 reservation, bool redoing)
{
    ZVWorkspace *ws = m_workspace;
    return submit(tag, [ws, tag, archive, reservation, redoing] {
        ZVRunController::switchSavesOfUndo(ws->runController(), tag, archive, reservation, redoing);
    });
}

// ------------------------------------------------------------------------------ the runs

namespace {

// What a run on main and a run on the work thread do differently; the loop is one.
struct RunSide {
    // The entries of sources 0 (every file entry) and 1 (the selected file entries).
    std::function<ZVEntryArray()> allFiles;
    std::function<ZVEntryArray()> selectedFiles;
    // How a callback reaches the workspace: at once on main, posted (in order) otherwise.
    std::function<void(std::function<void(ZVRunController &)>)> deliver;
    // Main leaves out the entries a work-thread run holds.
    std::function<ZVFileEntryArray(const ZVFileEntryArray &)> usable;
};

ZVFileEntryArray entriesOfSource(ZVWorkspace &ws, const QVariantMap &instruction, const RunSide &side,
                                 const ZVFileEntryArray &results)
{
    switch (VLValue::intForKey(instruction, QString::fromLatin1(ZVInstructionKey::kSource), 0)) {
    case 0:
        return fileEntriesOf(side.allFiles());
    case 1:
        return fileEntriesOf(side.selectedFiles());
    case 2:
        return results;
    case 3: {
        QStringList paths;
        for (const QVariant &p : VLValue::listForKey(instruction, QString::fromLatin1(ZVInstructionKey::kPaths)))
            if (VLValue::isString(p))
                paths.append(p.toString());
        ZVEntryArray found;
        VLMainThread::blockingCall([&ws, &found, &paths] { found = ws.tree().entriesFromPaths(paths); });
        return fileEntriesOf(found);
    }
    default:
        return {};
    }
}

void runLoop(ZVWorkspace &ws, const QVariantList &instructions, ZVRunTag tag, const RunSide &side, bool undoing)
{
    // "Undo Enabled" is read once, as the run starts.
    const ZVRunHandle run = ws.runController().runs().startRun(tag, defaultsBool(ZVDefaultsKey::kUndoEnabled));
    side.deliver([tag](ZVRunController &c) { c.beginProcess(tag); });
    ZVFileEntryArray results;
    VLError error;
    VLError firstFailure; // of an undoing run, which only quitting ends early
    for (const QVariant &item : instructions) {
        if (!error.isNull() && undoing && !VLMainThread::isShuttingDown()) {
            if (firstFailure.isNull())
                firstFailure = error;
            error = VLError();
        }
        if (!error.isNull())
            break;
        const QVariantMap instruction = VLValue::toMap(item);
        ZVFileEntryArray entries = entriesOfSource(ws, instruction, side, results);
        results.clear();
        // An unknown class is logged by name (never the instruction's values: a
        // password may travel in one) and gives nothing.
        const auto action = ZVAction::createWithClassName(
            VLValue::stringForKey(instruction, QString::fromLatin1(ZVInstructionKey::kClass)));
        if (!action || entries.empty())
            continue;
        entries = side.usable(entries);
        if (entries.empty())
            continue;
        if (!VLValue::boolForKey(instruction, QString::fromLatin1(ZVInstructionKey::kActive), true)) {
            results = entries;
            continue;
        }
        action->setRun(run);
        action->processEntries(entries, instruction, results, &error);
    }
    if (error.isNull())
        error = firstFailure;
    results.clear();
    side.deliver([tag, error](ZVRunController &c) { c.endProcess(tag, error); });
}

} // namespace

void ZVWorkThread::runInstructionsOnWorkThread(ZVWorkspace &ws, const QVariantList &instructions, ZVRunTag tag,
                                               const ZVSelection::Snapshot &selection, bool undoing)
{
    ZVEntryArray files;
    // The tree is main's: its file entries are collected there while this thread waits.
    // Quitting answers nothing, and the run finds no entries.
    VLMainThread::blockingCall([&ws, &files] { files = ws.tree().fileEntries(); });
    const ZVEntryArray selected = selection.fileEntries();
    ZVRunController &controller = ws.runController();
    const RunSide side{[&files] { return files; }, [&selected] { return selected; },
                       [&controller](std::function<void(ZVRunController &)> fn) { controller.postToMain(std::move(fn)); },
                       [](const ZVFileEntryArray &entries) { return entries; }};
    runLoop(ws, instructions, tag, side, undoing);
    if (undoing)
        return;
    // After every run on this thread, also a failed, stopped or cancelled one.
    if (defaultsBool(ZVDefaultsKey::kDisablePreviewsAfterProcess))
        controller.postToMain([tag](ZVRunController &c) { c.disablePreviews(tag); });
    if (defaultsBool(ZVDefaultsKey::kRemoveAllAfterProcess))
        controller.postToMain([tag](ZVRunController &c) { c.removeAll(tag); });
}

void ZVWorkThread::runInstructionsOnMain(ZVWorkspace &ws, const QVariantList &instructions, ZVRunTag tag,
                                         bool undoing)
{
    const RunSide side{[&ws] { return ws.tree().fileEntries(); }, [&ws] { return ws.tree().selection().fileEntries(); },
                       [&ws](std::function<void(ZVRunController &)> fn) { fn(ws.runController()); },
                       withoutHeldEntries};
    runLoop(ws, instructions, tag, side, undoing);
}

void ZVWorkThread::runAnalysis(ZVWorkspace &ws, ZVRunTag tag, const std::optional<ZVSelection::Snapshot> &selection)
{
    ZVRunController &controller = ws.runController();
    const ZVRunHandle run = controller.runs().startRun(tag, false);
    ZVEntryArray entries;
    if (selection) {
        for (const auto &selected : selection->fileEntries())
            selected->collectEntriesToAnalyze(entries);
    } else {
        // The tree is main's: the collection happens there while this thread waits.
        // Quitting answers nothing, and the run ends at once.
        VLMainThread::blockingCall([&ws, &entries] { ws.tree().rootGroup()->collectEntriesToAnalyze(entries); });
    }
    if (entries.empty()) {
        controller.postToMain([tag](ZVRunController &c) { c.endEmptyAnalysis(tag); });
        return;
    }
    controller.postToMain([tag](ZVRunController &c) { c.beginProcess(tag); });
    const QVariantMap start{{ZVProgressModel::kTitleKey, kAnalyzingTitle},
                            {ZVProgressModel::kMaximumKey, quint64(entries.size())}};
    controller.postToMain([tag, start](ZVRunController &c) { c.willProcessWithAction(tag, start); });
    VLError error;
    const auto stopped = [&run, &error] {
        if (run->stopCode() != ZVStopCode::kGoOn)
            error = stopError(run->stopCode());
        return !error.isNull();
    };
    for (const auto &entry : entries) {
        if (stopped())
            break;
        const auto file = std::dynamic_pointer_cast<ZVFileEntry>(entry);
        if (!file)
            continue;
        controller.postToMain([tag, entry](ZVRunController &c) { c.willProcessEntry(tag, entry); });
        if (file->analyze(run)) {
            controller.postToMain([tag, entry](ZVRunController &c) { c.didProcessEntry(tag, entry); });
            continue;
        }
        // A file that cannot be analysed must not keep every later entry from it: only
        // a stop or a cancel ends the loop.
        if (stopped())
            break;
    }
    controller.postToMain([tag](ZVRunController &c) { c.didProcessWithAction(tag, {}); });
    controller.postToMain([tag, error](ZVRunController &c) { c.endAnalysis(tag, error); });
}
