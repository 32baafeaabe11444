// The time-stretch and pitch-shift engine: block-at-a-time processing of non-interleaved float
// channels over Rubber Band's real-time stretcher.
//
// Usage: create an engine, init a handle per conversion (channels, rate, block size, time factor,
// pitch in semitones), ask outputSize() for the output capacity of one block, then call process()
// once per input block until it produces no more frames, and release the handle.
//
//   - A block is init()'s block size long (at most). A valid count of -1 means the whole block;
//     any smaller count marks the last block (the input ends there; 0 is allowed, for an input
//     whose length is a multiple of the block). After the last block the input arrays are not
//     read.
//   - The stretcher's start delay is removed inside: output frame k belongs to input time k / factor.
//   - Once output has begun, every call with full blocks of the block size produces at least
//     one frame until the whole output is delivered; then every call produces 0. The whole output is round(factor x input frames)
//     frames, at least one for a non-empty input, so a caller that stops at the first empty call
//     after output began always ends, and never sooner. An empty input produces nothing:
//     isFinished() tells the caller so.
//
// An engine and its handles are used by one thread at a time; handles are independent of each
// other. Nothing here is real-time safe (process() may allocate while its buffers grow).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::timestretch {

// One conversion's state; opaque, owned by the engine that made it.
class Handle;

class TimeStretchEngine {
public:
    // Limits of init()'s arguments.
    static constexpr int kMaxChannels = 64;
    static constexpr double kMinFactor = 1.0 / 64.0;
    static constexpr double kMaxFactor = 64.0;
    static constexpr double kMaxSemitones = 48.0;   // either way
    static constexpr double kMinRate = 1000.0;
    static constexpr double kMaxRate = 1536000.0;
    static constexpr int kMaxBlockSize = 1 << 20;

    // Makes an engine into *engine; false (and *engine null) when engine is null.
    static bool create(TimeStretchEngine **engine);
    // Releases every handle the engine still holds, then the engine. Null is ignored.
    static void destroy(TimeStretchEngine *engine);

    TimeStretchEngine(const TimeStretchEngine &) = delete;
    TimeStretchEngine &operator=(const TimeStretchEngine &) = delete;

    // A new handle in *handle: channels 1..kMaxChannels, rate in frames per second, the block size
    // the caller will pass (frames, 1..kMaxBlockSize), factor = output length / input length
    // (kMinFactor..kMaxFactor), pitch change in semitones (+-kMaxSemitones, fractions allowed).
    // False, with *handle null, for arguments out of range or not finite.
    bool init(Handle **handle, int channels, double rate, int blockSize, double factor,
              double semitones);

    // The largest number of frames one process() call can produce for a block of inputFrames
    // frames: the output capacity to pass to process(). 0 for an unknown handle.
    int64_t outputSize(const Handle *handle, int64_t inputFrames) const;

    // Processes one block. input: one array per channel, inputFrames frames long, the block
    // starting at inputOffset and as long as init()'s block size at most; validInput is -1 (all
    // of inputFrames - inputOffset) or 0 up to that count, a smaller count ending the input. output: one array per channel, outputCapacity
    // frames long, written from outputOffset. *produced gets the frames written (0 on failure).
    // False for an unknown handle, null arrays, offsets or counts out of range.
    bool process(Handle *handle, const float *const *input, int64_t inputFrames,
                 int64_t inputOffset, float *const *output, int64_t outputCapacity,
                 int64_t outputOffset, int64_t validInput, int64_t *produced);

    // True once the input has ended and every output frame has been produced.
    bool isFinished(const Handle *handle) const;

    // Frees the handle; unknown handles and null are ignored.
    void release(Handle *handle);

private:
    TimeStretchEngine() = default;
    ~TimeStretchEngine();
    bool owns(const Handle *handle) const;
    Handle *makeHandle(int channels, double rate, int blockSize, double factor, double semitones);
    // process() past its argument checks: the frames produced, or -1 for a bad block.
    int64_t run(Handle &h, const float *const *input, int64_t inputFrames, int64_t inputOffset,
                float *const *output, int64_t outputCapacity, int64_t outputOffset,
                int64_t validInput);

    std::vector<std::unique_ptr<Handle>> m_handles;
};

} // namespace platform::timestretch
