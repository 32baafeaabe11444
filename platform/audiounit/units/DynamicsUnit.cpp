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

    // One set of parameters per slice.
    Settings s;
    s.threshold = parameter(kDynamicsParamThreshold);
    s.headroom = parameter(kDynamicsParamHeadroom);
    s.expansionRatio = parameter(kDynamicsParamExpansionRatio);
    s.expansionThreshold = parameter(kDynamicsParamExpansionThreshold);
    s.masterGain = parameter(kDynamicsParamMasterGain);
    const double attack = std::exp(-1.0 / (parameter(kDynamicsParamAttackTime) * m_sampleRate));
    const double release = std::exp(-1.0 / (parameter(kDynamicsParamReleaseTime) * m_sampleRate));

    double envelope = m_envelope;
    for (uint32_t k = 0; k < frames; ++k) {
        double peak = 0.0;
        for (uint32_t c = 0; c < channels; ++c) {
            const double a = std::fabs(double(inBuffer.channel(c)[k]));
            if (a > peak)   // NaN never is
                peak = a;
        }
        peak = std::min(peak, kMaxPeak);
        envelope = peak + (peak > envelope ? attack : release) * (envelope - peak);
        const double levelDb = 20.0 * std::log10(std::max(envelope, 1.0e-15));
        const double gainDb = gainFor(levelDb, s);
        const auto gain = gainDb <= kSilentGainDb ? 0.0f : float(std::pow(10.0, gainDb / 20.0));
        for (uint32_t c = 0; c < channels; ++c)
            outBuffer.channel(c)[k] = inBuffer.channel(c)[k] * gain;
    }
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
