/*
 * Exercises the shared notification center from main and from worker threads: observers subscribe
 * with an optional context, name filter and sender filter, and post() reaches those that match. A
 * post on main runs the handlers before it returns, while a worker's post waits until main calls
 * VLMainThread::processPosted(). All tests use the same center, so each has notification names of
 * its own and ends its subscriptions by token or by destroying the context. The handlers capture
 * locals by reference, so none may be called once its test has returned.
 */
#include "VLNotificationCenter.h"
#include "VLThreads.h"
#include "ZarvoTest.h"

#include <QObject>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

VLNotificationCenter &center()
{
    return VLNotificationCenter::defaultCenter();
}

TEST(VLNotificationCenterTest, PostFromMainDeliversBeforeReturning)
{
    QObject context;
    // Only the address matters: a sender is an opaque pointer that is compared, so any local
    // object will do.
    int senderObject = 0;
    std::vector<VLNotification> seen;
    center().addObserver(&context, QStringLiteral("NCDeliver"), nullptr,
                         [&](const VLNotification &n) { seen.push_back(n); });
    center().post(QStringLiteral("NCDeliver"), &senderObject,
                  QVariantMap{{QStringLiteral("path"), QStringLiteral("/tmp/kick.wav")}});
    // An assertion that ends the test, because the lines below index the vector and must not run
    // when it is empty.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, QStringLiteral("NCDeliver"));
    EXPECT_EQ(seen[0].sender, &senderObject);
    EXPECT_EQ(seen[0].userInfo.value(QStringLiteral("path")).toString(), QStringLiteral("/tmp/kick.wav"));
}

TEST(VLNotificationCenterTest, FiltersByNameAndSender)
{
    int a = 0, b = 0;
    const QString name = QStringLiteral("NCFilter");
    const QString other = QStringLiteral("NCFilterOther");
    // One row is an observer's filter, a post and whether the two should meet. An empty filterName
    // or a null filterSender sets no limit. A null postedSender is a post without a sender, which
    // a filter that names a sender does not accept.
    struct Case {
        const char *what;
        QString filterName;
        const void *filterSender;
        QString postedName;
        const void *postedSender;
        bool delivered;
    };
    const Case cases[] = {
        {"name and sender match", name, &a, name, &a, true},
        {"other sender", name, &a, name, &b, false},
        {"no sender posted, sender wanted", name, &a, name, nullptr, false},
        {"any sender", name, nullptr, name, &b, true},
        {"any sender, none posted", name, nullptr, name, nullptr, true},
        {"other name", name, nullptr, other, &a, false},
        {"any name from the sender", QString(), &a, other, &a, true},
        {"any name, other sender", QString(), &a, other, &b, false},
        {"no name filter is not a prefix match", QStringLiteral("NCFilt"), nullptr, name, nullptr, false},
    };
    for (const Case &c : cases) {
        // Made anew for each row, so the subscription ends with the loop body. Otherwise the "any
        // sender" observer would also match the next row's post and write to a counter that is
        // gone.
        QObject context;
        int calls = 0;
        center().addObserver(&context, c.filterName, c.filterSender,
                             [&](const VLNotification &) { ++calls; });
        center().post(c.postedName, c.postedSender);
        EXPECT_EQ(calls, c.delivered ? 1 : 0) << c.what;
    }
}

TEST(VLNotificationCenterTest, DestroyedContextEndsSubscription)
{
    auto context = std::make_unique<QObject>();
    auto keep = std::make_unique<QObject>();
    int gone = 0, kept = 0;
    center().addObserver(context.get(), QStringLiteral("NCDestroyed"), nullptr,
                         [&](const VLNotification &) { ++gone; });
    // The empty name filter hears the same post, so one post adds two to gone. Both subscriptions
    // hang on one context and must end together when it is destroyed.
    center().addObserver(context.get(), QString(), nullptr, [&](const VLNotification &) { ++gone; });
    center().addObserver(keep.get(), QStringLiteral("NCDestroyed"), nullptr,
                         [&](const VLNotification &) { ++kept; });
    center().post(QStringLiteral("NCDestroyed"));
    EXPECT_EQ(gone, 2);
    context.reset();
    center().post(QStringLiteral("NCDestroyed"));
    EXPECT_EQ(gone, 2);
    EXPECT_EQ(kept, 2);
}

TEST(VLNotificationCenterTest, RemoveByTokenAndByContext)
{
    QObject first, second;
    int a = 0, b = 0, c = 0;
    const QString name = QStringLiteral("NCRemove");
    const int ta = center().addObserver(&first, name, nullptr, [&](const VLNotification &) { ++a; });
    center().addObserver(&first, name, nullptr, [&](const VLNotification &) { ++b; });
    center().addObserver(&second, name, nullptr, [&](const VLNotification &) { ++c; });
    // Real tokens are positive, which leaves 0 free to mean that nothing was subscribed, here
    // because the handler is empty.
    EXPECT_GT(ta, 0);
    EXPECT_EQ(center().addObserver(&first, name, nullptr, {}), 0);

    center().removeObserver(ta);
    center().removeObserver(ta);       // twice: ignored
    center().removeObserver(123456789); // unknown: ignored
    // Only the observer behind the token is gone: b shares its context with a and still counts.
    center().post(name);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 1);

    center().removeObserver(&first);
    // A null context must not match other observers; the one on second still gets the next post,
    // which takes c to 2.
    center().removeObserver(static_cast<QObject *>(nullptr));
    center().post(name);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    center().removeObserver(&second);
}

TEST(VLNotificationCenterTest, ObserverWithoutContextLastsUntilRemoved)
{
    int calls = 0;
    // No context ends this subscription, and the handler refers to a local, so it has to be
    // removed by token before the test returns.
    const int token = center().addObserver(nullptr, QStringLiteral("NCNoContext"), nullptr,
                                           [&](const VLNotification &) { ++calls; });
    center().post(QStringLiteral("NCNoContext"));
    center().removeObserver(token);
    center().post(QStringLiteral("NCNoContext"));
    EXPECT_EQ(calls, 1);
}

TEST(VLNotificationCenterTest, ObserversMayChangeSubscriptionsDuringDelivery)
{
    // The first observer removes itself and the third; the second subscribes a new
    // observer. The removed one must not run for the notification under way, the new
    // one only from the next notification on.
    QObject context;
    const QString name = QStringLiteral("NCReenter");
    std::vector<QString> order;
    int third = 0;
    // Declared ahead of the handlers, which capture the tokens by reference. Each gets its value
    // when addObserver returns, and the handlers run only at the post, so the first one can read
    // both its own token and the third's.
    int first = 0;
    int thirdToken = 0;
    first = center().addObserver(&context, name, nullptr, [&](const VLNotification &) {
        order.push_back(QStringLiteral("first"));
        center().removeObserver(first);
        center().removeObserver(thirdToken);
    });
    center().addObserver(&context, name, nullptr, [&](const VLNotification &) {
        order.push_back(QStringLiteral("second"));
        if (order.size() < 3)
            center().addObserver(&context, name, nullptr,
                                 [&](const VLNotification &) { order.push_back(QStringLiteral("added")); });
    });
    thirdToken = center().addObserver(&context, name, nullptr, [&](const VLNotification &) { ++third; });

    center().post(name);
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(third, 0);
    order.clear();
    // The second handler subscribes yet another observer here, as order holds one entry and 1 < 3.
    // That observer has to wait for a later post, so "added" appears only once.
    center().post(name);
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("second"), QStringLiteral("added")}));
}

TEST(VLNotificationCenterTest, ObserverThatDestroysAnotherContextStopsItsDelivery)
{
    // The second observer's handler uses its context; it must not run once the first
    // observer has deleted that context (AddressSanitizer would catch a use after free).
    QObject owner;
    auto *victim = new QObject;
    victim->setObjectName(QStringLiteral("victim"));
    const QString name = QStringLiteral("NCDestroyDuring");
    int victimCalls = 0;
    // Subscribed first so that it runs first: the deletion then happens while the second observer
    // is still due for the same notification.
    center().addObserver(&owner, name, nullptr, [&](const VLNotification &) {
        delete victim;
        victim = nullptr;
    });
    // v copies the pointer at subscription, because the first handler sets victim to null. Should
    // this handler run after all, it would touch the deleted object itself and not a null pointer.
    center().addObserver(victim, name, nullptr, [&, v = victim](const VLNotification &) {
        ++victimCalls;
        EXPECT_EQ(v->objectName(), QStringLiteral("victim"));
    });
    center().post(name);
    EXPECT_EQ(victimCalls, 0);
    EXPECT_EQ(victim, nullptr);
}

TEST(VLNotificationCenterTest, PostDuringDeliveryIsDeliveredAtOnce)
{
    QObject context;
    std::vector<QString> order;
    center().addObserver(&context, QStringLiteral("NCOuter"), nullptr, [&](const VLNotification &) {
        order.push_back(QStringLiteral("outer begins"));
        // A nested post runs its observers to the end before it returns, so "inner" falls between
        // the two outer entries. If it were queued, it would come last.
        center().post(QStringLiteral("NCInner"));
        order.push_back(QStringLiteral("outer ends"));
    });
    center().addObserver(&context, QStringLiteral("NCInner"), nullptr,
                         [&](const VLNotification &) { order.push_back(QStringLiteral("inner")); });
    center().post(QStringLiteral("NCOuter"));
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("outer begins"), QStringLiteral("inner"),
                                           QStringLiteral("outer ends")}));
}

TEST(VLNotificationCenterThreadsTest, WorkerPostsArriveOnMainInOrder)
{
    QObject context;
    const QString name = QStringLiteral("NCWorker");
    std::vector<int> seen;
    // Atomic because a handler that broke the rule would count from the worker thread. seen needs
    // no lock as long as handlers run on main.
    std::atomic<int> offMain{0};
    center().addObserver(&context, name, nullptr, [&](const VLNotification &n) {
        if (!VLMainThread::isMainThread())
            ++offMain;
        seen.push_back(n.userInfo.value(QStringLiteral("i")).toInt());
    });
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i)
            center().post(name, nullptr, QVariantMap{{QStringLiteral("i"), i}});
    });
    // After the join all 200 posts have been made, so an empty seen proves that they were held
    // back and not merely late.
    worker.join();
    // Nothing runs on the worker: the notifications wait for the main thread.
    EXPECT_TRUE(seen.empty());
    VLMainThread::processPosted();
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_EQ(offMain.load(), 0);
}

TEST(VLNotificationCenterThreadsTest, ContextDestroyedBeforeQueuedDeliveryGetsNothing)
{
    // Posted from a worker while the observer lived, delivered after it died.
    auto context = std::make_unique<QObject>();
    QObject other;
    const QString name = QStringLiteral("NCQueuedDead");
    int dead = 0, alive = 0;
    center().addObserver(context.get(), name, nullptr, [&](const VLNotification &) { ++dead; });
    center().addObserver(&other, name, nullptr, [&](const VLNotification &) { ++alive; });
    // The order is the point of the test: the join completes the post while both observers live,
    // then the context dies, then main delivers. The count in alive shows that the notification
    // itself was not lost.
    std::thread worker([&] { center().post(name); });
    worker.join();
    context.reset();
    VLMainThread::processPosted();
    EXPECT_EQ(dead, 0);
    EXPECT_EQ(alive, 1);
}

TEST(VLNotificationCenterThreadsTest, SubscribingAndPostingFromSeveralThreads)
{
    // Workers churn subscriptions and post while main delivers; a steady observer must
    // get every notification exactly once. The thread sanitizer watches the rest.
    QObject context;
    const QString name = QStringLiteral("NCChurn");
    // A plain int is enough, since handlers run on main and main reads it. churnCalls gets no
    // expected value: whether a short-lived observer is subscribed at a delivery depends on
    // timing.
    int steady = 0;
    center().addObserver(&context, name, nullptr, [&](const VLNotification &) { ++steady; });

    constexpr int kPosters = 3, kPostsEach = 300, kChurners = 3, kChurnEach = 300;
    // Threads still at work. Each one counts itself down as its last step, which tells main when
    // it may stop delivering.
    std::atomic<int> running{kPosters + kChurners};
    std::atomic<int> churnCalls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kPosters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPostsEach; ++i)
                center().post(name);
            --running;
        });
    }
    for (int t = 0; t < kChurners; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kChurnEach; ++i) {
                // Without a context the token is the only handle, so each round removes exactly
                // what it added while other threads post and subscribe.
                const int token = center().addObserver(nullptr, name, nullptr,
                                                       [&](const VLNotification &) { ++churnCalls; });
                center().removeObserver(token);
            }
            --running;
        });
    }
    // Main delivers while the workers are busy. Joining them right away would put every delivery
    // after the churn, and the overlap under test would be lost.
    while (running.load() > 0) {
        VLMainThread::processPosted();
        std::this_thread::yield();
    }
    for (std::thread &t : threads)
        t.join();
    // Posts made after the loop's last delivery may still be waiting. The threads have ended, so
    // this call takes the rest and steady must reach 3 * 300 = 900.
    VLMainThread::processPosted();
    EXPECT_EQ(steady, kPosters * kPostsEach);
}

} // namespace
