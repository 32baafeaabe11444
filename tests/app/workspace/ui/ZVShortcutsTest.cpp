// Keys through the program's application object, offscreen: the shortcut table takes
// them at the focus widget, the responder chain carries them to the workspace window,
// the preview or the delegate, and the menus show the table's keys. The editor's capture
// sheet and the about panel.
#include "ZVAppTestSupport.h"

#include "VLAboutPanel.h"
#include "VLDefaults.h"
#include "VLValue.h"
#include "VLKeyboardShortcuts.h"
#include "VLPrompt.h"
#include "VLPropertyList.h"
#include "VLScrollWheelManager.h"
#include "ZVApplicationDelegate.h"
#include "ZVFilesTable.h"
#include "ZVGroupEntry.h"
#include "ZVResponderChain.h"
#include "ZVWaveView.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceWindow.h"
#include "ZarvoTest.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// Two entries of the user defaults. The first is a flag that reads true once the editor panel has
// been opened; the second holds changed shortcuts and is absent while the table is at its
// defaults.
const QString kOpenKey = QLatin1String(VLShortcutTable::kOpenKey);
const QString kCustomKey = QLatin1String(VLShortcutTable::kCustomKey);

// Each test gets its own window and delegate, but the workspace, the shortcut table and the user
// defaults come from static accessors and outlast a test. SetUp and TearDown therefore put that
// shared state back by hand, and anything new that a test changes there needs the same care.
class ZVShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZVAppTest::isolateFolders(QStringLiteral("keys"));
        // Both entries are reset before loadShortcuts below, because loading applies stored
        // changes over the resource. A key left by an earlier run would otherwise show up as a
        // default here.
        VLDefaults::standardUserDefaults().setBool(false, kOpenKey);
        VLDefaults::standardUserDefaults().removeObjectForKey(kCustomKey);
        m_workspace = ZVWorkspace::workspace();
        // The workspace is shared, so entries from another test could still be in it. The tests
        // count groups from zero.
        m_workspace->tree().rootGroup()->removeAllEntries();
        m_window = std::make_unique<ZVWorkspaceWindow>();
        // The delegate is given a bare pointer to the window, so the window has to exist first and
        // go last.
        m_delegate = std::make_unique<ZVApplicationDelegate>(m_window.get());
        VLKeyboardShortcuts::loadShortcuts(QStringLiteral(":/shortcuts.xml"));
        m_window->show();
        activate(m_window.get());
        // Key tests start from the list: a command key is taken at the focus widget, and the
        // responder chain is followed from there.
        m_window->filesTable()->setFocus();
    }
    void TearDown() override
    {
        // The editor belongs to the shared shortcuts object, so it is hidden and not deleted. The
        // pointer is null when there is no editor window.
        if (QWidget *editor = shortcuts()->window())
            editor->hide();
        // Goes before the window it points to.
        m_delegate.reset();
        ZVAppTest::closeWindowAndEmptyList(m_window);
        VLDefaults::standardUserDefaults().removeObjectForKey(kCustomKey);
    }
    // Makes a window the active one and waits for it, since keyboard focus takes effect only in an
    // active window. The ASSERT leaves this helper alone when the wait fails; the calling test
    // carries on with the failure recorded.
    static void activate(QWidget *w)
    {
        w->activateWindow();
        QApplication::setActiveWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    static VLKeyboardShortcuts *shortcuts() { return VLKeyboardShortcuts::sharedInstance(); }
    // Counts the direct entries of the root, whatever their kind. It works as a group count
    // because SetUp empties the root and the tests add nothing but groups. A group created inside
    // another one is not counted.
    size_t groups() const { return m_workspace->tree().rootGroup()->entryCount(); }
    // Looks up a menu action by its selector, colon included.
    QAction *item(const char *selector) const { return m_window->commandAction(QLatin1String(selector)); }
    // A key press as the X server sends it: ShortcutOverride first, then the press.
    static void press(QWidget *w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(w, key, mods);
    }

    // Borrowed from the static accessor, never deleted here.
    ZVWorkspace *m_workspace = nullptr;
    std::unique_ptr<ZVWorkspaceWindow> m_window;
    // Declared after the window so that member destruction, which runs in reverse, also drops the
    // delegate first.
    std::unique_ptr<ZVApplicationDelegate> m_delegate;
};

TEST_F(ZVShortcutsTest, MenusShowTheTablesKeys)
{
    // An empty key sequence means that the item must exist and show no shortcut, which is the case
    // for analyze:.
    const struct {
        const char *selector;
        QKeySequence key;
    } rows[] = {
        {"newGroup:", QKeySequence(QStringLiteral("Ctrl+Shift+N"))},
        {"addToList:", QKeySequence(QStringLiteral("Ctrl+O"))},
        {"moveToTrash:", QKeySequence(QStringLiteral("Ctrl+Backspace"))},
        {"remove:", QKeySequence(QStringLiteral("Del"))},
        {"undo:", QKeySequence(QStringLiteral("Ctrl+Z"))},
        {"stopWorkflow:", QKeySequence(QStringLiteral("Ctrl+."))},
        {"openPreferences:", QKeySequence(QStringLiteral("Ctrl+,"))},
        {"analyze:", QKeySequence()},
    };
    for (const auto &r : rows) {
        // Ends the test on an unknown selector, since the next line dereferences the action.
        ASSERT_NE(item(r.selector), nullptr) << r.selector;
        EXPECT_EQ(item(r.selector)->shortcut(), r.key) << r.selector;
    }
    // Quit is found by its object name in the menu bar, not through the window's selector lookup.
    QAction *quit = m_window->menuBar()->findChild<QAction *>(QStringLiteral("quitAction"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
}

TEST_F(ZVShortcutsTest, KeysGoThroughTheTableNotTheMenus)
{
    // A retitled item keeps its key: the table finds it by the title it was built with.
    item("undo:")->setText(QStringLiteral("Undo Change Gain"));
    VLShortcut *newGroup = shortcuts()->table().shortcutWithAction(u"newGroup:");
    // Changing a key in the live table reaches the menu item at once, with no reload in between.
    // The lower-case 'k' with the command flag appears as Ctrl+K.
    newGroup->setKey(VLShortcutKey('k', VLShortcutKey::kCommand));
    EXPECT_EQ(item("newGroup:")->shortcut(), QKeySequence(QStringLiteral("Ctrl+K")));
    shortcuts()->table().shortcutWithAction(u"undo:")->setKey(VLShortcutKey('u', VLShortcutKey::kCommand));
    EXPECT_EQ(item("undo:")->shortcut(), QKeySequence(QStringLiteral("Ctrl+U")));

    // The list has the focus and nothing is selected, so the group lands at the top and the count
    // goes from 0 to 1.
    press(m_window->filesTable(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(groups(), 1u) << "Ctrl+K in the list adds a group";
    press(m_window->filesTable(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(groups(), 1u) << "the old key is nobody's now";

    // In a text field a key is text, whatever the table says.
    newGroup->setKey(VLShortcutKey('k', 0));
    // The field is a child of the main window, so the key still starts inside the window whose
    // commands would answer it. The shortcut is now a bare K, which makes the press ambiguous
    // between text and command.
    auto *field = new QLineEdit(QStringLiteral("ab"), m_window.get());
    field->show();
    field->setFocus();
    press(field, Qt::Key_K);
    EXPECT_EQ(groups(), 1u);
    // The cursor stands after the initial text, so the typed letter gives \"abk\", and the group
    // count stays at 1.
    EXPECT_EQ(field->text(), QStringLiteral("abk"));
    // Removed before the list takes the focus back, so the next K cannot end up in the field.
    delete field;
    // A new group goes into the selected one: none selected, it lands at the top.
    m_window->filesTable()->clearSelection();
    m_window->filesTable()->setFocus();
    press(m_window->filesTable(), Qt::Key_K);
    EXPECT_EQ(groups(), 2u) << "the same key in the list";
    // Back to Ctrl+K, so that the last part differs from the earlier successful press in the
    // enabled flag alone.
    newGroup->setKey(VLShortcutKey('k', VLShortcutKey::kCommand));

    // Switched off: the key goes on to normal dispatch, where no menu item has it.
    m_window->filesTable()->clearSelection();
    m_window->filesTable()->setFocus();
    newGroup->setEnabled(false);
    // Disabling must also empty the menu item's own shortcut. If it stayed, Qt would trigger the
    // item itself once the table let the key pass.
    EXPECT_TRUE(item("newGroup:")->shortcut().isEmpty());
    press(m_window->filesTable(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(groups(), 2u);
}

TEST_F(ZVShortcutsTest, NoRepeatShortcutIgnoresAutoRepeat)
{
    EXPECT_TRUE(shortcuts()->table().shortcutWithAction(u"moveToTrash:")->prohibitRepeats());
    // Zoom In (Ctrl+Up) at the preview, first repeating, then not.
    ZVWaveView *preview = m_window->waveView();
    preview->setFocus();
    // Sends the override and the press by hand because QTest::keyClick has no way to set the
    // auto-repeat flag. The result tells whether the override was accepted, that is, whether the
    // key was claimed as a shortcut. The press is sent in either case, so the zoom shows whether a
    // refused repeat still got through.
    const auto send = [preview](bool repeat) {
        QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Up, Qt::ControlModifier, QString(), repeat);
        QApplication::sendEvent(preview, &override);
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Up, Qt::ControlModifier, QString(), repeat);
        QApplication::sendEvent(preview, &e);
        return override.isAccepted();
    };
    double zoom = preview->horizontalZoom();
    EXPECT_TRUE(send(false));
    EXPECT_TRUE(send(true));
    // Repeats are allowed at first, so both presses count: each multiplies by 1.33, together about
    // 1.769.
    EXPECT_NEAR(preview->horizontalZoom(), zoom * 1.33 * 1.33, 1e-9);
    VLShortcut *zoomIn = shortcuts()->table().shortcutWithAction(u"zoomIn:");
    // The state map carries this one entry, and the key goes on working below, so entries left out
    // keep their values.
    zoomIn->setState({{QStringLiteral("prohibitRepeats"), true}});
    // Read again, because the two presses above have already changed the zoom.
    zoom = preview->horizontalZoom();
    EXPECT_TRUE(send(false));
    EXPECT_FALSE(send(true)) << "a held key is not the shortcut's";
    // Two presses were sent but a single factor of 1.33 is expected: the repeated one must not
    // zoom by any route.
    EXPECT_NEAR(preview->horizontalZoom(), zoom * 1.33, 1e-9);
}

TEST_F(ZVShortcutsTest, ArrowsStayWithOutlinesAndReachThePreview)
{
    // Ctrl+Up is the preview's Zoom In; the list keeps its arrows.
    ZVWaveView *preview = m_window->waveView();
    const double before = preview->horizontalZoom();
    press(m_window->filesTable(), Qt::Key_Up, Qt::ControlModifier);
    // With the list focused the same key must leave the preview exactly as it was, hence the
    // strict comparison here and the tolerance below.
    EXPECT_DOUBLE_EQ(preview->horizontalZoom(), before);
    preview->setFocus();
    press(preview, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_NEAR(preview->horizontalZoom(), before * 1.33, 1e-9);
    press(preview, Qt::Key_Down, Qt::ControlModifier);
    // Zoom Out undoes Zoom In: multiplying by 1.33 and dividing by it returns to the start, apart
    // from rounding.
    EXPECT_NEAR(preview->horizontalZoom(), before, 1e-9);
    EXPECT_FALSE(ZVResponderChain::installed()->targetForAction(u"zoomIn:")->validatesCommands());
}

TEST_F(ZVShortcutsTest, ModifierChangesReachNormalDispatch)
{
    // Counts key events on their way to the list. The filter returns false, so it watches without
    // swallowing anything.
    struct Counter : QObject {
        int keys = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)
                ++keys;
            return false;
        }
    } counter;
    QWidget *list = m_window->filesTable();
    list->installEventFilter(&counter);
    QTest::keyPress(list, Qt::Key_Shift);
    // The release carries the Shift modifier, as the key is still held up to that moment.
    QTest::keyRelease(list, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_GE(counter.keys, 2) << "the press and the release reached the list";
    // The counter lives on the stack and the list outlives it, so the filter is taken off before
    // the test returns.
    list->removeEventFilter(&counter);
}

TEST_F(ZVShortcutsTest, BareItemValidationPerResponder)
{
    ZVResponderChain *chain = ZVResponderChain::installed();
    ASSERT_NE(chain, nullptr);
    // The window: Undo with nothing to undo is off, and a bare item retitles nothing.
    VLCommandTarget *window = chain->targetForAction(u"undo:");
    ASSERT_NE(window, nullptr);
    // Kept to show that validating a command without a menu item leaves the real item's title
    // alone.
    const QString title = item("undo:")->text();
    EXPECT_FALSE(window->validateCommand(u"undo:", 0));
    EXPECT_EQ(item("undo:")->text(), title);
    EXPECT_TRUE(window->validateCommand(u"newGroup:", 0));
    // The delegate's commands are always on.
    for (const char16_t *selector : {u"openAboutPanel:", u"openKeyboardShortcuts:", u"terminate:", u"openAudioMIDISetup:"}) {
        VLCommandTarget *target = chain->targetForAction(selector);
        ASSERT_NE(target, nullptr);
        // The chain has to go past the window to find these commands, so the target must be a
        // different object.
        EXPECT_NE(target, window);
        EXPECT_TRUE(target->validateCommand(selector, 0));
    }
    // An unknown selector gives null, so whoever asks the chain must check the result before using
    // it.
    EXPECT_EQ(chain->targetForAction(u"nothing:"), nullptr);
}

TEST_F(ZVShortcutsTest, CaptureSheetChecksAndSetsKeys)
{
    VLKeyboardShortcuts::openPanel();
    QWidget *editor = shortcuts()->window();
    activate(editor);
    // Opening the panel sets the flag that SetUp cleared.
    EXPECT_TRUE(VLDefaults::standardUserDefaults().boolForKey(kOpenKey));
    auto *outline = editor->findChild<QTreeWidget *>(QStringLiteral("shortcutsTable"));
    ASSERT_NE(outline, nullptr);
    // value(0) on an empty match list gives null instead of failing, which is why the check
    // follows.
    QTreeWidgetItem *file = outline->findItems(QStringLiteral("File Menu"), Qt::MatchExactly).value(0);
    ASSERT_NE(file, nullptr);
    QTreeWidgetItem *newGroup = file->child(0);
    // The row is picked by position, so its title is checked first. A changed order in the
    // shortcut resource stops the test here and not at some later, puzzling line.
    ASSERT_EQ(newGroup->text(0), QStringLiteral("New Group"));
    shortcuts()->editShortcut(file);
    EXPECT_FALSE(shortcuts()->isCapturing()) << "a group is not edited";
    shortcuts()->editShortcut(newGroup);
    QDialog *sheet = shortcuts()->setShortcutPanel();
    ASSERT_TRUE(sheet->isVisible());
    activate(sheet);
    auto *outro = sheet->findChild<QLabel *>(QStringLiteral("setShortcutOutroText"));
    auto *shown = sheet->findChild<QLabel *>(QStringLiteral("shortcutText"));
    auto *ok = sheet->findChild<QPushButton *>(QStringLiteral("okButton"));
    auto *clear = sheet->findChild<QPushButton *>(QStringLiteral("clearButton"));
    auto *intro = sheet->findChild<QLabel *>(QStringLiteral("setShortcutIntroText"));
    EXPECT_EQ(intro->text(),
              QStringLiteral("Enter the key combination you would like to use as a shortcut for \"New Group\"..."));
    // Each row is a key press with what the sheet must then show: the key in symbols, the message,
    // and whether OK can be clicked. A key held by another command or a reserved one blocks OK,
    // while the command's own present key does not. The order matters, as the last row leaves
    // Ctrl+K as the candidate that OK applies.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char16_t *shown;
        const char *outro;
        bool ok;
    } rows[] = {
        {Qt::Key_O, Qt::ControlModifier, u"\u2318O", "Sorry, that key combination is in use by 'Add to List...'.", false},
        {Qt::Key_Tab, Qt::ControlModifier, u"\u2318\u21E5", "Sorry, that key combination is reserved.", false},
        {Qt::Key_Escape, Qt::NoModifier, u"\u238B", "Sorry, that key combination is reserved.", false},
        {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, u"\u21E7\u2318N", "", true},  // its own key
        {Qt::Key_K, Qt::ControlModifier, u"\u2318K", "", true},
    };
    for (const auto &r : rows) {
        // Each press replaces the candidate before it, so an accepted key also has to clear the
        // message of a refused one.
        press(sheet, r.key, r.mods);
        EXPECT_EQ(shown->text(), QString::fromUtf16(r.shown));
        EXPECT_EQ(outro->text(), QLatin1String(r.outro));
        EXPECT_EQ(ok->isEnabled(), r.ok);
    }
    EXPECT_TRUE(sheet->isVisible()) << "Escape is the capture's, not the sheet's";
    EXPECT_EQ(groups(), 0u) << "no key reached a command while capturing";
    EXPECT_TRUE(clear->isEnabled());
    // OK carries the candidate to three places, checked in turn: the menu item, the editor's row
    // and the stored defaults.
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(item("newGroup:")->shortcut(), QKeySequence(QStringLiteral("Ctrl+K")));
    // The row is looked up afresh, since the earlier item pointer would not survive a rebuild of
    // the outline.
    EXPECT_EQ(outline->findItems(QStringLiteral("File Menu"), Qt::MatchExactly).value(0)->child(0)->text(1),
              QStringLiteral("\u2318K"));
    EXPECT_TRUE(VLDefaults::standardUserDefaults().objectForKey(kCustomKey).isValid());

    // Relaunch: the change is there again.
    VLKeyboardShortcuts::loadShortcuts(QStringLiteral(":/shortcuts.xml"));
    EXPECT_EQ(shortcuts()->table().shortcutWithAction(u"newGroup:")->key(), VLShortcutKey('k', VLShortcutKey::kCommand));
    // The editor had the activation, and the list cannot take keys until its own window is active
    // again.
    activate(m_window.get());
    m_window->filesTable()->setFocus();
    press(m_window->filesTable(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(groups(), 1u);

    // Restore: the defaults, nothing stored.
    shortcuts()->loadDefaultShortcuts();
    EXPECT_EQ(item("newGroup:")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    // Restoring removes the stored entry altogether; it does not leave an empty one behind.
    EXPECT_FALSE(VLDefaults::standardUserDefaults().objectForKey(kCustomKey).isValid());
}

TEST_F(ZVShortcutsTest, ClearOtherIsKeptAfterCancel)
{
    VLKeyboardShortcuts::openPanel();
    auto *outline = shortcuts()->window()->findChild<QTreeWidget *>(QStringLiteral("shortcutsTable"));
    QTreeWidgetItem *newGroup = outline->findItems(QStringLiteral("File Menu"), Qt::MatchExactly).value(0)->child(0);
    shortcuts()->editShortcut(newGroup);
    QDialog *sheet = shortcuts()->setShortcutPanel();
    activate(sheet);
    auto *clear = sheet->findChild<QPushButton *>(QStringLiteral("clearButton"));
    // Ctrl+O belongs to Add to List, so the sheet now has another command that holds the candidate
    // key.
    press(sheet, Qt::Key_O, Qt::ControlModifier);
    // Pressed without a release, as the button changes its meaning only while Alt is down.
    QTest::keyPress(sheet, Qt::Key_Alt);
    EXPECT_EQ(clear->text(), QStringLiteral("Clear Other"));
    EXPECT_TRUE(clear->isEnabled()) << "Add to List... holds the key";
    // Passing true clears the command that holds the key, not the one being edited.
    shortcuts()->clearShortcut(true);
    QTest::keyRelease(sheet, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(clear->text(), QStringLiteral("Clear"));
    EXPECT_TRUE(shortcuts()->table().shortcutWithAction(u"addToList:")->key().isClear());
    EXPECT_TRUE(item("addToList:")->shortcut().isEmpty());
    // Cancel drops the candidate for New Group, which keeps Ctrl+Shift+N. The other command's key
    // was already cleared and stored, so Cancel does not bring it back.
    sheet->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(shortcuts()->table().shortcutWithAction(u"addToList:")->key().isClear()) << "kept after Cancel";
    EXPECT_EQ(shortcuts()->table().shortcutWithAction(u"newGroup:")->key(),
              VLShortcutKey('n', VLShortcutKey::kCommand | VLShortcutKey::kShift));
    // A second table, separate from the shared one, reads the resource and the stored changes for
    // itself. It can see the cleared key only if that was really saved.
    VLShortcutTable fresh;
    fresh.setResourcePath(QStringLiteral(":/shortcuts.xml"));
    fresh.loadShortcutsFromPreferencesWithChanges(true);
    EXPECT_TRUE(fresh.shortcutWithAction(u"addToList:")->key().isClear()) << "and saved";
}

TEST_F(ZVShortcutsTest, EditorFiltersAndSwitches)
{
    VLKeyboardShortcuts::openPanel();
    QWidget *editor = shortcuts()->window();
    auto *outline = editor->findChild<QTreeWidget *>(QStringLiteral("shortcutsTable"));
    auto *search = editor->findChild<QLineEdit *>(QStringLiteral("searchText"));
    // Capitals against titles in mixed case: the search ignores case. Groups without a match
    // disappear, and the one left is opened to show its matching rows.
    search->setText(QStringLiteral("GROUP"));
    ASSERT_EQ(outline->topLevelItemCount(), 1);
    EXPECT_TRUE(outline->topLevelItem(0)->isExpanded());
    QStringList names;
    for (int i = 0; i < outline->topLevelItem(0)->childCount(); ++i)
        names << outline->topLevelItem(0)->child(i)->text(0);
    EXPECT_EQ(names, (QStringList{QStringLiteral("New Group"), QStringLiteral("New Smart Group..."),
                                  QStringLiteral("Edit Smart Group..."), QStringLiteral("Refresh Smart Group"),
                                  QStringLiteral("Convert to Group")}));
    search->clear();
    EXPECT_GT(outline->topLevelItemCount(), 5);
    // Clearing the search brings the groups back collapsed, not in the opened state the filter
    // gave them.
    EXPECT_FALSE(outline->topLevelItem(0)->isExpanded());

    // A group partly on shows mixed; clicking it turns every shortcut on.
    QTreeWidgetItem *edit = outline->findItems(QStringLiteral("Edit Menu"), Qt::MatchExactly).value(0);
    ASSERT_NE(edit, nullptr);
    shortcuts()->table().shortcutWithAction(u"undo:")->setEnabled(false);
    // The table was changed directly, so the editor has to be told to redraw. Rows are fetched
    // again after each reload instead of reusing the old pointer.
    shortcuts()->reloadDisplay();
    edit = outline->findItems(QStringLiteral("Edit Menu"), Qt::MatchExactly).value(0);
    EXPECT_EQ(edit->checkState(2), Qt::PartiallyChecked);
    edit->setCheckState(2, Qt::Checked);
    // Lets work queued by the check change run before the table and a fresh row are read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shortcuts()->table().shortcutWithAction(u"undo:")->enabled());
    edit = outline->findItems(QStringLiteral("Edit Menu"), Qt::MatchExactly).value(0);
    EXPECT_EQ(edit->checkState(2), Qt::Checked);
}

TEST_F(ZVShortcutsTest, ExportAndImportThroughThePanels)
{
    // Stands in for the alerts and file panels, with the answers given in advance.
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0, 0});
    VLPrompts::setPresenter(presenter);
    const QString folder = ZarvoTest::makeTempDir(QStringLiteral("files"));
    // This command has no default key, so a Ctrl+Y found later can come from the imported file
    // alone.
    shortcuts()->table().shortcutWithAction(u"analyze:")->setKey(VLShortcutKey('y', VLShortcutKey::kCommand));
    // Readable as a property list but without any shortcuts in it, so the refusal is about the
    // content.
    ZarvoTest::writeFile(folder + QStringLiteral("/bad.vlshortcuts"), "<plist><dict/></plist>");
    // The paths are handed out in the order of the panels: the save, then the refused import, then
    // the good one. The first has no extension, and the third is the name the save is expected to
    // produce.
    presenter->setPaths({folder + QStringLiteral("/mine"), folder + QStringLiteral("/bad.vlshortcuts"),
                         folder + QStringLiteral("/mine.vlshortcuts")});
    shortcuts()->saveShortcuts();
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/mine.vlshortcuts"))) << "the extension is added";
    // Takes the key away again; without this the import at the end would prove nothing.
    shortcuts()->loadDefaultShortcuts();
    EXPECT_TRUE(item("analyze:")->shortcut().isEmpty());
    shortcuts()->loadShortcutsFromFile();
    ASSERT_EQ(presenter->shown().size(), 1u) << "a refused file alerts";
    EXPECT_TRUE(presenter->shown()[0].messageText.contains(QStringLiteral("bad.vlshortcuts")));
    // The refused file must leave the table as it was, not half loaded.
    EXPECT_TRUE(item("analyze:")->shortcut().isEmpty());
    shortcuts()->loadShortcutsFromFile();
    EXPECT_EQ(item("analyze:")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Y")));
    ASSERT_EQ(presenter->pathRequests().size(), 3u);
    EXPECT_TRUE(presenter->pathRequests()[0].save);
    // The open panel also takes files with this second extension.
    EXPECT_TRUE(presenter->pathRequests()[1].fileTypes.contains(QStringLiteral("tdwlshortcuts")));
    // The presenter is set for the whole program, so it is taken out before the next test.
    VLPrompts::setPresenter(nullptr);
}

TEST_F(ZVShortcutsTest, AboutPanelFromTheMenu)
{
    // The folder holds one of the two documents, which makes one button of the panel usable and
    // leaves the other disabled.
    const QString docs = ZarvoTest::makeTempDir(QStringLiteral("docs"));
    ZarvoTest::writeFile(docs + QStringLiteral("/legal.pdf"), "%PDF-1.4\n");
    VLAboutPanel::setDocumentsFolder(docs);
    QStringList opened;
    // Records the path instead of starting a desktop program. Returning true reports that the
    // document was opened.
    m_delegate->setOpener([&opened](const QString &path) {
        opened << path;
        return true;
    });
    QAction *about = m_window->menuBar()->findChild<QAction *>(QStringLiteral("openAboutPanel:"));
    ASSERT_NE(about, nullptr);
    about->trigger();
    QWidget *panel = VLAboutPanel::aboutPanel()->panel();
    ASSERT_TRUE(panel->isVisible());
    // Checks that the panel can be drawn and leaves a picture in the output folder.
    EXPECT_TRUE(panel->grab().save(ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-about.png")));
    EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("versionText"))->text(),
              QStringLiteral("Version ") + VLAboutPanel::versionString(QCoreApplication::applicationVersion()));
    EXPECT_TRUE(panel->findChild<QLabel *>(QStringLiteral("copyrightText"))->text().startsWith(QStringLiteral("Copyright \u00A9 ")));
    auto *legal = panel->findChild<QPushButton *>(QStringLiteral("legalButton"));
    auto *thanks = panel->findChild<QPushButton *>(QStringLiteral("acknowledgementsButton"));
    EXPECT_FALSE(thanks->isEnabled()) << "no such document";
    ASSERT_TRUE(legal->isEnabled());
    legal->click();
    EXPECT_EQ(opened, QStringList{docs + QStringLiteral("/legal.pdf")});
    // A document that nothing on the desktop opens: an alert names it.
    ZarvoTest::writeFile(docs + QStringLiteral("/acknowledgments.pdf"), "%PDF-1.4\n");
    // Returning false reports that nothing could open the document, which has to lead to the
    // alert.
    m_delegate->setOpener([](const QString &) { return false; });
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
    VLPrompts::setPresenter(presenter);
    // Called directly, because the button for it was disabled when the panel came up without the
    // document.
    VLAboutPanel::aboutPanel()->openAcknowledgements();
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].messageText, QStringLiteral("\u201cacknowledgments.pdf\u201d could not be opened."));
    EXPECT_TRUE(presenter->shown()[0].informativeText.contains(docs)) << presenter->shown()[0].informativeText.toStdString();
    VLPrompts::setPresenter(nullptr);
    // Without fading, closing is at once.
    panel->close();
    EXPECT_FALSE(panel->isVisible());
}

TEST(ZVAboutPanelTest, ReleaseStageWords)
{
    // Stage letters become words and what follows them is kept as it is. \"pb\" must not be read
    // as a plain \"b\", and in \"1.0rcb\" the mark is \"rc\" with \"b\" left over as its number. A
    // version without a mark comes back unchanged.
    const std::pair<const char *, const char *> rows[] = {
        {"3.0pb1", "3.0 Public Beta 1"}, {"3.1rc1", "3.1 Release Candidate 1"}, {"3.1b2", "3.1 Beta 2"},
        {"3.1.2", "3.1.2"},              {"2.0a3", "2.0 Alpha 3"},              {"1.0rcb", "1.0 Release Candidate b"},
    };
    for (const auto &[in, out] : rows)
        EXPECT_EQ(VLAboutPanel::versionString(QLatin1String(in)), QLatin1String(out)) << in;
    EXPECT_EQ(VLAboutPanel::copyrightText(2026), QStringLiteral("Copyright \u00A9 2026 the Zarvo developers. GPL-3.0-or-later."));
}

// The wheel zooms the preview by the distance moved: one notch of 120 as far as eight touchpad steps of 15.
TEST_F(ZVShortcutsTest, WheelZoomFollowsTheDistance)
{
    ZVWaveView *view = m_window->waveView();
    // Gives the factor by which a series of wheel steps changes the zoom. Every run starts from
    // the same zoom, so the results can be compared with each other.
    const auto zoomAfter = [view](std::vector<int> steps, Qt::KeyboardModifiers mods) {
        view->setHorizontalZoom(64.0);
        const double start = view->horizontalZoom();
        for (int dy : steps) {
            // The pixel distance is left empty and the movement is in the angle, in the units
            // where a usual mouse notch is 120.
            QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, dy), Qt::NoButton, mods,
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &e);
        }
        return view->horizontalZoom() / start;
    };
    const double one = zoomAfter({120}, Qt::ControlModifier);
    EXPECT_NEAR(zoomAfter(std::vector<int>(8, 15), Qt::ControlModifier), one, 1e-9);
    // The absolute logarithm accepts a factor of 1.33 or 1/1.33, so the test fixes the size of a
    // notch and not its direction.
    EXPECT_NEAR(std::abs(std::log(one)), std::log(1.33), 1e-9);
    EXPECT_DOUBLE_EQ(zoomAfter({0}, Qt::ControlModifier), 1.0) << "no movement, no zoom";
}

// A view that hands its wheel events to the manager, as a view of the program would.
class RuledView : public QWidget {
public:
    // The amounts received, one for each rule that fired on this view.
    std::vector<float> zooms;
    // The event counts as accepted only if the manager used it; Qt passes an unaccepted wheel
    // event on to the parent widget.
    void wheelEvent(QWheelEvent *e) override { e->setAccepted(VLScrollWheelManager::scrollWheelEvent(e, this)); }
};

TEST(ZVScrollWheelManagerTest, StoredRulesFireExceptUnderCapsLock)
{
    ZVAppTest::isolateFolders(QStringLiteral("wheel"));
    // The handler gets a plain QObject, so it checks the type itself and returns false for an
    // object it cannot serve.
    VLScrollWheelRules::Actions::registerSelector(QStringLiteral("testZoomBy:"), [](QObject &o, float amount) {
        auto *v = dynamic_cast<RuledView *>(&o);
        if (v)
            v->zooms.push_back(amount);
        return v != nullptr;
    });
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("wheel"));
    VLPropertyList::writeToFile(QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("Zoom")},
                                                         {QStringLiteral("action"), QStringLiteral("testZoomBy:")}}},
                                dir + QStringLiteral("/actions.xml"));
    // A user's stored rule wins over the defaults resource.
    VLDefaults::standardUserDefaults().setObject(
        QVariantList{QVariantMap{{QStringLiteral("vertical"), true}, {QStringLiteral("modifiers"), qint64(0)},
                                 {QStringLiteral("action"), QStringLiteral("testZoomBy:")}, {QStringLiteral("reverse"), true}}},
        QLatin1String(VLScrollWheelRules::kActionsKey));
    VLDefaults::standardUserDefaults().setBool(false, QLatin1String(VLScrollWheelRules::kOpenKey));
    // No none.xml is written in this folder, so the single rule found below must come from the
    // stored defaults.
    VLScrollWheelManager::loadActions(dir + QStringLiteral("/actions.xml"), dir + QStringLiteral("/none.xml"));
    ASSERT_EQ(VLScrollWheelManager::defaultManager()->rules().rules().size(), 1u);

    bool caps = false;
    // The provider refers to the local variable, so the test can switch caps lock midway. It is
    // replaced at the end, before that variable goes away.
    VLScrollWheelManager::setCapsLockProvider([&caps] { return caps; });
    RuledView view;
    const auto wheel = [&view](int dy, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWheelEvent e(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, dy), Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &e);
        return e.isAccepted();
    };
    // 300 is two and a half notches of 120, and the rule is reversed, which gives the -2.5 checked
    // below.
    EXPECT_TRUE(wheel(300));
    // The rule asks for no modifiers at all, so a held Shift is a mismatch and not an extra that
    // is ignored.
    EXPECT_FALSE(wheel(120, Qt::ShiftModifier));
    caps = true;
    EXPECT_FALSE(wheel(120)) << "caps lock is part of the exact set";
    // Three wheel events were sent and one fired. The size is asserted before the first element is
    // read.
    ASSERT_EQ(view.zooms.size(), 1u);
    EXPECT_FLOAT_EQ(view.zooms[0], -2.5f);

    // The editor changes the live rules; quitting stores them.
    VLScrollWheelManager *manager = VLScrollWheelManager::defaultManager();
    manager->addAction();
    // The new rule is in the manager's list at once, while the defaults are written by store()
    // below.
    EXPECT_EQ(manager->rules().rules().size(), 2u);
    manager->store();
    EXPECT_EQ(VLValue::toList(VLDefaults::standardUserDefaults().objectForKey(QLatin1String(VLScrollWheelRules::kActionsKey))).size(), 2);
    VLScrollWheelManager::setCapsLockProvider({});
    // The registry of selectors is shared by the program, so the test's own entry is taken out
    // again.
    VLScrollWheelRules::Actions::unregisterSelector(QStringLiteral("testZoomBy:"));
}

// Without stored rules the manager takes the shipped defaults, and offers the shipped
// actions, both from the application's resources.
TEST(ZVScrollWheelManagerTest, ShippedResourcesGiveTheActionsAndDefaultRules)
{
    ZVAppTest::isolateFolders(QStringLiteral("wheelres"));
    // A stored rule would win over the shipped ones, so there must be none before loading.
    VLDefaults::standardUserDefaults().removeObjectForKey(QLatin1String(VLScrollWheelRules::kActionsKey));
    VLDefaults::standardUserDefaults().setBool(false, QLatin1String(VLScrollWheelRules::kOpenKey));
    // Without arguments the paths of the shipped resources are used.
    VLScrollWheelManager::loadActions();
    VLScrollWheelManager *manager = VLScrollWheelManager::defaultManager();
    // Kept as title=action, so the search at the end can look for the equals sign plus the action
    // and not match a piece of a title.
    QStringList offered;
    for (const auto &[title, action] : manager->offeredActions())
        offered << title + QLatin1Char('=') + action;
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Scroll Horizontally=scrollHorizontallyBy:"),
                                    QStringLiteral("Scroll Vertically=scrollVerticallyBy:"),
                                    QStringLiteral("Zoom=zoomBy:")}));
    const auto &rules = manager->rules().rules();
    // Stops here on a different count, as the lines below index up to the third rule.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_FALSE(rules[0].vertical);
    EXPECT_EQ(rules[0].modifiers, 0u);
    EXPECT_EQ(rules[2].modifiers, 0x40000u) << "control";
    EXPECT_EQ(rules[2].action, QStringLiteral("zoomBy:"));
    // Every default rule sends an action the editor offers.
    for (const auto &rule : rules)
        EXPECT_TRUE(offered.join(QLatin1Char(' ')).contains(QLatin1Char('=') + rule.action)) << rule.action.toStdString();
}

} // namespace
