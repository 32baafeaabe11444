/*
 * Edits one smart group entry at a time in a modal dialog. editSmartGroup() copies the entry into
 * the widgets, runs the dialog, writes the widgets back only if it ends with code 1, and then
 * deletes the criteria rows. m_criteria holds the rows from top to bottom, and the window height
 * follows their count. Adding or removing a row therefore sets the new height first and calls
 * arrangeRows() last, which reads that height to place the bottom controls. The folder menu is
 * rebuilt after each choice and carries the paths as item data.
 */
#include "ZVSmartGroupPanel.h"

#include "VLCloseKeys.h"
#include "VLPrompt.h"
#include "ZVSmartGroupCriteria.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>

namespace {
// The bottom margin below the last row (the y-up origin of the last row) and the gap
// between the rows and the window's top, as laid out.
constexpr int kBottomOfRows = 60;
constexpr int kRowsX = 20;
const QColor kLightBlue = QColor::fromRgbF(0.933f, 0.969f, 1.0f, 1.0f);
// This item is added without a path as data, which is how changeDirectory() tells it from a
// folder.
const QString kOther = QStringLiteral("Other...");

QString homeFolder()
{
    return QDir::homePath();
}
} // namespace

ZVSmartGroupPanel &ZVSmartGroupPanel::sharedInstance()
{
    // Lives until the program ends; QApplication must outlive it, so it is never deleted
    // after the application object by a static destructor.
    static ZVSmartGroupPanel *panel = new ZVSmartGroupPanel();
    return *panel;
}

// The returned object is a static without state that forwards to the shared panel; callers must
// not delete it.
ZVSmartGroupEditor *ZVSmartGroupPanel::editor()
{
    struct SharedPanelEditor : ZVSmartGroupEditor {
        bool editSmartGroup(ZVSmartGroupEntry &entry) override { return sharedInstance().editSmartGroup(entry); }
    };
    static SharedPanelEditor editor;
    return &editor;
}

bool ZVSmartGroupPanel::editSmartGroupEntry(ZVSmartGroupEntry &entry)
{
    return sharedInstance().editSmartGroup(entry);
}

// Widgets are placed by hand, without layouts, so whatever sits below the rows has to be moved by
// arrangeRows() when the height changes. The rows themselves come later, from load().
ZVSmartGroupPanel::ZVSmartGroupPanel(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ZVSmartGroupPanel"));
    setWindowTitle(QStringLiteral("Smart Group"));
    VLInstallCloseKeys(this);
    setModal(true);
    auto *nameLabel = new QLabel(QStringLiteral("Name:"), this);
    nameLabel->setGeometry(20, 20, 110, 22);
    m_nameText = new QLineEdit(this);
    m_nameText->setObjectName(QStringLiteral("nameText"));
    m_nameText->setAccessibleName(QStringLiteral("Name"));
    m_nameText->setGeometry(135, 20, 280, 22);
    nameLabel->setBuddy(m_nameText);

    auto *scopeLabel = new QLabel(QStringLiteral("Search in:"), this);
    scopeLabel->setGeometry(20, 50, 110, 22);
    m_directoryPopup = new QComboBox(this);
    m_directoryPopup->setObjectName(QStringLiteral("directoryPopup"));
    m_directoryPopup->setAccessibleName(QStringLiteral("Search in"));
    m_directoryPopup->setGeometry(135, 50, 280, 22);
    m_directoryPopup->setIconSize(QSize(16, 16));
    scopeLabel->setBuddy(m_directoryPopup);
    // setCurrentIndex() does not emit activated, so the menu rebuild inside changeDirectory() does
    // not trigger it again.
    connect(m_directoryPopup, &QComboBox::activated, this, [this] { changeDirectory(); });

    auto *matchLabel = new QLabel(QStringLiteral("Match:"), this);
    matchLabel->setGeometry(20, 80, 110, 22);
    m_criteriaOperatorPopup = new QComboBox(this);
    m_criteriaOperatorPopup->setObjectName(QStringLiteral("criteriaOperatorPopup"));
    m_criteriaOperatorPopup->setAccessibleName(QStringLiteral("Match"));
    // load() and store() rely on this order: index 1, "all", stands for a true criteriaOperator().
    m_criteriaOperatorPopup->addItems({QStringLiteral("any of the following"), QStringLiteral("all of the following")});
    m_criteriaOperatorPopup->setGeometry(135, 80, 200, 22);
    matchLabel->setBuddy(m_criteriaOperatorPopup);

    m_liveUpdatesButton = new QCheckBox(QStringLiteral("Live updates"), this);
    m_liveUpdatesButton->setObjectName(QStringLiteral("liveUpdatesButton"));
    m_liveUpdatesButton->setAccessibleName(QStringLiteral("Live updates"));

    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, [this] { ok(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    // The size is set first because arrangeRows() reads height(). With no rows yet, that call only
    // places the bottom controls, at y = 205 - 45 = 160.
    setFixedSize(kWidth, m_originalHeight);
    arrangeRows();
}

// With an original height of 205, row 0 starts at 205 - 60 - 35 = 110 and row 1 at 145. The window
// grows at its bottom, so an inserted row moves only those below it.
int ZVSmartGroupPanel::rowTop(int index) const
{
    // Row i of n sits at 25 + 35 (n - i) from the bottom of a window of originalHeight +
    // 35 (n - 1) (y up): seen from the top, that is the same place for every n.
    return m_originalHeight - kBottomOfRows - kRowHeight + kRowHeight * index;
}

// Goes over all rows after each insertion or removal, since position and colour depend on the
// index. A lone row gets its remove button disabled, matching the check in removeCriteria().
void ZVSmartGroupPanel::arrangeRows()
{
    const bool removable = m_criteria.size() > 1;
    for (int i = 0; i < m_criteria.size(); ++i) {
        ZVSmartGroupCriteria *row = m_criteria[i];
        row->view()->move(kRowsX, rowTop(i));
        row->view()->setBackgroundColor(i % 2 == 0 ? kLightBlue : QColor(Qt::white));
        row->setRemoveButtonEnabled(removable);
    }
    const int h = height();
    m_liveUpdatesButton->setGeometry(20, h - 45, 200, 24);
    m_cancelButton->setGeometry(kWidth - 200, h - 45, 86, 28);
    m_okButton->setGeometry(kWidth - 106, h - 45, 86, 28);
}

// Replaces the rows still there with one per criterion, in list order. Three criteria give a
// height of 205 + 35 * 2 = 275; an empty list keeps the one-row height of 205.
void ZVSmartGroupPanel::buildCriteriaViewForPredicate(const QVariantList &predicate)
{
    releaseRows();
    const int n = int(predicate.size());
    setFixedSize(kWidth, m_originalHeight + kRowHeight * std::max(0, n - 1));
    for (int i = 0; i < n; ++i) {
        auto *row = new ZVSmartGroupCriteria(this);
        // setParent() leaves a widget hidden, so show() has to follow it.
        row->view()->setParent(this);
        row->view()->show();
        row->setCriteria(predicate[i].toMap());
        m_criteria.append(row);
    }
    arrangeRows();
}

// Puts the new row directly below the given one; a row that is not in the list is ignored.
void ZVSmartGroupPanel::addCriteriaAfter(ZVSmartGroupCriteria *after)
{
    const qsizetype r = m_criteria.indexOf(after);
    if (r < 0)
        return;
    auto *row = new ZVSmartGroupCriteria(this);
    row->view()->setParent(this);
    // stackUnder() works between siblings, so the view needs its parent first.
    row->view()->stackUnder(after->view());
    row->view()->show();
    m_criteria.insert(r + 1, row);
    setFixedSize(kWidth, height() + kRowHeight);
    arrangeRows();
}

// Refuses to remove the last row. A row no longer in the list is ignored, so a repeated call does
// not shrink the window twice.
void ZVSmartGroupPanel::removeCriteria(ZVSmartGroupCriteria *row)
{
    const qsizetype k = m_criteria.indexOf(row);
    if (k < 0 || m_criteria.size() < 2)
        return;
    // The row leaves the list at once, so store() and arrangeRows() skip it while its deletion is
    // pending.
    m_criteria.removeAt(k);
    // The row's own button sent this: it goes once the click is over.
    row->view()->hide();
    row->deleteLater();
    setFixedSize(kWidth, height() - kRowHeight);
    arrangeRows();
}

// Empties the member list before deleting, so it never holds pointers to deleted rows. Each row
// deletes its own view; the window height is left alone.
void ZVSmartGroupPanel::releaseRows()
{
    const QList<ZVSmartGroupCriteria *> rows = m_criteria;
    m_criteria.clear();
    qDeleteAll(rows);
}

// The title is the last path component, "music" for "/srv/music"; "/" has none and is shown whole.
// Paths are compared as plain strings, so "/srv/music/" does not select the item for "/srv/music".
void ZVSmartGroupPanel::addDirectoryPopupItemForPath(const QString &path, const QString &currentPath)
{
    static QFileIconProvider icons;
    const QString title = QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
    m_directoryPopup->addItem(icons.icon(QFileInfo(path)), title, path);
    if (path == currentPath)
        m_directoryPopup->setCurrentIndex(m_directoryPopup->count() - 1);
}

// Lists the standard folders, then the current path if it is none of them, then the item for
// choosing another. With all four folders present and "/srv/music" as the path, the folders are
// items 0 to 3, the path is item 5 and the last item is 7, because the separators count as items 4
// and 6.
void ZVSmartGroupPanel::buildDirectoryPopupWithCurrentPath(const QString &path)
{
    m_directoryPopup->clear();
    m_directoryPopup->setCurrentIndex(-1);
    // The XDG user folders in the order of the original menu: Desktop, home, Documents,
    // Music.
    const QString home = homeFolder();
    const QString folders[] = {
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
        home,
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        QStandardPaths::writableLocation(QStandardPaths::MusicLocation),
    };
    bool found = false;
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        // If two of these folders are the same path, both are listed, and when that path is the
        // current one the later item ends up selected.
        addDirectoryPopupItemForPath(folder, path);
        found = found || folder == path;
    }
    if (!found && !path.isEmpty()) {
        m_directoryPopup->insertSeparator(m_directoryPopup->count());
        addDirectoryPopupItemForPath(path, path);
    }
    m_directoryPopup->insertSeparator(m_directoryPopup->count());
    m_directoryPopup->addItem(kOther);
    m_lastDirectoryIndex = m_directoryPopup->currentIndex();
}

// A plain folder choice rebuilds the menu too, which drops the extra item of a custom path once a
// standard folder is picked.
void ZVSmartGroupPanel::changeDirectory()
{
    const QString folder = m_directoryPopup->currentData().toString();
    if (!folder.isEmpty()) {
        buildDirectoryPopupWithCurrentPath(folder);
        return;
    }
    VLPathRequest request;
    request.title = QStringLiteral("Choose directory");
    request.chooseFiles = false;
    request.chooseDirectories = true;
    request.identifier = QStringLiteral("ZVSmartGroupPanel.directory");
    QString chosen = VLPrompts::requestPath(request);
    // An empty answer, or one that is not an existing directory, selects the home folder and not
    // the previous choice.
    if (chosen.isEmpty() || !QFileInfo(chosen).isDir())
        chosen = homeFolder();
    buildDirectoryPopupWithCurrentPath(chosen);
}

QString ZVSmartGroupPanel::selectedDirectory() const
{
    return m_directoryPopup->currentData().toString();
}

// Sets every field the user can edit, because the shared panel still holds what the previous entry
// left in it.
void ZVSmartGroupPanel::load(const ZVSmartGroupEntry &entry)
{
    m_nameText->setText(entry.name());
    buildDirectoryPopupWithCurrentPath(entry.path());
    m_criteriaOperatorPopup->setCurrentIndex(entry.criteriaOperator() ? 1 : 0);
    buildCriteriaViewForPredicate(entry.predicate());
    m_liveUpdatesButton->setChecked(entry.liveUpdates());
}

// Reads the criteria from the live rows, so it has to run before releaseRows(). Their order from
// top to bottom becomes the order of the predicate.
void ZVSmartGroupPanel::store(ZVSmartGroupEntry &entry)
{
    // Ends an edit still open in a field.
    setFocus();
    entry.setName(m_nameText->text());
    const QString folder = selectedDirectory();
    // With no folder selected, the entry keeps the path it had.
    if (!folder.isEmpty())
        entry.setPath(folder);
    entry.setCriteriaOperator(m_criteriaOperatorPopup->currentIndex() == 1);
    entry.setLiveUpdates(m_liveUpdatesButton->isChecked());
    QVariantList criteria;
    for (const ZVSmartGroupCriteria *row : m_criteria)
        criteria.append(row->criteria());
    entry.setPredicate(criteria);
}

bool ZVSmartGroupPanel::editSmartGroup(ZVSmartGroupEntry &entry)
{
    // Loading comes before centring, because the window height depends on the number of criteria.
    load(entry);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    raise();
    activateWindow();
    const int code = exec();
    // exec() returns the code given to done(): 1 from ok(), 0 from cancel(). With a code other
    // than 1 the entry stays as it was.
    if (code == 1)
        store(entry);
    hide();
    releaseRows();
    return code == 1;
}

// Only ends exec(); the entry is written afterwards, in editSmartGroup().
void ZVSmartGroupPanel::ok()
{
    done(1);
}

void ZVSmartGroupPanel::cancel()
{
    done(0);
}
