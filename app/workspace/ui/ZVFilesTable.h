// ZVFilesTable: the file list's view. Type-ahead selection by name, renaming with Return or
// Alt-click (Return ends the edit and leaves the selection where it was), a context menu
// that selects the row under the pointer first, column state and sort order kept in the
// defaults, and drag and drop: rows move within the list ("application/x-zventry", an
// empty payload; which rows are dragged is the core's drag state, cleared when the drag
// ends), local files come in as "text/uri-list". The core decides and carries out drops,
// sorts and renames (ZVWorkspaceFiles). Main thread only.
#pragma once

#include "ZVEntry.h"

#include <QTreeView>
#include <QVariantList>

#include <memory>
#include <vector>

class QMenu;
class VLDefaults;
class ZVFilesTableModel;
class ZVWorkspace;

class ZVFilesTable : public QTreeView {
    Q_OBJECT
public:
    static constexpr const char *kColumnsKey = "ZVFilesTable Columns";
    static constexpr const char *kSortKey = "ZVFilesTable Sort";
    static constexpr const char *kEntryMimeType = "application/x-zventry";
    static constexpr double kTypeAheadTimeout = 1.0;
    // The names' type size, in points, whatever the desktop's default.
    static constexpr double kNameFontPointSize = 11.0;

    explicit ZVFilesTable(ZVWorkspace *workspace, QWidget *parent = nullptr);

    ZVFilesTableModel *filesModel() const { return m_model; }

    // Column set-up and the saved column and sort state (the standard store when null).
    void awakeFromNib(VLDefaults *defaults = nullptr);
    void saveTableColumns(VLDefaults *defaults = nullptr) const;

    // {"identifier", "width"} per column, in display order.
    QVariantList columnState() const;
    void setColumnState(const QVariantList &state);
    void addColumnWithIdentifier(const QString &key, double width);

    QList<ZVSortDescriptor> sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const QList<ZVSortDescriptor> &descriptors);
    // The sort a click on `column`'s header asks for: the other direction on the sorted
    // column, ascending on any other.
    void setSortDescriptorWithTableColumn(int column);

    // Extends the type-ahead text with `text` (typed at `timestamp`, seconds) and selects
    // the first row whose name begins with it. False when `text` holds no letter or digit.
    bool typeAhead(const QString &text, double timestamp);
    QString typeAheadString() const { return m_typeAheadString; }

    // Starts editing the name of `index`'s row with its text selected.
    void editName(const QModelIndex &index);
    bool isEditing() const { return state() == EditingState; }
    // The entries of the selected rows, in row order.
    ZVEntryArray selectedRowEntries() const;
    void selectEntries(const ZVEntryArray &entries);

    void setContextMenu(QMenu *menu) { m_contextMenu = menu; }

    // A drag of rows (the core keeps its state, weakly): it starts only for rows that share
    // one parent, a group or the top level; endDraggingRows at the drag's end.
    bool beginDraggingRows(const ZVEntryArray &entries);
    void endDraggingRows();
    // Whether a drag of rows is under way from this list (the dragged entries live).
    bool isDraggingRows() const;
    // Whether a drop of `mime` from `source` may go to `container` at `index` (-1: onto it).
    bool canDrop(const QMimeData *mime, const QObject *source, const std::shared_ptr<ZVEntry> &container,
                 long long index) const;
    // The local files of a drop; other URLs are left out.
    static QStringList localPaths(const QMimeData *mime);

signals:
    // A header click sorted the list.
    void sortDescriptorsChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    struct DropTarget {
        std::shared_ptr<ZVEntry> container;
        long long index = -1;
    };
    DropTarget dropTarget(const QPoint &pos) const;
    bool validateDrop(const QMimeData *mime, const QObject *source, const DropTarget &target) const
    {
        return canDrop(mime, source, target.container, target.index);
    }
    std::shared_ptr<ZVEntry> sharedEntry(const QModelIndex &index) const;
    void showSortIndicator();
    // The column that takes the spare width (logical index; -1 for none), and the handing
    // of it over: the filling column stretches, and gets its own width back when it stops.
    int columnToFill() const;
    void fillWidth();
    void stopFilling();

    ZVWorkspace *m_workspace;
    ZVFilesTableModel *m_model;
    QMenu *m_contextMenu = nullptr;
    QString m_typeAheadString;
    double m_typeAheadInterval = -1e9;
    QList<ZVSortDescriptor> m_sortDescriptors;
    QString m_filling;      // identifier of the column that fills the table, empty for none
    int m_fillingWidth = 0; // its width of its own, which the column state keeps
};
