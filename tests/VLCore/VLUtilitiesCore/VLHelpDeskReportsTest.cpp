// The two offers to report: after a run that never quit, and for exceptions that reach
// the event loop (one alert at a time; the others only logged).
#include "VLHelpDeskLaunch.h"
#include "VLHelpDeskReports.h"

#include "VLApplicationLog.h"
#include "VLPrompt.h"
#include "ZarvoTest.h"

#include <QFile>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

class HelpDeskReportsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        VLPrompts::setPresenter(nullptr);
        VLHelpDeskReports::setCrashReportHandler({});
        VLHelpDeskReports::setApplicationErrorHandler({});
        VLHelpDeskLaunch::markQuit();
    }
};

TEST_F(HelpDeskReportsTest, TheCrashOfferComesOnceAfterARunThatNeverQuit)
{
    struct Row {
        bool neverQuit;
        int answer;
        int offers, reports;
    } rows[] = {{false, 0, 0, 0}, {true, 1, 1, 0}, {true, 0, 1, 1}};
    for (const Row &row : rows) {
        auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{row.answer});
        VLPrompts::setPresenter(presenter);
        int reports = 0;
        VLHelpDeskReports::setCrashReportHandler([&] { ++reports; });
        VLHelpDeskLaunch::markQuit();
        if (row.neverQuit)
            VLHelpDeskLaunch::checkAndMark(); // the run that crashed
        EXPECT_EQ(VLHelpDeskReports::checkForCrash(), row.neverQuit);
        EXPECT_EQ(int(presenter->shown().size()), row.offers);
        EXPECT_EQ(reports, row.reports);
        if (row.offers)
            EXPECT_EQ(presenter->shown().front().buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
        // This run is marked; a second check in it would offer again only after a crash.
        EXPECT_TRUE(QFile::exists(VLHelpDeskLaunch::launchFilePath()));
    }
}

TEST_F(HelpDeskReportsTest, AnExceptionIsLoggedAndOfferedOneAlertAtATime)
{
    ASSERT_TRUE(VLApplicationLog::create());
    // "Yes" to the first offer, "No" to the second.
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0, 1});
    QStringList reasons;
    VLHelpDeskReports::setApplicationErrorHandler([&](const QString &reason, const QString &trace) {
        reasons.append(reason);
        EXPECT_FALSE(trace.isEmpty());
    });
    // A second exception while the first alert is up is logged, not offered.
    bool nested = false;
    presenter->whileShown = [&] {
        if (nested)
            return;
        nested = true;
        VLHelpDeskReports::exceptionReachedEventLoop(std::make_exception_ptr(std::out_of_range("second")));
    };
    VLPrompts::setPresenter(presenter);
    VLHelpDeskReports::exceptionReachedEventLoop(std::make_exception_ptr(std::runtime_error("first")));
    VLHelpDeskReports::exceptionReachedEventLoop(std::make_exception_ptr(42));
    VLApplicationLog::dispose();

    ASSERT_EQ(presenter->shown().size(), 2u);
    EXPECT_EQ(presenter->shown().front().messageText,
              QStringLiteral("An application error occurred. Do you want to report this to the HelpDesk?"));
    EXPECT_EQ(reasons, QStringList{QStringLiteral("std::runtime_error: first")});
    const QString log = QString::fromUtf8(ZarvoTest::readFile(VLApplicationLog::logFilePath()));
    EXPECT_TRUE(log.contains(QStringLiteral("std::runtime_error: first")));
    EXPECT_TRUE(log.contains(QStringLiteral("std::out_of_range: second")));
    EXPECT_TRUE(log.contains(QStringLiteral("int")));
}

} // namespace
