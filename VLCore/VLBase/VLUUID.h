// A 16-byte universally unique identifier, as CAF 'uuid' chunks carry them.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

class VLUUID {
public:
    using Bytes = std::array<uint8_t, 16>;

    // The nil UUID (all zero).
    constexpr VLUUID() = default;
    constexpr explicit VLUUID(const Bytes &bytes) : m_bytes(bytes) {}

    // The 16 bytes in order; any other length gives the nil UUID and *ok false.
    static VLUUID fromBytes(const QByteArray &bytes, bool *ok = nullptr);
    static VLUUID fromBytes(const uint8_t *bytes); // exactly 16 bytes
    // Text in the 8-4-4-4-12 form, hexadecimal digits in either case, optionally in
    // braces; anything else gives the nil UUID and *ok false.
    static VLUUID fromString(const QString &text, bool *ok = nullptr);
    // A new random (version 4) UUID.
    static VLUUID createRandom();

    // The identifier of the analysis record's 'uuid' chunk in CAF files. A fixed value
    // of our own: files written by this program carry it, so it never changes.
    static constexpr VLUUID CAFVLAnUUID()
    {
        return VLUUID(Bytes{0x7F, 0x5E, 0x8E, 0xF2, 0xC0, 0x29, 0x40, 0xC5,
                            0xB4, 0x53, 0x85, 0x5B, 0x59, 0xEA, 0x6C, 0x18});
    }

    constexpr bool isNull() const
    {
        for (uint8_t b : m_bytes) {
            if (b != 0)
                return false;
        }
        return true;
    }
    constexpr const Bytes &bytes() const { return m_bytes; }
    // The 16 bytes, as written into a chunk.
    QByteArray dataValue() const;
    // Upper-case 8-4-4-4-12 text, as the original platform printed UUIDs.
    QString toString() const;

    friend constexpr bool operator==(const VLUUID &a, const VLUUID &b) { return a.m_bytes == b.m_bytes; }
    friend constexpr bool operator!=(const VLUUID &a, const VLUUID &b) { return !(a == b); }
    friend constexpr bool operator<(const VLUUID &a, const VLUUID &b) { return a.m_bytes < b.m_bytes; }

private:
    Bytes m_bytes{};
};

size_t qHash(const VLUUID &uuid, size_t seed = 0) noexcept;

template <>
struct std::hash<VLUUID> {
    size_t operator()(const VLUUID &uuid) const noexcept { return qHash(uuid); }
};
