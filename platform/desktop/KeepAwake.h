// Holds a "keep the machine awake" token while work goes on: the first request takes it,
// and it is dropped once `hold` has passed without a request.
//
// Usage: give it the function that takes the token (answering a file descriptor whose
// closing ends the hold, as logind's inhibitors do) and call keepAwake() as often as work
// reports progress. When taking fails, it warns once and never tries again: the service
// is missing, not busy.
//
// Threads: keepAwake() and isHolding() may be called from any thread and never wait on the
// token: a thread of this object (started by the first request) takes it, watches the
// hold and closes it. `take` and `warn` run on that thread. The destructor closes a held
// token and joins the thread (waiting for a `take` in progress).
#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::desktop {

class KeepAwake {
public:
    // Answers the token's descriptor, or -1 with the reason in `why`.
    using Take = std::function<int(QString *why)>;
    using Warn = std::function<void(const QString &message)>;

    KeepAwake(Take take, std::chrono::milliseconds hold, Warn warn);
    ~KeepAwake();
    KeepAwake(const KeepAwake &) = delete;
    KeepAwake &operator=(const KeepAwake &) = delete;

    void keepAwake();
    // Whether the token is held now.
    bool isHolding() const;

private:
    void run();

    const Take m_take;
    const std::chrono::milliseconds m_hold;
    const Warn m_warn;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::chrono::steady_clock::time_point m_last{}; // the latest request
    bool m_asked = false;       // a request the thread has not seen yet
    bool m_holding = false;
    bool m_unavailable = false; // taking failed: warned once, no further attempts
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace platform::desktop
