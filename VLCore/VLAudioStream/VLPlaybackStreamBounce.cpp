// The offline bounce of the playback stream: its graph rewired to end in a converter node
// that the caller pulls, on the caller's thread.
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioStreamErrors.h"
#include "VLConverter.h"
#include "VLDither.h"
#include "VLPlaybackStream.h"
#include "VLValue.h"

#include <cmath>

using namespace platform::audiounit;

namespace {

constexpr uint32_t kSlice = 128;
constexpr float kTailSilence = 1.58489319246e-5f;   // -96 dBFS

// Seconds x rate as whole frames: truncated, never negative or beyond 32 bits.
uint64_t framesOf(double seconds, double rate)
{
    const double x = seconds * rate;
    // Written as a negation so that NaN also gives 0. Half a second at 44100 gives 22050 frames.
    if (!(x > 0.0))
        return 0;
    return x >= 4294967295.0 ? 4294967295u : uint64_t(x);
}

} // namespace

// Checks the instructions before it touches the graph, then stops and rewires it, starts the
// chosen layers over the range, and computes the frame windows that renderProcess works through.
// Any later failure returns with the graph partly changed; the members set along the way tell
// endProcess what to undo, so it must be called after a failure too.
bool VLPlaybackStream::beginProcess(const QVariantMap &instructions, VLError *error)
{
    // The bounced layers: those named that have a file.
    std::vector<std::shared_ptr<VLAudioFileLayer>> chosen;
    for (const QVariant &v : VLValue::listForKey(instructions, QStringLiteral("layerIndexes"))) {
        // An entry that is neither number nor string becomes -1 and is skipped, like an index past
        // the last layer.
        const int64_t index = VLValue::isNumber(v) || VLValue::isString(v) ? VLValue::toInt64(v, -1) : -1;
        if (index >= 0 && size_t(index) < m_layers.size() && m_layers[size_t(index)]->audioFile())
            chosen.push_back(m_layers[size_t(index)]);
    }
    const bool throughMaster = VLValue::boolForKey(instructions, QStringLiteral("masterLayer"));
    const bool compensate = VLValue::boolForKey(instructions, QStringLiteral("latencyCompensation"));
    const double rate = double(VLValue::int64ForKey(instructions, QStringLiteral("rate")));
    const auto channels = uint32_t(VLValue::listForKey(instructions, QStringLiteral("channels")).size());
    if (chosen.empty() || !(rate > 0.0) || channels == 0 || channels > kMaxChannels || !m_masterLayer)
        return false;

    // The graph stops before m_bouncing is set, so events of the live playback are still delivered
    // by the final drain in stop.
    if (!stop(error) || !uninitialize(error) || !clearConnections(error))
        return false;
    if (!removeRenderNotificationForEntry(*m_layerMixer, error))
        return false;
    // Recorded as soon as it is true, so that endProcess puts the notification back even when a
    // later step fails. The notification moves to the formatter, which ends every bounce path,
    // whereas the mixer is bypassed when a single layer is bounced without the master.
    m_mixerNotificationRemoved = true;
    m_bouncing.store(true, std::memory_order_release);

    m_formatter = VLFormatterEntry::createWithType(0, error);
    if (!m_formatter || !addEntry(*m_formatter, error) || !m_formatter->setup(error) ||
        !addRenderNotificationForEntry(*m_formatter, error))
        return false;

    const VLAudioStreamDescription d = VLAudioStreamDescription::descriptionWithRate(rate, channels);
    m_formatter->setStreamFormat(d);
    m_layerMixer->setOutputStreamFormat(d);
    m_masterLayer->setStreamFormat(d);
    // The buses are numbered by place in the chosen list: layers 0 and 2 go to buses 0 and 1.
    m_layerMixer->setInputBusCount(uint32_t(chosen.size()));
    for (uint32_t i = 0; i < chosen.size(); ++i) {
        m_layerMixer->setInputStreamFormat(d, i);
        chosen[i]->setStreamFormat(d);
    }
    if (!initialize(error))
        return false;
    setOfflineRender(true);

    if (chosen.size() == 1 && !throughMaster) {
        // Straight to the converter: the mixer (and the layer's strength) is not in the path.
        if (!chosen[0]->formatter() ||
            !chosen[0]->connectFromOutputOf(*chosen[0]->formatter(), *m_formatter, 0, error))
            return false;
    } else {
        for (uint32_t i = 0; i < chosen.size(); ++i)
            if (!chosen[i]->connectToInputOf(*m_layerMixer, i, error))
                return false;
        const bool connected = throughMaster ? m_masterLayer->connectFromOutputOf(*m_layerMixer, *m_formatter, 0, error)
                                             : connectOuputOfEntry(*m_layerMixer, *m_formatter, error);
        if (!connected)
            return false;
    }

    m_processChannels = channels;
    // Two slices, 256 frames, hold the longest render renderProcess asks for, which is 255.
    m_renderBuffer.assign(channels, std::vector<float>(kSlice * 2, 0.0f));
    m_bounceView = VLNativeAudioBuffer::createViewWithCapacity(channels);
    m_processBuffer = VLNativeAudioBuffer::createWithChannels(channels, 0, error);
    if (!m_processBuffer)
        return false;

    VLRange range;
    if (!VLRange::fromVariant(instructions.value(QStringLiteral("range")), &range))
        range = VLRange(0.0, m_delegate ? m_delegate->totalTime() : 0.0);
    // Clears the repeat on every layer so that the bounce runs through its range once. The call
    // takes the render lock itself, so it must not be made with the lock held.
    setPlaybackRepeatRange(VLRange(), VLRepeatNone);
    if (!m_masterLayer->preparePlaybackRange(range, error))
        return false;
    m_masterLayer->startPlayback();
    double most = 0.0;
    for (const auto &layer : chosen) {
        // The file is noted for endProcess before the range is prepared, so a failure there still
        // gets threaded loading switched back on.
        layer->audioFile()->setUseThreadedPlayBufferLoading(false);
        m_unthreadedFiles.push_back(layer->audioFile());
        if (!layer->preparePlaybackRange(range, error))
            return false;
        layer->startPlayback();
        most = std::max(most, layer->latency());
    }
    // Each layer is given the difference to the slowest one. With latencies of 0.01 and 0.03
    // seconds, the first gets 0.02 and the second 0, so both line up at 0.03.
    if (compensate) {
        for (const auto &layer : chosen)
            layer->setLatencyCompensation(most - layer->latency());
        m_masterLayer->setLatencyCompensation(m_masterLayer->latency() + most);
    }

    m_processSampleTime = 0;
    m_processEnded = false;
    m_processAudioRange = {0, framesOf(range.length(), rate)};
    // The audio window moves back by the latency, and renderProcess drops what comes before it.
    // For 2 seconds at 48000 with latencies of 0.01 and 0.005, it starts at frame 480 + 240 = 720
    // and ends at 96720; a tail of 1 second then runs to 144720.
    if (compensate)
        m_processAudioRange.location = framesOf(most, rate) + framesOf(m_masterLayer->latency(), rate);
    const bool tail = VLValue::boolForKey(instructions, QStringLiteral("retainTail"));
    double tailMax = tail ? VLValue::doubleForKey(instructions, QStringLiteral("retainTailMax")) : 0.0;
    // framesOf would turn an infinite tail into its 32-bit maximum, so a value that is not finite
    // counts as no tail.
    if (!std::isfinite(tailMax))
        tailMax = 0.0;
    m_processTailRange = {m_processAudioRange.end(), framesOf(tailMax, rate)};

    if (!instructions.contains(QStringLiteral("converterFormat")))
        return true;
    // Both descriptions have one channel, while the converted buffer below holds one buffer for
    // each channel of the bounce.
    VLAudioStreamDescription source = VLAudioStreamDescription::descriptionWithRate(rate, 1);
    VLAudioStreamDescription target = source;
    target.setFlags(VLValue::uintForKey(instructions, QStringLiteral("converterFormat")) | 32u);
    const uint32_t bits = VLValue::uintForKey(instructions, QStringLiteral("converterRange"));
    target.setRange(bits);
    m_processPostConverter = VLConverter::createWithSourceFormat(source, target, error);
    m_convertedProcessBuffer = m_processPostConverter ? VLAudioBuffer::createWithNumberOfBuffers(channels, 0) : nullptr;
    if (!m_convertedProcessBuffer)
        return false;
    if (!instructions.contains(QStringLiteral("converterDither")))
        return true;
    m_processDither = VLDither::createWithRate(float(rate), channels, error);
    if (!m_processDither)
        return false;
    m_processDither->setType(VLValue::intForKey(instructions, QStringLiteral("converterDither")));
    // The dither gets the same bit count as the conversion target, since its noise has to suit
    // that resolution.
    m_processDither->setRange(int32_t(bits));
    return true;
}

// Renders slice by slice until the buffer holds the requested frames or the tail window ends, then
// dithers and converts if asked to. Reaching the end is not an error: the answer is true with
// fewer frames, or none.
bool VLPlaybackStream::renderProcess(uint32_t frames, VLError *error)
{
    if (!m_processBuffer || !m_formatter)
        return false;
    // The buffer starts over with each call, so the caller must use its frames before calling
    // again.
    m_processBuffer->destroy();
    AudioUnit *unit = audioUnitForEntry(*m_formatter);
    if (!unit)
        return false;
    const uint64_t end = m_processTailRange.end();
    std::vector<AudioBuffer> buffers(m_processChannels);
    while (!m_processEnded && m_processBuffer->frames() < frames && m_processSampleTime < end) {
        const uint32_t left = frames - m_processBuffer->frames();
        // Anything up to 255 frames is rendered in one go, so splitting leaves no tiny remainder:
        // 300 frames become 128 and 172, not 128, 128 and 44.
        const uint32_t s = left <= 255 ? left : kSlice;
        for (uint32_t c = 0; c < m_processChannels; ++c) {
            m_renderBuffer[c].resize(std::max<size_t>(m_renderBuffer[c].size(), s));
            buffers[c] = AudioBuffer{1, uint32_t(s * sizeof(float)), m_renderBuffer[c].data()};
        }
        AudioBufferList list{m_processChannels, buffers.data()};
        TimeStamp ts;
        ts.sampleTime = double(m_processSampleTime);
        ts.flags = kTimeStampSampleTimeValid;
        uint32_t flags = 0;
        // The stream's own pre-render runs through the converter's notification: no render
        // thread here, so the cycle counts as held.
        m_cycleLocked = true;
        const OSStatus status = unit->render(&flags, ts, 0, s, list);
        m_cycleLocked = false;
        if (status != kNoErr)
            return VLSetError(error, VLStreamError::errorWithCode(status, QStringLiteral("Rendering the audio")));
        std::array<float *, kMaxChannels> channels{};
        for (uint32_t c = 0; c < m_processChannels; ++c)
            channels[c] = list.channel(c);
        if (!m_bounceView->wrap(channels.data(), m_processChannels, s))
            return false;

        const uint64_t p = m_processSampleTime;
        // Only the part of the slice inside the window is kept. With the window starting at 720, a
        // slice of 128 at frame 640 skips 80 frames and appends 48; a slice wholly before the
        // window has from >= to and appends nothing.
        const uint64_t from = std::max(p, m_processAudioRange.location);
        const uint64_t to = std::min(p + s, end);
        // Only a slice that begins in the tail can end the bounce by being silent. Quiet passages
        // in the audio itself, and a slice that straddles its end, are kept.
        const bool inTail = p >= m_processTailRange.location && p < end;
        const float peak = m_bounceView->peak();
        if (inTail && peak < kTailSilence) {
            m_processEnded = true;
        } else if (from < to) {
            if (!m_processBuffer->appendFrames({uint32_t(from - p), uint32_t(to - from)}, *m_bounceView, error))
                return false;
        }
        // Time advances by the whole slice even when part of it was dropped, because the graph has
        // rendered it.
        m_processSampleTime += s;
    }
    if (m_processSampleTime >= end)
        m_processEnded = true;
    if (!m_processPostConverter)
        return true;
    // Dither is applied to the float frames before the conversion reduces them to the target's
    // bits.
    if (m_processDither)
        m_processDither->processBuffer(m_processBuffer.get());
    // Bytes for one channel: 24 bits and 512 frames give 3 x 512 = 1536.
    const size_t bytes = size_t(m_processPostConverter->outputDescription().range() / 8) * m_processBuffer->frames();
    if (!m_convertedProcessBuffer->setLength(bytes, error))
        return false;
    // An empty buffer counts as success without converting, because a result of 0 from
    // convertBuffer is taken as failure.
    return m_processBuffer->frames() == 0 ||
           m_processPostConverter->convertBuffer(*m_processBuffer, *m_convertedProcessBuffer, error) != 0;
}

float VLPlaybackStream::processProgress() const
{
    const uint64_t end = m_processTailRange.end();
    if (end == 0)
        return 1.0f;
    // Capped because the last slice may run past the end. Frame 36180 of 144720 gives 0.25. A tail
    // cut short by silence can leave this below 1, so it does not tell whether the bounce has
    // finished.
    return float(double(std::min(m_processSampleTime, end)) / double(end));
}

bool VLPlaybackStream::endProcess(VLError *error)
{
    for (const auto &layer : m_layers)
        layer->stopPlayback();
    if (m_masterLayer)
        m_masterLayer->stopPlayback();
    // Only the files that beginProcess switched are switched back.
    for (const auto &file : m_unthreadedFiles)
        file->setUseThreadedPlayBufferLoading(true);
    m_unthreadedFiles.clear();
    m_processBuffer.reset();
    m_bounceView.reset();
    m_renderBuffer.clear();
    m_processDither.reset();
    m_processPostConverter.reset();
    m_convertedProcessBuffer.reset();
    m_processAudioRange = m_processTailRange = {};
    m_processSampleTime = 0;
    m_processEnded = false;
    if (m_formatter) {
        // A formatter that was created but never added has nothing to remove. Errors are ignored
        // here so that the rest of the restoring goes on.
        if (m_formatter->stream()) {
            removeRenderNotificationForEntry(*m_formatter, nullptr);
            removeEntry(*m_formatter, nullptr);
        }
        m_formatter.reset();
    }
    if (m_mixerNotificationRemoved) {
        // On failure the flag stays set, so another endProcess tries again.
        if (!addRenderNotificationForEntry(*m_layerMixer, error))
            return false;
        m_mixerNotificationRemoved = false;
    }
    setOfflineRender(false);
    // Cleared before the graph starts, so that postRender reports positions and stops again from
    // the first live cycle.
    m_bouncing.store(false, std::memory_order_release);
    return assemble(error) && start(error);
}
