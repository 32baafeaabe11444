/*
 * Joins actions, which run on the work thread or on main, to the entry tree, which belongs to
 * main. Redraws go straight to the tree on main and are posted from elsewhere; folder refreshes
 * collect in a shared pending list that one queued call empties once no run is working. An action
 * fills its path index with build(), reads it with entriesWithPath() and keeps it true after a
 * rename with move(). The failure tally takes one add() per failed file and becomes a single error
 * at the end.
 */
#include "ZVActionSupport.h"

#include "VLThreads.h"
#include "ZVActionError.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <utility>

namespace ZVActionSupport {

bool onMain(const std::function<void()> &fn)
{
    return VLMainThread::blockingCall(fn);
}

void reloadEntry(const std::shared_ptr<ZVEntry> &entry)
{
    ZVWorkspace *ws = ZVWorkspace::existingWorkspace();
    if (!ws || !entry)
        return;
    if (VLMainThread::isMainThread())
        ws->tree().reloadEntry(entry);
    else
        ws->tree().postReloadEntry(entry);
}

void reloadEntryAndChildren(const std::shared_ptr<ZVEntry> &entry)
{
    ZVWorkspace *ws = ZVWorkspace::existingWorkspace();
    if (!ws || !entry)
        return;
    if (VLMainThread::isMainThread()) {
        ws->tree().reloadEntryAndChildren(entry);
        return;
    }
    // The posted call may run after the entry was removed or the workspace destroyed, so it holds
    // neither strongly and does nothing when one is gone.
    std::weak_ptr<ZVEntry> weak = entry;
    VLMainThread::post([guard = QPointer<ZVWorkspace>(ws), weak] {
        if (const auto e = weak.lock(); e && guard)
            guard->tree().reloadEntryAndChildren(e);
    });
}

namespace {

constexpr int kRefreshRetryMs = 100;

// Pending entries by address; weak, since a run may remove them before the refresh.
std::vector<std::weak_ptr<ZVEntry>> g_pendingRefreshes;
QSet<const ZVEntry *> g_queuedRefreshes;

void refreshPending()
{
    ZVWorkspace *ws = ZVWorkspace::existingWorkspace();
    // A run of many actions (the undo of thousands of renames is one per file) would
    // list a folder after each: the refresh waits for the runs to end.
    if (ws && ws->runController().isWorking()) {
        // The queued set stays filled during the wait, so refreshSoon() calls made meanwhile add
        // their entries without starting a second timer.
        QTimer::singleShot(kRefreshRetryMs, QCoreApplication::instance(), refreshPending);
        return;
    }
    // Both containers are emptied before the loop: a refreshSoon() call made during a refresh then
    // counts as the first of a new round and queues its own call.
    const auto now = std::exchange(g_pendingRefreshes, {});
    g_queuedRefreshes.clear();
    for (const auto &weak : now)
        if (const auto e = weak.lock()) {
            e->refresh();
            if (ws)
                ws->tree().reloadEntryAndChildren(e);
        }
}

} // namespace

void refreshSoon(const ZVEntryArray &entries)
{
    const bool wasIdle = g_queuedRefreshes.isEmpty();
    for (const auto &e : entries)
        if (e && !g_queuedRefreshes.contains(e.get())) {
            g_queuedRefreshes.insert(e.get());
            g_pendingRefreshes.push_back(e);
        }
    if (!wasIdle || g_queuedRefreshes.isEmpty())
        return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), refreshPending, Qt::QueuedConnection);
}

} // namespace ZVActionSupport

void ZVActionEntryIndex::build(const QStringList &paths)
{
    m_byPath.clear();
    for (const QString &p : paths)
        if (!p.isEmpty())
            m_byPath.insert(p, {});
    const ZVWorkspace *ws = ZVWorkspace::existingWorkspace();
    if (!ws || m_byPath.isEmpty())
        return;
    for (auto it = m_byPath.begin(); it != m_byPath.end(); ++it)
        ws->tree().rootGroup()->addEntriesWithPath(it.key(), *it);
}

ZVEntryArray ZVActionEntryIndex::entriesWithPath(const QString &path) const
{
    return m_byPath.value(path);
}

// Entries already indexed under `to` stay, and the moved ones follow them. The old array is taken
// out by value first, because m_byPath[to] may insert and rehash, which would leave a reference
// into the hash dangling.
void ZVActionEntryIndex::move(const QString &from, const QString &to)
{
    if (from == to)
        return;
    ZVEntryArray moved = m_byPath.take(from);
    ZVEntryArray &target = m_byPath[to];
    target.insert(target.end(), moved.begin(), moved.end());
}

void ZVActionFailures::add(const QString &name, const VLError &cause)
{
    add(name, cause.isNull() ? QString() : cause.failureReason());
}

void ZVActionFailures::add(const QString &name, const QString &reason)
{
    if (m_count++ == 0) {
        m_firstName = name;
        m_firstReason = reason;
    }
}

VLError ZVActionFailures::error(qsizetype total, const QString &action, const QString &participle) const
{
    if (m_count == 0)
        return {};
    // The two texts go into one arg() call, which replaces both places in a single pass: a file
    // named "a%2.wav" keeps its name, where chained calls would put the participle into it. The
    // numbers can be chained, as they hold no percent sign.
    const QString subject =
        total == 1 ? QStringLiteral("%1 could not be %2").arg(m_firstName, participle)
                   : QStringLiteral("%1 of %2 files could not be %3; the first, %4").arg(m_count).arg(total).arg(participle,
                                                                                                           m_firstName);
    const QString reason = VLError::sentence(subject, m_firstReason);
    const VLError cause = VLError::errorWithReason(ZVActionResult::kModalError, action, reason);
    return VLError(ZVActionError::instance(), ZVActionResult::kModalError, action, &cause);
}
