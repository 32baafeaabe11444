// The label actions: label positions against python (the divisions' and the tempo
// grid's arithmetic, the threshold search over 256-frame blocks), default names, loop
// types, sndfile-info's cue points and loops of the WAVE results; Remove Labels by mask
// and by codes; the refused values; the guard that fails a writer whose labels change
// after its headers were written, and AIFF's marker limit.
#include "EditFixtures.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLBase.h"
#include "ZVFileEntry.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace ProcessingFixtures;
using namespace EditFixtures;

namespace {

// Adds a marker once its writer has begun: a label the headers never saw.
class LateMarkerAction : public ZVAction {
public:
    // The name is shared by className and by the test, which starts the action through it after
    // registering the class.
    static constexpr const char *kClassName = "ZVTestLateMarkerAction";
    QString className() const override { return QString::fromLatin1(kClassName); }
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &,
                             VLAudioFileWriter &writer, int32_t) override
    {
        // The order is the point of this action: beginWrite comes first, so the marker below
        // arrives when the headers are already out. Added one line earlier it would be an ordinary
        // label.
        if (!writer.beginWrite())
            return ZVActionResult::kModalError;
        // The position lies inside the test's file, 4410 frames or a tenth of a second, so it
        // gives the writer no other ground to fail.
        writer.markerList()->addMarkerWithPosition(0.01);
        // All the audio is copied, frame by frame with the channels inside, so that the late
        // marker is the one thing wrong with the finished file.
        for (uint32_t f = 0; f < audioFile.frames(); ++f)
            for (uint32_t c = 0; c < audioFile.numberOfChannels(); ++c)
                writer.writeSample(audioFile.readSample(int32_t(f), c), c);
        // The result of endWrite decides the outcome. If the writer overlooked the late label, the
        // action would return kGoOn and the test would fail.
        return writer.endWrite() ? ZVActionResult::kGoOn : ZVActionResult::kModalError;
    }
};

class LabelActionsTest : public EditTest {
protected:
    // What python computes over each job's file, all in one python: `expression` uses x,
    // rate, n, a (the job's numbers) and the zero-crossing and threshold models, and
    // gives a list of frames or pairs.
    struct FramesJob {
        QString path;
        QString expression;
        std::vector<double> args;
    };
    // Sends all jobs as one JSON list on standard input and reads back one line of JSON per job,
    // in the same order, so that result i belongs to job i. One python start serves the whole
    // table.
    std::vector<QJsonArray> modelFrames(const std::vector<FramesJob> &jobs)
    {
        QJsonArray list;
        for (const FramesJob &job : jobs) {
            QJsonArray args;
            for (double v : job.args)
                args.append(v);
            list.append(QJsonObject{{"path", job.path}, {"expression", job.expression}, {"args", args}});
        }
        // The two models are indented so that they fall inside the for loop and are defined anew
        // with each job's x, rate and n in scope. Unindented they would end the loop body and the
        // print after them would be a syntax error. The transpose puts channels first.
        const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, json, numpy as np, soundfile as sf
for job in json.load(sys.stdin):
    data, rate = sf.read(job['path'], dtype='float32', always_2d=True)
    x = data.T.astype(np.float64)
    n = x.shape[1]
    a = job['args']
)") + indented(QString::fromLatin1(kZeroCrossModel) + QString::fromLatin1(kThresholdModel)) +
                                             QStringLiteral("    print(json.dumps(eval(job['expression'])))\n"),
                                         {}, QJsonDocument(list).toJson(QJsonDocument::Compact));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        std::vector<QJsonArray> results;
        // The output ends in a newline, which leaves an empty last piece to skip. A job that finds
        // nothing prints [], which is not blank, so it keeps its place in the order.
        for (const QByteArray &line : r.out.split('\n'))
            if (!line.trimmed().isEmpty())
                results.push_back(QJsonDocument::fromJson(line).array());
        EXPECT_EQ(results.size(), jobs.size());
        // After a failed python run the list is filled up with empty arrays, so callers can index
        // it by job without running past the end.
        results.resize(jobs.size());
        return results;
    }
    // Puts four spaces before each line, blank ones too, which python ignores. Text that ends in a
    // newline gains one last line of spaces, equally harmless.
    static QString indented(const QString &code)
    {
        QString out;
        for (const QString &line : code.split(QLatin1Char('\n')))
            out += QStringLiteral("    ") + line + QLatin1Char('\n');
        return out;
    }
    // JSON numbers arrive as doubles, which hold whole numbers exactly up to 2^53, far beyond any
    // frame count used here.
    static std::vector<int64_t> points(const QJsonArray &a)
    {
        std::vector<int64_t> v;
        for (const auto &e : a)
            v.push_back(int64_t(e.toDouble()));
        return v;
    }
    // Expects each element to be a two-number array, start before end as the threshold model lists
    // them: [[100, 900]] becomes one pair (100, 900).
    static std::vector<std::pair<int64_t, int64_t>> pairs(const QJsonArray &a)
    {
        std::vector<std::pair<int64_t, int64_t>> v;
        for (const auto &e : a)
            v.emplace_back(int64_t(e.toArray().at(0).toDouble()), int64_t(e.toArray().at(1).toDouble()));
        return v;
    }
    // The cue-point positions and loop starts sndfile-info reports.
    std::vector<int64_t> infoValues(const QString &path, const QString &field)
    {
        std::vector<int64_t> v;
        const QString info = sndfileInfo(path);
        // The field name goes into the pattern as it is, so callers pass plain words. A line like
        // "Pos : 25000" yields 25000, and the matches keep the order of the report.
        auto it = QRegularExpression(field + QStringLiteral("\\s*:\\s*(\\d+)")).globalMatch(info);
        while (it.hasNext())
            v.push_back(it.next().captured(1).toLongLong());
        return v;
    }
};

} // namespace

TEST_F(LabelActionsTest, PositionsMatchTheModel)
{
    ZARVO_REQUIRE_TOOL("sndfile-info");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString hundred = makeNumpy("hundred.wav", 1, 100000, "y[0] = 0.3 * np.sin(2 * np.pi * 97 * t)");
    // The phase of 0.3 keeps frame 0 off a zero crossing, so the search has work to do even for
    // the first label. The second channel is the first one inverted, which puts the crossings of
    // both at the same places.
    const QString second = makeNumpy("second.wav", 2, 44100, "y[0] = 0.3 * np.sin(2 * np.pi * 50 * t + 0.3)\ny[1] = -y[0]");
    const QString wav = bursts("bursts.wav");
    ASSERT_FALSE(hundred.isEmpty() || second.isEmpty() || wav.isEmpty());

    struct Points {
        const char *name;
        QString source;
        const char *className;
        QVariantMap own;
        QString model; // python: the label frames
    };
    // At 120 BPM a quarter note lasts half a second, 22050 frames, and EIGH halves that. At 97 BPM
    // a sixteenth is 6819.59 frames, cut to 6819 before it is multiplied, so the grid is 0, 6819,
    // 13638 and so on. The divisions model calculates in float32 because the cut to whole frames
    // can land one lower when a product falls just short. Type 0 and MARK both have to give
    // markers.
    const std::vector<Points> rows = {
        {"divisions 4 of 100,000 frames", hundred, "ZVActionLabelsAtDivisions", {{"divisions", 4}, {"type", 0}},
         "[0, 25000, 50000, 75000]"},
        {"divisions 7, zero cross, MARK", second, "ZVActionLabelsAtDivisions",
         {{"divisions", 7}, {"type", qint64(VLFourCC("MARK"))}, {"zeroCross", true}},
         "[nearest(int(np.float32(n) * (np.float32(i) / np.float32(7)))) for i in range(7)]"},
        {"120 BPM, quarter notes", second, "ZVActionLabelsForTempo", {{"tempo", 120}, {"beat", 4}, {"type", 0}},
         "list(range(0, n, 22050))"},
        {"120 BPM, EIGH", second, "ZVActionLabelsForTempo",
         {{"tempo", 120}, {"beat", qint64(VLFourCC("EIGH"))}, {"type", qint64(VLFourCC("MARK"))}},
         "list(range(0, n, 11025))"},
        {"97 BPM, sixteenths, zero cross", second, "ZVActionLabelsForTempo",
         {{"tempo", 97}, {"beat", 16}, {"type", 0}, {"zeroCross", true}},
         "[nearest(k * int(60 / 97 / 4 * rate)) for k in range(n) if k * int(60 / 97 / 4 * rate) < n]"},
        {"beat 0: the one label at 0", second, "ZVActionLabelsForTempo", {{"tempo", 200}, {"beat", 0}, {"type", 0}},
         "[0]"},
        {"thresholds, markers at the starts", wav, "ZVActionLabelsAtThresholds",
         {{"attack", -20.0}, {"release", -30.0}, {"interval", 0.05}, {"type", 0}},
         "[s for s, e in thresholds(x, -20, -30, 0.05, rate, False)]"},
        {"thresholds, interval 0", wav, "ZVActionLabelsAtThresholds",
         {{"attack", -12.0}, {"release", -12.0}, {"interval", 0.0}, {"type", 0}},
         "[s for s, e in thresholds(x, -12, -12, 0.0, rate, False)]"},
    };
    // The argument lists stay empty because these expressions have their numbers written into
    // them.
    std::vector<FramesJob> jobs;
    for (const Points &row : rows)
        jobs.push_back({row.source, row.model, {}});
    const std::vector<QJsonArray> models = modelFrames(jobs);
    std::vector<ModelCheck> same;
    int index = 0;
    for (const Points &row : rows) {
        SCOPED_TRACE(row.name);
        // The counter is read here and moved on further down, where it picks the model, so file
        // and model belong to the same row. It is not reset before the second table.
        const QString path = copyOf(row.source, QStringLiteral("p%1.wav").arg(index));
        ZVFileEntryArray results;
        const VLError error = runAction(QString::fromLatin1(row.className), {entryFor(path)}, row.own, inPlace(), &results);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        const std::vector<int64_t> expected = points(models[size_t(index++)]);
        // An empty model, for example after python failed, would match a file without labels and
        // let the row pass.
        ASSERT_FALSE(expected.empty());
        const Labels labels = labelsOf(path);
        EXPECT_EQ(labels.markers, expected);
        for (qsizetype i = 0; i < labels.markerNames.size(); ++i)
            EXPECT_EQ(labels.markerNames[i], QStringLiteral("Marker %1").arg(i + 1));
        // A second reader, independent of labelsOf, has to find the same frames in the file
        // itself, so an error shared by our writer and reader cannot go unnoticed.
        EXPECT_EQ(infoValues(path, QStringLiteral("Pos")), expected);
        // The audio is the source's.
        same.push_back({{row.source}, path, "y = x", {}});
    }
    for (double d : modelDifferences(same))
        EXPECT_EQ(d, 0.0);

    // Regions and forward loops over the stretches, named from 1 on.
    struct Ranges {
        const char *name;
        QVariantMap own;
        std::vector<double> args; // attack, release, interval, zero cross
        bool loops;
    };
    // The args repeat the numbers of the settings for python, with the zero-cross flag as 0 or 1
    // because the list holds doubles. Regions are asked for once by number, 2, and once by code,
    // REGN, and loops by 3.
    const std::vector<Ranges> ranges = {
        {"regions", {{"attack", -20.0}, {"release", -40.0}, {"interval", 0.1}, {"type", 2}}, {-20, -40, 0.1, 0}, false},
        {"REGN, zero cross", {{"attack", -20.0}, {"release", -40.0}, {"interval", 0.1}, {"type", qint64(VLFourCC("REGN"))}, {"zeroCross", true}},
         {-20, -40, 0.1, 1}, false},
        {"loops", {{"attack", -14.0}, {"release", -26.0}, {"interval", 0.02}, {"type", 3}}, {-14, -26, 0.02, 0}, true},
    };
    // The job list is used again for the second table. Here one expression serves all rows and
    // takes its numbers from a, with a[3] > 0 turning the flag back into a boolean.
    jobs.clear();
    for (const Ranges &row : ranges)
        jobs.push_back({wav, "thresholds(x, a[0], a[1], a[2], rate, a[3] > 0)", row.args});
    const std::vector<QJsonArray> stretches = modelFrames(jobs);
    for (size_t k = 0; k < ranges.size(); ++k) {
        const Ranges &row = ranges[k];
        SCOPED_TRACE(row.name);
        const QString path = copyOf(wav, QStringLiteral("r%1.wav").arg(index++));
        const VLError error = runAction("ZVActionLabelsAtThresholds", {entryFor(path)}, row.own, inPlace());
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        const auto expected = pairs(stretches[k]);
        // At least two stretches are needed for the order and the counting of the names to be
        // tested at all.
        ASSERT_GE(expected.size(), 2u);
        const Labels labels = labelsOf(path);
        if (row.loops) {
            EXPECT_EQ(labels.loops, expected);
            EXPECT_EQ(labels.loopTypes, std::vector<int32_t>(expected.size(), 0));
            // The starts are what is compared with sndfile-info. The ends are covered by the
            // comparison of whole pairs above.
            std::vector<int64_t> starts;
            for (const auto &p : expected)
                starts.push_back(p.first);
            EXPECT_EQ(infoValues(path, QStringLiteral("Start")), starts);
        } else {
            EXPECT_EQ(labels.regions, expected);
            for (qsizetype i = 0; i < labels.regionNames.size(); ++i)
                EXPECT_EQ(labels.regionNames[i], QStringLiteral("Region %1").arg(i + 1));
        }
    }
}

TEST_F(LabelActionsTest, RemoveLabelsByMaskAndCodes)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString source = labelled("take.wav");
    ASSERT_FALSE(source.isEmpty());
    struct Row {
        const char *name;
        // Holds either a number, read as a mask of label kinds, or a list of four-character codes.
        QVariant types;
        bool unchanged;
        size_t markers, regions, loops;
    };
    const QVariantList markAndLoop{qint64(VLFourCC("MARK")), qint64(VLFourCC("LOOP"))};
    // The unknown code has to be passed over without an error, and MARK given as text must not
    // count as a code: the row for this list expects the marker to stay and the region alone to
    // go.
    const QVariantList unknownAndRegion{qint64(VLFourCC("XXXX")), qint64(VLFourCC("REGN")), QStringLiteral("MARK")};
    // The source has one marker, one region and one loop, as the two unchanged rows show. The mask
    // 15 is 1 + 2 + 4 + 8, all four kinds together, and 16 is the next bit up, which selects
    // nothing and so must not cause a rewrite.
    const std::vector<Row> rows = {
        {"markers", 1, false, 0, 1, 1},
        {"MARK and LOOP", markAndLoop, false, 0, 1, 0},
        {"an unknown code and REGN", unknownAndRegion, false, 1, 0, 1},
        {"all four bits", 15, false, 0, 0, 0},
        {"slices of a file without slices", 2, true, 1, 1, 1},
        {"bits above the four", 16, true, 1, 1, 1},
    };
    std::vector<ModelCheck> same;
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = copyOf(source, QStringLiteral("rm%1.wav").arg(index++));
        const Identity before = identity(path);
        const VLError error = runAction("ZVActionRemoveLabels", {entryFor(path)}, {{"types", row.types}}, inPlace());
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        // Works in both directions: a run that removes something has to change the file, and a run
        // that finds nothing to remove must leave it untouched and not save it again with the same
        // content.
        EXPECT_EQ(identity(path) == before, row.unchanged);
        const Labels labels = labelsOf(path);
        EXPECT_EQ(labels.markers.size(), row.markers);
        EXPECT_EQ(labels.regions.size(), row.regions);
        EXPECT_EQ(labels.loops.size(), row.loops);
        same.push_back({{source}, path, "y = x", {}});
    }
    for (double d : modelDifferences(same))
        EXPECT_EQ(d, 0.0);
}

TEST_F(LabelActionsTest, BadValuesAreRefusedBeforeAnyFile)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString wav = bursts("bursts.wav");
    const QString silent = makeNumpy("silent.wav", 2, 4410, "pass");
    // The length matters for the 40,000-marker row: 88200 frames leave about 2.2 frames per
    // division, so too small a step cannot be the cause and the refusal has to come from AIFF's
    // marker limit.
    const QString aif = makeNumpy("long.aif", 1, 88200, "y[0] = 0.1 * np.sin(2 * np.pi * 100 * t)");
    ASSERT_FALSE(wav.isEmpty() || silent.isEmpty() || aif.isEmpty());
    const char *th = "ZVActionLabelsAtThresholds", *dv = "ZVActionLabelsAtDivisions", *tp = "ZVActionLabelsForTempo";
    const QVariantMap levels{{"attack", -20.0}, {"release", -30.0}, {"interval", 0.1}, {"type", 0}};
    // The map is taken by value, so each row gets its own copy of levels with one entry replaced
    // and the base stays valid for the next.
    const auto with = [](QVariantMap m, const char *k, const QVariant &v) {
        m.insert(QString::fromLatin1(k), v);
        return m;
    };
    // Each bad row spoils one value and leaves the rest usable, so the refusal can be traced to
    // it. With beat 10^9 the step is far below one frame, and cut to 0 it would never move
    // forward. The two rows that expect 0 are runs that succeed without finding a label to set: a
    // silent file never reaches the attack level, and tempo 0 has no tempo to go by.
    expectFilesUnchanged({
        {"attack +1 dB", th, with(levels, "attack", 1.0), {wav, silent}, -2},
        {"release +1 dB", th, with(levels, "release", 1.0), {wav}, -2},
        {"negative interval", th, with(levels, "interval", -0.1), {wav}, -2},
        {"NaN interval", th, with(levels, "interval", kNaN), {wav}, -2},
        {"infinite attack", th, with(levels, "attack", -kInf), {wav}, -2},
        {"thresholds on a silent file", th, levels, {silent}, 0},
        {"type missing", th, QVariantMap{{"attack", -20.0}, {"release", -30.0}, {"interval", 0.1}}, {wav}, -5},
        {"divisions 1", dv, {{"divisions", 1}, {"type", 0}}, {wav}, -2},
        {"divisions 0", dv, {{"divisions", 0}, {"type", 0}}, {wav}, -2},
        {"divisions 10^9", dv, {{"divisions", 1000000000}, {"type", 0}}, {wav}, -2},
        {"divisions NaN", dv, {{"divisions", kNaN}, {"type", 0}}, {wav}, -2},
        {"40,000 markers in an AIFF", dv, {{"divisions", 40000}, {"type", 0}}, {aif}, -2},
        {"tempo 30", tp, {{"tempo", 30}, {"beat", 4}, {"type", 0}}, {wav}, -2},
        {"tempo 500", tp, {{"tempo", 500}, {"beat", 4}, {"type", 0}}, {wav}, -2},
        {"tempo infinite", tp, {{"tempo", kInf}, {"beat", 4}, {"type", 0}}, {wav}, -2},
        {"beat -1", tp, {{"tempo", 120}, {"beat", -1}, {"type", 0}}, {wav}, -2},
        {"a step under one frame", tp, {{"tempo", 400}, {"beat", 1000000000}, {"type", 0}}, {wav}, -2},
        {"tempo 0 without a tempo or a guess", tp, {{"tempo", 0}, {"beat", 4}, {"type", 0}}, {wav}, 0},
        {"types NaN", "ZVActionRemoveLabels", {{"types", kNaN}}, {wav}, -2},
    });
}

TEST_F(LabelActionsTest, LabelsAddedAfterWritingBeganFailTheWriter)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    // The class has to be registered before runAction can find it by name.
    ZVAction::registerClass<LateMarkerAction>();
    const QString wav = makeNumpy("late.wav", 2, 4410, "y[0] = 0.2 * np.sin(2 * np.pi * 100 * t)");
    ASSERT_FALSE(wav.isEmpty());
    const Identity before = identity(wav);
    // Both destinations are tried on the same file, which works because a failed run has to leave
    // it as it was. The second pass would start from a damaged source otherwise.
    for (const QVariantMap &destination : {inPlace(), newFile(out)}) {
        ZVFileEntryArray results;
        const VLError error = runAction(LateMarkerAction::kClassName, {entryFor(wav)}, {}, destination, &results);
        EXPECT_EQ(error.code(), ZVActionResult::kModalError) << error.description().toStdString();
        // A failed writer must not report a result, even though all the samples had been written
        // by then.
        EXPECT_TRUE(results.empty());
        EXPECT_TRUE(identity(wav) == before);
        // Nothing may be left behind by the broken attempt: the destination folder has to be
        // empty, and beside the source no other file with "late" in its name may remain, such as a
        // half-written replacement. The filter skips unrelated files in that folder.
        EXPECT_EQ(namesIn(out), QStringList());
        EXPECT_EQ(namesIn(QFileInfo(wav).absolutePath()).filter(QStringLiteral("late")), QStringList{"late.wav"});
    }
}

TEST_F(LabelActionsTest, AnAIFFWriterRefusesMoreMarkersThanItsIdentifiers)
{
    // AIFF stores marker identifiers as signed 16-bit numbers that have to be positive, so 32767
    // is the last one that fits. The two counts sit on either side of that edge.
    for (const int markers : {32767, 32768}) {
        auto writer = VLAudioFileWriter::create();
        writer->setFormat(VLAudioFile::kFormatAIFF);
        writer->setDepth(16);
        writer->setChannels(1);
        // Identifiers run from 1, as zero is not valid in AIFF, so the last one equals the number
        // of markers. The positions are one frame apart at 44100 Hz, which keeps them distinct.
        for (int i = 0; i < markers; ++i)
            writer->markerList()->addMarkerWithID(uint32_t(i + 1), i / 44100.0, QStringLiteral("m"));
        VLError error;
        // The limit has to be reported by beginWrite, before any sample is written. The smaller
        // count has to succeed, which catches a limit set one too low.
        EXPECT_EQ(writer->beginWrite(&error), markers == 32767) << markers;
        if (markers > 32767)
            EXPECT_TRUE(error.description().contains(QStringLiteral("32,767"))) << error.description().toStdString();
        // Called after both outcomes, since neither writer is brought to an end with endWrite.
        writer->deleteFiles();
    }
}
