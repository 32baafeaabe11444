/*
 * Carries out the file list's commands on the workspace's tree: adding, removing, moving, copying,
 * deleting, renaming, sorting and dragging entries, and writing the info line. Nothing is kept
 * here between calls: the tree, selection, transport, view and drag state belong to the workspace.
 * A typical command reads the selection or the insertion point, edits the containers, then has
 * reloaded() redraw the rows and update the info line. Longer work is handed on, reading to the
 * entry loader, analysis and transfers to the run controller. The view may be null, and the
 * selection is then set directly.
 */
#include "ZVWorkspaceFiles.h"

#include "ZVAction.h"
#include "ZVEntryFiles.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVFileTransfer.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVPlatformWorkspace.h"
#include "ZVSmartGroupEntry.h"
#include "ZVStrings.h"
#include "ZVWorkflow.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceView.h"

#include "VLApplicationLog.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLPrompt.h"
#include "VLRegistry.h"
#include "VLValue.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ZVWorkspaceFiles {

namespace {

const QString kLegacyDocumentExtension = QStringLiteral("zarvo");
const QString kWorkflowDocumentExtension = QStringLiteral("zvwf");
const QString kDoubleClickActionKey = QStringLiteral("Double Click Action");
const QString kOtherEditorKey = QStringLiteral("Other Editor Name");
const QString kBrindleAddressKey = QStringLiteral("Brindle Download Address");
const QString kSmartGroupClass = QStringLiteral("ZVSmartGroupEntry");

std::shared_ptr<ZVEntry> rootOf(const ZVWorkspace *workspace)
{
    return workspace->tree().rootGroup();
}

// The file entries and folders of an addition, read later by the entry loader.
struct Pending {
    ZVEntryArray files;
    std::vector<std::shared_ptr<ZVFolderEntry>> folders;
};

// A workflow document replaces the workflow and makes no entry. One that cannot be read
// leaves the workflow as it was, with an alert naming the file and the reason: emptying
// the user's workflow for a bad file would lose it.
void openWorkflowDocument(ZVWorkspace *workspace, const QString &path)
{
    ZVWorkflow *workflow = workspace->transport().workflow();
    if (!workflow) {
        VL_LOG_INFO(QStringLiteral("Files"), nullptr, QStringLiteral("no workflow to open %1 in").arg(path));
        return;
    }
    VLError error;
    if (!workflow->openDocument(path, &error))
        ZVWorkflow::alertDocument(path, error, false);
}

// Chooses the kind of entry by path: a directory becomes an unloaded folder, a legacy document a
// group, a workflow document no entry at all, and any other file an unloaded file entry. Whatever
// still has to be read goes into pending, so that addFiles() can start the loader after its
// insertions. Null means there is nothing to insert.
std::shared_ptr<ZVEntry> entryForPath(ZVWorkspace *workspace, const QString &path, bool isDirectory, Pending &pending)
{
    if (isDirectory) {
        auto folder = ZVFolderEntry::createUnloaded(path);
        pending.folders.push_back(folder);
        return folder;
    }
    // Compared exactly: "Kit.ZARVO" is an ordinary file to the type filter.
    const QString extension = QFileInfo(path).suffix();
    if (extension == kLegacyDocumentExtension) {
        auto group = ZVGroupEntry::createWithZarvoDocument(path);
        if (group)
            pending.files.insert(pending.files.end(), group->entries().begin(), group->entries().end());
        return group;
    }
    if (extension == kWorkflowDocumentExtension) {
        openWorkflowDocument(workspace, path);
        return nullptr;
    }
    auto file = ZVFileEntry::createUnloaded(path);
    if (file)
        pending.files.push_back(file);
    return file;
}

// Fills the %d places from left to right, then one %@ with the ending. Numbers without a place are
// ignored, and so is an ending without %@. For example "%d item%@" with 3 and "s" gives "3 items",
// and "%d of %d selected" with 2 and 10 gives "2 of 10 selected".
QString formatCount(QString format, std::initializer_list<int> numbers, const QString &ending = {})
{
    for (int n : numbers) {
        const qsizetype at = format.indexOf(QStringLiteral("%d"));
        if (at < 0)
            break;
        format.replace(at, 2, QString::number(n));
    }
    const qsizetype at = format.indexOf(QStringLiteral("%@"));
    if (at >= 0)
        format.replace(at, 2, ending);
    return format;
}

// A localized text; a key the table lacks shows as itself.
QString text(const QString &key)
{
    const QString t = ZVStrings::localizedString(key);
    return t.isEmpty() ? key : t;
}

// Returns the prompt's answer; callers that offer a choice take 0 as the first button in the list
// and anything else as a no.
int alert(VLPrompt::Style style, const QString &message, const QString &informative, const QStringList &buttons,
          const QString &identifier)
{
    VLPrompt prompt;
    prompt.style = style;
    prompt.messageText = message;
    prompt.informativeText = informative;
    prompt.buttons = buttons;
    prompt.identifier = identifier;
    return VLPrompts::run(prompt);
}

// Rows below the container are drawn again (the children themselves were announced as
// rows), and the info line follows.
void reloaded(ZVWorkspace *workspace, const std::shared_ptr<ZVEntry> &container)
{
    workspace->tree().reloadEntryAndChildren(container ? container : rootOf(workspace));
    updateInfoText(workspace);
}

// With a window the view makes the selection. Without one the entries are set directly and
// selectionDidChange() is not run, so the preview and playback do not follow.
void selectInView(ZVWorkspace *workspace, const ZVEntryArray &entries)
{
    if (ZVWorkspaceView *view = workspace->view())
        view->selectEntries(entries);
    else
        workspace->tree().selection().setEntries(entries);
}

void forEachSelected(ZVWorkspace *workspace, const std::function<void(const std::shared_ptr<ZVEntry> &)> &fn)
{
    for (const auto &e : workspace->tree().selection().entries())
        fn(e);
}

// Each file under the selection (a container gives its files) opens in the application;
// the files it could not open are named in one alert rather than left unsaid.
void openFilesWith(ZVWorkspace *workspace, const ZVEntryArray &files, const QString &application)
{
    const auto platform = workspace->platformWorkspace();
    QStringList failed;
    for (const auto &file : files)
        if (!platform || !platform->openWithApplication(file->path(), application))
            failed.append(QFileInfo(file->path()).fileName());
    if (failed.isEmpty())
        return;
    alert(VLPrompt::Style::Warning,
          QStringLiteral("The files could not be opened in %1.").arg(application),
          QStringLiteral("Check that %1 is installed and can open audio files. Not opened: %2.")
              .arg(application, failed.join(QStringLiteral(", "))),
          {}, QStringLiteral("ZVOpenWithApplication"));
}

void openSelectedWith(ZVWorkspace *workspace, const QString &application)
{
    openFilesWith(workspace, workspace->tree().selection().fileEntries(), application);
}

bool isSmartGroup(const ZVEntry &entry)
{
    return entry.className() == kSmartGroupClass;
}

// Walks depth first, so a container's row comes directly before the rows of its children. Children
// of a collapsed container are left out. Without a view nothing counts as expanded, and the rows
// are just the container's direct children.
void appendRows(const ZVEntry &container, const ZVWorkspaceView *view, ZVEntryArray &rows)
{
    for (const auto &child : container.entries()) {
        rows.push_back(child);
        if (!child->isLeaf() && view && view->isEntryExpanded(*child))
            appendRows(*child, view, rows);
    }
}

} // namespace

// --------------------------------------------------------------------- insertion rule

bool canAddEntries(const ZVWorkspace *workspace)
{
    // With nothing selected the root takes the entries. With one row, two containers matter: the
    // row's parent, and the row itself if it is a container, because parentForEntryAdd() then puts
    // the entries inside it. Either one being immutable forbids the addition, so a mutable group
    // inside an immutable container is refused as well.
    const ZVEntryArray selected = workspace->tree().selection().entries();
    if (selected.empty())
        return true;
    if (selected.size() > 1)
        return false;
    const auto &item = selected.front();
    const ZVEntry *parent = item->parent();
    if (parent && parent->containerIsImmutable())
        return false;
    return item->isLeaf() || !item->containerIsImmutable();
}

// Pairs with indexForEntryAdd(): both must be read for the same selection, since the index only
// means something in this container. A selected container takes the entries itself, a selected
// leaf passes them to its parent. Several selected rows give the root here, but the index is then
// kNoIndex and callers stop or choose another place.
std::shared_ptr<ZVEntry> parentForEntryAdd(const ZVWorkspace *workspace)
{
    const ZVEntryArray selected = workspace->tree().selection().entries();
    if (selected.size() != 1)
        return rootOf(workspace);
    const auto &item = selected.front();
    if (!item->isLeaf())
        return item;
    if (ZVEntry *parent = item->parent())
        return parent->shared_from_this();
    return rootOf(workspace);
}

// Gives the place within parentForEntryAdd(): the end of the root with no selection, the top of a
// selected container, and directly after a selected leaf. A leaf at index 4 of its group gives 5.
// A leaf its parent does not list falls back to the parent's end.
size_t indexForEntryAdd(const ZVWorkspace *workspace)
{
    const ZVEntryArray selected = workspace->tree().selection().entries();
    if (selected.empty())
        return rootOf(workspace)->entryCount();
    if (selected.size() > 1)
        return kNoIndex;
    const auto &item = selected.front();
    if (!item->isLeaf())
        return 0;
    const ZVEntry *parent = item->parent();
    if (!parent)
        return rootOf(workspace)->entryCount();
    const size_t index = parent->indexOfEntry(item.get());
    return index == ZVEntry::kNotFound ? parent->entryCount() : index + 1;
}

// Climbs from the entry to the ancestor that lies directly in the root and gives the place after
// it. A file deep inside a folder at root index 2 gives 3. A null entry, the root itself or an
// entry that is not below the root gives the root's end.
size_t rootIndexAfterTopLevelEntry(const ZVWorkspace *workspace, const ZVEntry *entry)
{
    const auto root = rootOf(workspace);
    const ZVEntry *top = entry;
    while (top && top->parent() && top->parent() != root.get())
        top = top->parent();
    const size_t index = top && top->parent() == root.get() ? root->indexOfEntry(top) : ZVEntry::kNotFound;
    return index == ZVEntry::kNotFound ? root->entryCount() : index + 1;
}

// ------------------------------------------------------------------------------ adding

AddResult addFiles(ZVWorkspace *workspace, const QStringList &paths, const std::shared_ptr<ZVEntry> &container,
                   long long index)
{
    AddResult result;
    const std::shared_ptr<ZVEntry> into = container ? container : rootOf(workspace);
    if (!into)
        return result;
    // A negative index means the end, and one past the end is brought back to it: with 5 entries,
    // -1 and 9 both give 5.
    size_t at = index < 0 ? into->entryCount() : std::min<size_t>(size_t(index), into->entryCount());
    Pending pending;
    for (const QString &path : paths) {
        bool isDirectory = false;
        if (path.isEmpty() || !VLFile::existsAtPath(path, &isDirectory))
            continue;
        // Only a flag is kept for a refused path, so adding many items from such a disk ends in
        // one alert after the loop.
        if (VLFile::isReadOnlyVolumeAtPath(path)) {
            result.refusedReadOnly = true;
            continue;
        }
        const std::shared_ptr<ZVEntry> entry = entryForPath(workspace, path, isDirectory, pending);
        if (!entry)
            continue;
        // An immutable container refuses silently; the place still moves on, as for an
        // insertion that took.
        into->insertEntry(entry, at);
        // The entry's parent tells whether the container took it. Only entries that joined are
        // counted, and a whole legacy document counts as one.
        if (entry->parent() == into.get())
            ++result.added;
        ++at;
    }
    ZVEntryLoader &loader = workspace->tree().loader();
    loader.loadFileEntries(pending.files);
    // A folder the container refused has no parent and is not read.
    for (const auto &folder : pending.folders)
        if (folder->parent())
            loader.loadFolder(folder);
    if (into != rootOf(workspace) && !into->isLeaf())
        if (ZVWorkspaceView *view = workspace->view())
            view->expandEntry(into);
    reloaded(workspace, into);
    if (result.refusedReadOnly)
        alert(VLPrompt::Style::Warning, QStringLiteral("Some items were not added to the list."),
              QStringLiteral("Items cannot be added from a read-only disk, such as a CD. To use these items, copy "
                             "them to your hard drive first."),
              {}, QStringLiteral("ZVReadOnlyItems"));
    // Analysis follows once the loader has read the new entries (ZVWorkspace's loader hook).
    return result;
}

AddResult addFilesAfterSelectedEntry(ZVWorkspace *workspace, const QStringList &paths)
{
    const size_t index = indexForEntryAdd(workspace);
    if (index == kNoIndex || !canAddEntries(workspace))
        return {};
    return addFiles(workspace, paths, parentForEntryAdd(workspace), (long long)index);
}

// Unlike addFilesAfterSelectedEntry(), this finds a place whatever is selected. Where the selected
// row's container takes nothing, the files go into the root after the top-level entry that holds
// that row; with several rows selected there is no anchor and they go to the root's end.
AddResult addFilesForScript(ZVWorkspace *workspace, const QStringList &paths)
{
    const size_t index = indexForEntryAdd(workspace);
    if (index != kNoIndex && canAddEntries(workspace))
        return addFiles(workspace, paths, parentForEntryAdd(workspace), (long long)index);
    const ZVEntryArray selected = workspace->tree().selection().entries();
    const ZVEntry *anchor = selected.size() == 1 ? selected.front().get() : nullptr;
    return addFiles(workspace, paths, rootOf(workspace), (long long)rootIndexAfterTopLevelEntry(workspace, anchor));
}

// The group joins the root before the files are added, so that addFiles() works on a container
// already in the tree and can expand its row.
AddResult addFilesToNewGroup(ZVWorkspace *workspace, const QStringList &paths)
{
    auto group = ZVGroupEntry::create();
    rootOf(workspace)->addEntry(group);
    return addFiles(workspace, paths, group, 0);
}

void removeEntries(ZVWorkspace *workspace, const ZVEntryArray &entries)
{
    for (const auto &e : entries)
        if (ZVEntry *parent = e ? e->parent() : nullptr)
            parent->removeEntry(e.get()); // an immutable parent refuses
    reloaded(workspace, nullptr);
}

void refreshEntries(ZVWorkspace *workspace)
{
    if (const auto root = rootOf(workspace))
        workspace->tree().loader().refresh(root);
    reloaded(workspace, nullptr);
}

// --------------------------------------------------------------------------- info line

int visibleRowCount(const ZVWorkspace *workspace)
{
    return int(visibleRows(workspace).size());
}

ZVEntryArray visibleRows(const ZVWorkspace *workspace)
{
    return visibleRows(*rootOf(workspace), workspace->view());
}

// For a root with one expanded group of 3 files and one file beside it this gives 5 rows, and 2
// once the group is collapsed. The root itself is not a row.
ZVEntryArray visibleRows(const ZVEntry &root, const ZVWorkspaceView *view)
{
    ZVEntryArray rows;
    appendRows(root, view, rows);
    return rows;
}

// While the loader is busy its progress takes over the line, whatever is selected. Otherwise the
// line counts visible rows, so collapsing a group lowers the number. Without a translation it
// reads "5 items", "1 item" or, with a selection, "2 of 5 selected".
QString infoText(const ZVWorkspace *workspace)
{
    const ZVEntryLoader &loader = workspace->tree().loader();
    if (loader.isLoading())
        return formatCount(text(QStringLiteral("Reading Files")), {loader.doneCount(), loader.totalCount()});
    const int rows = visibleRowCount(workspace);
    const int selected = int(workspace->tree().selection().entries().size());
    if (selected == 0)
        return formatCount(text(QStringLiteral("%d item%@")), {rows}, rows == 1 ? QString() : QStringLiteral("s"));
    return formatCount(text(QStringLiteral("%d of %d selected")), {selected, rows});
}

void updateInfoText(ZVWorkspace *workspace)
{
    emit workspace->filesInfoTextChanged(infoText(workspace));
}

// --------------------------------------------------------------------------- selection

void selectionDidChange(ZVWorkspace *workspace, const ZVEntryArray &entriesInRowOrder)
{
    // Order matters here: playback stops while the old file is still the selected one, the old
    // file is remembered before setEntries() replaces it, and the new one is loaded before the
    // play time is reset and Autoplay may start it. Autoplay does nothing when the new selection
    // has no file.
    if (workspace->transport().isPlaying())
        workspace->transport().stop();
    const auto before = workspace->tree().selection().fileEntry();
    workspace->tree().selection().setEntries(entriesInRowOrder);
    // The row that was the selected file may have shown "playing".
    if (before && before != workspace->tree().selection().fileEntry())
        workspace->tree().reloadEntry(before);
    refreshDisplayOfSelectedItem(workspace);
    workspace->transport().resetPlayTime();
    if (VLDefaults::standardUserDefaults().boolForKey(QStringLiteral("Autoplay")) && workspace->tree().selection().fileEntry())
        workspace->transport().play();
}

// Asks for the load before the signal goes out. The signal can come twice for one file, because
// ZVWorkspace also forwards the transport's selectedAudioFileLoaded to it, so a receiver must cope
// with both.
void refreshDisplayOfSelectedItem(ZVWorkspace *workspace)
{
    workspace->transport().loadSelectedAudioFile();
    emit workspace->selectedItemRefreshed();
    updateInfoText(workspace);
}

// ---------------------------------------------------------------------------- commands

namespace {

// A new container at the insertion point, its parent expanded, selected alone and, for a
// group, its name edited. Null when nothing can go there.
std::shared_ptr<ZVEntry> insertNewContainer(ZVWorkspace *workspace, const std::shared_ptr<ZVEntry> &entry, bool editName)
{
    const size_t index = indexForEntryAdd(workspace);
    if (!canAddEntries(workspace) || index == kNoIndex)
        return nullptr;
    const auto container = parentForEntryAdd(workspace);
    container->insertEntry(entry, index);
    // The parent shows whether the container took the entry; stopping here keeps the view from
    // selecting an entry that has no row.
    if (entry->parent() != container.get())
        return nullptr;
    if (ZVWorkspaceView *view = workspace->view()) {
        // The parent is opened before the new entry is selected and its name edited, since a row
        // inside a collapsed container is not shown.
        if (container != rootOf(workspace))
            view->expandEntry(container);
        view->selectEntries({entry});
        if (editName)
            view->editNameOfEntry(entry);
    } else {
        workspace->tree().selection().setEntries({entry});
    }
    reloaded(workspace, container);
    return entry;
}

} // namespace

std::shared_ptr<ZVEntry> newGroup(ZVWorkspace *workspace)
{
    return insertNewContainer(workspace, ZVGroupEntry::create(), true);
}

// Checks for a place before the editor opens, so that nobody fills it in for nothing. When
// editPredicate() answers false the new group is dropped without touching the tree.
std::shared_ptr<ZVEntry> newSmartGroup(ZVWorkspace *workspace)
{
    if (!canAddEntries(workspace) || indexForEntryAdd(workspace) == kNoIndex)
        return nullptr;
    auto group = ZVSmartGroupEntry::create();
    if (!group->editPredicate())
        return nullptr;
    // The editor is modal: the insertion point is read once it has closed.
    return insertNewContainer(workspace, group, false);
}

std::shared_ptr<ZVSmartGroupEntry> selectedSmartGroup(const ZVWorkspace *workspace)
{
    const ZVEntryArray selected = workspace->tree().selection().entries();
    return selected.size() == 1 ? std::dynamic_pointer_cast<ZVSmartGroupEntry>(selected.front()) : nullptr;
}

void addToList(ZVWorkspace *workspace)
{
    ZVWorkspaceView *view = workspace->view();
    if (!view)
        return;
    const QStringList paths = view->chooseFilesToAdd();
    if (!paths.isEmpty())
        addFilesAfterSelectedEntry(workspace, paths);
}

void openInFinder(ZVWorkspace *workspace)
{
    forEachSelected(workspace, [](const auto &e) { e->openInFinder(); });
}

void showInFinder(ZVWorkspace *workspace)
{
    forEachSelected(workspace, [](const auto &e) { e->showInFinder(); });
}

void moveToTrash(ZVWorkspace *workspace)
{
    // The file playing may be one of them.
    workspace->transport().stop();
    forEachSelected(workspace, [](const auto &e) { e->moveToTrash(); });
    selectInView(workspace, {});
    refreshEntries(workspace);
}

void moveTo(ZVWorkspace *workspace)
{
    ZVWorkspaceView *view = workspace->view();
    if (!view)
        return;
    const QString folder = view->chooseDestinationFolder(false, nullptr);
    if (!folder.isEmpty())
        moveToFolder(workspace, folder);
}

void copyTo(ZVWorkspace *workspace)
{
    ZVWorkspaceView *view = workspace->view();
    if (!view)
        return;
    bool toNewGroup = false;
    const QString folder = view->chooseDestinationFolder(true, &toNewGroup);
    if (!folder.isEmpty())
        copyToFolder(workspace, folder, toNewGroup);
}

namespace {

// After a move or copy, here or on the work thread: the copies' group joins the list,
// the entries read their files again, and one alert names what failed.
void transferEnded(ZVWorkspace *workspace, ZVEntryFiles::Command command, const std::shared_ptr<ZVEntry> &group,
                   const QStringList &failed)
{
    // The group joins the root only now that the transfer is over, and before the refresh, so that
    // the refresh starts from a root that already holds it.
    if (group)
        rootOf(workspace)->addEntry(group);
    refreshEntries(workspace);
    reloaded(workspace, nullptr);
    if (group) {
        if (ZVWorkspaceView *view = workspace->view()) {
            view->expandEntry(group);
            view->selectEntries({group});
            view->scrollToEntry(group);
        } else {
            workspace->tree().selection().setEntries({group});
        }
    }
    if (failed.isEmpty())
        return;
    const bool move = command == ZVEntryFiles::Command::Move;
    alert(VLPrompt::Style::Informational, text(move ? QStringLiteral("Move Failed Alert") : QStringLiteral("Copy Failed Alert")),
          ZVStrings::localizedStringWithName(move ? QStringLiteral("Move Some Failed") : QStringLiteral("Copy Some Failed"),
                                             failed.join(QStringLiteral(", "))),
          {text(QStringLiteral("OK"))}, move ? QStringLiteral("ZVEntry:Move Failed") : QStringLiteral("ZVEntry:Copy Failed"));
}

// Moves or copies the selection on the work thread (behind a run under way, which then
// keeps the files it holds); here and now only where there is none.
bool transferSelected(ZVWorkspace *workspace, ZVEntryFiles::Command command, const QString &folder,
                      const std::shared_ptr<ZVEntry> &group)
{
    // One alert, not one per item: nothing can go into a folder that is not there.
    if (!VLFile::directoryExistsAtPath(folder)) {
        const bool move = command == ZVEntryFiles::Command::Move;
        ZVEntryFiles::alertFailure(move ? QStringLiteral("Move Failed Alert") : QStringLiteral("Copy Failed Alert"),
                                   move ? QStringLiteral("Move Failed No Directory") : QStringLiteral("Copy Failed No Directory"),
                                   QFileInfo(folder).fileName());
        return false;
    }
    ZVFileTransfer::Request request;
    request.command = command;
    request.folder = folder;
    request.items = ZVFileTransfer::itemsOf(workspace->tree().selection().entries());
    request.group = group;
    // The callback holds the group, which keeps it alive until the work is done, and takes the
    // workspace as an argument rather than capturing it.
    request.finished = [command, group](ZVWorkspace &ws, const QStringList &failed) {
        transferEnded(&ws, command, group, failed);
    };
    // A result other than 0 means the transfer was taken on; it ends later in finished, and true
    // says only that it was requested. With 0 the items are moved or copied here and
    // transferEnded() is called directly.
    if (workspace->runController().transferEntries(request) != 0)
        return true;
    for (const auto &e : workspace->tree().selection().entries()) {
        if (command == ZVEntryFiles::Command::Move)
            e->moveToPath(folder);
        else
            e->copyToPath(folder, group);
    }
    transferEnded(workspace, command, group, {});
    return true;
}

} // namespace

// Playback stops first because the file playing may be among those that move; copyToFolder()
// leaves it running, as the originals stay where they are.
void moveToFolder(ZVWorkspace *workspace, const QString &folder)
{
    workspace->transport().stop();
    transferSelected(workspace, ZVEntryFiles::Command::Move, folder, nullptr);
}

// Returns the group for the copies, or null when none was asked for or the folder is missing. On
// the work thread the copying may still be going on at that point, and the group joins the list
// only in transferEnded(), so a caller must not expect it to be filled or to have a parent yet.
std::shared_ptr<ZVEntry> copyToFolder(ZVWorkspace *workspace, const QString &folder, bool toNewGroup)
{
    std::shared_ptr<ZVGroupEntry> group;
    if (toNewGroup) {
        group = ZVGroupEntry::create();
        group->setName(QStringLiteral("Copied items"));
    }
    return transferSelected(workspace, ZVEntryFiles::Command::Copy, folder, group) ? group : nullptr;
}

void convertToGroup(ZVWorkspace *workspace)
{
    ZVEntryArray made;
    for (const auto &e : workspace->tree().selection().entries()) {
        ZVEntry *parent = e->parent();
        // Only what mirrors something (a folder, a search) becomes a group of its own; a
        // group inside an immutable container is that container's to keep.
        if (!parent || parent->containerIsImmutable())
            continue;
        if (!std::dynamic_pointer_cast<ZVFolderEntry>(e) && !isSmartGroup(*e))
            continue;
        // The index is read before the removal, so that the group takes the very place of the
        // entry: a folder at index 2 goes out, the group goes in at 2, and the neighbours keep
        // their order. The group is made while the entry is still in the tree.
        const size_t index = parent->indexOfEntry(e.get());
        if (index == ZVEntry::kNotFound)
            continue;
        auto group = ZVGroupEntry::createWithEntry(e);
        parent->removeEntry(e.get());
        parent->insertEntry(group, index);
        made.push_back(group);
    }
    reloaded(workspace, nullptr);
    if (!made.empty())
        selectInView(workspace, made);
}

void analyze(ZVWorkspace *workspace)
{
    workspace->runController().analyzeSelectedEntries();
}

void openTidewell(ZVWorkspace *workspace)
{
    openSelectedWith(workspace, QStringLiteral("Tidewell"));
}

void openBrindle(ZVWorkspace *workspace)
{
    const ZVEntryArray files = workspace->tree().selection().fileEntries();
    if (files.empty())
        return;
    const auto platform = workspace->platformWorkspace();
    // The first request tells whether the application is there at all.
    if (platform && platform->openWithApplication(files.front()->path(), QStringLiteral("Brindle"))) {
        // The first file has been opened already, so the rest start at the second. With one file
        // the rest is empty and openFilesWith() returns at once.
        openFilesWith(workspace, ZVEntryArray(files.begin() + 1, files.end()), QStringLiteral("Brindle"));
        return;
    }
    // Also reached without a platform workspace. The answer 0 is the Download button; the address
    // then comes from the user defaults, and the warning below covers the three ways this can
    // fail: no address, no platform workspace, or a refused request.
    const int answer = alert(VLPrompt::Style::Informational, text(QStringLiteral("Brindle not installed")),
                             text(QStringLiteral("Brindle Download Message")),
                             {text(QStringLiteral("Download")), text(QStringLiteral("Later"))},
                             QStringLiteral("ZVBrindleNotInstalled"));
    if (answer != 0)
        return;
    const QString address = VLDefaults::standardUserDefaults().stringForKey(kBrindleAddressKey);
    if (address.isEmpty() || !platform || !platform->openURL(address))
        alert(VLPrompt::Style::Warning, QStringLiteral("The download page could not be opened."),
              address.isEmpty() ? QStringLiteral("No download address is set.")
                                : QStringLiteral("Open %1 in your web browser.").arg(address),
              {}, QStringLiteral("ZVBrindleDownload"));
}

void openOtherEditor(ZVWorkspace *workspace)
{
    // With no editor stored yet the user is asked for one, and changeOtherEditor() goes on to open
    // the selection in it, so the first use needs no second command.
    const QString name = VLDefaults::standardUserDefaults().stringForKey(kOtherEditorKey);
    if (name.isEmpty()) {
        changeOtherEditor(workspace);
        return;
    }
    openSelectedWith(workspace, name);
}

void changeOtherEditor(ZVWorkspace *workspace)
{
    ZVWorkspaceView *view = workspace->view();
    const QString name = view ? view->chooseOtherEditor() : QString();
    if (name.isEmpty())
        return;
    VLDefaults::standardUserDefaults().setObject(name, kOtherEditorKey);
    openSelectedWith(workspace, name);
}

void repair(ZVWorkspace *workspace)
{
    forEachSelected(workspace, [](const auto &e) { e->repair(); });
    workspace->runController().analyzeSelectedEntries();
}

void remove(ZVWorkspace *workspace)
{
    const ZVEntryArray selected = workspace->tree().selection().entries();
    // The selection is in row order, so going backwards takes a selected child out before the
    // group above it. The copied list keeps the entries alive after their parents have let go.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        const auto &e = *it;
        ZVEntry *parent = e->parent();
        if (parent && !parent->containerIsImmutable() && e->isRemovable())
            parent->removeEntry(e.get());
    }
    selectInView(workspace, {});
    reloaded(workspace, nullptr);
}

void removeAll(ZVWorkspace *workspace)
{
    selectInView(workspace, {});
    rootOf(workspace)->removeAllEntries();
    reloaded(workspace, nullptr);
}

// Asks once, deletes from disk, then drops the rows whose paths are really gone. The result says
// whether the user agreed, not whether the files went: true comes back even when some could not be
// deleted.
bool deleteSelected(ZVWorkspace *workspace)
{
    const ZVEntryArray selected = workspace->tree().selection().entries();
    if (selected.empty())
        return false;
    int folders = 0;
    for (const auto &e : selected)
        if (std::dynamic_pointer_cast<ZVFolderEntry>(e))
            ++folders;
    // Files inside selected containers count here, while folders are counted by their own rows.
    // With 5 files and 1 folder the text reads "5 files and 1 folder"; an empty group gives
    // neither, so "1 item" is used.
    const int files = int(workspace->tree().selection().fileEntries().size());
    QStringList counts;
    if (files > 0)
        counts << formatCount(QStringLiteral("%d file%@"), {files}, files == 1 ? QString() : QStringLiteral("s"));
    if (folders > 0)
        counts << formatCount(QStringLiteral("%d folder%@"), {folders}, folders == 1 ? QString() : QStringLiteral("s"));
    if (counts.isEmpty())
        counts << formatCount(QStringLiteral("%d item%@"), {int(selected.size())},
                              selected.size() == 1 ? QString() : QStringLiteral("s"));
    QString informative = ZVStrings::localizedStringWithName(QStringLiteral("Delete Files Message"),
                                                             counts.join(QStringLiteral(" and ")));
    if (folders > 0)
        informative += QLatin1Char(' ') + text(QStringLiteral("Delete Folders Message"));
    const int answer = alert(VLPrompt::Style::Critical, text(QStringLiteral("Delete Files Alert")), informative,
                             {text(QStringLiteral("Yes")), text(QStringLiteral("No"))},
                             QStringLiteral("ZVDeleteFiles"));
    if (answer != 0)
        return false;

    const auto root = rootOf(workspace);
    ZVEntryFiles::AlertCollector failures;
    std::vector<std::shared_ptr<ZVFolderEntry>> foldersToRefresh;
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        const std::shared_ptr<ZVEntry> e = *it; // kept alive for its step
        // The paths this step may remove: the entry's own, and for a container the files
        // it passes the deletion to.
        QStringList paths;
        if (e->hasPath())
            paths << e->path();
        // A folder's own path covers its content, while a group has to name its files one by one.
        // The paths are gathered before deleteFiles(), as the entry may not be able to give them
        // afterwards.
        if (!e->isLeaf() && !std::dynamic_pointer_cast<ZVFolderEntry>(e))
            e->addFileEntryPathsToArray(paths);
        e->deleteFiles();
        for (const QString &p : paths) {
            // Only what is gone from the disk leaves: a search folder that stays keeps its
            // entries, and a file that could not be deleted keeps its rows.
            if (ZVEntryFiles::somethingAtPath(p))
                continue;
            // The search covers the whole tree, because the same file may have rows in several
            // groups and all of them have to go.
            for (const auto &shown : root->entriesWithPath(p)) {
                ZVEntry *parent = shown->parent();
                if (!parent)
                    continue;
                // A folder mirrors the disk, so its rows are not taken out by hand; it is read
                // again after the loop, when the walk over the selection no longer depends on the
                // tree.
                if (auto folder = std::dynamic_pointer_cast<ZVFolderEntry>(parent->shared_from_this()))
                    foldersToRefresh.push_back(folder);
                else
                    parent->removeEntry(shown.get());
            }
        }
    }
    for (const auto &folder : foldersToRefresh)
        workspace->tree().loader().refresh(folder);
    if (!failures.names().isEmpty())
        alert(VLPrompt::Style::Informational, text(QStringLiteral("Delete Failed Alert")),
              ZVStrings::localizedStringWithName(QStringLiteral("Delete Some Failed"),
                                                 failures.names().join(QStringLiteral(", "))),
              {text(QStringLiteral("OK"))}, QStringLiteral("ZVEntry:Delete Failed"));
    selectInView(workspace, {});
    reloaded(workspace, nullptr);
    return true;
}

// ---------------------------------------------------------------- double click, rename

bool canRename(const std::shared_ptr<ZVEntry> &entry)
{
    if (!entry)
        return false;
    if (std::dynamic_pointer_cast<ZVFileEntry>(entry))
        return VLClassRegistry<ZVAction>::contains(QStringLiteral("ZVActionRenameFromTokens"));
    // A folder can be renamed inside an immutable parent too, because renameEntry() moves it on
    // disk rather than editing the parent; a group there cannot.
    return !entry->parent() || !entry->parent()->containerIsImmutable() ||
           std::dynamic_pointer_cast<ZVFolderEntry>(entry) != nullptr;
}

// True tells the caller that the double click is free for editing the name. Cases 1 to 4 have
// passed the click on to another command and answer false; any other value of the setting falls to
// the default. A null entry, or one whose status is exactly -1, does nothing.
bool doubleClick(ZVWorkspace *workspace, const std::shared_ptr<ZVEntry> &entry)
{
    if (!entry || entry->status() == -1.0f)
        return false;
    switch (VLDefaults::standardUserDefaults().integerForKey(kDoubleClickActionKey)) {
    case 1:
        openTidewell(workspace);
        return false;
    case 2:
        openBrindle(workspace);
        return false;
    case 3:
        openOtherEditor(workspace);
        return false;
    case 4:
        entry->openInFinder();
        return false;
    default:
        return canRename(entry);
    }
}

namespace {

// A slash is refused for folders only: their new name is joined to the parent's path, where "a/b"
// would lead into another directory. The two dot names already stand for existing directories.
bool isRefusedName(const QString &name, bool isFolder)
{
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
           name.contains(QChar(u'\0')) || (isFolder && name.contains(QLatin1Char('/')));
}

void alertRefused(const QString &name)
{
    alert(VLPrompt::Style::Warning, text(QStringLiteral("Rename Refused Alert")),
          ZVStrings::localizedStringWithName(QStringLiteral("Rename Refused"), name), {text(QStringLiteral("OK"))},
          QStringLiteral("ZVRenameRefused"));
}

} // namespace

// Takes one of three ways. A file goes through a rename action on the run controller, a folder is
// moved on disk at once, and any other entry just gets a new name in the tree. For a file, Renamed
// means that the run was requested; its outcome is not known here.
RenameResult renameEntry(ZVWorkspace *workspace, const std::shared_ptr<ZVEntry> &entry, const QString &newText)
{
    if (!entry)
        return RenameResult::Refused;
    if (std::dynamic_pointer_cast<ZVFileEntry>(entry)) {
        if (newText == entry->name())
            return RenameResult::Unchanged;
        if (isRefusedName(newText, false)) {
            alertRefused(newText);
            return RenameResult::Refused;
        }
        if (!canRename(entry))
            return RenameResult::Refused;
        // The edited row alone, by its path: the selection may hold other rows, and one
        // expression applied to all of them would give them all the same name.
        const QVariantMap instruction{
            {QString::fromLatin1(ZVInstructionKey::kSource), 3},
            {QString::fromLatin1(ZVInstructionKey::kPaths), QVariantList{entry->path()}},
            {QString::fromLatin1(ZVInstructionKey::kClass), QStringLiteral("ZVActionRenameFromTokens")},
            {QStringLiteral("expression"), newText},
            {QString::fromLatin1(ZVInstructionKey::kDestination), QVariantMap{{QString::fromLatin1(ZVInstructionKey::kToNewFile), false}}},
        };
        workspace->runController().performInstructions({instruction}, false);
        return RenameResult::Renamed;
    }
    if (auto folder = std::dynamic_pointer_cast<ZVFolderEntry>(entry)) {
        if (isRefusedName(newText, true)) {
            alertRefused(newText);
            return RenameResult::Refused;
        }
        const QString oldPath = folder->path();
        // The folder stays in its directory: "/Music/Old" with the text "New" gives "/Music/New".
        // The slash check above matters here, since QDir::filePath() returns an absolute name
        // unchanged.
        const QString newPath = QFileInfo(oldPath).dir().filePath(newText);
        if (newPath == oldPath)
            return RenameResult::Unchanged;
        if (ZVEntryFiles::somethingAtPath(newPath) || !VLFile::movePath(oldPath, newPath)) {
            ZVEntryFiles::alertFailure(QStringLiteral("Rename Failed Alert"), QStringLiteral("Rename Failed"),
                                       QFileInfo(oldPath).fileName());
            return RenameResult::Failed;
        }
        // The same folder may be shown in several places; each gets the new path, and its children
        // are redrawn with it.
        for (const auto &shown : rootOf(workspace)->entriesWithPath(oldPath)) {
            shown->setPath(newPath);
            workspace->tree().reloadEntryAndChildren(shown);
        }
        return RenameResult::Renamed;
    }
    entry->setName(newText);
    workspace->tree().reloadEntry(entry);
    return RenameResult::Renamed;
}

// ----------------------------------------------------------------------------- sorting

QList<ZVSortDescriptor> sortDescriptorsFromValue(const QVariant &value)
{
    QList<ZVSortDescriptor> out;
    if (!VLValue::isArray(value))
        return out;
    // A malformed row is dropped and the others keep their order. The key must be a non-empty
    // string; a missing direction counts as ascending and a missing comparator as an empty one,
    // but a value of the wrong type discards the row, so the number 1 for ascending does not pass.
    for (const QVariant &row : value.toList()) {
        if (!VLValue::isDictionary(row))
            continue;
        const QVariantMap d = row.toMap();
        const QVariant key = d.value(QStringLiteral("key"));
        const QVariant ascending = d.value(QStringLiteral("ascending"), true);
        const QVariant comparator = d.value(QStringLiteral("comparator"), QString());
        if (!VLValue::isString(key) || key.toString().isEmpty() || ascending.typeId() != QMetaType::Bool ||
            !VLValue::isString(comparator))
            continue;
        out.append({key.toString(), ascending.toBool(), comparator.toString()});
    }
    return out;
}

QVariantList valueFromSortDescriptors(const QList<ZVSortDescriptor> &descriptors)
{
    QVariantList out;
    for (const auto &d : descriptors)
        out.append(QVariantMap{{QStringLiteral("key"), d.key},
                               {QStringLiteral("ascending"), d.ascending},
                               {QStringLiteral("comparator"), d.comparator}});
    return out;
}

// Only hands the descriptors to the tree; sortEntries() is not called here. Without a store from
// the caller the standard user defaults are read, which is where sortByKey() saves.
void restoreSortDescriptors(ZVWorkspace *workspace, VLDefaults *defaults)
{
    VLDefaults &store = defaults ? *defaults : VLDefaults::standardUserDefaults();
    workspace->tree().setSortDescriptors(sortDescriptorsFromValue(store.objectForKey(QString::fromLatin1(kSortKey))));
}

void saveSortDescriptors(const ZVWorkspace *workspace, VLDefaults *defaults)
{
    VLDefaults &store = defaults ? *defaults : VLDefaults::standardUserDefaults();
    store.setObject(valueFromSortDescriptors(workspace->tree().sortDescriptors()), QString::fromLatin1(kSortKey));
}

// A key already in front has its direction reversed; any other key moves to the front, ascending,
// with the rest behind it. With name before size, a call for size gives size ascending, then name;
// a second call gives size descending, then name.
void sortByKey(ZVWorkspace *workspace, const QString &key)
{
    QList<ZVSortDescriptor> descriptors = workspace->tree().sortDescriptors();
    if (!descriptors.isEmpty() && descriptors.front().key == key) {
        descriptors.front().ascending = !descriptors.front().ascending;
    } else {
        QString comparator;
        // Goes backwards so that removeAt() does not shift the items still to be looked at. The
        // comparator set for the key is kept, and if the key occurs twice, the one nearest the
        // front wins.
        for (qsizetype i = descriptors.size(); i-- > 0;)
            if (descriptors[i].key == key) {
                comparator = descriptors[i].comparator;
                descriptors.removeAt(i);
            }
        descriptors.prepend({key, true, comparator});
    }
    workspace->tree().setSortDescriptors(descriptors);
    saveSortDescriptors(workspace);
    sortEntries(workspace);
}

void sortEntries(ZVWorkspace *workspace)
{
    const ZVEntryArray selected = workspace->tree().selection().entries();
    rootOf(workspace)->sortEntriesWithDescriptors(workspace->tree().sortDescriptors());
    reloaded(workspace, nullptr);
    // The rows moved: select again those of the remembered entries that keep a row.
    selectInView(workspace, selected);
}

// ------------------------------------------------------------------------ drag and drop

bool beginDrag(ZVWorkspace *workspace, const ZVEntryArray &entriesInRowOrder)
{
    // Clears what an earlier drag left, so a refused drag leaves nothing that validateDrop() could
    // take up. The rows must all lie in one mutable container, because the state holds a single
    // parent that acceptRowsDrop() takes them out of.
    endDrag(workspace);
    if (entriesInRowOrder.empty() || !entriesInRowOrder.front())
        return false;
    ZVEntry *parent = entriesInRowOrder.front()->parent();
    if (!parent || parent->containerIsImmutable())
        return false;
    for (const auto &e : entriesInRowOrder)
        if (!e || e->parent() != parent)
            return false;
    ZVWorkspace::DragState &state = workspace->dragState();
    state.parent = parent->shared_from_this();
    for (const auto &e : entriesInRowOrder)
        state.entries.push_back(e);
    return true;
}

void endDrag(ZVWorkspace *workspace)
{
    workspace->dragState() = {};
}

ZVEntryArray draggedEntries(const ZVWorkspace *workspace)
{
    ZVEntryArray out;
    for (const auto &weak : workspace->dragState().entries)
        if (auto e = weak.lock())
            out.push_back(std::move(e));
    return out;
}

// Returns the local paths even when other URLs are among them; allLocal tells whether that was
// everything, and it is false for an empty list. One file and one web address give one path and
// false. cleanPath() also drops the slash at the end of a directory.
QStringList localPathsFromUrls(const QList<QUrl> &urls, bool *allLocal)
{
    QStringList paths;
    bool local = !urls.isEmpty();
    for (const QUrl &url : urls) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
            local = false;
            continue;
        }
        paths << QDir::cleanPath(url.toLocalFile());
    }
    if (allLocal)
        *allLocal = local;
    return paths;
}

// A null target means the root. Files need only a container that accepts changes, while rows must
// also come from the drag under way and not end up inside themselves.
bool validateDrop(const ZVWorkspace *workspace, DropKind kind, const std::shared_ptr<ZVEntry> &target, long long index)
{
    const std::shared_ptr<ZVEntry> into = target ? target : rootOf(workspace);
    if (into->isLeaf() && index == -1)
        return false;
    if (into->isLeaf())
        return false; // a drop between a file's children: files have none
    if (kind == DropKind::Files)
        return !into->containerIsImmutable();
    const ZVEntryArray dragged = draggedEntries(workspace);
    const std::shared_ptr<ZVEntry> parent = workspace->dragState().parent.lock();
    if (dragged.empty() || !parent)
        return false; // rows come only from a drag of this list under way
    // A container dropped on itself or somewhere inside itself would be cut off from the tree.
    for (const auto &d : dragged)
        if (d == into || d->containsEntry(into.get()))
            return false;
    // Reordering within one container passes this test; between two containers both change, so
    // neither may be immutable.
    if (into != parent && (parent->containerIsImmutable() || into->containerIsImmutable()))
        return false;
    return true;
}

// Validates again, as the tree may have changed since the drag was last checked. The order below
// is needed: strong references are collected, the drag is closed, the index is corrected, and only
// then do the rows leave their parent and go in again.
bool acceptRowsDrop(ZVWorkspace *workspace, const std::shared_ptr<ZVEntry> &target, long long index)
{
    if (!validateDrop(workspace, DropKind::Rows, target, index))
        return false;
    const std::shared_ptr<ZVEntry> into = target ? target : rootOf(workspace);
    const std::shared_ptr<ZVEntry> parent = workspace->dragState().parent.lock();
    // Only rows still in the parent they were dragged from move: an entry in two
    // containers would break the tree.
    ZVEntryArray moving;
    for (const auto &d : draggedEntries(workspace))
        if (d->parent() == parent.get())
            moving.push_back(d);
    endDrag(workspace);
    if (moving.empty())
        return false;
    // The index counts rows as they were before the move, so those taken out above it are
    // deducted. From A B C D E, dropping B and D at 4 finds two above, which gives 2; A C E
    // remain, and the result is A C B D E. A negative index means the end and is not corrected.
    if (index >= 0) {
        long long above = 0;
        for (const auto &d : moving)
            if (d->parent() == into.get() && (long long)into->indexOfEntry(d.get()) < index)
                ++above;
        index -= above;
    }
    parent->removeEntries(moving);
    const size_t at = index < 0 ? into->entryCount() : std::min<size_t>(size_t(index), into->entryCount());
    into->insertEntries(moving, at);
    reloaded(workspace, nullptr);
    selectInView(workspace, moving);
    return true;
}

// True means that the drop was accepted; addFiles() may still have added nothing, for instance
// when the paths no longer exist.
bool acceptFilesDrop(ZVWorkspace *workspace, const QStringList &paths, const std::shared_ptr<ZVEntry> &target,
                     long long index)
{
    if (paths.isEmpty() || !validateDrop(workspace, DropKind::Files, target, index))
        return false;
    addFiles(workspace, paths, target, index);
    return true;
}

} // namespace ZVWorkspaceFiles
