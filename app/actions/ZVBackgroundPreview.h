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
// Main thread only (resultFor, isBusy, the destructor); `compute` runs on the queue's
// thread.
#pragma once

#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class VLAudioFile;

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

private:
    struct State;
    std::shared_ptr<State> m_state;
};
