// The editors of the level, fade, format and time-and-pitch actions, headless: stored
// settings come back as they went in, the controls' rules (half-decibel steps, levels at
// most 0 dB, whole milliseconds, units, percentages, intervals) and the fade previews
// made from the controls, the "Below" ones by a search off the main thread.
#include "ProcessingFixtures.h"

#include "VLAudioFile.h"
#include "VLBase.h"
#include "ZVFormatActions.h"
#include "ZVLevelActions.h"
#include "ZVTimePitchActions.h"
#include "ZVWorkflow.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>

using namespace ProcessingFixtures;

namespace {

template <class T>
std::shared_ptr<T> editor(ZVWorkflow *workflow = nullptr)
{
    return std::dynamic_pointer_cast<T>(ZVAction::createWithWorkflowView(QString::fromLatin1(T::kClassName), workflow));
}

// The action's own keys of its instructions.
QVariantMap ownKeys(const ZVAction &action)
{
    QVariantMap own;
    const QVariantMap all = action.instructions();
    for (const QString &key : action.allInstructionKeys())
        if (all.contains(key))
            own.insert(key, all.value(key));
    return own;
}

// The editor's preview (the fades' own previewValues takes a file and controls).
const QVariantList &shown(const ZVAction &action)
{
    return action.previewValues();
}

qint64 code(const char (&s)[5])
{
    return qint64(VLFourCC(s));
}

} // namespace

// Every key of every class, set and read back with the value's own type.
TEST(ConversionEditorsTest, StoredSettingsComeBackAsTheyWentIn)
{
    struct Row {
        const char *className;
        QVariantMap settings;
    };
    const std::vector<Row> rows = {
        {ZVActionBalance::kClassName, {{"rms", true}}},
        {ZVActionFadeInBelow::kClassName, {{"below", -33.25f}, {"offset", -0.25f}, {"curve", 0.75f}}},
        {ZVActionFadeOutBelow::kClassName, {{"below", -12.0f}, {"offset", 1.5f}, {"curve", 0.1f}}},
        // A float's 1.999 times 1000 falls under 1999: still 1999 ms.
        {ZVActionFadeOutBelow::kClassName, {{"below", -12.0f}, {"offset", 1.999f}, {"curve", 0.1f}}},
        {ZVActionFadeInFor::kClassName, {{"units", 0}, {"for", 125.5f}, {"curve", 0.25f}}},
        {ZVActionFadeOutFor::kClassName, {{"units", 3}, {"for", 12.5f}, {"curve", 0.5f}}},
        {ZVActionNormalize::kClassName, {{"level", -1.5f}, {"rms", true}, {"grouping", true}}},
        {ZVActionConvertChannels::kClassName, {{"matrix", qint64(3)}}},
        {ZVActionConvertFormat::kClassName, {{"format", -code("WAVE")}}},
        {ZVActionConvertRange::kClassName, {{"depth", 24}, {"dither", code("MBIT")}}},
        {ZVActionConvertRate::kClassName,
         {{"rate", 22050.0f}, {"resample", false}, {"convertor", code("IZOT")}, {"quality", 0.5f}}},
        {ZVActionCompact::kClassName, {{"removeAnalysis", true}, {"removeNonstandard", true}}},
        {ZVActionChangeSpeed::kClassName, {{"factor", 1.5f}, {"convertor", 1}, {"retainPitch", false}}},
        {ZVActionChangeLength::kClassName, {{"length", 2.125}, {"convertor", 0}, {"retainPitch", true}}},
        {ZVActionChangeTempo::kClassName, {{"tempo", 96.5f}, {"convertor", 1}, {"retainPitch", false}}},
        {ZVActionChangePitch::kClassName, {{"cents", -250}, {"convertor", 1}, {"retainSpeed", false}}},
        {ZVActionTranspose::kClassName, {{"interval", -19}, {"convertor", 0}, {"retainSpeed", true}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.className);
        const auto action = ZVAction::createWithWorkflowView(QString::fromLatin1(row.className), nullptr);
        ASSERT_TRUE(action);
        // A new editor already makes every key, so a workflow saved at once runs.
        const QVariantMap fresh = ownKeys(*action);
        EXPECT_EQ(QStringList(fresh.keys()), QStringList(row.settings.keys()));
        EXPECT_TRUE(action->requiredInstructionKeysExist(action->instructions()));

        action->setInstructions(row.settings);
        const QVariantMap back = ownKeys(*action);
        EXPECT_EQ(QStringList(back.keys()), QStringList(row.settings.keys()));
        for (auto it = row.settings.begin(); it != row.settings.end(); ++it) {
            EXPECT_EQ(back.value(it.key()), it.value()) << qPrintable(it.key());
            EXPECT_EQ(back.value(it.key()).metaType(), it.value().metaType()) << qPrintable(it.key());
        }
        // Keys left out keep their controls as they were.
        action->setInstructions({});
        EXPECT_EQ(ownKeys(*action), back);
    }
}

// What stored settings from scripts and older workflows become in the controls.
TEST(ConversionEditorsTest, ScriptCodesOlderKeysAndPercentages)
{
    const auto inFor = editor<ZVActionFadeInFor>();
    inFor->setInstructions({{"units", code("PERC")}, {"for", 50}});
    EXPECT_EQ(inFor->controls().unitsTag, 3);
    inFor->setInstructions({{"units", code("SECS")}});
    EXPECT_EQ(inFor->controls().unitsTag, 1);

    const auto inBelow = editor<ZVActionFadeInBelow>();
    inBelow->setInstructions({{"offset", 0.0125}, {"below", 3.0}});
    EXPECT_DOUBLE_EQ(inBelow->controls().offsetMs, 12.0); // whole milliseconds
    EXPECT_DOUBLE_EQ(inBelow->controls().value, 3.0); // stored values are not clipped
    // Beyond what the offset field holds: its end, never an undefined conversion.
    inBelow->setInstructions({{"offset", 1e12}});
    EXPECT_DOUBLE_EQ(inBelow->controls().offsetMs, double(INT32_MAX));
    inBelow->setInstructions({{"offset", std::nan("")}});
    EXPECT_DOUBLE_EQ(inBelow->controls().offsetMs, 0.0);

    const auto range = editor<ZVActionConvertRange>();
    range->setInstructions({{"range", 20}});
    EXPECT_EQ(range->depth(), 20);
    range->setInstructions({{"range", 8}, {"depth", 24}});
    EXPECT_EQ(range->depth(), 24);
    EXPECT_TRUE(range->isDitherEnabled());
    range->changeRange(32);
    EXPECT_FALSE(range->isDitherEnabled());

    // A stored percentage shows as the same speed.
    const auto speed = editor<ZVActionChangeSpeed>();
    speed->setInstructions({{"factor", 150}});
    EXPECT_DOUBLE_EQ(speed->percent(), 150.0);
    EXPECT_FLOAT_EQ(speed->objectForInstructionKey("factor").toFloat(), 1.5f);

    const auto transpose = editor<ZVActionTranspose>();
    transpose->setInstructions({{"interval", -19}});
    EXPECT_EQ(transpose->octaves(), 1);
    EXPECT_EQ(transpose->semitones(), 7);
    EXPECT_EQ(transpose->direction(), 1);
    transpose->setDirection(0);
    EXPECT_EQ(transpose->interval(), 19);
    transpose->setOctaves(0);
    transpose->setSemitones(0);
    transpose->setDirection(1); // down, with nothing to go down by yet
    transpose->setSemitones(5);
    EXPECT_EQ(transpose->interval(), -5);

    // Any other convertor than 0 is the engine; the value is kept as stored.
    const auto pitch = editor<ZVActionChangePitch>();
    pitch->setInstructions({{"convertor", 7}});
    EXPECT_EQ(pitch->objectForInstructionKey("convertor").toInt(), 7);
}

TEST(ConversionEditorsTest, ControlRules)
{
    const auto normalize = editor<ZVActionNormalize>();
    struct Level {
        double given;
        bool fromSlider;
        float shown;
    };
    const Level levels[] = {
        {-6.3, true, -6.5f}, {-6.2, true, -6.0f}, {-0.2, true, 0.0f},
        {-6.3, false, -6.3f}, {2.5, false, 0.0f}, // typed above 0 dB: 0
    };
    for (const Level &l : levels) {
        l.fromSlider ? normalize->changeValue(l.given) : normalize->setLevel(l.given);
        EXPECT_FLOAT_EQ(normalize->level(), l.shown) << l.given;
    }

    const auto outBelow = editor<ZVActionFadeOutBelow>();
    outBelow->changeValue(-20.3);
    EXPECT_DOUBLE_EQ(outBelow->controls().value, -20.5);
    outBelow->setValue(4.0);
    EXPECT_DOUBLE_EQ(outBelow->controls().value, 0.0);
    outBelow->changeOffset(-120);
    EXPECT_FLOAT_EQ(outBelow->objectForInstructionKey("offset").toFloat(), -0.12f);
    outBelow->changeCurve(1.7);
    EXPECT_DOUBLE_EQ(outBelow->controls().curve, 1.0);

    // The length slider spans each unit's full scale; a new unit keeps the slider where
    // it was and recomputes the length.
    const auto outFor = editor<ZVActionFadeOutFor>();
    outFor->changeUnits(1);
    outFor->changeValue(0.25);
    EXPECT_DOUBLE_EQ(outFor->controls().value, 2.5);
    struct Units {
        int tag;
        double value;
    };
    for (const Units u : {Units{0, 250.0}, Units{2, 12000.0}, Units{3, 25.0}, Units{1, 2.5}}) {
        outFor->changeUnits(u.tag);
        EXPECT_DOUBLE_EQ(outFor->controls().value, u.value) << u.tag;
    }
    outFor->setValue(40.0); // typed beyond the slider: kept
    EXPECT_DOUBLE_EQ(outFor->controls().value, 40.0);
    outFor->changeUnits(0); // the slider stood at its end
    EXPECT_DOUBLE_EQ(outFor->controls().value, 1000.0);
    outFor->setValue(-3.0);
    EXPECT_DOUBLE_EQ(outFor->controls().value, 0.0);

    // Speed: the slider's halves span 50-100 and 100-200 percent.
    const std::pair<double, double> speeds[] = {{-1.0, 50.0}, {-0.5, 75.0}, {0.0, 100.0}, {0.5, 150.0}, {1.0, 200.0}};
    const auto speed = editor<ZVActionChangeSpeed>();
    for (const auto &[slider, percent] : speeds) {
        speed->changeFactor(slider);
        EXPECT_NEAR(speed->percent(), percent, 1e-4);
        EXPECT_DOUBLE_EQ(ZVActionChangeSpeed::sliderForPercent(percent), slider);
    }
    EXPECT_DOUBLE_EQ(ZVActionChangeSpeed::sliderForPercent(400.0), 1.0);

    const auto length = editor<ZVActionChangeLength>();
    EXPECT_EQ(length->timeFormat(), 13);
    length->changeFormat(8);
    EXPECT_EQ(length->timeFormat(), 8);
    length->changeFormat(99);
    EXPECT_EQ(length->timeFormat(), 8);
    EXPECT_FALSE(length->instructions().contains("format")); // the editor's own

    const auto channels = editor<ZVActionConvertChannels>();
    channels->changeConvertor(1);
    EXPECT_FALSE(channels->matrixDescription().isEmpty());
    channels->changeConvertor(-77);
    EXPECT_TRUE(channels->matrixDescription().isEmpty());
}

// The pop-up offers only what the writer writes, and each item runs.
TEST(ConversionEditorsTest, FormatChoicesAreWritable)
{
    const auto choices = ZVActionConvertFormat::formatChoices();
    ASSERT_FALSE(choices.isEmpty());
    bool aiff = false, wave = false, split = false;
    for (const auto &c : choices) {
        EXPECT_TRUE(ZVActionConvertFormat::isWritableFormat(c.code)) << qPrintable(c.title);
        aiff |= c.code == code("AIFF");
        wave |= c.code == code("WAVE");
        split |= c.code < 0;
    }
    EXPECT_TRUE(aiff && wave && split);
    EXPECT_FALSE(ZVActionConvertFormat::isWritableFormat(code("WV64")));
}

namespace {

class FadePreviewThreadsTest : public ProcessingTest {
protected:
    void SetUp() override
    {
        ProcessingTest::SetUp();
        ZARVO_REQUIRE_TOOL("sox");
        // 0.25 s of silence, then 0.5 s at half scale.
        path = makeSox("p.wav", {"-b", "16"}, 1, 44100, {"synth", "0.5", "sine", "440"}, {"pad", "0.25"});
        ASSERT_FALSE(path.isEmpty());
        workflow.setSelectedAudioFileProvider([this] { return selected; });
        selected = VLAudioFile::createWithPath(path);
        ASSERT_TRUE(selected);
    }
    // Waits for the next redraw the workflow asks for (a search's answer); false after
    // ten seconds without one.
    bool refreshed()
    {
        QEventLoop loop;
        bool got = false;
        QObject::connect(&workflow, &ZVWorkflow::previewsRefreshed, &loop, [&] {
            got = true;
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        return got;
    }

    QString path;
    ZVWorkflow workflow;
    std::shared_ptr<VLAudioFile> selected;
};

} // namespace

TEST_F(FadePreviewThreadsTest, BelowFadesSearchOffTheMainThreadAndKeepTheLatest)
{
    const auto fade = editor<ZVActionFadeInBelow>(&workflow);
    fade->setInstructions({{"below", -12.0}, {"offset", 0.1}, {"curve", 0.3}});
    EXPECT_TRUE(shown(*fade).isEmpty()); // preview off: nothing searched
    fade->setPreview(true);
    // Three changes in a row: only the last one's answer is shown.
    fade->changeOffset(0);
    fade->changeCurve(0.8);
    while (shown(*fade).isEmpty())
        ASSERT_TRUE(refreshed());
    const QVariantList values = shown(*fade);
    ASSERT_EQ(values.size(), 2);
    // The tone starts at 0.25 s; a 440 Hz sine at half scale reaches -12 dB within its
    // first quarter period.
    EXPECT_GE(values[0].toDouble(), 0.25);
    EXPECT_LT(values[0].toDouble(), 0.25 + 0.25 / 440.0);
    EXPECT_DOUBLE_EQ(values[1].toDouble(), 0.8);

    // Switched off, or another file selected, before the answer: nothing is shown.
    fade->changeOffset(50);
    fade->setPreview(false);
    fade->setPreview(true);
    selected = nullptr;
    fade->changeCurve(0.5);
    const auto other = editor<ZVActionFadeOutBelow>(&workflow);
    other->setPreview(true); // no file: nothing to wait for
    EXPECT_TRUE(shown(*other).isEmpty());
    // An editor gone before its answer: the answer finds no one.
    selected = VLAudioFile::createWithPath(path);
    auto gone = editor<ZVActionFadeOutBelow>(&workflow);
    gone->setPreview(true);
    gone.reset();
    fade->changeCurve(0.4);
    while (shown(*fade).isEmpty())
        ASSERT_TRUE(refreshed());
    EXPECT_DOUBLE_EQ(shown(*fade)[1].toDouble(), 0.4);
}

TEST_F(FadePreviewThreadsTest, LengthFadesAnswerAtOnce)
{
    const auto fade = editor<ZVActionFadeOutFor>(&workflow);
    fade->setInstructions({{"units", 0}, {"for", 250}, {"curve", 0.2}});
    fade->setPreview(true);
    const QVariantList values = shown(*fade);
    ASSERT_EQ(values.size(), 2);
    EXPECT_NEAR(values[0].toDouble(), selected->length() - 0.25, 1e-9);
    EXPECT_FLOAT_EQ(values[1].toFloat(), 0.2f); // "curve" is stored in single precision
    fade->changeUnits(3);
    EXPECT_NEAR(shown(*fade)[0].toDouble(), selected->length() * 0.75, 1e-9);
}
