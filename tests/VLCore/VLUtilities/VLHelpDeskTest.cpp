// The help desk's window offscreen: the Help menu's titles, pane switching, the crash
// offer's prefill, and a copy without a service.
#include "HelpDeskServer.h"
#include "VLHelpDesk.h"
#include "VLHelpDeskDownload.h"
#include "VLHelpDeskFeeds.h"
#include "VLHelpDeskLaunch.h"
#include "VLHelpDeskPanes.h"
#include "VLSoftwareUpdate.h"
#include "VLToolbarCustomization.h"
#include "VLWindowFrame.h"

#include "VLApplication.h"
#include "VLDefaults.h"
#include "VLPropertyList.h"
#include "VLPrompt.h"
#include "VLUtilitiesCore.h"
#include "ZarvoTest.h"

#include <QCheckBox>
#include <QDialog>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QToolBar>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

class VLHelpDeskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VLDefaults::standardUserDefaults().setObject(QString(), QString::fromLatin1(VLHelpDeskKey::kSite));
        VLHelpDeskLaunch::markQuit();
    }
    void TearDown() override
    {
        VLHelpDesk::dispose();
        VLPrompts::setPresenter(nullptr);
        VLHelpDeskLaunch::markQuit();
    }
    template <class T>
    T *child(const char *name) const
    {
        return VLHelpDesk::existing()->window()->findChild<T *>(QString::fromLatin1(name));
    }
};

TEST_F(VLHelpDeskTest, MenuTitlesPickTheirPane)
{
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
    VLPrompts::setPresenter(presenter);
    struct Row {
        const char *title, *pane;
    } rows[] = {
        {"Zarvo Help Desk", "documentation"}, // names no pane: the first one stays
        {"Tutorials", "tutorials"},
        {"Release Notes", "releaseNotes"},
        {"Support", "support"},
        {"Online Documentation", "support"}, // opens the browser (none without a site)
        {"Check for Updates", "softwareUpdate"},
    };
    for (const Row &row : rows) {
        VLHelpDesk::openWindow(QString::fromLatin1(row.title));
        EXPECT_EQ(VLHelpDesk::existing()->currentView()->identifier(), QString::fromLatin1(row.pane)) << row.title;
    }
    // Without a site the update check says so and asks nothing of the network.
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown().front().informativeText,
              QStringLiteral("No help-desk service is set up for this copy of Zarvo."));
}

TEST_F(VLHelpDeskTest, WithoutAServiceSupportSaysSoAndSendsNothing)
{
    VLHelpDesk::openWindow(QStringLiteral("Support"));
    EXPECT_TRUE(child<QLabel>("noServiceText")->isVisibleTo(VLHelpDesk::existing()->window()));
    EXPECT_FALSE(child<QPushButton>("submitButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("findButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("updateRequestButton")->isEnabled());
}

TEST_F(VLHelpDeskTest, SwitchingPanesKeepsTheTopEdge)
{
    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    QMainWindow *window = VLHelpDesk::existing()->window();
    // Room below: a taller pane grows downwards.
    window->move(window->screen()->availableGeometry().topLeft() + QPoint(10, 10));
    const int top = window->geometry().top();
    const int smallHeight = window->height();
    VLHelpDesk::openWindow(QStringLiteral("Support"));
    EXPECT_EQ(window->geometry().top(), top);
    EXPECT_GT(window->height(), smallHeight);
    EXPECT_GE(window->height(), 400);
    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    EXPECT_EQ(window->geometry().top(), top);
}

TEST_F(VLHelpDeskTest, ACrashOfferAnsweredYesOpensSupportPrefilled)
{
    VLPrompts::setPresenter(std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0}));
    VLHelpDeskLaunch::checkAndMark(); // the run that never quit
    VLHelpDesk::startup();
    // The offer waits for the event loop, so that it never holds a launch before its window.
    QCoreApplication::processEvents();
    ASSERT_NE(VLHelpDesk::existing()->window(), nullptr);
    EXPECT_EQ(VLHelpDesk::existing()->currentView()->identifier(), QStringLiteral("support"));
    EXPECT_EQ(child<QPlainTextEdit>("bodyText")->toPlainText(), QStringLiteral("I had a crash! Here's what happened...\n\n"));
    EXPECT_TRUE(child<QCheckBox>("submitCrashLog1Button")->isChecked());

    VLHelpDesk::applicationErrorWithReason(QStringLiteral("std::runtime_error: x"), QStringLiteral("#0 f"));
    EXPECT_EQ(child<QPlainTextEdit>("bodyText")->toPlainText(),
              QStringLiteral("I had an application error!\n\nstd::runtime_error: x\n\n#0 f"));
}

TEST_F(VLHelpDeskTest, DroppedFilesAreAttachedAllOrNone)
{
    VLHelpDesk::openWindow(QStringLiteral("Support"));
    auto *list = child<QListWidget>("attachedFilesTable");
    const QString one = ZarvoTest::makeTempDir(QStringLiteral("one")), two = ZarvoTest::makeTempDir(QStringLiteral("two"));
    for (const QString &path : {one + QStringLiteral("/kick.wav"), one + QStringLiteral("/snare.wav"), two + QStringLiteral("/kick.wav"),
                                two + QStringLiteral("/hat.wav")})
        ZarvoTest::writeFile(path, "RIFF");
    const auto drop = [list](const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = list->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &dropped);
        return enter.isAccepted() && dropped.isAccepted();
    };
    const auto file = [](const QString &path) { return QUrl::fromLocalFile(path); };
    EXPECT_TRUE(drop({file(one + QStringLiteral("/kick.wav")), file(one + QStringLiteral("/snare.wav"))}));
    ASSERT_EQ(list->count(), 2);
    struct Row {
        const char *what;
        QList<QUrl> urls;
    } refused[] = {
        {"a name already attached, from another folder", {file(two + QStringLiteral("/hat.wav")), file(two + QStringLiteral("/kick.wav"))}},
        {"a folder", {file(two)}},
        {"an address that is not a file", {QUrl(QStringLiteral("https://example.org/kick.wav"))}},
        {"nothing", {}},
    };
    for (const Row &row : refused) {
        EXPECT_FALSE(drop(row.urls)) << row.what;
        EXPECT_EQ(list->count(), 2) << row.what;
    }
    EXPECT_TRUE(drop({file(two + QStringLiteral("/hat.wav"))}));
    EXPECT_EQ(list->count(), 3);
}

TEST_F(VLHelpDeskTest, AResizablePaneComesBackAtItsHeight)
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QString key = VLHelpDesk::paneFrameKey(QStringLiteral("Release Notes"));
    EXPECT_EQ(key, QStringLiteral("Help Desk View Frame Release Notes"));
    defaults.removeObjectForKey(key);
    VLHelpDesk::openWindow(QStringLiteral("Release Notes"));
    QMainWindow *window = VLHelpDesk::existing()->window();
    const int least = window->height();
    window->resize(window->width(), least + 150);
    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    ASSERT_TRUE(VLWindowFrame::rectFromString(defaults.stringForKey(key)));
    // A fixed pane does not take it; the resizable one, opened again, does.
    VLHelpDesk::dispose();
    VLHelpDesk::openWindow(QStringLiteral("Release Notes"));
    EXPECT_EQ(VLHelpDesk::existing()->window()->height(), least + 150);

    // A stored size below the pane's least is raised to it.
    VLHelpDesk::dispose();
    defaults.setObject(QStringLiteral("{{0, 0}, {590, 10}}"), key);
    VLHelpDesk::openWindow(QStringLiteral("Release Notes"));
    EXPECT_EQ(VLHelpDesk::existing()->window()->height(), least);
    defaults.removeObjectForKey(key);
}

TEST_F(VLHelpDeskTest, TheToolbarOffersTheDebugPaneOnlyWhenAdded)
{
    const QString key = QStringLiteral("Help Desk Toolbar Items");
    VLDefaults::standardUserDefaults().removeObjectForKey(key);
    VLHelpDesk::openWindow(QStringLiteral("Documentation"));
    VLHelpDesk *desk = VLHelpDesk::existing();
    const auto shown = [] {
        QStringList ids;
        for (QAction *item : VLHelpDesk::existing()->window()->findChild<QToolBar *>()->actions())
            if (!item->objectName().isEmpty())
                ids.append(item->objectName());
        return ids;
    };
    EXPECT_EQ(shown(), VLHelpDesk::toolbarDefaultItemIdentifiers());
    // Not on the toolbar, yet its menu title still opens it.
    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    EXPECT_EQ(desk->currentView()->identifier(), QStringLiteral("debug"));

    VLToolbarCustomization dialog(nullptr, VLHelpDesk::toolbarAllowedItemIdentifiers(),
                                  VLHelpDesk::toolbarDefaultItemIdentifiers(), desk->toolbarItemIdentifiers());
    auto *palette = dialog.findChild<QListWidget *>(QStringLiteral("palette"));
    auto *items = dialog.findChild<QListWidget *>(QStringLiteral("toolbarItems"));
    const auto paletteRow = [palette](const QString &id) {
        for (int row = 0; row < palette->count(); ++row)
            if (palette->item(row)->data(Qt::UserRole).toString() == id)
                return row;
        return -1;
    };
    items->setCurrentRow(items->count() - 1);
    palette->setCurrentRow(paletteRow(QStringLiteral("debug")));
    dialog.addSelected();
    dialog.addSelected(); // a pane's item goes in once
    palette->setCurrentRow(paletteRow(VLToolbarCustomization::kSeparator));
    dialog.addSelected();
    dialog.addSelected(); // separators as often as wanted
    items->setCurrentRow(5);
    dialog.moveSelected(-1);
    const QStringList chosen{QStringLiteral("documentation"), QStringLiteral("tutorials"), QStringLiteral("softwareUpdate"),
                             QStringLiteral("releaseNotes"), QStringLiteral("debug"), QStringLiteral("support"),
                             VLToolbarCustomization::kSeparator, VLToolbarCustomization::kSeparator};
    EXPECT_EQ(dialog.identifiers(), chosen);
    desk->setToolbarItemIdentifiers(dialog.identifiers());
    EXPECT_TRUE(shown().contains(QStringLiteral("debug")));

    // Kept for the next window.
    VLHelpDesk::dispose();
    VLHelpDesk::openWindow(QStringLiteral("Documentation"));
    EXPECT_EQ(VLHelpDesk::existing()->toolbarItemIdentifiers(), chosen);
    dialog.useDefaultSet();
    EXPECT_EQ(dialog.identifiers(), VLHelpDesk::toolbarDefaultItemIdentifiers());

    // Stored items it does not know, or twice, are dropped.
    VLDefaults::standardUserDefaults().setObject(
        QVariantList{QStringLiteral("forum"), QStringLiteral("support"), QStringLiteral("support")}, key);
    VLHelpDesk::dispose();
    VLHelpDesk::openWindow(QStringLiteral("Documentation"));
    EXPECT_EQ(VLHelpDesk::existing()->toolbarItemIdentifiers(), QStringList{QStringLiteral("support")});
    VLDefaults::standardUserDefaults().removeObjectForKey(key);
}

// --- The feed panes against the stand-in ------------------------------------------------

class HelpDeskPanesServerTest : public HelpDeskServerSuite {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_ORACLE(HelpDeskServer::missingTools());
        ASSERT_NE(s_server, nullptr);
        s_server->command({{QStringLiteral("cmd"), QStringLiteral("reset")}});
        VLDefaults &defaults = VLDefaults::standardUserDefaults();
        defaults.setObject(s_server->site().toString(), QString::fromLatin1(VLHelpDeskKey::kSite));
        // The launch check would race the panes' own announcements.
        VLSoftwareUpdate::setChecksAtLaunch(false);
        VLHelpDeskLaunch::markQuit();
        addresses = VLHelpDeskFeeds::currentAddresses();
        ASSERT_FALSE(addresses.base.isEmpty());
        serve(addresses.appCast(),
              "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>"
              "<item><title>Zarvo 99</title><description>&lt;p&gt;Faster &lt;img src=\"https://127.0.0.1:1/x.png\"&gt;&lt;/p&gt;</description>"
              "<enclosure url=\"https://example.org/z\" version=\"99\"/></item>"
              "<item><title>Zarvo 1</title><description>First</description><enclosure url=\"https://example.org/y\" version=\"1\"/></item>"
              "</channel></rss>");
        serve(addresses.documentation(),
              VLPropertyList::toXML(QVariantMap{{QStringLiteral("version"), QStringLiteral("3.1")},
                                                {QStringLiteral("published"), QStringLiteral("Tue, 03 Mar 2026 14:30:00 +0000")}}));
        const QVariantMap child{{QStringLiteral("title"), QStringLiteral("Adding files")},
                                {QStringLiteral("published"), QStringLiteral("2026-03-02 10:00:00 +0000")},
                                {QStringLiteral("downloadURL"), QStringLiteral("https://example.org/t/add.mov")}};
        serve(addresses.tutorials(),
              VLPropertyList::toXML(QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("Basics")},
                                                             {QStringLiteral("published"), QStringLiteral("2026-01-10 10:00:00 +0000")},
                                                             {QStringLiteral("items"), QVariantList{child}}}}));
        const QString before = QStringLiteral("2026-03-01T00:00:00Z");
        defaults.setObject(before, QString::fromLatin1(VLHelpDeskTutorials::kLastCheckKey));
        defaults.setObject(before, QString::fromLatin1(VLHelpDeskDocumentation::kLastDownloadKey));
    }
    void TearDown() override
    {
        VLHelpDesk::dispose();
        VLPrompts::setPresenter(nullptr);
        VLDefaults::standardUserDefaults().setObject(QString(), QString::fromLatin1(VLHelpDeskKey::kSite));
        if (s_server)
            s_server->command({{QStringLiteral("cmd"), QStringLiteral("reset")}});
    }
    static void serve(const QUrl &url, const QByteArray &data) { s_server->serveFile(url, data); }
    static QStringList messages(const ZarvoTest::ScriptedPresenter &presenter)
    {
        QStringList out;
        for (const VLPrompt &prompt : presenter.shown())
            out.append(prompt.messageText);
        return out;
    }
    template <class T>
    static T *child(const char *name)
    {
        return VLHelpDesk::existing()->window()->findChild<T *>(QString::fromLatin1(name));
    }
    // Opens the window and waits for its feeds.
    static void openAndLoad(const QString &title)
    {
        VLHelpDesk::openWindow(title);
        ASSERT_TRUE(spinUntil([] { return VLHelpDesk::existing()->feeds()->hasLoaded(); }));
    }

    VLHelpDeskFeeds::Addresses addresses;
};

TEST_F(HelpDeskPanesServerTest, FeedPanesShowTheFeedsAndAnnounceNewThingsOnce)
{
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1, 1, 1});
    VLPrompts::setPresenter(presenter);
    openAndLoad(QStringLiteral("Tutorials"));
    EXPECT_EQ(messages(*presenter), (QStringList{QStringLiteral("A documentation update is available"),
                                                 QStringLiteral("New tutorials are available")}));
    EXPECT_EQ(child<QLabel>("versionText")->text(), QStringLiteral("The current version of the documentation is 3.1"));
    EXPECT_TRUE(child<QLabel>("publishedText")->text().contains(QStringLiteral("Mar 03 2026"))) << child<QLabel>("publishedText")->text().toStdString();

    auto *table = child<QTreeWidget>("tutorialTable");
    ASSERT_EQ(table->topLevelItemCount(), 1);
    ASSERT_EQ(table->topLevelItem(0)->childCount(), 1);
    EXPECT_TRUE(table->topLevelItem(0)->isExpanded());
    table->setCurrentItem(table->topLevelItem(0));
    auto *tutorials = VLHelpDesk::existing()->window()->findChild<VLHelpDeskTutorials *>();
    EXPECT_FALSE(tutorials->findChild<QPushButton *>(QStringLiteral("downloadButton"))->isEnabled());
    table->setCurrentItem(table->topLevelItem(0)->child(0));
    EXPECT_TRUE(tutorials->findChild<QPushButton *>(QStringLiteral("downloadButton"))->isEnabled());

    // The notes show the feed's HTML and fetch nothing it names.
    VLHelpDesk::openWindow(QStringLiteral("Release Notes"));
    auto *notes = child<QTextBrowser>("notesView");
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->toPlainText().contains(QStringLiteral("Faster")));
    EXPECT_FALSE(notes->openLinks());

    // The next launch: the tutorials were seen; the manual was still not downloaded.
    VLHelpDesk::dispose();
    openAndLoad(QStringLiteral("Tutorials"));
    EXPECT_EQ(messages(*presenter).count(QStringLiteral("New tutorials are available")), 1);
    EXPECT_EQ(messages(*presenter).count(QStringLiteral("A documentation update is available")), 2);
}

TEST_F(HelpDeskPanesServerTest, CheckForUpdatesAnnouncesWithoutFetchingTheUpdate)
{
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1, 1, 1, 1});
    VLPrompts::setPresenter(presenter);
    openAndLoad(QStringLiteral("Check for Updates"));
    ASSERT_TRUE(spinUntil([&] { return messages(*presenter).contains(QStringLiteral("A new version of Zarvo is available: Zarvo 99")); }));
    EXPECT_EQ(VLHelpDesk::existing()->currentView()->identifier(), QStringLiteral("softwareUpdate"));
    EXPECT_NE(child<QLabel>("lastCheckText")->text(), QStringLiteral("Never"));
    // Only the feed was asked for: nothing under the enclosure's address.
    EXPECT_FALSE(VLHelpDesk::existing()->downloader()->isRunning());

    // Turning the schedule off stores 0 and stops it.
    auto *interval = child<QCheckBox>("checkIntervalButton");
    interval->setChecked(true);
    EXPECT_TRUE(VLHelpDesk::existing()->updater()->isScheduled());
    interval->setChecked(false);
    EXPECT_FALSE(VLHelpDesk::existing()->updater()->isScheduled());
    EXPECT_EQ(VLHelpDesk::existing()->updater()->scheduledInterval(), 0);
}

TEST_F(HelpDeskPanesServerTest, TheManualDownloadsWholeOrLeavesNothing)
{
    VLPrompts::setPresenter(std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1, 1, 1}));
    const auto app = VLApplication::sharedApplication();
    const QUrl manual = addresses.manual(app ? app->name() : QStringLiteral("Zarvo"), QStringLiteral("pdf"));
    QByteArray pdf(1 << 20, 'p');
    pdf.prepend("%PDF-1.4\n");
    serve(manual, pdf);
    openAndLoad(QStringLiteral("Documentation"));
    const QString folder = VLHelpDeskDownload::downloadDirectory();
    ASSERT_FALSE(folder.isEmpty());
    const QString target = QDir(folder).filePath(VLHelpDeskDownload::fileNameForURL(manual));
    QFile::remove(target);
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QString lastDownload = defaults.stringForKey(QString::fromLatin1(VLHelpDeskDocumentation::kLastDownloadKey));

    // Cancelled from the sheet while the bytes trickle in.
    s_server->fail(QStringLiteral("*"), QStringLiteral("trickle"));
    auto *documentation = VLHelpDesk::existing()->window()->findChild<VLHelpDeskDocumentation *>();
    documentation->download();
    auto *sheet = VLHelpDesk::existing()->sheet();
    ASSERT_TRUE(spinUntil([&] { return sheet->dialog()->isVisible(); }));
    EXPECT_TRUE(VLHelpDesk::existing()->downloader()->isRunning());
    sheet->dialog()->findChild<QPushButton *>(QStringLiteral("progressCancelButton"))->click();
    ASSERT_TRUE(spinUntil([&] { return !VLHelpDesk::existing()->downloader()->isRunning(); }));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("Manual")), QStringList());
    EXPECT_EQ(defaults.stringForKey(QString::fromLatin1(VLHelpDeskDocumentation::kLastDownloadKey)), lastDownload);

    // A failure says so and records nothing.
    s_server->fail(QStringLiteral("*"), QStringLiteral("short"));
    documentation->download();
    ASSERT_TRUE(spinUntil([&] { return !VLHelpDesk::existing()->downloader()->isRunning(); }));
    EXPECT_EQ(sheet->dialog()->findChild<QLabel *>(QStringLiteral("progressTitleText"))->text(), QStringLiteral("Download failed."));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(defaults.stringForKey(QString::fromLatin1(VLHelpDeskDocumentation::kLastDownloadKey)), lastDownload);

    // A whole one is the server's file, and the download time is recorded.
    s_server->fail(QStringLiteral("*"), QString());
    documentation->download();
    ASSERT_TRUE(spinUntil([&] { return !VLHelpDesk::existing()->downloader()->isRunning(); }));
    EXPECT_EQ(ZarvoTest::readFile(target), pdf);
    EXPECT_NE(defaults.stringForKey(QString::fromLatin1(VLHelpDeskDocumentation::kLastDownloadKey)), lastDownload);
    QFile::remove(target);
}

} // namespace
