// Playback's two windows and the loader that fills them ahead of the play position.
//
// The render thread only copies: it marks the window it reads (m_playing), reads a window
// only in the ready state, and hands loads to the loader through the request slot and a
// semaphore post. One loader thread (a job queue's) serves the whole process: models that play at the
// same time are few, and a thread per model would sit idle between the rare loads. The
// loader marks a window loading before it writes and backs off when the render thread is
// reading it; both sides use sequentially consistent order there, so one of them always
// sees the other.
#include "VLAudioFileRenderState.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileInternal.h"
#include "VLConverter.h"
#include "VLJobQueue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <semaphore.h>

namespace {

constexpr uint64_t kNoRequest = ~uint64_t(0);
constexpr size_t kWindowBytesPerChannel =
    size_t(VLAudioFileRenderState::kWindowFrames) * sizeof(float);

uint64_t pack(VLSampleRange r)
{
    return uint64_t(r.location) << 32 | r.length;
}
VLSampleRange unpack(uint64_t v)
{
    return {uint32_t(v >> 32), uint32_t(v)};
}
// Loads start inside the file, whose frames fit in 32 bits unsigned.
uint64_t packRequest(int32_t index, int64_t frame)
{
    return uint64_t(uint32_t(index)) << 32 | uint32_t(std::clamp<int64_t>(frame, 0, UINT32_MAX));
}
static_assert(std::atomic<int64_t>::is_always_lock_free, "the render thread reads 64-bit positions");
bool holds(VLSampleRange range, int64_t frame)
{
    return VLAudioFile::Internal::holds(range, frame);
}

// The test latch holds the loader thread only, never an owner's load made at once.
thread_local bool t_onLoader = false;

// Marks the window the render thread reads for as long as it lives.
struct ReadingMark {
    std::atomic<int32_t> &playing;
    ReadingMark(std::atomic<int32_t> &p, int32_t index) : playing(p) { playing.store(index); }
    ~ReadingMark() { playing.store(-1, std::memory_order_release); }
};

// Counts a render in progress; `entered` unless the owner is replacing the windows.
struct RenderEntry {
    std::atomic<int32_t> &renderers;
    bool entered;
    RenderEntry(std::atomic<int32_t> &r, const std::atomic<bool> &blocked) : renderers(r)
    {
        renderers.fetch_add(1);
        entered = !blocked.load();
    }
    ~RenderEntry() { renderers.fetch_sub(1, std::memory_order_release); }
};

// Windows of models that are gone, for the next model of the same channel count.
// Selecting file after file makes a model each time: a kept window's pages are in memory
// already, so Play waits neither for fresh pages nor for zeroing them (a window is read
// only inside the range its load published). Owner threads only: the render thread never
// makes or drops a window.
class WindowShelf {
public:
    static WindowShelf &instance()
    {
        // Never destroyed: models released during exit still give their windows back.
        static auto *shelf = new WindowShelf;
        return *shelf;
    }
    // A kept window of `channels` channels, or a new one; null when out of memory.
    std::shared_ptr<VLNativeAudioBuffer> take(uint32_t channels)
    {
        {
            std::lock_guard lock(m_mutex);
            const auto found =
                std::find_if(m_kept.begin(), m_kept.end(),
                             [channels](const auto &w) { return w->count() == channels; });
            if (found != m_kept.end()) {
                auto window = std::move(*found);
                m_kept.erase(found);
                m_bytes -= bytesOf(*window);
                window->resetRange();
                return window;
            }
        }
        return VLNativeAudioBuffer::createWithNumberOfBuffers(channels, kWindowBytesPerChannel);
    }
    // Keeps `window` when no one else holds it and there is room; frees it otherwise.
    void keep(std::shared_ptr<VLNativeAudioBuffer> window)
    {
        if (!window || window.use_count() != 1 || window->count() == 0)
            return;
        const size_t bytes = bytesOf(*window);
        std::lock_guard lock(m_mutex);
        if (m_kept.size() >= kMaxWindows || m_bytes + bytes > kMaxBytes)
            return; // freed outside the lock, as `window` leaves
        m_bytes += bytes;
        m_kept.push_back(std::move(window));
    }

private:
    // Two models' windows of a stereo file, and at most a few megabytes whatever the
    // channel count.
    static constexpr size_t kMaxWindows = 4;
    static constexpr size_t kMaxBytes = size_t(8) << 20;
    static size_t bytesOf(const VLNativeAudioBuffer &w)
    {
        return size_t(w.count()) * kWindowBytesPerChannel;
    }

    std::mutex m_mutex;
    std::vector<std::shared_ptr<VLNativeAudioBuffer>> m_kept;
    size_t m_bytes = 0;
};

} // namespace

// The process's loader thread and the objects it serves. The thread is one long job on a
// queue of its own: the process's job shutdown ends it, and the next model that plays
// (tests leave the shutdown) starts it again.
class VLPlayLoader {
public:
    static VLPlayLoader &instance()
    {
        // Never destroyed: the job shutdown ends its thread.
        static VLPlayLoader *loader = [] {
            auto *made = new VLPlayLoader;
            s_loader.store(made, std::memory_order_release);
            return made;
        }();
        return *loader;
    }
    // The loader when one was made; the render thread never makes it.
    static VLPlayLoader *existing() { return s_loader.load(std::memory_order_acquire); }

    std::mutex mutex; // the registry, and every load
    std::vector<VLAudioFileRenderState *> states;

    void post() { sem_post(&m_wake); }

    // Holds the loader off `state`: no load of its runs meanwhile, its request withdrawn.
    static std::unique_lock<std::mutex> pause(VLAudioFileRenderState &state)
    {
        state.m_request.store(kNoRequest);
        std::unique_lock lock(instance().mutex);
        state.m_request.store(kNoRequest);
        return lock;
    }
    // Joins or leaves the served objects; call paused.
    void setRegistered(VLAudioFileRenderState &state, bool registered)
    {
        if (registered)
            ensureRunning();
        if (state.m_registered == registered)
            return;
        if (registered)
            states.push_back(&state);
        else
            states.erase(std::remove(states.begin(), states.end(), &state), states.end());
        state.m_registered = registered;
    }

    void setLatched(bool latched)
    {
        {
            std::lock_guard lock(m_latchMutex);
            m_latched = latched;
            if (!latched)
                m_inLatch = false;
        }
        m_latchChanged.notify_all();
    }
    bool waitUntilLatched(int timeoutMs)
    {
        std::unique_lock lock(m_latchMutex);
        return m_latchChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [this] { return m_inLatch; });
    }
    void passLatch()
    {
        std::unique_lock lock(m_latchMutex);
        if (!m_latched)
            return;
        m_inLatch = true;
        m_latchChanged.notify_all();
        m_latchChanged.wait(lock, [this] { return !m_latched; });
    }

private:
    VLPlayLoader() { sem_init(&m_wake, 0, 0); }

    // Lock held.
    void ensureRunning()
    {
        if ((!m_loop || m_loop->isCancelled()) && !VLJobQueue::isShutDown())
            m_loop = m_thread.submit([this](const VLJobToken &token) { run(token); });
    }

    void run(const VLJobToken &token)
    {
        t_onLoader = true;
        // A post is what wakes the loop: a stale one later only serves nothing.
        token.onCancel([this] { post(); });
        for (;;) {
            while (sem_wait(&m_wake) != 0 && errno == EINTR) {
            }
            if (token.isCancelled())
                return;
            std::lock_guard lock(mutex);
            for (VLAudioFileRenderState *state : states)
                state->serveRequest();
        }
    }

    static inline std::atomic<VLPlayLoader *> s_loader{nullptr};
    sem_t m_wake;
    VLJobQueue m_thread{QStringLiteral("Play loader")};
    std::optional<VLJobToken> m_loop; // mutex
    std::mutex m_latchMutex;
    std::condition_variable m_latchChanged;
    bool m_latched = false;
    bool m_inLatch = false;
};

// ------------------------------------------------------------------------ lifecycle

VLAudioFileRenderState::VLAudioFileRenderState(VLAudioFile &model)
    : m_model(model), m_request(kNoRequest), m_source(std::make_unique<VLLoadSource>())
{
}

VLAudioFileRenderState::~VLAudioFileRenderState()
{
    destroyWindows();
}

template <class Change> void VLAudioFileRenderState::replaceWindows(Change &&change)
{
    // Keep renders off the windows, and wait out any that already started.
    m_blocked.store(true);
    while (m_renderers.load() != 0)
        std::this_thread::yield();
    for (int i = 0; i < 2; ++i) {
        m_state[size_t(i)].store(kIdle);
        m_range[size_t(i)].store(0);
    }
    change();
    m_blocked.store(false);
}

void VLAudioFileRenderState::refreshSource(bool openDocument)
{
    VLLoadSource live = VLAudioFile::Internal::liveSource(m_model, openDocument);
    if (live.converter) {
        // A converter keeps scratch state, and the owner's reads use the model's: the
        // snapshot has one of its own, kept while the formats stay.
        const std::shared_ptr<VLConverter> &mine = m_source->converter;
        const bool same = mine && mine->inputDescription() == live.converter->inputDescription() &&
                          mine->outputDescription() == live.converter->outputDescription();
        live.converter = same ? mine
                              : VLConverter::createWithSourceFormat(
                                    live.converter->inputDescription(),
                                    live.converter->outputDescription());
    }
    *m_source = std::move(live);
    m_frames.store(m_source->frames, std::memory_order_relaxed);
}

void VLAudioFileRenderState::createWindows()
{
    if (m_windows[0] && m_windows[1])
        return;
    auto paused = VLPlayLoader::pause(*this);
    refreshSource(false);
    const uint32_t channels = m_model.numberOfChannels();
    replaceWindows([this, channels] {
        for (auto &window : m_windows)
            if (!window && channels)
                window = WindowShelf::instance().take(channels);
    });
    VLPlayLoader::instance().setRegistered(*this, m_windows[0] != nullptr);
}

void VLAudioFileRenderState::destroyWindows()
{
    auto paused = VLPlayLoader::pause(*this);
    VLPlayLoader::instance().setRegistered(*this, false);
    *m_source = {};
    m_primed.store(false);
    replaceWindows([this] {
        for (auto &window : m_windows)
            WindowShelf::instance().keep(std::move(window));
    });
}

void VLAudioFileRenderState::resetWindows()
{
    // The owner may have changed anything a load reads: the loader is paused (a running
    // load waited out, its request withdrawn) before it gets the new state.
    auto paused = VLPlayLoader::pause(*this);
    refreshSource(false);
    const uint32_t channels = m_model.numberOfChannels();
    replaceWindows([this, channels] {
        if (!m_windows[0] || m_windows[0]->count() != channels)
            for (auto &window : m_windows) {
                WindowShelf::instance().keep(std::move(window));
                window = channels ? WindowShelf::instance().take(channels) : nullptr;
            }
        for (auto &window : m_windows)
            if (window) {
                window->clear();
                window->resetRange();
            }
    });
    VLPlayLoader::instance().setRegistered(*this, m_windows[0] != nullptr);
}

// ------------------------------------------------------------------------ loading

void VLAudioFileRenderState::serveRequest()
{
    const uint64_t request = m_request.exchange(kNoRequest);
    if (request != kNoRequest)
        loadNow(int32_t(request >> 32), int64_t(uint32_t(request)));
}

void VLAudioFileRenderState::loadNow(int32_t index, int64_t frame, uint32_t frames)
{
    index = std::clamp(index, 0, 1);
    const size_t i = size_t(index);
    const auto &window = m_windows[i];
    if (!window)
        return;
    const int32_t before = m_state[i].load();
    m_state[i].store(kLoading);
    if (m_playing.load() == index) {
        // Playback reads it right now: it holds what was needed.
        m_state[i].store(before);
        return;
    }
    m_loadingFrom[i].store(frame);
    m_range[i].store(0);
    if (t_onLoader)
        VLPlayLoader::instance().passLatch();
    m_loads.fetch_add(1, std::memory_order_relaxed);
    // A load reads as many frames as the window holds valid; within its capacity.
    window->setFrames(std::min(frames, window->capacity()));
    const VLSampleRange range = VLAudioFile::Internal::loadFromSource(*m_source, *window, frame, false);
    window->setRange(range);
    m_range[i].store(pack(range), std::memory_order_release);
    m_state[i].store(kReady, std::memory_order_release);
}

void VLAudioFileRenderState::requestLoad(int32_t index, int64_t frame)
{
    const size_t i = size_t(index);
    if (m_state[i].load() == kLoading && m_loadingFrom[i].load() == frame)
        return;
    const uint64_t request = packRequest(index, frame);
    if (m_request.exchange(request) != request)
        if (VLPlayLoader *loader = VLPlayLoader::existing())
            loader->post();
}

void VLAudioFileRenderState::loadWindow(int32_t index, int64_t frame)
{
    createWindows();
    auto paused = VLPlayLoader::pause(*this);
    refreshSource(true);
    loadNow(index, frame);
}

VLSampleRange VLAudioFileRenderState::windowRange(int32_t index) const
{
    const size_t i = size_t(std::clamp(index, 0, 1));
    if (m_state[i].load(std::memory_order_acquire) != kReady)
        return {};
    return unpack(m_range[i].load(std::memory_order_acquire));
}

bool VLAudioFileRenderState::readyHolds(int32_t index, int64_t frame) const
{
    const size_t i = size_t(index);
    return m_state[i].load() == kReady &&
           holds(unpack(m_range[i].load(std::memory_order_acquire)), frame);
}

void VLAudioFileRenderState::setRepeat(int64_t start, int64_t end, int32_t mode)
{
    m_repeatStart.store(start, std::memory_order_relaxed);
    m_repeatEnd.store(end, std::memory_order_relaxed);
    m_repeatMode.store(mode, std::memory_order_relaxed);
}

void VLAudioFileRenderState::setLoaderLatched(bool latched)
{
    VLPlayLoader::instance().setLatched(latched);
}

bool VLAudioFileRenderState::waitUntilLoaderLatched(int timeoutMs)
{
    return VLPlayLoader::instance().waitUntilLatched(timeoutMs);
}

// ------------------------------------------------------------------------ playback

// Threaded, the caller may be the render thread, which reads the count the snapshot was
// made with; otherwise it is the owner.
int64_t VLAudioFileRenderState::playableFrames(bool threaded) const
{
    return threaded ? int64_t(m_frames.load(std::memory_order_relaxed)) : int64_t(m_model.frames());
}

void VLAudioFileRenderState::prime(int64_t hint)
{
    m_direction.store(0, std::memory_order_relaxed);
    createWindows();
    bool found = false;
    {
        // Threaded loads from here on read the model as it stands now.
        auto paused = VLPlayLoader::pause(*this);
        refreshSource(true);
        found = true;
        if (holds(windowRange(0), hint))
            m_current.store(0, std::memory_order_relaxed);
        else if (holds(windowRange(1), hint))
            m_current.store(1, std::memory_order_relaxed);
        else {
            found = false;
            // Threaded, a file longer than a window plays its head while the loader brings
            // the next window; a shorter one is read whole (one load, nothing to race).
            const bool head = threadedLoading() && m_source->frames > kWindowFrames;
            loadNow(0, hint, head ? kHeadFrames : kWindowFrames);
            m_current.store(0, std::memory_order_relaxed);
        }
    }
    // A ready window with a long way ahead leaves the loader time: its wake-up waits for
    // the second render, so that no system call stands between Play and the first period.
    const VLSampleRange ready = windowRange(currentWindow());
    const bool later = found && threadedLoading() && int64_t(ready.end()) - hint >= 2 * int64_t(kHeadFrames);
    m_predictLater.store(later, std::memory_order_relaxed);
    m_primed.store(m_windows[0] != nullptr);
    if (!later)
        predictNext();
}

void VLAudioFileRenderState::preload(int64_t frame)
{
    createWindows();
    auto paused = VLPlayLoader::pause(*this);
    refreshSource(true);
    if (!holds(windowRange(0), frame) && !holds(windowRange(1), frame))
        loadNow(0, frame);
}

void VLAudioFileRenderState::predictNext()
{
    const int32_t current = m_current.load(std::memory_order_relaxed);
    const VLSampleRange window = windowRange(current);
    if (window.length == 0)
        return;
    int32_t direction = m_direction.load(std::memory_order_relaxed);
    const int64_t n = kWindowFrames;
    const bool threaded = threadedLoading();
    const int64_t frames = playableFrames(threaded);
    int64_t next = direction == 0 ? int64_t(window.end()) : int64_t(window.location) - n;
    const int64_t repeatStart = this->repeatStart();
    const int64_t repeatEnd = this->repeatEnd();
    if (repeatStart != repeatEnd) {
        switch (repeatMode()) {
        case 0:
            if (next >= repeatEnd || next >= frames)
                next = repeatStart;
            break;
        case 1:
            if (next >= repeatEnd) {
                next = frames;
                direction = 1;
            }
            if (next <= repeatStart && direction == 1) {
                direction = 0;
                next = repeatStart;
            }
            break;
        case 2:
            if (next >= repeatEnd) {
                next = frames;
                direction = 1;
            }
            if (next + n <= repeatStart && direction == 1)
                next = repeatEnd - n;
            break;
        default:
            break;
        }
        m_direction.store(direction, std::memory_order_relaxed);
    }
    next = std::max<int64_t>(next, 0);
    if (next >= frames || holds(windowRange(0), next) || holds(windowRange(1), next))
        return;
    const int32_t other = 1 - current;
    if (!threaded) {
        loadWindow(other, next);
        return;
    }
    requestLoad(other, next);
}

int32_t VLAudioFileRenderState::locateWindow(int64_t frame, int64_t loadFrom, bool threaded)
{
    const int32_t current = currentWindow();
    for (int32_t index : {current, 1 - current}) {
        m_playing.store(index);
        if (readyHolds(index, frame))
            return index;
    }
    m_playing.store(-1);
    if (threaded)
        return -1;
    loadWindow(1 - current, std::max<int64_t>(loadFrom, 0));
    m_playing.store(1 - current);
    if (readyHolds(1 - current, frame))
        return 1 - current;
    m_playing.store(-1);
    return -1;
}

void VLAudioFileRenderState::silence(VLNativeAudioBuffer &out, int64_t from, int64_t frames)
{
    frames = std::min(frames, int64_t(out.frames()) - from);
    if (frames <= 0)
        return;
    for (uint32_t k = 0; k < out.count(); ++k)
        std::memset(out.channel(k) + from, 0, size_t(frames) * sizeof(float));
}

void VLAudioFileRenderState::play(VLNativeAudioBuffer &out, uint32_t position, int64_t start,
                                  uint32_t *count, bool reverse)
{
    if (!count)
        return;
    const bool threaded = threadedLoading();
    const int64_t outFrames = out.frames();
    // A miss: silence, delivered and counted, so that playback moves on.
    const auto miss = [&](int64_t pos, int64_t skipped, int64_t n) {
        const int64_t delivered = std::max<int64_t>(std::min(n, outFrames - pos), 0);
        silence(out, pos, delivered);
        m_misses.fetch_add(1, std::memory_order_relaxed);
        *count = uint32_t(skipped + std::max<int64_t>(delivered, 1));
    };
    // Never primed: the file's length is not known here, and no window exists.
    if (threaded && !m_primed.load(std::memory_order_acquire)) {
        miss(position, 0, *count);
        return;
    }
    const int64_t frames = playableFrames(threaded);
    const int64_t s = start;
    int64_t n = *count;
    // Outside the file the count stays, so that the caller's loop moves on.
    if (reverse ? (s <= 0 || s - n >= frames) : (s >= frames || s + n <= 0))
        return;
    int64_t skipped = 0;
    int64_t at = s; // forward: the first frame; backward: one past it
    if (!reverse) {
        if (s < 0) {
            skipped = -s;
            at = 0;
        }
        n = std::min(n, frames - at + skipped);
    } else {
        n = std::min(n, s);
        if (s > frames) {
            skipped = s - frames;
            at = frames;
        }
    }
    silence(out, position, skipped);
    const int64_t pos = int64_t(position) + skipped;
    n -= skipped;

    m_direction.store(reverse ? 1 : 0, std::memory_order_relaxed);
    if (!threaded && (!m_windows[0] || !m_windows[1]))
        createWindows();

    int32_t index = -1;
    {
        RenderEntry entry(m_renderers, m_blocked);
        const int64_t frame = reverse ? at - 1 : at;
        if (entry.entered && m_windows[0] && m_windows[1]) {
            const int32_t left = currentWindow();
            const VLSampleRange leftRange = windowRange(left);
            const int64_t loadFrom = reverse ? at - (kWindowFrames - 1) : at;
            index = locateWindow(frame, loadFrom, threaded);
            if (index < 0 && threaded) {
                // The window is on its way: ask for it where playback is heading.
                const int64_t from = frame < int64_t(leftRange.location) || reverse ? loadFrom : at;
                requestLoad(1 - left, std::max<int64_t>(from, 0));
            }
        }
        if (index < 0) {
            miss(pos, skipped, n);
            return;
        }
        ReadingMark mark(m_playing, index);
        const VLSampleRange window = unpack(m_range[size_t(index)].load(std::memory_order_acquire));
        const int64_t offset = at - int64_t(window.location);
        n = reverse ? std::min(n, offset) : std::min(n, int64_t(window.length) - offset);
        n = std::max<int64_t>(std::min(n, outFrames - pos), 0);
        const int64_t from = reverse ? offset - n : offset;
        const VLNativeAudioBuffer &buffer = *m_windows[size_t(index)];
        // The window's own channel count: the model's may have changed since it was made.
        const uint32_t channels = buffer.count();
        for (uint32_t k = 0; k < out.count(); ++k) {
            const uint32_t source = (k == 1 && channels == 1) ? 0 : k;
            if (source >= channels)
                continue;
            float *dst = out.channel(k) + pos;
            std::memcpy(dst, buffer.channel(source) + from, size_t(n) * sizeof(float));
            if (reverse) // only the stretch just written plays backwards
                std::reverse(dst, dst + n);
        }
    }
    if (index != currentWindow())
        m_current.store(index, std::memory_order_relaxed);
    if (!m_predictLater.load(std::memory_order_relaxed) || !m_predictLater.exchange(false, std::memory_order_relaxed))
        predictNext();
    *count = uint32_t(skipped + n);
}

float VLAudioFileRenderState::sample(int64_t frame, uint32_t channel)
{
    const bool threaded = threadedLoading();
    if (threaded && !m_primed.load(std::memory_order_acquire)) {
        m_misses.fetch_add(1, std::memory_order_relaxed);
        return 0.0f;
    }
    if (frame < 0 || frame >= playableFrames(threaded))
        return 0.0f;
    if (!threaded && (!m_windows[0] || !m_windows[1]))
        createWindows();
    RenderEntry entry(m_renderers, m_blocked);
    if (!entry.entered || !m_windows[0] || !m_windows[1])
        return 0.0f;
    const VLSampleRange left = windowRange(currentWindow());
    const int64_t loadFrom = frame < int64_t(left.location) ? frame - (kWindowFrames - 1) : frame;
    const int32_t index = locateWindow(frame, loadFrom, threaded);
    if (index < 0) {
        m_misses.fetch_add(1, std::memory_order_relaxed);
        return 0.0f;
    }
    ReadingMark mark(m_playing, index);
    m_current.store(index, std::memory_order_relaxed);
    const VLSampleRange window = unpack(m_range[size_t(index)].load(std::memory_order_acquire));
    const VLNativeAudioBuffer &buffer = *m_windows[size_t(index)];
    const uint32_t source = (channel == 1 && buffer.count() == 1) ? 0 : channel;
    if (source >= buffer.count())
        return 0.0f;
    return buffer.channel(source)[size_t(frame - int64_t(window.location))];
}
