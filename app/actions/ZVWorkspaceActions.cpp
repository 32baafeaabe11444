// ZVWorkspace's runs: tags and stop codes, the run callbacks, the work thread's start and
// end, and undo of what runs did.
#include "ZVWorkspace.h"

#include "VLApplication.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLProgressDelegate.h"
#include "VLPrompt.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVProgressModel.h"
#include "ZVStrings.h"
#include "ZVUndoManager.h"
#include "ZVWorkThread.h"
#include "ZarvoAppCore.h"

#include <QPointer>
#include <QTimer>

namespace {

constexpr int kSmartGroupsDelayMs = 1000;

QString undoDirectory()
{
    return VLApplication::sharedApplication()->supportDirectory() + QStringLiteral("/Undo");
}

void alert(VLPrompt::Style style, const QString &key, const QString &name = {})
{
    VLPrompt prompt;
    prompt.style = style;
    prompt.messageText = ZVStrings::localizedString(key + QStringLiteral(" Alert"));
    prompt.informativeText = ZVStrings::localizedStringWithName(key + QStringLiteral(" Message"), name);
    prompt.identifier = key + QStringLiteral(" Alert");
    VLPrompts::run(prompt);
}

} // namespace

// ------------------------------------------------------------------------- tags, codes

int32_t ZVWorkspace::stopWorking() const
{
    if (const ZVRunContext *run = currentRun())
        return stopCodeOfRun(run->tag);
    return m_stopWorking.load(std::memory_order_relaxed);
}

ZVRunTag ZVWorkspace::beginRunTag()
{
    const ZVRunTag tag = ++m_lastTag;
    {
        std::lock_guard lock(m_runLock);
        m_stopCodes[tag] = kGoOn;
    }
    m_runsUnderWay.fetch_add(1, std::memory_order_relaxed);
    return tag;
}

void ZVWorkspace::runDropped(ZVRunTag tag)
{
    {
        std::lock_guard lock(m_runLock);
        if (m_stopCodes.erase(tag) == 0)
            return;
    }
    m_runsUnderWay.fetch_sub(1, std::memory_order_relaxed);
    std::erase(m_begunRuns, tag);
    m_shownRun = m_begunRuns.empty() ? 0 : m_begunRuns.back();
}

int32_t ZVWorkspace::stopCodeOfRun(ZVRunTag tag) const
{
    std::lock_guard lock(m_runLock);
    const auto it = m_stopCodes.find(tag);
    return it == m_stopCodes.end() ? kGoOn : it->second;
}

void ZVWorkspace::setStopCodeOfRun(ZVRunTag tag, int32_t code)
{
    std::lock_guard lock(m_runLock);
    const auto it = m_stopCodes.find(tag);
    if (it != m_stopCodes.end())
        it->second = code;
}

void ZVWorkspace::stopWorkflow()
{
    setStopCodeOfRun(m_shownRun, kStop);
}

void ZVWorkspace::cancelWorkflow()
{
    setStopCodeOfRun(m_shownRun, kCancel);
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
    {
        // Queued runs too: one that starts before the queue is dropped ends at once.
        std::lock_guard lock(m_runLock);
        for (auto &[tag, code] : m_stopCodes)
            code = kCancel;
    }
    if (m_workThread) {
        // A dropped run still ends for whoever waits for it.
        for (const ZVRunTag tag : m_workThread->close()) {
            runDropped(tag);
            emit processEnded(tag, VLProgressError::errorWithCode(kCancel, QStringLiteral("Processing")), false);
        }
        // A cancel restores files and updates entries through blocking calls: keep
        // serving them until the run is over.
        while (!m_workThread->waitFinished(5))
            VLMainThread::processPosted();
        VLMainThread::processPosted();
    }
    VLMainThread::beginShutdown();
    if (m_workThread) {
        m_workThread->join();
        m_workThread.reset();
    }
}

ZVRunTag ZVWorkspace::analyzeEntries()
{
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
    m_begunRuns.push_back(tag);
    m_shownRun = tag;
    emit runCallback(tag, QStringLiteral("beginProcess"), {});
    emit processBegan(tag);
}

void ZVWorkspace::willProcessWithAction(ZVRunTag tag, const QVariantMap &run)
{
    emit runCallback(tag, QStringLiteral("willProcessWithAction"), run);
    m_progressModel->reset(run);
}

void ZVWorkspace::willProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry)
{
    if (!entry)
        return;
    emit runCallback(tag, QStringLiteral("willProcessEntry"), entry->path());
    // The entry's progress clock starts with its file.
    if (const auto file = std::dynamic_pointer_cast<ZVFileEntry>(entry))
        file->reset();
    reloadEntry(entry);
}

void ZVWorkspace::didProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry)
{
    emit runCallback(tag, QStringLiteral("didProcessEntry"), entry ? entry->path() : QString());
    if (entry)
        reloadEntry(entry);
    m_progressModel->increment();
}

void ZVWorkspace::didProcessWithAction(ZVRunTag tag, const QVariantMap &result)
{
    emit runCallback(tag, QStringLiteral("didProcessWithAction"), result);
    if (result.isEmpty())
        return; // an analysis: no undo, no results
    const QStringList paths = result.value(QStringLiteral("results")).toStringList();
    emit scriptCommandResults(tag, paths);
}

void ZVWorkspace::endProcess(ZVRunTag tag, const VLError &error)
{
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
        if (VLPrompts::run(prompt) != 0)
            return false;
    }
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
    QTimer::singleShot(kSmartGroupsDelayMs, this, [self] {
        if (self && self->m_refreshSmartGroups)
            self->m_refreshSmartGroups();
    });
}

void ZVWorkspace::setProgressNotifier(ZVProgressNotifier *notifier)
{
    m_progressModel->setNotifier(notifier);
}
