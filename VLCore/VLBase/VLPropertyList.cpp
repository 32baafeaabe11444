/*
 * Converts between property lists, in XML or binary form, and QVariant values, and reads or
 * replaces whole files of them. Incoming bytes go through fromData, which picks the reader by the
 * leading bytes: XML is parsed here by a forward-only reader, while binary passes BinaryCheck
 * before libplist decodes it and fromNode turns the nodes into variants. Outgoing values must
 * first pass validate, because both encoders assume an accepted tree. Failure is an invalid
 * QVariant, an empty QByteArray or false, with the reason in the VLError.
 */
#include "VLPropertyList.h"

#include "VLFile.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QMetaType>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTime>
#include <QTimeZone>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace VLPropertyList {

namespace {

const QString kReadAction = QStringLiteral("Reading the property list");
const QString kWriteAction = QStringLiteral("Writing the property list");

// Seconds between the Unix epoch and the binary format's epoch, 2001-01-01 UTC.
constexpr double kEpoch2001 = 978307200.0;

// The callers return this result as their own, so it stands for their failure. The action is the
// phrase that says whether reading or writing went wrong.
bool fail(VLError *error, int code, const QString &action, const QString &reason)
{
    return VLSetError(error, VLError::errorWithReason(code, action, reason));
}

bool malformed(VLError *error, const QString &reason)
{
    return fail(error, Malformed, kReadAction, reason);
}

enum class Kind { Invalid, Bool, Signed, Unsigned, Real, String, Data, Date, Dict, Array };

// Sorts the many QVariant types into the few a property list knows. validateValue, writeXmlValue
// and toNode all switch on this answer, so a type added here is accepted by validation at once and
// must also be written by both encoders. An unset QVariant and the types not listed come out as
// Invalid; a null QString is still a String.
Kind kindOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool: return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char: return Kind::Signed;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar: return Kind::Unsigned;
    case QMetaType::Double:
    case QMetaType::Float: return Kind::Real;
    case QMetaType::QString: return Kind::String;
    case QMetaType::QByteArray: return Kind::Data;
    case QMetaType::QDateTime: return Kind::Date;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: return Kind::Dict;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: return Kind::Array;
    default: return Kind::Invalid;
    }
}

// XML 1.0 has no way to carry these, not even as character references.
bool isXmlSafe(const QString &s)
{
    const int n = int(s.size());
    for (int i = 0; i < n; ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        // A character beyond the 16-bit range is stored as a high and a low surrogate: D83D DE00
        // passes and is stepped over as one, while D83D alone, or DE00 first, refuses the text.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= n || !QChar::isLowSurrogate(s.at(i + 1).unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// Sorted keys of either dictionary type, so the output never depends on hash order.
QVariantMap asMap(const QVariant &v)
{
    if (v.typeId() == QMetaType::QVariantHash) {
        const QVariantHash h = v.toHash();
        QVariantMap m;
        for (auto it = h.cbegin(); it != h.cend(); ++it)
            m.insert(it.key(), it.value());
        return m;
    }
    return v.toMap();
}

// Walks the whole tree before a byte is written, because writeXmlValue cannot report a bad value.
// The root counts as depth 1, and each child of a dictionary or array is one deeper, scalars
// included. The first bad value stops the walk and sets the error. The same text rules hold for
// both output formats.
bool validateValue(const QVariant &v, int depth, VLError *error)
{
    if (depth > kMaxDepth)
        return fail(error, NotPropertyList, kWriteAction,
                    QStringLiteral("The property list is nested more than %1 levels deep.").arg(kMaxDepth));
    switch (kindOf(v)) {
    case Kind::Invalid:
        return fail(error, NotPropertyList, kWriteAction,
                    v.isValid() ? QStringLiteral("A value of type %1 cannot be stored in a property list.")
                                      .arg(QString::fromLatin1(v.metaType().name()))
                                : QStringLiteral("An empty value cannot be stored in a property list."));
    case Kind::String:
        if (!isXmlSafe(v.toString()))
            return fail(error, NotPropertyList, kWriteAction,
                        QStringLiteral("A text contains control characters that a property list cannot hold."));
        return true;
    case Kind::Date: {
        const QDateTime d = v.toDateTime();
        // The year is taken in UTC, because dateText writes UTC: 23:00 on 31 December 9999 at two
        // hours behind UTC falls in the year 10000 and is refused. An invalid date yields 0 and
        // fails the same test.
        const int year = d.isValid() ? d.toUTC().date().year() : 0;
        if (year < 1 || year > 9999)
            return fail(error, NotPropertyList, kWriteAction,
                        QStringLiteral("A date is invalid or outside the years 1 to 9999."));
        return true;
    }
    case Kind::Dict: {
        const QVariantMap m = asMap(v);
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            if (!isXmlSafe(it.key()))
                return fail(error, NotPropertyList, kWriteAction,
                            QStringLiteral("A dictionary key contains control characters that a property list cannot hold."));
            if (!validateValue(it.value(), depth + 1, error))
                return false;
        }
        return true;
    }
    case Kind::Array: {
        const QVariantList l = v.toList();
        for (const QVariant &e : l)
            if (!validateValue(e, depth + 1, error))
                return false;
        return true;
    }
    // Booleans, numbers and data need no check; NaN and the infinities pass too, since realText
    // has spellings for them.
    default:
        return true;
    }
}

// ---- XML writing ----

QString realText(double d)
{
    // Not-a-number and the infinities are spelled in forms that parseReal recognises, so they
    // survive a write and a read.
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("+infinity") : QStringLiteral("-infinity");
    // Zero is written out by hand so that its sign is kept: -0.0 equals 0.0 in a comparison, and
    // only signbit tells them apart.
    if (d == 0.0)
        return std::signbit(d) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // The shortest text that reads back to the same double: 0.1 is written as 0.1, not with
    // seventeen digits.
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Fractions of a second are dropped here, so a time of 12:00:00.750 comes back from XML as
// 12:00:00. Four digits are enough for the year, as validateValue has limited it to 1 to 9999.
QString dateText(const QDateTime &d)
{
    return d.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

void writeText(QXmlStreamWriter &w, const QString &s)
{
    // A bare carriage return would come back as a newline (XML end-of-line handling).
    qsizetype from = 0;
    // Writes the runs between carriage returns as text and each return as a character reference:
    // a, return, b goes out as a, the reference #13 and b. A text ending in a return leaves
    // nothing for the last run, and an empty text writes nothing.
    for (;;) {
        const qsizetype cr = s.indexOf(QLatin1Char('\r'), from);
        if (cr < 0) {
            if (from < s.size())
                w.writeCharacters(s.mid(from));
            return;
        }
        if (cr > from)
            w.writeCharacters(s.mid(from, cr - from));
        w.writeEntityReference(QStringLiteral("#13"));
        from = cr + 1;
    }
}

void writeStringElement(QXmlStreamWriter &w, const QString &tag, const QString &text)
{
    w.writeStartElement(tag);
    writeText(w, text);
    w.writeEndElement();
}

// Recurses once per level without a limit of its own; it relies on validateValue having bounded
// the depth and refused unsupported types.
void writeXmlValue(QXmlStreamWriter &w, const QVariant &v)
{
    switch (kindOf(v)) {
    case Kind::Bool:
        w.writeEmptyElement(v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        break;
    case Kind::Signed:
        w.writeTextElement(QStringLiteral("integer"), QString::number(v.toLongLong()));
        break;
    // Unsigned values have their own case so that those above the signed 64-bit maximum are not
    // printed as negative numbers.
    case Kind::Unsigned:
        w.writeTextElement(QStringLiteral("integer"), QString::number(v.toULongLong()));
        break;
    case Kind::Real:
        w.writeTextElement(QStringLiteral("real"), realText(v.toDouble()));
        break;
    case Kind::String:
        writeStringElement(w, QStringLiteral("string"), v.toString());
        break;
    case Kind::Data:
        w.writeTextElement(QStringLiteral("data"), QString::fromLatin1(v.toByteArray().toBase64()));
        break;
    case Kind::Date:
        w.writeTextElement(QStringLiteral("date"), dateText(v.toDateTime()));
        break;
    case Kind::Dict: {
        const QVariantMap m = asMap(v);
        if (m.isEmpty()) {
            w.writeEmptyElement(QStringLiteral("dict"));
            break;
        }
        w.writeStartElement(QStringLiteral("dict"));
        // The format pairs by position: a key element is followed directly by its value element,
        // and readValue depends on that order.
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            writeStringElement(w, QStringLiteral("key"), it.key());
            writeXmlValue(w, it.value());
        }
        w.writeEndElement();
        break;
    }
    case Kind::Array: {
        const QVariantList l = v.toList();
        if (l.isEmpty()) {
            w.writeEmptyElement(QStringLiteral("array"));
            break;
        }
        w.writeStartElement(QStringLiteral("array"));
        for (const QVariant &e : l)
            writeXmlValue(w, e);
        w.writeEndElement();
        break;
    }
    case Kind::Invalid:
        break; // refused by validateValue before writing starts
    }
}

// ---- XML reading ----

class XmlReader {
public:
    explicit XmlReader(const QByteArray &bytes) : m_r(bytes) {}

    bool read(QVariant &out, VLError *error);

private:
    bool fail(const QString &reason)
    {
        // The first reason wins, because it was found closest to the fault. The answer is always
        // false so that a caller can return it directly.
        if (m_reason.isEmpty())
            m_reason = reason;
        return false;
    }
    // Skips whitespace, comments and processing instructions; answers the next element
    // start or end. Text or anything else there is an error (answered as Invalid).
    QXmlStreamReader::TokenType nextTag();
    // Expects the reader on the value's start element and, on success, leaves it on the matching
    // end element, so the caller's next read begins after the value.
    bool readValue(QVariant &out, int depth);
    bool readLeafText(QString &text);

    QXmlStreamReader m_r;
    // The first failure, and also the stop flag: read ends its loop as soon as this is set. It is
    // not cleared, so a reader serves one document.
    QString m_reason;
};

QXmlStreamReader::TokenType XmlReader::nextTag()
{
    for (;;) {
        const auto t = m_r.readNext();
        switch (t) {
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::EndElement:
            return t;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            continue;
        case QXmlStreamReader::Characters:
            // Line breaks and indentation between elements arrive as Characters tokens, so blank
            // ones have to be passed over.
            if (m_r.isWhitespace())
                continue;
            fail(QStringLiteral("Unexpected text \"%1\" at line %2.")
                     .arg(m_r.text().left(40).toString())
                     .arg(m_r.lineNumber()));
            return QXmlStreamReader::Invalid;
        case QXmlStreamReader::Invalid:
            fail(m_r.errorString());
            return t;
        default:
            fail(QStringLiteral("Unexpected content at line %1.").arg(m_r.lineNumber()));
            return QXmlStreamReader::Invalid;
        }
    }
}

bool XmlReader::readLeafText(QString &text)
{
    // A nested element inside a leaf raises an error in the reader, which hasError picks up; an
    // empty element gives an empty text.
    text = m_r.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (m_r.hasError())
        return fail(m_r.errorString());
    return true;
}

// Accepts an optional sign, then decimal or 0x digits, and picks the type by size: what fits
// qint64 becomes qint64, and larger positive values up to 2^64 - 1 become quint64. "-0x10" gives
// -16.
bool parseInteger(QString text, QVariant &out)
{
    text = text.trimmed();
    bool negative = false;
    if (text.startsWith(QLatin1Char('-'))) {
        negative = true;
        text.remove(0, 1);
    } else if (text.startsWith(QLatin1Char('+'))) {
        text.remove(0, 1);
    }
    int base = 10;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        text.remove(0, 2);
    }
    if (text.isEmpty())
        return false;
    // Only one sign was removed above, so the rest must be digits: "+-5" still holds a minus and
    // is refused, as are inner spaces and digits outside ASCII.
    for (QChar c : std::as_const(text)) {
        const bool digit = c.isDigit() && c.unicode() < 0x80;
        const bool hex = base == 16 && ((c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                                        (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
        if (!digit && !hex)
            return false;
    }
    bool ok = false;
    const qulonglong magnitude = text.toULongLong(&ok, base);
    if (!ok)
        return false;
    if (negative) {
        // The negative range reaches one further than the positive: the magnitude 2^63 is allowed
        // and 2^63 + 1 is not.
        constexpr qulonglong kLimit = qulonglong(std::numeric_limits<qint64>::max()) + 1;
        if (magnitude > kLimit)
            return false;
        // Subtracting in unsigned arithmetic avoids overflow at the lowest value: for 5 it gives
        // 2^64 - 5, which converts to -5, and 2^63 gives the minimum of qint64.
        out = QVariant(qint64(0 - magnitude));
    } else if (magnitude > qulonglong(std::numeric_limits<qint64>::max())) {
        out = QVariant(quint64(magnitude));
    } else {
        out = QVariant(qint64(magnitude));
    }
    return true;
}

bool parseReal(QString text, double &out)
{
    text = text.trimmed();
    const QString lower = text.toLower();
    // The sign is set aside so that one comparison serves infinity with a plus, a minus or no
    // sign; for nan it is ignored.
    const QString unsignedLower = lower.startsWith(QLatin1Char('+')) || lower.startsWith(QLatin1Char('-'))
                                      ? lower.mid(1) : lower;
    const bool negative = lower.startsWith(QLatin1Char('-'));
    if (unsignedLower == QLatin1String("nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (unsignedLower == QLatin1String("inf") || unsignedLower == QLatin1String("infinity")) {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    bool ok = false;
    // The C locale keeps the point as the decimal separator whatever the user's language.
    out = QLocale::c().toDouble(text, &ok);
    return ok;
}

bool parseDate(const QString &text, QDateTime &out)
{
    // The grammar the format's reference reader and Python's plistlib accept: later fields
    // may be left off.
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})(?:-(\\d{2})(?:-(\\d{2})(?:T(\\d{2})(?::(\\d{2})(?::(\\d{2}))?)?)?)?)?Z$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    // A field left off takes its earliest value: 2024-05Z becomes 1 May 2024, 00:00:00 UTC.
    auto field = [&](int i, int fallback) {
        return m.captured(i).isEmpty() ? fallback : m.captured(i).toInt();
    };
    const QDate date(field(1, 1), field(2, 1), field(3, 1));
    const QTime time(field(4, 0), field(5, 0), field(6, 0));
    // The pattern checks only the number of digits; month 13, 30 February or hour 24 fail here.
    if (!date.isValid() || !time.isValid())
        return false;
    out = QDateTime(date, time, Qt::UTC);
    return out.isValid();
}

bool XmlReader::readValue(QVariant &out, int depth)
{
    // The limit also bounds this function's own recursion, so nesting in the document cannot drive
    // the stack without end.
    if (depth > kMaxDepth)
        return fail(QStringLiteral("The property list is nested more than %1 levels deep.").arg(kMaxDepth));
    const QStringView tag = m_r.name();
    // Kept from the start tag, since reading the content moves the reader's line on.
    const qint64 line = m_r.lineNumber();
    QString text;

    if (tag == u"dict") {
        QVariantMap map;
        for (;;) {
            const auto t = nextTag();
            if (t == QXmlStreamReader::EndElement)
                break;
            if (t != QXmlStreamReader::StartElement)
                return false;
            if (m_r.name() != u"key")
                return fail(QStringLiteral("A dictionary holds <%1> where a key belongs (line %2).")
                                .arg(m_r.name().toString())
                                .arg(m_r.lineNumber()));
            QString key;
            if (!readLeafText(key))
                return false;
            const auto vt = nextTag();
            // An end tag here means a key without a value. For Invalid, nextTag has recorded the
            // reason already.
            if (vt != QXmlStreamReader::StartElement)
                return vt == QXmlStreamReader::Invalid
                           ? false
                           : fail(QStringLiteral("The key \"%1\" has no value (line %2).").arg(key).arg(m_r.lineNumber()));
            QVariant value;
            if (!readValue(value, depth + 1))
                return false;
            // A repeated key keeps its last value, as insert replaces the earlier one.
            map.insert(key, value);
        }
        out = map;
        return true;
    }
    if (tag == u"array") {
        QVariantList list;
        for (;;) {
            const auto t = nextTag();
            if (t == QXmlStreamReader::EndElement)
                break;
            if (t != QXmlStreamReader::StartElement)
                return false;
            QVariant value;
            if (!readValue(value, depth + 1))
                return false;
            list.append(value);
        }
        out = list;
        return true;
    }
    if (tag == u"true" || tag == u"false") {
        // Decided before readLeafText moves the reader on, because the tag is only a view of the
        // reader's own name.
        const bool value = tag == u"true";
        if (!readLeafText(text))
            return false;
        if (!text.trimmed().isEmpty())
            return fail(QStringLiteral("A Boolean holds text (line %1).").arg(line));
        out = value;
        return true;
    }
    if (tag == u"string") {
        if (!readLeafText(text))
            return false;
        out = text;
        return true;
    }
    if (tag == u"integer") {
        if (!readLeafText(text))
            return false;
        if (!parseInteger(text, out))
            return fail(QStringLiteral("\"%1\" is not an integer (line %2).").arg(text.left(40)).arg(line));
        return true;
    }
    if (tag == u"real") {
        if (!readLeafText(text))
            return false;
        double d = 0;
        if (!parseReal(text, d))
            return fail(QStringLiteral("\"%1\" is not a real number (line %2).").arg(text.left(40)).arg(line));
        out = d;
        return true;
    }
    if (tag == u"date") {
        if (!readLeafText(text))
            return false;
        QDateTime d;
        if (!parseDate(text, d))
            return fail(QStringLiteral("\"%1\" is not a date (line %2).").arg(text.left(40)).arg(line));
        out = d;
        return true;
    }
    if (tag == u"data") {
        if (!readLeafText(text))
            return false;
        QByteArray compact = text.toLatin1();
        // Line breaks and indentation are normal in this element, but the strict decoder below
        // would stop at them.
        compact.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return fail(QStringLiteral("The data at line %1 is not valid Base64.").arg(line));
        out = *decoded;
        return true;
    }
    return fail(QStringLiteral("Unknown element <%1> at line %2.").arg(tag.toString()).arg(line));
}

bool XmlReader::read(QVariant &out, VLError *error)
{
    // The loop sees the top level only; readValue consumes the whole of the one value, down to its
    // end tag.
    bool done = false;
    bool inPlist = false;
    bool haveValue = false;
    while (!done) {
        const auto t = m_r.readNext();
        switch (t) {
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            break;
        case QXmlStreamReader::DTD:
            // Entities are never needed by a property list, and are how XML bombs work.
            if (!m_r.entityDeclarations().isEmpty() || !m_r.notationDeclarations().isEmpty())
                fail(QStringLiteral("The document declares entities."));
            break;
        case QXmlStreamReader::Characters:
            if (!m_r.isWhitespace())
                fail(QStringLiteral("Unexpected text at line %1.").arg(m_r.lineNumber()));
            break;
        case QXmlStreamReader::StartElement:
            if (haveValue) {
                fail(QStringLiteral("More than one value at the top level (line %1).").arg(m_r.lineNumber()));
            } else if (!inPlist && m_r.name() == u"plist") {
                inPlist = true;
            } else if (readValue(out, 1)) {
                haveValue = true;
            }
            break;
        case QXmlStreamReader::EndElement:
            // Only </plist> can end here; QXmlStreamReader checks the nesting.
            break;
        case QXmlStreamReader::EndDocument:
            done = true;
            break;
        case QXmlStreamReader::Invalid:
            fail(m_r.errorString());
            break;
        default:
            fail(QStringLiteral("Unexpected content at line %1.").arg(m_r.lineNumber()));
            break;
        }
        if (!m_reason.isEmpty())
            break;
    }
    // A well-formed document with an empty plist element gets here without a value, which is an
    // error of its own.
    if (m_reason.isEmpty() && !haveValue)
        fail(QStringLiteral("The document holds no value."));
    if (!m_reason.isEmpty()) {
        // `out` may already hold a complete value when a later token fails, for example a second
        // value after the first, so it is reset and a failed read leaves no partial result.
        out = QVariant();
        return malformed(error, m_reason);
    }
    return true;
}

// ---- Binary: a structural check before libplist sees the bytes ----
//
// libplist recurses once per nesting level and copies every object that is referenced
// more than once, so a deep or self-similar list could exhaust the stack or memory.
// This walks the object graph iteratively and refuses such lists up front.

class BinaryCheck {
public:
    // Borrows the bytes without copying them, so they must outlive the check.
    explicit BinaryCheck(const QByteArray &bytes)
        : m_p(reinterpret_cast<const uint8_t *>(bytes.constData())), m_size(quint64(bytes.size()))
    {
    }
    bool run(QString &reason);

private:
    // Big-endian read of n bytes: 01 2C gives 300. It checks no bounds, so the caller must have
    // proved that the range lies within the data; with n above 8 the top bytes would be lost.
    quint64 be(quint64 at, unsigned n) const
    {
        quint64 v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = (v << 8) | m_p[at + i];
        return v;
    }
    // Parses the object's header: its children (refs), payload bytes and validity.
    bool object(quint64 index, std::vector<quint64> &children, quint64 &payload, QString &reason) const;

    const uint8_t *m_p;
    quint64 m_size;
    // The fields from here on come from the trailer, and object relies on them: run has to check
    // them against the size before the first call.
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    quint64 m_count = 0;
    quint64 m_top = 0;
    quint64 m_tableOffset = 0;
};

bool BinaryCheck::object(quint64 index, std::vector<quint64> &children, quint64 &payload,
                         QString &reason) const
{
    children.clear();
    payload = 0;
    // In range because index is below m_count: run checks the top object, the reference loop below
    // checks each child, and run has made sure that the table holds m_count entries.
    const quint64 off = be(m_tableOffset + index * m_offsetSize, m_offsetSize);
    const quint64 end = m_tableOffset; // objects lie between the header and the offset table
    if (off < 8 || off >= end) {
        reason = QStringLiteral("Object %1 has an offset outside the object area.").arg(index);
        return false;
    }
    const uint8_t marker = m_p[off];
    const unsigned type = marker >> 4;
    const unsigned info = marker & 0x0F;
    quint64 pos = off + 1;

    // Compares with the space left instead of adding to pos, which could wrap for a huge length.
    // pos starts at most at `end` and moves on only after a successful need, so the subtraction
    // cannot go below zero.
    auto need = [&](quint64 bytes) {
        if (bytes > end - pos) {
            reason = QStringLiteral("Object %1 runs past the object area.").arg(index);
            return false;
        }
        return true;
    };
    // A low nibble below 15 is the count itself; 15 says that an integer holding the count
    // follows. The bytes 5F 10 20 announce one length byte, 0x20, and so a text of 32 characters.
    auto count = [&](quint64 &n) {
        if (info != 0x0F) {
            n = info;
            return true;
        }
        if (!need(1))
            return false;
        const uint8_t m = m_p[pos];
        if ((m >> 4) != 0x1 || (m & 0x0F) > 3) {
            reason = QStringLiteral("Object %1 has a malformed length.").arg(index);
            return false;
        }
        const unsigned bytes = 1u << (m & 0x0F);
        ++pos;
        if (!need(bytes))
            return false;
        n = be(pos, bytes);
        pos += bytes;
        return true;
    };

    quint64 n = 0;
    switch (type) {
    case 0x0:
        // Type 0 carries no length, so the whole marker byte must be one of the accepted four; a
        // break leads to the unknown-marker message at the end.
        if (marker != 0x00 && marker != 0x08 && marker != 0x09 && marker != 0x0F)
            break;
        return true;
    case 0x1:
        if (info > 4)
            break;
        // The nibble is an exponent: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
        payload = 1ull << info;
        return need(payload);
    case 0x2:
        if (info != 2 && info != 3)
            break;
        payload = 1ull << info;
        return need(payload);
    case 0x3:
        if (marker != 0x33)
            break;
        payload = 8;
        return need(8);
    case 0x4:
        if (!count(n))
            return false;
        payload = n;
        return need(n);
    case 0x5:
    case 0x6: {
        if (!count(n))
            return false;
        // Tested before multiplying: 2^63 two-byte units would wrap to a payload of 0 and pass
        // need.
        if (n > m_size) {
            reason = QStringLiteral("Object %1 runs past the object area.").arg(index);
            return false;
        }
        const unsigned unit = type == 0x6 ? 2 : 1;
        payload = n * unit;
        if (!need(payload))
            return false;
        // libplist asserts (aborts) on a text with a NUL inside; no XML could hold one.
        for (quint64 i = 0; i < payload; i += unit) {
            // With two-byte units both bytes must be zero: 00 41 is the letter A and passes.
            // Stepping by whole units keeps the halves of two neighbours, as in 01 00 00 41, from
            // being taken for one NUL.
            if (m_p[pos + i] == 0 && (unit == 1 || m_p[pos + i + 1] == 0)) {
                reason = QStringLiteral("Object %1 is a text with a NUL character.").arg(index);
                return false;
            }
        }
        return true;
    }
    case 0x8:
        payload = info + 1;
        return need(payload);
    case 0xA:
    case 0xC:
    case 0xD: {
        if (!count(n))
            return false;
        // Type 0xD lists all its keys first and then as many values, so a count of 3 means 6
        // references.
        const quint64 refs = type == 0xD ? n * 2 : n;
        if (n > m_size || !need(refs * m_refSize))
            return false;
        children.reserve(size_t(refs));
        for (quint64 i = 0; i < refs; ++i) {
            const quint64 ref = be(pos + i * m_refSize, m_refSize);
            if (ref >= m_count) {
                reason = QStringLiteral("Object %1 refers to a missing object.").arg(index);
                return false;
            }
            children.push_back(ref);
        }
        return true;
    }
    default:
        break;
    }
    reason = QStringLiteral("Object %1 has the unknown marker 0x%2.").arg(index).arg(marker, 2, 16, QLatin1Char('0'));
    return false;
}

bool BinaryCheck::run(QString &reason)
{
    constexpr quint64 kTrailer = 32;
    // Below 32 bytes the subtraction that finds the trailer would wrap; the test also leaves room
    // for the 8-byte header and one object byte.
    if (m_size < 8 + 1 + kTrailer) {
        reason = QStringLiteral("The binary property list is truncated.");
        return false;
    }
    const quint64 t = m_size - kTrailer;
    m_offsetSize = m_p[t + 6];
    m_refSize = m_p[t + 7];
    m_count = be(t + 8, 8);
    m_top = be(t + 16, 8);
    m_tableOffset = be(t + 24, 8);
    // The offset size must be known to be at least 1 before the next test divides by it, and 8
    // bytes are the most that be can return in 64 bits.
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8) {
        reason = QStringLiteral("The binary property list's trailer is damaged.");
        return false;
    }
    // Dividing the table's space, rather than multiplying the count, keeps a huge count from
    // wrapping: 200 bytes with 2-byte offsets hold 100 entries, and a count of 101 is refused.
    // This also bounds the vectors below by the size of the input, as each object needs at least
    // one table byte.
    if (m_count == 0 || m_top >= m_count || m_tableOffset < 9 || m_tableOffset > t ||
        m_count > (t - m_tableOffset) / m_offsetSize) {
        reason = QStringLiteral("The binary property list's offset table is damaged.");
        return false;
    }

    // Iterative depth-first walk. For each object: the deepest nesting below it and the
    // number of objects it expands to once shared references are copied.
    enum : uint8_t { Unvisited, Active, Done };
    // An object is Unvisited until pushed, Active while it is on the stack and Done once its
    // totals are stored. Done objects are not walked again, so the work grows with the references
    // in the file and not with the expanded size.
    std::vector<uint8_t> state(size_t(m_count), Unvisited);
    std::vector<uint16_t> depth(size_t(m_count), 0);
    std::vector<quint64> expanded(size_t(m_count), 0);
    // One level of the walk: `next` is the position of the child to look at next, `depth` the
    // deepest container nesting found below so far, and `expanded` the running total, which starts
    // with the object itself.
    struct Frame {
        quint64 index;
        std::vector<quint64> children;
        size_t next = 0;
        uint16_t depth = 0;
        quint64 expanded = 1;
        bool container = false;
    };
    std::vector<Frame> stack;
    stack.reserve(size_t(kMaxDepth) + 2);
    auto push = [&](quint64 index) {
        Frame f;
        f.index = index;
        quint64 payload = 0;
        if (!object(index, f.children, payload, reason))
            return false;
        // Large payloads weigh more than one object, because each copy repeats their bytes: a
        // 6400-byte text counts as 1 + 100 = 101.
        f.expanded = 1 + payload / 64;
        // The marker is read again without a bounds test because object has just accepted this
        // offset.
        const uint8_t type = m_p[be(m_tableOffset + index * m_offsetSize, m_offsetSize)] >> 4;
        f.container = type == 0xA || type == 0xC || type == 0xD;
        state[size_t(index)] = Active;
        stack.push_back(std::move(f));
        return true;
    };
    if (!push(m_top))
        return false;
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.next < f.children.size()) {
            const quint64 child = f.children[f.next++];
            switch (state[size_t(child)]) {
            // Active means that the child is still on the stack, so the object contains itself,
            // directly or through others.
            case Active:
                reason = QStringLiteral("The binary property list contains a reference cycle.");
                return false;
            case Done:
                f.depth = std::max<uint16_t>(f.depth, depth[size_t(child)]);
                // A shared object adds its full total again for each reference. An array that
                // holds the previous one twice has 1 + 2e objects, so the totals run 1, 3, 7, 15,
                // and a small file with 30 such levels stands for over two thousand million.
                f.expanded += expanded[size_t(child)];
                break;
            default:
                // The stack may hold one object more than kMaxDepth, so a scalar inside the
                // deepest allowed container passes this check; containers are counted when they
                // are popped.
                if (stack.size() > size_t(kMaxDepth)) {
                    reason = QStringLiteral("The property list is nested more than %1 levels deep.").arg(kMaxDepth);
                    return false;
                }
                if (!push(child))
                    return false;
                continue; // `f` may have moved with the stack
            }
            // Checked at each addition, so a total cannot grow through many references until it
            // wraps.
            if (f.expanded > kMaxExpandedObjects) {
                reason = QStringLiteral("The binary property list expands to too many objects.");
                return false;
            }
            continue;
        }
        // Scalars add no level: a text has depth 0, an array of texts 1 and an array around that
        // 2.
        const uint16_t d = uint16_t(f.depth + (f.container ? 1 : 0));
        const quint64 e = f.expanded;
        const quint64 idx = f.index;
        // The totals were copied out first, as `f` refers to the frame that pop_back destroys.
        stack.pop_back();
        // This catches nesting through shared objects, which are not pushed again and so do not
        // show on the stack at their full depth.
        if (d > kMaxDepth) {
            reason = QStringLiteral("The property list is nested more than %1 levels deep.").arg(kMaxDepth);
            return false;
        }
        state[size_t(idx)] = Done;
        depth[size_t(idx)] = d;
        expanded[size_t(idx)] = e;
        if (!stack.empty()) {
            Frame &parent = stack.back();
            parent.depth = std::max(parent.depth, d);
            parent.expanded += e;
            if (parent.expanded > kMaxExpandedObjects) {
                reason = QStringLiteral("The binary property list expands to too many objects.");
                return false;
            }
        }
    }
    return true;
}

// ---- Binary: libplist nodes to values ----

struct PlistFree {
    // Frees a node with everything below it, so only the root of a tree may be held this way;
    // items inside belong to their container.
    void operator()(void *p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// libplist keeps every integer as 64 bits and marks only in its private node data
// whether a value with the top bit set came in signed (8 bytes) or unsigned (16 bytes);
// its XML form shows that mark.
bool uintNodeIsNegative(plist_t node)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    if (!xml)
        return false;
    const bool negative = std::strstr(xml, "<integer>-") != nullptr;
    plist_to_xml_free(xml);
    return negative;
}

// Up to the qint64 maximum both readings agree, so the costly XML export is needed only above it.
// With all 64 bits set the result is -1 for a signed node and 18446744073709551615 for an unsigned
// one.
QVariant integerValue(plist_t node, uint64_t u)
{
    if (u <= uint64_t(std::numeric_limits<qint64>::max()))
        return QVariant(qint64(u));
    if (uintNodeIsNegative(node))
        return QVariant(qint64(u));
    return QVariant(quint64(u));
}

// Copies a libplist tree into variants, recursing once per level with the root at depth 1. The
// node stays owned by the caller, and `out` is of use only when the answer is true.
bool fromNode(plist_t node, int depth, QVariant &out, QString &reason)
{
    if (depth > kMaxDepth) {
        reason = QStringLiteral("The property list is nested more than %1 levels deep.").arg(kMaxDepth);
        return false;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        out = bool(b);
        return true;
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        out = integerValue(node, u);
        return true;
    }
    // A UID turns into a plain integer, and toNode has no case that makes UIDs, so the distinction
    // is not kept when the list is written back.
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        out = integerValue(node, u);
        return true;
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        out = d;
        return true;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *s = plist_get_string_ptr(node, &length);
        // Taking the shorter of the two lengths ends the text at its first NUL; a null pointer
        // gives an empty text, which is still a valid value.
        out = s ? QString::fromUtf8(s, qsizetype(std::min<uint64_t>(length, std::strlen(s)))) : QString();
        return true;
    }
    case PLIST_DATE: {
        // libplist splits the stored double into seconds truncated toward zero and
        // positive microseconds.
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const double seconds = sec < 0 ? double(sec) - usec / 1e6 : double(sec) + usec / 1e6;
        // Rounded to milliseconds, the finest step QDateTime holds; a stored 0 becomes midnight on
        // 1 January 2001 UTC.
        out = QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + kEpoch2001) * 1000.0)), Qt::UTC);
        return true;
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        // The QByteArray makes its own copy, so the buffer that libplist handed over is freed
        // right after; a null buffer gives an empty array.
        out = QByteArray(bytes, bytes ? qsizetype(length) : 0);
        std::free(bytes);
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        list.reserve(qsizetype(plist_array_get_size(node)));
        // By iterator: libplist finds an item by index by walking the list from its head,
        // which made reading an array of 20,000 records take seconds.
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            // A null item ends the iteration. The items still belong to the array and are not
            // freed here.
            if (!item)
                break;
            QVariant v;
            if (!fromNode(item, depth + 1, v, reason)) {
                ok = false;
                break;
            }
            list.append(v);
        }
        // The iterator is freed before `ok` is looked at, so a failed item does not leak it.
        std::free(it);
        if (!ok)
            return false;
        out = list;
        return true;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!key)
                break;
            // The key is a copy handed to the caller, so it is converted and freed before the loop
            // can be left; the value stays owned by the dictionary.
            const QString k = QString::fromUtf8(key);
            std::free(key);
            QVariant v;
            if (!value || !fromNode(value, depth + 1, v, reason)) {
                ok = false;
                break;
            }
            map.insert(k, v);
        }
        std::free(it);
        if (!ok)
            return false;
        out = map;
        return true;
    }
    default:
        reason = QStringLiteral("The binary property list holds a value of an unknown type.");
        return false;
    }
}

QVariant readBinary(const QByteArray &bytes, VLError *error)
{
    QString reason;
    BinaryCheck check(bytes);
    if (!check.run(reason)) {
        malformed(error, reason);
        return {};
    }
    plist_t raw = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &raw);
    // Takes ownership at once, so the tree is freed on each way out.
    PlistPtr root(raw);
    if (!root) {
        malformed(error, QStringLiteral("The binary property list is damaged."));
        return {};
    }
    QVariant out;
    if (!fromNode(root.get(), 1, out, reason)) {
        malformed(error, reason);
        return {};
    }
    return out;
}

// ---- Binary: values to libplist nodes ----

plist_t unsignedNode(quint64 u)
{
    if (u <= quint64(std::numeric_limits<qint64>::max()))
        return plist_new_uint(u);
    // plist_new_uint always makes an 8-byte (signed) integer; only the XML reader marks
    // a value as the 16-byte unsigned kind.
    const QByteArray xml = "<plist version=\"1.0\"><integer>" + QByteArray::number(u) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    return node;
}

// Builds a new node tree that the caller owns; a null result means failure. Expects a value that
// validate has accepted, which bounds the recursion and keeps NULs out of the texts, since a C
// string would end at the first one.
plist_t toNode(const QVariant &v, QString &reason)
{
    switch (kindOf(v)) {
    case Kind::Bool: return plist_new_bool(v.toBool() ? 1 : 0);
    // The cast keeps the bit pattern, so -1 is passed as 2^64 - 1, which the signed integer made
    // by plist_new_uint reads as -1 again.
    case Kind::Signed: return plist_new_uint(uint64_t(v.toLongLong()));
    case Kind::Unsigned: return unsignedNode(v.toULongLong());
    case Kind::Real: return plist_new_real(v.toDouble());
    case Kind::String: return plist_new_string(v.toString().toUtf8().constData());
    case Kind::Data: {
        const QByteArray b = v.toByteArray();
        return plist_new_data(b.constData(), uint64_t(b.size()));
    }
    case Kind::Date: {
        const double seconds = double(v.toDateTime().toMSecsSinceEpoch()) / 1000.0 - kEpoch2001;
        // The library takes the seconds as int32_t, about 68 years either side of 2001. A date in
        // 2100 can therefore be written as XML but not as binary.
        if (!(seconds > double(std::numeric_limits<int32_t>::min()) && seconds < double(std::numeric_limits<int32_t>::max()))) {
            reason = QStringLiteral("A date is too far from 2001 for the binary format.");
            return nullptr;
        }
        const double whole = std::trunc(seconds);
        return plist_new_date(int32_t(whole), int32_t(std::lround(std::fabs(seconds - whole) * 1e6)));
    }
    case Kind::Dict: {
        // The holder frees the half-built dictionary, with the children already in it, if a later
        // child fails.
        PlistPtr dict(plist_new_dict());
        const QVariantMap m = asMap(v);
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            plist_t child = toNode(it.value(), reason);
            if (!child)
                return nullptr;
            // The dictionary takes the child over, so it must not be freed here as well.
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), child);
        }
        return dict.release();
    }
    case Kind::Array: {
        PlistPtr array(plist_new_array());
        for (const QVariant &e : v.toList()) {
            plist_t child = toNode(e, reason);
            if (!child)
                return nullptr;
            plist_array_append_item(array.get(), child);
        }
        // release hands the finished tree to the caller; without it the holder would free the
        // array on return.
        return array.release();
    }
    case Kind::Invalid: break;
    }
    reason = QStringLiteral("A value cannot be stored in a property list.");
    return nullptr;
}

} // namespace

bool isBinary(const QByteArray &bytes)
{
    // The two digits are part of the test, so a list with other digits there goes to the XML
    // reader and fails.
    return bytes.startsWith("bplist00");
}

QVariant fromData(const QByteArray &bytes, VLError *error, Format *format)
{
    if (bytes.size() > kMaxInputBytes) {
        malformed(error, QStringLiteral("The property list is larger than %1 bytes.").arg(kMaxInputBytes));
        return {};
    }
    if (isBinary(bytes)) {
        // Set before parsing, so the caller learns the detected format even if the content turns
        // out to be damaged; an oversized input leaves it untouched.
        if (format)
            *format = Format::Binary;
        return readBinary(bytes, error);
    }
    if (format)
        *format = Format::XML;
    XmlReader reader(bytes);
    QVariant out;
    if (!reader.read(out, error))
        return {};
    return out;
}

QVariant fromFile(const QString &path, VLError *error, Format *format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that does not exist gets the code -1, so a caller can tell it from one that is
        // there but cannot be opened.
        const int code = file.error() == QFileDevice::OpenError && !file.exists() ? -1 : ReadFailed;
        fail(error, code, kReadAction, QStringLiteral("%1 (%2)").arg(file.errorString(), path));
        return {};
    }
    if (file.size() > kMaxInputBytes) {
        malformed(error, QStringLiteral("The property list is larger than %1 bytes (%2).").arg(kMaxInputBytes).arg(path));
        return {};
    }
    // QIODevice::read allocates what it is asked for: ask for what the file holds, and one
    // byte more to see it grow past the limit.
    const QByteArray bytes = file.read(std::min(file.size(), kMaxInputBytes) + 1);
    // A failed read may have returned part of the file, and parsing that would blame the content
    // for a disk error.
    if (file.error() != QFileDevice::NoError) {
        fail(error, ReadFailed, kReadAction, QStringLiteral("%1 (%2)").arg(file.errorString(), path));
        return {};
    }
    return fromData(bytes, error, format);
}

bool validate(const QVariant &value, VLError *error)
{
    return validateValue(value, 1, error);
}

QByteArray toXML(const QVariant &value, VLError *error)
{
    if (!validate(value, error))
        return {};
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(-1); // one tab per level, as the platform wrote them
    w.writeStartDocument();
    w.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    w.writeStartElement(QStringLiteral("plist"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    writeXmlValue(w, value);
    w.writeEndElement();
    w.writeEndDocument();
    // The writer remembers a failure, so one test at the end covers all the calls above.
    if (w.hasError()) {
        fail(error, WriteFailed, kWriteAction, QStringLiteral("The property list could not be encoded."));
        return {};
    }
    return out;
}

QByteArray toBinary(const QVariant &value, VLError *error)
{
    if (!validate(value, error))
        return {};
    QString reason;
    PlistPtr root(toNode(value, reason));
    if (!root) {
        fail(error, NotPropertyList, kWriteAction, reason);
        return {};
    }
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &bin, &length);
    if (!bin) {
        fail(error, WriteFailed, kWriteAction, QStringLiteral("The property list could not be encoded."));
        return {};
    }
    // Copies the result, so that the buffer can go back to libplist's own free function before
    // returning.
    QByteArray out(bin, qsizetype(length));
    plist_to_bin_free(bin);
    return out;
}

bool writeToFile(const QVariant &value, const QString &path, VLError *error, Format format)
{
    // Encoding is finished in memory before the file is opened, so a value that cannot be stored
    // leaves the file on disk alone.
    const QByteArray bytes = format == Format::Binary ? toBinary(value, error) : toXML(value, error);
    // An encoded list is never empty, so empty means that the encoder failed and has already set
    // the error.
    if (bytes.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and puts it in place of the old one at commit; a return
    // before that discards the new bytes and keeps the old list.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, WriteFailed, kWriteAction, QStringLiteral("%1 (%2)").arg(file.errorString(), path));
    if (file.write(bytes) != bytes.size())
        return fail(error, WriteFailed, kWriteAction, QStringLiteral("%1 (%2)").arg(file.errorString(), path));
    // Test seam: the step that puts the new list in place, refused as a disk would.
    if (const int injected = VLFileTesting::runStageHook("replace-plist", path)) {
        // cancelWriting turns the commit into a discard, so the list in place stays as it was.
        file.cancelWriting();
        file.commit();
        return fail(error, WriteFailed, kWriteAction,
                    QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(std::strerror(injected)), path));
    }
    // Errors that show only when the data is flushed or renamed appear here, so success cannot be
    // reported any earlier.
    if (!file.commit())
        return fail(error, WriteFailed, kWriteAction, QStringLiteral("%1 (%2)").arg(file.errorString(), path));
    return true;
}

} // namespace VLPropertyList
