// zarvo-script against a stand-in application started beside it: exit statuses, output,
// where the script comes from, and the started application's end.
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/wait.h>

namespace {

// bin/zarvo-script, bin/zarvo (the stand-in) and share/zarvo/scripting.xml in a folder of
// their own, laid out as an installation.
QString install(bool withApplication)
{
    const QString root = ZarvoTest::makeTempDir(QStringLiteral("install"));
    QDir(root).mkpath(QStringLiteral("bin"));
    QDir(root).mkpath(QStringLiteral("share/zarvo"));
    // The runner is copied rather than linked, so its running executable lies inside this root,
    // and QFile::copy keeps the permission that lets it be started.
    EXPECT_TRUE(QFile::copy(ZarvoTest::builtPath("zarvo-script"), root + QStringLiteral("/bin/zarvo-script")));
    EXPECT_TRUE(QFile::copy(ZarvoTest::sourcePath(QStringLiteral("resources/scripting.xml")),
                            root + QStringLiteral("/share/zarvo/scripting.xml")));
    if (withApplication)
        EXPECT_TRUE(QFile::link(ZarvoTest::builtPath("echo-app"), root + QStringLiteral("/bin/zarvo")));
    return root;
}

// An exitCode of -1 stands for a run that did not end normally. It cannot be mistaken for the
// statuses 0 to 4 that the tests expect.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the installed runner once with the whole input and reads both streams after its end. The
// working directory matters because the tests pass relative script names.
Outcome runScript(const QString &root, const QStringList &args, const QByteArray &input,
                  const QString &workingDirectory, const QProcessEnvironment &environment)
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.setWorkingDirectory(workingDirectory);
    p.start(root + QStringLiteral("/bin/zarvo-script"), args);
    p.write(input);
    // Closing takes effect after the written bytes have gone out. A script on standard input ends
    // at end of file, so an open channel would keep the runner waiting.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120000));
    return Outcome{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                   QString::fromUtf8(p.readAllStandardError())};
}

QProcessEnvironment withoutDisplay(const QString &record)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("SCRIPT_TEST_RECORD"), record);
    return env;
}

bool processExists(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

} // namespace

TEST(ScriptRunnerTest, ExitStatusesAndOutput)
{
    const QString root = install(true);
    const QString work = ZarvoTest::makeTempDir(QStringLiteral("work"));
    const QString record = work + QStringLiteral("/started.txt");
    ZarvoTest::writeFile(work + QStringLiteral("/job.scpt"), "tell application \"Zarvo\" to get name of entries\n");
    ZarvoTest::writeFile(work + QStringLiteral("/bad.scpt"), "tell application \"Zarvo\"\nreverse entries speed 2\nend tell\n");
    const struct {
        const char *what;
        QStringList args;
        QByteArray input;
        QString timeoutMs;   // the default timeout's test seam; empty leaves it
        // 0 is a script that ran, 1 an error the application answered with, 2 a wrong command line
        // or a script that cannot be read or compiled, 3 an application lost or not reachable, 4 a
        // timeout.
        int exitCode;
        QString out;
        // A row that leaves this out checks nothing of standard error, while out is compared
        // whole, so an error row also requires that nothing was printed.
        QString err;   // contained in standard error
    } rows[] = {
        {"a file", {QStringLiteral("job.scpt")}, {}, {}, 0, QStringLiteral("name of every entry\n"), {}},
        {"standard input", {QStringLiteral("-")}, "get name of entry \"a\" of entry \"Drums\"", {}, 0,
         QStringLiteral("name of entry \"a\" of entry \"Drums\"\n"), {}},
        {"a list, one item a line", {QStringLiteral("-")}, "reverse {entry \"a\", entry 2}", {}, 0,
         QStringLiteral("entry \"a\"\nentry 2\n"), {}},
        {"a relative file", {QStringLiteral("-")}, "add to list POSIX file \"sub/k.wav\"", {}, 0,
         work + QStringLiteral("/sub/k.wav\n"), {}},
        {"a local value", {QStringLiteral("-")}, "{1, 2.5, \"x\"}", {}, 0, QStringLiteral("1\n2.5\nx\n"), {}},
        {"Zarvo's error", {QStringLiteral("-")}, "play", {}, 1, {}, QStringLiteral("The action is not available. (8)")},
        {"compile error", {QStringLiteral("bad.scpt")}, {}, {}, 2, {},
         QStringLiteral("bad.scpt:2:17: The command \u201Creverse\u201D has no parameter \u201Cspeed\u201D. (-2754)")},
        {"no file", {QStringLiteral("missing.scpt")}, {}, {}, 2, {}, QStringLiteral("missing.scpt")},
        {"no argument", {}, {}, {}, 2, {}, QStringLiteral("usage")},
        {"two arguments", {QStringLiteral("a"), QStringLiteral("b")}, {}, {}, 2, {}, QStringLiteral("usage")},
        {"an option", {QStringLiteral("-e")}, {}, {}, 2, {}, QStringLiteral("usage")},
        {"gone", {QStringLiteral("-")}, "remove from list entries", {}, 3, {}, QStringLiteral("(-609)")},
        {"timed out", {QStringLiteral("-")}, "with timeout of 1 second\nstop\nend timeout", {}, 4, {},
         QStringLiteral("(-1712)")},
        {"default timeout", {QStringLiteral("-")}, "stop", QStringLiteral("300"), 4, {}, QStringLiteral("(-1712)")},
    };
    for (const auto &row : rows) {
        // Built anew for each row, so the 300 ms of the default timeout row does not shorten the
        // others.
        QProcessEnvironment env = withoutDisplay(record);
        if (!row.timeoutMs.isEmpty())
            env.insert(QStringLiteral("ZARVO_SCRIPT_TIMEOUT_MS"), row.timeoutMs);
        const Outcome o = runScript(root, row.args, row.input, work, env);
        EXPECT_EQ(o.exitCode, row.exitCode) << row.what << ": " << o.err.toStdString();
        EXPECT_EQ(o.out, row.out) << row.what;
        EXPECT_TRUE(o.err.contains(row.err)) << row.what << ": " << o.err.toStdString();
    }
    // Every stand-in started offscreen and none is left.
    const QStringList started = QString::fromUtf8(ZarvoTest::readFile(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // An empty record would let the loop below pass without checking anything.
    EXPECT_FALSE(started.isEmpty());
    for (const QString &line : started) {
        // A line such as "4711 offscreen" is split at its first blank: section from 1 gives
        // offscreen, section 0 to 0 gives 4711.
        EXPECT_EQ(line.section(QLatin1Char(' '), 1), QStringLiteral("offscreen"));
        EXPECT_FALSE(processExists(line.section(QLatin1Char(' '), 0, 0).toLongLong())) << line.toStdString();
    }
}

TEST(ScriptRunnerTest, NoApplicationAnsweringAndNoneBesideIsUnreachable)
{
    const QString root = install(false);
    const QString work = ZarvoTest::makeTempDir(QStringLiteral("work"));
    const Outcome o = runScript(root, {QStringLiteral("-")}, "play", work, withoutDisplay(work + QStringLiteral("/r")));
    EXPECT_EQ(o.exitCode, 3) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains(root + QStringLiteral("/bin/zarvo"))) << o.err.toStdString();

    // A program that ends before it answers is not waited for.
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/false"), root + QStringLiteral("/bin/zarvo")));
    // /bin/false exits at once without answering, so the runner has to notice the end of the
    // process itself.
    const Outcome ended = runScript(root, {QStringLiteral("-")}, "play", work, withoutDisplay(work + QStringLiteral("/r")));
    EXPECT_EQ(ended.exitCode, 3) << ended.err.toStdString();
    EXPECT_TRUE(ended.err.contains(QStringLiteral("ended at start"))) << ended.err.toStdString();
}

TEST(ScriptRunnerTest, OnADisplayTheStartedApplicationIsLeftRunning)
{
    const QString root = install(true);
    const QString work = ZarvoTest::makeTempDir(QStringLiteral("work"));
    const QString record = work + QStringLiteral("/started.txt");
    QProcessEnvironment env = withoutDisplay(record);
    // The minimal platform opens no X connection, so DISPLAY only has to be set and no server :7
    // is needed.
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal"));
    // This script fails to compile and shares the record with the next run, so the single line
    // expected below also shows that no application was started for it.
    const Outcome first = runScript(root, {QStringLiteral("-")}, "get 1 + 1", work, env);
    EXPECT_EQ(first.exitCode, 2) << "compiles nothing it does not know";
    const Outcome o = runScript(root, {QStringLiteral("-")}, "get name of entries", work, env);
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    const QStringList started = QString::fromUtf8(ZarvoTest::readFile(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].section(QLatin1Char(' '), 1), QStringLiteral("minimal"));
    // Kept for ending the application at the bottom of the test, since the runner leaves it
    // running.
    const qint64 pid = started[0].section(QLatin1Char(' '), 0, 0).toLongLong();
    EXPECT_TRUE(processExists(pid));
    // The second script finds it answering and starts no other.
    EXPECT_EQ(runScript(root, {QStringLiteral("-")}, "get name of entries", work, env).exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(ZarvoTest::readFile(record)).count(QLatin1Char('\n')), 1);
    ::kill(pid_t(pid), SIGTERM);
}

// A call's time is mostly the runner's start: it must not load what only the application's
// side of the libraries needs.
TEST(ScriptRunnerTest, LoadsOnlyTheLibrariesItUses)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("readelf"));
    QProcess readelf;
    // --dynamic lists the libraries the runner itself names, not those that they pull in.
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), ZarvoTest::builtPath("zarvo-script")});
    ASSERT_TRUE(readelf.waitForFinished(60000));
    ASSERT_EQ(readelf.exitCode(), 0);
    const QString dynamic = QString::fromUtf8(readelf.readAllStandardOutput());
    // Shows that the section was really read; on empty output the absence checks below would pass.
    ASSERT_TRUE(dynamic.contains(QStringLiteral("libQt6Core.so"))) << dynamic.toStdString();
    for (const char *library : {"libVLBase.so", "libZarvoScript.so", "libZarvoResampler.so", "libfftw3f.so", "libsoxr.so"})
        EXPECT_FALSE(dynamic.contains(QLatin1String(library))) << library;
}
