// The hardware input/output unit ('auou'/'ahal'/'appl'): the last node of an output graph. It
// plays its input bus through an output stream of the audio backend (AudioBackend.h), and
// captures from the device's inputs through an input stream where input is enabled.
//
// Buses: input element 0 takes what the graph renders (the host sets its format); output
// element 0 is the device side, in the device's format (rate, output channels), set by the
// unit when its device is chosen; output element 1 is the device's input side, stored for
// capture.
//
// Properties (global scope unless said):
//   2000 current device (uint32_t): writable while uninitialized; answers the backend's status
//        for a device that is not there. At first: the default output device. The device
//        side's format is read from the device again whenever the host sets the input format.
//   2001 is running (uint32_t, read-only).
//   2002 channel map (std::vector<int32_t>): on input scope element 0, one value per device
//        channel, the input channel it plays or -1 (none set: channel i plays input i); on
//        output scope element 1 one value per delivered channel, the device input it takes
//        (none set: delivered channel i is device input i).
//   2003 enable I/O (uint32_t, writable while uninitialized): input scope element 1 is the
//        capture side (off at first), output scope element 0 the playing side (on at first).
//   2005 input callback (RenderCallbackStruct, writable while uninitialized): called on the
//        capture thread for every captured slice with bus 1 and the device's sample time;
//        the callee renders output element 1 (AudioUnitRender) to fetch the slice.
//   6    processor load (double, read-only): the last cycles' render time over their period.
//   14   maximum frames per slice and the stream formats: the standard ones; a device cycle
//        longer than a slice is rendered in slices.
// Parameter 14 (global): output volume, 0 to 1, 1 at first; a change is ramped linearly over
// the next render.
//
// Start and stop drive the backend streams, which Initialize opens (each side enabled) and
// Cleanup closes. stop
// closes the callback's gate, waits for a callback still inside the graph, and stops the
// device, all within stopTimeout(); a device that will not stop answers
// kGraphCannotDoInCurrentContextErr and the unit still counts as running. The callback never
// enters the graph again once stop was asked.
//
// Threads: properties, start and stop on the owner's thread, under the host's render lock;
// the callback on the backend's real-time thread, allocating, locking and waiting nothing.
#pragma once

#include "AudioBackend.h"
#include "audiounit/AUBase.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>

namespace platform::audiohw {

class HardwareIOUnit : public audiounit::AUBase {
public:
    static constexpr uint32_t kSubType = VLFourCC("ahal");
    static constexpr audiounit::AudioUnitParameterID kParamVolume = 14;

    explicit HardwareIOUnit(audiounit::ComponentInstance *instance);
    ~HardwareIOUnit() override;

    void PostConstructor() override;
    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Render(uint32_t &ioActionFlags, const audiounit::TimeStamp &timeStamp, uint32_t frames) override;
    uint32_t Version() override { return 0x00010000; }
    std::vector<audiounit::ChannelInfo> SupportedNumChannels() override { return {audiounit::ChannelInfo{-2, -2}}; }
    bool ValidFormat(audiounit::AudioUnitScope scope, audiounit::AudioUnitElement element,
                     const VLAudioStreamDescription &format) override;
    // The device sides (output scope) are the device's own: the host sets only the input.
    bool StreamFormatWritable(audiounit::AudioUnitScope scope, audiounit::AudioUnitElement element) override;
    std::vector<audiounit::AudioUnitParameterID> GetParameterList(audiounit::AudioUnitScope scope) override;
    OSStatus GetParameterInfo(audiounit::AudioUnitScope scope, audiounit::AudioUnitParameterID id,
                              audiounit::ParameterInfo &info) override;
    OSStatus SetParameter(audiounit::AudioUnitParameterID id, audiounit::AudioUnitScope scope,
                          audiounit::AudioUnitElement element, float value, uint32_t bufferOffsetFrames) override;
    OSStatus GetPropertyInfo(audiounit::AudioUnitPropertyID id, audiounit::AudioUnitScope scope,
                             audiounit::AudioUnitElement element, uint32_t &dataSize, bool &writable) override;
    OSStatus GetProperty(audiounit::AudioUnitPropertyID id, audiounit::AudioUnitScope scope,
                         audiounit::AudioUnitElement element, audiounit::PropertyValue &value) override;
    OSStatus SetProperty(audiounit::AudioUnitPropertyID id, audiounit::AudioUnitScope scope,
                         audiounit::AudioUnitElement element, const audiounit::PropertyValue &value) override;

    OSStatus start() override;
    OSStatus stop() override;

    // The backend streams while initialized (underruns, overruns, the cycle's load), else null.
    const OutputStream *stream() const { return m_stream.get(); }
    const InputStream *inputStream() const { return m_inputStream.get(); }
    OSStatus RenderBus(uint32_t &ioActionFlags, const audiounit::TimeStamp &timeStamp, uint32_t bus,
                       uint32_t frames) override;

    // How long stop waits for the device: 2 s. Tests shorten it.
    static std::chrono::milliseconds stopTimeout();
    static void setStopTimeoutForTesting(std::chrono::milliseconds timeout);

private:
    // What the device's callback reaches: it outlives the backend stream, which is closed first.
    struct Gate {
        std::atomic<bool> open{false};
        std::atomic<int> inside{0};
        HardwareIOUnit *unit = nullptr;
    };
    static void deviceCallback(void *refCon, float *const *channels, uint32_t channelCount, uint32_t frames,
                               double sampleTime);
    static void captureCallback(void *refCon, const float *const *channels, uint32_t channelCount, uint32_t frames,
                                double sampleTime);
    void captureDevice(const float *const *channels, uint32_t channelCount, uint32_t frames, double sampleTime);
    void renderDevice(float *const *channels, uint32_t channelCount, uint32_t frames, double sampleTime);
    OSStatus setDevice(DeviceID id);
    bool isRunning() const;

    DeviceID m_device = 0;
    std::unique_ptr<OutputStream> m_stream;
    std::unique_ptr<Gate> m_gate;
    bool m_enableInput = false;
    bool m_enableOutput = true;
    audiounit::RenderCallbackStruct m_inputCallback;
    std::unique_ptr<InputStream> m_inputStream;
    std::unique_ptr<Gate> m_inputGate;
    // The slice being captured, for RenderBus(1): the capture thread's own.
    std::array<const float *, kMaxDeviceChannels> m_captured{};
    uint32_t m_capturedCount = 0;
    audiounit::AudioBufferListStorage m_deviceBuffers;   // records pointing into the device's
    std::array<std::atomic<int32_t>, kMaxDeviceChannels> m_outputMap;
    std::atomic<uint32_t> m_outputMapSize{0};
    std::array<std::atomic<int32_t>, kMaxDeviceChannels> m_inputMap;
    std::atomic<uint32_t> m_inputMapSize{0};
    float m_volume = 1.0f;   // the render thread's, where the last ramp ended
    std::atomic<double> m_load{0.0};
};

// Registers the hardware unit with the component registry. Idempotent.
void AudioHWInit();

} // namespace platform::audiohw
