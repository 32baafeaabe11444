// zarvo-automation against the real program on a private X server: a chain's new entries
// appear in the open window (looked at in a screenshot); a chain whose first step is
// stopped with the toolbar's Stop ends there, with Zarvo's stop error and exit code 1, and
// its second step never runs; a chain whose first step makes nothing ends there with the
// reason; a run answers the files it made, and a relative folder is the caller's.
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
#include <tuple>

namespace {

constexpr int kFiles = 6;
constexpr int kRunMs = 180000;

class ZVAutomationScenarioTest : public ::testing::Test {
protected:
    void SetUp() override { ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox"); }

    // kFiles sox-made tones of `seconds`, in the list of a Zarvo on the X server (or their
    // folder, as one folder entry).
    void launchWith(int seconds, bool asFolder = false)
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
        ASSERT_TRUE(x.launch(asFolder ? QStringList{dir} : files));
        ASSERT_TRUE(listShows(asFolder ? 1 : kFiles));
    }

    // zarvo-automation with these arguments, run to its end from `folder`: exit status,
    // standard output, standard error.
    std::tuple<int, QString, QString> automation(const QStringList &arguments, const QString &folder)
    {
        QProcess p;
        p.setProcessEnvironment(x.env());
        p.setWorkingDirectory(folder);
        p.start(QFileInfo(ZVAppTest::programPath()).absolutePath() + QStringLiteral("/zarvo-automation"), arguments);
        EXPECT_TRUE(p.waitForFinished(kRunMs));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
                QString::fromUtf8(p.readAllStandardError()).trimmed()};
    }

    bool listShows(int items, int ms = 30000)
    {
        return x.waitForWidget(QStringLiteral("filesTableInfoText"), [items](const QJsonObject &w) {
            return w.value(QStringLiteral("text")).toString() ==
                   (items == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(items));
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

// The new user's chain: Convert Format of the selected entries (none) with "add to list",
// then Rename of its results. It ends after step 1 with the reason and exit 1; step 2 is
// never compiled or sent.
TEST_F(ZVAutomationScenarioTest, ChainStepThatMadeNothingEndsIt)
{
    ASSERT_NO_FATAL_FAILURE(launchWith(1));
    startChain(QStringLiteral(R"(  <dict><key>bundle</key><string>ConvertFormatAction</string><key>parameters</key><dict>
    <key>source</key><integer>1</integer><key>addToList</key><true/></dict></dict>
  <dict><key>bundle</key><string>RenameAction</string><key>parameters</key><dict>
    <key>source</key><integer>2</integer><key>expression</key><string>kit_/Name/./Extension/</string></dict></dict>
)"));
    ASSERT_TRUE(run.waitForFinished(kRunMs));
    const QString err = QString::fromUtf8(run.readAllStandardError()).trimmed();
    EXPECT_EQ(run.exitCode(), 1) << err.toStdString();
    EXPECT_EQ(err, QDir(root).filePath(QStringLiteral("steps.plist")) +
                       QStringLiteral(": step 1 (ConvertFormatAction) made no entries"));
    EXPECT_TRUE(run.readAllStandardOutput().isEmpty());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), kFiles);
    EXPECT_TRUE(listShows(kFiles));
    EXPECT_TRUE(ZVScenario::quit(x)) << x.process().readAllStandardError().right(3000).toStdString();
}

// With a file inside a folder entry selected, a run to new files answers what it made
// (--json); a relative folder is taken against the caller's folder; a missing one is named.
TEST_F(ZVAutomationScenarioTest, RunsAnswerWhatTheyMadeWhereTheCallerSaid)
{
    ASSERT_NO_FATAL_FAILURE(launchWith(1, true));
    ASSERT_TRUE(ZVScenario::selectFirstRow(x, QStringLiteral("1 of 1 selected")));
    ASSERT_TRUE(ZVScenario::focus(x));
    x.key(QStringLiteral("Right"));
    x.key(QStringLiteral("Down"));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("filesTableInfoText"), says("1 of 7 selected"), 30000));

    const struct {
        const char *name;
        QStringList arguments;
        int code;
        QString made;    // the file that must exist afterwards
        QString output;  // what the output holds
    } rows[] = {
        {"to a new file beside the source",
         {QStringLiteral("run"), QStringLiteral("ConvertFormatAction"), QStringLiteral("-p"), QStringLiteral("toNewFile:bool=yes"),
          QStringLiteral("--json")},
         0, QDir(dir).filePath(QStringLiteral("tone1.aif")), QStringLiteral("\"value\":\"tone1.aif\"")},
        {"to a folder relative to the caller",
         {QStringLiteral("run"), QStringLiteral("ConvertFormatAction"), QStringLiteral("-p"), QStringLiteral("directory=out")},
         0, QDir(out).filePath(QStringLiteral("tone1.aif")), QStringLiteral("entry \"tone1.aif\"")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto [code, output, err] = automation(row.arguments, root);
        EXPECT_EQ(code, row.code) << err.toStdString();
        EXPECT_TRUE(QFileInfo::exists(row.made)) << row.made.toStdString();
        EXPECT_TRUE(output.contains(row.output)) << output.toStdString();
    }
    const auto [code, output, err] = automation({QStringLiteral("run"), QStringLiteral("ConvertFormatAction"),
                                                 QStringLiteral("-p"), QStringLiteral("directory=nowhere")},
                                                root);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains(QStringLiteral("The file \u201C%1\u201D does not exist. (-43)")
                                 .arg(QDir(root).filePath(QStringLiteral("nowhere")))))
        << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(root).filePath(QStringLiteral("nowhere"))));
    x.screenshot(QStringLiteral("zarvo-automation-made.png"));
    EXPECT_TRUE(ZVScenario::quit(x)) << x.process().readAllStandardError().right(3000).toStdString();
}

} // namespace
