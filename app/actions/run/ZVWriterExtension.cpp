#include "ZVWriterExtension.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLApplicationLog.h"
#include "VLFile.h"
#include "VLPrompt.h"
#include "VLStagedSave.h"
#include "VLWaveformCache.h"
#include "ZVSaveJournal.h"
#include "ZVStrings.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLogDomain = QStringLiteral("ZVSave");
const QString kSavingAction = QStringLiteral("Saving the file");

// Refuses a writer that failed or never finished, removing its files.
bool refuseUnfinished(VLAudioFileWriter &writer, VLError *error)
{
    if (writer.hasEnded() && !writer.hasFailed())
        return false;
    VLSetError(error, writer.hasFailed()
                          ? writer.error()
                          : VLError::errorWithReason(-2, kSavingAction,
                                                     QStringLiteral("The writer has not finished writing.")));
    writer.deleteFiles();
    return true;
}

// The alert for a new name that another file holds, then its save panel. The path to
// use (the proposed one or the chosen one), or empty when the user cancelled.
QString confirmTarget(const QString &target, const std::optional<QString> &extension)
{
    VLPrompt alert;
    alert.style = VLPrompt::Style::Warning;
    alert.messageText = ZVStrings::localizedStringWithName(QString::fromLatin1(kZVFileExistsAlert),
                                                           QFileInfo(target).fileName());
    alert.informativeText = ZVStrings::localizedString(QStringLiteral("File Exists Message"));
    alert.buttons = {ZVStrings::localizedString(QStringLiteral("Rename")),
                     ZVStrings::localizedString(QStringLiteral("Cancel"))};
    alert.identifier = QString::fromLatin1(kZVFileExistsAlert);
    if (VLPrompts::run(alert) != 0)
        return {};
    VLPathRequest panel;
    panel.save = true;
    panel.chooseFiles = true;
    panel.identifier = QString::fromLatin1(kZVFileExistsAlert);
    panel.suggestedName = target;
    if (extension && !extension->isEmpty())
        panel.fileTypes = {*extension};
    QString chosen = VLPrompts::requestPath(panel);
    if (chosen.isEmpty())
        return {};
    chosen = VLFile::conformPath(chosen);
    if (extension && !extension->isEmpty() && QFileInfo(chosen).suffix() != *extension)
        chosen += QLatin1Char('.') + *extension;
    return chosen;
}

// Moves each writer file to a hidden name in its target's folder, synced: after this the
// commit is renames only. Each name is on the journal before a file takes it.
bool stage(VLAudioFileWriter &writer, const QStringList &targets, VLStagedSave &save, VLError *error)
{
    const auto &files = writer.files();
    for (size_t i = 0; i < files.size(); ++i)
        if (!save.stageFile(*files[i], QFileInfo(targets[int(i)]).absolutePath(), error))
            return false;
    return true;
}

// After a rename failed part way: each target already renamed gets back what it held,
// newest first: the kept copy of the file it replaced, or (a new name) nothing, the
// source still being at its own name. Whether every one was put back.
bool putBackCommitted(const QStringList &committed, const std::vector<bool> &replace, const QStringList &oldPaths,
                      const ZVSaveInfo &kept, const ZVSaveInfo &others)
{
    for (qsizetype i = committed.size() - 1; i >= 0; --i) {
        const QString &target = committed[i];
        if (!replace[size_t(i)]) {
            ZVSaveInfo::removeFilesAtPaths({target});
            continue;
        }
        const qsizetype j = oldPaths.indexOf(target);
        const QString copy = j >= 0 ? kept.undoPaths().value(j)
                                    : others.undoPaths().value(others.currentPaths().indexOf(target));
        VLError ignored;
        if (copy.isEmpty() || !ZVSaveInfo::putFileAtPath(copy, target, true, &ignored))
            return false;
        VLWaveformCache::moveEntry(copy, target);
    }
    return true;
}

// Gives each staged file the mode and owner of the file it replaces (the lead file for
// members a split made), so that a save never changes who may read or write the file.
// An owner this user may not give is left as it is.
bool keepModeAndOwner(VLAudioFileWriter &writer, const QStringList &oldPaths, VLError *error)
{
    const auto &files = writer.files();
    for (size_t i = 0; i < files.size(); ++i) {
        struct stat old {};
        const QString from = oldPaths.value(int(i), oldPaths.value(0));
        if (::stat(QFile::encodeName(from).constData(), &old) != 0)
            continue; // nothing there to take after
        const QByteArray staged = QFile::encodeName(files[i]->path());
        // Each change is a write to the disk: none where the staged file already agrees.
        struct stat now {};
        if (::stat(staged.constData(), &now) != 0)
            return VLSetError(error, VLError::posixError(errno, kSavingAction, files[i]->path()));
        if ((now.st_mode & 0777) != (old.st_mode & 0777) && ::chmod(staged.constData(), old.st_mode & 0777) != 0)
            return VLSetError(error, VLError::posixError(errno, kSavingAction, files[i]->path()));
        if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
            ::chown(staged.constData(), old.st_uid, old.st_gid) != 0 && errno != EPERM)
            return VLSetError(error, VLError::posixError(errno, kSavingAction, files[i]->path()));
    }
    return true;
}

} // namespace

bool mayReplaceFile(const QString &path, VLError *error)
{
    // The stage hook lets tests, which run as root, play a user whom the mode binds.
    int err = VLFileTesting::runStageHook("write-access", path);
    if (err == 0 && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        err = errno;
    if (err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY)
        return VLSetError(error, VLError::posixError(err, kSavingAction, path));
    return true;
}

QString saveNewFileToPath(VLAudioFileWriter &writer, const QString &path, bool forceCounting, VLError *error,
                          uint32_t *firstNumber)
{
    if (refuseUnfinished(writer, error))
        return {};
    VLAudioFilename name = writer.outputName(VLAudioFilename(VLFile::conformPath(path)));
    uint32_t next = firstNumber ? std::max<uint32_t>(*firstNumber, 1) : 1;
    std::optional<QStringList> paths = name.paths();
    if (forceCounting || name.anyPathExists())
        paths = name.nextFreeNumber(&next);
    const auto renumber = [&]() { return name.nextFreeNumber(&next); };
    if (!paths) {
        VLSetError(error, VLError::posixError(EEXIST, kSavingAction, path));
    } else if (!VLStagedSave::checkpointFails("new-file", paths->value(0), kSavingAction, error) &&
               writer.saveToPaths(*paths, renumber, error)) {
        if (firstNumber)
            *firstNumber = next;
        return writer.filePath();
    }
    writer.deleteFiles();
    return {};
}

std::optional<ZVSaveInfo> saveInPlaceOf(VLAudioFileWriter &writer, const VLAudioFile &file, bool undo,
                                        VLError *error)
{
    if (refuseUnfinished(writer, error))
        return std::nullopt;
    const auto fail = [&writer](std::initializer_list<ZVSaveInfo *> copies) {
        for (ZVSaveInfo *kept : copies)
            kept->removeUndoPaths();
        writer.deleteFiles();
        return std::nullopt;
    };
    if (!file.filename()) {
        VLSetError(error, VLError::errorWithReason(-2, kSavingAction, QStringLiteral("The file has no name.")));
        return fail({});
    }
    ZVSaveInfo source;
    source.addCurrentPathsFromAudioFile(file);
    const QStringList oldPaths = source.currentPaths();
    for (const QString &old : oldPaths)
        if (!mayReplaceFile(old, error))
            return fail({});

    // 1. Names, and the user's answers for names another file holds, before any change.
    const VLAudioFilename name = writer.outputName(file.filename()->copy());
    // One name per file the writer made: a split set's name record made a single file
    // still counts its members.
    QStringList targets = name.paths().mid(0, qsizetype(writer.files().size()));
    if (size_t(targets.size()) != writer.files().size()) {
        VLSetError(error, VLError::errorWithReason(-2, kSavingAction, QStringLiteral("The files have no names.")));
        return fail({});
    }
    std::vector<bool> replace(size_t(targets.size()), false);
    for (int i = 0; i < targets.size(); ++i) {
        if (oldPaths.contains(targets[i])) {
            replace[size_t(i)] = true;
            continue;
        }
        if (!VLFile::existsAtPath(targets[i]))
            continue;
        const QString chosen = confirmTarget(targets[i], name.extension());
        if (chosen.isEmpty())
            return fail({}); // the user's cancel: no error
        targets[i] = chosen;
        // An existing file the user chose in the panel is one they agreed to replace.
        replace[size_t(i)] = oldPaths.contains(chosen) || VLFile::existsAtPath(chosen);
    }

    // 2. Copies of every file a rename will replace, before anything moves: the source's
    // for undo (without undo, hidden ones beside them), hidden ones of other files the
    // user chose to replace. They put the set back when a later rename fails. Hidden
    // names go on the journal first, so that a crash leaves none behind for good. Without
    // undo a save of one file needs none of its own: its one rename happens or leaves the
    // file as it was.
    ZVSaveJournal journal;
    ZVSaveInfo kept = source;
    if (undo ? !kept.copyCurrentPathsToUndo(error) : targets.size() > 1 && !kept.keepHiddenCopies(journal, error))
        return fail({});
    QStringList otherPaths;
    for (int i = 0; i < targets.size(); ++i)
        if (replace[size_t(i)] && !oldPaths.contains(targets[i]) && !otherPaths.contains(targets[i]))
            otherPaths.append(targets[i]);
    ZVSaveInfo others(otherPaths, {}, {});
    if (!others.keepHiddenCopies(journal, error))
        return fail({&kept});

    // 3. The new files synced and staged beside their targets.
    VLStagedSave save(&journal);
    if (!stage(writer, targets, save, error) || !keepModeAndOwner(writer, oldPaths, error))
        return fail({&kept, &others});

    // 4. One rename over each name; a new name never replaces anything it was not meant to.
    const auto &files = writer.files();
    int committed = 0;
    for (; committed < targets.size(); ++committed) {
        if (!VLStagedSave::commitFile(*files[size_t(committed)], targets[committed], replace[size_t(committed)],
                                      error))
            break;
    }
    if (committed < targets.size()) {
        if (putBackCommitted(targets.mid(0, committed), replace, oldPaths, kept, others))
            return fail({&kept, &others});
        // Copies that could not be put back stay, and off the journal, rather than be lost.
        const QStringList left = kept.undoPaths() + others.undoPaths();
        journal.forget(left);
        VL_LOG_WARNING(kLogDomain, nullptr,
                       QStringLiteral("a failed save could not put back every file; copies kept: %1")
                           .arg(left.join(QStringLiteral(", "))));
        return fail({});
    }
    for (const QString &old : oldPaths)
        if (!targets.contains(old)) {
            VLStagedSave::keepReplacedUntilSynced(old);
            ZVSaveInfo::removeFilesAtPaths({old});
        }
    // The copies kept only to put files back have done their work.
    if (!undo)
        kept.removeUndoPaths();
    others.removeUndoPaths();
    VLStagedSave::syncFolders(targets);
    return ZVSaveInfo(targets, oldPaths, undo ? kept.undoPaths() : QStringList());
}
