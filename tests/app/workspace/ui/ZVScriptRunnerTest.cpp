// zarvo-script against the real `zarvo`, offscreen: what a shell sees (exit status,
// output, messages) and what happens to the files, compared with sox.
#include "ZVAppTestSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include "script/Client.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>

namespace {

struct Outcome {
    // Stays -1 for a run that did not exit normally, a value no test expects.
    int exitCode = -1;
    QString out;
    QString err;
};

QString runnerPath()
{
    return QFileInfo(ZVAppTest::programPath()).absolutePath() + QStringLiteral("/zarvo-script");
}

// Raw digest bytes, not hex: good for comparing with another result of this function, not with
// ZVScenario::sha256.
QByteArray sha256(const QString &path)
{
    return QCryptographicHash::hash(ZarvoTest::readFile(path), QCryptographicHash::Sha256);
}

// Zarvo processes of this build whose environment names `runtime` (ours alone: each test
// has its own runtime folder).
// The Zarvos running with `runtime` as their runtime folder.
QList<pid_t> zarvoProcessesOf(const QString &runtime)
{
    // Walks /proc and keeps a process only if both its executable and its environment match. The
    // executable alone would also catch Zarvos of other tests running at the same time.
    QList<pid_t> found;
    const QString program = QFileInfo(ZVAppTest::programPath()).canonicalFilePath();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Names that are not numbers, such as "self" or "meminfo", convert to 0 and are passed
        // over.
        if (pid.toInt() <= 0)
            continue;
        // Both sides are canonical paths, so a build folder reached through a symbolic link still
        // matches. A process that ended meanwhile, or whose link may not be read, resolves to an
        // empty path and is left out.
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != program)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // The entries of environ are separated by NUL bytes. Comparing a whole entry keeps a
        // runtime of /tmp/a/runtime from matching /tmp/a/runtime2, which a search in the raw text
        // would not.
        if (environ.open(QIODevice::ReadOnly) &&
            environ.readAll().split('\0').contains("XDG_RUNTIME_DIR=" + QFile::encodeName(runtime)))
            found.append(pid_t(pid.toInt()));
    }
    return found;
}

int zarvoProcessesWith(const QString &runtime) { return int(zarvoProcessesOf(runtime).size()); }

// Ends the Zarvos of `runtime` that no QProcess of the test owns, as a user's quit would.
void endZarvoProcessesWith(const QString &runtime)
{
    for (pid_t pid : zarvoProcessesOf(runtime))
        ::kill(pid, SIGTERM);
    // Waits up to 60 s (600 times 100 ms) by scanning /proc again, because these processes are not
    // children that a QProcess here could wait for.
    for (int i = 0; i < 600 && zarvoProcessesWith(runtime) > 0; ++i)
        QThread::msleep(100);
    EXPECT_EQ(zarvoProcessesWith(runtime), 0) << "a Zarvo did not end at SIGTERM";
}

} // namespace

// Runs zarvo-script as a shell would and checks its status, output and files. A Zarvo comes into
// being in two ways: startZarvo() runs one as the member zarvo, or the runner starts one itself,
// which is then found only through its runtime folder. Tests that need a Zarvo already answering
// must call startZarvo() first.
class ZVScriptRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
        root = ZVAppTest::isolateFolders(QStringLiteral("script"));
        runtime = root + QStringLiteral("/runtime");
        work = ZarvoTest::makeTempDir(QStringLiteral("work"));
        env = ZVAppTest::programEnvironment();
        // The path startZarvo() polls and the tests probe; it has to be the one the program
        // listens at for this runtime folder.
        socket = runtime + QStringLiteral("/Velmora/Zarvo.script");
    }
    void TearDown() override
    {
        // The fixture's own process ends first, through its QProcess, so that whatever the /proc
        // scan still finds was started by a runner. This also runs after a failed assertion, so no
        // Zarvo outlives its test.
        if (zarvo.state() != QProcess::NotRunning) {
            ::kill(pid_t(zarvo.processId()), SIGTERM);
            EXPECT_TRUE(zarvo.waitForFinished(60000));
        }
        // One a runner started and left running.
        if (zarvoProcessesWith(runtime) > 0)
            endZarvoProcessesWith(runtime);
    }

    // `zarvo` offscreen, answering at its socket.
    void startZarvo()
    {
        zarvo.setProcessEnvironment(env);
        zarvo.start(ZVAppTest::programPath(), {});
        ASSERT_TRUE(zarvo.waitForStarted());
        // A started process is not yet an answering one: the socket is polled for up to 60 s, so
        // that the first script finds this Zarvo and does not start another.
        for (int i = 0; i < 600 && !platform::script::isListening(socket); ++i)
            QThread::msleep(100);
        ASSERT_TRUE(platform::script::isListening(socket)) << zarvo.readAllStandardError().toStdString();
    }

    // Runs the runner once to its end. An empty program stands for the built runner, and an empty
    // environment for the fixture's env.
    Outcome script(const QStringList &args, const QByteArray &input = {}, const QString &program = {},
                   const QProcessEnvironment &environment = {})
    {
        QProcess p;
        p.setProcessEnvironment(environment.isEmpty() ? env : environment);
        // Scripts name their files relative to this folder, where sox() puts them.
        p.setWorkingDirectory(work);
        p.start(program.isEmpty() ? runnerPath() : program, args);
        p.write(input);
        // The end of input tells a runner reading its script from "-" that the script is complete;
        // without it the runner would go on waiting.
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(180000));
        // After a crash the exit code has no meaning, so it is replaced by -1.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    // Wraps the body in a tell block and hands it over on standard input, so no script file is
    // needed.
    Outcome tell(const QString &body, const QProcessEnvironment &environment = {})
    {
        return script({QStringLiteral("-")},
                      QStringLiteral("tell application \"Zarvo\"\n%1\nend tell\n").arg(body).toUtf8(), {},
                      environment);
    }
    // Makes a short mono-rate source in the work folder and returns its full path. The tone sweeps
    // from 300 to 900 Hz, so its reversal differs from the original; at 22050 Hz the default 0.05
    // s is about 1100 samples.
    QString sox(const QString &name, double seconds = 0.05)
    {
        const QString path = QDir(work).filePath(name);
        const auto r = ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"),
                                                              QStringLiteral("22050"), QStringLiteral("-b"),
                                                              QStringLiteral("16"), path, QStringLiteral("synth"),
                                                              QString::number(seconds), QStringLiteral("sine"),
                                                              QStringLiteral("300-900")});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return path;
    }

    QString root, runtime, work, socket;
    QProcessEnvironment env;
    QProcess zarvo;
};

// Three files reversed to new files from a script file with relative paths: the new
// entries are printed, and each new file is sox's reversal of its source.
TEST_F(ZVScriptRunnerTest, ReversesToNewFilesAsSoxDoes)
{
    startZarvo();
    const QStringList names{QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("c.wav")};
    QStringList sources;
    for (const QString &n : names)
        sources.append(sox(n));
    ZarvoTest::writeFile(QDir(work).filePath(QStringLiteral("rev.scpt")),
                         "tell application \"Zarvo\"\n"
                         "\tadd to list POSIX file \"a.wav\"\n"
                         "\tadd to list POSIX file \"b.wav\"\n"
                         "\tadd to list POSIX file \"c.wav\"\n"
                         "\treverse {entry \"a.wav\", entry \"b.wav\", entry \"c.wav\"} with to new file\n"
                         "end tell\n");
    const Outcome reversed = script({QStringLiteral("rev.scpt")});
    ASSERT_EQ(reversed.exitCode, 0) << reversed.err.toStdString();
    // One line per new entry.
    EXPECT_EQ(reversed.out.count(QLatin1Char('\n')), 3) << reversed.out.toStdString();
    EXPECT_FALSE(reversed.out.contains(QStringLiteral("entry \"a.wav\""))) << reversed.out.toStdString();

    const Outcome paths = tell(QStringLiteral("get path of entries"));
    ASSERT_EQ(paths.exitCode, 0) << paths.err.toStdString();
    QStringList made = paths.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Taking the sources out of all listed paths leaves the new files, still in list order. The
    // loop below relies on that order: made[0] must be the reversal of a.wav, made[1] that of
    // b.wav.
    for (const QString &s : sources)
        made.removeAll(s);
    ASSERT_EQ(made.size(), 3) << paths.out.toStdString();
    // A folder of its own, because the expected files carry the same names as the sources and
    // would overwrite them in the work folder.
    const QString oracle = ZarvoTest::makeTempDir(QStringLiteral("oracle"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(made[i].toStdString());
        EXPECT_TRUE(made[i].startsWith(work + QLatin1Char('/')));
        const QString expected = QDir(oracle).filePath(names[i]);
        ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {sources[i], expected, QStringLiteral("reverse")}).exitCode, 0);
        // Decoded audio is compared instead of file bytes, since the two writers may lay out their
        // headers differently.
        EXPECT_EQ(ZarvoTest::soxDecoded(made[i], 1), ZarvoTest::soxDecoded(expected, 1));
    }
}

// What a shell tests: the exit status and the message, for each way a script ends.
TEST_F(ZVScriptRunnerTest, ExitStatuses)
{
    startZarvo();
    const QString a = sox(QStringLiteral("a.wav"));
    ASSERT_EQ(tell(QStringLiteral("add to list POSIX file \"a.wav\"")).exitCode, 0);
    // Taken after the file is in the list and compared after the last row: none of the commands,
    // the timed-out reversal included, may change the source.
    const QByteArray before = sha256(a);
    ZarvoTest::writeFile(QDir(work).filePath(QStringLiteral("bad.scpt")),
                         "tell application \"Zarvo\"\n  frobnicate entries\nend tell\n");
    QProcessEnvironment shortWait = env;
    // One millisecond, so that the runner gives up before the reversal is answered. Only the row
    // for status 4 uses this environment.
    shortWait.insert(QStringLiteral("ZARVO_SCRIPT_TIMEOUT_MS"), QStringLiteral("1"));
    // The rows run in order against one Zarvo, and the last depends on the one before it. Expected
    // statuses: 0 for success, 1 for a command that failed, 2 for a script that could not be run
    // at all, 4 for no answer in time. An empty environment means the fixture's own.
    const struct {
        const char *name;
        QStringList args;
        QByteArray input;
        QProcessEnvironment environment;
        int exitCode;
        QString out;   // exactly
        QString err;   // contained
    } rows[] = {
        {"a value", {QStringLiteral("-")}, "tell application \"Zarvo\" to get undo enabled\n", {}, 0,
         QStringLiteral("true\n"), {}},
        {"a missing argument fails the run", {QStringLiteral("-")},
         "tell application \"Zarvo\" to convert format entry \"a.wav\"\n", {}, 1, {}, QStringLiteral("(8)")},
        {"an action without the settings it requires", {QStringLiteral("-")},
         "tell application \"Zarvo\" to compress entry \"a.wav\" threshold -10\n", {}, 1, {},
         QStringLiteral("Required instructions are missing. (8)")},
        {"a compile error names its place", {QStringLiteral("bad.scpt")}, {}, {}, 2, {},
         QStringLiteral("bad.scpt:2:3: ")},
        {"an unreadable file", {QStringLiteral("missing.scpt")}, {}, {}, 2, {}, QStringLiteral("missing.scpt")},
        {"no script", {}, {}, {}, 2, {}, QStringLiteral("usage: zarvo-script FILE|-")},
        {"an option", {QStringLiteral("--help")}, {}, {}, 2, {}, QStringLiteral("usage")},
        {"no answer in time", {QStringLiteral("-")},
         "tell application \"Zarvo\" to reverse entry \"a.wav\" with to new file\n", shortWait, 4, {}, {}},
        // The timed-out command was dropped: the next one is not refused as busy.
        {"after a timed-out command", {QStringLiteral("-")}, "tell application \"Zarvo\" to set undo enabled to yes\n",
         {}, 0, QString(), {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome o = script(row.args, row.input, {}, row.environment);
        EXPECT_EQ(o.exitCode, row.exitCode) << o.err.toStdString();
        // Output is compared only for successful rows, so the out field of a failing row is not
        // checked. An empty err likewise demands nothing, as every text contains it.
        if (row.exitCode == 0)
            EXPECT_EQ(o.out, row.out);
        EXPECT_TRUE(o.err.contains(row.err)) << o.err.toStdString();
    }
    EXPECT_EQ(sha256(a), before);
}

// No Zarvo answers and none is beside the runner: 3. Without a display the runner starts
// the one beside it offscreen and ends it afterwards.
TEST_F(ZVScriptRunnerTest, StartsTheZarvoBesideItWithoutADisplay)
{
    // A copy of the runner with its scripting.xml in the matching share folder but no zarvo next
    // to it, so the only thing it lacks is a program to start.
    const QString alone = ZarvoTest::makeTempDir(QStringLiteral("alone"));
    QDir(alone).mkpath(QStringLiteral("bin"));
    QDir(alone).mkpath(QStringLiteral("share/zarvo"));
    ASSERT_TRUE(QFile::copy(runnerPath(), alone + QStringLiteral("/bin/zarvo-script")));
    ASSERT_TRUE(QFile::copy(ZarvoTest::sourcePath(QStringLiteral("resources/scripting.xml")),
                            alone + QStringLiteral("/share/zarvo/scripting.xml")));
    QProcessEnvironment headless = env;
    headless.remove(QStringLiteral("DISPLAY"));
    headless.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Removed as well, so that running offscreen has to be the runner's own choice and not
    // something inherited from the test.
    headless.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const QByteArray get = "tell application \"Zarvo\" to get undo enabled\n";
    const Outcome unreachable = script({QStringLiteral("-")}, get, alone + QStringLiteral("/bin/zarvo-script"), headless);
    EXPECT_EQ(unreachable.exitCode, 3) << unreachable.err.toStdString();

    // The same script and environment, now with the built runner, which does have zarvo beside it.
    const Outcome started = script({QStringLiteral("-")}, get, {}, headless);
    EXPECT_EQ(started.exitCode, 0) << started.err.toStdString();
    EXPECT_EQ(started.out, QStringLiteral("true\n"));
    // Checked at once, without polling: the Zarvo must be gone by the time the runner returns.
    EXPECT_FALSE(platform::script::isListening(socket));
    EXPECT_EQ(zarvoProcessesWith(runtime), 0);
}

// With a display the runner starts Zarvo there as a person's own window, and leaves it
// running after the script: the user goes on working in it.
TEST_F(ZVScriptRunnerTest, StartsZarvoOnTheDisplayAndLeavesItRunning)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("Xvfb"));
    ZVAppTest::XSession x;
    ASSERT_TRUE(x.start()) << x.error().toStdString();
    // No startZarvo() here, so the answer can only come from a Zarvo the runner started.
    const Outcome started = tell(QStringLiteral("get undo enabled"), x.env());
    EXPECT_EQ(started.exitCode, 0) << started.err.toStdString();
    EXPECT_EQ(started.out, QStringLiteral("true\n"));
    EXPECT_TRUE(platform::script::isListening(socket));
    // Exactly one, so that the same count after the second script shows that it was reused.
    ASSERT_EQ(zarvoProcessesWith(runtime), 1);

    // The same Zarvo answers the next script; none is started beside it.
    const Outcome again = tell(QStringLiteral("get undo enabled"), x.env());
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(zarvoProcessesWith(runtime), 1);
    // Ended here and not left to TearDown, which runs only after x, the session whose display this
    // Zarvo uses, has gone out of scope.
    endZarvoProcessesWith(runtime);
}
