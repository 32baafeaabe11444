// Auditioning the selected file, beside named peers in the same run, on the 10-minute 48 kHz
// stereo 24-bit WAVE that sox makes:
//  (a) a selection until the preview can first paint it: the file in the layer with its
//      overview tables. Uncached: no analysis record, the tables measured on a pool thread;
//      cached: the record in the file. Peer: `sox FILE -n stats` (wall time).
//  (b) Play on a file just selected until the first non-silent frame reaches the null
//      device's callback, the manual clock stepped right after the call. Peer: a minimal libsndfile player on the same
//      device (sf_open, sf_seek, one period read in its callback).
//  (c) the longest gap of a 10 ms timer on the main thread during (a).
// Each side runs three times ((b): fifteen, it is short and the load moves it) and the best
// time counts. `bench_audition plays N` runs (b) only, N times a side (for a profiler).
#include "BenchCore.h"
#include "StreamBench.h"

#include "VLAudioFile.h"
#include "VLChannelsList.h"
#include "VLPlaybackStream.h"
#include "VLWaveform.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZVWorkspacePlayback.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRuns = 3;
constexpr int kPlayRuns = 15;
constexpr uint32_t kPeriod = 512;
using platform::audiohw::NullBackend;

bool heard(const std::vector<std::vector<float>> &frames)
{
    for (const auto &channel : frames)
        for (float v : channel)
            if (v != 0.0f)
                return true;
    return false;
}

// The smallest player: libsndfile reads one period per callback, de-interleaved in place.
struct Player {
    SNDFILE *file = nullptr;
    std::vector<float> interleaved = std::vector<float>(kPeriod * 2);
    static void render(void *refCon, float *const *channels, uint32_t count, uint32_t frames, double)
    {
        auto *p = static_cast<Player *>(refCon);
        const sf_count_t got = sf_readf_float(p->file, p->interleaved.data(), sf_count_t(std::min(frames, kPeriod)));
        for (uint32_t c = 0; c < count; ++c)
            for (uint32_t k = 0; k < frames; ++k)
                channels[c][k] = sf_count_t(k) < got ? p->interleaved[size_t(k) * 2 + std::min(c, 1u)] : 0.0f;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-audition-XXXXXX"));
    BenchCore::useHome(home.path());
    QCoreApplication app(argc, argv);
    const bool playsOnly = argc > 2 && qstrcmp(argv[1], "plays") == 0;
    const int playRuns = playsOnly ? std::max(1, std::atoi(argv[2])) : kPlayRuns;
    ZarvoAppCoreInit();
    if (!StreamBench::registerMixer("bench_audition"))
        return 1;
    auto backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
    const auto device = backend->addDevice({QStringLiteral("Null Output"), 0, 2, 48000.0, kPeriod, 14, 4096});
    backend->setDefaultOutputDevice(device);
    platform::audiohw::AudioBackend::setSharedForTesting(backend);

    const QString source = StreamBench::tenMinuteFile(home.path());
    const QString uncached = home.path() + QStringLiteral("/uncached.wav");
    const QString cached = home.path() + QStringLiteral("/cached.wav");
    QFile::copy(source, uncached);
    QFile::copy(source, cached);
    if (auto file = VLAudioFile::createWithPath(cached))
        file->analyze(true);

    ZVWorkspace *ws = ZVWorkspace::workspace();
    if (!ws->transport().playback().startStream()) {
        std::fprintf(stderr, "the stream did not start\n");
        return 1;
    }

    // (a) and (c)
    QElapsedTimer probe;
    probe.start();
    qint64 lastTick = 0, longestGap = 0;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, probe.elapsed() - lastTick);
        lastTick = probe.elapsed();
    });
    ticks.start();
    const auto select = [ws](const QString &path) {
        ws->tree().rootGroup()->removeAllEntries();
        ZVWorkspaceFiles::selectionDidChange(ws, {});
        auto entry = ZVFileEntry::createUnloaded(path);
        entry->applyRead(ZVFileEntry::readFile(path, std::nullopt));
        ws->tree().rootGroup()->insertEntry(entry, -1);
        QElapsedTimer t;
        t.start();
        QEventLoop loop;
        QObject::connect(&ws->transport(), &ZVTransport::selectedAudioFileAnalyzed, &loop, &QEventLoop::quit);
        ZVWorkspaceFiles::selectionDidChange(ws, {entry});
        // The header is read off main: the file is there once it lands.
        while (ws->transport().isLoadingSelectedAudioFile())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto file = ws->transport().selectedAudioFile();
        if (!file)
            return -1.0;
        if (!file->channelsList()->hasWaveformsOfType(VLWaveform::MaxType))
            loop.exec();
        return double(t.nsecsElapsed()) / 1e9;
    };
    double selectUncached = 1e300, selectCached = 1e300, stats = 1e300;
    for (int run = 0; run < (playsOnly ? 0 : kRuns); ++run) {
        lastTick = probe.elapsed();
        selectUncached = std::min(selectUncached, select(uncached));
        selectCached = std::min(selectCached, select(cached));
        stats = std::min(stats, BenchCore::bestSeconds(1, [&] {
            StreamBench::peerSeconds(QStringLiteral("sox"), {source, "-n", "stats"});
        }));
    }
    ticks.stop();
    if (!playsOnly) {
        std::printf("(a) select to first paint, uncached: %.1f ms; cached: %.3f ms; sox stats: %.1f ms\n",
                    selectUncached * 1e3, selectCached * 1e3, stats * 1e3);
        std::printf("    ratio (sox / ours): uncached %.2fx (goal >= 2x), cached %.0fx (goal >= 50x)\n",
                    stats / selectUncached, stats / selectCached);
        std::printf("(c) longest main-thread gap of a 10 ms timer during (a): %lld ms (bound 100 ms)\n",
                    (long long)longestGap);
    }

    // (b)
    double ours = 1e300, peer = 1e300;
    for (int run = 0; run < playRuns; ++run) {
        // A file just selected: its play windows are not loaded yet.
        select(cached);
        backend->setCapture(device, 64 * kPeriod);
        QElapsedTimer t;
        t.start();
        ws->transport().playAll();
        for (int cycle = 0; cycle < 64; ++cycle) {
            backend->pump(1);
            if (heard(backend->captured(device)))
                break;
        }
        ours = std::min(ours, double(t.nsecsElapsed()) / 1e9);
        ws->transport().stop();
        backend->pump(2);
        ws->transport().stream()->deliverEvents();

        backend->setCapture(device, 64 * kPeriod);
        t.restart();
        Player player;
        SF_INFO info{};
        player.file = sf_open(qPrintable(cached), SFM_READ, &info);
        sf_seek(player.file, 0, SEEK_SET);
        std::unique_ptr<platform::audiohw::OutputStream> stream;
        backend->openOutputStream(device, {2, kPeriod}, &Player::render, &player, stream);
        if (stream)
            stream->start();
        for (int cycle = 0; stream && cycle < 64; ++cycle) {
            backend->pump(1);
            if (heard(backend->captured(device)))
                break;
        }
        peer = std::min(peer, double(t.nsecsElapsed()) / 1e9);
        stream.reset();
        sf_close(player.file);
    }
    std::printf("(b) Play to the first non-silent frame: ours %.3f ms, libsndfile player %.3f ms, ratio %.2fx (goal >= 1x)\n",
                ours * 1e3, peer * 1e3, peer / ours);
    ws->transport().playback().stopStream();
    platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
    return 0;
}
