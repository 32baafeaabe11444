// ZVWorkspace: the headless core of the workspace. One instance per process; the
// window (ZarvoApp) wraps it, tests use it without one.
//
// The composition root of three services, each with its own header and thread rules:
// - the entry tree (ZVEntryTree): the root group, the entries' context, the selection,
//   the entry loader, the order of children, and the tree saved under "Entries";
// - the run controller (ZVRunController): the runs and their registry, the work thread,
//   the undo manager and the progress model, and the run signals;
// - the transport (ZVTransport): playback, the selected file's loading, MIDI notes and
//   the transport controls, with their signals.
// It makes the process's shared workers (VLWorkerPool), the editors' previews' queue and the
// plug-in scan's queue,
// then the tree, and hands the other two what they keep of it, and wires the
// loader's reports to the info line, the analysis and the preview. Beside them it
// answers what spans services or the window: the shared formatters by accessor name
// (kept in the tree's context, so that entries format alike), whether REX files can be
// read, the platform workspace, the drag of rows under way, the info line and the
// refresh of the selected file, and quitting. Its entries reach the tree through their
// context, never through the instance.
//
// Where the members are defined: ZVWorkspace.cpp (the instance, formatters, the launch
// settings and quitting); each service in its own files.
//
// Threads: everything runs on the main thread except tree(), runController(),
// REXLibraryAvailable() and platformWorkspace(), which any thread may call, and the
// services' members their headers name.
#pragma once

#include "ZVBackgroundPreview.h"
#include "ZVEntry.h"
#include "ZVEntryTree.h"
#include "ZVRunController.h"
#include "ZVTransport.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class VLDefaults;
class VLError;
class VLFormatter;
class VLJobQueue;
class VLWorkerPool;
class ZVFileEntry;
class ZVGroupEntry;
class ZVPlatformWorkspace;

class ZVEntryContext;
class ZVEntryLoader;
class ZVWorkspaceView;

class ZVWorkspace : public QObject {
    Q_OBJECT
public:
    // The single instance, created on first use (main thread for the first call).
    static ZVWorkspace *workspace();
    // The instance if one exists, else null (any thread).
    static ZVWorkspace *existingWorkspace();
    ~ZVWorkspace() override;

    // --- The parts ------------------------------------------------------------------------
    // The root group, the selection, the entry loader and the saved tree (ZVEntryTree.h).
    ZVEntryTree &tree() const { return *m_tree; }
    // Runs, the work thread, undo and progress (ZVRunController.h).
    ZVRunController &runController() const { return *m_runController; }
    // Playback, the selected file's loading, MIDI notes and the transport controls.
    ZVTransport &transport() const { return *m_transport; }
    // The window's side of the file list and panes; not owned, null without a window.
    ZVWorkspaceView *view() const { return m_view; }
    void setView(ZVWorkspaceView *view)
    {
        m_view = view;
        m_transport->setView(view);
    }

    // Installed plug-ins register in the background, on the workspace's queue for the scan;
    // a lookup that needs one (a restored workflow's unit) waits for it. Once per process.
    void startPluginScan();

    // --- Quitting -----------------------------------------------------------------------------
    // Ends the runs (ZVRunController::shutdown), then the process's background jobs and
    // the plug-ins' shared world. Main thread.
    void shutdown();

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

    // --- The drag of rows under way (ZVWorkspaceFiles); main thread ---------------------------
    // The file list's gesture, not the tree's: it names rows of the tree weakly.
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
    // The line under the file list (ZVWorkspaceFiles::infoText).
    void filesInfoTextChanged(const QString &text);
    // The selected file is to be shown again (ZVWorkspaceFiles::refreshDisplayOfSelectedItem):
    // the preview, the details and the action previews follow.
    void selectedItemRefreshed();

private:
    ZVWorkspace();

    // The process's shared workers, the editors' previews' queue and the plug-in scan's:
    // made first and destroyed last, after everything that hands them work; their threads
    // end earlier, at the job shutdown (shutdown()).
    const std::unique_ptr<VLWorkerPool> m_workers;
    const std::unique_ptr<ZVBackgroundPreview::Queue> m_previews;
    const std::unique_ptr<VLJobQueue> m_pluginScan;
    // Constructed in this order, destroyed in reverse: the tree first, since the run
    // controller and the transport keep its selection, context and loader.
    const std::unique_ptr<ZVEntryTree> m_tree;
    const std::unique_ptr<ZVRunController> m_runController;
    const std::unique_ptr<ZVTransport> m_transport;
    ZVWorkspaceView *m_view = nullptr;
    DragState m_dragState;
};
