// The Add to List panel in the real program on a private X server: Ctrl+O opens it, a path
// typed into its folder field chooses a sox-made file, Play reads Stop while the preview
// plays on the null device beside the window's own stream, Stop, and Open adds the file.
#include "ZVAppTestSupport.h"
#include "ZVXSession.h"

#include "ZarvoTest.h"

#include "VLPaths.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

bool hasText(const QJsonObject &widget, const QString &text)
{
    return widget.value(QStringLiteral("text")).toString() == text;
}

} // namespace

TEST(ZVOpenPanelRealWindowTest, AddToListChoosesPlaysStopsAndAdds)
{
    ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox");
    ZARVO_REQUIRE_PYTHON_MODULE("plistlib");
    ZVAppTest::isolateFolders(QStringLiteral("xvfb-openpanel"));
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("samples"));
    const QString wav = dir + QStringLiteral("/pad.wav");
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "4",
                                                     "sine", "220", "gain", "-12"})
                  .exitCode,
              0);

    ZVAppTest::XSession x;
    ASSERT_TRUE(x.start()) << x.error().toStdString();
    ASSERT_TRUE(x.launch()) << x.error().toStdString();
    ASSERT_TRUE(x.key(QStringLiteral("ctrl+o")));
    const auto panel = x.run(QStringLiteral("xdotool"),
                             {"search", "--sync", "--onlyvisible", "--name", "^Open$"});
    const QString window = QString::fromLatin1(panel.out).split(QLatin1Char('\n')).value(0).trimmed();
    ASSERT_FALSE(window.isEmpty()) << "the panel did not open";
    x.xdo({"windowfocus", "--sync", window});

    ASSERT_TRUE(x.click(QStringLiteral("pathField")));
    ASSERT_TRUE(x.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(x.type(wav));
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    const bool described =
        x.waitForWidget(QStringLiteral("TLength"), [](const QJsonObject &w) { return hasText(w, "4.000s"); });
    if (!described)
        x.screenshot(QStringLiteral("zarvo-open-panel-failed.png"));
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("TLength"), [](const QJsonObject &w) { return hasText(w, "4.000s"); }))
        << "the chosen file is described";
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("TRate"), [](const QJsonObject &w) { return hasText(w, "48 kHz"); }));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("BPlay"),
                                [](const QJsonObject &w) { return w.value(QStringLiteral("enabled")).toBool(); }));

    ASSERT_TRUE(x.click(QStringLiteral("BPlay")));
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("BPlay"), [](const QJsonObject &w) { return hasText(w, "Stop"); }))
        << "Play reads Stop while it plays";
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-open-panel.png")));
    // Not the centre again: xdotool's synced move to where the pointer already is waits
    // for a motion that never comes.
    ASSERT_TRUE(x.click(QStringLiteral("BPlay"), 1, QPoint(10, 10)));
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("BPlay"), [](const QJsonObject &w) { return hasText(w, "Play"); }))
        << "Stop stops";

    ASSERT_TRUE(x.click(QStringLiteral("openButton")));
    EXPECT_TRUE(ZVAppTest::XSession::waitFor(
        [] { return ZarvoTest::readFile(VLPaths::logFile()).contains("file list: 1 rows"); }, 20000))
        << ZarvoTest::readFile(VLPaths::logFile()).toStdString();
    x.xdo({"search", "--sync", "--onlyvisible", "--name", "^Zarvo$", "windowfocus", "--sync"});
    ASSERT_TRUE(x.quit()) << x.error().toStdString() << " exit " << x.process().exitCode() << "\n"
                          << x.process().readAllStandardError().toStdString();

    const QVariantMap saved = ZVAppTest::readDefaultsWithPlistlib(VLPaths::defaultsFile());
    EXPECT_EQ(ZVAppTest::savedEntryPaths(saved), QStringList{wav}) << "Open added the file";
}
