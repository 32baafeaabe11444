// Setting the title ("metaName") of 1,000 one-second WAVE files in place through
// performInstructions on the work thread, against ffmpeg rewriting each file with the new
// tag (`ffmpeg -c copy -metadata title=... tmp && mv tmp file`), in the same run, once on
// disk (the temporary folder) and once on tmpfs (/dev/shm). Ratio: ffmpeg ÷ ours, per
// file (goal >= 20x).
//
// ZARVO_BENCH_PEER_FILES (default 20) limits the ffmpeg loop to that many files: at a
// third of a second a file the whole set would take minutes; the ratio is per file.
#include "BenchCore.h"
#include "BenchWave.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVPropertyActions.h"
#include "ZVWorkspace.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kFiles = 1000;
// Passed to sineWave as the frame count, which makes each file one second long.
constexpr int kRate = 44100;

// Returns the paths of the files written; main compares the list's size with the count it asked
// for.
QStringList writeFiles(const QString &dir, int count)
{
    return BenchWave::writeFiles(dir, QStringLiteral("take"), 4, count, BenchWave::sineWave(kRate, 8000.0, 0.0627));
}

// Returns the seconds from handing over the instruction to its processEnded. Files are written and
// entries built before the clock starts, so neither counts.
double ours(ZVWorkspace *ws, const QStringList &paths)
{
    // The same workspace serves both places, so the entries of the previous one have to go first.
    ws->tree().rootGroup()->removeAllEntries();
    for (const QString &p : paths)
        if (auto e = ZVFileEntry::createWithPath(p))
            ws->tree().rootGroup()->addEntry(e);
    QEventLoop loop;
    ZVRunTag tag = 0;
    // Connected before the run starts so that its end can't be missed. The lambda holds tag by
    // reference because performInstructions assigns it only later; ends carrying another tag are
    // ignored.
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &loop, [&](ZVRunTag ended, const VLError &error, bool) {
        if (ended != tag)
            return;
        // An error is only printed: the loop still quits, and the caller gets a time either way.
        if (!error.isNull())
            std::fprintf(stderr, "set property failed: %s\n", qPrintable(error.description()));
        loop.quit();
    });
    const QVariantMap instruction{{QStringLiteral("class"), QString::fromLatin1(ZVActionSetMetadata::kClassName)},
                                  {QStringLiteral("key"), QStringLiteral("metaName")},
                                  {QStringLiteral("value"), QStringLiteral("Bench Title")},
                                  {QStringLiteral("source"), 0}};
    QElapsedTimer t;
    t.start();
    tag = ws->runController().performInstructions({instruction}, true);
    loop.exec();
    return double(t.nsecsElapsed()) / 1e9;
}

// Runs two processes per file, strictly one after the other, and returns the seconds for the whole
// list. Starting the processes is part of the measured cost.
double ffmpegLoop(const QStringList &paths)
{
    QElapsedTimer t;
    t.start();
    for (const QString &p : paths) {
        // The name still ends in .wav because ffmpeg picks the output format from the extension.
        // Being in the same folder, the file can be renamed over the original without copying its
        // data.
        const QString tmp = p + QStringLiteral(".tmp.wav");
        QProcess ff;
        ff.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                            QStringLiteral("-i"), p, QStringLiteral("-c"), QStringLiteral("copy"),
                                            QStringLiteral("-metadata"), QStringLiteral("title=Bench Title"), tmp});
        ff.waitForFinished(-1);
        QProcess mv;
        mv.start(QStringLiteral("mv"), {tmp, p});
        mv.waitForFinished(-1);
        if (ff.exitCode() != 0 || mv.exitCode() != 0)
            std::fprintf(stderr, "ffmpeg loop failed at %s\n", qPrintable(p));
    }
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-setprop-XXXXXX"));
    BenchCore::useHome(home.path());
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    BenchCore::setRunDefaults();
    // Unset, unreadable, zero and negative values all end as 0 after the clamp, and ?: turns that
    // into 20; 5000 becomes 1000.
    const int peerFiles = std::clamp(qEnvironmentVariableIntValue("ZARVO_BENCH_PEER_FILES"), 0, kFiles) ?: 20;

    ZVWorkspace *ws = ZVWorkspace::workspace();
    ws->runController().startWorkThread();
    // If this folder can't be created, path() is empty and the loop below skips tmpfs.
    QTemporaryDir shm(QStringLiteral("/dev/shm/bench-setprop-XXXXXX"));
    const struct {
        const char *name;
        QString dir;
    } places[] = {{"disk", home.path() + QStringLiteral("/disk")}, {"tmpfs", shm.path()}};
    for (const auto &place : places) {
        // The empty test must come first: QDir of an empty path means the current directory, which
        // exists, and the files would then go to "/ours" at the root.
        if (place.dir.isEmpty() || (!QDir(place.dir).exists() && !QDir().mkpath(place.dir))) {
            std::printf("%s: not available\n", place.name);
            continue;
        }
        // Each side gets its own files, since both change them in place.
        const QStringList mine = writeFiles(place.dir + QStringLiteral("/ours"), kFiles);
        const QStringList theirs = writeFiles(place.dir + QStringLiteral("/theirs"), peerFiles);
        // The per-file times divide by these fixed counts, so a short list would distort them.
        if (mine.size() != kFiles || theirs.size() != peerFiles)
            return 1;
        const double oursSeconds = ours(ws, mine);
        const double peerSeconds = ffmpegLoop(theirs);
        const double oursPerFile = oursSeconds / kFiles;
        const double peerPerFile = peerSeconds / peerFiles;
        // The sides may handle different numbers of files, so only per-file times are compared:
        // 1,000 files in 500 ms is 0.5 ms each, 20 in 6,000 ms is 300 ms each, giving 600x.
        std::printf("%s: ours %d files in %.0f ms (%.3f ms a file); ffmpeg %d files in %.0f ms (%.1f ms a file); "
                    "ratio %.1fx (goal >= 20x)\n",
                    place.name, kFiles, oursSeconds * 1e3, oursPerFile * 1e3, peerFiles, peerSeconds * 1e3,
                    peerPerFile * 1e3, peerPerFile / oursPerFile);
    }
    ws->shutdown();
    return 0;
}
