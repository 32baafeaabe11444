// The workspace's run side on main: progress throttling by a fake clock with each answer
// the run's own stop code, and flush, undo and redo refused while a run is under way.
#include "EntryFixtures.h"

#include "VLApplication.h"
#include "VLFile.h"
#include "VLProgressDelegate.h"
#include "VLThreads.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVSaveInfo.h"
#include "VLDefaults.h"
#include "ZVUndoManager.h"
#include "ZVWorkThread.h"
#include "ZVWorkspace.h"

#include <QDir>

using namespace EntryFixtures;

// Drives the workspace's run controller by hand, without real processing: runs() gives out a tag
// for each run and keeps its stop code, undoManager() holds the undo steps, and the tree's entries
// show the outcome. A run begun with beginRun counts as under way until endRun gets the same tag,
// and flush and undo are refused for that time, so the tests end each run before they expect those
// to work. Copies kept for undo are plain files written into undoDir. The undo history is emptied
// before and after each test, so no step carries over.
class ZVWorkspaceRunsTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        ws = ZVWorkspace::workspace();
        ws->runController().undoManager().removeAllActions();
        undoDir = VLApplication::sharedApplication()->supportDirectory() + QStringLiteral("/Undo");
        // Made up front because the tests write their kept copies straight into it.
        QDir().mkpath(undoDir);
    }
    void TearDown() override
    {
        ws->runController().undoManager().removeAllActions();
        WorkspaceTest::TearDown();
    }
    // One undo step on the workspace (what it does is not the point here).
    void registerStep()
    {
        ws->runController().undoManager().registerUndo(&ws->runController(), QStringLiteral("undoInstructions:"), QByteArray());
        ws->runController().undoManager().setActionName(QStringLiteral("Step"));
    }
    ZVWorkspace *ws = nullptr;
    QString undoDir;
};

TEST_F(ZVWorkspaceRunsTest, TenThousandUpdatesInOneSecondReloadTheRowAtMostThreeTimes)
{
    const QString p = QDir(dir).filePath(QStringLiteral("p.wav"));
    ZarvoTest::writeFile(p, wavBytes(1, 22050, 2205));
    auto entry = ZVFileEntry::createWithPath(p);
    ASSERT_TRUE(entry);
    ws->tree().rootGroup()->addEntry(entry);
    // Delivers whatever adding the entry has posted before the counter is connected, so that it
    // counts only reloads from the progress updates.
    VLMainThread::processPosted();
    double now = 100.0;
    // The clock reads now by reference, so the loop moves time by assigning to it and never
    // sleeps.
    ZVFileEntry::setClock([&now] { return now; });
    int reloads = 0;
    // The connection ends with this object, which is destroyed before the counter that the lambda
    // refers to.
    QObject context;
    QObject::connect(&ws->tree(), &ZVEntryTree::entryReloaded, &context, [&](const auto &) { ++reloads; });

    // Two runs at once, to show that a stop code reaches only the run it was set on.
    const ZVRunTag mine = ws->runController().runs().beginRun();
    const ZVRunTag other = ws->runController().runs().beginRun();
    ZVEntryProgress progress(*entry, ws->runController().runs().startRun(mine, false));
    progress.reset();
    for (int i = 0; i < 10000; ++i) {
        // Steps of 0.1 ms: the clock goes from 100.0 to 100.9999, just under one second for all
        // 10000 updates.
        now = 100.0 + i * 1e-4;
        if (i == 3000)
            ws->runController().runs().setStopCodeOfRun(other, ZVStopCode::kCancel); // not ours
        if (i == 6000)
            ws->runController().runs().setStopCodeOfRun(mine, ZVStopCode::kStop);
        const int answer = progress.update(float(i) / 10000.0f);
        // The other run's cancel at 3000 must not change the answer; from 6000 on, the run's own
        // stop code comes back on each update, even where no reload is due.
        ASSERT_EQ(answer, i < 6000 ? ZVStopCode::kGoOn : ZVStopCode::kStop) << i;
    }
    VLMainThread::processPosted();
    // The lower bound catches throttling that drops every reload.
    EXPECT_GE(reloads, 1);
    EXPECT_LE(reloads, 3);
    ws->runController().runs().endRun(mine);
    ws->runController().runs().endRun(other);
    EXPECT_FALSE(ws->runController().isWorking());
}

TEST_F(ZVWorkspaceRunsTest, FlushUndoAsksAndEmptiesTheUndoFolderAndTheHistory)
{
    struct Row {
        const char *name;
        bool working;
        bool interact;
        // Each answer is the index of a button: 0 is Yes and 1 is No, in the order checked below.
        std::vector<int> answers;
        bool flushed;
        const char *prompt; // the identifier shown, or ""
    };
    const Row rows[] = {
        {"yes", false, true, {0}, true, "Flush Undo Alert"},
        {"no", false, true, {1}, false, "Flush Undo Alert"},
        {"closed", false, true, {VLPrompts::kCancelled}, false, "Flush Undo Alert"},
        {"without_asking", false, false, {}, true, ""},
        // A cancel under way still needs the copies.
        {"while_working", true, true, {0}, false, "Undo Busy Alert"},
        {"while_working_without_asking", true, false, {}, false, "Undo Busy Alert"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // A new presenter for each row, so the prompts counted below are this row's alone.
        presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(r.answers);
        VLPrompts::setPresenter(presenter);
        const QString kept = undoDir + QStringLiteral("/kept.wav");
        ZarvoTest::writeFile(kept, wavBytes(1, 8000, 10));
        // The row now has both a kept file and an undo step; a flush must clear the two together,
        // and a refused one must leave both.
        registerStep();
        // 0 stands for no run, which is what the clean-up at the end of the row tests for.
        const ZVRunTag run = r.working ? ws->runController().runs().beginRun() : 0;
        EXPECT_EQ(ws->runController().flushUndoWithInteraction(r.interact), r.flushed);
        EXPECT_EQ(VLFile::existsAtPath(kept), !r.flushed);
        EXPECT_EQ(ws->runController().undoManager().canUndo(), !r.flushed);
        const QStringList shown = promptIdentifiers();
        if (*r.prompt) {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0], r.prompt);
            // Only the flush question has its style and buttons checked; the order matters because
            // the scripted answers are button indexes.
            if (shown[0] == QLatin1String("Flush Undo Alert")) {
                const VLPrompt p = presenter->shown()[0];
                EXPECT_EQ(p.style, VLPrompt::Style::Critical);
                EXPECT_EQ(p.buttons, (QStringList{"Yes", "No"}));
            }
        } else {
            EXPECT_TRUE(shown.isEmpty());
        }
        // Rows that were not flushed leave a run, a step or a file behind. All are cleared here,
        // or the next row would start busy or with undo already possible.
        if (run)
            ws->runController().runs().endRun(run);
        ws->runController().undoManager().removeAllActions();
        VLFile::emptyDirectoryAtPath(undoDir);
    }
}

TEST_F(ZVWorkspaceRunsTest, UndoAndRedoWaitForTheRunningRun)
{
    registerStep();
    const ZVRunTag run = ws->runController().runs().beginRun();
    EXPECT_FALSE(ws->runController().undo());
    // The refused undo must not use up the step: the same one is undone once the run has ended.
    EXPECT_TRUE(ws->runController().undoManager().canUndo());
    EXPECT_EQ(promptIdentifiers(), QStringList{"Undo Busy Alert"});
    ws->runController().runs().endRun(run);
    EXPECT_TRUE(ws->runController().undo());
    EXPECT_FALSE(ws->runController().undoManager().canUndo());
}

// An undo step is only made of save records whose kept copies are all there: a record
// without them could only send the current files into Undo for good.
TEST_F(ZVWorkspaceRunsTest, RecordsWithoutCompleteCopiesAreNeverRegistered)
{
    const QString current = QDir(dir).filePath(QStringLiteral("c.wav"));
    ZarvoTest::writeFile(current, wavBytes(1, 8000, 10));
    const QString kept = undoDir + QStringLiteral("/c_1.wav");
    ZarvoTest::writeFile(kept, wavBytes(1, 8000, 20));
    struct Row {
        const char *name;
        QStringList undoPaths;
        bool undoEnabled;
        bool registered;
    };
    // Listing a copy is not enough: "copy gone" names a file that was never written and is turned
    // down like an empty list. The last row has a good copy but its run started with undo off.
    const Row rows[] = {
        {"copy kept", {kept}, true, true},
        {"no copy", {}, true, false},
        {"copy gone", {undoDir + QStringLiteral("/gone.wav")}, true, false},
        {"undo off when the run started", {kept}, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Starts with an empty history, so canUndo() below can only come from this row's record.
        ws->runController().undoManager().removeAllActions();
        const ZVRunTag tag = ws->runController().runs().beginRun();
        // The undo setting is fixed for the run here and is not passed again with the results.
        ws->runController().runs().startRun(tag, r.undoEnabled);
        // The third list holds the kept copies, the only part of the record that differs between
        // rows.
        const ZVSaveInfo record({current}, {current}, r.undoPaths);
        ws->runController().didProcessWithAction(tag, {{"actionName", "Change"},
                                                       {"results", QStringList{current}},
                                                       {"undoList", ZVSaveInfo::dataFromList({record})},
                                                       {"undoSelector", "undoProcess:"}});
        EXPECT_EQ(ws->runController().undoManager().canUndo(), r.registered);
        if (r.registered) {
            EXPECT_EQ(ws->runController().undoManager().undoActionName(), "Change");
        }
        ws->runController().runs().endRun(tag);
    }
}

// Undo and redo swap files in and leave their headers to the entry loader: the menu
// handler reads none (thousands would hold the window for seconds). Each entry shows
// busy until its file's info lands, then the info of the file it now stands for.
TEST_F(ZVWorkspaceRunsTest, UndoAndRedoReadTheSwappedHeadersOffTheMenuHandler)
{
    const QString current = QDir(dir).filePath(QStringLiteral("u.wav"));
    ZarvoTest::writeFile(current, wavBytes(1, 8000, 30));
    const QString kept = undoDir + QStringLiteral("/u_1.wav");
    // Differs from the current file in both channels (2 against 1) and samples (10 against 30), so
    // the entry's info tells which file it was read from.
    ZarvoTest::writeFile(kept, wavBytes(2, 8000, 10));
    const auto entry = ZVFileEntry::createWithPath(current);
    ASSERT_TRUE(entry);
    ws->tree().rootGroup()->addEntry(entry);
    const ZVRunTag tag = ws->runController().runs().beginRun();
    ws->runController().runs().startRun(tag, true);
    ws->runController().didProcessWithAction(tag, {{"actionName", "Change"},
                                                   {"results", QStringList{current}},
                                                   {"undoList", ZVSaveInfo::dataFromList({ZVSaveInfo({current}, {current}, {kept})})},
                                                   {"undoSelector", "undoProcess:"}});
    // Ended before the steps below, since undo is refused while a run is under way.
    ws->runController().runs().endRun(tag);
    ASSERT_TRUE(ws->runController().undoManager().canUndo());

    struct Step {
        const char *name;
        bool (ZVRunController::*command)();
        int channels, samples; // of the file now under the path
    };
    // The order matters: undo brings in the kept file, 2 channels and 10 samples, and redo then
    // has a step to bring back the first, 1 channel and 30 samples.
    const Step steps[] = {{"undo", &ZVRunController::undo, 2, 10}, {"redo", &ZVRunController::redo, 1, 30}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // Taken before the command, to show that the info is still the old one when the command
        // returns.
        const QVariantMap before = entry->info();
        ASSERT_TRUE((ws->runController().*s.command)());
        EXPECT_EQ(ZVEntryStatus::stateOfStatus(entry->status()), ZVEntryStatus::kBusy);
        EXPECT_EQ(entry->info(), before) << "read inside the handler";
        // The new info is checked only after the loader is idle; until then the entry still holds
        // the old values.
        ASSERT_TRUE(ws->tree().loader().waitUntilIdle(10000));
        EXPECT_EQ(entry->info().value("channels").toInt(), s.channels);
        EXPECT_EQ(entry->info().value("samples").toInt(), s.samples);
        // The entry keeps its path throughout; it is the file under that path that changes.
        EXPECT_EQ(entry->path(), current);
        EXPECT_NE(ZVEntryStatus::stateOfStatus(entry->status()), ZVEntryStatus::kBusy);
    }
}
