// Pictures of files made by sox, rendered through the product's painter canvas, against
// numpy: wave_columns.py computes from soundfile's samples where every pixel column of
// every lane should be painted, and each column must match within a pixel. The pictures
// are kept (the build folder's waveview-pictures/) for a person to look at.
#include "VLLabelDrawing.h"
#include "VLLabelList.h"
#include "VLLayersOwner.h"
#include "VLWaveCanvas.h"
#include "VLWaveView.h"
#include "WaveViewFixtures.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace WaveViewFixtures;

namespace {

// The files, as sox writes them: a sweep, noise bursts, and two channels that differ (a
// sine beside brown noise), at 16 and 24 bits and in floats.
struct Fixture {
    const char *name;
    QStringList options; // sox's output options
    QStringList effects;
};

const Fixture kFixtures[] = {
    {"sweep16.wav", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "3", "sine", "30:6000", "gain", "-2"}},
    {"bursts24.aif", {"-r", "48000", "-c", "1", "-b", "24"},
     {"synth", "0.4", "whitenoise", "vol", "0.7", "pad", "0", "0.35", "repeat", "3"}},
    {"stereoFloat.wav", {"-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32"},
     {"synth", "3", "sine", "220", "brownnoise", "tremolo", "2", "90", "gain", "-3"}},
    {"stereo16.aif", {"-r", "44100", "-c", "2", "-b", "16"},
     {"synth", "3", "sine", "3000", "brownnoise", "tremolo", "2", "90", "gain", "-3"}},
};

struct Render {
    const char *name;
    const char *file;
    double zoom, scroll;
    int type;
    bool minMax, average, rectified;
};

const Render kRenders[] = {
    {"sweep_table_peak", "sweep16.wav", 1, 0, 0, false, false, false},
    {"sweep_table_rms", "sweep16.wav", 1, 0, 1, false, false, false},
    {"sweep_table_mean", "sweep16.wav", 1, 0, 2, false, false, false},
    {"sweep_filled_peak", "sweep16.wav", 4, 0.5, 0, false, false, false},
    {"sweep_filled_minmax", "sweep16.wav", 4, 0.5, 0, true, false, false},
    {"sweep_curve", "sweep16.wav", 600, 0.7, 0, false, false, false},
    {"bursts_table_peak_rectified", "bursts24.aif", 1, 0, 0, false, false, true},
    {"bursts_filled_rms", "bursts24.aif", 3, 0.2, 1, false, false, false},
    {"bursts_filled_mean_rectified", "bursts24.aif", 6, 0.9, 2, false, false, true},
    {"bursts_curve", "bursts24.aif", 900, 0.3, 0, false, false, false},
    {"stereo_table_peak", "stereoFloat.wav", 1, 0, 0, false, false, false},
    {"stereo_table_average", "stereoFloat.wav", 1, 0, 0, false, true, false},
    {"stereo_table_mean_rectified", "stereo16.aif", 1, 0, 2, false, false, true},
    {"stereo_filled_minmax", "stereo16.aif", 5, 0.3, 0, true, false, false},
    {"stereo_filled_average_rms", "stereo16.aif", 5, 0.3, 1, false, true, false},
    {"stereo_curve_average", "stereoFloat.wav", 500, 0.5, 0, false, true, false},
};

constexpr int kWidth = 400;
constexpr int kHeight = 160;

// Rows of a pixel column painted in the waveform's colour (blue well above red: the zero
// lines are grey), within [top, bottom).
std::optional<std::pair<int, int>> paintedRows(const QImage &image, int x, int top, int bottom)
{
    std::optional<std::pair<int, int>> rows;
    for (int y = top; y < bottom; ++y) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() >= 64 && c.blue() > c.red() + 40) {
            if (!rows)
                rows = std::pair{y, y};
            rows->second = y;
        }
    }
    return rows;
}

} // namespace

TEST(VLWaveViewPicturesTest, RendersMatchNumpyColumnByColumn)
{
    ZARVO_REQUIRE_TOOL("sox");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("pictures"));
    const QString out = ZarvoTest::builtPath("output") + QStringLiteral("/waveview-pictures");
    QDir().mkpath(out);

    std::map<QString, std::shared_ptr<VLAudioFile>> files;
    for (const Fixture &f : kFixtures) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(f.name);
        const auto r = ZarvoTest::run(QStringLiteral("sox"),
                                      QStringList{QStringLiteral("-n")} + f.options + QStringList{path} + f.effects);
        ASSERT_EQ(r.exitCode, 0) << f.name << ": " << r.err.toStdString();
        VLError error;
        auto file = VLAudioFile::audioFileWithPath(path, &error);
        ASSERT_TRUE(file) << f.name << ": " << error.failureReason().toStdString();
        ASSERT_TRUE(file->analyze(false));
        files[QLatin1String(f.name)] = file;
    }

    QJsonArray request;
    for (const Render &r : kRenders) {
        request.append(QJsonObject{
            {"path", dir + QLatin1Char('/') + QLatin1String(r.file)},
            {"width", kWidth},
            {"height", kHeight},
            {"zoom", r.zoom},
            {"scroll", r.scroll},
            {"type", r.type},
            {"minMax", r.minMax},
            {"average", r.average},
            {"rectified", r.rectified},
        });
    }
    const auto answer = ZarvoTest::python(
        QString::fromUtf8(ZarvoTest::readFile(ZarvoTest::sourcePath(QStringLiteral("tests/VLCore/VLWaveView/wave_columns.py")))),
        {}, QJsonDocument(QJsonObject{{"renders", request}}).toJson());
    ASSERT_EQ(answer.exitCode, 0) << answer.err.toStdString();
    const QJsonArray expected = QJsonDocument::fromJson(answer.out).object().value("renders").toArray();
    ASSERT_EQ(expected.size(), qsizetype(std::size(kRenders)));

    for (size_t n = 0; n < std::size(kRenders); ++n) {
        const Render &r = kRenders[n];
        SCOPED_TRACE(r.name);
        TestOwner owner;
        owner.addLayer(files[QLatin1String(r.file)]).layerColor = kVLDefaultWaveformColor;
        VLWaveView view;
        view.setLayersOwner(&owner);
        view.resize(kWidth, kHeight);
        view.setType(r.type);
        view.setMinMax(r.minMax);
        view.setAverage(r.average);
        view.setRectified(r.rectified);
        view.setHorizontalZoom(r.zoom);
        view.setHorizontalScroll(r.scroll);
        ASSERT_EQ(view.horizontalZoom(), r.zoom);

        QImage picture(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        // Zoomed in, the first paint asks for the samples; the one after they land draws.
        for (bool again = true; again; again = waitForSamples(view)) {
            picture.fill(Qt::white);
            QPainter painter(&picture);
            VLPainterCanvas canvas(painter, kHeight);
            view.drawLayers(canvas, view.bounds(), 0);
        }
        EXPECT_TRUE(picture.save(out + QLatin1Char('/') + QLatin1String(r.name) + QStringLiteral(".png")));

        const QJsonObject want = expected[qsizetype(n)].toObject();
        const QString mode = want.value("mode").toString();
        const VLWaveView::Mode ours = VLWaveView::modeForResolution(view.resolution());
        EXPECT_EQ(mode, ours == VLWaveView::Mode::Table ? "table" : ours == VLWaveView::Mode::Filled ? "filled" : "curve");
        int mismatches = 0;
        std::string firstMismatch;
        const QJsonArray lanes = want.value("lanes").toArray();
        for (const QJsonValue &laneValue : lanes) {
            const QJsonObject lane = laneValue.toObject();
            const int top = int(std::floor(lane.value("top").toDouble()));
            const int bottom = int(std::ceil(lane.value("bottom").toDouble()));
            const QJsonArray columns = lane.value("columns").toArray();
            ASSERT_EQ(columns.size(), kWidth);
            for (int x = 0; x < kWidth; ++x) {
                const auto painted = paintedRows(view.image(), x, top, bottom);
                const QJsonArray span = columns[x].toArray();
                bool ok;
                if (span.isEmpty()) {
                    ok = !painted;
                } else if (!painted) {
                    // Too thin to show, or only the edge of a band reaches the column (its
                    // centre given inverted): a sliver antialiasing may leave blank.
                    ok = span[3].toDouble() - span[2].toDouble() < 1.0 || span[0].toDouble() > span[1].toDouble();
                } else {
                    // Each painted end lies between the centre line's and the band's, to a pixel.
                    const double centreFirst = span[0].toDouble(), centreEnd = span[1].toDouble();
                    const double bandFirst = span[2].toDouble(), bandEnd = span[3].toDouble();
                    const double first = painted->first, end = painted->second + 1;
                    ok = first >= bandFirst - 1.0 && first <= std::max(centreFirst, bandFirst) + 1.0 &&
                         end <= bandEnd + 1.0 && end >= std::min(centreEnd, bandEnd) - 1.0;
                }
                if (!ok && mismatches++ == 0) {
                    firstMismatch = "column " + std::to_string(x) + " of lane at row " + std::to_string(top) + ": painted " +
                            (painted ? std::to_string(painted->first) + "-" + std::to_string(painted->second + 1)
                                     : std::string("nothing")) +
                            ", expected " +
                            (span.isEmpty() ? std::string("nothing")
                                            : std::to_string(span[0].toDouble()) + "-" +
                                                  std::to_string(span[1].toDouble()) + " (band " +
                                                  std::to_string(span[2].toDouble()) + "-" +
                                                  std::to_string(span[3].toDouble()) + ")");
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << firstMismatch;
    }
}

// Bars and heads through the painter canvas: images and patterns come out upright where the
// view's y-up coordinates put them, bars run the full height. Kept as labels.png.
TEST(VLWaveViewPicturesTest, LabelsOnThePainterCanvas)
{
    TestOwner owner;
    owner.frames = 480000;
    owner.time = 10.0;
    VLWaveView view;
    view.setLayersOwner(&owner);
    view.resize(400, 100);
    VLMarkerList markers;
    const auto marker = markers.addMarkerWithPosition(2.0); // x 80.5
    marker->setLocked(true);
    VLRegionList regions;
    const auto region = regions.addRegionWithRange(VLRange(4.0, 3.0, 48000)); // 160.5 ... 280.5
    region->setSelected(true);
    VLTrackList tracks;
    tracks.addTrackWithRange(VLRange(8.0, 1.0, 48000)); // 320.5 ... 360.5

    QImage picture(400, 100, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        VLPainterCanvas canvas(painter, 100);
        for (const VLLabelList *list : std::initializer_list<const VLLabelList *>{&markers, &regions, &tracks})
            VLLabelDrawing::drawBars(*list, canvas, view.bounds(), view, true);
        // Heads along the top edge: their lower-left corners 12 pixels below it.
        VLLabelDrawing::setHeadPosition(*marker, QPointF(80.5, 88), view);
        VLLabelDrawing::setStartHeadPosition(*region, QPointF(160.5, 88), view);
        VLLabelDrawing::setEndHeadPosition(*region, QPointF(280.5, 88), view);
        VLLabelDrawing::drawHeads(markers, canvas, view.bounds(), true);
        VLLabelDrawing::drawHeads(regions, canvas, view.bounds(), true);
    }
    const QString out = ZarvoTest::builtPath("output") + QStringLiteral("/waveview-pictures");
    QDir().mkpath(out);
    EXPECT_TRUE(picture.save(out + QStringLiteral("/labels.png")));

    // The marker's bar: green from the top row to the bottom one (below its head).
    for (const int y : {20, 50, 99}) {
        const QColor c = picture.pixelColor(80, y);
        EXPECT_GT(c.green(), c.red() + 100) << y;
    }
    // The marker head, upright in rows 0 ... 11 (its tag at the top, narrowing to its tip):
    // the pixels are the image composited at 0.8 over white. Columns 2 ... 6 carry the bar's
    // glow too, and the lock mark covers the middle: the points lie outside both.
    const QImage head = VLLabelDrawing::headImage(0).convertToFormat(QImage::Format_ARGB32);
    ASSERT_GT(head.pixelColor(0, 1).alpha(), 200);
    ASSERT_EQ(head.pixelColor(0, 10).alpha(), 0);
    for (const QPoint p : {QPoint(0, 1), QPoint(0, 10), QPoint(8, 0), QPoint(8, 6), QPoint(1, 3), QPoint(7, 9)}) {
        const QColor source = head.pixelColor(p);
        const double a = source.alphaF() * 0.8;
        const QColor shown = picture.pixelColor(76 + p.x(), p.y());
        EXPECT_NEAR(shown.greenF(), source.greenF() * a + (1 - a), 0.03) << p.x() << "," << p.y();
        EXPECT_NEAR(shown.redF(), source.redF() * a + (1 - a), 0.03) << p.x() << "," << p.y();
    }
    // The burn bars fill x - 3 ... x + 2 with the pattern, not with white.
    for (const int x : {318, 322}) {
        EXPECT_NE(picture.pixelColor(x, 50), QColor(Qt::white)) << x;
    }
    EXPECT_EQ(picture.pixelColor(323, 50), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(316, 50), QColor(Qt::white));
}
