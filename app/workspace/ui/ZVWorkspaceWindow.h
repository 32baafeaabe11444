// The workspace window: the widgets around the headless ZVWorkspace core, built in code,
// each outlet an objectName ("filesTable", "collectionsPanel", ...). It restores the saved
// tree when it opens and saves it when it closes; the close box asks the application
// delegate to quit, which closes the window through windowWillClose(). Main thread only.
//
// Panes that other parts of the program fill: setDetailsView() (the details column),
// setWorkflowView() (the workflow column, above the progress view) and setWaveformView()
// (below the file list). Until then each shows a disabled placeholder of that name.
//
// Menus and toolbar items carry the core's selector strings ("newGroup:", "runWorkflow:")
// as their data: one validation answers for all of them, asked when a menu is about to
// show, when the selection or the working flag changes, and before a command runs (a
// shortcut does not open its menu).
#pragma once

#include "ZVWorkspaceMenu.h"
#include "ZVWorkspaceView.h"

#include <QHash>
#include <QMainWindow>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QTabWidget;
class QToolBar;
class VLSlider;
class ZVDetails;
class ZVFilesTable;
class ZVFilesTableModel;
class ZVSplitView;
class ZVTransportControls;
class ZVWaveView;
class ZVWorkflow;
class ZVWorkflowsView;
class ZVWorkspace;

class ZVWorkspaceWindow : public QMainWindow, public ZVWorkspaceView {
    Q_OBJECT
public:
    static constexpr const char *kToolbarKey = "ZVToolbar Configuration";
    static constexpr const char *kOtherEditorKey = "Other Editor Name";

    explicit ZVWorkspaceWindow(QWidget *parent = nullptr);
    ~ZVWorkspaceWindow() override;

    ZVWorkspace *workspace() const { return m_workspace; }

    // The window's set-up; only the first call does anything (a toolbar marks it done).
    void awakeFromNib();
    // Restores the saved tree, refreshes it and brings the window to the front.
    void openWindow();
    // Saves the tree under "Entries", the columns, the sort and the toolbar, and writes
    // the defaults.
    void windowWillClose();

    QWidget *collectionsPanel() const { return m_collectionsPanel; }
    bool isCollectionsPanelVisible() const;
    void showCollectionsPanel();
    ZVFilesTable *filesTable() const { return m_filesTable; }
    QLabel *filesTableInfoText() const { return m_filesTableInfoText; }
    ZVFilesTableModel *filesTableModel() const;
    ZVSplitView *splitView() const { return m_splitView; }
    ZVSplitView *filesSplitView() const { return m_filesSplitView; }
    VLSlider *volumeSlider() const { return m_volumeSlider; }
    ZVTransportControls *transportControls() const { return m_transport; }

    // The panes other views fill (the window takes them over).
    void setDetailsView(QWidget *view);
    void setWorkflowView(QWidget *view);
    void setWaveformView(QWidget *view);
    // The waveform preview (inside its frame in the waveform pane).
    ZVWaveView *waveView() const { return m_waveView; }

    // --- Commands ------------------------------------------------------------------------
    // The menu or toolbar action of a selector; null for an unknown one.
    QAction *commandAction(const QString &selector) const;
    // Whether the command may run now; sets the title of its action as validation does.
    bool validateCommand(const QString &selector);
    // Runs a command when validation allows it.
    bool performCommand(const QString &selector);
    // The same for one item (the unit items share a command and differ by tag); an empty
    // selector is the item's own.
    bool validateAction(QAction *action, QString selector = {});
    bool performAction(QAction *action, QString selector = {});
    ZVDetails *details() const { return m_details; }
    ZVWorkflow *workflow() const { return m_workflow; }
    ZVWorkflowsView *workflowsView() const { return m_workflowsView; }
    // The file list's selection as the core sees it: when the selected rows are other
    // entries than the core holds, the core's selection change runs (playback stops); the
    // commands are validated in any case.
    void selectionDidChange();
    // Enables and titles every command, the unit items and the toolbar for the state now.
    void validateCommands();

    // --- Toolbar -------------------------------------------------------------------------
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();
    QStringList toolbarItemIdentifiers() const { return m_toolbarIdentifiers; }
    // Rebuilds the toolbar with these items (unknown identifiers are left out).
    void setToolbarItemIdentifiers(const QStringList &identifiers);
    void runToolbarCustomization();
    // Run/Stop follows the working flag.
    void validateToolbarItems();
    // The volume slider's tip: its value in decibels.
    QString tipTextForSlider(const QVariant &value) const;
    // Whether the workflow has actions: the Run item's answer (the workflow editor sets it).
    void setWorkflowHasActions(std::function<bool()> hasActions) { m_workflowHasActions = std::move(hasActions); }

    // --- ZVWorkspaceView: the core's requests of the file list, panes and panels ---------
    bool isEntryExpanded(const ZVEntry &entry) const override;
    void expandEntry(const std::shared_ptr<ZVEntry> &entry) override;
    void selectEntries(const ZVEntryArray &entries) override;
    void scrollToEntry(const std::shared_ptr<ZVEntry> &entry) override;
    void editNameOfEntry(const std::shared_ptr<ZVEntry> &entry) override;
    bool isPaneCollapsed(Pane pane) const override;
    void setPaneCollapsed(Pane pane, bool collapsed, bool animate) override;
    QStringList chooseFilesToAdd() override;
    QString chooseDestinationFolder(bool forCopy, bool *toNewGroup) override;
    QString chooseOtherEditor() override;
    QVariantMap viewOptionsState() const override;
    std::optional<QVariantMap> runViewOptions(const QVariantMap &options) override;
    void applyViewOptions(const QVariantMap &options) override;
    VLRange waveformSelection() const override;
    void waveformPlayback(double seconds) override;

    // For tests: answers the panels (files, folders, editor) instead of asking.
    void setTestPanels(std::function<QStringList(const QString &panel)> choose) { m_choose = std::move(choose); }

signals:
    void closeRequested();
    void quitTriggered();
    void audioMIDISetupTriggered();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildMenus();
    void connectWorkflow();
    void connectWaveView();
    // The collections panel's tab (0 actions, 1 workflows); hides it when it shows that tab.
    void showCollectionsTab(int tab);
    void performLibraryCommand(const QString &selector);
    QAction *addCommand(QMenu *menu, const QString &selector, const QString &title);
    QWidget *buildFilesColumn();
    QWidget *buildColumn(const QString &headerName, QWidget *body);
    QWidget *buildToolbarContainers();
    QWidget *toolbarWidgetFor(const QString &identifier);
    void replacePane(QWidget *&slot, QWidget *view);
    void updateInfoText();
    // Once per turn of the event loop, however many rows came and went.
    void scheduleInfoText();
    QStringList chooseFolder(const QString &title, QCheckBox *accessory);

    ZVSplitView *paneSplit(Pane pane, int *index) const;

    ZVWorkspace *m_workspace;
    ZVWorkspaceMenu m_menu;
    bool m_infoTextScheduled = false;
    ZVSplitView *m_splitView = nullptr;
    ZVSplitView *m_filesSplitView = nullptr;
    ZVFilesTable *m_filesTable = nullptr;
    QLabel *m_filesTableInfoText = nullptr;
    QWidget *m_collectionsPanel = nullptr;
    QTabWidget *m_collectionsTabView = nullptr;
    QWidget *m_detailsPane = nullptr;
    QWidget *m_workflowPane = nullptr;
    QWidget *m_waveformPane = nullptr;
    ZVWaveView *m_waveView = nullptr;
    VLSlider *m_volumeSlider = nullptr;
    ZVTransportControls *m_transport = nullptr;
    QToolBar *m_toolbar = nullptr;
    QHash<QString, QWidget *> m_toolbarContainers;
    QStringList m_toolbarIdentifiers;
    QAction *m_runItem = nullptr;
    QHash<QString, QAction *> m_commands;
    QList<QAction *> m_unitItems;
    ZVDetails *m_details = nullptr;
    ZVWorkflow *m_workflow = nullptr;
    ZVWorkflowsView *m_workflowsView = nullptr;
    QCheckBox *m_copyToNewGroupButton = nullptr;
    std::function<bool()> m_workflowHasActions;
    std::function<QStringList(const QString &)> m_choose;
};
