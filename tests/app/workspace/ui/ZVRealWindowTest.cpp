// The program on a real X server (Xvfb): the window appears, lists what it was given,
// quits on Ctrl+Q and on SIGTERM, and keeps its tree.
#include "ZVAppTestSupport.h"

#include "ZarvoTest.h"

#include "VLFile.h"
#include "VLPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

class ZVRealWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "convert", "sox");
        ZARVO_REQUIRE_PYTHON_MODULE("plistlib", "json");
        m_root = ZVAppTest::isolateFolders(QStringLiteral("xvfb"));
        // Tests run in parallel: the server picks a free display and writes its number.
        m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                              QStringLiteral("-screen"), QStringLiteral("0"),
                                              QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                              QStringLiteral("tcp")});
        ASSERT_TRUE(m_xvfb.waitForStarted(10000));
        QElapsedTimer t;
        t.start();
        QByteArray out;
        while (!out.contains('\n') && t.elapsed() < 30000) {
            m_xvfb.waitForReadyRead(500);
            out += m_xvfb.readAllStandardOutput();
        }
        bool ok = false;
        const int display = out.trimmed().toInt(&ok);
        ASSERT_TRUE(ok) << "Xvfb gave no display: " << m_xvfb.readAllStandardError().toStdString();
        m_display = QStringLiteral(":%1").arg(display);
        m_env = ZVAppTest::programEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), m_display);
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

    void TearDown() override
    {
        if (m_zarvo.state() != QProcess::NotRunning) {
            m_zarvo.kill();
            m_zarvo.waitForFinished(5000);
        }
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(5000))
                m_xvfb.kill();
        }
    }

    ZarvoTest::ProcessResult x(const QString &program, const QStringList &arguments)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(program, arguments);
        ZarvoTest::ProcessResult r;
        if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    QString m_root;
    QString m_display;
    QProcessEnvironment m_env;
    QProcess m_xvfb;
    QProcess m_zarvo;
};

TEST_F(ZVRealWindowTest, WindowShowsFilesAndQuitKeepsThem)
{
    const struct {
        const char *name;
        bool byKeyboard;
    } rows[] = {{"Ctrl+Q", true}, {"SIGTERM", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString dir = ZarvoTest::makeTempDir(QStringLiteral("files"));
        const QString wav = dir + QStringLiteral("/kick.wav");
        const QString kits = dir + QStringLiteral("/Kits");
        QDir().mkpath(kits);
        ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                         QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                                         QStringLiteral("16"), wav, QStringLiteral("synth"),
                                                         QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("440")})
                      .exitCode,
                  0);
        ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {wav, kits + QStringLiteral("/snare.wav"), QStringLiteral("reverse")})
                      .exitCode,
                  0);
        QFile::remove(VLPaths::logFile());
        QFile::remove(VLPaths::defaultsFile());

        m_zarvo.setProcessEnvironment(m_env);
        m_zarvo.start(ZVAppTest::programPath(), {wav, kits});
        ASSERT_TRUE(m_zarvo.waitForStarted(10000));
        const auto found = x(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                         QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                         QStringLiteral("^Zarvo$")});
        ASSERT_EQ(found.exitCode, 0) << "no visible Zarvo window\n" << m_zarvo.readAllStandardError().toStdString();
        const QString window = QString::fromLatin1(found.out).split(QLatin1Char('\n')).value(0).trimmed();
        ASSERT_FALSE(window.isEmpty());

        // The list shows the file and the folder.
        QElapsedTimer t;
        t.start();
        while (!ZarvoTest::readFile(VLPaths::logFile()).contains("file list: 2 rows") && t.elapsed() < 30000)
            QThread::msleep(100);
        EXPECT_TRUE(ZarvoTest::readFile(VLPaths::logFile()).contains("file list: 2 rows"))
            << ZarvoTest::readFile(VLPaths::logFile()).toStdString();

        if (row.byKeyboard) {
            const QString shot = ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-window.png");
            // Mapped is not yet painted: take it again until the screen is not all black.
            double brightest = 0;
            for (QElapsedTimer painted; brightest <= 0 && (!painted.isValid() || painted.elapsed() < 30000);) {
                if (!painted.isValid())
                    painted.start();
                QFile::remove(shot);
                EXPECT_EQ(x(QStringLiteral("import"), {QStringLiteral("-display"), m_display,
                                                       QStringLiteral("-window"), QStringLiteral("root"), shot})
                              .exitCode,
                          0);
                brightest = x(QStringLiteral("convert"), {shot, QStringLiteral("-format"),
                                                          QStringLiteral("%[fx:maxima]"), QStringLiteral("info:")})
                                .out.trimmed()
                                .toDouble();
                if (brightest <= 0)
                    QThread::msleep(200);
            }
            EXPECT_GT(brightest, 0) << "the window never drew: " << shot.toStdString();
            // No window manager under Xvfb: focus the window ourselves.
            EXPECT_EQ(x(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).exitCode,
                      0);
            EXPECT_EQ(x(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")}).exitCode, 0);
        } else {
            ::kill(pid_t(m_zarvo.processId()), SIGTERM);
        }
        ASSERT_TRUE(m_zarvo.waitForFinished(60000)) << "did not quit";
        EXPECT_EQ(m_zarvo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_zarvo.exitCode(), 0) << m_zarvo.readAllStandardError().toStdString();

        const QVariantMap saved = ZVAppTest::readDefaultsWithPlistlib(VLPaths::defaultsFile());
        const QVariantList entries =
            saved.value(QStringLiteral("Entries")).toMap().value(QStringLiteral("entries")).toList();
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(entries[0].toMap().value(QStringLiteral("Class")).toString(), QStringLiteral("ZVFileEntry"));
        EXPECT_EQ(entries[0].toMap().value(QStringLiteral("path")).toString(), wav);
        EXPECT_EQ(entries[1].toMap().value(QStringLiteral("Class")).toString(), QStringLiteral("ZVFolderEntry"));
        EXPECT_EQ(entries[1].toMap().value(QStringLiteral("path")).toString(), kits);
        EXPECT_TRUE(saved.contains(QStringLiteral("Collections Open")));
        EXPECT_EQ(VLFile::contentsOfDirectoryAtPath(VLPaths::supportDirectory() + QStringLiteral("/Undo")), QStringList());
        const QByteArray log = ZarvoTest::readFile(VLPaths::logFile());
        EXPECT_TRUE(log.contains("launch: window open"));
        EXPECT_TRUE(log.contains("quit: done"));
    }
}

} // namespace
