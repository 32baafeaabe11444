// VLAutomationEntry: a value curve over a time range, driving one parameter of an
// audio unit during playback (a fader's gain, say).
//
// The curve runs from `startValue` at the range's start to `endValue` at its end,
// through control points whose x goes from 0 (range start) to 1 (range end) and whose
// y is the value. Before the range the curve holds the start value, after it the end
// value. How it passes the points is the control type:
//   Linear: straight segments through the points, in x order;
//   Curve:  a Bézier curve whose control polygon is start, the points in the order
//           they were added, end. One point at x = 0.5 gives the quadratic fade
//           (1-t)² s + 2t(1-t) y + t² e; with y halfway between s and e, a line;
//   Step:   each value holds until the x of the next point.
//
// State dictionary (property-list values):
//   "Range"         dictionary: the VLRange state ("location", "length", "rate"; seconds)
//   "StartValue", "EndValue"   reals
//   "ControlType"   integer: 0 linear, 1 curve, 2 step (others read as linear)
//   "ControlPoints" array of strings "{x, y}"
//   "Parameter", "Scope", "Element"   integers: the parameter the curve drives
//
// Threads: build and edit an entry on one thread; valueAtTime and automateRange only
// read it and allocate nothing, so the render thread may call them on an entry that
// nobody edits meanwhile.
#pragma once

#include "VLRange.h"

#include <QPointF>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <vector>

enum VLAutomationControlType : int32_t {
    VLAutomationControlLinear = 0,
    VLAutomationControlCurve = 1,
    VLAutomationControlStep = 2,
};

// Where an entry sends its values: the holder of the automated parameter.
class VLAutomationTarget {
public:
    virtual ~VLAutomationTarget() = default;
    // Moves the parameter from `startValue` to `endValue` over `duration` seconds,
    // beginning `offset` seconds into the current render slice. Called on the render
    // thread.
    virtual void rampParameter(uint32_t parameter, uint32_t scope, uint32_t element, float startValue,
                               float endValue, double offset, double duration) = 0;
};

class VLAutomationEntry {
public:
    // An empty range at 0, values 0 to 1, linear, no points, parameter 0 (global, 0).
    VLAutomationEntry() = default;
    static std::shared_ptr<VLAutomationEntry> createWithState(const QVariantMap &state);

    QVariantMap state() const;
    // Missing keys keep their current values; an unreadable point string is skipped.
    void setState(const QVariantMap &state);

    // The range in seconds; callers edit it in place (range().setStart(...)).
    const VLRange &range() const { return m_range; }
    VLRange &range() { return m_range; }
    void setRange(const VLRange &range) { m_range = range; }
    // Both edges at once.
    void setStart(double start, double end) { m_range = VLRange::rangeWithStart(start, end, m_range.rate()); }

    double startValue() const { return m_startValue; }
    void setStartValue(double value) { m_startValue = value; }
    double endValue() const { return m_endValue; }
    void setEndValue(double value) { m_endValue = value; }
    int32_t controlType() const { return m_controlType; }
    void setControlType(int32_t type) { m_controlType = type; }

    const std::vector<QPointF> &controlPoints() const { return m_points; }
    // x from 0 to 1 across the range (clamped into it), y the value.
    void addControlPoint(QPointF point);
    void removeAllControlPoints() { m_points.clear(); m_sorted.clear(); }

    uint32_t parameter() const { return m_parameter; }
    uint32_t scope() const { return m_scope; }
    uint32_t element() const { return m_element; }
    void setParameter(uint32_t parameter, uint32_t scope = 0, uint32_t element = 0);

    // The curve's value at a time in seconds. Real-time safe.
    double valueAtTime(double time) const;
    // The curve's value at a position from 0 (range start) to 1 (range end).
    double valueAtPosition(double x) const;

    // Applies the curve over `range` (a render slice, seconds on the same timeline as
    // the entry's range) to `target`: one ramp from the value at its start to the
    // value at its end, `offset` seconds into the slice. Real-time safe.
    void automateRange(const VLRange &range, double offset, VLAutomationTarget &target) const;

    // "{x, y}" and back (the notation of the state and of fade instructions).
    static QString stringFromPoint(QPointF point);
    static bool pointFromString(const QString &text, QPointF *point);

private:
    double bezierValue(double x) const;

    VLRange m_range;
    double m_startValue = 0.0;
    double m_endValue = 1.0;
    int32_t m_controlType = VLAutomationControlLinear;
    std::vector<QPointF> m_points;   // in the order added
    std::vector<QPointF> m_sorted;   // by x, for the linear and step forms
    uint32_t m_parameter = 0;
    uint32_t m_scope = 0;
    uint32_t m_element = 0;
};
