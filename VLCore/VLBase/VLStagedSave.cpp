/*
 * Stages new files and folders under hidden names, then renames them into place. The stage methods
 * go through takeHidden, which settles how the name is journaled and lets takeUniqueName try names
 * until one is free; the static commit methods move the result to its destination, and callers
 * follow with syncFolders to make the renames last. Thread-local pointers steer the syncs: an open
 * DeferredSync scope collects the folders, else an open FolderSyncs does, else they are synced at
 * once. Both restore the pointer they replaced, so they must close in reverse order on the thread
 * that opened them.
 */
#include "VLStagedSave.h"

#include "VLFile.h"
#include "VLWorkerPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const QString kSavingAction = QStringLiteral("Saving the file");
constexpr int kNameAttempts = 1000;

std::mutex g_factoryLock;
VLStagedSave::JournalFactory g_factory; // g_factoryLock

const QRegularExpression &hiddenNamePattern()
{
    // Anchored at both ends: "._.zarvo-keep-1700" matches with kind "keep" and stamp 1700, while
    // ".zarvo-keep-1700.tmp" does not.
    static const QRegularExpression re(QStringLiteral("^(?:\\._)?\\.zarvo-(save|keep|move|replace)-(\\d+)$"));
    return re;
}

// The deferred sync a scope opened on this thread, if any, and that scope.
thread_local VLStagedSave::DeferredSync *t_deferred = nullptr;
thread_local VLStagedSave::DeferredSync::Scope *t_scope = nullptr;
// The folder syncs a loop on this thread holds back, if any.
thread_local VLStagedSave::FolderSyncs *t_folders = nullptr;

// A new journal from the application's factory; null without one.
std::unique_ptr<VLStagedSave::Journal> journalFromFactory()
{
    // The factory is copied under the lock and called outside it, so a slow factory holds up no
    // other thread and one that calls setJournalFactory does not deadlock.
    VLStagedSave::JournalFactory factory;
    {
        std::lock_guard lock(g_factoryLock);
        factory = g_factory;
    }
    return factory ? factory() : nullptr;
}

// Codes are negated errno values. ENOTEMPTY counts as well because renaming a folder onto one that
// has contents may report either.
bool isTaken(const VLError &e)
{
    return e.code() == -EEXIST || e.code() == -ENOTEMPTY;
}

// Renames a folder onto a taken name by exchanging the two; 0, or the errno.
int exchange(const QString &a, const QString &b)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                       RENAME_EXCHANGE) == 0
               ? 0
               : errno;
}

} // namespace

QString VLStagedSave::hiddenPrefix(Kind kind)
{
    switch (kind) {
    case Kind::Save: return QStringLiteral(".zarvo-save-");
    case Kind::Keep: return QStringLiteral(".zarvo-keep-");
    case Kind::Move: return QStringLiteral(".zarvo-move-");
    case Kind::Replace: return QStringLiteral(".zarvo-replace-");
    }
    return {};
}

bool VLStagedSave::isHiddenName(const QString &name, Kind *kind, qint64 *stamp)
{
    const QRegularExpressionMatch m = hiddenNamePattern().match(name);
    if (!m.hasMatch())
        return false;
    if (kind) {
        // The pattern admits just four words, so the last branch can stand for "replace"
        // unchecked. A new kind needs a change here, in the pattern and in hiddenPrefix.
        const QString k = m.captured(1);
        *kind = k == QLatin1String("save")   ? Kind::Save
                : k == QLatin1String("keep") ? Kind::Keep
                : k == QLatin1String("move") ? Kind::Move
                                             : Kind::Replace;
    }
    if (stamp)
        *stamp = m.captured(2).toLongLong();
    return true;
}

void VLStagedSave::setJournalFactory(JournalFactory factory)
{
    std::lock_guard lock(g_factoryLock);
    g_factory = std::move(factory);
}

VLStagedSave::VLStagedSave(Journal *journal) : m_journal(journal)
{
    // A journal given by the caller wins even inside an open scope: m_scope stays null, and
    // takeHidden then records each name instead of the folder.
    if (m_journal)
        return;
    if (t_scope) {
        // Both pointers belong to the scope, so a save made inside it must not be used after the
        // scope closes.
        m_scope = t_scope;
        m_journal = m_scope->journal();
        return;
    }
    m_ownJournal = journalFromFactory();
    m_journal = m_ownJournal.get();
}

VLStagedSave::~VLStagedSave() = default;

bool VLStagedSave::checkpointFails(const char *stage, const QString &path, const QString &action, VLError *error)
{
    // The hook's errno becomes the error. VLSetError answers false, and the negation turns that
    // into this method's "yes, it fails".
    if (const int e = VLFileTesting::runStageHook(stage, path))
        return !VLSetError(error, VLError::posixError(e, action, path));
    return false;
}

QString VLStagedSave::takeUniqueName(const QString &stem, const QString &suffix, const Take &take, Journal *journal,
                                     VLError *error)
{
    // The clock is read once and the attempt number added: from stamp 5000 the candidates end in
    // 5000, 5001, 5002 and so on, so a retry never repeats a name.
    const qint64 stamp = VLFile::currentMicroseconds();
    VLError e;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString candidate = stem + QString::number(stamp + attempt) + suffix;
        // The folder too: a move from another file system copies through a hidden name there.
        if (journal && !journal->record({candidate}, {QFileInfo(candidate).absolutePath()}, error))
            return {};
        // Cleared for each try, so that isTaken judges this candidate's error and not the one
        // before.
        e = VLError();
        if (take(candidate, &e))
            return candidate;
        // A name another file holds must not stay on the record.
        if (journal)
            journal->forget({candidate});
        // Just a taken name is worth another try; a full disk or a missing permission would fail
        // the same way under the next one.
        if (!isTaken(e))
            break;
    }
    // A take that failed without setting an error is reported as EEXIST on the folder, so an empty
    // result does not come back unexplained.
    VLSetError(error, e.isNull() ? VLError::posixError(EEXIST, kSavingAction, QFileInfo(stem).absolutePath()) : e);
    return {};
}

QString VLStagedSave::takeHidden(const QString &folder, const Take &take, VLError *error)
{
    const QString stem = QDir(folder).filePath(hiddenPrefix(Kind::Save));
    // Inside a scope the folder is recorded before the first name is tried, and the null journal
    // passed on keeps the single names off the record. A scope without a journal takes the
    // ordinary path below, where m_journal is null too.
    if (m_scope && m_journal) {
        // The folder's record covers every name taken in it from now on.
        if (!m_scope->coverFolder(folder, error))
            return {};
        return takeUniqueName(stem, QString(), take, nullptr, error);
    }
    return takeUniqueName(stem, QString(), take, m_journal, error);
}

bool VLStagedSave::stageFile(VLFile &file, const QString &folder, VLError *error)
{
    // The data is synced before the file gets its hidden name, so a later rename cannot expose a
    // name whose contents are not yet on disk. In a deferred run that duty passes to
    // DeferredSync::flush.
    if (checkpointFails("staging", folder, kSavingAction, error) || (!t_deferred && !file.synchronize(error)))
        return false;
    const QString staged = takeHidden(
        folder, [&file](const QString &candidate, VLError *e) { return file.setPath(candidate, e); }, error);
    // When the "staged" hook fails the step, the file already lies at its hidden name and is left
    // there.
    return !staged.isEmpty() && !checkpointFails("staged", staged, kSavingAction, error);
}

QString VLStagedSave::stageNewFile(const QString &folder, VLError *error)
{
    return takeHidden(
        folder,
        [](const QString &candidate, VLError *e) {
            // Exclusive creation is what claims the name: if two saves try the same one, the loser
            // gets an error and moves on to the next stamp. The empty file keeps the name claimed
            // after the descriptor is closed.
            const int fd = VLFile::createExclusive(QFile::encodeName(candidate));
            if (fd < 0)
                return VLSetError(e, VLError::posixError(errno, kSavingAction, candidate));
            ::close(fd);
            return true;
        },
        error);
}

QString VLStagedSave::stageFolder(const QString &folder, VLError *error)
{
    if (checkpointFails("staging", folder, kSavingAction, error))
        return {};
    return takeHidden(
        folder,
        [](const QString &candidate, VLError *e) {
            // mkdir fails with EEXIST on a taken name, so it claims the name in the same call that
            // makes the folder. The umask narrows the mode.
            return ::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0 ||
                   VLSetError(e, VLError::posixError(errno, kSavingAction, candidate));
        },
        error);
}

bool VLStagedSave::commitFile(VLFile &file, const QString &destination, bool replace, VLError *error)
{
    if (checkpointFails("replace", destination, kSavingAction, error))
        return false;
    if (!replace) {
        if (!file.setPath(destination, error))
            return false;
        // The hook's answer is ignored at this stage: the file is in place, and failing now would
        // report a finished save as failed.
        VLFileTesting::runStageHook("replaced", destination);
        return true;
    }
    // Both sidecar paths are worked out before the rename, since file.path() may name the
    // destination afterwards.
    const QString fromSidecar = VLFile::sidecarPathForPath(file.path());
    const QString toSidecar = VLFile::sidecarPathForPath(destination);
    const bool hasSidecar = VLFile::existsAtPath(fromSidecar);
    if (hasSidecar) {
        const auto sidecar = VLFile::createWithPath(fromSidecar, error);
        if (!sidecar || !sidecar->replacePath(toSidecar, error))
            return false;
    }
    // Must come before the rename: afterwards the name leads to the new file, and the old one
    // could no longer be opened through it.
    keepReplacedUntilSynced(destination);
    if (!file.replacePath(destination, error))
        return false;
    // The replaced file's fork does not belong to the new one.
    if (!hasSidecar && VLFile::existsAtPath(toSidecar))
        VLFile::deleteFileAtPath(toSidecar);
    VLFileTesting::runStageHook("replaced", destination);
    return true;
}

bool VLStagedSave::commitFolder(const QString &staged, const QString &destination, bool replace, VLError *error)
{
    if (checkpointFails("replace", destination, kSavingAction, error))
        return false;
    VLError e;
    if (VLFile::movePath(staged, destination, &e)) {
        VLFileTesting::runStageHook("replaced", destination);
        return true;
    }
    // Another kind of error, or a taken name that may not be replaced, ends here with both folders
    // untouched.
    if (!replace || !isTaken(e))
        return VLSetError(error, e);
    int err = exchange(staged, destination);
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
        // No exchange here: the old folder steps aside under a name no recovery deletes,
        // never deleted before the new one is in place.
        const QString aside = takeUniqueName(
            QFileInfo(destination).absolutePath() + QLatin1Char('/') + hiddenPrefix(Kind::Keep), QString(),
            [&destination](const QString &candidate, VLError *ce) { return VLFile::movePath(destination, candidate, ce); },
            nullptr, error);
        if (aside.isEmpty())
            return false;
        // If the second move fails, the old folder goes back to its name. That move is given no
        // error pointer, so the caller sees why the first one failed.
        if (!VLFile::movePath(staged, destination, error)) {
            VLFile::movePath(aside, destination);
            return false;
        }
        VLFileTesting::runStageHook("replaced", destination);
        VLFile::deleteFileAtPath(aside);
        return true;
    }
    if (err != 0)
        return VLSetError(error, VLError::posixError(err, kSavingAction, destination));
    // The old folder now lies at the staged name, which the journal lists.
    VLFileTesting::runStageHook("replaced", destination);
    VLFile::deleteFileAtPath(staged);
    return true;
}

namespace {

// Each folder of these paths synced once, now.
void syncFoldersNow(const QStringList &paths)
{
    // Paths name entries, and it is their parent folders that are synced: "/a/x", "/a/y" and
    // "/b/z" lead to one sync of "/a" and one of "/b". A folder that cannot be opened is passed
    // over without an error.
    QStringList folders;
    for (const QString &p : paths) {
        const QString folder = QFileInfo(p).absolutePath();
        if (folders.contains(folder))
            continue;
        folders.append(folder);
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void VLStagedSave::syncFolders(const QStringList &paths)
{
    // The deferred run is asked first, so with both kinds open on a thread its flush() covers the
    // folders and the FolderSyncs hears nothing of them.
    if (t_deferred) {
        t_deferred->note(paths);
        return;
    }
    if (t_folders) {
        t_folders->m_paths += paths;
        return;
    }
    syncFoldersNow(paths);
}

void VLStagedSave::keepReplacedUntilSynced(const QString &path)
{
    if (!t_folders)
        return;
    // O_PATH: holds the file without reading it or changing its times.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd >= 0)
        t_folders->m_kept.push_back(fd);
}

VLStagedSave::FolderSyncs::FolderSyncs() : m_outer(t_folders)
{
    t_folders = this;
}

VLStagedSave::FolderSyncs::~FolderSyncs()
{
    // Flushed while still the current one; the outer FolderSyncs does not inherit the paths or
    // descriptors.
    flush();
    t_folders = m_outer;
}

namespace {

// Closes the replaced files a FolderSyncs kept once their folders are synced: on a shared
// worker, where freeing their blocks holds up no save (here when there are no workers).
void letGo(std::vector<int> fds)
{
    if (fds.empty())
        return;
    VLWorkerPool::post([fds = std::move(fds)] {
        for (const int fd : fds)
            ::close(fd);
    });
}

} // namespace

void VLStagedSave::FolderSyncs::flush()
{
    // Both lists are emptied as they are handed over, so a loop may flush part way and go on, and
    // the flush at the end handles just what came later.
    syncFoldersNow(std::exchange(m_paths, {}));
    letGo(std::exchange(m_kept, {}));
}

VLStagedSave::DeferredSync::~DeferredSync()
{
    flush();
}

void VLStagedSave::DeferredSync::note(const QStringList &paths)
{
    std::lock_guard lock(m_lock);
    for (const QString &p : paths) {
        // The parent is noted: "/m/a/x" adds "/m/a", but passing the folder "/m/a" itself would
        // add "/m".
        const QString folder = QFileInfo(p).absolutePath();
        if (!m_folders.contains(folder))
            m_folders.append(folder);
    }
}

bool VLStagedSave::DeferredSync::flush(VLError *error)
{
    QStringList folders;
    {
        // The list is taken out under the lock and synced without it, so other threads can call
        // note() meanwhile; what they add waits for the next flush.
        std::lock_guard lock(m_lock);
        folders = std::exchange(m_folders, {});
    }
    // Devices already synced. Three folders on two file systems take three opens but two syncfs
    // calls; a device whose syncfs failed is not listed, so its next folder tries again.
    std::vector<dev_t> synced;
    bool ok = true;
    for (const QString &folder : folders) {
        int err = VLFileTesting::runStageHook("sync-new-files", folder);
        const int fd = err ? -1 : ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (!err && (fd < 0 || ::fstat(fd, &st) != 0))
            err = errno;
        if (!err && std::find(synced.begin(), synced.end(), st.st_dev) == synced.end()) {
            // The files' data, their names and the folders' own entries, in one step.
            if (::syncfs(fd) == 0)
                synced.push_back(st.st_dev);
            else
                err = errno;
        }
        if (fd >= 0)
            ::close(fd);
        if (err && ok) // the first failure is the one to report
            VLSetError(error, VLError::posixError(err, kSavingAction, folder));
        // A failure does not end the loop: the remaining folders still get their sync, though the
        // result stays false.
        ok = ok && !err;
    }
    return ok;
}

bool VLStagedSave::DeferredSync::isDeferring()
{
    return t_deferred != nullptr;
}

VLStagedSave::DeferredSync *VLStagedSave::DeferredSync::current()
{
    return t_deferred;
}

VLStagedSave::DeferredSync::Scope::Scope(DeferredSync &sync) : m_outer(t_deferred), m_outerScope(t_scope)
{
    t_deferred = &sync;
    t_scope = this;
}

VLStagedSave::DeferredSync::Scope::~Scope()
{
    t_deferred = m_outer;
    t_scope = m_outerScope;
}

VLStagedSave::Journal *VLStagedSave::DeferredSync::Scope::journal()
{
    // The flag, not the pointer, tells whether the factory was asked: a null answer is kept as
    // well, and later saves do not ask again.
    if (!m_journalMade) {
        m_journalMade = true;
        m_journal = journalFromFactory();
    }
    return m_journal.get();
}

bool VLStagedSave::DeferredSync::Scope::coverFolder(const QString &folder, VLError *error)
{
    // Compared as an absolute path, so a relative and an absolute spelling of one folder share a
    // record.
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    if (m_covered.contains(absolute))
        return true;
    if (!m_journal || !m_journal->recordSavesInFolder(absolute, error))
        return false;
    // Listed after the record succeeded, so a failed attempt is made again by the next save.
    m_covered.append(absolute);
    return true;
}
