// The program on a real X server: Normalize and Convert Format added from the actions
// library by double-click, the target typed into Normalize's field, the workflow run on
// two files in place; soundfile and numpy check what the run wrote.
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"

#include "ZarvoTest.h"

#include "VLPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Runs the whole path from a user's input to the finished files in a separately launched program.
// The test makes two sound files, starts the program on them in a virtual X session, and steers it
// with mouse and keys. Since the program handles input in its own time, the steps wait for
// reported widget states or for files on disk before going on. At the end a Python script compares
// each result with a copy of its source set aside before the launch.
class ConversionRealWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "convert", "sox");
        ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile", "plistlib");
        m_root = ZVAppTest::isolateFolders(QStringLiteral("xconv"));
        // Wide enough for the libraries' panel beside the window: without a window manager
        // it opens over the window's right edge.
        ASSERT_TRUE(m_session.start(QStringLiteral("1440x800"))) << m_session.error().toStdString();
    }

    QString m_root;
    ZVAppTest::XSession m_session;
};

} // namespace

TEST_F(ConversionRealWindowTest, NormalizeAndConvertFormatRunOnTwoFiles)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("xconv-files"));
    // The run is expected to remove the files it converts, so the comparison needs copies kept
    // elsewhere.
    const QString originals = ZarvoTest::makeTempDir(QStringLiteral("xconv-originals"));
    const QStringList names = {QStringLiteral("loud"), QStringLiteral("soft")};
    // Two different peaks call for two different gains: about 0.891 / 0.5 = 1.78 for the first
    // file and 0.891 / 0.125 = 7.13 for the second. One gain used for both files would fail the
    // check.
    const QStringList volumes = {QStringLiteral("0.5"), QStringLiteral("0.125")};
    QStringList wavs;
    for (int i = 0; i < 2; ++i) {
        const QString wav = dir + QLatin1Char('/') + names[i] + QStringLiteral(".wav");
        ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"),
                                 {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                  QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), wav,
                                  QStringLiteral("synth"), QStringLiteral("0.5"), QStringLiteral("sine"),
                                  QStringLiteral("440"), QStringLiteral("sine"), QStringLiteral("660"),
                                  QStringLiteral("vol"), volumes[i]})
                      .exitCode,
                  0);
        // QFile::copy does not overwrite and returns false if the target exists.
        ASSERT_TRUE(QFile::copy(wav, originals + QLatin1Char('/') + names[i] + QStringLiteral(".wav")));
        wavs << wav;
    }
    // The libraries' panel opens with the window.
    const auto written = ZarvoTest::python(
        QStringLiteral("import os, plistlib, sys\nos.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
                       "plistlib.dump({'Collections Open': True}, open(sys.argv[1], 'wb'))"),
        {VLPaths::defaultsFile()});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();

    ASSERT_TRUE(m_session.launch(wavs)) << m_session.error().toStdString();
    ASSERT_TRUE(m_session.rect(QStringLiteral("actionsView"), 20000)) << "the actions library is not shown";
    // Moves the panel to x = 1130, which leaves 310 of the 1440 pixels for it. With --sync,
    // xdotool waits until a matching window exists, and the anchored pattern excludes longer
    // titles.
    ASSERT_EQ(m_session.xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"), QStringLiteral("^Collections$"), QStringLiteral("windowmove"),
                             QStringLiteral("1130"), QStringLiteral("0")}),
              0);
    // The move takes effect in the program some time after xdotool returns. Waiting for the new
    // position keeps the double-clicks below from aiming at the old one.
    ASSERT_TRUE(m_session.waitForWidget(QStringLiteral("actionsView"),
                                        [](const QJsonObject &o) { return o.value("x").toInt() >= 1130; }));

    ASSERT_TRUE(ZVScenario::addActionByDoubleClick(m_session, QStringLiteral("Normalize")));
    // Any state of this control will do: its presence shows that the first editor is up before the
    // second action is added.
    ASSERT_TRUE(m_session.waitForWidget(QStringLiteral("groupingPopup"), [](const QJsonObject &) { return true; }));
    ASSERT_TRUE(ZVScenario::addActionByDoubleClick(m_session, QStringLiteral("Convert Format")));
    // AIFF must be showing without having been chosen here, and the .aif names awaited below
    // depend on it.
    ASSERT_TRUE(m_session.waitForWidget(QStringLiteral("formatPopup"),
                                        [](const QJsonObject &o) { return o.value("text").toString() == "AIFF"; }));

    // The target: select the field's text, type -1, Return.
    ASSERT_TRUE(m_session.click(QStringLiteral("valueText")));
    ASSERT_TRUE(m_session.key(QStringLiteral("ctrl+a")));
    // Typed as keys: xdotool reads a text starting with '-' as an option.
    ASSERT_TRUE(m_session.key(QStringLiteral("minus")));
    ASSERT_TRUE(m_session.key(QStringLiteral("1")));
    ASSERT_TRUE(m_session.key(QStringLiteral("Return")));
    // The outcome is kept and asserted after the screenshot, so that the picture also exists for a
    // failed run.
    const bool typed = m_session.waitForWidget(QStringLiteral("valueText"),
                                               [](const QJsonObject &o) { return o.value("text").toString() == "-1"; });
    m_session.screenshot(QStringLiteral("zarvo-normalize-typed.png"));
    ASSERT_TRUE(typed) << QJsonDocument(m_session.widget(QStringLiteral("valueText")).value_or(QJsonObject()))
                              .toJson()
                              .toStdString();

    // Both files selected, then Run.
    ASSERT_TRUE(m_session.click(QStringLiteral("filesTable"), 1, QPoint(60, 40)));
    ASSERT_TRUE(m_session.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(m_session.key(QStringLiteral("ctrl+r")));

    const QStringList aiffs = {dir + QStringLiteral("/loud.aif"), dir + QStringLiteral("/soft.aif")};
    // The new files alone would not show the end of the work: both sources must be gone too. The
    // limit is 60 seconds for the two files together.
    const bool done = ZVAppTest::XSession::waitFor(
        [&] { return QFile::exists(aiffs[0]) && QFile::exists(aiffs[1]) && !QFile::exists(wavs[0]) && !QFile::exists(wavs[1]); },
        60000);
    m_session.screenshot(QStringLiteral("zarvo-normalize-convert.png"));
    ASSERT_TRUE(done) << qPrintable(QDir(dir).entryList(QDir::Files).join(QLatin1Char(' ')));

    // Each result is an AIFF of the original's shape, scaled so that its peak is -1 dB:
    // the samples of original × gain, within one 16-bit step.
    const auto checked = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy as np, soundfile as sf
for original, result in zip(sys.argv[1::2], sys.argv[2::2]):
    info = sf.info(result)
    x, rate = sf.read(original, dtype='float64', always_2d=True)
    y, _ = sf.read(result, dtype='float64', always_2d=True)
    model = x * (10 ** (-1 / 20) / np.abs(x).max())
    print(info.format, info.subtype, info.channels, info.samplerate, y.shape == x.shape,
          '%.4f' % (20 * np.log10(np.abs(y).max())), np.abs(y - model).max() <= 1.0 / 32768)
)"),
                                           {originals + QStringLiteral("/loud.wav"), aiffs[0],
                                            originals + QStringLiteral("/soft.wav"), aiffs[1]});
    ASSERT_EQ(checked.exitCode, 0) << checked.err.toStdString();
    // Trimming drops the last newline, which would otherwise give a third, empty line.
    const QStringList lines = QString::fromUtf8(checked.out).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << checked.out.toStdString();
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char(' '));
        // Must be fatal, since the lines below index up to f[6].
        ASSERT_EQ(f.size(), 7) << line.toStdString();
        EXPECT_EQ(f[0], QStringLiteral("AIFF")) << line.toStdString();
        EXPECT_EQ(f[1], QStringLiteral("PCM_16"));
        EXPECT_EQ(f[2], QStringLiteral("2"));
        EXPECT_EQ(f[3], QStringLiteral("44100"));
        EXPECT_EQ(f[4], QStringLiteral("True"));
        // One 16-bit step at this level is about 0.0003 dB, so the tolerance leaves ample room for
        // rounding.
        EXPECT_NEAR(f[5].toDouble(), -1.0, 0.01);
        EXPECT_EQ(f[6], QStringLiteral("True")) << line.toStdString();
    }
    EXPECT_TRUE(m_session.quit()) << m_session.error().toStdString();
}
