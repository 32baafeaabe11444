// The null device and its clocks, device IDs, and the device watcher.
#include "audiohw/DeviceWatcher.h"
#include "audiohw/NullBackend.h"
#include "ZarvoTest.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace platform::audiohw;

namespace {

// Writes channel c, frame k as (c + 1) * 100000 + sampleTime + k: exact in float, so every
// captured sample says which cycle and frame produced it.
void stamp(void *refCon, float *const *channels, uint32_t count, uint32_t frames, double sampleTime)
{
    // The counter is optional: refCon is either null or a std::atomic<int>, as the cast checks
    // nothing.
    if (refCon)
        static_cast<std::atomic<int> *>(refCon)->fetch_add(1);
    for (uint32_t c = 0; c < count; ++c)
        for (uint32_t k = 0; k < frames; ++k)
            channels[c][k] = float((c + 1) * 100000.0 + sampleTime + k);
}

// Must mirror stamp() for the exact comparisons to hold: channel 1 at frame 130 is 200130.
float stamped(uint32_t channel, double frame)
{
    return float((channel + 1) * 100000.0 + frame);
}

// Nothing runs on its own under the manual clock: a cycle happens when a test calls pump(), so
// call counts and sample times are exact. The device has two outputs and 64-frame cycles.
struct ManualNull : ::testing::Test {
    std::shared_ptr<NullBackend> backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
    DeviceID stereo = backend->addDevice({QStringLiteral("Desk Speakers"), 0, 2, 48000.0, 64, 16, 1024});
};

TEST(DeviceIDTest, HashIsFNV1aOfApiAndNameAsAnIndependentCoderComputesIt)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("/usr/bin/python3"));
    // The accented name checks that the hash runs over UTF-8 bytes, and the empty one that an ID
    // needs no name.
    const std::vector<std::pair<QString, QString>> names = {
        {"pulse", "Built-in Audio Analog Stereo"}, {"alsa", "hw:CARD=PCH,DEV=0"}, {"null", "Résumé USB Ünit"},
        {"jack", ""}};
    QStringList args;
    for (const auto &[api, name] : names)
        args << api << name;
    // The zero byte between API and name keeps pairs such as "ab", "c" and "a", "bc" from feeding
    // the same bytes. Clearing the top bit and turning 0 into 1 keeps IDs within 1 to 0x7fffffff.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys
a = sys.argv[1:]
for api, name in zip(a[0::2], a[1::2]):
    h = 2166136261
    for b in api.encode() + b"\0" + name.encode():
        h = ((h ^ b) * 16777619) & 0xffffffff
    h &= 0x7fffffff
    print(h or 1)
)"),
                                     args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Checked before the loop indexes the lines; the split has already dropped the empty piece
    // after the last newline.
    ASSERT_EQ(lines.size(), qsizetype(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        const uint32_t h = DeviceIDTable::hash(names[i].first, names[i].second);
        EXPECT_EQ(h, lines[qsizetype(i)].toUInt()) << names[i].second.toStdString();
        EXPECT_EQ(h & 0x80000000u, 0u);
    }
    // The hash covers the API too: one device seen through two APIs has two IDs.
    EXPECT_NE(DeviceIDTable::hash("pulse", "X"), DeviceIDTable::hash("alsa", "X"));
}

TEST(DeviceIDTest, IDsSurviveRestartsAndClashesTakeTheNextFreeValue)
{
    // Found by search: the two names hash alike for the null API.
    const QString a = QStringLiteral("Interface 288934"), b = QStringLiteral("Interface 678010");
    // Guards the premise: if the hash changed, these names might no longer clash and the checks
    // below would prove nothing about clashes.
    ASSERT_EQ(DeviceIDTable::hash("null", a), DeviceIDTable::hash("null", b));
    const DeviceID h = DeviceIDTable::hash("null", a);

    DeviceIDTable first(QStringLiteral("null"));
    EXPECT_EQ(first.idFor(a), h);
    EXPECT_EQ(first.idFor(b), h + 1);
    // Two interfaces of the same name: the second in the listing takes the next value.
    const DeviceID twin0 = first.idFor(QStringLiteral("USB Audio"), 0);
    // The second argument tells devices of one name apart by their place in the listing.
    EXPECT_EQ(first.idFor(QStringLiteral("USB Audio"), 1), twin0 + 1);
    // Asked again, in another order, each keeps its ID.
    EXPECT_EQ(first.idFor(b), h + 1);
    EXPECT_EQ(first.idFor(a), h);
    // A new process (a new table) listing the devices in the same order gives the same IDs.
    DeviceIDTable restarted(QStringLiteral("null"));
    // Both names want h, so the one asked for first gets it. IDs of clashing names therefore stay
    // stable only while the listing order does.
    EXPECT_EQ(restarted.idFor(a), h);
    EXPECT_EQ(restarted.idFor(b), h + 1);
}

TEST_F(ManualNull, EachQuestionFailsOnItsOwn)
{
    // Each query gets a status of its own, so an error that leaked from one query to another would
    // show.
    const std::vector<std::pair<DeviceQuery, OSStatus>> cases = {
        {DeviceQuery::Name, kHardwareUnknownPropertyError},
        {DeviceQuery::StreamConfiguration, kHardwareBadStreamError},
        {DeviceQuery::BufferFrameRange, kHardwareUnspecifiedError},
    };
    for (const auto &[query, status] : cases) {
        backend->setFailure(stereo, query, status);
        DeviceInfo info;
        EXPECT_EQ(backend->deviceInfo(stereo, info, query), status);
        // The rate must still be answered while the other query is failing.
        EXPECT_EQ(backend->deviceInfo(stereo, info, DeviceQuery::Rate), kHardwareNoError);
        EXPECT_EQ(info.rate, 48000.0);
        // Status 0 takes the failure away again.
        backend->setFailure(stereo, query, 0);
        EXPECT_EQ(backend->deviceInfo(stereo, info, query), kHardwareNoError);
    }
    DeviceInfo info;
    EXPECT_EQ(backend->deviceInfo(0x1234, info), kHardwareBadDeviceError);

    // ID 0 stands for no single device here: a failure set on it makes the listing itself fail.
    backend->setFailure(0, DeviceQuery::Any, kHardwareUnspecifiedError);
    std::vector<DeviceInfo> all;
    EXPECT_EQ(backend->devices(all), kHardwareUnspecifiedError);
    backend->setFailure(0, DeviceQuery::Any, 0);
    ASSERT_EQ(backend->devices(all), kHardwareNoError);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, QStringLiteral("Desk Speakers"));
}

TEST_F(ManualNull, PumpRendersRunningStreamsIntoTheCapture)
{
    // Shorter than what is played: four cycles of 64 make 256 frames, so three fit whole (192) and
    // the fourth is cut after 8.
    backend->setCapture(stereo, 200);
    std::atomic<int> calls{0};
    std::unique_ptr<OutputStream> stream;
    // An empty request takes the device's own values, here 2 channels and 64 frames.
    ASSERT_EQ(backend->openOutputStream(stereo, {}, stamp, &calls, stream), kHardwareNoError);
    EXPECT_EQ(stream->channels(), 2u);
    EXPECT_EQ(stream->bufferFrames(), 64u);
    EXPECT_EQ(backend->pump(2), 0u) << "a stopped stream is not called";
    ASSERT_EQ(stream->start(), kHardwareNoError);
    EXPECT_EQ(backend->pump(4), 4u);
    EXPECT_EQ(calls.load(), 4);
    ASSERT_EQ(stream->stop(std::chrono::milliseconds(100)), kHardwareNoError);
    EXPECT_EQ(backend->pump(1), 0u);

    // The capture holds what was rendered, in order, up to its size.
    const auto captured = backend->captured(stereo);
    ASSERT_EQ(captured.size(), 2u);
    ASSERT_EQ(captured[1].size(), 200u);
    // Frame 0 carries sample time 0, so the two pumps before start() did not move the stream's
    // time on.
    for (uint32_t k = 0; k < 200; ++k) {
        ASSERT_EQ(captured[0][k], stamped(0, k)) << k;
        ASSERT_EQ(captured[1][k], stamped(1, k)) << k;
    }
}

TEST_F(ManualNull, OpeningRefusesWhatTheDeviceCannotDo)
{
    std::unique_ptr<OutputStream> stream;
    EXPECT_EQ(backend->openOutputStream(0x1234, {}, stamp, nullptr, stream), kHardwareBadDeviceError);
    // Three channels are asked of a two-channel device, then 4096 frames of one added with 1024 as
    // its largest buffer.
    EXPECT_EQ(backend->openOutputStream(stereo, {3, 0}, stamp, nullptr, stream), kDeviceUnsupportedFormatError);
    EXPECT_EQ(backend->openOutputStream(stereo, {2, 4096}, stamp, nullptr, stream), kDeviceUnsupportedFormatError);
    // From here an otherwise good request fails too, and with the very status that was set.
    backend->setOpenFailure(stereo, kDevicePermissionsError);
    EXPECT_EQ(backend->openOutputStream(stereo, {}, stamp, nullptr, stream), kDevicePermissionsError);
    EXPECT_FALSE(stream);
    EXPECT_EQ(backend->openStreamCount(), 0u);
}

TEST_F(ManualNull, UnpluggingFailsTheStreamAndReplugGivesTheSameID)
{
    std::atomic<int> calls{0};
    std::unique_ptr<OutputStream> stream;
    ASSERT_EQ(backend->openOutputStream(stereo, {}, stamp, &calls, stream), kHardwareNoError);
    ASSERT_EQ(stream->start(), kHardwareNoError);
    ASSERT_TRUE(backend->removeDevice(stereo));
    // The stream is marked as failed by the removal itself, before any cycle runs.
    EXPECT_TRUE(stream->hasFailed());
    EXPECT_EQ(backend->pump(3), 0u);
    EXPECT_EQ(calls.load(), 0);
    DeviceInfo info;
    EXPECT_EQ(backend->deviceInfo(stereo, info), kHardwareBadDeviceError);
    // A failed stream stays listed as open until its owner destroys it.
    ASSERT_EQ(backend->openStreams().size(), 1u);
    EXPECT_TRUE(backend->openStreams()[0].failed);

    // The ID comes from API and name, so the other fields may be left at their defaults and the
    // device still gets its old ID.
    EXPECT_EQ(backend->addDevice({QStringLiteral("Desk Speakers")}), stereo);
    EXPECT_EQ(backend->deviceInfo(stereo, info), kHardwareNoError);
    stream.reset();
    EXPECT_EQ(backend->openStreamCount(), 0u);
}

TEST_F(ManualNull, AStopThatHangsAnswersAnErrorInTimeAndFinishesLater)
{
    std::unique_ptr<OutputStream> stream;
    ASSERT_EQ(backend->openOutputStream(stereo, {}, stamp, nullptr, stream), kHardwareNoError);
    ASSERT_EQ(stream->start(), kHardwareNoError);
    backend->setStopHangs(stereo, true);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(stream->stop(std::chrono::milliseconds(40)), kHardwareIllegalOperationError);
    // The stop has to use its whole wait before it gives up; steady_clock keeps changes of the
    // system time out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(40));
    // After the error the stream still runs, so the caller has to stop it again.
    EXPECT_TRUE(stream->isRunning());
    backend->setStopHangs(stereo, false);
    EXPECT_EQ(stream->stop(std::chrono::milliseconds(40)), kHardwareNoError);
    EXPECT_FALSE(stream->isRunning());
}

TEST(NullClockThreadsTest, LateCyclesCountAsUnderrunsAndTheWorstCycleIsKept)
{
    auto backend = std::make_shared<NullBackend>(NullBackend::Clock::Realtime);
    // 64 frames at 48 kHz: a 1.33 ms period.
    const DeviceID id = backend->addDevice({QStringLiteral("Fast"), 0, 1, 48000.0, 64, 16, 1024});
    // Shared by the device's thread and the test. It is declared before the stream, so it outlives
    // it and the callback never sees a dead object.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        // Below zero, so that a first cycle at sample time 0 already counts as an advance.
        double lastSampleTime = -1.0;
        bool monotonic = true;
    } state;
    // Captures nothing, since it has to convert to a plain function pointer; the state comes in
    // through refCon.
    const RenderProc slowThird = [](void *refCon, float *const *channels, uint32_t, uint32_t frames, double sampleTime) {
        auto &s = *static_cast<State *>(refCon);
        std::memset(channels[0], 0, frames * sizeof(float));
        int calls = 0;
        {
            // Held for the bookkeeping only. The sleep below uses the local copy of the count, so
            // the slow cycle does not block the waiting test.
            std::lock_guard lock(s.mutex);
            calls = ++s.calls;
            s.monotonic = s.monotonic && sampleTime > s.lastSampleTime;
            s.lastSampleTime = sampleTime;
        }
        s.changed.notify_all();
        if (calls == 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(6));
    };
    std::unique_ptr<OutputStream> stream;
    ASSERT_EQ(backend->openOutputStream(id, {}, slowThird, &state, stream), kHardwareNoError);
    ASSERT_EQ(stream->start(), kHardwareNoError);
    {
        std::unique_lock lock(state.mutex);
        // Ten calls lie well past the slow third one, so its lateness has been counted by then.
        // The 20 seconds only bound a hang.
        ASSERT_TRUE(state.changed.wait_for(lock, std::chrono::seconds(20), [&] { return state.calls >= 10; }));
    }
    ASSERT_EQ(stream->stop(std::chrono::seconds(5)), kHardwareNoError);
    // The slow cycle overran several periods; the device played silence for each.
    EXPECT_GE(stream->underruns(), 4u);
    // The load measures a cycle against its period: 6 ms over 1.33 ms is about 4.5, so 3 leaves a
    // margin.
    EXPECT_GT(stream->worstCycleLoad(), 3.0);
    // Sample time has to keep rising across the missed periods. Reading without the lock is fine
    // because the stream has been stopped.
    EXPECT_TRUE(state.monotonic);
}

TEST_F(ManualNull, TheCaptureFileHoldsWhatWasPlayedAsPythonReadsIt)
{
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
    const QString path = ZarvoTest::makeTempDir() + QStringLiteral("/capture.wav");
    // Set before the stream opens, so that the file holds the playback from its first frame.
    ASSERT_TRUE(backend->setCaptureFile(path));
    {
        std::unique_ptr<OutputStream> stream;
        ASSERT_EQ(backend->openOutputStream(stereo, {}, stamp, nullptr, stream), kHardwareNoError);
        ASSERT_EQ(stream->start(), kHardwareNoError);
        backend->pump(10);
        // Closing the stream brings the file up to date.
    }
    // Ten cycles of 64 give 640 frames in two channels. Reading as float32 keeps the samples
    // exact, so the arrays can be compared for equality; the last number printed is 1 if they
    // match.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy, soundfile
data, rate = soundfile.read(sys.argv[1], dtype="float32", always_2d=True)
expect = numpy.array([[(c + 1) * 100000.0 + k for c in range(2)] for k in range(640)], dtype=numpy.float32)
print(rate, data.shape[0], data.shape[1], int(numpy.array_equal(data, expect)))
)"),
                                     {path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed().toStdString(), "48000 640 2 1");
}

// --- The device watcher, over the shared backend --------------------------------------------

struct WatcherTest : ManualNull {
    DeviceID usb = backend->addDevice({QStringLiteral("USB Interface"), 2, 4, 44100.0});
    struct Counts {
        int list = 0, device = 0;
    };
    void SetUp() override
    {
        backend->setDefaultOutputDevice(stereo);
        AudioBackend::setSharedForTesting(backend);
    }
    void TearDown() override { AudioBackend::setSharedForTesting(nullptr); }
    // The callbacks hold a reference to counts, so it must live until the returned client number
    // is passed to removeClient().
    int watch(DeviceID id, Counts &counts)
    {
        return DeviceWatcher::shared().addClient(
            id, [&counts] { ++counts.list; }, [&counts] { ++counts.device; });
    }
};

TEST_F(WatcherTest, TellsEachClientWhatChanged)
{
    Counts onStereo, onUsb;
    const int a = watch(stereo, onStereo);
    const int b = watch(usb, onUsb);
    DeviceWatcher &w = DeviceWatcher::shared();
    // Devices that were there before the clients joined are not news, so the first poll calls
    // nobody.
    w.poll();
    EXPECT_EQ(onStereo.list + onStereo.device + onUsb.list + onUsb.device, 0) << "nothing changed yet";

    // A changed rate goes only to the client of that device and leaves the list count alone.
    backend->setDeviceRate(usb, 96000.0);
    w.poll();
    EXPECT_EQ(onUsb.device, 1);
    EXPECT_EQ(onUsb.list, 0);
    EXPECT_EQ(onStereo.device, 0);

    // Losing a device counts as a change of it and of the list: its own client gets both calls,
    // the other client just the list call.
    backend->removeDevice(usb);
    w.poll();
    EXPECT_EQ(onUsb.device, 2);
    EXPECT_EQ(onUsb.list, 1);
    EXPECT_EQ(onStereo.list, 1);
    EXPECT_EQ(onStereo.device, 0);

    backend->addDevice({QStringLiteral("USB Interface"), 2, 4, 96000.0});
    w.poll();
    EXPECT_EQ(onUsb.list, 2);
    EXPECT_EQ(onStereo.list, 2);
    EXPECT_EQ(onUsb.device, 2) << "a device coming back is news for the list, not a change of it";

    // The watcher is shared and outlives this test, while the counters are locals its callbacks
    // refer to.
    w.removeClient(a);
    w.removeClient(b);
}

TEST_F(WatcherTest, ClientsMayLeaveFromInsideACall)
{
    DeviceWatcher &w = DeviceWatcher::shared();
    int calls = 0;
    // Still 0 when the first callback is made. The lambda captures it by reference and so sees the
    // number assigned below by the time it runs.
    int second = 0;
    const int first = w.addClient(
        stereo, [&] {
            ++calls;
            w.removeClient(second);
        },
        {});
    second = w.addClient(stereo, [&] { ++calls; }, {});
    backend->addDevice({QStringLiteral("Headphones")});
    w.poll();
    // The first client's call removes the second before its turn, so the poll must not go on to
    // call it from a list made earlier.
    EXPECT_EQ(calls, 1);
    w.removeClient(first);
}

} // namespace
