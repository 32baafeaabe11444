// The editors of the trim, label, extraction and length actions, headless: instructions
// in and out of the controls, the control handlers, and the previews on the selected
// file, checked against what the actions themselves write (soundfile and numpy read the
// results).
#include "EditFixtures.h"

#include "VLAudioFile.h"
#include "VLBase.h"
#include "VLPropertyList.h"
#include "VLRange.h"
#include "VLValue.h"
#include "ZVExtractActions.h"
#include "ZVFileEntry.h"
#include "ZVLabelActions.h"
#include "ZVLengthActions.h"
#include "ZVTrimActions.h"
#include "ZVWorkflow.h"

#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>

using namespace ProcessingFixtures;
using namespace EditFixtures;

namespace {

// Numbers compare by value (an int 3 is a double 3.0), the rest as they are.
bool sameValue(const QVariant &a, const QVariant &b)
{
    // A bool only matches a bool. QVariant would turn true into 1.0, so without this test a
    // control that gave back 1 for true would pass; a missing key also fails here against an
    // expected false, since an invalid variant has another type.
    if (a.typeId() == QMetaType::Bool || b.typeId() == QMetaType::Bool)
        return a.typeId() == b.typeId() && a.toBool() == b.toBool();
    bool okA = false, okB = false;
    const double x = a.toDouble(&okA), y = b.toDouble(&okB);
    // The tolerance grows with the expected size but never falls under 1e-9: 44100 may differ by
    // about 4.4e-5, 0.012 by 1e-9.
    if (okA && okB)
        return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(x));
    return a == b;
}

// Joins one workflow to one selected file. The workflow asks for the file through the provider, so
// a test changes the selection with select(), adds editors with add(), and waits with
// waitForPreview() where a preview is made in the background.
class EditorsTest : public EditTest {
protected:
    void SetUp() override
    {
        EditTest::SetUp();
        // The lambda reads the member each time it is called, so select() can replace the file
        // without registering a provider again.
        workflow.setSelectedAudioFileProvider([this] { return selected; });
    }

    // Adds the action to the workflow and returns it as its concrete class, so that a test can
    // call the control handlers that the base class does not have.
    template <class T>
    std::shared_ptr<T> add(const char *className)
    {
        // The cast gives null for an unknown class name as well as for a wrong T. The check is an
        // EXPECT because GoogleTest's ASSERT macros need a function returning void.
        auto action = std::dynamic_pointer_cast<T>(workflow.addActionOfClass(QString::fromLatin1(className)));
        EXPECT_TRUE(action) << className;
        return action;
    }

    // An ASSERT that fails in here leaves only this helper, not the test that called it.
    void select(const QString &path)
    {
        VLError error;
        selected = VLAudioFile::createWithPath(path, &error);
        ASSERT_TRUE(selected) << error.description().toStdString();
        // Assigning the member tells nobody, so the previews that are already on have to be
        // refreshed by hand to follow the new file.
        workflow.updatePreviews();
    }

    // Waits (on events, not a clock) until the background preview is made.
    bool waitForPreview(const std::function<bool()> &busy)
    {
        // Must come before the loop: if the preview is already finished, its signal may have gone
        // out, and the loop would then sit until the guard timer fires.
        if (!busy())
            return true;
        QEventLoop loop;
        // The signal belongs to the whole workflow, not to one action, so busy() is asked again at
        // each emission. Using the loop as context object ends the connection when the loop goes
        // out of scope.
        QObject::connect(&workflow, &ZVWorkflow::previewsRefreshed, &loop, [&] {
            if (!busy())
                loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit); // only a guard against a hang
        loop.exec();
        // False after the guard timer has ended the loop, so the caller's ASSERT_TRUE reports a
        // stuck preview as a failure.
        return !busy();
    }

    // Entries that VLRange::fromVariant turns down are left out, so the result can be shorter than
    // the list it came from; label previews, for one, carry the label type after their ranges.
    static std::vector<VLRange> rangesOf(const QVariantList &values)
    {
        std::vector<VLRange> ranges;
        for (const QVariant &v : values) {
            VLRange r;
            if (VLRange::fromVariant(v, &r))
                ranges.push_back(r);
        }
        return ranges;
    }

    ZVWorkflow workflow;
    // Null until select() is called; the tests that only look at controls and instructions run
    // without any file.
    std::shared_ptr<VLAudioFile> selected;
};

// setInstructions, then instructions: every key as it went in, or as the editor shows it
// (codes become the tags they mean, seconds whole milliseconds).
TEST_F(EditorsTest, InstructionsComeBackFromTheControls)
{
    struct Row {
        const char *className;
        QVariantMap in;
        QVariantMap out; // empty: as `in`
    };
    // Two codes that name a label type and one that does not. The row using them expects 9, which
    // is bit 0 for MARK plus bit 3 for LOOP, so the unknown code adds nothing and does not spoil
    // the others.
    const QVariantList codes{VLFourCC("MARK"), VLFourCC("LOOP"), VLFourCC("XXXX")};
    // Rows that leave out zeroCross expect it back as false, because the editor writes out all its
    // controls. Times are cut to whole milliseconds, not rounded: 0.0125 s becomes 0.012, and so
    // does 0.0129.
    const std::vector<Row> rows = {
        {"ZVActionTrimBeginningBelow", {{"beginningBelow", -30.5}, {"offset", -0.25}, {"zeroCross", true}}, {}},
        {"ZVActionTrimEndBelow", {{"endBelow", -12.0}, {"offset", 0.0125}, {"zeroCross", false}},
         {{"endBelow", -12.0}, {"offset", 0.012}, {"zeroCross", false}}},
        {"ZVActionTrimBeginningTo", {{"units", 0}, {"beginningTo", 250.0}, {"zeroCross", true}}, {}},
        {"ZVActionTrimBeginningTo", {{"units", VLFourCC("PERC")}, {"beginningTo", 50.0}},
         {{"units", 3}, {"beginningTo", 50.0}, {"zeroCross", false}}},
        {"ZVActionTrimEndFor", {{"units", 2}, {"endFor", 44100.0}, {"zeroCross", false}}, {}},
        {"ZVActionTrimEndFor", {{"units", VLFourCC("SECS")}, {"endFor", 0.5}},
         {{"units", 1}, {"endFor", 0.5}, {"zeroCross", false}}},
        {"ZVActionTrimAroundLoop", {{"beforeLoopStart", true}, {"afterLoopEnd", false}}, {}},
        {"ZVActionLabelsAtThresholds",
         {{"attack", -20.0}, {"release", -30.5}, {"interval", 0.25}, {"type", 2}, {"zeroCross", true}},
         {}},
        {"ZVActionLabelsAtThresholds",
         {{"attack", -6.0}, {"release", -9.0}, {"interval", 0.0}, {"type", VLFourCC("LOOP")}},
         {{"attack", -6.0}, {"release", -9.0}, {"interval", 0.0}, {"type", 3}, {"zeroCross", false}}},
        {"ZVActionLabelsAtDivisions", {{"divisions", 8}, {"zeroCross", false}, {"type", 1}}, {}},
        {"ZVActionLabelsForTempo", {{"tempo", 128}, {"beat", 8}, {"zeroCross", true}, {"type", 0}}, {}},
        {"ZVActionLabelsForTempo", {{"tempo", 0}, {"beat", VLFourCC("SIXT")}, {"type", VLFourCC("SLIC")}},
         {{"tempo", 0}, {"beat", 16}, {"zeroCross", false}, {"type", 1}}},
        {"ZVActionRemoveLabels", {{"types", 5}}, {}},
        {"ZVActionRemoveLabels", {{"types", codes}}, {{"types", 9}}},
        {"ZVActionExtractLabels", {{"labelType", 2}, {"zeroCross", true}}, {}},
        {"ZVActionExtractLabels", {{"labelType", VLFourCC("SLIC")}}, {{"labelType", 1}, {"zeroCross", false}}},
        {"ZVActionExtractThresholds", {{"attack", -18.0}, {"release", -40.0}, {"interval", 0.05}, {"zeroCross", false}},
         {}},
        // 1.001 * 1000 falls a hair under 1001: still 1001 ms.
        {"ZVActionExtractThresholds", {{"attack", -18.0}, {"release", -40.0}, {"interval", 1.001}, {"zeroCross", true}},
         {}},
        {"ZVActionExtractThresholds", {{"attack", -18.0}, {"release", -40.0}, {"interval", 0.0129}},
         {{"attack", -18.0}, {"release", -40.0}, {"interval", 0.012}, {"zeroCross", false}}},
        {"ZVActionPad", {{"startFor", 0.5}, {"endFor", 0.125}}, {}},
        {"ZVActionExtend", {{"length", 2.5}, {"edge", 0.25}}, {}},
        {"ZVActionShorten", {{"length", 0.75}, {"edge", 1.0}, {"zeroCross", true}}, {}},
    };
    // Given to every row in addition to its own keys; the count of own keys further down has to
    // leave it out again.
    const QVariantMap destination{{"toNewFile", true}, {"addToList", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.className) + " " + QStringList(row.in.keys()).join(',').toStdString());
        const auto action = workflow.addActionOfClass(QString::fromLatin1(row.className));
        ASSERT_TRUE(action);
        QVariantMap in = row.in;
        in.insert("source", 0);
        in.insert("destination", destination);
        action->setInstructions(in);
        const QVariantMap got = action->instructions();
        const QVariantMap expected = row.out.isEmpty() ? row.in : row.out;
        // The lookahead drops each key that starts with one of the four shared names. Comparing
        // the number of the rest catches an extra key, which the loop below would miss because it
        // only walks the expected ones.
        EXPECT_EQ(QStringList(got.keys()).filter(QRegularExpression("^(?!class|active|source|destination)")).size(),
                  expected.size());
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_TRUE(sameValue(got.value(it.key()), it.value()))
                << it.key().toStdString() << ": " << got.value(it.key()).toString().toStdString() << " for "
                << it.value().toString().toStdString();
        EXPECT_EQ(got.value("source").toInt(), 0);
        EXPECT_EQ(VLValue::mapForKey(got, "destination").value("toNewFile").toBool(), true);
        // What the editor gives back, given again, comes back unchanged.
        const auto again = workflow.addActionOfClass(QString::fromLatin1(row.className));
        again->setInstructions(got);
        // Exact equality is fair here, without sameValue, because the first pass has already
        // brought the values into the editor's own form, such as 0.012 for 0.0125 or 3 for PERC.
        EXPECT_EQ(again->instructions(), got);
        // A new editor's own values already make a run's instructions.
        const auto fresh = workflow.addActionOfClass(QString::fromLatin1(row.className));
        EXPECT_TRUE(fresh->requiredInstructionKeysExist(fresh->instructions()));
        // With no entries, -1002 is the result for settings that are otherwise accepted. A refused
        // value gives a different code, as the -2 for an excessive divisions count in a later test
        // shows.
        EXPECT_EQ(fresh->preProcessWithEntries({}, fresh->settingsFor(fresh->instructions())), -1002);
    }
}

// What each control makes of what it is given.
TEST_F(EditorsTest, ControlsShapeTheirValues)
{
    const auto below = add<ZVActionTrimBeginningBelow>("ZVActionTrimBeginningBelow");
    // The slider handler snaps to half steps: -12.3 lies nearer to -12.5 than to -12.0. Typed text
    // is not snapped, so -7.25 below stays as it is, but it is held to 0.0 at the top.
    below->changeValue(-12.3);
    EXPECT_EQ(below->level(), -12.5);
    below->setValueText(3.0);
    EXPECT_EQ(below->level(), 0.0);
    below->setValueText(-7.25);
    EXPECT_EQ(below->level(), -7.25);
    // The handler takes milliseconds and drops the fraction, 12.9 to 12, while the instruction
    // holds seconds, 0.012.
    below->changeOffset(12.9);
    EXPECT_EQ(below->offsetMilliseconds(), 12);
    EXPECT_DOUBLE_EQ(below->objectForInstructionKey("offset").toDouble(), 0.012);

    // The slider keeps its place when the unit changes; the value follows it.
    const auto to = add<ZVActionTrimBeginningTo>("ZVActionTrimBeginningTo");
    // Typing 2.0 puts the slider at 0.2, so the starting unit has a full scale of 10. Every later
    // value is that same 0.2 of another full scale: 1000 ms gives 200, 100 % gives 20, 48000 gives
    // 9600.
    to->setValueText(2.0);
    EXPECT_DOUBLE_EQ(to->sliderValue(), 0.2);
    to->changeUnits(0);
    EXPECT_DOUBLE_EQ(to->value(), 200.0);
    EXPECT_EQ(to->unitsLabel(), "ms");
    EXPECT_EQ(to->valueDecimals(), 2);
    to->changeUnits(3);
    EXPECT_DOUBLE_EQ(to->value(), 20.0);
    EXPECT_EQ(to->unitsLabel(), "%");
    to->changeUnits(2);
    EXPECT_DOUBLE_EQ(to->value(), 9600.0);
    EXPECT_EQ(to->unitsLabel(), "");
    EXPECT_EQ(to->valueDecimals(), 0);
    // changeValue takes the slider position from 0 to 1, not a value in the unit: half of 48000 is
    // 24000.
    to->changeValue(0.5);
    EXPECT_DOUBLE_EQ(to->value(), 24000.0);

    const auto thresholds = add<ZVActionExtractThresholds>("ZVActionExtractThresholds");
    // The same half steps as the level slider: -20.2 goes to -20.0 and -33.8 to -34.0.
    thresholds->changeAttack(-20.2);
    thresholds->changeRelease(-33.8);
    EXPECT_EQ(thresholds->attack(), -20.0);
    EXPECT_EQ(thresholds->release(), -34.0);
    thresholds->setReleaseText(1.0);
    EXPECT_EQ(thresholds->release(), 0.0);
    // Negative intervals stop at 0, and fractions are dropped rather than rounded, so 99.9 gives
    // 99.
    thresholds->changeInterval(-5.0);
    EXPECT_EQ(thresholds->intervalMilliseconds(), 0);
    thresholds->changeInterval(99.9);
    EXPECT_EQ(thresholds->intervalMilliseconds(), 99);

    const auto divisions = add<ZVActionLabelsAtDivisions>("ZVActionLabelsAtDivisions");
    // Two is the smallest count the control takes; above it the fraction is dropped, 7.9 to 7.
    divisions->changeDivisions(1.0);
    EXPECT_EQ(divisions->divisions(), 2);
    divisions->changeDivisions(7.9);
    EXPECT_EQ(divisions->divisions(), 7);

    const auto tempo = add<ZVActionLabelsForTempo>("ZVActionLabelsForTempo");
    // Tempo is held to 400. The tempo type follows from the value: 1 for a tempo that is set, 0
    // once it is zero, and the instruction then carries 0 too.
    tempo->changeTempo(500.0);
    EXPECT_EQ(tempo->tempoValue(), 400.0);
    EXPECT_EQ(tempo->tempoType(), 1);
    EXPECT_EQ(tempo->objectForInstructionKey("tempo").toInt(), 400);
    tempo->changeTempo(0.0);
    EXPECT_EQ(tempo->tempoType(), 0);
    EXPECT_EQ(tempo->objectForInstructionKey("tempo").toInt(), 0);

    const auto remove = add<ZVActionRemoveLabels>("ZVActionRemoveLabels");
    // Each type is one bit of the mask. Clearing bit 0 and setting bits 2 and 3 gives 4 + 8 = 12,
    // which also shows that bit 1 was not set to begin with.
    remove->changeTypeOn(0, false);
    remove->changeTypeOn(2, true);
    remove->changeTypeOn(3, true);
    EXPECT_EQ(remove->objectForInstructionKey("types").toUInt(), 12u);

    const auto shorten = add<ZVActionShorten>("ZVActionShorten");
    // The edge is the share taken from the end; the beginning gets the remainder, so 0.25 splits
    // into 75 % and 25 %.
    shorten->changeEdgeValue(0.25);
    EXPECT_DOUBLE_EQ(shorten->beginningEdgePercent(), 75.0);
    EXPECT_DOUBLE_EQ(shorten->endEdgePercent(), 25.0);
}

// The preview's cut line is where the action cuts: soundfile reads the result, numpy
// compares it with the slice of the source at the previewed frame.
TEST_F(EditorsTest, TrimPreviewCutsWhereTheActionCuts)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString source = bursts("b.wav");
    ASSERT_FALSE(source.isEmpty());
    struct Row {
        const char *className;
        QVariantMap own;
        // True when the cut removes what lies before it, false when it removes what lies after it.
        bool start;
    };
    const std::vector<Row> rows = {
        {"ZVActionTrimBeginningBelow", {{"beginningBelow", -20.0}, {"offset", -0.01}, {"zeroCross", true}}, true},
        {"ZVActionTrimBeginningBelow", {{"beginningBelow", -50.0}, {"offset", 0.0}, {"zeroCross", false}}, true},
        {"ZVActionTrimEndBelow", {{"endBelow", -20.0}, {"offset", 0.05}, {"zeroCross", false}}, false},
        {"ZVActionTrimEndBelow", {{"endBelow", -30.0}, {"offset", -0.002}, {"zeroCross", true}}, false},
        {"ZVActionTrimBeginningTo", {{"units", 3}, {"beginningTo", 50.0}, {"zeroCross", false}}, true},
        {"ZVActionTrimBeginningTo", {{"units", 2}, {"beginningTo", 30001.0}, {"zeroCross", true}}, true},
        {"ZVActionTrimEndFor", {{"units", 0}, {"endFor", 100.0}, {"zeroCross", true}}, false},
    };
    select(source);
    QStringList files;
    std::vector<ModelCheck> checks;
    std::vector<int64_t> lengths;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.className + std::to_string(files.size()));
        const auto trim = std::dynamic_pointer_cast<ZVTrimAction>(workflow.addActionOfClass(row.className));
        ASSERT_TRUE(trim);
        trim->setInstructions(row.own);
        trim->setPreview(true);
        // Only the level trims search in the background. For the others the cast gives null and
        // there is nothing to wait for, as setPreview has already made their value.
        if (auto *level = dynamic_cast<ZVLevelTrimAction *>(trim.get()))
            ASSERT_TRUE(waitForPreview([level] { return level->isPreviewBusy(); }));
        ASSERT_EQ(trim->previewValues().size(), 1);
        // Previews are in seconds, so the frame is found again by multiplying with the rate.
        // Rounding matters: a product a hair under a whole number would lose one frame if it were
        // truncated.
        const int64_t cut = std::llround(trim->previewValues()[0].toDouble() * 44100.0);
        // The kept part as a half-open range of the 66150 source frames: from the cut to the end,
        // or from 0 up to the cut.
        const int64_t first = row.start ? cut : 0, end = row.start ? 66150 : cut;
        ASSERT_GT(end, first);
        // A row that cut nothing would compare the whole file with itself and prove nothing about
        // the cut line.
        ASSERT_TRUE(first > 0 || end < 66150) << "the row must cut something";

        // The action writes in place, so it gets a copy: the source must stay whole for the later
        // rows and as the input of the comparison. The number of files so far keeps the names
        // apart.
        const QString file = copyOf(source, QStringLiteral("t%1.wav").arg(files.size()));
        const VLError error = runAction(QString::fromLatin1(row.className), {entryFor(file)}, row.own, inPlace());
        ASSERT_EQ(error.code(), 0) << error.description().toStdString();
        files << file;
        lengths.push_back(end - first);
        // Only collected here; all files are measured and compared together after the loop. The
        // slice end is exclusive, matching the half-open range.
        checks.push_back({{source}, file, "y = x[:, int(a[0]):int(a[1])]", {double(first), double(end)}});
    }
    EXPECT_EQ(frameCounts(files), lengths);
    for (const double difference : modelDifferences(checks))
        EXPECT_LT(difference, 1e-6);
}

// The threshold previews: made off the main thread, the ranges the extraction writes,
// the counts in words.
TEST_F(EditorsTest, ThresholdPreviewsMatchTheRun)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString source = bursts("b.wav");
    const QString silent = makeNumpy("silent.wav", 2, 22050, "pass");
    ASSERT_FALSE(source.isEmpty());
    ASSERT_FALSE(silent.isEmpty());
    const QVariantMap own{{"attack", -20.0}, {"release", -30.0}, {"interval", 0.05}, {"zeroCross", false}};

    const auto extract = add<ZVActionExtractThresholds>("ZVActionExtractThresholds");
    extract->setInstructions(own);
    const auto labels = add<ZVActionLabelsAtThresholds>("ZVActionLabelsAtThresholds");
    // The same thresholds for both actions, so their ranges must agree; the type 2 added here
    // comes back as the last preview value.
    QVariantMap labelOwn = own;
    labelOwn.insert("type", 2);
    labels->setInstructions(labelOwn);
    select(source);
    extract->setPreview(true);
    labels->setPreview(true);
    // Nothing yet: the search runs elsewhere while the interface goes on.
    EXPECT_TRUE(extract->isPreviewBusy());
    EXPECT_TRUE(extract->previewValues().isEmpty());
    EXPECT_EQ(extract->infoText(), "");
    ASSERT_TRUE(waitForPreview([&] { return extract->isPreviewBusy() || labels->isPreviewBusy(); }));

    const std::vector<VLRange> ranges = rangesOf(extract->previewValues());
    ASSERT_EQ(ranges.size(), 2u); // the burst, then the decay in channel 1
    EXPECT_EQ(extract->infoText(), "2 files will be extracted");
    EXPECT_EQ(labels->infoText(), "2 labels will be created");
    // Two ranges followed by the label type.
    ASSERT_EQ(labels->previewValues().size(), 3);
    EXPECT_EQ(labels->previewValues().last().toInt(), 2);
    EXPECT_EQ(rangesOf(labels->previewValues()).front().sampleStart(), ranges.front().sampleStart());

    ZVFileEntryArray results;
    const VLError error = runAction("ZVActionExtractThresholds", {entryFor(source)}, own, newFile(), &results);
    ASSERT_EQ(error.code(), 0) << error.description().toStdString();
    // Has to hold before the loop below, which uses one index for both the previewed ranges and
    // the written files.
    ASSERT_EQ(results.size(), ranges.size());
    QStringList parts;
    for (const auto &r : results)
        parts << r->path();
    const std::vector<int64_t> frames = frameCounts(parts);
    for (size_t i = 0; i < ranges.size(); ++i) {
        // The end frame is not part of the range, so its length is the end minus the start, the
        // same as that of the numpy slice below.
        EXPECT_EQ(frames.at(i), int64_t(ranges[i].sampleLength()));
        EXPECT_LT(modelDifference({source}, parts[int(i)], "y = x[:, int(a[0]):int(a[1])]",
                                  {double(ranges[i].sampleStart()), double(ranges[i].sampleEnd())}),
                  1e-6);
    }

    // One range is "1 file"; a silent file none, in the plural.
    extract->setAttackText(-0.5);
    select(silent);
    ASSERT_TRUE(waitForPreview([&] { return extract->isPreviewBusy(); }));
    EXPECT_TRUE(extract->previewValues().isEmpty());
    EXPECT_EQ(extract->infoText(), "0 files will be extracted");
    select(source);
    // The attack goes back to its first value, so the interval alone is what turns the two ranges
    // into one: 2000 ms is longer than the whole 1.5 s file. Each change asks for a new preview,
    // and the wait covers the last of them.
    extract->setAttackText(-20.0);
    extract->changeInterval(2000.0);
    ASSERT_TRUE(waitForPreview([&] { return extract->isPreviewBusy(); }));
    EXPECT_EQ(extract->infoText(), "1 file will be extracted");
    // Preview off: no text.
    extract->setPreview(false);
    EXPECT_EQ(extract->infoText(), "");
}

// The other previews, on files with a known shape.
// A workflow document may hold any count, up to 2^31: the editor takes it within the
// divisions field's limit, so the preview of the selected file holds no more than that; a
// tempo grid finer than a preview shows makes no preview rather than a million entries on
// the main thread. The run still refuses both as before.
TEST_F(EditorsTest, DocumentsCannotHandPreviewsMoreLabelsThanTheFieldTakes)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    // 1,100,000 frames: a grid of a note value of 26,000 at 400 BPM has a step of 1.02
    // frames there, more labels than a preview shows.
    const QString file = makeNumpy("long.wav", 1, 1100000, "y[0] = 0.3 * np.sin(2 * np.pi * 441 * t)");
    ASSERT_FALSE(file.isEmpty());
    select(file);
    // Builds one action as a workflow document stores it, with its preview already on, so that
    // opening the document makes the preview without any control being touched.
    const auto state = [](const char *className, QVariantMap own) {
        own.insert("class", className);
        own.insert("source", 1);
        return QVariantMap{{"class", className}, {"active", true}, {"preview", true}, {"instructions", own}};
    };
    // The shift is done in 64 bits because 2^31 does not fit a signed 32-bit int. For the second
    // entry, a whole note at 400 BPM lasts 0.6 s; divided by 26000 and times 44100 that is 1.02
    // frames, or about 1.08 million labels in this file.
    const QVariantList states{
        state("ZVActionLabelsAtDivisions", {{"divisions", qint64(1) << 31}, {"type", 0}}),
        state("ZVActionLabelsForTempo", {{"tempo", 400}, {"beat", 26000}, {"type", 0}}),
        state("ZVActionLabelsForTempo", {{"tempo", 400}, {"beat", 4}, {"type", 0}}),
    };
    const QString document = QDir(dir).filePath("huge.zvwf");
    VLError error;
    ASSERT_TRUE(VLPropertyList::writeToFile(states, document, &error)) << error.description().toStdString();
    // The file was selected before this call, so the previews that the document switches on have
    // something to work on at once.
    ASSERT_TRUE(workflow.openDocument(document, &error)) << error.description().toStdString();
    ASSERT_EQ(workflow.actions().size(), 3u);

    const auto divisions = std::dynamic_pointer_cast<ZVActionLabelsAtDivisions>(workflow.actions()[0]);
    ASSERT_TRUE(divisions);
    EXPECT_EQ(divisions->divisions(), 1000000);
    // The clamped count is also what the editor hands out as its instruction, so the control and a
    // run started from it agree.
    EXPECT_EQ(divisions->instructions().value("divisions").toLongLong(), 1000000);
    ASSERT_TRUE(divisions->isPreviewOn());
    // The clamped count's labels and the type.
    EXPECT_EQ(divisions->previewValues().size(), 1000001);

    // The coarse grid steps 0.15 s, or 6615 frames. 1100000 / 6615 is 166.3, so labels 0 to 166
    // fit, which makes 167.
    const auto fine = workflow.actions()[1], coarse = workflow.actions()[2];
    // Shows that the empty list below comes from the size of the grid and not from a preview that
    // is off.
    ASSERT_TRUE(fine->isPreviewOn());
    EXPECT_TRUE(fine->previewValues().isEmpty());
    // 400 BPM quarter notes over 24.9 s: a label every 0.15 s, and the type.
    EXPECT_EQ(coarse->previewValues().size(), 167 + 1);

    // The run, given the document's own instructions, still refuses the count.
    const auto run = ZVAction::createWithClassName("ZVActionLabelsAtDivisions");
    ASSERT_TRUE(run);
    // Uses the map built above, not the editor's instructions, which already hold the clamped
    // count and would not be refused for it.
    EXPECT_EQ(run->preProcessWithEntries({}, run->settingsFor(states[0].toMap().value("instructions").toMap())), -2);
}

// These previews are made directly in the call that changes a control or the selection, so no wait
// is needed before reading them.
TEST_F(EditorsTest, PreviewsShowWhatTheControlsAsk)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString plain = makeNumpy("d.wav", 1, 100000, "y[0] = 0.3 * np.sin(2 * np.pi * 441 * t)");
    ASSERT_FALSE(plain.isEmpty());
    const QString looped = copyOf(plain, "looped.wav");
    // The loops overlap on purpose: the earliest start, 10000, and the latest end, 60000, belong
    // to different loops, so trimming around them has to look at both.
    ASSERT_TRUE(addLabels(looped, {}, {}, {{10000, 30000}, {20000, 60000}}));

    select(plain);
    const auto around = add<ZVActionTrimAroundLoop>("ZVActionTrimAroundLoop");
    around->setPreview(true);
    EXPECT_TRUE(around->previewValues().isEmpty()); // no loops
    const auto divisions = add<ZVActionLabelsAtDivisions>("ZVActionLabelsAtDivisions");
    // 100000 frames in 4 parts put a label every 25000 frames, starting at 0 and with none at the
    // end of the file; the final 1 is the type.
    divisions->setInstructions({{"divisions", 4}, {"type", 1}});
    divisions->setPreview(true);
    EXPECT_EQ(divisions->previewValues(),
              (QVariantList{0.0, 25000 / 44100.0, 50000 / 44100.0, 75000 / 44100.0, 1}));
    const auto tempo = add<ZVActionLabelsForTempo>("ZVActionLabelsForTempo");
    // A quarter note at 120 BPM is 0.5 s, or 22050 frames. The fifth label is at 88200; a sixth at
    // 110250 would lie past the 100000 frames. The final 0 is the type.
    tempo->setInstructions({{"tempo", 120}, {"beat", 4}, {"type", 0}});
    tempo->setPreview(true);
    EXPECT_EQ(tempo->previewValues(),
              (QVariantList{0.0, 22050 / 44100.0, 44100 / 44100.0, 66150 / 44100.0, 88200 / 44100.0, 0}));
    const auto extract = add<ZVActionExtractLabels>("ZVActionExtractLabels");
    extract->setPreview(true);
    // Without markers, one segment over the whole file (the run makes none).
    const std::vector<VLRange> whole = rangesOf(extract->previewValues());
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].sampleStart(), 0u);
    EXPECT_EQ(whole[0].sampleEnd(), 100000u);
    const auto shorten = add<ZVActionShorten>("ZVActionShorten");
    shorten->setInstructions({{"length", 1.0}, {"edge", 0.25}});
    shorten->setPreview(true);
    ASSERT_EQ(shorten->previewValues().size(), 2);
    // About 1.268 s must go to reach 1.0 s. Three quarters come off the start, up to 0.951 s, and
    // one quarter off the end, from 1.951 s, which leaves exactly the asked length between them.
    const double cut = 100000 / 44100.0 - 1.0;
    EXPECT_DOUBLE_EQ(shorten->previewValues()[0].toDouble(), 0.75 * cut);
    EXPECT_DOUBLE_EQ(shorten->previewValues()[1].toDouble(), 100000 / 44100.0 - 0.25 * cut);

    // The previews of the actions added above are still on, so they now follow the looped file.
    select(looped);
    around->changeBefore(true);
    around->changeAfter(false);
    // With loops in the file there is a value for both sides, and -1.0 marks the side that is not
    // to be trimmed. Without loops the list was empty instead.
    ASSERT_EQ(around->previewValues().size(), 2);
    EXPECT_NEAR(around->previewValues()[0].toDouble(), 10000 / 44100.0, 1e-6);
    EXPECT_EQ(around->previewValues()[1].toDouble(), -1.0);
    around->changeBefore(false);
    EXPECT_EQ(around->previewValues(), (QVariantList{-1.0, -1.0}));
    around->changeAfter(true);
    // The latest end of the two loops. The tolerance of 1e-6 s is far below one frame, about
    // 2.3e-5 s, so a cut that is one frame off still fails.
    EXPECT_NEAR(around->previewValues()[1].toDouble(), 60000 / 44100.0, 1e-6);
    // Type 3 is the loop type, as in the instruction rows. Each loop becomes its own segment even
    // though the two overlap; they are not merged.
    extract->changeType(3);
    const std::vector<VLRange> loops = rangesOf(extract->previewValues());
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(loops[1].sampleStart(), 20000u);
    EXPECT_EQ(loops[1].sampleEnd(), 60000u);
}

} // namespace
