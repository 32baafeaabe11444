/*
 * Simulates audio devices without hardware: an open stream calls its render or capture procedure
 * from a clock thread of its own, or when pump or advance is called. A stream copies its shape
 * from the device when it is opened and keeps it. Both directions share the Clocked template for
 * start, stop and timing, and supply the exchange of one cycle: inputs read a looped signal,
 * outputs may be recorded in memory or to a file. m_mutex guards the devices and the list of open
 * streams, while signals, captures and hooks reach running cycles through atomic pointers.
 */
#include "NullBackend.h"

#include "NullCaptureFile.h"
#include "VLApplicationLog.h"

#include <QByteArray>
#include <QFile>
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

// Reads the same clock that sleepUntil waits on, so deadlines worked out from it can be slept on
// directly.
int64_t nowNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleepUntil(int64_t deadline)
{
    // Split into whole seconds and the rest: 2500000000 becomes 2 s and 500000000 ns.
    timespec ts{time_t(deadline / 1000000000), long(deadline % 1000000000)};
    // The deadline is absolute, so after a signal the same wait is simply repeated, with no
    // remaining time to work out. A deadline already past returns at once.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace

// Frames captured for one device, [channel][frame] in one block taken up front.
struct NullBackend::Capture {
    Capture(uint32_t c, uint32_t f) : channels(c), capacity(f), samples(size_t(c) * f, 0.0f) {}
    const uint32_t channels;
    const uint32_t capacity;
    // Channel c begins at c * capacity: with room for 1000 frames, channel 1 starts at sample 1000
    // however few have been captured.
    std::vector<float> samples;
    // Samples below this count are not written again, which lets captured() read them while the
    // stream goes on.
    std::atomic<uint32_t> frames{0};

    // The rendering thread only: one writer.
    void append(const float *const *ch, uint32_t count, uint32_t n)
    {
        const uint32_t at = frames.load(std::memory_order_relaxed);
        // Takes what still fits: with a capacity of 1000 and 900 frames held, a cycle of 256 adds
        // its first 100, and later cycles add nothing.
        const uint32_t take = std::min(n, capacity - at);
        // Channels the stream does not have stay silent, as the block starts out zeroed.
        for (uint32_t c = 0; c < std::min(count, channels); ++c)
            std::copy(ch[c], ch[c] + take, samples.begin() + ptrdiff_t(size_t(c) * capacity + at));
        // Stored after the samples, so that the acquire load in captured() never counts frames
        // whose samples are not visible yet.
        frames.store(at + take, std::memory_order_release);
    }
};

// A signal input streams capture, [channel][frame], looped.
struct NullBackend::Signal {
    std::vector<std::vector<float>> channels;
    // The length of the shortest channel, so an index below it is valid in each of them. It is
    // settled before a stream is given the signal.
    size_t frames = 0;
};

// ---------------------------------------------------------------------------------------
// Streams

// The backend's view of an open stream of either direction.
class NullBackend::Stream {
public:
    virtual ~Stream() = default;
    virtual DeviceStream &base() = 0;
    // One callback, on the pumping thread or the clock thread.
    virtual void cycle() = 0;
    // After this the stream gets no new cycles, yet isRunning stays true until stop is called.
    virtual void fail() = 0;
    // The manual clock's moment of the next cycle (advance), in nanoseconds.
    double due = 0.0;
    // 512 frames at 48000 Hz give about 10666667 ns; a skew above 1 is a faster device clock and
    // shortens that.
    double period() { return double(base().bufferFrames()) * 1e9 / base().rate() / skew; }
    double skew = 1.0;   // the device's clock over its nominal rate
};

// The clock and the lifetime both directions share: start, stop, the clock thread.
template <class Base>
class NullBackend::Clocked : public Base, public NullBackend::Stream {
public:
    Clocked(std::shared_ptr<NullBackend> backend, DeviceID device, uint32_t channels, double rate, uint32_t frames,
            double skewPPM)
        : Base(device, channels, rate, frames), m_backend(std::move(backend)), m_memory(size_t(channels) * frames, 0.0f)
    {
        // Parts per million over the nominal rate: 100 gives 1.0001.
        skew = 1.0 + skewPPM * 1e-6;
        // Pointers into the one block, which is not resized afterwards, so they hold for the life
        // of the stream.
        for (uint32_t c = 0; c < channels; ++c)
            m_channels.push_back(m_memory.data() + size_t(c) * frames);
    }

    // Leaves the backend's list and ends the thread: the most derived destructor calls it
    // first, while its own members still exist.
    void close()
    {
        {
            // pump and advance hold this mutex across their callbacks, so once the stream is off
            // the list no manual cycle can reach it.
            std::lock_guard lock(m_backend->m_mutex);
            std::erase(m_backend->m_streams, static_cast<Stream *>(this));
        }
        // A stream that would not stop is stopped now: the hang is a test's, and it is over.
        endThread();
    }

    DeviceStream &base() override { return *this; }
    void fail() override { this->markFailed(); }

    OSStatus start() override
    {
        if (m_running.load())
            return kHardwareNoError;
        // A stream whose device went away is not started again; the host has to open a new one.
        if (this->hasFailed())
            return kHardwareBadDeviceError;
        // An output is asked for its first buffer at once; an input delivers after one.
        due = double(m_backend->m_manualNanos.load()) + (this->isInput() ? period() : 0.0);
        // Set after `due`, because advance goes by `due` as soon as the stream counts as running.
        m_running.store(true);
        // With the manual clock there is no thread, and cycles run on the thread that calls pump
        // or advance.
        if (m_backend->clock() == Clock::Realtime && !m_thread.joinable()) {
            // endThread left this set, and a new thread that found it so would end at once.
            m_quit.store(false);
            m_thread = std::thread([this] { run(); });
        }
        return kHardwareNoError;
    }

    OSStatus stop(std::chrono::milliseconds timeout) override
    {
        if (!m_running.load())
            return kHardwareNoError;
        // Takes the backend's mutex, which is not recursive, so stop must not be called from a
        // callback that pump or advance is running.
        if (m_backend->stopHangs(this->device())) {
            // The device does not answer: wait as long as the caller allows, in vain.
            std::unique_lock lock(m_threadMutex);
            // The condition is never true, so neither a wakeup nor a notification cuts the wait
            // short. The stream goes on running, and its thread with it.
            m_threadChanged.wait_for(lock, timeout, [] { return false; });
            return kHardwareIllegalOperationError;
        }
        if (!endThread(timeout))
            return kHardwareIllegalOperationError;
        // Cleared once the thread has ended; after a timeout the stream still counts as running
        // and stop can be tried again.
        m_running.store(false);
        return kHardwareNoError;
    }

    bool isRunning() const override { return m_running.load(); }

    void cycle() override
    {
        // The procedure is told the sample time of the cycle's first frame, so the time moves on
        // afterwards: with 512 frames the calls get 0, 512 and 1024. start does not reset it, so
        // it carries on after a stop.
        exchange(this->bufferFrames());
        m_sampleTime += this->bufferFrames();
    }

protected:
    // The cycle's own work: play (output) or capture (input) `frames` frames.
    virtual void exchange(uint32_t frames) = 0;
    // Cycles the device ran without us.
    virtual void countLate(uint64_t cycles) = 0;

    void callHook(std::atomic<CycleHook> &hook)
    {
        // Loaded once into a local, so a hook cleared between the test and the call cannot turn
        // into a call through null.
        if (CycleHook h = hook.load(std::memory_order_relaxed))
            h();
    }

    // Keeps the backend, and with it the captures and signals that streams point to, alive until
    // the last stream is gone.
    const std::shared_ptr<NullBackend> m_backend;
    std::vector<float> m_memory;
    std::vector<float *> m_channels;
    double m_sampleTime = 0.0;

private:
    // The clock thread: a cycle per buffer period on absolute deadlines.
    void run()
    {
        pthread_setname_np(pthread_self(), "zarvo-null-clock");
        // As a device's own thread would, where the system allows it (no error otherwise).
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        // Fixed for the life of the thread, with the fraction of a nanosecond dropped.
        const int64_t period = int64_t(this->period());
        // The first deadline is the present moment, so the first cycle comes without a wait.
        int64_t next = nowNanos();
        while (!m_quit.load(std::memory_order_acquire)) {
            sleepUntil(next);
            // Tested again after the sleep, so a stop asked for meanwhile does not get one more
            // cycle.
            if (m_quit.load(std::memory_order_acquire))
                break;
            const int64_t begin = nowNanos();
            // A failed stream keeps its clock ticking without callbacks, and its thread can still
            // be ended as usual.
            if (!this->hasFailed())
                cycle();
            const int64_t end = nowNanos();
            this->noteCycleLoad(double(end - begin) / double(period));
            const int64_t nextDue = next + period;
            // With a period of 10 ms, a cycle due at 0 that ends at 25 is 15 past the next
            // deadline: missed is 15 / 10 + 1 = 2 and `next` becomes 30. The deadlines at 10 and
            // 20 count as late, and later cycles stay on the same grid.
            if (end > nextDue) {
                // The device ran without us for every period the cycle overran.
                const int64_t missed = (end - nextDue) / period + 1;
                countLate(uint64_t(missed));
                // The device's time went on during the missed periods, so the next callback's
                // sample time jumps by their frames and shows the gap.
                m_sampleTime += double(missed) * this->bufferFrames();
                next = nextDue + missed * period;
            } else {
                next = nextDue;
            }
        }
        std::lock_guard lock(m_threadMutex);
        // Set under the mutex, so endThread cannot miss the notification between testing the flag
        // and going to sleep.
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
        // Waits for a flag because std::thread has no join with a timeout. After a timeout the
        // thread stays joinable and m_quit stays set, so a later call can still collect it.
        if (!m_threadChanged.wait_for(lock, timeout, [this] { return m_threadDone; }))
            return false;
        lock.unlock();
        m_thread.join();
        // Reset for the next start, whose thread would otherwise seem to have ended already.
        m_threadDone = false;
        return true;
    }

    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::mutex m_threadMutex;
    std::condition_variable m_threadChanged;
    bool m_threadDone = false;
};

class NullBackend::Output : public Clocked<OutputStream> {
public:
    Output(std::shared_ptr<NullBackend> backend, DeviceID device, uint32_t channels, double rate, uint32_t frames,
           double skewPPM, RenderProc proc, void *refCon, Capture *capture, std::shared_ptr<NullCaptureFile> file)
        : Clocked(std::move(backend), device, channels, rate, frames, skewPPM), m_proc(proc), m_refCon(refCon),
          m_capture(capture), m_file(std::move(file))
    {
        // A stream the file does not accept still opens and plays; it is merely left out of the
        // recording.
        if (m_file && !m_file->attach(channels, rate)) {
            VL_LOG_WARNING("Audio", this,
                           QStringLiteral("the capture file records another shape; %1 channels at %2 Hz are not recorded")
                               .arg(channels)
                               .arg(rate));
            m_file.reset();
        }
    }

    ~Output() override
    {
        // Ends the cycles before the flush, so that the last one is in the file. It also has to
        // run while exchange is still this class's, because the clock thread calls it.
        close();
        if (m_file)
            m_file->flush();
    }

    // May be called while a cycle is running: the device keeps its earlier captures, so a cycle
    // that still holds the old pointer writes to memory that exists.
    void setCapture(Capture *capture) { m_capture.store(capture, std::memory_order_release); }

private:
    void exchange(uint32_t frames) override
    {
        // The hooks enclose the procedure alone; the backend's own recording stays outside them.
        callHook(m_backend->m_enterHook);
        // The buffers are not cleared between cycles, so the procedure has to write all frames,
        // with zeros where it has nothing to play.
        m_proc(m_refCon, m_channels.data(), channels(), frames, m_sampleTime);
        callHook(m_backend->m_leaveHook);
        if (Capture *capture = m_capture.load(std::memory_order_acquire))
            capture->append(m_channels.data(), channels(), frames);
        if (m_file)
            m_file->push(m_channels.data(), channels(), frames);
    }
    void countLate(uint64_t cycles) override { countUnderruns(cycles); }

    const RenderProc m_proc;
    void *const m_refCon;
    // Not owned: the device's list holds the capture, and m_backend holds the device.
    std::atomic<Capture *> m_capture;
    std::shared_ptr<NullCaptureFile> m_file;
};

class NullBackend::Input : public Clocked<InputStream> {
public:
    Input(std::shared_ptr<NullBackend> backend, DeviceID device, uint32_t channels, double rate, uint32_t frames,
          double skewPPM, CaptureProc proc, void *refCon, const Signal *signal)
        : Clocked(std::move(backend), device, channels, rate, frames, skewPPM), m_proc(proc), m_refCon(refCon),
          m_signal(signal)
    {
    }

    ~Input() override { close(); }

    void setSignal(const Signal *signal) { m_signal.store(signal, std::memory_order_release); }

private:
    void exchange(uint32_t frames) override
    {
        const Signal *signal = m_signal.load(std::memory_order_acquire);
        // No signal counts as length 0 and gives silence. A signal with fewer channels than the
        // stream leaves the others silent.
        const size_t length = signal ? signal->frames : 0;
        for (uint32_t c = 0; c < channels(); ++c) {
            float *dst = m_channels[c];
            if (length == 0 || c >= signal->channels.size()) {
                std::memset(dst, 0, size_t(frames) * sizeof(float));
                continue;
            }
            const float *src = signal->channels[c].data();
            // Reduced once more because the signal may have been exchanged for a shorter one since
            // the last cycle.
            size_t at = m_position % length;
            for (uint32_t k = 0; k < frames; ++k) {
                dst[k] = src[at];
                // Wraps as often as needed, so a short signal repeats within one cycle: of 3
                // frames, starting at 2, it reads 2, 0, 1, 2.
                at = at + 1 == length ? 0 : at + 1;
            }
        }
        // Moved on once per cycle, after the channel loop, so that all channels read from the same
        // position.
        if (length)
            m_position = (m_position + frames) % length;
        callHook(m_backend->m_enterHook);
        m_proc(m_refCon, m_channels.data(), channels(), frames, m_sampleTime);
        callHook(m_backend->m_leaveHook);
    }
    void countLate(uint64_t cycles) override { countOverruns(cycles); }

    const CaptureProc m_proc;
    void *const m_refCon;
    std::atomic<const Signal *> m_signal;
    size_t m_position = 0;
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
    DeviceSetup input;
    input.name = QStringLiteral("Null Input");
    input.inputChannels = 2;
    input.outputChannels = 0;
    const QString inputPath = QString::fromLocal8Bit(qgetenv("ZARVO_NULL_INPUT"));
    std::vector<std::vector<float>> signal;
    // The file's rate becomes the device's, as the samples are played one for one without
    // resampling. If reading fails, `signal` stays empty and the input device is still added,
    // silent and at its default rate.
    if (!inputPath.isEmpty()) {
        QString error;
        double rate = 0.0;
        if (readSignalFile(inputPath, signal, &rate, &error))
            input.rate = rate;
        else
            VL_LOG_WARNING("Audio", nullptr, QStringLiteral("ZARVO_NULL_INPUT: %1").arg(error));
    }
    const DeviceID inputID = backend->addDevice(input);
    backend->setDefaultInputDevice(inputID);
    if (!signal.empty())
        backend->setInputSignal(inputID, std::move(signal));
    const QString path = QString::fromLocal8Bit(qgetenv("ZARVO_NULL_CAPTURE"));
    if (!path.isEmpty()) {
        QString error;
        // A recording that cannot be set up is logged and costs just the recording; the backend is
        // returned all the same.
        if (!backend->setCaptureFile(path, &error))
            VL_LOG_WARNING("Audio", nullptr, QStringLiteral("ZARVO_NULL_CAPTURE: %1").arg(error));
    }
    return backend;
}

// The caller must hold m_mutex, and may use the pointer no longer than that, since addDevice can
// move the entries when the vector grows. Removed devices are found too, so callers test `present`
// where it matters.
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
    // Tells devices of one name apart by how many present ones already carry it: the first is
    // occurrence 0, the second 1.
    int occurrence = 0;
    for (const Device &d : m_devices)
        if (d.present && d.setup.name == setup.name)
            ++occurrence;
    const DeviceID id = m_ids.idFor(setup.name, occurrence);
    // An id that is already listed gets the new setup and is present again; its failures, captures
    // and signals stay with it.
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
        // Marked and not erased, because open streams still point to this device's captures and
        // signals and addDevice may bring it back.
        d->present = false;
    }
    // Called with the lock released, as failStreamsOf takes the same mutex itself.
    failStreamsOf(id);
    return true;
}

void NullBackend::failStreamsOf(DeviceID id)
{
    std::lock_guard lock(m_mutex);
    for (Stream *s : m_streams)
        if (s->base().device() == id)
            s->fail();
}

bool NullBackend::setDeviceRate(DeviceID id, double rate)
{
    std::lock_guard lock(m_mutex);
    Device *d = findLocked(id);
    if (!d || !(rate > 0.0))
        return false;
    // Open streams keep the rate they were opened with; later queries and streams see the new one.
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
        // A status of 0 lifts the failure again, since the queries skip entries that hold zero.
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
    // Inputs run first in each round, so an output that plays what was captured finds this round's
    // frames already there. Neither the manual clock nor the streams' due times move here.
    for (uint32_t i = 0; i < cycles; ++i)
        for (bool inputs : {true, false})
            for (Stream *s : m_streams)
                if (s->base().isInput() == inputs && s->base().isRunning() && !s->base().hasFailed()) {
                    s->cycle();
                    ++calls;
                }
    // Counts callbacks and not rounds: 3 rounds over one running input and one running output give
    // 6.
    return calls;
}

uint64_t NullBackend::advance(double seconds)
{
    std::lock_guard lock(m_mutex);
    const double end = double(m_manualNanos.load()) + seconds * 1e9;
    uint64_t calls = 0;
    // Each pass runs the single cycle that is due earliest, so streams with different periods
    // interleave in the order of time.
    for (;;) {
        Stream *next = nullptr;
        for (Stream *s : m_streams) {
            const DeviceStream &b = s->base();
            // A cycle due exactly at `end` still runs.
            if (!b.isRunning() || b.hasFailed() || s->due > end)
                continue;
            // At equal times an input goes before an output, as in pump; otherwise the stream
            // opened first wins, because the comparison is strict.
            if (!next || s->due < next->due || (s->due == next->due && b.isInput() && !next->base().isInput()))
                next = s;
        }
        if (!next)
            break;
        // Moved to the cycle's own moment before the callback, so whatever reads the manual clock
        // during it sees that time.
        m_manualNanos.store(int64_t(next->due));
        next->cycle();
        // Counted from the due time, so the fraction lost in the whole-nanosecond clock does not
        // build up. With a period of 10 ms, an output started at 0 gets cycles at 0, 10 and 20
        // from advance(0.025), and its next is due at 30.
        next->due += next->period();
        ++calls;
    }
    // Set even when no cycle was due, so that several short advances add up.
    m_manualNanos.store(int64_t(end));
    return calls;
}

void NullBackend::setInputSignal(DeviceID id, std::vector<std::vector<float>> channels)
{
    auto signal = std::make_shared<Signal>();
    // Cut to the shortest channel: lengths of 100 and 80 loop over 80 frames.
    signal->frames = channels.empty() ? 0 : channels.front().size();
    for (const auto &c : channels)
        signal->frames = std::min(signal->frames, c.size());
    signal->channels = std::move(channels);
    std::lock_guard lock(m_mutex);
    Device *d = findLocked(id);
    if (!d)
        return;
    // Added to the list, with earlier signals kept, because a running cycle may still be reading
    // one of them. A signal without frames is stored as null and plays silence.
    d->inputSignals.push_back(signal->frames ? signal : nullptr);
    // isInput tells which of the two classes stands behind a Stream, and the cast relies on it.
    for (Stream *s : m_streams)
        if (s->base().device() == id && s->base().isInput())
            static_cast<Input *>(s)->setSignal(d->inputSignals.back().get());
}

void NullBackend::setCapture(DeviceID id, uint32_t frames)
{
    std::lock_guard lock(m_mutex);
    Device *d = findLocked(id);
    if (!d)
        return;
    // Sized for the output channels the device has now. Zero frames stores null, which ends the
    // recording, and earlier captures are kept for the cycles that may still write to them.
    d->captures.push_back(frames ? std::make_shared<Capture>(d->setup.outputChannels, frames) : nullptr);
    // Open streams switch over at once; those opened later pick up the capture in
    // openOutputStream.
    for (Stream *s : m_streams)
        if (s->base().device() == id && !s->base().isInput())
            static_cast<Output *>(s)->setCapture(d->capture());
}

std::vector<std::vector<float>> NullBackend::captured(DeviceID id) const
{
    // Shares ownership, so the samples can be copied after the lock is released without holding up
    // the backend.
    std::shared_ptr<Capture> capture;
    {
        std::lock_guard lock(m_mutex);
        if (const Device *d = findLocked(id); d && !d->captures.empty())
            capture = d->captures.back();
    }
    std::vector<std::vector<float>> out;
    if (!capture)
        return out;
    // Read once, so that all channels come out equally long while the stream goes on recording.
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
    // Streams already open keep the file they were given; the new one goes to those opened
    // afterwards. If creating it fails, the former file stays in use.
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
    info.inputSafetyOffset = d.setup.inputSafetyOffset;
    info.outputSafetyOffset = d.setup.outputSafetyOffset;
    return info;
}

OSStatus NullBackend::devices(std::vector<DeviceInfo> &out)
{
    std::lock_guard lock(m_mutex);
    // Id 0 is the pseudo device from setFailure: a failure kept there under Any makes the whole
    // listing fail and leaves `out` as it was.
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
    // A removed device answers just as an unknown one does.
    if (!d || !d->present || id == 0)
        return kHardwareBadDeviceError;
    // A failure set for this very query comes before one set for Any, and an entry of 0 counts as
    // none.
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
    // Takes the first present device with channels in the wanted direction, and just when the
    // chosen default is gone. The stored default id is not changed, so it counts again as soon as
    // its device is back.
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
    // Affects streams opened from now on without a size of their own; open ones keep the buffers
    // they allocated.
    d->setup.bufferFrames = frames;
    return kHardwareNoError;
}

// Copies all that a stream needs from the device, so the stream can be built after the lock is
// released.
OSStatus NullBackend::streamShapeLocked(const Device *d, DeviceID id, bool input, const StreamRequest &request,
                                        StreamShape &out)
{
    if (!d || !d->present || id == 0)
        return kHardwareBadDeviceError;
    if (d->openFailure)
        return d->openFailure;
    const uint32_t available = input ? d->setup.inputChannels : d->setup.outputChannels;
    // A request of 0 means as many as the device has: 2 on a device with 2 outputs. Asking that
    // device for 4 fails, and so does any request in a direction without channels.
    out.channels = request.channels ? request.channels : available;
    if (out.channels == 0 || out.channels > std::min(available, kMaxDeviceChannels))
        return kDeviceUnsupportedFormatError;
    out.frames = request.bufferFrames ? request.bufferFrames : d->setup.bufferFrames;
    if (out.frames == 0 || out.frames > d->setup.maxBufferFrames)
        return kDeviceUnsupportedFormatError;
    out.rate = d->setup.rate;
    out.skew = d->setup.clockSkewPPM;
    return kHardwareNoError;
}

void NullBackend::addStream(Stream &stream)
{
    adopt(stream.base());
    std::lock_guard lock(m_mutex);
    // Listed without ownership: whoever opened the stream holds it, and close() takes it off the
    // list again. It comes last because pump and advance can reach the stream from here on.
    m_streams.push_back(&stream);
}

OSStatus NullBackend::openOutputStream(DeviceID id, const StreamRequest &request, RenderProc proc, void *refCon,
                                       std::unique_ptr<OutputStream> &out)
{
    // Refused here, as the cycles call the procedure without testing it.
    if (!proc)
        return kHardwareIllegalOperationError;
    StreamShape shape;
    Capture *capture = nullptr;
    std::shared_ptr<NullCaptureFile> file;
    {
        std::lock_guard lock(m_mutex);
        const Device *d = findLocked(id);
        if (OSStatus status = streamShapeLocked(d, id, false, request, shape))
            return status;
        capture = d->capture();
        file = m_file;
    }
    // Built with the lock released, since addStream takes the mutex again. `capture` stays valid
    // meanwhile because a device never drops one, and shared_from_this needs a backend owned by a
    // shared_ptr, as createDefault makes it.
    auto stream = std::make_unique<Output>(shared_from_this(), id, shape.channels, shape.rate, shape.frames,
                                           shape.skew, proc, refCon, capture, std::move(file));
    addStream(*stream);
    // Handed over at the very end, so a failed open leaves the caller's pointer as it was.
    out = std::move(stream);
    return kHardwareNoError;
}

OSStatus NullBackend::openInputStream(DeviceID id, const StreamRequest &request, CaptureProc proc, void *refCon,
                                      std::unique_ptr<InputStream> &out)
{
    if (!proc)
        return kHardwareIllegalOperationError;
    StreamShape shape;
    const Signal *signal = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const Device *d = findLocked(id);
        if (OSStatus status = streamShapeLocked(d, id, true, request, shape))
            return status;
        // The latest signal set, or null for silence; setInputSignal can still exchange it once
        // the stream is listed.
        signal = d->inputSignals.empty() ? nullptr : d->inputSignals.back().get();
    }
    auto stream = std::make_unique<Input>(shared_from_this(), id, shape.channels, shape.rate, shape.frames,
                                          shape.skew, proc, refCon, signal);
    addStream(*stream);
    out = std::move(stream);
    return kHardwareNoError;
}

} // namespace platform::audiohw

namespace platform::audiohw {

namespace {

uint32_t le32(const char *p)
{
    // Put together byte by byte, so neither the host's byte order nor the alignment of p matters.
    // The step through uint8_t keeps bytes above 127 from being sign-extended: 44 AC 00 00 in hex
    // gives 44100.
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

uint16_t le16(const char *p)
{
    return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8);
}

} // namespace

// Walks the file's chunks up to the sample data, taking the shape from a format chunk that must
// come first. `signal` and `rate` are written on success alone, so a caller keeps its own values
// after a failure.
bool NullBackend::readSignalFile(const QString &path, std::vector<std::vector<float>> &signal, double *rate,
                                 QString *error)
{
    const auto fail = [error, &path](const QString &why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    };
    // A test signal, held in memory whole: a bound keeps a wrong path from eating it.
    constexpr qint64 kMaxBytes = qint64(256) << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    if (file.size() > kMaxBytes)
        return fail(QStringLiteral("larger than 256 MB"));
    const QByteArray bytes = file.readAll();
    const char *p = bytes.constData();
    const qsizetype size = bytes.size();
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return fail(QStringLiteral("not a WAVE file"));
    uint16_t channels = 0;
    bool isFloat = false;
    double fileRate = 0.0;
    // The chunks begin after the 12 bytes of file header, and each must have its 8 bytes of name
    // and length within the file.
    for (qsizetype at = 12; at + 8 <= size;) {
        const uint32_t length = le32(p + at + 4);
        const qsizetype body = at + 8;
        // Limited to what the file holds, so a file cut short still gives the frames that are
        // there.
        const qsizetype available = std::min<qsizetype>(qsizetype(length), size - body);
        if (std::memcmp(p + at, "fmt ", 4) == 0 && available >= 16) {
            const uint16_t format = le16(p + body);
            channels = le16(p + body + 2);
            fileRate = double(le32(p + body + 4));
            const uint16_t bits = le16(p + body + 14);
            // 3: IEEE float; 0xFFFE: extensible, whose subformat begins with the same code.
            const uint16_t sub = format == 0xFFFE && available >= 26 ? le16(p + body + 24) : format;
            isFloat = sub == 3 && bits == 32;
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            // Also catches data that comes before any format chunk, as isFloat is still false
            // then.
            if (!isFloat || channels == 0 || channels > kMaxDeviceChannels || !(fileRate > 0.0))
                return fail(QStringLiteral("not 32-bit float samples"));
            // Whole frames only: 100 bytes of stereo floats make 12 frames, and the last 4 bytes
            // are left out.
            const size_t frames = size_t(available) / (size_t(channels) * sizeof(float));
            signal.assign(channels, std::vector<float>(frames));
            // The file interleaves the channels and `signal` keeps them apart. Copying through
            // memcpy allows for samples that are not aligned in the byte array.
            for (size_t k = 0; k < frames; ++k)
                for (uint16_t c = 0; c < channels; ++c)
                    std::memcpy(&signal[c][k], p + body + (k * channels + c) * sizeof(float), sizeof(float));
            if (rate)
                *rate = fileRate;
            return true;
        }
        // A chunk of odd length is followed by one filler byte, so a body of 5 bytes takes up 6.
        // Each step moves on by at least the 8 bytes of the chunk's header, so the walk ends even
        // on empty chunks.
        at = body + qsizetype(length) + (length & 1);
    }
    return fail(QStringLiteral("no sample data"));
}

} // namespace platform::audiohw
