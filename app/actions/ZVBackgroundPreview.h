// ZVBackgroundPreview: an editor preview that scans or analyses the selected file, worked
// out on the previews' job queue so that the interface never waits for it.
//
// The editor asks resultFor() with the file and the control values the result depends on.
// A result ready for that same file (as it is on disk now) and those values comes back at
// once; otherwise the work starts (once per file and values) on a copy of the file, which
// only the worker uses, and `ready` runs on the main thread when it is done. `ready`
// typically makes the preview again, which then finds the result. Only the latest
// request of a preview is worked out and announced: earlier ones still waiting are
// dropped, and the result of one that was running is dropped too, as is any result that
// arrives after the owner is gone.
//
// The work runs on the previews' queue, one thread for every editor's previews in request
// order: a Queue its owner makes (the workspace), ended by the process's job shutdown.
// Without one, resultFor() works the result out at once.
//
// Main thread only (resultFor, isBusy, the destructor, the Queue's life); `compute` runs
// on the queue's thread.
#pragma once

#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class VLAudioFile;
class VLJobQueue;

class ZVBackgroundPreview {
public:
    ZVBackgroundPreview();
    ~ZVBackgroundPreview();
    ZVBackgroundPreview(const ZVBackgroundPreview &) = delete;
    ZVBackgroundPreview &operator=(const ZVBackgroundPreview &) = delete;

    using Compute = std::function<QVariantList(VLAudioFile &copy)>;
    std::optional<QVariantList> resultFor(VLAudioFile &file, const QVariantList &values, Compute compute,
                                          std::function<void()> ready);
    // Whether work for the latest values is still running.
    bool isBusy() const;

    // The previews' queue while it lives (the first made while there is none).
    class Queue {
    public:
        Queue();
        ~Queue();
        Queue(const Queue &) = delete;
        Queue &operator=(const Queue &) = delete;

    private:
        std::unique_ptr<VLJobQueue> m_queue;
    };

private:
    struct State;
    std::shared_ptr<State> m_state;
};
