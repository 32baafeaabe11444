// VLAudioFileWriter: the saves. Every save goes through VLStagedSave: the files are staged
// under hidden names beside their destinations, then renamed onto their names.
#include "VLAudioFileWriter.h"

#include "VLApplicationLog.h"
#include "VLAudioFile.h"
#include "VLContainerTraits.h"
#include "VLFile.h"
#include "VLStagedSave.h"
#include "VLValue.h"
#include "VLWaveformCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>

namespace {

const QString kDomain = QStringLiteral("Writing");
const QString kSavingAction = QStringLiteral("Saving the audio file");

std::mutex g_hookMutex;
std::function<void(const QString &)> g_beforeRename; // g_hookMutex

void runBeforeRenameHook(const QString &destination)
{
    // The hook is copied under the lock and called after it is released. std::mutex is not
    // recursive, so a hook that calls setBeforeRenameHook would deadlock if it ran with the lock
    // held.
    std::function<void(const QString &)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_beforeRename;
    }
    if (hook)
        hook(destination);
}

// Whether `path` names the file open as `fd` (same device and inode).
bool namesOpenFile(const QString &path, int fd)
{
    // Uses lstat, not stat, so a symbolic link put at the path does not count as the open file
    // even when it points to it. If either call fails the answer is false, which makes deleteFiles
    // leave the path alone.
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The extension after the last dot of a file name ("00" of "1700000000000000.00").
QString temporaryExtension(const QString &path)
{
    return QFileInfo(path).suffix();
}

// The error codes are negated errno values. EEXIST is the answer for a taken file name, and
// ENOTEMPTY is one a folder rename can give when a filled folder holds the name.
bool isTaken(const VLError &e)
{
    return e.code() == -EEXIST || e.code() == -ENOTEMPTY;
}

VLError invalid(const QString &reason)
{
    return VLError::errorWithReason(VLAudioErrorInvalidArgument, kSavingAction, reason);
}

} // namespace

namespace VLAudioFileWriterTesting {
void setBeforeRenameHook(std::function<void(const QString &)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_beforeRename = std::move(hook);
}
} // namespace VLAudioFileWriterTesting

// True means refused, the reverse of the bool results of the saves. VLSetError returns false,
// hence the negations. A writer that failed earlier hands back its stored error, so the caller
// sees the first cause and not a complaint about the state.
bool VLAudioFileWriter::refuseUnfinished(const QString &action, VLError *error) const
{
    if (m_failed)
        return !VLSetError(error, m_error);
    if (m_state != State::Finished)
        return !VLSetError(error, VLError::errorWithReason(VLAudioErrorInvalidArgument, action,
                                                           QStringLiteral("The writer has not finished writing.")));
    return false;
}

// Stages every output file beside its destination, then renames each onto it: replacing
// (existsAction 0) or never replacing. A name taken meanwhile makes `renumber` pick the
// next number when it can (existsAction 1); every file takes that number, those already
// renamed included. On failure the files not yet at their destination go back.
bool VLAudioFileWriter::stageAndRename(const QStringList &initialDestinations, uint32_t existsAction,
                                       const std::function<std::optional<QStringList>()> &renumber,
                                       VLError *error)
{
    QStringList destinations = initialDestinations;
    // Taken before anything is staged: these are the paths rollBack returns to, and staging
    // changes what filePaths() gives.
    const QStringList originals = filePaths();
    const size_t n = m_files.size();
    std::vector<bool> finished(n, false);
    auto rollBack = [&] {
        for (size_t i = 0; i < n; ++i)
            if (!finished[i] && m_files[i]->path() != originals[int(i)]) {
                // Errors while going back are dropped so that the error that caused the rollback
                // is the one reported.
                VLError ignored;
                m_files[i]->setPath(originals[int(i)], &ignored);
            }
    };
    VLStagedSave save;
    VLError e;
    for (size_t i = 0; i < n; ++i) {
        // Staging in the destination's own folder keeps the later rename within one file system,
        // where it is a single step and not a copy.
        if (!save.stageFile(*m_files[i], QFileInfo(destinations[int(i)]).absolutePath(), &e)) {
            rollBack();
            return VLSetError(error, e);
        }
    }
    for (;;) {
        // One pass tries to rename every file. The first taken name ends the pass, and the whole
        // set then starts again under the next number, so a split set never ends up with mixed
        // numbers.
        bool collided = false;
        for (size_t i = 0; i < n && !collided; ++i) {
            const QString &destination = destinations[int(i)];
            // A file already on its destination is skipped, since a rename that never replaces
            // would find the name taken by the file itself.
            if (m_files[i]->path() == destination)
                continue;
            runBeforeRenameHook(destination);
            // Cleared for each attempt, because isTaken below must judge this rename and not an
            // error left from an earlier pass.
            e = VLError();
            if (VLStagedSave::commitFile(*m_files[i], destination, existsAction == 0, &e)) {
                finished[i] = true;
                continue;
            }
            // Only a taken name under existsAction 1 leads to another number. Under 0 the rename
            // replaces, and under 2 a taken name is a plain failure, as in saveToTempDirectory.
            if (!(isTaken(e) && existsAction == 1)) {
                rollBack();
                return VLSetError(error, e);
            }
            collided = true;
        }
        if (!collided)
            break;
        const std::optional<QStringList> next = renumber ? renumber() : std::nullopt;
        // The loops index destinations by file, so a list of another length cannot be used. An
        // empty renumber function ends here too, and the save fails with EEXIST.
        if (!next || next->size() != int(n)) {
            rollBack();
            return VLSetError(error, VLError::posixError(EEXIST, kSavingAction, destinations.first()));
        }
        destinations = *next;
        // Files renamed in the last pass have to move again. Say the first of two files took
        // number 1 and the second found it taken: both now go to number 2, and if that fails, the
        // first must go back as well, which rollBack does only for files not marked finished.
        std::fill(finished.begin(), finished.end(), false);
    }
    VLStagedSave::syncFolders(destinations);
    return true;
}

VLAudioFilename VLAudioFileWriter::outputName(VLAudioFilename name) const
{
    return outputNameWithExtension(std::move(name), formatExtension());
}

// The order of the tests matters: an interleaved writer has one file whatever the name suggests,
// then containers that name members by extension, and only then the dash scheme for a split set
// whose name asked for a single file. A split set with any other scheme keeps it. An empty
// optional is passed on as the extension unchanged.
VLAudioFilename VLAudioFileWriter::outputNameWithExtension(VLAudioFilename name,
                                                           const std::optional<QString> &extension) const
{
    const VLContainerTraits *row = traits();
    if (m_isInterleaved)
        name.setScheme(VLAudioFilename::SingleFile);
    else if (row && row->namesMembersByExtension)
        name.setScheme(VLAudioFilename::SchemeExtension);
    else if (name.scheme() == VLAudioFilename::SingleFile && m_files.size() > 1)
        name.setScheme(VLAudioFilename::SchemeDash); // members never share a name
    name.setNumberOfFiles(uint32_t(m_files.size()));
    name.setExtension(extension);
    return name;
}

bool VLAudioFileWriter::saveWithInstructions(const QVariantMap &instructions, VLError *error)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("saveWithInstructions"));
    if (refuseUnfinished(kSavingAction, error))
        return false;
    const QString path = VLValue::stringForKey(instructions, QStringLiteral("path"));
    if (path.isEmpty())
        return VLSetError(error, invalid(QStringLiteral("No destination path was given.")));
    // Later settings win: the format's extension, then forcedExtension, then ignoreExtension,
    // which removes even a forced one.
    std::optional<QString> extension = formatExtension();
    if (instructions.contains(QStringLiteral("forcedExtension")))
        extension = VLValue::stringForKey(instructions, QStringLiteral("forcedExtension"));
    if (VLValue::boolForKey(instructions, QStringLiteral("ignoreExtension")))
        extension = std::nullopt;
    const uint32_t existsAction = VLValue::uintForKey(instructions, QStringLiteral("existsAction"));
    // A Tidewell document is a folder with an extension of its own, so the extension chosen above
    // plays no part in it.
    if (isTidewell())
        return saveTidewellDocument(path, existsAction, false, nullptr, error);
    VLAudioFilename name = outputNameWithExtension(VLAudioFilename(path), extension);
    std::optional<QStringList> destinations = name.paths();
    // Shared with the lambda below, so a renumbering during the renames goes on with the same
    // counter as the search made here.
    uint32_t counter = 0;
    if (name.anyPathExists()) {
        if (existsAction == 1) {
            destinations = name.nextFreeNumber(&counter);
        } else if (existsAction == 2) {
            // Action 2 gives up the recording when the name is taken: the writer's own files are
            // deleted, the existing one stays, and the save counts as a success. After this the
            // writer has no files.
            deleteFiles();
            return true;
        }
    }
    if (!destinations)
        return VLSetError(error, VLError::posixError(EEXIST, kSavingAction, path));
    return stageAndRename(
        *destinations, existsAction,
        [&]() -> std::optional<QStringList> {
            if (existsAction != 1)
                return std::nullopt;
            return name.nextFreeNumber(&counter);
        },
        error);
}

bool VLAudioFileWriter::saveToPaths(const QStringList &destinations,
                                    const std::function<std::optional<QStringList>()> &renumber, VLError *error)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("saveToPaths"));
    if (refuseUnfinished(kSavingAction, error))
        return false;
    // stageAndRename looks up one destination per file by index, so the counts must agree before
    // it runs.
    if (destinations.size() != int(m_files.size()))
        return VLSetError(error, invalid(QStringLiteral("The destinations do not match the files.")));
    // Action 1 means nothing at the given paths is ever replaced. A taken name asks renumber for a
    // new list, and without one the save fails.
    return stageAndRename(destinations, 1, renumber, error);
}

bool VLAudioFileWriter::saveToPath(const QString &path)
{
    return saveWithInstructions({{QStringLiteral("path"), path}});
}

// Returns the path to open, or an empty string on failure. A failed rename shows an alert here,
// while an unfinished writer is refused without one.
QString VLAudioFileWriter::saveToTempDirectory()
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("saveToTempDirectory"));
    if (refuseUnfinished(kSavingAction, nullptr))
        return {};
    const QString base = QDir(m_tempDirectory).filePath(QStringLiteral("TWTemp_") + m_tempFileName);
    QStringList destinations;
    for (const auto &file : m_files)
        destinations.append(base + QLatin1Char('.') + temporaryExtension(file->path()));
    VLError e;
    // Action 2 neither replaces nor renumbers, so a name already taken in the temporary folder
    // makes the save fail.
    if (!stageAndRename(destinations, 2, {}, &e)) {
        e.alert();
        return {};
    }
    // For a split set the ".L" path below stands for the whole set; an interleaved writer returns
    // its one file.
    if (m_isInterleaved)
        return filePaths().last();
    // A Tidewell document opens from its property list.
    if (isTidewell())
        return base + QStringLiteral(".info");
    return base + QStringLiteral(".L");
}

// Returns bare file names relative to the folder, or an empty list on failure. The number is asked
// for without first testing the plain name, so a drop takes a numbered name even when the plain
// one is free.
QStringList VLAudioFileWriter::dropToPath(const QString &folder, const QString &filename)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("dropToPath:filename"));
    if (refuseUnfinished(kSavingAction, nullptr))
        return {};
    // Only the last suffix is cut: "a.b.wav" becomes "a.b", and the writer's own extension follows
    // it.
    const QString path = QDir(folder).filePath(QFileInfo(filename).completeBaseName());
    if (isTidewell()) {
        QString document;
        if (!saveTidewellDocument(path, 1, true, &document, nullptr))
            return {};
        return {QFileInfo(document).fileName()};
    }
    VLAudioFilename name = outputName(VLAudioFilename(path));
    uint32_t counter = 0;
    const std::optional<QStringList> destinations = name.nextFreeNumber(&counter);
    VLError e;
    if (!destinations || !stageAndRename(*destinations, 1, [&] { return name.nextFreeNumber(&counter); }, &e))
        return {};
    QStringList names;
    for (const QString &p : filePaths())
        names.append(QFileInfo(p).fileName());
    return names;
}

// The document folder "<base>[_nnn].tdwl" beside `path`'s name, holding the parts and the
// property list as "<base>[_nnn].00", ... and ".info". numberFirst: numbered names only
// (the drop); otherwise the plain name, then numbers when existsAction is 1. The folder
// is filled under a hidden name and put in place in one rename.
bool VLAudioFileWriter::saveTidewellDocument(const QString &path, uint32_t existsAction, bool numberFirst,
                                             QString *folder, VLError *error)
{
    const QFileInfo info(path);
    VLAudioFilename::Fields fields;
    fields.directory = info.absolutePath();
    // A name such as ".take" has nothing before its last dot, so the whole file name is used
    // instead of an empty stem.
    fields.filename = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    fields.extension = QStringLiteral("tdwl");
    VLAudioFilename name(fields);
    uint32_t counter = 0;
    if (numberFirst || name.anyPathExists()) {
        if (!numberFirst && existsAction == 2) {
            deleteFiles();
            return true;
        }
        // The returned list is not needed: nextFreeNumber also moves `name` itself to the number
        // found, and name.path() gives the numbered folder from here on.
        if ((numberFirst || existsAction == 1) && !name.nextFreeNumber(&counter))
            return VLSetError(error, VLError::posixError(EEXIST, kSavingAction, name.path()));
    }
    const bool replace = !numberFirst && existsAction == 0;

    VLStagedSave save;
    VLError e;
    const QString staging = save.stageFolder(fields.directory, &e);
    if (staging.isEmpty())
        return VLSetError(error, e);
    // Kept both for going back on failure and as the source of each part's extension.
    const QStringList originals = filePaths();
    // Moves every file into the staged folder under the document's stem.
    auto placeAll = [&] {
        // The stem is read from `name` at each call, so after a renumbering a second call renames
        // the parts inside the staged folder to match: "take_001.00" becomes "take_002.00".
        const QString stem = QFileInfo(name.path()).completeBaseName();
        for (size_t i = 0; i < m_files.size(); ++i) {
            const QString to = QDir(staging).filePath(stem + QLatin1Char('.') + temporaryExtension(originals[int(i)]));
            if (!m_files[i]->setPath(to, &e))
                return false;
        }
        return true;
    };
    auto fail = [&] {
        for (size_t i = 0; i < m_files.size(); ++i) {
            VLError ignored;
            // The parts must leave the staged folder before it is deleted below, or the recording
            // would go with it.
            m_files[i]->setPath(originals[int(i)], &ignored);
        }
        VLFile::deleteFileAtPath(staging);
        return VLSetError(error, e);
    };
    if (!placeAll() || VLStagedSave::checkpointFails("staged", staging, kSavingAction, &e))
        return fail();
    for (;;) {
        runBeforeRenameHook(name.path());
        e = VLError();
        if (VLStagedSave::commitFolder(staging, name.path(), replace, &e))
            break;
        const bool renumbers = !replace && (existsAction == 1 || numberFirst);
        if (!(isTaken(e) && renumbers))
            return fail();
        if (!name.nextFreeNumber(&counter)) {
            e = VLError::posixError(EEXIST, kSavingAction, name.path());
            return fail();
        }
        // The parts carry the document's number in their own names, so they are renamed before the
        // folder is tried again.
        if (!placeAll())
            return fail();
    }
    const QString target = name.path();
    // The folder rename moved the parts without going through their file objects, which still hold
    // paths in the staged folder. Each one is told its new path here.
    for (size_t i = 0; i < m_files.size(); ++i) {
        const QString now = QDir(target).filePath(QFileInfo(m_files[i]->path()).fileName());
        if (!m_files[i]->followFolderRename(now, &e))
            return VLSetError(error, e);
    }
    VLStagedSave::syncFolders({target});
    if (folder)
        *folder = target;
    return true;
}

void VLAudioFileWriter::deleteFiles()
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("delete"));
    // Writing must stop first, since the loop closes the files it writes to.
    stopAsyncWriting();
    for (const auto &file : m_files) {
        const QString path = file->path();
        // A file put back over the name after a failed save is not the writer's.
        const bool own = !file->isOpen() || namesOpenFile(path, file->fileDescriptor());
        // Closed only after the ownership test above, which needs the open descriptor.
        file->close();
        if (!own)
            continue;
        VLFile::deleteFileAtPath(path);
        VLWaveformCache::removeEntryAtPath(path);
    }
    m_files.clear();
}
