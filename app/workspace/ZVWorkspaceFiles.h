// The workspace's Files commands: where new entries go, adding files, the file list's
// commands (groups, show and open, move, copy, trash, delete, remove, convert, editors),
// renaming, the double click, sorting, drag and drop of rows and files, and the info line
// under the list. All headless: the window (ZVWorkspaceView) carries out what they ask of
// its rows and panels, and tests call them without one.
//
// Every command acts on the selection at the moment it is called (ZVSelection: the
// selected rows' entries in row order). Main thread only.
#pragma once

#include "ZVEntry.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <memory>

class VLDefaults;
class ZVSmartGroupEntry;
class ZVWorkspace;
class ZVWorkspaceView;

namespace ZVWorkspaceFiles {

// --- Insertion rule ------------------------------------------------------------------------
// The index that means "nowhere" (two or more rows selected).
inline constexpr size_t kNoIndex = 2147483647;
// Nothing selected: the root group at its end; one container: its top; one file: right
// after it in its parent; several rows: nowhere. Refused inside folders, smart groups and
// servers.
bool canAddEntries(const ZVWorkspace *workspace);
std::shared_ptr<ZVEntry> parentForEntryAdd(const ZVWorkspace *workspace);
size_t indexForEntryAdd(const ZVWorkspace *workspace);
// Where entries go that a script or a run's "add to list" asked for when the place they
// would take refuses them (inside a folder or smart group): the root, right after the
// top-level entry that holds `entry`; the root's end for none.
size_t rootIndexAfterTopLevelEntry(const ZVWorkspace *workspace, const ZVEntry *entry);

// --- Adding -----------------------------------------------------------------------------------
struct AddResult {
    int added = 0;                 // entries inserted
    bool refusedReadOnly = false;  // some path lay on a read-only volume (and an alert was shown)
};

// Adds files, folders and legacy file-list documents at `index` of `container` (null:
// the root group; -1: at the end), in the order of `paths`. Missing paths are skipped
// silently, unsupported files make no entry, paths on a read-only volume are refused with
// one alert. The same file may be added twice. Headers and folder listings are read by the
// workspace's entry loader: the call returns before they land. The container's row is
// expanded.
AddResult addFiles(ZVWorkspace *workspace, const QStringList &paths, const std::shared_ptr<ZVEntry> &container,
                   long long index);
// At the insertion point; nothing when there is none.
AddResult addFilesAfterSelectedEntry(ZVWorkspace *workspace, const QStringList &paths);
// A script's: at the insertion point, or where rootIndexAfterTopLevelEntry says when it
// refuses them (the root can always take them).
AddResult addFilesForScript(ZVWorkspace *workspace, const QStringList &paths);
// Into a new "New Group" appended to the root group.
AddResult addFilesToNewGroup(ZVWorkspace *workspace, const QStringList &paths);
// Each entry leaves its parent unless the parent is immutable (no status test).
void removeEntries(ZVWorkspace *workspace, const ZVEntryArray &entries);
// Every entry re-reads its file or folder through the entry loader.
void refreshEntries(ZVWorkspace *workspace);

// --- The info line ------------------------------------------------------------------------
// The rows the list shows: entries inside collapsed containers are not counted (without
// a view every container counts as collapsed).
int visibleRowCount(const ZVWorkspace *workspace);
// Their entries, top to bottom; the second form for a tree and view given apart.
ZVEntryArray visibleRows(const ZVWorkspace *workspace);
ZVEntryArray visibleRows(const ZVEntry &root, const ZVWorkspaceView *view);
// "%d item%@" with no row selected, "%d of %d selected" otherwise; "Reading files: n of N"
// while the entry loader works.
QString infoText(const ZVWorkspace *workspace);
// Emits ZVWorkspace::filesInfoTextChanged with infoText.
void updateInfoText(ZVWorkspace *workspace);

// --- The selection -------------------------------------------------------------------------
// The window's report of a selection change: the selected rows' entries in row order.
// Playback stops, the new file is loaded and the play time goes back to 0; with
// "Autoplay" on, a selected file entry then plays.
void selectionDidChange(ZVWorkspace *workspace, const ZVEntryArray &entriesInRowOrder);
// Shows the selected file again: loads it into the file layer, emits
// ZVWorkspace::selectedItemRefreshed and updates the info line.
void refreshDisplayOfSelectedItem(ZVWorkspace *workspace);

// --- Commands (each the one of the same selector) -------------------------------------------
// A new "New Group" at the insertion point, its container expanded, selected alone and its
// name edited. Null when adding is not allowed here.
std::shared_ptr<ZVEntry> newGroup(ZVWorkspace *workspace);
// A new smart group, edited first: on OK it goes to the insertion point, selected alone;
// on Cancel nothing is added. Null when nothing was added.
std::shared_ptr<ZVEntry> newSmartGroup(ZVWorkspace *workspace);
// The selection's one smart group, or null (none, several entries, another kind).
std::shared_ptr<ZVSmartGroupEntry> selectedSmartGroup(const ZVWorkspace *workspace);
// The Add to List panel; its paths go to addFilesAfterSelectedEntry.
void addToList(ZVWorkspace *workspace);
void openInFinder(ZVWorkspace *workspace);
void showInFinder(ZVWorkspace *workspace);
// Each selected entry to the trash; the selection is cleared and the list refreshed.
void moveToTrash(ZVWorkspace *workspace);
// The folder panel (Move To, Copy To), then moveToFolder or copyToFolder.
void moveTo(ZVWorkspace *workspace);
void copyTo(ZVWorkspace *workspace);
// Moves or copies each selected entry into `folder`. Many files, files on another file
// system, folders to copy, and anything asked for while a run is under way go to the
// work thread as a run with progress and Stop (ZVFileTransfer); the rest is done here and
// now. A folder that is not there is one alert and nothing else. A copy into a new group
// appends "Copied items" to the root group, expanded and selected alone, once the copies
// are done; answers it (null without one, or when nothing was tried).
void moveToFolder(ZVWorkspace *workspace, const QString &folder);
std::shared_ptr<ZVEntry> copyToFolder(ZVWorkspace *workspace, const QString &folder, bool toNewGroup);
// Each selected folder entry or smart group becomes a group holding its current
// children; other kinds, and entries inside immutable containers, stay.
void convertToGroup(ZVWorkspace *workspace);
// The selected file entries that need analysis, on the work thread.
void analyze(ZVWorkspace *workspace);
void openTidewell(ZVWorkspace *workspace);
// Opens in "Brindle", or offers its download when it is not installed.
void openBrindle(ZVWorkspace *workspace);
// With "Other Editor Name" set opens in it, else changeOtherEditor.
void openOtherEditor(ZVWorkspace *workspace);
// The application panel; on OK stores "Other Editor Name" and opens in it.
void changeOtherEditor(ZVWorkspace *workspace);
void repair(ZVWorkspace *workspace);
// Selected rows from the last to the first: each removable entry of a mutable parent
// leaves; the selection is cleared. Files are not touched.
void remove(ZVWorkspace *workspace);
void removeAll(ZVWorkspace *workspace);
// Asks first (counts; a folder's wording), then deletes each selected entry's files, last
// row first. Entries standing for a deleted path leave the list (folder mirrors refresh);
// entries whose files remain stay, and one alert names them. Answers whether the user
// said Yes.
bool deleteSelected(ZVWorkspace *workspace);

// --- Double click and renaming -----------------------------------------------------------
// The double click on `entry`'s row by "Double Click Action": answers whether the row's
// name is to be edited in place.
bool doubleClick(ZVWorkspace *workspace, const std::shared_ptr<ZVEntry> &entry);
// Whether in-place renaming of this row is on at all (file renames need the renaming
// action's class).
bool canRename(const std::shared_ptr<ZVEntry> &entry);
enum class RenameResult { Renamed, Unchanged, Refused, Failed };
// The name edited in place. A file entry renames through ZVActionRenameFromTokens with
// its own path ("source" 3): that row only, even among several selected, the text read as
// the action's name expression (a "/" left after expansion becomes "-"); a folder entry
// moves its folder; a group takes the text. Refused with an alert: for files and folders
// an empty name, ".", "..", a NUL, and a "/" in a folder name.
RenameResult renameEntry(ZVWorkspace *workspace, const std::shared_ptr<ZVEntry> &entry, const QString &text);

// --- Sorting ---------------------------------------------------------------------------------
static constexpr const char *kSortKey = "ZVFilesTable Sort";
// The saved sort: [{"key", "ascending", "comparator"}]; rows of the wrong type are skipped.
QList<ZVSortDescriptor> sortDescriptorsFromValue(const QVariant &value);
QVariantList valueFromSortDescriptors(const QList<ZVSortDescriptor> &descriptors);
// Reads "ZVFilesTable Sort" into the workspace's descriptors (the store: standard when null).
void restoreSortDescriptors(ZVWorkspace *workspace, VLDefaults *defaults = nullptr);
void saveSortDescriptors(const ZVWorkspace *workspace, VLDefaults *defaults = nullptr);
// The column's key first (a click on the first key reverses its direction), then sorts
// the whole tree, saves the sort and selects again the selected entries that keep a row.
void sortByKey(ZVWorkspace *workspace, const QString &key);
// Sorts the whole tree with the descriptors as they are, keeping the selection.
void sortEntries(ZVWorkspace *workspace);

// --- Drag and drop -----------------------------------------------------------------------
// "application/x-zventry": rows dragged within the list (empty data; the entries are the
// drag state below).
static constexpr const char *kEntryMimeType = "application/x-zventry";
// A drag of rows starts: they must share one mutable parent. Sets the drag state (weak
// references) and answers whether the drag may start.
bool beginDrag(ZVWorkspace *workspace, const ZVEntryArray &entriesInRowOrder);
// The drag ended, dropped or not.
void endDrag(ZVWorkspace *workspace);
// The entries of the drag under way (those still alive); empty when none.
ZVEntryArray draggedEntries(const ZVWorkspace *workspace);
// The local files of a drop's URLs, in order; anything else makes the drop refused.
QStringList localPathsFromUrls(const QList<QUrl> &urls, bool *allLocal = nullptr);
enum class DropKind { Rows, Files };
// Whether a drop at `index` of `target` (null: the root group; -1: onto the row) is
// accepted. Rows are accepted only from a drag of this list under way.
bool validateDrop(const ZVWorkspace *workspace, DropKind kind, const std::shared_ptr<ZVEntry> &target, long long index);
// Carries out a drop validateDrop accepts: files are added there; rows move there and are
// selected. Answers whether anything was done.
bool acceptRowsDrop(ZVWorkspace *workspace, const std::shared_ptr<ZVEntry> &target, long long index);
bool acceptFilesDrop(ZVWorkspace *workspace, const QStringList &paths, const std::shared_ptr<ZVEntry> &target,
                     long long index);

} // namespace ZVWorkspaceFiles
