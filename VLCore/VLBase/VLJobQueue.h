// VLJobQueue: background work off the main thread (reading headers and folders, previews,
// a selection's analysis, searches), on threads the queue owns, with one set of rules.
//
// A queue has one thread (serial: jobs run one at a time, in submission order) or up to
// N (pooled). Its threads start with the first job and end with the queue, or earlier at
// shutdownAll().
//
// Requests: submit() queues a job and answers its token. A job receives its token and
// polls isCancelled() at safe points; a cancelled job should return soon. A request with
// a key supersedes the earlier request of that key: if it still waits it is dropped (it
// never starts), if it runs its token is cancelled, and a result of it not yet delivered
// is never delivered. Only the latest request of a key thus runs to its end.
//
// Results: submitWithResult() computes on the queue and hands the result to `deliver` on
// the main thread (through VLMainThread::post), unless the request was cancelled or
// superseded meanwhile, or the process is shutting down. `deliver` must check itself that
// what it refers to still lives (weak pointers).
//
// Quitting: shutdownAll() cancels every queue's requests, drops what waits, and waits for
// the jobs running (which see their tokens cancelled). From then on, submissions are
// refused: the job never runs and the token answers cancelled. The workspace calls it
// while quitting, before static objects are destroyed, so that no job outlives what it
// uses. A queue destroyed without it does the same for its own jobs.
//
// Threads: submit, cancel, stats: any thread, jobs included. waitForIdle, the destructor
// and shutdownAll: not from a job of the queue(s) they wait for. No lock is held while a
// job or a delivery runs.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class VLJobToken {
public:
    VLJobToken();
    bool isCancelled() const;
    // Asks the job to stop, or drops it if it has not started yet.
    void cancel() const;
    // Runs `wake` (once, on the cancelling thread) when the token is cancelled, at once if
    // it already is: for a job that sleeps on something of its own. Set it from the job.
    void onCancel(std::function<void()> wake) const;

    struct State;
    explicit VLJobToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    const std::shared_ptr<State> &state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};

class VLJobQueue {
public:
    // `name` shows in logs and thread names; threads: 1 serial, more pooled (at least 1).
    explicit VLJobQueue(const QString &name, int threads = 1);
    // Cancels every request and waits for the running jobs.
    ~VLJobQueue();
    VLJobQueue(const VLJobQueue &) = delete;
    VLJobQueue &operator=(const VLJobQueue &) = delete;

    using Job = std::function<void(const VLJobToken &)>;

    // Queues `job`; with a key, supersedes the key's earlier request. After shutdownAll()
    // the job is refused: never run, its token cancelled.
    VLJobToken submit(Job job, const QString &key = QString());

    // `work(token)` on the queue, then `deliver(result)` on main unless cancelled,
    // superseded or shutting down. A work returning std::optional delivers only a value.
    template <class Work, class Deliver>
    VLJobToken submitWithResult(const QString &key, Work work, Deliver deliver)
    {
        using Result = std::invoke_result_t<Work &, const VLJobToken &>;
        auto shared = std::make_shared<Deliver>(std::move(deliver));
        return submit(
            [work = std::move(work), shared](const VLJobToken &token) mutable {
                auto result = std::make_shared<Result>(work(token));
                if constexpr (IsOptional<Result>::value) {
                    if (!*result)
                        return;
                    deliverOnMain(token, [shared, result] { (*shared)(std::move(**result)); });
                } else {
                    deliverOnMain(token, [shared, result] { (*shared)(std::move(*result)); });
                }
            },
            key);
    }

    // Runs `fn` on main later, unless `token` is cancelled by then or quitting began.
    static void deliverOnMain(const VLJobToken &token, std::function<void()> fn);

    // Cancels the key's request (waiting: dropped; running: told to stop).
    void cancel(const QString &key);
    // Cancels every request of this queue.
    void cancelAll();

    // Waits until nothing waits or runs; false when `timeoutMs` (>= 0) ran out first.
    // Does not run main's posted calls: a delivery waits for the event loop.
    bool waitForIdle(int timeoutMs = -1);
    bool isIdle() const;

    // Counts since the queue was made: requests taken, dropped before they started (by a
    // later one of their key or a cancel), refused (after shutdown), started, and those
    // that returned with their token cancelled.
    struct Stats {
        quint64 submitted = 0;
        quint64 dropped = 0;
        quint64 refused = 0;
        quint64 started = 0;
        quint64 stopped = 0;
    };
    Stats stats() const;
    QString name() const;

    // The process's quitting: see above. Idempotent.
    static void shutdownAll();
    static bool isShutDown();
    // For tests: take submissions again after shutdownAll().
    static void resetShutdown();

    struct Impl; // shared with the process's list of queues

private:
    template <class T> struct IsOptional : std::false_type {};
    template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

    std::shared_ptr<Impl> d;
};
