#include "VLChannelsKernels.h"

#include <cmath>

namespace VLChannelsKernels {

namespace {

// GCC does not vectorise float reductions without -ffast-math (which would break the NaN
// sentinels), so the reductions run in explicit lanes: independent accumulators that the
// compiler maps onto vector registers.
constexpr int kLanes = 16;

} // namespace

VLBlockSummary summarize(const float *x, uint32_t n)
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

int64_t countClipped(const float *x, uint32_t n, float level)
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

void addPreciseSums(const float *x, uint32_t n, double &sumOfSquares, double &sum)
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

// Frames minus twice the frames with an odd number of negatives.
int64_t sumOfSignProducts(const float *const *channels, uint32_t channelCount, uint32_t n)
{
    int64_t odd = 0;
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

} // namespace VLChannelsKernels
