/*
 * Makes the hardware node for one direction, moves it between devices and keeps its channel map
 * and device watch in step with the move. setDevice is the main path: it picks a device that can
 * serve, uninitializes the unit, writes the device property and then installs a default map. A
 * caller that wants its own map must therefore set it after the device. Nothing here initializes
 * the unit again, so that is left to the caller.
 */
#include "VLHardwareEntry.h"

#include "VLFixedEntries.h"
#include "VLNotificationCenter.h"
#include "audiohw/DeviceWatcher.h"
#include "audiohw/HardwareIOUnit.h"

using namespace platform::audiounit;
using platform::audiohw::DeviceWatcher;

VLHardwareEntry::VLHardwareEntry() = default;

VLHardwareEntry::~VLHardwareEntry()
{
    // The watcher's callbacks carry this node's address as the sender, so the registration must
    // not outlive the node.
    if (m_watchToken)
        DeviceWatcher::shared().removeClient(m_watchToken);
}

ComponentDescription VLHardwareEntry::componentDescription()
{
    return VLComponentDescription(kTypeOutput, platform::audiohw::HardwareIOUnit::kSubType, kManufacturerSystem);
}

std::shared_ptr<VLHardwareEntry> VLHardwareEntry::make(bool input, VLError *error)
{
    auto entry = std::make_shared<VLHardwareEntry>();
    entry->m_forInput = input;
    if (!entry->setComponent(dataFromDescription(componentDescription()), QString(), error))
        return nullptr;
    entry->listen();
    return entry;
}

std::shared_ptr<VLHardwareEntry> VLHardwareEntry::create(VLError *error)
{
    return make(false, error);
}

std::shared_ptr<VLHardwareEntry> VLHardwareEntry::createForInput(VLError *error)
{
    return make(true, error);
}

std::shared_ptr<VLHardwareEntry> VLHardwareEntry::createForOutput(VLError *error)
{
    return make(false, error);
}

// The node's two hardware listeners: they only post.
void VLHardwareEntry::listen()
{
    const void *sender = this;
    // Registered with device 0 at first; setDevice puts in the real device once the unit has taken
    // it. The lambdas capture the address only as an identity for observers to filter on and never
    // dereference it.
    m_watchToken = DeviceWatcher::shared().addClient(
        0, [sender] { VLNotificationCenter::defaultCenter().post(QStringLiteral("audioDevicesChanged"), sender); },
        [sender] { VLNotificationCenter::defaultCenter().post(QStringLiteral("audioDeviceChanged"), sender); });
}

std::optional<VLAudioDevice> VLHardwareEntry::device()
{
    if (!audioUnit())
        return std::nullopt;
    const uint32_t id = unsignedIntValueForProperty(kPropertyCurrentDevice);
    if (id == 0)
        return std::nullopt;
    return VLAudioDevice(id);
}

bool VLHardwareEntry::setDevice(const VLAudioDevice &wanted, VLError *error)
{
    if (!device())
        return false;
    // The watch leaves the old device before the switch and moves to the new one only after the
    // property write succeeds, so it never names a device that the unit did not accept.
    if (m_watchToken)
        DeviceWatcher::shared().setClientDevice(m_watchToken, 0);
    std::optional<VLAudioDevice> chosen = wanted;
    // Validity is tested first, so an invalid device is not asked about its channels. An
    // output-only device given to an input node ends up as the default input.
    const bool serves = wanted.isValid() && (m_forInput ? wanted.hasPhysicalInputs() : wanted.hasPhysicalOutputs());
    if (!serves)
        chosen = m_forInput ? VLAudioDevice::defaultInputDevice(error) : VLAudioDevice::defaultOutputDevice(error);
    if (!chosen || !uninitialize(error) ||
        !setObject(chosen->deviceID(), kPropertyCurrentDevice, kGlobal, 0, error))
        return false;
    if (m_watchToken)
        DeviceWatcher::shared().setClientDevice(m_watchToken, chosen->deviceID());
    // A device that cannot tell its channels gives no map (never one sized from the
    // "unknown" answer).
    const std::optional<uint32_t> channels = chosen->knownChannelCount(m_forInput, error);
    if (!channels)
        return false;
    return setChannelMap(VLChannelMap::mapDefaultForCount(*channels));
}

bool VLHardwareEntry::setChannelMap(const VLChannelMap &map)
{
    m_map = map;
    std::vector<int32_t> values;
    // Ties 2 to 0, 3 to 0 and 5 to 1 give the values {2, 5}: one entry per tied output, holding
    // its lowest input. The dereference is sound because a tied output has at least one input.
    if (m_forInput) {
        for (uint32_t output : m_map.tiedOutputs())
            values.push_back(int32_t(*m_map.lowestInputForOutput(output)));
        return setObject(values, kPropertyChannelMap, kOutput, 1);
    }
    const std::optional<VLAudioDevice> current = device();
    if (!current)
        return false;
    const std::optional<uint32_t> channels = current->knownChannelCount(false, nullptr);
    if (!channels)
        return false;
    // Here every device channel needs an entry, tied or not. Ties 0 to 0 and 1 to 1 on a device
    // with 4 outputs give {0, 1, -1, -1}. An input number too big for int32_t also becomes -1.
    for (uint32_t i = 0; i < *channels; ++i) {
        const std::optional<uint32_t> input = m_map.lowestInputForOutput(i);
        values.push_back(input && *input <= uint32_t(INT32_MAX) ? int32_t(*input) : -1);
    }
    return setObject(values, kPropertyChannelMap, kInput, 0);
}

bool VLHardwareEntry::start(VLError *error)
{
    if (isRunning())
        return true;
    AudioUnit *unit = audioUnit();
    // Without a unit the call fails with kParamErr and takes the same error path as a unit that
    // refuses to start.
    const OSStatus s = unit ? unit->start() : kParamErr;
    return s == kNoErr || VLSetError(error, VLBaseError::errorWithCode(s, QStringLiteral("Starting input")));
}

bool VLHardwareEntry::stop(VLError *error)
{
    if (!isRunning())
        return true;
    AudioUnit *unit = audioUnit();
    const OSStatus s = unit ? unit->stop() : kParamErr;
    return s == kNoErr || VLSetError(error, VLBaseError::errorWithCode(s, QStringLiteral("Stopping input")));
}
