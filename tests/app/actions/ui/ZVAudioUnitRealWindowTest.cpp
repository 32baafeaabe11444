// The program on a real X server: Process with Audio Unit added from the actions library,
// a plug-in chosen from its menu and Edit pressed. swh's amplifier has no UI of its own: the
// generic view opens, -6 is typed into its gain, and the run over two sox-made files equals
// lv2apply's; quitting keeps -6 in the saved workflow (plistlib) and a relaunch's editor
// shows it. LSP's compressor shows its own UI in the window.
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include "VLDefaults.h"
#include "VLPaths.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QString kSystemFolder = QStringLiteral("/usr/lib/lv2");

class AudioUnitRealWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox", "lv2apply");
        ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile", "plistlib");
        for (const char *bundle : {"amp-swh.lv2", "lsp-plugins.lv2"})
            ZARVO_REQUIRE_ORACLE(QFileInfo(kSystemFolder + "/" + bundle).isDir()
                                     ? std::string()
                                     : std::string("LV2 bundle ") + bundle + " (swh-lv2, lsp-plugins-lv2)");
        m_root = ZVAppTest::isolateFolders(QStringLiteral("xunit"));
        VLDefaults &defaults = VLDefaults::standardUserDefaults();
        defaults.setBool(true, QStringLiteral("Collections Open"));
        defaults.setBool(false, QStringLiteral("Auto Analyze"));
        ASSERT_TRUE(defaults.synchronize());
        m_lv2 = ZarvoTest::makeTempDir(QStringLiteral("xunit-lv2"));
        ASSERT_TRUE(m_session.start(QStringLiteral("1440x900"))) << m_session.error().toStdString();
        m_session.env().insert(QStringLiteral("LV2_PATH"), m_lv2);
        // lv2apply finds the same plug-ins.
        qputenv("LV2_PATH", QFile::encodeName(m_lv2));
    }

    // Only what a case uses is installed: a scan of LSP's 137 plug-ins takes long under the
    // sanitizers, so its compressor comes in a bundle of its own (the package's files,
    // a manifest naming the one plug-in and its UI).
    void install(const QString &bundle)
    {
        if (bundle != QLatin1String("lsp-compressor.lv2")) {
            ASSERT_TRUE(QFile::link(kSystemFolder + "/" + bundle, m_lv2 + "/" + bundle));
            return;
        }
        const QString from = kSystemFolder + QStringLiteral("/lsp-plugins.lv2");
        const QString to = m_lv2 + "/" + bundle;
        ASSERT_TRUE(QDir().mkpath(to));
        for (const QString &f : QDir(from).entryList({"*.so", "compressor_mono.ttl"}, QDir::Files))
            ASSERT_TRUE(QFile::link(from + "/" + f, to + "/" + f));
        QFile manifest(from + QStringLiteral("/manifest.ttl"));
        ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
        QByteArray kept;
        bool keep = true;
        for (const QByteArray &line : manifest.readAll().split('\n')) {
            if (!line.startsWith('\t') && !line.isEmpty())
                keep = line.startsWith("@prefix") || line == "plug:compressor_mono" || line == "plug_ui:compressor_mono";
            if (keep)
                kept += line + '\n';
        }
        QFile out(to + QStringLiteral("/manifest.ttl"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(kept) == kept.size());
    }

    // Two mono float files of different tones, with copies of the originals.
    QStringList makeFiles()
    {
        const QString dir = ZarvoTest::makeTempDir(QStringLiteral("xunit-files"));
        m_originals = ZarvoTest::makeTempDir(QStringLiteral("xunit-originals"));
        QStringList files;
        for (const auto &[name, tone] : {std::pair{"low", "220"}, std::pair{"high", "1250"}}) {
            const QString path = dir + "/" + name + ".wav";
            const auto made = ZarvoTest::run(QStringLiteral("sox"),
                                             {"-n", "-r", "44100", "-c", "1", "-e", "floating-point", "-b", "32", path,
                                              "synth", "0.5", "sine", tone, "vol", "0.7"});
            EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
            EXPECT_TRUE(QFile::copy(path, m_originals + "/" + name + ".wav"));
            files << path;
        }
        return files;
    }

    // The items of every unit menu that shows, the submenu last.
    QJsonArray menuItems()
    {
        QJsonArray items;
        QFile file(m_session.env().value(QStringLiteral("ZARVO_TEST_WIDGET_MAP")));
        if (!file.open(QIODevice::ReadOnly))
            return items;
        for (const QJsonValue &v : QJsonDocument::fromJson(file.readAll()).object().value("widgets").toArray())
            if (v.toObject().value("name").toString() == QLatin1String("audioUnitMenu"))
                for (const QJsonValue &item : v.toObject().value("items").toArray())
                    items.append(item);
        return items;
    }
    // Clicks the unit menu's item titled `title` once it shows.
    bool clickMenuItem(const QString &title)
    {
        QJsonObject found;
        const bool shown = ZVAppTest::XSession::waitFor(
            [&] {
                for (const QJsonValue &v : menuItems())
                    if (v.toObject().value("text").toString() == title)
                        found = v.toObject();
                return !found.isEmpty();
            },
            20000);
        if (!shown)
            return false;
        const QRect r = ZVScenario::rectOf(found);
        // Onto the item first: a submenu opens under the pointer.
        m_session.moveTo(r.center().x(), r.center().y());
        QThread::msleep(300);
        return m_session.clickAt(r.center().x(), r.center().y());
    }
    // Adds the action, chooses `maker` > `unit` in its menu and presses Edit.
    void chooseAndEdit(const QString &maker, const QString &unit)
    {
        ASSERT_TRUE(ZVScenario::addActionByDoubleClick(m_session, QStringLiteral("Process with Audio Unit")));
        ASSERT_TRUE(m_session.click(QStringLiteral("audioUnitPopup")));
        ASSERT_TRUE(clickMenuItem(maker)) << "the menu names " << maker.toStdString();
        ASSERT_TRUE(clickMenuItem(unit)) << "the submenu names " << unit.toStdString();
        ASSERT_TRUE(m_session.waitForWidget(QStringLiteral("audioUnitPopup"),
                                            [&](const QJsonObject &o) { return o.value("text").toString().contains(unit); }));
        ASSERT_TRUE(m_session.waitForWidget(QStringLiteral("editButton"),
                                            [](const QJsonObject &o) { return o.value("enabled").toBool(); }))
            << "the preview node is made";
        ASSERT_TRUE(m_session.click(QStringLiteral("editButton")));
    }
    // Whether each result equals lv2apply's rendering of its original with `controls`: to
    // the sample's last bit, or within `steps` float steps of full scale (2^-23 each).
    void expectLv2apply(const QStringList &results, const QString &uri, const QStringList &controls, int steps = 0)
    {
        QStringList args{QString::number(steps)};
        for (const QString &result : results) {
            const QString original = m_originals + "/" + QFileInfo(result).fileName();
            const QString model = m_root + "/model-" + QFileInfo(result).fileName();
            const auto applied = ZarvoTest::run(QStringLiteral("lv2apply"),
                                                QStringList{"-i", original, "-o", model} + controls + QStringList{uri});
            ASSERT_EQ(applied.exitCode, 0) << applied.err.toStdString();
            args << result << model;
        }
        const auto checked = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy as np, soundfile as sf
steps = int(sys.argv[1])
for result, model in zip(sys.argv[2::2], sys.argv[3::2]):
    y, _ = sf.read(result, dtype='float32', always_2d=True)
    m, _ = sf.read(model, dtype='float32', always_2d=True)
    ulp = np.spacing(np.maximum(np.abs(m), np.float32(1e-30))) if steps == 0 else steps * 2.0 ** -23
    d = np.abs(y - m) if y.shape == m.shape else np.array([np.inf])
    print(sf.info(result).subtype, y.shape == m.shape, bool(np.all(d <= ulp)), '%.6g' % d.max(), int(np.argmax(d > ulp)))
)"),
                                               args);
        ASSERT_EQ(checked.exitCode, 0) << checked.err.toStdString();
        const QStringList lines = QString::fromUtf8(checked.out).trimmed().split('\n');
        ASSERT_EQ(lines.size(), results.size()) << checked.out.toStdString();
        for (const QString &line : lines)
            EXPECT_TRUE(line.startsWith("FLOAT True True")) << line.toStdString();
    }
    // Both files selected, Run, until both are replaced.
    void runOn(const QStringList &files)
    {
        QList<QByteArray> before;
        for (const QString &f : files)
            before << ZVScenario::sha256(f);
        ASSERT_TRUE(ZVScenario::focus(m_session));
        ASSERT_TRUE(m_session.click(QStringLiteral("filesTable"), 1, QPoint(60, 40)));
        ASSERT_TRUE(m_session.key(QStringLiteral("ctrl+a")));
        ASSERT_TRUE(m_session.key(QStringLiteral("ctrl+r")));
        const bool done = ZVAppTest::XSession::waitFor(
            [&] {
                for (int i = 0; i < files.size(); ++i)
                    if (ZVScenario::sha256(files[i]) == before[i])
                        return false;
                return true;
            },
            60000);
        m_session.screenshot(QStringLiteral("zarvo-audio-unit-run.png"));
        ASSERT_TRUE(done) << "both files processed";
    }
    // The gain the saved workflow keeps for the amplifier (the defaults, through plistlib).
    double savedGain()
    {
        const auto read = ZarvoTest::python(QStringLiteral(R"(
import plistlib, sys
def walk(o):
    if isinstance(o, dict):
        if isinstance(o.get('controls'), dict) and 'gain' in o['controls']:
            yield o['controls']['gain']
        for v in o.values():
            yield from walk(v)
    elif isinstance(o, list):
        for v in o:
            yield from walk(v)
print(list(walk(plistlib.load(open(sys.argv[1], 'rb')))))
)"),
                                            {VLPaths::defaultsFile()});
        EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
        const QString out = QString::fromUtf8(read.out).trimmed();
        EXPECT_TRUE(out.count(',') == 0 && out != "[]") << "one amplifier in the saved workflow: " << out.toStdString();
        return out.mid(1, out.size() - 2).toDouble();
    }

    QString m_root, m_lv2, m_originals;
    ZVAppTest::XSession m_session;
};

} // namespace

TEST_F(AudioUnitRealWindowTest, TheGenericViewsGainReachesTheRunAndTheSavedWorkflow)
{
    install(QStringLiteral("amp-swh.lv2"));
    const QStringList files = makeFiles();
    ASSERT_TRUE(m_session.launch(files)) << m_session.error().toStdString();
    chooseAndEdit(QStringLiteral("Steve Harris"), QStringLiteral("Simple amplifier"));
    // The amplifier has no UI of its own; its gain (port 0) is a field beside a slider.
    ASSERT_TRUE(m_session.rect(QStringLiteral("genericView"), 20000)) << "the editor window opens on the generic view";
    ASSERT_TRUE(m_session.click(QStringLiteral("parameter0Text")));
    ASSERT_TRUE(m_session.key(QStringLiteral("ctrl+a")));
    // As keys: xdotool reads a text starting with '-' as an option.
    ASSERT_TRUE(m_session.key(QStringLiteral("minus")));
    ASSERT_TRUE(m_session.key(QStringLiteral("6")));
    ASSERT_TRUE(m_session.key(QStringLiteral("Return")));
    const bool typed = m_session.waitForWidget(QStringLiteral("parameter0Text"),
                                               [](const QJsonObject &o) { return o.value("text").toString() == "-6"; });
    m_session.screenshot(QStringLiteral("zarvo-audio-unit-generic.png"));
    ASSERT_TRUE(typed);

    runOn(files);
    expectLv2apply(files, QStringLiteral("http://plugin.org.uk/swh-plugins/amp"), {"-c", "gain", "-6"});

    // Quitting saves the workflow; the next launch restores it with the gain.
    ASSERT_TRUE(ZVScenario::quit(m_session)) << m_session.error().toStdString();
    EXPECT_DOUBLE_EQ(savedGain(), -6.0);
    ASSERT_TRUE(m_session.launch(files)) << m_session.error().toStdString();
    ASSERT_TRUE(m_session.waitForWidget(QStringLiteral("editButton"),
                                        [](const QJsonObject &o) { return o.value("enabled").toBool(); }, 20000))
        << "the restored action has its preview node";
    ASSERT_TRUE(m_session.click(QStringLiteral("editButton")));
    EXPECT_TRUE(m_session.waitForWidget(QStringLiteral("parameter0Text"),
                                        [](const QJsonObject &o) { return o.value("text").toString() == "-6"; }, 20000))
        << "the restored unit's editor shows -6";
    EXPECT_TRUE(ZVScenario::quit(m_session)) << m_session.error().toStdString();
}

TEST_F(AudioUnitRealWindowTest, AUnitWithItsOwnUIShowsItInTheEditor)
{
    install(QStringLiteral("lsp-compressor.lv2"));
    const QStringList files = makeFiles();
    ASSERT_TRUE(m_session.launch(files)) << m_session.error().toStdString();
    chooseAndEdit(QStringLiteral("LSP LV2"), QStringLiteral("LSP Compressor Mono"));
    const auto view = m_session.rect(QStringLiteral("pluginView"), 30000);
    ASSERT_TRUE(view) << "the editor window embeds the plug-in's own UI";
    // Our container paints one colour: many colours are the plug-in's drawing.
    qsizetype seen = 0;
    const QString shot = m_root + QStringLiteral("/own-ui.png");
    for (int attempt = 0; attempt < 20 && seen <= 20; ++attempt) {
        QThread::msleep(250);
        ASSERT_TRUE(m_session.screenshot(shot));
        const QImage image(shot);
        QSet<QRgb> colours;
        const QRect inside = view->intersected(image.rect());
        for (int y = inside.top(); y <= inside.bottom(); y += 2)
            for (int x = inside.left(); x <= inside.right(); x += 2)
                colours.insert(image.pixel(x, y));
        seen = colours.size();
    }
    m_session.screenshot(QStringLiteral("zarvo-audio-unit-own-ui.png"));
    EXPECT_GT(seen, 20) << "the compressor draws its UI";
    // Without a window manager the editor stays over the file list: moved aside.
    ASSERT_EQ(m_session.xdo({"search", "--sync", "--onlyvisible", "--name", "Compressor Mono :", "windowmove", "480", "420"}),
              0);
    // Its defaults, as lv2apply's; the gain curve is computed in blocks of another size.
    runOn(files);
    expectLv2apply(files, QStringLiteral("http://lsp-plug.in/plugins/lv2/compressor_mono"), {}, 2);
    EXPECT_TRUE(ZVScenario::quit(m_session)) << m_session.error().toStdString();
}
