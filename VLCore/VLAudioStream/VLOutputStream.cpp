/*
 * Keeps a render graph that ends in the hardware output matched to the device it plays on, and
 * routes the audio thread's callbacks into overridable hooks. Init makes the nodes, views and
 * observers the other methods rely on, so it has to succeed first; construct then adds and opens
 * the nodes and picks the default device. Each device choice passes through selectDevice, which
 * hands the device to the hardware node and lets assemble redo formats and connections. Device
 * notifications lead back to the same path, where the rate and channel count kept by the last
 * assemble help decide whether a rebuild is due.
 */
#include "VLOutputStream.h"

#include "VLAudioBuffer.h"
#include "VLAudioStreamErrors.h"
#include "VLDefaults.h"
#include "VLFixedEntries.h"
#include "VLHardwareEntry.h"
#include "VLNotificationCenter.h"
#include "VLValue.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/HardwareIOUnit.h"

#include <array>
#include <cstring>

using namespace platform::audiounit;

VLOutputStream::VLOutputStream() = default;

VLOutputStream::~VLOutputStream()
{
    // The observers captured a bare this, so they go first: a notification arriving during the
    // rest of the destructor would otherwise re-select a device on half-gone nodes.
    for (int token : m_observers)
        VLNotificationCenter::defaultCenter().removeObserver(token);
    tearDown();
    // Their nodes go with them.
    m_outputMatrix.reset();
    m_output.reset();
    close(nullptr);
    destroy(nullptr);
}

void VLOutputStream::tearDown()
{
    // Neither result is looked at, so uninitialize runs even when stop fails. The base destructor
    // calls this again after a subclass has, so a second pass has to be harmless.
    stop(nullptr);
    uninitialize(nullptr);
}

bool VLOutputStream::init(VLError *error)
{
    if (!VLStream::create(error))
        return false;
    m_output = VLHardwareEntry::createForOutput(error);
    if (!m_output)
        return false;
    m_outputMatrix = VLMixerEntry::create(error);
    if (!m_outputMatrix)
        return false;
    m_renderView = VLNativeAudioBuffer::createViewWithCapacity(kMaxChannels);
    m_notifyView = VLNativeAudioBuffer::createViewWithCapacity(kMaxChannels);
    VLNotificationCenter &center = VLNotificationCenter::defaultCenter();
    // The flag is tested on delivery, not on registration, so switching between following and a
    // fixed device needs no change of observers.
    m_observers.push_back(center.addObserver(nullptr, QStringLiteral("Output Device"), nullptr,
                                             [this](const VLNotification &) {
                                                 if (m_followsDefault)
                                                     outputDeviceChanged();
                                             }));
    // Only our own node's news: another stream's device is none of our business.
    for (const char *name : {"audioDeviceChanged", "audioDevicesChanged"})
        m_observers.push_back(center.addObserver(nullptr, QLatin1String(name), m_output.get(),
                                                 [this](const VLNotification &) { reselectDevice(); }));
    return true;
}

// ---------------------------------------------------------------------------------------
// Building

bool VLOutputStream::construct(VLError *error)
{
    // Read before the stop below. The assemble reached through setOutputDeviceToDefault then finds
    // a stopped stream and does not start it, which leaves the restart to the last line here.
    const bool wasRunning = isRunning();
    if (!stop(error) || !uninitialize(error) || !close(error))
        return false;
    if (!addEntry(*m_output, error) || !addEntry(*m_outputMatrix, error))
        return false;
    if (!addEntries(error) || !open(error))
        return false;
    m_output->setup(error);
    m_outputMatrix->setup(error);
    // The properties go in first because choosing the device already runs assemble, and with it
    // setStreamFormats, connect and setEntryParameters. Choosing it also makes the stream follow
    // the user's output again, whatever setDevice chose before.
    if (!setEntryProperties(error) || !setOutputDeviceToDefault(error))
        return false;
    return !wasRunning || start(error);
}

bool VLOutputStream::assemble(VLError *error)
{
    const bool wasRunning = isRunning();
    // Asked before anything is stopped, so having no device leaves a running stream as it was.
    // Failures after the stop below leave it stopped.
    const std::optional<VLAudioDevice> device = m_output->device();
    if (!device)
        return VLSetError(error, VLAudioDeviceError::errorWithCode(platform::audiohw::kHardwareBadDeviceError,
                                                                    QStringLiteral("Retrieving the default output device")));
    if (!stop(error) || !uninitialize(error) || !clearConnections(error))
        return false;
    // Counts the device cannot tell are no counts: the step fails instead.
    const double rate = device->rate(error);
    const std::optional<uint32_t> channels = device->knownChannelCount(false, error);
    if (!(rate > 0.0) || !channels || *channels == 0)
        return false;
    // Recorded only once both values are known to be above zero; reselectDevice compares the
    // device against them later.
    m_rate = rate;
    m_channels = *channels;
    VLAudioStreamDescription description = VLAudioStreamDescription::descriptionWithRate(rate, *channels);
    // The device side takes its format before setStreamFormats, which may change the description's
    // channels for the stream's own side. The matrix bridges the two counts.
    m_output->setInputStreamFormat(description);
    m_outputMatrix->setOutputBusCount(1);
    m_outputMatrix->setOutputStreamFormat(description);
    m_outputMatrix->setInputBusCount(1);
    if (!setStreamFormats(description, error) || !initialize(error) || !connect(error) ||
        !connectOuputOfEntry(*m_outputMatrix, *m_output, error))
        return false;
    // Comes after the formats and connections, and before setEntryParameters, so a subclass can
    // still adjust the matrix there.
    applyMatrixMap(device->deviceID());
    if (!setEntryParameters(error))
        return false;
    return !wasRunning || start(error);
}

QString VLOutputStream::mapKey(uint32_t deviceID)
{
    // Device 42 gives "Output Device 42 Map". Reading and storing both build the key here;
    // changing its form would orphan maps already stored.
    return QStringLiteral("Output Device %1 Map").arg(deviceID);
}

void VLOutputStream::applyMatrixMap(uint32_t deviceID)
{
    const QVariant stored = VLDefaults::standardUserDefaults().objectForKey(mapKey(deviceID));
    // A stored value that is not a dictionary counts as none, and the search goes on to the map
    // set in this session.
    if (VLValue::isDictionary(stored))
        m_outputMatrix->setChannelMap(VLChannelMap::mapWithState(VLValue::toMap(stored)));
    else if (const auto set = m_setMaps.find(deviceID); set != m_setMaps.end())
        m_outputMatrix->setChannelMap(set->second);
    else
        m_outputMatrix->mapDefault();
}

// ---------------------------------------------------------------------------------------
// Devices

std::optional<VLAudioDevice> VLOutputStream::device()
{
    return m_output ? m_output->device() : std::nullopt;
}

bool VLOutputStream::selectDevice(const VLAudioDevice &device, VLError *error)
{
    // Assemble asks the node for its device again instead of taking this one, so the formats fit
    // whatever the node really settled on. If the node refuses, the graph is not touched.
    return m_output->setDevice(device, error) && assemble(error);
}

bool VLOutputStream::setDevice(const std::optional<VLAudioDevice> &device, VLError *error)
{
    if (!device)
        return false;
    // Recorded before the attempt, so even when it fails the choice stands and a later device
    // notification can try it again.
    m_followsDefault = false;
    m_chosenDevice = device->deviceID();
    return selectDevice(*device, error);
}

bool VLOutputStream::setOutputDeviceToDefault(VLError *error)
{
    const std::optional<VLAudioDevice> device = VLAudioDevice::userDefaultOutputDevice(error);
    if (!device || !selectDevice(*device, error))
        return false;
    // Set only on success: a stream fixed to a device stays fixed to it when the default cannot be
    // taken.
    m_followsDefault = true;
    return true;
}

void VLOutputStream::outputDeviceChanged()
{
    VLError error;
    if (!setOutputDeviceToDefault(&error) && !error.isNull())
        error.alert();
}

void VLOutputStream::reselectDevice()
{
    if (!m_output)
        return;
    std::optional<VLAudioDevice> target;
    if (m_followsDefault) {
        target = VLAudioDevice::userDefaultOutputDevice(nullptr);
    } else {
        // The fallback changes only the target, never m_chosenDevice. Say 42 is chosen and
        // vanishes while 7 is the default: the target becomes 7, and once 42 is back the target is
        // 42 again, which differs from the node's 7 and selects it.
        const VLAudioDevice chosen(m_chosenDevice);
        target = chosen.isValid() && chosen.hasPhysicalOutputs() ? chosen : VLAudioDevice::defaultOutputDevice(nullptr);
    }
    if (!target)
        return;
    const std::optional<VLAudioDevice> current = device();
    bool failed = false;
    // Looks through the backend's open streams for a failed one on our device, since a failure
    // changes neither device, rate nor channel count and would otherwise go unnoticed below.
    for (const auto &s : platform::audiohw::AudioBackend::shared().openStreams())
        failed = failed || (current && s.device == current->deviceID() && s.failed);
    VLError error;
    bool ok = true;
    if (!current || current->deviceID() != target->deviceID()) {
        // The node falls back to the default by itself where the chosen device cannot serve.
        ok = m_followsDefault ? setOutputDeviceToDefault(&error)
                              : selectDevice(VLAudioDevice(m_chosenDevice), &error);
    } else if (failed || target->rate(nullptr) != m_rate ||
               target->knownChannelCount(false, nullptr).value_or(0) != m_channels) {
        // Same device, so only the graph is redone, for instance when 44100 became 48000. An
        // unknown channel count reads as 0, which never equals the count of a successful assemble,
        // so it also ends up here and assemble reports the error.
        ok = assemble(&error);
    }
    if (!ok && !error.isNull())
        error.alert();
}

// ---------------------------------------------------------------------------------------
// Volume and maps

float VLOutputStream::volume()
{
    return m_output->volume();
}

void VLOutputStream::setVolume(float volume)
{
    m_output->setVolume(volume);
}

VLChannelMap VLOutputStream::outputChannelMap()
{
    return m_outputMatrix->channelMap();
}

void VLOutputStream::setOutputChannelMap(const VLChannelMap &map)
{
    // Kept in memory only. A map stored in the defaults for this device still takes precedence at
    // the next assemble.
    if (const std::optional<VLAudioDevice> current = device())
        m_setMaps[current->deviceID()] = map;
    m_outputMatrix->setChannelMap(map);
}

void VLOutputStream::setOutputChannelMapAsDefault()
{
    const std::optional<VLAudioDevice> current = device();
    if (!current)
        return;
    VLDefaults::standardUserDefaults().setObject(m_outputMatrix->channelMap().state(), mapKey(current->deviceID()));
}

VLChannelMap VLOutputStream::outputDeviceChannelMap() const
{
    return m_output->channelMap();
}

void VLOutputStream::setOutputDeviceChannelMap(const VLChannelMap &map)
{
    m_output->setChannelMap(map);
}

static const platform::audiohw::OutputStream *deviceStream(VLHardwareEntry *output)
{
    // A null node, a null unit or a unit of another class all end as null from the cast, which the
    // two meters below turn into 0.
    const auto *hardware = dynamic_cast<platform::audiohw::HardwareIOUnit *>(output ? output->audioUnit() : nullptr);
    return hardware ? hardware->stream() : nullptr;
}

uint64_t VLOutputStream::underruns() const
{
    const platform::audiohw::OutputStream *s = deviceStream(m_output.get());
    return s ? s->underruns() : 0;
}

double VLOutputStream::worstCycleLoad() const
{
    const platform::audiohw::OutputStream *s = deviceStream(m_output.get());
    return s ? s->worstCycleLoad() : 0.0;
}

// ---------------------------------------------------------------------------------------
// Template operations

bool VLOutputStream::addEntries(VLError *)
{
    // The template results are chained in construct and assemble: an override that returns false
    // ends the build at that step, and the later ones do not run.
    return true;
}

bool VLOutputStream::setEntryProperties(VLError *)
{
    return true;
}

bool VLOutputStream::setStreamFormats(VLAudioStreamDescription &, VLError *)
{
    return true;
}

bool VLOutputStream::connect(VLError *)
{
    return true;
}

bool VLOutputStream::setEntryParameters(VLError *)
{
    return true;
}

void VLOutputStream::preRender(uint32_t) {}

bool VLOutputStream::renderAudioToBuffer(VLNativeAudioBuffer &, double)
{
    return false;
}

void VLOutputStream::postRender(VLNativeAudioBuffer &) {}

// ---------------------------------------------------------------------------------------
// Render

bool VLOutputStream::setRenderCallbackForEntry(VLAudioUnitEntry &entry, VLError *error)
{
    // The bare stream pointer travels as user data, so the stream must outlive the callback. The
    // notification pair below uses the same function and pointer, which is what lets a removal
    // match its addition.
    return entry.setRenderCallback(renderCallback, this, error);
}

bool VLOutputStream::addRenderNotificationForEntry(VLAudioUnitEntry &entry, VLError *error)
{
    return entry.addRenderNotification(renderCallback, this, error);
}

bool VLOutputStream::removeRenderNotificationForEntry(VLAudioUnitEntry &entry, VLError *error)
{
    return entry.removeRenderNotification(renderCallback, this, error);
}

namespace {

// Points the view at the list's buffers; false when one has no memory or there are too many.
bool wrapList(VLNativeAudioBuffer &view, const AudioBufferList &list, uint32_t frames)
{
    // A fixed array on the stack keeps the audio thread free of allocation. Each buffer is taken
    // as one channel of floats, so a list of 65 buffers is refused.
    std::array<float *, VLOutputStream::kMaxChannels> channels{};
    if (list.numberBuffers > channels.size())
        return false;
    for (uint32_t b = 0; b < list.numberBuffers; ++b)
        channels[b] = static_cast<float *>(list.buffers[b].data);
    return view.wrap(channels.data(), list.numberBuffers, frames);
}

} // namespace

OSStatus VLOutputStream::renderCallback(void *userData, uint32_t *ioActionFlags, const TimeStamp *timeStamp, uint32_t,
                                        uint32_t frames, AudioBufferList *ioData)
{
    auto *self = static_cast<VLOutputStream *>(userData);
    // Notifications and render requests share this entry and are told apart by flags alone; with
    // neither flag set, the call is a request to fill the buffers.
    if (*ioActionFlags & kRenderPreRender) {
        self->preRender(frames);
        return kNoErr;
    }
    if (*ioActionFlags & kRenderPostRender) {
        if (ioData && wrapList(*self->m_notifyView, *ioData, frames))
            self->postRender(*self->m_notifyView);
        return kNoErr;
    }
    VLNativeAudioBuffer &view = *self->m_renderView;
    // A list that cannot be wrapped is answered with the silence flag instead of an error code,
    // and the subclass is not asked for audio.
    if (!ioData || !wrapList(view, *ioData, frames)) {
        *ioActionFlags |= kRenderOutputIsSilence;
        return kNoErr;
    }
    // Zeroed before the hand-over, so channels or frames the subclass leaves unwritten are silent,
    // and a subclass may add into the buffer instead of overwriting it.
    view.clear();
    if (!self->renderAudioToBuffer(view, timeStamp ? timeStamp->sampleTime : 0.0))
        *ioActionFlags |= kRenderOutputIsSilence;
    return kNoErr;
}
