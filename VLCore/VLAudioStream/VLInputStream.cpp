/*
 * Captures sound from a hardware input node and hands it to a delegate slice by slice. init
 * enables input, installs the callback and selects the default device. Later changes of device or
 * map run inside whileStopped and end in updateStream, which sets the format, sizes the buffer and
 * initializes the node again before any restart. The callback renders into that same buffer, so it
 * may be resized only while the node is stopped. m_followsDefault decides whether hardware news
 * leads back to the default device or to the one chosen by setDevice.
 */
#include "VLInputStream.h"

#include "VLAudioBuffer.h"
#include "VLAudioStreamErrors.h"
#include "VLDefaults.h"
#include "VLHardwareEntry.h"
#include "VLNotificationCenter.h"
#include "VLValue.h"
#include "audiohw/HardwareIOUnit.h"

using namespace platform::audiounit;

std::shared_ptr<VLInputStream> VLInputStream::createWithDelegate(VLInputStreamDelegate *delegate, VLError *error)
{
    std::shared_ptr<VLInputStream> stream(new VLInputStream);
    // When init fails the half-built stream is destroyed here, so the destructor has to cope with
    // a missing node and an empty observer list.
    return stream->init(delegate, error) ? stream : nullptr;
}

bool VLInputStream::init(VLInputStreamDelegate *delegate, VLError *error)
{
    m_delegate = delegate;
    m_input = VLHardwareEntry::createForInput(error);
    if (!m_input || !m_input->open(error))
        return false;
    // Made once for the largest channel count, so a change of device or map needs no new view;
    // updateStream refuses any count above this limit.
    m_view = VLNativeAudioBuffer::createViewWithCapacity(VLAudioDevice::kMaxChannels);
    // Element 1 is the unit's input side and element 0 its output side, so the node captures and
    // does not play. These settings and the callback come before the device selection, because
    // that selection ends by initializing the unit.
    if (!m_input->setObject(uint32_t(1), kPropertyEnableIO, kScopeInput, 1, error) ||
        !m_input->setObject(uint32_t(0), kPropertyEnableIO, kScopeOutput, 0, error) ||
        !m_input->setInputCallback(inputCallback, this, error) || !setInputDeviceToDefault(error))
        return false;
    VLNotificationCenter &center = VLNotificationCenter::defaultCenter();
    m_observers.push_back(center.addObserver(nullptr, QStringLiteral("Input Device"), nullptr,
                                             [this](const VLNotification &) {
                                                 if (m_followsDefault)
                                                     inputDeviceChanged();
                                             }));
    // Only our own node's news: the playback stream's device is none of our business.
    for (const char *name : {"audioDeviceChanged", "audioDevicesChanged"})
        m_observers.push_back(center.addObserver(nullptr, QLatin1String(name), m_input.get(),
                                                 [this](const VLNotification &) { reselectDevice(); }));
    return true;
}

VLInputStream::~VLInputStream()
{
    // The observers capture this stream's address and go first, so that no notification starts a
    // reselection during teardown. The unit also holds that address as callback data, so it is
    // stopped before the members the callback uses are destroyed.
    for (int token : m_observers)
        VLNotificationCenter::defaultCenter().removeObserver(token);
    if (m_input) {
        m_input->stop(nullptr);
        m_input->uninitialize(nullptr);
    }
}

QString VLInputStream::mapKey(uint32_t deviceID)
{
    // Device 73 gives "Input Device 73 Map", so each device ID keeps its own ties.
    return QStringLiteral("Input Device %1 Map").arg(deviceID);
}

// ---------------------------------------------------------------------------------------
// Devices

std::optional<VLAudioDevice> VLInputStream::device()
{
    return m_input ? m_input->device() : std::nullopt;
}

bool VLInputStream::whileStopped(const std::function<bool(VLError *)> &change, VLError *error)
{
    // Calls may nest. updateStream checks for itself whether the node runs, but inside this method
    // the node is already stopped, so only the outermost call restarts it. If the change fails,
    // the stream stays stopped.
    const bool wasRunning = isRunning();
    if (!stop(error))
        return false;
    const bool changed = change(error);
    // Running again only where it ran: a change never opens a microphone by itself.
    return changed && (!wasRunning || start(error));
}

bool VLInputStream::selectDevice(const VLAudioDevice &wanted, VLError *error)
{
    return whileStopped(
        [&](VLError *e) {
            if (!m_input->uninitialize(e) || !m_input->setDevice(wanted, e))
                return false;
            // The ties kept for the device, when they tie anything.
            const std::optional<VLAudioDevice> chosen = m_input->device();
            const QVariant stored =
                chosen ? VLDefaults::standardUserDefaults().objectForKey(mapKey(chosen->deviceID())) : QVariant();
            // setDevice has just installed a default map, so the stored ties must be applied after
            // it. A stored map without ties is passed over, since updateStream would refuse it for
            // having no channels. updateStream comes last because it takes its channel count from
            // the map.
            if (VLValue::isDictionary(stored)) {
                const VLChannelMap map = VLChannelMap::mapWithState(VLValue::toMap(stored));
                if (!map.tiedOutputs().empty())
                    m_input->setChannelMap(map);
            }
            return updateStream(e);
        },
        error);
}

bool VLInputStream::setDevice(const std::optional<VLAudioDevice> &device, VLError *error)
{
    if (!device)
        return false;
    // The choice is recorded before the selection is tried, so a later reselectDevice aims at this
    // device even if the attempt fails now. Clearing the flag stops "Input Device" notifications
    // from moving the stream.
    m_followsDefault = false;
    m_chosenDevice = device->deviceID();
    return selectDevice(*device, error);
}

bool VLInputStream::setInputDeviceToDefault(VLError *error)
{
    const std::optional<VLAudioDevice> device = VLAudioDevice::userDefaultInputDevice(error);
    if (!device || !selectDevice(*device, error))
        return false;
    // Set only after the selection has succeeded, so a failed attempt leaves the earlier mode in
    // force.
    m_followsDefault = true;
    return true;
}

void VLInputStream::inputDeviceChanged()
{
    // The delegate hears of the change before the switch is tried, so at this point the stream
    // still has its old device.
    if (m_delegate)
        m_delegate->inputDeviceChanged();
    VLError error;
    if (!setInputDeviceToDefault(&error) && !error.isNull())
        error.alert();
}

void VLInputStream::reselectDevice()
{
    if (!m_input)
        return;
    std::optional<VLAudioDevice> target;
    if (m_followsDefault) {
        target = VLAudioDevice::userDefaultInputDevice(nullptr);
    } else {
        const VLAudioDevice chosen(m_chosenDevice);
        // m_chosenDevice is not overwritten by the fallback. If device 5 was chosen and
        // disappears, the default input takes over; once ID 5 is valid with inputs again, the next
        // notification goes back to it.
        target = chosen.isValid() && chosen.hasPhysicalInputs() ? chosen : VLAudioDevice::defaultInputDevice(nullptr);
    }
    if (!target)
        return;
    const std::optional<VLAudioDevice> current = device();
    bool failed = false;
    // Only a failed input stream on the current device counts; failures of output streams or of
    // other devices are ignored.
    for (const auto &s : platform::audiohw::AudioBackend::shared().openStreams())
        failed = failed || (current && s.input && s.device == current->deviceID() && s.failed);
    const auto description = streamDescription(nullptr);
    VLError error;
    bool ok = true;
    // A different target needs the full selection, which also loads that device's stored ties. On
    // the same device a failed stream, an unreadable format or a new rate, such as 48000 against a
    // format of 44100, only needs updateStream, which keeps the present map. In any other case
    // nothing is touched, so plugging in an unrelated device does not interrupt the capture.
    if (!current || current->deviceID() != target->deviceID())
        ok = selectDevice(*target, &error);
    else if (failed || !description || target->rate(nullptr) != description->rate())
        ok = whileStopped([this](VLError *e) { return updateStream(e); }, &error);
    if (!ok && !error.isNull())
        error.alert();
}

// ---------------------------------------------------------------------------------------
// Format and buffer

bool VLInputStream::updateStream(VLError *error)
{
    const std::optional<VLAudioDevice> current = device();
    if (!current)
        return VLSetError(error, VLAudioDeviceError::errorWithCode(platform::audiohw::kHardwareBadDeviceError,
                                                                    QStringLiteral("Retrieving the input device")));
    // There is one stream channel per tied output, however many inputs feed it: ties 0 to 0, 1 to
    // 1 and 2 to 1 make 2 channels.
    const uint32_t channels = uint32_t(m_input->channelMap().tiedOutputs().size());
    if (channels == 0 || channels > VLAudioDevice::kMaxChannels)
        return VLSetError(error, VLAudioUnitError::errorWithCode(kInvalidPropertyValueErr,
                                                                  QStringLiteral("Setting the input channel map")));
    // Size and rate are read before anything is stopped, so a device that cannot answer leaves the
    // node as it was. The negated comparison rejects a NaN rate as well as zero and negative ones.
    const std::optional<uint32_t> frames = current->knownBufferFrames(true, error);
    const double rate = current->rate(error);
    if (!frames || !(rate > 0.0))
        return false;
    const bool wasRunning = isRunning();
    if (!stop(error) || !m_input->uninitialize(error))
        return false;
    const VLAudioStreamDescription description = VLAudioStreamDescription::descriptionWithRate(rate, channels);
    if (!m_input->setObject(description, kPropertyStreamFormat, kScopeOutput, 1, error))
        return false;
    // Each slice of a cycle fits the node's slice and our buffer.
    if (m_input->unsignedIntValueForProperty(kPropertyMaximumFramesPerSlice) < *frames)
        m_input->setObject(*frames, kPropertyMaximumFramesPerSlice, kScopeGlobal, 0, nullptr);
    // The callback writes into this storage, so it is replaced only here, after the stop above. It
    // holds one device buffer of frames for each channel.
    if (!m_storage.allocate(channels, *frames))
        return VLSetError(error, VLAudioUnitError::errorWithCode(kOutOfMemoryErr, QStringLiteral("Allocating the input buffer")));
    m_channels = channels;
    m_frames = *frames;
    if (!m_input->initialize(error))
        return false;
    // Told after the node is initialized and before it restarts, so the delegate can prepare for
    // the new format before the first slice in it arrives.
    if (m_delegate)
        m_delegate->streamFormatDidChange(*this, nullptr);
    return !wasRunning || start(error);
}

std::optional<VLAudioStreamDescription> VLInputStream::streamDescription(VLError *error)
{
    const PropertyValue v = m_input->dataForProperty(kPropertyStreamFormat, kScopeOutput, 1, error);
    // A failed read or a property value of another type both come out as no description, which
    // reselectDevice takes as a reason to rebuild the stream.
    if (const auto *format = std::get_if<VLAudioStreamDescription>(&v))
        return *format;
    return std::nullopt;
}

VLChannelMap VLInputStream::channelMap() const
{
    return m_input->channelMap();
}

bool VLInputStream::setChannelMap(const VLChannelMap &map, VLError *error)
{
    const std::optional<VLAudioDevice> current = device();
    if (!current)
        return VLSetError(error, VLAudioDeviceError::errorWithCode(platform::audiohw::kHardwareBadDeviceError,
                                                                    QStringLiteral("Retrieving the input device")));
    // Nothing tied delivers no channel: refused before anything changes.
    if (map.tiedOutputs().empty())
        return VLSetError(error, VLAudioUnitError::errorWithCode(kInvalidPropertyValueErr,
                                                                  QStringLiteral("Setting the input channel map")));
    // Kept for the way back: if the stream cannot be built with the new map, the old one is
    // restored and the stream rebuilt. The errors of that second attempt are dropped, so the
    // caller sees the one that caused the failure.
    const VLChannelMap before = m_input->channelMap();
    const bool ok = whileStopped(
        [&](VLError *e) {
            m_input->setChannelMap(map);
            if (updateStream(e))
                return true;
            m_input->setChannelMap(before);
            updateStream(nullptr);
            return false;
        },
        error);
    if (!ok)
        return false;
    // Stored only once the stream has been built with it, so selectDevice does not later load a
    // map that failed here.
    VLDefaults::standardUserDefaults().setObject(map.state(), mapKey(current->deviceID()));
    return true;
}

// ---------------------------------------------------------------------------------------
// Running

bool VLInputStream::start(VLError *error)
{
    return m_input->start(error);
}

bool VLInputStream::isRunning() const
{
    return m_input && m_input->isRunning();
}

bool VLInputStream::stop(VLError *error)
{
    return !m_input || m_input->stop(error);
}

uint64_t VLInputStream::overruns() const
{
    // Only a HardwareIOUnit has an input stream that counts overruns. The cast gives null for any
    // other unit and for none, and the answer is then 0.
    const auto *hardware = dynamic_cast<platform::audiohw::HardwareIOUnit *>(m_input ? m_input->audioUnit() : nullptr);
    const platform::audiohw::InputStream *s = hardware ? hardware->inputStream() : nullptr;
    return s ? s->overruns() : 0;
}

OSStatus VLInputStream::inputWithFlags(uint32_t *flags, const TimeStamp *timeStamp, uint32_t bus, uint32_t frames)
{
    AudioUnit *unit = m_input->audioUnit();
    if (!unit || !timeStamp)
        return kUninitializedErr;
    // The storage was sized from the device's buffer in updateStream. With room for 512 frames, a
    // slice of 1024 is refused instead of running past the end.
    if (frames > m_storage.capacityFrames())
        return kTooManyFramesToProcessErr;
    m_storage.prepare(frames);
    AudioBufferList &list = m_storage.list();
    if (const OSStatus s = unit->render(flags, *timeStamp, bus, frames, list); s != kNoErr)
        return s;
    // A fixed array on the stack, so gathering the channel pointers needs no heap allocation
    // inside the callback. Both limits in the loop matter: the list may hold fewer buffers than
    // the array has places.
    std::array<float *, VLAudioDevice::kMaxChannels> channels{};
    for (uint32_t c = 0; c < list.numberBuffers && c < channels.size(); ++c)
        channels[c] = static_cast<float *>(list.buffers[c].data);
    if (!m_view->wrap(channels.data(), std::min<uint32_t>(list.numberBuffers, uint32_t(channels.size())), frames))
        return kParamErr;
    // The view points into m_storage, which the next slice overwrites, so a delegate that needs
    // the samples after this call must copy them.
    if (m_delegate)
        m_delegate->input(*m_view, timeStamp->sampleTime);
    return kNoErr;
}

// The buffer list goes unused because an input callback only announces that frames are ready;
// inputWithFlags fetches them with render. userData is the stream that init passed to
// setInputCallback.
OSStatus VLInputStream::inputCallback(void *userData, uint32_t *flags, const TimeStamp *timeStamp, uint32_t bus,
                                      uint32_t frames, AudioBufferList *)
{
    return static_cast<VLInputStream *>(userData)->inputWithFlags(flags, timeStamp, bus, frames);
}
