/*
 * Runs the help desk window: a toolbar of panes, the feeds they show, update checks, downloads and
 * the progress sheet that reports on them. helpDesk() makes the one shared object on first use,
 * and the first _openWindow() builds its window, so the desk can exist without one. Pane changes
 * pass through setPane(), which stores the outgoing pane's height, swaps the panes and restores
 * the incoming one's. Results from the network arrive as signals connected in the constructor and
 * go on to the panes, a prompt or the sheet.
 */
#include "VLHelpDesk.h"

#include "VLHelpDeskPanes.h"

#include "VLApplicationLog.h"
#include "VLHelpDeskLaunch.h"
#include "VLHelpDeskNetwork.h"
#include "VLHelpDeskDownload.h"
#include "VLHelpDeskFeeds.h"
#include "VLHelpDeskReports.h"
#include "VLDefaults.h"
#include "VLToolbarCustomization.h"
#include "VLValue.h"
#include "VLWindowFrame.h"
#include "VLPrompt.h"
#include "VLSoftwareUpdate.h"
#include "VLPaneSwitching.h"
#include "desktop/Desktop.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDialog>
#include <QIcon>
#include <QFileInfo>
#include <QUrl>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
// Assigned once the constructor has returned. Code that runs inside the constructor still sees
// null here and must not call helpDesk(), which would build a second desk.
VLHelpDesk *g_helpDesk = nullptr;
// Holds the item identifiers in toolbar order, written by setToolbarItemIdentifiers() and read
// back by loadWindow().
const char *const kToolbarItemsKey = "Help Desk Toolbar Items";
// While set, it takes the place of the desktop's own opener in openFile(); an empty function
// brings that one back.
std::function<bool(const QString &)> g_fileOpener;
}

// --- Progress sheet ----------------------------------------------------------------------

namespace {

// Escape and the close button end the sheet only once its work is over: closed under a
// running request, its outcome would never be seen. While Cancel is offered they mean it.
class SheetDialog : public QDialog {
public:
    using QDialog::QDialog;
    std::function<bool()> mayClose;
    std::function<void()> cancel;
    void reject() override
    {
        // QDialog sends both Escape and the close button through reject(), so this one override
        // covers the two. While the work runs the dialog stays up, and the request at most becomes
        // a cancel.
        if (mayClose && !mayClose()) {
            if (cancel)
                cancel();
            return;
        }
        QDialog::reject();
    }
};

} // namespace

// The dialog is the parent of the label, the bar and the button, so m_dialog has to be declared
// before them in the class: members are initialised in declaration order. Qt deletes the three
// with the dialog, and the dialog with its window.
VLHelpDeskSheet::VLHelpDeskSheet(QWidget *window)
    : m_dialog(new SheetDialog(window)), m_title(new QLabel(m_dialog)), m_bar(new QProgressBar(m_dialog)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), m_dialog))
{
    m_dialog->setObjectName(QStringLiteral("progressPanel"));
    m_dialog->setWindowModality(Qt::WindowModal);
    m_title->setObjectName(QStringLiteral("progressTitleText"));
    m_bar->setObjectName(QStringLiteral("progressProgressBar"));
    m_cancel->setObjectName(QStringLiteral("progressCancelButton"));
    // A thousand steps show a fraction to a tenth of a percent: 0.256 becomes 256.
    m_bar->setRange(0, 1000);
    m_title->setMinimumWidth(320);
    auto *layout = new QVBoxLayout(m_dialog);
    layout->addWidget(m_title);
    layout->addWidget(m_bar);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    QObject::connect(m_cancel, &QPushButton::clicked, m_dialog, [this] {
        if (onCancel)
            onCancel();
    });
    auto *dialog = static_cast<SheetDialog *>(m_dialog);
    dialog->mayClose = [this] { return !m_running; };
    dialog->cancel = [this] {
        // A button disabled by setCancelable(false) makes Escape do nothing as well while the work
        // runs.
        if (m_cancel->isEnabled() && onCancel)
            onCancel();
    };
}

void VLHelpDeskSheet::open()
{
    // The new number makes a timer left by closeWithMessage() stale, so it cannot hide the sheet
    // now in use. This has to come before the early return, because a sheet still showing its last
    // message is visible.
    ++m_closing;
    m_running = true;
    if (m_dialog->isVisible())
        return;
    m_bar->setValue(0);
    m_dialog->open();
}

void VLHelpDeskSheet::setTitle(const QString &title) { m_title->setText(title); }

// A range of 0 to 0 is QProgressBar's busy state, for work whose extent is unknown; the normal
// range brings the scale back.
void VLHelpDeskSheet::setIndeterminate(bool indeterminate)
{
    if (indeterminate)
        m_bar->setRange(0, 0);
    else
        m_bar->setRange(0, 1000);
}

void VLHelpDeskSheet::setCancelable(bool cancelable) { m_cancel->setEnabled(cancelable); }

// Ends the work and leaves the message up for two seconds under a full bar before hiding the
// sheet. m_running is cleared first, so the user may close the sheet sooner. On a hidden sheet
// that flag is all that changes, and the message is not shown.
void VLHelpDeskSheet::closeWithMessage(const QString &message)
{
    m_running = false;
    if (!m_dialog->isVisible())
        return;
    m_bar->setRange(0, 1000);
    m_bar->setValue(1000);
    m_title->setText(message);
    m_cancel->setEnabled(false);
    // If this makes m_closing 5, the timer keeps 5. An open() or close() in between moves the
    // member on to 6, the two no longer match, and the timer does nothing.
    const quint64 closing = ++m_closing;
    QTimer::singleShot(2000, m_dialog, [this, closing] {
        // A sheet opened again meanwhile stays.
        if (closing == m_closing)
            close();
    });
}

// A negative fraction means that the extent is unknown and shows the busy bar; the next one from 0
// up restores the scale. Values above 1 are clamped, so 1.7 fills the bar at 1000.
void VLHelpDeskSheet::setProgress(double fraction)
{
    if (fraction < 0) {
        m_bar->setRange(0, 0);
        return;
    }
    m_bar->setRange(0, 1000);
    m_bar->setValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
}

void VLHelpDeskSheet::close()
{
    ++m_closing;
    m_running = false;
    m_dialog->hide();
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
}

// --- The help desk -----------------------------------------------------------------------

VLHelpDesk *VLHelpDesk::helpDesk()
{
    if (!g_helpDesk)
        g_helpDesk = new VLHelpDesk;
    return g_helpDesk;
}

VLHelpDesk *VLHelpDesk::existing() { return g_helpDesk; }

// Marks the quit before the desk goes. The pointer is cleared after the delete, so existing()
// still returns the desk while its destructor runs. If no desk was made the delete does nothing,
// and a later helpDesk() would build a new one.
void VLHelpDesk::dispose()
{
    VLHelpDeskLaunch::markQuit();
    delete g_helpDesk;
    g_helpDesk = nullptr;
}

// Connects the services to the interface but builds no window. The feed loader, updater and
// download share one network manager, which therefore has to be initialised before them; as
// children of the desk, all four are deleted with it.
VLHelpDesk::VLHelpDesk()
    : m_network(new QNetworkAccessManager(this)), m_feeds(new VLHelpDeskFeedLoader(m_network, this)),
      m_updater(new VLSoftwareUpdate(m_network, this)), m_download(new VLHelpDeskDownload(m_network, this))
{
    VLHelpDeskDebug::restoreLogSettings();
    VLHelpDeskReports::setCrashReportHandler([this] {
        // The window comes first because loadWindow() is what creates m_supportView.
        _openWindow();
        setPane(QStringLiteral("support"));
        m_supportView->setupForCrashReport();
    });
    VLHelpDeskReports::setApplicationErrorHandler(
        [](const QString &reason, const QString &trace) { applicationErrorWithReason(reason, trace); });
    // Once the event loop runs: asked during launch, the offer would hold the program
    // before its window and its single-instance answer exist.
    QTimer::singleShot(0, this, [] { VLHelpDeskReports::checkForCrash(); });
    VLHelpDeskLaunch::emptyTempDirectory();

    connect(m_feeds, &VLHelpDeskFeedLoader::loaded, this, [this] { castsDidLoad(); });
    connect(m_updater, &VLSoftwareUpdate::checked, this, [this](const VLSoftwareUpdate::Result &result, bool userAsked) {
        // A launch check can finish before the window was ever built, and then there is no pane to
        // refresh.
        if (m_window)
            if (auto *pane = m_window->findChild<VLHelpDeskSoftwareUpdate *>())
                pane->showLastCheck();
        // A newer version is announced after either kind of check. The other two outcomes are told
        // only to a user who asked, so a launch check that finds nothing or fails ends without a
        // prompt.
        switch (result.outcome) {
        case VLSoftwareUpdate::Outcome::UpdateAvailable:
            announceUpdate(true, result.item.title);
            break;
        case VLSoftwareUpdate::Outcome::UpToDate:
            if (userAsked)
                announceUpdate(false, {});
            break;
        case VLSoftwareUpdate::Outcome::Failed:
            if (userAsked) {
                VLPrompt prompt;
                prompt.style = VLPrompt::Style::Warning;
                prompt.messageText = QStringLiteral("Updates cannot be checked.");
                prompt.informativeText = QStringLiteral("The update feed could not be read: %1").arg(result.problem);
                prompt.identifier = QStringLiteral("HelpDesk:update");
                VLPrompts::run(prompt);
            }
            break;
        }
    });
    connect(m_download, &VLHelpDeskDownload::progress, this, [this] { m_sheet->setProgress(m_download->fraction()); });
    connect(m_download, &VLHelpDeskDownload::finished, this, [this](bool ok, bool cancelled, const QString &) {
        // A cancelled download closes the sheet at once, while a failed one leaves its message up
        // for a moment. The stored callback is called in both cases.
        if (ok || cancelled)
            m_sheet->close();
        else
            m_sheet->closeWithMessage(QStringLiteral("Download failed."));
        // The callback is moved out before it is called, so it runs once. It may itself start
        // another download, and clearing the member afterwards would then drop that one's
        // callback.
        if (auto done = std::exchange(m_downloadDone, {}))
            done(ok);
    });
    // A launch check only when there is a service to ask.
    if (!m_updater->feedURL().isEmpty())
        QTimer::singleShot(0, m_updater, [this] { m_updater->checkAtLaunch(); });
}

void VLHelpDesk::announceUpdate(bool available, const QString &text)
{
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Informational;
    prompt.identifier = QStringLiteral("HelpDesk:update");
    if (!available) {
        prompt.messageText = QStringLiteral("Zarvo is up to date.");
        prompt.informativeText = QStringLiteral("No newer version is available.");
        VLPrompts::run(prompt);
        return;
    }
    // Only announced: the user fetches and installs it from the maker's site.
    prompt.messageText = QStringLiteral("A new version of Zarvo is available: %1").arg(text);
    prompt.informativeText = QStringLiteral("The release notes say what changed.");
    prompt.buttons = {QStringLiteral("Release Notes"), QStringLiteral("Later")};
    // The result is compared with a position in the button list, where 0 is Release Notes, so the
    // order of the list and this test have to change together.
    if (VLPrompts::run(prompt) == 0)
        _openWindow(QStringLiteral("Release Notes"));
}

// Called by the feed loader's signal, or straight from loadWindow() when no load could start, so
// the panes do not wait for feeds that will not come. Before the window is built there are no
// panes and only the flag is set.
void VLHelpDesk::castsDidLoad()
{
    m_castsLoaded = true;
    for (VLHelpDeskView *view : m_views)
        view->castsDidLoad();
}

// Starts a download and reports its outcome through `done`: at once, with false, if it cannot
// start, otherwise from the finished signal. The callback is stored only after a successful start,
// so a refused request does not replace the one of a download already running.
bool VLHelpDesk::downloadFromPath(const QUrl &url, std::function<void(bool ok)> done)
{
    QString problem;
    if (!m_download->start(url, VLHelpDeskDownload::downloadDirectory(), &problem)) {
        VL_LOG_WARNING("HelpDesk", nullptr, QStringLiteral("the download did not start: %1").arg(problem));
        if (m_window && m_sheet) {
            m_sheet->setTitle(QStringLiteral("Download failed."));
            // closeWithMessage() shows nothing on a hidden sheet, so the sheet has to be opened
            // first even though the work is already over.
            m_sheet->open();
            m_sheet->closeWithMessage(QStringLiteral("Download failed."));
        }
        if (done)
            done(false);
        return false;
    }
    m_downloadDone = std::move(done);
    m_sheet->setTitle(QStringLiteral("Downloading %1...").arg(VLHelpDeskDownload::fileNameForURL(url)));
    // A negative value keeps the bar busy until the first progress signal brings a fraction.
    m_sheet->setProgress(-1);
    m_sheet->setCancelable(true);
    m_sheet->open();
    return true;
}

void VLHelpDesk::setFileOpener(std::function<bool(const QString &path)> opener) { g_fileOpener = std::move(opener); }

bool VLHelpDesk::openFile(const QString &path, const QString &what)
{
    const bool exists = QFileInfo::exists(path);
    // A missing file is not handed to an opener at all. `exists` is kept apart from `opened`
    // because the prompt gives a different reason for each case.
    const bool opened = exists && (g_fileOpener ? g_fileOpener(path) : desktop().open(path));
    if (!opened) {
        VL_LOG_WARNING("HelpDesk", nullptr, QStringLiteral("%1 could not be opened: %2").arg(what, path));
        VLPrompt prompt;
        prompt.style = VLPrompt::Style::Warning;
        prompt.messageText = QStringLiteral("%1 could not be opened.").arg(what);
        prompt.informativeText = exists ? QStringLiteral("No application opens %1.").arg(path)
                                     : QStringLiteral("%1 does not exist yet.").arg(path);
        prompt.identifier = QStringLiteral("HelpDesk:open");
        VLPrompts::run(prompt);
    }
    return opened;
}

// Made on first use and kept by the desk, so the returned reference holds until the desk is
// deleted.
platform::desktop::Desktop &VLHelpDesk::desktop()
{
    if (!m_desktop)
        m_desktop = std::make_unique<platform::desktop::Desktop>();
    return *m_desktop;
}

bool VLHelpDesk::openAddress(const QUrl &url)
{
    // Feeds name the links: only web pages are opened.
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return false;
    QString problem;
    // The address is passed on percent-encoded, so a space in a link's path goes out as %20.
    if (desktop().openUrl(url.toString(QUrl::FullyEncoded), &problem))
        return true;
    VL_LOG_WARNING("HelpDesk", nullptr, QStringLiteral("%1 could not be opened: %2").arg(url.toString(), problem));
    return false;
}

// The order matters. The handlers go first, since one captures this desk and the other reaches it
// through helpDesk(). The pane's height is saved while the window still exists, and deleting the
// window then takes the panes, the toolbar and the sheet's dialog with it.
VLHelpDesk::~VLHelpDesk()
{
    VLHelpDeskReports::setCrashReportHandler({});
    VLHelpDeskReports::setApplicationErrorHandler({});
    savePaneFrame();
    delete m_window.data();
}

void VLHelpDesk::openWindow(const QString &title) { helpDesk()->_openWindow(title); }

void VLHelpDesk::applicationErrorWithReason(const QString &reason, const QString &stackTrace)
{
    VLHelpDesk *desk = helpDesk();
    desk->_openWindow(QStringLiteral("Support"));
    desk->m_supportView->setupForApplicationErrorWithReason(reason, stackTrace);
}

// Builds the window without showing it, which is left to _openWindow(). The steps depend on each
// other: setToolbarItemIdentifiers() looks up the pane actions made in the loop, and setPane()
// checks one of those actions and measures the toolbar, so the first pane is chosen after both.
void VLHelpDesk::loadWindow()
{
    m_window = new QMainWindow;
    m_window->setObjectName(QStringLiteral("VLHelpDesk"));
    m_window->setWindowTitle(QStringLiteral("Zarvo Help Desk"));
    m_window->setCentralWidget(new QWidget);
    new QVBoxLayout(m_window->centralWidget());
    m_window->centralWidget()->layout()->setContentsMargins(0, 0, 0, 0);
    m_sheet = std::make_unique<VLHelpDeskSheet>(m_window);

    auto *documentation = new VLHelpDeskDocumentation(this);
    auto *tutorials = new VLHelpDeskTutorials(this);
    auto *update = new VLHelpDeskSoftwareUpdate(this);
    auto *notes = new VLHelpDeskReleaseNotes(this);
    auto *debug = new VLHelpDeskDebug(this);
    m_supportView = new VLHelpDeskSupport(this);
    // _openWindow() takes the documentation pane from index 0 and the update pane from index 2
    // with unchecked casts, so a change of order here has to be made there too. The first entry is
    // also the pane shown at the start.
    m_views = {documentation, tutorials, update, notes, debug, m_supportView};
    // One sheet serves both downloads and the support pane's chain, so Cancel goes to a running
    // download if there is one and to the chain otherwise.
    m_sheet->onCancel = [this] {
        if (m_download->isRunning())
            m_download->cancel();
        else
            m_supportView->chain()->cancel();
    };

    m_toolbar = m_window->addToolBar(QStringLiteral("Help Desk Toolbar"));
    m_toolbar->setObjectName(QStringLiteral("Help Desk Toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_toolbar, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(m_toolbar);
        menu.addAction(tr("Customize Toolbar..."), this, &VLHelpDesk::runToolbarCustomization);
        menu.exec(m_toolbar->mapToGlobal(at));
    });
    m_paneGroup = new QActionGroup(m_toolbar);
    for (VLHelpDeskView *view : m_views) {
        view->setObjectName(view->identifier() + QStringLiteral("View"));
        // Owned by the window from the start: a pane never shown goes with it too.
        view->setParent(m_window->centralWidget());
        view->hide();
        auto *item = new QAction(toolbarImage(view->identifier()), view->title(), m_toolbar);
        item->setObjectName(view->identifier());
        item->setCheckable(true);
        // An action group is exclusive by default, so checking one pane's item unchecks the one
        // before.
        m_paneGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, id = view->identifier()] { setPane(id); });
    }
    QStringList saved;
    for (const QVariant &id : VLValue::toList(VLDefaults::standardUserDefaults().objectForKey(QString::fromLatin1(kToolbarItemsKey))))
        saved.append(VLValue::toString(id));
    // A list that was never stored and an empty one look the same here, so a toolbar saved with no
    // items comes back with the default ones when the window is next built.
    setToolbarItemIdentifiers(saved.isEmpty() ? toolbarDefaultItemIdentifiers() : saved);
    setPane(m_views.first()->identifier());
    VLPaneSwitching::centre(m_window);
    // The feeds once, with the window; without a service the panes say so at once.
    if (!m_feeds->load(VLHelpDeskFeeds::currentAddresses()))
        castsDidLoad();
    m_supportView->chain()->fetchCategories();
}

QIcon VLHelpDesk::toolbarImage(const QString &identifier)
{
    return QIcon(QStringLiteral(":/VLUtilities/helpdesk/%1.png").arg(identifier));
}

QStringList VLHelpDesk::toolbarDefaultItemIdentifiers()
{
    // The debug pane only through customization.
    return {QStringLiteral("documentation"), QStringLiteral("tutorials"), QStringLiteral("softwareUpdate"),
            QStringLiteral("releaseNotes"), QStringLiteral("support")};
}

// This list goes both to the customization panel and to sanitized(), so a new pane's identifier
// has to be added here as well as the pane to m_views.
QStringList VLHelpDesk::toolbarAllowedItemIdentifiers()
{
    return toolbarDefaultItemIdentifiers() + QStringList{QStringLiteral("debug"), VLToolbarCustomization::kSeparator,
                                                         VLToolbarCustomization::kSpace,
                                                         VLToolbarCustomization::kFlexibleSpace};
}

// Rebuilds the toolbar from a list of identifiers and stores the result. It does nothing until
// loadWindow() has made the toolbar. The sanitized list, not the one passed in, is what is kept,
// shown and stored.
void VLHelpDesk::setToolbarItemIdentifiers(const QStringList &identifiers)
{
    if (!m_toolbar)
        return;
    m_toolbarItems = VLToolbarCustomization::sanitized(identifiers, toolbarAllowedItemIdentifiers());
    // actions() returns its own list, so removing items from the toolbar does not disturb the
    // loop.
    for (QAction *item : m_toolbar->actions()) {
        m_toolbar->removeAction(item);
        // Spaces and separators are made anew; the panes' items stay with their group.
        if (!m_paneGroup->actions().contains(item))
            delete item;
    }
    for (const QString &id : m_toolbarItems) {
        if (id == VLToolbarCustomization::kSeparator) {
            m_toolbar->addSeparator();
        } else if (VLToolbarCustomization::isSpaceOrSeparator(id)) {
            auto *space = new QWidget(m_toolbar);
            if (id == VLToolbarCustomization::kFlexibleSpace)
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                space->setFixedWidth(8);
            m_toolbar->addWidget(space);
        } else {
            // The pane's existing action is put back rather than a new one made, so its checked
            // state and its connection to setPane() survive the rebuild. An identifier without an
            // action adds nothing.
            for (QAction *item : m_paneGroup->actions())
                if (item->objectName() == id) {
                    m_toolbar->addAction(item);
                    // Named, so that the widget map (and a test's pointer) finds the button.
                    if (QWidget *button = m_toolbar->widgetForAction(item))
                        button->setObjectName(id + QStringLiteral("ToolbarItem"));
                }
        }
    }
    // Stored as a list of variants, the form that loadWindow() reads back with VLValue::toList().
    QVariantList stored;
    for (const QString &id : m_toolbarItems)
        stored.append(id);
    VLDefaults::standardUserDefaults().setObject(stored, QString::fromLatin1(kToolbarItemsKey));
}

void VLHelpDesk::runToolbarCustomization()
{
    // Panes go by their own titles; identifiers that belong to no pane, the spaces and separators,
    // get their standard label.
    const auto label = [this](const QString &id) {
        for (VLHelpDeskView *view : m_views)
            if (view->identifier() == id)
                return view->title();
        return VLToolbarCustomization::standardLabel(id);
    };
    // If no list comes back, the toolbar and the stored setting stay as they are.
    if (const auto ids = VLToolbarCustomization::run(m_window, toolbarAllowedItemIdentifiers(),
                                                     toolbarDefaultItemIdentifiers(), m_toolbarItems, label))
        setToolbarItemIdentifiers(*ids);
}

// Builds the window on the first call, brings it to the front and then reads the title as a
// request: two titles start an action on their pane, the others select the pane of that title. A
// title that matches nothing leaves the current pane in place.
void VLHelpDesk::_openWindow(const QString &title)
{
    if (!m_window)
        loadWindow();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    if (title == QStringLiteral("Online Documentation")) {
        static_cast<VLHelpDeskDocumentation *>(m_views.at(0))->viewOnline();
        return;
    }
    if (title == QStringLiteral("Check for Updates")) {
        static_cast<VLHelpDeskSoftwareUpdate *>(m_views.at(2))->checkNow();
        return;
    }
    for (VLHelpDeskView *view : m_views)
        if (view->title() == title)
            setPane(view->identifier());
}

// The key is made from the title and not the identifier, so a pane given another title starts
// without its stored height.
QString VLHelpDesk::paneFrameKey(const QString &title) { return QStringLiteral("Help Desk View Frame %1").arg(title); }

void VLHelpDesk::savePaneFrame()
{
    if (!m_window || !m_currentView || !m_currentView->isResizable())
        return;
    // The toolbar's height is taken off so that the value describes the pane alone: a window 600
    // high with a toolbar of 50 stores 550, and setPane() adds the 50 again.
    const QRect frame(0, 0, m_window->width(), m_window->height() - m_toolbar->sizeHint().height());
    VLDefaults::standardUserDefaults().setObject(VLWindowFrame::stringFromRect(frame), paneFrameKey(m_currentView->title()));
}

// Shows the pane with this identifier. An unknown identifier, the pane already shown or a window
// not yet built changes nothing. Toolbar clicks and calls from code both come through here, so the
// checked item and the stored heights keep in step with the pane.
void VLHelpDesk::setPane(const QString &identifier)
{
    VLHelpDeskView *pane = nullptr;
    for (VLHelpDeskView *view : m_views)
        if (view->identifier() == identifier)
            pane = view;
    if (!pane || pane == m_currentView || !m_window)
        return;
    // setChecked() does not emit triggered, so marking the item of a pane chosen by code does not
    // call setPane() a second time.
    for (QAction *item : m_paneGroup->actions())
        if (item->objectName() == identifier)
            item->setChecked(true);
    // Has to come before the switch, while m_currentView and the window's size still belong to the
    // outgoing pane.
    savePaneFrame();
    VLPaneSwitching::showPane(m_window, m_toolbar, m_currentView, pane, pane->isResizable(), int(pane->minimumHeight()));
    m_currentView = pane;
    // A resizable pane comes back at the height the user left it.
    if (pane->isResizable()) {
        const auto saved = VLWindowFrame::rectFromString(
            VLDefaults::standardUserDefaults().stringForKey(paneFrameKey(pane->title())));
        // The pane's minimum wins over a smaller stored height: 300 stored with a minimum of 400
        // gives 400 plus the toolbar. The stored width is not used; the window keeps the one it
        // has.
        if (saved)
            m_window->resize(m_window->width(),
                             qMax(saved->height(), int(pane->minimumHeight())) + m_toolbar->sizeHint().height());
    }
    // A taller pane grows downwards, but not off the screen.
    if (QScreen *screen = m_window->screen()) {
        const QRect available = screen->availableGeometry();
        const QRect frame = m_window->frameGeometry();
        // With a frame from 300 to 1100 and a usable bottom edge at 1050, the window moves up by
        // 50 to 250. The top of the usable area is the limit, so the title bar of a window taller
        // than the screen stays in reach.
        if (frame.bottom() > available.bottom())
            m_window->move(frame.left(), qMax(available.top(), frame.top() - (frame.bottom() - available.bottom())));
    }
}
