// The Keyboard Shortcuts editor in the real program on a private X server, from a fresh
// home where it opens at launch: a double click on New Group opens the capture sheet,
// which answers Ctrl+O, Ctrl+Tab and Ctrl+K as it should; OK gives New Group Ctrl+K, which
// then adds a group from the list, while in the search field it edits the text. The key
// goes out in an exported file, away with Restore Defaults, back with the file's import,
// and lasts a relaunch.
#include "DesktopFixture.h"
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"

#include "ZarvoTest.h"

#include "VLPaths.h"
#include "VLPropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

bool hasText(const QJsonObject &widget, const QString &text)
{
    return widget.value(QStringLiteral("text")).toString() == text;
}

// The row counts of the file list as the log reported them, in order.
std::vector<int> loggedRowCounts()
{
    std::vector<int> counts;
    static const QRegularExpression line(QStringLiteral("file list: (\\d+) rows"));
    const QString log = QString::fromUtf8(ZarvoTest::readFile(VLPaths::logFile()));
    for (auto it = line.globalMatch(log); it.hasNext();)
        counts.push_back(it.next().captured(1).toInt());
    return counts;
}

bool waitForRows(int rows)
{
    return ZVAppTest::XSession::waitFor([rows] {
        const std::vector<int> counts = loggedRowCounts();
        return !counts.empty() && counts.back() == rows;
    }, 10000);
}

// Types `path` into the name field of the file panel titled `title` and accepts it. While
// the field's completer lists matches, a Return only closes the list: Return again until
// the panel has gone.
bool choosePath(ZVAppTest::XSession &x, const QString &title, const QString &path)
{
    const QString pattern = QLatin1Char('^') + title + QLatin1Char('$');
    if (!ZVAppTest::XSession::waitFor([&] { return ZVScenario::focus(x, pattern); }, 10000))
        return false;
    const auto field = ZVScenario::find(x, QStringLiteral("fileNameEdit"), QString(), title);
    if (!field || !x.clickAt(field->center().x(), field->center().y()) || !x.key(QStringLiteral("ctrl+a")) ||
        !x.type(path))
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        x.key(QStringLiteral("Return"));
        if (ZVAppTest::XSession::waitFor(
                [&] { return ZVScenario::widgets(x, QStringLiteral("fileNameEdit"), title).isEmpty(); }, 5000))
            return true;
    }
    return false;
}

// (action, character, modifiers) of each change in a list plistlib reads from `path`: the
// file itself, or with `key` the binary property list the defaults file keeps as data
// there ("absent" when the key is not there).
QString changesByPlistlib(const QString &path, const QString &key = {})
{
    const auto r = ZarvoTest::python(QStringLiteral("import plistlib, sys\n"
                                                    "v = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                                    "if len(sys.argv) > 2:\n"
                                                    "    if sys.argv[2] not in v:\n"
                                                    "        print('absent'); sys.exit(0)\n"
                                                    "    v = plistlib.loads(v[sys.argv[2]])\n"
                                                    "print(' '.join('%s,%d,%d' % (c['action'], c['character'], "
                                                    "c['modifiers']) for c in v))\n"),
                                     key.isEmpty() ? QStringList{path} : QStringList{path, key});
    if (r.exitCode != 0)
        return QStringLiteral("plistlib failed: ") + QString::fromLocal8Bit(r.err);
    return QString::fromUtf8(r.out).trimmed();
}

bool raiseEditor(ZVAppTest::XSession &x)
{
    return x.xdo({"search", "--sync", "--onlyvisible", "--name", "^Keyboard Shortcuts$", "windowraise", "windowfocus",
                  "--sync"}) == 0;
}

} // namespace

TEST(ZVShortcutsRealWindowTest, EditorCapturesKeysThatLast)
{
    ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "/usr/bin/python3");
    const QString root = ZVAppTest::isolateFolders(QStringLiteral("xvfb-shortcuts"));
    // A first launch: the editor opens with the window.
    QDir().mkpath(QFileInfo(VLPaths::defaultsFile()).path());
    ASSERT_TRUE(VLPropertyList::writeToFile(QVariantMap{{QStringLiteral("Keyboard Shortcuts Open"), true}},
                                            VLPaths::defaultsFile()));

    ZVAppTest::XSession x;
    ASSERT_TRUE(x.start()) << x.error().toStdString();
    ASSERT_TRUE(x.launch()) << x.error().toStdString();
    ASSERT_TRUE(x.widget(QStringLiteral("shortcutsTable")).has_value()) << "the editor opened";
    // No window manager: the editor comes over the workspace window only when raised.
    ASSERT_TRUE(raiseEditor(x));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-shortcuts-editor.png")));

    ASSERT_TRUE(x.click(QStringLiteral("searchText")));
    ASSERT_TRUE(x.type(QStringLiteral("New Group")));
    const auto header = x.rect(QStringLiteral("shortcutsHeader"));
    ASSERT_TRUE(header.has_value());
    // The rows now: "File Menu", then "New Group"; a row is about as tall as the header.
    ASSERT_TRUE(x.clickAt(header->center().x(), header->bottom() + header->height() * 13 / 10, 2));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("setShortcutIntroText"), [](const QJsonObject &w) {
        return w.value(QStringLiteral("text")).toString().contains(QStringLiteral("\"New Group\""));
    })) << "the capture sheet opened";
    x.xdo({"search", "--sync", "--onlyvisible", "--name", "^Set Shortcut$", "windowraise", "windowfocus", "--sync"});

    const struct {
        const char *keys;
        const char *outro;
    } rows[] = {
        {"ctrl+o", "Sorry, that key combination is in use by 'Add to List...'."},
        {"ctrl+Tab", "Sorry, that key combination is reserved."},
        {"ctrl+k", ""},
    };
    for (const auto &r : rows) {
        ASSERT_TRUE(x.key(QLatin1String(r.keys)));
        EXPECT_TRUE(x.waitForWidget(QStringLiteral("setShortcutOutroText"),
                                    [&r](const QJsonObject &w) { return hasText(w, QLatin1String(r.outro)); }))
            << r.keys;
        if (QLatin1String(r.keys) == QLatin1String("ctrl+o"))
            EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-shortcuts-sheet.png")));
    }
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("shortcutText"), [](const QJsonObject &w) {
        return hasText(w, QStringLiteral("\u2318K"));
    }));
    ASSERT_TRUE(x.click(QStringLiteral("okButton")));

    // Ctrl+K in the search field is the field's: it deletes to the end of the line.
    ASSERT_TRUE(raiseEditor(x));
    ASSERT_TRUE(x.click(QStringLiteral("searchText")));
    ASSERT_TRUE(x.key(QStringLiteral("Home")));
    ASSERT_TRUE(x.key(QStringLiteral("ctrl+k")));
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("searchText"), [](const QJsonObject &w) { return hasText(w, QString()); }));

    // In the list it adds a group.
    const auto pressInList = [&x](const QStringList &keys) {
        x.xdo({"search", "--sync", "--onlyvisible", "--name", "^Zarvo$", "windowraise", "windowfocus", "--sync"});
        bool ok = x.click(QStringLiteral("filesTable"));
        for (const QString &k : keys)
            ok = ok && x.key(k);
        return ok;
    };
    ASSERT_TRUE(pressInList({QStringLiteral("ctrl+k")}));
    EXPECT_TRUE(waitForRows(1)) << "Ctrl+K added a group";
    // The new group's name is being edited: Return keeps it.
    ASSERT_TRUE(x.key(QStringLiteral("Return")));

    // Stored as a change, and exported through the real save panel: plistlib reads both.
    const QString defaults = VLPaths::defaultsFile(), custom = QStringLiteral("Keyboard Shortcuts Custom");
    const QString ctrlK = QStringLiteral("newGroup:,107,1048576");
    EXPECT_TRUE(ZVAppTest::XSession::waitFor([&] { return changesByPlistlib(defaults, custom) == ctrlK; }))
        << changesByPlistlib(defaults, custom).toStdString();
    const QString exported = root + QStringLiteral("/My Keys.vlshortcuts");
    ASSERT_TRUE(raiseEditor(x));
    ASSERT_TRUE(x.click(QStringLiteral("exportButton")));
    ASSERT_TRUE(ZVScenario::find(x, QStringLiteral("fileNameEdit"), QString(), QStringLiteral("Export Shortcuts")));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-shortcuts-export.png")));
    ASSERT_TRUE(choosePath(x, QStringLiteral("Export Shortcuts"), exported));
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return QFileInfo::exists(exported); }, 10000));
    EXPECT_EQ(changesByPlistlib(exported), ctrlK);

    // Restore Defaults: no stored changes; Ctrl+K is no one's, Shift+Ctrl+N New Group's again.
    ASSERT_TRUE(raiseEditor(x));
    ASSERT_TRUE(x.click(QStringLiteral("restoreButton")));
    EXPECT_TRUE(ZVAppTest::XSession::waitFor([&] { return changesByPlistlib(defaults, custom) == QLatin1String("absent"); }));
    ASSERT_TRUE(x.click(QStringLiteral("searchText")));
    ASSERT_TRUE(x.type(QStringLiteral("New Group")));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-shortcuts-restored.png")));
    ASSERT_TRUE(pressInList({QStringLiteral("ctrl+k"), QStringLiteral("ctrl+shift+n")}));
    EXPECT_TRUE(waitForRows(2));
    ASSERT_TRUE(x.key(QStringLiteral("Return")));

    // Import of the exported file through the real open panel: Ctrl+K is back, and stored.
    ASSERT_TRUE(raiseEditor(x));
    ASSERT_TRUE(x.click(QStringLiteral("importButton")));
    ASSERT_TRUE(choosePath(x, QStringLiteral("Import Shortcuts"), exported));
    EXPECT_TRUE(ZVAppTest::XSession::waitFor([&] { return changesByPlistlib(defaults, custom) == ctrlK; }))
        << changesByPlistlib(defaults, custom).toStdString();
    ASSERT_TRUE(raiseEditor(x));
    ASSERT_TRUE(x.click(QStringLiteral("searchText")));
    ASSERT_TRUE(x.type(QStringLiteral("New Group")));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-shortcuts-imported.png")));
    ASSERT_TRUE(pressInList({QStringLiteral("ctrl+k")}));
    EXPECT_TRUE(waitForRows(3)) << "Ctrl+K after the import";
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString() << " exit " << x.process().exitCode() << "\n"
                                     << x.process().readAllStandardError().toStdString();
    // Each key above added one group at most: Ctrl+K after the restore added none.
    const std::vector<int> counts = loggedRowCounts();
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 3);

    // Relaunched, the key is still New Group's.
    ZVAppTest::XSession again;
    ASSERT_TRUE(again.start()) << again.error().toStdString();
    ASSERT_TRUE(again.launch()) << again.error().toStdString();
    again.xdo({"search", "--sync", "--onlyvisible", "--name", "^Zarvo$", "windowfocus", "--sync"});
    ASSERT_TRUE(again.click(QStringLiteral("filesTable")));
    ASSERT_TRUE(again.key(QStringLiteral("ctrl+k")));
    EXPECT_TRUE(waitForRows(4)) << "still Ctrl+K after a relaunch";
    ASSERT_TRUE(again.key(QStringLiteral("Return")));
    // The File menu shows New Group's key as the menus show keys.
    ASSERT_TRUE(ZVScenario::openMenu(again, 1));
    EXPECT_TRUE(again.screenshot(QStringLiteral("zarvo-file-menu-ctrl-k.png")));
    ASSERT_TRUE(again.key(QStringLiteral("Escape")));
    ASSERT_TRUE(again.quit()) << again.error().toStdString();
}

// The Zarvo menu's About Zarvo on a real screen: version and build from the build, and
// Legal reaching the desktop's viewer (a recording xdg-open first on PATH) with the
// legal.pdf made at build time; the File menu shown with its keys.
TEST(ZVShortcutsRealWindowTest, AboutZarvoAndTheFileMenu)
{
    ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import");
    const QString root = ZVAppTest::isolateFolders(QStringLiteral("xvfb-about"));
    QDir().mkpath(QFileInfo(VLPaths::defaultsFile()).path());
    ASSERT_TRUE(VLPropertyList::writeToFile(QVariantMap{{QStringLiteral("Keyboard Shortcuts Open"), false}},
                                            VLPaths::defaultsFile()));
    const QString bin = root + QStringLiteral("/bin"), records = root + QStringLiteral("/opened");
    DesktopTest::writeRecorder(bin, QStringLiteral("xdg-open"), records);

    ZVAppTest::XSession x;
    ASSERT_TRUE(x.start()) << x.error().toStdString();
    x.env().insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + x.env().value(QStringLiteral("PATH")));
    ASSERT_TRUE(x.launch()) << x.error().toStdString();

    ASSERT_TRUE(ZVScenario::openMenu(x, 1));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-file-menu.png")));
    ASSERT_TRUE(x.key(QStringLiteral("Escape")));

    // Opened by a click, the Zarvo menu has no current item yet: Down reaches About Zarvo.
    ASSERT_TRUE(ZVScenario::openMenu(x, 0));
    ASSERT_TRUE(x.key(QStringLiteral("Down")));
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("versionText"), [](const QJsonObject &w) {
        return w.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("Version "));
    }));
    const auto build = x.widget(QStringLiteral("buildText"));
    ASSERT_TRUE(build.has_value());
    EXPECT_FALSE(build->value(QStringLiteral("text")).toString().isEmpty());
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-about-panel.png")));
    ASSERT_TRUE(x.click(QStringLiteral("legalButton")));
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&records] { return !DesktopTest::recordedRuns(records).empty(); }, 20000))
        << "Legal reached xdg-open";
    const std::vector<QStringList> runs = DesktopTest::recordedRuns(records);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), 1);
    EXPECT_TRUE(runs[0][0].endsWith(QStringLiteral("/share/zarvo/legal.pdf"))) << runs[0][0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(runs[0][0]));
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
}

// Acknowledgements on a desktop with no viewer at all (no xdg-open on PATH): an alert says
// which document could not be opened, instead of nothing happening.
TEST(ZVShortcutsRealWindowTest, AcknowledgementsWithoutAViewerShowAnAlert)
{
    ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import");
    const QString root = ZVAppTest::isolateFolders(QStringLiteral("xvfb-about-alert"));
    QDir().mkpath(QFileInfo(VLPaths::defaultsFile()).path());
    ASSERT_TRUE(VLPropertyList::writeToFile(QVariantMap{{QStringLiteral("Keyboard Shortcuts Open"), false}},
                                            VLPaths::defaultsFile()));
    const QString bin = root + QStringLiteral("/empty-bin");
    QDir().mkpath(bin);

    ZVAppTest::XSession x;
    ASSERT_TRUE(x.start()) << x.error().toStdString();
    x.env().insert(QStringLiteral("PATH"), bin);
    ASSERT_TRUE(x.launch()) << x.error().toStdString();

    ASSERT_TRUE(ZVScenario::openMenu(x, 0));
    ASSERT_TRUE(x.key(QStringLiteral("Down")));
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("acknowledgementsButton"), [](const QJsonObject &w) {
        return w.value(QStringLiteral("enabled")).toBool(true);
    }));
    ASSERT_TRUE(x.click(QStringLiteral("acknowledgementsButton")));
    const auto alert = x.widget(QStringLiteral("VLPromptAlert"), 20000);
    ASSERT_TRUE(alert) << "no alert for the document nothing opened";
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-about-no-viewer.png")));
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
}

// Ctrl and one notch of the wheel over the preview (xdotool's buttons 5 and 4) zoom it
// by 1.33 each way, as its own wheel handling does (not through the scroll-wheel manager).
TEST(ZVShortcutsRealWindowTest, CtrlWheelOverThePreviewZoomsOneStep)
{
    ZARVO_REQUIRE_TOOL("Xvfb", "xdotool");
    const QString root = ZVAppTest::isolateFolders(QStringLiteral("xvfb-wheel"));
    QDir().mkpath(QFileInfo(VLPaths::defaultsFile()).path());
    ASSERT_TRUE(VLPropertyList::writeToFile(QVariantMap{{QStringLiteral("Keyboard Shortcuts Open"), false}},
                                            VLPaths::defaultsFile()));
    const QString file = root + QStringLiteral("/tone.wav");
    ZVAppTest::writeWav(file, 44100);

    ZVAppTest::XSession x;
    ASSERT_TRUE(x.start()) << x.error().toStdString();
    ASSERT_TRUE(x.launch({file})) << x.error().toStdString();
    ASSERT_TRUE(ZVScenario::selectFirstRow(x, QStringLiteral("1 of 1 selected")));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("waveformView"), [](const QJsonObject &w) {
        return w.value(QStringLiteral("horizontalZoom")).toDouble() > 0.0;
    }));
    const auto zoom = [&x]() -> double {
        const auto view = x.widget(QStringLiteral("waveformView"));
        return view ? view->value(QStringLiteral("horizontalZoom")).toDouble() : 0.0;
    };
    const auto view = x.rect(QStringLiteral("waveformView"));
    ASSERT_TRUE(view.has_value());
    ASSERT_TRUE(x.moveTo(view->center().x(), view->center().y()));
    // The whole file fits at first: a notch down magnifies, a notch up goes back.
    const struct {
        const char *button;
        double factor;
    } notches[] = {{"5", 1.33}, {"4", 1.0 / 1.33}};
    for (const auto &notch : notches) {
        SCOPED_TRACE(notch.button);
        const double before = zoom();
        ASSERT_EQ(x.xdo({QStringLiteral("keydown"), QStringLiteral("ctrl")}), 0);
        ASSERT_EQ(x.xdo({QStringLiteral("click"), QLatin1String(notch.button)}), 0);
        ASSERT_EQ(x.xdo({QStringLiteral("keyup"), QStringLiteral("ctrl")}), 0);
        ASSERT_TRUE(x.waitForWidget(QStringLiteral("waveformView"), [before](const QJsonObject &w) {
            return w.value(QStringLiteral("horizontalZoom")).toDouble() != before;
        })) << "zoom " << before;
        EXPECT_NEAR(zoom() / before, notch.factor, 1e-6);
    }
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
}
