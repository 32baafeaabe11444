#include "ZVEntryLoader.h"

#include "VLAudioFile.h"
#include "VLJobQueue.h"

#include "ZVEntryContext.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVMainSlices.h"
#include "ZVStrings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct FileDone {
    std::weak_ptr<ZVEntry> entry;
    ZVFileEntry::ReadResult result;
    quint64 infoGeneration = 0; // the entry's, when the read was asked for
    bool dropped = false;       // the queue never ran the read
};

struct FolderDone {
    std::weak_ptr<ZVEntry> entry;
    ZVFolderEntry::Listing listing;
    bool dropped = false;
};

// Runs `dropped` when the job holding it dies without having run: a request the loader
// counted must end even when the queue drops or refuses it (a cancel, the process's
// shutdown), or the loader would wait for it for ever.
class UnlessRun {
public:
    explicit UnlessRun(std::function<void()> dropped) : m_dropped(std::move(dropped)) {}
    UnlessRun(const UnlessRun &) = delete;
    UnlessRun &operator=(const UnlessRun &) = delete;
    ~UnlessRun()
    {
        if (m_dropped)
            m_dropped();
    }
    void ran() { m_dropped = nullptr; }

private:
    std::function<void()> m_dropped;
};

} // namespace

// What the pool's tasks share with main: their results, waiting for the next batch.
struct ZVEntryLoader::State {
    // `job` on the pool, or `dropped` (on whichever thread lets the job go) when the queue
    // never runs it.
    void start(std::function<void()> job, std::function<void()> dropped)
    {
        auto guard = std::make_shared<UnlessRun>(std::move(dropped));
        queue.submit([job = std::move(job), guard](const VLJobToken &) {
            guard->ran();
            job();
        });
    }

    // Drops the jobs not started and waits for the running ones.
    void stop()
    {
        for (VLJobQueue *q : {&queue, &selectedFile}) {
            q->cancelAll();
            q->waitForIdle();
        }
    }

    VLJobQueue queue{QStringLiteral("Entry loader"), ZVEntryLoader::kMaxThreads};
    VLJobQueue selectedFile{QStringLiteral("Selected file")};
    VLJobToken selectedToken; // main: the latest request of selectedFile
    bool selectedLanded = true; // main

    ZVEntryLoader *loader = nullptr; // main: null once the loader ends
    std::mutex lock;
    std::vector<FileDone> files;     // lock
    std::vector<FolderDone> folders; // lock
    bool needsAnalysis = false;      // main: some file read since the last idle needs analysis
};

// The main-thread side, kept out of the header.
struct ZVEntryLoaderAccess {
    // The longest a drain applies results, and the pause between drains while results
    // wait: the rest of the event loop (input, timers, redraws) runs in between.
    static constexpr int kSliceMs = 30;
    static constexpr int kBacklogMs = 5;

    static void started(ZVEntryLoader &loader)
    {
        ++loader.m_total;
        loader.m_slices->wake();
    }

    // A task's result waits for main's timer: posting each batch to main would keep the
    // event loop's queue full, and Qt then holds its timers back (the window's own too).
    template <class Done>
    static void deliver(const std::shared_ptr<ZVEntryLoader::State> &state, Done done,
                        std::vector<Done> ZVEntryLoader::State::*queue)
    {
        std::lock_guard guard(state->lock);
        (state.get()->*queue).push_back(std::move(done));
    }

    static void readFile(ZVEntryLoader &loader, const std::shared_ptr<ZVFileEntry> &file, bool fromScratch)
    {
        // A run's analysis or processing reads the file itself and refreshes it after.
        const int state = ZVEntryStatus::stateOfStatus(file->status());
        if (state == ZVEntryStatus::kAnalysing || state == ZVEntryStatus::kProcessing)
            return;
        if (state != ZVEntryStatus::kBusy)
            file->pushStatus(ZVEntryStatus::kBusy);
        started(loader);
        const auto since = fromScratch ? std::nullopt : file->modificationStat();
        // The job holds the state weakly: a loader that ended takes no more results.
        const std::weak_ptr<ZVEntryLoader::State> shared = loader.m_state;
        const std::weak_ptr<ZVEntry> weak = file;
        loader.m_state->start(
            [shared, weak, path = file->path(), since, generation = file->infoGeneration()] {
                FileDone done{weak, ZVFileEntry::readFile(path, since), generation};
                if (const auto s = shared.lock())
                    deliver(s, std::move(done), &ZVEntryLoader::State::files);
            },
            [shared, weak] {
                if (const auto s = shared.lock())
                    deliver(s, FileDone{weak, {}, 0, true}, &ZVEntryLoader::State::files);
            });
    }

    static void listFolder(ZVEntryLoader &loader, const std::shared_ptr<ZVFolderEntry> &folder)
    {
        started(loader);
        const std::weak_ptr<ZVEntryLoader::State> state = loader.m_state;
        const std::weak_ptr<ZVEntry> weak = folder;
        loader.m_state->start(
            [state, weak, path = folder->path(), ancestors = folder->ancestorPaths()] {
                FolderDone done{weak, ZVFolderEntry::list(path, ancestors)};
                if (const auto s = state.lock())
                    deliver(s, std::move(done), &ZVEntryLoader::State::folders);
            },
            [state, weak] {
                if (const auto s = state.lock())
                    deliver(s, FolderDone{weak, {}, true}, &ZVEntryLoader::State::folders);
            });
    }

    // An analysis that ran while the row was busy passed it over; a read that changes
    // nothing is then the only news that the row is free again.
    static void askForAnalysisIfNeeded(ZVEntryLoader::State &state, ZVFileEntry &file)
    {
        if (file.takeAnalysisPassedOver() && file.status() == float(ZVEntryStatus::kNeedsAnalysis))
            state.needsAnalysis = true;
    }

    static void finish(ZVEntryLoader &loader, int count)
    {
        loader.m_done += count;
    }

    // Applies at most one batch; what is left waits for the next turn of the event loop.
    static ZVMainSlices::Left drain(ZVEntryLoader &loader, const ZVMainSlices::Slice &slice)
    {
        ZVEntryLoader::State &state = *loader.m_state;
        std::vector<FileDone> files;
        std::vector<FolderDone> folders;
        {
            std::lock_guard guard(state.lock);
            const size_t take = std::min(state.files.size(), size_t(ZVEntryLoader::kBatchSize));
            files.assign(std::make_move_iterator(state.files.begin()),
                         std::make_move_iterator(state.files.begin() + std::ptrdiff_t(take)));
            state.files.erase(state.files.begin(), state.files.begin() + std::ptrdiff_t(take));
            // Folders a batch's worth of children at a time: one big folder is one step.
            size_t children = 0, folderCount = 0;
            while (folderCount < state.folders.size() && children < size_t(ZVEntryLoader::kBatchSize))
                children += state.folders[folderCount++].listing.children.size();
            folders.assign(std::make_move_iterator(state.folders.begin()),
                           std::make_move_iterator(state.folders.begin() + std::ptrdiff_t(folderCount)));
            state.folders.erase(state.folders.begin(), state.folders.begin() + std::ptrdiff_t(folderCount));
        }
        ZVEntryContext &tree = *loader.m_context;
        std::vector<std::shared_ptr<ZVFolderEntry>> touched;
        ZVFolderEntry::Deferred later;
        for (auto &done : folders) {
            if (done.dropped)
                continue; // the folder keeps what it showed
            const auto entry = done.entry.lock();
            auto folder = std::dynamic_pointer_cast<ZVFolderEntry>(entry);
            if (folder && tree.isInTree(folder.get())) {
                if (folder->path() != done.listing.path) {
                    listFolder(loader, folder); // renamed meanwhile: its new place
                } else {
                    ZVEntryArray newFiles, keptFiles;
                    folder->applyListing(done.listing, newFiles, keptFiles, &later);
                    for (const auto &e : newFiles)
                        readFile(loader, std::static_pointer_cast<ZVFileEntry>(e), true);
                    for (const auto &e : keptFiles)
                        readFile(loader, std::static_pointer_cast<ZVFileEntry>(e), false);
                    tree.reloadEntryAndChildren(folder);
                }
            }
        }
        {
            // Sub-folders wait their turn like listings just read.
            std::lock_guard guard(state.lock);
            for (auto &[sub, listing] : later) {
                started(loader);
                state.folders.push_back(FolderDone{sub, std::move(listing)});
            }
        }
        finish(loader, int(folders.size()));
        size_t applied = 0;
        for (; applied < files.size(); ++applied) {
            // A slice of the event loop's time, not more: what is left waits for the timer.
            if (applied % 64 == 0 && slice.over())
                break;
            FileDone &done = files[applied];
            const auto entry = done.entry.lock();
            auto file = std::dynamic_pointer_cast<ZVFileEntry>(entry);
            if (!file)
                continue;
            if (!tree.isInTree(file.get())) {
                file->cancelRead();
                continue;
            }
            if (done.dropped) {
                file->cancelRead(); // dropped: only the wait ends
                askForAnalysisIfNeeded(state, *file);
                continue;
            }
            if (file->path() != done.result.path) {
                readFile(loader, file, true); // renamed meanwhile: read it where it is now
                continue;
            }
            // An analysis or a run gave the entry its info after this read was asked for:
            // this read may be the older one (even taken while the file was written).
            if (file->infoGeneration() != done.infoGeneration) {
                file->cancelRead();
                askForAnalysisIfNeeded(state, *file);
                continue;
            }
            file->applyRead(done.result);
            if (done.result.status == ZVEntryStatus::kNeedsAnalysis)
                state.needsAnalysis = true;
            askForAnalysisIfNeeded(state, *file);
            tree.reloadEntry(file);
            emit loader.fileLoaded(file);
            // A folder's children stay in sort order as their values arrive.
            if (ZVEntry *parent = file->parent())
                if (auto folder = std::dynamic_pointer_cast<ZVFolderEntry>(parent->shared_from_this()))
                    if (touched.empty() || touched.back() != folder)
                        touched.push_back(folder);
        }
        if (applied < files.size()) {
            std::lock_guard guard(state.lock);
            state.files.insert(state.files.begin(), std::make_move_iterator(files.begin() + std::ptrdiff_t(applied)),
                               std::make_move_iterator(files.end()));
            files.resize(applied);
        }
        finish(loader, int(files.size()));
        if (const auto descriptors = tree.sortDescriptors(); !descriptors.isEmpty()) {
            std::sort(touched.begin(), touched.end());
            touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
            for (const auto &folder : touched)
                folder->sortEntriesWithDescriptors(descriptors);
        }
        if (!files.empty() || !folders.empty())
            emit loader.progressChanged(loader.m_done, loader.m_total);
        bool backlog = false;
        {
            std::lock_guard guard(state.lock);
            backlog = !state.files.empty() || !state.folders.empty();
        }
        if (loader.m_done >= loader.m_total) {
            loader.m_done = loader.m_total = 0;
            // Stopped before the signals: a load they start wakes the slices again.
            loader.m_slices->stop();
            if (std::exchange(state.needsAnalysis, false))
                emit loader.filesNeedAnalysis();
            emit loader.idle();
            return loader.m_slices->isActive() ? ZVMainSlices::Left::Waiting : ZVMainSlices::Left::Nothing;
        }
        return backlog ? ZVMainSlices::Left::Backlog : ZVMainSlices::Left::Waiting;
    }
};

ZVEntryLoader::ZVEntryLoader(std::shared_ptr<ZVEntryContext> context, QObject *parent)
    : QObject(parent), m_context(context ? std::move(context) : ZVEntryContext::detached()),
      m_state(std::make_shared<State>())
{
    m_state->loader = this;
    m_slices = std::make_unique<ZVMainSlices>(ZVEntryLoaderAccess::kSliceMs, kBatchInterval, ZVEntryLoaderAccess::kBacklogMs,
                                              [this](const ZVMainSlices::Slice &slice) {
                                                  return ZVEntryLoaderAccess::drain(*this, slice);
                                              });
}

ZVEntryLoader::~ZVEntryLoader()
{
    m_state->loader = nullptr;
    m_slices->stop();
    m_state->stop();
}

void ZVEntryLoader::loadFileEntries(const ZVEntryArray &entries)
{
    for (const auto &e : entries)
        if (auto file = std::dynamic_pointer_cast<ZVFileEntry>(e))
            ZVEntryLoaderAccess::readFile(*this, file, true);
}

void ZVEntryLoader::openSelectedFile(const QString &path, std::function<void(std::shared_ptr<VLAudioFile>)> opened)
{
    const QString key = QStringLiteral("selected");
    State &state = *m_state;
    state.selectedLanded = path.isEmpty();
    if (path.isEmpty()) {
        state.selectedFile.cancel(key);
        return;
    }
    // A later request supersedes this one: its result is then never delivered.
    state.selectedToken = state.selectedFile.submitWithResult(
        key,
        [path](const VLJobToken &token) {
            auto file = token.isCancelled() ? nullptr : VLAudioFile::createWithPath(path);
            // Play's first window is read here, off main, with the header: Play from the
            // start then sounds without waiting for a read. This thread owns the model
            // until it lands.
            if (file && !token.isCancelled())
                file->preloadPlayBuffersFrom(0);
            return file;
        },
        [weak = std::weak_ptr<State>(m_state), opened = std::move(opened)](const std::shared_ptr<VLAudioFile> &file) {
            // A loader that ended has no owner left to tell.
            const auto s = weak.lock();
            if (!s || !s->loader)
                return;
            s->selectedLanded = true;
            opened(file);
        });
}

bool ZVEntryLoader::isOpeningSelectedFile() const
{
    return !m_state->selectedLanded && !m_state->selectedToken.isCancelled();
}

void ZVEntryLoader::loadFolder(const std::shared_ptr<ZVFolderEntry> &folder)
{
    if (folder)
        ZVEntryLoaderAccess::listFolder(*this, folder);
}

void ZVEntryLoader::refresh(const std::shared_ptr<ZVEntry> &entry)
{
    if (!entry)
        return;
    if (auto folder = std::dynamic_pointer_cast<ZVFolderEntry>(entry)) {
        ZVEntryLoaderAccess::listFolder(*this, folder);
        return;
    }
    if (auto file = std::dynamic_pointer_cast<ZVFileEntry>(entry)) {
        if (file->hasPath())
            ZVEntryLoaderAccess::readFile(*this, file, false);
        return;
    }
    if (std::dynamic_pointer_cast<ZVGroupEntry>(entry)) {
        for (const auto &child : ZVEntryArray(entry->entries()))
            refresh(child);
        return;
    }
    entry->refresh(); // other kinds decide their children themselves
}

QString ZVEntryLoader::infoText() const
{
    if (!isLoading())
        return {};
    QString text = ZVStrings::localizedString(QStringLiteral("Reading Files"));
    for (int n : {m_done, m_total})
        text.replace(text.indexOf(QStringLiteral("%d")), 2, QString::number(n));
    return text;
}

bool ZVEntryLoader::waitUntilIdle(int timeoutMs)
{
    if (!isLoading())
        return true;
    // A nested loop as the program's own runs: timers and posted work take turns.
    QEventLoop loop;
    connect(this, &ZVEntryLoader::idle, &loop, &QEventLoop::quit);
    QTimer deadline;
    if (timeoutMs >= 0) {
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeoutMs);
    }
    loop.exec();
    return !isLoading();
}
