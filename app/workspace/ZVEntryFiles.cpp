/*
 * Moves or copies one item on disk and reports a failure either in a prompt or to a collector
 * living on the same thread. transferItem asks checkDestination first and touches the disk only on
 * Proceed; both report through alertFailure. Places are compared by path and then by device and
 * inode, so two spellings of one folder count as the same. Two further helpers run a function on
 * the main thread and share a counted loop among pool workers.
 */
#include "ZVEntryFiles.h"

#include "VLAudioFile.h"
#include "VLFile.h"
#include "VLPrompt.h"
#include "VLThreads.h"
#include "VLWorkerPool.h"
#include "ZVStrings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <vector>

#include <sys/stat.h>

namespace ZVEntryFiles {

std::optional<FileStat> statPath(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    FileStat s;
    s.seconds = int64_t(st.st_mtim.tv_sec);
    s.nanoseconds = int64_t(st.st_mtim.tv_nsec);
    s.device = uint64_t(st.st_dev);
    s.inode = uint64_t(st.st_ino);
    s.size = int64_t(st.st_size);
    s.isDirectory = S_ISDIR(st.st_mode);
    return s;
}

bool somethingAtPath(const QString &path)
{
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

namespace {
// Copy with " Exists" gives "Copy Failed Exists"; an empty suffix gives the plain message key
// "Copy Failed".
QString key(Command command, const char *suffix)
{
    return QString::fromLatin1(command == Command::Move ? "Move Failed" : "Copy Failed") +
           QString::fromLatin1(suffix);
}
} // namespace

namespace {
// One pointer per thread needs no lock, but a collector on one thread gathers nothing from
// failures on another.
thread_local AlertCollector *s_collector = nullptr;
} // namespace

// Collectors nest: each remembers the one before it and puts it back when it ends, so they must
// end in reverse order, on the thread that made them.
AlertCollector::AlertCollector() : m_outer(s_collector)
{
    s_collector = this;
}

AlertCollector::~AlertCollector()
{
    s_collector = m_outer;
}

void alertFailure(const QString &titleKey, const QString &messageKey, const QString &name)
{
    // Only the name is kept; the title and message keys are lost, so the collector's owner must
    // word the alert.
    if (s_collector) {
        s_collector->add(name);
        return;
    }
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Informational;
    prompt.messageText = ZVStrings::localizedString(titleKey);
    prompt.informativeText = ZVStrings::localizedStringWithName(messageKey, name);
    prompt.buttons = {ZVStrings::localizedString(QStringLiteral("OK"))};
    prompt.identifier = QStringLiteral("ZVEntry:") + messageKey;
    VLPrompts::run(prompt);
}

void alertCommandFailed(Command command, const QString &name)
{
    alertFailure(key(command, " Alert"), key(command, ""), name);
}

Destination checkDestination(Command command, const QString &folder, const QString &path, QString *target)
{
    if (!VLFile::directoryExistsAtPath(folder)) {
        alertFailure(key(command, " Alert"), key(command, " No Directory"), QFileInfo(folder).fileName());
        return Destination::Refused;
    }
    const QString name = QFileInfo(path).fileName();
    *target = QDir(folder).filePath(name);
    // Tested before the existence check, which would otherwise find the item itself at the target
    // and refuse.
    if (VLFile::conformPath(*target) == VLFile::conformPath(path))
        return Destination::SamePlace;
    // The folder it is in, reached through another spelling (a link), is no move either.
    const auto from = statPath(QFileInfo(path).absolutePath()), to = statPath(folder);
    // An inode number is unique only within its device, so both must match.
    if (from && to && from->device == to->device && from->inode == to->inode)
        return Destination::SamePlace;
    if (somethingAtPath(*target)) {
        alertFailure(key(command, " Alert"), key(command, " Exists"), name);
        return Destination::Refused;
    }
    return Destination::Proceed;
}

QString transferItem(Command command, bool isFolder, const QString &path, const QString &folder)
{
    QString target;
    // SamePlace ends here without an alert; Refused has already given one.
    if (checkDestination(command, folder, path, &target) != Destination::Proceed)
        return {};
    bool done = false;
    if (isFolder) {
        done = command == Command::Move ? VLFile::movePath(path, target) : VLFile::copyPath(path, target);
    } else if (const auto audioFile = VLAudioFile::createWithPath(path)) {
        done = command == Command::Move ? audioFile->moveToPath(target) : audioFile->copyToPath(target);
        target = audioFile->path();
    }
    // Also reached when no audio file could be created from the path, as done is then still false.
    if (!done) {
        alertCommandFailed(command, QFileInfo(path).fileName());
        return {};
    }
    return target;
}

bool onMain(const std::function<void()> &fn)
{
    if (VLMainThread::isMainThread()) {
        fn();
        return true;
    }
    return VLMainThread::blockingCall(fn);
}

void onThreads(size_t count, size_t threads, size_t perThread, const std::function<void(size_t)> &work)
{
    std::atomic<size_t> next{0};
    const auto take = [&] {
        for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed))
            work(i);
    };
    // With 20 items, 4 threads and 8 per thread, min(3, 20 / 8) gives 2 helpers; with 7 items
    // none, and the caller does all the work. The test for 0 keeps threads - 1 from wrapping
    // around.
    const size_t extra = threads == 0 ? 0 : std::min(threads - 1, count / std::max<size_t>(perThread, 1));
    if (extra == 0) {
        take();
        return;
    }
    VLPooledJob helpers(uint32_t(extra), [&take](uint32_t) { take(); });
    helpers.start();
    take();
    // The helpers use take and next by reference, both on this stack frame, so they must end
    // before it does.
    helpers.finish();
}

} // namespace ZVEntryFiles
