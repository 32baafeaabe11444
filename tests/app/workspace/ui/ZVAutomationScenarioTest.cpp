// zarvo-automation against the real program on a private X server: a chain's new entries
// appear in the open window (looked at in a screenshot); a chain whose first step is
// stopped with the toolbar's Stop ends there, with Zarvo's stop error and exit code 1, and
// its second step never runs.
#include "VLDefaults.h"
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int kFiles = 6;
constexpr int kRunMs = 180000;

class ZVAutomationScenarioTest : public ::testing::Test {
protected:
    void SetUp() override { ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox"); }

    // kFiles sox-made tones of `seconds`, in the list of a Zarvo on the X server.
    void launchWith(int seconds)
    {
        root = ZVAppTest::isolateFolders(QStringLiteral("automationscene"));
        VLDefaults::standardUserDefaults().setBool(false, QStringLiteral("Auto Analyze"));
        // Without a window manager the collections panel would lie over Run/Stop.
        VLDefaults::standardUserDefaults().setObject(false, QStringLiteral("Collections Open"));
        ASSERT_TRUE(VLDefaults::standardUserDefaults().synchronize());
        dir = QDir(root).filePath(QStringLiteral("kit"));
        out = QDir(root).filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_TRUE(QDir().mkpath(out));
        files = ZVScenario::soxTones(dir, kFiles, seconds);
        ASSERT_EQ(files.size(), kFiles);
        ASSERT_TRUE(x.start()) << x.error().toStdString();
        ASSERT_TRUE(x.launch(files));
        ASSERT_TRUE(listShows(kFiles));
    }

    bool listShows(int items, int ms = 30000)
    {
        return x.waitForWidget(QStringLiteral("filesTableInfoText"), [items](const QJsonObject &w) {
            return w.value(QStringLiteral("text")).toString() == QStringLiteral("%1 items").arg(items);
        }, ms);
    }

    // Starts `zarvo-automation chain` on a document of these steps (plist dictionaries).
    void startChain(const QString &steps)
    {
        const QString chain = QDir(root).filePath(QStringLiteral("steps.plist"));
        ZarvoTest::writeFile(chain, (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                    "<plist version=\"1.0\">\n<array>\n") +
                                     steps + QStringLiteral("</array>\n</plist>\n"))
                                        .toUtf8());
        run.setProcessEnvironment(x.env());
        run.start(QFileInfo(ZVAppTest::programPath()).absolutePath() + QStringLiteral("/zarvo-automation"),
                  {QStringLiteral("chain"), chain});
    }

    static std::function<bool(const QJsonObject &)> says(const char *text)
    {
        return [text](const QJsonObject &o) { return o.value(QStringLiteral("text")).toString() == QLatin1String(text); };
    }

    QString root, dir, out;
    QStringList files;
    ZVAppTest::XSession x;
    QProcess run;
};

TEST_F(ZVAutomationScenarioTest, ChainsNewEntriesShowInTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(launchWith(1));
    startChain(QStringLiteral(R"(  <dict><key>bundle</key><string>ConvertFormatAction</string><key>parameters</key><dict>
    <key>source</key><integer>0</integer><key>format</key><string>AIFF</string>
    <key>addToList</key><true/><key>directory</key><string>%1</string></dict></dict>
  <dict><key>bundle</key><string>RenameAction</string><key>parameters</key><dict>
    <key>source</key><integer>2</integer><key>expression</key><string>kit_/Name/./Extension/</string></dict></dict>
  <dict><key>bundle</key><string>SetPropertyAction</string><key>parameters</key><dict>
    <key>source</key><integer>2</integer><key>key</key><string>meta name</string><key>value</key><string>Kit</string></dict></dict>
)")
                   .arg(out));
    ASSERT_TRUE(run.waitForFinished(kRunMs));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    EXPECT_EQ(run.readAllStandardOutput().count('\n'), kFiles);
    // The sources and the renamed AIFF copies.
    EXPECT_TRUE(listShows(2 * kFiles));
    for (int i = 1; i <= kFiles; ++i)
        EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("kit_tone%1.aif").arg(i)))) << i;
    x.screenshot(QStringLiteral("zarvo-automation-chain.png"));
    EXPECT_TRUE(ZVScenario::quit(x)) << x.process().exitCode() << " "
                                     << x.process().readAllStandardError().right(3000).toStdString();
}

TEST_F(ZVAutomationScenarioTest, StopInTheFirstStepEndsTheChain)
{
    // Long enough that the export is still going when Stop is clicked.
    ASSERT_NO_FATAL_FAILURE(launchWith(40));
    startChain(QStringLiteral(R"(  <dict><key>bundle</key><string>ExportAsOggVorbisAction</string><key>parameters</key><dict>
    <key>source</key><integer>0</integer><key>directory</key><string>%1</string></dict></dict>
  <dict><key>bundle</key><string>RenameAction</string><key>parameters</key><dict>
    <key>source</key><integer>0</integer><key>expression</key><string>renamed_/Name/./Extension/</string></dict></dict>
)")
                   .arg(out));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("ZVRunButton"), says("Stop"), 60000)) << "the export did not begin";
    ASSERT_TRUE(x.click(QStringLiteral("ZVRunButton")));
    ASSERT_TRUE(run.waitForFinished(kRunMs));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    EXPECT_EQ(run.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("step 1 (ExportAsOggVorbisAction)"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("stopped"))) << err.toStdString();
    EXPECT_TRUE(run.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("ZVRunButton"), says("Run"), 30000));
    x.screenshot(QStringLiteral("zarvo-automation-stopped.png"));

    // The rename of every entry never ran: each name is as it was.
    for (const QString &folder : {dir, out}) {
        const QStringList names = QDir(folder).entryList(QDir::Files);
        EXPECT_TRUE(names.filter(QStringLiteral("renamed_")).isEmpty()) << names.join(QLatin1Char(' ')).toStdString();
    }
    for (const QString &path : files)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_LT(QDir(out).entryList(QDir::Files).size(), kFiles) << "the stop came after the export";
    EXPECT_TRUE(ZVScenario::quit(x)) << x.process().exitCode() << " "
                                     << x.process().readAllStandardError().right(3000).toStdString();
}

} // namespace
