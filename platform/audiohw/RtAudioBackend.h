// Real devices through RtAudio (librtaudio, built with JACK, PulseAudio and ALSA).
//
// One API per process, chosen once: PulseAudio when a server answers with at least one
// device (PipeWire serves it on Debian 12), else ALSA; "jack", "pulse" or "alsa" asked by
// name (ZARVO_AUDIO_API) override. An RtAudio object opens one stream, so the backend keeps
// one on the main thread for listing and makes one more per open stream: two streams (the
// workspace's and the open panel's) play at once.
//
// Every RtAudio call is guarded: RtAudioError is caught and its text logged; warnings are
// off. Streams are 32-bit float, non-interleaved, output-only or input-only; the device's
// underflows and overflows are counted.
// An error RtAudio reports on its own thread only marks the stream failed; the device
// watcher notices it on the main thread. When no device with outputs is listed, the null
// device (NullBackend, real-time clock) is listed instead, and that is logged.
#pragma once

#include "AudioBackend.h"

#include <memory>

namespace platform::audiohw {

class RtAudioBackend : public AudioBackend {
public:
    // `api`: "", "pulse", "alsa" or "jack" (anything else: chosen as above).
    static std::shared_ptr<AudioBackend> create(const QString &api);
    ~RtAudioBackend() override;

    QString apiName() const override;
    OSStatus devices(std::vector<DeviceInfo> &out) override;
    OSStatus deviceInfo(DeviceID id, DeviceInfo &out, DeviceQuery query = DeviceQuery::Any) override;
    OSStatus defaultOutputDevice(DeviceID &out) override;
    OSStatus defaultInputDevice(DeviceID &out) override;
    OSStatus setBufferFrames(DeviceID id, bool input, uint32_t frames) override;
    OSStatus openOutputStream(DeviceID id, const StreamRequest &request, RenderProc proc, void *refCon,
                              std::unique_ptr<OutputStream> &out) override;
    OSStatus openInputStream(DeviceID id, const StreamRequest &request, CaptureProc proc, void *refCon,
                             std::unique_ptr<InputStream> &out) override;
    bool probesDevicesInUse() const override;
    // With the null device's streams, when it stands in.
    std::vector<OpenStreamState> openStreams() const override;

    // The buffer size a stream gets unless one was set for its device.
    static constexpr uint32_t kDefaultBufferFrames = 512;

private:
    RtAudioBackend();
    OSStatus defaultDevice(bool input, DeviceID &out);
    template <class S, class Proc, class Out, class NullOpen>
    OSStatus openStream(DeviceID id, bool input, const StreamRequest &request, Proc proc, void *refCon, Out &out,
                        NullOpen &&openOnNull);
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform::audiohw
