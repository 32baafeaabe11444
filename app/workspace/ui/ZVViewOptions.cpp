/*
 * Runs a modal dialog that edits a map of display options and returns the edited map. setOptions()
 * splits the map into two lists of selected titles, the waveform controls and a colour; options()
 * builds a map of the same shape from them. The selected titles, not the table rows, hold the
 * choices: a table only shows the titles of the current category, and each tick changes the list
 * and rebuilds the table from it. The tables stay empty until setOptions() or a category change
 * fills them.
 */
#include "ZVViewOptions.h"

#include "VLCloseKeys.h"
#include "VLColor.h"
#include "VLMetadata.h"
#include "VLValue.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Joins the five categories from File to Text (0x080 + 0x100 + 0x200 + 0x400 + 0x800 = 0xF80);
// iXML and Ogg Vorbis lie outside it.
constexpr uint32_t kFileListMask = 0xF80;
// All bits but the top one, so the details table's "All" also takes in iXML and Ogg Vorbis.
constexpr uint32_t kAllMask = 0x7FFFFFFF;

// The category menus: their tags are the masks.
const struct {
    const char *title;
    uint32_t mask;
} kCategories[] = {{"All", kFileListMask}, {"File", 0x080}, {"Analysis", 0x100}, {"MIDI", 0x200},
                   {"Musical", 0x400},    {"Text", 0x800},  {"iXML", 0x1000},    {"Ogg Vorbis", 0x2000}};

// A key serves as the check box's object name and as its entry in the waveform map, so changing
// one changes the exchanged form.
const struct {
    const char *key;
    const char *title;
} kWaveformBoxes[] = {{"average", "Average"},   {"loops", "Loops"},         {"markers", "Markers"},
                      {"outline", "Outline"},   {"rectified", "Rectified"}, {"regions", "Regions"},
                      {"sampleDots", "Sample dots"}, {"slices", "Slices"}};

// The waveform state keeps its colour in VLColor's data form, as the preview reads it.
QByteArray archiveColor(const QColor &c)
{
    // An invalid colour is stored as empty data.
    if (!c.isValid())
        return {};
    // A colour may be held in another model, such as HSV, so it is converted before its components
    // are read.
    const QColor rgb = c.toRgb();
    return VLColor{float(rgb.redF()), float(rgb.greenF()), float(rgb.blueF()), float(rgb.alphaF())}.data();
}

QColor unarchiveColor(const QVariant &v)
{
    // Data that does not hold a colour gives the default waveform colour.
    const VLColor c = VLColor::colorWithData(VLValue::toData(v)).value_or(kVLDefaultWaveformColor);
    return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha);
}

} // namespace

ZVViewOptions *ZVViewOptions::sharedInstance()
{
    // Built on the first call, which needs a running QApplication. It has no parent and is not
    // deleted here, so the chosen categories carry over from one run to the next.
    static ZVViewOptions *instance = new ZVViewOptions;
    return instance;
}

// Blocks in exec() until the dialog closes. An accepted map has its three keys even if nothing is
// ticked, so an empty map can only mean that the panel was not accepted.
QVariantMap ZVViewOptions::runViewOptionsPanelWithOptions(const QVariantMap &options)
{
    ZVViewOptions *panel = sharedInstance();
    panel->setOptions(options);
    const int code = panel->exec();
    QVariantMap result;
    if (code == QDialog::Accepted) {
        // Ends an edit in progress before the choices are read.
        panel->setFocus();
        result = panel->options();
    }
    panel->hide();
    return result;
}

ZVViewOptions::ZVViewOptions(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ZVViewOptions"));
    setWindowTitle(tr("View Options"));
    VLInstallCloseKeys(this);
    setModal(true);
    // These match the "All" entries, which are first in the menus and so the ones shown at the
    // start.
    m_filesTableTitles = VLMetadata::titlesForCategoryMask(kFileListMask);
    m_detailsTableTitles = VLMetadata::titlesForCategoryMask(kAllMask);

    auto *layout = new QVBoxLayout(this);
    auto *tables = new QHBoxLayout;
    tables->addWidget(buildTitleTable(true));
    tables->addWidget(buildTitleTable(false));
    layout->addLayout(tables, 1);

    auto *waveform = new QGroupBox(tr("Waveform"), this);
    waveform->setObjectName(QStringLiteral("waveformOptions"));
    auto *grid = new QGridLayout(waveform);
    int i = 0;
    for (const auto &b : kWaveformBoxes) {
        auto *box = new QCheckBox(tr(b.title), waveform);
        box->setObjectName(QLatin1String(b.key));
        // Four boxes to a row: box 5 goes to row 1, column 1. The eight boxes fill rows 0 and 1,
        // and the lines choice has row 2, so a ninth box would land on top of it.
        grid->addWidget(box, i / 4, i % 4);
        m_waveformBoxes.append({QLatin1String(b.key), box});
        ++i;
    }
    m_lines = new QButtonGroup(this);
    auto *peak = new QRadioButton(tr("Peak lines"), waveform);
    auto *minMax = new QRadioButton(tr("Minimum and maximum"), waveform);
    // The ids carry the meaning: 1 stands for "minMax" being true, both when loading and when
    // reading back.
    m_lines->addButton(peak, 0);
    m_lines->addButton(minMax, 1);
    grid->addWidget(peak, 2, 0, 1, 2);
    grid->addWidget(minMax, 2, 2, 1, 2);
    m_colorWell = new QPushButton(tr("Colour..."), waveform);
    m_colorWell->setObjectName(QStringLiteral("colorWell"));
    connect(m_colorWell, &QPushButton::clicked, this, [this] {
        const QColor c = QColorDialog::getColor(m_color, this, tr("Waveform Colour"), QColorDialog::ShowAlphaChannel);
        // Cancelling the colour dialog gives an invalid colour, and the present one then stays.
        if (c.isValid())
            setColor(c);
    });
    grid->addWidget(m_colorWell, 3, 0, 1, 2);
    layout->addWidget(waveform);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 460);
}

// Builds one of the two tables with its category menu and stores both in the members that
// `filesTable` selects. The rows come later, from reloadTable().
QWidget *ZVViewOptions::buildTitleTable(bool filesTable)
{
    auto *box = new QGroupBox(filesTable ? tr("File List Columns") : tr("Details Rows"), this);
    auto *layout = new QVBoxLayout(box);
    auto *category = new QComboBox(box);
    category->setObjectName(filesTable ? QStringLiteral("filesCategory") : QStringLiteral("detailsCategory"));
    // The "All" entry is recognised by its mask and gets the wider one in the details menu; the
    // other entries are the same in both menus.
    for (const auto &c : kCategories)
        category->addItem(tr(c.title), QVariant::fromValue(c.mask == kFileListMask && !filesTable ? kAllMask : c.mask));
    layout->addWidget(category);
    auto *table = new QTableWidget(0, 2, box);
    table->setObjectName(filesTable ? QStringLiteral("filesTableTitles") : QStringLiteral("detailsTableTitles"));
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(table, 1);
    (filesTable ? m_filesTable : m_detailsTable) = table;
    (filesTable ? m_filesCategory : m_detailsCategory) = category;
    // activated() is emitted for the user's choices only, so setting the menu from code would not
    // change the table.
    connect(category, &QComboBox::activated, this, [this, filesTable, category](int index) {
        const uint32_t mask = category->itemData(index).toUInt();
        filesTable ? changeFilesCategory(mask) : changeDetailsCategory(mask);
    });
    connect(table, &QTableWidget::itemChanged, this, [this, filesTable](QTableWidgetItem *item) {
        // Skips the changes that reloadTable() makes itself, which would otherwise count as clicks
        // and start another reload. Only column 0 has check boxes.
        if (m_reloading || item->column() != 0)
            return;
        const QString title = item->data(Qt::UserRole).toString();
        setTitleSelected(filesTable, title, item->checkState() == Qt::Checked);
    });
    return box;
}

// Rebuilds all rows from the shown titles and ticks those in the selected list. Selected titles
// outside the current category have no row but stay selected.
void ZVViewOptions::reloadTable(bool filesTable)
{
    QTableWidget *table = filesTable ? m_filesTable : m_detailsTable;
    const QStringList &titles = filesTable ? m_filesTableTitles : m_detailsTableTitles;
    const QStringList &selected = filesTable ? m_filesTableSelectedTitles : m_detailsTableSelectedTitles;
    m_reloading = true;
    table->setRowCount(int(titles.size()));
    for (int row = 0; row < titles.size(); ++row) {
        auto *enabled = new QTableWidgetItem;
        // The click handler reads the title from here, since the check box's own item has no text.
        enabled->setData(Qt::UserRole, titles[row]);
        enabled->setCheckState(selected.contains(titles[row]) ? Qt::Checked : Qt::Unchecked);
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
        // The name column cannot be unticked.
        if (filesTable && titles[row] == QLatin1String("Name"))
            flags = Qt::NoItemFlags;
        enabled->setFlags(flags);
        table->setItem(row, 0, enabled);
        auto *title = new QTableWidgetItem(titles[row]);
        title->setFlags(flags & ~Qt::ItemIsUserCheckable);
        table->setItem(row, 1, title);
    }
    m_reloading = false;
}

// A newly ticked title goes to the end of the list, and options() keeps that order: ticking B and
// then A gives B, A. Ticking a title that is already there leaves its place alone.
void ZVViewOptions::setTitleSelected(bool filesTable, const QString &title, bool selected)
{
    QStringList &list = filesTable ? m_filesTableSelectedTitles : m_detailsTableSelectedTitles;
    if (selected && !list.contains(title))
        list.append(title);
    else if (!selected)
        list.removeAll(title);
    reloadTable(filesTable);
}

// Changes only which titles are shown; the ticks made in other categories are kept. The menu
// itself is not moved when this is called from code.
void ZVViewOptions::changeFilesCategory(uint32_t mask)
{
    m_filesTableTitles = VLMetadata::titlesForCategoryMask(mask);
    reloadTable(true);
}

void ZVViewOptions::changeDetailsCategory(uint32_t mask)
{
    m_detailsTableTitles = VLMetadata::titlesForCategoryMask(mask);
    reloadTable(false);
}

// Replaces all choices of an earlier run, as the panel is shared, but leaves the category menus as
// they were. The tables are reloaded last because they show the lists filled here.
void ZVViewOptions::setOptions(const QVariantMap &options)
{
    m_filesTableSelectedTitles.clear();
    for (const QVariant &column : VLValue::listForKey(options, QStringLiteral("files"))) {
        // Columns arrive as metadata keys but are kept as titles. A key without a title is
        // dropped, and so is a repeated one.
        const QString title =
            VLMetadata::titleForKey(VLValue::stringForKey(VLValue::toMap(column), QStringLiteral("identifier")));
        if (!title.isEmpty() && !m_filesTableSelectedTitles.contains(title))
            m_filesTableSelectedTitles.append(title);
    }
    m_detailsTableSelectedTitles.clear();
    // The details rows are exchanged as titles, so they need no lookup; entries that are not
    // strings are skipped.
    for (const QVariant &title : VLValue::listForKey(options, QStringLiteral("details")))
        if (VLValue::isString(title))
            m_detailsTableSelectedTitles.append(VLValue::toString(title));
    setWaveformButtons(VLValue::mapForKey(options, QStringLiteral("waveform")));
    reloadTable(true);
    reloadTable(false);
}

QVariantMap ZVViewOptions::options() const
{
    QVariantList files;
    for (const QString &title : m_filesTableSelectedTitles) {
        // Turns the title back into its key; a title without one is left out. Incoming widths are
        // not kept, so every column leaves with width 0.0.
        const QString key = VLMetadata::keyForTitle(title);
        if (!key.isEmpty())
            files.append(QVariantMap{{QStringLiteral("identifier"), key}, {QStringLiteral("width"), 0.0}});
    }
    QVariantList details;
    for (const QString &title : m_detailsTableSelectedTitles)
        details.append(title);
    return {{QStringLiteral("files"), files},
            {QStringLiteral("waveform"), waveformButtons()},
            {QStringLiteral("details"), details}};
}

void ZVViewOptions::setWaveformButtons(const QVariantMap &waveform)
{
    // Kept whole, as waveformButtons() starts from this map and overwrites only the entries that
    // have a control.
    m_waveformIn = waveform;
    for (const auto &[key, box] : m_waveformBoxes)
        box->setChecked(VLValue::boolForKey(waveform, key));
    // Checks exactly one of the two buttons, so a state from an earlier run cannot remain.
    m_lines->button(VLValue::boolForKey(waveform, QStringLiteral("minMax")) ? 1 : 0)->setChecked(true);
    setColor(unarchiveColor(waveform.value(QStringLiteral("color"))));
}

// Keeps the colour in m_color, which options() reads; the icon on the button is only its picture.
void ZVViewOptions::setColor(const QColor &color)
{
    m_color = color;
    // The well shows its colour as a swatch.
    QPixmap swatch(24, 12);
    swatch.fill(color);
    m_colorWell->setIcon(QIcon(swatch));
}

QVariantMap ZVViewOptions::waveformButtons() const
{
    // Keys the panel has no control for pass through.
    QVariantMap waveform = m_waveformIn;
    // Every box writes its key, so a key absent from the incoming map comes back as false if its
    // box is unticked.
    for (const auto &[key, box] : m_waveformBoxes)
        waveform.insert(key, box->isChecked());
    waveform.insert(QStringLiteral("minMax"), m_lines->checkedId() == 1);
    waveform.insert(QStringLiteral("color"), archiveColor(m_color));
    return waveform;
}
