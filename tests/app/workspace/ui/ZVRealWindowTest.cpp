// The program on a real X server (Xvfb): the window appears, lists what it was given,
// quits on Ctrl+Q and on SIGTERM, and keeps its tree.
#include "ZVAppTestSupport.h"
#include "ZVXSession.h"

#include "ZarvoTest.h"

#include "VLFile.h"
#include "VLPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

// Runs the program on an X display of its own, drives it with xdotool and judges it from outside:
// by screen pixels, log lines, files on disk and the defaults it leaves behind. The first two
// tests start the program through m_zarvo, while the last lets the session launch and quit it.
// Each step waits for a visible effect of the one before, since keys and clicks return before the
// program has acted on them. The saved defaults are read only after the process has ended, and old
// log and defaults files are removed before a start so that no earlier run can satisfy a check.
class ZVRealWindowTest : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object. The folders are isolated before the session
    // starts, and the environment is copied only once the session is up. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "convert", "sox");
        ZARVO_REQUIRE_PYTHON_MODULE("plistlib", "json");
        m_root = ZVAppTest::isolateFolders(QStringLiteral("xvfb"));
        ASSERT_TRUE(m_session.start()) << m_session.error().toStdString();
        m_display = m_session.display();
        m_env = m_session.env();
    }

    ZarvoTest::ProcessResult x(const QString &program, const QStringList &arguments)
    {
        return m_session.run(program, arguments);
    }

    // The screen as a PNG; answers whether it was taken.
    bool screenshot(const QString &shot) { return m_session.screenshot(shot); }

    // The selected rows in one column of pixels of the screen, as (top, bottom).
    std::vector<std::pair<int, int>> highlightedRows(int column) { return m_session.highlightedRows(column); }

    // Gives the exit code alone. Callers that drop it depend on a later check of the effect, such
    // as a selected row or a file that has gone.
    int xdo(const QStringList &arguments) { return x(QStringLiteral("xdotool"), arguments).exitCode; }

    // Types a name into the list (type-ahead) and answers the selected row's centre, or -1.
    int selectByTyping(const QString &name, int column)
    {
        // A pause ends any earlier type-ahead.
        QThread::msleep(1100);
        xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), name});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            const auto rows = highlightedRows(column);
            // Only a single run of the selected colour counts; none or several means the list has
            // not settled, so polling goes on. A run from 100 to 119 gives 109, a screen y that
            // can go straight to the mouse.
            if (rows.size() == 1)
                return (rows[0].first + rows[0].second) / 2;
            QThread::msleep(100);
        }
        // After 10 s without a single selected row, a picture of the screen is kept. The -1 then
        // fails the callers' check for a value above 0.
        screenshot(ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-file-list-failed.png"));
        return -1;
    }

    // Polls until `done` holds (a file appears, a log line is written).
    static bool waitFor(const std::function<bool()> &done, int ms = 20000)
    {
        return ZVAppTest::XSession::waitFor(done, ms);
    }

    QString m_root;
    ZVAppTest::XSession m_session;
    QString m_display;
    // Handed to every process the tests start by hand, so that the program and the drag source
    // open on the session's display.
    QProcessEnvironment m_env;
    // Declared after the session: stopped first.
    QProcess m_zarvo;
};

TEST_F(ZVRealWindowTest, WindowShowsFilesAndQuitKeepsThem)
{
    // One row for each way of quitting. byKeyboard also picks the pass that checks the window was
    // painted, because only that one needs the focus.
    const struct {
        const char *name;
        bool byKeyboard;
    } rows[] = {{"Ctrl+Q", true}, {"SIGTERM", false}};
    // Both passes share m_zarvo. This works because the body asserts that the process has finished
    // before the next round starts it again.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString dir = ZarvoTest::makeTempDir(QStringLiteral("files"));
        const QString wav = dir + QStringLiteral("/kick.wav");
        const QString kits = dir + QStringLiteral("/Kits");
        QDir().mkpath(kits);
        ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                         QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                                         QStringLiteral("16"), wav, QStringLiteral("synth"),
                                                         QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("440")})
                      .exitCode,
                  0);
        // Lies inside Kits, so it gets no row of its own: the two arguments make the 2 rows
        // awaited in the log.
        ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {wav, kits + QStringLiteral("/snare.wav"), QStringLiteral("reverse")})
                      .exitCode,
                  0);
        // Must go before the start. The wait below looks for its text anywhere in the log, so a
        // line from the first pass would end the second pass's wait at once.
        QFile::remove(VLPaths::logFile());
        QFile::remove(VLPaths::defaultsFile());

        m_zarvo.setProcessEnvironment(m_env);
        // The order of the arguments matters: the saved entries are expected as the file first and
        // the folder second.
        m_zarvo.start(ZVAppTest::programPath(), {wav, kits});
        ASSERT_TRUE(m_zarvo.waitForStarted(10000));
        // With --sync xdotool blocks until a match exists, so no polling is needed here. The
        // anchors keep out windows whose title merely contains the name.
        const auto found = x(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                         QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                         QStringLiteral("^Zarvo$")});
        ASSERT_EQ(found.exitCode, 0) << "no visible Zarvo window\n" << m_zarvo.readAllStandardError().toStdString();
        // xdotool prints one window id per line; the first is used. No output gives an empty
        // string, which the next check catches.
        const QString window = QString::fromLatin1(found.out).split(QLatin1Char('\n')).value(0).trimmed();
        ASSERT_FALSE(window.isEmpty());

        // The list shows the file and the folder.
        QElapsedTimer t;
        t.start();
        while (!ZarvoTest::readFile(VLPaths::logFile()).contains("file list: 2 rows") && t.elapsed() < 30000)
            QThread::msleep(100);
        // Reads the log once more, so a loop that ran out of time fails here with the whole log as
        // its message. EXPECT lets the test go on and still quit the program.
        EXPECT_TRUE(ZarvoTest::readFile(VLPaths::logFile()).contains("file list: 2 rows"))
            << ZarvoTest::readFile(VLPaths::logFile()).toStdString();

        if (row.byKeyboard) {
            const QString shot = ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-window.png");
            // Mapped is not yet painted: take it again until the screen is not all black.
            double brightest = 0;
            // The timer is invalid until the first round starts it, so at least one picture is
            // taken and the 30 s count from there.
            for (QElapsedTimer painted; brightest <= 0 && (!painted.isValid() || painted.elapsed() < 30000);) {
                if (!painted.isValid())
                    painted.start();
                // Without this, a failed import would leave the previous picture to be measured
                // again.
                QFile::remove(shot);
                EXPECT_EQ(x(QStringLiteral("import"), {QStringLiteral("-display"), m_display,
                                                       QStringLiteral("-window"), QStringLiteral("root"), shot})
                              .exitCode,
                          0);
                brightest = x(QStringLiteral("convert"), {shot, QStringLiteral("-format"),
                                                          QStringLiteral("%[fx:maxima]"), QStringLiteral("info:")})
                                .out.trimmed()
                                .toDouble();
                if (brightest <= 0)
                    QThread::msleep(200);
            }
            EXPECT_GT(brightest, 0) << "the window never drew: " << shot.toStdString();
            // No window manager under Xvfb: focus the window ourselves.
            EXPECT_EQ(x(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).exitCode,
                      0);
            // No window is named, so the keys go to whichever has the focus. That is why the
            // synchronous windowfocus comes first.
            EXPECT_EQ(x(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")}).exitCode, 0);
        } else {
            ::kill(pid_t(m_zarvo.processId()), SIGTERM);
        }
        ASSERT_TRUE(m_zarvo.waitForFinished(60000)) << "did not quit";
        // Tells a handled SIGTERM from a fatal one: a process killed by the signal's default
        // action is reported as CrashExit.
        EXPECT_EQ(m_zarvo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_zarvo.exitCode(), 0) << m_zarvo.readAllStandardError().toStdString();

        const QVariantMap saved = ZVAppTest::readDefaultsWithPlistlib(VLPaths::defaultsFile());
        const QVariantList entries =
            saved.value(QStringLiteral("Entries")).toMap().value(QStringLiteral("entries")).toList();
        // ASSERT, because the lines below index entries 0 and 1.
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(entries[0].toMap().value(QStringLiteral("Class")).toString(), QStringLiteral("ZVFileEntry"));
        EXPECT_EQ(entries[0].toMap().value(QStringLiteral("path")).toString(), wav);
        EXPECT_EQ(entries[1].toMap().value(QStringLiteral("Class")).toString(), QStringLiteral("ZVFolderEntry"));
        EXPECT_EQ(entries[1].toMap().value(QStringLiteral("path")).toString(), kits);
        EXPECT_TRUE(saved.contains(QStringLiteral("Collections Open")));
        // A quit is expected to leave nothing in the Undo folder.
        EXPECT_EQ(VLFile::contentsOfDirectoryAtPath(VLPaths::supportDirectory() + QStringLiteral("/Undo")), QStringList());
        const QByteArray log = ZarvoTest::readFile(VLPaths::logFile());
        EXPECT_TRUE(log.contains("launch: window open"));
        EXPECT_TRUE(log.contains("quit: done"));
    }
}

// A person's session: files dropped from another application onto a group, a new group
// named by Return, rows dragged into it, a header click, the trash, Delete refused then
// confirmed; what the window keeps is read back by plistlib after Ctrl+Q.
TEST_F(ZVRealWindowTest, WorkingInTheFileList)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("session"));
    const QString samples = dir + QStringLiteral("/Samples");
    QDir().mkpath(samples);
    // Writes a 0.1 s mono file with the given tone and returns sox's exit code, so that the caller
    // can assert on its own line.
    const auto sox = [](const QString &path, const char *tone) {
        return ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                      QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                                      QStringLiteral("16"), path, QStringLiteral("synth"),
                                                      QStringLiteral("0.1"), QStringLiteral("sine"), QLatin1String(tone)})
            .exitCode;
    };
    for (const char *name : {"hat.wav", "kick.wav", "tom.wav", "zap.wav", "yell.wav"})
        ASSERT_EQ(sox(samples + QLatin1Char('/') + QLatin1String(name), "440"), 0);
    const QString drop1 = dir + QStringLiteral("/drop1.wav"), drop2 = dir + QStringLiteral("/drop2.wav");
    ASSERT_EQ(sox(drop1, "220"), 0);
    ASSERT_EQ(sox(drop2, "330"), 0);
    QFile::remove(VLPaths::defaultsFile());
    QFile::remove(VLPaths::logFile());

    // The folder and two of its files on their own rows.
    m_zarvo.setProcessEnvironment(m_env);
    // Gives three rows: the two files and the folder. The names are not in alphabetical order, so
    // the later click on the header has something to change.
    m_zarvo.start(ZVAppTest::programPath(),
                  {samples + QStringLiteral("/zap.wav"), samples + QStringLiteral("/yell.wav"), samples});
    ASSERT_TRUE(m_zarvo.waitForStarted(10000));
    const auto found = x(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                     QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                     QStringLiteral("^Zarvo$")});
    ASSERT_EQ(found.exitCode, 0) << m_zarvo.readAllStandardError().toStdString();
    const QString window = QString::fromLatin1(found.out).split(QLatin1Char('\n')).value(0).trimmed();
    // Typing earlier could reach a list that has no rows to select yet.
    ASSERT_TRUE(waitFor([] { return ZarvoTest::readFile(VLPaths::logFile()).contains("file list: 3 rows"); }));
    ASSERT_EQ(xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}), 0);
    // Inside the name column, right of the short names: the selected colour runs unbroken.
    const int column = 200;
    const auto click = [this](int atX, int atY) {
        xdo({QStringLiteral("mousemove"), QString::number(atX), QString::number(atY)});
        xdo({QStringLiteral("click"), QStringLiteral("1")});
    };
    // The pointer is placed before the button goes down, so the press lands on the source, and the
    // button stays down through all the moves.
    const auto drag = [this](int fromX, int fromY, int toX, int toY) {
        xdo({QStringLiteral("mousemove"), QString::number(fromX), QString::number(fromY)});
        xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
        // In steps: a drag starts after a few points of movement and follows the pointer.
        for (int i = 1; i <= 10; ++i) {
            // Multiplying before dividing makes the last step land exactly on the target. From x
            // 1080 to 200, step 1 gives 1080 - 880 / 10 = 992 and step 10 gives 200.
            xdo({QStringLiteral("mousemove"), QString::number(fromX + (toX - fromX) * i / 10),
                 QString::number(fromY + (toY - fromY) * i / 10)});
            QThread::msleep(40);
        }
        // The pause with the button still down gives the target time to take in the last move
        // before the drop.
        QThread::msleep(200);
        xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    };

    // New Group, named by Return.
    ASSERT_EQ(xdo({QStringLiteral("key"), QStringLiteral("Escape")}), 0);
    ASSERT_EQ(xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+n")}), 0);
    // Time for the new group's name to become editable; the text typed next is meant for it and
    // not for the list.
    QThread::msleep(300);
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("Drums")});
    xdo({QStringLiteral("key"), QStringLiteral("Return")});
    // Typed in lower case although the group is called Drums, so this also depends on type-ahead
    // ignoring case. The row found is the target of the next drop.
    const int drums = selectByTyping(QStringLiteral("drums"), column);
    ASSERT_GT(drums, 0) << "no selected row after typing its name";

    // Two files dropped from another application onto the group's row.
    QProcess source;
    source.setProcessEnvironment(m_env);
    source.start(ZarvoTest::builtPath("dragsource"), {drop1, drop2});
    ASSERT_TRUE(source.waitForStarted(10000));
    ASSERT_EQ(x(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                            QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                            QStringLiteral("^zvdragsource$")})
                  .exitCode,
              0);
    QThread::msleep(300);
    // The starting point has to lie on the drag source's window, which the search above has made
    // sure is visible.
    drag(1080, 640, column, drums);
    // The source ends by itself once its drag is over, and what it printed tells whether the drop
    // was accepted.
    ASSERT_TRUE(source.waitForFinished(20000));
    EXPECT_EQ(source.readAllStandardOutput().trimmed(), QByteArray("dropped"));
    // Gives the keyboard back to the program, since the type-ahead below goes to the focused
    // window.
    ASSERT_EQ(xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}), 0);

    // A row dragged onto the group.
    const int zap = selectByTyping(QStringLiteral("zap"), column);
    ASSERT_GT(zap, 0);
    // The group's row is looked up again because the drop may have moved the rows since the first
    // time.
    const int drumsNow = selectByTyping(QStringLiteral("drums"), column);
    ASSERT_GT(drumsNow, 0);
    // Looking up the group moved the selection there, so zap is selected again before its row is
    // dragged.
    selectByTyping(QStringLiteral("zap"), column);
    drag(column, zap, column, drumsNow);
    QThread::msleep(300);

    // A click on the Name header sorts by name: just above the first row, yell.wav.
    ASSERT_GT(selectByTyping(QStringLiteral("yell"), column), 0);
    const auto first = highlightedRows(column);
    // The highlight is read afresh here and may be empty, so the picture has to be taken before
    // the ASSERT leaves the test.
    if (first.empty())
        screenshot(ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-file-list-failed.png"));
    ASSERT_FALSE(first.empty());
    // Ten pixels above the row's top is inside the header: a row starting at 120 is clicked at
    // 110. This holds only while yell is the top row, so it must follow the drag that took zap
    // away.
    click(column, first.front().first - 10);
    QThread::msleep(300);

    // Trash one file; Delete another, answered No, then Yes.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/yell.wav");
    ASSERT_GT(selectByTyping(QStringLiteral("yell"), column), 0);
    xdo({QStringLiteral("key"), QStringLiteral("ctrl+BackSpace")});
    // The key press returns before the file has moved, so its arrival in the trash is awaited.
    // Only then does it make sense to check that the original is gone.
    EXPECT_TRUE(waitFor([&] { return VLFile::existsAtPath(trash); })) << trash.toStdString();
    EXPECT_FALSE(VLFile::existsAtPath(samples + QStringLiteral("/yell.wav")));

    ASSERT_GT(selectByTyping(QStringLiteral("drop1"), column), 0);
    // No window manager focuses the alert: the test does, then answers it.
    const auto visibleWindows = [&] {
        // The ids of all visible windows. Empty parts are skipped, or the newline at the end would
        // add an empty id to the list.
        return QString::fromLatin1(x(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                 QStringLiteral("--name"), QStringLiteral(".*")})
                                       .out)
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    // Finds the alert by comparison, not by title: any window that is visible now but was not
    // before the shortcut. With 11 and 12 before and 11, 12 and 15 after, the alert is 15. The
    // first list must therefore be taken before the key is sent.
    const auto answerDelete = [&](const char *key) {
        const QStringList before = visibleWindows();
        xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+BackSpace")});
        QString alert;
        waitFor([&] {
            for (const QString &id : visibleWindows())
                if (!before.contains(id))
                    alert = id;
            return !alert.isEmpty();
        });
        EXPECT_FALSE(alert.isEmpty()) << "no Delete alert";
        xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), alert});
        xdo({QStringLiteral("key"), QLatin1String(key)});
        // Waits for the alert to close before the focus goes back, so that the next key reaches
        // the main window. The result is dropped; the file checks after each call decide.
        waitFor([&] { return !visibleWindows().contains(alert); }, 5000);
        xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    };
    // The selection is not typed again between the two calls, so No must also leave drop1 selected
    // for the second one.
    answerDelete("Escape"); // No
    EXPECT_TRUE(VLFile::existsAtPath(drop1)) << "No deletes nothing";
    answerDelete("Return"); // Yes, the default
    EXPECT_TRUE(waitFor([&] { return !VLFile::existsAtPath(drop1); })) << "Yes deletes";
    // Dropped together with drop1 but not selected, so the deletion must have left it alone.
    EXPECT_TRUE(VLFile::existsAtPath(drop2));

    const QString shot = ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-file-list.png");
    EXPECT_TRUE(screenshot(shot));

    xdo({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    // The defaults below are complete only once the process has ended.
    ASSERT_TRUE(m_zarvo.waitForFinished(60000)) << "did not quit";
    EXPECT_EQ(m_zarvo.exitCode(), 0) << m_zarvo.readAllStandardError().toStdString();

    const QVariantMap saved = ZVAppTest::readDefaultsWithPlistlib(VLPaths::defaultsFile());
    const QVariantList columns = saved.value(QStringLiteral("ZVFilesTable Columns")).toList();
    // Guards the access to the first column below.
    ASSERT_GE(columns.size(), 2);
    EXPECT_EQ(columns[0].toMap().value(QStringLiteral("identifier")).toString(), QStringLiteral("name"));
    EXPECT_GT(columns[0].toMap().value(QStringLiteral("width")).toDouble(), 0);
    const QVariantList sort = saved.value(QStringLiteral("ZVFilesTable Sort")).toList();
    ASSERT_EQ(sort.size(), 1);
    EXPECT_EQ(sort[0].toMap().value(QStringLiteral("key")).toString(), QStringLiteral("name"));
    EXPECT_EQ(sort[0].toMap().value(QStringLiteral("comparator")).toString(), QStringLiteral("caseInsensitiveCompare:"));
    // The list is compared whole, so order counts, and so do the two neighbouring space items.
    EXPECT_EQ(saved.value(QStringLiteral("ZVToolbar Configuration")).toMap().value(QStringLiteral("identifiers")).toStringList(),
              (QStringList{"ZVSearch", "NSToolbarFlexibleSpaceItem", "ZVTransport", "NSToolbarSpaceItem",
                           "NSToolbarSpaceItem", "NSToolbarFlexibleSpaceItem", "ZVRun"}));

    // The tree as saved: sorted by name, the group holding what was dropped and dragged in.
    const QVariantList entries = saved.value(QStringLiteral("Entries")).toMap().value(QStringLiteral("entries")).toList();
    QStringList top;
    QVariantMap group;
    for (const QVariant &e : entries) {
        const QVariantMap m = e.toMap();
        // An entry with a path is shown by its last component, so one ending in /Samples becomes
        // Samples. A group has no path and gives its own name, here Drums.
        top << (m.contains(QStringLiteral("path")) ? QFileInfo(m.value(QStringLiteral("path")).toString()).fileName()
                                                   : m.value(QStringLiteral("name")).toString());
        if (m.value(QStringLiteral("Class")).toString() == QLatin1String("ZVGroupEntry"))
            group = m;
    }
    // Neither yell nor zap is left at the top: one went to the trash and the other into the group.
    EXPECT_EQ(top, (QStringList{"Drums", "Samples"})) << top.join(QLatin1Char(',')).toStdString();
    QStringList inGroup;
    // If no group was saved, the map is empty, the loop does nothing and the comparison below
    // fails.
    for (const QVariant &e : group.value(QStringLiteral("entries")).toList())
        inGroup << QFileInfo(e.toMap().value(QStringLiteral("path")).toString()).fileName();
    // Sorted so that only the contents are compared and not the order inside the group.
    inGroup.sort();
    // Of the two dropped files only drop2 remains, since drop1 was deleted; zap came by the drag
    // between rows.
    EXPECT_EQ(inGroup, (QStringList{"drop2.wav", "zap.wav"})) << inGroup.join(QLatin1Char(',')).toStdString();
}

} // namespace

// The shared session's hands: the program's widget map finds controls by name, and Ctrl+Q
// reaches the focused window.
TEST_F(ZVRealWindowTest, SessionFindsControlsByName)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("map"));
    const QString wav = dir + QStringLiteral("/kick.wav");
    ZVAppTest::writeWav(wav);
    // The session starts the program itself here and m_zarvo stays unused, so quitting also goes
    // through the session.
    ASSERT_TRUE(m_session.launch({wav})) << m_session.error().toStdString();
    const auto play = m_session.rect(QStringLiteral("playButton"));
    // ASSERT, because the result is dereferenced on the next line.
    ASSERT_TRUE(play);
    // The whole button has to lie within the 1280 by 800 screen, not just its corner.
    EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(*play)) << play->x() << "," << play->y();
    // Waits for a text and not only for the widget, which may exist before the list has filled it
    // in.
    EXPECT_TRUE(m_session.waitForWidget(QStringLiteral("filesTableInfoText"), [](const QJsonObject &w) {
        return w.value(QStringLiteral("window")).toString() == QStringLiteral("Zarvo") &&
               !w.value(QStringLiteral("text")).toString().isEmpty();
    }));
    // An unknown name must give an empty result, or the successful lookups above would prove
    // nothing.
    EXPECT_FALSE(m_session.widget(QStringLiteral("noSuchWidget"), 0));
    EXPECT_TRUE(m_session.quit()) << m_session.error().toStdString();
}
