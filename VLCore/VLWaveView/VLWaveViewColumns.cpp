/*
 * Reduces spans of floats to one number, or combines them in place, in loops the compiler can
 * vectorise. The extremes and sums share one reduce loop and differ only in start value, step and
 * combine. Accumulator builds on them: it collects spans one after another and divides only when
 * asked for the value, so a window may arrive in pieces.
 */
#include "VLWaveViewColumns.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VLWaveViewColumns {

namespace {

// GCC vectorises float reductions only in independent lanes (never with -ffast-math,
// which would let NaN win): each lane keeps its own accumulator.
constexpr size_t kLanes = 16;

// step folds a sample into a lane, combine joins two lanes. They are separate because a step may
// square or take the magnitude, which must not happen again to a partial result.
template <class Step, class Combine>
float reduce(std::span<const float> x, float initial, Step step, Combine combine)
{
    float acc[kLanes];
    std::fill(acc, acc + kLanes, initial);
    size_t i = 0;
    const size_t n = x.size();
    for (; i + kLanes <= n; i += kLanes) {
        const float *p = x.data() + i;
#pragma omp simd
        for (size_t j = 0; j < kLanes; ++j)
            acc[j] = step(acc[j], p[j]);
    }
    // The tail has fewer than kLanes samples, so j stays in range: 35 samples leave 3, for lanes 0
    // to 2.
    for (size_t j = 0; i < n; ++i, ++j)
        acc[j] = step(acc[j], x[i]);
    // Folds the upper half onto the lower, 8 lanes, then 4, 2 and 1, until lane 0 holds the
    // result.
    for (size_t w = kLanes / 2; w > 0; w /= 2)
        for (size_t j = 0; j < w; ++j)
            acc[j] = combine(acc[j], acc[j + w]);
    return acc[0];
}

// A comparison with NaN is false, so a NaN in b leaves a standing; the sample must therefore be
// the second argument.
constexpr auto kLarger = [](float a, float b) { return b > a ? b : a; };
constexpr auto kSmaller = [](float a, float b) { return b < a ? b : a; };
constexpr auto kSum = [](float a, float b) { return a + b; };

} // namespace

void clear(std::span<float> dst)
{
    std::fill(dst.begin(), dst.end(), 0.0f);
}

void add(std::span<float> dst, std::span<const float> src)
{
    const size_t n = std::min(dst.size(), src.size());
    float *d = dst.data();
    const float *s = src.data();
#pragma omp simd
    for (size_t i = 0; i < n; ++i)
        d[i] += s[i];
}

void divide(std::span<float> dst, float divisor)
{
    float *d = dst.data();
    const size_t n = dst.size();
#pragma omp simd
    for (size_t i = 0; i < n; ++i)
        d[i] /= divisor;
}

float maxMagnitude(std::span<const float> x)
{
    return reduce(x, 0.0f, [](float a, float v) { return kLarger(a, std::fabs(v)); }, kLarger);
}

float minimum(std::span<const float> x)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float r = reduce(x, inf, kSmaller, kSmaller);
    // Only a span without a number leaves the start value standing.
    return r == inf && std::find(x.begin(), x.end(), inf) == x.end() ? 0.0f : r;
}

float maximum(std::span<const float> x)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float r = reduce(x, -inf, kLarger, kLarger);
    return r == -inf && std::find(x.begin(), x.end(), -inf) == x.end() ? 0.0f : r;
}

float sumOfSquares(std::span<const float> x)
{
    return reduce(x, 0.0f, [](float a, float v) { return a + v * v; }, kSum);
}

float sumOfMagnitudes(std::span<const float> x)
{
    return reduce(x, 0.0f, [](float a, float v) { return a + std::fabs(v); }, kSum);
}

void Accumulator::add(std::span<const float> x)
{
    m_added += x.size();
    switch (m_type) {
    case 1:
        m_accumulated += sumOfSquares(x);
        break;
    case 2:
        m_accumulated += sumOfMagnitudes(x);
        break;
    default:
        m_accumulated = std::max(m_accumulated, maxMagnitude(x));
        break;
    }
}

float Accumulator::value(size_t count) const
{
    // A count below what was added is raised to it. For type 2, 0.5 and -0.5 counted as 4 values
    // give 1 / 4 = 0.25.
    count = std::max(count, m_added);
    if (count == 0)
        return 0.0f;
    switch (m_type) {
    case 1:
        return std::sqrt(m_accumulated / float(count));
    case 2:
        return m_accumulated / float(count);
    default:
        return m_accumulated;
    }
}

float value(int type, std::span<const float> x, size_t count)
{
    Accumulator a(type);
    a.add(x);
    return a.value(count);
}

} // namespace VLWaveViewColumns
