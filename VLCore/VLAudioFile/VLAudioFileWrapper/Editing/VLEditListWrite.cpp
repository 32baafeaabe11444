// Edit blocks and lists with the writer: lists over a writer's output, a document's part
// files, one per block, and links copied into temporary files of their own.
#include "VLEditBlock.h"
#include "VLEditList.h"

#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLAudioFileWriter.h"
#include "VLConverter.h"
#include "VLFile.h"
#include "VLProgressDelegate.h"
#include "VLRange.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Frames per read of a part's source window.
constexpr int64_t kPartChunkFrames = 30720;

// The first part name "<path>_NNNN<suffix>" from number *next on that no file holds;
// *next moves past it. A part never takes an existing name: a document written over
// itself keeps every old part until its new .info is in place.
QString freePartPath(const QString &path, const QString &suffix, int *next)
{
    for (;; ++*next) {
        const QString candidate =
            path + QLatin1Char('_') + QStringLiteral("%1").arg(*next, 4, 10, QLatin1Char('0')) + suffix;
        if (!VLFile::existsAtPath(candidate)) {
            ++*next;
            return candidate;
        }
    }
}

// Saves a finished part under the next free name, never over a file (a name taken
// meanwhile moves on to the next number).
bool savePart(VLAudioFileWriter &part, const QString &path, const QString &suffix, int *next, VLError *error)
{
    return part.saveToPaths({freePartPath(path, suffix, next)},
                            [&]() -> std::optional<QStringList> { return QStringList{freePartPath(path, suffix, next)}; },
                            error);
}

} // namespace

uint32_t VLEditBlock::sourceFramesBeforeBody() const
{
    return effectsEnabled() && reverse() ? endFadeLength() : startFadeLength();
}

uint32_t VLEditBlock::sourceFramesAfterBody() const
{
    return effectsEnabled() && reverse() ? startFadeLength() : endFadeLength();
}

uint64_t VLEditBlock::partWindowStart(int32_t extra) const
{
    // Signed 64-bit: a window reaching before the source's first frame starts at 0.
    const int64_t start = int64_t(sourceLocation()) - int64_t(sourceFramesBeforeBody()) - std::max<int64_t>(0, extra);
    return uint64_t(std::max<int64_t>(0, start));
}

void VLEditBlock::writeToWriter(VLAudioFileWriter &writer, int32_t extra, VLConverter *converter,
                                VLProgressDelegate *delegate) const
{
    const QString path = sourcePath();
    if (path.isEmpty() || !converter)
        return;
    const std::shared_ptr<VLFile> file = VLFile::createWithPath(path);
    if (!file)
        return;
    const int64_t bytes = converter->inputDescription().bytesPerSample();
    const int64_t total = std::max<uint32_t>(1, sourceTotalChannels());
    const int64_t channel = std::min<int64_t>(sourceChannel(), total - 1);
    const int64_t x = std::max<int64_t>(0, extra);
    const int64_t start = int64_t(partWindowStart(extra));
    const int64_t fadeEnd = int64_t(sourceLocation()) + int64_t(length()) + int64_t(sourceFramesAfterBody());
    // A source shorter than the span gets no extra frames (never a negative count).
    const int64_t end = fadeEnd + std::clamp<int64_t>(int64_t(sourceEnd()) - fadeEnd, 0, x);
    const int64_t frames = std::max<int64_t>(0, end - start);

    writer.setFormat(VLAudioFileWriter::kFormatRaw);
    writer.setChannels(1);
    // A bare part has no header: its frames are the source's, at the source's rate.
    writer.setRate(int32_t(std::lround(converter->inputDescription().rate())));
    if (!writer.beginWrite() || bytes <= 0)
        return;
    if (delegate)
        delegate->reset();
    const int64_t chunk = std::min(frames, kPartChunkFrames);
    std::vector<uint8_t> raw(size_t(chunk * total * bytes));
    std::vector<float> samples(static_cast<size_t>(chunk));
    for (int64_t pos = 0; pos < frames && !writer.hasFailed(); pos += chunk) {
        const int64_t n = std::min(chunk, frames - pos);
        const qint64 want = qint64(n * total * bytes);
        // Frames from sourceEnd on are silence, as a render plays them: the bytes there
        // may be another chunk of the container.
        const int64_t readable = std::clamp<int64_t>(int64_t(sourceEnd()) - (start + pos), 0, n);
        const qint64 got = readable == 0 ? 0
                                         : file->readBufferFromPosition(raw.data(), qint64(readable * total * bytes),
                                                                        qint64(sourceOffset()) +
                                                                            qint64((start + pos) * total * bytes));
        if (got < 0)
            return; // unfinished: the caller's save refuses it
        // Bytes past the end of the source are silence, never what the last read left.
        std::fill(raw.begin() + got, raw.begin() + want, uint8_t(0));
        if (total > 1)
            for (int64_t i = 0; i < n; ++i)
                std::memmove(raw.data() + i * bytes, raw.data() + (i * total + channel) * bytes, size_t(bytes));
        if (!converter->convertInput(raw.data(), size_t(n * bytes), samples.data(), size_t(n) * sizeof(float)))
            return;
        for (int64_t i = 0; i < n; ++i)
            writer.writeSample(samples[size_t(i)], 0);
        if (delegate)
            delegate->update(float(pos + n) / float(frames));
    }
    writer.endWrite();
}

void VLEditList::repointAtPart(VLEditBlock &block, const QString &path, uint32_t sourceType, uint64_t windowStart,
                               const VLAudioFileWriter &part)
{
    const uint64_t location = block.sourceLocation();
    block.setSourcePath(path);
    block.setSourceType(sourceType);
    block.setSourceOffset(uint64_t(std::max<qint64>(0, part.positionOfAudioDataForChannel(0))));
    block.setSourceChannel(0);
    block.setSourceTotalChannels(1);
    block.setSourceLocation(location - windowStart);
    block.setSourceEnd(part.frames());
}

std::shared_ptr<VLAudioFileWriter> VLEditList::writePart(const VLEditBlock &block, int32_t extra,
                                                         VLConverter *converter, const QString &action,
                                                         VLError *error)
{
    auto writer = VLAudioFileWriter::create();
    block.writeToWriter(*writer, extra, converter, nullptr);
    if (writer->hasEnded())
        return writer;
    VLError e = writer->error();
    if (e.isNull())
        e = VLError::errorWithReason(-3, action,
                                     QStringLiteral("The part of \"%1\" could not be read.")
                                         .arg(QFileInfo(block.sourcePath()).fileName()));
    writer->deleteFiles();
    VLSetError(error, e);
    return nullptr;
}

std::shared_ptr<VLEditBlock> VLEditList::wholeFileBlock(uint32_t sourceType, uint32_t channel, uint32_t total,
                                                       const QString &path, uint64_t offset, uint32_t frames)
{
    auto block = VLEditBlock::editBlock();
    block->setSourceType(sourceType);
    block->setSourceChannel(channel);
    block->setSourceTotalChannels(total);
    block->setSourcePath(path);
    block->setSourceOffset(offset);
    block->setSourceLocation(0);
    block->setSourceEnd(frames);
    block->setEndSample(frames);
    block->setOriginalRange(block->sampleRange());
    return block;
}

std::shared_ptr<VLEditBlock> VLEditList::writerBlock(const VLAudioFileWriter &writer, uint32_t k)
{
    const uint32_t channels = uint32_t(std::max(writer.channels(), 0));
    const bool interleaved = writer.isInterleaved();
    const QStringList paths = writer.filePaths();
    const uint32_t frames = uint32_t(std::min<uint64_t>(writer.frames(), UINT32_MAX));
    const int file = interleaved ? 0 : int(k);
    return wholeFileBlock(VLEditBlock::SourceTemporary, interleaved ? k : 0, interleaved ? channels : 1,
                          file < paths.size() ? paths[file] : QString(),
                          uint64_t(writer.positionOfAudioDataForChannel(k)), frames);
}

std::shared_ptr<VLEditList> VLEditList::createWithWriter(const VLAudioFileWriter &writer)
{
    const uint32_t channels = uint32_t(std::max(writer.channels(), 0));
    auto list = createWithChannelCount(channels);
    for (uint32_t c = 0; c < channels; ++c)
        list->m_list[c].push_back(writerBlock(writer, c));
    return list;
}

std::shared_ptr<VLEditList> VLEditList::separateEditsWritableEditListForPath(const QString &path, int32_t extra,
                                                                             VLConverter *converter,
                                                                             VLError *error) const
{
    auto result = copy();
    struct Part {
        std::shared_ptr<VLEditBlock> block;
        std::shared_ptr<VLAudioFileWriter> writer;
        uint64_t windowStart;
    };
    std::vector<Part> parts;
    for (const auto &block : result->blocks())
        if (block->sourceType() != VLEditBlock::SourceLink && !block->sourcePath().isEmpty())
            parts.push_back({block, nullptr, block->partWindowStart(extra)});
    auto discard = [&parts] {
        for (Part &p : parts)
            if (p.writer)
                p.writer->deleteFiles();
    };
    const int count = int(parts.size());
    // Every part is read before any is saved; a failure deletes the parts already saved too,
    // which never took an existing name.
    for (int k = 0; k < count; ++k) {
        if (m_progressDelegate) {
            m_progressDelegate->setTitle(QStringLiteral("Writing part %1 of %2").arg(k + 1).arg(count));
            m_progressDelegate->setIsStoppable(false);
        }
        Part &part = parts[size_t(k)];
        part.writer = writePart(*part.block, extra, converter, QStringLiteral("Writing the document's parts"), error);
        if (!part.writer) {
            discard();
            return nullptr;
        }
    }
    int number = 0;
    for (int k = 0; k < count; ++k) {
        Part &part = parts[size_t(k)];
        VLError e;
        if (!savePart(*part.writer, path, QString(), &number, &e)) {
            discard();
            VLSetError(error, e);
            return nullptr;
        }
        repointAtPart(*part.block, QFileInfo(part.writer->filePath()).fileName(), VLEditBlock::SourceOwn,
                      part.windowStart, *part.writer);
        if (m_progressDelegate && !m_progressDelegate->update(float(k + 1) / float(count), error)) {
            discard();
            return nullptr;
        }
    }
    return result;
}

bool VLEditList::localizeLinkedBlocksForAudioFile(VLAudioFile &file, VLError *error)
{
    struct Copy {
        std::shared_ptr<VLEditBlock> block;
        std::shared_ptr<VLAudioFileWriter> writer;
        uint64_t windowStart;
    };
    std::vector<Copy> copies;
    for (const auto &block : blocks())
        if (block->sourceType() == VLEditBlock::SourceLink && !block->sourcePath().isEmpty())
            copies.push_back({block, nullptr, block->partWindowStart(0)});
    if (copies.empty())
        return true;
    // A copy is the link's raw part, bare big-endian floats, read back through the file's
    // converter like every block: the file must keep its samples that way too.
    if (!file.fileConverter() || !file.isFloatingPoint() || file.bytesPerSample() != 4 ||
        file.audioDataByteOrder() != VLChunk::BigEndian) {
        VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::UnsupportedFormat,
                                                          QStringLiteral("Localizing")));
        return false;
    }
    auto discard = [&copies] {
        for (Copy &c : copies)
            if (c.writer)
                c.writer->deleteFiles();
    };
    // Every copy is made and saved before a block changes: a failure leaves them all as
    // they were and keeps no file.
    for (Copy &c : copies) {
        if (VLProgressDelegate *delegate = file.progressDelegate()) {
            delegate->setTitle(QStringLiteral("Localizing"));
            delegate->setIsStoppable(false);
        }
        c.writer = writePart(*c.block, 0, file.fileConverter(), QStringLiteral("Localizing"), error);
        if (!c.writer || c.writer->saveToTempDirectory().isEmpty()) {
            if (c.writer && !c.writer->hasFailed())
                VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::InitializationFailed,
                                                                  QStringLiteral("Localizing")));
            discard();
            return false;
        }
    }
    for (Copy &c : copies) {
        file.addTempFile(c.writer->filePath());
        repointAtPart(*c.block, c.writer->filePath(), VLEditBlock::SourceTemporary, c.windowStart, *c.writer);
    }
    return true;
}

std::shared_ptr<VLEditList> VLEditList::contiguousEditsWritableEditListForPath(const QString &path, bool mergeRemote,
                                                                              VLAudioFile &file, VLError *error)
{
    auto result = copy();
    // The raw render; the blocks get their flags back however this ends, and the file
    // forgets the windows it read meanwhile.
    struct Flags {
        std::shared_ptr<VLEditBlock> block;
        float gain;
        bool invert;
        bool active;
    };
    struct Restore {
        std::vector<Flags> saved;
        VLAudioFile &file;
        ~Restore()
        {
            for (const Flags &f : saved) {
                f.block->setGain(f.gain);
                f.block->setInvertPhase(f.invert);
                f.block->setActive(f.active);
            }
            file.resetBuffers();
        }
    } restore{{}, file};
    for (const auto &b : blocks()) {
        restore.saved.push_back({b, b->gain(), b->invertPhase(), b->active()});
        b->setGain(1.0f);
        b->setInvertPhase(false);
        b->setActive(b->sourceType() != VLEditBlock::SourceLink || mergeRemote);
    }

    struct Part {
        uint32_t channel;
        VLSampleRange span;
        std::shared_ptr<VLAudioFileWriter> writer;
    };
    std::vector<Part> parts;
    // Saved parts never took an existing name: a failure deletes them all.
    auto discard = [&parts] {
        for (Part &part : parts)
            part.writer->deleteFiles();
    };
    const uint32_t count = numberOfChannels();
    // Every part is rendered before any is saved.
    for (uint32_t c = 0; c < count; ++c) {
        const VLSampleRange span = activeRangeOfChannel(c);
        if (span.length == 0)
            continue;
        auto writer = VLAudioFileWriter::createWithAudioFile(file);
        writer->setFormat(VLAudioFileWriter::kFormatRaw);
        writer->setTempDirectory(QFileInfo(path).absolutePath());
        if (m_progressDelegate)
            m_progressDelegate->setTitle(QStringLiteral("Writing part %1 of %2").arg(c + 1).arg(count));
        file.resetBuffers();
        parts.push_back({c, span, writer});
        if (!file.copy(VLRange::rangeWithSampleStart(span.location, span.length, file.rate()), {c}, *writer,
                       error)) {
            discard();
            return nullptr;
        }
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        const Part &part = parts[k];
        VLError e;
        int number = 0;
        if (!savePart(*part.writer, path, QStringLiteral(".%1").arg(part.channel, 2, 10, QLatin1Char('0')), &number,
                      &e)) {
            discard();
            VLSetError(error, e);
            return nullptr;
        }
        const QString name = QFileInfo(part.writer->filePath()).fileName();
        for (const auto &b : result->m_list[part.channel]) {
            if (b->sourceType() == VLEditBlock::SourceLink && !mergeRemote)
                continue;
            const uint64_t start = uint64_t(b->location()) - std::min(b->startFadeLength(), b->location());
            const uint64_t end = uint64_t(b->endSample()) + b->endFadeLength();
            b->setSourcePath(name);
            b->setSourceType(VLEditBlock::SourceOwn);
            b->setSourceOffset(0);
            b->setSourceChannel(0);
            b->setSourceTotalChannels(1);
            b->setSourceLocation(start - std::min<uint64_t>(start, part.span.location));
            b->setSourceEnd(part.writer->frames());
            b->setReverse(false);
            b->setStartSample(uint32_t(start));
            b->setStartFadeLength(0);
            b->setEndSample(uint32_t(end));
            b->setEndFadeLength(0);
        }
    }
    // Neighbours that crossfaded now overlap by both fades: they meet in the middle.
    for (uint32_t c = 0; c < count; ++c) {
        result->sortChannel(c);
        VLEditBlockArray &blocks = result->m_list[c];
        for (size_t i = 0; i + 1 < blocks.size(); ++i) {
            VLEditBlock &p = *blocks[i];
            VLEditBlock &q = *blocks[i + 1];
            if (p.sourceType() == VLEditBlock::SourceLink || q.sourceType() == VLEditBlock::SourceLink)
                continue;
            const int64_t overlap = int64_t(p.endSample()) - int64_t(q.location());
            if (overlap <= 0)
                continue;
            // Never past either body: a block inside its neighbour keeps its own frames.
            const uint32_t m = uint32_t(std::min<int64_t>(int64_t(q.location()) + (overlap >> 1),
                                                          std::min(q.endSample(), p.endSample())));
            p.setEndSample(m);
            p.setOriginalEndSample(m);
            q.setSourceLocation(q.sourceLocation() + (m - q.location()));
            q.setOriginalStartSample(m);
            q.setStartSample(m);
        }
    }
    return result;
}
