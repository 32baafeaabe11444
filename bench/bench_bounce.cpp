// The offline bounce of eight layers of a 10-minute 48 kHz stereo 24-bit WAVE into a
// 32-bit float WAVE, against `sox -D -m -v 1 ...` making the same file; CPU seconds, median
// of three runs each, in the same run.
#include "StreamBench.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLAudioStreamLibrary.h"
#include "VLPlaybackStream.h"
#include "audiounit/ComponentRegistry.h"

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace StreamBench;

namespace {

// Supplies the stream with its layers and master layer from plain members, in place of a whole
// document. The stream gets a bare pointer to it, so it must outlive the stream.
class Owner : public VLPlaybackStreamDelegate {
public:
    int32_t layerCount() const override { return int32_t(fileLayers.size()); }
    std::vector<std::shared_ptr<VLAudioFileLayer>> layers() const override { return fileLayers; }
    std::shared_ptr<VLMasterLayer> masterLayer() const override { return master; }
    std::vector<std::shared_ptr<VLAudioFileLayer>> fileLayers;
    std::shared_ptr<VLMasterLayer> master = std::make_shared<VLMasterLayer>();
};

// Opening the files, rendering, writing and saving all fall between the two CPU readings, which
// cover every thread of the process. Any failure exits at once, as a partial run would spoil the
// median.
double ourBounce(const QString &path, const QString &out)
{
    const double before = cpuSeconds(RUSAGE_SELF);
    // Declared before the stream and therefore destroyed after it.
    Owner owner;
    QVariantList indexes;
    for (int i = 0; i < 8; ++i) {
        // Each layer opens the source for itself, as sox does with its eight inputs; the indexes 0
        // to 7 then select them all.
        auto layer = std::make_shared<VLAudioFileLayer>();
        layer->setAudioFile(VLAudioFile::audioFileWithPath(path));
        owner.fileLayers.push_back(layer);
        indexes.append(i);
    }
    auto stream = VLPlaybackStream::createWithDelegate(&owner);
    VLError error;
    auto writer = VLAudioFileWriter::create();
    writer->setFormat(VLAudioFile::kFormatWAVE);
    writer->setIsFloatingPoint(true);
    writer->setDepth(32);
    writer->setChannels(2);
    writer->setRate(48000);
    writer->setTempDirectory(QFileInfo(out).absolutePath());
    // The order matters, and the first step to fail stops the rest, leaving its error for the
    // message.
    if (!stream || !stream->construct(&error) ||
        !stream->beginProcess({{"layerIndexes", indexes},
                               {"rate", 48000},
                               {"channels", QVariantList{0, 1}},
                               {"range", VLRange(0, 600).toVariant()}},
                              &error) ||
        !writer->beginWrite(&error)) {
        std::fprintf(stderr, "bench_bounce: %s\n", qPrintable(error.description()));
        std::exit(1);
    }
    // The range holds 600 s x 48000 = 28,800,000 frames: 937 full pieces and a last one of 15,360.
    // That short piece is written first and then ends the loop; a length that divided evenly would
    // end on an empty piece.
    constexpr uint32_t kPiece = 30720;
    for (;;) {
        if (!stream->renderProcess(kPiece, &error)) {
            std::fprintf(stderr, "bench_bounce: %s\n", qPrintable(error.description()));
            std::exit(1);
        }
        writer->writeBuffer(*stream->processBuffer());
        if (stream->processBuffer()->frames() < kPiece)
            break;
    }
    // The file must be finished before it can be saved under its final name.
    if (!writer->endWrite(&error) || !writer->saveToPath(out)) {
        std::fprintf(stderr, "bench_bounce: the bounce was not written\n");
        std::exit(1);
    }
    stream->endProcess(nullptr);
    return cpuSeconds(RUSAGE_SELF) - before;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const VLWorkerPool workers;
    if (!StreamBench::registerMixer("bench_bounce"))
        return 1;
    QTemporaryDir dir;
    const QString source = setUp(dir.path());
    // With -m alone sox scales each of eight inputs to 1/8; an explicit volume of 1 keeps them at
    // full level. -D turns dither off.
    QStringList soxArgs = {"-D", "-m"};
    for (int i = 0; i < 8; ++i)
        soxArgs << "-v" << "1" << source;
    const auto [ours, sox] = medians(
        dir.path(), [&](const QString &out) { return ourBounce(source, out); },
        [&](const QString &out) {
            // Options placed just before the output name apply to that file alone, here 32-bit
            // float like ours.
            return peerSeconds(QStringLiteral("sox"), soxArgs + QStringList{"-e", "floating-point", "-b", "32", out});
        });
    std::printf("bounce of 8 layers, 10 min 48 kHz stereo 24-bit -> float WAVE: ours %.2f s CPU, sox %.2f s CPU, "
                "sox / ours = %.2fx (goal >= 2x)\n",
                ours, sox, sox / ours);
    // The shared backend is cleared while the application object still exists.
    platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
    return 0;
}
