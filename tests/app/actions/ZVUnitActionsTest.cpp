// The audio-unit and dynamics actions over files sox makes: the refusals before the first
// file, the channel counts a run asks for, and the results numpy's models predict.
#include "ProcessingFixtures.h"

#include "../../platform/lv2/LV2TestSupport.h"
#include "VLAudioUnitEntry.h"
#include "VLFixedEntries.h"
#include "VLPrompt.h"
#include "VLValue.h"
#include "ZVFileEntry.h"
#include "ZVUnitActions.h"
#include "ZVWorkflow.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/HardwareIOUnit.h"
#include "audiohw/NullBackend.h"
#include "audiounit/ComponentRegistry.h"
#include "lv2/LV2Host.h"

#include <cmath>
#include <limits>
#include <mutex>

using namespace ProcessingFixtures;
using namespace platform::audiounit;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fixture makes the test LV2 units available and offers helpers for a unit's settings and for
// preview playback. Playback, backend and unit registry are shared by the whole process, so a test
// that calls startPreviewPlayback has to end with stopPreviewPlayback.
class UnitActionsTest : public ProcessingTest {
protected:
    void SetUp() override
    {
        ProcessingTest::SetUp();
        // The scan runs once per process, since the units it registers stay registered for later
        // tests. The path has to be set before it, or the scan would not look in the test bundles.
        static std::once_flag once;
        std::call_once(once, [] {
            LV2Test::pointLV2PathAtTestBundles();
            platform::lv2::scanNow();
        });
    }
    // The settings an editor stores for a unit, with its parameter `id` at `value`.
    static QVariantMap settingsOf(const ComponentDescription &d, uint32_t id, float value)
    {
        VLError error;
        auto entry = VLAudioUnitEntry::createWithComponent(VLAudioUnitEntry::dataFromDescription(d), {}, &error);
        EXPECT_TRUE(entry) << error.description().toStdString();
        // The EXPECT above does not leave the function, so a missing entry is caught here again
        // before it is used. An empty map tells the caller that no settings could be made.
        if (!entry || !entry->open(&error))
            return {};
        // The value comes first and the parameter id second. It is set on the opened entry, and
        // state() is read afterwards so that it includes the change.
        entry->setValue(value, id);
        return entry->state();
    }
    // The workspace's playback stream running on a null device (manual clock), where the
    // editors' preview nodes go. Null (test failed) when it does not start.
    std::shared_ptr<platform::audiohw::NullBackend> startPreviewPlayback()
    {
        using platform::audiohw::NullBackend;
        // More than one test starts the playback, so the mixer is registered only when no earlier
        // test in this process has done so.
        if (ComponentRegistry::shared().countComponents(VLLayerMixerEntry::componentDescription()) == 0)
            ComponentRegistry::shared().registerModule(ZarvoTest::builtPath("mixer"), "VLMixerComponentEntry",
                                                       VLLayerMixerEntry::componentDescription(),
                                                       QStringLiteral("Velmora: Layer Mixer"));
        auto backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
        m_previewDevice = backend->addDevice({QStringLiteral("Desk"), 0, 2, 48000.0, 256, 14, 4096});
        backend->setDefaultOutputDevice(m_previewDevice);
        // The null backend has to be in place before startStream, so that the stream opens on its
        // device and not on the machine's sound hardware.
        platform::audiohw::AudioBackend::setSharedForTesting(backend);
        ZVWorkspace *ws = ZVWorkspace::workspace();
        if (!ws->transport().playback().startStream()) {
            ADD_FAILURE() << "the playback stream does not start";
            return nullptr;
        }
        ZVUnitActions::setPlayback(&ws->transport().playback());
        return backend;
    }
    void stopPreviewPlayback()
    {
        // This undoes startPreviewPlayback backwards: the actions lose the playback first, then
        // the stream stops, and only then does the backend it ran on go.
        ZVUnitActions::setPlayback(nullptr);
        ZVWorkspace::workspace()->transport().playback().stopStream();
        platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
    }
    QString tone(const QString &name, int channels)
    {
        // Samples are 32-bit floats, so that file rounding stays below the 1e-6 some rows allow.
        // The single pad length puts 0.1 s of silence before the 0.3 s tone, so a file has 17640
        // frames and the tone sets in at frame 4410.
        return makeSox(name, {"-e", "floating-point", "-b", "32"}, channels, 44100,
                       {"synth", "0.3", "sine", "440", "pad", "0.1"});
    }

    // startPreviewPlayback sets this, and tests pass it to the backend's setStopHangs to make this
    // very device refuse to stop.
    platform::audiohw::DeviceID m_previewDevice = 0;
};

} // namespace

TEST_F(UnitActionsTest, RefusedBeforeTheFirstFile)
{
    ZARVO_REQUIRE_TOOL("sox");
    LV2_REQUIRE_BUNDLES();
    const QString a = tone("a.wav", 1);
    const ComponentDescription amp = platform::lv2::descriptionForURI(LV2Test::kSwhAmp, false);
    const QVariantMap ampSettings = settingsOf(amp, 0, -6.0f);
    // With empty settings the rows below could be refused for the wrong reason, so the test stops
    // here.
    ASSERT_FALSE(ampSettings.isEmpty());
    // A workflow saved with a unit since removed: its name, a component nobody registered.
    QVariantMap gone = ampSettings;
    gone.insert("Component", VLAudioUnitEntry::dataFromDescription({kTypeEffect, VLFourCC("gone"), VLFourCC("Gone"), 0, 0}));
    gone.insert("Name", "Gone: Reverb");
    // The hardware output is a component too, but no effect.
    QVariantMap output = ampSettings;
    // Only the component is exchanged and the rest of the amp's settings stay, so the refusal can
    // come from nothing but the kind of component.
    output.insert("Component", VLAudioUnitEntry::dataFromDescription({kTypeOutput, 0, 0, 0, 0}));
    const QString unit = "ZVActionAudioUnit", compress = "ZVActionCompress", expand = "ZVActionExpand";
    // Apart from the last, each row spoils one thing in settings that would otherwise run. For the
    // channel count, 65 and -1 lie outside what is taken, whereas the next test runs with 0 and 2.
    // The missing settings key gives -5 and not -2.
    const std::vector<UnchangedRow> rows = {
        {"a unit no longer installed", unit, {{"settings", gone}}, {a}, -2},
        {"the hardware output", unit, {{"settings", output}}, {a}, -2},
        {"65 output channels", unit, {{"settings", ampSettings}, {"outputChannels", 65}}, {a}, -2},
        {"-1 output channels", unit, {{"settings", ampSettings}, {"outputChannels", -1}}, {a}, -2},
        {"a NaN tail length", unit, {{"settings", ampSettings}, {"retainTailMax", kNaN}}, {a}, -2},
        {"a NaN threshold", compress, {{"threshold", kNaN}, {"amount", 0.5}}, {a}, -2},
        {"an infinite ratio", expand, {{"threshold", -30}, {"ratio", std::numeric_limits<double>::infinity()}}, {a}, -2},
        {"no settings", unit, {}, {a}, -5},
    };
    expectFilesUnchanged(rows);
}

TEST_F(UnitActionsTest, ResultsAsTheModelsPredict)
{
    ZARVO_REQUIRE_TOOL("sox");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    LV2_REQUIRE_BUNDLES();
    const QString mono = tone("mono.wav", 1);
    const QVariantMap amp = settingsOf(platform::lv2::descriptionForURI(LV2Test::kSwhAmp, false), 0, -6.0f);
    struct Row {
        const char *name;
        QString className;
        QVariantMap own;
        QString model;   // y from x
        // The largest difference allowed for any single sample, on a scale where full level is 1.
        // So 1e-6 is -120 dB and 1e-4 is -80 dB.
        double tolerance;
    };
    const std::vector<Row> rows = {
        {"the amp at -6 dB", "ZVActionAudioUnit", {{"settings", amp}}, "y = x * np.float32(10 ** (-6 / 20))", 1e-6},
        {"outputChannels 0: the file's own count", "ZVActionAudioUnit", {{"settings", amp}, {"outputChannels", 0}},
         "y = x * np.float32(10 ** (-6 / 20))", 1e-6},
        {"outputChannels 2 makes a mono file stereo", "ZVActionAudioUnit", {{"settings", amp}, {"outputChannels", 2}},
         "y = np.vstack([x[0], x[0]]) * np.float32(10 ** (-6 / 20))", 1e-6},
        // Compression at 0 dB and an expansion threshold below the signal leave it alone, but
        // for the envelope's rounding at the tone's onset (-80 dB); the unit's default
        // threshold (-20 dB) would take the -6 dB tone down by several dB.
        {"the expander compresses nothing", "ZVActionExpand", {{"threshold", -120}, {"ratio", 4}}, "y = x", 1e-4},
        {"a compressor above the signal with only its required keys", "ZVActionCompress",
         {{"threshold", 0}, {"amount", 0.5}}, "y = x", 1e-4},
    };
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // All rows process the same mono.wav, so each gets a folder of its own and no result meets
        // a file of the same name from an earlier row.
        const QString folder = dir + QStringLiteral("/row%1").arg(index++);
        QDir().mkpath(folder);
        ZVFileEntryArray results;
        const VLError error = runAction(row.className, {entryFor(mono)}, row.own, newFile(folder), &results);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        ASSERT_EQ(results.size(), 1u);
        const Channels out = decode(results[0]->path());
        // The model works on the source itself, which is still the original because every row
        // writes a new file.
        const Channels model = numpy(decode(mono), row.model);
        // Channel and frame counts must match exactly before samples are compared. This catches a
        // wrong outputChannels or a result with added or lost frames, and keeps the indexing below
        // within both arrays.
        ASSERT_EQ(out.size(), model.size());
        for (size_t c = 0; c < out.size(); ++c) {
            ASSERT_EQ(out[c].size(), model[c].size());
            double worst = 0;
            for (size_t k = 0; k < out[c].size(); ++k)
                worst = std::max(worst, std::fabs(double(out[c][k]) - model[c][k]));
            EXPECT_LE(worst, row.tolerance) << "channel " << c;
        }
    }
}

// The editors' conversions: typed values become the controls' units and the keys'.
TEST_F(UnitActionsTest, EditorConversions)
{
    auto compress = std::dynamic_pointer_cast<ZVActionCompress>(ZVAction::createWithWorkflowView("ZVActionCompress", nullptr));
    auto expand = std::dynamic_pointer_cast<ZVActionExpand>(ZVAction::createWithWorkflowView("ZVActionExpand", nullptr));
    ASSERT_TRUE(compress);
    ASSERT_TRUE(expand);
    // The editor takes milliseconds while the key holds seconds: 12 is shown as 12 and stored as
    // 0.012. Further down, setInstructions goes the other way, from 0.025 to 25.
    compress->changeAttack(12);
    EXPECT_EQ(compress->attackShown(), 12);
    EXPECT_DOUBLE_EQ(VLValue::toDouble(compress->instructions().value("attack")), 0.012);
    compress->changeRelease(-3);
    EXPECT_EQ(compress->releaseShown(), 0) << "a negative time is 0";
    // Only the display is cut to whole dB. The key keeps -12.7, so showing a value loses nothing
    // of it.
    compress->changeThreshold(-12.7);
    EXPECT_EQ(compress->thresholdShown(), -12) << "whole dB, cut toward zero";
    EXPECT_DOUBLE_EQ(VLValue::toDouble(compress->instructions().value("threshold")), -12.7);
    compress->changeThreshold(6);
    EXPECT_EQ(compress->thresholdShown(), 0) << "above 0 is 0";
    // 200 is limited to 40. The -56 in the message is what 200 turns into when squeezed into a
    // signed byte: 200 - 256.
    compress->changeGain(200);
    EXPECT_EQ(VLValue::toDouble(compress->instructions().value("gain")), 40.0) << "within the unit's range, not -56";
    compress->setInstructions({{"attack", 0.025}, {"gain", -7.9}});
    EXPECT_EQ(compress->attackShown(), 25) << "seconds from instructions";
    EXPECT_EQ(ZVActionCompress::gainShown(-7.9), -7);
    expand->setInstructions({{"ratio", 3}, {"threshold", -30}});
    EXPECT_EQ(expand->ratio(), 3);
    EXPECT_EQ(VLValue::toInt64(expand->instructions().value("ratio")), 3);

    auto unit = std::dynamic_pointer_cast<ZVActionAudioUnit>(ZVAction::createWithWorkflowView("ZVActionAudioUnit", nullptr));
    ASSERT_TRUE(unit);
    // The menu's tag and the stored count are different numbers: a count of 2 has tag 1. With tag
    // 0 the key becomes 0, even though a 2 is passed beside it.
    unit->setInstructions({{"outputChannels", 2}});
    EXPECT_EQ(unit->outputChannelsTag(), 1);
    EXPECT_EQ(VLValue::toInt64(unit->instructions().value("outputChannels")), 2);
    unit->setOutputChannels(0, 2);
    EXPECT_EQ(VLValue::toInt64(unit->instructions().value("outputChannels")), 0) << "tag 0: the file's count";
    // Without a running playback stream no preview node is made; the title still shows.
    const QVariantMap gone{{"Name", "Gone: Reverb"},
                           {"Component", VLAudioUnitEntry::dataFromDescription({kTypeEffect, VLFourCC("gone"), VLFourCC("Gone"), 0, 0})}};
    // This component is not registered, so the title has to come from the Name saved in the
    // settings and not from the unit.
    unit->setInstructions({{"settings", gone}});
    EXPECT_EQ(unit->unitTitle(), "Gone: Reverb");
    EXPECT_EQ(unit->previewEntry(), nullptr);
}

// The editor window's bypass box may change only while the action is active, also when the
// window opens while it is inactive; turning the action on turns its preview on.
TEST_F(UnitActionsTest, ActiveDecidesWhetherTheEditorsBypassBoxMayChange)
{
    const auto backend = startPreviewPlayback();
    ASSERT_TRUE(backend);

    // The entry owns the editor that the factory makes, so the test cannot ask the editor itself.
    // It writes each call into a vector of the test through a reference, and that vector must
    // outlive every editor.
    struct RecordingEditor : VLAudioUnitEditor {
        explicit RecordingEditor(std::vector<bool> &calls) : calls(calls) {}
        void show() override {}
        void close() override {}
        void setCanChangeEnabled(bool can) override { calls.push_back(can); }
        std::vector<bool> &calls;
    };
    std::vector<bool> calls;
    // The factory must be set before editAudioUnit, which opens the window through it.
    VLAudioUnitEntry::setEditorFactory([&calls](VLAudioUnitEntry &) { return std::make_unique<RecordingEditor>(calls); });

    auto unit = std::dynamic_pointer_cast<ZVActionAudioUnit>(ZVAction::createWithWorkflowView("ZVActionAudioUnit", nullptr));
    ASSERT_TRUE(unit);
    unit->changeAudioUnit(VLAudioUnitEntry::dataFromDescription(platform::lv2::descriptionForURI(LV2Test::kSwhAmp, false)),
                          QStringLiteral("Steve Harris: Simple amplifier"));
    ASSERT_TRUE(unit->previewEntry());
    // No window is open yet, so this records nothing. The first false in calls therefore comes
    // from opening the editor, which proves that a new window is told the current state and not
    // just later changes.
    unit->setActive(false);
    unit->editAudioUnit();
    EXPECT_EQ(calls, std::vector<bool>({false})) << "opened while inactive: locked";
    unit->setActive(true);
    EXPECT_EQ(calls, std::vector<bool>({false, true}));
    EXPECT_TRUE(unit->isPreviewOn()) << "turning the action on turns its preview on";
    EXPECT_TRUE(unit->previewEntry()->enabled());
    unit->setActive(false);
    EXPECT_EQ(calls, std::vector<bool>({false, true, false}));

    // The order matters: the action goes first, while the stream its preview node sits in still
    // runs. The factory is cleared next, since its lambda refers to the local calls, and the
    // playback stops last.
    unit.reset();
    VLAudioUnitEntry::setEditorFactory(nullptr);
    stopPreviewPlayback();
}

// A dynamics editor whose node cannot go into the playback chain (the device will not
// stop for the change) shows the alert and makes no action; a saved one opened then stays,
// with its settings, so that saving again keeps it.
TEST_F(UnitActionsTest, ADynamicsEditorWithoutItsNodeMakesNoAction)
{
    const auto backend = startPreviewPlayback();
    ASSERT_TRUE(backend);
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
    VLPrompts::setPresenter(presenter);
    // Each attempt with a hanging device waits for this timeout, so it is shortened to keep the
    // test quick. The setting is shared by the process and is set to 2000 ms at the end.
    platform::audiohw::HardwareIOUnit::setStopTimeoutForTesting(std::chrono::milliseconds(50));
    ZVWorkflow workflow;
    for (const QString &className : {QStringLiteral("ZVActionCompress"), QStringLiteral("ZVActionExpand")}) {
        SCOPED_TRACE(className.toStdString());
        // One presenter serves both classes and keeps its list, so the new alert is counted from
        // here and not from zero.
        const size_t alerts = presenter->shown().size();
        backend->setStopHangs(m_previewDevice, true);
        EXPECT_EQ(workflow.addActionOfClass(className), nullptr);
        EXPECT_EQ(workflow.actions().size(), 0u) << "nothing added";
        EXPECT_EQ(presenter->shown().size(), alerts + 1) << "the failure's alert";
        // The same call now has to succeed, which shows that the failed attempt left nothing
        // behind that blocks a second one.
        backend->setStopHangs(m_previewDevice, false);
        const auto made = workflow.addActionOfClass(className);
        ASSERT_TRUE(made);
        EXPECT_TRUE(dynamic_cast<ZVUnitAction &>(*made).previewEntry()) << "with the device answering, a node";
        // A threshold set by hand gives the saved state something to lose: an action rebuilt with
        // defaults would not compare equal to it below.
        made->setParameter(QStringLiteral("threshold"), -12.0);
        const QVariantList saved = workflow.state();
        // The workflow is emptied while the device still answers, so the node can leave the chain.
        // The reload that follows then starts from nothing with the device hanging.
        workflow.setState({});

        backend->setStopHangs(m_previewDevice, true);
        workflow.setState(saved);
        ASSERT_EQ(workflow.actions().size(), 1u) << "the saved action was dropped";
        EXPECT_EQ(workflow.actions()[0]->className(), className);
        EXPECT_EQ(workflow.state(), saved) << "a resave changes nothing";
        // The device is released before the workflow is emptied, so that removing the action does
        // not run into the hang. The next class needs the empty workflow, as it expects no actions
        // after its failed attempt.
        backend->setStopHangs(m_previewDevice, false);
        workflow.setState({});
    }
    // Presenter and timeout are global, so they are put back for the tests that follow. The
    // workflow has no actions left when the playback stops.
    VLPrompts::setPresenter(nullptr);
    platform::audiohw::HardwareIOUnit::setStopTimeoutForTesting(std::chrono::milliseconds(2000));
    stopPreviewPlayback();
}
