#include "ZVWorkspaceFiles.h"

#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include "VLApplicationLog.h"
#include "VLFile.h"
#include "VLPrompt.h"

#include <QFileInfo>

namespace ZVWorkspaceFiles {

namespace {

const QString kLegacyDocumentExtension = QStringLiteral("zarvo");
const QString kWorkflowDocumentExtension = QStringLiteral("zvwf");

std::shared_ptr<ZVEntry> entryForPath(const QString &path, bool isDirectory)
{
    if (isDirectory)
        return ZVFolderEntry::createWithPath(path);
    // Compared exactly: "Kit.ZARVO" is an ordinary file to the type filter.
    const QString extension = QFileInfo(path).suffix();
    if (extension == kLegacyDocumentExtension)
        return ZVGroupEntry::createWithZarvoDocument(path);
    if (extension == kWorkflowDocumentExtension) {
        // TODO(zarvo): a workflow document replaces the workflow once the editor exists.
        VL_LOG_INFO(QStringLiteral("Files"), nullptr, QStringLiteral("workflow document not opened: %1").arg(path));
        return nullptr;
    }
    return ZVFileEntry::createWithPath(path);
}

} // namespace

AddResult addFiles(ZVWorkspace *workspace, const QStringList &paths, const std::shared_ptr<ZVEntry> &container,
                   long long index)
{
    AddResult result;
    const std::shared_ptr<ZVEntry> into = container ? container : std::static_pointer_cast<ZVEntry>(workspace->rootGroup());
    if (!into)
        return result;
    size_t at = index < 0 ? into->entryCount() : std::min<size_t>(size_t(index), into->entryCount());
    for (const QString &path : paths) {
        bool isDirectory = false;
        if (path.isEmpty() || !VLFile::existsAtPath(path, &isDirectory))
            continue;
        if (VLFile::isReadOnlyVolumeAtPath(path)) {
            result.refusedReadOnly = true;
            continue;
        }
        const std::shared_ptr<ZVEntry> entry = entryForPath(path, isDirectory);
        if (!entry)
            continue;
        // An immutable container refuses silently; the place still moves on, as for an
        // insertion that took.
        into->insertEntry(entry, at);
        if (entry->parent() == into.get())
            ++result.added;
        ++at;
    }
    workspace->reloadEntryAndChildren(into);
    if (result.refusedReadOnly) {
        VLPrompt prompt;
        prompt.style = VLPrompt::Style::Warning;
        prompt.messageText = QStringLiteral("Some items were not added to the list.");
        prompt.informativeText = QStringLiteral("Items cannot be added from a read-only disk, such as a CD. To use "
                                                "these items, copy them to your hard drive first.");
        prompt.identifier = QStringLiteral("ZVReadOnlyItems");
        VLPrompts::run(prompt);
    }
    if (result.added > 0)
        workspace->analyzeEntries();
    return result;
}

void refreshEntries(ZVWorkspace *workspace)
{
    if (const auto root = workspace->rootGroup()) {
        root->refresh();
        workspace->reloadEntryAndChildren(root);
    }
}

bool canAddEntries(const ZVWorkspace *) { return true; }
std::shared_ptr<ZVEntry> parentForEntryAdd(const ZVWorkspace *workspace) { return workspace->rootGroup(); }
size_t indexForEntryAdd(const ZVWorkspace *workspace) { return workspace->rootGroup()->entryCount(); }
AddResult addFilesAfterSelectedEntry(ZVWorkspace *, const QStringList &) { return {}; }
AddResult addFilesToNewGroup(ZVWorkspace *, const QStringList &) { return {}; }
void removeEntries(ZVWorkspace *, const ZVEntryArray &) {}
int visibleRowCount(const ZVWorkspace *) { return 0; }
QString infoText(const ZVWorkspace *) { return {}; }
void updateInfoText(ZVWorkspace *) {}
void selectionDidChange(ZVWorkspace *workspace, const ZVEntryArray &entries) { workspace->setSelectedEntries(entries); }
void refreshDisplayOfSelectedItem(ZVWorkspace *) {}
std::shared_ptr<ZVEntry> newGroup(ZVWorkspace *) { return nullptr; }
void addToList(ZVWorkspace *) {}
void openInFinder(ZVWorkspace *) {}
void showInFinder(ZVWorkspace *) {}
void moveToTrash(ZVWorkspace *) {}
void moveTo(ZVWorkspace *) {}
void copyTo(ZVWorkspace *) {}
void moveToFolder(ZVWorkspace *, const QString &) {}
std::shared_ptr<ZVEntry> copyToFolder(ZVWorkspace *, const QString &, bool) { return nullptr; }
void convertToGroup(ZVWorkspace *) {}
void analyze(ZVWorkspace *) {}
void openTidewell(ZVWorkspace *) {}
void openBrindle(ZVWorkspace *) {}
void openOtherEditor(ZVWorkspace *) {}
void changeOtherEditor(ZVWorkspace *) {}
void repair(ZVWorkspace *) {}
void remove(ZVWorkspace *) {}
void removeAll(ZVWorkspace *) {}
bool deleteSelected(ZVWorkspace *) { return false; }
bool doubleClick(ZVWorkspace *, const std::shared_ptr<ZVEntry> &) { return false; }
bool canRename(const std::shared_ptr<ZVEntry> &) { return false; }
RenameResult renameEntry(ZVWorkspace *, const std::shared_ptr<ZVEntry> &, const QString &) { return RenameResult::Refused; }
QList<ZVSortDescriptor> sortDescriptorsFromValue(const QVariant &) { return {}; }
QVariantList valueFromSortDescriptors(const QList<ZVSortDescriptor> &) { return {}; }
void restoreSortDescriptors(ZVWorkspace *, VLDefaults *) {}
void saveSortDescriptors(const ZVWorkspace *, VLDefaults *) {}
void sortByKey(ZVWorkspace *, const QString &) {}
void sortEntries(ZVWorkspace *) {}
bool beginDrag(ZVWorkspace *, const ZVEntryArray &) { return false; }
void endDrag(ZVWorkspace *) {}
ZVEntryArray draggedEntries(const ZVWorkspace *) { return {}; }
QStringList localPathsFromUrls(const QList<QUrl> &, bool *) { return {}; }
bool validateDrop(const ZVWorkspace *, DropKind, const std::shared_ptr<ZVEntry> &, long long) { return false; }
bool acceptRowsDrop(ZVWorkspace *, const std::shared_ptr<ZVEntry> &, long long) { return false; }
bool acceptFilesDrop(ZVWorkspace *, const QStringList &, const std::shared_ptr<ZVEntry> &, long long) { return false; }

} // namespace ZVWorkspaceFiles
