#include "ZVBackgroundPreview.h"

#include "VLAudioFile.h"
#include "VLThreads.h"

#include <QThreadPool>

struct ZVBackgroundPreview::State {
    // Main thread only.
    QVariantList readyKey;
    QVariantList readyValues;
    QVariantList pendingKey;
    bool busy = false;
};

ZVBackgroundPreview::ZVBackgroundPreview() : m_state(std::make_shared<State>()) {}

ZVBackgroundPreview::~ZVBackgroundPreview() = default;

std::optional<QVariantList> ZVBackgroundPreview::resultFor(VLAudioFile &file, const QVariantList &values,
                                                           Compute compute, std::function<void()> ready)
{
    // The same values on another file (or the same file changed) are another result.
    QVariantList key = values;
    key << QVariant::fromValue(quintptr(&file)) << file.path() << file.frames() << file.rate();
    State &state = *m_state;
    if (key == state.readyKey)
        return state.readyValues;
    if (state.busy && key == state.pendingKey)
        return std::nullopt;

    std::shared_ptr<VLAudioFile> copy = file.copy();
    if (!copy)
        return QVariantList();
    state.pendingKey = key;
    state.busy = true;
    std::weak_ptr<State> weak = m_state;
    QThreadPool::globalInstance()->start([copy = std::move(copy), compute = std::move(compute), weak,
                                          key = std::move(key), ready = std::move(ready)]() mutable {
        QVariantList result = compute(*copy);
        // The copy's own temporary files, if the file had any, are no one else's.
        copy->removeTempFiles();
        copy.reset();
        VLMainThread::post([weak, key = std::move(key), result = std::move(result), ready = std::move(ready)] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state)
                return;
            state->readyKey = key;
            state->readyValues = result;
            if (key != state->pendingKey)
                return;
            state->busy = false;
            if (ready)
                ready();
        });
    });
    return std::nullopt;
}

bool ZVBackgroundPreview::isBusy() const
{
    return m_state->busy;
}
