// VLKeyboardShortcuts: the program's one shortcut table (VLShortcutTable), the routing of
// every key press through it, and its editor window with the capture sheet.
//
// Routing: the application object calls performShortcut(receiver, event) once per key at
// the focus widget, before normal dispatch. A key the table takes has its ShortcutOverride
// accepted (so no QAction's shortcut takes it) and its KeyPress performed and swallowed.
// Keys go on to normal dispatch in a file dialog or the open panel, in any dialog without
// the property "VLFloatingPanel", in text fields, and (arrow keys) in outlines and lists.
//
// Menus only mirror the table: a QMenuBar bound with setMenuBar() shows each menu
// shortcut's key ("Ctrl+K"), found by the titles its items were built with.
//
// Main thread only.
#pragma once

#include "VLShortcutTable.h"

#include <QKeySequence>
#include <QPointer>
#include <QWidget>

#include <functional>

class QDialog;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class VLKeyboardShortcuts : public QObject {
    Q_OBJECT
public:
    static VLKeyboardShortcuts *sharedInstance();
    // Builds the table from `resourcePath` with the stored changes, binds the menus and
    // reopens the editor when "Keyboard Shortcuts Open" says so.
    static void loadShortcuts(const QString &resourcePath);
    static void openPanel();
    static void togglePanel();
    // The routing entry: whether a shortcut or the capture sheet took the event.
    static bool performShortcut(QObject *receiver, QEvent *event);

    // The key codes of a key event (nothing for a key without a character of ours).
    static VLShortcutKey keyForEvent(const QKeyEvent &event);
    // What a menu item shows for a key ("Ctrl+K"); empty for a clear key.
    static QKeySequence keySequence(const VLShortcutKey &key);
    // The modifiers held once a modifier key's press or release has happened: the key's
    // own bit is not yet (press) or still (release) in the event's flags on some platforms.
    static Qt::KeyboardModifiers modifiersAfterKey(const QKeyEvent &event);
    // Where the menu shortcuts are bound; null unbinds.
    static void setMenuBar(QMenuBar *menuBar);

    VLShortcutTable &table() { return m_table; }
    bool doShortcut(QObject *receiver, QEvent *event);

    // --- The editor (its file panels and alerts go through VLPrompts) ------------------------------------------------------------------
    QWidget *window();
    void reloadDisplay();
    void searchChanged();
    void loadDefaultShortcuts();
    void saveShortcuts();
    void loadShortcutsFromFile();
    // Double click on a shortcut row: the capture sheet.
    void editShortcut(QTreeWidgetItem *item);
    // Clear; with Alt held ("Clear Other") the key is taken from the shortcut holding it,
    // at once and saved.
    void clearShortcut(bool optionHeld);
    void confirmSetShortcut(bool ok);
    QDialog *setShortcutPanel() const { return m_sheet; }
    bool isCapturing() const;
    VLShortcut *editingShortcut() const { return m_editingShortcut; }
    const VLShortcutKey &editingKey() const { return m_editingKey; }


private:
    VLKeyboardShortcuts();
    void buildWindow();
    void buildSheet();
    void doSetShortcut(QEvent *event);
    void updateClearButton(bool optionHeld);
    VLShortcut *holderOfEditingKey() const;
    void openWindow();
    void storeFrame();
    // `message` with the file name for %1.
    void alert(const QString &message, const VLError &error, const QString &path);

    VLShortcutTable m_table;
    QPointer<QWidget> m_window;
    QLineEdit *m_searchText = nullptr;
    QTreeWidget *m_shortcutsTable = nullptr;
    QDialog *m_sheet = nullptr;
    QLabel *m_introText = nullptr;
    QLabel *m_shortcutText = nullptr;
    QLabel *m_outroText = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    VLShortcut *m_editingShortcut = nullptr;
    VLShortcutKey m_editingKey;
    bool m_reloading = false;
};
