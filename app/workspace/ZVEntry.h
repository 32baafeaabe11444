// ZVEntry: one node of the workspace's entry tree (files, folders, groups, servers).
//
// Usage rules:
// - Entries are shared (std::shared_ptr); a container owns its children, a child's
//   parent is a plain back-pointer that the container clears when it lets the child go
//   (removal, or its own end), so a child held elsewhere never points at a dead parent.
// - Threads: only the main thread walks or changes children. Path, info and the
//   modification date are written on the main thread only (work-thread callers hand
//   their results over with VLMainThread::blockingCall); they sit behind a brief
//   per-entry lock so the work thread may read them. A file entry's status stack is the
//   one field both threads write (see ZVFileEntry).
// - Kinds come from data by class name through VLClassRegistry<ZVEntry> (filled by
//   ZarvoAppCoreInit); a saved "Class" outside the registry is skipped.
// - An entry without a path matches no path: searches and refreshes by path skip it.
// - What an entry needs of its tree (the loader, the formatters, the platform workspace,
//   the observer of child changes) it asks its context (ZVEntryContext), which it takes
//   from the container it joins; it never reaches for the workspace itself.
#pragma once

#include "ZVEntryInfo.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

class ZVEntry;
class ZVEntryContext;
class ZVFileEntry;
class VLFormatter;

using ZVEntryArray = std::vector<std::shared_ptr<ZVEntry>>;

// The integer part of an entry's status (the fraction is the progress of a running
// operation).
namespace ZVEntryStatus {
inline constexpr int kUnsupported = -3;
inline constexpr int kBadFile = -2;
inline constexpr int kNotFound = -1;
inline constexpr int kNone = 0;
inline constexpr int kNeedsAnalysis = 1;
inline constexpr int kAnalysing = 2;
inline constexpr int kReady = 3;
inline constexpr int kProcessing = 4;
inline constexpr int kProcessed = 5;
inline constexpr int kBusy = 6;
inline constexpr int kPlaying = 7;
// The state of a status value: its integer part, truncated toward zero.
int stateOfStatus(float status);
} // namespace ZVEntryStatus

// A colour as RGBA components in 0...1 (the core has no GUI types).
struct ZVColor {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 1.0f;
    bool operator==(const ZVColor &) const = default;
    static ZVColor black() { return {0.0f, 0.0f, 0.0f, 1.0f}; }
    static ZVColor grey() { return {0.5f, 0.5f, 0.5f, 1.0f}; }
};

// One sort key of the file list: an entry property name and a direction. The comparator
// is kept as saved ("ZVFilesTable Sort") for the window's columns; sorting ignores it.
struct ZVSortDescriptor {
    ZVSortDescriptor() = default;
    ZVSortDescriptor(QString sortKey, bool isAscending = true, QString comparatorName = {})
        : key(std::move(sortKey)), ascending(isAscending), comparator(std::move(comparatorName))
    {
    }
    QString key;
    bool ascending = true;
    QString comparator;
    bool operator==(const ZVSortDescriptor &) const = default;
};

// Told of every change to a container's children, before and after, so that an item
// model can announce rows inserted, removed and moved (never a reset). Only the main
// thread changes children, so only it calls these. `first` and `count` are child
// positions; a reorder keeps the same children in another order.
class ZVEntryTreeObserver {
public:
    virtual ~ZVEntryTreeObserver() = default;
    virtual void entriesWillInsert(const ZVEntry *parent, size_t first, size_t count) = 0;
    virtual void entriesDidInsert(const ZVEntry *parent, size_t first, size_t count) = 0;
    virtual void entriesWillRemove(const ZVEntry *parent, size_t first, size_t count) = 0;
    virtual void entriesDidRemove(const ZVEntry *parent, size_t first, size_t count) = 0;
    virtual void entriesWillReorder(const ZVEntry *parent) = 0;
    virtual void entriesDidReorder(const ZVEntry *parent) = 0;
};

// The scripting reference of an entry: by name, as an element of "entries" of its
// container; the container is the application (no container specifier) or the parent.
struct ZVObjectSpecifier {
    QString key = QStringLiteral("entries");
    QString name;
    QString containerClassName;                          // "application" or the parent's class
    std::shared_ptr<const ZVObjectSpecifier> container;  // null when in the application
    bool isInApplication() const { return container == nullptr; }
};

class ZVEntry : public std::enable_shared_from_this<ZVEntry> {
public:
    static constexpr size_t kNotFound = static_cast<size_t>(-1);

    virtual ~ZVEntry();
    ZVEntry(const ZVEntry &) = delete;
    ZVEntry &operator=(const ZVEntry &) = delete;

    // The registered class name ("ZVFileEntry", ...), saved under "Class".
    virtual QString className() const = 0;

    // --- Tree (main thread) -------------------------------------------------------------
    const ZVEntryArray &entries() const { return m_entries; }
    size_t entryCount() const { return m_entries.size(); }
    size_t countOfEntries() const { return entryCount(); }
    // Null when the index is not below the count.
    std::shared_ptr<ZVEntry> entryAtIndex(size_t index) const;
    std::shared_ptr<ZVEntry> objectInEntriesAtIndex(size_t index) const { return entryAtIndex(index); }
    size_t indexOfEntry(const ZVEntry *entry) const;
    // Insertions and removals do nothing in an immutable container. Removal clears the
    // child's parent when it still points here.
    void addEntry(const std::shared_ptr<ZVEntry> &entry);
    void insertEntry(const std::shared_ptr<ZVEntry> &entry, size_t index);
    void insertEntries(const ZVEntryArray &entries, size_t index);
    void removeEntry(const ZVEntry *entry);
    void removeEntries(const ZVEntryArray &entries);
    void removeAllEntries();
    // Deletes the child's files, and removes the child only when they went (also from
    // an immutable container). Answers whether the child was removed.
    bool deleteEntry(const std::shared_ptr<ZVEntry> &entry);
    // Children first, then this entry's children; stable, missing values last.
    void sortEntriesWithDescriptors(const QList<ZVSortDescriptor> &descriptors);
    bool containsEntry(const ZVEntry *entry) const;
    std::shared_ptr<ZVEntry> entryWithPath(const QString &path, bool deep) const;
    ZVEntryArray entriesWithPath(const QString &path) const;
    void addEntriesWithPath(const QString &path, ZVEntryArray &array) const;
    void addEntriesWithPaths(const QStringList &paths, ZVEntryArray &array) const;
    // How many live entries, in a tree or not, have this path now. Any thread. Lets a
    // caller skip a walk of the tree that could find nothing: with tens of thousands of
    // entries, one walk per saved file would make a run's cost grow with the square.
    static int liveEntriesWithPath(const QString &path);
    // Every entry of the subtree of class T (or a subclass), pre-order.
    template <class T>
    std::vector<std::shared_ptr<T>> entriesOfClass() const
    {
        std::vector<std::shared_ptr<T>> out;
        forEachDescendant([&out](const std::shared_ptr<ZVEntry> &e) {
            if (auto t = std::dynamic_pointer_cast<T>(e))
                out.push_back(std::move(t));
        });
        return out;
    }
    void refreshEntriesWithPath(const QString &path);
    void refreshParentsOfPath(const QString &path);
    // Pre-order walk of the subtree (not this entry) over copies of the children arrays.
    void forEachDescendant(const std::function<void(const std::shared_ptr<ZVEntry> &)> &fn) const;

    ZVEntry *parent() const { return m_parent; }
    void setParent(ZVEntry *parent) { m_parent = parent; }
    // What the entry asks of its tree (ZVEntryContext.h): the detached context until the
    // entry is added to a container or given one. Never null. Any thread.
    std::shared_ptr<ZVEntryContext> context() const;
    // Gives the entry and its subtree the context; containers do it for what they take
    // in. Main thread.
    void setContext(const std::shared_ptr<ZVEntryContext> &context);
    bool isLeaf() const { return m_isLeaf; }
    bool containerIsImmutable() const { return m_containerIsImmutable; }
    // False while an operation runs on it (state 2, 4 or 6).
    bool isRemovable() const;

    // --- Path and info (any thread reads; main writes) ----------------------------------
    QString path() const;
    bool hasPath() const { return !path().isEmpty(); }
    // A copy of the info dictionary (empty except for file entries).
    QVariantMap info() const;
    QVariant infoValue(const QString &key) const;
    // The same by its typed slot: no look-up by name.
    QVariant infoValue(ZVEntryInfo::Field field) const;
    // A typed slot's value as it is kept (ZVEntryInfo::unsignedValue, textValue).
    bool infoUnsigned(ZVEntryInfo::Field field, quint64 *out) const;
    bool infoText(ZVEntryInfo::Field field, QString *out) const;
    void setInfoValue(const QString &key, const QVariant &value);

    ZVObjectSpecifier objectSpecifier() const;

    // --- Virtual operations ---------------------------------------------------------------
    virtual QString description() const { return name(); }
    virtual void refresh() {}
    virtual void collectEntriesToAnalyze(ZVEntryArray &array);
    virtual void openInFinder();
    virtual void showInFinder();
    virtual void moveToPath(const QString &folder);
    virtual void moveToTrash();
    // New entries go into `group` (null: nowhere).
    virtual void copyToPath(const QString &folder, const std::shared_ptr<ZVEntry> &group);
    virtual void openWithApplication(const QString &application);
    virtual void repair();
    // Deletes the files the entry stands for; answers whether every one went.
    virtual bool deleteFiles() { return true; }
    // Membership by identity / by equal path, through sets seeded from the array.
    void addFileEntriesToArray(ZVEntryArray &array);
    void addFileEntryPathsToArray(QStringList &array);
    virtual void addFileEntriesToArray(ZVEntryArray &array, std::unordered_set<const ZVEntry *> &seen);
    virtual void addFileEntryPathsToArray(QStringList &array, QSet<QString> &seen);
    virtual QVariantMap state() const;
    virtual void setState(const QVariantMap &state);
    virtual void setPath(const QString &path);
    virtual float status() const { return 0.0f; }
    virtual QString image() const { return {}; }
    virtual ZVColor color() const { return ZVColor::black(); }
    virtual QString name() const { return {}; }
    virtual void setName(const QString &) {}

    // --- Properties (read the info; the formatted ones main thread only, through the
    // context's formatters) -------------------------------------------------------------
    int32_t fileSize() const;
    int32_t format() const;
    int32_t range() const;
    int32_t rate() const;
    int32_t channels() const;
    int32_t samples() const;
    QString formatString() const;
    QString creator() const;
    // Stores the parsed code only when the creator formatter accepts the text.
    void setCreator(const QString &text);
    float length() const;
    float difference() const;
    float clipped() const;
    float tempo() const;
    float max() const;   // -1 when never analysed
    void setMax(float max);
    float rms() const;   // NaN when never measured
    void setRMS(float rms);
    QString baseNote() const;
    QString highNote() const;
    QString lowNote() const;
    int32_t detune() const;
    int32_t gain() const;
    int32_t highVelocity() const;
    int32_t lowVelocity() const;
    QString timeSignature() const;
    QString key() const;
    QString scale() const;
    QString barsBeats() const;
    QString playbackType() const;
    // A property by its name (the typed getters above, then the metadata properties as
    // stored); invalid for an unknown name or a missing value.
    QVariant valueForProperty(const QString &property) const;
    // What sorting compares: the stored number behind a formatted property, else the
    // property's value.
    QVariant sortValueForProperty(const QString &property) const;
    // sortValueForProperty's reader of a property, found once: a sort reads a key per
    // entry without looking the property up by name each time. Empty for an unknown
    // property (whose value is none).
    using PropertyReader = std::function<QVariant(const ZVEntry &)>;
    static PropertyReader sortValueReader(const QString &property);
    // The metadata properties: property name -> info key.
    static const QList<std::pair<QString, QString>> &metadataProperties();

protected:
    ZVEntry(bool isLeaf, bool containerIsImmutable);

    // Children, for subclasses that compute them (folders, servers, smart groups):
    // these ignore immutability. Main thread.
    void appendChild(const std::shared_ptr<ZVEntry> &entry);
    // Many at once: one insertion for the observer.
    void insertChildren(const ZVEntryArray &entries, size_t index);
    void removeChildAt(size_t index);
    void removeChildren(size_t first, size_t count);
    void removeAllChildren();
    ZVEntryArray &mutableEntries() { return m_entries; }
    // Sorts this entry's own children only.
    void sortOwnEntries(const QList<ZVSortDescriptor> &descriptors);

    // Info and path under the entry's lock.
    void replaceInfo(const QVariantMap &info) { replaceInfo(ZVEntryInfo(info)); }
    void replaceInfo(ZVEntryInfo info);
    void storePath(const QString &path);
    // Main thread: a child's path changed (a file renamed and shown in place).
    virtual void childPathDidChange() {}

    // The commands of an entry that stands for one item on disk (a file or a folder),
    // written once for every such kind. The kinds differ in whether the item is a folder,
    // in how it goes away (`dispose` moves the item at the path to the trash or deletes
    // it, and answers whether nothing of it is left) and in the entry that stands for a
    // copy (`makeEntry`). Failures are alerted; main thread.
    using DisposeItem = std::function<bool(const QString &path, bool toTrash)>;
    void moveItemToPath(const QString &folder, bool isFolder);
    void copyItemToPath(const QString &folder, bool isFolder, const std::shared_ptr<ZVEntry> &group,
                        const std::function<std::shared_ptr<ZVEntry>()> &makeEntry);
    // On success the entry leaves its parent, which may release it: nothing may follow.
    void trashItem(const DisposeItem &dispose);
    bool deleteItem(const DisposeItem &dispose);
    mutable std::mutex m_lock;

private:
    QString formatted(const char *formatter, const char *key) const;
    ZVEntryTreeObserver *treeObserver() const;
    // Children take this entry's context as they come in.
    void adopt(const std::shared_ptr<ZVEntry> &child);
    int32_t intInfo(ZVEntryInfo::Field field) const;
    void releaseChild(const std::shared_ptr<ZVEntry> &child);

    ZVEntry *m_parent = nullptr;
    const bool m_isLeaf;
    const bool m_containerIsImmutable;
    ZVEntryArray m_entries;
    QString m_path;     // m_lock
    ZVEntryInfo m_info; // m_lock
    std::shared_ptr<ZVEntryContext> m_context; // m_lock; null: the detached context
};
