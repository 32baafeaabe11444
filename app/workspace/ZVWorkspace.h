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
//
// Runs: every run (a workflow on the work thread or on main, an analysis) gets a tag
// on main when it is asked for. Its stop code and its callbacks go by that tag, so no
// run takes another's stop request or results. The run members are defined in
// ZVWorkspaceActions.cpp.
#pragma once

#include "ZVEntry.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class VLDefaults;
class VLError;
class VLFormatter;
class ZVFileEntry;
class ZVGroupEntry;
class ZVPlatformWorkspace;
class ZVProgressModel;
class ZVProgressNotifier;
class ZVUndoManager;
class ZVWorkThread;

// Names one run, from 1; 0 is "no run".
using ZVRunTag = quint64;

// What a run fixes at its start and its thread can ask for while it goes.
struct ZVRunContext {
    ZVRunTag tag = 0;
    // "Undo Enabled" as it was when the run started: its saves and its undo step
    // follow this, whatever the setting becomes meanwhile.
    bool undoEnabled = false;
};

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

    // --- Stop codes and the run flag (any thread) -----------------------------------------
    // The stop code of the run going on on the calling thread; outside any run, the code
    // set with setStopWorking.
    int32_t stopWorking() const;
    void setStopWorking(int32_t code) { m_stopWorking.store(code, std::memory_order_relaxed); }
    // Whether any run was asked for and has not yet ended on main.
    bool isWorking() const { return m_runsUnderWay.load(std::memory_order_relaxed) > 0; }

    // --- Runs (ZVWorkspaceActions.cpp) ------------------------------------------------------
    // Main thread: a new tag, counted as under way (with stop code "go on") until its
    // end is delivered or it is dropped.
    ZVRunTag beginRunTag();
    // Main thread: a run that was asked for and will never run (dropped at quit).
    void runDropped(ZVRunTag tag);
    // Any thread: the run's stop code; kGoOn for a tag that is not under way.
    int32_t stopCodeOfRun(ZVRunTag tag) const;
    // Any thread: sets the code of a run under way; other tags are left alone.
    void setStopCodeOfRun(ZVRunTag tag, int32_t code);
    // The run going on on the calling thread, or null.
    static const ZVRunContext *currentRun();
    // Any thread, as a run starts: reads "Undo Enabled" once for the run's saves and its
    // undo step. Use the answer in a ZVRunScope.
    ZVRunContext startRun(ZVRunTag tag);
    bool undoEnabledOfRun(ZVRunTag tag) const;
    // The run whose progress the interface shows (begun, not ended); 0 for none.
    ZVRunTag shownRun() const { return m_shownRun; }

    // Stop and Cancel: the run the interface shows. Main thread.
    void stopWorkflow();
    void cancelWorkflow();

    // The work thread: started when the window opens (tests start it themselves).
    void startWorkThread();
    ZVWorkThread *workThread() const { return m_workThread.get(); }
    // Quitting: cancels the runs under way, lets prompts answer Cancelled, waits for the
    // running run while serving its blocking calls, drops queued runs, then ends the
    // blocking-call channel and joins the thread. Main thread; later calls do nothing
    // until the thread is started again.
    void shutdown();

    // Asks the work thread for a full analysis when "Auto Analyze" is on and no run is
    // under way. Answers the analysis's tag, or 0 when none was asked for.
    ZVRunTag analyzeEntries();
    // The Analyze command: the file entries under the selection. Answers the tag or 0.
    ZVRunTag analyzeSelectedEntries();
    // Runs instruction dictionaries: on the work thread (queued behind earlier runs), or
    // here and now. Answers the run's tag (0 when the work thread is not there).
    ZVRunTag performInstructions(const QVariantList &instructions, bool inWorkThread);

    // The callbacks of a run, in order; main thread. A worker run posts them.
    void beginProcess(ZVRunTag tag);
    void willProcessWithAction(ZVRunTag tag, const QVariantMap &run);
    void willProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry);
    void didProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry);
    void didProcessWithAction(ZVRunTag tag, const QVariantMap &result);
    void endProcess(ZVRunTag tag, const VLError &error);
    // After a workflow run on the work thread, as the settings say: the workflow view
    // turns its previews off; the file list is emptied.
    void disablePreviews(ZVRunTag tag);
    void removeAll(ZVRunTag tag);
    // An analysis's end: the error is only a stop or a cancel, shown by the progress
    // model; observers waiting for results get none.
    void endAnalysis(ZVRunTag tag, const VLError &error);
    // Any thread: `fn` runs on main later, in posting order, while the workspace lives.
    void postToMain(std::function<void(ZVWorkspace &)> fn);

    // --- Undo (main thread) ----------------------------------------------------------------
    ZVUndoManager &undoManager() const { return *m_undoManager; }
    // Empties the Undo folder and the history. With interaction, a critical alert asks
    // first; any answer but "Yes" changes nothing. Refused with an alert while a run is
    // under way: a cancel still needs its copies.
    bool flushUndoWithInteraction(bool interact);
    // Undo and redo through the manager; refused with an alert while a run is under way,
    // since they move files a run may be saving.
    bool undo();
    bool redo();
    // After an undo or a redo: the smart groups are refreshed a second later.
    void didUndo();
    // The undo operations, reached by name through VLSelectorRegistry ("undoProcess:",
    // "undoInstructions:"): an archived list of save records, of instruction dictionaries.
    void undoProcess(const QByteArray &archive);
    void undoInstructions(const QByteArray &archive);
    // Puts the undo operations in the registry (ZarvoAppCoreInit).
    static void registerUndoSelectors();
    // What refreshes the smart groups (the smart-group side installs it).
    void setSmartGroupsRefresher(std::function<void()> refresher) { m_refreshSmartGroups = std::move(refresher); }

    // --- Progress (main thread) ---------------------------------------------------------------
    ZVProgressModel &progressModel() const { return *m_progressModel; }
    // Not owned; null posts nothing.
    void setProgressNotifier(ZVProgressNotifier *notifier);

    // --- Untagged work -----------------------------------------------------------------------
    // A tag for work outside the tagged runs (0: none). Any thread.
    uint64_t currentRunTag() const { return m_runTag.load(std::memory_order_relaxed); }
    void setCurrentRunTag(uint64_t tag) { m_runTag.store(tag, std::memory_order_relaxed); }
    // The stop code as the run `tag` sees it. Inside a run (currentRun()) that run's own
    // code, whatever tag an entry still carries; a tag under way, its code; otherwise
    // the code outside runs for tag 0 and currentRunTag(), and "stop" for a tag that is
    // no longer current. Any thread.
    int32_t stopWorkingForRun(uint64_t tag) const;

    // --- Formatters (main thread) ---------------------------------------------------------
    // The shared formatter for an accessor name ("midiNoteFormatter"); null for an
    // unknown name or a formatter class no library registered.
    VLFormatter *formatter(const QString &accessor) const;
    // A formatter of its own for an accessor name, of the class the shared one has, for
    // code off the main thread; null where formatter() answers null. Any thread.
    static std::shared_ptr<VLFormatter> newFormatter(const QString &accessor);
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
    // Every run callback as it is delivered: its name ("beginProcess", "willProcessEntry",
    // ...) and argument (the dictionary, the entry's path, the error's code or 0).
    void runCallback(ZVRunTag tag, const QString &name, const QVariant &argument);
    // A run's beginning and end as main sees them (the toolbar revalidates; a waiting
    // script command resumes only for its own tag).
    void processBegan(ZVRunTag tag);
    void processEnded(ZVRunTag tag, const VLError &error, bool wasAnalysis);
    // The result paths of a run's action, for the script side.
    void scriptCommandResults(ZVRunTag tag, const QStringList &paths);
    // After a workflow run on the work thread, as the settings say.
    void previewsDisabled(ZVRunTag tag);
    void allRemoved(ZVRunTag tag);
    // {"title", "maximum"}: an action starts on that many entries.
    void runWillProcessWithAction(quint64 tag, const QVariantMap &info);
    void runWillProcessEntry(quint64 tag, const std::shared_ptr<ZVEntry> &entry);
    void runDidProcessEntry(quint64 tag, const std::shared_ptr<ZVEntry> &entry);
    // {"actionName", "results" (paths), "undoList" (binary property list), "undoSelector"}.
    void runDidProcessWithAction(quint64 tag, const QVariantMap &info);

private:
    ZVWorkspace();
    void refreshSmartGroupsLater();

    std::shared_ptr<ZVGroupEntry> m_rootGroup;
    QList<ZVSortDescriptor> m_sortDescriptors;
    mutable QHash<QString, std::shared_ptr<VLFormatter>> m_formatters; // filled on first ask
    std::atomic<int32_t> m_stopWorking{kGoOn}; // outside any run
    // Runs (ZVWorkspaceActions.cpp)
    std::atomic<int> m_runsUnderWay{0};
    ZVRunTag m_lastTag = 0;                 // main
    ZVRunTag m_shownRun = 0;                // main
    std::vector<ZVRunTag> m_begunRuns;      // main: begun, not ended, oldest first
    mutable std::mutex m_runLock;
    struct RunState {
        int32_t stopCode = kGoOn;
        bool undoEnabled = false;
    };
    std::map<ZVRunTag, RunState> m_runs; // m_runLock
    std::unique_ptr<ZVWorkThread> m_workThread;
    std::unique_ptr<ZVUndoManager> m_undoManager;
    std::unique_ptr<ZVProgressModel> m_progressModel;
    std::function<void()> m_refreshSmartGroups;
    std::atomic<uint64_t> m_runTag{0}; // outside the tagged runs
    std::vector<std::weak_ptr<ZVEntry>> m_selection;
    std::atomic<bool> m_rexAvailable{false};
    mutable std::mutex m_platformLock;
    std::shared_ptr<ZVPlatformWorkspace> m_platformWorkspace; // m_platformLock
};
