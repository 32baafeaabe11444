// Every in-place header update on arbitrary bytes saved as each container. Besides
// running clean under the sanitizers, each update either leaves a file that opens with
// the same frames and samples, or refuses and leaves the file and its sidecar byte for
// byte as they were. The first byte picks the extension and the rest is the file (Sound
// Designer inputs put their second half into the sidecar).
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileLibrary.h"
#include "VLChannelsList.h"

#include "FuzzFiles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>

namespace {

QTemporaryDir *workDir()
{
    return FuzzFiles::workDir("fuzz_update");
}

QByteArray contents(const QByteArray &localPath)
{
    return FuzzFiles::contents(QFile::decodeName(localPath));
}

// The first frames of every channel, as the model reads them.
QByteArray firstSamples(VLAudioFile &file)
{
    constexpr uint32_t kFrames = 4096;
    const uint32_t channels = file.numberOfChannels();
    if (channels == 0 || channels > 8)
        return {};
    file.setUseThreadedPlayBufferLoading(false);
    const auto buffer = VLNativeAudioBuffer::createWithChannels(channels, kFrames);
    if (!buffer)
        return {};
    const uint32_t n = file.readSamplesToBuffer(*buffer, 0);
    QByteArray out;
    for (uint32_t c = 0; c < channels; ++c)
        out.append(reinterpret_cast<const char *>(buffer->channel(c)), qsizetype(n * sizeof(float)));
    return out;
}

[[noreturn]] void fail(const char *step, const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "%s: %s %s\n", step, what, qPrintable(detail));
    std::abort();
}

struct Before {
    QByteArray file;
    QByteArray sidecar;
    uint32_t frames = 0;
    uint32_t channels = 0;
    QByteArray samples;
};

void checkStep(const char *step, const QString &path, const QByteArray &local, const QByteArray &sidecar,
               const Before &before, const std::function<bool(VLError *)> &update)
{
    VLError error;
    if (!update(&error)) {
        if (contents(local) != before.file || contents(sidecar) != before.sidecar)
            fail(step, "a refused update changed the file:", error.description());
        return;
    }
    VLError openError;
    const auto reopened = VLAudioFile::createWithPath(path, &openError);
    if (!reopened)
        fail(step, "the file no longer opens:", openError.description());
    if (reopened->frames() != before.frames || reopened->numberOfChannels() != before.channels ||
        firstSamples(*reopened) != before.samples)
        fail(step, "the samples changed");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzFiles::isolate("fuzz_update");
    VLAudioFileInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const extensions[] = {"wav", "aif", "caf", "w64", "sd2", "au"};
    if (size == 0)
        return 0;
    const size_t kind = data[0] % std::size(extensions);
    ++data;
    --size;
    const QString path = workDir()->path() + QStringLiteral("/input.") + QLatin1String(extensions[kind]);
    const QByteArray local = QFile::encodeName(path);
    const QByteArray sidecar =
        QFile::encodeName(workDir()->path() + QStringLiteral("/._input.") + QLatin1String(extensions[kind]));
    const size_t dataSize = kind == 4 ? size / 2 : size;
    if (!FuzzFiles::writeAll(local, data, dataSize) ||
        (dataSize < size && !FuzzFiles::writeAll(sidecar, data + dataSize, size - dataSize)))
        return 0;

    if (const auto file = VLAudioFile::createWithPath(path)) {
        Before before;
        before.frames = file->frames();
        before.channels = file->numberOfChannels();
        before.samples = firstSamples(*file);
        // Values of every group the updates write, some of them new, some removed.
        QVariantMap m = file->metadata();
        m.insert(QStringLiteral("metaName"), QStringLiteral("fuzzed name ü"));
        m.remove(QStringLiteral("comments"));
        m.insert(QStringLiteral("description"), QStringLiteral("d"));
        m.insert(QStringLiteral("baseNote"), 61);
        m.insert(QStringLiteral("detune"), -30);
        m.insert(QStringLiteral("tempo"), 93.0);
        m.insert(QStringLiteral("userKey"), QByteArray(size % 97, 'x'));
        file->setMetadata(m);
        auto step = [&](const char *name, const std::function<bool(VLError *)> &update) {
            before.file = contents(local);
            before.sidecar = contents(sidecar);
            checkStep(name, path, local, sidecar, before, update);
        };
        step("metadata", [&](VLError *e) { return file->updateMetadataHeader(e); });
        step("MIDI", [&](VLError *e) { return file->updateMIDIHeader(e); });
        step("beats", [&](VLError *e) { return file->updateBeatsHeader(e); });
        // A fresh record, written whether or not the file had one.
        if (file->frames() <= 1u << 16 && file->numberOfChannels() <= 8 && file->numberOfChannels() > 0 &&
            file->channelsList()) {
            file->setUseThreadedPlayBufferLoading(false);
            file->channelsList()->removeAnalysis();
            if (file->analyze(false))
                step("analysis", [&](VLError *e) { return file->writeAnalysisHeader(e); });
        }
    }
    ::unlink(local.constData());
    ::unlink(sidecar.constData());
    return 0;
}
