// ZVWorkThread: the one thread that runs workflows and analyses, in the order they were
// asked for, while the main thread keeps the interface going.
//
// Jobs wait in our own queue (std::mutex, std::condition_variable) and a QThread takes
// them one at a time. The worker reaches the workspace only through calls posted to main
// and blocking calls (VLMainThread); every callback carries the run's tag.
//
// Threads: the submitting members, close() and join() are for the main thread; the
// jobs run on the work thread.
#pragma once

#include "ZVWorkspace.h"

#include <QVariantList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

// Makes `context` the calling thread's run for the scope's life (ZVWorkspace::currentRun).
class ZVRunScope {
public:
    explicit ZVRunScope(const ZVRunContext &context);
    ~ZVRunScope();
    ZVRunScope(const ZVRunScope &) = delete;
    ZVRunScope &operator=(const ZVRunScope &) = delete;

private:
    ZVRunContext m_context;
    const ZVRunContext *m_previous;
};

class ZVWorkThread {
public:
    explicit ZVWorkThread(ZVWorkspace *workspace);
    // Closes and joins: a running thread is never destroyed.
    ~ZVWorkThread();
    ZVWorkThread(const ZVWorkThread &) = delete;
    ZVWorkThread &operator=(const ZVWorkThread &) = delete;

    void start();

    // One-way: queued behind earlier jobs. False (nothing queued) once closed.
    bool performInstructions(const QVariantList &instructions, ZVRunTag tag);
    bool analyzeEntries(ZVRunTag tag);
    bool analyzeSelectedEntries(ZVRunTag tag);

    // No job is taken any more; answers the tags of the jobs dropped from the queue.
    // The running job goes on to its end.
    std::vector<ZVRunTag> close();
    // Whether the thread has left its loop (or never started).
    bool isFinished() const;
    // Waits up to `milliseconds` for the thread to leave its loop.
    bool waitFinished(int milliseconds);
    // Joins the thread; call after close().
    void join();

    // The runs, on the calling thread (tests and the bench call them directly).
    // One run of instruction dictionaries. On main (`onMain`) the callbacks are direct,
    // the sources are read as each instruction starts, entries a work-thread run holds
    // are refused, and nothing follows the run; elsewhere both entry lists are captured
    // on main at the start and the after-run settings apply.
    static void runInstructions(ZVWorkspace &workspace, const QVariantList &instructions, ZVRunTag tag, bool onMain);
    static void runAnalysis(ZVWorkspace &workspace, ZVRunTag tag, bool selectedOnly);

private:
    struct Job {
        ZVRunTag tag;
        std::function<void()> work;
    };
    bool submit(ZVRunTag tag, std::function<void()> work);
    void loop();

    ZVWorkspace *m_workspace;
    std::unique_ptr<QThread> m_thread;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_queue; // m_lock
    bool m_closed = false;   // m_lock
    bool m_finished = true;  // m_lock
};
