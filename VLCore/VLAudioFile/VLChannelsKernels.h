// Internal to VLAudioFile: the sample kernels of the channel analysis and the table-grid
// helpers that VLWaveform, VLChannel and VLChannelsList share. The kernels live in
// VLChannelsKernels.cpp, the one file built with -O3 -fopenmp-simd in optimised builds.
#pragma once

#include "VLAudioBuffer.h"
#include "VLWaveform.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#pragma GCC visibility push(hidden)

namespace VLChannelsKernels {

constexpr uint32_t kS = VLWaveform::kSamplesPerEntry;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// 32767/32768: for float samples, |x| >= 0.99996948242 in double is exactly |x| >= this.
constexpr float kClipLevel = 32767.0f / 32768.0f;

// ---- kernels (VLChannelsKernels.cpp) ----------------------------------------------

// Largest magnitude, sum of squares and sum of magnitudes of n samples in one pass.
// NaN samples never win the maximum.
VLBlockSummary summarize(const float *x, uint32_t n);
// Samples that complete a run of three or more samples at or above `level`: the third
// and every later sample of a run counts. Runs start afresh with the buffer.
int64_t countClipped(const float *x, uint32_t n, float level = kClipLevel);
// Adds the squares and the values of n samples in double precision: measurements over
// minutes of audio drift in a float sum.
void addPreciseSums(const float *x, uint32_t n, double &sumOfSquares, double &sum);
// Sum over frames of the product of s(x) over the channels, s(x) = +1 for x >= 0 and -1
// otherwise (NaN too).
int64_t sumOfSignProducts(const float *const *channels, uint32_t channelCount, uint32_t n);

// ---- the table grid ---------------------------------------------------------------

// Walks a buffer along the table grid. The first `placed` frames start at file frame L
// and map onto entries (`entry` >= 0): a head up to the next entry boundary, whole
// entries, a tail. A buffer inside one entry is one piece, so the head and tail never
// reach past it. Frames from `placed` to `frames` come as 256-frame pieces with entry -1.
template <class F>
void forEachPiece(uint64_t L, uint32_t placed, uint32_t frames, F &&f)
{
    if (placed > 0) {
        const uint64_t E = L + placed;
        const uint64_t first = L / kS;
        const uint64_t last = (E - 1) / kS;
        if (first == last) {
            f(0u, placed, int64_t(first));
        } else {
            const uint32_t head = uint32_t((kS - L % kS) % kS);
            const uint32_t tail = uint32_t(E % kS);
            uint32_t offset = 0;
            if (head > 0) {
                f(0u, head, int64_t(first));
                offset = head;
            }
            int64_t entry = int64_t((L + head) / kS);
            for (; offset + kS <= placed - tail; offset += kS)
                f(offset, kS, entry++);
            if (tail > 0)
                f(placed - tail, tail, int64_t((E - tail) / kS));
        }
    }
    for (uint32_t offset = placed; offset < frames; offset += kS)
        f(offset, std::min(kS, frames - offset), int64_t(-1));
}

// The frames of a buffer that have a place in the file: none when its range is unset,
// and never more than it holds.
inline uint32_t placedFrames(const VLNativeAudioBuffer &buffer)
{
    const VLSampleRange r = buffer.range();
    return r.length == 0 ? 0 : std::min(r.length, buffer.frames());
}

// Extends a running range by a buffer: an unplaced buffer adds its frames to the length,
// a placed one is united with it.
inline void extendRange(uint32_t &location, uint32_t &length, const VLNativeAudioBuffer &buffer)
{
    const VLSampleRange r = buffer.range();
    if (r.length == 0) {
        length = uint32_t(std::min<uint64_t>(uint64_t(length) + buffer.frames(), UINT32_MAX));
        return;
    }
    const uint32_t placed = placedFrames(buffer);
    if (location == 0 && length == 0) {
        location = r.location;
        length = placed;
        return;
    }
    const uint64_t start = std::min<uint64_t>(location, r.location);
    const uint64_t end = std::max<uint64_t>(uint64_t(location) + length, uint64_t(r.location) + placed);
    location = uint32_t(start);
    length = uint32_t(std::min<uint64_t>(end - start, UINT32_MAX));
}

} // namespace VLChannelsKernels

#pragma GCC visibility pop
