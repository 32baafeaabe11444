// zarvo-play as a user runs it, on the null device with its capture file: what it plays is
// compared with sox's decoding of the same file and with numpy's reading of the capture.
#include "StreamTestSupport.h"
#include "ZarvoTest.h"

#include <QFile>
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
    QString dir, capture;
};

TEST_F(ZarvoPlayTest, AFileAtTheDevicesRatePlaysExactlyAsSoxDecodesIt)
{
    const QString file = made("tone.wav", {"-r", "48000", "-c", "2", "-t", "wavpcm", "-b", "24"},
                              {"synth", "0.25", "sine", "440", "sine", "1000", "gain", "-3"});
    const auto r = play({file});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Played 0.25 s")) << r.out.toStdString();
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
    const QString notAudio = dir + QStringLiteral("/notes.txt");
    ZarvoTest::writeFile(notAudio, "not audio");
    const auto refused = play({notAudio});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("notes.txt")) << refused.err.toStdString();
}

} // namespace
