// Saves under failure: a helper process killed at every step of an in-place save and
// at seeded random times, a full disk at every step (injected, and a small tmpfs), a
// read-only mount, and restores whose kept copy went missing.
//
// The helper is this test program itself, running ZVSaveHelper.DISABLED_Run with its
// orders in the environment; it prints its Undo folder before it starts.
#include "ActionFixtures.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLPrompt.h"
#include "VLPropertyList.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVSaveJournal.h"
#include "ZVWorkspace.h"
#include "ZVWriterExtension.h"
#include "WriteFailures.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <unistd.h>

using namespace ActionFixtures;

namespace {

constexpr uint32_t kHelperFrames = 200000;

QString env(const char *name)
{
    return QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name));
}

struct HelperResult {
    int exitCode = -1;
    bool crashed = false;
    QString undoFolder;
    QByteArray output;
};

// Runs the helper with `vars`; with `prefix` (a shell command ending in "exec") it runs
// under it. `killAfterMs` >= 0 kills it that long after it reported its Undo folder.
HelperResult runHelper(const QStringList &vars, const QString &prefix = {}, int killAfterMs = -1)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &v : vars)
        e.insert(v.section(QLatin1Char('='), 0, 0), v.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(e);
    const QStringList args{QStringLiteral("--gtest_filter=ZVSaveHelper.DISABLED_Run"),
                           QStringLiteral("--gtest_also_run_disabled_tests")};
    if (prefix.isEmpty()) {
        p.start(QCoreApplication::applicationFilePath(), args);
    } else {
        QString cmd = prefix + QLatin1Char(' ') + QCoreApplication::applicationFilePath();
        for (const QString &a : args)
            cmd += QStringLiteral(" '") + a + QLatin1Char('\'');
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), cmd});
    }
    HelperResult r;
    if (!p.waitForStarted(30000))
        return r;
    if (killAfterMs >= 0) {
        while (!r.output.contains("undo ") && p.waitForReadyRead(30000))
            r.output += p.readAllStandardOutput();
        QThread::msleep(unsigned(killAfterMs));
        ::kill(pid_t(p.processId()), SIGKILL);
    }
    p.waitForFinished(120000);
    r.output += p.readAllStandardOutput() + p.readAllStandardError();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    for (const QByteArray &line : r.output.split('\n'))
        if (line.startsWith("undo "))
            r.undoFolder = QString::fromLocal8Bit(line.mid(5));
    return r;
}

// Whether any file in the folder holds exactly these bytes.
bool folderHolds(const QString &folder, const QByteArray &bytes)
{
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (ZarvoTest::readFile(QDir(folder).filePath(name)) == bytes)
            return true;
    return false;
}

// The names in the folder that in-place saves give their staged files and copies.
QStringList hiddenSaveFiles(const QString &folder)
{
    QStringList names;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith(QLatin1String(".zarvo-")) || name.startsWith(QLatin1String("._.zarvo-")))
            names.append(name);
    return names;
}

class SaveTest : public ActionTest {
protected:
    // The only entry: a fresh kick.wav, with "Undo Enabled" set and the Undo folder empty;
    // what the file and its folder held then.
    struct Kick {
        std::shared_ptr<ZVFileEntry> entry;
        QByteArray before;
        QStringList names;
    };
    Kick freshKick(bool undo)
    {
        VLDefaults::standardUserDefaults().setObject(undo, QString::fromLatin1(ZVDefaultsKey::kUndoEnabled));
        ZVWorkspace::workspace()->tree().rootGroup()->removeAllEntries();
        Kick k;
        k.entry = addFile(QStringLiteral("kick.wav"));
        k.before = ZarvoTest::readFile(k.entry->path());
        k.names = namesIn(dir);
        VLFile::emptyDirectoryAtPath(ZVSaveInfo::undoDirectory());
        return k;
    }
    // A 16-bit stereo WAVE of the helper's size, and the bytes its save produces.
    void makeSource()
    {
        source = QDir(dir).filePath(QStringLiteral("kick.wav"));
        EntryFixtures::writeSox(source, 2, 44100, 16, 1.0);
        oldBytes = ZarvoTest::readFile(source);
        const QString reference = ZarvoTest::makeTempDir(QStringLiteral("reference")) + QStringLiteral("/kick.wav");
        ASSERT_TRUE(VLFile::copyPath(source, reference));
        const HelperResult r = runHelper({QStringLiteral("ZV_HELPER_FILE=") + reference});
        ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
        newBytes = ZarvoTest::readFile(reference);
        ASSERT_NE(newBytes, oldBytes);
    }
    // After a kill and the recovery of the next launch: the path holds the complete old
    // or new file; with undo the old one lives on; no hidden file of the save is left.
    void expectNothingLost(const HelperResult &r, const std::string &what, bool undo = true)
    {
        SCOPED_TRACE(what);
        ASSERT_FALSE(r.undoFolder.isEmpty()) << r.output.toStdString();
        const QString support = QFileInfo(r.undoFolder).path();
        ZVSaveJournal::recoverInterruptedSaves(support);
        EXPECT_EQ(hiddenSaveFiles(dir), QStringList());
        EXPECT_EQ(QDir(ZVSaveJournal::directory(support)).entryList(QDir::Files | QDir::Hidden), QStringList());
        const QByteArray now = ZarvoTest::readFile(source);
        qsizetype differs = 0;
        while (differs < std::min(now.size(), newBytes.size()) && now[differs] == newBytes[differs])
            ++differs;
        EXPECT_TRUE(now == oldBytes || now == newBytes)
            << "the path holds " << now.size() << " other bytes (new: " << newBytes.size() << ", first difference at "
            << differs << ": " << now.mid(differs - 16, 48).toHex().toStdString() << " / "
            << newBytes.mid(differs - 16, 48).toHex().toStdString() << ")";
        if (now != oldBytes && undo) {
            EXPECT_TRUE(!r.undoFolder.isEmpty() && folderHolds(r.undoFolder, oldBytes)) << "the old file is gone";
        }
        // Put the old file back for the next row.
        ZarvoTest::writeFile(source, oldBytes);
    }

    QString source;
    QByteArray oldBytes;
    QByteArray newBytes;
};

} // namespace

// The helper: saves ZV_HELPER_FILE in place with a constant result; ZV_HELPER_KILL_STAGE
// (with ZV_HELPER_KILL_COUNT, the occurrence) kills it there. ZV_HELPER_MODE "loop"
// runs the processing loop instead and checks that it failed with ZV_HELPER_CODE,
// leaving the file and its folder as they were. ZV_HELPER_HOLD waits after the save to be
// killed.
TEST(ZVSaveHelper, DISABLED_Run)
{
    const QString path = env("ZV_HELPER_FILE");
    ASSERT_FALSE(path.isEmpty());
    ZVAction::registerClass<TestWriteAction>();
    const QString undo = ZVSaveInfo::undoDirectory();
    std::printf("undo %s\n", qPrintable(undo));
    std::fflush(stdout);
    const QByteArray stage = env("ZV_HELPER_KILL_STAGE").toLatin1();
    const int count = std::max(1, env("ZV_HELPER_KILL_COUNT").toInt());
    if (!stage.isEmpty()) {
        auto seen = std::make_shared<std::atomic<int>>(0);
        VLFileTesting::setStageHook([stage, count, seen](const char *s, const QString &) {
            if (stage == s && ++*seen == count)
                ::raise(SIGKILL);
            return 0;
        });
    }
    if (env("ZV_HELPER_MODE") == QLatin1String("run")) {
        // A run to new files beside the source, as the actions make them.
        auto entry = ZVFileEntry::createWithPath(path);
        ASSERT_TRUE(entry);
        auto action = ZVAction::createWithClassName(QString::fromLatin1(TestWriteAction::kClassName));
        ZVFileEntryArray results;
        VLError error;
        action->processEntries(
            {entry, entry},
            {{"destination", QVariantMap{{"toNewFile", true}, {"addToList", false}}}, {"frames", quint64(kHelperFrames)}},
            results, &error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        return;
    }
    if (env("ZV_HELPER_MODE") == QLatin1String("loop")) {
        // Copy the source in first: a mount may hide what was there before.
        const QString folder = env("ZV_HELPER_DIR");
        const QString local = QDir(folder).filePath(QStringLiteral("kick.wav"));
        ASSERT_TRUE(VLFile::copyPath(path, local) || VLFile::existsAtPath(local));
        const QByteArray before = ZarvoTest::readFile(local);
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        // Where mounting is refused, the file layer fails as the mount would: writes past
        // the space left, or every new file in a read-only folder.
        WriteFailures::FullFolder full(QStringLiteral("ZV_HELPER_DIR"));
        if (env("ZV_HELPER_READ_ONLY") == QLatin1String("1"))
            VLFileTesting::setStageHook([root = folder + QLatin1Char('/')](const char *stage, const QString &p) {
                return qstrcmp(stage, "create") == 0 && p.startsWith(root) ? EROFS : 0;
            });
        auto entry = ZVFileEntry::createWithPath(local);
        ASSERT_TRUE(entry);
        auto action = ZVAction::createWithClassName(QString::fromLatin1(TestWriteAction::kClassName));
        ZVFileEntryArray results;
        VLError error;
        action->processEntries({entry},
                               {{"destination", QVariantMap{{"toNewFile", env("ZV_HELPER_NEW") == QLatin1String("1")}}},
                                {"frames", quint64(env("ZV_HELPER_FRAMES").toUInt())}},
                               results, &error);
        EXPECT_EQ(error.code(), env("ZV_HELPER_CODE").toInt()) << error.description().toStdString();
        EXPECT_FALSE(error.description().isEmpty());
        EXPECT_EQ(ZarvoTest::readFile(local), before);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), names);
        EXPECT_TRUE(QDir(undo).entryList(QDir::Files | QDir::Hidden).isEmpty());
        if (env("ZV_HELPER_READ_ONLY") == QLatin1String("1"))
            VLFileTesting::setStageHook({});
        return;
    }
    auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    auto writer = VLAudioFileWriter::createWithAudioFile(*file);
    // The analysis record carries the time it was made: without it every run writes the
    // same bytes, so the reference run tells what a complete new file is.
    writer->setWriteAnalysis(false);
    if (env("ZV_HELPER_MODE") == QLatin1String("tidewell"))
        writer->setFormat(VLFourCC("TDWL"));
    ASSERT_TRUE(writeConstant(*writer, 0.5f, kHelperFrames));
    VLError error;
    if (env("ZV_HELPER_MODE") == QLatin1String("new")) {
        EXPECT_FALSE(saveNewFileToPath(*writer, path, false, &error).isEmpty()) << error.description().toStdString();
    } else if (env("ZV_HELPER_MODE") == QLatin1String("tidewell")) {
        // Replaces the document beside the source.
        EXPECT_TRUE(writer->saveWithInstructions({{"path", QFileInfo(path).absolutePath() + QStringLiteral("/kick")}},
                                                 &error))
            << error.description().toStdString();
    } else {
        const auto save = saveInPlaceOf(*writer, *file, env("ZV_HELPER_UNDO") != QLatin1String("0"), &error);
        ASSERT_TRUE(save) << error.description().toStdString();
    }
    // A kill timed after the save must still find the process: its home, Undo folder
    // and all, goes when it exits.
    if (env("ZV_HELPER_HOLD") == QLatin1String("1"))
        QThread::sleep(120);
}

TEST_F(SaveTest, KilledAtEveryStepLosesNothing)
{
    ASSERT_NO_FATAL_FAILURE(makeSource());
    const std::vector<std::pair<const char *, int>> steps = {
        {"write", 1},  {"write", 3},  {"write-at", 1}, {"undo-copy", 1}, {"staging", 1},
        {"staged", 1}, {"replace", 1}, {"replaced", 1},
    };
    for (const bool undo : {true, false}) {
        for (const auto &[stage, count] : steps) {
            // Without undo a save of one file keeps no copy: that step is not there.
            if (!undo && qstrcmp(stage, "undo-copy") == 0)
                continue;
            const HelperResult r = runHelper({QStringLiteral("ZV_HELPER_FILE=") + source,
                                              QStringLiteral("ZV_HELPER_KILL_STAGE=") + QString::fromLatin1(stage),
                                              QStringLiteral("ZV_HELPER_KILL_COUNT=%1").arg(count),
                                              QStringLiteral("ZV_HELPER_UNDO=%1").arg(int(undo))});
            EXPECT_TRUE(r.crashed) << stage << " was never reached: " << r.output.toStdString();
            expectNothingLost(r, std::string(stage) + " #" + std::to_string(count) + (undo ? "" : ", undo off"), undo);
        }
    }
}

TEST_F(SaveTest, KilledAtRandomTimesLosesNothing)
{
    ASSERT_NO_FATAL_FAILURE(makeSource());
    const quint32 seed = env("ZV_SAVE_SEED").isEmpty() ? QRandomGenerator::global()->generate()
                                                       : env("ZV_SAVE_SEED").toUInt();
    std::cout << "[ random kill times, seed " << seed << " (ZV_SAVE_SEED repeats it) ]\n";
    QRandomGenerator random(seed);
    for (int round = 0; round < 8; ++round) {
        const int ms = int(random.bounded(60));
        const bool undo = round % 2 == 0;
        const HelperResult r = runHelper({QStringLiteral("ZV_HELPER_FILE=") + source,
                                          QStringLiteral("ZV_HELPER_UNDO=%1").arg(int(undo)),
                                          QStringLiteral("ZV_HELPER_HOLD=1")},
                                         {}, ms);
        EXPECT_TRUE(r.crashed) << "the helper ended before its kill: " << r.output.toStdString();
        expectNothingLost(r, "seed " + std::to_string(seed) + ", killed after " + std::to_string(ms) + " ms" +
                                 (undo ? "" : ", undo off"),
                          undo);
    }
}

namespace {

// Every file below the folder (hidden ones included) with the SHA-256 of its bytes.
std::map<QString, QByteArray> checksums(const QString &folder)
{
    std::map<QString, QByteArray> sums;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        sums[QDir(folder).relativeFilePath(path)] =
            QCryptographicHash::hash(ZarvoTest::readFile(path), QCryptographicHash::Sha256).toHex();
    }
    return sums;
}

// The hidden names of saves below the folder, files and folders alike.
QStringList hiddenSaveItems(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (ZVSaveJournal::isHiddenSaveName(QFileInfo(path).fileName()))
            names.append(QDir(folder).relativeFilePath(path));
    }
    return names;
}

} // namespace

// A save killed between staging its new files and renaming them into place: an in-place
// save, a new-file save, a run's second new file (its run records the folder, not each
// name) and a Tidewell document replacing another. The launch's recovery
// leaves no hidden file of ours, and every file that was there is intact (checksum); once
// the document's rename is done, the new document stands complete.
TEST_F(SaveTest, KilledBetweenStagingAndRenameLeavesNoHiddenFile)
{
    ASSERT_NO_FATAL_FAILURE(makeSource());
    // The document the Tidewell rows replace.
    const HelperResult first = runHelper({QStringLiteral("ZV_HELPER_FILE=") + source,
                                          QStringLiteral("ZV_HELPER_MODE=tidewell")});
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    const QString document = dir + QStringLiteral("/kick.tdwl");
    const QStringList parts = QDir(document).entryList(QDir::Files);
    ASSERT_EQ(parts, (QStringList{"kick.00", "kick.01", "kick.info"}));
    struct Row {
        const char *mode;
        const char *stage;
        bool renamed; // the new file or document is in place when the process dies
    };
    const Row rows[] = {
        {"inplace", "staged", false},  {"inplace", "replace", false}, {"new", "staged", false},
        {"new", "replace", false},     {"tidewell", "staged", false}, {"tidewell", "replace", false},
        {"tidewell", "replaced", true}, {"run", "staged", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.mode) + ", killed at " + row.stage);
        auto before = checksums(dir);
        const bool run = QByteArray(row.mode) == "run";
        const HelperResult r = runHelper({QStringLiteral("ZV_HELPER_FILE=") + source,
                                          QStringLiteral("ZV_HELPER_MODE=") + QString::fromLatin1(row.mode),
                                          QStringLiteral("ZV_HELPER_KILL_STAGE=") + QString::fromLatin1(row.stage),
                                          QStringLiteral("ZV_HELPER_KILL_COUNT=") + (run ? "2" : "1")});
        EXPECT_TRUE(r.crashed) << row.stage << " was never reached: " << r.output.toStdString();
        ASSERT_FALSE(r.undoFolder.isEmpty()) << r.output.toStdString();
        EXPECT_FALSE(hiddenSaveItems(dir).isEmpty()) << "the kill left nothing to recover";
        ZVSaveJournal::recoverInterruptedSaves(QFileInfo(r.undoFolder).path());
        EXPECT_EQ(hiddenSaveItems(dir), QStringList());
        auto after = checksums(dir);
        if (run) {
            // The run's first new file was in place before the kill: it stays.
            QStringList added;
            for (const auto &[name, sum] : after)
                if (!before.count(name))
                    added.append(name);
            EXPECT_EQ(added.size(), 1) << added.join(QLatin1Char(' ')).toStdString();
            for (const QString &name : added)
                after.erase(name);
        }
        if (row.renamed) {
            // The new document replaced the old one whole.
            EXPECT_EQ(QDir(document).entryList(QDir::Files), parts);
            for (const QString &part : parts) {
                before.erase(QStringLiteral("kick.tdwl/") + part);
                after.erase(QStringLiteral("kick.tdwl/") + part);
            }
        }
        EXPECT_EQ(after, before);
    }
}

// A full disk at each step: a clear error, the file and its folder as they were, no
// kept copy left behind.
TEST_F(SaveTest, FullDiskAtEveryStepLosesNothing)
{
    struct Row {
        const char *stage;
        int occurrence;
        bool newFile;
    };
    const std::vector<Row> rows = {
        {"write", 1, false},     // the header before the samples
        {"write", 3, false},     // the samples
        {"write-at", 1, false},  // the header's sizes at the end
        {"undo-copy", 1, false}, {"staging", 1, false}, {"staged", 1, false}, {"replace", 1, false},
        {"new-file", 1, true},   {"write", 3, true},
    };
    for (const bool undo : {true, false}) {
        for (const Row &row : rows) {
            // Without undo a save of one file keeps no copy: that step is not there.
            if (!undo && qstrcmp(row.stage, "undo-copy") == 0)
                continue;
            SCOPED_TRACE(std::string(row.stage) + " #" + std::to_string(row.occurrence) + (row.newFile ? " new" : "") +
                         (undo ? "" : ", undo off"));
            const auto [kick, before, names] = freshKick(undo);
            auto seen = std::make_shared<int>(0);
            VLFileTesting::setStageHook([row, seen](const char *s, const QString &) {
                return QByteArray(s) == row.stage && ++*seen == row.occurrence ? ENOSPC : 0;
            });
            ZVFileEntryArray results;
            const VLError e = run({kick}, {{"destination", row.newFile ? newFile() : inPlace()}, {"frames", 100000}},
                                  &results);
            VLFileTesting::setStageHook({});
            EXPECT_GE(*seen, row.occurrence) << "the step was never reached";
            EXPECT_EQ(e.code(), ZVActionResult::kModalError);
            EXPECT_TRUE(e.description().contains(QStringLiteral("space")) ||
                        (e.underlyingError() && e.underlyingError()->description().contains(QStringLiteral("space"))))
                << e.description().toStdString();
            EXPECT_TRUE(results.empty());
            EXPECT_EQ(ZarvoTest::readFile(kick->path()), before);
            EXPECT_EQ(namesIn(dir), names);
            EXPECT_TRUE(QDir(ZVSaveInfo::undoDirectory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
            EXPECT_EQ(kick->path(), dir + QStringLiteral("/kick.wav"));
        }
    }
    VLDefaults::standardUserDefaults().setObject(true, QString::fromLatin1(ZVDefaultsKey::kUndoEnabled));
}

// A real full disk: a small tmpfs, mounted in a mount namespace of the helper's own.
TEST_F(SaveTest, SmallTmpfsLosesNothing)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("unshare"), QStringLiteral("mount"));
    const QString mountPoint = ZarvoTest::makeTempDir(QStringLiteral("tmpfs"));
    const QString src = QDir(dir).filePath(QStringLiteral("small.wav"));
    EntryFixtures::writeSox(src, 2, 44100, 16, 0.2);
    const QString prefix =
        QStringLiteral("unshare -m sh -c 'mount -t tmpfs -o size=160k tmpfs \"$0\" || exit 77; exec \"$@\"' '%1'")
            .arg(mountPoint);
    for (const bool toNewFile : {false, true}) {
        const QStringList vars{QStringLiteral("ZV_HELPER_FILE=") + src, QStringLiteral("ZV_HELPER_MODE=loop"),
                               QStringLiteral("ZV_HELPER_DIR=") + mountPoint, QStringLiteral("ZV_HELPER_FRAMES=400000"),
                               QStringLiteral("ZV_HELPER_CODE=-999"),
                               QStringLiteral("ZV_HELPER_NEW=%1").arg(int(toNewFile))};
        HelperResult r = runHelper(vars, prefix);
        if (r.exitCode == 77) // mounting refused: the same space, as the file layer's
            r = runHelper(vars + QStringList{QStringLiteral("%1=%2").arg(
                                     QLatin1String(WriteFailures::kInjectedSpaceVariable)).arg(160 * 1024)});
        EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    }
}

// An unwritable folder, for every user (root included): a read-only bind mount.
TEST_F(SaveTest, ReadOnlyMountIsRefused)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("unshare"), QStringLiteral("mount"));
    const QString folder = ZarvoTest::makeTempDir(QStringLiteral("ro"));
    const QString src = QDir(dir).filePath(QStringLiteral("small.wav"));
    EntryFixtures::writeSox(src, 2, 44100, 16, 0.05);
    ASSERT_TRUE(VLFile::copyPath(src, folder + QStringLiteral("/kick.wav")));
    const QString prefix = QStringLiteral("unshare -m sh -c 'mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro "
                                          "\"$0\" \"$0\" || exit 77; exec \"$@\"' '%1'")
                               .arg(folder);
    for (const bool toNewFile : {false, true}) {
        const QStringList vars{QStringLiteral("ZV_HELPER_FILE=") + src, QStringLiteral("ZV_HELPER_MODE=loop"),
                               QStringLiteral("ZV_HELPER_DIR=") + folder, QStringLiteral("ZV_HELPER_FRAMES=100"),
                               QStringLiteral("ZV_HELPER_CODE=-6"),
                               QStringLiteral("ZV_HELPER_NEW=%1").arg(int(toNewFile))};
        HelperResult r = runHelper(vars, prefix);
        if (r.exitCode == 77) // mounting refused: every new file there fails with EROFS instead
            r = runHelper(vars + QStringList{QStringLiteral("ZV_HELPER_READ_ONLY=1")});
        EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    }
}

// A record whose kept copy went missing is neither restored nor switched: nothing moves.
TEST_F(SaveTest, MissingCopyChangesNothing)
{
    const auto a = addFile(QStringLiteral("a.aif"));
    const auto b = addFile(QStringLiteral("b.aif"));
    ASSERT_TRUE(run({a, b}, {{"destination", inPlace()}, {"format", quint64(VLFourCC("WAVE"))}}).isNull());
    ASSERT_EQ(record.didProcess.size(), 1u);
    ZVSaveInfoList undo;
    ASSERT_TRUE(ZVSaveInfo::listFromData(record.didProcess[0].value("undoList").toByteArray(), &undo));
    ASSERT_EQ(undo.size(), 2u);
    ASSERT_TRUE(VLFile::deleteFileAtPath(undo[1].undoPaths()[0]));
    const QStringList names = namesIn(dir);
    const ZVSaveInfo kept = undo[1];
    VLError e;
    EXPECT_FALSE(undo[1].restorePaths(&e));
    EXPECT_FALSE(e.isNull());
    EXPECT_FALSE(undo[1].switchPaths());
    EXPECT_EQ(undo[1], kept);
    EXPECT_EQ(namesIn(dir), names);
    // The other record still restores.
    EXPECT_TRUE(undo[0].restorePaths());
    EXPECT_TRUE(VLFile::existsAtPath(dir + QStringLiteral("/a.aif")));
    EXPECT_FALSE(VLFile::existsAtPath(dir + QStringLiteral("/a.wav")));

    // Archives that are no records are refused whole.
    ZVSaveInfo read;
    EXPECT_FALSE(ZVSaveInfo::fromArchive(QVariantMap{{"currentPaths", QVariantList{1}},
                                                     {"formerPaths", QVariantList{}},
                                                     {"undoPaths", QVariantList{}}},
                                         &read));
    // A save may change the number of files, but each kept copy belongs to one former path.
    EXPECT_TRUE(ZVSaveInfo::fromArchive(QVariantMap{{"currentPaths", QStringList{"/a-L", "/a-R"}},
                                                    {"formerPaths", QStringList{"/a"}},
                                                    {"undoPaths", QStringList{"/u/a_1"}}},
                                        &read));
    EXPECT_FALSE(ZVSaveInfo::fromArchive(QVariantMap{{"currentPaths", QStringList{"/a"}},
                                                     {"formerPaths", QStringList{"/a-L", "/a-R"}},
                                                     {"undoPaths", QStringList{"/u/a-L_1"}}},
                                         &read));
    EXPECT_FALSE(ZVSaveInfo::listFromData("not a list", &undo));
}

// A rename that fails after the first member of a split set was replaced, with undo and
// without: the members already replaced get their old files back, and no kept copy,
// staged file or record is left. Rows without a failure: without undo the copies go.
TEST_F(SaveTest, RenameFailingPartWayPutsTheSetBack)
{
    struct Row {
        bool undo;
        int err; // 0: the save succeeds
        bool renamed; // the result changes format, so the members get new names
    };
    const std::vector<Row> rows = {
        {false, ENOSPC, false}, {false, EIO, false}, {true, ENOSPC, false}, {true, EIO, false},
        {false, EIO, true},     {true, ENOSPC, true}, {false, 0, false},    {true, 0, false},
        {false, 0, true},
    };
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.undo ? "undo" : "undo off") + ", " + (row.err ? strerror(row.err) : "no failure") +
                     (row.renamed ? ", renamed" : ""));
        ZVWorkspace::workspace()->tree().rootGroup()->removeAllEntries();
        auto &defaults = VLDefaults::standardUserDefaults();
        defaults.setObject(true, QString::fromLatin1(ZVDefaultsKey::kUndoEnabled));
        const QString base = QStringLiteral("Organ%1").arg(++index);
        const auto organ = addFile(base + QStringLiteral(".wav"));
        ASSERT_TRUE(run({organ}, {{"destination", inPlace()}, {"interleaved", false}}).isNull());
        const QStringList members{dir + "/" + base + "-L.wav", dir + "/" + base + "-R.wav"};
        ASSERT_EQ(organ->path(), members[0]);
        const QByteArray left = ZarvoTest::readFile(members[0]);
        const QByteArray right = ZarvoTest::readFile(members[1]);
        const QStringList names = namesIn(dir);
        const QString undoFolder = ZVSaveInfo::undoDirectory();
        VLFile::emptyDirectoryAtPath(undoFolder);

        defaults.setObject(row.undo, QString::fromLatin1(ZVDefaultsKey::kUndoEnabled));
        auto seen = std::make_shared<int>(0);
        auto firstReplaced = std::make_shared<bool>(false);
        const QString firstTarget = row.renamed ? dir + "/" + base + "-L.aif" : members[0];
        VLFileTesting::setStageHook([row, seen, firstReplaced, firstTarget, left](const char *s, const QString &) {
            if (QByteArray(s) != "replace" || ++*seen != 2)
                return 0;
            *firstReplaced = VLFile::existsAtPath(firstTarget) && ZarvoTest::readFile(firstTarget) != left;
            return row.err;
        });
        QVariantMap instructions{{"destination", inPlace()}, {"interleaved", false}, {"value", 0.75}};
        if (row.renamed)
            instructions.insert("format", quint64(VLFourCC("AIFF")));
        const VLError e = run({organ}, instructions);
        VLFileTesting::setStageHook({});
        EXPECT_EQ(hiddenSaveFiles(dir), QStringList());
        EXPECT_EQ(QDir(ZVSaveJournal::directory()).entryList(QDir::Files | QDir::Hidden), QStringList());
        if (row.err == 0) {
            EXPECT_TRUE(e.isNull()) << e.description().toStdString();
            EXPECT_EQ(!QDir(undoFolder).entryList(QDir::Files | QDir::Hidden).isEmpty(), row.undo);
            EXPECT_NE(ZarvoTest::readFile(organ->path()), left);
            continue;
        }
        ASSERT_GE(*seen, 2) << "the second rename was never reached";
        EXPECT_TRUE(*firstReplaced) << "the first member was not replaced before the failure";
        EXPECT_EQ(e.code(), ZVActionResult::kModalError);
        const QString reason = QString::fromLocal8Bit(strerror(row.err));
        EXPECT_TRUE(e.description().contains(reason) ||
                    (e.underlyingError() && e.underlyingError()->description().contains(reason)))
            << e.description().toStdString();
        EXPECT_EQ(ZarvoTest::readFile(members[0]), left);
        EXPECT_EQ(ZarvoTest::readFile(members[1]), right);
        EXPECT_EQ(namesIn(dir), names);
        EXPECT_EQ(QDir(undoFolder).entryList(QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(organ->path(), members[0]);
    }
}

// Where the record of hidden files cannot be written, an in-place save makes none and
// changes nothing.
TEST_F(SaveTest, UnwritableRecordStopsTheSave)
{
    const QString journal = ZVSaveJournal::directory();
    VLFile::deleteFileAtPath(journal);
    ASSERT_TRUE(VLFile::createDirectoryAtPath(QFileInfo(journal).path()));
    ZarvoTest::writeFile(journal, "a file where the folder belongs");
    for (const bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undo" : "undo off");
        const auto [kick, before, names] = freshKick(undo);
        EXPECT_EQ(run({kick}, {{"destination", inPlace()}}).code(), ZVActionResult::kModalError);
        EXPECT_EQ(ZarvoTest::readFile(kick->path()), before);
        EXPECT_EQ(namesIn(dir), names);
        EXPECT_TRUE(QDir(ZVSaveInfo::undoDirectory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    VLFile::deleteFileAtPath(journal);
}

// Recovery deletes only what the record of an ended save lists and is still there:
// regular files with the hidden names of saves (the sidecar along), in its folders the
// hidden move copies made since it began, and in a run's folders its staged new files. A user's file, a link, an undo copy, other
// hidden names and the record of a save still running stay; a damaged record goes.
TEST_F(SaveTest, RecoveryRemovesOnlyHiddenFilesOfEndedSaves)
{
    enum class Kind { File, Link };
    struct Row {
        const char *name;
        Kind kind;
        bool listed;
        bool removed;
    };
    const std::vector<Row> rows = {
        {".zarvo-save-1700000000000000", Kind::File, true, true},
        {".zarvo-keep-1700000000000001", Kind::File, true, true},
        {"._.zarvo-keep-1700000000000001", Kind::File, false, true}, // the sidecar of a listed copy
        {".zarvo-keep-1700000000000002", Kind::File, false, false},  // not listed
        {"kick.wav", Kind::File, true, false},                       // a user's file
        {".zarvo-save-draft", Kind::File, true, false},
        {".zarvo-save-1700000000000003", Kind::Link, true, false},
        {".zarvo-move-2000000", Kind::File, false, true},    // a move copy since the save began
        {".zarvo-replace-2000001", Kind::File, false, true}, // the same for a replacing move
        {".zarvo-move-999999", Kind::File, false, false},    // older than the save
        {".zarvo-save-2000002", Kind::File, false, false},   // the folder scan is for move copies
    };
    QStringList listed;
    QStringList expectRemoved;
    for (const Row &row : rows) {
        const QString path = dir + "/" + QString::fromLatin1(row.name);
        if (row.kind == Kind::File)
            ZarvoTest::writeFile(path, row.name);
        else
            ASSERT_TRUE(QFile::link(dir + "/kick.wav", path));
        if (row.listed)
            listed.append(path);
        if (row.removed)
            expectRemoved.append(path);
    }
    const QString undoCopy = ZVSaveInfo::undoDirectory() + QStringLiteral("/kick_1700000000000004.wav");
    ZarvoTest::writeFile(undoCopy, "undo copy");
    listed.append(undoCopy);

    const QString journalDir = ZVSaveJournal::directory();
    ASSERT_TRUE(VLFile::createDirectoryAtPath(journalDir));
    // A record left by a process that has ended (a pid above any the kernel gives).
    ASSERT_TRUE(VLPropertyList::writeToFile(QVariantMap{{"process", QStringLiteral("2147483646 1")},
                                                        {"since", qint64(1000000)},
                                                        {"paths", listed},
                                                        {"folders", QStringList{dir}}},
                                            journalDir + "/save-ended.plist"));
    // A run's record of the folder its new files were staged in: the staged names since it
    // began (sidecars along) go, older ones and the rest stay.
    const QString runFolder = dir + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(runFolder));
    const QStringList runNames{".zarvo-save-2000010", "._.zarvo-save-2000010", ".zarvo-save-999990",
                               ".zarvo-keep-2000011", "take.wav"};
    for (const QString &name : runNames)
        ZarvoTest::writeFile(runFolder + "/" + name, name.toLatin1());
    expectRemoved += QStringList{runFolder + "/.zarvo-save-2000010", runFolder + "/._.zarvo-save-2000010"};
    ASSERT_TRUE(VLPropertyList::writeToFile(QVariantMap{{"process", QStringLiteral("2147483646 1")},
                                                        {"since", qint64(1000000)},
                                                        {"paths", QStringList()},
                                                        {"folders", QStringList{runFolder}},
                                                        {"saveFolders", QStringList{runFolder}}},
                                            journalDir + "/save-run-ended.plist"));
    ZarvoTest::writeFile(journalDir + "/save-damaged.plist", "not a property list");
    // A save of this process that is still going on.
    const QString running = dir + "/.zarvo-save-3000000";
    ZarvoTest::writeFile(running, "being staged");
    ZVSaveJournal live;
    ASSERT_TRUE(live.record({running}, {dir}));

    QStringList removed = ZVSaveJournal::recoverInterruptedSaves();
    removed.sort();
    expectRemoved.sort();
    EXPECT_EQ(removed, expectRemoved);
    for (const Row &row : rows)
        EXPECT_EQ(QFileInfo(dir + "/" + QString::fromLatin1(row.name)).exists() ||
                      QFileInfo(dir + "/" + QString::fromLatin1(row.name)).isSymLink(),
                  !row.removed)
            << row.name;
    EXPECT_EQ(QDir(runFolder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{".zarvo-keep-2000011", ".zarvo-save-999990", "take.wav"}));
    EXPECT_EQ(ZarvoTest::readFile(undoCopy), QByteArray("undo copy"));
    EXPECT_EQ(ZarvoTest::readFile(running), QByteArray("being staged"));
    EXPECT_EQ(QDir(journalDir).entryList(QDir::Files).size(), 1);
    live.end();
    EXPECT_TRUE(QDir(journalDir).entryList(QDir::Files).isEmpty());
    VLFile::deleteFileAtPath(ZVSaveInfo::undoDirectory() + QStringLiteral("/kick_1700000000000004.wav"));
}

// A record's rewrite that a killed process left half done goes at the next launch; one of
// a process still running (this one: a save going on) stays.
TEST_F(SaveTest, RecoveryRemovesHalfWrittenRecordsOfEndedProcesses)
{
    const QString journalDir = ZVSaveJournal::directory();
    ASSERT_TRUE(VLFile::createDirectoryAtPath(journalDir));
    const QString ended = journalDir + QStringLiteral("/save-2147483646-1-1.plist.part");
    const QString running = journalDir + QStringLiteral("/save-%1-1-1.plist.part").arg(::getpid());
    ZarvoTest::writeFile(ended, "half a record");
    ZarvoTest::writeFile(running, "half a record");
    ZVSaveJournal::recoverInterruptedSaves();
    EXPECT_FALSE(QFileInfo::exists(ended));
    EXPECT_TRUE(QFileInfo::exists(running));
    VLFile::deleteFileAtPath(running);
}

// A file the user agreed to replace in the save panel comes back too when a later rename
// of the set fails; without a failure it is replaced and no copy of it stays.
TEST_F(SaveTest, FileChosenForReplacingComesBackAfterAFailure)
{
    int index = 0;
    for (const bool undo : {true, false}) {
        for (const int err : {ENOSPC, 0}) {
            SCOPED_TRACE(std::string(undo ? "undo" : "undo off") + (err ? ", failing" : ", no failure"));
            ZVWorkspace::workspace()->tree().rootGroup()->removeAllEntries();
            auto &defaults = VLDefaults::standardUserDefaults();
            defaults.setObject(true, QString::fromLatin1(ZVDefaultsKey::kUndoEnabled));
            const QString base = QStringLiteral("Pad%1").arg(++index);
            const auto pad = addFile(base + QStringLiteral(".wav"));
            ASSERT_TRUE(run({pad}, {{"destination", inPlace()}, {"interleaved", false}}).isNull());
            const QString chosen = dir + "/" + base + "-L.aif";
            ZarvoTest::writeFile(chosen, "someone else's file");
            const QStringList members{dir + "/" + base + "-L.wav", dir + "/" + base + "-R.wav"};
            const QByteArray left = ZarvoTest::readFile(members[0]);
            const QByteArray right = ZarvoTest::readFile(members[1]);
            const QStringList names = namesIn(dir);
            VLFile::emptyDirectoryAtPath(ZVSaveInfo::undoDirectory());

            defaults.setObject(undo, QString::fromLatin1(ZVDefaultsKey::kUndoEnabled));
            presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0});
            presenter->setPaths({chosen});
            VLPrompts::setPresenter(presenter);
            auto seen = std::make_shared<int>(0);
            VLFileTesting::setStageHook([err, seen](const char *s, const QString &) {
                return QByteArray(s) == "replace" && ++*seen == 2 ? err : 0;
            });
            const VLError e = run({pad}, {{"destination", inPlace()},
                                          {"interleaved", false},
                                          {"format", quint64(VLFourCC("AIFF"))}});
            VLFileTesting::setStageHook({});
            EXPECT_EQ(presenter->pathRequests().size(), 1u);
            EXPECT_EQ(hiddenSaveFiles(dir), QStringList());
            if (err == 0) {
                EXPECT_TRUE(e.isNull()) << e.description().toStdString();
                EXPECT_NE(ZarvoTest::readFile(chosen), QByteArray("someone else's file"));
                continue;
            }
            EXPECT_EQ(e.code(), ZVActionResult::kModalError);
            EXPECT_EQ(ZarvoTest::readFile(chosen), QByteArray("someone else's file"));
            EXPECT_EQ(ZarvoTest::readFile(members[0]), left);
            EXPECT_EQ(ZarvoTest::readFile(members[1]), right);
            EXPECT_EQ(namesIn(dir), names);
            EXPECT_EQ(QDir(ZVSaveInfo::undoDirectory()).entryList(QDir::Files | QDir::Hidden), QStringList());
        }
    }
}
