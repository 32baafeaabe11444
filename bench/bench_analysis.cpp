// The channel analysis pass (peak with its frame, clip runs, sum of squares, the three
// 256-frame overview tables and the inter-channel difference) over 10 minutes of stereo
// floats, beside a plain scalar loop that computes only a peak, a sum of squares and one
// 256-frame peak table over the same floats in the same buffers. Goal: the full pass is at
// least as fast as the simpler loop (ratio peer / ours >= 1).
#include "VLAudioBuffer.h"
#include "VLChannelsList.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = kRate * 600;
constexpr uint32_t kBufferFrames = 30720; // the analysis pass's buffer

struct Data {
    std::vector<float> left, right;
    std::vector<std::shared_ptr<VLNativeAudioBuffer>> buffers;
    Data() : left(kFrames), right(kFrames)
    {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
        for (uint32_t k = 0; k < kFrames; ++k) {
            const float tone = 0.5f * std::sin(float(k) * 0.0314f);
            left[k] = tone + noise(rng);
            right[k] = -tone + noise(rng);
        }
        for (uint32_t p = 0; p < kFrames; p += kBufferFrames) {
            const uint32_t n = std::min(kBufferFrames, kFrames - p);
            float *channels[2] = {left.data() + p, right.data() + p};
            auto b = VLNativeAudioBuffer::createWithBufferList(channels, 2, n);
            b->setRange({p, n});
            buffers.push_back(b);
        }
    }
};

const Data &data()
{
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

BENCHMARK(BM_ChannelsListAnalysis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarPeakEnergyTable)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
