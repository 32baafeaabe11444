// ZVEntryTree: the workspace's tree of entries. It owns the root group (named "root"),
// the context every entry of the tree takes (ZVEntryContext), the selection, the entry
// loader that reads the tree's folders and headers, and the order the file list shows
// children in; it saves and restores the tree under "Entries", and re-emits each change
// of its containers as a signal the file list's model follows.
//
// Usage: the workspace makes one, first of its services, and hands the transport and the
// run controller its selection, context and loader, which therefore outlive them. Entries
// reach the tree only through their context, never through this object.
//
// Ending: the destructor ends the context first (entries held elsewhere answer as
// detached from then on), then the loader with its pending reads, before the selection
// and the root that its deliveries touch.
//
// Threads: everything runs on the main thread except context() and postReloadEntry(),
// which any thread may call. Reloads posted from the work thread go through
// VLMainThread::post, the channel that carries a run's end, so a reload never overtakes
// it.
#pragma once

#include "ZVEntry.h"
#include "ZVSelection.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

class VLDefaults;
class ZVEntryContext;
class ZVEntryLoader;
class ZVFileEntry;
class ZVGroupEntry;

class ZVEntryTree : public QObject, private ZVEntryTreeObserver {
    Q_OBJECT
public:
    explicit ZVEntryTree(QObject *parent = nullptr);
    ~ZVEntryTree() override;

    // --- The parts --------------------------------------------------------------------------
    std::shared_ptr<ZVGroupEntry> rootGroup() const { return m_rootGroup; }
    // What the tree's entries ask of it: every entry added takes it. Any thread.
    std::shared_ptr<ZVEntryContext> context() const;
    // The selected rows and the snapshot a run keeps (ZVSelection.h).
    ZVSelection &selection() { return m_selection; }
    const ZVSelection &selection() const { return m_selection; }
    // Reads folders and headers off the main thread (ZVEntryLoader.h).
    ZVEntryLoader &loader() const { return *m_loader; }

    // --- Entries ----------------------------------------------------------------------------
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
    // The entries that show a file a save or its undo has just replaced: those under its
    // former lead path and, when the save renamed it, those under its current one (a file
    // the save replaced). Each needs the current path and its information read again.
    ZVEntryArray entriesShowingSavedFile(const QString &formerLeadPath, const QString &currentLeadPath) const;
    // Searches again with every smart group of the tree.
    void refreshSmartGroups();

    // --- Redraws ----------------------------------------------------------------------------
    // Redraws one entry's row: emits entryReloaded.
    void reloadEntry(const std::shared_ptr<ZVEntry> &entry);
    // Redraws the entry's row and every row below it: emits entriesReloaded. Children
    // themselves change through the entriesInserted/Removed/Reordered signals only.
    void reloadEntryAndChildren(const std::shared_ptr<ZVEntry> &entry);
    // Any thread: reloadEntry on the main thread later, if the entry still lives.
    void postReloadEntry(const std::weak_ptr<ZVEntry> &entry);

    // --- The order of children (the file list's sort descriptors) ---------------------------
    // Containers sort their children by it as they are filled; setting it sorts nothing.
    QList<ZVSortDescriptor> sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const QList<ZVSortDescriptor> &descriptors) { m_sortDescriptors = descriptors; }

    // --- Saved tree -------------------------------------------------------------------------
    static constexpr const char *kEntriesKey = "Entries";
    // The root group's state stored under "Entries" (the store: standard when null).
    void saveEntries(VLDefaults *defaults = nullptr);
    // Restores the saved tree into the root group (nothing when none is saved). Reading
    // the files is the caller's next step (ZVWorkspaceFiles::refreshEntries), once.
    void restoreEntries(VLDefaults *defaults = nullptr);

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

private:
    class Context;
    // ZVEntryTreeObserver: forwards changes of this tree's containers as the signals above.
    void entriesWillInsert(const ZVEntry *parent, size_t first, size_t count) override;
    void entriesDidInsert(const ZVEntry *parent, size_t first, size_t count) override;
    void entriesWillRemove(const ZVEntry *parent, size_t first, size_t count) override;
    void entriesDidRemove(const ZVEntry *parent, size_t first, size_t count) override;
    void entriesWillReorder(const ZVEntry *parent) override;
    void entriesDidReorder(const ZVEntry *parent) override;

    // Destroyed in reverse: the loader before what its deliveries touch.
    const std::shared_ptr<ZVGroupEntry> m_rootGroup;
    const std::shared_ptr<Context> m_context; // outlives the tree in entries
    ZVSelection m_selection;
    QList<ZVSortDescriptor> m_sortDescriptors;
    const std::unique_ptr<ZVEntryLoader> m_loader;
};
