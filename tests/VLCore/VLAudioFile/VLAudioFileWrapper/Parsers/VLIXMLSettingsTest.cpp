// The iXML reader's parser settings, on a document as the iXML writer lays it out.
#include "VLIXMLSettings.h"

#include <gtest/gtest.h>

namespace {

// What the parser makes of the text; empty, with a failure, when it refuses it.
QVariantMap parsed(const QByteArray &xml, const VLXMLParser &p = VLIXMLSettings::parser())
{
    QVariantMap out;
    EXPECT_TRUE(p.parse(xml, &out));
    return out;
}

} // namespace

TEST(VLIXMLSettingsTest, DocumentMapsToDictionariesArraysAndStrings)
{
    // As the iXML writer lays it out (CR line ends), plus a vendor block to skip.
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r<BWFXML>\r<IXML_VERSION>1.5</IXML_VERSION>\r"
        "<PROJECT>Caf\xC3\xA9 &amp; Bar</PROJECT>\r<NOTE></NOTE>\r"
        "<SPEED><MASTER_SPEED>25/1</MASTER_SPEED><NOTE>fast</NOTE></SPEED>\r"
        "<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT>"
        "<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>Boom</NAME></TRACK>"
        "<TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><NAME>Lav</NAME></TRACK></TRACK_LIST>\r"
        "<SYNC_POINT_LIST><SYNC_POINT><SYNC_POINT_TYPE>RELATIVE</SYNC_POINT_TYPE></SYNC_POINT>"
        "<SYNC_POINT><SYNC_POINT_TYPE>ABSOLUTE</SYNC_POINT_TYPE></SYNC_POINT></SYNC_POINT_LIST>\r"
        "<STEINBERG><ATTR_LIST><ATTR><NAME>x</NAME></ATTR></ATTR_LIST></STEINBERG>\r"
        "<BEXT><BWF_ORIGINATOR>Zarvo</BWF_ORIGINATOR><BWF_TIME_REFERENCE_LOW>5</BWF_TIME_REFERENCE_LOW></BEXT>\r"
        "<HISTORY></HISTORY>\r"
        "</BWFXML>";
    const QVariantMap m = parsed(xml);

    const QVariantMap expected{
        {"ixml_version", "1.5"},
        {"project", QStringLiteral("Caf\u00E9 & Bar")},
        {"note", ""},
        {"speed", QVariantMap{{"master_speed", "25/1"}, {"note", "fast"}}},
        {"track_list",
         QVariantMap{{"track_count", "2"},
                     {"track", QVariantList{QVariantMap{{"channel_index", "1"}, {"name", "Boom"}},
                                            QVariantMap{{"channel_index", "2"}, {"name", "Lav"}}}}}},
        {"sync_point_list", QVariantList{QVariantMap{{"sync_point_type", "RELATIVE"}},
                                         QVariantMap{{"sync_point_type", "ABSOLUTE"}}}},
        {"bext", QVariantMap{{"bwf_originator", "Zarvo"}, {"bwf_time_reference_low", "5"}}},
        {"history", QVariantMap{}},
    };
    EXPECT_EQ(m, expected);
    EXPECT_EQ(m.value("note").typeId(), QMetaType::QString);

    // Inside an array every child is a member, unless it is ignored: the count element
    // the iXML writer puts first can be left out that way.
    const QByteArray counted = "<BWFXML><SYNC_POINT_LIST><SYNC_POINT_COUNT>1</SYNC_POINT_COUNT>"
                               "<SYNC_POINT><X>1</X></SYNC_POINT></SYNC_POINT_LIST></BWFXML>";
    EXPECT_EQ(parsed(counted).value("sync_point_list"),
              QVariant(QVariantList{"1", QVariantMap{{"x", "1"}}}));
    VLXMLParser withoutCount = VLIXMLSettings::parser();
    withoutCount.setIgnoredContainers({QStringLiteral("STEINBERG"), QStringLiteral("SYNC_POINT_COUNT")});
    EXPECT_EQ(parsed(counted, withoutCount).value("sync_point_list"),
              QVariant(QVariantList{QVariantMap{{"x", "1"}}}));
}
