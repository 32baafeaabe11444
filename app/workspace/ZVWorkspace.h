// ZVWorkspace: the headless core of the workspace. One instance per process; the
// window (ZarvoApp) wraps it, tests use it without one.
//
// A façade over named parts, each with its own thread rules in its header:
// - the entry tree (the root group, named "root"), saved and restored under "Entries";
// - the transport (ZVTransport): playback, the selected file's loading, MIDI notes and
//   the transport controls, with their signals;
// - the selection (ZVSelection): the selected rows and the snapshot a run keeps;
// - the runs (ZVRunRegistry): tags, stop codes, each run's undo setting, the shown run;
// - the work thread (ZVWorkThread), the undo manager and the progress model.
// Beside them it answers the shared formatters by accessor name, the file list's sort
// descriptors, whether REX files can be read, and the platform workspace. Its entries
// reach the tree through its entry context (ZVEntryContext), never through the instance.
//
// Where the members are defined:
// - ZVWorkspace.cpp: the instance, entries and reloads, the selection's forwards, the
//   saved tree, formatters, sort descriptors and the launch settings;
// - ZVWorkspaceActions.cpp (app/actions): runs: asking for them, the work thread's start
//   and end, Stop and Cancel, and the run callbacks with their signals;
// - ZVWorkspaceUndo.cpp (app/actions): undo, redo and flushing of what runs did;
// - ZVTransport.cpp, ZVTransportMIDI.cpp: the transport (ZVTransport.h), which the
//   workspace owns and hands the selection, the tree's context and the entry loader.
//
// Threads: everything runs on the main thread except isWorking(), REXLibraryAvailable(),
// platformWorkspace(), postReloadEntry() and postToMain(), which any thread may call, and
// the parts' members their headers name. Reloads posted from the work thread go through
// VLMainThread::post, the same channel that carries a run's end, so a reload never
// overtakes it.
#pragma once

#include "ZVEntry.h"
#include "ZVRunRegistry.h"
#include "ZVSelection.h"
#include "ZVTransport.h"

#include <QHash>
#include <QObject>

#include <array>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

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
class ZVWorkflow;

class ZVEntryContext;
class ZVEntryLoader;
namespace ZVFileTransfer {
struct Request;
}
class ZVWorkspaceView;

class ZVWorkspace : public QObject, private ZVEntryTreeObserver {
    Q_OBJECT
public:
    // The progress stop codes.
    static constexpr int32_t kGoOn = ZVStopCode::kGoOn;
    static constexpr int32_t kStop = ZVStopCode::kStop;
    static constexpr int32_t kCancel = ZVStopCode::kCancel;

    // The single instance, created on first use (main thread for the first call).
    static ZVWorkspace *workspace();
    // The instance if one exists, else null (any thread).
    static ZVWorkspace *existingWorkspace();
    ~ZVWorkspace() override;

    // --- The parts ------------------------------------------------------------------------
    ZVSelection &selection() { return m_selection; }
    const ZVSelection &selection() const { return m_selection; }
    ZVRunRegistry &runs() { return m_runs; }
    const ZVRunRegistry &runs() const { return m_runs; }
    // Null until startWorkThread and after shutdown.
    ZVWorkThread *workThread() const { return m_workThread.get(); }
    ZVUndoManager &undoManager() const { return *m_undoManager; }
    ZVProgressModel &progressModel() const { return *m_progressModel; }
    // Playback, the selected file's loading, MIDI notes and the transport controls.
    ZVTransport &transport() const { return *m_transport; }
    // Reads folders and headers off the main thread (ZVEntryLoader).
    ZVEntryLoader &entryLoader() const { return *m_entryLoader; }
    // What the tree's entries ask of it: the root's context, which every entry added
    // takes. Any thread.
    std::shared_ptr<ZVEntryContext> entryContext() const;
    // The window's side of the file list and panes; not owned, null without a window.
    ZVWorkspaceView *view() const { return m_view; }
    void setView(ZVWorkspaceView *view)
    {
        m_view = view;
        m_transport->setView(view);
    }

    // --- Entries (ZVWorkspace.cpp; main thread) --------------------------------------------
    std::shared_ptr<ZVGroupEntry> rootGroup() const { return m_rootGroup; }
    // The root group's children.
    const ZVEntryArray &entries() const;
    // Every file entry of the tree, each once, in tree order.
    ZVEntryArray fileEntries() const;
    // For each path the first entry with that path; paths without one are skipped.
    ZVEntryArray entriesFromPaths(const QStringList &paths) const;
    // Whether the entry is the root group or lies below it.
    bool isInTree(const ZVEntry *entry) const;
    // Removes every entry from the list (and the selection), then reloads it.
    void removeAll();
    // Redraws one entry's row: emits entryReloaded.
    void reloadEntry(const std::shared_ptr<ZVEntry> &entry);
    // Redraws the entry's row and every row below it: emits entriesReloaded. Children
    // themselves change through the entriesInserted/Removed/Reordered signals only.
    void reloadEntryAndChildren(const std::shared_ptr<ZVEntry> &entry);
    // Any thread: reloadEntry on the main thread later, if the entry still lives.
    void postReloadEntry(const std::weak_ptr<ZVEntry> &entry);
    // The entries that show a file a save or its undo has just replaced: those under its
    // former lead path and, when the save renamed it, those under its current one (a file
    // the save replaced). Each needs the current path and its information read again.
    ZVEntryArray entriesShowingSavedFile(const QString &formerLeadPath, const QString &currentLeadPath) const;

    // The selection's members under their workspace names (ZVSelection says what each does).
    void setSelectedEntries(const ZVEntryArray &entries) { m_selection.setEntries(entries); }
    ZVEntryArray selectedEntries() const { return m_selection.entries(); }
    ZVEntryArray selectedFileEntries() const { return m_selection.fileEntries(); }
    std::shared_ptr<ZVFileEntry> selectedFileEntry() const { return m_selection.fileEntry(); }

    // --- Saved tree (ZVWorkspace.cpp) -----------------------------------------------------
    static constexpr const char *kEntriesKey = "Entries";
    // The root group's state stored under "Entries" (the store: standard when null).
    void saveEntries(VLDefaults *defaults = nullptr);
    // Restores the saved tree into the root group (nothing when none is saved). Reading
    // the files is the caller's next step (ZVWorkspaceFiles::refreshEntries), once.
    void restoreEntries(VLDefaults *defaults = nullptr);

    // --- Runs (ZVWorkspaceActions.cpp) ------------------------------------------------------
    // Any thread: whether any run was asked for and has not yet ended on main.
    bool isWorking() const { return m_runs.isWorking(); }
    // Stop and Cancel: the run the interface shows. Main thread.
    void stopWorkflow();
    void cancelWorkflow();

    // The work thread: started when the window opens (tests start it themselves).
    void startWorkThread();
    // Quitting: cancels the runs under way, lets prompts answer Cancelled, waits for the
    // running run while serving its blocking calls, drops queued runs, then ends the
    // blocking-call channel and joins the thread. Main thread; later calls do nothing
    // until the thread is started again.
    void shutdown();

    // Asks the work thread for a full analysis when "Auto Analyze" is on and no run is
    // under way. Answers the analysis's tag, or 0 when none was asked for; asked while a
    // run is under way, it runs once the runs are over (files read meanwhile need it).
    ZVRunTag analyzeEntries();
    // The Analyze command: the file entries selected now. Answers the tag or 0.
    ZVRunTag analyzeSelectedEntries();
    // Runs instruction dictionaries: on the work thread (queued behind earlier runs, with
    // the selection as it is now), or here and now. Answers the run's tag (0 when the
    // work thread is not there).
    ZVRunTag performInstructions(const QVariantList &instructions, bool inWorkThread);
    // Move To or Copy To on the work thread (ZVFileTransfer). Answers the tag or 0.
    ZVRunTag transferEntries(const ZVFileTransfer::Request &request);

    // The callbacks of a run, in order; main thread. A worker run posts them. Each emits
    // the signal of the same name below.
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
    // The end of an analysis that found nothing to analyse (every activation asks for
    // one): no progress is shown; waiters still hear the run's end.
    void endEmptyAnalysis(ZVRunTag tag);
    // Any thread: `fn` runs on main later, in posting order, while the workspace lives.
    void postToMain(std::function<void(ZVWorkspace &)> fn);

    // --- Undo (ZVWorkspaceUndo.cpp; main thread) -------------------------------------------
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
    // undoProcess switches the files as a run of the work thread (here and now where
    // there is none); its inverse lands in the history when the run ends.
    void undoProcess(const QByteArray &archive);
    void undoInstructions(const QByteArray &archive);
    // The file work of undoProcess on the calling thread, as the run `tag`: every record
    // is switched (none when one lacks a kept copy), then main points the entries at the
    // files and completes the reserved inverse `reservation`.
    static void switchSavesOfUndo(ZVWorkspace &workspace, ZVRunTag tag, const QByteArray &archive,
                                  quint64 reservation, bool redoing);
    // Puts the undo operations in the registry (ZarvoAppCoreInit).
    static void registerUndoSelectors();
    // What refreshes the smart groups (the smart-group side installs it).
    void setSmartGroupsRefresher(std::function<void()> refresher) { m_refreshSmartGroups = std::move(refresher); }
    // Searches again with every smart group of the tree (ZVWorkspaceSmartGroups.cpp).
    void refreshSmartGroupEntries();

    // --- Progress (main thread) ---------------------------------------------------------------
    // Not owned; null posts nothing.
    void setProgressNotifier(ZVProgressNotifier *notifier);

    // --- Formatters (ZVWorkspace.cpp; main thread) -------------------------------------------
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

    // --- The drag of rows under way (ZVWorkspaceFiles); main thread ---------------------------
    struct DragState {
        std::weak_ptr<ZVEntry> parent;
        std::vector<std::weak_ptr<ZVEntry>> entries;
    };
    DragState &dragState() { return m_dragState; }
    const DragState &dragState() const { return m_dragState; }

    // --- Set at launch ------------------------------------------------------------------------
    // The process's answer (ZVFileEntry::REXLibraryAvailable). Any thread.
    bool REXLibraryAvailable() const;
    void setREXLibraryAvailable(bool available);
    // Null until the program installs one.
    std::shared_ptr<ZVPlatformWorkspace> platformWorkspace() const;
    void setPlatformWorkspace(std::shared_ptr<ZVPlatformWorkspace> platformWorkspace);

signals:
    // All on main. A row, or a row and the rows below it, is to be drawn again.
    void entryReloaded(const std::shared_ptr<ZVEntry> &entry);
    void entriesReloaded(const std::shared_ptr<ZVEntry> &entry);
    // The children of a container of the tree change, in begin/end pairs with the child
    // positions (first...last, inclusive) as they are before an insertion's or removal's
    // end and after it: what QAbstractItemModel's begin/end calls take. A reorder keeps the
    // children (a sort). Never a reset: expansion, selection and edits survive.
    void entriesAboutToBeInserted(const ZVEntry *parent, int first, int last);
    void entriesInserted(const ZVEntry *parent, int first, int last);
    void entriesAboutToBeRemoved(const ZVEntry *parent, int first, int last);
    void entriesRemoved(const ZVEntry *parent, int first, int last);
    void entriesAboutToBeReordered(const ZVEntry *parent);
    void entriesReordered(const ZVEntry *parent);
    // The line under the file list (ZVWorkspaceFiles::infoText).
    void filesInfoTextChanged(const QString &text);
    // The selected file is to be shown again (ZVWorkspaceFiles::refreshDisplayOfSelectedItem):
    // the preview, the details and the action previews follow.
    void selectedItemRefreshed();

    // A run as main sees it, in this order: processBegan, then per action
    // runWillProcessWithAction, runWillProcessEntry and runDidProcessEntry per entry,
    // runDidProcessWithAction (an analysis sends an empty dictionary), and processEnded
    // once. Every signal carries the run's tag, so an observer follows its own run only.
    void processBegan(ZVRunTag tag);
    // {"title", "maximum"}: an action starts on that many entries.
    void runWillProcessWithAction(ZVRunTag tag, const QVariantMap &info);
    void runWillProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry);
    void runDidProcessEntry(ZVRunTag tag, const std::shared_ptr<ZVEntry> &entry);
    // {"actionName", "results" (paths), "undoList" (binary property list), "undoSelector"}.
    void runDidProcessWithAction(ZVRunTag tag, const QVariantMap &info);
    // The run's end (a run dropped at quit too: cancelled). An analysis ends with a null
    // error, whatever stopped it: a waiting script gets no error from it.
    void processEnded(ZVRunTag tag, const VLError &error, bool wasAnalysis);
    // The result paths of a run's action, for the script side.
    void scriptCommandResults(ZVRunTag tag, const QStringList &paths);
    // After a workflow run on the work thread, as the settings say.
    void previewsDisabled(ZVRunTag tag);
    void allRemoved(ZVRunTag tag);

private:
    class EntryContext;
    ZVWorkspace();
    // ZVEntryTreeObserver: forwards changes of this tree's containers as the signals above.
    void entriesWillInsert(const ZVEntry *parent, size_t first, size_t count) override;
    void entriesDidInsert(const ZVEntry *parent, size_t first, size_t count) override;
    void entriesWillRemove(const ZVEntry *parent, size_t first, size_t count) override;
    void entriesDidRemove(const ZVEntry *parent, size_t first, size_t count) override;
    void entriesWillReorder(const ZVEntry *parent) override;
    void entriesDidReorder(const ZVEntry *parent) override;
    // The undo step of a run's did-process dictionary, in a group of its own, when it
    // holds anything undo can use; a run of undone instructions keeps it for its inverse
    // (ZVWorkspaceUndo.cpp).
    void registerUndoOfResult(ZVRunTag tag, const QVariantMap &result);
    // The end of such a run: its inverse takes its place in the history.
    void completeInverseOfRun(ZVRunTag tag);
    void refreshSmartGroupsLater();

    std::shared_ptr<ZVGroupEntry> m_rootGroup;
    const std::shared_ptr<EntryContext> m_entryContext; // outlives the workspace in entries
    ZVSelection m_selection;
    ZVRunRegistry m_runs;
    QList<ZVSortDescriptor> m_sortDescriptors;
    std::unique_ptr<ZVWorkThread> m_workThread;
    std::unique_ptr<ZVUndoManager> m_undoManager;
    std::unique_ptr<ZVProgressModel> m_progressModel;
    std::unique_ptr<ZVEntryLoader> m_entryLoader;
    const std::unique_ptr<ZVTransport> m_transport; // after the selection, tree and loader it uses
    ZVWorkspaceView *m_view = nullptr;
    std::function<void()> m_refreshSmartGroups;
    bool m_smartGroupsRefreshPending = false;
    bool m_analysisWanted = false; // asked for while a run was under way
    void runEnded();
    // Main's half of switchSavesOfUndo: the entries follow the switched files, a slice of
    // the event loop at a time, and the run ends after the last.
    struct UndoSwitch;
    void undoSwitched(const std::shared_ptr<UndoSwitch> &undo);
    void continueUndoSwitch(const std::shared_ptr<UndoSwitch> &undo);
    DragState m_dragState;
    // The runs of undone instructions on the work thread, each gathering its inverse.
    struct RunInverse;
    std::map<ZVRunTag, std::shared_ptr<RunInverse>> m_runInverses;
};
