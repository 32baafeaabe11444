/*
 * Checks the property-list reader and writer from three sides: against Python's plistlib, against
 * each other, and against hand-built XML and binary input. sampleValue() and kPythonValue hold one
 * value in two languages, so the plistlib tests can compare type by type on whichever side does
 * the reading. sameValue() does that comparison in C++, and the Python function same() does it in
 * the script. The rejection tests take good bytes and damage them, or assemble small binary lists
 * by hand, and then look at the error code as well as at the missing result.
 */
#include "VLPropertyList.h"
#include "ZarvoTest.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QSize>
#include <QTime>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using VLPropertyList::Format;

// Builds a UTC time to the second. Parts left out are zero, so utc(2001, 1, 1) is midnight at the
// start of that day.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Type-exact comparison: 1 is not 1.0, -0.0 is not 0.0, true is not 1.
::testing::AssertionResult sameValue(const QVariant &a, const QVariant &b, const QString &where = QStringLiteral("root"))
{
    // The type check has to come first, because QVariant's own == compares numbers across types:
    // qint64(1) and 1.0 would count as equal. It also lets each case below convert b as it
    // converts a.
    if (a.typeId() != b.typeId())
        return ::testing::AssertionFailure() << qPrintable(where) << ": type " << a.metaType().name() << " vs "
                                             << b.metaType().name() << " (" << qPrintable(a.toString()) << " vs "
                                             << qPrintable(b.toString()) << ")";
    switch (a.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        // A QVariantMap keeps its keys sorted, so equal key lists mean equal key sets. Once they
        // match, mb.value() in the loop finds a real entry for each key of ma rather than a
        // default.
        if (ma.keys() != mb.keys())
            return ::testing::AssertionFailure() << qPrintable(where) << ": keys differ: "
                                                 << qPrintable(ma.keys().join(u',')) << " vs "
                                                 << qPrintable(mb.keys().join(u','));
        // The path grows with each step down, so a mismatch deep in the sample is reported as
        // root.nested.a[0].b[1].c. The first failure is returned at once and later entries are not
        // looked at.
        for (auto it = ma.cbegin(); it != ma.cend(); ++it)
            if (auto r = sameValue(it.value(), mb.value(it.key()), where + u'.' + it.key()); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    case QMetaType::QVariantList: {
        const QVariantList la = a.toList(), lb = b.toList();
        if (la.size() != lb.size())
            return ::testing::AssertionFailure() << qPrintable(where) << ": " << la.size() << " vs " << lb.size()
                                                 << " elements";
        for (qsizetype i = 0; i < la.size(); ++i)
            if (auto r = sameValue(la.at(i), lb.at(i), where + QStringLiteral("[%1]").arg(i)); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        // Comparing the bytes tells -0.0 from 0.0, which == on doubles does not. It allows no
        // tolerance either: a real that comes back one bit off fails.
        if (std::memcmp(&x, &y, sizeof x) != 0)
            return ::testing::AssertionFailure() << qPrintable(where) << ": " << x << " vs " << y;
        return ::testing::AssertionSuccess();
    }
    default:
        // By now both sides have the same type, so == does no conversion. For dates it compares
        // the instant, and for strings and byte arrays null equals empty, which is why QString()
        // can stand for an empty string read back.
        if (a != b)
            return ::testing::AssertionFailure() << qPrintable(where) << ": " << qPrintable(a.toString()) << " vs "
                                                 << qPrintable(b.toString());
        return ::testing::AssertionSuccess();
    }
}

// One value covering every type and the edges that matter; the same value is spelled in
// Python in kPythonValue below. No 0.0 beside -0.0: plistlib's binary writer shares one
// object between equal values, and -0.0 == 0.0.
QVariantMap sampleValue()
{
    // Holds each byte value from 0 to 255 once, matching bytes(range(256)) in the Python value.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    // Anything added or changed here needs the same change in kPythonValue, or both plistlib tests
    // fail. The integers sit on type borders: 9223372036854775808 is 2^63, one past the largest
    // qint64, so it has to be a quint64, and 4294967296 is the first value that needs more than 32
    // bits. 5e-324 is the smallest positive double, and the string with ]]> checks escaping in
    // XML.
    return {
        {QStringLiteral("ints"),
         QVariantList{qint64(-1), qint64(0), qint64(1), std::numeric_limits<qint64>::min(),
                      std::numeric_limits<qint64>::max(), quint64(9223372036854775808ull),
                      std::numeric_limits<quint64>::max(), qint64(4294967296)}},
        {QStringLiteral("reals"),
         QVariantList{0.1, 1e300, -0.0, 1.5, -2.25e-308, 5e-324, 123456.789, 1.0 / 3.0}},
        {QStringLiteral("bools"), QVariantList{true, false}},
        {QStringLiteral("dates"),
         QVariantList{utc(2020, 2, 29, 23, 59, 58), utc(1999, 12, 31), utc(2001, 1, 1), utc(1970, 1, 1, 0, 0, 1)}},
        {QStringLiteral("data"), QVariantList{QByteArray(), QByteArray("\x00\x01\xfe\xff", 4), all}},
        {QStringLiteral("strings"),
         QVariantList{QString(), QStringLiteral("plain"), QStringLiteral("é ü 日本 🎵"),
                      QStringLiteral("<tag> & \"quote\" 'apos' ]]>"), QStringLiteral("tab\tnew\nline"),
                      QStringLiteral("  lead and trail  ")}},
        {QStringLiteral("empty_dict"), QVariantMap()},
        {QStringLiteral("empty_list"), QVariantList()},
        {QStringLiteral("nested"),
         QVariantMap{{QStringLiteral("a"),
                      QVariantList{QVariantMap{{QStringLiteral("b"),
                                                QVariantList{QVariantList(), QVariantMap{{QStringLiteral("c"),
                                                                                          QStringLiteral("d")}}}}}}}}},
        {QStringLiteral("key <&>"), QStringLiteral("special key")},
        {QStringLiteral("ключ"), QStringLiteral("non-ASCII key")},
    };
}

// A prelude to which each test appends its own last lines. same() compares with type() because
// Python takes True == 1 and 1 == 1.0 as true, and uses copysign because -0.0 == 0.0. Raising
// SystemExit with a message prints it to stderr and ends with exit code 1, which is what the C++
// side looks at.
const char *kPythonValue = R"PY(
import datetime, math, plistlib, sys
D = datetime.datetime
value = {
  'ints': [-1, 0, 1, -2**63, 2**63 - 1, 2**63, 2**64 - 1, 4294967296],
  'reals': [0.1, 1e300, -0.0, 1.5, -2.25e-308, 5e-324, 123456.789, 1.0 / 3.0],
  'bools': [True, False],
  'dates': [D(2020, 2, 29, 23, 59, 58), D(1999, 12, 31), D(2001, 1, 1), D(1970, 1, 1, 0, 0, 1)],
  'data': [b'', b'\x00\x01\xfe\xff', bytes(range(256))],
  'strings': ['', 'plain', 'é ü 日本 🎵', '<tag> & "quote" \'apos\' ]]>', 'tab\tnew\nline', '  lead and trail  '],
  'empty_dict': {},
  'empty_list': [],
  'nested': {'a': [{'b': [[], {'c': 'd'}]}]},
  'key <&>': 'special key',
  'ключ': 'non-ASCII key',
}
def same(a, b, where='root'):
  if type(a) is not type(b):
    raise SystemExit('%s: %r vs %r' % (where, a, b))
  if isinstance(a, dict):
    if sorted(a) != sorted(b):
      raise SystemExit('%s: keys %r vs %r' % (where, sorted(a), sorted(b)))
    for k in a:
      same(a[k], b[k], where + '.' + k)
  elif isinstance(a, list):
    if len(a) != len(b):
      raise SystemExit('%s: lengths' % where)
    for i, (x, y) in enumerate(zip(a, b)):
      same(x, y, '%s[%d]' % (where, i))
  elif isinstance(a, float):
    if a != b or math.copysign(1, a) != math.copysign(1, b):
      raise SystemExit('%s: %r vs %r' % (where, a, b))
  elif a != b:
    raise SystemExit('%s: %r vs %r' % (where, a, b))
)PY";

// Gives each test its own m_dir for the files it exchanges with Python or writes itself.
class VLPropertyListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs before each test of the fixture, so the Python requirement also covers the
        // tests that start no script.
        ZARVO_REQUIRE_TOOL("/usr/bin/python3");
        m_dir = ZarvoTest::makeTempDir(QStringLiteral("plist"));
    }
    QString m_dir;
};

TEST_F(VLPropertyListTest, OurOutputReadsIdenticallyInPlistlib)
{
    // The direction from our writer to Python's reader. plistlib.load is given no format and
    // detects it from the bytes, so the same script serves both passes.
    for (const Format format : {Format::XML, Format::Binary}) {
        const QString path = m_dir + (format == Format::XML ? "/ours.xml" : "/ours.bplist");
        VLError error;
        ASSERT_TRUE(VLPropertyList::writeToFile(sampleValue(), path, &error, format)) << qPrintable(error.description());
        const auto r = ZarvoTest::python(QString::fromUtf8(kPythonValue) +
                                             QStringLiteral("\nsame(plistlib.load(open(sys.argv[1], 'rb')), value)\nprint('ok')\n"),
                                         {path});
        // A failed comparison in same() gives exit code 1 and leaves the path of the difference in
        // r.err. EXPECT rather than ASSERT lets the binary pass still run after an XML mismatch.
        EXPECT_EQ(r.exitCode, 0) << (format == Format::XML ? "XML: " : "binary: ") << r.out.constData()
                                 << r.err.constData();
    }
}

TEST_F(VLPropertyListTest, PlistlibOutputReadsIdenticallyInOurs)
{
    const QString xmlPath = m_dir + "/py.xml";
    const QString binPath = m_dir + "/py.bplist";
    // One script writes both files. plistlib.dumps produces XML unless told otherwise, so only the
    // second call names a format.
    const auto r = ZarvoTest::python(
        QString::fromUtf8(kPythonValue) +
            QStringLiteral("\nopen(sys.argv[1], 'wb').write(plistlib.dumps(value))"
                           "\nopen(sys.argv[2], 'wb').write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))\n"),
        {xmlPath, binPath});
    // This has to stop the test: without the two files, the reads below would fail for a reason
    // that has nothing to do with the reader.
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();

    for (const auto &[path, expectedFormat] : {std::pair{xmlPath, Format::XML}, std::pair{binPath, Format::Binary}}) {
        VLError error;
        // The starting value is XML, so it is the binary pass that shows fromFile storing the
        // format it found.
        Format format = Format::XML;
        const QVariant v = VLPropertyList::fromFile(path, &error, &format);
        ASSERT_TRUE(v.isValid()) << qPrintable(path) << ": " << qPrintable(error.description());
        EXPECT_EQ(format, expectedFormat);
        EXPECT_TRUE(sameValue(v, sampleValue())) << qPrintable(path);
    }
}

TEST_F(VLPropertyListTest, RoundTripsThroughBothOfOurFormats)
{
    // Extends the shared sample with values that the plistlib tests leave out, since here both the
    // writer and the reader are ours.
    QVariantMap v = sampleValue();
    // Returns survive our XML (as a character reference), unlike plistlib's.
    v.insert(QStringLiteral("returns"), QStringLiteral("a\rb\r\nc"));
    // Puts 0.0 into the same list as the -0.0 under "reals". A writer that merged equal doubles
    // into one object would lose a sign here, and the byte comparison in sameValue would show it.
    v.insert(QStringLiteral("specials"), QVariantList{0.0, std::numeric_limits<double>::infinity(),
                                                      -std::numeric_limits<double>::infinity()});
    for (const Format format : {Format::XML, Format::Binary}) {
        VLError error;
        const QByteArray bytes = format == Format::XML ? VLPropertyList::toXML(v, &error)
                                                       : VLPropertyList::toBinary(v, &error);
        ASSERT_FALSE(bytes.isEmpty()) << qPrintable(error.description());
        // fromData is not told the format, so each pass also checks that it recognizes the bytes
        // it is given.
        const QVariant back = VLPropertyList::fromData(bytes, &error);
        EXPECT_TRUE(sameValue(back, v)) << (format == Format::XML ? "XML" : "binary");
    }
    // NaN compares unequal to itself; check it apart.
    const QVariant nan = VLPropertyList::fromData(VLPropertyList::toXML(QVariantList{std::nan("")}));
    // The size check guards at(0) below, which must not be called on an empty list. isnan then
    // accepts any NaN, while sameValue would also compare its sign and payload bits.
    ASSERT_EQ(nan.toList().size(), 1);
    EXPECT_TRUE(std::isnan(nan.toList().at(0).toDouble()));
}

TEST_F(VLPropertyListTest, XmlOutputIsStableAndPlatformShaped)
{
    // The keys are listed out of order on purpose: QVariantMap sorts them, and the indexOf checks
    // below expect a, b, c in the output.
    const QVariantMap v{{QStringLiteral("b"), qint64(2)}, {QStringLiteral("a"), 0.1}, {QStringLiteral("c"), true},
                        {QStringLiteral("d"), utc(2024, 1, 2, 3, 4, 5)}};
    const QByteArray xml = VLPropertyList::toXML(v);
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(xml.contains("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""));
    EXPECT_TRUE(xml.contains("<plist version=\"1.0\">"));
    // 0.1 has no exact binary form, so this asks for the short text that reads back to the same
    // double, not for a long run of digits.
    EXPECT_TRUE(xml.contains("<real>0.1</real>"));
    EXPECT_TRUE(xml.contains("<date>2024-01-02T03:04:05Z</date>"));
    EXPECT_LT(xml.indexOf("<key>a</key>"), xml.indexOf("<key>b</key>"));
    EXPECT_LT(xml.indexOf("<key>b</key>"), xml.indexOf("<key>c</key>"));
    // Writing the same value twice has to give the same bytes.
    EXPECT_EQ(xml, VLPropertyList::toXML(v));
    // Dates keep whole seconds only; the zone becomes UTC.
    const QDateTime local = QDateTime(QDate(2024, 1, 2), QTime(5, 4, 5, 900), Qt::OffsetFromUTC, 7200);
    // The local time is 05:04:05.900 at two hours east of UTC. Taking off 7200 seconds gives
    // 03:04:05.900, and the 900 ms are dropped rather than rounded up to second 6.
    const QVariant back = VLPropertyList::fromData(VLPropertyList::toXML(QVariantList{local}));
    EXPECT_EQ(back.toList().value(0).toDateTime(), utc(2024, 1, 2, 3, 4, 5));
}

TEST_F(VLPropertyListTest, ReaderAcceptsWhatOtherWritersProduce)
{
    struct Case {
        const char *name;
        QByteArray xml;
        QVariant expected;
    };
    // The expected values carry exact types, since sameValue checks them: 3 inside a real element
    // must come back as the double 3.0, not as an integer. The wrapped base64 joins to AAEC/w==,
    // which is the bytes 00 01 02 ff. A return written as a character reference survives, whereas
    // a literal one would be turned into a newline by XML line-end handling.
    const Case cases[] = {
        {"bare root without <plist>", "<dict><key>k</key><integer>1</integer></dict>",
         QVariantMap{{QStringLiteral("k"), qint64(1)}}},
        {"hex integer", "<plist><integer>0x1F</integer></plist>", qint64(31)},
        {"padded integer", "<plist><integer> -42 </integer></plist>", qint64(-42)},
        {"spelled-out infinity", "<plist><real>-infinity</real></plist>", -std::numeric_limits<double>::infinity()},
        {"integer-looking real", "<plist><real>3</real></plist>", 3.0},
        {"wrapped base64", "<plist><data>\n\tAAEC\n\t/w==\n</data></plist>", QByteArray("\x00\x01\x02\xff", 4)},
        {"date without seconds", "<plist><date>2020-03-04T05:06Z</date></plist>", utc(2020, 3, 4, 5, 6)},
        {"comments and empty forms",
         "<?xml version=\"1.0\"?><!-- c --><plist version=\"1.0\"><array><string/><dict/><array/></array></plist>",
         QVariantList{QString(), QVariantMap(), QVariantList()}},
        {"character references", "<plist><string>&#x1F3B5;&lt;&#13;</string></plist>",
         QStringLiteral("🎵<\r")},
    };
    for (const Case &c : cases) {
        VLError error;
        const QVariant v = VLPropertyList::fromData(c.xml, &error);
        EXPECT_TRUE(sameValue(v, c.expected)) << c.name << ": " << qPrintable(error.description());
    }
}

// A binary list whose object N is an array holding object N+1; the last object is an
// empty array, or (cyclic) refers back to object 0.
QByteArray nestedBinary(int levels, bool cyclic = false)
{
    // The header takes 8 bytes, so object 0 starts at offset 8. An array with one element takes 5
    // bytes, a marker and a four-byte reference, which puts object i at 8 + 5i.
    QByteArray out("bplist00");
    QList<quint32> offsets;
    for (int i = 0; i < levels; ++i) {
        offsets.append(quint32(out.size()));
        // The marker's high half, A, means an array and its low half is the element count, so 0xA0
        // is an empty array and 0xA1 below has one element. In a cyclic list the last object takes
        // the other branch.
        if (i == levels - 1 && !cyclic) {
            out.append(char(0xA0));
        } else {
            // With 3 levels and cyclic set, the references are 1, 2 and 0, so following them never
            // reaches an end.
            const quint32 ref = i == levels - 1 ? 0 : quint32(i + 1);
            out.append(char(0xA1));
            for (int s = 24; s >= 0; s -= 8)
                out.append(char((ref >> s) & 0xFF));
        }
    }
    // The offset table starts right after the last object. For 3 levels without a cycle that is 8
    // + 5 + 5 + 1 = 19. References, offsets and trailer numbers are all written with the highest
    // byte first.
    const quint32 table = quint32(out.size());
    for (quint32 o : offsets)
        for (int s = 24; s >= 0; s -= 8)
            out.append(char((o >> s) & 0xFF));
    // The trailer is the last 32 bytes. Bytes 16 to 23 name the top object and stay zero, which
    // makes object 0 the root. Four-byte sizes are needed for the test with 200000 levels, whose
    // references and offsets do not fit in two bytes.
    QByteArray trailer(32, '\0');
    trailer[6] = 4; // offset size
    trailer[7] = 4; // reference size
    // Fills two eight-byte numbers at once: the object count from byte 8 and the table's position
    // from byte 24. A shift of 56 - 8 * i takes the highest byte first.
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = char((quint64(levels) >> (56 - 8 * i)) & 0xFF);
        trailer[24 + i] = char((quint64(table) >> (56 - 8 * i)) & 0xFF);
    }
    return out + trailer;
}

TEST_F(VLPropertyListTest, MalformedInputIsAnErrorNeverACrash)
{
    const QByteArray goodBinary = VLPropertyList::toBinary(sampleValue());
    // The damaged copies below index into these bytes from the end, so an empty result has to stop
    // the test here.
    ASSERT_FALSE(goodBinary.isEmpty());
    QByteArray badOffsetTable = goodBinary;
    // The offset table's first entry points past the object area.
    const int offsetSize = goodBinary.at(goodBinary.size() - 26);
    // The table's position is the last eight bytes of the trailer, highest byte first, so their
    // hex text reads directly as the number. The offset size sits 26 bytes from the end, which is
    // byte 6 of the 32-byte trailer.
    const qint64 tableOffset = goodBinary.right(8).toHex().toLongLong(nullptr, 16);
    // Setting each byte of the entry to FF gives the largest offset its width can hold, for
    // example 65535 with two-byte entries.
    for (int i = 0; i < offsetSize; ++i)
        badOffsetTable[tableOffset + i] = char(0xFF);
    QByteArray badTrailer = goodBinary;
    badTrailer[badTrailer.size() - 26] = 0; // offset size 0

    // The closing tags make this well-formed XML, so the depth of 600 is the one thing the reader
    // can object to.
    QByteArray deepXml = "<plist>";
    for (int i = 0; i < 600; ++i)
        deepXml += "<array>";
    for (int i = 0; i < 600; ++i)
        deepXml += "</array>";
    deepXml += "</plist>";
    // Expanded, &b; is ten times ten characters, just 100. A limit on size would let that through,
    // so the refusal has to come from the entity declarations themselves.
    QByteArray billionLaughs = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><plist><string>&b;</string></plist>";

    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // 18446744073709551616 is 2^64, one past the largest quint64, and -9223372036854775809 is one
    // below the smallest qint64. Each case must end in the same Malformed code whether the XML or
    // the binary reader turns it down.
    const Case cases[] = {
        {"empty", ""},
        {"truncated XML", VLPropertyList::toXML(sampleValue()).left(300)},
        {"unknown tag", "<plist><number>1</number></plist>"},
        {"mismatched tags", "<plist><string>a</integer></plist>"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>"},
        {"value without key", "<plist><dict><string>a</string></dict></plist>"},
        {"two top-level values", "<plist><true/><false/></plist>"},
        {"empty plist", "<plist version=\"1.0\"></plist>"},
        {"stray text", "<plist>hello<true/></plist>"},
        {"integer overflow", "<plist><integer>18446744073709551616</integer></plist>"},
        {"negative overflow", "<plist><integer>-9223372036854775809</integer></plist>"},
        {"integer garbage", "<plist><integer>12abc</integer></plist>"},
        {"real garbage", "<plist><real>1.2.3</real></plist>"},
        {"bad date", "<plist><date>2020-13-01T00:00:00Z</date></plist>"},
        {"bad base64", "<plist><data>@@@@</data></plist>"},
        {"text in a Boolean", "<plist><true>yes</true></plist>"},
        {"element inside a string", "<plist><string>a<b/></string></plist>"},
        {"entity declarations", billionLaughs},
        {"XML nested too deep", deepXml},
        {"binary truncated", goodBinary.left(goodBinary.size() / 2)},
        {"binary bad offset table", badOffsetTable},
        {"binary bad trailer", badTrailer},
        {"binary header only", "bplist00"},
        {"binary nested too deep", nestedBinary(VLPropertyList::kMaxDepth + 10)},
        {"binary very deep", nestedBinary(200000)},
        {"binary cycle", nestedBinary(3, true)},
    };
    // Checks three things for each input: no value comes back, the code is Malformed, and there is
    // a reason to show the user.
    for (const Case &c : cases) {
        VLError error;
        const QVariant v = VLPropertyList::fromData(c.bytes, &error);
        EXPECT_FALSE(v.isValid()) << c.name;
        EXPECT_EQ(error.code(), VLPropertyList::Malformed) << c.name << ": " << qPrintable(error.description());
        EXPECT_FALSE(error.failureReason().isEmpty()) << c.name;
    }
    // Within the limit is fine.
    EXPECT_TRUE(VLPropertyList::fromData(nestedBinary(VLPropertyList::kMaxDepth - 1)).isValid());
}

TEST_F(VLPropertyListTest, SharedObjectsThatWouldExplodeAreRefused)
{
    // Object N is an array holding object N+1 twice: 2^40 objects once expanded.
    const int levels = 40;
    // Written with one-byte offsets and references, which is enough here. Each array takes 3
    // bytes, so object i starts at 8 + 3i and the last one, object 39, at 125.
    QByteArray out("bplist00");
    QList<quint8> offsets;
    for (int i = 0; i < levels; ++i) {
        offsets.append(quint8(out.size()));
        if (i == levels - 1) {
            out.append(char(0x09)); // true
        } else {
            out.append(char(0xA2));
            // Both elements refer to the same next object, so each level doubles the count: after
            // 39 levels the single true value would be reached 2^39 times, from a file of under
            // 200 bytes. There is no cycle and no bad reference, so checking those alone would not
            // catch it.
            out.append(char(i + 1));
            out.append(char(i + 1));
        }
    }
    const int table = int(out.size());
    for (quint8 o : offsets)
        out.append(char(o));
    QByteArray trailer(32, '\0');
    // One-byte offsets and one-byte references. The count and the table position are eight-byte
    // numbers with the highest byte first, so setting their last bytes, 15 and 31, is enough for
    // 40 and 126.
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = char(levels);
    trailer[31] = char(table);
    VLError error;
    EXPECT_FALSE(VLPropertyList::fromData(out + trailer, &error).isValid());
    EXPECT_EQ(error.code(), VLPropertyList::Malformed);
}

TEST_F(VLPropertyListTest, WritingRefusesWhatIsNotAPropertyList)
{
    struct Case {
        const char *name;
        QVariant value;
    };
    // The bad value is put at the root, inside containers and in a key, so the check has to reach
    // the whole tree. Control characters such as U+0001 and a lone surrogate cannot appear in XML
    // 1.0 text, and the binary writer is expected to refuse them as well.
    const Case cases[] = {
        {"invalid", QVariant()},
        {"point", QVariant::fromValue(QPoint(1, 2))},
        {"nested in a list", QVariantList{1, QVariant::fromValue(QSize(1, 2))}},
        {"nested in a dict", QVariantMap{{QStringLiteral("k"), QVariant()}}},
        {"control character", QStringLiteral("a\x01")},
        {"control character in a key", QVariantMap{{QStringLiteral("k\x02"), 1}}},
        {"lone surrogate", QString(QChar(0xD800))},
        {"invalid date", QDateTime()},
    };
    for (const Case &c : cases) {
        VLError error;
        // An empty byte array is how both writers report failure. The code is checked for XML,
        // while toBinary is called without an error argument.
        EXPECT_TRUE(VLPropertyList::toXML(c.value, &error).isEmpty()) << c.name;
        EXPECT_EQ(error.code(), VLPropertyList::NotPropertyList) << c.name;
        EXPECT_TRUE(VLPropertyList::toBinary(c.value).isEmpty()) << c.name;
    }
    // A failed write leaves the old file as it was.
    const QString path = m_dir + "/keep.plist";
    ASSERT_TRUE(VLPropertyList::writeToFile(QVariantMap{{QStringLiteral("a"), 1}}, path));
    const QByteArray before = ZarvoTest::readFile(path);
    // The invalid element makes this write fail for a path that already holds a good file, and the
    // bytes are compared with the copy read just before.
    EXPECT_FALSE(VLPropertyList::writeToFile(QVariantList{QVariant()}, path));
    EXPECT_EQ(ZarvoTest::readFile(path), before);
    // A folder that does not exist is an error, not a crash.
    VLError error;
    EXPECT_FALSE(VLPropertyList::writeToFile(QVariantMap(), m_dir + "/no/such/dir/x.plist", &error));
    // A failure to open or write the file has its own code, distinct from the NotPropertyList
    // given for a bad value.
    EXPECT_EQ(error.code(), VLPropertyList::WriteFailed);
    EXPECT_FALSE(VLPropertyList::fromFile(m_dir + "/missing.plist", &error).isValid());
}

TEST_F(VLPropertyListTest, IntegerWidthsFollowTheValue)
{
    // The narrow Qt integer types write as integers and read back as 64-bit ones.
    const QVariantList in{int(-5), uint(7), qint64(-9), quint64(12), float(0.5f)};
    const QVariant back = VLPropertyList::fromData(VLPropertyList::toXML(in));
    // An unsigned input comes back signed when it fits: uint(7) and quint64(12) read as qint64,
    // and the sample above expects quint64 from 2^63 upwards. The float 0.5f is exact in binary,
    // so it widens to precisely 0.5.
    EXPECT_TRUE(sameValue(back, QVariantList{qint64(-5), qint64(7), qint64(-9), qint64(12), 0.5}));
}

} // namespace
