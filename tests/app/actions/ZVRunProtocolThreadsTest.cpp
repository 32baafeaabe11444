// Workflow runs on the work thread and on main: the callbacks each run sends, Stop and
// Cancel landing in the middle of a run, undo and redo chains over real files, and the
// "Undo Enabled" setting read once per run.
#include "ActionFixtures.h"
#include "RunFixtures.h"

#include "VLDefaults.h"
#include "VLFile.h"
#include "VLPrompt.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVFirstActions.h"
#include "ZVFolderEntry.h"
#include "ZVFormatActions.h"
#include "ZVGroupEntry.h"
#include "ZVProgressModel.h"
#include "ZVSaveInfo.h"
#include "ZVUndoManager.h"
#include "ZVWorkThread.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace RunFixtures;
using ActionFixtures::TestWriteAction;

namespace {

// Holds the file named `name` (without its extension), once two files named before it
// have been written, until main has stopped or cancelled the run, or released the latch;
// then answers the run's stop code as a progress callback would. By name and count, so
// that files processed side by side hold the same.
struct Latch {
    static QString name;
    static std::atomic<bool> latched;
    static std::atomic<bool> released;
    // The files the latched actions wrote, by name.
    static std::mutex lock;
    static QStringList written;
    static void wrote(const ZVFileEntry &entry)
    {
        std::lock_guard guard(lock);
        written.append(QFileInfo(entry.path()).completeBaseName());
    }
    static int writtenBefore()
    {
        std::lock_guard guard(lock);
        return int(std::count_if(written.begin(), written.end(), [](const QString &n) { return n < name; }));
    }
    static void reset()
    {
        latched.store(false);
        std::lock_guard guard(lock);
        written.clear();
    }
    // kGoOn to go on with the file, else the stop code that ends the run.
    static int32_t hold(const ZVAction &action, const ZVFileEntry &entry)
    {
        if (QFileInfo(entry.path()).completeBaseName() != name)
            return ZVStopCode::kGoOn;
        while (writtenBefore() < 2 && !released.load() && action.stopCode() == ZVStopCode::kGoOn)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        latched.store(true);
        while (!released.load() && action.stopCode() == ZVStopCode::kGoOn)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return action.stopCode();
    }
};
QString Latch::name;
std::atomic<bool> Latch::latched{false};
std::atomic<bool> Latch::released{false};
std::mutex Latch::lock;
QStringList Latch::written;

// The latch over the test action, and over real ones.
template <class Base>
class Latched : public Base {
public:
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override
    {
        int32_t code = Latch::hold(*this, entry);
        if (code == ZVStopCode::kGoOn)
            code = Base::processAudioFile(audioFile, entry, settings, writer, index);
        Latch::wrote(entry);
        return code;
    }
};

class LatchAction : public Latched<TestWriteAction> {
public:
    static constexpr const char *kClassName = "ZVTestLatchAction";
    QString className() const override { return QString::fromLatin1(kClassName); }
};

// Its files are processed side by side.
class LatchedChangeGain : public Latched<ZVActionChangeGain> {
public:
    static constexpr const char *kClassName = "ZVTestLatchedChangeGain";
    QString className() const override { return QString::fromLatin1(kClassName); }
};

class LatchedConvertFormat : public Latched<ZVActionConvertFormat> {
public:
    static constexpr const char *kClassName = "ZVTestLatchedConvertFormat";
    QString className() const override { return QString::fromLatin1(kClassName); }
};

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The sha256 of every file in the folder by name, hidden ones included.
std::map<QString, QByteArray> folderHashes(const QString &folder)
{
    std::map<QString, QByteArray> hashes;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        hashes[name] = QCryptographicHash::hash(bytesOf(QDir(folder).filePath(name)), QCryptographicHash::Sha256);
    return hashes;
}

QStringList namesOf(const std::map<QString, QByteArray> &hashes)
{
    QStringList names;
    for (const auto &[name, hash] : hashes)
        names.append(name);
    return names;
}

QVariantMap writeInPlace(float value, const char *className = TestWriteAction::kClassName)
{
    return {{"class", className}, {"destination", QVariantMap{{"toNewFile", false}}}, {"value", value}};
}

VLDefaults &defaults()
{
    return VLDefaults::standardUserDefaults();
}

void setDefault(const char *key, bool value)
{
    defaults().setObject(value, QString::fromLatin1(key));
}

} // namespace

class ZVRunProtocolThreadsTest : public RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        ZVAction::registerClass<TestWriteAction>();
        ZVAction::registerClass<LatchAction>();
        ZVAction::registerClass<LatchedChangeGain>();
        ZVAction::registerClass<LatchedConvertFormat>();
        Latch::name = QStringLiteral("s2"); // the third of the five files
        Latch::reset();
        Latch::released.store(false);
        setDefault(ZVDefaultsKey::kUndoEnabled, true);
        setDefault(ZVDefaultsKey::kRemoveAllAfterProcess, false);
        // Files are compared byte for byte after runs, undo and redo: the analysis that
        // follows their reads would write its record into them.
        setDefault(ZVDefaultsKey::kAutoAnalyze, false);
        files = addFiles(5, QStringLiteral("s"));
        for (const auto &f : files)
            originals.push_back(bytesOf(f->path()));
    }
    void TearDown() override
    {
        Latch::released.store(true);
        setDefault(ZVDefaultsKey::kUndoEnabled, true);
        setDefault(ZVDefaultsKey::kRemoveAllAfterProcess, false);
        setDefault(ZVDefaultsKey::kAutoAnalyze, true);
        RunTest::TearDown();
    }
    // Runs on the work thread and waits for the end; answers the tag.
    ZVRunTag runAndWait(const QVariantList &instructions)
    {
        const ZVRunTag tag = ws->runController().performInstructions(instructions, true);
        EXPECT_NE(tag, 0u);
        waitForEnd(*recorder, tag);
        return tag;
    }
    std::vector<QByteArray> contents() const
    {
        std::vector<QByteArray> c;
        for (const auto &f : files)
            c.push_back(bytesOf(f->path()));
        return c;
    }
    int undoFolderFiles() const
    {
        return int(QDir(ZVSaveInfo::undoDirectory()).entryList(QDir::Files | QDir::Hidden).size());
    }

    std::vector<std::shared_ptr<ZVFileEntry>> files;
    std::vector<QByteArray> originals;
    std::unique_ptr<CallbackRecorder> recorder = std::make_unique<CallbackRecorder>(ZVWorkspace::workspace());
};

// Stop and Cancel pressed while the third of five files is being written: by an action
// that takes one file at a time, and by one that processes several side by side (the
// files begun beside the third are never saved).
TEST_F(ZVRunProtocolThreadsTest, StopAndCancelAtTheThirdFile)
{
    const QVariantMap oneAtATime = writeInPlace(0.5f, LatchAction::kClassName);
    const QVariantMap sideBySide{{"class", LatchedChangeGain::kClassName},
                                 {"destination", QVariantMap{{"toNewFile", false}}},
                                 {"level", -6.0}};
    for (const auto &[instruction, cancel] : {std::pair{oneAtATime, true}, std::pair{oneAtATime, false},
                                              std::pair{sideBySide, true}, std::pair{sideBySide, false}}) {
        SCOPED_TRACE(instruction.value("class").toString().toStdString() + (cancel ? " cancel" : " stop"));
        Latch::reset();
        const ZVRunTag tag = ws->runController().performInstructions({instruction}, true);
        ASSERT_TRUE(pumpUntil([&] { return Latch::latched.load() && ws->runController().runs().shownRun() == tag; }));
        cancel ? ws->runController().cancelWorkflow() : ws->runController().stopWorkflow();
        ASSERT_TRUE(waitForEnd(*recorder, tag));
        const auto now = contents();
        for (int i = 2; i < 5; ++i)
            EXPECT_EQ(now[i], originals[i]) << i;
        for (int i = 0; i < 2; ++i) {
            if (cancel) {
                EXPECT_EQ(now[i], originals[i]) << i; // restored byte for byte
            } else {
                EXPECT_NE(now[i], originals[i]) << i;
            }
        }
        for (const auto &f : files) {
            EXPECT_TRUE(VLFile::existsAtPath(f->path()));
            EXPECT_EQ(f->info().value("path").toString(), f->path());
        }
        EXPECT_EQ(ws->runController().progressModel().title(), cancel ? "Process cancelled" : "Process stopped");
        EXPECT_EQ(ws->runController().undoManager().canUndo(), !cancel);
        EXPECT_FALSE(recorder->namesOf(tag).contains("didProcessWithAction") && cancel);
        if (!cancel) {
            // The one step puts the two saved files back.
            ASSERT_TRUE(undoAndWait(ws));
            const auto undone = contents();
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(undone[i], originals[i]) << i;
            EXPECT_FALSE(ws->runController().undoManager().canUndo());
        }
        // Nothing staged is left beside the files.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 5) << QDir(dir).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    }
}

// One file under two entries, side by side in one window: the second save must start
// from what the first saved, as when files go one at a time (else the gain lands once).
TEST_F(ZVRunProtocolThreadsTest, AFileUnderTwoEntriesIsProcessedTwice)
{
    const QString tone = QDir(dir).filePath(QStringLiteral("tone.wav"));
    const QString before = QDir(ZarvoTest::makeTempDir(QStringLiteral("twice"))).filePath(QStringLiteral("before.wav"));
    for (const QString &path : {tone, before}) {
        const auto made = ZarvoTest::run(QStringLiteral("sox"), {"-D", "-n", "-r", "22050", "-c", "1", "-b", "16", path,
                                                                  "synth", "0.5", "sine", "440", "vol", "0.5"});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    }
    for (int i = 0; i < 2; ++i)
        ws->tree().rootGroup()->addEntry(ZVFileEntry::createWithPath(tone));
    runAndWait({QVariantMap{{"class", ZVActionChangeGain::kClassName},
                            {"destination", QVariantMap{{"toNewFile", false}}},
                            {"level", -6.0}}});
    EXPECT_EQ(ws->runController().progressModel().title(), "Process successful");
    const auto ratio = ZarvoTest::python(QStringLiteral("import sys, numpy as np, soundfile as sf\n"
                                                        "a, _ = sf.read(sys.argv[1]); b, _ = sf.read(sys.argv[2])\n"
                                                        "print(np.sqrt(np.mean(a * a) / np.mean(b * b)))\n"),
                                         {tone, before});
    ASSERT_EQ(ratio.exitCode, 0) << ratio.err.toStdString();
    EXPECT_NEAR(ratio.out.trimmed().toDouble(), 0.2512, 0.003); // -6 dB twice
}

TEST_F(ZVRunProtocolThreadsTest, UndoAndRedoChainsOverRealFiles)
{
    runAndWait({writeInPlace(0.25f)});
    const auto v1 = contents();
    runAndWait({writeInPlace(0.5f)});
    const auto v2 = contents();
    ASSERT_NE(v1, originals);
    ASSERT_NE(v2, v1);
    EXPECT_EQ(ws->runController().undoManager().undoActionName(), "Test Write");

    struct Step {
        bool undo;
        const std::vector<QByteArray> *expected;
    };
    const Step steps[] = {{true, &v1}, {true, &originals}, {false, &v1}, {true, &originals}, {false, &v1}};
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(n++);
        const QString undoName = ws->runController().undoManager().undoActionName();
        const QString redoName = ws->runController().undoManager().redoActionName();
        // The handler only queues the switch: the files move on the work thread, and the
        // history holds still until the step's inverse is in place.
        ASSERT_TRUE(s.undo ? ws->runController().undo() : ws->runController().redo());
        EXPECT_TRUE(ws->runController().isWorking());
        EXPECT_TRUE(ws->runController().undoManager().hasPendingInverse());
        EXPECT_FALSE(ws->runController().undoManager().canUndo() || ws->runController().undoManager().canRedo());
        EXPECT_FALSE(ws->runController().undoManager().undo());
        ASSERT_TRUE(pumpUntil([&] { return !ws->runController().isWorking() && !ws->runController().undoManager().hasPendingInverse(); }));
        EXPECT_EQ(contents(), *s.expected);
        for (const auto &f : files)
            EXPECT_EQ(f->info().value("path").toString(), f->path());
        // The step moved from one stack to the other under its name.
        const ZVUndoManager &history = ws->runController().undoManager();
        EXPECT_EQ(s.undo ? history.redoActionName() : history.undoActionName(), s.undo ? undoName : redoName);
    }
    EXPECT_TRUE(ws->runController().undoManager().canRedo());
    // A new run starts a new branch: nothing to redo.
    runAndWait({writeInPlace(0.75f)});
    EXPECT_FALSE(ws->runController().undoManager().canRedo());
    EXPECT_TRUE(ws->runController().undoManager().canUndo());
    EXPECT_GT(undoFolderFiles(), 0);
    EXPECT_TRUE(ws->runController().flushUndoWithInteraction(false));
    EXPECT_EQ(undoFolderFiles(), 0);
    EXPECT_FALSE(ws->runController().undoManager().canUndo());
}

TEST_F(ZVRunProtocolThreadsTest, UndoWithItsCopiesGoneMovesNothingAndDropsTheStep)
{
    runAndWait({writeInPlace(0.25f)});
    const auto v1 = contents();
    ASSERT_TRUE(ws->runController().undoManager().canUndo());
    const QStringList kept = QDir(ZVSaveInfo::undoDirectory()).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(kept.size(), 5);
    ASSERT_TRUE(QFile::remove(ZVSaveInfo::undoDirectory() + QLatin1Char('/') + kept[2]));
    // One copy gone is enough: no file of the step moves.
    EXPECT_TRUE(undoAndWait(ws));
    EXPECT_EQ(contents(), v1);
    EXPECT_TRUE(promptIdentifiers().contains("Undo Copies Gone Alert"));
    EXPECT_FALSE(ws->runController().undoManager().canUndo());
    EXPECT_FALSE(ws->runController().undoManager().canRedo());
}

TEST_F(ZVRunProtocolThreadsTest, FlushAndUndoWaitWhileARunGoes)
{
    runAndWait({writeInPlace(0.25f)});
    const int kept = undoFolderFiles();
    ASSERT_GT(kept, 0);
    const ZVRunTag tag = ws->runController().performInstructions({writeInPlace(0.5f, LatchAction::kClassName)}, true);
    ASSERT_TRUE(pumpUntil([&] { return Latch::latched.load(); }));
    EXPECT_FALSE(ws->runController().flushUndoWithInteraction(false));
    EXPECT_FALSE(ws->runController().undo());
    EXPECT_FALSE(ws->runController().redo());
    EXPECT_GE(undoFolderFiles(), kept);
    EXPECT_EQ(promptIdentifiers().count("Undo Busy Alert"), 3);
    ws->runController().cancelWorkflow();
    ASSERT_TRUE(waitForEnd(*recorder, tag));
    EXPECT_TRUE(ws->runController().undoManager().canUndo());
}

// The setting is read once as a run starts: switching it mid-run changes neither the
// copies that run keeps nor whether it leaves a step.
TEST_F(ZVRunProtocolThreadsTest, UndoEnabledIsReadOncePerRun)
{
    for (const bool atStart : {false, true}) {
        SCOPED_TRACE(atStart ? "on at start" : "off at start");
        ws->runController().undoManager().removeAllActions();
        VLFile::emptyDirectoryAtPath(ZVSaveInfo::undoDirectory());
        Latch::latched.store(false);
        Latch::released.store(false);
        setDefault(ZVDefaultsKey::kUndoEnabled, atStart);
        const ZVRunTag tag = ws->runController().performInstructions({writeInPlace(atStart ? 0.5f : 0.25f, LatchAction::kClassName)}, true);
        ASSERT_TRUE(pumpUntil([&] { return Latch::latched.load(); }));
        setDefault(ZVDefaultsKey::kUndoEnabled, !atStart);
        Latch::released.store(true);
        ASSERT_TRUE(waitForEnd(*recorder, tag));
        EXPECT_EQ(ws->runController().undoManager().canUndo(), atStart);
        EXPECT_EQ(undoFolderFiles() > 0, atStart);
    }
}

// A run queued behind another processes what was selected when it was asked for, not
// what is selected when it finally starts.
TEST_F(ZVRunProtocolThreadsTest, AQueuedRunKeepsTheSelectionItWasAskedWith)
{
    const ZVRunTag held = ws->runController().performInstructions({writeInPlace(0.5f, LatchAction::kClassName)}, true);
    ASSERT_TRUE(pumpUntil([&] { return Latch::latched.load(); }));
    ws->tree().selection().setEntries({files[3]});
    QVariantMap selected = writeInPlace(0.75f);
    selected["source"] = 1;
    const ZVRunTag queued = ws->runController().performInstructions({selected}, true);
    ws->tree().selection().setEntries({files[4]});
    Latch::released.store(true);
    ASSERT_TRUE(waitForEnd(*recorder, queued));
    EXPECT_TRUE(recorder->ended(held));
    QStringList processed;
    for (const Callback &c : recorder->of(queued))
        if (c.name == QLatin1String("didProcessEntry"))
            processed << c.argument.toString();
    EXPECT_EQ(processed, QStringList{files[3]->path()});
}

TEST_F(ZVRunProtocolThreadsTest, CallbacksOfWorkerAndMainRuns)
{
    ws->tree().selection().setEntries({});
    struct Row {
        const char *name;
        QVariantList instructions;
        bool inWorkThread;
        QStringList expected;
        int endCode;
    };
    const QVariantMap write = writeInPlace(0.25f);
    QVariantMap fromResults = write;
    fromResults["source"] = 2;
    QVariantMap selected = write;
    selected["source"] = 1;
    QVariantMap inactive = write;
    inactive["active"] = false;
    QVariantMap byPath = write;
    byPath["source"] = 3;
    byPath["paths"] = QVariantList{files[3]->path(), QStringLiteral("/nowhere.wav")};
    const QVariantMap unknown{{"class", "ZVNoSuchAction"}, {"destination", QVariantMap{}}};
    QVariantMap missing = write;
    missing.remove("destination");
    const QStringList five{"willProcessWithAction", "willProcessEntry", "didProcessEntry", "willProcessEntry",
                           "didProcessEntry",       "willProcessEntry", "didProcessEntry", "willProcessEntry",
                           "didProcessEntry",       "willProcessEntry", "didProcessEntry", "didProcessWithAction"};
    const QStringList one{"willProcessWithAction", "willProcessEntry", "didProcessEntry", "didProcessWithAction"};
    const auto framed = [](QStringList middle, const char *end = "endProcess") {
        return QStringList{"beginProcess"} + middle + QStringList{QString::fromLatin1(end)};
    };
    std::vector<Row> rows;
    for (const bool worker : {true, false}) {
        rows.push_back({"every file", {write}, worker, framed(five), 0});
        rows.push_back({"empty selection, then results", {selected, fromResults}, worker, framed({}), 0});
        rows.push_back({"inactive hands its entries on", {inactive, fromResults}, worker, framed(five), 0});
        rows.push_back({"by path", {byPath}, worker, framed(one), 0});
        rows.push_back({"unknown class", {unknown, fromResults}, worker, framed({}), 0});
        rows.push_back({"-5 stops later instructions", {missing, write}, worker, framed({}), -5});
    }
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.inWorkThread ? " (work thread)" : " (main)"));
        const ZVRunTag tag = ws->runController().performInstructions(r.instructions, r.inWorkThread);
        ASSERT_NE(tag, 0u);
        ASSERT_TRUE(waitForEnd(*recorder, tag));
        EXPECT_EQ(recorder->namesOf(tag), r.expected);
        EXPECT_EQ(recorder->of(tag).back().argument.toInt(), r.endCode);
    }
}

TEST_F(ZVRunProtocolThreadsTest, RemoveAllFollowsWorkerRunsOnly)
{
    setDefault(ZVDefaultsKey::kRemoveAllAfterProcess, true);
    std::vector<ZVRunTag> removed, disabled;
    QObject context;
    QObject::connect(&ws->runController(), &ZVRunController::allRemoved, &context, [&](ZVRunTag t) { removed.push_back(t); });
    QObject::connect(&ws->runController(), &ZVRunController::previewsDisabled, &context, [&](ZVRunTag t) { disabled.push_back(t); });
    const ZVRunTag onMain = ws->runController().performInstructions({writeInPlace(0.25f)}, false);
    VLMainThread::processPosted();
    EXPECT_EQ(ws->tree().entries().size(), 5u);
    // A failed run on the work thread still empties the list.
    QVariantMap missing = writeInPlace(0.25f);
    missing.remove("destination");
    const ZVRunTag onWorker = runAndWait({missing});
    pumpUntil([&] { return !removed.empty(); });
    EXPECT_EQ(removed, std::vector<ZVRunTag>{onWorker});
    EXPECT_EQ(disabled, std::vector<ZVRunTag>{onWorker});
    EXPECT_TRUE(ws->tree().entries().empty());
    (void)onMain;
}

// A run on main leaves alone what a work-thread run holds, and is its own run: it does
// not end the other run's working state or take its stop code.
TEST_F(ZVRunProtocolThreadsTest, AMainRunDuringAWorkerRun)
{
    const ZVRunTag worker = ws->runController().performInstructions({writeInPlace(0.5f, LatchAction::kClassName)}, true);
    ASSERT_TRUE(pumpUntil([&] { return Latch::latched.load() && ws->runController().runs().shownRun() == worker; }));
    const QByteArray held = bytesOf(files[2]->path());
    ASSERT_EQ(ZVEntryStatus::stateOfStatus(files[2]->status()), ZVEntryStatus::kProcessing);
    QVariantMap crop = writeInPlace(0.75f);
    crop["source"] = 3;
    crop["paths"] = QVariantList{files[2]->path(), files[4]->path()};
    const ZVRunTag onMain = ws->runController().performInstructions({crop}, false);
    EXPECT_TRUE(promptIdentifiers().contains("Files Busy Alert"));
    EXPECT_EQ(bytesOf(files[2]->path()), held);       // refused
    EXPECT_NE(bytesOf(files[4]->path()), originals[4]); // free: processed
    EXPECT_TRUE(recorder->ended(onMain));
    EXPECT_TRUE(ws->runController().isWorking());
    EXPECT_EQ(ws->runController().runs().shownRun(), worker);
    EXPECT_EQ(ws->runController().runs().stopCodeOfRun(worker), ZVStopCode::kGoOn);
    Latch::released.store(true);
    ASSERT_TRUE(waitForEnd(*recorder, worker));
    EXPECT_FALSE(ws->runController().isWorking());
    EXPECT_EQ(recorder->of(worker).back().argument.toInt(), 0);
}

// Quitting in the middle of a workflow: the run is cancelled, its restores reach the
// entries through the blocking calls served while waiting, and the thread is joined.
TEST_F(ZVRunProtocolThreadsTest, QuittingMidRunCancelsRestoresAndJoins)
{
    const ZVRunTag tag = ws->runController().performInstructions({writeInPlace(0.5f, LatchAction::kClassName)}, true);
    const ZVRunTag queued = ws->runController().performInstructions({writeInPlace(0.75f)}, true);
    ASSERT_TRUE(pumpUntil([&] { return Latch::latched.load(); }));
    ASSERT_NE(contents()[0], originals[0]);
    ws->shutdown();
    EXPECT_EQ(ws->runController().workThread(), nullptr);
    EXPECT_FALSE(ws->runController().isWorking());
    EXPECT_TRUE(recorder->ended(tag));
    EXPECT_FALSE(recorder->namesOf(queued).contains("beginProcess"));
    EXPECT_EQ(contents(), originals);
    for (const auto &f : files) {
        EXPECT_EQ(f->info().value("path").toString(), f->path());
        EXPECT_NE(ZVEntryStatus::stateOfStatus(f->status()), ZVEntryStatus::kProcessing);
    }
    EXPECT_FALSE(ws->runController().undoManager().canUndo());
    VLMainThread::resetShutdown();
    VLPrompts::setAnswerCancelled(false);
    ws->runController().startWorkThread(); // TearDown shuts down again
}

// Whoever waits for a run hears its own end only: not an analysis's, not an earlier run's.
TEST_F(ZVRunProtocolThreadsTest, AnObserverOfOneRunIsNotResumedByAnother)
{
    const ZVRunTag analysis = ws->runController().runs().beginRun();
    ASSERT_TRUE(ws->runController().workThread()->analyzeEntries(analysis));
    const ZVRunTag a = ws->runController().performInstructions({writeInPlace(0.25f)}, true);
    const ZVRunTag b = ws->runController().performInstructions({writeInPlace(0.5f)}, true);
    std::vector<ZVRunTag> resumedFor;
    QObject context;
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &context, [&](ZVRunTag tag, const VLError &, bool) {
        if (tag == b)
            resumedFor.push_back(tag);
    });
    ASSERT_TRUE(waitForEnd(*recorder, b));
    EXPECT_TRUE(recorder->ended(analysis));
    EXPECT_TRUE(recorder->ended(a));
    EXPECT_EQ(resumedFor, std::vector<ZVRunTag>{b});
    EXPECT_LT(analysis, a);
    EXPECT_LT(a, b);
}

// Saves that change the number of files: two stereo files split into one file per
// channel, then joined again. A cancel at the third file of either run puts back exactly
// the files that were there, and undo and redo step through the three states: the same
// names with the same bytes, nothing left over.
TEST_F(ZVRunProtocolThreadsTest, SavesThatChangeTheNumberOfFilesUndoAndCancelExactly)
{
    const QString folder = QDir(dir).filePath(QStringLiteral("split"));
    ASSERT_TRUE(QDir().mkpath(folder));
    std::vector<std::shared_ptr<ZVFileEntry>> stereo;
    for (const char *name : {"a.wav", "b.wav", "c.wav"}) {
        const QString p = QDir(folder).filePath(QString::fromLatin1(name));
        ZarvoTest::writeFile(p, EntryFixtures::wavBytes(2, 22050, 2205 + 10 * int(stereo.size())));
        auto e = ZVFileEntry::createWithPath(p);
        ASSERT_TRUE(e);
        ws->tree().rootGroup()->addEntry(e);
        stereo.push_back(e);
    }
    const auto convert = [&](qint64 format, size_t count, const char *className) {
        QVariantList paths;
        for (size_t i = 0; i < count; ++i)
            paths.append(stereo[i]->path());
        return QVariantList{QVariantMap{{"class", className},
                                        {"source", 3},
                                        {"paths", paths},
                                        {"destination", QVariantMap{{"toNewFile", false}}},
                                        {"format", format}}};
    };
    Latch::name = QStringLiteral("c");
    const auto cancelAtTheThird = [&](qint64 format) {
        Latch::reset();
        const ZVRunTag tag = ws->runController().performInstructions(convert(format, 3, LatchedConvertFormat::kClassName), true);
        EXPECT_TRUE(pumpUntil([&] { return Latch::latched.load() && ws->runController().runs().shownRun() == tag; }));
        ws->runController().cancelWorkflow();
        EXPECT_TRUE(waitForEnd(*recorder, tag));
        EXPECT_EQ(ws->runController().progressModel().title(), "Process cancelled");
    };
    const qint64 wave = qint64(VLFourCC("WAVE"));
    const auto original = folderHashes(folder);

    cancelAtTheThird(-wave);
    EXPECT_EQ(folderHashes(folder), original);
    EXPECT_EQ(stereo[0]->path(), QDir(folder).filePath("a.wav"));

    runAndWait(convert(-wave, 2, ZVActionConvertFormat::kClassName));
    const auto split = folderHashes(folder);
    EXPECT_EQ(namesOf(split), (QStringList{"a-L.wav", "a-R.wav", "b-L.wav", "b-R.wav", "c.wav"}));
    EXPECT_EQ(stereo[0]->path(), QDir(folder).filePath("a-L.wav"));

    cancelAtTheThird(wave);
    EXPECT_EQ(folderHashes(folder), split);

    runAndWait(convert(wave, 2, ZVActionConvertFormat::kClassName));
    const auto joined = folderHashes(folder);
    EXPECT_EQ(namesOf(joined), (QStringList{"a.wav", "b.wav", "c.wav"}));

    struct Step {
        bool undo;
        const std::map<QString, QByteArray> *expected;
    };
    const Step steps[] = {{true, &split},   {true, &original}, {false, &split},
                          {false, &joined}, {true, &split},    {true, &original}};
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(n++);
        ASSERT_TRUE(undoAndWait(ws, s.undo));
        EXPECT_EQ(folderHashes(folder), *s.expected);
        for (const auto &f : stereo)
            EXPECT_TRUE(VLFile::existsAtPath(f->path())) << f->path().toStdString();
    }
    EXPECT_TRUE(promptIdentifiers().isEmpty());
}

// A workflow over two files that are no audio files ends with their failure, not with
// "Process successful": through the generic loop and through an export's own loop, the
// progress having counted both files.
TEST_F(ZVRunProtocolThreadsTest, AWorkflowOverBadFilesReportsTheirFailure)
{
    const QString folder = QDir(dir).filePath(QStringLiteral("bad"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QVariantList paths;
    for (const char *name : {"one.wav", "two.aif"}) {
        const QString p = QDir(folder).filePath(QString::fromLatin1(name));
        ZarvoTest::writeFile(p, "not an audio file");
        auto e = ZVFileEntry::createWithPath(p);
        ASSERT_TRUE(e);
        ws->tree().rootGroup()->addEntry(e);
        paths.append(p);
    }
    const auto on = [&](QVariantMap instruction) {
        instruction["source"] = 3;
        instruction["paths"] = paths;
        return QVariantList{instruction};
    };
    const QVariantMap inPlace{{"toNewFile", false}};
    const QVariantMap newFile{{"toNewFile", true}};
    const std::pair<const char *, QVariantList> rows[] = {
        {"normalize", on({{"class", "ZVActionNormalize"}, {"destination", inPlace}, {"level", -1.0}})},
        {"export", on({{"class", "ZVActionExportFLAC"}, {"destination", newFile}, {"quality", 0.5}})},
    };
    for (const auto &[name, instructions] : rows) {
        SCOPED_TRACE(name);
        const ZVRunTag tag = runAndWait(instructions);
        EXPECT_EQ(recorder->namesOf(tag).count("didProcessEntry"), 2);
        EXPECT_TRUE(ws->runController().progressModel().title().startsWith("Error: 2 of 2 files could not be opened; the first, one.wav: "))
            << ws->runController().progressModel().title().toStdString();
        EXPECT_EQ(ws->runController().progressModel().iconType(), ZVProgressModel::kFailureIcon);
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}

// A big step's entries follow their files a slice of the event loop at a time; the run
// ends only once the last of them does, so nothing else starts on a file meanwhile.
TEST_F(ZVRunProtocolThreadsTest, ABigUndoEndsItsRunOnlyOnceEveryEntryFollows)
{
    const auto many = addFiles(300, QStringLiteral("m"));
    ZVSaveInfoList records;
    const QString undo = ZVSaveInfo::undoDirectory();
    std::vector<quint64> before;
    for (const auto &f : many) {
        const QString kept = undo + QStringLiteral("/kept%1.wav").arg(records.size());
        ASSERT_TRUE(QFile::copy(f->path(), kept));
        records.push_back(ZVSaveInfo({f->path()}, {f->path()}, {kept}));
        before.push_back(f->infoGeneration());
    }
    ws->runController().undoManager().registerUndo(&ws->runController(), QStringLiteral("undoProcess:"), ZVSaveInfo::dataFromList(records));
    int behind = -1;
    const auto ended = QObject::connect(&ws->runController(), &ZVRunController::processEnded, [&] {
        behind = 0;
        for (size_t i = 0; i < many.size(); ++i)
            behind += many[i]->infoGeneration() == before[i] ? 1 : 0;
    });
    ASSERT_TRUE(ws->runController().undo());
    ASSERT_TRUE(pumpUntil([&] { return !ws->runController().isWorking() && !ws->runController().undoManager().hasPendingInverse(); }));
    QObject::disconnect(ended);
    EXPECT_EQ(behind, 0);
    EXPECT_TRUE(ws->runController().undoManager().canRedo());
}

// What a run reads back from each file it saved reaches its entry on main before the
// entry's end is announced, in every step of a workflow, whichever thread runs it: a
// step's new length and the file's date show when its didProcessEntry arrives.
TEST_F(ZVRunProtocolThreadsTest, EachEntryShowsItsSavedFileWhenItsEndIsAnnounced)
{
    QVariantMap shorter = writeInPlace(0.25f);
    shorter["frames"] = 1234;
    QVariantMap longer = writeInPlace(0.5f);
    longer["frames"] = 2345;
    longer["source"] = 2;
    for (const bool worker : {true, false}) {
        SCOPED_TRACE(worker ? "work thread" : "main");
        std::vector<std::pair<int32_t, bool>> seen; // samples shown, date of the file shown
        const QMetaObject::Connection c = QObject::connect(
            &ws->runController(), &ZVRunController::runDidProcessEntry, &ws->runController(),
            [&seen](ZVRunTag, const std::shared_ptr<ZVEntry> &entry) {
                const auto file = std::dynamic_pointer_cast<ZVFileEntry>(entry);
                ASSERT_TRUE(file);
                seen.emplace_back(file->samples(),
                                  file->modificationDate() == QFileInfo(file->path()).lastModified());
            });
        const ZVRunTag tag = ws->runController().performInstructions({shorter, longer}, worker);
        ASSERT_NE(tag, 0u);
        ASSERT_TRUE(waitForEnd(*recorder, tag));
        QObject::disconnect(c);
        ASSERT_EQ(seen.size(), 2 * files.size());
        for (size_t k = 0; k < seen.size(); ++k) {
            EXPECT_EQ(seen[k].first, k < files.size() ? 1234 : 2345) << "call " << k;
            EXPECT_TRUE(seen[k].second) << "call " << k;
        }
        for (const auto &f : files)
            EXPECT_EQ(f->samples(), 2345);
    }
}

// A new file made from a file of a folder entry shows once: in the folder when the folder
// lists where it landed (from the run's end on), else at the root after the folder.
TEST_F(ZVRunProtocolThreadsTest, ANewFileFromAFoldersFileShowsOnce)
{
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "into another folder" : "beside its source");
        const auto root = ws->tree().rootGroup();
        root->removeAllEntries();
        const QString kit = ZarvoTest::makeTempDir(QStringLiteral("kit"));
        ASSERT_TRUE(QFile::copy(files[0]->path(), QDir(kit).filePath(QStringLiteral("k.wav"))));
        const auto folder = ZVFolderEntry::createWithPath(kit);
        root->addEntry(folder);
        ASSERT_EQ(folder->entries().size(), 1u);
        QVariantMap destination{{"toNewFile", true}, {"addToList", true}};
        if (elsewhere)
            destination["directory"] = ZarvoTest::makeTempDir(QStringLiteral("elsewhere"));
        runAndWait({QVariantMap{{"class", TestWriteAction::kClassName}, {"destination", destination}, {"value", 0.25f}}});
        EXPECT_EQ(ws->runController().progressModel().title(), "Process successful");
        const size_t listed = elsewhere ? 1u : 2u;
        // What the run answers must already be in the list, not only after the folder's
        // own refresh comes back.
        EXPECT_EQ(folder->entries().size(), listed) << "as the run ends";
        for (int i = 0; i < 500 && folder->entries().size() != listed; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(folder->entries().size(), listed);
        QStringList top;
        for (const auto &e : root->entries())
            top << QFileInfo(e->path()).fileName();
        EXPECT_EQ(top.size(), elsewhere ? 2 : 1) << top.join(", ").toStdString();
    }
}
