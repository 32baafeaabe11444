// ZVActionsView ("actionsView"): the actions library. Lists the groups and actions of
// the resource "actions.xml" (actions whose class no library registered are left out,
// and so are groups left empty), shows the selected action's description, drags an
// action out as "application/x-zvaction" (its class name), and adds it to the workflow
// on a double click or Return.
//
// Embedding: create it with the window's ZVWorkflow and put it on tab 0 of the
// collections panel. Main thread only.
#pragma once

#include <QWidget>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class ZVWorkflow;

class ZVActionsView : public QWidget {
    Q_OBJECT

public:
    explicit ZVActionsView(ZVWorkflow &workflow, QWidget *parent = nullptr);

    QTreeWidget *table() const { return m_table; }
    QLabel *descriptionText() const { return m_description; }
    // Adds the selected action to the end of the workflow (double click, Return).
    void addSelectedAction();

    static const QString kDefaultDescription;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fill(const QVariantList &elements, QTreeWidgetItem *parent);

    ZVWorkflow &m_workflow;
    QTreeWidget *m_table;
    QLabel *m_description;
};
