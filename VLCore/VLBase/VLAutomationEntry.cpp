/*
 * Evaluates a value curve over a time range, sends it out as parameter ramps, and converts it to
 * and from a property-list dictionary. automateRange samples valueAtTime at both ends of a slice;
 * valueAtTime turns seconds into a position for valueAtPosition, which picks the linear, step or
 * Bézier form. Control points are held twice: m_points, in the order added, feeds state() and the
 * Bézier form, while m_sorted, in x order, feeds the other two. Both lists must therefore change
 * together.
 */
#include "VLAutomationEntry.h"

#include "VLValue.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Keys shared by state() and setState(); a renamed key would no longer be found in dictionaries
// written before.
const QString kRange = QStringLiteral("Range");
const QString kStartValue = QStringLiteral("StartValue");
const QString kEndValue = QStringLiteral("EndValue");
const QString kControlType = QStringLiteral("ControlType");
const QString kControlPoints = QStringLiteral("ControlPoints");
const QString kParameter = QStringLiteral("Parameter");
const QString kScope = QStringLiteral("Scope");
const QString kElement = QStringLiteral("Element");

// Bézier evaluation works on a fixed-size polygon so that the render thread never
// allocates; points past the limit are ignored by the curve form.
constexpr size_t kMaxBezierPoints = 32;

} // namespace

std::shared_ptr<VLAutomationEntry> VLAutomationEntry::createWithState(const QVariantMap &state)
{
    auto entry = std::make_shared<VLAutomationEntry>();
    entry->setState(state);
    return entry;
}

QVariantMap VLAutomationEntry::state() const
{
    QVariantMap s;
    s.insert(kRange, m_range.state());
    s.insert(kStartValue, m_startValue);
    s.insert(kEndValue, m_endValue);
    s.insert(kControlType, qint64(m_controlType));
    QVariantList points;
    for (const QPointF &p : m_points)
        points.append(stringFromPoint(p));
    s.insert(kControlPoints, points);
    s.insert(kParameter, qint64(m_parameter));
    s.insert(kScope, qint64(m_scope));
    s.insert(kElement, qint64(m_element));
    return s;
}

void VLAutomationEntry::setState(const QVariantMap &state)
{
    // Read into a local, so that a range that fails to parse leaves the current one in place.
    VLRange range;
    if (VLRange::fromVariant(state.value(kRange), &range))
        m_range = range;
    m_startValue = VLValue::doubleForKey(state, kStartValue, m_startValue);
    m_endValue = VLValue::doubleForKey(state, kEndValue, m_endValue);
    m_controlType = VLValue::intForKey(state, kControlType, m_controlType);
    // A present key replaces the points, even with an empty list. Adding them one by one in list
    // order clamps each x and rebuilds both lists, so a Bézier polygon keeps its order.
    if (state.contains(kControlPoints)) {
        removeAllControlPoints();
        for (const QVariant &v : VLValue::listForKey(state, kControlPoints)) {
            QPointF p;
            if (pointFromString(VLValue::toString(v), &p))
                addControlPoint(p);
        }
    }
    m_parameter = VLValue::uintForKey(state, kParameter, m_parameter);
    m_scope = VLValue::uintForKey(state, kScope, m_scope);
    m_element = VLValue::uintForKey(state, kElement, m_element);
}

void VLAutomationEntry::addControlPoint(QPointF point)
{
    point.setX(std::clamp(point.x(), 0.0, 1.0));
    m_points.push_back(point);
    // Stable: points at the same x keep the order they were added in.
    auto at = std::upper_bound(m_sorted.begin(), m_sorted.end(), point,
                               [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    m_sorted.insert(at, point);
}

void VLAutomationEntry::setParameter(uint32_t parameter, uint32_t scope, uint32_t element)
{
    m_parameter = parameter;
    m_scope = scope;
    m_element = element;
}

double VLAutomationEntry::valueAtTime(double time) const
{
    const double length = m_range.length();
    // The negated test catches a NaN length as well as zero or a negative one, before the division
    // below. The curve is then a jump at the range's start.
    if (!(length > 0))
        return time < m_range.start() ? m_startValue : m_endValue;
    return valueAtPosition((time - m_range.start()) / length);
}

double VLAutomationEntry::valueAtPosition(double x) const
{
    // A NaN position also ends up here. Both ends are answered before the control type is looked
    // at, so a point at x = 0 or 1 never replaces the start or end value there.
    if (!(x > 0))
        return m_startValue;
    if (x >= 1)
        return m_endValue;
    switch (m_controlType) {
    case VLAutomationControlCurve:
        return bezierValue(x);
    case VLAutomationControlStep: {
        double value = m_startValue;
        // A point takes effect exactly at its x: with start 0 and a point (0.5, 0.8), 0.49 gives 0
        // and 0.5 gives 0.8.
        for (const QPointF &p : m_sorted) {
            if (p.x() > x)
                break;
            value = p.y();
        }
        return value;
    }
    default: {
        // (x0, y0) is the last point passed. With values 0 to 1 and a point (0.5, 0.8), x = 0.25
        // gives 0.4 and x = 0.75 gives 0.8 + 0.2 × 0.25 / 0.5 = 0.9. Points sharing an x make a
        // jump to the one added last.
        double x0 = 0.0, y0 = m_startValue;
        for (const QPointF &p : m_sorted) {
            if (p.x() > x)
                return p.x() > x0 ? y0 + (p.y() - y0) * (x - x0) / (p.x() - x0) : p.y();
            x0 = p.x();
            y0 = p.y();
        }
        return x0 < 1 ? y0 + (m_endValue - y0) * (x - x0) / (1 - x0) : m_endValue;
    }
    }
}

double VLAutomationEntry::bezierValue(double x) const
{
    // Two slots more than the point limit, for the start and end of the polygon.
    std::array<double, kMaxBezierPoints + 2> px{}, py{}, wx{}, wy{};
    size_t n = 0;
    px[n] = 0;
    py[n++] = m_startValue;
    for (size_t i = 0; i < m_points.size() && i < kMaxBezierPoints; ++i) {
        px[n] = m_points[i].x();
        py[n++] = m_points[i].y();
    }
    px[n] = 1;
    py[n++] = m_endValue;

    auto casteljau = [&](const std::array<double, kMaxBezierPoints + 2> &p, double u,
                         std::array<double, kMaxBezierPoints + 2> &w) {
        // The reduction overwrites its input, so it runs on the scratch copy w; px must survive
        // every round of the search.
        std::copy(p.begin(), p.begin() + n, w.begin());
        for (size_t level = n - 1; level > 0; --level)
            for (size_t i = 0; i < level; ++i)
                w[i] = w[i] + (w[i + 1] - w[i]) * u;
        return w[0];
    };
    // x(u) runs from 0 to 1 and rises wherever the points' x do: find u with x(u) = x.
    double lo = 0, hi = 1, u = x;
    // x(0) = 0 and x(1) = 1 bracket the wanted x, and 48 halvings narrow u to 2^-48. Where the
    // points' x run backwards, several u may fit and the search settles on one.
    for (int i = 0; i < 48; ++i) {
        u = (lo + hi) / 2;
        if (casteljau(px, u, wx) < x)
            lo = u;
        else
            hi = u;
    }
    return casteljau(py, (lo + hi) / 2, wy);
}

void VLAutomationEntry::automateRange(const VLRange &range, double offset, VLAutomationTarget &target) const
{
    // Only the two edges are sampled: a bend or step inside the slice is smoothed into one
    // straight ramp, so shorter slices follow the curve more closely.
    const float from = float(valueAtTime(range.start()));
    const float to = float(valueAtTime(range.end()));
    target.rampParameter(m_parameter, m_scope, m_element, from, to, offset, range.length());
}

QString VLAutomationEntry::stringFromPoint(QPointF point)
{
    // Shortest text that reads back as the same double.
    return QStringLiteral("{%1, %2}")
        .arg(QString::number(point.x(), 'g', QLocale::FloatingPointShortest),
             QString::number(point.y(), 'g', QLocale::FloatingPointShortest));
}

bool VLAutomationEntry::pointFromString(const QString &text, QPointF *point)
{
    // "{x, y}" as the platform writes it; it also read "x, y" and ignored spaces.
    QString s = text.trimmed();
    if (s.startsWith(QLatin1Char('{')))
        s.remove(0, 1);
    if (s.endsWith(QLatin1Char('}')))
        s.chop(1);
    const QStringList parts = s.split(QLatin1Char(','));
    // A decimal comma, as in "0,5, 1", yields three parts and is refused.
    if (parts.size() != 2)
        return false;
    bool okX = false, okY = false;
    const double x = parts[0].trimmed().toDouble(&okX);
    const double y = parts[1].trimmed().toDouble(&okY);
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y))
        return false;
    if (point)
        *point = QPointF(x, y);
    return true;
}
