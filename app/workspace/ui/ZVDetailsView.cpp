/*
 * Shows a ZVDetails as a file name line over a table of two columns, and sends edits and row moves
 * back to it. The table model reads its cells from the ZVDetails on demand, and the changed signal
 * of the ZVDetails runs reload(), which refreshes the name line, the rows and the title column's
 * width. A row is edited either in its cell, ending in the model's setData(), or in the sheet,
 * ending in closeEditingPanel(); isInlineEditing() decides which. Both ways show a refusal through
 * showRefusal().
 */
#include "ZVDetailsView.h"

#include "VLPrompt.h"
#include "VLError.h"
#include "ZVDetails.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QDataStream>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// reload() and activated() write these columns as plain 0 and 1, so a change of order must reach
// them too.
enum Column { kTitleColumn, kValueColumn };

QFont detailsFont(bool bold)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSize(11);
    font.setBold(bold);
    return font;
}

void showRefusal(const QString &sentence)
{
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Warning;
    prompt.messageText = QObject::tr("The value cannot be used.");
    prompt.informativeText = sentence;
    prompt.identifier = QStringLiteral("detailsRefusal");
    VLPrompts::run(prompt);
}

} // namespace

// -------------------------------------------------------------------- file name line

ZVDetailsFilenameView::ZVDetailsFilenameView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("detailsFilenameView"));
}

void ZVDetailsFilenameView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::white);
}

// ---------------------------------------------------------------------------- model

ZVDetailsTableModel::ZVDetailsTableModel(ZVDetails *details, QObject *parent)
    : QAbstractTableModel(parent), m_details(details)
{
}

int ZVDetailsTableModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children: Qt expects 0 rows and columns under a valid parent in a table.
    return parent.isValid() ? 0 : m_details->count();
}

int ZVDetailsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant ZVDetailsTableModel::data(const QModelIndex &index, int role) const
{
    // An index kept from before the list shrank may lie past the end; it gets an empty value and
    // never reaches detail().
    if (!index.isValid() || index.row() >= m_details->count())
        return {};
    const QVariantMap &detail = m_details->detail(index.row());
    const bool value = index.column() == kValueColumn;
    switch (role) {
    case Qt::DisplayRole:
        return value ? detail.value(QStringLiteral("value")).toString() : detail.value(QStringLiteral("title")).toString();
    case Qt::EditRole:
        // An editor starts from editingText(), not from the displayed value, so the two may differ
        // in form.
        return value ? m_details->editingText(index.row()) : QVariant();
    case Qt::ToolTipRole:
        // Long values can be read whole.
        return value ? detail.value(QStringLiteral("value")).toString() : QVariant();
    case Qt::FontRole:
        return detailsFont(!value);
    case Qt::ForegroundRole:
        if (!value)
            return QColor::fromRgbF(0.6f, 0.6f, 0.6f);
        // Only the presence of the key counts: a detail holding "black" with the value false is
        // still drawn black.
        return detail.contains(QStringLiteral("black")) ? QColor(Qt::black) : QColor(Qt::gray);
    case Qt::AccessibleTextRole:
        return detail.value(value ? QStringLiteral("value") : QStringLiteral("title")).toString();
    default:
        return {};
    }
}

bool ZVDetailsTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || index.column() != kValueColumn)
        return false;
    QString refusal;
    // Qt's stock delegate ignores the result of setData() and closes its editor, so the refused
    // signal is what lets the view show the sentence and open the cell again. No dataChanged is
    // emitted here; the redraw hangs on the details' own changed signal.
    if (!m_details->setInlineValue(index.row(), value.toString(), &refusal)) {
        emit refused(index, refusal);
        return false;
    }
    return true;
}

Qt::ItemFlags ZVDetailsTableModel::flags(const QModelIndex &index) const
{
    // The invalid index stands for the table itself. As it alone accepts drops, and the rows do
    // not, Qt places the drop line between rows instead of on one.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == kValueColumn && m_details->isInlineEditing(index.row()))
        f |= Qt::ItemIsEditable;
    return f;
}

QStringList ZVDetailsTableModel::mimeTypes() const
{
    return {QString::fromLatin1(kRowMimeType)};
}

QMimeData *ZVDetailsTableModel::mimeData(const QModelIndexList &indexes) const
{
    // Without data the view starts no drag.
    if (indexes.isEmpty())
        return nullptr;
    // Only the first selected row is dragged.
    int row = indexes.first().row();
    // Whole rows are selected, so one row arrives as an index for each column; the lowest row
    // number is taken, in whatever order they come.
    for (const QModelIndex &i : indexes)
        row = qMin(row, i.row());
    auto *data = new QMimeData;
    // The row travels as decimal text, "3" for row 3, which sourceRow() reads back. It names a
    // position, so it holds only as long as the order of rows does not change during the drag.
    data->setData(QString::fromLatin1(kRowMimeType), QByteArray::number(row));
    return data;
}

// Gives the dragged row, or -1 for null data, a foreign format or text that is no number. The
// callers pass that -1 on to the details as it is.
int ZVDetailsTableModel::sourceRow(const QMimeData *data) const
{
    if (!data || !data->hasFormat(QString::fromLatin1(kRowMimeType)))
        return -1;
    bool ok = false;
    const int row = data->data(QString::fromLatin1(kRowMimeType)).toInt(&ok);
    return ok ? row : -1;
}

// Turns Qt's two ways of naming a place into one insertion row. With 5 rows, a drop in the gap
// before row 3 gives 3, a drop on row 2 (row -1, parent row 2) gives 2, and a drop in the empty
// space below gives 5, the end. dropMimeData() works out its row by the same expression, and the
// two must agree, or a move would land elsewhere than the place that was checked.
bool ZVDetailsTableModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int row, int,
                                          const QModelIndex &parent) const
{
    // A drop on a row is a drop above it.
    const int proposed = row >= 0 ? row : (parent.isValid() ? parent.row() : m_details->count());
    return m_details->canMoveRow(sourceRow(data), proposed);
}

bool ZVDetailsTableModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                       const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const int proposed = row >= 0 ? row : (parent.isValid() ? parent.row() : m_details->count());
    // A reset makes the view forget its selection and close open editors, whose indexes would
    // otherwise point at other rows after the move.
    beginResetModel();
    const bool moved = m_details->moveRow(sourceRow(data), proposed);
    endResetModel();
    // The model moved the row itself: the view must not remove the source row.
    Q_UNUSED(moved);
    return false;
}

// ---------------------------------------------------------------------------- table

namespace {

// Cells of selected rows draw as the others do: their own colours, no highlight.
class UnhighlightedDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The flag is cleared in the option used for drawing only. The row stays selected in the
    // selection model, so dragging and the edit key still find it.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_Selected;
    }
};

} // namespace

ZVDetailsTable::ZVDetailsTable(QWidget *parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("table"));
    setItemDelegate(new UnhighlightedDelegate(this));
    QPalette p = palette();
    // The table also paints a background for selected cells before the delegate runs; with the
    // highlight equal to the base colour it does not show.
    p.setColor(QPalette::Highlight, p.color(QPalette::Base));
    p.setColor(QPalette::HighlightedText, p.color(QPalette::Text));
    setPalette(p);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // These triggers open an editor only in cells that flags() marks editable. Rows edited in the
    // sheet get there through ZVDetailsView::activated().
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDragDropOverwriteMode(false);
    setShowGrid(false);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    // The rows share one height, that of the bold title font plus 4, so both columns' fonts fit
    // without measuring each row.
    verticalHeader()->setDefaultSectionSize(QFontMetrics(detailsFont(true)).height() + 4);
    setWordWrap(false);
}

// ----------------------------------------------------------------------------- view

ZVDetailsView::ZVDetailsView(ZVDetails *details, QWidget *parent) : QWidget(parent), m_details(details)
{
    setObjectName(QStringLiteral("details"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *filenameView = new ZVDetailsFilenameView(this);
    auto *filenameLayout = new QVBoxLayout(filenameView);
    filenameLayout->setContentsMargins(4, 2, 4, 2);
    m_filenameText = new QLabel(filenameView);
    m_filenameText->setObjectName(QStringLiteral("filenameText"));
    m_filenameText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_filenameText->setWordWrap(true); // a long reason under the name wraps in a narrow pane
    filenameLayout->addWidget(m_filenameText);
    layout->addWidget(filenameView);

    m_table = new ZVDetailsTable(this);
    m_model = new ZVDetailsTableModel(details, m_table);
    m_table->setModel(m_model);
    m_table->setAccessibleName(tr("Details"));
    layout->addWidget(m_table, 1);

    connect(details, &ZVDetails::changed, this, &ZVDetailsView::reload);
    connect(details, &ZVDetails::editFailed, this, [](const VLError &error) { error.alert(); });
    // The signal comes while the delegate is still committing, and the editor closes after that.
    // Reopening it at once would be undone, so it waits for the next turn of the event loop.
    connect(m_model, &ZVDetailsTableModel::refused, this, [this](const QModelIndex &index, const QString &sentence) {
        showRefusal(sentence);
        // The editor stays open on the refused text.
        QTimer::singleShot(0, m_table, [this, index] { m_table->edit(index); });
    });
    // On platforms where a double click also activates, one double click raises both signals, so
    // activated() has to bear running twice in a row for the same cell.
    connect(m_table, &QTableView::activated, this, &ZVDetailsView::activated);
    connect(m_table, &QTableView::doubleClicked, this, &ZVDetailsView::activated);
    // Sent when a cell editor ends, whether committed or cancelled; -1 takes back the row that
    // activated() set. The connection is to the delegate installed by the ZVDetailsTable
    // constructor, and a delegate set later would not be heard.
    connect(m_table->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this] { m_details->setInlineEditingRow(-1); });
    connect(details, &ZVDetails::editorTextReplaced, this, [this](const QString &text, int selectLength) {
        // Tries the widget of the current cell first, then the one with the keyboard focus. The
        // cast lets only a line edit through; if neither is one, the text is dropped.
        if (auto *editor = qobject_cast<QLineEdit *>(m_table->indexWidget(m_table->currentIndex())
                                                         ? m_table->indexWidget(m_table->currentIndex())
                                                         : QApplication::focusWidget())) {
            editor->setText(text);
            editor->setSelection(0, selectLength);
        }
    });

    // The sheet.
    m_editingPanel = new QDialog(this);
    m_editingPanel->setObjectName(QStringLiteral("editingPanel"));
    m_editingPanel->setWindowModality(Qt::WindowModal);
    auto *sheet = new QVBoxLayout(m_editingPanel);
    m_editingTitle = new QLabel(m_editingPanel);
    m_editingTitle->setObjectName(QStringLiteral("editingTitle"));
    sheet->addWidget(m_editingTitle);
    m_editingText = new QLineEdit(m_editingPanel);
    m_editingText->setObjectName(QStringLiteral("editingText"));
    m_editingText->setMinimumWidth(320);
    sheet->addWidget(m_editingText);
    auto *buttons = new QDialogButtonBox(m_editingPanel);
    QPushButton *ok = buttons->addButton(QDialogButtonBox::Ok);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    ok->setObjectName(QStringLiteral("editingOKButton"));
    cancel->setObjectName(QStringLiteral("editingCancelButton"));
    connect(ok, &QPushButton::clicked, this, [this] { closeEditingPanel(1); });
    connect(cancel, &QPushButton::clicked, this, [this] { closeEditingPanel(0); });
    // Escape and the window's close button come this way: the sheet goes and nothing is sent, as
    // with Cancel.
    connect(m_editingPanel, &QDialog::rejected, this, [this] { m_editingPanel->hide(); });
    sheet->addWidget(buttons);

    // Comes last because it uses the label, the table and the model; it shows the current details
    // without waiting for a first changed signal.
    reload();
}

void ZVDetailsView::reload()
{
    // A file that does not open shows the model's reason under its name.
    const QString problem = m_details->problemText();
    m_filenameText->setText(problem.isEmpty() ? m_details->filenameText()
                                              : m_details->filenameText() + QLatin1Char('\n') + problem);
    m_filenameText->setToolTip(problem);
    m_filenameText->setStyleSheet(m_details->filenameIsBlack() ? QStringLiteral("color: black")
                                                               : QStringLiteral("color: #aaaaaa"));
    // An open cell editor survives a refresh: rows are redrawn, not rebuilt, while their
    // titles stay.
    static const auto titlesOf = [](const ZVDetails &d) { return d.state(); };
    // The comparison below is by order as well as by text, so a moved row counts as a change of
    // layout.
    const QStringList titles = titlesOf(*m_details);
    const QVariant shown = m_model->property("titles");
    // On the first call the property is not set and reads as an empty list, so the presence of any
    // title leads to the layout branch.
    if (shown.toStringList() == titles && m_model->rowCount() == titles.size()) {
        // With no rows the last index would be row -1. With 4 rows the refreshed range runs from
        // (0, 0) to (3, 1).
        if (!titles.isEmpty())
            emit m_model->dataChanged(m_model->index(0, 0), m_model->index(int(titles.size()) - 1, 1));
    } else {
        m_model->setProperty("titles", titles);
        // The details have already changed by now; the pair of signals only makes the table lay
        // its rows out again.
        emit m_model->layoutAboutToBeChanged();
        emit m_model->layoutChanged();
        m_model->setProperty("titles", titles);
    }
    // The title column as wide as its widest title.
    QFontMetrics metrics(detailsFont(true));
    // Measured in bold, as data() draws the titles; a widest title of 80 gives a column of 92. The
    // value column stretches over the rest.
    int width = 0;
    for (const QString &t : titles)
        width = qMax(width, metrics.horizontalAdvance(t));
    m_table->setColumnWidth(0, width + 12);
}

void ZVDetailsView::activated(const QModelIndex &index)
{
    const int row = index.row();
    if (!m_details->isEditable(row))
        return;
    if (m_details->isInlineEditing(row)) {
        // Whichever cell was activated, the editor opens in the value column, the only one that
        // flags() lets be edited.
        const QModelIndex cell = m_model->index(row, 1);
        // Set before edit(), so the details already know the row when the editor asks for its
        // text.
        m_details->setInlineEditingRow(row);
        m_table->setCurrentIndex(cell);
        m_table->edit(cell);
        return;
    }
    openEditingPanel(row);
}

void ZVDetailsView::openEditingPanel(int row)
{
    if (!m_details->isEditable(row) || m_details->isInlineEditing(row))
        return;
    // The title is more than a caption: closeEditingPanel() reads it back to tell setSheetValue()
    // which detail is meant. A row moved while the sheet is open is therefore still found, but the
    // label's text must stay the exact title.
    m_editingTitle->setText(m_details->detail(row).value(QStringLiteral("title")).toString());
    m_editingText->setText(m_details->editingText(row));
    m_editingText->selectAll();
    // open() returns at once; the typed text is dealt with later, in closeEditingPanel().
    m_editingPanel->open();
}

void ZVDetailsView::closeEditingPanel(int returnCode)
{
    if (returnCode == 1) {
        QString refusal;
        if (!m_details->setSheetValue(m_editingTitle->text(), m_editingText->text(), &refusal)) {
            showRefusal(refusal);
            return; // the sheet stays, with the refused text
        }
    }
    m_editingPanel->hide();
    // Gives the keyboard back to the table, so the user can go on from the same row.
    m_table->setFocus();
}
