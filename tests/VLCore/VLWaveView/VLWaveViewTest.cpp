// The view's geometry, zoom and scroll rules, peripherals and commands, without painting.
#include "VLWaveView.h"
#include "WaveViewFixtures.h"

#include <QScrollBar>
#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace WaveViewFixtures;

namespace {

// The owner is declared before the view, so it is destroyed after it, and the pointer handed over
// in SetUp stays valid for the view's whole life.
class VLWaveViewTest : public ::testing::Test {
protected:
    // A view W pixels wide over an owner of F frames in T seconds (no layers needed).
    void SetUp() override { view.setLayersOwner(&owner); }
    // Storing into the owner's optionals makes its totals these exact numbers, 0 included, instead
    // of the extent of its layers. The owner sends no notice, so the view has to pick up the new
    // totals at its next call.
    void size(int w, uint32_t frames, double time)
    {
        view.resize(w, 100);
        owner.frames = frames;
        owner.time = time;
    }

    TestOwner owner;
    VLWaveView view;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Inverse pairs share a setup, so an error in one direction can't hide behind the other. At zoom 4
// the window is 10 / 4 = 2.5 s wide and its start runs over the remaining 7.5 s: scroll 0.5 starts
// it at 3.75 s. At 1000 pixels, x 100 is 0.25 s further on, which gives 4.0 s, or frame 192000 at
// 48000 frames a second.
TEST_F(VLWaveViewTest, ConversionsBetweenTimeFramesAndX)
{
    const struct {
        const char *what;
        int width;
        uint32_t frames;
        double time;
        double zoom, scroll;
        std::function<double(const VLWaveView &)> convert;
        double expected;
    } rows[] = {
        // Zoom 4 at scroll 0.5: the window starts at 3/8 of 10 s.
        {"time at x", 1000, 480000, 10, 4, 0.5, [](auto &v) { return v.timeForPosition(100); }, 4.0},
        {"x of time", 1000, 480000, 10, 4, 0.5, [](auto &v) { return v.positionForTime(4.0); }, 100.0},
        {"frame at x", 1000, 480000, 10, 4, 0.5, [](auto &v) { return double(v.frameForPosition(100)); }, 192000},
        {"x of frame", 1000, 480000, 10, 4, 0.5, [](auto &v) { return v.positionForFrame(192000); }, 100.0},
        {"width of 1 s", 1000, 480000, 10, 4, 0.5, [](auto &v) { return v.lengthForTime(1.0); }, 400.0},
        {"time of 400 px", 1000, 480000, 10, 4, 0.5, [](auto &v) { return v.timeForLength(400); }, 1.0},
        // Nothing to divide by: 0.
        {"x of time, T 0", 1000, 0, 0, 1, 0, [](auto &v) { return v.positionForTime(5.0); }, 0.0},
        {"width of time, T 0", 1000, 0, 0, 1, 0, [](auto &v) { return v.lengthForTime(5.0); }, 0.0},
        {"x of frame, F 0", 1000, 0, 10, 1, 0, [](auto &v) { return v.positionForFrame(100); }, 0.0},
        {"frame at x, F 0", 1000, 0, 10, 1, 0, [](auto &v) { return double(v.frameForPosition(500)); }, 0.0},
        // A collapsed view converts as one pixel wide.
        {"time at x, W 0", 0, 480000, 10, 1, 0, [](auto &v) { return v.timeForPosition(0.5); }, 5.0},
        {"x of time, W 0", 0, 480000, 10, 1, 0, [](auto &v) { return v.positionForTime(5.0); }, 0.5},
        {"frame at x, W 0", 0, 480000, 10, 1, 0, [](auto &v) { return double(v.frameForPosition(0.5)); }, 240000},
        {"time of width, W 0", 0, 480000, 10, 1, 0, [](auto &v) { return v.timeForLength(1.0); }, 10.0},
        // Frames saturate.
        {"frame left of the view", 1000, 480000, 10, 1, 0, [](auto &v) { return double(v.frameForPosition(-50)); }, 0},
        {"frame far right", 1000, UINT32_MAX, 1e5, 1, 0, [](auto &v) { return double(v.frameForPosition(1e12)); },
         double(UINT32_MAX)},
        {"frame of NaN", 1000, 480000, 10, 1, 0, [](auto &v) { return double(v.frameForPosition(kNaN)); }, 0},
        {"frame of -inf", 1000, 480000, 10, 1, 0,
         [](auto &v) { return double(v.frameForPosition(-std::numeric_limits<double>::infinity())); }, 0},
    };
    for (const auto &row : rows) {
        size(row.width, row.frames, row.time);
        // The zoom goes first, because a zoom that comes to 1 puts the scroll back to 0.
        view.setHorizontalZoom(row.zoom);
        view.setHorizontalScroll(row.scroll);
        // The zoom is clamped by frames and width. If a row's zoom were cut, its conversion would
        // be measured in another window, so the test stops here.
        ASSERT_EQ(view.horizontalZoom(), row.zoom) << row.what;
        // The tolerance is relative above 1 and absolute below it: 192000 may be off by 1.92e-4,
        // an expected 0 by 1e-9.
        EXPECT_NEAR(row.convert(view), row.expected, 1e-9 * std::max(1.0, std::fabs(row.expected))) << row.what;
        // Back to 1 while this row's size still holds, so that the next row doesn't resize under a
        // leftover zoom.
        view.setHorizontalZoom(1.0);
    }
}

// The largest zoom is the integer part of 8F / W, but at least 1. For 480000 frames on 1000 pixels
// that is 3840: the window then holds 125 frames, 8 pixels each. With 100 frames 8F / W is 0.8, so
// only zoom 1 is left. A width of 0 counts as 1 pixel.
TEST_F(VLWaveViewTest, HorizontalZoomClampsToOneFramePerEightPixels)
{
    const struct {
        const char *what;
        int width;
        uint32_t frames;
        double asked;
        double expected;
    } rows[] = {
        {"shorter than W / 8 frames", 1000, 100, 5.0, 1.0},
        {"no frames takes any zoom", 1000, 0, 1e6, 1e6},
        {"no frames, below 1", 1000, 0, 0.25, 1.0},
        {"at most 8F / W", 1000, 480000, 5000.0, 3840.0},
        {"its integer part", 1000, 480001, 5000.0, 3840.0},
        {"inside the range", 1000, 480000, 12.5, 12.5},
        {"below 1", 1000, 480000, 0.5, 1.0},
        // 8F / W beyond the int range: the integer part is taken in double.
        {"2^32 - 1 frames on one pixel", 1, UINT32_MAX, 1e12, std::floor(8.0 * UINT32_MAX)},
        {"collapsed view", 0, 480000, 1e12, 3840000.0},
    };
    for (const auto &row : rows) {
        size(row.width, row.frames, 10.0);
        // Starting from 1 keeps a row from passing on the zoom of the row before.
        view.setHorizontalZoom(1.0);
        view.setHorizontalZoom(row.asked);
        EXPECT_EQ(view.horizontalZoom(), row.expected) << row.what;
    }
    size(1000, 480000, 10.0);
    view.setHorizontalZoom(12.5);
    // NaN is ignored and the old zoom stays, unlike the scrolls, where NaN goes to the upper end.
    view.setHorizontalZoom(kNaN);
    EXPECT_EQ(view.horizontalZoom(), 12.5);
    EXPECT_EQ(view.maximumHorizontalZoom(), 3840.0);
    // With no frames the maximum reads 0, which stands for no upper limit: the table above has
    // such an owner accept 1e6. Code that divides by the maximum or clamps to it must treat 0
    // apart.
    size(1000, 0, 10.0);
    EXPECT_EQ(view.maximumHorizontalZoom(), 0.0);
}

// The steps form a chain, each starting from the zooms the one before left, so their order
// matters. Horizontal steps multiply or divide by 1.5 and vertical ones by 2. Both zooms are
// checked after each step, which also shows that a command leaves the other axis alone.
TEST_F(VLWaveViewTest, ZoomCommandsStepAndReachTheLimits)
{
    size(1000, 480000, 10.0);
    const struct {
        void (VLWaveView::*command)();
        double horizontal, vertical;
    } steps[] = {
        {&VLWaveView::hZoomIn, 1.5, 1}, {&VLWaveView::hZoomIn, 2.25, 1}, {&VLWaveView::hZoomOut, 1.5, 1},
        {&VLWaveView::hZoomInAll, 3840, 1}, {&VLWaveView::hZoomOutAll, 1, 1}, {&VLWaveView::vZoomIn, 1, 2},
        {&VLWaveView::vZoomOut, 1, 1}, {&VLWaveView::vZoomOut, 1, 1}, {&VLWaveView::vZoomInAll, 1, 128},
        {&VLWaveView::vZoomIn, 1, 128}, {&VLWaveView::vZoomOutAll, 1, 1},
    };
    // Exact comparison works because 1.5, 2.25 and the powers of 2 have exact binary forms.
    for (const auto &step : steps) {
        (view.*step.command)();
        EXPECT_EQ(view.horizontalZoom(), step.horizontal);
        EXPECT_EQ(view.verticalZoom(), step.vertical);
    }
}

TEST_F(VLWaveViewTest, VerticalZoomClampsAndOneResetsTheScroll)
{
    size(1000, 480000, 10.0);
    view.setVerticalZoom(0.25);
    EXPECT_EQ(view.verticalZoom(), 1.0);
    view.setVerticalZoom(1000.0);
    EXPECT_EQ(view.verticalZoom(), 128.0);
    // A zoom above 1 and a scroll other than 0 come first, so that the reset to 0 can be seen.
    view.setVerticalZoom(4.0);
    view.setVerticalScroll(0.5);
    view.setVerticalZoom(1.0);
    EXPECT_EQ(view.verticalScroll(), 0.0);
}

// Vertical scroll runs from -1 to 1, or from 0 to 1 when rectified, and horizontal scroll from 0
// to 1. NaN ends at 1 on both axes. The zooms are still 1 here: coming to zoom 1 resets a scroll,
// but a scroll set afterwards is kept.
TEST_F(VLWaveViewTest, ScrollsClamp)
{
    size(1000, 480000, 10.0);
    const struct {
        const char *what;
        bool rectified;
        double asked, vertical;
    } vertical[] = {
        {"above 1", false, 1.5, 1.0},   {"below -1", false, -3.0, -1.0}, {"NaN", false, kNaN, 1.0},
        {"rectified below 0", true, -3.0, 0.0}, {"rectified inside", true, 0.25, 0.25},
    };
    for (const auto &row : vertical) {
        view.setRectified(row.rectified);
        // No row expects 0.125, so a setter that merely ignored the value asked for would fail.
        view.setVerticalScroll(0.125);
        view.setVerticalScroll(row.asked);
        EXPECT_EQ(view.verticalScroll(), row.vertical) << row.what;
    }
    // Turning rectified on raises a negative scroll to 0.
    view.setRectified(false);
    // The scroll has to turn negative before rectified goes on, since with it on the setter would
    // already stop at 0.
    view.setVerticalScroll(-0.5);
    view.setRectified(true);
    EXPECT_EQ(view.verticalScroll(), 0.0);

    const std::pair<double, double> horizontal[] = {{1.5, 1.0}, {-3.0, 0.0}, {kNaN, 1.0}, {0.25, 0.25}};
    for (const auto &[asked, expected] : horizontal) {
        // As above, the starting value is one that no row expects.
        view.setHorizontalScroll(0.5);
        view.setHorizontalScroll(asked);
        EXPECT_EQ(view.horizontalScroll(), expected) << asked;
    }
}

// The time under x stays there, to 1e-6 pixel, also deep into a long file where a float
// scroll would move by pixels.
TEST_F(VLWaveViewTest, ZoomFocusedOnATimeKeepsItsX)
{
    // In the first row 5.0 s lies at x 800 of 1600. Zoom 4 shows 2.5 s, so the window must start
    // at 3.75 s, which is scroll 3.75 / 7.5 = 0.5. The rows are chosen so that the new start stays
    // within the file; otherwise the scroll clamp would shift the time. The focus may lie outside
    // the window: in the last row its x is about -250500.
    const struct {
        const char *what;
        uint32_t frames;
        double time;
        double zoom, scroll, newZoom, focus;
    } rows[] = {
        {"zoom in at the middle", 480000, 10, 1, 0, 4, 5.0},
        {"zoom in off-centre", 480000, 10, 2, 0.3, 7.5, 6.1},
        {"zoom out", 480000, 10, 8, 0.9, 3, 8.8},
        {"10 min at the largest zoom", 28800000, 600, 100, 0.999, 1e9, 599.123456},
        {"an hour at the largest zoom", 172800000, 3600, 1000, 0.5, 1e9, 1234.5678901},
    };
    for (const auto &row : rows) {
        // The width of 1600 turns the 1e9 asked for into 144000 for ten minutes and 864000 for an
        // hour. A pixel is then about 2.6e-6 s, while a float scroll near 1 moves in steps of
        // 6e-8, which over 600 s is some 14 pixels.
        size(1600, row.frames, row.time);
        view.setHorizontalZoom(row.zoom);
        view.setHorizontalScroll(row.scroll);
        const double before = view.positionForTime(row.focus);
        view.setHorizontalZoom(row.newZoom, row.focus);
        EXPECT_NEAR(view.positionForTime(row.focus), before, 1e-6) << row.what;
        view.setHorizontalZoom(1.0);
    }
    // Where the zoom comes to 1 the scroll is 0, so that the next zoom-in opens at the start.
    size(1600, 480000, 10.0);
    view.setHorizontalZoom(4.0);
    view.setHorizontalScroll(0.75);
    // The zoom asked for is clamped to 1 first, and the reset of the scroll then wins over the
    // focus time.
    view.setHorizontalZoom(0.5, 9.0);
    EXPECT_EQ(view.horizontalZoom(), 1.0);
    EXPECT_EQ(view.horizontalScroll(), 0.0);
}

// At zoom 4 a page adds 1 / 4 to the scroll. The start has 7.5 s to run over, so a page moves it
// by 1.875 s, three quarters of the 2.5 s window. The second page up would pass 0 and is clamped
// there.
TEST_F(VLWaveViewTest, PagesAndScrollingATimeIntoView)
{
    size(1000, 480000, 10.0);
    view.hScrollPageDown(); // zoom 1: nothing
    EXPECT_EQ(view.horizontalScroll(), 0.0);
    view.setHorizontalZoom(4.0);
    view.hScrollPageDown();
    EXPECT_EQ(view.horizontalScroll(), 0.25);
    view.hScrollPageUp();
    view.hScrollPageUp();
    EXPECT_EQ(view.horizontalScroll(), 0.0);

    // start and end are those of the last rendering; without layers none runs, so they
    // are 0 and every time lies after the window.
    view.scrollPositionToVisible(6.0);
    // The time ends up in the middle of the window: 6.0 s is 0.6 of the file, half a window is
    // 0.125, and the start runs over 1 - 1 / 4 = 0.75. Scroll 0.6333 starts the window at 4.75 s,
    // so it spans 4.75 to 7.25 s.
    EXPECT_DOUBLE_EQ(view.horizontalScroll(), (0.6 - 0.125) / 0.75);
}

TEST_F(VLWaveViewTest, ScrollerHitsMapToParts)
{
    size(1000, 480000, 10.0);
    QScrollBar scroller(Qt::Horizontal);
    view.setHScroller(&scroller);
    view.setHorizontalZoom(4.0);
    // A page is 1 / zoom = 0.25 of the scroll and a single step a fortieth of that, 0.00625. From
    // 0.9 a page would reach 1.15 and is clamped to 1.
    const struct {
        QAbstractSlider::SliderAction action;
        double from, expected;
    } rows[] = {
        {QAbstractSlider::SliderPageStepAdd, 0.5, 0.75},
        {QAbstractSlider::SliderPageStepSub, 0.5, 0.25},
        {QAbstractSlider::SliderSingleStepAdd, 0.5, 0.50625},
        {QAbstractSlider::SliderSingleStepSub, 0.5, 0.49375},
        {QAbstractSlider::SliderPageStepAdd, 0.9, 1.0},
        {QAbstractSlider::SliderToMinimum, 0.5, 0.5}, // other actions keep the scroll
    };
    for (const auto &row : rows) {
        view.setHorizontalScroll(row.from);
        // Brings the scroller to the row's starting scroll, so that the action begins from the
        // same place in both.
        view.updatePeripherals();
        scroller.triggerAction(row.action);
        EXPECT_NEAR(view.horizontalScroll(), row.expected, 1e-8) << row.action;
        // The scroller ends where the view is, not where its own step took it.
        EXPECT_NEAR(double(scroller.value()) / scroller.maximum(), view.horizontalScroll(), 1e-8) << row.action;
    }
    // The knob, dragged.
    scroller.setSliderPosition(scroller.maximum() / 5);
    EXPECT_NEAR(view.horizontalScroll(), 0.2, 1e-8);

    // The vertical scroller runs opposite to the vertical scroll, and does nothing at zoom 1.
    QScrollBar vertical(Qt::Vertical);
    // With u the scroller's value over its maximum, the scroll is 1 - 2u, or 1 - u when rectified.
    // So u 0.75 means -0.5 in the first case and 0.25 in the second.
    view.setVScroller(&vertical);
    vertical.triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(view.verticalScroll(), 0.0);
    view.setVerticalZoom(4.0);
    view.setVerticalScroll(0.0);
    vertical.triggerAction(QAbstractSlider::SliderPageStepAdd); // u 0.5 -> 0.75
    EXPECT_NEAR(view.verticalScroll(), -0.5, 1e-8);
    // The scroll is -0.5 at this point, and turning rectified on raises it to 0, the lower end of
    // its range, which is the far end of the scroller.
    view.setRectified(true); // scroll 0, scroller at 1
    vertical.triggerAction(QAbstractSlider::SliderPageStepSub); // u 1 -> 0.75
    EXPECT_NEAR(view.verticalScroll(), 0.25, 1e-8);
}

// Sliders run from 0 to 1000 on a logarithmic scale, 1000 × log zoom / log largest zoom, so equal
// moves multiply the zoom equally. Scrollers show the visible part as the knob's length and the
// scroll as its position.
TEST_F(VLWaveViewTest, PeripheralsFollowZoomAndScroll)
{
    size(1000, 480000, 10.0);
    QSlider hSlider, vSlider;
    QScrollBar hScroller(Qt::Horizontal), vScroller(Qt::Vertical);
    view.setHZoomSlider(&hSlider);
    view.setVZoomSlider(&vSlider);
    view.setHScroller(&hScroller);
    view.setVScroller(&vScroller);
    view.setHorizontalZoom(std::sqrt(3840.0));
    view.setHorizontalScroll(0.25);
    view.setVerticalZoom(8.0);
    view.setVerticalScroll(0.5);
    view.updatePeripherals();

    // The knob's share of the whole track, which must equal the visible share of the wave, 1 /
    // zoom.
    const auto proportion = [](const QScrollBar &s) {
        return double(s.pageStep()) / (s.maximum() - s.minimum() + s.pageStep());
    };
    EXPECT_EQ(hSlider.value(), 500); // log ratio 1/2
    EXPECT_EQ(vSlider.value(), 429); // log 8 / log 128 = 3/7
    EXPECT_NEAR(proportion(hScroller), 1.0 / std::sqrt(3840.0), 1e-8);
    EXPECT_NEAR(double(hScroller.value()) / hScroller.maximum(), 0.25, 1e-8);
    EXPECT_NEAR(proportion(vScroller), 1.0 / 8.0, 1e-8);
    EXPECT_NEAR(double(vScroller.value()) / vScroller.maximum(), 0.25, 1e-8); // (1 - 0.5) / 2
    EXPECT_TRUE(hSlider.isEnabled() && vSlider.isEnabled() && hScroller.isEnabled() && vScroller.isEnabled());

    // Moving a slider zooms logarithmically.
    hSlider.setValue(1000);
    // Both ends must be hit exactly, without a rounding error from the logarithm, so that full
    // travel gives the true limits.
    EXPECT_EQ(view.horizontalZoom(), 3840.0);
    vSlider.setValue(0);
    EXPECT_EQ(view.verticalZoom(), 1.0);

    // Scrollers are enabled only when zoomed; sliders rest at 0 where the largest zoom is 1.
    view.setHorizontalZoom(1.0);
    // 8 × 100 / 1000 is below 1, so the largest zoom is 1 and its logarithm 0. The slider position
    // can't come from the ratio here and is set to 0.
    owner.frames = 100;
    view.updatePeripherals();
    EXPECT_FALSE(hScroller.isEnabled());
    EXPECT_FALSE(vScroller.isEnabled());
    EXPECT_EQ(hSlider.value(), 0);
    EXPECT_TRUE(hSlider.isEnabled());

    // An empty owner disables the sliders; one that cannot draw disables all four.
    owner.frames = 0;
    view.updatePeripherals();
    EXPECT_EQ(hSlider.value(), 0);
    EXPECT_FALSE(hSlider.isEnabled());
    owner.frames = 480000;
    // Frames are back and the horizontal zoom is 4, so the sliders and the horizontal scroller
    // have no other reason to be off. The vertical zoom is still 1.
    owner.canDraw = false;
    view.setHorizontalZoom(4.0);
    view.updatePeripherals();
    EXPECT_FALSE(hSlider.isEnabled() || vSlider.isEnabled() || hScroller.isEnabled() || vScroller.isEnabled());
}

// The three settings made first decide which rows are checked. A title that begins with Show or
// Hide is replaced as a whole to name the action the item would now take, and carries no check
// mark. Any other title is returned as it came, with the setting as its check mark. The prefix is
// case-sensitive, as "show loops" shows.
TEST_F(VLWaveViewTest, MenuValidation)
{
    view.setAverage(true);
    view.setShowMarkers(true);
    view.setType(VLWaveView::RMS);
    const struct {
        const char *selector;
        const char *title;
        bool enabled;
        const char *newTitle;
        bool checked;
    } rows[] = {
        {"toggleAverage:", "Average Channels", true, "Average Channels", true},
        {"toggleRectified:", "Rectified", true, "Rectified", false},
        {"toggleOutline:", "Outline", true, "Outline", false},
        {"toggleSampleDots:", "Sample Dots", true, "Sample Dots", false},
        {"changeTypeToPeak:", "Peak", true, "Peak", false},
        {"changeTypeToRMS:", "RMS", true, "RMS", true},
        {"changeTypeToMean:", "Mean", true, "Mean", false},
        // A shown kind reads "Hide", a hidden one "Show"; other titles get the check mark.
        {"toggleShowMarkers:", "Show Markers", true, "Hide Markers", false},
        {"toggleShowMarkers:", "Hide these", true, "Hide Markers", false},
        {"toggleShowMarkers:", "Markers", true, "Markers", true},
        {"toggleShowRegions:", "Hide Regions", true, "Show Regions", false},
        {"toggleShowIndexes:", "Indexes", true, "Indexes", false},
        {"toggleShowTracks:", "Sho", true, "Sho", false}, // too short for either prefix
        {"toggleShowLoops:", "show loops", true, "show loops", false},
        // Everything else is off unless a subclass answers it.
        {"hZoomIn:", "Zoom In", false, "Zoom In", false},
        {"copy:", "Copy", false, "Copy", false},
        {"", "", false, "", false},
    };
    for (const auto &row : rows) {
        const VLValidation v = view.validate(QString::fromLatin1(row.selector), QString::fromLatin1(row.title));
        EXPECT_EQ(v.enabled, row.enabled) << row.selector << " " << row.title;
        EXPECT_EQ(v.title, QString::fromLatin1(row.newTitle)) << row.selector << " " << row.title;
        EXPECT_EQ(v.checked, row.checked) << row.selector << " " << row.title;
    }
}

// Types 0 to 5 each switch one kind of label. Once all six are on, every named getter must be
// true; this doesn't pin down which number belongs to which getter.
TEST_F(VLWaveViewTest, LabelKindsByType)
{
    for (int type = 0; type < 6; ++type) {
        view.setShowLabels(true, type);
        EXPECT_TRUE(view.showLabelsOfType(type)) << type;
    }
    EXPECT_TRUE(view.showMarkers() && view.showSlices() && view.showRegions() && view.showLoops() &&
                view.showTracks() && view.showIndexes());
    view.toggleShowLoops();
    EXPECT_FALSE(view.showLoops());
    // Types outside 0 to 5 are ignored when set and read as hidden, so they must not reach a
    // neighbouring kind.
    view.setShowLabels(true, 6);
    view.setShowLabels(true, -1);
    EXPECT_FALSE(view.showLabelsOfType(6));
    EXPECT_FALSE(view.showLabelsOfType(-1));
}
