/*
 * Does file work through Linux system calls, on one open file held by a VLFile object and on items
 * named by path. An open file owns a descriptor and keeps its own position; reads and writes pass
 * explicit offsets to the kernel, so the kernel's file offset plays no part. The recursive helpers
 * for removing, copying and moving record their first error in a Failure, which the public methods
 * turn into a VLError. Moves try a rename first and fall back to a synced copy under a hidden name
 * when source and destination lie on different volumes. A "._" sidecar follows its file through
 * copy, move, link, trash and delete.
 */
#include "VLFile.h"

#include "VLByteOrder.h"
#include "VLPaths.h"
#include "VLStagedSave.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <utility>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <ctime>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Folder trees deeper than this are refused rather than walked (recursion guard).
constexpr int kMaxTreeDepth = 256;
// One pread/pwrite moves at most this much, well below the kernel's per-call cap.
constexpr qint64 kMaxIOChunk = qint64(1) << 30;
// 1 MiB, allocated afresh by each copyFile call; copyRange never reads more than this in one step.
constexpr size_t kCopyBufferSize = size_t(1) << 20;
// Extended attribute values are small (64 KiB on ext4); a larger size is not trusted.
constexpr ssize_t kMaxXattrSize = 64 * 1024;
// Upper bound on the stamps tried by uniqueFilesInDirectory, so that a folder where every
// candidate collides ends in EEXIST and not in an endless loop.
constexpr int kUniqueNameAttempts = 10000;

const char kFinderInfoName[] = "user.com.apple.FinderInfo";
// The attribute is handled as a whole of 32 bytes. This code addresses two big-endian 32-bit codes
// in it, the type at offset 0 and the creator at offset 4, and carries the other 24 bytes through
// unchanged.
constexpr int kFinderInfoSize = 32;

// When set, renameNoReplace skips renameat2 and goes straight to its link and rename fallbacks. It
// is switched through VLFileTesting::setRenameNoReplaceUnsupported, so that those paths can run on
// a volume that does support the flag.
std::atomic<bool> g_noReplaceUnsupported{false};

// Guards g_clock. Hold it just long enough to copy or replace the function, not while calling it.
std::mutex g_clockMutex;
VLFile::MicrosecondClock g_clock;

// The first failure of a multi-step operation: its errno and the path it hit.
struct Failure {
    // Zero means that nothing has failed yet; set() relies on this to keep the first failure.
    int err = 0;
    QByteArray path;
    // Keeps the first failure and ignores later ones, so cleanup that fails after the real error
    // cannot mask it. An errno of 0 is stored as EIO, because err == 0 would read as "no failure".
    // The constant false lets callers write `return ok || f.set(errno, path)`.
    bool set(int e, const QByteArray &p)
    {
        if (err == 0) {
            err = e ? e : EIO;
            path = p;
        }
        return false;
    }
};

// Expands a leading tilde and encodes the name for system calls, but does not make the path
// absolute or strip a trailing slash. Callers that need either use conformPath instead.
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(VLPaths::expandTilde(path));
}

VLError posix(int err, const QString &action, const QByteArray &path)
{
    return VLError::posixError(err, action, QFile::decodeName(path));
}

bool fail(VLError *error, const QString &action, const Failure &f)
{
    return VLSetError(error, posix(f.err, action, f.path));
}

QByteArray joined(const QByteArray &dir, const QByteArray &name)
{
    // The root folder already ends in a slash: "/" and "a" give "/a", not "//a".
    if (dir.endsWith('/'))
        return dir + name;
    return dir + '/' + name;
}

QByteArray parentOf(const QByteArray &path)
{
    QByteArray p = path;
    // Trailing slashes do not count as a level, so "/a/b/" has the parent "/a". The size check
    // keeps "/" itself from being chopped to nothing. Further results are "/" for "/b" and "." for
    // a bare "b", so the answer is never empty and can be passed to open() or access().
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return p.left(slash);
}

QByteArray baseNameOf(const QByteArray &path)
{
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    // Without a slash lastIndexOf answers -1, so mid(0) returns the whole name. "/a/b/" gives "b",
    // and "/" gives an empty name.
    return p.mid(p.lastIndexOf('/') + 1);
}

bool lexists(const QByteArray &path)
{
    struct stat st;
    // Looks at the entry itself, so a link whose target is missing still counts as existing and
    // blocks a destination name. Any lstat failure answers false, not just ENOENT; errno is left
    // set for callers such as movePath that report it.
    return ::lstat(path.constData(), &st) == 0;
}

// The names in a folder, without "." and "..", in the order the kernel gives them.
bool listNames(const QByteArray &dir, std::vector<QByteArray> *names, int *err)
{
    DIR *d = ::opendir(dir.constData());
    if (!d) {
        *err = errno;
        return false;
    }
    for (;;) {
        // readdir returns null both at the end of the folder and on an error, and leaves errno
        // alone at the end. Clearing errno before each call is what tells the two apart. It must
        // be read before closedir, which may change it. After an error the list can hold the names
        // found so far.
        errno = 0;
        const dirent *entry = ::readdir(d);
        if (!entry) {
            const int e = errno;
            ::closedir(d);
            if (e) {
                *err = e;
                return false;
            }
            return true;
        }
        const char *n = entry->d_name;
        if ((n[0] == '.' && n[1] == 0) || (n[0] == '.' && n[1] == '.' && n[2] == 0))
            continue;
        names->emplace_back(n);
    }
}

bool syncPath(const QByteArray &path, Failure &f)
{
    // Works for files and folders alike, since O_RDONLY opens both. Syncing a folder makes its
    // entries durable: after a rename, the file's own fsync does not guarantee that the new name
    // survives a crash. errno is saved before close, which could overwrite it.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return f.set(errno, path);
    const bool ok = ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    return ok || f.set(e, path);
}

// --- Removing --------------------------------------------------------------------------

// Removes a file, link or folder tree (links are removed, never followed). Goes on after
// a failure and reports the first one.
bool removeItem(const QByteArray &path, Failure &f, int depth = 0)
{
    struct stat st;
    // lstat, not stat: a link to a folder must be unlinked as a link, and its target's contents
    // left alone.
    if (::lstat(path.constData(), &st) != 0)
        return f.set(errno, path);
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.constData()) == 0 || f.set(errno, path);
    if (depth > kMaxTreeDepth)
        return f.set(ELOOP, path);
    // The names are collected before anything is removed, so deletions do not disturb a listing in
    // progress. It also means that one folder descriptor at a time is open, however deep the tree
    // is.
    std::vector<QByteArray> names;
    int err = 0;
    if (!listNames(path, &names, &err))
        return f.set(err, path);
    // The recursive call stands to the left of && so that it runs even after an earlier sibling
    // failed. If a child could not be removed, rmdir is skipped: it would fail with ENOTEMPTY,
    // which says less than the failure already recorded.
    bool ok = true;
    for (const QByteArray &name : names)
        ok = removeItem(joined(path, name), f, depth + 1) && ok;
    if (!ok)
        return false;
    return ::rmdir(path.constData()) == 0 || f.set(errno, path);
}

// Whether every folder of a tree lets its entries be removed (checked before a move across
// volumes copies a tree, so that the copy is not made in vain).
bool treeIsRemovable(const QByteArray &path, Failure &f, int depth = 0)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return f.set(errno, path);
    if (!S_ISDIR(st.st_mode))
        return true;
    if (depth > kMaxTreeDepth)
        return f.set(ELOOP, path);
    // Removing an entry needs write and search permission on its folder, not on the entry, which
    // is why non-folders are accepted above without a check. Unlike removeItem this stops at the
    // first obstacle, since one is enough to call off the move. It predicts permissions at this
    // moment; removal can still fail later.
    if (::access(path.constData(), W_OK | X_OK) != 0)
        return f.set(errno, path);
    std::vector<QByteArray> names;
    int err = 0;
    if (!listNames(path, &names, &err))
        return f.set(err, path);
    for (const QByteArray &name : names)
        if (!treeIsRemovable(joined(path, name), f, depth + 1))
            return false;
    return true;
}

// --- Copying ---------------------------------------------------------------------------

// Copies the "user." extended attributes (type and creator codes among them); other
// namespaces need privileges and are not ours to carry. Best effort: a destination
// without extended attributes is normal.
void copyUserXattrs(int from, int to)
{
    // A size of 0 asks for the length of the name list. That list is a run of NUL-terminated
    // names, so splitting it at NUL also yields an empty last piece, which the "user." test drops.
    // If the list grows between the two calls, the second fails and no attributes are copied.
    const ssize_t listSize = ::flistxattr(from, nullptr, 0);
    if (listSize <= 0 || listSize > kMaxXattrSize)
        return;
    QByteArray list(listSize, Qt::Uninitialized);
    const ssize_t got = ::flistxattr(from, list.data(), size_t(list.size()));
    if (got <= 0)
        return;
    list.truncate(got);
    QByteArray value(kMaxXattrSize, Qt::Uninitialized);
    for (const QByteArray &name : list.split('\0')) {
        if (!name.startsWith("user."))
            continue;
        // The value buffer has the full permitted size, so a value needs no separate size query. A
        // value of 0 bytes is still copied. A name that can't be read or set is passed over and
        // the others go on.
        const ssize_t n = ::fgetxattr(from, name.constData(), value.data(), size_t(value.size()));
        if (n >= 0)
            ::fsetxattr(to, name.constData(), value.constData(), size_t(n), 0);
    }
}

bool copyRange(int from, int to, off_t start, off_t end, std::vector<char> &buffer,
               const QByteArray &fromPath, const QByteArray &toPath, Failure &f)
{
    off_t pos = start;
    while (pos < end) {
        // A range of 2.5 MiB with the 1 MiB buffer is read in three steps of 1, 1 and 0.5 MiB.
        // Both sides use the same absolute offsets, so data after a hole lands at the same place
        // in the copy.
        const size_t want = size_t(std::min<off_t>(end - pos, off_t(buffer.size())));
        const ssize_t n = ::pread(from, buffer.data(), want, pos);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return f.set(errno, fromPath);
        }
        if (n == 0)
            break; // the source shrank while we copied
        // Lets a test fail the copy at this block: a nonzero answer is used as the errno, as
        // though writing to the destination had failed.
        if (const int injected = VLFileTesting::runStageHook("copy", QFile::decodeName(toPath)))
            return f.set(injected, toPath);
        ssize_t done = 0;
        // pwrite may take fewer bytes than asked, so the rest goes out from buffer + done at pos +
        // done. A write of 0 bytes is turned into EIO, since retrying it could loop without
        // progress.
        while (done < n) {
            const ssize_t w = ::pwrite(to, buffer.data() + done, size_t(n - done), pos + done);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return f.set(errno, toPath);
            }
            if (w == 0)
                return f.set(EIO, toPath);
            done += w;
        }
        pos += n;
    }
    return true;
}

// Copies a regular file's bytes (holes stay holes), attributes, mode and times, then
// syncs it. The destination is created with O_EXCL and removed again on failure.
bool copyFile(const QByteArray &from, const QByteArray &to, const struct stat &st, Failure &f)
{
    // O_NOFOLLOW makes the open fail if the regular file seen by lstat has become a link in the
    // meantime, so the copy does not silently take the link's target.
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return f.set(errno, from);
    // Mode 0600 keeps the unfinished copy private to its owner until the source's mode is applied
    // at the end. If creation fails, the function leaves before the unlink below, so a file that
    // already had this name is not deleted.
    const int out = VLFile::createExclusive(to, 0600);
    if (out < 0) {
        f.set(errno, to);
        ::close(in);
        return false;
    }
    std::vector<char> buffer(kCopyBufferSize);
    bool ok = true;
    off_t pos = 0;
    const off_t size = st.st_size;
    while (ok && pos < size) {
        // Finds the next stretch of data and copies just that. For a 10 MiB file with data in the
        // first and last MiB, the first round copies 0 to 1, the second jumps from 1 to 9 and
        // copies 9 to 10. ENXIO means that no data follows pos, so the remaining hole is left to
        // ftruncate.
        off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break; // only a hole remains
            data = pos; // no hole support: copy everything
        }
        // If the hole can't be found, or lies beyond the size taken at the start, the range ends
        // at that size. Bytes appended to the source during the copy are therefore not carried
        // over.
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > size)
            hole = size;
        ok = copyRange(in, out, data, hole, buffer, from, to, f);
        pos = hole;
    }
    // Gives the copy the size recorded at the start. This restores a hole at the end, which was
    // never written, and zero-fills the tail if the source shrank during the copy.
    if (ok && ::ftruncate(out, size) != 0)
        ok = f.set(errno, to);
    if (ok) {
        copyUserXattrs(in, out);
        ::fchmod(out, st.st_mode & 07777);
        // Times are set after the content, since each write would move the modification time, and
        // before fsync, so that they are flushed too. Mode and times are best effort: their
        // results are ignored and do not fail the copy.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        if (::fsync(out) != 0)
            ok = f.set(errno, to);
    }
    ::close(in);
    // close can report a delayed write error, so it counts as a copy failure. `&& ok` avoids
    // treating it as new when the copy has already failed; the descriptor is closed in either
    // case.
    if (::close(out) != 0 && ok)
        ok = f.set(errno, to);
    if (!ok)
        ::unlink(to.constData());
    return ok;
}

bool copySymlink(const QByteArray &from, const QByteArray &to, const struct stat &st, Failure &f)
{
    // One byte more than the recorded length makes truncation visible, because readlink cuts
    // silently. For a target of 10 bytes the buffer holds 11: n = 10 is complete, while n = 11
    // means that the link now holds more than lstat reported, and the copy is refused.
    const qint64 size = std::clamp<qint64>(st.st_size, 0, PATH_MAX) + 1;
    QByteArray target(size, Qt::Uninitialized);
    const ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
    if (n < 0)
        return f.set(errno, from);
    if (n >= target.size())
        return f.set(ENAMETOOLONG, from);
    target.truncate(n);
    // The target text is copied as it stands, so a relative link resolves from its new folder.
    // symlink() fails with EEXIST and does not replace anything, which keeps copyItem's rule that
    // the destination must be new.
    if (::symlink(target.constData(), to.constData()) != 0)
        return f.set(errno, to);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

// Declared ahead because copyDirectory and copyItem call each other; the default depth of 0
// belongs to the root of the tree.
bool copyItem(const QByteArray &from, const QByteArray &to, Failure &f, int depth = 0);

bool copyDirectory(const QByteArray &from, const QByteArray &to, const struct stat &st,
                   Failure &f, int depth)
{
    if (depth > kMaxTreeDepth)
        return f.set(ELOOP, from);
    std::vector<QByteArray> names;
    int err = 0;
    if (!listNames(from, &names, &err))
        return f.set(err, from);
    // Mode 0700 lets this process fill the folder even if the source's own mode forbids writing;
    // the real mode follows at the end. mkdir fails if the name exists, and returning here leaves
    // that existing folder alone, whereas the failure path below removes the tree made by this
    // call.
    if (::mkdir(to.constData(), 0700) != 0)
        return f.set(errno, to);
    bool ok = true;
    for (const QByteArray &name : names) {
        if (!copyItem(joined(from, name), joined(to, name), f, depth + 1)) {
            ok = false;
            break;
        }
    }
    if (ok) {
        // Attributes last: adding entries would change the times again.
        const int in = ::open(from.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int out = ::open(to.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Extended attributes need both folders open, while mode, times and sync need just the
        // copy. A source that can't be opened here costs the attributes but not the copy; a copy
        // that can't be opened is a failure, since it could not be synced.
        if (in >= 0 && out >= 0)
            copyUserXattrs(in, out);
        if (out >= 0) {
            ::fchmod(out, st.st_mode & 07777);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(out, times);
            if (::fsync(out) != 0)
                ok = f.set(errno, to);
        } else {
            ok = f.set(errno, to);
        }
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
    }
    if (!ok) {
        // The cleanup reports into a Failure of its own, although f would keep its first error
        // anyway; what the cleanup meets is dropped on purpose.
        Failure ignored;
        removeItem(to, ignored);
    }
    return ok;
}

// Copies a file, link or folder tree to a destination that must not exist. On failure
// nothing of the copy remains.
bool copyItem(const QByteArray &from, const QByteArray &to, Failure &f, int depth)
{
    struct stat st;
    // lstat makes a link be copied as a link. The same stat result is handed on, so the kind of
    // item, size, mode and times used for the copy all come from one moment.
    if (::lstat(from.constData(), &st) != 0)
        return f.set(errno, from);
    if (S_ISREG(st.st_mode))
        return copyFile(from, to, st, f);
    if (S_ISDIR(st.st_mode))
        return copyDirectory(from, to, st, f, depth);
    if (S_ISLNK(st.st_mode))
        return copySymlink(from, to, st, f);
    return f.set(EOPNOTSUPP, from); // devices, pipes and sockets are not ours to copy
}

// --- Moving ----------------------------------------------------------------------------

enum class RenameResult { Done, CrossDevice, Failed };

// Records the error and yields Failed, so renameNoReplace can do both in one return statement.
// CrossDevice records nothing in f, because the caller is expected to go on with a copy.
RenameResult failed(Failure &f, int err, const QByteArray &path)
{
    f.set(err, path);
    return RenameResult::Failed;
}

// Which of the two paths a failed rename is about.
const QByteArray &culprit(int err, const QByteArray &from, const QByteArray &to)
{
    // These three errors say that something stands at the destination. ENOENT is ambiguous: it is
    // the source's fault if the source is gone, otherwise a folder on the way to the destination
    // is missing.
    if (err == EEXIST || err == ENOTEMPTY || err == EISDIR)
        return to;
    if (err == ENOENT && lexists(from))
        return to; // the destination's folder is missing
    return from;
}

bool isCaseOnlyChange(const QByteArray &from, const QByteArray &to)
{
    // Compares the whole paths, so "/a/Kick.wav" to "/a/kick.wav" qualifies, and so does a change
    // in the case of a parent folder.
    return from != to &&
           QString::compare(QFile::decodeName(from), QFile::decodeName(to), Qt::CaseInsensitive) == 0;
}

bool isListed(const QByteArray &path)
{
    // Compares the exact bytes of the names that the folder lists, where lstat on a
    // case-insensitive volume would accept any spelling. There "Kick.wav" is listed and "kick.wav"
    // is not, although lstat finds both. If the folder can't be read the answer is false.
    std::vector<QByteArray> names;
    int err = 0;
    if (!listNames(parentOf(path), &names, &err))
        return false;
    const QByteArray name = baseNameOf(path);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Renames within one volume without ever replacing the destination.
RenameResult renameNoReplace(const QByteArray &from, const QByteArray &to, Failure &f)
{
    if (isCaseOnlyChange(from, to)) {
        // On a case-insensitive volume the new spelling already "exists", so RENAME_NOREPLACE
        // would refuse a change of case. Device and inode decide whether both spellings are the
        // same file; two different files end in EEXIST. If the new spelling does not exist, the
        // ordinary path below handles the rename.
        struct stat a, b;
        if (::lstat(from.constData(), &a) != 0)
            return failed(f, errno, from);
        if (::lstat(to.constData(), &b) == 0) {
            if (a.st_dev != b.st_dev || a.st_ino != b.st_ino)
                return failed(f, EEXIST, to);
            // One file under both spellings. On a case-insensitive volume the new spelling
            // is a plain rename; where both names are entries of their own (hard links on a
            // case-sensitive volume) rename() would do nothing, so drop the old name.
            if (isListed(from) && isListed(to))
                return ::unlink(from.constData()) == 0 ? RenameResult::Done : failed(f, errno, from);
            return ::rename(from.constData(), to.constData()) == 0 ? RenameResult::Done
                                                                   : failed(f, errno, to);
        }
    }

    // EINVAL is preset so that a skipped renameat2 takes the same fallback as a volume that
    // refuses the flag. A real EINVAL, such as a folder moved into its own subfolder, also passes
    // through the fallback and fails again at the plain rename.
    int e = EINVAL;
    if (!g_noReplaceUnsupported.load(std::memory_order_relaxed)) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return RenameResult::Done;
        e = errno;
    }
    if (e == EXDEV)
        return RenameResult::CrossDevice;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP)
        return failed(f, e, culprit(e, from, to));

    // The volume refuses the flag. A file: link() never replaces, then drop the old name.
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return failed(f, errno, from);
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.constData(), to.constData()) == 0) {
            // For a moment the file has both names, so a crash here leaves an extra name and not a
            // lost file. If the old name can't be dropped, the new one is taken back; the error is
            // recorded first because that second unlink may change errno.
            if (::unlink(from.constData()) == 0)
                return RenameResult::Done;
            const RenameResult r = failed(f, errno, from);
            ::unlink(to.constData());
            return r;
        }
        e = errno;
        if (e == EXDEV)
            return RenameResult::CrossDevice;
        // These errors mean that linking itself is not possible here, so the check-then-rename
        // below takes over. Anything else, EEXIST above all, is a real answer and ends the move.
        if (e != EPERM && e != EOPNOTSUPP && e != EMLINK)
            return failed(f, e, culprit(e, from, to));
    }
    // Folders, or a volume without hard links: check, then rename (the only window in
    // which a destination appearing at the same moment could be replaced).
    if (::lstat(to.constData(), &st) == 0)
        return failed(f, EEXIST, to);
    // ENOENT from the lstat above is the wanted answer, a free name. With any other error it is
    // unknown whether something stands there, so the rename, which would replace it, is not
    // attempted.
    if (errno != ENOENT)
        return failed(f, errno, to);
    if (::rename(from.constData(), to.constData()) == 0)
        return RenameResult::Done;
    e = errno;
    if (e == EXDEV)
        return RenameResult::CrossDevice;
    return failed(f, e, from);
}

// A copy to a new hidden name of the save family beside `to`; empty with f on failure.
QByteArray copyToHiddenName(const QByteArray &from, const QByteArray &to, VLStagedSave::Kind kind, Failure &f)
{
    // The stem is a path in the destination's own folder, because the later rename needs source
    // and target on one volume.
    const QString stem = QFile::decodeName(joined(parentOf(to), QFile::encodeName(VLStagedSave::hiddenPrefix(kind))));
    const QString hidden = VLStagedSave::takeUniqueName(
        stem, QString(),
        [&](const QString &candidate, VLError *e) {
            // Failure keeps the first error it is given, so it is cleared for each candidate;
            // otherwise the failure of an earlier name would stick and hide the outcome of this
            // one. The failure is also passed on as a VLError, so the function choosing names sees
            // why the copy failed.
            f = Failure();
            return copyItem(from, QFile::encodeName(candidate), f) ||
                   VLSetError(e, VLError::posixError(f.err, QString(), QFile::decodeName(f.path)));
        },
        nullptr, nullptr);
    return QFile::encodeName(hidden);
}

// Copies to a hidden name beside `to`, syncs the copy, then renames it onto `to` without
// replacing anything: a crash never leaves a partial file under the real name. On failure
// the hidden copy is removed.
bool copyThroughHiddenName(const QByteArray &from, const QByteArray &to, Failure &f)
{
    const QByteArray hidden = copyToHiddenName(from, to, VLStagedSave::Kind::Move, f);
    if (hidden.isEmpty())
        return false;
    Failure ignored;
    struct stat st;
    const bool isFile = ::lstat(hidden.constData(), &st) == 0 && S_ISREG(st.st_mode);
    if ((isFile && !syncPath(hidden, f)) || renameNoReplace(hidden, to, f) != RenameResult::Done) {
        removeItem(hidden, ignored);
        return false;
    }
    return true;
}

// Copies, syncs, then removes the source; on failure the source is left as it was.
bool moveAcrossVolumes(const QByteArray &from, const QByteArray &to, Failure &f)
{
    // The cheap checks come first: a taken destination, a source folder that won't let the item
    // go, or a tree that can't be removed all end the move before any data is copied. The
    // destination is protected again by the rename without replacement inside
    // copyThroughHiddenName.
    if (lexists(to))
        return f.set(EEXIST, to);
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return f.set(errno, from);
    if (::access(parentOf(from).constData(), W_OK | X_OK) != 0)
        return f.set(errno, parentOf(from));
    if (S_ISDIR(st.st_mode) && !treeIsRemovable(from, f))
        return false;
    if (!copyThroughHiddenName(from, to, f))
        return false;
    Failure ignored;
    // The new name must be on disk before the source goes, or a crash could lose both. If the sync
    // fails, the copy is removed and the source remains the one valid item.
    if (!syncPath(parentOf(to), f)) {
        removeItem(to, ignored);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        // For a file or link removal is a single step: either it is gone, or it is still whole and
        // the copy can be dropped without loss. That is what sets it apart from the folder case
        // below.
        if (::unlink(from.constData()) == 0)
            return true;
        f.set(errno, from);
        removeItem(to, ignored);
        return false;
    }
    // A folder whose removal fails half-way keeps the complete copy: removing it now
    // would lose what is already gone from the source.
    return removeItem(from, f);
}

bool moveItem(const QByteArray &from, const QByteArray &to, Failure &f)
{
    // Just CrossDevice leads to the copy. A Failed result, for instance a taken destination, is
    // final and has already filled f.
    switch (renameNoReplace(from, to, f)) {
    case RenameResult::Done: return true;
    case RenameResult::Failed: return false;
    case RenameResult::CrossDevice: break;
    }
    return moveAcrossVolumes(from, to, f);
}

// Moves an item and then its sidecar. When the sidecar cannot follow, the item goes back
// so that the two stay together; if even that fails the item stays moved (it is never
// lost) and its sidecar stays behind.
template <typename MoveMain>
bool moveWithSidecar(const QByteArray &from, const QByteArray &to, MoveMain moveMain, Failure &f)
{
    // moveMain is a parameter because VLFile::setPath must also switch its open descriptor, while
    // movePath uses plain moveItem. It must work in both directions, since it is called again with
    // the paths swapped to undo the move.
    if (!moveMain(from, to, f))
        return false;
    const QByteArray sidecar = QFile::encodeName(VLFile::sidecarPathForPath(QFile::decodeName(from)));
    if (!lexists(sidecar))
        return true;
    const QByteArray newSidecar = QFile::encodeName(VLFile::sidecarPathForPath(QFile::decodeName(to)));
    Failure sidecarFailure;
    if (moveItem(sidecar, newSidecar, sidecarFailure))
        return true;
    Failure back;
    // After a successful undo the sidecar's failure is the one reported, as it is why the move did
    // not happen. If the undo fails too, the answer is true and f stays unset, because the item
    // really is at its new path and the caller must record that.
    if (moveMain(to, from, back)) {
        f = sidecarFailure;
        return false;
    }
    return true;
}

// --- Opening ---------------------------------------------------------------------------

// Opens a regular file, read-write when allowed and asked for; -1 with *err otherwise
// (EISDIR for a folder, EINVAL for anything else that is not a regular file).
int openRegularFile(const QByteArray &path, bool wantWrite, bool *writable, int *err)
{
    // O_NONBLOCK: opening a pipe must not hang; cleared once the file is known regular.
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    *writable = false;
    if (wantWrite) {
        // Permission errors, a read-only volume and a running program (ETXTBSY) lead to a second
        // try with read-only access, and *writable tells the caller which one it got. Other
        // errors, such as a missing file or a folder (EISDIR), would not be cured by that and end
        // here.
        fd = ::open(path.constData(), O_RDWR | flags);
        if (fd >= 0)
            *writable = true;
        else if (errno != EACCES && errno != EROFS && errno != EPERM && errno != ETXTBSY) {
            *err = errno;
            return -1;
        }
    }
    if (fd < 0)
        fd = ::open(path.constData(), O_RDONLY | flags);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return -1;
    }
    // No other status flag was asked for: clearing them all clears O_NONBLOCK in one call.
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

// --- Type and creator codes ------------------------------------------------------------

// Reads the 32 bytes of the file-info attribute (zeros when there are none or the volume keeps no
// attributes). Answers false with *err only for real failures (a missing file).
bool readFinderInfo(const QByteArray &path, int fd, uint8_t info[kFinderInfoSize], int *err)
{
    // Zeros first, so that a value shorter than 32 bytes leaves a defined remainder and every path
    // that answers true hands over all 32 bytes. With fd >= 0 the path is not used; with -1 the
    // attribute is read by path.
    std::fill(info, info + kFinderInfoSize, 0);
    uint8_t buffer[4096];
    const ssize_t n = fd >= 0 ? ::fgetxattr(fd, kFinderInfoName, buffer, sizeof buffer)
                              : ::getxattr(path.constData(), kFinderInfoName, buffer, sizeof buffer);
    if (n >= 0) {
        std::copy(buffer, buffer + std::min<ssize_t>(n, kFinderInfoSize), info);
        return true;
    }
    const int e = errno;
    if (e == ENODATA || e == EOPNOTSUPP || e == ERANGE)
        return true; // ERANGE: an oversized value is not file info
    *err = e;
    return false;
}

// Each code at its byte offset, with one read and one write of the attribute.
bool setFinderCodes(std::initializer_list<std::pair<int, uint32_t>> codes, const QString &path, VLError *error)
{
    const QString action = codes.size() == 1 && codes.begin()->first == 4 ? QStringLiteral("Setting the file creator")
                                                                          : QStringLiteral("Setting the file type");
    const QByteArray p = encoded(path);
    uint8_t info[kFinderInfoSize];
    int err = 0;
    // The present 32 bytes are read first and just the given codes replaced, so setting the type
    // keeps the creator and the remaining bytes. A read failure stops here, before anything is
    // overwritten.
    if (!readFinderInfo(p, -1, info, &err))
        return VLSetError(error, posix(err, action, p));
    // Big-endian storage: the code 0x01020304 at offset 4 becomes the bytes 01 02 03 04 at
    // positions 4 to 7, whatever the machine's own order.
    for (const auto &[offset, code] : codes)
        VLByteOrder::storeBE32(info + offset, code);
    // A value of zeros means the same as no attribute, so it is removed and not stored. Removing
    // one that is not there (ENODATA) counts as success. So does a volume without extended
    // attributes: the call then answers true with nothing stored.
    const bool empty = std::all_of(info, info + kFinderInfoSize, [](uint8_t b) { return b == 0; });
    const int r = empty ? ::removexattr(p.constData(), kFinderInfoName)
                        : ::setxattr(p.constData(), kFinderInfoName, info, kFinderInfoSize, 0);
    if (r == 0 || errno == EOPNOTSUPP || (empty && errno == ENODATA))
        return true;
    return VLSetError(error, posix(errno, action, p));
}

uint32_t finderCode(const QByteArray &path, int fd, int offset)
{
    uint8_t info[kFinderInfoSize];
    int err = 0;
    // A missing file, a missing attribute and a stored code of 0 all read as 0; callers can't tell
    // them apart.
    if (!readFinderInfo(path, fd, info, &err))
        return 0;
    return VLByteOrder::loadBE32(info + offset);
}

QDateTime dateFromTimestamp(qint64 seconds, qint64 nanoseconds)
{
    // Milliseconds are the finest step QDateTime keeps: 5 s and 250,999,999 ns give 5250 ms. Times
    // before 1970 work too, as the nanoseconds count forward from the second: -1 s and 500,000,000
    // ns give -500 ms.
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanoseconds / 1000000);
}

} // namespace

// === The open file ======================================================================

std::shared_ptr<VLFile> VLFile::createWithPath(const QString &path, VLError *error)
{
    // Opens a file that exists; no creating flag is passed. Write access is tried first with a
    // fallback to read-only, so success does not mean that the file can be written: that shows up
    // when checkWritable runs.
    std::shared_ptr<VLFile> file(new VLFile);
    if (!file->initWithPath(path, error))
        return nullptr;
    return file;
}

std::shared_ptr<VLFile> VLFile::createForReadingWithPath(const QString &path, VLError *error)
{
    std::shared_ptr<VLFile> file(new VLFile);
    // Asks for read access from the start, so later writes through this object are refused by
    // checkWritable even if the file's permissions would allow them.
    if (!file->openAtPath(path, false, error))
        return nullptr;
    return file;
}

bool VLFile::initWithPath(const QString &path, VLError *error)
{
    return openAtPath(path, true, error);
}

bool VLFile::openAtPath(const QString &path, bool wantWrite, VLError *error)
{
    const QString action = QStringLiteral("Opening the file");
    // The absolute form is stored, so a later change of the working directory does not affect
    // m_path. Nothing in the object changes until the open succeeds; a failed call leaves an
    // earlier descriptor in use.
    const QString absolute = conformPath(path);
    const QByteArray p = QFile::encodeName(absolute);
    if (absolute.isEmpty())
        return VLSetError(error, posix(ENOENT, action, p));
    int err = 0;
    bool writable = false;
    const int fd = openRegularFile(p, wantWrite, &writable, &err);
    if (fd < 0) {
        // openRegularFile uses EINVAL for pipes, devices and the like. The system's text for that
        // code would not explain the refusal, so a reason of its own is given.
        if (err == EINVAL)
            return VLSetError(error, VLError::errorWithReason(
                                         -2, action,
                                         QStringLiteral("The item is not a regular file (%1).").arg(absolute)));
        return VLSetError(error, posix(err, action, p));
    }
    // The length is passed as unknown (-1), since other processes may change an existing file;
    // length() then asks the kernel each time.
    takeDescriptor(fd, writable, absolute, -1);
    return true;
}

void VLFile::adoptDescriptor(int fd, const QString &path)
{
    // The descriptor passes into this object's ownership. It must be open for writing on a file
    // that is still empty, because the object is marked writable and its length is tracked from 0
    // without asking the kernel.
    takeDescriptor(fd, true, path, 0);
}

void VLFile::takeDescriptor(int fd, bool writable, const QString &path, qint64 knownLength)
{
    // Any descriptor held before is closed, so taking a new one does not leak it. m_unsynced
    // starts true because nothing is known about what was written before, so the first
    // synchronize() really calls fsync.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_writable = writable;
    m_unsynced = true;
    m_position = 0;
    m_path = path;
    m_knownLength = knownLength;
}

void VLFile::noteWritten(bool written, qint64 end)
{
    // A value of -1 means unknown and sends length() back to fstat. A failed write may have
    // extended the file by some part, so tracking stops there. Otherwise the length can just grow:
    // with 100 known, a write ending at 130 makes it 130 and one ending at 80 leaves 100.
    if (!written)
        m_knownLength = -1; // some of it may have reached the file
    else if (m_knownLength >= 0 && end > m_knownLength)
        m_knownLength = end;
}

VLFile::~VLFile()
{
    // Closes without syncing or reporting an error; callers who need either call synchronize() and
    // close() themselves.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool VLFile::checkOpen(const QString &action, VLError *error) const
{
    if (m_fd >= 0)
        return true;
    return VLSetError(error, VLError::posixError(EBADF, action, m_path));
}

bool VLFile::setPath(const QString &path, VLError *error)
{
    const QString action = QStringLiteral("Moving the file");
    if (!checkOpen(action, error))
        return false;
    const QString target = conformPath(path);
    // Both paths are in conformed form, so different spellings of the same path, such as "/a/./b"
    // and "/a/b", count as no move.
    if (target == m_path)
        return true;
    const QByteArray to = QFile::encodeName(target);
    // The handle must follow the file: within a volume it does by itself; across volumes
    // the copy is opened before the original goes.
    auto moveMain = [this](const QByteArray &from, const QByteArray &dest, Failure &f) {
        switch (renameNoReplace(from, dest, f)) {
        case RenameResult::Done: return true;
        case RenameResult::Failed: return false;
        case RenameResult::CrossDevice: break;
        }
        // renameat2 can answer EXDEV without saying whether the destination is taken, so that is
        // checked before the file is copied for nothing.
        if (lexists(dest))
            return f.set(EEXIST, dest);
        if (!copyThroughHiddenName(from, dest, f))
            return false;
        Failure ignored;
        bool writable = false;
        int err = 0;
        // The copy is opened with the access the object has now, so a read-only object stays
        // read-only. This happens while the original still exists: if it fails, the copy is
        // removed and m_fd goes on serving the old file.
        const int fd = openRegularFile(dest, m_writable, &writable, &err);
        if (fd < 0) {
            f.set(err, dest);
            removeItem(dest, ignored);
            return false;
        }
        // Sync comes before unlink, so the new name is durable before the old one goes. If the
        // sync failed, f already holds its error and the following set() changes nothing; it takes
        // effect when unlink was what failed.
        if (!syncPath(parentOf(dest), f) || ::unlink(from.constData()) != 0) {
            f.set(errno, from);
            ::close(fd);
            removeItem(dest, ignored);
            return false;
        }
        ::close(m_fd);
        // The old descriptor refers to the unlinked original, so it must be exchanged, or later
        // writes would go to a file without a name. m_position is kept: reading and writing resume
        // at the same offset in the copy.
        m_fd = fd;
        m_writable = writable;
        m_unsynced = true;
        return true;
    };
    Failure f;
    if (!moveWithSidecar(QFile::encodeName(m_path), to, moveMain, f))
        return fail(error, action, f);
    // Updated after the move and its sidecar are settled. moveWithSidecar reads the old path and
    // may move the file back, in which case m_path must still hold the original name.
    m_path = target;
    // Under a name others see, others may write it.
    m_knownLength = -1;
    return true;
}

bool VLFile::replacePath(const QString &path, VLError *error)
{
    const QString action = QStringLiteral("Replacing the file");
    if (!checkOpen(action, error))
        return false;
    const QString target = conformPath(path);
    if (target == m_path)
        return true;
    const QByteArray from = QFile::encodeName(m_path);
    const QByteArray to = QFile::encodeName(target);
    // rename replaces an existing target in one step, so others see either the old file or the new
    // one. The open descriptor follows the file, and just the stored path changes. Sidecars are
    // not touched here, unlike in setPath.
    if (::rename(from.constData(), to.constData()) == 0) {
        m_path = target;
        m_knownLength = -1;
        return true;
    }
    if (errno != EXDEV)
        return VLSetError(error, posix(errno, action, errno == ENOENT ? from : to));

    // Another file system: a synced copy beside the target first, so that the rename over
    // the target is again a single step.
    Failure f;
    const QByteArray staged = copyToHiddenName(from, to, VLStagedSave::Kind::Replace, f);
    if (staged.isEmpty())
        return fail(error, action, f);
    bool writable = false;
    int err = 0;
    // The staged copy is opened before it takes over the target's name. Every step that can still
    // fail thus lies before or at the rename, and until then the old target and this object's file
    // are untouched.
    const int fd = openRegularFile(staged, m_writable, &writable, &err);
    if (fd < 0) {
        ::unlink(staged.constData());
        return VLSetError(error, posix(err, action, staged));
    }
    if (::rename(staged.constData(), to.constData()) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(staged.constData());
        return VLSetError(error, posix(e, action, to));
    }
    Failure ignored;
    // From here on the target has been replaced and there is no way back, so errors from syncing
    // the folder and from removing the source are ignored. A source that can't be removed stays
    // behind as an extra file.
    syncPath(parentOf(to), ignored);
    ::unlink(from.constData());
    ::close(m_fd);
    m_fd = fd;
    m_writable = writable;
    m_unsynced = true;
    m_path = target;
    m_knownLength = -1;
    return true;
}

qint64 VLFile::length(VLError *error) const
{
    const QString action = QStringLiteral("Reading the file's length");
    if (!checkOpen(action, error))
        return -1;
    // The tracked length saves a system call per query while the object is writing a file it
    // adopted. For other files the value is -1 and fstat answers.
    if (m_knownLength >= 0)
        return m_knownLength;
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        VLSetError(error, VLError::posixError(errno, action, m_path));
        return -1;
    }
    return st.st_size;
}

bool VLFile::setLength(qint64 length, VLError *error)
{
    const QString action = QStringLiteral("Setting the file's length");
    if (!checkOpen(action, error))
        return false;
    if (length < 0)
        return VLSetError(error, VLError::posixError(EINVAL, action, m_path));
    // Set before the attempt, since even a failed call may have changed the file.
    m_unsynced = true;
    int r;
    do
        r = ::ftruncate(m_fd, length);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        m_knownLength = -1;
        return VLSetError(error, VLError::posixError(errno, action, m_path));
    }
    // An unknown length stays unknown: tracking begins with adoptDescriptor and is not taken up
    // again here.
    if (m_knownLength >= 0)
        m_knownLength = length;
    return true;
}

bool VLFile::seek(qint64 position, VLError *error)
{
    const QString action = QStringLiteral("Positioning in the file");
    if (!checkOpen(action, error))
        return false;
    if (position < 0)
        return VLSetError(error, VLError::posixError(EINVAL, action, m_path));
    // Just the stored position changes; no system call is made. A position past the end is
    // accepted: reading there gives 0 bytes, and writing there leaves a gap that reads as zeros.
    m_position = position;
    return true;
}

bool VLFile::moveToEnd(VLError *error)
{
    const qint64 end = length(error);
    if (end < 0)
        return false;
    m_position = end;
    return true;
}

qint64 VLFile::readBufferFromPosition(void *buffer, qint64 length, qint64 position, VLError *error)
{
    const QString action = QStringLiteral("Reading the file");
    if (!checkOpen(action, error))
        return -1;
    // The test is written as a subtraction because position + length could overflow, which is
    // undefined for signed integers. A null buffer is allowed for a length of 0.
    if (length < 0 || position < 0 || position > std::numeric_limits<qint64>::max() - length ||
        (length > 0 && !buffer)) {
        VLSetError(error, VLError::posixError(EINVAL, action, m_path));
        return -1;
    }
    auto *bytes = static_cast<char *>(buffer);
    qint64 total = 0;
    // Answers fewer bytes than asked just when the file ends first: asking for 100 at position 950
    // of a 1000-byte file gives 50. Callers that need the full count must compare. An error after
    // some blocks gives -1, not a partial count.
    while (total < length) {
        const ssize_t n = ::pread(m_fd, bytes + total, size_t(std::min(length - total, kMaxIOChunk)),
                                  position + total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            VLSetError(error, VLError::posixError(errno, action, m_path));
            return -1;
        }
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

qint64 VLFile::readBuffer(void *buffer, qint64 length, VLError *error)
{
    const qint64 n = readBufferFromPosition(buffer, length, m_position, error);
    // Advances by what was really read, so a short read stops at the end of the file. An error or
    // the end leaves the position alone.
    if (n > 0)
        m_position += n;
    return n;
}

QByteArray VLFile::readDataFromPosition(qint64 position, qint64 length, VLError *error)
{
    const qint64 size = this->length(error);
    if (size < 0)
        return QByteArray();
    if (length < 0 || position < 0) {
        VLSetError(error, VLError::posixError(EINVAL, QStringLiteral("Reading the file"), m_path));
        return QByteArray();
    }
    // The length may come from a damaged size field: allocate only what the file holds.
    const qint64 available = std::max<qint64>(0, size - position);
    // For a file of 1000 bytes, position 900 and a requested length of 4 billion allocate 100
    // bytes. A position past the end makes available 0. Null means failure and an empty, non-null
    // array means nothing left to read, so callers should test isNull() and not isEmpty().
    QByteArray data(std::min(length, available), Qt::Uninitialized);
    const qint64 n = readBufferFromPosition(data.data(), data.size(), position, error);
    if (n < 0)
        return QByteArray();
    if (n == 0)
        return QByteArray(""); // empty, but not null: the read succeeded
    data.truncate(n);
    return data;
}

QByteArray VLFile::readDataOfLength(qint64 length, VLError *error)
{
    QByteArray data = readDataFromPosition(m_position, length, error);
    // The size is 0 for an error as well as at the end of the file, so the position moves just
    // when data arrived.
    m_position += data.size();
    return data;
}

bool VLFile::writeBufferToPosition(const void *buffer, qint64 length, qint64 position, VLError *error)
{
    // Positioned writes and sequential ones have separate test stages, "write-at" here and "write"
    // in writeBuffer. Both go on to writeAt, which runs no hook itself, so one write triggers one
    // stage.
    if (const int injected = VLFileTesting::runStageHook("write-at", m_path))
        return VLSetError(error, VLError::posixError(injected, QStringLiteral("Writing the file"), m_path));
    return writeAt(buffer, length, position, error);
}

bool VLFile::checkWritable(qint64 length, qint64 position, VLError *error) const
{
    const QString action = QStringLiteral("Writing the file");
    if (!checkOpen(action, error))
        return false;
    // Checked here so that a file that fell back to read-only on opening gives a clear reason that
    // names it, instead of the bare EBADF that pwrite would report.
    if (!m_writable)
        return VLSetError(error, VLError::errorWithReason(
                                     -3, action, QStringLiteral("The file is open read-only (%1).").arg(m_path)));
    if (length < 0 || position < 0 || position > std::numeric_limits<qint64>::max() - length)
        return VLSetError(error, VLError::posixError(EINVAL, action, m_path));
    return true;
}

bool VLFile::writeAt(const void *buffer, qint64 length, qint64 position, VLError *error)
{
    const QString action = QStringLiteral("Writing the file");
    if (!checkWritable(length, position, error))
        return false;
    if (length > 0 && !buffer)
        return VLSetError(error, VLError::posixError(EINVAL, action, m_path));
    const auto *bytes = static_cast<const char *>(buffer);
    // Marked before the first byte goes out: a write that fails half-way may still have changed
    // the file and must be covered by the next synchronize().
    m_unsynced = true;
    qint64 total = 0;
    while (total < length) {
        const ssize_t n = ::pwrite(m_fd, bytes + total, size_t(std::min(length - total, kMaxIOChunk)),
                                   position + total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Part of the data may be in the file already, as earlier rounds of the loop are not
            // undone. Callers must treat the written range as undefined after a failure.
            noteWritten(false, 0);
            return VLSetError(error, VLError::posixError(errno, action, m_path));
        }
        if (n == 0) {
            noteWritten(false, 0);
            return VLSetError(error, VLError::posixError(EIO, action, m_path));
        }
        total += n;
    }
    noteWritten(true, position + length);
    return true;
}

bool VLFile::writeBuffer(const void *buffer, qint64 length, VLError *error)
{
    if (const int injected = VLFileTesting::runStageHook("write", m_path))
        return VLSetError(error, VLError::posixError(injected, QStringLiteral("Writing the file"), m_path));
    if (!writeAt(buffer, length, m_position, error))
        return false;
    // Moves on after complete success, so a failed sequential write can be repeated from the same
    // position.
    m_position += length;
    return true;
}

bool VLFile::writeData(const QByteArray &data, VLError *error)
{
    return writeBuffer(data.constData(), data.size(), error);
}

bool VLFile::writeDataPieces(std::initializer_list<QByteArrayView> pieces, VLError *error)
{
    return writeDataPieces(std::span<const QByteArrayView>(pieces.begin(), pieces.size()), error);
}

bool VLFile::writeDataPieces(std::span<const QByteArrayView> pieces, VLError *error)
{
    if (const int injected = VLFileTesting::runStageHook("write", m_path))
        return VLSetError(error, VLError::posixError(injected, QStringLiteral("Writing the file"), m_path));
    std::vector<iovec> vectors;
    vectors.reserve(pieces.size());
    qint64 length = 0;
    for (const QByteArrayView piece : pieces) {
        // Empty pieces are left out because a call with nothing but empty pieces would write 0
        // bytes, which the loop below takes for an error.
        if (piece.isEmpty())
            continue;
        // iovec has no const form; pwritev just reads from the pointer, so the cast does not alter
        // the caller's data. The bytes are not copied, so the pieces must stay valid until the
        // call returns.
        vectors.push_back(iovec{const_cast<char *>(piece.data()), size_t(piece.size())});
        length += piece.size();
    }
    if (!checkWritable(length, m_position, error))
        return false;
    m_unsynced = true;
    // A short write resumes where the kernel stopped, within the piece it reached.
    size_t first = 0;
    qint64 done = 0;
    while (first < vectors.size()) {
        // The kernel refuses more than IOV_MAX vectors in one call, so longer lists go out in
        // several rounds.
        const int count = int(std::min<size_t>(vectors.size() - first, IOV_MAX));
        const ssize_t n = ::pwritev(m_fd, vectors.data() + first, count, m_position + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            noteWritten(false, 0);
            return VLSetError(error, VLError::posixError(errno, QStringLiteral("Writing the file"), m_path));
        }
        if (n == 0) {
            noteWritten(false, 0);
            return VLSetError(error, VLError::posixError(EIO, QStringLiteral("Writing the file"), m_path));
        }
        done += n;
        // Walks past the pieces written in full, then trims the one in which the kernel stopped.
        // With pieces of 4, 10 and 6 bytes and n = 9, the first takes 4, leaving 5; the second is
        // then advanced by 5 and has 5 left. The next round starts there at offset 9.
        size_t taken = size_t(n);
        while (first < vectors.size() && taken >= vectors[first].iov_len)
            taken -= vectors[first++].iov_len;
        if (first < vectors.size()) {
            vectors[first].iov_base = static_cast<char *>(vectors[first].iov_base) + taken;
            vectors[first].iov_len -= taken;
        }
    }
    noteWritten(true, m_position + length);
    m_position += length;
    return true;
}

bool VLFile::writeDataToPosition(const QByteArray &data, qint64 position, VLError *error)
{
    return writeBufferToPosition(data.constData(), data.size(), position, error);
}

namespace {

// Reads the bytes into T in the machine's own order, with no byte swapping; a caller with a
// fixed-order format must convert. Fewer bytes than T needs is an error here, unlike in
// readBufferFromPosition, and *value is then left untouched. For 4 bytes at position 10 the
// message names byte 14.
template <typename T>
bool readValue(VLFile &file, qint64 position, T *value, VLError *error)
{
    T v;
    const qint64 n = file.readBufferFromPosition(&v, sizeof v, position, error);
    if (n < 0)
        return false;
    if (n < qint64(sizeof v))
        return VLSetError(error, VLError::errorWithReason(
                                     -2, QStringLiteral("Reading the file"),
                                     QStringLiteral("The file ends before byte %1 (%2).")
                                         .arg(position + qint64(sizeof v))
                                         .arg(file.path())));
    if (value)
        *value = v;
    return true;
}

} // namespace

bool VLFile::readInt8Value(qint64 position, uint8_t *value, VLError *error)
{
    return readValue(*this, position, value, error);
}
bool VLFile::readInt16Value(qint64 position, uint16_t *value, VLError *error)
{
    return readValue(*this, position, value, error);
}
bool VLFile::readIntValue(qint64 position, uint32_t *value, VLError *error)
{
    return readValue(*this, position, value, error);
}
bool VLFile::readInt64Value(qint64 position, uint64_t *value, VLError *error)
{
    return readValue(*this, position, value, error);
}
bool VLFile::writeInt8Value(uint8_t value, qint64 position, VLError *error)
{
    return writeBufferToPosition(&value, sizeof value, position, error);
}
bool VLFile::writeInt16Value(uint16_t value, qint64 position, VLError *error)
{
    return writeBufferToPosition(&value, sizeof value, position, error);
}
bool VLFile::writeIntValue(uint32_t value, qint64 position, VLError *error)
{
    return writeBufferToPosition(&value, sizeof value, position, error);
}
bool VLFile::writeInt64Value(uint64_t value, qint64 position, VLError *error)
{
    return writeBufferToPosition(&value, sizeof value, position, error);
}

bool VLFile::synchronize(VLError *error)
{
    const QString action = QStringLiteral("Saving the file to disk");
    if (!checkOpen(action, error))
        return false;
    // Repeated calls without a write in between cost nothing. The flag is cleared after a
    // successful fsync and not before, so a failure leaves it set and the next call tries again.
    if (!m_unsynced)
        return true;
    if (::fsync(m_fd) != 0)
        return VLSetError(error, VLError::posixError(errno, action, m_path));
    m_unsynced = false;
    return true;
}

bool VLFile::close(VLError *error)
{
    const QString action = QStringLiteral("Closing the file");
    if (!checkOpen(action, error))
        return false;
    const int fd = m_fd;
    // The object counts as closed before the system call, so neither a second close() nor the
    // destructor can close the same number again, which might by then belong to another file.
    m_fd = -1;
    m_knownLength = -1;
    // Linux releases the descriptor even when close reports an error: never retry.
    return ::close(fd) == 0 || VLSetError(error, VLError::posixError(errno, action, m_path));
}

uint32_t VLFile::typeCode() const
{
    return m_fd >= 0 ? finderCode(QByteArray(), m_fd, 0) : 0;
}

uint32_t VLFile::creatorCode() const
{
    return m_fd >= 0 ? finderCode(QByteArray(), m_fd, 4) : 0;
}

// === Path operations ====================================================================

bool VLFile::existsAtPath(const QString &path)
{
    return existsAtPath(path, nullptr);
}

bool VLFile::existsAtPath(const QString &path, bool *isDirectory)
{
    struct stat st;
    // stat follows links, so a link with a missing target does not exist here, while lexists would
    // find it. When isDirectory is given it is written in every case, with false for a missing
    // item.
    const bool exists = !path.isEmpty() && ::stat(encoded(path).constData(), &st) == 0;
    if (isDirectory)
        *isDirectory = exists && S_ISDIR(st.st_mode);
    return exists;
}

bool VLFile::existsAtAnyPath(const QStringList &paths)
{
    return std::any_of(paths.cbegin(), paths.cend(), [](const QString &p) { return existsAtPath(p); });
}

bool VLFile::directoryExistsAtPath(const QString &path)
{
    bool isDirectory = false;
    return existsAtPath(path, &isDirectory) && isDirectory;
}

int VLFile::createExclusive(const QByteArray &path, unsigned mode, bool readable)
{
    // Follows the convention of open(): -1 with the reason in errno, for the injected failure too,
    // so callers handle both alike. O_EXCL makes existence check and creation one step; EEXIST is
    // how uniqueFilesInDirectory learns that a name is taken. The mode is still reduced by the
    // process's umask.
    if (const int injected = VLFileTesting::runStageHook("create", QFile::decodeName(path))) {
        errno = injected;
        return -1;
    }
    return ::open(path.constData(), (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                  mode_t(mode));
}

bool VLFile::createFileAtPath(const QString &path, VLError *error)
{
    const QByteArray p = encoded(path);
    const int fd = createExclusive(p);
    if (fd < 0)
        return VLSetError(error, posix(errno, QStringLiteral("Creating the file"), p));
    ::close(fd);
    return true;
}

bool VLFile::createDirectoryAtPath(const QString &path, VLError *error)
{
    const QString action = QStringLiteral("Creating the folder");
    const QByteArray p = QFile::encodeName(conformPath(path));
    if (p.isEmpty())
        return VLSetError(error, posix(ENOENT, action, p));
    // Saves ask for their support folders every time: one that stands costs one stat.
    struct stat existing;
    if (::stat(p.constData(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return true;
    // Create from the top down; each level may already exist (also by a racing creator).
    qsizetype from = 1;
    for (;;) {
        // The search starts at 1 to skip the leading slash. "/a/b/c" yields the levels "/a",
        // "/a/b" and, when no slash is left, the whole path.
        const qsizetype slash = p.indexOf('/', from);
        const QByteArray level = slash < 0 ? p : p.left(slash);
        if (::mkdir(level.constData(), 0777) != 0) {
            // EEXIST is fine if a folder, or a link to one, stands at that level. Anything else
            // standing there is reported as ENOTDIR, which describes the obstacle better. Levels
            // made before a failure stay.
            const int e = errno;
            struct stat st;
            if (e != EEXIST || ::stat(level.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                return VLSetError(error, posix(e == EEXIST ? ENOTDIR : e, action, level));
        }
        if (slash < 0)
            return true;
        from = slash + 1;
    }
}

bool VLFile::copyPath(const QString &from, const QString &to, VLError *error)
{
    const QString action = QStringLiteral("Copying the file");
    const QByteArray src = QFile::encodeName(conformPath(from));
    const QByteArray dst = QFile::encodeName(conformPath(to));
    Failure f;
    struct stat st;
    // The comma form records the failure in f, then builds the VLError from it, and returns the
    // false of fail().
    if (::lstat(src.constData(), &st) != 0)
        return f.set(errno, src), fail(error, action, f);
    if (lexists(dst))
        return f.set(EEXIST, dst), fail(error, action, f);
    if (S_ISDIR(st.st_mode)) {
        // A folder copied into itself would grow for ever.
        const QString source = QFileInfo(QFile::decodeName(src)).canonicalFilePath();
        // The resolved paths are compared, so a link can't disguise a destination inside the
        // source. The added slash makes the prefix end at a whole name: "/music/new" lies in
        // "/music", "/music2" does not.
        const QString parent = QFileInfo(QFile::decodeName(parentOf(dst))).canonicalFilePath();
        if (!source.isEmpty() && (parent == source || parent.startsWith(source + QLatin1Char('/'))))
            return f.set(EINVAL, dst), fail(error, action, f);
    }
    if (!copyItem(src, dst, f))
        return fail(error, action, f);
    const QByteArray sidecar = QFile::encodeName(sidecarPathForPath(QFile::decodeName(src)));
    if (lexists(sidecar) &&
        !copyItem(sidecar, QFile::encodeName(sidecarPathForPath(QFile::decodeName(dst))), f)) {
        // A copy without its resource fork would be damaged: none at all.
        Failure ignored;
        removeItem(dst, ignored);
        return fail(error, action, f);
    }
    return true;
}

bool VLFile::movePath(const QString &from, const QString &to, VLError *error)
{
    const QString action = QStringLiteral("Moving the file");
    const QByteArray src = QFile::encodeName(conformPath(from));
    const QByteArray dst = QFile::encodeName(conformPath(to));
    Failure f;
    // Moving an item onto itself succeeds without any work, but just if the item exists; errno
    // still comes from lexists when it does not.
    if (src == dst)
        return lexists(src) || (f.set(errno, src), fail(error, action, f));
    if (!moveWithSidecar(src, dst, moveItem, f))
        return fail(error, action, f);
    return true;
}

bool VLFile::linkPath(const QString &from, const QString &to, VLError *error)
{
    const QString action = QStringLiteral("Linking the file");
    const QByteArray src = QFile::encodeName(conformPath(from));
    const QByteArray dst = QFile::encodeName(conformPath(to));
    // A hard link shares content with the original, so later changes in place show under both
    // names. link() refuses an existing destination; both names must be on one volume.
    if (::link(src.constData(), dst.constData()) != 0)
        return VLSetError(error, posix(errno, action, errno == ENOENT ? src : dst));
    const QByteArray sidecar = QFile::encodeName(sidecarPathForPath(QFile::decodeName(src)));
    if (lexists(sidecar) &&
        ::link(sidecar.constData(), QFile::encodeName(sidecarPathForPath(QFile::decodeName(dst))).constData()) != 0) {
        // A second name without its resource fork would be damaged: none at all.
        const int e = errno;
        ::unlink(dst.constData());
        return VLSetError(error, posix(e, action, sidecar));
    }
    return true;
}

bool VLFile::deleteFileAtPath(const QString &path, VLError *error)
{
    // Conformed: a trailing slash would make lstat follow a link to a folder.
    const QByteArray p = QFile::encodeName(conformPath(path));
    Failure f;
    // An empty path never reaches removeItem, so f is still blank; ENOENT is then supplied so that
    // the error has a code.
    if (p.isEmpty() || !removeItem(p, f))
        return fail(error, QStringLiteral("Deleting the file"), f.err ? f : Failure{ENOENT, p});
    // The file is gone; a sidecar that stays behind is harmless.
    const QByteArray sidecar = QFile::encodeName(sidecarPathForPath(QFile::decodeName(p)));
    Failure ignored;
    if (lexists(sidecar))
        removeItem(sidecar, ignored);
    return true;
}

bool VLFile::emptyDirectoryAtPath(const QString &path, VLError *error)
{
    const QString action = QStringLiteral("Emptying the folder");
    const QByteArray p = encoded(path);
    std::vector<QByteArray> names;
    int err = 0;
    if (!listNames(p, &names, &err))
        return VLSetError(error, posix(err, action, p));
    Failure f;
    bool ok = true;
    // Goes on after a failure and reports the first one, so as much as possible is removed. The
    // folder itself stays, even when it ends up empty.
    for (const QByteArray &name : names)
        ok = removeItem(joined(p, name), f) && ok;
    return ok || fail(error, action, f);
}

bool VLFile::trashPath(const QString &path, VLError *error)
{
    const QString p = VLPaths::expandTilde(path);
    QFile file(p);
    if (!file.moveToTrash())
        return VLSetError(error, VLError::errorWithReason(
                                     -3, QStringLiteral("Moving the file to the trash"),
                                     QStringLiteral("%1 (%2)").arg(file.errorString(), p)));
    const QString sidecar = sidecarPathForPath(p);
    // The file is already in the trash at this point, so the result for the sidecar is not
    // reported.
    if (lexists(QFile::encodeName(sidecar)))
        QFile::moveToTrash(sidecar);
    return true;
}

qint64 VLFile::lengthOfFileAtPath(const QString &path, VLError *error)
{
    const QByteArray p = encoded(path);
    struct stat st;
    if (::stat(p.constData(), &st) != 0) {
        VLSetError(error, posix(errno, QStringLiteral("Reading the file's length"), p));
        return 0;
    }
    // The answer is 0 for a failure, for an empty file and for anything that is not a regular
    // file; just the first of these fills the error.
    return S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
}

QDateTime VLFile::modificationDateOfFileAtPath(const QString &path, VLError *error)
{
    const QByteArray p = encoded(path);
    struct stat st;
    if (::stat(p.constData(), &st) != 0) {
        VLSetError(error, posix(errno, QStringLiteral("Reading the file's dates"), p));
        return QDateTime();
    }
    return dateFromTimestamp(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

QDateTime VLFile::creationDateOfFileAtPath(const QString &path, VLError *error)
{
    const QByteArray p = encoded(path);
    struct statx stx;
    if (::statx(AT_FDCWD, p.constData(), 0, STATX_BTIME | STATX_MTIME, &stx) == 0) {
        // Not every file system records a creation time, and the mask says whether the field was
        // filled. Without it the modification time stands in.
        if (stx.stx_mask & STATX_BTIME)
            return dateFromTimestamp(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
        return dateFromTimestamp(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    }
    // ENOSYS means that the kernel has no statx, so the date comes from stat instead. Other errors
    // concern the file and are reported.
    if (errno != ENOSYS) {
        VLSetError(error, posix(errno, QStringLiteral("Reading the file's dates"), p));
        return QDateTime();
    }
    return modificationDateOfFileAtPath(path, error);
}

uint64_t VLFile::sizeOfDirectoryAtPath(const QString &path)
{
    uint64_t total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Adds the files' nominal lengths, not the disk blocks they occupy, so a file with holes
        // counts in full and a file with two hard links in the tree counts twice. Hidden files are
        // included and links skipped.
        total += uint64_t(std::max<qint64>(it.fileInfo().size(), 0));
    }
    return total;
}

QStringList VLFile::contentsOfDirectoryAtPath(const QString &path, VLError *error)
{
    const QByteArray p = encoded(path);
    std::vector<QByteArray> names;
    int err = 0;
    if (!listNames(p, &names, &err)) {
        VLSetError(error, posix(err, QStringLiteral("Reading the folder"), p));
        return {};
    }
    struct Name {
        QByteArray bytes;
        QString text;
    };
    // A set makes the sidecar test below one lookup per name. With "a.wav" and "._a.wav" just the
    // first is listed; a "._b.wav" without its "b.wav" is listed as an item of its own.
    QSet<QByteArray> present;
    for (const QByteArray &n : names)
        present.insert(n);
    std::vector<Name> list;
    list.reserve(names.size());
    for (const QByteArray &n : names) {
        // A sidecar beside its file is that file's resource fork, not an item of its own.
        if (n.startsWith("._") && n.size() > 2 && present.contains(n.mid(2)))
            continue;
        list.push_back({n, QFile::decodeName(n)});
    }
    std::sort(list.begin(), list.end(), [](const Name &a, const Name &b) {
        // The byte comparison settles names that differ just in case, such as "Kick" and "kick",
        // so the order does not depend on the order in which the kernel listed them.
        const int c = QString::compare(a.text, b.text, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.bytes < b.bytes;
    });
    QStringList result;
    result.reserve(qsizetype(list.size()));
    for (const Name &n : list)
        result.append(n.text);
    return result;
}

uint32_t VLFile::typeCodeAtPath(const QString &path)
{
    return finderCode(encoded(path), -1, 0);
}

uint32_t VLFile::creatorCodeAtPath(const QString &path)
{
    return finderCode(encoded(path), -1, 4);
}

bool VLFile::setTypeCode(uint32_t code, const QString &path, VLError *error)
{
    return setFinderCodes({{0, code}}, path, error);
}

bool VLFile::setCreatorCode(uint32_t code, const QString &path, VLError *error)
{
    return setFinderCodes({{4, code}}, path, error);
}

bool VLFile::setTypeAndCreatorCodes(uint32_t type, uint32_t creator, const QString &path, VLError *error)
{
    return setFinderCodes({{0, type}, {4, creator}}, path, error);
}

bool VLFile::isReadOnlyVolumeAtPath(const QString &path)
{
    struct statvfs vfs;
    // A path that can't be examined counts as not read-only, so false is no promise that writing
    // will work.
    return ::statvfs(encoded(path).constData(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
}

QString VLFile::conformPath(const QString &path)
{
    // Empty stays empty, so callers can refuse it; it would otherwise turn into the working
    // directory. The result is absolute and cleaned as text: "/a/b/../c/" becomes "/a/c", without
    // asking whether "b" is a link.
    if (path.isEmpty())
        return QString();
    // Only a relative path needs the working directory (a system call each time).
    const QString expanded = VLPaths::expandTilde(path);
    return QDir::cleanPath(QDir::isAbsolutePath(expanded) ? expanded : QDir::current().absoluteFilePath(expanded));
}

QString VLFile::sidecarPathForPath(const QString &path)
{
    QString p = VLPaths::expandTilde(path);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    const QString name = p.mid(slash + 1);
    // "/a/kick.wav" gives "/a/._kick.wav" and a bare "kick.wav" gives "._kick.wav". The root, "."
    // and ".." have no name to build on and give an empty path, which lexists then reports as
    // absent, so callers need no special case.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return p.left(slash + 1) + QStringLiteral("._") + name;
}

// === Unique names =======================================================================

QStringList VLFile::uniqueFilesInDirectory(const QString &directory, const QString &prefix,
                                           const QStringList &extensions, VLError *error,
                                           std::vector<int> *descriptors)
{
    const QString action = QStringLiteral("Creating the file");
    const QString dir = conformPath(directory);
    if (extensions.isEmpty())
        return VLSetError(error, VLError::posixError(EINVAL, action, dir)), QStringList();
    qint64 last = std::numeric_limits<qint64>::min();
    QString taken;
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        // All extensions share one stamp, so the files form a set. If "p1000.L" can be created but
        // "p1000.R" is taken, the first is removed again and both are tried as p1001.
        qint64 stamp = currentMicroseconds();
        // The clock may not have moved on (or may be held still by a test): step past
        // every stamp already tried.
        if (stamp <= last)
            stamp = last + 1;
        last = stamp;
        const QString base = QDir(dir).filePath(prefix + QString::number(stamp));
        QStringList created;
        std::vector<int> open;
        bool collision = false;
        for (const QString &extension : extensions) {
            const QString path = extension.isEmpty() ? base : base + QLatin1Char('.') + extension;
            const QByteArray p = QFile::encodeName(path);
            const int fd = createExclusive(p, 0666, descriptors != nullptr);
            if (fd < 0) {
                // errno is saved before the cleanup calls can change it. The files made in this
                // round are closed and removed whatever the error; just EEXIST leads to another
                // stamp, since a missing folder or a full disk would fail the same way again.
                const int e = errno;
                for (const int o : open)
                    ::close(o);
                for (const QString &c : created)
                    ::unlink(QFile::encodeName(c).constData());
                if (e != EEXIST)
                    return VLSetError(error, posix(e, action, p)), QStringList();
                taken = path;
                collision = true;
                break;
            }
            if (descriptors)
                open.push_back(fd);
            else
                ::close(fd);
            created.append(path);
        }
        if (!collision) {
            // Written on success alone, in the order of the extensions, and the caller then owns
            // the descriptors and must close them. Without the parameter the files were closed as
            // they were made.
            if (descriptors)
                *descriptors = std::move(open);
            return created;
        }
    }
    VLSetError(error, VLError::posixError(EEXIST, action, taken));
    return {};
}

QString VLFile::uniqueFileInDirectory(const QString &directory, const QString &prefix,
                                      const QString &extension, VLError *error)
{
    const QStringList paths = uniqueFilesInDirectory(directory, prefix, {extension}, error);
    return paths.isEmpty() ? QString() : paths.first();
}

void VLFile::setMicrosecondClock(MicrosecondClock clock)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}

qint64 VLFile::currentMicroseconds()
{
    MicrosecondClock clock;
    {
        // The function is copied under the lock and called outside it, so a clock that itself
        // calls setMicrosecondClock does not deadlock, and one replaced meanwhile stays alive for
        // this call.
        std::lock_guard<std::mutex> lock(g_clockMutex);
        clock = g_clock;
    }
    if (clock)
        return clock();
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // 3 s and 250,000 ns give 3,000,250. This is wall-clock time, which can be set back, so two
    // calls are not sure to give rising values.
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool VLFile::isFileError(const VLError &error)
{
    return error.domain() == QLatin1String("VLPOSIXErrorDomain") ||
           error.isInDomain(VLBaseError::instance());
}

bool VLFile::isNotFoundError(const VLError &error)
{
    // posixError stores the errno negated, hence the minus signs. ENOTDIR counts as not found
    // because it means that a part of the path before the last name is not a folder, so the item
    // can't exist.
    if (error.domain() == QLatin1String("VLPOSIXErrorDomain"))
        return error.code() == -ENOENT || error.code() == -ENOTDIR;
    return error.isInDomain(VLBaseError::instance()) && error.code() == -1;
}

namespace {
// Lets runStageHook leave without locking when no hook is set, which matters because it is called
// for each write and each copied block.
std::atomic<bool> g_stageHookSet{false};
std::mutex g_stageHookLock;
VLFileTesting::StageHook g_stageHook; // g_stageHookLock
} // namespace

namespace VLFileTesting {
void setRenameNoReplaceUnsupported(bool unsupported)
{
    g_noReplaceUnsupported.store(unsupported, std::memory_order_relaxed);
}

void setStageHook(StageHook hook)
{
    std::lock_guard lock(g_stageHookLock);
    // The flag is taken from the hook before the move, since a moved-from function object need not
    // say whether it was set. An empty hook switches the stages off again.
    g_stageHookSet.store(bool(hook), std::memory_order_relaxed);
    g_stageHook = std::move(hook);
}

int runStageHook(const char *stage, const QString &path)
{
    if (!g_stageHookSet.load(std::memory_order_relaxed))
        return 0;
    StageHook hook;
    {
        // Copied under the lock and run outside it, so the hook may itself do file work that
        // reaches another stage, or replace itself. The second test of `hook` covers a hook
        // removed between the flag check and the lock. A result of 0 means carry on; anything else
        // is the errno to report.
        std::lock_guard lock(g_stageHookLock);
        hook = g_stageHook;
    }
    return hook ? hook(stage, path) : 0;
}
} // namespace VLFileTesting
