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
// Editors are made when their rows first come into view (opening, scrolling, resizing, a
// body opened above them, Tab reaching them), so that a document of hundreds of actions
// opens at the cost of a screenful. Each row has its height without its editor (the
// class's settings view measured once), so the canvas, the scroll bar and the drop
// index are those of the whole workflow. An editor, once made, stays while its action
// is in the workflow.
#pragma once

#include <QCursor>
#include <QHash>
#include <QScrollArea>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QMimeData;
class ZVAction;
class ZVActionContentView;
class ZVActionEditor;
class ZVWorkflow;

class ZVWorkflowView : public QScrollArea {
    Q_OBJECT

public:
    explicit ZVWorkflowView(ZVWorkflow &workflow, QWidget *parent = nullptr);
    ~ZVWorkflowView() override;

    ZVWorkflow &workflow() const { return m_workflow; }
    // The editors made so far, in workflow order.
    std::vector<ZVActionEditor *> editors() const;
    // The editor of an action; null when it is not in the workflow or not made yet.
    ZVActionEditor *editorForAction(const ZVAction *action) const;
    // The editor of the action at `index`, made now if it was not.
    ZVActionEditor *editorAt(int index);
    // The row of the action at `index` on the canvas, whether its editor is made or not.
    QRect rowGeometry(int index) const;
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
    const QCursor &droppingCursor() const;

    static constexpr int kDropGap = 40;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Tab and Backtab go through the actions in workflow order, making the next editor
    // when it is not made yet.
    bool focusNextPrevChild(bool next) override;

private:
    void rebuild();
    // Brings the rows to the workflow's actions, keeping the editors of those that stay;
    // false when they were already.
    bool matchRows();
    bool rowsMatch() const;
    // Whether the action's row is laid out at the height it has now.
    bool keepsItsHeight(const ZVAction *action);
    // The rows' places and the canvas's size.
    void layOut();
    // Shows or hides the scroll bar now for the canvas's height; true when it did.
    bool placeScrollBar();
    // Makes the editors of the rows in view; true when one of them is not the height its
    // row was given.
    bool makeShownEditors();
    ZVActionEditor *makeEditor(size_t index);
    int rowHeight(size_t index);
    // The height of the action's class's settings view, negative when it has none.
    int contentHeight(ZVAction &action);
    void showScrolledRows();
    void pushDroppingCursor();
    void popDroppingCursor();

    ZVWorkflow &m_workflow;
    QWidget *m_canvas;
    QLabel *m_hint;
    // One per action, in workflow order: its editor (null until made), top and height.
    std::vector<ZVActionEditor *> m_rows;
    std::vector<int> m_tops;
    std::vector<int> m_heights;
    // The height of each class's settings view (negative: none), measured once.
    QHash<QString, int> m_contentHeights;
    // Settings views made to measure their class during a layout, for their actions'
    // editors; the rest go when it ends.
    std::vector<std::unique_ptr<ZVActionContentView>> m_measured;
    bool m_laying = false;
    bool m_relayout = false;
    bool m_resizing = false;
    int m_dropIndex = -1;
    mutable std::optional<QCursor> m_droppingCursor;
    bool m_droppingCursorShown = false;
    int m_actionHeight = 0;
};
