// A rename and a property change on the work thread while main walks the tree, reads
// paths, names and infos, and serves the run's calls: under the thread sanitizer this
// shows that every change of the tree happens on main. Files are written here (no
// process is started once threads run).
#include "RunFixtures.h"

#include "VLDefaults.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVPropertyActions.h"
#include "ZVRenameActions.h"
#include "ZVUndoManager.h"
#include "ZarvoAppCore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <utility>

using namespace RunFixtures;

namespace {

class ZVRenameThreadsTest : public RunTest {
protected:
    // Sizes tell the files apart: the analysis that follows their reads would write its
    // record into them meanwhile.
    void SetUp() override
    {
        RunTest::SetUp();
        autoAnalyze(false);
    }
    void TearDown() override
    {
        autoAnalyze(true);
        RunTest::TearDown();
    }
    static void autoAnalyze(bool on)
    {
        VLDefaults::standardUserDefaults().setObject(on, QString::fromLatin1(ZVDefaultsKey::kAutoAnalyze));
    }
    // The test folder's files shown again through a mirrored folder, and `file` once more
    // by a twin in a group; the mirror and the twin.
    std::pair<std::shared_ptr<ZVFolderEntry>, std::shared_ptr<ZVFileEntry>> showAgain(const ZVFileEntry &file)
    {
        auto mirror = ZVFolderEntry::createWithPath(dir);
        ws->tree().rootGroup()->addEntry(mirror);
        auto group = ZVGroupEntry::create();
        ws->tree().rootGroup()->addEntry(group);
        auto twin = ZVFileEntry::createWithPath(file.path());
        group->addEntry(twin);
        return {mirror, twin};
    }
};

TEST_F(ZVRenameThreadsTest, WorkerRenamesWhileMainWalksTheTree)
{
    const auto files = addFiles(40, QStringLiteral("take"));
    const auto shown = showAgain(*files[0]);
    const auto &mirror = shown.first;
    const auto &twin = shown.second;

    CallbackRecorder recorder(ws);
    const ZVRunTag tag = ws->runController().performInstructions(
        {QVariantMap{{"class", ZVActionSetMetadata::kClassName}, {"key", "metaName"}, {"value", "Take"}, {"source", 0}},
         QVariantMap{{"class", ZVActionRenameFromTokens::kClassName},
                     {"expression", "/Title/ /Number/./Extension/"},
                     {"numberStart", 1},
                     {"numberDigits", 3},
                     {"destination", QVariantMap{{"toNewFile", false}}},
                     {"source", 2}}},
        true);
    ASSERT_NE(tag, 0u);
    // Main keeps reading what the worker changes through it.
    size_t walks = 0;
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto &e : ws->tree().fileEntries()) {
            const QString path = e->path();
            const QString name = e->name();
            const QVariantMap info = e->info();
            Q_UNUSED(path);
            Q_UNUSED(name);
            Q_UNUSED(info);
        }
        ++walks;
        return recorder.ended(tag);
    }));
    EXPECT_GT(walks, 1u);

    const QStringList names = QDir(dir).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 40);
    EXPECT_EQ(names.first(), "Take 001.wav");
    EXPECT_EQ(names.last(), "Take 040.wav");
    for (const auto &f : files)
        EXPECT_TRUE(QFileInfo::exists(f->path())) << f->path().toStdString();
    EXPECT_EQ(twin->path(), files[0]->path());
    ASSERT_EQ(mirror->entries().size(), 40u);
    for (const auto &child : mirror->entries())
        EXPECT_TRUE(child->path().contains("Take ")) << child->path().toStdString();
    EXPECT_TRUE(ws->runController().undoManager().canUndo());
}

// The undo of a rename over many files is a run of the work thread: main only serves its
// calls. Every name comes back, also one a file took from another in the same step, and a
// file whose old name was taken meanwhile does not keep the others from coming back; the
// redos then rename them again in their first order. Enough files that the undo's inverse
// is archived off main.
TEST_F(ZVRenameThreadsTest, UndoOfManyRenamesRunsOnTheWorkerAndBringsBackEveryName)
{
    const auto files = addFiles(300, QStringLiteral("take"));
    const auto shown = showAgain(*files[7]);
    const auto &mirror = shown.first;
    const auto &twin = shown.second;
    // Sizes tell the files apart: the number of channels alternates.
    auto sizes = [this] {
        QMap<QString, qint64> bySize;
        for (const QFileInfo &f : QDir(dir).entryInfoList(QDir::Files))
            bySize.insert(f.fileName(), f.size());
        return bySize;
    };
    const auto sizesBefore = sizes();

    CallbackRecorder recorder(ws);
    const auto lastEndCode = [&recorder] {
        for (auto it = recorder.all().rbegin(); it != recorder.all().rend(); ++it)
            if (it->name == QLatin1String("endProcess"))
                return it->argument.toInt();
        return -1;
    };
    const auto run = [&](const QVariantMap &instruction) {
        const ZVRunTag tag = ws->runController().performInstructions({instruction}, true);
        EXPECT_NE(tag, 0u);
        EXPECT_TRUE(waitForEnd(recorder, tag));
    };
    run({{"class", ZVActionRenameFromTokens::kClassName},
         {"expression", "/Name/_/Number/./Extension/"},
         {"destination", QVariantMap{{"toNewFile", false}}},
         {"source", 0}});
    // A second step: take1 takes the name take0 leaves in the same step.
    const QString list = ZarvoTest::makeTempDir(QStringLiteral("lists")) + QStringLiteral("/names.txt");
    ZarvoTest::writeFile(list, "moved.wav\ntake0_00.wav\n");
    run({{"class", ZVActionRenameFromTextFile::kClassName},
         {"textFile", list},
         {"source", 3},
         {"paths", QStringList{files[0]->path(), files[1]->path()}}});
    const QStringList after = QDir(dir).entryList(QDir::Files, QDir::Name);
    ASSERT_TRUE(after.contains("moved.wav") && after.contains("take0_00.wav") && !after.contains("take1_01.wav"))
        << after.join(", ").toStdString();
    const auto sizesAfter = sizes();

    // The second step's undo puts both back: take0_00.wav is free again before moved.wav
    // needs it.
    ASSERT_TRUE(ws->runController().undo());
    EXPECT_TRUE(ws->runController().isWorking()); // a run of the work thread, not a call that held main
    ASSERT_TRUE(pumpUntil([&] { return !ws->runController().isWorking() && !ws->runController().undoManager().hasPendingInverse(); }));
    EXPECT_EQ(lastEndCode(), 0);
    EXPECT_EQ(files[0]->path(), dir + "/take0_00.wav");
    EXPECT_EQ(files[1]->path(), dir + "/take1_01.wav");
    EXPECT_FALSE(QFileInfo::exists(dir + "/moved.wav"));

    // A file made since under one of the old names: that rename alone fails.
    ZarvoTest::writeFile(dir + "/take5.wav", "in the way");
    ASSERT_TRUE(undoAndWait(ws));
    EXPECT_NE(lastEndCode(), 0);
    QMap<QString, qint64> expected = sizesBefore;
    expected.insert("take5_05.wav", expected.take("take5.wav"));
    expected.insert("take5.wav", qint64(sizeof("in the way") - 1));
    EXPECT_EQ(sizes(), expected);
    for (const auto &f : files)
        EXPECT_TRUE(QFileInfo::exists(f->path())) << f->path().toStdString();
    EXPECT_EQ(files[9]->path(), dir + "/take9.wav");
    EXPECT_EQ(twin->path(), files[7]->path());
    EXPECT_EQ(twin->path(), dir + "/take7.wav");
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(mirror->entries().begin(), mirror->entries().end(),
                           [&](const auto &child) { return child->path() == dir + "/take9.wav"; });
    }));

    // The redo renames the 299 again, then the redo of the second step puts back its two.
    QFile::remove(dir + "/take5.wav");
    ASSERT_TRUE(undoAndWait(ws, false));
    EXPECT_EQ(lastEndCode(), 0);
    ASSERT_TRUE(undoAndWait(ws, false));
    EXPECT_EQ(lastEndCode(), 0);
    EXPECT_EQ(sizes(), sizesAfter);
    EXPECT_EQ(twin->path(), files[7]->path());
    EXPECT_FALSE(ws->runController().undoManager().canRedo());
}

} // namespace
