// Playthrough on a private PulseAudio server, 256-frame buffers: Zarvo's `zarvo-play --through`
// against a plain RtAudio duplex program (rtaudio_duplex_peer) and, beside, `sox -t pulseaudio
// default -t pulseaudio default`. Each reads the default input ("in"'s monitor) and plays it
// to the default output ("out").
//
// One pacat plays a click (one frame at 0.9, left channel) every second into a combined sink
// that feeds both "in" and "out", and parec records "out"'s monitor: each second holds the
// click as played (the direct one) and then the same click after it went through the program.
// Their distance is the program's delay from pacat to parec, measured on one recording, so no
// process start or clock offset enters it. A direct click with no copy before the next one is
// a lost click.
#include "PlaythroughPulse.h"
#include "PrivatePulse.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kPeriod = kRate;   // a click a second
constexpr int kClickAt = 1000;   // within each period
constexpr int kFrames = 256;
// The combined sink adjusts its slaves' rates: its clicks come a period apart within this
// (about 200 frames a second were seen), well below any program's delay.
constexpr int kDrift = 1000;

struct Side {
    int direct = 0, copied = 0, lost = 0;
    double median = 0, minimum = 0, maximum = 0;   // ms
    QByteArray printed;
};

// The delays in a raw stereo float recording: each onset after the first direct click is
// either the next direct click (a period after the last, within a few frames: the combined
// sink may adjust its rate) or a copy of the last direct one.
Side analyse(const QByteArray &raw)
{
    Side side;
    const auto *x = reinterpret_cast<const float *>(raw.constData());
    const qsizetype frames = raw.size() / qsizetype(2 * sizeof(float));
    std::vector<qsizetype> onsets;
    for (qsizetype i = 0; i < frames; ++i)
        if (std::fabs(x[2 * i]) > 0.3f && (onsets.empty() || i - onsets.back() > 100))
            onsets.push_back(i);
    if (onsets.empty())
        return side;
    std::vector<double> delays;
    qsizetype lastDirect = onsets.front();
    bool copiedSinceDirect = false;
    side.direct = 1;
    for (size_t k = 1; k < onsets.size(); ++k) {
        const qsizetype at = onsets[k];
        if (std::llabs(at - lastDirect - kPeriod) <= kDrift) {
            side.lost += copiedSinceDirect ? 0 : 1;
            lastDirect = at;
            copiedSinceDirect = false;
            ++side.direct;
        } else if (!copiedSinceDirect) {
            delays.push_back(double(at - lastDirect) * 1000.0 / kRate);
            copiedSinceDirect = true;
            ++side.copied;
        }
    }
    if (!delays.empty()) {
        std::sort(delays.begin(), delays.end());
        side.median = delays[delays.size() / 2];
        side.minimum = delays.front();
        side.maximum = delays.back();
    }
    return side;
}

Side measure(const QString &name, const QString &program, const QStringList &args, double seconds,
             const QString &clicks, const QString &dir)
{
    Side side;
    QProcess through;
    through.setProcessChannelMode(QProcess::MergedChannels);
    through.start(program, args);
    if (!through.waitForStarted()) {
        std::fprintf(stderr, "%s does not start\n", qPrintable(name));
        return side;
    }
    // A stream just made may find its sink waking.
    QThread::msleep(2000);
    const QString recorded = dir + QStringLiteral("/") + name + QStringLiteral(".raw");
    QProcess parec;
    parec.setStandardOutputFile(recorded);
    parec.start(QStringLiteral("parec"), {QStringLiteral("-d"), QStringLiteral("out.monitor"), QStringLiteral("--raw"),
                                          QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                                          QStringLiteral("--format=float32le")});
    if (!parec.waitForStarted()) {
        std::fprintf(stderr, "parec does not start\n");
        return side;
    }
    QThread::msleep(1000);
    QProcess pacat;
    pacat.start(QStringLiteral("pacat"), {QStringLiteral("-d"), QStringLiteral("both"), QStringLiteral("--raw"),
                                          QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                                          QStringLiteral("--format=float32le"), clicks});
    pacat.waitForFinished(int(seconds * 1000.0) + 60000);
    QThread::msleep(1500);
    parec.terminate();
    parec.waitForFinished(10000);
    through.terminate();
    if (!through.waitForFinished(10000))
        through.kill();
    through.waitForFinished();
    side.printed = through.readAll().trimmed();
    QFile f(recorded);
    if (f.open(QIODevice::ReadOnly))
        side = [&] {
            Side s = analyse(f.readAll());
            s.printed = side.printed;
            return s;
        }();
    return side;
}

void print(const char *name, const Side &s)
{
    std::printf("%-12s %d clicks played, %d through, %d lost; delay median %.1f ms (min %.1f, max %.1f)\n", name,
                s.direct, s.copied, s.lost, s.median, s.minimum, s.maximum);
    if (!s.printed.isEmpty())
        std::printf("             it printed: %s\n", QByteArray(s.printed).replace('\n', " | ").constData());
}

} // namespace

int runPulseBench(double seconds, const QString &zarvoPlay, const QString &peer)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    PrivatePulse pulse(dir.path(),
                       QStringLiteral("load-module module-null-sink sink_name=out rate=48000 sink_properties=device.description=Out\n"
                                      "load-module module-null-sink sink_name=in rate=48000 sink_properties=device.description=In\n"
                                      "load-module module-combine-sink sink_name=both slaves=in,out rate=48000 channels=2\n"
                                      "set-default-sink out\n"
                                      "set-default-source in.monitor\n"));
    if (!pulse.answers()) {
        std::fprintf(stderr, "bench_playthrough: the private PulseAudio server does not start\n");
        return 1;
    }
    // The clicks, as raw stereo float.
    const QString clicks = dir.filePath(QStringLiteral("clicks.raw"));
    {
        std::vector<float> x(size_t(seconds * kRate) * 2, 0.0f);
        for (size_t at = kClickAt; at < x.size() / 2; at += kPeriod)
            x[2 * at] = 0.9f;
        QFile f(clicks);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(reinterpret_cast<const char *>(x.data()), qint64(x.size() * sizeof(float))) !=
                qint64(x.size() * sizeof(float)))
            return 1;
    }
    qputenv("ZARVO_AUDIO_API", "pulse");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString lasting = QString::number(seconds + 20.0);
    const Side ours = measure(QStringLiteral("zarvo"), zarvoPlay,
                              {QStringLiteral("--through"), QStringLiteral("--frames"), QString::number(kFrames),
                               QStringLiteral("--for"), lasting},
                              seconds, clicks, dir.path());
    const Side plain = measure(QStringLiteral("peer"), peer, {QString::number(kFrames), lasting}, seconds, clicks,
                               dir.path());
    const Side sox = measure(QStringLiteral("sox"), QStringLiteral("sox"),
                             {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("pulseaudio"),
                              QStringLiteral("default"), QStringLiteral("-t"), QStringLiteral("pulseaudio"),
                              QStringLiteral("default")},
                             seconds, clicks, dir.path());
    std::printf("PulseAudio, %.0f s each, %d frames, 48 kHz\n", seconds, kFrames);
    print("zarvo-play", ours);
    print("RtAudio peer", plain);
    print("sox (beside)", sox);
    std::printf("delay ours / peer: %.2fx (goal <= 1.25x); clicks lost: %d (goal 0)\n",
                plain.median > 0 ? ours.median / plain.median : 0.0, ours.lost);
    return 0;
}
