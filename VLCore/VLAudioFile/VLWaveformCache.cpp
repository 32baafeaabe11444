/*
 * Keeps waveform analysis records on disk, one numbered file per audio path, together with a
 * property-list index that ties each path to its file name and the audio file's modification date.
 * The static functions forward to one shared object, which reads the index once when it is made
 * and then works from memory, rewriting the index when entries change. A lookup hands out a record
 * only while the audio file still carries the stored date. Entries, running total and folder are
 * guarded by one mutex: helpers ending in "Locked" expect the caller to hold it, while confirm()
 * takes it itself and must be called without it.
 */
#include "VLWaveformCache.h"

#include "VLBase.h"
#include "VLChunk.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLFormatters.h"
#include "VLPaths.h"
#include "VLPropertyList.h"
#include "VLValue.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// An entry is a map of these two values, stored under the audio file's path. The total size sits
// in the same top-level map under its own key.
const QString kFilenameKey = QStringLiteral("filename");
const QString kModDateKey = QStringLiteral("modDate");
const QString kAnalysisExtension = QStringLiteral("analysis");

// No analysis record comes near this; a larger file is not one of ours.
constexpr qint64 kMaxRecordBytes = qint64(512) << 20;

// The index is outside data: only names of the form "<digits>.analysis" are ever
// joined to the folder, so no entry can reach a path with "/" or "..".
bool isAnalysisFileName(const QString &name)
{
    const QString suffix = QLatin1Char('.') + kAnalysisExtension;
    if (!name.endsWith(suffix))
        return false;
    // "123.analysis" has 12 characters and the suffix 9, which leaves 3 digits; ".analysis" alone
    // leaves 0 and is refused.
    const qsizetype digits = name.size() - suffix.size();
    if (digits < 1 || digits > 24)
        return false;
    for (qsizetype i = 0; i < digits; ++i) {
        // Compared with ASCII 0 to 9 rather than QChar::isDigit, which also accepts the digits of
        // other scripts.
        if (name.at(i) < QLatin1Char('0') || name.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Dates are stored and compared at whole seconds: the XML index keeps no more, so an
// entry made in one run must still match the unchanged file in the next.
qint64 wholeSeconds(const QDateTime &date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    // Rounds down on both sides of 1970: 1999 ms gives 1, -1 ms gives -1 and -1001 ms gives -2.
    // Plain division truncates toward zero and would put -1 and 1 in the same second.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// The audio file's date in the form the index keeps, in UTC. The result is invalid when no date
// can be read, which callers must test before storing it.
QDateTime storedModificationDate(const QString &audioPath)
{
    const QDateTime d = VLFile::modificationDateOfFileAtPath(audioPath);
    if (!d.isValid())
        return {};
    return QDateTime::fromSecsSinceEpoch(wholeSeconds(d), Qt::UTC);
}

// True for anything that exists and is not a directory. Deleting and reading go through this test,
// so a folder that happens to be called "1.analysis" is left alone.
bool isRegularFile(const QString &path)
{
    bool isDirectory = false;
    return VLFile::existsAtPath(path, &isDirectory) && !isDirectory;
}

// Paths and the total share one map in the index, so a path equal to the size key would be
// overwritten by the total at the next write.
bool isUsableKey(const QString &path)
{
    return !path.isEmpty() && path != QLatin1String(VLWaveformCache::kSizeKey);
}

class PromptConfirmation : public VLWaveformCacheConfirmation {
public:
    // Only the result 0 counts as consent; any other result leaves the cache as it is.
    bool confirm(const VLPrompt &prompt) override { return VLPrompts::run(prompt) == 0; }
};

} // namespace

// === Class operations ===================================================================

void VLWaveformCache::registerDefaults(VLDefaults &defaults)
{
    // The cache is off until the user turns it on. folderLocked() falls back to the same location
    // when the setting is empty.
    defaults.registerDefaults({
        {QLatin1String(kEnabledKey), false},
        {QLatin1String(kExclusiveKey), false},
        {QLatin1String(kLocationKey),
         QDir(VLPaths::supportDirectory()).filePath(QStringLiteral("Cache"))},
    });
}

std::shared_ptr<VLWaveformCache> VLWaveformCache::sharedInstance()
{
    // A function-local static is initialised once even when several threads arrive together. The
    // first call loads the index, and creates the folder if there is none.
    static const std::shared_ptr<VLWaveformCache> shared =
        createWithDefaults(&VLDefaults::standardUserDefaults());
    return shared;
}

namespace {
// Tested before the shared object is made, so that a disabled cache never creates
// its folder.
bool sharedCacheEnabled()
{
    return VLDefaults::standardUserDefaults().boolForKey(
        QLatin1String(VLWaveformCache::kEnabledKey));
}
} // namespace

void VLWaveformCache::addEntry(const QByteArray &record, const QString &path)
{
    if (sharedCacheEnabled())
        sharedInstance()->_addEntry(record, path);
}

void VLWaveformCache::moveEntry(const QString &from, const QString &to)
{
    if (sharedCacheEnabled())
        sharedInstance()->_moveEntry(from, to);
}

void VLWaveformCache::copyEntry(const QString &from, const QString &to)
{
    if (sharedCacheEnabled())
        sharedInstance()->_copyEntry(from, to);
}

void VLWaveformCache::removeEntryAtPath(const QString &path)
{
    if (sharedCacheEnabled())
        sharedInstance()->_removeEntryAtPath(path);
}

void VLWaveformCache::removeEntriesAtPaths(const QStringList &paths)
{
    if (sharedCacheEnabled())
        sharedInstance()->_removeEntriesAtPaths(paths);
}

// Does not look at the enabled setting, so records stored earlier stay readable after the cache is
// switched off.
QByteArray VLWaveformCache::entryForPath(const QString &path)
{
    return sharedInstance()->_entryForPath(path);
}

std::shared_ptr<VLChunk> VLWaveformCache::chunkForPath(const QString &path)
{
    return sharedInstance()->_chunkForPath(path);
}

void VLWaveformCache::emptyCache()
{
    sharedInstance()->_emptyCache();
}

void VLWaveformCache::updateCache()
{
    sharedInstance()->_updateCache();
}

QString VLWaveformCache::cacheSize()
{
    return sharedInstance()->_cacheSize();
}

bool VLWaveformCache::setCacheLocation(const QString &parent, VLError *error)
{
    return sharedInstance()->_setCacheLocation(parent, error);
}

// === One cache object ===================================================================

std::shared_ptr<VLWaveformCache> VLWaveformCache::createWithDefaults(VLDefaults *defaults)
{
    if (!defaults)
        return nullptr;
    std::shared_ptr<VLWaveformCache> cache(new VLWaveformCache(defaults));
    // Nobody else can hold the object yet; the lock is taken to meet the precondition of the
    // Locked helpers.
    std::lock_guard lock(cache->m_mutex);
    cache->loadWaveformCacheLocked();
    return cache;
}

VLWaveformCache::VLWaveformCache(VLDefaults *defaults)
    : m_defaults(defaults), m_confirmation(std::make_shared<PromptConfirmation>())
{
}

VLWaveformCache::~VLWaveformCache() = default;

void VLWaveformCache::setConfirmation(std::shared_ptr<VLWaveformCacheConfirmation> confirmation)
{
    std::lock_guard lock(m_mutex);
    // Passing null brings back the standard prompt, so m_confirmation is never null when confirm()
    // uses it.
    m_confirmation = confirmation ? std::move(confirmation) : std::make_shared<PromptConfirmation>();
}

bool VLWaveformCache::isEnabled() const
{
    // Read from the settings at each call, so a change takes effect with the next operation.
    return m_defaults->boolForKey(QLatin1String(kEnabledKey));
}

bool VLWaveformCache::confirm(const QString &title)
{
    std::shared_ptr<VLWaveformCacheConfirmation> confirmation;
    {
        std::lock_guard lock(m_mutex);
        // The local copy keeps the object alive through the question even if setConfirmation()
        // replaces it meanwhile.
        confirmation = m_confirmation;
    }
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Critical;
    prompt.messageText = title;
    prompt.informativeText = QStringLiteral("This action is not undoable.");
    prompt.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    prompt.identifier = QStringLiteral("VLWaveformCache");
    // No cache lock here: the answer may take a round trip through the main thread,
    // which may itself be waiting for the cache.
    return confirmation->confirm(prompt);
}

QString VLWaveformCache::folder() const
{
    std::lock_guard lock(m_mutex);
    return folderLocked();
}

qint64 VLWaveformCache::totalSize() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

QVariantMap VLWaveformCache::directory() const
{
    std::lock_guard lock(m_mutex);
    // The insert below detaches this copy, so the size key never gets into m_entries.
    QVariantMap index = m_entries;
    index.insert(QLatin1String(kSizeKey),
                 qint64(std::clamp<qint64>(m_total, 0, std::numeric_limits<int32_t>::max())));
    return index;
}

// --- Locked helpers ---------------------------------------------------------------------

QString VLWaveformCache::folderLocked() const
{
    // Set only while _setCacheLocation() has moved the folder but not yet finished storing the
    // setting; the setting would still name the old place.
    if (!m_relocatedTo.isEmpty())
        return m_relocatedTo;
    QString location = m_defaults->stringForKey(QLatin1String(kLocationKey));
    if (location.isEmpty())
        location = QDir(VLPaths::supportDirectory()).filePath(QStringLiteral("Cache"));
    return VLPaths::expandTilde(location);
}

// Replaces the entries and total in memory with those of the index file. A missing folder is
// created, and a missing or unreadable index is replaced by an empty one.
void VLWaveformCache::loadWaveformCacheLocked()
{
    m_entries.clear();
    m_total = 0;
    const QString dir = folderLocked();
    if (!VLFile::directoryExistsAtPath(dir)) {
        VLFile::createDirectoryAtPath(dir);
        writeIndexLocked();
        return;
    }
    const QVariant index =
        VLPropertyList::fromFile(QDir(dir).filePath(QLatin1String(kIndexFileName)));
    if (!VLValue::isDictionary(index)) {
        // Missing or unreadable: start a fresh index rather than run without one.
        writeIndexLocked();
        return;
    }
    const QVariantMap map = VLValue::toMap(index);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Skips the size key, which is read separately after the loop.
        if (!isUsableKey(it.key()))
            continue;
        const QVariantMap entry = VLValue::toMap(it.value());
        const QString name = VLValue::stringForKey(entry, kFilenameKey);
        const QDateTime date = VLValue::toDate(entry.value(kModDateKey));
        if (!isAnalysisFileName(name) || !date.isValid())
            continue; // dropped with the next write
        // Rebuilt from the two checked values, so anything else found in an entry is not carried
        // along.
        m_entries.insert(it.key(), QVariantMap{{kFilenameKey, name}, {kModDateKey, date}});
    }
    m_total = std::max<qint64>(0, VLValue::int64ForKey(map, QLatin1String(kSizeKey)));
    if (m_total >= std::numeric_limits<int32_t>::max()) {
        // The stored total was clamped: count the files again.
        m_total = 0;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            m_total += VLFile::lengthOfFileAtPath(analysisPathLocked(VLValue::toMap(it.value())));
    }
}

// Writes the whole index, not just a change. The total is capped to 32 bits: 3,000,000,000 bytes
// are stored as 2,147,483,647, which the next load takes as the sign to recount. The entries in
// memory are the same whether or not the write succeeds.
bool VLWaveformCache::writeIndexLocked()
{
    QVariantMap index = m_entries;
    index.insert(QLatin1String(kSizeKey),
                 qint64(std::clamp<qint64>(m_total, 0, std::numeric_limits<int32_t>::max())));
    return VLPropertyList::writeToFile(
        index, QDir(folderLocked()).filePath(QLatin1String(kIndexFileName)));
}

QString VLWaveformCache::analysisPathLocked(const QVariantMap &entry) const
{
    const QString name = VLValue::stringForKey(entry, kFilenameKey);
    // An empty or unacceptable entry gives an empty path, which readRecord() and dropEntryLocked()
    // take as nothing to do.
    if (!isAnalysisFileName(name))
        return {};
    return QDir(folderLocked()).filePath(name);
}

// An unknown or unusable path gives an empty map, so callers test isEmpty() rather than looking
// the path up twice.
QVariantMap VLWaveformCache::entryLocked(const QString &path) const
{
    if (!isUsableKey(path))
        return {};
    return VLValue::toMap(m_entries.value(path));
}

// Removes an entry and its record file. The entry goes even when the file is already missing. The
// index on disk is not touched: the caller writes it, once, after all its changes.
void VLWaveformCache::dropEntryLocked(const QString &path)
{
    const QVariantMap entry = VLValue::toMap(m_entries.take(path));
    const QString file = analysisPathLocked(entry);
    if (file.isEmpty() || !isRegularFile(file))
        return;
    // Measured before the file is deleted. The total is held at 0 or above: a total of 1000 less a
    // file of 1200 gives 0, not -200.
    const qint64 length = VLFile::lengthOfFileAtPath(file);
    VLFile::deleteFileAtPath(file);
    m_total = std::max<qint64>(0, m_total - length);
}

// Stores a record in a new file and returns its bare name, not its path, so index entries stay
// valid when the folder moves. Empty means failure with no entry to make. The caller adds the
// record's size to m_total.
QString VLWaveformCache::createAnalysisFileLocked(const QByteArray &record)
{
    // Created with O_EXCL under a fresh time stamp: two records made in the same
    // microsecond (or by another process) never share a file.
    const QString path = VLFile::uniqueFileInDirectory(folderLocked(), QString(), kAnalysisExtension);
    if (path.isEmpty())
        return {};
    std::shared_ptr<VLFile> file = VLFile::createWithPath(path);
    // close() counts towards success because buffered data may fail to reach the disk only then.
    const bool written = file && file->writeData(record) && file->close();
    if (!written) {
        // The handle is let go before the partial file is deleted.
        file.reset();
        VLFile::deleteFileAtPath(path);
        return {};
    }
    return QFileInfo(path).fileName();
}

namespace {
QByteArray readRecord(const QString &file)
{
    if (file.isEmpty() || !isRegularFile(file))
        return {};
    std::shared_ptr<VLFile> handle = VLFile::createWithPath(file);
    if (!handle)
        return {};
    const qint64 length = handle->length();
    // Checked before reading, so an oversized file is never pulled into memory. The limit itself,
    // 536,870,912 bytes, is still accepted.
    if (length < 0 || length > kMaxRecordBytes)
        return {};
    return handle->readDataOfLength(length);
}
} // namespace

// --- Instance operations ----------------------------------------------------------------

void VLWaveformCache::_addEntry(const QByteArray &record, const QString &path)
{
    if (!isEnabled() || !isUsableKey(path))
        return;
    std::lock_guard lock(m_mutex);
    const bool replaced = m_entries.contains(path);
    // Dropping the old record first keeps the total right: 5000 bytes with an old record of 2000
    // and a new one of 2500 become 5500, not 7500.
    if (replaced)
        dropEntryLocked(path);
    // An audio file without a date could never match a lookup: store nothing for it.
    const QDateTime date = storedModificationDate(path);
    const QString name = date.isValid() ? createAnalysisFileLocked(record) : QString();
    if (name.isEmpty()) {
        // Without a replaced entry nothing has changed, so the index on disk is still correct.
        if (replaced)
            writeIndexLocked();
        return;
    }
    // Entered only once the file is completely written, so the index does not name a partial
    // record.
    m_entries.insert(path, QVariantMap{{kFilenameKey, name}, {kModDateKey, date}});
    m_total += record.size();
    writeIndexLocked();
}

// Gives the entry a new path; the record file, its name and the total stay as they are. The stored
// date is kept too, so the entry is found again only if the audio file kept its modification date
// in the move.
void VLWaveformCache::_moveEntry(const QString &from, const QString &to)
{
    if (!isEnabled() || from == to || !isUsableKey(to))
        return;
    std::lock_guard lock(m_mutex);
    // A copy of the entry, which stays usable while the map is changed below.
    const QVariantMap entry = entryLocked(from);
    if (entry.isEmpty())
        return;
    // The entry it replaces would otherwise leave its file behind, still counted.
    if (m_entries.contains(to))
        dropEntryLocked(to);
    m_entries.remove(from);
    m_entries.insert(to, entry);
    writeIndexLocked();
}

// Gives the destination a record file of its own. Two entries must not share one, since dropping
// either would delete it for both.
void VLWaveformCache::_copyEntry(const QString &from, const QString &to)
{
    if (!isEnabled() || from == to || !isUsableKey(to))
        return;
    std::lock_guard lock(m_mutex);
    const QVariantMap entry = entryLocked(from);
    if (entry.isEmpty())
        return;
    // The destination file was just replaced by the copy: its old entry is void.
    if (m_entries.contains(to))
        dropEntryLocked(to);
    const QByteArray record = readRecord(analysisPathLocked(entry));
    // The date is that of the destination, which may differ from the source's, so the audio file
    // has to be in place before this is called.
    const QDateTime date = storedModificationDate(to);
    const QString name = (!record.isNull() && date.isValid()) ? createAnalysisFileLocked(record)
                                                              : QString();
    if (!name.isEmpty()) {
        m_entries.insert(to, QVariantMap{{kFilenameKey, name}, {kModDateKey, date}});
        m_total += record.size();
    }
    // Written even when no copy was made, because the destination's old entry may have been
    // dropped.
    writeIndexLocked();
}

void VLWaveformCache::_removeEntryAtPath(const QString &path)
{
    _removeEntriesAtPaths({path});
}

// The whole batch runs under one lock and ends in a single index write. A path listed twice is
// dropped once, as the second look no longer finds it.
void VLWaveformCache::_removeEntriesAtPaths(const QStringList &paths)
{
    if (!isEnabled())
        return;
    std::lock_guard lock(m_mutex);
    bool changed = false;
    for (const QString &path : paths) {
        if (isUsableKey(path) && m_entries.contains(path)) {
            dropEntryLocked(path);
            changed = true;
        }
    }
    if (changed)
        writeIndexLocked();
}

// Returns the stored record, or null when there is none or it cannot be read. A lookup can also
// change the cache: an outdated entry is dropped along with its file.
QByteArray VLWaveformCache::_entryForPath(const QString &path)
{
    std::lock_guard lock(m_mutex);
    const QVariantMap entry = entryLocked(path);
    if (entry.isEmpty())
        return {};
    const QDateTime current = VLFile::modificationDateOfFileAtPath(path);
    const QDateTime stored = VLValue::toDate(entry.value(kModDateKey));
    // Tests for equality, not for newer, so an audio file replaced by an older one also voids its
    // entry. With 5 stored, a file dated 5700 ms matches and one dated 6000 ms does not. An audio
    // file whose date cannot be read counts as changed.
    if (!current.isValid() || !stored.isValid() || wholeSeconds(current) != wholeSeconds(stored)) {
        dropEntryLocked(path);
        writeIndexLocked();
        return {};
    }
    return readRecord(analysisPathLocked(entry));
}

// Wraps the record in a "VLAn" chunk, or returns null without one. It takes no lock itself because
// _entryForPath() does.
std::shared_ptr<VLChunk> VLWaveformCache::_chunkForPath(const QString &path)
{
    const QByteArray record = _entryForPath(path);
    if (record.isNull())
        return nullptr;
    std::shared_ptr<VLChunk> chunk = VLChunk::chunk();
    chunk->setType(VLFourCC("VLAn"));
    chunk->appendData(record);
    return chunk;
}

void VLWaveformCache::_emptyCache()
{
    if (!confirm(QStringLiteral("Are you sure you want to empty the waveform cache?")))
        return;
    std::lock_guard lock(m_mutex);
    const QString dir = folderLocked();
    // Only what the cache writes: the folder may sit beside the user's own files.
    const QStringList names = VLFile::contentsOfDirectoryAtPath(dir);
    for (const QString &name : names) {
        if (name != QLatin1String(kIndexFileName) && !isAnalysisFileName(name))
            continue;
        const QString file = QDir(dir).filePath(name);
        if (isRegularFile(file))
            VLFile::deleteFileAtPath(file);
    }
    m_entries.clear();
    m_total = 0;
    // The old index file went in the loop above; this puts an empty one in its place.
    writeIndexLocked();
}

// Applies the date test of _entryForPath() to all entries at once and drops those that fail. It
// only removes and never analyses audio again.
void VLWaveformCache::_updateCache()
{
    if (!confirm(QStringLiteral("Are you sure you want to update the waveform cache?")))
        return;
    std::lock_guard lock(m_mutex);
    // A separate list of the keys, since dropEntryLocked() removes from the map during the loop.
    const QStringList paths = m_entries.keys();
    for (const QString &path : paths) {
        const QDateTime current = VLFile::modificationDateOfFileAtPath(path);
        const QDateTime stored = VLValue::toDate(entryLocked(path).value(kModDateKey));
        const bool fresh = current.isValid() && stored.isValid() &&
                           wholeSeconds(current) == wholeSeconds(stored);
        if (!fresh)
            dropEntryLocked(path);
    }
    writeIndexLocked();
}

QString VLWaveformCache::_cacheSize()
{
    qint64 total = 0;
    {
        std::lock_guard lock(m_mutex);
        total = m_total;
    }
    return VLFileSizeFormatter().stringForObjectValue(QVariant(total));
}

bool VLWaveformCache::_setCacheLocation(const QString &parent, VLError *error)
{
    // A unique_lock, because the mutex has to be released and taken again further down.
    std::unique_lock lock(m_mutex);
    const QString from = VLFile::conformPath(folderLocked());
    // The cache takes a folder called "Cache" inside the chosen parent, not the parent itself:
    // "/Music" gives "/Music/Cache".
    const QString to =
        VLFile::conformPath(QDir(VLPaths::expandTilde(parent)).filePath(QStringLiteral("Cache")));
    if (from == to)
        return true;
    // Across file systems this copies, syncs and removes; a failure leaves the old
    // folder whole. An existing destination is never merged into.
    if (!VLFile::movePath(from, to, error))
        return false;
    // The setting is stored without the lock: the store calls its observers right
    // here, and one of them may well ask the cache for its size. Until then the
    // cache's own operations already use the new folder.
    m_relocatedTo = to;
    lock.unlock();
    m_defaults->setObject(VLPaths::abbreviateWithTilde(to), QLatin1String(kLocationKey));
    lock.lock();
    // Another relocation may have run while the lock was free. Only this call's own value is
    // cleared; from then on folderLocked() reads the setting again.
    if (m_relocatedTo == to)
        m_relocatedTo.clear();
    return true;
}
