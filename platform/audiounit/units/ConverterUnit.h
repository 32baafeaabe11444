// The format converter ('aufc'/'conv'), also registered as the resampler unit
// ('aufc'/'ZSRC'/'iZtp'). Input and output formats may differ in rate and channel count:
//   - channels: a mono input goes to every output channel; otherwise channels are copied
//     up to the smaller count and extra outputs are silent;
//   - rate: resampled by the resampler (libsoxr) at the render quality's filter, output
//     aligned with input (latency 0; the unit pulls ahead by the filter's look-ahead);
//   - equal rates and channel counts: an exact copy (the pull goes through with the
//     caller's time stamp).
// The resampler unit always resamples, equal rates included.
//
// Threads: a change of render quality, or of the input rate (the channel count stays),
// while initialized builds a new filter on the setter's thread; the render thread switches
// to it at the next slice, so a running graph can take each file at its own rate.
#pragma once

#include "audiounit/AUBase.h"
#include "RateStreamer.h"
#include "ResampleBackend.h"

#include <atomic>
#include <mutex>

namespace platform::audiounit {

class ConverterUnit : public AUBase {
public:
    static constexpr uint32_t kSubType = VLFourCC("conv");
    static constexpr uint32_t kResamplerSubType = VLFourCC("ZSRC");
    static constexpr uint32_t kResamplerManufacturer = VLFourCC("iZtp");

    // `alwaysResample`: the resampler unit's behaviour.
    ConverterUnit(ComponentInstance *instance, bool alwaysResample);
    ~ConverterUnit() override;

    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus Render(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames) override;
    uint32_t Version() override { return 0x00010000; }
    double GetLatency() override { return 0.0; }
    std::vector<ChannelInfo> SupportedNumChannels() override { return {ChannelInfo{-2, -2}}; }
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const PropertyValue &value) override;
    bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                const VLAudioStreamDescription &previous,
                                const VLAudioStreamDescription &format) override;

    // Whether the unit resamples now.
    bool resamples() const { return m_resample.load(std::memory_order_acquire); }

private:
    void spreadChannels(uint32_t filled, uint32_t frames);
    OSStatus renderIdentityInPlace(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames,
                                   AudioBufferList &out);
    // Under m_setup: the streamer's memory for an input rate, kept while it suffices.
    bool allocateStreamer(double inputRate);
    // Under m_setup, initialized: resamples from the next slice on at the new input rate.
    OSStatus changeInputRate(double rate);

    const bool m_alwaysResample;
    std::mutex m_setup;   // quality changes, initialize, cleanup and reset
    bool m_ready = false;
    std::atomic<bool> m_resample{false};
    bool m_streamerStarted = false;
    int64_t m_streamerCapacity = 0;
    uint32_t m_inputChannels = 0;
    std::array<AudioBuffer, kMaxStreamChannels> m_pullRecords{};   // render thread only
    uint32_t m_outputChannels = 0;
    uint32_t m_convertedChannels = 0;   // channels that go through the resampler
    double m_inputRate = 0.0;
    double m_outputRate = 0.0;
    uint32_t m_builtQuality = 0;
    RateStreamer<ResampleBackend> m_streamer;
};

} // namespace platform::audiounit
