// The cost of scripting Zarvo from a shell, in two parts, each against a peer in the
// same run:
// (a) 300 `get undo enabled` by `zarvo-script -`, a process each, against a running
//     `zarvo` (offscreen), vs 300 `dbus-send --print-reply` of org.freedesktop.DBus.GetId
//     on a private `dbus-daemon --session`. Ratio peer ÷ ours (goal >= 0.5x). Then 30
//     more calls with ZARVO_SCRIPT_TIMES, split into what each pays (medians): the start
//     (fork, exec, dynamic linking, static initialisers), the set-up (QCoreApplication,
//     the input), the terminology (from the cache; once more with no cache folder to
//     write, as every call paid before), the compile, the connect, the answer, and the rest
//     (output, exit, the wait for it).
// (b) one script's `change gain` (+6.0206 dB, in place, undo on) over 1,000 tiny WAVE
//     files, until zarvo-script returns, vs the same instruction by performInstructions on
//     the work thread of this process, waiting in its event loop. Five rounds, a fresh
//     folder for each side in each; ratio ours ÷ peer, the median of the rounds' (goal
//     <= 1.05x).
// The programs are those of this build (bin/ beside the build's benchmarks).
// Usage: bench_script [b] (b: part (b) alone).
#include "BenchCore.h"
#include "BenchWave.h"
#include "VLFile.h"
#include "VLPaths.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVSaveInfo.h"
#include "ZVUndoManager.h"
#include "ZVWorkspace.h"
#include "ZarvoAppCore.h"
#include "script/Client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>

namespace {

constexpr int kCalls = 300; // a rate: each call is a process of its own on both sides
constexpr int kFiles = 1000;
constexpr int kFrames = 64;
constexpr int kRounds = 5;

const QString kBin = QStringLiteral(ZARVO_BENCH_BIN);

int runProcess(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess p;
    p.start(program, arguments);
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// One call of zarvo-script with its stages' times: microseconds by stage, "wall" the whole.
std::map<QString, double> stagedCall(const QString &runner, const QByteArray &input, const QString &cacheHome)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    env.insert(QStringLiteral("ZARVO_SCRIPT_TIMES"), QString::number(qint64(now.tv_sec) * 1000000000 + now.tv_nsec));
    p.setProcessEnvironment(env);
    QElapsedTimer wall;
    wall.start();
    p.start(runner, {QStringLiteral("-")});
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    std::map<QString, double> stages{{QStringLiteral("wall"), double(wall.nsecsElapsed()) / 1e3}};
    // "zarvo-script times (us): start 123, set-up 45, ..."
    const QString line = QString::fromUtf8(p.readAllStandardError()).section(QStringLiteral("(us): "), 1).trimmed();
    for (const QString &item : line.split(QStringLiteral(", "), Qt::SkipEmptyParts))
        stages[item.section(QLatin1Char(' '), 0, -2)] = item.section(QLatin1Char(' '), -1).toDouble();
    return stages;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void printStages(const char *label, const QString &runner, const QByteArray &input, const QString &cacheHome)
{
    constexpr int kStagedCalls = 30;
    std::map<QString, std::vector<double>> all;
    for (int i = 0; i < kStagedCalls; ++i)
        for (const auto &[stage, us] : stagedCall(runner, input, cacheHome))
            all[stage].push_back(us);
    std::map<QString, double> m;
    for (const auto &[stage, v] : all)
        m[stage] = median(v);
    QString terminology;
    for (const auto &[stage, us] : m)
        if (stage.startsWith(QLatin1String("terminology")))
            terminology = QStringLiteral("%1 %2").arg(stage).arg(us / 1e3, 0, 'f', 2);
    // The run holds the connect and the answer.
    const double inside = m[QStringLiteral("start")] + m[QStringLiteral("set-up")] + m[QStringLiteral("terminology (cached)")] +
                          m[QStringLiteral("terminology (compiled)")] + m[QStringLiteral("compile")] + m[QStringLiteral("run")];
    std::printf("(a) %s, medians of %d calls (ms): wall %.2f = start %.2f, set-up %.2f, %s, compile %.2f, connect %.2f, "
                "answer %.2f, rest of the run %.2f, output and exit %.2f\n",
                label, kStagedCalls, m[QStringLiteral("wall")] / 1e3, m[QStringLiteral("start")] / 1e3,
                m[QStringLiteral("set-up")] / 1e3, qPrintable(terminology), m[QStringLiteral("compile")] / 1e3,
                m[QStringLiteral("connect")] / 1e3, m[QStringLiteral("answer")] / 1e3,
                (m[QStringLiteral("run")] - m[QStringLiteral("connect")] - m[QStringLiteral("answer")]) / 1e3,
                (m[QStringLiteral("wall")] - inside) / 1e3);
}

double timed(const std::function<bool()> &fn)
{
    QElapsedTimer t;
    t.start();
    if (!fn())
        return -1;
    return double(t.nsecsElapsed()) / 1e9;
}

QByteArray tell(const QString &body)
{
    return QStringLiteral("tell application \"Zarvo\"\n%1\nend tell\n").arg(body).toUtf8();
}

void writeFiles(const QString &dir)
{
    QDir().mkpath(dir);
    const QByteArray bytes = BenchWave::sineWave(kFrames, 100.0, 0.3);
    for (int i = 0; i < kFiles; ++i) {
        QFile f(dir + QStringLiteral("/tiny%1.wav").arg(i, 4, 10, QLatin1Char('0')));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
}

// (a) the peer: dbus-send against a private session bus. Seconds, or -1.
double busCalls()
{
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address")});
    if (!bus.waitForReadyRead(10000)) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return -1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
    const double peer = timed([] {
        for (int i = 0; i < kCalls; ++i)
            if (runProcess(QStringLiteral("dbus-send"),
                           {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                            QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                            QStringLiteral("org.freedesktop.DBus.GetId")}) != 0)
                return false;
        return true;
    });
    bus.terminate();
    bus.waitForFinished();
    return peer;
}

// (a) ours: as many calls of zarvo-script against the running zarvo, then the split of a call.
void scriptCalls(const QString &runner, double peer, const QString &home)
{
    const double ours = timed([&] {
        for (int i = 0; i < kCalls; ++i)
            if (runProcess(runner, {QStringLiteral("-")}, tell(QStringLiteral("get undo enabled"))) != 0)
                return false;
        return true;
    });
    std::printf("(a) %d calls: dbus-send %.1f ms, zarvo-script %.1f ms, peer / ours %.2fx (goal >= 0.5x)\n", kCalls,
                peer * 1e3, ours * 1e3, peer / ours);
    const QByteArray get = tell(QStringLiteral("get undo enabled"));
    printStages("a call, the terminology cached", runner, get, VLPaths::cacheHome());
    // A cache folder that cannot be made (a file stands in its way): compiled each call.
    const QString blocked = home + QStringLiteral("/blocked-cache");
    QFile(blocked).open(QIODevice::WriteOnly);
    printStages("a call, no cache to write", runner, get, blocked + QStringLiteral("/cache"));
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-script-XXXXXX"));
    BenchCore::useHome(home.path());
    const QString runtime = home.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ZARVO_AUDIO_API", "null");
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    BenchCore::setRunDefaults();
    VLDefaults::standardUserDefaults().synchronize();
    const bool onlyFiles = argc > 1 && qstrcmp(argv[1], "b") == 0;

    const double peerCalls = onlyFiles ? 0 : busCalls();
    if (peerCalls < 0)
        return 1;

    // (a) ours: zarvo-script against a running zarvo.
    QProcess zarvo;
    zarvo.start(kBin + QStringLiteral("/zarvo"), {});
    const QString socket = runtime + QStringLiteral("/Velmora/Zarvo.script");
    for (int i = 0; i < 600 && !platform::script::isListening(socket); ++i)
        QThread::msleep(100);
    if (!platform::script::isListening(socket)) {
        std::fprintf(stderr, "zarvo did not answer\n");
        return 1;
    }
    const QString runner = kBin + QStringLiteral("/zarvo-script");
    if (!onlyFiles)
        scriptCalls(runner, peerCalls, home.path());
    else
        QThread::sleep(15); // what zarvo does once at its start (the LV2 scan) over, as after (a)

    // (b) rounds, the two sides one after the other in each: the syncs of 1,000 saves
    // swing by 2x from one run to the next on this disk, so one pair says little.
    ZVWorkspace *ws = ZVWorkspace::workspace();
    ws->runController().startWorkThread();
    std::vector<double> scripts, peers, ratios;
    for (int round = 0; round < kRounds; ++round) {
        // Ours: one script over a folder of tiny files.
        const QString folder = QStringLiteral("scripted%1").arg(round);
        writeFiles(home.path() + QLatin1Char('/') + folder);
        if (runProcess(runner, {QStringLiteral("-")},
                       tell(QStringLiteral("add to list POSIX file \"%1/%2\"").arg(home.path(), folder))) != 0)
            return 1;
        const double script = timed([&] {
            return runProcess(runner, {QStringLiteral("-")},
                              tell(QStringLiteral("change gain entry \"%1\" level 6.0206").arg(folder))) == 0;
        });

        // The peer: the same instruction in this process, which waits in its event loop
        // as the program does.
        const QString local = home.path() + QStringLiteral("/local%1").arg(round);
        writeFiles(local);
        QStringList paths;
        for (const QString &name : QDir(local).entryList(QDir::Files, QDir::Name)) {
            paths.append(local + QLatin1Char('/') + name);
            if (auto e = ZVFileEntry::createWithPath(paths.constLast()))
                ws->tree().rootGroup()->addEntry(e);
        }
        while (ws->runController().isWorking())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double inProcess = timed([&] {
            ZVRunTag tag = 0;
            QEventLoop loop;
            ZVRunController &runs = ws->runController();
            QObject::connect(&runs, &ZVRunController::processEnded, &loop, [&](ZVRunTag t, const VLError &, bool) {
                if (t == tag)
                    loop.quit();
            });
            tag = runs.performInstructions({QVariantMap{{QStringLiteral("class"), QStringLiteral("ZVActionChangeGain")},
                                                        {QStringLiteral("source"), 3},
                                                        {QStringLiteral("paths"), paths},
                                                        {QStringLiteral("level"), 6.0206},
                                                        {QStringLiteral("destination"),
                                                         QVariantMap{{QStringLiteral("toNewFile"), false}}}}},
                                           true);
            loop.exec();
            return tag != 0;
        });
        if (script < 0 || inProcess < 0)
            return 1;
        scripts.push_back(script);
        peers.push_back(inProcess);
        ratios.push_back(script / inProcess);
        std::printf("(b) round %d, %d files: script %.1f ms, performInstructions %.1f ms, ours / peer %.2fx\n", round + 1,
                    kFiles, script * 1e3, inProcess * 1e3, script / inProcess);
    }
    ::kill(pid_t(zarvo.processId()), SIGTERM);
    zarvo.waitForFinished(-1);
    ws->shutdown();
    std::printf("(b) %d files, medians of %d rounds: script %.1f ms, performInstructions %.1f ms, ours / peer %.2fx "
                "(goal <= 1.05x)\n",
                kFiles, kRounds, median(scripts) * 1e3, median(peers) * 1e3, median(ratios));
    return 0;
}
