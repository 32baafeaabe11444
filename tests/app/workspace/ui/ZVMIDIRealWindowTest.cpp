// Playing the selected file from a MIDI keyboard in the real program under Xvfb: the
// keyboard is the loopback's "Test Keys", chosen in Preferences > MIDI by xdotool; its notes
// arrive as datagrams on the loopback's socket, and the null device records what it plays.
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include "VLPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace {

// A RIFF inst chunk with base note 60 (keys 0-127, velocities 1-127) appended to a WAVE
// file: sox writes none.
const char *const kBaseNote = R"PY(
import sys, struct
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
data += b'inst' + struct.pack('<I7Bx', 7, 60, 0, 0, 0, 127, 1, 127)
data[4:8] = struct.pack('<I', len(data) - 8)
open(path, 'wb').write(data)
)PY";

// The spans of sound in the recording (split at 0.1 s of silence), each with its length in
// seconds and its loudest frequency (Hann window, zero-padded FFT, parabolic peak).
const char *const kSpans = R"PY(
import sys, json
import numpy as np, soundfile as sf
cap, rate = sf.read(sys.argv[1], dtype='float64', always_2d=True)
x = cap[:, 0]
idx = np.flatnonzero(np.abs(x) > 1e-4)
out = []
if idx.size:
    cut = np.flatnonzero(np.diff(idx) > rate // 10)
    for a, b in zip(np.concatenate(([idx[0]], idx[cut + 1])), np.concatenate((idx[cut] + 1, [idx[-1] + 1]))):
        seg = x[a:b]
        mid = seg[len(seg) // 10: len(seg) - len(seg) // 10]
        n = 1 << 20
        mag = np.abs(np.fft.rfft(mid * np.hanning(len(mid)), n))
        k = int(np.argmax(mag[1:-1])) + 1
        l, c, r = np.log(mag[k - 1:k + 2] + 1e-30)
        k = k + 0.5 * (l - r) / (l - 2 * c + r)
        out.append({'seconds': (b - a) / rate, 'hz': k * rate / n})
print(json.dumps(out))
)PY";

class ZVMIDIRealWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox");
        ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
        m_root = ZVAppTest::isolateFolders(QStringLiteral("midix"));
        ASSERT_TRUE(m_session.start()) << m_session.error().toStdString();
    }

    // One datagram to the loopback's socket: one packet from its keyboard.
    static bool play(const std::vector<uint8_t> &message)
    {
        const QByteArray path = QFile::encodeName(QDir(VLPaths::privateRuntimeDirectory()).filePath("midi-loopback"));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof address.sun_path)
            return false;
        std::copy(path.begin(), path.end(), address.sun_path);
        const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return false;
        const bool sent = ::sendto(s, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&address),
                                   sizeof address) == ssize_t(message.size());
        ::close(s);
        return sent;
    }

    QString m_root;
    ZVAppTest::XSession m_session;
};

} // namespace

TEST_F(ZVMIDIRealWindowTest, TestKeysChosenInPreferencesPlayTheSelectedFileAnOctaveUp)
{
    const QString sine = QDir(m_root).filePath(QStringLiteral("a440.wav"));
    const auto made = ZarvoTest::run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", sine, "synth", "20", "sine",
                                             "440", "gain", "-6"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const auto marked = ZarvoTest::python(QString::fromLatin1(kBaseNote), {sine});
    ASSERT_EQ(marked.exitCode, 0) << marked.err.toStdString();

    // Two keyboards, so that the choice is one; the socket's packets come from the first.
    const QString endpoints = QDir(m_root).filePath(QStringLiteral("keys.txt"));
    QFile list(endpoints);
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("source\tTest Keys\tTest\t5701\nsource\tOther Keys\tOther\t5702\n");
    list.close();
    const QString capture = QDir(m_root).filePath(QStringLiteral("heard.wav"));
    m_session.env().insert(QStringLiteral("ZARVO_MIDI_API"), QStringLiteral("loopback"));
    m_session.env().insert(QStringLiteral("ZARVO_MIDI_LOOPBACK"), endpoints);
    m_session.env().insert(QStringLiteral("ZARVO_NULL_CAPTURE"), capture);
    ASSERT_TRUE(m_session.launch({sine})) << m_session.error().toStdString();
    const QString output = ZarvoTest::builtPath("output");
    ASSERT_TRUE(ZVScenario::selectFirstRow(m_session, QStringLiteral("1 of 1 selected")));

    // Preferences > MIDI; the input list opened, then "Test Keys" typed and taken.
    ASSERT_TRUE(m_session.key(QStringLiteral("ctrl+comma")));
    ASSERT_TRUE(m_session.click(QStringLiteral("midiPaneButton")));
    const auto popup = m_session.widget(QStringLiteral("MIDIPortPopup"));
    ASSERT_TRUE(popup);
    ASSERT_TRUE(ZVScenario::focus(m_session, QStringLiteral("^") + popup->value(QStringLiteral("window")).toString() +
                                                 QStringLiteral("$")));
    ASSERT_TRUE(m_session.click(QStringLiteral("MIDIPortPopup")));
    QThread::msleep(500);
    const QString listed = output + QStringLiteral("/zarvo-midi-inputs.png");
    ASSERT_TRUE(m_session.screenshot(listed));
    ASSERT_TRUE(m_session.type(QStringLiteral("Test")));
    ASSERT_TRUE(m_session.key(QStringLiteral("Return")));
    ASSERT_TRUE(m_session.waitForWidget(QStringLiteral("MIDIPortPopup"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("Test Keys");
    })) << "Test Keys not chosen; see " << listed.toStdString();
    ASSERT_TRUE(m_session.screenshot(output + QStringLiteral("/zarvo-midi-chosen.png")));

    // Note 72 for a second, then its note-off; an octave up, the file would sound for ten.
    ASSERT_TRUE(play({0x90, 72, 100}));
    QThread::msleep(1000);
    ASSERT_TRUE(play({0x80, 72, 0}));
    QThread::msleep(1500);
    ASSERT_TRUE(ZVScenario::quit(m_session)) << m_session.error().toStdString() << " exit "
                                             << m_session.process().exitCode() << "\n"
                                             << m_session.process().readAllStandardError().right(3000).toStdString();

    const auto r = ZarvoTest::python(QString::fromLatin1(kSpans), {capture});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray spans = QJsonDocument::fromJson(r.out).array();
    ASSERT_EQ(spans.size(), 1) << "one note, one sound: " << r.out.toStdString();
    const QJsonObject heard = spans[0].toObject();
    EXPECT_NEAR(heard.value(QStringLiteral("hz")).toDouble(), 880.0, 880.0 * 0.003) << r.out.toStdString();
    // Ended by the note-off, not by the file's end.
    EXPECT_GT(heard.value(QStringLiteral("seconds")).toDouble(), 0.5) << r.out.toStdString();
    EXPECT_LT(heard.value(QStringLiteral("seconds")).toDouble(), 4.0) << r.out.toStdString();
}
