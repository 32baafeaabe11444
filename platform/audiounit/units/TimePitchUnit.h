// The time-pitch unit ('aufc'/'tmpt'): changes a stream's speed without changing its
// pitch, and its pitch without changing its speed, over the time-stretch engine (Rubber
// Band). It pulls input bus 0 as needed to make the frames asked for.
//
// Parameters (global scope, element 0): rate (1/32 to 32; output length = input length /
// rate) and pitch in cents (-2400 to 2400). Output frame k belongs to input time k x rate
// (latency 0): the engine's own delay is removed inside, and the unit pulls ahead of its
// output by the engine's look-ahead (about half a second at rate 1, more when faster).
// Input and output formats have the same rate and channel count.
//
// Threads: parameters may be set from any thread while it renders. The engine takes a fixed
// ratio, so a change builds a new one on the setter's thread; the render thread switches to
// it at the next slice, feeding it again from shortly before the present input position,
// which costs that slice the engine's look-ahead in processing. Changes are meant to be
// occasional, not per-slice automation.
#pragma once

#include "AUBase.h"
#include "RateStreamer.h"

#include <memory>
#include <mutex>

namespace platform::audiounit {

enum : AudioUnitParameterID {
    kTimePitchParamRate = 0,
    kTimePitchParamPitch = 1,
};

class StretchBackend;

class TimePitchUnit : public AUBase {
public:
    static constexpr uint32_t kSubType = VLFourCC("tmpt");

    explicit TimePitchUnit(ComponentInstance *instance);
    ~TimePitchUnit() override;

    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus Render(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames) override;
    uint32_t Version() override { return 0x00010000; }
    double GetLatency() override { return 0.0; }
    std::vector<AudioUnitParameterID> GetParameterList(AudioUnitScope scope) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, ParameterInfo &info) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float value,
                          uint32_t bufferOffsetFrames) override;

private:
    void readParameters(double &rate, double &cents) const;
    void rebuildLocked();

    std::mutex m_setup;   // setters, initialize, cleanup and reset
    bool m_ready = false;
    double m_sampleRate = 0.0;
    uint32_t m_channels = 0;
    double m_builtRate = 0.0;
    double m_builtCents = 0.0;
    RateStreamer<StretchBackend> m_streamer;
};

} // namespace platform::audiounit
