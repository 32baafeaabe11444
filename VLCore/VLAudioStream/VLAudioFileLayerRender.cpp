// The file layer's frame loop and its render callback (render thread): exact frames at the
// file's rate, the repeat range's bounds compared as frame numbers.
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileLayer.h"
#include "VLOutputStream.h"

#include <array>
#include <cmath>
#include <cstring>

using namespace platform::audiounit;

bool VLAudioFileLayer::renderAudioToBuffer(VLNativeAudioBuffer &buffer)
{
    if (!m_cycleAllowed || !isPlaying())
        return false;
    if (!m_audioFile) {
        stopPlayback();
        return false;
    }
    const int64_t frames = buffer.frames();
    if (m_latencyComp > double(frames) + m_latencyCompCount) {
        m_latencyCompCount += double(frames);
        return false;
    }
    const double rate = fileRate();
    const int64_t startOffset = std::llround(rate * m_start);
    VLRange repeat = m_repeatRange;
    repeat.setRate(rate);
    const int32_t mode = repeat.sampleLength() != 0 ? m_repeatDirection : -1;
    const int64_t repeatStart = repeat.sampleStart();
    const int64_t repeatEnd = repeat.sampleEnd();
    const bool active = this->active();
    const uint32_t fileChannels = m_audioFile->numberOfChannels();

    int64_t w = std::clamp<int64_t>(int64_t(m_latencyComp - m_latencyCompCount), 0, frames);
    m_latencyCompCount = m_latencyComp;
    bool stop = false;
    do {
        int64_t n = frames - w;
        const bool forward = m_direction == 0;
        if (forward) {
            n = std::min(n, m_playEnd - m_playLoc);
            if (mode != -1 && m_playLoc < repeatEnd)
                n = std::min(n, repeatEnd - m_playLoc);
        } else if (mode != -1 && repeatStart < m_playLoc) {
            n = std::min(n, m_playLoc - repeatStart);
        } else {
            // Backward without a bound ahead: never before the file's first frame.
            n = std::min(n, m_playLoc);
        }
        // Nothing left within the layer's own bounds: the rest of the buffer stays silent.
        if (n <= 0) {
            stop = true;
            break;
        }
        if (active) {
            // A copy stops at the end of a play window; the next call goes on from there. A
            // miss delivers silence, at least one frame, so the loop still moves on.
            for (int64_t done = 0; done < n;) {
                uint32_t delivered = uint32_t(n - done);
                const int64_t from = m_playLoc - startOffset + (forward ? done : -done);
                m_audioFile->playSamplesToBuffers(buffer, uint32_t(w + done), from, &delivered, !forward);
                if (delivered == 0)
                    break;
                done += delivered;
            }
            // A mono file sounds on every channel of the stream.
            if (fileChannels == 1)
                for (uint32_t c = 1; c < buffer.count(); ++c)
                    std::memcpy(buffer.channel(c) + w, buffer.channel(0) + w, size_t(n) * sizeof(float));
        }
        w += n;
        m_playLoc += forward ? n : -n;

        bool endTest = false;
        const bool turned = repeatAtBounds(mode, m_playLoc, m_direction, repeatStart, repeatEnd,
                                           [](int64_t a, int64_t b) { return a == b; }, &endTest);
        if (!turned && endTest && (m_playLoc == m_playEnd || (m_direction == 1 && m_playLoc == 0)))
            stop = true;
    } while (w < frames && !stop);
    if (stop)
        stopPlayback();
    return active;
}

OSStatus VLAudioFileLayer::layerRenderCallback(void *userData, uint32_t *ioActionFlags, const TimeStamp *, uint32_t,
                                               uint32_t frames, AudioBufferList *ioData)
{
    auto *self = static_cast<VLAudioFileLayer *>(userData);
    if (!ioData)
        return kNoErr;
    std::array<float *, VLOutputStream::kMaxChannels> channels{};
    const uint32_t count = std::min<uint32_t>(ioData->numberBuffers, VLOutputStream::kMaxChannels);
    for (uint32_t c = 0; c < count; ++c) {
        channels[c] = ioData->channel(c);
        if (channels[c])
            std::memset(channels[c], 0, size_t(frames) * sizeof(float));
    }
    bool complete = true;
    for (uint32_t c = 0; c < count; ++c)
        complete = complete && channels[c];
    if (!complete || !self->m_view->wrap(channels.data(), count, frames) || !self->renderAudioToBuffer(*self->m_view))
        *ioActionFlags |= kRenderOutputIsSilence;
    return kNoErr;
}
