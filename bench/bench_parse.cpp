// Opening and reading audio files through the audio-file model, beside libsndfile on the
// same files in the page cache, in one run:
//  (a) opening 2,000 small files (1,000 WAVE, 1,000 AIFF; stereo 16-bit, 0.1 s) with
//      VLAudioFile::audioFileWithPath, against sf_open + sf_close;
//  (b) reading 10 minutes of 48 kHz stereo 24-bit WAVE and AIFF to float in 30720-frame
//      blocks through the model's edit list (which reopens its source for every block),
//      against sf_readf_float in blocks of the same size on a file held open.
// Each side opens what it reads inside the timed loop. The ratios printed at the end are
// libsndfile's time divided by the model's: above 1, the model is faster.
#include "BenchSupport.h"
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileLibrary.h"
#include "VLBase.h"
#include "VLEditList.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSmallFiles = 1000; // of each container
constexpr int kSmallFrames = 4410;
constexpr int kLongRate = 48000;
constexpr sf_count_t kLongFrames = sf_count_t(kLongRate) * 600;
constexpr uint32_t kBlockFrames = 30720; // the model's block of long reads

struct Files {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/bench-parse-XXXXXX")};
    std::vector<std::string> small;
    std::string longWAVE, longAIFF;
};

Files *g_files = nullptr;

bool makeFiles(Files &files)
{
    if (!files.dir.isValid())
        return false;
    const std::string dir = files.dir.path().toStdString();
    for (int i = 0; i < kSmallFiles; ++i) {
        for (const auto &[ext, format] : {std::pair{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                          std::pair{"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}}) {
            files.small.push_back(dir + "/s" + std::to_string(i) + "." + ext);
            if (!BenchSupport::writeNoiseFile(files.small.back(), format, 2, 44100, kSmallFrames))
                return false;
        }
    }
    files.longWAVE = dir + "/long.wav";
    files.longAIFF = dir + "/long.aif";
    return BenchSupport::writeNoiseFile(files.longWAVE, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, kLongRate, kLongFrames) &&
           BenchSupport::writeNoiseFile(files.longAIFF, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, kLongRate, kLongFrames);
}

// --- (a) opening

void BM_OpenModel(benchmark::State &state)
{
    for (auto _ : state)
        for (const std::string &path : g_files->small) {
            const auto file = VLAudioFile::audioFileWithPath(QString::fromStdString(path));
            if (!file)
                state.SkipWithError("a file did not open");
            benchmark::DoNotOptimize(file.get());
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(g_files->small.size()));
}

void BM_OpenSndfile(benchmark::State &state)
{
    for (auto _ : state)
        for (const std::string &path : g_files->small) {
            SF_INFO info{};
            SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
            if (!f)
                state.SkipWithError("a file did not open");
            benchmark::DoNotOptimize(info.frames);
            sf_close(f);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(g_files->small.size()));
}

// --- (b) reading

const std::string &longFile(const benchmark::State &state)
{
    return state.range(0) == 0 ? g_files->longWAVE : g_files->longAIFF;
}

void BM_ReadModel(benchmark::State &state)
{
    const QString path = QString::fromStdString(longFile(state));
    const auto buffer = VLNativeAudioBuffer::createWithChannels(2, kBlockFrames);
    for (auto _ : state) {
        const auto file = VLAudioFile::audioFileWithPath(path);
        if (!file || file->frames() != uint32_t(kLongFrames)) {
            state.SkipWithError("the file did not open");
            break;
        }
        VLEditList &list = *file->editList();
        for (uint32_t at = 0; at < file->frames(); at += kBlockFrames) {
            const uint32_t n = std::min(kBlockFrames, file->frames() - at);
            buffer->setFrames(n);
            list.fillBuffer(*buffer, {at, n}, file->fileConverter());
            benchmark::DoNotOptimize(buffer->channel(1)[n - 1]);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongFrames * 2 * 3);
}

void BM_ReadSndfile(benchmark::State &state)
{
    BenchSupport::readWithSndfile(state, longFile(state), kBlockFrames, kLongFrames);
}

BENCHMARK(BM_OpenModel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSndfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSndfile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    BenchSupport::ModelEnvironment environment(argc, argv);
    Files files;
    std::printf("writing %d small files and two 10-minute files ...\n", 2 * kSmallFiles);
    if (!makeFiles(files)) {
        std::fprintf(stderr, "bench_parse: cannot write the files\n");
        return 1;
    }
    g_files = &files;
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("open 2,000 small WAVE + AIFF (goal >= 1x)", "BM_OpenModel/real_time",
                        "BM_OpenSndfile/real_time");
    reporter.printRatio("read 10 min 24-bit WAVE (goal >= 1x)", "BM_ReadModel/0/real_time",
                        "BM_ReadSndfile/0/real_time");
    reporter.printRatio("read 10 min 24-bit AIFF (goal >= 1x)", "BM_ReadModel/1/real_time",
                        "BM_ReadSndfile/1/real_time");
    benchmark::Shutdown();
    return 0;
}
