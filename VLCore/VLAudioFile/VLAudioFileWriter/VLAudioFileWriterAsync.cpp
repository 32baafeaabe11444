// VLAudioFileWriter: asynchronous writing. The caller fills one accumulation buffer while
// a worker of the shared pool writes the other out (analysis, packing, appending); the
// caller writes it itself when no worker took it by the next hand-over.
//
// Between a hand-over and the wait that follows it, the worker alone touches the
// channels list, converter, conversion buffer, files and the buffer in flight. Only the
// caller changes the writer's error state: the worker's error waits in the record below
// and sticks at the next wait.
#include "VLAudioFileWriter.h"

#include "VLApplication.h"
#include "VLAudioBuffer.h"
#include "VLWorkerPool.h"

struct VLAudioFileWriter::AsyncWriter {
    // The buffer that is not being filled: in flight between start and finish.
    std::shared_ptr<VLNativeAudioBuffer> other;
    uint32_t frames = 0;
    uint64_t firstFrame = 0;
    bool failed = false;
    VLError error;
    // Last: its run ends before the fields above go.
    std::unique_ptr<VLPooledJob> worker;
};

void VLAudioFileWriter::AsyncWriterEnd::operator()(AsyncWriter *async) const
{
    delete async;
}

void VLAudioFileWriter::handOver(uint32_t frames)
{
    if (!m_async) {
        VLError e;
        const uint32_t channels = m_accumulationBuffer->count(), capacity = m_accumulationBuffer->capacity();
        std::shared_ptr<VLNativeAudioBuffer> spare = takeShelved(channels, capacity, capacity);
        if (!spare)
            spare = VLNativeAudioBuffer::createWithCapacity(channels, capacity, &e);
        if (!spare || !spare->setFrames(spare->capacity(), &e)) {
            fail(e);
            VLApplication::sharedApplication()->stopModalWithError(e);
            return;
        }
        spare->resetRange();
        m_async.reset(new AsyncWriter);
        AsyncWriter *a = m_async.get();
        a->other = std::move(spare);
        a->worker = std::make_unique<VLPooledJob>(1, [a, this](uint32_t) {
            // The caller counts samples as it hands them over.
            uint64_t counted = 0;
            VLError failure;
            if (!writeFrames(*a->other, a->frames, a->firstFrame, &counted, &failure) && !a->failed) {
                a->failed = true;
                a->error = failure;
            }
        });
    }
    finishHandOver();
    if (m_failed)
        return;
    AsyncWriter &a = *m_async;
    std::swap(m_accumulationBuffer, a.other);
    a.frames = frames;
    a.firstFrame = this->frames();
    a.worker->start();
    m_samplesWritten += uint64_t(frames) * uint64_t(m_channels);
}

void VLAudioFileWriter::finishHandOver()
{
    if (!m_async)
        return;
    m_async->worker->finish();
    if (m_async->failed && !m_failed) {
        fail(m_async->error);
        VLApplication::sharedApplication()->stopModalWithError(m_async->error);
    }
}

void VLAudioFileWriter::stopAsyncWriting()
{
    finishHandOver();
    if (m_async)
        shelve(std::move(m_async->other));
    m_async.reset();
}
