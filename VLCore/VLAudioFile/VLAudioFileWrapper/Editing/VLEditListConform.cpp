// Conforming pasted material: every block comes to read samples the receiving file plays
// as they sound (its converter decodes every block's source), from files that file owns.
#include "VLEditList.h"

#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLAudioFileWriter.h"
#include "VLEditBlock.h"
#include "VLProgressDelegate.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace {

const QString kAction = QStringLiteral("Pasting");

QString cleaned(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The files a block of `file` may read without a copy: its own and its temporary files,
// already in its sample format and rate, and kept as long as the file is.
QSet<QString> ownFilesOf(const VLAudioFile &file)
{
    QSet<QString> own;
    for (const QString &p : file.paths() + file.tempFileList() + QStringList{file.path()}) {
        if (!p.isEmpty())
            own.insert(cleaned(p));
    }
    return own;
}

// A writer of one channel in `file`'s container and sample format, without its labels,
// metadata or kept chunks. A Tidewell file's parts are bare big-endian floats.
std::shared_ptr<VLAudioFileWriter> writerMatching(const VLAudioFile &file)
{
    const auto shape = VLAudioFile::audioFile();
    shape->setFormat(file.format() == VLAudioFile::kFormatTidewell ? VLAudioFileWriter::kFormatRaw
                                                                   : file.format());
    shape->setEncoding(file.encoding());
    shape->setDepth(file.depth());
    shape->setBytesPerSample(file.bytesPerSample());
    shape->setIsFloatingPoint(file.isFloatingPoint());
    shape->setAudioDataByteOrder(file.audioDataByteOrder());
    shape->setRate(file.rate());
    shape->setNumberOfChannels(1);
    shape->setIsInterleaved(true);
    auto writer = VLAudioFileWriter::createWithAudioFile(*shape);
    writer->setWriteAnalysis(false);
    return writer;
}

// Frames at one rate to frames at another, to the nearest frame (the converter's lengths).
uint64_t scaled(uint64_t frames, double ratio)
{
    return uint64_t(std::llround(double(frames) * ratio));
}

// The block's timeline geometry at the file's rate: the same times in seconds. Abutting
// blocks stay abutting (edges scale, lengths follow); a body keeps at least one frame.
void scaleTimeline(VLEditBlock &block, double ratio)
{
    const VLSampleRange body = block.sampleRange();
    const uint64_t start = scaled(body.location, ratio);
    const uint64_t end = std::max(scaled(body.end(), ratio), start + (body.length ? 1 : 0));
    const VLSampleRange original = block.originalRange();
    const uint64_t originalStart = scaled(original.location, ratio);
    const uint64_t originalEnd = scaled(original.end(), ratio);
    const uint32_t startFade = uint32_t(std::min(scaled(block.startFadeLength(), ratio), start));
    const uint32_t endFade = uint32_t(scaled(block.endFadeLength(), ratio));
    block.setSampleRange({uint32_t(start), uint32_t(end - start)});
    block.setOriginalRange({uint32_t(originalStart), uint32_t(originalEnd - originalStart)});
    block.setStartFadeLength(startFade);
    block.setEndFadeLength(endFade);
    const VLSampleRange choke = block.chokeRange();
    if (choke.location != 0 || choke.length != UINT32_MAX) {
        const uint64_t chokeStart = std::min<uint64_t>(scaled(choke.location, ratio), UINT32_MAX);
        const uint64_t chokeEnd = std::min<uint64_t>(scaled(choke.end(), ratio), UINT32_MAX);
        block.setChokeRange({uint32_t(chokeStart), uint32_t(chokeEnd - chokeStart)});
    }
    block.setSourceLocation(scaled(block.sourceLocation(), ratio));
}

} // namespace

bool VLEditList::conformSourcesToAudioFile(VLAudioFile &file, bool link, VLError *error)
{
    struct Copy {
        std::shared_ptr<VLEditBlock> block;
        uint64_t windowStart = 0;
        double ratio = 1.0;                        // the file's rate / the source's
        std::shared_ptr<VLAudioFileWriter> part;   // the raw window at the source's rate
        std::shared_ptr<VLAudioFileWriter> result; // what the block will read, saved
    };
    const QSet<QString> own = ownFilesOf(file);
    const bool tidewell = file.format() == VLAudioFile::kFormatTidewell;
    std::map<QString, std::shared_ptr<VLAudioFile>> sources; // each opened once
    VLError openError;
    // The file a block's path stands for (a document part: its document), opened.
    auto sourceOf = [&sources, &openError](const QString &path) {
        const QString sourcePath =
            isTidewellAudioPath(path) ? tidewellHeaderPathFromAudioPath(path) : path;
        std::shared_ptr<VLAudioFile> &source = sources[sourcePath];
        if (!source)
            source = VLAudioFile::createWithPath(sourcePath, &openError);
        return source;
    };
    std::vector<std::shared_ptr<VLEditBlock>> links;
    std::vector<Copy> copies;
    for (const auto &block : blocks()) {
        const QString path = block->sourcePath();
        if (path.isEmpty())
            continue;
        const bool documentPart = isTidewellAudioPath(path);
        const QString source = documentPart ? tidewellHeaderPathFromAudioPath(path) : path;
        if (own.contains(cleaned(source)) || own.contains(cleaned(path)))
            continue;
        // A link plays its document's parts as they are: only at the file's own rate.
        if (documentPart && link && tidewell) {
            const auto document = sourceOf(path);
            if (!document)
                return VLSetError(error, openError);
            if (document->rate() == file.rate()) {
                links.push_back(block);
                continue;
            }
        }
        copies.push_back({block, block->partWindowStart(0), 1.0, nullptr, nullptr});
    }

    auto discard = [&copies] {
        for (Copy &c : copies) {
            for (const auto &w : {c.part, c.result})
                if (w)
                    w->deleteFiles();
        }
    };
    auto fail = [&](const VLError &e) {
        discard();
        return VLSetError(error, e);
    };
    // Every copy is made and saved before a block changes: a failure leaves them all as
    // they were and keeps no file.
    for (Copy &c : copies) {
        if (VLProgressDelegate *delegate = file.progressDelegate()) {
            delegate->setTitle(kAction);
            delegate->setIsStoppable(false);
        }
        const QString path = c.block->sourcePath();
        const std::shared_ptr<VLAudioFile> source = sourceOf(path);
        if (!source)
            return fail(openError);
        if (!source->fileConverter() || source->rate() == 0 || file.rate() == 0)
            return fail(
                VLAudioFileError::errorWithCode(VLAudioFileError::UnsupportedFormat, kAction));
        c.ratio = double(file.rate()) / double(source->rate());
        const uint64_t spanEnd = uint64_t(c.block->endSample()) + c.block->endFadeLength();
        if (scaled(spanEnd, c.ratio) > kLastFrame)
            return fail(
                VLAudioFileError::errorWithCode(VLAudioFileError::FileSizeIncorrect, kAction));

        VLError e;
        c.part = writePart(*c.block, 0, source->fileConverter(), kAction, &e);
        if (!c.part)
            return fail(e);
        if (file.readsSampleFormatOfWriter(*c.part)) {
            std::swap(c.part, c.result);
        } else {
            // The raw window read as a file of its own, into the file's format and rate.
            const auto window = VLAudioFile::audioFile();
            if (!window->writerFileAsTempFile(*c.part))
                return fail(VLAudioFileError::errorWithCode(VLAudioFileError::InitializationFailed,
                                                            kAction));
            window->setProgressDelegate(file.progressDelegate());
            c.result = writerMatching(file);
            bool done;
            if (source->rate() != file.rate()) {
                const int answer =
                    window->convertRate({{QStringLiteral("rate"), double(file.rate())}}, *c.result);
                done = answer == VLProgressContinue;
                if (!done)
                    e = VLError::errorWithReason(
                        answer, kAction,
                        QStringLiteral("\"%1\" could not be converted to %2 Hz.")
                            .arg(QFileInfo(path).fileName())
                            .arg(file.rate()));
            } else {
                done = window->copy(window->range(), {0}, *c.result, &e);
            }
            c.part->deleteFiles();
            if (!done)
                return fail(c.result->hasFailed() ? c.result->error() : e);
            // A container that keeps the samples otherwise than the file (a wider
            // sample word) would play as noise.
            if (!file.readsSampleFormatOfWriter(*c.result))
                return fail(
                    VLAudioFileError::errorWithCode(VLAudioFileError::UnsupportedFormat, kAction));
        }
        if (c.result->saveToTempDirectory().isEmpty())
            return fail(c.result->hasFailed()
                            ? c.result->error()
                            : VLAudioFileError::errorWithCode(
                                  VLAudioFileError::InitializationFailed, kAction));
    }

    for (const auto &block : links)
        block->setSourceType(VLEditBlock::SourceLink);
    for (Copy &c : copies) {
        for (const QString &p : c.result->filePaths())
            file.addTempFile(p);
        repointAtPart(*c.block, c.result->filePath(), VLEditBlock::SourceTemporary, c.windowStart,
                      *c.result);
        if (c.ratio != 1.0)
            scaleTimeline(*c.block, c.ratio);
    }
    return true;
}
