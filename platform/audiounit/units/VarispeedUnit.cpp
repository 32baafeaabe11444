#include "VarispeedUnit.h"

#include <array>
#include <cmath>

namespace platform::audiounit {

namespace {

constexpr float kMinRate = 0.25f;
constexpr float kMaxRate = 4.0f;
constexpr float kMaxCents = 2400.0f;
constexpr std::array<AUParameterDefinition, 2> kDefinitions{{
    {kVarispeedParamPlaybackRate, "Playback Rate", kParameterUnitRate, kMinRate, kMaxRate, 1.0f},
    {kVarispeedParamPlaybackCents, "Playback Cents", kParameterUnitCents, -kMaxCents, kMaxCents, 0.0f},
}};
constexpr AUParameterTable kParameters(kDefinitions);
// Pulls below this size cost more in calls than they save in look-ahead.
constexpr int64_t kMinPull = 64;
constexpr int64_t kDropScratch = 1024;

} // namespace

VarispeedUnit::VarispeedUnit(ComponentInstance *instance) : StreamingUnit(instance, kParameters)
{
}

VarispeedUnit::~VarispeedUnit() = default;

double VarispeedUnit::effectiveRate(float rate, float cents)
{
    const double r = kParameters.clamped(kVarispeedParamPlaybackRate, rate);
    const double c = kParameters.clamped(kVarispeedParamPlaybackCents, cents);
    return r * std::exp2(c / 1200.0);
}

double VarispeedUnit::currentRate() const
{
    return effectiveRate(Globals()->GetParameter(kVarispeedParamPlaybackRate),
                         Globals()->GetParameter(kVarispeedParamPlaybackCents));
}

std::unique_ptr<ResampleBackend> VarispeedUnit::makeBackendLocked(bool prime)
{
    // Playing at rate r reads the input as if it ran at r times its rate.
    m_builtRate = currentRate();
    m_builtQuality = GetRenderQuality();
    return ResampleBackend::make(m_inputRate * m_builtRate, m_outputRate, m_channels, m_builtQuality, prime,
                                 int64_t(GetMaxFramesPerSlice()), true);
}

OSStatus VarispeedUnit::Initialize()
{
    std::lock_guard<std::mutex> lock(m_setup);
    m_ready = false;
    m_streamer.teardown();
    const VLAudioStreamDescription &in = GetInput(0)->GetStreamFormat();
    const VLAudioStreamDescription &out = GetOutput(0)->GetStreamFormat();
    if (in.channels() != out.channels() || in.channels() == 0 || in.channels() > kMaxStreamChannels)
        return kFormatNotSupportedErr;
    m_inputRate = in.rate();
    m_outputRate = out.rate();
    m_channels = out.channels();
    auto backend = makeBackendLocked(false);
    if (!backend)
        return kFormatNotSupportedErr;
    // The history holds the warm-up behind the present position, the resampler's look-ahead
    // (both about 2048 frames of the faster side) and a pull, for the fastest rate there is.
    const double fastest = double(kMaxRate) * 4.0 * std::max(1.0, m_inputRate / m_outputRate);
    const auto maxPull = int64_t(GetMaxFramesPerSlice());
    const auto capacity = int64_t(std::ceil(8192.0 * fastest)) + 4 * maxPull;
    if (!m_streamer.allocate(m_channels, maxPull, kMinPull, capacity, kDropScratch))
        return kOutOfMemoryErr;
    m_streamer.start(std::move(backend));
    m_ready = true;
    return kNoErr;
}

void VarispeedUnit::rebuildLocked()
{
    if (!m_ready || (currentRate() == m_builtRate && GetRenderQuality() == m_builtQuality))
        return;
    // Built here, on the setter's thread; the render thread only swaps it in.
    if (auto backend = makeBackendLocked(true))
        m_streamer.publish(std::move(backend));
}

OSStatus VarispeedUnit::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                    const PropertyValue &value)
{
    if (id != kPropertyRenderQuality)
        return AUBase::SetProperty(id, scope, element, value);
    return setRenderQualityThen(*this, scope, element, value, [this] {
        std::lock_guard<std::mutex> lock(m_setup);
        rebuildLocked();
    });
}

} // namespace platform::audiounit
