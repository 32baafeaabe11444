// Writing 10 minutes of 48 kHz stereo from 30720-frame float buffers to WAVE and AIFF, 16-bit,
// 24-bit and float, and to CAF and NeXT/Sun at 24 bits, from beginWrite to endWrite (analysis
// included, as every save has it),
// against libsndfile's sf_open + sf_writef_float + sf_close on the same data. Files go to
// /dev/shm (tmpfs), so the page cache, not a disk, bounds both. The peer gets its samples
// already interleaved; ours gets the planar buffers the writer's callers have, and writes on the
// calling thread (ours) or on its own writing thread (ours-async). Prints libsndfile's time
// divided by ours beside each goal: >= 1.5x at 16 and 24 bits, >= 1.0x for float.
#include "BenchSupport.h"
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileLibrary.h"
#include "VLAudioFileWriter.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kFrames = kRate * 600;
constexpr uint32_t kBlock = 30720;

struct Case {
    const char *name;
    uint32_t container;
    int32_t depth;
    bool isFloat;
    int sndfileFormat;
    const char *goal;
};

const Case kCases[] = {
    {"wave16", VLAudioFile::kFormatWAVE, 16, false, SF_FORMAT_WAV | SF_FORMAT_PCM_16, ">= 1.5x"},
    {"wave24", VLAudioFile::kFormatWAVE, 24, false, SF_FORMAT_WAV | SF_FORMAT_PCM_24, ">= 1.5x"},
    {"waveFloat", VLAudioFile::kFormatWAVE, 32, true, SF_FORMAT_WAV | SF_FORMAT_FLOAT, ">= 1.0x"},
    {"aiff16", VLAudioFile::kFormatAIFF, 16, false, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ">= 1.5x"},
    {"aiff24", VLAudioFile::kFormatAIFF, 24, false, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, ">= 1.5x"},
    {"aiffFloat", VLAudioFile::kFormatAIFF, 32, true, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, ">= 1.0x"},
    {"caf24", VLAudioFile::kFormatCAF, 24, false, SF_FORMAT_CAF | SF_FORMAT_PCM_24, ">= 1.5x"},
    {"au24", VLAudioFile::kFormatAU, 24, false, SF_FORMAT_AU | SF_FORMAT_PCM_24, ">= 1.5x"},
};

std::shared_ptr<VLNativeAudioBuffer> g_planar;
std::vector<float> g_interleaved;
QString g_dir;

void makeSource()
{
    g_planar = VLNativeAudioBuffer::createWithChannels(kChannels, kBlock);
    g_interleaved.resize(size_t(kBlock) * kChannels);
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (uint32_t f = 0; f < kBlock; ++f)
        for (uint32_t c = 0; c < kChannels; ++c) {
            const float v = 0.6f * std::sin(float(f) * 0.01f * float(c + 1)) + noise(gen);
            g_planar->setSampleValue(v, f, c);
            g_interleaved[size_t(f) * kChannels + c] = v;
        }
}

void BM_Ours(benchmark::State &state, const Case &c, bool async)
{
    for (auto _ : state) {
        auto w = VLAudioFileWriter::create();
        w->setWriteAsynchronous(async);
        w->setFormat(c.container);
        w->setDepth(c.depth);
        w->setIsFloatingPoint(c.isFloat);
        w->setEncoding(VLFourCC("lpcm")); // NeXT/Sun starts out as µ-law
        w->setChannels(kChannels);
        w->setRate(kRate);
        w->setTempDirectory(g_dir);
        if (!w->beginWrite()) {
            state.SkipWithError("beginWrite");
            return;
        }
        for (uint32_t at = 0; at < kFrames; at += kBlock)
            w->writeBuffer(*g_planar, VLSampleRange{0, std::min(kBlock, kFrames - at)});
        if (!w->endWrite()) {
            state.SkipWithError("endWrite");
            return;
        }
        state.PauseTiming();
        w->deleteFiles();
        state.ResumeTiming();
    }
}

void BM_Sndfile(benchmark::State &state, const Case &c)
{
    const std::string path = (g_dir + QStringLiteral("/peer")).toStdString();
    for (auto _ : state) {
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = kChannels;
        info.format = c.sndfileFormat;
        SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!f) {
            state.SkipWithError("sf_open");
            return;
        }
        for (uint32_t at = 0; at < kFrames; at += kBlock)
            sf_writef_float(f, g_interleaved.data(), std::min(kBlock, kFrames - at));
        sf_close(f);
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const VLWorkerPool workers;
    VLAudioFileInit();
    g_dir = QStringLiteral("/dev/shm/zarvo-bench-write");
    QDir().mkpath(g_dir);
    makeSource();
    for (const Case &c : kCases) {
        benchmark::RegisterBenchmark((std::string("ours/") + c.name).c_str(), BM_Ours, c, false)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        // Writing on a shared worker while the caller fills the next buffer.
        benchmark::RegisterBenchmark((std::string("ours-async/") + c.name).c_str(), BM_Ours, c, true)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark((std::string("libsndfile/") + c.name).c_str(), BM_Sndfile, c)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const Case &c : kCases) {
        const std::string iterations = std::string("/") + c.name + "/iterations:3";
        for (const char *side : {"ours", "ours-async"}) {
            char what[96];
            std::snprintf(what, sizeof what, "write %s, %s (goal %s)", c.name, side, c.goal);
            reporter.printRatio(what, side + iterations, "libsndfile" + iterations);
        }
    }
    QDir(g_dir).removeRecursively();
    return 0;
}
