// The editor window of LV2 plug-ins on a real X server (Xvfb), through a probe program that
// opens it alone: a plug-in's own X11 UI embedded where it has one, the generic view for a
// plug-in without, and for any plug-in without an X11 display. (The program's own
// scenarios use ZVAppTest::XSession; this one needs only the server and screenshots.)
#include "ZarvoTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>

#include <cstring>

namespace {

const QString kSystemFolder = QStringLiteral("/usr/lib/lv2");
const QStringList kBundles = {QStringLiteral("lsp-plugins.lv2"), QStringLiteral("amp-swh.lv2")};

class EditorOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "import");
        for (const QString &bundle : kBundles)
            ZARVO_REQUIRE_ORACLE(QFileInfo(kSystemFolder + "/" + bundle).isDir()
                                     ? std::string()
                                     : ("LV2 bundle " + bundle + " (lsp-plugins-lv2, swh-lv2)").toStdString());
        // Parallel tests: the server picks a free display and writes its number.
        server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        ASSERT_TRUE(server.waitForStarted(10000));
        QByteArray out;
        for (QElapsedTimer t; !out.contains('\n') && (!t.isValid() || t.elapsed() < 30000);) {
            if (!t.isValid())
                t.start();
            server.waitForReadyRead(500);
            out += server.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        ASSERT_TRUE(ok) << server.readAllStandardError().toStdString();
        display = QStringLiteral(":%1").arg(number);
        // Only the bundles used: a scan over everything installed takes seconds.
        const QString lv2 = ZarvoTest::makeTempDir(QStringLiteral("lv2"));
        for (const QString &bundle : kBundles)
            QFile::link(kSystemFolder + "/" + bundle, lv2 + "/" + bundle);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("LV2_PATH"), lv2);
        env.insert(QStringLiteral("ZARVO_AUDIO_API"), QStringLiteral("null"));
    }
    void TearDown() override
    {
        for (QProcess *p : {&probe, &server}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // Starts the probe on `uri` and answers its first two lines ("view NAME X Y W H",
    // "window W H"), split into words.
    QList<QStringList> startProbe(const QString &uri, const QString &platform, const QString &lv2Path = {})
    {
        QProcessEnvironment e = env;
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!lv2Path.isEmpty())
            e.insert(QStringLiteral("LV2_PATH"), lv2Path);
        probe.setProcessEnvironment(e);
        probe.start(ZarvoTest::builtPath("editorProbe"), {uri});
        EXPECT_TRUE(probe.waitForStarted(10000));
        return readLines(2);
    }
    // The probe's next `count` lines, split into words. The first wait is long: the probe's
    // cold scan of LSP's bundle of 137 files, under the sanitizers, on a loaded machine.
    QList<QStringList> readLines(int count)
    {
        QByteArray out;
        for (QElapsedTimer t; out.count('\n') < count && (!t.isValid() || t.elapsed() < 180000);) {
            if (!t.isValid())
                t.start();
            if (probe.canReadLine()) {
                out += probe.readLine();
                continue;
            }
            if (probe.state() == QProcess::NotRunning)
                break;
            probe.waitForReadyRead(500);
        }
        QList<QStringList> lines;
        for (const QByteArray &line : out.trimmed().split('\n'))
            lines.append(QString::fromUtf8(line).split(QLatin1Char(' ')));
        return lines;
    }
    static QRect viewRect(const QStringList &line)
    {
        return line.size() == 6 ? QRect(line[2].toInt(), line[3].toInt(), line[4].toInt(), line[5].toInt()) : QRect();
    }
    QImage screenshot(const QString &name)
    {
        const QString path = QDir(ZarvoTest::builtPath("output")).filePath(name);
        QFile::remove(path);
        const auto r = ZarvoTest::run(QStringLiteral("import"), {"-display", display, "-window", "root", path});
        const QImage shot(path);
        EXPECT_FALSE(shot.isNull()) << r.err.toStdString();
        return shot;
    }
    void quitProbe()
    {
        probe.write("quit\n");
        EXPECT_TRUE(probe.waitForFinished(20000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    }

    // How many colours the screen shows inside `rect` (every other pixel).
    qsizetype coloursIn(const QString &name, const QRect &rect)
    {
        const QImage shot = screenshot(name);
        QSet<QRgb> colours;
        const QRect inside = rect.intersected(shot.rect());
        for (int y = inside.top(); y <= inside.bottom(); y += 2)
            for (int x = inside.left(); x <= inside.right(); x += 2)
                colours.insert(shot.pixel(x, y));
        return colours.size();
    }

    QProcess server, probe;
    QString display;
    QProcessEnvironment env;
};

} // namespace

TEST_F(EditorOnX, PluginsOwnUIWhereItHasOneElseTheGenericView)
{
    struct Row {
        const char *uri;
        const char *platform;
        const char *view;
        const char *screenshot;   // empty: none
    };
    const Row rows[] = {
        {"http://lsp-plug.in/plugins/lv2/compressor_mono", "xcb", "pluginView", "zarvo-lv2-own-ui.png"},
        {"http://plugin.org.uk/swh-plugins/amp", "xcb", "genericView", "zarvo-lv2-generic.png"},
        // No X11 display for the UI to live in.
        {"http://lsp-plug.in/plugins/lv2/compressor_mono", "offscreen", "genericView", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.uri) + " on " + row.platform);
        const QList<QStringList> printed = startProbe(QString::fromLatin1(row.uri), QString::fromLatin1(row.platform));
        ASSERT_EQ(printed.size(), 2) << probe.readAllStandardError().toStdString();
        ASSERT_EQ(printed[0].size(), 6);
        EXPECT_EQ(printed[0][1], row.view);
        const QRect view = viewRect(printed[0]);
        EXPECT_FALSE(view.isEmpty());
        EXPECT_EQ(printed[1].value(2).toInt(), view.height() + 36) << "the window is the view and the 36 px strip";
        if (*row.screenshot) {
            // Our empty container paints one colour: many colours are the plug-in's drawing
            // (or the generic view's controls). The UI may take a moment to draw.
            qsizetype seen = 0;
            for (int attempt = 0; attempt < 20 && seen <= 20; ++attempt)
                seen = coloursIn(QString::fromLatin1(row.screenshot), view);
            EXPECT_GT(seen, 20) << "the view shows something";
        }
        // Quitting frees the UI inside the window cleanly.
        quitProbe();
    }
}

// Our own UI for eg-amp: it asks for its size and sets the gain when made, and asks for
// 100 px more when it hears the gain is 3 dB.
TEST_F(EditorOnX, AUIsSizeAndControlsGoBothWays)
{
    const QList<QStringList> printed =
        startProbe(QStringLiteral("http://lv2plug.in/plugins/eg-amp"), QStringLiteral("xcb"), ZarvoTest::builtPath("stubBundles"));
    ASSERT_EQ(printed.size(), 2) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(printed[0].value(1), "pluginView");
    const QRect view = viewRect(printed[0]);
    EXPECT_EQ(view.size(), QSize(300, 200));
    EXPECT_EQ(printed[1], QStringList({"window", "300", "236"}));

    probe.write("get 0\n");
    EXPECT_EQ(readLines(1).value(0), QStringList({"value", "-6"})) << "the UI's change reaches the unit";

    // The UI's own window, where the view is.
    QRgb centre = 0;
    for (int attempt = 0; attempt < 20 && centre != qRgb(0x33, 0x66, 0xcc); ++attempt)
        centre = screenshot(QStringLiteral("zarvo-lv2-stub-ui.png")).pixel(view.center());
    EXPECT_EQ(centre, qRgb(0x33, 0x66, 0xcc));

    probe.write("set 0 3\n");
    EXPECT_EQ(readLines(1).value(0), QStringList({"window", "300", "336"}))
        << "the unit's change reaches the UI, whose 100 px more make the window 100 px taller";
    quitProbe();
}
