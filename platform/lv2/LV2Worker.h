// Inside the LV2 provider: the plug-ins' worker (LV2 worker extension) while a unit renders
// live. schedule_work on the render thread only queues the request; a thread of the unit's
// own runs work(), whose responses come back to the render thread for the next run.
//
// WorkerRing: one writer thread and one reader thread, fixed capacity, no lock and no
// allocation after construction. Messages are [uint32 size][bytes]; a write that does not
// fit entirely is refused.
//
// WorkerThread: one per unit that has instances with a worker, started at Initialize and
// joined before the instances are freed. wake() (a semaphore post) is safe on the render
// thread. Paused (off the render thread): returns once the thread is outside work(), which it
// then stays out of until the pause ends; wakes meanwhile are served after it. The thread
// object lives on, so the render thread may go on queueing and waking.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <semaphore.h>
#include <thread>
#include <vector>

namespace platform::lv2 {

class WorkerRing {
public:
    explicit WorkerRing(size_t capacity); // rounded up to a power of two
    // Writer side: false (nothing written) when it does not fit.
    bool write(uint32_t size, const void *data);
    // Reader side: the next message into `out` (at least capacity() bytes); false when empty.
    bool read(uint32_t &size, void *out);
    size_t capacity() const { return m_buffer.size(); }

private:
    void copyIn(size_t at, const void *data, size_t size);
    void copyOut(size_t at, void *data, size_t size) const;
    std::vector<uint8_t> m_buffer;
    size_t m_mask;
    std::atomic<size_t> m_written{0}, m_read{0}; // running byte counts
};

class WorkerThread {
public:
    // `serve` drains every request queued so far; it runs on the thread after each wake().
    explicit WorkerThread(std::function<void()> serve);
    ~WorkerThread(); // stops and joins
    void wake();

    class Paused {
    public:
        explicit Paused(WorkerThread *thread); // null: nothing to pause
        ~Paused();
        Paused(const Paused &) = delete;
        Paused &operator=(const Paused &) = delete;

    private:
        WorkerThread *m_thread;
    };

private:
    void loop();
    std::function<void()> m_serve;
    sem_t m_semaphore;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_pauses = 0;       // guarded by m_mutex
    bool m_serving = false; // guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    std::thread m_thread;
};

} // namespace platform::lv2
