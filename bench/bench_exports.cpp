// The exports against the encoders' own command-line tools, in the same run:
//   (a) one 1-minute 48 kHz stereo 16-bit WAVE (in the page cache);
//   (b) 10 files of 5 s, against a shell loop of the tool (one process per file).
// The encoders' time grows with the length and the number of files alike on both sides,
// so these sizes give the ratios of 10 minutes and 100 files in a fraction of the time.
// Ours run as a user runs them: performInstructions on the work thread, the main loop
// serving the run's callbacks, with a 10 ms timer on the main thread whose largest gap is
// reported (goal: under 100 ms). Ratio: the tool's time ÷ ours (goal >= 1.0x). Best of
// kRuns each. An argument runs only the rows whose label holds it ("FLAC", "MP3 VBR").
// Not a test: never a gate.
#include "VLDefaults.h"
#include "VLFile.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRuns = 2;
constexpr int kLongSeconds = 60;
constexpr int kShortFiles = 10;

struct Row {
    const char *label;
    QVariantMap instruction;  // without destination and paths
    QString extension;
    QString peer;             // a shell command with $IN and $OUT
};

bool shell(const QString &script)
{
    QProcess p;
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Measured {
    double seconds = -1;
    double largestGapMs = 0;
};

// The largest gap between two ticks of a 10 ms timer on the main thread.
struct GapMeter {
    QTimer ticker;
    QElapsedTimer sinceTick;
    double largest = 0;
    GapMeter()
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            largest = std::max(largest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
    }
    void start()
    {
        sinceTick.start();
        ticker.start();
    }
};

// The same timer with nothing else to do: what the machine's load alone costs it.
double idleGap(int milliseconds)
{
    GapMeter gaps;
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    gaps.start();
    loop.exec();
    return gaps.largest;
}

// One export run of `paths` through the work thread, with the main thread's 10 ms timer.
Measured ours(ZVWorkspace *ws, QVariantMap instruction, const QStringList &paths, const QString &out)
{
    VLFile::emptyDirectoryAtPath(out);
    instruction.insert(QStringLiteral("source"), 3);
    instruction.insert(QStringLiteral("paths"), paths);
    instruction.insert(QStringLiteral("destination"),
                       QVariantMap{{QStringLiteral("toNewFile"), true}, {QStringLiteral("directory"), out}});
    bool failed = false;
    ZVRunTag tag = 0;
    QEventLoop loop; // as the application's: it sleeps until something arrives
    QObject context;
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &context, [&](ZVRunTag t, const VLError &error, bool) {
        if (t != tag)
            return;
        failed = !error.isNull();
        if (failed)
            std::fprintf(stderr, "export failed: %s\n", qPrintable(error.description()));
        loop.quit();
    });
    GapMeter gaps;
    QElapsedTimer t;
    t.start();
    gaps.start();
    tag = ws->runController().performInstructions({instruction}, true);
    loop.exec();
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    return failed ? Measured{} : Measured{seconds, gaps.largest};
}

double peer(const QString &command, const QStringList &paths, const QString &out, const QString &extension)
{
    VLFile::emptyDirectoryAtPath(out);
    QString script = QStringLiteral("set -e\n");
    for (const QString &in : paths) {
        const QString target = out + u'/' + QFileInfo(in).completeBaseName() + u'.' + extension;
        script += QStringLiteral("IN='%1' OUT='%2'; %3\n").arg(in, target, command);
    }
    QElapsedTimer t;
    t.start();
    if (!shell(script))
        return -1;
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-exports-XXXXXX"));
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    defaults.setObject(false, QString::fromLatin1(ZVDefaultsKey::kAutoAnalyze));
    defaults.setObject(false, QString::fromLatin1(ZVDefaultsKey::kRemoveAllAfterProcess));

    const QString dir = home.path() + QStringLiteral("/sources");
    const QString out = home.path() + QStringLiteral("/out");
    QDir().mkpath(dir + QStringLiteral("/short"));
    QDir().mkpath(out);
    const QString longFile = dir + QStringLiteral("/long.wav");
    // Noise on one side and a tone on the other: neither easy nor hopeless for any encoder.
    const QString synth = QStringLiteral("synth %1 pinknoise sine 330 vol 0.5");
    if (!shell(QStringLiteral("sox -n -r 48000 -c 2 -b 16 '%1' %2").arg(longFile, synth.arg(kLongSeconds)))) {
        std::fprintf(stderr, "sox could not make the sources\n");
        return 1;
    }
    QStringList shortFiles;
    for (int i = 0; i < kShortFiles; ++i)
        shortFiles << dir + QStringLiteral("/short/s%1.wav").arg(i, 3, 10, QLatin1Char('0'));
    if (!shell(QStringLiteral("sox -n -r 48000 -c 2 -b 16 '%1' %2").arg(shortFiles[0], synth.arg(5)))) {
        std::fprintf(stderr, "could not make the short files\n");
        return 1;
    }
    for (int i = 1; i < kShortFiles; ++i)
        if (!QFile::copy(shortFiles[0], shortFiles[i]))
            return 1;
    shell(QStringLiteral("cat '%1' '%2'/short/*.wav > /dev/null").arg(longFile, dir));

    ZVWorkspace *ws = ZVWorkspace::workspace();
    for (const QString &path : QStringList{longFile} + shortFiles)
        if (auto e = ZVFileEntry::createWithPath(path))
            ws->tree().rootGroup()->addEntry(e);
    ws->runController().startWorkThread();

    const Row rows[] = {
        {"FLAC (quality 0.625)", {{"class", "ZVActionExportFLAC"}}, "flac", "flac -s -5 -f -o \"$OUT\" \"$IN\""},
        {"MP3 CBR 160",
         {{"class", "ZVActionExportMP3"}, {"bitRate", 160}, {"quality", 2}, {"stereoMode", 1}},
         "mp3",
         "lame --quiet -b 160 -q 2 -m j \"$IN\" \"$OUT\""},
        {"MP3 VBR",
         {{"class", "ZVActionExportMP3"}, {"vbr", true}, {"quality", 2}},
         "mp3",
         "lame --quiet --vbr-old -V 4 -q 2 \"$IN\" \"$OUT\""},
        {"Ogg Vorbis (0.4)", {{"class", "ZVActionExportOggVorbis"}}, "ogg", "oggenc -Q -q 4 -o \"$OUT\" \"$IN\""},
        {"AAC 128k",
         {{"class", "ZVActionExportAAC"}, {"bitRate", 128000}},
         "m4a",
         "ffmpeg -v error -y -i \"$IN\" -c:a aac -b:a 128k -f ipod \"$OUT\""},
    };
    std::printf("main-thread timer alone for 3 s: largest gap %.1f ms\n", idleGap(3000));
    std::printf("%-22s %-6s %10s %10s %8s %8s %12s\n", "export", "files", "ours s", "peer s", "ratio", "goal",
                "max gap ms");
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const Row &row : rows) {
        if (!QString::fromLatin1(row.label).contains(only))
            continue;
        for (const QStringList &paths : {QStringList{longFile}, shortFiles}) {
            Measured best;
            double peerBest = 1e300;
            for (int run = 0; run < kRuns; ++run) {
                const Measured m = ours(ws, row.instruction, paths, out);
                if (m.seconds < 0)
                    return 1;
                if (best.seconds < 0 || m.seconds < best.seconds)
                    best.seconds = m.seconds;
                best.largestGapMs = std::max(best.largestGapMs, m.largestGapMs);
                const double p = peer(row.peer, paths, out, row.extension);
                if (p < 0) {
                    std::fprintf(stderr, "%s failed\n", qPrintable(row.peer));
                    return 1;
                }
                peerBest = std::min(peerBest, p);
            }
            std::printf("%-22s %-6lld %10.2f %10.2f %7.2fx %8s %12.1f (goal < 100 ms)\n", row.label,
                        qlonglong(paths.size()), best.seconds, peerBest, peerBest / best.seconds, ">= 1.0x",
                        best.largestGapMs);
            std::fflush(stdout);
        }
    }
    ws->shutdown();
    return 0;
}
