// Sample reading through the audio-file model beside libsndfile, in one run, on files in
// the page cache (10 minutes of 48 kHz stereo 24-bit, written by libsndfile at start):
//  (a) readSamplesToBuffer:start: in 30720-frame steps over WAVE, AIFF, NeXT/Sun and
//      Sound Designer II files, against sf_readf_float in 30720-frame blocks;
//  (b) playSamplesToBuffers in 512-frame calls (windows loaded at once, as offline
//      processing plays), against sf_readf_float in 512-frame blocks.
// Each side opens its file inside the timed loop. The ratios printed at the end are
// libsndfile's time divided by the model's: above 1, the model is faster. Goals: 1.5x for
// the 30720-frame reads, 1.0x for the 512-frame plays.
#include "BenchSupport.h"
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileLibrary.h"
#include "VLBase.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr sf_count_t kFrames = sf_count_t(kRate) * 600;
constexpr uint32_t kReadFrames = 30720;
constexpr uint32_t kPlayFrames = 512;

struct Container {
    const char *name;
    const char *extension;
    int format;
};

const Container kContainers[] = {
    {"WAVE", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {"AIFF", "aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"NeXT/Sun", "au", SF_FORMAT_AU | SF_FORMAT_PCM_24},
    {"Sound Designer II", "sd2", SF_FORMAT_SD2 | SF_FORMAT_PCM_24},
};
constexpr int kContainerCount = int(std::size(kContainers));

QTemporaryDir *g_dir = nullptr;

std::string pathOf(const benchmark::State &state)
{
    return g_dir->path().toStdString() + "/long." + kContainers[state.range(0)].extension;
}

std::shared_ptr<VLAudioFile> openModel(benchmark::State &state)
{
    const auto file = VLAudioFile::audioFileWithPath(QString::fromStdString(pathOf(state)));
    if (!file || file->frames() != uint32_t(kFrames) || file->numberOfChannels() != 2) {
        state.SkipWithError("the model did not open the file");
        return nullptr;
    }
    file->setUseThreadedPlayBufferLoading(false);
    return file;
}

void BM_ReadModel(benchmark::State &state)
{
    const auto buffer = VLNativeAudioBuffer::createWithChannels(2, kReadFrames);
    for (auto _ : state) {
        const auto file = openModel(state);
        if (!file)
            break;
        for (uint32_t at = 0; at < file->frames();) {
            const uint32_t got = file->readSamplesToBuffer(*buffer, at);
            if (got == 0) {
                state.SkipWithError("a read delivered nothing");
                break;
            }
            benchmark::DoNotOptimize(buffer->channel(1)[got - 1]);
            at += got;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * 2 * 3);
}

void BM_PlayModel(benchmark::State &state)
{
    const auto buffer = VLNativeAudioBuffer::createWithChannels(2, kPlayFrames);
    for (auto _ : state) {
        const auto file = openModel(state);
        if (!file)
            break;
        file->primePlayBuffersWithHintStart(0);
        for (uint32_t at = 0; at < file->frames();) {
            uint32_t count = kPlayFrames;
            file->playSamplesToBuffers(*buffer, 0, at, &count, false);
            benchmark::DoNotOptimize(buffer->channel(1)[0]);
            at += count;
        }
        if (file->playBufferMissCount() != 0)
            state.SkipWithError("playback missed a window");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * 2 * 3);
}

void BM_ReadSndfile(benchmark::State &state)
{
    BenchSupport::readWithSndfile(state, pathOf(state), kReadFrames, kFrames);
}

void BM_PlaySndfile(benchmark::State &state)
{
    BenchSupport::readWithSndfile(state, pathOf(state), kPlayFrames, kFrames);
}

BENCHMARK(BM_ReadModel)->DenseRange(0, kContainerCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSndfile)->DenseRange(0, kContainerCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlayModel)->DenseRange(0, kContainerCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaySndfile)->DenseRange(0, kContainerCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    BenchSupport::ModelEnvironment environment(argc, argv);

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-read-XXXXXX"));
    g_dir = &dir;
    std::printf("writing four 10-minute files ...\n");
    for (const Container &c : kContainers)
        if (!dir.isValid() ||
            !BenchSupport::writeNoiseFile(dir.path().toStdString() + "/long." + c.extension, c.format,
                                     2, kRate, kFrames)) {
            std::fprintf(stderr, "bench_read: cannot write the %s file\n", c.name);
            return 1;
        }

    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (int i = 0; i < kContainerCount; ++i) {
        const auto name = [i](const char *benchmark) {
            char text[64];
            std::snprintf(text, sizeof text, "%s/%d/real_time", benchmark, i);
            return std::string(text);
        };
        char what[96];
        std::snprintf(what, sizeof what, "read 30720 frames: %s (goal >= 1.5x)", kContainers[i].name);
        reporter.printRatio(what, name("BM_ReadModel"), name("BM_ReadSndfile"));
        std::snprintf(what, sizeof what, "play 512 frames: %s (goal >= 1.0x)", kContainers[i].name);
        reporter.printRatio(what, name("BM_PlayModel"), name("BM_PlaySndfile"));
    }
    benchmark::Shutdown();
    return 0;
}
