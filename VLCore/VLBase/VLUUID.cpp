/*
 * Converts 16-byte identifiers between raw bytes, 8-4-4-4-12 text and freshly drawn random values.
 * The checked parsers return the nil UUID on bad input, and since nil can also be parsed
 * successfully, only ok tells the two apart. Bytes keep the same order in both forms, so
 * fromString reads back what toString prints.
 */
#include "VLUUID.h"

#include <QHashFunctions>
#include <QRandomGenerator>
#include <algorithm>

VLUUID VLUUID::fromBytes(const QByteArray &bytes, bool *ok)
{
    const bool good = bytes.size() == 16;
    if (ok)
        *ok = good;
    if (!good)
        return {};
    return fromBytes(reinterpret_cast<const uint8_t *>(bytes.constData()));
}

VLUUID VLUUID::fromBytes(const uint8_t *bytes)
{
    Bytes b;
    std::copy(bytes, bytes + 16, b.begin());
    return VLUUID(b);
}

VLUUID VLUUID::fromString(const QString &text, bool *ok)
{
    if (ok)
        *ok = false;
    QStringView s(text);
    // The size test comes first, so front and back are not called on an empty view.
    if (s.size() == 38 && s.front() == u'{' && s.back() == u'}')
        s = s.mid(1, 36);
    if (s.size() != 36)
        return {};
    Bytes b{};
    int nibble = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return {};
            continue;
        }
        int v;
        if (c >= u'0' && c <= u'9')
            v = c - u'0';
        else if (c >= u'a' && c <= u'f')
            v = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            v = c - u'A' + 10;
        else
            return {};
        // Two digits share a byte, high one first: "7F" makes it 7, then 7 << 4 | 15 = 0x7F. The
        // 36 characters less 4 hyphens leave 32 digits, so the index ends at 15.
        b[size_t(nibble / 2)] = uint8_t((b[size_t(nibble / 2)] << 4) | v);
        ++nibble;
    }
    if (ok)
        *ok = true;
    return VLUUID(b);
}

VLUUID VLUUID::createRandom()
{
    Bytes b;
    QRandomGenerator *gen = QRandomGenerator::system();
    for (size_t i = 0; i < b.size(); i += 4) {
        const quint32 r = gen->generate();
        for (size_t k = 0; k < 4; ++k)
            b[i + k] = uint8_t(r >> (8 * k));
    }
    // These two lines overwrite six random bits, so they must follow the fill loop.
    b[6] = uint8_t((b[6] & 0x0F) | 0x40); // version 4
    b[8] = uint8_t((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    return VLUUID(b);
}

QByteArray VLUUID::dataValue() const
{
    return QByteArray(reinterpret_cast<const char *>(m_bytes.data()), 16);
}

QString VLUUID::toString() const
{
    static const char kDigits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(36);
    for (size_t i = 0; i < m_bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += u'-';
        out += QChar(kDigits[m_bytes[i] >> 4]);
        out += QChar(kDigits[m_bytes[i] & 0x0F]);
    }
    return out;
}

size_t qHash(const VLUUID &uuid, size_t seed) noexcept
{
    return qHashBits(uuid.bytes().data(), uuid.bytes().size(), seed);
}
