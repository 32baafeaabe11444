/*
 * Keeps two lists of workflows in memory, one read from the factory folder at construction and one
 * rescanned from the user folder. Adding, importing and copying out go through saveNew, which
 * writes a staged file and then tries names until one commits. Renaming and removing act on the
 * file itself. Once a change has been tried on disk the user list is rebuilt from the folder,
 * whether the change succeeded or not, so it shows what is really there.
 */
#include "ZVWorkflowsLibrary.h"

#include "VLApplication.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLStagedSave.h"
#include "ZVWorkflowDocument.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace {

const QString kLibraryAction = QStringLiteral("Saving the workflow");

QString suffix()
{
    // The dot belongs to the suffix, so chopping its length from a file name leaves the bare
    // title: "Mix.zvwf" gives "Mix".
    return QStringLiteral(".") + QString::fromLatin1(ZVWorkflowDocument::kExtension);
}

bool isTaken(const VLError &e)
{
    return e.code() == -EEXIST || e.code() == -ENOTEMPTY;
}

VLError invalidName(const QString &text)
{
    return VLError::errorWithReason(-2, kLibraryAction,
                                    QStringLiteral("\u201c%1\u201d cannot be the name of a workflow.").arg(text));
}

} // namespace

ZVWorkflowsLibrary::ZVWorkflowsLibrary(const QString &userFolder, const QString &factoryFolder)
    : m_userFolder(userFolder.isEmpty() ? QDir(VLApplication::sharedApplication()->supportDirectory())
                                              .filePath(QStringLiteral("Workflows"))
                                        : userFolder),
      m_factoryFolder(factoryFolder.isEmpty() ? QStringLiteral(":/Workflows") : factoryFolder)
{
    // The factory group is read once, here; later rescans replace m_user alone.
    m_factory = itemsInFolder(m_factoryFolder, false);
    updateUserWorkflows();
}

void ZVWorkflowsLibrary::registerDefaults()
{
    VLDefaults::standardUserDefaults().registerDefaults(
        {{QString::fromLatin1(kFactoryExpandedKey), true}, {QString::fromLatin1(kUserExpandedKey), true}});
}

QList<ZVWorkflowsLibrary::Item> ZVWorkflowsLibrary::itemsInFolder(const QString &folder, bool editable)
{
    QList<Item> items;
    // A leading colon marks a Qt resource path, which has no place in the native file system, so
    // it is listed and read through QDir and QFile.
    const bool resources = folder.startsWith(QLatin1Char(':'));
    const QStringList names = resources ? QDir(folder).entryList(QDir::Files, QDir::Name)
                                        : VLFile::contentsOfDirectoryAtPath(folder);
    for (const QString &name : names) {
        // Hidden names are staged saves on their way in.
        if (!name.endsWith(suffix()) || name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = QDir(folder).filePath(name);
        Item item;
        item.title = name.chopped(suffix().size());
        item.editable = editable;
        if (resources) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                item.workflow = ZVWorkflowDocument::statesFromData(file.readAll());
        } else {
            item.workflow = ZVWorkflowDocument::read(path);
        }
        // The item is added even when reading gave nothing, so a damaged user document still has a
        // title under which userItem finds it and removeWorkflow can delete it.
        items.append(std::move(item));
    }
    return items;
}

void ZVWorkflowsLibrary::updateUserWorkflows()
{
    m_user = itemsInFolder(m_userFolder, true);
}

// The pointer leads into m_user, so it must not be kept across updateUserWorkflows or a method
// that calls it.
const ZVWorkflowsLibrary::Item *ZVWorkflowsLibrary::userItem(const QString &title) const
{
    for (const Item &item : m_user) {
        if (item.title == title)
            return &item;
    }
    return nullptr;
}

QString ZVWorkflowsLibrary::pathForWorkflowName(const QString &name) const
{
    return QDir(m_userFolder).filePath(name + suffix());
}

QString ZVWorkflowsLibrary::titleForText(const QString &text)
{
    QString title = text;
    // Replaced before the checks, so "A/B" becomes "A-B", while "../x" becomes "..-x" and is
    // refused for its leading dot.
    title.replace(QLatin1Char('/'), QLatin1Char('-'));
    // The leading dot matters beyond "." and "..": itemsInFolder skips hidden names, so a workflow
    // saved under one would not show up in the library.
    if (title.isEmpty() || title.startsWith(QLatin1Char('.')))
        return {};
    for (const QChar c : title) {
        if (c.category() == QChar::Other_Control)
            return {};
    }
    return title;
}

QString ZVWorkflowsLibrary::saveNew(const QByteArray &bytes, const QString &folder,
                                    const std::function<QString(int)> &name, int attempts, VLError *error) const
{
    if (!VLFile::createDirectoryAtPath(folder, error))
        return {};
    VLStagedSave save;
    // The staged file lies in the destination folder itself, under a name that itemsInFolder
    // passes over, so a scan does not list a half-finished save.
    const QString staged = save.stageNewFile(folder, error);
    if (staged.isEmpty())
        return {};
    std::shared_ptr<VLFile> file = VLFile::createWithPath(staged, error);
    QString taken;
    // Contents are written and synchronized before a name is tried, so the final name cannot end
    // up on a partly written document. The loop then offers the same file under each name, without
    // writing it again.
    if (file && file->writeData(bytes, error) && file->synchronize(error)) {
        for (int n = 0; n < attempts; ++n) {
            const QString path = QDir(folder).filePath(name(n) + suffix());
            VLError e;
            if (VLStagedSave::commitFile(*file, path, false, &e)) {
                taken = path;
                VLStagedSave::syncFolders({path});
                break;
            }
            // Only a taken name leads to the next candidate; another kind of failure, or the last
            // attempt, ends the loop with its error. With attempts 1 a taken name therefore fails
            // at once.
            if (!isTaken(e) || n + 1 == attempts) {
                VLSetError(error, e);
                break;
            }
        }
    }
    if (taken.isEmpty()) {
        // Reached after a failed write as well as a failed commit; file is null when it could not
        // be created. Removing the staged file keeps failed saves from piling up in the folder.
        if (file)
            file->close();
        VLFile::deleteFileAtPath(staged);
    }
    return taken;
}

QString ZVWorkflowsLibrary::addWorkflow(const QVariantList &states, VLError *error)
{
    if (states.isEmpty())
        return {};
    const QByteArray bytes = ZVWorkflowDocument::data(states, error);
    if (bytes.isEmpty())
        return {};
    const QString untitled = QString::fromLatin1(kUntitled);
    // With 10000 attempts the names run from "Untitled" (n = 0) through "Untitled 1" to "Untitled
    // 9999"; if all are taken the save fails.
    const QString path = saveNew(
        bytes, m_userFolder,
        [&untitled](int n) { return n == 0 ? untitled : QStringLiteral("%1 %2").arg(untitled).arg(n); }, 10000,
        error);
    updateUserWorkflows();
    // The title is read back from the committed path, because saveNew does not tell which n
    // succeeded.
    return path.isEmpty() ? QString() : QFileInfo(path).fileName().chopped(suffix().size());
}

bool ZVWorkflowsLibrary::renameWorkflow(const QString &title, const QString &text, VLError *error)
{
    const QString newTitle = titleForText(text);
    if (newTitle.isEmpty())
        return VLSetError(error, invalidName(text));
    // Compared after titleForText has cleaned the text, so typing "A/B" for a workflow titled
    // "A-B" counts as no change.
    if (newTitle == title)
        return true;
    // movePath never replaces; a change of letter case alone renames the same file.
    const bool moved = VLFile::movePath(pathForWorkflowName(title), pathForWorkflowName(newTitle), error);
    updateUserWorkflows();
    return moved;
}

bool ZVWorkflowsLibrary::removeWorkflow(const QString &title, VLError *error)
{
    // The title must be one the last scan found before it is turned into a path to delete.
    if (title.isEmpty() || !userItem(title))
        return VLSetError(error, invalidName(title));
    const bool removed = VLFile::deleteFileAtPath(pathForWorkflowName(title), error);
    updateUserWorkflows();
    return removed;
}

QString ZVWorkflowsLibrary::importWorkflow(const QString &path, VLError *error)
{
    const QString name = QFileInfo(path).fileName();
    if (!name.endsWith(suffix()) || titleForText(name.chopped(suffix().size())).isEmpty())
        return VLSetError(error, invalidName(name)), QString();
    // The bytes are parsed below only to make sure they hold actions; what is saved is the bytes
    // as read, so the import is an exact copy and not a re-encoding.
    const QByteArray bytes = ZVWorkflowDocument::readBytes(path, error);
    if (bytes.isNull() || ZVWorkflowDocument::actionsFromData(bytes, error).isEmpty())
        return {};
    // A file name holds no slash, so titleForText could accept or refuse this title but not alter
    // it, and the chopped name can be used as it is.
    const QString title = name.chopped(suffix().size());
    const QString taken = saveNew(
        bytes, m_userFolder, [&title](int) { return title; }, 1, error);
    updateUserWorkflows();
    return taken.isEmpty() ? QString() : title;
}

bool ZVWorkflowsLibrary::exportWorkflow(const QVariantList &workflow, const QString &path, VLError *error)
{
    return ZVWorkflowDocument::write(workflow, path, error);
}

QString ZVWorkflowsLibrary::writeCopyOfWorkflow(const QString &title, bool userGroup, const QString &folder,
                                                VLError *error) const
{
    const QList<Item> &items = userGroup ? m_user : m_factory;
    for (const Item &item : items) {
        if (item.title != title)
            continue;
        // The document is encoded from the states held in memory and not copied from a file, so
        // factory items from the resources and user items take the same path.
        const QByteArray bytes = ZVWorkflowDocument::data(item.workflow, error);
        if (bytes.isEmpty())
            return {};
        return saveNew(
            bytes, folder, [&title](int) { return title; }, 1, error);
    }
    VLSetError(error, invalidName(title));
    return {};
}
