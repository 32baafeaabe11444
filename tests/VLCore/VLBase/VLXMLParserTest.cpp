/*
 * Feeds XML documents held in memory to the parser and compares the QVariantMap it fills with one
 * written out by hand. Parses whose map is examined go through one helper, which reports the
 * parser's error text on failure; refusals call parse() directly to look at its return value, the
 * output map and the error code. Element lists and the depth limit are settings of the parser
 * object and last from one parse to the next, so the order of the setter calls matters where one
 * parser serves several checks.
 */
#include "VLXMLParser.h"

#include <gtest/gtest.h>

namespace {

// A gtest ASSERT_ macro cannot be used in a function that returns a value, so a failed parse is
// only recorded here and the caller goes on to compare whatever map came back.
QVariantMap parseOK(const VLXMLParser &p, const QByteArray &xml)
{
    QVariantMap out;
    VLError error;
    EXPECT_TRUE(p.parse(xml, &out, &error)) << error.description().toStdString();
    return out;
}

// nested(2) gives <e><e>x</e></e>: the argument is the number of open elements around the x, which
// is what the parser's limit counts.
QString nested(int depth)
{
    QString s;
    for (int i = 0; i < depth; ++i)
        s += QStringLiteral("<e>");
    s += QStringLiteral("x");
    for (int i = 0; i < depth; ++i)
        s += QStringLiteral("</e>");
    return s;
}

} // namespace

TEST(VLXMLParserTest, HelpDeskReplyWithSkippedRootAndRepeatedElements)
{
    VLXMLParser p;
    // The expected map shows how the lists combine: results adds no level of its own, and history
    // becomes a list of its children's values without their name, empty for <history/> rather than
    // an empty string.
    p.setDictionaryElements({QStringLiteral("request"), QStringLiteral("history_events"), QStringLiteral("category")});
    p.setArrayElements({QStringLiteral("history")});
    p.setIgnoredElements({QStringLiteral("results")});
    const QByteArray xml =
        "<?xml version=\"1.0\"?>\n<results>\n"
        "  <request><xRequest>12</xRequest><fOpen>1</fOpen>\n"
        "    <history><history_events><sNote>one</sNote></history_events>"
        "<history_events><sNote><![CDATA[<two>]]></sNote></history_events></history>\n"
        "  </request>\n"
        "  <request><xRequest>13</xRequest><fOpen>0</fOpen><history/></request>\n"
        "  <category><xCategory>3</xCategory></category>\n"
        "</results>\n";
    const QVariantMap m = parseOK(p, xml);
    // The second request turns that key into a list in document order. Line breaks and indentation
    // between elements leave no "#text" entries, and the brackets inside the CDATA section stay
    // text.
    const QVariantMap expected{
        {"request",
         QVariantList{QVariantMap{{"xRequest", "12"},
                                  {"fOpen", "1"},
                                  {"history", QVariantList{QVariantMap{{"sNote", "one"}},
                                                           QVariantMap{{"sNote", "<two>"}}}}},
                      QVariantMap{{"xRequest", "13"}, {"fOpen", "0"}, {"history", QVariantList{}}}}},
        // Met once, a name keeps its plain value.
        {"category", QVariantMap{{"xCategory", "3"}}},
    };
    EXPECT_EQ(m, expected);
}

TEST(VLXMLParserTest, UnlistedElementsAttributesAndMixedText)
{
    // With no lists set, the shape follows the content: text alone gives a string, while an
    // attribute or a child gives a map, with any text moved to "#text".
    const QByteArray xml =
        "<root version=\"2\"><plain>  spaced  </plain><empty/><tagged id=\"7\">text</tagged>"
        "<parent><child>a</child></parent><mixed>lead<b>x</b></mixed></root>";
    const QVariantMap m = parseOK(VLXMLParser(), xml);
    const QVariantMap expected{
        {"root", QVariantMap{{"version", "2"},
                             {"plain", "  spaced  "}, // text is kept verbatim
                             {"empty", ""},
                             {"tagged", QVariantMap{{"id", "7"}, {"#text", "text"}}},
                             {"parent", QVariantMap{{"child", "a"}}},
                             {"mixed", QVariantMap{{"#text", "lead"}, {"b", "x"}}}}},
    };
    EXPECT_EQ(m, expected);
}

// Entities: nothing external is fetched and no declared entity is ever expanded.
TEST(VLXMLParserTest, RefusesEntityDeclarationsAndBadText)
{
    struct Case {
        const char *what;
        QByteArray xml;
    };
    // The first three declare an entity, which is enough to be refused even when, as with p,
    // nothing refers to it. The rest are not well-formed.
    const Case cases[] = {
        {"billion laughs",
         "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
         "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
         "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
         "<lolz>&lol3;</lolz>"},
        {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p \"x\">]><r/>"},
        {"undeclared entity", "<r>&nothing;</r>"},
        {"unclosed element", "<r><a>text</r>"},
        {"two roots", "<a/><b/>"},
        {"not XML", "hello"},
        {"empty", ""},
    };
    const VLXMLParser p;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The entry put in beforehand shows that a failed parse empties the caller's map instead
        // of leaving old values in it.
        QVariantMap out{{"stale", 1}};
        VLError error;
        EXPECT_FALSE(p.parse(c.xml, &out, &error));
        EXPECT_TRUE(out.isEmpty());
        EXPECT_EQ(error.code(), -5);
        EXPECT_FALSE(error.failureReason().isEmpty());
    }
    // A document type without declarations is harmless and accepted.
    EXPECT_EQ(parseOK(p, "<!DOCTYPE r><r>x</r>"), (QVariantMap{{"r", "x"}}));
}

TEST(VLXMLParserTest, DepthIsLimited)
{
    VLXMLParser p;
    EXPECT_EQ(p.maximumDepth(), VLXMLParser::kDefaultMaximumDepth);
    // The limit is inclusive: exactly the maximum passes and one more level fails. A null output
    // is allowed when only the verdict matters.
    EXPECT_TRUE(p.parse(nested(VLXMLParser::kDefaultMaximumDepth).toUtf8(), nullptr));
    VLError error;
    EXPECT_FALSE(p.parse(nested(VLXMLParser::kDefaultMaximumDepth + 1).toUtf8(), nullptr, &error));
    EXPECT_EQ(error.code(), -5);
    // Ten thousand levels are refused early, without running the stack down.
    EXPECT_FALSE(p.parse(nested(10000).toUtf8(), nullptr));

    // Depth counts inside skipped containers too.
    p.setIgnoredContainers({QStringLiteral("e")});
    EXPECT_FALSE(p.parse(nested(VLXMLParser::kDefaultMaximumDepth + 1).toUtf8(), nullptr));
    // Cleared so that the checks below measure ordinary elements again.
    p.setIgnoredContainers({});

    p.setMaximumDepth(3);
    EXPECT_TRUE(p.parse(nested(3).toUtf8(), nullptr));
    EXPECT_FALSE(p.parse(nested(4).toUtf8(), nullptr));
}

TEST(VLXMLParserTest, ManyRepeatedElementsCollectInDocumentOrder)
{
    QByteArray xml = "<r>";
    for (int i = 0; i < 10000; ++i)
        xml += "<v>" + QByteArray::number(i) + "</v>";
    xml += "</r>";
    const QVariantMap m = parseOK(VLXMLParser(), xml);
    const QVariantList values = m.value("r").toMap().value("v").toList();
    // toMap() and toList() give empty containers for a value of another type, so this must stop
    // the test before first() and last(), which need a list with elements.
    ASSERT_EQ(values.size(), 10000);
    EXPECT_EQ(values.first().toString(), QStringLiteral("0"));
    EXPECT_EQ(values.last().toString(), QStringLiteral("9999"));
}
