/*
 * Checks a single VLChunk: typed values written to and read from its body, and the chunk written
 * to files. Many bodies come from chunkWith(), which sets format and type, because these two fix
 * the byte order that the value readers and writers use, and then fills the body through the
 * reference that data() returns. Exact bytes are compared as well as round trips, since a mistake
 * made the same way in both directions would cancel out. The last tests append, replace and remove
 * chunks in flat files and resource forks and read the result back from disk.
 */
#include "VLChunk.h"

#include "VLFile.h"
#include "VLResourceFile.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <cmath>
#include <random>

namespace {

// A code from text that the test tables hold.
uint32_t fcc(const char *s)
{
    // The first character ends up in the top byte: "fmt " gives 0x666D7420. Four characters are
    // read, so a shorter string is not allowed.
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// Takes int so that a braced list can mix characters such as 'a' with values such as 0xAC, which
// do not fit a signed char.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(uint8_t(v)));
    return out;
}

// The body goes in through data(), so no length is recorded, and the description and the file
// header go by the size of the body.
std::shared_ptr<VLChunk> chunkWith(uint32_t format, const QByteArray &body, uint32_t type = VLFourCC("test"))
{
    auto c = VLChunk::chunk();
    c->setFormat(format);
    c->setType(type);
    c->data() = body;
    return c;
}

// float80FromUInt32 fills 10 bytes. Some of them are zero, so the length is passed and not
// searched for.
QByteArray float80Bytes(uint32_t v)
{
    uint8_t b[10];
    VLChunk::float80FromUInt32(v, b);
    return QByteArray(reinterpret_cast<const char *>(b), 10);
}

} // namespace

TEST(VLChunkTest, NewChunkDefaults)
{
    const auto c = VLChunk::chunk();
    EXPECT_EQ(c->format(), VLFourCC("AIFF"));
    // The order follows from format and type once they are set, as the next test shows. Nothing
    // has been set here, so it is still 1 although the format says 'AIFF', which is big-endian.
    EXPECT_EQ(c->byteOrder(), 1u);
    EXPECT_EQ(c->type(), 0u);
    EXPECT_FALSE(c->hasRecordedLength());
    EXPECT_EQ(c->length(), 0u);
    EXPECT_EQ(c->position(), 0u);
    EXPECT_FALSE(c->uuid().has_value());
    EXPECT_TRUE(c->name().isNull());
    EXPECT_FALSE(c->used());
}

TEST(VLChunkTest, FormatAndTypeFixTheByteOrder)
{
    struct Case {
        const char *format;
        const char *type;
        uint32_t order;
    };
    // 1 is little-endian and 2 big-endian. 'anal' is the exception among the types: it is
    // big-endian even in WAVE and Wave64. 'ULAW' shows that a format outside the WAVE family gets
    // 2 with an arbitrary type.
    const Case cases[] = {
        {"WAVE", "fmt ", 1}, {"ACID", "acid", 1}, {"WV64", "fmt ", 1}, {"AIFF", "COMM", 2},
        {"APLL", "basc", 2}, {"CAFF", "desc", 2}, {"SDII", "STR ", 2}, {"ULAW", "xxxx", 2},
        {"WAVE", "anal", 2}, {"WV64", "anal", 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.format) + "/" + k.type);
        auto c = VLChunk::chunk();
        c->setFormat(fcc(k.format));
        c->setType(fcc(k.type));
        EXPECT_EQ(c->byteOrder(), k.order);
        // Setting the format again does not undo what 'anal' forces.
        c->setFormat(c->format());
        EXPECT_EQ(c->byteOrder(), k.order);
    }
}

TEST(VLChunkTest, SameBytesReadInEachByteOrder)
{
    // Eight different bytes, so a wrong order or a wrong offset gives a different value.
    const QByteArray body = bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    const auto wave = chunkWith(VLFourCC("WAVE"), body);
    const auto aiff = chunkWith(VLFourCC("AIFF"), body);
    const auto anal = chunkWith(VLFourCC("WAVE"), body, VLFourCC("anal"));
    EXPECT_EQ(wave->intValueAtByte(0), 0x04030201u);
    EXPECT_EQ(aiff->intValueAtByte(0), 0x01020304u);
    EXPECT_EQ(anal->intValueAtByte(0), 0x01020304u);
    // Bytes 02 03 from an odd offset: values need no alignment.
    EXPECT_EQ(wave->shortValueAtByte(1), 0x0302u);
    EXPECT_EQ(aiff->shortValueAtByte(1), 0x0203u);
    EXPECT_EQ(wave->longLongValueAtByte(0), 0x0807060504030201ull);
    EXPECT_EQ(aiff->longLongValueAtByte(0), 0x0102030405060708ull);
    // Codes are in file order whatever the container.
    EXPECT_EQ(wave->typeValueAtByte(0), 0x01020304u);
    EXPECT_EQ(wave->charValueAtByte(7), 8u);
}

TEST(VLChunkTest, AppendedValuesReadBackInBothOrders)
{
    // One little-endian and one big-endian format go through the same appends, which put the
    // values at offsets 0, 1, 3, 7, 15, 19 and 27.
    for (uint32_t format : {VLFourCC("WAVE"), VLFourCC("CAFF")}) {
        auto c = chunkWith(format, {});
        c->appendByte(0xAB);
        c->appendShort(0xBEEF);
        c->appendInt(0xDEADBEEF);
        c->appendLongLong(0x0123456789ABCDEFull);
        c->appendFloat(-1.5f);
        c->appendDouble(3.25e100);
        c->appendType(VLFourCC("fmt "));
        ASSERT_EQ(c->data().size(), 1 + 2 + 4 + 8 + 4 + 8 + 4);
        EXPECT_EQ(c->charValueAtByte(0), 0xABu);
        EXPECT_EQ(c->shortValueAtByte(1), 0xBEEFu);
        EXPECT_EQ(c->intValueAtByte(3), 0xDEADBEEFu);
        EXPECT_EQ(c->longLongValueAtByte(7), 0x0123456789ABCDEFull);
        // Exact equality holds because the bits are stored as they are, with no conversion that
        // could round.
        EXPECT_EQ(c->floatValueAtByte(15), -1.5f);
        EXPECT_EQ(c->doubleValueAtByte(19), 3.25e100);
        EXPECT_EQ(c->typeValueAtByte(27), VLFourCC("fmt "));
        // A type code is written in reading order, in the WAVE chunk too.
        EXPECT_EQ(c->data().mid(27), QByteArray("fmt "));
    }
    // Bytes swapped in both the writer and the reader would pass the round trip above; the stored
    // bytes of 1 settle which order is which.
    auto le = chunkWith(VLFourCC("WAVE"), {});
    le->appendInt(1);
    EXPECT_EQ(le->data(), bytes({1, 0, 0, 0}));
    auto be = chunkWith(VLFourCC("AIFF"), {});
    be->appendInt(1);
    EXPECT_EQ(be->data(), bytes({0, 0, 0, 1}));
}

TEST(VLChunkTest, ReadersNeverReadOutsideTheBody)
{
    // No byte is zero, so a zero result means a refused read. The last good offset is 12 minus the
    // size of the value, for example 8 for a 4-byte int.
    const auto c = chunkWith(VLFourCC("AIFF"), QByteArray(12, '\x7f'));
    // The 0x7f bytes would not do for float80, because such an exponent puts the value beyond
    // 2^32, which reads as 0. Two zeros and the ten bytes of 44100 make offset 2 the last good
    // one.
    const auto rate = chunkWith(VLFourCC("AIFF"), QByteArray(2, '\0') + float80Bytes(44100));
    struct Case {
        const char *reader;
        uint32_t lastGoodOffset;
        std::function<bool(uint32_t)> nonZeroAt;
    };
    // The 'data' row asks for 100 bytes: at offset 11 one is left, and the reader returns that one
    // instead of refusing.
    const Case cases[] = {
        {"char", 11, [&](uint32_t o) { return c->charValueAtByte(o) != 0; }},
        {"short", 10, [&](uint32_t o) { return c->shortValueAtByte(o) != 0; }},
        {"int", 8, [&](uint32_t o) { return c->intValueAtByte(o) != 0; }},
        {"longLong", 4, [&](uint32_t o) { return c->longLongValueAtByte(o) != 0; }},
        {"float", 8, [&](uint32_t o) { return c->floatValueAtByte(o) != 0; }},
        {"double", 4, [&](uint32_t o) { return c->doubleValueAtByte(o) != 0; }},
        {"type", 8, [&](uint32_t o) { return c->typeValueAtByte(o) != 0; }},
        {"float80", 2, [&](uint32_t o) { return rate->float80ValueAtByte(o) != 0; }},
        {"data", 11, [&](uint32_t o) { return !c->dataAtByte(o, 100).isNull(); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.reader);
        EXPECT_TRUE(k.nonZeroAt(k.lastGoodOffset));
        // The offsets near 2^32 catch a bounds check that overflows: in 32 bits 0xFFFFFFFF + 4 is
        // 3, which would look like a place inside the body.
        for (uint32_t o : {k.lastGoodOffset + 1, 12u, 0xFFFFFFF0u, 0xFFFFFFFFu})
            EXPECT_FALSE(k.nonZeroAt(o)) << o;
    }
    // With no body at all, even offset 0 is outside.
    VLChunk empty;
    EXPECT_EQ(empty.intValueAtByte(0), 0u);
    EXPECT_TRUE(empty.dataAtByte(0, 1).isNull());
    EXPECT_TRUE(empty.pascalStringAtByte(0).isNull());
}

TEST(VLChunkTest, Float80KnownEncodings)
{
    // 44100 is 0xAC44, 16 bits long, so the exponent is 15 above the bias of 0x3FFF, which gives
    // 0x400E. The digits are shifted up until the leading 1 sits in the top bit of the mantissa.
    EXPECT_EQ(float80Bytes(44100), bytes({0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    // Zero has no leading 1 to shift up, and its encoding is all zero bytes.
    EXPECT_EQ(float80Bytes(0), QByteArray(10, '\0'));
    EXPECT_EQ(float80Bytes(1), bytes({0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(float80Bytes(0xFFFFFFFF), bytes({0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));

    // The single byte in front puts the two values at the odd offsets 1 and 11.
    auto c = chunkWith(VLFourCC("WAVE"), {});
    c->appendByte(9);
    c->appendAsFloat80(44100);
    c->appendAsFloat80(0);
    // Big-endian whatever the chunk's byte order.
    EXPECT_EQ(c->data().mid(1, 10), float80Bytes(44100));
    EXPECT_EQ(c->float80ValueAtByte(1), 44100u);
    EXPECT_EQ(c->float80ValueAtByte(11), 0u);
}

TEST(VLChunkTest, Float80RoundTripsEveryKindOfInteger)
{
    std::vector<uint32_t> values = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000,
                                    176400, 192000, 352800, 384000, 705600, 768000};
    // Powers of two and their neighbours cover the bit lengths with a single bit set, with all
    // bits set and with both end bits set. For k = 0, p - 1 adds zero.
    for (int k = 0; k < 32; ++k) {
        const uint32_t p = uint32_t(1) << k;
        values.push_back(p);
        values.push_back(p - 1);
        values.push_back(p + 1);
    }
    values.push_back(0xFFFFFFFF);
    for (uint32_t v : values) {
        uint8_t b[10];
        VLChunk::float80FromUInt32(v, b);
        ASSERT_EQ(VLChunk::uInt32FromFloat80(b), v);
    }
    // A fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 1000000; ++i) {
        // The shift by 0 to 31 spreads the values over all bit lengths; without it about half of
        // them would have the top bit set.
        const uint32_t v = rng() >> (rng() % 32);
        uint8_t b[10];
        VLChunk::float80FromUInt32(v, b);
        ASSERT_EQ(VLChunk::uInt32FromFloat80(b), v);
    }
}

TEST(VLChunkTest, Float80BytesEqualPythonAifc)
{
    std::vector<uint32_t> values = {1, 2, 3, 8000, 11025, 22050, 44100, 48000, 96000, 192000, 0xFFFFFFFF};
    for (int k = 0; k < 32; ++k) {
        const uint32_t p = uint32_t(1) << k;
        values.insert(values.end(), {p, p - 1, p + 1});
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i)
        values.push_back(rng() >> (rng() % 32));
    // Zero gets in as p - 1 for k = 0 and from random values shifted away completely.
    // Float80KnownEncodings checks it instead.
    values.erase(std::remove(values.begin(), values.end(), 0u), values.end());
    QByteArray input;
    // One decimal number per line. The script answers with one line of hex for each, in the same
    // order, so the comparison can go by index.
    for (uint32_t v : values)
        input += QByteArray::number(v) + '\n';
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, io, warnings
warnings.simplefilter('ignore')
import aifc
out = []
for line in sys.stdin:
    f = io.BytesIO()
    aifc._write_float(f, int(line))
    out.append(f.getvalue().hex())
print('\n'.join(out))
)"),
                                     {}, input);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // Comes before the loop, which would otherwise index past the lines that the script printed.
    ASSERT_EQ(size_t(lines.size()), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(float80Bytes(values[i]).toHex(), lines[qsizetype(i)]) << values[i];
}

TEST(VLChunkTest, Float80ReadingRoundsByTheLastBitShiftedOut)
{
    struct Case {
        QByteArray bytes;
        uint32_t expected;
    };
    // The expected values follow from one rule: the top 32 mantissa bits are shifted right by 0x1E
    // minus the low exponent byte, and the last bit shifted out is added. For 44100.5 the shift is
    // 16: 0xAC448000 leaves 0xAC44, the bit below is 1, and the result is 44101. For 44100.25 the
    // bits are 0xAC444000 and that bit is 0. The difference is taken modulo 256, so an exponent
    // byte of 0xFE gives a shift of 32 and 0x1F one of 255.
    const Case cases[] = {
        // 22254.5454...: the first bit below the integer is set, so it rounds up.
        {bytes({0x40, 0x0D, 0xAD, 0xDD, 0x1D, 0x17, 0x45, 0xD1, 0x74, 0x5D}), 22255},
        // 11127.27...: the first bit below is clear.
        {bytes({0x40, 0x0C, 0xAD, 0xDD, 0x1D, 0x17, 0x45, 0xD1, 0x74, 0x5D}), 11127},
        // 44100.5 rounds up, 44100.25 does not.
        {bytes({0x40, 0x0E, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}), 44101},
        {bytes({0x40, 0x0E, 0xAC, 0x44, 0x40, 0, 0, 0, 0, 0}), 44100},
        // Sign and exponent high byte are ignored.
        {bytes({0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}), 44100},
        // 2^32 and beyond: the shift wraps past 32 and nothing is left.
        {bytes({0x40, 0x1F, 0x80, 0, 0, 0, 0, 0, 0, 0}), 0},
        {bytes({0x40, 0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), 0},
        // A shift of exactly 32 keeps only the rounding bit.
        {bytes({0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}), 1},
        {bytes({0x3F, 0xFE, 0x40, 0, 0, 0, 0, 0, 0, 0}), 0},
        // 0.75: shift 33, every bit gone.
        {bytes({0x3F, 0xFD, 0xC0, 0, 0, 0, 0, 0, 0, 0}), 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.bytes.toHex().toStdString());
        EXPECT_EQ(chunkWith(VLFourCC("AIFF"), k.bytes)->float80ValueAtByte(0), k.expected);
    }
}

TEST(VLChunkTest, PascalStrings)
{
    struct Case {
        QString value;
        bool pad;
        QByteArray expected;
    };
    // The count byte is part of the size that the pad makes even: "abc" takes 4 bytes and gets no
    // pad, "abcd" takes 5 and gets one. Accents are folded away, so é counts as one plain e. The
    // count has a single byte, so 300 characters are cut to 255.
    const Case cases[] = {
        {QStringLiteral("abc"), false, bytes({3, 'a', 'b', 'c'})},
        {QStringLiteral("abc"), true, bytes({3, 'a', 'b', 'c'})},
        {QStringLiteral("abcd"), true, bytes({4, 'a', 'b', 'c', 'd', 0})},
        {QStringLiteral("Café"), false, bytes({4, 'C', 'a', 'f', 'e'})},
        {QString(), false, bytes({0})},
        {QString(), true, bytes({0, 0})},
        {QStringLiteral(""), true, bytes({0, 0})},
        {QString(300, QChar('x')), false, QByteArray(1, char(255)) + QByteArray(255, 'x')},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value.toStdString());
        VLChunk c;
        c.appendAsPascalString(k.value, k.pad);
        EXPECT_EQ(c.data(), k.expected);
    }
    // At offset 5 the count says 5 but one byte follows, and the reader returns null rather than
    // the part that is there. A count of 0 gives null too, so the result does not tell an empty
    // string from a bad offset.
    const auto c = chunkWith(VLFourCC("AIFF"), bytes({3, 'a', 'b', 'c', 0, 5, 'x'}));
    EXPECT_EQ(c->pascalStringAtByte(0), QStringLiteral("abc"));
    EXPECT_TRUE(c->pascalStringAtByte(4).isNull()); // count 0
    EXPECT_TRUE(c->pascalStringAtByte(5).isNull()); // runs past the body
    EXPECT_TRUE(c->pascalStringAtByte(7).isNull());
}

TEST(VLChunkTest, CStrings)
{
    struct Case {
        QString value;
        bool pad;
        QByteArray expected;
    };
    // Explicit lengths such as QByteArray("ab", 3) take in the literal's closing NUL. That NUL
    // counts towards the even size: "ab" makes 3 bytes and gets a pad, "abc" makes 4 and does not.
    // ß is written as ss, which makes 6 letters and the NUL.
    const Case cases[] = {
        {QStringLiteral("ab"), false, QByteArray("ab", 3)},
        {QStringLiteral("ab"), true, QByteArray("ab\0", 4)},
        {QStringLiteral("abc"), true, QByteArray("abc", 4)},
        {QStringLiteral("Grüße"), false, QByteArray("Grusse", 7)},
        {QString(), true, QByteArray(1, '\0')},
    };
    for (const Case &k : cases) {
        VLChunk c;
        c.appendAsCString(k.value, k.pad);
        EXPECT_EQ(c.data(), k.expected) << k.value.toStdString();
    }
    struct Sized {
        QString value;
        uint32_t size;
        QByteArray expected;
    };
    // The size is that of the whole field including its NUL, so at most size - 1 characters of
    // text get in: "abcd" in 4 bytes becomes "abc" and a NUL. Size 1 leaves room for the NUL
    // alone, and size 0 writes nothing.
    const Sized sized[] = {
        {QStringLiteral("abcdef"), 4, QByteArray("abc", 4)},
        {QStringLiteral("ab"), 4, QByteArray("ab\0", 4)},
        {QStringLiteral("abc"), 4, QByteArray("abc", 4)},
        {QStringLiteral("abcd"), 4, QByteArray("abc", 4)},
        {QString(), 3, QByteArray(3, '\0')},
        {QStringLiteral("abc"), 0, QByteArray()},
        {QStringLiteral("abc"), 1, QByteArray(1, '\0')},
    };
    for (const Sized &k : sized) {
        VLChunk c;
        c.appendAsCStringSize(k.value, k.size);
        EXPECT_EQ(c.data(), k.expected) << k.value.toStdString() << " " << k.size;
    }
}

TEST(VLChunkTest, AppendStringWritesWholeCharactersAndCountsBytes)
{
    VLChunk c;
    // Five characters but 7 bytes, as ü and ß take two each in UTF-8. Unlike the C and Pascal
    // string writers, this one keeps them as they are.
    EXPECT_EQ(c.appendString(QStringLiteral("Grüße")), 7);
    EXPECT_EQ(c.data(), QStringLiteral("Grüße").toUtf8());
    EXPECT_EQ(c.appendString(QString()), 0);
    EXPECT_EQ(c.data().size(), 7);

    struct Sized {
        QString value;
        uint32_t size;
        QByteArray expected;
        // The bytes of text written, without the zeros that fill the field, so it can be smaller
        // than size.
        qsizetype textBytes;
    };
    // Zeros fill the field up to size, but text that takes all of it leaves no closing NUL, as
    // "abcdef" in 3 bytes shows. The emoji needs 4 bytes where 2 are left and is dropped whole.
    // The e with its combining mark takes 3 bytes and does not fit in 2, and the x behind it is
    // not pulled forward.
    const Sized cases[] = {
        {QStringLiteral("abc"), 5, QByteArray("abc\0", 5), 3},
        {QStringLiteral("abcdef"), 3, QByteArray("abc"), 3},
        // é is two bytes: it does not fit in the last byte.
        {QStringLiteral("abé"), 3, QByteArray("ab\0", 3), 2},
        {QStringLiteral("aé\U0001F600"), 5, QByteArray("a\xC3\xA9\0", 5), 3},
        // A letter keeps its combining mark.
        {QStringLiteral("e\u0301x"), 2, QByteArray(2, '\0'), 0},
        {QString(), 2, QByteArray(2, '\0'), 0},
    };
    for (const Sized &k : cases) {
        VLChunk s;
        EXPECT_EQ(s.appendString(k.value, k.size), k.textBytes) << k.value.toStdString();
        EXPECT_EQ(s.data(), k.expected) << k.value.toStdString();
    }
}

TEST(VLChunkTest, TextReaders)
{
    const auto c = chunkWith(VLFourCC("AIFF"), QByteArray("abc\0def", 7));
    EXPECT_EQ(c->cStringAtByte(0), QStringLiteral("abc"));
    EXPECT_EQ(c->cStringAtByte(4), QStringLiteral("def")); // no NUL: to the end
    EXPECT_EQ(c->cStringAtByte(7), QStringLiteral(""));
    // Past the end cStringAtByte gives an empty string that is not null, while dataAtByte below
    // gives null already at the end of the body.
    EXPECT_FALSE(c->cStringAtByte(99).isNull());
    EXPECT_EQ(c->stringAtByte(4, 2), QStringLiteral("de"));
    EXPECT_EQ(c->stringAtByte(4, 100), QStringLiteral("def"));
    EXPECT_EQ(c->stringAtByte(7, 1), QStringLiteral(""));
    EXPECT_EQ(c->dataAtByte(5, 100), QByteArray("ef"));
    EXPECT_TRUE(c->dataAtByte(7, 1).isNull());

    // UTF-8 when valid, else the container's 8-bit encoding.
    const QByteArray latin = bytes({'c', 'a', 'f', 0xE9});
    // 0xE9 as the last byte would begin a UTF-8 sequence with nothing after it, so the text is not
    // valid UTF-8. The same byte is é for WAVE and Wave64, and È in Mac Roman, which the AIFF line
    // expects.
    EXPECT_EQ(chunkWith(VLFourCC("WAVE"), latin)->stringAtByte(0, 4), QStringLiteral("café"));
    EXPECT_EQ(chunkWith(VLFourCC("WV64"), latin)->stringAtByte(0, 4), QStringLiteral("café"));
    EXPECT_EQ(chunkWith(VLFourCC("AIFF"), latin)->stringAtByte(0, 4), QStringLiteral("cafÈ"));
    const QByteArray utf8 = QStringLiteral("café").toUtf8();
    EXPECT_EQ(chunkWith(VLFourCC("AIFF"), utf8)->cStringAtByte(0), QStringLiteral("café"));
    EXPECT_EQ(chunkWith(VLFourCC("WAVE"), utf8)->cStringAtByte(0), QStringLiteral("café"));
}

TEST(VLChunkTest, StringForID)
{
    // A CAF string table: a count, then a 4-byte ID and an 8-byte offset for each string, then the
    // text. Offsets count from the end of the table, here byte 28 (4 + 2 * 12), so offset 4 finds
    // "xyz" at byte 32.
    auto strg = chunkWith(VLFourCC("CAFF"), {}, VLFourCC("strg"));
    strg->appendInt(2);
    strg->appendInt(1);
    strg->appendLongLong(0);
    strg->appendInt(7);
    strg->appendLongLong(4);
    strg->data().append(QByteArray("abc\0xyz\0", 8));
    EXPECT_EQ(strg->stringForID(1), QStringLiteral("abc"));
    EXPECT_EQ(strg->stringForID(7), QStringLiteral("xyz"));
    EXPECT_TRUE(strg->stringForID(3).isNull());
    EXPECT_TRUE(strg->stringForID(0).isNull());

    // The same bytes under another format or another type are not taken for a string table.
    auto wrongFormat = chunkWith(VLFourCC("AIFF"), strg->data(), VLFourCC("strg"));
    EXPECT_TRUE(wrongFormat->stringForID(1).isNull());
    auto wrongType = chunkWith(VLFourCC("CAFF"), strg->data(), VLFourCC("info"));
    EXPECT_TRUE(wrongType->stringForID(1).isNull());

    // Damaged tables: counts and offsets that point anywhere.
    struct Case {
        uint32_t count;
        uint64_t offset;
    };
    // The rows aim at different sums. 0x15555555 entries of 12 bytes plus the 4-byte count come to
    // exactly 2^32, which is 0 in 32 bits. With one entry the text starts at byte 16, so adding an
    // offset of 2^64 - 1 or 2^64 - 16 wraps to 15 or 0. A count of 2 needs a table of 28 bytes
    // where the whole body has 19.
    const Case damaged[] = {{0xFFFFFFFF, 0}, {0x15555555, 0}, {1, 0xFFFFFFFFFFFFFFFFull},
                            {1, 0xFFFFFFFFFFFFFFF0ull}, {1, 100}, {2, 0}};
    for (const Case &k : damaged) {
        auto c = chunkWith(VLFourCC("CAFF"), {}, VLFourCC("strg"));
        c->appendInt(k.count);
        c->appendInt(9);
        c->appendLongLong(k.offset);
        c->data().append("hi", 3);
        EXPECT_TRUE(c->stringForID(9).isNull()) << k.count << " " << k.offset;
    }
    // Two bytes do not even hold the count.
    auto tooShort = chunkWith(VLFourCC("CAFF"), bytes({0, 0}), VLFourCC("strg"));
    EXPECT_TRUE(tooShort->stringForID(1).isNull());
}

TEST(VLChunkTest, ReplaceIntOnlyInsideTheBody)
{
    auto c = chunkWith(VLFourCC("WAVE"), QByteArray(6, '\0'));
    // Bytes 2 to 5 are the last four of the body, written in the little-endian order of WAVE.
    c->replaceIntAtByte(2, 0x01020304);
    EXPECT_EQ(c->data(), bytes({0, 0, 4, 3, 2, 1}));
    // One byte too far: nothing is written, not even the three bytes that would fit, and the body
    // does not grow.
    c->replaceIntAtByte(3, 0xFFFFFFFF);
    // In 32 bits 0xFFFFFFFE + 4 is 2, so a check done in 32 bits would let this through.
    c->replaceIntAtByte(0xFFFFFFFE, 0xFFFFFFFF);
    EXPECT_EQ(c->data(), bytes({0, 0, 4, 3, 2, 1}));
}

TEST(VLChunkTest, PadsAndRawBytes)
{
    VLChunk c;
    // The pad goes in when the size is odd, and an empty body counts as even.
    c.appendPadByte();
    EXPECT_TRUE(c.data().isEmpty());
    c.appendBytes("abc", 3);
    c.appendPadByte();
    EXPECT_EQ(c.data(), QByteArray("abc", 4));
    // This one adds the given number of zeros whatever the size: 4 bytes, 3 zeros and the z make
    // 8.
    c.appendPadOfLength(3);
    c.appendData(QByteArray("z"));
    EXPECT_EQ(c.data(), QByteArray("abc\0\0\0\0z", 8));
}

TEST(VLChunkTest, AccessorsTablesAndDescription)
{
    struct Even {
        const char *format;
        const char *type;
        bool even;
    };
    // The answer depends on format and type together: 'MIDI' is true in AIFF and false in WAVE,
    // 'APPL' true in AIFF and false in REX1.
    const Even even[] = {{"WAVE", "data", true}, {"ACID", "smpl", true}, {"WAVE", "labl", true},
                         {"WAVE", "ltxt", true}, {"WAVE", "LIST", false}, {"WAVE", "MIDI", false},
                         {"AIFF", "APPL", true}, {"APLL", "COMT", true}, {"AIFF", "NAME", true},
                         {"AIFF", "MIDI", true}, {"AIFF", "SSND", false}, {"CAFF", "iXML", true},
                         {"WV64", "data", false}, {"REX1", "APPL", false}};
    for (const Even &k : even)
        EXPECT_EQ(VLChunk::requiresEvenSize(fcc(k.format),
                                            fcc(k.type)),
                  k.even)
            << k.format << "/" << k.type;

    auto c = VLChunk::chunk();
    c->setPosition(100);
    // The body follows a header whose size depends on the format: 8 bytes for AIFF, 12 for CAF
    // with its 8-byte size, 24 for Wave64 with its 16-byte identifier. The position stays at 100
    // throughout.
    EXPECT_EQ(c->dataPosition(), 108u);
    c->setFormat(VLFourCC("CAFF"));
    EXPECT_EQ(c->dataPosition(), 112u);
    c->setFormat(VLFourCC("WV64"));
    EXPECT_EQ(c->dataPosition(), 124u);

    // Casting a double that is out of range to an integer is undefined in C++, so such values are
    // clamped: negatives and NaN give 0, and 5e12 gives the largest value. Fractions are cut off,
    // not rounded.
    EXPECT_EQ(VLChunk::uInt32FromDouble(-3.5), 0u);
    EXPECT_EQ(VLChunk::uInt32FromDouble(3.99), 3u);
    EXPECT_EQ(VLChunk::uInt32FromDouble(5e12), 0xFFFFFFFFu);
    EXPECT_EQ(VLChunk::uInt32FromDouble(std::nan("")), 0u);
    EXPECT_EQ(VLChunk::doubleFromUInt32(0xFFFFFFFF), 4294967295.0);

    c->setType(VLFourCC("data"));
    // A recorded length with an empty body is how sample data comes out of a chunk walk; the
    // description shows that length and marks the chunk as not loaded.
    c->setLength(1234);
    EXPECT_EQ(c->description(), QStringLiteral("VLChunk 'data' 1234 bytes (not loaded)"));
    auto d = chunkWith(VLFourCC("WAVE"), QByteArray("abc"), VLFourCC("fmt "));
    EXPECT_EQ(d->description(), QStringLiteral("VLChunk 'fmt ' 3 bytes "));

    // reset empties the body and the identity, and keeps where the chunk came from.
    c->data() = "xyz";
    c->setSubtype(VLFourCC("INFO"));
    c->setChunkID(5);
    c->setName(QStringLiteral("n"));
    c->setUUID(VLUUID::CAFVLAnUUID());
    c->setIsUsed(true);
    // Whoever reuses the chunk after this gets the old position, recorded length, UUID and used
    // mark along with it.
    c->reset();
    EXPECT_TRUE(c->data().isEmpty());
    EXPECT_EQ(c->type(), 0u);
    EXPECT_EQ(c->subtype(), 0u);
    EXPECT_EQ(c->chunkID(), 0);
    EXPECT_TRUE(c->name().isNull());
    EXPECT_EQ(c->format(), VLFourCC("WV64"));
    EXPECT_EQ(c->uuid(), VLUUID::CAFVLAnUUID());
    EXPECT_EQ(c->length(), 1234u);
    EXPECT_EQ(c->position(), 100u);
    EXPECT_TRUE(c->used());
}

// --- Files --------------------------------------------------------------------------------

namespace {

// The content is on disk before VLFile opens it, so an appended chunk lands behind it.
std::shared_ptr<VLFile> fileWithBytes(const QString &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir + QLatin1Char('/') + name;
    ZarvoTest::writeFile(path, content);
    return VLFile::createWithPath(path);
}

} // namespace

TEST(VLChunkTest, FlatWriteHeaderLayouts)
{
    struct Case {
        const char *format;
        const char *type;
        QByteArray expected;
    };
    const QByteArray body("xyz");
    // AIFF and WAVE store the body's 3 in four bytes, each in its own order, and CAF stores it in
    // eight. Wave64 counts its header as well: 24 + 3 is 27, or 0x1B. No pad byte follows the odd
    // body, so a chunk that needs one has to have it in its body, where appendPadByte puts it.
    const Case cases[] = {
        {"AIFF", "NAME", QByteArray("NAME\0\0\0\3xyz", 11)},
        {"WAVE", "note", QByteArray("note\3\0\0\0xyz", 11)},
        {"CAFF", "info", QByteArray("info\0\0\0\0\0\0\0\3xyz", 15)},
        {"WV64", "fmt ", QByteArray("fmt \xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A"
                                    "\x1B\0\0\0\0\0\0\0xyz",
                                    27)},
    };
    const QString dir = ZarvoTest::makeTempDir();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.format);
        auto c = chunkWith(fcc(k.format), body,
                           fcc(k.type));
        auto f = fileWithBytes(dir, QString::fromLatin1(k.format), QByteArray("HEAD"));
        ASSERT_TRUE(f);
        VLError e;
        ASSERT_TRUE(c->appendToFile(*f, &e)) << e.description().toStdString();
        EXPECT_EQ(ZarvoTest::readFile(f->path()), QByteArray("HEAD") + k.expected);
        // The body given in pieces after the chunk's data: the same header and bytes.
        auto split = chunkWith(fcc(k.format), QByteArray("x"), fcc(k.type));
        auto g = fileWithBytes(dir, QString::fromLatin1(k.format) + QStringLiteral("-pieces"), QByteArray("HEAD"));
        // The header goes out first, so its size has to count the pieces beforehand: x, y, an
        // empty piece and z add up to the same 3 bytes.
        ASSERT_TRUE(split->appendToFile(*g, QList<QByteArray>{QByteArray("y"), QByteArray(), QByteArray("z")}, &e))
            << e.description().toStdString();
        EXPECT_EQ(ZarvoTest::readFile(g->path()), QByteArray("HEAD") + k.expected);
    }
    // A CAF 'uuid' chunk counts and writes its identifier.
    auto u = chunkWith(VLFourCC("CAFF"), body, VLFourCC("uuid"));
    u->setUUID(VLUUID::CAFVLAnUUID());
    // 0x13 is 19: the 16 bytes of the identifier and the 3 of the body. The identifier belongs to
    // the header data and stands behind the size.
    EXPECT_EQ(u->headerData(), QByteArray("uuid\0\0\0\0\0\0\0\x13", 12) + VLUUID::CAFVLAnUUID().dataValue());
    // Without a type only the body is written.
    auto bare = chunkWith(VLFourCC("AIFF"), body, 0);
    auto f = fileWithBytes(dir, QStringLiteral("bare"), {});
    ASSERT_TRUE(bare->appendToFile(*f));
    EXPECT_EQ(ZarvoTest::readFile(f->path()), body);
}

TEST(VLChunkTest, RemoveAndReplaceInAFlatFile)
{
    const QString dir = ZarvoTest::makeTempDir();
    // RIFF header, a 4-byte 'abcd' chunk at 12, a 2-byte 'efgh' chunk at 24.
    const QByteArray original = QByteArray("RIFF\x1A\0\0\0WAVE", 12) + QByteArray("abcd\4\0\0\0" "1234", 12) +
                                QByteArray("efgh\2\0\0\0" "56", 10);
    // The RIFF size of 0x1A is 26: 4 bytes for 'WAVE' and 12 and 10 for the two chunks, which
    // makes 34 bytes in the file.
    auto f = fileWithBytes(dir, QStringLiteral("r.wav"), original);
    ASSERT_TRUE(f);
    auto older = chunkWith(VLFourCC("WAVE"), QByteArray("1234"), VLFourCC("abcd"));
    // The position tells writeToFile and removeFromFile where the old chunk lies. A chunk walk
    // fills it in; here it is set by hand.
    older->setPosition(12);

    // Same length: overwritten in place, header and body.
    auto same = chunkWith(VLFourCC("WAVE"), QByteArray("1234"), VLFourCC("abcd"));
    same->replaceIntAtByte(0, 0x0A0B0C0D);
    ASSERT_TRUE(same->writeToFile(*f, older.get()));
    QByteArray expected = original;
    // Byte 20 is the start of the body: position 12 plus the 8-byte header. WAVE stores 0x0A0B0C0D
    // with its low byte first.
    expected.replace(20, 4, QByteArray("\x0D\x0C\x0B\x0A"));
    EXPECT_EQ(ZarvoTest::readFile(f->path()), expected);

    // Another length: the old one becomes JUNK (only its four type bytes change) and the
    // new one is appended.
    auto longer = chunkWith(VLFourCC("WAVE"), QByteArray("123456"), VLFourCC("abcd"));
    // Leaving the old chunk in place as JUNK keeps the offsets behind it valid: 'efgh' stays at 24
    // and nothing has to be moved.
    ASSERT_TRUE(longer->writeToFile(*f, older.get()));
    expected.replace(12, 4, QByteArray("JUNK"));
    // The literal is in two parts because a \0 followed by digits would be read as one octal
    // escape. The RIFF size in `expected` stays at 26 while the file grows by 14: writeToFile does
    // not adjust the container's size.
    expected += QByteArray("abcd\6\0\0\0" "123456", 14);
    EXPECT_EQ(ZarvoTest::readFile(f->path()), expected);

    // No older chunk: appended.
    auto extra = chunkWith(VLFourCC("WAVE"), QByteArray("z"), VLFourCC("zzzz"));
    ASSERT_TRUE(extra->writeToFile(*f, nullptr));
    EXPECT_EQ(ZarvoTest::readFile(f->path()), expected + QByteArray("zzzz\1\0\0\0z", 9));

    // A read-only file passes on the file layer's error.
    const QString roPath = dir + QStringLiteral("/ro.wav");
    ZarvoTest::writeFile(roPath, original);
    QFile::setPermissions(roPath, QFileDevice::ReadOwner);
    auto ro = VLFile::createWithPath(roPath);
    ASSERT_TRUE(ro);
    // A user with full rights, such as root, may write the file in spite of its permissions. There
    // is no error to check then, so the block is passed over.
    if (!ro->isWritable()) {
        VLError e;
        EXPECT_FALSE(older->removeFromFile(*ro, &e));
        EXPECT_FALSE(e.isNull());
        EXPECT_EQ(ZarvoTest::readFile(roPath), original);
    }
}

TEST(VLChunkTest, ResourceForkWrites)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = dir + QStringLiteral("/s.sd2");
    ZarvoTest::writeFile(path, {});
    auto fork = VLResourceFile::createWithPath(path);
    ASSERT_TRUE(fork);
    // In a resource fork the chunk's type, ID and name become those of a resource, and no position
    // is needed.
    auto c = chunkWith(VLFourCC("SDII"), QByteArray("abc"), VLFourCC("STR "));
    c->setChunkID(1000);
    c->setName(QStringLiteral("sample-rate"));
    ASSERT_TRUE(c->appendToFile(*fork));
    // Opened anew, so that the checks see what reached the file and not what `fork` holds in
    // memory.
    auto reread = VLResourceFile::createWithPath(path);
    ASSERT_TRUE(reread);
    const VLResource *r = reread->resourceWithType(VLFourCC("STR "), 1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data(), QByteArray("abc"));
    EXPECT_EQ(r->name(), QStringLiteral("sample-rate"));

    auto replacement = chunkWith(VLFourCC("SDII"), QByteArray("longer"), VLFourCC("STR "));
    replacement->setChunkID(1001);
    // The old resource goes away altogether, with no JUNK left behind, and the new one may have
    // another ID.
    ASSERT_TRUE(replacement->writeToFile(*reread, c.get()));
    auto third = VLResourceFile::createWithPath(path);
    EXPECT_FALSE(third->resourceWithType(VLFourCC("STR "), 1000));
    ASSERT_TRUE(third->resourceWithType(VLFourCC("STR "), 1001));
    // The chunk has no position, so its type and ID have to be enough to find the resource.
    ASSERT_TRUE(replacement->removeFromFile(*third));
    EXPECT_TRUE(VLResourceFile::createWithPath(path)->resources().empty());
}
