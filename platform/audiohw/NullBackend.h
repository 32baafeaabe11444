// The null device: devices that exist only in this process, for machines without sound
// hardware (CI, servers) and for tests.
//
// A test sets devices up, changes them at run time (rate, unplug, re-plug, the defaults) and
// makes single questions, stream opening or stopping fail. Streams run on one of two clocks:
//   - Manual: nothing happens until the test calls pump(cycles), which runs that many
//     cycles of every running stream on the calling thread (inputs first in each cycle), or
//     advance(seconds), which runs every cycle due in that time by each device's own clock,
//     in time order;
//   - Realtime: each running stream has a thread that wakes on absolute clock_nanosleep
//     deadlines, one buffer period apart (real-time scheduled where the system allows it);
//     a cycle that ends after its deadline is late and counts as an underrun (with every
//     period it overran).
// What the streams render can be captured: into a buffer per device, sized up front
// (setCapture), or, with ZARVO_NULL_CAPTURE=FILE in the environment, into a float WAVE file
// written by a thread of its own. What input streams capture is a signal the test sets per
// device (setInputSignal, looped; silence without one), or, for the default backend's
// "Null Input", the float WAVE file named by ZARVO_NULL_INPUT.
//
// Threads: configuration and queries from any thread (one mutex, never held while a callback
// runs). Callbacks run on the pumping thread or the clock threads.
#pragma once

#include "AudioBackend.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>

namespace platform::audiohw {

class NullCaptureFile;

class NullBackend : public AudioBackend, public std::enable_shared_from_this<NullBackend> {
public:
    enum class Clock { Manual, Realtime };

    struct DeviceSetup {
        QString name = QStringLiteral("Null Output");
        uint32_t inputChannels = 0;
        uint32_t outputChannels = 2;
        double rate = 48000.0;
        uint32_t bufferFrames = 512;
        uint32_t minBufferFrames = 14;
        uint32_t maxBufferFrames = 4096;
        uint32_t inputSafetyOffset = 0;
        uint32_t outputSafetyOffset = 0;
        // How far the device's clock runs from its nominal rate, in parts per million
        // (advance and the real-time clock).
        double clockSkewPPM = 0.0;
    };

    explicit NullBackend(Clock clock);
    ~NullBackend() override;
    // A backend with one device of the default setup as the default output, "Null Input"
    // (2 channels) as the default input, fed from ZARVO_NULL_INPUT, and the file capture of
    // ZARVO_NULL_CAPTURE when it is set.
    static std::shared_ptr<NullBackend> createDefault(Clock clock);

    Clock clock() const { return m_clock; }

    // --- Devices ---
    // Plugs a device in and answers its ID; a name that was there before gets its old ID.
    DeviceID addDevice(const DeviceSetup &setup);
    // Unplugs it: its open streams fail and are no longer called back. False when absent.
    bool removeDevice(DeviceID id);
    bool setDeviceRate(DeviceID id, double rate);
    // While the default device is unplugged, the first device plugged in of that direction
    // is the default.
    void setDefaultOutputDevice(DeviceID id);
    void setDefaultInputDevice(DeviceID id);
    // Makes one question about a device fail with `status` (0 clears it). Device 0 with
    // DeviceQuery::Any is the device list itself.
    void setFailure(DeviceID id, DeviceQuery query, OSStatus status);
    // Makes opening a stream on the device fail.
    void setOpenFailure(DeviceID id, OSStatus status);
    // While set, a stream on the device does not stop when asked (its stop times out and
    // answers an error); clearing it lets a later stop finish.
    void setStopHangs(DeviceID id, bool hangs);

    // --- Manual clock ---
    // Renders `cycles` buffers of every running stream, on this thread. Answers how many
    // callbacks ran.
    uint64_t pump(uint32_t cycles);
    // Moves the manual clock on by `seconds` and runs every cycle that falls due, earliest
    // first (at the same moment inputs first). Answers how many callbacks ran.
    uint64_t advance(double seconds);

    // --- Capture ---
    // From now on, keeps up to `frames` frames of what streams on the device render (the
    // memory is taken here). 0 stops capturing.
    void setCapture(DeviceID id, uint32_t frames);
    // What was captured so far, [channel][frame].
    std::vector<std::vector<float>> captured(DeviceID id) const;
    // Records every stream's output to a float WAVE file (the first stream decides its
    // channels and rate). False with `error` when the file cannot be made.
    bool setCaptureFile(const QString &path, QString *error = nullptr);

    // --- Input ---
    // What input streams on the device capture from now on, [channel][frame], looped; a
    // channel beyond the signal's captures silence. Empty: silence.
    void setInputSignal(DeviceID id, std::vector<std::vector<float>> signal);
    // Reads a 32-bit float WAVE file (as ZARVO_NULL_CAPTURE writes) as an input signal.
    static bool readSignalFile(const QString &path, std::vector<std::vector<float>> &signal, double *rate,
                               QString *error);

    // --- Test seams ---
    // Called on the rendering thread right before and after each callback (a probe arms
    // itself for the callback only). Plain functions: nothing is allocated on the way.
    using CycleHook = void (*)();
    void setCycleHooks(CycleHook enter, CycleHook leave);

    // --- AudioBackend ---
    QString apiName() const override { return QStringLiteral("null"); }
    OSStatus devices(std::vector<DeviceInfo> &out) override;
    OSStatus deviceInfo(DeviceID id, DeviceInfo &out, DeviceQuery query = DeviceQuery::Any) override;
    OSStatus defaultOutputDevice(DeviceID &out) override;
    OSStatus defaultInputDevice(DeviceID &out) override;
    OSStatus setBufferFrames(DeviceID id, bool input, uint32_t frames) override;
    OSStatus openOutputStream(DeviceID id, const StreamRequest &request, RenderProc proc, void *refCon,
                              std::unique_ptr<OutputStream> &out) override;
    OSStatus openInputStream(DeviceID id, const StreamRequest &request, CaptureProc proc, void *refCon,
                             std::unique_ptr<InputStream> &out) override;

private:
    class Stream;
    template <class Base>
    class Clocked;
    class Output;
    class Input;
    struct Capture;
    struct Signal;
    struct Device {
        DeviceID id = 0;
        DeviceSetup setup;
        bool present = true;
        std::map<DeviceQuery, OSStatus> failures;
        OSStatus openFailure = 0;
        bool stopHangs = false;
        // The current capture is the last; earlier ones stay until the backend goes, since a
        // stream may still be writing into one when it is replaced.
        std::vector<std::shared_ptr<Capture>> captures;
        // Likewise the input inputSignals.
        std::vector<std::shared_ptr<const Signal>> inputSignals;
        Capture *capture() const { return captures.empty() ? nullptr : captures.back().get(); }
    };
    Device *findLocked(DeviceID id);
    const Device *findLocked(DeviceID id) const;
    DeviceInfo infoLocked(const Device &d) const;
    // The default device `id`, or where it is gone the first present device of that direction.
    OSStatus defaultLocked(DeviceID id, bool input, DeviceID &out) const;
    bool stopHangs(DeviceID id) const;
    void failStreamsOf(DeviceID id);
    // What a stream of one direction may open with on `d`: its channels, buffer and rate.
    struct StreamShape {
        uint32_t channels = 0;
        uint32_t frames = 0;
        double rate = 0.0;
        double skew = 0.0;
    };
    static OSStatus streamShapeLocked(const Device *d, DeviceID id, bool input, const StreamRequest &request,
                                      StreamShape &out);
    void addStream(Stream &stream);

    const Clock m_clock;
    DeviceIDTable m_ids{QStringLiteral("null")};
    mutable std::mutex m_mutex;
    std::vector<Device> m_devices;
    DeviceID m_defaultOutput = 0;
    DeviceID m_defaultInput = 0;
    std::vector<Stream *> m_streams;   // open, for pump and unplugging
    std::atomic<int64_t> m_manualNanos{0};   // the manual clock (advance)
    std::shared_ptr<NullCaptureFile> m_file;
    std::atomic<CycleHook> m_enterHook{nullptr};
    std::atomic<CycleHook> m_leaveHook{nullptr};
};

} // namespace platform::audiohw
