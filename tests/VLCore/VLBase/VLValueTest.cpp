/*
 * Pins down how loosely typed QVariant values are read as numbers, booleans, text, containers,
 * dates and bytes. Most tests walk a table of inputs and expected results, passing a fallback that
 * differs from the expected answer so that a fallback returned by mistake shows up. The
 * distinction running through them is between a value of an unsuitable type, which gives the
 * fallback or an empty result, and a text without a number, which is converted to zero. Number
 * parsing is also compared with the C library, and the last test covers which values may appear in
 * a property list.
 */
#include "VLValue.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QPoint>
#include <QTimeZone>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One input with the result expected from each of the four integer reads. They sit side by side
// because narrowing differs by source: reals and texts clamp at the top of the target range, while
// stored integers keep their low bits.
struct IntCase {
    const char *name;
    QVariant value;
    int64_t int64;
    int32_t int32;
    uint32_t uint32;
    uint64_t uint64;
};

} // namespace

TEST(VLValueTest, IntegerReadsFollowThePlatform)
{
    // Above INT64_MAX, with low 32 bits equal to 5. The signed 64-bit read therefore turns
    // negative and both 32-bit reads give 5.
    const uint64_t big = (uint64_t(1) << 63) + 5;
    // Negative values reach the unsigned reads by wrapping: -2.7 truncates to -2, which is
    // 0xFFFFFFFE in 32 bits. Negative infinity first becomes INT64_MIN, whose low 32 bits are
    // zero, hence 0 for uint32. On the high side 5e9 gives UINT32_MAX, not its low bits, whereas
    // the stored integer 0x100000005 gives 5.
    const IntCase cases[] = {
        {"positive real truncates", 2.7, 2, 2, 2, 2},
        {"negative real truncates toward zero", -2.7, -2, -2, 0xFFFFFFFEu, uint64_t(-2)},
        {"real below one", 0.999, 0, 0, 0, 0},
        {"NaN", kNaN, 0, 0, 0, 0},
        {"+inf saturates", kInf, INT64_MAX, INT32_MAX, UINT32_MAX, UINT64_MAX},
        {"-inf saturates", -kInf, INT64_MIN, INT32_MIN, 0, uint64_t(INT64_MIN)},
        {"huge real", 1e30, INT64_MAX, INT32_MAX, UINT32_MAX, UINT64_MAX},
        {"real above 32 bits", 5e9, 5000000000, INT32_MAX, UINT32_MAX, 5000000000},
        {"float", QVariant(3.9f), 3, 3, 3, 3},
        {"true", true, 1, 1, 1, 1},
        {"false", false, 0, 0, 0, 0},
        {"int", -7, -7, -7, 0xFFFFFFF9u, uint64_t(-7)},
        {"int64 wraps to 32 bits", QVariant(qlonglong(0x100000005LL)), 0x100000005LL, 5, 5,
         0x100000005ULL},
        {"uint32 max", QVariant(uint(0xFFFFFFFFu)), 0xFFFFFFFFLL, -1, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"unsigned above 2^63", QVariant(qulonglong(big)), int64_t(big), 5, 5, big},
        {"text with trailing letters", QStringLiteral("12abc"), 12, 12, 12, 12},
        {"text with spaces and sign", QStringLiteral("  -3x"), -3, -3, 0xFFFFFFFDu, uint64_t(-3)},
        {"text plus sign", QStringLiteral("+42"), 42, 42, 42, 42},
        {"text without number", QStringLiteral("abc"), 0, 0, 0, 0},
        {"empty text", QString(), 0, 0, 0, 0},
        {"exponent is not read", QStringLiteral("1e3"), 1, 1, 1, 1},
        {"decimal text truncates", QStringLiteral("3.99"), 3, 3, 3, 3},
        {"hex is not read", QStringLiteral("0x10"), 0, 0, 0, 0},
        {"overflowing text saturates", QStringLiteral("99999999999999999999"), INT64_MAX, INT32_MAX,
         UINT32_MAX, UINT64_MAX},
        {"negative overflowing text", QStringLiteral("-99999999999999999999"), INT64_MIN, INT32_MIN,
         0, uint64_t(INT64_MIN)},
        {"text above 32 bits", QStringLiteral("5000000000"), 5000000000LL, INT32_MAX, UINT32_MAX,
         5000000000ULL},
        {"largest unsigned text", QStringLiteral("18446744073709551615"), INT64_MAX, INT32_MAX,
         UINT32_MAX, UINT64_MAX},
    };
    for (const IntCase &c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects 99, so the zeros for NaN, "abc" and empty text are proven to be
        // conversions and not the fallback.
        EXPECT_EQ(VLValue::toInt64(c.value, 99), c.int64);
        EXPECT_EQ(VLValue::toInt32(c.value, 99), c.int32);
        EXPECT_EQ(VLValue::toUInt32(c.value, 99), c.uint32);
        EXPECT_EQ(VLValue::toUInt64(c.value, 99), c.uint64);
    }
}

TEST(VLValueTest, UnconvertibleValuesAnswerTheFallback)
{
    // The byte array holds the digits "12" on purpose: bytes are not read as text, so even these
    // give the fallback.
    const QVariant values[] = {
        QVariant(),
        QVariant(QVariantMap{{"a", 1}}),
        QVariant(QVariantList{1}),
        QVariant(QByteArray("12")),
        QVariant(QDateTime::currentDateTimeUtc()),
    };
    for (const QVariant &v : values) {
        // An invalid QVariant has no type name, so it gets a label of its own.
        SCOPED_TRACE(v.typeName() ? v.typeName() : "invalid");
        EXPECT_EQ(VLValue::toInt64(v, 17), 17);
        EXPECT_EQ(VLValue::toInt32(v, -4), -4);
        EXPECT_EQ(VLValue::toUInt32(v, 8u), 8u);
        EXPECT_EQ(VLValue::toDouble(v, 2.5), 2.5);
        EXPECT_EQ(VLValue::toFloat(v, 1.5f), 1.5f);
        // Both fallbacks are tried, since a single one could match a fixed answer by chance.
        EXPECT_TRUE(VLValue::toBool(v, true));
        EXPECT_FALSE(VLValue::toBool(v, false));
    }
    // A list stands alone here because byte arrays and dates, though not numbers, do have a
    // printed form.
    EXPECT_EQ(VLValue::toString(QVariant(QVariantList{1}), QStringLiteral("fb")), QStringLiteral("fb"));
}

TEST(VLValueTest, BooleanReads)
{
    // For text, the rows fit one rule: skip leading spaces, a sign and zeros, then look for Y, T
    // or a digit from 1 to 9 in either case. So "007" is true, while "0.5" stops at the point and
    // is false. Numbers are true when they differ from zero, which includes 0.1 and NaN.
    const std::pair<QVariant, bool> cases[] = {
        {QStringLiteral("YES"), true},   {QStringLiteral("yes"), true},  {QStringLiteral("Y"), true},
        {QStringLiteral("true"), true},  {QStringLiteral("TRUE"), true}, {QStringLiteral("  t"), true},
        {QStringLiteral("1"), true},     {QStringLiteral("7x"), true},   {QStringLiteral("007"), true},
        {QStringLiteral("-1"), true},    {QStringLiteral("+2"), true},
        {QStringLiteral("NO"), false},   {QStringLiteral("no"), false},  {QStringLiteral("0"), false},
        {QStringLiteral(""), false},     {QString(), false},             {QStringLiteral("false"), false},
        {QStringLiteral("0.5"), false},  {QStringLiteral("abc"), false}, {QStringLiteral(" "), false},
        {QStringLiteral("-0"), false},   {QStringLiteral("on"), false},
        {true, true},                    {false, false},
        {0, false},                      {3, true},                      {-1, true},
        {0.0, false},                    {0.1, true},                    {kNaN, true},
        {QVariant(qulonglong(1) << 63), true},
    };
    for (const auto &[value, expected] : cases) {
        SCOPED_TRACE(VLValue::toString(value).toStdString());
        // The fallback is the opposite of the expected answer, so a row passes only if the value
        // itself decided.
        EXPECT_EQ(VLValue::toBool(value, !expected), expected);
    }
}

TEST(VLValueTest, DoubleReadsOfTexts)
{
    // The longest decimal prefix counts and the rest is ignored. An exponent without digits is
    // dropped, so "1e+" is 1; "1,5" stops at the comma, and "0x1p3" stops after its first zero.
    // Values out of range become infinity or zero.
    const std::pair<QString, double> cases[] = {
        {"1e3", 1000.0},        {"1e3abc", 1000.0}, {"  -3x", -3.0},   {"abc", 0.0},
        {"", 0.0},              {".5", 0.5},        {"5.", 5.0},       {"-.25e1", -2.5},
        {"1e", 1.0},            {"1e+", 1.0},       {"2E-2", 0.02},    {"+7.5", 7.5},
        {".", 0.0},             {"-", 0.0},         {"inf", 0.0},      {"nan", 0.0},
        {"0x1p3", 0.0},         {"1,5", 1.0},       {"1e999", kInf},   {"-1e999", -kInf},
        {"1e-999", 0.0},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(VLValue::toDouble(text, 99.0), expected);
    }
    EXPECT_EQ(VLValue::toDouble(true), 1.0);
    // A double cannot hold UINT64_MAX exactly; both sides round to 2^64.
    EXPECT_EQ(VLValue::toDouble(QVariant(qulonglong(UINT64_MAX))), 18446744073709551615.0);
    EXPECT_EQ(VLValue::toFloat(QStringLiteral("0.1")), 0.1f);
    // Finite as a double but beyond the float range, so narrowing must give infinity.
    EXPECT_EQ(VLValue::toFloat(1e300), std::numeric_limits<float>::infinity());
    EXPECT_EQ(VLValue::toFloat(QStringLiteral("-1e300")), -std::numeric_limits<float>::infinity());
}

// The C library reads leading numbers the same way; it is the independent check here
// (in the C locale, on texts without hexadecimal, "inf" or "nan" forms).
TEST(VLValueTest, TextReadsAgreeWithTheCLibrary)
{
    // Includes the edges where parsers tend to differ: a subnormal (4e-320), INT64_MAX and one
    // past each signed 64-bit limit, and an exponent without digits.
    const char *texts[] = {"0",  "42",  "-17", "  +8", "\t12.5e2xyz", "3.14159265358979",
                           "-0.0001", "1e308", "4e-320", "123456789012345678", "9223372036854775807",
                           "9223372036854775808", "-9223372036854775809", "00012", "5e", "1.e2",
                           "987654321.123456789e-3", "  ", "x1"};
    // strtod_l takes the decimal point from this locale, so the machine's own settings cannot
    // change the reference result.
    locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    ASSERT_NE(c, locale_t(nullptr));
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(VLValue::toDouble(QString::fromLatin1(text)), strtod_l(text, nullptr, c));
        errno = 0;
        // Base 10 matters for "00012", which base 0 would read as octal 10. Past the limits
        // strtoll returns LLONG_MAX or LLONG_MIN, the same saturation expected of toInt64.
        EXPECT_EQ(VLValue::toInt64(QString::fromLatin1(text)), strtoll(text, nullptr, 10));
    }
    // Reached even after failed EXPECT checks, which do not leave the test; the ASSERT above
    // leaves only when there is nothing to free.
    freelocale(c);
}

TEST(VLValueTest, ToStringPrintsLikeThePlatform)
{
    EXPECT_EQ(VLValue::toString(42), "42");
    // A signed route would print -1 here.
    EXPECT_EQ(VLValue::toString(QVariant(qulonglong(UINT64_MAX))), "18446744073709551615");
    EXPECT_EQ(VLValue::toString(3.0), "3");
    EXPECT_EQ(VLValue::toString(100.0), "100");
    EXPECT_EQ(VLValue::toString(-2.5), "-2.5");
    EXPECT_EQ(VLValue::toString(1e20), "1e+20");
    EXPECT_EQ(VLValue::toString(0.1), "0.1");
    // Widened to double, 0.1f is about 0.100000001, so floats need their own shorter precision.
    EXPECT_EQ(VLValue::toString(QVariant(0.1f)), "0.1");
    EXPECT_EQ(VLValue::toString(true), "1");
    EXPECT_EQ(VLValue::toString(QStringLiteral("text")), "text");
    // Bytes print as hex in groups of four, with a space between groups.
    EXPECT_EQ(VLValue::toString(QByteArray::fromHex("0102030405")), "<01020304 05>");
    EXPECT_EQ(VLValue::toString(QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc())),
              "2001-01-01 00:00:00 +0000");
}

TEST(VLValueTest, ContainersDatesAndData)
{
    const QVariantMap map{{"k", 1}};
    EXPECT_EQ(VLValue::toMap(map), map);
    // A value of the wrong type gives an empty container, with no attempt to wrap or parse it.
    // Likewise, text is neither encoded into bytes nor parsed as a date below.
    EXPECT_TRUE(VLValue::toMap(QStringLiteral("x")).isEmpty());
    EXPECT_EQ(VLValue::toList(QStringList{"a", "b"}), (QVariantList{"a", "b"}));
    EXPECT_TRUE(VLValue::toList(map).isEmpty());
    EXPECT_EQ(VLValue::toData(QByteArray("ab")), QByteArray("ab"));
    EXPECT_TRUE(VLValue::toData(QStringLiteral("ab")).isEmpty());
    EXPECT_FALSE(VLValue::toDate(QStringLiteral("2001-01-01")).isValid());

    // Several entries deliberately hold a type other than the one asked for, to show that keyed
    // reads convert like the plain ones: "12abc" reads as 12, 2.9 as 2, and the number 5 prints as
    // "5".
    const QVariantMap m{{"i", "12abc"}, {"b", "NO"}, {"d", 2.9}, {"s", 5}, {"l", QVariantList{1}},
                        {"m", map}};
    EXPECT_EQ(VLValue::intForKey(m, "i"), 12);
    EXPECT_EQ(VLValue::int64ForKey(m, "d"), 2);
    EXPECT_EQ(VLValue::uintForKey(m, "missing", 9u), 9u);
    // With true as fallback, the false can only come from the stored "NO".
    EXPECT_FALSE(VLValue::boolForKey(m, "b", true));
    EXPECT_EQ(VLValue::doubleForKey(m, "d"), 2.9);
    EXPECT_EQ(VLValue::floatForKey(m, "d"), 2.9f);
    EXPECT_EQ(VLValue::stringForKey(m, "s"), "5");
    EXPECT_EQ(VLValue::listForKey(m, "l").size(), 1);
    EXPECT_EQ(VLValue::mapForKey(m, "m"), map);
    EXPECT_TRUE(VLValue::mapForKey(m, "i").isEmpty());

    // Booleans count as numbers, but text holding digits does not.
    EXPECT_TRUE(VLValue::isNumber(true));
    EXPECT_TRUE(VLValue::isNumber(1.5));
    EXPECT_FALSE(VLValue::isNumber(QStringLiteral("1")));
    EXPECT_TRUE(VLValue::isString(QStringLiteral("")));
    EXPECT_TRUE(VLValue::isDictionary(map));
    EXPECT_TRUE(VLValue::isArray(QStringList{}));
    EXPECT_FALSE(VLValue::isArray(map));
}

TEST(VLValueTest, IsPropertyList)
{
    // Covers the accepted leaf types and nests a map and a string list inside a list, so the check
    // has to descend to approve it.
    const QVariantMap good{
        {"s", "x"},  {"b", true}, {"i", 1}, {"u", QVariant(qulonglong(2))}, {"d", 1.5},
        {"data", QByteArray("x")}, {"date", QDateTime::currentDateTimeUtc()},
        {"list", QVariantList{1, QVariantMap{{"x", QStringList{"a"}}}}},
    };
    EXPECT_TRUE(VLValue::isPropertyList(good));
    EXPECT_FALSE(VLValue::isPropertyList(QVariant()));
    // One bad element spoils the whole container, so an invalid value is refused inside a list as
    // well as on its own.
    EXPECT_FALSE(VLValue::isPropertyList(QVariantList{QVariant()}));
    EXPECT_FALSE(VLValue::isPropertyList(QVariantMap{{"p", QVariant(QPoint(1, 2))}}));
    // A hash is refused even though its contents would be fine in a QVariantMap.
    EXPECT_FALSE(VLValue::isPropertyList(QVariantMap{{"h", QVariantHash{{"a", 1}}}}));
    // The type is accepted above; it is the null date that is refused.
    EXPECT_FALSE(VLValue::isPropertyList(QDateTime()));

    // Nesting deep enough to be hostile is refused, not recursed into without bound.
    QVariant deep = 1;
    // Each pass wraps the previous value in a new list, ending with 2000 levels around the number
    // 1. Every part is an accepted type, so only the depth can cause the refusal.
    for (int i = 0; i < 2000; ++i)
        deep = QVariantList{deep};
    EXPECT_FALSE(VLValue::isPropertyList(deep));
}
