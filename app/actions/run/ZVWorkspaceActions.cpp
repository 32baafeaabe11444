// ZVWorkspace's runs: asking for them, the work thread's start and end, Stop and Cancel,
// and the run callbacks that main receives, each re-emitted as a typed signal.
#include "ZVWorkspace.h"

#include "VLDefaults.h"
#include "VLJobQueue.h"
#include "VLProgressDelegate.h"
#include "VLPrompt.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "ZVFileEntry.h"
#include "ZVProgressModel.h"
#include "ZVWorkThread.h"
#include "ZarvoAppCore.h"
#include "lv2/LV2Host.h"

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

void ZVWorkspace::stopWorkflow()
{
    m_runs.setStopCodeOfRun(m_runs.shownRun(), kStop);
}

void ZVWorkspace::cancelWorkflow()
{
    m_runs.setStopCodeOfRun(m_runs.shownRun(), kCancel);
}

void ZVWorkspace::postToMain(std::function<void(ZVWorkspace &)> fn)
{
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
    VLPrompts::setAnswerCancelled(true);
    // Queued runs too: one that starts before the queue is dropped ends at once.
    m_runs.setStopCodeOfAll(kCancel);
    if (m_workThread) {
        // A dropped run still ends for whoever waits for it.
        for (const ZVRunTag tag : m_workThread->close()) {
            m_runs.endRun(tag);
            emit processEnded(tag, VLProgressError::errorWithCode(kCancel, QStringLiteral("Processing")), false);
        }
        // A cancel restores files and updates entries through blocking calls: keep
        // serving them until the run is over.
        while (!m_workThread->waitFinished(5))
            VLMainThread::processPosted();
        VLMainThread::processPosted();
    }
    VLMainThread::beginShutdown();
    // Background jobs end before anything they use goes: a job waiting for main was
    // released just above.
    VLJobQueue::shutdownAll();
    if (m_workThread) {
        m_workThread->join();
        m_workThread.reset();
    }
    // The plug-ins' shared world goes with the last unit that uses it.
    platform::lv2::shutdown();
}

ZVRunTag ZVWorkspace::analyzeEntries()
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

ZVRunTag ZVWorkspace::analyzeSelectedEntries()
{
    return submitted(m_runs, m_workThread.get(), [selected = m_selection.snapshot()](ZVWorkThread &t, ZVRunTag tag) {
        return t.analyzeSelectedEntries(tag, selected);
    });
}

ZVRunTag ZVWorkspace::performInstructions(const QVariantList &instructions, bool inWorkThread)
{
    if (!inWorkThread) {
        const ZVRunTag tag = m_runs.beginRun();
        ZVWorkThread::runInstructionsOnMain(*this, instructions, tag);
        return tag;
    }
    return submitted(m_runs, m_workThread.get(),
                     [&instructions, selected = m_selection.snapshot()](ZVWorkThread &t, ZVRunTag tag) {
                         return t.performInstructions(instructions, tag, selected);
                     });
}

ZVRunTag ZVWorkspace::transferEntries(const ZVFileTransfer::Request &request)
{
    return submitted(m_runs, m_workThread.get(),
                     [&request](ZVWorkThread &t, ZVRunTag tag) { return t.transferEntries(tag, request); });
}

// ------------------------------------------------------------------------ the callbacks

void ZVWorkspace::beginProcess(ZVRunTag tag)
{
    m_runs.runBegan(tag);
    emit processBegan(tag);
}

void ZVWorkspace::willProcessWithAction(ZVRunTag tag, const QVariantMap &run)
{
    emit runWillProcessWithAction(tag, run);
    m_progressModel->reset(run);
}

void ZVWorkspace::willProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry)
{
    if (!entry)
        return;
    emit runWillProcessEntry(tag, entry);
    m_transport->stopPlaybackOfProcessedEntry(entry);
    // The entry's progress clock starts with its file.
    if (const auto file = std::dynamic_pointer_cast<ZVFileEntry>(entry))
        file->reset();
    reloadEntry(entry);
}

void ZVWorkspace::didProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry)
{
    emit runDidProcessEntry(tag, entry);
    if (entry)
        reloadEntry(entry);
    m_progressModel->increment();
}

void ZVWorkspace::didProcessWithAction(ZVRunTag tag, const QVariantMap &result)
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
    completeInverseOfRun(tag);
    m_runs.endRun(tag);
    m_progressModel->endWithError(error, false);
    emit processEnded(tag, error, false);
    refreshSmartGroupsLater();
    runEnded();
}

void ZVWorkspace::endAnalysis(ZVRunTag tag, const VLError &error)
{
    m_runs.endRun(tag);
    m_progressModel->endWithError(error, true);
    emit processEnded(tag, VLError(), true);
    refreshSmartGroupsLater();
    runEnded();
}

void ZVWorkspace::endEmptyAnalysis(ZVRunTag tag)
{
    m_runs.endRun(tag);
    emit processEnded(tag, VLError(), true);
    runEnded();
}

void ZVWorkspace::runEnded()
{
    if (m_analysisWanted && !isWorking())
        analyzeEntries();
}

void ZVWorkspace::setProgressNotifier(ZVProgressNotifier *notifier)
{
    m_progressModel->setNotifier(notifier);
}
