#include "ZVFolderEntry.h"

// TODO(zarvo): the mirror and the commands follow.
struct ZVFolderEntry::Chain {};
ZVFolderEntry::ZVFolderEntry() : ZVEntry(false, true) {}
std::shared_ptr<ZVFolderEntry> ZVFolderEntry::create() { return std::shared_ptr<ZVFolderEntry>(new ZVFolderEntry()); }
std::shared_ptr<ZVFolderEntry> ZVFolderEntry::createWithPath(const QString &path)
{
    auto e = create();
    e->setPath(path);
    return e;
}
void ZVFolderEntry::refresh() {}
void ZVFolderEntry::openInFinder() {}
void ZVFolderEntry::showInFinder() {}
void ZVFolderEntry::moveToPath(const QString &) {}
void ZVFolderEntry::copyToPath(const QString &, const std::shared_ptr<ZVEntry> &) {}
void ZVFolderEntry::moveToTrash() {}
bool ZVFolderEntry::deleteFiles() { return false; }
QVariantMap ZVFolderEntry::state() const { return ZVEntry::state(); }
void ZVFolderEntry::setState(const QVariantMap &) {}
void ZVFolderEntry::setPath(const QString &path) { ZVEntry::setPath(path); }
QString ZVFolderEntry::name() const { return {}; }
ZVColor ZVFolderEntry::color() const { return ZVColor::black(); }
void ZVFolderEntry::mirror(Chain &) {}
