/*
 * Callers only note a request under m_mutex and wake the thread; run() does the rest. The
 * descriptor lives in a local variable of run(), so no other method can close it, and m_holding
 * mirrors its state for isHolding().
 */
#include "desktop/KeepAwake.h"

#include <unistd.h>

namespace platform::desktop {

KeepAwake::KeepAwake(Take take, std::chrono::milliseconds hold, Warn warn)
    : m_take(std::move(take)), m_hold(hold), m_warn(std::move(warn))
{
}

KeepAwake::~KeepAwake()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void KeepAwake::keepAwake()
{
    std::lock_guard lock(m_mutex);
    if (m_unavailable || m_quit)
        return;
    m_last = std::chrono::steady_clock::now();
    m_asked = true;
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_wake.notify_all();
}

bool KeepAwake::isHolding() const
{
    std::lock_guard lock(m_mutex);
    return m_holding;
}

void KeepAwake::run()
{
    std::unique_lock lock(m_mutex);
    int fd = -1;
    while (!m_quit) {
        if (fd < 0) {
            if (!m_asked) {
                m_wake.wait(lock, [this] { return m_quit || m_asked; });
                continue;
            }
            // Cleared before the lock is released, so a request made during m_take stays marked.
            m_asked = false;
            // Taking may wait on a bus: callers must not wait with it.
            lock.unlock();
            QString why;
            const int taken = m_take(&why);
            lock.lock();
            if (taken < 0) {
                m_unavailable = true;
                lock.unlock();
                m_warn(QStringLiteral("cannot keep the computer awake: %1").arg(why));
                return;
            }
            fd = taken;
            m_holding = true;
            continue;
        }
        m_asked = false;
        const auto until = m_last + m_hold;
        if (std::chrono::steady_clock::now() >= until) {
            ::close(fd);
            fd = -1;
            m_holding = false;
            continue;
        }
        // Needs no predicate: each wake-up goes round the loop and computes the deadline afresh.
        // With a hold of 60 s, requests at 0 s and 40 s move it from 60 s to 100 s.
        m_wake.wait_until(lock, until);
    }
    if (fd >= 0)
        ::close(fd);
    m_holding = false;
}

} // namespace platform::desktop
