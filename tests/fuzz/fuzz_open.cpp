// Opens arbitrary bytes as an audio file, the way the workspace opens a file from disk,
// renders its first frames through the model's edit list and reads them through the
// model's sample reads. The first byte picks the file's extension (the parsers go by the
// magic, but names decide split sets).
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileLibrary.h"
#include "VLEditList.h"

#include "rex/REX.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace {

QTemporaryDir *workDir()
{
    static QTemporaryDir *dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/fuzz_open-XXXXXX"));
    return dir;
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
    // Keep the defaults store and the waveform cache away from the real home.
    const QString home = workDir()->path();
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        setenv(name, QFile::encodeName(home).constData(), 1);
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
    const auto writeAll = [](const QByteArray &name, const uint8_t *bytes, size_t length) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        const bool written = length == 0 || ::write(fd, bytes, length) == ssize_t(length);
        ::close(fd);
        return written;
    };
    if (!writeAll(local, data, dataSize) ||
        (dataSize < size && !writeAll(sidecar, data + dataSize, size - dataSize)))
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
    }
    ::unlink(local.constData());
    ::unlink(sidecar.constData());
    return 0;
}
