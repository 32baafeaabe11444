// One job run again and again on a thread of its own, one run at a time: the shape of
// double buffering, where the caller fills one buffer while the thread consumes the other.
//
// The job is fixed at construction; the caller passes each run's inputs through its own
// fields, set before start(), and reads the outputs after finish(): start() and finish()
// order those accesses (the thread's run happens between them). The thread starts with
// the object and ends with it, after the current run. start() and finish() belong to one
// thread, the owner's. No run allocates.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class VLWorkerThread {
public:
    explicit VLWorkerThread(std::function<void()> job);
    // Waits for the current run, then ends the thread.
    ~VLWorkerThread();
    VLWorkerThread(const VLWorkerThread &) = delete;
    VLWorkerThread &operator=(const VLWorkerThread &) = delete;

    // Waits until the previous run is done, then starts the next one.
    void start();
    // Waits until the current run, if any, is done.
    void finish();

private:
    void loop();

    std::function<void()> m_job;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};
