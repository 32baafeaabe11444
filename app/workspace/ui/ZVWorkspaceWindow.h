// The workspace window: the widgets around the headless ZVWorkspace core, built in code,
// each outlet an objectName ("filesTable", "collectionsPanel", ...). It restores the saved
// tree when it opens and saves it when it closes; the close box asks the application
// delegate to quit, which closes the window through windowWillClose(). Main thread only.
#pragma once

#include <QMainWindow>
#include <QStringList>

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTabWidget;
class QToolBar;
class QTreeView;
class ZVBarHeaderView;
class ZVFilesTableModel;
class ZVWorkspace;

class ZVWorkspaceWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ZVWorkspaceWindow(QWidget *parent = nullptr);
    ~ZVWorkspaceWindow() override;

    ZVWorkspace *workspace() const { return m_workspace; }

    // The window's set-up; only the first call does anything (a toolbar marks it done).
    void awakeFromNib();
    // Restores the saved tree, refreshes it and brings the window to the front.
    void openWindow();
    // Saves the tree under "Entries" and writes the defaults.
    void windowWillClose();

    QWidget *collectionsPanel() const { return m_collectionsPanel; }
    bool isCollectionsPanelVisible() const;
    void showCollectionsPanel();
    QTreeView *filesTable() const { return m_filesTable; }
    QLabel *filesTableInfoText() const { return m_filesTableInfoText; }
    ZVFilesTableModel *filesTableModel() const { return m_model; }
    // "1 file", "N files": the file entries of the whole tree.
    static QString infoText(size_t fileCount);

signals:
    void closeRequested();
    void quitTriggered();
    void audioMIDISetupTriggered();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    QWidget *buildFilesColumn();
    QWidget *buildColumn(const QString &headerName, const QString &title, QWidget *body);
    void updateInfoText();

    ZVWorkspace *m_workspace;
    ZVFilesTableModel *m_model = nullptr;
    QSplitter *m_splitView = nullptr;
    QSplitter *m_filesSplitView = nullptr;
    QTreeView *m_filesTable = nullptr;
    QLabel *m_filesTableInfoText = nullptr;
    QWidget *m_collectionsPanel = nullptr;
    QTabWidget *m_collectionsTabView = nullptr;
};
