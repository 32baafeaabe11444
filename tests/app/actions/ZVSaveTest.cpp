// Saves under failure: a helper process killed at every step of an in-place save and
// at seeded random times, a full disk at every step (injected, and a small tmpfs), a
// read-only mount, and restores whose kept copy went missing.
//
// The helper is this test program itself, running ZVSaveHelper.DISABLED_Run with its
// orders in the environment; it prints its Undo folder before it starts.
#include "ActionFixtures.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLFile.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZVWriterExtension.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <iostream>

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

class SaveTest : public ActionTest {
protected:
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
    // After a kill: the path holds the complete old or new file; the old one lives on.
    void expectNothingLost(const HelperResult &r, const std::string &what)
    {
        SCOPED_TRACE(what);
        const QByteArray now = ZarvoTest::readFile(source);
        qsizetype differs = 0;
        while (differs < std::min(now.size(), newBytes.size()) && now[differs] == newBytes[differs])
            ++differs;
        EXPECT_TRUE(now == oldBytes || now == newBytes)
            << "the path holds " << now.size() << " other bytes (new: " << newBytes.size() << ", first difference at "
            << differs << ": " << now.mid(differs - 16, 48).toHex().toStdString() << " / "
            << newBytes.mid(differs - 16, 48).toHex().toStdString() << ")";
        if (now != oldBytes) {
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
// leaving the file and its folder as they were.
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
    if (env("ZV_HELPER_MODE") == QLatin1String("loop")) {
        // Copy the source in first: a mount may hide what was there before.
        const QString folder = env("ZV_HELPER_DIR");
        const QString local = QDir(folder).filePath(QStringLiteral("kick.wav"));
        ASSERT_TRUE(VLFile::copyPath(path, local) || VLFile::existsAtPath(local));
        const QByteArray before = ZarvoTest::readFile(local);
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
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
        return;
    }
    auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    auto writer = VLAudioFileWriter::createWithAudioFile(*file);
    // The analysis record carries the time it was made: without it every run writes the
    // same bytes, so the reference run tells what a complete new file is.
    writer->setWriteAnalysis(false);
    ASSERT_TRUE(writeConstant(*writer, 0.5f, kHelperFrames));
    VLError error;
    const auto save = saveInPlaceOf(*writer, *file, true, &error);
    ASSERT_TRUE(save) << error.description().toStdString();
}

TEST_F(SaveTest, KilledAtEveryStepLosesNothing)
{
    ASSERT_NO_FATAL_FAILURE(makeSource());
    const std::vector<std::pair<const char *, int>> steps = {
        {"write", 1},  {"write", 3},  {"write-at", 1}, {"undo-copy", 1}, {"staging", 1},
        {"staged", 1}, {"replace", 1}, {"replaced", 1},
    };
    for (const auto &[stage, count] : steps) {
        const HelperResult r = runHelper({QStringLiteral("ZV_HELPER_FILE=") + source,
                                          QStringLiteral("ZV_HELPER_KILL_STAGE=") + QString::fromLatin1(stage),
                                          QStringLiteral("ZV_HELPER_KILL_COUNT=%1").arg(count)});
        EXPECT_TRUE(r.crashed) << stage << " was never reached: " << r.output.toStdString();
        expectNothingLost(r, std::string(stage) + " #" + std::to_string(count));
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
        const HelperResult r = runHelper({QStringLiteral("ZV_HELPER_FILE=") + source}, {}, ms);
        expectNothingLost(r, "seed " + std::to_string(seed) + ", killed after " + std::to_string(ms) + " ms");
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
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.stage) + " #" + std::to_string(row.occurrence) + (row.newFile ? " new" : ""));
        ZVWorkspace::workspace()->rootGroup()->removeAllEntries();
        const auto kick = addFile(QStringLiteral("kick.wav"));
        const QByteArray before = ZarvoTest::readFile(kick->path());
        const QStringList names = namesIn(dir);
        VLFile::emptyDirectoryAtPath(ZVSaveInfo::undoDirectory());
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
        const HelperResult r =
            runHelper({QStringLiteral("ZV_HELPER_FILE=") + src, QStringLiteral("ZV_HELPER_MODE=loop"),
                       QStringLiteral("ZV_HELPER_DIR=") + mountPoint, QStringLiteral("ZV_HELPER_FRAMES=400000"),
                       QStringLiteral("ZV_HELPER_CODE=-999"), QStringLiteral("ZV_HELPER_NEW=%1").arg(int(toNewFile))},
                      prefix);
        if (r.exitCode == 77)
            GTEST_SKIP() << "small tmpfs row: mounting refused here";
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
        const HelperResult r = runHelper({QStringLiteral("ZV_HELPER_FILE=") + src, QStringLiteral("ZV_HELPER_MODE=loop"),
                                          QStringLiteral("ZV_HELPER_DIR=") + folder, QStringLiteral("ZV_HELPER_FRAMES=100"),
                                          QStringLiteral("ZV_HELPER_CODE=-6"),
                                          QStringLiteral("ZV_HELPER_NEW=%1").arg(int(toNewFile))},
                                         prefix);
        if (r.exitCode == 77)
            GTEST_SKIP() << "read-only mount row: mounting refused here";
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
    EXPECT_FALSE(ZVSaveInfo::fromArchive(QVariantMap{{"currentPaths", QStringList{"/a", "/b"}},
                                                     {"formerPaths", QStringList{"/a"}},
                                                     {"undoPaths", QStringList{}}},
                                         &read));
    EXPECT_FALSE(ZVSaveInfo::listFromData("not a list", &undo));
}
