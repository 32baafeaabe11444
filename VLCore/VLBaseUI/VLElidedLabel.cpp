/*
 * Draws a label's text shortened to the present width while text() stays whole. Painting,
 * isElided() and the tip all go through shownText(), which measures afresh at each call, so they
 * agree after a resize or a change of text or font.
 */
#include "VLElidedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

VLElidedLabel::VLElidedLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    // QLabel's size hint is as wide as its text; Ignored stops layouts from following it, and the
    // vertical policy is kept.
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

QString VLElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

bool VLElidedLabel::isElided() const
{
    return shownText() != text();
}

QSize VLElidedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    // Room for one wide letter and the ellipsis, plus margins; the height stays QLabel's.
    return {fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")) + m.left() + m.right(),
            QLabel::minimumSizeHint().height()};
}

void VLElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
}

bool VLElidedLabel::event(QEvent *event)
{
    // The whole text as the tip, only when it does not fit (an own tip comes first).
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (isElided())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        // Handled here in both cases, so QLabel does not process the tip request again.
        return true;
    }
    return QLabel::event(event);
}
