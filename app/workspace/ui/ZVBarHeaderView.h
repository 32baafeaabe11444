// The title bar of a window column: its title centred over the bar image, and in either
// lower corner a grip by which the divider beside the column is dragged (the column's
// split view says which divider a point grabs). The title is black while the window is
// the active one, grey otherwise.
#pragma once

#include <QWidget>

class ZVBarHeaderView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 22;

    explicit ZVBarHeaderView(QWidget *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    bool hasLeftResize() const { return m_hasLeftResize; }
    bool hasRightResize() const { return m_hasRightResize; }
    void setHasLeftResize(bool flag);
    void setHasRightResize(bool flag);
    void setGrips(bool left, bool right)
    {
        setHasLeftResize(left);
        setHasRightResize(right);
    }

    // The areas that show the left-right resize cursor, in the bar's coordinates.
    QList<QRect> cursorRects() const;
    // The title's colour: black when the bar's window is active.
    QColor titleColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void resetCursorRects();

    QString m_title;
    bool m_hasLeftResize = false;
    bool m_hasRightResize = false;
    int m_draggedDivider = -1;
    int m_grabOffset = 0; // from the divider to the pointer, so the divider does not jump
};

// Two lines along the bottom edge: a dark one above a light one.
class ZVBarFooterView : public QWidget {
    Q_OBJECT
public:
    explicit ZVBarFooterView(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 2}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};
