// The null device's input side: fed signals, the order of a cycle, the manual clock by time
// and skew, the signal file, and the hardware unit capturing through its input callback.
#include "audiohw/HardwareIOUnit.h"
#include "audiohw/NullBackend.h"
#include "audiounit/ComponentRegistry.h"
#include "ZarvoTest.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace platform::audiohw;
using namespace platform::audiounit;

namespace {

// Shared by the input and the output callback through refCon, so calls holds both directions in
// the one order in which they ran.
struct Log {
    std::vector<std::string> calls;   // "in@time" / "out@time"
    // One vector per channel, appended to by each call. Where one buffer ends and the next begins
    // can be told only from calls.
    std::vector<std::vector<float>> captured;
};

// Copies the samples out during the call, so the tests compare their own copy and not the stream's
// buffers.
void captureInto(void *refCon, const float *const *channels, uint32_t count, uint32_t frames, double sampleTime)
{
    auto &log = *static_cast<Log *>(refCon);
    // The cast drops any fraction, so a sample time of 4.0 is logged as "in@4".
    log.calls.push_back("in@" + std::to_string(int64_t(sampleTime)));
    // Resizing to the same count keeps what earlier calls stored. Only the first call, on an empty
    // log, creates the channels.
    log.captured.resize(count);
    for (uint32_t c = 0; c < count; ++c)
        log.captured[c].insert(log.captured[c].end(), channels[c], channels[c] + frames);
}

// Logs the call and writes zeros to each channel, so the buffer has defined content. The output
// tests look at the order of the calls, not at the sound.
void playNothing(void *refCon, float *const *channels, uint32_t count, uint32_t frames, double sampleTime)
{
    static_cast<Log *>(refCon)->calls.push_back("out@" + std::to_string(int64_t(sampleTime)));
    for (uint32_t c = 0; c < count; ++c)
        std::fill(channels[c], channels[c] + frames, 0.0f);
}

// With the manual clock no cycle runs until a test calls pump() or advance(), which is what makes
// exact call lists possible. Both devices use 4-frame buffers unless a stream asks for another
// size, and 64 frames is the largest they take. Streams are locals of the tests, so they are gone
// before the log and the backend.
struct NullInput : ::testing::Test {
    std::shared_ptr<NullBackend> backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
    DeviceID mic = backend->addDevice({QStringLiteral("Mic"), 3, 0, 48000.0, 4, 2, 64});
    DeviceID speakers = backend->addDevice({QStringLiteral("Speakers"), 0, 2, 48000.0, 4, 2, 64});
    Log log;
};

TEST_F(NullInput, CapturesTheFedSignalLoopedAndSilenceBeyondIt)
{
    std::unique_ptr<InputStream> stream;
    ASSERT_EQ(backend->openInputStream(mic, {}, captureInto, &log, stream), kHardwareNoError);
    EXPECT_TRUE(stream->isInput());
    EXPECT_EQ(stream->channels(), 3u);
    // Three frames for a 4-frame buffer, and two channels for a device with three. Both the loop
    // and the unfed channel are covered by this one signal.
    backend->setInputSignal(mic, {{1, 2, 3}, {-1, -2, -3}});
    ASSERT_EQ(stream->start(), kHardwareNoError);
    backend->pump(2);
    ASSERT_EQ(log.captured.size(), 3u);
    // The read position carries over from one buffer to the next. The first cycle takes 1, 2, 3, 1
    // and the second goes on with 2, 3, 1, 2, rather than starting again at 1.
    EXPECT_EQ(log.captured[0], (std::vector<float>{1, 2, 3, 1, 2, 3, 1, 2}));
    EXPECT_EQ(log.captured[1], (std::vector<float>{-1, -2, -3, -1, -2, -3, -1, -2}));
    EXPECT_EQ(log.captured[2], std::vector<float>(8, 0.0f));
    // A new signal takes over at once; none is silence, and so is one with an empty channel.
    backend->setInputSignal(mic, {{5}});
    backend->pump(1);
    backend->setInputSignal(mic, {});
    backend->pump(1);
    // The first 8 frames belong to the two cycles checked above. What follows is one cycle of the
    // one-frame signal, looped to 5, 5, 5, 5, and one of silence.
    EXPECT_EQ(std::vector<float>(log.captured[0].begin() + 8, log.captured[0].end()),
              (std::vector<float>{5, 5, 5, 5, 0, 0, 0, 0}));
    // Changing the signal doesn't restart the stream's time: four cycles of 4 frames start at 0,
    // 4, 8 and 12.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"in@0", "in@4", "in@8", "in@12"}));
    // Input streams are listed for the watcher, as inputs.
    const auto open = backend->openStreams();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].input);
    EXPECT_EQ(open[0].device, mic);
}

// Each refusal has a status of its own, depending on whether the format, the device or the missing
// callback is at fault.
TEST_F(NullInput, OpeningRefusesWhatTheDeviceCannotCapture)
{
    std::unique_ptr<InputStream> stream;
    // A request is a channel count and a buffer size, and a zero leaves that part to the device.
    // {0, 128} can therefore fail only for its 128 frames, and {4, 0} only for its four channels.
    const struct {
        DeviceID device;
        StreamRequest request;
        OSStatus expected;
    } cases[] = {
        {speakers, {}, kDeviceUnsupportedFormatError},   // no inputs
        {mic, {4, 0}, kDeviceUnsupportedFormatError},   // more channels than it has
        {mic, {0, 128}, kDeviceUnsupportedFormatError}, // a buffer beyond its range
        {0x1234, {}, kHardwareBadDeviceError},
        {mic, {2, 8}, kHardwareNoError},
    };
    for (const auto &c : cases)
        EXPECT_EQ(backend->openInputStream(c.device, c.request, captureInto, &log, stream), c.expected) << c.device;
    // The device and the request are fine here, so the refusal is for the null callback alone.
    EXPECT_EQ(backend->openInputStream(mic, {}, nullptr, nullptr, stream), kHardwareIllegalOperationError);
    // Unplugged, the input fails and is called no more.
    ASSERT_EQ(backend->openInputStream(mic, {}, captureInto, &log, stream), kHardwareNoError);
    ASSERT_EQ(stream->start(), kHardwareNoError);
    backend->removeDevice(mic);
    // The stream was started, yet three cycles deliver nothing once its device is gone.
    EXPECT_EQ(backend->pump(3), 0u);
    EXPECT_TRUE(stream->hasFailed());
    // A failed stream stays in the list, marked as failed, for as long as its handle is held.
    EXPECT_TRUE(backend->openStreams()[0].failed);
}

// Checks the order twice, since pump() counts in cycles while advance() goes by the time at which
// each buffer is due.
TEST_F(NullInput, InputsRunFirstAndTheClockFollowsEachDevicesRate)
{
    std::unique_ptr<InputStream> in;
    std::unique_ptr<OutputStream> out;
    // The output is opened and started before the input. The input still comes first in the log,
    // so the order of opening can't be what decides.
    ASSERT_EQ(backend->openOutputStream(speakers, {}, playNothing, &log, out), kHardwareNoError);
    ASSERT_EQ(backend->openInputStream(mic, {}, captureInto, &log, in), kHardwareNoError);
    ASSERT_EQ(out->start(), kHardwareNoError);
    ASSERT_EQ(in->start(), kHardwareNoError);
    backend->pump(2);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"in@0", "out@0", "in@4", "out@4"}));

    // By time: 4 frames at 48 kHz are 83.3 µs. An output plays its first buffer at once, an
    // input delivers after capturing one; at the same moment the input goes first.
    log.calls.clear();
    // Dropping both streams lets the next pair begin at sample time 0 again.
    in.reset();
    out.reset();
    ASSERT_EQ(backend->openOutputStream(speakers, {}, playNothing, &log, out), kHardwareNoError);
    ASSERT_EQ(backend->openInputStream(mic, {}, captureInto, &log, in), kHardwareNoError);
    ASSERT_EQ(out->start(), kHardwareNoError);
    ASSERT_EQ(in->start(), kHardwareNoError);
    // This is 4.5 buffer periods. The output is due at periods 0, 1, 2, 3 and 4, the input at 1,
    // 2, 3 and 4, which makes 5 + 4 = 9 calls.
    EXPECT_EQ(backend->advance(4.5 / 48000.0 * 4), 9u);
    // After the lone out@0, in@0 and out@4 fall on the same moment, period 1, and the input goes
    // first. The same pairing repeats up to period 4.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"out@0", "in@0", "out@4", "in@4", "out@8", "in@8", "out@12",
                                                   "in@12", "out@16"}));
}

// A skew of 1000 parts per million is 0.1 percent. Of 12000 cycles that is 12, hence 12012 for the
// fast clock and 11988 for the slow one.
TEST_F(NullInput, ASkewedClockRunsFastOrSlowByItsPartsPerMillion)
{
    const struct {
        double ppm;
        uint64_t cycles;   // in one second of 4-frame cycles at 48 kHz: 12000 nominal
    } cases[] = {{0.0, 12000}, {1000.0, 12012}, {-1000.0, 11988}};
    for (const auto &c : cases) {
        NullBackend::DeviceSetup setup{QStringLiteral("Skewed"), 1, 0, 48000.0, 4, 2, 64};
        setup.clockSkewPPM = c.ppm;
        // Each case has its own backend, so its clock starts from zero and carries nothing over
        // from the case before.
        auto clock = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
        const DeviceID id = clock->addDevice(setup);
        std::unique_ptr<InputStream> stream;
        // The callback is empty because the result of advance() is all that is compared.
        ASSERT_EQ(clock->openInputStream(id, {}, [](void *, const float *const *, uint32_t, uint32_t, double) {},
                                         nullptr, stream),
                  kHardwareNoError);
        ASSERT_EQ(stream->start(), kHardwareNoError);
        // Within a cycle of the exact count (where the last one falls is a matter of rounding).
        const uint64_t ran = clock->advance(1.0);
        // The tolerance of one cycle is far below the 12 cycles the skew makes, so a skew that was
        // ignored would still fail.
        EXPECT_NEAR(double(ran), double(c.cycles), 1.0) << c.ppm;
    }
}

// The two offsets differ, so an answer with the directions swapped would be noticed.
TEST_F(NullInput, TheSafetyOffsetsAreAnsweredPerDirection)
{
    NullBackend::DeviceSetup setup{QStringLiteral("Duplex"), 2, 2};
    setup.inputSafetyOffset = 32;
    setup.outputSafetyOffset = 16;
    const DeviceID duplex = backend->addDevice(setup);
    DeviceInfo info;
    ASSERT_EQ(backend->deviceInfo(duplex, info), kHardwareNoError);
    EXPECT_EQ(info.inputSafetyOffset, 32u);
    EXPECT_EQ(info.outputSafetyOffset, 16u);
}

// Goes from the file to the callback: sox writes a tone, readSignalFile() reads it, soundfile
// confirms the samples, and the default backend then plays the same file as its input.
TEST(NullInputFileTest, TheDefaultInputPlaysTheSignalFileAsSoxWroteIt)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = dir + QStringLiteral("/tone.wav");
    // Two channels of float samples at 44.1 kHz.
    const auto r = ZarvoTest::run(QStringLiteral("sox"),
                                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                   QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-e"),
                                   QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"), path,
                                   QStringLiteral("synth"), QStringLiteral("1"), QStringLiteral("sine"),
                                   QStringLiteral("441")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<std::vector<float>> signal;
    double rate = 0.0;
    QString error;
    ASSERT_TRUE(NullBackend::readSignalFile(path, signal, &rate, &error)) << error.toStdString();
    EXPECT_EQ(rate, 44100.0);
    ASSERT_EQ(signal.size(), 2u);
    // One second at 44.1 kHz. The outer vector holds channels and the inner ones frames, so this
    // is the frame count.
    ASSERT_EQ(signal[0].size(), 44100u);
    // Every sample as libsndfile reads it.
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
    QFile ours(dir + QStringLiteral("/ours.f32"));
    ASSERT_TRUE(ours.open(QIODevice::WriteOnly));
    // Written frame by frame with the channels interleaved, to match the rows of two that the
    // script forms with reshape(-1, 2).
    for (size_t k = 0; k < signal[0].size(); ++k)
        for (const auto &channel : signal)
            ours.write(reinterpret_cast<const char *>(&channel[k]), sizeof(float));
    // Closing flushes the buffered samples, which must be on disk before Python opens the file.
    ours.close();
    // Both sides are 32-bit floats and array_equal has no tolerance, so one differing sample, or a
    // different frame count, prints 0.
    const auto same = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy, soundfile
data, rate = soundfile.read(sys.argv[1], dtype="float32", always_2d=True)
ours = numpy.fromfile(sys.argv[2], dtype=numpy.float32).reshape(-1, 2)
print(int(numpy.array_equal(data, ours)))
)"),
                                        {path, ours.fileName()});
    ASSERT_EQ(same.exitCode, 0) << same.err.toStdString();
    EXPECT_EQ(same.out.trimmed().toStdString(), "1");

    // The variable is needed only while createDefault() runs. It is cleared right after, so later
    // tests in this process don't inherit the file.
    qputenv("ZARVO_NULL_INPUT", path.toLocal8Bit());
    auto backend = NullBackend::createDefault(NullBackend::Clock::Manual);
    qunsetenv("ZARVO_NULL_INPUT");
    DeviceID input = 0;
    ASSERT_EQ(backend->defaultInputDevice(input), kHardwareNoError);
    DeviceInfo info;
    ASSERT_EQ(backend->deviceInfo(input, info), kHardwareNoError);
    EXPECT_EQ(info.name, QStringLiteral("Null Input"));
    // Channel count and rate come from the file: a default input with a fixed format would not
    // report 2 channels at 44100 Hz here.
    EXPECT_EQ(info.inputChannels, 2u);
    EXPECT_EQ(info.rate, 44100.0);
    Log log;
    std::unique_ptr<InputStream> stream;
    ASSERT_EQ(backend->openInputStream(input, {}, captureInto, &log, stream), kHardwareNoError);
    ASSERT_EQ(stream->start(), kHardwareNoError);
    backend->pump(1);
    ASSERT_EQ(log.captured.size(), 2u);
    // The buffer size is the device's own, so the loop goes by what was captured. Playback starts
    // at the file's first frame and changes no sample.
    for (size_t k = 0; k < log.captured[0].size(); ++k)
        ASSERT_EQ(log.captured[0][k], signal[0][k]) << k;

    // What is not a float WAVE file is refused with a reason.
    for (const QByteArray &bytes : {QByteArray("RIFF\x04\0\0\0WAVE", 12), QByteArray("garbage"), QByteArray()}) {
        // The three cases are a RIFF/WAVE header with no chunks, plain text and an empty file. The
        // header needs its explicit length of 12, as it contains zero bytes. Truncating removes
        // what the previous case left in the file.
        QFile bad(dir + QStringLiteral("/bad.wav"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bad.write(bytes);
        bad.close();
        // Cleared for each case, so a message found afterwards comes from this call.
        error.clear();
        EXPECT_FALSE(NullBackend::readSignalFile(bad.fileName(), signal, &rate, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// --- The hardware unit's capture side ------------------------------------------------------

struct Capturer {
    // Not owned. It must be set before the unit starts, because input() fetches its samples
    // through it.
    AudioUnit *unit = nullptr;
    AudioBufferListStorage storage;
    std::vector<std::vector<float>> got;
    // Start time and length of each slice the unit announced, noted even when the fetch that
    // follows fails.
    std::vector<std::pair<double, uint32_t>> slices;
    // The callback only announces that input is there. The samples are fetched by calling render()
    // on the same unit with the bus, time and frame count it was given.
    static OSStatus input(void *refCon, uint32_t *flags, const TimeStamp *ts, uint32_t bus, uint32_t frames,
                          AudioBufferList *)
    {
        auto &self = *static_cast<Capturer *>(refCon);
        self.slices.emplace_back(ts->sampleTime, frames);
        // Prepared anew for each slice, because slices differ in length: 3 frames, then 1.
        self.storage.prepare(frames);
        const OSStatus s = self.unit->render(flags, *ts, bus, frames, self.storage.list());
        // Returning here keeps got limited to samples that were really delivered.
        if (s != kNoErr)
            return s;
        const AudioBufferList &list = self.storage.list();
        self.got.resize(list.numberBuffers);
        for (uint32_t c = 0; c < list.numberBuffers; ++c)
            self.got[c].insert(self.got[c].end(), list.channel(c), list.channel(c) + frames);
        return kNoErr;
    }
};

TEST_F(NullInput, TheUnitDeliversTheMappedInputsToItsInputCallbackInSlices)
{
    // The fixture's backend becomes the shared one before the unit is opened, so the device ID of
    // mic means something to the unit.
    AudioBackend::setSharedForTesting(backend);
    AudioHWInit();
    ComponentRegistry &registry = ComponentRegistry::shared();
    AudioUnit *opened = nullptr;
    ASSERT_EQ(registry.openInstance(registry.findNextComponent(
                                        nullptr, {kTypeOutput, HardwareIOUnit::kSubType, kManufacturerSystem, 0, 0}),
                                    &opened),
              kNoErr);
    {
        AudioUnit &unit = *opened;
        Capturer capturer;
        capturer.unit = &unit;
        ASSERT_EQ(unit.setProperty(kPropertyCurrentDevice, kScopeGlobal, 0, uint32_t(mic)), kNoErr);
        // Both sides off is no unit at all; capture alone is ours.
        ASSERT_EQ(unit.setProperty(kPropertyEnableIO, kScopeOutput, 0, uint32_t(0)), kNoErr);
        // With the output just switched off and the input not yet on, the unit has no direction to
        // run in.
        EXPECT_EQ(unit.initialize(), kInvalidPropertyValueErr);
        ASSERT_EQ(unit.setProperty(kPropertyEnableIO, kScopeInput, 1, uint32_t(1)), kNoErr);
        ASSERT_EQ(unit.setProperty(kPropertySetInputCallback, kScopeGlobal, 0,
                                   RenderCallbackStruct{Capturer::input, &capturer}),
                  kNoErr);
        // Two delivered channels: device inputs 2 and 0.
        ASSERT_EQ(unit.setProperty(kPropertyStreamFormat, kScopeOutput, 1,
                                   VLAudioStreamDescription::descriptionWithRate(48000.0, 2)),
                  kNoErr);
        // Entry k names the device input that feeds delivered channel k. Channel 0 gets input 2
        // (10, 20, 30, 40), channel 1 gets input 0 (1, 2, 3, 4), and input 1 is left out.
        ASSERT_EQ(unit.setProperty(kPropertyChannelMap, kScopeOutput, 1, std::vector<int32_t>{2, 0}), kNoErr);
        // One less than the device's 4-frame buffer, which forces the unit to split each cycle
        // into 3 + 1 frames.
        ASSERT_EQ(unit.setProperty(kPropertyMaximumFramesPerSlice, kScopeGlobal, 0, uint32_t(3)), kNoErr);
        // Allocated ahead of the start for the largest slice: two delivered channels of 3 frames.
        ASSERT_TRUE(capturer.storage.allocate(2, 3));
        backend->setInputSignal(mic, {{1, 2, 3, 4}, {0, 0, 0, 0}, {10, 20, 30, 40}});
        ASSERT_EQ(unit.initialize(), kNoErr);
        // Initialized, the switches and the callback stay as they are.
        EXPECT_EQ(unit.setProperty(kPropertyEnableIO, kScopeInput, 1, uint32_t(0)), kPropertyNotWritableErr);
        EXPECT_EQ(backend->openStreams().size(), 1u);
        ASSERT_EQ(unit.start(), kNoErr);
        backend->pump(2);
        // Two cycles give four slices. Each starts where the last one ended: 0 + 3 = 3, 3 + 1 = 4,
        // 4 + 3 = 7.
        EXPECT_EQ(capturer.slices, (std::vector<std::pair<double, uint32_t>>{{0, 3}, {3, 1}, {4, 3}, {7, 1}}));
        ASSERT_EQ(capturer.got.size(), 2u);
        EXPECT_EQ(capturer.got[0], (std::vector<float>{10, 20, 30, 40, 10, 20, 30, 40}));
        EXPECT_EQ(capturer.got[1], (std::vector<float>{1, 2, 3, 4, 1, 2, 3, 4}));
        // Outside the input callback there is nothing to fetch.
        uint32_t flags = 0;
        TimeStamp ts;
        capturer.storage.prepare(3);
        EXPECT_EQ(unit.render(&flags, ts, 1, 3, capturer.storage.list()), kNoConnectionErr);
        ASSERT_EQ(unit.stop(), kNoErr);
        EXPECT_EQ(backend->pump(1), 0u);
        // The unit still holds a pointer to capturer, so it is stopped and uninitialized before
        // the block ends and capturer goes away.
        unit.uninitialize();
    }
    registry.closeInstance(opened);
    // Takes the fixture's backend out of the shared slot, so that later tests don't pick it up.
    AudioBackend::setSharedForTesting(nullptr);
}

} // namespace
