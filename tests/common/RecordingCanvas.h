// A canvas that draws nothing and records every call, with the colour and clip in effect
// at the time: what the waveform view's drawing tests compare with the formulas.
#pragma once

#include "VLWaveCanvas.h"

#include <optional>
#include <vector>

struct CanvasCall {
    enum Kind { Clip, Line, StrokePath, FillPath, FillRect, Erase, Pattern, Image, ImagePart, Text, FillPolygon };
    Kind kind;
    // The colour in effect (Erase and Text: the colour given).
    VLColor color;
    // The clip in effect; none when unclipped.
    std::optional<QRectF> clip;
    QPointF from;  // Line; Pattern: the phase; Image: the origin
    QPointF to;    // Line
    QRectF rect;   // Clip, FillRect, Erase, Pattern, ImagePart, Text
    VLWavePath path; // StrokePath, FillPath, FillPolygon
    qint64 imageKey = 0; // QImage::cacheKey of Pattern, Image, ImagePart
    double opacity = 0.0;
    QString text;
    double pointSize = 0.0;
};

using CanvasCalls = std::vector<CanvasCall>;

// The calls of one kind; the Line calls in a colour (alpha included, to 1e-6).
CanvasCalls callsOfKind(const CanvasCalls &calls, CanvasCall::Kind kind);
CanvasCalls linesInColor(const CanvasCalls &calls, const VLColor &color);
// Colours compare to 1e-6 per component.
bool sameColor(const VLColor &a, const VLColor &b);

class RecordingCanvas : public VLWaveCanvas {
public:
    RecordingCanvas() : m_calls(&m_own) {}
    // Records into `calls`, which outlives the canvas.
    explicit RecordingCanvas(CanvasCalls &calls) : m_calls(&calls) {}
    const CanvasCalls &calls() const { return *m_calls; }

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

private:
    CanvasCall &record(CanvasCall::Kind kind);
    struct State {
        VLColor color;
        std::optional<QRectF> clip;
    };
    CanvasCalls m_own;
    CanvasCalls *m_calls;
    State m_state;
    std::vector<State> m_saved;
};
