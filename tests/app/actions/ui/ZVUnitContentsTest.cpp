// The content views of Compress, Expand and Process with Audio Unit offscreen, with their
// preview nodes in a running playback stream on the null device: what a control does to the
// action reaches the node the user hears, and the stream keeps rendering.
#include "ContentViewTestSupport.h"
#include "ZVUnitActions.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"

#include "../../../platform/lv2/LV2TestSupport.h"
#include "VLAudioUnitEntry.h"
#include "VLFixedEntries.h"
#include "VLValue.h"
#include "ZarvoTest.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/NullBackend.h"
#include "audiounit/ComponentRegistry.h"
#include "lv2/LV2Host.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <mutex>

using platform::audiohw::AudioBackend;
using platform::audiohw::NullBackend;
using namespace platform::audiounit;
using ContentViewTest::type;

namespace {

// Drives the editors' widgets and checks that each value lands both in the action and in the audio
// node playing it. The fixture starts an output stream on a manually clocked null device and hands
// its playback to the unit actions before the base class sets up the view, so an action added
// later can put its preview node into a stream that is already running. Tests then add an action,
// look up controls in the newest editor, change them, and pump a few periods between steps to show
// that rendering survives the change.
class UnitContentsTest : public ContentViewTest::WorkflowViewTest {
protected:
    void SetUp() override
    {
        // The scan and the registration last for the whole process while SetUp runs for each test,
        // so they are done once.
        static std::once_flag once;
        std::call_once(once, [] {
            // The path is set before the scan so that the test bundles are among what it finds;
            // the second test looks for one of them in the menu.
            LV2Test::pointLV2PathAtTestBundles();
            platform::lv2::scanNow();
            // Registers the mixer only if no component answers to its description yet, which
            // avoids a second registration in the same process.
            if (ComponentRegistry::shared().countComponents(VLLayerMixerEntry::componentDescription()) == 0)
                ComponentRegistry::shared().registerModule(ZarvoTest::builtPath("mixer"), "VLMixerComponentEntry",
                                                           VLLayerMixerEntry::componentDescription(),
                                                           QStringLiteral("Velmora: Layer Mixer"));
        });
        // With the manual clock, periods are rendered when a test pumps them, so renders() can
        // expect exactly 8.
        backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
        backend->setDefaultOutputDevice(backend->addDevice({QStringLiteral("Desk"), 0, 2, 48000.0, 256, 14, 4096}));
        AudioBackend::setSharedForTesting(backend);
        ws = ZVWorkspace::workspace();
        ASSERT_TRUE(ws->transport().playback().startStream());
        ZVUnitActions::setPlayback(&ws->transport().playback());
        WorkflowViewTest::SetUp();
    }
    // Undoes SetUp from the view inwards: the actions go while the playback their nodes belong to
    // still exists, and the shared backend is dropped after the stream has stopped.
    void TearDown() override
    {
        WorkflowViewTest::TearDown();
        workflow.removeAllActions();
        ZVUnitActions::setPlayback(nullptr);
        ws->transport().playback().stopStream();
        AudioBackend::setSharedForTesting(nullptr);
    }
    template <class T>
    std::shared_ptr<T> add()
    {
        // Gives null when the created action is not a T, so callers assert the result before using
        // it.
        return std::dynamic_pointer_cast<T>(workflow.addActionOfClass(QString::fromLatin1(T::kClassName)));
    }
    template <class W>
    W *outlet(const char *name) const
    {
        // Searches the last action's editor: after a second add() the index is 1, and the first
        // action's controls are no longer found here.
        return ContentViewTest::child<W>(*view->editorAt(int(workflow.actions().size()) - 1), name);
    }
    // The device renders a few periods through the preview node.
    void renders() { EXPECT_EQ(backend->pump(8), 8u); }

    std::shared_ptr<NullBackend> backend;
    ZVWorkspace *ws = nullptr;
};

} // namespace

TEST_F(UnitContentsTest, CompressAndExpandControlsReachTheNodeThatPlays)
{
    const auto compress = add<ZVActionCompress>();
    ASSERT_TRUE(compress);
    VLDynamicsEntry *node = compress->dynamics();
    ASSERT_TRUE(node) << "the running stream holds the preview node";
    EXPECT_TRUE(node->enabled()) << "a new editor previews";

    auto *threshold = outlet<QSlider>("thresholdSlider");
    ASSERT_TRUE(threshold);
    threshold->setValue(-31);
    EXPECT_EQ(compress->thresholdShown(), -31);
    EXPECT_FLOAT_EQ(node->compressionThreshold(), -31.0f);
    renders();

    auto *attack = outlet<QLineEdit>("attackText");
    ASSERT_TRUE(attack);
    type(attack, QStringLiteral("25"));
    EXPECT_EQ(compress->attackShown(), 25);
    // The field is in milliseconds and the node in seconds: 25 becomes 0.025, compared with a
    // tolerance because a float cannot hold it exactly.
    EXPECT_NEAR(node->compressionAttackTime(), 0.025f, 1e-6f);
    renders();

    const auto expand = add<ZVActionExpand>();
    ASSERT_TRUE(expand);
    VLDynamicsEntry *expander = expand->dynamics();
    ASSERT_TRUE(expander);
    auto *ratio = outlet<QSlider>("ratioSlider");
    ASSERT_TRUE(ratio);
    ratio->setValue(4);
    EXPECT_EQ(expand->ratio(), 4);
    EXPECT_FLOAT_EQ(expander->expansionRatio(), 4.0f);
    EXPECT_FLOAT_EQ(expander->compressionThreshold(), 0.0f) << "the expander does not compress";
    renders();

    // Turning the preview off bypasses the node; the stream goes on.
    compress->setPreview(false);
    EXPECT_FALSE(node->enabled());
    renders();
}

TEST_F(UnitContentsTest, ChoosingAUnitMakesItsPreviewAndTheOptionsReachTheInstructions)
{
    const auto unit = add<ZVActionAudioUnit>();
    ASSERT_TRUE(unit);
    auto *button = outlet<QToolButton>("audioUnitPopup");
    auto *edit = outlet<QAbstractButton>("editButton");
    ASSERT_TRUE(button && button->menu() && edit);
    EXPECT_EQ(button->text(), QStringLiteral("Choose..."));
    EXPECT_FALSE(edit->isEnabled()) << "nothing to edit yet";

    // These bytes identify the unit: menu entries carry them as data, and the chosen action stores
    // the same bytes under "Component".
    const QByteArray amp =
        VLAudioUnitEntry::dataFromDescription(platform::lv2::descriptionForURI(LV2Test::kSwhAmp, false));
    QAction *choice = nullptr;
    // findChildren also descends into submenus, so the amp is found wherever the menu groups it.
    for (QAction *a : button->menu()->findChildren<QAction *>())
        if (a->data().toByteArray() == amp)
            choice = a;
    ASSERT_TRUE(choice) << "the installed amp is in the menu";
    choice->trigger();
    ASSERT_TRUE(unit->previewEntry()) << "a node of the chosen unit previews in the stream";
    EXPECT_EQ(button->text(), choice->text());
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(VLValue::toData(unit->instructions().value("settings").toMap().value("Component")), amp);
    renders();

    // A click toggles, so the later check for true relies on the box starting unchecked.
    outlet<QCheckBox>("retainTailButton")->click();
    type(outlet<QLineEdit>("retainTailMaxText"), QStringLiteral("3.5"));
    outlet<QRadioButton>("outputChannelsCell1")->click();
    type(outlet<QLineEdit>("outputChannelsText"), QStringLiteral("99"));
    // This map is a copy taken after the four edits; the check after the next click has to ask the
    // action again.
    const QVariantMap instructions = unit->instructions();
    EXPECT_TRUE(VLValue::toBool(instructions.value("retainTail")));
    EXPECT_DOUBLE_EQ(VLValue::toDouble(instructions.value("retainTailMax")), 3.5);
    EXPECT_EQ(VLValue::toInt64(instructions.value("outputChannels")), 64) << "at most 64 channels";
    EXPECT_EQ(outlet<QLineEdit>("outputChannelsText")->text(), QStringLiteral("64"));
    // Going back to the first choice stores 0 but leaves 64 in the field, so the field's text
    // alone does not tell which count applies.
    outlet<QRadioButton>("outputChannelsCell0")->click();
    EXPECT_EQ(VLValue::toInt64(unit->instructions().value("outputChannels")), 0) << "the file's count";
    EXPECT_EQ(outlet<QLineEdit>("outputChannelsText")->text(), QStringLiteral("64")) << "the count is kept";
    renders();

    // Removing the action takes its node out of the stream, which goes on.
    workflow.removeAllActions();
    renders();
}
