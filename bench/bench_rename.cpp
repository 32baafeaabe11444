// Renaming 10,000 WAVE files shown by a mirrored folder: "/Name/_/Number/./Extension/"
// through performInstructions on the work thread, the main loop serving the run, against
// a bash loop of `mv -n` (names made with printf -v, no subshell) over a copy of the same
// files, in the same run. Also measured: the largest gap between two ticks of a 10 ms
// timer on the main thread during the rename (goal under 100 ms), and during the undo until
// every name is back (goal 100 ms at most), then on until the folder is listed again and
// its rows read (the same goal). Ratio: bash loop ÷ ours, per file (goal >= 10x).
//
// ZARVO_BENCH_PEER_FILES (default 1000) limits the bash loop to that many files of the
// copy: at 20 ms a file the whole folder would take minutes; the ratio is per file.
#include "BenchCore.h"
#include "BenchWave.h"
#include "VLFile.h"
#include "VLThreads.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVRenameActions.h"
#include "ZVUndoManager.h"
#include "ZVWorkspace.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFiles = 10000;
constexpr int kFrames = 64;

bool writeFiles(const QString &dir, int count)
{
    return !BenchWave::writeFiles(dir, QStringLiteral("tone"), 5, count, BenchWave::sineWave(kFrames, 0.0, 0.0)).isEmpty();
}

// The peer: one `mv -n` per file, the new name built in the shell itself.
double bashLoop(const QString &dir, int files)
{
    const QString script = QStringLiteral(
        "cd \"$1\" || exit 1; i=0; for f in *.wav; do [ \"$i\" -ge \"$2\" ] && break; "
        "printf -v n '%s_%02d.wav' \"${f%.wav}\" \"$i\"; mv -n -- \"$f\" \"$n\"; i=$((i+1)); done");
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), script, QStringLiteral("bash"), dir, QString::number(files)});
    p.waitForFinished(-1);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    if (p.exitCode() != 0)
        std::fprintf(stderr, "bash loop failed: %s\n", p.readAllStandardError().constData());
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-rename-XXXXXX"));
    BenchCore::useHome(home.path());
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    BenchCore::setRunDefaults();
    const int peerFiles = std::clamp(qEnvironmentVariableIntValue("ZARVO_BENCH_PEER_FILES"), 0, kFiles) ?: 1000;

    const QString ours = home.path() + QStringLiteral("/ours");
    const QString theirs = home.path() + QStringLiteral("/theirs");
    if (!writeFiles(ours, kFiles) || !writeFiles(theirs, peerFiles))
        return 1;

    ZVWorkspace *ws = ZVWorkspace::workspace();
    QElapsedTimer t;
    t.start();
    auto folder = ZVFolderEntry::createWithPath(ours);
    ws->tree().rootGroup()->addEntry(folder);
    std::printf("mirrored folder of %zu entries built in %.0f ms\n", folder->entries().size(), double(t.elapsed()));
    ws->runController().startWorkThread();

    // The rename, with a 10 ms timer on main watching for stalls.
    QEventLoop loop;
    ZVRunTag tag = 0;
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &loop, [&](ZVRunTag ended, const VLError &error, bool) {
        if (ended != tag)
            return;
        if (!error.isNull())
            std::fprintf(stderr, "rename failed: %s\n", qPrintable(error.description()));
        loop.quit();
    });
    QElapsedTimer gapClock;
    qint64 lastTick = 0, largestGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = gapClock.nsecsElapsed();
        largestGap = std::max(largestGap, now - lastTick);
        lastTick = now;
    });
    const QVariantMap instruction{{QStringLiteral("class"), QString::fromLatin1(ZVActionRenameFromTokens::kClassName)},
                                  {QStringLiteral("expression"), QStringLiteral("/Name/_/Number/./Extension/")},
                                  {QStringLiteral("destination"), QVariantMap{{QStringLiteral("toNewFile"), false}}},
                                  {QStringLiteral("source"), 0}};
    gapClock.start();
    ticker.start();
    t.restart();
    tag = ws->runController().performInstructions({instruction}, true);
    loop.exec();
    const double renameSeconds = double(t.nsecsElapsed()) / 1e9;
    ticker.stop();
    const qint64 renamed = QDir(ours).entryList({QStringLiteral("*_*.wav")}, QDir::Files).size();

    // The undo, watched by the same timer until its files are back and its inverse is in
    // the history (at once where it runs on main).
    const qint64 renameGap = largestGap;
    largestGap = 0;
    lastTick = gapClock.nsecsElapsed();
    ticker.start();
    t.restart();
    const bool undone = ws->runController().undo();
    while (ws->runController().isWorking() || ws->runController().undoManager().hasPendingInverse())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double undoSeconds = double(t.nsecsElapsed()) / 1e9;
    QCoreApplication::processEvents();
    const qint64 undoGap = std::max(largestGap, gapClock.nsecsElapsed() - lastTick);
    // The folder is listed again once the runs are over (its refresh waits for them, then
    // 100 ms at most) and its rows read: the same timer watches that too.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ws->tree().loader().waitUntilIdle();
    ticker.stop();
    const qint64 listedGap = std::max(largestGap, gapClock.nsecsElapsed() - lastTick);
    const qint64 restored = QDir(ours).entryList({QStringLiteral("tone?????.wav")}, QDir::Files).size();
    ws->shutdown();

    const double peerSeconds = bashLoop(theirs, peerFiles);
    const double oursPerFile = renameSeconds / kFiles;
    const double peerPerFile = peerSeconds / peerFiles;
    std::printf("ours: %d files renamed in %.0f ms (%.3f ms a file; %lld renamed)\n", kFiles, renameSeconds * 1e3,
                oursPerFile * 1e3, static_cast<long long>(renamed));
    std::printf("bash loop of mv -n: %d files in %.0f ms (%.3f ms a file)\n", peerFiles, peerSeconds * 1e3,
                peerPerFile * 1e3);
    std::printf("ratio %.1fx (goal >= 10x)\n", peerPerFile / oursPerFile);
    std::printf("largest gap of the 10 ms timer on main during the rename: %.1f ms (goal < 100 ms)\n",
                double(renameGap) / 1e6);
    std::printf("undo: %s in %.0f ms (%lld names back); largest gap of the timer on main %.1f ms (goal <= 100 ms)\n",
                undone ? "done" : "FAILED", undoSeconds * 1e3, static_cast<long long>(restored),
                double(undoGap) / 1e6);
    std::printf("largest gap until the folder is listed again and its rows read: %.1f ms (goal <= 100 ms)\n",
                double(listedGap) / 1e6);
    return renamed == kFiles && restored == kFiles ? 0 : 1;
}
