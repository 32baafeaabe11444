/*
 * Checks how HSResults reads help-desk replies: which data it refuses, the order and open state of
 * requests, and how a lone element is treated. The tests hand literal XML to resultsWithData and
 * look at the optional it returns. Those that go on to read values assert it first, because
 * dereferencing an empty optional is undefined.
 */
#include "HSResults.h"

#include <gtest/gtest.h>

namespace {

// Request 11 is open and has a public and a private event; request 12 is closed with an empty
// history. One reply thus covers both settings of the open filter and the empty event list.
const QByteArray kTwoRequests =
    "<?xml version=\"1.0\"?><results>"
    "<request><xRequest>11</xRequest><fOpen>1</fOpen><history>"
    "<history_events><fPublic>1</fPublic><tNote>first</tNote><xPerson>0</xPerson><dtGMTChange>100</dtGMTChange></history_events>"
    "<history_events><fPublic>0</fPublic><tNote>private</tNote><xPerson>3</xPerson><dtGMTChange>200</dtGMTChange></history_events>"
    "</history></request>"
    "<request><xRequest>12</xRequest><fOpen>0</fOpen><history/></request>"
    "</results>";

TEST(HSResultsTest, OnlyXMLRepliesGiveResults)
{
    // Being well-formed is not enough: the HTML page parses but has no XML declaration, one reply
    // has a space before its declaration, and the last one declares an entity in a DOCTYPE.
    const QByteArray rejected[] = {
        "", "<?xm", "<html><body>Error</body></html>", " <?xml version=\"1.0\"?><results/>",
        "<?xml version=\"1.0\"?><results><request>", // not well-formed
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]><results>&a;</results>",
    };
    for (const QByteArray &data : rejected)
        EXPECT_FALSE(HSResults::resultsWithData(data).has_value()) << data.constData();
    // An empty results element still counts as a reply, so "nothing found" stays distinct from
    // "not a reply".
    EXPECT_TRUE(HSResults::resultsWithData("<?xml version=\"1.0\"?><results/>").has_value());
}

TEST(HSResultsTest, RequestsAreReadInReplyOrder)
{
    const auto r = HSResults::resultsWithData(kTwoRequests);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->requestID(), QStringLiteral("11"));
    // With false the closed request 12 is left out; with true both come back in document order.
    EXPECT_EQ(r->requestIDs(false), QStringList{QStringLiteral("11")});
    EXPECT_EQ(r->requestIDs(true), (QStringList{QStringLiteral("11"), QStringLiteral("12")}));
    EXPECT_EQ(r->requestIsOpenForID(QStringLiteral("11")), 1);
    EXPECT_EQ(r->requestIsOpenForID(QStringLiteral("12")), 0);
    // An unknown ID reads as 0, just like a closed request; only requestForID tells the two apart.
    EXPECT_EQ(r->requestIsOpenForID(QStringLiteral("99")), 0);
    EXPECT_FALSE(r->requestForID(QStringLiteral("99")).has_value());
    const QVariantList events = HSResults::historyEvents(*r->requestForID(QStringLiteral("11")));
    ASSERT_EQ(events.size(), 2);
    // The private event is returned too, so a caller that wants public ones has to look at fPublic
    // itself.
    EXPECT_EQ(events.at(1).toMap().value(QStringLiteral("tNote")).toString(), QStringLiteral("private"));
    EXPECT_TRUE(HSResults::historyEvents(*r->requestForID(QStringLiteral("12"))).isEmpty());
}

TEST(HSResultsTest, ASingleEntryReadsAsAListOfOne)
{
    const auto one = HSResults::resultsWithData(
        "<?xml version=\"1.0\"?><results><request><xRequest>7</xRequest><fOpen>1</fOpen>"
        "<history><history_events><tNote>only</tNote></history_events></history></request></results>");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->requestIDs(true), QStringList{QStringLiteral("7")});
    EXPECT_EQ(HSResults::historyEvents(*one->requestForID(QStringLiteral("7"))).size(), 1);

    // Here the IDs stand directly under results with no request element around them, and requestID
    // still finds 40.
    const auto filed = HSResults::resultsWithData(
        "<?xml version=\"1.0\"?><results><xRequest>40</xRequest><xRequestHistory>41</xRequestHistory></results>");
    ASSERT_TRUE(filed.has_value());
    EXPECT_EQ(filed->requestID(), QStringLiteral("40"));
    EXPECT_EQ(filed->requestHistoryID(), QStringLiteral("41"));

    const auto category = HSResults::resultsWithData(
        "<?xml version=\"1.0\"?><results><category><xCategory>3</xCategory></category></results>");
    ASSERT_TRUE(category.has_value());
    EXPECT_EQ(category->entries(QStringLiteral("category")).size(), 1);
}

} // namespace
