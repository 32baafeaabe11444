/*
 * Carries out the canvas calls on a QPainter whose y axis is flipped to run upwards. setUp()
 * records the surface's own transform before flipping; shapes are then drawn under the flip, while
 * images and text go back to the recorded transform, with their rectangles converted, to stay
 * upright. The current colour is held both in the pen, for strokes, and in m_color, for fills, and
 * setColor() and restoreState() keep the two equal. Methods that need another pen, brush,
 * transform or composition mode set it between a save and a restore.
 */
#include "VLWaveCanvas.h"

#include <QGuiApplication>
#include <QPolygonF>

#include <algorithm>

// The painter is borrowed: it must outlive the canvas, and the flip and pen set here are not
// undone when the canvas goes.
VLPainterCanvas::VLPainterCanvas(QPainter &painter, double height) : m_painter(&painter), m_height(height)
{
    setUp();
}

// m_painter points into m_ownPainter, so m_ownPainter must stay declared before it in the class.
// The height is logical: an image 200 pixels high with ratio 2 gives 100.
VLPainterCanvas::VLPainterCanvas(QImage &image)
    : m_ownPainter(std::in_place, &image), m_painter(&*m_ownPainter),
      m_height(image.deviceIndependentSize().height())
{
    setUp();
}

VLPainterCanvas::~VLPainterCanvas() = default;

void VLPainterCanvas::setUp()
{
    // Must be read before the flip below, or images and text would come out upside down.
    m_surfaceTransform = m_painter->transform();
    m_painter->setRenderHint(QPainter::Antialiasing, true);
    // The later call applies to a point first: y is negated, then moved by the height. With height
    // 100, y 30 lands 70 below the top.
    m_painter->translate(0.0, m_height);
    m_painter->scale(1.0, -1.0);
    setColor(VLColor{});
}

QColor VLPainterCanvas::qColor(const VLColor &color)
{
    const auto unit = [](float v) { return std::clamp(double(v), 0.0, 1.0); };
    return QColor::fromRgbF(float(unit(color.red)), float(unit(color.green)), float(unit(color.blue)),
                            float(unit(color.alpha)));
}

// The result's y is the rectangle's top edge: with height 100, y 10 and height 20 give 100 - 10 -
// 20 = 70.
QRectF VLPainterCanvas::deviceRect(const QRectF &rect) const
{
    return QRectF(rect.x(), m_height - rect.y() - rect.height(), rect.width(), rect.height());
}

void VLPainterCanvas::saveState()
{
    m_painter->save();
}

void VLPainterCanvas::restoreState()
{
    m_painter->restore();
    // QPainter knows nothing of m_color, so it is read back from the restored pen; otherwise fills
    // would keep the colour set since the save.
    m_color = m_painter->pen().color();
}

void VLPainterCanvas::clipToRect(const QRectF &rect)
{
    // Given in the flipped coordinates, the clip stays where it is on the surface when the image
    // and text methods switch the transform.
    m_painter->setClipRect(rect, Qt::IntersectClip);
}

void VLPainterCanvas::setColor(const VLColor &color)
{
    m_color = qColor(color);
    // One-pixel lines with butt ends and mitred corners: a column stroke covers its own
    // pixel column and no more.
    QPen pen(m_color, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10.0);
    m_painter->setPen(pen);
    m_painter->setBrush(Qt::NoBrush);
}

void VLPainterCanvas::strokeLine(QPointF from, QPointF to)
{
    // Butt ends give a zero-length line no area; Qt's thin-line path would paint a dot.
    if (from != to)
        m_painter->drawLine(QLineF(from, to));
}

void VLPainterCanvas::strokePath(const VLWavePath &path)
{
    // Runs of two points (one stroke per column) go out together, which the raster engine
    // draws far faster than a path of as many subpaths; longer runs as polylines.
    m_lines.clear();
    const std::vector<VLWavePath::Point> &points = path.points();
    // Ends one run: a single point is dropped, two points join the batch of lines, more are drawn
    // at once. A run is flushed by the next move, and the last one by the call after the loop.
    const auto flushRun = [&] {
        // A silent column is a zero-length stroke: nothing to paint (see strokeLine).
        if (m_run.size() == 2 && m_run[0] != m_run[1])
            m_lines.emplace_back(m_run[0], m_run[1]);
        else if (m_run.size() > 2)
            m_painter->drawPolyline(m_run.data(), int(m_run.size()));
        m_run.clear();
    };
    for (const VLWavePath::Point &p : points) {
        if (p.move)
            flushRun();
        m_run.emplace_back(p.x, p.y);
    }
    flushRun();
    if (!m_lines.empty())
        m_painter->drawLines(m_lines.data(), int(m_lines.size()));
}

void VLPainterCanvas::fillPath(const VLWavePath &path)
{
    if (path.circles().empty())
        return;
    m_painter->save();
    // With the pen left on, the outline would make each dot half a pixel larger all round.
    m_painter->setPen(Qt::NoPen);
    m_painter->setBrush(m_color);
    for (const VLWavePath::Circle &c : path.circles())
        m_painter->drawEllipse(QPointF(c.cx, c.cy), c.radius, c.radius);
    m_painter->restore();
}

void VLPainterCanvas::fillRect(const QRectF &rect)
{
    m_painter->fillRect(rect, m_color);
}

void VLPainterCanvas::fillPolygon(const VLWavePath &path)
{
    QPolygonF polygon;
    // Fewer than three points enclose no area and are dropped. drawPolygon joins the last point to
    // the first by itself.
    const auto flush = [&] {
        if (polygon.size() > 2)
            m_painter->drawPolygon(polygon);
        polygon.clear();
    };
    m_painter->save();
    m_painter->setPen(Qt::NoPen);
    m_painter->setBrush(m_color);
    for (const VLWavePath::Point &p : path.points()) {
        if (p.move)
            flush();
        polygon.append(QPointF(p.x, p.y));
    }
    flush();
    m_painter->restore();
}

void VLPainterCanvas::eraseRect(const QRectF &rect, const VLColor &color)
{
    m_painter->save();
    // Under the usual blending, a transparent colour would leave the old pixels as they are.
    m_painter->setCompositionMode(QPainter::CompositionMode_Source);
    m_painter->fillRect(rect, qColor(color));
    m_painter->restore();
}

void VLPainterCanvas::fillRectWithPattern(const QRectF &rect, const QImage &pattern, QPointF phase)
{
    if (pattern.isNull())
        return;
    QBrush brush(pattern);
    // Pattern rows run down from the phase while the canvas's y runs up: flipping the
    // brush keeps the pattern upright on the surface.
    const double scale = 1.0 / pattern.devicePixelRatio();
    brush.setTransform(QTransform(scale, 0, 0, -scale, phase.x(), phase.y()));
    m_painter->fillRect(rect, brush);
}

void VLPainterCanvas::drawImage(const QImage &image, QPointF origin, double opacity)
{
    if (image.isNull())
        return;
    const QSizeF size = image.deviceIndependentSize();
    m_painter->save();
    // Under the recorded transform y runs down, so the lower-left origin is converted to a top
    // edge: height 100, origin y 20 and an image 12 high give 68.
    m_painter->setTransform(m_surfaceTransform);
    m_painter->setOpacity(opacity);
    m_painter->drawImage(QRectF(origin.x(), m_height - origin.y() - size.height(), size.width(), size.height()),
                         image);
    m_painter->restore();
}

void VLPainterCanvas::drawImagePart(const QImage &image, const QRectF &rect)
{
    if (image.isNull())
        return;
    const QRectF target = deviceRect(rect);
    const double ratio = image.devicePixelRatio();
    // The image matches the surface, so the source is the target in image pixels. With height 100
    // and ratio 2, the rectangle (10, 20, 30, 40) has target y 40 and source (20, 80, 60, 80).
    const QRectF source(target.x() * ratio, target.y() * ratio, target.width() * ratio, target.height() * ratio);
    m_painter->save();
    m_painter->setTransform(m_surfaceTransform);
    m_painter->drawImage(target, image, source);
    m_painter->restore();
}

void VLPainterCanvas::drawCenteredText(const QString &text, const QRectF &rect, double pointSize,
                                       const VLColor &color)
{
    m_painter->save();
    // The flip would mirror the letters. Font and pen are set inside the save, so the canvas's
    // current colour survives.
    m_painter->setTransform(m_surfaceTransform);
    QFont font = QGuiApplication::font();
    font.setPointSizeF(pointSize);
    m_painter->setFont(font);
    m_painter->setPen(qColor(color));
    m_painter->drawText(deviceRect(rect), Qt::AlignCenter, text);
    m_painter->restore();
}
