// What the benchmarks that read files share: a home kept away from the user's, long noise
// files written with libsndfile, and a reporter that prints peer ÷ ours for named pairs.
#pragma once

#include "VLAudioFile.h"
#include "VLAudioFileLibrary.h"
#include "VLAudioFileWriter.h"
#include "VLBase.h"
#include "VLWorkerPool.h"
#include "RatioReporter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace BenchSupport {

// The process of a benchmark that opens files through the model: a private home (the
// model reads the user defaults), the application object (App: QApplication for widgets),
// the libraries, the shared workers, the benchmark library's options. Made first in main, kept to its end.
template <class App = QCoreApplication>
class ModelEnvironment {
public:
    ModelEnvironment(int &argc, char **argv) : m_app(argc, argv)
    {
        const QByteArray h = m_home.path().toLocal8Bit();
        setenv("HOME", h.constData(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/config").constData(), 1);
        setenv("XDG_DATA_HOME", (h + "/data").constData(), 1);
        setenv("XDG_STATE_HOME", (h + "/state").constData(), 1);
        setenv("XDG_CACHE_HOME", (h + "/cache").constData(), 1);
        VLBaseInit();
        VLAudioFileInit();
        benchmark::Initialize(&argc, argv);
    }

private:
    QTemporaryDir m_home{QDir::tempPath() + QStringLiteral("/bench-home-XXXXXX")};
    App m_app;
    VLWorkerPool m_workers;
};

// A file of noise (the same for every call) in libsndfile's `format`.
inline bool writeNoiseFile(const std::string &path, int format, int channels, int rate, sf_count_t frames)
{
    constexpr sf_count_t kBlock = 30720;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-(1 << 30), 1 << 30);
    std::vector<int> block(size_t(kBlock) * size_t(channels));
    for (sf_count_t at = 0; at < frames;) {
        const sf_count_t n = std::min<sf_count_t>(kBlock, frames - at);
        for (size_t i = 0; i < size_t(n) * size_t(channels); ++i)
            block[i] = noise(rng);
        sf_writef_int(f, block.data(), n);
        at += n;
    }
    return sf_close(f) == 0;
}

// One timed pass of the peer: opens `path`, reads it to the end with sf_readf_float in
// blocks of `block` frames (stereo), closes it. Skips with an error unless the file has
// `frames` frames.
inline void readWithSndfile(benchmark::State &state, const std::string &path, sf_count_t block,
                            sf_count_t frames)
{
    std::vector<float> samples(size_t(block) * 2);
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f || info.frames != frames) {
            state.SkipWithError("libsndfile did not open the file");
            break;
        }
        while (sf_readf_float(f, samples.data(), block) > 0)
            benchmark::DoNotOptimize(samples[1]);
        sf_close(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * frames * 2 * 3);
}

// Our side of a file-to-file benchmark, one pass per iteration: opens `source` (skipping
// with an error unless it has `frames` frames), runs the operation into a writer in `dir`
// and saves the result as dir/ours.wav over the last one.
inline void runFileToFile(benchmark::State &state, const std::string &source, const std::string &dir,
                          int64_t frames, const std::function<int(VLAudioFile &, VLAudioFileWriter &)> &operation)
{
    const QString folder = QString::fromStdString(dir);
    const QString out = folder + QStringLiteral("/ours.wav");
    for (auto _ : state) {
        const auto file = VLAudioFile::audioFileWithPath(QString::fromStdString(source));
        if (!file || file->frames() != uint32_t(frames)) {
            state.SkipWithError("the source did not open");
            break;
        }
        file->setUseThreadedPlayBufferLoading(false);
        const auto writer = VLAudioFileWriter::createWithAudioFile(*file);
        writer->setTempDirectory(folder);
        QFile::remove(out);
        if (operation(*file, *writer) != VLProgressContinue || !writer->saveToPath(out)) {
            writer->deleteFiles();
            state.SkipWithError("the operation failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

} // namespace BenchSupport
