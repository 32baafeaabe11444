// The output graph (a file's play buffers, the output matrix, the hardware unit) playing a
// 10-minute 48 kHz stereo 24-bit WAVE to the null device in 512-frame cycles.
//
//   bench_output [FOLDER]
//       (a) the manual clock, cycles as fast as they come: CPU time per second of audio,
//           against `sox FILE -t null -` (decoding the same file) in the same run; the
//           ratio is sox ÷ ours. Median of three runs each.
//   bench_output --realtime SECONDS [--stress "stress-ng arguments"] [FOLDER]
//       (b) the real-time clock for SECONDS (at most the file's 600), optionally while
//           stress-ng runs with the given arguments (e.g. "--cpu 8 --io 2"): underruns,
//           late file reads, and the worst cycle's share of the period.
//
// The file (noise) is written with libsndfile in FOLDER (default /dev/shm, else the temp folder).
#include "BenchSupport.h"
#include "FilePlayStream.h"
#include "StreamBench.h"
#include "VLAudioFileLibrary.h"
#include "VLAudioStreamLibrary.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/NullBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <sndfile.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using platform::audiohw::NullBackend;

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kSeconds = 600;
constexpr uint32_t kCycle = 512;

// CPU seconds in user space and in the kernel (the file's reads are most of the latter).
struct Cpu {
    double user = 0, system = 0;
    double total() const { return user + system; }
    Cpu operator-(const Cpu &o) const { return {user - o.user, system - o.system}; }
};

Cpu cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6,
            double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) * 1e-6};
}

Cpu median(std::vector<Cpu> v)
{
    std::sort(v.begin(), v.end(), [](const Cpu &a, const Cpu &b) { return a.total() < b.total(); });
    return v[v.size() / 2];
}

std::shared_ptr<NullBackend> installNull(NullBackend::Clock clock)
{
    auto backend = std::make_shared<NullBackend>(clock);
    const auto id = backend->addDevice({QStringLiteral("Null Output"), 0, kChannels, double(kRate), kCycle, 14, 4096});
    backend->setDefaultOutputDevice(id);
    platform::audiohw::AudioBackend::setSharedForTesting(backend);
    return backend;
}

// One pass of the whole file on the manual clock: our process's CPU seconds.
Cpu ourPass(const QString &path)
{
    auto backend = installNull(NullBackend::Clock::Manual);
    const Cpu before = cpuSeconds(RUSAGE_SELF);
    {
        auto file = VLAudioFile::audioFileWithPath(path);
        // Every window loads on the rendering thread: the same work, counted here.
        file->setUseThreadedPlayBufferLoading(false);
        auto stream = FilePlayStream::create(file);
        if (!stream || !stream->construct() || !stream->start()) {
            std::fprintf(stderr, "bench_output: the stream does not play\n");
            std::exit(1);
        }
        while (!stream->finished())
            backend->pump(64);
    }
    const Cpu spent = cpuSeconds(RUSAGE_SELF) - before;
    platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
    return spent;
}

Cpu soxPass(const QString &path)
{
    const Cpu before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess sox;
    sox.start(QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("null"), QStringLiteral("-")});
    if (!sox.waitForFinished(-1) || sox.exitCode() != 0) {
        std::fprintf(stderr, "bench_output: sox failed\n");
        std::exit(1);
    }
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

int realtime(const QString &path, int seconds, const QString &stress)
{
    const StreamBench::Stressor stressor(stress);
    if (!stressor.ok()) {
        std::fprintf(stderr, "bench_output: stress-ng does not start\n");
        return 1;
    }
    auto backend = installNull(NullBackend::Clock::Realtime);
    auto file = VLAudioFile::audioFileWithPath(path);
    auto stream = FilePlayStream::create(file);
    if (!stream || !stream->construct() || !stream->start()) {
        std::fprintf(stderr, "bench_output: the stream does not play\n");
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::min(seconds, kSeconds));
    while (std::chrono::steady_clock::now() < end && !stream->finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double played = double(stream->position()) / kRate;
    const uint64_t underruns = stream->underruns();
    const double worst = stream->worstCycleLoad();
    stream->stop();
    std::printf("real-time clock, %.1f s played%s: %llu underruns, %llu late file reads, worst cycle %.3f of the "
                "period (%.2f ms of %.2f ms)\n",
                played, stress.isEmpty() ? "" : qPrintable(QStringLiteral(" under stress-ng %1").arg(stress)),
                (unsigned long long)underruns, (unsigned long long)file->playBufferMissCount(), worst,
                worst * kCycle * 1000.0 / kRate, kCycle * 1000.0 / kRate);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int seconds = 0;
    QString stress;
    QString folder;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--realtime") && !args.isEmpty())
            seconds = args.takeFirst().toInt();
        else if (a == QLatin1String("--stress") && !args.isEmpty())
            stress = args.takeFirst();
        else
            folder = a;
    }
    if (folder.isEmpty())
        folder = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const StreamBench::PrivateHome home;
    VLAudioStreamInit();

    QTemporaryDir dir(folder + QStringLiteral("/bench_output-XXXXXX"));
    const QString path = dir.path() + QStringLiteral("/ten-minutes.wav");
    if (!dir.isValid() || !BenchSupport::writeNoiseFile(path.toStdString(), SF_FORMAT_WAV | SF_FORMAT_PCM_24, kChannels, kRate,
                                                      sf_count_t(kRate) * kSeconds)) {
        std::fprintf(stderr, "bench_output: cannot write %s\n", qPrintable(path));
        return 1;
    }
    if (seconds > 0)
        return realtime(path, seconds, stress);

    std::vector<Cpu> ours, sox;
    for (int run = 0; run < 3; ++run) {
        ours.push_back(ourPass(path));
        sox.push_back(soxPass(path));
    }
    const Cpu oc = median(ours), sc = median(sox);
    const double o = oc.total(), s = sc.total();
    std::printf("output graph, manual clock, 512-frame cycles: %.3f s CPU (user %.3f, system %.3f) for %d s of audio "
                "(%.2f ms per second)\n",
                o, oc.user, oc.system, kSeconds, o * 1000.0 / kSeconds);
    std::printf("sox FILE -t null -:                            %.3f s CPU (user %.3f, system %.3f) (%.2f ms per "
                "second)\n",
                s, sc.user, sc.system, s * 1000.0 / kSeconds);
    std::printf("ratio sox / ours: %.2fx (goal >= 2x)\n", s / o);
    return 0;
}
