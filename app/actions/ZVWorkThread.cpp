#include "ZVWorkThread.h"

#include "VLProgressDelegate.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVProgressModel.h"

#include <QThread>

namespace {

thread_local const ZVRunContext *t_currentRun = nullptr;

const QString kAnalyzingTitle = QStringLiteral("Analyzing...");

// The error a run ends with when its stop code is no longer "go on".
VLError stopError(int32_t code)
{
    return VLProgressError::errorWithCode(code, QStringLiteral("Processing"));
}

} // namespace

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
    {
        std::lock_guard lock(m_lock);
        m_finished = true;
    }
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

bool ZVWorkThread::analyzeEntries(ZVRunTag tag)
{
    ZVWorkspace *ws = m_workspace;
    return submit(tag, [ws, tag] { runAnalysis(*ws, tag); });
}

// ------------------------------------------------------------------------------ the runs

void ZVWorkThread::runAnalysis(ZVWorkspace &ws, ZVRunTag tag)
{
    const ZVRunScope scope({tag, false});
    ZVEntryArray entries;
    // The tree is main's: the collection happens there while this thread waits. Quitting
    // answers nothing, and the run ends at once.
    VLMainThread::blockingCall([&ws, &entries] { ws.rootGroup()->collectEntriesToAnalyze(entries); });
    ws.postToMain([tag](ZVWorkspace &w) { w.beginProcess(tag); });
    const QVariantMap start{{ZVProgressModel::kTitleKey, kAnalyzingTitle},
                            {ZVProgressModel::kMaximumKey, quint64(entries.size())}};
    ws.postToMain([tag, start](ZVWorkspace &w) { w.willProcessWithAction(tag, start); });
    VLError error;
    for (const auto &entry : entries) {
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
    ws.postToMain([tag](ZVWorkspace &w) { w.didProcessWithAction(tag, {}); });
    ws.postToMain([tag, error](ZVWorkspace &w) { w.endAnalysis(tag, error); });
}
