// Whole-file passes read block after block: the analysis pass and processing into a
// writer. Each block is rendered from the model's source straight into the caller's buffer
// (not through the model's read window), one buffer channel per file channel. Blocks after
// the first may be read on a worker of the shared pool, with a converter of the reader's
// own, while the caller works on the block before; REX2 documents are read on the caller's
// thread through the window.
#pragma once

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileInternal.h"
#include "VLConverter.h"
#include "VLWorkerPool.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

class VLAudioFileBlockReader {
public:
    explicit VLAudioFileBlockReader(VLAudioFile &model)
        : m_model(model), m_frames(model.frames()), m_direct(model.format() != VLAudioFile::kFormatREX2)
    {
        if (!m_direct)
            return;
        m_source = VLAudioFile::Internal::liveSource(model, false);
        if (m_source.converter)
            m_source.converter = VLConverter::createWithSourceFormat(m_source.converter->inputDescription(),
                                                                     m_source.converter->outputDescription());
    }
    VLAudioFileBlockReader(const VLAudioFileBlockReader &) = delete;
    VLAudioFileBlockReader &operator=(const VLAudioFileBlockReader &) = delete;

    // The frames read at `start` into `buffer`: the block there, at most kBufferFrames, cut
    // at `end` and at the file's end; 0 at or past either.
    uint32_t read(VLNativeAudioBuffer &buffer, uint64_t start, uint64_t end)
    {
        if (start >= m_frames || start >= end)
            return 0;
        const uint32_t n = uint32_t(std::min<uint64_t>({VLAudioFile::kBufferFrames, end - start, m_frames - start}));
        buffer.setFrames(n);
        if (!m_direct)
            return m_model.readSamplesToBuffer(buffer, int64_t(start));
        // The window starts at `start` because it ends inside the file.
        VLAudioFile::Internal::loadFromSource(m_source, buffer, int64_t(start), false);
        return n;
    }

    // Begins read(buffer, start, end) on a worker; finishReading answers it.
    // The buffer is the reader's until then.
    void startReading(VLNativeAudioBuffer &buffer, uint64_t start, uint64_t end)
    {
        m_next = &buffer;
        m_nextStart = start;
        m_nextEnd = end;
        if (!m_direct) {
            m_nextFrames = read(buffer, start, end);
            return;
        }
        if (!m_worker)
            m_worker = std::make_unique<VLPooledJob>(
                1, [this](uint32_t) { m_nextFrames = read(*m_next, m_nextStart, m_nextEnd); });
        m_worker->start();
    }

    // Waits for the read startReading began; its frames.
    uint32_t finishReading()
    {
        if (m_worker)
            m_worker->finish();
        return m_nextFrames;
    }

private:
    VLAudioFile &m_model;
    const uint64_t m_frames;
    const bool m_direct;
    VLAudioFile::Internal::LoadSource m_source;
    VLNativeAudioBuffer *m_next = nullptr;
    uint64_t m_nextStart = 0;
    uint64_t m_nextEnd = 0;
    uint32_t m_nextFrames = 0;
    std::unique_ptr<VLPooledJob> m_worker;
};
