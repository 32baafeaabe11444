// What the stream engine's offline benchmarks share: CPU seconds of this process or of its
// finished children, the median of runs, a null device, a peer run as a process, and the
// 10-minute 48 kHz stereo 24-bit WAVE made by sox.
#pragma once

#include "VLAudioStreamLibrary.h"
#include "VLFixedEntries.h"
#include "VLWorkerPool.h"
#include "audiounit/ComponentRegistry.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/NullBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace StreamBench {

inline double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The layer mixer from the build's modules folder; false (with a message) when it is missing.
inline bool registerMixer(const char *program)
{
    const QString mixer = QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/zarvo/VLMixer.so");
    if (platform::audiounit::ComponentRegistry::shared().registerModule(
            mixer, "VLMixerComponentEntry", VLLayerMixerEntry::componentDescription(),
            QStringLiteral("Velmora: Layer Mixer")) == platform::audiounit::kNoErr)
        return true;
    std::fprintf(stderr, "%s: no mixer module at %s\n", program, qPrintable(mixer));
    return false;
}

inline void installNullDevice()
{
    auto backend = std::make_shared<platform::audiohw::NullBackend>(platform::audiohw::NullBackend::Clock::Manual);
    backend->setDefaultOutputDevice(backend->addDevice({QStringLiteral("Null Output"), 0, 2, 48000.0, 512, 14, 4096}));
    platform::audiohw::AudioBackend::setSharedForTesting(backend);
}

// The peer's CPU seconds; exits the program when it fails.
inline double peerSeconds(const QString &program, const QStringList &args)
{
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess peer;
    peer.start(program, args);
    if (!peer.waitForFinished(-1) || peer.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), peer.readAllStandardError().constData());
        std::exit(1);
    }
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

// 10 minutes of two tones at 48 kHz, stereo, 24-bit WAVE (plain header).
inline QString tenMinuteFile(const QString &dir)
{
    const QString path = dir + QStringLiteral("/ten-minutes.wav");
    peerSeconds(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "24", "-t", "wavpcm", path, "synth",
                                        "600", "sine", "440", "sine", "660", "gain", "-20"});
    return path;
}

// The engine, the null device and the source file in `dir`.
inline QString setUp(const QString &dir)
{
    VLAudioStreamInit();
    installNullDevice();
    return tenMinuteFile(dir);
}

// Three runs of each, alternating, each writing a file in `dir` that goes afterwards: the
// medians of our CPU seconds and the peer's. `ours` and `peer` take the output path.
template <class Ours, class Peer>
std::pair<double, double> medians(const QString &dir, Ours ours, Peer peer)
{
    std::vector<double> a, b;
    for (int run = 0; run < 3; ++run) {
        const QString x = dir + QStringLiteral("/ours%1.wav").arg(run);
        const QString y = dir + QStringLiteral("/peer%1.wav").arg(run);
        a.push_back(ours(x));
        b.push_back(peer(y));
        QFile::remove(x);
        QFile::remove(y);
    }
    return {median(a), median(b)};
}

// A home of the benchmark's own for as long as this lives (the engine reads the user
// defaults), and the shared workers the program's workspace would make.
class PrivateHome {
public:
    PrivateHome()
    {
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            setenv(name, QFile::encodeName(m_dir.path()).constData(), 1);
    }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/bench-home-XXXXXX")};
    VLWorkerPool m_workers;
};

// stress-ng running beside a real-time run with the given arguments (e.g. "--cpu 8 --io 2";
// empty: none), ended when this goes. ok() is false when it did not start.
class Stressor {
public:
    explicit Stressor(const QString &arguments)
    {
        if (arguments.isEmpty())
            return;
        m_process.start(QStringLiteral("stress-ng"), QProcess::splitCommand(arguments));
        m_ok = m_process.waitForStarted();
    }
    ~Stressor()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }
    Stressor(const Stressor &) = delete;
    Stressor &operator=(const Stressor &) = delete;
    bool ok() const { return m_ok; }

private:
    QProcess m_process;
    bool m_ok = true;
};

} // namespace StreamBench
