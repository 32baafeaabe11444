/*
 * Checks that one running instance serves every launch: the first takes a lock and listens, later
 * ones send it their paths and exit. The tests climb in scale, from the bytes of the message and
 * the privacy of the runtime folder to a claim and server inside this process, and last to real
 * child processes driven by signals. The process tests learn how the children fare from exit
 * codes, error output and shared files: the log, the socket, the Undo folder and the saved
 * defaults.
 */
#include "ZVAppTestSupport.h"

#include "ZVSingleInstance.h"
#include "ZarvoTest.h"

#include "VLFile.h"
#include "VLPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtEndian>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Builds the first 12 bytes of a message by hand: 8 bytes of magic, then the payload length, high
// byte first, so 3 becomes 00 00 00 03. Being separate from encode(), it can state lengths that
// encode() would refuse. The magic must hold at least 8 characters.
QByteArray header(const char *magic, quint32 length)
{
    QByteArray b(magic, 8);
    char l[4];
    qToBigEndian(length, l);
    return b + QByteArray(l, 4);
}

// What a listener makes of the bytes it has so far.
TEST(ZVHandOverTest, MessagesAreVersionedAndBounded)
{
    const QStringList paths{QStringLiteral("/tmp/a b.wav"), QStringLiteral("/tmp/line\nbreak.aif"),
                            QStringLiteral("/tmp/Ünïcode/Kits")};
    const QByteArray whole = ZVHandOver::encode(paths);
    const struct {
        const char *name;
        QByteArray bytes;
        bool valid;
        bool complete;
    } rows[] = {
        {"whole", whole, true, true},
        {"part of the magic", whole.left(3), true, false},
        {"header only", whole.left(12), true, false},
        {"one byte short", whole.chopped(1), true, false},
        {"one byte more", whole + 'x', false, false},
        {"another version", QByteArray("ZVOPEN02") + whole.mid(8), false, false},
        {"not ours", QByteArray("GET / HTTP/1.1\r\n"), false, false},
        {"length past the bound", header(ZVHandOver::kMagic, quint32(ZVHandOver::kMaxPayloadBytes + 1)), false, false},
        {"path not ended", header(ZVHandOver::kMagic, 3) + "abc", false, false},
        {"no paths", header(ZVHandOver::kMagic, 0), true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QStringList decoded;
        // Starts out true, so the rows that expect false also prove that decode() writes the flag
        // when it rejects the bytes.
        bool complete = true;
        // Validity and completeness are separate answers: the first 3 bytes are valid but
        // incomplete, so more may follow, while a byte too many is refused outright.
        EXPECT_EQ(ZVHandOver::decode(row.bytes, &decoded, &complete), row.valid);
        EXPECT_EQ(complete, row.complete);
        if (row.complete && row.bytes == whole) {
            EXPECT_EQ(decoded, paths);
        }
    }
    // The path alone fills the payload bound, so whatever ends it goes over, and the answer is
    // empty rather than a cut-off message.
    EXPECT_TRUE(ZVHandOver::encode({QString(int(ZVHandOver::kMaxPayloadBytes), QLatin1Char('x'))}).isEmpty());
}

// The fallback runtime folder and ours inside it are used only when private.
TEST(ZVHandOverTest, RuntimeFolderMustBePrivate)
{
    const QString root = ZVAppTest::isolateFolders(QStringLiteral("runtime"));
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QString tmp = root + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    qputenv("TMPDIR", QFile::encodeName(tmp));
    // Without this variable runtimeDir() has to fall back to a folder under TMPDIR, which already
    // points into the test's own root.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString fallback = VLPaths::runtimeDir();
    // Fatal on purpose: the steps below loosen and delete this folder, which must not happen
    // outside the test's root.
    ASSERT_TRUE(fallback.startsWith(tmp));

    QString problem;
    const QString dir = VLPaths::privateRuntimeDirectory(&problem);
    EXPECT_EQ(dir, fallback + QStringLiteral("/Velmora")) << problem.toStdString();
    // In Qt's permission bits 0x0070 is the group and 0x0007 is everyone else, so an owner-only
    // folder leaves 0.
    EXPECT_EQ(QFile::permissions(fallback) & 0x0077, 0) << "group and others get nothing";

    // A folder that already exists is judged again and not quietly repaired: read and search
    // rights for others are enough to refuse it.
    QFile::setPermissions(fallback, QFile::permissions(fallback) | QFile::ReadOther | QFile::ExeOther);
    EXPECT_TRUE(VLPaths::privateRuntimeDirectory(&problem).isEmpty());
    EXPECT_TRUE(problem.contains(fallback));

    QDir(fallback).removeRecursively();
    const QString elsewhere = ZarvoTest::makeTempDir(QStringLiteral("planted"));
    // The link's target is itself owner-only, so the refusal must come from the link and not from
    // loose permissions.
    QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QFile::link(elsewhere, fallback));
    EXPECT_TRUE(VLPaths::privateRuntimeDirectory(&problem).isEmpty()) << "a link is refused";
    EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/Velmora")));

    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (savedTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
}

// A launch while the holder is there hands its paths over and is acknowledged; once the
// holder goes, the next launch takes the lock.
TEST(ZVHandOverTest, SecondClaimHandsOverInProcess)
{
    ZVAppTest::isolateFolders(QStringLiteral("claim"));
    ZVInstanceClaim first = ZVInstanceClaim::claim({});
    ASSERT_EQ(first.outcome, ZVInstanceClaim::Outcome::Primary) << first.message.toStdString();
    // The claim moves into the server, which holds the lock from here until it is destroyed.
    auto server = std::make_unique<ZVInstanceServer>(std::move(first));
    ASSERT_TRUE(server->listen());
    QSignalSpy received(server.get(), &ZVInstanceServer::filesReceived);

    // Another launch, served by this thread's event loop while it waits.
    const auto claimAside = [](const QStringList &paths, std::chrono::milliseconds wait) {
        // -1 means no answer yet, which relies on the Outcome values not being negative.
        std::atomic<int> outcome{-1};
        std::thread second([&] { outcome = int(ZVInstanceClaim::claim(paths, wait).outcome); });
        QElapsedTimer t;
        t.start();
        // The server can reply only while this thread processes events; a bare join() would block
        // it until the claim's wait ran out.
        while (outcome.load() < 0 && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        second.join();
        return ZVInstanceClaim::Outcome(outcome.load());
    };
    EXPECT_EQ(claimAside({QStringLiteral("/x/b.wav")}, 5s), ZVInstanceClaim::Outcome::HandedOver);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0][0].toStringList(), QStringList{QStringLiteral("/x/b.wav")});

    // While the holder is quitting it takes nothing: the sender is told, not acknowledged.
    server->setAccepting([] { return false; });
    EXPECT_EQ(claimAside({QStringLiteral("/x/c.wav")}, 1s), ZVInstanceClaim::Outcome::Failed);
    EXPECT_EQ(received.size(), 1);

    server.reset();
    ZVInstanceClaim next = ZVInstanceClaim::claim({}, 1s);
    EXPECT_EQ(next.outcome, ZVInstanceClaim::Outcome::Primary) << next.message.toStdString();
}

// --- The program itself -------------------------------------------------------------------

class ZVProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = ZVAppTest::isolateFolders(QStringLiteral("program"));
        m_env = ZVAppTest::programEnvironment();
    }
    void TearDown() override
    {
        for (auto &p : m_processes)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }

    // The fixture owns the process. The returned pointer stays good when the vector grows, because
    // the vector holds pointers and not the processes themselves.
    QProcess *start(const QStringList &arguments, const QString &workingDirectory = {})
    {
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess *p = m_processes.back().get();
        p->setProcessEnvironment(m_env);
        p->setWorkingDirectory(workingDirectory);
        p->start(ZVAppTest::programPath(), arguments);
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    // Waits (bounded) until the log says the window opened and the socket listens.
    bool waitUntilRunning()
    {
        const QString socket = VLPaths::runtimeDir() + QStringLiteral("/Velmora/Zarvo.socket");
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            // A line left by an earlier launch counts too, so a test that starts another holder
            // must remove the log first.
            const QByteArray log = ZarvoTest::readFile(VLPaths::logFile());
            if (log.contains("launch: window open") && QFileInfo::exists(socket))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Both negative results lie outside the range of exit codes: -100 for a process still running
    // after ms, -200 for one ended by a signal. A process that timed out is left for TearDown() to
    // kill.
    static int finish(QProcess *p, int ms = 60000)
    {
        if (!p->waitForFinished(ms))
            return -100;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -200;
    }

    QString m_root;
    QProcessEnvironment m_env;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// A second launch gives its file to the running one and leaves its Undo copies alone.
TEST_F(ZVProgramTest, SecondLaunchHandsOverAndKeepsUndo)
{
    ZARVO_REQUIRE_PYTHON_MODULE("plistlib", "json");
    const QStringList wavs = ZVAppTest::writeWavs(m_root, {QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    const QString &a = wavs[0];
    const QString &b = wavs[1];
    QProcess *first = start({a});
    ASSERT_TRUE(waitUntilRunning()) << first->readAllStandardError().toStdString();
    const QString undo = VLPaths::supportDirectory() + QStringLiteral("/Undo/planted.wav");
    ZarvoTest::writeFile(undo, "undo copy of a file processed in place");

    // The bare name means b.wav only in this working directory, which the first process was not
    // given, so the path must be made absolute before it is sent.
    QProcess *second = start({QStringLiteral("b.wav")}, m_root);
    EXPECT_EQ(finish(second), 0) << second->readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(undo)) << "the second launch emptied the first one's Undo folder";

    // The running one saves both when it quits.
    QElapsedTimer t;
    // The second launch exiting with 0 does not show that the first has dealt with the file, so
    // the log is polled before the signal goes out.
    t.start();
    while (!ZarvoTest::readFile(VLPaths::logFile()).contains("open files: 1") && t.elapsed() < 20000)
        QThread::msleep(50);
    ::kill(pid_t(first->processId()), SIGTERM);
    // 0 needs an orderly exit: a process simply killed by SIGTERM would give -200.
    EXPECT_EQ(finish(first), 0);
    EXPECT_FALSE(QFileInfo::exists(undo)) << "quitting empties Undo";
    EXPECT_EQ(ZVAppTest::savedEntryPaths(ZVAppTest::readDefaultsWithPlistlib(VLPaths::defaultsFile())),
              (QStringList{a, b}));
}

// The lock of a killed instance does not stand in the way; a live holder that does not
// answer makes the launch fail without touching anything.
TEST_F(ZVProgramTest, StaleLockIsTakenOverAndASilentHolderRefused)
{
    QProcess *killed = start({});
    ASSERT_TRUE(waitUntilRunning());
    ::kill(pid_t(killed->processId()), SIGKILL);
    killed->waitForFinished(10000);
    // Otherwise the killed instance's line would satisfy waitUntilRunning() before the new one is
    // up.
    QFile::remove(VLPaths::logFile());

    QProcess *next = start({});
    ASSERT_TRUE(waitUntilRunning()) << next->readAllStandardError().toStdString();

    const QString undo = VLPaths::supportDirectory() + QStringLiteral("/Undo/planted.wav");
    ZarvoTest::writeFile(undo, "undo copy");
    ::kill(pid_t(next->processId()), SIGSTOP);
    // A stopped process keeps its lock and listening socket but runs no code, so this launch finds
    // a holder that cannot reply.
    QProcess *blocked = start({m_root});
    // Stored and checked later, so the holder is resumed whatever the result.
    const int rc = finish(blocked);
    ::kill(pid_t(next->processId()), SIGCONT);
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(blocked->readAllStandardError().contains("does not answer"));
    EXPECT_TRUE(QFileInfo::exists(undo));

    ::kill(pid_t(next->processId()), SIGINT);
    EXPECT_EQ(finish(next), 0);
}

} // namespace
