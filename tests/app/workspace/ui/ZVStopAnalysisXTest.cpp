// The real program on Xvfb: Stop clicked in the toolbar while the analysis that follows
// adding a folder runs. Files analysed before the click carry their record, the rest are
// left byte for byte as they were (sha256sum), every one still reads as sox wrote it
// (soxi), and the window is looked at in a screenshot.
#include "ZVAppTestSupport.h"
#include "ZVXSession.h"

#include "ZarvoTest.h"

#include "VLDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>

namespace {

std::map<QString, QString> digests(const QStringList &paths)
{
    std::map<QString, QString> out;
    const auto r = ZarvoTest::run(QStringLiteral("sha256sum"), paths);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QByteArray &line : r.out.split('\n')) {
        const qsizetype gap = line.indexOf("  ");
        if (gap > 0)
            out[QString::fromUtf8(line.mid(gap + 2))] = QString::fromLatin1(line.left(gap));
    }
    return out;
}

} // namespace

TEST(ZVStopAnalysisXTest, StopClickedWhileTheAnalysisRuns)
{
    ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "convert", "sox", "soxi", "sha256sum");
    ZVAppTest::isolateFolders(QStringLiteral("stopx"));
    ZVAppTest::XSession x;
    ASSERT_TRUE(x.start()) << x.error().toStdString();

    // Many files of a few seconds: the analysis is still going when the click lands.
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("library"));
    const QString first = dir + QStringLiteral("/take000.wav");
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                     QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                                     QStringLiteral("16"), first, QStringLiteral("synth"),
                                                     QStringLiteral("3"), QStringLiteral("sine"), QStringLiteral("220-880")})
                  .exitCode,
              0);
    const int count = 150;
    QStringList paths{first};
    for (int i = 1; i < count; ++i) {
        paths << dir + QStringLiteral("/take%1.wav").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(QFile::copy(first, paths.back()));
    }
    const QString samples = ZarvoTest::soxi(QStringLiteral("-s"), first);
    ASSERT_FALSE(samples.isEmpty());
    const auto before = digests(paths);

    // Without a window manager the collections panel would lie over the toolbar's right
    // end, where Run/Stop is.
    VLDefaults::standardUserDefaults().setObject(false, QStringLiteral("Collections Open"));
    ASSERT_TRUE(VLDefaults::standardUserDefaults().synchronize());
    ASSERT_TRUE(x.launch({dir})) << x.error().toStdString();
    const auto says = [](const char *text) {
        return [text](const QJsonObject &o) { return o.value(QStringLiteral("text")).toString() == QLatin1String(text); };
    };
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("ZVRunButton"), says("Stop"), 60000)) << "no analysis began";
    // The click once the first file has its record, so that it surely lands mid-run.
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return digests({first}).at(first) != before.at(first); }, 60000));
    ASSERT_TRUE(x.click(QStringLiteral("ZVRunButton")));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("ZVRunButton"), says("Run"), 30000)) << "the analysis did not stop";
    EXPECT_TRUE(x.screenshot(ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-stop-analysis.png")));
    ASSERT_TRUE(x.quit()) << x.error().toStdString();

    const auto after = digests(paths);
    int analysed = 0;
    for (const QString &p : paths) {
        if (after.at(p) != before.at(p))
            ++analysed;
        EXPECT_EQ(ZarvoTest::soxi(QStringLiteral("-s"), p), samples) << p.toStdString();
    }
    EXPECT_GT(analysed, 0) << "the click landed before any file was analysed";
    EXPECT_LT(analysed, count) << "the analysis ran to its end: Stop did nothing";
}
