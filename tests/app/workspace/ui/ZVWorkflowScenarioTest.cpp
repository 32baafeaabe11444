// The workflow editor as a person uses it, in the real program on a private X server and
// a private session bus whose notification server records what it is sent: twelve sox-made
// files processed in place by Change Gain, Filter DC Offset and Reverse; a run to the end,
// one stopped, one cancelled; undo back to the originals; the workflow kept in the library
// and brought back by a drag after a restart.
#include "DesktopFixture.h"
#include "VLDefaults.h"
#include "ZVAppTestSupport.h"
#include "ZVEntryFiles.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <gtest/gtest.h>

namespace {

constexpr int kFiles = 12;
// A run of twelve 20-second files in the sanitizer build takes a few tens of seconds.
constexpr int kRunMs = 180000;

class ZVWorkflowScenarioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "convert", "sox", "dbus-daemon");
        ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile", "plistlib");
        root = ZVAppTest::isolateFolders(QStringLiteral("wfscene"));
        // Analysis would write its chunk into every file at launch; the scenario is about runs.
        VLDefaults::standardUserDefaults().setBool(false, QStringLiteral("Auto Analyze"));
        ASSERT_TRUE(VLDefaults::standardUserDefaults().synchronize());

        const QString dir = QDir(root).filePath(QStringLiteral("kit"));
        const QString originals = QDir(root).filePath(QStringLiteral("originals"));
        ASSERT_TRUE(QDir().mkpath(dir) && QDir().mkpath(originals));
        for (int i = 1; i <= kFiles; ++i) {
            const QString name = QStringLiteral("tone%1.wav").arg(i, 2, 10, QLatin1Char('0'));
            const QString path = QDir(dir).filePath(name);
            // Two tones over a DC offset, so each action changes every sample.
            const auto made = ZarvoTest::run(
                QStringLiteral("sox"), {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"),
                                        QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"),
                                        QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                                        QStringLiteral("20"), QStringLiteral("sine"), QString::number(200 + i * 37),
                                        QStringLiteral("sine"), QString::number(300 + i * 41), QStringLiteral("gain"),
                                        QStringLiteral("-8"), QStringLiteral("dcshift"), QStringLiteral("0.05")});
            ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
            ASSERT_TRUE(QFile::copy(path, QDir(originals).filePath(name)));
            files << path;
        }
        original = hashes();

        bus = std::make_unique<DesktopTest::PrivateBus>(ZarvoTest::makeTempDir(QStringLiteral("bus")));
        ASSERT_TRUE(bus->isRunning());
        ASSERT_TRUE(bus->startPeer(ZarvoTest::builtPath("bus-peer"), QStringLiteral("notifications")));
        // Wide enough for the collections panel beside the window.
        ASSERT_TRUE(x.start(QStringLiteral("1600x900"))) << x.error().toStdString();
        x.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
    }

    QList<QByteArray> hashes() const
    {
        QList<QByteArray> out;
        for (const QString &f : files)
            out << ZVScenario::sha256(f);
        return out;
    }
    int changedSince(const QList<QByteArray> &before) const { return differing(hashes(), before); }
    // What a write or a replacement changes (inode, time), read in a moment: the hashes of twelve files
    // take long enough that a run could move on to its next action between a poll and
    // the key it lets through.
    QList<QByteArray> stamps() const
    {
        QList<QByteArray> out;
        for (const QString &f : files) {
            const auto st = ZVEntryFiles::statPath(f);
            out << (st ? QByteArray::number(qulonglong(st->inode)) + ':' + QByteArray::number(qlonglong(st->seconds)) +
                             '.' + QByteArray::number(qlonglong(st->nanoseconds))
                       : QByteArray());
        }
        return out;
    }
    int touchedSince(const QList<QByteArray> &before) const { return differing(stamps(), before); }
    static int differing(const QList<QByteArray> &now, const QList<QByteArray> &before)
    {
        int changed = 0;
        for (int i = 0; i < now.size(); ++i)
            changed += now[i] != before[i];
        return changed;
    }
    // The bodies of the notifications shown so far.
    QStringList notifications() const { return bus->notificationBodies(); }
    bool waitForNotification(const QString &body, int ms = kRunMs)
    {
        return ZVAppTest::XSession::waitFor([&] { return notifications().contains(body); }, ms);
    }
    // The collections panel's visible list (actions or workflows, whichever tab shows).
    std::optional<QRect> panelList() { return ZVScenario::find(x, QStringLiteral("table"), {}, QStringLiteral("Collections")); }
    bool focusWindow() { return ZVScenario::focus(x); }
    bool focusPanel() { return ZVScenario::focus(x, QStringLiteral("^Collections$")); }
    QStringList actionNames()
    {
        QStringList out;
        for (const QJsonObject &o : ZVScenario::widgets(x, QStringLiteral("nameText")))
            out << o.value(QStringLiteral("text")).toString();
        return out;
    }
    bool waitForActions(const QStringList &names)
    {
        return ZVAppTest::XSession::waitFor([&] { return actionNames() == names; }, 10000);
    }
    bool menuCommand(int index, int item) { return ZVScenario::menuCommand(x, index, item); }
    // The centre of the selected row in the panel's list, found by its highlight colour.
    std::optional<QPoint> selectedRow()
    {
        const auto r = panelList();
        if (!r)
            return std::nullopt;
        const QString shot = QDir(root).filePath(QStringLiteral("row.png"));
        if (!x.screenshot(shot))
            return std::nullopt;
        const int column = r->left() + r->width() / 2;
        const QByteArray txt = ZarvoTest::run(QStringLiteral("convert"),
                                              {shot, QStringLiteral("-crop"),
                                               QStringLiteral("1x%1+%2+%3").arg(r->height()).arg(column).arg(r->top()),
                                               QStringLiteral("+repage"), QStringLiteral("-depth"), QStringLiteral("8"),
                                               QStringLiteral("txt:-")})
                                   .out;
        int first = -1, last = -1;
        for (const QByteArray &line : txt.split('\n')) {
            // "0,12: (48,140,198)  #308CC6  srgb(...)"
            const int comma = line.indexOf(','), colon = line.indexOf(':'), open = line.indexOf('('),
                      close = line.indexOf(')');
            if (comma < 0 || colon < comma || open < 0 || close < open)
                continue;
            const QList<QByteArray> rgb = line.mid(open + 1, close - open - 1).split(',');
            if (rgb.size() < 3)
                continue;
            const int red = rgb[0].toInt(), blue = rgb[2].toInt();
            if (blue > 150 && red < 120 && blue - red > 80) {
                const int y = line.mid(comma + 1, colon - comma - 1).toInt();
                if (first < 0)
                    first = y;
                last = y;
            }
        }
        if (first < 0)
            return std::nullopt;
        return QPoint(column, r->top() + (first + last) / 2);
    }

    QString root;
    QStringList files;
    QList<QByteArray> original;
    std::unique_ptr<DesktopTest::PrivateBus> bus;
    ZVAppTest::XSession x;
};

} // namespace

TEST_F(ZVWorkflowScenarioTest, BuildRunStopCancelUndoAndKeepTheWorkflow)
{
    ASSERT_TRUE(x.launch(files)) << x.error().toStdString();
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("filesTableInfoText"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("12 items");
    }));

    // The actions library takes the keyboard: each name typed, then Return adds it.
    const auto actionsList = panelList();
    ASSERT_TRUE(actionsList);
    ASSERT_TRUE(x.clickAt(actionsList->left() + 60, actionsList->top() + 8)); // the first group's title
    ASSERT_TRUE(focusPanel());
    // Type-ahead: a space would toggle the row, so each is found by a word from the top
    // (the first "Change" is Change Gain), after the list's typing pause has passed.
    QStringList added;
    for (const auto &[typed, action] : {std::pair{"Change", "Change Gain"}, std::pair{"Filter", "Filter DC Offset"},
                                        std::pair{"Reverse", "Reverse"}}) {
        QThread::msleep(600);
        x.type(QString::fromLatin1(typed));
        x.key(QStringLiteral("Return"));
        added << QString::fromLatin1(action);
        ASSERT_TRUE(waitForActions(added)) << actionNames().join(QLatin1Char(',')).toStdString();
    }
    ASSERT_TRUE(x.click(QStringLiteral("valueText"), 3));
    ASSERT_TRUE(focusWindow());
    x.key(QStringLiteral("ctrl+a"));
    x.type(QStringLiteral("-6"));
    x.key(QStringLiteral("Return"));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("valueText"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("-6");
    }));

    ASSERT_TRUE(x.click(QStringLiteral("filesTable"), 1, QPoint(60, 30)));
    ASSERT_TRUE(focusWindow());
    x.key(QStringLiteral("ctrl+a"));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("filesTableInfoText"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("12 of 12 selected");
    }));

    // Run to the end, the pie and the verb on screen while it goes.
    x.key(QStringLiteral("ctrl+r"));
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return changedSince(original) > 0; }, kRunMs));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-workflow-running.png")));
    ASSERT_TRUE(waitForNotification(QStringLiteral("Process successful")));
    EXPECT_EQ(changedSince(original), kFiles);
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-workflow-done.png")));
    {
        const auto events = bus->events();
        const auto notify = std::find_if(events.begin(), events.end(), [](const QJsonObject &e) {
            return e.value(QStringLiteral("event")).toString() == QLatin1String("Notify");
        });
        ASSERT_NE(notify, events.end());
        const QJsonArray args = notify->value(QStringLiteral("args")).toArray();
        EXPECT_EQ(args.at(0).toString(), "Zarvo");
        EXPECT_EQ(args.at(3).toString(), "Workflow completed");
    }
    // numpy's reading: each file is the original without its offset, 6 dB down, backwards.
    const auto check = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy as np, soundfile as sf
worst_corr, gains = 1.0, []
for done, before in zip(sys.argv[1::2], sys.argv[2::2]):
    y, ry = sf.read(done); x, rx = sf.read(before)
    assert ry == rx == 44100 and y.shape == x.shape, (done, y.shape, x.shape)
    expect = (x - x.mean(axis=0))[::-1]
    mid = slice(44100, len(y) - 44100)   # past the filter's settling at either end
    a, b = y[mid].ravel(), expect[mid].ravel()
    worst_corr = min(worst_corr, np.corrcoef(a, b)[0, 1])
    gains.append(np.sqrt(np.mean(a * a) / np.mean(b * b)))
    assert abs(y[mid].mean()) < 1e-3, (done, y[mid].mean(axis=0))
print(worst_corr, min(gains), max(gains))
)"),
                                          [&] {
                                              QStringList args;
                                              for (const QString &f : files)
                                                  args << f << QString(f).replace(QStringLiteral("/kit/"),
                                                                                  QStringLiteral("/originals/"));
                                              return args;
                                          }());
    ASSERT_EQ(check.exitCode, 0) << check.err.toStdString();
    const QList<QByteArray> measured = check.out.trimmed().split(' ');
    ASSERT_EQ(measured.size(), 3);
    EXPECT_GT(measured[0].toDouble(), 0.99); // the high-pass turns the lower tone a little
    EXPECT_NEAR(measured[1].toDouble(), 0.5012, 0.01);
    EXPECT_NEAR(measured[2].toDouble(), 0.5012, 0.01);

    // Run again and stop once a file has changed. Its files go side by side, a few at a
    // time: the stamps, read in a moment, let the key through before the first action ends.
    const QList<QByteArray> afterFirst = hashes();
    const QList<QByteArray> stampsAfterFirst = stamps();
    x.key(QStringLiteral("ctrl+r"));
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return touchedSince(stampsAfterFirst) > 0; }, kRunMs));
    x.key(QStringLiteral("ctrl+period"));
    ASSERT_TRUE(waitForNotification(QStringLiteral("Process stopped")));
    const int stoppedChanges = changedSince(afterFirst);
    EXPECT_GT(stoppedChanges, 0);
    EXPECT_LT(stoppedChanges, kFiles);

    // Run again and cancel after two files. Cancel restores what the action under way saved,
    // so it should come while the first action runs: the menu is opened on it beforehand and
    // taken with one key once two files changed.
    const QList<QByteArray> beforeCancel = hashes();
    const QList<QByteArray> stampsBeforeCancel = stamps();
    x.key(QStringLiteral("ctrl+r"));
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return touchedSince(stampsBeforeCancel) >= 1; }, kRunMs));
    ASSERT_TRUE(ZVScenario::openMenu(x, 4)); // Workflow, on Stop (Run is off while a run goes on)
    x.key(QStringLiteral("Down"));          // Cancel
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return touchedSince(stampsBeforeCancel) >= 2; }, kRunMs));
    x.key(QStringLiteral("Return"));
    ASSERT_TRUE(waitForNotification(QStringLiteral("Process cancelled")));
    // Every file as before the run; or, when the key landed after the first action had saved
    // the last file (a loaded machine), every file as that action left it. Never a mix.
    const int changed = changedSince(beforeCancel);
    EXPECT_TRUE(changed == 0 || changed == kFiles) << changed << " of " << kFiles << " files changed";

    // Undo until there is nothing left to undo: the files as sox made them. A key lost on
    // its way to the window is pressed again; one press too many finds nothing to undo.
    for (int step = 0; step < 10 && hashes() != original; ++step) {
        const QList<QByteArray> before = hashes();
        focusWindow();
        x.key(QStringLiteral("ctrl+z"));
        ZVAppTest::XSession::waitFor([&] { return changedSince(before) > 0; }, 30000);
    }
    EXPECT_EQ(hashes(), original);
    ASSERT_TRUE(ZVScenario::openMenu(x, 2));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-workflow-undone.png"))); // Undo greyed
    x.key(QStringLiteral("Escape"));
    x.key(QStringLiteral("Escape"));

    // Kept in the library by name.
    const QString kept = QStringLiteral("Gain DC Reverse");
    ASSERT_TRUE(menuCommand(4, 5)); // Run, Open, Save, Remove All Actions, Add to Library
    ASSERT_TRUE(x.widget(QStringLiteral("workflowsView")));
    ASSERT_TRUE(focusPanel());
    x.key(QStringLiteral("ctrl+a"));
    x.type(kept);
    x.key(QStringLiteral("Return"));
    const QString document = QDir(qEnvironmentVariable("XDG_DATA_HOME"))
                                 .filePath(QStringLiteral("Velmora/Zarvo/Workflows/%1.zvwf").arg(kept));
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return QFile::exists(document); }, 10000));
    const auto library = ZarvoTest::python(QStringLiteral(R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    doc = plistlib.load(f)
actions = doc['actions'] if isinstance(doc, dict) else doc
print(','.join(a['class'] + ('%g' % a['instructions']['level'] if 'level' in a['instructions'] else '')
               for a in actions))
)"),
                                           {document});
    EXPECT_EQ(library.exitCode, 0) << library.err.toStdString();
    EXPECT_EQ(library.out.trimmed(), "ZVActionChangeGain-6,ZVActionFilterDC,ZVActionReverse");
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();

    // After a restart the editor and the library are as they were.
    ASSERT_TRUE(x.launch()) << x.error().toStdString();
    ASSERT_TRUE(waitForActions(added));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("valueText"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("-6");
    }));
    ASSERT_TRUE(menuCommand(4, 4)); // Run, Open, Save, Remove All Actions
    ASSERT_TRUE(waitForActions({}));

    // The library's item dragged onto the workflow brings the three back. Window >
    // Workflows shows the tab, or hides the panel when it already showed it.
    ASSERT_TRUE(menuCommand(5, 3)); // Collections, Actions, Workflows
    if (!x.widget(QStringLiteral("workflowsView"), 3000))
        ASSERT_TRUE(menuCommand(5, 3));
    ASSERT_TRUE(x.widget(QStringLiteral("workflowsView")));
    const auto workflowsList = panelList();
    ASSERT_TRUE(workflowsList);
    ASSERT_TRUE(x.clickAt(workflowsList->left() + 60, workflowsList->top() + 8));
    ASSERT_TRUE(focusPanel());
    QThread::msleep(600);
    x.type(QStringLiteral("Gain"));
    std::optional<QPoint> row;
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return (row = selectedRow()).has_value(); }, 10000));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-workflow-library.png")));
    const auto canvas = x.rect(QStringLiteral("workflowCanvas"));
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(x.drag(*row, canvas->center()));
    EXPECT_TRUE(waitForActions(added)) << actionNames().join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("valueText"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("-6");
    }));
    EXPECT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
}
