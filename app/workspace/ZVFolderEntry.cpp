#include "ZVFolderEntry.h"

#include "VLAudioFilename.h"
#include "VLFile.h"
#include "VLPaths.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "ZVEntryFiles.h"
#include "ZVEntryContext.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVPlatformWorkspace.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <chrono>
#include <fcntl.h>
#include <set>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace ZVEntryFiles;

namespace {
const QString kPathKey = QStringLiteral("path");
using Identity = std::pair<uint64_t, uint64_t>; // device, inode

std::optional<Identity> identityOf(const QString &path)
{
    const auto s = statPath(path);
    if (!s)
        return std::nullopt;
    return Identity{s->device, s->inode};
}
} // namespace

namespace {

// statPath of the item `name` in the folder open as `folderFd`: the kernel looks up one
// name instead of walking the whole path.
std::optional<FileStat> statInFolder(int folderFd, const QString &name)
{
    struct stat st {};
    if (name.isEmpty() || ::fstatat(folderFd, QFile::encodeName(name).constData(), &st, 0) != 0)
        return std::nullopt;
    return FileStat{int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec), uint64_t(st.st_dev),
                    uint64_t(st.st_ino), S_ISDIR(st.st_mode), int64_t(st.st_size)};
}

// The folders being listed from the top of this listing down to the current one, and
// the folders the mirror never enters.
struct Chain {
    std::set<Identity> folders;
    std::set<Identity> excluded;
    qint64 started = 0;
};

qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// `spread`: the sub-folders are listed on a few threads (the top of a listing only).
void listInto(const QString &folder, Chain &chain, ZVFolderEntry::Listing &out, bool spread)
{
    using Listing = ZVFolderEntry::Listing;
    out.path = folder;
    out.listedAt = chain.started;
    const auto here = statPath(folder);
    if (!here || !here->isDirectory) {
        out.state = Listing::State::Missing;
        return;
    }
    const Identity id{here->device, here->inode};
    if (chain.folders.count(id) || chain.excluded.count(id)) {
        out.state = Listing::State::Excluded; // a link back up the chain, or a folder we never mirror
        return;
    }
    out.state = Listing::State::Listed;
    chain.folders.insert(id);
    const QDir dir(folder);
    // Items are looked up in the open folder: one name each, not their whole paths.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto closeFolder = qScopeGuard([folderFd] {
        if (folderFd >= 0)
            ::close(folderFd);
    });
    QSet<QString> seen;
    std::vector<std::pair<size_t, QString>> subFolders; // out.folders index, path
    for (const QString &name : VLFile::contentsOfDirectoryAtPath(folder)) {
        const QString full = dir.filePath(name);
        QString p = VLAudioFilename::createWithPath(full).path();
        const auto self = folderFd >= 0 ? statInFolder(folderFd, name) : statPath(full);
        // A folder whose name looks like a split member ("Drums.C") is a folder, and a
        // folder is no set's first member.
        if (p != full) {
            const auto first = statPath(p);
            if ((self && self->isDirectory) || (first && first->isDirectory))
                p = full;
        }
        const auto s = p == full ? self : statPath(p);
        if (p.isEmpty() || !s)
            continue;
        if (s->isDirectory) {
            if (seen.contains(p) || chain.excluded.count({s->device, s->inode}))
                continue;
            seen.insert(p);
            out.folders.emplace_back();
            out.children.push_back({p, int(out.folders.size() - 1), std::nullopt});
            subFolders.emplace_back(out.folders.size() - 1, p);
            continue;
        }
        const QString entryPath = ZVFileEntry::entryPathForPath(p);
        if (seen.contains(entryPath) || !ZVFileEntry::acceptsPath(p))
            continue;
        seen.insert(entryPath);
        out.children.push_back({entryPath, -1, entryPath == p ? s : std::nullopt});
    }
    // Each sub-folder's listing waits on the file system a name at a time: the top
    // folder's run on a few threads, each with its own copy of the chain above them.
    ZVEntryFiles::onThreads(subFolders.size(), spread ? 4 : 1, 1, [&](size_t i) {
        const auto &[index, path] = subFolders[i];
        if (!spread) {
            listInto(path, chain, out.folders[index], false);
            return;
        }
        Chain own = chain;
        listInto(path, own, out.folders[index], false);
    });
    chain.folders.erase(id);
}

// A kept file whose modification time the listing saw unchanged needs no second look:
// marked read as it is. Ten thousand reads asked for in one turn (the refresh after the
// undo of as many renames) held main for tens of ms under load.
bool keptUnchanged(const std::shared_ptr<ZVEntry> &entry, const ZVFolderEntry::Listing::Child &listed)
{
    const auto file = std::dynamic_pointer_cast<ZVFileEntry>(entry);
    if (!file || !listed.stat || !file->hasPath())
        return false;
    const auto since = file->modificationStat();
    if (!since || !listed.stat->sameTime(*since))
        return false;
    ZVFileEntry::ReadResult same;
    same.path = listed.path;
    same.stat = *listed.stat;
    same.unchanged = true;
    file->applyRead(same, false);
    return true;
}

} // namespace

ZVFolderEntry::ZVFolderEntry() : ZVEntry(false, true) {}

std::shared_ptr<ZVFolderEntry> ZVFolderEntry::create()
{
    return std::shared_ptr<ZVFolderEntry>(new ZVFolderEntry());
}

std::shared_ptr<ZVFolderEntry> ZVFolderEntry::createWithPath(const QString &path,
                                                             const std::shared_ptr<ZVEntryContext> &context)
{
    auto entry = create();
    entry->setContext(context);
    entry->storePath(path);
    entry->refreshNow();
    return entry;
}

std::shared_ptr<ZVFolderEntry> ZVFolderEntry::createUnloaded(const QString &path)
{
    auto entry = create();
    entry->storePath(path);
    return entry;
}

ZVFolderEntry::Listing ZVFolderEntry::list(const QString &path, const QStringList &ancestors)
{
    Chain chain;
    chain.started = steadyNanoseconds();
    // Zarvo's support folder holds undo copies that a run rewrites; the trash holds
    // what the user threw away. Neither becomes entries.
    for (const QString &p : {VLPaths::supportDirectory(), QDir(VLPaths::dataHome()).filePath(QStringLiteral("Trash"))})
        if (const auto id = identityOf(p))
            chain.excluded.insert(*id);
    // A folder refreshed on its own still must not descend into one of its ancestors.
    for (const QString &p : ancestors)
        if (const auto id = identityOf(p))
            chain.folders.insert(*id);
    Listing listing;
    if (!path.isEmpty())
        listInto(path, chain, listing, true);
    return listing;
}

QStringList ZVFolderEntry::ancestorPaths() const
{
    QStringList paths;
    for (ZVEntry *p = parent(); p; p = p->parent())
        if (dynamic_cast<ZVFolderEntry *>(p))
            paths << p->path();
    return paths;
}

void ZVFolderEntry::childPathDidChange()
{
    m_childRenamedAt = steadyNanoseconds();
}

void ZVFolderEntry::applyListing(Listing &listing, ZVEntryArray &newFiles, ZVEntryArray &keptFiles, Deferred *later)
{
    if (listing.state == Listing::State::Listed && listing.listedAt <= m_childRenamedAt)
        if (const auto ctx = context(); ctx->entryLoader() && ctx->isInTree(this)) {
            ctx->entryLoader()->loadFolder(std::static_pointer_cast<ZVFolderEntry>(shared_from_this()));
            return;
        }
    if (listing.state != Listing::State::Listed) {
        m_status.store(listing.state == Listing::State::Missing ? -1.0f : 0.0f, std::memory_order_relaxed);
        removeAllChildren();
        return;
    }
    m_status.store(0.0f, std::memory_order_relaxed);
    QHash<QString, const Listing::Child *> wanted;
    for (const auto &c : listing.children)
        wanted.insert(c.path, &c);
    // What left the folder, or changed kind, leaves first, a run of neighbours at a time:
    // one by one, a folder whose files all changed names would cost n² moves.
    const auto leaves = [&](size_t i) {
        const auto &child = entries()[i];
        const auto it = wanted.constFind(child->path());
        const bool isFolder = std::dynamic_pointer_cast<ZVFolderEntry>(child) != nullptr;
        return it == wanted.constEnd() || ((*it)->folder >= 0) != isFolder;
    };
    for (size_t end = entryCount(); end > 0;) {
        if (!leaves(end - 1)) {
            --end;
            continue;
        }
        size_t first = end - 1;
        while (first > 0 && leaves(first - 1))
            --first;
        removeChildren(first, end - first);
        end = first;
    }
    QHash<QString, std::shared_ptr<ZVEntry>> kept;
    for (const auto &child : entries())
        kept.insert(child->path(), child);
    ZVEntryArray added;
    const auto descend = [&](const std::shared_ptr<ZVFolderEntry> &sub, Listing &subListing) {
        if (later)
            later->emplace_back(sub, std::move(subListing));
        else
            sub->applyListing(subListing, newFiles, keptFiles);
    };
    for (const auto &c : listing.children) {
        const auto existing = kept.value(c.path);
        if (existing) {
            if (auto sub = std::dynamic_pointer_cast<ZVFolderEntry>(existing))
                descend(sub, listing.folders[size_t(c.folder)]);
            else if (!keptUnchanged(existing, c))
                keptFiles.push_back(existing);
            continue;
        }
        if (c.folder >= 0) {
            auto sub = createUnloaded(c.path);
            descend(sub, listing.folders[size_t(c.folder)]);
            added.push_back(sub);
        } else if (auto file = ZVFileEntry::createUnloaded(c.path, false)) {
            newFiles.push_back(file);
            added.push_back(file);
        }
    }
    insertChildren(added, entryCount());
    sortOwnEntries(context()->sortDescriptors());
}

void ZVFolderEntry::refresh()
{
    const auto ctx = context();
    // Outside the list nobody waits for rows: read here.
    if (!ctx->entryLoader() || (VLMainThread::isMainThread() && !ctx->isInTree(this))) {
        if (VLMainThread::isMainThread())
            refreshNow();
        else
            VLMainThread::blockingCall([this] { refreshNow(); }); // children are the main thread's
        return;
    }
    if (VLMainThread::isMainThread()) {
        ctx->entryLoader()->refresh(shared_from_this());
        return;
    }
    // The work thread never waits for main to read a folder.
    VLMainThread::post([weak = weak_from_this(), context = std::weak_ptr<ZVEntryContext>(ctx)] {
        const auto self = weak.lock();
        const auto tree = context.lock();
        if (self && tree && tree->entryLoader())
            tree->entryLoader()->refresh(self);
    });
}

void ZVFolderEntry::refreshNow()
{
    ZVEntryArray newFiles, keptFiles;
    Listing listing = list(path(), ancestorPaths());
    applyListing(listing, newFiles, keptFiles);
    // The files are read on a few threads, their entries changed here: new ones read
    // whole, kept ones only when their modification time moved (what refresh() does).
    std::vector<std::shared_ptr<ZVFileEntry>> files;
    std::vector<ZVFileEntry::ReadRequest> requests;
    for (const auto &e : newFiles)
        if (auto file = std::dynamic_pointer_cast<ZVFileEntry>(e)) {
            requests.push_back({file->path(), std::nullopt});
            files.push_back(std::move(file));
        }
    const size_t firstKept = files.size();
    for (const auto &e : keptFiles) {
        auto file = std::dynamic_pointer_cast<ZVFileEntry>(e);
        if (!file || !file->hasPath()) {
            e->refresh();
            continue;
        }
        requests.push_back({file->path(), file->modificationStat()});
        files.push_back(std::move(file));
    }
    const auto results = ZVFileEntry::readFiles(requests);
    for (size_t i = 0; i < files.size(); ++i)
        files[i]->applyRead(results[i], i < firstKept);
}

std::shared_ptr<ZVFileEntry> ZVFolderEntry::adoptNewFile(const std::shared_ptr<ZVFileEntry> &file)
{
    if (!file || file->parent() || QFileInfo(file->path()).absolutePath() != path())
        return nullptr;
    for (const auto &child : entries())
        if (child->path() == file->path())
            return std::dynamic_pointer_cast<ZVFileEntry>(child);
    insertChildren({file}, entryCount());
    sortOwnEntries(context()->sortDescriptors());
    return file;
}

void ZVFolderEntry::openInFinder()
{
    if (const auto p = context()->platformWorkspace())
        p->open(path());
}

void ZVFolderEntry::showInFinder()
{
    if (const auto p = context()->platformWorkspace())
        p->reveal({path()});
}

namespace {
// A folder goes whole, to the trash or away; one already gone is gone.
bool disposeOfFolder(const QString &path, bool toTrash)
{
    return !somethingAtPath(path) || (toTrash ? VLFile::trashPath(path) : VLFile::deleteFileAtPath(path));
}
} // namespace

void ZVFolderEntry::moveToPath(const QString &folder)
{
    moveItemToPath(folder, true);
}

void ZVFolderEntry::copyToPath(const QString &folder, const std::shared_ptr<ZVEntry> &group)
{
    copyItemToPath(folder, true, group, [] { return create(); });
}

void ZVFolderEntry::moveToTrash()
{
    trashItem(disposeOfFolder);
}

bool ZVFolderEntry::deleteFiles()
{
    return deleteItem(disposeOfFolder);
}

QVariantMap ZVFolderEntry::state() const
{
    QVariantMap s = ZVEntry::state();
    s.insert(kPathKey, path());
    return s;
}

void ZVFolderEntry::setState(const QVariantMap &state)
{
    const auto p = state.constFind(kPathKey);
    if (p != state.constEnd() && VLValue::isString(*p))
        storePath(p->toString());
}

void ZVFolderEntry::setPath(const QString &newPath)
{
    storePath(newPath);
    const QDir dir(newPath);
    for (const auto &child : ZVEntryArray(entries()))
        child->setPath(dir.filePath(QFileInfo(child->path()).fileName()));
}

QString ZVFolderEntry::name() const
{
    return QFileInfo(path()).fileName();
}

ZVColor ZVFolderEntry::color() const
{
    return status() == -1.0f ? ZVColor::grey() : ZVColor::black();
}
