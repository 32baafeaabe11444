/*
 * Two flags under one mutex drive the thread: start() raises m_busy, loop() runs the job with the
 * lock released and then clears the flag, and start(), finish() and the destructor all wait for it
 * to be clear.
 */
#include "VLWorkerThread.h"

// m_thread is declared last, so the job, mutex and flags are built before loop() can touch them.
VLWorkerThread::VLWorkerThread(std::function<void()> job) : m_job(std::move(job)), m_thread([this] { loop(); })
{
}

VLWorkerThread::~VLWorkerThread()
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_busy; });
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void VLWorkerThread::start()
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_busy; });
        m_busy = true;
    }
    m_changed.notify_all();
}

void VLWorkerThread::finish()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy; });
}

void VLWorkerThread::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_busy || m_quit; });
        if (!m_busy)
            return;
        lock.unlock();
        m_job();
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}
