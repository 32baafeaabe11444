// The transport in the real program under Xvfb, on the null device's real-time clock with
// its output recorded: a sox-made file played (the wiper moving right in two screenshots),
// stopped, a selection dragged and looped, then Autoplay playing the next file. numpy
// finds every span the device played in sox's decoding, frame for frame.
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include "VLDefaults.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class ZVTransportRealWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox");
        ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
        m_root = ZVAppTest::isolateFolders(QStringLiteral("transportx"));
        ASSERT_TRUE(m_session.start()) << m_session.error().toStdString();
    }

    QString sox(const QString &name, const QStringList &effects)
    {
        const QString path = QDir(m_root).filePath(name);
        const auto r = ZarvoTest::run("sox", QStringList{"-n", "-r", "48000", "-c", "2", "-b", "16", path} + effects);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return path;
    }
    // The wiper's x in a screenshot: the solid grey line in the preview's top rows.
    static int wiperX(const QString &shot, const QRect &view)
    {
        const QImage image(shot);
        for (int x = view.left(); x <= view.right(); ++x) {
            const QRgb c = image.pixel(x, view.top() + 3);
            if (qAbs(qRed(c) - 107) <= 3 && qAbs(qGreen(c) - 107) <= 3 && qAbs(qBlue(c) - 107) <= 3)
                return x;
        }
        return -1;
    }
    static void pause(int ms) { QThread::msleep(ulong(ms)); }

    QString m_root;
    ZVAppTest::XSession m_session;
};

// Splits the recording into the spans between silences of 0.1 s or more and follows each
// through the sources: a stretch is a run equal to one source from some frame on; a loop
// shows as stretches that restart at the same frame.
const char *const kSpans = R"PY(
import sys, json, subprocess
import numpy as np, soundfile as sf
cap, rate = sf.read(sys.argv[1], dtype='float32', always_2d=True)
srcs = []
for p in sys.argv[2:]:
    raw = subprocess.run(['sox', p, '-t', 'f32', '-'], capture_output=True, check=True).stdout
    srcs.append(np.frombuffer(raw, dtype='<f4').reshape(-1, cap.shape[1]))
idx = np.flatnonzero(np.any(cap != 0, axis=1))
spans = []
if idx.size:
    cut = np.flatnonzero(np.diff(idx) > rate // 10)
    spans = list(zip(np.concatenate(([idx[0]], idx[cut + 1])), np.concatenate((idx[cut] + 1, [idx[-1] + 1]))))
def locate(block):
    for f, s in enumerate(srcs):
        for c in np.flatnonzero(s[:, 1] == block[0, 1]):
            if c + len(block) <= len(s) and np.array_equal(s[c:c + len(block)], block):
                return f, int(c)
    return None
out = []
for a, b in spans:
    seg, pos, stretches, ok = cap[a:b], 0, [], True
    while pos < len(seg):
        hit = locate(seg[pos:pos + min(64, len(seg) - pos)])
        if hit is None:
            ok = False
            break
        f, start = hit
        n = min(len(seg) - pos, len(srcs[f]) - start)
        eq = np.all(seg[pos:pos + n] == srcs[f][start:start + n], axis=1)
        m = n if eq.all() else int(np.argmin(eq))
        stretches.append([f, start, start + m])
        pos += m
    out.append({'ok': ok, 'at': int(a), 'frames': int(b - a), 'stretches': stretches})
print(json.dumps(out))
)PY";

} // namespace

TEST_F(ZVTransportRealWindowTest, PlayStopLoopAndAutoplayAsTheDeviceHeardThem)
{
    const QString first = sox(QStringLiteral("first.wav"), {"synth", "6", "sine", "200-2000", "whitenoise", "gain", "-6"});
    const QString second = sox(QStringLiteral("second.wav"), {"synth", "2", "sine", "300-600", "whitenoise", "gain", "-9"});
    const QString capture = QDir(m_root).filePath(QStringLiteral("heard.wav"));
    m_session.env().insert(QStringLiteral("ZARVO_NULL_CAPTURE"), capture);
    // The mode control is in the palette only: this user has put it in the toolbar.
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    defaults.setObject(QVariantMap{{QStringLiteral("identifiers"),
                                    QVariantList{QStringLiteral("ZVSearch"), QStringLiteral("ZVTransport"),
                                                 QStringLiteral("ZVControl"), QStringLiteral("ZVRun")}}},
                       QStringLiteral("ZVToolbar Configuration"));
    defaults.synchronize();
    ASSERT_TRUE(m_session.launch({first, second})) << m_session.error().toStdString();
    const QString output = ZarvoTest::builtPath("output");

    // The first row, once the list has read both files.
    if (!ZVScenario::selectFirstRow(m_session, QStringLiteral("1 of 2 selected"))) {
        m_session.screenshot(output + QStringLiteral("/zarvo-transport-unselected.png"));
        FAIL() << "the first row was not selected; see zarvo-transport-unselected.png: "
               << m_session.widget(QStringLiteral("filesTableInfoText"))->value(QStringLiteral("text")).toString().toStdString();
    }
    const auto view = m_session.rect(QStringLiteral("waveformView"));
    ASSERT_TRUE(view);

    // The list analyses new files: the preview draws once that is done.
    if (!ZVAppTest::XSession::waitFor([&] {
            const QRgb c = m_session.pixel(view->x() + view->width() / 2, view->y() + view->height() / 4);
            return qBlue(c) > qRed(c) + 40;
        })) {
        m_session.screenshot(output + QStringLiteral("/zarvo-transport-no-waveform.png"));
        FAIL() << "no waveform drawn; see zarvo-transport-no-waveform.png";
    }

    // Play: the wiper moves right.
    ASSERT_TRUE(m_session.click(QStringLiteral("playButton")));
    pause(400);
    const QString shot1 = output + QStringLiteral("/zarvo-transport-playing-1.png");
    const QString shot2 = output + QStringLiteral("/zarvo-transport-playing-2.png");
    ASSERT_TRUE(m_session.screenshot(shot1));
    pause(500);
    ASSERT_TRUE(m_session.screenshot(shot2));
    const int x1 = wiperX(shot1, *view), x2 = wiperX(shot2, *view);
    EXPECT_GE(x1, view->left()) << "no wiper in " << shot1.toStdString();
    EXPECT_GT(x2, x1) << "the wiper did not move right; see " << shot2.toStdString();
    ASSERT_TRUE(m_session.click(QStringLiteral("stopButton")));
    pause(400);

    // A selection from a quarter to a third of the file (1.5-2.0 s), looped.
    const int y = view->y() + view->height() / 2;
    ASSERT_TRUE(m_session.drag(QPoint(view->x() + view->width() / 4, y), QPoint(view->x() + view->width() / 3, y)));
    ASSERT_TRUE(m_session.click(QStringLiteral("segment2")));
    ASSERT_TRUE(m_session.click(QStringLiteral("playButton")));
    pause(2200);
    ASSERT_TRUE(m_session.screenshot(output + QStringLiteral("/zarvo-transport-loop.png")));
    ASSERT_TRUE(m_session.click(QStringLiteral("stopButton")));
    pause(400);

    // Autoplay, then the next row: it plays by itself.
    ASSERT_TRUE(m_session.click(QStringLiteral("segment2")));
    ASSERT_TRUE(m_session.click(QStringLiteral("segment0")));
    ASSERT_TRUE(m_session.click(QStringLiteral("nextButton")));
    pause(700);
    ASSERT_TRUE(m_session.quit()) << m_session.error().toStdString();

    const auto r = ZarvoTest::python(QString::fromLatin1(kSpans), {capture, first, second});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray spans = QJsonDocument::fromJson(r.out).array();
    ASSERT_EQ(spans.size(), 3) << r.out.toStdString();
    const auto stretches = [&spans](int i) { return spans[i].toObject().value(QStringLiteral("stretches")).toArray(); };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(spans[i].toObject().value(QStringLiteral("ok")).toBool()) << "span " << i << " strays from sox's frames: "
                                                                              << r.out.toStdString();
    // Played from the start without a gap until Stop.
    ASSERT_EQ(stretches(0).size(), 1) << r.out.toStdString();
    EXPECT_EQ(stretches(0)[0].toArray()[0].toInt(), 0);
    EXPECT_LE(stretches(0)[0].toArray()[1].toInt(), 2);
    EXPECT_GT(stretches(0)[0].toArray()[2].toInt(), 24000);
    // The loop: from the selection's start to its end, over and over.
    const QJsonArray loop = stretches(1);
    ASSERT_GE(loop.size(), 3) << r.out.toStdString();
    const int loopStart = loop[0].toArray()[1].toInt(), loopEnd = loop[0].toArray()[2].toInt();
    EXPECT_NEAR(loopStart, 72000, 4800) << "a quarter into the file";
    EXPECT_NEAR(loopEnd, 96000, 4800) << "a third into it";
    for (int i = 0; i < loop.size(); ++i) {
        const QJsonArray p = loop[i].toArray();
        EXPECT_EQ(p[0].toInt(), 0);
        EXPECT_EQ(p[1].toInt(), loopStart) << "stretch " << i;
        if (i + 1 < loop.size())
            EXPECT_EQ(p[2].toInt(), loopEnd) << "stretch " << i;
    }
    // Autoplay: the second file from its start.
    ASSERT_GE(stretches(2).size(), 1);
    EXPECT_EQ(stretches(2)[0].toArray()[0].toInt(), 1);
    EXPECT_LE(stretches(2)[0].toArray()[1].toInt(), 2);
}

// Playback goes on while the user switches to another application and back (which reads
// the list again and asks for an analysis) and while View > Repeat is turned on. The file
// outlasts the scenario on a loaded machine: with Repeat on, its end would rightly start
// it again, which the recording could not tell from a restart.
TEST_F(ZVTransportRealWindowTest, PlaybackGoesOnThroughActivationAndRepeat)
{
    const QString file = sox(QStringLiteral("long.wav"), {"synth", "20", "sine", "200-2000", "whitenoise", "gain", "-6"});
    const QString capture = QDir(m_root).filePath(QStringLiteral("heard.wav"));
    m_session.env().insert(QStringLiteral("ZARVO_NULL_CAPTURE"), capture);
    ASSERT_TRUE(m_session.launch({file})) << m_session.error().toStdString();
    const QString output = ZarvoTest::builtPath("output");
    ASSERT_TRUE(ZVScenario::selectFirstRow(m_session, QStringLiteral("1 of 1 selected")));
    const auto view = m_session.rect(QStringLiteral("waveformView"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] {
        const QRgb c = m_session.pixel(view->x() + view->width() / 2, view->y() + view->height() / 4);
        return qBlue(c) > qRed(c) + 40;
    })) << "no waveform drawn";

    ASSERT_TRUE(m_session.click(QStringLiteral("playButton")));
    pause(500);
    // Another application's window takes the keyboard, then Zarvo has it again.
    QProcess other;
    other.setProcessEnvironment(m_session.env());
    other.start(ZarvoTest::builtPath("dragsource"), {file});
    ASSERT_TRUE(other.waitForStarted(10000));
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return ZVScenario::focus(m_session, QStringLiteral("^zvdragsource$")); }));
    pause(500);
    ASSERT_TRUE(ZVScenario::focus(m_session));
    pause(800);
    // View > Repeat: the ninth enabled command of the View menu.
    ASSERT_TRUE(ZVScenario::menuCommand(m_session, 3, 9));
    pause(800);
    const QString shot = output + QStringLiteral("/zarvo-transport-after-activation.png");
    ASSERT_TRUE(m_session.screenshot(shot));
    other.kill();
    other.waitForFinished(5000);
    ASSERT_TRUE(ZVScenario::quit(m_session)) << m_session.error().toStdString() << " exit "
                                             << m_session.process().exitCode() << "\n"
                                             << m_session.process().readAllStandardError().right(3000).toStdString();

    const auto r = ZarvoTest::python(QString::fromLatin1(kSpans), {capture, file});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray spans = QJsonDocument::fromJson(r.out).array();
    ASSERT_EQ(spans.size(), 1) << "playback stopped and started again, or never: " << r.out.toStdString();
    const QJsonArray stretches = spans[0].toObject().value(QStringLiteral("stretches")).toArray();
    ASSERT_EQ(stretches.size(), 1) << "playback restarted: " << r.out.toStdString();
    EXPECT_LE(stretches[0].toArray()[1].toInt(), 2) << "from the start";
    EXPECT_GT(stretches[0].toArray()[2].toInt(), 48000 * 2) << "it went on past the switch and Repeat; see "
                                                            << shot.toStdString();
}
