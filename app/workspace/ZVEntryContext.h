// ZVEntryContext: what the entries of one tree ask of the tree that holds them: its root
// (whether an entry is in the tree), the observer of child changes, the shared formatters,
// the file list's sort order, the entry loader, redraws of rows, and the platform
// workspace.
//
// Usage rules:
// - The owner of a tree makes one context (a subclass answering for it) and hands it to
//   the root with ZVEntry::setContext. An entry takes its container's context when it is
//   added, with its whole subtree, and keeps it when it leaves: a row removed during a
//   run still redraws harmlessly.
// - An entry that was never in a tree has the detached context (this class as it stands):
//   it formats values, and has no tree, observer, sort order, loader, redraws or platform
//   workspace. So entries work without a workspace (tests, tools); a test that wants an
//   owner's settings hands the owner's context to its entries.
// - The owner calls ownerEnded() from its destructor: entries may outlive it (held by a
//   run, a script, a static), and from then on its context answers as detached does.
//
// Threads: main thread, except the members marked "any thread".
#pragma once

#include "ZVEntry.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class VLFormatter;
class ZVEntryLoader;
class ZVPlatformWorkspace;

class ZVEntryContext : public std::enable_shared_from_this<ZVEntryContext> {
public:
    ZVEntryContext() = default;
    virtual ~ZVEntryContext();
    ZVEntryContext(const ZVEntryContext &) = delete;
    ZVEntryContext &operator=(const ZVEntryContext &) = delete;

    // The context of entries in no tree. Never destroyed: entries may end after statics.
    // Any thread.
    static const std::shared_ptr<ZVEntryContext> &detached();

    // --- The tree ---------------------------------------------------------------------------
    // The root of the tree; null for a context without one.
    virtual const ZVEntry *rootEntry() const { return nullptr; }
    // Whether the entry is the root or lies below it.
    bool isInTree(const ZVEntry *entry) const;
    // Told of every change to the children of this context's containers; null: none.
    virtual ZVEntryTreeObserver *treeObserver() const { return nullptr; }
    // The order the file list shows children in; none keeps them as they come.
    virtual QList<ZVSortDescriptor> sortDescriptors() const { return {}; }
    // Reads folders and headers for the tree; null without one. Any thread may ask
    // whether there is one; the loader itself is used on main.
    virtual ZVEntryLoader *entryLoader() const { return nullptr; }
    // A row, or a row and the rows below it, is to be drawn again.
    virtual void reloadEntry(const std::shared_ptr<ZVEntry> &) {}
    virtual void reloadEntryAndChildren(const std::shared_ptr<ZVEntry> &) {}
    // Any thread: reloadEntry on the main thread later, if the entry and this context
    // still live. Posted on VLMainThread's channel, the one that carries a run's end.
    void postReloadEntry(const std::weak_ptr<ZVEntry> &entry);

    // --- Formatters -------------------------------------------------------------------------
    // The shared formatter for an accessor name ("midiNoteFormatter"); null for an unknown
    // name or a formatter class no library registered (asked again next time).
    VLFormatter *formatter(const QString &accessor) const;
    // A formatter of its own for an accessor name, for code off the main thread; null
    // where formatter() answers null. Any thread.
    static std::shared_ptr<VLFormatter> newFormatter(const QString &accessor);
    // The accessor names, in field order. Any thread.
    static const QStringList &formatterAccessors();

    // --- The platform workspace (any thread) ------------------------------------------------
    // Null until the owner installs one, and after ownerEnded().
    std::shared_ptr<ZVPlatformWorkspace> platformWorkspace() const;
    void setPlatformWorkspace(std::shared_ptr<ZVPlatformWorkspace> platformWorkspace);

    // The owner's end (its destructor): a subclass stops reaching the owner, and the
    // platform workspace goes.
    virtual void ownerEnded();

private:
    mutable QHash<QString, std::shared_ptr<VLFormatter>> m_formatters; // main; filled on first ask
    mutable std::mutex m_platformLock;
    std::shared_ptr<ZVPlatformWorkspace> m_platformWorkspace; // m_platformLock
};
