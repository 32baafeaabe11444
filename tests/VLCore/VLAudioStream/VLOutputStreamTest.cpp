// The output stream on the null device's manual clock: what it plays, its maps, and how it
// follows devices.
#include "StreamTestSupport.h"
#include "VLAudioStreamErrors.h"
#include "VLDefaults.h"
#include "VLFixedEntries.h"
#include "VLHardwareEntry.h"
#include "VLNotificationCenter.h"
#include "audiohw/DeviceWatcher.h"
#include "audiohw/HardwareIOUnit.h"

#include <future>

using namespace StreamTest;
using platform::audiohw::DeviceWatcher;
using platform::audiohw::HardwareIOUnit;

namespace {

// Drives output streams over the simulated devices and checks the samples that reach each device
// channel. The usual path is playing(), which starts a stream, then play(), which runs a device
// for some cycles and returns its output by channel, then plays(), which compares that output with
// the ramp. Since a ramp sample depends on its channel and frame, one comparison shows both the
// routing and the position in time. Changes made on the backend reach the streams when
// DeviceWatcher polls, so a test polls after such a change and before its checks.
class OutputStreamTest : public NullDeviceTest {
protected:
    // A ramp stream of `channels` channels, constructed and started.
    std::shared_ptr<RampStream> playing(uint32_t channels = 2)
    {
        // The order is fixed: init, construct, start. The checks are EXPECT because ASSERT needs a
        // function returning void, so the stream is returned even when a step has failed. The
        // channel count is set before init.
        VLError error;
        auto stream = std::make_shared<RampStream>();
        stream->channels = channels;
        EXPECT_TRUE(stream->init(&error)) << error.description().toStdString();
        EXPECT_TRUE(stream->construct(&error)) << error.description().toStdString();
        EXPECT_TRUE(stream->start(&error)) << error.description().toStdString();
        return stream;
    }
    // Whether `out` (one device channel per row) plays stream channel `source[d]` on each
    // device channel d (-1: silence), for frames from `first` on.
    static ::testing::AssertionResult plays(const std::vector<std::vector<float>> &out,
                                            const std::vector<int> &source, double first)
    {
        // The sizes must agree before the loops, which index source by device channel.
        if (out.size() != source.size())
            return ::testing::AssertionFailure() << out.size() << " device channels";
        // Without this check, empty output would skip the loops and count as a success.
        if (out.empty() || out[0].empty())
            return ::testing::AssertionFailure() << "nothing played";
        for (size_t d = 0; d < out.size(); ++d)
            for (size_t k = 0; k < out[d].size(); ++k) {
                // The test for a negative source comes first, so -1 is never cast to a huge
                // unsigned channel. Frame k of the output is compared with ramp frame first + k.
                const float want = source[d] < 0 ? 0.0f : ramp(uint32_t(source[d]), first + double(k));
                // The comparison is exact, with no tolerance: any gain, dither or resampling on
                // the way would fail it.
                if (out[d][k] != want)
                    return ::testing::AssertionFailure()
                           << "channel " << d << " frame " << k << ": " << out[d][k] << ", not " << want;
            }
        return ::testing::AssertionSuccess();
    }
    // The device id is part of the key, so each device has its own stored map.
    static QString mapKey(DeviceID id) { return QStringLiteral("Output Device %1 Map").arg(id); }
};

TEST_F(OutputStreamTest, ASubclassRampIsPlayedBitExactly)
{
    auto stream = playing(2);
    EXPECT_EQ(stream->rate(), 48000.0);
    // A cycle is 256 frames here, so these four cycles cover frames 0 to 1023 and the next check
    // starts at 1024.
    EXPECT_TRUE(plays(play(stereo, 4), {0, 1}, 0));
    EXPECT_TRUE(plays(play(stereo, 2), {0, 1}, 1024)) << "the next cycles go on where these ended";
}

TEST_F(OutputStreamTest, TheCasesOfConstructionAndAssembly)
{
    struct Case {
        const char *name;
        uint32_t streamChannels;
        std::function<void(OutputStreamTest &, RampStream &)> change;   // before the check
        std::vector<int> heard;
    };
    // A tie reads {stream channel, device channel}. These two send stream channel 0 to device
    // channel 1 and stream channel 1 to device channel 0, which is heard as {1, 0}.
    const auto swapped = VLChannelMap::mapWithState({{QStringLiteral("ties"), QVariantList{"{0, 1}", "{1, 0}"}}});
    const std::vector<Case> cases = {
        {"six stream channels on two device channels: 0 and 1 heard", 6, {}, {0, 1}},
        {"one stream channel: the second device channel is silent", 1, {}, {0, -1}},
        {"a map set by the caller", 2, [&](OutputStreamTest &, RampStream &s) { s.setOutputChannelMap(swapped); },
         {1, 0}},
        {"a map set by the caller outlives a re-assembly", 2,
         [&](OutputStreamTest &, RampStream &s) {
             // Sets the map on the running stream and then rebuilds it. With no map stored for the
             // device, the one set here has to survive.
             s.setOutputChannelMap(swapped);
             EXPECT_TRUE(s.assemble(nullptr));
         },
         {1, 0}},
        {"ties beyond the channel counts drop", 2,
         [](OutputStreamTest &, RampStream &s) {
             // With two channels on both sides, {0, 9} names no device channel and {7, 0} no
             // stream channel. Only {1, 1} is left, so device channel 0 is silent and device
             // channel 1 plays stream channel 1.
             s.setOutputChannelMap(
                 VLChannelMap::mapWithState({{QStringLiteral("ties"), QVariantList{"{0, 9}", "{7, 0}", "{1, 1}"}}}));
         },
         {-1, 1}},
    };
    for (const Case &c : cases) {
        // The same checks serve all the cases, so the trace is what names the failing one.
        SCOPED_TRACE(c.name);
        auto stream = playing(c.streamChannels);
        if (c.change)
            c.change(*this, *stream);
        EXPECT_TRUE(stream->isRunning());
        // Nothing was played before the change: the device's first frame is frame 0.
        EXPECT_TRUE(plays(play(stereo, 2), c.heard, 0));
    }
}

TEST_F(OutputStreamTest, TheStoredMapIsInForceAfterConstructionAndEveryAssembly)
{
    // Stored before the stream exists, so that construction itself has to pick it up.
    VLDefaults::standardUserDefaults().setObject(QVariantMap{{"ties", QVariantList{"{0, 1}", "{1, 0}"}}},
                                                 mapKey(stereo));
    auto stream = playing(2);
    EXPECT_TRUE(plays(play(stereo, 1), {1, 0}, 0));
    // A re-assembly (a rate change, a new unit) keeps it.
    ASSERT_TRUE(stream->assemble(nullptr));
    // The ramp is at frame 0 again although a cycle was played before: a re-assembly restarts the
    // sample time.
    EXPECT_TRUE(plays(play(stereo, 1), {1, 0}, 0));
    EXPECT_EQ(stream->outputChannelMap().ties(), (std::vector<VLChannelMap::Tie>{{0, 1}, {1, 0}}));

    // The stored map wins over one only set; the one set serves where none is stored.
    VLDefaults::standardUserDefaults().removeObjectForKey(mapKey(stereo));
    // Both ties start at stream channel 0, so both device channels play it, heard as {0, 0}. This
    // also differs from the straight map and the swapped one, so neither can pass for it.
    stream->setOutputChannelMap(VLChannelMap::mapWithState({{"ties", QVariantList{"{0, 0}", "{0, 1}"}}}));
    ASSERT_TRUE(stream->assemble(nullptr));
    EXPECT_TRUE(plays(play(stereo, 1), {0, 0}, 0));
    // Storing keeps what plays now.
    stream->setOutputChannelMapAsDefault();
    EXPECT_EQ(VLChannelMap::mapWithState(VLDefaults::standardUserDefaults().dictionaryForKey(mapKey(stereo))).ties(),
              (std::vector<VLChannelMap::Tie>{{0, 0}, {0, 1}}));
}

TEST_F(OutputStreamTest, NoDeviceChangesNothing)
{
    auto stream = playing(2);
    // An empty device is refused and the call returns false. The checks below show that the
    // refusal leaves the device, the running state and the following of the default as they were.
    EXPECT_FALSE(stream->setDevice(std::nullopt, nullptr));
    ASSERT_TRUE(stream->device());
    EXPECT_EQ(stream->device()->deviceID(), stereo);
    EXPECT_TRUE(stream->isRunning());
    EXPECT_TRUE(stream->followsUserDefault());
    EXPECT_TRUE(plays(play(stereo, 1), {0, 1}, 0));
}

TEST_F(OutputStreamTest, WithoutARenderTheStreamIsSilentAndSaysSo)
{
    VLError error;
    // The base class itself, with no subclass to supply samples.
    auto silent = VLOutputStream::make<VLOutputStream>(&error);
    ASSERT_TRUE(silent) << error.description().toStdString();
    // Filled with ones, so the zeros counted below must have been written by the callback.
    std::vector<float> left(64, 1.0f), right(64, 1.0f);
    // Two buffers of one channel each; 64 floats of 4 bytes make the 256 bytes.
    platform::audiounit::AudioBuffer buffers[2] = {{1, 256, left.data()}, {1, 256, right.data()}};
    platform::audiounit::AudioBufferList list{2, buffers};
    platform::audiounit::TimeStamp ts;
    for (int request = 0; request < 3; ++request) {
        // Cleared for every request, so the silence bit must be set anew each time.
        uint32_t flags = 0;
        EXPECT_EQ(VLOutputStream::renderCallback(silent.get(), &flags, &ts, 0, 64, &list), 0);
        EXPECT_TRUE(flags & platform::audiounit::kRenderOutputIsSilence);
        EXPECT_EQ(std::count(left.begin(), left.end(), 0.0f), 64);
        left.assign(64, 1.0f);
    }
    // The ramp stream says it is not silent.
    auto stream = playing(2);
    uint32_t flags = 0;
    // The request starts at sample time 10, so index 5 of the second buffer holds frame 15 of
    // channel 1.
    ts.sampleTime = 10;
    EXPECT_EQ(VLOutputStream::renderCallback(stream.get(), &flags, &ts, 0, 64, &list), 0);
    EXPECT_FALSE(flags & platform::audiounit::kRenderOutputIsSilence);
    EXPECT_EQ(right[5], ramp(1, 15));
}

TEST_F(OutputStreamTest, ARateChangeReassemblesAndKeepsPlaying)
{
    auto stream = playing(2);
    // Moves the stream on by 512 frames, so that the later check from frame 0 proves a restart.
    play(stereo, 2);
    const int before = stream->assemblies;
    backend->setDeviceRate(stereo, 96000.0);
    DeviceWatcher::shared().poll();
    EXPECT_EQ(stream->rate(), 96000.0);
    EXPECT_EQ(stream->assemblies, before + 1);
    EXPECT_TRUE(stream->isRunning());
    // Exactly one open stream means the one at the old rate was closed, not left beside the new
    // one.
    ASSERT_EQ(backend->openStreams().size(), 1u);
    EXPECT_EQ(backend->openStreams()[0].rate, 96000.0);
    EXPECT_TRUE(plays(play(stereo, 1), {0, 1}, 0));
    // Nothing new: nothing happens.
    DeviceWatcher::shared().poll();
    EXPECT_EQ(stream->assemblies, before + 1);
}

TEST_F(OutputStreamTest, UnpluggedFallsBackPlaysOnAndTheChosenDeviceReturns)
{
    // Chosen before the stream starts, so it opens on this device at once. Its six output channels
    // get the two stream channels and then four silent ones.
    VLAudioDevice::setUserDefaultOutputDevice(VLAudioDevice(usb));
    auto stream = playing(2);
    ASSERT_EQ(stream->device()->deviceID(), usb);
    EXPECT_TRUE(plays(play(usb, 1), {0, 1, -1, -1, -1, -1}, 0));

    backend->removeDevice(usb);
    DeviceWatcher::shared().poll();
    ASSERT_TRUE(stream->device());
    EXPECT_EQ(stream->device()->deviceID(), stereo);
    EXPECT_TRUE(stream->isRunning());
    EXPECT_TRUE(plays(play(stereo, 2), {0, 1}, 0));
    EXPECT_TRUE(alerts().empty());

    // Plugged in again under the same name, with six outputs at 44100 Hz. The check against usb
    // relies on the device getting its former id back.
    backend->addDevice({QStringLiteral("USB Interface"), 4, 6, 44100.0, 256, 14, 4096});
    DeviceWatcher::shared().poll();
    EXPECT_EQ(stream->device()->deviceID(), usb);
    EXPECT_TRUE(stream->isRunning());
    EXPECT_EQ(stream->rate(), 44100.0);
    EXPECT_TRUE(plays(play(usb, 1), {0, 1, -1, -1, -1, -1}, 0));
}

// ALSA and JACK move no stream when the system's default output changes: a stream that
// follows the default moves by itself; one given a device stays.
TEST_F(OutputStreamTest, AChangeOfTheSystemDefaultIsFollowed)
{
    auto follower = playing(2);
    auto given = std::make_shared<RampStream>();
    ASSERT_TRUE(given->init(nullptr) && given->construct(nullptr));
    // Given the very device that is the default now, so both streams start on the same one and
    // only the explicit choice tells them apart.
    ASSERT_TRUE(given->setDevice(VLAudioDevice(stereo), nullptr));
    ASSERT_TRUE(given->start(nullptr));
    // A poll with nothing changed leaves the follower where it is, so the move below comes from
    // the new default alone.
    DeviceWatcher::shared().poll();
    ASSERT_EQ(follower->device()->deviceID(), stereo);

    backend->setDefaultOutputDevice(usb);
    DeviceWatcher::shared().poll();
    EXPECT_EQ(follower->device()->deviceID(), usb);
    EXPECT_TRUE(follower->isRunning());
    EXPECT_EQ(given->device()->deviceID(), stereo);
    EXPECT_TRUE(plays(play(usb, 1), {0, 1, -1, -1, -1, -1}, 0));
    EXPECT_TRUE(alerts().empty());
}

TEST_F(OutputStreamTest, AStreamGivenADeviceKeepsIt)
{
    const DeviceID phones = backend->addDevice({QStringLiteral("Headphones"), 0, 2, 48000.0, 256, 14, 4096});
    auto first = playing(2);
    auto second = std::make_shared<RampStream>();
    ASSERT_TRUE(second->init(nullptr));
    ASSERT_TRUE(second->construct(nullptr));
    ASSERT_TRUE(second->setDevice(VLAudioDevice(phones), nullptr));
    ASSERT_TRUE(second->start(nullptr));
    EXPECT_FALSE(second->followsUserDefault());
    // Counted after setup, since only assemblies from here on matter.
    const int secondAssemblies = second->assemblies;

    // The user picks another output: only the stream that follows the choice moves.
    VLAudioDevice::setUserDefaultOutputDevice(VLAudioDevice(usb));
    // No poll comes before this check: setting the user's choice moves the following stream within
    // the call.
    EXPECT_EQ(first->device()->deviceID(), usb);
    EXPECT_EQ(second->device()->deviceID(), phones);
    // The first stream's device changes rate: the second is not rebuilt.
    backend->setDeviceRate(usb, 48000.0);
    DeviceWatcher::shared().poll();
    EXPECT_EQ(first->rate(), 48000.0);
    EXPECT_EQ(second->assemblies, secondAssemblies);
    EXPECT_EQ(second->device()->deviceID(), phones);
    EXPECT_TRUE(plays(play(phones, 1), {0, 1}, 0));

    // Its device unplugged, it falls back; back again, it returns to it.
    backend->removeDevice(phones);
    DeviceWatcher::shared().poll();
    // The fallback is stereo, not the usb device the user has picked: losing its own device does
    // not make this stream follow that choice.
    EXPECT_EQ(second->device()->deviceID(), stereo);
    backend->addDevice({QStringLiteral("Headphones"), 0, 2, 48000.0, 256, 14, 4096});
    DeviceWatcher::shared().poll();
    EXPECT_EQ(second->device()->deviceID(), phones);
    EXPECT_FALSE(second->followsUserDefault());
}

TEST_F(OutputStreamTest, AStopThatNeverEndsAnswersNoInsteadOfHanging)
{
    // Shortens the wait for a stop so that the test gives up quickly. The setting is static and
    // outlasts the stream, so the last line sets it to 2000 ms.
    HardwareIOUnit::setStopTimeoutForTesting(std::chrono::milliseconds(50));
    auto stream = playing(2);
    backend->setStopHangs(stereo, true);
    VLError error;
    // A watchdog only: the stop answers long before it.
    auto stopped = std::async(std::launch::async, [&] { return stream->stop(&error); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop hangs";
    // The other thread writes error through the captured reference, so it is read only after get()
    // has returned.
    EXPECT_FALSE(stopped.get());
    EXPECT_TRUE(error.isInDomain(VLStreamError::instance()));
    EXPECT_EQ(error.code(), -10863);
    EXPECT_EQ(error.action(), QStringLiteral("Stopping the stream"));
    // A stop that timed out leaves the stream counted as running, so it can be tried again.
    EXPECT_TRUE(stream->isRunning());

    // Once the device lets go, a second stop on the same stream succeeds.
    backend->setStopHangs(stereo, false);
    EXPECT_TRUE(stream->stop(nullptr));
    EXPECT_FALSE(stream->isRunning());
    HardwareIOUnit::setStopTimeoutForTesting(std::chrono::milliseconds(2000));
}

} // namespace
