/*
 * Runs a preferences window with a toolbar button for each pane. The static calls go to the shared
 * instance, which builds the window at the first opening and keeps it for later ones. The pane
 * identifier ties the parts together: it names the toolbar action, and both a click and openPane()
 * look the pane up by it. changePane() then swaps the panes, notifying the old and the new one
 * before and after, and records which is current.
 */
#include "VLPreferencesPanel.h"

#include "VLPaneSwitching.h"

#include "VLCloseKeys.h"
#include "VLDefaults.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

VLPreferencesPanel *VLPreferencesPanel::s_shared = nullptr;

VLPreferencesPane::VLPreferencesPane(QWidget *parent)
    : QWidget(parent), m_defaults(&VLDefaults::standardUserDefaults())
{
}

VLPreferencesPanel::VLPreferencesPanel() = default;

VLPreferencesPanel::~VLPreferencesPanel()
{
    // Deleting an instance that is not the shared one must leave the pointer alone.
    if (s_shared == this)
        s_shared = nullptr;
    // The window has no parent, so it is deleted here. The filter goes first, so that events sent
    // while the window is torn down don't reach this object.
    if (m_panel) {
        m_panel->removeEventFilter(this);
        delete m_panel;
    }
}

void VLPreferencesPanel::adopt(VLPreferencesPanel *panel)
{
    // As a child of the application object the panel is deleted with it at the latest. `panel`
    // must not be null.
    s_shared = panel;
    panel->setParent(QCoreApplication::instance());
}

void VLPreferencesPanel::open()
{
    sharedInstance()->_openPane();
}

void VLPreferencesPanel::openPane(const QString &identifier)
{
    sharedInstance()->_openPane(identifier);
}

void VLPreferencesPanel::update()
{
    sharedInstance()->_update();
}

void VLPreferencesPanel::destroySharedInstance()
{
    // The destructor resets s_shared, so a second call deletes null, which does nothing.
    delete s_shared;
}

void VLPreferencesPanel::loadPanel()
{
    m_panel = new QMainWindow(nullptr, Qt::Window);
    m_panel->setObjectName(panelName().isEmpty() ? QStringLiteral("preferencesPanel") : panelName());
    m_panel->setWindowTitle(tr("Preferences"));
    // Right-clicking the toolbar would offer to hide it.
    m_panel->setContextMenuPolicy(Qt::PreventContextMenu);
    m_panel->installEventFilter(this);
    VLInstallCloseKeys(m_panel);
    auto *content = new QWidget(m_panel);
    content->setObjectName(QStringLiteral("contentView"));
    // Lets a click on an empty part of the content take the focus away from a field.
    content->setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_panel->setCentralWidget(content);

    m_toolbar = new QToolBar(m_panel);
    m_toolbar->setObjectName(QStringLiteral("preferencesToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_panel->addToolBar(Qt::TopToolBarArea, m_toolbar);

    m_toolbarItemIdentifiers.clear();
    // Without a panel name the toolbar and the identifier list stay empty, so _openPane() finds no
    // first pane to select.
    if (panelName().isEmpty())
        return;
    auto *group = new QActionGroup(m_toolbar);
    group->setExclusive(true);
    for (VLPreferencesPane *pane : panes()) {
        if (!pane)
            continue;
        const QString identifier = pane->identifier();
        m_toolbarItemIdentifiers.append(identifier);
        QAction *item = m_toolbar->addAction(pane->image(), pane->title());
        // selectToolbarItem() finds the action by this name.
        item->setObjectName(identifier);
        item->setToolTip(pane->tooltip());
        item->setCheckable(true);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, identifier] { changePane(identifier); });
        // Named so that tests driving the real window can click it.
        if (QWidget *button = m_toolbar->widgetForAction(item))
            button->setObjectName(identifier + QStringLiteral("PaneButton"));
        pane->hide();
    }
}

void VLPreferencesPanel::_openPane(const QString &identifier)
{
    if (!m_panel) {
        loadPanel();
        _update();
        // Only a newly built window falls back to the first pane; reopening without an identifier
        // keeps the last pane and the window's position.
        if (identifier.isEmpty() && !m_toolbarItemIdentifiers.isEmpty()) {
            selectToolbarItem(m_toolbarItemIdentifiers.first());
            changePane(m_toolbarItemIdentifiers.first());
            centre();
        }
    }
    if (!identifier.isEmpty() && paneForIdentifier(identifier)) {
        // setChecked() does not emit triggered, so checking the button doesn't switch the pane;
        // changePane() has to be called as well.
        selectToolbarItem(identifier);
        changePane(identifier);
        centre();
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void VLPreferencesPanel::_update()
{
    for (VLPreferencesPane *pane : panes())
        if (pane)
            pane->updateControls();
}

VLPreferencesPane *VLPreferencesPanel::paneForIdentifier(const QString &identifier)
{
    for (VLPreferencesPane *pane : panes())
        if (pane && pane->identifier() == identifier)
            return pane;
    return nullptr;
}

void VLPreferencesPanel::selectToolbarItem(const QString &identifier)
{
    if (!m_toolbar)
        return;
    for (QAction *item : m_toolbar->actions())
        if (item->objectName() == identifier)
            item->setChecked(true);
}

void VLPreferencesPanel::changePane(const QString &identifier)
{
    VLPreferencesPane *pane = paneForIdentifier(identifier);
    // Clicking the button that is already checked emits triggered again; returning here spares the
    // current pane a second round of notifications.
    if (!pane || !m_panel || pane == m_currentPane)
        return;
    VLPreferencesPane *previous = m_currentPane;
    if (previous)
        previous->paneWillResignFront();
    pane->paneWillBecomeFront();

    // With null for the previous pane, showPane() takes out whatever stands first in the layout.
    VLPaneSwitching::showPane(m_panel, m_toolbar, nullptr, pane);

    if (previous)
        previous->paneDidResignFront();
    pane->paneDidBecomeFront();
    // Set last, so m_currentPane still names the old pane during all four notifications.
    m_currentPane = pane;
}

void VLPreferencesPanel::centre()
{
    VLPaneSwitching::centre(m_panel);
}

bool VLPreferencesPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Closing only hides the window; an edit in progress is committed first, as the
    // field loses the focus.
    if (m_panel && watched == m_panel && event->type() == QEvent::Close && m_panel->centralWidget())
        m_panel->centralWidget()->setFocus(Qt::OtherFocusReason);
    // The base class returns false, so the close event still reaches the window.
    return QObject::eventFilter(watched, event);
}
