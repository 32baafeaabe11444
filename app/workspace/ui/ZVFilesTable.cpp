/*
 * Turns header clicks, keys, mouse presses and drags on the file list into requests to
 * ZVWorkspaceFiles, which does the sorting, renaming and moving. The constructor wires the model
 * and header; awakeFromNib then installs the cells and reads the stored columns and sort, which
 * saveTableColumns writes back. One column at a time is stretched over the spare width while its
 * own width waits in m_fillingWidth, so column changes are bracketed by stopFilling and fillWidth.
 * A drop is located by dropTarget, judged by canDrop and only then carried out.
 */
#include "ZVFilesTable.h"

#include "VLIconTextCell.h"
#include "ZVEntryStatusCell.h"
#include "ZVFilesTableModel.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"

#include "VLDefaults.h"
#include "VLValue.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// Stands in for a width of 0, which addColumnWithIdentifier takes to mean that none is known.
constexpr double kNewColumnWidth = 60.0;
// These names travel inside the sort descriptors into the tree and the stored sort, so they are
// data as well as code.
const QString kCaseInsensitive = QStringLiteral("caseInsensitiveCompare:");
const QString kCompare = QStringLiteral("compare:");

bool hasLetterOrDigit(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

} // namespace

ZVFilesTable::ZVFilesTable(ZVWorkspace *workspace, QWidget *parent)
    : QTreeView(parent), m_workspace(workspace), m_model(new ZVFilesTableModel(workspace, this))
{
    setObjectName(QStringLiteral("filesTable"));
    setAccessibleName(tr("Files"));
    setModel(m_model);
    // Renames are the core's: a file's goes through the renaming action, a folder's moves it.
    m_model->setRenamePermission([](const std::shared_ptr<ZVEntry> &e) { return ZVWorkspaceFiles::canRename(e); });
    m_model->setRenameHandler([workspace](const std::shared_ptr<ZVEntry> &e, const QString &name) {
        return ZVWorkspaceFiles::renameEntry(workspace, e, name) == ZVWorkspaceFiles::RenameResult::Renamed;
    });
    // No gesture of Qt's own opens an editor. Edits start from editName or an Alt-click, which
    // pass AllEditTriggers to edit() to get past this setting.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Qt then measures one row and uses its height for the whole list, which keeps long lists
    // quick; a cell that needs a taller row would be cut off.
    setUniformRowHeights(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    // Qt's stretching of the last section stays off because fillWidth picks the column itself and
    // may pass over the status column.
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    header()->setSectionsMovable(true);
    header()->setFirstSectionMovable(false);
    // A column moved to the end, or away from it, hands the filling over.
    connect(header(), &QHeaderView::sectionMoved, this, [this] {
        stopFilling();
        fillWidth();
    });
    // The table makes the sort; the core sorts the tree and selects the rows again.
    connect(header(), &QHeaderView::sectionClicked, this, [this](int section) {
        // The new order has to be in the tree before the next two calls, since they are given only
        // the workspace. The signal comes last, when the rows already stand in their new order.
        setSortDescriptorWithTableColumn(section);
        ZVWorkspaceFiles::saveSortDescriptors(m_workspace);
        ZVWorkspaceFiles::sortEntries(m_workspace);
        emit sortDescriptorsChanged();
    });
}

// Cells come first, then default widths, then the stored state on top, so a column stored without
// a usable width keeps its default. Anything but an array under the columns key leaves the default
// layout, and only the filling is set up.
void ZVFilesTable::awakeFromNib(VLDefaults *defaults)
{
    VLDefaults &store = defaults ? *defaults : VLDefaults::standardUserDefaults();
    auto *nameCell = new VLIconTextCell(this);
    nameCell->setFontPointSize(kNameFontPointSize);
    setItemDelegateForColumn(ZVFilesTableModel::NameColumn, nameCell);
    setItemDelegateForColumn(ZVFilesTableModel::StatusColumn, new ZVEntryStatusCell(this));
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->resizeSection(ZVFilesTableModel::NameColumn, 220);
    header()->resizeSection(ZVFilesTableModel::StatusColumn, 22);
    const QVariant columns = store.objectForKey(QLatin1String(kColumnsKey));
    if (VLValue::isArray(columns))
        setColumnState(VLValue::toList(columns));
    else
        fillWidth();
    // Read after the columns, because the sort arrow can only be placed on a column that exists by
    // now. This sets the order without sorting the entries.
    const QVariant sort = store.objectForKey(QLatin1String(kSortKey));
    if (sort.isValid())
        setSortDescriptors(ZVWorkspaceFiles::sortDescriptorsFromValue(sort));
    m_typeAheadString.clear();
    m_typeAheadString.reserve(4);
}

void ZVFilesTable::saveTableColumns(VLDefaults *defaults) const
{
    VLDefaults &store = defaults ? *defaults : VLDefaults::standardUserDefaults();
    store.setObject(columnState(), QLatin1String(kColumnsKey));
    store.setObject(ZVWorkspaceFiles::valueFromSortDescriptors(m_sortDescriptors), QLatin1String(kSortKey));
}

// Goes through the columns in display order and translates each place to the model's column
// number, since a moved header section keeps its logical index.
QVariantList ZVFilesTable::columnState() const
{
    QVariantList state;
    const QStringList ids = m_model->columnIdentifiers();
    for (int visual = 0; visual < header()->count(); ++visual) {
        const int logical = header()->logicalIndex(visual);
        // A section without an identifier in the model could not be found again when the state is
        // read, so it is not stored.
        if (logical < 0 || logical >= ids.size())
            continue;
        // The column that fills the table is kept at the width it had of its own.
        const int width = ids[logical] == m_filling ? m_fillingWidth : header()->sectionSize(logical);
        state.append(QVariantMap{{QStringLiteral("identifier"), ids[logical]}, {QStringLiteral("width"), double(width)}});
    }
    return state;
}

// Brings the columns in line with a stored state in three passes: collect the wanted identifiers,
// remove the extra columns the state does not name, then resize or add the rest. Items of another
// type are skipped one by one, so one bad item does not lose the others.
void ZVFilesTable::setColumnState(const QVariantList &state)
{
    // Ends the stretching before widths are set. It also leaves m_filling empty, so
    // addColumnWithIdentifier below does not start filling after each column; that happens once at
    // the end.
    stopFilling();
    QStringList wanted;
    for (const QVariant &item : state)
        if (VLValue::isDictionary(item))
            if (const QVariant id = VLValue::toMap(item).value(QStringLiteral("identifier")); VLValue::isString(id))
                wanted.append(VLValue::toString(id));
    const QStringList ids = m_model->columnIdentifiers();
    // The loop stops above StatusColumn: name and status stay even when the state does not list
    // them.
    for (qsizetype i = ids.size() - 1; i > ZVFilesTableModel::StatusColumn; --i)
        if (!wanted.contains(ids[i]))
            m_model->removeColumn(ids[i]);
    for (const QVariant &item : state) {
        if (!VLValue::isDictionary(item))
            continue;
        const QVariantMap column = VLValue::toMap(item);
        const QVariant id = column.value(QStringLiteral("identifier"));
        if (!VLValue::isString(id) || VLValue::toString(id).isEmpty())
            continue;
        // A width that is not a usable number counts as 0: keep what is there.
        double width = VLValue::doubleForKey(column, QStringLiteral("width"));
        // The upper bound also keeps the later conversion to int in range. A stored 120.5 becomes
        // 121, while -5 or 200000 becomes 0: an existing column then stays as it is and a new one
        // gets kNewColumnWidth.
        if (!std::isfinite(width) || width < 0 || width > 100000)
            width = 0;
        const int at = m_model->columnForIdentifier(VLValue::toString(id));
        if (at < 0)
            addColumnWithIdentifier(VLValue::toString(id), width);
        else if (width != 0)
            header()->resizeSection(at, int(std::lround(width)));
    }
    fillWidth();
    // The sorted column may have been added, removed or given another number above, so the arrow
    // is placed again.
    showSortIndicator();
}

// The old filling column gets its own width back before the new one is appended; fillWidth then
// chooses again. With a width of 0 the new column is set to 60 first, so if it becomes the filling
// column, 60 is what columnState stores and not the stretched width.
void ZVFilesTable::addColumnWithIdentifier(const QString &key, double width)
{
    const QString filling = m_filling;
    stopFilling();
    // The model refuses an empty identifier or one it already has, and then no width changes.
    if (m_model->addColumn(key)) {
        const int at = m_model->columnForIdentifier(key);
        header()->resizeSection(at, int(std::lround(width == 0 ? kNewColumnWidth : width)));
    }
    if (!filling.isEmpty())
        fillWidth();
}

int ZVFilesTable::columnToFill() const
{
    // The last column takes the width the others leave, as a desktop list does; the status
    // column only holds its indicator, so when it is last the column before it does.
    for (int visual = header()->count() - 1; visual >= 0; --visual) {
        const int logical = header()->logicalIndex(visual);
        if (logical < 0 || header()->isSectionHidden(logical))
            continue;
        // With name, a metadata column and status in display order, the metadata column is chosen.
        // Status itself is taken only when it stands at the far left, with nothing before it to
        // fall back on.
        if (logical == ZVFilesTableModel::StatusColumn && visual > 0)
            continue;
        return logical;
    }
    return -1;
}

// Makes the column chosen by columnToFill the stretched one. Calling it again without a change of
// columns does nothing, which keeps m_fillingWidth from being overwritten with a stretched width.
void ZVFilesTable::fillWidth()
{
    const int at = columnToFill();
    const QStringList ids = m_model->columnIdentifiers();
    const QString id = at >= 0 && at < ids.size() ? ids[at] : QString();
    if (id == m_filling)
        return;
    stopFilling();
    if (id.isEmpty())
        return;
    m_filling = id;
    // Has to be read before the mode changes: once the section stretches, its size is whatever the
    // other columns leave.
    m_fillingWidth = header()->sectionSize(at);
    header()->setSectionResizeMode(at, QHeaderView::Stretch);
}

// Undoes fillWidth. The column is found by identifier and not by a kept number, so it is still the
// right one after columns were added or removed; if it is gone there is no width to give back.
void ZVFilesTable::stopFilling()
{
    if (m_filling.isEmpty())
        return;
    const int at = m_model->columnForIdentifier(m_filling);
    m_filling.clear();
    if (at < 0)
        return;
    // The mode goes back first, because the header works out the size of a stretched section
    // itself and the width would not hold.
    header()->setSectionResizeMode(at, QHeaderView::Interactive);
    header()->resizeSection(at, m_fillingWidth);
}

// Keeps the view's copy and the tree's in step and moves the arrow. The entries are not sorted
// here; the header click does that as a separate step.
void ZVFilesTable::setSortDescriptors(const QList<ZVSortDescriptor> &descriptors)
{
    m_sortDescriptors = descriptors;
    m_workspace->tree().setSortDescriptors(descriptors);
    showSortIndicator();
}

// Only the first descriptor is shown. Without one, or when its key has no column in the table, the
// column is -1 and the arrow disappears.
void ZVFilesTable::showSortIndicator()
{
    const int column = m_sortDescriptors.isEmpty() ? -1 : m_model->columnForIdentifier(m_sortDescriptors.first().key);
    header()->setSortIndicatorShown(column >= 0);
    header()->setSortIndicator(column, column >= 0 && !m_sortDescriptors.first().ascending ? Qt::DescendingOrder
                                                                                          : Qt::AscendingOrder);
}

// Replaces the whole list with one descriptor. If the list is sorted by name ascending, a click on
// the name header gives name descending, and a click on another header then gives that column
// ascending.
void ZVFilesTable::setSortDescriptorWithTableColumn(int column)
{
    // A number outside the columns yields an empty key and leaves the sort alone.
    const QString key = m_model->columnIdentifiers().value(column);
    if (key.isEmpty())
        return;
    const bool ascending =
        !m_sortDescriptors.isEmpty() && m_sortDescriptors.first().key == key ? !m_sortDescriptors.first().ascending : true;
    setSortDescriptors({ZVSortDescriptor{key, ascending,
                                         key == ZVFilesTableModel::kNameIdentifier ? kCaseInsensitive : kCompare}});
}

bool ZVFilesTable::typeAhead(const QString &text, double timestamp)
{
    // Return, arrows, a lone space and control characters are turned away here, so that
    // keyPressEvent can go on to treat them as commands.
    if (!hasLetterOrDigit(text))
        return false;
    // m_typeAheadInterval holds the time of the last accepted key. With the timeout of 1.0, "a" at
    // 10.0 and "b" at 10.8 search for "ab"; "c" at 11.9 comes 1.1 later and starts again with "c".
    // A gap of exactly 1.0 still extends the text.
    if (timestamp - m_typeAheadInterval > kTypeAheadTimeout)
        m_typeAheadString.clear();
    m_typeAheadString += text.toLower();
    m_typeAheadInterval = timestamp;
    // Rows from the top, as shown (children of expanded containers included).
    for (QModelIndex row = m_model->index(0, 0); row.isValid(); row = indexBelow(row)) {
        if (m_model->entryForIndex(row)->name().toLower().startsWith(m_typeAheadString)) {
            selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            scrollTo(row);
            break;
        }
    }
    // Text that matches no row also counts as handled: the selection stays, and the text is kept
    // for the next key.
    return true;
}

void ZVFilesTable::editName(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    const QModelIndex name = index.siblingAtColumn(ZVFilesTableModel::NameColumn);
    // The selection stays as it is, whatever modifier keys are down.
    selectionModel()->setCurrentIndex(name, QItemSelectionModel::NoUpdate);
    // AllEditTriggers makes Qt open the editor although the edit triggers are switched off. The
    // model's flags still apply, so a name that may not be changed does not open.
    edit(name, QAbstractItemView::AllEditTriggers, nullptr);
}

// Outside an edit, type-ahead gets the key first, then plain Return or Enter, and the base class
// the rest. Event times are in milliseconds and typeAhead wants seconds.
void ZVFilesTable::keyPressEvent(QKeyEvent *event)
{
    if (state() != EditingState) {
        if (typeAhead(event->text(), double(event->timestamp()) / 1000.0))
            return;
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
            const QModelIndexList rows = selectionModel()->selectedRows();
            // The current row can be outside the selection, for instance after it was deselected
            // with a modifier click. The first selected row is renamed then, so that the edit
            // lands on something the user sees as selected.
            if (!rows.isEmpty())
                editName(currentIndex().isValid() && selectionModel()->isRowSelected(currentIndex().row(),
                                                                                     currentIndex().parent())
                             ? currentIndex()
                             : rows.first());
            // Return ends here even with nothing selected and does not reach the base class.
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

// An Alt-click on a row is handled completely here, so the base class neither changes the
// selection nor begins a drag from it. A click on empty space goes on to the base class.
void ZVFilesTable::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::AltModifier)) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) {
            if (!selectionModel()->isRowSelected(index.row(), index.parent()))
                selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // Only the name cell edits; a click on any other cell does nothing more.
            if (m_model->flags(index) & Qt::ItemIsEditable) {
                selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
                edit(index, QAbstractItemView::AllEditTriggers, event);
            }
            event->accept();
            return;
        }
    }
    QTreeView::mousePressEvent(event);
}

void ZVFilesTable::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Return ends the edit where it is: no move to another row, the list keeps the focus.
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem)
        hint = QAbstractItemDelegate::NoHint;
    // The base class acts on the hint, which is why it is replaced before this call; the two hints
    // caught above would open the editor of a neighbouring item.
    QTreeView::closeEditor(editor, hint);
    setFocus(Qt::OtherFocusReason);
}

void ZVFilesTable::contextMenuEvent(QContextMenuEvent *event)
{
    // A mouse's event comes through the viewport, in its coordinates; the menu key's
    // names no row.
    const QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : QModelIndex();
    // A click inside a selection of several rows keeps all of them, so the menu applies to the
    // whole selection; a click on another row selects that one alone.
    if (index.isValid() && !selectionModel()->isRowSelected(index.row(), index.parent())) {
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    if (m_contextMenu)
        m_contextMenu->popup(event->globalPos());
    event->accept();
}

// An invalid index stands for the top level and gives the root group, whereas the model's method
// of the same name gives null for it.
std::shared_ptr<ZVEntry> ZVFilesTable::sharedEntry(const QModelIndex &index) const
{
    return index.isValid() ? m_model->sharedEntry(index) : m_workspace->tree().rootGroup();
}

ZVEntryArray ZVFilesTable::selectedRowEntries() const
{
    // In row order as shown: selectedRows() answers in the order of selecting. Each row's
    // path of positions from the top sorts like the rows themselves, without walking
    // every row of a long list.
    std::vector<std::pair<std::vector<int>, QModelIndex>> rows;
    for (const QModelIndex &row : selectionModel()->selectedRows()) {
        std::vector<int> path;
        bool shown = true;
        // Climbs from the row to the top and puts each position in front. Child 0 of the third
        // top-level row gets {2, 0}, which sorts after its container's {2} and before the next
        // row's {3}.
        for (QModelIndex i = row; i.isValid(); i = i.parent()) {
            path.insert(path.begin(), i.row());
            // A row inside a collapsed container stays selected but is not shown.
            shown = shown && (i == row || isExpanded(i));
        }
        if (shown)
            rows.emplace_back(std::move(path), row);
    }
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    ZVEntryArray entries;
    entries.reserve(rows.size());
    for (const auto &[path, row] : rows)
        if (auto e = sharedEntry(row))
            entries.push_back(e);
    return entries;
}

// Replaces the selection, so an empty list or one whose entries have no row clears it. One cell
// per entry is enough, as the Rows flag widens each to its full row.
void ZVFilesTable::selectEntries(const ZVEntryArray &entries)
{
    QItemSelection selection;
    for (const auto &entry : entries) {
        const QModelIndex index = m_model->indexForEntry(entry.get());
        if (index.isValid())
            selection.select(index, index);
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool ZVFilesTable::isDraggingRows() const
{
    return !ZVWorkspaceFiles::draggedEntries(m_workspace).empty();
}

bool ZVFilesTable::beginDraggingRows(const ZVEntryArray &entries)
{
    return ZVWorkspaceFiles::beginDrag(m_workspace, entries);
}

void ZVFilesTable::endDraggingRows()
{
    ZVWorkspaceFiles::endDrag(m_workspace);
}

// Does not call the base class, which would try to remove the dragged rows itself after a move.
// When the core refuses the rows, no drag begins and there is no state to end.
void ZVFilesTable::startDrag(Qt::DropActions)
{
    if (!beginDraggingRows(selectedRowEntries()))
        return;
    auto *mime = new QMimeData;
    // The payload is empty because only the format's presence is tested; the rows come from the
    // core's drag state.
    mime->setData(QLatin1String(kEntryMimeType), QByteArray());
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    // Does not return until the drag is over, so the drag state lives exactly through this call
    // unless dropEvent has ended it already.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    // The drag has ended, dropped here or not.
    endDraggingRows();
}

QStringList ZVFilesTable::localPaths(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    // It is all or nothing: unless the core reports every URL as local, the answer is empty, just
    // as for data without URLs.
    bool allLocal = false;
    const QStringList paths = ZVWorkspaceFiles::localPathsFromUrls(mime->urls(), &allLocal);
    return allLocal ? paths : QStringList();
}

// Turns a point into a container and a position in it, where -1 means onto the container itself.
// Empty space below the rows means onto the top level.
ZVFilesTable::DropTarget ZVFilesTable::dropTarget(const QPoint &pos) const
{
    DropTarget t;
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) {
        t.container = m_workspace->tree().rootGroup();
        return t;
    }
    const QRect r = visualRect(index);
    // A group's row has three zones. At a height of 20 the margin is 5: offsets 0 to 4 mean before
    // the row, 5 to 14 into the group, 15 to 19 after it. The limits 2 and 12 keep the edge zones
    // usable on very low or high rows.
    const int margin = std::clamp(r.height() / 4, 2, 12);
    const ZVEntry *entry = m_model->entryForIndex(index);
    const bool onItem = !entry->isLeaf() && pos.y() - r.top() >= margin && r.bottom() - pos.y() >= margin;
    if (onItem) {
        t.container = sharedEntry(index);
        return t;
    }
    // A leaf has no middle zone, so its row is split at the centre: at a height of 20, offsets 0
    // to 8 mean before and 9 to 19 after.
    const bool above = entry->isLeaf() ? pos.y() < r.center().y() : pos.y() - r.top() < margin;
    t.container = index.parent().isValid() ? sharedEntry(index.parent()) : m_workspace->tree().rootGroup();
    t.index = index.row() + (above ? 0 : 1);
    return t;
}

bool ZVFilesTable::canDrop(const QMimeData *mime, const QObject *source, const std::shared_ptr<ZVEntry> &t,
                           long long index) const
{
    if (!t || !mime)
        return false;
    // The core is given null for the top level, here and in dropEvent alike.
    const auto target = t == m_workspace->tree().rootGroup() ? nullptr : t;
    // A drag of rows counts only from this very list.
    if (mime->hasFormat(QLatin1String(kEntryMimeType)))
        return source == this && ZVWorkspaceFiles::validateDrop(m_workspace, ZVWorkspaceFiles::DropKind::Rows, target, index);
    return !localPaths(mime).isEmpty() &&
           ZVWorkspaceFiles::validateDrop(m_workspace, ZVWorkspaceFiles::DropKind::Files, target, index);
}

// Judges only the kind of data, as the position is still to change; dragMoveEvent decides about
// the place. A row format from another widget is refused even if it also carries files.
void ZVFilesTable::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (mime->hasFormat(QLatin1String(kEntryMimeType)) ? event->source() == this : !localPaths(mime).isEmpty()) {
        // Qt paints the drop indicator only in this state, and the base class, which would set it,
        // is not called.
        setState(DraggingState);
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void ZVFilesTable::dragMoveEvent(QDragMoveEvent *event)
{
    // The base class draws the drop indicator and scrolls; the answer is ours.
    QTreeView::dragMoveEvent(event);
    const bool rows = event->mimeData()->hasFormat(QLatin1String(kEntryMimeType));
    if (validateDrop(event->mimeData(), event->source(), dropTarget(event->position().toPoint()))) {
        event->setDropAction(rows ? Qt::MoveAction : Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// The target is worked out and checked anew, since the drop need not follow a move event at the
// same point. The base class is left out, so resetting the state and repainting to clear the
// indicator fall to this method.
void ZVFilesTable::dropEvent(QDropEvent *event)
{
    const DropTarget target = dropTarget(event->position().toPoint());
    const QMimeData *mime = event->mimeData();
    setState(NoState);
    viewport()->update();
    if (!validateDrop(mime, event->source(), target)) {
        event->ignore();
        return;
    }
    const auto container = target.container == m_workspace->tree().rootGroup() ? nullptr : target.container;
    const bool rows = mime->hasFormat(QLatin1String(kEntryMimeType));
    const bool done = rows ? ZVWorkspaceFiles::acceptRowsDrop(m_workspace, container, target.index)
                           : ZVWorkspaceFiles::acceptFilesDrop(m_workspace, localPaths(mime), container, target.index);
    // Ends the drag state as soon as the rows are placed, or refused; startDrag ends it again when
    // its exec() returns.
    if (rows)
        endDraggingRows();
    event->setDropAction(rows ? Qt::MoveAction : Qt::CopyAction);
    done ? event->accept() : event->ignore();
}
