// VLWorkerPool: the process's shared worker threads, and VLPooledJob, one job of
// independent parts (one per channel, say) run again and again on them. A batch of
// thousands of files thus runs on the same few threads instead of starting and ending
// threads for every file.
//
// The pool is an object its owner makes (the workspace, a tool's or a benchmark's main):
// the first one made while there is none becomes the process's pool, until it is
// destroyed. Its workers, `threads` of them (hardware_concurrency() by default, at least
// one), are long jobs of a job queue: they start with the first job and end at the
// process's job shutdown (VLJobQueue::shutdownAll) or with the pool. Without a pool, or
// once its workers ended, every part runs on its owner in finish(), and post() runs its
// function at once: slower, never wrong.
//
// VLPooledJob: the job is fixed at construction, a function of the part's index. start()
// hands all parts to the pool and returns at once; finish() waits until every part has
// run, and runs the parts no worker has taken yet itself, so that a pool kept busy by
// other jobs (other files on other threads) never holds this one up. The owner passes each
// run's inputs through its own fields set before start() and reads the outputs after
// finish(): start() and finish() order those accesses. Parts of one run may run at the
// same time on different threads, each part once. A part may wait for parts already
// running, never for one not yet taken.
//
// Threads: start() and finish() belong to one thread, the owner's; the part function runs
// on a worker or on the owner inside finish(). The destructor finishes a started run.
// No run allocates. post() and workerCount(): any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class VLWorkerPool {
public:
    // threads 0: one per core.
    explicit VLWorkerPool(uint32_t threads = 0);
    // Ends the workers after their current parts and runs what was posted and not yet
    // run; jobs started on the pool still finish, on their owners.
    ~VLWorkerPool();
    VLWorkerPool(const VLWorkerPool &) = delete;
    VLWorkerPool &operator=(const VLWorkerPool &) = delete;

    // Runs `fn` later on a worker of the process's pool; on the caller at once when there
    // is none or its workers ended. What waits when they end runs then, on the thread
    // that ends them (the job shutdown's).
    static void post(std::function<void()> fn);

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

class VLPooledJob {
public:
    VLPooledJob(uint32_t parts, std::function<void(uint32_t part)> job);
    ~VLPooledJob();
    VLPooledJob(const VLPooledJob &) = delete;
    VLPooledJob &operator=(const VLPooledJob &) = delete;

    uint32_t parts() const { return m_parts; }
    // Finishes the previous run if needed, then hands the parts to the pool.
    void start();
    // Runs the parts still waiting, then waits until the others are done. Nothing to do
    // when no run was started.
    void finish();

    // The process's pool's worker count; 1 without a pool.
    static uint32_t workerCount();

private:
    friend struct VLWorkerPool::Impl;
    const uint32_t m_parts;
    std::function<void(uint32_t)> m_job;
    // The pool of the run under way (null: the owner runs every part).
    std::shared_ptr<VLWorkerPool::Impl> m_pool;
    // Under the pool's lock: the next part to hand out, the parts done, and the link of
    // the pool's queue of jobs with parts to hand out.
    uint32_t m_next = 0;
    uint32_t m_done = 0;
    bool m_started = false;
    VLPooledJob *m_queueNext = nullptr;
};
