// Move To and Copy To as a run of the work thread, however few the items (a few big files
// copied take seconds), behind a run already under way. The run shows its progress item by item in the
// window's progress view, and Stop or Cancel end it between two items.
//
// An item is a file entry (its audio file, split set included) or a folder entry (the
// whole folder); groups and smart groups give their children. Each item's file work is
// the one the commands on main do (ZVEntryFiles::transferItem): a move across file
// systems copies to a hidden name, syncs, renames into place and only then removes the
// source, and a failure leaves the source as it was. What is done stays done when the
// run ends early: as each item ends, main gives a moved entry its new path and puts a
// copy's new entry into the group.
//
// Threads: itemsOf on main; run on the work thread (its callbacks are posted to main, in
// order).
#pragma once

#include "ZVEntry.h"
#include "ZVEntryFiles.h"
#include "ZVRunRegistry.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ZVWorkspace;

namespace ZVFileTransfer {

struct Request {
    ZVEntryFiles::Command command = ZVEntryFiles::Command::Move;
    QString folder;
    ZVEntryArray items; // file and folder entries, in order
    // Receives the entries of the copies (null: they go nowhere). Main's, as is the tree.
    std::shared_ptr<ZVEntry> group;
    // Main thread, once after the last item (also when stopped or cancelled), before
    // the run's end: the names of the items that failed or were refused.
    std::function<void(ZVWorkspace &, const QStringList &failed)> finished;
};

// The items a move or copy of the selected entries touches, each once, in order.
ZVEntryArray itemsOf(const ZVEntryArray &selected);
// Carries the request out as the run `tag` on the calling thread; the request's entries
// return to main with the run's end.
void run(ZVWorkspace &workspace, ZVRunTag tag, Request request);

} // namespace ZVFileTransfer
