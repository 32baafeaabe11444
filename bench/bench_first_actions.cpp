// The first actions on a 10-minute 48 kHz stereo 24-bit WAVE, each through the generic
// loop to a new file (open, process, save), against sox doing the same to a file in the
// same run: `vol`, `biquad` (the DC blocker) and `reverse`. Prints sox's time ÷ ours
// (above 1: ours is faster) beside the goal (>= 1.5x), the best of three runs each. Not a
// test: never a gate.
//
// `bench_first_actions [filter]` runs only the rows whose class name holds the filter.
#include "ActionBench.h"
#include "VLFile.h"
#include "ZVAction.h"
#include "ZVFileEntry.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using ActionBench::bestOf;
using ActionBench::sox;

int main(int argc, char **argv)
{
    const ActionBench::PrivateHome home;
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    const QString filter = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    const QString source = home.path() + QStringLiteral("/source.wav");
    if (!sox({"-n", "-r", "48000", "-c", "2", "-b", "24", "-t", "wavpcm", source, "synth", "600", "sine", "440",
              "sine", "660", "vol", "0.5", "dcshift", "0.1"})) {
        std::fprintf(stderr, "sox could not make the source file\n");
        return 1;
    }
    // On disk before timing: otherwise the first action's final sync waits behind the
    // writeback of the source, which sox (never syncing) does not.
    if (const auto written = VLFile::createWithPath(source))
        written->synchronize();
    auto entry = ZVFileEntry::createWithPath(source);
    if (!entry)
        return 1;
    const QString out = home.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    const QString soxOut = home.path() + QStringLiteral("/sox.wav");
    const QString R = QString::number(1.0 - 126.0 / 48000.0, 'g', 12);

    struct Row {
        const char *className;
        QVariantMap own;
        QStringList soxEffect;
    };
    const Row rows[] = {
        {"ZVActionChangeGain", {{"level", -3.5}}, {"vol", "-3.5dB"}},
        {"ZVActionFilterDC", {}, {"biquad", "1", "-1", "0", "1", "-" + R, "0"}},
        {"ZVActionReverse", {}, {"reverse"}},
    };
    std::printf("%-20s %12s %12s %8s  %s\n", "action", "ours ms", "sox ms", "ratio", "goal");
    for (const Row &row : rows) {
        const QString className = QString::fromLatin1(row.className);
        if (!filter.isEmpty() && !className.contains(filter, Qt::CaseInsensitive))
            continue;
        const double ours = bestOf([&] { return ActionBench::runToNewFile(className, row.own, {entry}, out); });
        const double theirs = bestOf([&] {
            VLFile::deleteFileAtPath(soxOut);
            return sox(QStringList{"-D", source, "-t", "wavpcm", soxOut} + row.soxEffect);
        });
        std::printf("%-20s %12.0f %12.0f %7.2fx  >= 1.5x\n", row.className, ours, theirs, ours > 0 ? theirs / ours : 0.0);
    }
    return 0;
}
