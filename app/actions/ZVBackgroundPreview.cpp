#include "ZVBackgroundPreview.h"

#include "VLAudioFile.h"
#include "VLThreads.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// One thread for every editor's preview work, in request order; started with the first
// request and joined at exit (the run in progress ends first, waiting ones are dropped).
class PreviewWorker {
public:
    static PreviewWorker &shared()
    {
        static PreviewWorker worker;
        return worker;
    }

    void add(std::function<void()> job)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { loop(); });
        m_jobs.push_back(std::move(job));
        m_changed.notify_one();
    }

    ~PreviewWorker()
    {
        std::deque<std::function<void()>> dropped;
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
            dropped.swap(m_jobs);
            m_changed.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
                if (m_quit)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace

struct ZVBackgroundPreview::State {
    // Main thread only.
    QVariantList readyKey;
    QVariantList readyValues;
    QVariantList pendingKey;
    bool busy = false;
    // The latest request's number: older work still waiting is skipped.
    std::atomic<uint64_t> generation{0};
};

ZVBackgroundPreview::ZVBackgroundPreview() : m_state(std::make_shared<State>()) {}

ZVBackgroundPreview::~ZVBackgroundPreview() = default;

std::optional<QVariantList> ZVBackgroundPreview::resultFor(VLAudioFile &file, const QVariantList &values,
                                                           Compute compute, std::function<void()> ready)
{
    // The same values on another file (or the same file changed) are another result.
    QVariantList key = values;
    key << QVariant::fromValue(quintptr(&file)) << file.path() << file.frames() << file.rate();
    State &state = *m_state;
    if (key == state.readyKey)
        return state.readyValues;
    if (state.busy && key == state.pendingKey)
        return std::nullopt;

    // The worker has a model of its own: models are used by one thread at a time.
    std::shared_ptr<VLAudioFile> copy = file.copy();
    if (!copy)
        return QVariantList();
    state.pendingKey = key;
    state.busy = true;
    const uint64_t generation = ++state.generation;
    std::weak_ptr<State> weak = m_state;
    PreviewWorker::shared().add([copy = std::move(copy), compute = std::move(compute), weak, generation,
                                 key = std::move(key), ready = std::move(ready)]() mutable {
        std::optional<QVariantList> result;
        if (const std::shared_ptr<State> alive = weak.lock(); alive && alive->generation.load() == generation)
            result = compute(*copy);
        // The copy's own temporary files, if the file had any, are no one else's.
        copy->removeTempFiles();
        copy.reset();
        if (!result)
            return;
        VLMainThread::post([weak, key = std::move(key), result = std::move(*result), ready = std::move(ready)] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state)
                return;
            state->readyKey = key;
            state->readyValues = result;
            if (key != state->pendingKey)
                return;
            state->busy = false;
            if (ready)
                ready();
        });
    });
    return std::nullopt;
}

bool ZVBackgroundPreview::isBusy() const
{
    return m_state->busy;
}
