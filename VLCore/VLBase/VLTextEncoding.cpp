#include "VLTextEncoding.h"

#include <QByteArrayView>
#include <QHash>
#include <QTextBoundaryFinder>
#include <array>

namespace {

// Bytes 0x80-0xFF of Mac OS Roman (the encoding's current mapping: 0xDB is the euro sign,
// 0xF0 a logo glyph in the private use area). Bytes below 0x80 are ASCII.
constexpr std::array<char16_t, 128> kMacRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, // D0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, // E8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7, // F8
};

// Bytes 0x80-0x9F of Windows-1252; 0xA0-0xFF equal Latin-1. The five undefined bytes
// map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kWindows1252C1 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98
};

struct Table {
    std::array<char16_t, 256> toUnicode{};
    QHash<char16_t, uint8_t> fromUnicode;
};

Table makeTable(VLEightBitEncoding encoding)
{
    Table t;
    for (int b = 0; b < 256; ++b) {
        char16_t u;
        if (b < 0x80)
            u = char16_t(b);
        else if (encoding == VLEightBitEncoding::MacRoman)
            u = kMacRomanHigh[size_t(b - 0x80)];
        else if (b < 0xA0)
            u = kWindows1252C1[size_t(b - 0x80)];
        else
            u = char16_t(b);
        t.toUnicode[size_t(b)] = u;
        t.fromUnicode.insert(u, uint8_t(b));
    }
    return t;
}

const Table &table(VLEightBitEncoding encoding)
{
    static const Table macRoman = makeTable(VLEightBitEncoding::MacRoman);
    static const Table windows1252 = makeTable(VLEightBitEncoding::Windows1252);
    return encoding == VLEightBitEncoding::MacRoman ? macRoman : windows1252;
}

} // namespace

namespace VLTextEncoding {

QString decode(const QByteArray &bytes, VLEightBitEncoding encoding)
{
    const Table &t = table(encoding);
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = QChar(t.toUnicode[uint8_t(bytes[i])]);
    return out;
}

QByteArray encode(const QString &text, VLEightBitEncoding encoding, char replacement)
{
    const Table &t = table(encoding);
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // Neither encoding has anything outside the basic plane.
            out.append(replacement);
            ++i;
            continue;
        }
        const auto it = t.fromUnicode.constFind(c.unicode());
        out.append(it != t.fromUnicode.constEnd() ? char(it.value()) : replacement);
    }
    return out;
}

bool canEncode(const QString &text, VLEightBitEncoding encoding)
{
    const Table &t = table(encoding);
    for (const QChar c : text) {
        if (!t.fromUnicode.contains(c.unicode()))
            return false;
    }
    return true;
}

QString decodeContainerText(const QByteArray &bytes, VLEightBitEncoding fallback)
{
    const qsizetype nul = bytes.indexOf('\0');
    const QByteArray text = nul >= 0 ? bytes.left(nul) : bytes;
    // Qt's check is strict: overlong forms, surrogates, code points past U+10FFFF and cut
    // sequences all fail it (the tests hold it to Python's decoder).
    if (QByteArrayView(text).isValidUtf8())
        return QString::fromUtf8(text);
    return decode(text, fallback);
}

QByteArray utf8Truncated(const QString &text, qsizetype maxBytes)
{
    if (maxBytes <= 0)
        return {};
    QByteArray all = text.toUtf8();
    if (all.size() <= maxBytes)
        return all;

    // Walk grapheme boundaries and keep the longest prefix that fits.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    QByteArray out;
    qsizetype prev = 0;
    for (qsizetype pos = finder.toNextBoundary(); pos > 0; pos = finder.toNextBoundary()) {
        const QByteArray cluster = QStringView(text).mid(prev, pos - prev).toUtf8();
        if (out.size() + cluster.size() > maxBytes)
            break;
        out += cluster;
        prev = pos;
    }
    return out;
}

} // namespace VLTextEncoding
