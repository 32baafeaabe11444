/*
 * Walks a folder tree on several threads and hands the visible regular files, with their stamps,
 * to a visitor. Each thread takes a folder from a shared queue, gets its children from the cache
 * or from disk, visits the files and queues the subfolders. The walk ends when the queue is empty
 * and no thread is busy. Folders are told apart by device and inode, and subfolders on another
 * device than the root are not entered.
 */
#include "Crawler.h"

#include "VLWorkerPool.h"

#include <QFile>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::metadataquery {

namespace {

int64_t nanoseconds(const statx_timestamp &t)
{
    // Times before 1970 work too: -1 s with 500000000 ns gives -500000000.
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// statx: the one call that gives the birth time too.
bool statAt(int dirfd, const char *name, int flags, FileStamp *stamp, mode_t *mode)
{
    struct statx sx {};
    if (statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    // Major and minor share one number: device 8:1 becomes 0x800000001.
    stamp->device = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    stamp->inode = sx.stx_ino;
    stamp->size = int64_t(sx.stx_size);
    stamp->modifiedNs = nanoseconds(sx.stx_mtime);
    stamp->changedNs = nanoseconds(sx.stx_ctime);
    stamp->bornNs = (sx.stx_mask & STATX_BTIME) ? nanoseconds(sx.stx_btime) : -1;
    *mode = sx.stx_mode;
    return true;
}

bool isHidden(const char *name)
{
    // Also leaves out "." and "..", which would lead the crawl back to the same folder and up to
    // its parent.
    return name[0] == '.';
}

std::optional<std::vector<AttributeCache::Child>> readFolder(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // On success the stream owns fd and closedir closes it; on failure it is still ours to close.
    DIR *dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<AttributeCache::Child> children;
    while (const dirent *entry = readdir(dir)) {
        if (isHidden(entry->d_name))
            continue;
        // Some file systems do not report a type; DT_UNKNOWN entries are settled by the mode from
        // statx below.
        if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_REG && entry->d_type != DT_DIR)
            continue;  // links, FIFOs, sockets, devices
        AttributeCache::Child child;
        mode_t mode = 0;
        if (!statAt(dirfd(dir), entry->d_name, AT_SYMLINK_NOFOLLOW, &child.stamp, &mode))
            continue;  // gone since the listing
        if (S_ISDIR(mode))
            child.isFolder = true;
        else if (!S_ISREG(mode))
            continue;
        child.name = QByteArray(entry->d_name);
        children.push_back(std::move(child));
    }
    closedir(dir);
    return children;
}

struct Identity {
    uint64_t device, inode;
    bool operator<(const Identity &o) const { return device != o.device ? device < o.device : inode < o.inode; }
};

}  // namespace

bool stampOf(const QByteArray &path, FileStamp *stamp, bool *isFolder, bool follow)
{
    mode_t mode = 0;
    if (!statAt(AT_FDCWD, path.constData(), follow ? 0 : AT_SYMLINK_NOFOLLOW, stamp, &mode))
        return false;
    if (isFolder)
        *isFolder = S_ISDIR(mode);
    return true;
}

// At least 1: the calling thread works too, and crawl turns m_threads - 1 into an unsigned count,
// which must not go below 0.
Crawler::Crawler(AttributeCache &cache, int threads) : m_cache(cache), m_threads(std::max(1, threads)) {}

void Crawler::setExcludedFolders(const QStringList &folders)
{
    m_excluded = folders;
}

bool Crawler::crawl(const QString &scope, const Visit &visit, const std::atomic_bool &cancelled)
{
    const QByteArray root = QFile::encodeName(scope);
    FileStamp rootStamp;
    bool rootIsFolder = false;
    // An empty or missing scope, or one that is no folder, is a failure; an excluded or cancelled
    // crawl still returns true.
    if (scope.isEmpty() || !stampOf(root, &rootStamp, &rootIsFolder, true) || !rootIsFolder)
        return false;
    std::set<Identity> excluded;
    for (const QString &folder : m_excluded) {
        FileStamp s;
        bool isFolder = false;
        if (!folder.isEmpty() && stampOf(QFile::encodeName(folder), &s, &isFolder, true) && isFolder)
            excluded.insert({s.device, s.inode});
    }
    if (excluded.count({rootStamp.device, rootStamp.inode}))
        return true;

    m_cache.catchUp();

    struct Pending {
        QByteArray path;
        FileStamp stamp;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Pending> queue{{root, rootStamp}};
    // Folders taken but not finished. An empty queue alone is no end, as a busy thread may still
    // add subfolders.
    int busy = 0;

    auto work = [&] {
        for (;;) {
            Pending folder;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return !queue.empty() || busy == 0 || cancelled; });
                if (cancelled || queue.empty())
                    return;
                folder = std::move(queue.front());
                queue.pop_front();
                ++busy;
            }
            AttributeCache::Listing children = m_cache.listing(folder.path, folder.stamp);
            if (!children) {
                // The watch must be asked for before the read, or a change between the two would
                // go unseen.
                const uint64_t token = m_cache.beginListing(folder.path);
                if (auto read = readFolder(folder.path)) {
                    children = std::make_shared<const std::vector<AttributeCache::Child>>(std::move(*read));
                    m_cache.storeListing(folder.path, folder.stamp, children, token);
                }
            }
            std::vector<Pending> subfolders;
            if (children) {
                // With "/" as the root, a further slash would give "//usr".
                const QByteArray prefix = folder.path.endsWith('/') ? folder.path : folder.path + '/';
                for (const AttributeCache::Child &child : *children) {
                    if (cancelled)
                        break;
                    const QByteArray path = prefix + child.name;
                    if (!child.isFolder) {
                        visit(path, child.stamp);
                    } else if (child.stamp.device == rootStamp.device &&
                               !excluded.count({child.stamp.device, child.stamp.inode})) {
                        subfolders.push_back({path, child.stamp});
                    }
                }
            }
            {
                std::lock_guard lock(mutex);
                for (Pending &p : subfolders)
                    queue.push_back(std::move(p));
                // Lowered under the same lock that queues the subfolders; otherwise a waiting
                // thread could see an empty queue with busy at 0 and leave too early.
                --busy;
            }
            // Wakes all waiters: several folders may be new, or the crawl is over or cancelled and
            // each must return.
            wake.notify_all();
        }
    };
    // The helpers are the shared workers': a part that no worker took by the time this
    // thread's own ends finds nothing left and returns.
    VLPooledJob helpers(uint32_t(m_threads - 1), [&work](uint32_t) { work(); });
    helpers.start();
    // This thread is one of the m_threads, so the crawl gets done even if no helper takes a part.
    // The helpers share this call's locals by reference, hence finish before the return.
    work();
    helpers.finish();
    return true;
}

}  // namespace platform::metadataquery
