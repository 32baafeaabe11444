#include "ZVSaveJournal.h"

#include "VLApplication.h"
#include "VLApplicationLog.h"
#include "VLFile.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "VLWaveformCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLogDomain = QStringLiteral("ZVSaveJournal");
const QString kPathsKey = QStringLiteral("paths");
const QString kFoldersKey = QStringLiteral("folders");
const QString kSaveFoldersKey = QStringLiteral("saveFolders");
const QString kSinceKey = QStringLiteral("since");
const QString kProcessKey = QStringLiteral("process");
const QString kRecordExtension = QStringLiteral(".plist");
// A record being rewritten, before it is renamed over the record.
const QString kPartSuffix = QStringLiteral(".part");
const QString kRecordingAction = QStringLiteral("Recording the save");

// The process and its start time (clock ticks after boot): a pid alone may belong to a
// later process by the time a record is read.
QString processIdentity(qint64 pid)
{
    QFile statFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!statFile.open(QIODevice::ReadOnly))
        return QString::number(pid);
    const QByteArray line = statFile.readAll();
    // The command name is in parentheses and may hold spaces: count fields after it.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Field 22 of the line, the start time, is the 20th after the name.
    return fields.size() > 19 ? QStringLiteral("%1 %2").arg(pid).arg(QString::fromLatin1(fields[19])) : QString();
}

const QString &thisProcess()
{
    static const QString identity = processIdentity(::getpid());
    return identity;
}

// Whether the process that wrote a record still runs: its saves are not over.
bool isRunning(const QString &identity)
{
    if (identity.isEmpty())
        return false;
    const qint64 pid = identity.section(QLatin1Char(' '), 0, 0).toLongLong();
    if (pid <= 0)
        return false;
    // Without /proc only the pid is known: a live process with it may be the writer.
    if (!identity.contains(QLatin1Char(' ')))
        return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
    return processIdentity(pid) == identity;
}

// Removes a regular file, or a folder with what it holds (links inside removed, never
// followed); a link itself is left alone. Whether it is gone.
bool removeFileOrFolder(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (S_ISREG(st.st_mode))
        return ::unlink(QFile::encodeName(path).constData()) == 0;
    return S_ISDIR(st.st_mode) && VLFile::deleteFileAtPath(path);
}

// Deletes `path` and its sidecar, each when it is a file or a folder (a staged document)
// with a hidden save name.
void removeHidden(const QString &path, QStringList *removed)
{
    for (const QString &p : {path, VLFile::sidecarPathForPath(path)}) {
        if (removed->contains(p) || !ZVSaveJournal::isHiddenSaveName(QFileInfo(p).fileName()) ||
            !removeFileOrFolder(p))
            continue;
        VLWaveformCache::removeEntryAtPath(p);
        removed->append(p);
        VL_LOG_WARNING(kLogDomain, nullptr, QStringLiteral("removed %1, left by an interrupted save").arg(p));
    }
}

QStringList strings(const QVariant &value)
{
    QStringList out;
    for (const QVariant &v : VLValue::toList(value))
        if (VLValue::isString(v))
            out.append(VLValue::toString(v));
    return out;
}

} // namespace

ZVSaveJournal::ZVSaveJournal() : m_since(VLFile::currentMicroseconds())
{
}

ZVSaveJournal::~ZVSaveJournal()
{
    end();
}

QString ZVSaveJournal::directory(const QString &supportDirectory)
{
    const QString support =
        supportDirectory.isEmpty() ? VLApplication::sharedApplication()->supportDirectory() : supportDirectory;
    return support + QStringLiteral("/Journal");
}

bool ZVSaveJournal::isHiddenSaveName(const QString &name)
{
    return VLStagedSave::isHiddenName(name);
}

void ZVSaveJournal::installJournal()
{
    VLStagedSave::setJournalFactory([] { return std::make_unique<ZVSaveJournal>(); });
}

bool ZVSaveJournal::record(const QStringList &paths, const QStringList &folders, VLError *error)
{
    for (const QString &p : paths)
        if (!m_paths.contains(p))
            m_paths.append(p);
    for (const QString &f : folders)
        if (!m_folders.contains(f))
            m_folders.append(f);
    return write(error);
}

void ZVSaveJournal::forget(const QStringList &paths)
{
    for (const QString &p : paths)
        m_paths.removeAll(p);
    if (!m_path.isEmpty())
        write(nullptr);
}

bool ZVSaveJournal::recordSavesInFolder(const QString &folder, VLError *error)
{
    if (m_saveFolders.contains(folder))
        return true;
    m_saveFolders.append(folder);
    // A staged file that crosses file systems comes through a move's copy there.
    if (!m_folders.contains(folder))
        m_folders.append(folder);
    return write(error);
}

void ZVSaveJournal::end()
{
    if (m_path.isEmpty())
        return;
    VLFile::deleteFileAtPath(m_path);
    m_path.clear();
}

bool ZVSaveJournal::write(VLError *error)
{
    if (m_path.isEmpty()) {
        const QString dir = directory();
        if (!VLFile::createDirectoryAtPath(dir, error))
            return false;
        static std::atomic<quint64> counter{0};
        m_path = QDir(dir).filePath(QStringLiteral("save-%1-%2-%3")
                                        .arg(::getpid())
                                        .arg(m_since)
                                        .arg(++counter) +
                                    kRecordExtension);
    }
    const QVariantMap record{{kProcessKey, thisProcess()},
                             {kSinceKey, m_since},
                             {kPathsKey, m_paths},
                             {kFoldersKey, m_folders},
                             {kSaveFoldersKey, m_saveFolders}};
    const QByteArray bytes = VLPropertyList::toBinary(record, error);
    if (bytes.isEmpty())
        return false;
    // Whole under a second name, then renamed over the record: a killed process leaves
    // the old record or the new one. Not synced: the record is for a process that dies,
    // whose writes the kernel keeps; a power loss can lose a hidden name as well as its
    // record, since neither folder is synced before the save ends, so a sync here bought
    // nothing but a wait in every save.
    const QString part = m_path + kPartSuffix;
    QFile file(part);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
                   file.flush();
    int err = written ? 0 : EIO;
    file.close();
    if (written && ::rename(QFile::encodeName(part).constData(), QFile::encodeName(m_path).constData()) != 0) {
        err = errno;
        written = false;
    }
    if (!written) {
        ::unlink(QFile::encodeName(part).constData());
        return VLSetError(error, VLError::posixError(err, kRecordingAction, m_path));
    }
    return true;
}

QStringList ZVSaveJournal::recoverInterruptedSaves(const QString &supportDirectory)
{
    const QString dir = directory(supportDirectory);
    QStringList removed;
    const QStringList names = QDir(dir).entryList({QStringLiteral("*") + kRecordExtension}, QDir::Files);
    for (const QString &name : names) {
        const QString recordPath = QDir(dir).filePath(name);
        VLError error;
        const QVariant root = VLPropertyList::fromFile(recordPath, &error);
        const QVariantMap record = VLValue::toMap(root);
        if (isRunning(VLValue::toString(record.value(kProcessKey))))
            continue;
        for (const QString &path : strings(record.value(kPathsKey)))
            removeHidden(path, &removed);
        // Hidden names of this save's time in its folders: the copies that moves make on
        // their way to another file system (named by the move, not the save), and a run's
        // staged new files.
        const qint64 since = VLValue::toInt64(record.value(kSinceKey));
        using Kind = VLStagedSave::Kind;
        const auto removeSince = [&](const QString &folder, std::initializer_list<Kind> kinds) {
            for (const QString &entry : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System)) {
                Kind kind;
                qint64 stamp = 0;
                if (VLStagedSave::isHiddenName(entry, &kind, &stamp) && stamp >= since &&
                    std::find(kinds.begin(), kinds.end(), kind) != kinds.end())
                    removeHidden(QDir(folder).filePath(entry), &removed);
            }
        };
        for (const QString &folder : strings(record.value(kFoldersKey)))
            removeSince(folder, {Kind::Move, Kind::Replace});
        for (const QString &folder : strings(record.value(kSaveFoldersKey)))
            removeSince(folder, {Kind::Save});
        if (!root.isValid() && !error.isNull())
            VL_LOG_WARNING(kLogDomain, nullptr,
                           QStringLiteral("an unreadable save record was removed: %1").arg(error.description()));
        VLFile::deleteFileAtPath(recordPath);
    }
    // A rewrite a killed process left half done ("save-<pid>-...plist.part").
    const QStringList parts = QDir(dir).entryList({QStringLiteral("*") + kRecordExtension + kPartSuffix}, QDir::Files);
    for (const QString &name : parts) {
        const qint64 pid = name.section(QLatin1Char('-'), 1, 1).toLongLong();
        if (pid <= 0 || !isRunning(QString::number(pid)))
            VLFile::deleteFileAtPath(QDir(dir).filePath(name));
    }
    return removed;
}
