/*
 * Builds the help desk's panes: documentation, tutorials, release notes, software update, debug
 * and support. The panes with feeds are filled when castsDidLoad() runs, reading what the help
 * desk's feed loader holds; downloads, links and update checks go back through the shared
 * VLHelpDesk object. User choices and the dates behind the update alerts live in the standard
 * defaults. The debug pane edits the log's rules in the log itself and then stores them, while the
 * support pane gathers a form, hands it to its VLHelpDeskSupportChain and changes its own widgets
 * when the chain signals back.
 */
#include "VLHelpDeskPanes.h"

#include "VLApplicationLog.h"
#include "VLDefaults.h"
#include "VLHelpDeskFeeds.h"
#include "VLHelpDeskNetwork.h"
#include "VLSoftwareUpdate.h"
#include "VLApplication.h"
#include "VLPrompt.h"
#include "VLUtilitiesCore.h"
#include "VLValue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QLocale>
#include <QTreeWidget>
#include <QTableView>
#include <QHeaderView>
#include <QAbstractTableModel>
#include <QDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

namespace {

// Shown when the help-desk site is empty or the support address is not https, so the panes explain
// their greyed buttons with one and the same sentence.
const QString kNoService = QStringLiteral("No help-desk service is set up for this copy of Zarvo.");

// Links from feeds open in the browser only when they are web addresses.
void openLink(const QUrl &url) { VLHelpDesk::helpDesk()->openAddress(url); }

// A text browser that shows remote HTML without fetching anything.
class InertBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    // QTextBrowser asks here for the images, style sheets and pages its document names. An empty
    // answer for each of them means that showing release notes neither reads a local file nor
    // touches the network.
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// The attachments list takes dropped files: all of them, or none when one is a folder or
// repeats an attached file's name.
class AttachmentList : public QListWidget {
public:
    using QListWidget::QListWidget;
    // Both callbacks must be set before the first drag arrives, because calling an empty
    // std::function throws. The support pane sets them right after it creates the list. The list
    // holds no paths of its own to judge by: it asks for the current ones through attached() on
    // each event.
    std::function<QStringList()> attached;
    std::function<void(const QStringList &)> add;

protected:
    // Turns a drag's contents into the paths that may be attached; an empty list means "refuse".
    // The three event handlers below share it, so the cursor shown while hovering agrees with what
    // a drop then does.
    QStringList acceptable(const QMimeData *mime) const
    {
        if (!mime || !mime->hasUrls())
            return {};
        QStringList paths;
        for (const QUrl &url : mime->urls()) {
            // One address that is not a local file refuses the whole drag: two files and one web
            // link give an empty list, not two files.
            if (!url.isLocalFile())
                return {};
            paths.append(url.toLocalFile());
        }
        return VLHelpDeskSupportChain::acceptableAttachments(attached(), paths);
    }
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (acceptable(event->mimeData()).isEmpty())
            event->ignore();
        else
            event->acceptProposedAction();
    }
    // The item view's own handler would judge the position by what the list's model accepts, so
    // the file check has to answer here too, not just on entry.
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (acceptable(event->mimeData()).isEmpty())
            event->ignore();
        else
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent *event) override
    {
        // The paths are checked once more at the drop, and the base class is not called: its model
        // would try to insert rows itself. add() changes the pane's list of files, and the pane
        // then rebuilds the rows from that.
        const QStringList paths = acceptable(event->mimeData());
        if (paths.isEmpty()) {
            event->ignore();
            return;
        }
        add(paths);
        event->acceptProposedAction();
    }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
};

// The passwd entry's full name (the GECOS field up to its first comma).
QStringList gecosName()
{
    // getpwuid() returns null for a user without an entry, and otherwise points to storage the C
    // library owns and may reuse at the next call. The text is therefore copied into a QString at
    // once and the pointer is not kept.
    const struct passwd *entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_gecos)
        return {};
    const QString full = QString::fromLocal8Bit(entry->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
    if (full.isEmpty())
        return {};
    // The split is at the last space, so all but the last word counts as the first name: "One Two
    // Three,Room 4" becomes "One Two" and "Three". A single word gives that word and an empty
    // second part. The result has either no elements or exactly two, which the support pane relies
    // on when it fills the name fields.
    const qsizetype space = full.lastIndexOf(QLatin1Char(' '));
    if (space < 0)
        return {full, QString()};
    return {full.left(space), full.mid(space + 1)};
}

void alert(const QString &message, const QString &informative)
{
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Informational;
    prompt.messageText = message;
    prompt.informativeText = informative;
    prompt.identifier = QStringLiteral("HelpDesk:support");
    VLPrompts::run(prompt);
}

} // namespace

// --- Information panes -------------------------------------------------------------------

namespace {

// "Tue, Mar 03 2026 2:30 PM", in the user's zone.
QString publishedText(const QDateTime &date)
{
    // The English locale keeps the day and month names the same whatever the user's language is,
    // while toLocalTime() moves the feed's time into the user's zone. An invalid date gives an
    // empty string, so the label ends after "Published on".
    return date.isValid() ? QLocale(QLocale::English).toString(date.toLocalTime(), QStringLiteral("ddd, MMM dd yyyy h:mm AP"))
                          : QString();
}

QDateTime storedDate(const char *key)
{
    // Text that does not parse as an ISO date gives an invalid QDateTime. Callers test isValid()
    // first and take an invalid date as "this never happened".
    return QDateTime::fromString(VLDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(key)), Qt::ISODate);
}

void storeNow(const char *key)
{
    // The time is written in UTC, and the text carries that mark, so storedDate() reads back the
    // same moment even if the user has changed time zone since. The format keeps whole seconds.
    VLDefaults::standardUserDefaults().setObject(QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
                                                 QString::fromLatin1(key));
}

// "Help Desk" (0) or "Later" (1); the first opens the pane named.
void announce(const QString &message, const QString &informative, const QString &paneTitle)
{
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Informational;
    prompt.messageText = message;
    prompt.informativeText = informative;
    prompt.buttons = {QStringLiteral("Help Desk"), QStringLiteral("Later")};
    prompt.identifier = QStringLiteral("HelpDesk:announce");
    // run() answers with the index of the button pressed, so "Help Desk" has to stay first in the
    // list for the test against 0. Any other answer opens nothing.
    if (VLPrompts::run(prompt) == 0)
        VLHelpDesk::openWindow(paneTitle);
}

// Makes the check box for an alert. The key does double duty: it is the name of the setting in the
// defaults and also the text the user sees, so changing the string changes both and leaves the
// stored choice behind.
QCheckBox *notifyBox(QWidget *parent, const char *key)
{
    auto *box = new QCheckBox(QString::fromLatin1(key), parent);
    box->setObjectName(QStringLiteral("notifyButton"));
    box->setChecked(VLDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(key)));
    // Connected after setChecked(), so building the pane does not write the setting back. The
    // lambda keeps the bare pointer, which means key must outlive the box; the constants passed
    // here do.
    QObject::connect(box, &QCheckBox::toggled, parent,
                     [key](bool on) { VLDefaults::standardUserDefaults().setBool(on, QString::fromLatin1(key)); });
    return box;
}

} // namespace

VLHelpDeskDocumentation::VLHelpDeskDocumentation(VLHelpDesk *helpDesk)
    : VLHelpDeskView(helpDesk), m_versionText(new QLabel(this)), m_publishedText(new QLabel(this)),
      m_fileType(new QComboBox(this)), m_notify(notifyBox(this, VLHelpDeskKey::kNotifyDocumentationUpdates)),
      m_download(new QPushButton(QStringLiteral("Download"), this)),
      m_online(new QPushButton(QStringLiteral("View Online"), this))
{
    m_versionText->setObjectName(QStringLiteral("versionText"));
    m_publishedText->setObjectName(QStringLiteral("publishedText"));
    m_fileType->setObjectName(QStringLiteral("fileTypePopup"));
    // download() goes by the position in this list, with index 1 meaning zip and anything else
    // pdf. A format added or moved here needs a matching change there.
    m_fileType->addItem(QStringLiteral("PDF"), 0);
    m_fileType->addItem(QStringLiteral("Zip Archive"), 1);
    m_download->setObjectName(QStringLiteral("downloadButton"));
    m_online->setObjectName(QStringLiteral("viewOnlineButton"));
    connect(m_download, &QPushButton::clicked, this, [this] { download(); });
    connect(m_online, &QPushButton::clicked, this, [this] { viewOnline(); });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_versionText);
    layout->addWidget(m_publishedText);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Format:"), this));
    row->addWidget(m_fileType);
    row->addWidget(m_download);
    row->addStretch();
    row->addWidget(m_online);
    layout->addLayout(row);
    layout->addWidget(m_notify);
    layout->addStretch();
    setMinimumSize(590, 160);
}

// Shows the current manual's version and date and, if the user wants it, announces a newer one.
// With no site set, both buttons go grey and the reason takes the place of the version. A feed
// that did not load leaves the version and date blank and announces nothing.
void VLHelpDeskDocumentation::castsDidLoad()
{
    const bool service = !VLHelpDeskNetwork::site().isEmpty();
    m_download->setEnabled(service);
    m_online->setEnabled(service);
    if (!service) {
        m_versionText->setText(kNoService);
        m_publishedText->clear();
        return;
    }
    const auto &feed = helpDesk()->feeds()->documentation();
    m_versionText->setText(QStringLiteral("The current version of the documentation is %1").arg(feed ? feed->version : QString()));
    m_publishedText->setText(QStringLiteral("Published on %1").arg(feed ? publishedText(feed->published) : QString()));
    if (!feed || !feed->published.isValid() || !VLDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(VLHelpDeskKey::kNotifyDocumentationUpdates)))
        return;
    // Never downloaded: the manual at hand is the one that came with the program.
    const QDateTime last = storedDate(kLastDownloadKey);
    // The comparison is with the user's last finished download, not with the last look at the
    // feed, so the alert returns at each load until the new manual is fetched. Published on 3
    // March and downloaded on 1 March announces; downloaded on 4 March does not.
    if (last.isValid() && feed->published > last)
        announce(QStringLiteral("A documentation update is available"),
                 QStringLiteral("You can disable this alert from the Documentation section of the Help Desk."), title());
}

void VLHelpDeskDocumentation::download()
{
    const QString type = m_fileType->currentIndex() == 1 ? QStringLiteral("zip") : QStringLiteral("pdf");
    const VLHelpDeskFeeds::Addresses addresses = VLHelpDeskFeeds::currentAddresses();
    if (addresses.base.isEmpty())
        return;
    // The manual's address is made from the program's name and the chosen type. The name comes
    // from the application object, with a fixed one to fall back on while there is no such object.
    const QString name = VLApplication::sharedApplication() ? VLApplication::sharedApplication()->name() : QStringLiteral("Zarvo");
    // Set when the manual is in, so that a failed download hides no update.
    helpDesk()->downloadFromPath(addresses.manual(name, type), [](bool ok) {
        // The lambda captures nothing, so it can run whenever the download ends without depending
        // on this pane still being there.
        if (ok)
            storeNow(kLastDownloadKey);
    });
}

void VLHelpDeskDocumentation::viewOnline()
{
    const VLHelpDeskFeeds::Addresses addresses = VLHelpDeskFeeds::currentAddresses();
    if (!addresses.base.isEmpty())
        openLink(addresses.manualsPage());
}

VLHelpDeskTutorials::VLHelpDeskTutorials(VLHelpDesk *helpDesk)
    : VLHelpDeskView(helpDesk), m_table(new QTreeWidget(this)), m_notify(notifyBox(this, VLHelpDeskKey::kNotifyTutorialUpdates)),
      m_downloadButton(new QPushButton(QStringLiteral("Download"), this)),
      m_streamButton(new QPushButton(QStringLiteral("Stream"), this)), m_empty(new QLabel(this))
{
    m_table->setObjectName(QStringLiteral("tutorialTable"));
    m_table->setHeaderHidden(true);
    m_table->setColumnCount(1);
    m_downloadButton->setObjectName(QStringLiteral("downloadButton"));
    m_streamButton->setObjectName(QStringLiteral("streamButton"));
    m_empty->setObjectName(QStringLiteral("tutorialsEmptyText"));
    connect(m_table, &QTreeWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    // Nothing is fetched here: the links open in the browser.
    connect(m_downloadButton, &QPushButton::clicked, this, [this] { openLink(selectedItemDownloadURL()); });
    connect(m_streamButton, &QPushButton::clicked, this, [this] { openLink(selectedItemStreamURL()); });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_empty);
    layout->addWidget(m_table, 1);
    auto *row = new QHBoxLayout;
    row->addWidget(m_notify);
    row->addStretch();
    row->addWidget(m_downloadButton);
    row->addWidget(m_streamButton);
    layout->addLayout(row);
    setMinimumSize(590, 240);
    // No selection signal has come yet, so this call sets the buttons' first state: with nothing
    // selected, both are grey.
    selectionChanged();
}

// Adds the feed's tutorials as rows, and each tutorial's own items as rows beneath it, to whatever
// depth the feed nests them. A null parent means the top level, where the row belongs to the table
// itself. Each row carries its two addresses as hidden data: download under Qt::UserRole, stream
// under the role after it. The selectedItem methods read them back by those same roles.
static void addTutorials(QTreeWidgetItem *parent, QTreeWidget *table, const QList<VLHelpDeskFeeds::Tutorial> &items)
{
    for (const VLHelpDeskFeeds::Tutorial &tutorial : items) {
        auto *row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(table);
        row->setText(0, tutorial.title);
        row->setData(0, Qt::UserRole, tutorial.downloadURL);
        row->setData(0, Qt::UserRole + 1, tutorial.streamURL);
        addTutorials(row, table, tutorial.items);
    }
}

void VLHelpDeskTutorials::castsDidLoad()
{
    // Cleared before anything else, so a second load does not add its rows below the first, and a
    // load without a feed leaves the table empty.
    m_table->clear();
    const bool service = !VLHelpDeskNetwork::site().isEmpty();
    const auto &feed = helpDesk()->feeds()->tutorials();
    m_empty->setText(service ? QString() : kNoService);
    m_empty->setVisible(!service);
    if (!feed)
        return;
    // Read before storeNow() overwrites it further down; in the other order each tutorial would be
    // compared with the present moment and none would count as new. When the feed is missing the
    // method has already returned, so a failed load does not move the date and the next good one
    // still compares with the last successful look.
    const QDateTime since = storedDate(kLastCheckKey);
    // The first look has nothing to compare with: it announces nothing.
    if (since.isValid() && VLDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(VLHelpDeskKey::kNotifyTutorialUpdates)) &&
        VLHelpDeskFeeds::containsUpdates(*feed, since))
        announce(QStringLiteral("New tutorials are available"),
                 QStringLiteral("You can disable this alert from the Tutorials section of the Help Desk."), title());
    storeNow(kLastCheckKey);
    addTutorials(nullptr, m_table, *feed);
    m_table->expandAll();
}

QUrl VLHelpDeskTutorials::selectedItemDownloadURL() const
{
    const auto selected = m_table->selectedItems();
    // With no row selected the result is an empty QUrl. Its scheme is neither http nor https, so
    // selectionChanged() turns the buttons off.
    return selected.isEmpty() ? QUrl() : selected.first()->data(0, Qt::UserRole).toUrl();
}

QUrl VLHelpDeskTutorials::selectedItemStreamURL() const
{
    const auto selected = m_table->selectedItems();
    return selected.isEmpty() ? QUrl() : selected.first()->data(0, Qt::UserRole + 1).toUrl();
}

void VLHelpDeskTutorials::selectionChanged()
{
    const QUrl url = selectedItemDownloadURL();
    const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    m_downloadButton->setEnabled(web);
    m_streamButton->setEnabled(web);
}

VLHelpDeskReleaseNotes::VLHelpDeskReleaseNotes(VLHelpDesk *helpDesk)
    : VLHelpDeskView(helpDesk), m_notes(new InertBrowser(this)), m_type(new QComboBox(this))
{
    m_notes->setObjectName(QStringLiteral("notesView"));
    // With this off, a click just emits anchorClicked, which goes to the browser through
    // openLink(). Left on, the view would try to load the link as its own next page, and since
    // loadResource() answers with nothing, the notes would be lost.
    m_notes->setOpenLinks(false);
    connect(m_notes, &QTextBrowser::anchorClicked, this, &openLink);
    m_notes->setPlainText(QStringLiteral("Please wait for the release notes to load..."));
    m_type->setObjectName(QStringLiteral("typePopup"));
    // The position in this list is passed unchanged to releaseNotesHTML() as the kind of notes
    // wanted (0 latest, 1 this version, 2 newer), so the order is part of that call's contract.
    m_type->addItems({QStringLiteral("Latest Version"), QStringLiteral("This Version"), QStringLiteral("Newer Versions")});
    // Connected after the items are added: filling an empty combo box changes its current index,
    // which would otherwise call update() in the middle of the constructor.
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] { update(); });
    m_appcast = new QPushButton(QStringLiteral("Update Feed"), this);
    m_appcast->setObjectName(QStringLiteral("appcastButton"));
    m_appcast->setEnabled(!VLHelpDeskNetwork::site().isEmpty());
    connect(m_appcast, &QPushButton::clicked, this, [this] { appcast(); });
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(m_type);
    row->addStretch();
    row->addWidget(m_appcast);
    layout->addLayout(row);
    layout->addWidget(m_notes, 1);
    setMinimumSize(590, 200);
}

void VLHelpDeskReleaseNotes::appcast()
{
    const VLHelpDeskFeeds::Addresses addresses = VLHelpDeskFeeds::currentAddresses();
    if (!addresses.base.isEmpty())
        openLink(addresses.appCastPage());
}

void VLHelpDeskReleaseNotes::castsDidLoad()
{
    if (VLHelpDeskNetwork::site().isEmpty())
        m_notes->setPlainText(kNoService);
    update();
}

// Renders the notes for the chosen kind, measured against the running build. It runs when the
// feeds arrive and again at each change of the pop-up, working from the feed already in memory.
// With no items it leaves the text as it is, which is how the "no service" sentence set by
// castsDidLoad() survives. This method hides QWidget::update(), so a repaint of the pane has to
// name the base class.
void VLHelpDeskReleaseNotes::update()
{
    const auto &items = helpDesk()->feeds()->appCast();
    if (items.isEmpty())
        return;
    m_notes->setHtml(VLHelpDeskFeeds::releaseNotesHTML(items, m_type->currentIndex(), helpDesk()->updater()->buildVersion()));
}

VLHelpDeskSoftwareUpdate::VLHelpDeskSoftwareUpdate(VLHelpDesk *helpDesk)
    : VLHelpDeskView(helpDesk), m_atLaunch(new QCheckBox(QStringLiteral("Check for updates at launch"), this)),
      m_interval(new QCheckBox(QStringLiteral("Check for updates"), this)), m_intervalPopup(new QComboBox(this)),
      m_lastCheck(new QLabel(this))
{
    m_atLaunch->setObjectName(QStringLiteral("checkAtStartupButton"));
    m_interval->setObjectName(QStringLiteral("checkIntervalButton"));
    m_intervalPopup->setObjectName(QStringLiteral("checkIntervalPopup"));
    m_lastCheck->setObjectName(QStringLiteral("lastCheckText"));
    // The number stored with each item is the interval in seconds, and it is what scheduleChecks()
    // receives; the label is just for the user.
    m_intervalPopup->addItem(QStringLiteral("Hourly"), 3600);
    m_intervalPopup->addItem(QStringLiteral("Daily"), 86400);
    m_intervalPopup->addItem(QStringLiteral("Weekly"), 604800);
    m_atLaunch->setChecked(VLSoftwareUpdate::checksAtLaunch());
    // Zero means that no regular check is scheduled. It matches none of the pop-up's items, so the
    // box is off and Daily stands ready for when the user ticks it. An interval of 604800 ticks
    // the box and picks Weekly. One that is not in the list, say 7200, ticks the box and shows
    // Daily, and stays scheduled until a control is changed.
    const int interval = helpDesk->updater()->scheduledInterval();
    m_interval->setChecked(interval != 0);
    if (const int index = m_intervalPopup->findData(interval); index >= 0)
        m_intervalPopup->setCurrentIndex(index);
    else
        m_intervalPopup->setCurrentIndex(1);
    auto *check = new QPushButton(QStringLiteral("Check Now"), this);
    check->setObjectName(QStringLiteral("checkNowButton"));
    connect(check, &QPushButton::clicked, this, [this] { checkNow(); });
    // These three connections come after the controls have their starting values. Earlier, each
    // setChecked() or setCurrentIndex() could call checkChanged() and reschedule the checks from a
    // half-filled pane.
    connect(m_atLaunch, &QCheckBox::toggled, this, [this] { checkChanged(); });
    connect(m_interval, &QCheckBox::toggled, this, [this] { checkChanged(); });
    connect(m_intervalPopup, &QComboBox::currentIndexChanged, this, [this] { checkChanged(); });
    auto *layout = new QFormLayout(this);
    layout->addRow(m_atLaunch);
    auto *row = new QHBoxLayout;
    row->addWidget(m_interval);
    row->addWidget(m_intervalPopup);
    row->addStretch();
    layout->addRow(row);
    layout->addRow(QStringLiteral("Last check:"), m_lastCheck);
    auto *checkRow = new QHBoxLayout;
    checkRow->addStretch();
    checkRow->addWidget(check);
    layout->addRow(checkRow);
    setMinimumSize(590, 160);
    showLastCheck();
}

// Applies both settings whichever control changed. The pop-up counts only while its box is ticked:
// Weekly with the box on schedules 604800 seconds, and with the box off passes 0, which means no
// regular checks.
void VLHelpDeskSoftwareUpdate::checkChanged()
{
    VLSoftwareUpdate::setChecksAtLaunch(m_atLaunch->isChecked());
    helpDesk()->updater()->scheduleChecks(m_interval->isChecked() ? m_intervalPopup->currentData().toInt() : 0);
}

void VLHelpDeskSoftwareUpdate::showLastCheck()
{
    const QDateTime last = VLSoftwareUpdate::lastCheckTime();
    // A check on 3 March 2026 at half past two in the afternoon, local time, reads "3/3/26 2:30
    // PM".
    m_lastCheck->setText(last.isValid()
                             ? QLocale(QLocale::English).toString(last.toLocalTime(), QStringLiteral("M/d/yy h:mm AP"))
                             : QStringLiteral("Never"));
}

void VLHelpDeskSoftwareUpdate::checkNow()
{
    // The button stays enabled without a service, so the reason has to be given here instead of
    // starting a check that has no address to ask.
    if (VLHelpDeskNetwork::site().isEmpty()) {
        alert(QStringLiteral("Updates cannot be checked."), kNoService);
        return;
    }
    helpDesk()->updater()->checkNow();
}

// --- Debug -------------------------------------------------------------------------------

// The log's rules as a table: "active" (a check box), "domain", "threshold" (0 Trace to
// 5 Off). Rows are read from the log each time, so the table never holds a rule the log
// has dropped.
class LogRulesModel : public QAbstractTableModel {
public:
    // The order is shared with the header titles, with the count of 3 in columnCount() and with
    // the last column named in setData()'s dataChanged(). A new column has to be added in all of
    // these places.
    enum Column { Active, Domain, Threshold };
    using QAbstractTableModel::QAbstractTableModel;

    void reload()
    {
        // The reset tells the view that every row may have changed. It also drops the selection
        // without a selectionChanged signal, so whoever calls this must bring the Remove button up
        // to date, as reloadRules() does.
        beginResetModel();
        m_rules = VLApplicationLog::rules();
        endResetModel();
    }
    // Gives null for a row outside the list, including the -1 of an invalid index. The pointer
    // leads into m_rules and dies as soon as reload() or setData() replaces that vector, so it
    // must not be kept.
    const VLLogRule *rule(int row) const { return row >= 0 && row < int(m_rules.size()) ? &m_rules[size_t(row)] : nullptr; }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rules.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char *const titles[] = {"Active", "Domain", "Threshold"};
        return section >= 0 && section < 3 ? QString::fromLatin1(titles[section]) : QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags flags = QAbstractTableModel::flags(index);
        // Only the check box and the threshold can be changed. The domain stays fixed because it
        // is the key by which setData() and removeRule() name a rule to the log; renaming means
        // removing the rule and adding another.
        if (index.column() == Active)
            flags |= Qt::ItemIsUserCheckable;
        else if (index.column() == Threshold)
            flags |= Qt::ItemIsEditable;
        return flags;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const VLLogRule *r = rule(index.row());
        if (!r)
            return {};
        switch (index.column()) {
        case Active:
            return role == Qt::CheckStateRole ? QVariant(r->active ? Qt::Checked : Qt::Unchecked) : QVariant();
        case Domain:
            return role == Qt::DisplayRole ? QVariant(r->domain) : QVariant();
        case Threshold:
            // The threshold goes out as a plain int for both roles, so the cell shows the number
            // and the view's standard editor for an int opens with it.
            return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(int(r->threshold)) : QVariant();
        default:
            return {};
        }
    }
    // Changes the log first, never m_rules directly: the log takes the new value, the rules are
    // stored from it, and the model then copies them back. The table so shows what the log really
    // holds. Any other column or role returns false before anything is stored.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        const VLLogRule *r = rule(index.row());
        if (!r)
            return false;
        const QString domain = r->domain;
        if (index.column() == Active && role == Qt::CheckStateRole)
            VLApplicationLog::setRuleActive(domain, value.toInt() == Qt::Checked);
        else if (index.column() == Threshold && role == Qt::EditRole)
            VLApplicationLog::setThreshold(
                VLLogLevel(std::clamp<qint64>(VLValue::toInt64(value), int(VLLogLevel::Trace), int(VLLogLevel::Off))), domain);
        else
            return false;
        VLHelpDeskDebug::storeLogRules();
        // Copied back without a model reset, so the user's selection and place in the table
        // survive an edit. dataChanged then covers the whole row.
        m_rules = VLApplicationLog::rules();
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), 2));
        return true;
    }

private:
    std::vector<VLLogRule> m_rules;
};

namespace {
// Clamps while the number is still 64 bits wide and narrows it afterwards, so a huge value in the
// defaults ends at Off instead of wrapping round to some other level. 99 gives 5 and -1 gives 0.
int clampedLevel(const QVariant &value)
{
    return int(std::clamp<qint64>(VLValue::toInt64(value), int(VLLogLevel::Trace), int(VLLogLevel::Off)));
}
} // namespace

// Puts the stored log settings back into the log. Each key is first tested for being there at all,
// because a stored "false" or 0 is a choice to apply, while a missing key leaves the log as it is.
// For the rules, a stored empty list is still handed to setRules(), whereas a missing one returns
// early.
void VLHelpDeskDebug::restoreLogSettings()
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    if (defaults.objectForKey(QString::fromLatin1(kLogActiveKey)).isValid())
        VLApplicationLog::setActive(defaults.boolForKey(QString::fromLatin1(kLogActiveKey)));
    const QVariant threshold = defaults.objectForKey(QString::fromLatin1(kLogThresholdKey));
    if (threshold.isValid())
        VLApplicationLog::setThreshold(VLLogLevel(clampedLevel(threshold)));
    const QVariant stored = defaults.objectForKey(QString::fromLatin1(kLogRulesKey));
    if (!stored.isValid())
        return;
    // Entries that are not rules are passed over; the log drops empty and repeated domains.
    std::vector<VLLogRule> rules;
    for (const QVariant &entry : VLValue::toList(stored)) {
        // An entry that is not a map turns into an empty map here, and so into a rule with an
        // empty domain. That is how it comes to be dropped by the log and not by this loop.
        const QVariantMap map = entry.toMap();
        VLLogRule rule;
        rule.domain = VLValue::stringForKey(map, QStringLiteral("domain"));
        rule.threshold = VLLogLevel(clampedLevel(map.value(QStringLiteral("threshold"))));
        rule.active = VLValue::toBool(map.value(QStringLiteral("active")), true);
        rules.push_back(rule);
    }
    VLApplicationLog::setRules(rules);
}

// Writes the log's whole list of rules, not one change, so it has to be called after the log has
// been altered. The three keys of each map are the ones restoreLogSettings() reads; a rule for
// "net" at Warning is kept as domain "net", threshold 3, active true.
void VLHelpDeskDebug::storeLogRules()
{
    QVariantList stored;
    for (const VLLogRule &rule : VLApplicationLog::rules())
        stored.append(QVariantMap{{QStringLiteral("domain"), rule.domain},
                                  {QStringLiteral("threshold"), qint64(rule.threshold)},
                                  {QStringLiteral("active"), rule.active}});
    VLDefaults::standardUserDefaults().setObject(stored, QString::fromLatin1(kLogRulesKey));
}

// Members are initialised in the order of their declaration, not of this list, so m_addRulePanel
// must be declared before m_domainText, which takes it as its parent.
VLHelpDeskDebug::VLHelpDeskDebug(VLHelpDesk *helpDesk)
    : VLHelpDeskView(helpDesk), m_table(new QTableView(this)), m_rules(new LogRulesModel(this)),
      m_removeButton(new QPushButton(QStringLiteral("Remove"), this)), m_addRulePanel(new QDialog(this)),
      m_domainText(new QLineEdit(m_addRulePanel))
{
    auto *active = new QCheckBox(QStringLiteral("Write debugging information to the log"), this);
    active->setObjectName(QStringLiteral("enabledButton"));
    active->setChecked(VLApplicationLog::isActive());
    auto *level = new QComboBox(this);
    level->setObjectName(QStringLiteral("defaultThresholdPopup"));
    // The position of each name is the number of its VLLogLevel. The pop-up's index is cast
    // straight to a level below, so the order here must follow the enum.
    const char *names[] = {"Trace", "Debug", "Info", "Warning", "Error", "Off"};
    for (int i = 0; i < 6; ++i)
        level->addItem(QString::fromLatin1(names[i]), i);
    level->setCurrentIndex(int(VLApplicationLog::defaultThreshold()));
    auto *path = new QLabel(QStringLiteral("Log file: %1").arg(VLApplicationLog::logFilePath()), this);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setWordWrap(true);
    // Both controls are connected after they show the log's present state, so opening the pane
    // stores nothing. A setting the user never touched stays missing from the defaults, and
    // restoreLogSettings() goes on leaving it alone.
    connect(active, &QCheckBox::toggled, this, [](bool on) {
        VLApplicationLog::setActive(on);
        VLDefaults::standardUserDefaults().setBool(on, QString::fromLatin1(kLogActiveKey));
    });
    connect(level, &QComboBox::currentIndexChanged, this, [](int index) {
        VLApplicationLog::setThreshold(VLLogLevel(index));
        VLDefaults::standardUserDefaults().setInteger(index, QString::fromLatin1(kLogThresholdKey));
    });

    m_table->setObjectName(QStringLiteral("table"));
    // The model has to be set before the connection to selectionModel() below: setModel() gives
    // the table a new selection model, and a connection made to the earlier one would hear
    // nothing.
    m_table->setModel(m_rules);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_removeButton->setObjectName(QStringLiteral("removeButton"));
    m_removeButton->setEnabled(false);
    auto *add = new QPushButton(QStringLiteral("Add Rule..."), this);
    add->setObjectName(QStringLiteral("addRuleButton"));
    auto *open = new QPushButton(QStringLiteral("Open Log"), this);
    open->setObjectName(QStringLiteral("openLogButton"));
    connect(add, &QPushButton::clicked, this, [this] { openAddRulePanel(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { removeRule(); });
    connect(open, &QPushButton::clicked, this, [this] { openLog(); });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_removeButton->setEnabled(m_table->selectionModel()->hasSelection()); });

    // The add-rule sheet.
    m_addRulePanel->setObjectName(QStringLiteral("addRulePanel"));
    m_addRulePanel->setWindowTitle(QStringLiteral("Add Rule"));
    m_addRulePanel->setWindowModality(Qt::WindowModal);
    m_domainText->setObjectName(QStringLiteral("domainText"));
    auto *addOk = new QPushButton(QStringLiteral("Add"), m_addRulePanel);
    addOk->setObjectName(QStringLiteral("addRuleOKButton"));
    addOk->setDefault(true);
    auto *addCancel = new QPushButton(QStringLiteral("Cancel"), m_addRulePanel);
    addCancel->setObjectName(QStringLiteral("cancelAddRuleButton"));
    connect(addOk, &QPushButton::clicked, this, [this] { addRule(); });
    connect(addCancel, &QPushButton::clicked, this, [this] { cancelAddRule(); });
    // The two buttons call the pane's methods directly and never accept or reject the dialog. This
    // signal covers the other ways out, Escape and the window's close button.
    connect(m_addRulePanel, &QDialog::rejected, this, [this] { closeAddRulePanel(); });
    auto *sheet = new QFormLayout(m_addRulePanel);
    sheet->addRow(QStringLiteral("Domain:"), m_domainText);
    auto *sheetButtons = new QHBoxLayout;
    sheetButtons->addStretch();
    sheetButtons->addWidget(addCancel);
    sheetButtons->addWidget(addOk);
    sheet->addRow(sheetButtons);
    m_domainText->setMinimumWidth(240);

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(active);
    top->addStretch();
    top->addWidget(new QLabel(QStringLiteral("Default threshold:"), this));
    top->addWidget(level);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(m_removeButton);
    buttons->addStretch();
    buttons->addWidget(open);
    layout->addLayout(buttons);
    layout->addWidget(path);
    reloadRules();
    setMinimumSize(590, 260);
}

void VLHelpDeskDebug::reloadRules()
{
    m_rules->reload();
    m_table->resizeColumnToContents(LogRulesModel::Active);
    // Worked out again by hand because the model's reset empties the selection silently. Without
    // it, Remove would stay enabled with no row selected.
    m_removeButton->setEnabled(m_table->selectionModel()->hasSelection());
}

void VLHelpDeskDebug::openLog() { helpDesk()->openFile(VLApplicationLog::logFilePath(), QStringLiteral("The log")); }

void VLHelpDeskDebug::openAddRulePanel()
{
    // The panel is built once and merely hidden between uses, so the last domain typed would still
    // be there. open() returns at once; the answer comes later through addRule() or
    // cancelAddRule().
    m_domainText->clear();
    m_addRulePanel->open();
}

// Adds a rule by giving the domain a threshold of its own, which begins at the log's default. This
// is the same call that edits a threshold in the table, so entering a domain that already has a
// rule sets that rule back to the default threshold. A blank domain closes the panel and adds
// nothing.
void VLHelpDeskDebug::addRule()
{
    const QString domain = m_domainText->text().trimmed();
    if (!domain.isEmpty()) {
        VLApplicationLog::setThreshold(VLApplicationLog::defaultThreshold(), domain);
        storeLogRules();
    }
    closeAddRulePanel();
    reloadRules();
}

void VLHelpDeskDebug::cancelAddRule() { closeAddRulePanel(); }

void VLHelpDeskDebug::closeAddRulePanel() { m_addRulePanel->hide(); }

void VLHelpDeskDebug::removeRule()
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // The row is looked up in the model's copy of the rules, so the pointer stays good while the
    // log drops its own entry. The table must not be reloaded until the rule has been removed and
    // the list stored.
    if (const VLLogRule *rule = m_rules->rule(rows.first().row())) {
        VLApplicationLog::removeRule(rule->domain);
        storeLogRules();
    }
    reloadRules();
}

// --- Support -----------------------------------------------------------------------------

VLHelpDeskSupport::VLHelpDeskSupport(VLHelpDesk *helpDesk) : VLHelpDeskView(helpDesk)
{
    // The chain takes the help desk's progress sheet, so that sheet must exist before this pane is
    // made. The chain is also the pane's child, and it comes first because later lines connect to
    // it and ask it for its address.
    m_chain = new VLHelpDeskSupportChain(helpDesk->sheet(), nullptr, this);
    // Sets the object name and hands back the same pointer with its own type, so each widget can
    // be made, named and stored in one line.
    const auto named = [](auto *widget, const char *name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    m_firstName = named(new QLineEdit(this), "firstNameText");
    m_lastName = named(new QLineEdit(this), "lastNameText");
    m_email = named(new QLineEdit(this), "emailText");
    m_phone = named(new QLineEdit(this), "phoneText");
    m_urgent = named(new QComboBox(this), "urgentPopup");
    m_urgent->addItems({QStringLiteral("Urgent"), QStringLiteral("Not urgent")});
    // "Not urgent" is the starting choice. submit() takes index 0 as urgent, so the order of the
    // two items matters.
    m_urgent->setCurrentIndex(1);
    m_category = named(new QComboBox(this), "categoryPopup");
    m_category->addItem(QStringLiteral("<choose a category>"));
    m_category->setEnabled(false);
    m_body = named(new QPlainTextEdit(this), "bodyText");
    m_profileBox = named(new QCheckBox(QStringLiteral("Send my system profile"), this), "submitSystemProfileButton");
    m_crashLog1 = named(new QCheckBox(QStringLiteral("Send the crash log"), this), "submitCrashLog1Button");
    auto *attachments = named(new AttachmentList(this), "attachedFilesTable");
    // The list reads m_attachedFiles at each event, so it judges against what is attached at that
    // moment. The drop is passed on as quiet, since the drag cursor has already shown what would
    // be refused.
    attachments->attached = [this] { return m_attachedFiles; };
    attachments->add = [this](const QStringList &paths) { addAttachedFiles(paths, true); };
    attachments->setAcceptDrops(true);
    attachments->setDragDropMode(QAbstractItemView::DropOnly);
    m_attachedTable = attachments;
    m_attachedTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_attachedTable->setMaximumHeight(70);
    m_attach = named(new QPushButton(QStringLiteral("Attach Files..."), this), "attachFilesButton");
    m_remove = named(new QPushButton(QStringLiteral("Remove"), this), "removeAttachedFilesButton");
    m_remove->setEnabled(false);
    m_submit = named(new QPushButton(QStringLiteral("Submit"), this), "submitButton");
    m_noService = named(new QLabel(kNoService, this), "noServiceText");

    m_emailSearch = named(new QLineEdit(this), "emailSearchText");
    m_find = named(new QPushButton(QStringLiteral("Find"), this), "findButton");
    m_request = named(new QComboBox(this), "requestPopup");
    m_showClosed = named(new QCheckBox(QStringLiteral("Show closed requests"), this), "showClosedButton");
    m_history = named(new QTextEdit(this), "requestHistoryText");
    m_history->setReadOnly(true);
    m_history->setMinimumHeight(60);
    m_history->setAcceptRichText(false);
    m_response = named(new QPlainTextEdit(this), "requestResponseText");
    m_response->setMinimumHeight(40);
    m_response->setMaximumHeight(80);
    m_body->setMinimumHeight(80);
    m_crashLog2 = named(new QCheckBox(QStringLiteral("Send the crash log"), this), "submitCrashLog2Button");
    m_debugLogBox = named(new QCheckBox(QStringLiteral("Send the debug log"), this), "submitDebugLogButton");
    m_update = named(new QPushButton(QStringLiteral("Respond"), this), "updateRequestButton");
    auto *credit = named(new QLabel(this), "helpSpotText");
    const QString vendor = VLDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(VLHelpDeskKey::kVendorSite));
    if (VLHelpDeskNetwork::isHttps(QUrl(vendor))) {
        // The address is escaped so that a quote or an angle bracket in the setting cannot end the
        // href early and spill into the label's text. With external links off, the label emits
        // linkActivated instead of opening the page, and openLink() decides. Any setting that is
        // not an https address gives plain text without a link.
        credit->setText(QStringLiteral("Powered by <a href=\"%1\">HelpSpot</a>").arg(vendor.toHtmlEscaped()));
        credit->setOpenExternalLinks(false);
        connect(credit, &QLabel::linkActivated, this, [](const QString &link) { openLink(QUrl(link)); });
    } else {
        credit->setText(QStringLiteral("Powered by HelpSpot"));
    }
    QFont small = credit->font();
    small.setPointSize(9);
    credit->setFont(small);

    // The user's card: the account's full name and $EMAIL.
    const QStringList name = gecosName();
    if (!name.isEmpty()) {
        m_firstName->setText(name.value(0));
        m_lastName->setText(name.value(1));
    }
    const QString email = VLDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(VLHelpDeskKey::kEmail));
    m_email->setText(email);
    m_emailSearch->setText(email);

    auto *newBox = new QGroupBox(QStringLiteral("New request"), this);
    auto *form = new QFormLayout;
    auto *names = new QHBoxLayout;
    names->addWidget(m_firstName);
    names->addWidget(m_lastName);
    form->addRow(QStringLiteral("Name:"), names);
    form->addRow(QStringLiteral("E-mail:"), m_email);
    form->addRow(QStringLiteral("Phone:"), m_phone);
    auto *kinds = new QHBoxLayout;
    kinds->addWidget(m_urgent);
    kinds->addWidget(m_category, 1);
    form->addRow(QStringLiteral("Request:"), kinds);
    auto *attachRow = new QHBoxLayout;
    attachRow->addWidget(m_attachedTable, 1);
    auto *attachButtons = new QVBoxLayout;
    attachButtons->addWidget(m_attach);
    attachButtons->addWidget(m_remove);
    attachButtons->addStretch();
    attachRow->addLayout(attachButtons);
    auto *newLayout = new QVBoxLayout(newBox);
    newLayout->addLayout(form);
    newLayout->addWidget(m_body, 1);
    auto *boxes = new QHBoxLayout;
    boxes->addWidget(m_profileBox);
    boxes->addWidget(m_crashLog1);
    boxes->addStretch();
    boxes->addWidget(m_submit);
    newLayout->addLayout(attachRow);
    newLayout->addLayout(boxes);

    auto *oldBox = new QGroupBox(QStringLiteral("Your requests"), this);
    auto *oldLayout = new QVBoxLayout(oldBox);
    auto *find = new QHBoxLayout;
    find->addWidget(m_emailSearch, 1);
    find->addWidget(m_find);
    find->addWidget(m_request, 1);
    find->addWidget(m_showClosed);
    oldLayout->addLayout(find);
    oldLayout->addWidget(m_history, 1);
    oldLayout->addWidget(m_response);
    auto *respond = new QHBoxLayout;
    respond->addWidget(m_crashLog2);
    respond->addWidget(m_debugLogBox);
    respond->addStretch();
    respond->addWidget(m_update);
    oldLayout->addLayout(respond);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_noService);
    layout->addWidget(newBox, 3);
    layout->addWidget(oldBox, 2);
    layout->addWidget(credit, 0, Qt::AlignRight);
    setMinimumWidth(590);

    connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_find, &QPushButton::clicked, this, [this] { search(); });
    connect(m_update, &QPushButton::clicked, this, [this] { updateRequest(); });
    connect(m_request, &QComboBox::currentIndexChanged, this, [this] { requestChanged(); });
    connect(m_showClosed, &QCheckBox::toggled, this, [this] { buildRequestPopup(); });
    connect(m_attachedTable, &QListWidget::itemSelectionChanged, this,
            [this] { m_remove->setEnabled(!m_attachedTable->selectedItems().isEmpty()); });
    connect(m_attach, &QPushButton::clicked, this, [this] {
        const QStringList picked = QFileDialog::getOpenFileNames(this, QStringLiteral("Attach Files"));
        if (!picked.isEmpty())
            addAttachedFiles(picked);
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        // selectedItems() returns a list of its own, and the rows stay in place until
        // clearExtras() rebuilds them, so the item pointers are good for the whole loop. Files are
        // removed by full path, not by the name the row shows.
        for (QListWidgetItem *item : m_attachedTable->selectedItems())
            m_attachedFiles.removeAll(item->data(Qt::UserRole).toString());
        clearExtras();
    });
    connect(m_chain, &VLHelpDeskSupportChain::categoriesLoaded, this, &VLHelpDeskSupport::buildCategoryPopup);
    connect(m_chain, &VLHelpDeskSupportChain::requestsLoaded, this, &VLHelpDeskSupport::buildRequestPopup);
    // What the user typed is cleared when the chain reports it sent, not when the button is
    // pressed, so a failed attempt leaves the text there to try again.
    connect(m_chain, &VLHelpDeskSupportChain::requestSent, m_body, &QPlainTextEdit::clear);
    connect(m_chain, &VLHelpDeskSupportChain::responseSent, m_response, &QPlainTextEdit::clear);
    // The chain gets a function, not a copy of the text, so it sees the address as it stands in
    // the search field when it asks.
    m_chain->setSearchAddress([this] { return m_emailSearch->text(); });
    connect(m_chain, &VLHelpDeskSupportChain::extrasCleared, this, [this] {
        m_profileBox->setChecked(false);
        m_crashLog1->setChecked(false);
        m_crashLog2->setChecked(false);
        // The file list has to be emptied before clearExtras(), which rebuilds the rows from it;
        // in the other order the old files would appear again.
        m_attachedFiles.clear();
        clearExtras();
    });
    reflectService();
    // Gives the request pop-up its first state: no results yet, so it shows "no requests found"
    // and is disabled, as is Respond.
    buildRequestPopup();
}

// Enables sending and searching when the support address is https.
void VLHelpDeskSupport::reflectService()
{
    const bool service = VLHelpDeskNetwork::isHttps(m_chain->serviceURL());
    m_noService->setVisible(!service);
    m_submit->setEnabled(service);
    m_find->setEnabled(service);
    // Respond is switched off here but never on. It also needs a request to answer, and
    // buildRequestPopup() is where both conditions are known.
    if (!service)
        m_update->setEnabled(false);
}

// Rebuilds the visible rows from m_attachedFiles; despite its name it does not empty that list.
// Any change to the files therefore goes into m_attachedFiles first and is followed by this call.
// A row shows the bare file name and keeps the full path as hidden data, which Remove needs. The
// new rows have no selection, so Remove goes off.
void VLHelpDeskSupport::clearExtras()
{
    m_attachedTable->clear();
    for (const QString &path : m_attachedFiles) {
        auto *item = new QListWidgetItem(QFileInfo(path).fileName(), m_attachedTable);
        item->setData(Qt::UserRole, path);
    }
    m_remove->setEnabled(false);
}

// Adds the files if they are acceptable together with those already attached, and tells whether
// any were added. Drops and the open panel both come through here. When refused, the attached list
// stays as it was, and unless quiet is set the user hears which file was the cause: a folder, or a
// name already in use.
bool VLHelpDeskSupport::addAttachedFiles(const QStringList &paths, bool quiet)
{
    QString refused;
    const QStringList accepted = VLHelpDeskSupportChain::acceptableAttachments(m_attachedFiles, paths, &refused);
    if (accepted.isEmpty()) {
        // A pick from the open panel has no refused cursor to show why nothing came.
        if (!quiet && !refused.isEmpty()) {
            const QFileInfo info(refused);
            alert(QStringLiteral("\"%1\" cannot be attached.").arg(info.fileName()),
                  info.isDir() ? QStringLiteral("Folders cannot be attached; attach the files in it instead.")
                               : QStringLiteral("A file with the same name is already attached. Rename one of them "
                                                "to attach both."));
        }
        return false;
    }
    m_attachedFiles += accepted;
    clearExtras();
    return true;
}

// Fills the category pop-up from the service's list, leaving out deleted categories and those not
// open to the public. The visible text is the name, and the ID kept with it is what submit()
// sends. A reload puts the choice back on the placeholder.
void VLHelpDeskSupport::buildCategoryPopup(const HSResults &results)
{
    m_category->clear();
    m_category->addItem(QStringLiteral("<choose a category>"));
    for (const QVariant &entry : results.entries(QStringLiteral("category"))) {
        const QVariantMap category = entry.toMap();
        if (VLValue::intForKey(category, QStringLiteral("fAllowPublicSubmit")) == 1 &&
            VLValue::intForKey(category, QStringLiteral("fDeleted")) == 0)
            m_category->addItem(VLValue::stringForKey(category, QStringLiteral("sCategory")),
                                VLValue::stringForKey(category, QStringLiteral("xCategory")));
    }
    // The placeholder counts as one item, so a count of 1 means that no category can be chosen and
    // the pop-up stays grey.
    m_category->setEnabled(m_category->count() > 1);
}

void VLHelpDeskSupport::setupForCrashReport()
{
    m_body->setPlainText(QStringLiteral("I had a crash! Here's what happened...\n\n"));
    m_crashLog1->setChecked(true);
}

void VLHelpDeskSupport::setupForApplicationErrorWithReason(const QString &reason, const QString &stackTrace)
{
    // Both texts go in with a single arg() call, which replaces the two markers in one pass. With
    // two chained calls, a "%2" inside the reason would be taken for the place of the stack trace.
    m_body->setPlainText(QStringLiteral("I had an application error!\n\n%1\n\n%2").arg(reason, stackTrace));
}

// Copies the form's fields and hands them to the chain, which checks them. A missing category or
// message is reported here. On Ok there is nothing more to do: the chain carries on by itself, and
// its signals clear the message and the extras.
void VLHelpDeskSupport::submit()
{
    VLHelpDeskSupportChain::Form form;
    form.firstName = m_firstName->text();
    form.lastName = m_lastName->text();
    form.email = m_email->text();
    form.phone = m_phone->text();
    form.urgent = m_urgent->currentIndex() == 0;
    // Index 0 is the placeholder, so it is sent as an empty category and its text is never
    // mistaken for one.
    form.category = m_category->currentIndex() > 0 ? m_category->currentData().toString() : QString();
    form.body = m_body->toPlainText();
    form.systemProfile = m_profileBox->isChecked();
    form.crashLog = m_crashLog1->isChecked();
    form.debugLog = m_debugLogBox->isChecked();
    form.attachedFiles = m_attachedFiles;
    switch (m_chain->submit(form)) {
    case VLHelpDeskSupportChain::Check::NoCategory:
        alert(QStringLiteral("Please choose a category"),
              QStringLiteral("Choosing a category for your request helps us organize and prioritize your issue."));
        break;
    case VLHelpDeskSupportChain::Check::NoMessage:
        alert(QStringLiteral("Please enter a message"),
              QStringLiteral("We can't very well help you if you don't tell us what's wrong, now, can we?"));
        break;
    case VLHelpDeskSupportChain::Check::Ok:
        break;
    }
}

void VLHelpDeskSupport::search() { m_chain->search(m_emailSearch->text()); }

// Rebuilds the list of request IDs after a search, or when "Show closed requests" is toggled, and
// keeps the user's choice if it is still listed. Without results or without matches it shows one
// explanatory row and disables the pop-up. The rest of the pane reads that disabled state as
// "there is no real request here".
void VLHelpDeskSupport::buildRequestPopup()
{
    const QString chosen = m_request->currentText();
    const QStringList ids = m_chain->requests() ? m_chain->requests()->requestIDs(m_showClosed->isChecked()) : QStringList();
    // Clearing and refilling would fire currentIndexChanged for passing states, each showing a
    // history nobody chose. The signals stay blocked until the method returns, which is why
    // requestChanged() is called directly at the end.
    const QSignalBlocker block(m_request);
    m_request->clear();
    if (ids.isEmpty()) {
        m_request->addItem(QStringLiteral("no requests found"));
    } else {
        QFont slanted = m_request->font();
        slanted.setItalic(true);
        for (const QString &id : ids) {
            m_request->addItem(id);
            // Closed requests are set in italics, to tell them from open ones when both are
            // listed.
            if (m_chain->requests()->requestIsOpenForID(id) == 0)
                m_request->setItemData(m_request->count() - 1, slanted, Qt::FontRole);
        }
    }
    const bool any = !ids.isEmpty();
    const bool service = VLHelpDeskNetwork::isHttps(m_chain->serviceURL());
    m_request->setEnabled(any);
    m_attach->setEnabled(true);
    m_update->setEnabled(any && service);
    // If "102" was chosen and the new list is "101", "102", index 1 is chosen again; if "102" is
    // gone, the first row is. The pop-up's enabled state has to be set before requestChanged()
    // runs, since that method tests it.
    const int again = m_request->findText(chosen);
    m_request->setCurrentIndex(again >= 0 ? again : 0);
    requestChanged();
}

// Shows the chosen request's public notes. The old text is cleared before any early return, so a
// request without details shows an empty history and not that of the request before it.
void VLHelpDeskSupport::requestChanged()
{
    m_history->clear();
    if (!m_request->isEnabled() || !m_chain->requests())
        return;
    const auto request = m_chain->requests()->requestForID(m_request->currentText());
    if (!request)
        return;
    // Plain text with character formats: nothing of the service's text is read as HTML.
    QTextCursor cursor(m_history->document());
    const QVariantList events = HSResults::historyEvents(*request);
    // Walks the events backwards, so the last one in the service's list comes out on top.
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        const QVariantMap event = it->toMap();
        const QString note = VLValue::stringForKey(event, QStringLiteral("tNote"));
        // Events not marked public are left out, and so are those without a note, which would
        // leave a heading with nothing under it.
        if (VLValue::intForKey(event, QStringLiteral("fPublic")) != 1 || note.isEmpty())
            continue;
        // A non-zero xPerson marks a note from the staff: its heading is orange and its text
        // italic. The user's own notes keep the plain colours and upright text.
        const bool staff = VLValue::int64ForKey(event, QStringLiteral("xPerson")) != 0;
        QTextCharFormat header;
        header.setFontWeight(QFont::Bold);
        if (staff)
            header.setForeground(QColor(255, 128, 0));
        QTextCharFormat body;
        body.setFontItalic(staff);
        // The value is in seconds since 1970, and the resulting date is in the user's zone. For a
        // user on UTC, 1772548200 reads "Tue Mar 03, 2026 02:30 PM"; the C locale keeps the names
        // in English.
        const QDateTime when = QDateTime::fromSecsSinceEpoch(VLValue::int64ForKey(event, QStringLiteral("dtGMTChange")));
        cursor.insertText(QLocale::c().toString(when, QStringLiteral("ddd MMM dd, yyyy hh:mm AP")), header);
        cursor.insertText(QStringLiteral("\n"), body);
        cursor.insertText(note + QStringLiteral("\n\n"), body);
    }
}

void VLHelpDeskSupport::updateRequest()
{
    // While disabled, the pop-up's text is "no requests found", which would otherwise be sent as
    // the request's ID.
    if (!m_request->isEnabled())
        return;
    m_chain->update(m_request->currentText(), m_response->toPlainText(), m_crashLog2->isChecked(),
                    m_debugLogBox->isChecked(), m_attachedFiles);
}
