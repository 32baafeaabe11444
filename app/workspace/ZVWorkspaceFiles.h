// Adding files to the workspace's tree and refreshing it: the workspace's file
// operations that need no window. Main thread only.
#pragma once

#include <QStringList>
#include <memory>

class ZVEntry;
class ZVWorkspace;

namespace ZVWorkspaceFiles {

struct AddResult {
    int added = 0;                 // entries inserted
    bool refusedReadOnly = false;  // some path lay on a read-only volume (and an alert was shown)
};

// Adds files, folders and legacy file-list documents at `index` of `container` (null:
// the root group; -1: at the end), in the order of `paths`. Missing paths are skipped
// silently, unsupported files make no entry, paths on a read-only volume are refused with
// one alert. The same file may be added twice. Reloads the list afterwards.
AddResult addFiles(ZVWorkspace *workspace, const QStringList &paths, const std::shared_ptr<ZVEntry> &container,
                   long long index);

// Every entry re-reads its file or folder, then the list reloads.
void refreshEntries(ZVWorkspace *workspace);

} // namespace ZVWorkspaceFiles
