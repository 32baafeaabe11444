// Time stretch and pitch shift: our engine against the `rubberband` command-line tool with the
// same stretcher options (real-time mode, finer engine, high-quality pitch, no clipping restarts)
// on the same 10 s stereo signal (both sides take time in proportion to its length). The tool's time includes reading and writing its WAVE files;
// ours works in memory, as the conversion does between its file reads and writes.
#include "timestretch/TimeStretchEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

using platform::timestretch::Handle;
using platform::timestretch::TimeStretchEngine;

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int64_t kFrames = int64_t(kRate) * 10;
constexpr int kBlock = 30720;

using Clock = std::chrono::steady_clock;

// CPU seconds of this thread, and of the waited-for children: wall time swings with the load of
// a shared machine, CPU time much less.
double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double childrenCpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto sec = [](const timeval &v) { return double(v.tv_sec) + double(v.tv_usec) * 1e-6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

// Tones, a sweep and a little noise: something the stretcher has to work on.
std::vector<std::vector<float>> makeSignal()
{
    std::vector<std::vector<float>> s(kChannels, std::vector<float>(size_t(kFrames)));
    uint32_t seed = 12345;
    for (int64_t k = 0; k < kFrames; ++k) {
        const double t = double(k) / kRate;
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.05;
        s[0][size_t(k)] = float(0.3 * std::sin(2 * M_PI * 220 * t)
                                + 0.2 * std::sin(2 * M_PI * (200 + 100 * t) * t) + noise);
        s[1][size_t(k)] = float(0.3 * std::sin(2 * M_PI * 330 * t) + noise);
    }
    return s;
}

void put32(std::ofstream &f, uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); }
void put16(std::ofstream &f, uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); }

// A 32-bit float WAVE file (little-endian host).
void writeWave(const std::string &path, const std::vector<std::vector<float>> &s)
{
    std::ofstream f(path, std::ios::binary);
    const uint32_t bytes = uint32_t(kFrames * kChannels * 4);
    f.write("RIFF", 4);
    put32(f, 36 + bytes);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 3);
    put16(f, kChannels);
    put32(f, kRate);
    put32(f, kRate * kChannels * 4);
    put16(f, kChannels * 4);
    put16(f, 32);
    f.write("data", 4);
    put32(f, bytes);
    std::vector<float> frame(kChannels);
    for (int64_t k = 0; k < kFrames; ++k) {
        for (int c = 0; c < kChannels; ++c)
            frame[size_t(c)] = s[size_t(c)][size_t(k)];
        f.write(reinterpret_cast<const char *>(frame.data()), kChannels * 4);
    }
}

int64_t runEngine(const std::vector<std::vector<float>> &s, double factor, double semitones)
{
    TimeStretchEngine *engine = nullptr;
    TimeStretchEngine::create(&engine);
    Handle *h = nullptr;
    engine->init(&h, kChannels, kRate, kBlock, factor, semitones);
    const int64_t capacity = engine->outputSize(h, kBlock);
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(size_t(capacity)));
    std::vector<float *> outPtr;
    for (auto &o : out)
        outPtr.push_back(o.data());
    std::vector<const float *> inPtr(kChannels);
    int64_t p = 0, total = 0;
    bool begun = false;
    for (;;) {
        // The input is read in place: the block starts at p.
        const int64_t m = std::min<int64_t>(kFrames - p, kBlock);
        for (int c = 0; c < kChannels; ++c)
            inPtr[size_t(c)] = s[size_t(c)].data() + p;
        int64_t produced = 0;
        // Only the valid frames are read, so the last block may run short of the array.
        engine->process(h, inPtr.data(), kBlock, 0, outPtr.data(), capacity, 0,
                        m == kBlock ? -1 : m, &produced);
        p += m;
        total += produced;
        benchmark::DoNotOptimize(out[0].data());
        if (produced > 0)
            begun = true;
        else if (begun || engine->isFinished(h))
            break;
    }
    TimeStretchEngine::destroy(engine);
    return total;
}

struct Setting {
    double factor;
    double semitones;
    const char *goal; // peer / ours
};
constexpr Setting kSettings[] = {{1.25, 3.0, ">= 0.9x"}, {0.5, 0.0, ">= 1.0x"}, {2.0, -12.0, ">= 0.9x"}};

void BM_TimeStretch(benchmark::State &state)
{
    static const auto signal = makeSignal();
    const auto dir = std::filesystem::temp_directory_path() / "zarvo-bench-timestretch";
    std::filesystem::create_directories(dir);
    const auto in = (dir / "in.wav").string();
    const auto out = (dir / "out.wav").string();
    writeWave(in, signal);

    const Setting set = kSettings[state.range(0)];
    char args[128];
    std::snprintf(args, sizeof args, " -q -R --fine --pitch-hq --ignore-clipping -t %g -p %g ",
                  set.factor, set.semitones);
    const std::string command =
        "rubberband" + std::string(args) + in + " " + out + " >/dev/null 2>&1";

    double ours = 0, peer = 0, oursCpu = 0, peerCpu = 0;
    for (auto _ : state) {
        const double c0 = threadCpu();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(runEngine(signal, set.factor, set.semitones));
        const auto t1 = Clock::now();
        const double c1 = threadCpu(), k1 = childrenCpu();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("rubberband failed");
            break;
        }
        const auto t2 = Clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        ours += a;
        peer += std::chrono::duration<double>(t2 - t1).count();
        oursCpu += c1 - c0;
        peerCpu += childrenCpu() - k1;
        state.SetIterationTime(a);
    }
    // Above 1: we are faster than the tool.
    state.counters["peer/ours"] = ours > 0 ? peer / ours : 0;
    state.counters["peer/ours cpu"] = oursCpu > 0 ? peerCpu / oursCpu : 0;
    char label[96];
    std::snprintf(label, sizeof label, "factor %g, semitones %g, goal %s (CPU)", set.factor,
                  set.semitones, set.goal);
    state.SetLabel(label);
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(BM_TimeStretch)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
