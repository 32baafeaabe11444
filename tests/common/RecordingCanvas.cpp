/*
 * Turns each drawing call into a CanvasCall appended to one list, either the canvas's own or the
 * caller's. record() stamps the entry with the current colour and clip, then the drawing method
 * fills in the fields its kind uses. Setting the colour, saving and restoring add no entry; they
 * show only through the state stamped on later calls.
 */
#include "RecordingCanvas.h"

#include <cmath>

// A NaN component makes the colours differ, even from themselves.
bool sameColor(const VLColor &a, const VLColor &b)
{
    const auto near = [](float x, float y) { return std::fabs(x - y) <= 1e-6f; };
    return near(a.red, b.red) && near(a.green, b.green) && near(a.blue, b.blue) && near(a.alpha, b.alpha);
}

CanvasCalls callsOfKind(const CanvasCalls &calls, CanvasCall::Kind kind)
{
    CanvasCalls out;
    for (const CanvasCall &c : calls)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

CanvasCalls linesInColor(const CanvasCalls &calls, const VLColor &color)
{
    CanvasCalls out;
    for (const CanvasCall &c : calls)
        if (c.kind == CanvasCall::Line && sameColor(c.color, color))
            out.push_back(c);
    return out;
}

// The reference points into the vector, so it holds only until the next call is recorded; callers
// fill it in at once.
CanvasCall &RecordingCanvas::record(CanvasCall::Kind kind)
{
    CanvasCall call{};
    call.kind = kind;
    call.color = m_state.color;
    call.clip = m_state.clip;
    m_calls->push_back(std::move(call));
    return m_calls->back();
}

void RecordingCanvas::saveState()
{
    m_saved.push_back(m_state);
}

void RecordingCanvas::restoreState()
{
    // A restore without a matching save is ignored and keeps the current state.
    if (m_saved.empty())
        return;
    m_state = m_saved.back();
    m_saved.pop_back();
}

void RecordingCanvas::clipToRect(const QRectF &rect)
{
    // The clip can only shrink until a restore. It is updated before recording, so the entry's
    // clip is already the intersection while its rect is the one asked for: x 0 to 10, then 5 to
    // 15, records clip 5 to 10 and rect 5 to 15. Rects that do not overlap leave an empty clip,
    // which is not the same as none.
    m_state.clip = m_state.clip ? m_state.clip->intersected(rect) : rect;
    record(CanvasCall::Clip).rect = rect;
}

void RecordingCanvas::setColor(const VLColor &color)
{
    m_state.color = color;
}

void RecordingCanvas::strokeLine(QPointF from, QPointF to)
{
    CanvasCall &c = record(CanvasCall::Line);
    c.from = from;
    c.to = to;
}

void RecordingCanvas::strokePath(const VLWavePath &path)
{
    record(CanvasCall::StrokePath).path = path;
}

void RecordingCanvas::fillPath(const VLWavePath &path)
{
    record(CanvasCall::FillPath).path = path;
}

void RecordingCanvas::fillPolygon(const VLWavePath &path)
{
    record(CanvasCall::FillPolygon).path = path;
}

void RecordingCanvas::fillRect(const QRectF &rect)
{
    record(CanvasCall::FillRect).rect = rect;
}

void RecordingCanvas::eraseRect(const QRectF &rect, const VLColor &color)
{
    CanvasCall &c = record(CanvasCall::Erase);
    c.rect = rect;
    // Replaces the stamped colour in this entry only; m_state.color stays in effect for later
    // calls.
    c.color = color;
}

void RecordingCanvas::fillRectWithPattern(const QRectF &rect, const QImage &pattern, QPointF phase)
{
    CanvasCall &c = record(CanvasCall::Pattern);
    c.rect = rect;
    c.from = phase;
    // The key identifies the image without keeping its pixels: copies that share data have the
    // same key, and changing an image gives it a new one.
    c.imageKey = pattern.cacheKey();
}

void RecordingCanvas::drawImage(const QImage &image, QPointF origin, double opacity)
{
    CanvasCall &c = record(CanvasCall::Image);
    c.from = origin;
    c.opacity = opacity;
    c.imageKey = image.cacheKey();
}

void RecordingCanvas::drawImagePart(const QImage &image, const QRectF &rect)
{
    CanvasCall &c = record(CanvasCall::ImagePart);
    c.rect = rect;
    c.imageKey = image.cacheKey();
}

void RecordingCanvas::drawCenteredText(const QString &text, const QRectF &rect, double pointSize,
                                       const VLColor &color)
{
    CanvasCall &c = record(CanvasCall::Text);
    c.text = text;
    c.rect = rect;
    c.pointSize = pointSize;
    c.color = color;
}
