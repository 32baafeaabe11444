/*
 * Runs submitted jobs on lazily started worker threads, with cancellation through shared token
 * states. A submit puts the job in the waiting list under the queue's mutex and then starts or
 * wakes a worker, which takes jobs from the front and skips those already cancelled. Results
 * travel back through posts to the main thread that check the token again just before running.
 * Token hooks, jobs and the destructors of their captures run without the queue's mutex, because
 * they may call back into the queue. Stopping cancels first and joins afterwards, and a
 * process-wide registry lets one call stop the queues still alive.
 */
#include "VLJobQueue.h"

#include "VLThreads.h"

#include <QHash>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Shared by every copy of a token, so cancelling through one copy is seen by all.
struct VLJobToken::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::function<void()> wake; // mutex
};

VLJobToken::VLJobToken() : m_state(std::make_shared<State>()) {}

bool VLJobToken::isCancelled() const
{
    return m_state->cancelled.load();
}

void VLJobToken::cancel() const
{
    // The exchange lets one caller through, so the hook runs once even when several threads cancel
    // together.
    if (m_state->cancelled.exchange(true))
        return;
    // The hook is moved out and called after unlocking, so it may use the same token again.
    std::function<void()> wake;
    {
        std::lock_guard lock(m_state->mutex);
        wake.swap(m_state->wake);
    }
    if (wake)
        wake();
}

void VLJobToken::onCancel(std::function<void()> wake) const
{
    {
        std::lock_guard lock(m_state->mutex);
        // The flag is checked again under the mutex. Since cancel() sets the flag before it locks,
        // either this check sees it and the hook runs below, or the hook is stored in time for
        // cancel() to find it. A later call replaces a hook stored earlier.
        if (!m_state->cancelled.load()) {
            m_state->wake = std::move(wake);
            return;
        }
    }
    if (wake)
        wake();
}

namespace {

using TokenState = std::shared_ptr<VLJobToken::State>;

void cancelState(const TokenState &state)
{
    VLJobToken(state).cancel();
}

} // namespace

struct VLJobQueue::Impl {
    struct Pending {
        Job job;
        TokenState token;
        QString key;
    };

    QString name;
    size_t maxThreads = 1;

    mutable std::mutex mutex;
    std::condition_variable workReady;
    std::condition_variable idleChanged;
    std::deque<Pending> waiting;                // mutex
    // Weak, so an entry does not keep a finished request alive. It can still be locked while a
    // posted delivery holds the token.
    QHash<QString, std::weak_ptr<VLJobToken::State>> latest; // mutex: each key's newest request
    std::vector<TokenState> runningTokens;      // mutex
    std::vector<std::thread> threads;           // mutex
    size_t idleThreads = 0;                     // mutex
    size_t running = 0;                         // mutex
    bool stopping = false;                      // mutex
    Stats stats;                                // mutex

    // Held while a stop joins the threads: a second stop (the destructor during
    // shutdownAll) waits for the first instead of returning while jobs still run.
    std::mutex stopMutex;

    void work();
    void stop();
    // Cancels what waits and runs, and the keys' undelivered results (mutex held). The
    // tokens are handed back to be cancelled outside the lock: a wake hook may lock.
    std::vector<TokenState> takeAllTokens(std::deque<Pending> &dropped);
};

namespace {

// Never destroyed: queues that are statics themselves unregister during static
// destruction, in any order.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<VLJobQueue::Impl>> queues;
    std::atomic<bool> shutDown{false};
};

Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

} // namespace

void VLJobQueue::Impl::work()
{
    std::unique_lock lock(mutex);
    for (;;) {
        ++idleThreads;
        // The wait releases the mutex. When work is already there it returns at once, and the idle
        // count goes up and down unseen by others.
        workReady.wait(lock, [this] { return stopping || !waiting.empty(); });
        --idleThreads;
        // Leaves without looking at the waiting list: stop() has emptied it, and submit() refuses
        // work while stopping is set.
        if (stopping)
            return;
        Pending next = std::move(waiting.front());
        waiting.pop_front();
        if (next.token->cancelled.load()) {
            ++stats.dropped;
            lock.unlock();
            // Destroys the job's captures while unlocked, as their destructors may call into this
            // queue.
            next = Pending();
            lock.lock();
            // A dropped job may have been the last one waiting, so waiters for idle must hear of
            // it here too.
            if (running == 0 && waiting.empty())
                idleChanged.notify_all();
            continue;
        }
        ++running;
        ++stats.started;
        runningTokens.push_back(next.token);
        lock.unlock();
        next.job(VLJobToken(next.token));
        // The job's captures go here, outside the lock.
        next.job = nullptr;
        lock.lock();
        --running;
        // The token is found because this thread added it above, and each submit makes a new one.
        runningTokens.erase(std::find(runningTokens.begin(), runningTokens.end(), next.token));
        // Counts jobs whose token was cancelled by the time they returned, even if they ignored it
        // and ran to their end.
        if (next.token->cancelled.load())
            ++stats.stopped;
        if (running == 0 && waiting.empty())
            idleChanged.notify_all();
        lock.unlock();
        next = Pending();
        lock.lock();
    }
}

std::vector<TokenState> VLJobQueue::Impl::takeAllTokens(std::deque<Pending> &dropped)
{
    // Copied, not moved: each worker removes its own entry when its job returns.
    std::vector<TokenState> tokens = runningTokens;
    for (const Pending &p : waiting)
        tokens.push_back(p.token);
    // Reaches requests whose job has ended but whose delivery is still posted. A token may be
    // listed twice, which is harmless because a second cancel does nothing.
    for (const auto &weak : std::as_const(latest))
        if (TokenState t = weak.lock())
            tokens.push_back(std::move(t));
    latest.clear();
    stats.dropped += waiting.size();
    dropped.swap(waiting);
    return tokens;
}

void VLJobQueue::Impl::stop()
{
    std::lock_guard stopLock(stopMutex);
    std::vector<std::thread> ending;
    std::deque<Pending> dropped;
    std::vector<TokenState> tokens;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        tokens = takeAllTokens(dropped);
        // The threads are taken out so that they can be joined without the mutex, which they need
        // in order to finish.
        ending.swap(threads);
    }
    // Must come before the joins: a running job ends early only if it sees its token cancelled or
    // its hook wakes it.
    for (const TokenState &t : tokens)
        cancelState(t);
    dropped.clear();
    workReady.notify_all();
    for (std::thread &t : ending)
        t.join();
    std::lock_guard lock(mutex);
    // Open again: only the process's shutdown refuses work for good.
    stopping = false;
    idleChanged.notify_all();
}

// ---- VLJobQueue ----

VLJobQueue::VLJobQueue(const QString &name, int threads) : d(std::make_shared<Impl>())
{
    d->name = name;
    d->maxThreads = size_t(std::max(1, threads));
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // Entries of destroyed queues are removed here, when the next queue is made.
    r.queues.erase(std::remove_if(r.queues.begin(), r.queues.end(), [](const auto &w) { return w.expired(); }),
                   r.queues.end());
    r.queues.push_back(d);
}

VLJobQueue::~VLJobQueue()
{
    d->stop();
}

VLJobToken VLJobQueue::submit(Job job, const QString &key)
{
    VLJobToken token;
    TokenState superseded;
    std::deque<Impl::Pending> dropped;
    {
        std::lock_guard lock(d->mutex);
        // Read under the queue's mutex. shutdownAll() sets its flag before stop() takes this
        // mutex, so a racing submit either sees the flag or has its job queued in time for stop()
        // to cancel it.
        if (registry().shutDown.load() || d->stopping) {
            ++d->stats.refused;
            token.cancel();
            return token;
        }
        ++d->stats.submitted;
        // The new request goes to the back, not to the place of the one it replaces: with a, b, c
        // waiting, submitting b again leaves a, c, b.
        if (!key.isEmpty()) {
            superseded = d->latest.value(key).lock();
            d->latest.insert(key, token.state());
            // A superseded request still waiting leaves the queue now.
            const auto gone = std::stable_partition(d->waiting.begin(), d->waiting.end(),
                                                    [&key](const Impl::Pending &p) { return p.key != key; });
            d->stats.dropped += quint64(d->waiting.end() - gone);
            dropped.insert(dropped.end(), std::make_move_iterator(gone), std::make_move_iterator(d->waiting.end()));
            d->waiting.erase(gone, d->waiting.end());
        }
        d->waiting.push_back(Impl::Pending{std::move(job), token.state(), key});
        // More waiting than idle threads to take them (an idle one just woken still counts
        // until it takes one): another thread, up to the limit.
        if (d->waiting.size() > d->idleThreads && d->threads.size() < d->maxThreads) {
            // The raw pointer stays valid because the destructor joins the threads before it lets
            // go of the Impl.
            Impl *impl = d.get();
            d->threads.emplace_back([impl, name = d->name] {
                pthread_setname_np(pthread_self(), name.left(15).toLocal8Bit().constData());
                impl->work();
            });
        } else {
            d->workReady.notify_one();
        }
    }
    // Covers a request that runs or awaits delivery. One that was still waiting is also in the
    // dropped list, where the second cancel has no effect.
    if (superseded)
        cancelState(superseded);
    for (const Impl::Pending &p : dropped)
        cancelState(p.token);
    return token;
}

void VLJobQueue::deliverOnMain(const VLJobToken &token, std::function<void()> fn)
{
    if (token.isCancelled() || isShutDown())
        return;
    // The captured token keeps its state alive until delivery, which is how a later request of the
    // same key can still find and cancel it. A cancel that comes after the inner check no longer
    // stops the call.
    VLMainThread::post([token, fn = std::move(fn)] {
        if (!token.isCancelled() && !isShutDown())
            fn();
    });
}

void VLJobQueue::cancel(const QString &key)
{
    TokenState state;
    {
        std::lock_guard lock(d->mutex);
        // An unknown key gives a null state, and so does an empty one, since submit() never
        // records it.
        state = d->latest.take(key).lock();
    }
    // A waiting request is dropped when a thread reaches it.
    if (state)
        cancelState(state);
}

void VLJobQueue::cancelAll()
{
    std::deque<Impl::Pending> dropped;
    std::vector<TokenState> tokens;
    {
        std::lock_guard lock(d->mutex);
        tokens = d->takeAllTokens(dropped);
        // Nothing waits any more, so the queue is idle unless a job runs; in that case the last
        // worker to finish notifies.
        if (d->running == 0)
            d->idleChanged.notify_all();
    }
    for (const TokenState &t : tokens)
        cancelState(t);
}

bool VLJobQueue::waitForIdle(int timeoutMs)
{
    std::unique_lock lock(d->mutex);
    // A cancelled request that no worker has reached yet still counts as waiting. A timeout of 0
    // tests this once without blocking.
    const auto idle = [this] { return d->running == 0 && d->waiting.empty(); };
    if (timeoutMs < 0) {
        d->idleChanged.wait(lock, idle);
        return true;
    }
    // The system clock: libstdc++ waits on it with pthread_cond_timedwait, which the
    // thread sanitizer sees (a steady-clock wait it does not).
    return d->idleChanged.wait_until(lock, std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs),
                                     idle);
}

bool VLJobQueue::isIdle() const
{
    std::lock_guard lock(d->mutex);
    return d->running == 0 && d->waiting.empty();
}

VLJobQueue::Stats VLJobQueue::stats() const
{
    std::lock_guard lock(d->mutex);
    return d->stats;
}

QString VLJobQueue::name() const
{
    // Needs no lock, as the name is set only in the constructor.
    return d->name;
}

void VLJobQueue::shutdownAll()
{
    // Strong references keep each Impl alive should its queue be destroyed meanwhile. The stops
    // run after the registry is unlocked, so a job that creates a queue does not block on it.
    std::vector<std::shared_ptr<Impl>> queues;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        r.shutDown.store(true);
        for (const auto &weak : r.queues)
            if (auto q = weak.lock())
                queues.push_back(std::move(q));
    }
    for (const auto &q : queues)
        q->stop();
}

bool VLJobQueue::isShutDown()
{
    return registry().shutDown.load();
}

void VLJobQueue::resetShutdown()
{
    // Enough to take work again, because stop() leaves each queue open with no threads, and the
    // next submit starts one.
    registry().shutDown.store(false);
}
