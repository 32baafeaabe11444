// VLOutputStream: a graph stream that ends in the hardware output: an output matrix
// (VLMixerEntry) feeding the hardware node (VLHardwareEntry). It builds the graph once
// (construct) and re-assembles it for the device's rate and channel count (assemble),
// leaving the middle to subclasses through the template operations below, in this order:
// addEntries, setEntryProperties, setStreamFormats, connect, setEntryParameters. It owns the
// render callback that turns render calls and render notifications into preRender,
// renderAudioToBuffer and postRender.
//
// Which device: a stream either follows the user's chosen output ("Output Device", set by
// setOutputDeviceToDefault) or plays on the device given to setDevice. It hears only its own
// hardware node: when that node's device changes rate, goes away or fails, or the device
// list changes, the stream re-selects: a vanished device falls back to the default, the
// chosen one returns when it is back, and a new rate or channel count re-assembles. Only a
// stream that follows the user's choice moves on "Output Device".
//
// The output matrix's map after every assemble: the one stored under "Output Device %d Map"
// for the device (setOutputChannelMapAsDefault), else the last one set on that device with
// setOutputChannelMap, else input i to output i; ties beyond the channel counts drop.
//
// Threads: made, built and changed on the main thread, where the device watcher posts.
// renderCallback runs on the audio thread; the render lock is not taken here (the playback
// stream takes it around each cycle). A subclass stops the stream (tearDown) in its own
// destructor, before its nodes and its overrides go.
#pragma once

#include "VLAudioDevice.h"
#include "VLAudioStreamDescription.h"
#include "VLChannelMap.h"
#include "VLStream.h"

#include <map>
#include <memory>
#include <optional>

class VLAudioUnitEntry;
class VLHardwareEntry;
class VLMixerEntry;
class VLNativeAudioBuffer;

class VLOutputStream : public VLStream {
public:
    // Most channels a stream plays (what the engine's units take).
    static constexpr uint32_t kMaxChannels = 64;

    // Makes a stream of class T (VLOutputStream itself plays silence) and runs its init; null
    // with the error when that fails.
    template <class T = VLOutputStream>
    static std::shared_ptr<T> make(VLError *error = nullptr)
    {
        auto stream = std::make_shared<T>();
        return stream->init(error) ? stream : nullptr;
    }

    VLOutputStream();
    ~VLOutputStream() override;

    // The graph, the hardware output node and the output matrix; then listens.
    virtual bool init(VLError *error = nullptr);
    // Builds the graph once: nodes, subclass nodes, set-up, the default device (assembles).
    bool construct(VLError *error = nullptr);
    // Formats and connects the graph for the current device; keeps the running state.
    virtual bool assemble(VLError *error = nullptr);

    double rate() const { return m_rate; }
    float volume();
    void setVolume(float volume);
    VLHardwareEntry *output() const { return m_output.get(); }
    VLMixerEntry *outputMatrix() const { return m_outputMatrix.get(); }
    VLChannelMap outputChannelMap();
    // Also remembered for the device, so that a re-assembly keeps it.
    void setOutputChannelMap(const VLChannelMap &map);
    // Stores the matrix's map under "Output Device %d Map" for the current device.
    void setOutputChannelMapAsDefault();
    VLChannelMap outputDeviceChannelMap() const;
    void setOutputDeviceChannelMap(const VLChannelMap &map);

    std::optional<VLAudioDevice> device();
    // NO for none; otherwise plays on this device from now on (no longer following the
    // user's choice) and assembles.
    bool setDevice(const std::optional<VLAudioDevice> &device, VLError *error = nullptr);
    // Plays on the user's chosen output and follows it from now on.
    bool setOutputDeviceToDefault(VLError *error = nullptr);
    bool followsUserDefault() const { return m_followsDefault; }
    // "Output Device" changed: setOutputDeviceToDefault, showing a failure.
    void outputDeviceChanged();

    bool setRenderCallbackForEntry(VLAudioUnitEntry &entry, VLError *error = nullptr);
    bool addRenderNotificationForEntry(VLAudioUnitEntry &entry, VLError *error = nullptr);
    bool removeRenderNotificationForEntry(VLAudioUnitEntry &entry, VLError *error = nullptr);
    // User data: the stream. Pre-render: preRender(frames); post-render: postRender(buffer);
    // a render request: the buffers wrapped (no copy, no allocation), zeroed, and handed to
    // renderAudioToBuffer, whose NO adds the output-is-silence flag. Answers 0.
    static platform::audiounit::OSStatus renderCallback(void *userData, uint32_t *ioActionFlags,
                                                        const platform::audiounit::TimeStamp *timeStamp,
                                                        uint32_t busNumber, uint32_t frames,
                                                        platform::audiounit::AudioBufferList *ioData);

    // The device stream's late cycles since it opened (0 without one), and its longest
    // cycle as a share of the period.
    uint64_t underruns() const;
    double worstCycleLoad() const;

protected:
    // --- Template operations (base: YES, nothing done) ---
    virtual bool addEntries(VLError *error);
    virtual bool setEntryProperties(VLError *error);
    // May change the description's channels to the stream's own; sets the subclass's formats
    // and the matrix's input.
    virtual bool setStreamFormats(VLAudioStreamDescription &description, VLError *error);
    virtual bool connect(VLError *error);
    virtual bool setEntryParameters(VLError *error);
    // --- Render thread ---
    virtual void preRender(uint32_t frames);
    // NO means silence.
    virtual bool renderAudioToBuffer(VLNativeAudioBuffer &buffer, double sampleTime);
    virtual void postRender(VLNativeAudioBuffer &buffer);

    // Stops and uninitializes; subclasses call it first in their destructors.
    void tearDown();

private:
    bool selectDevice(const VLAudioDevice &device, VLError *error);
    // Heard from the node: re-select or re-assemble where something changed for us.
    void reselectDevice();
    void applyMatrixMap(uint32_t deviceID);
    static QString mapKey(uint32_t deviceID);

    std::shared_ptr<VLHardwareEntry> m_output;
    std::shared_ptr<VLMixerEntry> m_outputMatrix;
    double m_rate = 0.0;
    uint32_t m_channels = 0;
    bool m_followsDefault = true;
    uint32_t m_chosenDevice = 0;
    std::map<uint32_t, VLChannelMap> m_setMaps;
    std::vector<int> m_observers;
    // Views for the render thread, made once: one for render requests, one for notifications.
    std::shared_ptr<VLNativeAudioBuffer> m_renderView;
    std::shared_ptr<VLNativeAudioBuffer> m_notifyView;
};
