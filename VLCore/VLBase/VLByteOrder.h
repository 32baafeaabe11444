// Loading and storing integers and reals in a given byte order, at any alignment.
//
// Containers fix their byte order (AIFF and CAF big-endian, WAVE little-endian); the
// file layer reads raw host-order values, so every parser goes through these. All take
// unaligned byte pointers and copy through memcpy, which compilers turn into single
// loads and stores: there is no type punning and no alignment trap.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace VLByteOrder {

constexpr bool kHostIsBigEndian = std::endian::native == std::endian::big;

constexpr uint16_t swap16(uint16_t v) { return uint16_t((v << 8) | (v >> 8)); }
constexpr uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
constexpr uint64_t swap64(uint64_t v) { return __builtin_bswap64(v); }

// Host order <-> big or little endian (each is its own inverse).
constexpr uint16_t bigToHost16(uint16_t v) { return kHostIsBigEndian ? v : swap16(v); }
constexpr uint32_t bigToHost32(uint32_t v) { return kHostIsBigEndian ? v : swap32(v); }
constexpr uint64_t bigToHost64(uint64_t v) { return kHostIsBigEndian ? v : swap64(v); }
constexpr uint16_t littleToHost16(uint16_t v) { return kHostIsBigEndian ? swap16(v) : v; }
constexpr uint32_t littleToHost32(uint32_t v) { return kHostIsBigEndian ? swap32(v) : v; }
constexpr uint64_t littleToHost64(uint64_t v) { return kHostIsBigEndian ? swap64(v) : v; }
constexpr uint16_t hostToBig16(uint16_t v) { return bigToHost16(v); }
constexpr uint32_t hostToBig32(uint32_t v) { return bigToHost32(v); }
constexpr uint64_t hostToBig64(uint64_t v) { return bigToHost64(v); }
constexpr uint16_t hostToLittle16(uint16_t v) { return littleToHost16(v); }
constexpr uint32_t hostToLittle32(uint32_t v) { return littleToHost32(v); }
constexpr uint64_t hostToLittle64(uint64_t v) { return littleToHost64(v); }

// A 24-bit value in the low bits, sign-extended to 32 bits.
constexpr int32_t signExtend24(uint32_t v)
{
    return int32_t((v & 0xFFFFFF) ^ 0x800000) - 0x800000;
}

namespace detail {
template <typename T>
inline T load(const void *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void store(void *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}
} // namespace detail

inline uint16_t loadBE16(const void *p) { return bigToHost16(detail::load<uint16_t>(p)); }
inline uint32_t loadBE32(const void *p) { return bigToHost32(detail::load<uint32_t>(p)); }
inline uint64_t loadBE64(const void *p) { return bigToHost64(detail::load<uint64_t>(p)); }
inline uint16_t loadLE16(const void *p) { return littleToHost16(detail::load<uint16_t>(p)); }
inline uint32_t loadLE32(const void *p) { return littleToHost32(detail::load<uint32_t>(p)); }
inline uint64_t loadLE64(const void *p) { return littleToHost64(detail::load<uint64_t>(p)); }

// Three bytes, unsigned in the low 24 bits (signExtend24 for signed samples).
inline uint32_t loadBE24(const void *p)
{
    const auto *b = static_cast<const uint8_t *>(p);
    return (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | uint32_t(b[2]);
}
inline uint32_t loadLE24(const void *p)
{
    const auto *b = static_cast<const uint8_t *>(p);
    return (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | uint32_t(b[0]);
}

inline void storeBE16(void *p, uint16_t v) { detail::store(p, hostToBig16(v)); }
inline void storeBE32(void *p, uint32_t v) { detail::store(p, hostToBig32(v)); }
inline void storeBE64(void *p, uint64_t v) { detail::store(p, hostToBig64(v)); }
inline void storeLE16(void *p, uint16_t v) { detail::store(p, hostToLittle16(v)); }
inline void storeLE32(void *p, uint32_t v) { detail::store(p, hostToLittle32(v)); }
inline void storeLE64(void *p, uint64_t v) { detail::store(p, hostToLittle64(v)); }

// The low 24 bits of v.
inline void storeBE24(void *p, uint32_t v)
{
    auto *b = static_cast<uint8_t *>(p);
    b[0] = uint8_t(v >> 16);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v);
}
inline void storeLE24(void *p, uint32_t v)
{
    auto *b = static_cast<uint8_t *>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
}

// IEEE 754 single and double precision.
inline float loadBEFloat32(const void *p) { return std::bit_cast<float>(loadBE32(p)); }
inline float loadLEFloat32(const void *p) { return std::bit_cast<float>(loadLE32(p)); }
inline double loadBEFloat64(const void *p) { return std::bit_cast<double>(loadBE64(p)); }
inline double loadLEFloat64(const void *p) { return std::bit_cast<double>(loadLE64(p)); }
inline void storeBEFloat32(void *p, float v) { storeBE32(p, std::bit_cast<uint32_t>(v)); }
inline void storeLEFloat32(void *p, float v) { storeLE32(p, std::bit_cast<uint32_t>(v)); }
inline void storeBEFloat64(void *p, double v) { storeBE64(p, std::bit_cast<uint64_t>(v)); }
inline void storeLEFloat64(void *p, double v) { storeLE64(p, std::bit_cast<uint64_t>(v)); }

// The 80-bit IEEE extended real (big-endian, as AIFF stores the sample rate): sign and
// 15-bit exponent (bias 16383), then a 64-bit mantissa with an explicit integer bit.
// Values beyond double's range become infinity or zero; NaN stays NaN.
inline double loadExtended80(const void *p)
{
    const auto *b = static_cast<const uint8_t *>(p);
    const uint16_t signExponent = loadBE16(b);
    const uint64_t mantissa = loadBE64(b + 2);
    const bool negative = signExponent & 0x8000;
    const int exponent = signExponent & 0x7FFF;
    double value;
    if (exponent == 0x7FFF)
        value = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
    else if (exponent == 0 && mantissa == 0)
        value = 0.0;
    else // denormals (exponent 0) scale like exponent 1
        value = std::ldexp(double(mantissa), (exponent == 0 ? 1 : exponent) - 16383 - 63);
    return negative ? -value : value;
}

inline void storeExtended80(void *p, double v)
{
    auto *b = static_cast<uint8_t *>(p);
    uint16_t signExponent = std::signbit(v) ? 0x8000 : 0;
    uint64_t mantissa = 0;
    if (std::isnan(v)) {
        signExponent |= 0x7FFF;
        mantissa = 0xC000000000000000ull;
    } else if (std::isinf(v)) {
        signExponent |= 0x7FFF;
        mantissa = 0x8000000000000000ull;
    } else if (v != 0.0) {
        int e = 0;
        const double m = std::frexp(std::fabs(v), &e); // m in [0.5, 1)
        mantissa = uint64_t(std::ldexp(m, 64));        // exact: m has 53 bits
        signExponent |= uint16_t(e + 16382);
    }
    storeBE16(b, signExponent);
    storeBE64(b + 2, mantissa);
}

} // namespace VLByteOrder
