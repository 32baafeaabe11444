/*
 * Turns the levels and times of an instruction into linear magnitudes, frame counts and seconds.
 * unitForValue() picks the unit, framesForUnits() and framesFromSeconds() scale the value in
 * double precision, and both end in truncatedFrames(), the one place where NaN and the frame
 * limits are dealt with.
 */
#include "ZVActionUnits.h"

#include "VLBase.h"
#include "VLValue.h"

#include <cmath>

namespace ZVActionUnits {

Unit unitForValue(const QVariant &units)
{
    if (!units.isValid() || units.isNull())
        return Unit::Seconds;
    // 1 has no case of its own: like an unknown number it ends in the default, seconds.
    switch (VLValue::toInt64(units, 1)) {
    case 0:
    case VLFourCC("MLSC"):
        return Unit::Milliseconds;
    case 2:
    case VLFourCC("FRMS"):
        return Unit::Frames;
    case 3:
    case VLFourCC("PERC"):
        return Unit::Percent;
    default:
        return Unit::Seconds;
    }
}

float linearFromDecibels(double dB)
{
    return float(std::pow(10.0, dB / 20.0));
}

int64_t truncatedFrames(double frames)
{
    // Tested first, since both limit comparisons below are false for NaN and would let it reach
    // the integer conversion.
    if (std::isnan(frames))
        return 0;
    // Compared in double before converting: a double beyond int64's range has no integer
    // value to convert to.
    constexpr double limit = double(kFrameLimit);
    if (frames >= limit)
        return kFrameLimit;
    if (frames <= -limit)
        return -kFrameLimit;
    return int64_t(std::trunc(frames));
}

int64_t framesFromSeconds(double seconds, double rate)
{
    return truncatedFrames(seconds * rate);
}

// At a rate of 44100, 250 milliseconds give 0.25 × 44100 = 11025 frames; 50 percent of a
// 1001-frame file is 500.5, cut to 500.
int64_t framesForUnits(double value, Unit unit, double rate, uint64_t frames)
{
    switch (unit) {
    case Unit::Milliseconds:
        return truncatedFrames(value / 1000.0 * rate);
    case Unit::Frames:
        return truncatedFrames(value);
    case Unit::Percent:
        return truncatedFrames(value / 100.0 * double(frames));
    case Unit::Seconds:
        break;
    }
    return truncatedFrames(value * rate);
}

double secondsForUnits(double value, Unit unit, double rate, double length)
{
    switch (unit) {
    case Unit::Milliseconds:
        return value / 1000.0;
    case Unit::Frames:
        return rate > 0.0 ? value / rate : 0.0;
    case Unit::Percent:
        return value / 100.0 * length;
    case Unit::Seconds:
        break;
    }
    return value;
}

bool hasNonFiniteNumber(const QVariantMap &instructions, const QStringList &keys)
{
    for (const QString &key : keys) {
        const auto it = instructions.constFind(key);
        if (it == instructions.constEnd() || !VLValue::isNumber(*it))
            continue;
        if (!std::isfinite(VLValue::toDouble(*it)))
            return true;
    }
    return false;
}

} // namespace ZVActionUnits
