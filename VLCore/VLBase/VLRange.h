// VLRange: a span of time in seconds (start and length, doubles) with a sample rate
// that gives its frame views.
//
// A value type: copy it freely. Times may be negative or the length negative while a
// caller moves one edge past the other; `isEmpty` and the clipping operations treat
// such a range as empty. The frame views are unsigned 32-bit frame numbers:
//   frame(t) = t × rate rounded to the nearest integer, halves away from zero,
//   clamped to 0 ... 4294967295 (negative, NaN and rate 0 give 0).
// `sampleStart` is frame(start), `sampleEnd` frame(end) and `sampleLength` their
// difference, so a range made from frames (`rangeWithSampleStart`) gives back the same
// frames at any rate, and the frames of adjacent ranges tile without gap or overlap.
// Everything but state, fromState/fromVariant and description is real-time safe (no
// allocation, no locks), so the render thread may build and clip ranges.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>

class VLLabel;

// A frame span: first frame and frame count.
struct VLSampleRange {
    uint32_t location = 0;
    uint32_t length = 0;
    // One past the last frame, in 64 bits so it never wraps.
    uint64_t end() const { return uint64_t(location) + length; }
    bool operator==(const VLSampleRange &) const = default;
};

class VLRange {
public:
    // Empty at 0, rate 0.
    VLRange() = default;
    VLRange(double location, double length, double rate = 0.0)
        : m_location(location), m_length(length), m_rate(rate) {}

    static VLRange rangeWithLocation(double location, double length, double rate = 0.0);
    static VLRange rangeWithStart(double start, double end, double rate = 0.0);
    // From 0 over `length` seconds.
    static VLRange rangeWithLength(double length, double rate = 0.0);
    // From 0 over the largest finite length (DBL_MAX): includes every time >= 0 and
    // stays finite through arithmetic and property lists; frame views saturate.
    static VLRange rangeWithAllTime(double rate = 0.0);
    // Frames at a rate, converted exactly enough that the frame views give them back.
    // A rate of 0 (or less) gives an empty range at 0 with that rate.
    static VLRange rangeWithSampleStart(uint32_t start, uint32_t length, double rate);
    // At the label's position, as long as the label (0 for a point label). Defined with
    // the labels (VLLabel.cpp): only code that links the audio-file library may call it.
    static VLRange rangeWithLabel(const VLLabel &label);

    // --- times (seconds)
    double location() const { return m_location; }
    double start() const { return m_location; }
    double length() const { return m_length; }
    double end() const { return m_location + m_length; }
    double rate() const { return m_rate; }

    void setRate(double rate) { m_rate = rate; }
    // Moves the range; the length stays.
    void setLocation(double location) { m_location = location; }
    // Moves the start edge; the end stays.
    void setStart(double start);
    // Moves the end edge; the start stays.
    void setEnd(double end) { m_length = end - m_location; }
    void setLength(double length) { m_length = length; }

    bool isEmpty() const { return !(m_length > 0.0); }
    bool isAllTime() const;

    // --- frame views at `rate` (see the class comment)
    uint32_t sampleStart() const;
    uint32_t sampleEnd() const;
    uint32_t sampleLength() const;
    VLSampleRange sampleRange() const { return {sampleStart(), sampleLength()}; }
    // Frame setters convert at `rate`; they do nothing while the rate is not positive.
    void setSampleStart(uint32_t frame);    // like setStart: the end stays
    void setSampleEnd(uint32_t frame);      // like setEnd
    void setSampleLength(uint32_t frames);  // like setLength

    // --- relations (closed intervals: both edges belong to the range)
    bool includesLocation(double t) const;
    // Both edges of r lie in this range.
    bool includesRange(const VLRange &r) const;
    // The two share at least one time; empty (negative-length) ranges share none.
    bool intersectsRange(const VLRange &r) const;
    // Same start and length (the rate is not compared); exact comparison of the doubles.
    bool isEqualToRange(const VLRange &r) const;
    // Same start, length and rate.
    bool operator==(const VLRange &r) const;

    // --- changes
    // Grows to cover r too (a zero-length r still counts as its one point).
    void includeRange(const VLRange &r);
    VLRange unionRange(const VLRange &r) const;
    // Clips to `bounds`: each edge is clamped into it; a range wholly outside (or with
    // its end before its start) becomes empty at the nearest edge of `bounds`.
    void chokeToRange(const VLRange &bounds);
    // The part shared with r (this range's rate), empty where there is none.
    VLRange intersection(const VLRange &r) const;
    // Moves both edges inward by `amount` seconds; when they would cross, the range
    // becomes empty at its middle. A negative amount grows the range.
    void shrinkBy(double amount);
    // Moves the range by `delta` seconds (negative: earlier).
    void offsetLocation(double delta) { m_location += delta; }

    // --- state: {"location", "length", "rate"} as reals
    QVariantMap state() const;
    // False (and *out untouched) unless `state` holds "location" and "length"; a
    // missing "rate" reads 0.
    static bool fromState(const QVariantMap &state, VLRange *out);
    // A VLRange held in a QVariant, or its state dictionary.
    static bool fromVariant(const QVariant &v, VLRange *out);
    QVariant toVariant() const { return QVariant::fromValue(*this); }

    // "{start, length} @ rate", for logs and test output.
    QString description() const;

private:
    double m_location = 0.0;
    double m_length = 0.0;
    double m_rate = 0.0;
};

Q_DECLARE_METATYPE(VLRange)
