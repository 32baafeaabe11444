// The file player node: a scheduled file rendered through the unit, against sox's decoding
// of the same file.
#include "StreamTestSupport.h"
#include "VLAudioFilePlayerEntry.h"
#include "VLStream.h"

using namespace StreamTest;
using namespace platform::audiounit;

namespace {

// Renders by calling the player's unit directly, so no device cycle has to be pumped and each test
// decides exactly how many frames pass.
class FilePlayerTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
        dir = ZarvoTest::makeTempDir(QStringLiteral("player"));
    }
    QString made(const QString &name, const QStringList &format, const QStringList &synth)
    {
        return soxMade(dir, name, format, synth);
    }
    // A player in an open, initialized stream with a 48 kHz output of `channels`.
    std::shared_ptr<VLAudioFilePlayerEntry> player(uint32_t channels)
    {
        // The entry joins the stream before it is opened, and the output format is set after that.
        // The checks are EXPECTs because ASSERT cannot be used in a function that returns a value.
        auto p = VLAudioFilePlayerEntry::create();
        EXPECT_TRUE(p);
        EXPECT_TRUE(stream.create() && stream.addEntry(*p) && stream.open());
        p->setOutputStreamFormat(VLAudioStreamDescription::descriptionWithRate(48000.0, channels));
        return p;
    }
    // Renders `frames` frames of the player's output in slices of 512.
    std::vector<std::vector<float>> render(VLAudioFilePlayerEntry &p, uint32_t channels, uint32_t frames)
    {
        std::vector<std::vector<float>> out(channels);
        std::vector<AudioBuffer> buffers(channels);
        AudioBufferList list{channels, buffers.data()};
        // Whole slices only: a count that is not a multiple of 512 is rounded up. Sample time
        // starts again at 0 on each call, so a player resumes from its own position, not from the
        // time stamp.
        for (uint32_t done = 0; done < frames; done += 512) {
            // Null data asks the unit to supply its own memory. The pointers are cleared for each
            // slice because the last render filled them in.
            for (auto &b : buffers)
                b = AudioBuffer{1, 0, nullptr};
            uint32_t flags = 0;
            TimeStamp ts;
            ts.sampleTime = done;
            ts.flags = kTimeStampSampleTimeValid;
            EXPECT_EQ(p.audioUnit()->render(&flags, ts, 0, 512, list), kNoErr);
            // Copied at once, since the samples lie in the unit's memory and the next render may
            // overwrite them.
            for (uint32_t c = 0; c < channels; ++c)
                out[c].insert(out[c].end(), list.channel(c), list.channel(c) + 512);
        }
        return out;
    }
    QString dir;
    VLStream stream;
};

TEST_F(FilePlayerTest, ReadableTypesAndChannelTitles)
{
    const QStringList types = VLAudioFilePlayerEntry::readableTypes();
    for (const char *t : {"aif", "wav", "caf", "'AIFF'", "'WAVE'"})
        EXPECT_TRUE(types.contains(QLatin1String(t))) << t;
    EXPECT_FALSE(types.contains(QStringLiteral("rx2")));
    // File extensions are listed ahead of the quoted type codes.
    EXPECT_LT(types.indexOf(QStringLiteral("caf")), types.indexOf(QStringLiteral("'AIFF'")));

    VLAudioFilePlayerEntry entry;
    entry.buildOutputChannelTitlesForChannelCount(6);
    EXPECT_EQ(entry.outputChannelTitles(),
              (QStringList{"Player L", "Player R", "Player C", "Player LFE", "Player Ls", "Player Rs"}));
    // Four channels get plain numbers, while six and two get speaker names. Each call replaces the
    // titles built before.
    entry.buildOutputChannelTitlesForChannelCount(4);
    EXPECT_EQ(entry.outputChannelTitles(), (QStringList{"Player 1", "Player 2", "Player 3", "Player 4"}));
    entry.buildOutputChannelTitlesForChannelCount(2);
    EXPECT_EQ(entry.outputChannelTitles(), (QStringList{"Player L", "Player R"}));
}

TEST_F(FilePlayerTest, PlaysTheFileAsSoxDecodesItAndPausesAndSeeks)
{
    // A different tone on each side, so swapped channels would fail the comparison. The file
    // already has the output's rate, so samples can be compared exactly: 0.2 s at 48000 Hz is 9600
    // frames.
    const QString file = made("tone.wav", {"-r", "48000", "-c", "2", "-b", "16"},
                              {"synth", "0.2", "sine", "440", "sine", "900", "gain", "-3"});
    const auto expected = soxDecoded(file, 2);
    ASSERT_EQ(expected[0].size(), 9600u);
    auto p = player(2);
    ASSERT_TRUE(p->setAudioFile(file));
    EXPECT_EQ(p->frames(), 9600.0);
    ASSERT_TRUE(p->initialize());
    // Nothing scheduled to start yet: silence.
    const auto before = render(*p, 2, 512);
    for (float s : before[0])
        ASSERT_EQ(s, 0.0f);

    p->start();
    EXPECT_TRUE(p->isPlaying());
    const auto first = render(*p, 2, 2048);
    for (uint32_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < 2048; ++k)
            ASSERT_EQ(first[c][k], expected[c][k]) << c << " " << k;
    // Position is a fraction of the file, here about 0.213. The 512 silent frames rendered before
    // the start do not count.
    EXPECT_FLOAT_EQ(p->position(), 2048.0f / 9600.0f);

    ASSERT_TRUE(p->pause());
    EXPECT_FALSE(p->isPlaying());
    const auto paused = render(*p, 2, 512);
    for (float s : paused[1])
        ASSERT_EQ(s, 0.0f);

    // From the middle, and the end is silence.
    ASSERT_TRUE(p->setPosition(0.5f));
    p->start();
    // Half of 9600 frames is 4800, so 5120 frames cover the second half and 320 frames past the
    // end.
    const auto rest = render(*p, 2, 5120);
    for (size_t k = 0; k < 4800; ++k)
        ASSERT_EQ(rest[1][k], expected[1][4800 + k]) << k;
    for (size_t k = 4800; k < 5120; ++k)
        ASSERT_EQ(rest[1][k], 0.0f) << k;

    // Unlike pause, stop also lets go of the file.
    p->stop();
    EXPECT_FALSE(p->hasAudioFile());
    EXPECT_FALSE(p->setAudioFile(dir + QStringLiteral("/missing.wav")));
}

TEST_F(FilePlayerTest, AnotherRateIsConvertedToTheOutputs)
{
    const QString file = made("tone44.wav", {"-r", "44100", "-c", "1", "-b", "16"},
                              {"synth", "0.25", "sine", "1000", "gain", "-6"});
    auto p = player(2);
    ASSERT_TRUE(p->setAudioFile(file));
    // The length is counted at the output's rate: 0.25 s at 44100 Hz is 11025 frames, and 11025 *
    // 48000 / 44100 is 12000.
    EXPECT_NEAR(p->frames(), 12000.0, 0.5);
    ASSERT_TRUE(p->initialize());
    p->start();
    // 28 slices of 512, which leaves 2336 frames after the tone so that its end can be found.
    const auto out = render(*p, 2, 14336);
    EXPECT_TRUE(isConvertedMonoTone(out, 12000, 1000.0));
}

} // namespace
