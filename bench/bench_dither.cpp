// Dithering to 16 bits with noise shaping: our engine (MBIT+ defaults, in memory, including
// the conversion to interleaved 16-bit integers) against `sox -b 16 dither -s` (Shibata
// noise shaping) on the same 30 s of stereo 44.1 kHz float data. sox reads and writes files,
// so it is also timed without dither (`-D`), and the report gives both ratios: against the
// whole sox run and against the part of it that dithering adds.
#include "dither/DitherEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using platform::dither::DitherEngine;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;
// 30 s make 1,323,000 frames a channel, which blocks of 30,720 split into 43 full ones and a last
// one of 2,040.
constexpr uint32_t kFrames = kRate * 30;
constexpr uint32_t kBlock = 30720;

// Indexed by channel, then frame. makeSource fills it before anything reads it, and the engine
// works on copies, so both sides get the same samples.
std::vector<std::vector<float>> g_source;
std::string g_dir, g_in, g_out;
// Seconds and run counts of the completed iterations. Google Benchmark may call a function several
// times while it settles the iteration count, and those runs add up here too.
double g_oursSeconds = 0, g_soxSeconds = 0, g_soxPlainSeconds = 0;
int64_t g_oursRuns = 0, g_soxRuns = 0, g_soxPlainRuns = 0;

// Music-like material: a few partials with a slow envelope plus some noise, peaking near -3 dBFS.
void makeSource()
{
    // The fixed seed gives the same noise on each run of the program. The generator carries on
    // from one channel to the next, so the channels get different noise.
    std::mt19937 gen(1);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    g_source.assign(kChannels, std::vector<float>(kFrames));
    for (uint32_t c = 0; c < kChannels; ++c) {
        for (uint32_t i = 0; i < kFrames; ++i) {
            const double t = double(i) / kRate;
            // The envelope swings between 0.1 and 0.9 about every 3.3 s, and adding c shifts its
            // phase by one radian in the second channel.
            const double env = 0.5 + 0.4 * std::sin(2 * M_PI * 0.3 * t + c);
            const double s = 0.5 * std::sin(2 * M_PI * 220 * t) +
                             0.25 * std::sin(2 * M_PI * 661 * t + c) +
                             0.1 * std::sin(2 * M_PI * 3301 * t);
            g_source[c][i] = float(env * s * 0.85) + noise(gen);
        }
    }
}

// Appends the lowest byte first, as RIFF needs, whatever the host's order: 44100 (0xAC44) becomes
// 44 AC 00 00.
void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

void put16(std::string &s, uint16_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}

// The source as a 32-bit float WAVE file for sox.
bool writeSourceFile()
{
    const uint32_t dataBytes = kFrames * kChannels * 4;
    std::string h = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for the
    // data chunk's header make 36, plus 10,584,000 bytes of samples.
    put32(h, 36 + dataBytes);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 3); // IEEE float
    put16(h, kChannels);
    put32(h, kRate);
    put32(h, kRate * kChannels * 4);
    put16(h, kChannels * 4);
    put16(h, 32);
    h += "data";
    put32(h, dataBytes);
    std::vector<float> interleaved(size_t(kFrames) * kChannels);
    for (uint32_t i = 0; i < kFrames; ++i)
        for (uint32_t c = 0; c < kChannels; ++c)
            interleaved[size_t(i) * kChannels + c] = g_source[c][i];
    FILE *f = std::fopen(g_in.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size() &&
              std::fwrite(interleaved.data(), 4, interleaved.size(), f) == interleaved.size();
    // fclose comes first so that the file is closed even after a failed write. Its result counts
    // because buffered data may only reach the disk here.
    return std::fclose(f) == 0 && ok;
}

void BM_ZarvoDither16Shaped(benchmark::State &state)
{
    DitherEngine *engine = nullptr;
    // Created once, outside the timed part, so the engine is reused across the iterations and its
    // setup is not measured.
    if (!DitherEngine::create(&engine, float(kRate), kChannels, 65536)) {
        state.SkipWithError("no engine");
        return;
    }
    engine->setDitherParams(platform::dither::defaultDitherParams()); // 16 bits, MBIT+
    std::vector<std::vector<float>> work(kChannels, std::vector<float>(kBlock));
    std::vector<int16_t> out(size_t(kFrames) * kChannels);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint32_t p = 0; p < kFrames; p += kBlock) {
            const uint32_t n = std::min(kBlock, kFrames - p);
            float *chans[kChannels];
            for (uint32_t c = 0; c < kChannels; ++c) {
                // process writes its result over its input, so each block is copied from the
                // source first. The copy is inside the timed part.
                std::memcpy(work[c].data(), g_source[c].data() + p, n * sizeof(float));
                chans[c] = work[c].data();
            }
            engine->process(n, chans);
            // The output is on the 16-bit grid already: scaling is exact.
            int16_t *o = out.data() + size_t(p) * kChannels;
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t c = 0; c < kChannels; ++c)
                    o[size_t(i) * kChannels + c] = int16_t(work[c][i] * 32768.0f);
        }
        // Nothing reads the output afterwards. These two calls keep the compiler from dropping the
        // writes to it.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        g_oursSeconds += s;
        ++g_oursRuns;
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kFrames) * kChannels);
    DitherEngine::destroy(engine);
}

void runSox(benchmark::State &state, const std::string &args, double &total, int64_t &runs)
{
    // Error text is discarded, so the exit status is the only sign of failure. The time includes
    // starting the shell and sox.
    const std::string cmd = "sox -q " + args + " 2>/dev/null";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(cmd.c_str());
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A failed run returns before the totals change, so it cannot distort the averages printed
        // at the end.
        if (rc != 0) {
            state.SkipWithError("sox failed");
            return;
        }
        state.SetIterationTime(s);
        total += s;
        ++runs;
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kFrames) * kChannels);
}

void BM_SoxDither16Shibata(benchmark::State &state)
{
    runSox(state, g_in + " -b 16 " + g_out + " dither -s", g_soxSeconds, g_soxRuns);
}

void BM_SoxConvert16NoDither(benchmark::State &state)
{
    // Without -D, sox would add dither by itself when it reduces the float input to 16 bits.
    runSox(state, "-D " + g_in + " -b 16 " + g_out, g_soxPlainSeconds, g_soxPlainRuns);
}

// Manual time makes the library use the value given to SetIterationTime, also when it checks the
// minimum of 2 s.
BENCHMARK(BM_ZarvoDither16Shaped)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SoxDither16Shibata)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SoxConvert16NoDither)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/bench_dither.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = tmpl;
    g_in = g_dir + "/in.wav";
    g_out = g_dir + "/out.wav";
    makeSource();
    if (!writeSourceFile()) {
        std::fprintf(stderr, "cannot write %s\n", g_in.c_str());
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // rmdir removes only an empty directory, so both files must go first.
    std::remove(g_in.c_str());
    std::remove(g_out.c_str());
    rmdir(g_dir.c_str());

    // A benchmark filter on the command line or a failing sox can leave a count at zero, and this
    // avoids dividing by it.
    if (g_oursRuns && g_soxRuns) {
        const double ours = g_oursSeconds / double(g_oursRuns);
        const double sox = g_soxSeconds / double(g_soxRuns);
        std::printf("\nours %.2f ms, sox dither -s %.2f ms: ratio %.1fx (goal >= 3x)\n", ours * 1e3,
                    sox * 1e3, sox / ours);
        if (g_soxPlainRuns) {
            const double plain = g_soxPlainSeconds / double(g_soxPlainRuns);
            // With ours at 50 ms, sox at 300 ms and plain sox at 100 ms, the first ratio is 6.0x,
            // and dithering adds 200 ms, or 4.0x ours.
            std::printf("sox without dither %.2f ms: dithering adds %.2f ms, %.1fx ours\n",
                        plain * 1e3, (sox - plain) * 1e3, (sox - plain) / ours);
        }
    }
    return 0;
}
