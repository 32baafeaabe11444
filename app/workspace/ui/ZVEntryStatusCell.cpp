/*
 * Paints a cell from one number, whose whole part picks the drawing and whose fraction is the
 * progress. paint() has the style draw the cell's background, then reads the number from
 * StatusRole and passes it to drawWithFrame(), which draws a filling pie, a spinner of twelve
 * spokes or an image. The spokes' end points are worked out once, in the constructor.
 */
#include "ZVEntryStatusCell.h"

#include "ZVEntry.h"
#include "ZVFilesTableModel.h"
#include "ZVImages.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

ZVEntryStatusCell::ZVEntryStatusCell(QObject *parent) : QStyledItemDelegate(parent)
{
    // Spoke 0 points left and the rest follow clockwise on screen: spoke 3 has the angle -pi/2 and
    // runs from (0, -3) to (0, -7), straight up, as y grows downwards.
    for (int k = 0; k < 12; ++k) {
        // The fraction in single precision, the angle in double, kept as float.
        const float turn = float(k) / 12.0f;
        const float angle = float(double(turn) * 2.0 * M_PI - M_PI);
        const auto at = [angle](double r) { return QPointF(float(r * std::cos(angle)), float(r * std::sin(angle))); };
        m_progressCoords[size_t(k)] = {at(3.0), at(7.0)};
    }
}

int ZVEntryStatusCell::spinnerPhase(double fraction)
{
    // 23/24 and above round to 12, which is spoke 0 again: every turn has a darkest spoke.
    return int(std::lround(fraction * 12.0)) % 12;
}

void ZVEntryStatusCell::drawWithFrame(QPainter &painter, const QRectF &frame, double status) const
{
    // Converting NaN or an infinity to int is undefined, so such a status draws nothing.
    if (!std::isfinite(status))
        return;
    const int state = int(std::trunc(status));
    const double fraction = status - state;
    const QPointF centre = frame.center();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    switch (state) {
    case ZVEntryStatus::kAnalysing:
    case ZVEntryStatus::kProcessing: {
        painter.setPen(QPen(Qt::lightGray, 1.5));
        painter.setBrush(Qt::white);
        painter.drawEllipse(frame.adjusted(2, 2, -2, -2));
        // In a frame 16 wide the wedge's radius is 6.5, which ends within the stroke of the
        // outline of radius 6. A fraction of 0.25 sweeps a quarter turn.
        const double r = (frame.width() - 3.0) / 2.0;
        QPainterPath wedge(centre);
        // From the top, clockwise on screen (negative angles in Qt's y-down arcs).
        wedge.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 90.0, -fraction * 360.0);
        wedge.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::lightGray);
        painter.drawPath(wedge);
        break;
    }
    case ZVEntryStatus::kBusy: {
        const int p = spinnerPhase(fraction);
        // Makes spoke p the darkest. For p = 3 the count starts at 8, reaches 11 at spoke 3
        // (opacity 15/16) and wraps to 0 at spoke 4 (opacity 4/16), so the shade fades backwards
        // from spoke p.
        int c = 11 - p;
        for (const auto &[inner, outer] : m_progressCoords) {
            painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, float((c + 4) * 0.0625)), 1.0));
            painter.drawLine(centre + inner, centre + outer);
            c = c == 11 ? 0 : c + 1;
        }
        break;
    }
    case ZVEntryStatus::kPlaying:
    case ZVEntryStatus::kNotFound:
    case ZVEntryStatus::kBadFile:
    case ZVEntryStatus::kUnsupported: {
        const char *name = state == ZVEntryStatus::kPlaying    ? "entry_status_playing"
                           : state == ZVEntryStatus::kNotFound ? "entry_status_not_found"
                           : state == ZVEntryStatus::kBadFile  ? "entry_status_bad"
                                                               : "entry_status_unsupported";
        ZVImages::draw(painter, QLatin1String(name), QRectF(frame.topLeft(), QSizeF(16, 16)));
        break;
    }
    default:
        break;
    }
    painter.restore();
}

void ZVEntryStatusCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The row's background and selection as the other cells have them, without text.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Cleared after initStyleOption(), which fills both from the model.
    opt.text.clear();
    opt.icon = QIcon();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const QVariant status = index.data(ZVFilesTableModel::StatusRole);
    // Drawn after the background, which would cover it; an index without a status keeps the bare
    // background.
    if (status.isValid())
        drawWithFrame(*painter, QRectF(option.rect), status.toDouble());
}
