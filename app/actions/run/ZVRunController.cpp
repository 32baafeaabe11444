// ZVRunController's runs: asking for them, the work thread's start and end, Stop and
// Cancel, and the run callbacks that main receives, each re-emitted as a typed signal.
#include "ZVRunController.h"

#include "VLDefaults.h"
#include "VLJobQueue.h"
#include "VLNotificationCenter.h"
#include "VLProgressDelegate.h"
#include "VLPrompt.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "ZVFileEntry.h"
#include "ZVProgressModel.h"
#include "ZVUndoManager.h"
#include "ZVWorkThread.h"
#include "ZVWorkspace.h"
#include "ZarvoAppCore.h"

#include <QPointer>

namespace {

// Hands a new run to the work thread; a run it does not take (closed) ends at once.
template <class Submit>
ZVRunTag submitted(ZVRunRegistry &runs, ZVWorkThread *thread, Submit submit)
{
    if (!thread)
        return 0;
    const ZVRunTag tag = runs.beginRun();
    if (submit(*thread, tag))
        return tag;
    runs.endRun(tag);
    return 0;
}

} // namespace

ZVRunController::ZVRunController(ZVWorkspace &workspace, ZVSelection &selection)
    : m_workspace(workspace), m_selection(selection), m_undoManager(std::make_unique<ZVUndoManager>()),
      m_progressModel(std::make_unique<ZVProgressModel>()),
      m_inverseQueue(std::make_unique<VLJobQueue>(QStringLiteral("Undo inverse")))
{
    // Undo and redo from any manager refresh the smart groups shortly after.
    auto &center = VLNotificationCenter::defaultCenter();
    for (const QString &name : {ZVUndoManager::kDidUndoNotification, ZVUndoManager::kDidRedoNotification})
        center.addObserver(this, name, nullptr, [this](const VLNotification &) { didUndo(); });
}

ZVRunController::~ZVRunController()
{
    // A running QThread is never destroyed.
    if (m_workThread)
        shutdown();
}

void ZVRunController::stopWorkflow()
{
    m_runs.setStopCodeOfRun(m_runs.shownRun(), ZVStopCode::kStop);
}

void ZVRunController::cancelWorkflow()
{
    m_runs.setStopCodeOfRun(m_runs.shownRun(), ZVStopCode::kCancel);
}

void ZVRunController::postToMain(std::function<void(ZVRunController &)> fn)
{
    QPointer<ZVRunController> self(this);
    VLMainThread::post([self, fn = std::move(fn)] {
        if (self)
            fn(*self);
    });
}

// ---------------------------------------------------------------------- the work thread

void ZVRunController::startWorkThread()
{
    if (m_workThread)
        return;
    m_workThread = std::make_unique<ZVWorkThread>(&m_workspace);
    m_workThread->start();
    analyzeEntries();
}

void ZVRunController::shutdown()
{
    VLPrompts::setAnswerCancelled(true);
    // Queued runs too: one that starts before the queue is dropped ends at once.
    m_runs.setStopCodeOfAll(ZVStopCode::kCancel);
    if (m_workThread) {
        // A dropped run still ends for whoever waits for it.
        for (const ZVRunTag tag : m_workThread->close()) {
            m_runs.endRun(tag);
            const VLError cancelled = VLProgressError::errorWithCode(ZVStopCode::kCancel, QStringLiteral("Processing"));
            emit processEnded(tag, cancelled, false);
        }
        // A cancel restores files and updates entries through blocking calls: keep
        // serving them until the run is over.
        while (!m_workThread->waitFinished(5))
            VLMainThread::processPosted();
        VLMainThread::processPosted();
        // The thread has left its loop: joining waits for nothing main still serves.
        m_workThread->join();
        m_workThread.reset();
    }
}

ZVRunTag ZVRunController::analyzeEntries()
{
    if (!m_workThread)
        return 0;
    if (!VLDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(ZVDefaultsKey::kAutoAnalyze)))
        return 0;
    // An analysis under way may have collected its entries before these files were read:
    // ask again once the runs are over.
    if (isWorking()) {
        m_analysisWanted = true;
        return 0;
    }
    m_analysisWanted = false;
    return submitted(m_runs, m_workThread.get(), [](ZVWorkThread &t, ZVRunTag tag) { return t.analyzeEntries(tag); });
}

ZVRunTag ZVRunController::analyzeSelectedEntries()
{
    return submitted(m_runs, m_workThread.get(), [selected = m_selection.snapshot()](ZVWorkThread &t, ZVRunTag tag) {
        return t.analyzeSelectedEntries(tag, selected);
    });
}

ZVRunTag ZVRunController::performInstructions(const QVariantList &instructions, bool inWorkThread)
{
    if (!inWorkThread) {
        const ZVRunTag tag = m_runs.beginRun();
        ZVWorkThread::runInstructionsOnMain(m_workspace, instructions, tag);
        return tag;
    }
    return submitted(m_runs, m_workThread.get(),
                     [&instructions, selected = m_selection.snapshot()](ZVWorkThread &t, ZVRunTag tag) {
                         return t.performInstructions(instructions, tag, selected);
                     });
}

ZVRunTag ZVRunController::transferEntries(const ZVFileTransfer::Request &request)
{
    return submitted(m_runs, m_workThread.get(),
                     [&request](ZVWorkThread &t, ZVRunTag tag) { return t.transferEntries(tag, request); });
}

// ------------------------------------------------------------------------ the callbacks

void ZVRunController::beginProcess(ZVRunTag tag)
{
    m_runs.runBegan(tag);
    emit processBegan(tag);
}

void ZVRunController::willProcessWithAction(ZVRunTag tag, const QVariantMap &run)
{
    emit runWillProcessWithAction(tag, run);
    m_progressModel->reset(run);
}

void ZVRunController::willProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry)
{
    if (!entry)
        return;
    emit runWillProcessEntry(tag, entry);
    m_workspace.transport().stopPlaybackOfProcessedEntry(entry);
    // The entry's progress clock starts with its file.
    if (const auto file = std::dynamic_pointer_cast<ZVFileEntry>(entry))
        file->reset();
    m_workspace.tree().reloadEntry(entry);
}

void ZVRunController::didProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry)
{
    emit runDidProcessEntry(tag, entry);
    if (entry)
        m_workspace.tree().reloadEntry(entry);
    m_progressModel->increment();
}

void ZVRunController::didProcessWithAction(ZVRunTag tag, const QVariantMap &result)
{
    emit runDidProcessWithAction(tag, result);
    if (result.isEmpty())
        return; // an analysis: no undo, no results
    if (m_runs.undoEnabledOfRun(tag))
        registerUndoOfResult(tag, result);
    QStringList paths;
    for (const QVariant &p : VLValue::listForKey(result, QStringLiteral("results")))
        paths.append(VLValue::toString(p));
    emit scriptCommandResults(tag, paths);
}

void ZVRunController::disablePreviews(ZVRunTag tag)
{
    emit previewsDisabled(tag);
}

void ZVRunController::removeAll(ZVRunTag tag)
{
    m_workspace.tree().removeAll();
    emit allRemoved(tag);
}

void ZVRunController::endProcess(ZVRunTag tag, const VLError &error)
{
    completeInverseOfRun(tag);
    m_runs.endRun(tag);
    m_progressModel->endWithError(error, false);
    emit processEnded(tag, error, false);
    refreshSmartGroupsLater();
    runEnded();
}

void ZVRunController::endAnalysis(ZVRunTag tag, const VLError &error)
{
    m_runs.endRun(tag);
    m_progressModel->endWithError(error, true);
    emit processEnded(tag, VLError(), true);
    refreshSmartGroupsLater();
    runEnded();
}

void ZVRunController::endEmptyAnalysis(ZVRunTag tag)
{
    m_runs.endRun(tag);
    emit processEnded(tag, VLError(), true);
    runEnded();
}

void ZVRunController::runEnded()
{
    if (m_analysisWanted && !isWorking())
        analyzeEntries();
}

void ZVRunController::setProgressNotifier(ZVProgressNotifier *notifier)
{
    m_progressModel->setNotifier(notifier);
}
