/*
 * Moves each component's bit pattern through a little-endian 32-bit integer, so the 16 bytes are
 * the same on hosts of either byte order.
 */
#include "VLColor.h"

#include <QtEndian>

#include <array>
#include <bit>
#include <cmath>

QByteArray VLColor::data() const
{
    QByteArray bytes(16, Qt::Uninitialized);
    const std::array<float, 4> components{red, green, blue, alpha};
    for (size_t i = 0; i < components.size(); ++i)
        qToLittleEndian(std::bit_cast<quint32>(components[i]), bytes.data() + 4 * i);
    return bytes;
}

std::optional<VLColor> VLColor::colorWithData(const QByteArray &data)
{
    if (data.size() != 16)
        return std::nullopt;
    std::array<float, 4> c{};
    for (size_t i = 0; i < c.size(); ++i) {
        c[i] = std::bit_cast<float>(qFromLittleEndian<quint32>(data.constData() + 4 * i));
        // Only NaN and infinities are refused; a finite value outside 0 to 1, such as 1.5, comes
        // back unclamped.
        if (!std::isfinite(c[i]))
            return std::nullopt;
    }
    return VLColor{c[0], c[1], c[2], c[3]};
}
