/*
 * Keeps folder listings and file attributes in one map of records by path, with a list beside it
 * for the order of use and a second map that leads from inotify watches back to paths. A crawl
 * calls catchUp first, then listing; on null it calls beginListing, reads the folder and hands the
 * result to storeListing with the token. File attributes need no watch, as file compares stamps
 * instead. The private helpers rely on their caller holding m_mutex.
 */
#include "AttributeCache.h"

#include <QHashFunctions>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform::metadataquery {

namespace {

// Listings hold their children's stamps, so writes and attribute changes inside a folder matter as
// much as names that come and go. The last three flags are no events: they refuse anything but a
// folder, do not follow a link, and silence children already unlinked.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                IN_EXCL_UNLINK;

}  // namespace

AttributeCache::AttributeCache(size_t capacity) : m_capacity(capacity)
{
    // Non-blocking, because readEventsLocked reads until nothing is pending while it holds
    // m_mutex; a blocking read would stall every crawl there.
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

AttributeCache::~AttributeCache()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void AttributeCache::setWatchesEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_watches = enabled;
    if (!enabled) {
        for (auto &[path, record] : m_records)
            dropWatchLocked(record);
    }
}

bool AttributeCache::watchesEnabled() const
{
    std::lock_guard lock(m_mutex);
    return m_watches && m_inotify >= 0;
}

void AttributeCache::setCapacity(size_t capacity)
{
    std::lock_guard lock(m_mutex);
    m_capacity = capacity;
    evictLocked();
}

size_t AttributeCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

void AttributeCache::clear()
{
    std::lock_guard lock(m_mutex);
    for (auto &[path, record] : m_records)
        dropWatchLocked(record);
    m_records.clear();
    m_lru.clear();
}

void AttributeCache::catchUp()
{
    std::lock_guard lock(m_mutex);
    readEventsLocked();
}

void AttributeCache::readEventsLocked()
{
    if (m_inotify < 0)
        return;
    // Room for 16 events with the longest name: 16 * (16 + 255 + 1) = 4352 bytes. Aligned because
    // the events are read in place.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            return;  // EAGAIN: nothing more pending
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: no listing can be trusted.
                for (auto &[path, record] : m_records) {
                    // The watches stay. The raised count makes the token of a read under way
                    // stale, so that its listing is not kept either.
                    record.listingValid = false;
                    ++record.events;
                }
                continue;
            }
            const auto found = m_watchPaths.find(event->wd);
            if (found == m_watchPaths.end())
                continue;
            const auto record = m_records.find(found->second);
            if (event->mask & IN_IGNORED) {
                // The kernel has already removed this watch, so only the bookkeeping goes, without
                // inotify_rm_watch.
                m_watchPaths.erase(found);
                if (record != m_records.end()) {
                    record->second.watch = -1;
                    record->second.listingValid = false;
                    ++record->second.events;
                }
                continue;
            }
            if (record == m_records.end())
                continue;
            record->second.listingValid = false;
            ++record->second.events;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                dropWatchLocked(record->second);
        }
    }
}

AttributeCache::Record &AttributeCache::touch(const QByteArray &path)
{
    auto [it, inserted] = m_records.try_emplace(path);
    if (inserted) {
        m_lru.push_front(path);
        it->second.lru = m_lru.begin();
    } else {
        // Splicing moves the node without copying it, so the iterator kept in the record stays
        // valid.
        m_lru.splice(m_lru.begin(), m_lru, it->second.lru);
    }
    return it->second;
}

void AttributeCache::evictLocked()
{
    // touch has put the current record at the front, so it goes last, but with a capacity of 0 it
    // goes too: callers must not use its reference afterwards.
    while (m_records.size() > m_capacity && !m_lru.empty()) {
        const auto record = m_records.find(m_lru.back());
        if (record != m_records.end()) {
            dropWatchLocked(record->second);
            m_records.erase(record);
        }
        m_lru.pop_back();
    }
}

void AttributeCache::dropWatchLocked(Record &record)
{
    if (record.watch < 0)
        return;
    // Forgotten here at once, so the IN_IGNORED that the removal queues finds no path and is
    // skipped by readEventsLocked.
    m_watchPaths.erase(record.watch);
    if (m_inotify >= 0)
        inotify_rm_watch(m_inotify, record.watch);
    record.watch = -1;
    record.listingValid = false;
}

AttributeCache::Listing AttributeCache::listing(const QByteArray &folder, const FileStamp &stamp)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_records.find(folder);
    if (it == m_records.end())
        return nullptr;
    Record &record = touch(folder);
    // Another folder may now stand at this path: the watch followed the old one.
    if (!record.listingValid || record.watch < 0 || record.stamp.device != stamp.device ||
        record.stamp.inode != stamp.inode)
        return nullptr;
    return record.children;
}

uint64_t AttributeCache::beginListing(const QByteArray &folder)
{
    std::lock_guard lock(m_mutex);
    Record &record = touch(folder);
    if (m_watches && m_inotify >= 0 && record.watch < 0) {
        const int wd = inotify_add_watch(m_inotify, folder.constData(), kWatchMask);
        if (wd >= 0) {
            // One inode has one watch: a folder renamed since may still hold it under its
            // old path.
            const auto other = m_watchPaths.find(wd);
            if (other != m_watchPaths.end() && other->second != folder) {
                const auto otherRecord = m_records.find(other->second);
                if (otherRecord != m_records.end()) {
                    // Not dropWatchLocked: the descriptor now serves the new path, and removing it
                    // would end that watch too.
                    otherRecord->second.watch = -1;
                    otherRecord->second.listingValid = false;
                }
            }
            m_watchPaths[wd] = folder;
            record.watch = wd;
        }
    }
    // Taken before the caller reads the folder, and before evictLocked, which may erase the
    // record.
    const uint64_t token = record.events;
    evictLocked();
    return token;
}

void AttributeCache::storeListing(const QByteArray &folder, const FileStamp &stamp, Listing children,
                                  uint64_t token)
{
    std::lock_guard lock(m_mutex);
    Record &record = touch(folder);
    record.stamp = stamp;
    record.children = std::move(children);
    // A change during the read has either raised events already or still waits in the queue for
    // the next catchUp. If the record was evicted meanwhile, touch made a new one without a watch,
    // so its listing is not reused.
    record.listingValid = record.watch >= 0 && record.events == token;
    evictLocked();
}

AttributeCache::Attributes AttributeCache::file(const QByteArray &path, const FileStamp &stamp)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_records.find(path);
    if (it == m_records.end() || !it->second.attributes || !it->second.stamp.sameContents(stamp))
        return nullptr;
    Record &record = touch(path);
    return record.attributes;
}

void AttributeCache::storeFile(const QByteArray &path, const FileStamp &stamp, Attributes attributes)
{
    std::lock_guard lock(m_mutex);
    Record &record = touch(path);
    record.stamp = stamp;
    record.attributes = std::move(attributes);
    evictLocked();
}

}  // namespace platform::metadataquery
