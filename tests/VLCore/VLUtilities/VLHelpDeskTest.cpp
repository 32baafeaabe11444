// The help desk's window offscreen: the Help menu's titles, pane switching, the crash
// offer's prefill, and a copy without a service.
#include "VLHelpDesk.h"
#include "VLHelpDeskLaunch.h"
#include "VLHelpDeskPanes.h"

#include "VLDefaults.h"
#include "VLPrompt.h"
#include "VLUtilitiesCore.h"
#include "ZarvoTest.h"

#include <QCheckBox>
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

} // namespace
