// The fixed units' entries: the matrix's maps, the hardware node's device and maps, the
// typed setters, and the units that are not installed.
#include "StreamTestSupport.h"
#include "VLFixedEntries.h"
#include "VLHardwareEntry.h"
#include "VLStream.h"
#include "audiounit/ComponentRegistry.h"

using namespace StreamTest;
using namespace platform::audiounit;

namespace {

// Tests here make an entry through its own class and bind it to the fixture's stream. A test that
// needs a second node builds another stream for it.
class FixedEntryTest : public NullDeviceTest {
protected:
    // The template hands back the concrete type, so the typed setters can be called on the result.
    // A null entry is reported, then returned without touching the stream.
    template <class T>
    std::shared_ptr<T> bound(std::shared_ptr<T> entry)
    {
        EXPECT_TRUE(entry);
        if (entry) {
            EXPECT_TRUE(stream.create());
            EXPECT_TRUE(stream.addEntry(*entry));
            EXPECT_TRUE(stream.open());
        }
        return entry;
    }
    // When the property holds something other than a list of channel numbers, the result is a
    // single 999. No expected map contains it, so the comparison fails visibly instead of the test
    // dereferencing null.
    std::vector<int32_t> channelMapProperty(VLAudioUnitEntry &entry, uint32_t scope, uint32_t element)
    {
        const PropertyValue v = entry.dataForProperty(kPropertyChannelMap, scope, element);
        const auto *map = std::get_if<std::vector<int32_t>>(&v);
        return map ? *map : std::vector<int32_t>{999};
    }
    VLStream stream;
};

TEST_F(FixedEntryTest, TheMatrixTiesTheSmallerCountByDefaultAndReadsOnlyExactTies)
{
    auto matrix = bound(VLMixerEntry::create());
    // Two inputs against six outputs: the default ties the first two pairs and leaves outputs 2 to
    // 5 without a source.
    matrix->setInputStreamFormat(VLAudioStreamDescription::descriptionWithRate(48000, 2));
    matrix->setOutputStreamFormat(VLAudioStreamDescription::descriptionWithRate(48000, 6));
    matrix->mapDefault();
    EXPECT_EQ(matrix->channelMap().ties(), (std::vector<VLChannelMap::Tie>{{0, 0}, {1, 1}}));

    VLChannelMap swapped;
    swapped.tie(0, 1);
    swapped.tie(1, 0);
    matrix->setChannelMap(swapped);
    EXPECT_EQ(matrix->channelMap(), swapped);

    // The map is read back from the crosspoint volumes, and only full volume counts as a tie.
    // 0.999 from 0 to 5 is therefore no tie, while 1.0 from 1 to 4 is.
    matrix->setVolume(0.999f, 0, 5);
    matrix->setVolume(1.0f, 1, 4);
    const VLChannelMap read = matrix->channelMap();
    EXPECT_FALSE(read.isTied(0, 5));
    EXPECT_TRUE(read.isTied(1, 4));
    EXPECT_TRUE(alerts().empty());
}

TEST_F(FixedEntryTest, TheHardwareNodeWritesItsMapAsTheDeviceCountsChannels)
{
    // Eight input and four output channels. The output map has one value for each of the four, so
    // the different counts would show a mix-up of the directions.
    const DeviceID quad = backend->addDevice({QStringLiteral("Quad"), 8, 4, 48000.0});
    auto output = bound(VLHardwareEntry::createForOutput());
    ASSERT_TRUE(output->setDevice(VLAudioDevice(quad)));
    EXPECT_EQ(output->channelMap(), VLChannelMap::mapDefaultForCount(4));
    EXPECT_EQ(channelMapProperty(*output, VLAudioUnitEntry::kInput, 0), (std::vector<int32_t>{0, 1, 2, 3}));
    VLChannelMap map;
    // On the output side the list is indexed by device channel and holds the source channel:
    // source 1 tied to channel 3 puts 1 at index 3 and -1, no source, elsewhere.
    map.tie(1, 3);
    ASSERT_TRUE(output->setChannelMap(map));
    EXPECT_EQ(channelMapProperty(*output, VLAudioUnitEntry::kInput, 0), (std::vector<int32_t>{-1, -1, -1, 1}));

    VLStream inputs;
    auto input = VLHardwareEntry::createForInput();
    ASSERT_TRUE(inputs.create() && inputs.addEntry(*input) && inputs.open());
    VLChannelMap in;
    // Channel 0 is tied twice and keeps one source, 2. Channel 2 takes 7, which follows directly
    // in the written list: the untied channel 1 between them leaves no -1 there.
    in.tie(5, 0);
    in.tie(2, 0);
    in.tie(7, 2);
    ASSERT_TRUE(input->setChannelMap(in));
    EXPECT_EQ(channelMapProperty(*input, VLAudioUnitEntry::kOutput, 1), (std::vector<int32_t>{2, 7}));
}

TEST_F(FixedEntryTest, ADeviceThatCannotServeGivesWayToTheDefault)
{
    const DeviceID microphone = backend->addDevice({QStringLiteral("Microphone"), 1, 0, 48000.0});
    auto output = bound(VLHardwareEntry::createForOutput());
    // The USB device is set first so that falling back to the default can be told apart from
    // simply keeping the current device. Giving way counts as success: setDevice answers YES and
    // no alert is raised.
    ASSERT_TRUE(output->setDevice(VLAudioDevice(usb)));
    ASSERT_TRUE(output->setDevice(VLAudioDevice(microphone)));
    EXPECT_EQ(output->device()->deviceID(), stereo);
    ASSERT_TRUE(output->setDevice(VLAudioDevice(0x1234)));
    EXPECT_EQ(output->device()->deviceID(), stereo);
    EXPECT_TRUE(alerts().empty());
}

TEST_F(FixedEntryTest, ADeviceThatCannotTellItsChannelsGetsNoMapAndTakesNoMemory)
{
    const DeviceID odd = backend->addDevice({QStringLiteral("Odd"), 0, 2, 48000.0});
    backend->setFailure(odd, platform::audiohw::DeviceQuery::StreamConfiguration,
                        platform::audiohw::kHardwareBadStreamError);
    auto output = bound(VLHardwareEntry::createForOutput());
    VLError error;
    Allocations::reset();
    // Only the call itself is counted. Disarming before the checks keeps the allocations made by
    // the test macros and strings out of the total.
    Allocations::arm();
    const bool set = output->setDevice(VLAudioDevice(odd), &error);
    Allocations::disarm();
    EXPECT_FALSE(set);
    EXPECT_EQ(error.code(), int(VLFourCC("!str")));
    EXPECT_EQ(error.action(), QStringLiteral("Retrieving the stream configuration of device %1").arg(odd));
    // "Unknown" (2147483647) never becomes a size: no 2^31-value map on the way.
    EXPECT_LT(Allocations::bytes(), 1u << 20);
    EXPECT_LE(output->channelMap().ties().size(), 2u);
}

TEST_F(FixedEntryTest, TypedSettersReachTheirAddresses)
{
    auto varispeed = bound(VLVarispeedEntry::create());
    // 0.5 of 127 is 63.5 and is cut to 63, so the quality reads back as 63/127, about 0.496. The
    // value below the range is held at 0.
    varispeed->setQuality(0.5f);
    EXPECT_EQ(varispeed->unsignedIntValueForProperty(kPropertyRenderQuality), 63u);
    EXPECT_FLOAT_EQ(varispeed->quality(), 63.0f / 127.0f);
    varispeed->setQuality(-1.0f);
    EXPECT_EQ(varispeed->unsignedIntValueForProperty(kPropertyRenderQuality), 0u);
    varispeed->setCents(-30.0f);
    EXPECT_EQ(varispeed->cents(), -30.0f);

    VLStream other;
    auto pitch = VLTimePitchEntry::create();
    ASSERT_TRUE(other.create() && other.addEntry(*pitch) && other.open());
    // The stored value has a fraction, but pitch answers whole numbers and cuts toward zero:
    // -150.7 gives -150, not -151.
    pitch->setValue(-150.7f, 1);
    EXPECT_EQ(pitch->pitch(), -150);

    VLStream third;
    auto converter = VLFormatterEntry::createWithType(1);
    ASSERT_TRUE(converter);
    EXPECT_EQ(converter->type(), 1u);
    EXPECT_EQ(converter->name(), QStringLiteral("Resampler"));
    EXPECT_EQ(VLFormatterEntry::createWithType(0)->name(), QStringLiteral("Format Converter"));
    EXPECT_TRUE(VLDynamicsEntry::create());
    EXPECT_TRUE(alerts().empty());
}

TEST_F(FixedEntryTest, TheLayerMixerTakesCombineTypesAsFloats)
{
    // The layer mixer lives in a module of its own, so it has to be registered before create can
    // find it.
    ComponentRegistry::shared().registerModule(ZarvoTest::builtPath("mixer"), "VLMixerComponentEntry",
                                               VLLayerMixerEntry::componentDescription(),
                                               QStringLiteral("Velmora: Layer Mixer"));
    auto mixer = bound(VLLayerMixerEntry::create());
    // Four buses must exist before bus 2 can be addressed. Read back, parameter 2 holds the
    // combine type and parameter 1 the strength, both as floats.
    ASSERT_TRUE(mixer->setInputBusCount(4));
    mixer->setCombineType(3, 2);
    mixer->setStrength(0.25f, 2);
    EXPECT_EQ(mixer->valueForParameter(2, VLAudioUnitEntry::kInput, 2), 3.0f);
    EXPECT_EQ(mixer->valueForParameter(1, VLAudioUnitEntry::kInput, 2), 0.25f);
}

TEST_F(FixedEntryTest, UnitsThatAreNotInstalledAndTheirStandIns)
{
    VLError error;
    // Asked before registerStandIns, because afterwards the receiver can be created and this would
    // no longer fail.
    EXPECT_FALSE(VLNetworkReceiverEntry::createForType(0, &error));
    EXPECT_EQ(error.code(), -2005);
    registerStandIns();

    QVariantMap shape{{"StartValue", 0.0}, {"EndValue", 1.0}, {"ControlType", 1}};
    auto fader = VLFaderEntry::createWithShape(shape, VLRange(1.0, 2.0));
    ASSERT_TRUE(fader);
    ASSERT_EQ(fader->automationEntryCount(), 1u);
    EXPECT_EQ(fader->automationEntryAtIndex(0)->range(), VLRange(1.0, 2.0));
    EXPECT_EQ(fader->automationEntryAtIndex(0)->controlType(), 1);
    EXPECT_EQ(fader->state().value("Automation").toList().size(), 1);

    // The network plug-in's input is fed silence once it is set up in an open graph.
    auto receiver = bound(VLNetworkReceiverEntry::createForType(1));
    ASSERT_EQ(receiver->name(), QStringLiteral("Farlink2"));
    ASSERT_TRUE(receiver->setup());
    ASSERT_TRUE(receiver->initialize());
    // Filled with 7 so that the zeros counted at the end must have been written by the render. 64
    // floats of 4 bytes give the 256 bytes in each buffer.
    std::vector<float> left(64, 7.0f), right(64, 7.0f);
    AudioBuffer buffers[2] = {{1, 256, left.data()}, {1, 256, right.data()}};
    AudioBufferList list{2, buffers};
    uint32_t flags = 0;
    ASSERT_EQ(receiver->audioUnit()->render(&flags, TimeStamp{}, 0, 64, list), kNoErr);
    EXPECT_EQ(std::count(left.begin(), left.end(), 0.0f), 64);
    EXPECT_EQ(std::count(right.begin(), right.end(), 0.0f), 64);
}

} // namespace
