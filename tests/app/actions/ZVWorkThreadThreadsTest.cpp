// The work thread's analyses and quitting, with main changing the tree meanwhile: run
// order and content by tag, stop requests that only reach their own run, a failed file
// that does not end the analysis, and a quit that cancels, drops and joins.
#include "RunFixtures.h"

#include "VLFile.h"
#include "VLPrompt.h"
#include "VLThreads.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVProgressModel.h"
#include "ZVWorkThread.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>

using namespace RunFixtures;

namespace {
struct FakeNotifier : ZVProgressNotifier {
    std::vector<std::pair<QString, QString>> posted;
    void post(const QString &name, const QString &description) override { posted.emplace_back(name, description); }
};
} // namespace

class ZVWorkThreadThreadsTest : public RunTest {};

TEST_F(ZVWorkThreadThreadsTest, AnAnalysisGoesOnPastAFileThatFails)
{
    FakeNotifier notifier;
    ws->runController().setProgressNotifier(&notifier);
    auto files = addFiles(5);
    ASSERT_EQ(files.size(), 5u);
    for (const auto &f : files)
        ASSERT_EQ(f->status(), float(ZVEntryStatus::kNeedsAnalysis));
    // The second file goes away after it was added: its analysis fails.
    ASSERT_TRUE(QFile::remove(files[1]->path()));
    CallbackRecorder recorder(ws);
    const ZVRunTag tag = ws->runController().analyzeEntries();
    ASSERT_NE(tag, 0u);
    ASSERT_TRUE(waitForEnd(recorder, tag));
    const QStringList expected{"beginProcess",     "willProcessWithAction", "willProcessEntry", "didProcessEntry",
                               "willProcessEntry", "willProcessEntry",      "didProcessEntry",  "willProcessEntry",
                               "didProcessEntry",  "willProcessEntry",      "didProcessEntry",  "didProcessWithAction",
                               "endAnalysis"};
    EXPECT_EQ(recorder.namesOf(tag), expected);
    const auto callbacks = recorder.of(tag);
    const QVariantMap start = callbacks[1].argument.toMap();
    EXPECT_EQ(start.value("title").toString(), "Analyzing...");
    EXPECT_EQ(start.value("maximum").toULongLong(), 5u);
    EXPECT_EQ(callbacks.back().argument.toInt(), 0);
    for (int i : {0, 2, 3, 4})
        EXPECT_EQ(files[i]->status(), float(ZVEntryStatus::kReady)) << i;
    EXPECT_EQ(files[1]->status(), float(ZVEntryStatus::kNeedsAnalysis));
    EXPECT_EQ(ws->runController().progressModel().title(), "Analysis successful");
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].first, "Analysis completed");
    ws->runController().setProgressNotifier(nullptr);
}

TEST_F(ZVWorkThreadThreadsTest, AStopAsOneRunEndsLeavesTheQueuedRunGoing)
{
    addFiles(3, QStringLiteral("a"));
    CallbackRecorder recorder(ws);
    ZVRunTag a = 0, b = 0;
    std::vector<std::shared_ptr<ZVFileEntry>> later;
    // Entries added while A runs are B's to analyse; Stop is pressed as A ends.
    recorder.onCallback = [&](const Callback &c) {
        if (c.tag == a && c.name == "beginProcess")
            later = addFiles(3, QStringLiteral("b"));
        if (c.tag == a && (c.name == "didProcessWithAction" || c.name == "endAnalysis"))
            ws->runController().stopWorkflow();
    };
    std::vector<std::pair<ZVRunTag, int>> ends;
    QObject context;
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &context,
                     [&](ZVRunTag tag, const VLError &error, bool) { ends.emplace_back(tag, error.code()); });
    a = ws->runController().analyzeEntries();
    ASSERT_NE(a, 0u);
    // Not at once while A is under way, but once the runs are over; B is asked for the
    // way Analyze does it.
    EXPECT_EQ(ws->runController().analyzeEntries(), 0u);
    b = ws->runController().runs().beginRun();
    ASSERT_NE(b, a);
    ASSERT_TRUE(ws->runController().workThread()->analyzeEntries(b));
    ASSERT_TRUE(waitForEnd(recorder, b));
    ASSERT_TRUE(pumpUntil([&] { return ends.size() >= 3; }));
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0].first, a);
    EXPECT_EQ(ends[1], std::make_pair(b, 0));
    EXPECT_GT(ends[2].first, b); // the deferred one, with nothing left to analyse
    EXPECT_EQ(recorder.namesOf(ends[2].first), QStringList{"endAnalysis"});
    ASSERT_EQ(later.size(), 3u);
    for (const auto &f : later)
        EXPECT_EQ(f->status(), float(ZVEntryStatus::kReady));
    EXPECT_EQ(recorder.namesOf(b).count("didProcessEntry"), 3);
}

TEST_F(ZVWorkThreadThreadsTest, StopCodesBelongToTheirRun)
{
    ZVRunRegistry &runs = ws->runController().runs();
    const ZVRunTag a = runs.beginRun();
    const ZVRunTag b = runs.beginRun();
    EXPECT_TRUE(ws->runController().isWorking());
    // Each run's thread takes its entry as it starts; main stops one of them meanwhile.
    const ZVRunHandle runA = runs.startRun(a, false);
    std::atomic<bool> started{false}, stopped{false};
    int32_t seenInB = 0;
    bool undoInB = false;
    std::thread other([&] {
        const ZVRunHandle runB = runs.startRun(b, true);
        started.store(true);
        while (!stopped.load())
            std::this_thread::yield();
        seenInB = runB->stopCode();
        undoInB = runB->undoEnabled();
    });
    while (!started.load())
        std::this_thread::yield();
    runs.setStopCodeOfRun(a, ZVStopCode::kCancel);
    stopped.store(true);
    other.join();
    EXPECT_EQ(runA->stopCode(), ZVStopCode::kCancel);
    EXPECT_FALSE(runA->undoEnabled());
    EXPECT_EQ(seenInB, ZVStopCode::kGoOn);
    EXPECT_TRUE(undoInB);
    runs.endRun(a);
    EXPECT_TRUE(ws->runController().isWorking()); // b is still under way
    runs.setStopCodeOfRun(a, ZVStopCode::kStop); // an ended run takes no code
    EXPECT_EQ(runs.stopCodeOfRun(a), ZVStopCode::kGoOn);
    EXPECT_EQ(runs.run(a), nullptr);
    // Quitting reaches every run still under way.
    runs.setStopCodeOfAll(ZVStopCode::kCancel);
    EXPECT_EQ(runs.stopCodeOfRun(b), ZVStopCode::kCancel);
    runs.endRun(b);
    EXPECT_FALSE(ws->runController().isWorking());
}

TEST_F(ZVWorkThreadThreadsTest, MainChangesTheTreeWhileAnalysesRun)
{
    auto files = addFiles(6, QStringLiteral("m"), 22050);
    auto group = ZVGroupEntry::create();
    ws->tree().rootGroup()->addEntry(group);
    CallbackRecorder recorder(ws);
    std::vector<ZVRunTag> tags;
    for (int i = 0; i < 3; ++i) {
        const ZVRunTag t = ws->runController().runs().beginRun();
        ASSERT_TRUE(ws->runController().workThread()->analyzeEntries(t));
        tags.push_back(t);
    }
    int round = 0;
    pumpUntil([&] {
        // Add, rename, move between groups, remove, read statuses.
        auto extra = addFiles(1, QStringLiteral("x%1_").arg(round));
        if (!extra.empty()) {
            extra[0]->setName(QStringLiteral("renamed %1").arg(round));
            if (round % 2)
                ws->tree().rootGroup()->removeEntry(extra[0].get());
        }
        float sum = 0;
        for (const auto &f : files)
            sum += f->status();
        (void)ws->tree().fileEntries();
        (void)sum;
        ++round;
        return recorder.ended(tags.back());
    });
    for (const auto &f : files) {
        const float s = f->status();
        EXPECT_TRUE(s == 1.0f || s == 3.0f) << s;
    }
}

// An analysis with nothing to analyse (every activation asks for one) shows no run: no
// begin, no progress, no notice; whoever waits for it still hears its end.
TEST_F(ZVWorkThreadThreadsTest, AnAnalysisWithNothingToAnalyseShowsNoRun)
{
    FakeNotifier notifier;
    ws->runController().setProgressNotifier(&notifier);
    const QString titleBefore = ws->runController().progressModel().title();
    CallbackRecorder recorder(ws);
    const ZVRunTag tag = ws->runController().analyzeEntries();
    ASSERT_NE(tag, 0u);
    ASSERT_TRUE(waitForEnd(recorder, tag));
    EXPECT_EQ(recorder.namesOf(tag), QStringList{"endAnalysis"});
    EXPECT_EQ(ws->runController().progressModel().title(), titleBefore);
    EXPECT_TRUE(notifier.posted.empty());
    EXPECT_FALSE(ws->runController().isWorking());
    ws->runController().setProgressNotifier(nullptr);
}

// Files whose headers the entry loader reads while an analysis runs (that analysis
// collected its entries before) are analysed once it is over: the loader's request is
// not lost because a run was under way.
TEST_F(ZVWorkThreadThreadsTest, FilesReadWhileAnAnalysisRunsAreAnalysedAfterIt)
{
    addFiles(2, QStringLiteral("early"));
    // The analysis stops at its first write into a file until the reads have landed.
    // Shared with the hook: the work thread may still be inside it as the test ends.
    const auto hold = std::make_shared<std::atomic<bool>>(true);
    const auto held = std::make_shared<std::atomic<bool>>(false);
    VLFileTesting::setStageHook([hold, held](const char *, const QString &) {
        if (VLMainThread::isMainThread())
            return 0;
        held->store(true);
        while (hold->load())
            std::this_thread::yield();
        return 0;
    });
    // Whatever ends the test lets the analysis go on.
    const std::unique_ptr<void, std::function<void(void *)>> release(hold.get(), [hold](void *) { hold->store(false); });
    CallbackRecorder recorder(ws);
    const ZVRunTag first = ws->runController().analyzeEntries();
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(pumpUntil([&] { return held->load(); }));

    auto late = addFiles(3, QStringLiteral("late"));
    ws->tree().loader().loadFileEntries(ZVEntryArray(late.begin(), late.end()));
    ASSERT_TRUE(ws->tree().loader().waitUntilIdle(20000));
    EXPECT_TRUE(ws->runController().isWorking()); // the reads landed while the first analysis ran
    for (const auto &f : late)
        EXPECT_EQ(f->status(), float(ZVEntryStatus::kNeedsAnalysis));
    hold->store(false);
    ASSERT_TRUE(waitForEnd(recorder, first));
    VLFileTesting::setStageHook({});
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto &f : late)
            if (f->status() != float(ZVEntryStatus::kReady))
                return false;
        return !ws->runController().isWorking();
    }));
}

TEST_F(ZVWorkThreadThreadsTest, QuittingCancelsDropsQueuedRunsAndJoins)
{
    auto files = addFiles(20, QStringLiteral("q"), 22050);
    CallbackRecorder recorder(ws);
    std::vector<std::pair<ZVRunTag, int>> ends;
    QObject context;
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &context,
                     [&](ZVRunTag tag, const VLError &error, bool) { ends.emplace_back(tag, error.code()); });
    const ZVRunTag a = ws->runController().analyzeEntries();
    const ZVRunTag b = ws->runController().runs().beginRun();
    ASSERT_TRUE(ws->runController().workThread()->analyzeEntries(b));
    // Quit once A has done one file: A is cancelled, B never runs.
    pumpUntil([&] { return recorder.namesOf(a).contains("didProcessEntry"); });
    ws->shutdown();
    EXPECT_EQ(ws->runController().workThread(), nullptr);
    EXPECT_FALSE(ws->runController().isWorking());
    EXPECT_TRUE(VLMainThread::isShuttingDown());
    VLPrompt prompt;
    prompt.identifier = QStringLiteral("late");
    EXPECT_EQ(VLPrompts::run(prompt), VLPrompts::kCancelled);
    EXPECT_TRUE(presenter->shown().empty());
    ASSERT_TRUE(recorder.ended(a));
    EXPECT_FALSE(recorder.namesOf(b).contains("beginProcess"));
    ASSERT_EQ(ends.size(), 2u);
    // B's waiters are told it ended cancelled.
    EXPECT_EQ(ends[0], std::make_pair(b, int(ZVStopCode::kCancel)));
    EXPECT_EQ(ends[1].first, a);
    for (const auto &f : files) {
        const float s = f->status();
        EXPECT_TRUE(s == 1.0f || s == 3.0f) << s;
    }
    EXPECT_EQ(ws->runController().progressModel().title(), "Analysis cancelled");
    VLMainThread::resetShutdown();
    VLPrompts::setAnswerCancelled(false);
    ws->runController().startWorkThread(); // TearDown shuts down again
}
