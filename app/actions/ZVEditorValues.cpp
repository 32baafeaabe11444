/*
 * Turns slider positions and typed numbers into the values an action keeps, and back for display.
 * Results depend on the arguments alone; storedMilliseconds finishes in wholeMilliseconds, and
 * both length conversions take their scale from unitsFullScale.
 */
#include "ZVEditorValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ZVEditorValues {

double halfDecibelStep(double sliderDb)
{
    // Doubling makes half decibels whole: -3.3 becomes -6.6, rounds to -7 and gives -3.5.
    return std::round(2.0 * sliderDb) / 2.0;
}

double typedLevel(double dB)
{
    return std::isnan(dB) ? 0.0 : std::min(dB, 0.0);
}

int32_t wholeMilliseconds(double ms)
{
    // NaN would pass through the clamp, and its conversion to an integer is undefined.
    if (std::isnan(ms))
        return 0;
    const double limited = std::clamp(ms, double(std::numeric_limits<int32_t>::min()),
                                      double(std::numeric_limits<int32_t>::max()));
    return int32_t(std::trunc(limited));
}

int32_t storedMilliseconds(double seconds)
{
    const double ms = seconds * 1000.0;
    // 1.0015 s is 1001.5 ms, too far from a whole millisecond to snap, so it is truncated to 1001.
    const double nearest = std::round(ms);
    // A few parts in ten million: the rounding of a double's or a float's product.
    return wholeMilliseconds(std::fabs(ms - nearest) <= 1e-6 * std::max(1.0, std::fabs(ms)) ? nearest : ms);
}

double unitsFullScale(int32_t tag)
{
    switch (tag) {
    case 0:
        return 1000.0;
    case 1:
        return 10.0;
    case 2:
        return 48000.0;
    case 3:
        return 100.0;
    default:
        return 0.0;
    }
}

QString unitsLabel(int32_t tag)
{
    switch (tag) {
    case 0:
        return QStringLiteral("ms");
    case 1:
        return QStringLiteral("s");
    case 3:
        return QStringLiteral("%");
    default:
        return {};
    }
}

int unitsDecimals(int32_t tag)
{
    switch (tag) {
    case 0:
        return 2;
    case 1:
        return 3;
    case 3:
        return 1;
    default:
        return 0;
    }
}

double lengthForSlider(double fraction, int32_t tag)
{
    return std::clamp(fraction, 0.0, 1.0) * unitsFullScale(tag);
}

double sliderForLength(double value, int32_t tag)
{
    const double scale = unitsFullScale(tag);
    // An unknown tag has scale 0, which must not become the divisor.
    if (!(scale > 0.0) || std::isnan(value))
        return 0.0;
    return std::clamp(value / scale, 0.0, 1.0);
}

} // namespace ZVEditorValues
