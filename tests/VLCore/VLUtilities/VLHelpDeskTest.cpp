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
#include "VLApplicationLog.h"
#include "VLHelpDeskNetwork.h"
#include "VLValue.h"
#include "VLDefaults.h"
#include "VLPropertyList.h"
#include "VLPrompt.h"
#include "VLUtilitiesCore.h"
#include "ZarvoTest.h"

#include <QAction>
#include <QCheckBox>
#include <QImage>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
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
#include <QDateTime>
#include <QJsonObject>

namespace {

// Drives the one help desk window through VLHelpDesk's static calls, then reads the outcome from
// named child widgets, the defaults, the log file, scripted prompts and a test server. This
// fixture starts a test from a reset site and a recorded quit, while HelpDeskPanesServerTest
// stores the server's site and serves its feeds before a window opens. Site, log rules, presenter
// and PATH are process-wide, so they are set at the start of a test or put back after use. A
// relaunch is imitated by dispose() followed by openWindow(): whatever reappears has come from the
// defaults, and widget pointers taken earlier must be looked up again.
class VLHelpDeskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The site is kept in the defaults, which outlast a single test, so it is set here
        // whatever the last test stored; the opener test, for one, leaves its own site behind.
        VLDefaults::standardUserDefaults().setObject(QString(), QString::fromLatin1(VLHelpDeskKey::kSite));
        // Records a quit, so that a run looks unfinished only where a test calls checkAndMark()
        // itself.
        VLHelpDeskLaunch::markQuit();
    }
    void TearDown() override
    {
        // The window goes before the presenter: a prompt raised while it comes down would still
        // reach the scripted presenter, which records it.
        VLHelpDesk::dispose();
        VLPrompts::setPresenter(nullptr);
        VLHelpDeskLaunch::markQuit();
    }
    // Searches the whole open window by object name, so openWindow() must come first. The result
    // is null when nothing of that type bears the name, and a pointer from here is not to be used
    // after dispose().
    template <class T>
    T *child(const char *name) const
    {
        return VLHelpDesk::existing()->window()->findChild<T *>(QString::fromLatin1(name));
    }
};

// An xdg-open first on PATH that writes its arguments to a file, for as long as it lives.
class RecordingOpener {
public:
    // Keeps the old PATH as raw bytes, so that the destructor puts back exactly what was there.
    // Create the object before the click that opens something: a child process takes the
    // environment as it is when it starts.
    RecordingOpener() : m_folder(ZarvoTest::makeTempDir(QStringLiteral("opener"))), m_path(qgetenv("PATH"))
    {
        m_record = m_folder + QStringLiteral("/opened");
        const QString script = m_folder + QStringLiteral("/xdg-open");
        // printf repeats its format for every argument, which puts each on a line of its own, and
        // >> appends, so the calls pile up in order: two calls with one argument each give two
        // lines.
        ZarvoTest::writeFile(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(m_record).toUtf8());
        // Without the execute bit the search along PATH would pass this script by and find the
        // desktop's real opener.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Put in front so that it is found first; the old folders follow, so other programs are
        // still found.
        qputenv("PATH", m_folder.toLocal8Bit() + ':' + m_path);
    }
    ~RecordingOpener() { qputenv("PATH", m_path); }
    // The arguments of every call so far, once `count` have come.
    QStringList wait(int count) const
    {
        // Declared outside the lambda so that the last reading survives it. The result of
        // spinUntil is not looked at: on a timeout the lines that did come are returned, and the
        // caller's comparison fails showing them.
        QStringList lines;
        spinUntil([&] {
            lines = QString::fromUtf8(ZarvoTest::readFile(m_record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            return lines.size() >= count;
        }, 20000);
        return lines;
    }

private:
    QString m_folder, m_record;
    QByteArray m_path;
};

// Opens the titles one after another in the same window and compares the current pane after each.
TEST_F(VLHelpDeskTest, MenuTitlesPickTheirPane)
{
    // Given no answers, this presenter serves here to record what is shown.
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
    VLPrompts::setPresenter(presenter);
    // The rows are a sequence, not independent cases. Nothing is disposed of between them, so the
    // last two expect "support" because the fourth row left that pane showing; moving a row
    // changes what its followers must expect.
    struct Row {
        const char *title, *pane;
    } rows[] = {
        {"Zarvo Help Desk", "documentation"}, // names no pane: the first one stays
        {"Tutorials", "tutorials"},
        {"Release Notes", "releaseNotes"},
        {"Support", "support"},
        {"Online Documentation", "support"}, // opens the browser (none without a site)
        {"Check for Updates", "support"}, // checks, and leaves the pane as it was
    };
    for (const Row &row : rows) {
        VLHelpDesk::openWindow(QString::fromLatin1(row.title));
        EXPECT_EQ(VLHelpDesk::existing()->currentView()->identifier(), QString::fromLatin1(row.pane)) << row.title;
    }
    // Without a site the update check says so and asks nothing of the network.
    ASSERT_EQ(presenter->shown().size(), 1u);
    // Being the only prompt of the whole run, it also shows that the other five titles, the online
    // documentation among them, raised none.
    EXPECT_EQ(presenter->shown().front().informativeText,
              QStringLiteral("No help-desk service is set up for this copy of Zarvo."));
}

TEST_F(VLHelpDeskTest, WithoutAServiceSupportSaysSoAndSendsNothing)
{
    VLHelpDesk::openWindow(QStringLiteral("Support"));
    // isVisibleTo asks whether the label would show if its window did, so the answer does not
    // depend on the window being on screen.
    EXPECT_TRUE(child<QLabel>("noServiceText")->isVisibleTo(VLHelpDesk::existing()->window()));
    EXPECT_FALSE(child<QPushButton>("submitButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("findButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("updateRequestButton")->isEnabled());
}

TEST_F(VLHelpDeskTest, SwitchingPanesKeepsTheTopEdge)
{
    // Starts from the Debug pane because it is the lower of the two; the switch to Support then
    // has to grow the window, and the way back has to shrink it.
    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    QMainWindow *window = VLHelpDesk::existing()->window();
    // Room below: a taller pane grows downwards.
    window->move(window->screen()->availableGeometry().topLeft() + QPoint(10, 10));
    // geometry() leaves out the window frame, so the edge compared before and after is that of the
    // contents, whatever decoration surrounds them.
    const int top = window->geometry().top();
    const int smallHeight = window->height();
    VLHelpDesk::openWindow(QStringLiteral("Support"));
    EXPECT_EQ(window->geometry().top(), top);
    EXPECT_GT(window->height(), smallHeight);
    EXPECT_GE(window->height(), 400);
    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    // Shrinking must also take place at the bottom; a window that kept its bottom edge would have
    // moved its top down here.
    EXPECT_EQ(window->geometry().top(), top);
}

TEST_F(VLHelpDeskTest, ACrashOfferAnsweredYesOpensSupportPrefilled)
{
    // One scripted answer, 0, the first button, which accepts the offer.
    VLPrompts::setPresenter(std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0}));
    // SetUp recorded a quit, so this call begins a run that nothing closes, and startup() then
    // takes it for a crash. The order matters: without the mark there would be no offer. TearDown
    // records the quit again.
    VLHelpDeskLaunch::checkAndMark(); // the run that never quit
    VLHelpDesk::startup();
    // The offer waits for the event loop, so that it never holds a launch before its window.
    QCoreApplication::processEvents();
    // No test code opened a window here, so its being there means that the accepted offer opened
    // it.
    ASSERT_NE(VLHelpDesk::existing()->window(), nullptr);
    EXPECT_EQ(VLHelpDesk::existing()->currentView()->identifier(), QStringLiteral("support"));
    EXPECT_EQ(child<QPlainTextEdit>("bodyText")->toPlainText(), QStringLiteral("I had a crash! Here's what happened...\n\n"));
    EXPECT_TRUE(child<QCheckBox>("submitCrashLog1Button")->isChecked());

    // The whole text is compared, so this also checks that an error report replaces the crash text
    // already in the field instead of adding to it.
    VLHelpDesk::applicationErrorWithReason(QStringLiteral("std::runtime_error: x"), QStringLiteral("#0 f"));
    EXPECT_EQ(child<QPlainTextEdit>("bodyText")->toPlainText(),
              QStringLiteral("I had an application error!\n\nstd::runtime_error: x\n\n#0 f"));
}

TEST_F(VLHelpDeskTest, DroppedFilesAreAttachedAllOrNone)
{
    VLHelpDesk::openWindow(QStringLiteral("Support"));
    auto *list = child<QListWidget>("attachedFilesTable");
    // Two folders, because the attachments are told apart by file name: both hold a kick.wav,
    // which gives the clash used below, while hat.wav is found only in the second.
    const QString one = ZarvoTest::makeTempDir(QStringLiteral("one")), two = ZarvoTest::makeTempDir(QStringLiteral("two"));
    for (const QString &path : {one + QStringLiteral("/kick.wav"), one + QStringLiteral("/snare.wav"), two + QStringLiteral("/kick.wav"),
                                two + QStringLiteral("/hat.wav")})
        ZarvoTest::writeFile(path, "RIFF");
    // Plays a drag as Qt would deliver it, an enter followed by a drop, both to the viewport,
    // which receives an item view's drag events. sendEvent returns after delivery, so the local
    // QMimeData lives long enough. The drop is sent even when the enter was refused, so the counts
    // checked later cover a drop that arrives regardless. True means both were accepted.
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
    // In the first row hat.wav could be attached and kick.wav could not, as one of that name is in
    // the list already. The count staying at 2 shows that the good file was not taken on its own.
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
    // The same hat.wav goes in when dropped alone, so the earlier refusal was due to its companion
    // and left nothing behind; the count goes from 2 to 3.
    EXPECT_TRUE(drop({file(two + QStringLiteral("/hat.wav"))}));
    EXPECT_EQ(list->count(), 3);
}

// Takes the same all-or-none rule through addAttachedFiles(), where a refusal must also tell the
// user which file was at fault.
TEST_F(VLHelpDeskTest, APickedFileThatCannotBeAttachedIsNamed)
{
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
    VLPrompts::setPresenter(presenter);
    VLHelpDesk::openWindow(QStringLiteral("Support"));
    VLHelpDeskSupport *support = VLHelpDesk::existing()->supportView();
    const QString one = ZarvoTest::makeTempDir(QStringLiteral("one")), two = ZarvoTest::makeTempDir(QStringLiteral("two"));
    for (const QString &path : {one + QStringLiteral("/kick.wav"), two + QStringLiteral("/kick.wav"), two + QStringLiteral("/hat.wav")})
        ZarvoTest::writeFile(path, "RIFF");
    // Puts the first kick.wav in the list, which makes the one from the second folder a duplicate
    // name in the rows below.
    ASSERT_TRUE(support->addAttachedFiles({one + QStringLiteral("/kick.wav")}));
    // In both rows the entry at fault is the last one picked, and the check on picked.last()
    // relies on that: a new row must keep its culprit at the end.
    struct Row {
        QStringList picked;
        const char *named;
    } rows[] = {
        {{two + QStringLiteral("/hat.wav"), two + QStringLiteral("/kick.wav")}, "\"kick.wav\" cannot be attached."},
        {{two}, "cannot be attached."},
    };
    for (const Row &row : rows) {
        // Counted anew for each row, because the presenter keeps the prompts of the rows before;
        // one refusal must add exactly one prompt, however many files were picked.
        const size_t before = presenter->shown().size();
        EXPECT_FALSE(support->addAttachedFiles(row.picked));
        ASSERT_EQ(presenter->shown().size(), before + 1) << row.named;
        EXPECT_TRUE(presenter->shown().back().messageText.endsWith(QString::fromLatin1(row.named)))
            << presenter->shown().back().messageText.toStdString();
        EXPECT_TRUE(presenter->shown().back().messageText.contains(QFileInfo(row.picked.last()).fileName()));
    }
    // Still the one file attached at the start: hat.wav, picked together with the duplicate, was
    // not kept.
    EXPECT_EQ(child<QListWidget>("attachedFilesTable")->count(), 1);
}

// The debug pane edits the log's rules: each change reaches the log at once and the
// defaults, so that the next launch restores it; lines of a domain follow its rule.
TEST_F(VLHelpDeskTest, DebugPaneRulesReachTheLogAndOutliveARestart)
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QString rulesKey = QString::fromLatin1(VLHelpDeskDebug::kLogRulesKey);
    // Clears the log's own rules and threshold as well as the stored ones. Both are needed before
    // the pane opens, since opening it brings stored rules back into the log, and a leftover rule
    // would upset the row numbers below.
    VLApplicationLog::setRules({});
    VLApplicationLog::setActive(true);
    VLApplicationLog::setThreshold(VLLogLevel::Info);
    defaults.removeObjectForKey(rulesKey);
    defaults.removeObjectForKey(QString::fromLatin1(VLHelpDeskDebug::kLogThresholdKey));
    ASSERT_TRUE(VLApplicationLog::create());
    const QString logPath = VLApplicationLog::logFilePath();

    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    auto *pane = VLHelpDesk::existing()->window()->findChild<VLHelpDeskDebug *>();
    QTableView *table = pane->table();
    QAbstractItemModel *model = table->model();
    auto *threshold = child<QComboBox>("defaultThresholdPopup");
    // Describes a rule as one string: the check box of column 0, the domain of column 1 and the
    // level number of column 2, as in "on Writing 3". It captures the model variable by reference,
    // so after the relaunch below it reads the new pane's model without being defined again.
    const auto row = [&model](int r) {
        return QStringLiteral("%1 %2 %3")
            .arg(model->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStringLiteral("on") : QStringLiteral("off"),
                 model->index(r, 1).data().toString(), model->index(r, 2).data().toString());
    };
    // Runs the panel the way a user would: open, type a domain, press OK or Cancel.
    // openAddRulePanel() has to return while the panel is still up, since the lines after it fill
    // the panel in. Either button must close it.
    const auto add = [&](const QString &domain, bool confirm) {
        pane->openAddRulePanel();
        EXPECT_TRUE(pane->addRulePanel()->isVisible());
        EXPECT_TRUE(VLHelpDesk::existing()->window()->isVisible());
        pane->addRulePanel()->findChild<QLineEdit *>(QStringLiteral("domainText"))->setText(domain);
        pane->addRulePanel()
            ->findChild<QPushButton *>(confirm ? QStringLiteral("addRuleOKButton") : QStringLiteral("cancelAddRuleButton"))
            ->click();
        EXPECT_FALSE(pane->addRulePanel()->isVisible());
    };

    // The popup's index is the level's number. Writing is added while it stands at Warning and
    // gets 3, Parsing after the change to Error and gets 4. The cancelled domain between them must
    // leave no row, hence two rows and not three.
    threshold->setCurrentIndex(int(VLLogLevel::Warning));
    add(QStringLiteral("Writing"), true);
    add(QStringLiteral("Cancelled"), false);
    threshold->setCurrentIndex(int(VLLogLevel::Error));
    add(QStringLiteral("Parsing"), true);
    ASSERT_EQ(model->rowCount(), 2);
    // Each took the default of its time; a later default leaves it.
    EXPECT_EQ(row(0), QStringLiteral("on Writing 3"));
    EXPECT_EQ(row(1), QStringLiteral("on Parsing 4"));

    // Edits: the first rule down to Debug, the second off.
    auto *remove = child<QPushButton>("removeButton");
    // No row is selected yet, so there is nothing to remove.
    EXPECT_FALSE(remove->isEnabled());
    // setData is also what a view calls when a cell is edited, so these lines take the path of a
    // user's edit. Level 1 is Debug, and 99 ends up as 5, the highest level.
    EXPECT_TRUE(model->setData(model->index(0, 2), 1, Qt::EditRole));
    EXPECT_TRUE(model->setData(model->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(model->setData(model->index(1, 2), 99, Qt::EditRole)); // past Off: Off
    EXPECT_EQ(row(0), QStringLiteral("on Writing 1"));
    EXPECT_EQ(row(1), QStringLiteral("off Parsing 5"));

    // The lines written follow the rules: Writing at Debug, Parsing's rule set aside.
    const auto written = [&logPath] { return QString::fromUtf8(ZarvoTest::readFile(logPath)); };
    // Passes because Writing's own rule, now at 1, overrides the default of 4 that would hold a
    // debug line back.
    VL_LOG_DEBUG("Writing", nullptr, QStringLiteral("writing-debug-line"));
    VL_LOG_WARNING("Parsing", nullptr, QStringLiteral("parsing-warning-line")); // below the default (Error)
    // Tells a rule set aside from a rule at Off. Parsing's level is 5, which would hold this line
    // back if the unchecked rule still counted; it is written because the default of 4 applies in
    // its place.
    VL_LOG_ERROR("Parsing", nullptr, QStringLiteral("parsing-error-line"));
    // A domain without a rule goes by the default, and Info lies below Error.
    VL_LOG_INFO("Other", nullptr, QStringLiteral("other-info-line"));
    EXPECT_TRUE(written().contains(QStringLiteral("writing-debug-line")));
    EXPECT_FALSE(written().contains(QStringLiteral("parsing-warning-line")));
    EXPECT_TRUE(written().contains(QStringLiteral("parsing-error-line")));
    EXPECT_FALSE(written().contains(QStringLiteral("other-info-line")));

    // A relaunch: the log starts bare, the defaults bring the rules back.
    VLHelpDesk::dispose();
    // The log's rules are static and would outlive the window. Emptied here, they can only come
    // back from the defaults, so the checks below prove the storing and not mere survival in
    // memory.
    VLApplicationLog::setRules({});
    VLApplicationLog::setThreshold(VLLogLevel::Info);
    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    // The old pane went with its window, so pane, table and model are all fetched again; the row
    // lambda follows the model variable to the new one.
    pane = VLHelpDesk::existing()->window()->findChild<VLHelpDeskDebug *>();
    table = pane->table();
    model = table->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(row(0), QStringLiteral("on Writing 1"));
    EXPECT_EQ(row(1), QStringLiteral("off Parsing 5"));
    // The default threshold is stored apart from the rules and has to return as well: Error, as
    // last chosen in the popup, and not the Info set just before.
    EXPECT_EQ(VLApplicationLog::defaultThreshold(), VLLogLevel::Error);
    VL_LOG_DEBUG("Writing", nullptr, QStringLiteral("after-relaunch-line"));
    EXPECT_TRUE(written().contains(QStringLiteral("after-relaunch-line")));

    // Remove follows the selection.
    remove = child<QPushButton>("removeButton");
    // Selecting enables the button and removing ends the selection, so the button must be disabled
    // again although one rule is left.
    table->selectRow(0);
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(row(0), QStringLiteral("off Parsing 5"));
    EXPECT_FALSE(remove->isEnabled());
    // The removal has to reach the stored list too, or the next launch would bring the rule back.
    EXPECT_EQ(VLValue::toList(defaults.objectForKey(rulesKey)).size(), 1);
    // With its rule gone, Writing falls under the default of Error, so the debug line that was
    // written twice before is now left out.
    VL_LOG_DEBUG("Writing", nullptr, QStringLiteral("after-removal-line"));
    EXPECT_FALSE(written().contains(QStringLiteral("after-removal-line")));

    // Log rules and defaults outlast the test, so both are emptied to keep these rules from acting
    // on the tests that follow.
    VLApplicationLog::setRules({});
    VLApplicationLog::setThreshold(VLLogLevel::Info);
    defaults.removeObjectForKey(rulesKey);
    defaults.removeObjectForKey(QString::fromLatin1(VLHelpDeskDebug::kLogThresholdKey));
    VLApplicationLog::dispose();
}

// The log and the update feed's page open through the desktop's opener (xdg-open here).
TEST_F(VLHelpDeskTest, OpenLogAndTheFeedPageReachTheDesktopsOpener)
{
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
    VLPrompts::setPresenter(presenter);
    // Has to exist before the first click, and stays to the end of the test so that both openings
    // land in the same record.
    RecordingOpener opener;
    // Creates the log file first; the end of this test shows that the same button raises a prompt
    // when the file is gone.
    ASSERT_TRUE(VLApplicationLog::create());
    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    child<QPushButton>("openLogButton")->click();
    EXPECT_EQ(opener.wait(1), QStringList{VLApplicationLog::logFilePath()});
    EXPECT_TRUE(presenter->shown().empty());

    // Without a site there is no feed page to open.
    VLHelpDesk::openWindow(QStringLiteral("Release Notes"));
    EXPECT_FALSE(child<QPushButton>("appcastButton")->isEnabled());
    // The window is disposed of and the site stored before the next one opens, so the new window
    // is built with the site already in place.
    VLHelpDesk::dispose();
    VLDefaults::standardUserDefaults().setObject(QStringLiteral("https://help.example.org"),
                                                 QString::fromLatin1(VLHelpDeskKey::kSite));
    VLHelpDesk::openWindow(QStringLiteral("Release Notes"));
    ASSERT_TRUE(child<QPushButton>("appcastButton")->isEnabled());
    child<QPushButton>("appcastButton")->click();
    // The record keeps earlier calls, so the wait is for two lines: index 0 is the log from above
    // and index 1 the feed page.
    const QStringList opened = opener.wait(2);
    ASSERT_EQ(opened.size(), 2);
    // The expected address is worked out from the site now stored; the two checks after it pin
    // down the host and the folder, so that an error shared by the pane and currentAddresses()
    // would still show.
    EXPECT_EQ(opened.at(1), VLHelpDeskFeeds::currentAddresses().appCastPage().toString());
    EXPECT_TRUE(opened.at(1).startsWith(QStringLiteral("https://help.example.org/")));
    EXPECT_TRUE(opened.at(1).contains(QStringLiteral("/appcasts/")));

    // A log that is not there says so, naming it.
    VLApplicationLog::dispose();
    // The log is closed before its file is deleted, and its path can still be asked for
    // afterwards, which the last check uses to find the name in the prompt.
    QFile::remove(VLApplicationLog::logFilePath());
    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    child<QPushButton>("openLogButton")->click();
    // Exactly one prompt in the whole test, so the two successful openings raised none.
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown().front().messageText, QStringLiteral("The log could not be opened."));
    EXPECT_TRUE(presenter->shown().front().informativeText.contains(VLApplicationLog::logFilePath()));
}

// Each pane's item shows the image named after its identifier; the forum and knowledge
// base are names only, never placed.
TEST_F(VLHelpDeskTest, ToolbarImagesAndTheUnplacedPanes)
{
    VLHelpDesk::openWindow(QStringLiteral("Documentation"));
    const QList<VLHelpDeskView *> views = VLHelpDesk::existing()->views();
    for (VLHelpDeskView *view : views) {
        // The path is built from the identifier, so renaming a pane calls for renaming its image.
        // A resource that is missing loads as a null image, whose size is not 32 by 32, and fails
        // on the next check.
        const QString resource = QStringLiteral(":/VLUtilities/helpdesk/%1.png").arg(view->identifier());
        const QImage image(resource);
        EXPECT_EQ(image.size(), QSize(32, 32)) << resource.toStdString();
        // The toolbar action carries the pane's identifier as its object name, which ties the two
        // together.
        QAction *item = VLHelpDesk::existing()->window()->findChild<QAction *>(view->identifier());
        ASSERT_NE(item, nullptr) << view->identifier().toStdString();
        // The tile's colour, which tells the panes' images apart.
        const QImage shown = item->icon().pixmap(32, 32).toImage();
        // Checked before any pixel is read, because the coordinates below hold for a picture of 32
        // by 32: column 5, near the left edge, and row 16, halfway down.
        ASSERT_EQ(shown.size(), QSize(32, 32));
        EXPECT_EQ(shown.pixelColor(5, 16).rgba(), image.pixelColor(5, 16).rgba()) << view->identifier().toStdString();
        // The sample has to be opaque: two fully transparent pixels would compare equal and say
        // nothing about which image is shown.
        EXPECT_EQ(image.pixelColor(5, 16).alpha(), 255);
    }
    // Built on the stack for the open desk, these two end with the test body, before TearDown
    // disposes of the desk they were given.
    VLHelpDeskForumView forum(VLHelpDesk::existing());
    VLHelpDeskKnowledgeBaseView knowledgeBase(VLHelpDesk::existing());
    struct Row {
        VLHelpDeskView *view;
        const char *identifier, *title;
    } rows[] = {{&forum, "forum", "Forum"}, {&knowledgeBase, "knowledgeBase", "Knowledge Base"}};
    for (const Row &row : rows) {
        EXPECT_EQ(row.view->identifier(), QString::fromLatin1(row.identifier));
        EXPECT_EQ(row.view->title(), QString::fromLatin1(row.title));
        EXPECT_TRUE(row.view->isResizable());
        EXPECT_EQ(row.view->minimumHeight(), 100.0);
        // Compares with every placed view, then looks in the toolbar's allowed items as well,
        // since a pane could be offered there without being among the views.
        for (VLHelpDeskView *placed : views)
            EXPECT_NE(placed->identifier(), row.view->identifier());
        EXPECT_FALSE(VLHelpDesk::toolbarAllowedItemIdentifiers().contains(QString::fromLatin1(row.identifier)));
    }
}

TEST_F(VLHelpDeskTest, AResizablePaneComesBackAtItsHeight)
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    // The key is a fixed prefix followed by the pane's title, so changing either would lose the
    // sizes users have stored; the check below spells it out for that reason.
    const QString key = VLHelpDesk::paneFrameKey(QStringLiteral("Release Notes"));
    EXPECT_EQ(key, QStringLiteral("Help Desk View Frame Release Notes"));
    // With nothing stored the pane opens at its least height, the measure for the rest of the
    // test.
    defaults.removeObjectForKey(key);
    VLHelpDesk::openWindow(QStringLiteral("Release Notes"));
    QMainWindow *window = VLHelpDesk::existing()->window();
    const int least = window->height();
    window->resize(window->width(), least + 150);
    // Switching to another pane is what stores the height of the one being left, so this must come
    // between the resize and the look at the defaults.
    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    // Checks that the stored text can be read back as a rectangle, not just that something is
    // there.
    ASSERT_TRUE(VLWindowFrame::rectFromString(defaults.stringForKey(key)));
    // A fixed pane does not take it; the resizable one, opened again, does.
    VLHelpDesk::dispose();
    VLHelpDesk::openWindow(QStringLiteral("Release Notes"));
    EXPECT_EQ(VLHelpDesk::existing()->window()->height(), least + 150);

    // A stored size below the pane's least is raised to it.
    VLHelpDesk::dispose();
    // A stored frame is origin then size, so this one is 590 wide and 10 high; the window must
    // open at the least height measured above and not at 10.
    defaults.setObject(QStringLiteral("{{0, 0}, {590, 10}}"), key);
    VLHelpDesk::openWindow(QStringLiteral("Release Notes"));
    EXPECT_EQ(VLHelpDesk::existing()->window()->height(), least);
    defaults.removeObjectForKey(key);
}

TEST_F(VLHelpDeskTest, TheToolbarOffersTheDebugPaneOnlyWhenAdded)
{
    const QString key = QStringLiteral("Help Desk Toolbar Items");
    // Without a stored list the toolbar falls back to the default set, which the first comparison
    // needs.
    VLDefaults::standardUserDefaults().removeObjectForKey(key);
    VLHelpDesk::openWindow(QStringLiteral("Documentation"));
    // Good until the dispose() further down; after that the test asks existing() again, as the
    // lambda below does each time it runs.
    VLHelpDesk *desk = VLHelpDesk::existing();
    const auto shown = [] {
        QStringList ids;
        // Reads the toolbar itself and not the stored list. Actions without an object name are
        // left out, so the result holds just the named items, in their order.
        for (QAction *item : VLHelpDesk::existing()->window()->findChild<QToolBar *>()->actions())
            if (!item->objectName().isEmpty())
                ids.append(item->objectName());
        return ids;
    };
    EXPECT_EQ(shown(), VLHelpDesk::toolbarDefaultItemIdentifiers());
    // Not on the toolbar, yet its menu title still opens it.
    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    EXPECT_EQ(desk->currentView()->identifier(), QStringLiteral("debug"));

    // Gets the allowed, the default and the present items. It edits its own list; the desk's
    // toolbar changes when the test hands the result to setToolbarItemIdentifiers().
    VLToolbarCustomization dialog(nullptr, VLHelpDesk::toolbarAllowedItemIdentifiers(),
                                  VLHelpDesk::toolbarDefaultItemIdentifiers(), desk->toolbarItemIdentifiers());
    auto *palette = dialog.findChild<QListWidget *>(QStringLiteral("palette"));
    auto *items = dialog.findChild<QListWidget *>(QStringLiteral("toolbarItems"));
    // Finds an entry by the identifier in its user data, not by its visible text; -1 when the
    // palette has none.
    const auto paletteRow = [palette](const QString &id) {
        for (int row = 0; row < palette->count(); ++row)
            if (palette->item(row)->data(Qt::UserRole).toString() == id)
                return row;
        return -1;
    };
    // Makes the last item current, so that what is added goes to the end. The five default items
    // hold rows 0 to 4 and debug goes in at row 5; adding it a second time changes nothing.
    items->setCurrentRow(items->count() - 1);
    palette->setCurrentRow(paletteRow(QStringLiteral("debug")));
    dialog.addSelected();
    dialog.addSelected(); // a pane's item goes in once
    // The two separators follow debug at rows 6 and 7, which shows that the once-only rule does
    // not extend to them.
    palette->setCurrentRow(paletteRow(VLToolbarCustomization::kSeparator));
    dialog.addSelected();
    dialog.addSelected(); // separators as often as wanted
    // Row 5 is debug. Moved up by one it takes row 4 and pushes support down to row 5, which gives
    // the order listed next.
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
    // The new window has to find the chosen order in the defaults, both separators included.
    VLHelpDesk::openWindow(QStringLiteral("Documentation"));
    EXPECT_EQ(VLHelpDesk::existing()->toolbarItemIdentifiers(), chosen);
    // The dialog outlives the desk it was filled from and goes back to the default set it was
    // given when created.
    dialog.useDefaultSet();
    EXPECT_EQ(dialog.identifiers(), VLHelpDesk::toolbarDefaultItemIdentifiers());

    // Stored items it does not know, or twice, are dropped.
    VLDefaults::standardUserDefaults().setObject(
        QVariantList{QStringLiteral("forum"), QStringLiteral("support"), QStringLiteral("support")}, key);
    // The list is stored while the old window is still open, and the next window then reads it:
    // forum is not an allowed item and the second support is a repeat, so of three entries one is
    // left.
    VLHelpDesk::dispose();
    VLHelpDesk::openWindow(QStringLiteral("Documentation"));
    EXPECT_EQ(VLHelpDesk::existing()->toolbarItemIdentifiers(), QStringList{QStringLiteral("support")});
    VLDefaults::standardUserDefaults().removeObjectForKey(key);
}

// --- The feed panes against the stand-in ------------------------------------------------

class HelpDeskPanesServerTest : public HelpDeskServerSuite {
protected:
    // Prepares the server, the site and the stored times before any window opens, as a window asks
    // for its feeds once it is open. A fatal failure here skips the test body, but TearDown still
    // runs.
    void SetUp() override
    {
        ZARVO_REQUIRE_ORACLE(HelpDeskServer::missingTools());
        ASSERT_NE(s_server, nullptr);
        // Comes before the files are served, so that the reset cannot undo them.
        s_server->command({{QStringLiteral("cmd"), QStringLiteral("reset")}});
        VLDefaults &defaults = VLDefaults::standardUserDefaults();
        defaults.setObject(s_server->site().toString(), QString::fromLatin1(VLHelpDeskKey::kSite));
        // The launch check would race the panes' own announcements.
        VLSoftwareUpdate::setChecksAtLaunch(false);
        VLHelpDeskLaunch::markQuit();
        // Worked out after the site is stored, because the addresses are built from it; the files
        // below are then served where the panes will ask for them.
        addresses = VLHelpDeskFeeds::currentAddresses();
        ASSERT_FALSE(addresses.base.isEmpty());
        // Two releases, 99 to be announced and 1 as an older entry. The description is HTML
        // escaped inside the XML and names an image, so a test can see that the notes are shown as
        // text without that image being needed.
        serve(addresses.appCast(),
              "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>"
              "<item><title>Zarvo 99</title><description>&lt;p&gt;Faster &lt;img src=\"https://127.0.0.1:1/x.png\"&gt;&lt;/p&gt;</description>"
              "<enclosure url=\"https://example.org/z\" version=\"99\"/></item>"
              "<item><title>Zarvo 1</title><description>First</description><enclosure url=\"https://example.org/y\" version=\"1\"/></item>"
              "</channel></rss>");
        serve(addresses.documentation(),
              VLPropertyList::toXML(QVariantMap{{QStringLiteral("version"), QStringLiteral("3.1")},
                                                {QStringLiteral("published"), QStringLiteral("Tue, 03 Mar 2026 14:30:00 +0000")}}));
        // The only entry with something to download; the group around it has a title and a time
        // but no address of its own.
        const QVariantMap child{{QStringLiteral("title"), QStringLiteral("Adding files")},
                                {QStringLiteral("published"), QStringLiteral("2026-03-02 10:00:00 +0000")},
                                {QStringLiteral("downloadURL"), QStringLiteral("https://example.org/t/add.mov")}};
        serve(addresses.tutorials(),
              VLPropertyList::toXML(QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("Basics")},
                                                             {QStringLiteral("published"), QStringLiteral("2026-01-10 10:00:00 +0000")},
                                                             {QStringLiteral("items"), QVariantList{child}}}}));
        // Lies between the times in the feeds: the manual is two days newer and the tutorial
        // inside the group one day newer, while the group itself is weeks older. So the manual and
        // the nested tutorial both count as new, and the group alone would not.
        const QString before = QStringLiteral("2026-03-01T00:00:00Z");
        defaults.setObject(before, QString::fromLatin1(VLHelpDeskTutorials::kLastCheckKey));
        defaults.setObject(before, QString::fromLatin1(VLHelpDeskDocumentation::kLastDownloadKey));
    }
    void TearDown() override
    {
        // The window goes first, while the server is still as the test left it, and the reset
        // comes last.
        VLHelpDesk::dispose();
        VLPrompts::setPresenter(nullptr);
        VLDefaults::standardUserDefaults().setObject(QString(), QString::fromLatin1(VLHelpDeskKey::kSite));
        // The pointer is tested because SetUp may have stopped on its being null.
        if (s_server)
            s_server->command({{QStringLiteral("cmd"), QStringLiteral("reset")}});
    }
    static void serve(const QUrl &url, const QByteArray &data) { s_server->serveFile(url, data); }
    // Gathers the prompts' message texts in the order they were shown, so that tests can compare
    // or count them.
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
        // Returns nothing because an ASSERT inside needs a void function. A failure there ends
        // this helper and not the test that called it, which goes on and fails at its own checks.
        VLHelpDesk::openWindow(title);
        ASSERT_TRUE(spinUntil([] { return VLHelpDesk::existing()->feeds()->hasLoaded(); }));
    }

    VLHelpDeskFeeds::Addresses addresses;
};

TEST_F(HelpDeskPanesServerTest, FeedPanesShowTheFeedsAndAnnounceNewThingsOnce)
{
    // Three answers for three prompts: the manual and the tutorials at the first opening, the
    // manual again at the second. Answer 1 turns the offer down, so the manual remains
    // undownloaded.
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1, 1, 1});
    VLPrompts::setPresenter(presenter);
    openAndLoad(QStringLiteral("Tutorials"));
    // Compared as a whole list, so the order counts as well: documentation first, then tutorials,
    // and nothing else.
    EXPECT_EQ(messages(*presenter), (QStringList{QStringLiteral("A documentation update is available"),
                                                 QStringLiteral("New tutorials are available")}));
    EXPECT_EQ(child<QLabel>("versionText")->text(), QStringLiteral("The current version of the documentation is 3.1"));
    EXPECT_TRUE(child<QLabel>("publishedText")->text().contains(QStringLiteral("Mar 03 2026"))) << child<QLabel>("publishedText")->text().toStdString();

    auto *table = child<QTreeWidget>("tutorialTable");
    ASSERT_EQ(table->topLevelItemCount(), 1);
    ASSERT_EQ(table->topLevelItem(0)->childCount(), 1);
    EXPECT_TRUE(table->topLevelItem(0)->isExpanded());
    // The group row has no download address, so selecting it leaves the button disabled; its child
    // has one and enables it.
    table->setCurrentItem(table->topLevelItem(0));
    auto *tutorials = VLHelpDesk::existing()->window()->findChild<VLHelpDeskTutorials *>();
    // Searched inside the tutorials pane, since a search of the whole window would return
    // whichever button of that name it met first.
    EXPECT_FALSE(tutorials->findChild<QPushButton *>(QStringLiteral("downloadButton"))->isEnabled());
    table->setCurrentItem(table->topLevelItem(0)->child(0));
    EXPECT_TRUE(tutorials->findChild<QPushButton *>(QStringLiteral("downloadButton"))->isEnabled());

    // The notes show the feed's HTML and fetch nothing it names.
    VLHelpDesk::openWindow(QStringLiteral("Release Notes"));
    auto *notes = child<QTextBrowser>("notesView");
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->toPlainText().contains(QStringLiteral("Faster")));
    // With openLinks off, a click on a link does not make the browser load its target.
    EXPECT_FALSE(notes->openLinks());

    // The next launch: the tutorials were seen; the manual was still not downloaded.
    VLHelpDesk::dispose();
    // The same presenter goes on collecting, so the counts cover both openings. Showing the
    // tutorials moved their last check forward, hence 1 in all; declining the manual left its
    // download time alone, hence 2.
    openAndLoad(QStringLiteral("Tutorials"));
    EXPECT_EQ(messages(*presenter).count(QStringLiteral("New tutorials are available")), 1);
    EXPECT_EQ(messages(*presenter).count(QStringLiteral("A documentation update is available")), 2);
}

TEST_F(HelpDeskPanesServerTest, CheckForUpdatesAnnouncesWithoutFetchingTheUpdate)
{
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1, 1, 1, 1});
    VLPrompts::setPresenter(presenter);
    openAndLoad(QStringLiteral("Check for Updates"));
    // Waited for separately, because the feeds having loaded does not mean that the update check
    // has raised its prompt. Of the two releases served, 99 is the one named.
    ASSERT_TRUE(spinUntil([&] { return messages(*presenter).contains(QStringLiteral("A new version of Zarvo is available: Zarvo 99")); }));
    EXPECT_EQ(VLHelpDesk::existing()->currentView()->identifier(), QStringLiteral("documentation")); // the pane stays
    EXPECT_NE(child<QLabel>("lastCheckText")->text(), QStringLiteral("Never"));
    // Only the feed was asked for: nothing under the enclosure's address.
    EXPECT_FALSE(VLHelpDesk::existing()->downloader()->isRunning());

    // Turning the schedule off stores 0 and stops it.
    auto *interval = child<QCheckBox>("checkIntervalButton");
    // Checked first so that unchecking is a real change: setChecked signals nothing when the state
    // is already the one asked for.
    interval->setChecked(true);
    EXPECT_TRUE(VLHelpDesk::existing()->updater()->isScheduled());
    interval->setChecked(false);
    EXPECT_FALSE(VLHelpDesk::existing()->updater()->isScheduled());
    EXPECT_EQ(VLHelpDesk::existing()->updater()->scheduledInterval(), 0);
}

// The support pane's new request, ready to submit.
void fillRequest(const QString &email, const QString &body)
{
    auto *category = VLHelpDesk::existing()->window()->findChild<QComboBox *>(QStringLiteral("categoryPopup"));
    // Index 1 exists only once the popup has more than one entry, so this waits for the
    // categories. Should they not come, the ASSERT leaves this function with the fields unfilled.
    ASSERT_TRUE(spinUntil([category] { return category->count() > 1; }));
    category->setCurrentIndex(1);
    VLHelpDesk::existing()->window()->findChild<QLineEdit *>(QStringLiteral("emailText"))->setText(email);
    VLHelpDesk::existing()->window()->findChild<QPlainTextEdit *>(QStringLiteral("bodyText"))->setPlainText(body);
}

bool chainEnds()
{
    // True once the support pane's chain of requests is idle, false if the wait runs out. Call it
    // after the step that starts the chain, since a chain already idle ends the wait at once.
    return spinUntil([] { return !VLHelpDesk::existing()->supportView()->chain()->isBusy(); });
}

// Neither Escape nor the close button takes the sheet away from a request still running,
// and its outcome is shown when it ends.
TEST_F(HelpDeskPanesServerTest, TheSheetStaysUntilTheRequestEnds)
{
    VLPrompts::setPresenter(std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1, 1, 1}));
    // Shortened so that the stalled request gives up after 1.5 seconds, well inside the 20 seconds
    // allowed for the failure title below.
    VLHelpDeskNetwork::setTransferTimeoutMsForTesting(1500);
    openAndLoad(QStringLiteral("Support"));
    fillRequest(QStringLiteral("stall@example.org"), QStringLiteral("The meters stay dark."));
    // Set after the feeds have loaded and the request is filled in, and for "new" alone, so that
    // the stall meets the submission and not the loading before it.
    s_server->fail(QStringLiteral("new"), QStringLiteral("stall"));
    child<QPushButton>("submitButton")->click();
    QDialog *sheet = VLHelpDesk::existing()->sheet()->dialog();
    // Escape and close mean something only once the sheet is up, so the test waits for it.
    ASSERT_TRUE(spinUntil([sheet] { return sheet->isVisible(); }));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());
    // Surviving Escape and close is not enough: the request itself must still be running and not
    // have been cancelled behind the sheet.
    EXPECT_TRUE(VLHelpDesk::existing()->supportView()->chain()->isBusy());
    auto *title = sheet->findChild<QLabel *>(QStringLiteral("progressTitleText"));
    ASSERT_TRUE(spinUntil([title] { return title->text() == QStringLiteral("Submit failed!"); }, 20000));
    EXPECT_TRUE(sheet->isVisible());
    // Once over, it may go.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // The setting is static and outlasts this test, so it goes back to 30 seconds for those that
    // follow.
    VLHelpDeskNetwork::setTransferTimeoutMsForTesting(30000);
}

// A filed request clears only the request's message, a sent response only the response;
// the list refreshed after a submission is the one the search field names.
TEST_F(HelpDeskPanesServerTest, EachTextClearsItsOwnAndTheRefreshSearchesTheSearchField)
{
    VLPrompts::setPresenter(std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1, 1, 1}));
    openAndLoad(QStringLiteral("Support"));
    // The time in milliseconds makes both addresses differ from run to run, so requests filed
    // earlier do not turn up under them.
    const QString listed = QStringLiteral("listed-%1@example.org").arg(QDateTime::currentMSecsSinceEpoch());
    const QString other = QStringLiteral("other-%1@example.org").arg(QDateTime::currentMSecsSinceEpoch());
    auto *body = child<QPlainTextEdit>("bodyText");
    auto *response = child<QPlainTextEdit>("requestResponseText");
    auto *search = child<QLineEdit>("emailSearchText");
    auto *requests = child<QComboBox>("requestPopup");
    // Gives the address in the last list request the server received, or an empty string if none
    // came; this shows what was really asked for, whatever the popup displays.
    const auto lastListed = [] {
        const QList<QJsonObject> lists = s_server->forms(QStringLiteral("list"));
        return lists.isEmpty() ? QString() : lists.last().value(QStringLiteral("sEmail")).toString();
    };

    search->setText(listed);
    child<QPushButton>("findButton")->click();
    ASSERT_TRUE(chainEnds());
    // Here the request's address and the search field are the same, so this round checks the
    // clearing of the texts but cannot tell which address the refresh uses. The second round can.
    fillRequest(listed, QStringLiteral("first request"));
    response->setPlainText(QStringLiteral("a response being written"));
    child<QPushButton>("submitButton")->click();
    ASSERT_TRUE(chainEnds());
    EXPECT_EQ(body->toPlainText(), QString());
    EXPECT_EQ(response->toPlainText(), QStringLiteral("a response being written"));
    EXPECT_EQ(lastListed(), listed);
    ASSERT_TRUE(requests->isEnabled());
    // Kept to show later that a request filed for another address leaves the listed one in place.
    const QString listedRequest = requests->currentText();

    // Filed for another address while the field still shows the first.
    fillRequest(other, QStringLiteral("second request"));
    child<QPushButton>("submitButton")->click();
    ASSERT_TRUE(chainEnds());
    // Now the two differ: the request went out for the other address, yet the list must have been
    // asked for with the one in the search field.
    EXPECT_EQ(lastListed(), listed);
    EXPECT_EQ(search->text(), listed);
    EXPECT_EQ(requests->currentText(), listedRequest);

    // The reverse of the first round: the response is sent while a new request is half written,
    // and the draft must stay.
    body->setPlainText(QStringLiteral("a new request being written"));
    response->setPlainText(QStringLiteral("It works now."));
    child<QPushButton>("updateRequestButton")->click();
    ASSERT_TRUE(chainEnds());
    EXPECT_EQ(response->toPlainText(), QString());
    EXPECT_EQ(body->toPlainText(), QStringLiteral("a new request being written"));
    // The text is checked at the server too, since a field that was cleared does not prove that
    // its contents were sent.
    const QJsonObject answered = s_server->forms(QStringLiteral("update")).last();
    EXPECT_EQ(answered.value(QStringLiteral("tBody")).toString(), QStringLiteral("It works now."));
}

TEST_F(HelpDeskPanesServerTest, TheManualDownloadsWholeOrLeavesNothing)
{
    VLPrompts::setPresenter(std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1, 1, 1}));
    const auto app = VLApplication::sharedApplication();
    // Has to be the very address the pane asks for, which contains the application's name; without
    // a shared application the name falls back to "Zarvo".
    const QUrl manual = addresses.manual(app ? app->name() : QStringLiteral("Zarvo"), QStringLiteral("pdf"));
    // 1 << 20 is 1,048,576 bytes, and the 9 bytes of header make 1,048,585: enough for a slow
    // transfer to be still under way when it is cancelled.
    QByteArray pdf(1 << 20, 'p');
    pdf.prepend("%PDF-1.4\n");
    serve(manual, pdf);
    openAndLoad(QStringLiteral("Documentation"));
    const QString folder = VLHelpDeskDownload::downloadDirectory();
    // Must hold before the target is built: with an empty folder the path would be relative, and
    // the remove below would act in the working directory.
    ASSERT_FALSE(folder.isEmpty());
    const QString target = QDir(folder).filePath(VLHelpDeskDownload::fileNameForURL(manual));
    // Takes away a copy left by an earlier run, so that a file found later can only come from this
    // test.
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
    // Looks for any file with "Manual" in its name, hidden ones included, so that a partial file
    // kept under a temporary name would be found as well.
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
    // All the bytes are compared, so a file cut short or mixed with what the two failed attempts
    // had fetched would not pass.
    EXPECT_EQ(ZarvoTest::readFile(target), pdf);
    EXPECT_NE(defaults.stringForKey(QString::fromLatin1(VLHelpDeskDocumentation::kLastDownloadKey)), lastDownload);
    // The download folder outlasts the test, so the file is taken away again.
    QFile::remove(target);
}

} // namespace
