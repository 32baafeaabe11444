// ZVWorkThread: the one thread that runs workflows and analyses, in the order they were
// asked for, while the main thread keeps the interface going.
//
// Jobs wait in our own queue (std::mutex, std::condition_variable) and a QThread takes
// them one at a time. The worker reaches the workspace only through calls posted to main
// and blocking calls (VLMainThread); every callback goes to the run controller with the
// run's tag, and the run's stop code and undo setting come from its entry in the
// controller's ZVRunRegistry. The runs take the workspace: they read its tree.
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
#include <optional>

class QThread;
namespace ZVFileTransfer {
struct Request;
}

class ZVWorkThread {
public:
    explicit ZVWorkThread(ZVWorkspace *workspace);
    // Closes and joins: a running thread is never destroyed.
    ~ZVWorkThread();
    ZVWorkThread(const ZVWorkThread &) = delete;
    ZVWorkThread &operator=(const ZVWorkThread &) = delete;

    void start();

    // One-way: queued behind earlier jobs under a tag from the run controller's registry. The
    // selection is the one the run was asked with. False (nothing queued) once closed.
    bool performInstructions(const QVariantList &instructions, ZVRunTag tag, const ZVSelection::Snapshot &selection);
    // The archived instructions an undo step recorded, read on this thread (ten thousand
    // of them held main for most of a second), as an undoing run (see
    // runInstructionsOnWorkThread).
    bool undoInstructions(const QByteArray &archive, ZVRunTag tag, const ZVSelection::Snapshot &selection);
    bool analyzeEntries(ZVRunTag tag);
    bool analyzeSelectedEntries(ZVRunTag tag, const ZVSelection::Snapshot &selection);
    // Move To or Copy To (ZVFileTransfer).
    bool transferEntries(ZVRunTag tag, const ZVFileTransfer::Request &request);
    // Undo or redo of in-place saves (ZVRunController::switchSavesOfUndo).
    bool switchSaves(ZVRunTag tag, const QByteArray &archive, quint64 reservation, bool redoing);

    // No job is taken any more; answers the tags of the jobs dropped from the queue.
    // The running job goes on to its end.
    std::vector<ZVRunTag> close();
    // Whether the thread has left its loop (or never started).
    bool isFinished() const;
    // Waits up to `milliseconds` for the thread to leave its loop.
    bool waitFinished(int milliseconds);
    // Joins the thread; call after close().
    void join();

    // The runs, on the calling thread (the jobs above call them; tests may too). Each
    // takes its entry from the run controller's registry as it starts.
    //
    // One run of instruction dictionaries, on the work thread: every file entry is
    // captured on main as the run starts, the selected ones come from `selection`, the
    // callbacks are posted, and the after-run settings apply. An undoing run goes on past
    // an instruction that failed, so that every other file comes back, ends with the first
    // failure, and leaves the after-run settings alone.
    static void runInstructionsOnWorkThread(ZVWorkspace &workspace, const QVariantList &instructions, ZVRunTag tag,
                                            const ZVSelection::Snapshot &selection, bool undoing = false);
    // The same on main, before returning: the callbacks are direct, both sources are read
    // as each instruction starts, entries a work-thread run holds are refused with an
    // alert, and nothing follows the run.
    static void runInstructionsOnMain(ZVWorkspace &workspace, const QVariantList &instructions, ZVRunTag tag,
                                      bool undoing = false);
    // An analysis of the entries that need one: in the whole tree, or under `selection`.
    static void runAnalysis(ZVWorkspace &workspace, ZVRunTag tag,
                            const std::optional<ZVSelection::Snapshot> &selection = std::nullopt);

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
