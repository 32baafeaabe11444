// ZVEntryStatusCell: the status column's cell. Draws an entry's status value: a pie while
// it is analysed or processed, a 12-spoke spinner while busy, an image for playing, not
// found, bad and unsupported, nothing otherwise. It runs no timer: a busy entry's spinner
// turns when the fraction of its status changes. Not editable.
#pragma once

#include <QPointF>
#include <QStyledItemDelegate>

#include <array>

class ZVEntryStatusCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ZVEntryStatusCell(QObject *parent = nullptr);

    // The 12 spokes' inner (radius 3) and outer (radius 7) points around the centre;
    // spoke 0 points left of the centre and they follow clockwise on screen.
    using Spokes = std::array<std::pair<QPointF, QPointF>, 12>;
    const Spokes &progressCoords() const { return m_progressCoords; }

    // Draws `status` into `frame` (y pointing down).
    void drawWithFrame(QPainter &painter, const QRectF &frame, double status) const;
    // The spinner's phase for a fraction of a turn: fraction x 12 to the nearest whole
    // number, halves away from zero, modulo 12 (0 again at 23/24 and above).
    static int spinnerPhase(double fraction);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return nullptr;
    }

private:
    Spokes m_progressCoords;
};
