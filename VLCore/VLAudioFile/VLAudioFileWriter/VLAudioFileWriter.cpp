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
#include "VLValue.h"
#include "VLWaveformCache.h"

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

// Whether `path` names the file open as `fd` (same device and inode).
bool namesOpenFile(const QString &path, int fd)
{
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

const QString kDomain = QStringLiteral("Writing");
const QString kWritingAction = QStringLiteral("Writing the audio file");
const QString kSavingAction = QStringLiteral("Saving the audio file");
// Staged outputs wait in the destination folder under hidden names with this prefix.
const QString kStagingPrefix = QStringLiteral(".zarvo-staging-");
constexpr int kStagingAttempts = 100;

std::mutex g_testingMutex;
std::function<void(const QString &)> g_beforeRename;
std::atomic<qint64> g_maxFileSize{0};

void runBeforeRenameHook(const QString &destination)
{
    std::function<void(const QString &)> hook;
    {
        std::lock_guard lock(g_testingMutex);
        hook = g_beforeRename;
    }
    if (hook)
        hook(destination);
}

VLError writerError(int code, const QString &action, const QString &reason)
{
    return VLError::errorWithReason(code, action, reason);
}

// Makes a rename inside the folder durable.
void syncDirectory(const QString &directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The extension after the last dot of a file name ("00" of "1700000000000000.00").
QString temporaryExtension(const QString &path)
{
    return QFileInfo(path).suffix();
}

} // namespace

namespace VLAudioFileWriterTesting {
void setBeforeRenameHook(std::function<void(const QString &)> hook)
{
    std::lock_guard lock(g_testingMutex);
    g_beforeRename = std::move(hook);
}
void setMaxFileSize(qint64 bytes)
{
    g_maxFileSize.store(bytes, std::memory_order_relaxed);
}
} // namespace VLAudioFileWriterTesting

// ---------------------------------------------------------------- construction

VLAudioFileWriter::VLAudioFileWriter()
    : m_markerList(VLMarkerList::create()), m_sliceList(VLSliceList::create()),
      m_regionList(VLRegionList::create()), m_loopList(VLLoopList::create()),
      m_tempDirectory(VLApplication::sharedApplication()->tempDirectory())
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

bool VLAudioFileWriter::beginWrite(VLError *error)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("beginWrite"));
    VLError e;
    if (validateFormat(&e) && prepareConversion(&e) && createFiles(&e)) {
        m_samplesWritten = 0;
        m_channelsList = VLChannelsList::createWithChannelCount(uint32_t(m_channels));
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

    // About one second, in whole kilo-frames, within the byte cap.
    const uint64_t second = (uint64_t(m_rate) + 1023) / 1024 * 1024;
    const uint64_t capFrames = std::max<uint64_t>(1024, kMaxBufferBytes / (4u * uint64_t(m_channels)) / 1024 * 1024);
    const uint32_t bufferFrames = uint32_t(std::min(second, capFrames));
    m_accumulationBuffer = VLNativeAudioBuffer::createWithChannels(uint32_t(m_channels), bufferFrames, error);
    if (!m_accumulationBuffer || !m_accumulationBuffer->setFrames(bufferFrames, error))
        return false;
    m_accumulationBuffer->resetRange();
    m_convertBuffer = VLAudioBuffer::createWithNumberOfBuffers(
        outputFileCount(), size_t(bufferFrames) * destination.bytesPerFrame(), error);
    return m_convertBuffer != nullptr;
}

bool VLAudioFileWriter::createFiles(VLError *error)
{
    const VLContainerTraits &row = *traits();
    QStringList extensions;
    for (uint32_t i = 0; i < outputFileCount(); ++i)
        extensions.append(QString::asprintf("%.2u", i));
    // All of the set are made at once, so a failure below removes every one of them.
    const QStringList paths = VLFile::uniqueFilesInDirectory(m_tempDirectory, QString(), extensions, error);
    if (paths.isEmpty())
        return false;
    m_tempFileName = QFileInfo(paths.first()).completeBaseName();
    m_carriedKeys.assign(size_t(paths.size()), {});
    for (qsizetype i = 0; i < paths.size(); ++i) {
        auto file = VLWritingFile::writingFileWithPath(paths[i], error);
        if (!file) {
            // Those opened go with the writer's files; the rest are only made.
            for (qsizetype k = i; k < paths.size(); ++k)
                VLFile::deleteFileAtPath(paths[k]);
            return false;
        }
        m_files.push_back(file);
    }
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
    m_accumulationBuffer.reset();
    m_convertBuffer.reset();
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
    return true;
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
    VLError e;
    if (!completeFiles(&e))
        return failWith(e, error);
    m_converter.reset();
    m_accumulationBuffer.reset();
    m_convertBuffer.reset();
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
    for (const auto &file : m_files)
        if ((row.after && !(this->*row.after)(*file, error)) || !file->synchronize(error))
            return false;
    return !recordInCache || writeAnalysisHeader(error);
}

// ---------------------------------------------------------------- saving

bool VLAudioFileWriter::refuseUnfinished(const QString &action, VLError *error) const
{
    if (m_failed)
        return !VLSetError(error, m_error);
    if (m_state != State::Finished)
        return !VLSetError(error, writerError(VLAudioErrorInvalidArgument, action,
                                              QStringLiteral("The writer has not finished writing.")));
    return false;
}

// A replacing move that takes the resource-fork sidecar along: the file first, then its
// sidecar over the old one (both renames within the destination folder).
bool VLAudioFileWriter::replaceCarryingSidecar(VLWritingFile &file, const QString &destination, VLError *error)
{
    const QString stagedSidecar = VLFile::sidecarPathForPath(file.path());
    if (!file.replacePath(destination, error))
        return false;
    if (!VLFile::existsAtPath(stagedSidecar))
        return true;
    const QString sidecar = VLFile::sidecarPathForPath(destination);
    if (::rename(QFile::encodeName(stagedSidecar).constData(), QFile::encodeName(sidecar).constData()) != 0)
        return VLSetError(error, VLError::posixError(errno, kSavingAction, sidecar));
    return true;
}

// Stages every output file in its destination folder under a unique hidden name, then
// renames each onto its destination: replacing (existsAction 0) or never replacing. A name
// taken meanwhile makes `renumber` pick the next number when it can (existsAction 1).
bool VLAudioFileWriter::stageAndRename(const QStringList &initialDestinations, uint32_t existsAction,
                                       const std::function<std::optional<QStringList>()> &renumber,
                                       VLError *error)
{
    QStringList destinations = initialDestinations;
    QStringList originals = filePaths();
    const size_t n = m_files.size();
    std::vector<bool> finished(n, false);
    auto rollBack = [&] {
        // Files not yet at their destination go back where they were; finished ones stay.
        for (size_t i = 0; i < n; ++i)
            if (!finished[i] && m_files[i]->path() != originals[int(i)]) {
                VLError ignored;
                m_files[i]->setPath(originals[int(i)], &ignored);
            }
    };

    VLError e;
    for (size_t i = 0; i < n; ++i) {
        const QString folder = QFileInfo(destinations[int(i)]).absolutePath();
        bool staged = false;
        for (int attempt = 0; attempt < kStagingAttempts && !staged; ++attempt) {
            const QString candidate = QDir(folder).filePath(
                kStagingPrefix + QString::number(VLFile::currentMicroseconds() + attempt) + QLatin1Char('.') +
                temporaryExtension(originals[int(i)]));
            if (VLFile::existsAtPath(candidate))
                continue;
            e = VLError();
            staged = m_files[i]->setPath(candidate, &e);
            if (!staged && e.code() != -EEXIST)
                break;
        }
        if (!staged) {
            rollBack();
            return VLSetError(error, e.isNull() ? VLError::posixError(EEXIST, kSavingAction, folder) : e);
        }
    }

    for (;;) {
        bool collided = false;
        for (size_t i = 0; i < n; ++i) {
            const QString &destination = destinations[int(i)];
            if (m_files[i]->path() == destination)
                continue;
            runBeforeRenameHook(destination);
            e = VLError();
            const bool ok = existsAction == 0 ? replaceCarryingSidecar(*m_files[i], destination, &e)
                                              : m_files[i]->setPath(destination, &e);
            if (ok) {
                finished[i] = true;
                continue;
            }
            if (e.code() == -EEXIST && existsAction == 1) {
                collided = true;
                break;
            }
            rollBack();
            return VLSetError(error, e);
        }
        if (!collided)
            break;
        const std::optional<QStringList> next = renumber ? renumber() : std::nullopt;
        if (!next || next->size() != int(n)) {
            rollBack();
            return VLSetError(error, VLError::posixError(EEXIST, kSavingAction, destinations.first()));
        }
        // The next free number: every file takes it, those already renamed included.
        destinations = *next;
        std::fill(finished.begin(), finished.end(), false);
    }
    for (const QString &folder : [&] {
             QStringList folders;
             for (const QString &d : destinations)
                 if (!folders.contains(QFileInfo(d).absolutePath()))
                     folders.append(QFileInfo(d).absolutePath());
             return folders;
         }())
        syncDirectory(folder);
    return true;
}

namespace {

// The name record of a save: one file, or a set named by the path's own scheme (the dash
// scheme when the path names a single file, so that members never share a name).
VLAudioFilename outputNameFor(VLAudioFilename name, uint32_t files, bool interleaved, uint32_t format,
                              const std::optional<QString> &extension)
{
    if (interleaved)
        name.setScheme(VLAudioFilename::SingleFile);
    else if (const VLContainerTraits *row = VLContainerTraits::forFormat(format); row && row->namesMembersByExtension)
        name.setScheme(VLAudioFilename::SchemeExtension);
    else if (name.scheme() == VLAudioFilename::SingleFile && files > 1)
        name.setScheme(VLAudioFilename::SchemeDash);
    name.setNumberOfFiles(files);
    name.setExtension(extension);
    return name;
}

QStringList pathsOf(const VLAudioFilename &name, size_t files)
{
    QStringList paths;
    for (size_t i = 0; i < files; ++i)
        paths.append(name.pathForChannel(uint32_t(i)));
    return paths;
}

bool anyExists(const QStringList &paths)
{
    return std::any_of(paths.cbegin(), paths.cend(), [](const QString &p) { return VLFile::existsAtPath(p); });
}

// Sets the next number (from *counter) under which none of the set's paths exists.
QStringList nextFreeNumber(VLAudioFilename &name, size_t files, uint32_t *counter)
{
    QStringList paths;
    do {
        name.setNumber((*counter)++);
        paths = pathsOf(name, files);
    } while (anyExists(paths) && *counter < VLAudioFilename::kNoNumber);
    return paths;
}

} // namespace

bool VLAudioFileWriter::saveWithInstructions(const QVariantMap &instructions, VLError *error)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("saveWithInstructions"));
    if (refuseUnfinished(kSavingAction, error))
        return false;
    const QString path = VLValue::stringForKey(instructions, QStringLiteral("path"));
    if (path.isEmpty())
        return VLSetError(error, writerError(VLAudioErrorInvalidArgument, kSavingAction,
                                             QStringLiteral("No destination path was given.")));
    std::optional<QString> extension = formatExtension();
    if (instructions.contains(QStringLiteral("forcedExtension")))
        extension = VLValue::stringForKey(instructions, QStringLiteral("forcedExtension"));
    if (VLValue::boolForKey(instructions, QStringLiteral("ignoreExtension")))
        extension = std::nullopt;
    const uint32_t existsAction = VLValue::uintForKey(instructions, QStringLiteral("existsAction"));
    if (isTidewell())
        return saveTidewellDocument(path, existsAction, false, nullptr, error);
    VLAudioFilename name =
        outputNameFor(VLAudioFilename(path), uint32_t(m_files.size()), m_isInterleaved, m_format, extension);
    QStringList destinations = pathsOf(name, m_files.size());
    uint32_t counter = 0;
    if (anyExists(destinations)) {
        if (existsAction == 1) {
            destinations = nextFreeNumber(name, m_files.size(), &counter);
        } else if (existsAction == 2) {
            deleteFiles();
            return true;
        }
    }
    return stageAndRename(
        destinations, existsAction,
        [&]() -> std::optional<QStringList> {
            if (existsAction != 1)
                return std::nullopt;
            return nextFreeNumber(name, m_files.size(), &counter);
        },
        error);
}

VLAudioFilename VLAudioFileWriter::outputName(VLAudioFilename name) const
{
    return outputNameFor(std::move(name), uint32_t(m_files.size()), m_isInterleaved, m_format, formatExtension());
}

bool VLAudioFileWriter::saveToPaths(const QStringList &destinations,
                                    const std::function<std::optional<QStringList>()> &renumber, VLError *error)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("saveToPaths"));
    if (refuseUnfinished(kSavingAction, error))
        return false;
    if (destinations.size() != int(m_files.size()))
        return VLSetError(error, writerError(VLAudioErrorInvalidArgument, kSavingAction,
                                             QStringLiteral("The destinations do not match the files.")));
    return stageAndRename(destinations, 1, renumber, error);
}

bool VLAudioFileWriter::saveToPath(const QString &path)
{
    return saveWithInstructions({{QStringLiteral("path"), path}});
}

QString VLAudioFileWriter::saveToTempDirectory()
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("saveToTempDirectory"));
    if (refuseUnfinished(kSavingAction, nullptr))
        return {};
    const QString base = QDir(m_tempDirectory).filePath(QStringLiteral("TWTemp_") + m_tempFileName);
    QStringList destinations;
    for (const auto &file : m_files)
        destinations.append(base + QLatin1Char('.') + temporaryExtension(file->path()));
    VLError e;
    if (!stageAndRename(destinations, 2, {}, &e)) {
        e.alert();
        return {};
    }
    if (m_isInterleaved)
        return filePaths().last();
    // A Tidewell document opens from its property list.
    if (isTidewell())
        return base + QStringLiteral(".info");
    return base + QStringLiteral(".L");
}

QStringList VLAudioFileWriter::dropToPath(const QString &folder, const QString &filename)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("dropToPath:filename"));
    if (refuseUnfinished(kSavingAction, nullptr))
        return {};
    const QString path = QDir(folder).filePath(QFileInfo(filename).completeBaseName());
    if (isTidewell()) {
        QString document;
        if (!saveTidewellDocument(path, 1, true, &document, nullptr))
            return {};
        return {QFileInfo(document).fileName()};
    }
    VLAudioFilename name =
        outputNameFor(VLAudioFilename(path), uint32_t(m_files.size()), m_isInterleaved, m_format, formatExtension());
    uint32_t counter = 0;
    const QStringList destinations = nextFreeNumber(name, m_files.size(), &counter);
    VLError e;
    if (!stageAndRename(
            destinations, 1, [&]() -> std::optional<QStringList> { return nextFreeNumber(name, m_files.size(), &counter); },
            &e))
        return {};
    QStringList names;
    for (const QString &p : filePaths())
        names.append(QFileInfo(p).fileName());
    return names;
}

namespace {

// mkdir of a new hidden folder beside the destination; empty when none can be made.
QString makeStagingFolder(const QString &parent, VLError *error)
{
    int err = EEXIST;
    for (int attempt = 0; attempt < kStagingAttempts && err == EEXIST; ++attempt) {
        const QString candidate = QDir(parent).filePath(
            kStagingPrefix + QString::number(VLFile::currentMicroseconds() + attempt) + QStringLiteral(".tdwl"));
        if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0)
            return candidate;
        err = errno;
    }
    VLSetError(error, VLError::posixError(err, kSavingAction, parent));
    return {};
}

// Renames a folder onto a name that must be free: 0 on success, else the errno.
int renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a check, then a plain rename.
    if (VLFile::existsAtPath(to))
        return EEXIST;
    return ::rename(f.constData(), t.constData()) == 0 ? 0 : errno;
}

// Puts the folder `from` where `to` is, in one step where the file system can swap two
// names; the old item ends up at `from`. 0 on success, else the errno.
int renameReplacing(const QString &from, const QString &to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_EXCHANGE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // No exchange here: the old item steps aside under a hidden name, never deleted first.
    const QString aside = from + QStringLiteral(".old");
    if (const int err = renameNoReplace(to, aside))
        return err;
    if (const int err = renameNoReplace(from, to)) {
        renameNoReplace(aside, to);
        return err;
    }
    return renameNoReplace(aside, from);
}

} // namespace

// The document folder "<base>[_nnn].tdwl" beside `path`'s name, holding the parts and the
// property list as "<base>[_nnn].00", ... and ".info". numberFirst: numbered names only
// (the drop); otherwise the plain name, then numbers when existsAction is 1.
bool VLAudioFileWriter::saveTidewellDocument(const QString &path, uint32_t existsAction, bool numberFirst,
                                             QString *folder, VLError *error)
{
    const QFileInfo info(path);
    VLAudioFilename::Fields fields;
    fields.directory = info.absolutePath();
    fields.filename = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    fields.extension = QStringLiteral("tdwl");
    VLAudioFilename name(fields);
    uint32_t counter = 0;
    auto nextFree = [&] {
        do {
            name.setNumber(counter++);
        } while (VLFile::existsAtPath(name.path()) && counter < VLAudioFilename::kNoNumber);
    };
    if (numberFirst) {
        nextFree();
    } else if (VLFile::existsAtPath(name.path())) {
        if (existsAction == 1) {
            nextFree();
        } else if (existsAction == 2) {
            deleteFiles();
            return true;
        }
    }
    const bool replace = !numberFirst && existsAction == 0;

    VLError e;
    const QString staging = makeStagingFolder(fields.directory, &e);
    if (staging.isEmpty())
        return VLSetError(error, e);
    const QStringList originals = filePaths();
    auto stemOf = [](const VLAudioFilename &n) { return QFileInfo(n.path()).completeBaseName(); };
    // Moves every file into `into` under the stem; false with e when one cannot move.
    auto placeAll = [&](const QString &into, const QString &stem) {
        for (size_t i = 0; i < m_files.size(); ++i) {
            const QString to = QDir(into).filePath(stem + QLatin1Char('.') + temporaryExtension(originals[int(i)]));
            if (!m_files[i]->setPath(to, &e))
                return false;
        }
        return true;
    };
    auto rollBack = [&] {
        for (size_t i = 0; i < m_files.size(); ++i) {
            VLError ignored;
            m_files[i]->setPath(originals[int(i)], &ignored);
        }
        VLFile::deleteFileAtPath(staging);
    };
    if (!placeAll(staging, stemOf(name))) {
        rollBack();
        return VLSetError(error, e);
    }
    for (;;) {
        const QString target = name.path();
        runBeforeRenameHook(target);
        int err = renameNoReplace(staging, target);
        if (err == EEXIST || err == ENOTEMPTY) {
            if (replace) {
                err = renameReplacing(staging, target);
                if (err == 0) {
                    // The old document now lies at the staging name.
                    VLFile::deleteFileAtPath(staging);
                    break;
                }
            } else if (existsAction == 1 || numberFirst) {
                nextFree();
                if (!placeAll(staging, stemOf(name))) {
                    rollBack();
                    return VLSetError(error, e);
                }
                continue;
            }
        }
        if (err == 0)
            break;
        rollBack();
        return VLSetError(error, VLError::posixError(err, kSavingAction, target));
    }
    const QString target = name.path();
    for (size_t i = 0; i < m_files.size(); ++i) {
        const QString now = QDir(target).filePath(QFileInfo(m_files[i]->path()).fileName());
        if (!m_files[i]->followFolderRename(now, &e))
            return VLSetError(error, e);
    }
    syncDirectory(fields.directory);
    if (folder)
        *folder = target;
    return true;
}

void VLAudioFileWriter::deleteFiles()
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("delete"));
    stopAsyncWriting();
    for (const auto &file : m_files) {
        const QString path = file->path();
        // A file put back over the name after a failed save is not the writer's.
        const bool own = !file->isOpen() || namesOpenFile(path, file->fileDescriptor());
        file->close();
        if (!own)
            continue;
        VLFile::deleteFileAtPath(path);
        VLWaveformCache::removeEntryAtPath(path);
    }
    m_files.clear();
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
