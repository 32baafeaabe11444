#include "VLPlaythroughStream.h"

#include "VLAudioBuffer.h"
#include "VLAudioStreamErrors.h"
#include "VLCircularAudioBuffer.h"
#include "VLFixedEntries.h"
#include "audiohw/AudioBackend.h"

#include <algorithm>
#include <array>

VLPlaythroughStream::VLPlaythroughStream() = default;

VLPlaythroughStream::~VLPlaythroughStream()
{
    // Our overrides are still there while tearing down.
    tearDown();
    m_inputStream.reset();
}

bool VLPlaythroughStream::init(VLError *error)
{
    if (!VLOutputStream::init(error))
        return false;
    m_inputStream = VLInputStream::createWithDelegate(this, error);
    if (!m_inputStream)
        return false;
    m_varispeed = VLVarispeedEntry::create(error);
    return m_varispeed != nullptr;
}

// ---------------------------------------------------------------------------------------
// Devices and buffers

std::optional<VLAudioDevice> VLPlaythroughStream::inputDevice()
{
    return m_inputStream ? m_inputStream->device() : std::nullopt;
}

bool VLPlaythroughStream::setInputDevice(const std::optional<VLAudioDevice> &device, VLError *error)
{
    return m_inputStream && m_inputStream->setDevice(device, error);
}

uint32_t VLPlaythroughStream::bufferFrames()
{
    const std::optional<VLAudioDevice> device = inputDevice();
    return device ? device->bufferFrames(true, nullptr) : VLAudioDevice::kUnknown;
}

bool VLPlaythroughStream::setBufferFrames(uint32_t frames, VLError *error)
{
    const std::optional<VLAudioDevice> in = inputDevice();
    const std::optional<VLAudioDevice> out = outputDevice();
    if (!in || !out || !m_inputStream)
        return VLSetError(error, VLAudioDeviceError::errorWithCode(platform::audiohw::kHardwareBadDeviceError,
                                                                    QStringLiteral("Setting the buffer frame size")));
    const bool wasRunning = isRunning();
    const VLChannelMap ties = outputChannelMap();
    if (!stop(error))
        return false;
    if (!in->setBufferFrames(frames, true, error) || !out->setBufferFrames(frames, false, error))
        return false;
    // Rebuilds the circular buffer and re-assembles, which clears the ties: they come back.
    const bool updated = m_inputStream->updateStream(error);
    setOutputChannelMap(ties);
    return updated && (!wasRunning || start(error));
}

bool VLPlaythroughStream::computeLatency(VLError *error)
{
    const std::optional<VLAudioDevice> in = inputDevice();
    const std::optional<VLAudioDevice> out = outputDevice();
    if (!in || !out)
        return VLSetError(error, VLAudioDeviceError::errorWithCode(platform::audiohw::kHardwareBadDeviceError,
                                                                    QStringLiteral("Computing the latency")));
    // Counts a device cannot tell are no counts: the start fails rather than wait forever.
    uint64_t sum = 0;
    for (const auto &[device, input] : {std::pair{*in, true}, std::pair{*out, false}}) {
        const uint32_t offset = device.safetyOffset(input, error);
        const std::optional<uint32_t> frames = device.knownBufferFrames(input, error);
        if (offset == VLAudioDevice::kUnknown || !frames)
            return false;
        sum += uint64_t(offset) + *frames;
    }
    m_computedLatency.store(double(sum));
    m_latency.store(double(sum));
    return true;
}

uint64_t VLPlaythroughStream::misses() const
{
    return m_circularBuffer ? m_circularBuffer->misses() : 0;
}

// ---------------------------------------------------------------------------------------
// Running

void VLPlaythroughStream::resetMeasurement()
{
    if (VLCircularAudioBuffer *ring = m_ring.load())
        ring->reset();
    m_firstRenderSampleTime.store(-1.0);
    m_flowing = false;
    m_resync = false;
    m_playedTo = 0;
    m_margin.store(0, std::memory_order_relaxed);
    m_measuredAt = -1.0;
    m_steadyFrames = 0;
    m_leastBehind = UINT64_MAX;
}

void VLPlaythroughStream::settle(const VLCircularAudioBuffer &ring, uint64_t at, uint32_t frames)
{
    // How far behind the newest store the output reads, at the least: once the input has
    // flowed a whole ring without a miss, what of that exceeds the computed latency is a
    // margin the misses added that no burst used since.
    const uint64_t latest = ring.latestStoreTime();
    m_leastBehind = std::min(m_leastBehind, latest - std::min(latest, at));
    m_steadyFrames += frames;
    if (m_steadyFrames < ring.capacity())
        return;
    // A buffer's wobble (the two devices' cycles meeting at other phases) is left alone.
    const uint64_t kept = uint64_t(m_computedLatency.load(std::memory_order_relaxed)) + frames;
    if (m_leastBehind > kept) {
        // A jump forward of what was never needed: the delay returns to the computed latency
        // plus at most a buffer.
        m_latency.store(m_latency.load(std::memory_order_relaxed) - double(m_leastBehind - kept),
                        std::memory_order_relaxed);
    }
    m_margin.store(0, std::memory_order_relaxed);
    m_steadyFrames = 0;
    m_leastBehind = UINT64_MAX;
}

bool VLPlaythroughStream::startOutput(VLError *error)
{
    if (!computeLatency(error))
        return false;
    resetMeasurement();
    return VLOutputStream::start(error);
}

bool VLPlaythroughStream::start(VLError *error)
{
    if (isRunning())
        return true;
    if (!m_inputStream)
        return VLSetError(error, VLAudioDeviceError::errorWithCode(platform::audiohw::kHardwareBadDeviceError,
                                                                    QStringLiteral("Starting input")));
    // Both sides stopped, so the reset races nothing.
    const bool inputRan = m_inputStream->isRunning();
    const bool outputRan = VLOutputStream::isRunning();
    if ((inputRan && !m_inputStream->stop(error)) || (outputRan && !VLOutputStream::stop(error)))
        return false;
    if (!computeLatency(error))
        return false;
    resetMeasurement();
    if (!m_inputStream->start(error))
        return false;
    if (!VLOutputStream::start(error)) {
        // Nothing half-started stays capturing.
        m_inputStream->stop(nullptr);
        return false;
    }
    return true;
}

bool VLPlaythroughStream::isRunning() const
{
    return m_inputStream && m_inputStream->isRunning() && VLOutputStream::isRunning();
}

bool VLPlaythroughStream::stop(VLError *error)
{
    // Both are tried, whatever the first answers.
    const bool inputStopped = !m_inputStream || m_inputStream->stop(error);
    const bool outputStopped = VLOutputStream::stop(inputStopped ? error : nullptr);
    if (inputStopped && outputStopped)
        resetMeasurement();
    return inputStopped && outputStopped;
}

// ---------------------------------------------------------------------------------------
// The input stream's news

bool VLPlaythroughStream::streamFormatDidChange(VLInputStream &stream, VLError *error)
{
    const std::optional<VLAudioStreamDescription> description = stream.streamDescription(error);
    if (!description)
        return false;
    // The input stream restarts itself where it ran; the output too, below.
    const bool outputRan = VLOutputStream::isRunning();
    if (!stop(error))
        return false;
    const uint64_t frames = std::max(uint64_t(kBuffersKept) * stream.bufferFrames(), uint64_t(description->rate() / 2.0));
    m_circularBuffer = VLCircularAudioBuffer::create(description->channels(), uint32_t(std::min<uint64_t>(frames, UINT32_MAX)));
    m_ring.store(m_circularBuffer.get());
    if (!m_circularBuffer)
        return VLSetError(error, VLAudioUnitError::errorWithCode(platform::audiounit::kOutOfMemoryErr,
                                                                  QStringLiteral("Allocating the playthrough buffer")));
    if (!isInitialized())
        return true;
    return assemble(error) && (!outputRan || startOutput(error));
}

void VLPlaythroughStream::input(const VLNativeAudioBuffer &buffer, double sampleTime)
{
    VLCircularAudioBuffer *ring = m_ring.load(std::memory_order_acquire);
    if (!ring || !(sampleTime >= 0.0))
        return;
    ring->storeBuffer(buffer, uint64_t(sampleTime));
}

// ---------------------------------------------------------------------------------------
// The graph

bool VLPlaythroughStream::addEntries(VLError *error)
{
    return addEntry(*m_varispeed, error);
}

bool VLPlaythroughStream::setEntryProperties(VLError *error)
{
    return setRenderCallbackForEntry(*m_varispeed, error);
}

bool VLPlaythroughStream::setStreamFormats(VLAudioStreamDescription &description, VLError *error)
{
    const std::optional<VLAudioStreamDescription> input =
        m_inputStream ? m_inputStream->streamDescription(error) : std::nullopt;
    if (!input)
        return false;
    const VLAudioStreamDescription converted =
        VLAudioStreamDescription::descriptionWithRate(description.rate(), input->channels());
    m_varispeed->setInputStreamFormat(*input);
    m_varispeed->setOutputStreamFormat(converted);
    outputMatrix()->setInputStreamFormat(converted);
    return true;
}

bool VLPlaythroughStream::connect(VLError *error)
{
    return connectOuputOfEntry(*m_varispeed, *outputMatrix(), error);
}

bool VLPlaythroughStream::setEntryParameters(VLError *)
{
    // Never the playback's ties, nor identity ones: silent until the user ties channels.
    outputMatrix()->clear();
    return true;
}

bool VLPlaythroughStream::renderAudioToBuffer(VLNativeAudioBuffer &buffer, double sampleTime)
{
    VLCircularAudioBuffer *ring = m_ring.load(std::memory_order_acquire);
    if (!ring || !ring->hasStored())
        return false;
    if (m_firstRenderSampleTime.load(std::memory_order_relaxed) < 0.0) {
        // The clocks seen together: the output runs the computed latency behind the store
        // this measurement starts from.
        if (m_resync) {
            const uint64_t latest = ring->latestStoreTime();
            m_measuredFrom = latest - std::min(m_margin.load(std::memory_order_relaxed),
                                               latest - std::min(latest, ring->oldestStoredTime()));
        } else {
            m_measuredFrom = ring->firstStoreTime();
        }
        m_firstRenderSampleTime.store(sampleTime, std::memory_order_relaxed);
        m_latency.store(m_computedLatency.load(std::memory_order_relaxed) - (double(m_measuredFrom) - sampleTime),
                        std::memory_order_relaxed);
        m_flowing = false;
        return false;
    }
    const double latency = m_latency.load(std::memory_order_relaxed);
    if (!(sampleTime > latency))
        return true;
    const uint64_t at = uint64_t(sampleTime - latency);
    const uint32_t frames = buffer.frames();
    // Before the store it measured from, the start's silence: no miss. Measured again
    // further behind, what already played is silence too, never heard twice.
    const uint64_t silentTo = std::max(m_measuredFrom, m_playedTo);
    const uint64_t skip = !m_flowing && at < silentTo ? std::min<uint64_t>(silentTo - at, frames) : 0;
    if (skip == frames)
        return true;
    std::array<float *, VLOutputStream::kMaxChannels> channels{};
    const uint32_t count = std::min<uint32_t>(buffer.count(), kMaxChannels);
    for (uint32_t c = 0; c < count; ++c)
        channels[c] = buffer.channel(c) + skip;
    if (ring->retrieveBuffer(channels.data(), count, frames - uint32_t(skip), at + skip)) {
        m_flowing = true;
        m_playedTo = at + frames;
        settle(*ring, at, frames);
    } else {
        // What of it was stored played all the same.
        m_playedTo = std::max(m_playedTo, std::min(at + frames, ring->storedEndTime()));
        // Past the start's silence and not stored: drift, a dropout, or an output that ran
        // ahead before audio ever flowed (a sound server fills its own buffer first, asking
        // for many cycles at once). Measure again rather than play what is not there.
        // A miss soon after the last measurement: the output comes in bursts longer than the
        // margin; keep a buffer further behind (at most half the ring), so the delay settles
        // just past the longest burst. A slow drift keeps its margin.
        if (m_measuredAt >= 0.0 && sampleTime - m_measuredAt < double(ring->capacity()))
            m_margin.store(std::min<uint64_t>(m_margin.load(std::memory_order_relaxed) + frames, ring->capacity() / 2),
                           std::memory_order_relaxed);
        m_measuredAt = sampleTime;
        m_steadyFrames = 0;
        m_leastBehind = UINT64_MAX;
        m_resync = true;
        m_firstRenderSampleTime.store(-1.0, std::memory_order_relaxed);
        m_resyncs.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}
