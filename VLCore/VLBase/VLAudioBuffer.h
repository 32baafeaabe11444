// Sample buffers: VLNativeAudioBuffer holds the working format (one 32-bit float
// array per channel); VLAudioBuffer holds raw bytes in a file's encoding.
//
// Real-time use: create a buffer off the audio thread with the capacity it will
// need. The members marked "real-time safe" neither allocate, free, lock nor build
// errors when their arguments are valid, so the render thread may call them; the
// others may allocate.
#pragma once

#include "VLRange.h"   // VLSampleRange: a frame span (location, length)

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class VLError;

namespace VLAudioBufferDetail {
struct AlignedFree {
    void operator()(void *p) const;
};
enum class Fill { Zeroed, Uncleared };
// Storage of `bytes` bytes, 64-byte aligned, zero-filled unless Uncleared (whose fresh pages
// are then touched only where they are written); null when out of memory.
std::unique_ptr<uint8_t[], AlignedFree> allocate(size_t bytes, Fill fill = Fill::Zeroed);
} // namespace VLAudioBufferDetail

// N byte buffers, one per output file (interleaved) or per channel (non-interleaved).
class VLAudioBuffer {
public:
    // `count` buffers of `length` bytes each, zero-filled. Null with an error when out
    // of memory.
    static std::shared_ptr<VLAudioBuffer> createWithNumberOfBuffers(uint32_t count, size_t length,
                                                                   VLError *error = nullptr);

    uint32_t count() const { return uint32_t(m_buffers.size()); }
    // Byte length of each buffer (all buffers have the same length).
    size_t length() const { return m_length; }
    // Sets the byte length of every buffer; grows the storage when needed (keeping
    // the bytes it held, new bytes zero). Real-time safe while `bytes` <= capacity().
    bool setLength(size_t bytes, VLError *error = nullptr);
    size_t capacity() const { return m_capacity; }
    // Room for `bytes` in every buffer at once, the length unchanged: a buffer that will
    // reach that length takes its memory in one step instead of growing towards it, and
    // memory past the length is touched only when setLength reaches it.
    bool reserve(size_t bytes, VLError *error = nullptr);

    // Null for an index not below count().
    uint8_t *bufferAtIndex(uint32_t index);
    const uint8_t *bufferAtIndex(uint32_t index) const;
    // The buffers' addresses, count() of them (the platform's "buffer list").
    void *const *list() { return m_pointers.data(); }
    const void *const *list() const { return m_pointers.data(); }

    // Zero-fills every buffer's length bytes. Real-time safe.
    void clear();

private:
    VLAudioBuffer() = default;
    std::vector<std::unique_ptr<uint8_t[], VLAudioBufferDetail::AlignedFree>> m_buffers;
    std::vector<void *> m_pointers;
    size_t m_length = 0;
    size_t m_capacity = 0;
};

// Float buffers of the working format: one contiguous array per channel.
//
// `capacity` is the frames each channel can hold; `frames` (at most the capacity)
// is how many of them are valid, and every frame operation (peak, energy, scale,
// reverse, clear) works on frames 0 ..< frames. `range` is separate bookkeeping for
// the owner (where the frames lie in a file, how many were collected) and never
// moves data. Enabled channels mark the channels an analysis reads; all channels
// are enabled at creation.
//
// A buffer either owns its storage or wraps channel arrays that someone else owns
// (createWithBufferList); a wrapper never frees them and cannot grow.
class VLNativeAudioBuffer {
public:
    // `count` channels of `length` bytes each (length / 4 frames). Null with an error
    // when out of memory.
    static std::shared_ptr<VLNativeAudioBuffer> createWithNumberOfBuffers(uint32_t count, size_t length,
                                                                         VLError *error = nullptr);
    // `channels` channels of `frames` frames.
    static std::shared_ptr<VLNativeAudioBuffer> createWithChannels(uint32_t channels, uint32_t frames,
                                                                  VLError *error = nullptr);
    // `channels` channels with room for `capacity` frames, none of them valid yet (frames()
    // 0). The memory is not cleared: for a buffer that is written before it is read (a
    // writer's collecting buffer), whose fresh pages are then touched only where samples
    // land. setFrames() within the capacity exposes whatever the memory held.
    static std::shared_ptr<VLNativeAudioBuffer> createWithCapacity(uint32_t channels, uint32_t capacity,
                                                                  VLError *error = nullptr);
    // Wraps `count` existing channel arrays of `frames` floats without copying. The
    // caller keeps ownership and keeps the arrays alive as long as the wrapper.
    // Allocates the wrapper itself: make it off the render thread where possible.
    static std::shared_ptr<VLNativeAudioBuffer> createWithBufferList(float *const *channels, uint32_t count,
                                                                    uint32_t frames);
    // A view that wraps channel arrays owned elsewhere and can be pointed at others again
    // without allocating: room for `maxChannels` channels is made here, off the render
    // thread. It holds no channels until wrap().
    static std::shared_ptr<VLNativeAudioBuffer> createViewWithCapacity(uint32_t maxChannels);
    // Points a view at `count` channel arrays of `frames` floats (all channels enabled, range
    // (0, 0)). Real-time safe. False, changing nothing, for an owning buffer, more channels
    // than the view has room for, or null arrays.
    bool wrap(float *const *channels, uint32_t count, uint32_t frames);
    // A new owning buffer with this one's channels, capacity, frames, range,
    // enabled channels and samples.
    std::shared_ptr<VLNativeAudioBuffer> copy(VLError *error = nullptr) const;

    ~VLNativeAudioBuffer();
    VLNativeAudioBuffer(const VLNativeAudioBuffer &) = delete;
    VLNativeAudioBuffer &operator=(const VLNativeAudioBuffer &) = delete;

    // --- Shape (real-time safe) ---
    // Number of channel buffers.
    uint32_t count() const { return uint32_t(m_channels.size()); }
    // The channel arrays, count() of them.
    float *const *channels() { return m_channels.data(); }
    const float *const *channels() const { return m_channels.data(); }
    // A channel's floats; null for a channel not below count().
    float *channel(uint32_t c) { return c < count() ? m_channels[c] : nullptr; }
    const float *channel(uint32_t c) const { return c < count() ? m_channels[c] : nullptr; }
    float *bufferAtIndex(uint32_t c) { return channel(c); }
    const float *bufferAtIndex(uint32_t c) const { return channel(c); }
    bool ownsStorage() const { return m_owned; }

    uint32_t capacity() const { return m_capacity; }
    uint32_t frames() const { return m_frames; }
    // Sets the valid frame count. Within the capacity: real-time safe, samples kept.
    // Beyond it an owning buffer grows (allocates; samples kept, new frames zero); a
    // wrapper fails.
    bool setFrames(uint32_t frames, VLError *error = nullptr);
    // Drops every frame: frames 0, range (0, 0). Keeps the storage.
    void destroy();

    // --- Range bookkeeping (real-time safe) ---
    VLSampleRange range() const { return m_range; }
    void setRange(VLSampleRange range) { m_range = range; }
    void resetRange() { m_range = {}; }
    void incrementRangeLength(uint32_t by = 1) { m_range.length += by; }

    // --- Enabled channels (real-time safe) ---
    bool isChannelEnabled(uint32_t c) const { return c < count() && m_enabled[c]; }
    void setChannelEnabled(uint32_t c, bool enabled);
    void setAllChannelsEnabled(bool enabled);
    uint32_t enabledChannelCount() const;

    // --- Samples (real-time safe) ---
    // 0.0 for a frame not below frames() or a channel not below count().
    float sampleValueAtIndex(uint32_t frame, uint32_t c) const;
    // Ignored for a frame not below frames() or a channel not below count().
    void setSampleValue(float value, uint32_t frame, uint32_t c);

    // Zero-fills frames 0 ..< frames of every channel / of one channel.
    void clear();
    void clearChannel(uint32_t c);

    // Largest magnitude over the valid frames of the enabled channels (0 when none); NaN
    // when one of them is NaN, so that no "below a threshold" test takes it for silence.
    float peak() const;
    float peak(uint32_t c) const;
    // Energy = the sum of the squares of the samples (not their mean), over the valid
    // frames of the enabled channels, accumulated in double precision.
    double energy() const;
    double energy(uint32_t c) const;
    // Multiplies every valid sample of every channel by the gain.
    void scale(float gain);
    // Reverses the order of the valid frames of every channel.
    void reverse();

    // Copies `range` frames of channel `sourceChannel` of `source` to frame
    // `position` of channel `channel`. Source frames must lie below the source's
    // capacity, destination frames below this buffer's capacity; otherwise nothing is
    // copied and the answer is NO with an error. The buffers may be the same
    // (overlapping copies are handled). Does not change frames() or range.
    bool copyFrames(VLSampleRange range, uint32_t sourceChannel, const VLNativeAudioBuffer &source,
                    uint32_t position, uint32_t channel, VLError *error = nullptr);
    // The same for every channel; the two buffers must have the same channel count.
    bool copyFrames(VLSampleRange range, const VLNativeAudioBuffer &source, uint32_t position,
                    VLError *error = nullptr);
    // Appends the range of every channel of `source` after frame frames() and grows
    // frames() by its length (allocating when past the capacity). Same channel count.
    bool appendFrames(VLSampleRange range, const VLNativeAudioBuffer &source, VLError *error = nullptr);

private:
    VLNativeAudioBuffer() = default;
    static std::shared_ptr<VLNativeAudioBuffer> createWithCapacity(uint32_t channels, uint32_t capacity,
                                                                  VLError *error, VLAudioBufferDetail::Fill fill);
    bool allocate(uint32_t channels, uint32_t capacity, VLError *error,
                  VLAudioBufferDetail::Fill fill = VLAudioBufferDetail::Fill::Zeroed);
    bool grow(uint32_t capacity, VLError *error);

    std::vector<float *> m_channels;
    std::vector<uint8_t> m_enabled;
    // One block for all channels, each channel's array aligned; empty for a wrapper.
    std::unique_ptr<uint8_t[], VLAudioBufferDetail::AlignedFree> m_storage;
    uint32_t m_capacity = 0;
    uint32_t m_frames = 0;
    VLSampleRange m_range;
    bool m_owned = true;

public:
    // --- Level scan (real-time safe) ---
    // The first valid frame (the last, when backwards) of channel `c` whose magnitude |x|
    // reaches `level`; none when no frame does, for an empty buffer or a channel not
    // below count(). NaN samples never match (nor does anything for a NaN level); a level
    // of 0 or less matches the first (last) sample that is a number.
    std::optional<uint32_t> positionOfSampleGreaterThanOrEqualToMagnitude(float level, bool backwards,
                                                                          uint32_t c = 0) const;
};
