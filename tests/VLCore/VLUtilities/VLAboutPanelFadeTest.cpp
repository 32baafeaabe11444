// Whether the about panel fades: only where a compositing manager draws the windows
// (under X11, the owner of its selection), unless told.
#include "PrivateX.h"
#include "VLAboutPanel.h"
#include "ZarvoTest.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

TEST(VLAboutPanelFadeTest, FadesOnlyWhereACompositingManagerRuns)
{
    ZARVO_REQUIRE_ORACLE(ZarvoTest::missingPrograms({QStringLiteral("Xvfb")}));
    PrivateX x;
    const QString display = x.start();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display";

    struct Row {
        const char *platform;
        QStringList arguments;
        const char *expected;
    };
    const Row rows[] = {
        {"offscreen", {}, "fade 0\n"},
        {"offscreen", {QStringLiteral("--force"), QStringLiteral("on")}, "fade 1\n"},
        // A bare X server: no manager draws, an opacity below 1 would show nothing.
        {"xcb", {}, "fade 0\n"},
        {"xcb", {QStringLiteral("--manager")}, "fade 1\n"},
        {"xcb", {QStringLiteral("--manager"), QStringLiteral("--force"), QStringLiteral("off")}, "fade 0\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.platform) + " " + row.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QLatin1String(row.platform));
        env.insert(QStringLiteral("DISPLAY"), display);
        probe.setProcessEnvironment(env);
        probe.start(ZarvoTest::builtPath("about-fade-probe"), row.arguments);
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        EXPECT_EQ(probe.readAllStandardOutput(), QByteArray(row.expected));
    }
    // This program is offscreen: no fade unless told.
    EXPECT_FALSE(VLAboutPanel::canFade());
}

} // namespace
