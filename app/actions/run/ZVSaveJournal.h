// ZVSaveJournal: the record of the hidden files a save makes beside the user's files (its
// staged new files and document folders, resource forks on their way, the copies it keeps
// to put back on a failure), so that the ones a killed process leaves behind are removed
// at the next launch. It is the journal of every VLStagedSave in the application
// (installJournal), and the in-place saves use one of their own.
//
// One record per save: a property list in the support folder's "Journal" folder,
// written atomically before each hidden file is made (a file that exists is always
// listed) and removed when the save ends. A record also lists the folders where file
// moves may make hidden intermediate copies of their own, with the time it began, and
// the folders where a run's new files are staged (one record for the whole run, written
// once per folder): every hidden save name made there since then is the run's.
//
// recoverInterruptedSaves() deletes what earlier records list and is still there: only
// regular files and folders (never links) with the hidden names of saves (VLStagedSave's
// one family), never a path a save renamed its new file to (that one holds a whole file)
// and never an undo copy, whose names are not hidden.
//
// A journal is used by the thread that saves; recovery runs at launch on any thread and
// passes over the records of saves this process is still making.
#pragma once

#include "VLError.h"
#include "VLStagedSave.h"

#include <QString>
#include <QStringList>

class ZVSaveJournal : public VLStagedSave::Journal {
public:
    // The record's file is made at the first record() call.
    ZVSaveJournal();
    // Ends the record.
    ~ZVSaveJournal() override;
    ZVSaveJournal(const ZVSaveJournal &) = delete;
    ZVSaveJournal &operator=(const ZVSaveJournal &) = delete;

    // Adds hidden paths about to be made and folders where moves may make hidden copies,
    // then rewrites the record. False with the error when it cannot be written: nothing
    // may be made then, or a crash would leave it unlisted.
    bool record(const QStringList &paths, const QStringList &folders = {}, VLError *error = nullptr) override;
    // Takes paths off the record: names another file turned out to hold, or kept copies
    // that must outlive the save. A failed rewrite leaves them listed.
    void forget(const QStringList &paths) override;
    bool recordSavesInFolder(const QString &folder, VLError *error) override;
    // Removes the record (the destructor does this too).
    void end();

    // The folder of the records: <support folder>/Journal; the application's support
    // folder when `supportDirectory` is empty.
    static QString directory(const QString &supportDirectory = {});
    // Whether `name` (a file name) is a hidden name that saves and file moves make
    // (VLStagedSave::isHiddenName).
    static bool isHiddenSaveName(const QString &name);
    // Makes a journal of this kind the one of every save that is given none.
    static void installJournal();
    // Deletes the hidden files that records of ended saves list (and in their folders the
    // hidden move copies made since the save began), then the records; logs each
    // deletion. Answers the deleted paths.
    static QStringList recoverInterruptedSaves(const QString &supportDirectory = {});

private:
    bool write(VLError *error);

    QString m_path;
    qint64 m_since = 0;
    QStringList m_paths;
    QStringList m_folders;
    QStringList m_saveFolders;
};
