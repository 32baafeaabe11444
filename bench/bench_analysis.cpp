// Analysis, in one run:
//  (a) the channel analysis pass (peak with its frame, clip runs, sum of squares, the three
//      256-frame overview tables and the inter-channel difference) over 10 minutes of
//      stereo floats in memory, beside a plain scalar loop that computes only a peak, a sum
//      of squares and one 256-frame peak table over the same floats in the same buffers.
//      Goal: peer / ours >= 1.
//  (b) VLAudioFile::analyze on a 10-minute 48 kHz stereo 24-bit WAVE in the page cache,
//      open included, against `sox FILE -n stats` (goal >= 2x) and against a naive loop:
//      libsndfile sf_readf_float in 30720-frame blocks with a scalar peak, sum of squares
//      and 256-frame peak table (goal >= 1x).
#include "BenchSupport.h"
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileLibrary.h"
#include "VLBase.h"
#include "VLChannelsList.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Two groups of timed functions share one set of inputs each. The in-memory pair walks the same
// list of buffers, built once on first use; the whole-file three read the path in g_longPath,
// which main fills in before any benchmark runs. The reporter collects the time of each run, and
// main then looks the times up by benchmark name to print peer / ours. Renaming a function or
// changing its registration therefore means changing the strings in main too.
constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = kRate * 600;
// 30720 is 120 * 256, so each full block covers whole table entries and no 256-frame entry
// straddles two blocks.
constexpr uint32_t kBufferFrames = 30720; // the analysis pass's buffer

// The 26,460,000 frames make 862 buffers: 861 full ones and a last one of 10,080 frames. The fixed
// seed gives the same samples on each run.
struct Data {
    std::vector<float> left, right;
    std::vector<std::shared_ptr<VLNativeAudioBuffer>> buffers;
    Data() : left(kFrames), right(kFrames)
    {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
        for (uint32_t k = 0; k < kFrames; ++k) {
            // A 0.5 tone plus noise up to 0.3 stays within about 0.8, short of full scale. The
            // right channel takes the tone inverted, so the two channels differ by far more than
            // their noise.
            const float tone = 0.5f * std::sin(float(k) * 0.0314f);
            left[k] = tone + noise(rng);
            right[k] = -tone + noise(rng);
        }
        for (uint32_t p = 0; p < kFrames; p += kBufferFrames) {
            const uint32_t n = std::min(kBufferFrames, kFrames - p);
            float *channels[2] = {left.data() + p, right.data() + p};
            auto b = VLNativeAudioBuffer::createWithBufferList(channels, 2, n);
            // The range records where the buffer lies in the whole; the scalar peer computes its
            // table index from it.
            b->setRange({p, n});
            buffers.push_back(b);
        }
    }
};

const Data &data()
{
    // Built on the first call. Both callers fetch it ahead of their timed loop, so generating the
    // noise is not measured.
    static const Data d;
    return d;
}

void BM_ChannelsListAnalysis(benchmark::State &state)
{
    const Data &d = data();
    auto list = VLChannelsList::createWithChannelCount(2);
    for (const auto &w : list->waveforms())
        w->setSampleLength(kFrames);
    for (auto _ : state) {
        // A pass is begin, the buffers in ascending order, then end; the difference is read only
        // after the end. The same list serves all iterations.
        list->beginAnalysis(false);
        for (const auto &b : d.buffers)
            list->analyzeBuffer(*b);
        list->endAnalysis();
        benchmark::DoNotOptimize(list->difference());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * 2 * sizeof(float));
}

// The peer: what a straightforward implementation computes per channel, with no clip
// counting, no RMS or mean tables and no difference.
void BM_ScalarPeakEnergyTable(benchmark::State &state)
{
    const Data &d = data();
    // 26,460,000 / 256 is 103,359.375, so the extra entry holds the last, partial group of frames.
    std::vector<float> table[2] = {std::vector<float>(kFrames / 256 + 1), std::vector<float>(kFrames / 256 + 1)};
    for (auto _ : state) {
        float peak[2] = {0, 0}, energy[2] = {0, 0};
        for (const auto &b : d.buffers) {
            const uint32_t n = b->frames();
            const uint32_t location = b->range().location;
            for (uint32_t c = 0; c < 2; ++c) {
                const float *x = b->channel(c);
                for (uint32_t k = 0; k < n; ++k) {
                    const float a = std::fabs(x[k]);
                    peak[c] = std::max(peak[c], a);
                    energy[c] += x[k] * x[k];
                    float &entry = table[c][(location + k) / 256];
                    // The first frame of a group overwrites the entry instead of comparing with
                    // it, which drops the value left by the previous iteration without clearing
                    // the table.
                    entry = (k == 0 || (location + k) % 256 == 0) ? a : std::max(entry, a);
                }
            }
        }
        benchmark::DoNotOptimize(peak);
        benchmark::DoNotOptimize(energy);
        benchmark::DoNotOptimize(table[0].data());
        benchmark::DoNotOptimize(table[1].data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * 2 * sizeof(float));
}

// --- (b) a whole file, open included

constexpr int kLongRate = 48000;
constexpr sf_count_t kLongFrames = sf_count_t(kLongRate) * 600;
std::string g_longPath;

void BM_AnalyzeFile(benchmark::State &state)
{
    const QString path = QString::fromStdString(g_longPath);
    for (auto _ : state) {
        const auto file = VLAudioFile::audioFileWithPath(path);
        // The length check stops a short or wrong file from passing as a fast run.
        if (!file || file->frames() != uint32_t(kLongFrames)) {
            state.SkipWithError("the file did not open");
            break;
        }
        file->setUseThreadedPlayBufferLoading(false);
        if (!file->analyze(false)) {
            state.SkipWithError("the analysis stopped");
            break;
        }
        benchmark::DoNotOptimize(file->max());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLongFrames);
}

void BM_SoxStats(benchmark::State &state)
{
    // sox prints its statistics on stderr, hence the redirection. The time includes starting a
    // shell and the sox process.
    const std::string command = "sox '" + g_longPath + "' -n stats 2>/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sox failed");
            break;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLongFrames);
}

void BM_NaiveSndfileAnalysis(benchmark::State &state)
{
    std::vector<float> block(size_t(kBufferFrames) * 2);
    std::vector<float> table[2] = {std::vector<float>(size_t(kLongFrames) / 256 + 1),
                                   std::vector<float>(size_t(kLongFrames) / 256 + 1)};
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE *f = sf_open(g_longPath.c_str(), SFM_READ, &info);
        // The indexing below assumes interleaved stereo: sample 2 * k + c is channel c of frame k.
        if (!f || info.channels != 2) {
            state.SkipWithError("the file did not open");
            break;
        }
        float peak[2] = {0, 0}, energy[2] = {0, 0};
        sf_count_t position = 0;
        // position advances only after a block is finished, so position + k is the frame's index
        // in the file. Frame 5 of the second block is 30725 and falls in entry 120.
        for (sf_count_t n; (n = sf_readf_float(f, block.data(), kBufferFrames)) > 0; position += n)
            for (sf_count_t k = 0; k < n; ++k)
                for (int c = 0; c < 2; ++c) {
                    const float x = block[size_t(2 * k + c)];
                    const float a = std::fabs(x);
                    peak[c] = std::max(peak[c], a);
                    energy[c] += x * x;
                    float &entry = table[c][size_t(position + k) / 256];
                    entry = (position + k) % 256 == 0 ? a : std::max(entry, a);
                }
        sf_close(f);
        benchmark::DoNotOptimize(peak);
        benchmark::DoNotOptimize(energy);
        benchmark::DoNotOptimize(table[0].data());
        benchmark::DoNotOptimize(table[1].data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLongFrames);
}

BENCHMARK(BM_ChannelsListAnalysis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarPeakEnergyTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
// sox works in a child process, whose CPU time is not counted here, so wall time is the measure.
// UseRealTime also appends "/real_time" to the benchmark's name.
BENCHMARK(BM_SoxStats)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NaiveSndfileAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Made before anything touches the model, because it redirects the home folder. It also takes
    // the benchmark library's own options out of argv.
    BenchSupport::ModelEnvironment environment(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-analysis-XXXXXX"));
    g_longPath = dir.path().toStdString() + "/long.wav";
    std::printf("writing a 10-minute file ...\n");
    // An invalid temporary folder short-circuits the test, so nothing is written to a bad path.
    if (!dir.isValid() ||
        !BenchSupport::writeNoiseFile(g_longPath, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, kLongRate, kLongFrames)) {
        std::fprintf(stderr, "bench_analysis: cannot write the file\n");
        return 1;
    }
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    // Names must match the registered ones exactly. If either side was filtered out or ended in an
    // error, the line is silently left out. With ours at 50 ms and the peer at 150 ms it prints
    // 3.00x.
    reporter.printRatio("pass vs scalar loop, memory (goal >= 1x)", "BM_ChannelsListAnalysis",
                        "BM_ScalarPeakEnergyTable", "scalar");
    reporter.printRatio("analyze 10 min 24-bit WAVE vs sox (goal >= 2x)", "BM_AnalyzeFile/real_time",
                        "BM_SoxStats/real_time", "sox stats");
    reporter.printRatio("analyze 10 min 24-bit WAVE vs naive (goal >= 1x)", "BM_AnalyzeFile/real_time",
                        "BM_NaiveSndfileAnalysis/real_time", "libsndfile loop");
    benchmark::Shutdown();
    return 0;
}
