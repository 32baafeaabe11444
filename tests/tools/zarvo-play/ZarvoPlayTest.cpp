// zarvo-play as a user runs it, on the null device with its capture file: what it plays is
// compared with sox's decoding of the same file and with numpy's reading of the capture.
// Once through RtAudio to a private PulseAudio server, recorded by parec.
#include "PrivatePulse.h"
#include "StreamTestSupport.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// Two null sinks: "out", the default sink, and "in", whose monitor is the default source.
const QString kPulseSinks = QStringLiteral("load-module module-null-sink sink_name=out sink_properties=device.description=Out\n"
                                           "load-module module-null-sink sink_name=in sink_properties=device.description=In\n"
                                           "set-default-sink out\n"
                                           "set-default-source in.monitor\n");

class ZarvoPlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
        ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
        dir = ZarvoTest::makeTempDir(QStringLiteral("play"));
        capture = dir + QStringLiteral("/played.wav");
        qputenv("ZARVO_AUDIO_API", "null");
        qputenv("ZARVO_NULL_CAPTURE", QFile::encodeName(capture));
    }
    void TearDown() override
    {
        qunsetenv("ZARVO_AUDIO_API");
        qunsetenv("ZARVO_NULL_CAPTURE");
    }
    ZarvoTest::ProcessResult play(const QStringList &args)
    {
        return ZarvoTest::run(ZarvoTest::builtPath("zarvo-play"), args);
    }
    QString made(const QString &name, const QStringList &format, const QStringList &synth)
    {
        return StreamTest::soxMade(dir, name, format, synth);
    }
    // What the null device recorded, as numpy reads the capture file.
    std::vector<std::vector<float>> captured(int channels)
    {
        const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, soundfile
data, rate = soundfile.read(sys.argv[1], dtype="float32", always_2d=True)
assert rate == 48000 and data.shape[1] == int(sys.argv[2]), (rate, data.shape)
sys.stdout.buffer.write(data.tobytes())
)"),
                                         {capture, QString::number(channels)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return deinterleave(r.out, channels);
    }
    static std::vector<std::vector<float>> deinterleave(const QByteArray &raw, int channels)
    {
        std::vector<std::vector<float>> out(static_cast<size_t>(channels));
        const size_t frames = size_t(raw.size()) / sizeof(float) / size_t(channels);
        for (size_t k = 0; k < frames; ++k)
            for (int c = 0; c < channels; ++c) {
                float v;
                std::memcpy(&v, raw.constData() + (k * size_t(channels) + size_t(c)) * sizeof(float), sizeof v);
                out[size_t(c)].push_back(v);
            }
        return out;
    }
    // The "Played N s" line: the time the device was given while playing.
    static double playedSeconds(const QString &out)
    {
        const auto m = QRegularExpression(QStringLiteral("Played ([0-9.]+) s")).match(out);
        return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
    }
    // `count` clicks of 8 frames, `gap` frames apart at 48 kHz, after a second of silence:
    // the server may let a new stream's first moments go while its sink wakes.
    QString clicksFile(int count, int gap, int seconds)
    {
        const QString path = dir + QStringLiteral("/clicks.wav");
        const auto written = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy, soundfile
count, gap, seconds = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
x = numpy.zeros((48000 * seconds, 2), numpy.float32)
for k in range(count):
    x[48000 + k * gap:48000 + k * gap + 8, :] = 0.6
soundfile.write(sys.argv[1], x, 48000, subtype="PCM_16")
)"),
                                               {path, QString::number(count), QString::number(gap), QString::number(seconds)});
        EXPECT_EQ(written.exitCode, 0) << written.err.toStdString();
        return path;
    }
    // Records the sink "out"'s monitor into `path`, connected before this returns however
    // slowly parec starts on a loaded machine.
    static void startRecording(QProcess &parec, const QString &path)
    {
        parec.start(QStringLiteral("parec"), {QStringLiteral("-d"), QStringLiteral("out.monitor"), QStringLiteral("--rate=48000"),
                                              QStringLiteral("--channels=2"), QStringLiteral("--format=s16le"),
                                              QStringLiteral("--file-format=wav"), path});
        ASSERT_TRUE(parec.waitForStarted());
        const auto recording = [] {
            return !ZarvoTest::run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                                             QStringLiteral("source-outputs")})
                        .out.trimmed()
                        .isEmpty();
        };
        for (int i = 0; i < 100 && !recording(); ++i)
            QThread::msleep(100);
        ASSERT_TRUE(recording()) << "parec never connected";
    }
    // The clicks recorded in `path`: how many, the median gap, how many gaps lie within
    // `tolerance` frames of `gap`, and the gaps.
    static QStringList clickOnsets(const QString &path, int gap, int tolerance)
    {
        const auto onsets = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy, soundfile
x, rate = soundfile.read(sys.argv[1], dtype="float32", always_2d=True)
loud = numpy.flatnonzero(numpy.abs(x[:, 0]) > 0.3)
starts = [int(i) for n, i in enumerate(loud) if n == 0 or i - loud[n - 1] > 100]
gaps = numpy.diff(starts)
median = int(numpy.median(gaps)) if len(gaps) else 0
print(len(starts), median, int(numpy.sum(numpy.abs(gaps - int(sys.argv[2])) <= int(sys.argv[3]))), gaps.tolist())
)"),
                                              {path, QString::number(gap), QString::number(tolerance)});
        EXPECT_EQ(onsets.exitCode, 0) << onsets.err.toStdString();
        return QString::fromUtf8(onsets.out).split(QLatin1Char(' '));
    }
    QString dir, capture;
};

TEST_F(ZarvoPlayTest, AFileAtTheDevicesRatePlaysExactlyAsSoxDecodesIt)
{
    const QString file = made("tone.wav", {"-r", "48000", "-c", "2", "-t", "wavpcm", "-b", "24"},
                              {"synth", "0.25", "sine", "440", "sine", "1000", "gain", "-3"});
    const auto r = play({file});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_NEAR(playedSeconds(r.out), 0.25, 0.02) << r.out.toStdString();
    const auto expected = StreamTest::soxDecoded(file, 2);
    const auto got = captured(2);
    ASSERT_EQ(expected[0].size(), 12000u);
    ASSERT_GE(got[0].size(), 12000u);
    for (int c = 0; c < 2; ++c) {
        for (size_t k = 0; k < 12000; ++k)
            ASSERT_EQ(got[size_t(c)][k], expected[size_t(c)][k]) << c << " " << k;
        for (size_t k = 12000; k < got[size_t(c)].size(); ++k)
            ASSERT_EQ(got[size_t(c)][k], 0.0f) << "after the end: silence";
    }
}

TEST_F(ZarvoPlayTest, AnotherRateGoesThroughTheConverter)
{
    const QString file = made("tone44.wav", {"-r", "44100", "-c", "1", "-b", "16"},
                              {"synth", "0.25", "sine", "1000", "gain", "-6"});
    const auto r = play({file});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("converted")) << r.out.toStdString();
    // Mono plays on both sides; the tone keeps its pitch; the length scales with the rate.
    const auto got = captured(2);
    EXPECT_TRUE(StreamTest::isConvertedMonoTone(got, 12000, 1000.0));
}

TEST_F(ZarvoPlayTest, ListsDevicesAndRefusesWhatItCannotPlay)
{
    const auto listed = play({"--list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains("Null Output")) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains("default output"));
    EXPECT_EQ(play({"--bogus", "x.wav"}).exitCode, 2);
    for (const QStringList &wrong : {QStringList{"--loop", "2", "1", "x.wav"},
                                     QStringList{"--layer", "y.wav", "--combine", "multiply", "x.wav"},
                                     QStringList{"--note", "200", "x.wav"}})
        EXPECT_EQ(play(wrong).exitCode, 2) << wrong.join(' ').toStdString();
    const QString notAudio = dir + QStringLiteral("/notes.txt");
    ZarvoTest::writeFile(notAudio, "not audio");
    const auto refused = play({notAudio});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("notes.txt")) << refused.err.toStdString();
}

TEST_F(ZarvoPlayTest, LayersBounceAsSoxMixesThem)
{
    const QString a = made("a.wav", {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "0.2", "sine", "300", "gain", "-12"});
    const QString b = made("b.wav", {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "0.1", "sine", "700", "gain", "-12"});
    const QString out = dir + QStringLiteral("/bounce.wav");
    const auto r = play({"--layer", b, "--strength", "0.5", "--combine", "add", "--bounce", out, a});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString mixed = dir + QStringLiteral("/mixed.wav");
    const auto sox = ZarvoTest::run(QStringLiteral("sox"), {"-D", "-m", "-v", "1", a, "-v", "0.5", b, "-e",
                                                            "floating-point", "-b", "32", mixed});
    ASSERT_EQ(sox.exitCode, 0) << sox.err.toStdString();
    const auto want = StreamTest::soxDecoded(mixed, 2);
    const auto got = StreamTest::soxDecoded(out, 2);
    EXPECT_EQ(ZarvoTest::soxi(QStringLiteral("-e"), out), QStringLiteral("Floating Point PCM"));
    ASSERT_EQ(got[0].size(), want[0].size());
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < want[c].size(); ++k)
            ASSERT_NEAR(got[c][k], want[c][k], 1e-6) << c << " " << k;
}

TEST_F(ZarvoPlayTest, ALoopRepeatsItsRangeUntilStopped)
{
    const QString file = made("loop.wav", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "0.25", "sine", "440"});
    const auto r = play({"--loop", "0.05", "0.1", "--for", "0.4", file});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The time played, not the position inside the loop where it stopped.
    EXPECT_GE(playedSeconds(r.out), 0.35) << r.out.toStdString();
    const auto expected = StreamTest::soxDecoded(file, 1);
    const auto got = captured(2);
    ASSERT_GE(got[0].size(), 12000u) << "played past the file's length: the range repeats";
    // From the start to the range's end, then the range again and again.
    for (size_t k = 0; k < 12000; ++k) {
        const size_t from = k < 4800 ? k : 2400 + (k - 2400) % 2400;
        ASSERT_EQ(got[0][k], expected[0][from]) << k;
    }
}

} // namespace

// Through RtAudio to a real sound server: the server's sinks are listed by their names, and
// every click of a file arrives at the sink, in order, the file's own distance apart.
TEST_F(ZarvoPlayTest, PlaysThroughAPrivatePulseAudioServer)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("pulseaudio"), QStringLiteral("pactl"), QStringLiteral("parec"));
    const QString serverDir = ZarvoTest::makeTempDir(QStringLiteral("pulse"));
    PrivatePulse pulse(serverDir, kPulseSinks);
    ASSERT_TRUE(pulse.answers()) << pulse.log().toStdString();
    qputenv("ZARVO_AUDIO_API", "pulse");

    const auto listed = play({"--list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains("  Out  (2 out, 0 in")) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains("  Monitor of In  (0 out, 2 in")) << listed.out.toStdString();

    // 15 clicks 12,000 frames apart.
    const QString clicks = clicksFile(15, 12000, 5);
    const QString recorded = dir + QStringLiteral("/recorded.wav");
    QProcess parec;
    startRecording(parec, recorded);
    if (HasFatalFailure())
        return;
    const auto played = play({clicks});
    // Until the server has played out what it still buffered after the last click.
    QThread::msleep(2000);
    parec.terminate();
    ASSERT_TRUE(parec.waitForFinished(10000));
    ASSERT_EQ(played.exitCode, 0) << played.err.toStdString();
    EXPECT_TRUE(played.out.contains("on \"Out\"")) << played.out.toStdString();

    // Every click, none lost, at the file's own distance: the rate is right. A loaded machine
    // can starve the server's own sink thread, which then skips ahead, so two uneven gaps
    // are allowed; never a lost click or a wrong rate.
    const QStringList got = clickOnsets(recorded, 12000, 2);
    ASSERT_GE(got.size(), 3) << got.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(got[0].toInt(), 15) << got.join(QLatin1Char(' ')).toStdString() << played.out.toStdString();
    EXPECT_EQ(got[1].toInt(), 12000) << got.join(QLatin1Char(' ')).toStdString();
    EXPECT_GE(got[2].toInt(), 12) << got.join(QLatin1Char(' ')).toStdString();
}

// Playthrough through RtAudio on the private server: paplay plays clicks into the sink whose
// monitor is the default input, zarvo-play plays that input live through the default output,
// and parec records the output's monitor.
TEST_F(ZarvoPlayTest, PlaysThroughOnAPrivatePulseAudioServer)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("pulseaudio"), QStringLiteral("pactl"), QStringLiteral("parec"),
                       QStringLiteral("paplay"));
    const QString serverDir = ZarvoTest::makeTempDir(QStringLiteral("pulse"));
    PrivatePulse pulse(serverDir, kPulseSinks);
    ASSERT_TRUE(pulse.answers()) << pulse.log().toStdString();
    qputenv("ZARVO_AUDIO_API", "pulse");

    // 10 clicks half a second apart.
    const QString clicks = clicksFile(10, 24000, 7);
    const QString recorded = dir + QStringLiteral("/recorded.wav");
    QProcess parec;
    startRecording(parec, recorded);
    if (HasFatalFailure())
        return;
    QProcess through;
    // 256-frame buffers: PulseAudio's bursts then outrun a render that keeps only two buffers
    // behind the newest store (it passed one click in ten).
    through.start(ZarvoTest::builtPath("zarvo-play"), {QStringLiteral("--through"), QStringLiteral("--frames"),
                                                       QStringLiteral("256"), QStringLiteral("--for"), QStringLiteral("12")});
    ASSERT_TRUE(through.waitForStarted());
    QByteArray printed;
    for (int i = 0; i < 100 && !printed.contains("Playing"); ++i) {
        through.waitForReadyRead(200);
        printed += through.readAllStandardOutput();
    }
    ASSERT_TRUE(printed.contains("Playing")) << through.readAllStandardError().toStdString();
    // The sinks' first moments: a stream just made may find its sink waking.
    QThread::msleep(1500);
    const auto played = ZarvoTest::run(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("in"), clicks});
    ASSERT_EQ(played.exitCode, 0) << played.err.toStdString();
    ASSERT_TRUE(through.waitForFinished(30000));
    printed += through.readAllStandardOutput();
    EXPECT_EQ(through.exitCode(), 0) << through.readAllStandardError().toStdString();
    QThread::msleep(1000);
    parec.terminate();
    ASSERT_TRUE(parec.waitForFinished(10000));

    // The clicks arrive: the render no longer outruns the input for good (which played
    // silence throughout), and misses that follow each other keep it further behind, so it
    // stops missing once past the bursts (losing at most a click in the first seconds).
    const QStringList got = clickOnsets(recorded, 24000, 3);
    ASSERT_GE(got.size(), 3) << got.join(QLatin1Char(' ')).toStdString();
    EXPECT_GE(got[0].toInt(), 8) << got.join(QLatin1Char(' ')).toStdString() << printed.toStdString();
}
