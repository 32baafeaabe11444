// The file list as an item model: a read-only tree over the workspace core's entries
// (name, status text, kind icon). Items are the entries themselves; the invisible root
// is the root group. The model keeps no copy of the tree: it is reset whenever the core
// reloads, and rows redraw when one entry reloads. Main thread only.
#pragma once

#include <QAbstractItemModel>
#include <memory>

class ZVEntry;
class ZVWorkspace;

class ZVFilesTableModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn, StatusColumn, ColumnCount };

    explicit ZVFilesTableModel(ZVWorkspace *workspace, QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The entry of an index; the root group for an invalid one.
    ZVEntry *entryForIndex(const QModelIndex &index) const;
    // What the status column shows for a status value.
    static QString statusText(float status);

    void reloadAll();
    void reloadEntry(const std::shared_ptr<ZVEntry> &entry);

private:
    QModelIndex indexForEntry(const ZVEntry *entry, int column) const;

    ZVWorkspace *m_workspace;
};
