// Every in-place header update on arbitrary bytes saved as each container: nothing may
// crash, and a file that opened before an update still opens after it. The first byte
// picks the extension and the rest is the file (Sound Designer inputs put their second
// half into the sidecar).
#include "VLAudioFile.h"
#include "VLAudioFileLibrary.h"
#include "VLChannelsList.h"

#include "FuzzFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

QTemporaryDir *workDir()
{
    return FuzzFiles::workDir("fuzz_update");
}

void expectStillOpens(const QString &path, const char *after)
{
    VLError error;
    if (!VLAudioFile::createWithPath(path, &error)) {
        std::fprintf(stderr, "%s: the file no longer opens: %s\n", after, qPrintable(error.description()));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzFiles::isolateHome(workDir()->path());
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
        file->updateMetadataHeader();
        expectStillOpens(path, "metadata");
        file->updateMIDIHeader();
        expectStillOpens(path, "MIDI");
        file->updateBeatsHeader();
        expectStillOpens(path, "beats");
        if (file->frames() <= 1u << 16 && file->numberOfChannels() <= 8 && file->numberOfChannels() > 0) {
            file->setUseThreadedPlayBufferLoading(false);
            file->analyze(true);
            expectStillOpens(path, "analysis");
        }
    }
    ::unlink(local.constData());
    ::unlink(sidecar.constData());
    return 0;
}
