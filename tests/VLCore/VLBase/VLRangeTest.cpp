/*
 * Pins down the arithmetic of VLRange, a start and a length in seconds with a frame rate. The
 * tests go from the plain edges to the views in 32-bit frames, then to the set operations, and end
 * with saving and loading. Most doubles are compared with exact equality, so the inputs are
 * largely values whose sums are exact in binary. Inverted ranges, with the end before the start,
 * are legal values here, and several tests fix how each operation treats them.
 */
#include "VLRange.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

// Lets GoogleTest print a range in words when a comparison fails. It stays outside the unnamed
// namespace because GoogleTest finds it through the argument's type, and that lookup does not see
// into an unnamed namespace.
void PrintTo(const VLRange &r, std::ostream *os)
{
    *os << r.description().toStdString();
}

TEST(VLRangeTest, ConstructorsAndEdges)
{
    const VLRange a = VLRange::rangeWithLocation(1.5, 2.0, 48000);
    EXPECT_EQ(a.location(), 1.5);
    EXPECT_EQ(a.start(), 1.5);
    EXPECT_EQ(a.length(), 2.0);
    EXPECT_EQ(a.end(), 3.5);
    EXPECT_EQ(a.rate(), 48000);

    // rangeWithStart takes an end as its second number, unlike rangeWithLocation, which takes a
    // length: 2.0 and 5.0 give a length of 3.0. A rate left out is 0.
    const VLRange b = VLRange::rangeWithStart(2.0, 5.0);
    EXPECT_EQ(b.start(), 2.0);
    EXPECT_EQ(b.length(), 3.0);
    EXPECT_EQ(b.rate(), 0.0);

    const VLRange c = VLRange::rangeWithLength(4.0, 44100);
    EXPECT_EQ(c.start(), 0.0);
    EXPECT_EQ(c.end(), 4.0);

    // One range goes through all the setters in turn: 1..4, then 2..4, 2..3, 10..11 and at last
    // 9.5..10.5. Each step starts from the result before it, so the order matters.
    VLRange d = VLRange::rangeWithStart(1.0, 4.0);
    d.setStart(2.0); // the end stays
    EXPECT_EQ(d.start(), 2.0);
    EXPECT_EQ(d.end(), 4.0);
    d.setEnd(3.0); // the start stays
    EXPECT_EQ(d.start(), 2.0);
    EXPECT_EQ(d.length(), 1.0);
    d.setLocation(10.0); // the length stays
    EXPECT_EQ(d.end(), 11.0);
    d.offsetLocation(-0.5);
    EXPECT_EQ(d.start(), 9.5);
    EXPECT_EQ(d.length(), 1.0);

    EXPECT_TRUE(VLRange().isEmpty());
    // The length here is -2, which counts as empty just as zero does. A NaN length is empty too,
    // although NaN < 0 and NaN == 0 are both false.
    EXPECT_TRUE(VLRange::rangeWithStart(3.0, 1.0).isEmpty());
    EXPECT_TRUE(VLRange(0, kNaN).isEmpty());
    EXPECT_FALSE(c.isEmpty());
}

// Frames at several rates: rounding is to the nearest frame, halves away from zero,
// and a range made from frames gives back exactly those frames.
TEST(VLRangeTest, FrameViewsRoundHalfAwayFromZero)
{
    const double rates[] = {44100, 48000, 22050, 96000, 11025};
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        // A quarter, a half and three quarters of a frame past frame 10.
        const double frame = 1.0 / rate;
        // Times of 10.25 and 10.75 frames lie well away from a half, so the small error from 1.0 /
        // rate cannot change the result.
        EXPECT_EQ(VLRange(10.25 * frame, 0, rate).sampleStart(), 10u);
        EXPECT_EQ(VLRange(10.75 * frame, 0, rate).sampleStart(), 11u);
        // Exact halves: pick times whose product with the rate is exactly x.5.
        EXPECT_EQ(VLRange(20.5 / rate, 0, rate).sampleStart(), std::round(20.5 / rate * rate));
        // Dividing by the rate and multiplying again need not give exactly 0.5, so the expected
        // value rounds the same product instead of naming a frame.
        EXPECT_EQ(VLRange(0.5 / rate, 0, rate).sampleStart(), std::round(0.5 / rate * rate));
    }
    // Products that are exact halves in binary.
    EXPECT_EQ(VLRange(0.5, 0, 1).sampleStart(), 1u);
    EXPECT_EQ(VLRange(1.5, 0, 1).sampleStart(), 2u);
    EXPECT_EQ(VLRange(2.5, 0, 1).sampleStart(), 3u);      // not banker's rounding
    EXPECT_EQ(VLRange(0.25, 0.5, 2).sampleEnd(), 2u);     // 1.5 frames -> 2
    // One second and half a frame is 44100.5 frames, which rounds up to 44101.
    EXPECT_EQ(VLRange(1.0 / 44100 * 0.5 + 1.0, 0, 44100).sampleStart(), 44101u);
    // This is the largest double below 0.5. Adding 0.5 to it rounds to 1.0, so floor(x + 0.5)
    // would give frame 1 instead of 0.
    EXPECT_EQ(VLRange(0.49999999999999994, 0, 1).sampleStart(), 0u); // not floor(x + 0.5)
}

TEST(VLRangeTest, RangeFromFramesGivesBackTheFrames)
{
    // The rates include one that is not whole, and the frames below go up to the 32-bit limit,
    // where a small error in seconds is most likely to move a frame.
    const double rates[] = {44100, 48000, 22050, 96000, 11025, 8000, 192000, 44100.5};
    const uint32_t frames[] = {0, 1, 2, 3, 1000, 44099, (1u << 31) - 1, 1u << 31, 0xFFFFFFFEu,
                               0xFFFFFFFFu};
    for (double rate : rates) {
        for (uint32_t start : frames) {
            for (uint32_t length : frames) {
                // Skips pairs whose end does not fit in 32 bits. The sum is widened first, since
                // 0xFFFFFFFF + 1 would otherwise wrap to 0 and pass the check.
                if (uint64_t(start) + length > 0xFFFFFFFFu)
                    continue;
                SCOPED_TRACE(testing::Message() << rate << " " << start << " " << length);
                const VLRange r = VLRange::rangeWithSampleStart(start, length, rate);
                ASSERT_EQ(r.sampleStart(), start);
                ASSERT_EQ(r.sampleLength(), length);
                ASSERT_EQ(r.sampleEnd(), start + length);
                ASSERT_EQ(r.sampleRange(), (VLSampleRange{start, length}));

                VLRange s = VLRange::rangeWithLength(0, rate);
                // The end is set while the start is still 0, so the range is never inverted on the
                // way. The later check of sampleEnd also shows that moving the start left the end
                // in place.
                s.setSampleEnd(start + length);
                s.setSampleStart(start);
                ASSERT_EQ(s.sampleStart(), start);
                ASSERT_EQ(s.sampleEnd(), start + length);
            }
        }
    }
}

TEST(VLRangeTest, FrameViewsSaturate)
{
    struct Case {
        const char *name;
        VLRange range;
        uint32_t start, end, length;
    };
    // Start and end are each clamped to 0..UINT32_MAX, and the length is the difference of the
    // clamped frames, or 0 if the end comes first. "Negative start" runs from -1 to 1 second at
    // rate 10, so it has 10 frames rather than 20. With an infinite length the end saturates,
    // leaving UINT32_MAX - 10. A NaN or a rate of zero or less gives 0 throughout.
    const Case cases[] = {
        {"negative start", VLRange(-1.0, 2.0, 10), 0, 10, 10},
        {"negative range", VLRange(-5.0, 1.0, 10), 0, 0, 0},
        {"end before start", VLRange::rangeWithStart(2.0, 1.0, 10), 20, 10, 0},
        {"rate zero", VLRange(1.0, 1.0, 0), 0, 0, 0},
        {"negative rate", VLRange(1.0, 1.0, -44100), 0, 0, 0},
        {"NaN start", VLRange(kNaN, 1.0, 10), 0, 0, 0},
        {"NaN rate", VLRange(1.0, 1.0, kNaN), 0, 0, 0},
        {"infinite length", VLRange(1.0, kInf, 10), 10, UINT32_MAX, UINT32_MAX - 10},
        {"beyond 32 bits", VLRange(1e6, 1e6, 96000), UINT32_MAX, UINT32_MAX, 0},
        {"all time", VLRange::rangeWithAllTime(48000), 0, UINT32_MAX, UINT32_MAX},
        {"last frame", VLRange(4294967295.0 / 48000, 0, 48000), UINT32_MAX, UINT32_MAX, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.range.sampleStart(), c.start);
        EXPECT_EQ(c.range.sampleEnd(), c.end);
        EXPECT_EQ(c.range.sampleLength(), c.length);
    }
    // Setting frames without a rate changes nothing.
    VLRange r(1.0, 2.0, 0);
    r.setSampleStart(5);
    r.setSampleEnd(50);
    r.setSampleLength(7);
    EXPECT_EQ(r, VLRange(1.0, 2.0, 0));
    // The same range takes frame lengths once it has a rate: 7 frames at 10 per second are 0.7
    // seconds.
    r.setRate(10);
    r.setSampleLength(7);
    EXPECT_EQ(r.length(), 0.7);
}

TEST(VLRangeTest, IncludesLocationIsClosed)
{
    const VLRange r = VLRange::rangeWithStart(1.0, 3.0);
    // Both edges belong to the range, so 1.0 and 3.0 are inside. NaN is outside.
    const std::pair<double, bool> cases[] = {
        {0.999, false}, {1.0, true}, {2.0, true}, {3.0, true}, {3.0001, false}, {kNaN, false},
        {-kInf, false}, {kInf, false},
    };
    for (const auto &[t, in] : cases) {
        SCOPED_TRACE(t);
        EXPECT_EQ(r.includesLocation(t), in);
    }
    // A zero-length range still holds its one point; an inverted one holds nothing.
    EXPECT_TRUE(VLRange(2.0, 0.0).includesLocation(2.0));
    EXPECT_FALSE(VLRange::rangeWithStart(3.0, 1.0).includesLocation(2.0));

    const VLRange all = VLRange::rangeWithAllTime();
    EXPECT_TRUE(all.isAllTime());
    EXPECT_TRUE(all.includesLocation(0.0));
    EXPECT_TRUE(all.includesLocation(1e300));
    EXPECT_FALSE(all.includesLocation(-1e-9));
    // The end of "all time" is a very large finite number, not infinity, so subtracting the start
    // from it still gives an ordinary number.
    EXPECT_TRUE(std::isfinite(all.end()));
}

TEST(VLRangeTest, IncludesAndIntersects)
{
    // The label cases: a region from 1 to 3 is not within 0..2 but intersects it; a
    // region from 0 to 10 has neither edge in 4..5.
    const VLRange zeroToTwo = VLRange::rangeWithStart(0, 2);
    const VLRange oneToThree = VLRange::rangeWithStart(1, 3);
    EXPECT_FALSE(zeroToTwo.includesRange(oneToThree));
    EXPECT_TRUE(zeroToTwo.intersectsRange(oneToThree));
    EXPECT_TRUE(VLRange::rangeWithStart(0, 10).intersectsRange(VLRange::rangeWithStart(4, 5)));
    // Inclusion needs both edges inside, while intersection needs just one shared point. That is
    // why 1..3 fails the first test against 0..2 and passes the second.
    EXPECT_TRUE(VLRange::rangeWithStart(0, 10).includesRange(VLRange::rangeWithStart(4, 5)));
    EXPECT_TRUE(zeroToTwo.includesRange(zeroToTwo));
    // Touching edges share a point.
    EXPECT_TRUE(zeroToTwo.intersectsRange(VLRange::rangeWithStart(2, 4)));
    EXPECT_FALSE(zeroToTwo.intersectsRange(VLRange::rangeWithStart(2.5, 4)));
    // Both edges of this argument lie within 0..2, but it is inverted and so holds no point to
    // share.
    EXPECT_FALSE(zeroToTwo.intersectsRange(VLRange::rangeWithStart(1.5, 0.5)));
}

TEST(VLRangeTest, IncludeRangeGrowsToCover)
{
    VLRange r(2.0, 0.0, 48000); // a point, as a marker's range is
    // The other range is a point with rate 0. The result reaches from 2 to 5, a length of 3.
    r.includeRange(VLRange(5.0, 0.0));
    EXPECT_EQ(r, VLRange(2.0, 3.0, 48000)); // keeps its own rate
    r.includeRange(VLRange::rangeWithStart(1.0, 2.5));
    EXPECT_EQ(r.start(), 1.0);
    EXPECT_EQ(r.end(), 5.0);
    r.includeRange(VLRange::rangeWithStart(2.0, 3.0)); // already inside
    EXPECT_EQ(r.start(), 1.0);
    EXPECT_EQ(r.end(), 5.0);

    // The union is one continuous range, so the gap from 1 to 3 is covered as well.
    const VLRange u = VLRange::rangeWithStart(0, 1).unionRange(VLRange::rangeWithStart(3, 4));
    EXPECT_EQ(u.start(), 0.0);
    EXPECT_EQ(u.end(), 4.0);
}

TEST(VLRangeTest, ChokeToRange)
{
    const VLRange bounds = VLRange::rangeWithStart(1.0, 5.0);
    struct Case {
        const char *name;
        VLRange range;
        double start, end;
    };
    // Ranges wholly outside collapse onto the nearer edge: -3..0.5 becomes 1..1 and 6..8 becomes
    // 5..5. An inverted range keeps its clamped start and has its end raised to it, so 4..2
    // becomes 4..4.
    const Case cases[] = {
        {"inside", VLRange::rangeWithStart(2, 3), 2, 3},
        {"equal", VLRange::rangeWithStart(1, 5), 1, 5},
        {"covers", VLRange::rangeWithStart(0, 9), 1, 5},
        {"overlaps start", VLRange::rangeWithStart(0, 2), 1, 2},
        {"overlaps end", VLRange::rangeWithStart(4, 7), 4, 5},
        {"wholly before", VLRange::rangeWithStart(-3, 0.5), 1, 1},
        {"wholly after", VLRange::rangeWithStart(6, 8), 5, 5},
        {"starts past the end", VLRange::rangeWithStart(7, 7), 5, 5},
        {"inverted inside", VLRange::rangeWithStart(4, 2), 4, 4},
        {"all time", VLRange::rangeWithAllTime(), 1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy because chokeToRange changes the range, while intersection below needs
        // the untouched one. The bounds have rate 0, so finding 44100 afterwards shows that the
        // range's own rate was kept.
        VLRange r = c.range;
        r.setRate(44100);
        r.chokeToRange(bounds);
        EXPECT_EQ(r.start(), c.start);
        EXPECT_EQ(r.end(), c.end);
        EXPECT_GE(r.length(), 0.0);
        EXPECT_EQ(r.rate(), 44100);
        EXPECT_EQ(c.range.intersection(bounds).start(), c.start);
        EXPECT_EQ(c.range.intersection(bounds).end(), c.end);
    }
    // Wholly outside is empty.
    VLRange outside = VLRange::rangeWithStart(6, 8);
    outside.chokeToRange(bounds);
    EXPECT_TRUE(outside.isEmpty());
}

TEST(VLRangeTest, ShrinkBy)
{
    VLRange r = VLRange::rangeWithStart(1.0, 5.0);
    // The amount is taken off at both ends, so 1..5 becomes 2..4 and the length falls by 2. A
    // negative amount grows the range in the same way.
    r.shrinkBy(1.0);
    EXPECT_EQ(r.start(), 2.0);
    EXPECT_EQ(r.end(), 4.0);
    r.shrinkBy(-0.5);
    EXPECT_EQ(r.start(), 1.5);
    EXPECT_EQ(r.end(), 4.5);
    // Taking 10 from each side of 1.5..4.5 would give 11.5 and -5.5. The edges have crossed, so
    // the range collapses to the midpoint, 3.0.
    r.shrinkBy(10.0); // crosses: empty at the middle
    EXPECT_TRUE(r.isEmpty());
    EXPECT_EQ(r.start(), 3.0);
    EXPECT_EQ(r.length(), 0.0);
}

TEST(VLRangeTest, Equality)
{
    // isEqualToRange ignores the rate, while == includes it. Neither allows a tolerance: the last
    // check tells lengths apart that differ by 0.0000001.
    EXPECT_TRUE(VLRange(1, 2, 44100).isEqualToRange(VLRange(1, 2, 48000)));
    EXPECT_FALSE(VLRange(1, 2, 44100) == VLRange(1, 2, 48000));
    EXPECT_TRUE(VLRange(1, 2, 44100) == VLRange(1, 2, 44100));
    EXPECT_FALSE(VLRange(1, 2).isEqualToRange(VLRange(1, 2.0000001)));
}

TEST(VLRangeTest, StateRoundTrip)
{
    const VLRange ranges[] = {VLRange(1.25, 3.5, 44100), VLRange::rangeWithAllTime(96000), VLRange(),
                              VLRange(-2, 1e-9, 11025)};
    for (const VLRange &r : ranges) {
        SCOPED_TRACE(r.description().toStdString());
        const QVariantMap state = r.state();
        // The map sorts its keys, hence the alphabetical order. These names are the saved form, so
        // renaming one makes older saved states unreadable.
        EXPECT_EQ(state.keys(), (QStringList{"length", "location", "rate"}));
        VLRange back;
        ASSERT_TRUE(VLRange::fromState(state, &back));
        EXPECT_EQ(back, r);
        VLRange viaVariant;
        // fromVariant takes what toVariant returns and also a plain state map, and both must give
        // back the exact range, including the rate.
        ASSERT_TRUE(VLRange::fromVariant(r.toVariant(), &viaVariant));
        EXPECT_EQ(viaVariant, r);
        ASSERT_TRUE(VLRange::fromVariant(QVariant(state), &viaVariant));
        EXPECT_EQ(viaVariant, r);
    }
    // Starts with values that no input below contains, so a partial write by any failed load would
    // show in the last comparison. The inputs are a map without a length, a location that is a
    // list, and a text instead of a map.
    VLRange untouched(7, 7, 7);
    EXPECT_FALSE(VLRange::fromState({{"location", 1.0}}, &untouched));
    EXPECT_FALSE(VLRange::fromState({{"location", QVariantList{}}, {"length", 1.0}}, &untouched));
    EXPECT_FALSE(VLRange::fromVariant(QStringLiteral("0 1"), &untouched));
    EXPECT_EQ(untouched, VLRange(7, 7, 7));
    // Texts and integers read through the property-list accessors; no rate reads 0.
    VLRange fromText;
    // The text "1.5" and the integer 2 both convert to doubles, and the missing rate does not make
    // the load fail.
    ASSERT_TRUE(VLRange::fromState({{"location", "1.5"}, {"length", 2}}, &fromText));
    EXPECT_EQ(fromText, VLRange(1.5, 2.0, 0));
}
