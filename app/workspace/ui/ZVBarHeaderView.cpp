#include "ZVBarHeaderView.h"

#include <QEvent>
#include <QPainter>

namespace {
constexpr int kHeight = 22;
constexpr int kGripWidth = 8;
} // namespace

ZVBarHeaderView::ZVBarHeaderView(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ZVBarHeaderView::setTitle(const QString &title)
{
    m_title = title;
    update();
}

void ZVBarHeaderView::setGrips(bool left, bool right)
{
    m_leftGrip = left;
    m_rightGrip = right;
    update();
}

QSize ZVBarHeaderView::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_title) + 4 * kGripWidth, kHeight};
}

void ZVBarHeaderView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange)
        update();
    QWidget::changeEvent(event);
}

void ZVBarHeaderView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window().color().darker(isActiveWindow() ? 110 : 104));
    p.setPen(palette().mid().color());
    p.drawLine(rect().bottomLeft(), rect().bottomRight());
    const auto grip = [&p, this](int x) {
        for (int i = 0; i < 3; ++i)
            p.drawLine(x + 2 * i, height() / 4, x + 2 * i, height() * 3 / 4);
    };
    if (m_leftGrip)
        grip(2);
    if (m_rightGrip)
        grip(width() - kGripWidth);
    p.setPen(palette().windowText().color());
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.drawText(rect().adjusted(kGripWidth + 4, 0, -kGripWidth - 4, 0), Qt::AlignVCenter | Qt::AlignLeft, m_title);
}
