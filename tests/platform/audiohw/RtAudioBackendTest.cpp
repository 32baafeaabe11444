// RtAudio on whatever this machine has: real devices, or none (CI), where the null device
// stands in.
#include "audiohw/RtAudioBackend.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace platform::audiohw;

namespace {

// Holds on a machine with or without sound hardware: in both cases the list isn't empty and the
// default output has channels and a rate.
TEST(RtAudioBackendTest, ListsAnOutputAlwaysAndAnswersStatusesForMissingDevices)
{
    std::shared_ptr<AudioBackend> backend = RtAudioBackend::create(QString());
    ASSERT_TRUE(backend);
    std::vector<DeviceInfo> devices;
    ASSERT_EQ(backend->devices(devices), kHardwareNoError);
    ASSERT_FALSE(devices.empty());
    DeviceID output = 0;
    ASSERT_EQ(backend->defaultOutputDevice(output), kHardwareNoError);
    DeviceInfo info;
    ASSERT_EQ(backend->deviceInfo(output, info), kHardwareNoError);
    EXPECT_GT(info.outputChannels, 0u);
    EXPECT_GT(info.rate, 0.0);
    EXPECT_NE(output & 0x80000000u, 0x80000000u);
    // The null device is told from real ones by its name. Only when no other output exists must
    // the default be the null one.
    const bool realOutput = std::any_of(devices.begin(), devices.end(), [](const DeviceInfo &d) {
        return d.outputChannels > 0 && d.name != QLatin1String("Null Output");
    });
    if (!realOutput) {
        EXPECT_EQ(info.name, QStringLiteral("Null Output"));
    }

    // A device that is not there: a status, never an exception.
    const DeviceID missing = 0x7FFFFFF0u;
    EXPECT_EQ(backend->deviceInfo(missing, info), kHardwareBadDeviceError);
    EXPECT_EQ(backend->setBufferFrames(missing, false, 256), kHardwareBadDeviceError);
    std::unique_ptr<OutputStream> stream;
    EXPECT_EQ(backend->openOutputStream(missing, {}, [](void *, float *const *, uint32_t, uint32_t, double) {},
                                        nullptr, stream),
              kHardwareBadDeviceError);
    // A refused open leaves the caller's pointer empty.
    EXPECT_FALSE(stream);
}

TEST(RtAudioBackendTest, TheDefaultOutputPlaysAndStops)
{
    std::shared_ptr<AudioBackend> backend = RtAudioBackend::create(QString());
    DeviceID output = 0;
    ASSERT_EQ(backend->defaultOutputDevice(output), kHardwareNoError);
    // Written by the audio callback and read by the test, hence the mutex. It is declared before
    // the stream, so it outlives it.
    struct Calls {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    } calls;
    const RenderProc silence = [](void *refCon, float *const *channels, uint32_t count, uint32_t frames, double) {
        for (uint32_t c = 0; c < count; ++c)
            std::fill_n(channels[c], frames, 0.0f);
        auto &s = *static_cast<Calls *>(refCon);
        {
            std::lock_guard lock(s.mutex);
            ++s.count;
        }
        // Notified after the lock is released, so the woken test doesn't run straight into a held
        // mutex.
        s.changed.notify_all();
    };
    std::unique_ptr<OutputStream> stream;
    ASSERT_EQ(backend->openOutputStream(output, {}, silence, &calls, stream), kHardwareNoError);
    EXPECT_EQ(backend->openStreamCount(), 1u);
    ASSERT_EQ(stream->start(), kHardwareNoError);
    {
        std::unique_lock lock(calls.mutex);
        // The predicate also counts callbacks that ran before the wait began. Twenty seconds is
        // the limit for a slow device, not the usual time.
        EXPECT_TRUE(calls.changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls.count >= 3; }));
    }
    EXPECT_EQ(stream->stop(std::chrono::seconds(2)), kHardwareNoError);
    EXPECT_FALSE(stream->isRunning());
    // A stopped stream still counts as open; releasing the handle is what closes it.
    stream.reset();
    EXPECT_EQ(backend->openStreamCount(), 0u);
}

} // namespace
