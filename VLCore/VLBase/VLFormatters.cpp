/*
 * Turns typed values into display text and reads edited text back into values, for file sizes,
 * times, ranges, sample rates, levels, tempos, hexadecimal data and more. On the way out,
 * stringForObjectValue takes a QVariant, mostly falls back to plainText when it cannot read it,
 * and in several formatters hands unsigned integers to stringForUnsigned, which builds the text
 * backwards in a stack buffer. On the way in, getObjectValue cleans the text, usually splits off a
 * unit, parses and checks the range, and writes the target only on success; a refusal carries a
 * translated sentence. The range formatter does its times through a time formatter, whose format,
 * tempo, meter and rate must therefore be set before either direction is used.
 */
#include "VLFormatters.h"

#include "VLRange.h"
#include "VLStrings.h"
#include "VLValue.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

// The gap between the two ranges leaves out DEL and the C1 control characters, 0x7F to 0x9F.
bool isPrintableLatin1(char16_t c)
{
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF);
}

// The description is optional: a caller that wants just the yes or no passes null.
void setError(QString *errorDescription, const QString &text)
{
    if (errorDescription)
        *errorDescription = text;
}

// Indexed from the first division by 1024, so entry 0 is KB and plain bytes have no entry.
// sizeText copies exactly two characters from an entry.
const char *const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};

const QChar kEllipsis(0x2026);
const QChar kDash(0x2013);
const QChar kMinusSign(0x2212);

// ---------------------------------------------------------------- reading texts

// Trimmed, with the typographic minus read as '-'.
QString cleaned(const QString &text)
{
    QString t = text.trimmed();
    // A minus copied from typeset text would otherwise fail every parser below, as they know the
    // ASCII sign alone.
    t.replace(kMinusSign, QLatin1Char('-'));
    return t;
}

// QChar::isDigit also accepts the digits of other scripts, which std::from_chars cannot read, so
// the number parsers test for ASCII here.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A decimal number: optional sign, digits with an optional fraction, optional
// exponent. No grouping, no "inf" or "nan" (std::from_chars alone takes those).
bool isDecimal(QStringView t, bool allowSign = true)
{
    // One pass with i as the cursor; the text is a number only if the cursor ends exactly at its
    // end. "5." and ".5" pass, "1.2.3" stops at the second point and fails.
    qsizetype i = 0;
    const qsizetype n = t.size();
    if (allowSign && i < n && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && isAsciiDigit(t[i]))
        ++i, ++digits;
    if (i < n && t[i] == u'.') {
        ++i;
        while (i < n && isAsciiDigit(t[i]))
            ++i, ++digits;
    }
    // At least one digit is needed on either side of the point, so "", "+" and "." are refused.
    if (digits == 0)
        return false;
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-'))
            ++i;
        qsizetype exponentDigits = 0;
        while (i < n && isAsciiDigit(t[i]))
            ++i, ++exponentDigits;
        // An exponent mark must be followed by digits: "1e5" and "1e-5" pass, "1e" and "1e+" do
        // not.
        if (exponentDigits == 0)
            return false;
    }
    return i == n;
}

// Digits and at most one '.', as a time's fields are typed: no sign, no exponent.
bool isPlainDecimal(QStringView t)
{
    // isDecimal has already limited the letters to an exponent mark, so looking for 'e' is enough
    // to exclude exponents.
    return isDecimal(t, false) && !t.contains(u'e', Qt::CaseInsensitive);
}

// from_chars takes no leading '+'.
std::string numberChars(QStringView t)
{
    // Just one '+' is dropped. The callers have checked the whole text before, so "+-5" does not
    // arrive here as "-5", and the conversion to Latin-1 loses nothing.
    if (!t.isEmpty() && t[0] == u'+')
        t = t.mid(1);
    return t.toLatin1().toStdString();
}

// The text without the ',' between groups of three digits of its whole part
// ("1,323,000.5" -> "1323000.5"). A text grouped any other way ("1,5") comes back as
// it is, and the readers refuse it.
QString ungrouped(QStringView t)
{
    if (!t.contains(u','))
        return t.toString();
    // A text that holds a ',' is not empty, so reading t[0] is allowed here.
    const qsizetype start = (t[0] == u'+' || t[0] == u'-') ? 1 : 0;
    qsizetype end = start;
    while (end < t.size() && (isAsciiDigit(t[end]) || t[end] == u','))
        ++end;
    // The whole part runs up to the first character that is neither digit nor ','. For
    // "-1,323,000.5" start is 1, the groups are "1", "323" and "000", and ".5" is appended
    // unchanged at the end.
    const auto groups = t.mid(start, end - start).split(u',');
    // The first group has one to three digits, and no ',' may follow the whole part, so ",500",
    // "1234,567" and "1.5,000" all count as wrongly grouped.
    bool valid = !groups[0].isEmpty() && groups[0].size() <= 3 && !t.mid(end).contains(u',');
    for (qsizetype g = 1; g < groups.size(); ++g)
        valid = valid && groups[g].size() == 3;
    if (!valid)
        return t.toString();
    // The sign is put back, so the caller's own rule about signs still applies to the result.
    QString out = t.left(start).toString();
    for (QStringView group : groups)
        out += group;
    return out + t.mid(end).toString();
}

// A decimal number read as the nearest T: a float's shortest text reads back as that
// very float (a detour through double could round twice).
template <class T>
bool parseNumber(QStringView text, T *out)
{
    // The ungrouped copy has to live in a local, because the checks below take views of it. A
    // wrongly grouped text still holds its ',' and fails isDecimal.
    const QString t = ungrouped(text);
    if (!isDecimal(t))
        return false;
    const std::string s = numberChars(t);
    T v = 0;
    // A number outside the range of T is reported in r.ec and refused; out then keeps its old
    // value, as it does after any other failure.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// Accepts signs, grouped digits and exponents. Readers that want less, such as the time fields,
// test the text with isPlainDecimal first.
bool parseDecimal(QStringView t, double *out)
{
    return parseNumber(t, out);
}

// Optional sign and digits, within 64 bits.
bool parseInteger(QStringView t, int64_t *out)
{
    qsizetype i = (!t.isEmpty() && (t[0] == u'+' || t[0] == u'-')) ? 1 : 0;
    // Catches both the empty text and a lone sign.
    if (i == t.size())
        return false;
    for (qsizetype k = i; k < t.size(); ++k)
        if (!isAsciiDigit(t[k]))
            return false;
    // All characters are digits by now, so the one failure left is overflow:
    // "9223372036854775808", one more than int64_t holds, is refused rather than wrapped.
    const std::string s = numberChars(t);
    int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc())
        return false;
    *out = v;
    return true;
}

// ASCII digits only ("07").
bool parseDigits(QStringView t, int64_t *out)
{
    // parseInteger would take a sign; testing the first character for a digit rules it out and
    // leaves the rest of the check there.
    return !t.isEmpty() && isAsciiDigit(t[0]) && parseInteger(t, out);
}

// Digits, plain or grouped ("1,323,000").
bool parseGroupedCount(QStringView t, int64_t *out)
{
    // Ungrouping keeps a sign, so "+1,000" becomes "+1000" and is refused by parseDigits.
    return parseDigits(ungrouped(t), out);
}

// Splits "12.5 kHz" into "12.5" and "khz": the unit is the trailing run of letters and
// '%', lower-cased; a '-' joining it to the number goes ("24-bit").
void splitUnit(const QString &text, QString *number, QString *unit)
{
    // Scans from the end, so a letter inside the number stays with it: "1e3" ends in a digit and
    // has no unit. The unit may come back empty, and each caller decides whether that is allowed.
    qsizetype i = text.size();
    while (i > 0 && (text[i - 1].isLetter() || text[i - 1] == u'%'))
        --i;
    *unit = text.mid(i).toLower();
    QString rest = text.left(i).trimmed();
    // The '-' goes only when a unit follows and something stands before it. "24-" without a unit
    // keeps its dash and then fails as a number, and so does a lone "-" before a unit.
    if (!unit->isEmpty() && rest.size() > 1 && rest.endsWith(u'-'))
        rest.chop(1);
    *number = rest;
}

// Whether a value is an unsigned whole number: such values take the formatters'
// typed path (stringForUnsigned), the one the file list's typed values take.
bool isUnsignedInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// The decimal digits of v written backwards from `end`; answers where they start.
// Texts of a cell are made in one allocation from such a buffer.
char16_t *digitsBefore(char16_t *end, uint64_t v)
{
    // The loop body runs once even for 0, which must give "0" and not an empty text. The caller
    // has to leave room before end, up to 20 characters for a full 64-bit value.
    do {
        *--end = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

// A value's number: numbers, and texts that are wholly a decimal number.
bool numberOf(const QVariant &value, double *out)
{
    // A text that passes is finite, because the parser refuses the rest, but a numeric value can
    // be NaN or infinite. Callers therefore do their own tests on the result.
    if (VLValue::isNumber(value)) {
        *out = VLValue::toDouble(value);
        return true;
    }
    return VLValue::isString(value) && parseDecimal(cleaned(value.toString()), out);
}

// ---------------------------------------------------------------- writing texts

// Fixed decimals, never "-0.00"; numbers too large for that in their shortest form.
QString fixed(double v, int decimals)
{
    // Written as a negated comparison so that NaN takes this path too, since any comparison with
    // NaN is false.
    if (!(std::fabs(v) < 1e15))
        return VLValue::toString(v);
    QString s = QString::number(v, 'f', decimals);
    // A small negative value can round to nothing but zeros: -0.001 with two decimals gives
    // "-0.00", and the sign is removed. "-0.01" keeps its sign because of the 1.
    if (s.startsWith(u'-') && std::all_of(s.cbegin() + 1, s.cend(), [](QChar c) { return c == u'0' || c == u'.'; }))
        s.remove(0, 1);
    return s;
}

// At most `decimals` decimals, trailing zeros dropped ("44.1", "48").
QString trimmedFixed(double v, int decimals)
{
    QString s = fixed(v, decimals);
    // Without a point the zeros belong to the whole number, and stripping them would turn "100"
    // into "1".
    if (s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    return s;
}

// Whole numbers with ',' between groups of three digits, in one allocation (the file
// list formats a frame count per row).
QString grouped(int64_t v)
{
    // Negating in unsigned arithmetic is defined for the lowest int64_t as well, whose magnitude
    // does not fit the signed type.
    uint64_t rest = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    // The longest text has 19 digits, 6 commas and a sign, 26 characters in all.
    char16_t text[32];
    char16_t *const end = std::end(text);
    char16_t *p = end;
    // Each round writes the lowest three digits, zeros included, and a comma before them. 1323000
    // gives ",000", then ",323", and the remaining 1 is written without padding, for "1,323,000".
    for (; rest >= 1000; rest /= 1000) {
        const auto three = unsigned(rest % 1000);
        *--p = char16_t(u'0' + three % 10);
        *--p = char16_t(u'0' + three / 10 % 10);
        *--p = char16_t(u'0' + three / 100);
        *--p = u',';
    }
    p = digitsBefore(p, rest);
    if (v < 0)
        *--p = u'-';
    // QChar holds one UTF-16 unit, so the buffer can be read as QChars, and this constructor
    // copies them before the buffer goes out of scope.
    return QString(reinterpret_cast<const QChar *>(p), end - p);
}

// x rounded to a whole number, halves away from zero; false when x is negative, not
// finite or too large to count exactly.
bool wholeUnits(double x, uint64_t *out)
{
    // The negated tests also refuse NaN. The limit lies just below 2^53, about 9.007e15, up to
    // which a double holds every whole number, and it keeps the conversion well inside 64 bits.
    if (!(x >= 0.0) || !(x < 9.0e15))
        return false;
    *out = uint64_t(std::llround(x));
    return true;
}

// Lower-case hexadecimal in groups of four bytes; at most `maxBytes`, then " …".
QString hexGroups(const QByteArray &bytes, qsizetype maxBytes)
{
    const qsizetype n = std::min(bytes.size(), maxBytes);
    QString out;
    // Two characters a byte, a space per group and two more for the closing " …", so the text is
    // not reallocated while it grows.
    out.reserve(n * 2 + n / 4 + 2);
    static const char kHex[] = "0123456789abcdef";
    for (qsizetype i = 0; i < n; ++i) {
        // The space goes before bytes 4, 8 and so on, never before the first or after the last:
        // five bytes read "01234567 89".
        if (i > 0 && i % 4 == 0)
            out += u' ';
        // char may be signed; without the conversion a byte of 0x80 or more could give a negative
        // index into the digit table.
        const auto b = uint8_t(bytes[i]);
        out += QLatin1Char(kHex[b >> 4]);
        out += QLatin1Char(kHex[b & 0xF]);
    }
    if (bytes.size() > maxBytes)
        out += QStringLiteral(" ") + kEllipsis;
    return out;
}

// ---------------------------------------------------------------- plain text

constexpr int kPlainTextDepth = 8;

// Walks nested lists and maps and appends to one shared text. It may run past the length limit,
// and plainText relies on that to see that something has to be cut; the loops stop soon after, so
// a huge list is not written out in full.
void appendPlain(QString &out, const QVariant &value, int depth)
{
    // One character more than the limit, so that a text that exactly fits can be told from one
    // that was cut.
    const qsizetype room = VLFormatter::kPlainTextLength + 1 - out.size();
    if (room <= 0)
        return;
    const bool isArray = VLValue::isArray(value), isMap = VLValue::isDictionary(value);
    // Containers from the ninth level on show as an ellipsis, which bounds the recursion. Plain
    // values at that depth are still written.
    if ((isArray || isMap) && depth >= kPlainTextDepth) {
        out += kEllipsis;
        return;
    }
    if (isArray) {
        const QVariantList list = VLValue::toList(value);
        for (qsizetype i = 0; i < list.size() && out.size() <= VLFormatter::kPlainTextLength; ++i) {
            if (i > 0)
                out += QStringLiteral(", ");
            appendPlain(out, list[i], depth + 1);
        }
    } else if (isMap) {
        // A QMap iterates in key order, so equal maps give equal text.
        const QVariantMap map = value.toMap();
        bool first = true;
        for (auto it = map.cbegin(); it != map.cend() && out.size() <= VLFormatter::kPlainTextLength; ++it) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            out += it.key() + QStringLiteral(": ");
            appendPlain(out, it.value(), depth + 1);
        }
    } else if (value.typeId() == QMetaType::QByteArray) {
        // Two digits a byte make at least room + 1 characters, which is enough to pass the limit
        // when the data is longer than that, without converting all of it.
        out += hexGroups(value.toByteArray(), room / 2 + 1);
    } else if (VLValue::isString(value)) {
        // The view refers to a temporary string that lives until the end of this statement, so it
        // must not be kept in a variable.
        out += QStringView(value.toString()).left(room);
    } else {
        out += VLValue::toString(value);
    }
}

// ---------------------------------------------------------------- refusals

bool refuse(QString *errorDescription, const char *context, const char *sentence)
{
    // Returns false so that a reader can report and leave in one statement. The context and
    // sentence together are the key under which the translation is looked up.
    setError(errorDescription, QCoreApplication::translate(context, sentence));
    return false;
}

bool accept(QVariant *object, const QVariant &value)
{
    // A null target means the caller wants to know only whether the text is valid.
    if (object)
        *object = value;
    return true;
}

// A whole number followed by one of `units` ("" for none) within [low, high].
bool wholeNumberWithUnit(const QString &string, std::initializer_list<const char *> units,
                         int64_t low, int64_t high, int64_t *out)
{
    // "24-bit" splits into "24" and "bit", and "-6 dB" into "-6" and "db". As the unit arrives in
    // lower case, the entries of units have to be lower case too.
    QString number, unit;
    splitUnit(cleaned(string), &number, &unit);
    bool known = false;
    for (const char *u : units)
        known = known || unit == QLatin1String(u);
    int64_t v = 0;
    // parseInteger takes neither a fraction nor grouping, so "16.0" and "1,000" are refused
    // whatever the bounds are.
    if (!known || !parseInteger(number, &v) || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// A percentage from 0 to 100, "%" optional.
bool percentage(const QString &string, double *out)
{
    QString number, unit;
    // "12.5 %" gives 12.5 and a bare "12.5" the same. Any unit other than '%' is refused, as is a
    // number outside the bounds; both ends, 0 and 100, are allowed.
    splitUnit(cleaned(string), &number, &unit);
    double v = 0.0;
    if ((!unit.isEmpty() && unit != u"%") || !parseDecimal(number, &v) || v < 0.0 || v > 100.0)
        return false;
    *out = v;
    return true;
}

} // namespace

// ---------------------------------------------------------------- plain text

QString VLFormatter::stringForUnsigned(quint64 value) const
{
    // A formatter whose stringForObjectValue passes unsigned values on to stringForUnsigned must
    // define its own version of this method, or the two would call each other without end.
    return stringForObjectValue(value <= std::numeric_limits<uint>::max() ? QVariant(uint(value))
                                                                          : QVariant(qulonglong(value)));
}

QString VLFormatter::plainText(const QVariant &value)
{
    QString out;
    appendPlain(out, value, 0);
    if (out.size() > kPlainTextLength) {
        // One place is given up for the ellipsis, so the result is no longer than
        // kPlainTextLength.
        out.truncate(kPlainTextLength - 1);
        // The cut may fall inside a surrogate pair; the half that is left would be an invalid
        // character and is dropped.
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
        out += kEllipsis;
    }
    return out;
}

// ---------------------------------------------------------------- creator codes

QString VLCreatorFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!VLValue::isNumber(value))
        return {};
    const uint32_t code = VLValue::toUInt32(value);
    // Code 0 shows as an empty text, and the reader below turns an empty text back into 0.
    if (code == 0)
        return {};
    QString s = stringWithFourCC(code);
    // Control characters and others outside Latin-1 become '?', one for one, so the length is
    // kept. The shown text then no longer reads back as the same code.
    for (QChar &c : s)
        if (!isPrintableLatin1(c.unicode()))
            c = u'?';
    return s;
}

bool VLCreatorFormatter::getObjectValue(QVariant *object, const QString &string,
                                        QString *errorDescription) const
{
    // The text is taken as typed, without trimming: a space is a printable character here and
    // counts towards the four.
    if (string.size() > 4) {
        setError(errorDescription,
                 QCoreApplication::translate("VLCreatorFormatter",
                                             "A creator code has at most four characters."));
        return false;
    }
    for (QChar c : string) {
        if (!isPrintableLatin1(c.unicode())) {
            setError(errorDescription,
                     QCoreApplication::translate("VLCreatorFormatter",
                                                 "A creator code holds only plain letters, digits and signs."));
            return false;
        }
    }
    // The empty text is handled here and does not reach fourCCWithString.
    const uint32_t code = string.isEmpty() ? 0 : fourCCWithString(string);
    if (object)
        *object = QVariant(uint(code));
    return true;
}

// ---------------------------------------------------------------- file sizes

namespace {

// A byte count with its sign: "1 byte", "3.4 MB".
QString sizeText(bool negative, uint64_t bytes)
{
    // Below 1024 the count is exact and has no decimals. The magnitude and the sign arrive
    // separately, so the full unsigned range can be shown.
    if (bytes < 1024)
        return (negative ? QStringLiteral("-") : QString()) + (bytes == 1 ? QStringLiteral("1 byte")
                                  : QStringLiteral("%1 bytes").arg(bytes));
    // For 3565158 bytes the first division gives about 3481.6 and unit 0, the second about 3.4 and
    // unit 1, which is "MB". The index stops at 5, the last entry of kUnits, so the largest counts
    // stay in EB.
    int unit = 0;
    double scaled = double(bytes) / 1024.0;
    while (unit < 5 && scaled >= 1024.0) {
        scaled /= 1024.0;
        ++unit;
    }
    // One decimal, rounded; a value that rounds up to 1024.0 belongs to the next unit.
    double rounded = std::round(scaled * 10.0) / 10.0;
    // 1048575 bytes scale to 1023.999 KB and round to 1024.0; one more division makes that "1.0
    // MB" instead of "1024.0 KB".
    if (rounded >= 1024.0 && unit < 5) {
        scaled /= 1024.0;
        ++unit;
        rounded = std::round(scaled * 10.0) / 10.0;
    }
    // The tenths as an integer, the text in one allocation: the file list formats a
    // size per row, and a double's formatting was the larger part of it.
    const auto tenths = uint64_t(std::llround(rounded * 10.0));
    // Filled from the end towards the start: unit, space, tenth, point, whole part and sign. With
    // 34 tenths and unit 1 the result is "3.4 MB".
    char16_t text[32];
    char16_t *const end = std::end(text);
    char16_t *p = end;
    *--p = char16_t(kUnits[unit][1]);
    *--p = char16_t(kUnits[unit][0]);
    *--p = u' ';
    *--p = char16_t(u'0' + tenths % 10);
    *--p = u'.';
    p = digitsBefore(p, tenths / 10);
    if (negative)
        *--p = u'-';
    return QString(reinterpret_cast<const QChar *>(p), end - p);
}

} // namespace

QString VLFileSizeFormatter::stringForObjectValue(const QVariant &value) const
{
    // Unsigned values must go first: a count above the int64_t maximum could not be held by the
    // signed path below.
    if (isUnsignedInteger(value))
        return stringForUnsigned(VLValue::toUInt64(value));
    if (!VLValue::isNumber(value) && !VLValue::isString(value))
        return {};
    const int64_t i = VLValue::toInt64(value);
    // The magnitude is formed in unsigned arithmetic, which also covers the lowest int64_t.
    return sizeText(i < 0, i < 0 ? uint64_t(0) - uint64_t(i) : uint64_t(i));
}

QString VLFileSizeFormatter::stringForUnsigned(quint64 bytes) const
{
    return sizeText(false, bytes);
}

bool VLFileSizeFormatter::getObjectValue(QVariant *object, const QString &string,
                                         QString *errorDescription) const
{
    // The number is the leading run of digits and points, and what follows is the unit. A sign
    // leaves that run empty, so "-5 MB" is refused. The typographic minus needs no handling for
    // the same reason.
    const QString text = string.trimmed();
    qsizetype i = 0;
    while (i < text.size() && (text[i].isDigit() || text[i] == u'.'))
        ++i;
    const QString number = text.left(i);
    const QString unit = text.mid(i).trimmed().toLower();
    bool ok = false;
    // The C locale keeps '.' as the decimal point whatever the user's settings are. A run such as
    // "1.2.3" fails the conversion and leaves ok false.
    const double value = number.isEmpty() ? 0.0 : QLocale::c().toDouble(number, &ok);
    if (!ok || !(value >= 0.0)) {
        setError(errorDescription,
                 QCoreApplication::translate("VLFileSizeFormatter", "The text is not a file size."));
        return false;
    }
    // Zero means that no unit has matched yet; every real factor is at least 1.
    double factor = 0.0;
    if (unit.isEmpty() || unit == u"b" || unit == u"byte" || unit == u"bytes") {
        factor = 1.0;
    } else {
        // The position gives the power of 1024, so the order of the letters matters. In "3.4 MB"
        // 'm' is at 1, the factor is 2^20, and the result rounds to 3565158. "m", "mb" and "mib"
        // all mean the same here.
        static const char prefixes[] = "kmgtpe";
        // The unit is not empty in this branch, so its first character exists.
        const char16_t p = unit[0].unicode();
        const QString rest = unit.mid(1);
        for (int k = 0; k < 6; ++k) {
            if (p == char16_t(prefixes[k]) && (rest.isEmpty() || rest == u"b" || rest == u"ib")) {
                factor = std::ldexp(1.0, 10 * (k + 1));
                break;
            }
        }
    }
    if (factor == 0.0) {
        setError(errorDescription,
                 QCoreApplication::translate("VLFileSizeFormatter", "The size unit \"%1\" is unknown.")
                     .arg(text.mid(i).trimmed()));
        return false;
    }
    const double bytes = std::round(value * factor);
    // The limit is 2^64, which a double holds exactly. Converting a value at or above it to an
    // unsigned 64-bit integer would be undefined, so the test comes before the cast.
    if (!(bytes < 18446744073709551616.0)) {
        setError(errorDescription,
                 QCoreApplication::translate("VLFileSizeFormatter", "The file size is too large."));
        return false;
    }
    if (object)
        *object = QVariant(qulonglong(bytes));
    return true;
}

// ---------------------------------------------------------------- time formats

namespace {

// The kinds decide how a time is counted and laid out; several formats share a kind and differ in
// the other columns of their row.
enum class TimeKind { Clock, Bars, Timecode, Milliseconds, Seconds, Samples };

// One row drives everything about a format: its title in the list, the text made from seconds and
// the way a typed number without a unit is read.
struct TimeFormatRow {
    int number;
    const char *title;
    TimeKind kind;
    int decimals; // clock and seconds; -1: as many as needed, up to 6
    bool hours;   // clock
    int fps;      // timecode: frames per second of the labels
    bool drop;    // timecode: 29.97 drop-frame labels
};

// The order of the rows is the order in which formats() lists them. A new format needs just a row
// here if an existing kind fits it; a clock row has to have 2 or 3 decimals, the precisions
// stringForSeconds scales for.
const TimeFormatRow kTimeFormats[] = {
    {VLTimeFormatter::HoursMinutesSeconds, QT_TRANSLATE_NOOP("VLTimeFormatter", "Hours:Minutes:Seconds"),
     TimeKind::Clock, 3, true, 0, false},
    {VLTimeFormatter::MinutesSecondsHundredths,
     QT_TRANSLATE_NOOP("VLTimeFormatter", "Minutes:Seconds.Hundredths"), TimeKind::Clock, 2, false, 0, false},
    {VLTimeFormatter::MinutesSeconds, QT_TRANSLATE_NOOP("VLTimeFormatter", "Minutes:Seconds.Milliseconds"),
     TimeKind::Clock, 3, false, 0, false},
    {VLTimeFormatter::BarsBeats, QT_TRANSLATE_NOOP("VLTimeFormatter", "Bars | Beats"), TimeKind::Bars, 3, false, 0,
     false},
    {VLTimeFormatter::SMPTE24, QT_TRANSLATE_NOOP("VLTimeFormatter", "SMPTE 24 fps"), TimeKind::Timecode, 0, false,
     24, false},
    {VLTimeFormatter::SMPTE25, QT_TRANSLATE_NOOP("VLTimeFormatter", "SMPTE 25 fps"), TimeKind::Timecode, 0, false,
     25, false},
    {VLTimeFormatter::SMPTE2997Drop, QT_TRANSLATE_NOOP("VLTimeFormatter", "SMPTE 29.97 fps Drop Frame"),
     TimeKind::Timecode, 0, false, 30, true},
    {VLTimeFormatter::SMPTE30, QT_TRANSLATE_NOOP("VLTimeFormatter", "SMPTE 30 fps"), TimeKind::Timecode, 0, false,
     30, false},
    {VLTimeFormatter::Milliseconds, QT_TRANSLATE_NOOP("VLTimeFormatter", "Milliseconds"), TimeKind::Milliseconds, 0,
     false, 0, false},
    {VLTimeFormatter::Seconds, QT_TRANSLATE_NOOP("VLTimeFormatter", "Seconds"), TimeKind::Seconds, -1, false, 0,
     false},
    {VLTimeFormatter::Samples, QT_TRANSLATE_NOOP("VLTimeFormatter", "Samples"), TimeKind::Samples, 0, false, 0,
     false},
    {VLTimeFormatter::SecondsTenths, QT_TRANSLATE_NOOP("VLTimeFormatter", "Seconds (0.0)"), TimeKind::Seconds, 1,
     false, 0, false},
    {VLTimeFormatter::SecondsHundredths, QT_TRANSLATE_NOOP("VLTimeFormatter", "Seconds (0.00)"),
     TimeKind::Seconds, 2, false, 0, false},
    {VLTimeFormatter::SecondsThousandths, QT_TRANSLATE_NOOP("VLTimeFormatter", "Seconds (0.000)"),
     TimeKind::Seconds, 3, false, 0, false},
};

const TimeFormatRow &timeFormatRow(int number)
{
    for (const TimeFormatRow &row : kTimeFormats)
        if (row.number == number)
            return row;
    // This fallback uses the enum value as a position in the table, unlike the search above. It
    // relies on the MinutesSeconds row standing at that index, which matters when rows are moved
    // or inserted.
    return kTimeFormats[VLTimeFormatter::MinutesSeconds];
}

// What a time shows as when its format lacks the rate or tempo it needs.
const TimeFormatRow &fallbackRow()
{
    // Seconds need neither a rate nor a tempo, so this format can show a time when the chosen one
    // cannot.
    return timeFormatRow(VLTimeFormatter::SecondsThousandths);
}

// Drop-frame labels skip 00 and 01 at the start of every minute but each tenth, so
// that 30-frame labels keep up with 29.97 frames a second.
constexpr uint64_t kDropFramesPer10Minutes = 17982;
// A shortened minute has 30 * 60 - 2 frames. Ten minutes hold nine of these and one full minute, 9
// * 1798 + 1800 = 17982.
constexpr uint64_t kDropFramesPerMinute = 1798;
constexpr double kDropFrameRate = 30000.0 / 1001.0;

// Turns a count of real frames into the number whose plain 30-frame split gives the label.
// parseTimecode does the reverse.
uint64_t dropFrameLabel(uint64_t frames)
{
    const uint64_t tens = frames / kDropFramesPer10Minutes, rest = frames % kDropFramesPer10Minutes;
    // Each full ten minutes add 18 skipped labels, and each shortened minute begun since then adds
    // 2. Frame 1799 stays 1799, or 00:00:59;29, while frame 1800 becomes 1802, or 00:01:00;02. The
    // test for rest > 1 keeps the unsigned subtraction from wrapping around.
    return frames + 18 * tens + (rest > 1 ? 2 * ((rest - 2) / kDropFramesPerMinute) : 0);
}

QString twoDigits(uint64_t v)
{
    // Two is the least width: values of 100 and more, such as many hours of timecode, keep all
    // their digits.
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

constexpr const char *kTimeContext = "VLTimeFormatter";

} // namespace

QList<VLTimeFormatDescription> VLTimeFormatter::formats()
{
    QList<VLTimeFormatDescription> list;
    for (const TimeFormatRow &row : kTimeFormats)
        list.append({row.number, QCoreApplication::translate(kTimeContext, row.title)});
    return list;
}

bool VLTimeFormatter::isFormat(int number)
{
    return std::any_of(std::begin(kTimeFormats), std::end(kTimeFormats),
                       [number](const TimeFormatRow &row) { return row.number == number; });
}

bool VLTimeFormatter::setTimeFormat(int format)
{
    // An unknown number leaves the current format in place, so m_format is not set to a number
    // without a row by this method.
    if (!isFormat(format))
        return false;
    m_format = format;
    return true;
}

QString VLTimeFormatter::stringForObjectValue(const QVariant &value) const
{
    double seconds = 0.0;
    // A text that is wholly a decimal number counts as seconds here; anything else is shown as it
    // is.
    if (!numberOf(value, &seconds))
        return plainText(value);
    return stringForSeconds(seconds, m_rate);
}

// Formats the magnitude alone and adds the sign at the end, so each kind needs to handle only
// non-negative values. An empty body after the switch means the time could not be counted in the
// format's unit.
QString VLTimeFormatter::stringForSeconds(double seconds, double rate) const
{
    if (!std::isfinite(seconds))
        return {};
    const TimeFormatRow *row = &timeFormatRow(m_format);
    // A meter that is not set counts as four beats to the bar; secondsForString makes the same
    // choice, so both directions agree.
    const int beatsPerBar = m_meterNumerator > 0 ? m_meterNumerator : 4;
    // The negated comparisons treat NaN like a missing rate or tempo.
    if ((row->kind == TimeKind::Samples && !(rate > 0.0)) || (row->kind == TimeKind::Bars && !(m_tempo > 0.0f)))
        row = &fallbackRow();
    const double magnitude = std::fabs(seconds);
    QString body;
    uint64_t units = 0;
    switch (row->kind) {
    case TimeKind::Clock: {
        // The time is rounded once, to the smallest unit shown, and then split in whole numbers.
        // 59.9996 s becomes 60000 thousandths and shows as "1:00.000"; rounding the seconds field
        // by itself would give "0:60.000".
        const uint64_t scale = row->decimals == 2 ? 100 : 1000;
        if (!wholeUnits(magnitude * double(scale), &units))
            break;
        const uint64_t whole = units / scale, minutes = whole / 60;
        const QString secondsText =
            twoDigits(whole % 60) + u'.' + QStringLiteral("%1").arg(units % scale, row->decimals, 10, QLatin1Char('0'));
        // Without hours the minutes run on past 59, so an hour and a half shows as 90 minutes.
        // parseClock reads such a text back.
        body = row->hours ? QStringLiteral("%1:%2:%3").arg(minutes / 60).arg(twoDigits(minutes % 60), secondsText)
                          : QStringLiteral("%1:%2").arg(minutes).arg(secondsText);
        break;
    }
    case TimeKind::Bars: {
        // Counts thousandths of a beat. At 120 beats a minute 2.5 s are 5000 of them, and with
        // four beats to the bar the text is "1 | 1.000". Bars and beats both count from 0, so a
        // time of zero is "0 | 0.000".
        if (!wholeUnits(magnitude * double(m_tempo) / 60.0 * 1000.0, &units))
            break;
        const uint64_t perBar = uint64_t(beatsPerBar) * 1000;
        const uint64_t beats = units % perBar;
        body = QStringLiteral("%1 | %2.%3").arg(units / perBar).arg(beats / 1000).arg(beats % 1000, 3, 10, QLatin1Char('0'));
        break;
    }
    case TimeKind::Timecode: {
        // Real frames run at the exact rate, while the labels of a drop-frame row still count 30
        // to the second. That is why the rate is used here and row->fps below.
        const double fps = row->drop ? kDropFrameRate : double(row->fps);
        // The frame that has begun; the small allowance keeps n / fps on frame n.
        if (!wholeUnits(std::floor(magnitude * fps + 1e-6), &units))
            break;
        const uint64_t label = row->drop ? dropFrameLabel(units) : units;
        const uint64_t whole = label / uint64_t(row->fps);
        body = QStringLiteral("%1:%2:%3%4%5")
                   .arg(twoDigits(whole / 3600), twoDigits(whole / 60 % 60), twoDigits(whole % 60))
                   .arg(QChar(row->drop ? u';' : u':'))
                   .arg(twoDigits(label % uint64_t(row->fps)));
        break;
    }
    case TimeKind::Milliseconds:
        if (wholeUnits(magnitude * 1000.0, &units))
            body = QString::number(units) + QStringLiteral(" ms");
        break;
    case TimeKind::Seconds:
        // Six decimals at most when the row leaves the number open, so 1.5 shows as "1.5s".
        if (magnitude < 1e12)
            body = (row->decimals < 0 ? trimmedFixed(magnitude, 6) : fixed(magnitude, row->decimals)) + u's';
        break;
    case TimeKind::Samples:
        // The cast to a signed count is in range, since wholeUnits stays below 9.0e15.
        if (wholeUnits(magnitude * rate, &units))
            body = grouped(int64_t(units));
        break;
    }
    if (body.isEmpty()) // too large to count in the format's unit
        return VLValue::toString(seconds) + u's';
    // A negative time that rounds to zero gets no sign: -0.0004 s in thousandths shows "0.000s".
    // The separators and units in the body are skipped by the test, as they are not digits.
    const bool zero = std::all_of(body.cbegin(), body.cend(), [](QChar c) { return !c.isDigit() || c == u'0'; });
    return seconds < 0.0 && !zero ? u'-' + body : body;
}

bool VLTimeFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    double seconds = 0.0;
    // The seconds are read into a local first, so a refused text leaves the caller's object as it
    // was.
    if (!secondsForString(string, m_rate, &seconds, errorDescription))
        return false;
    return accept(object, seconds);
}

namespace {

// Reads "m:s" and "h:m:s", where only the seconds may have a fraction: "1:02:03.5" is 3600 + 120 +
// 3.5 = 3723.5 s.
bool parseClock(const QString &text, double *seconds)
{
    const QStringList parts = text.split(u':');
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    double s = 0.0;
    if (!isPlainDecimal(parts.last()) || !parseDecimal(parts.last(), &s) || s >= 60.0)
        return false;
    int64_t minutes = 0, hours = 0;
    if (!parseDigits(parts[parts.size() - 2], &minutes))
        return false;
    // Minutes are limited to 59 only when hours stand before them. "90:00" is an hour and a half,
    // but "1:90:00" is refused.
    if (parts.size() == 3 && (minutes >= 60 || !parseDigits(parts[0], &hours)))
        return false;
    *seconds = double(hours) * 3600.0 + double(minutes) * 60.0 + s;
    return true;
}

bool parseTimecode(const QString &text, const TimeFormatRow &row, double *seconds)
{
    // hh:mm:ss:ff, with ';' allowed before the frames.
    QString t = text;
    // The ';' is accepted for every timecode format, not just drop-frame; the row decides how the
    // label is counted.
    const qsizetype semicolon = t.lastIndexOf(u';');
    if (semicolon >= 0) {
        // It may stand once and only before the last field, so "00;01:00:02" is refused.
        if (t.count(u';') != 1 || t.indexOf(u':', semicolon) >= 0)
            return false;
        t[semicolon] = u':';
    }
    const QStringList parts = t.split(u':');
    if (parts.size() != 4)
        return false;
    int64_t f[4] = {};
    for (int i = 0; i < 4; ++i)
        if (!parseDigits(parts[i], &f[i]))
            return false;
    const int64_t hours = f[0], minutes = f[1], secs = f[2], frames = f[3];
    // The bound on the hours keeps the products below far from overflowing 64 bits.
    if (minutes >= 60 || secs >= 60 || frames >= row.fps || hours > 1000000)
        return false;
    const int64_t totalMinutes = hours * 60 + minutes;
    if (row.drop && secs == 0 && frames < 2 && totalMinutes % 10 != 0)
        return false; // a label drop-frame skips
    int64_t n = (totalMinutes * 60 + secs) * row.fps + frames;
    // Takes out two labels for every minute passed except each tenth. 00:01:00;02 gives 1802 - 2 =
    // 1800 frames, which is 60.06 s at 30000/1001 frames a second.
    if (row.drop)
        n -= 2 * (totalMinutes - totalMinutes / 10);
    *seconds = row.drop ? double(n) / kDropFrameRate : double(n) / double(row.fps);
    return true;
}

} // namespace

// The separators in the text choose the reader: '|' means bars and beats, ':' or ';' a clock or
// timecode, and without them it is a number with an optional unit. The current format settles what
// the text leaves open. The target is written at the very end, after every check.
bool VLTimeFormatter::secondsForString(const QString &string, double rate, double *seconds,
                                       QString *errorDescription) const
{
    const char *const notATime = QT_TRANSLATE_NOOP("VLTimeFormatter", "The text is not a time.");
    QString t = cleaned(string);
    if (t.isEmpty())
        return refuse(errorDescription, kTimeContext, "Type a time.");
    if (t.startsWith(u'-'))
        return refuse(errorDescription, kTimeContext, "A time cannot be negative.");
    // Just one '+' is taken off. A second sign is refused below, because the fields are all read
    // by parsers that take no sign.
    if (t.startsWith(u'+'))
        t = t.mid(1).trimmed();
    const TimeFormatRow &row = timeFormatRow(m_format);
    const double beatsPerBar = m_meterNumerator > 0 ? m_meterNumerator : 4;
    // Reports its own refusal, so callers simply return false afterwards and must not set a second
    // description.
    const auto beatsToSeconds = [&](double beats, double *out) {
        if (!(m_tempo > 0.0f))
            return refuse(errorDescription, kTimeContext, "Bars and beats need a tempo.");
        *out = beats * 60.0 / double(m_tempo);
        return true;
    };
    // The text is checked before the rate, so a mistyped number is called that even when there is
    // no sample rate either.
    const auto samplesToSeconds = [&](const QString &number, double *out) {
        int64_t frames = 0;
        if (!parseGroupedCount(number, &frames))
            return refuse(errorDescription, kTimeContext, notATime);
        if (!(rate > 0.0))
            return refuse(errorDescription, kTimeContext, "Samples need a sample rate.");
        *out = double(frames) / rate;
        return true;
    };
    double value = 0.0;
    bool ok = false;
    if (t.contains(u'|')) {
        // Read like this in any time format, as long as a tempo is set. With four beats to the bar
        // and 120 beats a minute "1 | 1" is 5 beats, or 2.5 s. The beats need not be fewer than a
        // bar holds.
        const QStringList parts = t.split(u'|');
        int64_t bars = 0;
        double beats = 0.0;
        if (parts.size() != 2 || !parseGroupedCount(parts[0].trimmed(), &bars) ||
            !isPlainDecimal(parts[1].trimmed()) || !parseDecimal(parts[1].trimmed(), &beats))
            return refuse(errorDescription, kTimeContext, notATime);
        ok = beatsToSeconds(double(bars) * beatsPerBar + beats, &value);
        if (!ok)
            return false;
    } else if (t.contains(u':') || t.contains(u';')) {
        // Three separators make four fields. Such a text needs the frames per second of the
        // current format, whereas a clock time means the same in all formats and is read in each
        // of them.
        const bool timecode = t.count(u':') + t.count(u';') == 3;
        if (timecode && row.kind != TimeKind::Timecode)
            return refuse(errorDescription, kTimeContext, "Timecodes are read in the SMPTE formats.");
        if (timecode ? !parseTimecode(t, row, &value) : !parseClock(t, &value))
            return refuse(errorDescription, kTimeContext, notATime);
    } else {
        QString number, unit;
        splitUnit(t, &number, &unit);
        static const QStringList kSeconds = {"s", "sec", "secs", "second", "seconds"};
        static const QStringList kSamples = {"smp", "sample", "samples"};
        // A bare number is taken in the format's own unit, and a unit in the text overrides that:
        // "500 ms" is half a second even when the format is Samples.
        TimeKind kind = row.kind;
        if (unit == u"ms")
            kind = TimeKind::Milliseconds;
        else if (kSeconds.contains(unit))
            kind = TimeKind::Seconds;
        else if (kSamples.contains(unit))
            kind = TimeKind::Samples;
        else if (!unit.isEmpty())
            return refuse(errorDescription, kTimeContext, notATime);
        if (kind == TimeKind::Samples) {
            if (!samplesToSeconds(number, &value))
                return false;
        } else {
            double v = 0.0;
            if (!isPlainDecimal(number) || !parseDecimal(number, &v))
                return refuse(errorDescription, kTimeContext, notATime);
            // A bare number here counts bars, fractions included: 1.5 with four beats to the bar
            // is 6 beats, which last 3 s at 120 beats a minute.
            if (kind == TimeKind::Bars) {
                if (!beatsToSeconds(v * beatsPerBar, &value))
                    return false;
            } else {
                // Clock and timecode formats have no unit for a single number, so it is read as
                // seconds.
                value = kind == TimeKind::Milliseconds ? v / 1000.0 : v;
            }
        }
    }
    // Numbers that are finite by themselves can still overflow when scaled, for instance by a very
    // small tempo.
    if (!std::isfinite(value))
        return refuse(errorDescription, kTimeContext, notATime);
    *seconds = value;
    return true;
}

// ---------------------------------------------------------------- ranges

namespace {
constexpr const char *kRangeContext = "VLRangeFormatter";
}

QString VLRangeFormatter::stringForObjectValue(const QVariant &value) const
{
    VLRange range;
    if (!VLRange::fromVariant(value, &range))
        return plainText(value);
    // The rate stored with the range goes before the formatter's own, so its frames are counted at
    // the rate it was made with.
    const double rate = range.rate() > 0.0 ? range.rate() : m_time.sampleRate();
    QString start, end, length;
    if (m_time.timeFormat() == VLTimeFormatter::Samples && rate > 0.0 && !range.isAllTime()) {
        // The frames the range covers, as its frame views count them.
        range.setRate(rate);
        start = grouped(range.sampleStart());
        end = grouped(range.sampleEnd());
        // The difference of the two frames shown, so the three numbers agree; rounding the length
        // by itself could be off by one.
        length = grouped(int64_t(range.sampleEnd()) - int64_t(range.sampleStart()));
    } else {
        start = m_time.stringForSeconds(range.start(), rate);
        end = m_time.stringForSeconds(range.end(), rate);
        length = m_time.stringForSeconds(range.length(), rate);
    }
    return QStringLiteral("%1 %2 %3 (%4)").arg(start, QString(kDash), end, length);
}

// Accepts "start – end", "start (length)" and "start – end (length)", the last being what the
// method above writes. Each time goes through m_time, so whatever that reader accepts works here
// too.
bool VLRangeFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    QString t = cleaned(string);
    QString lengthText;
    if (t.endsWith(u')')) {
        const qsizetype open = t.lastIndexOf(u'(');
        if (open < 0)
            return refuse(errorDescription, kRangeContext, "The text is not a range.");
        // Leaves out both parentheses: in "1 (2)" the opening one is at 2 of 5 characters, and one
        // character is taken from position 3.
        lengthText = t.mid(open + 1, t.size() - open - 2);
        t = t.left(open).trimmed();
    }
    // The dash between start and end; a '-' at the very start is a sign, which the
    // time reader refuses.
    qsizetype dash = t.indexOf(kDash, 1);
    // The en dash is looked for first. A plain hyphen serves when there is none, and so does a
    // typed minus sign, which cleaned() has turned into '-'.
    if (dash < 0)
        dash = t.indexOf(u'-', 1);
    const QString startText = dash < 0 ? t : t.left(dash);
    const QString endText = dash < 0 ? QString() : t.mid(dash + 1);
    // A null text means that the part was not typed at all. A part typed but empty, as in "1 -",
    // is not null and goes on to the time reader, which asks for a time.
    if (endText.isNull() && lengthText.isNull())
        return refuse(errorDescription, kRangeContext, "Type an end or a length after the start.");
    const double rate = m_time.sampleRate();
    double start = 0.0, end = 0.0, length = 0.0;
    if (!m_time.secondsForString(startText, rate, &start, errorDescription) ||
        (!endText.isNull() && !m_time.secondsForString(endText, rate, &end, errorDescription)) ||
        (!lengthText.isNull() && !m_time.secondsForString(lengthText, rate, &length, errorDescription)))
        return false;
    if (endText.isNull()) {
        // The checks in the other branches are not needed here, since the time reader gives no
        // negative length.
        end = start + length;
    } else if (end < start) {
        // An end equal to the start is allowed and gives a range of length zero.
        return refuse(errorDescription, kRangeContext, "The end lies before the start.");
    } else if (!lengthText.isNull() &&
               m_time.stringForSeconds(end - start, rate) != m_time.stringForSeconds(length, rate)) {
        // The lengths are compared as they would be shown, because start, end and length may each
        // have been rounded for display. Comparing the doubles would refuse texts that this
        // formatter wrote itself.
        return refuse(errorDescription, kRangeContext, "The length does not match the start and the end.");
    }
    return accept(object, VLRange(start, end - start, rate).toVariant());
}

// ---------------------------------------------------------------- audio format

QString VLBitRangeFormatter::stringForObjectValue(const QVariant &value) const
{
    if (isUnsignedInteger(value))
        return stringForUnsigned(VLValue::toUInt64(value));
    double v = 0.0;
    // The bounds come before the cast below, since converting a negative, huge or NaN double to an
    // unsigned integer is undefined. A fraction is then cut off, not rounded.
    if (!numberOf(value, &v) || v < 0.0 || !(v < 1e9))
        return plainText(value);
    return stringForUnsigned(uint64_t(v));
}

QString VLBitRangeFormatter::stringForUnsigned(quint64 bits) const
{
    if (bits >= 1000000000)
        return plainText(QVariant(qulonglong(bits)));
    // Zero stands for no bit depth and leaves the text empty.
    if (bits == 0)
        return {};
    static constexpr char16_t kUnit[] = u"-bit";
    char16_t text[24];
    char16_t *const end = std::end(text);
    // std::size counts the terminating zero, hence the - 1. The unit goes at the end of the buffer
    // and the digits, nine at most after the test above, grow to the left of it.
    char16_t *p = end - (std::size(kUnit) - 1);
    std::copy(kUnit, kUnit + std::size(kUnit) - 1, p);
    p = digitsBefore(p, bits);
    return QString(reinterpret_cast<const QChar *>(p), end - p);
}

bool VLBitRangeFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    int64_t bits = 0;
    if (!wholeNumberWithUnit(string, {"", "bit", "bits"}, 1, 64, &bits))
        return refuse(errorDescription, "VLBitRangeFormatter", "A bit depth is a whole number of bits from 1 to 64.");
    return accept(object, int(bits));
}

QString VLSampleRateFormatter::stringForObjectValue(const QVariant &value) const
{
    if (isUnsignedInteger(value))
        return stringForUnsigned(VLValue::toUInt64(value));
    double rate = 0.0;
    if (!numberOf(value, &rate) || rate < 0.0 || !(rate < 1e15))
        return plainText(value);
    // Whole rates (the usual case) take the integer path.
    if (rate == std::floor(rate))
        return stringForUnsigned(uint64_t(rate));
    // Rates with a fraction of a hertz: 22050.5 shows as "22.0505 kHz", while below 1000 the hertz
    // are shown with up to three decimals.
    return rate < 1000.0 ? trimmedFixed(rate, 3) + QStringLiteral(" Hz")
                         : trimmedFixed(rate / 1000.0, 6) + QStringLiteral(" kHz");
}

QString VLSampleRateFormatter::stringForUnsigned(quint64 hertz) const
{
    if (hertz == 0)
        return {};
    // From here on a count is shown as a plain number without a unit, the same limit as in the
    // path for doubles.
    if (hertz >= uint64_t(1e15))
        return plainText(QVariant(qulonglong(hertz)));
    if (hertz > std::numeric_limits<uint32_t>::max())
        return trimmedFixed(double(hertz) / 1000.0, 6) + QStringLiteral(" kHz");
    // The model's 32-bit rates in kilohertz with as many decimals as the rate needs,
    // from integers: the file list formats a rate per row.
    char16_t text[32];
    char16_t *const end = std::end(text);
    char16_t *p = end;
    *--p = u'z';
    *--p = u'H';
    // Below 1000 the "Hz" already written is complete; the 'k' goes before it for higher rates
    // only.
    if (hertz < 1000) {
        *--p = u' ';
        p = digitsBefore(p, hertz);
        return QString(reinterpret_cast<const QChar *>(p), end - p);
    }
    *--p = u'k';
    *--p = u' ';
    // The part below a kilohertz becomes the decimals. For 44100 it is 100; two trailing zeros go,
    // leaving one digit, and the text is "44.1 kHz". For 48000 it is 0 and no point is written.
    auto part = unsigned(hertz % 1000);
    if (part != 0) {
        int digits = 3;
        for (; part % 10 == 0; part /= 10)
            --digits;
        // Counts digits rather than waiting for part to reach 0, so leading zeros survive: 11025
        // leaves 25 with three digits, which gives ".025".
        for (; digits > 0; --digits, part /= 10)
            *--p = char16_t(u'0' + part % 10);
        *--p = u'.';
    }
    p = digitsBefore(p, hertz / 1000);
    return QString(reinterpret_cast<const QChar *>(p), end - p);
}

bool VLSampleRateFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    QString number, unit;
    splitUnit(cleaned(string), &number, &unit);
    double v = 0.0;
    if ((!unit.isEmpty() && unit != u"hz" && unit != u"khz") || !parseDecimal(number, &v))
        return refuse(errorDescription, "VLSampleRateFormatter", "The text is not a sample rate.");
    // Without a unit a number below 1000 is read as kilohertz, so "44.1" and "44100" mean the same
    // rate. A rate of 800 Hz has to be typed with its unit.
    if (unit == u"khz" || (unit.isEmpty() && v < 1000.0)) {
        v *= 1000.0;
        // "44.1" kHz is 44100 Hz, not the double nearest 44.1 times 1000.
        if (std::fabs(v - std::round(v)) < 1e-6)
            v = std::round(v);
    }
    // Negative numbers and zero fail the first test. The upper bound is the largest unsigned
    // 32-bit number.
    if (!(v >= 1.0) || v > 4294967295.0)
        return refuse(errorDescription, "VLSampleRateFormatter",
                      "A sample rate lies between 1 Hz and 4294967295 Hz.");
    return accept(object, v);
}

QString VLChannelsFormatter::stringForObjectValue(const QVariant &value) const
{
    if (isUnsignedInteger(value))
        return stringForUnsigned(VLValue::toUInt64(value));
    double v = 0.0;
    // The same guard as for bit depths: values the cast could not take, NaN among them, are shown
    // as plain text.
    if (!numberOf(value, &v) || v < 0.0 || !(v < 1e9))
        return plainText(value);
    return stringForUnsigned(uint64_t(v));
}

QString VLChannelsFormatter::stringForUnsigned(quint64 channels) const
{
    switch (channels) {
    case 0:
        return {};
    case 1:
        return QCoreApplication::translate("VLChannelsFormatter", "Mono");
    case 2:
        return QCoreApplication::translate("VLChannelsFormatter", "Stereo");
    default:
        if (channels >= 1000000000)
            return plainText(QVariant(qulonglong(channels)));
        return QCoreApplication::translate("VLChannelsFormatter", "%1 channels").arg(channels);
    }
}

bool VLChannelsFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    const QString t = cleaned(string).toLower();
    // The two names have no number, so they are tried before the general form. "2", "2 ch" and "2
    // channels" also give 2.
    if (t == u"mono")
        return accept(object, 1);
    if (t == u"stereo")
        return accept(object, 2);
    int64_t channels = 0;
    if (!wholeNumberWithUnit(string, {"", "channel", "channels", "ch"}, 1, 65535, &channels))
        return refuse(errorDescription, "VLChannelsFormatter",
                      "The number of channels is a whole number from 1 to 65535.");
    return accept(object, int(channels));
}

namespace {
// The position is the stored value, 0 to 3, in both directions. A new name must go at the end, and
// the bounds of 3.0 and 4 below must grow with the table.
constexpr const char *kCombineTypes[] = {"Add", "Subtract", "Duck", "Ring"};
} // namespace

QString VLCombineTypeFormatter::stringForObjectValue(const QVariant &value) const
{
    double v = 0.0;
    // A fraction is not cut here, because 1.5 stands between two types and means neither. NaN is
    // unequal to itself and so is shown as plain text too.
    if (!numberOf(value, &v) || v != std::floor(v) || v < 0.0 || v > 3.0)
        return plainText(value);
    return QString::fromLatin1(kCombineTypes[int(v)]);
}

bool VLCombineTypeFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    const QString t = cleaned(string);
    for (int type = 0; type < 4; ++type)
        if (t.compare(QLatin1String(kCombineTypes[type]), Qt::CaseInsensitive) == 0)
            return accept(object, type);
    return refuse(errorDescription, "VLCombineTypeFormatter",
                  "The combine type is one of Add, Subtract, Duck and Ring.");
}

QString VLSamplesFormatter::stringForObjectValue(const QVariant &value) const
{
    if (isUnsignedInteger(value))
        return stringForUnsigned(VLValue::toUInt64(value));
    double v = 0.0;
    if (!numberOf(value, &v))
        return plainText(value);
    // Counts beyond a double's exact integers: the number's own text, exact for 64-bit
    // integers.
    if (!(std::fabs(v) < 9.0e15))
        return VLValue::toString(value);
    // Drops a fraction towards zero; the limit above keeps the conversion in range.
    return grouped(int64_t(v));
}

QString VLSamplesFormatter::stringForUnsigned(quint64 frames) const
{
    // The same limit as a double's exact integers: a larger count shows its own digits.
    if (frames >= uint64_t(9.0e15))
        return QString::number(frames);
    return grouped(int64_t(frames));
}

bool VLSamplesFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    QString number, unit;
    splitUnit(cleaned(string), &number, &unit);
    // The count may be plain or grouped, so the "1,323,000" that this formatter shows reads back.
    // A sign is refused, even '+'.
    int64_t frames = 0;
    if ((!unit.isEmpty() && unit != u"samples" && unit != u"sample" && unit != u"smp") ||
        !parseGroupedCount(number, &frames) || frames > int64_t(4294967295))
        return refuse(errorDescription, "VLSamplesFormatter",
                      "The number of samples is a whole number from 0 to 4294967295.");
    return accept(object, qlonglong(frames));
}

// ---------------------------------------------------------------- analysis values

QString VLDecibelFormatter::stringForObjectValue(const QVariant &value) const
{
    double magnitude = 0.0;
    if (!numberOf(value, &magnitude))
        return plainText(value);
    if (!(magnitude >= 0.0)) // -1: not analysed; NaN: not measured
        return {};
    if (magnitude == 0.0)
        return QStringLiteral("-\u221E dB");
    // A magnitude of 1.0 is 0 dB and 0.5 is about -6.02 dB. The tests above have removed zero and
    // negative numbers, for which the logarithm has no finite value.
    const double db = 20.0 * std::log10(magnitude);
    if (!std::isfinite(db))
        return plainText(value);
    // The '+' depends on the rounded text as well: a magnitude of 1.0001 is about 0.0009 dB and
    // must show as "0.00 dB" without a sign.
    const QString text = fixed(db, 2);
    return (db > 0.0 && text != u"0.00" ? u'+' + text : text) + QStringLiteral(" dB");
}

bool VLDecibelFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    QString number = cleaned(string);
    // The unit is cut off by hand because splitUnit would take the letters of "-inf" for a unit.
    if (number.endsWith(QLatin1String("db"), Qt::CaseInsensitive))
        number = number.chopped(2).trimmed();
    // Silence is stored as magnitude 0, the value shown as minus infinity above. A typographic
    // minus has already become '-' here.
    if (number == u"-inf" || number == u"-\u221E")
        return accept(object, 0.0);
    double db = 0.0;
    if (!parseDecimal(number, &db))
        return refuse(errorDescription, "VLDecibelFormatter", "The text is not a level in decibels.");
    // The inverse of the logarithm above: -6.02 dB gives about 0.5 and 0 dB gives 1.
    const double magnitude = std::pow(10.0, db / 20.0);
    // The result has to fit a 32-bit float. An infinite power fails the same comparison.
    if (!(magnitude <= double(std::numeric_limits<float>::max())))
        return refuse(errorDescription, "VLDecibelFormatter", "The level is too high.");
    return accept(object, magnitude);
}

QString VLDifferenceFormatter::stringForObjectValue(const QVariant &value) const
{
    double percent = 0.0;
    if (!numberOf(value, &percent))
        return plainText(value);
    // These markers have to be compared exactly and before rounding; other negative values are
    // shown as percentages.
    if (percent == -2.0 || percent == -1.0 || std::isnan(percent)) // not applicable, removed
        return {};
    return fixed(percent, 1) + u'%';
}

bool VLDifferenceFormatter::getObjectValue(QVariant *object, const QString &string,
                                           QString *errorDescription) const
{
    double percent = 0.0;
    if (!percentage(string, &percent))
        return refuse(errorDescription, "VLDifferenceFormatter", "The difference is a percentage from 0 to 100.");
    return accept(object, percent);
}

QString VLClippedFormatter::stringForObjectValue(const QVariant &value) const
{
    double percent = 0.0;
    if (!numberOf(value, &percent))
        return plainText(value);
    if (percent == -1.0 || std::isnan(percent)) // not counted
        return {};
    const double magnitude = std::fabs(percent);
    int decimals = 2;
    // A small share must not look like none at all. The count of decimals is chosen to show two
    // significant digits: for 0.0012 the logarithm floors to -3, which gives 4 decimals and
    // "0.0012%". At 0.005 and above two decimals already show something.
    if (magnitude > 0.0 && magnitude < 0.005)
        decimals = std::min(1 - int(std::floor(std::log10(magnitude))), 20);
    return fixed(percent, decimals) + u'%';
}

bool VLClippedFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    double percent = 0.0;
    if (!percentage(string, &percent))
        return refuse(errorDescription, "VLClippedFormatter",
                      "The share of clipped samples is a percentage from 0 to 100.");
    return accept(object, percent);
}

// ---------------------------------------------------------------- MIDI and musical values

namespace {
// A whole signed number and its unit: "+3 dB", "0 dB", "-6 dB".
QString signedWhole(const QVariant &value, const QString &unit, const QString &singularUnit = {})
{
    double v = 0.0;
    // The limit keeps the cast to a 64-bit integer in range, and NaN and infinity go the same way
    // as unreadable values.
    if (!numberOf(value, &v) || !(std::fabs(v) < 1e15))
        return VLFormatter::plainText(value);
    // The fraction is cut towards zero, so 2.7 shows as "+2" and -0.5 as "0", without a sign.
    const auto n = int64_t(v);
    const QString number = n > 0 ? QStringLiteral("+%1").arg(n) : QString::number(n);
    // The singular is for both 1 and -1, and only when the caller gives one; "dB" has none.
    return number + u' ' + ((n == 1 || n == -1) && !singularUnit.isEmpty() ? singularUnit : unit);
}
} // namespace

QString VLGainFormatter::stringForObjectValue(const QVariant &value) const
{
    return signedWhole(value, QStringLiteral("dB"));
}

bool VLGainFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    int64_t gain = 0;
    // Text beyond the bounds is refused, but the method above shows whatever is stored, so a value
    // outside them is displayed and cannot be typed again.
    if (!wholeNumberWithUnit(string, {"", "db"}, -64, 64, &gain))
        return refuse(errorDescription, "VLGainFormatter", "The gain is a whole number of decibels from -64 to +64.");
    return accept(object, int(gain));
}

QString VLDetuneFormatter::stringForObjectValue(const QVariant &value) const
{
    return signedWhole(value, QCoreApplication::translate("VLDetuneFormatter", "cents"),
                       QCoreApplication::translate("VLDetuneFormatter", "cent"));
}

bool VLDetuneFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    int64_t cents = 0;
    // The bounds reach half a semitone, 50 cents, in either direction.
    if (!wholeNumberWithUnit(string, {"", "cents", "cent", "ct", "c"}, -50, 50, &cents))
        return refuse(errorDescription, "VLDetuneFormatter", "The detune is a whole number of cents from -50 to +50.");
    return accept(object, int(cents));
}

QString VLTempoFormatter::stringForObjectValue(const QVariant &value) const
{
    double bpm = 0.0;
    if (!numberOf(value, &bpm))
        return plainText(value);
    if (bpm == 0.0 || std::isnan(bpm)) // no tempo
        return {};
    // The shortest text that reads back as the stored 32-bit float.
    const float tempo = VLValue::toFloat(bpm);
    // Tested after narrowing, because a finite double can be too large for a float.
    if (!std::isfinite(tempo))
        return plainText(value);
    // Large enough for any finite float in fixed notation: the largest has 39 digits before the
    // point, and the smallest stay below 60 characters with their leading zeros.
    char buf[64];
    // Given no precision, to_chars writes the fewest digits that identify the float, so 120.5
    // shows as "120.5 BPM" and not with the digits of its double. It adds no terminating zero,
    // hence the explicit length.
    const auto r = std::to_chars(buf, buf + sizeof buf, tempo, std::chars_format::fixed);
    return QString::fromLatin1(buf, r.ptr - buf) + QStringLiteral(" BPM");
}

bool VLTempoFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    QString number, unit;
    splitUnit(cleaned(string), &number, &unit);
    // An empty text clears the tempo: it gives 0, which the method above shows as empty.
    if (number.isEmpty() && unit.isEmpty())
        return accept(object, 0.0f); // no tempo
    float tempo = 0.0f;
    // Parsed directly as a float, so a shown tempo reads back to the same stored value. A typed 0
    // is refused, and the empty text is the way to say that there is no tempo.
    if ((!unit.isEmpty() && unit != u"bpm") || !parseNumber(number, &tempo) || !(tempo > 0.0f))
        return refuse(errorDescription, "VLTempoFormatter", "The tempo is a positive number of beats per minute.");
    return accept(object, tempo);
}

// ---------------------------------------------------------------- data

QString VLDataFormatter::stringForObjectValue(const QVariant &value) const
{
    // Texts and numbers are not turned into bytes; only a real byte array is shown in hexadecimal.
    if (value.typeId() != QMetaType::QByteArray)
        return plainText(value);
    return hexGroups(value.toByteArray(), kShownBytes);
}

bool VLDataFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    QString t = cleaned(string);
    // A pair of angle brackets around the data is accepted and dropped.
    if (t.startsWith(u'<') && t.endsWith(u'>'))
        t = t.mid(1, t.size() - 2);
    QByteArray digits;
    digits.reserve(t.size());
    for (QChar c : t) {
        // Spaces may stand anywhere, so the groups of four bytes that the method above writes read
        // back.
        if (c.isSpace())
            continue;
        // QByteArray::fromHex skips characters that are not hexadecimal, so a typing error has to
        // be caught here or it would silently change the data. This also refuses the ellipsis of a
        // shortened display, which keeps a cut text from replacing the full data.
        if (!isAsciiDigit(c) && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
            return refuse(errorDescription, "VLDataFormatter", "Data is typed as hexadecimal digits.");
        digits += char(c.unicode());
    }
    // An odd count leaves a byte with half its digits, and fromHex would shift all the digits by
    // one to make up for it.
    if (digits.size() % 2 != 0)
        return refuse(errorDescription, "VLDataFormatter", "Data needs two hexadecimal digits for each byte.");
    return accept(object, QByteArray::fromHex(digits));
}
