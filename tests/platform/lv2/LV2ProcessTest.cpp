// Plug-ins run offline through the processing stream as the actions run them, against
// lv2apply (lilv's own host) on the same float WAVEs made by sox.
#include "LV2TestSupport.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLAudioUnitEntry.h"
#include "VLProcessStream.h"
#include "ZarvoTest.h"
#include "lv2/LV2Host.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform::audiounit;
using namespace LV2Test;

namespace {

using Channels = std::vector<std::vector<float>>;

// Equal sample for sample; otherwise where they first differ.
::testing::AssertionResult sameSamples(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " frames against " << b.size();
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k] != b[k])
            return ::testing::AssertionFailure() << "frame " << k << ": " << a[k] << " against " << b[k];
    return ::testing::AssertionSuccess();
}

class LV2ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LV2_REQUIRE_BUNDLES();
        ZARVO_REQUIRE_TOOL(QStringLiteral("sox"), QStringLiteral("lv2apply"));
        ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("soundfile"));
        dir = ZarvoTest::makeTempDir(QStringLiteral("process"));
    }

    // A float WAVE starting with 0.1 s of silence: nodelay fades into a new delay over its
    // first run, and lv2apply runs one frame per call, so sound at the start differs in
    // the first block.
    QString floatWave(const QString &name, int channels, double seconds)
    {
        const QString path = dir + QLatin1Char('/') + name;
        QStringList args = {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                            QString::number(channels), QStringLiteral("-e"), QStringLiteral("floating-point"),
                            QStringLiteral("-b"), QStringLiteral("32"), path, QStringLiteral("synth"),
                            QString::number(seconds)};
        for (int c = 0; c < channels; ++c)
            args << QStringLiteral("sine") << QString::number(330 + 110 * c);
        args << QStringLiteral("gain") << QStringLiteral("-3") << QStringLiteral("pad") << QStringLiteral("0.1");
        const auto r = ZarvoTest::run(QStringLiteral("sox"), args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return path;
    }

    // lv2apply on each channel of `path` (sox remix), [channel][frame].
    Channels lv2apply(const QString &path, int channels, const char *uri, const QStringList &controls)
    {
        Channels out;
        for (int c = 1; c <= channels; ++c) {
            const QString mono = dir + QStringLiteral("/mono%1.wav").arg(c);
            const QString applied = dir + QStringLiteral("/applied%1.wav").arg(c);
            EXPECT_EQ(ZarvoTest::run(QStringLiteral("sox"), {path, mono, QStringLiteral("remix"), QString::number(c)})
                          .exitCode,
                      0);
            QStringList args = {QStringLiteral("-i"), mono, QStringLiteral("-o"), applied};
            for (int i = 0; i + 1 < controls.size(); i += 2)
                args << QStringLiteral("-c") << controls[i] << controls[i + 1];
            args << QString::fromUtf8(uri);
            const auto r = ZarvoTest::run(QStringLiteral("lv2apply"), args);
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            out.push_back(soundfileDecoded(applied));
        }
        return out;
    }

    // A mono file as soundfile reads it: sox takes lv2apply's float WAVE (whose format
    // chunk lacks its extension) for 25 bits and quantizes it.
    static std::vector<float> soundfileDecoded(const QString &path)
    {
        const auto r = ZarvoTest::python(
            QStringLiteral("import sys, soundfile as sf\n"
                           "sys.stdout.buffer.write(sf.read(sys.argv[1], dtype='float32')[0].astype('<f4').tobytes())\n"),
            {path});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        std::vector<float> samples(size_t(r.out.size()) / sizeof(float));
        std::memcpy(samples.data(), r.out.constData(), samples.size() * sizeof(float));
        return samples;
    }

    // The file through the plug-in as the action runs it, [channel][frame].
    Channels processed(const QString &path, const char *uri, const std::map<uint32_t, float> &parameters,
                       const QVariantMap &instructions)
    {
        VLError error;
        auto entry = VLAudioUnitEntry::createWithComponent(
            VLAudioUnitEntry::dataFromDescription(platform::lv2::descriptionForURI(uri, false)), {}, &error);
        EXPECT_TRUE(entry) << error.description().toStdString();
        if (!entry)
            return {};
        auto stream = VLProcessStream::createWithEntry(entry, {}, &error);
        EXPECT_TRUE(stream) << error.description().toStdString();
        if (!stream)
            return {};
        for (const auto &[id, value] : parameters)
            entry->setValue(value, id);
        auto file = VLAudioFile::createWithPath(path, &error);
        EXPECT_TRUE(file) << error.description().toStdString();
        auto writer = VLAudioFileWriter::create();
        writer->setTempDirectory(dir);
        EXPECT_TRUE(stream->processAudioFile(*file, instructions, *writer, &error)) << error.description().toStdString();
        auto out = VLAudioFile::createWithWriter(*writer, &error);
        EXPECT_TRUE(out) << error.description().toStdString();
        Channels samples(out ? out->numberOfChannels() : 0);
        for (uint32_t c = 0; out && c < samples.size(); ++c)
            for (uint32_t k = 0; k < out->frames(); ++k)
                samples[c].push_back(out->readSample(int32_t(k), c));
        return samples;
    }

    QString dir;
};

} // namespace

TEST_F(LV2ProcessTest, TheAmpAndTheDelayLineAsLV2ApplyRunsThem)
{
    const QString mono = floatWave(QStringLiteral("mono.wav"), 1, 0.5);
    const QString stereo = floatWave(QStringLiteral("stereo.wav"), 2, 0.5);
    const Channels source = ZarvoTest::soxDecoded(mono, 1);
    struct Case {
        const char *name;
        QString file;
        int channels;
        const char *uri;
        std::map<uint32_t, float> parameters;
        QStringList controls;
        QVariantMap instructions;
    };
    const std::vector<Case> cases = {
        {"the amp at -6 dB", mono, 1, kSwhAmp, {{0, -6.0f}}, {QStringLiteral("gain"), QStringLiteral("-6")}, {}},
        {"the amp on a stereo file: an instance per channel", stereo, 2, kSwhAmp, {{0, -6.0f}},
         {QStringLiteral("gain"), QStringLiteral("-6")}, {}},
        {"nodelay at 441 frames, uncompensated", mono, 1, kNoDelay, {{0, 441.0f}},
         {QStringLiteral("delay"), QStringLiteral("441")}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Channels ours = processed(c.file, c.uri, c.parameters, c.instructions);
        const Channels theirs = lv2apply(c.file, c.channels, c.uri, c.controls);
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t ch = 0; ch < ours.size(); ++ch)
            EXPECT_TRUE(sameSamples(ours[ch], theirs[ch])) << "channel " << ch;
    }

    // Compensated, the delay line gives the source back.
    const Channels compensated = processed(mono, kNoDelay, {{0, 441.0f}}, {{"latencyCompensation", true}});
    ASSERT_EQ(compensated.size(), 1u);
    EXPECT_TRUE(sameSamples(compensated[0], source[0]));
}

TEST_F(LV2ProcessTest, TheTailOfADelayLine)
{
    // Sound through its last second, so that the delayed signal sounds all through the tail.
    const QString mono = floatWave(QStringLiteral("tail.wav"), 1, 1.5);
    const size_t frames = ZarvoTest::soxDecoded(mono, 1)[0].size();
    // Delayed by 1 s: half a second of tail adds exactly that; two seconds stop within a
    // slice of the delayed end.
    const Channels half = processed(mono, kNoDelay, {{0, 44100.0f}}, {{"retainTail", true}, {"retainTailMax", 0.5}});
    ASSERT_EQ(half.size(), 1u);
    EXPECT_EQ(half[0].size(), frames + 22050);
    const Channels whole = processed(mono, kNoDelay, {{0, 44100.0f}}, {{"retainTail", true}, {"retainTailMax", 2.0}});
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_GE(whole[0].size(), frames + 44100 - 128);
    EXPECT_LE(whole[0].size(), frames + 44100 + 128);
}

TEST_F(LV2ProcessTest, TheStreamRunsAPluginsWorkInLine)
{
    // Offline, every run's work is done and answered within the run: the output never
    // depends on how fast a worker thread would keep up.
    const QString mono = floatWave(QStringLiteral("work.wav"), 1, 0.5);
    VLError error;
    auto entry = VLAudioUnitEntry::createWithComponent(
        VLAudioUnitEntry::dataFromDescription(
            platform::lv2::descriptionForURI(kWorkerProbe, false)),
        {}, &error);
    ASSERT_TRUE(entry) << error.description().toStdString();
    auto stream = VLProcessStream::createWithEntry(entry, {}, &error);
    ASSERT_TRUE(stream) << error.description().toStdString();
    auto file = VLAudioFile::createWithPath(mono, &error);
    ASSERT_TRUE(file) << error.description().toStdString();
    auto writer = VLAudioFileWriter::create();
    writer->setTempDirectory(dir);
    ASSERT_TRUE(stream->processAudioFile(*file, {}, *writer, &error))
        << error.description().toStdString();
    const float runs = entry->valueForParameter(kProbeScheduled);
    EXPECT_GE(runs, float(file->frames() / 128));
    EXPECT_EQ(entry->valueForParameter(kProbeInLine), runs);
    EXPECT_EQ(entry->valueForParameter(kProbeAnswered), runs);
    EXPECT_EQ(entry->valueForParameter(kProbeMisdelivered), 0.0f);
}
