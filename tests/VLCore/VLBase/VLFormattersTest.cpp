/*
 * Pins the two directions of the value formatters: an object value to the text a user sees, and
 * typed text back to a value of a fixed type. Tables of cases run through shared helpers that
 * check texts, result types, and that a refused text leaves the target alone and gives a reason.
 * Where a formula is involved, decibels and clock or timecode texts are compared with a Python
 * script that computes them separately. Round-trip tests then join both directions, since text
 * shown to the user must be readable again. The last tests create formatters by class name from
 * the registry and run them on several threads at once.
 */
#include "VLFormatters.h"

#include "VLRange.h"
#include "VLRegistry.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Held as a QVariant so it can stand in the case tables; the formatters tested with it answer an
// empty text, never "nan".
const QVariant kNaN(std::numeric_limits<double>::quiet_NaN());

struct Shown {
    QVariant value;
    QString text;
};

// The trace names the type as well as the value because the same number appears in the tables as
// int, uint, double and text. EXPECT rather than ASSERT lets the rows after a mismatch still run.
void expectShown(const VLFormatter &f, std::initializer_list<Shown> cases)
{
    for (const auto &[value, text] : cases) {
        SCOPED_TRACE(("value " + value.toString() + " typed " + value.typeName()).toStdString());
        EXPECT_EQ(f.stringForObjectValue(value), text);
    }
}

struct Read {
    QString text;
    QVariant value; // its type is the type the formatter must answer
};

// Checks the type first, then the value. Doubles may differ by 1e-9, relative above 1 and absolute
// below it; the other types, float included, must match exactly. The ASSERT leaves only this
// helper, so later calls in the same test still run, but the remaining rows of this table do not.
void expectRead(const VLFormatter &f, std::initializer_list<Read> cases)
{
    for (const auto &[text, value] : cases) {
        SCOPED_TRACE(text.toStdString());
        QVariant v;
        QString error;
        ASSERT_TRUE(f.getObjectValue(&v, text, &error)) << error.toStdString();
        EXPECT_EQ(v.typeId(), value.typeId()) << v.typeName();
        if (value.typeId() == QMetaType::Double)
            EXPECT_NEAR(v.toDouble(), value.toDouble(), 1e-9 * std::max(1.0, std::fabs(value.toDouble())));
        else
            EXPECT_EQ(v, value);
    }
}

// Each text is refused with a sentence, and the object stays as it was.
void expectRefused(const VLFormatter &f, std::initializer_list<QString> texts)
{
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        // Starting from a string, a type the formatters under test do not read into, makes even a
        // partial write visible.
        QVariant v = QStringLiteral("untouched");
        QString error;
        EXPECT_FALSE(f.getObjectValue(&v, text, &error));
        EXPECT_EQ(v, QVariant(QStringLiteral("untouched")));
        EXPECT_TRUE(error.endsWith(u'.')) << error.toStdString();
    }
}

// Lines printed by a python3 script that reads `input`.
QStringList pythonLines(const QString &script, const QStringList &input)
{
    // Python's output is set to UTF-8 because the scripts print signs such as the infinity symbol,
    // which another locale's encoding might not hold. The input gets a final newline so that its
    // last line is complete like the others.
    const auto r = ZarvoTest::python(QStringLiteral("import sys\nsys.stdout.reconfigure(encoding='utf-8')\n") + script,
                                     {}, input.join(u'\n').toUtf8() + '\n');
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList lines = QString::fromUtf8(r.out).split(u'\n');
    // Each printed line ends in a newline, so "a\nb\n" splits into "a", "b" and an empty tail. One
    // tail is dropped, and an empty line the script printed on purpose stays.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

TEST(VLFormattersTest, CreatorCodesToText)
{
    const VLCreatorFormatter f;
    // A code is four Latin-1 bytes, highest first: 0x5A, 0x52, 0x56, 0x4F give Z, R, V, O. A zero
    // byte inside a code shows as a question mark, while a code that is zero as a whole shows as
    // nothing.
    const std::pair<QVariant, QString> cases[] = {
        {QVariant(uint(0x5A52564F)), "ZRVO"},
        {QVariant(uint(0x4D503320)), "MP3 "},     // trailing space kept
        {QVariant(qlonglong(0x74747874)), "ttxt"}, // any integer type
        {QVariant(uint(0)), ""},
        {QVariant(uint(0x41420043)), "AB?C"},      // unprintable byte
        {QVariant(uint(0xA9414243)), "\u00A9ABC"}, // Latin-1 byte
        {QStringLiteral("ABCD"), ""},              // not a number
        {QVariant(), ""},
    };
    for (const auto &[value, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(f.stringForObjectValue(value), text);
    }
}

TEST(VLFormattersTest, CreatorTextsToCodes)
{
    const VLCreatorFormatter f;
    // Short texts are padded on the right with spaces, so "a" becomes 0x61202020 and "MP3" equals
    // "MP3 ". Empty text is the exception: it reads as 0, not as the 0x20202020 that four typed
    // spaces give.
    const std::pair<QString, uint32_t> accepted[] = {
        {"ZRVO", 0x5A52564F}, {"MP3 ", 0x4D503320}, {"MP3", 0x4D503320}, {"a", 0x61202020},
        {"", 0},              {"    ", 0x20202020}, {"\u00E9t\u00E9!", 0xE974E921},
    };
    for (const auto &[text, code] : accepted) {
        SCOPED_TRACE(text.toStdString());
        QVariant v;
        QString error;
        ASSERT_TRUE(f.getObjectValue(&v, text, &error)) << error.toStdString();
        EXPECT_EQ(v.typeId(), QMetaType::UInt);
        EXPECT_EQ(v.toUInt(), code);
        EXPECT_TRUE(error.isEmpty());
    }
    // One text per reason: five characters, a tab, a character beyond Latin-1, the DEL control
    // character, and an emoji, which is also beyond Latin-1 and takes two UTF-16 units.
    for (const QString &text : {QStringLiteral("ABCDE"), QStringLiteral("A\tB"), QStringLiteral("\u20AC"),
                               QStringLiteral("ab\x7f"), QStringLiteral("\U0001F600")}) {
        SCOPED_TRACE(text.toStdString());
        QVariant v = 42;
        QString error;
        EXPECT_FALSE(f.getObjectValue(&v, text, &error));
        EXPECT_EQ(v, QVariant(42)); // untouched
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(VLFormattersTest, CreatorRoundTrip)
{
    const VLCreatorFormatter f;
    // The codes are zero or made of bytes with a character of their own. A code with an
    // unprintable byte could not come back, because its question mark would read as 0x3F.
    for (uint32_t code : {0x5A52564Fu, 0x20202020u, 0x7E212020u, 0xFFA0A1B2u, 0u, 0x4D503320u}) {
        SCOPED_TRACE(code);
        const QString text = f.stringForObjectValue(uint(code));
        QVariant back;
        // Called without an error string, which callers may leave out.
        ASSERT_TRUE(f.getObjectValue(&back, text));
        EXPECT_EQ(back.toUInt(), code);
    }
}

TEST(VLFormattersTest, FileSizesToText)
{
    const VLFileSizeFormatter f;
    // Units step by 1024 and show one decimal; plain bytes show none. The unit is chosen after
    // rounding: 1048524 bytes are 1023.949 KB and stay "1023.9 KB", but 1048575 would round to
    // 1024.0 KB and so moves up to "1.0 MB". Values that are not numbers, such as a date, show as
    // nothing.
    const std::pair<QVariant, QString> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {512, "512 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1229, "1.2 KB"},         // 1.2001 KB
        {1280, "1.3 KB"},         // 1.25 rounds up
        {1535, "1.5 KB"},
        {QVariant(qlonglong(3565158)), "3.4 MB"},
        {QVariant(qlonglong(1181116006)), "1.1 GB"},
        {QVariant(qlonglong(1048575)), "1.0 MB"}, // 1023.999 KB takes the next unit
        {QVariant(qlonglong(1048524)), "1023.9 KB"},
        {QVariant(qlonglong(5497558138880)), "5.0 TB"},
        {QVariant(qulonglong(UINT64_MAX)), "16.0 EB"},
        {2048.9, "2.0 KB"},       // reals read as whole bytes (truncated)
        {QStringLiteral("2048"), "2.0 KB"},
        {-2048, "-2.0 KB"},
        {QVariant(QDateTime::currentDateTime()), ""},
        {QVariant(), ""},
    };
    for (const auto &[value, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(f.stringForObjectValue(value), text);
    }
}

TEST(VLFormattersTest, FileSizeTextsToBytes)
{
    const VLFileSizeFormatter f;
    // Units ignore case and spacing, and K, KB and GiB alike count in powers of 1024. Fractions
    // are rounded to whole bytes: 3.4 MB is 3565158.4 and reads as 3565158. The result type is
    // unsigned 64-bit even for small sizes.
    const std::pair<QString, qulonglong> accepted[] = {
        {"512 bytes", 512}, {"1 byte", 1},   {"0", 0},        {"1.0 KB", 1024}, {"1.5kb", 1536},
        {"2 K", 2048},      {"3.4 MB", 3565158}, {"1 GiB", 1073741824}, {" 7 b ", 7}, {"1.1 GB", 1181116006},
        {"1 EB", 1152921504606846976ULL}, {"0.5", 1}, // rounded to the nearest byte
    };
    for (const auto &[text, bytes] : accepted) {
        SCOPED_TRACE(text.toStdString());
        QVariant v;
        ASSERT_TRUE(f.getObjectValue(&v, text));
        EXPECT_EQ(v.typeId(), QMetaType::ULongLong);
        EXPECT_EQ(v.toULongLong(), bytes);
    }
    // A minus sign is refused although a negative size can be shown, so "-2.0 KB" does not read
    // back. "20 EB" is refused because 16 EB is already 2 to the power 64, one more than the
    // result type holds.
    for (const char *text : {"", "KB", "-5 KB", "12 parsecs", "1.2.3 MB", "1e3", "20 EB", "abc"}) {
        SCOPED_TRACE(text);
        QVariant v = 9;
        QString error;
        EXPECT_FALSE(f.getObjectValue(&v, QString::fromLatin1(text), &error));
        EXPECT_EQ(v, QVariant(9));
        EXPECT_FALSE(error.isEmpty());
    }
}

// Text -> bytes -> text is stable, and bytes -> text -> bytes lands within the
// displayed precision (half a tenth of the unit).
TEST(VLFormattersTest, FileSizeRoundTrip)
{
    const VLFileSizeFormatter f;
    for (qulonglong bytes : {0ULL, 1ULL, 1000ULL, 1024ULL, 99999ULL, 123456789ULL, 1099511627776ULL,
                             987654321987654ULL}) {
        SCOPED_TRACE(bytes);
        const QString text = f.stringForObjectValue(bytes);
        QVariant back;
        ASSERT_TRUE(f.getObjectValue(&back, text));
        EXPECT_EQ(f.stringForObjectValue(back), text);
        // Finds the unit the text was shown in, the largest power of 1024 not above the size. For
        // 99999 that is 1024: the text is "97.7 KB", which reads back as 100045, 46 bytes off and
        // within 1024 * 0.05 + 1. The added 1 covers rounding to a whole byte; below 1024 bytes
        // the match must be exact.
        double unit = 1;
        while (unit * 1024 <= double(bytes))
            unit *= 1024;
        EXPECT_LE(std::abs(double(back.toULongLong()) - double(bytes)), unit == 1 ? 0 : unit * 0.05 + 1);
    }
}

// ---------------------------------------------------------------- plain text

TEST(VLFormattersTest, PlainTextIsBoundedWhateverTheValue)
{
    const QString longText(5000, u'x');
    // An emoji straddling the cut must not leave half a character behind.
    const QString emojiAtCut = QString(VLFormatter::kPlainTextLength - 2, u'a') + QStringLiteral("\U0001F600tail");
    // This value holds a single number under 51 lists, yet it too must end in an ellipsis: nesting
    // is bounded as well as length.
    QVariant deep = QVariantList{1};
    for (int i = 0; i < 50; ++i)
        deep = QVariantList{deep};
    const QVariantList huge(200000, QVariant(QStringLiteral("item")));
    const QVariant cases[] = {longText, emojiAtCut, deep, huge, QVariant(QByteArray(100000, 'x'))};
    for (const QVariant &value : cases) {
        const QString text = VLFormatter::plainText(value);
        EXPECT_LE(text.size(), VLFormatter::kPlainTextLength);
        EXPECT_TRUE(text.endsWith(QChar(0x2026))) << text.left(40).toStdString();
        // Encoding a lone surrogate to UTF-8 replaces it, so a text with half a character would
        // not compare equal after the trip there and back.
        EXPECT_TRUE(text.toUtf8().size() > 0 && QString::fromUtf8(text.toUtf8()) == text); // no lone surrogate
    }
    // A tempo formatter made by name serves here because values it cannot read as a number fall
    // back to plain text. Lists join with commas, maps as "key: value", bytes as hex in groups of
    // four. The byte array gives its length, since it contains a zero byte that would otherwise
    // end it.
    expectShown(*VLClassRegistry<VLFormatter>::create("VLTempoFormatter"),
                {
                    {QVariantList{QStringLiteral("Drums"), QStringLiteral("Loop")}, "Drums, Loop"},
                    {QVariantMap{{"a", 1}, {"b", QVariantList{2, 3}}}, "a: 1, b: 2, 3"},
                    {QByteArray("\x01\xAB\xFF\x00\x10", 5), "01abff00 10"},
                    {QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC), "2024-05-06 07:08:09 +0000"},
                    {QStringLiteral("fast"), "fast"},
                });
}

// ---------------------------------------------------------------- audio format

TEST(VLFormattersTest, BitRange)
{
    const VLBitRangeFormatter f;
    // Whole numbers are taken from any numeric type or from numeric text. Zero shows as nothing,
    // and a list falls back to plain text without a unit.
    expectShown(f, {{16, "16-bit"},
                    {24.0, "24-bit"},
                    {QStringLiteral("32"), "32-bit"},
                    {0, ""},
                    {QVariant(), ""},
                    {QVariantList{8, 16}, "8, 16"}});
    expectRead(f, {{"24-bit", 24}, {"24 bits", 24}, {" 8 ", 8}, {"64 bit", 64}, {"16-BIT", 16}, {"1", 1}});
    // Depths from 1 to 64 are read, so 0 and 65 are the nearest misses. A fraction, a foreign unit
    // such as "bytes" and a dangling hyphen are refused rather than trimmed to the number in
    // front.
    expectRefused(f, {"", "0", "65", "-8", "16.5", "bits", "24 bytes", "24-"});
}

TEST(VLFormattersTest, SampleRate)
{
    const VLSampleRateFormatter f;
    // From 1000 up the rate shows in kilohertz with trailing zeros dropped, so 22050 is "22.05
    // kHz"; below that it shows in hertz. The two values around 4294967296 check that nothing
    // wraps at 32 bits.
    expectShown(f, {{44100, "44.1 kHz"},
                    {QVariant(uint(48000)), "48 kHz"},
                    {22050, "22.05 kHz"},
                    {11025, "11.025 kHz"},
                    {1000, "1 kHz"},
                    {1010, "1.01 kHz"},
                    {QVariant(uint(4294967295u)), "4294967.295 kHz"},
                    {4294967296.0, "4294967.296 kHz"},
                    {44100.5, "44.1005 kHz"},
                    {500, "500 Hz"},
                    {QStringLiteral("96000"), "96 kHz"},
                    {0, ""},
                    {QStringLiteral("fast"), "fast"}});
    // A bare number carries no unit, so its size decides: "44.1" and "11.025" are kilohertz,
    // "44100" is hertz. A small rate such as 500 therefore needs its "Hz". The results are
    // doubles.
    expectRead(f, {{"44.1 kHz", 44100.0},
                   {"44.1", 44100.0},
                   {"44100", 44100.0},
                   {"48kHz", 48000.0},
                   {"500 Hz", 500.0},
                   {"8 KHZ", 8000.0},
                   {"11.025", 11025.0},
                   {"96000 Hz", 96000.0},
                   {"48,000 Hz", 48000.0}});
    // A comma may only group thousands, three digits at a time: "48,000 Hz" reads, while "48,00
    // Hz" and the decimal comma of "44,1 kHz" do not.
    expectRefused(f, {"", "0", "-44100", "0.5 Hz", "44.1 MHz", "5e9", "abc", "48,00 Hz", "44,1 kHz"});
    // Every whole rate reads back exactly from its kilohertz text ("1.001 kHz" is 1001 Hz,
    // not the double nearest 1.001 x 1000).
    for (int rate = 1000; rate < 400000; rate += 37) {
        // The step of 37 shares no factor with 1000, so over this span the rates run through all
        // endings of their last three digits, and with them texts of zero to three decimals.
        QVariant v;
        ASSERT_TRUE(f.getObjectValue(&v, f.stringForObjectValue(rate))) << rate;
        ASSERT_EQ(v.toDouble(), double(rate)) << f.stringForObjectValue(rate).toStdString();
    }
}

TEST(VLFormattersTest, Channels)
{
    const VLChannelsFormatter f;
    // Number words are not understood: the text "two" is shown as it came and refused when read.
    // Only one and two channels have names.
    expectShown(f, {{1, "Mono"}, {2, "Stereo"}, {6, "6 channels"}, {0, ""}, {QStringLiteral("two"), "two"}});
    // The upper limit is 65535, the largest 16-bit count, and 65536 is refused below. "1 channel"
    // is accepted although one channel is shown as "Mono".
    expectRead(f, {{"mono", 1}, {"STEREO", 2}, {"6 channels", 6}, {"1 channel", 1}, {"8", 8}, {"65535", 65535}});
    expectRefused(f, {"", "0", "65536", "two", "2.5", "-2"});
}

TEST(VLFormattersTest, Samples)
{
    const VLSamplesFormatter f;
    // Digits are grouped in threes as long as a double can carry the count exactly. 2 to the power
    // 63 shows ungrouped with its digits intact, and a text like "1e300" is left as typed.
    expectShown(f, {{1323000, "1,323,000"},
                    {999, "999"},
                    {1000, "1,000"},
                    {0, "0"},
                    {-1234, "-1,234"},
                    {QVariant(uint(4294967295u)), "4,294,967,295"},
                    {QVariant(qulonglong(1) << 63), "9223372036854775808"}, // beyond a double: exact
                    {QStringLiteral("88200"), "88,200"},
                    {QStringLiteral("1e300"), "1e300"}});
    // Counts come back as signed 64-bit integers, which the helper checks, though the largest
    // accepted value is the 32-bit 4294967295.
    expectRead(f, {{"1,323,000", qlonglong(1323000)},
                   {"1323000 samples", qlonglong(1323000)},
                   {"0", qlonglong(0)},
                   {"4,294,967,295", qlonglong(4294967295)}});
    // Grouping commas must be in their proper places: "12,34,567" has a group of two and ",123"
    // has nothing before its comma. A negative count can be shown but not read.
    expectRefused(f, {"", "1,5", "12,34,567", ",123", "-5", "4294967296", "1.5", "12 bars"});
}

// A count or rate given as a plain unsigned number (the file list's typed values) shows
// as the same number does in a QVariant of any numeric type or as a text, at the edges
// of each formatter's ranges and units.
TEST(VLFormattersTest, UnsignedNumbersShowAsTheirQVariantsDo)
{
    const VLSampleRateFormatter rate;
    const VLChannelsFormatter channels;
    const VLBitRangeFormatter bits;
    const VLSamplesFormatter samples;
    const VLFileSizeFormatter size;
    struct Row {
        const VLFormatter *formatter;
        quint64 value;
        const char *text;
    };
    // Rows sit on both sides of a change in form: 999 and 1000 for the kilohertz step, 1023 and
    // 1024 for KB, 999999999 and 1000000000 where channels and bits lose their unit and show the
    // bare number.
    const Row rows[] = {
        {&rate, 0, ""},
        {&rate, 1, "1 Hz"},
        {&rate, 999, "999 Hz"},
        {&rate, 1000, "1 kHz"},
        {&rate, 1001, "1.001 kHz"},
        {&rate, 1010, "1.01 kHz"},
        {&rate, 1100, "1.1 kHz"},
        {&rate, 11025, "11.025 kHz"},
        {&rate, 44100, "44.1 kHz"},
        {&rate, 1048576, "1048.576 kHz"},
        {&rate, 1000000000, "1000000 kHz"},
        {&rate, 4294967295u, "4294967.295 kHz"},
        {&rate, 4294967296u, "4294967.296 kHz"},
        {&rate, 999999999999999u, "999999999999.999023 kHz"}, // past 32 bits: a double's kilohertz
        {&rate, 1000000000000000u, "1000000000000000"},
        {&channels, 0, ""},
        {&channels, 1, "Mono"},
        {&channels, 2, "Stereo"},
        {&channels, 7, "7 channels"},
        {&channels, 999999999, "999999999 channels"},
        {&channels, 1000000000, "1000000000"},
        {&bits, 0, ""},
        {&bits, 1, "1-bit"},
        {&bits, 24, "24-bit"},
        {&bits, 1024, "1024-bit"},
        {&bits, 999999999, "999999999-bit"},
        {&bits, 1000000000, "1000000000"},
        {&samples, 0, "0"},
        {&samples, 999, "999"},
        {&samples, 1000, "1,000"},
        {&samples, 1001, "1,001"},
        {&samples, 1048576, "1,048,576"},
        {&samples, 1000000000, "1,000,000,000"},
        {&samples, 4294967296u, "4,294,967,296"},
        {&samples, 999999999999999u, "999,999,999,999,999"},
        {&samples, 9000000000000000u, "9000000000000000"},
        {&samples, UINT64_MAX, "18446744073709551615"},
        {&size, 0, "0 bytes"},
        {&size, 1, "1 byte"},
        {&size, 1023, "1023 bytes"},
        {&size, 1024, "1.0 KB"},
        {&size, 1100, "1.1 KB"},
        {&size, 11025, "10.8 KB"},
        {&size, 1048575, "1.0 MB"},
        {&size, 1000000000, "953.7 MB"},
        {&size, 4294967296u, "4.0 GB"},
        {&size, 1000000000000000u, "909.5 TB"},
        {&size, UINT64_MAX, "16.0 EB"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.value) + " as " + row.text);
        const QString text = QString::fromUtf8(row.text);
        // The typed path is the one under test; the checks after it send the same number through a
        // QVariant of other types and expect the identical text.
        EXPECT_EQ(row.formatter->stringForUnsigned(row.value), text);
        EXPECT_EQ(row.formatter->stringForObjectValue(QVariant(qulonglong(row.value))), text);
        // Narrower types are tried only where the value fits them. UINT64_MAX cast to a signed
        // 64-bit integer would be -1, a different number with a different text.
        if (row.value <= std::numeric_limits<uint>::max())
            EXPECT_EQ(row.formatter->stringForObjectValue(QVariant(uint(row.value))), text);
        if (row.value <= quint64(std::numeric_limits<qlonglong>::max()))
            EXPECT_EQ(row.formatter->stringForObjectValue(QVariant(qlonglong(row.value))), text);
        // Doubles hold these exactly; larger ones show in a double's own form.
        if (row.value < quint64(1e9))
            EXPECT_EQ(row.formatter->stringForObjectValue(QVariant(double(row.value))), text);
        if (row.value < quint64(1e15))
            EXPECT_EQ(row.formatter->stringForObjectValue(QVariant(QString::number(row.value))), text);
    }
    // A formatter without a typed path of its own shows the number as its QVariant.
    const VLCreatorFormatter creator;
    // The four bytes 0x57, 0x41, 0x56 and 0x45 are W, A, V and E, so the number went through the
    // creator code's own text form.
    EXPECT_EQ(creator.stringForUnsigned(0x57415645u), "WAVE");
    EXPECT_EQ(creator.stringForUnsigned(0), "");
}

// ---------------------------------------------------------------- analysis values

// Decibels against Python's log10, and back through 10^(dB/20).
TEST(VLFormattersTest, DecibelsAgainstPython)
{
    ZARVO_REQUIRE_TOOL("/usr/bin/python3");
    const VLDecibelFormatter f;
    // Magnitudes are kept as text so that Python and Qt parse the same digits into the same
    // double. 0.999999 and 1.0000001 lie so near 0 dB that they round to it, one from each side;
    // 3.4e38 is close to the largest float.
    const QStringList magnitudes = {"0.5",   "1",     "0.25",   "1.25", "0.1",        "0.001",     "0.999999",
                                    "1e-10", "2",     "0.70710678", "0", "0.0000316", "3.4e38", "1.0000001"};
    // The script states the sign rules: minus infinity for a zero magnitude, a plus only where the
    // rounded value is above zero, and no minus on a result that rounds to zero. So 2 gives "+6.02
    // dB", and 0.999999 gives "0.00 dB".
    const QStringList expected = pythonLines(
        "import math\n"
        "for line in sys.stdin:\n"
        "    x = float(line)\n"
        "    if x == 0:\n"
        "        print('-\u221e dB'); continue\n"
        "    v = 20 * math.log10(x)\n"
        "    s = '%.2f' % v\n"
        "    if s == '-0.00': s = '0.00'\n"
        "    if v > 0 and s != '0.00': s = '+' + s\n"
        "    print(s + ' dB')\n",
        magnitudes);
    ASSERT_EQ(expected.size(), magnitudes.size());
    for (qsizetype i = 0; i < magnitudes.size(); ++i)
        EXPECT_EQ(f.stringForObjectValue(magnitudes[i].toDouble()), expected[i]) << magnitudes[i].toStdString();
    EXPECT_EQ(f.stringForObjectValue(0.5f), "-6.02 dB"); // a float magnitude, as the analysis keeps it

    const QStringList texts = {"-6.02 dB", "0", "+3.5 dB", "-120", "6.0206DB", "\u22126.02 dB"};
    // The script gets the same values without their unit, which Python's float would reject, and
    // turns the typographic minus into a hyphen before converting.
    const QStringList linear = pythonLines("for line in sys.stdin:\n"
                                           "    print(repr(10 ** (float(line.replace('\u2212', '-')) / 20)))\n",
                                           QStringList{"-6.02", "0", "3.5", "-120", "6.0206", "\u22126.02"});
    ASSERT_EQ(linear.size(), texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QVariant v;
        ASSERT_TRUE(f.getObjectValue(&v, texts[i])) << texts[i].toStdString();
        // The tolerance is purely relative because -120 dB is a magnitude of 1e-6; a fixed margin
        // suited to values near 1 would be far too wide there.
        EXPECT_NEAR(v.toDouble(), linear[i].toDouble(), 1e-12 * linear[i].toDouble()) << texts[i].toStdString();
    }
}

TEST(VLFormattersTest, DecibelSentinelsAndRefusals)
{
    const VLDecibelFormatter f;
    expectShown(f, {{-1, ""},    // peak not analysed
                    {kNaN, ""},  // RMS not measured
                    {-0.5, ""},  // no magnitude is negative
                    {QVariant(), ""},
                    {QStringLiteral("loud"), "loud"}});
    // Minus infinity reads back as a magnitude of zero, as a word or as a sign, with a hyphen or
    // with the typographic minus that users may paste.
    expectRead(f, {{"-inf dB", 0.0}, {"-\u221E", 0.0}, {"\u2212\u221E dB", 0.0}});
    // Plus infinity has no magnitude to return, and 800 dB would be 1e40, beyond the range of a
    // float. "6 dBFS" shows that a unit must match whole, not just at its start.
    expectRefused(f, {"", "dB", "loud", "+inf", "800 dB", "6 dBFS"});
}

TEST(VLFormattersTest, DifferenceAndClippedPercentages)
{
    const VLDifferenceFormatter difference;
    // One decimal throughout, so 33.333 becomes "33.3%". Negative values are markers rather than
    // percentages and show as nothing.
    expectShown(difference, {{87.5, "87.5%"},
                             {100, "100.0%"},
                             {0, "0.0%"},
                             {33.333, "33.3%"},
                             {-2, ""}, // not applicable
                             {-1, ""}, // removed
                             {kNaN, ""},
                             {1e300, "1e+300%"}, // bounded, not three hundred digits
                             {QVariantList{1, 2}, "1, 2"}});
    expectRead(difference, {{"87.5%", 87.5}, {"87.5 %", 87.5}, {"100", 100.0}, {"0", 0.0}});
    // Only 0 to 100 can be typed, so -1 and -2, which serve as markers in stored values, cannot be
    // entered by hand.
    expectRefused(difference, {"", "101", "-1", "abc", "50 dB"});

    const VLClippedFormatter clipped;
    // Two decimals are normal. Where these would read "0.00%" for a value that is not zero, two
    // significant digits are shown instead: 0.004 becomes "0.0040%", while 0.005 rounds to "0.01%"
    // and keeps the normal form.
    expectShown(clipped, {{1.0, "1.00%"}, // 20 clipped samples of 2 channels x 1000 frames
                          {0, "0.00%"},
                          {12.3456, "12.35%"},
                          {0.0023, "0.0023%"},     // a few clipped samples never read as none
                          {1.9e-6, "0.0000019%"},
                          {0.004, "0.0040%"},
                          {0.005, "0.01%"},
                          {-1, ""}, // not counted
                          {kNaN, ""}});
    expectRead(clipped, {{"1.00%", 1.0}, {"0.0023%", 0.0023}, {"100 %", 100.0}});
    expectRefused(clipped, {"", "150%", "-0.5", "some"});
}

// ---------------------------------------------------------------- MIDI and musical values

TEST(VLFormattersTest, GainAndDetune)
{
    const VLGainFormatter gain;
    // The sign is written for positive and negative numbers but not for zero. The minus is a plain
    // hyphen when shown, though the typographic minus can be read too.
    expectShown(gain, {{3, "+3 dB"}, {0, "0 dB"}, {-6, "-6 dB"}, {64, "+64 dB"}, {QStringLiteral("abc"), "abc"}});
    expectRead(gain, {{"+3 dB", 3}, {"-6", -6}, {"0 dB", 0}, {"64 db", 64}, {"\u221264", -64}});
    // The range is -64 to 64 in whole decibels. A sign without digits is refused instead of
    // reading as zero.
    expectRefused(gain, {"", "65", "-65", "3.5", "3 cents", "+"});

    const VLDetuneFormatter detune;
    // Both 1 and -1 take the singular "cent"; zero takes the plural.
    expectShown(detune, {{12, "+12 cents"}, {1, "+1 cent"}, {-1, "-1 cent"}, {0, "0 cents"}, {-50, "-50 cents"}});
    expectRead(detune, {{"+12 cents", 12}, {"-5 ct", -5}, {"7c", 7}, {"0", 0}, {"-50", -50}, {"1 cent", 1}});
    expectRefused(detune, {"", "51", "-51", "12.5", "12 dB"});

    // What each shows reads back as the same number (the undo of a property edit
    // sends the old value as text).
    for (int v = -64; v <= 64; ++v) {
        // The casts give both addresses one common type, which the braced list needs in order to
        // be looped over.
        for (const VLFormatter *f : {static_cast<const VLFormatter *>(&gain), static_cast<const VLFormatter *>(&detune)}) {
            // Detune accepts only -50 to 50, so the wider gain values would be refused when read.
            if (f == &detune && std::abs(v) > 50)
                continue;
            QVariant back;
            ASSERT_TRUE(f->getObjectValue(&back, f->stringForObjectValue(v))) << v;
            EXPECT_EQ(back, QVariant(v));
        }
    }
}

TEST(VLFormattersTest, Tempo)
{
    const VLTempoFormatter f;
    // A float shows the digits that identify it as a float. 127.1234f is not exactly 127.1234, and
    // printing it after widening to double would show a longer number.
    expectShown(f, {{120, "120 BPM"},
                    {95.5, "95.5 BPM"},
                    {127.1234f, "127.1234 BPM"},
                    {140.0, "140 BPM"},
                    {QStringLiteral("120"), "120 BPM"},
                    {0, ""}, // no tempo
                    {0.0f, ""},
                    {kNaN, ""},
                    {QVariantList{120, 121}, "120, 121"}});
    // The expected values are floats, so the helper demands a float result and exact equality.
    // Empty or blank text clears the tempo to 0, matching the empty text that 0 shows.
    expectRead(f, {{"120 BPM", 120.0f}, {"95.5", 95.5f}, {"127.1234 bpm", 127.1234f}, {"", 0.0f}, {"  ", 0.0f}});
    // A typed "0" is refused although blank text means the same stored value. "1e39" is above the
    // largest float, near 3.4e38, and "BPM" alone has no number.
    expectRefused(f, {"0", "-120", "fast", "120 Hz", "1e39", "BPM"});
    // Every stored float shows as a text that reads back as that very float.
    for (float tempo : {127.1234f, 33.333332f, 0.1f, 999.99f, 60.000004f, 174.0f, 1e-3f}) {
        QVariant back;
        ASSERT_TRUE(f.getObjectValue(&back, f.stringForObjectValue(tempo))) << tempo;
        EXPECT_EQ(back.toFloat(), tempo) << f.stringForObjectValue(tempo).toStdString();
    }
}

// ---------------------------------------------------------------- data

TEST(VLFormattersTest, Data)
{
    const VLDataFormatter f;
    const QByteArray umid("\x06\x0a\x2b\x34\x01\x01\x01\x05\x01\x01", 10);
    expectShown(f, {{umid, "060a2b34 01010105 0101"}, {QByteArray(), ""}, {QStringLiteral("text"), "text"}});
    // The byte 0x7f writes exactly one letter f, and neither the spaces nor the ellipsis add
    // another, so counting that letter counts the bytes shown.
    const QString shown = f.stringForObjectValue(QByteArray(300, '\x7f'));
    EXPECT_TRUE(shown.startsWith("7f7f7f7f 7f7f7f7f"));
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" \u2026")));
    EXPECT_EQ(shown.count(u'f'), VLDataFormatter::kShownBytes);
    // Spaces may separate the digits, capitals are accepted, and so are angle brackets around the
    // whole. Empty text is an empty byte array, not an error.
    expectRead(f, {{"060a2b34 01010105 0101", umid}, {"<060A2B34 01010105 0101>", umid}, {"", QByteArray()}});
    // Two digits make a byte, so an odd number of digits is refused, whether in one run or left
    // over after a space.
    expectRefused(f, {"0g", "abc", "12 3", "0x12"});
}

// ---------------------------------------------------------------- times

namespace {
// The settings every time test shares: 44.1 kHz, 120 beats per minute in 3/4.
VLTimeFormatter timeFormatter(int format, double rate = 44100.0, float tempo = 120.0f, int meter = 3)
{
    VLTimeFormatter f;
    // Recorded here so that a format number outside the table fails at once and is not mistaken
    // for a wrong text later.
    EXPECT_TRUE(f.setTimeFormat(format));
    f.setSampleRate(rate);
    f.setTempo(tempo);
    f.setMeterNumerator(meter);
    return f;
}

// 60.03 s is the last 29.97 fps frame of the first minute, 60.06 s the first of the next.
const QStringList kTimes = {"0",     "0.0004", "2.5", "12.3456789", "59.9996",  "60.03", "60.06",
                            "61.25", "599.95", "600", "3599.9999",  "3725.125", "-2.5"};
} // namespace

// Every format against Python: clocks, bars and beats at 120 BPM in 3/4, timecodes
// (drop-frame labels found by walking a 29.97 fps clock), milliseconds, seconds and
// samples at 44.1 kHz. Halves round away from zero everywhere (61.25 s is "61.3s").
TEST(VLFormattersTest, TimeFormatsAgainstPython)
{
    ZARVO_REQUIRE_TOOL("/usr/bin/python3");
    // The script writes its fourteen texts in format order, so a column's index is the format
    // number. As a trace, 12.3456789 s at 120 BPM is 24691 thousandths of a beat; 3000 make a bar,
    // which gives "8 | 0.691". The 120000 drop-frame labels cover about 4004 s, past the longest
    // time of 3725.125 s. The small 1e-6 in the frame counts keeps a time that lies on a frame
    // edge from falling into the frame before.
    const QStringList expected = pythonLines(
        "import math\n"
        "from decimal import Decimal, ROUND_HALF_UP\n"
        "rate, tempo, num = 44100.0, 120.0, 3\n"
        "def rnd(x): return math.floor(x + 0.5)\n"
        "def fx(x, dec): return str(Decimal(x).quantize(Decimal(1).scaleb(-dec), rounding=ROUND_HALF_UP))\n"
        "labels = []\n"
        "h = m = s = f = 0\n"
        "while len(labels) < 120000:\n"
        "    if not (s == 0 and f < 2 and m % 10 != 0):\n"
        "        labels.append('%02d:%02d:%02d;%02d' % (h, m, s, f))\n"
        "    f += 1\n"
        "    if f == 30: f, s = 0, s + 1\n"
        "    if s == 60: s, m = 0, m + 1\n"
        "    if m == 60: m, h = 0, h + 1\n"
        "def clock(t, dec, hours):\n"
        "    whole, frac = divmod(rnd(t * 10 ** dec), 10 ** dec)\n"
        "    mins, secs = divmod(whole, 60)\n"
        "    if hours: return '%d:%02d:%02d.%0*d' % (mins // 60, mins % 60, secs, dec, frac)\n"
        "    return '%d:%02d.%0*d' % (mins, secs, dec, frac)\n"
        "def bars(t):\n"
        "    b, rem = divmod(rnd(t * tempo / 60 * 1000), num * 1000)\n"
        "    return '%d | %d.%03d' % (b, rem // 1000, rem % 1000)\n"
        "def tc(t, fps):\n"
        "    whole, ff = divmod(math.floor(t * fps + 1e-6), fps)\n"
        "    return '%02d:%02d:%02d:%02d' % (whole // 3600, whole // 60 % 60, whole % 60, ff)\n"
        "def df(t): return labels[math.floor(t * 30000 / 1001 + 1e-6)]\n"
        "for line in sys.stdin:\n"
        "    t = float(line); a = abs(t)\n"
        "    out = [clock(a, 3, True), clock(a, 2, False), clock(a, 3, False), bars(a),\n"
        "           tc(a, 24), tc(a, 25), df(a), tc(a, 30), '%d ms' % rnd(a * 1000),\n"
        "           fx(a, 6).rstrip('0').rstrip('.') + 's', '{:,}'.format(rnd(a * rate)),\n"
        "           fx(a, 1) + 's', fx(a, 2) + 's', fx(a, 3) + 's']\n"
        "    print('\\t'.join(('-' if t < 0 else '') + o for o in out))\n",
        kTimes);
    ASSERT_EQ(expected.size(), kTimes.size());
    for (qsizetype i = 0; i < kTimes.size(); ++i) {
        // Columns are split at tabs because a bars-and-beats text such as "1 | 2.000" contains
        // spaces.
        const QStringList texts = expected[i].split(u'\t');
        ASSERT_EQ(texts.size(), 14);
        for (int format = 0; format < 14; ++format) {
            SCOPED_TRACE(kTimes[i].toStdString() + " s in format " + std::to_string(format));
            EXPECT_EQ(timeFormatter(format).stringForObjectValue(kTimes[i].toDouble()), texts[format]);
        }
    }
}

TEST(VLFormattersTest, TimeTextsReadBackInEveryFormat)
{
    for (const VLTimeFormatDescription &format : VLTimeFormatter::formats()) {
        const VLTimeFormatter f = timeFormatter(format.number);
        for (const QString &time : kTimes) {
            // Negative times can be shown but are refused when read, so they have no way back to
            // test.
            if (time.startsWith(u'-'))
                continue;
            const QString text = f.stringForObjectValue(time.toDouble());
            SCOPED_TRACE(format.title.toStdString() + ": " + text.toStdString());
            QVariant back;
            QString error;
            ASSERT_TRUE(f.getObjectValue(&back, text, &error)) << error.toStdString();
            EXPECT_EQ(back.typeId(), QMetaType::Double);
            // The comparison is between texts, not seconds, because a format keeps only its own
            // precision: 12.3456789 shows as "12.3s" in tenths and can only come back as 12.3.
            EXPECT_EQ(f.stringForObjectValue(back), text);
        }
    }
}

TEST(VLFormattersTest, TimeTexts)
{
    using F = VLTimeFormatter;
    struct Case {
        int format;
        const char *text;
        double seconds;
    };
    // Drop-frame seconds are a frame count times 1001 / 30000. The first minute drops no labels,
    // so "00:01:00;02" is frame 1800. Ten minutes hold 10 * 1800 labels less two for each of nine
    // minutes, so "00:10:00;00" is frame 17982.
    const Case cases[] = {
        {F::MinutesSeconds, "0:02.500", 2.5},
        {F::MinutesSeconds, "1:00", 60},
        {F::MinutesSeconds, "75:00.5", 4500.5},    // minutes need no hours
        {F::MinutesSeconds, "1:02:03.5", 3723.5},  // hours in any clock format
        {F::MinutesSeconds, "2.5", 2.5},           // a bare number is in seconds
        {F::MinutesSeconds, "2500 ms", 2.5},       // units say themselves in every format
        {F::MinutesSeconds, "2.5 sec", 2.5},
        {F::MinutesSeconds, "110,250 smp", 2.5},
        {F::MinutesSeconds, "1 | 2", 2.5},         // 5 beats of 0.5 s
        {F::MinutesSeconds, " +0:02.500 ", 2.5},
        {F::BarsBeats, "1 | 2.000", 2.5},
        {F::BarsBeats, "0|5", 2.5},                // beats beyond a bar carry over
        {F::BarsBeats, "2", 3.0},                  // a bare number counts bars
        {F::SMPTE24, "00:00:02:12", 2.5},
        {F::SMPTE25, "01:00:00:00", 3600},
        {F::SMPTE2997Drop, "00:01:00;02", 1800 * 1001.0 / 30000},
        {F::SMPTE2997Drop, "00:10:00;00", 17982 * 1001.0 / 30000},
        {F::SMPTE2997Drop, "00:00:02;14", 74 * 1001.0 / 30000},
        {F::SMPTE30, "2.5", 2.5},
        {F::Milliseconds, "2500", 2.5},
        {F::Milliseconds, "0.5 ms", 0.0005},
        {F::Seconds, "2.5s", 2.5},
        {F::Samples, "110250", 2.5},
        {F::Samples, "110,250", 2.5},
        {F::Samples, "1.5 s", 1.5},
        {F::SecondsThousandths, "1.500s", 1.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + ": " + c.text);
        QVariant v;
        QString error;
        ASSERT_TRUE(timeFormatter(c.format).getObjectValue(&v, QString::fromUtf8(c.text), &error))
            << error.toStdString();
        EXPECT_NEAR(v.toDouble(), c.seconds, 1e-9);
    }
}

TEST(VLFormattersTest, TimeRefusals)
{
    using F = VLTimeFormatter;
    // Only the leading field may run past 59: "75:00.5" is a time, but "1:60" and "1:75:00" are
    // not. Signs inside a field, exponents and more than three fields are refused.
    expectRefused(timeFormatter(F::MinutesSeconds),
                  {"", "-1", "\u22120:01.000", "abc", "1:60", "1:75:00", "1:2:3:4", "2 parsecs", "1e3",
                   "1:-5", "1 | 2 | 3", "0:02.5.0"});
    expectRefused(timeFormatter(F::Samples), {"1,5", "110250.5", "1e5"});
    // Frames count from 0, so 23 is the last at 24 per second. Seconds and minutes of 60 are
    // refused too, not carried over.
    expectRefused(timeFormatter(F::SMPTE24), {"00:00:00:24", "00:00:60:00", "00:60:00:00", "00:00:00;00x"});
    // Drop-frame labels skip 00 and 01 at each minute but every tenth.
    expectRefused(timeFormatter(F::SMPTE2997Drop), {"00:01:00;00", "00:01:00;01", "00:00:00:30"});
    expectRead(timeFormatter(F::SMPTE2997Drop), {{"00:10:00;00", 17982 * 1001.0 / 30000}});
    // What a format needs and does not have.
    expectRefused(timeFormatter(F::MinutesSeconds, 0.0), {"5 smp"});
    // A bare number means samples in this format and bars in the next, and neither can become
    // seconds without the missing rate or tempo. Text that names seconds stays readable in both,
    // as the following test shows.
    expectRefused(timeFormatter(F::Samples, 0.0), {"110250"});
    expectRefused(timeFormatter(F::BarsBeats, 44100.0, 0.0f), {"1 | 2", "2"});
}

// Covers what a formatter shows when a setting is missing or the value cannot be put into its
// form. For the unset meter, 2.5 s at 120 BPM is 5 beats: four to the bar leave "1 | 1.000", where
// a meter of 3 would give "1 | 2.000".
TEST(VLFormattersTest, TimeFormatsWithoutRateOrTempo)
{
    using F = VLTimeFormatter;
    // Samples without a rate and bars without a tempo show seconds, and read back.
    for (const VLTimeFormatter &f : {timeFormatter(F::Samples, 0.0), timeFormatter(F::BarsBeats, 44100.0, 0.0f)}) {
        // The unit is part of this fallback text. Without it, reading "2.500" back would take it
        // for samples or bars instead of seconds.
        EXPECT_EQ(f.stringForObjectValue(2.5), "2.500s");
        QVariant back;
        ASSERT_TRUE(f.getObjectValue(&back, "2.500s"));
        EXPECT_EQ(back.toDouble(), 2.5);
    }
    // An unset meter counts four beats to the bar.
    EXPECT_EQ(timeFormatter(F::BarsBeats, 44100.0, 120.0f, 0).stringForObjectValue(2.5), "1 | 1.000");
    // A value that is not finite shows as nothing, and one that is finite but too large for the
    // clock shows in seconds with an exponent. Numeric text is formatted like the number it holds.
    expectShown(timeFormatter(F::MinutesSeconds),
                {{kNaN, ""},
                 {std::numeric_limits<double>::infinity(), ""},
                 {-0.0001, "0:00.000"}, // no sign on a time that shows as zero
                 {1e300, "1e+300s"},    // too many minutes to count
                 {QStringLiteral("2.5"), "0:02.500"},
                 {QVariantList{1, 2}, "1, 2"}});
    expectShown(timeFormatter(F::SMPTE24), {{1e300, "1e+300s"}});
}

TEST(VLFormattersTest, TimeFormatNumbers)
{
    // The window starts at 2; a number outside the table (a stale default) changes nothing.
    VLTimeFormatter f;
    EXPECT_EQ(f.timeFormat(), VLTimeFormatter::MinutesSeconds);
    // The table runs from 0 to 13, so -1 and 14 are the first numbers outside it on either side.
    for (int stale : {-1, 14, 99}) {
        EXPECT_FALSE(f.setTimeFormat(stale));
        EXPECT_EQ(f.timeFormat(), VLTimeFormatter::MinutesSeconds);
    }
    // Every menu item's tag selects its format.
    for (const VLTimeFormatDescription &format : VLTimeFormatter::formats()) {
        EXPECT_TRUE(f.setTimeFormat(format.number));
        EXPECT_EQ(f.timeFormat(), format.number);
        EXPECT_FALSE(format.title.isEmpty());
    }
    EXPECT_TRUE(f.setTimeFormat(VLTimeFormatter::SecondsThousandths));
    EXPECT_EQ(f.stringForObjectValue(1.5f), "1.500s"); // the open panel's and Change Length's "0.000s"

    VLRangeFormatter range;
    // A range formatter starts in samples, unlike the time formatter's minutes and seconds, and
    // keeps its format in the same way when given an unknown number.
    EXPECT_EQ(range.rangeFormat(), VLTimeFormatter::Samples);
    EXPECT_FALSE(range.setRangeFormat(42));
    EXPECT_EQ(range.rangeFormat(), VLTimeFormatter::Samples);
}

// ---------------------------------------------------------------- ranges

TEST(VLFormattersTest, RangesToText)
{
    VLRangeFormatter f;
    f.setSampleRate(48000);
    // The arguments are start and length in seconds, so this range ends at 2.5 s: frames 44100 to
    // 110250, 66150 long.
    const VLRange atCD(1.0, 1.5, 44100);
    // A range's own rate wins over the formatter's 48000. Only the range without a rate uses it:
    // 1.0 s and 2.5 s become 48,000 and 120,000, with 72,000 between.
    expectShown(f, {{atCD.toVariant(), "44,100 \u2013 110,250 (66,150)"},
                    {atCD.state(), "44,100 \u2013 110,250 (66,150)"},    // its state dictionary too
                    {VLRange(1.0, 1.5).toVariant(), "48,000 \u2013 120,000 (72,000)"}, // the formatter's rate
                    {QStringLiteral("abc"), "abc"},
                    {QVariant(), ""}});
    // Frames as the range's frame views count them: adjacent ranges tile.
    const VLRange odd = VLRange::rangeWithSampleStart(7, 3, 44100);
    EXPECT_EQ(f.stringForObjectValue(odd.toVariant()), "7 \u2013 10 (3)");
    ASSERT_TRUE(f.setRangeFormat(VLTimeFormatter::MinutesSeconds));
    EXPECT_EQ(f.stringForObjectValue(atCD.toVariant()), "0:01.000 \u2013 0:02.500 (0:01.500)");
    f.setTempo(120.0f);
    f.setMeterNumerator(3);
    ASSERT_TRUE(f.setRangeFormat(VLTimeFormatter::BarsBeats));
    // At 120 BPM in 3/4 the start is 2 beats, the end 5 beats or one bar and 2, and the length 3
    // beats, exactly one bar.
    EXPECT_EQ(f.stringForObjectValue(atCD.toVariant()), "0 | 2.000 \u2013 1 | 2.000 (1 | 0.000)");
}

TEST(VLFormattersTest, RangeTexts)
{
    VLRangeFormatter f;
    f.setSampleRate(44100);
    struct Case {
        const char *text;
        double start, length;
    };
    // A range is written as start and end, as start and length in brackets, or as all three when
    // they agree. The separator may be an en dash or a hyphen. Each part is read like a time, so
    // clock forms and mixed units work, and "0 - 0" is a valid empty range.
    const Case cases[] = {
        {"44,100 \u2013 110,250 (66,150)", 1.0, 1.5},
        {"44100 - 110250", 1.0, 1.5},
        {"44100 (66150)", 1.0, 1.5},
        {"0:01 - 0:02.5", 1.0, 1.5},
        {"1 s \u2013 2500 ms", 1.0, 1.5},
        {"0 - 0", 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QVariant v;
        QString error;
        ASSERT_TRUE(f.getObjectValue(&v, QString::fromUtf8(c.text), &error)) << error.toStdString();
        VLRange r;
        ASSERT_TRUE(VLRange::fromVariant(v, &r));
        EXPECT_NEAR(r.start(), c.start, 1e-12);
        EXPECT_NEAR(r.length(), c.length, 1e-12);
        // Typed text carries no rate, so the range takes the one set on the formatter.
        EXPECT_EQ(r.rate(), 44100.0);
    }
    // A single number is no range, and an end before its start is refused. In "44100 - 110250 (1)"
    // the length contradicts the 66150 frames between the two ends, so it is refused rather than
    // one part being preferred.
    expectRefused(f, {"", "44100", "110250 - 44100", "44100 - 110250 (1)", "a - b", "-5 - 10",
                      "44100 - 110250 (66150", "44100 - (5)"});
    // What it shows reads back as the same frames.
    const VLRange r = VLRange::rangeWithSampleStart(12345, 67890, 44100);
    QVariant back;
    ASSERT_TRUE(f.getObjectValue(&back, f.stringForObjectValue(r.toVariant())));
    VLRange b;
    ASSERT_TRUE(VLRange::fromVariant(back, &b));
    // Frames are compared instead of seconds because 12345 / 44100 has no exact binary value, and
    // the trip through text need only preserve the frame numbers.
    EXPECT_EQ(b.sampleRange(), r.sampleRange());
}

// ---------------------------------------------------------------- registry and threads

namespace {
// A function template, so that each row of the registry table can hold a plain function pointer
// that tests for its own class. A null pointer answers false.
template <class T>
bool isA(const VLFormatter *f)
{
    return dynamic_cast<const T *>(f) != nullptr;
}
} // namespace

TEST(VLFormattersTest, CombineTypesNameTheMixerOperations)
{
    const VLCombineTypeFormatter f;
    const std::pair<int, const char *> types[] = {{0, "Add"}, {1, "Subtract"}, {2, "Duck"}, {3, "Ring"}};
    for (const auto &[type, text] : types) {
        EXPECT_EQ(f.stringForObjectValue(type), QLatin1String(text));
        QVariant back;
        // Reading ignores case and surrounding space, so "ADD " still gives 0.
        ASSERT_TRUE(f.getObjectValue(&back, QString::fromLatin1(text).toUpper() + u' '));
        EXPECT_EQ(back.toInt(), type);
    }
    // A type no mixer knows is shown as it is, never as one of the four.
    EXPECT_EQ(f.stringForObjectValue(7), QStringLiteral("7"));
    // Cutting the fraction off would name this type "Subtract"; a number that is not whole is
    // shown as it is.
    EXPECT_EQ(f.stringForObjectValue(1.5), QStringLiteral("1.5"));
    QVariant kept = 2;
    QString why;
    EXPECT_FALSE(f.getObjectValue(&kept, QStringLiteral("Multiply"), &why));
    EXPECT_EQ(kept.toInt(), 2);
    EXPECT_FALSE(why.isEmpty());
}

TEST(VLFormattersTest, EveryClassIsRegisteredByName)
{
    // Pairing each name with a test for its class catches a name registered for the wrong
    // formatter, which a check for a non-null result would miss.
    const std::pair<const char *, bool (*)(const VLFormatter *)> classes[] = {
        {"VLTimeFormatter", isA<VLTimeFormatter>},
        {"VLRangeFormatter", isA<VLRangeFormatter>},
        {"VLBitRangeFormatter", isA<VLBitRangeFormatter>},
        {"VLSampleRateFormatter", isA<VLSampleRateFormatter>},
        {"VLChannelsFormatter", isA<VLChannelsFormatter>},
        {"VLSamplesFormatter", isA<VLSamplesFormatter>},
        {"VLDecibelFormatter", isA<VLDecibelFormatter>},
        {"VLDifferenceFormatter", isA<VLDifferenceFormatter>},
        {"VLClippedFormatter", isA<VLClippedFormatter>},
        {"VLGainFormatter", isA<VLGainFormatter>},
        {"VLDetuneFormatter", isA<VLDetuneFormatter>},
        {"VLTempoFormatter", isA<VLTempoFormatter>},
        {"VLDataFormatter", isA<VLDataFormatter>},
        {"VLCombineTypeFormatter", isA<VLCombineTypeFormatter>},
    };
    for (const auto &[name, isClass] : classes) {
        const auto f = VLClassRegistry<VLFormatter>::create(QString::fromLatin1(name));
        // ASSERT, because the next line would otherwise test an object that was never made and
        // report a second, misleading failure.
        ASSERT_TRUE(f) << name;
        EXPECT_TRUE(isClass(f.get())) << name;
    }
}

// Formatters made on several threads at once share nothing: the same values give the
// same texts and the same readings as on the main thread.
TEST(VLFormattersThreadsTest, SeparateObjectsOnManyThreads)
{
    const QStringList names = {"VLTimeFormatter",    "VLRangeFormatter",      "VLBitRangeFormatter",
                               "VLSampleRateFormatter", "VLChannelsFormatter", "VLSamplesFormatter",
                               "VLDecibelFormatter", "VLDifferenceFormatter", "VLClippedFormatter",
                               "VLGainFormatter",    "VLDetuneFormatter",     "VLTempoFormatter",
                               "VLDataFormatter"};
    // A mix in which most values suit some formatters and not others, so both readings and
    // refusals take place on each thread.
    const QVariantList values = {0.5, 2, 44100, -1, QStringLiteral("12"), QByteArray("\x01\x02", 2),
                                 VLRange(1, 2, 44100).toVariant()};
    const auto run = [&] {
        QStringList out;
        for (const QString &name : names) {
            const auto f = VLClassRegistry<VLFormatter>::create(name);
            for (const QVariant &v : values) {
                const QString text = f->stringForObjectValue(v);
                QVariant back;
                QString error;
                const bool ok = f->getObjectValue(&back, text, &error);
                // Each pair of entries is the text shown and then either the text of the value
                // read back or the refusal's sentence. Error messages are therefore compared
                // across threads as well.
                out << text << (ok ? f->stringForObjectValue(back) : error);
            }
        }
        return out;
    };
    // Computed before the first thread starts, so the reference result comes from an undisturbed
    // run.
    const QStringList expected = run();
    // Sized in full before the threads start: each one keeps a reference to its own element, which
    // would dangle if the vector grew, and no two threads write to the same list.
    std::vector<QStringList> results(4);
    std::vector<std::thread> threads;
    for (QStringList &result : results)
        threads.emplace_back([&run, &result] {
            // Repeating the run makes it likely that the threads really overlap. Only the last
            // round's result is kept for comparison.
            for (int i = 0; i < 20; ++i)
                result = run();
        });
    // The results may be read only after the joins, which also order the threads' writes before
    // the comparison.
    for (std::thread &t : threads)
        t.join();
    for (const QStringList &result : results)
        EXPECT_EQ(result, expected);
}
