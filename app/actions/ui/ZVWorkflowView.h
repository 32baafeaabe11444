// ZVWorkflowView ("workflow"): the workflow editor in the window. It stacks one
// ZVActionEditor per action of a ZVWorkflow, shows a hint when there is none, scrolls when
// the stack is taller than the view, and takes drops: actions from the actions library
// ("application/x-zvaction", the class name), saved workflows ("application/x-zvworkflow",
// the bytes of a document), workflow documents from file managers (text/uri-list, every
// file ending in .zvwf), and the reorder drags of its own bodies.
//
// Embedding: create it with the window's ZVWorkflow (not owned; it outlives the view) and
// put it in the window's layout. The menu commands go to the workflow: Open Workflow
// (openWorkflow), Save Workflow (saveWorkflow), Remove All Actions (removeAllActions),
// Disable Previews (disablePreviews); see ZVWorkflowMenu.h for their validation. Main
// thread only.
#pragma once

#include <QScrollArea>

#include <vector>

class QLabel;
class QMimeData;
class ZVAction;
class ZVActionEditor;
class ZVWorkflow;

class ZVWorkflowView : public QScrollArea {
    Q_OBJECT

public:
    explicit ZVWorkflowView(ZVWorkflow &workflow, QWidget *parent = nullptr);
    ~ZVWorkflowView() override;

    ZVWorkflow &workflow() const { return m_workflow; }
    // The editors in workflow order.
    const std::vector<ZVActionEditor *> &editors() const { return m_editors; }
    ZVActionEditor *editorForAction(const ZVAction *action) const;
    // Lays the bodies out (with the 40-point gap at the drop index) and sizes the canvas.
    void refresh();
    int dropIndex() const { return m_dropIndex; }
    void setDropIndex(int index);
    // The height of the stacked bodies, 0 when empty.
    int actionHeight() const { return m_actionHeight; }

    // Whether a drag's contents can be dropped here.
    static bool hasValidContents(const QMimeData *mime);
    // The insertion index nearest to a height on the canvas.
    int dropIndexForHeight(int y) const;
    // Carries out a drop at the drop index; false when the contents are not accepted.
    bool performDrop(const QMimeData *mime);

    static constexpr int kDropGap = 40;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();

    ZVWorkflow &m_workflow;
    QWidget *m_canvas;
    QLabel *m_hint;
    std::vector<ZVActionEditor *> m_editors;
    int m_dropIndex = -1;
    int m_actionHeight = 0;
};
