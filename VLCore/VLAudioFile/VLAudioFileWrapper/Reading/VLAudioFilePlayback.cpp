// Playback's two windows and the loader that fills them ahead of the play position.
//
// The render thread only copies: it marks the window it reads (PlayState::playing), reads
// a window only in the ready state, and hands loads to the loader through the model's
// request slot and a semaphore post. One loader thread serves the whole process: models
// that play at the same time are few, and a thread per model would sit idle between the
// rare loads. The loader marks a window loading before it writes and backs off when the
// render thread is reading it; both sides use sequentially consistent order there, so
// one of them always sees the other.
#include "VLAudioFile.h"

#include "VLAudioBuffer.h"
#include "VLAudioFileInternal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include <semaphore.h>

namespace {

using PlayState = VLAudioFile::PlayState;

// The test latch holds the loader thread only, never an owner's load made at once.
thread_local bool t_onLoader = false;

class Loader {
public:
    static Loader &instance()
    {
        // Never destroyed: the thread outlives static destruction harmlessly.
        static Loader *loader = [] {
            auto *made = new Loader;
            s_loader.store(made, std::memory_order_release);
            return made;
        }();
        return *loader;
    }
    // The loader when one was made; the render thread never makes it.
    static Loader *existing() { return s_loader.load(std::memory_order_acquire); }

    std::mutex mutex; // the registry, and every load
    std::vector<VLAudioFile *> models;

    void post() { sem_post(&m_wake); }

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
    Loader()
    {
        sem_init(&m_wake, 0, 0);
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        t_onLoader = true;
        for (;;) {
            while (sem_wait(&m_wake) != 0 && errno == EINTR) {
            }
            std::lock_guard lock(mutex);
            for (VLAudioFile *model : models)
                VLAudioFile::Internal::serveLoadRequest(*model);
        }
    }

    static inline std::atomic<Loader *> s_loader{nullptr};
    sem_t m_wake;
    std::mutex m_latchMutex;
    std::condition_variable m_latchChanged;
    bool m_latched = false;
    bool m_inLatch = false;
};

// Render-safe: asks the loader for a window unless that very load is under way.
void requestLoad(PlayState &ps, int32_t index, int32_t frame)
{
    if (ps.state[index].load() == PlayState::kLoading && ps.loadingFrom[index].load() == frame)
        return;
    const uint64_t request = PlayState::packRequest(index, frame);
    if (ps.request.exchange(request) != request)
        if (Loader *loader = Loader::existing())
            loader->post();
}

} // namespace

// ------------------------------------------------------------------------ loader

std::unique_lock<std::mutex> VLAudioFile::Internal::pauseLoader(VLAudioFile &model)
{
    model.m_playState->request.store(PlayState::kNoRequest);
    std::unique_lock lock(Loader::instance().mutex);
    model.m_playState->request.store(PlayState::kNoRequest);
    return lock;
}

void VLAudioFile::Internal::registerWithLoader(VLAudioFile &model, bool registered)
{
    PlayState &ps = *model.m_playState;
    if (ps.registered == registered)
        return;
    auto &models = Loader::instance().models;
    if (registered)
        models.push_back(&model);
    else
        models.erase(std::remove(models.begin(), models.end(), &model), models.end());
    ps.registered = registered;
}

void VLAudioFile::Internal::setLoaderLatched(bool latched)
{
    Loader::instance().setLatched(latched);
}

bool VLAudioFile::Internal::waitUntilLoaderLatched(int timeoutMs)
{
    return Loader::instance().waitUntilLatched(timeoutMs);
}

void VLAudioFile::Internal::serveLoadRequest(VLAudioFile &model)
{
    const uint64_t request = model.m_playState->request.exchange(PlayState::kNoRequest);
    if (request != PlayState::kNoRequest)
        loadPlayBufferNow(model, int32_t(request >> 32), int32_t(uint32_t(request)));
}

void VLAudioFile::Internal::loadPlayBufferNow(VLAudioFile &model, int32_t index, int32_t frame)
{
    index = std::clamp(index, 0, 1);
    PlayState &ps = *model.m_playState;
    const auto &buffer = model.m_playBuffer[size_t(index)];
    if (!buffer)
        return;
    const int32_t before = ps.state[index].load();
    ps.state[index].store(PlayState::kLoading);
    if (ps.playing.load() == index) {
        // Playback reads it right now: it holds what was needed.
        ps.state[index].store(before);
        return;
    }
    ps.loadingFrom[index].store(frame);
    ps.range[index].store(0);
    if (t_onLoader)
        Loader::instance().passLatch();
    ps.loads.fetch_add(1, std::memory_order_relaxed);
    const VLSampleRange range = loadFromSource(ps.source, *buffer, frame, false);
    buffer->setRange(range);
    ps.range[index].store(PlayState::pack(range), std::memory_order_release);
    ps.state[index].store(PlayState::kReady, std::memory_order_release);
}

// ------------------------------------------------------------------------ playback

// The frames playback may ask for. Threaded, the caller may be the render thread, which
// reads the count the loader's copy was made with; otherwise it is the owner.
static int64_t playableFrames(const VLAudioFile &model, const PlayState &ps, bool threaded)
{
    return threaded ? int64_t(ps.frames.load(std::memory_order_relaxed)) : int64_t(model.frames());
}

void VLAudioFile::loadPlayBuffer(int32_t index, int32_t frame)
{
    createPlayBuffers();
    auto paused = Internal::pauseLoader(*this);
    Internal::refreshLoadSource(*this, true);
    Internal::loadPlayBufferNow(*this, index, frame);
}

void VLAudioFile::loadPlayBuffer(int64_t request)
{
    loadPlayBuffer(int32_t(request >> 32), int32_t(uint32_t(uint64_t(request))));
}

VLSampleRange VLAudioFile::playBufferRange(int32_t index) const
{
    const PlayState &ps = *m_playState;
    index = std::clamp(index, 0, 1);
    if (ps.state[index].load(std::memory_order_acquire) != PlayState::kReady)
        return {};
    return PlayState::unpack(ps.range[index].load(std::memory_order_acquire));
}

uint64_t VLAudioFile::playBufferMissCount() const
{
    return m_playState->misses.load(std::memory_order_relaxed);
}

void VLAudioFile::primePlayBuffersWithHintStart(int32_t hint)
{
    m_currentPlaybackDirection.store(0, std::memory_order_relaxed);
    createPlayBuffers();
    {
        // Threaded loads from here on read the model as it stands now.
        auto paused = Internal::pauseLoader(*this);
        Internal::refreshLoadSource(*this, true);
    }
    if (PlayState::holds(playBufferRange(0), hint))
        m_currentPlayBufferIndex.store(0, std::memory_order_relaxed);
    else if (PlayState::holds(playBufferRange(1), hint))
        m_currentPlayBufferIndex.store(1, std::memory_order_relaxed);
    else {
        loadPlayBuffer(0, hint);
        m_currentPlayBufferIndex.store(0, std::memory_order_relaxed);
    }
    predictNextPlayBuffer();
}

void VLAudioFile::predictNextPlayBuffer()
{
    PlayState &ps = *m_playState;
    const int32_t current = m_currentPlayBufferIndex.load(std::memory_order_relaxed);
    const VLSampleRange window = playBufferRange(current);
    if (window.length == 0)
        return;
    int32_t direction = m_currentPlaybackDirection.load(std::memory_order_relaxed);
    const int64_t n = kBufferFrames;
    const int64_t frames =
        playableFrames(*this, ps, Internal::useThreadedPlayBufferLoading(*this));
    int64_t next = direction == 0 ? int64_t(window.end()) : int64_t(window.location) - n;
    const int64_t repeatStart = Internal::playbackRepeatStart(*this);
    const int64_t repeatEnd = Internal::playbackRepeatEnd(*this);
    if (repeatStart != repeatEnd) {
        switch (Internal::playbackRepeatDirectionType(*this)) {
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
        m_currentPlaybackDirection.store(direction, std::memory_order_relaxed);
    }
    next = std::max<int64_t>(next, 0);
    if (next >= frames || PlayState::holds(playBufferRange(0), next) ||
        PlayState::holds(playBufferRange(1), next))
        return;
    const int32_t other = 1 - current;
    if (!Internal::useThreadedPlayBufferLoading(*this)) {
        loadPlayBuffer(other, int32_t(next));
        return;
    }
    requestLoad(ps, other, int32_t(next));
}

namespace {

// Marks the window the render thread reads for as long as it lives.
struct ReadingMark {
    std::atomic<int32_t> &playing;
    ReadingMark(std::atomic<int32_t> &p, int32_t index) : playing(p) { playing.store(index); }
    ~ReadingMark() { playing.store(-1, std::memory_order_release); }
};

// Counts a render in progress unless the owner is replacing the buffers.
struct RenderEntry {
    PlayState &ps;
    bool entered;
    explicit RenderEntry(PlayState &p) : ps(p)
    {
        ps.renderers.fetch_add(1);
        entered = !ps.blocked.load();
    }
    ~RenderEntry() { ps.renderers.fetch_sub(1, std::memory_order_release); }
};

} // namespace

// Makes the window that holds `frame` current, loading or asking for it when neither
// does. The answer is the index, marked as read, or -1 for a miss.
static int32_t locatePlayWindow(VLAudioFile &model, PlayState &ps, int64_t frame, int64_t loadFrom,
                                bool threaded)
{
    const int32_t current = model.currentPlayBufferIndex();
    for (int32_t index : {current, 1 - current}) {
        ps.playing.store(index);
        if (ps.readyHolds(index, frame))
            return index;
    }
    ps.playing.store(-1);
    if (threaded)
        return -1;
    model.loadPlayBuffer(1 - current, int32_t(std::max<int64_t>(loadFrom, 0)));
    ps.playing.store(1 - current);
    if (ps.readyHolds(1 - current, frame))
        return 1 - current;
    ps.playing.store(-1);
    return -1;
}

void VLAudioFile::playSamplesToBuffers(VLNativeAudioBuffer &out, uint32_t position, int32_t start,
                                       uint32_t *count, bool reverse)
{
    if (!count)
        return;
    PlayState &ps = *m_playState;
    const bool threaded = Internal::useThreadedPlayBufferLoading(*this);
    const int64_t frames = playableFrames(*this, ps, threaded);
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
    const int64_t outFrames = out.frames();
    const auto silence = [&](int64_t from, int64_t length) {
        length = std::min(length, outFrames - from);
        if (length <= 0)
            return;
        for (uint32_t k = 0; k < out.count(); ++k)
            std::memset(out.channel(k) + from, 0, size_t(length) * sizeof(float));
    };
    silence(position, skipped);
    const int64_t pos = int64_t(position) + skipped;
    n -= skipped;

    m_currentPlaybackDirection.store(reverse ? 1 : 0, std::memory_order_relaxed);
    if (!threaded && (!m_playBuffer[0] || !m_playBuffer[1]))
        createPlayBuffers();

    int32_t index = -1;
    {
        RenderEntry entry(ps);
        const int64_t frame = reverse ? at - 1 : at;
        if (entry.entered && m_playBuffer[0] && m_playBuffer[1]) {
            const int32_t left = currentPlayBufferIndex();
            const VLSampleRange leftRange = playBufferRange(left);
            const int64_t loadFrom = reverse ? at - (kBufferFrames - 1) : at;
            index = locatePlayWindow(*this, ps, frame, loadFrom, threaded);
            if (index < 0 && threaded) {
                // The window is on its way: ask for it where playback is heading.
                const int64_t from = frame < int64_t(leftRange.location) || reverse ? loadFrom : at;
                requestLoad(ps, 1 - left, int32_t(std::max<int64_t>(from, 0)));
            }
        }
        if (index < 0) {
            // A miss: silence, delivered and counted, so that playback moves on.
            const int64_t delivered = std::max<int64_t>(std::min(n, outFrames - pos), 0);
            silence(pos, delivered);
            ps.misses.fetch_add(1, std::memory_order_relaxed);
            *count = uint32_t(skipped + std::max<int64_t>(delivered, 1));
            return;
        }
        ReadingMark mark(ps.playing, index);
        const VLSampleRange window =
            PlayState::unpack(ps.range[index].load(std::memory_order_acquire));
        const int64_t offset = at - int64_t(window.location);
        n = reverse ? std::min(n, offset) : std::min(n, int64_t(window.length) - offset);
        n = std::max<int64_t>(std::min(n, outFrames - pos), 0);
        const int64_t from = reverse ? offset - n : offset;
        const VLNativeAudioBuffer &buffer = *m_playBuffer[size_t(index)];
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
    if (index != currentPlayBufferIndex()) {
        m_currentPlayBufferIndex.store(index, std::memory_order_relaxed);
    }
    predictNextPlayBuffer();
    *count = uint32_t(skipped + n);
}

float VLAudioFile::playSample(int32_t frame, uint32_t channel)
{
    PlayState &ps = *m_playState;
    const bool threaded = Internal::useThreadedPlayBufferLoading(*this);
    if (frame < 0 || frame >= playableFrames(*this, ps, threaded))
        return 0.0f;
    if (!threaded && (!m_playBuffer[0] || !m_playBuffer[1]))
        createPlayBuffers();
    RenderEntry entry(ps);
    if (!entry.entered || !m_playBuffer[0] || !m_playBuffer[1])
        return 0.0f;
    const VLSampleRange left = playBufferRange(currentPlayBufferIndex());
    const int64_t loadFrom =
        frame < int64_t(left.location) ? int64_t(frame) - (kBufferFrames - 1) : frame;
    const int32_t index = locatePlayWindow(*this, ps, frame, loadFrom, threaded);
    if (index < 0) {
        ps.misses.fetch_add(1, std::memory_order_relaxed);
        return 0.0f;
    }
    ReadingMark mark(ps.playing, index);
    m_currentPlayBufferIndex.store(index, std::memory_order_relaxed);
    const VLSampleRange window = PlayState::unpack(ps.range[index].load(std::memory_order_acquire));
    const VLNativeAudioBuffer &buffer = *m_playBuffer[size_t(index)];
    const uint32_t source = (channel == 1 && buffer.count() == 1) ? 0 : channel;
    if (source >= buffer.count())
        return 0.0f;
    return buffer.channel(source)[uint32_t(frame) - window.location];
}
