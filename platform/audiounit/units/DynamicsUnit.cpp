#include "DynamicsUnit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace platform::audiounit {

namespace {

constexpr std::array<AUParameterDefinition, 7> kDefinitions{{
    {kDynamicsParamThreshold, "Compression Threshold", kParameterUnitDecibels, -40.0f, 20.0f, -20.0f},
    {kDynamicsParamHeadroom, "Headroom", kParameterUnitDecibels, 0.1f, 40.0f, 5.0f},
    {kDynamicsParamExpansionRatio, "Expansion Ratio", kParameterUnitRate, 1.0f, 50.0f, 2.0f},
    {kDynamicsParamExpansionThreshold, "Expansion Threshold", kParameterUnitDecibels, -120.0f, 0.0f, -100.0f},
    {kDynamicsParamAttackTime, "Attack Time", kParameterUnitSeconds, 0.0001f, 0.2f, 0.001f},
    {kDynamicsParamReleaseTime, "Release Time", kParameterUnitSeconds, 0.01f, 3.0f, 0.05f},
    {kDynamicsParamMasterGain, "Master Gain", kParameterUnitDecibels, -40.0f, 40.0f, 0.0f},
}};
constexpr AUParameterTable kParameters(kDefinitions);

// Peaks above +120 dBFS are taken as +120: an infinite input must not poison the envelope.
constexpr double kMaxPeak = 1.0e6;
// Below this the gain is 0 (and no denormal is made).
constexpr double kSilentGainDb = -300.0;
// Channel counts up to this read their buffers through pointers taken once per slice.
constexpr uint32_t kMaxFastChannels = 8;

} // namespace

DynamicsUnit::DynamicsUnit(ComponentInstance *instance) : AUEffectBase(instance, true)
{
    kParameters.setDefaults(*Globals());
}

float DynamicsUnit::parameter(AudioUnitParameterID id) const
{
    return kParameters.clamped(id, Globals()->GetParameter(id));
}

double DynamicsUnit::gainFor(double levelDb, const Settings &s)
{
    double out = levelDb;
    if (s.threshold < 0.0 && levelDb > s.threshold) {
        // threshold .. 0 dBFS onto threshold .. threshold + headroom; never upwards.
        const double slope = std::min(1.0, s.headroom / -s.threshold);
        out = s.threshold + (levelDb - s.threshold) * slope;
    }
    if (levelDb < s.expansionThreshold)
        out -= (s.expansionThreshold - levelDb) * (std::max(1.0, s.expansionRatio) - 1.0);
    return out - levelDb + s.masterGain;
}

OSStatus DynamicsUnit::Initialize()
{
    const OSStatus status = AUEffectBase::Initialize();
    if (status != kNoErr)
        return status;
    const double rate = GetSampleRate();
    m_sampleRate = rate > 0.0 ? rate : 44100.0;
    m_envelope = 0.0;
    return kNoErr;
}

OSStatus DynamicsUnit::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    m_envelope = 0.0;
    return AUEffectBase::Reset(scope, element);
}

double DynamicsUnit::GetTailTime()
{
    return parameter(kDynamicsParamReleaseTime);
}

OSStatus DynamicsUnit::ProcessBufferLists(uint32_t &, const AudioBufferList &inBuffer, AudioBufferList &outBuffer,
                                          uint32_t frames)
{
    const uint32_t channels = std::min(inBuffer.numberBuffers, outBuffer.numberBuffers);
    for (uint32_t c = 0; c < channels; ++c)
        if (!inBuffer.channel(c) || !outBuffer.channel(c))
            return kUnspecifiedErr;

    // One set of parameters per slice; what follows from them is worked out again only when
    // one of them (or the rate) changed.
    const std::array<float, 7> raw{parameter(kDynamicsParamThreshold),        parameter(kDynamicsParamHeadroom),
                                   parameter(kDynamicsParamExpansionRatio),    parameter(kDynamicsParamExpansionThreshold),
                                   parameter(kDynamicsParamMasterGain),        parameter(kDynamicsParamAttackTime),
                                   parameter(kDynamicsParamReleaseTime)};
    if (!m_derived.valid || raw != m_derived.raw || m_derived.rate != m_sampleRate) {
        Derived &d = m_derived;
        d.valid = true;
        d.raw = raw;
        d.rate = m_sampleRate;
        d.settings.threshold = raw[0];
        d.settings.headroom = raw[1];
        d.settings.expansionRatio = raw[2];
        d.settings.expansionThreshold = raw[3];
        d.settings.masterGain = raw[4];
        d.attack = std::exp(-1.0 / (double(raw[5]) * m_sampleRate));
        d.release = std::exp(-1.0 / (double(raw[6]) * m_sampleRate));
        // Between the expansion and compression thresholds the gain is the master gain
        // alone: such levels skip the logarithm. The margins keep every level the exact
        // path would put on or beyond a threshold on that path, so the output is the same
        // sample for sample.
        const Settings &st = d.settings;
        d.flatGain = st.masterGain <= kSilentGainDb ? 0.0f : float(std::pow(10.0, st.masterGain / 20.0));
        d.flatLow = std::pow(10.0, st.expansionThreshold / 20.0) * (1.0 + 1.0e-6);
        d.flatHigh = st.threshold < 0.0 ? std::pow(10.0, st.threshold / 20.0) * (1.0 - 1.0e-6) : kMaxPeak * 2.0;
    }
    const Settings &s = m_derived.settings;
    const double attack = m_derived.attack, release = m_derived.release;
    const float flatGain = m_derived.flatGain;
    const double flatLow = m_derived.flatLow, flatHigh = m_derived.flatHigh;

    std::array<const float *, kMaxFastChannels> in{};
    std::array<float *, kMaxFastChannels> out{};
    const bool fast = channels <= kMaxFastChannels;
    for (uint32_t c = 0; fast && c < channels; ++c) {
        in[c] = inBuffer.channel(c);
        out[c] = outBuffer.channel(c);
    }

    double envelope = m_envelope;
    for (uint32_t k = 0; k < frames; ++k) {
        double peak = 0.0;
        for (uint32_t c = 0; c < channels; ++c) {
            const double a = std::fabs(double(fast ? in[c][k] : inBuffer.channel(c)[k]));
            if (a > peak)   // NaN never is
                peak = a;
        }
        peak = std::min(peak, kMaxPeak);
        envelope = peak + (peak > envelope ? attack : release) * (envelope - peak);
        float gain = flatGain;
        if (!(envelope >= flatLow && envelope <= flatHigh)) {
            const double levelDb = 20.0 * std::log10(std::max(envelope, 1.0e-15));
            const double gainDb = gainFor(levelDb, s);
            gain = gainDb <= kSilentGainDb ? 0.0f : float(std::pow(10.0, gainDb / 20.0));
        }
        if (fast) {
            for (uint32_t c = 0; c < channels; ++c)
                out[c][k] = in[c][k] * gain;
        } else {
            for (uint32_t c = 0; c < channels; ++c)
                outBuffer.channel(c)[k] = inBuffer.channel(c)[k] * gain;
        }
    }
    // Every envelope under 1e-15 reads as the same level: this one never reaches denormals.
    if (envelope < 1.0e-200)
        envelope = 0.0;
    m_envelope = envelope;
    return kNoErr;
}

std::vector<AudioUnitParameterID> DynamicsUnit::GetParameterList(AudioUnitScope scope)
{
    return scope == kScopeGlobal ? kParameters.ids() : std::vector<AudioUnitParameterID>{};
}

OSStatus DynamicsUnit::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, ParameterInfo &info)
{
    return scope == kScopeGlobal ? kParameters.info(id, info) : kInvalidParameterErr;
}

OSStatus DynamicsUnit::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                    float value, uint32_t bufferOffsetFrames)
{
    if (scope == kScopeGlobal && kParameters.find(id) && !std::isfinite(value))
        return kParamErr;
    return AUEffectBase::SetParameter(id, scope, element, value, bufferOffsetFrames);
}

} // namespace platform::audiounit
