/*
 * Converts one input bus to one output bus, changing the sample rate and the channel count.
 * Initialize() copies both formats into members and, when resampling is needed, builds a filter
 * and starts the streamer. Render() then takes one of three routes: through the streamer, straight
 * into the output's memory, or by pulling and copying; spreadChannels() finishes the output
 * channels that no converted channel reached. Setters build new filters under m_setup and publish
 * them to the streamer, while the render side takes no lock in this code and learns its route from
 * the atomic m_resample.
 */
#include "ConverterUnit.h"

#include <cmath>
#include <cstring>

namespace platform::audiounit {

namespace {

constexpr int64_t kMinPull = 64;
constexpr int64_t kDropScratch = 1024;

} // namespace

ConverterUnit::ConverterUnit(ComponentInstance *instance, bool alwaysResample)
    : AUBase(instance, 1, 1), m_alwaysResample(alwaysResample)
{
}

ConverterUnit::~ConverterUnit() = default;

// m_ready goes down first and comes back only at the end, so after an early return Reset(),
// SetProperty() and ChangeStreamFormat() leave the streamer alone.
OSStatus ConverterUnit::Initialize()
{
    std::lock_guard<std::mutex> lock(m_setup);
    m_ready = false;
    m_streamer.teardown();
    const VLAudioStreamDescription &in = GetInput(0)->GetStreamFormat();
    const VLAudioStreamDescription &out = GetOutput(0)->GetStreamFormat();
    // Written as !(rate > 0) so that a NaN rate is refused too.
    if (in.channels() == 0 || out.channels() == 0 || !(in.rate() > 0.0) || !(out.rate() > 0.0))
        return kFormatNotSupportedErr;
    m_inputChannels = in.channels();
    m_outputChannels = out.channels();
    m_inputRate = in.rate();
    m_outputRate = out.rate();
    // Only the channels that reach the output are resampled: one for a mono input.
    m_convertedChannels = m_inputChannels == 1 ? 1 : std::min(m_inputChannels, m_outputChannels);
    const bool resample = m_alwaysResample || in.rate() != out.rate();
    m_resample.store(resample, std::memory_order_release);
    m_streamerStarted = false;
    m_streamerCapacity = 0;
    if (resample) {
        // Render() gathers the output pointers in an array of kMaxStreamChannels entries, so more
        // converted channels than that cannot be resampled.
        if (m_convertedChannels > kMaxStreamChannels)
            return kFormatNotSupportedErr;
        m_builtQuality = GetRenderQuality();
        auto backend = ResampleBackend::make(m_inputRate, m_outputRate, m_convertedChannels, m_builtQuality, false,
                                             int64_t(GetMaxFramesPerSlice()));
        if (!backend)
            return kFormatNotSupportedErr;
        // The capacity was zeroed above, so this call allocates and does not take the torn-down
        // memory as still sufficient.
        if (!allocateStreamer(m_inputRate))
            return kOutOfMemoryErr;
        m_streamer.start(std::move(backend));
        m_streamerStarted = true;
    }
    m_ready = true;
    return kNoErr;
}

// Zeroing the capacity along with the teardown matters: allocateStreamer() skips its work when the
// recorded capacity is large enough.
void ConverterUnit::Cleanup()
{
    std::lock_guard<std::mutex> lock(m_setup);
    m_ready = false;
    m_streamer.teardown();
    m_streamerStarted = false;
    m_streamerCapacity = 0;
}

OSStatus ConverterUnit::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    const OSStatus status = AUBase::Reset(scope, element);
    std::lock_guard<std::mutex> lock(m_setup);
    // On the equal-rate route there may be no started streamer, so only a unit that is ready and
    // resampling resets it.
    if (m_ready && m_resample.load(std::memory_order_relaxed))
        m_streamer.reset();
    return status;
}

OSStatus ConverterUnit::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                    const PropertyValue &value)
{
    if (id != kPropertyRenderQuality)
        return AUBase::SetProperty(id, scope, element, value);
    return setRenderQualityThen(*this, scope, element, value, [this] {
        std::lock_guard<std::mutex> lock(m_setup);
        // Nothing is built when the quality is the one the current filter was made with. While the
        // unit does not resample, the new quality just waits: changeInputRate() reads it again
        // when it builds a filter.
        if (!m_ready || !m_resample.load(std::memory_order_relaxed) || GetRenderQuality() == m_builtQuality)
            return;
        m_builtQuality = GetRenderQuality();
        if (auto backend = ResampleBackend::make(m_inputRate, m_outputRate, m_convertedChannels, m_builtQuality, true,
                                                 int64_t(GetMaxFramesPerSlice())))
            m_streamer.publish(std::move(backend));
    });
}

// Output channels [0, filled) hold the converted channels; the rest follow the channel rules.
void ConverterUnit::spreadChannels(uint32_t filled, uint32_t frames)
{
    AudioBufferList &out = GetOutput(0)->GetBufferList();
    for (uint32_t c = filled; c < m_outputChannels; ++c) {
        float *to = out.channel(c);
        if (!to)
            continue;
        // Mono to stereo: filled is 1, and channel 1 becomes a copy of channel 0, so channel 0
        // must be complete before this call. Two inputs to six outputs: channels 2 to 5 are
        // zeroed.
        if (m_inputChannels == 1 && out.channel(0))
            std::memcpy(to, out.channel(0), size_t(frames) * sizeof(float));
        else
            std::fill(to, to + frames, 0.0f);
    }
}

bool ConverterUnit::allocateStreamer(double inputRate)
{
    // Room for input up to eight times faster than the output, so that later rates fit
    // the memory the render thread already uses.
    const double faster = std::max({1.0, inputRate / m_outputRate, 8.0});
    const auto maxPull = int64_t(GetMaxFramesPerSlice());
    // With slices of up to 4096 frames and equal rates, the factor is 8 and the capacity 65536 +
    // 16384 = 81920.
    const auto capacity = int64_t(std::ceil(8192.0 * faster)) + 4 * maxPull;
    // The memory only grows here; a smaller need keeps what is there.
    if (capacity <= m_streamerCapacity)
        return true;
    if (!m_streamer.allocate(m_convertedChannels, maxPull, kMinPull, capacity, kDropScratch))
        return false;
    m_streamerCapacity = capacity;
    return true;
}

// Input 0 accepts a new format even where the base would refuse; ChangeStreamFormat() narrows
// that, while initialized, to changes that keep the channel count.
bool ConverterUnit::StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element)
{
    return AUBase::StreamFormatWritable(scope, element) || (scope == kScopeInput && element == 0);
}

OSStatus ConverterUnit::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                           const VLAudioStreamDescription &previous,
                                           const VLAudioStreamDescription &format)
{
    if (IsInitialized() && scope == kScopeInput) {
        if (format.channels() != previous.channels())
            return kPropertyNotWritableErr;
        // The rate change comes before the base call, so a refused rate returns with the base not
        // yet told of the new format.
        std::lock_guard<std::mutex> lock(m_setup);
        if (m_ready)
            if (const OSStatus s = changeInputRate(format.rate()); s != kNoErr)
                return s;
    }
    return AUBase::ChangeStreamFormat(scope, element, previous, format);
}

// m_inputRate and m_resample change only at the end, after each step that can fail, so an error
// leaves the unit on its previous rate and route.
OSStatus ConverterUnit::changeInputRate(double rate)
{
    if (rate == m_inputRate)
        return kNoErr;
    const bool resample = m_alwaysResample || rate != m_outputRate;
    if (resample) {
        if (m_convertedChannels > kMaxStreamChannels)
            return kFormatNotSupportedErr;
        const bool running = m_resample.load(std::memory_order_acquire);
        const double faster = std::max(1.0, rate / m_outputRate);
        // The need is counted without the eightfold reserve. With 48000 Hz out, 4096-frame slices
        // and a capacity of 81920, an input of 384000 Hz needs exactly 81920 and fits; 768000 Hz
        // needs 147456 and is refused while running.
        const auto needed = int64_t(std::ceil(8192.0 * faster)) + 4 * int64_t(GetMaxFramesPerSlice());
        // The render thread reads the streamer while it resamples: its memory stays.
        if (running && needed > m_streamerCapacity)
            return kFormatNotSupportedErr;
        m_builtQuality = GetRenderQuality();
        auto backend = ResampleBackend::make(rate, m_outputRate, m_convertedChannels, m_builtQuality,
                                             m_streamerStarted, int64_t(GetMaxFramesPerSlice()));
        if (!backend)
            return kFormatNotSupportedErr;
        // A started streamer survives a spell at equal rates, so returning to resampling publishes
        // a filter to it and does not start it twice. Its memory may grow only when the render
        // route was not using it.
        if (m_streamerStarted) {
            if (!running && !allocateStreamer(rate))
                return kOutOfMemoryErr;
            m_streamer.publish(std::move(backend));
        } else {
            if (!allocateStreamer(rate))
                return kOutOfMemoryErr;
            m_streamer.start(std::move(backend));
            m_streamerStarted = true;
        }
    }
    m_inputRate = rate;
    // Stored last, with release: a render that reads true here also sees the streamer set up
    // above.
    m_resample.store(resample, std::memory_order_release);
    return kNoErr;
}

OSStatus ConverterUnit::Render(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames)
{
    AudioBufferList &out = GetOutput(0)->GetBufferList();
    // Read once per slice, so a rate change in the middle of one cannot mix the two routes.
    if (m_resample.load(std::memory_order_acquire)) {
        std::array<float *, kMaxStreamChannels> to{};
        for (uint32_t c = 0; c < m_convertedChannels; ++c) {
            to[c] = out.channel(c);
            if (!to[c])
                return kUnspecifiedErr;
        }
        // The caller's time stamp is not passed on here: at different rates, output frames and
        // input frames do not correspond one to one.
        const OSStatus status = m_streamer.render(*this, to.data(), frames);
        if (status != kNoErr)
            return status;
        spreadChannels(m_convertedChannels, frames);
        return kNoErr;
    }

    // Same rate: output frame k is input frame k, so the caller's time stamp goes upstream.
    uint32_t pullFlags = 0;
    // Rendering in place needs an output channel for each input channel and a record for each in
    // m_pullRecords. Two inputs to six outputs qualify; six to two take the pull and copy below,
    // which drops the last four.
    if (m_inputChannels <= m_outputChannels && m_inputChannels <= kMaxStreamChannels)
        return renderIdentityInPlace(ioActionFlags, timeStamp, frames, out);
    const OSStatus status = PullInput(0, pullFlags, timeStamp, frames);
    if (status != kNoErr)
        return status;
    const AudioBufferList &in = GetInput(0)->GetBufferList();
    const uint32_t copied = std::min(m_convertedChannels, m_outputChannels);
    for (uint32_t c = 0; c < copied; ++c) {
        const float *from = in.channel(c);
        float *to = out.channel(c);
        if (!to)
            return kUnspecifiedErr;
        if (!from)
            std::fill(to, to + frames, 0.0f);
        else if (from != to)
            std::memcpy(to, from, size_t(frames) * sizeof(float));
    }
    spreadChannels(copied, frames);
    // Silence carries over because the added channels are either copies of a silent channel or
    // zeros.
    ioActionFlags |= pullFlags & kRenderOutputIsSilence;
    return kNoErr;
}

// Input channel c is output channel c here: the input renders into the output's memory,
// and only what came back elsewhere (a source handing on its own buffers) is copied.
OSStatus ConverterUnit::renderIdentityInPlace(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames,
                                              AudioBufferList &out)
{
    AUInputElement *input = GetInput(0);
    if (!input)
        return kInvalidElementErr;
    auto &buffers = m_pullRecords;
    for (uint32_t c = 0; c < m_inputChannels; ++c) {
        float *to = out.channel(c);
        if (!to)
            return kUnspecifiedErr;
        // Each record offers one output channel's memory: 512 frames make 2048 bytes.
        buffers[c] = AudioBuffer{1, frames * uint32_t(sizeof(float)), to};
    }
    AudioBufferList into{m_inputChannels, buffers.data()};
    uint32_t pullFlags = 0;
    const OSStatus status = input->PullInputInto(pullFlags, timeStamp, 0, frames, into);
    if (status != kNoErr)
        return status;
    for (uint32_t c = 0; c < m_inputChannels; ++c) {
        const float *from = into.channel(c);
        float *to = out.channel(c);
        if (!from)
            std::fill(to, to + frames, 0.0f);
        else if (from != to)
            std::memcpy(to, from, size_t(frames) * sizeof(float));
    }
    // Must follow the copy loop, since a mono input is spread from output channel 0.
    spreadChannels(std::min(m_convertedChannels, m_outputChannels), frames);
    ioActionFlags |= pullFlags & kRenderOutputIsSilence;
    return kNoErr;
}

} // namespace platform::audiounit
