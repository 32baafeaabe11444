// ZVWorkspace: the headless core of the workspace. One instance per process; the
// window (ZarvoApp) wraps it, tests use it without one.
//
// A façade over named parts, each with its own thread rules in its header:
// - the entry tree (the root group, named "root"), saved and restored under "Entries";
// - the transport (ZVTransport): playback, the selected file's loading, MIDI notes and
//   the transport controls, with their signals;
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
// - ZVTransport.cpp, ZVTransportMIDI.cpp: the transport (ZVTransport.h), which the
//   workspace owns and hands the selection, the tree's context and the entry loader.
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
#include "ZVTransport.h"

#include <QHash>
#include <QObject>

#include <array>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class VLDefaults;
class VLError;
class VLFormatter;
class ZVFileEntry;
class ZVGroupEntry;
class ZVPlatformWorkspace;

class ZVEntryContext;
class ZVEntryLoader;
class ZVWorkspaceView;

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

    std::shared_ptr<ZVGroupEntry> m_rootGroup;
    const std::shared_ptr<EntryContext> m_entryContext; // outlives the workspace in entries
    ZVSelection m_selection;
    std::unique_ptr<ZVRunController> m_runController;
    QList<ZVSortDescriptor> m_sortDescriptors;
    std::unique_ptr<ZVEntryLoader> m_entryLoader;
    const std::unique_ptr<ZVTransport> m_transport; // after the selection, tree and loader it uses
    ZVWorkspaceView *m_view = nullptr;
    DragState m_dragState;
};
