#include "VLWorkerPool.h"

#include "VLJobQueue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The shared workers and the queue of jobs with parts not yet handed out. One lock for
// everything: a part costs a few microseconds of it against milliseconds of work.
//
// Each worker is one long job on the pool's job queue, waiting for parts until the
// process's job shutdown cancels it; owners then run their parts themselves in finish().
class VLWorkerPool {
public:
    static VLWorkerPool &instance()
    {
        // Never destroyed: the job shutdown ends its threads.
        static VLWorkerPool *pool = new VLWorkerPool;
        return *pool;
    }

    uint32_t workerCount() const { return m_workerCount; }

    void start(VLPooledJob &job)
    {
        {
            std::lock_guard lock(m_mutex);
            ensureWorkers();
            job.m_next = 0;
            job.m_done = 0;
            job.m_started = true;
            if (job.m_parts == 0)
                return;
            job.m_queueNext = nullptr;
            VLPooledJob **tail = &m_queue;
            while (*tail)
                tail = &(*tail)->m_queueNext;
            *tail = &job;
        }
        m_work.notify_all();
    }

    void finish(VLPooledJob &job)
    {
        std::unique_lock lock(m_mutex);
        while (job.m_next < job.m_parts) {
            const uint32_t part = take(job);
            lock.unlock();
            job.m_job(part);
            lock.lock();
            ++job.m_done;
        }
        m_partDone.wait(lock, [&job] { return job.m_done == job.m_parts; });
        job.m_started = false;
    }

private:
    VLPooledJob *m_queue = nullptr; // jobs with parts to hand out, oldest first
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_partDone;
    uint32_t m_workerCount;
    VLJobQueue m_threads;
    std::vector<VLJobToken> m_workers; // m_mutex

    VLWorkerPool()
        : m_workerCount(std::max(1u, std::thread::hardware_concurrency())),
          m_threads(QStringLiteral("Worker pool"), int(m_workerCount))
    {
    }

    // Starts the workers with the first job, and again after a shutdown was left (tests).
    // Lock held.
    void ensureWorkers()
    {
        m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(),
                                       [](const VLJobToken &t) { return t.isCancelled(); }),
                        m_workers.end());
        while (m_workers.size() < m_workerCount && !VLJobQueue::isShutDown())
            m_workers.push_back(m_threads.submit([this](const VLJobToken &token) { run(token); }));
    }

    // The next part of `job`, which has one; the job leaves the queue with its last part.
    uint32_t take(VLPooledJob &job)
    {
        const uint32_t part = job.m_next++;
        if (job.m_next == job.m_parts) {
            VLPooledJob **link = &m_queue;
            while (*link && *link != &job)
                link = &(*link)->m_queueNext;
            if (*link)
                *link = job.m_queueNext;
            job.m_queueNext = nullptr;
        }
        return part;
    }

    void run(const VLJobToken &token)
    {
        token.onCancel([this] {
            std::lock_guard lock(m_mutex);
            m_work.notify_all();
        });
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [this, &token] { return m_queue != nullptr || token.isCancelled(); });
            if (token.isCancelled())
                return;
            VLPooledJob &job = *m_queue;
            const uint32_t part = take(job);
            lock.unlock();
            job.m_job(part);
            lock.lock();
            if (++job.m_done == job.m_parts)
                m_partDone.notify_all();
        }
    }
};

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
    VLWorkerPool::instance().start(*this);
}

void VLPooledJob::finish()
{
    // Only the owner sets the flag: a job never started never makes the workers.
    if (m_started)
        VLWorkerPool::instance().finish(*this);
}

uint32_t VLPooledJob::workerCount()
{
    return VLWorkerPool::instance().workerCount();
}
