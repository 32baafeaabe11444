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
//
// A long workflow (a document of hundreds of actions) gets its editors a few at a time:
// the first kEditorsPerStep at once, the rest from the event loop, in workflow order, so
// the window never freezes while they are made. Until then editors() holds the editors
// made so far (the first actions, in order); editorsComplete() tells, and
// editorsCompleted is emitted when the last one is in.
#pragma once

#include <QCursor>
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
    // Whether every action of the workflow has its editor in editors().
    bool editorsComplete() const;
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

    // Shown while an accepted drag of actions or workflows hovers over the view (the image
    // "cursor_add", hot spot at its top left).
    const QCursor &droppingCursor() const { return m_droppingCursor; }

    static constexpr int kDropGap = 40;
    // Editors made at once when actions arrive; the rest come in slices of the event
    // loop of about kStepMs each (an editor takes 0.5-3 ms in a release build).
    static constexpr int kEditorsPerStep = 12;
    static constexpr int kStepMs = 8;

signals:
    void editorsCompleted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // `continuing`: a later step of a build whose actions did not change since.
    void rebuild(bool continuing = false);
    void pushDroppingCursor();
    void popDroppingCursor();

    ZVWorkflow &m_workflow;
    QWidget *m_canvas;
    QLabel *m_hint;
    std::vector<ZVActionEditor *> m_editors;
    int m_dropIndex = -1;
    QCursor m_droppingCursor;
    bool m_droppingCursorShown = false;
    int m_actionHeight = 0;
    // Editors whose action is still in the workflow but past the ones made so far.
    std::vector<ZVActionEditor *> m_waiting;
    bool m_rebuildPosted = false;
};
