// The extractions: segments against numpy slices of the source (per channel, between
// markers, per region or loop with zero crossings, per stretch of the threshold model),
// the names the segments take beside the source (numbers from _001, an unchanged copy's
// _000, a foreign file left as it is, one made while a segment is being saved), sources
// that give no segment, the one sync of a run's new files, and results made side by side.
#include "EditFixtures.h"

#include "VLAudioFile.h"
#include "VLApplication.h"
#include "VLFile.h"
#include "VLThreads.h"
#include "VLWorkerPool.h"
#include "ZVFileEntry.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

using namespace ProcessingFixtures;
using namespace EditFixtures;

namespace {

class ExtractActionsTest : public EditTest {
protected:
    QStringList pathsOf(const ZVFileEntryArray &results)
    {
        QStringList paths;
        for (const auto &r : results)
            paths << r->path();
        return paths;
    }
    static QStringList fileNames(const QStringList &paths)
    {
        QStringList names;
        for (const QString &p : paths)
            names << QFileInfo(p).fileName();
        return names;
    }
    // runAction off main, as the work thread runs it, main serving its calls meanwhile.
    VLError runOffMain(const QString &className, const ZVFileEntryArray &entries, const QVariantMap &own,
                       const QVariantMap &destination, ZVFileEntryArray *results)
    {
        VLError error;
        QEventLoop loop;
        std::thread run([&] {
            error = runAction(className, entries, own, destination, results);
            VLMainThread::post([&loop] { loop.quit(); });
        });
        loop.exec();
        run.join();
        return error;
    }
};

} // namespace

TEST_F(ExtractActionsTest, SegmentsEqualNumpySlices)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString wav = bursts("bursts.wav");
    // 2 s at 8 kHz; markers at 1.0 s, 0.5 s (out of order), 1.0 s again, 0, the end and
    // 1.5 s: three edges inside, so four segments.
    const QString marked = makeNumpy("marked.wav", 2, 16000, "y[0] = 0.3 * np.sin(2 * np.pi * 230 * t)\ny[1] = 0.5 * t - 0.5", "PCM_16", 8000);
    const QString regions = makeNumpy("regions.wav", 1, 16000, "y[0] = 0.4 * np.sin(2 * np.pi * 170 * t + 0.2)", "PCM_24", 8000);
    ASSERT_FALSE(wav.isEmpty() || marked.isEmpty() || regions.isEmpty());
    ASSERT_TRUE(addLabels(marked, {8000, 4000, 8000, 0, 16000, 12000}, {}));
    // Regions: an ordinary one, one reaching past the end, an empty one; loops likewise.
    ASSERT_TRUE(addLabels(regions, {}, {{1000, 3001}, {14000, 5000}, {6000, 0}}, {{2000, 5999}, {9000, 8999}}));

    struct Row {
        const char *name;
        QString source;
        const char *className;
        QVariantMap own;
        QString segments; // python: a list of [first, end) frames
        bool perChannel;
    };
    const std::vector<Row> rows = {
        {"channels", wav, "ZVActionExtractChannels", {}, "", true},
        {"markers", marked, "ZVActionExtractLabels", {{"labelType", 0}}, "[(0, 4000), (4000, 8000), (8000, 12000), (12000, 16000)]", false},
        {"markers, zero cross", marked, "ZVActionExtractLabels", {{"labelType", qint64(0x4D41524B)}, {"zeroCross", true}},
         "[(a, b) for a, b in zip([0] + [nearest(f) for f in (4000, 8000, 12000)], [nearest(f) for f in (4000, 8000, 12000)] + [n])]", false},
        {"regions", regions, "ZVActionExtractLabels", {{"labelType", 2}}, "[(1000, 4001), (14000, n)]", false},
        {"regions, zero cross", regions, "ZVActionExtractLabels", {{"labelType", 2}, {"zeroCross", true}},
         "[(nearest(1000), nearest(4001)), (nearest(14000), n)]", false},
        // The reader ends a loop at the 'smpl' chunk's last frame.
        {"loops", regions, "ZVActionExtractLabels", {{"labelType", 3}}, "[(2000, 5999)]", false},
        {"thresholds", wav, "ZVActionExtractThresholds", {{"attack", -20.0}, {"release", -40.0}, {"interval", 0.05}},
         "thresholds(x, -20, -40, 0.05, rate, False)", false},
        {"thresholds, zero cross", wav, "ZVActionExtractThresholds",
         {{"attack", -14.0}, {"release", -30.0}, {"interval", 0.0}, {"zeroCross", true}},
         "thresholds(x, -14, -30, 0.0, rate, True)", false},
    };
    std::vector<ModelCheck> checks;
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = QDir(out).filePath(QString::number(index++));
        ASSERT_TRUE(QDir().mkpath(folder));
        ZVFileEntryArray results;
        const VLError error = runAction(QString::fromLatin1(row.className), {entryFor(row.source)}, row.own,
                                        newFile(folder), &results);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        const QStringList made = pathsOf(results);
        ASSERT_FALSE(made.isEmpty());
        for (qsizetype i = 0; i < made.size(); ++i) {
            const QString script =
                row.perChannel
                    ? QStringLiteral("y = x[%1:%2]").arg(i).arg(i + 1)
                    : QString::fromLatin1(kZeroCrossModel) + QString::fromLatin1(kThresholdModel) +
                          QStringLiteral("n = x.shape[1]\np = (%1)\nassert len(p) == %2, p\ny = x[:, p[%3][0]:p[%3][1]]\n")
                              .arg(row.segments)
                              .arg(made.size())
                              .arg(i);
            checks.push_back({{row.source}, made[i], script, {}});
        }
    }
    const std::vector<double> differences = modelDifferences(checks);
    for (size_t i = 0; i < checks.size(); ++i)
        EXPECT_LE(differences[i], kLSB24) << checks[i].result.toStdString();
}

TEST_F(ExtractActionsTest, SegmentsTakeFreeNumbersBesideTheSource)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString folder = QDir(dir).filePath(QStringLiteral("names"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto make = [&](const QString &name, int channels) {
        const QString path = makeNumpy(name, channels, 8000, "y[:] = 0.25 * np.sin(2 * np.pi * 300 * t)");
        const QString moved = QDir(folder).filePath(name);
        EXPECT_TRUE(QFile::rename(path, moved));
        return moved;
    };
    const QString kick = make("kick.wav", 2);
    const QString mono = make("mono.wav", 1);
    const QString snare = make("snare.wav", 2);
    const QString tom = make("tom.wav", 2);
    const QString bare = make("bare.wav", 2);
    ASSERT_TRUE(addLabels(snare, {3000}, {}));
    ASSERT_TRUE(addLabels(tom, {2000, 5000}, {}));
    ASSERT_TRUE(addLabels(bare, {}, {{0, 8000}}));
    const QString foreign = QDir(folder).filePath(QStringLiteral("snare_001.wav"));
    ZarvoTest::writeFile(foreign, QByteArray("not ours"));

    struct Row {
        const char *name;
        QString source;
        const char *className;
        QVariantMap own;
        QStringList names;
    };
    const std::vector<Row> rows = {
        {"channels, numbered from _001", kick, "ZVActionExtractChannels", {}, {"kick_001.wav", "kick_002.wav"}},
        {"a mono file: one copy, _000", mono, "ZVActionExtractChannels", {}, {"mono_000.wav"}},
        {"a foreign _001 stays", snare, "ZVActionExtractLabels", {{"labelType", 0}}, {"snare_002.wav", "snare_003.wav"}},
        {"a region over the whole file: a copy", bare, "ZVActionExtractLabels", {{"labelType", 2}}, {"bare_000.wav"}},
        {"no regions: no file", kick, "ZVActionExtractLabels", {{"labelType", 2}}, {}},
        {"an unknown label type: no file", kick, "ZVActionExtractLabels", {{"labelType", 7}}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZVFileEntryArray results;
        const VLError error = runAction(QString::fromLatin1(row.className), {entryFor(row.source)}, row.own, newFile(),
                                        &results);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        EXPECT_EQ(fileNames(pathsOf(results)), row.names);
    }
    EXPECT_EQ(ZarvoTest::readFile(foreign), QByteArray("not ours"));

    // A file that appears under a segment's name while the segment is being saved: the segment
    // moves on to the next number and the file stays as it is.
    const QString intruder = QDir(folder).filePath(QStringLiteral("tom_001.wav"));
    auto made = std::make_shared<std::atomic<bool>>(false);
    VLFileTesting::setStageHook([intruder, made](const char *stage, const QString &path) {
        if (QByteArray(stage) == "new-file" && path == intruder && !made->exchange(true))
            ZarvoTest::writeFile(intruder, QByteArray("made meanwhile"));
        return 0;
    });
    ZVFileEntryArray results;
    const VLError error = runAction("ZVActionExtractLabels", {entryFor(tom)}, {{"labelType", 0}}, newFile(), &results);
    VLFileTesting::setStageHook({});
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_TRUE(made->load());
    EXPECT_EQ(fileNames(pathsOf(results)), (QStringList{"tom_002.wav", "tom_003.wav", "tom_004.wav"}));
    EXPECT_EQ(ZarvoTest::readFile(intruder), QByteArray("made meanwhile"));
}

// A whole-file region before another: its unchanged copy and the segment after it end
// the entry's processing once, so the entry shows what it showed before the run.
TEST_F(ExtractActionsTest, AWholeFileRegionBeforeAnotherLeavesTheStatusAsItWas)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString path = makeNumpy("both.wav", 2, 8000, "y[:] = 0.25 * np.sin(2 * np.pi * 300 * t)");
    ASSERT_TRUE(addLabels(path, {}, {{0, 8000}, {2000, 4000}}));
    const auto entry = entryFor(path);
    const auto before = entry->statusStack();
    ASSERT_NE(before[0], 0.0f);
    ZVFileEntryArray results;
    const VLError error = runAction("ZVActionExtractLabels", {entry}, {{"labelType", 2}}, newFile(out), &results);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(entry->statusStack(), before);
}

TEST_F(ExtractActionsTest, SourcesWithoutSegmentsMakeNothing)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString silent = makeNumpy("silent.wav", 2, 8000, "pass");
    const QString wav = bursts("bursts.wav");
    ASSERT_FALSE(silent.isEmpty() || wav.isEmpty());
    ZVFileEntryArray results;
    VLError error = runAction("ZVActionExtractThresholds", {entryFor(silent), entryFor(wav)},
                              {{"attack", -20.0}, {"release", -40.0}, {"interval", 0.05}}, newFile(out), &results);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    // The silent file gives none; the run goes on with the next source.
    EXPECT_EQ(results.size(), 2u);
    error = runAction("ZVActionExtractThresholds", {entryFor(wav)}, {{"attack", 1.0}, {"release", -40.0}, {"interval", 0.05}},
                      newFile(out), &results);
    EXPECT_EQ(error.code(), -2);
    EXPECT_TRUE(results.empty());
}

// Many new files are made durable together: every segment is written and in place before
// the one sync of its folder, the run reports only after that sync, and a sync the disk
// refuses fails the run with the disk's reason instead of reporting the files as made.
TEST_F(ExtractActionsTest, NewFilesAreSyncedTogetherBeforeTheRunReports)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString path = makeNumpy("sections.wav", 2, 16000, "y[:] = 0.25 * np.sin(2 * np.pi * 300 * t)");
    ASSERT_TRUE(addLabels(path, {4000, 8000, 12000}, {}));
    // In a folder of their own the first segment takes the plain name.
    const QStringList expected{"sections.wav", "sections_001.wav", "sections_002.wav", "sections_003.wav"};
    struct Row {
        const char *name;
        int err;
    };
    int index = 0;
    for (const Row &row : {Row{"the disk syncs", 0}, Row{"the disk refuses the sync", EIO}}) {
        SCOPED_TRACE(row.name);
        const QString folder = QDir(out).filePath(QStringLiteral("sync%1").arg(index++));
        ASSERT_TRUE(QDir().mkpath(folder));
        struct Seen {
            std::mutex lock;
            QStringList syncedFolders;
            QStringList presentAtSync; // the folder's audio files when it was synced
        };
        auto seen = std::make_shared<Seen>();
        VLFileTesting::setStageHook([seen, err = row.err](const char *stage, const QString &at) {
            if (QByteArray(stage) != "sync-new-files")
                return 0;
            std::lock_guard lock(seen->lock);
            seen->syncedFolders.append(at);
            seen->presentAtSync = QDir(at).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
            return err;
        });
        ZVFileEntryArray results;
        const VLError error =
            runAction("ZVActionExtractLabels", {entryFor(path)}, {{"labelType", 0}}, newFile(folder), &results);
        VLFileTesting::setStageHook({});
        std::lock_guard lock(seen->lock);
        EXPECT_EQ(seen->syncedFolders, QStringList{folder});
        EXPECT_EQ(seen->presentAtSync, expected);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        if (row.err == 0) {
            EXPECT_TRUE(error.isNull()) << error.description().toStdString();
            EXPECT_EQ(fileNames(pathsOf(results)), expected);
            continue;
        }
        EXPECT_EQ(error.code(), ZVActionResult::kModalError);
        const QString reason = QString::fromLocal8Bit(strerror(row.err));
        EXPECT_TRUE(error.description().contains(reason) ||
                    (error.underlyingError() && error.underlyingError()->description().contains(reason)))
            << error.description().toStdString();
    }
}

// Off main, one file's results are made several at once on the workers. Each file is byte
// for byte the one a run on main makes in turn (samples, the labels carried in, analysis),
// and a result whose placement fails ends the run: the files placed before it stay, and
// nothing of the results made beside it is left, in the folder or among the temporaries.
// Also under the thread sanitizer: the workers read their own models and write their own
// files while this thread places the window before.
class ExtractActionsThreadsTest : public ExtractActionsTest {};

TEST_F(ExtractActionsThreadsTest, ResultsMadeSideBySideAreTheFilesMadeInTurn)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    ASSERT_GT(VLPooledJob::workerCount(), 1u) << "results are made side by side only beside other workers";
    const QString path = makeNumpy("many.wav", 2, 48000, "y[0] = 0.25 * np.sin(2 * np.pi * 300 * t)\ny[1] = 0.5 * t - 0.25");
    std::vector<std::pair<int64_t, int64_t>> regions;
    for (int64_t k = 0; k < 12; ++k)
        regions.push_back({k * 4000, 3000 + k * 50});
    // A region given twice is one segment, carrying the one region the cleaned list keeps;
    // markers inside some regions go into their segments.
    regions.push_back(regions[3]);
    ASSERT_TRUE(addLabels(path, {1500, 9500, 30000}, regions));
    const QVariantMap own{{"labelType", 2}};
    const auto folder = [&](const char *name) {
        const QString f = QDir(out).filePath(QString::fromLatin1(name));
        EXPECT_TRUE(QDir().mkpath(f));
        return f;
    };

    const QString inTurn = folder("in-turn");
    ZVFileEntryArray expected;
    VLError error = runAction("ZVActionExtractLabels", {entryFor(path)}, own, newFile(inTurn), &expected);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    ASSERT_EQ(expected.size(), 12u);
    const QString sideBySide = folder("side-by-side");
    ZVFileEntryArray made;
    error = runOffMain("ZVActionExtractLabels", {entryFor(path)}, own, newFile(sideBySide), &made);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    ASSERT_EQ(fileNames(pathsOf(made)), fileNames(pathsOf(expected)));
    // The analysis record's date (an archived double after its class name) is the one field
    // that may differ.
    const auto undated = [](QByteArray bytes) {
        for (qsizetype at = bytes.indexOf("NSDate"); at >= 0; at = bytes.indexOf("NSDate", at + 1)) {
            const qsizetype value = bytes.indexOf("d\x83", at);
            if (value > at && value < at + 16 && value + 10 <= bytes.size())
                std::fill(bytes.begin() + value + 2, bytes.begin() + value + 10, '\0');
        }
        return bytes;
    };
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(undated(ZarvoTest::readFile(made[i]->path())), undated(ZarvoTest::readFile(expected[i]->path())))
            << i;
        // The new entries were made off main: what main shows of them is theirs.
        EXPECT_EQ(made[i]->info().value("path").toString(), made[i]->path()) << i;
        EXPECT_EQ(made[i]->info().value("samples"), expected[i]->info().value("samples")) << i;
        EXPECT_TRUE(made[i]->info().value("samples").isValid()) << i;
    }

    const QString failing = folder("failing");
    const QString refused = QDir(failing).filePath(QStringLiteral("many_005.wav"));
    VLFileTesting::setStageHook([refused](const char *stage, const QString &at) {
        return QByteArray(stage) == "new-file" && at == refused ? ENOSPC : 0;
    });
    const QDir temporaries(VLApplication::sharedApplication()->tempDirectory());
    const QStringList temporariesBefore = temporaries.entryList(QDir::Files | QDir::Hidden);
    error = runOffMain("ZVActionExtractLabels", {entryFor(path)}, own, newFile(failing), &made);
    VLFileTesting::setStageHook({});
    EXPECT_EQ(error.code(), ZVActionResult::kModalError);
    EXPECT_EQ(QDir(failing).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"many.wav", "many_001.wav", "many_002.wav", "many_003.wav", "many_004.wav"}));
    EXPECT_EQ(temporaries.entryList(QDir::Files | QDir::Hidden), temporariesBefore)
        << temporaries.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}
