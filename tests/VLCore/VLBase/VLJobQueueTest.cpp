// The job queue's rules, one row per rule: the latest request of a key wins, cancelling
// drops what waits and stops what runs, results land on main (never a superseded one),
// shutdown ends every queue's jobs and refuses new ones, and a pooled queue runs its
// jobs side by side. Jobs are held by gates, never by sleeps, so each row is exact.
#include "VLJobQueue.h"
#include "VLThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// A door a job waits at until the test opens it (or its token is cancelled); `reached`
// counts the jobs that arrived.
class Gate {
public:
    // True when opened, false when the token was cancelled first.
    bool pass(const VLJobToken &token)
    {
        token.onCancel([this] { wake(); });
        std::unique_lock lock(m_mutex);
        ++m_reached;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open || token.isCancelled(); });
        return m_open;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits until `n` jobs arrived.
    void awaitReached(int n)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_reached >= n; });
    }

private:
    void wake()
    {
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_reached = 0;
};

// What the jobs of one row did, by the number each was given.
struct Log {
    std::mutex mutex;
    std::vector<int> ran;      // jobs that got past their gate (or had none)
    std::vector<int> stopped;  // jobs that saw their token cancelled
    std::vector<int> delivered; // results handed to main
    bool allOnMain = true;

    void add(std::vector<int> Log::*list, int n)
    {
        std::lock_guard lock(mutex);
        (this->*list).push_back(n);
    }
    std::vector<int> get(std::vector<int> Log::*list)
    {
        std::lock_guard lock(mutex);
        return this->*list;
    }
};

struct Row {
    const char *rule;
    std::function<void(Log &)> run;
};

const Row kRows[] = {
    {"the latest waiting request of a key runs, the earlier ones never start",
     [](Log &log) {
         VLJobQueue queue(QStringLiteral("latest"));
         Gate gate;
         queue.submit([&gate](const VLJobToken &t) { gate.pass(t); });
         gate.awaitReached(1);
         std::vector<VLJobToken> tokens;
         for (int n = 1; n <= 20; ++n)
             tokens.push_back(queue.submit([&log, n](const VLJobToken &) { log.add(&Log::ran, n); },
                                           QStringLiteral("row")));
         // Another key is not touched.
         queue.submit([&log](const VLJobToken &) { log.add(&Log::ran, 100); }, QStringLiteral("other"));
         gate.open();
         ASSERT_TRUE(queue.waitForIdle());
         EXPECT_EQ(log.get(&Log::ran), (std::vector<int>{20, 100}));
         for (size_t i = 0; i + 1 < tokens.size(); ++i)
             EXPECT_TRUE(tokens[i].isCancelled()) << "request " << i + 1;
         EXPECT_FALSE(tokens.back().isCancelled());
         const VLJobQueue::Stats stats = queue.stats();
         EXPECT_EQ(stats.submitted, 22u);
         EXPECT_EQ(stats.dropped, 19u);
         EXPECT_EQ(stats.started, 3u);
     }},
    {"a running request of a key is told to stop when a later one comes",
     [](Log &log) {
         VLJobQueue queue(QStringLiteral("supersede"));
         Gate gate;
         const VLJobToken first = queue.submit(
             [&](const VLJobToken &t) {
                 if (gate.pass(t))
                     log.add(&Log::ran, 1);
                 else
                     log.add(&Log::stopped, 1);
             },
             QStringLiteral("row"));
         gate.awaitReached(1);
         queue.submit([&log](const VLJobToken &) { log.add(&Log::ran, 2); }, QStringLiteral("row"));
         ASSERT_TRUE(queue.waitForIdle());
         EXPECT_TRUE(first.isCancelled());
         EXPECT_EQ(log.get(&Log::stopped), std::vector<int>{1});
         EXPECT_EQ(log.get(&Log::ran), std::vector<int>{2});
         EXPECT_EQ(queue.stats().stopped, 1u);
     }},
    {"cancel drops a waiting request and stops a running one",
     [](Log &log) {
         VLJobQueue queue(QStringLiteral("cancel"));
         Gate gate;
         queue.submit(
             [&](const VLJobToken &t) {
                 if (!gate.pass(t))
                     log.add(&Log::stopped, 1);
             },
             QStringLiteral("running"));
         gate.awaitReached(1);
         const VLJobToken byKey = queue.submit([&log](const VLJobToken &) { log.add(&Log::ran, 2); }, QStringLiteral("waiting"));
         const VLJobToken byToken = queue.submit([&log](const VLJobToken &) { log.add(&Log::ran, 3); });
         queue.submit([&log](const VLJobToken &) { log.add(&Log::ran, 4); });
         queue.cancel(QStringLiteral("waiting"));
         byToken.cancel();
         EXPECT_TRUE(byKey.isCancelled());
         queue.cancel(QStringLiteral("running"));
         ASSERT_TRUE(queue.waitForIdle());
         EXPECT_EQ(log.get(&Log::stopped), std::vector<int>{1});
         EXPECT_EQ(log.get(&Log::ran), std::vector<int>{4});
         EXPECT_EQ(queue.stats().dropped, 2u);
         // cancelAll: the same for everything at once.
         Gate second;
         queue.submit([&](const VLJobToken &t) {
             if (!second.pass(t))
                 log.add(&Log::stopped, 5);
         });
         second.awaitReached(1);
         queue.submit([&log](const VLJobToken &) { log.add(&Log::ran, 6); });
         queue.cancelAll();
         ASSERT_TRUE(queue.waitForIdle());
         EXPECT_EQ(log.get(&Log::stopped), (std::vector<int>{1, 5}));
         EXPECT_EQ(log.get(&Log::ran), std::vector<int>{4});
     }},
    {"results land on main; a superseded or empty one never does",
     [](Log &log) {
         VLJobQueue queue(QStringLiteral("deliver"), 2);
         const auto deliver = [&log](int n) {
             log.allOnMain = log.allOnMain && VLMainThread::isMainThread();
             log.add(&Log::delivered, n);
         };
         queue.submitWithResult(QStringLiteral("row"), [](const VLJobToken &) { return 1; }, deliver);
         // Done but not yet delivered when the next request of the key comes.
         ASSERT_TRUE(queue.waitForIdle());
         queue.submitWithResult(QStringLiteral("row"), [](const VLJobToken &) { return 2; }, deliver);
         queue.submitWithResult(QString(), [](const VLJobToken &) { return std::optional<int>(); }, deliver);
         queue.submitWithResult(QString(), [](const VLJobToken &) { return std::optional<int>(3); }, deliver);
         // A job posts its delivery before it ends: idle, every delivery waits on main.
         ASSERT_TRUE(queue.waitForIdle());
         EXPECT_TRUE(log.get(&Log::delivered).empty()) << "nothing runs before main does";
         VLMainThread::processPosted();
         auto delivered = log.get(&Log::delivered);
         std::sort(delivered.begin(), delivered.end());
         EXPECT_EQ(delivered, (std::vector<int>{2, 3}));
         EXPECT_TRUE(log.allOnMain);
     }},
    {"shutdown ends every queue's jobs, drops what waits and refuses what comes after",
     [](Log &log) {
         VLJobQueue serial(QStringLiteral("shutdown-a"));
         VLJobQueue pooled(QStringLiteral("shutdown-b"), 3);
         VLJobQueue results(QStringLiteral("shutdown-c"));
         Gate gate;
         for (VLJobQueue *q : {&serial, &pooled})
             q->submit([&](const VLJobToken &t) {
                 if (!gate.pass(t))
                     log.add(&Log::stopped, 1);
             });
         gate.awaitReached(2);
         serial.submit([&log](const VLJobToken &) { log.add(&Log::ran, 2); });
         // Finished before the shutdown, its delivery still posted to main: dropped.
         results.submitWithResult(QString(), [](const VLJobToken &) { return 3; },
                                  [&log](int n) { log.add(&Log::delivered, n); });
         ASSERT_TRUE(results.waitForIdle());
         VLJobQueue::shutdownAll();
         // Both running jobs ended before shutdownAll returned.
         EXPECT_EQ(log.get(&Log::stopped), (std::vector<int>{1, 1}));
         EXPECT_TRUE(VLJobQueue::isShutDown());
         const VLJobToken refused = serial.submit([&log](const VLJobToken &) { log.add(&Log::ran, 4); });
         EXPECT_TRUE(refused.isCancelled());
         EXPECT_EQ(serial.stats().refused, 1u);
         VLMainThread::processPosted();
         EXPECT_TRUE(serial.waitForIdle(0));
         EXPECT_TRUE(log.get(&Log::ran).empty());
         EXPECT_TRUE(log.get(&Log::delivered).empty());
         VLJobQueue::resetShutdown();
         serial.submit([&log](const VLJobToken &) { log.add(&Log::ran, 5); });
         ASSERT_TRUE(serial.waitForIdle());
         EXPECT_EQ(log.get(&Log::ran), std::vector<int>{5});
     }},
    {"a pooled queue runs its jobs side by side; a destroyed queue ends its own",
     [](Log &log) {
         Gate gate;
         {
             VLJobQueue queue(QStringLiteral("pool"), 3);
             // Each job waits for the other two: only three threads at once get through.
             // The limit only guards against a hang.
             std::mutex mutex;
             std::condition_variable arrived;
             int count = 0;
             for (int n = 1; n <= 3; ++n)
                 queue.submit([&, n](const VLJobToken &) {
                     std::unique_lock lock(mutex);
                     ++count;
                     arrived.notify_all();
                     if (arrived.wait_until(lock, std::chrono::system_clock::now() + std::chrono::seconds(60),
                                            [&] { return count == 3; }))
                         log.add(&Log::ran, n);
                 });
             ASSERT_TRUE(queue.waitForIdle());
             EXPECT_EQ(log.get(&Log::ran).size(), 3u);
             queue.submit([&](const VLJobToken &t) {
                 if (!gate.pass(t))
                     log.add(&Log::stopped, 9);
             });
             gate.awaitReached(1);
         }
         EXPECT_EQ(log.get(&Log::stopped), std::vector<int>{9}) << "the destructor stopped and waited for it";
     }},
};

TEST(VLJobQueueThreadsTest, Rules)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.rule);
        Log log;
        row.run(log);
    }
}

} // namespace
