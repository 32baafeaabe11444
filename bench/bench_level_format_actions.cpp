// The level, format, time-and-pitch and combining actions on a 5-minute 48 kHz stereo
// 24-bit WAVE, each through its run to a new file (open, process, save), against sox -D
// doing the same, file to file, in the same run. Prints sox's time ÷ ours (above 1: ours
// is faster) beside its goal, the best of three runs each. Not a test: never a gate.
//
// `bench_level_format_actions [filter] [ours]` runs only the rows whose name holds the
// filter; with "ours", only our side (for a profiler: no peer processes in the record).
// Beside the ratio: our process's CPU time and context switches per run (every thread),
// which a loaded machine disturbs less than the wall time.
#include "ActionBench.h"
#include "VLFile.h"
#include "ZVAction.h"
#include "ZVFileEntry.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>

#include <sys/resource.h>

#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

using ActionBench::bestOf;
using ActionBench::sox;

int main(int argc, char **argv)
{
    const ActionBench::PrivateHome home;
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    const QString filter = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool oursOnly = argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("ours");

    // Two sources, so that the combining rows have a second file; 0.2 s of silence at each
    // end gives the "Below" fades a threshold to find.
    const QString first = home.path() + QStringLiteral("/first.wav");
    const QString second = home.path() + QStringLiteral("/second.wav");
    // The engine's time-and-pitch rows take ten times as long as the rest: they run on
    // 20 seconds, which keeps their ratio and the whole suite's time in bounds.
    const QString brief = home.path() + QStringLiteral("/brief.wav");
    for (const auto &[path, tone, seconds] : {std::tuple{first, QStringLiteral("440"), QStringLiteral("299.6")},
                                               std::tuple{second, QStringLiteral("550"), QStringLiteral("299.6")},
                                               std::tuple{brief, QStringLiteral("440"), QStringLiteral("19.6")}}) {
        if (!sox({"-n", "-r", "48000", "-c", "2", "-b", "24", "-t", "wavpcm", path, "synth", seconds, "sine", tone,
                  "sine", "660", "vol", "0.5", "pad", "0.2", "0.2"})) {
            std::fprintf(stderr, "sox could not make the source files\n");
            return 1;
        }
        // On disk before timing, as sox's output never waits for writeback either.
        if (const auto written = VLFile::createWithPath(path))
            written->synchronize();
    }
    auto entry = ZVFileEntry::createWithPath(first);
    auto other = ZVFileEntry::createWithPath(second);
    auto shortEntry = ZVFileEntry::createWithPath(brief);
    if (!entry || !other || !shortEntry)
        return 1;
    const QString out = home.path() + QStringLiteral("/out");
    QDir().mkpath(out);

    struct Row {
        const char *name;
        const char *className;
        QVariantMap own;
        bool two;              // both sources
        QStringList soxInputs; // before the output (sox's combining options included)
        const char *soxSuffix;
        QStringList soxEffect;
        QStringList soxOutput = {}; // the output's format options: before its name
        const char *goal = ">= 1.5x";
        bool brief = false; // the 20-second source
    };
    const QStringList one{first}, both{first, second}, shortOne{brief};
    const std::vector<Row> rows = {
        {"Balance", "ZVActionBalance", {}, false, one, "wav", {"gain", "-B"}},
        {"Fade In For", "ZVActionFadeInFor", {{"for", 5.0}}, false, one, "wav", {"fade", "t", "5"}},
        {"Fade Out Below", "ZVActionFadeOutBelow", {{"below", -30.0}}, false, one, "wav", {"fade", "t", "0", "-0", "5"}},
        {"Normalize", "ZVActionNormalize", {{"level", -1.0}}, false, one, "wav", {"gain", "-n", "-1"}},
        {"Convert Channels", "ZVActionConvertChannels", {{"matrix", 1}}, false, one, "wav", {"remix", "1,2"}},
        {"Convert Format", "ZVActionConvertFormat", {{"format", qint64(0x41494646)}}, false, one, "aif", {}},
        {"Convert Bit Range", "ZVActionConvertRange", {{"depth", 16}, {"dither", qint64(0x54504949)}}, false, one, "wav",
         {"dither"}, {"-b", "16"}},
        {"Convert Sample Rate", "ZVActionConvertRate", {{"rate", 44100}}, false, one, "wav", {"rate", "-v", "44100"}, {}, ">= 3x"},
        {"Compact", "ZVActionCompact", {{"removeNonstandard", true}}, false, one, "wav", {}},
        {"Change Speed (varispeed)", "ZVActionChangeSpeed", {{"factor", 1.5}, {"retainPitch", false}}, false, one, "wav",
         {"speed", "1.5"}},
        {"Change Speed (engine)", "ZVActionChangeSpeed", {{"factor", 1.5}, {"convertor", 1}}, false, shortOne, "wav",
         {"tempo", "1.5"}, {}, ">= 1.5x", true},
        {"Transpose (engine)", "ZVActionTranspose", {{"interval", 7}, {"convertor", 1}}, false, shortOne, "wav",
         {"pitch", "700"}, {}, ">= 1.5x", true},
        {"Append", "ZVActionAppend", {}, true, both, "wav", {}},
        {"Join Channels", "ZVActionJoinChannels", {}, true, QStringList{"-M"} + both, "wav", {}},
        {"Mix", "ZVActionMix", {}, true, QStringList{"-m"} + both, "wav", {}},
    };
    std::printf("%-24s %12s %12s %8s  %-8s %12s %10s\n", "action", "ours ms", "sox ms", "ratio", "goal",
                "ours cpu ms", "switches");
    const auto usage = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u;
    };
    const auto cpuMs = [](const rusage &u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    const QString soxOut = home.path() + QStringLiteral("/sox");
    for (const Row &row : rows) {
        if (!filter.isEmpty() && !QString::fromLatin1(row.name).contains(filter, Qt::CaseInsensitive))
            continue;
        const QString className = QString::fromLatin1(row.className);
        const rusage before = usage();
        const double ours = bestOf([&] {
            return ActionBench::runToNewFile(className, row.own,
                                             row.two     ? ZVFileEntryArray{entry, other}
                                             : row.brief ? ZVFileEntryArray{shortEntry}
                                                          : ZVFileEntryArray{entry},
                                             out);
        });
        const rusage after = usage();
        const QString target = soxOut + QLatin1Char('.') + QString::fromLatin1(row.soxSuffix);
        const double theirs = oursOnly ? 0.0 : bestOf([&] {
            VLFile::deleteFileAtPath(target);
            return sox(QStringList{"-D"} + row.soxInputs + row.soxOutput + QStringList{target} + row.soxEffect);
        });
        std::printf("%-24s %12.0f %12.0f %7.2fx  %-8s %12.0f %10.0f\n", row.name, ours, theirs,
                    ours > 0 ? theirs / ours : 0.0, row.goal, (cpuMs(after) - cpuMs(before)) / ActionBench::kRuns,
                    double(after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw) /
                        ActionBench::kRuns);
        std::fflush(stdout);
    }
    return 0;
}
