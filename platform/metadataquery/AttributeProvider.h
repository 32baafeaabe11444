// What the search knows about a file beyond the file system: supplied by the application,
// which knows the audio formats. The search itself knows only names, sizes and dates.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantHash>
#include <cstdint>

namespace platform::metadataquery {

// Attributes every file has, filled by the search itself.
inline constexpr char kAttributeName[] = "Name";                        // file name, QString
inline constexpr char kAttributeFSName[] = "kMDItemFSName";             // same
inline constexpr char kAttributePath[] = "kMDItemPath";                 // full path, QString
inline constexpr char kAttributeFSSize[] = "kMDItemFSSize";             // bytes, qint64
inline constexpr char kAttributeModified[] = "kMDItemFSContentChangeDate";  // QDateTime
inline constexpr char kAttributeCreated[] = "kMDItemFSCreationDate";    // QDateTime, absent where unknown
// Filled by the provider's contentTypes(): a QStringList, most specific first.
inline constexpr char kAttributeContentTypeTree[] = "kMDItemContentTypeTree";
inline constexpr char kContentTypeAudio[] = "public.audio";

// The identity and change stamp of a file as one statx call saw it.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;  // since the epoch
    int64_t changedNs = 0;
    int64_t bornNs = -1;     // -1: the file system does not record it

    bool sameContents(const FileStamp &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs &&
               changedNs == o.changedNs;
    }
};

// Called on crawl threads, several at once: implementations must be thread-safe and must
// not touch the application's main-thread objects.
class AttributeProvider {
public:
    virtual ~AttributeProvider() = default;
    // Content types of the file judged from its name alone (no I/O): asked of every file.
    virtual QStringList contentTypes(const QString &path) = 0;
    // Every other attribute of a file: asked at most once per file and change, and only
    // when a predicate reads one of them. An empty hash when the file cannot be read.
    virtual QVariantHash attributes(const QString &path) = 0;
};

}  // namespace platform::metadataquery
