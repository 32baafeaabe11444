// The help desk's feeds, the update check and the downloads: the parsers on their own,
// then the whole fetch against the local stand-in service, with each way a fetch can fail.
#include "HelpDeskServer.h"
#include "VLHelpDeskDownload.h"
#include "VLHelpDeskFeeds.h"
#include "VLHelpDeskNetwork.h"
#include "VLSoftwareUpdate.h"

#include "VLDefaults.h"
#include "VLPropertyList.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace VLHelpDeskFeeds;

namespace {

// Items go in unescaped between the title and the closing tags, so a caller can pass whole items,
// nothing, or plain filler. The XML declaration and its newline take 39 bytes and the rss tag 19,
// so a cut at 60 bytes ends inside the channel tag.
QByteArray rss(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Zarvo</title>" + items +
           "</channel></rss>\n";
}

// The version travels as an attribute of the enclosure, not as an element of its own. The
// description sits in CDATA, so its markup reaches the parser as text; it must not contain the
// closing mark of a CDATA section. The title is not wrapped and has to be valid XML already.
QByteArray rssItem(const QByteArray &title, const QByteArray &version, const QByteArray &description = "<p>notes</p>")
{
    QByteArray description64 = description;
    return "<item><title>" + title + "</title><description><![CDATA[" + description64 +
           "]]></description><enclosure url=\"https://example.org/z.tgz\" version=\"" + version +
           "\" length=\"1\" type=\"application/octet-stream\"/></item>";
}

// The type of the value decides the top level of the list: a map gives a dictionary, a list gives
// an array. The tests use this to hand a parser the wrong kind.
QByteArray plist(const QVariant &value) { return VLPropertyList::toXML(value); }

// An empty date or an empty list of children leaves the key out instead of writing an empty value,
// so the same helper also makes items with missing fields. Children have the same shape as their
// parent, which lets calls be nested.
QVariantMap tutorial(const QString &title, const QString &published, const QVariantList &children = {})
{
    QVariantMap item{{QStringLiteral("title"), title}};
    if (!published.isEmpty())
        item.insert(QStringLiteral("published"), published);
    if (!children.isEmpty())
        item.insert(QStringLiteral("items"), children);
    return item;
}

} // namespace

// --- Parsers -----------------------------------------------------------------------------

TEST(VLHelpDeskFeedsTest, UpdateFeedReadsItemsAndRefusesWhatIsNotAFeed)
{
    const auto two = parseAppCast(rss(rssItem("Zarvo 3.2", "320", "<b>New</b> meters") + rssItem("Zarvo 3.1", "310")));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2);
    EXPECT_EQ(two->at(0).title, QStringLiteral("Zarvo 3.2"));
    EXPECT_EQ(two->at(0).versionString, QStringLiteral("320"));
    // The markup comes back unchanged, neither stripped nor escaped.
    EXPECT_EQ(two->at(0).description, QStringLiteral("<b>New</b> meters"));
    EXPECT_EQ(two->at(1).versionString, QStringLiteral("310"));

    // One item is a dictionary, not a list of them.
    const auto one = parseAppCast(rss(rssItem("Only", "5")));
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1);

    // An item without a version cannot be compared: it is left out, the rest stay.
    const auto missing = parseAppCast(rss("<item><title>No enclosure</title></item>" + rssItem("Kept", "7")));
    ASSERT_TRUE(missing);
    ASSERT_EQ(missing->size(), 1);
    EXPECT_EQ(missing->at(0).title, QStringLiteral("Kept"));

    // Each row has to give no feed and a text that says why. The entity row is small: b stands for
    // four times eight letters, 32 in all, so it is about the declarations and not about length.
    // The last row fills the limit with the text alone, and the wrapper takes it over.
    struct Row {
        const char *what;
        QByteArray data;
    } refused[] = {
        {"empty", QByteArray()},
        {"an HTML page", "<html><body>Maintenance</body></html>"},
        {"cut off", rss(rssItem("A", "1")).left(60)},
        {"not a channel", "<?xml version=\"1.0\"?><feed><entry/></feed>"},
        {"declared entities",
         "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
         "<rss><channel><item><title>&b;</title></item></channel></rss>"},
        {"longer than a feed may be", rss(QByteArray(int(kMaximumFeedBytes), 'x'))},
    };
    for (const Row &row : refused) {
        // Declared inside the loop, so that a text left by one row cannot pass for the next row's.
        QString problem;
        EXPECT_FALSE(parseAppCast(row.data, &problem)) << row.what;
        EXPECT_FALSE(problem.isEmpty()) << row.what;
    }
}

TEST(VLHelpDeskFeedsTest, UpdateFeedKeepsABoundedNumberOfItems)
{
    // Twenty items over the limit, each with its own version so that none is a repeat of another.
    // The feed is still accepted; only the surplus is dropped.
    QByteArray items;
    for (int i = 0; i < kMaximumItems + 20; ++i)
        items += rssItem("Build", QByteArray::number(i));
    const auto parsed = parseAppCast(rss(items));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size(), kMaximumItems);
}

TEST(VLHelpDeskFeedsTest, DocumentationFeedReadsAfternoonTimesAndMissingFields)
{
    // Version and date are looked at only where the feed is readable. A missing or unreadable date
    // still gives a feed, with an invalid time, while a missing version refuses the whole feed.
    // Offsets are applied: 09:05 at -0500 is 14:05 UTC.
    struct Row {
        const char *what;
        QVariant feed;
        bool readable;
        QString version;
        QDateTime published;
    } rows[] = {
        {"an afternoon time (a 12-hour reading cannot take 14:30)",
         QVariantMap{{"version", "3.1"}, {"published", "Tue, 03 Mar 2026 14:30:00 +0000"}}, true, "3.1",
         QDateTime(QDate(2026, 3, 3), QTime(14, 30), QTimeZone::utc())},
        {"another zone", QVariantMap{{"version", "3.1"}, {"published", "Tue, 03 Mar 2026 09:05:00 -0500"}}, true,
         "3.1", QDateTime(QDate(2026, 3, 3), QTime(14, 5), QTimeZone::utc())},
        {"an unreadable date", QVariantMap{{"version", "3.2"}, {"published", "yesterday"}}, true, "3.2", QDateTime()},
        {"no date", QVariantMap{{"version", "3.2"}}, true, "3.2", QDateTime()},
        {"no version", QVariantMap{{"published", "Tue, 03 Mar 2026 14:30:00 +0000"}}, false, {}, {}},
        {"an array", QVariantList{QStringLiteral("3.1")}, false, {}, {}},
    };
    for (const Row &row : rows) {
        const auto parsed = parseDocumentation(plist(row.feed));
        // Asserted, not just expected: the lines below dereference the result, and a mismatch here
        // could mean there is none.
        ASSERT_EQ(bool(parsed), row.readable) << row.what;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->version, row.version) << row.what;
        // Validity is compared by itself, so a row with no date also fails if the parser makes one
        // up.
        EXPECT_EQ(parsed->published.isValid(), row.published.isValid()) << row.what;
        if (row.published.isValid())
            EXPECT_EQ(parsed->published.toUTC(), row.published) << row.what;
    }
    EXPECT_FALSE(parseDocumentation("<html>Maintenance</html>"));
}

TEST(VLHelpDeskFeedsTest, TutorialFeedReadsChildrenWithinBounds)
{
    // Four entries go in and two come out: the one without a title and the plain string are left
    // out without refusing the feed. The child's 16:45 at +0100 is read as 15:45 UTC.
    const QVariantList feed{
        tutorial(QStringLiteral("Basics"), QStringLiteral("2026-01-10 10:00:00 +0000"),
                 {tutorial(QStringLiteral("Adding files"), QStringLiteral("2026-02-01 16:45:00 +0100"))}),
        QVariantMap{{QStringLiteral("published"), QStringLiteral("2026-01-10 10:00:00 +0000")}}, // no title
        QStringLiteral("not an item"),
        QVariantMap{{QStringLiteral("title"), QStringLiteral("Links")},
                    {QStringLiteral("downloadURL"), QStringLiteral("https://example.org/t/links.mov")},
                    {QStringLiteral("streamURL"), QStringLiteral("https://example.org/t/links")}},
    };
    const auto parsed = parseTutorials(plist(feed));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 2);
    EXPECT_EQ(parsed->at(0).title, QStringLiteral("Basics"));
    ASSERT_EQ(parsed->at(0).items.size(), 1);
    EXPECT_EQ(parsed->at(0).items[0].published.toUTC(), QDateTime(QDate(2026, 2, 1), QTime(15, 45), QTimeZone::utc()));
    EXPECT_EQ(parsed->at(1).downloadURL, QUrl(QStringLiteral("https://example.org/t/links.mov")));
    EXPECT_FALSE(parsed->at(1).published.isValid());

    // Children deeper than the bound are dropped, not followed.
    QVariantMap deep = tutorial(QStringLiteral("leaf"), {});
    // Built from the inside out: each turn wraps what is there in a new parent, so the outermost
    // item ends up with five more levels below it than the bound allows.
    for (int level = 0; level < kMaximumTutorialDepth + 5; ++level)
        deep = tutorial(QStringLiteral("level"), {}, {deep});
    const auto bounded = parseTutorials(plist(QVariantList{deep}));
    ASSERT_TRUE(bounded);
    int depth = 0;
    // Each level has a single child, so following the first one reaches the bottom. The top item
    // counts as depth 0, so with a bound of N the walk passes N + 1 items and takes N steps.
    for (const Tutorial *item = &bounded->at(0); !item->items.isEmpty(); item = &item->items[0])
        ++depth;
    EXPECT_EQ(depth, kMaximumTutorialDepth);

    // Tutorials need an array at the top, the reverse of the documentation feed, where an array is
    // refused and a dictionary is read.
    EXPECT_FALSE(parseTutorials(plist(QVariantMap{{QStringLiteral("title"), QStringLiteral("x")}})));
    EXPECT_FALSE(parseTutorials("not a property list"));
}

TEST(VLHelpDeskFeedsTest, VersionsAreComparedAsNumbers)
{
    // The major version is the whole run of digits at the start, so 10.1 gives 10 and not 1, and
    // 12b1.2 gives 12. With no digit at the start, as in b3 or an empty string, it is 0.
    struct Row {
        const char *shortVersion, *major;
    } majors[] = {{"3.1", "3"}, {"10.1", "10"}, {"3", "3"}, {"0.1b2", "0"}, {"", "0"}, {"b3", "0"}, {"12b1.2", "12"}};
    for (const Row &row : majors)
        EXPECT_EQ(majorVersion(QString::fromLatin1(row.shortVersion)), QString::fromLatin1(row.major)) << row.shortVersion;

    // Parts are compared as numbers: 1.10 is above 1.9 because 10 is above 9. A missing part
    // counts as zero, so 2 equals 2.0, yet 3.1 is below 3.1.1. Digits after a letter count too, as
    // 1.0b2 against 1.0b1 shows. The result is exactly -1, 0 or 1.
    struct Order {
        const char *a, *b;
        int sign;
    } orders[] = {{"10", "9", 1}, {"1.10", "1.9", 1}, {"2", "2.0", 0}, {"3.1", "3.1.1", -1}, {"310", "310", 0},
                  {"1.0b2", "1.0b1", 1}};
    for (const Order &row : orders) {
        EXPECT_EQ(compareVersions(QString::fromLatin1(row.a), QString::fromLatin1(row.b)), row.sign) << row.a << " " << row.b;
        // Swapping the arguments must flip the sign. An ordering that answered both ways alike
        // could make the choice of the newest build depend on the order of the feed.
        EXPECT_EQ(compareVersions(QString::fromLatin1(row.b), QString::fromLatin1(row.a)), -row.sign) << row.b << " " << row.a;
    }
}

TEST(VLHelpDeskFeedsTest, TutorialUpdatesAreThoseAfterTheLastCheck)
{
    // In the nested feed the parent dates from February and its child from 2 March, a day after
    // this check, so the update is found only by going into the children. A date that cannot be
    // read does not count as new. With no valid last check, the old tutorial counts as an update.
    const QDateTime lastCheck(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    const QVariantList older{tutorial(QStringLiteral("Old"), QStringLiteral("2026-02-01 10:00:00 +0000"))};
    const QVariantList nested{tutorial(QStringLiteral("Old"), QStringLiteral("2026-02-01 10:00:00 +0000"),
                                       {tutorial(QStringLiteral("New"), QStringLiteral("2026-03-02 10:00:00 +0000"))})};
    const QVariantList undated{tutorial(QStringLiteral("Undated"), QStringLiteral("soon"))};
    struct Row {
        const char *what;
        QVariantList feed;
        QDateTime since;
        bool updates;
    } rows[] = {
        {"published before the check", older, lastCheck, false},
        {"a child published after it", nested, lastCheck, true},
        {"an unreadable date", undated, lastCheck, false},
        {"never checked", older, QDateTime(), true},
    };
    // The parsed feed is dereferenced without a test, so each row must hold an array that the
    // parser accepts.
    for (const Row &row : rows)
        EXPECT_EQ(containsUpdates(*parseTutorials(plist(row.feed)), row.since), row.updates) << row.what;
}

TEST(VLHelpDeskFeedsTest, ReleaseNotesByType)
{
    // The order matters, newest first, because the notes are picked by position in the feed. Type
    // 0 takes the first item whatever the running build is, type 1 the item of the running build,
    // and type 2 those listed after it.
    const QList<UpdateItem> items{{QStringLiteral("3.3 <beta>"), QStringLiteral("<p>three</p>"), QStringLiteral("330")},
                                  {QStringLiteral("3.2"), QStringLiteral("<p>two</p>"), QStringLiteral("320")},
                                  {QStringLiteral("3.1"), QStringLiteral("<p>one</p>"), QStringLiteral("310")}};
    // Takes off the styled wrapper so that the expected strings hold only the notes. It removes
    // every closing div, so the sample descriptions must not contain one.
    const auto body = [](const QString &html) {
        QString inner = html;
        inner.remove(QStringLiteral("<div style='font-size:small'>")).remove(QStringLiteral("</div>"));
        return inner;
    };
    // Titles are escaped; descriptions are the feed's HTML.
    EXPECT_EQ(body(releaseNotesHTML(items, 0, QStringLiteral("320"))), QStringLiteral("<b>3.3 &lt;beta&gt;</b><hr><p>three</p>"));
    EXPECT_EQ(body(releaseNotesHTML(items, 1, QStringLiteral("320"))), QStringLiteral("<b>3.2</b><hr><p>two</p>"));
    // No item of the running build: the first stands in.
    EXPECT_EQ(body(releaseNotesHTML(items, 1, QStringLiteral("999"))), body(releaseNotesHTML(items, 0, {})));
    // Running build 330 is the first item, so the two after it are listed in feed order. Here each
    // entry ends with a rule, the last one included, unlike the single-item types.
    EXPECT_EQ(body(releaseNotesHTML(items, 2, QStringLiteral("330"))),
              QStringLiteral("<b>3.2</b><hr><p>two</p><hr><b>3.1</b><hr><p>one</p><hr>"));
    // The running build last in the feed: nothing after it.
    EXPECT_EQ(body(releaseNotesHTML(items, 2, QStringLiteral("310"))), QString());
    // With no items there is nothing for type 0 to fall back on, and the notes come out empty.
    EXPECT_EQ(body(releaseNotesHTML({}, 0, QStringLiteral("310"))), QString());
}

TEST(VLHelpDeskFeedsTest, AddressesBelowTheBase)
{
    Addresses addresses;
    addresses.base = QUrl(QStringLiteral("https://help.example.org/support"));
    addresses.appCode = QStringLiteral("zrvo");
    addresses.version = QStringLiteral("3");
    // Spaces are dropped from the application's name, and version 3 is written as 3.x in the file
    // name but stays 3 in the folder.
    EXPECT_EQ(addresses.manual(QStringLiteral("Zarvo Sample Manager"), QStringLiteral("pdf")).toString(),
              QStringLiteral("https://help.example.org/support/manuals/zrvo/3/pdf/ZarvoSampleManager_3.x_Manual.pdf"));
    EXPECT_EQ(addresses.tutorials().toString(), QStringLiteral("https://help.example.org/support/tutorials/zrvo/3/index.xml"));
    EXPECT_EQ(addresses.appCast().toString(),
              QStringLiteral("https://help.example.org/support/appcast.php?titleCode=zrvo&titleVersion=3&testing=0&style=appcast"));
    // The feed's page for people is on the site, not below the support base.
    EXPECT_EQ(addresses.appCastPage().toString(), QStringLiteral("https://help.example.org/support/appcasts/zrvo/3/index.xml"));
    // Beta changes two things: the feed's query asks for testing, and the page moves from the
    // support path to the beta users' path and ends in php instead of xml.
    addresses.beta = true;
    EXPECT_TRUE(addresses.appCast().toString().contains(QStringLiteral("testing=1")));
    EXPECT_EQ(addresses.appCastPage().toString(), QStringLiteral("https://help.example.org/users/beta/appcasts/zrvo/3/index.php"));
    // The base has no slash at its end, and joining must neither lose one nor double one. Only the
    // path is searched, because the full address has a double slash after its scheme.
    for (const QUrl &url : {addresses.manual(QStringLiteral("Zarvo"), QStringLiteral("zip")), addresses.documentation(),
                            addresses.manualsPage(), addresses.tutorials()})
        EXPECT_FALSE(url.path().contains(QStringLiteral("//"))) << url.toString().toStdString();
}

// A month is more milliseconds than a timer holds: the schedule keeps a due time and
// waits for it in pieces, checking only once it is reached.
TEST(VLSoftwareUpdateTest, AScheduleOfAMonthChecksAMonthLater)
{
    // The updater reads this variable through the clock set below, so assigning to it moves time
    // on. It is declared before the updater and so outlives it.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    VLSoftwareUpdate updater;
    updater.setFeedURL(QUrl()); // a check fails at once, and is counted
    updater.setClockForTesting([&now] { return now; });
    int checks = 0;
    QObject::connect(&updater, &VLSoftwareUpdate::checked, [&] { ++checks; });
    // Thirty days are 2,592,000,000 milliseconds, more than the 2,147,483,647 that a signed 32-bit
    // count holds. The shorter rows check that a day and an hour go the same way.
    struct Row {
        int seconds;
    } rows[] = {{VLSoftwareUpdate::kMaximumIntervalSeconds}, {86400}, {3600}};
    for (const Row &row : rows) {
        updater.scheduleChecks(row.seconds);
        EXPECT_TRUE(updater.isScheduled()) << row.seconds;
        // Worked out before the clock moves. Each later row starts from the due time the row
        // before left in the clock, and scheduling again replaces the schedule still running.
        const QDateTime due = now.addSecs(row.seconds);
        EXPECT_EQ(updater.nextCheckDue(), due) << row.seconds;
        // Cleared after scheduling, so that only the two firings below are counted.
        checks = 0;
        // Woken before the time: it waits again without checking.
        now = due.addSecs(-1);
        updater.scheduleTimerFiredForTesting();
        EXPECT_EQ(checks, 0) << row.seconds;
        EXPECT_TRUE(updater.isScheduled()) << row.seconds;
        now = due;
        updater.scheduleTimerFiredForTesting();
        // Being exactly at the due time is enough. The check itself fails, as there is no feed
        // address, yet the schedule still moves on by one interval.
        EXPECT_EQ(checks, 1) << row.seconds;
        EXPECT_EQ(updater.nextCheckDue(), due.addSecs(row.seconds)) << row.seconds;
    }
    updater.scheduleChecks(0);
    EXPECT_FALSE(updater.isScheduled());
    EXPECT_FALSE(updater.nextCheckDue().isValid());
    // Scheduling writes the interval to the shared defaults, so the key is taken out again to keep
    // it from later tests.
    VLDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(VLSoftwareUpdate::kIntervalKey));
}

TEST(VLHelpDeskFeedsTest, DownloadNamesArePlainFileNames)
{
    // An empty name means the address gives no usable file name. Escapes are decoded before the
    // name is judged: %2E%2E counts as two dots, %2F as a slash, %5C as a backslash and %0A as a
    // line break. A leading dot is refused as well, while a space is kept.
    struct Row {
        const char *url, *name;
    } rows[] = {
        {"https://h.example/manuals/zrvo/3/pdf/Zarvo_3.x_Manual.pdf", "Zarvo_3.x_Manual.pdf"},
        {"https://h.example/files/a%20b.zip", "a b.zip"},
        {"https://h.example/files/", ""},
        {"https://h.example/files/..", ""},
        {"https://h.example/files/%2E%2E", ""},
        {"https://h.example/files/..%2F..%2Fetc%2Fpasswd", ""},
        {"https://h.example/files/.bashrc", ""},
        {"https://h.example/files/a%5Cb", ""},
        {"https://h.example/files/a%0Ab", ""},
        {"https://h.example", ""},
    };
    for (const Row &row : rows)
        EXPECT_EQ(VLHelpDeskDownload::fileNameForURL(QUrl(QString::fromLatin1(row.url))), QString::fromLatin1(row.name))
            << row.url;
}

// --- Against the stand-in ----------------------------------------------------------------

namespace {

// The server is shared by the tests, so a failure mode set in one would carry over to the next. It
// is reset both before and after each test, which also covers a test that stopped at a failed
// assertion.
class HelpDeskFeedsServerTest : public HelpDeskServerSuite {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_ORACLE(HelpDeskServer::missingTools());
        ASSERT_NE(s_server, nullptr);
        s_server->command({{QStringLiteral("cmd"), QStringLiteral("reset")}});
        addresses.base = s_server->site();
        addresses.base.setPath(QStringLiteral("/support"));
        addresses.appCode = QStringLiteral("zrvo");
        addresses.version = QStringLiteral("3");
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp ended early on a fatal failure, so there may be
        // no server here.
        if (s_server)
            s_server->command({{QStringLiteral("cmd"), QStringLiteral("reset")}});
        // The timeout belongs to no single object and outlives the test. The stalled-server row
        // shortens it, and an assertion failing there would skip its own restore.
        VLHelpDeskNetwork::setTransferTimeoutMsForTesting(30000);
    }
    static void serve(const QUrl &url, const QByteArray &data) { s_server->serveFile(url, data); }
    // The feeds are placed at the addresses the loader will work out for itself, so the base, code
    // and version must be set first, as SetUp does.
    void serveFeeds()
    {
        serve(addresses.appCast(), rss(rssItem("Zarvo 3.2", "320") + rssItem("Zarvo 3.1", "310")));
        serve(addresses.documentation(),
              plist(QVariantMap{{QStringLiteral("version"), QStringLiteral("3.1")},
                                {QStringLiteral("published"), QStringLiteral("Tue, 03 Mar 2026 14:30:00 +0000")}}));
        serve(addresses.tutorials(), plist(QVariantList{tutorial(QStringLiteral("Basics"), QStringLiteral("2026-01-10 10:00:00 +0000"))}));
    }

    Addresses addresses;
    // Tests pass a pointer to this to loaders, updaters and downloads on their own stack. As a
    // member of the fixture it outlives them.
    QNetworkAccessManager network;
};

} // namespace

TEST_F(HelpDeskFeedsServerTest, FeedsLoadOverHttpsAndTellWhenTheLastIsIn)
{
    serveFeeds();
    VLHelpDeskFeedLoader loader(&network);
    // Counted instead of flagged, so that a signal for each feed would show as more than one. All
    // three results are read as soon as the first signal arrives, so it must not come before the
    // last feed is in.
    int loaded = 0;
    QObject::connect(&loader, &VLHelpDeskFeedLoader::loaded, [&] { ++loaded; });
    ASSERT_TRUE(loader.load(addresses));
    // The refused call must leave the running load alone: that one still finishes, and signals
    // once.
    EXPECT_FALSE(loader.load(addresses)); // one load at a time
    ASSERT_TRUE(spinUntil([&] { return loaded > 0; }));
    EXPECT_EQ(loaded, 1);
    ASSERT_EQ(loader.appCast().size(), 2);
    EXPECT_EQ(loader.appCast()[0].versionString, QStringLiteral("320"));
    ASSERT_TRUE(loader.documentation());
    EXPECT_EQ(loader.documentation()->version, QStringLiteral("3.1"));
    EXPECT_EQ(loader.documentation()->published.toUTC().time(), QTime(14, 30));
    ASSERT_TRUE(loader.tutorials());
    EXPECT_EQ(loader.tutorials()->size(), 1);
    for (const char *feed : {"appcast", "documentation", "tutorials"})
        EXPECT_EQ(loader.problem(QString::fromLatin1(feed)), QString()) << feed;
}

TEST_F(HelpDeskFeedsServerTest, FeedFaultsLeaveTheFeedsEmpty)
{
    // An empty mode means the server answers normally, and then one of the two flags makes the
    // fault. The flags default to false so that the plain rows can leave them out.
    struct Row {
        const char *what;
        const char *mode;      // the stand-in's failure for every GET
        bool oversize = false; // the feeds served too long instead
        bool http = false;     // the base given as http
    } rows[] = {
        {"a redirect to http", "redirect"},
        {"a server error", "status"},
        {"an HTML page", "html"},
        {"a stalled server", "stall"},
        {"feeds too long", "", true},
        {"an http base", "", false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Good feeds are put back for each row, since the row with long feeds replaces them. What
        // fails is then down to that row's fault alone.
        serveFeeds();
        if (row.oversize) {
            const QByteArray huge(int(kMaximumFeedBytes) + 1024, ' ');
            // Wrapped as a proper channel, so the update feed is well formed and has only its
            // length against it.
            serve(addresses.appCast(), rss(huge));
            serve(addresses.documentation(), huge);
            serve(addresses.tutorials(), huge);
        }
        s_server->fail(QStringLiteral("*"), QString::fromLatin1(row.mode));
        // A stalled server never completes the answer, so the load ends only through the timeout.
        // Here 1.5 seconds replace the usual 30.
        if (QByteArray(row.mode) == "stall")
            VLHelpDeskNetwork::setTransferTimeoutMsForTesting(1500);
        VLHelpDeskFeedLoader loader(&network);
        Addresses where = addresses;
        if (row.http) {
            where.base.setScheme(QStringLiteral("http"));
            // An http base is refused in the call itself, so there is no signal to wait for. The
            // jump also passes the reset at the end of the loop, which is harmless as this row
            // sets no failure mode.
            EXPECT_FALSE(loader.load(where));
            continue;
        }
        bool loaded = false;
        QObject::connect(&loader, &VLHelpDeskFeedLoader::loaded, [&] { loaded = true; });
        // True means only that the load has begun. Faults met on the way arrive with the loaded
        // signal and are told by problem() for each feed.
        ASSERT_TRUE(loader.load(where));
        ASSERT_TRUE(spinUntil([&] { return loaded; }));
        EXPECT_TRUE(loader.appCast().isEmpty());
        EXPECT_FALSE(loader.documentation());
        EXPECT_FALSE(loader.tutorials());
        for (const char *feed : {"appcast", "documentation", "tutorials"})
            EXPECT_NE(loader.problem(QString::fromLatin1(feed)), QString()) << feed;
        s_server->command({{QStringLiteral("cmd"), QStringLiteral("reset")}});
        VLHelpDeskNetwork::setTransferTimeoutMsForTesting(30000);
    }
}

TEST_F(HelpDeskFeedsServerTest, UpdateCheckAnnouncesOnlyANewerBuild)
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    // The running build is 310. In the first row the newest build stands in the middle, so taking
    // the first or last item would be wrong. Compared as text, 320 would beat 3100; as numbers
    // 3100 wins.
    struct Row {
        const char *what;
        QByteArray feed;
        const char *failure;
        VLSoftwareUpdate::Outcome outcome;
        const char *version;
    } rows[] = {
        {"a newer build", rss(rssItem("Zarvo 3.2", "320") + rssItem("Zarvo 3.10", "3100") + rssItem("Zarvo 3.1", "310")),
         "", VLSoftwareUpdate::Outcome::UpdateAvailable, "3100"},
        {"this build", rss(rssItem("Zarvo 3.1", "310")), "", VLSoftwareUpdate::Outcome::UpToDate, ""},
        {"older builds only", rss(rssItem("Zarvo 3.0", "300")), "", VLSoftwareUpdate::Outcome::UpToDate, ""},
        {"an HTML page", rss(""), "html", VLSoftwareUpdate::Outcome::Failed, ""},
        {"a redirect to http", rss(rssItem("Zarvo 9", "900")), "redirect", VLSoftwareUpdate::Outcome::Failed, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A time stored by an earlier row would make a failed check look like a successful one
        // below.
        defaults.removeObjectForKey(QString::fromLatin1(VLSoftwareUpdate::kLastCheckKey));
        serve(addresses.appCast(), row.feed);
        s_server->fail(QStringLiteral("*"), QString::fromLatin1(row.failure));
        VLSoftwareUpdate updater(&network);
        updater.setFeedURL(addresses.appCast());
        updater.setBuildVersion(QStringLiteral("310"));
        // Empty until the signal comes, so the wait can tell no answer yet from any outcome.
        std::optional<VLSoftwareUpdate::Result> result;
        bool userAsked = false;
        QObject::connect(&updater, &VLSoftwareUpdate::checked, [&](const VLSoftwareUpdate::Result &r, bool asked) {
            result = r;
            userAsked = asked;
        });
        updater.checkNow();
        ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
        EXPECT_TRUE(userAsked);
        EXPECT_EQ(result->outcome, row.outcome);
        // Only an available update carries an item. In the other outcomes the version is empty,
        // even when the feed was read and had items.
        EXPECT_EQ(result->item.versionString, QString::fromLatin1(row.version));
        const bool failed = row.outcome == VLSoftwareUpdate::Outcome::Failed;
        EXPECT_EQ(result->problem.isEmpty(), !failed);
        // The last check is the last feed read, not the last attempt.
        EXPECT_EQ(VLSoftwareUpdate::lastCheckTime().isValid(), !failed);
        s_server->command({{QStringLiteral("cmd"), QStringLiteral("reset")}});
    }
}

TEST_F(HelpDeskFeedsServerTest, LaunchCheckAndScheduleFollowTheirSettings)
{
    serve(addresses.appCast(), rss(rssItem("Zarvo 3.1", "310")));
    VLSoftwareUpdate updater(&network);
    updater.setFeedURL(addresses.appCast());
    updater.setBuildVersion(QStringLiteral("310"));
    int checks = 0;
    // Neither the launch check nor the schedule counts as asked for by the user; only checkNow()
    // reports true.
    QObject::connect(&updater, &VLSoftwareUpdate::checked, [&](const VLSoftwareUpdate::Result &, bool asked) {
        EXPECT_FALSE(asked);
        ++checks;
    });

    // With the setting off the call has to return false and start nothing. The setting is stored
    // for the class and not for this updater, so it is turned on again before the next step.
    VLSoftwareUpdate::setChecksAtLaunch(false);
    EXPECT_FALSE(updater.checkAtLaunch());
    EXPECT_FALSE(updater.isChecking());
    VLSoftwareUpdate::setChecksAtLaunch(true);
    EXPECT_TRUE(updater.checkAtLaunch());
    ASSERT_TRUE(spinUntil([&] { return checks == 1; }));

    updater.scheduleChecks(86400);
    EXPECT_TRUE(updater.isScheduled());
    EXPECT_EQ(updater.scheduledInterval(), 86400);
    // Turning the interval off stores 0 and ends the schedule.
    updater.scheduleChecks(0);
    EXPECT_FALSE(updater.isScheduled());
    EXPECT_EQ(VLDefaults::standardUserDefaults().integerForKey(QString::fromLatin1(VLSoftwareUpdate::kIntervalKey)), 0);
    // A stored interval out of range is clamped, not handed to the timer as it stands.
    VLDefaults::standardUserDefaults().setInteger(int64_t(1) << 40, QString::fromLatin1(VLSoftwareUpdate::kIntervalKey));
    EXPECT_EQ(updater.scheduledInterval(), VLSoftwareUpdate::kMaximumIntervalSeconds);
    // Stores 0 again, so that the oversized interval does not stay in the defaults.
    updater.scheduleChecks(0);
}

TEST_F(HelpDeskFeedsServerTest, DownloadsAreWholeOrAbsent)
{
    // 3 MiB, or 3,145,728 bytes, left unset because the loop fills them all. Random content makes
    // a lost, repeated or misplaced piece show up when the files are compared.
    QByteArray file(3 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < file.size(); ++i)
        file[i] = char(QRandomGenerator::global()->bounded(256));
    const QUrl url = addresses.manual(QStringLiteral("Zarvo"), QStringLiteral("pdf"));
    serve(url, file);
    // Taken from the same function that names downloads, so the older copy below lies exactly
    // where the new file would go.
    const QString name = VLHelpDeskDownload::fileNameForURL(url);

    struct Row {
        const char *what;
        const char *mode;
        bool cancel;
        bool ok;
    } rows[] = {
        {"a whole file", "", false, true},
        {"a file without its length", "nolength", false, true},
        {"a cancel mid-way", "trickle", true, false},
        {"a connection closed early", "short", false, false},
        {"a redirect to http", "redirect", false, false},
        {"a server error", "status", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new folder for each row, so the listing at the end shows only what this download left
        // behind.
        const QString folder = ZarvoTest::makeTempDir(QStringLiteral("downloads"));
        // An older copy under the same name survives a download that does not finish.
        const QByteArray older("the older manual");
        ZarvoTest::writeFile(QDir(folder).filePath(name), older);
        s_server->fail(QStringLiteral("*"), QString::fromLatin1(row.mode));
        VLHelpDeskDownload download(&network);
        std::optional<bool> ok;
        bool cancelled = false, indeterminate = false;
        QObject::connect(&download, &VLHelpDeskDownload::finished, [&](bool done, bool wasCancelled, const QString &) {
            ok = done;
            cancelled = wasCancelled;
        });
        // Without a length from the server the expected size is negative, and the fraction must be
        // negative too. One such report is enough to set the flag, and later ones cannot clear it.
        QObject::connect(&download, &VLHelpDeskDownload::progress, [&](qint64 received, qint64 expected) {
            if (expected < 0)
                indeterminate = indeterminate || download.fraction() < 0;
            else
                EXPECT_LE(download.fraction(), 1.0);
            // Waits for the first bytes, so the cancel hits a transfer under way. It is called
            // from inside the progress signal, so the download must cope with being stopped while
            // it reports.
            if (row.cancel && received > 0)
                download.cancel();
        });
        QString problem;
        // A true result means only that the transfer has begun; how it ended comes with the
        // finished signal.
        ASSERT_TRUE(download.start(url, folder, &problem)) << problem.toStdString();
        ASSERT_TRUE(spinUntil([&] { return ok.has_value(); }));
        EXPECT_EQ(*ok, row.ok);
        EXPECT_EQ(cancelled, row.cancel);
        // Hidden files are listed too, so a partial file under a dotted name would be noticed.
        // Whatever the outcome, just the one name may remain.
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(left, QStringList{name}) << left.join(QLatin1Char(' ')).toStdString();
        // Either the whole new file or the untouched older one, byte for byte, and nothing in
        // between.
        EXPECT_EQ(ZarvoTest::readFile(QDir(folder).filePath(name)), row.ok ? file : older);
        if (QByteArray(row.mode) == "nolength")
            EXPECT_TRUE(indeterminate);
        s_server->command({{QStringLiteral("cmd"), QStringLiteral("reset")}});
    }

    // These are refused by start() itself, before any signal: an http address, an address that
    // ends in a slash and so gives no file name, and a folder that does not exist.
    VLHelpDeskDownload download(&network);
    QString problem;
    QUrl http = url;
    http.setScheme(QStringLiteral("http"));
    EXPECT_FALSE(download.start(http, ZarvoTest::makeTempDir(), &problem));
    EXPECT_FALSE(download.start(url.resolved(QUrl(QStringLiteral("../"))), ZarvoTest::makeTempDir(), &problem));
    EXPECT_FALSE(download.start(url, QStringLiteral("/nonexistent/folder"), &problem));
}
