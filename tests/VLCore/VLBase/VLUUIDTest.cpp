/*
 * Checks the UUID value type from outside: its text and byte forms, its refusals, one fixed
 * identifier, and its equality, order and hashes. A random UUID is handed to Python's uuid module
 * as an independent reader, then taken through text and bytes back to an equal value. Parsers
 * report through both the returned value, nil on failure, and an optional ok flag. The tests share
 * no state and can run in any order.
 */
#include "VLUUID.h"
#include "ZarvoTest.h"

#include <QSet>
#include <gtest/gtest.h>
#include <unordered_set>

TEST(VLUUIDTest, TextAndBytesAgreeWithPython)
{
    const VLUUID a = VLUUID::createRandom();
    // The bytes travel as hex in argv[1]. Python prints lower case, hence upper() to match
    // toString().
    const auto r = ZarvoTest::python(
        QStringLiteral("import sys, uuid\n"
                       "u = uuid.UUID(bytes=bytes.fromhex(sys.argv[1]))\n"
                       "print(str(u).upper()); print(u.version)\n"),
        {QString::fromLatin1(a.dataValue().toHex())});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(a.toString(), QString::fromLatin1(lines[0]));
    EXPECT_EQ(lines[1], "4"); // a random UUID carries version 4 and the RFC variant

    bool ok = false;
    EXPECT_EQ(VLUUID::fromString(a.toString(), &ok), a);
    EXPECT_TRUE(ok);
    EXPECT_EQ(VLUUID::fromString(a.toString().toLower()), a);
    EXPECT_EQ(VLUUID::fromString(QLatin1Char('{') + a.toString() + QLatin1Char('}')), a);
    EXPECT_EQ(VLUUID::fromBytes(a.dataValue(), &ok), a);
    EXPECT_TRUE(ok);
    EXPECT_NE(VLUUID::createRandom(), a);
}

TEST(VLUUIDTest, MalformedTextAndBytesGiveTheNilUUID)
{
    const char *bad[] = {
        "",
        "7F5E8EF2-C029-40C5-B453-855B59EA6C1",    // one digit short
        "7F5E8EF2-C029-40C5-B453-855B59EA6C180",  // one digit long
        "7F5E8EF2C029-40C5-B453-855B59EA6C18-",   // dash misplaced
        "7F5E8EF2-C029-40C5-B453-855B59EA6C1G",   // not a digit
        "{7F5E8EF2-C029-40C5-B453-855B59EA6C18",  // unbalanced brace
        " 7F5E8EF2-C029-40C5-B453-855B59EA6C18",
    };
    for (const char *text : bad) {
        // Starts true, so the false expected below must have been written by the failed parse.
        bool ok = true;
        EXPECT_TRUE(VLUUID::fromString(QString::fromLatin1(text), &ok).isNull()) << text;
        EXPECT_FALSE(ok) << text;
    }
    bool ok = true;
    // One byte short of the 16 a UUID needs.
    EXPECT_TRUE(VLUUID::fromBytes(QByteArray(15, 'x'), &ok).isNull());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(VLUUID().isNull());
    EXPECT_EQ(VLUUID().toString(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
}

TEST(VLUUIDTest, AnalysisIdentifierIsFixed)
{
    // Files already written carry this value: it must never change.
    constexpr VLUUID kId = VLUUID::CAFVLAnUUID();
    // Evaluated while compiling, so the identifier and isNull() must both stay constexpr.
    static_assert(!kId.isNull());
    EXPECT_EQ(kId.toString(), QStringLiteral("7F5E8EF2-C029-40C5-B453-855B59EA6C18"));
    EXPECT_EQ(kId.dataValue().toHex(), QByteArray("7f5e8ef2c02940c5b453855b59ea6c18"));
}

TEST(VLUUIDTest, EqualityAndHashing)
{
    const VLUUID a = VLUUID::fromString(QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF"));
    VLUUID::Bytes bytes = a.bytes();
    const VLUUID same(bytes);
    // Turns the last byte from FF to FE. Since same was built earlier, its equality with a also
    // shows it keeps its own bytes.
    bytes[15] ^= 1;
    const VLUUID other(bytes);
    EXPECT_EQ(a, same);
    EXPECT_NE(a, other);
    // Only asks that the order separates the two, not which comes first.
    EXPECT_TRUE(other < a || a < other);
    EXPECT_EQ(qHash(a), qHash(same));

    QSet<VLUUID> set{a, same, other};
    // Equal values collapse: a and same fill one slot, other the second. The fixed identifier
    // makes it three below.
    EXPECT_EQ(set.size(), 2);
    std::unordered_set<VLUUID> stdSet{a, same, other, VLUUID::CAFVLAnUUID()};
    EXPECT_EQ(stdSet.size(), 3u);
}
