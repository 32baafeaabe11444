// Packing float samples into the bytes of a file: the encoding half of VLConverter, for
// linear integers and 32-bit float, in vector loops.
//
// Integers: a sample x of declared width n scales by 2^(n-1), rounds to nearest (ties to
// even, the current rounding mode), clamps to [-2^(n-1), 2^(n-1) - 1], NaN gives 0; the
// result is left-justified in `bytes` bytes and XORed with `flip` (offset binary). The
// vector loops give the same bytes as packIntegersScalar, the double-precision definition,
// for every float (infinities, NaN, denormals included): scaling by a power of two is exact
// in single precision, and so is rounding a float that is already in range.
//
// Layout: `channels` planar float arrays go into one interleaved byte stream (channel c of
// frame f at dst + (f × channels + c) × bytes); one channel is a plain run. Nothing is
// allocated; the functions are real-time safe and keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VLSamplePacking {

// Clamps to [lo, hi] and rounds to the nearest integer, ties to even; NaN gives 0. Adding
// and taking away 1.5 x 2^52 rounds any double below 2^51 in magnitude without the math
// library, so loops over it vectorise.
inline double clampRound(double x, double lo, double hi)
{
    constexpr double kRoundMagic = 6755399441055744.0;
    x = (x == x) ? x : 0.0;
    x = x < lo ? lo : x;
    x = x > hi ? hi : x;
    return (x + kRoundMagic) - kRoundMagic;
}

struct IntegerFormat {
    uint32_t bits = 16;      // declared width, 1 ... 32
    uint32_t bytes = 2;      // container bytes, 1 ... 4, at least ceil(bits / 8)
    bool bigEndian = false;
    uint32_t flip = 0;       // 0x80000000 for offset binary
};

// The interleaved pack of `frames` frames of `channels` float arrays.
void packIntegers(const float *const *src, uint32_t channels, size_t frames, uint8_t *dst,
                  const IntegerFormat &format);
// 32-bit float samples unchanged, byte-swapped when `swap`.
void packFloat32(const float *const *src, uint32_t channels, size_t frames, uint8_t *dst, bool swap);

// The definition the vector loops reproduce: one run of n samples, strides in floats and
// bytes. It is also their tail and the path of other processors.
void packIntegersScalar(const float *src, size_t srcStride, uint8_t *dst, size_t dstStride, size_t n,
                        const IntegerFormat &format);
void packFloat32Scalar(const float *src, size_t srcStride, uint8_t *dst, size_t dstStride, size_t n, bool swap);

} // namespace VLSamplePacking
