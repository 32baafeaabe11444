/*
 * Shows a workflow library as a tree with two fixed groups, factory and user, and turns clicks,
 * title edits and drags into calls on that library. The table deals only with events and passes
 * the work to callbacks and a menu that the view installs while it is constructed. A change goes
 * to the library first, and reload() then rebuilds the rows from it, so row pointers do not
 * outlive a change and rows are found again by title. While m_reloading is set, the edit and
 * expansion handlers take no notice of the tree's signals.
 */
#include "ZVWorkflowsView.h"

#include "VLApplication.h"
#include "VLDefaults.h"
#include "VLImageMenuButton.h"
#include "VLPrompt.h"
#include "ZVActionBodyView.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowDocument.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Qt::UserRole itself holds the title the library knows the row by; it keeps the old title while
// the visible text is edited.
constexpr int kGroupRole = Qt::UserRole + 1; // 0 factory, 1 user, -1 a group row

// The dot is added here because kExtension is the bare extension, the form loadWorkflow() passes
// as a file type.
QString suffix()
{
    return QStringLiteral(".") + QString::fromLatin1(ZVWorkflowDocument::kExtension);
}

void alert(const QString &message, const VLError &error)
{
    VLPrompt prompt;
    prompt.messageText = message;
    prompt.informativeText = error.failureReason();
    prompt.identifier = QStringLiteral("ZVWorkflowsLibrary");
    VLPrompts::run(prompt);
}

// One URL that is not a local file empties the whole result, so a mixed drag is refused outright
// instead of being imported in part.
QStringList localPaths(const QMimeData *data)
{
    QStringList out;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        out << url.toLocalFile();
    }
    return out;
}

// An empty list is refused, which is how a drag without URLs, or one rejected by localPaths(),
// fails here. The comparison is case-sensitive.
bool allDocuments(const QStringList &paths)
{
    if (paths.isEmpty())
        return false;
    for (const QString &p : paths) {
        if (!p.endsWith(suffix()))
            return false;
    }
    return true;
}

} // namespace

void ZVWorkflowsTable::contextMenuEvent(QContextMenuEvent *event)
{
    // The row under the pointer becomes the selection before the menu shows.
    if (QTreeWidgetItem *row = itemAt(event->pos()); row && !row->isSelected())
        setCurrentItem(row);
    // exec() emits aboutToShow, and the view then validates each command against the current row,
    // so the selection has to be settled by this point.
    if (contextMenu)
        contextMenu->exec(event->globalPos());
}

QStringList ZVWorkflowsTable::mimeTypes() const
{
    return {QString::fromLatin1(kZVWorkflowMimeType), QStringLiteral("text/uri-list")};
}

// Returning null makes Qt start no drag; this happens for a group row, or when no callback is set.
// Otherwise the caller takes over the object.
QMimeData *ZVWorkflowsTable::mimeData(const QList<QTreeWidgetItem *> &items) const
{
    return dragData ? dragData(items) : nullptr;
}

// Rows of this table can carry a file URL too, so the source test is what keeps a row dropped on
// its own list from being imported again.
void ZVWorkflowsTable::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->source() != this && allDocuments(localPaths(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Repeats the test of dragEnterEvent() because Qt asks again as the pointer moves, and the base
// class would judge by its own item rules.
void ZVWorkflowsTable::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() != this && allDocuments(localPaths(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

// The base handler is not called, so Qt never inserts or moves rows itself; new rows come from the
// reload() that follows an import. The order of the tests matters: dropPaths does the import, so
// it is called only once the source is known to be another one.
void ZVWorkflowsTable::dropEvent(QDropEvent *event)
{
    if (event->source() != this && dropPaths && dropPaths(localPaths(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

// A null library is replaced by a default one. The two group items live as long as the table,
// which owns them once they are added; only their children are replaced later.
ZVWorkflowsView::ZVWorkflowsView(ZVWorkflow &workflow, std::unique_ptr<ZVWorkflowsLibrary> library, QWidget *parent)
    : QWidget(parent),
      m_workflow(workflow),
      m_library(library ? std::move(library) : std::make_unique<ZVWorkflowsLibrary>()),
      m_table(new ZVWorkflowsTable(this)),
      m_factoryGroup(new QTreeWidgetItem({QStringLiteral("Factory")})),
      m_userGroup(new QTreeWidgetItem({QStringLiteral("User")})),
      m_add(new QToolButton(this)),
      m_remove(new QToolButton(this)),
      m_tools(new VLImageMenuButton(this))
{
    setObjectName(QStringLiteral("workflowsView"));
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setAccessibleName(QStringLiteral("Saved Workflows"));
    m_table->setHeaderHidden(true);
    m_table->setDragEnabled(true);
    m_table->setAcceptDrops(true);
    m_table->setDragDropMode(QAbstractItemView::DragDrop);
    m_table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_table->setContextMenuPolicy(Qt::DefaultContextMenu);
    m_table->dragData = [this](const QList<QTreeWidgetItem *> &items) { return dragData(items); };
    m_table->dropPaths = [this](const QStringList &paths) { return importDocuments(paths); };
    for (QTreeWidgetItem *group : {m_factoryGroup, m_userGroup}) {
        // Without this value the missing role would read as 0 and the group would pass for a
        // factory row.
        group->setData(0, kGroupRole, -1);
        // Enabled but not selectable, draggable or editable: a group can be opened and closed,
        // while the commands for a selected workflow never apply to it.
        group->setFlags(Qt::ItemIsEnabled);
        m_table->addTopLevelItem(group);
    }
    m_add->setObjectName(QStringLiteral("addWorkflowButton"));
    m_add->setText(QStringLiteral("+"));
    m_add->setAccessibleName(QStringLiteral("Add to Library"));
    m_remove->setObjectName(QStringLiteral("removeWorkflowButton"));
    m_remove->setText(QStringLiteral("\u2212"));
    m_remove->setAccessibleName(QStringLiteral("Remove from Library"));
    m_tools->setObjectName(QStringLiteral("toolsButton"));
    m_tools->setAccessibleName(QStringLiteral("Library Tools"));
    m_tools->setText(QStringLiteral("\u2699"));
    auto *menu = new QMenu(m_tools);
    // The selector becomes the action's object name, which is the key validate() receives. A new
    // entry that depends on the selection or the workflow needs its own case there, since unknown
    // selectors are enabled.
    struct Entry {
        const char *title;
        const char *selector;
        void (ZVWorkflowsView::*command)();
    };
    for (const Entry &e : {Entry{"Add to Library", "addWorkflow:", &ZVWorkflowsView::addWorkflow},
                           Entry{"Rename", "renameWorkflow:", &ZVWorkflowsView::renameWorkflow},
                           Entry{"Remove", "removeWorkflow:", &ZVWorkflowsView::removeWorkflow},
                           Entry{"Import...", "loadWorkflow:", &ZVWorkflowsView::loadWorkflow},
                           Entry{"Export...", "saveSelectedWorkflow:", &ZVWorkflowsView::saveSelectedWorkflow}}) {
        QAction *item = menu->addAction(QString::fromLatin1(e.title));
        item->setObjectName(QString::fromLatin1(e.selector));
        connect(item, &QAction::triggered, this, e.command);
    }
    // The tools button and the table's context menu share this menu, so validating as it opens
    // covers both.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction *item : menu->actions())
            item->setEnabled(validate(item->objectName()));
    });
    m_tools->setMenu(menu);
    m_table->contextMenu = menu;

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(2, 0, 2, 0);
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    buttons->addWidget(m_tools);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);

    connect(m_add, &QToolButton::clicked, this, &ZVWorkflowsView::addWorkflow);
    connect(m_remove, &QToolButton::clicked, this, &ZVWorkflowsView::removeWorkflow);
    connect(m_table, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_remove->setEnabled(isSelectedItemEditable()); });
    // Completes an in-place edit. For a user row renamed from "A" to "B", the role still gives "A"
    // and the text gives "B"; the library renames one to the other and the row is then selected
    // under its resulting title.
    connect(m_table, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *row) {
        if (m_reloading || row->data(0, kGroupRole).toInt() != 1)
            return;
        const QString old = row->data(0, Qt::UserRole).toString();
        const QString text = row->text(0);
        VLError error;
        m_library->renameWorkflow(old, text, &error);
        // The folder as it is now: the new title, or the old one after a refusal.
        const QString title = error.isNull() ? ZVWorkflowsLibrary::titleForText(text) : old;
        // Queued because reload() deletes the rows, including the one whose change is still being
        // signalled. The title is captured by value since the row will be gone by then.
        QMetaObject::invokeMethod(this, [this, title] { reload(title); }, Qt::QueuedConnection);
    });
    auto expansion = [](QTreeWidgetItem *group, bool expanded, QTreeWidgetItem *factory) {
        VLDefaults::standardUserDefaults().setBool(
            expanded, QString::fromLatin1(group == factory ? ZVWorkflowsLibrary::kFactoryExpandedKey
                                                           : ZVWorkflowsLibrary::kUserExpandedKey));
    };
    connect(m_table, &QTreeWidget::itemExpanded, this, [this, expansion](QTreeWidgetItem *row) {
        if (!m_reloading && row->data(0, kGroupRole).toInt() == -1)
            expansion(row, true, m_factoryGroup);
    });
    connect(m_table, &QTreeWidget::itemCollapsed, this, [this, expansion](QTreeWidgetItem *row) {
        if (!m_reloading && row->data(0, kGroupRole).toInt() == -1)
            expansion(row, false, m_factoryGroup);
    });
    reload();
    const VLDefaults &defaults = VLDefaults::standardUserDefaults();
    // Restoring the saved state emits the same signals as a click on a group, so the flag keeps it
    // from being written back to the defaults.
    m_reloading = true;
    m_factoryGroup->setExpanded(defaults.boolForKey(QString::fromLatin1(ZVWorkflowsLibrary::kFactoryExpandedKey)));
    m_userGroup->setExpanded(defaults.boolForKey(QString::fromLatin1(ZVWorkflowsLibrary::kUserExpandedKey)));
    m_reloading = false;
}

// Replaces the rows of both groups, so any row pointer taken earlier is invalid afterwards.
// selectTitle is looked up among the user rows only; an empty or unknown title selects nothing.
void ZVWorkflowsView::reload(const QString &selectTitle)
{
    m_reloading = true;
    for (QTreeWidgetItem *group : {m_factoryGroup, m_userGroup})
        qDeleteAll(group->takeChildren());
    const auto add = [](QTreeWidgetItem *group, const QList<ZVWorkflowsLibrary::Item> &items, int kind) {
        for (const auto &item : items) {
            auto *row = new QTreeWidgetItem({item.title});
            row->setData(0, Qt::UserRole, item.title);
            row->setData(0, kGroupRole, kind);
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
            // This flag governs editing in the tree only; the commands go by the group, see
            // isSelectedItemEditable().
            if (item.editable)
                flags |= Qt::ItemIsEditable;
            row->setFlags(flags);
            group->addChild(row);
        }
    };
    add(m_factoryGroup, m_library->factoryLibrary(), 0);
    add(m_userGroup, m_library->userLibrary(), 1);
    m_reloading = false;
    if (QTreeWidgetItem *row = selectTitle.isEmpty() ? nullptr : userItemWithTitle(selectTitle))
        m_table->setCurrentItem(row);
    // Set from the final state, whether or not the exchange of rows signalled a selection change.
    // It also gives the button its first state when the constructor calls this.
    m_remove->setEnabled(isSelectedItemEditable());
}

void ZVWorkflowsView::updateUserWorkflows()
{
    // Read before the reload deletes the row it comes from.
    const QString selected = selectedTitle();
    m_library->updateUserWorkflows();
    reload(selected);
}

QTreeWidgetItem *ZVWorkflowsView::userItemWithTitle(const QString &title) const
{
    for (int i = 0; i < m_userGroup->childCount(); ++i) {
        if (m_userGroup->child(i)->data(0, Qt::UserRole).toString() == title)
            return m_userGroup->child(i);
    }
    return nullptr;
}

// Finds the library's entry by group and title, since the same title may occur in both groups. The
// result is null for a group row or an unknown title, and points into the library, so use it
// before the library changes.
const ZVWorkflowsLibrary::Item *ZVWorkflowsView::itemFor(const QTreeWidgetItem *row) const
{
    if (!row)
        return nullptr;
    const int kind = row->data(0, kGroupRole).toInt();
    const QString title = row->data(0, Qt::UserRole).toString();
    if (kind == 1)
        return m_library->userItem(title);
    if (kind == 0) {
        for (const auto &item : m_library->factoryLibrary()) {
            if (item.title == title)
                return &item;
        }
    }
    return nullptr;
}

// A row can be current without being selected, so both are checked. Factory rows do not count,
// which rules out renaming, removing and exporting them.
bool ZVWorkflowsView::isSelectedItemEditable() const
{
    const QTreeWidgetItem *row = m_table->currentItem();
    return row && row->isSelected() && row->data(0, kGroupRole).toInt() == 1;
}

// Covers factory rows as well as user rows; a group row or no current row gives an empty string.
QString ZVWorkflowsView::selectedTitle() const
{
    const QTreeWidgetItem *row = m_table->currentItem();
    return row && row->data(0, kGroupRole).toInt() >= 0 ? row->data(0, Qt::UserRole).toString() : QString();
}

// Import falls through to true because it needs neither a selection nor any actions.
bool ZVWorkflowsView::validate(const QString &selector) const
{
    if (selector == QLatin1String("renameWorkflow:") || selector == QLatin1String("removeWorkflow:") ||
        selector == QLatin1String("saveSelectedWorkflow:"))
        return isSelectedItemEditable();
    if (selector == QLatin1String("addWorkflow:"))
        return m_workflow.hasActions();
    return true;
}

void ZVWorkflowsView::addWorkflow()
{
    const QVariantList state = m_workflow.state();
    if (state.isEmpty())
        return;
    VLError error;
    const QString title = m_library->addWorkflow(state, &error);
    if (title.isEmpty()) {
        alert(QStringLiteral("The workflow could not be added to the library."), error);
        return;
    }
    // Opened outside a reload, so the expansion handler also saves this state. The new row has to
    // be visible for its title to be edited below.
    m_userGroup->setExpanded(true);
    reload(title);
    // Looked up only now, because reload() has just created the row.
    if (QTreeWidgetItem *row = userItemWithTitle(title))
        editTitle(row);
}

// Only opens the editor; the new title reaches the library through the itemChanged handler when
// the edit is committed.
void ZVWorkflowsView::editTitle(QTreeWidgetItem *row)
{
    // The library sits in a panel of its own that showing does not activate: the typed
    // name would go to the window behind it.
    window()->activateWindow();
    m_table->setFocus(Qt::OtherFocusReason);
    m_table->editItem(row, 0);
}

void ZVWorkflowsView::renameWorkflow()
{
    if (!isSelectedItemEditable())
        return;
    editTitle(m_table->currentItem());
}

void ZVWorkflowsView::removeWorkflow()
{
    if (!isSelectedItemEditable())
        return;
    VLError error;
    if (!m_library->removeWorkflow(selectedTitle(), &error))
        alert(QStringLiteral("The workflow could not be removed."), error);
    // Runs after a failure too, so the tree shows what the library holds in either case.
    reload();
}

// Returns false only when the list as a whole is not acceptable. A file that fails gets its own
// alert and the rest still go on: of three files with the second failing, one alert is shown, the
// third one's row is selected and the result is true.
bool ZVWorkflowsView::importDocuments(const QStringList &paths)
{
    if (!allDocuments(paths))
        return false;
    QString last;
    for (const QString &path : paths) {
        VLError error;
        const QString title = m_library->importWorkflow(path, &error);
        if (title.isEmpty())
            alert(QStringLiteral("The workflow \u201c%1\u201d could not be imported.").arg(QFileInfo(path).fileName()),
                  error);
        else
            last = title;
    }
    // If every import failed, the title is empty and no row is selected.
    reload(last);
    return true;
}

void ZVWorkflowsView::loadWorkflow()
{
    VLPathRequest request;
    request.title = QStringLiteral("Import Workflow");
    request.fileTypes = {QString::fromLatin1(ZVWorkflowDocument::kExtension)};
    request.identifier = QStringLiteral("loadWorkflow");
    const QString path = VLPrompts::requestPath(request);
    if (!path.isEmpty())
        importDocuments({path});
}

void ZVWorkflowsView::saveSelectedWorkflow()
{
    const ZVWorkflowsLibrary::Item *item = isSelectedItemEditable() ? itemFor(m_table->currentItem()) : nullptr;
    if (!item)
        return;
    // Taken by value before the path is asked for, so the export below does not depend on the
    // pointer into the library.
    const QVariantList workflow = item->workflow;
    const QString path = ZVWorkflow::requestDocumentPath(QStringLiteral("Export Workflow"),
                                                         QStringLiteral("saveSelectedWorkflow"), item->title);
    if (path.isEmpty())
        return;
    VLError error;
    if (!ZVWorkflowsLibrary::exportWorkflow(workflow, path, &error))
        ZVWorkflow::alertDocument(path, error, true);
}

// Describes the first dragged row in two forms: the document bytes under the workflow type, which
// the workflow editor accepts, and a file URL. The caller owns the result.
QMimeData *ZVWorkflowsView::dragData(const QList<QTreeWidgetItem *> &items) const
{
    const ZVWorkflowsLibrary::Item *item = items.isEmpty() ? nullptr : itemFor(items.first());
    if (!item)
        return nullptr;
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(kZVWorkflowMimeType), ZVWorkflowDocument::data(item->workflow));
    // File managers take a file: a copy named after the item in a Temp folder of its own.
    const QString temp = VLApplication::sharedApplication()->tempDirectory();
    // The millisecond count keeps drags begun at different moments in separate folders, so copies
    // of equally titled workflows do not meet.
    const QString folder = QDir(temp).filePath(QStringLiteral("drag-%1").arg(QDateTime::currentMSecsSinceEpoch()));
    // The title alone could mean a factory or a user workflow, so the group is passed along with
    // it.
    const bool user = items.first()->data(0, kGroupRole).toInt() == 1;
    const QString copy = m_library->writeCopyOfWorkflow(item->title, user, folder);
    // A failed copy only leaves out the URL; the drag still carries the workflow's bytes.
    if (!copy.isEmpty())
        mime->setUrls({QUrl::fromLocalFile(copy)});
    return mime;
}
