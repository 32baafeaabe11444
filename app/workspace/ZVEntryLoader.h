// ZVEntryLoader: reads what the file list shows (folder listings, file stats and audio
// headers) on a small pool, so that the main thread never reads a folder or a header.
//
// Usage: the owner of a tree makes one with the tree's context (ZVEntryContext), which
// tells it whether an entry is still in the tree, redraws rows and gives the sort order;
// the workspace's tree owns one (ZVEntryTree::loader). Adding files, mirroring a
// folder and refreshing the tree hand their entries here; each file entry shows status 6
// (busy) until its header lands, and the info line reads "Reading files: n of N" while
// anything waits. Results reach the main thread by a timer (ZVMainSlices), every
// kBatchInterval ms (more often while results wait), in batches of at most kBatchSize
// entries and a few tens of ms, so a folder of 20,000 files costs the event loop short
// slices.
// A folder's children are applied in one step, already sorted by the list's sort
// descriptors. A result for an entry that left the tree, whose path changed since it was
// asked for, or that an analysis or a run gave new info meanwhile, is dropped.
//
// Threads: every member on main, except that pool tasks run on up to kMaxThreads pool
// threads and touch no entry: they read files and hand plain values back.
#pragma once

#include "ZVEntry.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class VLAudioFile;
class ZVEntryContext;
class ZVFileEntry;
class ZVFolderEntry;
class ZVMainSlices;

class ZVEntryLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxThreads = 4;
    static constexpr int kBatchSize = 512;
    static constexpr int kBatchInterval = 50; // ms

    // Null context: the detached one (no tree: every result is dropped).
    explicit ZVEntryLoader(std::shared_ptr<ZVEntryContext> context = nullptr, QObject *parent = nullptr);
    // Waits for the pool's tasks; their results are dropped.
    ~ZVEntryLoader() override;

    // Reads each file entry's header (from scratch) and applies it. Other kinds are
    // skipped.
    void loadFileEntries(const ZVEntryArray &entries);
    // Lists the folder (and its sub-folders) and applies the listing to the entry: gone
    // children leave, new ones arrive, all in order; new and changed files then load.
    void loadFolder(const std::shared_ptr<ZVFolderEntry> &folder);
    // The refresh of a subtree: folders are listed again, file entries whose file
    // changed (or vanished) are read again. Groups pass it to their children.
    void refresh(const std::shared_ptr<ZVEntry> &entry);

    // Opens the audio file at `path` (its header) off main for playback and the preview,
    // on a queue of its own so that a folder's reads never hold it up. Only the latest
    // request counts: `opened` gets its file on main (null: it did not open); an earlier
    // one never hears back. An empty path just drops what was asked for.
    void openSelectedFile(const QString &path, std::function<void(std::shared_ptr<VLAudioFile>)> opened);
    // The latest request of openSelectedFile has neither landed nor been dropped (by the
    // process's shutdown).
    bool isOpeningSelectedFile() const;

    bool isLoading() const { return m_total > m_done; }
    // Entries loaded and asked for since the loader was last idle.
    int doneCount() const { return m_done; }
    int totalCount() const { return m_total; }
    // "Reading files: n of N" while loading, else empty.
    QString infoText() const;
    // Runs main's events until nothing waits (tests, the benchmark, quitting). False when
    // the time ran out first; a negative time waits for ever.
    bool waitUntilIdle(int timeoutMs = -1);

signals:
    // After each batch applied on main: the counts of infoText.
    void progressChanged(int done, int total);
    // Nothing waits any more.
    void idle();
    // Just before idle, when some file read since the last idle needs analysis.
    void filesNeedAnalysis();
    // A file entry's header was applied and its row redrawn.
    void fileLoaded(const std::shared_ptr<ZVFileEntry> &file);

private:
    struct State;
    const std::shared_ptr<ZVEntryContext> m_context;
    std::shared_ptr<State> m_state;
    std::unique_ptr<ZVMainSlices> m_slices; // the drains of results on main
    int m_done = 0;
    int m_total = 0;
    friend struct ZVEntryLoaderAccess;
};
