// VLInputStream: captures a hardware input device. It owns an input-only hardware node
// outside any graph, renders the device's input on every capture cycle and hands the buffer
// with its sample time to its delegate.
//
// Which device: the stream either follows the user's chosen input ("Input Device", set by
// setInputDeviceToDefault) or captures the device given to setDevice. It hears only its own
// node: a vanished device falls back to the default, the chosen one returns when it is back.
// A device change, a new channel map or buffer leave the running state as they found it:
// nothing here opens a microphone that was not open.
//
// The delivered channels are the input node's tied outputs, in order; a map without ties
// delivers nothing and is refused. "Input Device %d Map" keeps the map per device.
//
// Threads: made and changed on the main thread; inputCallback and the delegate's input run
// on the device's capture thread, allocating and locking nothing.
#pragma once

#include "VLAudioDevice.h"
#include "VLAudioStreamDescription.h"
#include "VLChannelMap.h"
#include "audiounit/AudioUnitTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VLHardwareEntry;
class VLInputStream;
class VLNativeAudioBuffer;

class VLInputStreamDelegate {
public:
    virtual ~VLInputStreamDelegate() = default;
    // The capture format or buffer changed; sent after every updateStream.
    virtual bool streamFormatDidChange(VLInputStream &stream, VLError *error) = 0;
    // One captured buffer, on the capture thread.
    virtual void input(const VLNativeAudioBuffer &buffer, double sampleTime) = 0;
    // Sent first when the chosen input device changes.
    virtual void inputDeviceChanged() {}
};

class VLInputStream {
public:
    // Null with the error when the node cannot be made, opened or set up.
    static std::shared_ptr<VLInputStream> createWithDelegate(VLInputStreamDelegate *delegate,
                                                             VLError *error = nullptr);
    ~VLInputStream();
    VLInputStream(const VLInputStream &) = delete;
    VLInputStream &operator=(const VLInputStream &) = delete;

    VLHardwareEntry *input() const { return m_input.get(); }
    std::optional<VLAudioDevice> device();
    // NO for none; otherwise captures this device from now on (no longer following the user's
    // choice).
    bool setDevice(const std::optional<VLAudioDevice> &device, VLError *error = nullptr);
    // Captures the user's chosen input and follows it from now on; takes the map stored for
    // it when that has ties.
    bool setInputDeviceToDefault(VLError *error = nullptr);
    bool followsUserDefault() const { return m_followsDefault; }
    // "Input Device" changed: tells the delegate, then setInputDeviceToDefault, showing a
    // failure.
    void inputDeviceChanged();
    // Sets the node's delivered format and the capture buffer for the device and the map.
    bool updateStream(VLError *error = nullptr);

    bool start(VLError *error = nullptr);
    bool isRunning() const;
    bool stop(VLError *error = nullptr);

    const VLNativeAudioBuffer *buffer() const { return m_view.get(); }
    uint32_t bufferFrames() const { return m_frames; }
    std::optional<VLAudioStreamDescription> streamDescription(VLError *error = nullptr);
    VLChannelMap channelMap() const;
    bool setChannelMap(const VLChannelMap &map, VLError *error = nullptr);
    // The device's capture cycles that never reached us.
    uint64_t overruns() const;

    // The capture thread: renders the node's delivered side into the buffer and hands it on.
    platform::audiounit::OSStatus inputWithFlags(uint32_t *flags, const platform::audiounit::TimeStamp *timeStamp,
                                                 uint32_t bus, uint32_t frames);
    static platform::audiounit::OSStatus inputCallback(void *userData, uint32_t *flags,
                                                       const platform::audiounit::TimeStamp *timeStamp, uint32_t bus,
                                                       uint32_t frames, platform::audiounit::AudioBufferList *);

    static QString mapKey(uint32_t deviceID);

private:
    VLInputStream() = default;
    bool init(VLInputStreamDelegate *delegate, VLError *error);
    bool selectDevice(const VLAudioDevice &device, VLError *error);
    void reselectDevice();
    // Runs `change` with the node stopped, starting it again when it ran.
    bool whileStopped(const std::function<bool(VLError *)> &change, VLError *error);

    VLInputStreamDelegate *m_delegate = nullptr;
    std::shared_ptr<VLHardwareEntry> m_input;
    platform::audiounit::AudioBufferListStorage m_storage;
    std::shared_ptr<VLNativeAudioBuffer> m_view;
    uint32_t m_channels = 0;
    uint32_t m_frames = 0;
    bool m_followsDefault = true;
    uint32_t m_chosenDevice = 0;
    std::vector<int> m_observers;
};
