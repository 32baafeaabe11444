// The offline processing stream file to file, CPU seconds in the same run:
// - dynamics: a 10-minute 48 kHz stereo 24-bit WAVE through the dynamics unit (threshold
//   -20 dB) into a 24-bit WAVE, against
//   `sox FILE OUT compand 0.005,0.1 6:-60,-60,-20,-20,0,-15 0` (4:1 above -20 dB), median of
//   three runs each;
// - (c) a 20-second 44.1 kHz stereo float WAVE through swh's amp at -6 dB as the action runs
//   it, against lilv's `lv2apply` on each channel (split by `sox remix`), ours the median of
//   three runs, the peer one run (about 3 s a channel: it runs one frame per call);
// - (d) a 10-minute one, against `sox FILE OUT vol -6dB`, median of three runs each.
// `bench_process_stream dynamics`, `bench_process_stream lv2` or `bench_process_stream d`
// runs one part.
#include "StreamBench.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLAudioStreamLibrary.h"
#include "VLAudioUnitEntry.h"
#include "VLFixedEntries.h"
#include "VLProcessStream.h"
#include "lv2/LV2Host.h"

#include <QCoreApplication>
#include <QDir>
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

constexpr const char *kAmp = "http://plugin.org.uk/swh-plugins/amp";

// LV2_PATH at a link to swh's amp alone (for lv2apply too), the scan's cache in `dir`.
void registerAmp(const QString &dir)
{
    const QString path = dir + QStringLiteral("/lv2");
    QDir().mkpath(path);
    QFile::link(QStringLiteral("/usr/lib/lv2/amp-swh.lv2"), path + QStringLiteral("/amp-swh.lv2"));
    qputenv("LV2_PATH", QFile::encodeName(path));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir + QStringLiteral("/cache")));
    platform::lv2::scanNow();
}

// A stereo float WAVE of two tones at 44.1 kHz.
QString floatWave(const QString &dir, const QString &name, int seconds)
{
    const QString path = dir + QLatin1Char('/') + name;
    peerSeconds(QStringLiteral("sox"),
                {"-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32", path, "synth",
                 QString::number(seconds), "sine", "330", "sine", "440", "gain", "-3"});
    return path;
}

// The file through the amp at -6 dB as the action runs it: the unit's entry, the
// processing stream, a writer made from the file (float WAVE kept), the save.
double ampPass(const QString &path, const QString &out)
{
    const double before = cpuSeconds(RUSAGE_SELF);
    VLError error;
    auto entry = VLAudioUnitEntry::createWithComponent(
        VLAudioUnitEntry::dataFromDescription(platform::lv2::descriptionForURI(kAmp, false)), {},
        &error);
    auto stream = entry ? VLProcessStream::createWithEntry(entry, {}, &error) : nullptr;
    auto file = VLAudioFile::audioFileWithPath(path, &error);
    if (!stream || !file) {
        std::fprintf(stderr, "bench_process_stream: %s\n", qPrintable(error.description()));
        std::exit(1);
    }
    entry->setValue(-6.0f, 0);
    auto writer = VLAudioFileWriter::createWithAudioFile(*file);
    writer->setTempDirectory(QFileInfo(out).absolutePath());
    if (!stream->processAudioFile(*file, {}, *writer, &error) || !writer->saveToPath(out)) {
        std::fprintf(stderr, "bench_process_stream: %s\n", qPrintable(error.description()));
        std::exit(1);
    }
    return cpuSeconds(RUSAGE_SELF) - before;
}

void dynamicsRow(const QString &dir, const QString &source)
{
    const auto [ours, sox] = medians(
        dir, [&](const QString &out) { return ourPass(source, out); },
        [&](const QString &out) {
            return peerSeconds(QStringLiteral("sox"), {source, out, "compand", "0.005,0.1",
                                                       "6:-60,-60,-20,-20,0,-15", "0"});
        });
    std::printf("dynamics, 10 min 48 kHz stereo 24-bit WAVE: ours %.2f s CPU, sox %.2f s CPU, sox "
                "/ ours = %.2fx "
                "(goal >= 1.5x)\n",
                ours, sox, sox / ours);
}

void ampRows(const QString &dir, bool longOnly)
{
    registerAmp(dir);
    if (!longOnly) {
        const QString brief = floatWave(dir, QStringLiteral("brief.wav"), 20);
        std::vector<double> runs;
        for (int run = 0; run < 3; ++run) {
            const QString out = dir + QStringLiteral("/ours.wav");
            runs.push_back(ampPass(brief, out));
            QFile::remove(out);
        }
        const double ours = median(runs);
        double split = 0, applied = 0;
        for (int c = 1; c <= 2; ++c) {
            const QString mono = dir + QStringLiteral("/mono%1.wav").arg(c);
            const QString out = dir + QStringLiteral("/applied%1.wav").arg(c);
            split +=
                peerSeconds(QStringLiteral("sox"), {brief, mono, "remix", QString::number(c)});
            applied += peerSeconds(QStringLiteral("lv2apply"),
                                   {"-i", mono, "-o", out, "-c", "gain", "-6", kAmp});
            QFile::remove(mono);
            QFile::remove(out);
        }
        std::printf("(c) amp -6 dB, 20 s 44.1 kHz stereo float WAVE: ours %.3f s CPU, sox remix + "
                    "lv2apply %.2f s CPU "
                    "(lv2apply alone %.2f s), peer / ours = %.0fx (goal >= 100x)\n",
                    ours, split + applied, applied, (split + applied) / ours);
        QFile::remove(brief);
    }

    const QString tenMinutes = floatWave(dir, QStringLiteral("ten.wav"), 600);
    const auto [tenOurs, sox] = medians(
        dir, [&](const QString &out) { return ampPass(tenMinutes, out); },
        [&](const QString &out) {
            return peerSeconds(QStringLiteral("sox"), {tenMinutes, out, "vol", "-6dB"});
        });
    std::printf("(d) amp -6 dB, 10 min 44.1 kHz stereo float WAVE: ours %.2f s CPU, sox vol -6dB "
                "%.2f s CPU, "
                "sox / ours = %.2fx (goal >= 1.0x)\n",
                tenOurs, sox, sox / tenOurs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const VLWorkerPool workers;
    const QString part = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir dir;
    VLAudioStreamInit();
    installNullDevice();
    if (part.isEmpty() || part == QLatin1String("dynamics"))
        dynamicsRow(dir.path(), tenMinuteFile(dir.path()));
    if (part.isEmpty() || part == QLatin1String("lv2") || part == QLatin1String("d"))
        ampRows(dir.path(), part == QLatin1String("d"));
    platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
    return 0;
}
