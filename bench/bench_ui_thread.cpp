// The longest gap of a 10 ms timer on the main thread during two commands that touch many
// files or many bytes, each beside the same file work done on the main thread (the gap
// the timer would see there):
//  (a) Undo of a run over 20,000 small WAVE files (0.1 s stereo 16-bit, 20 sub-folders,
//      written by Python), each with its kept copy in the Undo folder: from the menu's
//      call until the files are switched (a run of the work thread), the step's inverse
//      is in the history and every entry shows its file's information again (the entry
//      loader idle); undo and redo alternate, three runs. Peer: the same switches of the
//      20,000 records on the main thread, as the handler once made them (one run).
//  (b) Copy To of 16 files of one minute 48 kHz stereo 24-bit (17 MB each) into another
//      folder of the same file system, from the command until its run has ended; three
//      runs. Peer: the same 16 copies made on the main thread.
#include "BenchCore.h"
#include "SampleLibrary.h"
#include "VLThreads.h"
#include "ZVEntryFiles.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVSaveInfo.h"
#include "ZVUndoManager.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kUndoFiles = 20000;
constexpr int kCopyFiles = 16;
constexpr int kRuns = 3;

// The longest gap between two ticks of a 10 ms timer while `command` runs and then until
// `done` answers true (main's events served meanwhile); `commandMs` gets the call's own time.
qint64 longestGap(const std::function<void()> &command, const std::function<bool()> &done, double *commandMs)
{
    QElapsedTimer beat, call;
    qint64 gap = 0;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] { gap = std::max(gap, beat.restart()); });
    beat.start();
    ticks.start();
    call.start();
    command();
    *commandMs = double(call.nsecsElapsed()) / 1e6;
    gap = std::max(gap, beat.restart());
    while (!done()) {
        VLMainThread::processPosted();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    ticks.stop();
    return std::max(gap, beat.elapsed());
}

bool writeLongFile(const QString &path)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                      QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                      QStringLiteral("24"), QStringLiteral("-t"), QStringLiteral("wavpcm"), path,
                                      QStringLiteral("synth"), QStringLiteral("60"), QStringLiteral("pinknoise")});
    return sox.waitForFinished(-1) && sox.exitCode() == 0;
}

int undoRows(ZVWorkspace *ws, const QString &home)
{
    const QString dir = home + QStringLiteral("/samples");
    if (!SampleLibrary::write(dir, kUndoFiles, false)) {
        std::fprintf(stderr, "python could not write the files\n");
        return 1;
    }
    ZVWorkspaceFiles::addFiles(ws, {dir}, nullptr, -1);
    ws->tree().loader().waitUntilIdle();
    const QString undo = ZVSaveInfo::undoDirectory();
    QDir().mkpath(undo);
    ZVSaveInfoList records;
    QStringList paths;
    for (const auto &file : ws->tree().rootGroup()->entriesOfClass<ZVFileEntry>()) {
        const QString kept = undo + QStringLiteral("/kept%1.wav").arg(records.size(), 5, 10, QLatin1Char('0'));
        if (!QFile::copy(file->path(), kept))
            return 1;
        records.push_back(ZVSaveInfo({file->path()}, {file->path()}, {kept}));
        paths << file->path();
    }
    // The peer first: the switches as the handler made them on main. A second, untimed
    // switch gives the files back; the step then holds the copies as they are named now.
    const double peer = BenchCore::bestSeconds(1, [&] {
        for (ZVSaveInfo &info : records)
            info.switchPaths();
    });
    for (ZVSaveInfo &info : records)
        info.switchPaths();
    ZVRunController &runs = ws->runController();
    runs.undoManager().registerUndo(&runs, QStringLiteral("undoProcess:"), ZVSaveInfo::dataFromList(records));
    runs.undoManager().setActionName(QStringLiteral("Change Gain"));
    std::printf("(a) %lld entries, each with a kept copy\n", (long long)paths.size());

    qint64 gap = 0;
    double handler = 0.0, longestHandler = 0.0;
    for (int run = 0; run < kRuns; ++run) {
        const bool undoing = run % 2 == 0;
        gap = std::max(gap, longestGap([&] { undoing ? runs.undo() : runs.redo(); },
                                       [&] {
                                           return !runs.isWorking() && !runs.undoManager().hasPendingInverse() &&
                                                  !ws->tree().loader().isLoading();
                                       },
                                       &handler));
        longestHandler = std::max(longestHandler, handler);
    }

    std::printf("(a) undo / redo of %d files: longest main-thread gap %lld ms (goal <= 100 ms); the menu call "
                "itself at most %.1f ms\n",
                kUndoFiles, (long long)gap, longestHandler);
    std::printf("(a) peer: the %d records switched on the main thread %.1f ms\n", kUndoFiles, peer * 1e3);
    ws->runController().undoManager().removeAllActions();
    ws->tree().rootGroup()->removeAllEntries();
    return 0;
}

int copyRows(ZVWorkspace *ws, const QString &home)
{
    const QString dir = home + QStringLiteral("/long");
    QDir().mkpath(dir);
    QStringList paths;
    for (int i = 0; i < kCopyFiles; ++i)
        paths << dir + QStringLiteral("/take%1.wav").arg(i, 2, 10, QLatin1Char('0'));
    if (!writeLongFile(paths.front())) {
        std::fprintf(stderr, "sox could not write the file\n");
        return 1;
    }
    for (int i = 1; i < kCopyFiles; ++i)
        if (!QFile::copy(paths.front(), paths[i]))
            return 1;
    ZVWorkspaceFiles::addFiles(ws, paths, nullptr, -1);
    ws->tree().loader().waitUntilIdle();
    const ZVEntryArray files = ws->tree().rootGroup()->entries();
    std::printf("(b) %zu files of %.1f MB\n", files.size(), double(QFileInfo(paths.front()).size()) / 1e6);

    const QString dest = home + QStringLiteral("/copies");
    const auto emptyDest = [&] {
        QDir(dest).removeRecursively();
        QDir().mkpath(dest);
    };
    qint64 gap = 0;
    double command = 0.0, longestCommand = 0.0;
    for (int run = 0; run < kRuns; ++run) {
        emptyDest();
        ws->tree().selection().setEntries(files);
        gap = std::max(gap, longestGap([&] { ZVWorkspaceFiles::copyToFolder(ws, dest, false); },
                                       [&] { return !ws->runController().isWorking(); }, &command));
        longestCommand = std::max(longestCommand, command);
        if (QDir(dest).entryList(QDir::Files).size() != kCopyFiles) {
            std::fprintf(stderr, "the copies are not all there\n");
            return 1;
        }
    }
    const double peer = BenchCore::bestSeconds(
        kRuns,
        [&] {
            for (const QString &p : paths)
                ZVEntryFiles::transferItem(ZVEntryFiles::Command::Copy, false, p, dest);
        },
        emptyDest);
    std::printf("(b) Copy To of %d files: longest main-thread gap %lld ms (goal <= 100 ms); the command itself at "
                "most %.1f ms\n",
                kCopyFiles, (long long)gap, longestCommand);
    std::printf("(b) peer: the same copies on the main thread %.1f ms\n", peer * 1e3);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-ui-thread-XXXXXX"));
    BenchCore::useHome(home.path());
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    BenchCore::setRunDefaults();
    ZVWorkspace *ws = ZVWorkspace::workspace();
    ws->tree().setSortDescriptors({{QStringLiteral("name"), true}});
    ws->runController().startWorkThread();
    const int failed = undoRows(ws, home.path()) + copyRows(ws, home.path());
    ws->shutdown();
    return failed;
}
