// The shared workers: each part of a run once, its results seen after finish(), the same
// few threads for every job, and a job that never waits on workers held by another.
#include "VLWorkerPool.h"

#include "VLJobQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Plain (not atomic) results: the thread sanitizer checks that start() and finish() order
// them.
TEST(VLWorkerPoolThreadsTest, EveryPartRunsOnceAndItsResultIsSeenAfterFinish)
{
    for (const uint32_t parts : {1u, 3u, 13u, 64u}) {
        SCOPED_TRACE(parts);
        std::vector<int> runs(parts, 0);
        int input = 0;
        {
            VLPooledJob job(parts, [&](uint32_t part) { runs[part] += input; });
            for (int round = 1; round <= 200; ++round) {
                input = round;
                job.start();
                if (round < 200)
                    job.finish();
                else
                    break; // the destructor finishes the last run
            }
        }
        for (uint32_t part = 0; part < parts; ++part)
            ASSERT_EQ(runs[part], 200 * 201 / 2) << "part " << part;
    }
}

// A file's conversion makes a job of its own: jobs one after another share the workers
// instead of starting threads of their own. Counted by thread-local marks, which a new
// thread starts without (a new thread may reuse an ended one's id).
thread_local bool t_counted = false;

TEST(VLWorkerPoolThreadsTest, JobsShareTheSameWorkers)
{
    std::atomic<uint32_t> threads{0};
    for (int file = 0; file < 30; ++file) {
        VLPooledJob job(8, [&](uint32_t) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (!t_counted) {
                t_counted = true;
                ++threads;
            }
        });
        job.start();
        job.finish();
    }
    EXPECT_LE(threads.load(), VLPooledJob::workerCount() + 1) << "the owner runs parts too";
}

// Every worker held by one job's parts: another job still finishes, on its owner's thread.
TEST(VLWorkerPoolThreadsTest, AJobFinishesWhileEveryWorkerIsHeldByAnother)
{
    const uint32_t workers = VLPooledJob::workerCount();
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t holding = 0;
    bool release = false;
    VLPooledJob held(workers, [&](uint32_t) {
        std::unique_lock lock(mutex);
        ++holding;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    held.start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return holding == workers; }));
    }
    std::vector<std::thread::id> ranOn(5);
    VLPooledJob other(5, [&](uint32_t part) { ranOn[part] = std::this_thread::get_id(); });
    other.start();
    other.finish();
    for (const std::thread::id &id : ranOn)
        EXPECT_EQ(id, std::this_thread::get_id());
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    held.finish();
}

// What the staged saves hand over (replaced files to close) runs off the caller's thread,
// and all of it by the time the job shutdown returns; afterwards, on the caller at once.
TEST(VLWorkerPoolThreadsTest, PostedWorkRunsOnAWorkerAndAllOfItByTheShutdown)
{
    constexpr int kPosted = 50;
    std::mutex mutex;
    int ran = 0;
    int onCaller = 0;
    const std::thread::id caller = std::this_thread::get_id();
    const auto note = [&] {
        std::lock_guard lock(mutex);
        ++ran;
        onCaller += std::this_thread::get_id() == caller;
    };
    for (int i = 0; i < kPosted; ++i)
        VLWorkerPool::post(note);
    VLJobQueue::shutdownAll();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(ran, kPosted);
        EXPECT_EQ(onCaller, 0);
    }
    VLWorkerPool::post(note);
    // Parts too run on their owner once the workers ended.
    std::vector<std::thread::id> ranOn(3);
    VLPooledJob job(3, [&](uint32_t part) { ranOn[part] = std::this_thread::get_id(); });
    job.start();
    job.finish();
    VLJobQueue::resetShutdown();
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, kPosted + 1);
    EXPECT_EQ(onCaller, 1);
    for (const std::thread::id &id : ranOn)
        EXPECT_EQ(id, caller);
}

} // namespace
