// Every trim, label, extraction and length action on one WAVE with a marker, a region and
// a loop: once soundfile reads the result's length as the action makes it, the labels
// our reader finds are where each action's rule puts them (kept, moved with the audio,
// dropped at a cut, added after the source's own), and sndfile-info lists the cue points.
#include "EditFixtures.h"

#include "ZVFileEntry.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

using namespace ProcessingFixtures;
using namespace EditFixtures;

namespace {

// The actions take times in seconds, so this has to equal the rate of the labelled source.
// Otherwise the frame counts worked out below would miss by a scale factor.
constexpr double kRate = 44100.0;

double at(int64_t frame)
{
    return double(frame) / kRate;
}

class EditLabelsTest : public EditTest {};

} // namespace

TEST_F(EditLabelsTest, EveryActionKeepsItsLabelsAsItsRuleSays)
{
    ZARVO_REQUIRE_TOOL("sndfile-info");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString source = labelled("take.wav");
    ASSERT_FALSE(source.isEmpty());
    // These labels are read by the same reader that later judges the results. The checks that
    // follow pin what the rows take for granted, so a broken fixture stops here and not as a
    // puzzling mismatch in some row.
    const Labels original = labelsOf(source);
    ASSERT_EQ(original.markers, std::vector<int64_t>{3000});
    ASSERT_EQ(original.regions.size(), 1u);
    ASSERT_EQ(original.loops.size(), 1u);
    const auto region = original.regions[0], loop = original.loops[0];
    ASSERT_EQ(region, std::make_pair(int64_t(8000), int64_t(14000)));
    // Where the first and last loud frames are (-20 dB), for the two level trims.
    const int64_t firstLoud = int64_t(measure({source}, QStringLiteral("np.argmax(np.abs(x).max(axis=0) >= np.float32(0.1))"))[0]);
    // With zero here, the level trim would remove nothing and its row would pass without any label
    // having moved.
    ASSERT_GT(firstLoud, 0);

    using Pair = std::pair<int64_t, int64_t>;
    // One expected output file. The vectors are compared in order, so markers an action adds must
    // be listed after the source's own, even when they lie earlier in time.
    struct Expected {
        int64_t frames;
        std::vector<int64_t> markers;
        std::vector<Pair> regions;
        std::vector<Pair> loops;
    };
    // Both ends shift by the number of frames cut in front: the region (8000, 14000) moved by 5000
    // becomes (3000, 9000).
    const auto moved = [](const Pair &p, int64_t by) { return Pair{p.first - by, p.second - by}; };
    struct Row {
        const char *name;
        const char *className;
        QVariantMap own;
        std::vector<Expected> results;
    };
    const int64_t n = 20000;
    // A span that a cut crosses is dropped, not shortened: removing 9000 frames loses the region
    // starting at 8000. Four divisions of 20000 frames fall every 5000. At tempo 240 a beat is
    // 0.25 s, or 11025 frames, and the next at 22050 is past the end. Splitting at marker 3000
    // puts it in both files, at the end of the first and at 0 in the second. Shortening to 10000
    // takes 5000 from each side, hence the region moved by 5000.
    const std::vector<Row> rows = {
        {"trim beginning to 5000 frames", "ZVActionTrimBeginningTo", {{"units", 2}, {"beginningTo", 5000}},
         {{n - 5000, {}, {moved(region, 5000)}, {moved(loop, 5000)}}}},
        {"trim beginning across the region", "ZVActionTrimBeginningTo", {{"units", 2}, {"beginningTo", 9000}},
         {{n - 9000, {}, {}, {moved(loop, 9000)}}}},
        {"trim end across the loop", "ZVActionTrimEndFor", {{"units", 2}, {"endFor", 5000}},
         {{n - 5000, {3000}, {region}, {}}}},
        {"trim beginning below", "ZVActionTrimBeginningBelow", {{"beginningBelow", -20.0}},
         {{n - firstLoud, {3000 - firstLoud}, {moved(region, firstLoud)}, {moved(loop, firstLoud)}}}},
        {"trim around the loop", "ZVActionTrimAroundLoop", {{"beforeLoopStart", true}, {"afterLoopEnd", true}},
         {{loop.second - loop.first, {}, {}, {moved(loop, loop.first)}}}},
        {"labels at divisions", "ZVActionLabelsAtDivisions", {{"divisions", 4}, {"type", 0}},
         {{n, {3000, 0, 5000, 10000, 15000}, {region}, {loop}}}},
        {"labels for tempo", "ZVActionLabelsForTempo", {{"tempo", 240}, {"beat", 4}, {"type", 0}},
         {{n, {3000, 0, 11025}, {region}, {loop}}}},
        {"remove markers", "ZVActionRemoveLabels", {{"types", 1}}, {{n, {}, {region}, {loop}}}},
        {"extract channels", "ZVActionExtractChannels", {},
         {{n, {3000}, {region}, {loop}}, {n, {3000}, {region}, {loop}}}},
        {"extract at markers", "ZVActionExtractLabels", {{"labelType", 0}},
         {{3000, {3000}, {}, {}}, {n - 3000, {0}, {moved(region, 3000)}, {moved(loop, 3000)}}}},
        {"extract at regions", "ZVActionExtractLabels", {{"labelType", 2}},
         {{region.second - region.first, {}, {moved(region, region.first)}, {}}}},
        {"pad", "ZVActionPad", {{"startFor", at(1000)}, {"endFor", at(500)}}, {{n + 1500, {3000}, {region}, {loop}}}},
        {"extend", "ZVActionExtend", {{"length", at(30000)}}, {{30000, {3000}, {region}, {loop}}}},
        {"shorten", "ZVActionShorten", {{"length", at(10000)}}, {{10000, {}, {moved(region, 5000)}, {}}}},
        {"crop", "ZVActionCrop", {{"start", at(5000)}, {"end", at(15000)}}, {{10000, {}, {moved(region, 5000)}, {}}}},
        {"snip over the marker", "ZVActionSnip", {{"start", at(2000)}, {"end", at(4000)}},
         {{n - 2000, {}, {moved(region, 2000)}, {moved(loop, 2000)}}}},
        // A region around the snipped span loses it and keeps covering the rest.
        {"snip inside the region", "ZVActionSnip", {{"start", at(9000)}, {"end", at(9500)}},
         {{n - 500, {3000}, {{region.first, region.second - 500}}, {moved(loop, 500)}}}},
    };
    // These two lists run in parallel: the file at index i is judged by the expectation at index
    // i. The pointers refer into the constant rows, which outlive them.
    QStringList made;
    std::vector<const Expected *> wanted;
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A folder for each row keeps results apart, since they all derive from the same source
        // name.
        const QString folder = QDir(out).filePath(QString::number(index++));
        ASSERT_TRUE(QDir().mkpath(folder));
        // These two actions are run in place and overwrite their input, so they get a copy. The
        // shared source must stay intact for the other rows.
        const bool inPlaceOnly = QByteArray(row.className) == "ZVActionCrop" || QByteArray(row.className) == "ZVActionSnip";
        QString path = source;
        if (inPlaceOnly) {
            path = QDir(folder).filePath(QStringLiteral("take.wav"));
            ASSERT_TRUE(QFile::copy(source, path));
        }
        ZVFileEntryArray results;
        const VLError error = runAction(QString::fromLatin1(row.className), {entryFor(path)}, row.own,
                                        inPlaceOnly ? inPlace() : newFile(folder), &results);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        // The loop below indexes the row's expectations by result, so the counts have to agree
        // first.
        ASSERT_EQ(results.size(), row.results.size());
        for (size_t i = 0; i < results.size(); ++i) {
            made << results[i]->path();
            wanted.push_back(&row.results[i]);
        }
    }
    const std::vector<int64_t> frames = frameCounts(made);
    for (qsizetype i = 0; i < made.size(); ++i) {
        const Expected &e = *wanted[size_t(i)];
        SCOPED_TRACE(made[i].toStdString());
        ASSERT_EQ(frames[size_t(i)], e.frames);
        const Labels labels = labelsOf(made[i]);
        EXPECT_EQ(labels.markers, e.markers);
        EXPECT_EQ(labels.regions, e.regions);
        EXPECT_EQ(labels.loops, e.loops);
        // A first marker still at 3000 is the source's own and must have kept its name. Rows where
        // it moved, or where a split put it at 0, skip this check.
        if (!e.markers.empty() && e.markers[0] == 3000)
            EXPECT_EQ(labels.markerNames.value(0), QStringLiteral("hit"));
        if (!e.regions.empty())
            EXPECT_EQ(labels.regionNames.value(0), QStringLiteral("verse"));
        // The cue points: every marker and region start, where the reader found them.
        std::vector<int64_t> cues = e.markers;
        // Loops are left out of the cue comparison, and a region counts by its start alone.
        for (const auto &r : e.regions)
            cues.push_back(r.first);
        // Expected markers follow label order, such as 3000, 0, 5000, so both lists are sorted
        // before they are compared.
        std::sort(cues.begin(), cues.end());
        std::vector<int64_t> listed;
        auto it = QRegularExpression(QStringLiteral("Pos\\s*:\\s*(\\d+)")).globalMatch(sndfileInfo(made[i]));
        while (it.hasNext())
            listed.push_back(it.next().captured(1).toLongLong());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, cues);
    }
}
