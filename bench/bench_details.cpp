// The details panel: a Comments edit on 1,000 selected one-second WAVE files through the
// panel's model (the instruction it sends, run by the property action), against
// libsndfile's `sndfile-metadata-set --str-comment` on each file, in the same run
// (ratio: the peer's time a file ÷ ours, goal >= 2x). Also the panel's refresh for
// 1,000 and 20,000 selected entries, and the longest time the event loop waited while
// the edit ran on the work thread (goal: no stall over 100 ms).
//
// ZARVO_BENCH_PEER_FILES (default 100) limits the peer loop; the ratio is per file.
#include "BenchCore.h"
#include "BenchWave.h"
#include "ZVDetails.h"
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

constexpr int kFiles = 1000;
constexpr int kManyEntries = 20000;
constexpr int kRate = 44100;

ZVEntryArray addEntries(ZVWorkspace *ws, const QStringList &paths, int copies)
{
    ZVEntryArray entries;
    for (int c = 0; c < copies; ++c)
        for (const QString &p : paths)
            if (auto e = ZVFileEntry::createWithPath(p)) {
                e->refreshNow();
                ws->tree().rootGroup()->addEntry(e);
                entries.push_back(e);
            }
    return entries;
}

double refreshMs(ZVDetails &details)
{
    QElapsedTimer t;
    t.start();
    details.refresh();
    return double(t.nsecsElapsed()) / 1e6;
}

double peerLoop(const QStringList &paths)
{
    QElapsedTimer t;
    t.start();
    for (const QString &p : paths) {
        QProcess set;
        set.start(QStringLiteral("sndfile-metadata-set"), {QStringLiteral("--str-comment"), QStringLiteral("Bench"), p});
        set.waitForFinished(-1);
        if (set.exitCode() != 0)
            std::fprintf(stderr, "sndfile-metadata-set failed at %s\n", qPrintable(p));
    }
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-details-XXXXXX"));
    BenchCore::useHome(home.path());
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    BenchCore::setRunDefaults();
    const int peerFiles = std::clamp(qEnvironmentVariableIntValue("ZARVO_BENCH_PEER_FILES"), 0, kFiles) ?: 100;

    ZVWorkspace *ws = ZVWorkspace::workspace();
    ws->runController().startWorkThread();
    const QByteArray wave = BenchWave::sineWave(kRate, 8000.0, 0.0627);
    const QStringList mine = BenchWave::writeFiles(home.path() + QStringLiteral("/ours"), QStringLiteral("take"), 4,
                                                   kFiles, wave);
    const QStringList theirs = BenchWave::writeFiles(home.path() + QStringLiteral("/theirs"), QStringLiteral("take"),
                                                     4, peerFiles, wave);
    if (mine.size() != kFiles || theirs.size() != peerFiles)
        return 1;

    ZVDetails details(*ws);
    details.setState(ZVDetails::defaultTitles());

    // The refresh of many selected entries (20 entries show each file).
    const ZVEntryArray many = addEntries(ws, mine, kManyEntries / kFiles);
    ws->tree().selection().setEntries(many);
    std::printf("refresh with %d selected entries: %.1f ms (goal <= 100 ms)\n", int(many.size()), refreshMs(details));
    {
        QElapsedTimer s;
        s.start();
        const ZVEntryArray selected = ws->tree().selection().fileEntries();
        std::printf("  of which the selection's file entries: %.1f ms\n", double(s.nsecsElapsed()) / 1e6);
    }
    ws->tree().selection().setEntries({});
    ws->tree().rootGroup()->removeAllEntries();

    const ZVEntryArray entries = addEntries(ws, mine, 1);
    ws->tree().selection().setEntries(entries);
    std::printf("refresh with %d selected entries: %.1f ms\n", int(entries.size()), refreshMs(details));

    // Let the analysis that the work thread's start asked for end first.
    {
        QEventLoop idle;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &idle, [&] {
            if (!ws->runController().isWorking())
                idle.quit();
        });
        poll.start(10);
        idle.exec();
    }
    // The edit runs behind the event loop: a 5 ms tick measures the longest wait.
    QEventLoop loop;
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &loop, [&loop](ZVRunTag, const VLError &, bool) { loop.quit(); });
    QElapsedTimer tick;
    qint64 longestStall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        longestStall = std::max(longestStall, tick.restart());
    });
    QElapsedTimer t;
    t.start();
    tick.start();
    ticker.start(5);
    if (!details.setSheetValue(QStringLiteral("Comments"), QStringLiteral("Bench")))
        return 1;
    longestStall = std::max(longestStall, tick.restart());
    loop.exec();
    ticker.stop();
    const double oursSeconds = double(t.nsecsElapsed()) / 1e9;
    std::printf("longest event-loop wait during the edit: %lld ms (goal <= 100 ms)\n", (long long)longestStall);
    if (details.detailWithTitle(QStringLiteral("Comments")).value(QStringLiteral("value")).toString() != "Bench")
        std::fprintf(stderr, "the panel does not show the new comment\n");
    const double peerSeconds = peerLoop(theirs);
    const double oursPerFile = oursSeconds / kFiles;
    const double peerPerFile = peerSeconds / peerFiles;
    std::printf("comments: ours %d files in %.0f ms (%.3f ms a file, on the work thread); sndfile-metadata-set %d "
                "files in %.0f ms (%.2f ms a file); ratio %.1fx (goal >= 2x)\n",
                kFiles, oursSeconds * 1e3, oursPerFile * 1e3, peerFiles, peerSeconds * 1e3, peerPerFile * 1e3,
                peerPerFile / oursPerFile);
    ws->shutdown();
    return 0;
}
