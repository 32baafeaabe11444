// The audio hardware as Zarvo sees it: devices, the defaults, and output streams with a
// real-time callback. One backend serves the process (AudioBackend::shared), chosen once:
// the null device when ZARVO_AUDIO_API=null, else RtAudio (RtAudioBackend.h), which falls
// back to the null device where it finds no output.
//
// Devices are named by IDs that survive restarts and re-plugging (DeviceIDTable below).
// Every query answers a hardware status: 0 on success, else one of the four-character codes
// below (a device that is not there is kBadDeviceError). No exception leaves a backend.
//
// Threads: device queries and stream opening run on the main thread. A stream's callback
// runs on the backend's own real-time thread and must neither allocate, lock, wait nor
// open files. A stream's stop may wait, bounded by its timeout.
#pragma once

#include "VLDeviceIDTable.h"
#include "audiounit/AudioUnitTypes.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::audiohw {

using audiounit::OSStatus;
using DeviceID = uint32_t;

// Hardware statuses: four-character codes, first character in the high byte.
enum : OSStatus {
    kHardwareNoError = 0,
    kHardwareNotRunningError = OSStatus(VLFourCC("stop")),
    kHardwareUnspecifiedError = OSStatus(VLFourCC("what")),
    kHardwareUnknownPropertyError = OSStatus(VLFourCC("who?")),
    kHardwareBadPropertySizeError = OSStatus(VLFourCC("!siz")),
    kHardwareIllegalOperationError = OSStatus(VLFourCC("nope")),
    kHardwareBadObjectError = OSStatus(VLFourCC("!obj")),
    kHardwareBadDeviceError = OSStatus(VLFourCC("!dev")),
    kHardwareBadStreamError = OSStatus(VLFourCC("!str")),
    kHardwareUnsupportedOperationError = OSStatus(VLFourCC("unop")),
    kDeviceUnsupportedFormatError = OSStatus(VLFourCC("!dat")),
    kDevicePermissionsError = OSStatus(VLFourCC("!hog")),
};

// More channels than this are not used: the stream engine's units take at most 64.
constexpr uint32_t kMaxDeviceChannels = 64;

struct DeviceInfo {
    DeviceID id = 0;
    QString name;
    uint32_t inputChannels = 0;
    uint32_t outputChannels = 0;
    double rate = 0.0;            // nominal, Hz
    uint32_t bufferFrames = 0;    // the I/O buffer a stream gets
    uint32_t minBufferFrames = 0; // the range a buffer size may be set in
    uint32_t maxBufferFrames = 0;
    // Frames the device keeps between its clock and what a stream reads or writes.
    uint32_t inputSafetyOffset = 0;
    uint32_t outputSafetyOffset = 0;
};

// What a query asks for: a backend may fail one question and answer the others (the null
// device's failures are set per question).
enum class DeviceQuery { Any, Name, Rate, Streams, StreamConfiguration, BufferFrames, BufferFrameRange };

// The callback: fill `channels` (channelCount arrays of `frames` floats, non-interleaved);
// `sampleTime` counts the frames the stream played before this cycle. Real-time thread.
using RenderProc = void (*)(void *refCon, float *const *channels, uint32_t channelCount, uint32_t frames,
                            double sampleTime);

// The callback of an input stream: `channels` holds what the device captured this cycle
// (channelCount arrays of `frames` floats, non-interleaved); `sampleTime` counts the frames
// the device captured before this cycle. Real-time thread.
using CaptureProc = void (*)(void *refCon, const float *const *channels, uint32_t channelCount, uint32_t frames,
                             double sampleTime);

class AudioBackend;

// An open stream on one device, either direction. Made by the backend; the destructor of
// the concrete stream stops (bounded) and closes it.
class DeviceStream {
public:
    virtual ~DeviceStream();
    DeviceStream(const DeviceStream &) = delete;
    DeviceStream &operator=(const DeviceStream &) = delete;

    bool isInput() const { return m_input; }
    DeviceID device() const { return m_device; }
    uint32_t channels() const { return m_channels; }
    double rate() const { return m_rate; }
    uint32_t bufferFrames() const { return m_bufferFrames; }

    virtual OSStatus start() = 0;
    // Asks the device to stop and waits at most `timeout` for the callback to finish, then
    // aborts. kNoErr once the callback will not be called again; a stream that could not
    // be stopped answers kHardwareIllegalOperationError and isRunning() stays true.
    virtual OSStatus stop(std::chrono::milliseconds timeout) = 0;
    virtual bool isRunning() const = 0;
    // The device failed under the stream (unplugged, server gone). Set from any thread.
    bool hasFailed() const { return m_failed.load(std::memory_order_relaxed); }
    // The longest callback so far as a share of the cycle (1 = the whole period).
    double worstCycleLoad() const { return m_worstLoad.load(std::memory_order_relaxed); }

protected:
    DeviceStream(bool input, DeviceID device, uint32_t channels, double rate, uint32_t bufferFrames)
        : m_input(input), m_device(device), m_channels(channels), m_rate(rate), m_bufferFrames(bufferFrames)
    {
    }
    void markFailed() { m_failed.store(true, std::memory_order_relaxed); }
    // Real-time safe: one writer (the callback thread).
    void noteCycleLoad(double share)
    {
        if (share > m_worstLoad.load(std::memory_order_relaxed))
            m_worstLoad.store(share, std::memory_order_relaxed);
    }
    void setBufferFrames(uint32_t frames) { m_bufferFrames = frames; }
    // Cycles lost between the device and us: underruns of an output, overruns of an input.
    uint64_t missedCycles() const { return m_missed.load(std::memory_order_relaxed); }
    void countMissedCycles(uint64_t n) { m_missed.fetch_add(n, std::memory_order_relaxed); }

private:
    friend class AudioBackend;
    AudioBackend *m_backend = nullptr;   // registered with while open
    DeviceInfo m_opened;                 // the device as the stream was opened on it
    const bool m_input;
    const DeviceID m_device;
    const uint32_t m_channels;
    const double m_rate;
    uint32_t m_bufferFrames;
    std::atomic<bool> m_failed{false};
    std::atomic<double> m_worstLoad{0.0};
    std::atomic<uint64_t> m_missed{0};
};

// An open output stream: AudioBackend::openOutputStream.
class OutputStream : public DeviceStream {
public:
    // Cycles the device played without our samples (late callbacks, buffer underflows).
    uint64_t underruns() const { return missedCycles(); }

protected:
    OutputStream(DeviceID device, uint32_t channels, double rate, uint32_t bufferFrames)
        : DeviceStream(false, device, channels, rate, bufferFrames)
    {
    }
    void countUnderruns(uint64_t n = 1) { countMissedCycles(n); }
};

// An open input stream: AudioBackend::openInputStream.
class InputStream : public DeviceStream {
public:
    // Cycles the device captured that never reached us (late callbacks, buffer overflows).
    uint64_t overruns() const { return missedCycles(); }

protected:
    InputStream(DeviceID device, uint32_t channels, double rate, uint32_t bufferFrames)
        : DeviceStream(true, device, channels, rate, bufferFrames)
    {
    }
    void countOverruns(uint64_t n = 1) { countMissedCycles(n); }
};

// What a stream wants: the device's own rate, channel count and buffer size where 0.
struct StreamRequest {
    uint32_t channels = 0;
    uint32_t bufferFrames = 0;
};

// The state of one open stream, for the device watcher.
struct OpenStreamState {
    DeviceID device = 0;
    double rate = 0.0;
    bool failed = false;
    bool input = false;
};

class AudioBackend {
public:
    virtual ~AudioBackend();
    AudioBackend(const AudioBackend &) = delete;
    AudioBackend &operator=(const AudioBackend &) = delete;

    // The process's backend, chosen at first use (main thread): see the file comment.
    static AudioBackend &shared();
    // Tests: replaces the shared backend (null: choose again at next use). Only while no
    // stream of the old one is open.
    static void setSharedForTesting(std::shared_ptr<AudioBackend> backend);

    // "null", "pulse", "alsa", "jack".
    virtual QString apiName() const = 0;

    // Every device, in the hardware's order.
    virtual OSStatus devices(std::vector<DeviceInfo> &out) = 0;
    // One device; kHardwareBadDeviceError for an ID that is not there.
    virtual OSStatus deviceInfo(DeviceID id, DeviceInfo &out, DeviceQuery query = DeviceQuery::Any);
    virtual OSStatus defaultOutputDevice(DeviceID &out) = 0;
    virtual OSStatus defaultInputDevice(DeviceID &out) = 0;
    // The buffer size the next stream on the device gets.
    virtual OSStatus setBufferFrames(DeviceID id, bool input, uint32_t frames) = 0;
    // Whether a listing still answers for a device that a stream has open (ALSA's hardware
    // devices cannot be probed while in use: the watcher asks their streams instead).
    virtual bool probesDevicesInUse() const { return true; }

    // Opens a stopped output stream on the device. The callback gets `refCon`.
    virtual OSStatus openOutputStream(DeviceID id, const StreamRequest &request, RenderProc proc, void *refCon,
                                      std::unique_ptr<OutputStream> &out) = 0;
    // Opens a stopped input stream on the device; the callback gets what it captured.
    // Backends without capture answer kHardwareUnsupportedOperationError.
    virtual OSStatus openInputStream(DeviceID id, const StreamRequest &request, CaptureProc proc, void *refCon,
                                     std::unique_ptr<InputStream> &out);

    // The streams open now (any thread).
    virtual std::vector<OpenStreamState> openStreams() const;
    size_t openStreamCount() const { return openStreams().size(); }

protected:
    AudioBackend() = default;
    // A backend hands every stream it opens through here: open streams are listed, so that
    // the watcher can ask them about their device; the stream leaves the list when destroyed.
    // `device`: the device as listed when the stream was opened on it.
    void adopt(DeviceStream &stream, const DeviceInfo &device = {});
    // For a backend that cannot probe a device our own stream holds (ALSA's hardware
    // devices read as absent or without outputs while in use): every such device that a
    // stream holds and that has not failed under it is answered as the stream opened it.
    // A device whose stream failed (unplugged) stays as probed, so that it can be left.
    // Answers the IDs answered so.
    std::vector<DeviceID> answerDevicesInUse(std::vector<DeviceInfo> &listed) const;

private:
    friend class DeviceStream;
    void streamClosed(DeviceStream *stream);

private:
    mutable std::mutex m_streamsMutex;
    std::vector<DeviceStream *> m_streams;
};

// Stable device IDs (VLDeviceIDTable.h), shared with the MIDI layer.
using DeviceIDTable = VLDeviceIDTable;

} // namespace platform::audiohw
