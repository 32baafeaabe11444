// zarvo-play as a user runs it, on the null device with its capture file: what it plays is
// compared with sox's decoding of the same file and with numpy's reading of the capture.
#include "StreamTestSupport.h"
#include "ZarvoTest.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstring>

namespace {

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
