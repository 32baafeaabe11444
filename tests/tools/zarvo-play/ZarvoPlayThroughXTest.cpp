// zarvo-play --through --panel on a real X server, driven by xdotool: the null device's
// input plays a sox-made tone on its first channel, and what the output plays is recorded
// (ZARVO_NULL_CAPTURE) and read by numpy while the program runs. A tie made in the matrix,
// a buffer size, a preset saved, cleared and loaded, and a restart that brings it all back.
#include "VLChannelMap.h"
#include "VLPaths.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

namespace {

constexpr int kCell = 24;

class PlaythroughOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL(QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import"),
                           QStringLiteral("sox"));
        ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
        dir = ZarvoTest::makeTempDir(QStringLiteral("through"));
        // The first channel a 1 kHz tone, the second silent, at 44.1 kHz: the output runs
        // at 48 kHz, so the tone passes the rate conversion too.
        tone = dir + QStringLiteral("/tone.wav");
        const auto made = ZarvoTest::run(QStringLiteral("sox"),
                                         {"-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32", tone,
                                          "synth", "10", "sine", "1000", "gain", "-6", "remix", "1", "0"});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    }

    // Starts the program with its panel, recording into `capture`.
    void launch(ZVAppTest::XSession &x, const QString &capture)
    {
        ASSERT_TRUE(x.start()) << x.error().toStdString();
        x.env().insert(QStringLiteral("ZARVO_NULL_INPUT"), tone);
        x.env().insert(QStringLiteral("ZARVO_NULL_CAPTURE"), capture);
        ASSERT_TRUE(x.launch({QStringLiteral("--through"), QStringLiteral("--panel")}, ZarvoTest::builtPath("zarvo-play"),
                             QStringLiteral("^Playthrough$")))
            << x.error().toStdString();
    }

    // The screen point at the middle of the matrix cell of input `in`, output `out` (from 0).
    static QPoint cell(ZVAppTest::XSession &x, int in, int out)
    {
        const auto matrix = x.rect(QStringLiteral("matrixView"));
        return matrix ? matrix->topLeft() + QPoint(kCell * in + kCell / 2, kCell * out + kCell / 2) : QPoint(-1, -1);
    }
    // A tie shows the green marker in its cell; an empty cell is the grid's grey.
    static bool showsTie(ZVAppTest::XSession &x, QPoint at)
    {
        const QRgb c = x.pixel(at.x(), at.y());
        return qGreen(c) > qRed(c) + 40;
    }
    static bool waitForTie(ZVAppTest::XSession &x, QPoint at, bool tied)
    {
        return ZVAppTest::XSession::waitFor([&] { return showsTie(x, at) == tied; }, 10000);
    }

    // The frames recorded so far, from the file's size (its header is brought up to date as
    // it grows; the header's own bytes are taken off when the segments are read).
    static qint64 recordedBytes(const QString &capture) { return QFileInfo(capture).size(); }
    // Waits until `seconds` more of output have been recorded; the size then.
    static qint64 recordMore(const QString &capture, double seconds)
    {
        const qint64 from = recordedBytes(capture);
        const qint64 want = from + qint64(seconds * 48000.0) * 2 * 4;
        EXPECT_TRUE(ZVAppTest::XSession::waitFor([&] { return recordedBytes(capture) >= want; }, 30000))
            << "the output stopped recording";
        return recordedBytes(capture);
    }

    // Opens the presets menu and takes the item `downs` places down from the top.
    static void presetsMenu(ZVAppTest::XSession &x, int downs)
    {
        ASSERT_TRUE(x.click(QStringLiteral("presetsPopup")));
        QThread::msleep(400);
        for (int i = 0; i < downs; ++i)
            ASSERT_TRUE(x.key(QStringLiteral("Down")));
        ASSERT_TRUE(x.key(QStringLiteral("Return")));
    }

    // Per segment [from, to) of the capture (byte offsets as the file grew), what numpy
    // finds: "tone" when the second channel carries the 1 kHz tone through nearly all of it
    // and the first is silent, "silent" when both are, else a description.
    QStringList segments(const QString &capture, const QList<QPair<qint64, qint64>> &byteRanges)
    {
        QStringList args{capture};
        for (const auto &r : byteRanges)
            args << QString::number(r.first) << QString::number(r.second);
        const auto r = ZarvoTest::python(QStringLiteral(R"(
import os, sys, numpy, soundfile
x, rate = soundfile.read(sys.argv[1], dtype="float32", always_2d=True)
assert rate == 48000 and x.shape[1] == 2, (rate, x.shape)
header = os.path.getsize(sys.argv[1]) - x.size * 4
bounds = [int(v) for v in sys.argv[2:]]
out = []
for k in range(0, len(bounds), 2):
    # Half a second past the start: the output runs two buffers behind the input, and a
    # change restarts the stream.
    a = max(0, (bounds[k] - header) // 8 + 24000)
    b = min(len(x), (bounds[k + 1] - header) // 8)
    left, right = x[a:b, 0], x[a:b, 1]
    if b - a < 9600:
        out.append("short:%d" % (b - a))
        continue
    blocks = right[: (len(right) // 480) * 480].reshape(-1, 480)
    levels = numpy.sqrt(numpy.mean(blocks ** 2, axis=1))
    loud = numpy.mean(levels > 0.3)
    spectrum = numpy.abs(numpy.fft.rfft(right * numpy.hanning(len(right))))
    peak = numpy.argmax(spectrum) * rate / len(right)
    if numpy.max(numpy.abs(left)) > 1e-6:
        out.append("left:%g" % numpy.max(numpy.abs(left)))
    elif numpy.max(numpy.abs(right)) < 1e-6:
        out.append("silent")
    # On a loaded machine the null devices' clock threads wake late and the capture has
    # short gaps (seen: 12% of the windows); the tone and its channel are what count.
    elif loud >= 0.75 and abs(peak - 1000) < 5:
        out.append("tone")
    else:
        quiet = numpy.flatnonzero(levels <= 0.3) * 10
        out.append("right:loud=%.3f,peak=%.1f,quiet_ms=%s" % (loud, peak, ",".join(str(q) for q in quiet[:12])))
print(" ".join(out))
)"),
                                         args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QString::fromUtf8(r.out).trimmed().split(QLatin1Char(' '));
    }

    QString dir, tone;
};

} // namespace

TEST_F(PlaythroughOnX, ATieAPresetAndARestart)
{
    const QString firstCapture = dir + QStringLiteral("/first.wav");
    const QString preset = VLPaths::makerDirectory() + QStringLiteral("/Playthrough/Presets/A_B.vmplaythrough");
    {
        ZVAppTest::XSession x;
        launch(x, firstCapture);
        if (HasFatalFailure())
            return;
        // Input 1 to output 2, then on: "Playing" only from then on.
        const QPoint tie = cell(x, 0, 1);
        ASSERT_TRUE(x.clickAt(tie.x(), tie.y()));
        ASSERT_TRUE(waitForTie(x, tie, true));
        QByteArray said;
        const auto saidSoFar = [&](const char *what) {
            return ZVAppTest::XSession::waitFor(
                [&] {
                    x.process().waitForReadyRead(100);
                    return (said += x.process().readAllStandardOutput()).contains(what);
                },
                10000);
        };
        EXPECT_TRUE(saidSoFar("Ready")) << said.constData();
        EXPECT_FALSE(said.contains("Playing")) << said.constData();
        ASSERT_TRUE(x.click(QStringLiteral("enabledButton")));
        ASSERT_TRUE(x.waitForWidget(QStringLiteral("enabledButton"),
                                    [](const QJsonObject &w) { return w.value(QStringLiteral("checked")).toBool(); }));
        EXPECT_TRUE(saidSoFar("Playing")) << said.constData();
        const qint64 on = recordedBytes(firstCapture);
        const qint64 played = recordMore(firstCapture, 2.0);

        // 256 frames, chosen in the options: the tie stays, and so does the tone.
        ASSERT_TRUE(x.click(QStringLiteral("optionsButton")));
        ASSERT_TRUE(x.waitForWidget(QStringLiteral("bufferSizePopup"), [](const QJsonObject &w) {
            return w.value(QStringLiteral("text")).toString() == QStringLiteral("512");
        }));
        ASSERT_TRUE(x.click(QStringLiteral("bufferSizePopup")));
        QThread::msleep(400);
        ASSERT_TRUE(x.key(QStringLiteral("Up")));
        ASSERT_TRUE(x.key(QStringLiteral("Return")));
        ASSERT_TRUE(x.waitForWidget(QStringLiteral("bufferSizePopup"), [](const QJsonObject &w) {
            return w.value(QStringLiteral("text")).toString() == QStringLiteral("256");
        }));
        const QPoint movedTie = cell(x, 0, 1);
        EXPECT_TRUE(waitForTie(x, movedTie, true));
        const qint64 smaller = recordedBytes(firstCapture);
        const qint64 playedSmaller = recordMore(firstCapture, 2.0);
        EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-playthrough-tied.png")));

        // Saved as "A/B" through the sheet (Save... is the menu's third item).
        presetsMenu(x, 3);
        ASSERT_TRUE(x.click(QStringLiteral("presetNameText")));
        ASSERT_TRUE(x.type(QStringLiteral("A/B")));
        ASSERT_TRUE(x.key(QStringLiteral("Return")));
        ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return QFileInfo::exists(preset); }, 10000));
        const auto read = ZarvoTest::python(QStringLiteral(R"(
import plistlib, sys
s = plistlib.load(open(sys.argv[1], "rb"))
print(s["latency"], " ".join(s["map"]["ties"]))
)"),
                                            {preset});
        ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
        VLChannelMap tied;
        tied.tie(0, 1);
        EXPECT_EQ(read.out.trimmed(), QStringLiteral("256 ") + tied.tieStrings().join(QLatin1Char(' ')));

        // Clear (the first item below the preset): silence. Loading the preset ties again.
        presetsMenu(x, 2);
        ASSERT_TRUE(waitForTie(x, movedTie, false));
        const qint64 cleared = recordedBytes(firstCapture);
        const qint64 playedCleared = recordMore(firstCapture, 1.5);
        presetsMenu(x, 1);
        ASSERT_TRUE(waitForTie(x, movedTie, true));
        const qint64 loaded = recordedBytes(firstCapture);
        const qint64 playedLoaded = recordMore(firstCapture, 1.5);
        ASSERT_TRUE(x.quit()) << x.error().toStdString() << x.process().readAllStandardError().toStdString();

        EXPECT_EQ(segments(firstCapture, {{on, played}, {smaller, playedSmaller}, {cleared, playedCleared},
                                          {loaded, playedLoaded}})
                      .join(QLatin1Char(' '))
                      .toStdString(),
                  "tone tone silent tone");
    }

    // Started again: the switch, the buffer size and the tie as they were, and playing.
    const QString secondCapture = dir + QStringLiteral("/second.wav");
    ZVAppTest::XSession x;
    launch(x, secondCapture);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("enabledButton"),
                                [](const QJsonObject &w) { return w.value(QStringLiteral("checked")).toBool(); }));
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("bufferSizePopup"), [](const QJsonObject &w) {
        return w.value(QStringLiteral("text")).toString() == QStringLiteral("256");
    })) << "the options area shows, as it was left";
    EXPECT_TRUE(waitForTie(x, cell(x, 0, 1), true));
    EXPECT_FALSE(showsTie(x, cell(x, 0, 0)));
    const qint64 from = recordedBytes(secondCapture);
    const qint64 to = recordMore(secondCapture, 2.0);
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-playthrough-restarted.png")));
    ASSERT_TRUE(x.quit()) << x.error().toStdString();
    EXPECT_EQ(segments(secondCapture, {{from, to}}).join(QLatin1Char(' ')).toStdString(), "tone");
}
