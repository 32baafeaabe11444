// VLPooledJob: one job of independent parts (one per channel, say), run again and again
// on the process's shared worker threads. A batch of thousands of files thus runs on the
// same few threads instead of starting and ending threads for every file.
//
// The job is fixed at construction: a function of the part's index. start() hands all
// parts to the pool and returns at once; finish() waits until every part has run, and
// runs the parts no worker has taken yet itself, so that a pool kept busy by other jobs
// (other files on other threads) never holds this one up. As with VLWorkerThread, the
// owner passes each run's inputs through its own fields set before start() and reads the
// outputs after finish(): start() and finish() order those accesses. Parts of one run
// may run at the same time on different threads, each part once.
//
// Threads: start() and finish() belong to one thread, the owner's; the part function runs
// on a worker or on the owner inside finish(). The destructor finishes a started run.
// No run allocates. The workers, hardware_concurrency() of them (at least one), are
// threads of a job queue: they start with the first job and end at the process's job
// shutdown (VLJobQueue::shutdownAll), after which finish() runs every part on the owner.
#pragma once

#include <cstdint>
#include <functional>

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

    // The shared workers' count.
    static uint32_t workerCount();

private:
    friend class VLWorkerPool;
    const uint32_t m_parts;
    std::function<void(uint32_t)> m_job;
    // Under the pool's lock: the next part to hand out, the parts done, and the link of
    // the pool's queue of jobs with parts to hand out.
    uint32_t m_next = 0;
    uint32_t m_done = 0;
    bool m_started = false;
    VLPooledJob *m_queueNext = nullptr;
};
