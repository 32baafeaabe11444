#include "ZVFolderEntry.h"

#include "VLAudioFilename.h"
#include "VLFile.h"
#include "VLPaths.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "ZVEntryFiles.h"
#include "ZVFileEntry.h"
#include "ZVPlatformWorkspace.h"
#include "ZVWorkspace.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <set>
#include <utility>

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

// The folders being mirrored from the top of this refresh down to the current one, and
// the folders the mirror never enters.
struct ZVFolderEntry::Chain {
    std::set<Identity> folders;
    std::set<Identity> excluded;
};

ZVFolderEntry::ZVFolderEntry() : ZVEntry(false, true) {}

std::shared_ptr<ZVFolderEntry> ZVFolderEntry::create()
{
    return std::shared_ptr<ZVFolderEntry>(new ZVFolderEntry());
}

std::shared_ptr<ZVFolderEntry> ZVFolderEntry::createWithPath(const QString &path)
{
    auto entry = create();
    entry->storePath(path);
    entry->refresh();
    return entry;
}

void ZVFolderEntry::refresh()
{
    if (!VLMainThread::isMainThread()) {
        // Children are the main thread's.
        VLMainThread::blockingCall([this] { refresh(); });
        return;
    }
    Chain chain;
    // Zarvo's support folder holds undo copies that a run rewrites; the trash holds
    // what the user threw away. Neither becomes entries.
    for (const QString &p : {VLPaths::supportDirectory(), QDir(VLPaths::dataHome()).filePath(QStringLiteral("Trash"))})
        if (const auto id = identityOf(p))
            chain.excluded.insert(*id);
    // A folder refreshed on its own still must not descend into one of its ancestors.
    for (ZVEntry *p = parent(); p; p = p->parent())
        if (dynamic_cast<ZVFolderEntry *>(p))
            if (const auto id = identityOf(p->path()))
                chain.folders.insert(*id);
    mirror(chain);
}

void ZVFolderEntry::mirror(Chain &chain)
{
    const QString folder = path();
    if (folder.isEmpty())
        return;
    const auto here = statPath(folder);
    if (!here || !here->isDirectory) {
        m_status.store(-1.0f, std::memory_order_relaxed);
        removeAllChildren();
        return;
    }
    m_status.store(0.0f, std::memory_order_relaxed);
    const Identity id{here->device, here->inode};
    if (chain.folders.count(id) || chain.excluded.count(id)) {
        removeAllChildren(); // a link back up the chain, or a folder we never mirror
        return;
    }
    chain.folders.insert(id);

    const QStringList names = VLFile::contentsOfDirectoryAtPath(folder);
    const QSet<QString> listed(names.cbegin(), names.cend());
    const QDir dir(folder);

    QSet<QString> childPaths;
    for (const auto &child : entries())
        childPaths.insert(child->path());
    QStringList newPaths;
    QSet<QString> newSet;
    for (const QString &name : names) {
        const QString full = dir.filePath(name);
        QString p = VLAudioFilename::createWithPath(full).path();
        // A folder whose name looks like a split member ("Drums.C") is a folder, and a
        // folder is no set's first member.
        if (p != full) {
            const auto self = statPath(full), first = statPath(p);
            if ((self && self->isDirectory) || (first && first->isDirectory))
                p = full;
        }
        if (p.isEmpty() || childPaths.contains(p) || newSet.contains(p))
            continue;
        newSet.insert(p);
        newPaths.append(p);
    }

    ZVEntryArray &children = mutableEntries();
    for (size_t i = children.size(); i-- > 0;)
        if (!listed.contains(QFileInfo(children[i]->path()).fileName()))
            removeChildAt(i);

    for (const auto &child : ZVEntryArray(entries())) {
        if (auto sub = std::dynamic_pointer_cast<ZVFolderEntry>(child))
            sub->mirror(chain);
        else
            child->refresh();
    }

    for (const QString &p : newPaths) {
        const auto s = statPath(p);
        if (!s)
            continue;
        std::shared_ptr<ZVEntry> entry;
        if (s->isDirectory) {
            if (chain.excluded.count({s->device, s->inode}))
                continue;
            auto sub = create();
            sub->storePath(p);
            appendChild(sub);
            sub->mirror(chain);
            continue;
        }
        if (auto file = ZVFileEntry::createWithPath(p))
            appendChild(file);
    }
    chain.folders.erase(id);

    if (const ZVWorkspace *ws = ZVWorkspace::existingWorkspace())
        sortOwnEntries(ws->sortDescriptors());
}

void ZVFolderEntry::openInFinder()
{
    if (const ZVWorkspace *ws = ZVWorkspace::existingWorkspace())
        if (const auto p = ws->platformWorkspace())
            p->open(path());
}

void ZVFolderEntry::showInFinder()
{
    if (const ZVWorkspace *ws = ZVWorkspace::existingWorkspace())
        if (const auto p = ws->platformWorkspace())
            p->reveal({path()});
}

void ZVFolderEntry::moveToPath(const QString &folder)
{
    const QString p = path();
    QString target;
    if (checkDestination(Command::Move, folder, p, &target) != Destination::Proceed)
        return;
    if (!VLFile::movePath(p, target)) {
        alertCommandFailed(Command::Move, QFileInfo(p).fileName());
        return;
    }
    setPath(target);
}

void ZVFolderEntry::copyToPath(const QString &folder, const std::shared_ptr<ZVEntry> &group)
{
    const QString p = path();
    QString target;
    if (checkDestination(Command::Copy, folder, p, &target) != Destination::Proceed)
        return;
    if (!VLFile::copyPath(p, target)) {
        alertCommandFailed(Command::Copy, QFileInfo(p).fileName());
        return;
    }
    auto copy = create();
    copy->setPath(target);
    if (group)
        group->addEntry(copy);
}

void ZVFolderEntry::moveToTrash()
{
    const QString p = path();
    if (somethingAtPath(p) && !VLFile::trashPath(p)) {
        alertFailure(QStringLiteral("Trash Failed Alert"), QStringLiteral("Trash Failed"), QFileInfo(p).fileName());
        return;
    }
    if (ZVEntry *parentEntry = parent())
        parentEntry->removeEntry(this); // may release this entry: nothing follows
}

bool ZVFolderEntry::deleteFiles()
{
    const QString p = path();
    if (!somethingAtPath(p) || VLFile::deleteFileAtPath(p))
        return true;
    alertFailure(QStringLiteral("Delete Failed Alert"), QStringLiteral("Delete Failed"), QFileInfo(p).fileName());
    return false;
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
