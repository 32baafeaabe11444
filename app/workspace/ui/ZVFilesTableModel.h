// The file list as an item model over the workspace core's entries: the "name" column
// (icon, editable name), the "status" column (the status value, drawn by
// ZVEntryStatusCell) and one column per metadata key, its text made by the key's
// formatter. Items are the entries themselves; the invisible root is the root group.
// Main thread only.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class VLFormatter;
class ZVEntry;
class ZVWorkspace;

class ZVFilesTableModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn, StatusColumn };
    enum Role {
        // The status value as a double (the status column).
        StatusRole = Qt::UserRole + 1,
        // The column's identifier (header data).
        IdentifierRole,
    };
    static const QString kNameIdentifier;
    static const QString kStatusIdentifier;

    explicit ZVFilesTableModel(ZVWorkspace *workspace, QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

    // Columns by identifier ("name", "status", metadata keys), in model order.
    QStringList columnIdentifiers() const { return m_columns; }
    int columnForIdentifier(const QString &identifier) const { return int(m_columns.indexOf(identifier)); }
    // Appends a metadata column; false when one with that identifier exists.
    bool addColumn(const QString &identifier);
    bool removeColumn(const QString &identifier);

    // The entry of an index; the root group for an invalid one.
    ZVEntry *entryForIndex(const QModelIndex &index) const;
    QModelIndex indexForEntry(const ZVEntry *entry, int column = NameColumn) const;
    // What the status column says of a status value (its accessible text).
    static QString statusText(float status);

    // Renames an entry from the name cell; answers whether it was done. Null: only
    // groups take a new name here.
    using RenameHandler = std::function<bool(const std::shared_ptr<ZVEntry> &entry, const QString &name)>;
    void setRenameHandler(RenameHandler handler) { m_rename = std::move(handler); }
    // Whether a row's name may be edited in place; null: every row's.
    void setRenamePermission(std::function<bool(const std::shared_ptr<ZVEntry> &entry)> canRename)
    {
        m_canRename = std::move(canRename);
    }
    // The entry of an index as the tree holds it; null for the root.
    std::shared_ptr<ZVEntry> sharedEntry(const QModelIndex &index) const;

    // Redraws the entry's row and every row below it.
    void reloadEntryAndChildren(const std::shared_ptr<ZVEntry> &entry);
    void reloadEntry(const std::shared_ptr<ZVEntry> &entry);

private:
    QVariant metadataValue(const ZVEntry *entry, int column, int role) const;
    // The core announces each change of a container's children: rows are inserted,
    // removed and moved, never reset, so expansion, selection and an edit survive.
    void connectTreeChanges();
    void redrawChildren(const ZVEntry *container);
    QModelIndex containerIndex(const ZVEntry *parent) const;

    // Rows of a container being reordered: their entries, to find them again after.
    QModelIndexList m_reorderedIndexes;
    std::vector<const ZVEntry *> m_reorderedEntries;

    // The formatter and the info slot of a metadata column, looked up once: each cell
    // would otherwise ask the metadata registry and the workspace by name, and find its
    // value by name.
    struct ColumnReader {
        bool known = false;
        const VLFormatter *formatter = nullptr;
        int field = -1; // ZVEntryInfo::Field, or none
        // The texts made for the values of an unsigned slot, by value, where the
        // formatter's text depends on the value alone: a column of rates, channels or
        // depths repeats a few values. Keyed by the value, a text cannot outlive a
        // change of an entry's info. Given up for a column of more values than that
        // (sizes, frame counts).
        bool keepsTexts = false;
        QHash<quint64, QString> texts;
        QString textFor(quint64 value);
    };
    static constexpr qsizetype kKeptTexts = 64;
    ColumnReader &columnReader(int column) const;

    ZVWorkspace *m_workspace;
    QStringList m_columns;
    mutable std::vector<ColumnReader> m_columnReaders; // by column; emptied when columns change
    RenameHandler m_rename;
    std::function<bool(const std::shared_ptr<ZVEntry> &)> m_canRename;
};
