// Rate and depth conversion file to file: a 5-minute 44.1 kHz stereo 24-bit WAVE (read
// once before timing, so every run finds it in the page cache) converted into a WAVE on
// the same file system, open, write and save included, beside peers in the same run:
//   44.1 -> 48 kHz, the engine ('IZOT')   vs  sox -D rate -v 48000           goal >= 3x
//   the same                              vs  soxr_convert_peer (libsndfile +
//                                             libsoxr at the engine's filter) goal >= 1.0x
//   16 bits with MBIT+ dither             vs  sox -b 16 dither -s            goal >= 3x
// Our save syncs the file to the disk before renaming it; the peers do not. Each peer is
// also timed followed by `sync FILE` (an fsync of its output), the same durable work.
// The platform converter ('APPL') is timed beside them for reference.
#include "BenchSupport.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr int kRate = 44100;
constexpr sf_count_t kFrames = sf_count_t(kRate) * 300; // both sides take time in proportion
std::string g_dir;
std::string g_source;

using Operation = std::function<int(VLAudioFile &, VLAudioFileWriter &)>;

QVariantMap instructions(std::initializer_list<std::pair<const char *, QVariant>> entries)
{
    QVariantMap m;
    for (const auto &[key, value] : entries)
        m.insert(QString::fromLatin1(key), value);
    return m;
}

void runOurs(benchmark::State &state, const Operation &operation)
{
    BenchSupport::runFileToFile(state, g_source, g_dir, kFrames, operation);
}

// Runs a peer's command line; "OUT" in it stands for the output file in the benchmark's
// folder, which is synced after the command when `synced`.
void runCommand(benchmark::State &state, std::string command, const std::string &output, bool synced)
{
    const std::string path = "'" + g_dir + "/" + output + "'";
    command.replace(command.find("OUT"), 3, path);
    if (synced)
        command += " && sync " + path;
    for (auto _ : state)
        if (std::system((command + " 2>/dev/null").c_str()) != 0) {
            state.SkipWithError("the peer failed");
            break;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_OursRateEngine(benchmark::State &state)
{
    runOurs(state, [](VLAudioFile &f, VLAudioFileWriter &w) {
        return f.convertRate(instructions({{"rate", 48000.0}, {"convertor", qint64(VLFourCC("IZOT"))}}), w);
    });
}
void BM_OursRatePlatform(benchmark::State &state)
{
    runOurs(state, [](VLAudioFile &f, VLAudioFileWriter &w) {
        return f.convertRate(instructions({{"rate", 48000.0}, {"convertor", qint64(VLFourCC("APPL"))}}), w);
    });
}
void BM_SoxRate(benchmark::State &state)
{
    runCommand(state, "sox -D '" + g_source + "' -b 24 OUT rate -v 48000", "sox.wav", state.range(0) != 0);
}
void BM_SoxrPeer(benchmark::State &state)
{
    runCommand(state, "'" SOXR_CONVERT_PEER "' '" + g_source + "' OUT 48000", "peer.wav", state.range(0) != 0);
}

void BM_OursDither16(benchmark::State &state)
{
    runOurs(state, [](VLAudioFile &f, VLAudioFileWriter &w) {
        return f.convertRange(instructions({{"depth", qint64(16)}, {"dither", qint64(VLFourCC("MBIT"))}}), w);
    });
}
void BM_SoxDither16(benchmark::State &state)
{
    runCommand(state, "sox '" + g_source + "' -b 16 OUT dither -s", "sox16.wav", state.range(0) != 0);
}

BENCHMARK(BM_OursRateEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Argument 1: the peer's output synced.
BENCHMARK(BM_SoxRate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxrPeer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OursRatePlatform)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OursDither16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxDither16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    BenchSupport::ModelEnvironment environment(argc, argv);
    // Sources and results on one file system: the folder of the benchmark's own files.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-convert-XXXXXX"));
    g_dir = dir.path().toStdString();
    g_source = g_dir + "/source.wav";
    std::printf("writing a 5-minute file ...\n");
    if (!dir.isValid() ||
        !BenchSupport::writeNoiseFile(g_source, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, kRate, kFrames)) {
        std::fprintf(stderr, "bench_convert: cannot write the file\n");
        return 1;
    }
    // One read before timing: every run then reads from the page cache.
    QFile source(QString::fromStdString(g_source));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_convert: cannot read the file\n");
        return 1;
    }
    while (!source.read(1 << 20).isEmpty()) {
    }
    source.close();
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    const char *pairs[][4] = {
        {"44.1 -> 48 kHz (IZOT) vs sox rate -v (goal >= 3x)", "BM_OursRateEngine", "BM_SoxRate/0", "sox"},
        {"  the same, sox's output synced (goal >= 3x)", "BM_OursRateEngine", "BM_SoxRate/1", "sox"},
        {"44.1 -> 48 kHz (IZOT) vs libsndfile+libsoxr (goal >= 1.0x)", "BM_OursRateEngine", "BM_SoxrPeer/0", "peer"},
        {"  the same, the peer's output synced (goal >= 1.0x)", "BM_OursRateEngine", "BM_SoxrPeer/1", "peer"},
        {"44.1 -> 48 kHz (APPL) vs sox rate -v (reference)", "BM_OursRatePlatform", "BM_SoxRate/0", "sox"},
        {"16 bits MBIT+ vs sox dither -s (goal >= 3x)", "BM_OursDither16", "BM_SoxDither16/0", "sox"},
        {"  the same, sox's output synced (goal >= 3x)", "BM_OursDither16", "BM_SoxDither16/1", "sox"},
    };
    for (const auto &pair : pairs)
        reporter.printRatio(pair[0], std::string(pair[1]) + "/iterations:3/real_time",
                            std::string(pair[2]) + "/iterations:3/real_time", pair[3]);
    benchmark::Shutdown();
    return 0;
}
