// Scripts driving the real program on a private X server: zarvo-script lists and changes
// the files of the open window, a second command meanwhile is refused as busy, and the
// Scripts menu's "Reverse Selected" reverses the selected file. Files against sox.
#include "VLDefaults.h"
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kFiles = 6;
constexpr int kRunMs = 180000;

class ZVScriptScenarioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox");
        root = ZVAppTest::isolateFolders(QStringLiteral("scriptscene"));
        VLDefaults::standardUserDefaults().setBool(false, QStringLiteral("Auto Analyze"));
        ASSERT_TRUE(VLDefaults::standardUserDefaults().synchronize());
        dir = QDir(root).filePath(QStringLiteral("kit"));
        ASSERT_TRUE(QDir().mkpath(dir));
        // Long enough that a run is still going when the second command comes.
        files = ZVScenario::soxTones(dir, kFiles, 20);
        ASSERT_EQ(files.size(), kFiles);
        ASSERT_TRUE(x.start()) << x.error().toStdString();
    }

    QProcess *startScript(const QString &body)
    {
        auto *p = new QProcess();
        m_processes.emplace_back(p);
        p->setProcessEnvironment(x.env());
        p->setWorkingDirectory(dir);
        p->start(QFileInfo(ZVAppTest::programPath()).absolutePath() + QStringLiteral("/zarvo-script"),
                 {QStringLiteral("-")});
        p->write(QStringLiteral("tell application \"Zarvo\"\n%1\nend tell\n").arg(body).toUtf8());
        // Without an event loop here, the text reaches the runner only when written out now.
        EXPECT_TRUE(p->waitForBytesWritten(10000));
        p->closeWriteChannel();
        return p;
    }
    static bool finished(QProcess *p, int ms = kRunMs) { return p->waitForFinished(ms); }

    QString root, dir;
    QStringList files;
    ZVAppTest::XSession x;

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(ZVScriptScenarioTest, ScriptsDriveTheOpenWindow)
{
    ASSERT_TRUE(x.launch(files));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("filesTableInfoText"), [](const QJsonObject &w) {
        return w.value(QStringLiteral("text")).toString() == QStringLiteral("6 items");
    }, 30000));

    QProcess *names = startScript(QStringLiteral("get name of entries"));
    ASSERT_TRUE(finished(names));
    EXPECT_EQ(names->exitCode(), 0) << names->readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(names->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(),
              kFiles);

    const auto before = ZarvoTest::soxDecoded(files[0], 2);
    QProcess *gain = startScript(QStringLiteral("change gain entries level -6"));
    // The second command while the first waits for its run.
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] {
        QProcess *busy = startScript(QStringLiteral("set undo enabled to yes"));
        if (!finished(busy, 60000))
            return false;
        // Sent before the first command arrived, it simply runs; try again.
        return busy->exitCode() == 1 &&
               QString::fromUtf8(busy->readAllStandardError()).contains(QStringLiteral("Script Busy Error (8)"));
    }, 30000));
    ASSERT_TRUE(finished(gain));
    EXPECT_EQ(gain->exitCode(), 0) << gain->readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(gain->readAllStandardOutput()).count(QLatin1Char('\n')), kFiles);
    const auto after = ZarvoTest::soxDecoded(files[0], 2);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_EQ(after[0].size(), before[0].size());
    const double factor = std::pow(10.0, -6.0 / 20.0);
    for (size_t i = 0; i < before[0].size(); i += 4099)
        EXPECT_NEAR(after[0][i], before[0][i] * factor, 2.0 / 32768) << i;
    x.screenshot(QStringLiteral("zarvo-script-gain.png"));

    // The Scripts menu (the seeded scripts, by name: "Convert Selected to WAVE", "Reverse
    // Selected") on the first row.
    ASSERT_TRUE(ZVScenario::selectFirstRow(x, QStringLiteral("1 of 6 selected")));
    const QString oracle = QDir(ZarvoTest::makeTempDir(QStringLiteral("oracle"))).filePath(QStringLiteral("r.wav"));
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {files[0], oracle, QStringLiteral("reverse")}).exitCode, 0);
    const auto expected = ZarvoTest::soxDecoded(oracle, 2);
    ASSERT_TRUE(ZVScenario::menuCommand(x, 6, 2));
    EXPECT_TRUE(ZVAppTest::XSession::waitFor([&] { return ZarvoTest::soxDecoded(files[0], 2) == expected; }, kRunMs));
    x.screenshot(QStringLiteral("zarvo-script-menu.png"));
    EXPECT_TRUE(ZVScenario::quit(x)) << x.process().exitCode() << " "
                                     << x.process().readAllStandardError().right(3000).toStdString();
}

} // namespace
