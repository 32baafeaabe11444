/*
 * Checks how an automation entry turns its end values, control points and control type into a
 * value at a given time, how it passes through a property list and back, and how a slice of time
 * becomes a ramp on a target. Times lie on the outer timeline, while a control point's x is a
 * fraction from 0 to 1 of the entry's range and its y is a value. The ramp tests use a target that
 * only records its calls, and expect ramp ends that lie on the curve.
 */
#include "VLAutomationEntry.h"
#include "VLValue.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

namespace {

// One recorded rampParameter() call. The member order must follow the argument order, because the
// target fills it from a plain braced list.
struct Ramp {
    uint32_t parameter, scope, element;
    float from, to;
    double offset, duration;
};

// Stores the calls in the order they arrive, so a test can check both their number and their
// values.
class RecordingTarget : public VLAutomationTarget {
public:
    void rampParameter(uint32_t parameter, uint32_t scope, uint32_t element, float from, float to, double offset,
                       double duration) override
    {
        ramps.push_back({parameter, scope, element, from, to, offset, duration});
    }
    std::vector<Ramp> ramps;
};

TEST(AutomationEntryTest, ControlTypesShapeTheCurve)
{
    VLAutomationEntry e;
    // The second argument is the end, not a length: x = 0.25 falls at 2 + 0.25 × 4 = 3 s and x =
    // 0.75 at 5 s.
    e.setStart(2.0, 6.0);   // 4 s long
    e.setStartValue(0.0);
    e.setEndValue(1.0);
    e.addControlPoint(QPointF(0.75, 0.2));
    e.addControlPoint(QPointF(0.25, 0.8));   // added out of order

    struct Row {
        int32_t type;
        double time, value;
    };
    // At 2.5 s x is 0.125, halfway to the first point, so linear gives 0.4. At 4 s x is 0.5,
    // halfway between 0.8 and 0.2, giving 0.5. At 5.5 s x is 0.875, halfway between 0.2 and 1,
    // giving 0.6.
    const Row rows[] = {
        // Linear through (0,0) (0.25,0.8) (0.75,0.2) (1,1).
        {VLAutomationControlLinear, 2.0, 0.0},
        {VLAutomationControlLinear, 2.5, 0.4},
        {VLAutomationControlLinear, 3.0, 0.8},
        {VLAutomationControlLinear, 4.0, 0.5},
        {VLAutomationControlLinear, 5.5, 0.6},
        {VLAutomationControlLinear, 6.0, 1.0},
        // Outside the range the curve holds its end values.
        {VLAutomationControlLinear, 0.0, 0.0},
        {VLAutomationControlLinear, 9.0, 1.0},
        // Step: each value holds until the next point.
        {VLAutomationControlStep, 2.9, 0.0},
        {VLAutomationControlStep, 3.0, 0.8},
        {VLAutomationControlStep, 4.9, 0.8},
        {VLAutomationControlStep, 5.0, 0.2},
        {VLAutomationControlStep, 5.99, 0.2},
        // Unknown types read as linear.
        {77, 4.0, 0.5},
    };
    for (const Row &r : rows) {
        // One entry serves all rows, so a change of type must take effect at once and leave
        // nothing behind for the next row.
        e.setControlType(r.type);
        EXPECT_NEAR(e.valueAtTime(r.time), r.value, 1e-12) << "type " << r.type << " at " << r.time;
    }
}

TEST(AutomationEntryTest, CurveWithOneMiddlePointIsTheQuadraticFade)
{
    // Fade in with curve c: control value 1 - c; g = t² + 2(1 - c) t (1 - t).
    for (double c : {0.5, 0.2, 0.9}) {
        VLAutomationEntry e;
        e.setStart(0.0, 1.0);
        e.setStartValue(0.0);
        e.setEndValue(1.0);
        e.setControlType(VLAutomationControlCurve);
        // With the middle point at x = 0.5 the curve's own x equals its parameter t, which is why
        // the closed formula applies directly. For c = 0.2 and t = 0.5 it gives 0.25 + 2 × 0.8 ×
        // 0.25 = 0.65.
        e.addControlPoint(QPointF(0.5, 1.0 - c));
        // The step is a power of two, so t stays exact and the loop really reaches 1.0.
        for (double t = 0; t <= 1.0; t += 0.0625) {
            const double expected = t * t + 2 * (1 - c) * t * (1 - t);
            EXPECT_NEAR(e.valueAtTime(t), expected, 1e-9) << "c " << c << " t " << t;
        }
    }
    // Several points: the curve starts and ends at the end values and stays inside
    // the points' hull.
    VLAutomationEntry e;
    e.setStart(0.0, 1.0);
    e.setStartValue(1.0);
    e.setEndValue(0.0);
    e.setControlType(VLAutomationControlCurve);
    e.addControlPoint(QPointF(0.3, 1.0));
    e.addControlPoint(QPointF(0.7, 0.0));
    // The points (0,1), (0.3,1), (0.7,0) and (1,0) mirror each other around (0.5, 0.5), so the
    // curve must pass through that centre.
    EXPECT_NEAR(e.valueAtTime(0.5), 0.5, 1e-9);   // symmetric polygon
    for (double t = 0; t <= 1.0; t += 0.05) {
        EXPECT_GE(e.valueAtTime(t), -1e-12);
        EXPECT_LE(e.valueAtTime(t), 1.0 + 1e-12);
    }
}

TEST(AutomationEntryTest, StateRoundTripsAsPropertyList)
{
    VLAutomationEntry e;
    // Here the second number is a length: the range runs from 1.5 to 3.75.
    e.setRange(VLRange(1.5, 2.25, 48000));
    e.setStartValue(0.25);
    e.setEndValue(0.75);
    e.setControlType(VLAutomationControlCurve);
    e.addControlPoint(QPointF(0.1, 0.9));
    e.addControlPoint(QPointF(0.6, -0.5));
    e.setParameter(3, 1, 2);
    const QVariantMap state = e.state();
    EXPECT_TRUE(VLValue::isPropertyList(state));
    // Points are stored as text, so the numbers must be written with enough digits to read back
    // unchanged.
    EXPECT_EQ(VLValue::listForKey(state, QStringLiteral("ControlPoints")).value(0).toString(), QStringLiteral("{0.1, 0.9}"));

    auto copy = VLAutomationEntry::createWithState(state);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->state(), state);
    EXPECT_EQ(copy->range(), e.range());
    EXPECT_EQ(copy->parameter(), 3u);
    EXPECT_EQ(copy->scope(), 1u);
    EXPECT_EQ(copy->element(), 2u);
    // The times reach past both ends of the range, and the comparison is exact: a number that lost
    // even its last bit in the state could show up here.
    for (double t = 1.0; t < 4.0; t += 0.1)
        EXPECT_EQ(copy->valueAtTime(t), e.valueAtTime(t));

    // A state from outside: numbers as text, a bad point skipped, missing keys kept.
    QVariantMap outside;
    outside.insert(QStringLiteral("StartValue"), QStringLiteral("0.5"));
    outside.insert(QStringLiteral("ControlType"), 2.9);   // truncates to step
    outside.insert(QStringLiteral("ControlPoints"),
                   QVariantList{QStringLiteral("{0.5, 1}"), QStringLiteral("junk"), QStringLiteral("{1, 2, 3}"),
                                QStringLiteral(" { 2 , 0.25 } ")});
    auto parsed = VLAutomationEntry::createWithState(outside);
    EXPECT_EQ(parsed->startValue(), 0.5);
    // The map has no EndValue, so the 1.0 of a new entry remains.
    EXPECT_EQ(parsed->endValue(), 1.0);
    EXPECT_EQ(parsed->controlType(), VLAutomationControlStep);
    // Of the four items, the word and the triple are dropped; blanks around the braces and numbers
    // do no harm.
    ASSERT_EQ(parsed->controlPoints().size(), 2u);
    EXPECT_EQ(parsed->controlPoints()[1], QPointF(1.0, 0.25));   // x clamped into the range
}

TEST(AutomationEntryTest, AutomateRangeRampsOverTheSlice)
{
    VLAutomationEntry e;
    e.setStart(1.0, 3.0);
    e.setStartValue(1.0);
    e.setEndValue(0.0);
    e.setParameter(0, 0, 0);
    RecordingTarget target;
    // The curve falls by 0.5 per second, so this slice runs from 0.75 at 1.5 s to 0.5 at 2 s. The
    // 0.25 reaches the target unchanged as the ramp's offset.
    e.automateRange(VLRange(1.5, 0.5, 44100), 0.25, target);
    e.automateRange(VLRange(0.0, 0.5, 44100), 0.0, target);   // before the curve
    e.automateRange(VLRange(2.5, 1.0, 44100), 0.0, target);   // across its end
    // One ramp for each call: the slice from 2.5 to 3.5 s is not split where the curve ends at 3
    // s, but goes straight from 0.25 to the held end value 0.
    ASSERT_EQ(target.ramps.size(), 3u);
    EXPECT_FLOAT_EQ(target.ramps[0].from, 0.75f);
    EXPECT_FLOAT_EQ(target.ramps[0].to, 0.5f);
    EXPECT_EQ(target.ramps[0].offset, 0.25);
    EXPECT_EQ(target.ramps[0].duration, 0.5);
    EXPECT_EQ(target.ramps[1].from, 1.0f);
    EXPECT_EQ(target.ramps[1].to, 1.0f);
    EXPECT_FLOAT_EQ(target.ramps[2].from, 0.25f);
    EXPECT_EQ(target.ramps[2].to, 0.0f);

    // An empty range: a jump at its start.
    VLAutomationEntry jump;
    // Start and end coincide, so there is no length to divide by. Before that instant the default
    // start value 0 holds, and from it on the default end value 1.
    jump.setStart(2.0, 2.0);
    EXPECT_EQ(jump.valueAtTime(1.9), 0.0);
    EXPECT_EQ(jump.valueAtTime(2.0), 1.0);
}

TEST(AutomationEntryTest, PointNotation)
{
    QPointF p;
    EXPECT_TRUE(VLAutomationEntry::pointFromString(QStringLiteral("{0.25, -3}"), &p));
    EXPECT_EQ(p, QPointF(0.25, -3));
    // The braces are optional and exponents are accepted.
    EXPECT_TRUE(VLAutomationEntry::pointFromString(QStringLiteral("1e-3,2"), &p));
    EXPECT_EQ(p, QPointF(0.001, 2));
    // Covers missing numbers, text that is no number, and nan and inf, which number parsers often
    // accept but which are no usable coordinates.
    for (const char *bad : {"", "{}", "{1}", "{a, b}", "{1, nan}", "{inf, 1}"})
        EXPECT_FALSE(VLAutomationEntry::pointFromString(QString::fromLatin1(bad), &p)) << bad;
    EXPECT_EQ(VLAutomationEntry::stringFromPoint(QPointF(0.1, 1)), QStringLiteral("{0.1, 1}"));
}

} // namespace
