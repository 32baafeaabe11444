// The preferences window on a real X server (Xvfb): a click turns Auto Analyze off, the
// window is screenshot, and after Ctrl+Q Python's plistlib reads the setting.
#include "ZVAppTestSupport.h"

#include "VLPaths.h"
#include "ZarvoTest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

TEST(ZVPreferencesRealWindowTest, ClickTurnsAutoAnalyzeOffAndQuitWritesIt)
{
    ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import");
    ZARVO_REQUIRE_PYTHON_MODULE("plistlib");
    ZVAppTest::isolateFolders(QStringLiteral("prefs-x"));
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    ASSERT_TRUE(xvfb.waitForStarted(10000));
    QByteArray out;
    for (QElapsedTimer t; !out.contains('\n') && (!t.isValid() || t.elapsed() < 30000);) {
        if (!t.isValid())
            t.start();
        xvfb.waitForReadyRead(500);
        out += xvfb.readAllStandardOutput();
    }
    bool ok = false;
    const int display = out.trimmed().toInt(&ok);
    ASSERT_TRUE(ok) << "Xvfb gave no display";
    QProcessEnvironment env = ZVAppTest::programEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    auto x = [&env](const QString &program, const QStringList &args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };

    QFile::remove(VLPaths::defaultsFile());
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(ZarvoTest::builtPath("preferencesProbe"), {});
    ASSERT_TRUE(probe.waitForStarted(10000));
    QByteArray line;
    for (QElapsedTimer t; !line.contains('\n') && (!t.isValid() || t.elapsed() < 30000);) {
        if (!t.isValid())
            t.start();
        probe.waitForReadyRead(500);
        line += probe.readAllStandardOutput();
    }
    const QList<QByteArray> words = line.trimmed().split(' ');
    ASSERT_EQ(words.size(), 3) << line.toStdString() << probe.readAllStandardError().toStdString();
    EXPECT_EQ(x("xdotool", {"mousemove", "--sync", QString::fromLatin1(words[1]), QString::fromLatin1(words[2])}), 0);
    EXPECT_EQ(x("xdotool", {"click", "1"}), 0);
    QThread::msleep(300);
    const QString shot = ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-preferences.png");
    QFile::remove(shot);
    EXPECT_EQ(x("import", {"-display", env.value("DISPLAY"), "-window", "root", shot}), 0);
    EXPECT_TRUE(QFile::exists(shot));
    // No window manager under Xvfb: the window under the pointer takes the keys.
    EXPECT_EQ(x("xdotool", {"key", "--clearmodifiers", "ctrl+q"}), 0);
    ASSERT_TRUE(probe.waitForFinished(30000)) << "did not quit";
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const QVariantMap saved = ZVAppTest::readDefaultsWithPlistlib(VLPaths::defaultsFile());
    ASSERT_TRUE(saved.contains(QStringLiteral("Auto Analyze"))) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(saved.value(QStringLiteral("Auto Analyze")).typeId(), QMetaType::Bool);
    EXPECT_FALSE(saved.value(QStringLiteral("Auto Analyze")).toBool());
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

} // namespace
