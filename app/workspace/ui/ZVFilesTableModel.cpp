/*
 * Presents the workspace's entry tree to Qt's item views without copying it. An index carries a
 * raw pointer to its entry, and the root group is the invalid index. The tree announces structural
 * changes in pairs of signals, which are passed on as Qt's begin and end calls around the change.
 * Metadata texts go from the entry through a reader kept per column, and adding or removing a
 * column discards the readers. Edits arrive in setData and go to the rename handler if one is set.
 */
#include "ZVFilesTableModel.h"

#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVImages.h"
#include "ZVWorkspace.h"

#include "VLFormatters.h"
#include "VLMetadata.h"

#include <QColor>

#include <cmath>
#include <iterator>

// These strings also end up in the stored column state and sort key, so changing one makes saved
// settings miss its column.
const QString ZVFilesTableModel::kNameIdentifier = QStringLiteral("name");
const QString ZVFilesTableModel::kStatusIdentifier = QStringLiteral("status");

// Name and status go in first because the view addresses both by number and removeColumn protects
// the positions up to StatusColumn.
ZVFilesTableModel::ZVFilesTableModel(ZVWorkspace *workspace, QObject *parent)
    : QAbstractItemModel(parent), m_workspace(workspace), m_columns{kNameIdentifier, kStatusIdentifier}
{
    connect(&workspace->tree(), &ZVEntryTree::entriesReloaded, this, &ZVFilesTableModel::reloadEntryAndChildren);
    connect(&workspace->tree(), &ZVEntryTree::entryReloaded, this, &ZVFilesTableModel::reloadEntry);
    connectTreeChanges();
}

// Gives the parent index Qt expects for rows of this container: invalid for the root, otherwise in
// column 0, the only column that has children here.
QModelIndex ZVFilesTableModel::containerIndex(const ZVEntry *parent) const
{
    return parent == m_workspace->tree().rootGroup().get() ? QModelIndex() : indexForEntry(parent, 0);
}

void ZVFilesTableModel::connectTreeChanges()
{
    ZVWorkspace *w = m_workspace;
    // The begin call must run while the tree is still unchanged, because Qt adjusts its persistent
    // indexes from the old rows. Both ends count: three entries inserted at position 2 arrive as 2
    // and 4.
    connect(&w->tree(), &ZVEntryTree::entriesAboutToBeInserted, this, [this](const ZVEntry *parent, int first, int last) {
        beginInsertRows(containerIndex(parent), first, last);
    });
    connect(&w->tree(), &ZVEntryTree::entriesInserted, this, [this] { endInsertRows(); });
    connect(&w->tree(), &ZVEntryTree::entriesAboutToBeRemoved, this, [this](const ZVEntry *parent, int first, int last) {
        beginRemoveRows(containerIndex(parent), first, last);
    });
    connect(&w->tree(), &ZVEntryTree::entriesRemoved, this, [this] { endRemoveRows(); });
    connect(&w->tree(), &ZVEntryTree::entriesAboutToBeReordered, this, [this](const ZVEntry *parent) {
        const QModelIndex container = containerIndex(parent);
        // Emitted before the persistent indexes are read, because a selection model answers this
        // signal by creating persistent indexes of its own; read earlier, the list would lack them
        // and the selection would not follow its entries.
        emit layoutAboutToBeChanged({QPersistentModelIndex(container)}, QAbstractItemModel::VerticalSortHint);
        m_reorderedIndexes.clear();
        m_reorderedEntries.clear();
        // A persistent index knows only its old row, so the entry behind it is remembered as well.
        // Only direct children of the container are collected: deeper rows keep both their
        // position and their parent entry.
        for (const QModelIndex &index : persistentIndexList())
            if (index.parent() == container) {
                m_reorderedIndexes.append(index);
                m_reorderedEntries.push_back(entryForIndex(index));
            }
    });
    connect(&w->tree(), &ZVEntryTree::entriesReordered, this, [this](const ZVEntry *parent) {
        QModelIndexList moved;
        // Looks up where each remembered entry stands now. One that went from row 0 to row 3 has
        // its index for row 0 exchanged for row 3 in the same column. The two lists must match
        // item by item.
        for (size_t i = 0; i < m_reorderedEntries.size(); ++i)
            moved.append(indexForEntry(m_reorderedEntries[i], m_reorderedIndexes[int(i)].column()));
        changePersistentIndexList(m_reorderedIndexes, moved);
        // The raw entry pointers are held only between the two signals of one reordering.
        m_reorderedIndexes.clear();
        m_reorderedEntries.clear();
        emit layoutChanged({QPersistentModelIndex(containerIndex(parent))}, QAbstractItemModel::VerticalSortHint);
    });
}

// The pointer in the index does not own the entry, so an index may be used only as long as its
// entry is in the tree. Callers that must not act on the root test the index first.
ZVEntry *ZVFilesTableModel::entryForIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return m_workspace->tree().rootGroup().get();
    return static_cast<ZVEntry *>(index.internalPointer());
}

QModelIndex ZVFilesTableModel::index(int row, int column, const QModelIndex &parent) const
{
    const ZVEntry *container = entryForIndex(parent);
    if (!container || row < 0 || column < 0 || column >= m_columns.size() || size_t(row) >= container->entryCount())
        return {};
    return createIndex(row, column, container->entries()[size_t(row)].get());
}

// Searches the parent for the row, so sharedEntry avoids it. The root, null, an entry without a
// parent and one its parent does not list all give the invalid index.
QModelIndex ZVFilesTableModel::indexForEntry(const ZVEntry *entry, int column) const
{
    const ZVEntry *root = m_workspace->tree().rootGroup().get();
    if (!entry || entry == root || !entry->parent())
        return {};
    const size_t row = entry->parent()->indexOfEntry(entry);
    if (row == ZVEntry::kNotFound)
        return {};
    // The const is dropped because entryForIndex hands the same pointer back for changing.
    return createIndex(int(row), column, const_cast<ZVEntry *>(entry));
}

std::shared_ptr<ZVEntry> ZVFilesTableModel::sharedEntry(const QModelIndex &index) const
{
    // The row is the position in the parent: no search.
    const ZVEntry *container = entryForIndex(index.parent());
    if (!index.isValid() || !container || size_t(index.row()) >= container->entryCount())
        return nullptr;
    return container->entries()[size_t(index.row())];
}

// For a top-level entry the parent is the root, which indexForEntry turns into the invalid index,
// as Qt requires.
QModelIndex ZVFilesTableModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexForEntry(entryForIndex(child)->parent(), 0);
}

int ZVFilesTableModel::rowCount(const QModelIndex &parent) const
{
    // Qt's trees hang children on the first column only; the other cells of a group's row report
    // none.
    if (parent.column() > 0)
        return 0;
    const ZVEntry *container = entryForIndex(parent);
    return container && !container->isLeaf() ? int(container->entryCount()) : 0;
}

bool ZVFilesTableModel::hasChildren(const QModelIndex &parent) const
{
    // An empty group is still expandable.
    if (parent.column() > 0)
        return false;
    const ZVEntry *container = entryForIndex(parent);
    return container && !container->isLeaf();
}

int ZVFilesTableModel::columnCount(const QModelIndex &) const
{
    return int(m_columns.size());
}

// New columns go to the end, so the numbers of the existing ones do not change. The readers are
// found by column number and are dropped before Qt is told that the change is complete, as views
// may ask for data from then on.
bool ZVFilesTableModel::addColumn(const QString &identifier)
{
    if (identifier.isEmpty() || m_columns.contains(identifier))
        return false;
    const int at = int(m_columns.size());
    beginInsertColumns({}, at, at);
    m_columns.append(identifier);
    m_columnReaders.clear();
    endInsertColumns();
    return true;
}

bool ZVFilesTableModel::removeColumn(const QString &identifier)
{
    const int at = columnForIdentifier(identifier);
    // One test refuses the name, the status and an unknown identifier, whose position is negative.
    if (at <= StatusColumn)
        return false;
    beginRemoveColumns({}, at, at);
    m_columns.removeAt(at);
    m_columnReaders.clear();
    endRemoveColumns();
    return true;
}

QString ZVFilesTableModel::statusText(float status)
{
    // Indexed by state + 3: unsupported (-3) ... playing (7). State 0 shows nothing.
    static const char *const kTexts[] = {"Unsupported", "Damaged",  "Missing",    "",          "Not analysed", "Analysing",
                                         "Ready",       "Processing", "Processed", "Busy",      "Playing"};
    if (!std::isfinite(status))
        return {};
    // State 2, for example, becomes position 5, "Analysing". Values that are not finite were
    // turned away before this, as they have no state to convert to.
    const int index = ZVEntryStatus::stateOfStatus(status) - ZVEntryStatus::kUnsupported;
    if (index < 0 || index >= int(std::size(kTexts)))
        return {};
    return tr(kTexts[index]);
}

// Finds a column's field and formatter on first use and keeps them, so drawing a cell needs no
// lookup by name. The reference points into a vector that is rebuilt when the columns change;
// don't hold it across such a change.
ZVFilesTableModel::ColumnReader &ZVFilesTableModel::columnReader(int column) const
{
    if (m_columnReaders.size() != size_t(m_columns.size()))
        m_columnReaders.assign(size_t(m_columns.size()), {});
    ColumnReader &c = m_columnReaders[size_t(column)];
    if (c.known)
        return c;
    c.field = ZVEntryInfo::fieldForKey(m_columns[column]);
    const QString accessor = VLMetadata::formatterSelectorForKey(m_columns[column]);
    c.formatter = accessor.isEmpty() ? nullptr : m_workspace->formatter(accessor);
    // Texts may be reused only if the same number always gives the same text.
    c.keepsTexts = c.formatter && c.formatter->textDependsOnValueOnly();
    // A formatter not registered yet is asked for again next time.
    c.known = accessor.isEmpty() || c.formatter;
    return c;
}

// Needs a formatter, which metadataValue checks before calling.
QString ZVFilesTableModel::ColumnReader::textFor(quint64 value)
{
    if (!keepsTexts)
        return formatter->stringForUnsigned(value);
    const auto kept = texts.constFind(value);
    if (kept != texts.cend())
        return *kept;
    QString text = formatter->stringForUnsigned(value);
    if (texts.size() < kKeptTexts) {
        texts.insert(value, text);
    } else {
        // Once kKeptTexts different values are stored, a further new one switches the keeping off
        // and frees the texts: a column with that many different values gains little from it. It
        // stays off until the columns change.
        keepsTexts = false;
        texts = {};
    }
    return text;
}

QVariant ZVFilesTableModel::metadataValue(const ZVEntry *entry, int column, int role) const
{
    if (!entry->isLeaf())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    ColumnReader &reader = columnReader(column);
    // Plain numbers take the short way, without a QVariant and with kept texts. Everything else
    // falls through to the general value below, which is formatted, or shown as plain text if the
    // column has no formatter.
    quint64 number = 0;
    if (reader.formatter && reader.field != ZVEntryInfo::kNoField &&
        entry->infoUnsigned(ZVEntryInfo::Field(reader.field), &number))
        return reader.textFor(number);
    const QVariant value = reader.field == ZVEntryInfo::kNoField ? entry->infoValue(m_columns[column])
                                                                 : entry->infoValue(ZVEntryInfo::Field(reader.field));
    if (!value.isValid())
        return {};
    if (reader.formatter)
        return reader.formatter->stringForObjectValue(value);
    return VLFormatter::plainText(value);
}

QVariant ZVFilesTableModel::data(const QModelIndex &index, int role) const
{
    // The validity test comes first because entryForIndex would answer an invalid index with the
    // root group.
    const ZVEntry *entry = index.isValid() ? entryForIndex(index) : nullptr;
    if (!entry || index.column() >= m_columns.size())
        return {};
    const QString &column = m_columns[index.column()];
    if (role == Qt::ToolTipRole) {
        // A file that does not open says why under its path.
        const auto *file = dynamic_cast<const ZVFileEntry *>(entry);
        const QString failure = file ? file->openFailureText() : QString();
        return failure.isEmpty() ? entry->path() : entry->path() + QLatin1Char('\n') + failure;
    }
    // Returns for every role, so the entry's colour below never reaches the status cell. The value
    // comes from the transport and not straight from the entry.
    if (column == kStatusIdentifier) {
        if (role == StatusRole)
            return double(m_workspace->transport().displayedStatus(*entry));
        if (role == Qt::AccessibleTextRole)
            return statusText(m_workspace->transport().displayedStatus(*entry));
        return {};
    }
    if (role == Qt::ForegroundRole) {
        const ZVColor c = entry->color();
        return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha);
    }
    if (column == kNameIdentifier) {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return entry->name();
        if (role == Qt::DecorationRole)
            return ZVImages::entryIcon(entry->image());
        return {};
    }
    return metadataValue(entry, index.column(), role);
}

Qt::ItemFlags ZVFilesTableModel::flags(const QModelIndex &index) const
{
    // Lets the space outside the rows take drops, which then go to the top level.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    const ZVEntry *entry = entryForIndex(index);
    if (!entry->isLeaf())
        f |= Qt::ItemIsDropEnabled;
    // Without a permission callback every name may be edited. The view's Alt-click relies on this
    // flag to tell the name cell from the others.
    if (m_columns.value(index.column()) == kNameIdentifier && (!m_canRename || m_canRename(sharedEntry(index))))
        f |= Qt::ItemIsEditable;
    return f;
}

bool ZVFilesTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || m_columns.value(index.column()) != kNameIdentifier)
        return false;
    ZVEntry *entry = entryForIndex(index);
    const QString name = value.toString();
    // An edit closed without a change ends here and does not trigger a rename.
    if (name == entry->name())
        return false;
    const std::shared_ptr<ZVEntry> shared = sharedEntry(index);
    if (!shared)
        return false;
    bool done = false;
    // The handler decides if there is one. Without it only groups can be renamed, directly in the
    // tree, and a file's edit is reported as not done.
    if (m_rename) {
        done = m_rename(shared, name);
    } else if (std::dynamic_pointer_cast<ZVGroupEntry>(shared)) {
        shared->setName(name);
        done = true;
    }
    // Covers the whole row, since the tooltip of every cell shows the path and not just the name.
    if (done)
        emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(columnCount() - 1));
    return done;
}

QVariant ZVFilesTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    const QString &identifier = m_columns[section];
    // Answered before the titles because the identifier is stable, while titles are translated and
    // the status column's is empty.
    if (role == IdentifierRole)
        return identifier;
    if (role == Qt::TextAlignmentRole && section > StatusColumn)
        return QVariant::fromValue(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    if (identifier == kNameIdentifier)
        return tr("Name");
    if (identifier == kStatusIdentifier)
        return QString();
    return VLMetadata::titleForKey(identifier);
}

QStringList ZVFilesTableModel::mimeTypes() const
{
    // Qt's handling of drag moves consults these types before it places the drop indicator, so the
    // first must stay equal to the view's kEntryMimeType.
    return {QStringLiteral("application/x-zventry"), QStringLiteral("text/uri-list")};
}

// Sends one range per container, as dataChanged covers only cells with the same parent, and then
// goes down into the groups. Empty containers are left out: their last row would be -1.
void ZVFilesTableModel::redrawChildren(const ZVEntry *container)
{
    if (!container || container->isLeaf() || container->entryCount() == 0)
        return;
    const QModelIndex parent = containerIndex(container);
    emit dataChanged(index(0, 0, parent), index(int(container->entryCount()) - 1, columnCount() - 1, parent));
    for (const auto &child : container->entries())
        if (!child->isLeaf())
            redrawChildren(child.get());
}

void ZVFilesTableModel::reloadEntryAndChildren(const std::shared_ptr<ZVEntry> &entry)
{
    if (!entry)
        return;
    // Does nothing for the root, which has no index; its children are still redrawn by the next
    // call.
    reloadEntry(entry);
    redrawChildren(entry.get());
}

void ZVFilesTableModel::reloadEntry(const std::shared_ptr<ZVEntry> &entry)
{
    const QModelIndex first = indexForEntry(entry.get(), 0);
    // An entry that is not in the tree has no cells to redraw, so it is passed over.
    if (first.isValid())
        emit dataChanged(first, indexForEntry(entry.get(), columnCount() - 1));
}
