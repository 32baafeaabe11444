// Move To and Copy To as runs of the work thread: a few files or many, another file
// system, Stop midway and a destination that fills up. Every file's bytes are checked
// with sha256sum, and no file may be lost or left half-written, whatever ends the run.
#include "RunFixtures.h"

#include "CopyGate.h"
#include "WriteFailures.h"
#include "ZarvoTest.h"

#include "VLBase.h"
#include "VLFile.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVProgressModel.h"
#include "ZVWorkspaceFiles.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <map>

using namespace RunFixtures;
namespace Files = ZVWorkspaceFiles;

namespace {

// sha256sum's digest of each file, by file name.
std::map<QString, QString> digests(const QStringList &paths)
{
    std::map<QString, QString> out;
    if (paths.isEmpty())
        return out;
    const auto r = ZarvoTest::run(QStringLiteral("sha256sum"), paths);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QByteArray &line : r.out.split('\n')) {
        const qsizetype gap = line.indexOf("  ");
        if (gap > 0)
            out[QFileInfo(QString::fromUtf8(line.mid(gap + 2))).fileName()] = QString::fromLatin1(line.left(gap));
    }
    return out;
}

QStringList pathsOf(const std::vector<std::shared_ptr<ZVFileEntry>> &files)
{
    QStringList paths;
    for (const auto &f : files)
        paths << f->path();
    return paths;
}

// Everything in a folder, hidden names too (a staged copy left behind would be one).
QStringList everythingIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

dev_t deviceOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(0);
}

class ZVFileTransferThreadsTest : public RunTest {
protected:
    void TearDown() override
    {
        VLFileTesting::setStageHook({});
        ws->tree().loader().waitUntilIdle(20000);
        ws->tree().selection().setEntries({});
        ws->tree().rootGroup()->removeAllEntries();
        for (const QString &folder : m_otherDeviceFolders)
            QDir(folder).removeRecursively();
        RunTest::TearDown();
    }
    // A new folder on another file system than the test's files (a tmpfs), or empty.
    QString otherDeviceFolder()
    {
        for (const QString &root : {QStringLiteral("/dev/shm"), qEnvironmentVariable("XDG_RUNTIME_DIR")}) {
            if (root.isEmpty() || deviceOf(root) == deviceOf(dir) || deviceOf(root) == 0)
                continue;
            QByteArray pattern = QFile::encodeName(root + QStringLiteral("/zarvo-transfer-XXXXXX"));
            if (::mkdtemp(pattern.data())) {
                m_otherDeviceFolders << QFile::decodeName(pattern);
                return m_otherDeviceFolders.back();
            }
        }
        return {};
    }
    // The run the command just asked for, once it has begun; 0 when it ran here and now.
    ZVRunTag startedRun(const CallbackRecorder &recorder) const
    {
        if (!ws->runController().isWorking())
            return 0;
        ZVRunTag tag = 0;
        // An analysis may come first: the transfer is the run that moves or copies.
        pumpUntil([&] {
            for (const Callback &c : recorder.all()) {
                const QString title = c.argument.toMap().value(ZVProgressModel::kTitleKey).toString();
                if (c.name == QLatin1String("willProcessWithAction") && (title == "Moving..." || title == "Copying..."))
                    tag = c.tag;
            }
            return tag != 0;
        });
        return tag;
    }

private:
    QStringList m_otherDeviceFolders;
};

} // namespace

// A few files or many, on this file system or another: one run on the work thread with a
// step per file, the bytes intact, moved entries at their new place, copies in the new
// group. The window never waits for a copy.
TEST_F(ZVFileTransferThreadsTest, EveryMoveAndCopyGoesToTheWorkThread)
{
    ZARVO_REQUIRE_ORACLE(ZarvoTest::missingPrograms({QStringLiteral("sha256sum")}));
    const QString shm = otherDeviceFolder();
    ZARVO_REQUIRE_ORACLE(shm.isEmpty() ? std::string("a writable tmpfs beside the test files (/dev/shm)") : std::string());
    struct Case {
        const char *what;
        bool move;
        int count;
        bool otherDevice;
    };
    const Case cases[] = {
        {"many files moved", true, 24, false},
        {"many files copied into a new group", false, 24, false},
        {"two files moved", true, 2, false},
        {"two files copied into a new group", false, 2, false},
        {"two files moved to another file system", true, 2, true},
        {"two files copied to another file system", false, 2, true},
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString stem = QStringLiteral("r%1_").arg(row);
        const QString dest = c.otherDevice ? QDir(shm).filePath(stem) : QDir(dir).filePath(stem + "dest");
        ASSERT_TRUE(QDir().mkpath(dest));
        ++row;
        const auto files = addFiles(c.count, stem);
        const QStringList sources = pathsOf(files);
        const auto before = digests(sources);
        ws->tree().selection().setEntries(ZVEntryArray(files.begin(), files.end()));

        CallbackRecorder recorder(ws);
        std::shared_ptr<ZVEntry> group;
        if (c.move)
            Files::moveToFolder(ws, dest);
        else
            group = Files::copyToFolder(ws, dest, true);
        const ZVRunTag tag = startedRun(recorder);
        ASSERT_NE(tag, 0u) << "the command ran here and now";
        ASSERT_TRUE(waitForEnd(recorder, tag));

        const auto calls = recorder.of(tag);
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[1].name, "willProcessWithAction");
        const QVariantMap start = calls[1].argument.toMap();
        EXPECT_EQ(start.value(ZVProgressModel::kTitleKey).toString(), c.move ? "Moving..." : "Copying...");
        EXPECT_EQ(start.value(ZVProgressModel::kMaximumKey).toInt(), c.count);
        EXPECT_EQ(recorder.namesOf(tag).count("didProcessEntry"), c.count);
        EXPECT_EQ(calls.back().name, "endProcess");
        EXPECT_EQ(calls.back().argument.toInt(), 0);
        EXPECT_EQ(ws->runController().progressModel().title(), "Process successful");
        EXPECT_TRUE(presenter->shown().empty());

        QStringList targets;
        for (const QString &p : sources)
            targets << QDir(dest).filePath(QFileInfo(p).fileName());
        EXPECT_EQ(digests(targets), before);
        EXPECT_EQ(everythingIn(dest).size(), c.count) << everythingIn(dest).join(", ").toStdString();
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(QFileInfo::exists(sources[i]), !c.move) << sources[i].toStdString();
        if (c.move) {
            EXPECT_EQ(pathsOf(files), targets);
        } else {
            ASSERT_NE(group, nullptr);
            EXPECT_EQ(ws->tree().rootGroup()->entries().back(), group);
            EXPECT_EQ(ws->tree().selection().entries(), ZVEntryArray{group});
            QStringList copies;
            for (const auto &e : group->entries())
                copies << e->path();
            EXPECT_EQ(copies, targets);
            EXPECT_EQ(pathsOf(files), sources) << "the originals' entries stay";
        }
        ws->tree().loader().waitUntilIdle(20000);
        pumpUntil([this] { return !ws->runController().isWorking(); });
        ws->tree().rootGroup()->removeAllEntries();
    }
}

// Stop while a file crosses to another file system: that file ends whole, the files
// before it stay moved with their entries following, the rest stay where they were.
TEST_F(ZVFileTransferThreadsTest, StopMidwayKeepsWhatIsDoneAndLosesNothing)
{
    ZARVO_REQUIRE_ORACLE(ZarvoTest::missingPrograms({QStringLiteral("sha256sum")}));
    const QString dest = otherDeviceFolder();
    ZARVO_REQUIRE_ORACLE(dest.isEmpty() ? std::string("a writable tmpfs beside the test files (/dev/shm)") : std::string());
    const int count = 20, stopAt = 5;
    const auto files = addFiles(count, QStringLiteral("s"), 22050);
    const QStringList sources = pathsOf(files);
    const auto before = digests(sources);

    // The fifth file's copy waits, half-way, until main has pressed Stop.
    CopyGate gate(stopAt);
    ws->tree().selection().setEntries(ZVEntryArray(files.begin(), files.end()));
    CallbackRecorder recorder(ws);
    Files::moveToFolder(ws, dest);
    const ZVRunTag tag = startedRun(recorder);
    ASSERT_NE(tag, 0u);
    ASSERT_TRUE(pumpUntil([&] { return gate.reached() && ws->runController().runs().shownRun() == tag; }));
    ws->runController().stopWorkflow();
    gate.release();
    ASSERT_TRUE(waitForEnd(recorder, tag));

    EXPECT_EQ(recorder.of(tag).back().argument.toInt(), int(VLProgressStopped));
    EXPECT_EQ(ws->runController().progressModel().title(), "Process stopped");
    EXPECT_EQ(recorder.namesOf(tag).count("didProcessEntry"), stopAt);
    QStringList moved = everythingIn(dest), expected;
    for (int i = 0; i < stopAt; ++i)
        expected << QFileInfo(sources[i]).fileName();
    expected.sort();
    EXPECT_EQ(moved, expected) << "no staged copy is left";

    QStringList now;
    for (int i = 0; i < count; ++i) {
        const QString there = QDir(dest).filePath(QFileInfo(sources[i]).fileName());
        const bool done = i < stopAt;
        EXPECT_EQ(QFileInfo::exists(sources[i]), !done) << i;
        EXPECT_EQ(files[size_t(i)]->path(), done ? there : sources[i]) << i;
        now << (done ? there : sources[i]);
    }
    EXPECT_EQ(digests(now), before);
}

// The child's side of the full destination: Copy To, then Move To, into a tmpfs that
// runs out of space after a few files.
TEST_F(ZVFileTransferThreadsTest, DISABLED_FullDestinationChild)
{
    WriteFailures::FullFolder full(QStringLiteral("ZARVO_TRANSFER_FULL"));
    ASSERT_FALSE(full.root().isEmpty());
    const int count = 20;
    const auto files = addFiles(count, QStringLiteral("full"), 22050);
    const QStringList sources = pathsOf(files);
    const auto before = digests(sources);
    const auto names = [&] {
        QStringList n;
        for (const QString &p : sources)
            n << QFileInfo(p).fileName();
        return n;
    }();

    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "Move To" : "Copy To");
        const QString dest = QDir(full.root()).filePath(move ? "moved" : "copied");
        ASSERT_TRUE(QDir().mkpath(dest));
        full.fill(5 * 48000);
        ws->tree().selection().setEntries(ZVEntryArray(files.begin(), files.end()));
        CallbackRecorder recorder(ws);
        const size_t alertsBefore = presenter->shown().size();
        if (move)
            Files::moveToFolder(ws, dest);
        else
            Files::copyToFolder(ws, dest, false);
        const ZVRunTag tag = startedRun(recorder);
        ASSERT_NE(tag, 0u);
        ASSERT_TRUE(waitForEnd(recorder, tag));
        ws->tree().loader().waitUntilIdle(20000);

        // Whatever arrived is whole; no staged copy is left behind.
        const QStringList arrived = everythingIn(dest);
        for (const QString &name : arrived)
            EXPECT_TRUE(names.contains(name)) << name.toStdString();
        QStringList arrivedPaths;
        for (const QString &name : arrived)
            arrivedPaths << QDir(dest).filePath(name);
        for (const auto &[name, digest] : digests(arrivedPaths))
            EXPECT_EQ(digest, before.at(name)) << name.toStdString();
        // Each file is where it was or where it went, never gone.
        QStringList now;
        for (int i = 0; i < count; ++i) {
            const QString there = QDir(dest).filePath(names[i]);
            const bool went = QFileInfo::exists(there);
            if (!went || !move)
                now << sources[i];
            if (move) {
                EXPECT_NE(QFileInfo::exists(sources[i]), went) << i;
                EXPECT_EQ(files[size_t(i)]->path(), went ? there : sources[i]) << i;
            }
        }
        for (const auto &[name, digest] : digests(now))
            EXPECT_EQ(digest, before.at(name)) << name.toStdString();
        // A real tmpfs is another file system, so a move copies too; the injected full
        // disk lies beside the files, where a move is a rename and needs no room.
        if (!move || !full.injected()) {
            EXPECT_LT(arrived.size(), count);
            EXPECT_GT(arrived.size(), 0);
            ASSERT_EQ(presenter->shown().size(), alertsBefore + 1) << "one alert for all that failed";
            const VLPrompt alert = presenter->shown().back();
            EXPECT_EQ(alert.identifier, move ? "ZVEntry:Move Failed" : "ZVEntry:Copy Failed");
            const QStringList listed = alert.informativeText.section(QStringLiteral(": "), 1).split(QStringLiteral(", "));
            for (const QString &name : names)
                EXPECT_EQ(listed.contains(name), !arrived.contains(name)) << name.toStdString();
        }
        full.empty();
    }
}

TEST_F(ZVFileTransferThreadsTest, AFullDestinationKeepsEveryFileWhole)
{
    ZARVO_REQUIRE_ORACLE(ZarvoTest::missingPrograms({QStringLiteral("sha256sum")}));
    const auto run = WriteFailures::runOnSmallTmpfs(
        QStringLiteral("ZVFileTransferThreadsTest.DISABLED_FullDestinationChild"), QStringLiteral("ZARVO_TRANSFER_FULL"),
        4 * 1024 * 1024);
    WriteFailures::expectOneTestPassed(run.result);
}
