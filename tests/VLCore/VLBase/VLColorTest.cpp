#include "VLColor.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// IEEE 754 single precision, little-endian, written out by hand: 0.15f is 0x3E19999A,
// 0.5f 0x3F000000, 1.0f 0x3F800000.
const QByteArray kDefaultBytes = QByteArray::fromHex("9a99193e" "9a99193e" "0000003f" "0000803f");

} // namespace

TEST(VLColorTest, TheDataFormIsFourLittleEndianFloats)
{
    EXPECT_EQ(kVLDefaultWaveformColor.data(), kDefaultBytes);
    const std::optional<VLColor> back = VLColor::colorWithData(kDefaultBytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, kVLDefaultWaveformColor);
    // Values outside 0...1 are data like any other; the widgets clamp when they paint.
    const VLColor odd{-0.25f, 2.0f, 1e-30f, 0.0f};
    EXPECT_EQ(VLColor::colorWithData(odd.data()), odd);
}

TEST(VLColorTest, DataThatIsNotSixteenBytesOfFiniteValuesGivesNone)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char *what;
        QByteArray data;
    } rows[] = {
        {"empty", QByteArray()},
        {"15 bytes", kDefaultBytes.left(15)},
        {"17 bytes", kDefaultBytes + '\0'},
        {"an archive of another kind", QByteArray("streamtyped\x81\xe8\x03\x84", 15)},
        {"NaN red", VLColor{nan, 0, 0, 1}.data()},
        {"infinite alpha", VLColor{0, 0, 0, inf}.data()},
        {"negative infinite blue", VLColor{0, 0, -inf, 1}.data()},
    };
    for (const auto &row : rows)
        EXPECT_FALSE(VLColor::colorWithData(row.data).has_value()) << row.what;
}
