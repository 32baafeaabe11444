#include "VLPrompt.h"
#include "VLThreads.h"
#include "ZarvoTest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Runs the main event loop until done() or a generous limit; the limit only guards
// against a hang, it is not a timing check.
template <typename Pred> bool pumpUntil(Pred done)
{
    for (int i = 0; i < 200000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    return done();
}

// Waits without running events (posted calls stay queued) until done() or a generous
// limit that only guards against a hang.
template <typename Pred> bool spinUntil(Pred done)
{
    for (int i = 0; i < 10000000 && !done(); ++i)
        std::this_thread::yield();
    return done();
}

TEST(MainThreadThreadsTest, BlockingCallFromWorkerRunsOnMain)
{
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> answered{false};
    std::atomic<bool> result{false};
    std::thread worker([&] {
        result = VLMainThread::blockingCall([&] { ranOnMain = VLMainThread::isMainThread(); });
        answered = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return answered.load(); }));
    worker.join();
    EXPECT_TRUE(result.load());
    EXPECT_TRUE(ranOnMain.load());
}

TEST(MainThreadThreadsTest, BlockingCallAnswersWhileMainShowsPrompt)
{
    // Main shows a prompt; while it is up, a worker asks main for a value and must get
    // it before the prompt closes.
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{2});
    std::atomic<bool> workerDone{false};
    int value = 0;
    std::thread worker;
    presenter->whileShown = [&] {
        worker = std::thread([&] {
            VLMainThread::blockingCall([&] { value = 42; });
            workerDone = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return workerDone.load(); }));
    };
    VLPrompts::setPresenter(presenter);
    VLPrompt p;
    p.messageText = QStringLiteral("Replace the file?");
    EXPECT_EQ(VLPrompts::run(p), 2);
    worker.join();
    EXPECT_EQ(value, 42);
    VLPrompts::setPresenter(nullptr);
}

TEST(MainThreadThreadsTest, PromptFromWorkerIsShownOnMain)
{
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1});
    VLPrompts::setPresenter(presenter);
    std::atomic<int> answer{-5};
    std::thread worker([&] {
        VLPrompt p;
        p.buttons = {QStringLiteral("Stop"), QStringLiteral("Go on")};
        answer = VLPrompts::run(p);
    });
    EXPECT_TRUE(pumpUntil([&] { return answer.load() != -5; }));
    worker.join();
    EXPECT_EQ(answer.load(), 1);
    VLPrompts::setPresenter(nullptr);
}

TEST(MainThreadThreadsTest, PathRequestFromWorkerIsAnsweredOnMain)
{
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
    presenter->setPaths({QStringLiteral("/picked/doc.tdwl")});
    VLPrompts::setPresenter(presenter);
    std::atomic<bool> done{false};
    QString first, second;
    std::thread worker([&] {
        VLPathRequest request;
        request.title = QStringLiteral("Find 'doc.tdwl'");
        first = VLPrompts::requestPath(request);
        // The script is used up: the user cancels.
        second = VLPrompts::requestPath(request);
        done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(first, QStringLiteral("/picked/doc.tdwl"));
    EXPECT_TRUE(second.isEmpty());
    ASSERT_EQ(presenter->pathRequests().size(), 2u);
    EXPECT_EQ(presenter->pathRequests().front().title, QStringLiteral("Find 'doc.tdwl'"));
    VLPrompts::setPresenter(nullptr);
}

TEST(MainThreadThreadsTest, ShutdownReleasesWaitingWorker)
{
    // Main never serves the call; quitting must release the worker with "cancel", and
    // the abandoned call must not run later.
    std::atomic<bool> released{false};
    std::atomic<bool> ran{false};
    bool result = true;
    std::thread worker([&] {
        result = VLMainThread::blockingCall([&] { ran = true; });
        released = true;
    });
    // Main pumps no events here, so the posted call cannot run: the worker stays in its
    // wait until quitting releases it.
    EXPECT_TRUE(spinUntil([] { return VLMainThread::pendingBlockingCalls() == 1; }));
    VLMainThread::beginShutdown();
    worker.join();
    EXPECT_TRUE(released.load());
    EXPECT_FALSE(result);
    EXPECT_EQ(VLMainThread::pendingBlockingCalls(), 0);
    VLMainThread::processPosted();
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(VLMainThread::blockingCall([] {}));
    VLMainThread::resetShutdown();
}

TEST(MainThreadThreadsTest, PostsRunInOrder)
{
    std::vector<int> seen;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            VLMainThread::post([&seen, i] { seen.push_back(i); });
    });
    worker.join();
    VLMainThread::processPosted();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
}

// Calls that keep posting more (a steady stream from a device) leave the event loop's
// timers their turns: each wake-up runs only what was queued when it began.
TEST(MainThreadThreadsTest, AStreamOfPostsLeavesTimersTheirTurn)
{
    constexpr int kCalls = 2000;
    int done = 0;
    int whenTimerFired = -1;
    std::function<void()> next = [&] {
        if (++done == 1) // due at once, but only the event loop can run it
            QTimer::singleShot(0, [&] { whenTimerFired = done; });
        if (done < kCalls)
            VLMainThread::post(next);
    };
    VLMainThread::post(next);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done >= kCalls)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    EXPECT_EQ(done, kCalls);
    EXPECT_GE(whenTimerFired, 0);
    EXPECT_LT(whenTimerFired, kCalls);
}

} // namespace
