/*
 * Starts, restarts, drops, stops and shuts down queries while their crawls may still be running,
 * and checks which of them report. The files are made once for the suite, but each test installs a
 * new provider, which empties the cache and keeps the crawls slow. Finished signals are counted on
 * the test's thread, so a test runs the event loop once more before it trusts a count.
 */
#include "MetadataQueryFixture.h"

#include "ZarvoTest.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>
#include <memory>

using namespace platform::metadataquery;
using namespace MetadataQueryTest;

namespace {

// Enough files that a crawl is still running when the next call comes.
class QueryThreadsTest : public ::testing::Test {
protected:
    // Of the numbers 0 to 49, 17 divide by three (0, 3, up to 48) and become kicks; the other 33
    // are hats. File i holds i bytes, so kick_0 is empty and has no first byte.
    static void SetUpTestSuite()
    {
        s_dir = ZarvoTest::makeTempDir(QStringLiteral("threads"));
        for (int folder = 0; folder < 30; ++folder) {
            const QString sub = s_dir + QStringLiteral("/f%1").arg(folder);
            QDir().mkpath(sub);
            for (int i = 0; i < 50; ++i) {
                const QString name = (i % 3 == 0 ? QStringLiteral("kick_%1.wav") : QStringLiteral("hat_%1.wav")).arg(i);
                ZarvoTest::writeFile(sub + QLatin1Char('/') + name, QByteArray(i, 'x'));
            }
        }
    }

    void SetUp() override
    {
        provider = std::make_shared<CountingProvider>();
        setAttributeProvider(provider);  // also empties the cache: every crawl reads the disk
    }

    static Predicate named(const char *pattern)
    {
        return Predicate::comparison(QString::fromLatin1(kAttributeName), Operator::Like, QString::fromLatin1(pattern),
                                     CaseInsensitive);
    }
    // Reads a provider attribute, so that the crawl threads call the provider.
    static Predicate firstByteIs(int value)
    {
        return Predicate::comparison(QStringLiteral("FirstByte"), Operator::Equal, value);
    }

    static inline QString s_dir;
    std::shared_ptr<CountingProvider> provider;
};

}  // namespace

// Two searches are replaced before they can report. They ask for hats and the last one for kicks,
// so a stray result shows in both the count and the names.
TEST_F(QueryThreadsTest, RestartDeliversOnlyTheLastSearch)
{
    Query query;
    int finished = 0;
    QObject::connect(&query, &Query::gatheringFinished, [&] { ++finished; });
    query.start(Predicate::allOf({named("*hat*"), firstByteIs('x')}), s_dir);
    query.start(named("*hat*"), s_dir);
    ASSERT_TRUE(runToEnd(query, named("*kick*"), s_dir));
    // Gives a late signal from a replaced search the chance to arrive and be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(query.results().size(), 30u * 17u);
    for (const Query::Result &r : query.results())
        EXPECT_TRUE(r.path.contains(QLatin1String("kick_")));
}

// Destroying a query and stopping it must both silence it, even with a crawl under way.
TEST_F(QueryThreadsTest, DroppedAndStoppedQueriesNeverDeliver)
{
    int delivered = 0;
    for (int i = 0; i < 8; ++i) {
        auto dropped = std::make_unique<Query>();
        QObject::connect(dropped.get(), &Query::gatheringFinished, [&] { ++delivered; });
        dropped->start(firstByteIs('x'), s_dir);
        dropped.reset();
    }
    Query stopped;
    QObject::connect(&stopped, &Query::gatheringFinished, [&] { ++delivered; });
    stopped.start(firstByteIs('x'), s_dir);
    stopped.stop();
    EXPECT_FALSE(stopped.isGathering());

    // Two searches at once over one cache, one of them reading the provider.
    Query a, b;
    bool aDone = false;
    QObject::connect(&a, &Query::gatheringFinished, [&] { aDone = true; });
    a.start(Predicate::allOf({named("*kick*"), firstByteIs('x')}), s_dir);
    ASSERT_TRUE(runToEnd(b, named("*hat*"), s_dir));
    // Query a reports through the event loop, and may have done so already while runToEnd waited
    // for b.
    while (!aDone)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(b.results().size(), 30u * 33u);
    EXPECT_EQ(a.results().size(), 30u * 16u);  // kick_0 is empty
    // Last chance for a dropped or stopped query to report before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

// The same query object is used again after the shutdown and must then find all 510 kicks.
TEST_F(QueryThreadsTest, ShutdownCancelsAndJoinsRunningCrawls)
{
    Query query;
    query.start(firstByteIs('x'), s_dir);
    shutdown();
    QCoreApplication::processEvents();
    // The service works again after a shutdown.
    ASSERT_TRUE(runToEnd(query, named("*kick*"), s_dir));
    EXPECT_EQ(query.results().size(), 30u * 17u);
}
