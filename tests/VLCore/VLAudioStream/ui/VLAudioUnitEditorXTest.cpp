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
#include <QDirIterator>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

#include <cstring>

namespace {

const QString kSystemFolder = QStringLiteral("/usr/lib/lv2");
const QStringList kBundles = {QStringLiteral("lsp-plugins.lv2"), QStringLiteral("amp-swh.lv2"),
                              QStringLiteral("fat1.lv2")};

class EditorOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "import");
        for (const QString &bundle : kBundles)
            ZARVO_REQUIRE_ORACLE(QFileInfo(kSystemFolder + "/" + bundle).isDir()
                                     ? std::string()
                                     : ("LV2 bundle " + bundle + " (lsp-plugins-lv2, swh-lv2, x42-plugins)").toStdString());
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
    QList<QStringList> startProbe(const QString &uri, const QString &platform, const QString &lv2Path = {},
                                  const QStringList &more = {})
    {
        QProcessEnvironment e = env;
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!lv2Path.isEmpty())
            e.insert(QStringLiteral("LV2_PATH"), lv2Path);
        probe.setProcessEnvironment(e);
        probe.start(ZarvoTest::builtPath("editorProbe"), QStringList{uri} + more);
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

    // The probe's answer to `command` (one line), split into words.
    QStringList ask(const QByteArray &command)
    {
        probe.write(command + '\n');
        return readLines(1).value(0);
    }
    // The unit's controls as the probe prints them ("controls SYMBOL=V ...").
    QMap<QString, double> controls()
    {
        QMap<QString, double> out;
        const QStringList words = ask("controls");
        for (const QString &w : words.mid(1))
            out.insert(w.section(QLatin1Char('='), 0, 0), w.section(QLatin1Char('='), 1).toDouble());
        return out;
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

namespace {

// fat1's presets as sordi reads its presets.ttl: label -> (port symbol -> value).
QMap<QString, QMap<QString, double>> fat1Presets()
{
    const auto read = ZarvoTest::python(QStringLiteral(R"(
import re, subprocess, sys
out = subprocess.run(['sordi', sys.argv[1]], capture_output=True, text=True, check=True).stdout
LABEL = '<http://www.w3.org/2000/01/rdf-schema#label>'
PORT = '<http://lv2plug.in/ns/lv2core#port>'
SYMBOL = '<http://lv2plug.in/ns/lv2core#symbol>'
VALUE = '<http://lv2plug.in/ns/ext/presets#value>'
triples = [re.match(r'(\S+) (\S+) (.*) \.$', l).groups() for l in out.splitlines() if l.strip()]
def literal(o):
    return o[1:o.rindex('"')]
labels = {s: literal(o) for s, p, o in triples if p == LABEL}
ports = {}
for s, p, o in triples:
    if p == PORT:
        ports.setdefault(s, []).append(o)
symbol = {s: literal(o) for s, p, o in triples if p == SYMBOL}
value = {s: literal(o) for s, p, o in triples if p == VALUE}
for preset, nodes in ports.items():
    print(labels[preset] + '\t' + ' '.join('%s=%s' % (symbol[n], value[n]) for n in nodes))
)"),
                                        {QStringLiteral("/usr/lib/lv2/fat1.lv2/presets.ttl")});
    EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
    QMap<QString, QMap<QString, double>> presets;
    for (const QString &line : QString::fromUtf8(read.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QMap<QString, double> values;
        for (const QString &pair : line.section(QLatin1Char('\t'), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            values.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1).toDouble());
        presets.insert(line.section(QLatin1Char('\t'), 0, 0), values);
    }
    return presets;
}

} // namespace

// fat1's own (OpenGL) UI in the window while presets load: each factory preset sets the
// values its presets.ttl gives; a preset saved, the values changed, and the file loaded by
// its menu item and through Load... brings the saved values back. None of it may crash.
TEST_F(EditorOnX, PresetsLoadWhileThePluginsOwnUIShows)
{
    ZARVO_REQUIRE_TOOL("sordi");
    const QMap<QString, QMap<QString, double>> presets = fat1Presets();
    ASSERT_GE(presets.size(), 2) << "fat1 has two presets or more";
    // fat1's GL UI leaves a few bytes in libraries (fontconfig, Mesa) that are unloaded by the
    // time the leak check runs, where no suppression can name them: this probe is checked
    // for crashes, not leaks.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    const QList<QStringList> printed =
        startProbe(QStringLiteral("http://gareus.org/oss/lv2/fat1"), QStringLiteral("xcb"), {}, {QStringLiteral("music")});
    ASSERT_EQ(printed.size(), 2) << probe.readAllStandardError().toStdString();
    ASSERT_EQ(printed[0].value(1), "pluginView") << "fat1's own UI shows";
    qsizetype seen = 0;
    for (int attempt = 0; attempt < 20 && seen <= 20; ++attempt)
        seen = coloursIn(QStringLiteral("zarvo-lv2-fat1-ui.png"), viewRect(printed[0]));
    EXPECT_GT(seen, 20) << "fat1 draws its UI";

    const auto expectValues = [&](const QMap<QString, double> &want, const QString &what) {
        const QMap<QString, double> now = controls();
        for (auto it = want.cbegin(); it != want.cend(); ++it)
            EXPECT_NEAR(now.value(it.key(), -1e9), it.value(), 1e-6 * std::max(1.0, std::abs(it.value())))
                << what.toStdString() << ": " << it.key().toStdString();
    };
    for (auto it = presets.cbegin(); it != presets.cend(); ++it) {
        const QStringList title = ask("menu " + it.key().toUtf8());
        ASSERT_EQ(title.value(0), "title") << "the probe ended loading " << it.key().toStdString() << ": "
                                           << probe.readAllStandardError().toStdString();
        expectValues(it.value(), it.key());
    }

    // Saved while the last factory preset is on, then another preset changes the values.
    const QMap<QString, double> saved = controls();
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_EQ(ask("save Mine").join(' ').section(" : ", -1), "Mine");
    QString file;
    for (QDirIterator it(QDir::homePath(), {QStringLiteral("Mine.aupreset")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        file = it.next();
    ASSERT_FALSE(file.isEmpty()) << "the preset file is somewhere under HOME";
    for (const QByteArray &load : {QByteArray("menu Mine"), QByteArray("menu Load...")}) {
        SCOPED_TRACE(load.toStdString());
        ask("menu " + presets.firstKey().toUtf8());
        expectValues(presets.first(), presets.firstKey());
        if (load.endsWith("Load..."))
            probe.write("answer " + file.toUtf8() + '\n');
        ASSERT_EQ(ask(load).value(0), "title") << probe.readAllStandardError().toStdString();
        expectValues(saved, QStringLiteral("the saved preset"));
    }
    quitProbe();
}
