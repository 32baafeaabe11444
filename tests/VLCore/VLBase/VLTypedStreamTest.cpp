/*
 * Checks the typedstream writer and reader against each other, against archives spelled out byte
 * by byte, against broken input and against node-typedstream as an outside decoder. Values mostly
 * run through a table of cases: a QVariant is archived, read back and compared with the value the
 * reader should answer, which often has a wider type than the one written. The byte builders stack
 * up: bytesOf and lit make raw pieces, header and objectStart put a valid beginning in front, and
 * the malformed cases append the part under test. Those archives refer to earlier strings and
 * objects by number, so a string or object inserted early in one shifts the references after it.
 */
#include "VLTypedStream.h"
#include "TypedStreamOracle.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QSize>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Takes ints so that zero bytes and bytes above 0x7f can be listed plainly; a C string literal
// would end at the first zero when turned into a QByteArray.
QByteArray bytesOf(std::initializer_list<int> list)
{
    QByteArray b;
    // Only the low eight bits of a value are kept, so 0xe8 and -24 give the same byte.
    for (int v : list)
        b.append(char(quint8(v)));
    return b;
}

// A length-prefixed literal as the format stores names and texts (lengths < 128).
QByteArray lit(const char *s)
{
    // The text ends at its first NUL, so names with embedded zeros cannot be built this way.
    const QByteArray t(s);
    // One length byte goes in front without a tag: lit("Kick") gives 04 4b 69 63 6b. From 128 on,
    // the byte would read as a negative number and fall among the tag values.
    return QByteArray(1, char(t.size())) + t;
}

// Negative arguments give dates before 1970: -86400000 is one day earlier, 31 December 1969 at
// midnight.
QVariant dateAt(qint64 msecsSince1970)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSince1970, Qt::UTC);
}

::testing::AssertionResult sameValue(const QVariant &actual, const QVariant &expected)
{
    // The types are compared first because QVariant treats numbers of different types as equal
    // when their values match: qint64(200) equals quint64(200), so a wrong width or signedness
    // would pass the value check below.
    if (actual.metaType() != expected.metaType())
        return ::testing::AssertionFailure() << "type " << actual.metaType().name() << " instead of "
                                             << expected.metaType().name();
    // Reached only with equal types, so a failure here means the content itself is different.
    if (actual != expected)
        return ::testing::AssertionFailure() << "value differs";
    return ::testing::AssertionSuccess();
}

// ---- round trip through our writer and reader ------------------------------------

struct RoundTripCase {
    // Shown through SCOPED_TRACE, which is how a failing row of the table is found.
    const char *name;
    // Handed to archivedData as it is. Its type may be narrower than the one read back: short
    // returns as qint64, ushort as quint64, float as double and QStringList as QVariantList.
    QVariant written;
    QVariant read;  // the property-list value the reader answers
};

// Lists each value beside what the reader answers for it. The numbers sit at the edges of the
// encoding: -110 is the last negative value that fits in one byte, -111 has to be written longer
// because its byte is a tag, and 127 and 128 are the same edge on the positive side. The char case
// uses -5 because a 'c' number holding 1 is read as a Boolean.
std::vector<RoundTripCase> roundTripCases()
{
    // Holds characters of two, three and four UTF-8 bytes. The literal is split before "e" because
    // a hex escape takes every hex digit that follows, so "\x9Fe" would be read as one escape.
    const QString nonAscii = QString::fromUtf8("Gr\xC3\xB6\xC3\x9F" "e \xE2\x9C\x93 \xE9\x9F\xB3 \xF0\x9F\x8E\xB5");
    // Mixes dictionaries, arrays, Booleans, a float and a date, so that type strings and class
    // names are shared across levels.
    QVariantMap nested{{"Channels", QVariantList{QVariantMap{{"Max", 0.5}, {"Clipped", false}},
                                                 QVariantMap{{"Max", 0.25}, {"Clipped", true}}}},
                       {"Difference", QVariant(-2.0f)},
                       {"Date", dateAt(1700000000123)},
                       {"TablesAreBigEndian", false}};
    QVariantMap nestedRead = nested;
    // The only entry whose type changes on the way: a float is read as a double. -2.0 is exact in
    // both, so the values can be compared directly.
    nestedRead["Difference"] = -2.0;
    // 300 bytes make a length that does not fit in one byte.
    QByteArray big(300, '\0');
    // 7 is odd, so i * 7 modulo 256 runs through all 256 byte values before it repeats; bytes that
    // equal tags therefore occur inside the data.
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    return {
        {"empty string", QString(""), QString("")},
        {"ascii string", QString("string value"), QString("string value")},
        {"non-ascii string", nonAscii, nonAscii},
        {"long string", QString(1000, QChar('x')), QString(1000, QChar('x'))},
        {"string starting with U+FEFF", QString(QChar(0xfeff)) + "x", QString(QChar(0xfeff)) + "x"},
        {"true", true, true},
        {"false", false, false},
        {"char -5 stays a number", QVariant::fromValue<signed char>(-5), qint64(-5)},
        {"uchar 200", QVariant::fromValue<uchar>(200), quint64(200)},
        {"short min", QVariant::fromValue<short>(-32768), qint64(-32768)},
        {"ushort max", QVariant::fromValue<ushort>(65535), quint64(65535)},
        {"int -110 (last one-byte value)", -110, qint64(-110)},
        {"int -111 (first tag value)", -111, qint64(-111)},
        {"int 127", 127, qint64(127)},
        {"int 128", 128, qint64(128)},
        {"int min", std::numeric_limits<int>::min(), qint64(std::numeric_limits<int>::min())},
        {"int max", std::numeric_limits<int>::max(), qint64(std::numeric_limits<int>::max())},
        {"uint 0x80000000", 0x80000000u, quint64(0x80000000u)},
        {"uint max", 0xffffffffu, quint64(0xffffffffu)},
        {"int64 min", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min()},
        {"int64 max", std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()},
        {"int64 -1", qint64(-1), qint64(-1)},
        {"uint64 max", std::numeric_limits<quint64>::max(), std::numeric_limits<quint64>::max()},
        {"float", QVariant(0.1f), double(0.1f)},
        {"double", 0.1, 0.1},
        {"negative double", -12345.678, -12345.678},
        {"double infinity", std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
        {"empty data", QByteArray(""), QByteArray("")},
        {"data", big, big},
        {"date", dateAt(1234567890250), dateAt(1234567890250)},
        {"date before 2001", dateAt(-86400000), dateAt(-86400000)},
        {"empty array", QVariantList{}, QVariantList{}},
        {"string list", QStringList{"a", "b"}, QVariantList{"a", "b"}},
        {"mixed array", QVariantList{1, "two", 3.0, QByteArray("4")},
         QVariantList{qint64(1), "two", 3.0, QByteArray("4")}},
        {"empty dictionary", QVariantMap{}, QVariantMap{}},
        {"nested", nested, nestedRead},
        {"repeated strings", QVariantList{"same", "same", QVariantMap{{"same", "same"}}},
         QVariantList{"same", "same", QVariantMap{{"same", "same"}}}},
        {"nil root", QVariant(), QVariant()},
    };
}

// The written and the expected value are kept apart in the table because the reader answers
// property-list types and not the C++ types that went in.
TEST(VLTypedStreamTest, RoundTripsEverySupportedType)
{
    for (const RoundTripCase &c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        VLError error;
        // An empty result is the writer's sign of failure; even the nil root gives a non-empty
        // archive.
        const QByteArray archive = VLTypedStream::archivedData(c.written, &error);
        ASSERT_FALSE(archive.isEmpty()) << error.description().toStdString();
        VLError readError;
        const QVariant back = VLTypedStream::unarchiveObject(archive, &readError);
        // The nil root reads back as an invalid QVariant, which is also the answer on failure.
        // Only the empty error tells the two apart.
        EXPECT_TRUE(readError.isNull()) << readError.description().toStdString();
        // QVariant compares lists and maps element by element without checking types.
        EXPECT_TRUE(sameValue(back, c.read));
        // Looks one level into a dictionary: nested["Difference"] must be a double and not just
        // equal to -2. A key the reader dropped gives an invalid QVariant and fails the type
        // check. Values deeper down are compared by value only.
        if (c.read.metaType().id() == QMetaType::QVariantMap) {
            const QVariantMap m = back.toMap(), e = c.read.toMap();
            for (auto it = e.cbegin(); it != e.cend(); ++it)
                EXPECT_TRUE(sameValue(m.value(it.key()), it.value())) << it.key().toStdString();
        }
    }
}

// Writes a time with a one-hour offset: 23:31:30.250 there is 22:31:30.250 in UTC, and the reader
// must answer the same instant.
TEST(VLTypedStreamTest, DateKeepsMillisecondsAndAnswersUTC)
{
    const QDateTime local = QDateTime(QDate(2009, 2, 13), QTime(23, 31, 30, 250), QTimeZone(3600));
    const QVariant back = VLTypedStream::unarchiveObject(VLTypedStream::archivedData(local));
    // QDateTime compares instants, so this holds whatever zone the result carries. The zone needs
    // its own check on the next line.
    EXPECT_EQ(back.toDateTime(), local);
    EXPECT_EQ(back.toDateTime().timeSpec(), Qt::UTC);
}

// The same bytes that the platform wrote for an NSString "string value" (a widely
// published example of the format).
TEST(VLTypedStreamTest, WritesStringExactlyAsThePlatform)
{
    // After the header (version 4, the signature with its length 11, and 1000 as e8 03) comes the
    // new type string "@". 84 84 84 then starts a new object, a new class and a new name. NSString
    // has version 1, NSObject version 0, and 85 ends the class chain. The type "+" introduces the
    // text with its length 0c, which is 12, and 86 closes the object.
    const QByteArray expected = bytesOf({4, 11}) + "streamtyped" + bytesOf({0x81, 0xe8, 0x03, 0x84, 0x01}) + "@"
        + bytesOf({0x84, 0x84, 0x84, 0x08}) + "NSString" + bytesOf({0x01, 0x84, 0x84, 0x08}) + "NSObject"
        + bytesOf({0x00, 0x85, 0x84, 0x01}) + "+" + bytesOf({0x0c}) + "string value" + bytesOf({0x86});
    // Compared as spaced hex so that a failure prints the two byte sequences readably.
    EXPECT_EQ(VLTypedStream::archivedData(QString("string value")).toHex(' '), expected.toHex(' '));
    EXPECT_EQ(VLTypedStream::unarchiveObject(expected).toString(), "string value");
}

// Strings and classes are spelled out at their first use and referred to by number afterwards, so
// searching the raw bytes for a name shows whether the sharing works.
TEST(VLTypedStreamTest, SharesClassNamesTypeStringsAndEqualStrings)
{
    const QByteArray archive = VLTypedStream::archivedData(
        QVariantList{"alpha", "beta", "alpha", 1, 2, QVariantMap{{"alpha", 3}}});
    // "NSString" must occur once although the list holds several strings and the dictionary key is
    // one as well.
    EXPECT_EQ(archive.count("NSString"), 1);
    EXPECT_EQ(archive.count("NSObject"), 1);
    EXPECT_EQ(archive.count("NSNumber"), 1);
    EXPECT_EQ(archive.count("NSValue"), 1);
    // "alpha" is used twice in the list and once as a key, three uses in all, yet its text may be
    // stored only once.
    EXPECT_EQ(archive.count("alpha"), 1);
    EXPECT_EQ(archive.count("beta"), 1);
    EXPECT_EQ(VLTypedStream::unarchiveObject(archive),
              QVariant(QVariantList{"alpha", "beta", "alpha", qint64(1), qint64(2), QVariantMap{{"alpha", qint64(3)}}}));
}

// ---- the sequential API ------------------------------------------------------------

TEST(VLTypedStreamTest, SequentialRecordReadsBackInOrder)
{
    // The name record's layout: unsigned, string, string, unsigned, string-or-nil,
    // string-or-nil, array-or-nil.
    VLTypedStreamWriter w;
    // Calls on one writer append to the same archive, and the reads below have to ask for the same
    // types in the same order.
    w.writeUInt32(3);
    ASSERT_TRUE(w.writeObject(QString("/samples")));
    ASSERT_TRUE(w.writeObject(QString("Kick")));
    // As a signed 32-bit number this would be -2, so the read below shows that the unsigned type
    // is kept.
    w.writeUInt32(0xfffffffeu);
    ASSERT_TRUE(w.writeObject(QString("wav")));
    // An invalid QVariant is written as nil. At the top level that is a proper value; inside an
    // array or dictionary the writer refuses it.
    ASSERT_TRUE(w.writeObject(QVariant()));
    ASSERT_TRUE(w.writeObject(QStringList{"L", "R"}));

    VLTypedStreamReader r(w.data());
    ASSERT_TRUE(r.isValid());
    // The writer produces little-endian archives; the big-endian side of the reader is covered by
    // the hand-built archive further down.
    EXPECT_FALSE(r.isBigEndian());
    EXPECT_EQ(r.systemVersion(), 1000);
    quint32 scheme = 0, number = 0;
    QVariant directory, filename, extension, channelFormat, abbreviations;
    ASSERT_TRUE(r.readUInt32(&scheme));
    ASSERT_TRUE(r.readObject(&directory));
    ASSERT_TRUE(r.readObject(&filename));
    ASSERT_TRUE(r.readUInt32(&number));
    ASSERT_TRUE(r.readObject(&extension));
    ASSERT_TRUE(r.readObject(&channelFormat));
    ASSERT_TRUE(r.readObject(&abbreviations));
    // Seven values were written and seven read, so nothing may be left over.
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(scheme, 3u);
    EXPECT_EQ(directory.toString(), "/samples");
    EXPECT_EQ(filename.toString(), "Kick");
    EXPECT_EQ(number, 0xfffffffeu);
    EXPECT_EQ(extension.toString(), "wav");
    // readObject answered true for this one: nil is a successful read that leaves an invalid
    // QVariant.
    EXPECT_FALSE(channelFormat.isValid());
    EXPECT_EQ(abbreviations, QVariant(QVariantList{"L", "R"}));
    EXPECT_TRUE(r.isValid());
}

// The unsigned values lie above the signed maximum of their width (250, 60000, 4000000000,
// 18000000000000000000), so reading one through the signed type would show up as a negative
// number.
TEST(VLTypedStreamTest, TypedReadsOfEveryWidth)
{
    VLTypedStreamWriter w;
    w.writeInt8(-7);
    w.writeUInt8(250);
    w.writeInt16(-300);
    w.writeUInt16(60000);
    w.writeInt32(-70000);
    w.writeUInt32(4000000000u);
    w.writeInt64(-5000000000LL);
    w.writeUInt64(18000000000000000000ULL);
    w.writeFloat(1.5f);
    w.writeDouble(-2.25);
    ASSERT_TRUE(w.writeCString("text"));
    // The same text a second time: the reader has to answer it in full even where the archive only
    // refers to the first one.
    ASSERT_TRUE(w.writeCString("text"));
    // A null QByteArray is written as a nil C string, which the reader reports through its flag.
    ASSERT_TRUE(w.writeCString(QByteArray()));

    VLTypedStreamReader r(w.data());
    qint8 c = 0; quint8 uc = 0; qint16 s = 0; quint16 us = 0; qint32 i = 0; quint32 ui = 0;
    qint64 q = 0; quint64 uq = 0; float f = 0; double dd = 0;
    QByteArray text1, text2, text3;
    // Each flag starts at the opposite of what is expected, so the checks pass only if readCString
    // really sets it.
    bool nil1 = true, nil3 = false;
    // && evaluates from left to right and stops at the first failure, which keeps the reads in the
    // order of the writes. The reader's error then describes the first read that went wrong.
    EXPECT_TRUE(r.readInt8(&c) && r.readUInt8(&uc) && r.readInt16(&s) && r.readUInt16(&us)
                && r.readInt32(&i) && r.readUInt32(&ui) && r.readInt64(&q) && r.readUInt64(&uq)
                && r.readFloat(&f) && r.readDouble(&dd) && r.readCString(&text1, &nil1)
                && r.readCString(&text2) && r.readCString(&text3, &nil3))
        << r.error().description().toStdString();
    EXPECT_EQ(c, -7);
    EXPECT_EQ(uc, 250);
    EXPECT_EQ(s, -300);
    EXPECT_EQ(us, 60000);
    EXPECT_EQ(i, -70000);
    EXPECT_EQ(ui, 4000000000u);
    EXPECT_EQ(q, -5000000000LL);
    EXPECT_EQ(uq, 18000000000000000000ULL);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(dd, -2.25);
    EXPECT_EQ(text1, "text");
    EXPECT_FALSE(nil1);
    EXPECT_EQ(text2, "text");
    EXPECT_TRUE(nil3);
    EXPECT_TRUE(r.atEnd());
}

// Values carry their type in the archive, and asking for another one is an error even where the
// number 1 would fit both.
TEST(VLTypedStreamTest, ReadOfAnotherTypeFailsAndStops)
{
    VLTypedStreamWriter w;
    w.writeUInt32(1);
    // With unsigned values in the archive, the readUInt32 at the end asks for the right type; it
    // is refused because the earlier failure sticks.
    w.writeUInt32(2);
    VLTypedStreamReader r(w.data());
    qint32 v = 0;
    EXPECT_FALSE(r.readInt32(&v));  // "I" was written, "i" asked
    EXPECT_FALSE(r.isValid());
    EXPECT_FALSE(r.error().isNull());
    quint32 u = 0;
    EXPECT_FALSE(r.readUInt32(&u));  // a failed reader stays failed
}

// A type string may name several values at once, and writer and reader must be given the same one.
// Each top-level type takes one entry of the list: "II" takes two numbers, while "{_NSRange=II}"
// takes a single entry that is itself a list of two.
TEST(VLTypedStreamTest, GroupsOfSeveralValuesArraysAndStructs)
{
    struct Case {
        const char *types;
        // Structs and numeric arrays are nested lists, whereas "[3c]", "*" and "+" take a
        // QByteArray. The zero byte in "a\0b" has to survive.
        QVariantList written;
        // Numbers come back widened as elsewhere: signed to qint64, unsigned to quint64, and float
        // to double.
        QVariantList read;
    };
    const std::vector<Case> cases = {
        {"II", {5u, 7u}, {quint64(5), quint64(7)}},
        {"{_NSRange=II}", {QVariant(QVariantList{10u, 20u})}, {QVariant(QVariantList{quint64(10), quint64(20)})}},
        {"{_NSRect={_NSPoint=ff}{_NSSize=ff}}",
         {QVariant(QVariantList{QVariantList{1.0f, 2.0f}, QVariantList{3.5f, 4.5f}})},
         {QVariant(QVariantList{QVariantList{1.0, 2.0}, QVariantList{3.5, 4.5}})}},
        {"[4f]", {QVariant(QVariantList{0.5f, -1.0f, 2.0f, 0.0f})}, {QVariant(QVariantList{0.5, -1.0, 2.0, 0.0})}},
        {"[3c]", {QByteArray("a\0b", 3)}, {QByteArray("a\0b", 3)}},
        {"cCd", {-1, 255u, 0.125}, {qint64(-1), quint64(255), 0.125}},
        {"@*+", {QString("s"), QByteArray("cs"), QByteArray("raw")}, {QString("s"), QByteArray("cs"), QByteArray("raw")}},
        // A real given for an integer field truncates toward zero, as the field's C
        // assignment did (rounding would store 3 for 2.7).
        {"cCsiqIQ", {2.7, 200.9, -1.5, -2.7, 9.99, QVariant(3.9f), 0.5},
         {qint64(2), quint64(200), qint64(-1), qint64(-2), qint64(9), quint64(3), quint64(0)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.types);
        VLTypedStreamWriter w;
        VLError error;
        ASSERT_TRUE(w.writeValues(c.types, c.written, &error)) << error.description().toStdString();
        VLTypedStreamReader r(w.data());
        QVariantList values;
        ASSERT_TRUE(r.readValues(c.types, &values)) << r.error().description().toStdString();
        EXPECT_EQ(values, c.read);
        // Has to stop the test on a mismatch, since the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(values.size(), c.read.size());
        // The list comparison above lets numbers of different types count as equal, so the types
        // are checked one by one.
        for (qsizetype i = 0; i < values.size(); ++i)
            EXPECT_EQ(values[i].metaType(), c.read[i].metaType());
        EXPECT_TRUE(r.atEnd());
    }
}

// Three writes give four values: the group "Id" adds its two numbers to the result separately and
// not as a nested list.
TEST(VLTypedStreamTest, DecodeAllAnswersEveryValueInOrder)
{
    VLTypedStreamWriter w;
    w.writeInt32(-1);
    ASSERT_TRUE(w.writeObject(QVariantMap{{"k", true}}));
    ASSERT_TRUE(w.writeValues("Id", {9u, 0.5}));
    QVariantList all;
    VLError error;
    ASSERT_TRUE(VLTypedStream::decodeAll(w.data(), &all, &error)) << error.description().toStdString();
    EXPECT_EQ(all, (QVariantList{qint64(-1), QVariantMap{{"k", true}}, quint64(9), 0.5}));
}

// A recycled archive's memory is written again only when no one else holds its bytes, and
// what is written into it reads back as a fresh archive would.
TEST(VLTypedStreamTest, RecycledArchiveBytesAreReusedOnlyWhenNoOneHoldsThem)
{
    // The 300 KiB table makes the archive large, and records with different fill letters give
    // archives of the same size with different bytes, so reuse of the memory is possible and an
    // overwrite would be visible.
    const auto record = [](char fill) {
        return QVariant(QVariantMap{{"Table", QByteArray(300 * 1024, fill)}, {"Name", QString(fill)}});
    };
    QByteArray first = VLTypedStream::archivedData(record('a'));
    // Built from pointer and size, which copies the bytes. A plain copy of the QByteArray would
    // share the memory and change along with it, hiding the very mistake this looks for.
    const QByteArray firstAsWritten(first.constData(), first.size());
    const QByteArray heldElsewhere = first; // e.g. a cache entry sharing the bytes
    VLTypedStream::recycleArchive(std::move(first));
    // Same size as the recycled archive, so it would fit into that memory; heldElsewhere still
    // refers to it and must keep its 'a' bytes.
    const QByteArray second = VLTypedStream::archivedData(record('b'));
    EXPECT_EQ(heldElsewhere, firstAsWritten);
    EXPECT_EQ(VLTypedStream::unarchiveObject(second), record('b'));

    // Unshared now: the next archive of a like size is written into it.
    QByteArray third = VLTypedStream::archivedData(record('c'));
    // Kept only to compare addresses. The bytes belong to third and, after the move, to the
    // recycler, so the pointer is not read through.
    const char *memory = third.constData();
    VLTypedStream::recycleArchive(std::move(third));
    const QByteArray small = VLTypedStream::archivedData(QVariant(QString("small")));
    EXPECT_NE(small.constData(), memory) << "a small archive would pin the large buffer";
    const QByteArray fourth = VLTypedStream::archivedData(record('d'));
    // The same address shows two things: the recycled buffer was used again, and the small archive
    // in between did not take it.
    EXPECT_EQ(fourth.constData(), memory);
    EXPECT_EQ(VLTypedStream::unarchiveObject(fourth), record('d'));
    EXPECT_EQ(VLTypedStream::unarchiveObject(small), QVariant(QString("small")));
}

// Pieces joined are the archive itself; data at the threshold and above is its own piece,
// the value's bytes rather than a copy, and smaller data stays inside the pieces around it.
TEST(VLTypedStreamTest, ArchivedPiecesJoinToTheArchiveAndShareLargeData)
{
    // The sizes lie on both sides of the limit of 4096: one clearly above, one exactly on it and
    // one a byte below.
    const QByteArray large(5000, 'L'), atThreshold(4096, 'T'), small(4095, 's');
    // QVariant shares the QByteArray's memory instead of copying it, so the test can recognise a
    // piece by its address.
    const QVariant root(QVariantMap{
        {"Channels", QVariantList{QVariantMap{{"Max", 0.5}, {"Table", large}}, QVariantMap{{"Table", small}}}},
        {"Edge", atThreshold},
        {"Name", QStringLiteral("x")}});
    struct Case {
        // Smallest data size that gets a piece of its own; the comparison is inclusive, so 4096
        // separates atThreshold and 4097 does not.
        qsizetype separateFrom;
        QList<const char *> shared; // the data handed out as pieces, in order
    };
    // The expected order is that of the archive. QVariantMap sorts its keys, so the data under
    // "Channels" comes before "Edge", and with a limit of 1 small stands between large and
    // atThreshold.
    const Case cases[] = {
        {4096, {large.constData(), atThreshold.constData()}},
        {4097, {large.constData()}},
        {std::numeric_limits<qsizetype>::max(), {}},
        {1, {large.constData(), small.constData(), atThreshold.constData()}},
    };
    // The reference for all four limits: where the pieces are cut must not change a single byte of
    // the whole.
    const QByteArray whole = VLTypedStream::archivedData(root);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.separateFrom);
        VLError error;
        const QList<QByteArray> pieces = VLTypedStream::archivedPieces(root, c.separateFrom, &error);
        ASSERT_FALSE(pieces.isEmpty()) << error.description().toStdString();
        QByteArray joined;
        // Collects addresses and not contents, because a copied piece would hold equal bytes and
        // go unnoticed.
        QList<const char *> shared;
        for (const QByteArray &piece : pieces) {
            EXPECT_FALSE(piece.isEmpty());
            joined.append(piece);
            for (const QByteArray *value : {&large, &atThreshold, &small})
                if (piece.constData() == value->constData())
                    shared.append(piece.constData());
        }
        EXPECT_EQ(joined, whole);
        EXPECT_EQ(shared, c.shared);
    }
    VLError error;
    // A QPointF cannot be archived, so the answer is an empty list together with an error.
    EXPECT_TRUE(VLTypedStream::archivedPieces(QVariant::fromValue(QPointF(1, 2)), 1, &error).isEmpty());
    EXPECT_FALSE(error.description().isEmpty());
}

// One zero byte after a complete root must neither change the value nor set an error.
TEST(VLTypedStreamTest, TrailingPadByteAfterRootIsIgnored)
{
    const QByteArray archive = VLTypedStream::archivedData(QVariantMap{{"a", 1}}) + QByteArray(1, '\0');
    VLError error;
    EXPECT_EQ(VLTypedStream::unarchiveObject(archive, &error), QVariant(QVariantMap{{"a", qint64(1)}}));
    EXPECT_TRUE(error.isNull());
}

TEST(VLTypedStreamTest, WriterRefusesWhatIsNotPropertyListDataAndWritesNothing)
{
    struct Case {
        const char *name;
        QVariant value;
    };
    // The refused value is often not the first thing met: in {1, nil} the number is fine and the
    // second element is not, so the writer has to take back or hold back what came before.
    const std::vector<Case> cases = {
        {"point", QPointF(1, 2)},
        {"nil in array", QVariantList{1, QVariant()}},
        {"nil in dictionary", QVariantMap{{"a", QVariant()}}},
        {"invalid date", QDateTime()},
        {"nested unsupported", QVariantMap{{"a", QVariantList{QVariant::fromValue(QSize(1, 1))}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VLTypedStreamWriter w;
        // A new writer's data is the reference; finding it unchanged afterwards proves that no
        // part of the refused value stayed behind.
        const QByteArray before = w.data();
        VLError error;
        EXPECT_FALSE(w.writeObject(c.value, &error));
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(w.data(), before);
        // The one-call form reports the same refusal as an empty archive.
        EXPECT_TRUE(VLTypedStream::archivedData(c.value).isEmpty());
    }
    // One writer goes through four refusals and is compared once at the end, so a stray byte from
    // any of them would show.
    VLTypedStreamWriter w;
    const QByteArray before = w.data();
    EXPECT_FALSE(w.writeValues("II", {1u}));                // too few values
    EXPECT_FALSE(w.writeValues("[2i]", QVariantList{QVariant(QVariantList{1})})); // wrong length
    EXPECT_FALSE(w.writeValues("^i", {1}));                  // pointers are not archived
    // A C string ends at its first zero, so a text with a zero inside could not be read back
    // whole.
    EXPECT_FALSE(w.writeCString(QByteArray("a\0b", 3)));
    EXPECT_EQ(w.data(), before);
}

// ---- a hand-built archive from the published format --------------------------------

// A big-endian ("typedstream") archive of an NSMutableDictionary, byte by byte:
//   header: version 4, signature, system version 1000 as a 2-byte integer
//   "Count"  -> NSNumber 'i' 1000 (0x81 + 2 bytes)
//   "Gain"   -> NSNumber 'f' 0.5 (0x83 + 4 bytes)
//   "Name"   -> NSMutableString "Kick" (class chain NSMutableString > NSString > NSObject)
//   "Same"   -> reference to the "Kick" object
//   "Big"    -> NSNumber 'q' 2^40 (0x87 + 8 bytes)
//   "Bytes"  -> NSData of 3 bytes
//   "Flag"   -> NSNumber 'c' 1 (a Boolean); the "*" C string 'c' is new, then 'i' shared
// Object numbers: 0 dictionary, 1 NSMutableDictionary, 2 NSDictionary, 3 NSObject, ...
QByteArray handBuiltBigEndianArchive()
{
    // The signature tells the byte order: "typedstream" for big-endian, where 1000 is 03 e8, and
    // "streamtyped" for little-endian, where it is e8 03.
    QByteArray b = bytesOf({4, 11}) + "typedstream" + bytesOf({0x81, 0x03, 0xe8});
    // Shared strings: 0 "@", 1 "NSMutableDictionary", 2 "NSDictionary", 3 "NSObject", 4 "i"
    b += bytesOf({0x84}) + lit("@");
    // 84 announces something new: here an object, its class and the class name, one byte each. A
    // reference is 0x92 plus a number. Strings are numbered apart from objects, while classes and
    // C strings count as objects, so the same byte means different things by position: 0x95 is
    // string 3 or object 3.
    b += bytesOf({0x84, 0x84, 0x84}) + lit("NSMutableDictionary") + bytesOf({0x00});  // object 0, class 1
    b += bytesOf({0x84, 0x84}) + lit("NSDictionary") + bytesOf({0x00});              // class 2
    // Version 0 and then 85, nil in place of a superclass, which ends the chain.
    b += bytesOf({0x84, 0x84}) + lit("NSObject") + bytesOf({0x00, 0x85});            // class 3, root
    // The count is in pairs, so fourteen objects or references follow, each introduced by the type
    // "@".
    b += bytesOf({0x84}) + lit("i") + bytesOf({7});                                  // count 7
    // key "Count": object 4, class NSString 5 (> NSObject ref 3); shared 5 "NSString", 6 "+"
    b += bytesOf({0x92, 0x84, 0x84, 0x84}) + lit("NSString") + bytesOf({0x01, 0x95});
    // From here on "+" is shared string 6, and the later keys name it as 0x98.
    b += bytesOf({0x84}) + lit("+") + lit("Count") + bytesOf({0x86});
    // value: object 6, NSNumber 7 > NSValue 8 > NSObject; shared 7 "NSNumber", 8 "NSValue", 9 "*"
    b += bytesOf({0x92, 0x84, 0x84, 0x84}) + lit("NSNumber") + bytesOf({0x00});
    // 0x95 stands where a superclass is expected, so it means object 3, NSObject.
    b += bytesOf({0x84, 0x84}) + lit("NSValue") + bytesOf({0x00, 0x95});
    // "*" group, C string "i" (object 9) whose text is the shared string 4
    b += bytesOf({0x84}) + lit("*") + bytesOf({0x84, 0x96});
    // 0x96 is 0x92 + 4, the shared string "i", now used as the type of the number that follows.
    b += bytesOf({0x96, 0x81, 0x03, 0xe8, 0x86});  // "i" group: 1000 big-endian
    // key "Gain": object 10 of class NSString (ref 5)
    b += bytesOf({0x92, 0x84, 0x97, 0x98}) + lit("Gain") + bytesOf({0x86});
    // value: object 11, NSNumber (ref 7); C string "f" is object 12; shared 10 "f"
    b += bytesOf({0x92, 0x84, 0x99, 0x9b, 0x84, 0x84}) + lit("f");
    // 0x9c is shared string 10, "f". The four bytes 3f 00 00 00 are 0.5 as a big-endian float.
    b += bytesOf({0x9c, 0x83, 0x3f, 0x00, 0x00, 0x00, 0x86});
    // key "Name": object 13
    b += bytesOf({0x92, 0x84, 0x97, 0x98}) + lit("Name") + bytesOf({0x86});
    // value: object 14, class NSMutableString 15 (> NSString ref 5); shared 11 "NSMutableString"
    b += bytesOf({0x92, 0x84, 0x84, 0x84}) + lit("NSMutableString") + bytesOf({0x01, 0x97});
    // NSMutableString adds no fields of its own: the text follows as for an NSString, and one 86
    // closes the object.
    b += bytesOf({0x98}) + lit("Kick") + bytesOf({0x86});
    // key "Same": object 16; value: a reference to object 14
    b += bytesOf({0x92, 0x84, 0x97, 0x98}) + lit("Same") + bytesOf({0x86});
    // 0xa0 is 0x92 + 14, the object holding "Kick". A reference has no body and therefore no
    // closing 86.
    b += bytesOf({0x92, 0xa0});
    // key "Big": object 17; value: object 18, C string "q" object 19; shared 12 "q"
    b += bytesOf({0x92, 0x84, 0x97, 0x98}) + lit("Big") + bytesOf({0x86});
    b += bytesOf({0x92, 0x84, 0x99, 0x9b, 0x84, 0x84}) + lit("q");
    // 0x9e is shared string 12, "q". Of the eight bytes the third is 1, with five more below it,
    // which gives 1 << 40.
    b += bytesOf({0x9e, 0x87, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x86});
    // key "Bytes": object 20; value: object 21, class NSData 22 (> NSObject); shared 13 "NSData",
    // 14 "[3c]"
    b += bytesOf({0x92, 0x84, 0x97, 0x98}) + lit("Bytes") + bytesOf({0x86});
    b += bytesOf({0x92, 0x84, 0x84, 0x84}) + lit("NSData") + bytesOf({0x00, 0x95});
    // The length appears twice, as the number 3 and inside the type "[3c]", and the two have to
    // agree. The data follows without tags.
    b += bytesOf({0x96, 0x03, 0x84}) + lit("[3c]") + bytesOf({0xde, 0xad, 0x01, 0x86});
    // key "Flag": object 23; value: object 24, C string "c" object 25; shared 15 "c"
    b += bytesOf({0x92, 0x84, 0x97, 0x98}) + lit("Flag") + bytesOf({0x86});
    b += bytesOf({0x92, 0x84, 0x99, 0x9b, 0x84, 0x84}) + lit("c");
    // 0xa1 is shared string 15, "c"; the value 1 under this type is read as true.
    b += bytesOf({0xa1, 0x01, 0x86});
    b += bytesOf({0x86});  // end of the dictionary
    return b;
}

// Tests the reader without help from our writer, so a mistake made the same way in both cannot
// cancel out. It also covers big-endian numbers and NSMutable classes.
TEST(VLTypedStreamTest, DecodesHandBuiltBigEndianArchive)
{
    const QByteArray archive = handBuiltBigEndianArchive();
    VLTypedStreamReader r(archive);
    EXPECT_TRUE(r.isBigEndian());
    EXPECT_EQ(r.systemVersion(), 1000);
    QVariant root;
    ASSERT_TRUE(r.readObject(&root)) << r.error().description().toStdString();
    EXPECT_TRUE(r.atEnd());
    const QVariantMap m = root.toMap();
    EXPECT_EQ(m.size(), 7);
    EXPECT_TRUE(sameValue(m.value("Count"), qint64(1000)));
    EXPECT_TRUE(sameValue(m.value("Gain"), 0.5));
    EXPECT_TRUE(sameValue(m.value("Name"), QString("Kick")));
    // Came in as a reference and must give the same string as "Name".
    EXPECT_TRUE(sameValue(m.value("Same"), QString("Kick")));
    EXPECT_TRUE(sameValue(m.value("Big"), qint64(1) << 40));
    EXPECT_TRUE(sameValue(m.value("Bytes"), QByteArray("\xde\xad\x01", 3)));
    EXPECT_TRUE(sameValue(m.value("Flag"), true));
}

// ---- malformed input ---------------------------------------------------------------

QByteArray header() { return bytesOf({4, 11}) + "streamtyped" + bytesOf({0x81, 0xe8, 0x03}); }

// "@" group, new object, class chain `className` v`version` > NSObject.
// Shared: 0 "@", 1 className, 2 "NSObject". Objects: 0 the object, 1 its class, 2 NSObject.
QByteArray objectStart(const char *className, int version)
{
    // The object is left open: the caller adds its fields and the closing 86. The next new string
    // is number 3 and the next new object is number 3 as well.
    return header() + bytesOf({0x84}) + lit("@") + bytesOf({0x84, 0x84, 0x84}) + lit(className)
        + bytesOf({version, 0x84, 0x84}) + lit("NSObject") + bytesOf({0x00, 0x85});
}

QByteArray deepArrays(int depth)
{
    // NSArray of one NSArray of one ...: after the first, each level is the "@" type
    // reference (0x92), a new object (0x84) of class NSArray (reference 0x93), the "i" type
    // reference (0x95) and the count 1.
    QByteArray b = objectStart("NSArray", 0) + bytesOf({0x84}) + lit("i") + bytesOf({1});
    // Each round adds five bytes and opens one more array inside the previous one.
    for (int i = 0; i < depth; ++i)
        b += bytesOf({0x92, 0x84, 0x93, 0x95, 0x01});
    return b;
}

TEST(VLTypedStreamTest, MalformedInputIsAnError)
{
    // Starts from a good archive and changes one byte. Byte 0 is the version and byte 1 the
    // signature's length, so index 5 falls inside the signature.
    QByteArray badSignature = VLTypedStream::archivedData(QString("x"));
    badSignature[5] = 'X';
    QByteArray oldVersion = VLTypedStream::archivedData(QString("x"));
    oldVersion[0] = 3;
    // These three stop just before the field that a case wants to break: the text's length, the
    // array's count and the number's type.
    const QByteArray string = objectStart("NSString", 1) + bytesOf({0x84}) + lit("+");
    const QByteArray array = objectStart("NSArray", 0) + bytesOf({0x84}) + lit("i");
    const QByteArray number = objectStart("NSNumber", 0);

    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // Numbers are little-endian here. ff is a count of -1, and 82 ff ff ff 7f is 2147483647. The
    // huge data case names 1073741824 in both places, so its lengths agree and only the bytes are
    // absent. The date is the double infinity, and a0 86 01 00 is 100000, too large for a short.
    // In the case of the array containing itself, the second 0x92 is object 0, the array still
    // being read.
    const std::vector<Case> cases = {
        {"empty", QByteArray()},
        {"bad signature", badSignature},
        {"old streamer version", oldVersion},
        {"bad signature length", bytesOf({4, 10}) + "streamtype" + bytesOf({0x81, 0xe8, 0x03})},
        {"unknown class", objectStart("NSColor", 0) + bytesOf({0x86})},
        {"NSValue is not a property-list class", objectStart("NSValue", 0) + bytesOf({0x86})},
        {"unsupported class version", objectStart("NSString", 0) + bytesOf({0x84}) + lit("+") + lit("x") + bytesOf({0x86})},
        {"object reference out of range", header() + bytesOf({0x84}) + lit("@") + bytesOf({0xa0})},
        {"shared string reference out of range", header() + bytesOf({0x99})},
        {"class reference to a C string", header() + bytesOf({0x84}) + lit("*") + bytesOf({0x84, 0x84}) + lit("x")
                                              + bytesOf({0x84}) + lit("@") + bytesOf({0x84, 0x92})},
        {"object reference to a class", objectStart("NSArray", 0) + bytesOf({0x84}) + lit("i")
                                            + bytesOf({1, 0x92, 0x93})},
        {"object containing itself", objectStart("NSArray", 0) + bytesOf({0x84}) + lit("i")
                                         + bytesOf({1, 0x92, 0x92, 0x86})},
        {"huge array count", array + bytesOf({0x82, 0xff, 0xff, 0xff, 0x7f, 0x86})},
        {"negative array count", array + bytesOf({0xff, 0x86})},
        {"huge data length", objectStart("NSData", 0) + bytesOf({0x84}) + lit("i")
                                 + bytesOf({0x82, 0x00, 0x00, 0x00, 0x40, 0x84}) + lit("[1073741824c]")},
        {"data length differs from its bytes", objectStart("NSData", 0) + bytesOf({0x84}) + lit("i")
                                                   + bytesOf({2, 0x84}) + lit("[3c]") + bytesOf({1, 2, 3, 0x86})},
        {"huge C array", header() + bytesOf({0x84}) + lit("[2000000000i]") + bytesOf({1, 2, 3})},
        {"huge C array of structs", header() + bytesOf({0x84}) + lit("[99999999{a=ii}]") + bytesOf({1, 2})},
        {"array of empty structs", header() + bytesOf({0x84}) + lit("[99999999{a=}]")},
        {"huge string length", string + bytesOf({0x82, 0xff, 0xff, 0xff, 0x0f}) + "abc"},
        {"invalid UTF-8", string + lit("\xff\xfe") + bytesOf({0x86})},
        {"nil string text", string + bytesOf({0x85, 0x86})},
        {"date out of range", objectStart("NSDate", 0) + bytesOf({0x84}) + lit("d")
                                  + bytesOf({0x83, 0, 0, 0, 0, 0, 0, 0xf0, 0x7f, 0x86})},
        {"nil array element", array + bytesOf({1, 0x92, 0x85, 0x86})},
        {"dictionary key is a number", objectStart("NSDictionary", 0) + bytesOf({0x84}) + lit("i")
                                           + bytesOf({1, 0x92, 0x84, 0x84, 0x84}) + lit("NSNumber")
                                           + bytesOf({0, 0x84, 0x84}) + lit("NSValue") + bytesOf({0, 0x94})
                                           + bytesOf({0x84}) + lit("*") + bytesOf({0x84, 0x95, 0x95, 1, 0x86})
                                           + bytesOf({0x92, 0x95, 0x86})},
        {"number of an unknown type", number + bytesOf({0x84}) + lit("*") + bytesOf({0x84, 0x84}) + lit("^v")
                                          + bytesOf({0x86})},
        {"number too large for 's'", header() + bytesOf({0x84}) + lit("s") + bytesOf({0x82, 0xa0, 0x86, 0x01, 0x00})},
        {"tag where a number belongs", header() + bytesOf({0x84}) + lit("i") + bytesOf({0x84})},
        {"bad type encoding", header() + bytesOf({0x84}) + lit("[5") + bytesOf({1})},
        {"unsupported type encoding", header() + bytesOf({0x84}) + lit("^i") + bytesOf({1})},
        {"unterminated struct", header() + bytesOf({0x84}) + lit("{a=i") + bytesOf({1})},
        {"object without end marker", objectStart("NSString", 1) + bytesOf({0x84}) + lit("+") + lit("x") + bytesOf({0x92})},
        {"object without a class", header() + bytesOf({0x84}) + lit("@") + bytesOf({0x84, 0x85})},
        {"class chain without end", header() + bytesOf({0x84}) + lit("@") + bytesOf({0x84})
                                        + QByteArray(200, '\x84')},
        {"deep nesting", deepArrays(VLTypedStream::kMaxDepth + 20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VLError error;
        const QVariant v = VLTypedStream::unarchiveObject(c.bytes, &error);
        EXPECT_FALSE(v.isValid());
        EXPECT_FALSE(error.isNull());
        // The same code is expected for every kind of damage; what distinguishes the cases is the
        // description.
        EXPECT_EQ(error.code(), -5);
        QVariantList all;
        VLError allError;
        // Sends the bytes through the other entry point as well, since decodeAll reads value after
        // value and has to notice the same damage.
        EXPECT_FALSE(VLTypedStream::decodeAll(c.bytes, &all, &allError));
        EXPECT_FALSE(allError.isNull());
    }
}

// A = [B, B], B = [C, C], ...: each level refers back to its first element, so a few
// hundred bytes describe 2^60 arrays.
QByteArray exponentialArrays(int levels)
{
    // Shared strings: 0 "@", 1 "NSArray", 2 "NSObject", 3 "i". Objects: 0 the outermost
    // array, 1 NSArray, 2 NSObject, then the inner arrays 3, 4, ... from the outside in.
    QByteArray b = objectStart("NSArray", 0) + bytesOf({0x84}) + lit("i") + bytesOf({2});
    // Opens the arrays from the outside in, each as the first element of the one before. They hold
    // two elements each, except the innermost, which is empty.
    for (int j = 1; j <= levels; ++j)
        b += bytesOf({0x92, 0x84, 0x93, 0x95, j < levels ? 2 : 0});
    b += bytesOf({0x86});  // the innermost, empty array
    // Works back outwards: each round adds the second element, a reference to the array just
    // closed, and then closes the array around it. With two levels the inner arrays are objects 3
    // and 4; the first round refers to 4 and closes 3, the second refers to 3 and closes the
    // outermost.
    for (int k = 1; k <= levels; ++k) {
        const int child = levels - k + 3;  // object number of the array one level in
        b += bytesOf({0x92, 0x92 + child, 0x86});
    }
    return b;
}

TEST(VLTypedStreamTest, ReferencesThatExpandWithoutBoundAreAnError)
{
    VLError error;
    // Eight levels expand to 2^8 = 256 innermost arrays and must still be read: repeated
    // references are legal, only their growth is limited.
    EXPECT_TRUE(VLTypedStream::unarchiveObject(exponentialArrays(8), &error).isValid())
        << error.description().toStdString();
    EXPECT_FALSE(VLTypedStream::unarchiveObject(exponentialArrays(60), &error).isValid());
    EXPECT_FALSE(error.isNull());
}

// The two entry points differ here: one root is required by unarchiveObject, while decodeAll
// accepts an archive with no values.
TEST(VLTypedStreamTest, HeaderAloneHoldsNoRoot)
{
    VLError error;
    EXPECT_FALSE(VLTypedStream::unarchiveObject(header(), &error).isValid());
    EXPECT_FALSE(error.isNull());
    // Starts with an entry in it, so the check below shows that decodeAll clears the list it is
    // given.
    QVariantList all{1};
    EXPECT_TRUE(VLTypedStream::decodeAll(header(), &all));
    EXPECT_TRUE(all.isEmpty());
}

// The mix of types puts cuts inside lengths, multi-byte numbers, texts and class names as well as
// between objects.
TEST(VLTypedStreamTest, EveryTruncationOfAnArchiveIsAnError)
{
    const QVariantMap root{{"Channels", QVariantList{QVariantMap{{"Max", 0.5}, {"Table", QByteArray(40, 'x')}}}},
                           {"Difference", QVariant(1.5f)},
                           {"Date", dateAt(1700000000000)},
                           {"Name", QString::fromUtf8("\xC3\xA9t\xC3\xA9")},
                           {"Big", qint64(1) << 40}};
    const QByteArray archive = VLTypedStream::archivedData(root);
    // Without this a fault in the whole archive would make the loop below pass for the wrong
    // reason.
    ASSERT_TRUE(VLTypedStream::unarchiveObject(archive).isValid());
    // Runs from no bytes at all up to the archive without its last byte, where just the final end
    // marker is gone.
    for (qsizetype n = 0; n < archive.size(); ++n) {
        VLError error;
        const QVariant v = VLTypedStream::unarchiveObject(archive.left(n), &error);
        EXPECT_FALSE(v.isValid()) << n;
        EXPECT_FALSE(error.isNull()) << n;
    }
}

TEST(VLTypedStreamTest, NestingUpToTheLimitIsRead)
{
    QVariant v = QString("leaf");
    // kMaxDepth - 2 arrays around a string. Together with the case of kMaxDepth + 20 levels among
    // the malformed archives, this holds the limit from both sides.
    for (int i = 0; i < VLTypedStream::kMaxDepth - 2; ++i)
        v = QVariantList{v};
    VLError error;
    const QByteArray archive = VLTypedStream::archivedData(v, &error);
    ASSERT_FALSE(archive.isEmpty()) << error.description().toStdString();
    EXPECT_EQ(VLTypedStream::unarchiveObject(archive, &error), v) << error.description().toStdString();
}

// ---- node-typedstream decodes our archives -----------------------------------------

class VLTypedStreamOracleTest : public ::testing::Test {
protected:
    // gtest calls this before each test of the fixture, so the decoder is asked for before
    // anything is archived.
    void SetUp() override
    {
        ZARVO_REQUIRE_ORACLE(ZarvoTest::missingTypedStreamOracle());
    }
};

// The roots include a null QString, which is still a string and not nil, and 5e-324, the smallest
// positive double.
TEST_F(VLTypedStreamOracleTest, DecodesOurRootObjectsToTheSameValues)
{
    const QString nonAscii = QString::fromUtf8("Gr\xC3\xB6\xC3\x9F" "e \xE2\x9C\x93 \xE9\x9F\xB3 \xF0\x9F\x8E\xB5");
    QByteArray big(300, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 13);
    // 64-bit values beyond 32 bits are left out: node-typedstream has no 8-byte integers.
    const std::vector<QVariant> roots = {
        QString("string value"),
        QString(),
        nonAscii,
        QString(500, QChar(0x263A)),
        true,
        false,
        QVariant::fromValue<signed char>(-100),
        QVariant::fromValue<uchar>(255),
        QVariant::fromValue<short>(-32768),
        QVariant::fromValue<ushort>(65535),
        -110, -111, 127, 128, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
        0xffffffffu, 40000u,
        qint64(-2000000000), quint64(3000000000u),
        QVariant(0.1f), QVariant(-3.0e38f),
        0.1, -1.0e300, 5e-324,
        QByteArray(), big,
        dateAt(1234567890250),
        QVariantList{},
        QVariantList{"same", "same", 1},
        QVariantList{1, "two", QVariantList{3.5, QVariantMap{{"k", "v"}}}, QByteArray("x")},
        QVariantMap{},
        QVariantMap{{"Channels", QVariantList{QVariantMap{{"Max", 0.5}, {"Clipped", false}, {"RMS", QVariant(0.25f)}},
                                              QVariantMap{{"Max", 0.75}, {"Clipped", true}, {"RMS", QVariant(0.5f)}}}},
                    {"Difference", QVariant(-2.0f)},
                    {"Date", dateAt(1700000000000)},
                    {"TablesAreBigEndian", false}},
    };
    // The archives are collected first and decoded in one call; the results are matched to roots
    // by index.
    std::vector<QByteArray> archives;
    for (const QVariant &v : roots) {
        VLError error;
        archives.push_back(VLTypedStream::archivedData(v, &error));
        ASSERT_FALSE(archives.back().isEmpty()) << error.description().toStdString();
    }
    QJsonArray decoded;
    std::string why;
    ASSERT_TRUE(ZarvoTest::decodeTypedStreams(archives, &decoded, &why)) << why;
    // Ends the test on a wrong count, as the loop indexes both sequences together.
    ASSERT_EQ(decoded.size(), qsizetype(roots.size()));
    for (size_t i = 0; i < roots.size(); ++i) {
        // Wrapped twice because the decoder answers a list of groups, each a list of values: a
        // single root is one group with one value.
        const QJsonValue expected = ZarvoTest::jsonArray(ZarvoTest::jsonArray(ZarvoTest::typedStreamOracleJson(roots[i])));
        EXPECT_EQ(decoded[qsizetype(i)], expected)
            << i << ": " << QJsonDocument(decoded[qsizetype(i)].toArray()).toJson(QJsonDocument::Compact).toStdString()
            << "\nexpected " << QJsonDocument(expected.toArray()).toJson(QJsonDocument::Compact).toStdString();
    }
}

TEST_F(VLTypedStreamOracleTest, DecodesOurSequentialRecord)
{
    VLTypedStreamWriter w;
    w.writeUInt32(2);
    ASSERT_TRUE(w.writeObject(QString("/Users/x/Samples")));
    ASSERT_TRUE(w.writeObject(QString("Snare")));
    // 70000 needs more than 16 bits, so the four-byte form of an integer is tried too.
    w.writeUInt32(70000);
    ASSERT_TRUE(w.writeObject(QVariant()));
    // Equal to an earlier string, so the decoder must follow our reference and answer "Snare"
    // again.
    ASSERT_TRUE(w.writeObject(QString("Snare")));
    ASSERT_TRUE(w.writeObject(QStringList{"L", "R"}));
    w.writeInt16(-5);
    w.writeDouble(2.5);
    w.writeFloat(-0.5f);
    ASSERT_TRUE(w.writeCString("ctext"));
    // No struct here: node-typedstream 1.4.1 cannot parse a named struct that holds no
    // nested struct ("{_NSRange=II}"); our own tests cover structs.
    ASSERT_TRUE(w.writeValues("[2c]", {QByteArray("\x01\x02")}));
    QJsonArray decoded;
    std::string why;
    ASSERT_TRUE(ZarvoTest::decodeTypedStreams({w.data()}, &decoded, &why)) << why;
    // One inner array per write, in the order of the calls. Nil appears as JSON null and the C
    // string as the hex of its bytes. firstTwoIdentical is false because "L" and "R" are two
    // different objects.
    const QJsonArray expected{
        QJsonArray{2},
        QJsonArray{QJsonObject{{"s", "/Users/x/Samples"}}},
        QJsonArray{QJsonObject{{"s", "Snare"}}},
        QJsonArray{70000},
        QJsonArray{QJsonValue::Null},
        QJsonArray{QJsonObject{{"s", "Snare"}}},
        QJsonArray{QJsonObject{{"a", QJsonArray{QJsonObject{{"s", "L"}}, QJsonObject{{"s", "R"}}}},
                               {"firstTwoIdentical", false}}},
        QJsonArray{-5},
        QJsonArray{2.5},
        QJsonArray{-0.5},
        QJsonArray{QJsonObject{{"bytes", QString::fromLatin1(QByteArray("ctext").toHex())}}},
        QJsonArray{QJsonObject{{"carray", QJsonArray{1, 2}}}},
    };
    // Only one archive was passed, so its groups are in decoded[0]. Comparing the whole array also
    // catches a group too many or too few.
    EXPECT_EQ(decoded[0].toArray(), expected) << QJsonDocument(decoded[0].toArray()).toJson().toStdString();
}

} // namespace
