/*
 * Fills a strip with a vertical grey gradient and a line on its last pixel row, and adds two
 * stateless helpers for frame height and rotated text.
 */
#include "VLBar.h"

#include <QLinearGradient>
#include <QPainter>

VLBar::VLBar(QWidget *parent) : QWidget(parent)
{
    // paintEvent() covers the whole rect, so Qt need not erase the background first; a pixel it
    // left out would keep stale content.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VLBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, QColor::fromRgbF(0.93f, 0.93f, 0.93f));
    gradient.setColorAt(1.0, QColor::fromRgbF(0.82f, 0.82f, 0.82f));
    painter.fillRect(rect(), gradient);
    painter.setPen(QColor::fromRgbF(0.6f, 0.6f, 0.6f));
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

int titleBarHeight(const QWidget &window)
{
    const QWidget *top = window.window();
    // Contents at y 130 inside a frame at y 100 give 30.
    return std::max(0, top->geometry().top() - top->frameGeometry().top());
}

void drawVerticalAtPoint(QPainter &painter, const QString &text, const QPointF &point)
{
    painter.save();
    // Translating before rotating makes the text turn about point, not about the painter's origin.
    painter.translate(point);
    painter.rotate(-90.0);
    painter.drawText(QPointF(0, 0), text);
    painter.restore();
}
