#include "VLWorkerPool.h"

#include "VLJobQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// The workers and the queue of jobs with parts not yet handed out. One lock for
// everything: a part costs a few microseconds of it against milliseconds of work.
//
// Each worker is one long job on the pool's job queue, waiting for parts until the job
// shutdown or the pool's end cancels it; owners then run their parts themselves in
// finish().
struct VLWorkerPool::Impl {
    explicit Impl(uint32_t threads) : workerCount(threads), threadQueue(QStringLiteral("Worker pool"), int(threads)) {}

    const uint32_t workerCount;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable partDone;
    VLPooledJob *queue = nullptr;              // mutex: jobs with parts to hand out, oldest first
    std::deque<std::function<void()>> posted;  // mutex
    std::vector<VLJobToken> workers;           // mutex
    bool ended = false;                        // mutex
    VLJobQueue threadQueue;

    // Starts the workers with the first job, and again after a shutdown was left (tests).
    // Lock held. False when there are none to take work.
    bool ensureWorkers()
    {
        const auto gone = [](const VLJobToken &t) { return t.isCancelled(); };
        std::erase_if(workers, gone);
        while (!ended && workers.size() < workerCount && !VLJobQueue::isShutDown())
            workers.push_back(threadQueue.submit([this](const VLJobToken &token) { run(token); }));
        // Refused while quitting: cancelled at once.
        std::erase_if(workers, gone);
        return !workers.empty();
    }

    void start(VLPooledJob &job)
    {
        {
            std::lock_guard lock(mutex);
            job.m_next = 0;
            job.m_done = 0;
            job.m_started = true;
            if (job.m_parts == 0 || !ensureWorkers())
                return;
            job.m_queueNext = nullptr;
            VLPooledJob **tail = &queue;
            while (*tail)
                tail = &(*tail)->m_queueNext;
            *tail = &job;
        }
        // One waiting worker per part, no more: waking every idle worker for a one-part
        // job (a block read, a write-out) cost more in wake-ups than the part itself.
        // A woken worker that finds nothing goes back to sleep; the owner runs what no
        // worker took.
        for (uint32_t i = 0; i < std::min(job.m_parts, workerCount); ++i)
            work.notify_one();
    }

    void finish(VLPooledJob &job)
    {
        std::unique_lock lock(mutex);
        while (job.m_next < job.m_parts) {
            const uint32_t part = take(job);
            lock.unlock();
            job.m_job(part);
            lock.lock();
            ++job.m_done;
        }
        partDone.wait(lock, [&job] { return job.m_done == job.m_parts; });
        job.m_started = false;
    }

    bool post(std::function<void()> &fn)
    {
        {
            std::lock_guard lock(mutex);
            if (!ensureWorkers())
                return false;
            posted.push_back(std::move(fn));
        }
        work.notify_one();
        return true;
    }

    // The next part of `job`, which has one; the job leaves the queue with its last part.
    // Lock held.
    uint32_t take(VLPooledJob &job)
    {
        const uint32_t part = job.m_next++;
        if (job.m_next == job.m_parts) {
            VLPooledJob **link = &queue;
            while (*link && *link != &job)
                link = &(*link)->m_queueNext;
            if (*link)
                *link = job.m_queueNext;
            job.m_queueNext = nullptr;
        }
        return part;
    }

    // Runs the oldest posted function, which there is; lock held on entry and exit.
    void runPosted(std::unique_lock<std::mutex> &lock)
    {
        std::function<void()> fn = std::move(posted.front());
        posted.pop_front();
        lock.unlock();
        fn();
        // Its captures go here, outside the lock.
        fn = nullptr;
        lock.lock();
    }

    void run(const VLJobToken &token)
    {
        token.onCancel([this] {
            std::lock_guard lock(mutex);
            work.notify_all();
        });
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [this, &token] { return queue != nullptr || !posted.empty() || token.isCancelled(); });
            // Posted work first, and all of it before a cancelled worker ends.
            if (!posted.empty()) {
                runPosted(lock);
                continue;
            }
            if (token.isCancelled())
                return;
            VLPooledJob &job = *queue;
            const uint32_t part = take(job);
            lock.unlock();
            job.m_job(part);
            lock.lock();
            if (++job.m_done == job.m_parts)
                partDone.notify_all();
        }
    }
};

namespace {

// The process's pool: set by the first pool made while there is none, cleared by its end.
std::mutex s_currentMutex;
std::shared_ptr<VLWorkerPool::Impl> s_current; // s_currentMutex

std::shared_ptr<VLWorkerPool::Impl> currentPool()
{
    std::lock_guard lock(s_currentMutex);
    return s_current;
}

} // namespace

VLWorkerPool::VLWorkerPool(uint32_t threads)
    : d(std::make_shared<Impl>(threads ? threads : std::max(1u, std::thread::hardware_concurrency())))
{
    std::lock_guard lock(s_currentMutex);
    if (!s_current)
        s_current = d;
}

VLWorkerPool::~VLWorkerPool()
{
    {
        std::lock_guard lock(s_currentMutex);
        if (s_current == d)
            s_current.reset();
    }
    std::vector<VLJobToken> workers;
    {
        std::lock_guard lock(d->mutex);
        d->ended = true;
        workers.swap(d->workers);
    }
    // Outside the lock: a worker's wake hook takes it.
    for (const VLJobToken &t : workers)
        t.cancel();
    d->threadQueue.waitForIdle();
    // Workers dropped before they started leave their posted work here.
    std::unique_lock lock(d->mutex);
    while (!d->posted.empty())
        d->runPosted(lock);
}

void VLWorkerPool::post(std::function<void()> fn)
{
    const auto pool = currentPool();
    if (!pool || !pool->post(fn))
        fn();
}

VLPooledJob::VLPooledJob(uint32_t parts, std::function<void(uint32_t part)> job)
    : m_parts(parts), m_job(std::move(job))
{
}

VLPooledJob::~VLPooledJob()
{
    finish();
}

void VLPooledJob::start()
{
    finish();
    m_pool = currentPool();
    if (m_pool) {
        m_pool->start(*this);
    } else {
        m_next = 0;
        m_done = 0;
        m_started = true;
    }
}

void VLPooledJob::finish()
{
    if (!m_started)
        return;
    if (m_pool) {
        m_pool->finish(*this);
    } else {
        for (uint32_t part = 0; part < m_parts; ++part)
            m_job(part);
        m_started = false;
    }
}

uint32_t VLPooledJob::workerCount()
{
    const auto pool = currentPool();
    return pool ? pool->workerCount : 1;
}
