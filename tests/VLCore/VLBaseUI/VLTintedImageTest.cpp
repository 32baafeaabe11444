#include "VLTintedImage.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>

// Each pixel's colour moves halfway to a half-transparent tint; alpha stays the pixel's own.
TEST(VLTintedImageTest, TheTintCoversOnlyWhatTheImageCovers)
{
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, QColor(255, 0, 0, 255));
    image.setPixelColor(1, 0, QColor(0, 255, 0, 128));
    image.setPixelColor(2, 0, QColor(0, 0, 0, 0));
    image.setDevicePixelRatio(2.0);

    const QImage tinted = tintedImage(image, QColor(0, 0, 255, 128));
    ASSERT_EQ(tinted.size(), image.size());
    EXPECT_EQ(tinted.devicePixelRatio(), 2.0);
    const struct {
        int x;
        int r, g, b, a;
    } rows[] = {
        {0, 127, 0, 128, 255}, // opaque red, half blue
        {1, 0, 127, 128, 128}, // half-transparent green keeps its alpha
        {2, 0, 0, 0, 0},       // transparent stays transparent
    };
    for (const auto &row : rows) {
        const QColor c = tinted.pixelColor(row.x, 0);
        // Premultiplied storage rounds each channel; 2 of 255 covers it.
        EXPECT_LE(std::abs(c.red() - row.r), 2) << row.x;
        EXPECT_LE(std::abs(c.green() - row.g), 2) << row.x;
        EXPECT_LE(std::abs(c.blue() - row.b), 2) << row.x;
        EXPECT_LE(std::abs(c.alpha() - row.a), 1) << row.x;
    }
    // The original is left as it was.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0, 255));
    EXPECT_TRUE(tintedImage(QImage(), Qt::black).isNull());
}
