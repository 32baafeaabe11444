/*
 * Folds text by case and marks, reduces it to ASCII, and converts four-character codes to and from
 * text. The ASCII routines share lossyASCII, which sends each code point through appendLossy: a
 * spelling table first, then foldText's decomposition, then "?" as the last resort. Nothing here
 * keeps state between calls.
 */
#include "VLStrings.h"

#include <QList>

#include <algorithm>

namespace {

// Letters and signs that have no compatibility decomposition into ASCII.
const char *spelledOut(char32_t c)
{
    // Looked up before any decomposition, which matters for signs that have one: ″ gives a single
    // double quote here, where its compatibility form is two primes.
    switch (c) {
    case U'ß': return "ss";
    case U'ẞ': return "SS";
    case U'Æ': return "AE";
    case U'æ': return "ae";
    case U'Œ': return "OE";
    case U'œ': return "oe";
    case U'Ø': return "O";
    case U'ø': return "o";
    case U'Ł': return "L";
    case U'ł': return "l";
    case U'Đ': return "D";
    case U'đ': return "d";
    case U'Ð': return "D";
    case U'ð': return "d";
    case U'Þ': return "Th";
    case U'þ': return "th";
    case U'ı': return "i";
    case U'‘': case U'’': case U'‚': case U'′': return "'";
    case U'“': case U'”': case U'„': case U'″': return "\"";
    case U'‐': case U'‑': case U'‒': case U'–': case U'—': case U'―': case U'−': return "-";
    case U'•': return "*";
    case U'«': return "<<";
    case U'»': return ">>";
    case U'×': return "x";
    case U'÷': return "/";
    case U'©': return "(c)";
    case U'®': return "(R)";
    default: return nullptr;
    }
}

void appendLossy(QByteArray &out, char32_t c)
{
    // A zero inside the text would end a C string early, so it becomes visible instead.
    if (c == 0) {
        out.append('?');
        return;
    }
    if (c < 0x80) {
        out.append(char(c));
        return;
    }
    if (const char *s = spelledOut(c)) {
        out.append(s);
        return;
    }
    if (VLStrings::isCombiningMark(c)) // a combining mark on its own belongs to the letter before it
        return;
    // Decompose this one character (compatibility form: ligatures, full-width forms,
    // "…" -> "...") and keep it only when what is left after the marks is ASCII.
    const QString decomposed = VLStrings::foldText(QString::fromUcs4(&c, 1),
                                                   VLStrings::FoldDiacritics | VLStrings::FoldCompatibility);
    QByteArray ascii;
    bool usable = false;
    // One piece without an ASCII form rejects the whole character: ½ splits into 1, a fraction
    // slash and 2, and the slash makes it "?". Pieces get the table too, so Ǿ, once its accent is
    // gone, becomes "O".
    for (char32_t d : decomposed.toUcs4()) {
        if (d == 0 || d >= 0x80) {
            if (const char *s = spelledOut(d)) {
                ascii.append(s);
                usable = true;
                continue;
            }
            usable = false;
            break;
        }
        ascii.append(char(d));
        usable = true;
    }
    out.append(usable ? ascii : QByteArray("?"));
}

} // namespace

namespace VLStrings {

bool isCombiningMark(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

QString foldText(const QString &text, unsigned options)
{
    // Plain ASCII is its own decomposition and folds to lower case: most file names.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return (options & FoldCase) ? text.toLower() : text;
    QString out = text;
    if (options & FoldDiacritics) {
        // FoldCompatibility counts only together with FoldDiacritics; alone it changes nothing.
        const auto form = (options & FoldCompatibility) ? QString::NormalizationForm_KD : QString::NormalizationForm_D;
        const QList<uint> decomposed = out.normalized(form).toUcs4();
        out.clear();
        out.reserve(decomposed.size());
        for (uint c : decomposed) {
            // What remains is not composed again, so a Hangul syllable stays split into its
            // letters.
            if (!isCombiningMark(c))
                out.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1));
        }
    }
    if (options & FoldCase) {
        // Qt folds one character to one; the full folding also maps the sharp s to "ss".
        out = out.toCaseFolded();
        // "Straße" and "STRASSE" both end as "strasse".
        out.replace(QChar(0x00DF), QLatin1String("ss"));
    }
    return out;
}

QByteArray lossyASCII(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    // Going by code points makes a surrogate pair one character, so an emoji gives one "?" and not
    // two.
    for (char32_t c : text.toUcs4())
        appendLossy(out, c);
    return out;
}

} // namespace VLStrings

QByteArray lossyASCIICString(const QString &text)
{
    QByteArray out = VLStrings::lossyASCII(text);
    // The terminator is part of the array: "ab" has size 3.
    out.append('\0');
    return out;
}

QByteArray lossyASCIIPascalString(const QString &text, int maxLength)
{
    const QByteArray ascii = VLStrings::lossyASCII(text);
    // The length must fit its one byte, and a negative maxLength counts as 0. The cut comes after
    // the conversion, so "ß" with a maxLength of 1 leaves "s".
    const qsizetype n = std::clamp<qsizetype>(std::min<qsizetype>(ascii.size(), maxLength), 0, 255);
    QByteArray out;
    out.reserve(n + 1);
    out.append(char(uint8_t(n)));
    out.append(ascii.constData(), n);
    return out;
}

QString stringWithFourCC(uint32_t code)
{
    QString s(4, Qt::Uninitialized);
    // The highest byte comes first: 0x52494646 gives "RIFF". Bytes above 0x7F become the Latin-1
    // characters of the same value.
    for (int i = 0; i < 4; ++i)
        s[i] = QChar(char16_t((code >> (24 - 8 * i)) & 0xFF));
    return s;
}

uint32_t fourCCWithString(const QString &text, bool *ok)
{
    // Short text is padded with spaces and still fits: "ab" gives 0x61622020. Longer text uses its
    // first four characters, with ok set to false.
    bool fits = text.size() <= 4;
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t byte = ' ';
        if (i < text.size()) {
            const char16_t c = text[i].unicode();
            if (c > 0xFF) {
                byte = '?';
                fits = false;
            } else {
                byte = c;
            }
        }
        code = (code << 8) | byte;
    }
    if (ok)
        *ok = fits;
    return code;
}
