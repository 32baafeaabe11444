// ZVSplitView: the window's split views. Tag 0 is the main one (the file-list, details
// and workflow columns, a one-point grey line between them, its dividers grabbed by the
// grips of the columns' title bars); tag 1 the file list above the waveform preview, its
// divider drawn as the "Waveform" title bar. Panes collapse and come back at the size they
// had.
#pragma once

#include <QSplitter>
#include <QSplitterHandle>
#include <QVariantAnimation>

class ZVSplitView : public QSplitter {
    Q_OBJECT
public:
    static constexpr int kNotFound = 2147483647;
    static constexpr int kWaveformBarHeight = 22;

    ZVSplitView(int tag, Qt::Orientation orientation, QWidget *parent = nullptr);

    int tag() const { return m_tag; }

    // The divider a mouse-down at `point` (in the subview's coordinates) grabs: the one
    // right of the column from its top-right corner (14 x 16 points), the one left of it
    // from its top-left corner; kNotFound elsewhere and in any split view but tag 0.
    int dividerIndexForGrab(const QPoint &point, int subview) const;
    static int dividerIndexForGrab(int tag, const QSize &subviewSize, const QPoint &point, int subview);
    // Drags divider i (between subviews i and i + 1) to `position` in this view.
    void dragDivider(int divider, int position);

    // Whether the pane is collapsed, or is being collapsed by an animation.
    bool isSubviewCollapsed(int index) const;
    // Collapses an open pane, or opens a collapsed one at the size it had when it was
    // collapsed (each pane keeps its own); `animated` slides the dividers there.
    void togglePane(int index, bool animated = false);
    bool isAnimating() const;

    // The split view and subview index that hold `w`; false when none does.
    static bool subviewHolding(QWidget *w, ZVSplitView **split, int *subview);

protected:
    QSplitterHandle *createHandle() override;

private:
    void finishAnimation();

    int m_tag;
    // Each pane's size when it was last collapsed; 0: none yet.
    QList<int> m_sizeBeforeCollapse;
    QVariantAnimation *m_animation = nullptr;
    QList<int> m_animationFrom;
    QList<int> m_animationTo;
};

class ZVSplitHandle : public QSplitterHandle {
    Q_OBJECT
public:
    ZVSplitHandle(Qt::Orientation orientation, ZVSplitView *parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
};
