// Adding a folder of 20,000 small WAVE files (0.1 s, stereo, 16-bit, written by Python at
// start) to the list through the core, beside `find DIR -type f | xargs soxi` on the same
// folder in the same run:
//  (a) until addFiles returns, and until every row has its information (the entry loader
//      idle), against the peer; the ratio is the peer's time divided by ours;
//  (b) the longest stall of the main thread meanwhile, seen by a 10 ms timer.
// Each side runs three times and the best time counts.
#include "BenchCore.h"
#include "SampleLibrary.h"
#include "ZVEntryLoader.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFiles = 20000;
constexpr int kRuns = 3;

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-file-list-XXXXXX"));
    BenchCore::useHome(home.path());
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    ZVWorkspace *ws = ZVWorkspace::workspace();
    ws->setSortDescriptors({{QStringLiteral("name"), true}});

    const QString dir = home.path() + QStringLiteral("/samples");
    if (!SampleLibrary::write(dir, kFiles, false)) {
        std::fprintf(stderr, "python could not write the files\n");
        return 1;
    }
    std::printf("%d files in %s\n", kFiles, qPrintable(dir));

    double returned = 1e300, filled = 1e300, peer = 1e300;
    qint64 longestStall = 0;
    size_t files = 0;
    for (int i = 0; i < kRuns; ++i) {
        ws->rootGroup()->removeAllEntries();
        QElapsedTimer probe;
        qint64 lastTick = 0, stall = 0;
        QTimer ticks;
        ticks.setInterval(10);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = probe.elapsed();
            stall = std::max(stall, now - lastTick);
            lastTick = now;
        });
        QElapsedTimer t;
        t.start();
        probe.start();
        ticks.start();
        ZVWorkspaceFiles::addFiles(ws, {dir}, nullptr, -1);
        const double back = double(t.nsecsElapsed()) / 1e9;
        stall = std::max(stall, probe.elapsed() - lastTick);
        lastTick = probe.elapsed();
        ws->entryLoader().waitUntilIdle();
        const double all = double(t.nsecsElapsed()) / 1e9;
        ticks.stop();
        returned = std::min(returned, back);
        filled = std::min(filled, all);
        longestStall = std::max(longestStall, stall);
        files = 0;
        ws->rootGroup()->forEachDescendant([&files](const std::shared_ptr<ZVEntry> &e) {
            files += e->isLeaf() && e->rate() == 44100 ? 1 : 0;
        });

        QElapsedTimer p;
        p.start();
        run(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("find '%1' -type f -print0 | xargs -0 soxi").arg(dir)});
        peer = std::min(peer, double(p.nsecsElapsed()) / 1e9);
    }

    std::printf("rows with their information: %zu\n", files);
    std::printf("(a) until the call returns: ours %8.1f ms  peer %8.1f ms  ratio %.1fx\n", returned * 1e3, peer * 1e3,
                peer / returned);
    std::printf("(a) until every row is read: ours %8.1f ms  peer %8.1f ms  ratio %.2fx (goal >= 1.5x)\n",
                filled * 1e3, peer * 1e3, peer / filled);
    std::printf("(b) longest main-thread stall: %lld ms (goal <= 100 ms)\n", (long long)longestStall);
    return files == size_t(kFiles) ? 0 : 1;
}
