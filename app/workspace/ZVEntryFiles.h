// What the file and folder entries share for their commands: the destination checks
// and alerts of move and copy, full-precision file times, and running on main.
// Internal to the workspace library.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace ZVEntryFiles {

// A file's modification time as the file system keeps it (nanoseconds), and its
// identity; none when nothing is at the path. One stat, symbolic links followed.
struct FileStat {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool isDirectory = false;
    int64_t size = 0;
    bool sameTime(const FileStat &o) const { return seconds == o.seconds && nanoseconds == o.nanoseconds; }
};
std::optional<FileStat> statPath(const QString &path);
// Whether anything, a dangling symbolic link too, is at the path.
bool somethingAtPath(const QString &path);

enum class Command { Move, Copy };
enum class Destination { Proceed, SamePlace, Refused };
// Checks a move or copy of `path` into `folder`: the folder must exist and the target
// (folder + the item's name) must be free; a refusal has been alerted. *target gets
// the target path.
Destination checkDestination(Command command, const QString &folder, const QString &path, QString *target);
// The informational alert of a failed command: the title key's text, the message key's
// text with the name in place, one OK button.
void alertFailure(const QString &titleKey, const QString &messageKey, const QString &name);
void alertCommandFailed(Command command, const QString &name);

// The file side of a move or copy of one item into `folder`, on any thread: the
// destination checked, then an audio file (its split set and waveform-cache entries
// along) or, `isFolder`, a folder tree moved or copied. A refusal or failure is alerted.
// Answers the item's path at the destination; empty when nothing was done.
QString transferItem(Command command, bool isFolder, const QString &path, const QString &folder);

// While one lives, the failure alerts of its thread are not shown but gathered, so that
// a command over many entries shows one alert for all of them.
class AlertCollector {
public:
    AlertCollector();
    ~AlertCollector();
    AlertCollector(const AlertCollector &) = delete;
    AlertCollector &operator=(const AlertCollector &) = delete;
    // The names of the failed items, in order.
    const QStringList &names() const { return m_names; }
    void add(const QString &name) { m_names.append(name); }

private:
    AlertCollector *m_outer;
    QStringList m_names;
};

// Runs fn on the main thread (directly when already there) and waits for it. False
// when quitting refused the call.
bool onMain(const std::function<void()> &fn);

// Calls work(i) for each i below count, on the calling thread and on up to threads - 1
// workers of the shared pool once there are `perThread` items for each; returns when every
// call has. File systems serve a few callers at once, each waiting on its own look-ups and
// reads.
void onThreads(size_t count, size_t threads, size_t perThread, const std::function<void(size_t)> &work);

} // namespace ZVEntryFiles
