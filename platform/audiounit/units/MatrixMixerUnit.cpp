/*
 * Mixes the channels of all input buses into the channels of all output buses through a matrix of
 * gains. Volumes are kept in a store keyed by element, and each change bumps m_volumesChanged;
 * updateGains() compares that counter with the one it last used and refills flat gain arrays only
 * when they differ. layOut() numbers the channels across buses and sizes those arrays, so it must
 * run before rendering and again when buses change. The first RenderBus() of a slice mixes every
 * output bus at once, and calls for the other buses with the same stamp and frame count reuse that
 * result.
 */
#include "MatrixMixerUnit.h"

#include "VLValue.h"

#include <QVariantList>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

namespace platform::audiounit {

namespace {

constexpr uint32_t kMasterHalf = 0xFFFFu;   // the "master" half of an element
// Channel numbers take 16 bits of an element, and 0xFFFF means "master".
constexpr uint32_t kMaxChannels = 0xFFFFu;

// Decides whether two output buses are asking for the same slice; these three fields alone count.
bool sameStamp(const TimeStamp &a, const TimeStamp &b)
{
    return a.flags == b.flags && a.sampleTime == b.sampleTime && a.hostTime == b.hostTime;
}

} // namespace

MatrixMixerUnit::MatrixMixerUnit(ComponentInstance *instance) : AUBase(instance, 1, 1), m_volumes(256)
{
    // Stored explicitly although the fallback is also 1, so the master volume is listed by ids()
    // and SaveState() writes it.
    m_volumes.set(kMatrixMasterElement, 1.0f);
    countChannels();
}

MatrixMixerUnit::~MatrixMixerUnit() = default;

void MatrixMixerUnit::countChannels()
{
    // Summed in 64 bits and capped at 65536, one more than allowed: 70000 channels read as 65536,
    // which layOut() still recognises as too many.
    uint64_t in = 0;
    uint64_t out = 0;
    for (uint32_t b = 0; b < GetScope(kScopeInput).GetNumberOfElements(); ++b)
        in += GetInput(b)->NumberChannels();
    for (uint32_t b = 0; b < GetScope(kScopeOutput).GetNumberOfElements(); ++b)
        out += GetOutput(b)->NumberChannels();
    m_inputChannels.store(uint32_t(std::min<uint64_t>(in, kMaxChannels + 1)), std::memory_order_relaxed);
    m_outputChannels.store(uint32_t(std::min<uint64_t>(out, kMaxChannels + 1)), std::memory_order_relaxed);
}

OSStatus MatrixMixerUnit::SetBusCount(AudioUnitScope scope, uint32_t count)
{
    const OSStatus status = AUBase::SetBusCount(scope, count);
    // Counted again even after a failure, so the element checks follow whatever buses the base now
    // has.
    countChannels();
    // Buses may come and go while initialized (never during a render): lay them out again.
    if (status == kNoErr && IsInitialized())
        return layOut();
    return status;
}

OSStatus MatrixMixerUnit::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                             const VLAudioStreamDescription &previous,
                                             const VLAudioStreamDescription &format)
{
    const OSStatus status = AUBase::ChangeStreamFormat(scope, element, previous, format);
    countChannels();
    return status;
}

// The upper 16 bits name the input channel, the lower 16 the output channel, numbered across
// buses. 0x00020001 is input 2 into output 1, 0x0002FFFF is the master of input 2, and 0xFFFF0001
// the master of output 1. The fallback is the value of a volume nobody has set: 1 for masters, 0
// for crossings, so an untouched matrix is silent until a crossing is opened.
OSStatus MatrixMixerUnit::checkElement(AudioUnitElement element, float &fallback) const
{
    fallback = 1.0f;
    if (element == kMatrixMasterElement)
        return kNoErr;
    // The whole-matrix master has to be handled before the split, as it belongs to no single
    // channel.
    const uint32_t in = element >> 16;
    const uint32_t out = element & 0xFFFFu;
    const uint32_t inputs = inputChannelCount();
    const uint32_t outputs = outputChannelCount();
    if (in == kMasterHalf)
        return out < outputs ? kNoErr : kInvalidElementErr;
    if (out == kMasterHalf)
        return in < inputs ? kNoErr : kInvalidElementErr;
    fallback = 0.0f;
    return in < inputs && out < outputs ? kNoErr : kInvalidElementErr;
}

float MatrixMixerUnit::volume(AudioUnitElement element, float fallback) const
{
    float v = fallback;
    return m_volumes.get(element, v) == kNoErr ? v : fallback;
}

std::vector<AudioUnitParameterID> MatrixMixerUnit::GetParameterList(AudioUnitScope scope)
{
    if (scope != kScopeGlobal)
        return {};
    return {kMatrixMixerParamVolume};
}

OSStatus MatrixMixerUnit::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, ParameterInfo &info)
{
    if (scope != kScopeGlobal || id != kMatrixMixerParamVolume)
        return kInvalidParameterErr;
    // Nominal range: values beyond it are used as given.
    info.name = QStringLiteral("Volume");
    info.unit = kParameterUnitLinearGain;
    info.minValue = -1.0f;
    info.maxValue = 1.0f;
    info.defaultValue = 0.0f;
    info.flags = kParameterFlagIsReadable | kParameterFlagIsWritable;
    return kNoErr;
}

OSStatus MatrixMixerUnit::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                       float &value)
{
    if (scope != kScopeGlobal)
        return AUBase::GetParameter(id, scope, element, value);
    if (id != kMatrixMixerParamVolume)
        return kInvalidParameterErr;
    float fallback = 0.0f;
    const OSStatus status = checkElement(element, fallback);
    if (status != kNoErr)
        return status;
    // A volume that was never set is no error: it reads as its fallback, the same value
    // updateGains() mixes with.
    value = volume(element, fallback);
    return kNoErr;
}

OSStatus MatrixMixerUnit::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                       float value, uint32_t bufferOffsetFrames)
{
    if (scope != kScopeGlobal)
        return AUBase::SetParameter(id, scope, element, value, bufferOffsetFrames);
    if (id != kMatrixMixerParamVolume)
        return kInvalidParameterErr;
    float fallback = 0.0f;
    // Only channels that exist now can be set here, unlike in RestoreState().
    const OSStatus status = checkElement(element, fallback);
    if (status != kNoErr)
        return status;
    if (!std::isfinite(value))
        return kParamErr;
    // The value goes in before the counter is bumped. In the opposite order a mix could note the
    // new count, still read the old volume, and keep it until some later change.
    m_volumes.set(element, value);
    m_volumesChanged.fetch_add(1, std::memory_order_release);
    return kNoErr;
}

// The volumes live in the unit's own store, so they join the saved parameters here.
OSStatus MatrixMixerUnit::SaveState(QVariantMap &state)
{
    const OSStatus status = AUBase::SaveState(state);
    if (status != kNoErr)
        return status;
    QVariantList parameters = VLValue::listForKey(state, QStringLiteral("parameters"));
    // Collects the entries the base has already written, so that no volume is saved twice.
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> present;
    for (const QVariant &p : parameters) {
        const QVariantMap m = VLValue::toMap(p);
        present.emplace(VLValue::uintForKey(m, QStringLiteral("scope")), VLValue::uintForKey(m, QStringLiteral("element")),
                        VLValue::uintForKey(m, QStringLiteral("id")));
    }
    for (const AudioUnitElement element : m_volumes.ids()) {
        if (present.count({kScopeGlobal, element, kMatrixMixerParamVolume}))
            continue;
        float v = 0.0f;
        if (m_volumes.get(element, v) != kNoErr)
            continue;
        QVariantMap entry;
        // The same four keys that RestoreState() reads back.
        entry.insert(QStringLiteral("scope"), qlonglong(kScopeGlobal));
        entry.insert(QStringLiteral("element"), qlonglong(element));
        entry.insert(QStringLiteral("id"), qlonglong(kMatrixMixerParamVolume));
        entry.insert(QStringLiteral("value"), double(v));
        parameters.append(entry);
    }
    state.insert(QStringLiteral("parameters"), parameters);
    return kNoErr;
}

OSStatus MatrixMixerUnit::RestoreState(const QVariant &state)
{
    const OSStatus status = AUBase::RestoreState(state);
    if (status != kNoErr)
        return status;
    // A state may come before the formats that make its channels exist: keep every volume.
    // The base has checked every entry: each is a dictionary whose fields read as numbers.
    for (const QVariant &p : VLValue::listForKey(VLValue::toMap(state), QStringLiteral("parameters"))) {
        const QVariantMap m = VLValue::toMap(p);
        const float v = VLValue::floatForKey(m, QStringLiteral("value"));
        // Entries for other scopes or parameters, and values that are not finite, are passed over
        // without failing the restore.
        if (std::isfinite(v) && VLValue::uintForKey(m, QStringLiteral("scope")) == kScopeGlobal &&
            VLValue::uintForKey(m, QStringLiteral("id")) == kMatrixMixerParamVolume)
            m_volumes.set(VLValue::uintForKey(m, QStringLiteral("element")), v);
    }
    // One bump after the whole loop is enough, since updateGains() looks up every gain again.
    m_volumesChanged.fetch_add(1, std::memory_order_release);
    return kNoErr;
}

OSStatus MatrixMixerUnit::Initialize()
{
    return layOut();
}

OSStatus MatrixMixerUnit::layOut()
{
    countChannels();
    const uint32_t inputs = inputChannelCount();
    const uint32_t outputs = outputChannelCount();
    // Refused before anything is sized, as a channel number of 0xFFFF would read as a master.
    if (inputs > kMaxChannels || outputs > kMaxChannels)
        return kFormatNotSupportedErr;
    try {
        m_inputFirst.assign(GetScope(kScopeInput).GetNumberOfElements(), 0);
        m_outputFirst.assign(GetScope(kScopeOutput).GetNumberOfElements(), 0);
        uint32_t first = 0;
        // Running sums give each bus its first channel number: input buses of 2, 1 and 2 channels
        // start at 0, 2 and 3.
        for (uint32_t b = 0; b < m_inputFirst.size(); ++b) {
            m_inputFirst[b] = first;
            first += GetInput(b)->NumberChannels();
        }
        first = 0;
        for (uint32_t b = 0; b < m_outputFirst.size(); ++b) {
            m_outputFirst[b] = first;
            first += GetOutput(b)->NumberChannels();
        }
        // One row per input channel, with the outputs side by side: with 2 outputs, input 3 into
        // output 1 is at index 3 * 2 + 1 = 7.
        m_gains.assign(size_t(inputs) * outputs, 0.0f);
        m_outputGains.assign(outputs, 0.0f);
        m_inputData.assign(inputs, nullptr);
    } catch (...) {
        return kOutOfMemoryErr;
    }
    // mix() and updateGains() step through the rows by this count and not by the live one, so
    // their indexes match the arrays sized here.
    m_outputCount = outputs;
    m_gainsFrom = 0;   // made on the first mix
    m_mixed = false;
    return kNoErr;
}

void MatrixMixerUnit::Cleanup()
{
    m_mixed = false;
}

OSStatus MatrixMixerUnit::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    // Without this, a render that repeats the last stamp after a reset would hand out the old mix.
    m_mixed = false;
    return AUBase::Reset(scope, element);
}

OSStatus MatrixMixerUnit::RenderBus(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t bus,
                                    uint32_t frames)
{
    // Checked against the laid-out buses, so a unit that was never laid out refuses every bus.
    if (bus >= m_outputFirst.size())
        return kInvalidElementErr;
    // With two output buses and a slice of 512 frames, bus 0 pulls the inputs and mixes both; bus
    // 1 finds the same stamp and frame count and returns at once. The inputs are therefore pulled
    // once per slice.
    if (!(m_mixed && frames == m_mixedFrames && sameStamp(timeStamp, m_mixedStamp))) {
        // Cleared before the attempt: if the mix fails, the next bus tries again and does not take
        // half-written buffers as finished.
        m_mixed = false;
        const OSStatus status = mix(timeStamp, frames);
        if (status != kNoErr)
            return status;
        m_mixed = true;
        m_mixedStamp = timeStamp;
        m_mixedFrames = frames;
    }
    // Silence means that no input channel has data. An input that is turned down to 0 still has
    // data, so the flag is not set for it.
    bool silent = true;
    for (const float *in : m_inputData)
        silent = silent && !in;
    if (silent)
        ioActionFlags |= kRenderOutputIsSilence;
    return kNoErr;
}

// The volumes are looked up only when one changed since the last mix. A change made while
// this runs bumps the counter again, so the next mix picks it up.
void MatrixMixerUnit::updateGains()
{
    const uint64_t changed = m_volumesChanged.load(std::memory_order_acquire);
    if (changed == m_gainsFrom)
        return;
    m_gainsFrom = changed;
    const auto inputs = uint32_t(m_inputData.size());
    const uint32_t outputs = m_outputCount;
    const float master = volume(kMatrixMasterElement, 1.0f);
    // The overall master is folded into the output gains once, so mix() needs a single
    // multiplication per crossing. Master 0.5 and output master 1 give 0.5 here; input master 0.8
    // and crossing 0.5 give 0.4 below; the product is 0.2.
    for (uint32_t j = 0; j < outputs; ++j)
        m_outputGains[j] = master * volume(0xFFFF0000u | j, 1.0f);
    for (uint32_t i = 0; i < inputs; ++i) {
        const float inputMaster = volume((i << 16) | kMasterHalf, 1.0f);
        for (uint32_t j = 0; j < outputs; ++j)
            m_gains[size_t(i) * outputs + j] = inputMaster * volume((i << 16) | j, 0.0f);
    }
}

OSStatus MatrixMixerUnit::mix(const TimeStamp &timeStamp, uint32_t frames)
{
    const auto inputs = uint32_t(m_inputData.size());
    const uint32_t outputs = m_outputCount;
    // Every input is pulled before any output is written, and one failing pull ends the mix for
    // all output buses.
    for (uint32_t b = 0; b < m_inputFirst.size(); ++b) {
        AUInputElement *input = GetInput(b);
        const uint32_t channels = input->NumberChannels();
        const bool active = input->IsActive();
        if (active) {
            uint32_t pullFlags = 0;
            const OSStatus status = PullInput(b, pullFlags, timeStamp, frames);
            if (status != kNoErr)
                return status;
        }
        // Pointers are taken anew after each pull. An inactive bus leaves null, which the mixing
        // loop skips and RenderBus() counts as silence.
        for (uint32_t c = 0; c < channels; ++c)
            m_inputData[m_inputFirst[b] + c] = active ? input->GetChannelData(c) : nullptr;
    }

    // Refreshed once between the pulls and the mixing, so all output buses of a slice use the same
    // gains.
    updateGains();
    for (uint32_t b = 0; b < m_outputFirst.size(); ++b) {
        AUOutputElement *output = GetOutput(b);
        // Buffers are prepared for every output bus, not just the requested one, because the calls
        // for the others will not mix again.
        output->PrepareBuffer(frames);
        for (uint32_t c = 0; c < output->NumberChannels(); ++c) {
            float *out = output->GetChannelData(c);
            if (!out)
                return kUnspecifiedErr;
            const uint32_t j = m_outputFirst[b] + c;
            // The first contribution is written, the others added: no pass of zeros first, and
            // a channel tied at unity to one input is a copy.
            bool written = false;
            for (uint32_t i = 0; i < inputs; ++i) {
                const float gain = m_outputGains[j] * m_gains[size_t(i) * outputs + j];
                const float *in = m_inputData[i];
                // Skipping a zero gain saves work and also keeps an infinite input sample out: 0
                // times infinity would be NaN.
                if (gain == 0.0f || !in)
                    continue;
                if (written) {
                    for (uint32_t k = 0; k < frames; ++k)
                        out[k] += gain * in[k];
                } else if (gain == 1.0f) {
                    // memmove allows the two buffers to overlap, which memcpy does not.
                    std::memmove(out, in, size_t(frames) * sizeof(float));
                } else {
                    for (uint32_t k = 0; k < frames; ++k)
                        out[k] = gain * in[k];
                }
                written = true;
            }
            // With no contribution nothing has touched the buffer in this slice, so it has to be
            // zeroed here.
            if (!written)
                std::fill(out, out + frames, 0.0f);
        }
    }
    return kNoErr;
}

} // namespace platform::audiounit
