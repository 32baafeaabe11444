/*
 * Turns calls on a device ID into requests to the shared AudioBackend, and a failing status into a
 * VLError plus a fallback value. The forms with an error parameter do the work; the forms that
 * alert hand them a local error and pass the result through shown. Chosen devices and channel
 * titles live in the standard user defaults: a stored device counts only once the backend confirms
 * it, while stored titles are taken as they are. The one piece of changeable state here is the
 * installed launcher, which has its own mutex and is copied before use.
 */
#include "VLAudioDevice.h"

#include "VLAudioStreamErrors.h"
#include "VLDefaults.h"
#include "VLNotificationCenter.h"
#include "VLValue.h"
#include "audiohw/AudioBackend.h"

#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <mutex>

using platform::audiohw::AudioBackend;
using platform::audiohw::DeviceInfo;
using platform::audiohw::DeviceQuery;
using platform::audiohw::kHardwareNoError;
using platform::audiohw::kHardwareUnsupportedOperationError;

namespace {

// Each key is also a notification name: storeChoice posts the key it has just written. Renaming
// one changes both where the choice is stored and what observers must listen for.
const QString kOutputDevice = QStringLiteral("Output Device");
const QString kInputDevice = QStringLiteral("Input Device");

std::mutex g_launcherMutex;
VLAudioDevice::Launcher g_launcher;

// Answers a copy, so the mutex is free again before the caller runs isInstalled or launch; a slow
// launch cannot hold up setLauncher. An installed launcher counts only when both of its functions
// are set, otherwise the PATH default below serves.
VLAudioDevice::Launcher launcher()
{
    std::lock_guard lock(g_launcherMutex);
    if (g_launcher.isInstalled && g_launcher.launch)
        return g_launcher;
    // Programs on PATH, started detached with an argument vector (no shell).
    return VLAudioDevice::Launcher{
        [](const QString &program) { return !QStandardPaths::findExecutable(program).isEmpty(); },
        [](const QString &program) {
            // Looked up again instead of relying on an earlier isInstalled: a program that has
            // left PATH since then gives false, and no process is started with an empty path.
            const QString path = QStandardPaths::findExecutable(program);
            return !path.isEmpty() && QProcess::startDetached(path, {});
        }};
}

bool fail(int status, const QString &action, VLError *error)
{
    return VLSetError(error, VLAudioDeviceError::errorWithCode(status, action));
}

// Shows the error the call left, if any; answers the value.
template <typename T>
T shown(T value, const VLError &error)
{
    // The error comes in by reference and is read only here, after both arguments have been
    // evaluated. That matters because callers write the call that fills it as the first argument;
    // a copy could be taken before the call has run.
    if (!error.isNull())
        error.alert();
    return value;
}

// One question about a device; the action (with %1 the ID) becomes the error on failure.
bool ask(uint32_t id, DeviceQuery query, DeviceInfo &info, const char *action, VLError *error)
{
    // The status decides, not the contents of info: callers read info only after a true answer.
    // For device 42 the action "Retrieving the rate of device %1" becomes "Retrieving the rate of
    // device 42".
    const int s = AudioBackend::shared().deviceInfo(id, info, query);
    return s == kHardwareNoError || fail(s, QString::fromLatin1(action).arg(id), error);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Lists and defaults

std::optional<std::vector<VLAudioDevice>> VLAudioDevice::devicesWithInput(bool input, bool output, VLError *error)
{
    // An empty vector means the query worked and nothing matched; nullopt means the listing itself
    // failed. Callers have to keep the two apart.
    std::vector<DeviceInfo> listed;
    const int s = AudioBackend::shared().devices(listed);
    if (s != kHardwareNoError) {
        fail(s, QStringLiteral("Retrieving the list of audio hardware"), error);
        return std::nullopt;
    }
    std::vector<VLAudioDevice> out;
    // One combined test per device, so a device with both inputs and outputs appears once even
    // when both directions are asked for, and the backend's order is kept.
    for (const DeviceInfo &d : listed)
        if ((d.inputChannels > 0 && input) || (d.outputChannels > 0 && output))
            out.emplace_back(d.id);
    return out;
}

std::optional<std::vector<VLAudioDevice>> VLAudioDevice::devices()
{
    VLError error;
    return shown(devicesWithInput(true, true, &error), error);
}

std::optional<std::vector<VLAudioDevice>> VLAudioDevice::inputDevices()
{
    VLError error;
    return shown(devicesWithInput(true, false, &error), error);
}

std::optional<std::vector<VLAudioDevice>> VLAudioDevice::outputDevices()
{
    VLError error;
    return shown(devicesWithInput(false, true, &error), error);
}

// Shared by the three default-device queries. A failed query gives nullopt instead of a device
// with the initial ID 0, so the caller never has to guess whether 0 was an answer.
static std::optional<VLAudioDevice> defaultDevice(bool input, const QString &action, VLError *error)
{
    uint32_t id = 0;
    AudioBackend &backend = AudioBackend::shared();
    const int s = input ? backend.defaultInputDevice(id) : backend.defaultOutputDevice(id);
    if (s != kHardwareNoError) {
        fail(s, action, error);
        return std::nullopt;
    }
    return VLAudioDevice(id);
}

std::optional<VLAudioDevice> VLAudioDevice::defaultInputDevice(VLError *error)
{
    return defaultDevice(true, QStringLiteral("Retrieving the default input device"), error);
}

std::optional<VLAudioDevice> VLAudioDevice::defaultOutputDevice(VLError *error)
{
    return defaultDevice(false, QStringLiteral("Retrieving the default output device"), error);
}

// Puts the same question to the backend as defaultOutputDevice; only the action text in the error
// differs.
std::optional<VLAudioDevice> VLAudioDevice::systemOutputDevice(VLError *error)
{
    return defaultDevice(false, QStringLiteral("Retrieving the system output device"), error);
}

// ID 0 is the registered fallback and means that no choice was made, so it is ruled out before the
// hardware is asked. A stored device that is gone or has no inputs is passed over but stays
// stored, so the choice takes effect again once the device is back. Its failed checks leave no
// error; only the default query can fill it.
std::optional<VLAudioDevice> VLAudioDevice::userDefaultInputDevice(VLError *error)
{
    const VLAudioDevice stored(uint32_t(VLDefaults::standardUserDefaults().integerForKey(kInputDevice)));
    if (stored.deviceID() != 0 && stored.isValid() && stored.hasPhysicalInputs())
        return stored;
    return defaultInputDevice(error);
}

std::optional<VLAudioDevice> VLAudioDevice::userDefaultOutputDevice(VLError *error)
{
    const VLAudioDevice stored(uint32_t(VLDefaults::standardUserDefaults().integerForKey(kOutputDevice)));
    if (stored.deviceID() != 0 && stored.isValid() && stored.hasPhysicalOutputs())
        return stored;
    return defaultOutputDevice(error);
}

static void storeChoice(const QString &key, const VLAudioDevice &device)
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    // Storing the same device again posts nothing, which spares observers needless work. The
    // isValid test keeps a key without any value from passing as equal to device ID 0.
    if (uint32_t(defaults.integerForKey(key)) == device.deviceID() && defaults.objectForKey(key).isValid())
        return;
    // Stored before the post, so an observer that reads the setting in its handler gets the new
    // device.
    defaults.setInteger(device.deviceID(), key);
    VLNotificationCenter::defaultCenter().post(key);
}

void VLAudioDevice::setUserDefaultInputDevice(const VLAudioDevice &device)
{
    storeChoice(kInputDevice, device);
}

void VLAudioDevice::setUserDefaultOutputDevice(const VLAudioDevice &device)
{
    storeChoice(kOutputDevice, device);
}

void VLAudioDevice::registerDefaults()
{
    VLDefaults::standardUserDefaults().registerDefaults({{kOutputDevice, 0}, {kInputDevice, 0}});
}

// ---------------------------------------------------------------------------------------
// One device

bool VLAudioDevice::isValid() const
{
    // Any successful query would prove that the ID is known; the rate is asked for and thrown
    // away. No error is reported, since an unknown ID is an ordinary answer here.
    DeviceInfo info;
    return AudioBackend::shared().deviceInfo(m_id, info, DeviceQuery::Rate) == kHardwareNoError;
}

QString VLAudioDevice::name(VLError *error) const
{
    DeviceInfo info;
    return ask(m_id, DeviceQuery::Name, info, "Retrieving the name of device %1", error) ? info.name : QString();
}

QString VLAudioDevice::name() const
{
    VLError error;
    return shown(name(&error), error);
}

// False stands for no channels in that direction as well as for a failed query; only a given error
// tells them apart.
bool VLAudioDevice::hasPhysicalConnections(bool input, VLError *error) const
{
    DeviceInfo info;
    if (!ask(m_id, DeviceQuery::Streams, info, "Checking connections of device %1", error))
        return false;
    return (input ? info.inputChannels : info.outputChannels) > 0;
}

double VLAudioDevice::rate(VLError *error) const
{
    DeviceInfo info;
    return ask(m_id, DeviceQuery::Rate, info, "Retrieving the rate of device %1", error) ? info.rate : 0.0;
}

double VLAudioDevice::rate() const
{
    VLError error;
    return shown(rate(&error), error);
}

uint32_t VLAudioDevice::channelCount(bool input, VLError *error) const
{
    DeviceInfo info;
    if (!ask(m_id, DeviceQuery::StreamConfiguration, info, "Retrieving the stream configuration of device %1", error))
        return kUnknown;
    return input ? info.inputChannels : info.outputChannels;
}

// Keeps kUnknown from being used as a size: a failure becomes nullopt, and a device with 128
// channels counts as 64.
std::optional<uint32_t> VLAudioDevice::knownChannelCount(bool input, VLError *error) const
{
    const uint32_t count = channelCount(input, error);
    if (count == kUnknown)
        return std::nullopt;
    return std::min(count, kMaxChannels);
}

uint32_t VLAudioDevice::inputChannelCount() const
{
    VLError error;
    return shown(channelCount(true, &error), error);
}

uint32_t VLAudioDevice::outputChannelCount() const
{
    VLError error;
    return shown(channelCount(false, &error), error);
}

std::optional<QStringList> VLAudioDevice::channelNames(bool input, VLError *error) const
{
    // Built on the known count, so a failed query cannot start a loop of 2147483647 names, and a
    // list never exceeds kMaxChannels entries.
    const std::optional<uint32_t> count = knownChannelCount(input, error);
    if (!count)
        return std::nullopt;
    QStringList names;
    for (uint32_t i = 0; i < *count; ++i)
        names << nameOfChannel(i, input);
    return names;
}

// Indexes count from 0 and names from 1, so index 0 is "Channel 1". Widening before the addition
// keeps the largest 32-bit index from wrapping round to "Channel 0".
QString VLAudioDevice::nameOfChannel(uint32_t index, bool) const
{
    return QStringLiteral("Channel %1").arg(qulonglong(index) + 1);
}

// Device 42 and input give "Device 42 Input Titles". The ID is part of the key, so each device and
// direction keeps its own titles.
QString VLAudioDevice::titlesKey(uint32_t id, bool input)
{
    return QStringLiteral("Device %1 %2 Titles").arg(id).arg(input ? QStringLiteral("Input") : QStringLiteral("Output"));
}

QStringList VLAudioDevice::channelTitles(bool input) const
{
    // A stored array wins with whatever length it has, and the device is not asked. Without one
    // the channel names serve, and a failed count ends in an empty list.
    const QVariant stored = VLDefaults::standardUserDefaults().objectForKey(titlesKey(m_id, input));
    if (VLValue::isArray(stored)) {
        QStringList titles;
        for (const QVariant &t : VLValue::toList(stored))
            titles << VLValue::toString(t);
        return titles;
    }
    return channelNames(input).value_or(QStringList());
}

QString VLAudioDevice::titleOfChannel(uint32_t index, bool input) const
{
    const QStringList titles = channelTitles(input);
    return index < uint32_t(titles.size()) ? titles[qsizetype(index)] : QString();
}

// Writes the whole list back, so the first title set also stores the default names of the other
// channels. On a device with two channels, "Vox" for channel 1 stores "Channel 1" and "Vox".
bool VLAudioDevice::setTitle(const QString &title, uint32_t channel, bool input, VLError *) const
{
    QStringList titles = channelTitles(input);
    if (channel >= uint32_t(titles.size()))
        return false;
    titles[qsizetype(channel)] = title.isEmpty() ? nameOfChannel(channel, input) : title;
    VLDefaults::standardUserDefaults().setObject(titles, titlesKey(m_id, input));
    return true;
}

void VLAudioDevice::setTitleOfInputChannel(const QString &title, uint32_t channel) const
{
    VLError error;
    if (!setTitle(title, channel, true, &error))
        shown(false, error);
}

void VLAudioDevice::setTitleOfOutputChannel(const QString &title, uint32_t channel) const
{
    VLError error;
    if (!setTitle(title, channel, false, &error))
        shown(false, error);
}

// The direction is ignored: the backend reports one buffer size per device, so the input and
// output forms give the same number.
uint32_t VLAudioDevice::bufferFrames(bool, VLError *error) const
{
    DeviceInfo info;
    if (!ask(m_id, DeviceQuery::BufferFrames, info, "Retrieving the buffer frame size of device %1", error))
        return kUnknown;
    return info.bufferFrames;
}

// Treats 0 like a failed query, so a caller that gets a value can divide by it or allocate with
// it.
std::optional<uint32_t> VLAudioDevice::knownBufferFrames(bool input, VLError *error) const
{
    const uint32_t frames = bufferFrames(input, error);
    return frames == kUnknown || frames == 0 ? std::nullopt : std::optional<uint32_t>(frames);
}

uint32_t VLAudioDevice::inputBufferFrames() const
{
    VLError error;
    return shown(bufferFrames(true, &error), error);
}

uint32_t VLAudioDevice::outputBufferFrames() const
{
    VLError error;
    return shown(bufferFrames(false, &error), error);
}

bool VLAudioDevice::setBufferFrames(uint32_t frames, bool input, VLError *error) const
{
    const int s = AudioBackend::shared().setBufferFrames(m_id, input, frames);
    return s == kHardwareNoError ||
           fail(s, QStringLiteral("Setting the buffer frame size of device %1").arg(m_id), error);
}

bool VLAudioDevice::setInputBufferFrames(uint32_t frames) const
{
    VLError error;
    return shown(setBufferFrames(frames, true, &error), error);
}

bool VLAudioDevice::setOutputBufferFrames(uint32_t frames) const
{
    VLError error;
    return shown(setBufferFrames(frames, false, &error), error);
}

VLSampleRange VLAudioDevice::bufferFrameSizeRange(bool, VLError *error) const
{
    DeviceInfo info;
    if (!ask(m_id, DeviceQuery::BufferFrameRange, info, "Retrieving the available buffer frame sizes of device %1",
             error))
        return {};
    // Sorting the two limits first keeps the unsigned subtraction from wrapping if the backend
    // reports them in reverse. Limits of 64 and 8192 give a start of 64 and a length of 8128, so
    // the end is the maximum itself.
    const uint32_t lo = std::min(info.minBufferFrames, info.maxBufferFrames);
    return {lo, std::max(info.minBufferFrames, info.maxBufferFrames) - lo};
}

VLSampleRange VLAudioDevice::inputBufferFrameSizeRange() const
{
    VLError error;
    return shown(bufferFrameSizeRange(true, &error), error);
}

VLSampleRange VLAudioDevice::outputBufferFrameSizeRange() const
{
    VLError error;
    return shown(bufferFrameSizeRange(false, &error), error);
}

// A failure gives kUnknown and not 0, because 0 is a real offset.
uint32_t VLAudioDevice::safetyOffset(bool input, VLError *error) const
{
    DeviceInfo info;
    if (!ask(m_id, DeviceQuery::Any, info, "Retrieving the safety offset of device %1", error))
        return kUnknown;
    return input ? info.inputSafetyOffset : info.outputSafetyOffset;
}

// ---------------------------------------------------------------------------------------
// Configuration application

const QStringList &VLAudioDevice::configurationApplications()
{
    // The order is the preference: configure stops at the first installed entry.
    static const QStringList apps = {QStringLiteral("pavucontrol"), QStringLiteral("qpwgraph"),
                                     QStringLiteral("qjackctl")};
    return apps;
}

// Replaces both functions together. Passing a Launcher with either one empty brings the PATH
// default back.
void VLAudioDevice::setLauncher(Launcher l)
{
    std::lock_guard lock(g_launcherMutex);
    g_launcher = std::move(l);
}

// The first installed program decides: if its launch fails, the later ones are not tried and the
// error is the unspecified one. The unsupported-operation error is kept for the case that none is
// installed.
bool VLAudioDevice::configure(VLError *error) const
{
    const Launcher l = launcher();
    for (const QString &app : configurationApplications())
        if (l.isInstalled(app))
            return l.launch(app) ||
                   fail(platform::audiohw::kHardwareUnspecifiedError,
                        QStringLiteral("Retrieving the configuration application for device %1").arg(m_id), error);
    return fail(kHardwareUnsupportedOperationError,
                QStringLiteral("Retrieving the configuration application for device %1").arg(m_id), error);
}

bool VLAudioDevice::configure() const
{
    VLError error;
    return shown(configure(&error), error);
}
