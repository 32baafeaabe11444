#include "ZVBackgroundPreview.h"

#include "VLAudioFile.h"
#include "VLJobQueue.h"
#include "ZVEntryFiles.h"

#include <atomic>

namespace {

// The Queue's, while it lives. Main thread only.
VLJobQueue *s_queue = nullptr;

// What tells one state of the file on disk from another: an in-place save keeps the
// path, length and rate but not the modification time or the inode.
QVariantList contentStamp(const QString &path)
{
    const auto stat = path.isEmpty() ? std::nullopt : ZVEntryFiles::statPath(path);
    if (!stat)
        return {QVariant()};
    return {qint64(stat->seconds), qint64(stat->nanoseconds), quint64(stat->device), quint64(stat->inode)};
}

} // namespace

struct ZVBackgroundPreview::State {
    // Main thread only.
    QVariantList readyKey;
    QVariantList readyValues;
    QVariantList pendingKey;
    bool busy = false;
    // This preview's key on the shared queue: its latest request supersedes the others.
    QString key;
};

ZVBackgroundPreview::ZVBackgroundPreview() : m_state(std::make_shared<State>())
{
    static std::atomic<quint64> next{0};
    m_state->key = QString::number(++next);
}

ZVBackgroundPreview::~ZVBackgroundPreview()
{
    if (s_queue)
        s_queue->cancel(m_state->key);
}

ZVBackgroundPreview::Queue::Queue()
{
    if (!s_queue) {
        m_queue = std::make_unique<VLJobQueue>(QStringLiteral("Previews"));
        s_queue = m_queue.get();
    }
}

ZVBackgroundPreview::Queue::~Queue()
{
    if (s_queue == m_queue.get())
        s_queue = nullptr;
}

std::optional<QVariantList> ZVBackgroundPreview::resultFor(VLAudioFile &file, const QVariantList &values,
                                                           Compute compute, std::function<void()> ready)
{
    // The same values on another file, or on the same file changed on disk, are another
    // result.
    QVariantList key = values;
    key << QVariant::fromValue(quintptr(&file)) << file.path() << file.frames() << file.rate()
        << contentStamp(file.path());
    State &state = *m_state;
    if (key == state.readyKey)
        return state.readyValues;
    if (state.busy && key == state.pendingKey)
        return std::nullopt;

    // The worker has a model of its own: models are used by one thread at a time.
    std::shared_ptr<VLAudioFile> copy = file.copy();
    if (!copy)
        return QVariantList();
    if (!s_queue) {
        state.readyValues = compute(*copy);
        copy->removeTempFiles();
        state.readyKey = std::move(key);
        state.busy = false;
        return state.readyValues;
    }
    state.pendingKey = key;
    state.busy = true;
    std::weak_ptr<State> weak = m_state;
    // Keyed by this preview: values superseded before their work starts are never worked
    // out, and a result for them is never announced.
    s_queue->submitWithResult(
        m_state->key,
        [copy = std::move(copy), compute = std::move(compute)](const VLJobToken &token) mutable {
            std::optional<QVariantList> result;
            if (!token.isCancelled())
                result = compute(*copy);
            // The copy's own temporary files, if the file had any, are no one else's.
            copy->removeTempFiles();
            copy.reset();
            return result;
        },
        [weak, key = std::move(key), ready = std::move(ready)](const QVariantList &result) {
            const std::shared_ptr<State> live = weak.lock();
            if (!live)
                return;
            live->readyKey = key;
            live->readyValues = result;
            if (key != live->pendingKey)
                return;
            live->busy = false;
            if (ready)
                ready();
        });
    return std::nullopt;
}

bool ZVBackgroundPreview::isBusy() const
{
    return m_state->busy;
}
