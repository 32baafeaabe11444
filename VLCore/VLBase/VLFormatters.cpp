#include "VLFormatters.h"

#include "VLStrings.h"
#include "VLValue.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

namespace {

bool isPrintableLatin1(char16_t c)
{
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF);
}

void setError(QString *errorDescription, const QString &text)
{
    if (errorDescription)
        *errorDescription = text;
}

const char *const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};

} // namespace

// ---------------------------------------------------------------- creator codes

QString VLCreatorFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!VLValue::isNumber(value))
        return {};
    const uint32_t code = VLValue::toUInt32(value);
    if (code == 0)
        return {};
    QString s = stringWithFourCC(code);
    for (QChar &c : s)
        if (!isPrintableLatin1(c.unicode()))
            c = u'?';
    return s;
}

bool VLCreatorFormatter::getObjectValue(QVariant *object, const QString &string,
                                        QString *errorDescription) const
{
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
    const uint32_t code = string.isEmpty() ? 0 : fourCCWithString(string);
    if (object)
        *object = QVariant(uint(code));
    return true;
}

// ---------------------------------------------------------------- file sizes

QString VLFileSizeFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!VLValue::isNumber(value) && !VLValue::isString(value))
        return {};
    bool negative = false;
    uint64_t bytes = 0;
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::UInt ||
        value.typeId() == QMetaType::ULong || value.typeId() == QMetaType::UShort ||
        value.typeId() == QMetaType::UChar) {
        bytes = VLValue::toUInt64(value);
    } else {
        const int64_t i = VLValue::toInt64(value);
        negative = i < 0;
        bytes = negative ? uint64_t(0) - uint64_t(i) : uint64_t(i);
    }
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (bytes < 1024)
        return sign + (bytes == 1 ? QStringLiteral("1 byte")
                                  : QStringLiteral("%1 bytes").arg(bytes));
    int unit = 0;
    double scaled = double(bytes) / 1024.0;
    while (unit < 5 && scaled >= 1024.0) {
        scaled /= 1024.0;
        ++unit;
    }
    // One decimal, rounded; a value that rounds up to 1024.0 belongs to the next unit.
    double rounded = std::round(scaled * 10.0) / 10.0;
    if (rounded >= 1024.0 && unit < 5) {
        scaled /= 1024.0;
        ++unit;
        rounded = std::round(scaled * 10.0) / 10.0;
    }
    return sign + QLocale::c().toString(rounded, 'f', 1) + u' ' + QLatin1String(kUnits[unit]);
}

bool VLFileSizeFormatter::getObjectValue(QVariant *object, const QString &string,
                                         QString *errorDescription) const
{
    const QString text = string.trimmed();
    qsizetype i = 0;
    while (i < text.size() && (text[i].isDigit() || text[i] == u'.'))
        ++i;
    const QString number = text.left(i);
    const QString unit = text.mid(i).trimmed().toLower();
    bool ok = false;
    const double value = number.isEmpty() ? 0.0 : QLocale::c().toDouble(number, &ok);
    if (!ok || !(value >= 0.0)) {
        setError(errorDescription,
                 QCoreApplication::translate("VLFileSizeFormatter", "The text is not a file size."));
        return false;
    }
    double factor = 0.0;
    if (unit.isEmpty() || unit == u"b" || unit == u"byte" || unit == u"bytes") {
        factor = 1.0;
    } else {
        static const char prefixes[] = "kmgtpe";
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
    if (!(bytes < 18446744073709551616.0)) {
        setError(errorDescription,
                 QCoreApplication::translate("VLFileSizeFormatter", "The file size is too large."));
        return false;
    }
    if (object)
        *object = QVariant(qulonglong(bytes));
    return true;
}
