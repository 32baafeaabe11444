// VLHardwareEntry: the hardware input/output node ('auou'/'ahal'/'appl'), for output unless
// made for input. It chooses the device (falling back to the default where the chosen one
// cannot serve), keeps its own channel map and writes it to the unit, and listens to the
// hardware for its whole life: "audioDevicesChanged" when a device comes or goes and
// "audioDeviceChanged" when its device's rate changes, it goes away or its stream fails,
// both posted on the main thread with this node as sender.
#pragma once

#include "VLAudioDevice.h"
#include "VLAudioUnitEntry.h"
#include "VLChannelMap.h"

#include <memory>
#include <optional>

class VLHardwareEntry : public VLAudioUnitEntry {
public:
    VLHardwareEntry();
    ~VLHardwareEntry() override;
    static std::shared_ptr<VLHardwareEntry> create(VLError *error = nullptr);
    static std::shared_ptr<VLHardwareEntry> createForInput(VLError *error = nullptr);
    static std::shared_ptr<VLHardwareEntry> createForOutput(VLError *error = nullptr);
    static ComponentDescription componentDescription();
    QString className() const override { return QStringLiteral("VLHardwareEntry"); }

    bool forInput() const { return m_forInput; }
    float volume() { return valueForParameter(14); }
    void setVolume(float volume) { setValue(volume, 14); }
    bool isRunning() { return boolValueForProperty(2001); }
    // The device in the current-device property; none without a unit or a device.
    std::optional<VLAudioDevice> device();
    const VLChannelMap &channelMap() const { return m_map; }

    // Uses the device, or the default one when it is not valid or has no physical inputs
    // (outputs). NO without a current device, when no usable device exists, when the unit
    // cannot be uninitialized or when the device cannot tell its channels.
    bool setDevice(const VLAudioDevice &device, VLError *error = nullptr);
    // Takes the map's ties and writes them to the unit: an output node one value per device
    // output channel (the lowest input tied to it, or -1), an input node one value per tied
    // output, in order. NO, writing nothing, when the device cannot tell its channels.
    bool setChannelMap(const VLChannelMap &map);
    // YES at once when the unit already runs (does not run); errors "Starting input",
    // "Stopping input".
    bool start(VLError *error = nullptr);
    bool stop(VLError *error = nullptr);

private:
    static std::shared_ptr<VLHardwareEntry> make(bool input, VLError *error);
    void listen();

    bool m_forInput = false;
    VLChannelMap m_map;
    int m_watchToken = 0;
};
