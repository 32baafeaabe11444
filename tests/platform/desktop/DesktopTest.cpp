/*
 * Exercises Desktop from outside by watching what reaches other programs: the arguments logged by
 * recorder scripts that stand in for xdg-open and applications, and the calls written down by
 * peers on a private bus. DesktopTestBase provides the folders, PATH and a dead session bus;
 * DesktopBusTest adds a live bus, and DesktopNotifyTest builds on that for notifications. A
 * Desktop gets its bus from the environment or from Options, so either is set before it is
 * constructed. Where a call does not wait for the other program, the test polls the records before
 * comparing them.
 */
#include "desktop/Desktop.h"

#include "DesktopFixture.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <set>

using namespace platform::desktop;
using DesktopTest::PrivateBus;
using DesktopTest::recordedRuns;
using DesktopTest::ScopedEnv;
using DesktopTest::waitFor;

namespace {

// Programs started one after another may finish in another order, so their records are compared
// without order. Equal runs collapse into one element, so the number of runs has to be awaited
// separately.
std::set<QStringList> asSet(const std::vector<QStringList> &runs)
{
    return {runs.begin(), runs.end()};
}

} // namespace

// A fixture folder with recording programs on PATH, data folders of its own and no
// session bus (the address names a socket nobody listens on).
class DesktopTestBase : public ::testing::Test {
protected:
    // PATH is left with nothing but m_bin, so xdg-open can only be the recorder, and deleting the
    // recorder means there is no xdg-open at all. The system data folder is named but not created,
    // which keeps applications installed on the machine out of the lookup.
    void SetUp() override
    {
        m_root = ZarvoTest::makeTempDir(QStringLiteral("desktop"));
        m_bin = m_root + QStringLiteral("/bin");
        m_files = m_root + QStringLiteral("/files");
        QDir().mkpath(m_files);
        DesktopTest::writeRecorder(m_bin, QStringLiteral("xdg-open"), records(QStringLiteral("xdg-open")));
        // The space in this program's name makes the quotes in the Exec line below necessary;
        // without them the name would end after record.
        DesktopTest::writeRecorder(m_bin, QStringLiteral("record app"), records(QStringLiteral("app")));
        DesktopTest::writeRecorder(m_bin, QStringLiteral("plain-tool"), records(QStringLiteral("plain-tool")));
        setEnv("PATH", m_bin);
        setEnv("XDG_DATA_HOME", m_root + QStringLiteral("/data"));
        setEnv("XDG_DATA_DIRS", m_root + QStringLiteral("/no-system-data"));
        setEnv("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=") + m_root + QStringLiteral("/dead-socket"));
        QDir().mkpath(m_root + QStringLiteral("/data/applications"));
        ZarvoTest::writeFile(m_root + QStringLiteral("/data/applications/sampleplayer.desktop"),
                             QStringLiteral("[Desktop Entry]\nType=Application\nName=Sample Player\n"
                                            "Exec=\"%1/record app\" --open %F --name=%c %i\n")
                                 .arg(m_bin)
                                 .toUtf8());
    }
    // The change lasts until the fixture is destroyed. A later call for the same name takes effect
    // at once, which is how bus tests replace the dead socket address.
    void setEnv(const char *name, const QString &value)
    {
        m_env.emplace_back(std::make_unique<ScopedEnv>(name, QFile::encodeName(value)));
    }
    QString records(const QString &program) const { return m_root + QStringLiteral("/runs/") + program; }
    std::vector<QStringList> runs(const QString &program) const { return recordedRuns(records(program)); }
    bool waitForRuns(const QString &program, size_t n) const
    {
        return waitFor([&] { return runs(program).size() >= n; });
    }
    // Returns the absolute path. The content plays no part in these tests; the file has to exist,
    // because Desktop refuses or passes over missing ones.
    QString makeFile(const QString &relative)
    {
        const QString path = m_files + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        ZarvoTest::writeFile(path, "RIFF");
        return path;
    }

    QString m_root, m_bin, m_files;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

using DesktopProcessTest = DesktopTestBase;

TEST_F(DesktopProcessTest, OpenHandsTheAbsolutePathAsOneArgument)
{
    // The leading dash would read as an option, and a shell would split the name or act on the
    // substitution, the semicolon and the newline.
    const QString odd = makeFile(QStringLiteral("-rf $(touch pwned); 'x' \"y\"\nz.wav"));
    const QString oldCwd = QDir::currentPath();
    // The relative name needs m_files as the current folder. The old folder is put back before the
    // ASSERT below, which may leave the test early.
    QDir::setCurrent(m_files);
    Desktop desktop;
    QString error;
    // Relative: a name starting with '-' must reach xdg-open as a path, not an option.
    const bool opened = desktop.open(QFileInfo(odd).fileName(), &error);
    QDir::setCurrent(oldCwd);
    ASSERT_TRUE(opened) << error.toStdString();
    ASSERT_TRUE(waitForRuns(QStringLiteral("xdg-open"), 1));
    EXPECT_EQ(runs(QStringLiteral("xdg-open")), (std::vector<QStringList>{{odd}}));
    EXPECT_FALSE(QFileInfo::exists(m_files + QStringLiteral("/pwned")));
}

TEST_F(DesktopProcessTest, FailuresAreReportedNotStarted)
{
    Desktop desktop;
    const QString file = makeFile(QStringLiteral("a.wav"));
    // The Exec line is usable, but the entry asks for a terminal and must be refused rather than
    // run without one.
    ZarvoTest::writeFile(m_root + QStringLiteral("/data/applications/console.desktop"),
                         "[Desktop Entry]\nType=Application\nName=Console Tool\nTerminal=true\nExec=plain-tool %f\n");
    struct Case {
        const char *what;
        std::function<bool(QString *)> call;
    };
    // plain-tool works as a bare name, as WithoutAnEntryTheProgramOnPathIsUsed shows, so the two
    // path cases fail because an application may not be given as a path, absolute or relative. In
    // the last case the application is fine and the missing file alone causes the refusal. Missing
    // files and empty paths do not count as something to reveal.
    const Case cases[] = {
        {"open a missing file", [&](QString *e) { return desktop.open(m_files + QStringLiteral("/missing.wav"), e); }},
        {"open nothing", [&](QString *e) { return desktop.open(QString(), e); }},
        {"an address without scheme", [&](QString *e) { return desktop.openUrl(QStringLiteral("no scheme"), e); }},
        {"reveal only missing files",
         [&](QString *e) { return desktop.reveal({m_files + QStringLiteral("/missing.wav"), QString()}, e); }},
        {"reveal nothing", [&](QString *e) { return desktop.reveal({}, e); }},
        {"an unknown application", [&](QString *e) { return desktop.openWithApplication(file, QStringLiteral("nothing"), e); }},
        {"an application by path",
         [&](QString *e) { return desktop.openWithApplication(file, m_bin + QStringLiteral("/plain-tool"), e); }},
        {"an application by relative path",
         [&](QString *e) { return desktop.launchApplication(QStringLiteral("bin/plain-tool"), e); }},
        {"no application named", [&](QString *e) { return desktop.launchApplication(QString(), e); }},
        {"a terminal application", [&](QString *e) { return desktop.openWithApplication(file, QStringLiteral("Console Tool"), e); }},
        {"a missing file with an application",
         [&](QString *e) { return desktop.openWithApplication(m_files + QStringLiteral("/missing.wav"), QStringLiteral("plain-tool"), e); }},
    };
    for (const Case &c : cases) {
        // Fresh for each case, so that text left by an earlier failure cannot pass for this one's
        // message.
        QString error;
        EXPECT_FALSE(c.call(&error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    EXPECT_TRUE(desktop.applicationPath(QStringLiteral("nothing")).isEmpty());
    EXPECT_TRUE(desktop.applicationPath(m_bin + QStringLiteral("/plain-tool")).isEmpty());

    // Without xdg-open on PATH nothing can be opened, and the answer says so.
    QFile::remove(m_bin + QStringLiteral("/xdg-open"));
    QString error;
    EXPECT_FALSE(desktop.open(file, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("xdg-open"))) << error.toStdString();
    // With the session bus dead, reveal has no file manager to ask and falls back to xdg-open, so
    // it fails as well.
    EXPECT_FALSE(desktop.reveal({file}, &error));
}

TEST_F(DesktopProcessTest, OpenUrlHandsTheEncodedAddress)
{
    Desktop desktop;
    ASSERT_TRUE(desktop.openUrl(QStringLiteral("https://example.invalid/get it?x=1")));
    ASSERT_TRUE(waitForRuns(QStringLiteral("xdg-open"), 1));
    EXPECT_EQ(runs(QStringLiteral("xdg-open")),
              (std::vector<QStringList>{{QStringLiteral("https://example.invalid/get%20it?x=1")}}));
}

TEST_F(DesktopProcessTest, DesktopEntryGetsThePathAsOneArgument)
{
    // The %f in the file name must survive: field codes are expanded in the Exec line, not in the
    // path that is put into it.
    const QString odd = makeFile(QStringLiteral("dir with space/\"q\" $HOME; `id` %f.wav"));
    Desktop desktop;
    EXPECT_EQ(desktop.applicationPath(QStringLiteral("Sample Player")),
              m_root + QStringLiteral("/data/applications/sampleplayer.desktop"));
    QString error;
    ASSERT_TRUE(desktop.openWithApplication(odd, QStringLiteral("Sample Player"), &error)) << error.toStdString();
    ASSERT_TRUE(desktop.launchApplication(QStringLiteral("Sample Player"), &error)) << error.toStdString();
    ASSERT_TRUE(waitForRuns(QStringLiteral("app"), 2));
    // Traced through the Exec line: %F becomes the whole path or, for launchApplication, vanishes.
    // --name=%c stays one argument in spite of the space in Sample Player, and %i leaves nothing,
    // since the entry has no icon.
    EXPECT_EQ(asSet(runs(QStringLiteral("app"))),
              (std::set<QStringList>{{QStringLiteral("--open"), odd, QStringLiteral("--name=Sample Player")},
                                     {QStringLiteral("--open"), QStringLiteral("--name=Sample Player")}}));
}

TEST_F(DesktopProcessTest, WithoutAnEntryTheProgramOnPathIsUsed)
{
    const QString file = makeFile(QStringLiteral("b c.wav"));
    Desktop desktop;
    // For a program found on PATH the answer is the program's own path, whereas an application
    // with an entry gives its .desktop file.
    EXPECT_EQ(desktop.applicationPath(QStringLiteral("plain-tool")), m_bin + QStringLiteral("/plain-tool"));
    QString error;
    ASSERT_TRUE(desktop.openWithApplication(file, QStringLiteral("plain-tool"), &error)) << error.toStdString();
    ASSERT_TRUE(desktop.launchApplication(QStringLiteral("plain-tool"), &error)) << error.toStdString();
    ASSERT_TRUE(waitForRuns(QStringLiteral("plain-tool"), 2));
    EXPECT_EQ(asSet(runs(QStringLiteral("plain-tool"))), (std::set<QStringList>{{file}, {}}));
}

TEST_F(DesktopProcessTest, RevealWithoutABusOpensTheFolders)
{
    const QString a1 = makeFile(QStringLiteral("a/one.wav"));
    const QString a2 = makeFile(QStringLiteral("a/two.wav"));
    const QString b = makeFile(QStringLiteral("b b/three.wav"));
    Desktop desktop;
    QString error;
    // Four paths lead to two folders: one.wav and two.wav share a folder, which is opened once,
    // and the missing file is passed over without failing the call.
    ASSERT_TRUE(desktop.reveal({a1, a2, b, m_files + QStringLiteral("/c/missing.wav")}, &error)) << error.toStdString();
    ASSERT_TRUE(waitForRuns(QStringLiteral("xdg-open"), 2));
    EXPECT_EQ(asSet(runs(QStringLiteral("xdg-open"))),
              (std::set<QStringList>{{m_files + QStringLiteral("/a")}, {m_files + QStringLiteral("/b b")}}));
}

TEST_F(DesktopProcessTest, RevealOpensAtMostALimitedNumberOfFolders)
{
    QStringList files;
    for (int i = 0; i < Desktop::kMaxRevealFolders + 3; ++i)
        files << makeFile(QStringLiteral("f%1/x.wav").arg(i));
    Desktop desktop;
    ASSERT_TRUE(desktop.reveal(files));
    ASSERT_TRUE(waitForRuns(QStringLiteral("xdg-open"), Desktop::kMaxRevealFolders));
    // The input order decides which folders are opened: those from f0 up to the limit, and not the
    // last three. The call still answers true.
    std::set<QStringList> expected;
    for (int i = 0; i < Desktop::kMaxRevealFolders; ++i)
        expected.insert({m_files + QStringLiteral("/f%1").arg(i)});
    EXPECT_EQ(asSet(runs(QStringLiteral("xdg-open"))), expected);
}

// Reveal and keep-awake against peers on a private bus.
class DesktopBusTest : public DesktopTestBase {
protected:
    void SetUp() override
    {
        // Before PATH is narrowed to the recording programs.
        ZARVO_REQUIRE_TOOL(QStringLiteral("dbus-daemon"));
        m_bus = std::make_unique<PrivateBus>(ZarvoTest::makeTempDir(QStringLiteral("bus")));
        ASSERT_TRUE(m_bus->isRunning());
        DesktopTestBase::SetUp();
    }
    // Ends the peers and the daemon before the environment changes are undone. After a SetUp that
    // stopped early the pointer may be null, and reset() then does nothing.
    void TearDown() override { m_bus.reset(); }
    bool startPeer(const QString &role) { return m_bus->startPeer(ZarvoTest::builtPath("bus-peer"), role); }
    std::unique_ptr<PrivateBus> m_bus;
};

TEST_F(DesktopBusTest, RevealReachesTheFileManager)
{
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("urllib"));
    ASSERT_TRUE(startPeer(QStringLiteral("filemanager")));
    // The Desktop below is built without options and takes its bus from the environment, so the
    // dead address from SetUp has to be replaced first.
    setEnv("DBUS_SESSION_BUS_ADDRESS", m_bus->address());
    // No xdg-open: a true answer can only come from the file manager.
    QFile::remove(m_bin + QStringLiteral("/xdg-open"));
    // The second name holds characters with a meaning in a URI: the literal %20 has to travel as
    // %2520 and # as %23, or the decoded name would differ.
    const QStringList paths{makeFile(QStringLiteral("plain.wav")), makeFile(QStringLiteral("sp ace#1%20 ü?.wav"))};
    Desktop desktop;
    QString error;
    ASSERT_TRUE(desktop.reveal(paths + QStringList{m_files + QStringLiteral("/missing.wav")}, &error))
        << error.toStdString();
    const auto events = m_bus->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("event")).toString(), QStringLiteral("ShowItems"));
    const QJsonArray args = events[0].value(QStringLiteral("args")).toArray();
    // The peer records the URI list as one text in brackets with a newline between entries, which
    // the script below takes apart. Python's parser checks the encoding independently of Qt.
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[1].toString(), QString()); // the startup id
    // The URIs as any other program reads them.
    const auto decoded = ZarvoTest::python(
        QStringLiteral("import sys, urllib.parse\n"
                       "for u in sys.stdin.read().strip('[]').split('\\n'):\n"
                       "    p = urllib.parse.urlparse(u)\n"
                       "    assert p.scheme == 'file' and p.netloc == '', u\n"
                       "    sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(p.path) + b'\\0')\n"),
        {}, args[0].toString().toUtf8());
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
    QStringList got;
    for (const QByteArray &p : decoded.out.split('\0'))
        if (!p.isEmpty())
            got << QString::fromUtf8(p);
    EXPECT_EQ(got, paths);
}

TEST_F(DesktopBusTest, RevealFallsBackWhenTheFileManagerDoesNotAnswer)
{
    ASSERT_TRUE(startPeer(QStringLiteral("silent-filemanager")));
    Desktop::Options options;
    options.sessionBusAddress = m_bus->address();
    options.busTimeout = std::chrono::milliseconds(300);
    Desktop desktop(options);
    const QString file = makeFile(QStringLiteral("late/x.wav"));
    ASSERT_TRUE(desktop.reveal({file}));
    ASSERT_TRUE(waitForRuns(QStringLiteral("xdg-open"), 1));
    EXPECT_EQ(runs(QStringLiteral("xdg-open")), (std::vector<QStringList>{{m_files + QStringLiteral("/late")}}));
    EXPECT_EQ(m_bus->count(QStringLiteral("ShowItems")), 1);
}

TEST_F(DesktopBusTest, RevealFallsBackWhenNoFileManagerIsOnTheBus)
{
    // The bus is alive but no peer was started, so nobody owns the file manager's name. That is a
    // different failure from the dead bus in RevealWithoutABusOpensTheFolders.
    setEnv("DBUS_SESSION_BUS_ADDRESS", m_bus->address());
    Desktop desktop;
    const QString file = makeFile(QStringLiteral("nobody/x.wav"));
    ASSERT_TRUE(desktop.reveal({file}));
    ASSERT_TRUE(waitForRuns(QStringLiteral("xdg-open"), 1));
    EXPECT_EQ(runs(QStringLiteral("xdg-open")), (std::vector<QStringList>{{m_files + QStringLiteral("/nobody")}}));
}

TEST_F(DesktopBusTest, KeepAwakeHoldsOneInhibitorUntilReleased)
{
    ASSERT_TRUE(startPeer(QStringLiteral("login1")));
    Desktop::Options options;
    options.systemBusAddress = m_bus->address();
    auto desktop = std::make_unique<Desktop>(options);
    // No events are pumped between these calls, so the later ones must not send requests of their
    // own while the first is still pending.
    for (int i = 0; i < 50; ++i)
        desktop->keepAwake();
    ASSERT_TRUE(waitFor([&] { return desktop->isKeepingAwake(); }));
    const auto events = m_bus->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("event")).toString(), QStringLiteral("Inhibit"));
    const QJsonArray args = events[0].value(QStringLiteral("args")).toArray();
    ASSERT_EQ(args.size(), 4);
    EXPECT_EQ(args[0].toString(), QStringLiteral("sleep:idle"));
    EXPECT_EQ(args[3].toString(), QStringLiteral("block"));
    desktop->keepAwake();
    // The inhibitor lives as long as its descriptor: dropping the Desktop closes it.
    desktop.reset();
    ASSERT_TRUE(waitFor([&] { return m_bus->count(QStringLiteral("release")) == 1; }));
    EXPECT_EQ(m_bus->count(QStringLiteral("Inhibit")), 1);
}

TEST_F(DesktopBusTest, KeepAwakeReleasesAfterTheHoldAndTakesItAgain)
{
    ASSERT_TRUE(startPeer(QStringLiteral("login1")));
    Desktop::Options options;
    options.systemBusAddress = m_bus->address();
    options.keepAwakeHold = std::chrono::milliseconds(50);
    Desktop desktop(options);
    desktop.keepAwake();
    // The peer's record and the Desktop's own state change separately, so both are awaited. A
    // keepAwake() made while the Desktop still counts as awake might not ask for a new inhibitor.
    ASSERT_TRUE(waitFor([&] { return m_bus->count(QStringLiteral("release")) == 1; }));
    ASSERT_TRUE(waitFor([&] { return !desktop.isKeepingAwake(); }));
    desktop.keepAwake();
    ASSERT_TRUE(waitFor([&] { return m_bus->count(QStringLiteral("release")) == 2; }));
    EXPECT_EQ(m_bus->count(QStringLiteral("Inhibit")), 2);
}

// A logind slower to answer than the file manager may be waited for (a busy machine) still
// gives its inhibitor: one slow answer must not end keeping awake for the session.
TEST_F(DesktopBusTest, KeepAwakeWaitsForASlowLogind)
{
    ASSERT_TRUE(startPeer(QStringLiteral("slow-login1")));
    // Guards the warnings between the callback and the checks, whichever thread warn is called on.
    // Both are declared before the Desktop, so they outlive it.
    std::mutex mutex;
    QStringList warnings;
    Desktop::Options options;
    options.systemBusAddress = m_bus->address();
    options.warn = [&](const QString &m) {
        std::lock_guard lock(mutex);
        warnings << m;
    };
    Desktop desktop(options);
    desktop.keepAwake();
    EXPECT_TRUE(waitFor([&] { return desktop.isKeepingAwake(); }));
    // Taken after the wait, since holding it during the wait could block the callback.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(DesktopBusTest, KeepAwakeWithoutLogindWarnsOnce)
{
    struct Case {
        const char *what;
        QString address;
    };
    // Two different failures, connecting to the bus and calling a name that nobody owns, must each
    // end in a single warning.
    const Case cases[] = {
        {"no system bus", QStringLiteral("unix:path=") + m_root + QStringLiteral("/no-system-bus")},
        {"no logind on the bus", m_bus->address()},
    };
    for (const Case &c : cases) {
        std::mutex mutex;
        QStringList warnings;
        Desktop::Options options;
        options.systemBusAddress = c.address;
        options.warn = [&](const QString &m) {
            std::lock_guard lock(mutex);
            warnings << m;
        };
        {
            Desktop desktop(options);
            // Twenty calls before the failure is known and twenty after it: neither a burst nor
            // later calls may add a warning.
            for (int i = 0; i < 20; ++i)
                desktop.keepAwake();
            ASSERT_TRUE(waitFor([&] {
                std::lock_guard lock(mutex);
                return !warnings.isEmpty();
            })) << c.what;
            for (int i = 0; i < 20; ++i)
                desktop.keepAwake();
            EXPECT_FALSE(desktop.isKeepingAwake());
        }
        EXPECT_EQ(warnings.size(), 1) << c.what << ": " << warnings.join(QStringLiteral(" | ")).toStdString();
    }
}

// The outcome of revealAsync, as its callback reports it.
struct RevealOutcome {
    bool called = false;
    bool shown = false;
    // The callback keeps a pointer to this object, which must stay in place until the answer has
    // come, even past the life of the Desktop.
    Desktop::RevealDone sink()
    {
        return [this](bool ok, const QString &) {
            called = true;
            shown = ok;
        };
    }
};

TEST_F(DesktopBusTest, RevealAsyncAnswersBeforeTheFileManager)
{
    ASSERT_TRUE(startPeer(QStringLiteral("silent-filemanager")));
    Desktop::Options options;
    options.sessionBusAddress = m_bus->address();
    options.busTimeout = std::chrono::milliseconds(300);
    const QString file = makeFile(QStringLiteral("async/x.wav"));
    RevealOutcome outcome;
    {
        Desktop desktop(options);
        EXPECT_FALSE(desktop.revealAsync({m_files + QStringLiteral("/missing.wav")}, outcome.sink()));
        ASSERT_TRUE(desktop.revealAsync({file}, outcome.sink()));
        // No events have been pumped since the call, so the answer is still to come. It also shows
        // that the refused call above did not run its callback, as both share this outcome.
        EXPECT_FALSE(outcome.called);
    } // the answer may come after the Desktop is gone
    ASSERT_TRUE(waitFor([&] { return outcome.called; }));
    // The file manager timed out and the folder was opened instead, which counts as shown too.
    EXPECT_TRUE(outcome.shown);
    ASSERT_TRUE(waitForRuns(QStringLiteral("xdg-open"), 1));
    EXPECT_EQ(runs(QStringLiteral("xdg-open")), (std::vector<QStringList>{{m_files + QStringLiteral("/async")}}));
}

TEST_F(DesktopBusTest, RevealAsyncReachesTheFileManager)
{
    ASSERT_TRUE(startPeer(QStringLiteral("filemanager")));
    QFile::remove(m_bin + QStringLiteral("/xdg-open"));
    Desktop::Options options;
    options.sessionBusAddress = m_bus->address();
    Desktop desktop(options);
    RevealOutcome outcome;
    ASSERT_TRUE(desktop.revealAsync({makeFile(QStringLiteral("y.wav"))}, outcome.sink()));
    ASSERT_TRUE(waitFor([&] { return outcome.called; }));
    EXPECT_TRUE(outcome.shown);
    EXPECT_EQ(m_bus->count(QStringLiteral("ShowItems")), 1);

    // With no bus at all the folder is opened at once; without xdg-open that fails.
    Desktop::Options dead;
    dead.sessionBusAddress = QStringLiteral("unix:path=") + m_root + QStringLiteral("/dead-socket");
    Desktop noBus(dead);
    RevealOutcome failed;
    // True means that there was something to show, not that it was shown. The failure comes
    // through the callback, here before revealAsync returns, as no events are pumped before the
    // checks.
    ASSERT_TRUE(noBus.revealAsync({makeFile(QStringLiteral("z.wav"))}, failed.sink()));
    EXPECT_TRUE(failed.called);
    EXPECT_FALSE(failed.shown);
}

// The arguments of the one Notify call a server in `role` gets for a body with markup.
class DesktopNotifyTest : public DesktopBusTest {
protected:
    // Gives an empty array if the peer does not start or no call is recorded, and expectFields()
    // then stops at its size check. The Desktop has to live through the wait, because Notify goes
    // out after the server has answered about its capabilities.
    QJsonArray notifyArguments(const QString &role)
    {
        if (!startPeer(role))
            return {};
        Desktop::Options options;
        options.sessionBusAddress = m_bus->address();
        Desktop desktop(options);
        desktop.notify(QStringLiteral("Workflow completed"), QStringLiteral("Process successful: <b>kick & snare</b>"));
        if (!waitFor([&] { return m_bus->count(QStringLiteral("Notify")) == 1; }))
            return {};
        for (const QJsonObject &e : m_bus->events()) {
            if (e.value(QStringLiteral("event")).toString() == QLatin1String("Notify"))
                return e.value(QStringLiteral("args")).toArray();
        }
        return {};
    }
    // app, replaces id, icon, summary, body, actions, hints, timeout.
    static void expectFields(const QJsonArray &args, const char *body)
    {
        // Guards the indexes that follow. The peer records numbers and lists as text, hence the
        // strings 0, [] and -1.
        ASSERT_EQ(args.size(), 8);
        EXPECT_EQ(args[0].toString(), QStringLiteral("Zarvo"));
        EXPECT_EQ(args[1].toString(), QStringLiteral("0"));
        EXPECT_EQ(args[2].toString(), QString());
        EXPECT_EQ(args[3].toString(), QStringLiteral("Workflow completed"));
        EXPECT_EQ(args[4].toString(), QString::fromUtf8(body));
        EXPECT_EQ(args[5].toString(), QStringLiteral("[]"));
        EXPECT_EQ(args[7].toString(), QStringLiteral("-1"));
    }
};

TEST_F(DesktopNotifyTest, BodyIsEscapedForAServerThatReadsMarkup)
{
    expectFields(notifyArguments(QStringLiteral("notifications")),
                 "Process successful: &lt;b&gt;kick &amp; snare&lt;/b&gt;");
}

TEST_F(DesktopNotifyTest, BodyIsSentAsItStandsToAPlainServer)
{
    // A server that does not read markup would display the entities themselves, so the same body
    // goes out unescaped.
    expectFields(notifyArguments(QStringLiteral("plain-notifications")), "Process successful: <b>kick & snare</b>");
}

TEST_F(DesktopBusTest, NotifyNeverWaitsAndWithoutABusWarnsOnce)
{
    ASSERT_TRUE(startPeer(QStringLiteral("silent-notifications")));
    Desktop::Options options;
    options.sessionBusAddress = m_bus->address();
    {
        Desktop desktop(options);
        // A server that never answers: the call is out and the event loop goes on.
        desktop.notify(QStringLiteral("Workflow completed"), QStringLiteral("Process successful"));
        // Desktop asks for the server's capabilities before it sends the notification. This server
        // leaves the question unanswered, which is why no Notify is recorded by the end of the
        // test.
        ASSERT_TRUE(waitFor([&] { return m_bus->count(QStringLiteral("GetCapabilities")) == 1; }));
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(1);
        // Five ticks of a 1 ms timer can be counted only if the event loop keeps running while the
        // reply is outstanding.
        EXPECT_TRUE(waitFor([&] { return ticks >= 5; }));
    }

    QStringList warnings;
    Desktop::Options dead;
    dead.sessionBusAddress = QStringLiteral("unix:path=") + m_root + QStringLiteral("/dead-socket");
    dead.warn = [&warnings](const QString &m) { warnings << m; };
    Desktop noBus(dead);
    noBus.notify(QStringLiteral("a"), QStringLiteral("b"));
    noBus.notify(QStringLiteral("a"), QStringLiteral("b"));
    // Checked without pumping events: the warning comes from within notify() itself, and the
    // second call adds none.
    EXPECT_EQ(warnings.size(), 1);
    EXPECT_EQ(m_bus->count(QStringLiteral("Notify")), 0);
}
