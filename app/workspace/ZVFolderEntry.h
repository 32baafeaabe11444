// ZVFolderEntry: mirrors a folder. Its children (accepted files and sub-folders) are
// recomputed at every refresh; users cannot insert or remove them.
//
// The mirror never enters Zarvo's support folder or the trash, and does not descend a
// symbolic link to a folder already on the chain being mirrored (same device and inode).
#pragma once

#include "ZVEntry.h"
#include "ZVEntryFiles.h"

#include <atomic>
#include <optional>
#include <vector>

class ZVFileEntry;

class ZVFolderEntry : public ZVEntry {
public:
    static constexpr const char *kClassName = "ZVFolderEntry";
    static std::shared_ptr<ZVFolderEntry> create();
    // Stores the path and mirrors the folder, its children in the order of the tree the
    // context stands for (null: the detached one, which keeps the listing's order).
    static std::shared_ptr<ZVFolderEntry> createWithPath(const QString &path,
                                                         const std::shared_ptr<ZVEntryContext> &context = nullptr);
    // With the path only: the entry loader lists it later.
    static std::shared_ptr<ZVFolderEntry> createUnloaded(const QString &path);

    // What a folder holds as the mirror shows it: made off main by list(), applied on main.
    struct Listing {
        enum class State { Missing, Excluded, Listed };
        struct Child {
            QString path;   // a file's entry path (split members mapped), or a folder's
            int folder = -1; // a sub-folder: its index in `folders`
            std::optional<ZVEntryFiles::FileStat> stat; // a file's, as listed; none for a split set
        };
        QString path;
        State state = State::Missing;
        qint64 listedAt = 0; // steady clock, ns: when the listing began
        std::vector<Child> children; // in the folder's order
        std::vector<Listing> folders;
    };
    // Lists `path` and its sub-folders, keeping only files the type filter accepts. Never
    // enters the support folder or the trash, nor a folder already on the chain from
    // `ancestors` (the paths of the folder entries above) down. Any thread; touches no
    // entry.
    static Listing list(const QString &path, const QStringList &ancestors);
    // The paths of the folder entries above this one, for list(). Main thread.
    QStringList ancestorPaths() const;
    // Main thread: makes the children match the listing (kept ones stay, in place), then
    // sorts them by the list's sort descriptors. New file entries are made unloaded
    // (status 6) and gathered in `newFiles`; kept ones in `keptFiles`, but for files whose
    // modification time the listing saw unchanged, which are marked read. With `later`, the
    // sub-folders' listings are handed there (moved out of `listing`) instead of applied,
    // so that a deep folder reaches the rows in several short steps. A listing begun
    // before a child was renamed in place is stale (it holds the old name): in the list
    // it is dropped and the folder listed again, so that no entry is replaced by a twin.
    using Deferred = std::vector<std::pair<std::shared_ptr<ZVFolderEntry>, Listing>>;
    void applyListing(Listing &listing, ZVEntryArray &newFiles, ZVEntryArray &keptFiles, Deferred *later = nullptr);

    QString className() const override { return QString::fromLatin1(kClassName); }
    // Through the workspace's entry loader when there is a workspace (from any thread,
    // without waiting); else refreshNow().
    void refresh() override;
    // Lists and reads here and now, on the main thread.
    void refreshNow();
    // Main thread: takes a file entry just made in this folder as its child, so that the
    // entry a run answers with is the one the list shows; the next listing keeps it.
    // Answers the child that shows the file (one already listed wins), or null when the
    // file lies elsewhere.
    std::shared_ptr<ZVFileEntry> adoptNewFile(const std::shared_ptr<ZVFileEntry> &file);
    void openInFinder() override;
    void showInFinder() override;
    void moveToPath(const QString &folder) override;
    void copyToPath(const QString &folder, const std::shared_ptr<ZVEntry> &group) override;
    void moveToTrash() override;
    bool deleteFiles() override;
    QVariantMap state() const override;
    // Sets the path without refreshing.
    void setState(const QVariantMap &state) override;
    // Sets the path and re-points every child below it.
    void setPath(const QString &path) override;
    QString name() const override;
    QString image() const override { return QStringLiteral("entry_folder"); }
    float status() const override { return m_status.load(std::memory_order_relaxed); }
    ZVColor color() const override;

protected:
    ZVFolderEntry();
    void childPathDidChange() override;

private:
    std::atomic<float> m_status{0.0f};
    qint64 m_childRenamedAt = -1; // main thread; steady clock, ns
};
