// The workflow's previews over the waveform: what the trims would cut, the fades' ramps,
// the parts an extraction would write, and the labels an action would add. Each action
// class fills its preview array in one layout; an array that does not hold that layout
// (a value of another kind) shows nothing rather than a guess.
#include "ZVWaveView.h"

#include "VLLabelDrawing.h"
#include "VLLayersOwner.h"
#include "VLRange.h"
#include "VLValue.h"
#include "VLWaveCanvas.h"
#include "ZVAction.h"
#include "ZVWorkflow.h"

#include <QHash>

#include <cmath>
#include <optional>
#include <vector>

namespace {

// The overlay colours are half transparent, so the waveform beneath stays readable.
constexpr VLColor kTrimColor{0.95f, 0.66f, 0.66f, 0.5f};
constexpr VLColor kFadeColor{0.5f, 1.0f, 0.5f, 0.5f};
constexpr VLColor kExtractColor{1.0f, 0.5f, 0.0f, 0.5f};
// Segments of a fade's quadratic curve: under a pixel of error on any view.
constexpr int kCurveSegments = 64;

// Each value stands for one array layout as well as one way of drawing. Trims hold a time, or a
// start and an end; fades hold a time and a curve; extractions hold ranges; the label kinds hold
// ranges or times followed by the label type as the last element.
enum class Overlay { StartTrim, EndTrim, BothTrims, FadeIn, FadeOut, Extract, RangeLabels, PointLabels };

std::optional<Overlay> overlayOfClass(const QString &className)
{
    // Built once, on the first call. The keys must equal what className() returns: an action whose
    // class is renamed or not listed here gets no preview.
    static const QHash<QString, Overlay> overlays{
        {QStringLiteral("ZVActionTrimBeginningBelow"), Overlay::StartTrim},
        {QStringLiteral("ZVActionTrimBeginningTo"), Overlay::StartTrim},
        {QStringLiteral("ZVActionTrimEndBelow"), Overlay::EndTrim},
        {QStringLiteral("ZVActionTrimEndFor"), Overlay::EndTrim},
        {QStringLiteral("ZVActionTrimAroundLoop"), Overlay::BothTrims},
        {QStringLiteral("ZVActionShorten"), Overlay::BothTrims},
        {QStringLiteral("ZVActionFadeInFor"), Overlay::FadeIn},
        {QStringLiteral("ZVActionFadeInBelow"), Overlay::FadeIn},
        {QStringLiteral("ZVActionFadeOutFor"), Overlay::FadeOut},
        {QStringLiteral("ZVActionFadeOutBelow"), Overlay::FadeOut},
        {QStringLiteral("ZVActionExtractThresholds"), Overlay::Extract},
        {QStringLiteral("ZVActionExtractLabels"), Overlay::Extract},
        {QStringLiteral("ZVActionLabelsAtThresholds"), Overlay::RangeLabels},
        {QStringLiteral("ZVActionLabelsAtDivisions"), Overlay::PointLabels},
        {QStringLiteral("ZVActionLabelsForTempo"), Overlay::PointLabels},
    };
    const auto it = overlays.find(className);
    if (it == overlays.end())
        return std::nullopt;
    return *it;
}

// A time or curve value: a number (a text or a date is not one).
std::optional<double> number(const QVariantList &values, int index)
{
    // A missing element counts like one of the wrong kind, so an array that is too short ends in
    // no preview instead of a read past its end.
    if (index >= values.size() || !VLValue::isNumber(values[index]))
        return std::nullopt;
    return VLValue::toDouble(values[index]);
}

bool allNumbers(const QVariantList &values, qsizetype count)
{
    // The caller passes a count that leaves out the trailing label type. A count of 0 passes.
    for (qsizetype i = 0; i < count; ++i)
        if (!VLValue::isNumber(values[i]))
            return false;
    return true;
}

bool allRanges(const QVariantList &values, qsizetype count)
{
    // Only receives the converted value; what matters here is whether the conversion works.
    VLRange r;
    for (qsizetype i = 0; i < count; ++i)
        if (!VLRange::fromVariant(values[i], &r))
            return false;
    return true;
}

VLRange rangeAt(const QVariantList &values, qsizetype index)
{
    // The result of the conversion is not checked, so the array should have passed allRanges()
    // first, as it has when drawPreviews() calls.
    VLRange r;
    VLRange::fromVariant(values[index], &r);
    return r;
}

// A label type the label kinds know (0 marker ... 5 index).
std::optional<int> labelType(const QVariantList &values)
{
    if (values.isEmpty() || !VLValue::isNumber(values.last()))
        return std::nullopt;
    // Checked in 64 bits before narrowing: 4294967297 would turn into 1 as a 32-bit int and pass
    // for a known type.
    const int64_t type = VLValue::toInt64(values.last());
    if (type < 0 || type > 5)
        return std::nullopt;
    return int(type);
}

} // namespace

void ZVWaveView::drawPreviews(VLWaveCanvas &canvas, const QRectF &rect)
{
    if (!m_workflow)
        return;
    // A copy: drawing must not see the workflow change under it.
    const std::vector<std::shared_ptr<ZVAction>> actions = m_workflow->actions();
    // The copied list shares ownership of the actions, so each stays alive through the loop even
    // if the workflow drops it. Later actions paint over earlier ones.
    for (const auto &action : actions) {
        const QVariantList &values = action->previewValues();
        if (values.isEmpty())
            continue;
        const std::optional<Overlay> overlay = overlayOfClass(action->className());
        if (!overlay)
            continue;
        switch (*overlay) {
        case Overlay::StartTrim:
            if (const auto t = number(values, 0))
                drawStartTrim(canvas, *t, rect);
            break;
        case Overlay::EndTrim:
            if (const auto t = number(values, 0))
                drawEndTrim(canvas, *t, rect);
            break;
        case Overlay::BothTrims: {
            // Both times must be valid before either side is drawn, so half a pair shows nothing.
            const auto start = number(values, 0), end = number(values, 1);
            if (start && end) {
                drawStartTrim(canvas, *start, rect);
                drawEndTrim(canvas, *end, rect);
            }
            break;
        }
        case Overlay::FadeIn:
        case Overlay::FadeOut: {
            const auto t = number(values, 0), c = number(values, 1);
            // Leaves the switch, not the loop: the following actions are still drawn.
            if (!t || !c)
                break;
            if (*overlay == Overlay::FadeIn)
                drawFadeIn(canvas, *t, float(*c), rect);
            else
                drawFadeOut(canvas, *t, float(*c), rect);
            break;
        }
        case Overlay::Extract:
            // A single entry that is not a range drops this action's whole preview.
            if (allRanges(values, values.size()))
                drawExtractArray(canvas, values, rect);
            break;
        case Overlay::RangeLabels:
            // The last element is the label type, not a range, so it is left out of the test.
            if (allRanges(values, values.size() - 1))
                drawRangeLabelArray(canvas, values);
            break;
        case Overlay::PointLabels:
            if (allNumbers(values, values.size() - 1))
                drawLabelArray(canvas, values);
            break;
        }
    }
}

void ZVWaveView::drawStartTrim(VLWaveCanvas &canvas, double time, const QRectF &rect)
{
    const double length = layersOwner() ? layersOwner()->totalTime() : 0.0;
    // Written as a negation so that NaN is refused too; a plain time < 0 would let it through.
    if (!(time >= 0.0) || time > length)
        return;
    // The strip runs from the left edge to the cut. A cut at pixel 300.4 shades 0 to 300, and one
    // beyond the right edge shades the whole view. A cut left of the view gives a negative width,
    // which reaches no visible pixel.
    const double x = std::min(std::round(positionForTime(time)), double(width()));
    const QRectF r(0.0, 0.0, x, height());
    if (!r.intersects(rect))
        return;
    canvas.setColor(kTrimColor);
    canvas.fillRect(r);
}

void ZVWaveView::drawEndTrim(VLWaveCanvas &canvas, double time, const QRectF &rect)
{
    const double length = layersOwner() ? layersOwner()->totalTime() : 0.0;
    if (!(time >= 0.0) || time > length)
        return;
    // The mirror of drawStartTrim(): a cut left of the view shades all of it, and one beyond the
    // right edge nothing.
    const double x = std::max(std::round(positionForTime(time)), 0.0);
    const QRectF r(x, 0.0, width() - x, height());
    if (!r.intersects(rect))
        return;
    canvas.setColor(kTrimColor);
    canvas.fillRect(r);
}

namespace {

// The quadratic from p0 to p2 with control point c, as a run of points (p0 excluded).
void appendQuadratic(VLWavePath &path, QPointF p0, QPointF c, QPointF p2)
{
    // Starts at 1 because the caller has already moved to p0. The last step has s = 1 and u = 0
    // and so lands exactly on p2; halfway the point is a quarter p0, half c and a quarter p2.
    for (int i = 1; i <= kCurveSegments; ++i) {
        const double s = double(i) / kCurveSegments, u = 1.0 - s;
        path.lineTo(u * u * p0.x() + 2.0 * u * s * c.x() + s * s * p2.x(),
                    u * u * p0.y() + 2.0 * u * s * c.y() + s * s * p2.y());
    }
}

} // namespace

void ZVWaveView::drawFadeIn(VLWaveCanvas &canvas, double time, float curve, const QRectF &rect)
{
    const double h = height();
    const double x = std::trunc(positionForTime(time)) + 0.5;
    if (!QRectF(0.0, 0.0, x, h).intersects(rect))
        return;
    VLWavePath path;
    path.moveTo(x, h);
    // With y upwards, the path falls from full height at the fade's end to the bottom left corner,
    // and the shape is closed along the top, so what is shaded is the part above the ramp. A curve
    // of 0.5 puts the control point midway and gives a straight line; towards 0 the ramp rises
    // early, towards 1 late.
    appendQuadratic(path, QPointF(x, h), QPointF(x * curve, (1.0 - curve) * h), QPointF(0.0, 0.0));
    path.lineTo(0.0, h);
    canvas.setColor(kFadeColor);
    canvas.fillPolygon(path);
}

void ZVWaveView::drawFadeOut(VLWaveCanvas &canvas, double time, float curve, const QRectF &rect)
{
    const double w = width(), h = height();
    const double x = std::trunc(positionForTime(time)) + 0.5;
    if (!QRectF(x, 0.0, w - x, h).intersects(rect))
        return;
    VLWavePath path;
    path.moveTo(x, h);
    // The height uses curve where the fade in uses 1 - curve, because this ramp falls. That keeps
    // the meaning the same: 0.5 is straight, towards 0 most of the change comes early, towards 1
    // late.
    appendQuadratic(path, QPointF(x, h), QPointF(x + (w - x) * curve, curve * h), QPointF(w, 0.0));
    path.lineTo(w, h);
    canvas.setColor(kFadeColor);
    canvas.fillPolygon(path);
}

void ZVWaveView::drawExtractArray(VLWaveCanvas &canvas, const QVariantList &ranges, const QRectF &rect)
{
    canvas.setColor(kExtractColor);
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        const VLRange range = rangeAt(ranges, i);
        // Both edges are put on pixel centres. A range whose ends share a pixel, such as 100.2 and
        // 100.9, becomes 100.5 twice, has no width and is not drawn.
        const double x1 = std::trunc(positionForTime(range.start())) + 0.5;
        const double x2 = std::trunc(positionForTime(range.end())) + 0.5;
        const QRectF r(x1, 0.0, x2 - x1, height());
        if (r.intersects(rect))
            canvas.fillRect(r);
    }
}

void ZVWaveView::drawLabelArray(VLWaveCanvas &canvas, const QVariantList &times)
{
    // An unknown type draws no bars at all, even if the times are good.
    const std::optional<int> type = labelType(times);
    if (!type)
        return;
    // Stops one short, as the last element is the type: {0.5, 1.0, 0} gives two bars of type 0, at
    // 0.5 s and 1 s.
    for (qsizetype i = 0; i + 1 < times.size(); ++i)
        VLLabelDrawing::drawBarInView(*type, canvas, *this,
                                      std::trunc(positionForTime(VLValue::toDouble(times[i]))) + 0.5, true);
}

void ZVWaveView::drawRangeLabelArray(VLWaveCanvas &canvas, const QVariantList &ranges)
{
    const std::optional<int> type = labelType(ranges);
    if (!type)
        return;
    // Types 2 and 3 get a bar at each end of the range; the others mark only its start.
    const bool twoBars = *type == 2 || *type == 3;
    for (qsizetype i = 0; i + 1 < ranges.size(); ++i) {
        const VLRange range = rangeAt(ranges, i);
        VLLabelDrawing::drawBarInView(*type, canvas, *this, std::trunc(positionForTime(range.start())) + 0.5, true);
        if (twoBars)
            VLLabelDrawing::drawBarInView(*type, canvas, *this, std::trunc(positionForTime(range.end())) + 0.5,
                                          true);
    }
}
