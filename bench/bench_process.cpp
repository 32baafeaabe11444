// Processing file to file: a 10-minute 48 kHz stereo 24-bit WAVE processed into a 24-bit
// WAVE on the same file system, open, write and save included, beside sox -D doing the
// same in one process per run:
//   gain 0.5                          vs  sox vol 0.5              goal >= 1.5x
//   fade in over 10 s (curve 0.5)     vs  sox fade t 10            goal >= 1.5x
//   DC removal (one pole, ~20 Hz)     vs  sox highpass -1 20       goal >= 1.5x
//   reverse                           vs  sox reverse              goal >= 3x
//   normalize: analysis pass + gain   vs  sox norm                 goal >= 3x
#include "BenchSupport.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLFile.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace {

constexpr int kRate = 48000;
constexpr sf_count_t kFrames = sf_count_t(kRate) * 600;
std::string g_dir;
std::string g_source;

using Operation = std::function<int(VLAudioFile &, VLAudioFileWriter &)>;

void runOurs(benchmark::State &state, const Operation &operation)
{
    BenchSupport::runFileToFile(state, g_source, g_dir, kFrames, operation);
}

void runSox(benchmark::State &state, const std::string &effect)
{
    const std::string command = "sox -D '" + g_source + "' -b 24 '" + g_dir + "/sox.wav' " + effect + " 2>/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sox failed");
            break;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_OursGain(benchmark::State &state)
{
    runOurs(state, [](VLAudioFile &f, VLAudioFileWriter &w) { return f.changeAmplitude({{"gain", 0.5}}, w); });
}
void BM_SoxVol(benchmark::State &state)
{
    runSox(state, "vol 0.5");
}

void BM_OursFade(benchmark::State &state)
{
    runOurs(state, [](VLAudioFile &f, VLAudioFileWriter &w) { return f.fade(w, 0, 10 * kRate, 0.5f); });
}
void BM_SoxFade(benchmark::State &state)
{
    runSox(state, "fade t 10");
}

void BM_OursDCRemoval(benchmark::State &state)
{
    runOurs(state, [](VLAudioFile &f, VLAudioFileWriter &w) { return f.filterDCOffset(w); });
}
void BM_SoxHighpass(benchmark::State &state)
{
    runSox(state, "highpass -1 20");
}

void BM_OursReverse(benchmark::State &state)
{
    runOurs(state, [](VLAudioFile &f, VLAudioFileWriter &w) { return f.reverse(w); });
}
void BM_SoxReverse(benchmark::State &state)
{
    runSox(state, "reverse");
}

// As the Normalize action does it: the analysis pass finds the peak, gain brings it to 0 dB.
void BM_OursNormalize(benchmark::State &state)
{
    runOurs(state, [](VLAudioFile &f, VLAudioFileWriter &w) {
        if (!f.analyze(false) || !(f.max() > 0.0f))
            return int(VLProgressStopped);
        return f.changeAmplitude({{"gain", double(1.0f / f.max())}}, w);
    });
}
void BM_SoxNorm(benchmark::State &state)
{
    runSox(state, "norm");
}

BENCHMARK(BM_OursGain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxVol)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OursFade)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxFade)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OursDCRemoval)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxHighpass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OursReverse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxReverse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OursNormalize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxNorm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    BenchSupport::ModelEnvironment environment(argc, argv);
    // Sources and results on one file system: the folder of the benchmark's own files.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-process-XXXXXX"));
    g_dir = dir.path().toStdString();
    g_source = g_dir + "/source.wav";
    std::printf("writing a 10-minute file ...\n");
    if (!dir.isValid() || !BenchSupport::writeNoiseFile(g_source, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, kRate, kFrames)) {
        std::fprintf(stderr, "bench_process: cannot write the file\n");
        return 1;
    }
    // On disk before timing: otherwise the first case's final sync waits behind the
    // writeback of the source, which sox (never syncing) does not.
    if (const auto written = VLFile::createWithPath(QString::fromStdString(g_source)))
        written->synchronize();
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    const char *pairs[][3] = {
        {"gain vs vol (goal >= 1.5x)", "BM_OursGain", "BM_SoxVol"},
        {"fade vs fade t (goal >= 1.5x)", "BM_OursFade", "BM_SoxFade"},
        {"DC removal vs highpass -1 20 (goal >= 1.5x)", "BM_OursDCRemoval", "BM_SoxHighpass"},
        {"reverse vs reverse (goal >= 3x)", "BM_OursReverse", "BM_SoxReverse"},
        {"analysis + gain vs norm (goal >= 3x)", "BM_OursNormalize", "BM_SoxNorm"},
    };
    for (const auto &pair : pairs)
        reporter.printRatio(pair[0], std::string(pair[1]) + "/iterations:3/real_time",
                            std::string(pair[2]) + "/iterations:3/real_time", "sox");
    benchmark::Shutdown();
    return 0;
}
