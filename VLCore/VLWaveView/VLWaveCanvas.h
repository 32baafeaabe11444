// What the waveform view and the label drawing draw with: paths, lines, rectangles,
// images, patterns, a clip and text, in the view's own coordinates. Those run y up from
// the bottom edge, in logical pixels (a device pixel ratio is the surface's business);
// a horizontal line at y = k + 0.5 covers pixel row k from the bottom.
//
// VLPainterCanvas draws through a QPainter under a flip transform, with images and text
// upright; tests draw into a canvas that records every call. One thread at a time (the
// main thread for widgets).
#pragma once

#include "VLColor.h"

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

// A path of straight runs and circles. Runs start with a move; every later point of a run
// is a line from the one before. Circles (filled as dots) stand apart from the runs.
class VLWavePath {
public:
    struct Point {
        double x;
        double y;
        bool move; // starts a run
        bool operator==(const Point &) const = default;
    };

    void moveTo(double x, double y) { m_points.push_back({x, y, true}); }
    // Continues the current run; on an empty path the point starts one.
    void lineTo(double x, double y) { m_points.push_back({x, y, m_points.empty()}); }
    // A move and a line: one separate stroke.
    void addLine(double x0, double y0, double x1, double y1)
    {
        moveTo(x0, y0);
        lineTo(x1, y1);
    }
    void addCircle(double cx, double cy, double radius) { m_circles.push_back({cx, cy, radius}); }

    bool isEmpty() const { return m_points.empty() && m_circles.empty(); }
    // The last point of the runs; (0, 0) when there is none.
    QPointF currentPoint() const
    {
        return m_points.empty() ? QPointF() : QPointF(m_points.back().x, m_points.back().y);
    }
    void reserve(size_t points) { m_points.reserve(points); }
    void clear()
    {
        m_points.clear();
        m_circles.clear();
    }

    struct Circle {
        double cx;
        double cy;
        double radius;
        bool operator==(const Circle &) const = default;
    };
    const std::vector<Point> &points() const { return m_points; }
    const std::vector<Circle> &circles() const { return m_circles; }

private:
    std::vector<Point> m_points;
    std::vector<Circle> m_circles;
};

class VLWaveCanvas {
public:
    virtual ~VLWaveCanvas() = default;

    // Graphics state: colour and clip. Saves nest.
    virtual void saveState() = 0;
    virtual void restoreState() = 0;
    // Narrows the clip to the rectangle.
    virtual void clipToRect(const QRectF &rect) = 0;
    // The colour of the strokes and fills that follow (its alpha included).
    virtual void setColor(const VLColor &color) = 0;

    // One-pixel strokes with butt ends, source-over.
    virtual void strokeLine(QPointF from, QPointF to) = 0;
    virtual void strokePath(const VLWavePath &path) = 0;
    // Fills the path's circles (runs are not filled).
    virtual void fillPath(const VLWavePath &path) = 0;
    virtual void fillRect(const QRectF &rect) = 0;
    // Fills each run of the path as a closed polygon (the last point joins the first),
    // source-over; circles are not drawn.
    virtual void fillPolygon(const VLWavePath &path) = 0;
    // Replaces what the rectangle holds with the colour (no blending): clearing to
    // transparent, erasing to white.
    virtual void eraseRect(const QRectF &rect, const VLColor &color) = 0;
    // Fills the rectangle with the pattern tiled upright from `phase`, source-over.
    virtual void fillRectWithPattern(const QRectF &rect, const QImage &pattern, QPointF phase) = 0;
    // Composites an image upright with its lower-left corner at `origin`, source-over.
    virtual void drawImage(const QImage &image, QPointF origin, double opacity) = 0;
    // Composites the part `rect` of an image the size of the surface at the same place.
    virtual void drawImagePart(const QImage &image, const QRectF &rect) = 0;
    // The text upright, centred in the rectangle, in the system font at `pointSize`.
    virtual void drawCenteredText(const QString &text, const QRectF &rect, double pointSize,
                                  const VLColor &color) = 0;
};

// The product's canvas: a QPainter on a widget or an image, antialiased, with the y axis
// flipped so that the drawing calls see y up.
class VLPainterCanvas : public VLWaveCanvas {
public:
    // Draws with a painter that is already active, on a surface `height` logical pixels
    // high; the painter's transform at this point is the surface's own.
    VLPainterCanvas(QPainter &painter, double height);
    // Opens a painter on the image (its device pixel ratio gives the logical size) and
    // ends it when the canvas goes.
    explicit VLPainterCanvas(QImage &image);
    ~VLPainterCanvas() override;

    void saveState() override;
    void restoreState() override;
    void clipToRect(const QRectF &rect) override;
    void setColor(const VLColor &color) override;
    void strokeLine(QPointF from, QPointF to) override;
    void strokePath(const VLWavePath &path) override;
    void fillPath(const VLWavePath &path) override;
    void fillRect(const QRectF &rect) override;
    void fillPolygon(const VLWavePath &path) override;
    void eraseRect(const QRectF &rect, const VLColor &color) override;
    void fillRectWithPattern(const QRectF &rect, const QImage &pattern, QPointF phase) override;
    void drawImage(const QImage &image, QPointF origin, double opacity) override;
    void drawImagePart(const QImage &image, const QRectF &rect) override;
    void drawCenteredText(const QString &text, const QRectF &rect, double pointSize, const VLColor &color) override;

    // A colour of the canvas as Qt takes it (components clamped to 0...1).
    static QColor qColor(const VLColor &color);

private:
    void setUp();
    // The rectangle in the surface's own y-down coordinates.
    QRectF deviceRect(const QRectF &rect) const;

    std::optional<QPainter> m_ownPainter;
    QPainter *m_painter;
    double m_height;
    QTransform m_surfaceTransform;
    QColor m_color;
    std::vector<QLineF> m_lines; // scratch of strokePath
    std::vector<QPointF> m_run;
};
