#include "VLTextEncoding.h"
#include "ZarvoTest.h"

#include <QByteArrayView>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

namespace {

struct Codec {
    const char *pythonName;
    VLEightBitEncoding encoding;
};

const Codec kCodecs[] = {
    {"mac_roman", VLEightBitEncoding::MacRoman},
    {"cp1252", VLEightBitEncoding::Windows1252},
};

// Windows-1252 leaves these undefined; we read them as the C1 control of the same value.
bool isUndefined1252(int b)
{
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

QList<QByteArray> pythonLines(const QString &script, const QStringList &args = {},
                              const QByteArray &input = {})
{
    const auto r = ZarvoTest::python(script, args, input);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QList<QByteArray> lines = r.out.trimmed().split('\n');
    return lines;
}

} // namespace

// Every byte decodes as Python's codec decodes it (the oracle), and encodes back.
TEST(VLTextEncodingTest, ByteTablesAgreeWithPython)
{
    const QString script = QStringLiteral(
        "import sys\n"
        "for b in range(256):\n"
        "    try: print(ord(bytes([b]).decode(sys.argv[1])))\n"
        "    except UnicodeDecodeError: print(-1)\n");
    for (const Codec &c : kCodecs) {
        SCOPED_TRACE(c.pythonName);
        const QList<QByteArray> lines = pythonLines(script, {QString::fromLatin1(c.pythonName)});
        ASSERT_EQ(lines.size(), 256);
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        const QString decoded = VLTextEncoding::decode(all, c.encoding);
        ASSERT_EQ(decoded.size(), 256);
        for (int b = 0; b < 256; ++b) {
            const int expected = lines[b].toInt();
            if (expected < 0) {
                ASSERT_EQ(c.encoding, VLEightBitEncoding::Windows1252);
                ASSERT_TRUE(isUndefined1252(b)) << b;
                EXPECT_EQ(decoded[b].unicode(), b) << b;
            } else {
                EXPECT_EQ(decoded[b].unicode(), expected) << "byte " << b;
            }
        }
        // Every byte survives a round trip, undefined ones included.
        EXPECT_EQ(VLTextEncoding::encode(decoded, c.encoding), all);
    }
}

// Encoding every character of the basic plane gives exactly what Python gives with
// errors="replace": the same byte for mapped characters, '?' for all others.
TEST(VLTextEncodingTest, EncodingTheWholeBasicPlaneAgreesWithPython)
{
    QString text;
    for (int u = 0; u < 0x10000; ++u) {
        if (u < 0xD800 || u > 0xDFFF)
            text.append(QChar(char16_t(u)));
    }
    const QString script = QStringLiteral(
        "import sys\n"
        "s = ''.join(chr(u) for u in range(0x10000) if not 0xD800 <= u <= 0xDFFF)\n"
        "sys.stdout.write(s.encode(sys.argv[1], errors='replace').hex())\n");
    for (const Codec &c : kCodecs) {
        SCOPED_TRACE(c.pythonName);
        const auto r = ZarvoTest::python(script, {QString::fromLatin1(c.pythonName)});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        const QByteArray expected = QByteArray::fromHex(r.out);
        const QByteArray ours = VLTextEncoding::encode(text, c.encoding);
        ASSERT_EQ(ours.size(), expected.size());
        int differences = 0;
        for (qsizetype i = 0; i < ours.size(); ++i) {
            if (ours[i] == expected[i])
                continue;
            // Python cannot encode the C1 controls we read the undefined bytes as.
            const char16_t u = text[i].unicode();
            EXPECT_TRUE(c.encoding == VLEightBitEncoding::Windows1252 && isUndefined1252(u))
                << "U+" << std::hex << int(u);
            ++differences;
        }
        EXPECT_EQ(differences, c.encoding == VLEightBitEncoding::Windows1252 ? 5 : 0);
    }
}

TEST(VLTextEncodingTest, EncodeReplacesOneByteForEachUnmappableCodePoint)
{
    // A character outside the basic plane is one code point: one replacement byte.
    const QString text = QStringLiteral("a\U0001F600b\u65E5");
    EXPECT_EQ(VLTextEncoding::encode(text, VLEightBitEncoding::MacRoman), QByteArray("a?b?"));
    EXPECT_EQ(VLTextEncoding::encode(text, VLEightBitEncoding::Windows1252, '_'), QByteArray("a_b_"));
    EXPECT_FALSE(VLTextEncoding::canEncode(text, VLEightBitEncoding::MacRoman));
    EXPECT_TRUE(VLTextEncoding::canEncode(QStringLiteral("Caf\u00E9 \u2260 \u20AC"), VLEightBitEncoding::MacRoman));
    EXPECT_FALSE(VLTextEncoding::canEncode(QStringLiteral("\u2260"), VLEightBitEncoding::Windows1252));
}

// Container text relies on Qt's UTF-8 check being strict. Python's strict decoder is the
// oracle: overlong forms, surrogates, code points past U+10FFFF and cut sequences are all
// invalid.
TEST(VLTextEncodingTest, QtUTF8ValidityAgreesWithPython)
{
    QList<QByteArray> samples = {
        "", "plain", "\xC3\xA9", "\xC3", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\xA0\x80",
        "\xED\x9F\xBF", "\xED\xA0\x80", "\xEF\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80", "a\xE2\x82",
        "\xE2\x82\xAC", "\xE2\x82\xACx\xE2",
    };
    // Deterministic noise biased towards the interesting bytes.
    quint32 seed = 12345;
    const char pool[] = {'a', '\x80', '\xBF', '\xC2', '\xDF', '\xE0', '\xED', '\xEF', '\xF0', '\xF4', '\xF5', '\xA0', '\x9F', '\x90', '\x8F'};
    for (int i = 0; i < 3000; ++i) {
        QByteArray s;
        seed = seed * 1103515245 + 12345;
        const int len = int((seed >> 16) % 6);
        for (int k = 0; k < len; ++k) {
            seed = seed * 1103515245 + 12345;
            s.append(pool[(seed >> 16) % sizeof pool]);
        }
        samples.append(s);
    }
    QByteArray input;
    for (const QByteArray &s : samples)
        input += s.toHex() + '\n';
    const QString script = QStringLiteral(
        "import sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    try: bytes.fromhex(line).decode('utf-8'); print(1)\n"
        "    except UnicodeDecodeError: print(0)\n");
    const auto r = ZarvoTest::python(script, {}, input);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QList<QByteArray> lines = r.out.split('\n');
    ASSERT_GE(lines.size(), samples.size());
    for (qsizetype i = 0; i < samples.size(); ++i)
        EXPECT_EQ(QByteArrayView(samples[i]).isValidUtf8(), lines[i] == "1") << samples[i].toHex().constData();
}

TEST(VLTextEncodingTest, ContainerTextReadsUTF8FirstThenTheFallback)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        VLEightBitEncoding fallback;
        QString expected;
    };
    const Case cases[] = {
        {"ASCII", "Kick 01", VLEightBitEncoding::MacRoman, QStringLiteral("Kick 01")},
        {"valid UTF-8 wins", "Caf\xC3\xA9", VLEightBitEncoding::MacRoman, QStringLiteral("Caf\u00E9")},
        {"Mac OS Roman fallback", "Caf\x8E", VLEightBitEncoding::MacRoman, QStringLiteral("Caf\u00E9")},
        {"Windows-1252 fallback", "Caf\xE9 \x80", VLEightBitEncoding::Windows1252, QStringLiteral("Caf\u00E9 \u20AC")},
        {"trailing NUL and pad", QByteArray("Snare\0\0", 7), VLEightBitEncoding::MacRoman, QStringLiteral("Snare")},
        {"fixed field cut at the first NUL", QByteArray("ab\0garbage\xFF", 11), VLEightBitEncoding::Windows1252, QStringLiteral("ab")},
        {"overlong is not UTF-8", "\xC0\xAF", VLEightBitEncoding::Windows1252, QStringLiteral("\u00C0\u00AF")},
        {"an encoded surrogate is not UTF-8", "\xED\xA0\x80", VLEightBitEncoding::Windows1252,
         QStringLiteral("\u00ED\u00A0\u20AC")},
        {"a cut sequence is not UTF-8", "x\xE2\x82", VLEightBitEncoding::MacRoman, QStringLiteral("x\u201A\u00C7")},
        {"empty", QByteArray(), VLEightBitEncoding::MacRoman, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VLTextEncoding::decodeContainerText(c.bytes, c.fallback), c.expected);
    }
}

// The result is the longest prefix that fits, a valid UTF-8 text that ends between two
// user-perceived characters, for every limit.
TEST(VLTextEncodingTest, UTF8TruncationNeverCutsACharacter)
{
    const QString texts[] = {
        QStringLiteral("abc"),
        QStringLiteral("e\u0301e\u0301x"),                       // decomposed accents
        QStringLiteral("\u65E5\u672C\u8A9E"),                    // three bytes each
        QStringLiteral("a\U0001F44D\U0001F3FDb"),                 // emoji with a skin tone
        QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA"), // two flags
        QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467!"), // a ZWJ family
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QByteArray full = text.toUtf8();
        // The boundaries the result may end at, in bytes.
        QList<qsizetype> boundaries{0};
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype p = finder.toNextBoundary(); p > 0; p = finder.toNextBoundary())
            boundaries.append(text.left(p).toUtf8().size());
        for (qsizetype limit = -1; limit <= full.size() + 1; ++limit) {
            const QByteArray cut = VLTextEncoding::utf8Truncated(text, limit);
            EXPECT_LE(cut.size(), std::max<qsizetype>(limit, 0));
            EXPECT_TRUE(full.startsWith(cut));
            EXPECT_TRUE(QByteArrayView(cut).isValidUtf8());
            EXPECT_TRUE(boundaries.contains(cut.size())) << "limit " << limit << " gave " << cut.size();
            // Maximal: the next boundary would not have fitted.
            for (qsizetype b : boundaries) {
                if (b > cut.size()) {
                    EXPECT_GT(b, limit);
                    break;
                }
            }
        }
    }
    // Concretely: an accent is not separated from its letter.
    EXPECT_EQ(VLTextEncoding::utf8Truncated(QStringLiteral("e\u0301"), 2), QByteArray());
    EXPECT_EQ(VLTextEncoding::utf8Truncated(QStringLiteral("ab\u00E9"), 3), QByteArray("ab"));
}
