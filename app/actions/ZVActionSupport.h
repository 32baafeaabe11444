// What the actions with loops of their own (property setters, renames) share: the
// tree's entries looked up by path once per action, the redraws that follow a change,
// and the tally of files an action could not change.
//
// Threads: an action runs on the work thread or on main. The tree is main's, so the
// index is built and changed inside main-thread calls only (ZVActionSupport::onMain);
// the tally belongs to the action's thread.
#pragma once

#include "VLError.h"
#include "ZVEntry.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace ZVActionSupport {

// Runs fn on main and waits (at once when already there). False without running it
// once quitting has begun: the action then stops touching files.
bool onMain(const std::function<void()> &fn);

// Redraws: on main directly, from another thread posted without waiting.
void reloadEntry(const std::shared_ptr<ZVEntry> &entry);
void reloadEntryAndChildren(const std::shared_ptr<ZVEntry> &entry);

// Refreshes the folder or group entries (and redraws them with their children) once the
// event loop next runs with no run under way, each once however many actions asked: an
// undo of 10,000 renames is 10,000 actions, and a folder of 10,000 files must not be
// listed again after each. Main thread.
void refreshSoon(const ZVEntryArray &entries);

} // namespace ZVActionSupport

// The entries of the workspace's tree for a set of paths, found in one walk: an action
// of 10,000 files must not walk a tree of 10,000 entries per file. Main thread only.
class ZVActionEntryIndex {
public:
    // Keeps every entry of the tree whose path is one of `paths`.
    void build(const QStringList &paths);
    ZVEntryArray entriesWithPath(const QString &path) const;
    // The entries found under `from` are now under `to` (after a rename).
    void move(const QString &from, const QString &to);

private:
    QHash<QString, ZVEntryArray> m_byPath;
};

// Files an action could not change: how many, and what stopped the first. The run still
// goes through every entry; the action then ends with the error().
class ZVActionFailures {
public:
    // `name`: the file's name as the user knows it.
    void add(const QString &name, const VLError &cause);
    void add(const QString &name, const QString &reason);
    int count() const { return m_count; }
    // Null when nothing failed; else ZVActionError -999 with `action`, whose reason says
    // "kick.wav could not be renamed: <the cause>." or "2 of 5 files could not be renamed;
    // the first, kick.wav: <its cause>.".
    VLError error(qsizetype total, const QString &action, const QString &participle) const;

private:
    int m_count = 0;
    QString m_firstName;
    QString m_firstReason;
};
