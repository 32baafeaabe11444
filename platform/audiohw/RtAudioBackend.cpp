/*
 * Lists audio devices through one long-lived RtAudio object and opens each stream on an RtAudio
 * object of its own. Every query re-enumerates through Impl::list() under the mutex, which also
 * adds the null device if no output is found; openStream() lists again to turn a DeviceID into
 * RtAudio's index. An RtStream then carries the start and stop handshake, while RtDirected's
 * static callback connects RtAudio's thread to the client's proc. Errors reach a stream either as
 * exceptions turned into statuses by guarded() or through onRtError(), which finds the stream in
 * t_stream.
 */
#include "RtAudioBackend.h"

#include "NullBackend.h"
#include "VLApplicationLog.h"
#include "VLThreads.h"

#include <RtAudio.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <time.h>

namespace platform::audiohw {

namespace {

const QString kLog = QStringLiteral("Audio");
// These limits are reported for each RtAudio device and enforced, both ends included, by
// setBufferFrames().
constexpr uint32_t kMinBufferFrames = 32;
constexpr uint32_t kMaxBufferFrames = 8192;

// Warnings map to success here; guarded() overrides that when one was actually thrown.
OSStatus statusFor(RtAudioError::Type type)
{
    switch (type) {
    case RtAudioError::WARNING:
    case RtAudioError::DEBUG_WARNING:
        return kHardwareNoError;
    case RtAudioError::NO_DEVICES_FOUND:
    case RtAudioError::INVALID_DEVICE:
        return kHardwareBadDeviceError;
    case RtAudioError::INVALID_PARAMETER:
        return kDeviceUnsupportedFormatError;
    case RtAudioError::INVALID_USE:
        return kHardwareIllegalOperationError;
    default:
        return kHardwareUnspecifiedError;
    }
}

// Runs an RtAudio call; whatever it throws becomes a status, its text logged.
template <typename F>
OSStatus guarded(const char *what, F &&f) noexcept
{
    try {
        f();
        return kHardwareNoError;
    } catch (const RtAudioError &e) {
        VL_LOG_WARNING(kLog, nullptr, QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromStdString(e.getMessage())));
        const OSStatus s = statusFor(e.getType());
        // A thrown warning still cut the call short, so it must not come back as success.
        return s ? s : kHardwareUnspecifiedError;
    } catch (const std::exception &e) {
        VL_LOG_WARNING(kLog, nullptr, QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(e.what())));
        return kHardwareUnspecifiedError;
    } catch (...) {
        VL_LOG_WARNING(kLog, nullptr, QStringLiteral("%1 failed").arg(QLatin1String(what)));
        return kHardwareUnspecifiedError;
    }
}

// ALSA's library writes its complaints (no card, bad configuration) to stderr; we answer
// statuses and log instead.
void silentAlsaErrors(const char *, int, const char *, int, const char *, ...) {}

QString nameOfApi(RtAudio::Api api)
{
    return QString::fromStdString(RtAudio::getApiName(api));
}

// Monotonic, so that a change of the wall clock cannot distort the cycle load measured in leave().
int64_t nowNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What RtAudio's error callback reaches: it carries no user data, so the stream whose call
// or callback runs on this thread is kept here.
class RtFailable {
public:
    virtual ~RtFailable() = default;
    virtual void fail() = 0;
};
// Set for the length of a call() and on each callback by enter(). It is per thread, so streams
// working on different threads do not mark each other failed.
thread_local RtFailable *t_stream = nullptr;

void onRtError(RtAudioError::Type type, const std::string &text);

// One RtAudio object with one stream of either direction.
template <class Base>
class RtStream : public Base, public RtFailable {
public:
    RtStream(std::unique_ptr<RtAudio> rt, DeviceID device, uint32_t channels, double rate, uint32_t frames)
        : Base(device, channels, rate, frames), m_rt(std::move(rt))
    {
        m_channelData.fill(nullptr);
    }

    ~RtStream() override
    {
        // The callback holds a raw pointer to this object, so the stream is stopped, then closed,
        // before the members go away.
        if (isRunning())
            stop(std::chrono::milliseconds(2000));
        call("Closing the stream", [this] {
            if (m_rt->isStreamOpen())
                m_rt->closeStream();
        });
    }

    // RtAudio fills in the buffer size it settled on.
    void openedWith(uint32_t frames) { this->setBufferFrames(frames); }
    RtAudio &rt() { return *m_rt; }
    void fail() override { this->markFailed(); }

    template <typename F>
    OSStatus call(const char *what, F &&f)
    {
        // The previous stream is put back afterwards, so a call made while another stream is
        // current on this thread leaves later errors with the right one.
        RtFailable *previous = t_stream;
        t_stream = this;
        const OSStatus s = guarded(what, std::forward<F>(f));
        t_stream = previous;
        return s;
    }

    OSStatus start() override
    {
        if (this->hasFailed())
            return kHardwareBadDeviceError;
        // Both flags are cleared before the device starts, since the first callback may come
        // before startStream() returns; a stale stop request would make it leave at once.
        m_stopRequested.store(false);
        m_quiet.store(false);
        const OSStatus s = call("Starting the stream", [this] {
            if (!m_rt->isStreamRunning())
                m_rt->startStream();
        });
        if (s != kHardwareNoError)
            return s;
        // RtAudio can report an error through onRtError() instead of throwing, so a clean return
        // alone does not prove that the stream runs.
        return m_rt->isStreamRunning() && !this->hasFailed() ? kHardwareNoError : kHardwareUnspecifiedError;
    }

    OSStatus stop(std::chrono::milliseconds timeout) override
    {
        if (!m_rt->isStreamRunning())
            return kHardwareNoError;
        // The callback acknowledges, so that we know it has left our code before the device
        // is stopped; a device that stopped calling back is aborted instead.
        m_stopRequested.store(true);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Polls every millisecond until the callback has answered, the timeout has passed or the
        // stream has failed. A failed stream may never call back, so it does not use up the whole
        // timeout.
        while (!m_quiet.load() && std::chrono::steady_clock::now() < deadline && !this->hasFailed())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool acknowledged = m_quiet.load();
        call("Stopping the stream", [&] {
            // Checked again because the stream may have ended by itself during the wait.
            if (!m_rt->isStreamRunning())
                return;
            if (acknowledged)
                m_rt->stopStream();
            else
                m_rt->abortStream();
        });
        // The result comes from the stream's actual state, not from the call's status: a stop that
        // raised an error but left the stream stopped counts as success.
        return m_rt->isStreamRunning() ? kHardwareIllegalOperationError : kHardwareNoError;
    }

    bool isRunning() const override { return m_rt->isStreamRunning(); }

protected:
    // The callback's common part: false once a stop was asked (the callback then leaves).
    bool enter(float *data, uint32_t frames)
    {
        // Set on each callback because the audio thread is RtAudio's own and passes through no
        // call().
        t_stream = this;
        if (m_stopRequested.load()) {
            // From here on the client's proc is not entered again until start() clears the
            // request, even if the device keeps calling back.
            m_quiet.store(true);
            return false;
        }
        // Non-interleaved: each channel's frames one after the other.
        for (uint32_t c = 0; c < this->channels(); ++c)
            m_channelData[c] = data + size_t(c) * frames;
        return true;
    }
    // The load is the share of the buffer's duration spent in the proc: 512 frames at 48000 Hz
    // last about 10.7 ms, so 2.67 ms of work gives 0.25.
    void leave(int64_t begin, uint32_t frames)
    {
        m_sampleTime += frames;
        const double period = double(frames) / this->rate();
        this->noteCycleLoad(double(nowNanos() - begin) * 1e-9 / period);
    }

    std::unique_ptr<RtAudio> m_rt;
    std::array<float *, kMaxDeviceChannels> m_channelData;
    // Frames handled so far. It advances after the proc has run, so the proc gets the position of
    // its buffer's first frame; start() does not reset it, and cycles skipped for a stop do not
    // count.
    double m_sampleTime = 0.0;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_quiet{false};
};

// One direction's stream: an output renders into the device's buffer, an input hands the
// captured one on.
template <class Base, class Proc>
class RtDirected : public RtStream<Base> {
    static constexpr bool kInput = std::is_same_v<Base, InputStream>;

public:
    RtDirected(std::unique_ptr<RtAudio> rt, DeviceID device, uint32_t channels, double rate, uint32_t frames,
               Proc proc, void *refCon)
        : RtStream<Base>(std::move(rt), device, channels, rate, frames), m_proc(proc), m_refCon(refCon)
    {
    }

    // RtAudio takes a plain function, so the stream travels as `user`. The pointer must be exactly
    // an RtDirected pointer, as openStream() passes it: with two base classes, a void pointer made
    // from a base could hold another address.
    static int callback(void *output, void *input, unsigned int frames, double, RtAudioStreamStatus status, void *user)
    {
        auto *self = static_cast<RtDirected *>(user);
        auto *samples = static_cast<float *>(kInput ? input : output);
        // Counted before the stop check, so a glitch reported while stopping is included. One
        // callback adds one, however many frames were lost.
        if (status & (kInput ? RTAUDIO_INPUT_OVERFLOW : RTAUDIO_OUTPUT_UNDERFLOW))
            self->countMissedCycles(1);
        if (!samples || !self->enter(samples, frames)) {
            // An output the device plays anyway must be silent.
            if (!kInput && samples)
                std::memset(samples, 0, size_t(frames) * self->channels() * sizeof(float));
            // Zero tells RtAudio to keep going. The callback never ends the stream itself; that is
            // left to stop().
            return 0;
        }
        const int64_t begin = nowNanos();
        self->m_proc(self->m_refCon, self->m_channelData.data(), self->channels(), frames, self->m_sampleTime);
        self->leave(begin, frames);
        return 0;
    }

private:
    const Proc m_proc;
    void *const m_refCon;
};
using RtOutput = RtDirected<OutputStream, RenderProc>;
using RtInput = RtDirected<InputStream, CaptureProc>;

void onRtError(RtAudioError::Type type, const std::string &text)
{
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING)
        return;
    // On RtAudio's thread only the flag; the watcher reports it on the main thread.
    if (t_stream)
        t_stream->fail();
    if (VLMainThread::isMainThread())
        VL_LOG_WARNING(kLog, t_stream, QString::fromStdString(text));
}

} // namespace

// The mutex guards the buffer sizes, the remembered devices and the making of the null device. It
// is not recursive, so code that holds it must not call the public queries, which lock it
// themselves.
struct RtAudioBackend::Impl {
    explicit Impl(RtAudioBackend &owner) : self(owner) {}
    RtAudioBackend &self;
    RtAudio::Api api = RtAudio::UNSPECIFIED;
    std::unique_ptr<RtAudio> lister;   // main thread
    std::unique_ptr<DeviceIDTable> ids;
    // Kept once made, even if a real output appears later, so streams open on it live on.
    std::shared_ptr<NullBackend> null; // listed when no output is
    bool nullLogged = false;
    std::mutex mutex;
    // Sizes set through setBufferFrames(), for both directions of a device. An id without an entry
    // gets kDefaultBufferFrames.
    std::map<DeviceID, uint32_t> bufferFrames;
    int streamCount = 0;

    struct Listed {
        DeviceInfo info;
        // RtAudio's position in the enumeration, used as deviceId when opening; UINT32_MAX marks
        // the null device.
        unsigned index = 0;
        bool isDefaultOutput = false;
        bool isDefaultInput = false;
    };
    // Devices as listed when a stream was opened on them: what a device in use is answered
    // with where it cannot be probed.
    std::map<DeviceID, Listed> opened;

    uint32_t bufferFramesFor(DeviceID id) const
    {
        const auto it = bufferFrames.find(id);
        return it == bufferFrames.end() ? kDefaultBufferFrames : it->second;
    }

    // The listing, with the null device where no output is listed. Caller holds `mutex`.
    OSStatus list(std::vector<Listed> &out)
    {
        out.clear();
        unsigned count = 0;
        if (const OSStatus s = guarded("Listing the audio devices", [&] { count = lister->getDeviceCount(); }); s)
            return s;
        std::map<QString, int> seen;
        for (unsigned i = 0; i < count; ++i) {
            RtAudio::DeviceInfo info;
            // One device that fails to probe is left out without failing the whole listing.
            if (guarded("Probing an audio device", [&] { info = lister->getDeviceInfo(i); }) || !info.probed)
                continue;
            Listed l;
            l.index = i;
            l.info.name = QString::fromStdString(info.name);
            // Devices may share a name, so the id is asked for by name and occurrence: of two
            // devices with the same name, the first passes 0 and the second 1.
            l.info.id = ids->idFor(l.info.name, seen[l.info.name]++);
            l.info.inputChannels = std::min(info.inputChannels, kMaxDeviceChannels);
            l.info.outputChannels = std::min(info.outputChannels, kMaxDeviceChannels);
            l.info.rate = nominalRate(info);
            l.info.bufferFrames = bufferFramesFor(l.info.id);
            l.info.minBufferFrames = kMinBufferFrames;
            l.info.maxBufferFrames = kMaxBufferFrames;
            l.isDefaultOutput = info.isDefaultOutput;
            l.isDefaultInput = info.isDefaultInput;
            out.push_back(std::move(l));
        }
        // Where a device in use cannot be probed, its entry above may be missing or incomplete.
        // The entry remembered from opening it replaces the one listed, or is added if there is
        // none.
        if (!self.probesDevicesInUse()) {
            std::vector<DeviceInfo> infos;
            for (const Listed &l : out)
                infos.push_back(l.info);
            for (DeviceID id : self.answerDevicesInUse(infos)) {
                const auto remembered = opened.find(id);
                if (remembered == opened.end())
                    continue;
                const auto it = std::find_if(out.begin(), out.end(), [id](const Listed &l) { return l.info.id == id; });
                if (it == out.end())
                    out.push_back(remembered->second);
                else
                    *it = remembered->second;
            }
        }
        // This comes after the remembered devices are restored, so an output that is merely busy
        // is not taken for a missing one. Devices with inputs only still bring in the null device,
        // and stay listed beside it.
        if (std::none_of(out.begin(), out.end(), [](const Listed &l) { return l.info.outputChannels > 0; })) {
            if (!null)
                null = NullBackend::createDefault(NullBackend::Clock::Realtime);
            // The listing runs on every query, so the message is given once per backend.
            if (!nullLogged) {
                nullLogged = true;
                VL_LOG_INFO(kLog, nullptr,
                            QStringLiteral("%1 lists no output device: playing to the null device").arg(nameOfApi(api)));
            }
            std::vector<DeviceInfo> nullDevices;
            null->devices(nullDevices);
            for (const DeviceInfo &device : nullDevices) {
                Listed l;
                l.info = device;
                l.index = UINT32_MAX;
                l.isDefaultOutput = true;
                out.push_back(std::move(l));
            }
        }
        return kHardwareNoError;
    }

    // The preferred rate wins, then 48000, then 44100, then the first one listed. With no
    // preference and 32000, 44100 and 96000 on offer, the result is 44100; with no rates at all it
    // is 48000.
    static double nominalRate(const RtAudio::DeviceInfo &info)
    {
        if (info.preferredSampleRate)
            return info.preferredSampleRate;
        for (unsigned rate : {48000u, 44100u})
            if (std::find(info.sampleRates.begin(), info.sampleRates.end(), rate) != info.sampleRates.end())
                return rate;
        return info.sampleRates.empty() ? 48000.0 : double(info.sampleRates.front());
    }

    bool isNull(DeviceID id)
    {
        DeviceInfo ignored;
        return null && null->deviceInfo(id, ignored) == kHardwareNoError;
    }
};

RtAudioBackend::RtAudioBackend() : d(std::make_unique<Impl>(*this)) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
RtAudioBackend::~RtAudioBackend() = default;

std::shared_ptr<AudioBackend> RtAudioBackend::create(const QString &api)
{
    static std::once_flag alsaQuiet;
    // The handler is global to the ALSA library, so it is installed once, before the first RtAudio
    // object can touch ALSA.
    std::call_once(alsaQuiet, [] { snd_lib_error_set_handler(silentAlsaErrors); });

    std::shared_ptr<RtAudioBackend> backend(new RtAudioBackend);
    Impl &m = *backend->d;
    // If the constructor throws, `out` stays as it was, so a null lister below means that no
    // attempt has succeeded yet.
    const auto make = [](RtAudio::Api wanted, std::unique_ptr<RtAudio> &out) {
        return guarded("Opening the audio system", [&] {
            out = std::make_unique<RtAudio>(wanted);
            out->showWarnings(false);
        });
    };
    // A named API is taken without asking for devices, and is the only way to get JACK. If it is
    // not compiled in or fails to open, the automatic choice below takes over.
    if (api == QLatin1String("jack") || api == QLatin1String("alsa") || api == QLatin1String("pulse")) {
        const RtAudio::Api wanted = RtAudio::getCompiledApiByName(api.toStdString());
        if (wanted != RtAudio::UNSPECIFIED && make(wanted, m.lister) == kHardwareNoError)
            m.api = wanted;
    }
    if (!m.lister) {
        // PulseAudio when a server answers with a device, else ALSA.
        std::unique_ptr<RtAudio> pulse;
        unsigned count = 0;
        // Opening is not enough for PulseAudio: without a device it is dropped for ALSA. ALSA is
        // accepted even when empty, since list() then supplies the null device.
        if (make(RtAudio::LINUX_PULSE, pulse) == kHardwareNoError &&
            guarded("Asking PulseAudio for devices", [&] { count = pulse->getDeviceCount(); }) == kHardwareNoError &&
            count > 0) {
            m.lister = std::move(pulse);
            m.api = RtAudio::LINUX_PULSE;
        } else if (make(RtAudio::LINUX_ALSA, m.lister) == kHardwareNoError) {
            m.api = RtAudio::LINUX_ALSA;
        }
    }
    if (!m.lister) {
        VL_LOG_WARNING(kLog, nullptr, QStringLiteral("no audio system could be opened: playing to the null device"));
        // The half-built backend is discarded and the caller gets a plain NullBackend, so the
        // returned object is not always an RtAudioBackend.
        return NullBackend::createDefault(NullBackend::Clock::Realtime);
    }
    // Made only once the API is settled, because the table is built with its name.
    m.ids = std::make_unique<DeviceIDTable>(nameOfApi(m.api));
    VL_LOG_INFO(kLog, nullptr, QStringLiteral("audio devices through %1").arg(nameOfApi(m.api)));
    return backend;
}

QString RtAudioBackend::apiName() const
{
    return nameOfApi(d->api);
}

std::vector<OpenStreamState> RtAudioBackend::openStreams() const
{
    std::vector<OpenStreamState> states = AudioBackend::openStreams();
    std::shared_ptr<NullBackend> null;
    {
        std::lock_guard lock(d->mutex);
        // Only the pointer is copied under the lock. The shared_ptr keeps the null backend alive
        // while it is asked for its streams without the mutex held.
        null = d->null;
    }
    if (null) {
        const std::vector<OpenStreamState> more = null->openStreams();
        states.insert(states.end(), more.begin(), more.end());
    }
    return states;
}

bool RtAudioBackend::probesDevicesInUse() const
{
    // This switches on the use of remembered devices in list(), for ALSA alone.
    return d->api != RtAudio::LINUX_ALSA;
}

OSStatus RtAudioBackend::devices(std::vector<DeviceInfo> &out)
{
    std::lock_guard lock(d->mutex);
    std::vector<Impl::Listed> listed;
    // On failure `out` keeps its former contents; it is cleared only after a successful listing.
    if (const OSStatus s = d->list(listed); s)
        return s;
    out.clear();
    for (const Impl::Listed &l : listed)
        out.push_back(l.info);
    return kHardwareNoError;
}

// The id is looked up in a fresh listing, so a device unplugged since the last query answers
// kHardwareBadDeviceError. The kind of query makes no difference here.
OSStatus RtAudioBackend::deviceInfo(DeviceID id, DeviceInfo &out, DeviceQuery)
{
    std::lock_guard lock(d->mutex);
    std::vector<Impl::Listed> listed;
    if (const OSStatus s = d->list(listed); s)
        return s;
    for (const Impl::Listed &l : listed)
        if (l.info.id == id) {
            out = l.info;
            return kHardwareNoError;
        }
    return kHardwareBadDeviceError;
}

OSStatus RtAudioBackend::defaultOutputDevice(DeviceID &out)
{
    return defaultDevice(false, out);
}

OSStatus RtAudioBackend::defaultInputDevice(DeviceID &out)
{
    return defaultDevice(true, out);
}

// The device the system marks as default for the direction, else the first that has
// channels there.
OSStatus RtAudioBackend::defaultDevice(bool input, DeviceID &out)
{
    std::lock_guard lock(d->mutex);
    std::vector<Impl::Listed> listed;
    if (const OSStatus s = d->list(listed); s)
        return s;
    const auto channels = [input](const Impl::Listed &l) { return input ? l.info.inputChannels : l.info.outputChannels; };
    const auto marked = [input](const Impl::Listed &l) { return input ? l.isDefaultInput : l.isDefaultOutput; };
    const Impl::Listed *pick = nullptr;
    // A marked device replaces an unmarked pick, but not a marked one: from unmarked A, marked B
    // and marked C, B is chosen. A marked device without channels in this direction is passed
    // over.
    for (const Impl::Listed &l : listed)
        if (channels(l) > 0 && (!pick || (marked(l) && !marked(*pick))))
            pick = &l;
    if (!pick)
        return kHardwareBadDeviceError;
    out = pick->info.id;
    return kHardwareNoError;
}

OSStatus RtAudioBackend::setBufferFrames(DeviceID id, bool input, uint32_t frames)
{
    if (d->isNull(id))
        return d->null->setBufferFrames(id, input, frames);
    DeviceInfo info;
    // Must come before the lock below, since deviceInfo() takes the same mutex. It also keeps
    // sizes from being stored for unknown ids.
    if (const OSStatus s = deviceInfo(id, info); s)
        return s;
    if (frames < kMinBufferFrames || frames > kMaxBufferFrames)
        return kHardwareIllegalOperationError;
    std::lock_guard lock(d->mutex);
    // Only remembered here: streams opened later start from it, and those already open keep their
    // size.
    d->bufferFrames[id] = frames;
    return kHardwareNoError;
}

// Opens a stream of type S (RtOutput or RtInput) on a listed device; the null device's own
// where it stands in.
template <class S, class Proc, class Out, class NullOpen>
OSStatus RtAudioBackend::openStream(DeviceID id, bool input, const StreamRequest &request, Proc proc, void *refCon,
                                    Out &out, NullOpen &&openOnNull)
{
    if (!proc)
        return kHardwareIllegalOperationError;
    Impl::Listed device;
    {
        // The lock ends with this block, because the mutex is taken again further down; the copied
        // entry stays valid without it.
        std::lock_guard lock(d->mutex);
        std::vector<Impl::Listed> listed;
        if (const OSStatus s = d->list(listed); s)
            return s;
        const auto it = std::find_if(listed.begin(), listed.end(), [id](const Impl::Listed &l) { return l.info.id == id; });
        if (it == listed.end())
            return kHardwareBadDeviceError;
        device = *it;
    }
    if (device.index == UINT32_MAX) {
        // The null device stands in: its stream registers with this backend too.
        return openOnNull();
    }
    const uint32_t available = input ? device.info.inputChannels : device.info.outputChannels;
    // A request for 0 channels means all the device has in this direction; more than it has is
    // refused, not reduced.
    const uint32_t channels = request.channels ? request.channels : available;
    if (channels == 0 || channels > available)
        return kDeviceUnsupportedFormatError;
    // The request's own size comes first, then the one listed for the device. RtAudio overwrites
    // this variable with the size it really uses, which openedWith() then records.
    unsigned frames = request.bufferFrames ? request.bufferFrames : device.info.bufferFrames;

    std::unique_ptr<RtAudio> rt;
    if (const OSStatus s = guarded("Opening the audio system", [&] {
            rt = std::make_unique<RtAudio>(d->api);
            rt->showWarnings(false);
        });
        s)
        return s;
    // Built before opening, because RtAudio needs the final address for the callback's `user`. The
    // object stays at that address when the unique_ptr is moved to `out`, and any early return
    // below destroys and closes it.
    auto stream = std::make_unique<S>(std::move(rt), id, channels, device.info.rate, frames, proc, refCon);
    RtAudio::StreamParameters parameters;
    parameters.deviceId = device.index;
    parameters.nChannels = channels;
    RtAudio::StreamOptions options;
    // Non-interleaved is what enter() relies on when it splits the buffer into channels.
    options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
    options.priority = 50;
    // JACK needs a client name of its own per RtAudio object.
    options.streamName = QStringLiteral("Zarvo %1").arg(++d->streamCount).toStdString();
    // Goes through the stream's call() rather than guarded() directly, so that an error reported
    // during opening marks this stream failed.
    const OSStatus s = stream->call(input ? "Opening the input stream" : "Opening the output stream", [&] {
        stream->rt().openStream(input ? nullptr : &parameters, input ? &parameters : nullptr, RTAUDIO_FLOAT32,
                                unsigned(device.info.rate), &frames, &S::callback, stream.get(), &options, &onRtError);
    });
    if (s)
        return s;
    // Catches an opening that failed through onRtError() without throwing.
    if (!stream->rt().isStreamOpen() || stream->hasFailed())
        return kHardwareBadDeviceError;
    stream->openedWith(frames);
    {
        std::lock_guard lock(d->mutex);
        // Stored only after a successful opening, for list() to fall back on while the device is
        // busy.
        d->opened[id] = device;
    }
    adopt(*stream, device.info);
    // Assigned last, so on a failure before this point the caller's pointer is untouched.
    out = std::move(stream);
    return kHardwareNoError;
}

OSStatus RtAudioBackend::openOutputStream(DeviceID id, const StreamRequest &request, RenderProc proc, void *refCon,
                                          std::unique_ptr<OutputStream> &out)
{
    // The lambda runs only if the listing gave the null device for this id, and in that case
    // list() has already made d->null.
    return openStream<RtOutput>(id, false, request, proc, refCon, out,
                                [&] { return d->null->openOutputStream(id, request, proc, refCon, out); });
}

OSStatus RtAudioBackend::openInputStream(DeviceID id, const StreamRequest &request, CaptureProc proc, void *refCon,
                                         std::unique_ptr<InputStream> &out)
{
    return openStream<RtInput>(id, true, request, proc, refCon, out,
                               [&] { return d->null->openInputStream(id, request, proc, refCon, out); });
}

} // namespace platform::audiohw
