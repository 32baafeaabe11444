// What earlier crawls learnt, in memory, by path: folder listings and the attributes of
// files. A listing is reused only while an inotify watch on its folder has reported no
// change since it was read; without a watch (watches disabled, the kernel's limit reached,
// the event queue overflowed) the folder is read and every file in it stat'ed again. File
// attributes are reused only while the file's device, inode, size, modification and change
// times are those they were read with. Bounded: past `capacity` records the least recently
// used go first.
//
// Thread-safe: crawl threads of several queries share one cache. Kernel events are read at
// the start of each crawl (`catchUp`), so a change made before a search starts is seen by
// it: inotify queues its event inside the call that made the change.
#pragma once

#include "AttributeProvider.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantHash>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform::metadataquery {

class AttributeCache {
public:
    struct Child {
        QByteArray name;
        bool isFolder = false;
        FileStamp stamp;
    };

    explicit AttributeCache(size_t capacity = 500000);
    ~AttributeCache();
    AttributeCache(const AttributeCache &) = delete;
    AttributeCache &operator=(const AttributeCache &) = delete;

    // Test seam and fallback: without watches every crawl reads every folder again.
    void setWatchesEnabled(bool enabled);
    bool watchesEnabled() const;
    void setCapacity(size_t capacity);
    size_t size() const;
    void clear();

    // Reads the kernel's pending change events.
    void catchUp();

    using Listing = std::shared_ptr<const std::vector<Child>>;
    // The cached listing of a folder with this identity, while its watch saw no change;
    // null otherwise. Shared, not copied: crawls read it without the lock.
    Listing listing(const QByteArray &folder, const FileStamp &stamp);
    // Before reading a folder: places its watch; the token goes back to storeListing, which
    // keeps the listing only when no event came in between.
    uint64_t beginListing(const QByteArray &folder);
    void storeListing(const QByteArray &folder, const FileStamp &stamp, Listing children, uint64_t token);

    struct FileAttributes {
        QStringList contentTypes;
        bool hasProviderAttributes = false;
        QVariantHash providerAttributes;
    };
    using Attributes = std::shared_ptr<const FileAttributes>;
    // What is known of a file while its stamp is unchanged; null otherwise.
    Attributes file(const QByteArray &path, const FileStamp &stamp);
    void storeFile(const QByteArray &path, const FileStamp &stamp, Attributes attributes);

private:
    struct Record;
    using Lru = std::list<QByteArray>;
    struct Record {
        FileStamp stamp;
        Lru::iterator lru;
        // Folders
        int watch = -1;
        uint64_t events = 0;
        bool listingValid = false;
        Listing children;
        // Files
        Attributes attributes;
    };

    Record &touch(const QByteArray &path);
    void evictLocked();
    void dropWatchLocked(Record &record);
    void readEventsLocked();

    mutable std::mutex m_mutex;
    std::unordered_map<QByteArray, Record> m_records;
    Lru m_lru;  // most recent first
    std::unordered_map<int, QByteArray> m_watchPaths;
    size_t m_capacity;
    int m_inotify = -1;
    bool m_watches = true;
};

}  // namespace platform::metadataquery
