// The playthrough stream on the null device: latency, what reaches the output and when,
// the running state across changes, drifting clocks, and the input stream beneath it.
#include "LockProbe.h"
#include "StreamTestSupport.h"
#include "VLAudioStreamErrors.h"
#include "VLDefaults.h"
#include "VLHardwareEntry.h"
#include "VLInputStream.h"
#include "VLNotificationCenter.h"
#include "VLPlaythroughStream.h"
#include "audiohw/DeviceWatcher.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace StreamTest;
using platform::audiohw::DeviceWatcher;

namespace {

// A looped input signal whose left channel tells each frame's input time: frame t holds
// t % kPeriod + 1 (exact in float), the right channel its negative.
constexpr uint32_t kPeriod = 1u << 20;

std::vector<std::vector<float>> timeSignal()
{
    std::vector<std::vector<float>> s(2, std::vector<float>(kPeriod));
    for (uint32_t k = 0; k < kPeriod; ++k) {
        s[0][k] = float(k + 1);
        s[1][k] = -float(k + 1);
    }
    return s;
}

class PlaythroughTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        NullBackend::DeviceSetup mic{QStringLiteral("Line In"), 2, 0, 48000.0, 256, 14, 4096};
        mic.inputSafetyOffset = 32;
        line = backend->addDevice(mic);
        NullBackend::DeviceSetup out{QStringLiteral("Monitors"), 0, 2, 48000.0, 256, 14, 4096};
        out.outputSafetyOffset = 16;
        monitors = backend->addDevice(out);
        backend->setDefaultInputDevice(line);
        backend->setDefaultOutputDevice(monitors);
        backend->setInputSignal(line, timeSignal());
    }
    void TearDown() override
    {
        stream.reset();
        NullDeviceTest::TearDown();
    }
    // Made, built and, when asked, started; ties input i to output i for `ties` channels.
    void make(bool start = true, uint32_t ties = 2)
    {
        VLError error;
        stream = VLOutputStream::make<VLPlaythroughStream>(&error);
        ASSERT_TRUE(stream) << error.description().toStdString();
        ASSERT_TRUE(stream->construct(&error)) << error.description().toStdString();
        tie(ties);
        if (start)
            ASSERT_TRUE(stream->start(&error)) << error.description().toStdString();
    }
    void tie(uint32_t channels)
    {
        VLChannelMap map;
        for (uint32_t c = 0; c < channels; ++c)
            map.tie(c, c);
        stream->setOutputChannelMap(map);
    }
    // Pumps `cycles` and answers the output's left channel.
    std::vector<float> left(uint32_t cycles) { return play(monitors, cycles).at(0); }
    // The delay, output frame minus input frame, of every frame that is not silent; -1 for a
    // frame that holds no input time.
    static std::vector<int64_t> delays(const std::vector<float> &out, int64_t firstOutputFrame)
    {
        std::vector<int64_t> d;
        for (size_t k = 0; k < out.size(); ++k) {
            if (out[k] == 0.0f)
                continue;
            const double v = std::round(double(out[k]));
            if (std::fabs(double(out[k]) - v) > 1e-3 || v < 1.0) {
                d.push_back(-1);
                continue;
            }
            const int64_t input = int64_t(v) - 1;
            const int64_t output = (firstOutputFrame + int64_t(k)) % int64_t(kPeriod);
            d.push_back((output - input + int64_t(kPeriod)) % int64_t(kPeriod));
        }
        return d;
    }

    DeviceID line = 0;
    DeviceID monitors = 0;
    std::shared_ptr<VLPlaythroughStream> stream;
};

TEST_F(PlaythroughTest, TheLatencyIsBothDevicesOffsetsAndBuffers)
{
    ASSERT_TRUE(backend->setBufferFrames(line, true, 512) == 0 && backend->setBufferFrames(monitors, false, 512) == 0);
    make(false);
    EXPECT_EQ(stream->bufferFrames(), 512u);
    ASSERT_TRUE(stream->computeLatency());
    EXPECT_EQ(stream->latency(), 1072.0);
    ASSERT_TRUE(stream->start());
    EXPECT_EQ(stream->latency(), 1072.0) << "before the first render";

    // A device that cannot tell its buffer fails the start, not the render thread.
    ASSERT_TRUE(stream->stop());
    backend->setFailure(line, platform::audiohw::DeviceQuery::BufferFrames, platform::audiohw::kHardwareUnspecifiedError);
    VLError error;
    EXPECT_FALSE(stream->start(&error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(stream->inputStream()->isRunning()) << "nothing half-started";
}

TEST_F(PlaythroughTest, TheInputPlaysOnTheTiedChannelAtASteadyDelay)
{
    make();
    // Silence, flagged, until the first capture and on the first render after it.
    const std::vector<std::vector<float>> out = play(monitors, 200);
    ASSERT_EQ(out.size(), 2u);
    const std::vector<int64_t> d = delays(out[0], 0);
    ASSERT_GT(d.size(), 200u * 256 - 4096);
    for (size_t k = 0; k < d.size(); ++k)
        ASSERT_EQ(d[k], d[0]) << "frame " << k;
    // The right channel is the left's negative: ties are per channel.
    for (size_t k = 0; k < out[0].size(); ++k)
        ASSERT_EQ(out[1][k], -out[0][k]);
    // The computed latency (the input ran first, so the first render found it no further
    // ahead), and every frame plays exactly that late.
    EXPECT_EQ(stream->latency(), 32.0 + 256 + 16 + 256);
    EXPECT_EQ(double(d[0]), stream->latency());
    EXPECT_EQ(stream->misses(), 0u);
    EXPECT_EQ(stream->resyncs(), 0u);
}

TEST_F(PlaythroughTest, ATone44100InComesOut48000AsSoxConvertsIt)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"));
    const QString dir = ZarvoTest::makeTempDir();
    // One second of a 997 Hz tone at 44.1 kHz, looped by the device; sox's 48 kHz version
    // of it is the reference.
    const QStringList floats{QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
                             QStringLiteral("32"), QStringLiteral("-c"), QStringLiteral("1")};
    const QString tone = soxMade(dir, QStringLiteral("tone.wav"), QStringList{"-r", "44100"} + floats,
                                 {QStringLiteral("synth"), QStringLiteral("1"), QStringLiteral("sine"),
                                  QStringLiteral("997"), QStringLiteral("vol"), QStringLiteral("0.5")});
    const QString reference = dir + QStringLiteral("/reference.wav");
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {tone, QStringLiteral("-r"), QStringLiteral("48000"), reference})
                  .exitCode,
              0);
    std::vector<std::vector<float>> signal;
    double rate = 0.0;
    ASSERT_TRUE(NullBackend::readSignalFile(tone, signal, &rate, nullptr));
    NullBackend::DeviceSetup mic{QStringLiteral("Line In 44.1"), 2, 0, 44100.0, 256, 14, 4096};
    mic.inputSafetyOffset = 32;
    const DeviceID slower = backend->addDevice(mic);
    backend->setDefaultInputDevice(slower);
    backend->setInputSignal(slower, {signal[0], signal[0]});
    make();
    backend->setCapture(monitors, 48000 * 3);
    backend->advance(3.0);
    const std::vector<float> out = backend->captured(monitors).at(0);
    ASSERT_GT(out.size(), 48000u * 2);
    QFile raw(dir + QStringLiteral("/out.f32"));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write(reinterpret_cast<const char *>(out.data()) + 48000 * sizeof(float), qint64(48000 * 2 * sizeof(float)));
    raw.close();
    // The best alignment of two seconds of ours with the reference (a period of it), and the
    // signal-to-noise ratio there.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, wave, numpy as np
ours = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
with open(sys.argv[2], "rb") as f:
    data = f.read()
at = data.index(b"data") + 8
ref = np.frombuffer(data[at:at + 4 * 48000], dtype=np.float32).astype(np.float64)
ref = np.concatenate([ref] * 4)
n = 48000
best = max(range(n), key=lambda k: float(np.dot(ours[:4096], ref[k:k + 4096])))
diff = ours[:n] - ref[best:best + n]
print(round(10 * np.log10(np.sum(ref[best:best + n] ** 2) / max(np.sum(diff ** 2), 1e-30)), 1))
)"),
                                     {raw.fileName(), reference});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_GE(r.out.trimmed().toDouble(), 60.0) << r.out.toStdString();
    EXPECT_EQ(stream->misses(), 0u);
}

TEST_F(PlaythroughTest, NothingIsTiedUntilTheUserTiesIt)
{
    // The playback's map for the device, and identity, are never taken.
    VLChannelMap crossed;
    crossed.tie(0, 1);
    VLDefaults::standardUserDefaults().setObject(crossed.state(), QStringLiteral("Output Device %1 Map").arg(monitors));
    make(true, 0);
    EXPECT_TRUE(stream->outputChannelMap().isEmpty());
    for (const auto &channel : play(monitors, 20))
        for (float v : channel)
            ASSERT_EQ(v, 0.0f);
}

TEST_F(PlaythroughTest, ChangesLeaveTheRunningStateAsTheyFoundIt)
{
    const DeviceID second = backend->addDevice({QStringLiteral("Second Mic"), 2, 0, 48000.0, 256, 14, 4096});
    const DeviceID other = backend->addDevice({QStringLiteral("Other Out"), 0, 2, 48000.0, 256, 14, 4096});
    for (const bool running : {false, true}) {
        make(running);
        ASSERT_EQ(stream->isRunning(), running);
        EXPECT_EQ(stream->inputStream()->isRunning(), running) << "no microphone opened unasked";

        // Buffer size: ties kept.
        ASSERT_TRUE(stream->setBufferFrames(128));
        EXPECT_EQ(stream->isRunning(), running);
        EXPECT_EQ(stream->inputStream()->isRunning(), running);
        EXPECT_EQ(stream->outputChannelMap().tiedOutputs().size(), 2u);
        EXPECT_EQ(stream->bufferFrames(), 128u);

        // Input device: re-assembled, ties cleared.
        ASSERT_TRUE(stream->setInputDevice(VLAudioDevice(second)));
        EXPECT_EQ(stream->inputDevice()->deviceID(), second);
        EXPECT_EQ(stream->isRunning(), running);
        EXPECT_EQ(stream->inputStream()->isRunning(), running);
        EXPECT_TRUE(stream->outputChannelMap().isEmpty());

        // Output device: ties cleared, state kept.
        tie(2);
        ASSERT_TRUE(stream->setOutputDevice(VLAudioDevice(other)));
        EXPECT_EQ(stream->isRunning(), running);
        EXPECT_EQ(stream->inputStream()->isRunning(), running);
        EXPECT_TRUE(stream->outputChannelMap().isEmpty());

        // A new input map: state kept; a tieless one refused and nothing changed.
        VLChannelMap mono;
        mono.tie(1, 0);
        ASSERT_TRUE(stream->inputStream()->setChannelMap(mono));
        EXPECT_EQ(stream->inputStream()->streamDescription()->channels(), 1u);
        EXPECT_EQ(stream->isRunning(), running);
        VLError error;
        EXPECT_FALSE(stream->inputStream()->setChannelMap(VLChannelMap(), &error));
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(stream->inputStream()->streamDescription()->channels(), 1u);
        EXPECT_EQ(stream->isRunning(), running);
        stream.reset();
        backend->setBufferFrames(line, true, 256);
        backend->setBufferFrames(monitors, false, 256);
    }
}

TEST_F(PlaythroughTest, TheInputHearsOnlyItsOwnNodeAndTheUsersChoiceWhileFollowingIt)
{
    const DeviceID second = backend->addDevice({QStringLiteral("Second Mic"), 2, 0, 48000.0, 256, 14, 4096});
    make();
    // Another stream's device changing rate is none of ours.
    backend->setDeviceRate(stereo, 96000.0);
    DeviceWatcher::shared().poll();
    QCoreApplication::processEvents();
    EXPECT_EQ(stream->inputDevice()->deviceID(), line);

    // Chosen by the stream: "Input Device" no longer moves it.
    ASSERT_TRUE(stream->setInputDevice(VLAudioDevice(second)));
    EXPECT_FALSE(stream->inputStream()->followsUserDefault());
    VLAudioDevice::setUserDefaultInputDevice(VLAudioDevice(line));
    QCoreApplication::processEvents();
    EXPECT_EQ(stream->inputDevice()->deviceID(), second);

    // Unplugged: the default; plugged back: the chosen one again.
    backend->removeDevice(second);
    DeviceWatcher::shared().poll();
    QCoreApplication::processEvents();
    EXPECT_EQ(stream->inputDevice()->deviceID(), line);
    backend->addDevice({QStringLiteral("Second Mic"), 2, 0, 48000.0, 256, 14, 4096});
    DeviceWatcher::shared().poll();
    QCoreApplication::processEvents();
    EXPECT_EQ(stream->inputDevice()->deviceID(), second);
    EXPECT_TRUE(stream->inputStream()->isRunning());
}

TEST_F(PlaythroughTest, AStartFailingAtTheOutputLeavesNothingCapturing)
{
    make(false);
    backend->removeDevice(monitors);   // its stream fails: starting it does too
    VLError error;
    EXPECT_FALSE(stream->start(&error));
    EXPECT_FALSE(stream->inputStream()->isRunning());
    EXPECT_FALSE(stream->isRunning());
}

TEST_F(PlaythroughTest, DriftingClocksGlitchAndMeasureAgainButNeverPlayStaleAudio)
{
    // The output's clock runs 100 ppm fast: it reads up to the newest stored frame, misses,
    // and measures again. With 64-frame buffers that happens within about a minute.
    NullBackend::DeviceSetup out{QStringLiteral("Fast Monitors"), 0, 2, 48000.0, 64, 14, 4096};
    out.outputSafetyOffset = 16;
    out.clockSkewPPM = 100.0;
    monitors = backend->addDevice(out);
    backend->setDefaultOutputDevice(monitors);
    ASSERT_EQ(backend->setBufferFrames(line, true, 64), 0);
    make();
    uint64_t checked = 0;
    for (int block = 0; block < 25; ++block) {
        backend->setCapture(monitors, 48000 * 4);
        backend->advance(4.0);
        const std::vector<int64_t> d = delays(backend->captured(monitors).at(0), 0);
        // Every frame played was captured, and its delay moves by a glitch's few buffers at
        // most: audio from an older lap of the ring (20 buffers back) never plays.
        ASSERT_FALSE(d.empty()) << block;
        ASSERT_EQ(std::count(d.begin(), d.end(), -1), 0) << block;
        const auto [low, high] = std::minmax_element(d.begin(), d.end());
        ASSERT_LE(*high - *low, 4 * 64) << block;
        checked += d.size();
    }
    EXPECT_GT(checked, 25u * 48000 * 3);
    EXPECT_GE(stream->resyncs(), 1u);
    EXPECT_GT(stream->misses(), 0u);
}

TEST_F(PlaythroughTest, AnOutputThatRanAheadBeforeAudioFlowedMeasuresAgain)
{
    // A sound server fills its own buffer first: the output asks for cycles faster than the
    // input delivers and reads past the newest store before any audio flowed. Here its
    // 2048-frame cycles, pumped one for one with the input's 256-frame ones, do the same.
    ASSERT_EQ(backend->setBufferFrames(monitors, false, 2048), 0);
    make();
    backend->setCapture(monitors, 48000);
    backend->pump(24);
    EXPECT_GT(stream->misses(), 0u);
    EXPECT_GT(stream->margin(), 2048u) << "the misses in a row added no margin";
    // Keeping further behind is silence, never a frame played twice.
    const std::vector<float> played = backend->captured(monitors).at(0);
    float last = 0.0f;
    for (float v : played) {
        if (v == 0.0f)
            continue;
        ASSERT_GT(v, last) << "a frame played again after measuring again";
        last = v;
    }
    EXPECT_GT(last, 0.0f);
    // Then both on their own clocks: measured again, the margin those misses added given
    // back once the input flowed steadily (the delay the computed latency plus at most one
    // buffer), and every frame played at one delay instead of missing for good.
    backend->advance(2.0);
    EXPECT_EQ(stream->margin(), 0u);
    backend->setCapture(monitors, 48000 * 2);
    backend->advance(2.0);
    const std::vector<int64_t> d = delays(backend->captured(monitors).at(0), 0);
    ASSERT_GT(d.size(), 48000u);
    EXPECT_EQ(std::count(d.begin(), d.end(), -1), 0);
    const auto [low, high] = std::minmax_element(d.begin(), d.end());
    EXPECT_EQ(*low, *high);
    EXPECT_GE(stream->resyncs(), 1u);
}

class PlaythroughRenderTest : public PlaythroughTest {};

std::atomic<uint64_t> g_cycles{0};
void enterCycle()
{
    LockProbe::arm();
    Allocations::arm();
}
void leaveCycle()
{
    Allocations::disarm();
    LockProbe::disarm();
    g_cycles.fetch_add(1, std::memory_order_relaxed);
}

TEST_F(PlaythroughRenderTest, NeitherDeviceThreadBlocksOrAllocatesWhileMainChangesTies)
{
    make();
    play(monitors, 8);   // the first renders measure
    LockProbe::reset();
    Allocations::reset();
    g_cycles.store(0);
    backend->setCycleHooks(enterCycle, leaveCycle);
    for (uint64_t i = 0; i < 5000; ++i) {
        VLChannelMap map;
        map.tie(i % 2, 0);
        map.tie(1, 1);
        stream->setOutputChannelMap(map);
        backend->pump(1);
    }
    backend->setCycleHooks(nullptr, nullptr);
    EXPECT_EQ(g_cycles.load(), 10000u) << "5,000 input and 5,000 output cycles";
    const LockProbe::Counts c = LockProbe::counts();
    EXPECT_EQ(c.total(), 0u) << "locks " << c.locks << ", waits " << c.waits << ", sleeps " << c.sleeps;
    EXPECT_EQ(Allocations::count(), 0u);
}

class PlaythroughThreadsTest : public NullDeviceTest {};

// Both device threads on the real-time clock while main changes ties: what the output plays
// is the input's (or silence), and neither thread blocks or allocates.
TEST_F(PlaythroughThreadsTest, RealTimeCaptureAndPlaybackWhileMainChangesTies)
{
    backend = std::make_shared<NullBackend>(NullBackend::Clock::Realtime);
    const DeviceID in = backend->addDevice({QStringLiteral("Fast In"), 2, 0, 192000.0, 64, 16, 4096});
    const DeviceID out = backend->addDevice({QStringLiteral("Fast Out"), 0, 2, 192000.0, 64, 16, 4096});
    backend->setDefaultInputDevice(in);
    backend->setDefaultOutputDevice(out);
    backend->setInputSignal(in, timeSignal());
    platform::audiohw::AudioBackend::setSharedForTesting(backend);
    auto stream = VLOutputStream::make<VLPlaythroughStream>();
    ASSERT_TRUE(stream && stream->construct());
    backend->setCapture(out, 192000);
    LockProbe::reset();
    Allocations::reset();
    g_cycles.store(0);
    backend->setCycleHooks(enterCycle, leaveCycle);
    ASSERT_TRUE(stream->start());
    // Bounded: the cycles come by themselves; this only keeps a broken clock from hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (uint32_t step = 0; g_cycles.load() < 4000 && std::chrono::steady_clock::now() < deadline; ++step) {
        VLChannelMap map;
        map.tie(0, 0);
        map.tie(step % 2, 1);
        stream->setOutputChannelMap(map);
        std::this_thread::yield();
    }
    ASSERT_TRUE(stream->stop());
    backend->setCycleHooks(nullptr, nullptr);
    EXPECT_GE(g_cycles.load(), 4000u);
    const LockProbe::Counts c = LockProbe::counts();
    EXPECT_EQ(c.total(), 0u) << "locks " << c.locks << ", waits " << c.waits << ", sleeps " << c.sleeps;
    EXPECT_EQ(Allocations::count(), 0u);
    // Left: the input's frames in order, each once, or silence where the clocks glitched.
    const std::vector<float> left = backend->captured(out).at(0);
    float last = 0.0f;
    for (float v : left) {
        if (v == 0.0f)
            continue;
        ASSERT_EQ(v, std::round(v)) << "a frame that was never captured";
        ASSERT_GT(v, last) << "audio from an older lap, or a frame played twice";
        last = v;
    }
}

} // namespace
