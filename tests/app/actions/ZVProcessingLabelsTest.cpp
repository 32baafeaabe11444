// A WAVE with a marker, a region, a loop and a title (chunks written byte by byte) goes
// through each processing action as a new file: soundfile still reads the result, our
// reader finds the labels where the action leaves them (moved by the stretch of the time
// actions) and the title; sndfile-info lists the cue points of the WAVE results.
#include "ProcessingFixtures.h"

#include "VLAudioFile.h"
#include "VLLabel.h"
#include "VLLabelList.h"
#include "ZVFileEntry.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

using namespace ProcessingFixtures;

namespace {

constexpr double kRate = 44100.0;

class ProcessingLabelsTest : public ProcessingTest {};

} // namespace

TEST_F(ProcessingLabelsTest, EveryActionKeepsTheLabels)
{
    ZARVO_REQUIRE_TOOL("sndfile-info");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString source = makeNumpy("take.wav", 2, 20000,
                                     "y[0] = 0.4 * np.sin(2 * np.pi * 300 * t)\ny[1] = 0.2 * np.sin(2 * np.pi * 450 * t)");
    ASSERT_TRUE(addWaveLabels(source));
    struct Row {
        const char *className;
        QVariantMap own;
        double scale; // of every label's time
    };
    const std::vector<Row> rows = {
        {"ZVActionBalance", {}, 1.0},
        {"ZVActionFadeInFor", {{"for", 0.1}}, 1.0},
        {"ZVActionFadeOutBelow", {{"below", -40.0}}, 1.0},
        {"ZVActionNormalize", {{"level", -1.0}}, 1.0},
        {"ZVActionConvertChannels", {{"matrix", 3}}, 1.0},
        {"ZVActionConvertRange", {{"depth", 24}}, 1.0},
        {"ZVActionConvertRate", {{"rate", 22050}}, 1.0},
        {"ZVActionCompact", {{"removeNonstandard", true}}, 1.0},
        {"ZVActionChangeSpeed", {{"factor", 0.5}, {"convertor", 1}}, 2.0},
        {"ZVActionChangeLength", {{"length", 20000.0 / kRate / 2}}, 0.5},
        {"ZVActionTranspose", {{"interval", 3}, {"convertor", 1}}, 1.0},
    };
    QStringList made;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.className);
        ZVFileEntryArray results;
        const VLError error = runAction(QString::fromLatin1(row.className), {entryFor(source)}, row.own, newFile(out),
                                        &results);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        ASSERT_EQ(results.size(), 1u);
        const QString path = results[0]->path();
        made << path;
        auto file = VLAudioFile::createWithPath(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->metadata().value("metaName").toString(), QStringLiteral("Take Five"));
        ASSERT_TRUE(file->markerList() && file->regionList() && file->loopList());
        ASSERT_EQ(file->markerList()->count(), 1);
        ASSERT_EQ(file->regionList()->count(), 1);
        ASSERT_EQ(file->loopList()->count(), 1);
        const double tolerance = 2.0 / kRate * row.scale;
        const auto &marker = *file->markerList()->list()[0];
        EXPECT_NEAR(marker.position(), 3000.0 / kRate * row.scale, tolerance);
        EXPECT_EQ(marker.name().value_or(QString()), QStringLiteral("hit"));
        const auto &region = static_cast<const VLRangeLabel &>(*file->regionList()->list()[0]);
        EXPECT_NEAR(region.position(), 8000.0 / kRate * row.scale, tolerance);
        EXPECT_NEAR(region.length(), 6000.0 / kRate * row.scale, tolerance);
        EXPECT_EQ(region.name().value_or(QString()), QStringLiteral("verse"));
        const auto &loop = static_cast<const VLRangeLabel &>(*file->loopList()->list()[0]);
        EXPECT_NEAR(loop.position(), 10000.0 / kRate * row.scale, tolerance);
        // The cue points sit at the marker's and the region's frames of the result.
        const double rate = file->rate();
        const QString info = sndfileInfo(path);
        for (double frame : {3000.0, 8000.0}) {
            const auto at = std::llround(frame / kRate * row.scale * rate);
            EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pos :\\s*(%1|%2|%3)\\s").arg(at - 1).arg(at).arg(at + 1))))
                << at << "\n"
                << info.toStdString();
        }
    }
    // soundfile reads every result.
    const std::vector<double> frames = measure(made, QStringLiteral("x.shape[1]"));
    for (qsizetype i = 0; i < made.size(); ++i)
        EXPECT_GT(frames[size_t(i)], 0.0) << made[i].toStdString();
}
