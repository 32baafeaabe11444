// The details panel's widgets over the headless ZVDetails: the file name line
// (ZVDetailsFilenameView with `filenameText`), the table of titles and values
// (ZVDetailsTable) and the editing sheet.
//
// Embedding: create the model with `new ZVDetails(*ZVWorkspace::workspace(), parent)`,
// call its restoreState() at window set-up and saveState() when the window closes, and
// put `new ZVDetailsView(details, parent)` in the details pane. The model follows the
// selection and the runs by itself; the window forwards MIDI notes to
// details->midiNoteEntry() before playback, and passes details->state() to and from
// View Options.
//
// Rows edit in their cell (notes, tempo, meter...) or in a window-modal sheet (texts);
// a typed text the row's formatter refuses shows its sentence and the editor stays
// open. Rows are reordered by dragging them.
//
// Threads: main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QTableView>
#include <QWidget>

class QLabel;
class QLineEdit;
class ZVDetails;

class ZVDetailsFilenameView : public QWidget {
    Q_OBJECT
public:
    explicit ZVDetailsFilenameView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class ZVDetailsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr const char *kRowMimeType = "application/x-zvdetailsrow";
    explicit ZVDetailsTableModel(ZVDetails *details, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

signals:
    // The row's formatter refused the text: the sentence to show.
    void refused(const QModelIndex &index, const QString &sentence);

private:
    int sourceRow(const QMimeData *data) const;
    ZVDetails *m_details;
};

class ZVDetailsTable : public QTableView {
    Q_OBJECT
public:
    explicit ZVDetailsTable(QWidget *parent = nullptr);
};

class ZVDetailsView : public QWidget {
    Q_OBJECT
public:
    explicit ZVDetailsView(ZVDetails *details, QWidget *parent = nullptr);

    ZVDetailsTable *table() const { return m_table; }
    QLabel *filenameText() const { return m_filenameText; }
    // The sheet of the row, open (window-modal) until closeEditingPanel.
    void openEditingPanel(int row);
    // Ends the sheet with the button's tag: 1 sends the field's text, 0 nothing.
    void closeEditingPanel(int returnCode);
    QDialog *editingPanel() const { return m_editingPanel; }
    QLineEdit *editingText() const { return m_editingText; }

private:
    void reload();
    void activated(const QModelIndex &index);

    ZVDetails *m_details;
    ZVDetailsTableModel *m_model;
    ZVDetailsTable *m_table;
    QLabel *m_filenameText;
    QDialog *m_editingPanel = nullptr;
    QLabel *m_editingTitle = nullptr;
    QLineEdit *m_editingText = nullptr;
};
