// A batch workflow: 1,000 (or N, the argument) one-second 44.1 kHz stereo 16-bit WAVE files through Change
// Gain -3 dB, Normalize -1 dB and Convert Format to AIFF, in place, by
// performInstructions on the work thread (undo on, then off), against sox doing the same
// to each file in a shell loop:
//   for f in *.wav; do sox -D "$f" out/"${f%.wav}.aif" vol -3dB gain -n -1; done
// in the same run. Every run starts from fresh copies. Prints sox's time ÷ ours (above 1:
// ours is faster), the best of two runs each; then ours again in a second process whose
// syncs return at once (sox's outputs are never synced), to show the syncs' share. Not a
// test: never a gate.
#include "ActionBench.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kDefaultFiles = 1000; // `bench_batch_workflow N` runs on N
constexpr int kRuns = 2;

QVariantMap step(const char *className, QVariantMap own)
{
    own.insert(QStringLiteral("class"), QString::fromLatin1(className));
    own.insert(QStringLiteral("destination"), QVariantMap{{QStringLiteral("toNewFile"), false}});
    return own;
}

// Fresh copies of `source` in `dir` (emptied first), one entry each in the workspace.
bool makeCopies(ZVWorkspace *ws, const QString &source, const QString &dir, bool entries, int files)
{
    VLFile::emptyDirectoryAtPath(dir);
    QDir().mkpath(dir);
    for (int i = 0; i < files; ++i) {
        const QString path = dir + QStringLiteral("/take%1.wav").arg(i, 4, 10, QLatin1Char('0'));
        if (!QFile::copy(source, path))
            return false;
        if (entries)
            if (auto e = ZVFileEntry::createWithPath(path))
                ws->tree().rootGroup()->addEntry(e);
    }
    return true;
}

double workflowRun(ZVWorkspace *ws)
{
    const QVariantList workflow{step("ZVActionChangeGain", {{"level", -3.0}}),
                                step("ZVActionNormalize", {{"level", -1.0}}),
                                step("ZVActionConvertFormat", {{"format", qint64(0x41494646)}})};
    return double(ActionBench::timedRun(ws, workflow)) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    const ActionBench::PrivateHome home;
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFiles;
    // The second process: ours only, its time on the standard output.
    const bool unsynced = argc > 2 && qstrcmp(argv[2], "--unsynced") == 0;
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    defaults.setObject(false, QString::fromLatin1(ZVDefaultsKey::kAutoAnalyze));
    defaults.setObject(false, QString::fromLatin1(ZVDefaultsKey::kRemoveAllAfterProcess));

    const QString source = home.path() + QStringLiteral("/source.wav");
    if (!ActionBench::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "wavpcm", source, "synth", "1", "sine",
                           "440", "sine", "660", "vol", "0.5"})) {
        std::fprintf(stderr, "sox could not make the source file\n");
        return 1;
    }
    ZVWorkspace *ws = ZVWorkspace::workspace();
    ws->runController().startWorkThread();
    const QString dir = home.path() + QStringLiteral("/samples");
    const QString soxDir = home.path() + QStringLiteral("/soxsamples");

    double sox = 1e30;
    for (int run = 0; run < kRuns && !unsynced; ++run) {
        if (!makeCopies(ws, source, soxDir, false, files))
            return 1;
        QDir().mkpath(soxDir + QStringLiteral("/out"));
        QElapsedTimer t;
        t.start();
        QProcess shell;
        shell.setWorkingDirectory(soxDir);
        shell.start(QStringLiteral("bash"),
                    {"-c", "for f in *.wav; do sox -D \"$f\" out/\"${f%.wav}.aif\" vol -3dB gain -n -1; done"});
        if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
            return 1;
        sox = std::min(sox, double(t.nsecsElapsed()) / 1e6);
    }
    if (!unsynced)
        std::printf("%-20s %12s %12s %8s %8s\n", "undo", "ours ms", "sox ms", "ratio", "goal");
    for (const bool undo : {true, false}) {
        defaults.setObject(undo, QString::fromLatin1(ZVDefaultsKey::kUndoEnabled));
        double ours = 1e30;
        for (int run = 0; run < kRuns; ++run) {
            ws->tree().rootGroup()->removeAllEntries();
            if (!makeCopies(ws, source, dir, true, files))
                return 1;
            ours = std::min(ours, workflowRun(ws));
        }
        if (unsynced)
            std::printf("%.0f\n", ours);
        else
            std::printf("%-20s %12.0f %12.0f %7.2fx %8s\n", undo ? "on" : "off", ours, sox, sox / ours, ">= 1.5x");
        std::fflush(stdout);
    }
    if (unsynced)
        return 0;
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZARVO_BENCH_NOSYNC));
    second.setProcessEnvironment(env);
    second.start(QCoreApplication::applicationFilePath(), {QString::number(files), QStringLiteral("--unsynced")});
    const QList<QByteArray> times = second.waitForFinished(-1) ? second.readAllStandardOutput().split('\n') : QList<QByteArray>();
    for (int i = 0; i < 2 && i < times.size(); ++i) {
        const double ours = times[i].toDouble();
        if (ours > 0)
            std::printf("%-20s %12.0f %12.0f %7.2fx %8s\n", i == 0 ? "on, syncs skipped" : "off, syncs skipped", ours,
                        sox, sox / ours, "-");
    }
    return 0;
}
