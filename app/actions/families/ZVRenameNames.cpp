/*
 * Builds new file names along two paths: expand fills the slash-delimited tokens of an expression,
 * while decodeText and then repeated nextLine calls give the lines of a names file. Neither path
 * ends in a finished name: the text may be empty or still hold a slash, and pathComponent makes it
 * one path component or refuses it. usesNumber and usesTitles tell a caller beforehand which token
 * values an expression needs. No state is kept between calls; the reading position belongs to
 * nextLine's caller.
 */
#include "ZVRenameNames.h"

#include "VLFormatters.h"
#include "VLTextEncoding.h"
#include "VLValue.h"

#include <QStringDecoder>

#include <algorithm>

namespace ZVRenameNames {

namespace {

const QString kName = QStringLiteral("/Name/");
const QString kNumber = QStringLiteral("/Number/");
const QString kExtension = QStringLiteral("/Extension/");

QString withoutSlashes(QString text)
{
    return text.replace(QLatin1Char('/'), QLatin1Char('-'));
}

bool isLineEnd(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x0085) || c == QChar(0x2028) ||
           c == QChar(0x2029);
}

QString decodeWith(QStringConverter::Encoding encoding, const QByteArray &bytes)
{
    QStringDecoder decoder(encoding);
    return decoder.decode(bytes);
}

} // namespace

QString expand(const QString &expression, const Tokens &tokens, bool *usedExtension)
{
    QString out = expression;
    // The order matters: text brought in by one replacement is searched by those that follow.
    out.replace(kName, tokens.name);
    out.replace(kNumber, tokens.number);
    // Has to be asked before the next line takes the token out.
    const bool extension = out.contains(kExtension);
    out.replace(kExtension, tokens.extension);
    if (usedExtension)
        *usedExtension = extension;
    // Each pass takes out at least the pair it found (values bring no slashes), so the
    // loop ends.
    for (;;) {
        const qsizetype open = out.indexOf(QLatin1Char('/'));
        const qsizetype close = open < 0 ? -1 : out.indexOf(QLatin1Char('/'), open + 1);
        if (close < 0)
            break;
        const QString title = out.mid(open + 1, close - open - 1);
        const QString value = tokens.valueForTitle && !title.isEmpty() ? tokens.valueForTitle(title) : QString();
        // One lookup serves every repeat of the same token. With "AC/DC" as the value,
        // "x/Artist/y" becomes "xAC-DCy"; a bare "//" is dropped without a lookup.
        out.replace(out.mid(open, close - open + 1), withoutSlashes(value));
    }
    return out;
}

bool usesNumber(const QString &expression)
{
    return expression.contains(kNumber);
}

bool usesTitles(const QString &expression)
{
    // "/Name/_/Artist/" leaves "_/Artist/", whose two slashes make a title; "a/b" has one slash
    // and makes none.
    QString rest = expression;
    rest.remove(kName).remove(kNumber).remove(kExtension);
    return rest.count(QLatin1Char('/')) >= 2;
}

QString numberText(qint64 counter, int digits)
{
    digits = std::clamp(digits, 1, 8);
    // The magnitude in unsigned arithmetic: the most negative counter has no positive twin.
    const quint64 magnitude = counter < 0 ? quint64(0) - quint64(counter) : quint64(counter);
    // Padding never cuts: 123 with two digits stays "123".
    const QString text = QString::number(magnitude).rightJustified(digits, QLatin1Char('0'));
    return counter < 0 ? QLatin1Char('-') + text : text;
}

QString valueText(const QVariant &value, const VLFormatter *formatter)
{
    if (formatter)
        return formatter->stringForObjectValue(value);
    if (VLValue::isArray(value)) {
        const QVariantList list = VLValue::toList(value);
        return list.isEmpty() ? QString() : valueText(list.first(), nullptr);
    }
    return VLFormatter::plainText(value);
}

std::optional<QString> pathComponent(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        return std::nullopt;
    return withoutSlashes(name);
}

QString decodeText(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return decodeWith(QStringConverter::Utf8, bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE"))
        return decodeWith(QStringConverter::Utf16LE, bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return decodeWith(QStringConverter::Utf16BE, bytes.mid(2));
    // Asked only after the byte-order marks; plain ASCII passes here too.
    if (QByteArrayView(bytes).isValidUtf8())
        return QString::fromUtf8(bytes);
    return VLTextEncoding::decode(bytes, VLEightBitEncoding::Windows1252);
}

std::optional<QString> nextLine(const QString &text, qsizetype *position)
{
    const qsizetype start = *position;
    // A terminator at the very end starts no further line: "a\n" gives "a" and then none, while
    // "\n\n" gives two empty lines.
    if (start < 0 || start >= text.size())
        return std::nullopt;
    qsizetype end = start;
    while (end < text.size() && !isLineEnd(text.at(end)))
        ++end;
    // Lies one past the end of the text when the last line has no terminator; the minimum below
    // brings it back.
    qsizetype next = end + 1;
    // CR LF counts as one terminator, or an empty line would follow each name.
    if (end < text.size() && text.at(end) == QLatin1Char('\r') && next < text.size() &&
        text.at(next) == QLatin1Char('\n'))
        ++next;
    *position = std::min(next, text.size());
    return text.mid(start, end - start);
}

} // namespace ZVRenameNames
