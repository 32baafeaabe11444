// The workspace window offscreen with its panes filled: the details panel following the
// file list's selection, the View menu's unit items and the preferences command; the
// workflow editor, its libraries and Run on the selected files; the smart group commands;
// the playback stream on the null device.
#include "ZVAppTestSupport.h"

#include "ZVActionsView.h"
#include "ZVApplication.h"
#include "ZVDetails.h"
#include "ZVDetailsView.h"
#include "ZVFileEntry.h"
#include "ZVFilesTable.h"
#include "ZVFilesTableModel.h"
#include "ZVFirstActions.h"
#include "ZVGroupEntry.h"
#include "ZVPreferencesPanel.h"
#include "ZVProgressView.h"
#include "ZVSmartGroupEntry.h"
#include "ZVSplitView.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"
#include "ZVWorkspaceUnits.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowView.h"
#include "ZVWorkflowsView.h"
#include "ZVWorkspaceWindow.h"
#include "ZarvoTest.h"

#include "VLDefaults.h"
#include "VLKeyboardShortcuts.h"
#include "VLSlider.h"
#include "VLThreads.h"
#include "VLValue.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMainWindow>
#include <QMenuBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each test drives a real workspace window and then reads its widgets, the stored defaults or the
// files on disk. The workspace comes from a static accessor, so the tree, transport and run
// controller carry over between tests, while the folders and the window are made anew. A test sets
// the file list's selection and then calls selectionDidChange(), which brings the panes up to
// date. Where stored state matters, the test calls windowWillClose() or writes the defaults, then
// replaces m_window to play a second launch.
class ZVWindowPanesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = ZVAppTest::isolateFolders(QStringLiteral("panes"));
        m_workspace = ZVWorkspace::workspace();
        // Entries left by an earlier test would upset the counts and positions checked later, such
        // as the smart group expected at index 1 of the root. The window is built after this, on
        // an empty tree.
        m_workspace->tree().rootGroup()->removeAllEntries();
        m_window = std::make_unique<ZVWorkspaceWindow>();
    }

    void TearDown() override { ZVAppTest::closeWindowAndEmptyList(m_window); }

    // A file made by sox, its entry read, in the root group.
    std::shared_ptr<ZVFileEntry> addSox(const QString &name)
    {
        return ZVAppTest::addSoxEntry(QDir(m_root).filePath(name));
    }

    QString m_root;
    // Not owned: it is fetched from the static accessor in SetUp and never deleted here.
    ZVWorkspace *m_workspace = nullptr;
    // Owned, so that a test can destroy the window partway through and build another one over the
    // same workspace.
    std::unique_ptr<ZVWorkspaceWindow> m_window;
};

TEST_F(ZVWindowPanesTest, DetailsPanelIsInTheWindowAndFollowsTheSelection)
{
    ZARVO_REQUIRE_TOOL("sox");
    auto *view = m_window->findChild<ZVDetailsView *>(QStringLiteral("details"));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(m_window->details(), nullptr);
    // Finding the view by name only proves that it is somewhere below the window; this proves that
    // it sits inside the split view, at whatever depth.
    EXPECT_TRUE(m_window->splitView()->isAncestorOf(view));
    EXPECT_EQ(view->table()->model()->rowCount(), m_window->details()->count());
    EXPECT_EQ(m_window->details()->state(), ZVDetails::defaultTitles()) << "a fresh store gives the registered rows";

    const auto a = addSox(QStringLiteral("kick.wav"));
    const auto b = addSox(QStringLiteral("snare.aiff"));
    m_window->filesTable()->selectEntries({a});
    // The handler is called by hand after each selectEntries(), so the label checks do not depend
    // on the table notifying the window.
    m_window->selectionDidChange();
    EXPECT_EQ(view->filenameText()->text(), QStringLiteral("kick.wav"));
    m_window->filesTable()->selectEntries({a, b});
    m_window->selectionDidChange();
    EXPECT_EQ(view->filenameText()->text(), QLatin1String(ZVDetails::kMultipleFilesSelected));
    m_window->filesTable()->selectEntries({});
    m_window->selectionDidChange();
    EXPECT_EQ(view->filenameText()->text(), QLatin1String(ZVDetails::kNoFileSelected));
}

TEST_F(ZVWindowPanesTest, DetailsRowsAreRestoredAndSavedWithTheWindow)
{
    const QStringList titles = ZVDetails::defaultTitles();
    // Titles 0 and 1 are swapped and title 2 is dropped below, so fewer than three would leave
    // nothing to drop.
    ASSERT_GE(titles.size(), 3);
    m_window.reset();
    // Two rows swapped and one left out, as a user arranged them last time.
    QVariantList saved{titles.at(1), titles.at(0)};
    // Starting at 3 is what leaves title 2 out: titles A B C D E are saved as B A D E.
    for (int i = 3; i < titles.size(); ++i)
        saved.append(titles.at(i));
    VLDefaults::standardUserDefaults().setObject(saved, QLatin1String(ZVDetails::kDetailsKey));
    m_window = std::make_unique<ZVWorkspaceWindow>();
    QStringList expected;
    for (const QVariant &v : saved)
        expected.append(v.toString());
    // Only the leading rows are compared, which leaves room for the state to carry further rows
    // after the saved ones.
    EXPECT_EQ(m_window->details()->state().mid(0, expected.size()), expected);

    m_window->details()->moveRow(0, 2);
    // The new order is read back instead of being worked out here, so the test checks that closing
    // stores the arrangement, whatever moveRow() makes of its two indexes.
    const QStringList arranged = m_window->details()->state();
    m_window->windowWillClose();
    QStringList stored;
    for (const QVariant &v : VLValue::toList(VLDefaults::standardUserDefaults().objectForKey(QLatin1String(ZVDetails::kDetailsKey))))
        stored.append(v.toString());
    EXPECT_EQ(stored, arranged);
}

TEST_F(ZVWindowPanesTest, UnitItemsStoreTheFormatAndCheckTheCurrentOne)
{
    QMenu *view = m_window->menuBar()->findChild<QMenu *>(QStringLiteral("viewMenu"));
    ASSERT_NE(view, nullptr);
    const QList<ZVWorkspaceUnits::Item> items = ZVWorkspaceUnits::menuItems();
    ASSERT_FALSE(items.isEmpty());
    for (const char *submenu : {"timeUnitsMenu", "rangeUnitsMenu"}) {
        QMenu *menu = view->findChild<QMenu *>(QLatin1String(submenu));
        ASSERT_NE(menu, nullptr) << submenu;
        // Emitting aboutToShow stands in for a user opening the menu, so whatever is connected to
        // that signal has run before the items are looked up and their marks read.
        emit menu->aboutToShow();
    }
    for (const auto &item : items) {
        // The object name is the command followed directly by the tag in decimal, so a command c
        // with tag 2 is found as c2.
        auto *action = m_window->findChild<QAction *>(QStringLiteral("%1%2").arg(item.command).arg(item.tag));
        ASSERT_NE(action, nullptr) << item.title.toStdString();
        EXPECT_EQ(action->text(), item.title);
        // The command decides which default the tag is compared with; a tag alone would not tell a
        // time format from a range format.
        const bool time = item.command == QLatin1String(ZVWorkspaceUnits::kChangeTimeUnits);
        EXPECT_EQ(action->isChecked(), item.tag == (time ? ZVWorkspaceUnits::kDefaultTimeFormat
                                                         : ZVWorkspaceUnits::kDefaultRangeFormat))
            << item.title.toStdString();
    }
    // A time item that is not the current one, and its neighbours' marks.
    for (const auto &item : items) {
        // Passes over range items and the default time format, so the item triggered below is sure
        // to change the setting. The break at the end of the loop body limits this to one item.
        if (item.command != QLatin1String(ZVWorkspaceUnits::kChangeTimeUnits) ||
            item.tag == ZVWorkspaceUnits::kDefaultTimeFormat)
            continue;
        auto *action = m_window->findChild<QAction *>(QStringLiteral("%1%2").arg(item.command).arg(item.tag));
        action->trigger();
        EXPECT_EQ(VLDefaults::standardUserDefaults().integerForKey(QLatin1String(ZVWorkspaceUnits::kTimeFormatKey)),
                  item.tag);
        EXPECT_TRUE(action->isChecked());
        // The item that was checked at the start must lose its mark. aboutToShow is not emitted
        // again, so both marks have to follow from the trigger itself.
        auto *old = m_window->findChild<QAction *>(
            QStringLiteral("%1%2").arg(item.command).arg(ZVWorkspaceUnits::kDefaultTimeFormat));
        ASSERT_NE(old, nullptr);
        EXPECT_FALSE(old->isChecked());
        EXPECT_EQ(VLDefaults::standardUserDefaults().integerForKey(QLatin1String(ZVWorkspaceUnits::kRangeFormatKey)),
                  ZVWorkspaceUnits::kDefaultRangeFormat)
            << "the range format stays";
        break;
    }
}

TEST_F(ZVWindowPanesTest, PreferencesCommandOpensThePanel)
{
    QAction *prefs = m_window->commandAction(QLatin1String(ZVPreferencesPanel::kOpenPreferences));
    ASSERT_NE(prefs, nullptr);
    // Its key comes from the shortcut table.
    VLKeyboardShortcuts::setMenuBar(m_window->menuBar());
    VLShortcutTable &table = VLKeyboardShortcuts::sharedInstance()->table();
    // The :/ prefix is Qt's resource system, so the table is read from data built into the program
    // and not from the test's folders.
    table.setResourcePath(QStringLiteral(":/shortcuts.xml"));
    table.loadShortcutsFromPreferencesWithChanges(false);
    // The menu bar is registered statically but belongs to this window, so it is withdrawn once
    // the shortcuts are loaded and no pointer to it outlives the window.
    VLKeyboardShortcuts::setMenuBar(nullptr);
    EXPECT_EQ(prefs->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_TRUE(m_window->validateCommand(QLatin1String(ZVPreferencesPanel::kOpenPreferences)));
    prefs->trigger();
    QMainWindow *panel = ZVPreferencesPanel::sharedInstance()->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // The panel belongs to a shared instance, not to m_window, so closing the window in TearDown
    // cannot be relied on to put it away.
    panel->hide();
}

} // namespace

namespace {

// The samples of a file as Debian's python3 with soundfile reads them, as text.
QString samplesByPython(const QString &path, bool reversed)
{
    // Reading through a separate program keeps the expected samples independent of the
    // application's own audio code. The slice d[::-1] reverses along the first axis, so whole
    // frames change places and channels keep their order. The hex text makes the comparison exact
    // to the byte: on a little-endian machine the samples 1, 2 print as 01000200, and reversed as
    // 02000100.
    const auto r = ZarvoTest::run(QStringLiteral("/usr/bin/python3"),
                                  {QStringLiteral("-c"),
                                   QStringLiteral("import sys, soundfile\n"
                                                  "d, _ = soundfile.read(sys.argv[1], dtype='int16')\n"
                                                  "d = d[::-1] if sys.argv[2] == '1' else d\n"
                                                  "print(d.tobytes().hex())"),
                                   path, reversed ? QStringLiteral("1") : QStringLiteral("0")});
    // An ASSERT needs a function returning void, so a failed run is recorded here and the function
    // still returns whatever was printed, possibly an empty string.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).trimmed();
}

bool pumpUntil(const std::function<bool()> &done)
{
    // Polls for up to 60000 ms and returns false on timeout. Each poll first runs the work posted
    // to the main thread, because the condition may depend on results that a worker thread has
    // handed over that way.
    return QTest::qWaitFor([&] {
        VLMainThread::processPosted();
        return done();
    }, 60000);
}

} // namespace

TEST_F(ZVWindowPanesTest, WorkflowEditorAndLibrariesAreInTheWindow)
{
    auto *editor = m_window->findChild<ZVWorkflowView *>(QStringLiteral("workflow"));
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(m_window->splitView()->isAncestorOf(editor));
    auto *progress = m_window->findChild<ZVProgressView *>();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(m_window->splitView()->isAncestorOf(progress));
    auto *tabs = m_window->collectionsPanel()->findChild<QTabWidget *>(QStringLiteral("collectionsTabView"));
    ASSERT_NE(tabs, nullptr);
    // The order of the tabs matters as well as their number: the toggle commands below are checked
    // against index 1 for the workflows and index 0 for the actions.
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_NE(qobject_cast<ZVActionsView *>(tabs->widget(0)), nullptr);
    EXPECT_EQ(qobject_cast<ZVWorkflowsView *>(tabs->widget(1)), m_window->workflowsView());

    // An action added in the library lands in the editor of the window's workflow.
    auto *actions = qobject_cast<ZVActionsView *>(tabs->widget(0));
    // The refusals that follow only mean something while the workflow is empty, so that is settled
    // first.
    ASSERT_EQ(m_window->workflow()->actions().size(), 0u);
    EXPECT_FALSE(m_window->validateCommand(QStringLiteral("removeAllActions:")));
    EXPECT_FALSE(m_window->validateCommand(QStringLiteral("addWorkflowToUserLibrary:")));
    // The action is added to the workflow directly, not through the library view, so the editor
    // count below shows that the editor follows its model.
    m_window->workflow()->addActionOfClass(QString::fromLatin1(ZVActionReverse::kClassName));
    EXPECT_TRUE(m_window->validateCommand(QStringLiteral("removeAllActions:")));
    EXPECT_TRUE(m_window->validateCommand(QStringLiteral("saveWorkflow:")));
    EXPECT_TRUE(m_window->validateCommand(QStringLiteral("openWorkflow:")));
    EXPECT_FALSE(m_window->validateCommand(QStringLiteral("renameWorkflow:"))) << "no user workflow is selected";
    EXPECT_EQ(int(editor->editors().size()), 1);
    (void)actions;

    // The panel's tabs from the Window menu: a second request puts it away.
    m_window->show();
    // A toggle hides the panel only when its own tab is already in front. Here toggleWorkflows:
    // brings up tab 1, the first toggleActions: switches to tab 0 with the panel still open, and
    // the second one hides it.
    ASSERT_TRUE(m_window->performCommand(QStringLiteral("toggleWorkflows:")));
    EXPECT_TRUE(m_window->isCollectionsPanelVisible());
    EXPECT_EQ(tabs->currentIndex(), 1);
    ASSERT_TRUE(m_window->performCommand(QStringLiteral("toggleActions:")));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_TRUE(m_window->isCollectionsPanelVisible());
    ASSERT_TRUE(m_window->performCommand(QStringLiteral("toggleActions:")));
    EXPECT_FALSE(m_window->isCollectionsPanelVisible());

    ASSERT_TRUE(m_window->performCommand(QStringLiteral("removeAllActions:")));
    EXPECT_FALSE(m_window->workflow()->hasActions());
}

TEST_F(ZVWindowPanesTest, RunIsEnabledByAnActionAndRunsItOnTheSelectedFiles)
{
    ZARVO_REQUIRE_TOOL("sox", "/usr/bin/python3");
    m_workspace->runController().startWorkThread();
    // Waits until the controller is idle after starting, so that the isWorking() seen after the
    // trigger comes from Run and not from the start of the thread.
    ASSERT_TRUE(pumpUntil([this] { return !m_workspace->runController().isWorking(); }));
    const auto a = addSox(QStringLiteral("a.wav"));
    const auto b = addSox(QStringLiteral("b.wav"));
    // An uneven signal, so that reversing it shows.
    const QString pathA = a->path();
    // Overwrites a.wav with 0.05 s of mono 16-bit sound, about 1100 samples at 22050 Hz. The tone
    // sweeps from 200 to 3000 Hz and fades in over the first 0.04 s, so its start and end differ
    // clearly.
    ASSERT_EQ(ZarvoTest::run("sox", {"-n", "-r", "22050", "-c", "1", "-b", "16", pathA, "synth", "0.05", "sine",
                                     "200-3000", "fade", "0.04"})
                  .exitCode,
              0);
    // The file was rewritten behind the entry's back, so what the entry had read from the earlier
    // version has to be read again.
    a->refreshNow();
    // Both references are taken before the run, since the action changes the file in place.
    const QString expected = samplesByPython(pathA, true);
    const QString untouched = samplesByPython(b->path(), false);
    // Were Python to fail on both reads, two empty strings would compare equal at the end; this
    // stops the test before that can happen.
    ASSERT_FALSE(expected.isEmpty());

    QAction *run = m_window->findChild<QAction *>(QStringLiteral("ZVRun"));
    ASSERT_NE(run, nullptr);
    m_window->validateToolbarItems();
    EXPECT_FALSE(run->isEnabled()) << "no action yet";
    EXPECT_FALSE(m_window->validateCommand(QStringLiteral("runWorkflow:")));
    m_window->workflow()->addActionOfClass(QString::fromLatin1(ZVActionReverse::kClassName));
    // validateToolbarItems() is not called again here, so the button has to become enabled through
    // the change to the workflow itself.
    EXPECT_TRUE(run->isEnabled());
    EXPECT_TRUE(m_window->commandAction(QStringLiteral("runWorkflow:"))->isEnabled());

    m_window->filesTable()->selectEntries({a});
    m_window->selectionDidChange();
    // Clears the stored workflow, so that the check for a non-empty list at the end can only be
    // met by what is written from the trigger onwards.
    VLDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Workflow"));
    run->trigger();
    // Checked before anything is pumped: the run has to count as working as soon as trigger()
    // returns, or the wait below would end at once with the file unchanged.
    EXPECT_TRUE(m_workspace->runController().isWorking());
    ASSERT_TRUE(pumpUntil([this] { return !m_workspace->runController().isWorking(); }));
    EXPECT_EQ(samplesByPython(pathA, false), expected) << "the selected file is reversed";
    EXPECT_EQ(samplesByPython(b->path(), false), untouched) << "the other file is left alone";
    EXPECT_FALSE(VLValue::toList(VLDefaults::standardUserDefaults().objectForKey(QStringLiteral("Workflow"))).isEmpty())
        << "Run stores the workflow";
    m_workspace->shutdown();
    // The shutdown state is held statically, so it is reset for the tests that follow in the same
    // process, and work still posted is then run.
    VLMainThread::resetShutdown();
    VLMainThread::processPosted();
}

TEST_F(ZVWindowPanesTest, WorkflowIsRestoredAtSetUpAndSavedAtClose)
{
    m_window->workflow()->addActionOfClass(QString::fromLatin1(ZVActionReverse::kClassName));
    // Saving happens in this call, so it has to come before the window is destroyed and the next
    // one reads the store.
    m_window->windowWillClose();
    m_window.reset();
    m_window = std::make_unique<ZVWorkspaceWindow>();
    // An ASSERT, because front() on an empty list would be undefined.
    ASSERT_EQ(m_window->workflow()->actions().size(), 1u);
    EXPECT_EQ(m_window->workflow()->actions().front()->className(), QString::fromLatin1(ZVActionReverse::kClassName));
}

namespace {

// Answers as told, naming the group, and counts its calls.
class ScriptedSmartGroupEditor : public ZVSmartGroupEditor {
public:
    bool answer = true;
    int calls = 0;
    // Takes the place of the dialog: true stands for OK and false for Cancel. The entry is renamed
    // only on OK, but cancelled calls count too, so the first group accepted after one Cancel is
    // named Drums 2.
    bool editSmartGroup(ZVSmartGroupEntry &entry) override
    {
        ++calls;
        if (answer)
            entry.setName(QStringLiteral("Drums %1").arg(calls));
        return answer;
    }
};

} // namespace

TEST_F(ZVWindowPanesTest, SmartGroupCommandsGoThroughTheEditor)
{
    ScriptedSmartGroupEditor editor;
    // The editor is a static setting and the scripted one lives on this function's stack, so the
    // previous pointer is kept and put back before the function ends.
    ZVSmartGroupEditor *previous = ZVSmartGroupEntry::editor();
    ZVSmartGroupEntry::setEditor(&editor);
    const auto root = m_workspace->tree().rootGroup();
    const auto file = addSox(QStringLiteral("tom.wav"));

    EXPECT_FALSE(m_window->validateCommand(QStringLiteral("editSmartGroup:")));
    EXPECT_FALSE(m_window->validateCommand(QStringLiteral("refreshSmartGroup:")));

    // Cancel adds nothing.
    editor.answer = false;
    // The command reports success even though the editor cancels: it was carried out, and the root
    // still holds only tom.wav.
    ASSERT_TRUE(m_window->performCommand(QStringLiteral("newSmartGroup:")));
    EXPECT_EQ(editor.calls, 1);
    EXPECT_EQ(root->entries().size(), 1u);

    // OK adds it after the selected file, selected alone, shown in the list.
    editor.answer = true;
    m_window->filesTable()->selectEntries({file});
    m_window->selectionDidChange();
    ASSERT_TRUE(m_window->performCommand(QStringLiteral("newSmartGroup:")));
    ASSERT_EQ(root->entries().size(), 2u);
    // Index 0 is tom.wav, which was selected, so a group inserted after it lands at index 1. The
    // cast also proves that the new entry is a smart group and not a plain one.
    const auto group = std::dynamic_pointer_cast<ZVSmartGroupEntry>(root->entryAtIndex(1));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->name(), QStringLiteral("Drums 2"));
    EXPECT_EQ(m_workspace->tree().selection().entries(), ZVEntryArray{group});
    EXPECT_TRUE(m_window->filesTableModel()->indexForEntry(group.get()).isValid());

    // Edit and Refresh want the one smart group alone.
    EXPECT_TRUE(m_window->validateCommand(QStringLiteral("editSmartGroup:")));
    EXPECT_TRUE(m_window->validateCommand(QStringLiteral("refreshSmartGroup:")));
    ASSERT_TRUE(m_window->performCommand(QStringLiteral("editSmartGroup:")));
    // The third call edits the existing entry in place, which is why the pointer taken earlier
    // shows the new name.
    EXPECT_EQ(editor.calls, 3);
    EXPECT_EQ(group->name(), QStringLiteral("Drums 3"));
    EXPECT_TRUE(m_window->performCommand(QStringLiteral("refreshSmartGroup:")));
    // The smart group is still selected here, but a second entry beside it is enough to disable
    // both commands.
    m_window->filesTable()->selectEntries({file, group});
    m_window->selectionDidChange();
    EXPECT_FALSE(m_window->validateCommand(QStringLiteral("editSmartGroup:")));
    EXPECT_FALSE(m_window->validateCommand(QStringLiteral("refreshSmartGroup:")));
    m_window->filesTable()->selectEntries({file});
    m_window->selectionDidChange();
    EXPECT_FALSE(m_window->validateCommand(QStringLiteral("editSmartGroup:")));

    ZVSmartGroupEntry::setEditor(previous);
}

// The stream starts with the window on the null device, shows its volume, and stops when
// the window closes.
TEST_F(ZVWindowPanesTest, PlaybackStreamStartsAndStopsWithTheWindow)
{
    m_window.reset();
    // Windows of earlier tests never closed: their stream goes first.
    m_workspace->transport().playback().stopStream();
    // qgetenv() returns a null array for an unset variable and an empty one for a variable set to
    // nothing. The isNull() test at the end uses this to restore exactly what was there.
    const QByteArray api = qgetenv("ZARVO_AUDIO_API");
    qputenv("ZARVO_AUDIO_API", "null");
    const auto app = ZVApplication::shared();
    ASSERT_TRUE(app);
    app->setModulesDirectory(ZarvoTest::builtPath("modules"));
    // The device, the modules directory and the volume are all set before the window is built,
    // because building it starts the stream and sets the slider. The value 0.25 is exact in
    // binary, so it survives the change between float and double.
    VLDefaults::standardUserDefaults().setObject(0.25f, QStringLiteral("Volume"));
    m_window = std::make_unique<ZVWorkspaceWindow>();
    ZVWorkspacePlayback &playback = m_workspace->transport().playback();
    ASSERT_NE(playback.stream(), nullptr);
    EXPECT_TRUE(playback.stream()->isRunning());
    EXPECT_FLOAT_EQ(float(m_window->volumeSlider()->doubleValue()), 0.25f);
    m_window->windowWillClose();
    // The window object still exists at this point, so it is closing, not destruction, that has to
    // remove the stream.
    EXPECT_EQ(playback.stream(), nullptr);
    app->setModulesDirectory({});
    if (api.isNull())
        qunsetenv("ZARVO_AUDIO_API");
    else
        qputenv("ZARVO_AUDIO_API", api);
}

// The previews are made from the file layer's file: the one selected file; with two
// selected the layer is empty and there are none.
TEST_F(ZVWindowPanesTest, PreviewsAreMadeFromTheFileTheLayerPlays)
{
    ZARVO_REQUIRE_TOOL("sox");
    const auto a = addSox(QStringLiteral("one.wav"));
    const auto b = addSox(QStringLiteral("two.wav"));
    EXPECT_EQ(m_window->workflow()->selectedAudioFile(), nullptr);
    // The second file is chosen, so a layer that simply took the first entry in the list would
    // fail the path check.
    m_window->filesTable()->selectEntries({b});
    m_window->selectionDidChange();
    // Its header is read off main.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_workspace->transport().isLoadingSelectedAudioFile(); }, 20000));
    ASSERT_NE(m_window->workflow()->selectedAudioFile(), nullptr);
    EXPECT_EQ(m_window->workflow()->selectedAudioFile()->path(), b->path());
    // Compares the objects, not just their paths: the previews and the playback must share one
    // audio file, not open it twice.
    EXPECT_EQ(m_window->workflow()->selectedAudioFile(), m_workspace->transport().playback().audioFile());
    m_window->filesTable()->selectEntries({a, b});
    m_window->selectionDidChange();
    // There is no wait this time: the layer has to be empty as soon as the selection change has
    // been handled.
    EXPECT_EQ(m_window->workflow()->selectedAudioFile(), nullptr);
    m_window->filesTable()->selectEntries({});
    m_window->selectionDidChange();
    EXPECT_EQ(m_window->workflow()->selectedAudioFile(), nullptr);
}
