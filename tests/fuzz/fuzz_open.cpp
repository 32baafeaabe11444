// Opens arbitrary bytes as an audio file, the way the workspace opens a file from disk,
// renders its first frames through the model's edit list and reads them through the
// model's sample reads, analyses them and writes them back. The first byte picks the
// file's extension (the parsers go by the magic, but names decide split sets); the
// input's length picks the container it is written back as.
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileLibrary.h"
#include "VLAudioFileWriter.h"
#include "VLEditList.h"

#include "rex/REX.h"

#include "FuzzFiles.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

QTemporaryDir *workDir()
{
    return FuzzFiles::workDir("fuzz_open");
}

// A short analysis pass and the level searches over what the pass left in the tables.
// Headers may promise billions of frames the input does not hold: only files small enough
// that their tables and scans stay cheap are analysed.
void analyseOpenedFile(VLAudioFile &file)
{
    constexpr uint32_t kMaxFrames = 1u << 22;
    constexpr uint32_t kMaxChannels = 8;
    if (file.frames() > kMaxFrames || file.numberOfChannels() > kMaxChannels)
        return;
    file.setUseThreadedPlayBufferLoading(false);
    const uint32_t frames = std::min(file.frames(), 4096u);
    file.analyzeRange(VLRange::rangeWithSampleStart(0, frames, double(file.rate())), file.channelSet());
    (void)file.startAtThreshold(0.5f);
    (void)file.endAtThreshold(0.5f);
}

// What opens is written again (its first 4096 frames: some headers claim 2^32) and must
// open again: a file the writer finishes that the reader refuses aborts. One container
// an input keeps each input's work small; the inputs between them reach every one.
void writeBackAndReopen(VLAudioFile &file, uint32_t container)
{
    constexpr uint32_t kMaxFrames = 4096;
    const uint32_t frames = std::min(file.frames(), kMaxFrames);
    const uint32_t channels = file.numberOfChannels();
    if (frames == 0 || channels == 0)
        return;
    const auto buffer = VLNativeAudioBuffer::createWithChannels(channels, kMaxFrames);
    if (!buffer)
        return;
    auto writer = VLAudioFileWriter::createWithAudioFile(file);
    writer->setContainerKeepingSampleFormat(container);
    writer->setTempDirectory(workDir()->path());
    if (!writer->beginWrite())
        return;
    for (uint32_t at = 0; at < frames && !writer->hasFailed();) {
        const uint32_t n = std::min(file.readSamplesToBuffer(*buffer, int32_t(at)), frames - at);
        if (n == 0)
            break;
        writer->writeBuffer(*buffer, {0, n});
        at += n;
    }
    if (writer->endWrite() && writer->frames() > 0) {
        VLError error;
        if (!VLAudioFile::createWithWriter(*writer, &error)) {
            std::fprintf(stderr, "written %s does not reopen: %s\n", qPrintable(writer->filePath()),
                         qPrintable(error.description()));
            std::abort();
        }
    }
    writer->deleteFiles();
}

// The first frames through both sample-read paths: the random-access window and the
// play windows, loaded at once. Every window holds 30720 frames per channel, so files
// of many channels are left to the edit-list render above (three windows of 4,096
// channels would be 1.5 GB).
void readFirstFramesThroughBothPaths(VLAudioFile &file)
{
    const uint32_t channels = file.numberOfChannels();
    if (channels == 0 || channels > 8)
        return;
    file.setUseThreadedPlayBufferLoading(false);
    const auto buffer = VLNativeAudioBuffer::createWithChannels(channels, 256);
    if (!buffer)
        return;
    (void)file.readSamplesToBuffer(*buffer, 0);
    (void)file.readSample(int32_t(std::min<uint32_t>(file.frames(), 1u << 30)) - 1, channels - 1);
    uint32_t count = 256;
    file.playSamplesToBuffers(*buffer, 0, 0, &count, false);
    count = 256;
    file.playSamplesToBuffers(*buffer, 0, int32_t(std::min(file.frames(), 256u)), &count, true);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzFiles::isolate("fuzz_open");
    VLAudioFileInit();
    // REX2 inputs ("CAT " containers) reach the library's test backend.
    platform::rex::setBackend(platform::rex::Backend::Test);
    platform::rex::loadLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const extensions[] = {"wav", "aif", "caf", "w64", "sd2", "sd", "au", "rx2", "info"};
    const size_t kind = size ? data[0] % std::size(extensions) : 0;
    const QString path = workDir()->path() + QStringLiteral("/input.") + QLatin1String(extensions[kind]);
    const QByteArray local = QFile::encodeName(path);
    // Sound Designer inputs put their second half into the resource-fork sidecar.
    const size_t dataSize = kind == 4 || kind == 5 ? size / 2 : size;
    const QByteArray sidecar = QFile::encodeName(workDir()->path() + QStringLiteral("/._input.") +
                                                 QLatin1String(extensions[kind]));
    if (!FuzzFiles::writeAll(local, data, dataSize) ||
        (dataSize < size && !FuzzFiles::writeAll(sidecar, data + dataSize, size - dataSize)))
        return 0;

    VLError error;
    if (const auto file = VLAudioFile::createWithPath(path, &error)) {
        const uint32_t frames = std::min(file->frames(), 256u);
        const uint32_t channels = std::min(file->numberOfChannels(), 8u);
        if (file->editList() && frames && channels) {
            const auto buffer = VLNativeAudioBuffer::createWithChannels(channels, frames);
            if (buffer && buffer->setFrames(frames))
                file->editList()->fillBuffer(*buffer, {0, frames}, file->fileConverter());
        }
        readFirstFramesThroughBothPaths(*file);
        (void)file->state();
        analyseOpenedFile(*file);
        static const uint32_t containers[] = {VLAudioFile::kFormatWAVE, VLAudioFile::kFormatAIFF,
                                              VLAudioFile::kFormatCAF, VLAudioFile::kFormatAU,
                                              VLAudioFile::kFormatSDII};
        writeBackAndReopen(*file, containers[size % std::size(containers)]);
    }
    ::unlink(local.constData());
    ::unlink(sidecar.constData());
    return 0;
}
