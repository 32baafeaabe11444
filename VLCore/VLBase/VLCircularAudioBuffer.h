// VLCircularAudioBuffer: captured audio kept by 64-bit sample time for a fixed number of
// frames, between one writer thread (storeBuffer) and one reader thread (retrieveBuffer)
// that never lock or allocate. What it holds is one contiguous window of times, the newest
// `capacity` frames stored since the last gap: a store that does not continue the last one
// starts the window afresh.
//
// A retrieve answers frames in the window; every other frame (not yet stored, overwritten,
// or overwritten while it was being read) is silence and counts as a miss, so the reader
// never plays audio from an older lap of the ring.
//
// Threads: storeBuffer on one thread, retrieveBuffer on one other; the queries on any;
// reset only while neither runs. The samples are relaxed atomics: a reader that races a
// writer reads whole values, and the window tells it which of them are good.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class VLNativeAudioBuffer;

class VLCircularAudioBuffer {
public:
    // Null for no channels, no frames or more than 2^28 samples.
    static std::shared_ptr<VLCircularAudioBuffer> create(uint32_t channels, uint32_t frames);
    VLCircularAudioBuffer(uint32_t channels, uint32_t frames);
    VLCircularAudioBuffer(const VLCircularAudioBuffer &) = delete;
    VLCircularAudioBuffer &operator=(const VLCircularAudioBuffer &) = delete;

    uint32_t channels() const { return m_channels; }
    uint32_t capacity() const { return m_capacity; }

    // Writer: the buffer's frames at `sampleTime` (its channels beyond ours are dropped, ours
    // beyond its are silence). A buffer longer than the capacity keeps its last frames.
    bool storeBuffer(const VLNativeAudioBuffer &buffer, uint64_t sampleTime);
    bool storeBuffer(const float *const *channels, uint32_t count, uint32_t frames, uint64_t sampleTime);
    // Reader: the buffer's frames from `sampleTime` (its channels beyond ours are silence).
    // False when any frame was missed.
    bool retrieveBuffer(VLNativeAudioBuffer &buffer, uint64_t sampleTime);
    bool retrieveBuffer(float *const *channels, uint32_t count, uint32_t frames, uint64_t sampleTime);

    // Whether anything was stored since the last reset; the time of the first store, and of
    // the newest one.
    bool hasStored() const { return m_firstStore.load(std::memory_order_acquire) >= 0; }
    uint64_t firstStoreTime() const;
    uint64_t latestStoreTime() const;
    // The oldest time the window still holds (any thread: it may move on meanwhile).
    uint64_t oldestStoredTime() const { return m_start.load(std::memory_order_acquire); }
    // Just past the newest frame stored (any thread, as above).
    uint64_t storedEndTime() const { return m_end.load(std::memory_order_acquire); }
    // Frames retrieved that were not stored, since creation.
    uint64_t misses() const { return m_misses.load(std::memory_order_relaxed); }

    // Forgets everything stored. Only while neither thread runs.
    void reset();

private:
    std::atomic<float> &at(uint32_t channel, uint64_t time) { return m_samples[size_t(channel) * m_capacity + time % m_capacity]; }

    const uint32_t m_channels;
    const uint32_t m_capacity;
    std::unique_ptr<std::atomic<float>[]> m_samples;
    // The window [m_start, m_end): written by the writer only. m_start moves before the
    // samples it gives up are overwritten; m_end after new ones are in.
    std::atomic<uint64_t> m_start{0};
    std::atomic<uint64_t> m_end{0};
    // Changes on every gap, so a reader that raced one drops what it read.
    std::atomic<uint64_t> m_generation{0};
    std::atomic<int64_t> m_firstStore{-1};
    std::atomic<uint64_t> m_latestStore{0};
    std::atomic<uint64_t> m_misses{0};
};
