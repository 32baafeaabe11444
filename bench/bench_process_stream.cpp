// A 10-minute 48 kHz stereo 24-bit WAVE through the dynamics unit (threshold -20 dB) by the
// offline processing stream into a 24-bit WAVE, against
// `sox FILE OUT compand 0.005,0.1 6:-60,-60,-20,-20,0,-15 0` (4:1 above -20 dB); CPU
// seconds, median of three runs each, in the same run.
#include "StreamBench.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLAudioStreamLibrary.h"
#include "VLFixedEntries.h"
#include "VLProcessStream.h"

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace StreamBench;

namespace {

double ourPass(const QString &path, const QString &out)
{
    const double before = cpuSeconds(RUSAGE_SELF);
    VLError error;
    auto dynamics = VLDynamicsEntry::create(&error);
    auto stream = dynamics ? VLProcessStream::createWithEntry(dynamics, {}, &error) : nullptr;
    auto file = VLAudioFile::audioFileWithPath(path, &error);
    if (!stream || !file) {
        std::fprintf(stderr, "bench_process_stream: %s\n", qPrintable(error.description()));
        std::exit(1);
    }
    dynamics->setCompressionThreshold(-20.0f);
    auto writer = VLAudioFileWriter::create();
    writer->setFormat(VLAudioFile::kFormatWAVE);
    writer->setDepth(24);
    writer->setTempDirectory(QFileInfo(out).absolutePath());
    if (!stream->processAudioFile(*file, {}, *writer, &error) || !writer->saveToPath(out)) {
        std::fprintf(stderr, "bench_process_stream: %s\n", qPrintable(error.description()));
        std::exit(1);
    }
    return cpuSeconds(RUSAGE_SELF) - before;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = setUp(dir.path());
    const auto [ours, sox] = medians(
        dir.path(), [&](const QString &out) { return ourPass(source, out); },
        [&](const QString &out) {
            return peerSeconds(QStringLiteral("sox"), {source, out, "compand", "0.005,0.1", "6:-60,-60,-20,-20,0,-15", "0"});
        });
    std::printf("dynamics, 10 min 48 kHz stereo 24-bit WAVE: ours %.2f s CPU, sox %.2f s CPU, sox / ours = %.2fx "
                "(goal >= 1.5x)\n",
                ours, sox, sox / ours);
    platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
    return 0;
}
