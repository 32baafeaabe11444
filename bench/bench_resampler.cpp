// The resampler engine against its peers on the same data: 30 s of stereo 44.1 kHz (and
// 96 kHz) converted at the engine's best quality, in the product's 30720-frame blocks.
//   BM_Engine:     ResamplerEngine, the block driver (latency dropped, whole length kept).
//   BM_SoxrDirect: libsoxr's streaming API with the quality the engine's best record maps to.
//   BM_SoxRate:    the sox command, `rate -v` (175 dB, 95% band: the same filter class),
//                  raw float file in and out, timed around the process (manual time).
// Ratios: SoxrDirect / Engine (goal >= 0.9) and SoxRate / Engine.
#include "RatioReporter.h"
#include "SoxrBestQuality.h"
#include "resampler/ResamplerEngine.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace rs = platform::resampler;

namespace {

// Each benchmark takes a case index, 0 or 1, which picks the rate pair and the cached input
// signal, so all three convert identical samples. The signal is built on first use, outside the
// timed loops, and is held both as planar vectors for the two in-process converters and as a raw
// file for the external command. Results go to a reporter during the run, and main then looks them
// up by benchmark name to print the ratios.
constexpr int kChannels = 2;
constexpr int kBlock = 30720;
constexpr double kSeconds = 30.0;
// Indexed together with kInRate: case 0 converts 44100 to 48000, case 1 converts 96000 to 44100.
constexpr double kOutRate[] = {48000.0, 44100.0};
constexpr double kInRate[] = {44100.0, 96000.0};

struct Data {
    // Indexed by channel, then frame. An empty outer vector marks a case that has not been built
    // yet.
    std::vector<std::vector<float>> planar;
    std::string rawPath;   // interleaved float, for sox
};

// Builds the case on the first call and returns the cached copy afterwards, so a benchmark
// function entered several times does not regenerate the signal or rewrite the file.
const Data &data(int which)
{
    static Data cache[2];
    Data &d = cache[which];
    if (!d.planar.empty())
        return d;
    const double rate = kInRate[which];
    const size_t n = size_t(rate * kSeconds);
    // The fixed seed gives the same noise on every run. Noise of up to 0.2 plus a 0.5 sine stays
    // near 0.7, below full scale.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    d.planar.assign(kChannels, std::vector<float>(n));
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < kChannels; ++c)
            d.planar[size_t(c)][i] = noise(rng) + 0.5f * float(std::sin(2.0 * M_PI * (440.0 + 110 * c) * double(i) / rate));
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char dir[] = "/tmp/bench_resampler_XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    d.rawPath = std::string(dir) + "/in.f32";
    // The files go when the program ends.
    static std::vector<std::string> dirs;
    // Registers the cleanup once, before the first path is added. The static vector is constructed
    // before the handler is registered, so the handler runs before the vector is destroyed.
    if (dirs.empty())
        std::atexit([] {
            for (const std::string &path : dirs) {
                std::remove((path + "/in.f32").c_str());
                std::remove((path + "/in.f32.out").c_str());
                // rmdir removes only an empty directory, so both files have to go first.
                rmdir(path.c_str());
            }
        });
    dirs.push_back(dir);
    std::vector<float> interleaved(n * kChannels);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < kChannels; ++c)
            interleaved[i * kChannels + size_t(c)] = d.planar[size_t(c)][i];
    FILE *f = std::fopen(d.rawPath.c_str(), "wb");
    std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), f);
    std::fclose(f);
    return d;
}

void BM_Engine(benchmark::State &state)
{
    const int which = int(state.range(0));
    const Data &d = data(which);
    const int64_t n = int64_t(d.planar[0].size());
    std::vector<std::vector<float>> in(kChannels, std::vector<float>(kBlock));
    std::vector<std::vector<float>> out(kChannels);
    for (auto _ : state) {
        rs::ResamplerEngine *engine = nullptr;
        rs::ResamplerEngine::create(0, &engine, kInRate[which], kOutRate[which], kChannels,
                                    rs::BufferingMode::FixedBlock, kBlock, rs::computeFilterParams(1.0f));
        int64_t kept = 0;
        // Runs past the last input frame by the engine's latency, feeding zeros to push out the
        // delayed tail. In case 0, n is 1323000: block 44 starts at 1320960 and holds 2040 real
        // frames, then 28680 zeros.
        for (int64_t p = 0; p < n + engine->latency(); p += kBlock) {
            const float *inList[kChannels];
            float *outList[kChannels];
            // Asked before every block, because it sizes the output vectors for the process call
            // that follows.
            const int64_t count = engine->outputCount();
            for (int c = 0; c < kChannels; ++c) {
                // Once p passes n the difference is negative and is clamped to 0. Together with
                // min(p, n) below, this keeps the copy inside the source.
                const int64_t take = std::max<int64_t>(0, std::min<int64_t>(kBlock, n - p));
                std::copy_n(d.planar[size_t(c)].begin() + std::min(p, n), take, in[size_t(c)].begin());
                std::fill(in[size_t(c)].begin() + take, in[size_t(c)].end(), 0.0f);
                out[size_t(c)].resize(size_t(count));
                inList[c] = in[size_t(c)].data();
                // Taken after the resize, which may move the storage.
                outList[c] = out[size_t(c)].data();
            }
            kept += engine->process(inList, outList);
            benchmark::DoNotOptimize(out[0].data());
        }
        benchmark::DoNotOptimize(kept);
        rs::ResamplerEngine::destroy(engine);
    }
}

void BM_SoxrDirect(benchmark::State &state)
{
    const int which = int(state.range(0));
    const Data &d = data(which);
    const size_t n = d.planar[0].size();
    const soxr_quality_spec_t q = soxrBestQuality();
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // One block's converted length plus 65536 spare frames: case 0 gives 33436 + 65536 = 98972,
    // case 1 gives 14112 + 65536 = 79648.
    const size_t outCap = size_t(double(kBlock) * kOutRate[which] / kInRate[which]) + 65536;
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(outCap));
    for (auto _ : state) {
        soxr_error_t error = nullptr;
        soxr_t soxr = soxr_create(kInRate[which], kOutRate[which], kChannels, &error, &io, &q, &runtime);
        size_t made = 0;
        float *outList[kChannels] = {out[0].data(), out[1].data()};
        for (size_t p = 0; p < n; p += kBlock) {
            const float *inList[kChannels] = {d.planar[0].data() + p, d.planar[1].data() + p};
            size_t used = 0, produced = 0;
            soxr_process(soxr, inList, std::min<size_t>(kBlock, n - p), &used, outList, outCap, &produced);
            made += produced;
        }
        size_t produced = 0;
        do {
            // Null input tells soxr the signal has ended. It is called until it produces nothing,
            // since the tail may take several calls.
            soxr_process(soxr, nullptr, 0, nullptr, outList, outCap, &produced);
            made += produced;
        } while (produced > 0);
        benchmark::DoNotOptimize(made);
        soxr_delete(soxr);
    }
}

void BM_SoxRate(benchmark::State &state)
{
    const int which = int(state.range(0));
    const Data &d = data(which);
    const std::string out = d.rawPath + ".out";
    // The channel count is written out here, so it must change along with kChannels.
    const std::string command = "sox -t f32 -r " + std::to_string(int(kInRate[which])) + " -c 2 " + d.rawPath +
                                " -t f32 " + out + " rate -v " + std::to_string(int(kOutRate[which]));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sox failed");
            break;
        }
        const auto end = std::chrono::steady_clock::now();
        // Required in each iteration, because this benchmark is registered with UseManualTime.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

} // namespace

BENCHMARK(BM_Engine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoxrDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoxRate)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    // These must match the names the library generates: the argument after a slash, plus
    // "/manual_time" for the sox case.
    const char *pairs[][4] = {
        {"44.1 -> 48 kHz vs libsoxr (goal >= 0.9x)", "BM_Engine/0", "BM_SoxrDirect/0", "libsoxr"},
        {"96 -> 44.1 kHz vs libsoxr (goal >= 0.9x)", "BM_Engine/1", "BM_SoxrDirect/1", "libsoxr"},
        {"44.1 -> 48 kHz vs sox rate -v (reference)", "BM_Engine/0", "BM_SoxRate/0/manual_time", "sox"},
        {"96 -> 44.1 kHz vs sox rate -v (reference)", "BM_Engine/1", "BM_SoxRate/1/manual_time", "sox"},
    };
    for (const auto &pair : pairs)
        reporter.printRatio(pair[0], pair[1], pair[2], pair[3]);
    benchmark::Shutdown();
    return 0;
}
