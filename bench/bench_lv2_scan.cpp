// The LV2 scan as it runs at launch (startScan on its queue, the main loop turning), over
// swh's, x42's and LSP's bundles (LV2_PATH at links to them), against lilv's `lv2ls` on the
// same path, wall time, run alternately three times each:
// - cold: no cache (the scan reads every bundle and writes the cache), against `lv2ls -n`
//   (names: every plug-in's data read);
// - warm: the cache of the cold run, against `lv2ls` (URIs: manifests only);
// - the main thread's longest gap meanwhile (a 10 ms timer), worst of the runs, beside the
//   same timer's longest gap in a process that does nothing else for 3 s (the machine's own
//   share of the gap, `bench_lv2_scan idle`).
// Each of our runs is a process of its own (`bench_lv2_scan scan`): the scan runs once per
// process. Bundle folders come from the packages' file lists (dpkg -L).
#include "VLJobQueue.h"
#include "audiounit/AudioUnitTypes.h"
#include "audiounit/ComponentRegistry.h"
#include "lv2/LV2Host.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The child: the scan as at launch (or nothing for 3 s: `idle`); prints "milliseconds
// longest-gap effects".
int scanChild(int argc, char **argv, bool idle)
{
    QCoreApplication app(argc, argv);
    QElapsedTimer clock, beat;
    qint64 longestGap = 0, took = -1, gapEnded = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout,
                     [&] {
                         const qint64 gap = beat.restart();
                         if (gap > longestGap) {
                             longestGap = gap;
                             gapEnded = clock.elapsed();
                         }
                     });
    ticks.start(10);
    clock.start();
    beat.start();
    // The scan's queue, as the workspace makes it.
    VLJobQueue scanQueue(QStringLiteral("LV2 scan"));
    if (!idle)
        platform::lv2::startScan(scanQueue);
    std::thread waiter([&] {
        if (idle)
            std::this_thread::sleep_for(std::chrono::seconds(3));
        else
            platform::lv2::waitForScan();
        took = clock.elapsed();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    waiter.join();
    longestGap = std::max(longestGap, beat.elapsed());
    using namespace platform::audiounit;
    const uint32_t effects =
        ComponentRegistry::shared().countComponents({kTypeEffect, 0, 0, 0, 0}) +
        ComponentRegistry::shared().countComponents({kTypeMusicEffect, 0, 0, 0, 0});
    // Where the longest gap ended, for the reader (standard error).
    std::fprintf(stderr, "longest gap %lld ms, ended at %lld of %lld ms\n", (long long)longestGap,
                 (long long)gapEnded, (long long)took);
    std::printf("%lld %lld %u\n", (long long)took, (long long)longestGap, effects);
    return 0;
}

QStringList packageBundles(const QString &package, const QString &suffixFilter)
{
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg"), {QStringLiteral("-L"), package});
    dpkg.waitForFinished(-1);
    QStringList out;
    for (const QString &line :
         QString::fromUtf8(dpkg.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QFileInfo info(line);
        if (info.path() == QLatin1String("/usr/lib/lv2") &&
            info.fileName().endsWith(suffixFilter) && info.isDir())
            out << line;
    }
    return out;
}

struct Run {
    double ms = 0;
    qint64 gap = 0;
    int count = 0;
};

Run ours(const QString &program, const QString &mode = QStringLiteral("scan"))
{
    QProcess child;
    child.start(program, {mode});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "bench_lv2_scan: the scan failed: %s\n",
                     child.readAllStandardError().constData());
        std::exit(1);
    }
    const QStringList f =
        QString::fromUtf8(child.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    if (f.size() != 3) {
        std::fprintf(stderr, "bench_lv2_scan: unexpected output from the scan\n");
        std::exit(1);
    }
    return {f[0].toDouble(), f[1].toLongLong(), f[2].toInt()};
}

Run peer(const QStringList &args)
{
    QElapsedTimer clock;
    QProcess lv2ls;
    clock.start();
    lv2ls.start(QStringLiteral("lv2ls"), args);
    if (!lv2ls.waitForFinished(-1) || lv2ls.exitCode() != 0) {
        std::fprintf(stderr, "bench_lv2_scan: lv2ls failed\n");
        std::exit(1);
    }
    const double ms = double(clock.nsecsElapsed()) * 1e-6;
    return {ms, 0, int(lv2ls.readAllStandardOutput().count('\n'))};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (qstrcmp(argv[1], "scan") == 0 || qstrcmp(argv[1], "idle") == 0))
        return scanChild(argc, argv, qstrcmp(argv[1], "idle") == 0);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString links = dir.path() + QStringLiteral("/lv2"),
                  cache = dir.path() + QStringLiteral("/cache");
    QDir().mkpath(links);
    const QStringList bundles =
        packageBundles(QStringLiteral("swh-lv2"), QStringLiteral(".lv2")) +
        packageBundles(QStringLiteral("x42-plugins"), QStringLiteral(".lv2")) +
        packageBundles(QStringLiteral("lsp-plugins-lv2"), QStringLiteral(".lv2"));
    if (bundles.size() < 3) {
        std::fprintf(stderr,
                     "bench_lv2_scan: swh-lv2, x42-plugins and lsp-plugins-lv2 are needed\n");
        return 1;
    }
    for (const QString &b : bundles)
        QFile::link(b, links + QLatin1Char('/') + QFileInfo(b).fileName());
    qputenv("LV2_PATH", QFile::encodeName(links));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    const QString self = QCoreApplication::applicationFilePath();

    std::vector<double> coldOurs, coldPeer, warmOurs, warmPeer;
    std::vector<qint64> gaps;
    qint64 gap = 0;
    int effects = 0, listed = 0;
    for (int run = 0; run < 3; ++run) {
        QDir(cache).removeRecursively();
        const Run o = ours(self), p = peer({QStringLiteral("-n")});
        coldOurs.push_back(o.ms);
        coldPeer.push_back(p.ms);
        gap = std::max(gap, o.gap);
        gaps.push_back(o.gap);
        effects = o.count;
        listed = p.count;
    }
    for (int run = 0; run < 3; ++run) {
        const Run o = ours(self), p = peer({});
        warmOurs.push_back(o.ms);
        warmPeer.push_back(p.ms);
        gap = std::max(gap, o.gap);
        gaps.push_back(o.gap);
    }
    const qint64 idleGap = ours(self, QStringLiteral("idle")).gap;
    const double co = median(coldOurs), cp = median(coldPeer), wo = median(warmOurs),
                 wp = median(warmPeer);
    std::printf("%lld bundles, %d plug-ins listed by lv2ls, %d registered as effects\n",
                (long long)bundles.size(), listed, effects);
    std::printf("cold: ours %.0f ms, lv2ls -n %.0f ms, peer / ours = %.2fx (goal >= 1.0x)\n", co,
                cp, cp / co);
    std::printf("warm: ours %.0f ms, lv2ls %.0f ms, peer / ours = %.2fx (goal >= 0.5x)\n", wo, wp,
                wp / wo);
    QStringList each;
    for (const qint64 g : gaps)
        each << QString::number(g);
    std::printf("main thread's longest gap: %lld ms (goal < 100 ms); cold then warm runs: %s ms; "
                "the timer alone in an idle process: %lld ms\n",
                (long long)gap, qPrintable(each.join(QStringLiteral(" / "))), (long long)idleGap);
    return 0;
}
