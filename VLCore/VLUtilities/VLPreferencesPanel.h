// VLPreferencesPanel and VLPreferencesPane: the frame of a toolbar-style preferences
// window. One panel; its toolbar ("preferencesToolbar", icons with labels, not movable,
// no context menu) has one checkable item per pane, and the pane of the chosen item is
// shown in the window, which takes the pane's size and keeps its top edge.
//
// Usage: the application subclasses both. Its panel answers panelName() and panes()
// (built once, same order every time); each pane answers identifier(), title(),
// tooltip() and image(), builds its controls in its constructor, loads them in
// updateControls() and stores a changed control in itemChanged(). The application
// opens the window with sharedInstance<Sub>()->openPane(); after a setting changed
// elsewhere (a script), update() makes every pane show it.
//
// There is one shared panel for the process: whichever class asks first creates it,
// as an instance of that class, and later requests get that object.
//
// Threads: main thread only.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QMainWindow>
class QToolBar;
class VLDefaults;

class VLPreferencesPane : public QWidget {
    Q_OBJECT
public:
    explicit VLPreferencesPane(QWidget *parent = nullptr);

    // The toolbar item: its identifier, label, tool tip and image.
    virtual QString identifier() const { return {}; }
    virtual QString title() const { return {}; }
    virtual QString tooltip() const { return {}; }
    virtual QIcon image() const { return {}; }

    // Around a change of pane, in the order changePane calls them.
    virtual void paneWillBecomeFront() {}
    virtual void paneDidBecomeFront() {}
    virtual void paneWillResignFront() {}
    virtual void paneDidResignFront() {}

    // The controls from the defaults; called at the first opening and on every update.
    virtual void updateControls() {}
    // A control's new value into the defaults (the controls' action).
    virtual void itemChanged(QObject *sender) { Q_UNUSED(sender); }

    // The standard store.
    VLDefaults &defaults() const { return *m_defaults; }

private:
    VLDefaults *m_defaults;
};

class VLPreferencesPanel : public QObject {
    Q_OBJECT
public:
    ~VLPreferencesPanel() override;

    // The shared panel, created on first use as a T (a later T asks get the panel that
    // exists, whatever its class: null when it is not a T).
    template <class T = VLPreferencesPanel>
    static T *sharedInstance()
    {
        if (!s_shared)
            adopt(new T());
        return dynamic_cast<T *>(s_shared);
    }
    // The shared panel, if one exists.
    static VLPreferencesPanel *existingInstance() { return s_shared; }
    // The shared panel's openPane() with no identifier, its update().
    static void open();
    static void openPane(const QString &identifier);
    static void update();
    // Drops the shared panel and its window (tests).
    static void destroySharedInstance();

    // --- Hooks of subclasses -------------------------------------------------------------
    // The name of the window's layout; empty: a window without toolbar items.
    virtual QString panelName() const { return {}; }
    // The panes, in toolbar order; the same objects on every call.
    virtual QList<VLPreferencesPane *> panes() { return {}; }

    // --- The window ------------------------------------------------------------------------
    // Opens the window: on first use builds it, the toolbar and the panes' controls
    // (updateControls on each), shows the first pane and centres the window. With an
    // identifier, shows that pane and centres the window (an unknown one changes
    // nothing). Then raises it as the key window. A later opening without an identifier
    // keeps the pane and the position.
    void _openPane(const QString &identifier = {});
    // updateControls on every pane, in order, shown or not.
    void _update();
    // Shows the pane of the identifier (the toolbar items' action).
    void changePane(const QString &identifier);
    VLPreferencesPane *paneForIdentifier(const QString &identifier);

    // Null until the first opening.
    QMainWindow *panel() const { return m_panel; }
    QToolBar *toolbar() const { return m_toolbar; }
    VLPreferencesPane *currentPane() const { return m_currentPane; }
    QStringList toolbarItemIdentifiers() const { return m_toolbarItemIdentifiers; }

protected:
    VLPreferencesPanel();
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadPanel();
    void selectToolbarItem(const QString &identifier);
    void centre();

    // Makes the panel the shared one, owned by the application object (or by
    // destroySharedInstance).
    static void adopt(VLPreferencesPanel *panel);

    static VLPreferencesPanel *s_shared;
    QMainWindow *m_panel = nullptr; // owned; hidden, never deleted, on close
    QToolBar *m_toolbar = nullptr;
    QPointer<VLPreferencesPane> m_currentPane;
    QStringList m_toolbarItemIdentifiers;
};
