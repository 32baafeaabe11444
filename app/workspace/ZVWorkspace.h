// ZVWorkspace: the headless core of the workspace. One instance per process; the
// window (ZarvoApp) wraps it, tests use it without one.
//
// A façade over named parts, each with its own thread rules in its header:
// - the entry tree (the root group, named "root"), saved and restored under "Entries";
// - the selection (ZVSelection): the selected rows and the snapshot a run keeps;
// - the run controller (ZVRunController): the runs and their registry, the work thread,
//   the undo manager and the progress model, and the run signals.
// Beside them it answers the shared formatters by accessor name, the file list's sort
// descriptors, whether REX files can be read, and the platform workspace. Its entries
// reach the tree through its entry context (ZVEntryContext), never through the instance.
//
// Where the members are defined:
// - ZVWorkspace.cpp: the instance, entries and reloads, the selection's forwards, the
//   saved tree, formatters, sort descriptors, the launch settings and quitting;
// - ZVRunController.cpp and ZVRunControllerUndo.cpp (app/actions/run): the run
//   controller's members;
// - ZVWorkspaceGraph.cpp: the playback transport over ZVWorkspacePlayback's stream.
//
// Threads: everything runs on the main thread except runController(),
// REXLibraryAvailable(), platformWorkspace() and postReloadEntry(), which any thread may
// call, and the parts' members their headers name. Reloads posted from the work thread go
// through VLMainThread::post, the same channel that carries a run's end, so a reload
// never overtakes it.
#pragma once

#include "ZVEntry.h"
#include "ZVRunController.h"
#include "ZVSelection.h"

#include <QHash>
#include <QObject>

#include <array>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class VLAudioFile;
class VLDefaults;
class VLError;
class VLJobQueue;
class VLPlaybackStream;
class VLRange;
class VLFormatter;
class ZVFileEntry;
class ZVGroupEntry;
class ZVPlatformWorkspace;
class ZVWorkflow;
class ZVWorkspacePlayback;

class ZVEntryContext;
class ZVEntryLoader;
namespace ZVFileTransfer {
struct Request;
}
class ZVWorkspaceView;
class ZVDetails;
class VLMIDIEndpoint;
class ZVWorkspaceMIDIReceiver;

class ZVWorkspace : public QObject, private ZVEntryTreeObserver {
    Q_OBJECT
public:
    // The single instance, created on first use (main thread for the first call).
    static ZVWorkspace *workspace();
    // The instance if one exists, else null (any thread).
    static ZVWorkspace *existingWorkspace();
    ~ZVWorkspace() override;

    // --- The parts ------------------------------------------------------------------------
    ZVSelection &selection() { return m_selection; }
    const ZVSelection &selection() const { return m_selection; }
    // Runs, the work thread, undo and progress (ZVRunController.h).
    ZVRunController &runController() const { return *m_runController; }
    // The layers and the playback stream (ZVWorkspacePlayback.h).
    ZVWorkspacePlayback &playback() const { return *m_playback; }
    // Reads folders and headers off the main thread (ZVEntryLoader).
    ZVEntryLoader &entryLoader() const { return *m_entryLoader; }
    // What the tree's entries ask of it: the root's context, which every entry added
    // takes. Any thread.
    std::shared_ptr<ZVEntryContext> entryContext() const;
    // The window's side of the file list and panes; not owned, null without a window.
    ZVWorkspaceView *view() const { return m_view; }
    void setView(ZVWorkspaceView *view) { m_view = view; }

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

    // --- Quitting -----------------------------------------------------------------------------
    // Ends the runs (ZVRunController::shutdown), then the process's background jobs and
    // the plug-ins' shared world. Main thread.
    void shutdown();
    // Searches again with every smart group of the tree (ZVWorkspaceSmartGroups.cpp): the
    // run controller's smart-groups refresher.
    void refreshSmartGroupEntries();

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

    // --- Playback transport (ZVWorkspaceGraph.cpp; main thread) -----------------------------
    // The note of a playback started without one: the pitch is left alone.
    static constexpr uint8_t kNoMIDINote = 255;
    // The playback stream; null until the window starts it, or when it could not start.
    VLPlaybackStream *stream() const;
    // Seconds of the file layer's file; 0 without one.
    double totalTime() const;
    // The file layer's file: the single selected file entry's, as playback and the
    // workflow's previews see it. Null without one.
    std::shared_ptr<VLAudioFile> selectedAudioFile() const;
    // The workflow editor whose trim previews cut the play range; not owned, may be null.
    void setWorkflow(ZVWorkflow *workflow) { m_workflow = workflow; }
    ZVWorkflow *workflow() const { return m_workflow; }
    // What `play` plays: the whole file, cut by the trims' previews in workflow order,
    // or the preview's selection when there is one. May come out empty or inverted.
    VLRange playRange() const;
    // Plays the play range under "Repeat" and "Continue". False, doing nothing, when the
    // range's length is not above 0. Pressed while the selected file is still read, it
    // plays the file once it lands (stop() or another selection forgets it).
    bool play();
    // The whole file; from `seconds` to the end (the preview's Alt-click).
    void playAll();
    void playFrom(double seconds);
    // Prepares both layers for `range` and starts; the repeat range stays as it was set.
    // A note below 128 transposes by its distance from the stream's base note.
    void playRange(const VLRange &range, uint8_t midiNote = kNoMIDINote);
    // The stream's repeat range: the play range while "Repeat" is on and the range is not
    // empty, else none. Follows the trims' previews and undone runs.
    void updateRepeats();
    void stop();
    bool isPlaying() const;
    // The last position the stream reported, seconds; 0 after a selection change.
    double playTime() const;
    void resetPlayTime();
    // The note that started the current playback, kNoMIDINote without one.
    int32_t currentMIDINote() const { return m_currentMIDINote; }
    // The status the file list shows: 7.0 for the selected file entry while the stream
    // plays, else the entry's own (the playing state is never stored).
    float displayedStatus(const ZVEntry &entry) const;
    // Loads the single selected file entry's file into the file layer (none: empties it).
    // The header is read off main: another file leaves the layer empty until it lands,
    // the same file read again stays meanwhile; selectedItemRefreshed follows the landing.
    // A file without overview tables is analysed on selectionAnalysisQueue(), the latest
    // selection's only: its tables reach the layer's file on main when done, and
    // selectedAudioFileAnalyzed follows.
    void loadSelectedAudioFile();
    // The selected file's header is being read for the layer.
    bool isLoadingSelectedAudioFile() const;
    VLJobQueue &selectionAnalysisQueue();
    // Processing is about to open `entry`: its playback stops when it is the one playing.
    void stopPlaybackOfProcessedEntry(const std::shared_ptr<ZVEntry> &entry);

    // --- MIDI notes (ZVWorkspaceMIDI.cpp; main thread) ------------------------------------------
    // Leaves every MIDI endpoint, then, while "MIDI Enabled" is on, listens to the input
    // whose unique ID "MIDI Port" holds. No such input leaves it unregistered, silently; a
    // setup change retries then, so a keyboard plugged in later is heard.
    void updateMIDI();
    bool isListeningToMIDI() const;
    // Notes from the input thread arrive here, in order, on main. Channel 1-16.
    void midiInputNoteOn(VLMIDIEndpoint *endpoint, uint32_t channel, uint8_t note, uint8_t velocity);
    void midiInputNoteOff(VLMIDIEndpoint *endpoint, uint32_t channel, uint8_t note, uint8_t velocity);
    // The details model, offered each note before playback; not owned, null without one.
    void setDetails(ZVDetails *details) { m_details = details; }

    // --- Transport controls, taking what the widgets give -----------------------------------
    // Play or Stop by the stream's state (the play button, "play:").
    void playOrStop();
    // Stop when playing (the stop button).
    void stopIfPlaying();
    // Selects the neighbouring file row alone, passing over containers, and plays it
    // unless "Autoplay" does. Answers whether a row was selected.
    bool previous();
    bool next();
    // The stream's volume, stored under "Volume".
    void setVolumeFromSlider(float value);
    // Cents to the stream: Shift rounds toward zero to whole semitones, Command (Ctrl)
    // sends 0. Answers what the slider shows afterwards, stored under "Varispeed".
    int varispeedFromSlider(int cents, bool shiftHeld, bool commandHeld);
    // The four modes, in segment order: "Autoplay", "Continue", "Repeat", "Autoscroll".
    static const std::array<const char *, 4> &playbackModeKeys();
    std::array<bool, 4> playbackModes() const;
    // The mode control changed: every key stored; while playing, Repeat loops the whole file.
    void playbackControlChanged(const std::array<bool, 4> &selected);
    // The menu's toggles: one key flipped (Repeat as the mode control does).
    void togglePlaybackMode(int segment);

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

    // Playback news on main: the play button's images follow start and stop.
    void playbackDidStart();
    void playbackDidStop();
    // The modes changed from the menu: the mode control shows playbackModes() again.
    void playbackModesChanged();
    // The off-main analysis of the selected file landed: its waveform can be drawn.
    void selectedAudioFileAnalyzed();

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
    // The playback side's news as this object's signals (ZVWorkspaceGraph.cpp).
    void connectTransport();
    // Puts the selected file (null: none) into the file layer; tables measured off main.
    void installSelectedAudioFile(const std::shared_ptr<VLAudioFile> &file);
    bool playNeighbour(int step);

    std::shared_ptr<ZVGroupEntry> m_rootGroup;
    const std::shared_ptr<EntryContext> m_entryContext; // outlives the workspace in entries
    ZVSelection m_selection;
    std::unique_ptr<ZVRunController> m_runController;
    QList<ZVSortDescriptor> m_sortDescriptors;
    std::unique_ptr<ZVWorkspacePlayback> m_playback;
    std::unique_ptr<ZVEntryLoader> m_entryLoader;
    ZVWorkspaceView *m_view = nullptr;
    ZVWorkflow *m_workflow = nullptr;
    int32_t m_currentMIDINote = kNoMIDINote;
    std::unique_ptr<ZVWorkspaceMIDIReceiver> m_midiReceiver; // leaves its endpoint as it goes
    ZVDetails *m_details = nullptr;
    // Bumped at every load of the selected file: an analysis for an older one is dropped.
    quint64 m_audioFileGeneration = 0;
    std::weak_ptr<ZVEntry> m_playWhenLoaded; // Play pressed for it before its file landed
    std::unique_ptr<VLJobQueue> m_selectionAnalysis; // made on first use
    DragState m_dragState;
};
