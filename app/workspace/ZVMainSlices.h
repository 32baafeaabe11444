// ZVMainSlices: work the main thread does a slice at a time, so that a long job (the
// headers of a big folder landing, the entries of a search with thousands of results)
// never holds the event loop: each turn gives the drain a few tens of milliseconds, and
// what is left waits for the next turn of the timer, while input, redraws and other
// timers run in between.
//
// The drain does what fits in its slice (Slice::over says when to stop) and answers what
// is left: nothing (the timer stops), results still to come from elsewhere (it polls at
// the idle interval) or a backlog (it comes back after the backlog interval).
//
// Main thread only. Destroying it stops the timer: no drain runs after.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

class ZVMainSlices {
public:
    class Slice {
    public:
        explicit Slice(int milliseconds) : m_milliseconds(milliseconds) { m_clock.start(); }
        bool over() const { return m_clock.elapsed() >= m_milliseconds; }

    private:
        QElapsedTimer m_clock;
        int m_milliseconds;
    };
    enum class Left { Nothing, Waiting, Backlog };
    using Drain = std::function<Left(const Slice &)>;

    ZVMainSlices(int sliceMs, int idleMs, int backlogMs, Drain drain);
    ZVMainSlices(const ZVMainSlices &) = delete;
    ZVMainSlices &operator=(const ZVMainSlices &) = delete;

    // Work is on its way: slices follow at the idle interval unless they run already.
    void wake();
    // One slice now, for a caller that has the work in hand; later ones follow as its
    // answer says.
    void drainNow();
    void stop() { m_timer.stop(); }
    bool isActive() const { return m_timer.isActive(); }

private:
    void drainOnce();

    QTimer m_timer;
    int m_sliceMs;
    int m_idleMs;
    int m_backlogMs;
    Drain m_drain;
};
