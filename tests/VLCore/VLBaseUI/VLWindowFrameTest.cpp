/*
 * Checks the conversion between a window's QRect, whose y counts down from the top, and its stored
 * text, on a screen 800 high.
 */
#include "VLWindowFrame.h"

#include <gtest/gtest.h>

namespace {

TEST(VLWindowFrameTest, StoredFramesCountUpFromTheScreensBottom)
{
    const QRect window(10, 20, 300, 200);
    // The stored y is that of the bottom edge: 800 - 20 - 200 = 580.
    EXPECT_EQ(VLWindowFrame::stringFromRect(window, 800), QStringLiteral("{{10, 580}, {300, 200}}"));
    EXPECT_EQ(VLWindowFrame::rectFromString(QStringLiteral("{{10, 580}, {300, 200}}"), 800), window);
    EXPECT_EQ(VLWindowFrame::rectFromString(QStringLiteral(" { {10,580} , {300.4,199.6} } "), 800), window);
    // Negative origins are legal: 800 + 10 - 50 = 760.
    EXPECT_EQ(VLWindowFrame::rectFromString(QStringLiteral("{{-5, -10}, {100, 50}}"), 800), QRect(-5, 760, 100, 50));
}

TEST(VLWindowFrameTest, TextThatIsNoRectangleIsRefused)
{
    for (const char *text : {"", "garbage", "{{1, 2}, {3}}", "{{1, 2}, {0, 5}}", "{{1, 2}, {5, -5}}", "{1, 2, 3, 4}",
                             "{{1, 2}, {3, 4}} x"})
        EXPECT_FALSE(VLWindowFrame::rectFromString(QLatin1String(text), 800).has_value()) << text;
}

} // namespace
