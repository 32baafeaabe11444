// ZVRunController: the workspace's runs. It asks the work thread for workflows,
// analyses and transfers, receives their callbacks on main and re-emits them as typed
// signals, and keeps what the runs leave behind: the undo history and the progress shown.
//
// It owns the run registry (ZVRunRegistry), the work thread (ZVWorkThread), the undo
// manager and the progress model. The workspace owns it and hands it the selection a run
// is asked with and itself, for the tree the callbacks redraw and the playback a
// processed file stops; the work thread's runs take the workspace for the same reason.
//
// Where the members are defined:
// - ZVRunController.cpp: asking for runs, the work thread's start and end, Stop and
//   Cancel, and the run callbacks with their signals;
// - ZVRunControllerUndo.cpp: undo, redo and flushing of what runs did, and the smart
//   groups' refresh after either.
//
// Threads: everything runs on the main thread except isWorking(), runs() (as
// ZVRunRegistry.h says) and postToMain(), which any thread may call.
#pragma once

#include "ZVRunRegistry.h"
#include "ZVSelection.h"

#include <QByteArray>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>

class VLError;
class VLJobQueue;
class ZVEntry;
class ZVProgressModel;
class ZVProgressNotifier;
class ZVUndoManager;
class ZVWorkThread;
class ZVWorkspace;
namespace ZVFileTransfer {
struct Request;
}

class ZVRunController : public QObject {
    Q_OBJECT
public:
    ZVRunController(ZVWorkspace &workspace, ZVSelection &selection);
    ~ZVRunController() override;

    ZVRunRegistry &runs() { return m_runs; }
    const ZVRunRegistry &runs() const { return m_runs; }
    // Null until startWorkThread and after shutdown.
    ZVWorkThread *workThread() const { return m_workThread.get(); }
    ZVUndoManager &undoManager() const { return *m_undoManager; }
    ZVProgressModel &progressModel() const { return *m_progressModel; }

    // --- Runs (ZVRunController.cpp) -------------------------------------------------------
    // Any thread: whether any run was asked for and has not yet ended on main.
    bool isWorking() const { return m_runs.isWorking(); }
    // Stop and Cancel: the run the interface shows.
    void stopWorkflow();
    void cancelWorkflow();

    // The work thread: started when the window opens (tests start it themselves).
    void startWorkThread();
    // Quitting: cancels the runs under way, lets prompts answer Cancelled, waits for the
    // running run while serving its blocking calls, drops queued runs, then joins the
    // thread. Later calls do nothing until the thread is started again.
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

    // The callbacks of a run, in order. A worker run posts them. Each emits the signal of
    // the same name below.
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
    // Any thread: `fn` runs on main later, in posting order, while the controller lives.
    void postToMain(std::function<void(ZVRunController &)> fn);

    // --- Undo (ZVRunControllerUndo.cpp) ----------------------------------------------------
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
    static void switchSavesOfUndo(ZVRunController &controller, ZVRunTag tag, const QByteArray &archive,
                                  quint64 reservation, bool redoing);
    // Puts the undo operations in the registry (ZarvoAppCoreInit).
    static void registerUndoSelectors();
    // What refreshes the smart groups (the smart-group side installs it).
    void setSmartGroupsRefresher(std::function<void()> refresher) { m_refreshSmartGroups = std::move(refresher); }

    // --- Progress ----------------------------------------------------------------------------
    // Not owned; null posts nothing.
    void setProgressNotifier(ZVProgressNotifier *notifier);

signals:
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
    // The undo step of a run's did-process dictionary, in a group of its own, when it
    // holds anything undo can use; a run of undone instructions keeps it for its inverse.
    void registerUndoOfResult(ZVRunTag tag, const QVariantMap &result);
    // The end of such a run: its inverse takes its place in the history.
    void completeInverseOfRun(ZVRunTag tag);
    void refreshSmartGroupsLater();
    void runEnded();
    // Main's half of switchSavesOfUndo: the entries follow the switched files, a slice of
    // the event loop at a time, and the run ends after the last.
    struct UndoSwitch;
    void undoSwitched(const std::shared_ptr<UndoSwitch> &undo);
    void continueUndoSwitch(const std::shared_ptr<UndoSwitch> &undo);

    ZVWorkspace &m_workspace;
    ZVSelection &m_selection;
    ZVRunRegistry m_runs;
    std::unique_ptr<ZVWorkThread> m_workThread;
    std::unique_ptr<ZVUndoManager> m_undoManager;
    std::unique_ptr<ZVProgressModel> m_progressModel;
    std::function<void()> m_refreshSmartGroups;
    bool m_smartGroupsRefreshPending = false;
    bool m_analysisWanted = false; // asked for while a run was under way
    // The runs of undone instructions on the work thread, each gathering its inverse.
    struct RunInverse;
    std::map<ZVRunTag, std::shared_ptr<RunInverse>> m_runInverses;
    // Archives a long run's inverse off main, in the order the runs ended.
    std::unique_ptr<VLJobQueue> m_inverseQueue;
};
