/*
 * Keeps the newest run of stored audio in a ring where a frame's absolute sample time, modulo the
 * capacity, gives its slot. A store narrows the window first, then overwrites samples, then
 * publishes the new end. A retrieve works the other way round: it copies first, then reads the
 * generation and the window's start again and silences what was given up meanwhile. The two sides
 * coordinate through atomics alone, so the order of these steps must be kept.
 */
#include "VLCircularAudioBuffer.h"

#include "VLAudioBuffer.h"

#include <algorithm>
#include <cstring>

std::shared_ptr<VLCircularAudioBuffer> VLCircularAudioBuffer::create(uint32_t channels, uint32_t frames)
{
    // The product is taken in 64 bits because 65536 channels of 65536 frames would wrap to 0 in
    // 32.
    if (channels == 0 || frames == 0 || uint64_t(channels) * frames > (uint64_t(1) << 28))
        return nullptr;
    return std::make_shared<VLCircularAudioBuffer>(channels, frames);
}

// The capacity is at least 1 because at() takes times modulo it.
VLCircularAudioBuffer::VLCircularAudioBuffer(uint32_t channels, uint32_t frames)
    : m_channels(channels), m_capacity(std::max<uint32_t>(frames, 1)),
      m_samples(new std::atomic<float>[size_t(m_channels) * m_capacity])
{
    for (size_t i = 0; i < size_t(m_channels) * m_capacity; ++i)
        m_samples[i].store(0.0f, std::memory_order_relaxed);
}

uint64_t VLCircularAudioBuffer::firstStoreTime() const
{
    return uint64_t(std::max<int64_t>(m_firstStore.load(std::memory_order_acquire), 0));
}

uint64_t VLCircularAudioBuffer::latestStoreTime() const
{
    return m_latestStore.load(std::memory_order_acquire);
}

void VLCircularAudioBuffer::reset()
{
    // The generation counts on instead of returning to 0, and m_misses is kept; old samples stay
    // in memory but lie outside the now empty window.
    m_generation.fetch_add(1);
    m_start.store(0);
    m_end.store(0);
    m_firstStore.store(-1);
    m_latestStore.store(0);
}

bool VLCircularAudioBuffer::storeBuffer(const VLNativeAudioBuffer &buffer, uint64_t sampleTime)
{
    return storeBuffer(buffer.channels(), buffer.count(), buffer.frames(), sampleTime);
}

bool VLCircularAudioBuffer::storeBuffer(const float *const *channels, uint32_t count, uint32_t frames,
                                        uint64_t sampleTime)
{
    if (frames == 0)
        return true;
    if (sampleTime > UINT64_MAX - frames)
        return false;
    // Only the last lap of a longer buffer can be kept.
    const uint32_t skip = frames > m_capacity ? frames - m_capacity : 0;
    // With a capacity of 4, six frames at time 10 skip 2 and are kept as times 12 to 15.
    sampleTime += skip;
    frames -= skip;
    const uint64_t end = sampleTime + frames;
    uint64_t start = m_start.load(std::memory_order_relaxed);
    const bool continues = hasStored() && sampleTime == m_end.load(std::memory_order_relaxed);
    if (!continues) {
        // A gap (or a step back): the old window goes before anything of it is overwritten.
        m_generation.fetch_add(1, std::memory_order_relaxed);
        m_end.store(sampleTime, std::memory_order_relaxed);
        start = sampleTime;
    }
    // The comparison keeps the unsigned subtraction from wrapping. With a capacity of 4 and window
    // [0, 4), two frames at time 4 give end 6 and start 2.
    start = std::max(start, end > m_capacity ? end - m_capacity : 0);
    m_start.store(start, std::memory_order_relaxed);
    // The window's new start is seen before any sample it gave up changes.
    std::atomic_thread_fence(std::memory_order_release);
    for (uint32_t c = 0; c < m_channels; ++c) {
        // Missing channels are written as zeros, not skipped, or samples of an older lap would
        // show up under the new times.
        const float *src = c < count && channels[c] ? channels[c] + skip : nullptr;
        for (uint32_t k = 0; k < frames; ++k)
            at(c, sampleTime + k).store(src ? src[k] : 0.0f, std::memory_order_relaxed);
    }
    m_latestStore.store(sampleTime, std::memory_order_release);
    m_end.store(end, std::memory_order_release);
    // Set by the first store only. The time is capped at INT64_MAX because a negative value means
    // nothing was stored.
    if (!hasStored())
        m_firstStore.store(int64_t(std::min<uint64_t>(sampleTime, INT64_MAX)), std::memory_order_release);
    return true;
}

bool VLCircularAudioBuffer::retrieveBuffer(VLNativeAudioBuffer &buffer, uint64_t sampleTime)
{
    return retrieveBuffer(buffer.channels(), buffer.count(), buffer.frames(), sampleTime);
}

bool VLCircularAudioBuffer::retrieveBuffer(float *const *channels, uint32_t count, uint32_t frames,
                                           uint64_t sampleTime)
{
    if (frames == 0)
        return true;
    const uint64_t generation = m_generation.load(std::memory_order_acquire);
    const uint64_t end = m_end.load(std::memory_order_acquire);
    const uint64_t start = m_start.load(std::memory_order_acquire);
    const uint64_t last = sampleTime > UINT64_MAX - frames ? UINT64_MAX : sampleTime + frames;
    // The part of the request inside the window, [from, to).
    uint64_t from = std::min(std::max(sampleTime, start), last);
    // Never below from, so a request outside the window gives an empty part. For window [100,
    // 200), 64 frames from 180 give [180, 200): 20 read, 44 missed.
    uint64_t to = std::max(std::min(last, end), from);
    for (uint32_t c = 0; c < count; ++c) {
        float *dst = channels[c];
        if (!dst)
            continue;
        if (c >= m_channels) {
            std::memset(dst, 0, size_t(frames) * sizeof(float));
            continue;
        }
        for (uint64_t t = from; t < to; ++t)
            dst[t - sampleTime] = at(c, t).load(std::memory_order_relaxed);
    }
    // Whatever the writer gave up while we read may have been torn: it is missed too.
    std::atomic_thread_fence(std::memory_order_acquire);
    // A gap during the copy voids all of it, since the slots may now belong to other times.
    if (m_generation.load(std::memory_order_relaxed) != generation)
        to = from;
    // If the start moved from 100 to 190 during that read, only [190, 200) still counts, and the
    // fills below silence the 10 frames already copied before it.
    from = std::min(std::max(from, m_start.load(std::memory_order_relaxed)), to);
    for (uint32_t c = 0; c < std::min(count, m_channels); ++c) {
        float *dst = channels[c];
        if (!dst)
            continue;
        std::fill(dst, dst + (from - sampleTime), 0.0f);
        std::fill(dst + (to - sampleTime), dst + frames, 0.0f);
    }
    // Counted in frames, not per channel.
    const uint64_t missed = frames - (to - from);
    if (missed)
        m_misses.fetch_add(missed, std::memory_order_relaxed);
    return missed == 0;
}
