#include "VLChannelsKernels.h"
#include "VLChannelsList.h"
#include "VLProcessorFeatures.h"

#include <cmath>

namespace VLChannelsKernels {

namespace {

// GCC does not vectorise float reductions without -ffast-math (which would break the NaN
// sentinels), so the reductions run in explicit lanes: independent accumulators that the
// compiler maps onto vector registers.
constexpr int kLanes = 16;

// Each kernel's body is built twice, for SSE2 and for AVX2, and the machine picks one. The
// lanes are explicit and AVX2 alone brings no fused multiply-add, so both give the same
// bits; the AVX2 build only holds twice the lanes in a register.
#define VL_KERNEL_BODY [[gnu::always_inline]] inline

using VLProcessorFeatures::useAVX2;

VL_KERNEL_BODY VLBlockSummary summarizeBody(const float *x, uint32_t n)
{
    float mx[kLanes] = {}, sq[kLanes] = {}, ab[kLanes] = {};
    uint32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        // Indexing from a pointer, not x[i + j]: the 32-bit sum may wrap as far as the
        // compiler knows, and it would then load lane by lane.
        const float *p = x + i;
#pragma omp simd
        for (int j = 0; j < kLanes; ++j) {
            const float v = p[j];
            const float a = std::fabs(v);
            // NaN samples never win (the comparison is false), as MAXPS orders it.
            mx[j] = a > mx[j] ? a : mx[j];
            sq[j] += v * v;
            ab[j] += a;
        }
    }
    for (int j = 0; i < n; ++i, ++j) {
        const float v = x[i];
        const float a = std::fabs(v);
        mx[j] = a > mx[j] ? a : mx[j];
        sq[j] += v * v;
        ab[j] += a;
    }
    VLBlockSummary s;
    s.count = n;
    for (int w = kLanes / 2; w > 0; w /= 2) {
        for (int j = 0; j < w; ++j) {
            mx[j] = mx[j + w] > mx[j] ? mx[j + w] : mx[j];
            sq[j] += sq[j + w];
            ab[j] += ab[j + w];
        }
    }
    s.maxMagnitude = mx[0];
    s.sumOfSquares = sq[0];
    s.sumOfMagnitudes = ab[0];
    return s;
}

VL_KERNEL_BODY int64_t countClippedBody(const float *x, uint32_t n, float level)
{
    if (n < 3)
        return 0;
    int64_t count = 0;
#pragma omp simd reduction(+ : count)
    for (uint32_t k = 2; k < n; ++k) {
        count += int(std::fabs(x[k]) >= level) & int(std::fabs(x[k - 1]) >= level) &
                 int(std::fabs(x[k - 2]) >= level);
    }
    return count;
}

VL_KERNEL_BODY void addPreciseSumsBody(const float *x, uint32_t n, double &sumOfSquares, double &sum)
{
    constexpr int kDoubleLanes = 8;
    double sq[kDoubleLanes] = {}, s[kDoubleLanes] = {};
    uint32_t i = 0;
    for (; i + kDoubleLanes <= n; i += kDoubleLanes) {
        const float *p = x + i; // as in summarize
#pragma omp simd
        for (int j = 0; j < kDoubleLanes; ++j) {
            const double v = p[j];
            sq[j] += v * v;
            s[j] += v;
        }
    }
    for (int j = 0; i < n; ++i, ++j) {
        const double v = x[i];
        sq[j] += v * v;
        s[j] += v;
    }
    for (int j = 0; j < kDoubleLanes; ++j) {
        sumOfSquares += sq[j];
        sum += s[j];
    }
}

// Frames minus twice the frames with an odd number of negatives. Two channels, the common
// case, count their disagreements in lanes directly; more go through a parity block.
VL_KERNEL_BODY int64_t sumOfSignProductsBody(const float *const *channels, uint32_t channelCount, uint32_t n)
{
    int64_t odd = 0;
    if (channelCount == 2) {
        // A lane counts at most n / kLanes + 1 frames: 32 bits hold it.
        uint32_t lanes[kLanes] = {};
        uint32_t i = 0;
        for (; i + kLanes <= n; i += kLanes) {
            const float *a = channels[0] + i;
            const float *b = channels[1] + i;
#pragma omp simd
            for (int j = 0; j < kLanes; ++j)
                lanes[j] += uint32_t(a[j] >= 0.0f) ^ uint32_t(b[j] >= 0.0f);
        }
        for (; i < n; ++i)
            odd += int64_t(channels[0][i] >= 0.0f) ^ int64_t(channels[1][i] >= 0.0f);
        for (int j = 0; j < kLanes; ++j)
            odd += lanes[j];
        return int64_t(n) - 2 * odd;
    }
    int32_t parity[kS];
    for (uint32_t base = 0; base < n; base += kS) {
        const uint32_t m = std::min(kS, n - base);
        const float *x0 = channels[0] + base;
#pragma omp simd
        for (uint32_t k = 0; k < m; ++k)
            parity[k] = x0[k] >= 0.0f ? 0 : 1;
        for (uint32_t c = 1; c < channelCount; ++c) {
            const float *x = channels[c] + base;
#pragma omp simd
            for (uint32_t k = 0; k < m; ++k)
                parity[k] ^= x[k] >= 0.0f ? 0 : 1;
        }
        int32_t blockOdd = 0;
#pragma omp simd reduction(+ : blockOdd)
        for (uint32_t k = 0; k < m; ++k)
            blockOdd += parity[k];
        odd += blockOdd;
    }
    return int64_t(n) - 2 * odd;
}

#define VL_AVX2 __attribute__((target("avx2")))

VL_AVX2 VLBlockSummary summarizeAVX2(const float *x, uint32_t n)
{
    return summarizeBody(x, n);
}
VL_AVX2 int64_t countClippedAVX2(const float *x, uint32_t n, float level)
{
    return countClippedBody(x, n, level);
}
VL_AVX2 void addPreciseSumsAVX2(const float *x, uint32_t n, double &sumOfSquares, double &sum)
{
    addPreciseSumsBody(x, n, sumOfSquares, sum);
}
VL_AVX2 int64_t sumOfSignProductsAVX2(const float *const *channels, uint32_t channelCount, uint32_t n)
{
    return sumOfSignProductsBody(channels, channelCount, n);
}

} // namespace

VLBlockSummary summarize(const float *x, uint32_t n)
{
    return useAVX2() ? summarizeAVX2(x, n) : summarizeBody(x, n);
}

int64_t countClipped(const float *x, uint32_t n, float level)
{
    return useAVX2() ? countClippedAVX2(x, n, level) : countClippedBody(x, n, level);
}

void addPreciseSums(const float *x, uint32_t n, double &sumOfSquares, double &sum)
{
    if (useAVX2())
        addPreciseSumsAVX2(x, n, sumOfSquares, sum);
    else
        addPreciseSumsBody(x, n, sumOfSquares, sum);
}

int64_t sumOfSignProducts(const float *const *channels, uint32_t channelCount, uint32_t n)
{
    return useAVX2() ? sumOfSignProductsAVX2(channels, channelCount, n)
                     : sumOfSignProductsBody(channels, channelCount, n);
}

} // namespace VLChannelsKernels
