// VLScrollWheelManager: the scroll-wheel rules (VLScrollWheelRules) for views that hand it
// their wheel events, and the rules' editor window. Until loadActions() the manager has no
// rules and matches nothing; the rules are stored at quit ("Scroll Wheel Actions") with the
// window's state. No view of the program uses it yet.
//
// Held modifiers are the event's plus caps lock, which Qt's wheel events leave out: under
// X11 it is read from the pointer's state.
//
// Main thread only.
#pragma once

#include "VLScrollWheelRules.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QPushButton;
class QTableWidget;
class QWheelEvent;

class VLScrollWheelManager : public QObject {
    Q_OBJECT
public:
    static VLScrollWheelManager *defaultManager();
    // Reads the offered actions (an array of "title"/"action") and, when the user has none
    // stored, the default rules from these property-list files; reopens the editor when
    // "Scroll Wheel Manager Open" says so.
    static void loadActions(const QString &actionsPath, const QString &defaultRulesPath);
    // The same from the application's resources ":/scrollWheelActions.xml" and
    // ":/scrollWheelActionDefaults.xml".
    static void loadActions();
    static void openPanel();
    static void togglePanel();
    // Answers whether a rule sent its action to `target`.
    static bool scrollWheelEvent(QWheelEvent *event, QObject *target);

    // The held modifier bits of a wheel event (caps lock included).
    static uint32_t heldModifiers(const QWheelEvent &event);
    // Tests: whether caps lock is on, instead of asking the X server.
    static void setCapsLockProvider(std::function<bool()> provider);

    VLScrollWheelRules &rules() { return m_rules; }
    // The actions the editor offers: (title, action), in order.
    const QList<std::pair<QString, QString>> &offeredActions() const { return m_offered; }
    QWidget *window();
    void addAction();
    void removeAction();
    // Stores the window's state and the rules (also at quit).
    void store();

private:
    VLScrollWheelManager();
    void buildWindow();
    void reload();
    void openWindow();

    VLScrollWheelRules m_rules;
    QList<std::pair<QString, QString>> m_offered;  // title, action
    bool m_loaded = false;
    QPointer<QWidget> m_window;
    QTableWidget *m_table = nullptr;
    QPushButton *m_removeActionButton = nullptr;
    bool m_reloading = false;
};
