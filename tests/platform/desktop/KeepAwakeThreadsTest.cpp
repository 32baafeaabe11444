/*
 * Exercises KeepAwake from several threads against a token source built on pipes, checking how
 * often a token is taken and whether it is closed again. Each test passes in a take callback and a
 * warning sink, drives the object, then reads the counts the two recorded. The callback can run
 * off the calling thread, so the recorders lock a mutex and the tests poll with waitFor. The
 * recorders are declared before the KeepAwake because its callbacks refer to them.
 */
#include "desktop/KeepAwake.h"

#include "DesktopFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::desktop::KeepAwake;
using DesktopTest::waitFor;

namespace {

// Tokens are pipes: the hold keeps the write end, the service watches the read end.
class FakeService {
public:
    ~FakeService()
    {
        // Only read ends are closed here; a write end belongs to whoever received it from take().
        for (int fd : m_readEnds)
            ::close(fd);
    }
    int take(QString *)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return -1;
        std::lock_guard lock(m_mutex);
        m_readEnds.push_back(ends[0]);
        ++m_takes;
        return ends[1];
    }
    int takes() const
    {
        std::lock_guard lock(m_mutex);
        return m_takes;
    }
    // Tokens whose write end is still open.
    int open() const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (int fd : m_readEnds) {
            pollfd p{fd, POLLIN, 0};
            // With a zero timeout, poll returns 0 while a write end is open and nothing was
            // written; once it is closed, the hang-up makes poll return 1 and the token is not
            // counted.
            if (::poll(&p, 1, 0) == 0)
                ++n;
        }
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_readEnds;
    int m_takes = 0;
};

struct Warnings {
    std::mutex mutex;
    QStringList list;
    KeepAwake::Warn sink()
    {
        return [this](const QString &m) {
            std::lock_guard lock(mutex);
            list << m;
        };
    }
    qsizetype size()
    {
        std::lock_guard lock(mutex);
        return list.size();
    }
};

void hammer(KeepAwake &keep, int threads, int calls)
{
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < calls; ++i) {
                keep.keepAwake();
                (void)keep.isHolding();
            }
        });
    for (auto &w : workers)
        w.join();
}

} // namespace

TEST(KeepAwakeThreadsTest, ManyCallersShareOneToken)
{
    FakeService service;
    Warnings warnings;
    {
        KeepAwake keep([&](QString *why) { return service.take(why); }, std::chrono::minutes(1), warnings.sink());
        hammer(keep, 4, 500);
        ASSERT_TRUE(waitFor([&] { return keep.isHolding(); }));
        EXPECT_EQ(service.takes(), 1);
        EXPECT_EQ(service.open(), 1);
    }
    // Leaving the scope destroyed keep long before the one-minute hold could run out, so
    // destruction itself must have closed the token.
    EXPECT_EQ(service.open(), 0);
    EXPECT_EQ(warnings.size(), 0);
}

TEST(KeepAwakeThreadsTest, TheTokenGoesAfterTheHoldAndComesBack)
{
    FakeService service;
    Warnings warnings;
    KeepAwake keep([&](QString *why) { return service.take(why); }, std::chrono::milliseconds(1), warnings.sink());
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done)
            (void)keep.isHolding();
    });
    for (int cycle = 1; cycle <= 3; ++cycle) {
        keep.keepAwake();
        // The take has to be seen first: before it, nothing is held or open, and the next wait
        // would pass at once.
        ASSERT_TRUE(waitFor([&] { return service.takes() == cycle; }));
        ASSERT_TRUE(waitFor([&] { return !keep.isHolding() && service.open() == 0; }));
    }
    done = true;
    reader.join();
}

TEST(KeepAwakeThreadsTest, AFailedTakeWarnsOnceAndIsNotRetried)
{
    std::atomic<int> attempts{0};
    Warnings warnings;
    {
        KeepAwake keep(
            [&](QString *why) {
                ++attempts;
                *why = QStringLiteral("no service");
                return -1;
            },
            std::chrono::minutes(1), warnings.sink());
        hammer(keep, 4, 200);
        // Once the warning is in, the failure is known to have happened, so the next 200 calls
        // test that it is not retried.
        ASSERT_TRUE(waitFor([&] { return warnings.size() == 1; }));
        hammer(keep, 2, 100);
        EXPECT_FALSE(keep.isHolding());
    }
    EXPECT_EQ(attempts, 1);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.list.first().contains(QStringLiteral("no service")));
}

TEST(KeepAwakeThreadsTest, ATokenArrivingDuringDestructionIsClosed)
{
    FakeService service;
    Warnings warnings;
    std::promise<void> entered, release;
    auto keep = std::make_unique<KeepAwake>(
        [&](QString *why) {
            entered.set_value();
            release.get_future().wait();
            return service.take(why);
        },
        std::chrono::minutes(1), warnings.sink());
    keep->keepAwake();
    entered.get_future().wait();
    // The take is still blocked on release, so a destructor that waits for it would hang this
    // thread before set_value.
    std::thread destroyer([&] { keep.reset(); });
    release.set_value();
    destroyer.join();
    EXPECT_EQ(service.takes(), 1);
    EXPECT_EQ(service.open(), 0);
}
