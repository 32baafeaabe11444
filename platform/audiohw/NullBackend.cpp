#include "NullBackend.h"

#include "NullCaptureFile.h"
#include "VLApplicationLog.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <time.h>

namespace platform::audiohw {

namespace {

int64_t nowNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleepUntil(int64_t deadline)
{
    timespec ts{time_t(deadline / 1000000000), long(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace

// Frames captured for one device, [channel][frame] in one block taken up front.
struct NullBackend::Capture {
    Capture(uint32_t c, uint32_t f) : channels(c), capacity(f), samples(size_t(c) * f, 0.0f) {}
    const uint32_t channels;
    const uint32_t capacity;
    std::vector<float> samples;
    std::atomic<uint32_t> frames{0};

    // The rendering thread only: one writer.
    void append(const float *const *ch, uint32_t count, uint32_t n)
    {
        const uint32_t at = frames.load(std::memory_order_relaxed);
        const uint32_t take = std::min(n, capacity - at);
        for (uint32_t c = 0; c < std::min(count, channels); ++c)
            std::copy(ch[c], ch[c] + take, samples.begin() + ptrdiff_t(size_t(c) * capacity + at));
        frames.store(at + take, std::memory_order_release);
    }
};

// ---------------------------------------------------------------------------------------
// A stream

class NullBackend::Stream : public OutputStream {
public:
    Stream(std::shared_ptr<NullBackend> backend, DeviceID device, uint32_t channels, double rate, uint32_t frames,
           RenderProc proc, void *refCon, Capture *capture, std::shared_ptr<NullCaptureFile> file)
        : OutputStream(device, channels, rate, frames), m_backend(std::move(backend)), m_proc(proc), m_refCon(refCon),
          m_capture(capture), m_file(std::move(file)), m_memory(size_t(channels) * frames, 0.0f)
    {
        for (uint32_t c = 0; c < channels; ++c)
            m_channels.push_back(m_memory.data() + size_t(c) * frames);
        if (m_file && !m_file->attach(channels, rate)) {
            VL_LOG_WARNING("Audio", this,
                           QStringLiteral("the capture file records another shape; %1 channels at %2 Hz are not recorded")
                               .arg(channels)
                               .arg(rate));
            m_file.reset();
        }
    }

    ~Stream() override
    {
        {
            std::lock_guard lock(m_backend->m_mutex);
            std::erase(m_backend->m_streams, this);
        }
        // A stream that would not stop is stopped now: the hang is a test's, and it is over.
        endThread();
        if (m_file)
            m_file->flush();
    }

    OSStatus start() override
    {
        if (m_running.load())
            return kHardwareNoError;
        if (hasFailed())
            return kHardwareBadDeviceError;
        m_running.store(true);
        if (m_backend->clock() == Clock::Realtime && !m_thread.joinable()) {
            m_quit.store(false);
            m_thread = std::thread([this] { run(); });
        }
        return kHardwareNoError;
    }

    OSStatus stop(std::chrono::milliseconds timeout) override
    {
        if (!m_running.load())
            return kHardwareNoError;
        if (m_backend->stopHangs(device())) {
            // The device does not answer: wait as long as the caller allows, in vain.
            std::unique_lock lock(m_threadMutex);
            m_threadChanged.wait_for(lock, timeout, [] { return false; });
            return kHardwareIllegalOperationError;
        }
        if (!endThread(timeout))
            return kHardwareIllegalOperationError;
        m_running.store(false);
        return kHardwareNoError;
    }

    bool isRunning() const override { return m_running.load(); }

    void fail() { markFailed(); }
    void setCapture(Capture *capture) { m_capture.store(capture, std::memory_order_release); }

    // One callback, on the pumping thread or the clock thread.
    void cycle()
    {
        const uint32_t frames = bufferFrames();
        if (NullBackend::CycleHook enter = m_backend->m_enterHook.load(std::memory_order_relaxed))
            enter();
        m_proc(m_refCon, m_channels.data(), channels(), frames, m_sampleTime);
        if (NullBackend::CycleHook leave = m_backend->m_leaveHook.load(std::memory_order_relaxed))
            leave();
        if (Capture *capture = m_capture.load(std::memory_order_acquire))
            capture->append(m_channels.data(), channels(), frames);
        if (m_file)
            m_file->push(m_channels.data(), channels(), frames);
        m_sampleTime += frames;
    }

private:
    // The clock thread: a cycle per buffer period on absolute deadlines.
    void run()
    {
        pthread_setname_np(pthread_self(), "zarvo-null-clock");
        // As a device's own thread would, where the system allows it (no error otherwise).
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        const int64_t period = int64_t(double(bufferFrames()) * 1e9 / rate());
        int64_t next = nowNanos();
        while (!m_quit.load(std::memory_order_acquire)) {
            sleepUntil(next);
            if (m_quit.load(std::memory_order_acquire))
                break;
            const int64_t begin = nowNanos();
            if (!hasFailed())
                cycle();
            const int64_t end = nowNanos();
            noteCycleLoad(double(end - begin) / double(period));
            const int64_t due = next + period;
            if (end > due) {
                // The device played silence for every period the cycle overran.
                const int64_t missed = (end - due) / period + 1;
                countUnderruns(uint64_t(missed));
                m_sampleTime += double(missed) * bufferFrames();
                next = due + missed * period;
            } else {
                next = due;
            }
        }
        std::lock_guard lock(m_threadMutex);
        m_threadDone = true;
        m_threadChanged.notify_all();
    }

    // Ends the clock thread, waiting at most `timeout`; true when it ended (or never ran).
    bool endThread(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
    {
        if (!m_thread.joinable())
            return true;
        m_quit.store(true, std::memory_order_release);
        std::unique_lock lock(m_threadMutex);
        if (!m_threadChanged.wait_for(lock, timeout, [this] { return m_threadDone; }))
            return false;
        lock.unlock();
        m_thread.join();
        m_threadDone = false;
        return true;
    }

    const std::shared_ptr<NullBackend> m_backend;
    const RenderProc m_proc;
    void *const m_refCon;
    std::atomic<Capture *> m_capture;
    std::shared_ptr<NullCaptureFile> m_file;
    std::vector<float> m_memory;
    std::vector<float *> m_channels;
    double m_sampleTime = 0.0;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::mutex m_threadMutex;
    std::condition_variable m_threadChanged;
    bool m_threadDone = false;
};

// ---------------------------------------------------------------------------------------
// The backend

NullBackend::NullBackend(Clock clock) : m_clock(clock) {}

NullBackend::~NullBackend() = default;

std::shared_ptr<NullBackend> NullBackend::createDefault(Clock clock)
{
    auto backend = std::make_shared<NullBackend>(clock);
    const DeviceID id = backend->addDevice(DeviceSetup{});
    backend->setDefaultOutputDevice(id);
    const QString path = QString::fromLocal8Bit(qgetenv("ZARVO_NULL_CAPTURE"));
    if (!path.isEmpty()) {
        QString error;
        if (!backend->setCaptureFile(path, &error))
            VL_LOG_WARNING("Audio", nullptr, QStringLiteral("ZARVO_NULL_CAPTURE: %1").arg(error));
    }
    return backend;
}

NullBackend::Device *NullBackend::findLocked(DeviceID id)
{
    for (Device &d : m_devices)
        if (d.id == id)
            return &d;
    return nullptr;
}

const NullBackend::Device *NullBackend::findLocked(DeviceID id) const
{
    return const_cast<NullBackend *>(this)->findLocked(id);
}

DeviceID NullBackend::addDevice(const DeviceSetup &setup)
{
    std::lock_guard lock(m_mutex);
    int occurrence = 0;
    for (const Device &d : m_devices)
        if (d.present && d.setup.name == setup.name)
            ++occurrence;
    const DeviceID id = m_ids.idFor(setup.name, occurrence);
    if (Device *d = findLocked(id)) {
        d->setup = setup;
        d->present = true;
        return id;
    }
    Device d;
    d.id = id;
    d.setup = setup;
    m_devices.push_back(std::move(d));
    return id;
}

bool NullBackend::removeDevice(DeviceID id)
{
    {
        std::lock_guard lock(m_mutex);
        Device *d = findLocked(id);
        if (!d || !d->present)
            return false;
        d->present = false;
    }
    failStreamsOf(id);
    return true;
}

void NullBackend::failStreamsOf(DeviceID id)
{
    std::lock_guard lock(m_mutex);
    for (Stream *s : m_streams)
        if (s->device() == id)
            s->fail();
}

bool NullBackend::setDeviceRate(DeviceID id, double rate)
{
    std::lock_guard lock(m_mutex);
    Device *d = findLocked(id);
    if (!d || !(rate > 0.0))
        return false;
    d->setup.rate = rate;
    return true;
}

void NullBackend::setDefaultOutputDevice(DeviceID id)
{
    std::lock_guard lock(m_mutex);
    m_defaultOutput = id;
}

void NullBackend::setDefaultInputDevice(DeviceID id)
{
    std::lock_guard lock(m_mutex);
    m_defaultInput = id;
}

void NullBackend::setFailure(DeviceID id, DeviceQuery query, OSStatus status)
{
    std::lock_guard lock(m_mutex);
    if (id == 0) {
        // The list itself: kept on a pseudo device that is never listed.
        Device *d = findLocked(0);
        if (!d) {
            m_devices.push_back(Device{});
            d = &m_devices.back();
            d->present = false;
        }
        d->failures[query] = status;
        return;
    }
    if (Device *d = findLocked(id))
        d->failures[query] = status;
}

void NullBackend::setOpenFailure(DeviceID id, OSStatus status)
{
    std::lock_guard lock(m_mutex);
    if (Device *d = findLocked(id))
        d->openFailure = status;
}

void NullBackend::setStopHangs(DeviceID id, bool hangs)
{
    std::lock_guard lock(m_mutex);
    if (Device *d = findLocked(id))
        d->stopHangs = hangs;
}

bool NullBackend::stopHangs(DeviceID id) const
{
    std::lock_guard lock(m_mutex);
    const Device *d = findLocked(id);
    return d && d->stopHangs;
}

uint64_t NullBackend::pump(uint32_t cycles)
{
    // Held across the callbacks, so that no stream goes away under them; a callback never
    // calls back into the backend.
    std::lock_guard lock(m_mutex);
    uint64_t calls = 0;
    for (uint32_t i = 0; i < cycles; ++i)
        for (Stream *s : m_streams)
            if (s->isRunning() && !s->hasFailed()) {
                s->cycle();
                ++calls;
            }
    return calls;
}

void NullBackend::setCapture(DeviceID id, uint32_t frames)
{
    std::lock_guard lock(m_mutex);
    Device *d = findLocked(id);
    if (!d)
        return;
    d->captures.push_back(frames ? std::make_shared<Capture>(d->setup.outputChannels, frames) : nullptr);
    for (Stream *s : m_streams)
        if (s->device() == id)
            s->setCapture(d->capture());
}

std::vector<std::vector<float>> NullBackend::captured(DeviceID id) const
{
    std::shared_ptr<Capture> capture;
    {
        std::lock_guard lock(m_mutex);
        if (const Device *d = findLocked(id); d && !d->captures.empty())
            capture = d->captures.back();
    }
    std::vector<std::vector<float>> out;
    if (!capture)
        return out;
    const uint32_t frames = capture->frames.load(std::memory_order_acquire);
    for (uint32_t c = 0; c < capture->channels; ++c) {
        const auto begin = capture->samples.begin() + ptrdiff_t(size_t(c) * capture->capacity);
        out.emplace_back(begin, begin + frames);
    }
    return out;
}

bool NullBackend::setCaptureFile(const QString &path, QString *error)
{
    auto file = NullCaptureFile::create(path, error);
    if (!file)
        return false;
    std::lock_guard lock(m_mutex);
    m_file = std::move(file);
    return true;
}

void NullBackend::setCycleHooks(CycleHook enter, CycleHook leave)
{
    m_enterHook.store(enter);
    m_leaveHook.store(leave);
}

DeviceInfo NullBackend::infoLocked(const Device &d) const
{
    DeviceInfo info;
    info.id = d.id;
    info.name = d.setup.name;
    info.inputChannels = d.setup.inputChannels;
    info.outputChannels = d.setup.outputChannels;
    info.rate = d.setup.rate;
    info.bufferFrames = d.setup.bufferFrames;
    info.minBufferFrames = d.setup.minBufferFrames;
    info.maxBufferFrames = d.setup.maxBufferFrames;
    return info;
}

OSStatus NullBackend::devices(std::vector<DeviceInfo> &out)
{
    std::lock_guard lock(m_mutex);
    if (const Device *list = findLocked(0))
        if (auto it = list->failures.find(DeviceQuery::Any); it != list->failures.end() && it->second)
            return it->second;
    out.clear();
    for (const Device &d : m_devices)
        if (d.present && d.id != 0)
            out.push_back(infoLocked(d));
    return kHardwareNoError;
}

OSStatus NullBackend::deviceInfo(DeviceID id, DeviceInfo &out, DeviceQuery query)
{
    std::lock_guard lock(m_mutex);
    const Device *d = findLocked(id);
    if (!d || !d->present || id == 0)
        return kHardwareBadDeviceError;
    for (DeviceQuery q : {query, DeviceQuery::Any})
        if (auto it = d->failures.find(q); it != d->failures.end() && it->second)
            return it->second;
    out = infoLocked(*d);
    return kHardwareNoError;
}

OSStatus NullBackend::defaultOutputDevice(DeviceID &out)
{
    std::lock_guard lock(m_mutex);
    return defaultLocked(m_defaultOutput, false, out);
}

OSStatus NullBackend::defaultInputDevice(DeviceID &out)
{
    std::lock_guard lock(m_mutex);
    return defaultLocked(m_defaultInput, true, out);
}

OSStatus NullBackend::defaultLocked(DeviceID id, bool input, DeviceID &out) const
{
    // As a sound server does, the default moves to the first device left when its own goes.
    const Device *d = findLocked(id);
    if (!d || !d->present)
        d = nullptr;
    for (const Device &candidate : m_devices)
        if (!d && candidate.present && candidate.id != 0 &&
            (input ? candidate.setup.inputChannels : candidate.setup.outputChannels) > 0)
            d = &candidate;
    if (!d)
        return kHardwareBadDeviceError;
    out = d->id;
    return kHardwareNoError;
}

OSStatus NullBackend::setBufferFrames(DeviceID id, bool, uint32_t frames)
{
    std::lock_guard lock(m_mutex);
    Device *d = findLocked(id);
    if (!d || !d->present)
        return kHardwareBadDeviceError;
    if (auto it = d->failures.find(DeviceQuery::BufferFrames); it != d->failures.end() && it->second)
        return it->second;
    if (frames < d->setup.minBufferFrames || frames > d->setup.maxBufferFrames)
        return kHardwareIllegalOperationError;
    d->setup.bufferFrames = frames;
    return kHardwareNoError;
}

OSStatus NullBackend::openOutputStream(DeviceID id, const StreamRequest &request, RenderProc proc, void *refCon,
                                       std::unique_ptr<OutputStream> &out)
{
    if (!proc)
        return kHardwareIllegalOperationError;
    Capture *capture = nullptr;
    std::shared_ptr<NullCaptureFile> file;
    uint32_t channels = 0;
    uint32_t frames = 0;
    double rate = 0.0;
    {
        std::lock_guard lock(m_mutex);
        const Device *d = findLocked(id);
        if (!d || !d->present || id == 0)
            return kHardwareBadDeviceError;
        if (d->openFailure)
            return d->openFailure;
        channels = request.channels ? request.channels : d->setup.outputChannels;
        if (channels == 0 || channels > std::min(d->setup.outputChannels, kMaxDeviceChannels))
            return kDeviceUnsupportedFormatError;
        frames = request.bufferFrames ? request.bufferFrames : d->setup.bufferFrames;
        if (frames == 0 || frames > d->setup.maxBufferFrames)
            return kDeviceUnsupportedFormatError;
        rate = d->setup.rate;
        capture = d->capture();
        file = m_file;
    }
    auto stream = std::make_unique<Stream>(shared_from_this(), id, channels, rate, frames, proc, refCon, capture,
                                           std::move(file));
    adopt(*stream);
    {
        std::lock_guard lock(m_mutex);
        m_streams.push_back(stream.get());
    }
    out = std::move(stream);
    return kHardwareNoError;
}

} // namespace platform::audiohw
