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

#include "audiounit/AUBase.h"
#include "StreamingUnit.h"

#include <memory>
#include <mutex>

namespace platform::audiounit {

enum : AudioUnitParameterID {
    kTimePitchParamRate = 0,
    kTimePitchParamPitch = 1,
};

class StretchBackend;

class TimePitchUnit : public StreamingUnit<StretchBackend> {
public:
    static constexpr uint32_t kSubType = VLFourCC("tmpt");

    explicit TimePitchUnit(ComponentInstance *instance);
    ~TimePitchUnit() override;

    OSStatus Initialize() override;

private:
    void readParameters(double &rate, double &cents) const;
    void rebuildLocked() override;

    double m_sampleRate = 0.0;
    uint32_t m_channels = 0;
    double m_builtRate = 0.0;
    double m_builtCents = 0.0;
};

} // namespace platform::audiounit
