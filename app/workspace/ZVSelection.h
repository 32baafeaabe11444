// ZVSelection: the entries of the file list's selected rows, and the snapshot of the
// selected file entries that a run keeps from the moment it is asked for.
//
// Usage: the file list sets the selection whenever its rows' selection changes; commands
// and the details read it; `changed` tells the windows (menu validation, the details,
// the preview) to look again. A run queued on the work thread may start long after Run
// was pressed, so it takes a Snapshot when it is asked for rather than reading the live
// selection as it starts.
//
// Entries are held weakly, here and in snapshots: an entry that leaves the tree and is
// freed drops out, so a queued run never processes a row the user removed meanwhile.
//
// Threads: the selection is main's (every member, and `changed`, on main); a Snapshot is
// a value that any thread may keep and read.
#pragma once

#include "ZVEntry.h"

#include <QObject>

#include <memory>
#include <vector>

class ZVSelection : public QObject {
    Q_OBJECT
public:
    // What a run keeps of the selection: the selected file entries as they were.
    class Snapshot {
    public:
        // Those of the file entries that still live, in selection order. Any thread.
        ZVEntryArray fileEntries() const;

    private:
        friend class ZVSelection;
        std::vector<std::weak_ptr<ZVEntry>> m_fileEntries;
    };

    using QObject::QObject;

    // The entries of the selected rows, in row order. Emits `changed` when they differ
    // from those selected before.
    void setEntries(const ZVEntryArray &entries);
    void clear() { setEntries({}); }
    // The selected entries that still live, in order.
    ZVEntryArray entries() const;
    // The file entries under the selected rows (a selected group or folder gives its
    // file entries), each once, in order.
    ZVEntryArray fileEntries() const;
    // The only selected entry when it is a file entry, else null.
    std::shared_ptr<ZVFileEntry> fileEntry() const;
    // The selected file entries now, for a run that starts later.
    Snapshot snapshot() const;

signals:
    void changed();

private:
    std::vector<std::weak_ptr<ZVEntry>> m_entries;
};
