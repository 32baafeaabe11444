/*
 * Places, paints and hit-tests the heads and bars of labels on a waveform view. What differs by
 * type comes from one table through styleForType, and images come from a cache filled on demand.
 * Placing a head stores its rectangle in the label; painting and picking heads later read that
 * rectangle, so a head has to be placed first and placed again when its point on the view changes.
 * Bars store nothing: their x is worked out from the label's times at each drawing. The functions
 * for lists loop over those for single labels.
 */
#include "VLLabelDrawing.h"

#include "VLLabelList.h"
#include "VLTintedImage.h"
#include "VLWaveCanvas.h"
#include "VLWaveView.h"

#include <QHash>

#include <cmath>

namespace VLLabelDrawing {

namespace {

// Glow is a set of translucent lines in the kind's colour; Burn is a tiled image and uses no
// colour.
enum class Bar { Glow, Burn };

// One row per label type, 0 to 5.
struct KindStyle {
    // Empty for the Burn rows; a Glow row without a colour would draw no bar.
    std::optional<VLColor> color;
    const char *head;      // point head; for tracks the index head
    const char *startHead; // range kinds only
    const char *endHead;
    Bar bar;
};

// The row number is the label type, so rows can't be reordered or removed without changing the
// types. Types outside 0 to 5 give null, which callers must test for. The pointer is to static
// storage and stays valid.
const KindStyle *styleForType(int type)
{
    static const KindStyle kStyles[] = {
        {VLColor{0.0f, 1.0f, 0.0f, 1.0f}, "label_handle_marker", nullptr, nullptr, Bar::Glow},
        {VLColor{1.0f, 0.5f, 0.0f, 1.0f}, "label_handle_slice", nullptr, nullptr, Bar::Glow},
        {VLColor{1.0f, 0.0f, 0.0f, 1.0f}, "label_handle_region", "label_handle_region_start",
         "label_handle_region_end", Bar::Glow},
        {VLColor{0.0f, 0.0f, 1.0f, 1.0f}, "label_handle_loop", "label_handle_loop_start", "label_handle_loop_end",
         Bar::Glow},
        {std::nullopt, "label_handle_index", "label_handle_track_start", "label_handle_track_end", Bar::Burn},
        {std::nullopt, "label_handle_index", nullptr, nullptr, Bar::Burn},
    };
    return type >= 0 && type < int(std::size(kStyles)) ? &kStyles[type] : nullptr;
}

// How far a selected head moves towards black.
const QColor kSelectedTint(0, 0, 0, 110);

// The resource image by name, and its selected form made once; null for no name.
QImage image(const char *name, bool selected)
{
    // This is how a point kind asked for a start or end head ends up with a null image.
    if (!name)
        return {};
    // Filled without a lock, hence the main-thread rule. A plain image that fails to load is
    // stored as a null image and not tried again.
    static QHash<QString, std::pair<QImage, QImage>> cache;
    const QString key = QString::fromLatin1(name);
    auto it = cache.find(key);
    if (it == cache.end()) {
        const QImage plain(QStringLiteral(":/VLWaveView/%1.png").arg(key));
        it = cache.insert(key, {plain, tintedImage(plain, kSelectedTint)});
    }
    return selected ? it->second : it->first;
}

// Head geometry: width, and how far left of the point the head begins.
constexpr float kHeadHeight = 12.0f;
// A point head of 9 with its centre at 4 has 4 pixels on either side of the point's own pixel.
// Range heads are 12 wide and lopsided: the point lies 4 from the left in a start head, 7 in an
// end head.
constexpr float kPointHeadWidth = 9.0f;
constexpr float kRangeHeadWidth = 12.0f;
constexpr double kStartHeadCenter = 4.0;
constexpr double kEndHeadCenter = 7.0;

// Truncating puts the left edge on a whole pixel: x 100.6 with centre 4 gives 96. Only the exact
// point (0, 0) hides the head; (0, 5) places one at x -4.
VLLabelRect headRectAt(QPointF point, double center, float width)
{
    if (point == QPointF(0.0, 0.0))
        return {};
    return {float(std::trunc(point.x() - center)), float(point.y()), width, kHeadHeight};
}

QRectF toRectF(const VLLabelRect &r)
{
    return QRectF(r.x, r.y, r.width, r.height);
}

// Left and bottom edges are inside, right and top edges outside. So a zero rectangle contains no
// point, and two heads that touch never both claim one.
bool contains(const VLLabelRect &r, QPointF p)
{
    return p.x() >= r.x && p.x() < double(r.x) + r.width && p.y() >= r.y && p.y() < double(r.y) + r.height;
}

// The cast relies on isRangeLabel() being true for nothing but VLRangeLabel objects.
const VLRangeLabel *asRange(const VLLabel &label)
{
    return label.isRangeLabel() ? static_cast<const VLRangeLabel *>(&label) : nullptr;
}

// Marks the old rectangle, stores the new one, marks it.
void moveHead(VLLabel &label, int part, QPointF point, VLWaveView &view)
{
    // Has to come before the new rectangle is stored: the old one is kept nowhere else, and its
    // area would not be marked for repainting.
    view.setNeedsDisplayInRect(toRectF(headRectForPart(label, part)));
    const bool range = label.isRangeLabel();
    const double center = range && part != 0 ? kEndHeadCenter : kStartHeadCenter;
    setHeadRectForPart(label, headRectAt(point, center, range ? kRangeHeadWidth : kPointHeadWidth), part);
    view.setNeedsDisplayInRect(toRectF(headRectForPart(label, part)));
}

// An unplaced head leaves at the intersection test, since an empty rectangle intersects nothing.
// lockX is 2 for point and start heads and 5 for end heads; that difference of 3 is the one
// between the centres 4 and 7, so the lock mark keeps its place relative to the label's point.
void drawOneHead(VLWaveCanvas &canvas, const VLLabelRect &r, const QImage &head, bool locked, double lockX,
                 const QRectF &rect, bool enabled)
{
    const QRectF headRect = toRectF(r);
    if (!headRect.intersects(rect))
        return;
    canvas.drawImage(head, headRect.topLeft(), enabled ? 0.8 : 0.3);
    if (locked)
        canvas.drawImage(lockImage(), QPointF(headRect.x() + lockX, headRect.y() + 5.0), 0.5);
}

// A position of 100.7 becomes 100.5, the middle of pixel column 100, so a one-pixel line there
// fills that column instead of smearing over two. The bar is skipped unless the strip from 98.5 to
// 103.5 meets `rect`.
void drawBarAt(int type, VLWaveCanvas &canvas, const QRectF &rect, const VLWaveView &view, double time, bool enabled)
{
    // Stays a double: at large zooms a position passes any integer type.
    const double x = std::trunc(view.positionForTime(time)) + 0.5;
    if (QRectF(x - 2.0, 0.0, 5.0, view.height()).intersects(rect))
        drawBarInView(type, canvas, view, x, enabled);
}

} // namespace

std::optional<VLColor> color(int type)
{
    const KindStyle *s = styleForType(type);
    return s ? s->color : std::nullopt;
}

QImage headImage(int type, bool selected)
{
    const KindStyle *s = styleForType(type);
    return s ? image(s->head, selected) : QImage();
}

QImage startHeadImage(int type, bool selected)
{
    const KindStyle *s = styleForType(type);
    return s ? image(s->startHead, selected) : QImage();
}

QImage endHeadImage(int type, bool selected)
{
    const KindStyle *s = styleForType(type);
    return s ? image(s->endHead, selected) : QImage();
}

QImage lockImage()
{
    return image("sample_dot", false);
}

QImage burnBarPattern()
{
    return image("label_burn_bar", false);
}

// Uses x as given and doesn't test whether the bar is in sight; drawBarAt does both the rounding
// and the test. `enabled` affects just the glow lines; a burn bar looks the same either way.
void drawBarInView(int type, VLWaveCanvas &canvas, const VLWaveView &view, double x, bool enabled)
{
    const KindStyle *s = styleForType(type);
    if (!s)
        return;
    const double h = view.height();
    if (s->bar == Bar::Burn) {
        // The pattern's phase and the filled strip differ by a pixel, as they always have.
        canvas.fillRectWithPattern(QRectF(x - 3.0, 0.0, 5.0, h), burnBarPattern(), QPointF(x - 2.0, 0.0));
        return;
    }
    if (!s->color)
        return;
    const float f = enabled ? 1.0f : 0.5f;
    // Offset from x and opacity of each line, strongest in the middle. Disabled halves them: 0.75
    // becomes 0.375, 0.15 becomes 0.075.
    const struct {
        double dx;
        float alpha;
    } lines[] = {{0, 0.75f}, {-1, 0.15f}, {1, 0.15f}, {-2, 0.05f}, {2, 0.05f}};
    for (const auto &line : lines) {
        canvas.setColor(s->color->withAlpha(line.alpha * f));
        canvas.strokeLine(QPointF(x + line.dx, 0.0), QPointF(x + line.dx, h));
    }
}

// On a range label this moves the start head, exactly as setStartHeadPosition does, because part 0
// stands for both.
void setHeadPosition(VLLabel &label, QPointF point, VLWaveView &view)
{
    moveHead(label, 0, point, view);
}

void setStartHeadPosition(VLRangeLabel &label, QPointF point, VLWaveView &view)
{
    moveHead(label, 0, point, view);
}

void setEndHeadPosition(VLRangeLabel &label, QPointF point, VLWaveView &view)
{
    moveHead(label, 1, point, view);
}

// Marks the heads only. When a label's time changes, the strips of its bars need marking
// separately.
void setNeedsDisplayForView(const VLLabel &label, VLWaveView &view)
{
    view.setNeedsDisplayInRect(toRectF(label.headRect()));
    if (const VLRangeLabel *r = asRange(label))
        view.setNeedsDisplayInRect(toRectF(r->endHeadRect()));
}

VLLabelRect headRectForPart(const VLLabel &label, int part)
{
    const VLRangeLabel *r = asRange(label);
    if (!r || part == 0)
        return label.headRect();
    return part == 1 ? r->endHeadRect() : VLLabelRect{};
}

// Point labels all leave by the first branch, so the cast is reached for range labels alone.
void setHeadRectForPart(VLLabel &label, const VLLabelRect &rect, int part)
{
    if (!label.isRangeLabel() || part == 0)
        label.setHeadRect(rect);
    else if (part == 1)
        static_cast<VLRangeLabel &>(label).setEndHeadRect(rect);
}

// Makes the same choice as moveHead, and the two must change together. An end head for x 100 is
// stored at x 93, and 93 + 7 leads back to 100.
double headCenterForPart(const VLLabel &label, int part)
{
    return label.isRangeLabel() && part != 0 ? kEndHeadCenter : kStartHeadCenter;
}

double headWidth(const VLLabel &label)
{
    return label.isRangeLabel() ? kRangeHeadWidth : kPointHeadWidth;
}

void drawHead(const VLLabel &label, VLWaveCanvas &canvas, const QRectF &rect, bool enabled)
{
    const int type = label.type();
    const bool selected = label.selected();
    if (!label.isRangeLabel()) {
        drawOneHead(canvas, label.headRect(), headImage(type, selected), label.locked(), 2.0, rect, enabled);
        return;
    }
    const auto &range = static_cast<const VLRangeLabel &>(label);
    drawOneHead(canvas, range.headRect(), startHeadImage(type, selected), label.locked(), 2.0, rect, enabled);
    drawOneHead(canvas, range.endHeadRect(), endHeadImage(type, selected), label.locked(), 5.0, rect, enabled);
}

// The start head is tested first and wins where both heads cover the point. The offset is measured
// from the middle of the head, not from the label's position: a start head at x 96 has its middle
// at 102, so a point at x 99 gives -3. On a miss `offset` is left untouched.
int partAtPoint(const VLLabel &label, QPointF point, double *offset)
{
    const int parts = label.isRangeLabel() ? 2 : 1;
    for (int part = 0; part < parts; ++part) {
        const VLLabelRect r = headRectForPart(label, part);
        if (contains(r, point)) {
            if (offset)
                *offset = point.x() - (double(r.x) + r.width / 2.0);
            return part;
        }
    }
    return -1;
}

void drawBar(const VLLabel &label, VLWaveCanvas &canvas, const QRectF &rect, const VLWaveView &view, bool enabled)
{
    drawBarAt(label.type(), canvas, rect, view, label.position(), enabled);
    // Each end is tested against `rect` by itself, so a repaint around one end draws that bar
    // alone.
    if (const VLRangeLabel *r = asRange(label))
        drawBarAt(label.type(), canvas, rect, view, r->end(), enabled);
}

void setNeedsDisplayForView(const VLLabelList &list, VLWaveView &view)
{
    for (const std::shared_ptr<VLLabel> &label : list.list())
        setNeedsDisplayForView(*label, view);
}

void drawHeads(const VLLabelList &list, VLWaveCanvas &canvas, const QRectF &rect, bool enabled)
{
    // Painted back to front to match getLabel, which searches front to back; changing one order
    // without the other would pick a label hidden under another.
    const VLLabelArray &labels = list.list();
    for (auto it = labels.rbegin(); it != labels.rend(); ++it)
        drawHead(**it, canvas, rect, enabled);
}

void drawBars(const VLLabelList &list, VLWaveCanvas &canvas, const QRectF &rect, const VLWaveView &view,
              bool enabled)
{
    const VLLabelArray &labels = list.list();
    for (auto it = labels.rbegin(); it != labels.rend(); ++it)
        drawBar(**it, canvas, rect, view, enabled);
}

// Stops at the first hit, and without one leaves all the out-parameters as they were. `offset` can
// be passed straight on because partAtPoint writes it only on a hit. The caller's pointer shares
// ownership of the label.
bool getLabel(const VLLabelList &list, QPointF point, std::shared_ptr<VLLabel> *label, int *part, double *offset)
{
    for (const std::shared_ptr<VLLabel> &candidate : list.list()) {
        const int hit = partAtPoint(*candidate, point, offset);
        if (hit == -1)
            continue;
        if (label)
            *label = candidate;
        if (part)
            *part = hit;
        return true;
    }
    return false;
}

} // namespace VLLabelDrawing
