// VLStagedSave: how every save puts a new file where a user looks for it. The file is
// synced and moved to a hidden name in the destination's folder first (so that the step
// into place is a rename within one file system), then renamed onto its name in one step:
// never replacing what is there, or replacing it, whoever opens the name meanwhile finds
// the complete old file or the complete new one.
//
// Hidden names are one family: ".zarvo-<kind>-<microseconds>" and their sidecars
// "._.zarvo-..." (kinds below). Before a hidden name is taken it goes on the save's
// journal, which the application provides (setJournalFactory): a process killed between
// staging and rename leaves files that the next launch finds on the journal and removes.
// Without a journal (tools, libraries' own tests) nothing is recorded.
//
// Failures answer false (or an empty path) with the file layer's error; the file stays
// where it was before the failing step. The stages "staging", "staged", "replace" and
// "replaced" are announced to the file layer's test hook (VLFileTesting), which may stop
// the process there or fail the step.
//
// One save is used by one thread; the static members from any thread.
#pragma once

#include "VLError.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VLFile;

class VLStagedSave {
public:
    // save: a staged new file or document folder; keep: a copy kept to put a file back;
    // move and replace: the file layer's copies on their way from another file system.
    enum class Kind { Save, Keep, Move, Replace };
    static QString hiddenPrefix(Kind kind);
    // Whether a file name (no folder) is of the family, a sidecar of one included; its
    // kind and stamp when it is.
    static bool isHiddenName(const QString &name, Kind *kind = nullptr, qint64 *stamp = nullptr);

    // Where a save lists hidden paths before it makes them, and the folders in which moves
    // may make hidden copies of their own. One journal per save.
    class Journal {
    public:
        virtual ~Journal() = default;
        // False with the error when the list cannot be kept: nothing may be made then.
        virtual bool record(const QStringList &paths, const QStringList &folders, VLError *error) = 0;
        // Paths another file turned out to hold, or that must outlive the save.
        virtual void forget(const QStringList &paths) = 0;
        // Every hidden save name (Kind::Save, with its sidecar) made in `folder` from now
        // until the journal ends, and the moves' copies there: a run staging many new files
        // in one folder records it once instead of each name. False with the error when it
        // cannot be kept: nothing may be made there then.
        virtual bool recordSavesInFolder(const QString &folder, VLError *error) = 0;
    };
    using JournalFactory = std::function<std::unique_ptr<Journal>()>;
    // The application's journal for saves that are given none; empty: none.
    static void setJournalFactory(JournalFactory factory);

    // A save with this journal, or (null) one from the factory, which it then owns.
    explicit VLStagedSave(Journal *journal = nullptr);
    ~VLStagedSave();
    VLStagedSave(const VLStagedSave &) = delete;
    VLStagedSave &operator=(const VLStagedSave &) = delete;
    Journal *journal() const { return m_journal; }

    // Syncs the open file and moves it (its sidecar along) to a new hidden name in
    // `folder`; across file systems it is copied there first.
    bool stageFile(VLFile &file, const QString &folder, VLError *error = nullptr);
    // A new empty hidden file, or folder, in `folder`; empty with the error.
    QString stageNewFile(const QString &folder, VLError *error = nullptr);
    QString stageFolder(const QString &folder, VLError *error = nullptr);

    // Puts a staged file on `destination`: never replacing (EEXIST when the name is
    // taken), or replacing it in one rename. Its sidecar goes along, first when replacing
    // (for a moment the old file may have the new fork, never the new file none); a fork
    // the replaced file had and the new one has not is removed.
    static bool commitFile(VLFile &file, const QString &destination, bool replace, VLError *error = nullptr);
    // The same for a staged folder: when replacing, the two names are exchanged in one
    // step and the old folder, then at the staged name, is deleted.
    static bool commitFolder(const QString &staged, const QString &destination, bool replace,
                             VLError *error = nullptr);
    // Makes the renames in the folders of these paths durable (each folder synced once).
    static void syncFolders(const QStringList &paths);
    // The file at `path`, about to be replaced or removed by a save, keeps its data while
    // an open FolderSyncs lasts: it is let go only after the folders are synced, and on
    // another thread, where freeing its blocks (a discard, on some disks) holds up no save.
    // Nothing without a FolderSyncs.
    static void keepReplacedUntilSynced(const QString &path);

    // A loop that replaces several files in a few folders: while one is open on a thread,
    // that thread's syncFolders only notes the folders, and flush() (or the end) syncs
    // each once. Every file is still synced before its rename; only the folders wait.
    class FolderSyncs {
    public:
        FolderSyncs();
        ~FolderSyncs();
        FolderSyncs(const FolderSyncs &) = delete;
        FolderSyncs &operator=(const FolderSyncs &) = delete;
        void flush();

    private:
        friend class VLStagedSave;
        FolderSyncs *m_outer;
        QStringList m_paths;
        std::vector<int> m_kept; // descriptors of replaced files, let go after the sync
    };

    // New files put nothing of the user's at risk until they are announced, so a run that
    // makes many need not sync each: while a Scope of a DeferredSync is open on a thread,
    // that thread's stageFile and syncFolders skip their syncs and note the folders, and
    // flush() then makes everything in them durable at once (one syncfs per file system)
    // before the run reports the files. Never open one around a save that replaces a file.
    // The saves of a scope that are given no journal share one from the factory, which
    // records each folder they stage in once (Journal::recordSavesInFolder) and ends with
    // the scope.
    class DeferredSync {
    public:
        DeferredSync() = default;
        // Flushes what is still noted (errors are the caller's to ask for with flush()).
        ~DeferredSync();
        DeferredSync(const DeferredSync &) = delete;
        DeferredSync &operator=(const DeferredSync &) = delete;
        // False with the error when a file system could not be synced; the folders are
        // forgotten either way.
        bool flush(VLError *error = nullptr);
        // Whether a scope is open on this thread: writers leave their files unsynced then.
        static bool isDeferring();
        // The one whose scope is open on this thread, or null: workers that write files for
        // the thread's run open a scope of it too. note() and flush() take any thread.
        static DeferredSync *current();
        // Files placed by other means (a move from a temporary folder) whose folders
        // flush() makes durable with the rest.
        void note(const QStringList &paths);
        class Scope {
        public:
            explicit Scope(DeferredSync &sync);
            ~Scope();
            Scope(const Scope &) = delete;
            Scope &operator=(const Scope &) = delete;
        private:
            friend class VLStagedSave;
            // The shared journal, made at the first save that asks; null without a factory.
            Journal *journal();
            // Records the folder on the shared journal unless it already is.
            bool coverFolder(const QString &folder, VLError *error);
            DeferredSync *m_outer;
            Scope *m_outerScope;
            std::unique_ptr<Journal> m_journal;
            bool m_journalMade = false;
            QStringList m_covered;
        };
    private:
        friend class VLStagedSave;
        std::mutex m_lock;
        QStringList m_folders; // m_lock
    };

    // The name loop every unique name of a save goes through: candidates stem + stamp +
    // suffix, from the current microsecond on, each on the journal (when given) before
    // `take` tries it; a candidate `take` finds taken (its error EEXIST) is forgotten and the
    // next is tried. The name taken, or empty with take's error.
    using Take = std::function<bool(const QString &candidate, VLError *error)>;
    static QString takeUniqueName(const QString &stem, const QString &suffix, const Take &take, Journal *journal,
                                  VLError *error);
    // Announces a stage to the file layer's test hook; true (with the hook's errno as the
    // error) when the hook fails the step.
    static bool checkpointFails(const char *stage, const QString &path, const QString &action, VLError *error);

private:
    QString takeHidden(const QString &folder, const Take &take, VLError *error);

    Journal *m_journal = nullptr;
    std::unique_ptr<Journal> m_ownJournal;
    // The deferred scope whose journal this save shares, if any.
    DeferredSync::Scope *m_scope = nullptr;
};
