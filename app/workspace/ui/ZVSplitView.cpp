/*
 * Splits an area into panes, lets the panes' top corners grab the dividers, and collapses or
 * reopens a pane at once or with a slide. togglePane() moves pixels between the toggled pane and
 * one other in a copy of sizes(), then applies the list through setSizes(), directly or by an
 * animation from m_animationFrom to m_animationTo. While that animation runs, m_animationTo is the
 * layout that counts: collapse queries read it, and a new toggle first jumps to it. The handles
 * read the tag of their split view to choose their thickness and drawing.
 */
#include "ZVSplitView.h"

#include "ZVImages.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

ZVSplitView::ZVSplitView(int tag, Qt::Orientation orientation, QWidget *parent)
    : QSplitter(orientation, parent), m_tag(tag)
{
    // ZVSplitHandle::sizeHint() gives the same two thicknesses, so change both together.
    setHandleWidth(tag == 1 ? kWaveformBarHeight : 1);
    // togglePane() collapses a pane by giving it size 0, which QSplitter honours only for
    // collapsible children.
    setChildrenCollapsible(true);
}

int ZVSplitView::dividerIndexForGrab(int tag, const QSize &size, const QPoint &point, int subview)
{
    if (tag != 0)
        return kNotFound;
    // The corners' upper 16 points; y grows downward here.
    const int w = size.width();
    // Columns 0 and 1 have a divider on their right, numbered like the column. In a column 200
    // wide the corner covers x 186 to 199, so (190, 5) in column 0 gives divider 0. It is tested
    // first, so it wins where the corners of a very narrow column overlap.
    if (QRect(w - 14, 0, 14, 16).contains(point) && subview <= 1)
        return subview;
    // The divider on the left has the number before the column's: (5, 5) in column 2 gives 1.
    if (QRect(0, 0, 14, 16).contains(point) && subview >= 1)
        return subview - 1;
    return kNotFound;
}

int ZVSplitView::dividerIndexForGrab(const QPoint &point, int subview) const
{
    QWidget *w = widget(subview);
    if (!w)
        return kNotFound;
    const int divider = dividerIndexForGrab(m_tag, w->size(), point, subview);
    // kNotFound is the largest int, so it fails this test too and comes back unchanged.
    return divider < count() - 1 ? divider : kNotFound;
}

void ZVSplitView::dragDivider(int divider, int position)
{
    // QSplitter numbers a handle by the widget after it, and handle 0 is a hidden one, hence the +
    // 1. The range test also turns away kNotFound.
    if (divider >= 0 && divider < count() - 1)
        moveSplitter(position, divider + 1);
}

bool ZVSplitView::isSubviewCollapsed(int index) const
{
    // While the dividers slide, the pane is as it will be.
    const QList<int> s = isAnimating() ? m_animationTo : sizes();
    // Before the first layout every size reads 0: nothing is collapsed yet.
    const bool laidOut = std::any_of(s.begin(), s.end(), [](int size) { return size > 0; });
    return laidOut && index >= 0 && index < s.size() && s[index] == 0;
}

bool ZVSplitView::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void ZVSplitView::finishAnimation()
{
    if (!isAnimating())
        return;
    // Stopping midway does not emit finished(), so the final sizes have to be set here.
    m_animation->stop();
    setSizes(m_animationTo);
}

void ZVSplitView::togglePane(int index, bool animated)
{
    if (index < 0 || index >= count())
        return;
    // Without this, sizes() would give half-slid values, and one of them could be remembered as
    // the pane's size.
    finishAnimation();
    QList<int> s = sizes();
    if (m_sizeBeforeCollapse.size() < s.size())
        m_sizeBeforeCollapse.resize(s.size());
    if (s[index] == 0) {
        int wanted = m_sizeBeforeCollapse[index];
        if (wanted <= 0) {
            const QSize hint = widget(index)->minimumSizeHint();
            wanted = qMax(orientation() == Qt::Horizontal ? hint.width() : hint.height(), 160);
        }
        // Taken from the largest other pane.
        int donor = index == 0 ? 1 : 0;
        for (int i = 0; i < s.size(); ++i)
            if (i != index && s[i] > s[donor])
                donor = i;
        // The donor keeps at least 40: with 500 it gives the full 160 and keeps 340, with 150 it
        // gives only 110. A donor of 40 or less gives nothing, and the pane stays collapsed.
        wanted = qMin(wanted, qMax(0, s[donor] - 40));
        s[donor] -= wanted;
        s[index] = wanted;
    } else {
        // Only this pane's size: another pane collapsed before keeps the size it had.
        m_sizeBeforeCollapse[index] = s[index];
        // The space goes to the nearest open pane, the one before first; a collapsed
        // neighbour stays collapsed.
        int heir = -1;
        for (int i = index - 1; i >= 0 && heir < 0; --i)
            if (s[i] > 0)
                heir = i;
        for (int i = index + 1; i < s.size() && heir < 0; ++i)
            if (s[i] > 0)
                heir = i;
        // The last open pane has no heir and is left open.
        if (heir < 0)
            return;
        s[heir] += s[index];
        s[index] = 0;
    }
    if (!animated || !isVisible()) {
        setSizes(s);
        return;
    }
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(200);
        m_animation->setEasingCurve(QEasingCurve::InOutQuad);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            const double t = value.toDouble();
            QList<int> now = m_animationTo;
            // Each size is interpolated by itself: from 200 to 0 gives 100 at t = 0.5.
            for (int i = 0; i < now.size() && i < m_animationFrom.size(); ++i)
                now[i] = int(std::lround(m_animationFrom[i] + (m_animationTo[i] - m_animationFrom[i]) * t));
            setSizes(now);
        });
        connect(m_animation, &QVariantAnimation::finished, this, [this] { setSizes(m_animationTo); });
    }
    // Both lists must be in place before start(), because the valueChanged handler reads them.
    m_animationFrom = sizes();
    m_animationTo = s;
    m_animation->start();
}

// Walks up from `w` and passes over split views with another tag, so a widget inside a nested one
// is found by the main view's pane around it. The outputs are untouched when no tag 0 view lies
// above.
bool ZVSplitView::subviewHolding(QWidget *w, ZVSplitView **split, int *subview)
{
    for (QWidget *child = w; child; child = child->parentWidget()) {
        if (auto *s = qobject_cast<ZVSplitView *>(child->parentWidget()); s && s->tag() == 0) {
            *split = s;
            *subview = s->indexOf(child);
            return *subview >= 0;
        }
    }
    return false;
}

QSplitterHandle *ZVSplitView::createHandle()
{
    // The handle's casts of splitter() rely on its being made here, with a ZVSplitView as parent.
    return new ZVSplitHandle(orientation(), this);
}

ZVSplitHandle::ZVSplitHandle(Qt::Orientation orientation, ZVSplitView *parent) : QSplitterHandle(orientation, parent) {}

QSize ZVSplitHandle::sizeHint() const
{
    const auto *view = static_cast<ZVSplitView *>(splitter());
    return view->tag() == 1 ? QSize(40, ZVSplitView::kWaveformBarHeight) : QSize(1, 1);
}

bool ZVSplitHandle::event(QEvent *event)
{
    // The title's colour depends on isActiveWindow(), so the bar must be repainted when that
    // changes.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        update();
    return QSplitterHandle::event(event);
}

void ZVSplitHandle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const auto *view = static_cast<ZVSplitView *>(splitter());
    const QRectF r = rect();
    if (view->tag() == 0) {
        p.setPen(QPen(QColor::fromRgbF(0.55f, 0.55f, 0.55f), 1.0));
        // The half-pixel offset centres the one-wide pen on a pixel column.
        p.drawLine(QPointF(r.x() + 0.5, 0), QPointF(r.x() + 0.5, r.height()));
        return;
    }
    if (view->tag() != 1)
        return;
    ZVImages::draw(p, QStringLiteral("bar_header_body"), r);
    QFont f = font();
    // A font sized in pixels reports -1 here, and the lower bound then gives 7.
    f.setPointSizeF(qMax<qreal>(7.0, f.pointSizeF() - 1.0));
    p.setFont(f);
    const QString title = QStringLiteral("Waveform");
    const QFontMetricsF fm(f);
    const QSizeF text(fm.horizontalAdvance(title), fm.height());
    const QRectF at(float(r.x() + r.width() * 0.5) - float(text.width() * 0.5),
                    float(r.y() + r.height() * 0.5) - float(text.height() * 0.5), text.width(), text.height());
    p.setPen(QColor(255, 255, 255, 200));
    // The pale copy one pixel lower goes first, so that the title proper covers it.
    p.drawText(at.translated(0, 1), Qt::AlignCenter, title);
    p.setPen(isActiveWindow() ? QColor(Qt::black) : QColor(Qt::gray));
    p.drawText(at, Qt::AlignCenter, title);
    const QSizeF grip = ZVImages::size(QStringLiteral("bar_header_resize_vert"));
    ZVImages::draw(p, QStringLiteral("bar_header_resize_vert"), QRectF(QPointF(r.width() - 13, 5), grip));
}
