/*
 * Moves length-prefixed messages through a circular byte buffer and runs a callback on a thread
 * that a semaphore wakes. The buffer's two positions are running byte counts, each stored by one
 * side only: the writer publishes a message by storing its count once the bytes are in place, and
 * the reader gives the space back by storing its own after copying out. The thread's pause count,
 * serving flag and stop flag share one mutex, and one condition variable announces their changes.
 */
#include "LV2Worker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::lv2 {

namespace {

size_t powerOfTwoAtLeast(size_t n)
{
    // Doubling from 64 turns 100 into 128 and 0 into 64; a power of two lets m_mask stand in for a
    // modulo.
    size_t p = 64;
    while (p < n)
        p <<= 1;
    return p;
}

} // namespace

WorkerRing::WorkerRing(size_t capacity)
    : m_buffer(powerOfTwoAtLeast(capacity), 0), m_mask(m_buffer.size() - 1)
{
}

void WorkerRing::copyIn(size_t at, const void *data, size_t size)
{
    // In a 64-byte buffer, 8 bytes at count 60 go as 4 at the end and 4 at the start.
    const size_t start = at & m_mask, first = std::min(size, m_buffer.size() - start);
    std::memcpy(m_buffer.data() + start, data, first);
    std::memcpy(m_buffer.data(), static_cast<const uint8_t *>(data) + first, size - first);
}

void WorkerRing::copyOut(size_t at, void *data, size_t size) const
{
    const size_t start = at & m_mask, first = std::min(size, m_buffer.size() - start);
    std::memcpy(data, m_buffer.data() + start, first);
    std::memcpy(static_cast<uint8_t *>(data) + first, m_buffer.data(), size - first);
}

bool WorkerRing::write(uint32_t size, const void *data)
{
    const size_t written = m_written.load(std::memory_order_relaxed);
    const size_t used = written - m_read.load(std::memory_order_acquire);
    if (size > m_buffer.size() || sizeof size + size > m_buffer.size() - used)
        return false;
    copyIn(written, &size, sizeof size);
    if (size)
        copyIn(written + sizeof size, data, size);
    m_written.store(written + sizeof size + size, std::memory_order_release);
    return true;
}

bool WorkerRing::read(uint32_t &size, void *out)
{
    const size_t read = m_read.load(std::memory_order_relaxed);
    if (m_written.load(std::memory_order_acquire) == read)
        return false;
    copyOut(read, &size, sizeof size);
    copyOut(read + sizeof size, out, size);
    m_read.store(read + sizeof size + size, std::memory_order_release);
    return true;
}

WorkerThread::WorkerThread(std::function<void()> serve) : m_serve(std::move(serve))
{
    sem_init(&m_semaphore, 0, 0);
    m_thread = std::thread([this] { loop(); });
}

WorkerThread::~WorkerThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // The notify frees a thread held by a pause, the post one asleep on the semaphore; the join
    // needs both cases covered.
    m_changed.notify_all();
    sem_post(&m_semaphore);
    m_thread.join();
    sem_destroy(&m_semaphore);
}

void WorkerThread::wake()
{
    sem_post(&m_semaphore);
}

void WorkerThread::loop()
{
    for (;;) {
        while (sem_wait(&m_semaphore) != 0 && errno == EINTR) {
        }
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_pauses == 0 || m_stopping; });
            if (m_stopping)
                return;
            // Set under the lock that checked m_pauses, so a new Paused either holds the thread
            // back or sees it serving and waits.
            m_serving = true;
        }
        m_serve();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_serving = false;
        }
        m_changed.notify_all();
    }
}

WorkerThread::Paused::Paused(WorkerThread *thread) : m_thread(thread)
{
    if (!m_thread)
        return;
    std::unique_lock<std::mutex> lock(m_thread->m_mutex);
    ++m_thread->m_pauses;
    m_thread->m_changed.wait(lock, [this] { return !m_thread->m_serving; });
}

WorkerThread::Paused::~Paused()
{
    if (!m_thread)
        return;
    {
        std::lock_guard<std::mutex> lock(m_thread->m_mutex);
        --m_thread->m_pauses;
    }
    m_thread->m_changed.notify_all();
}

} // namespace platform::lv2
