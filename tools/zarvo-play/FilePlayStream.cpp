/*
 * Plays one audio file into an output graph, changing the rate on the way where needed. After
 * create has initialized the stream and primed the play buffers at frame 0, setStreamFormats
 * decides whether a converter is needed and connect wires the graph to match: a null m_converter
 * means the file feeds the matrix directly. Rendering advances m_position and sets m_finished,
 * both atomic so that other threads can poll them.
 */
#include "FilePlayStream.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"

#include <algorithm>
#include <cstring>

std::shared_ptr<FilePlayStream> FilePlayStream::create(std::shared_ptr<VLAudioFile> file, VLError *error)
{
    auto stream = std::make_shared<FilePlayStream>();
    stream->m_file = std::move(file);
    if (!stream->m_file || !stream->init(error))
        return nullptr;
    stream->m_file->primePlayBuffersWithHintStart(0);
    return stream;
}

FilePlayStream::~FilePlayStream()
{
    // Done here and not left to the base class, because m_file and m_converter are destroyed as
    // soon as this destructor ends.
    tearDown();
}

bool FilePlayStream::setStreamFormats(VLAudioStreamDescription &description, VLError *error)
{
    const uint32_t channels = std::clamp<uint32_t>(m_file->numberOfChannels(), 1, kMaxChannels);
    const double fileRate = m_file->rate();
    // A converter sits between the file and the matrix only while the rates differ; the
    // device may change, and the graph with it.
    const bool convert = fileRate > 0.0 && fileRate != description.rate();
    // A 44,100 Hz file on a 48,000 Hz device gets a converter; equal rates, or a file rate of 0,
    // do without. An existing converter is kept and only given new formats below.
    if (convert && !m_converter) {
        m_converter = VLFormatterEntry::createWithType(0, error);
        if (!m_converter || !addEntry(*m_converter, error))
            return false;
    } else if (!convert && m_converter) {
        removeEntry(*m_converter, nullptr);
        m_converter.reset();
    }
    description.setChannels(channels);
    outputMatrix()->setInputStreamFormat(description);
    if (m_converter) {
        m_converter->setInputStreamFormat(VLAudioStreamDescription::descriptionWithRate(fileRate, channels));
        m_converter->setOutputStreamFormat(description);
    }
    return true;
}

bool FilePlayStream::connect(VLError *error)
{
    if (!m_converter)
        return setRenderCallbackForEntry(*outputMatrix(), error);
    return setRenderCallbackForEntry(*m_converter, error) && connectOuputOfEntry(*m_converter, *outputMatrix(), error);
}

bool FilePlayStream::renderAudioToBuffer(VLNativeAudioBuffer &buffer, double)
{
    const int64_t frames = m_file->frames();
    int64_t position = m_position.load(std::memory_order_relaxed);
    uint32_t done = 0;
    while (done < buffer.frames()) {
        if (position >= frames) {
            // The rest of the buffer becomes silence: with 100 frames left and a buffer of 512,
            // 100 are played and 412 zeroed. If the file ends exactly at the buffer's end,
            // m_finished is set on the next call.
            for (uint32_t c = 0; c < buffer.count(); ++c)
                std::memset(buffer.channel(c) + done, 0, size_t(buffer.frames() - done) * sizeof(float));
            m_finished.store(true, std::memory_order_release);
            break;
        }
        uint32_t count = uint32_t(std::min<int64_t>(buffer.frames() - done, frames - position));
        m_file->playSamplesToBuffers(buffer, done, position, &count, false);
        if (count == 0)
            break;
        done += count;
        position += count;
    }
    m_position.store(position, std::memory_order_relaxed);
    return true;
}
