// The preferences window and the details panel on a real X server (Xvfb), through a
// probe program that shows each alone: clicks and keys by xdotool, a screenshot of
// each, the results read by plistlib, ffprobe, sndfile-info and sox.
#include "ZVAppTestSupport.h"
#include "ZVXSession.h"

#include "VLPaths.h"
#include "ZarvoTest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class ProbeOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox", "ffprobe", "sndfile-info");
        ZARVO_REQUIRE_PYTHON_MODULE("plistlib");
        root = ZVAppTest::isolateFolders(QStringLiteral("probe-x"));
        ASSERT_TRUE(session.start(QStringLiteral("1024x768"))) << session.error().toStdString();
        env = session.env();
        QFile::remove(VLPaths::defaultsFile());
    }
    void TearDown() override
    {
        if (probe.state() != QProcess::NotRunning) {
            probe.kill();
            probe.waitForFinished(5000);
        }
    }

    // What the process printed, once it printed `lines` lines (or 30 s passed).
    static QByteArray readLines(QProcess &p, int lines)
    {
        QByteArray out;
        for (QElapsedTimer t; out.count('\n') < lines && (!t.isValid() || t.elapsed() < 30000);) {
            if (!t.isValid())
                t.start();
            p.waitForReadyRead(500);
            out += p.readAllStandardOutput();
        }
        return out;
    }
    int x(const QString &program, const QStringList &args) { return session.run(program, args).exitCode; }
    // The probe started with `args`; its printed lines, each split into words.
    QList<QStringList> startProbe(const QStringList &args, int lines)
    {
        probe.setProcessEnvironment(env);
        probe.start(ZarvoTest::builtPath("preferencesProbe"), args);
        EXPECT_TRUE(probe.waitForStarted(10000));
        QList<QStringList> printed;
        for (const QByteArray &line : readLines(probe, lines).trimmed().split('\n'))
            printed.append(QString::fromUtf8(line).split(QLatin1Char(' ')));
        return printed;
    }
    void click(const QStringList &point, int count = 1)
    {
        ASSERT_EQ(point.size(), 3);
        EXPECT_TRUE(session.clickAt(point[1].toInt(), point[2].toInt(), count));
    }
    // A screenshot of the whole screen, kept beside the test program for a person to see.
    void screenshot(const QString &name)
    {
        QThread::msleep(400);
        EXPECT_TRUE(session.screenshot(name));
    }
    void quit()
    {
        // No window manager under Xvfb: the window under the pointer takes the keys.
        EXPECT_EQ(x("xdotool", {"key", "--clearmodifiers", "ctrl+q"}), 0);
        ASSERT_TRUE(probe.waitForFinished(30000)) << "did not quit";
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    }

    QString root;
    ZVAppTest::XSession session;
    QProcessEnvironment env;
    QProcess probe;
};

TEST_F(ProbeOnX, PreferencesClickTurnsAutoAnalyzeOffAndQuitWritesIt)
{
    const auto printed = startProbe({}, 1);
    ASSERT_EQ(printed.size(), 1);
    ASSERT_EQ(printed[0].value(0), "autoAnalyzeButton") << probe.readAllStandardError().toStdString();
    click(printed[0]);
    screenshot("zarvo-preferences.png");
    quit();
    const QVariantMap saved = ZVAppTest::readDefaultsWithPlistlib(VLPaths::defaultsFile());
    ASSERT_TRUE(saved.contains(QStringLiteral("Auto Analyze")));
    EXPECT_EQ(saved.value(QStringLiteral("Auto Analyze")).typeId(), QMetaType::Bool);
    EXPECT_FALSE(saved.value(QStringLiteral("Auto Analyze")).toBool());
}

TEST_F(ProbeOnX, DetailsSheetWritesTheCommentAndUndoRestoresIt)
{
    const QString wav = QDir(root).filePath("stereo.wav");
    ASSERT_EQ(ZarvoTest::run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.5", "sine", "440"})
                  .exitCode,
              0);
    auto audio = [&wav] {
        return QCryptographicHash::hash(ZarvoTest::run("sox", {wav, "-t", "raw", "-"}).out, QCryptographicHash::Sha256);
    };
    auto comment = [&wav] {
        return ZarvoTest::run("ffprobe", {"-v", "error", "-show_entries", "format_tags=comment", "-of",
                                          "default=nw=1:nk=1", wav})
            .out.trimmed();
    };
    const QByteArray before = audio();

    const auto printed = startProbe({"--details", wav}, 2);
    ASSERT_EQ(printed.size(), 2) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(printed[1].mid(1).join(' '), "44.1 kHz");
    click(printed[0], 2); // the Comments row opens the sheet
    QThread::msleep(300);
    EXPECT_EQ(x("xdotool", {"type", "--delay", "20", "Take five"}), 0);
    screenshot("zarvo-details-sheet.png");
    EXPECT_EQ(x("xdotool", {"key", "Return"}), 0);
    QElapsedTimer t;
    for (t.start(); comment() != "Take five" && t.elapsed() < 15000;)
        QThread::msleep(100);
    EXPECT_EQ(comment(), "Take five");
    EXPECT_TRUE(ZarvoTest::run("sndfile-info", {wav}).out.contains("Take five"));
    EXPECT_EQ(audio(), before);
    screenshot("zarvo-details.png");

    // The sheet has gone; with no window manager the panel takes the keys back only
    // when given the focus.
    QProcess search;
    search.setProcessEnvironment(env);
    search.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Details$"});
    search.waitForFinished(30000);
    const QString window = QString::fromLatin1(search.readAllStandardOutput()).split('\n').value(0).trimmed();
    ASSERT_FALSE(window.isEmpty());
    EXPECT_EQ(x("xdotool", {"windowfocus", "--sync", window}), 0);
    EXPECT_EQ(x("xdotool", {"key", "--clearmodifiers", "ctrl+z"}), 0);
    for (t.restart(); !comment().isEmpty() && t.elapsed() < 15000;)
        QThread::msleep(100);
    EXPECT_EQ(comment(), "");
    EXPECT_EQ(audio(), before);
    quit();
    const QVariantMap saved = ZVAppTest::readDefaultsWithPlistlib(VLPaths::defaultsFile());
    EXPECT_EQ(saved.value(QStringLiteral("Details")).toList().size(), 23);
}

} // namespace
