// Label heads, bars and hit testing against their geometry.
#include "VLLabelDrawing.h"
#include "VLLabelList.h"
#include "WaveViewFixtures.h"

#include <gtest/gtest.h>

using namespace WaveViewFixtures;

namespace {

class VLLabelDrawingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner.frames = 480000;
        owner.time = 10.0;
        view.setLayersOwner(&owner);
        view.resize(1000, 200);
    }

    TestOwner owner;
    RecordingView view;
};

const VLColor kGreen{0, 1, 0, 1};

} // namespace

TEST_F(VLLabelDrawingTest, KindsHaveTheirImagesAndColours)
{
    const struct {
        int type;
        std::optional<VLColor> color;
        QSize head, startHead, endHead;
    } rows[] = {
        {0, kGreen, {9, 12}, {}, {}},
        {1, VLColor{1, 0.5f, 0, 1}, {9, 12}, {}, {}},
        {2, VLColor{1, 0, 0, 1}, {9, 12}, {12, 12}, {12, 12}},
        {3, VLColor{0, 0, 1, 1}, {9, 12}, {12, 12}, {12, 12}},
        {4, std::nullopt, {9, 12}, {12, 12}, {12, 12}},
        {5, std::nullopt, {9, 12}, {}, {}},
        {-1, std::nullopt, {}, {}, {}},
    };
    const auto sizeOf = [](const QImage &i) { return i.isNull() ? QSize() : i.size(); };
    for (const auto &row : rows) {
        EXPECT_EQ(VLLabelDrawing::color(row.type), row.color) << row.type;
        for (const bool selected : {false, true}) {
            EXPECT_EQ(sizeOf(VLLabelDrawing::headImage(row.type, selected)), row.head) << row.type;
            EXPECT_EQ(sizeOf(VLLabelDrawing::startHeadImage(row.type, selected)), row.startHead) << row.type;
            EXPECT_EQ(sizeOf(VLLabelDrawing::endHeadImage(row.type, selected)), row.endHead) << row.type;
        }
    }
    // Tracks take the index head; a selected head is a tinted copy, made once.
    EXPECT_EQ(VLLabelDrawing::headImage(4).cacheKey(), VLLabelDrawing::headImage(5).cacheKey());
    const QImage plain = VLLabelDrawing::headImage(0), selected = VLLabelDrawing::headImage(0, true);
    EXPECT_NE(plain, selected);
    EXPECT_EQ(selected.cacheKey(), VLLabelDrawing::headImage(0, true).cacheKey());
    EXPECT_FALSE(VLLabelDrawing::lockImage().isNull());
    EXPECT_FALSE(VLLabelDrawing::burnBarPattern().isNull());
}

// A point head is 9 x 12 from trunc(x - 4); a range's start head 12 x 12 from trunc(x - 4)
// and its end head from trunc(x - 7). (0, 0) hides a head.
TEST_F(VLLabelDrawingTest, HeadRectanglesAndCentres)
{
    VLMarker marker;
    VLRegion region;
    VLLabelDrawing::setHeadPosition(marker, QPointF(100.7, 50), view);
    VLLabelDrawing::setStartHeadPosition(region, QPointF(100.7, 50), view);
    VLLabelDrawing::setEndHeadPosition(region, QPointF(200.2, 50), view);
    EXPECT_EQ(marker.headRect(), (VLLabelRect{96, 50, 9, 12}));
    EXPECT_EQ(region.headRect(), (VLLabelRect{96, 50, 12, 12}));
    EXPECT_EQ(region.endHeadRect(), (VLLabelRect{193, 50, 12, 12}));
    // A point label has one head for any part; a range label two, and none beyond them.
    EXPECT_EQ(VLLabelDrawing::headRectForPart(marker, 1), marker.headRect());
    EXPECT_EQ(VLLabelDrawing::headRectForPart(region, 0), region.headRect());
    EXPECT_EQ(VLLabelDrawing::headRectForPart(region, 1), region.endHeadRect());
    EXPECT_EQ(VLLabelDrawing::headRectForPart(region, 2), VLLabelRect{});
    VLLabelDrawing::setHeadRectForPart(region, VLLabelRect{1, 2, 3, 4}, 2);
    EXPECT_EQ(region.headRect(), (VLLabelRect{96, 50, 12, 12}));
    EXPECT_EQ(region.endHeadRect(), (VLLabelRect{193, 50, 12, 12}));
    EXPECT_EQ(VLLabelDrawing::headCenterForPart(marker, 1), 4.0);
    EXPECT_EQ(VLLabelDrawing::headCenterForPart(region, 0), 4.0);
    EXPECT_EQ(VLLabelDrawing::headCenterForPart(region, 1), 7.0);
    EXPECT_EQ(VLLabelDrawing::headWidth(marker), 9.0);
    EXPECT_EQ(VLLabelDrawing::headWidth(region), 12.0);

    // Hidden at (0, 0): never drawn, never hit.
    VLLabelDrawing::setHeadPosition(marker, QPointF(0, 0), view);
    EXPECT_EQ(marker.headRect(), VLLabelRect{});
    RecordingCanvas canvas;
    VLLabelDrawing::drawHead(marker, canvas, view.bounds(), true);
    EXPECT_TRUE(canvas.calls().empty());
    EXPECT_EQ(VLLabelDrawing::partAtPoint(marker, QPointF(0, 0)), -1);
}

// The selected or plain image at 0.8 (0.3 disabled) at the head's corner, and for a locked
// label the lock mark at 0.5, 2 pixels in (5 on an end head) and 5 up.
TEST_F(VLLabelDrawingTest, HeadsWithTheirLockMarks)
{
    VLMarker marker;
    marker.setLocked(true);
    marker.setSelected(true);
    VLLabelDrawing::setHeadPosition(marker, QPointF(100.7, 50), view);
    VLLoop loop;
    loop.setLocked(true);
    VLLabelDrawing::setStartHeadPosition(loop, QPointF(300, 20), view);
    VLLabelDrawing::setEndHeadPosition(loop, QPointF(400, 20), view);
    const qint64 lock = VLLabelDrawing::lockImage().cacheKey();
    const struct {
        const VLLabel *label;
        bool enabled;
        std::vector<std::tuple<qint64, QPointF, double>> images;
    } rows[] = {
        {&marker, true, {{VLLabelDrawing::headImage(0, true).cacheKey(), {96, 50}, 0.8}, {lock, {98, 55}, 0.5}}},
        {&marker, false, {{VLLabelDrawing::headImage(0, true).cacheKey(), {96, 50}, 0.3}, {lock, {98, 55}, 0.5}}},
        {&loop, true,
         {{VLLabelDrawing::startHeadImage(3).cacheKey(), {296, 20}, 0.8},
          {lock, {298, 25}, 0.5},
          {VLLabelDrawing::endHeadImage(3).cacheKey(), {393, 20}, 0.8},
          {lock, {398, 25}, 0.5}}},
    };
    for (const auto &row : rows) {
        RecordingCanvas canvas;
        VLLabelDrawing::drawHead(*row.label, canvas, view.bounds(), row.enabled);
        ASSERT_EQ(canvas.calls().size(), row.images.size());
        for (size_t i = 0; i < row.images.size(); ++i) {
            const CanvasCall &c = canvas.calls()[i];
            EXPECT_EQ(c.kind, CanvasCall::Image);
            EXPECT_EQ(c.imageKey, std::get<0>(row.images[i])) << i;
            EXPECT_EQ(c.from, std::get<1>(row.images[i])) << i;
            EXPECT_EQ(c.opacity, std::get<2>(row.images[i])) << i;
        }
    }
    // A head outside the rectangle being drawn is left out.
    RecordingCanvas canvas;
    VLLabelDrawing::drawHead(loop, canvas, QRectF(350, 0, 100, 200), true);
    ASSERT_EQ(canvas.calls().size(), 2u);
    EXPECT_EQ(canvas.calls()[0].from, QPointF(393, 20));
}

TEST_F(VLLabelDrawingTest, PartsAndOffsetsUnderAPoint)
{
    VLMarker marker;
    VLLabelDrawing::setHeadPosition(marker, QPointF(100.7, 50), view); // 96 ... 105
    VLRegion shortRegion;
    shortRegion.setStart(0.1);
    shortRegion.setEnd(0.1);
    VLLabelDrawing::setStartHeadPosition(shortRegion, QPointF(200.7, 50), view); // 196 ... 208
    VLLabelDrawing::setEndHeadPosition(shortRegion, QPointF(201.5, 50), view);   // 194 ... 206
    const struct {
        const VLLabel *label;
        QPointF point;
        int part;
        double offset;
    } rows[] = {
        {&marker, {100.5, 56}, 0, 0.0},     // the centre
        {&marker, {96, 56}, 0, -4.5},       // the left edge
        {&marker, {104.9, 61.9}, 0, 4.4},
        {&marker, {105, 56}, -1, 99},       // right and top edges are outside
        {&marker, {100, 62}, -1, 99},
        {&marker, {100, 49.9}, -1, 99},
        {&shortRegion, {200, 55}, 0, -2.0}, // in both heads: the start head
        {&shortRegion, {195, 55}, 1, -5.0}, // in the end head only
        {&shortRegion, {207, 55}, 0, 5.0},
        {&shortRegion, {193, 55}, -1, 99},
    };
    for (const auto &row : rows) {
        double offset = 99;
        EXPECT_EQ(VLLabelDrawing::partAtPoint(*row.label, row.point, &offset), row.part)
            << row.point.x() << "," << row.point.y();
        EXPECT_NEAR(offset, row.offset, 1e-12) << row.point.x() << "," << row.point.y();
        EXPECT_EQ(VLLabelDrawing::partAtPoint(*row.label, row.point), row.part);
    }
}

// Of two markers whose heads overlap, the first in the list is drawn last, on top, and is
// the one a click finds.
TEST_F(VLLabelDrawingTest, OverlappingHeadsAnswerTheLabelOnTop)
{
    VLMarkerList list;
    const auto first = list.addMarkerWithPosition(1.0);
    const auto second = list.addMarkerWithPosition(1.001);
    VLLabelDrawing::setHeadPosition(*first, QPointF(100, 50), view);  // 96 ... 105
    VLLabelDrawing::setHeadPosition(*second, QPointF(104, 50), view); // 100 ... 109
    RecordingCanvas canvas;
    VLLabelDrawing::drawHeads(list, canvas, view.bounds(), true);
    ASSERT_EQ(canvas.calls().size(), 2u);
    EXPECT_EQ(canvas.calls()[0].from, QPointF(100, 50));
    EXPECT_EQ(canvas.calls()[1].from, QPointF(96, 50));

    std::shared_ptr<VLLabel> hit;
    int part = -1;
    double offset = 0;
    ASSERT_TRUE(VLLabelDrawing::getLabel(list, QPointF(102, 55), &hit, &part, &offset));
    EXPECT_EQ(hit, first);
    EXPECT_EQ(part, 0);
    EXPECT_EQ(offset, 1.5);
    ASSERT_TRUE(VLLabelDrawing::getLabel(list, QPointF(107, 55), &hit));
    EXPECT_EQ(hit, second);
    hit.reset();
    EXPECT_FALSE(VLLabelDrawing::getLabel(list, QPointF(120, 55), &hit, &part));
    EXPECT_EQ(hit, nullptr);
    EXPECT_TRUE(VLLabelDrawing::getLabel(list, QPointF(97, 55), nullptr, nullptr, nullptr));
}

// The glow line: full height at x = trunc(position) + 0.5, alpha 0.75, 0.15 and 0.05 out to
// two pixels, halved when disabled; strips outside the rectangle drawn are skipped; a
// region draws a bar at each end.
TEST_F(VLLabelDrawingTest, GlowBars)
{
    VLMarker marker;
    marker.setPosition(2.5); // x 250.5
    for (const bool enabled : {true, false}) {
        RecordingCanvas canvas;
        VLLabelDrawing::drawBar(marker, canvas, view.bounds(), view, enabled);
        const float f = enabled ? 1.0f : 0.5f;
        const std::pair<double, float> lines[] = {
            {250.5, 0.75f}, {249.5, 0.15f}, {251.5, 0.15f}, {248.5, 0.05f}, {252.5, 0.05f}};
        ASSERT_EQ(canvas.calls().size(), 5u);
        for (size_t i = 0; i < 5; ++i) {
            const CanvasCall &c = canvas.calls()[i];
            EXPECT_EQ(c.from, QPointF(lines[i].first, 0));
            EXPECT_EQ(c.to, QPointF(lines[i].first, 200));
            EXPECT_TRUE(sameColor(c.color, kGreen.withAlpha(lines[i].second * f))) << i << " " << enabled;
        }
    }
    const std::pair<QRectF, size_t> rects[] = {
        {QRectF(0, 0, 248, 200), 0},   // ends just left of the strip (248.5 ... 253.5)
        {QRectF(0, 0, 248.6, 200), 5}, // meets it
        {QRectF(253.5, 0, 10, 200), 0},
        {QRectF(253.4, 0, 10, 200), 5},
    };
    for (const auto &[rect, count] : rects) {
        RecordingCanvas canvas;
        VLLabelDrawing::drawBar(marker, canvas, rect, view, true);
        EXPECT_EQ(canvas.calls().size(), count) << rect.x();
    }
    VLRegion region;
    region.setStart(1.0);
    region.setEnd(4.0);
    RecordingCanvas canvas;
    VLLabelDrawing::drawBar(region, canvas, view.bounds(), view, true);
    ASSERT_EQ(canvas.calls().size(), 10u);
    EXPECT_EQ(canvas.calls()[0].from.x(), 100.5);
    EXPECT_EQ(canvas.calls()[5].from.x(), 400.5);
    EXPECT_TRUE(sameColor(canvas.calls()[0].color, VLColor{1, 0, 0, 0.75f}));
}

// Tracks and indexes fill a 5-pixel strip from x - 3 with the burn-bar pattern, phased at
// x - 2, enabled or not.
TEST_F(VLLabelDrawingTest, BurnBars)
{
    VLTrack track;
    track.setStart(2.0);  // 2.0 s on whole CD frames
    track.setEnd(6.0);
    VLIndex index;
    index.setPosition(8.0);
    for (const bool enabled : {true, false}) {
        RecordingCanvas canvas;
        VLLabelDrawing::drawBar(track, canvas, view.bounds(), view, enabled);
        VLLabelDrawing::drawBar(index, canvas, view.bounds(), view, enabled);
        ASSERT_EQ(canvas.calls().size(), 3u);
        const double xs[] = {200.5, 600.5, 800.5};
        for (size_t i = 0; i < 3; ++i) {
            const CanvasCall &c = canvas.calls()[i];
            EXPECT_EQ(c.kind, CanvasCall::Pattern);
            EXPECT_EQ(c.rect, QRectF(xs[i] - 3, 0, 5, 200));
            EXPECT_EQ(c.from, QPointF(xs[i] - 2, 0));
            EXPECT_EQ(c.imageKey, VLLabelDrawing::burnBarPattern().cacheKey());
        }
    }
}

// A label at a time billions of pixels to the right (a 4-hour file at the largest zoom)
// is passed over without any integer conversion of its position.
TEST_F(VLLabelDrawingTest, FarOffBarsAreSkipped)
{
    owner.frames = 691200000; // 4 hours at 48 kHz
    owner.time = 14400.0;
    view.hZoomInAll();
    VLMarkerList list;
    list.addMarkerWithPosition(14000.0);
    list.addMarkerWithPosition(0.00001);
    EXPECT_GT(view.positionForTime(14000.0), 4e9);
    RecordingCanvas canvas;
    VLLabelDrawing::drawBars(list, canvas, view.bounds(), view, true);
    ASSERT_EQ(canvas.calls().size(), 5u); // the second marker's bar only
    EXPECT_EQ(canvas.calls()[0].from.x(), std::trunc(view.positionForTime(0.00001)) + 0.5);
}
