// A backend that cannot probe a device our own stream holds (as ALSA cannot probe a hardware
// device in use) answers that device from its stream, until the stream fails under it.
#include "audiohw/AudioBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace platform::audiohw;

namespace {

class FakeStream : public OutputStream {
public:
    explicit FakeStream(const DeviceInfo &d) : OutputStream(d.id, d.outputChannels, d.rate, d.bufferFrames) {}
    OSStatus start() override
    {
        m_running = true;
        return kHardwareNoError;
    }
    OSStatus stop(std::chrono::milliseconds) override
    {
        m_running = false;
        return kHardwareNoError;
    }
    bool isRunning() const override { return m_running; }
    void fail() { markFailed(); }

private:
    bool m_running = false;
};

// Lists its devices as a probe of the hardware would: a device one of our streams holds is
// left out, or reads without channels, as the row asks.
class AlsaLikeBackend : public AudioBackend {
public:
    enum class Busy { Absent, NoChannels };
    explicit AlsaLikeBackend(Busy busy) : m_busy(busy) {}

    QString apiName() const override { return QStringLiteral("alsa"); }
    bool probesDevicesInUse() const override { return false; }
    OSStatus devices(std::vector<DeviceInfo> &out) override
    {
        out.clear();
        for (const DeviceInfo &d : hardware) {
            if (!held.count(d.id)) {
                out.push_back(d);
            } else if (m_busy == Busy::NoChannels) {
                DeviceInfo probed = d;
                probed.outputChannels = probed.inputChannels = 0;
                out.push_back(probed);
            }
        }
        answerDevicesInUse(out);
        return kHardwareNoError;
    }
    OSStatus defaultOutputDevice(DeviceID &out) override
    {
        out = hardware.front().id;
        return kHardwareNoError;
    }
    OSStatus defaultInputDevice(DeviceID &out) override { return defaultOutputDevice(out); }
    OSStatus setBufferFrames(DeviceID, bool, uint32_t) override { return kHardwareNoError; }
    OSStatus openOutputStream(DeviceID id, const StreamRequest &, RenderProc, void *,
                              std::unique_ptr<OutputStream> &out) override
    {
        DeviceInfo device;
        if (const OSStatus s = deviceInfo(id, device); s)
            return s;
        auto stream = std::make_unique<FakeStream>(device);
        adopt(*stream, device);
        held.insert(id);
        out = std::move(stream);
        return kHardwareNoError;
    }

    std::vector<DeviceInfo> hardware = {{101, "default", 0, 2, 48000.0, 512, 32, 8192},
                                        {202, "hw:CARD=Interface", 2, 8, 96000.0, 512, 32, 8192}};
    std::set<DeviceID> held;

private:
    Busy m_busy;
};

TEST(DevicesInUseTest, ADeviceOurStreamHoldsIsAnsweredFromItsStreamUntilItFails)
{
    for (const auto busy : {AlsaLikeBackend::Busy::Absent, AlsaLikeBackend::Busy::NoChannels}) {
        SCOPED_TRACE(busy == AlsaLikeBackend::Busy::Absent ? "left out while in use" : "no channels while in use");
        AlsaLikeBackend backend(busy);
        std::unique_ptr<OutputStream> stream;
        ASSERT_EQ(backend.openOutputStream(202, {}, nullptr, nullptr, stream), kHardwareNoError);
        ASSERT_EQ(stream->start(), kHardwareNoError);

        DeviceInfo info;
        ASSERT_EQ(backend.deviceInfo(202, info), kHardwareNoError) << "still there while we play on it";
        EXPECT_EQ(info.name, QStringLiteral("hw:CARD=Interface"));
        EXPECT_EQ(info.outputChannels, 8u);
        EXPECT_EQ(info.rate, 96000.0);
        std::vector<DeviceInfo> listed;
        ASSERT_EQ(backend.devices(listed), kHardwareNoError);
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const DeviceInfo &d) { return d.id == 202; }), 1);

        // Unplugged under the stream: as probed, so that playback can leave it.
        static_cast<FakeStream &>(*stream).fail();
        const OSStatus s = backend.deviceInfo(202, info);
        if (busy == AlsaLikeBackend::Busy::Absent)
            EXPECT_EQ(s, kHardwareBadDeviceError);
        else
            EXPECT_EQ(info.outputChannels, 0u);

        // Closed: the probe answers again.
        stream.reset();
        backend.held.clear();
        ASSERT_EQ(backend.deviceInfo(202, info), kHardwareNoError);
        EXPECT_EQ(info.outputChannels, 8u);
    }
}

} // namespace
