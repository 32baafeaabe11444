#include "VLSamplePacking.h"
#include "VLProcessorFeatures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VL_PACKING_SSE2 1
#endif

namespace VLSamplePacking {
namespace {

// One left-justified 32-bit word as B bytes of a sample, the most significant B bytes kept.
template <unsigned B, bool BigEndian>
inline void storeWord(uint32_t v, uint8_t *p)
{
    for (unsigned k = 0; k < B; ++k)
        p[BigEndian ? k : B - 1 - k] = uint8_t(v >> (24 - 8 * k));
}

template <unsigned B, bool BigEndian>
void scalarIntegers(const float *src, size_t srcStride, uint8_t *dst, size_t dstStride, size_t n,
                    const IntegerFormat &f)
{
    const double scale = std::ldexp(1.0, int(f.bits) - 1);
    const double lo = -scale;
    const double hi = scale - 1.0;
    const unsigned shift = 32 - f.bits;
    for (size_t i = 0; i < n; ++i) {
        const double x = clampRound(double(src[i * srcStride]) * scale, lo, hi);
        storeWord<B, BigEndian>((uint32_t(int32_t(x)) << shift) ^ f.flip, dst + i * dstStride);
    }
}

#if VL_PACKING_SSE2

// Words of one block: at most this many samples pass through the stack at a time.
constexpr size_t kBlockWords = 1024;
// More interleaved channels than this take the scalar loop (a block holds 4 frames).
constexpr uint32_t kMaxVectorChannels = kBlockWords / 4;

inline __m128i byteSwap32(__m128i v)
{
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
}

// Four floats scaled, NaN made 0, clamped to [lo, cap].
inline __m128 scaleAndClamp(__m128 x, __m128 scale, __m128 lo, __m128 cap)
{
    x = _mm_mul_ps(x, scale);
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    return _mm_min_ps(_mm_max_ps(x, lo), cap);
}

// Four floats to four left-justified integer words, exactly as scalarIntegers. The scaled
// value is exact in single precision and NaN becomes 0. The clamp's top is 2^(n-1) - 1
// up to 25 bits, where single precision holds it (clamping before rounding matters: a
// value just below it must not round up past it); above, it is 2^(n-1) itself, no float
// lies between the two, and a lane that reached it takes one off after the conversion,
// which at 32 bits turns the conversion's 0x80000000 into 0x7FFFFFFF.
struct Quantizer {
    __m128 scale, lo, cap, top;
    __m128i shift, flip;
    explicit Quantizer(const IntegerFormat &f)
        : scale(_mm_set1_ps(std::ldexp(1.0f, int(f.bits) - 1))), lo(_mm_sub_ps(_mm_setzero_ps(), scale)),
          cap(_mm_set1_ps(f.bits <= 25 ? std::ldexp(1.0f, int(f.bits) - 1) - 1.0f : std::ldexp(1.0f, int(f.bits) - 1))),
          top(scale), shift(_mm_cvtsi32_si128(int(32 - f.bits))), flip(_mm_set1_epi32(int32_t(f.flip)))
    {
    }
    __m128i operator()(__m128 x) const
    {
        x = scaleAndClamp(x, scale, lo, cap);
        __m128i q = _mm_cvtps_epi32(x);
        q = _mm_add_epi32(q, _mm_castps_si128(_mm_cmpge_ps(x, top)));
        return _mm_xor_si128(_mm_sll_epi32(q, shift), flip);
    }
};

struct FloatBits {
    __m128i operator()(__m128 x) const { return _mm_castps_si128(x); }
};

// Three-byte samples four at a time with one byte shuffle (SSSE3, checked at run time):
// each store writes 16 bytes for the 12 it means, the rest overwritten by the next store,
// so it stops while 8 samples of the run are left. Answers the samples done.
template <bool BigEndian>
__attribute__((target("ssse3"))) size_t storeWords24(const uint32_t *w, size_t n, uint8_t *dst)
{
    const __m128i order = BigEndian ? _mm_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -1, -1, -1, -1)
                                    : _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    size_t i = 0;
    for (; i + 8 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 3 * i), _mm_shuffle_epi8(v, order));
    }
    return i;
}

using VLProcessorFeatures::hasSSSE3;

// n words (a multiple of 4) to n samples of B bytes.
template <unsigned B, bool BigEndian>
void storeWords(const uint32_t *w, size_t n, uint8_t *dst)
{
    size_t i = 0;
    auto load = [w](size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + k)); };
    if constexpr (B == 4) {
        for (; i < n; i += 4) {
            const __m128i v = BigEndian ? byteSwap32(load(i)) : load(i);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * i), v);
        }
    } else if constexpr (B == 2) {
        for (; i + 8 <= n; i += 8) {
            __m128i v = _mm_packs_epi32(_mm_srai_epi32(load(i), 16), _mm_srai_epi32(load(i + 4), 16));
            if constexpr (BigEndian)
                v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i), v);
        }
    } else if constexpr (B == 1) {
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_packs_epi32(_mm_srai_epi32(load(i), 24), _mm_srai_epi32(load(i + 4), 24));
            const __m128i b = _mm_packs_epi32(_mm_srai_epi32(load(i + 8), 24), _mm_srai_epi32(load(i + 12), 24));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packs_epi16(a, b));
        }
    } else {
        if (hasSSSE3())
            i = storeWords24<BigEndian>(w, n, dst);
        // Otherwise one 4-byte store per sample, its last byte overwritten by the next
        // sample; the last sample stores only its own three.
        for (; i + 1 < n; ++i) {
            const uint32_t v = BigEndian ? __builtin_bswap32(w[i]) : w[i] >> 8;
            std::memcpy(dst + 3 * i, &v, 4);
        }
    }
    for (; i < n; ++i)
        storeWord<B, BigEndian>(w[i], dst + B * i);
}

// The interleaved stream of `channels` arrays in blocks of whole 4-frame groups through a
// word array on the stack; the last frames (fewer than 4) go to `tail`, per channel.
template <unsigned B, bool BigEndian, class Lanes, class Tail>
void packBlocks(const float *const *src, uint32_t channels, size_t frames, uint8_t *dst, const Lanes &lanes,
                const Tail &tail)
{
    alignas(16) uint32_t words[kBlockWords];
    const size_t blockFrames = kBlockWords / channels / 4 * 4;
    const size_t vectorFrames = frames / 4 * 4;
    for (size_t f = 0; f < vectorFrames; f += blockFrames) {
        const size_t k = std::min(blockFrames, vectorFrames - f);
        if (channels == 1) {
            for (size_t i = 0; i < k; i += 4)
                _mm_store_si128(reinterpret_cast<__m128i *>(words + i), lanes(_mm_loadu_ps(src[0] + f + i)));
        } else if (channels == 2) {
            for (size_t i = 0; i < k; i += 4) {
                const __m128i l = lanes(_mm_loadu_ps(src[0] + f + i));
                const __m128i r = lanes(_mm_loadu_ps(src[1] + f + i));
                _mm_store_si128(reinterpret_cast<__m128i *>(words + 2 * i), _mm_unpacklo_epi32(l, r));
                _mm_store_si128(reinterpret_cast<__m128i *>(words + 2 * i + 4), _mm_unpackhi_epi32(l, r));
            }
        } else {
            alignas(16) uint32_t four[4];
            for (uint32_t c = 0; c < channels; ++c)
                for (size_t i = 0; i < k; i += 4) {
                    _mm_store_si128(reinterpret_cast<__m128i *>(four), lanes(_mm_loadu_ps(src[c] + f + i)));
                    for (size_t j = 0; j < 4; ++j)
                        words[(i + j) * channels + c] = four[j];
                }
        }
        storeWords<B, BigEndian>(words, k * channels, dst + f * channels * B);
    }
    if (frames == vectorFrames)
        return; // also keeps empty calls, which may pass null buffers, from offsetting them
    for (uint32_t c = 0; c < channels; ++c)
        tail(src[c] + vectorFrames, dst + (vectorFrames * channels + c) * B, size_t(channels) * B,
             frames - vectorFrames);
}

// The common files (16 and 24 bits in their own size, float; one or two channels) go
// straight from the floats to their bytes, without the word array: a sample of at most 25
// bits, clamped, converts without the top's correction and needs no shift; a saturating
// pack of it is exact. Each answers the frames done; the rest takes the general loops.

using VLProcessorFeatures::useAVX2;

inline __m128i quantize16(__m128 x, __m128 scale, __m128 lo, __m128 cap)
{
    return _mm_cvtps_epi32(scaleAndClamp(x, scale, lo, cap));
}

inline __m128i swapBytes16(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

template <bool BigEndian>
size_t direct16(const float *const *src, uint32_t channels, size_t frames, uint8_t *dst)
{
    const __m128 scale = _mm_set1_ps(32768.0f), lo = _mm_set1_ps(-32768.0f), cap = _mm_set1_ps(32767.0f);
    size_t i = 0;
    auto put = [dst](size_t at, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at), BigEndian ? swapBytes16(v) : v);
    };
    if (channels == 1) {
        for (; i + 8 <= frames; i += 8)
            put(2 * i, _mm_packs_epi32(quantize16(_mm_loadu_ps(src[0] + i), scale, lo, cap),
                                       quantize16(_mm_loadu_ps(src[0] + i + 4), scale, lo, cap)));
    } else {
        for (; i + 4 <= frames; i += 4) {
            const __m128i l = quantize16(_mm_loadu_ps(src[0] + i), scale, lo, cap);
            const __m128i r = quantize16(_mm_loadu_ps(src[1] + i), scale, lo, cap);
            put(4 * i, _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
        }
    }
    return i;
}

__attribute__((target("avx2"))) inline __m256i quantize256(__m256 x, __m256 scale, __m256 lo, __m256 cap)
{
    x = _mm256_mul_ps(x, scale);
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(x, lo), cap));
}

#define VL_AVX2 __attribute__((target("avx2"))) inline

template <unsigned B>
VL_AVX2 __m256i loadAVX2(const float *x, __m256 scale, __m256 lo, __m256 cap)
{
    const __m256 v = _mm256_loadu_ps(x);
    if constexpr (B == 4)
        return _mm256_castps_si256(v);
    else
        return quantize256(v, scale, lo, cap);
}

VL_AVX2 void storeAVX2(uint8_t *p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// Bytes reversed within each word of `bytes` (2 or 4).
template <bool BigEndian, unsigned Bytes>
VL_AVX2 __m256i orderAVX2(__m256i v)
{
    if constexpr (!BigEndian)
        return v;
    else if constexpr (Bytes == 2)
        return _mm256_shuffle_epi8(v, _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3,
                                                       2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
    else
        return _mm256_shuffle_epi8(v, _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1,
                                                       0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}

// The four 24-bit words of each half of v, in order, at p; 4 bytes past them are written.
template <bool BigEndian>
VL_AVX2 void store24AVX2(uint8_t *p, __m256i v)
{
    const __m256i order = BigEndian ? _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1,
                                                       0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                                    : _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1,
                                                       2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    v = _mm256_shuffle_epi8(v, order);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 12), _mm256_extracti128_si256(v, 1));
}

// Two frames of four channels (8 words) at p.
template <unsigned B, bool BigEndian>
VL_AVX2 void storeFramePairAVX2(uint8_t *p, __m256i v)
{
    if constexpr (B == 3)
        store24AVX2<BigEndian>(p, v);
    else
        storeAVX2(p, orderAVX2<BigEndian, 4>(v));
}

// B bytes (2 or 3, the full width) or float bits (B == 4) of one, two or four channels,
// eight frames a step. A 24-bit step overruns by 4 bytes, so it stops while the overrun
// stays inside the run (the tail writes those bytes again).
template <unsigned B, bool BigEndian>
__attribute__((target("avx2"))) size_t directAVX2(const float *const *src, uint32_t channels, size_t frames,
                                                  uint8_t *dst)
{
    const float full = B == 4 ? 0.0f : std::ldexp(1.0f, 8 * int(B) - 1);
    const __m256 scale = _mm256_set1_ps(full), lo = _mm256_set1_ps(-full), cap = _mm256_set1_ps(full - 1.0f);
    size_t i = 0;
    if (channels == 4) {
        // Quadraphonic and two stereo files joined: a 4 x 4 transpose in each half.
        for (; i + (B == 3 ? 9 : 8) <= frames; i += 8) {
            const __m256i c0 = loadAVX2<B>(src[0] + i, scale, lo, cap), c1 = loadAVX2<B>(src[1] + i, scale, lo, cap);
            const __m256i c2 = loadAVX2<B>(src[2] + i, scale, lo, cap), c3 = loadAVX2<B>(src[3] + i, scale, lo, cap);
            // Channels 0-1 and 2-3 of frames 0-1 | 4-5 and 2-3 | 6-7.
            const __m256i a = _mm256_unpacklo_epi32(c0, c1), b = _mm256_unpackhi_epi32(c0, c1);
            const __m256i c = _mm256_unpacklo_epi32(c2, c3), d = _mm256_unpackhi_epi32(c2, c3);
            // Whole frames 0 | 4, 1 | 5, 2 | 6, 3 | 7.
            const __m256i f04 = _mm256_unpacklo_epi64(a, c), f15 = _mm256_unpackhi_epi64(a, c);
            const __m256i f26 = _mm256_unpacklo_epi64(b, d), f37 = _mm256_unpackhi_epi64(b, d);
            const __m256i f01 = _mm256_permute2x128_si256(f04, f15, 0x20);
            const __m256i f23 = _mm256_permute2x128_si256(f26, f37, 0x20);
            const __m256i f45 = _mm256_permute2x128_si256(f04, f15, 0x31);
            const __m256i f67 = _mm256_permute2x128_si256(f26, f37, 0x31);
            uint8_t *p = dst + 4 * B * i;
            if constexpr (B == 2) {
                // The pack keeps 128-bit halves apart: frames 0 2 | 1 3, put back in order.
                storeAVX2(p, orderAVX2<BigEndian, 2>(_mm256_permute4x64_epi64(_mm256_packs_epi32(f01, f23), 0xD8)));
                storeAVX2(p + 32,
                          orderAVX2<BigEndian, 2>(_mm256_permute4x64_epi64(_mm256_packs_epi32(f45, f67), 0xD8)));
            } else {
                storeFramePairAVX2<B, BigEndian>(p, f01);
                storeFramePairAVX2<B, BigEndian>(p + 8 * B, f23);
                storeFramePairAVX2<B, BigEndian>(p + 16 * B, f45);
                storeFramePairAVX2<B, BigEndian>(p + 24 * B, f67);
            }
        }
        return i;
    }
    if (channels == 1) {
        const float *x = src[0];
        if constexpr (B == 2) {
            for (; i + 16 <= frames; i += 16) {
                const __m256i v = _mm256_packs_epi32(loadAVX2<B>(x + i, scale, lo, cap),
                                                     loadAVX2<B>(x + i + 8, scale, lo, cap));
                storeAVX2(dst + 2 * i, orderAVX2<BigEndian, 2>(_mm256_permute4x64_epi64(v, 0xD8)));
            }
        } else if constexpr (B == 3) {
            for (; i + 10 <= frames; i += 8)
                store24AVX2<BigEndian>(dst + 3 * i, loadAVX2<B>(x + i, scale, lo, cap));
        } else {
            for (; i + 8 <= frames; i += 8)
                storeAVX2(dst + 4 * i, orderAVX2<BigEndian, 4>(loadAVX2<B>(x + i, scale, lo, cap)));
        }
        return i;
    }
    const size_t step = B == 3 ? 9 : 8;
    for (; i + step <= frames; i += 8) {
        const __m256i l = loadAVX2<B>(src[0] + i, scale, lo, cap), r = loadAVX2<B>(src[1] + i, scale, lo, cap);
        // Frames 0-1 | 4-5 and 2-3 | 6-7.
        const __m256i a = _mm256_unpacklo_epi32(l, r), b = _mm256_unpackhi_epi32(l, r);
        if constexpr (B == 2) {
            storeAVX2(dst + 4 * i, orderAVX2<BigEndian, 2>(_mm256_packs_epi32(a, b)));
        } else {
            const __m256i first = _mm256_permute2x128_si256(a, b, 0x20);
            const __m256i second = _mm256_permute2x128_si256(a, b, 0x31);
            if constexpr (B == 3) {
                store24AVX2<BigEndian>(dst + 6 * i, first);
                store24AVX2<BigEndian>(dst + 6 * i + 24, second);
            } else {
                storeAVX2(dst + 8 * i, orderAVX2<BigEndian, 4>(first));
                storeAVX2(dst + 8 * i + 32, orderAVX2<BigEndian, 4>(second));
            }
        }
    }
    return i;
}

// The frames the direct loops packed (none when they do not take this case).
template <unsigned B, bool BigEndian>
size_t packDirect(const float *const *src, uint32_t channels, size_t frames, uint8_t *dst, bool fullWidth)
{
    if ((channels > 2 && channels != 4) || !fullWidth)
        return 0;
    if (useAVX2())
        return directAVX2<B, BigEndian>(src, channels, frames, dst);
    if constexpr (B == 2)
        if (channels <= 2)
            return direct16<BigEndian>(src, channels, frames, dst);
    return 0;
}

// What the direct loops left: the last frames of each channel, from `done`.
template <unsigned B, bool BigEndian, class Lanes, class Tail>
void packRest(const float *const *src, uint32_t channels, size_t frames, size_t done, uint8_t *dst,
              const Lanes &lanes, const Tail &tail)
{
    if (done == 0) {
        packBlocks<B, BigEndian>(src, channels, frames, dst, lanes, tail);
        return;
    }
    for (uint32_t c = 0; c < channels; ++c)
        tail(src[c] + done, dst + (done * channels + c) * B, size_t(channels) * B, frames - done);
}

template <unsigned B, bool BigEndian>
void vectorIntegers(const float *const *src, uint32_t channels, size_t frames, uint8_t *dst, const IntegerFormat &f)
{
    size_t done = 0;
    if constexpr (B == 2 || B == 3)
        done = packDirect<B, BigEndian>(src, channels, frames, dst, f.bits == 8 * B && f.flip == 0);
    packRest<B, BigEndian>(src, channels, frames, done, dst, Quantizer(f),
                           [&f](const float *s, uint8_t *d, size_t stride, size_t n) {
                               scalarIntegers<B, BigEndian>(s, 1, d, stride, n, f);
                           });
}

#endif

using ScalarFn = void (*)(const float *, size_t, uint8_t *, size_t, size_t, const IntegerFormat &);

template <unsigned B>
ScalarFn scalarFor(bool bigEndian)
{
    return bigEndian ? scalarIntegers<B, true> : scalarIntegers<B, false>;
}

ScalarFn scalarFor(const IntegerFormat &f)
{
    switch (f.bytes) {
    case 1: return scalarFor<1>(f.bigEndian);
    case 2: return scalarFor<2>(f.bigEndian);
    case 3: return scalarFor<3>(f.bigEndian);
    default: return scalarFor<4>(f.bigEndian);
    }
}

} // namespace

void packIntegersScalar(const float *src, size_t srcStride, uint8_t *dst, size_t dstStride, size_t n,
                        const IntegerFormat &format)
{
    scalarFor(format)(src, srcStride, dst, dstStride, n, format);
}

void packFloat32Scalar(const float *src, size_t srcStride, uint8_t *dst, size_t dstStride, size_t n, bool swap)
{
    for (size_t i = 0; i < n; ++i) {
        uint32_t v = std::bit_cast<uint32_t>(src[i * srcStride]);
        if (swap)
            v = __builtin_bswap32(v);
        std::memcpy(dst + i * dstStride, &v, 4);
    }
}

void packIntegers(const float *const *src, uint32_t channels, size_t frames, uint8_t *dst,
                  const IntegerFormat &format)
{
#if VL_PACKING_SSE2
    if (channels > 0 && channels <= kMaxVectorChannels) {
        using VectorFn = void (*)(const float *const *, uint32_t, size_t, uint8_t *, const IntegerFormat &);
        static constexpr VectorFn kVector[4][2] = {
            {vectorIntegers<1, false>, vectorIntegers<1, true>},
            {vectorIntegers<2, false>, vectorIntegers<2, true>},
            {vectorIntegers<3, false>, vectorIntegers<3, true>},
            {vectorIntegers<4, false>, vectorIntegers<4, true>},
        };
        const uint32_t bytes = format.bytes < 1 ? 1 : format.bytes > 4 ? 4 : format.bytes;
        kVector[bytes - 1][format.bigEndian ? 1 : 0](src, channels, frames, dst, format);
        return;
    }
#endif
    const size_t stride = size_t(channels) * format.bytes;
    for (uint32_t c = 0; c < channels; ++c)
        packIntegersScalar(src[c], 1, dst + size_t(c) * format.bytes, stride, frames, format);
}

void packFloat32(const float *const *src, uint32_t channels, size_t frames, uint8_t *dst, bool swap)
{
#if VL_PACKING_SSE2
    if (channels > 0 && channels <= kMaxVectorChannels) {
        const auto tail = [swap](const float *s, uint8_t *d, size_t stride, size_t n) {
            packFloat32Scalar(s, 1, d, stride, n, swap);
        };
        if (swap)
            packRest<4, true>(src, channels, frames, packDirect<4, true>(src, channels, frames, dst, true), dst,
                              FloatBits{}, tail);
        else
            packRest<4, false>(src, channels, frames, packDirect<4, false>(src, channels, frames, dst, true), dst,
                               FloatBits{}, tail);
        return;
    }
#endif
    for (uint32_t c = 0; c < channels; ++c)
        packFloat32Scalar(src[c], 1, dst + size_t(c) * 4, size_t(channels) * 4, frames, swap);
}

} // namespace VLSamplePacking
