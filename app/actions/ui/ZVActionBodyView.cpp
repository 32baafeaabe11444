#include "ZVActionBodyView.h"

#include "ZVAction.h"
#include "ZVWorkflow.h"

#include <QApplication>
#include <QDrag>
#include <QHash>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <utility>
#include <vector>

namespace {

QHash<QString, ZVActionContentRegistry::Factory> &factories()
{
    static QHash<QString, ZVActionContentRegistry::Factory> table;
    return table;
}

// The panel's outline in widget coordinates (y down): rounded corners of radius 10, and
// the notch pointing down from the bottom edge near the right when there is an output.
QPainterPath outline(qreal w, qreal h, bool notch)
{
    const qreal r = 10;
    const qreal bottom = h - 10;
    QPainterPath path;
    path.moveTo(w / 2, 0);
    path.arcTo(QRectF(0, 0, 2 * r, 2 * r), 90, 90);
    path.lineTo(0, bottom - r);
    path.arcTo(QRectF(0, bottom - 2 * r, 2 * r, 2 * r), 180, 90);
    if (notch) {
        path.lineTo(w - 100, bottom);
        path.lineTo(w - 90, h);
        path.lineTo(w - 80, bottom);
    }
    path.lineTo(w - r, bottom);
    path.arcTo(QRectF(w - 2 * r, bottom - 2 * r, 2 * r, 2 * r), 270, 90);
    path.lineTo(w, r);
    path.arcTo(QRectF(w - 2 * r, 0, 2 * r, 2 * r), 0, 90);
    path.closeSubpath();
    return path;
}

// The panel of a body of that size: a soft shadow, white when disclosed with a gray title
// band, light gray otherwise, and the outline. Qt's raster engine hands the antialiased fill
// of a tall panel to its thread pool, and waking it cost most of a body's paint: bodies of
// one size share one image, drawn in one copy.
QImage panelImage(const QSize &size, qreal dpr, bool disclosed, bool notch)
{
    struct Key {
        QSize size;
        qreal dpr;
        bool disclosed;
        bool notch;
        bool operator==(const Key &) const = default;
    };
    static std::vector<std::pair<Key, QImage>> cache;
    const Key key{size, dpr, disclosed, notch};
    for (const auto &[known, image] : cache)
        if (known == key)
            return image;

    QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width() - 12;
    const qreal h = size.height();
    p.translate(6, 0);
    const QPainterPath path = outline(w, h - 4, notch);
    p.save();
    p.translate(0, 3);
    p.fillPath(path, QColor(0, 0, 0, 40));
    p.restore();
    p.fillPath(path, disclosed ? QColor(Qt::white) : QColor(211, 211, 211));
    if (disclosed) {
        QPainterPath band;
        band.addRect(QRectF(0, 0, w, ZVActionBodyView::kTitleBand));
        p.fillPath(path.intersected(band), QColor(191, 191, 191));
    }
    p.setPen(QPen(QColor(150, 150, 150), 1));
    p.drawPath(path);
    p.end();
    // A workflow's bodies come in a few sizes; a resized view makes new ones.
    if (cache.size() >= 16)
        cache.erase(cache.begin());
    cache.emplace_back(key, image);
    return image;
}

} // namespace

void ZVActionContentRegistry::registerContent(const QString &className, Factory factory)
{
    factories().insert(className, std::move(factory));
}

ZVActionContentView *ZVActionContentRegistry::createContent(ZVAction &action)
{
    const auto it = factories().constFind(action.className());
    return it == factories().constEnd() ? nullptr : (*it)(action);
}

ZVActionBodyView::ZVActionBodyView(std::shared_ptr<ZVAction> action, QWidget *parent)
    : QWidget(parent), m_action(std::move(action))
{
}

void ZVActionBodyView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(QPoint(0, 0), panelImage(size(), devicePixelRatioF(), m_action->isDisclosed(), m_action->hasOutput()));
}

void ZVActionBodyView::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton && event->position().y() < kTitleBand;
    m_pressAt = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void ZVActionBodyView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->position().y() < kTitleBand)
        emit toggleDisclosure();
    m_pressed = false;
}

void ZVActionBodyView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    m_pressed = false;
    const QPixmap snapshot = grab();
    QPixmap faded(snapshot.size());
    faded.fill(Qt::transparent);
    {
        QPainter p(&faded);
        p.setOpacity(0.66);
        p.drawPixmap(0, 0, snapshot);
    }
    auto *drag = new QDrag(this);
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(kZVActionViewMimeType), QByteArray());
    drag->setMimeData(mime);
    drag->setPixmap(faded);
    drag->setHotSpot(m_pressAt);
    // The body stays alive while hidden: the workflow keeps its action and the view its body.
    const std::shared_ptr<ZVAction> keep = m_action;
    hide();
    drag->exec(Qt::MoveAction);
    show();
    if (ZVWorkflow *workflow = keep->workflow())
        workflow->validateActionSources();
}

void ZVActionBodyView::dragOver(ZVAction &dragged, int y)
{
    ZVWorkflow *workflow = m_action->workflow();
    if (!workflow || &dragged == m_action.get())
        return;
    // Upper half: this action moves down when it stands above the dragged one; lower
    // half: up when it stands below.
    if (y < height() / 2)
        workflow->slideDownAction(m_action.get(), &dragged);
    else
        workflow->slideUpAction(m_action.get(), &dragged);
}
