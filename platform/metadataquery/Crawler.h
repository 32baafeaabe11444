// Walks a folder on a few threads and reports every regular file below it, reading what
// it can from the attribute cache.
//
// Never entered: folders on another file system than the scope's, links (a link to "/"
// would walk the whole disk, a link cycle forever), hidden files and folders below the
// scope (caches, `._name` sidecars, `.Trash-$UID`), and the excluded folders, matched by
// device and inode so that another spelling of their path does not get in. Folders that
// cannot be read are passed over.
#pragma once

#include "AttributeCache.h"

#include <QByteArray>
#include <QStringList>
#include <atomic>
#include <functional>

namespace platform::metadataquery {

class Crawler {
public:
    // Called for each regular file, on a crawl thread, several at once.
    using Visit = std::function<void(const QByteArray &path, const FileStamp &stamp)>;

    Crawler(AttributeCache &cache, int threads = 4);
    void setExcludedFolders(const QStringList &folders);

    // Walks `scope` (a link to a folder given as the scope itself is followed). False when
    // the scope is not a readable folder. Returns early, answering true, once `cancelled`.
    bool crawl(const QString &scope, const Visit &visit, const std::atomic_bool &cancelled);

private:
    AttributeCache &m_cache;
    int m_threads;
    QStringList m_excluded;
};

// The identity and stamps of a path (links not followed unless `follow`); false when it
// cannot be stat'ed.
bool stampOf(const QByteArray &path, FileStamp *stamp, bool *isFolder, bool follow);

}  // namespace platform::metadataquery
