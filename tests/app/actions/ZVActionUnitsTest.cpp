// The shared conversions at their edges: values no float-to-integer conversion may see
// (NaN, infinities, beyond 64 bits), the four units and their script codes.
#include "ZVActionUnits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ZVActionUnits;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

// Casting a double that does not fit the integer type is undefined in C++, so NaN is pinned to 0
// and oversized values to kFrameLimit with their sign kept.
TEST(ZVActionUnitsTest, FramesStayDefined)
{
    struct Row {
        double value;
        Unit unit;
        double rate;
        // Only the percent rows give a count, since a percentage is taken of it.
        uint64_t frames;
        int64_t expected;
    };
    // Fractions are cut toward zero, not rounded or floored: 50 percent of 66151 is 33075.5 and
    // gives 33075, and -2.7 frames give -2.
    const Row rows[] = {
        {250.0, Unit::Milliseconds, 44100, 0, 11025},
        {1.5, Unit::Seconds, 48000, 0, 72000},
        {-0.25, Unit::Seconds, 44100, 0, -11025},
        {1000.9, Unit::Frames, 44100, 0, 1000},
        {-2.7, Unit::Frames, 44100, 0, -2},
        {50.0, Unit::Percent, 44100, 66151, 33075},
        {kNaN, Unit::Seconds, 44100, 0, 0},
        {kInf, Unit::Seconds, 44100, 0, kFrameLimit},
        {-kInf, Unit::Milliseconds, 44100, 0, -kFrameLimit},
        {1e300, Unit::Frames, 44100, 0, kFrameLimit},
        {1e30, Unit::Percent, 44100, 1000, kFrameLimit},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(framesForUnits(r.value, r.unit, r.rate, r.frames), r.expected);
    }
    EXPECT_EQ(framesFromSeconds(-1.0, 44100.0), -44100);
    // A count at the limit plus a file's frame count stays in 64 bits.
    EXPECT_GT(truncatedFrames(kInf) + int64_t(UINT32_MAX), 0);
}

TEST(ZVActionUnitsTest, UnitsAndCodes)
{
    struct Row {
        QVariant value;
        Unit expected;
    };
    // An index from 0 to 3 or a four-character code picks the unit; any other number, or no value,
    // falls back to seconds. Rounding 2.9 to 3 would wrongly give percent.
    const Row rows[] = {
        {0, Unit::Milliseconds},
        {qint64(0x4D4C5343), Unit::Milliseconds}, // 'MLSC'
        {1, Unit::Seconds},
        {qint64(0x53454353), Unit::Seconds}, // 'SECS'
        {2, Unit::Frames},
        {qint64(0x46524D53), Unit::Frames}, // 'FRMS'
        {3, Unit::Percent},
        {qint64(0x50455243), Unit::Percent}, // 'PERC'
        {4, Unit::Seconds},
        {-1, Unit::Seconds},
        {QVariant(), Unit::Seconds},
        {2.9, Unit::Frames}, // integers truncate
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value.toString().toStdString());
        EXPECT_EQ(unitForValue(r.value), r.expected);
    }
}

TEST(ZVActionUnitsTest, DecibelsAndNumbers)
{
    EXPECT_EQ(linearFromDecibels(0.0), 1.0f);
    // Halving the amplitude is about -6.0206 dB; the logarithm is inexact, hence the tolerance.
    EXPECT_NEAR(linearFromDecibels(-20.0 * std::log10(2.0)), 0.5f, 1e-7);
    EXPECT_TRUE(std::isnan(linearFromDecibels(kNaN)));
    // 1000 dB is a factor of 10^50, past the largest float, while -1000 dB is 10^-50, below the
    // smallest, and becomes zero.
    EXPECT_TRUE(std::isinf(linearFromDecibels(1000.0)));
    EXPECT_EQ(linearFromDecibels(-1000.0), 0.0f);

    const QStringList keys{"a", "b"};
    // The NaN under "c" is not among the keys asked about, and the text "nan" does not count as a
    // number.
    EXPECT_FALSE(hasNonFiniteNumber({{"a", 1.0}, {"b", "nan"}, {"c", kNaN}}, keys));
    EXPECT_TRUE(hasNonFiniteNumber({{"a", 1.0}, {"b", kNaN}}, keys));
    EXPECT_TRUE(hasNonFiniteNumber({{"a", -kInf}}, keys));
    // Here "a" is absent, which must not stop the check from reaching "b".
    EXPECT_TRUE(hasNonFiniteNumber({{"b", double(std::numeric_limits<float>::infinity())}}, keys));
    EXPECT_FALSE(hasNonFiniteNumber({{"a", qint64(-1)}, {"b", true}}, keys));
}
