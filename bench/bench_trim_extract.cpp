// Trims and extractions on a 10-minute 48 kHz stereo 24-bit WAVE with silences (tones of
// 0.5 s, silences of 0.5 s, a second of silence at each end), each through its run to new
// files (open, process, save), against sox -D doing the same, file to file, in the same
// run; the peers' outputs are synced, as ours are by the saves. Prints sox's time ÷ ours
// (above 1: ours is faster), the best of three runs each, each from empty output folders.
// Ours runs off the main thread, as the program's work thread does. A last row times the Extract at
// Thresholds editor's preview by the largest gap of a 10 ms timer on the UI thread, against
// the same search made on that thread. Not a test: never a gate.
//
// `bench_trim_extract [filter] [ours]` runs only the rows whose name holds the filter; with
// "ours", only our side (for a profiler: no peer processes in the record).
#include "ActionBench.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLFile.h"
#include "VLThreads.h"
#include "ZVAction.h"
#include "ZVBackgroundPreview.h"
#include "ZVExtractActions.h"
#include "ZVFileEntry.h"
#include "ZVWorkflow.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <thread>
#include <vector>

using ActionBench::bestOf;
using ActionBench::sox;

namespace {

// One run of the action over the entry into `out` (emptied first); true when it made at
// least `atLeast` files. The results, for a chained run.
bool runToFiles(const QString &className, QVariantMap instructions, const ZVFileEntryArray &entries, const QString &out,
                size_t atLeast, ZVFileEntryArray *made = nullptr)
{
    auto action = ZVAction::createWithClassName(className);
    if (!action)
        return false;
    instructions.insert(QStringLiteral("class"), className);
    instructions.insert(QStringLiteral("destination"), QVariantMap{{QStringLiteral("toNewFile"), true},
                                                                   {QStringLiteral("addToList"), false},
                                                                   {QStringLiteral("directory"), out}});
    ZVFileEntryArray results;
    VLError error;
    // Off the main thread, as the program's work thread runs it (runs on main are one
    // action's instructions and undo, which take no workers), main serving its calls.
    QEventLoop loop;
    std::thread run([&] {
        action->processEntries(entries, instructions, results, &error);
        VLMainThread::post([&loop] { loop.quit(); });
    });
    loop.exec();
    run.join();
    if (!error.isNull())
        std::fprintf(stderr, "%s: %s\n", qPrintable(className), qPrintable(error.description()));
    if (made)
        *made = results;
    return error.isNull() && results.size() >= atLeast;
}

// Flushes every file of the folder to the disk, as the saves of the actions do.
bool syncFolder(const QString &folder)
{
    QProcess p;
    p.start(QStringLiteral("sync"), {QStringLiteral("-f"), folder});
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const ActionBench::PrivateHome home;
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    // Previews are searched on the queue the workspace makes in the program.
    ZVBackgroundPreview::Queue previews;
    const QString filter = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool oursOnly = argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("ours");
    const auto peerBestOf = [oursOnly](const std::function<bool()> &run, const std::function<void()> &prepare) {
        return oursOnly ? 0.0 : bestOf(run, prepare);
    };
    const auto wanted = [&](const char *name) {
        return filter.isEmpty() || QString::fromLatin1(name).contains(filter, Qt::CaseInsensitive);
    };

    const QString source = home.path() + QStringLiteral("/bursts.wav");
    if (!sox({"-n",  "-r",   "48000", "-c",  "2",   "-b",  "24", "-t",  "wavpcm", source, "synth", "0.5", "sine",
              "440", "sine", "660",   "vol", "0.5", "pad", "0",  "0.5", "repeat", "597",  "pad",   "1",   "1"})) {
        std::fprintf(stderr, "sox could not make the source file\n");
        return 1;
    }
    // The same audio with 100 regions of 5 s, one every 6 s, for Extract at Labels.
    const QString regions = home.path() + QStringLiteral("/regions.wav");
    {
        auto file = VLAudioFile::createWithPath(source);
        auto writer = file ? VLAudioFileWriter::createWithAudioFile(*file) : nullptr;
        if (!writer)
            return 1;
        for (int k = 0; k < 100; ++k)
            writer->regionList()->addRegionWithRange(VLRange(6.0 * k, 5.0, 48000.0));
        if (file->copyToWriter(*writer) != -1002 || !writer->saveToPath(regions)) {
            std::fprintf(stderr, "the regions file could not be written\n");
            return 1;
        }
    }
    for (const QString &path : {source, regions})
        if (const auto written = VLFile::createWithPath(path))
            written->synchronize();
    auto entry = ZVFileEntry::createWithPath(source);
    auto labelled = ZVFileEntry::createWithPath(regions);
    if (!entry || !labelled)
        return 1;
    const QString out = home.path() + QStringLiteral("/out");
    const QString outEnd = home.path() + QStringLiteral("/out-end");
    const QString soxOut = home.path() + QStringLiteral("/sox");
    for (const QString &d : {out, outEnd, soxOut})
        QDir().mkpath(d);
    // Each run starts from empty folders: removing the last run's files is neither side's work.
    const auto emptied = [&] {
        for (const QString &d : {out, outEnd, soxOut})
            VLFile::emptyDirectoryAtPath(d);
    };
    std::printf("%-40s %12s %12s %8s %8s\n", "action", "ours ms", "sox ms", "ratio", "goal");
    const auto report = [](const char *name, double ours, double theirs, const char *goal) {
        std::printf("%-40s %12.0f %12.0f %7.2fx %8s\n", name, ours, theirs,
                    ours > 0 && theirs > 0 ? theirs / ours : 0.0, goal);
        std::fflush(stdout);
    };

    if (wanted("Trim Beginning Below + Trim End Below")) {
        const double ours = bestOf([&] {
            ZVFileEntryArray trimmed;
            return runToFiles("ZVActionTrimBeginningBelow", {{"beginningBelow", -48.0}}, {entry}, out, 1, &trimmed) &&
                   runToFiles("ZVActionTrimEndBelow", {{"endBelow", -48.0}}, trimmed, outEnd, 1);
        }, emptied);
        const QString target = soxOut + QStringLiteral("/trimmed.wav");
        const double theirs = peerBestOf([&] {
            return sox({"-D", source, target, "silence", "1", "0", "-48d", "reverse", "silence", "1", "0", "-48d",
                        "reverse"}) &&
                   syncFolder(soxOut);
        }, emptied);
        report("Trim Beginning Below + Trim End Below", ours, theirs, ">= 2x");
    }
    if (wanted("Extract at Thresholds")) {
        const double ours = bestOf([&] {
            return runToFiles("ZVActionExtractThresholds", {{"attack", -40.0}, {"release", -40.0}, {"interval", 0.3}},
                              {entry}, out, 500);
        }, emptied);
        const double theirs = peerBestOf([&] {
            return sox({"-D", source, soxOut + QStringLiteral("/cut.wav"), "silence", "1", "0.05", "-40d", "1", "0.3",
                        "-40d", ":", "newfile", ":", "restart"}) &&
                   syncFolder(soxOut);
        }, emptied);
        report("Extract at Thresholds", ours, theirs, ">= 2x");
    }
    if (wanted("Extract at Labels (100 regions)")) {
        const double ours = bestOf([&] {
            return runToFiles("ZVActionExtractLabels", {{"labelType", 2}}, {labelled}, out, 100);
        }, emptied);
        const double theirs = peerBestOf([&] {
            for (int k = 0; k < 100; ++k)
                if (!sox({"-D", regions, soxOut + QStringLiteral("/cut_%1.wav").arg(k), "trim", QString::number(6 * k),
                          "5"}))
                    return false;
            return syncFolder(soxOut);
        }, emptied);
        report("Extract at Labels (100 regions)", ours, theirs, ">= 5x");
    }
    if (wanted("Extract at Thresholds preview")) {
        // A copy under a new name: no analysis tables of the earlier rows' runs. The editor's
        // preview on it while a 10 ms timer runs on this (the UI) thread; the peer is the
        // same search made on the UI thread, which the timer would wait for whole.
        const QString fresh = home.path() + QStringLiteral("/fresh.wav");
        const QString freshPeer = home.path() + QStringLiteral("/fresh-peer.wav");
        if (!QFile::copy(source, fresh) || !QFile::copy(source, freshPeer))
            return 1;
        const auto file = VLAudioFile::createWithPath(fresh);
        const auto peerFile = VLAudioFile::createWithPath(freshPeer);
        if (!file || !peerFile)
            return 1;
        ZVWorkflow workflow;
        workflow.setSelectedAudioFileProvider([file] { return file; });
        const auto editor = std::dynamic_pointer_cast<ZVActionExtractThresholds>(
            workflow.addActionOfClass(QString::fromLatin1(ZVActionExtractThresholds::kClassName)));
        if (!editor)
            return 1;
        editor->setInstructions({{"attack", -40.0}, {"release", -40.0}, {"interval", 0.3}});
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(10);
        QElapsedTimer clock, between;
        qint64 largestGap = 0;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            largestGap = std::max(largestGap, between.restart());
            if (!editor->isPreviewBusy())
                loop.quit();
        });
        clock.start();
        between.start();
        tick.start();
        editor->setPreview(true);
        largestGap = std::max(largestGap, between.restart()); // the request itself
        loop.exec();
        const double previewMs = double(clock.elapsed());
        const size_t ranges = size_t(editor->previewValues().size());
        QElapsedTimer peer;
        peer.start();
        const size_t peerRanges = peerFile->thresholdArrayAtAttackThreshold(0.01f, 0.01f, 0.3f, false).size();
        const double peerMs = double(peer.elapsed());
        std::printf("%-40s %12.0f %12.0f %7.2fx  (largest UI gap %lld ms, goal < 100 ms; preview %.0f ms, %zu ranges; "
                    "peer %zu)\n",
                    "Extract at Thresholds preview gap", double(largestGap), peerMs,
                    largestGap > 0 ? peerMs / double(largestGap) : 0.0, static_cast<long long>(largestGap), previewMs,
                    ranges, peerRanges);
    }
    return 0;
}
