// Audio devices over the null backend: lists, defaults, channels and titles, buffer sizes,
// failures and the configuration application.
#include "StreamTestSupport.h"
#include "VLAudioDevice.h"
#include "VLAudioStreamErrors.h"
#include "VLDefaults.h"
#include "VLNotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QThread>

using namespace StreamTest;
using platform::audiohw::DeviceQuery;

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class AudioDeviceTest : public NullDeviceTest {};

// Reduces a device list to ids that can be compared in one step. A failed query becomes an empty
// vector, the same as a list without devices, so failure has to be checked on the optional itself.
std::vector<uint32_t> ids(const std::optional<std::vector<VLAudioDevice>> &devices)
{
    std::vector<uint32_t> out;
    for (const VLAudioDevice &d : devices.value_or(std::vector<VLAudioDevice>{}))
        out.push_back(d.deviceID());
    return out;
}

TEST_F(AudioDeviceTest, ListsKeepDevicesByDirection)
{
    // One input and no outputs, so it belongs only in the input list. The USB device has both
    // directions and is expected in both lists, the speakers only among the outputs.
    const DeviceID mic = backend->addDevice({QStringLiteral("Microphone"), 1, 0, 48000.0});
    EXPECT_EQ(ids(VLAudioDevice::devices()), (std::vector<uint32_t>{stereo, usb, mic}));
    EXPECT_EQ(ids(VLAudioDevice::outputDevices()), (std::vector<uint32_t>{stereo, usb}));
    EXPECT_EQ(ids(VLAudioDevice::inputDevices()), (std::vector<uint32_t>{usb, mic}));

    backend->setFailure(0, DeviceQuery::Any, platform::audiohw::kHardwareUnspecifiedError);
    EXPECT_FALSE(VLAudioDevice::devices());
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].messageText, QStringLiteral("An audio device error occurred"));
    VLError error;
    // Given an error object, the call describes its failure there, and the action names the step
    // that failed.
    EXPECT_FALSE(VLAudioDevice::devicesWithInput(true, true, &error));
    EXPECT_EQ(error.action(), QStringLiteral("Retrieving the list of audio hardware"));
}

TEST_F(AudioDeviceTest, TheUsersChoiceFallsBackToTheDefault)
{
    const DeviceID mic = backend->addDevice({QStringLiteral("Microphone"), 1, 0, 48000.0});
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {0, stereo},       // nothing chosen
        {usb, usb},        // chosen and there
        {mic, stereo},     // chosen but without outputs
        {0x1234, stereo},  // chosen and unplugged
    };
    for (const auto &[stored, expected] : cases) {
        // Each round overwrites the stored choice. The stored value is only a wish: it wins if
        // that device exists and has outputs, otherwise the system's default answers.
        VLDefaults::standardUserDefaults().setInteger(stored, QStringLiteral("Output Device"));
        // Checked with ASSERT because the next line dereferences the result.
        ASSERT_TRUE(VLAudioDevice::userDefaultOutputDevice());
        EXPECT_EQ(VLAudioDevice::userDefaultOutputDevice()->deviceID(), expected) << stored;
    }
    // The unplugged id from the last case is still stored here, so this also shows that the system
    // device ignores the user's choice.
    EXPECT_EQ(VLAudioDevice::systemOutputDevice()->deviceID(), stereo);
    EXPECT_EQ(VLAudioDevice::userDefaultInputDevice()->deviceID(), usb);
}

TEST_F(AudioDeviceTest, ChoosingTheSameDeviceAgainPostsNothing)
{
    int posted = 0;
    const int token = VLNotificationCenter::defaultCenter().addObserver(
        nullptr, QStringLiteral("Input Device"), nullptr, [&](const VLNotification &) { ++posted; });
    VLAudioDevice::setUserDefaultInputDevice(VLAudioDevice(usb));
    // The same id is already stored, so this call must not notify again. The count is read right
    // after it, which relies on observers being called before the setter returns.
    VLAudioDevice::setUserDefaultInputDevice(VLAudioDevice(usb));
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(VLDefaults::standardUserDefaults().integerForKey(QStringLiteral("Input Device")), usb);
    // The observer holds a reference to the local counter, so it must be gone before the test
    // returns.
    VLNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(AudioDeviceTest, ChannelsAreNamedAndTitled)
{
    const VLAudioDevice device(stereo);
    EXPECT_EQ(device.outputChannelNames(), (QStringList{"Channel 1", "Channel 2"}));
    EXPECT_EQ(device.outputChannelTitles(), device.outputChannelNames());
    EXPECT_TRUE(device.inputChannelNames().isEmpty());

    // Channel indexes start at 0 while the default names start at 1. Index 3 lies beyond a device
    // of two channels, so the title is refused and nothing may be stored.
    EXPECT_FALSE(device.setTitle(QStringLiteral("Sub"), 3, false, nullptr));
    EXPECT_FALSE(VLDefaults::standardUserDefaults().objectForKey(QStringLiteral("Device %1 Output Titles").arg(stereo)).isValid());
    EXPECT_TRUE(device.setTitle(QStringLiteral("Left Monitor"), 0, false, nullptr));
    EXPECT_TRUE(device.setTitle(QStringLiteral("Right Monitor"), 1, false, nullptr));
    EXPECT_EQ(device.titleOfOutputChannel(1), QStringLiteral("Right Monitor"));
    // A null title takes the custom one back. The stored list keeps an entry for each channel, so
    // the default name fills the second place.
    EXPECT_TRUE(device.setTitle(QString(), 1, false, nullptr));
    EXPECT_EQ(VLDefaults::standardUserDefaults().arrayForKey(QStringLiteral("Device %1 Output Titles").arg(stereo)),
              (QVariantList{"Left Monitor", "Channel 2"}));
    EXPECT_TRUE(device.titleOfOutputChannel(2).isNull());
}

TEST_F(AudioDeviceTest, SizesRatesAndOffsets)
{
    const VLAudioDevice device(stereo);
    EXPECT_TRUE(device.isValid());
    EXPECT_EQ(device.name(), QStringLiteral("Desk Speakers"));
    EXPECT_EQ(device.rate(), 48000.0);
    EXPECT_EQ(device.outputChannelCount(), 2u);
    EXPECT_EQ(device.outputBufferFrames(), 256u);
    // The second number is a length, not an upper end: 14 + 4082 gives the 4096 the fixture set as
    // the largest buffer.
    EXPECT_EQ(device.outputBufferFrameSizeRange(), (VLSampleRange{14, 4082}));
    EXPECT_EQ(device.outputSafetyOffset(), 0u);
    EXPECT_TRUE(device.setOutputBufferFrames(1024));
    EXPECT_EQ(device.outputBufferFrames(), 1024u);
    // Below the smallest buffer of 14 frames. No error object is passed, so the refusal shows the
    // one alert counted next.
    EXPECT_FALSE(device.setOutputBufferFrames(8));
    EXPECT_EQ(alerts().size(), 1u);
}

TEST_F(AudioDeviceTest, FailuresAnswerTheFallbacksAndShowTheirReason)
{
    backend->setFailure(stereo, DeviceQuery::StreamConfiguration, platform::audiohw::kHardwareBadStreamError);
    const VLAudioDevice device(stereo);
    // The largest 32-bit signed value stands for an unknown count, so it must not be used as a
    // loop bound or a size. knownChannelCount answers nullopt for the same failure, and the list
    // of names stays empty.
    EXPECT_EQ(device.outputChannelCount(), 2147483647u);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].informativeText.contains(QStringLiteral("the audio hardware was given a bad stream.")), true)
        << alerts()[0].informativeText.toStdString();
    EXPECT_EQ(device.knownChannelCount(false, nullptr), std::nullopt);
    EXPECT_FALSE(device.outputChannelNames().size());

    // A device object can be made for an id that does not exist; isValid and the individual
    // queries report it later.
    const VLAudioDevice missing(0x1234);
    VLError error;
    EXPECT_FALSE(missing.isValid());
    EXPECT_TRUE(missing.name(&error).isNull());
    EXPECT_EQ(error.code(), int(VLFourCC("!dev")));
    EXPECT_EQ(error.action(), QStringLiteral("Retrieving the name of device %1").arg(0x1234));
    // The fallback depends on the quantity: buffer frames and safety offset give the large value,
    // the range and the rate give zeros.
    EXPECT_EQ(missing.bufferFrames(false, nullptr), 2147483647u);
    EXPECT_EQ(missing.bufferFrameSizeRange(false, nullptr), (VLSampleRange{0, 0}));
    EXPECT_EQ(missing.rate(nullptr), 0.0);
    EXPECT_EQ(missing.safetyOffset(false, nullptr), 2147483647u);
}

TEST_F(AudioDeviceTest, ConfigureLaunchesTheFirstInstalledMixerApplication)
{
    const QString bin = ZarvoTest::makeTempDir(QStringLiteral("bin"));
    const QString marker = ZarvoTest::makeTempDir(QStringLiteral("launched"));
    for (const char *program : {"qpwgraph", "qjackctl"}) {
        const QString path = bin + QLatin1Char('/') + QLatin1String(program);
        // Each script leaves a file with its own name in the marker directory, which shows who was
        // started. touch needs its full path because PATH will hold only the scripts' directory.
        ZarvoTest::writeFile(path, QStringLiteral("#!/bin/sh\n/usr/bin/touch '%1/%2'\n").arg(marker, QLatin1String(program)).toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // PATH belongs to the whole process and is put back on the last line. The checks in between
    // are EXPECTs, since a failing ASSERT would return before that.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin));
    EXPECT_TRUE(VLAudioDevice(stereo).configure());
    // Started detached: wait for its mark (bounded), never for a fixed time.
    for (int i = 0; i < 500 && !QFile::exists(marker + QStringLiteral("/qpwgraph")); ++i)
        QThread::msleep(10);
    EXPECT_TRUE(QFile::exists(marker + QStringLiteral("/qpwgraph")));
    EXPECT_FALSE(QFile::exists(marker + QStringLiteral("/qjackctl")));

    qputenv("PATH", QFile::encodeName(ZarvoTest::makeTempDir(QStringLiteral("empty"))));
    VLError error;
    EXPECT_FALSE(VLAudioDevice(stereo).configure(&error));
    EXPECT_EQ(error.code(), int(VLFourCC("unop")));
    // Of the two failing calls only this one shows an alert, as the one before handed its failure
    // to the error object.
    EXPECT_FALSE(VLAudioDevice(stereo).configure());
    EXPECT_EQ(alerts().size(), 1u);
    qputenv("PATH", path);
}

} // namespace
