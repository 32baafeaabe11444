#include "ZVFileEntry.h"

#include "VLAudioFile.h"

// TODO(zarvo): loading, the status stack, progress and the commands follow.
ZVFileEntry::ZVFileEntry() : ZVEntry(true, false) {}
std::shared_ptr<ZVFileEntry> ZVFileEntry::create() { return std::shared_ptr<ZVFileEntry>(new ZVFileEntry()); }
std::shared_ptr<ZVFileEntry> ZVFileEntry::createWithPath(const QString &) { return nullptr; }
bool ZVFileEntry::acceptsPath(const QString &) { return false; }
QString ZVFileEntry::entryPathForPath(const QString &path) { return path; }
void ZVFileEntry::refresh() {}
void ZVFileEntry::refreshNow() {}
void ZVFileEntry::loadDefaultInfo() {}
void ZVFileEntry::loadInfoFromAudioFile(const VLAudioFile &) {}
bool ZVFileEntry::analyze() { return false; }
std::shared_ptr<VLAudioFile> ZVFileEntry::audioFile() const { return nullptr; }
QDateTime ZVFileEntry::modificationDate() const { return {}; }
float ZVFileEntry::status() const { return m_statusTop.load(std::memory_order_relaxed); }
void ZVFileEntry::setStatus(int32_t) {}
void ZVFileEntry::pushStatus(int32_t) {}
void ZVFileEntry::popStatus() {}
std::array<float, ZVFileEntry::kStatusDepth> ZVFileEntry::statusStack() const { return {}; }
void ZVFileEntry::reset() {}
int ZVFileEntry::update(float) { return -1002; }
bool ZVFileEntry::update(float, VLError *) { return true; }
void ZVFileEntry::setClock(Clock) {}
void ZVFileEntry::openInFinder() {}
void ZVFileEntry::showInFinder() {}
void ZVFileEntry::openWithApplication(const QString &) {}
void ZVFileEntry::moveToPath(const QString &) {}
void ZVFileEntry::copyToPath(const QString &, const std::shared_ptr<ZVEntry> &) {}
void ZVFileEntry::moveToTrash() {}
bool ZVFileEntry::deleteFiles() { return false; }
void ZVFileEntry::repair() {}
void ZVFileEntry::collectEntriesToAnalyze(ZVEntryArray &) {}
void ZVFileEntry::addFileEntriesToArray(ZVEntryArray &, std::unordered_set<const ZVEntry *> &) {}
void ZVFileEntry::addFileEntryPathsToArray(QStringList &, QSet<QString> &) {}
QVariantMap ZVFileEntry::state() const { return ZVEntry::state(); }
void ZVFileEntry::setState(const QVariantMap &) {}
void ZVFileEntry::setPath(const QString &path) { ZVEntry::setPath(path); }
QString ZVFileEntry::name() const { return {}; }
void ZVFileEntry::setName(const QString &) {}
ZVColor ZVFileEntry::color() const { return ZVColor::grey(); }
void ZVFileEntry::setStatusFloat(float) {}
void ZVFileEntry::postRedraw() {}
