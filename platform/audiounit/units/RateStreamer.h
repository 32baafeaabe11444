// What the units that change a stream's rate or length share (varispeed, time-pitch, the
// format converter): they pull input ahead of their output from input bus 0, keep it by
// input frame index, feed it to a converter ("backend") and hand out what it makes.
//
// Output frame k of a backend belongs to input time origin + k x inputPerOutput(): the
// converters here keep their output aligned with their input, so the units have no
// latency; the cost is that a pull may run ahead of the output by the converter's
// look-ahead.
//
// The converters take a fixed ratio, so a change of rate or quality builds a new backend
// on the setter's thread (allocating, primed with silence so that its buffers have grown)
// and publishes it; the render thread adopts it at the start of its next slice. The new
// backend is fed again from a little before the present input position (its warm-up,
// kept in the history) and its output up to that position is dropped, so the signal goes
// on from where it was, at the new ratio. The old backend goes to a "retired" slot that
// the next setter (or reset/teardown) frees: the render thread never allocates or frees.
//
// A backend B provides:
//   int64_t process(const float *const *in, int64_t frames, int64_t *consumed,
//                   float *const *out, int64_t capacity);   // frames made, -1 on failure
//   double inputPerOutput() const;
//   int64_t warmup() const;          // history frames it wants before the switch point
//   int64_t primedInput() const;     // silence it was fed at creation (0 when fresh)
//   int64_t primedOutput() const;    // output frames that silence gave (already taken)
//   int64_t minimumInput() const;    // the least input one process() call takes
//   void restart();                  // back to a fresh stream (allocates; never on render)
#pragma once

#include "audiounit/AUBase.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::audiounit {

// The converters' channel limit (the resampler's and the time-stretch engine's).
constexpr uint32_t kMaxStreamChannels = 64;

// Input frames by index (0 = the first frame pulled since the last reset), holding
// [begin(), end()). Memory is allocated once; making room slides the frames still
// needed to the front. Everything but allocate() is real-time safe.
class InputHistory {
public:
    bool allocate(uint32_t channels, int64_t capacity)
    {
        try {
            m_data.assign(channels, std::vector<float>(size_t(capacity), 0.0f));
        } catch (...) {
            m_data.clear();
            return false;
        }
        m_capacity = capacity;
        clear();
        return true;
    }
    void deallocate()
    {
        m_data.clear();
        m_capacity = 0;
        clear();
    }
    void clear() { m_base = m_begin = m_end = 0; }
    int64_t begin() const { return m_begin; }
    int64_t end() const { return m_end; }
    int64_t capacity() const { return m_capacity; }
    uint32_t channels() const { return uint32_t(m_data.size()); }
    // Frame `index` of a channel, begin() <= index <= end().
    const float *at(uint32_t channel, int64_t index) const { return m_data[channel].data() + (index - m_base); }

    // Room for up to `frames` more frames. Frames before `wantKeep` may go; when that is not
    // enough, frames up to `mustKeep` go too. Answers the room there is (<= frames).
    int64_t makeRoom(int64_t frames, int64_t wantKeep, int64_t mustKeep)
    {
        if (m_end - m_base + frames <= m_capacity)
            return frames;
        mustKeep = std::clamp(mustKeep, m_begin, m_end);
        int64_t from = std::clamp(wantKeep, m_begin, mustKeep);
        if (m_capacity - (m_end - from) < frames)
            from = mustKeep;
        const int64_t held = m_end - from;
        for (auto &channel : m_data)
            std::memmove(channel.data(), channel.data() + (from - m_base), size_t(held) * sizeof(float));
        m_base = m_begin = from;
        return std::min(frames, m_capacity - held);
    }
    float *tail(uint32_t channel) { return m_data[channel].data() + (m_end - m_base); }
    void commit(int64_t frames) { m_end += frames; }

private:
    std::vector<std::vector<float>> m_data;
    int64_t m_capacity = 0;
    int64_t m_base = 0;    // index of m_data[c][0]
    int64_t m_begin = 0;
    int64_t m_end = 0;
};

// The render quality is a standard property: the base stores it only after a unit's
// SetProperty declined it. A unit that builds its filter from the stored value lets the
// standard handling run first through this (re-entering setProperty, which the flag
// sends on to the base), then calls `then` on success.
inline bool &applyingRenderQuality()
{
    static thread_local bool applying = false;
    return applying;
}

template <class Then>
OSStatus setRenderQualityThen(AUBase &unit, AudioUnitScope scope, AudioUnitElement element,
                              const PropertyValue &value, Then then)
{
    bool &applying = applyingRenderQuality();
    if (applying)
        return kInvalidPropertyErr;
    applying = true;
    const OSStatus status = unit.setProperty(kPropertyRenderQuality, scope, element, value);
    applying = false;
    if (status == kNoErr)
        then();
    return status;
}

template <class Backend>
class RateStreamer {
public:
    RateStreamer() = default;
    ~RateStreamer() { teardown(); }
    RateStreamer(const RateStreamer &) = delete;
    RateStreamer &operator=(const RateStreamer &) = delete;

    // --- Setup (never on the render thread) ---

    // `channels` converted channels; pulls of at most `maxPull` frames, at least `minPull`;
    // `historyCapacity` frames of input kept; drops go through a scratch of `scratchFrames`.
    bool allocate(uint32_t channels, int64_t maxPull, int64_t minPull, int64_t historyCapacity,
                  int64_t scratchFrames)
    {
        m_channels = channels;
        m_maxPull = std::max<int64_t>(1, maxPull);
        m_minPull = std::clamp<int64_t>(minPull, 1, m_maxPull);
        if (!m_history.allocate(channels, std::max(historyCapacity, 2 * m_maxPull + m_minPull)))
            return false;
        try {
            m_scratch.assign(channels, std::vector<float>(size_t(std::max<int64_t>(scratchFrames, 1)), 0.0f));
        } catch (...) {
            return false;
        }
        clearPositions();
        return true;
    }
    // Takes the first backend (fresh, not primed) and frees any other.
    void start(std::unique_ptr<Backend> backend)
    {
        delete m_pending.exchange(nullptr);
        delete m_retired.exchange(nullptr);
        m_current.reset(backend.release());
        clearPositions();
    }
    // Frees everything; the streamer needs allocate() and start() again.
    void teardown()
    {
        delete m_pending.exchange(nullptr);
        delete m_retired.exchange(nullptr);
        m_current.reset();
        m_history.deallocate();
        m_scratch.clear();
    }

    // A rebuilt backend for the render thread to adopt. Setter threads call this one at a
    // time (their caller's lock); it may run while the render thread renders.
    void publish(std::unique_ptr<Backend> next)
    {
        // The render thread puts a backend in the retired slot only while it is empty and
        // never touches it again, so whoever empties the slot may free what was in it.
        delete m_retired.exchange(nullptr, std::memory_order_acq_rel);
        delete m_pending.exchange(next.release(), std::memory_order_acq_rel);
    }

    // Back to input frame 0 with nothing held; a published backend is taken now. Not
    // concurrent with render (the host's render lock), but setters may still publish.
    void reset()
    {
        if (Backend *next = m_pending.exchange(nullptr, std::memory_order_acq_rel))
            m_current.reset(next);
        delete m_retired.exchange(nullptr, std::memory_order_acq_rel);
        if (m_current)
            m_current->restart();
        clearPositions();
    }

    // --- Render thread ---

    // Renders into output element 0's buffers of `unit`; kUnspecifiedErr when one is missing.
    OSStatus renderOutput(AUBase &unit, uint32_t frames)
    {
        AudioBufferList &list = unit.GetOutput(0)->GetBufferList();
        std::array<float *, kMaxStreamChannels> out{};
        for (uint32_t c = 0; c < m_channels; ++c) {
            out[c] = list.channel(c);
            if (!out[c])
                return kUnspecifiedErr;
        }
        return render(unit, out.data(), frames);
    }

    // Fills out[0 .. channels) with `frames` frames, pulling input bus 0 of `unit` as needed.
    // Real-time safe (beyond the pulls and what the backend itself does).
    OSStatus render(AUBase &unit, float *const *out, int64_t frames)
    {
        if (!m_current)
            return kUninitializedErr;
        adoptPending();
        std::array<float *, kMaxStreamChannels> dst{};
        std::array<float *, kMaxStreamChannels> scratch{};
        std::array<const float *, kMaxStreamChannels> src{};
        for (uint32_t c = 0; c < m_channels; ++c)
            scratch[c] = m_scratch[c].data();
        const int64_t scratchFrames = int64_t(m_scratch.empty() ? 0 : m_scratch[0].size());
        int64_t produced = 0;
        int idle = 0;
        while (produced < frames) {
            const bool dropping = m_drop > 0;
            for (uint32_t c = 0; c < m_channels; ++c) {
                dst[c] = out[c] + produced;
                src[c] = m_history.at(c, m_fedEnd);
            }
            const int64_t capacity = dropping ? std::min(m_drop, scratchFrames) : frames - produced;
            int64_t consumed = 0;
            const int64_t made = m_current->process(src.data(), m_history.end() - m_fedEnd, &consumed,
                                                    dropping ? scratch.data() : dst.data(), capacity);
            if (made < 0)
                return fail(out, produced, frames, kUnspecifiedErr);
            m_fedEnd += consumed;
            m_coreOut += made;
            if (dropping)
                m_drop -= made;
            else
                produced += made;
            if (made > 0 || consumed > 0) {
                idle = 0;
                continue;
            }
            // Needs input. A backend that takes none after two pulls is broken: stop
            // rather than pull forever.
            if (++idle > 2 && m_history.end() - m_fedEnd >= m_current->minimumInput())
                return fail(out, produced, frames, kUnspecifiedErr);
            const OSStatus status = pull(unit, frames - produced + m_drop);
            if (status != kNoErr)
                return fail(out, produced, frames, status);
        }
        return kNoErr;
    }

    // The input time the next output frame belongs to.
    double inputPosition() const
    {
        return m_current ? double(m_origin) + double(m_coreOut + m_drop) * m_current->inputPerOutput() : 0.0;
    }

private:
    void clearPositions()
    {
        m_history.clear();
        m_origin = 0;
        m_coreOut = 0;
        m_fedEnd = 0;
        m_drop = 0;
    }

    OSStatus fail(float *const *out, int64_t produced, int64_t frames, OSStatus status)
    {
        for (uint32_t c = 0; c < m_channels; ++c)
            std::fill(out[c] + produced, out[c] + frames, 0.0f);
        return status;
    }

    void adoptPending()
    {
        // Only the render thread fills the retired slot, so an empty slot stays empty
        // until the store below.
        if (!m_pending.load(std::memory_order_acquire) || m_retired.load(std::memory_order_acquire))
            return;
        Backend *next = m_pending.exchange(nullptr, std::memory_order_acq_rel);
        if (!next)
            return;
        const double position = inputPosition();
        const int64_t wanted = int64_t(std::floor(position)) - next->warmup();
        const int64_t from = std::clamp(wanted, m_history.begin(), m_history.end());
        m_origin = from - next->primedInput();
        const auto k = int64_t(std::llround((position - double(m_origin)) / next->inputPerOutput()));
        m_drop = std::max<int64_t>(0, k - next->primedOutput());
        m_coreOut = next->primedOutput();
        m_fedEnd = from;
        m_retired.store(m_current.release(), std::memory_order_release);
        m_current.reset(next);
    }

    OSStatus pull(AUBase &unit, int64_t outputWanted)
    {
        const double perOutput = m_current->inputPerOutput();
        const auto estimate = int64_t(std::ceil(double(outputWanted) * perOutput)) + 1;
        int64_t frames = std::clamp(estimate, std::max(m_minPull, m_current->minimumInput()), m_maxPull);
        const int64_t keep = int64_t(std::floor(inputPosition())) - m_current->warmup();
        frames = m_history.makeRoom(frames, keep, m_fedEnd);
        if (frames <= 0)
            return kUnspecifiedErr;
        TimeStamp stamp;
        stamp.sampleTime = double(m_history.end());
        stamp.flags = kTimeStampSampleTimeValid;
        uint32_t flags = 0;
        const OSStatus status = unit.PullInput(0, flags, stamp, uint32_t(frames));
        if (status != kNoErr)
            return status;
        AUInputElement *input = unit.GetInput(0);
        for (uint32_t c = 0; c < m_channels; ++c) {
            const float *from = input ? input->GetChannelData(c) : nullptr;
            float *to = m_history.tail(c);
            if (from)
                std::memcpy(to, from, size_t(frames) * sizeof(float));
            else
                std::fill(to, to + frames, 0.0f);
        }
        m_history.commit(frames);
        return kNoErr;
    }

    uint32_t m_channels = 0;
    int64_t m_maxPull = 1;
    int64_t m_minPull = 1;
    InputHistory m_history;
    std::vector<std::vector<float>> m_scratch;
    std::unique_ptr<Backend> m_current;              // the render thread's
    std::atomic<Backend *> m_pending{nullptr};       // published, not yet adopted
    std::atomic<Backend *> m_retired{nullptr};       // replaced, for a setter to free
    int64_t m_origin = 0;    // input time of the current backend's output frame 0
    int64_t m_coreOut = 0;   // output frames the current backend has made
    int64_t m_fedEnd = 0;    // input frames given to the current backend
    int64_t m_drop = 0;      // output frames still to drop after a switch
};

} // namespace platform::audiounit
