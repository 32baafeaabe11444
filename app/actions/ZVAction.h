// ZVAction: one processing step of a workflow, running side.
//
// Usage rules:
// - A running action is made by class name from an instruction's "class" through
//   VLClassRegistry<ZVAction> (createWithClassName; ZarvoAppCoreInit registers the
//   library's actions), used for one processEntries call and dropped. Everything it does
//   follows from the instruction dictionary; it keeps nothing between runs.
// - Subclasses override the hooks below; processEntries is the generic loop that most
//   actions keep: per entry it opens the file, makes a writer from it, lets
//   processAudioFile fill the writer and saves the result in place or as a new file.
// - Threads: processEntries and the hooks run on the work thread, or on the main thread
//   for runs the workspace performs itself. The entry tree is main's: every change the
//   loop makes to it (paths, refreshes, insertions) goes through
//   VLMainThread::blockingCall, which runs at once on main. Notifications reach the
//   workspace on main, posted without waiting from other threads, with the tag of the
//   run they belong to.
#pragma once

#include "ZVActionError.h"
#include "ZVActionParameters.h"
#include "ZVRunRegistry.h"
#include "ZVSaveInfo.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <vector>

class VLAudioFile;
class VLAudioFileWriter;
class ZVActionFailures;
class ZVFileEntry;
class ZVWorkflow;

using ZVFileEntryArray = std::vector<std::shared_ptr<ZVFileEntry>>;

// Keys of instruction dictionaries and their "destination" dictionary.
namespace ZVInstructionKey {
inline constexpr const char *kClass = "class";
inline constexpr const char *kActive = "active";
inline constexpr const char *kSource = "source";
inline constexpr const char *kPaths = "paths";
inline constexpr const char *kDestination = "destination";
inline constexpr const char *kToNewFile = "toNewFile";
inline constexpr const char *kAddToList = "addToList";
inline constexpr const char *kDirectory = "directory";
} // namespace ZVInstructionKey

class ZVAction {
public:
    virtual ~ZVAction();
    ZVAction(const ZVAction &) = delete;
    ZVAction &operator=(const ZVAction &) = delete;

    // A new running action of the registered class; null (and a log warning) for a name
    // no library registered.
    static std::shared_ptr<ZVAction> createWithClassName(const QString &className);
    // Registers T under its kClassName (a ZarvoAppCoreInit step; tests add their own).
    template <class T>
    static void registerClass();

    // An editor of the registered class for `workflow` (not owned; may be null in tests):
    // source 1, active, content disclosed, options closed, preview off, in place (new file
    // beside the source when onlyMakesNewFiles), folder the home folder. Null for a name
    // no library registered. Main thread. `restoring`: made for a saved state, which an
    // editor keeps even when a nicety such as its preview cannot be had (a resave would
    // drop it otherwise).
    static std::shared_ptr<ZVAction> createWithWorkflowView(const QString &className, ZVWorkflow *workflow,
                                                            bool restoring = false);

    // --- Overridable operations, with the base answers ------------------------------------
    // The generic loop. Appends result entries to `results`; fills `error` only when the
    // run ends early (results made before the end stay in `results`).
    virtual void processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions,
                                ZVFileEntryArray &results, VLError *error);
    // -1002: nothing to prepare. `settings` are the run's instructions read through the
    // table (settingsFor), once per run; the same value reaches every hook below.
    virtual int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings);
    // -1002; the answer is not used.
    virtual int32_t postProcess();
    // 1: one result per source. The file is the one processAudioFile gets next: a count
    // may tidy its in-memory labels first (Extract at Labels).
    virtual int32_t numberOfNewEntriesForVelmora(VLAudioFile &audioFile, const ZVFileEntry &entry,
                                                 const ZVActionSettings &settings);
    // Fills `writer` (a fresh writer made from the source) with result `index`. -1002 when
    // the writer holds the complete result (endWrite done), -3 when nothing was written,
    // any other code ends the run. Base: -1002, writing nothing.
    virtual int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                                     VLAudioFileWriter &writer, int32_t index);
    virtual QString name() const { return {}; }
    virtual QString verb() const { return {}; }
    // Base: the keys of parameterTable().
    virtual QStringList allInstructionKeys() const;
    // Base: the table's required keys; every one of allInstructionKeys without a table.
    virtual QStringList requiredInstructionKeys() const;
    virtual bool canPreview() const { return false; }
    virtual bool onlyMakesNewFiles() const { return false; }
    // Whether a new file is numbered even when its plain name is free.
    virtual bool forceCounting() const { return false; }
    virtual bool onlyInPlace() const { return false; }
    // Whether files are independent for this action: processAudioFile reads nothing of the
    // action but what preProcessWithEntries left, and writes nothing of it. A run that
    // replaces files then processes several at once, saving each in entry order.
    virtual bool processesFilesApart() const { return false; }
    // Whether one file's results are independent: processAudioFile for one index reads
    // nothing of the action but what numberOfNewEntriesForVelmora left, and writes nothing
    // of it. Several of a file's results are then made at once, each from a model of the
    // file of its own, and saved in index order.
    virtual bool makesResultsApart() const { return false; }
    // The registered class name, written as an instruction's "class".
    virtual QString className() const = 0;
    // The action's own settings, one row each (ZVActionParameters.h). Empty in the base:
    // an action without a table overrides allInstructionKeys, objectForInstructionKey and
    // setInstructions by hand, as before. Any thread.
    virtual const ZVParameterTable &parameterTable() const;
    // Editor side: the editor's current value for one of allInstructionKeys. Base: the
    // table's value (its default outside an editor); invalid (left out of the
    // instructions) for a key the table does not hold.
    virtual QVariant objectForInstructionKey(const QString &key) const;
    // Applies an instruction dictionary to the editor: the base sets source and
    // destination and takes every key of the table through its row (wrong types refused,
    // ranges applied, each logged); a subclass without a table calls it first and then
    // sets its own values.
    virtual void setInstructions(const QVariantMap &instructions);
    // A script's arguments as a run's instructions, each key of the table read as an editor
    // reads a workflow document's (a refused value gives the default), with no editor made:
    // nothing an editor does besides (a password stored, a preview placed) happens. Keys the
    // table does not hold pass as they are. Any thread.
    virtual QVariantMap instructionsFromArguments(const QVariantMap &arguments) const;
    // Appends the preview of `audioFile` to previewValues (actions that canPreview).
    virtual void updatePreviewForAudioFile(VLAudioFile &audioFile);

    // --- Editor side (main thread; an editor made by createWithWorkflowView) -------------
    // The headless controls; a widget (ZVActionEditor) shows them and edits them through
    // the setters below, which tell the workflow (ZVWorkflow::actionDidChange).
    bool isEditor() const { return m_editor != nullptr; }
    ZVWorkflow *workflow() const;
    QVariantMap instructions() const;
    // {"class", "active", "disclosed", "optionsDisclosed", "preview", "instructions"}.
    QVariantMap state() const;
    // Absent keys leave their control as it is.
    void setState(const QVariantMap &state);
    // The source as "source" holds it; the radio group as "destination".
    int64_t sourceInstructions() const;
    QVariantMap destinationInstructions() const;

    bool isActive() const;
    // Inactive: content closed, preview off.
    virtual void setActive(bool active);
    bool isDisclosed() const;
    // Opening or closing the content also closes the destination options.
    void setDisclosed(bool disclosed);
    bool isOptionsDisclosed() const;
    void setOptionsDisclosed(bool disclosed);
    bool isPreviewOn() const;
    // Sets the check box and makes the preview again.
    void setPreview(bool preview);
    uint32_t source() const;
    // Stores the value and lays the workflow out again (the notch above depends on it).
    void setSource(uint32_t source);
    bool hasOutput() const;
    void setHasOutput(bool hasOutput);
    // 0 in place, 1 new file beside the source, 2 new file in directory(). Tag 0 is refused
    // for actions that only make new files.
    int destinationTag() const;
    void setDestinationTag(int tag);
    QString directory() const;
    // Chooses the folder (standardised) and selects tag 2.
    void setDirectory(const QString &path);
    // Empties previewValues and, with the preview on and a selected audio file, asks
    // updatePreviewForAudioFile. Nothing for actions that cannot preview.
    virtual void updatePreview();
    const QVariantList &previewValues() const;
    // The editor's settings, typed (defaults outside an editor).
    ZVActionSettings settings() const;
    // A control changed one setting: taken through its row like any instruction, then
    // parametersDidChange. False (nothing changes) for a refused value or a key the table
    // does not hold.
    bool setParameter(const QString &key, const QVariant &value);
    // Several settings at once, each taken as setParameter takes it, with one
    // parametersDidChange. Answers the keys refused (or not in the table).
    QStringList setParameters(const QVariantMap &values);
    // For updatePreviewForAudioFile: one value of the preview, in the action's order.
    void appendPreviewValue(const QVariant &value);

    // --- Shared by every loop --------------------------------------------------------------
    // A run's instructions read through the table: stored forms read, typed on reading,
    // defaults for absent keys; ranges are left to the run's own checks (which refuse
    // rather than change what a run was asked). Any thread.
    ZVActionSettings settingsFor(const QVariantMap &instructions) const;
    // Whether ("destination" is there or the action is onlyInPlace) and every required key
    // has a value.
    bool requiredInstructionKeysExist(const QVariantMap &instructions) const;
    // Saves a finished writer as a new file (or copies the unchanged source file when
    // `writer` is null) in destination["directory"] or the source's folder, makes its
    // entry and, unless "addToList" is NO, inserts it after `entry` and refreshes the
    // folders that show it. Null with the error when nothing could be saved; no entry is
    // then placed anywhere.
    std::shared_ptr<ZVFileEntry> newEntryFromSource(VLAudioFileWriter *writer, VLAudioFile &source,
                                                    const std::shared_ptr<ZVFileEntry> &entry,
                                                    const QVariantMap &destination, VLError *error);
    static bool isInMainThread();

    // Progress notifications to the workspace (see ZVWorkspace's run signals).
    void notifyWillProcessWithAction(uint64_t count);
    void notifyWillProcessEntry(const std::shared_ptr<ZVFileEntry> &entry);
    void notifyDidProcessEntry(const std::shared_ptr<ZVFileEntry> &entry);
    void notifyDidProcessWithAction(const ZVSaveInfoList &undoList, const ZVFileEntryArray &results,
                                    const QString &undoSelector);
    // The same with an undo list of instruction dictionaries ("undoInstructions:"),
    // archived as a binary property list.
    void notifyDidProcessWithAction(const QVariantList &undoList, const ZVFileEntryArray &results,
                                    const QString &undoSelector);

    // The run this action belongs to, set by the run before processEntries; null outside
    // a run (then nothing stops the action, and "Undo Enabled" is read at each save).
    // Notifications carry its tag; its stop code answers the progress of every file.
    const ZVRunHandle &run() const { return m_run; }
    void setRun(ZVRunHandle run) { m_run = std::move(run); }
    ZVRunTag runTag() const { return m_run ? m_run->tag() : 0; }
    // The run's stop code: for actions whose own loops must stop when the user asks.
    int32_t stopCode() const { return m_run ? m_run->stopCode() : ZVStopCode::kGoOn; }

    // The phrases of the loop's errors.
    static const QString kConfirmingDestination; // "Confirming the destination"
    static const QString kConfirmingInstructions; // "Confirming the instructions"
    static const QString kProcessingFiles;        // "Processing the files"

protected:
    ZVAction();
    // Called once on a new editor after the common controls are set: a subclass sets its
    // own controls' values there (its layout's defaults). False: the editor cannot work
    // (its alert shown) and no action is made.
    virtual bool initEditor() { return true; }
    // For initEditor: whether this editor is made for a saved state.
    bool isRestoring() const;
    // For initEditor: a setting's starting value that depends on what is installed (a
    // menu's first item), taken through its row without telling the workflow.
    void initParameter(const QString &key, const QVariant &value);
    // Instructions of an older or stored form put in the table's terms, before an editor or
    // a script reads them through the table. Base: as they are.
    virtual QVariantMap readStoredForms(const QVariantMap &instructions) const { return instructions; }
    // A control changed: the workflow's widgets show it again.
    void editorDidChange();
    // A setting of the table changed (setParameter, setInstructions): editorDidChange in
    // the base; editing actions also make their preview again.
    virtual void parametersDidChange() { editorDidChange(); }

    // A file that does not open is passed over: counted in `unopened` and reported done,
    // so that the progress goes on past it.
    void passOverUnopened(const std::shared_ptr<ZVFileEntry> &entry, const VLError &openError,
                          ZVActionFailures &unopened);
    // The error of a run of `total` files some of which did not open; null when all did.
    static VLError unopenedError(const ZVActionFailures &unopened, size_t total);
    // Whether every entry's file may be changed in place by this user: false with the
    // read-only error (`action`, the refusal naming the file underneath) for the first
    // that may not. Asked before anything is opened or staged, so a refused run changes
    // nothing, not even a mode.
    static bool mayChangeFilesInPlace(const ZVFileEntryArray &entries, const QString &action, VLError *error);

    // After a save: every entry of the tree showing the file (under `formerLeadPath` or
    // `currentLeadPath`) gets the current path and its information read again; those
    // other than `except` are redrawn (main thread, by blocking call).
    void followSavedPaths(const QString &formerLeadPath, const QString &currentLeadPath, const ZVFileEntry *except);

private:
    void notifyDidProcess(const QByteArray &undoArchive, const ZVFileEntryArray &results, const QString &undoSelector);

    // The steps of processEntries, sharing one run's state.
    struct RunState;
    // The destination and permission checks, before anything is opened or changed.
    bool preflight(const ZVFileEntryArray &entries, const RunState &state, VLError *error) const;
    // One file's processing up to its first save, apart from the run's state.
    struct Staged;
    // Opens the entry's file and makes its first result; touches nothing of the run, so
    // any thread may do it.
    Staged stageEntry(const std::shared_ptr<ZVFileEntry> &entry, const ZVActionSettings &settings);
    // The rest, on the run's thread in entry order: saves the result made, then makes and
    // saves any others, and reports the entry done.
    void finishEntry(Staged &staged, RunState &state);
    // A staged result that will not be saved: its files go, the entry shows what it did.
    void dropStaged(Staged &staged);
    // The loop for processesFilesApart: files staged a window at a time on the shared
    // workers, finished in order. A file that changed since it was staged (an earlier
    // save replaced it) is staged again from what it holds now.
    void processEntriesApart(const ZVFileEntryArray &entries, RunState &state);
    // finishEntry's loop for makesResultsApart: the results after the first made a window
    // at a time on the shared workers while this thread saves the window before.
    void finishResultsApart(Staged &staged, RunState &state);
    // Acts on processAudioFile's answer for one result: saves it in place or as a new
    // file, keeps an unchanged source, or drops what was written.
    void saveResult(VLAudioFileWriter &writer, VLAudioFile &audioFile, const std::shared_ptr<ZVFileEntry> &entry,
                    bool lastResult, RunState &state);
    bool placeNewFile(VLAudioFileWriter *writer, VLAudioFile &audioFile, const std::shared_ptr<ZVFileEntry> &entry,
                      RunState &state);
    void saveInPlace(VLAudioFileWriter &writer, VLAudioFile &audioFile, const std::shared_ptr<ZVFileEntry> &entry,
                     RunState &state);
    // A cancelled run puts back every file it replaced.
    void restoreOnCancel(RunState &state);

    struct EditorState;

    ZVRunHandle m_run;
    std::unique_ptr<EditorState> m_editor;
    // The next number to try per new file's name, for the processEntries call under way.
    QHash<QString, uint32_t> m_nextNumbers;
};

#include "VLRegistry.h"

template <class T>
void ZVAction::registerClass()
{
    VLClassRegistry<ZVAction>::registerClass(QString::fromLatin1(T::kClassName),
                                             []() -> std::shared_ptr<ZVAction> { return std::make_shared<T>(); });
}
