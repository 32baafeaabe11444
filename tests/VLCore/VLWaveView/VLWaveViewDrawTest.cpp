// What the view draws, recorded call by call and compared with the rendering formulas:
// lanes and zero lines, the three modes and their columns, options, layers, the overview.
#include "VLDefaults.h"
#include "VLNotificationCenter.h"
#include "VLWaveView.h"
#include "WaveViewFixtures.h"

#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace WaveViewFixtures;

namespace {

constexpr VLColor kZeroLine{2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f, 0.33f};

// The y of the light-grey zero lines, each checked to run across the view.
std::vector<double> zeroLines(const CanvasCalls &calls, double width, float alpha = 0.33f)
{
    std::vector<double> ys;
    for (const CanvasCall &c : linesInColor(calls, kZeroLine.withAlpha(alpha))) {
        EXPECT_EQ(c.from.x(), 0.0);
        EXPECT_EQ(c.to.x(), width);
        EXPECT_EQ(c.from.y(), c.to.y());
        ys.push_back(c.from.y());
    }
    return ys;
}

CanvasCalls strokes(const CanvasCalls &calls)
{
    return callsOfKind(calls, CanvasCall::StrokePath);
}

// A column stroke: its x and its two ends in drawing order.
struct Column {
    double x, from, to;
};

// The strokes of a path made of one two-point run per column.
std::vector<Column> columns(const VLWavePath &path)
{
    std::vector<Column> out;
    for (const auto &run : runs(path)) {
        EXPECT_EQ(run.size(), 2u);
        if (run.size() != 2)
            continue;
        EXPECT_EQ(run[0].x(), run[1].x());
        out.push_back({run[0].x(), run[0].y(), run[1].y()});
    }
    return out;
}

// A mono signal with a ramp of alternating sign, repeating every 1000 frames, and two
// impulses: every reduction tells its windows apart.
std::vector<float> rampsAndImpulses(size_t frames)
{
    std::vector<float> x(frames);
    for (size_t f = 0; f < frames; ++f)
        x[f] = 0.8f * float(f % 1000) / 1000.0f * (f % 2 ? -1.0f : 1.0f);
    x[12345] = 0.99f;
    x[40000] = -0.97f;
    return x;
}

// The reductions of a window of samples, in double: the oracle of every column value.
double reduce(const std::vector<float> &x, int64_t from, int64_t to, int type)
{
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, int64_t(x.size()));
    if (to <= from)
        return 0.0;
    double peak = 0, squares = 0, magnitudes = 0;
    for (int64_t f = from; f < to; ++f) {
        peak = std::max(peak, std::fabs(double(x[size_t(f)])));
        squares += double(x[size_t(f)]) * x[size_t(f)];
        magnitudes += std::fabs(double(x[size_t(f)]));
    }
    const double n = double(to - from);
    return type == 0 ? peak : type == 1 ? std::sqrt(squares / n) : magnitudes / n;
}

class VLWaveViewDrawTest : public ::testing::Test {
protected:
    void SetUp() override { view.setLayersOwner(&owner); }

    TestOwner owner;
    RecordingView view;
};

} // namespace

// Lane i of L: zero line trunc(((L - i) k - 1) H / (L k) - (vZ - 1) H / (L k) vS) + 0.5 and
// scale (trunc(H / (L k)) + 0.5) vZ, here read back from constant channels of 0.5.
TEST_F(VLWaveViewDrawTest, LanesAndZeroLines)
{
    const struct {
        const char *what;
        std::vector<float> channels;
        bool average, rectified;
        double vZoom, vScroll;
        std::vector<double> y0;  // per lane, top lane first
        double scale;            // including the vertical zoom
        bool zeroLinesShown;
        double value;            // the lanes' column value
    } rows[] = {
        {"one lane", {0.5f}, false, false, 1, 0, {100.5}, 100.5, true, 0.5},
        {"two lanes", {0.5f, 0.5f}, false, false, 1, 0, {150.5, 50.5}, 50.5, true, 0.5},
        {"six lanes", std::vector<float>(6, 0.5f), false, false, 1, 0, {183.5, 150.5, 116.5, 83.5, 50.5, 16.5}, 16.5,
         true, 0.5},
        {"rectified: lane bottoms", {0.5f, 0.5f}, false, true, 1, 0, {100.5, 0.5}, 100.5, true, 0.5},
        {"channels averaged", {0.5f, -0.25f}, true, false, 1, 0, {100.5}, 100.5, true, 0.125},
        {"magnified and scrolled", {0.5f}, false, false, 3, 0.25, {50.5}, 301.5, true, 0.5},
        {"zero line scrolled away", {0.5f}, false, false, 4, 0.5, {-49.5}, 402.0, false, 0.5},
        {"rectified, scrolled up", {0.5f}, false, true, 2, 0.5, {-99.5}, 401.0, false, 0.5},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        owner.layers.clear();
        owner.addLayer(floatFile(constant(row.channels, 4000), 1000));
        view.resize(100, 200); // 40 frames per column: the filled mode
        view.setAverage(row.average);
        view.setRectified(row.rectified);
        view.setVerticalZoom(row.vZoom);
        view.setVerticalScroll(row.vScroll);
        view.render();
        EXPECT_EQ(view.resolution(), 40.0);

        const std::vector<double> ys = zeroLines(view.rendered, 100);
        EXPECT_EQ(ys, row.zeroLinesShown ? row.y0 : std::vector<double>{});
        const CanvasCalls paths = strokes(view.rendered);
        ASSERT_EQ(paths.size(), row.y0.size());
        const double L = double(row.y0.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            // Each lane is clipped to its own band, lane 0 at the top.
            EXPECT_EQ(paths[i].clip, QRectF(0, (L - 1 - double(i)) * 200 / L, 100, 200 / L)) << i;
            const std::vector<Column> cols = columns(paths[i].path);
            ASSERT_EQ(cols.size(), 100u);
            const double a = row.value * row.scale;
            EXPECT_EQ(cols[0].x, 0.5);
            EXPECT_EQ(cols[99].x, 99.5);
            EXPECT_NEAR(cols[7].from, row.rectified ? row.y0[i] : row.y0[i] - a, 1e-9) << i;
            EXPECT_NEAR(cols[7].to, row.y0[i] + a, 1e-9) << i;
        }
        view.setVerticalZoom(1);
        view.setRectified(false);
    }
}

// The thresholds hold at a relative 1e-9: exactly 256 and exactly 1 frames per column, as
// arithmetic reaches them, are the filled and the curve mode.
TEST_F(VLWaveViewDrawTest, TheModeFollowsTheFramesPerColumn)
{
    enum Mode { Table, Filled, Curve };
    const struct {
        uint32_t frames;
        double resolution;
        Mode mode;
    } rows[] = {
        {25600, 256, Filled}, {25650, 256.5, Table}, {25700, 257, Table}, {150, 1.5, Filled},
        {100, 1, Curve},      {50, 0.5, Curve},
    };
    for (const auto &row : rows) {
        std::vector<float> x(row.frames);
        for (size_t f = 0; f < x.size(); ++f)
            x[f] = float(std::sin(double(f) * 0.37));
        owner.layers.clear();
        owner.addLayer(floatFile({x}, 44100));
        view.resize(100, 100);
        view.updateWaveform();
        const uint64_t loads = owner.layers[0]->file->bufferLoadCount();
        RecordingCanvas first;
        view.drawLayers(first, view.bounds(), -1);
        // Samples are asked for, and read elsewhere: the layer's own model loads nothing.
        const bool readSamples = view.isReadingSamples();
        view.render();
        EXPECT_EQ(owner.layers[0]->file->bufferLoadCount(), loads) << row.frames;
        EXPECT_NEAR(view.resolution(), row.resolution, 1e-9) << row.frames;
        const CanvasCalls paths = strokes(view.rendered);
        ASSERT_EQ(paths.size(), 1u) << row.frames;
        const auto pathRuns = runs(paths[0].path);
        const bool curve = pathRuns.size() == 1 && pathRuns[0].size() > 2;
        EXPECT_EQ(curve, row.mode == Curve) << row.frames;
        EXPECT_EQ(readSamples, row.mode != Table) << row.frames;
    }
}

// Every column of every mode and type against the samples: the table mode's windows of
// 256-frame entries hold the same peak, RMS and mean as their frames.
TEST_F(VLWaveViewDrawTest, ColumnsOfTheThreeModes)
{
    const std::vector<float> x = rampsAndImpulses(51200);
    owner.addLayer(floatFile({x}, 1000)); // 51.2 s
    view.resize(100, 200);
    const double y0 = 100.5, scale = 100.5;
    const struct {
        const char *what;
        double zoom, scroll;
        double resolution;
    } views[] = {
        {"table, 2 entries a column", 1, 0, 512},
        {"table, 1.25 entries a column", 1.6, 0.3, 320},
        {"filled, 128 frames a column", 4, 0.5, 128},
        {"filled, 170.67 frames a column", 3, 0.5, 51200.0 / 300},
    };
    for (const auto &v : views) {
        for (int type = 0; type < 3; ++type) {
            SCOPED_TRACE(std::string(v.what) + " type " + std::to_string(type));
            view.setType(type);
            view.setHorizontalZoom(v.zoom);
            view.setHorizontalScroll(v.scroll);
            view.render();
            ASSERT_NEAR(view.resolution(), v.resolution, 1e-9);
            const double res = view.resolution();
            const double f0 = view.start() * 1000;
            const bool table = v.resolution > 256;
            const CanvasCalls paths = strokes(view.rendered);
            ASSERT_EQ(paths.size(), 1u);
            const std::vector<Column> cols = columns(paths[0].path);
            ASSERT_EQ(cols.size(), 100u);
            for (size_t c = 0; c < cols.size(); ++c) {
                int64_t from, to;
                if (table) {
                    const double m = f0 / 256 + double(c) * (res / 256);
                    from = int64_t(std::trunc(m)) * 256;
                    to = int64_t(std::trunc(m + res / 256)) * 256;
                } else {
                    const double s = f0 + double(c) * res;
                    from = int64_t(std::trunc(s));
                    to = int64_t(std::trunc(s + res));
                }
                const double a = reduce(x, from, to, type) * scale;
                EXPECT_EQ(cols[c].x, double(c) + 0.5);
                EXPECT_NEAR(cols[c].from, y0 - a, 2e-4 * scale) << c;
                EXPECT_NEAR(cols[c].to, y0 + a, 2e-4 * scale) << c;
            }
        }
        view.setHorizontalZoom(1);
    }

    // The curve: one point per frame, 1 / resolution pixels apart, from the first frame shown.
    view.setHorizontalZoom(1024);
    view.setHorizontalScroll(0.25);
    view.render();
    ASSERT_EQ(view.resolution(), 0.5);
    const CanvasCalls paths = strokes(view.rendered);
    ASSERT_EQ(paths.size(), 1u);
    const auto curve = runs(paths[0].path);
    ASSERT_EQ(curve.size(), 1u);
    const int64_t n0 = int64_t(std::trunc(view.start() * 1000));
    ASSERT_EQ(curve[0].size(), 50u); // x = 0.5 ... 98.5
    for (size_t k = 0; k < curve[0].size(); ++k) {
        EXPECT_EQ(curve[0][k].x(), 0.5 + 2.0 * double(k));
        EXPECT_NEAR(curve[0][k].y(), y0 + x[size_t(n0) + k] * scale, 1e-9) << k;
    }
}

// With minMax and the peak type the filled mode draws one zigzag per lane, each column
// entered from the end nearer the path's current point; RMS, mean and the table mode
// ignore minMax.
TEST_F(VLWaveViewDrawTest, MinMaxZigzag)
{
    const std::vector<float> x = rampsAndImpulses(51200);
    owner.addLayer(floatFile({x}, 1000));
    view.resize(100, 200);
    view.setMinMax(true);
    const double y0 = 100.5, scale = 100.5;
    view.setHorizontalZoom(4); // 128 frames a column
    view.setHorizontalScroll(0.5);
    view.render();
    const auto zigzag = runs(strokes(view.rendered)[0].path);
    ASSERT_EQ(zigzag.size(), 1u);
    ASSERT_EQ(zigzag[0].size(), 200u);
    const double f0 = view.start() * 1000;
    double current = 0;
    for (size_t c = 0; c < 100; ++c) {
        const auto from = size_t(std::trunc(f0 + 128.0 * double(c)));
        const auto [lo, hi] = std::minmax_element(x.begin() + long(from), x.begin() + long(from + 128));
        const double top = y0 + *hi * scale, bottom = y0 + *lo * scale;
        const QPointF p = zigzag[0][2 * c], q = zigzag[0][2 * c + 1];
        EXPECT_EQ(p.x(), double(c) + 0.5);
        EXPECT_EQ(q.x(), double(c) + 0.5);
        // The first column goes bottom to top; later ones start at the end nearer the
        // point the path stands at.
        const bool topFirst = c > 0 && current > (top + bottom) / 2;
        EXPECT_NEAR(p.y(), topFirst ? top : bottom, 1e-9) << c;
        EXPECT_NEAR(q.y(), topFirst ? bottom : top, 1e-9) << c;
        current = q.y();
    }
    for (const int type : {1, 2}) {
        view.setType(type);
        view.render();
        EXPECT_EQ(columns(strokes(view.rendered)[0].path).size(), 100u) << type;
    }
    view.setType(0);
    view.setHorizontalZoom(1); // the table mode
    view.render();
    EXPECT_EQ(columns(strokes(view.rendered)[0].path).size(), 100u);
}

TEST_F(VLWaveViewDrawTest, RectifiedOutlineAndDots)
{
    // Two channels: a ramp from -0.8 up, and its negation.
    std::vector<float> up(4000), down(4000);
    for (size_t f = 0; f < up.size(); ++f) {
        up[f] = -0.8f + 1.6f * float(f) / 4000.0f;
        down[f] = -up[f];
    }
    owner.addLayer(floatFile({up, down}, 1000));
    view.resize(100, 200); // 40 frames a column
    const auto columnRange = [&](const std::vector<float> &x, size_t c) {
        const auto [lo, hi] = std::minmax_element(x.begin() + long(40 * c), x.begin() + long(40 * c + 40));
        return std::pair<double, double>{*lo, *hi};
    };

    // Rectified: from the lane's bottom up to the largest magnitude.
    view.setRectified(true);
    view.render();
    CanvasCalls paths = strokes(view.rendered);
    ASSERT_EQ(paths.size(), 2u);
    for (size_t lane = 0; lane < 2; ++lane) {
        const double y0 = lane == 0 ? 100.5 : 0.5;
        const std::vector<Column> cols = columns(paths[lane].path);
        ASSERT_EQ(cols.size(), 100u);
        for (size_t c = 0; c < 100; c += 33) {
            const auto [lo, hi] = columnRange(lane == 0 ? up : down, c);
            EXPECT_EQ(cols[c].from, y0);
            EXPECT_NEAR(cols[c].to, y0 + std::max(std::fabs(lo), std::fabs(hi)) * 100.5, 1e-9);
        }
    }

    // Outline: an upper and a lower contour per lane; rectified, the upper one only.
    view.setOutline(true);
    view.render();
    paths = strokes(view.rendered);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(runs(paths[0].path).size(), 1u);
    view.setRectified(false);
    view.render();
    paths = strokes(view.rendered);
    ASSERT_EQ(paths.size(), 4u); // lane 0 upper, lower; lane 1 upper, lower
    for (size_t c = 0; c < 100; c += 33) {
        const auto [lo, hi] = columnRange(up, c);
        const auto upper = runs(paths[0].path)[0], lower = runs(paths[1].path)[0];
        ASSERT_EQ(upper.size(), 100u);
        ASSERT_EQ(lower.size(), 100u);
        const double peak = std::max(std::fabs(lo), std::fabs(hi));
        EXPECT_NEAR(upper[c].y(), 150.5 + peak * 50.5, 1e-9);
        EXPECT_NEAR(lower[c].y(), 150.5 - peak * 50.5, 1e-9); // peak: bottom = -top
        EXPECT_EQ(upper[c].x(), double(c) + 0.5);
    }
    view.setOutline(false);

    // Rectified at a frame per column or fewer: the curve and its zero lines stay centred.
    view.setRectified(true);
    view.setHorizontalZoom(160); // 0.25 frames a column
    view.render();
    EXPECT_EQ(zeroLines(view.rendered, 100), (std::vector<double>{150.5, 50.5}));
    view.setRectified(false);

    // Dots above two pixels per frame: one circle of radius 2 on every point but the first.
    view.setSampleDots(true);
    view.render();
    CanvasCalls fills = callsOfKind(view.rendered, CanvasCall::FillPath);
    ASSERT_EQ(fills.size(), 2u);
    const auto points = runs(strokes(view.rendered)[0].path)[0];
    const auto &circles = fills[0].path.circles();
    ASSERT_EQ(circles.size(), points.size() - 1);
    for (size_t i = 0; i < circles.size(); ++i)
        EXPECT_EQ(circles[i], (VLWavePath::Circle{points[i + 1].x(), points[i + 1].y(), 2.0}));
    // Exactly two pixels per frame: no dots.
    view.setHorizontalZoom(80);
    view.render();
    ASSERT_EQ(view.resolution(), 0.5);
    for (const CanvasCall &c : callsOfKind(view.rendered, CanvasCall::FillPath))
        EXPECT_TRUE(c.path.circles().empty());
}

TEST_F(VLWaveViewDrawTest, AnInactiveLayerShowsItsZeroLinesOnly)
{
    owner.addLayer(floatFile(constant({0.5f, 0.5f}, 4000), 1000)).isActive = false;
    owner.layers[0]->markers = VLMarkerList::create();
    owner.layers[0]->markers->addMarkerWithPosition(1.0);
    view.setShowMarkers(true);
    view.resize(100, 200);
    for (const double zoom : {1.0, 10.0, 320.0}) { // filled and curve modes
        view.setHorizontalZoom(zoom);
        view.render();
        EXPECT_EQ(zeroLines(view.rendered, 100), (std::vector<double>{150.5, 50.5})) << zoom;
        EXPECT_TRUE(strokes(view.rendered).empty()) << zoom;
        EXPECT_EQ(view.rendered.size(), 3u) << zoom; // the clear and two zero lines
    }
}

// Front layer 2 of three: layers 0 and 1 at alpha 0.25, each followed by its label bars in
// the disabled look, then layer 2 at full strength without bars. Without a front layer
// every layer is at 0.9 with its bars.
TEST_F(VLWaveViewDrawTest, BackgroundLayersAndTheFrontLayer)
{
    const VLColor colors[] = {{1, 0, 0, 1}, {0, 0, 1, 1}, {0, 0.5f, 0.5f, 1}};
    for (int i = 0; i < 3; ++i) {
        TestLayer &layer = owner.addLayer(floatFile(constant({0.25f * float(i + 1)}, 4000), 1000));
        layer.layerColor = colors[i];
        layer.markers = VLMarkerList::create();
        layer.markers->addMarkerWithPosition(1.0 + i); // x 25, 50, 75
    }
    view.setShowMarkers(true);
    view.resize(100, 200);
    const VLColor green{0, 1, 0, 1};
    for (const int front : {2, -1}) {
        view.updateWaveform();
        view.render(front);
        std::vector<std::pair<int, double>> order; // layer strokes (-1 - layer) and bars (x)
        for (const CanvasCall &c : view.rendered) {
            if (c.kind == CanvasCall::StrokePath) {
                for (int i = 0; i < 3; ++i)
                    if (sameColor(c.color, colors[i].withAlpha(front == -1 ? 0.9f : i == front ? 1.0f : 0.25f)))
                        order.emplace_back(-1 - i, 0);
            } else if (c.kind == CanvasCall::Line && sameColor(c.color, green.withAlpha(0.375f))) {
                order.emplace_back(1, c.from.x());
            }
        }
        const std::vector<std::pair<int, double>> expected =
            front == 2 ? std::vector<std::pair<int, double>>{{-1, 0}, {1, 25.5}, {-2, 0}, {1, 50.5}, {-3, 0}}
                       : std::vector<std::pair<int, double>>{{-1, 0}, {1, 25.5}, {-2, 0}, {1, 50.5}, {-3, 0}, {1, 75.5}};
        EXPECT_EQ(order, expected) << front;
    }
}

// A layer without a file, channels or rate draws nothing, not even zero lines; the layers
// beside it draw as ever, in the strip too.
TEST_F(VLWaveViewDrawTest, LayersWithoutMaterialDrawNothing)
{
    const auto model = [](uint32_t channels, uint32_t rate) {
        auto file = VLAudioFile::audioFile();
        file->setNumberOfChannels(channels);
        file->setRate(rate);
        file->setFrames(4000);
        return file;
    };
    owner.addLayer(nullptr);
    owner.addLayer(model(0, 1000));
    owner.addLayer(model(2, 0));
    owner.addLayer(floatFile(constant({0.5f}, 4000), 1000)).layerStrength = 0.5f;
    view.resize(100, 200);
    for (const double zoom : {1.0, 40.0}) { // filled and curve modes
        view.setHorizontalZoom(zoom);
        view.render();
        EXPECT_EQ(zeroLines(view.rendered, 100), std::vector<double>{100.5}) << zoom;
        EXPECT_EQ(strokes(view.rendered).size(), 1u) << zoom;
    }
    view.updateWaveform();
    view.renderOverview();
    const CanvasCalls paths = strokes(view.rendered);
    ASSERT_EQ(paths.size(), 1u);
    const std::vector<Column> cols = columns(paths[0].path);
    ASSERT_EQ(cols.size(), 100u);
    EXPECT_NEAR(cols[50].to, 100.5 + 0.25 * 100.5, 1e-6);
}

TEST_F(VLWaveViewDrawTest, WithoutLayersOnlyTheEmptyDocumentText)
{
    QSlider slider;
    view.setHZoomSlider(&slider);
    slider.setEnabled(true);
    view.resize(300, 100);
    const CanvasCalls calls = view.render();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, CanvasCall::Text);
    EXPECT_EQ(calls[0].text, QStringLiteral("Empty Document"));
    EXPECT_EQ(calls[0].pointSize, 36.0);
    EXPECT_EQ(calls[0].rect, QRectF(0, 0, 300, 100));
    EXPECT_TRUE(sameColor(calls[0].color, {2.0f / 3, 2.0f / 3, 2.0f / 3, 1}));
    EXPECT_EQ(view.renderings, 0);
    // The peripherals were brought up to date all the same.
    owner.canDraw = false;
    view.render();
    EXPECT_FALSE(slider.isEnabled());
    // No owner at all reads as no layers.
    view.setLayersOwner(nullptr);
    EXPECT_EQ(view.render()[0].text, QStringLiteral("Empty Document"));
}

// A view that begins 100 frames before its layer draws the first 100 x (1 / resolution)
// pixels flat on the zero line.
TEST_F(VLWaveViewDrawTest, ACurveLiesFlatBeforeItsLayer)
{
    std::vector<float> x(1500);
    for (size_t f = 0; f < x.size(); ++f)
        x[f] = 0.5f + 0.25f * float(f % 3);
    owner.addLayer(floatFile({x}, 1000), 0.1); // total 1.6 s
    view.resize(600, 200);
    view.setHorizontalZoom(1600.0 / (0.25 * 600)); // 4 pixels a frame
    view.render();
    ASSERT_NEAR(view.resolution(), 0.25, 1e-12);
    const auto curve = runs(strokes(view.rendered)[0].path);
    ASSERT_EQ(curve.size(), 1u);
    ASSERT_EQ(curve[0].size(), 150u); // frames -100 ... 49
    for (size_t k = 0; k < curve[0].size(); ++k) {
        EXPECT_NEAR(curve[0][k].x(), 0.5 + 4.0 * double(k), 1e-9);
        const double expected = k < 100 ? 100.5 : 100.5 + x[k - 100] * 100.5;
        EXPECT_NEAR(curve[0][k].y(), expected, 1e-9) << k;
    }
}

TEST_F(VLWaveViewDrawTest, OverviewSumsTheActiveLayersByStrength)
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QString colorKey = QString::fromLatin1(kVLWaveformColorKey);
    defaults.removeObjectForKey(colorKey);
    const auto addLayer = [&](float level, float strength, double start, uint32_t frames, bool active = true) {
        TestLayer &l = owner.addLayer(floatFile(constant({level, level}, frames), 1000), start);
        l.layerStrength = strength;
        l.isActive = active;
    };
    view.resize(50, 100); // y0 and scale 50.5
    // The strip's columns: lines from y0 - a to y0 + a, one per column.
    const auto sums = [&] {
        view.updateWaveform();
        view.renderOverview();
        const CanvasCalls paths = strokes(view.rendered);
        std::vector<double> out;
        EXPECT_EQ(paths.size(), 1u);
        if (paths.size() != 1)
            return out;
        for (const Column &c : columns(paths[0].path)) {
            EXPECT_NEAR(c.from + c.to, 101.0, 1e-9);
            out.push_back((c.to - 50.5) / 50.5);
        }
        EXPECT_EQ(out.size(), 50u);
        return out;
    };
    const auto near = [](const std::vector<double> &a, const std::vector<double> &b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::fabs(a[i] - b[i]) > 1e-6)
                return false;
        return true;
    };

    // 25.6 s over 50 columns: 512 frames a column, the table mode.
    addLayer(0.4f, 0.5f, 0.0, 25600);
    addLayer(0.2f, 1.0f, 0.0, 25600);
    addLayer(0.9f, 1.0f, 0.0, 25600, false);
    EXPECT_TRUE(near(sums(), std::vector<double>(50, 0.5 * 0.4 + 1.0 * 0.2)));
    EXPECT_EQ(view.resolution(), 512.0);
    EXPECT_EQ(zeroLines(view.rendered, 50, 1.0f), std::vector<double>{50.5});
    ASSERT_FALSE(callsOfKind(view.rendered, CanvasCall::Erase).empty());
    EXPECT_TRUE(sameColor(callsOfKind(view.rendered, CanvasCall::Erase)[0].color, {1, 1, 1, 1}));
    EXPECT_TRUE(sameColor(strokes(view.rendered)[0].color, kVLDefaultWaveformColor));

    // Zoom and scroll leave the strip as it is.
    view.setHorizontalZoom(8);
    view.setHorizontalScroll(0.5);
    EXPECT_TRUE(near(sums(), std::vector<double>(50, 0.4)));

    // A layer that starts at 2 s adds nothing to the columns before 2 s (columns of 0.512 s).
    owner.layers.clear();
    owner.time = 25.6;
    addLayer(0.5f, 1.0f, 2.0, 23552);
    std::vector<double> expected(50, 0.5);
    std::fill(expected.begin(), expected.begin() + 4, 0.0);
    EXPECT_TRUE(near(sums(), expected));

    // Short layers: sample blocks of 100 frames, then a frame a column or fewer (nothing).
    owner.layers.clear();
    owner.time.reset();
    addLayer(0.3f, 1.0f, 0.0, 5000);
    EXPECT_TRUE(near(sums(), std::vector<double>(50, 0.3)));
    EXPECT_EQ(view.resolution(), 100.0);
    owner.layers.clear();
    addLayer(0.3f, 1.0f, 0.0, 40);
    EXPECT_TRUE(near(sums(), std::vector<double>(50, 0.0)));

    // The colour of the defaults, when it is one; its notification asks for a new rendering.
    const VLColor chosen{0.9f, 0.1f, 0.2f, 1.0f};
    defaults.setObject(chosen.data(), colorKey);
    EXPECT_FALSE(view.needsRefresh());
    VLNotificationCenter::defaultCenter().post(QStringLiteral("waveformColorChanged"));
    EXPECT_TRUE(view.needsRefresh());
    view.renderOverview();
    EXPECT_TRUE(sameColor(strokes(view.rendered)[0].color, chosen));
    sums();
    EXPECT_TRUE(sameColor(strokes(view.rendered)[0].color, chosen));
    defaults.setObject(chosen.data().left(15), colorKey);
    sums();
    EXPECT_TRUE(sameColor(strokes(view.rendered)[0].color, kVLDefaultWaveformColor));
    defaults.removeObjectForKey(colorKey);
}

// Zoomed in past the overview tables a rendering reads nothing itself: it asks for the
// frames it shows (with half a view on either side) and keeps the zero lines; once they
// have landed the view asks for a rendering, which draws them, and a small scroll finds
// its frames read already. A new owner forgets what was read.
TEST_F(VLWaveViewDrawTest, ZoomedInRenderingsDrawWhatWasReadAndAskForTheRest)
{
    owner.addLayer(floatFile({rampsAndImpulses(51200)}, 1000));
    view.resize(100, 200);
    CanvasCalls composite;
    RecordingCanvas canvas(composite);
    for (const double zoom : {4.0, 1024.0}) { // filled, curve
        SCOPED_TRACE(zoom);
        view.setLayersOwner(&owner);
        view.setHorizontalZoom(zoom);
        view.setHorizontalScroll(0.5);
        view.drawLayers(canvas, view.bounds(), -1);
        EXPECT_TRUE(strokes(view.rendered).empty()) << "read from the file while painting";
        EXPECT_EQ(zeroLines(view.rendered, 100), std::vector<double>{100.5});
        EXPECT_TRUE(view.isReadingSamples());

        ASSERT_TRUE(waitForSamples(view));
        EXPECT_TRUE(view.needsRefresh());
        view.drawLayers(canvas, view.bounds(), -1);
        EXPECT_EQ(strokes(view.rendered).size(), 1u);

        // A quarter of a view on.
        view.setHorizontalScroll(0.5 + 0.25 / (zoom - 1.0));
        view.drawLayers(canvas, view.bounds(), -1);
        EXPECT_FALSE(view.isReadingSamples());
        EXPECT_EQ(strokes(view.rendered).size(), 1u);
    }
}
