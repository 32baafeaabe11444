// VLAudioFileWriter: life cycle, collecting and writing samples, saving.
#include "VLAudioFileWriter.h"

#include "VLApplication.h"
#include "VLApplicationLog.h"
#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLAudioFilename.h"
#include "VLAnalysisPlacement.h"
#include "VLChannelsList.h"
#include "VLContainerTraits.h"
#include "VLConverter.h"
#include "VLStagedSave.h"
#include "VLValue.h"
#include "VLWaveformCache.h"
#include "VLWorkerPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDomain = QStringLiteral("Writing");
const QString kWritingAction = QStringLiteral("Writing the audio file");

std::atomic<qint64> g_maxFileSize{0};

VLError writerError(int code, const QString &action, const QString &reason)
{
    return VLError::errorWithReason(code, action, reason);
}

// The frames of a write-out: about one second, in whole kilo-frames, within the byte cap.
// The writeback of a file being written is started in steps of this many bytes.
constexpr qint64 kWritebackBytes = qint64(4) << 20;

uint32_t writeOutFrames(int32_t rate, int32_t channels)
{
    const uint64_t second = (uint64_t(rate) + 1023) / 1024 * 1024;
    const uint64_t capFrames = std::max<uint64_t>(
        1024, VLAudioFileWriter::kMaxBufferBytes / (4u * uint64_t(channels)) / 1024 * 1024);
    return uint32_t(std::min(second, capFrames));
}

} // namespace

// What a reserve keeps: a few buffers, enough for one writer at a time (its collecting
// buffer, the spare of its hand-over, its encoding buffer, the blocks that feed it), and
// at most `maxBytes` of them.
struct VLWriterBufferShelf {
    static constexpr size_t kKept = 6;
    explicit VLWriterBufferShelf(size_t most = SIZE_MAX) : maxBytes(most) {}
    const size_t maxBytes;
    std::mutex lock;
    std::vector<std::shared_ptr<VLNativeAudioBuffer>> samples; // lock
    std::vector<std::shared_ptr<VLAudioBuffer>> bytes;         // lock
    size_t keptBytes = 0;                                      // lock

    static size_t bytesOf(const VLNativeAudioBuffer &b) { return size_t(b.capacity()) * b.count() * sizeof(float); }
    static size_t bytesOf(const VLAudioBuffer &b) { return b.capacity() * b.count(); }

    // A buffer of `channels` channels holding from `least` to `most` frames, all frames
    // valid, all channels enabled; null when none is kept.
    std::shared_ptr<VLNativeAudioBuffer> takeSamples(uint32_t channels, uint32_t least, uint32_t most)
    {
        std::shared_ptr<VLNativeAudioBuffer> taken;
        {
            std::lock_guard guard(lock);
            const auto it = std::find_if(samples.begin(), samples.end(), [&](const auto &b) {
                return b->count() == channels && b->capacity() >= least && b->capacity() <= most;
            });
            if (it == samples.end())
                return nullptr;
            taken = std::move(*it);
            samples.erase(it);
            keptBytes -= bytesOf(*taken);
        }
        taken->setFrames(taken->capacity());
        taken->resetRange();
        taken->setAllChannelsEnabled(true);
        return taken;
    }
    std::shared_ptr<VLAudioBuffer> takeBytes(uint32_t count)
    {
        std::lock_guard guard(lock);
        const auto it = std::find_if(bytes.begin(), bytes.end(), [&](const auto &b) { return b->count() == count; });
        if (it == bytes.end())
            return nullptr;
        auto taken = std::move(*it);
        bytes.erase(it);
        keptBytes -= bytesOf(*taken);
        return taken;
    }
    // Only a buffer nobody else holds: it will be written into again.
    void put(std::shared_ptr<VLNativeAudioBuffer> buffer)
    {
        std::lock_guard guard(lock);
        if (buffer && buffer.use_count() == 1 && buffer->ownsStorage() && samples.size() < kKept &&
            bytesOf(*buffer) <= maxBytes - keptBytes) {
            keptBytes += bytesOf(*buffer);
            samples.push_back(std::move(buffer));
        }
    }
    void put(std::shared_ptr<VLAudioBuffer> buffer)
    {
        std::lock_guard guard(lock);
        if (buffer && buffer.use_count() == 1 && bytes.size() < kKept && bytesOf(*buffer) <= maxBytes - keptBytes) {
            keptBytes += bytesOf(*buffer);
            bytes.push_back(std::move(buffer));
        }
    }
};

namespace {
// The reserve whose scope is open on this thread, if any.
thread_local std::shared_ptr<VLWriterBufferShelf> t_shelf;

// Where writers outside any scope leave their buffers: a user's saves one after another
// take the same memory instead of faulting in fresh pages for each. Small, since it is
// held for the process's life: a stereo writer at 96 kHz leaves about 1.4 MB.
std::shared_ptr<VLWriterBufferShelf> processShelf()
{
    static const auto shelf = std::make_shared<VLWriterBufferShelf>(size_t(4) << 20);
    return shelf;
}
} // namespace

VLAudioFileWriter::BufferReserve::BufferReserve() : m_shelf(std::make_shared<VLWriterBufferShelf>()) {}

VLAudioFileWriter::BufferReserve::~BufferReserve() = default;

VLAudioFileWriter::BufferReserve::Scope::Scope(BufferReserve &reserve) : m_outer(std::move(t_shelf))
{
    t_shelf = reserve.m_shelf;
}

VLAudioFileWriter::BufferReserve::Scope::~Scope()
{
    t_shelf = std::move(m_outer);
}

namespace VLAudioFileWriterTesting {
void setMaxFileSize(qint64 bytes)
{
    g_maxFileSize.store(bytes, std::memory_order_relaxed);
}
} // namespace VLAudioFileWriterTesting

// ---------------------------------------------------------------- construction

VLAudioFileWriter::VLAudioFileWriter()
    : m_markerList(VLMarkerList::create()), m_sliceList(VLSliceList::create()),
      m_regionList(VLRegionList::create()), m_loopList(VLLoopList::create()),
      m_tempDirectory(VLApplication::sharedApplication()->tempDirectory()), m_shelf(t_shelf ? t_shelf : processShelf())
{
}

std::shared_ptr<VLAudioFileWriter> VLAudioFileWriter::create()
{
    std::shared_ptr<VLAudioFileWriter> writer(new VLAudioFileWriter);
    VL_LOG_INFO(kDomain, writer.get(), QStringLiteral("init"));
    return writer;
}

std::shared_ptr<VLAudioFileWriter> VLAudioFileWriter::createWithAudioFile(const VLAudioFile &file)
{
    std::shared_ptr<VLAudioFileWriter> writer(new VLAudioFileWriter);
    VL_LOG_INFO(kDomain, writer.get(), QStringLiteral("initWithAudioFile"));
    writer->m_format = VLContainerTraits::writtenFormat(file.format());
    writer->m_byteOrder = file.audioDataByteOrder();
    if (writer->m_byteOrder != VLChunk::LittleEndian && writer->m_byteOrder != VLChunk::BigEndian) {
        const VLContainerTraits *row = writer->traits();
        writer->m_byteOrder = row ? row->defaultByteOrder() : int32_t(VLChunk::BigEndian);
    }
    writer->m_depth = int32_t(file.depth());
    writer->m_rate = int32_t(file.rate());
    writer->m_channels = int32_t(file.numberOfChannels());
    writer->m_isFloatingPoint = file.isFloatingPoint();
    writer->m_isInterleaved = file.isInterleaved();
    writer->m_encoding = file.encoding() ? file.encoding() : VLFourCC("lpcm");
    writer->setLabelListsFromAudioFile(file);
    writer->m_metadata = file.metadata();
    if (file.unusedChunkList())
        writer->m_unusedChunkList = *file.unusedChunkList();
    return writer;
}

VLAudioFileWriter::~VLAudioFileWriter()
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("dealloc"));
}

const VLContainerTraits *VLAudioFileWriter::traits() const
{
    return VLContainerTraits::forFormat(m_format);
}

bool VLAudioFileWriter::writesFormat(uint32_t format)
{
    // A split Sound Designer II set is written as the single-file container, per channel.
    return VLContainerTraits::forFormat(format == kFormatSplitSDII ? VLAudioFile::kFormatSDII : format) != nullptr;
}

bool VLAudioFileWriter::isTidewell() const
{
    const VLContainerTraits *row = traits();
    return row && row->isDocument;
}

qint64 VLAudioFileWriter::largestFileSize() const
{
    const VLContainerTraits *row = traits();
    if (!row)
        return 0;
    const qint64 lowered = g_maxFileSize.load(std::memory_order_relaxed);
    return lowered > 0 && row->hasSizeField() ? std::min(lowered, row->largestFile) : row->largestFile;
}

// ---------------------------------------------------------------- errors

void VLAudioFileWriter::fail(const VLError &error)
{
    if (m_failed)
        return;
    m_failed = true;
    m_error = error;
    VL_LOG_ERROR(kDomain, this, error.description());
}

bool VLAudioFileWriter::failWith(const VLError &e, VLError *error)
{
    fail(e);
    return VLSetError(error, m_error);
}

// ---------------------------------------------------------------- writing

std::array<uint64_t, 4> VLAudioFileWriter::labelChangeCounts() const
{
    return {m_markerList->changeCount(), m_sliceList->changeCount(), m_regionList->changeCount(),
            m_loopList->changeCount()};
}

bool VLAudioFileWriter::beginWrite(VLError *error)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("beginWrite"));
    VLError e;
    if (validateFormat(&e) && prepareConversion(&e) && createFiles(&e)) {
        // After the headers: their builders may put a list in order.
        m_labelChangesAtBegin = labelChangeCounts();
        m_samplesWritten = 0;
        m_unstartedBytes = 0;
        m_channelsList = VLChannelsList::createWithChannelCount(uint32_t(m_channels));
        // The tables go with the writer once the record is written.
        for (uint32_t c = 0; c < m_channelsList->count(); ++c)
            for (const auto &table : m_channelsList->channel(c)->waveforms())
                table->setShortLived(true);
        m_channelsList->beginAnalysis(false);
        return true;
    }
    // The first start only: a second call must not remove the files of the first.
    if (m_state == State::Configured && !m_failed)
        abandonStart();
    return failWith(e, error);
}

bool VLAudioFileWriter::validateFormat(VLError *error) const
{
    if (m_state != State::Configured || m_failed)
        return VLSetError(error, writerError(VLAudioErrorInvalidArgument, kWritingAction,
                                             QStringLiteral("The writer has already begun.")));
    const VLContainerTraits *row = traits();
    if (!row)
        return VLSetError(error,
                          VLAudioFileError::errorWithCode(VLAudioFileError::UnsupportedFormat, kWritingAction));
    if (m_rate <= 0 || m_channels <= 0 || uint32_t(m_channels) > kMaxChannels)
        return VLSetError(error, writerError(VLAudioErrorInvalidArgument, kWritingAction,
                                             QStringLiteral("The rate or the channel count cannot be written.")));
    if (row->split == VLContainerTraits::Split::MonoFilesOnly && m_isInterleaved && m_channels > 1)
        return VLSetError(error, VLError::errorWithReason(VLAudioFileError::UnsupportedFormat, kWritingAction,
                                                          QStringLiteral("The container holds one channel per file.")));
    return true;
}

bool VLAudioFileWriter::prepareConversion(VLError *error)
{
    // Samples take the byte order and the files the split their container keeps them in.
    const VLContainerTraits &row = *traits();
    applyContainerRules(row, false);
    uint32_t flags = 0;
    if (m_isFloatingPoint)
        flags |= VLAudioFormatFlagIsFloat;
    if (m_byteOrder != VLChunk::LittleEndian)
        flags |= VLAudioFormatFlagIsBigEndian;
    // 8-bit RIFF samples are offset binary; every other integer sample is signed.
    if (!(m_depth == 8 && row.unsigned8Bit))
        flags |= VLAudioFormatFlagIsSignedInteger;
    if (!m_isInterleaved)
        flags |= VLAudioFormatFlagIsNonInterleaved;
    const VLAudioStreamDescription source = VLAudioStreamDescription::descriptionWithRate(m_rate, uint32_t(m_channels));
    const VLAudioStreamDescription destination(m_rate, uint32_t(m_channels), m_encoding, uint32_t(std::max(m_depth, 0)),
                                               flags);
    m_converter = VLConverter::createWithSourceFormat(source, destination, error);
    if (!m_converter)
        return false;

    // The buffers have a write-out's size from the start, their memory uncleared: a run over
    // many tiny files touches only the pages their frames fill, and a long file takes each
    // page once instead of again at every growth.
    const uint32_t frames = writeOutFrames(m_rate, m_channels);
    m_accumulationBuffer = takeShelved(uint32_t(m_channels), frames, frames);
    if (!m_accumulationBuffer) {
        m_accumulationBuffer = VLNativeAudioBuffer::createWithCapacity(uint32_t(m_channels), frames, error);
        if (!m_accumulationBuffer || !m_accumulationBuffer->setFrames(frames, error))
            return false;
    }
    m_convertBuffer = m_shelf ? m_shelf->takeBytes(outputFileCount()) : nullptr;
    if (!m_convertBuffer)
        m_convertBuffer = VLAudioBuffer::createWithNumberOfBuffers(outputFileCount(), 0, error);
    return m_convertBuffer && m_convertBuffer->reserve(size_t(frames) * destination.bytesPerFrame(), error);
}

std::shared_ptr<VLNativeAudioBuffer> VLAudioFileWriter::takeShelved(uint32_t channels, uint32_t least, uint32_t most)
{
    return m_shelf ? m_shelf->takeSamples(channels, least, most) : nullptr;
}

void VLAudioFileWriter::shelve(std::shared_ptr<VLNativeAudioBuffer> buffer)
{
    if (m_shelf)
        m_shelf->put(std::move(buffer));
}

std::shared_ptr<VLNativeAudioBuffer> VLAudioFileWriter::takeBlock(uint32_t channels, uint32_t frames)
{
    if (auto kept = takeShelved(channels, frames, frames))
        return kept;
    return VLNativeAudioBuffer::createWithChannels(channels, frames);
}

void VLAudioFileWriter::giveBackBlock(std::shared_ptr<VLNativeAudioBuffer> block)
{
    shelve(std::move(block));
}

void VLAudioFileWriter::shelveBuffers()
{
    if (m_shelf) {
        m_shelf->put(std::move(m_accumulationBuffer));
        m_shelf->put(std::move(m_convertBuffer));
    }
    m_accumulationBuffer.reset();
    m_convertBuffer.reset();
}

bool VLAudioFileWriter::createFiles(VLError *error)
{
    const VLContainerTraits &row = *traits();
    QStringList extensions;
    for (uint32_t i = 0; i < outputFileCount(); ++i)
        extensions.append(QString::asprintf("%.2u", i));
    // All of the set are made at once, and stay open: the files are written through the
    // descriptors that made them.
    std::vector<int> descriptors;
    VLError e;
    QStringList paths = VLFile::uniqueFilesInDirectory(m_tempDirectory, QString(), extensions, &e, &descriptors);
    // The application's folder, held for a run, may have been removed since: made again.
    if (paths.isEmpty() && VLFile::isNotFoundError(e) &&
        m_tempDirectory == VLApplication::sharedApplication()->tempDirectory()) {
        m_tempDirectory = VLApplication::sharedApplication()->renewTempDirectory();
        e = VLError();
        paths = VLFile::uniqueFilesInDirectory(m_tempDirectory, QString(), extensions, &e, &descriptors);
    }
    if (paths.isEmpty())
        return VLSetError(error, e);
    m_tempFileName = QFileInfo(paths.first()).completeBaseName();
    m_carriedKeys.assign(size_t(paths.size()), {});
    for (qsizetype i = 0; i < paths.size(); ++i)
        m_files.push_back(VLWritingFile::writingFileWithDescriptor(descriptors[size_t(i)], paths[i]));
    for (const auto &file : m_files)
        if ((row.before && !(this->*row.before)(*file, error)) || !file->moveToEnd(error))
            return false;
    m_state = State::Writing;
    return true;
}

void VLAudioFileWriter::abandonStart()
{
    deleteFiles();
    m_carriedKeys.clear();
    m_converter.reset();
    shelveBuffers();
}

void VLAudioFileWriter::writeSample(float value, uint32_t channel)
{
    if (m_state != State::Writing || m_failed || channel >= uint32_t(m_channels))
        return;
    VLNativeAudioBuffer &buffer = *m_accumulationBuffer;
    const uint32_t frame = buffer.range().length;
    buffer.channel(channel)[frame] = value;
    if (channel + 1 == uint32_t(m_channels)) {
        buffer.incrementRangeLength();
        if (buffer.range().length == buffer.capacity())
            writeOut();
    }
}

void VLAudioFileWriter::writeBuffer(const VLNativeAudioBuffer &buffer)
{
    writeBuffer(buffer, VLSampleRange{0, buffer.frames()});
}

void VLAudioFileWriter::writeBuffer(const VLNativeAudioBuffer &buffer, VLSampleRange range)
{
    if (m_state != State::Writing || m_failed)
        return;
    if (buffer.count() != uint32_t(m_channels)) {
        fail(writerError(VLAudioErrorInvalidArgument, kWritingAction,
                         QStringLiteral("A buffer of %1 channels was given to a writer of %2.")
                             .arg(buffer.count())
                             .arg(m_channels)));
        return;
    }
    uint32_t source = range.location;
    uint32_t remaining = range.length;
    while (remaining > 0 && !m_failed) {
        // A hand-over swaps the buffer: take it anew on every round.
        VLNativeAudioBuffer &acc = *m_accumulationBuffer;
        const uint32_t collected = acc.range().length;
        const uint32_t n = std::min(remaining, acc.capacity() - collected);
        VLError e;
        if (!acc.copyFrames(VLSampleRange{source, n}, buffer, collected, &e)) {
            fail(e);
            return;
        }
        acc.incrementRangeLength(n);
        if (acc.range().length == acc.capacity())
            writeOut();
        source += n;
        remaining -= n;
    }
}

void VLAudioFileWriter::writeOut(bool mayHandOver)
{
    VLNativeAudioBuffer &acc = *m_accumulationBuffer;
    const uint32_t n = acc.range().length;
    acc.resetRange();
    if (n == 0 || m_failed)
        return;
    if (mayHandOver && m_writeAsynchronous) {
        handOver(n);
        return;
    }
    // A buffer still in flight is written before this one.
    finishHandOver();
    if (m_failed)
        return;
    VLError e;
    if (!writeFrames(acc, n, frames(), &m_samplesWritten, &e)) {
        fail(e);
        VLApplication::sharedApplication()->stopModalWithError(e);
    }
}

bool VLAudioFileWriter::writeFrames(VLNativeAudioBuffer &acc, uint32_t n, uint64_t firstFrame,
                                    uint64_t *samplesWritten, VLError *error)
{
    // The converter and the analysis work on frames 0 ..< frames().
    acc.setFrames(n);
    struct RestoreFrames {
        VLNativeAudioBuffer &buffer;
        ~RestoreFrames() { buffer.setFrames(buffer.capacity()); }
    } restore{acc};

    if (traits()->analysis != VLContainerTraits::Analysis::NotAnalysed) {
        acc.setRange(VLSampleRange{uint32_t(std::min<uint64_t>(firstFrame, UINT32_MAX)), n});
        m_channelsList->analyzeBuffer(acc);
        acc.resetRange();
    }
    const size_t bytes = size_t(n) * bytesPerSample() * (m_isInterleaved ? uint32_t(m_channels) : 1u);
    const qint64 largest = largestFileSize();
    for (const auto &file : m_files) {
        // A container's size fields end the file before the disk would.
        if (file->position() > largest - qint64(bytes))
            return VLSetError(error, VLError::posixError(EFBIG, kWritingAction, file->path()));
    }
    if (!m_convertBuffer->setLength(bytes, error) || m_converter->convertBuffer(acc, *m_convertBuffer, error) != n)
        return false;
    *samplesWritten += uint64_t(n) * uint64_t(m_channels);
    for (size_t i = 0; i < m_files.size(); ++i)
        if (!m_files[i]->writeBuffer(m_convertBuffer->bufferAtIndex(uint32_t(i)), qint64(bytes), error))
            return false;
    // Every file written is synced in the end; the disk works meanwhile instead of then.
    m_unstartedBytes += qint64(bytes);
    if (m_unstartedBytes >= kWritebackBytes)
        startWriteback(m_unstartedBytes);
    return true;
}

void VLAudioFileWriter::startWriteback(qint64 bytes)
{
    m_unstartedBytes = 0;
    for (const auto &file : m_files) {
        // Starting it walks and maps every page: work for another core than the writer's.
        // The descriptor's copy outlives a rename or an early close of the file.
        const int fd = ::fcntl(file->fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            continue;
        const qint64 from = bytes > 0 ? std::max<qint64>(0, file->position() - bytes) : 0;
        VLWorkerPool::post([fd, from, bytes] {
            (void)::sync_file_range(fd, from, bytes, SYNC_FILE_RANGE_WRITE);
            ::close(fd);
        });
    }
}

bool VLAudioFileWriter::endWrite(VLError *error)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("endWrite"));
    // Every buffer handed over is written, or has failed, before the last one.
    stopAsyncWriting();
    if (m_failed)
        return VLSetError(error, m_error);
    if (m_state != State::Writing)
        return failWith(writerError(VLAudioErrorInvalidArgument, kWritingAction,
                                    m_state == State::Configured ? QStringLiteral("The writer never began.")
                                                                 : QStringLiteral("The writer has already ended.")),
                        error);
    writeOut(false);
    if (m_failed)
        return VLSetError(error, m_error);
    if (labelChangeCounts() != m_labelChangesAtBegin)
        return failWith(writerError(VLAudioErrorInvalidArgument, kWritingAction,
                                    QStringLiteral("The labels changed after writing began; the file would lose them.")),
                        error);
    VLError e;
    if (!completeFiles(&e))
        return failWith(e, error);
    m_converter.reset();
    shelveBuffers();
    m_state = State::Finished;
    return true;
}

bool VLAudioFileWriter::completeFiles(VLError *error)
{
    using Analysis = VLContainerTraits::Analysis;
    const VLContainerTraits &row = *traits();
    // RIFF chunks start at even offsets; the pad after odd sample data is not in its size.
    if (row.padsOddData && dataBytesPerFile() % 2) {
        for (const auto &file : m_files)
            if (!file->moveToEnd(error) || !file->writeData(QByteArray(1, '\0'), error))
                return false;
    }
    // A cache entry is stamped with the file's date, so it waits for the file's last write.
    bool recordInCache = false;
    if (row.analysis != Analysis::NotAnalysed) {
        m_channelsList->endAnalysis();
        if (row.analysis == Analysis::DocumentInfo) {
            if (!writeTidewellHeader(error))
                return false;
        } else if (m_writeAnalysis) {
            recordInCache = row.analysisPlace(VLAnalysisPlacement::cacheIsExclusive()) ==
                            VLAnalysisPlacement::Place::Cache;
            if (!recordInCache && !writeAnalysisHeader(error))
                return false;
        }
    }
    // The save syncs what it stages; a run of new files syncs them all at once instead, and
    // meanwhile the disk takes what this one has not started yet.
    const bool sync = !VLStagedSave::DeferredSync::isDeferring();
    for (const auto &file : m_files)
        if ((row.after && !(this->*row.after)(*file, error)) || (sync && !file->synchronize(error)))
            return false;
    if (!sync)
        startWriteback(0);
    return !recordInCache || writeAnalysisHeader(error);
}

// ---------------------------------------------------------------- the model's side

std::shared_ptr<VLAudioFile> VLAudioFile::createWithWriter(const VLAudioFileWriter &writer, VLError *error)
{
    const QString path = pathOfWriterResult(writer.format(), writer.filePath(), writer.filePaths());
    if (path.isEmpty()) {
        VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::NoData,
                                                          QStringLiteral("Opening the written file")));
        return nullptr;
    }
    return createWithPath(path, error);
}
