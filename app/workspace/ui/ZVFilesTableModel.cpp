#include "ZVFilesTableModel.h"

#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include <QApplication>
#include <QStyle>

#include <cmath>
#include <iterator>

ZVFilesTableModel::ZVFilesTableModel(ZVWorkspace *workspace, QObject *parent)
    : QAbstractItemModel(parent), m_workspace(workspace)
{
    connect(workspace, &ZVWorkspace::entriesReloaded, this, &ZVFilesTableModel::reloadAll);
    connect(workspace, &ZVWorkspace::entryReloaded, this, &ZVFilesTableModel::reloadEntry);
}

ZVEntry *ZVFilesTableModel::entryForIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return m_workspace->rootGroup().get();
    return static_cast<ZVEntry *>(index.internalPointer());
}

QModelIndex ZVFilesTableModel::index(int row, int column, const QModelIndex &parent) const
{
    const ZVEntry *container = entryForIndex(parent);
    if (!container || row < 0 || column < 0 || column >= ColumnCount || size_t(row) >= container->entryCount())
        return {};
    return createIndex(row, column, container->entries()[size_t(row)].get());
}

QModelIndex ZVFilesTableModel::indexForEntry(const ZVEntry *entry, int column) const
{
    const ZVEntry *root = m_workspace->rootGroup().get();
    if (!entry || entry == root || !entry->parent())
        return {};
    const size_t row = entry->parent()->indexOfEntry(entry);
    if (row == ZVEntry::kNotFound)
        return {};
    return createIndex(int(row), column, const_cast<ZVEntry *>(entry));
}

QModelIndex ZVFilesTableModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexForEntry(entryForIndex(child)->parent(), 0);
}

int ZVFilesTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    const ZVEntry *container = entryForIndex(parent);
    return container && !container->isLeaf() ? int(container->entryCount()) : 0;
}

int ZVFilesTableModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QString ZVFilesTableModel::statusText(float status)
{
    // Indexed by state + 3: unsupported (-3) ... playing (7). State 0 shows nothing.
    static const char *const kTexts[] = {"Unsupported", "Damaged",  "Missing",    "",          "Not analysed", "Analysing",
                                         "Ready",       "Processing", "Processed", "Busy",      "Playing"};
    if (!std::isfinite(status))
        return {};
    const int index = ZVEntryStatus::stateOfStatus(status) - ZVEntryStatus::kUnsupported;
    if (index < 0 || index >= int(std::size(kTexts)))
        return {};
    return tr(kTexts[index]);
}

QVariant ZVFilesTableModel::data(const QModelIndex &index, int role) const
{
    const ZVEntry *entry = index.isValid() ? entryForIndex(index) : nullptr;
    if (!entry)
        return {};
    if (role == Qt::DisplayRole)
        return index.column() == NameColumn ? entry->name() : statusText(entry->status());
    if (role == Qt::DecorationRole && index.column() == NameColumn) {
        QStyle *style = QApplication::style();
        if (entry->isLeaf())
            return style->standardIcon(QStyle::SP_FileIcon);
        return style->standardIcon(entry->containerIsImmutable() ? QStyle::SP_DirIcon : QStyle::SP_DirOpenIcon);
    }
    if (role == Qt::ToolTipRole)
        return entry->path();
    return {};
}

QVariant ZVFilesTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == NameColumn ? tr("Name") : tr("Status");
}

void ZVFilesTableModel::reloadAll()
{
    beginResetModel();
    endResetModel();
}

void ZVFilesTableModel::reloadEntry(const std::shared_ptr<ZVEntry> &entry)
{
    const QModelIndex first = indexForEntry(entry.get(), 0);
    if (first.isValid())
        emit dataChanged(first, indexForEntry(entry.get(), ColumnCount - 1));
}
