/*
 * Does the arithmetic on a time span held as a start and a length. The end is not stored but
 * summed from the two each time, so code that moves the start must work out the new length from
 * the old end. Frame numbers come from one rounding helper applied to the edges, and the frame
 * setters divide by the rate and hand over to the setters in seconds. Union and intersection
 * change a copy and leave the range itself alone.
 */
#include "VLRange.h"

#include "VLValue.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

uint32_t frameAt(double seconds, double rate)
{
    const double x = seconds * rate;
    if (!(x > 0.0)) // negative, zero, NaN
        return 0;
    const double r = std::round(x); // halves away from zero
    // Must come before the cast, since converting a double outside the uint32_t range is
    // undefined. An all-time range with a positive rate ends up here, even if the product
    // overflows to infinity.
    if (r >= 4294967295.0)
        return UINT32_MAX;
    return uint32_t(r);
}

const QString kLocation = QStringLiteral("location");
const QString kLength = QStringLiteral("length");
const QString kRate = QStringLiteral("rate");

} // namespace

VLRange VLRange::rangeWithLocation(double location, double length, double rate)
{
    return VLRange(location, length, rate);
}

VLRange VLRange::rangeWithStart(double start, double end, double rate)
{
    return VLRange(start, end - start, rate);
}

VLRange VLRange::rangeWithLength(double length, double rate)
{
    return VLRange(0.0, length, rate);
}

VLRange VLRange::rangeWithAllTime(double rate)
{
    return VLRange(0.0, DBL_MAX, rate);
}

VLRange VLRange::rangeWithSampleStart(uint32_t start, uint32_t length, double rate)
{
    // The negated test also catches a NaN rate, and it keeps the divisions below from dividing by
    // zero.
    if (!(rate > 0.0))
        return VLRange(0.0, 0.0, rate);
    return VLRange(double(start) / rate, double(length) / rate, rate);
}

void VLRange::setStart(double start)
{
    // Read before m_location changes, because end() depends on it. With {2, 3}, a start of 4 keeps
    // the end at 5 and gives length 1; a start of 6 gives -1.
    const double e = end();
    m_location = start;
    m_length = e - start;
}

bool VLRange::isAllTime() const
{
    return m_location <= 0.0 && m_length >= DBL_MAX;
}

uint32_t VLRange::sampleStart() const
{
    return frameAt(m_location, m_rate);
}

uint32_t VLRange::sampleEnd() const
{
    return frameAt(end(), m_rate);
}

uint32_t VLRange::sampleLength() const
{
    // Subtracts rounded edges instead of rounding the length. At rate 10, {0.25, 0.25} runs from
    // frame 3 to 5, so 2 frames, though 2.5 alone would round to 3.
    const uint32_t s = sampleStart();
    const uint32_t e = sampleEnd();
    return e > s ? e - s : 0;
}

void VLRange::setSampleStart(uint32_t frame)
{
    if (m_rate > 0.0)
        setStart(double(frame) / m_rate);
}

void VLRange::setSampleEnd(uint32_t frame)
{
    if (m_rate > 0.0)
        setEnd(double(frame) / m_rate);
}

void VLRange::setSampleLength(uint32_t frames)
{
    if (m_rate > 0.0)
        setLength(double(frames) / m_rate);
}

bool VLRange::includesLocation(double t) const
{
    return t >= m_location && t <= end();
}

bool VLRange::includesRange(const VLRange &r) const
{
    return includesLocation(r.start()) && includesLocation(r.end());
}

bool VLRange::intersectsRange(const VLRange &r) const
{
    // Only negative lengths are refused; a zero-length range still intersects where its point
    // touches the other.
    if (m_length < 0.0 || r.m_length < 0.0)
        return false;
    return r.start() <= end() && r.end() >= start();
}

bool VLRange::isEqualToRange(const VLRange &r) const
{
    return m_location == r.m_location && m_length == r.m_length;
}

bool VLRange::operator==(const VLRange &r) const
{
    return isEqualToRange(r) && m_rate == r.m_rate;
}

void VLRange::includeRange(const VLRange &r)
{
    const double s = std::min(start(), r.start());
    const double e = std::max(end(), r.end());
    m_location = s;
    m_length = e - s;
}

VLRange VLRange::unionRange(const VLRange &r) const
{
    VLRange u = *this;
    u.includeRange(r);
    return u;
}

void VLRange::chokeToRange(const VLRange &bounds)
{
    const double lo = bounds.start();
    // std::clamp requires lo <= hi, so bounds with a negative length collapse to their start.
    const double hi = std::max(lo, bounds.end());
    const double s = std::clamp(start(), lo, hi);
    const double e = std::clamp(end(), lo, hi);
    m_location = s;
    m_length = e > s ? e - s : 0.0;
}

VLRange VLRange::intersection(const VLRange &r) const
{
    VLRange i = *this;
    i.chokeToRange(r);
    return i;
}

void VLRange::shrinkBy(double amount)
{
    // {2, 4} shrunk by 3 would have length -2, so it becomes {4, 0}.
    if (m_length - 2.0 * amount < 0.0) {
        m_location += m_length / 2.0;
        m_length = 0.0;
        return;
    }
    m_location += amount;
    m_length -= 2.0 * amount;
}

QVariantMap VLRange::state() const
{
    return {{kLocation, m_location}, {kLength, m_length}, {kRate, m_rate}};
}

bool VLRange::fromState(const QVariantMap &state, VLRange *out)
{
    const QVariant location = state.value(kLocation);
    const QVariant length = state.value(kLength);
    // Checks the type only; numbers stored as strings are accepted too.
    if (!VLValue::isNumber(location) && !VLValue::isString(location))
        return false;
    if (!VLValue::isNumber(length) && !VLValue::isString(length))
        return false;
    if (out)
        *out = VLRange(VLValue::toDouble(location), VLValue::toDouble(length),
                       VLValue::doubleForKey(state, kRate));
    return true;
}

bool VLRange::fromVariant(const QVariant &v, VLRange *out)
{
    if (v.metaType() == QMetaType::fromType<VLRange>()) {
        if (out)
            *out = v.value<VLRange>();
        return true;
    }
    if (VLValue::isDictionary(v))
        return fromState(v.toMap(), out);
    return false;
}

QString VLRange::description() const
{
    // Seventeen significant digits are enough to tell any two different doubles apart.
    return QStringLiteral("{%1, %2} @ %3")
        .arg(QString::number(m_location, 'g', 17), QString::number(m_length, 'g', 17),
             QString::number(m_rate, 'g', 17));
}
