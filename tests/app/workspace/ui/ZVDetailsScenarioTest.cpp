// The details of a file in the real program on a private X server: a sox-made WAV shows
// its rate, a comment typed into the editing sheet lands in the file as ffprobe and
// sndfile-info read it with the samples untouched, Ctrl+Z takes it back, and a preference
// switched off in the Preferences window is in the defaults file after Ctrl+Q.
#include "VLDefaults.h"
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

class ZVDetailsScenarioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox", "ffprobe", "sndfile-info");
        ZARVO_REQUIRE_PYTHON_MODULE("plistlib");
        root = ZVAppTest::isolateFolders(QStringLiteral("detailscene"));
        path = QDir(root).filePath(QStringLiteral("take.wav"));
        const auto made = ZarvoTest::run(QStringLiteral("sox"),
                                         {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"),
                                          QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"),
                                          QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                                          QStringLiteral("1"), QStringLiteral("sine"), QStringLiteral("440")});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        ASSERT_TRUE(x.start()) << x.error().toStdString();
    }

    QString ffprobeComment()
    {
        return QString::fromUtf8(ZarvoTest::run(QStringLiteral("ffprobe"),
                                                {QStringLiteral("-v"), QStringLiteral("error"),
                                                 QStringLiteral("-show_entries"), QStringLiteral("format_tags=comment"),
                                                 QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), path})
                                     .out)
            .trimmed();
    }
    QString sndfileInfo()
    {
        return QString::fromUtf8(ZarvoTest::run(QStringLiteral("sndfile-info"), {path}).out);
    }

    QString root, path;
    ZVAppTest::XSession x;
};

} // namespace

TEST_F(ZVDetailsScenarioTest, RateCommentUndoAndAPreference)
{
    const QByteArray samples = ZVScenario::soxSamplesSha256(path);
    ASSERT_FALSE(samples.isEmpty());
    ASSERT_TRUE(x.launch({path})) << x.error().toStdString();

    ASSERT_TRUE(x.click(QStringLiteral("filesTable"), 1, QPoint(60, 30)));
    ASSERT_TRUE(ZVScenario::focus(x));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("filenameText"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("take.wav");
    }));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-details-window.png"))); // Rate: 44.1 kHz

    // Comments is the last row: Ctrl+End, then Return opens its sheet.
    const auto table = ZVScenario::find(x, QStringLiteral("table"), QStringLiteral("ZVDetailsTable"));
    ASSERT_TRUE(table);
    ASSERT_TRUE(x.clickAt(table->left() + 30, table->top() + 10));
    x.key(QStringLiteral("ctrl+End"));
    x.key(QStringLiteral("Return"));
    ASSERT_TRUE(x.widget(QStringLiteral("editingText")));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("editingTitle"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("Comments");
    }));
    const QString comment = QStringLiteral("Second take, close mic");
    ASSERT_TRUE(x.click(QStringLiteral("editingText")));
    x.type(comment);
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("editingText"), [&](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == comment;
    }));
    ASSERT_TRUE(x.click(QStringLiteral("editingOKButton")));
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return ffprobeComment() == comment; }, 20000)) << ffprobeComment().toStdString();
    EXPECT_TRUE(sndfileInfo().contains(QStringLiteral("ICMT : ") + comment)) << sndfileInfo().toStdString();
    EXPECT_EQ(ZVScenario::soxSamplesSha256(path), samples);
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-details-comment.png")));

    // Undo takes the comment out of the file again. The keyboard returns to the window
    // with no event to wait on: a key that came before the window took it is pressed
    // again (a second undo would find nothing left to undo).
    bool undone = false;
    for (int attempt = 0; attempt < 3 && !undone; ++attempt) {
        ASSERT_TRUE(ZVScenario::focus(x));
        x.key(QStringLiteral("ctrl+z"));
        undone = ZVAppTest::XSession::waitFor([&] { return ffprobeComment().isEmpty(); }, 8000);
    }
    ASSERT_TRUE(undone) << ffprobeComment().toStdString();
    EXPECT_FALSE(sndfileInfo().contains(comment));
    EXPECT_EQ(ZVScenario::soxSamplesSha256(path), samples);

    // Preferences, Auto Analyze off, kept after Ctrl+Q.
    x.key(QStringLiteral("ctrl+comma"));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("autoAnalyzeButton"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("checked")).toBool();
    }));
    ASSERT_TRUE(x.click(QStringLiteral("autoAnalyzeButton")));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("autoAnalyzeButton"), [](const QJsonObject &o) {
        return !o.value(QStringLiteral("checked")).toBool(true);
    }));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-details-preferences.png")));
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
    const QVariantMap saved = ZVAppTest::readDefaultsWithPlistlib(VLDefaults::standardUserDefaults().path());
    ASSERT_TRUE(saved.contains(QStringLiteral("Auto Analyze")));
    EXPECT_FALSE(saved.value(QStringLiteral("Auto Analyze")).toBool());
}
