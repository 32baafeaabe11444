// VLAudioFileWriter: asynchronous writing. The caller fills one accumulation buffer while
// a thread of the writer's own writes the other out (analysis, packing, appending).
//
// Between a hand-over and the wait that follows it, the thread alone touches the
// channels list, converter, conversion buffer, files and the buffer in flight. Only the
// caller changes the writer's error state: the thread's error waits in the record below
// and sticks at the next wait.
#include "VLAudioFileWriter.h"

#include "VLApplication.h"
#include "VLAudioBuffer.h"
#include "VLWorkerThread.h"

struct VLAudioFileWriter::AsyncWriter {
    // The buffer that is not being filled: in flight between start and finish.
    std::shared_ptr<VLNativeAudioBuffer> other;
    uint32_t frames = 0;
    uint64_t firstFrame = 0;
    bool failed = false;
    VLError error;
    // Last: its thread ends before the fields above go.
    std::unique_ptr<VLWorkerThread> worker;
};

void VLAudioFileWriter::AsyncWriterEnd::operator()(AsyncWriter *async) const
{
    delete async;
}

void VLAudioFileWriter::handOver(uint32_t frames)
{
    if (!m_async) {
        VLError e;
        auto spare = VLNativeAudioBuffer::createWithChannels(m_accumulationBuffer->count(),
                                                             m_accumulationBuffer->capacity(), &e);
        if (!spare || !spare->setFrames(spare->capacity(), &e)) {
            fail(e);
            VLApplication::sharedApplication()->stopModalWithError(e);
            return;
        }
        spare->resetRange();
        m_async.reset(new AsyncWriter);
        AsyncWriter *a = m_async.get();
        a->other = std::move(spare);
        a->worker = std::make_unique<VLWorkerThread>([a, this] {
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
    m_async.reset();
}
