/*
 * Records where the files of a save are, where they were and where their kept copies lie, and does
 * the file work that moves between these states. Copies are made first, by hard link or synced
 * copy, then renamed back over the originals, and the lists change only once the files have. Undo
 * copies go to a private folder, hidden ones beside the file and on the save's journal. The
 * waveform cache is told of each step, so its entries follow the files. The record takes no lock
 * of its own.
 */
#include "ZVSaveInfo.h"

#include "VLApplication.h"
#include "VLAudioFile.h"
#include "VLFile.h"
#include "VLPropertyList.h"
#include "VLStagedSave.h"
#include "VLValue.h"
#include "VLWaveformCache.h"
#include "ZVSaveJournal.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {

// These keys are the stored format: an archive written under other names no longer reads back.
const QString kCurrentPathsKey = QStringLiteral("currentPaths");
const QString kFormerPathsKey = QStringLiteral("formerPaths");
const QString kUndoPathsKey = QStringLiteral("undoPaths");
const QString kKeepingAction = QStringLiteral("Keeping a copy for undo");
const QString kRestoringAction = QStringLiteral("Restoring the files");
// Inside the Undo folder: originals a cancel could not put back, never emptied.
const QString kUnrestoredFolder = QStringLiteral("Unrestored");

// Appends while it checks, so a list that fails at its third element leaves two in `out`. Callers
// therefore read into a record they can throw away.
bool stringList(const QVariant &value, QStringList *out)
{
    if (!VLValue::isArray(value))
        return false;
    for (const QVariant &v : VLValue::toList(value)) {
        if (!VLValue::isString(v))
            return false;
        out->append(VLValue::toString(v));
    }
    return true;
}

// Makes `copy` a second, synced name of `path`'s contents: a hard link where both lie on
// one file system, else a copy flushed to disk.
bool keepCopy(const QString &path, const QString &copy, VLError *error)
{
    VLError e;
    if (VLFile::linkPath(path, copy, &e))
        return true;
    // Only the failures that mean "no link is possible here" lead to a copy: another file system,
    // links not permitted, or too many links to the file. Any other, such as a name already taken,
    // goes back to the caller as it is.
    if (e.code() != -EXDEV && e.code() != -EPERM && e.code() != -EMLINK)
        return VLSetError(error, e);
    if (!VLFile::copyPath(path, copy, error))
        return false;
    const auto file = VLFile::createWithPath(copy, error);
    if (!file || !file->synchronize(error)) {
        // A copy that may not have reached the disk cannot stand in for an original about to be
        // replaced, so it is removed and counts as a failure.
        VLFile::deleteFileAtPath(copy);
        return false;
    }
    return true;
}

} // namespace

void ZVSaveInfo::addCurrentPathsFromAudioFile(const VLAudioFile &audioFile)
{
    // A split file that names no channel files falls back to its single path, so at least one path
    // is added either way.
    const QStringList paths = audioFile.isInterleaved() ? QStringList() : audioFile.paths();
    if (paths.isEmpty())
        addCurrentPath(audioFile.path());
    else
        m_currentPaths.append(paths);
}

QString ZVSaveInfo::description() const
{
    return m_currentPaths.join(QStringLiteral(", ")) + QLatin1Char('\n') + m_formerPaths.join(QStringLiteral(", ")) +
           QLatin1Char('\n') + m_undoPaths.join(QStringLiteral(", "));
}

QVariantMap ZVSaveInfo::archive() const
{
    return {{kCurrentPathsKey, m_currentPaths}, {kFormerPathsKey, m_formerPaths}, {kUndoPathsKey, m_undoPaths}};
}

bool ZVSaveInfo::fromArchive(const QVariant &archive, ZVSaveInfo *info)
{
    if (!VLValue::isDictionary(archive))
        return false;
    const QVariantMap m = VLValue::toMap(archive);
    // Filled apart from `info`, which stays untouched when the archive is refused. A null `info`
    // makes this a mere check.
    ZVSaveInfo read;
    if (!stringList(m.value(kCurrentPathsKey), &read.m_currentPaths) ||
        !stringList(m.value(kFormerPathsKey), &read.m_formerPaths) ||
        !stringList(m.value(kUndoPathsKey), &read.m_undoPaths))
        return false;
    // A save may change the number of files (a split set made interleaved, or split), so
    // current and former may differ in length; each kept copy belongs to the former path
    // at its index, and copies out of step with them would put the wrong file back.
    if (!read.m_undoPaths.isEmpty() && read.m_undoPaths.size() != read.m_formerPaths.size())
        return false;
    if (info)
        *info = std::move(read);
    return true;
}

QVariantList ZVSaveInfo::archiveList(const ZVSaveInfoList &list)
{
    QVariantList out;
    for (const ZVSaveInfo &info : list)
        out.append(info.archive());
    return out;
}

QByteArray ZVSaveInfo::dataFromList(const ZVSaveInfoList &list)
{
    return VLPropertyList::toBinary(archiveList(list));
}

bool ZVSaveInfo::listFromData(const QByteArray &data, ZVSaveInfoList *list, VLError *error)
{
    const QVariant root = VLPropertyList::fromData(data, error);
    const auto bad = [error] {
        return VLSetError(error, VLError::errorWithReason(-5, QStringLiteral("Reading the undo list"),
                                                          QStringLiteral("The undo list is damaged.")));
    };
    // An invalid root means the bytes could not be parsed, and `error` was already handed to the
    // parser. A root that parsed but is no array gets the "damaged" error here.
    if (!VLValue::isArray(root))
        return root.isValid() ? bad() : false;
    ZVSaveInfoList read;
    for (const QVariant &element : VLValue::toList(root)) {
        ZVSaveInfo info;
        if (!fromArchive(element, &info))
            return bad();
        read.push_back(std::move(info));
    }
    if (list)
        *list = std::move(read);
    return true;
}

QString ZVSaveInfo::undoDirectory(VLError *error)
{
    const QString dir = VLApplication::sharedApplication()->supportDirectory() + QStringLiteral("/Undo");
    // Kept copies are the user's files: nobody else reads them. Every save asks, and making
    // the folder or its mode again is a write to the disk: only when they are not so.
    const QByteArray native = QFile::encodeName(dir);
    struct stat st;
    // All permission bits are compared, so a folder at 0755 goes on to the chmod below, which also
    // covers a folder that already existed with another mode.
    if (::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700)
        return dir;
    if (!VLFile::createDirectoryAtPath(dir, error))
        return {};
    if (::chmod(native.constData(), 0700) != 0) {
        VLSetError(error, VLError::posixError(errno, kKeepingAction, dir));
        return {};
    }
    return dir;
}

QStringList ZVSaveInfo::keepUnrestored(const QStringList &copies)
{
    QStringList kept;
    const QString folder = undoDirectory();
    const QString unrestored = folder.isEmpty() ? QString() : folder + QLatin1Char('/') + kUnrestoredFolder;
    const bool haveFolder = !unrestored.isEmpty() && VLFile::createDirectoryAtPath(unrestored);
    for (const QString &copy : copies) {
        const QString moved = haveFolder ? unrestored + QLatin1Char('/') + QFileInfo(copy).fileName() : QString();
        // An existing file of the same name is not replaced, since it may be the only original of
        // an earlier save. The copy then stays where it is and is answered under its old path, as
        // it is when the folder cannot be made.
        if (haveFolder && putFileAtPath(copy, moved, false)) {
            VLWaveformCache::moveEntry(copy, moved);
            kept.append(moved);
        } else {
            kept.append(copy);
        }
    }
    return kept;
}

bool ZVSaveInfo::emptyUndoDirectory(VLError *error)
{
    // The path is built here because undoDirectory() would create the folder. A missing folder
    // lists no names and counts as emptied.
    const QString folder = VLApplication::sharedApplication()->supportDirectory() + QStringLiteral("/Undo");
    bool ok = true;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (name == kUnrestoredFolder)
            continue;
        VLError e;
        const QString path = folder + QLatin1Char('/') + name;
        // A failed deletion does not stop the loop, so one stubborn file leaves the others still
        // removed.
        if (VLFile::deleteFileAtPath(path, &e)) {
            VLWaveformCache::removeEntryAtPath(path);
        } else if (VLFile::existsAtPath(path)) { // a sidecar goes with its file
            ok = false;
            VLSetError(error, e);
        }
    }
    return ok;
}

QString ZVSaveInfo::copyPathToUndo(const QString &path, VLError *error)
{
    const QString dir = undoDirectory(error);
    if (dir.isEmpty())
        return {};
    const QFileInfo info(path);
    // Only the last extension is split off: "take.1.wav" gives the stem "take.1_" and the suffix
    // ".wav", so the stamp lands between them and the copy keeps its file type.
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return keepCopyOfPath(path, QDir(dir).filePath(info.completeBaseName() + QLatin1Char('_')), suffix, nullptr,
                          error);
}

QString ZVSaveInfo::keepCopyOfPath(const QString &path, const QString &stem, const QString &suffix,
                                   ZVSaveJournal *journal, VLError *error)
{
    // Asked before a name is taken or listed, so a failure here leaves nothing to clean up.
    if (VLStagedSave::checkpointFails("undo-copy", path, kKeepingAction, error))
        return {};
    // Making the copy is what claims the candidate name; there is no separate check that it is
    // free.
    const QString copy = VLStagedSave::takeUniqueName(
        stem, suffix, [&path](const QString &candidate, VLError *e) { return keepCopy(path, candidate, e); }, journal,
        error);
    if (!copy.isEmpty())
        VLWaveformCache::copyEntry(path, copy);
    return copy;
}

bool ZVSaveInfo::copyCurrentPathsToUndo(VLError *error)
{
    return keepCopies([](const QString &path, VLError *e) { return copyPathToUndo(path, e); }, error);
}

bool ZVSaveInfo::keepHiddenCopies(ZVSaveJournal &journal, VLError *error)
{
    return keepCopies(
        [&journal](const QString &path, VLError *e) {
            // In the original's own folder a hard link is usually possible, and putting the copy
            // back is a rename within one folder. The path is absolute, so the journal's entry
            // does not depend on the working directory.
            const QString stem =
                QFileInfo(path).absolutePath() + QLatin1Char('/') + VLStagedSave::hiddenPrefix(VLStagedSave::Kind::Keep);
            return keepCopyOfPath(path, stem, {}, &journal, e);
        },
        error);
}

bool ZVSaveInfo::keepCopies(const std::function<QString(const QString &, VLError *)> &copyOf, VLError *error)
{
    // Gathered apart from the record: if the third of three copies fails, the first two are
    // deleted and the undo paths keep their old value. On success the old list is overwritten
    // without deleting the files it named, so a caller that still needs them must keep copies
    // through another record.
    QStringList copies;
    for (const QString &path : std::as_const(m_currentPaths)) {
        const QString copy = copyOf(path, error);
        if (copy.isEmpty()) {
            removeFilesAtPaths(copies);
            return false;
        }
        copies.append(copy);
    }
    m_undoPaths = copies;
    return true;
}

bool ZVSaveInfo::putFileAtPath(const QString &from, const QString &to, bool replace, VLError *error)
{
    // When `from` cannot be opened, nothing has been done to `to`.
    const auto file = VLFile::createWithPath(from, error);
    return file && VLStagedSave::commitFile(*file, to, replace, error);
}

bool ZVSaveInfo::undoCopiesExist(VLError *error) const
{
    for (const QString &path : m_undoPaths)
        if (!VLFile::existsAtPath(path))
            return VLSetError(error, VLError::posixError(ENOENT, kRestoringAction, path));
    // The count matters as much as the files: putUndoCopiesBack() indexes the undo paths by former
    // path, so two former paths with one copy must be refused here.
    return m_undoPaths.size() == m_formerPaths.size() ||
           VLSetError(error, VLError::errorWithReason(-5, kRestoringAction,
                                                      QStringLiteral("The record of the save is incomplete.")));
}

// Call undoCopiesExist() first. A former path may be overwritten only when it is also a current
// one; anything else found there is not part of this save and makes the step fail. Current files
// are removed last, after every former one is back. With former {a.wav} and current {a.L.wav,
// a.R.wav}, a.wav is moved into place without replacing, then both channel files go.
bool ZVSaveInfo::putUndoCopiesBack(VLError *error)
{
    for (int i = 0; i < m_formerPaths.size(); ++i) {
        const QString &former = m_formerPaths[i];
        if (!putFileAtPath(m_undoPaths[i], former, m_currentPaths.contains(former), error))
            return false;
        VLWaveformCache::moveEntry(m_undoPaths[i], former);
    }
    // Current files that no former one replaced: the other members of a set the save
    // made, which were not there before it.
    for (const QString &current : std::as_const(m_currentPaths))
        if (!m_formerPaths.contains(current))
            removeFilesAtPaths({current});
    return true;
}

bool ZVSaveInfo::restorePaths(VLError *error)
{
    if (m_undoPaths.isEmpty())
        return true;
    if (!undoCopiesExist(error))
        return false;
    if (!putUndoCopiesBack(error))
        return false;
    std::swap(m_currentPaths, m_formerPaths);
    // The copies were moved, not duplicated, so these names no longer lead to anything.
    m_undoPaths.clear();
    return true;
}

bool ZVSaveInfo::switchPaths(VLError *error)
{
    if (m_undoPaths.isEmpty())
        return VLSetError(error, VLError::errorWithReason(-1, kRestoringAction,
                                                          QStringLiteral("No copies of the files were kept.")));
    if (!undoCopiesExist(error))
        return false;
    // The new copies must exist before the old ones go back, as that replaces the current files.
    // They are kept through a second record because this one's undo paths still name the copies
    // about to be restored.
    ZVSaveInfo next(m_currentPaths, {}, {});
    if (!next.copyCurrentPathsToUndo(error))
        return false;
    if (!putUndoCopiesBack(error))
        return false;
    std::swap(m_currentPaths, m_formerPaths);
    // After the swap the former paths are the ones `next` copied, in the same order, so copy i
    // again belongs to former path i and the next call can reverse this one.
    m_undoPaths = next.m_undoPaths;
    return true;
}

void ZVSaveInfo::removeUndoPaths()
{
    removeFilesAtPaths(m_undoPaths);
    m_undoPaths.clear();
}

// Best effort: a missing path is skipped and a failed deletion is not reported, so a caller
// cleaning up after a failure keeps the error it already has.
void ZVSaveInfo::removeFilesAtPaths(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (!VLFile::existsAtPath(path))
            continue;
        VLFile::deleteFileAtPath(path);
        VLWaveformCache::removeEntryAtPath(path);
    }
}
