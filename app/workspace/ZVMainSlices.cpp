/*
 * Runs the drain from a repeating timer whose interval follows the drain's last answer; both
 * wake() and the timer lead to drainOnce().
 */
#include "ZVMainSlices.h"

ZVMainSlices::ZVMainSlices(int sliceMs, int idleMs, int backlogMs, Drain drain)
    : m_sliceMs(sliceMs), m_idleMs(idleMs), m_backlogMs(backlogMs), m_drain(std::move(drain))
{
    m_timer.setInterval(m_idleMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { drainOnce(); });
}

void ZVMainSlices::wake()
{
    // A running timer is left alone, since resetting it would replace a short backlog interval
    // with the idle one.
    if (!m_timer.isActive()) {
        m_timer.setInterval(m_idleMs);
        m_timer.start();
    }
}

void ZVMainSlices::drainNow()
{
    drainOnce();
}

void ZVMainSlices::drainOnce()
{
    switch (m_drain(Slice(m_sliceMs))) {
    case Left::Nothing:
        m_timer.stop();
        return;
    case Left::Waiting:
        m_timer.setInterval(m_idleMs);
        break;
    case Left::Backlog:
        m_timer.setInterval(m_backlogMs);
        break;
    }
    if (!m_timer.isActive())
        m_timer.start();
}
