// ZVWorkspace's runs: tags and stop codes, the run callbacks, the work thread's start and
// end, and undo of what runs did.
#include "ZVWorkspace.h"

#include "VLApplication.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLProgressDelegate.h"
#include "VLPrompt.h"
#include "VLThreads.h"
#include "VLPropertyList.h"
#include "VLRegistry.h"
#include "VLValue.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVSaveInfo.h"
#include "ZVProgressModel.h"
#include "ZVStrings.h"
#include "ZVUndoManager.h"
#include "ZVWorkThread.h"
#include "ZarvoAppCore.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {

constexpr int kSmartGroupsDelayMs = 1000;

QString undoDirectory()
{
    return VLApplication::sharedApplication()->supportDirectory() + QStringLiteral("/Undo");
}

// Derives three strings from one key: "Undo Busy" gives the title key and identifier "Undo Busy
// Alert" and the text key "Undo Busy Message". The identifier stays unlocalized. A new key needs
// both strings.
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
// without them could only send files into Undo for good), or a non-empty list of
// instruction dictionaries. Empty: nothing to register.
QByteArray registrableUndo(const QString &selector, const QByteArray &archive)
{
    if (selector == QLatin1String("undoProcess:")) {
        ZVSaveInfoList list;
        if (!ZVSaveInfo::listFromData(archive, &list))
            return {};
        // The list is encoded anew from the complete records, so the step can cover fewer files
        // than the run saved: of three records with one lacking a copy, two are registered.
        ZVSaveInfoList complete;
        for (ZVSaveInfo &info : list)
            if (info.hasCompleteUndoCopies())
                complete.push_back(std::move(info));
        return complete.empty() ? QByteArray() : ZVSaveInfo::dataFromList(complete);
    }
    if (selector == QLatin1String("undoInstructions:")) {
        const QVariant list = VLPropertyList::fromData(archive);
        return VLValue::isArray(list) && !VLValue::toList(list).isEmpty() ? archive : QByteArray();
    }
    return {};
}

} // namespace

// ------------------------------------------------------------------------- tags, codes

int32_t ZVWorkspace::stopWorking() const
{
    // Inside a run the code is looked up by the run's own tag, so stopping one run leaves the
    // others going. Outside a run the workspace-wide code answers.
    if (const ZVRunContext *run = currentRun())
        return stopCodeOfRun(run->tag);
    return m_stopWorking.load(std::memory_order_relaxed);
}

int32_t ZVWorkspace::stopWorkingForRun(uint64_t tag) const
{
    // A thread that is inside a run gets its own run's code, whatever tag was passed.
    if (currentRun())
        return stopWorking();
    {
        std::lock_guard lock(m_runLock);
        const auto it = m_runs.find(tag);
        if (it != m_runs.end())
            return it->second.stopCode;
    }
    if (tag == 0 || tag == currentRunTag())
        return m_stopWorking.load(std::memory_order_relaxed);
    // A tag that is no longer in m_runs and is not the current one counts as stopped, so late work
    // for a finished run gives up. stopCodeOfRun answers kGoOn for the same tag; the two are not
    // interchangeable.
    return kStop;
}

ZVRunTag ZVWorkspace::beginRunTag()
{
    // The tag enters m_runs before any job is queued, so a stop code can reach a run that is still
    // waiting. Each tag made here must be given back through runDropped, or the count of runs
    // under way stays too high. Callers answer 0 for "no run".
    const ZVRunTag tag = ++m_lastTag;
    {
        std::lock_guard lock(m_runLock);
        m_runs[tag] = RunState();
    }
    m_runsUnderWay.fetch_add(1, std::memory_order_relaxed);
    return tag;
}

void ZVWorkspace::runDropped(ZVRunTag tag)
{
    {
        std::lock_guard lock(m_runLock);
        // A second call for the same tag ends here, which keeps the count from being lowered
        // twice.
        if (m_runs.erase(tag) == 0)
            return;
    }
    m_runsUnderWay.fetch_sub(1, std::memory_order_relaxed);
    std::erase(m_begunRuns, tag);
    // The shown run falls back to the latest one begun that has not ended: with 4 and 5 begun,
    // dropping 5 shows 4, while dropping 4 first leaves 5 shown. With none left it is 0.
    m_shownRun = m_begunRuns.empty() ? 0 : m_begunRuns.back();
}

int32_t ZVWorkspace::stopCodeOfRun(ZVRunTag tag) const
{
    std::lock_guard lock(m_runLock);
    const auto it = m_runs.find(tag);
    return it == m_runs.end() ? kGoOn : it->second.stopCode;
}

void ZVWorkspace::setStopCodeOfRun(ZVRunTag tag, int32_t code)
{
    std::lock_guard lock(m_runLock);
    const auto it = m_runs.find(tag);
    // An unknown tag is ignored, so a stop that arrives after the run has ended changes nothing.
    if (it != m_runs.end())
        it->second.stopCode = code;
}

ZVRunContext ZVWorkspace::startRun(ZVRunTag tag)
{
    // The setting is read once and kept both in the run's state and in the returned context.
    // Switching undo on or off during a run therefore does not change what didProcessWithAction
    // registers for it.
    const bool undo = VLDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(ZVDefaultsKey::kUndoEnabled));
    std::lock_guard lock(m_runLock);
    const auto it = m_runs.find(tag);
    if (it != m_runs.end())
        it->second.undoEnabled = undo;
    return {tag, undo};
}

bool ZVWorkspace::undoEnabledOfRun(ZVRunTag tag) const
{
    std::lock_guard lock(m_runLock);
    const auto it = m_runs.find(tag);
    // False once runDropped has erased the tag, so results must be reported before endProcess for
    // their undo step to be registered.
    return it != m_runs.end() && it->second.undoEnabled;
}

void ZVWorkspace::stopWorkflow()
{
    // This reaches the run that began last and is still going. Runs that wait in the queue have
    // not passed beginProcess and keep their codes.
    setStopCodeOfRun(m_shownRun, kStop);
}

void ZVWorkspace::cancelWorkflow()
{
    setStopCodeOfRun(m_shownRun, kCancel);
}

void ZVWorkspace::postToMain(std::function<void(ZVWorkspace &)> fn)
{
    // The guarded pointer is tested when the call runs on main, not when it is posted: if the
    // workspace has been destroyed in between, the function is dropped.
    QPointer<ZVWorkspace> self(this);
    VLMainThread::post([self, fn = std::move(fn)] {
        if (self)
            fn(*self);
    });
}

// ---------------------------------------------------------------------- the work thread

void ZVWorkspace::startWorkThread()
{
    if (m_workThread)
        return;
    m_workThread = std::make_unique<ZVWorkThread>(this);
    m_workThread->start();
    analyzeEntries();
}

void ZVWorkspace::shutdown()
{
    // The order matters from here to the end: cancel codes first, so the running job can see one;
    // then close the queue; then serve main-thread calls until the loop is left; and only then
    // begin the shutdown of VLMainThread and join. Joining earlier could deadlock, with the worker
    // blocked on a call to main and main blocked on the worker.
    VLPrompts::setAnswerCancelled(true);
    {
        // Queued runs too: one that starts before the queue is dropped ends at once.
        std::lock_guard lock(m_runLock);
        for (auto &[tag, run] : m_runs)
            run.stopCode = kCancel;
    }
    if (m_workThread) {
        // A dropped run still ends for whoever waits for it.
        for (const ZVRunTag tag : m_workThread->close()) {
            // The run is taken off the books before the signal, so a receiver of processEnded no
            // longer finds it among the runs.
            runDropped(tag);
            emit processEnded(tag, VLProgressError::errorWithCode(kCancel, QStringLiteral("Processing")), false);
        }
        // A cancel restores files and updates entries through blocking calls: keep
        // serving them until the run is over.
        while (!m_workThread->waitFinished(5))
            VLMainThread::processPosted();
        // The worker may have posted calls between the last pass of the loop and its end; this
        // pass serves them.
        VLMainThread::processPosted();
    }
    VLMainThread::beginShutdown();
    if (m_workThread) {
        m_workThread->join();
        m_workThread.reset();
    }
}

ZVRunTag ZVWorkspace::analyzeSelectedEntries()
{
    if (!m_workThread)
        return 0;
    const ZVRunTag tag = beginRunTag();
    // A closed queue refuses the job. No callback will then come for the tag, so it is given back
    // here.
    if (!m_workThread->analyzeSelectedEntries(tag)) {
        runDropped(tag);
        return 0;
    }
    return tag;
}

ZVRunTag ZVWorkspace::performInstructions(const QVariantList &instructions, bool inWorkThread)
{
    if (inWorkThread && !m_workThread)
        return 0;
    const ZVRunTag tag = beginRunTag();
    if (!inWorkThread) {
        // This run is carried out before the call returns, so its callbacks reach receivers before
        // the caller knows the tag. On the work thread path the tag is returned once the job is
        // queued.
        ZVWorkThread::runInstructions(*this, instructions, tag, true);
        return tag;
    }
    if (!m_workThread->performInstructions(instructions, tag)) {
        runDropped(tag);
        return 0;
    }
    return tag;
}

ZVRunTag ZVWorkspace::analyzeEntries()
{
    // An automatic analysis is not queued behind a run under way; it is skipped and the caller
    // gets 0. analyzeSelectedEntries has neither this test nor the one for the setting, since it
    // is asked for explicitly.
    if (!m_workThread || isWorking())
        return 0;
    if (!VLDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(ZVDefaultsKey::kAutoAnalyze)))
        return 0;
    const ZVRunTag tag = beginRunTag();
    if (!m_workThread->analyzeEntries(tag)) {
        runDropped(tag);
        return 0;
    }
    return tag;
}

// ------------------------------------------------------------------------ the callbacks

void ZVWorkspace::beginProcess(ZVRunTag tag)
{
    // Begun runs are kept in order so that runDropped can find the one to show next.
    m_begunRuns.push_back(tag);
    m_shownRun = tag;
    emit runCallback(tag, QStringLiteral("beginProcess"), {});
    emit processBegan(tag);
}

void ZVWorkspace::willProcessWithAction(ZVRunTag tag, const QVariantMap &run)
{
    emit runCallback(tag, QStringLiteral("willProcessWithAction"), run);
    emit runWillProcessWithAction(tag, run);
    m_progressModel->reset(run);
}

void ZVWorkspace::willProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry)
{
    if (!entry)
        return;
    emit runCallback(tag, QStringLiteral("willProcessEntry"), entry->path());
    emit runWillProcessEntry(tag, entry);
    // The entry's progress clock starts with its file.
    if (const auto file = std::dynamic_pointer_cast<ZVFileEntry>(entry))
        file->reset();
    reloadEntry(entry);
}

void ZVWorkspace::didProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry)
{
    emit runCallback(tag, QStringLiteral("didProcessEntry"), entry ? entry->path() : QString());
    emit runDidProcessEntry(tag, entry);
    if (entry)
        reloadEntry(entry);
    // The count goes up even for a null entry, which willProcessEntry passes over without a
    // signal, so the progress still advances by one per call.
    m_progressModel->increment();
}

void ZVWorkspace::didProcessWithAction(ZVRunTag tag, const QVariantMap &result)
{
    emit runCallback(tag, QStringLiteral("didProcessWithAction"), result);
    emit runDidProcessWithAction(tag, result);
    if (result.isEmpty())
        return; // an analysis: no undo, no results
    if (undoEnabledOfRun(tag)) {
        const QString selector = VLValue::stringForKey(result, QStringLiteral("undoSelector"));
        const QByteArray archive =
            registrableUndo(selector, VLValue::toData(result.value(QStringLiteral("undoList"))));
        if (!archive.isEmpty()) {
            // The group ties the step and its action name together. Nothing is opened for an empty
            // archive, which would leave a step that does nothing.
            m_undoManager->beginUndoGrouping();
            m_undoManager->registerUndo(this, selector, archive);
            m_undoManager->setActionName(VLValue::stringForKey(result, QStringLiteral("actionName")));
            m_undoManager->endUndoGrouping();
        }
    }
    QStringList paths;
    for (const QVariant &p : VLValue::listForKey(result, QStringLiteral("results")))
        paths.append(VLValue::toString(p));
    // Sent for any non-empty result, with or without undo, and also with an empty list of paths,
    // so whoever waits for the results gets an answer.
    emit scriptCommandResults(tag, paths);
}

void ZVWorkspace::disablePreviews(ZVRunTag tag)
{
    emit previewsDisabled(tag);
}

void ZVWorkspace::removeAll(ZVRunTag tag)
{
    removeAll();
    emit allRemoved(tag);
}

void ZVWorkspace::endProcess(ZVRunTag tag, const VLError &error)
{
    // The run is dropped before anything is announced, so receivers can start another run or undo
    // without this one standing in the way.
    runDropped(tag);
    emit runCallback(tag, QStringLiteral("endProcess"), error.code());
    m_progressModel->endWithError(error, false);
    emit processEnded(tag, error, false);
    refreshSmartGroupsLater();
}

void ZVWorkspace::endAnalysis(ZVRunTag tag, const VLError &error)
{
    runDropped(tag);
    emit runCallback(tag, QStringLiteral("endAnalysis"), error.code());
    m_progressModel->endWithError(error, true);
    // The error's code goes out with runCallback and the error itself to the progress model;
    // processEnded carries an empty error and true, the mark of an analysis.
    emit processEnded(tag, VLError(), true);
}

// ---------------------------------------------------------------------------------- undo

namespace {

// Undo and redo move files a run may be saving, and a flush deletes the copies a
// cancel needs: none of them while a run is under way.
bool refusedWhileWorking(const ZVWorkspace &ws)
{
    if (!ws.isWorking())
        return false;
    alert(VLPrompt::Style::Warning, QStringLiteral("Undo Busy"));
    return true;
}
} // namespace

bool ZVWorkspace::flushUndoWithInteraction(bool interact)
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
        // The answer is the index of the button: 0 is Yes, and anything else leaves the copies and
        // the steps alone.
        if (VLPrompts::run(prompt) != 0)
            return false;
    }
    // The copies and the steps that rely on them go together; a step kept after this would find
    // its copies gone.
    VLFile::emptyDirectoryAtPath(undoDirectory());
    m_undoManager->removeAllActions();
    return true;
}

bool ZVWorkspace::undo()
{
    return !refusedWhileWorking(*this) && m_undoManager->undo();
}

bool ZVWorkspace::redo()
{
    return !refusedWhileWorking(*this) && m_undoManager->redo();
}

void ZVWorkspace::didUndo()
{
    refreshSmartGroupsLater();
}

void ZVWorkspace::refreshSmartGroupsLater()
{
    QPointer<ZVWorkspace> self(this);
    // Each call starts a timer of its own and nothing is merged: two runs that end within a second
    // cause two refreshes, each kSmartGroupsDelayMs after its call. The callback may be unset, so
    // it is tested when the timer fires.
    QTimer::singleShot(kSmartGroupsDelayMs, this, [self] {
        if (self && self->m_refreshSmartGroups)
            self->m_refreshSmartGroups();
    });
}

void ZVWorkspace::undoProcess(const QByteArray &archive)
{
    ZVSaveInfoList list;
    VLError error;
    if (!ZVSaveInfo::listFromData(archive, &list, &error)) {
        alert(VLPrompt::Style::Warning, QStringLiteral("Undo Copies Gone"), error.failureReason());
        return;
    }
    // Nothing moves unless every record can be switched; registering nothing drops the
    // step, since a second try could only fail the same way.
    for (const ZVSaveInfo &info : list) {
        // All records are checked in a pass of their own before the first switch, so one missing
        // copy stops the step while the files are still untouched.
        if (!info.hasCompleteUndoCopies()) {
            alert(VLPrompt::Style::Warning, QStringLiteral("Undo Copies Gone"),
                  QFileInfo(info.currentLeadPath()).fileName());
            return;
        }
    }
    ZVSaveInfoList switched;
    for (ZVSaveInfo &info : list) {
        if (!info.switchPaths(&error)) {
            alert(VLPrompt::Style::Warning, QStringLiteral("Undo Copies Gone"),
                  QFileInfo(info.currentLeadPath()).fileName());
            continue; // unchanged: left out of the inverse
        }
        // After the switch the entries still carry the former path, so they are looked up by it
        // and then moved to the current one. Several entries can share a path, and all of them
        // follow.
        for (const auto &entry : m_rootGroup->entriesWithPath(info.formerLeadPath())) {
            entry->setPath(info.currentLeadPath());
            if (const auto file = std::dynamic_pointer_cast<ZVFileEntry>(entry))
                file->refreshNow();
            else
                entry->refresh();
            reloadEntry(entry);
        }
        // The record is kept in its switched state, so running the same selector on it switches
        // the files back; undo and redo need no separate code.
        switched.push_back(info);
    }
    // TODO(zarvo): the play range's repeat settings follow here once playback exists.
    if (!switched.empty())
        m_undoManager->registerUndo(this, QStringLiteral("undoProcess:"), ZVSaveInfo::dataFromList(switched));
}

void ZVWorkspace::undoInstructions(const QByteArray &archive)
{
    const QVariant list = VLPropertyList::fromData(archive);
    if (!VLValue::isArray(list))
        return;
    // The actions so run register their own inverse, which becomes the other step.
    performInstructions(VLValue::toList(list), false);
}

void ZVWorkspace::registerUndoSelectors()
{
    using Selectors = VLSelectorRegistry<ZVWorkspace, void(const QByteArray &)>;
    // These names are stored in the undo steps and must match the strings passed to registerUndo.
    // registrableUndo accepts just these two from a run's result, so a new selector has to be
    // added in both places.
    Selectors::registerSelector(QStringLiteral("undoProcess:"),
                                [](ZVWorkspace &ws, const QByteArray &archive) { ws.undoProcess(archive); });
    Selectors::registerSelector(QStringLiteral("undoInstructions:"),
                                [](ZVWorkspace &ws, const QByteArray &archive) { ws.undoInstructions(archive); });
}

void ZVWorkspace::setProgressNotifier(ZVProgressNotifier *notifier)
{
    m_progressModel->setNotifier(notifier);
}
