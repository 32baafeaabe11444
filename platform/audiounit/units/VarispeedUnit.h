// The varispeed unit ('aufc'/'vari'): plays its input faster or slower, pitch following
// the speed, as a tape would. Output N frames take about N x rate input frames from input
// bus 0 (a connection or a render callback), resampled by the resampler (libsoxr).
//
// Parameters (global scope, element 0): playback rate (0.25 to 4) and playback cents
// (-2400 to 2400); the effective rate is rate x 2^(cents / 1200). The render-quality
// property picks the resampler's filter. Output is aligned with input (latency 0): the
// unit pulls ahead of its output by the resampler's look-ahead.
//
// Threads: parameters may be set from any thread while it renders; the new rate takes
// effect at the start of the next slice, continuing from the same input position.
#pragma once

#include "audiounit/AUBase.h"
#include "StreamingUnit.h"
#include "ResampleBackend.h"

#include <mutex>

namespace platform::audiounit {

enum : AudioUnitParameterID {
    kVarispeedParamPlaybackRate = 0,
    kVarispeedParamPlaybackCents = 1,
};

class VarispeedUnit : public StreamingUnit<ResampleBackend> {
public:
    static constexpr uint32_t kSubType = VLFourCC("vari");

    explicit VarispeedUnit(ComponentInstance *instance);
    ~VarispeedUnit() override;

    // rate x 2^(cents / 1200), each clamped to its range (non-finite values: the default).
    static double effectiveRate(float rate, float cents);

    OSStatus Initialize() override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const PropertyValue &value) override;

private:
    double currentRate() const;
    // A backend for the present rate and quality; m_setup held.
    std::unique_ptr<ResampleBackend> makeBackendLocked(bool prime);
    void rebuildLocked() override;

    double m_inputRate = 0.0;
    double m_outputRate = 0.0;
    uint32_t m_channels = 0;
    double m_builtRate = 0.0;
    uint32_t m_builtQuality = 0;
};

} // namespace platform::audiounit
