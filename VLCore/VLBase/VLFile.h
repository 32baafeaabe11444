// Files: an open file for random access at 64-bit positions, and the path operations
// that every part of the program goes through (exists, create, copy, move, delete,
// list, dates, type and creator codes).
//
// Rules that hold for every path operation:
// - Paths may start with "~" (expanded with VLPaths::expandTilde).
// - Nothing is ever overwritten silently: new files are created with O_EXCL, moves use
//   renameat2(RENAME_NOREPLACE), copies refuse an existing destination. A move across
//   file systems copies, syncs, then removes the source; a failure half-way removes the
//   partial copy and leaves the source as it was.
// - A file "dir/name" may carry its resource fork in an AppleDouble sidecar "dir/._name";
//   move, copy, delete, trash and setPath take the sidecar along.
// - Failures answer false (or an empty value) and fill the optional error: a posix error
//   (VLError::posixError, code -errno, with the path in its reason) where errno tells
//   what went wrong, otherwise an error of the VLBase domain (VLBaseError codes -1 not
//   found, -2 cannot read, -3 cannot write, -4 exists).
//
// An open VLFile is used by one thread at a time (its current position is plain state);
// the static operations may be called from any thread.
#pragma once

#include "VLError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <memory>
#include <vector>

class VLFile {
public:
    // Opens an existing regular file: read-write when the file and its volume permit it,
    // otherwise read-only (see isWritable). Null with the error when it cannot be opened.
    static std::shared_ptr<VLFile> createWithPath(const QString &path, VLError *error = nullptr);
    // Opens an existing regular file read-only: for readers, whose closing must not tell
    // the folder's watchers that the file was written.
    static std::shared_ptr<VLFile> createForReadingWithPath(const QString &path, VLError *error = nullptr);
    virtual ~VLFile();

    VLFile(const VLFile &) = delete;
    VLFile &operator=(const VLFile &) = delete;

    // --- The open file ----------------------------------------------------------------

    // The absolute path the file was opened with or last moved to.
    const QString &path() const { return m_path; }
    // Renames the open file (the handle stays open) under the move rules of movePath,
    // sidecar included; on failure the file keeps its path.
    virtual bool setPath(const QString &path, VLError *error = nullptr);
    // Moves the open file onto `path` in one step, replacing a file there: whoever opens
    // `path` finds the old file or the new one, never neither. Across file systems the file
    // is first copied beside `path` under a unique hidden name and synced. The sidecar does
    // not follow. On failure the file keeps its path and `path` is untouched.
    virtual bool replacePath(const QString &path, VLError *error = nullptr);
    bool isWritable() const { return m_writable; }
    bool isOpen() const { return m_fd >= 0; }
    int fileDescriptor() const { return m_fd; }

    // The length in bytes, -1 on failure.
    qint64 length(VLError *error = nullptr) const;
    // Truncates or extends (with zeros) the file; the current position is unchanged.
    bool setLength(qint64 length, VLError *error = nullptr);

    // The current position, where the reads and writes without a position happen.
    qint64 position() const { return m_position; }
    // Positions beyond the end are allowed: a write there leaves a hole of zeros.
    bool seek(qint64 position, VLError *error = nullptr);
    bool moveToEnd(VLError *error = nullptr);

    // Reads up to `length` bytes at the current position and advances past them.
    // Answers the number read (fewer at the end of the file, 0 at or past it), or -1
    // with the error when the read itself fails.
    qint64 readBuffer(void *buffer, qint64 length, VLError *error = nullptr);
    // The same at `position`, leaving the current position alone.
    qint64 readBufferFromPosition(void *buffer, qint64 length, qint64 position,
                                  VLError *error = nullptr);
    // Reads up to `length` bytes at the current position (the result is shorter at the
    // end of the file; no more is allocated than the file holds). A null QByteArray on
    // failure; a non-null, possibly empty one on success.
    QByteArray readDataOfLength(qint64 length, VLError *error = nullptr);
    QByteArray readDataFromPosition(qint64 position, qint64 length, VLError *error = nullptr);

    // Writes all bytes at the current position and advances past them.
    bool writeBuffer(const void *buffer, qint64 length, VLError *error = nullptr);
    bool writeBufferToPosition(const void *buffer, qint64 length, qint64 position,
                               VLError *error = nullptr);
    bool writeData(const QByteArray &data, VLError *error = nullptr);
    // Writes the pieces one after another at the current position, as one write (one
    // vectored system call while the kernel takes them whole), and advances past them:
    // a chunk's header and body need no joined copy.
    bool writeDataPieces(std::initializer_list<QByteArrayView> pieces, VLError *error = nullptr);
    bool writeDataPieces(std::span<const QByteArrayView> pieces, VLError *error = nullptr);
    bool writeDataToPosition(const QByteArray &data, qint64 position, VLError *error = nullptr);

    // Integers at a position in raw host byte order (callers swap, see VLByteOrder.h);
    // the current position is unchanged. A read short of the value's size is a failure
    // (VLBaseError -2) and leaves *value untouched.
    bool readInt8Value(qint64 position, uint8_t *value, VLError *error = nullptr);
    bool readInt16Value(qint64 position, uint16_t *value, VLError *error = nullptr);
    bool readIntValue(qint64 position, uint32_t *value, VLError *error = nullptr);
    bool readInt64Value(qint64 position, uint64_t *value, VLError *error = nullptr);
    bool writeInt8Value(uint8_t value, qint64 position, VLError *error = nullptr);
    bool writeInt16Value(uint16_t value, qint64 position, VLError *error = nullptr);
    bool writeIntValue(uint32_t value, qint64 position, VLError *error = nullptr);
    bool writeInt64Value(uint64_t value, qint64 position, VLError *error = nullptr);

    // Flushes the file's data and metadata to the disk (fsync).
    bool synchronize(VLError *error = nullptr);
    // Closes the handle; every later operation on the file fails. The destructor closes
    // a file that is still open.
    bool close(VLError *error = nullptr);

    // The file's type and creator codes (0 when it has none).
    uint32_t typeCode() const;
    uint32_t creatorCode() const;

    // --- Path operations ----------------------------------------------------------------

    // Whether something exists at the path (symbolic links followed).
    static bool existsAtPath(const QString &path);
    static bool existsAtPath(const QString &path, bool *isDirectory);
    static bool directoryExistsAtPath(const QString &path);
    // Whether something exists at any of the paths.
    static bool existsAtAnyPath(const QStringList &paths);

    // Creates an empty file; an existing file is a failure and is left untouched.
    static bool createFileAtPath(const QString &path, VLError *error = nullptr);
    // Creates a file that must not exist yet and opens it for writing (close-on-exec, never
    // a controlling terminal): the descriptor, or -1 with errno set. Every file this library
    // creates goes through here, so that the "create" step of the stage hook reaches them all.
    static int createExclusive(const QByteArray &path, unsigned mode = 0666, bool readable = false);
    // Creates a folder and the folders above it; an existing folder is success.
    static bool createDirectoryAtPath(const QString &path, VLError *error = nullptr);
    // Copies a file or a folder tree (symbolic links as links), with permissions, times
    // and extended attributes. An existing destination is a failure.
    static bool copyPath(const QString &from, const QString &to, VLError *error = nullptr);
    // Moves or renames a file or folder; never replaces an existing destination. A
    // rename that changes only letter case works when both names are the same file.
    static bool movePath(const QString &from, const QString &to, VLError *error = nullptr);
    // A second name for a file (a hard link), the sidecar linked along. An existing
    // destination is a failure (EEXIST), so is another file system (EXDEV).
    static bool linkPath(const QString &from, const QString &to, VLError *error = nullptr);
    // Deletes a file, or a folder with everything inside it.
    static bool deleteFileAtPath(const QString &path, VLError *error = nullptr);
    // Deletes everything inside a folder; the folder stays.
    static bool emptyDirectoryAtPath(const QString &path, VLError *error = nullptr);
    // Moves the item to the user's trash (the freedesktop trash).
    static bool trashPath(const QString &path, VLError *error = nullptr);

    // The length of a file in bytes; 0 (with the error) when it cannot be read.
    static qint64 lengthOfFileAtPath(const QString &path, VLError *error = nullptr);
    // The bytes of every file inside a folder and its subfolders (hidden ones and
    // sidecars included; symbolic links not followed); 0 for a missing folder.
    static uint64_t sizeOfDirectoryAtPath(const QString &path);
    // Local times, to the millisecond; invalid (with the error) when they cannot be read.
    // The creation date is the birth time where the file system records one, else the
    // modification date.
    static QDateTime modificationDateOfFileAtPath(const QString &path, VLError *error = nullptr);
    static QDateTime creationDateOfFileAtPath(const QString &path, VLError *error = nullptr);

    // The names inside a folder, without "." and "..", in the order the original file
    // system listed them: case-insensitive, byte order breaking ties. A sidecar "._name"
    // beside its "name" is part of that file and is not listed. Empty for a missing folder.
    static QStringList contentsOfDirectoryAtPath(const QString &path, VLError *error = nullptr);

    // Type and creator codes, kept in the "user.com.apple.FinderInfo" extended
    // attribute (type at bytes 0-3, creator at 4-7, big-endian; other bytes kept). Where
    // the file system has no extended attributes they read as 0 and writing does nothing.
    static uint32_t typeCodeAtPath(const QString &path);
    static uint32_t creatorCodeAtPath(const QString &path);
    static bool setTypeCode(uint32_t code, const QString &path, VLError *error = nullptr);
    static bool setCreatorCode(uint32_t code, const QString &path, VLError *error = nullptr);
    // Both at once: one read and one write of the attribute.
    static bool setTypeAndCreatorCodes(uint32_t type, uint32_t creator, const QString &path,
                                       VLError *error = nullptr);

    static bool isReadOnlyVolumeAtPath(const QString &path);
    // Absolute, tilde expanded, with "." and ".." and doubled separators resolved
    // (symbolic links are not resolved).
    static QString conformPath(const QString &path);
    // "dir/name" -> "dir/._name", the AppleDouble sidecar that holds a resource fork.
    static QString sidecarPathForPath(const QString &path);

    // --- Unique names -------------------------------------------------------------------

    // Creates a new empty file in a folder named prefix + a time stamp (microseconds since
    // 1970, no decimals) + "." + extension (no dot when the extension is empty), and
    // answers its path. A name that is taken is made again with a later stamp, so two
    // names made in the same microsecond never collide. Empty with the error on failure.
    static QString uniqueFileInDirectory(const QString &directory, const QString &prefix,
                                         const QString &extension, VLError *error = nullptr);
    // The same for a set of files that share one stamp (a writer's ".00", ".01", ...):
    // all are created, or none.
    // With `descriptors`, the files stay open for reading and writing, one descriptor per
    // path in order, for the caller to adopt or close.
    static QStringList uniqueFilesInDirectory(const QString &directory, const QString &prefix,
                                              const QStringList &extensions,
                                              VLError *error = nullptr,
                                              std::vector<int> *descriptors = nullptr);
    // The clock of the time stamps, in microseconds since 1970. Tests set their own;
    // an empty function restores the system clock.
    using MicrosecondClock = std::function<qint64()>;
    static void setMicrosecondClock(MicrosecondClock clock);
    static qint64 currentMicroseconds();

    // Whether an error came from the file layer (a posix error or the VLBase domain)
    // rather than from a parser; and whether it says that nothing is at the path.
    static bool isFileError(const VLError &error);
    static bool isNotFoundError(const VLError &error);

protected:
    VLFile() = default;
    // Opens the file; the factories of subclasses call it on the object they made.
    virtual bool initWithPath(const QString &path, VLError *error);
    // Takes a descriptor of a regular file this process just created (still empty) for
    // reading and writing at the absolute, conformed `path`, instead of opening the file
    // again. Until the file is renamed or closed, its length is the end of what this
    // object wrote, without asking the file system.
    void adoptDescriptor(int fd, const QString &path);
    // For changes made by path (extended attributes): the next synchronize syncs them.
    void noteUnsynced() { m_unsynced = true; }

private:
    bool openAtPath(const QString &path, bool wantWrite, VLError *error);
    // knownLength: the file's length when only this object writes it (-1: ask fstat).
    void takeDescriptor(int fd, bool writable, const QString &path, qint64 knownLength);
    // After a write that ended at `end` (or failed midway: the length is asked again).
    void noteWritten(bool written, qint64 end);
    bool checkOpen(const QString &action, VLError *error) const;
    bool writeAt(const void *buffer, qint64 length, qint64 position, VLError *error);
    bool checkWritable(qint64 length, qint64 position, VLError *error) const;

    int m_fd = -1;
    bool m_writable = false;
    // Cleared by a sync, set by every write through this object: a save syncs what the
    // writer synced already without a second wait.
    bool m_unsynced = true;
    qint64 m_position = 0;
    QString m_path;
    // The length of a file this object created and alone writes; -1 to ask the file system.
    qint64 m_knownLength = -1;
};

// Test support: makes moves behave as on a file system that refuses RENAME_NOREPLACE,
// so that the link-then-unlink fallback can be exercised.
namespace VLFileTesting {
void setRenameNoReplaceUnsupported(bool unsupported);

// A hook run at the named steps of file writes and saves: "create" (each new file),
// "write" (each sequential write of an open file), "write-at" (each positioned write),
// "copy" (each block a copy writes), and the steps that saves announce
// through runStageHook. It may stop the process there (a crash test), or answer an errno
// that makes the step fail as if the disk had refused it; 0 goes on. Empty: no hook.
using StageHook = std::function<int(const char *stage, const QString &path)>;
void setStageHook(StageHook hook);
// Runs the hook (0 when none is set); cheap when none is set.
int runStageHook(const char *stage, const QString &path);
} // namespace VLFileTesting
