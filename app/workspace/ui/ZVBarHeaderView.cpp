/*
 * Paints a column's bar and turns presses on it into divider drags in the ZVSplitView around it. A
 * press asks that split view which divider the point grabs; the divider and the pointer's offset
 * from it then stay in m_draggedDivider and m_grabOffset until the release. Moves send a position
 * to the split view during a drag and otherwise choose the cursor from the grip areas. The two
 * grip flags decide what is drawn and where the cursor changes, not whether a press drags. The
 * footer stands apart and only paints.
 */
#include "ZVBarHeaderView.h"

#include "ZVImages.h"
#include "ZVSplitView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
const QString kBody = QStringLiteral("bar_header_body");
const QString kResize = QStringLiteral("bar_header_resize_horiz");
constexpr int kCursorWidth = 14;
} // namespace

ZVBarHeaderView::ZVBarHeaderView(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without tracking, Qt sends moves only while a button is down, and the cursor would not
    // change on hovering over a grip.
    setMouseTracking(true);
    QFont f = font();
    // A font sized in pixels reports -1 points, so the floor of 7 also gives that case a valid
    // size.
    f.setPointSizeF(qMax<qreal>(7.0, f.pointSizeF() - 1.0));
    setFont(f);
}

void ZVBarHeaderView::setTitle(const QString &title)
{
    m_title = title;
    setAccessibleName(title);
}

void ZVBarHeaderView::setHasLeftResize(bool flag)
{
    m_hasLeftResize = flag;
    resetCursorRects();
}

void ZVBarHeaderView::setHasRightResize(bool flag)
{
    m_hasRightResize = flag;
    resetCursorRects();
}

QSize ZVBarHeaderView::sizeHint() const
{
    // Two cursor widths are left on either side of the title: a title 100 wide asks for 156 by 22.
    return {fontMetrics().horizontalAdvance(m_title) + 4 * kCursorWidth, kHeight};
}

QList<QRect> ZVBarHeaderView::cursorRects() const
{
    // The lower 22 points of either end.
    QList<QRect> rects;
    const int top = height() - kHeight;
    if (m_hasLeftResize)
        rects.append(QRect(0, top, kCursorWidth, kHeight));
    if (m_hasRightResize)
        rects.append(QRect(width() - kCursorWidth, top, kCursorWidth, kHeight));
    return rects;
}

// Drops a cursor set for an area that may just have gone; the next move over the bar sets it
// again.
void ZVBarHeaderView::resetCursorRects()
{
    // Qt has one cursor per widget: it follows the pointer (mouseMoveEvent).
    unsetCursor();
}

QColor ZVBarHeaderView::titleColor() const
{
    return isActiveWindow() ? QColor(Qt::black) : QColor(Qt::gray);
}

void ZVBarHeaderView::changeEvent(QEvent *event)
{
    // titleColor() depends on the window being active, so the bar is repainted when that changes.
    if (event->type() == QEvent::ActivationChange)
        update();
    QWidget::changeEvent(event);
}

void ZVBarHeaderView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF bounds = rect();
    const QSizeF measured(fontMetrics().horizontalAdvance(m_title), fontMetrics().height());
    ZVImages::draw(p, kBody, bounds);
    p.setPen(titleColor());
    // The title's top left corner: in a bar of 200 by 22, a title measuring 80 by 14 starts at
    // (60, 4).
    const QPointF at(float(bounds.x() + bounds.width() * 0.5) - float(measured.width() * 0.5),
                     float(bounds.y() + bounds.height() * 0.5) - float(measured.height() * 0.5));
    // The white shadow one point below the title.
    p.save();
    p.setPen(QColor(255, 255, 255, 200));
    p.drawText(QRectF(at + QPointF(0, 1), measured), Qt::AlignCenter, m_title);
    p.restore();
    p.drawText(QRectF(at, measured), Qt::AlignCenter, m_title);
    const QSizeF grip = ZVImages::size(kResize);
    // The grips' origins are 6 points above the bottom edge.
    const qreal y = bounds.height() - 6 - grip.height();
    if (m_hasLeftResize)
        ZVImages::draw(p, kResize, QRectF(QPointF(5, y), grip));
    if (m_hasRightResize)
        ZVImages::draw(p, kResize, QRectF(QPointF(bounds.width() - 12, y), grip));
}

void ZVBarHeaderView::mousePressEvent(QMouseEvent *event)
{
    ZVSplitView *split = nullptr;
    int subview = -1;
    if (ZVSplitView::subviewHolding(this, &split, &subview) && event->button() == Qt::LeftButton) {
        QWidget *column = split->widget(subview);
        const QPoint inColumn = mapTo(column, event->position().toPoint());
        m_draggedDivider = split->dividerIndexForGrab(inColumn, subview);
        if (m_draggedDivider != ZVSplitView::kNotFound) {
            const QPoint inSplit = split->mapFromGlobal(event->globalPosition().toPoint());
            // Handle 0 of a Qt splitter lies before the first widget and is hidden, so divider n
            // is handle n + 1.
            const QPoint handle = split->handle(m_draggedDivider + 1)->pos();
            // With the pointer at 205 and the handle at 200 the offset is 5; a later move to 230
            // then asks for 225.
            m_grabOffset = split->orientation() == Qt::Horizontal ? inSplit.x() - handle.x() : inSplit.y() - handle.y();
            event->accept();
            return;
        }
    }
    m_draggedDivider = -1;
    QWidget::mousePressEvent(event);
}

void ZVBarHeaderView::mouseMoveEvent(QMouseEvent *event)
{
    ZVSplitView *split = nullptr;
    int subview = -1;
    if (m_draggedDivider >= 0 && ZVSplitView::subviewHolding(this, &split, &subview)) {
        // Taken from the global position, because the bar itself can move or resize as the divider
        // does, which would shift its own coordinates.
        const QPoint inSplit = split->mapFromGlobal(event->globalPosition().toPoint());
        split->dragDivider(m_draggedDivider,
                           (split->orientation() == Qt::Horizontal ? inSplit.x() : inSplit.y()) - m_grabOffset);
        return;
    }
    bool over = false;
    for (const QRect &r : cursorRects())
        over = over || r.contains(event->position().toPoint());
    if (over)
        setCursor(Qt::SizeHorCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}

void ZVBarHeaderView::mouseReleaseEvent(QMouseEvent *event)
{
    m_draggedDivider = -1;
    QWidget::mouseReleaseEvent(event);
}

ZVBarFooterView::ZVBarFooterView(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(2);
}

void ZVBarFooterView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const qreal bottom = height();
    p.setPen(QPen(QColor::fromRgbF(0.4f, 0.4f, 0.4f), 1.0));
    p.drawLine(QPointF(0, bottom - 1.5), QPointF(width(), bottom - 1.5));
    p.setPen(QPen(QColor::fromRgbF(0.88f, 0.88f, 0.88f), 1.0));
    p.drawLine(QPointF(0, bottom - 0.5), QPointF(width(), bottom - 0.5));
}
