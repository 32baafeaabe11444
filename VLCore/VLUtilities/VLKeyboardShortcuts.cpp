/*
 * Sends key events to a table of configurable shortcuts and runs the window in which their keys
 * are changed. performShortcut() filters each event and passes the rest to doShortcut(), which
 * runs the matching shortcut or, while the capture sheet is up, feeds the key to the sheet. The
 * window and its sheet are built on first use; they edit the table, save it to the defaults and
 * redraw the list from it. Menu items get their keys through a binder that setMenuBar() registers.
 * Routing does nothing until the shared instance exists.
 */
#include "VLKeyboardShortcuts.h"

#include "VLDefaults.h"
#include "VLPrompt.h"
#include "VLWindowFrame.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTextEdit>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

using K = VLShortcutKey;

// Property of an action that holds the title its menu was built with; titleOf() uses the action's
// current text when it is not set.
const char *const kBuiltTitle = "VLMenuTitle";
// Both roles sit in column 0 and hold a pointer as a quintptr: shortcut rows fill the first, group
// rows the second. The role a row lacks reads as 0, and that null tells the two kinds of row
// apart.
constexpr int kShortcutRole = Qt::UserRole;
constexpr int kGroupRole = Qt::UserRole + 1;

// Created by sharedInstance(). performShortcut() tests the pointer itself, so a key press alone
// never creates the instance.
VLKeyboardShortcuts *g_shared = nullptr;

// Turns a Qt key code into the table's 16-bit character, or 0 when there is none. The names cross
// over: Qt's Backspace is kDelete here, and Qt's Delete is kForwardDelete.
uint16_t characterForKey(int key)
{
    switch (key) {
    case Qt::Key_Up: return K::kUpArrow;
    case Qt::Key_Down: return K::kDownArrow;
    case Qt::Key_Left: return K::kLeftArrow;
    case Qt::Key_Right: return K::kRightArrow;
    case Qt::Key_Backspace: return K::kDelete;
    case Qt::Key_Delete: return K::kForwardDelete;
    case Qt::Key_Home: return K::kHome;
    case Qt::Key_End: return K::kEnd;
    case Qt::Key_PageUp: return K::kPageUp;
    case Qt::Key_PageDown: return K::kPageDown;
    case Qt::Key_Clear: return K::kClear;
    case Qt::Key_Escape: return K::kEscape;
    case Qt::Key_Tab: return K::kTab;
    case Qt::Key_Backtab: return K::kBackTab;
    case Qt::Key_Return: return K::kReturn;
    case Qt::Key_Enter: return K::kEnter;
    default: break;
    }
    // Counts on the function keys being consecutive on both sides: Key_F3 gives kF1 + 2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F15)
        return uint16_t(K::kF1 + (key - Qt::Key_F1));
    // Qt's other special keys lie above the character range.
    if (key >= 0x20 && key < 0xFFFF && !(key >= 0xD800 && key <= 0xDFFF))
        return uint16_t(key);
    // Reached by codes under 0x20, by surrogate halves, which are no characters on their own, and
    // by codes from 0xFFFF up, such as Key_F16.
    return 0;
}

// The way back from characterForKey(), for building a QKeySequence. The two switches must stay in
// step, or a menu would show and answer to another key than the routing does.
int keyForCharacter(uint16_t c)
{
    switch (c) {
    case K::kUpArrow: return Qt::Key_Up;
    case K::kDownArrow: return Qt::Key_Down;
    case K::kLeftArrow: return Qt::Key_Left;
    case K::kRightArrow: return Qt::Key_Right;
    case K::kDelete: return Qt::Key_Backspace;
    case K::kForwardDelete: return Qt::Key_Delete;
    case K::kHome: return Qt::Key_Home;
    case K::kEnd: return Qt::Key_End;
    case K::kPageUp: return Qt::Key_PageUp;
    case K::kPageDown: return Qt::Key_PageDown;
    case K::kClear: return Qt::Key_Clear;
    case K::kEscape: return Qt::Key_Escape;
    case K::kTab: return Qt::Key_Tab;
    case K::kBackTab: return Qt::Key_Backtab;
    case K::kReturn: return Qt::Key_Return;
    case K::kEnter: return Qt::Key_Enter;
    default: break;
    }
    if (c >= K::kF1 && c <= K::kF15)
        return Qt::Key_F1 + (c - K::kF1);
    // Qt's letter keys carry the upper-case codes, so a lower-case letter is shifted: 'q' is 16
    // after 'a' and gives Key_A + 16, Key_Q.
    if (c >= 'a' && c <= 'z')
        return Qt::Key_A + (c - 'a');
    // Other characters share their value with the Qt key: '5' is 0x35, and so is Key_5.
    return c;
}

// Qt's Control becomes the table's Command and Qt's Meta its Control. keySequence() undoes the
// same pairing and the sheet's legend spells it out, so the three have to change together.
uint32_t modifierBits(Qt::KeyboardModifiers m)
{
    uint32_t bits = 0;
    if (m & Qt::ControlModifier)
        bits |= K::kCommand;
    if (m & Qt::MetaModifier)
        bits |= K::kControl;
    if (m & Qt::AltModifier)
        bits |= K::kOption;
    if (m & Qt::ShiftModifier)
        bits |= K::kShift;
    return bits;
}

// Keys that make no shortcut by themselves. The routing lets them through unless the capture sheet
// is up, where they only change the Clear button.
bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr;
}


// Tells whether the widget takes typed text, in which case performShortcut() leaves it its keys.
// Null gives false.
bool isTextView(const QWidget *w)
{
    if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) ||
        qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w))
        return true;
    if (auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->isEditable();
    // An item view's editor, whatever its class, sits on the view's viewport.
    const QWidget *parent = w ? w->parentWidget() : nullptr;
    // The comparison with the viewport matters because a view has other children too, such as its
    // headers, and widgets inside those are not editors.
    if (parent)
        if (auto *view = qobject_cast<const QAbstractItemView *>(parent->parentWidget()))
            return parent == view->viewport();
    return false;
}

// The menu bar the shortcuts bind, matching items by the titles they were built with (a
// validated item may carry another title now: "Undo Change Gain").
class MenuBarBinder : public VLMenuBinder {
public:
    // Becomes null by itself when the menu bar is destroyed; bindMenuItem() then returns false.
    QPointer<QMenuBar> menuBar;

    // Drops the mnemonic marks, so "&File" compares as "File". Titles in a path have to be written
    // without ampersands.
    static QString titleOf(const QAction *a)
    {
        const QVariant built = a->property(kBuiltTitle);
        QString t = built.isValid() ? built.toString() : a->text();
        return t.remove(QLatin1Char('&'));
    }

    // Finds the item at the path and gives it the key, or removes its shortcut when the key is
    // null. The path starts below the menu bar: each top menu is tried in turn without comparing
    // its own title, and the first full match wins. With {"Export", "Audio"}, "Export" is looked
    // up in a top menu and "Audio" in its submenu. Returns false if no top menu leads to the item.
    bool bindMenuItem(const QStringList &path, const VLShortcutKey *key, const QString &action, int tag) override
    {
        if (!menuBar || path.isEmpty())
            return false;
        for (QAction *top : menuBar->actions()) {
            QAction *item = top;
            for (const QString &title : path) {
                QMenu *menu = item ? item->menu() : nullptr;
                // Cleared before the search, so a title not found or an item without a submenu
                // leaves null, and the outer loop goes on with the next top menu.
                item = nullptr;
                if (!menu)
                    break;
                for (QAction *a : menu->actions())
                    if (!a->isSeparator() && titleOf(a) == title) {
                        item = a;
                        break;
                    }
            }
            if (!item)
                continue;
            item->setShortcut(key ? VLKeyboardShortcuts::keySequence(*key) : QKeySequence());
            item->setData(action);
            item->setProperty("tag", tag);
            return true;
        }
        return false;
    }
};

// A static, because setMenuBar() hands out its address and the binder has to outlive that call.
MenuBarBinder &menuBarBinder()
{
    static MenuBarBinder binder;
    return binder;
}

} // namespace

// --- Keys -----------------------------------------------------------------------------------

Qt::KeyboardModifiers VLKeyboardShortcuts::modifiersAfterKey(const QKeyEvent &event)
{
    // The event's flags may not yet count the key that is going down or up, so that key's own flag
    // is added or taken away here. Pressing Alt with no flags gives AltModifier; releasing it with
    // AltModifier still set gives none. Other keys return the flags unchanged.
    Qt::KeyboardModifiers mods = event.modifiers();
    Qt::KeyboardModifier own = Qt::NoModifier;
    switch (event.key()) {
    case Qt::Key_Shift: own = Qt::ShiftModifier; break;
    case Qt::Key_Control: own = Qt::ControlModifier; break;
    case Qt::Key_Alt: own = Qt::AltModifier; break;
    case Qt::Key_Meta: own = Qt::MetaModifier; break;
    default: return mods;
    }
    if (event.type() == QEvent::KeyRelease)
        mods &= ~Qt::KeyboardModifiers(own);
    else
        mods |= own;
    return mods;
}

// A key without a character goes in as 0, so callers test isClear() before they use the result.
VLShortcutKey VLKeyboardShortcuts::keyForEvent(const QKeyEvent &event)
{
    VLShortcutKey key;
    key.setFromEvent(characterForKey(event.key()), modifierBits(event.modifiers()));
    return key;
}

// Command and Shift with 's' become Ctrl+Shift+S. The modifier flags lie above the key codes, so
// both fit in one integer. A cleared key gives an empty sequence, which removes a shortcut when
// set on an action.
QKeySequence VLKeyboardShortcuts::keySequence(const VLShortcutKey &key)
{
    if (key.isClear())
        return {};
    int mods = 0;
    const uint32_t m = key.modifiers();
    if (m & K::kCommand)
        mods |= Qt::ControlModifier;
    if (m & K::kControl)
        mods |= Qt::MetaModifier;
    if (m & K::kOption)
        mods |= Qt::AltModifier;
    if (m & K::kShift)
        mods |= Qt::ShiftModifier;
    if (m & K::kNumericPad)
        mods |= Qt::KeypadModifier;
    return QKeySequence(mods | keyForCharacter(key.character()));
}

// The bar is stored before the binder is registered, so a binding made from then on finds it. Null
// withdraws the binder.
void VLKeyboardShortcuts::setMenuBar(QMenuBar *menuBar)
{
    menuBarBinder().menuBar = menuBar;
    VLShortcuts::setMenuBinder(menuBar ? &menuBarBinder() : nullptr);
}

// --- Routing --------------------------------------------------------------------------------

VLKeyboardShortcuts::VLKeyboardShortcuts() = default;

// Creates the instance on the first call. There is no lock, so calls belong on the GUI thread.
VLKeyboardShortcuts *VLKeyboardShortcuts::sharedInstance()
{
    if (!g_shared)
        g_shared = new VLKeyboardShortcuts;
    return g_shared;
}

// The gate of the routing. False lets the event go on to its receiver; true means it was used up.
// While the sheet captures, the table lookup is skipped, since any key may be the new shortcut.
bool VLKeyboardShortcuts::performShortcut(QObject *receiver, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Qt sends ShortcutOverride ahead of a key press to ask whether the key is wanted. Accepting
    // it makes the key arrive as a press instead of setting off a menu's shortcut.
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::KeyRelease)
        return false;
    if (!g_shared || !receiver->isWidgetType())
        return false;
    // An open menu or popup takes its own keys: arrows and Return choose in it.
    if (QApplication::activePopupWidget())
        return false;
    // The test of the type above makes this cast valid: all three types are delivered as
    // QKeyEvent.
    const auto *key = static_cast<const QKeyEvent *>(event);
    if (!g_shared->isCapturing()) {
        // Without the capture sheet only a key of the table is taken: modifiers, releases
        // and keys no row has leave before the window is looked at.
        if (type == QEvent::KeyRelease || isModifierKey(key->key()))
            return false;
        const VLShortcutKey k = keyForEvent(*key);
        if (k.isClear() || !g_shared->m_table.shortcutWithKey(k))
            return false;
    }
    const bool modifierChange = isModifierKey(key->key()) && type != QEvent::ShortcutOverride;
    // A release matters only as a change of modifiers.
    if (type == QEvent::KeyRelease && !modifierChange)
        return false;
    // With no active window none of these exceptions apply and the event goes straight to
    // doShortcut().
    if (const QWidget *keyWindow = QApplication::activeWindow()) {
        // Stands before the dialog test, so a file panel keeps its keys even if it is marked as
        // floating.
        if (qobject_cast<const QFileDialog *>(keyWindow) || keyWindow->inherits("ZVOpenPanel"))
            return false;
        // Dialogs keep their keys unless they carry this property. The capture sheet sets it, and
        // without it no key would reach the capture.
        if (qobject_cast<const QDialog *>(keyWindow) && !keyWindow->property("VLFloatingPanel").toBool())
            return false;
        const auto *first = static_cast<const QWidget *>(receiver);
        if (isTextView(first))
            return false;
        const int k = key->key();
        const bool arrow = k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_Left || k == Qt::Key_Right;
        // A tree uses Left and Right as well, to fold and unfold. Other item views keep just Up
        // and Down, so Left in a plain list can still run a shortcut.
        if (arrow && qobject_cast<const QTreeView *>(first))
            return false;
        if ((k == Qt::Key_Up || k == Qt::Key_Down) && qobject_cast<const QAbstractItemView *>(first))
            return false;
    }
    return g_shared->doShortcut(receiver, event);
}

// Either feeds the capture sheet or looks up the key and runs its shortcut. While capturing, each
// event that gets here is used up, whether or not it changes the sheet.
bool VLKeyboardShortcuts::doShortcut(QObject *, QEvent *event)
{
    auto *key = static_cast<QKeyEvent *>(event);
    const bool modifierChange = isModifierKey(key->key());
    if (isCapturing()) {
        // The override is accepted but not captured: that keeps a menu's shortcut from firing, and
        // the press that follows delivers the same key to the sheet.
        if (event->type() != QEvent::ShortcutOverride)
            doSetShortcut(event);
        event->accept();
        return true;
    }
    if (modifierChange)
        return false;
    const VLShortcutKey k = keyForEvent(*key);
    if (k.isClear())
        return false;
    VLShortcut *shortcut = m_table.shortcutWithKey(k);
    if (!shortcut)
        return false;
    // An override only asks whether the shortcut would act; the press that follows performs it.
    // Performing on both would run the command twice for one stroke.
    const bool took = event->type() == QEvent::ShortcutOverride ? shortcut->wouldPerform(key->isAutoRepeat())
                                                                : shortcut->perform(key->isAutoRepeat());
    // A shortcut that declines leaves the event unaccepted, so the key goes on to the receiver.
    if (took)
        event->accept();
    return took;
}

// --- Class side -----------------------------------------------------------------------------

void VLKeyboardShortcuts::loadShortcuts(const QString &resourcePath)
{
    // The table is loaded before the window can open, so a window built here shows the loaded
    // shortcuts. One built earlier is filled again, as its rows were made from the table's former
    // state. The stored flag then reopens a window that was left open.
    VLKeyboardShortcuts *self = sharedInstance();
    self->m_table.setResourcePath(resourcePath);
    self->m_table.loadShortcutsFromPreferencesWithChanges(true);
    if (self->m_window)
        self->reloadDisplay();
    if (VLDefaults::standardUserDefaults().boolForKey(QLatin1String(VLShortcutTable::kOpenKey)))
        self->openWindow();
}

void VLKeyboardShortcuts::openPanel()
{
    sharedInstance()->openWindow();
}

void VLKeyboardShortcuts::togglePanel()
{
    VLKeyboardShortcuts *self = sharedInstance();
    QWidget *w = self->window();
    // A window that is visible but not active is brought to the front instead of closed.
    if (w->isVisible() && w->isActiveWindow())
        w->close();
    else
        self->openWindow();
}

void VLKeyboardShortcuts::openWindow()
{
    // The closed callback set in buildWindow() writes false again; loadShortcuts() reads the flag.
    VLDefaults::standardUserDefaults().setBool(true, QLatin1String(VLShortcutTable::kOpenKey));
    QWidget *w = window();
    w->show();
    w->raise();
    w->activateWindow();
}

// --- The editor -----------------------------------------------------------------------------

namespace {

// Stores the frame as the window moves and its closed state as it closes.
class EditorWindow : public QWidget {
public:
    // Set by buildWindow(). An empty function is skipped.
    std::function<void()> moved, closed;
    using QWidget::QWidget;

protected:
    void moveEvent(QMoveEvent *e) override
    {
        QWidget::moveEvent(e);
        // Changes made while the window is hidden, such as placing it before it is shown, are not
        // stored.
        if (isVisible() && moved)
            moved();
    }
    void resizeEvent(QResizeEvent *e) override
    {
        QWidget::resizeEvent(e);
        if (isVisible() && moved)
            moved();
    }
    void closeEvent(QCloseEvent *e) override
    {
        if (closed)
            closed();
        QWidget::closeEvent(e);
    }
};

} // namespace

// Builds the window on the first call; later calls return the same one, open or closed.
QWidget *VLKeyboardShortcuts::window()
{
    if (!m_window)
        buildWindow();
    return m_window;
}

void VLKeyboardShortcuts::storeFrame()
{
    // geometry() leaves out the title bar and borders, as setGeometry() in buildWindow() does, so
    // a stored frame comes back in the same place. The window must exist.
    VLDefaults::standardUserDefaults().setObject(VLWindowFrame::stringFromRect(m_window->geometry()),
                                                 QLatin1String(VLShortcutTable::kFrameKey));
}

// Builds the window, its sheet and the first list. m_window is set at once because buildSheet()
// makes it the sheet's parent, and the search field and the table must exist before
// reloadDisplay() reads them.
void VLKeyboardShortcuts::buildWindow()
{
    auto *w = new EditorWindow(nullptr, Qt::Window);
    m_window = w;
    w->setObjectName(QStringLiteral("VLKeyboardShortcuts"));
    w->setWindowTitle(tr("Keyboard Shortcuts"));
    // This window does not keep the application running once the others are closed.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(w);
    m_searchText = new QLineEdit(w);
    m_searchText->setObjectName(QStringLiteral("searchText"));
    m_searchText->setPlaceholderText(tr("Search"));
    m_searchText->setAccessibleName(tr("Search"));
    m_searchText->setClearButtonEnabled(true);
    connect(m_searchText, &QLineEdit::textChanged, this, &VLKeyboardShortcuts::searchChanged);
    layout->addWidget(m_searchText);
    m_shortcutsTable = new QTreeWidget(w);
    m_shortcutsTable->setObjectName(QStringLiteral("shortcutsTable"));
    m_shortcutsTable->setAccessibleName(tr("Shortcuts"));
    m_shortcutsTable->setHeaderLabels({tr("Command"), tr("Shortcut"), tr("On")});
    m_shortcutsTable->header()->setObjectName(QStringLiteral("shortcutsHeader"));
    m_shortcutsTable->header()->setStretchLastSection(false);
    m_shortcutsTable->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_shortcutsTable->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_shortcutsTable->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // No cell is edited in place: a double click opens the capture sheet, while the check boxes
    // still answer to clicks.
    m_shortcutsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(m_shortcutsTable, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { editShortcut(item); });
    connect(m_shortcutsTable, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        // reloadDisplay() sets check states too, and each one emits this signal. Without the flag
        // a redraw would be taken for clicks and write to the table.
        if (m_reloading || column != 2)
            return;
        // Used by shortcut rows only. A group goes by its own state: 1, all on, turns it off,
        // while 0 or a mixed state turns it on. The reload that follows brings the boxes of the
        // group and its rows back in line.
        const bool on = item->checkState(2) != Qt::Unchecked;
        if (auto *s = reinterpret_cast<VLShortcut *>(item->data(0, kShortcutRole).value<quintptr>()))
            s->setEnabled(on);
        else if (auto *g = reinterpret_cast<VLShortcutGroup *>(item->data(0, kGroupRole).value<quintptr>()))
            // A mixed group turns every shortcut on.
            g->setEnabled(g->enabled() != 1);
        // Not from inside the view's own signal.
        QMetaObject::invokeMethod(this, &VLKeyboardShortcuts::reloadDisplay, Qt::QueuedConnection);
    });
    layout->addWidget(m_shortcutsTable, 1);
    auto *buttons = new QHBoxLayout;
    const auto button = [&](const char *name, const QString &title, void (VLKeyboardShortcuts::*fn)()) {
        auto *b = new QPushButton(title, w);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, fn);
        buttons->addWidget(b);
    };
    button("restoreButton", tr("Restore Defaults"), &VLKeyboardShortcuts::loadDefaultShortcuts);
    buttons->addStretch(1);
    button("importButton", tr("Import..."), &VLKeyboardShortcuts::loadShortcutsFromFile);
    button("exportButton", tr("Export..."), &VLKeyboardShortcuts::saveShortcuts);
    layout->addLayout(buttons);

    const QString frame = VLDefaults::standardUserDefaults().stringForKey(QLatin1String(VLShortcutTable::kFrameKey));
    QRect r = VLWindowFrame::rectFromString(frame).value_or(QRect());
    // A missing or unreadable frame leaves an invalid rectangle, and this default takes its place.
    if (!r.isValid())
        r = *VLWindowFrame::rectFromString(QStringLiteral("{{613, 97}, {375, 259}}"));
    // A stored width of 200 becomes 375; the height is taken as stored.
    r.setWidth(std::max(r.width(), 375));
    w->setGeometry(r);
    // Attached after the window is placed, so restoring a frame does not write it back.
    w->moved = [this] { storeFrame(); };
    w->closed = [] { VLDefaults::standardUserDefaults().setBool(false, QLatin1String(VLShortcutTable::kOpenKey)); };
    buildSheet();
    reloadDisplay();
}

void VLKeyboardShortcuts::buildSheet()
{
    // The window owns the sheet and deletes it with itself.
    m_sheet = new QDialog(m_window);
    m_sheet->setObjectName(QStringLiteral("setShortcutPanel"));
    m_sheet->setWindowTitle(tr("Set Shortcut"));
    // Blocks the editor window while the sheet is up, so Restore Defaults and Import cannot change
    // the table while m_editingShortcut points into it.
    m_sheet->setWindowModality(Qt::WindowModal);
    // Keys reach the capture only through the routing, which passes floating panels.
    m_sheet->setProperty("VLFloatingPanel", true);
    auto *layout = new QVBoxLayout(m_sheet);
    const auto label = [this, layout](const char *name) {
        auto *l = new QLabel(m_sheet);
        l->setObjectName(QLatin1String(name));
        l->setWordWrap(true);
        layout->addWidget(l);
        return l;
    };
    m_introText = label("setShortcutIntroText");
    m_shortcutText = label("shortcutText");
    m_shortcutText->setAlignment(Qt::AlignCenter);
    QFont big = m_shortcutText->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    m_shortcutText->setFont(big);
    // Holds a line's room while the text is empty, as after Clear.
    m_shortcutText->setMinimumHeight(QFontMetrics(big).height() + 8);
    m_outroText = label("setShortcutOutroText");
    auto *legend = new QLabel(tr("\u2318 is Ctrl, \u2325 Alt, \u21E7 Shift, \u2303 Super."), m_sheet);
    legend->setObjectName(QStringLiteral("legendText"));
    legend->setEnabled(false);
    layout->addWidget(legend);
    auto *row = new QHBoxLayout;
    const auto button = [this, row](const char *name, const QString &title) {
        auto *b = new QPushButton(title, m_sheet);
        b->setObjectName(QLatin1String(name));
        // Every key is the capture's: no button takes Space or Return.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        row->addWidget(b);
        return b;
    };
    m_clearButton = button("clearButton", tr("Clear"));
    row->addStretch(1);
    QPushButton *cancel = button("cancelButton", tr("Cancel"));
    m_okButton = button("okButton", tr("OK"));
    layout->addLayout(row);
    // Alt is read at the moment of the click and chooses between this shortcut's key and the other
    // holder's, as the button's label does.
    connect(m_clearButton, &QPushButton::clicked, this,
            [this] { clearShortcut(QGuiApplication::keyboardModifiers() & Qt::AltModifier); });
    connect(cancel, &QPushButton::clicked, this, [this] { confirmSetShortcut(false); });
    connect(m_okButton, &QPushButton::clicked, this, [this] { confirmSetShortcut(true); });
    m_sheet->resize(360, m_sheet->sizeHint().height());
}

// Rebuilds the list from the table and the search text. The rows hold raw pointers to the table's
// groups and shortcuts, so call it after anything that may replace or change them. Does nothing
// before the window is built.
void VLKeyboardShortcuts::reloadDisplay()
{
    if (!m_shortcutsTable)
        return;
    m_reloading = true;
    // Clearing the list destroys its items, so open groups are remembered by the label they show
    // and opened again below.
    QSet<QString> expanded;
    for (int i = 0; i < m_shortcutsTable->topLevelItemCount(); ++i)
        if (m_shortcutsTable->topLevelItem(i)->isExpanded())
            expanded.insert(m_shortcutsTable->topLevelItem(i)->text(0));
    m_shortcutsTable->clear();
    const QColor disabled(Qt::lightGray);
    for (const VLShortcutTable::DisplayGroup &shown : m_table.displayResults(m_searchText->text())) {
        VLShortcutGroup *g = shown.group;
        auto *groupItem = new QTreeWidgetItem(m_shortcutsTable);
        groupItem->setText(0, QStringLiteral("%1%2").arg(g->name(), g->isMenu() ? tr(" Menu") : QString()));
        groupItem->setData(0, kGroupRole, QVariant::fromValue(quintptr(g)));
        groupItem->setFlags(groupItem->flags() | Qt::ItemIsUserCheckable);
        const int state = g->enabled();
        // Any state other than 1 and 0 is a mixed group and shows a partly checked box.
        groupItem->setCheckState(2, state == 1 ? Qt::Checked : state == 0 ? Qt::Unchecked : Qt::PartiallyChecked);
        for (VLShortcut *s : shown.shortcuts) {
            auto *item = new QTreeWidgetItem(groupItem);
            item->setText(0, s->name());
            item->setText(1, s->key().displayString());
            item->setData(0, kShortcutRole, QVariant::fromValue(quintptr(s)));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(2, s->enabled() ? Qt::Checked : Qt::Unchecked);
            if (!s->enabled())
                item->setForeground(1, disabled);
        }
        if (expanded.contains(groupItem->text(0)))
            groupItem->setExpanded(true);
    }
    m_reloading = false;
}

void VLKeyboardShortcuts::searchChanged()
{
    // Comes first because it restores the groups that were open. After it a search opens every
    // group to show its hits, and an empty search closes them all.
    reloadDisplay();
    if (m_searchText->text().isEmpty())
        m_shortcutsTable->collapseAll();
    else
        m_shortcutsTable->expandAll();
}

void VLKeyboardShortcuts::loadDefaultShortcuts()
{
    // Clearing a search that has text redraws at once through searchChanged(), still from the old
    // keys; the reload below shows the restored ones. The field is null until the window is built.
    if (m_searchText)
        m_searchText->clear();
    m_table.restoreDefaults();
    reloadDisplay();
}

// The message must hold a %1, which takes the file's name without its folder; the error's reason
// goes below it.
void VLKeyboardShortcuts::alert(const QString &message, const VLError &error, const QString &path)
{
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Warning;
    prompt.messageText = message.arg(QFileInfo(path).fileName());
    prompt.informativeText = error.failureReason();
    VLPrompts::run(prompt);
}

void VLKeyboardShortcuts::saveShortcuts()
{
    VLPathRequest request;
    request.title = tr("Export Shortcuts");
    request.fileTypes = {QLatin1String(VLShortcutTable::kFileExtension)};
    request.identifier = QStringLiteral("VLKeyboardShortcuts:export");
    request.save = true;
    request.suggestedName = tr("Shortcuts.vlshortcuts");
    QString path = VLPrompts::requestPath(request);
    // An empty path means that no file was chosen.
    if (path.isEmpty())
        return;
    // Adds the extension unless it is already the last suffix, in the same case: "mine" and
    // "mine.txt" both get it appended.
    if (QFileInfo(path).suffix() != QLatin1String(VLShortcutTable::kFileExtension))
        path += QLatin1Char('.') + QLatin1String(VLShortcutTable::kFileExtension);
    VLError error;
    if (!m_table.exportChanges(path, &error))
        alert(tr("The shortcuts could not be saved to \u201C%1\u201D."), error, path);
}

void VLKeyboardShortcuts::loadShortcutsFromFile()
{
    VLPathRequest request;
    request.title = tr("Import Shortcuts");
    request.fileTypes = {QLatin1String(VLShortcutTable::kFileExtension), QLatin1String(VLShortcutTable::kOtherFileExtension)};
    request.identifier = QStringLiteral("VLKeyboardShortcuts:import");
    const QString path = VLPrompts::requestPath(request);
    if (path.isEmpty())
        return;
    VLError error;
    // After a failure the search text and the list are left as they are.
    if (!m_table.importChanges(path, &error)) {
        alert(tr("The shortcuts could not be read from \u201C%1\u201D."), error, path);
        return;
    }
    // An old search could hide the imported shortcuts.
    if (m_searchText)
        m_searchText->clear();
    reloadDisplay();
}

// --- The capture sheet ----------------------------------------------------------------------

bool VLKeyboardShortcuts::isCapturing() const
{
    // The switch between running shortcuts and capturing one. The sheet must be visible as well as
    // have a shortcut, so a hidden sheet never swallows keys.
    return m_sheet && m_sheet->isVisible() && m_editingShortcut;
}

// Opens the sheet for a row's shortcut. Group rows carry no shortcut pointer, so a double click on
// one ends here.
void VLKeyboardShortcuts::editShortcut(QTreeWidgetItem *item)
{
    auto *s = item ? reinterpret_cast<VLShortcut *>(item->data(0, kShortcutRole).value<quintptr>()) : nullptr;
    if (!s)
        return;
    m_editingShortcut = s;
    // The sheet works on this copy; the shortcut keeps its key until OK.
    m_editingKey = s->key();
    m_introText->setText(tr("Enter the key combination you would like to use as a shortcut for \"%1\"...").arg(s->name()));
    m_outroText->setText(QString());
    m_shortcutText->setText(m_editingKey.displayString());
    m_clearButton->setText(tr("Clear"));
    m_clearButton->setEnabled(!m_editingKey.isClear());
    // open() returns at once, so the outcome arrives through confirmSetShortcut().
    m_sheet->open();
    m_sheet->activateWindow();
}

// Finds the other shortcut that has the key on the sheet. The edited shortcut's own key gives
// null, so typing it again is no conflict.
VLShortcut *VLKeyboardShortcuts::holderOfEditingKey() const
{
    if (!m_editingShortcut || m_editingKey.isClear() || m_editingKey == m_editingShortcut->key())
        return nullptr;
    return m_table.shortcutWithKey(m_editingKey);
}

// With Alt held the button is about the other shortcut and works only if one holds the key;
// otherwise it needs a key on the sheet to clear.
void VLKeyboardShortcuts::updateClearButton(bool optionHeld)
{
    m_clearButton->setText(optionHeld ? tr("Clear Other") : tr("Clear"));
    m_clearButton->setEnabled(optionHeld ? holderOfEditingKey() != nullptr : !m_editingKey.isClear());
}

// Takes one event from the routing. A modifier only updates the Clear button; a press with a
// character becomes the new key and decides whether OK is allowed. Nothing is stored here.
void VLKeyboardShortcuts::doSetShortcut(QEvent *event)
{
    const auto *key = static_cast<const QKeyEvent *>(event);
    const bool optionHeld = modifiersAfterKey(*key) & Qt::AltModifier;
    if (isModifierKey(key->key())) {
        updateClearButton(optionHeld);
        return;
    }
    if (event->type() != QEvent::KeyPress)
        return;
    const VLShortcutKey k = keyForEvent(*key);
    if (k.isClear())
        return;
    m_editingKey = k;
    m_shortcutText->setText(m_editingKey.displayString());
    // A refused key stays in m_editingKey, which is how Clear Other finds its holder. OK is off
    // until another key or a clear resolves the refusal.
    if (m_editingKey.isReserved()) {
        m_outroText->setText(tr("Sorry, that key combination is reserved."));
        m_okButton->setEnabled(false);
    } else if (VLShortcut *holder = holderOfEditingKey()) {
        m_outroText->setText(tr("Sorry, that key combination is in use by '%1'.").arg(holder->name()));
        m_okButton->setEnabled(false);
    } else {
        m_outroText->setText(QString());
        m_okButton->setEnabled(true);
    }
    // Has to follow the change of key, since the button depends on it.
    updateClearButton(optionHeld);
}

void VLKeyboardShortcuts::clearShortcut(bool optionHeld)
{
    if (optionHeld) {
        // Takes the key from the other shortcut at once: kept even if the sheet is cancelled.
        if (VLShortcut *holder = holderOfEditingKey()) {
            holder->clearKey();
            m_table.saveToDefaults();
            reloadDisplay();
        }
    } else {
        // Clears only the sheet's copy; OK then stores the empty key and Cancel drops the change.
        m_editingKey.clear();
        m_shortcutText->setText(QString());
    }
    m_outroText->setText(QString());
    // A key taken from its holder or cleared is no longer in conflict, so OK can accept it.
    m_okButton->setEnabled(true);
    // Holds until the next key or modifier, when updateClearButton() decides anew.
    m_clearButton->setEnabled(false);
}

// Ends the capture for both OK and Cancel. The key is set before the table is saved and the list
// redrawn, so both see the new one.
void VLKeyboardShortcuts::confirmSetShortcut(bool ok)
{
    if (ok && m_editingShortcut) {
        m_editingShortcut->setKey(m_editingKey);
        m_table.saveToDefaults();
        reloadDisplay();
    }
    m_sheet->hide();
    m_editingShortcut = nullptr;
    m_editingKey.clear();
    // A refused key may have left OK disabled, and editShortcut() does not enable it for the next
    // capture.
    m_okButton->setEnabled(true);
}
