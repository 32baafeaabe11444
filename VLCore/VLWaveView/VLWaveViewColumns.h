// The per-column reductions of the waveform view: small vectorised functions over spans of
// floats (a column's samples or overview-table entries). Built with -O3 -fopenmp-simd in
// optimised builds; NaN samples never win a maximum or a minimum. Any thread.
#pragma once

#include <cstddef>
#include <span>

namespace VLWaveViewColumns {

// dst[i] = 0.
void clear(std::span<float> dst);
// dst[i] += src[i] over the shorter of the two.
void add(std::span<float> dst, std::span<const float> src);
// dst[i] /= divisor.
void divide(std::span<float> dst, float divisor);

// 0 for an empty span.
float maxMagnitude(std::span<const float> x);
float minimum(std::span<const float> x);
float maximum(std::span<const float> x);
// The sums behind RMS and mean magnitude, so that a caller can divide by a longer
// window than the span (silence counted as zeros).
float sumOfSquares(std::span<const float> x);
float sumOfMagnitudes(std::span<const float> x);

// The column value of a waveform type (0 largest magnitude, 1 root mean square, 2 mean
// magnitude) gathered over one or more spans of a window.
class Accumulator {
public:
    explicit Accumulator(int type) : m_type(type) {}
    void add(std::span<const float> x);
    // The value as if the window held `count` values, the ones not added zeros (count at
    // least what was added). 0 for an empty window.
    float value(size_t count) const;

private:
    int m_type;
    size_t m_added = 0;
    float m_accumulated = 0.0f; // largest magnitude, or the sum of squares or magnitudes
};

// The value of one span, counted as `count` values.
float value(int type, std::span<const float> x, size_t count);
inline float value(int type, std::span<const float> x)
{
    return value(type, x, x.size());
}

} // namespace VLWaveViewColumns
