// How labels look on a waveform view and how they are picked: each kind's colour, head
// images and bar, the heads (the handles by which a label is grabbed) with their
// rectangles, the bars across the view, and hit testing.
//
// What varies by kind lives in one table keyed by the label type (0 marker ... 5 index;
// the abstract label classes, type -1, have no colour, images or bar). Heads are placed
// by the view's client, which also draws them; the view draws the bars of its layers.
// A head's rectangle is kept in the label (headRect, and endHeadRect for the end of a
// range label): zero until placed, and a zero rectangle is never drawn or hit.
//
// Head parts: a point label has part 0 (its head); a range label part 0 (start head)
// and part 1 (end head); -1 is no part.
//
// Images are the library's resources, loaded on first use and kept for the process; a
// selected head is the tinted form of the plain one. Coordinates are the view's (y up).
// Main thread only.
#pragma once

#include "VLColor.h"
#include "VLLabel.h"

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <memory>
#include <optional>

class VLLabelList;
class VLWaveCanvas;
class VLWaveView;

namespace VLLabelDrawing {

// --- Kinds ---------------------------------------------------------------------------
// The kind's colour; none for tracks, indexes and the abstract classes.
std::optional<VLColor> color(int type);
// The head of a point label (tracks use the index head), and the start and end heads of
// a range kind; null images for kinds that have none.
QImage headImage(int type, bool selected = false);
QImage startHeadImage(int type, bool selected = false);
QImage endHeadImage(int type, bool selected = false);
// The lock mark and the burn-bar pattern.
QImage lockImage();
QImage burnBarPattern();
// A kind's bar at x across the whole height of the view: a glow line in the kind's colour
// (fainter when disabled), or for tracks and indexes the burn bar.
void drawBarInView(int type, VLWaveCanvas &canvas, const VLWaveView &view, double x, bool enabled);

// --- Heads ---------------------------------------------------------------------------
// Places a head at a point: (0, 0) hides it (zero rectangle). The old and the new
// rectangle are marked for repainting in the view.
void setHeadPosition(VLLabel &label, QPointF point, VLWaveView &view);
void setStartHeadPosition(VLRangeLabel &label, QPointF point, VLWaveView &view);
void setEndHeadPosition(VLRangeLabel &label, QPointF point, VLWaveView &view);
void setNeedsDisplayForView(const VLLabel &label, VLWaveView &view);

// A point label's one head for any part; a range label's start (0) or end (1) head, and
// a zero rectangle (setting: nothing) for other parts.
VLLabelRect headRectForPart(const VLLabel &label, int part);
void setHeadRectForPart(VLLabel &label, const VLLabelRect &rect, int part);
// Where the label's position lies within a head, from the head's left edge.
double headCenterForPart(const VLLabel &label, int part);
double headWidth(const VLLabel &label);

// Draws the heads whose rectangles meet `rect`: selected or plain images at opacity 0.8
// (0.3 when disabled), and the lock mark over a locked label's heads.
void drawHead(const VLLabel &label, VLWaveCanvas &canvas, const QRectF &rect, bool enabled);
// The part under the point, or -1; `offset` (when given, and a part is hit) receives the
// point's x minus the middle of that head.
int partAtPoint(const VLLabel &label, QPointF point, double *offset = nullptr);

// The label's bar (a range label's two bars, at its start and its end) at the view's x of
// its time, when the bar's 5-pixel strip meets `rect`.
void drawBar(const VLLabel &label, VLWaveCanvas &canvas, const QRectF &rect, const VLWaveView &view, bool enabled);

// --- Lists ---------------------------------------------------------------------------
// Drawing walks from the last label to the first, so the first is on top; hit testing
// walks from the first, so the label found is the one drawn on top.
void setNeedsDisplayForView(const VLLabelList &list, VLWaveView &view);
void drawHeads(const VLLabelList &list, VLWaveCanvas &canvas, const QRectF &rect, bool enabled);
void drawBars(const VLLabelList &list, VLWaveCanvas &canvas, const QRectF &rect, const VLWaveView &view,
              bool enabled);
// The first label with a part under the point; true when one was hit. Each out-parameter
// may be null.
bool getLabel(const VLLabelList &list, QPointF point, std::shared_ptr<VLLabel> *label, int *part = nullptr,
              double *offset = nullptr);

} // namespace VLLabelDrawing
