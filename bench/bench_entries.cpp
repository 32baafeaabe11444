// The folder mirror over 20,000 small WAVE files (0.1 s, stereo, 16-bit, written by
// Python at start), beside command-line peers on the same folder in the same run:
//  (a) building a folder entry (listing, type filter, opening every file) against
//      `find DIR -name '*.wav' -print0 | xargs -0 soxi`;
//  (b) refreshing it unchanged (one stat per file) against
//      `find DIR -type f -printf '%T@ %p\n'`;
//  (c) refreshing after 1 % of the files were touched (no peer; shown for the record).
// Ratios are the peer's time divided by ours: above 1, ours is faster. Peers run with
// their output to /dev/null; each side runs three times and the best time counts.
#include "BenchCore.h"
#include "ZVFolderEntry.h"
#include "ZVWorkspace.h"
#include "SampleLibrary.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kFiles = 20000;
constexpr int kRuns = 3;

double bestSeconds(const std::function<void()> &fn)
{
    return BenchCore::bestSeconds(kRuns, fn);
}

bool shell(const QString &command)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

bool python(const QString &script, const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-entries-XXXXXX"));
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    ZVWorkspace::workspace()->tree().setSortDescriptors({{QStringLiteral("name"), true}});

    const QString dir = home.path() + QStringLiteral("/samples");
    if (!SampleLibrary::write(dir, kFiles, false)) {
        std::fprintf(stderr, "python could not write the files\n");
        return 1;
    }
    std::printf("%d files in %s\n", kFiles, qPrintable(dir));

    std::shared_ptr<ZVFolderEntry> folder;
    const double build = bestSeconds([&] { folder = ZVFolderEntry::createWithPath(dir); });
    const double buildPeer = bestSeconds(
        [&] { shell(QStringLiteral("find '%1' -name '*.wav' -print0 | xargs -0 soxi").arg(dir)); });
    size_t files = 0;
    folder->forEachDescendant([&files](const std::shared_ptr<ZVEntry> &e) { files += e->isLeaf() ? 1 : 0; });

    const double refresh = bestSeconds([&] { folder->refresh(); });
    const double refreshPeer =
        bestSeconds([&] { shell(QStringLiteral("find '%1' -type f -printf '%T@ %p\\n'").arg(dir)); });

    double touched = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        python(QStringLiteral("import os, sys, glob\n"
                              "fs = sorted(glob.glob(os.path.join(sys.argv[1], '*', '*.wav')))\n"
                              "for f in fs[::100]:\n"
                              "    st = os.stat(f); os.utime(f, ns=(st.st_atime_ns, st.st_mtime_ns + 1000 + int(sys.argv[2])))\n"),
               {dir, QString::number(run)});
        QElapsedTimer t;
        t.start();
        folder->refresh();
        touched = std::min(touched, double(t.nsecsElapsed()) / 1e9);
    }

    std::printf("entries found: %zu\n", files);
    std::printf("(a) build:             ours %8.1f ms  peer %8.1f ms  ratio %.2fx (goal >= 1.5x)\n", build * 1e3,
                buildPeer * 1e3, buildPeer / build);
    std::printf("(b) unchanged refresh: ours %8.1f ms  peer %8.1f ms  ratio %.2fx (goal >= 1.0x)\n", refresh * 1e3,
                refreshPeer * 1e3, refreshPeer / refresh);
    std::printf("(c) refresh, 1%% touched: ours %8.1f ms\n", touched * 1e3);
    return files == size_t(kFiles) ? 0 : 1;
}
