// The metadata search of smart groups over 20,000 small WAVE files of varied names,
// rates, lengths and dates (SampleLibrary, written by Python at start), every file in the
// page cache, beside command-line peers on the same folder in the same run:
//  (a) name, size and date criteria (AND), our attribute cache cold and warm, against
//      `find DIR -type f -iname '*kick*' -size +Nc -newermt DAY`;
//  (b) rate and duration criteria (AND), cold and warm, against
//      `find DIR -name '*.wav' -print0 | xargs -0 soxi`;
//  (c) a smart group whose search finds every file: the longest the main thread goes
//      without turning its event loop while 20,000 results become entries.
// `bench_smart_groups c` runs (c) alone (for runs alternated between builds).
// Counts are checked against find (a) and against the generator's list (b). Ratios are the
// peer's time divided by ours: above 1, ours is faster. Each side runs three times; the
// best time counts (cold runs clear our cache before each).
#include "BenchCore.h"
#include "SampleLibrary.h"
#include "ZVGroupEntry.h"
#include "ZVSmartGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZarvoAppCore.h"
#include "metadataquery/Query.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace mq = platform::metadataquery;

namespace {

constexpr int kFiles = 20000;
constexpr int kRuns = 3;
constexpr qint64 kMinSize = 20000;
const char *const kAfterDay = "2024-06-01"; // "is after": from 2024-06-02 00:00 on

double bestSeconds(const std::function<void()> &before, const std::function<void()> &fn)
{
    return BenchCore::bestSeconds(kRuns, fn, before);
}

QByteArray shell(const QString &command)
{
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    p.waitForFinished(-1);
    return p.readAllStandardOutput();
}

size_t search(const mq::Predicate &predicate, const QString &dir)
{
    mq::Query query;
    QEventLoop loop;
    QObject::connect(&query, &mq::Query::gatheringFinished, &loop, &QEventLoop::quit);
    query.start(predicate, dir);
    loop.exec();
    return query.results().size();
}

QVariantMap criterion(const char *key, const char *comparator, const QString &value)
{
    return {{QStringLiteral("key"), QString::fromLatin1(key)},
            {QStringLiteral("comparator"), QString::fromLatin1(comparator)},
            {QStringLiteral("value"), value}};
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-smart-XXXXXX"));
    for (const char *name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(home.path() + QStringLiteral("/.xdg")));
    QCoreApplication app(argc, argv);
    const bool pauseOnly = argc > 1 && QByteArray(argv[1]) == "c";
    ZarvoAppCoreInit();
    ZVWorkspace::workspace()->tree().setSortDescriptors({{QStringLiteral("name"), true}});

    const QString dir = home.path() + QStringLiteral("/samples");
    if (!SampleLibrary::write(dir, kFiles, true)) {
        std::fprintf(stderr, "python could not write the files\n");
        return 1;
    }
    // Every file read once: the page cache holds them for both sides.
    shell(QStringLiteral("find '%1' -type f -exec cat {} + > /dev/null").arg(dir));

    // The smart groups' own predicates, built as a group builds them.
    auto nameSizeDate = ZVSmartGroupEntry::create();
    nameSizeDate->setCriteriaOperator(true);
    nameSizeDate->setPredicate(
        QVariantList{criterion("Name", "LIKE[cd]", QStringLiteral("kick")),
                     criterion("kMDItemFSSize", ">", QString::number(kMinSize)),
                     criterion("kMDItemFSContentChangeDate", ">", QString::fromLatin1(kAfterDay))});
    auto rateDuration = ZVSmartGroupEntry::create();
    rateDuration->setCriteriaOperator(true);
    rateDuration->setPredicate(
        QVariantList{criterion("kMDItemAudioSampleRate", "=", QStringLiteral("48000")),
                     criterion("kMDItemDurationSeconds", "<", QStringLiteral("0.12"))});
    // The provider is installed by the first search of a group.
    auto warmUp = ZVSmartGroupEntry::create();
    warmUp->setPath(home.path() + QStringLiteral("/none"));
    warmUp->refreshSmartGroup();
    while (warmUp->isSearching())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const auto clearCache = [] { mq::attributeCache().clear(); };

    size_t countA = 0, peerCountA = 0, countB = 0, expectedB = 0;
    double coldA = 0, warmA = 0, peerTimeA = 0, coldB = 0, warmB = 0, peerTimeB = 0;
    if (!pauseOnly) {
        // (a)
        coldA =
            bestSeconds(clearCache, [&] { countA = search(nameSizeDate->searchPredicate(), dir); });
        warmA = bestSeconds({}, [&] { countA = search(nameSizeDate->searchPredicate(), dir); });
        const QString findA =
            QStringLiteral("find '%1' -type f -iname '*kick*' -size +%2c -newermt '%3'")
                .arg(dir)
                .arg(kMinSize)
                .arg(QDate::fromString(QString::fromLatin1(kAfterDay), Qt::ISODate)
                         .addDays(1)
                         .toString(Qt::ISODate));
        QByteArray peerA;
        peerTimeA = bestSeconds({}, [&] { peerA = shell(findA); });
        peerCountA = size_t(peerA.count('\n'));

        // (b)
        coldB =
            bestSeconds(clearCache, [&] { countB = search(rateDuration->searchPredicate(), dir); });
        warmB = bestSeconds({}, [&] { countB = search(rateDuration->searchPredicate(), dir); });
        peerTimeB = bestSeconds({}, [&] {
            shell(QStringLiteral("find '%1' -name '*.wav' -print0 | xargs -0 soxi").arg(dir));
        });
        {
            QFile manifest(dir + QStringLiteral(".json"));
            manifest.open(QIODevice::ReadOnly);
            for (const QJsonValue &v : QJsonDocument::fromJson(manifest.readAll()).array()) {
                const QJsonArray f = v.toArray();
                expectedB += f.at(1).toInt() == 48000 && double(f.at(3).toInt()) / 48000.0 < 0.12;
            }
        }
    }

    // (c) Every file found, as entries of a group, with the event loop's longest pause.
    auto all = ZVSmartGroupEntry::create();
    all->setPath(dir);
    all->setPredicate(QVariantList{criterion("Name", "LIKE[cd]", QString())});
    if (pauseOnly)
        search(all->searchPredicate(), dir); // the attribute cache as warm as (b) leaves it
    ZVWorkspace::workspace()->tree().rootGroup()->addEntry(all);
    qint64 longestPauseMs = 0;
    QElapsedTimer beat;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout,
                     [&] { longestPauseMs = std::max(longestPauseMs, beat.restart()); });
    QElapsedTimer total;
    total.start();
    beat.start();
    heartbeat.start();
    all->refreshSmartGroup();
    while (all->isSearching())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    heartbeat.stop();
    const qint64 allMs = total.elapsed();

    std::printf("%d files in %s\n", kFiles, qPrintable(dir));
    if (!pauseOnly) {
        std::printf("(a) name+size+date: found %zu, find %zu\n", countA, peerCountA);
        std::printf("    cold: ours %8.1f ms  find %8.1f ms  ratio %.2fx\n", coldA * 1e3,
                    peerTimeA * 1e3, peerTimeA / coldA);
        std::printf("    warm: ours %8.1f ms  find %8.1f ms  ratio %.2fx (goal >= 5x)\n",
                    warmA * 1e3, peerTimeA * 1e3, peerTimeA / warmA);
        std::printf("(b) rate+duration: found %zu, expected %zu\n", countB, expectedB);
        std::printf(
            "    cold: ours %8.1f ms  find|xargs soxi %8.1f ms  ratio %.2fx (goal >= 1.5x)\n",
            coldB * 1e3, peerTimeB * 1e3, peerTimeB / coldB);
        std::printf("    warm: ours %8.1f ms  find|xargs soxi %8.1f ms  ratio %.2fx\n", warmB * 1e3,
                    peerTimeB * 1e3, peerTimeB / warmB);
    }
    std::printf("(c) %zu entries in %lld ms; longest event-loop pause %lld ms (goal <= 100 ms)\n",
                all->entryCount(), qint64(allMs), qint64(longestPauseMs));
    const bool ok =
        countA == peerCountA && countB == expectedB && all->entryCount() == size_t(kFiles);
    return ok ? 0 : 1;
}
