#include "VLThreads.h"

#include "VLJobQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>

namespace {

// One mutex guards the posted queue and the state of every blocking call; waiters
// share one condition variable. Calls are rare enough that contention does not matter.
std::mutex g_mutex;
std::condition_variable g_changed;
std::deque<std::function<void()>> g_queue;
bool g_wakePending = false;
int g_pendingBlockingCalls = 0;
std::atomic<bool> g_shuttingDown{false};

struct BlockingCallState {
    enum Stage { Waiting, Running, Done, Abandoned };
    Stage stage = Waiting;
};

void processPostedTurn();

void wakeMainLoop()
{
    // Qt only wakes the event loop; the queue itself is ours.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { processPostedTurn(); }, Qt::QueuedConnection);
}

// Runs posted calls in order, at most `limit` of them; answers whether calls are still
// queued, and a wake is then owed for them.
bool runPosted(size_t limit)
{
    for (;; --limit) {
        std::function<void()> fn;
        {
            std::lock_guard lock(g_mutex);
            if (g_queue.empty() || limit == 0) {
                g_wakePending = !g_queue.empty();
                return g_wakePending;
            }
            fn = std::move(g_queue.front());
            g_queue.pop_front();
        }
        fn();
    }
}

// The event loop's share: the calls queued when the turn began. Those posted meanwhile
// wait for the next turn, so that a steady stream of them (a flood of MIDI notes) leaves
// timers, input and paints their turns in between.
void processPostedTurn()
{
    size_t queued = 0;
    {
        std::lock_guard lock(g_mutex);
        queued = g_queue.size();
    }
    if (runPosted(queued))
        wakeMainLoop();
}

} // namespace

namespace VLMainThread {

bool isMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void post(std::function<void()> fn)
{
    bool wake = false;
    {
        std::lock_guard lock(g_mutex);
        g_queue.push_back(std::move(fn));
        wake = !g_wakePending;
        g_wakePending = true;
    }
    if (wake)
        wakeMainLoop();
}

void processPosted()
{
    runPosted(std::numeric_limits<size_t>::max());
}

bool blockingCall(const std::function<void()> &fn)
{
    if (g_shuttingDown.load())
        return false;
    if (isMainThread()) {
        fn();
        return true;
    }
    auto state = std::make_shared<BlockingCallState>();
    post([state, &fn] {
        {
            std::lock_guard lock(g_mutex);
            // The caller gave up (quitting): its fn refers to a stack that is gone.
            if (state->stage == BlockingCallState::Abandoned)
                return;
            state->stage = BlockingCallState::Running;
        }
        fn();
        {
            std::lock_guard lock(g_mutex);
            state->stage = BlockingCallState::Done;
        }
        g_changed.notify_all();
    });
    std::unique_lock lock(g_mutex);
    // Counted under the lock the wait releases: whoever reads the count under that lock
    // knows the caller is inside the wait.
    ++g_pendingBlockingCalls;
    g_changed.wait(lock, [&] {
        return state->stage == BlockingCallState::Done ||
               (state->stage == BlockingCallState::Waiting && g_shuttingDown.load());
    });
    --g_pendingBlockingCalls;
    if (state->stage == BlockingCallState::Done)
        return true;
    state->stage = BlockingCallState::Abandoned;
    return false;
}

void beginShutdown()
{
    {
        std::lock_guard lock(g_mutex);
        g_shuttingDown.store(true);
    }
    g_changed.notify_all();
}

bool isShuttingDown()
{
    return g_shuttingDown.load();
}

void resetShutdown()
{
    {
        std::lock_guard lock(g_mutex);
        g_shuttingDown.store(false);
    }
    VLJobQueue::resetShutdown();
}

int pendingBlockingCalls()
{
    std::lock_guard lock(g_mutex);
    return g_pendingBlockingCalls;
}

} // namespace VLMainThread
