// ZVWorkspaceView: what the window does for the headless core. The core decides (which
// rows to expand, select or edit, which pane to show, which panel to run); the window,
// which owns the widgets, carries it out. The workspace holds one, not owned
// (ZVWorkspace::setView); without one (tests, scripts) the core answers as a window with
// every container collapsed and every panel cancelled would.
//
// Main thread only.
#pragma once

#include "VLRange.h"
#include "ZVEntry.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class ZVWorkspaceView {
public:
    virtual ~ZVWorkspaceView() = default;

    // --- The file list -------------------------------------------------------------------
    // Whether the container's row shows its children (and its parents' rows are open).
    virtual bool isEntryExpanded(const ZVEntry &entry) const = 0;
    virtual void expandEntry(const std::shared_ptr<ZVEntry> &entry) = 0;
    // Selects exactly the rows of these entries that have a row (none: clears it). The
    // window then reports the selection back through ZVWorkspaceFiles::selectionDidChange.
    virtual void selectEntries(const ZVEntryArray &entries) = 0;
    virtual void scrollToEntry(const std::shared_ptr<ZVEntry> &entry) = 0;
    // Starts editing the entry's name in place, its text selected.
    virtual void editNameOfEntry(const std::shared_ptr<ZVEntry> &entry) = 0;

    // --- Panes ---------------------------------------------------------------------------
    enum class Pane { Waveform, Details, Workflow };
    virtual bool isPaneCollapsed(Pane pane) const = 0;
    // Animated when the caller says so ("Animate Split Views").
    virtual void setPaneCollapsed(Pane pane, bool collapsed, bool animate) = 0;

    // --- The waveform preview ------------------------------------------------------------
    // Its selection in seconds; empty when there is none.
    virtual VLRange waveformSelection() const { return {}; }
    // The stream's position, seconds: the wiper moves there.
    virtual void waveformPlayback(double seconds) { (void)seconds; }

    // --- Panels (modal; an empty answer is Cancel) -----------------------------------------
    // Add to List: files and folders, several allowed.
    virtual QStringList chooseFilesToAdd() { return {}; }
    // Move To and Copy To: one folder; Copy To shows the "copy into a new group" box, whose
    // state (kept while the program runs) lands in *toNewGroup.
    virtual QString chooseDestinationFolder(bool forCopy, bool *toNewGroup)
    {
        (void)forCopy;
        (void)toNewGroup;
        return {};
    }
    // Change Other Editor: the chosen application's name, empty on Cancel.
    virtual QString chooseOtherEditor() { return {}; }
    // View Options: the exchange dictionary in, the one to apply out (none: Cancel).
    virtual QVariantMap viewOptionsState() const { return {}; }
    virtual std::optional<QVariantMap> runViewOptions(const QVariantMap &options)
    {
        (void)options;
        return std::nullopt;
    }
    virtual void applyViewOptions(const QVariantMap &options) { (void)options; }
};
