// ZVWorkflowsView ("workflowsView"): the saved-workflows library in the collections
// panel (tab 1): the groups "Factory" and "User" of a ZVWorkflowsLibrary in a
// ZVWorkflowsTable, an Add and a Remove button and a tools button with the library's
// menu. New items open for naming at once; a rename that the library refuses leaves the
// old title. Dragging an item out offers "application/x-zvworkflow" (the document's bytes,
// read by the workflow view) and, for file managers, a copy in the Temp folder as
// text/uri-list. Documents dropped on the table are imported, all or none being .zvwf.
// Expanding or collapsing a group writes "Workflows Factory Expanded" or "Workflows User
// Expanded".
//
// Embedding: create it with the window's ZVWorkflow; the window's commands call
// addWorkflow (Add to Library; show tab 1 first), renameWorkflow, removeWorkflow,
// loadWorkflow (import) and saveSelectedWorkflow (export); validate them with
// ZVWorkflowMenu. Main thread only.
#pragma once

#include "ZVWorkflowsLibrary.h"

#include <QMenu>
#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

#include <memory>

class QToolButton;
class VLImageMenuButton;
class ZVWorkflow;

class ZVWorkflowsTable : public QTreeWidget {
    Q_OBJECT

public:
    using QTreeWidget::QTreeWidget;
    // Set by the view: what a drag out carries.
    std::function<QMimeData *(const QList<QTreeWidgetItem *> &)> dragData;
    // The menu of a context click, after the row under the pointer is selected.
    QPointer<QMenu> contextMenu;
    // Set by the view: a drop of document paths; answers whether they were taken.
    std::function<bool(const QStringList &)> dropPaths;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

class ZVWorkflowsView : public QWidget {
    Q_OBJECT

public:
    // `library` null: the library of the support folder and the resources.
    explicit ZVWorkflowsView(ZVWorkflow &workflow, std::unique_ptr<ZVWorkflowsLibrary> library = nullptr,
                             QWidget *parent = nullptr);

    ZVWorkflowsLibrary &library() const { return *m_library; }
    ZVWorkflowsTable *table() const { return m_table; }

    // The commands.
    void addWorkflow();
    void renameWorkflow();
    void removeWorkflow();
    void loadWorkflow();
    void saveSelectedWorkflow();
    // Export, rename and remove need a selected user item; the others are always enabled.
    bool validate(const QString &selector) const;

    void updateUserWorkflows();
    bool isSelectedItemEditable() const;
    // The selected item's title, empty for none or a group.
    QString selectedTitle() const;
    // Imports documents (a drop): none unless all end in .zvwf.
    bool importDocuments(const QStringList &paths);
    QTreeWidgetItem *userItemWithTitle(const QString &title) const;

private:
    void reload(const QString &selectTitle = {});
    // Starts editing the row's title with the keyboard on it.
    void editTitle(QTreeWidgetItem *row);
    QMimeData *dragData(const QList<QTreeWidgetItem *> &items) const;
    const ZVWorkflowsLibrary::Item *itemFor(const QTreeWidgetItem *row) const;

    ZVWorkflow &m_workflow;
    std::unique_ptr<ZVWorkflowsLibrary> m_library;
    ZVWorkflowsTable *m_table;
    QTreeWidgetItem *m_factoryGroup;
    QTreeWidgetItem *m_userGroup;
    QToolButton *m_add;
    QToolButton *m_remove;
    VLImageMenuButton *m_tools;
    bool m_reloading = false;
};
