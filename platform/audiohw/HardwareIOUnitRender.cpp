// The hardware unit's real-time half: the device callback and the render it drives. Nothing
// here allocates, frees, locks or waits.
#include "HardwareIOUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <time.h>

namespace platform::audiohw {

using namespace audiounit;

namespace {

// Monotonic, so setting the wall clock does not disturb the load worked out from two readings. The
// seconds are widened before the multiplication, which keeps it in 64 bits.
int64_t nowNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Starts at `from`, so that one failed slice can be blanked without touching the slices before it.
void silence(float *const *channels, uint32_t count, uint32_t from, uint32_t frames)
{
    for (uint32_t c = 0; c < count; ++c)
        std::memset(channels[c] + from, 0, size_t(frames) * sizeof(float));
}

} // namespace

void HardwareIOUnit::deviceCallback(void *refCon, float *const *channels, uint32_t channelCount, uint32_t frames,
                                    double sampleTime)
{
    auto *gate = static_cast<Gate *>(refCon);
    // Raised before `open` is read. In the other order stop could close the gate, find nobody
    // inside and go on, while this callback had already seen the gate open and entered the graph.
    gate->inside.fetch_add(1);
    if (gate->open.load())
        gate->unit->renderDevice(channels, channelCount, frames, sampleTime);
    else
        silence(channels, channelCount, 0, frames);
    // The last step, after the unit and the buffers have been used, since stop takes zero as leave
    // to go on.
    gate->inside.fetch_sub(1);
}

void HardwareIOUnit::captureCallback(void *refCon, const float *const *channels, uint32_t channelCount,
                                     uint32_t frames, double sampleTime)
{
    auto *gate = static_cast<Gate *>(refCon);
    gate->inside.fetch_add(1);
    // Behind a closed gate the captured frames are dropped; unlike the output side, there is no
    // device buffer that must be filled.
    if (gate->open.load())
        gate->unit->captureDevice(channels, channelCount, frames, sampleTime);
    gate->inside.fetch_sub(1);
}

// Hands the captured cycle to the input callback slice by slice; the callee fetches each
// slice through RenderBus(1) while m_captured points at it.
void HardwareIOUnit::captureDevice(const float *const *channels, uint32_t channelCount, uint32_t frames,
                                   double sampleTime)
{
    const RenderCallbackStruct callback = m_inputCallback;
    // Without a callback nobody could fetch the slices, as RenderBus hands them out just during
    // that call.
    if (!callback.inputProc)
        return;
    // At least 1, since a slice of 0 frames would never finish the loop. With slices of 512, a
    // cycle of 1200 frames is handed over as 512, 512 and 176, at sample times +0, +512 and +1024.
    const uint32_t slice = std::max<uint32_t>(GetMaxFramesPerSlice(), 1);
    m_capturedCount = std::min(channelCount, kMaxDeviceChannels);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, slice);
        for (uint32_t c = 0; c < m_capturedCount; ++c)
            m_captured[c] = channels[c] + done;
        TimeStamp ts;
        ts.sampleTime = sampleTime + done;
        ts.flags = kTimeStampSampleTimeValid;
        uint32_t flags = 0;
        // No buffer list is passed, as the samples travel through RenderBus. What the callee
        // returns is not looked at: if it fails, the next slice follows all the same.
        callback.inputProc(callback.inputProcRefCon, &flags, &ts, 1, n, nullptr);
        done += n;
    }
    // Shuts RenderBus(1) again: m_captured still points into buffers that belong to the backend
    // once this callback is over.
    m_capturedCount = 0;
}

OSStatus HardwareIOUnit::RenderBus(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t bus, uint32_t frames)
{
    if (bus != 1)
        return AUBase::RenderBus(ioActionFlags, timeStamp, bus, frames);
    // Only inside the input callback is there a slice to hand out.
    if (!m_enableInput || m_capturedCount == 0)
        return kNoConnectionErr;
    AUOutputElement *out = GetOutput(1);
    const uint32_t mapSize = m_inputMapSize.load(std::memory_order_acquire);
    const uint32_t delivered = out->NumberChannels();
    for (uint32_t k = 0; k < delivered; ++k) {
        float *dst = out->GetChannelData(k);
        if (!dst)
            continue;
        // Without a map, delivered channel k takes device input k. With the map {1, -1} and three
        // delivered channels, channel 0 takes input 1, channel 1 is silent by its entry and
        // channel 2 because the map ends before it.
        const int32_t source = mapSize ? (k < mapSize ? m_inputMap[k].load(std::memory_order_relaxed) : -1) : int32_t(k);
        // SetProperty limits a map's length but not its values, so the source is checked against
        // what this cycle captured; one beyond that gives silence and no error.
        if (source >= 0 && uint32_t(source) < m_capturedCount)
            std::memcpy(dst, m_captured[size_t(source)], size_t(frames) * sizeof(float));
        else
            std::memset(dst, 0, size_t(frames) * sizeof(float));
    }
    return kNoErr;
}

void HardwareIOUnit::renderDevice(float *const *channels, uint32_t channelCount, uint32_t frames, double sampleTime)
{
    const int64_t begin = nowNanos();
    const uint32_t slice = std::max<uint32_t>(GetMaxFramesPerSlice(), 1);
    AudioBufferList &list = m_deviceBuffers.list();
    const uint32_t count = std::min(channelCount, m_deviceBuffers.recordCount());
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, slice);
        list.numberBuffers = count;
        // The records point straight into the device's buffers at this slice's offset, and are set
        // anew each time because the offset and the byte size change.
        for (uint32_t c = 0; c < count; ++c)
            list.buffers[c] = AudioBuffer{1, n * uint32_t(sizeof(float)), channels[c] + done};
        TimeStamp ts;
        ts.sampleTime = sampleTime + done;
        ts.flags = kTimeStampSampleTimeValid;
        uint32_t flags = 0;
        // A failed slice is blanked on all of the stream's channels, including those beyond
        // `count`, and the next slice is tried afresh.
        if (render(&flags, ts, 0, n, list) != kNoErr)
            silence(channels, channelCount, done, n);
        done += n;
    }
    const double rate = GetOutput(0)->GetStreamFormat().rate();
    // Work over the cycle's length: 512 frames at 48000 Hz last 10.67 ms, so 2 ms of rendering
    // stores 0.1875. An empty cycle keeps the last value and avoids a division by zero.
    if (frames > 0 && rate > 0.0)
        m_load.store(double(nowNanos() - begin) * 1e-9 * rate / frames, std::memory_order_relaxed);
}

OSStatus HardwareIOUnit::Render(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames)
{
    AUInputElement *in = GetInput(0);
    AUOutputElement *out = GetOutput(0);
    // An inactive input is no error: nothing is pulled, `inputs` becomes 0 and each channel below
    // is cleared.
    const bool active = in->IsActive();
    // A failing pull returns before the ramp, so m_volume stays put and the next successful render
    // makes up the change.
    if (active)
        if (const OSStatus s = PullInput(0, ioActionFlags, timeStamp, frames); s != kNoErr)
            return s;
    const uint32_t inputs = active ? in->NumberChannels() : 0;
    const uint32_t mapSize = m_outputMapSize.load(std::memory_order_acquire);
    const uint32_t deviceChannels = out->NumberChannels();
    for (uint32_t d = 0; d < deviceChannels; ++d) {
        float *dst = out->GetChannelData(d);
        if (!dst)
            continue;
        const int32_t source =
            mapSize ? (d < mapSize ? m_outputMap[d].load(std::memory_order_relaxed) : -1) : int32_t(d);
        const float *src = source >= 0 && uint32_t(source) < inputs ? in->GetChannelData(uint32_t(source)) : nullptr;
        if (src)
            std::memmove(dst, src, size_t(frames) * sizeof(float));
        else
            std::memset(dst, 0, size_t(frames) * sizeof(float));
    }

    // The volume moves from where the last render left it to the parameter's value across
    // this render, so a change never clicks.
    const float target = std::clamp(Globals()->GetParameter(kParamVolume), 0.0f, 1.0f);
    const float from = m_volume;
    // Skipped at a steady full volume, where the factor would be 1; a steady lower volume still
    // has to be applied, with a step of 0. From 1 to 0.5 over 4 frames the factors are 0.875,
    // 0.75, 0.625 and 0.5, so the last frame lands on the target.
    if (target != from || from != 1.0f) {
        const float step = (target - from) / float(std::max<uint32_t>(frames, 1));
        for (uint32_t d = 0; d < deviceChannels; ++d) {
            float *dst = out->GetChannelData(d);
            if (!dst)
                continue;
            for (uint32_t k = 0; k < frames; ++k)
                dst[k] *= from + step * float(k + 1);
        }
        m_volume = target;
    }
    if (!active)
        ioActionFlags |= kRenderOutputIsSilence;
    return kNoErr;
}

} // namespace platform::audiohw
