/*
 * Runs processing and analysis jobs one at a time, in the order submitted, on a single thread, and
 * reports to the workspace on the main thread. Closing drops the jobs not yet begun and lets the
 * current one finish before the loop ends. The lock guards the queue and the closed and finished
 * flags, and jobs run outside it. A run fetches the tree and the selection from main with a
 * blocking call, and posts its progress without waiting. Instructions can also run directly on
 * main, where the callbacks are immediate.
 */
#include "ZVWorkThread.h"

#include "VLProgressDelegate.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVAction.h"
#include "ZVProgressModel.h"
#include "ZVStrings.h"
#include "VLDefaults.h"
#include "VLPrompt.h"
#include "VLValue.h"
#include "ZarvoAppCore.h"

#include <QThread>

namespace {

// One pointer per thread, so a run on main and one on the work thread do not see each other's
// context.
thread_local const ZVRunContext *t_currentRun = nullptr;

const QString kAnalyzingTitle = QStringLiteral("Analyzing...");

// The error a run ends with when its stop code is no longer "go on".
VLError stopError(int32_t code)
{
    return VLProgressError::errorWithCode(code, QStringLiteral("Processing"));
}

// The run's callbacks: called at once on main, posted (in order) from the work thread.
void deliver(ZVWorkspace &ws, bool onMain, std::function<void(ZVWorkspace &)> fn)
{
    if (onMain)
        fn(ws);
    else
        ws.postToMain(std::move(fn));
}

ZVFileEntryArray fileEntriesOf(const ZVEntryArray &entries)
{
    ZVFileEntryArray files;
    for (const auto &e : entries)
        if (auto f = std::dynamic_pointer_cast<ZVFileEntry>(e))
            files.push_back(std::move(f));
    return files;
}

// A run on main must not save a file the work thread is analysing, processing or
// otherwise holding: one of the two saves would be lost. Such entries are left out,
// with an alert naming the first.
ZVFileEntryArray withoutHeldEntries(const ZVFileEntryArray &entries)
{
    ZVFileEntryArray free;
    QString firstHeld;
    for (const auto &e : entries) {
        const int state = ZVEntryStatus::stateOfStatus(e->status());
        if (state == ZVEntryStatus::kAnalysing || state == ZVEntryStatus::kProcessing || state == ZVEntryStatus::kBusy) {
            if (firstHeld.isEmpty())
                firstHeld = e->name().isEmpty() ? e->path() : e->name();
            continue;
        }
        free.push_back(e);
    }
    // One alert after the loop, however many entries were held. If all were held, the list comes
    // back empty and the caller skips the instruction.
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

// Each scope remembers the pointer it found and puts it back, so nested scopes must end in reverse
// order and on the thread that made them. With B inside A, the end of B brings back A's context.
ZVRunScope::ZVRunScope(const ZVRunContext &context) : m_context(context), m_previous(t_currentRun)
{
    t_currentRun = &m_context;
}

ZVRunScope::~ZVRunScope()
{
    t_currentRun = m_previous;
}

const ZVRunContext *ZVWorkspace::currentRun()
{
    return t_currentRun;
}

ZVWorkThread::ZVWorkThread(ZVWorkspace *workspace) : m_workspace(workspace) {}

ZVWorkThread::~ZVWorkThread()
{
    // The close has to come first: it wakes a loop waiting on an empty queue, which the join would
    // otherwise wait for without end.
    close();
    join();
}

void ZVWorkThread::start()
{
    {
        std::lock_guard lock(m_lock);
        // A closed thread cannot be started again, and a second start while one exists does
        // nothing.
        if (m_thread || m_closed)
            return;
        m_finished = false;
    }
    m_thread.reset(QThread::create([this] { loop(); }));
    m_thread->setObjectName(QStringLiteral("ZVWorkThread"));
    m_thread->start();
}

// Work may be queued before start and waits for the loop. False means the thread is closed and
// this work will not run.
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
            // The condition is tested under the lock, so a job queued before the wait begins is
            // not missed. Closing wins over jobs still queued.
            m_changed.wait(lock, [this] { return m_closed || !m_queue.empty(); });
            if (m_closed)
                break;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The lock is free here, so others can submit or close during a long job. The job is local
        // to one turn of the loop, so what it captured is released before the next wait.
        job.work();
    }
    // Notified under the lock: once main sees the thread finished, nothing here touches
    // this object again (main may destroy it).
    std::lock_guard lock(m_lock);
    m_finished = true;
    m_changed.notify_all();
}

// Returns the tags of the jobs that will never run, so the caller can settle them. With job 4
// running and 5 and 6 queued, it returns 5 and 6; a second call returns nothing.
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

// False means the time ran out with the thread still at work; nothing is interrupted.
bool ZVWorkThread::waitFinished(int milliseconds)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_finished; });
}

void ZVWorkThread::join()
{
    if (!m_thread)
        return;
    // Waits without a limit, and must come before the reset because Qt does not allow a running
    // QThread to be destroyed.
    m_thread->wait();
    m_thread.reset();
}

bool ZVWorkThread::performInstructions(const QVariantList &instructions, ZVRunTag tag)
{
    ZVWorkspace *ws = m_workspace;
    // The job holds the workspace pointer and its own copy of the list, not this object, so the
    // workspace must outlive it.
    return submit(tag, [ws, instructions, tag] { runInstructions(*ws, instructions, tag, false); });
}

bool ZVWorkThread::analyzeEntries(ZVRunTag tag)
{
    ZVWorkspace *ws = m_workspace;
    return submit(tag, [ws, tag] { runAnalysis(*ws, tag, false); });
}

bool ZVWorkThread::analyzeSelectedEntries(ZVRunTag tag)
{
    ZVWorkspace *ws = m_workspace;
    return submit(tag, [ws, tag] { runAnalysis(*ws, tag, true); });
}

// ------------------------------------------------------------------------------ the runs

void ZVWorkThread::runAnalysis(ZVWorkspace &ws, ZVRunTag tag, bool selectedOnly)
{
    const ZVRunScope scope({tag, false});
    ZVEntryArray entries;
    // The tree and the selection are main's: the collection happens there while this
    // thread waits. Quitting answers nothing, and the run ends at once.
    VLMainThread::blockingCall([&ws, &entries, selectedOnly] {
        if (!selectedOnly) {
            ws.rootGroup()->collectEntriesToAnalyze(entries);
            return;
        }
        for (const auto &selected : ws.selectedEntries())
            selected->collectEntriesToAnalyze(entries);
    });
    ws.postToMain([tag](ZVWorkspace &w) { w.beginProcess(tag); });
    const QVariantMap start{{ZVProgressModel::kTitleKey, kAnalyzingTitle},
                            {ZVProgressModel::kMaximumKey, quint64(entries.size())}};
    ws.postToMain([tag, start](ZVWorkspace &w) { w.willProcessWithAction(tag, start); });
    VLError error;
    for (const auto &entry : entries) {
        // Stops take effect between files. One that arrives during the second of three analyses
        // ends the loop before the third; one that arrives during a successful last analysis
        // leaves the error empty.
        const int32_t code = ws.stopCodeOfRun(tag);
        if (code != ZVWorkspace::kGoOn) {
            error = stopError(code);
            break;
        }
        const auto file = std::dynamic_pointer_cast<ZVFileEntry>(entry);
        if (!file)
            continue;
        ws.postToMain([tag, entry](ZVWorkspace &w) { w.willProcessEntry(tag, entry); });
        if (file->analyze()) {
            ws.postToMain([tag, entry](ZVWorkspace &w) { w.didProcessEntry(tag, entry); });
            continue;
        }
        // A file that cannot be analysed must not keep every later entry from it: only
        // a stop or a cancel ends the loop.
        const int32_t after = ws.stopCodeOfRun(tag);
        if (after != ZVWorkspace::kGoOn) {
            error = stopError(after);
            break;
        }
    }
    // Posted for every outcome, so each begin has its matching end. A file that failed has had its
    // willProcessEntry but gets no didProcessEntry.
    ws.postToMain([tag](ZVWorkspace &w) { w.didProcessWithAction(tag, {}); });
    ws.postToMain([tag, error](ZVWorkspace &w) { w.endAnalysis(tag, error); });
}

void ZVWorkThread::runInstructions(ZVWorkspace &ws, const QVariantList &instructions, ZVRunTag tag, bool onMain)
{
    const ZVRunScope scope(ws.startRun(tag));
    ZVEntryArray files;
    ZVEntryArray selected;
    // On the work thread both lists are taken once, so later instructions use the files and
    // selection as they were at the start. On main they are read afresh for each instruction.
    if (!onMain)
        VLMainThread::blockingCall([&ws, &files, &selected] {
            files = ws.fileEntries();
            selected = ws.selectedFileEntries();
        });
    deliver(ws, onMain, [tag](ZVWorkspace &w) { w.beginProcess(tag); });
    ZVFileEntryArray results;
    VLError error;
    for (const QVariant &item : instructions) {
        if (!error.isNull())
            break;
        const QVariantMap instruction = VLValue::toMap(item);
        ZVFileEntryArray entries;
        switch (VLValue::intForKey(instruction, QString::fromLatin1(ZVInstructionKey::kSource), 0)) {
        case 0:
            entries = fileEntriesOf(onMain ? ws.fileEntries() : files);
            break;
        case 1:
            entries = fileEntriesOf(onMain ? ws.selectedFileEntries() : selected);
            break;
        case 2:
            // Copied before the results are cleared below. This is how instructions chain: the
            // second works on what the first produced.
            entries = results;
            break;
        case 3: {
            QStringList paths;
            for (const QVariant &p : VLValue::listForKey(instruction, QString::fromLatin1(ZVInstructionKey::kPaths)))
                if (VLValue::isString(p))
                    paths.append(p.toString());
            ZVEntryArray found;
            VLMainThread::blockingCall([&ws, &found, &paths] { found = ws.entriesFromPaths(paths); });
            entries = fileEntriesOf(found);
            break;
        }
        default:
            break;
        }
        // Cleared before the checks that may skip this instruction, so a following one with source
        // 2 gets nothing rather than the output of an older step.
        results.clear();
        // An unknown class is logged by name (never the instruction's values: a
        // password may travel in one) and gives nothing.
        const auto action = ZVAction::createWithClassName(
            VLValue::stringForKey(instruction, QString::fromLatin1(ZVInstructionKey::kClass)));
        if (!action || entries.empty())
            continue;
        if (onMain)
            entries = withoutHeldEntries(entries);
        if (entries.empty())
            continue;
        if (!VLValue::boolForKey(instruction, QString::fromLatin1(ZVInstructionKey::kActive), true)) {
            // An inactive instruction hands its entries on untouched, which keeps a chain going
            // past it.
            results = entries;
            continue;
        }
        action->setRunTag(tag);
        // An error set here ends the loop at its next turn, and the remaining instructions are not
        // run.
        action->processEntries(entries, instruction, results, &error);
    }
    results.clear();
    // Reached for every outcome, also an empty instruction list, so the run that began above is
    // always ended.
    deliver(ws, onMain, [tag, error](ZVWorkspace &w) { w.endProcess(tag, error); });
    if (onMain)
        return;
    // After every run on this thread, also a failed, stopped or cancelled one.
    if (defaultsBool(ZVDefaultsKey::kDisablePreviewsAfterProcess))
        ws.postToMain([tag](ZVWorkspace &w) { w.disablePreviews(tag); });
    if (defaultsBool(ZVDefaultsKey::kRemoveAllAfterProcess))
        ws.postToMain([tag](ZVWorkspace &w) { w.removeAll(tag); });
}
