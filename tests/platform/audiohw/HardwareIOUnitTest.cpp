// The hardware unit at the end of a graph, on the null device's manual clock.
#include "audiohw/HardwareIOUnit.h"
#include "audiohw/NullBackend.h"
#include "audiounit/Graph.h"

#include <gtest/gtest.h>

#include <future>

using namespace platform::audiohw;
using namespace platform::audiounit;

namespace {

// Drives a graph that holds one hardware output unit, over a four-channel null device whose cycles
// run when a test pumps them. Source feeds samples that encode channel and time, so a captured
// sample shows which input frame it came from and what gain it got. The fixture makes the backend
// the shared one before the node is added and opened; play() then sets the format, input callback
// and capture before it starts the graph. Tests pump and compare the capture with fed().
const ComponentDescription kHardware{kTypeOutput, HardwareIOUnit::kSubType, kManufacturerSystem, 0, 0};

// The graph's input: channel c, frame k carries (c + 1) * 100000 + sample time + k; the
// slices it was asked for are recorded.
struct Source {
    std::vector<std::pair<double, uint32_t>> slices;
    static OSStatus render(void *refCon, uint32_t *, const TimeStamp *ts, uint32_t, uint32_t frames,
                           AudioBufferList *io)
    {
        auto &self = *static_cast<Source *>(refCon);
        // Records only into the room reserved by SetUp(), so a render call never allocates; slices
        // past it are dropped. Clearing the vector keeps that room.
        if (self.slices.size() < self.slices.capacity())
            self.slices.emplace_back(ts->sampleTime, frames);
        for (uint32_t c = 0; c < io->numberBuffers; ++c)
            for (uint32_t k = 0; k < frames; ++k)
                io->channel(c)[k] = float((c + 1) * 100000.0 + ts->sampleTime + k);
        return kNoErr;
    }
};

// Repeats the sum of Source::render, so results compare exactly: input 1 at frame 259 is 200259.
// Whole numbers of this size have an exact float.
float fed(uint32_t input, double frame)
{
    return float((input + 1) * 100000.0 + frame);
}

class HardwareUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The unit is handed no backend or device; it finds both through the shared backend, so
        // these two calls come before the node exists.
        backend->setDefaultOutputDevice(quad);
        AudioBackend::setSharedForTesting(backend);
        source.slices.reserve(64);
        ASSERT_EQ(graph.addNode(kHardware, &node), kNoErr);
        ASSERT_EQ(graph.open(), kNoErr);
        ASSERT_EQ(graph.nodeInfo(node, nullptr, &unit), kNoErr);
    }
    void TearDown() override
    {
        graph.uninitialize();
        AudioBackend::setSharedForTesting(nullptr);
        // The timeout is static, so the 50 ms one test sets would otherwise carry over into the
        // next.
        HardwareIOUnit::setStopTimeoutForTesting(std::chrono::milliseconds(2000));
    }
    // Feeds `inputs` channels at the device's rate and starts the graph, capturing.
    void play(uint32_t inputs)
    {
        ASSERT_EQ(unit->setProperty(kPropertyStreamFormat, kScopeInput, 0,
                                    VLAudioStreamDescription::descriptionWithRate(48000.0, inputs)),
                  kNoErr);
        ASSERT_EQ(graph.setNodeInputCallback(node, 0, {Source::render, &source}), kNoErr);
        backend->setCapture(quad, 4096);
        ASSERT_EQ(graph.start(), kNoErr);
    }

    std::shared_ptr<NullBackend> backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
    // No inputs, four outputs, 256 frames a cycle: the frame counts in the tests below rest on
    // that 256.
    DeviceID quad = backend->addDevice({QStringLiteral("Quad"), 0, 4, 48000.0, 256, 16, 4096});
    Graph graph;
    AUNode node = 0;
    AudioUnit *unit = nullptr;
    Source source;
};

TEST_F(HardwareUnitTest, TheDeviceSideTakesTheDefaultDevicesFormat)
{
    uint32_t device = 0;
    ASSERT_EQ(getPropertyAs(*unit, kPropertyCurrentDevice, kScopeGlobal, 0, device), kNoErr);
    EXPECT_EQ(device, quad);
    VLAudioStreamDescription format;
    ASSERT_EQ(getPropertyAs(*unit, kPropertyStreamFormat, kScopeOutput, 0, format), kNoErr);
    EXPECT_EQ(format, VLAudioStreamDescription::descriptionWithRate(48000.0, 4));

    // Differs from the first device in both rate and channel count, so the format has to follow in
    // both.
    const DeviceID mono = backend->addDevice({QStringLiteral("Mono"), 1, 1, 22050.0});
    ASSERT_EQ(unit->setProperty(kPropertyCurrentDevice, kScopeGlobal, 0, uint32_t(mono)), kNoErr);
    ASSERT_EQ(getPropertyAs(*unit, kPropertyStreamFormat, kScopeOutput, 0, format), kNoErr);
    EXPECT_EQ(format, VLAudioStreamDescription::descriptionWithRate(22050.0, 1));
    // An unknown ID is refused and leaves the device chosen before in place.
    EXPECT_EQ(unit->setProperty(kPropertyCurrentDevice, kScopeGlobal, 0, uint32_t(0x1234)), kHardwareBadDeviceError);
    ASSERT_EQ(getPropertyAs(*unit, kPropertyCurrentDevice, kScopeGlobal, 0, device), kNoErr);
    EXPECT_EQ(device, mono);
}

TEST_F(HardwareUnitTest, TheChannelMapPicksTheInputEachDeviceChannelPlays)
{
    struct Case {
        const char *name;
        std::vector<int32_t> map;
        std::vector<int32_t> plays;   // per device channel: the input heard, -1 silence
    };
    // Only inputs 0 and 1 exist. In the third case 7 lies beyond them and -5 is negative, and both
    // must give silence just as -1 does.
    const std::vector<Case> cases = {
        {"no map: channel i plays input i", {}, {0, 1, -1, -1}},
        {"input 1 to the last channel only", {-1, -1, -1, 1}, {-1, -1, -1, 1}},
        {"one input on two channels; unknown inputs are silent", {1, 1, 7, -5}, {1, 1, -1, -1}},
        {"a short map leaves the rest silent", {1}, {1, -1, -1, -1}},
    };
    play(2);
    // Sample time at which the case's cycle starts. The graph keeps running through all cases, so
    // they start at 0, 256, 512 and 768, and a new map must hold from the very next cycle.
    double frame = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(unit->setProperty(kPropertyChannelMap, kScopeInput, 0, c.map), kNoErr);
        std::vector<int32_t> back;
        ASSERT_EQ(getPropertyAs(*unit, kPropertyChannelMap, kScopeInput, 0, back), kNoErr);
        EXPECT_EQ(back, c.map);
        // Starts the capture afresh, so that frame k of it is frame + k of the source.
        backend->setCapture(quad, 256);
        ASSERT_EQ(backend->pump(1), 1u);
        const auto out = backend->captured(quad);
        ASSERT_EQ(out.size(), 4u);
        // Steps of 51 reach both the first frame and the last: 5 * 51 = 255.
        for (uint32_t d = 0; d < 4; ++d)
            for (uint32_t k = 0; k < 256; k += 51)
                ASSERT_EQ(out[d][k], c.plays[d] < 0 ? 0.0f : fed(uint32_t(c.plays[d]), frame + k)) << d << " " << k;
        frame += 256;
    }
    // Refused for its length alone: all 65 entries name an input that exists.
    EXPECT_EQ(unit->setProperty(kPropertyChannelMap, kScopeInput, 0, std::vector<int32_t>(65, 0)),
              kInvalidPropertyValueErr);
}

TEST_F(HardwareUnitTest, AVolumeChangeRampsAcrossOneRenderThenHolds)
{
    play(1);
    // One cycle at full gain uses up frames 0 to 255, so the capture set below begins at source
    // frame 256.
    backend->pump(1);
    ASSERT_EQ(unit->setParameter(HardwareIOUnit::kParamVolume, kScopeGlobal, 0, 0.25f, 0), kNoErr);
    backend->setCapture(quad, 512);
    backend->pump(2);
    const std::vector<float> out = backend->captured(quad)[0];
    ASSERT_EQ(out.size(), 512u);
    // The gain falls from 1 toward 0.25 over the first 256 frames, without a step, and holds.
    double previousGain = 1.0;
    for (uint32_t k = 0; k < 256; ++k) {
        const double gain = double(out[k]) / double(fed(0, 256 + k));
        ASSERT_LT(gain, previousGain) << k;
        // An even ramp falls by 0.75 / 256, about 0.003 a frame; the bound of 0.01 lets that pass
        // and catches a jump.
        ASSERT_LT(previousGain - gain, 0.01) << k;
        previousGain = gain;
    }
    EXPECT_NEAR(previousGain, 0.25, 1e-6);
    // Exact equality is fair here: 0.25 is a power of two, so the product loses no bits.
    for (uint32_t k = 256; k < 512; ++k)
        ASSERT_EQ(out[k], fed(0, 256 + k) * 0.25f) << k;
    // Out of range and not a number: clamped, refused.
    EXPECT_EQ(unit->setParameter(HardwareIOUnit::kParamVolume, kScopeGlobal, 0, 7.0f, 0), kNoErr);
    float v = 0;
    ASSERT_EQ(unit->getParameter(HardwareIOUnit::kParamVolume, kScopeGlobal, 0, v), kNoErr);
    EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(unit->setParameter(HardwareIOUnit::kParamVolume, kScopeGlobal, 0, NAN, 0), kParamErr);
}

TEST_F(HardwareUnitTest, ADeviceCycleLongerThanASliceIsRenderedInSlices)
{
    ASSERT_EQ(unit->setProperty(kPropertyMaximumFramesPerSlice, kScopeGlobal, 0, uint32_t(100)), kNoErr);
    play(1);
    backend->pump(2);
    // A cycle of 256 frames splits into 100 + 100 + 56. The short last slice is not filled up from
    // the next cycle, which starts anew at 256.
    const std::vector<std::pair<double, uint32_t>> expected = {{0, 100}, {100, 100}, {200, 56},
                                                               {256, 100}, {356, 100}, {456, 56}};
    EXPECT_EQ(source.slices, expected);
    const std::vector<float> out = backend->captured(quad)[0];
    for (uint32_t k = 0; k < 512; ++k)
        ASSERT_EQ(out[k], fed(0, k)) << k;
    // The unit measures its cycles for the graph's load.
    EXPECT_GT(graph.cpuLoad(), 0.0f);
}

TEST_F(HardwareUnitTest, ADeviceThatChangedSinceItWasChosenIsNotOpened)
{
    // The unit took the 48 kHz format when the graph was opened. The input format below still
    // matches that one, so the refusal can only come from the device's new rate.
    backend->setDeviceRate(quad, 44100.0);
    ASSERT_EQ(unit->setProperty(kPropertyStreamFormat, kScopeInput, 0,
                                VLAudioStreamDescription::descriptionWithRate(48000.0, 2)),
              kNoErr);
    EXPECT_EQ(graph.initialize(), kFormatNotSupportedErr);
    EXPECT_EQ(backend->openStreamCount(), 0u);
}

TEST_F(HardwareUnitTest, AStopThatNeverEndsAnswersWithinTheWaitAndTheGraphStillRuns)
{
    HardwareIOUnit::setStopTimeoutForTesting(std::chrono::milliseconds(50));
    play(2);
    backend->pump(1);
    backend->setStopHangs(quad, true);
    // A watchdog only: the stop must answer long before it.
    auto stopped = std::async(std::launch::async, [this] { return graph.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop hangs";
    // A stop that times out is reported as an error and undoes nothing: graph and unit both still
    // count as running.
    EXPECT_EQ(stopped.get(), kGraphCannotDoInCurrentContextErr);
    EXPECT_TRUE(graph.isRunning());
    uint32_t running = 0;
    ASSERT_EQ(getPropertyAs(*unit, kPropertyIsRunning, kScopeGlobal, 0, running), kNoErr);
    EXPECT_EQ(running, 1u);
    // The device still calls back, but the graph is left alone: silence.
    source.slices.clear();
    backend->setCapture(quad, 256);
    ASSERT_EQ(backend->pump(1), 1u);
    EXPECT_TRUE(source.slices.empty());
    const std::vector<float> quiet = backend->captured(quad)[0];
    ASSERT_EQ(quiet.size(), 256u);
    // The unit must write zeros itself while the source is not asked.
    for (float s : quiet)
        ASSERT_EQ(s, 0.0f);

    // A failed stop may be tried again; once the device lets go, the same call succeeds.
    backend->setStopHangs(quad, false);
    EXPECT_EQ(graph.stop(), kNoErr);
    EXPECT_FALSE(graph.isRunning());
}

} // namespace
