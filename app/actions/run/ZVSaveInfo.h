// ZVSaveInfo: the record of one in-place save of one audio file, which cancel, undo and
// redo use to put files back.
//
// Three path lists: currentPaths (where the audio file's files are now: the one
// interleaved file, or channel i of a split set at index i), formerPaths (where its files
// were before the last change) and undoPaths (the kept copy of former path i at index i,
// in the support folder's "Undo" folder, 0700). A save that changes the number of files
// (interleaved to split, or back) leaves current and former of different lengths; putting
// the former files back removes the current ones that none of them replaced.
//
// Rules that keep files safe:
// - Kept copies are made before anything is replaced (a hard link on the same file
//   system, else a copy that is synced), the sidecar and the waveform-cache entry along;
//   a copy that fails removes the copies made so far and changes nothing.
// - restorePaths and switchPaths touch nothing until every kept copy is there (a record
//   missing one is left as it is and the failure reported); each file is then put back
//   with one rename over its name, so a path always holds a complete file.
//
// Any thread; the file operations go through VLFile.
#pragma once

#include "VLError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

class VLAudioFile;
class ZVSaveInfo;
class ZVSaveJournal;

using ZVSaveInfoList = std::vector<ZVSaveInfo>;

class ZVSaveInfo {
public:
    ZVSaveInfo() = default;
    ZVSaveInfo(QStringList current, QStringList former, QStringList undo)
        : m_currentPaths(std::move(current)), m_formerPaths(std::move(former)), m_undoPaths(std::move(undo))
    {
    }
    bool operator==(const ZVSaveInfo &) const = default;

    const QStringList &currentPaths() const { return m_currentPaths; }
    const QStringList &formerPaths() const { return m_formerPaths; }
    const QStringList &undoPaths() const { return m_undoPaths; }
    void addCurrentPath(const QString &path) { m_currentPaths.append(path); }
    // The audio file's path when it is interleaved, else the path of every channel file.
    void addCurrentPathsFromAudioFile(const VLAudioFile &audioFile);
    // The first path of a list, or empty.
    QString currentLeadPath() const { return m_currentPaths.value(0); }
    QString formerLeadPath() const { return m_formerPaths.value(0); }
    // The three lists, one per line.
    QString description() const;

    // --- Archive: {"currentPaths", "formerPaths", "undoPaths"} -------------------------------
    QVariantMap archive() const;
    // False for anything but a dictionary of three string arrays whose undo paths are
    // empty or one per former path.
    static bool fromArchive(const QVariant &archive, ZVSaveInfo *info);
    // The undo list as a binary property list of archives, and back (an element that is
    // no record makes the whole list fail: an undo step never half-applies).
    static QVariantList archiveList(const ZVSaveInfoList &list);
    static QByteArray dataFromList(const ZVSaveInfoList &list);
    static bool listFromData(const QByteArray &data, ZVSaveInfoList *list, VLError *error = nullptr);

    // --- File operations ----------------------------------------------------------------------
    // Kept copies of every current path, recorded as the undo paths. Nothing is kept when
    // one fails.
    bool copyCurrentPathsToUndo(VLError *error = nullptr);
    // Hidden kept copies beside every current path (".zarvo-keep-<stamp>", made the same
    // way), each on `journal` before it is made, recorded as the undo paths: what a save
    // without undo puts back when it fails part way and removes when it is done. Nothing
    // is kept when one fails.
    bool keepHiddenCopies(ZVSaveJournal &journal, VLError *error = nullptr);
    // Cancel: puts the kept copies back over the current files (former and current
    // swap, the undo paths empty). A record without kept copies is left unchanged and
    // answers true: there is nothing to restore from.
    bool restorePaths(VLError *error = nullptr);
    // Undo and redo: keeps copies of the current files, puts the kept copies back; former
    // and current swap, the undo paths name the new copies. Twice gives the first state.
    bool switchPaths(VLError *error = nullptr);
    // Whether the record has a kept copy of every file and all of them still exist; an
    // undo step is only made of such records.
    bool hasCompleteUndoCopies(VLError *error = nullptr) const { return !m_undoPaths.isEmpty() && undoCopiesExist(error); }
    // Deletes the kept copies and empties the list.
    void removeUndoPaths();
    // Deletes each path that exists (sidecar and cache entry along).
    static void removeFilesAtPaths(const QStringList &paths);

    // A kept copy of `path` in the Undo folder named "<name>_<microseconds>[.<ext>]";
    // empty with the error when it cannot be made.
    static QString copyPathToUndo(const QString &path, VLError *error = nullptr);
    // The support folder's "Undo" folder, made (0700) when missing; empty on failure.
    static QString undoDirectory(VLError *error = nullptr);
    // Kept copies that a cancel could not put back are the only originals left: they move
    // to the Undo folder's "Unrestored" folder, which emptying the Undo folder leaves
    // alone. Answers where each copy now lies (one that cannot be moved stays, and is
    // named where it is).
    static QStringList keepUnrestored(const QStringList &copies);
    // Empties the Undo folder (at launch, at quit, and when the user flushes undo), all
    // but its "Unrestored" folder: only the user removes what lies there.
    static bool emptyUndoDirectory(VLError *error = nullptr);
    // Puts `from` in the place of `to` in one rename (the sidecar follows); `from` is gone
    // afterwards. When `replace` is false an existing `to` is a failure.
    static bool putFileAtPath(const QString &from, const QString &to, bool replace, VLError *error = nullptr);

private:
    // A kept copy of `path` named stem + <microseconds> + suffix (a later stamp when the
    // name is taken), listed on `journal` first when there is one; empty on failure.
    static QString keepCopyOfPath(const QString &path, const QString &stem, const QString &suffix,
                                  ZVSaveJournal *journal, VLError *error);
    // A copy of every current path as the undo paths, or none.
    bool keepCopies(const std::function<QString(const QString &, VLError *)> &copyOf, VLError *error);
    // Whether every kept copy exists (the error names the first missing one).
    bool undoCopiesExist(VLError *error) const;
    // Kept copy i over former path i (one rename where it is the current path too; else
    // moved there and the current file removed).
    bool putUndoCopiesBack(VLError *error);

    QStringList m_currentPaths;
    QStringList m_formerPaths;
    QStringList m_undoPaths;
};
