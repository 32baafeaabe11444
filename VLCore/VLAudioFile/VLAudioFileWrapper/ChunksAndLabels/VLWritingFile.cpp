/*
 * Opens or adopts the file to be written and reports its successful renames to one process-wide
 * callback, which moves the cache entry. The three rename methods share a pattern: keep the old
 * path, let the base class act, then pass on the old and new paths. A failed step returns before
 * the callback, so the entry stays put.
 */
#include "VLWritingFile.h"

#include "VLApplication.h"

#include <mutex>

namespace {

std::mutex &moverMutex()
{
    static std::mutex m;
    return m;
}

VLWritingFile::CacheEntryMover &mover()
{
    // Built on first use, so it is ready even during another file's static initialization. Access
    // it only with moverMutex() held.
    static VLWritingFile::CacheEntryMover m;
    return m;
}

} // namespace

std::shared_ptr<VLWritingFile> VLWritingFile::writingFileWithPath(const QString &path, VLError *error)
{
    // An existing file is not a failure here: it is opened with what it holds.
    VLFile::createFileAtPath(path);
    // The constructor is protected and out of reach of make_shared, hence the plain new.
    std::shared_ptr<VLWritingFile> file(new VLWritingFile);
    if (!file->initWithPath(path, error))
        return nullptr;
    return file;
}

std::shared_ptr<VLWritingFile> VLWritingFile::writingFileWithDescriptor(int fd, const QString &path)
{
    std::shared_ptr<VLWritingFile> file(new VLWritingFile);
    file->adoptDescriptor(fd, path);
    return file;
}

bool VLWritingFile::writeCreatorAndFileType(uint32_t fileType)
{
    noteUnsynced();
    // A creator code of 0 counts as none, and only the type is set.
    if (const uint32_t creator = VLApplication::sharedApplication()->creatorCode())
        VLFile::setTypeAndCreatorCodes(fileType, creator, path());
    else
        VLFile::setTypeCode(fileType, path());
    return true;
}

bool VLWritingFile::setPath(const QString &newPath, VLError *error)
{
    // Taken before the rename, because moveCacheEntry reads path() as the destination.
    const QString oldPath = path();
    VLError e;
    if (!VLFile::setPath(newPath, &e)) {
        if (error)
            *error = e;
        else
            e.alert();
        return false;
    }
    moveCacheEntry(oldPath);
    return true;
}

bool VLWritingFile::replacePath(const QString &newPath, VLError *error)
{
    const QString oldPath = path();
    if (!VLFile::replacePath(newPath, error))
        return false;
    moveCacheEntry(oldPath);
    return true;
}

bool VLWritingFile::followFolderRename(const QString &newPath, VLError *error)
{
    const QString oldPath = path();
    if (!initWithPath(newPath, error))
        return false;
    moveCacheEntry(oldPath);
    return true;
}

void VLWritingFile::moveCacheEntry(const QString &from) const
{
    // The copy stays callable if another thread installs a different mover meanwhile.
    CacheEntryMover move;
    {
        std::lock_guard lock(moverMutex());
        move = mover();
    }
    // Called outside the lock: the cache takes locks of its own.
    if (move)
        move(from, path());
}

void VLWritingFile::setWaveformCacheEntryMover(CacheEntryMover m)
{
    std::lock_guard lock(moverMutex());
    mover() = std::move(m);
}
