// What a rendering costs and where it stops: window loads per mode, no analysis in a
// paint, one paint per change, and the edges (no width, 2^31 frames, short curve buffers,
// device pixel ratios).
#include "VLWaveCanvas.h"
#include "VLWaveView.h"
#include "WaveViewFixtures.h"

#include <QPaintEvent>
#include <QPainter>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace WaveViewFixtures;

namespace {

// A view that paints as the workspace's preview does, counting paints and renderings.
class PaintingView : public VLWaveView {
public:
    int paints = 0;
    int renderings = 0;
    double ratio = 0.0; // a device pixel ratio of its own when set

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        QPainter painter(this);
        VLPainterCanvas canvas(painter, height());
        drawLayers(canvas, drawingRect(event->rect()), -1);
    }
    std::unique_ptr<VLWaveCanvas> canvasForImage(QImage &image) override
    {
        ++renderings;
        return VLWaveView::canvasForImage(image);
    }
    int metric(PaintDeviceMetric metric) const override
    {
        if (ratio > 0.0 && metric == PdmDevicePixelRatio)
            return int(ratio);
        if (ratio > 0.0 && metric == PdmDevicePixelRatioScaled)
            return int(ratio * QPaintDevice::devicePixelRatioFScale());
        return VLWaveView::metric(metric);
    }
};

// Delivers the posted events, twice over: a paint that asked for another shows up.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

std::vector<float> noise(size_t frames)
{
    std::vector<float> x(frames);
    uint32_t s = 12345;
    for (float &v : x) {
        s = s * 1664525u + 1013904223u;
        v = float(int32_t(s)) / 2147483648.0f * 0.9f;
    }
    return x;
}

class VLWaveViewLimitsTest : public ::testing::Test {
protected:
    TestOwner owner;
};

} // namespace

// No mode loads a read window of the layer's model on the main thread: the table mode
// draws the overview tables, the filled and curve modes samples read elsewhere.
TEST_F(VLWaveViewLimitsTest, NoWindowLoadsOnTheMainThread)
{
    const std::vector<float> x = noise(480000);
    owner.addLayer(floatFile({x, x}, 48000)); // 10 s stereo
    RecordingView view;
    view.setLayersOwner(&owner);
    view.resize(400, 200);
    VLAudioFile &file = *owner.layers[0]->file;
    const struct {
        double zoom, scroll;
    } rows[] = {
        {1, 0},        // 1200 frames a column: tables
        {4.6875, 0.5}, // 256 frames a column: 102400 frames shown, 3.3 windows
        {20, 0.5},     // 60 frames a column
        {2400, 0.5},   // 0.5 frames a column: the curve
    };
    for (const auto &row : rows) {
        view.setHorizontalZoom(row.zoom);
        view.setHorizontalScroll(row.scroll);
        const uint64_t before = file.bufferLoadCount();
        view.render();
        EXPECT_EQ(file.bufferLoadCount(), before) << row.zoom;
        EXPECT_EQ(callsOfKind(view.rendered, CanvasCall::StrokePath).size(), 2u) << row.zoom;
    }
}

// A layer whose file has no tables shows its zero lines and is not analysed by the paint;
// once analysed elsewhere it draws.
TEST_F(VLWaveViewLimitsTest, APaintNeverAnalyses)
{
    owner.addLayer(floatFile({noise(480000)}, 48000, false));
    VLAudioFile &file = *owner.layers[0]->file;
    RecordingView view;
    view.setLayersOwner(&owner);
    view.resize(400, 200);
    for (int type = 0; type < 3; ++type) {
        view.setType(type);
        view.render();
        EXPECT_TRUE(callsOfKind(view.rendered, CanvasCall::StrokePath).empty()) << type;
        EXPECT_EQ(linesInColor(view.rendered, {2.0f / 3, 2.0f / 3, 2.0f / 3, 0.33f}).size(), 1u);
        EXPECT_TRUE(file.existingWaveformOfType(uint32_t(type), 0).isEmpty());
        view.updateWaveform();
        view.renderOverview();
        EXPECT_TRUE(file.existingWaveformOfType(uint32_t(type), 0).isEmpty());
    }
    ASSERT_TRUE(file.analyze(false));
    view.updateWaveform();
    view.render();
    EXPECT_EQ(callsOfKind(view.rendered, CanvasCall::StrokePath).size(), 1u);
}

// Setting the sliders at the end of a paint must not come back as a zoom that asks for
// another paint; label kinds repaint from the cached image.
TEST_F(VLWaveViewLimitsTest, OnePaintPerChange)
{
    owner.addLayer(floatFile({noise(48000)}, 48000));
    PaintingView view;
    QSlider hSlider, vSlider;
    view.setHZoomSlider(&hSlider);
    view.setVZoomSlider(&vSlider);
    view.setLayersOwner(&owner);
    view.resize(400, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    settle();
    // Zooms the sliders cannot show exactly: fed back, they would change.
    view.setHorizontalZoom(7.3);
    view.setVerticalZoom(3.3);
    settle();
    // The samples of this zoom, read off the main thread, and the paint they ask for.
    waitForSamples(view);
    settle();
    view.paints = 0;
    view.renderings = 0;
    view.updateWaveform();
    settle();
    EXPECT_EQ(view.paints, 1);
    EXPECT_EQ(view.renderings, 1);
    EXPECT_EQ(view.horizontalZoom(), 7.3);
    EXPECT_EQ(view.verticalZoom(), 3.3);
    EXPECT_EQ(hSlider.value(), int(std::lround(1000 * std::log10(7.3) / std::log10(view.maximumHorizontalZoom()))));

    view.paints = 0;
    view.setShowMarkers(true);
    settle();
    EXPECT_EQ(view.paints, 1);
    EXPECT_EQ(view.renderings, 1);
    EXPECT_FALSE(view.needsRefresh());

    // Dots: a new rendering only where more than two pixels show a frame.
    view.setSampleDots(true); // 16.4 frames a column
    EXPECT_FALSE(view.needsRefresh());
    view.setHorizontalZoom(480); // 0.25 frames a column
    settle();
    waitForSamples(view);
    settle();
    view.setSampleDots(false);
    EXPECT_TRUE(view.needsRefresh());
    settle();
    view.setHorizontalZoom(240); // 0.5: exactly two pixels a frame
    settle();
    view.setSampleDots(true);
    EXPECT_FALSE(view.needsRefresh());
    EXPECT_TRUE(view.sampleDots());
}

// Below one pixel nothing renders, and the view renders as soon as it has a size.
TEST_F(VLWaveViewLimitsTest, ACollapsedViewRendersNothing)
{
    owner.addLayer(floatFile({noise(48000), noise(48000)}, 48000));
    RecordingView view;
    view.setLayersOwner(&owner);
    for (const QSize size : {QSize(0, 200), QSize(400, 0), QSize(0, 0)}) {
        view.resize(size);
        view.hZoomInAll();
        view.setAverage(true); // the averaged table window is the largest scratch there is
        view.render();
        view.renderOverview();
        EXPECT_EQ(view.renderings, 0);
        EXPECT_TRUE(view.image().isNull());
        EXPECT_TRUE(view.needsRefresh());
        RecordingCanvas canvas;
        view.drawLayer(canvas, 0, 1.0f);
        EXPECT_TRUE(canvas.calls().empty());
        EXPECT_TRUE(std::isfinite(view.timeForPosition(1.0)));
        EXPECT_EQ(view.maximumHorizontalZoom(), 8.0 * 48000 / std::max(size.width(), 1));
        view.hZoomOutAll();
    }
    view.resize(400, 200);
    view.render();
    // At once, and again as the samples it asked for (120 frames a column) land.
    EXPECT_EQ(view.renderings, 2);
    EXPECT_FALSE(view.needsRefresh());
}

// The largest zoom of 2^31 and 2^32 - 1 frames, scrolled to the end: frames beyond the
// model's signed 32-bit reach read as silence, nothing overflows.
TEST_F(VLWaveViewLimitsTest, TheLargestZoomOfHugeFiles)
{
    for (const uint32_t frames : {uint32_t(1) << 31, UINT32_MAX}) {
        auto file = VLAudioFile::audioFile();
        file->setNumberOfChannels(2);
        file->setRate(48000);
        file->setFrames(frames);
        owner.layers.clear();
        owner.addLayer(file);
        RecordingView view;
        view.setLayersOwner(&owner);
        view.resize(1000, 200);
        view.hZoomInAll();
        ASSERT_EQ(view.horizontalZoom(), std::floor(8.0 * frames / 1000));
        for (const double scroll : {1.0, 0.999999, 0.5}) {
            view.setHorizontalScroll(scroll);
            view.render();
            EXPECT_EQ(view.resolution(), frames / 48000.0 * 48000.0 / (view.horizontalZoom() * 1000));
            const CanvasCalls paths = callsOfKind(view.rendered, CanvasCall::StrokePath);
            ASSERT_EQ(paths.size(), 2u);
            const auto curve = runs(paths[0].path);
            for (const auto &p : curve[0])
                EXPECT_EQ(p.y(), 150.5); // silence
        }
        // The filled and table modes over the same frames.
        for (const double zoom : {1e5, 10.0}) {
            view.setHorizontalZoom(zoom);
            view.setHorizontalScroll(1.0);
            view.render();
        }
        EXPECT_EQ(view.frameForPosition(1e300), UINT32_MAX);
    }
}

// A curve buffer stands in for its channel as far as it reaches; frames past it read the file.
TEST_F(VLWaveViewLimitsTest, AShortCurveBuffer)
{
    owner.addLayer(floatFile(constant({0.5f, 0.1f}, 1000), 1000));
    RecordingView view;
    view.setLayersOwner(&owner);
    view.resize(100, 200);
    view.setHorizontalZoom(20); // 0.5 frames a column: 50 frames shown
    const std::vector<float> buffer(10, -0.5f);
    const struct {
        int index, channel;
        bool average;
        float first, later; // lane 0, or the average
    } rows[] = {
        {0, 0, false, -0.5f, 0.5f},
        {0, 1, false, 0.5f, 0.5f}, // another channel: lane 0 reads its file
        {1, 0, false, 0.5f, 0.5f}, // another layer
        {0, 1, true, 0.0f, 0.3f},  // (0.5 - 0.5) / 2, then (0.5 + 0.1) / 2
    };
    for (const auto &row : rows) {
        view.setCurveBuffer(std::span<const float>(buffer.data(), buffer.size()), row.index, row.channel);
        view.setAverage(row.average);
        view.render();
        const auto curve = runs(callsOfKind(view.rendered, CanvasCall::StrokePath)[0].path);
        const double y0 = row.average ? 100.5 : 150.5, scale = row.average ? 100.5 : 50.5;
        ASSERT_EQ(curve[0].size(), 50u);
        for (size_t k = 0; k < 50; ++k)
            EXPECT_NEAR(curve[0][k].y(), y0 + (k < 10 ? row.first : row.later) * scale, 1e-6)
                << k << " " << row.channel;
    }
    view.setCurveBuffer({}, -1, -1);
    EXPECT_TRUE(view.curveBuffer().empty());
}

// The offscreen image has the device pixel ratio; drawing stays in logical pixels.
TEST_F(VLWaveViewLimitsTest, TheImageFollowsTheDevicePixelRatio)
{
    owner.addLayer(floatFile(constant({0.5f}, 4000), 1000));
    PaintingView view;
    view.ratio = 2.0;
    view.setLayersOwner(&owner);
    view.resize(100, 50); // 40 frames a column; y0 25.5, the column from 12.75 to 38.25
    QImage target(200, 100, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2.0);
    target.fill(Qt::white);
    for (bool again = true; again; again = waitForSamples(view)) {
        target.fill(Qt::white);
        QPainter painter(&target);
        VLPainterCanvas canvas(painter, 50);
        view.drawLayers(canvas, view.bounds(), -1);
    }
    ASSERT_EQ(view.image().size(), QSize(200, 100));
    EXPECT_EQ(view.image().devicePixelRatio(), 2.0);
    // Device rows 30 and 70 lie inside the column (logical y 35 and 15 from the bottom),
    // row 10 above it; both device pixels of each logical column are covered.
    for (const int x : {40, 41, 120, 121}) {
        EXPECT_EQ(view.image().pixelColor(x, 30).red(), 255) << x;
        EXPECT_GT(view.image().pixelColor(x, 70).alpha(), 200) << x;
        EXPECT_EQ(view.image().pixelColor(x, 10).alpha(), 0) << x;
        EXPECT_EQ(target.pixelColor(x, 10), QColor(Qt::white)) << x;
        EXPECT_LT(target.pixelColor(x, 30).green(), 60) << x;
    }
}
