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
// Threads: a change of render quality while initialized builds a new filter on the
// setter's thread; the render thread switches to it at the next slice.
#pragma once

#include "audiounit/AUBase.h"
#include "RateStreamer.h"
#include "ResampleBackend.h"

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

    // Whether the unit resamples (as set up by the last Initialize).
    bool resamples() const { return m_resample; }

private:
    void spreadChannels(uint32_t filled, uint32_t frames);

    const bool m_alwaysResample;
    std::mutex m_setup;   // quality changes, initialize, cleanup and reset
    bool m_ready = false;
    bool m_resample = false;
    uint32_t m_inputChannels = 0;
    uint32_t m_outputChannels = 0;
    uint32_t m_convertedChannels = 0;   // channels that go through the resampler
    double m_inputRate = 0.0;
    double m_outputRate = 0.0;
    uint32_t m_builtQuality = 0;
    RateStreamer<ResampleBackend> m_streamer;
};

} // namespace platform::audiounit
