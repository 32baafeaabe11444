// The workspace's playback side, offscreen on the null device: the stream the window starts
// at launch, its failure shown once, and the layer answers.
#include "EntryFixtures.h"
#include "VLDefaults.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/NullBackend.h"
#include "audiounit/ComponentRegistry.h"

using namespace EntryFixtures;
using platform::audiohw::NullBackend;
using platform::audiounit::ComponentRegistry;

namespace {

// Drives the playback object against a null audio device clocked by hand, so no sound hardware
// takes part. Each test installs a new backend with one output device as the shared one before its
// body asks for playback. One test follows the stream from a refused start, through a running
// stream, to its stop; the other reads the single layer through the getters that take an index.
// Layer values changed along the way are put back.
class ZVWorkspacePlaybackTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
        device = backend->addDevice({QStringLiteral("Desk Speakers"), 0, 2, 48000.0, 256, 14, 4096});
        // startStream takes no device argument, so this default is what lets the first test expect
        // the stream on this device.
        backend->setDefaultOutputDevice(device);
        platform::audiohw::AudioBackend::setSharedForTesting(backend);
    }
    void TearDown() override
    {
        // The stream has to stop while its backend is still installed. This also runs after tests
        // that stopped the stream themselves or never started one.
        ZVWorkspace::workspace()->transport().playback().stopStream();
        platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
        WorkspaceTest::TearDown();
    }
    std::shared_ptr<NullBackend> backend;
    platform::audiohw::DeviceID device = 0;
};

} // namespace

TEST_F(ZVWorkspacePlaybackTest, LaunchStartsTheStreamAndAFailureIsShownOnce)
{
    ZVWorkspacePlayback &playback = ZVWorkspace::workspace()->transport().playback();
    // Without the layer mixer module nothing can be built: one alert, and Zarvo goes on.
    if (ComponentRegistry::shared().countComponents(VLLayerMixerEntry::componentDescription()) == 0) {
        EXPECT_FALSE(playback.startStream());
        EXPECT_EQ(presenter->shown().size(), 1u);
        EXPECT_EQ(playback.stream(), nullptr);
        // Nothing here unregisters the module, so a later run in the same process finds it and
        // skips this branch.
        ASSERT_EQ(ComponentRegistry::shared().registerModule(ZarvoTest::builtPath("mixer"), "VLMixerComponentEntry",
                                                             VLLayerMixerEntry::componentDescription(),
                                                             QStringLiteral("Velmora: Layer Mixer")),
                  platform::audiounit::kNoErr);
    }
    // Both values go in before the start, because the new stream is expected to come up with them.
    // Varispeed is stored as the integer 700 and read back as 700.0f.
    VLDefaults::standardUserDefaults().setObject(0.5f, QStringLiteral("Volume"));
    VLDefaults::standardUserDefaults().setObject(700, QStringLiteral("Varispeed"));
    // If the branch above ran, one alert has already been shown, so the check compares with this
    // count and not with zero.
    const size_t alertsBefore = presenter->shown().size();
    ASSERT_TRUE(playback.startStream());
    ASSERT_TRUE(playback.stream());
    EXPECT_TRUE(playback.stream()->isRunning());
    EXPECT_EQ(playback.stream()->device()->deviceID(), device);
    EXPECT_EQ(playback.stream()->volume(), 0.5f);
    EXPECT_EQ(playback.stream()->varispeed(), 700.0f);
    EXPECT_EQ(presenter->shown().size(), alertsBefore);
    backend->pump(4);

    // Holding the layer here lets the test ask for its stream after stopStream.
    const auto master = playback.masterLayer();
    EXPECT_EQ(master->stream(), playback.stream());
    playback.stopStream();
    EXPECT_EQ(playback.stream(), nullptr);
    EXPECT_EQ(master->stream(), nullptr) << "the master layer left the stream";
}

TEST_F(ZVWorkspacePlaybackTest, TheLayerAnswers)
{
    const ZVWorkspacePlayback &playback = ZVWorkspace::workspace()->transport().playback();
    EXPECT_EQ(playback.layerCount(), 1);
    ASSERT_EQ(playback.layers().size(), 1u);
    EXPECT_EQ(playback.layers()[0], playback.layer());
    const std::shared_ptr<VLAudioFileLayer> &layer = playback.layer();
    const int32_t combineType = layer->combineType();
    const float strength = layer->strength();
    const double start = layer->start();
    layer->setCombineType(3);
    layer->setStrength(0.5f);
    layer->setStart(2.0);
    layer->setActive(false);
    // Only index 0 lies inside a layerCount of 1, yet 1 and 7 get the same layer and values: these
    // getters do not reject an index beyond the count.
    for (int32_t index : {0, 1, 7}) {
        EXPECT_EQ(playback.layerAtIndex(index), layer.get());
        EXPECT_EQ(playback.audioFileAtIndex(index), layer->audioFile());
        EXPECT_EQ(playback.colorAtIndex(index), layer->color());
        EXPECT_FALSE(playback.activeAtIndex(index));
        EXPECT_EQ(playback.combineTypeAtIndex(index), 3);
        EXPECT_EQ(playback.strengthAtIndex(index), 0.5f);
        EXPECT_EQ(playback.startAtIndex(index), 2.0);
    }
    layer->setCombineType(combineType);
    layer->setStrength(strength);
    layer->setStart(start);
    // Active is set to true and not to a saved value, unlike the three settings above it.
    layer->setActive(true);
    EXPECT_TRUE(playback.activeAtIndex(0));
    EXPECT_TRUE(playback.masterLayer());
    EXPECT_EQ(playback.layers(), ZVWorkspace::workspace()->transport().playback().layers()) << "the same layers every time";
    EXPECT_FALSE(playback.audioFile());
    EXPECT_TRUE(playback.isEmpty());
    EXPECT_EQ(playback.totalFrames(), 0u);
    EXPECT_FALSE(playback.canDrawAudioFile());
}
