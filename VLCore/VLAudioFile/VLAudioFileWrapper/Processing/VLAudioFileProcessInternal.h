// What the processing sources share (VLAudioFileProcess.cpp and the conversions): one
// operation's life on its writer, the block read and the writer's label lists. Included
// only by those sources; never installed.
#pragma once

#include "VLApplication.h"
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileBlockReader.h"
#include "VLEditBlock.h"
#include "VLAudioFileInternal.h"
#include "VLAudioFileWriter.h"
#include "VLLabelList.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace VLProcessing {

inline constexpr uint32_t kBlockFrames = VLAudioFile::kBufferFrames;

// One operation's life on its writer: begin, a report per block, end. A writer keeps its
// first failure; the run then answers -999 with the writer's error as the modal error,
// so a caller never saves a writer that missed samples.
class Run {
public:
    Run(VLAudioFile &file, VLAudioFileWriter &writer)
        : m_writer(writer), m_delegate(file.progressDelegate())
    {
    }

    bool begin()
    {
        if (!m_writer.beginWrite())
            return false;
        if (m_delegate)
            m_delegate->reset();
        return true;
    }
    // After a block: false when the run must stop (the writer failed, or the delegate
    // answered anything but continue).
    bool report(double fraction)
    {
        if (m_writer.hasFailed())
            return false;
        const int answer = m_delegate ? m_delegate->update(float(fraction)) : VLProgressContinue;
        if (answer != VLProgressContinue) {
            m_result = answer;
            return false;
        }
        return true;
    }
    // Ends the writer, also after a stop; the result.
    int end()
    {
        if (m_writer.hasBegun() && !m_writer.hasEnded() && !m_writer.hasFailed())
            m_writer.endWrite();
        return writerResult(m_writer, m_result);
    }
    // Ends the writer after a failure of the operation's own (`result`, its error already
    // the modal one); the writer's failure still wins.
    int end(int result)
    {
        m_result = result;
        return end();
    }

    // -999 with the writer's error handed on when it failed, else `result`.
    static int writerResult(VLAudioFileWriter &writer, int result)
    {
        if (!writer.hasFailed())
            return result;
        VLApplication::sharedApplication()->stopModalWithError(writer.error());
        return VLAudioFile::kProcessWriterFailed;
    }

private:
    VLAudioFileWriter &m_writer;
    VLProgressDelegate *m_delegate;
    int m_result = VLProgressContinue;
};

// The writer's four label lists.
template <class Edit> void forEachLabelList(VLAudioFileWriter &writer, Edit &&edit)
{
    for (VLLabelList *list : {static_cast<VLLabelList *>(writer.markerList().get()),
                              static_cast<VLLabelList *>(writer.sliceList().get()),
                              static_cast<VLLabelList *>(writer.regionList().get()),
                              static_cast<VLLabelList *>(writer.loopList().get())})
        if (list)
            edit(*list);
}

inline std::vector<uint32_t> toVector(const VLIndexSet &set)
{
    return {set.begin(), set.end()};
}

// Reads frames [p, p + n) of `channels` into the buffer's channels 0, 1, ...; a channel
// the file lacks reads silent, and so does what lies past the file, up to n frames. The
// buffer's frames become the frames every existing channel delivered (fewer only where
// reading ends), which is the answer.
inline uint32_t readBlock(VLAudioFile &file, VLNativeAudioBuffer &buffer, uint32_t p, uint32_t n,
                          const std::vector<uint32_t> &channels)
{
    buffer.setFrames(n);
    uint32_t delivered = n;
    for (size_t k = 0; k < channels.size(); ++k) {
        if (channels[k] < file.numberOfChannels())
            delivered =
                std::min(delivered, VLAudioFile::Internal::readChannelFrames(
                                        file, buffer.channel(uint32_t(k)), p, n, channels[k]));
        else
            buffer.clearChannel(uint32_t(k));
    }
    buffer.setFrames(delivered);
    return delivered;
}

// A block of kBlockFrames frames for `channels` channels (at least one).
inline std::shared_ptr<VLNativeAudioBuffer> blockBuffer(size_t channels)
{
    return VLNativeAudioBuffer::createWithChannels(uint32_t(std::max<size_t>(channels, 1)),
                                                   kBlockFrames);
}

// The blocks of one operation, from the file to its writer. When the blocks hold all of
// the file's channels in order they are rendered straight from the source, and with
// `readAhead` the next block is read on a thread while the caller works on the one before,
// and the writer writes behind on a thread of its own; a subset of channels is read block
// by block on the caller's thread. Either way the samples are the same. Threads pay only
// for a kernel that takes longer than the read: each block or write-out handed over costs
// a wake-up and is made on one core and used on another, which cost a light kernel (a
// copy, a gain, a fade) a quarter of its CPU and won no time (see bench/README.md,
// 2026-12-18).
class BlockStream {
public:
    enum ReadAhead : bool { ReadOnCaller = false, ReadAheadOnWorker = true };
    BlockStream(VLAudioFile &file, VLAudioFileWriter &writer, const std::vector<uint32_t> &channels,
                ReadAhead readAhead = ReadOnCaller)
        : m_file(file), m_writer(writer), m_channels(channels), m_readAhead(readAhead),
          m_blocks{writer.takeBlock(blockChannels(channels), kBlockFrames),
                   readAhead ? writer.takeBlock(blockChannels(channels), kBlockFrames) : nullptr}
    {
        bool all = channels.size() == file.numberOfChannels();
        for (size_t k = 0; k < channels.size() && all; ++k)
            all = channels[k] == k;
        if (all)
            m_reader = std::make_unique<VLAudioFileBlockReader>(file);
        writer.setWriteAsynchronous(readAhead);
    }
    BlockStream(const BlockStream &) = delete;
    BlockStream &operator=(const BlockStream &) = delete;
    ~BlockStream()
    {
        if (m_reader)
            m_reader->finishReading();
        for (auto &block : m_blocks)
            if (block)
                m_writer.giveBackBlock(std::move(block));
    }

    // The block of frames [p, p + n) (n at most kBlockFrames); its frames are those
    // delivered, fewer only where reading ends. With read-ahead, reading of [next, next +
    // nextCount) begins behind it when nextCount is not 0. The block is the caller's until
    // the next call.
    VLNativeAudioBuffer &read(uint32_t p, uint32_t n, uint32_t next, uint32_t nextCount)
    {
        VLNativeAudioBuffer &block = *m_blocks[0];
        if (!m_reader) {
            readBlock(m_file, block, p, n, m_channels);
            return block;
        }
        if (!m_readAhead) {
            block.setFrames(m_reader->read(block, p, uint64_t(p) + n));
            return block;
        }
        uint32_t got;
        if (m_pending && m_pendingStart == p && m_pendingCount == n)
            got = m_reader->finishReading();
        else {
            m_reader->finishReading();
            got = m_reader->read(block, p, uint64_t(p) + n);
        }
        m_pending = false;
        block.setFrames(got);
        if (nextCount > 0) {
            std::swap(m_blocks[0], m_blocks[1]);
            m_reader->startReading(*m_blocks[0], next, uint64_t(next) + nextCount);
            m_pending = true;
            m_pendingStart = next;
            m_pendingCount = nextCount;
            return *m_blocks[1];
        }
        return block;
    }

private:
    static uint32_t blockChannels(const std::vector<uint32_t> &channels)
    {
        return uint32_t(std::max<size_t>(channels.size(), 1));
    }

    VLAudioFile &m_file;
    VLAudioFileWriter &m_writer;
    const std::vector<uint32_t> &m_channels;
    const bool m_readAhead;
    // The pass reads its source through one open file (reads on this thread).
    const VLEditBlockOpenSources m_openSources;
    std::shared_ptr<VLNativeAudioBuffer> m_blocks[2];
    std::unique_ptr<VLAudioFileBlockReader> m_reader;
    bool m_pending = false;
    uint32_t m_pendingStart = 0, m_pendingCount = 0;
};

} // namespace VLProcessing
