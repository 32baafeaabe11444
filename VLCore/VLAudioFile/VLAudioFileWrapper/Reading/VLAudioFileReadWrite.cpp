// Sample reading: the random-access window, buffer loading through the edit list or the
// REX2 slices, and the read window's lifecycle. Playback's windows are in
// VLAudioFileRenderState.cpp.
#include "VLAudioFile.h"

#include "VLAudioBuffer.h"
#include "VLAudioFileInternal.h"
#include "VLConverter.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLLabelList.h"
#include "rex/REX.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBufferBytesPerChannel = size_t(VLAudioFile::kBufferFrames) * sizeof(float);

// Mono files feed both sides of a stereo output; other channels must exist.
std::optional<uint32_t> sourceChannel(uint32_t channel, uint32_t channels)
{
    if (channel == 1 && channels == 1)
        return 0;
    if (channel < channels)
        return channel;
    return std::nullopt;
}

} // namespace

// ------------------------------------------------------------------------ random access

float VLAudioFile::readSample(int64_t frame, uint32_t channel)
{
    if (frame < 0 || frame >= int64_t(m_frames) || channel >= m_numberOfChannels)
        return 0.0f;
    createReadBuffers();
    if (!m_readBuffer)
        return 0.0f;
    const VLSampleRange window = m_readBuffer->range();
    if (!Internal::holds(window, frame))
        m_readBuffer->setRange(loadReadBufferFrom(frame, frame < int64_t(window.location)));
    return m_readBuffer->channel(channel)[size_t(frame - int64_t(m_readBuffer->range().location))];
}

void VLAudioFile::readSamplesToBuffer(float *dst, int64_t start, uint32_t *count, uint32_t channel)
{
    if (!count)
        return;
    // What is not delivered reads as silence.
    const uint32_t asked = *count;
    const auto deliver = [&](uint32_t n) {
        if (dst)
            std::fill(dst + n, dst + asked, 0.0f);
        *count = n;
    };
    const auto source = sourceChannel(channel, m_numberOfChannels);
    // Before the file or past it, however far, nothing is delivered.
    if (!dst || start < 0 || start >= int64_t(m_frames) || *count > kMaxReadFrames || !source)
        return deliver(0);
    const uint32_t s = uint32_t(start);
    uint32_t n = std::min(*count, m_frames - s);
    if (n == 0)
        return deliver(0);
    createReadBuffers();
    if (!m_readBuffer)
        return deliver(0);
    if (!Internal::holds(m_readBuffer->range(), s) ||
        !Internal::holds(m_readBuffer->range(), int64_t(s) + n - 1))
        m_readBuffer->setRange(loadReadBufferFrom(start, false));
    const VLSampleRange window = m_readBuffer->range();
    if (!Internal::holds(window, s))
        return deliver(0);
    const uint32_t offset = s - window.location;
    n = std::min(n, window.length - offset);
    std::memcpy(dst, m_readBuffer->channel(*source) + offset, size_t(n) * sizeof(float));
    deliver(n);
}

uint32_t VLAudioFile::readSamplesToBuffer(VLNativeAudioBuffer &buffer, int64_t start)
{
    uint32_t count = buffer.frames();
    // A read of half a window or more that the window does not hold renders straight
    // into a buffer with the file's channels: copying out of the window cost as much as
    // the decoding. Smaller reads still load the window, which serves the next ones.
    // The window keeps what it held.
    if (m_format != kFormatREX2 && m_editList && m_numberOfChannels > 0 &&
        buffer.count() == m_numberOfChannels && start >= 0 && start < int64_t(m_frames) &&
        count <= kMaxReadFrames) {
        const uint32_t n = std::min({count, kBufferFrames, m_frames - uint32_t(start)});
        const VLSampleRange window = m_readBuffer ? m_readBuffer->range() : VLSampleRange{};
        const bool held = Internal::holds(window, start) && Internal::holds(window, start + n - 1);
        if (n > 0 && 2 * n >= kBufferFrames && !held) {
            m_editList->fillBuffer(buffer, {uint32_t(start), n}, m_fileConverter.get());
            return n;
        }
    }
    for (uint32_t k = 0; k < buffer.count(); ++k) {
        // Output channels the file cannot feed stay silent and do not cut the count.
        if (!sourceChannel(k, m_numberOfChannels)) {
            buffer.clearChannel(k);
            continue;
        }
        readSamplesToBuffer(buffer.channel(k), start, &count, k);
    }
    // The first channel's read cut the count the later ones were asked for.
    for (uint32_t k = 0; k < buffer.count(); ++k)
        std::fill(buffer.channel(k) + count, buffer.channel(k) + buffer.frames(), 0.0f);
    return count;
}

uint32_t VLAudioFile::readSamplesToBuffer(VLNativeAudioBuffer &buffer, int64_t start, const VLIndexSet &channels)
{
    if (channels.size() != buffer.count())
        return 0;
    uint32_t count = buffer.frames();
    uint32_t k = 0;
    for (uint32_t channel : channels)
        readSamplesToBuffer(buffer.channel(k++), start, &count, channel);
    return count;
}

uint32_t VLAudioFile::offsetInBufferForRange(VLSampleRange range)
{
    if (range.end() > m_frames || range.length > kBufferFrames)
        return 0;
    createReadBuffers();
    if (!m_readBuffer)
        return 0;
    const VLSampleRange window = m_readBuffer->range();
    const uint64_t from = std::max<uint64_t>(window.location, range.location);
    const uint64_t to = std::min(window.end(), range.end());
    if (to < from + range.length)
        m_readBuffer->setRange(loadReadBufferFrom(range.location, false));
    return range.location - m_readBuffer->range().location;
}

// ------------------------------------------------------------------------ loading

VLSampleRange VLAudioFile::loadReadBufferFrom(int64_t frame, bool reverse)
{
    createReadBuffers();
    if (!m_readBuffer)
        return {};
    return loadBuffer(*m_readBuffer, frame, reverse);
}

VLSampleRange VLAudioFile::loadBuffer(VLNativeAudioBuffer &buffer, int64_t frame, bool reverse)
{
    ++m_readLoads;
    return Internal::loadFromSource(Internal::liveSource(*this, true), buffer, frame, reverse);
}

VLSampleRange VLAudioFile::loadBufferFromPCMSource(int64_t frame, VLNativeAudioBuffer &buffer, bool reverse)
{
    Internal::LoadSource source = Internal::liveSource(*this, false);
    source.format = 0;
    return Internal::loadFromSource(source, buffer, frame, reverse);
}

VLSampleRange VLAudioFile::loadBufferFromREX2Source(int64_t frame, VLNativeAudioBuffer &buffer, bool reverse)
{
    Internal::LoadSource source = Internal::liveSource(*this, true);
    source.format = kFormatREX2;
    return Internal::loadFromSource(source, buffer, frame, reverse);
}

VLSampleRange VLAudioFile::Internal::loadFromSource(const LoadSource &source,
                                                    VLNativeAudioBuffer &buffer, int64_t frame,
                                                    bool reverse)
{
    // Every frame of a file lies in 0 ... 2^32 - 1; a window is placed within that.
    frame = std::clamp<int64_t>(frame, 0, UINT32_MAX);
    const uint32_t n = buffer.frames();
    if (source.format == kFormatREX2) {
        const int64_t start = std::max<int64_t>(reverse ? frame - n + 1 : frame, 0);
        const VLSampleRange window{uint32_t(start), n};
        buffer.clear();
        if (source.rexHandle == 0 || buffer.count() == 0)
            return window;
        float *const channels[2] = {buffer.channel(0),
                                    buffer.count() > 1 ? buffer.channel(1) : nullptr};
        renderREX2Range(source, start, n, channels);
        return window;
    }
    int64_t start;
    if (reverse)
        start = frame - n + 1;
    else // unsigned on purpose: a file shorter than a window starts the window at the frame
        start = std::min<uint32_t>(source.frames - n, uint32_t(frame));
    const VLSampleRange range{uint32_t(std::max<int64_t>(start, 0)), n};
    if (source.editList)
        source.editList->fillBuffer(buffer, range, source.converter.get());
    else
        buffer.clear();
    return range;
}

VLAudioFile::Internal::LoadSource VLAudioFile::Internal::liveSource(VLAudioFile &model,
                                                                    bool openDocument)
{
    LoadSource source;
    source.format = model.m_format;
    source.frames = model.m_frames;
    source.rate = model.m_rate;
    source.channels = model.m_numberOfChannels;
    source.sliceCount = model.m_sliceList ? model.m_sliceList->count() : 0;
    source.rexHandle = openDocument ? rexHandleForLoading(model) : model.m_rexHandle;
    source.editList = model.m_editList;
    source.converter = model.m_fileConverter;
    return source;
}

int32_t VLAudioFile::Internal::rexHandleForLoading(VLAudioFile &model)
{
    // A copy of a REX2 model shares no handle with its original (whose release would pull
    // it from under the copy): it opens the document again on its first load.
    if (model.m_rexHandle != 0 || model.m_format != kFormatREX2 || !model.m_filename)
        return model.m_rexHandle;
    const std::shared_ptr<VLFile> file = VLFile::createWithPath(model.m_filename->path());
    if (file)
        openREX2Document(model, *file, nullptr);
    return model.m_rexHandle;
}

// ------------------------------------------------------------------------ buffers

void VLAudioFile::createReadBuffers()
{
    if (!m_readBuffer && m_numberOfChannels)
        m_readBuffer = VLNativeAudioBuffer::createWithNumberOfBuffers(m_numberOfChannels,
                                                                      kBufferBytesPerChannel);
}

void VLAudioFile::destroyReadBuffers()
{
    m_readBuffer.reset();
}

void VLAudioFile::resetBuffers()
{
    const uint32_t channels = m_numberOfChannels;
    if (m_readBuffer) {
        if (m_readBuffer->count() != channels)
            m_readBuffer = channels ? VLNativeAudioBuffer::createWithNumberOfBuffers(
                                          channels, kBufferBytesPerChannel)
                                    : nullptr;
        if (m_readBuffer) {
            m_readBuffer->clear();
            m_readBuffer->resetRange();
        }
    }
    m_renderState->resetWindows();
}
