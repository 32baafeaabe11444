// ZVWorkspace: the headless core of the workspace. One instance per process; the
// window (ZarvoApp) wraps it, tests use it without one.
//
// It answers the entry tree (the root group, named "root"), the stop code that progress
// callbacks read, the shared formatters by accessor name, the file list's current sort
// descriptors, whether REX files can be read, and the platform workspace. It saves and
// restores the tree under the defaults key "Entries".
//
// Threads: everything runs on the main thread except stopWorking(), isWorking(),
// REXLibraryAvailable(), platformWorkspace() and postReloadEntry(), which any thread may
// call. Reloads posted from the work thread go through VLMainThread::post, the same
// channel that carries a run's end, so a reload never overtakes it.
#pragma once

#include "ZVEntry.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class VLDefaults;
class VLFormatter;
class ZVFileEntry;
class ZVGroupEntry;
class ZVPlatformWorkspace;

// Names one run, from 1; 0 is "no run".
using ZVRunTag = quint64;

class ZVWorkspace : public QObject {
    Q_OBJECT
public:
    // The progress stop codes.
    static constexpr int32_t kGoOn = -1002;
    static constexpr int32_t kStop = -1000;
    static constexpr int32_t kCancel = -1001;

    // The single instance, created on first use (main thread for the first call).
    static ZVWorkspace *workspace();
    // The instance if one exists, else null (any thread).
    static ZVWorkspace *existingWorkspace();
    ~ZVWorkspace() override;

    // --- Entries (main thread) ----------------------------------------------------------
    std::shared_ptr<ZVGroupEntry> rootGroup() const { return m_rootGroup; }
    // The root group's children.
    const ZVEntryArray &entries() const;
    // Every file entry of the tree, each once, in tree order.
    ZVEntryArray fileEntries() const;
    // For each path the first entry with that path; paths without one are skipped.
    ZVEntryArray entriesFromPaths(const QStringList &paths) const;

    // --- Selection (main thread) ---------------------------------------------------------
    // The entries of the selected rows, kept weakly: an entry that goes drops out.
    void setSelectedEntries(const ZVEntryArray &entries);
    ZVEntryArray selectedEntries() const;
    // The file entries under the selected rows, each once, in order.
    ZVEntryArray selectedFileEntries() const;
    // The selection's only entry when it is a file entry, else null.
    std::shared_ptr<ZVFileEntry> selectedFileEntry() const;
    // Removes every entry from the list (and the selection), then reloads it.
    void removeAll();

    // Redraws one entry's row: emits entryReloaded.
    void reloadEntry(const std::shared_ptr<ZVEntry> &entry);
    // Reloads the whole list: emits entriesReloaded.
    void reloadEntryAndChildren(const std::shared_ptr<ZVEntry> &entry);
    // Any thread: reloadEntry on the main thread later, if the entry still lives.
    void postReloadEntry(const std::weak_ptr<ZVEntry> &entry);

    // --- Saved tree ----------------------------------------------------------------------
    static constexpr const char *kEntriesKey = "Entries";
    // The root group's state stored under "Entries" (the store: standard when null).
    void saveEntries(VLDefaults *defaults = nullptr);
    // Restores the saved tree into the root group (nothing when none is saved) and
    // refreshes it.
    void restoreEntries(VLDefaults *defaults = nullptr);

    // --- Stop code and run flag (any thread) --------------------------------------------
    int32_t stopWorking() const { return m_stopWorking.load(std::memory_order_relaxed); }
    void setStopWorking(int32_t code) { m_stopWorking.store(code, std::memory_order_relaxed); }
    bool isWorking() const { return m_isWorking.load(std::memory_order_relaxed); }
    void setIsWorking(bool working) { m_isWorking.store(working, std::memory_order_relaxed); }

    // --- Run callbacks (main thread) ---------------------------------------------------------
    // Actions call these for the run `tag` (0 outside a tagged run); each emits its signal.
    void willProcessWithAction(ZVRunTag tag, const QVariantMap &run) { emit runWillProcessWithAction(tag, run); }
    void willProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry) { emit runWillProcessEntry(tag, entry); }
    void didProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry) { emit runDidProcessEntry(tag, entry); }
    void didProcessWithAction(ZVRunTag tag, const QVariantMap &result) { emit runDidProcessWithAction(tag, result); }

    // --- Formatters (main thread) ---------------------------------------------------------
    // The shared formatter for an accessor name ("midiNoteFormatter"); null for an
    // unknown name or a formatter class no library registered.
    VLFormatter *formatter(const QString &accessor) const;
    // The accessor names, in field order.
    static const QStringList &formatterAccessors();
    VLFormatter *creatorFormatter() const;
    VLFormatter *formatFormatter() const;
    VLFormatter *midiNoteFormatter() const;
    VLFormatter *timeSignatureFormatter() const;
    VLFormatter *keyFormatter() const;
    VLFormatter *scaleFormatter() const;
    VLFormatter *barsBeatsFormatter() const;
    VLFormatter *playbackTypeFormatter() const;

    // --- The file list's sort descriptors (main thread) -------------------------------------
    QList<ZVSortDescriptor> sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const QList<ZVSortDescriptor> &descriptors) { m_sortDescriptors = descriptors; }

    // --- Set at launch ------------------------------------------------------------------------
    bool REXLibraryAvailable() const { return m_rexAvailable.load(std::memory_order_relaxed); }
    void setREXLibraryAvailable(bool available) { m_rexAvailable.store(available, std::memory_order_relaxed); }
    // Null until the program installs one.
    std::shared_ptr<ZVPlatformWorkspace> platformWorkspace() const;
    void setPlatformWorkspace(std::shared_ptr<ZVPlatformWorkspace> platformWorkspace);

signals:
    void entryReloaded(const std::shared_ptr<ZVEntry> &entry);
    void entriesReloaded(const std::shared_ptr<ZVEntry> &entry);
    // {"title", "maximum"}: an action starts on that many entries.
    void runWillProcessWithAction(quint64 tag, const QVariantMap &info);
    void runWillProcessEntry(quint64 tag, const std::shared_ptr<ZVEntry> &entry);
    void runDidProcessEntry(quint64 tag, const std::shared_ptr<ZVEntry> &entry);
    // {"actionName", "results" (paths), "undoList" (binary property list), "undoSelector"}.
    void runDidProcessWithAction(quint64 tag, const QVariantMap &info);

private:
    ZVWorkspace();

    std::shared_ptr<ZVGroupEntry> m_rootGroup;
    QList<ZVSortDescriptor> m_sortDescriptors;
    mutable QHash<QString, std::shared_ptr<VLFormatter>> m_formatters; // filled on first ask
    std::atomic<int32_t> m_stopWorking{kGoOn};
    std::atomic<bool> m_isWorking{false};
    std::vector<std::weak_ptr<ZVEntry>> m_selection;
    std::atomic<bool> m_rexAvailable{false};
    mutable std::mutex m_platformLock;
    std::shared_ptr<ZVPlatformWorkspace> m_platformWorkspace; // m_platformLock
};
