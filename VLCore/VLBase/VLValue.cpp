/*
 * Converts loosely typed QVariant values to a requested C++ or Qt type without using Qt's own
 * number and text rules. The scalar reads first sort the value into a Kind, then hand it to a
 * helper for reals or texts, or return the caller's fallback when the kind has no conversion. The
 * keyed reads fetch from a map and pass the result through the same conversions, so a missing key
 * behaves like an empty value. Nothing here changes its input; the one piece of shared state is a
 * "C" locale created on first use.
 */
#include "VLValue.h"

#include <QMetaType>
#include <QStringList>
#include <QLocale>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace {

// The accessors switch on this instead of on Qt's many type ids, so a new numeric type needs
// adding only in kindOf. None and Other both end in the fallback.
enum class Kind { None, Bool, Signed, Unsigned, Real, String, Other };

Kind kindOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::SChar:
    case QMetaType::Char:
        return Kind::Signed;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return Kind::Unsigned;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Real;
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::UnknownType:
        return Kind::None;
    default:
        return Kind::Other;
    }
}

// Truncation toward zero that never hits the undefined out-of-range cast.
int64_t realToInt64(double d)
{
    // NaN must be caught first: it compares false with both limits and would otherwise reach the
    // cast.
    if (std::isnan(d))
        return 0;
    // 2^63 is exactly representable; everything at or above it saturates.
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    // -2^63 is itself representable and fits, so the test is strict, unlike the one for the upper
    // limit.
    if (d < -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return int64_t(d);
}

uint64_t realToUInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // 2^64 as a double; anything smaller and not negative fits the cast below.
    if (d >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    if (d >= 0)
        return uint64_t(d);
    // Negative reals wrap like the platform's integer path did.
    return uint64_t(realToInt64(d));
}

int32_t saturate32(int64_t v)
{
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

bool isSpace(QChar c)
{
    return c.isSpace();
}

// The leading integer of a text: whitespace, an optional sign, decimal digits; the
// rest is ignored. Saturates on overflow. No digits reads 0.
struct LeadingInteger {
    bool negative = false;
    // Held unsigned and apart from the sign, so that both the full uint64_t range and the 2^63 of
    // the lowest int64_t fit.
    uint64_t magnitude = 0;
    bool overflow = false;
};

LeadingInteger scanInteger(const QString &s)
{
    LeadingInteger r;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && isSpace(s[i]))
        ++i;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        r.negative = s[i] == u'-';
        ++i;
    }
    for (; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9')
            break;
        const uint64_t digit = c - u'0';
        // Tests before multiplying, so the product cannot wrap. With magnitude 1844674407370955161
        // a digit 5 still fits and gives exactly 2^64 - 1, while a digit 6 overflows. Once
        // saturated, the magnitude stays at the maximum for the remaining digits.
        if (r.magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            r.overflow = true;
            r.magnitude = std::numeric_limits<uint64_t>::max();
        } else if (!r.overflow) {
            r.magnitude = r.magnitude * 10 + digit;
        }
    }
    return r;
}

int64_t stringToInt64(const QString &s)
{
    const LeadingInteger r = scanInteger(s);
    if (r.negative) {
        // The negative side reaches one further than the positive: a magnitude of exactly 2^63 is
        // still valid and negates to the lowest int64_t.
        if (r.magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1)
            return std::numeric_limits<int64_t>::min();
        // Negates in unsigned arithmetic, because negating 2^63 as a signed value would overflow.
        return int64_t(0 - r.magnitude);
    }
    if (r.magnitude > uint64_t(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    return int64_t(r.magnitude);
}

uint64_t stringToUInt64(const QString &s)
{
    const LeadingInteger r = scanInteger(s);
    // Negative texts go through the signed reading and then wrap, so "-1" gives 2^64 - 1. Positive
    // ones keep the whole unsigned range, which the signed path would cut at 2^63 - 1.
    if (r.negative)
        return uint64_t(stringToInt64(s));
    return r.magnitude;
}

locale_t cLocale()
{
    // strtod follows LC_NUMERIC, which QCoreApplication sets from the environment.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

// The leading decimal number of a text ([sign] digits [. digits] [e [sign] digits]);
// hexadecimal, "inf" and "nan" are not numbers here. Overflow gives ±HUGE_VAL.
double stringToDouble(const QString &s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && isSpace(s[i]))
        ++i;
    QByteArray text;
    // Checks the bound itself, so the loops below may run up to the end of the text.
    auto isDigit = [&](qsizetype k) { return k < n && s[k] >= u'0' && s[k] <= u'9'; };
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        text.append(char(s[i++].unicode()));
    bool digits = false;
    while (isDigit(i)) {
        text.append(char(s[i++].unicode()));
        digits = true;
    }
    if (i < n && s[i] == u'.') {
        qsizetype k = i + 1;
        // The fraction is gathered apart and joined only if there is a digit on either side of the
        // point: "5." and ".5" are numbers, a lone "." is not.
        QByteArray fraction(".");
        while (isDigit(k)) {
            fraction.append(char(s[k++].unicode()));
            digits = true;
        }
        if (fraction.size() > 1 || digits) {
            text.append(fraction);
            i = k;
        }
    }
    // Covers empty texts, words and a bare sign, so strtod_l is not given a text without digits.
    if (!digits)
        return 0.0;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        qsizetype k = i + 1;
        QByteArray exponent("e");
        if (k < n && (s[k] == u'+' || s[k] == u'-'))
            exponent.append(char(s[k++].unicode()));
        // An exponent counts only when it has a digit. "2e+" therefore reads as 2, with the buffer
        // still holding just "2".
        if (isDigit(k)) {
            while (isDigit(k))
                exponent.append(char(s[k++].unicode()));
            text.append(exponent);
        }
    }
    const locale_t loc = cLocale();
    if (loc == locale_t(nullptr))
        return QLocale::c().toDouble(QString::fromLatin1(text));
    return strtod_l(text.constData(), nullptr, loc);
}

// Reads a text as a Boolean the way the platform did: YES on "Y", "y", "T", "t" or a
// digit 1-9 after whitespace, an optional sign and leading zeros.
bool stringToBool(const QString &s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && isSpace(s[i]))
        ++i;
    // Letters are tested before the sign is skipped, so "Yes" is true but "+Y" is false.
    if (i < n) {
        const char16_t c = s[i].unicode();
        if (c == u'Y' || c == u'y' || c == u'T' || c == u't')
            return true;
    }
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    // Skipping zeros lets "007" reach its 7 and be true. "0.5" stops at the point and is false, as
    // is a text that ends here.
    while (i < n && s[i] == u'0')
        ++i;
    return i < n && s[i] >= u'1' && s[i] <= u'9';
}

QString dataDescription(const QByteArray &data)
{
    QString out = QStringLiteral("<");
    const QByteArray hex = data.toHex();
    // Eight hexadecimal digits are four bytes, so five bytes print as one full group and a group
    // of two digits. Empty data gives "<>".
    for (qsizetype i = 0; i < hex.size(); i += 8) {
        if (i > 0)
            out += u' ';
        out += QString::fromLatin1(hex.mid(i, 8));
    }
    out += u'>';
    return out;
}

// Bounds the recursion of isPropertyListAt, so deeply nested input is refused before it can
// exhaust the stack. The outermost value is depth 0, so depth 512 still passes and 513 does not.
constexpr int kMaxPropertyListDepth = 512;

bool isPropertyListAt(const QVariant &v, int depth)
{
    if (depth > kMaxPropertyListDepth)
        return false;
    // Narrower than kindOf: a short or a char counts as a number when read, but is not accepted
    // here. An empty QVariant is refused too, also as an element inside a container.
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QDateTime:
        // An invalid date has the right type but no value to store, so it fails the whole
        // container holding it.
        return v.toDateTime().isValid();
    case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        for (const QVariant &item : list)
            if (!isPropertyListAt(item, depth + 1))
                return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!isPropertyListAt(it.value(), depth + 1))
                return false;
        return true;
    }
    default:
        return false;
    }
}

} // namespace

namespace VLValue {

bool isNumber(const QVariant &v)
{
    const Kind k = kindOf(v);
    return k == Kind::Bool || k == Kind::Signed || k == Kind::Unsigned || k == Kind::Real;
}

bool isString(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}

bool isDictionary(const QVariant &v)
{
    return v.typeId() == QMetaType::QVariantMap;
}

bool isArray(const QVariant &v)
{
    // Both list types count, matching toList, which converts either one.
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

int64_t toInt64(const QVariant &v, int64_t fallback)
{
    switch (kindOf(v)) {
    case Kind::Bool:
        return v.toBool() ? 1 : 0;
    case Kind::Signed:
        return v.toLongLong();
    case Kind::Unsigned:
        return int64_t(v.toULongLong()); // wraps like a C cast
    case Kind::Real:
        return realToInt64(v.toDouble());
    case Kind::String:
        return stringToInt64(v.toString());
    default:
        return fallback;
    }
}

int32_t toInt32(const QVariant &v, int32_t fallback)
{
    switch (kindOf(v)) {
    case Kind::Bool:
    case Kind::Signed:
    case Kind::Unsigned:
        // Takes the 64-bit value and keeps its low 32 bits: 4294967301 becomes 5, and 4294967295
        // becomes -1. Integers wrap here, while reals and texts below saturate.
        return int32_t(uint32_t(uint64_t(toInt64(v))));
    case Kind::Real:
        return saturate32(realToInt64(v.toDouble()));
    case Kind::String:
        return saturate32(stringToInt64(v.toString()));
    default:
        return fallback;
    }
}

uint32_t toUInt32(const QVariant &v, uint32_t fallback)
{
    switch (kindOf(v)) {
    case Kind::Bool:
    case Kind::Signed:
    case Kind::Unsigned:
        return uint32_t(uint64_t(toInt64(v)));
    case Kind::Real: {
        const double d = v.toDouble();
        // Without this test 4294967296.0 would lose its high bits in the cast and read as 0. NaN
        // fails the comparison and becomes 0 in realToInt64.
        if (d >= 4294967296.0)
            return std::numeric_limits<uint32_t>::max();
        return uint32_t(uint64_t(realToInt64(d)));
    }
    case Kind::String: {
        const int64_t i = stringToInt64(v.toString());
        if (i > int64_t(std::numeric_limits<uint32_t>::max()))
            return std::numeric_limits<uint32_t>::max();
        return uint32_t(uint64_t(i));
    }
    default:
        return fallback;
    }
}

uint64_t toUInt64(const QVariant &v, uint64_t fallback)
{
    switch (kindOf(v)) {
    case Kind::Bool:
    case Kind::Signed:
        return uint64_t(toInt64(v));
    // Kept apart from the signed kinds to read the value directly as unsigned.
    case Kind::Unsigned:
        return v.toULongLong();
    case Kind::Real:
        return realToUInt64(v.toDouble());
    case Kind::String:
        return stringToUInt64(v.toString());
    default:
        return fallback;
    }
}

double toDouble(const QVariant &v, double fallback)
{
    switch (kindOf(v)) {
    case Kind::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case Kind::Signed:
        // A double holds integers exactly only up to 2^53; larger ones are rounded.
        return double(v.toLongLong());
    case Kind::Unsigned:
        return double(v.toULongLong());
    case Kind::Real:
        return v.toDouble();
    case Kind::String:
        return stringToDouble(v.toString());
    default:
        return fallback;
    }
}

float toFloat(const QVariant &v, float fallback)
{
    if (!isNumber(v) && !isString(v))
        return fallback;
    const double d = toDouble(v);
    // Out-of-range double -> float conversion is undefined; give the IEEE answer.
    if (d > double(std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::infinity();
    if (d < -double(std::numeric_limits<float>::max()))
        return -std::numeric_limits<float>::infinity();
    return float(d);
}

bool toBool(const QVariant &v, bool fallback)
{
    switch (kindOf(v)) {
    case Kind::Bool:
        return v.toBool();
    case Kind::Signed:
        return v.toLongLong() != 0;
    case Kind::Unsigned:
        return v.toULongLong() != 0;
    case Kind::Real: {
        const double d = v.toDouble();
        return d != 0.0; // NaN is not zero
    }
    case Kind::String:
        return stringToBool(v.toString());
    default:
        return fallback;
    }
}

QString toString(const QVariant &v, const QString &fallback)
{
    switch (kindOf(v)) {
    case Kind::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case Kind::Signed:
        return QString::number(v.toLongLong());
    case Kind::Unsigned:
        return QString::number(v.toULongLong());
    case Kind::Real: {
        const double d = v.toDouble();
        if (std::isnan(d))
            return QStringLiteral("nan");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
        // Shortest text that reads back as the same value, fixed or exponent form,
        // whichever is shorter ("100", "0.1", "1e+20").
        char buf[64];
        // A float is printed from its own type: widened to double, 0.1f would need many more
        // digits than "0.1" to read back.
        const auto r = v.typeId() == QMetaType::Float
                           ? std::to_chars(buf, buf + sizeof buf, v.toFloat())
                           : std::to_chars(buf, buf + sizeof buf, d);
        return QString::fromLatin1(buf, r.ptr - buf);
    }
    case Kind::String:
        return v.toString();
    default:
        break;
    }
    if (v.typeId() == QMetaType::QDateTime) {
        const QDateTime d = v.toDateTime();
        // An invalid date falls through both remaining tests and gives the fallback.
        if (d.isValid())
            return d.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    }
    if (v.typeId() == QMetaType::QByteArray)
        return dataDescription(v.toByteArray());
    return fallback;
}

QVariantMap toMap(const QVariant &v)
{
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    // A hash is accepted here although isDictionary answers false for it. Copying it into a map
    // also puts the keys in sorted order.
    if (v.typeId() == QMetaType::QVariantHash) {
        const QVariantHash hash = v.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    return {};
}

QVariantList toList(const QVariant &v)
{
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    if (v.typeId() == QMetaType::QStringList) {
        QVariantList list;
        const QStringList strings = v.toStringList();
        list.reserve(strings.size());
        // Wraps each string in its own QVariant, so callers handle one list type whichever was
        // stored.
        for (const QString &s : strings)
            list.append(s);
        return list;
    }
    return {};
}

QByteArray toData(const QVariant &v)
{
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return {};
}

QDateTime toDate(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    return {};
}

int64_t int64ForKey(const QVariantMap &m, const QString &key, int64_t fallback)
{
    // For a missing key, value returns an empty QVariant, which kindOf sorts as None and so yields
    // the fallback. A key that is present but holds a container, data or a date yields it too. The
    // other scalar lookups below work the same way.
    return toInt64(m.value(key), fallback);
}

int32_t intForKey(const QVariantMap &m, const QString &key, int32_t fallback)
{
    return toInt32(m.value(key), fallback);
}

uint32_t uintForKey(const QVariantMap &m, const QString &key, uint32_t fallback)
{
    return toUInt32(m.value(key), fallback);
}

double doubleForKey(const QVariantMap &m, const QString &key, double fallback)
{
    return toDouble(m.value(key), fallback);
}

float floatForKey(const QVariantMap &m, const QString &key, float fallback)
{
    return toFloat(m.value(key), fallback);
}

bool boolForKey(const QVariantMap &m, const QString &key, bool fallback)
{
    return toBool(m.value(key), fallback);
}

QString stringForKey(const QVariantMap &m, const QString &key, const QString &fallback)
{
    return toString(m.value(key), fallback);
}

QVariantMap mapForKey(const QVariantMap &m, const QString &key)
{
    // There is no fallback to pass: a missing key and a value of another type both give an empty
    // map, the same as a stored empty one.
    return toMap(m.value(key));
}

QVariantList listForKey(const QVariantMap &m, const QString &key)
{
    return toList(m.value(key));
}

bool isPropertyList(const QVariant &v)
{
    return isPropertyListAt(v, 0);
}

} // namespace VLValue
