// The offline processing stream: files through the converter's identity path (bit-exact to
// sox's decoding), a unit with latency, a unit with a tail, and stops by the user.
#include "StreamTestSupport.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLProcessStream.h"
#include "VLProgressDelegate.h"
#include "audiounit/AUBase.h"
#include "audiounit/ComponentRegistry.h"

#include <cmath>

using namespace StreamTest;
using namespace platform::audiounit;

namespace {

// Delays every channel by 441 frames and says so (0.01 s at 44.1 kHz).
class LatencyUnit : public AUEffectBase {
public:
    explicit LatencyUnit(ComponentInstance *i) : AUEffectBase(i, false) {}
    // Has to agree with the 441-frame line below: 441 / 44100 is 0.01 s, and the two match only at
    // 44.1 kHz, the rate of the test files.
    double GetLatency() override { return 441.0 / 44100.0; }
    OSStatus ProcessBufferLists(uint32_t &, const AudioBufferList &in, AudioBufferList &out, uint32_t frames) override
    {
        // Grows only, so a call with fewer channels does not throw away the history of the others.
        m_line.resize(std::max<size_t>(m_line.size(), in.numberBuffers));
        for (uint32_t c = 0; c < in.numberBuffers; ++c) {
            auto &line = m_line[c];
            // Fills the line with 441 zeros on the first call. Later calls change nothing, because
            // each push below is paired with one erase and the size is back at 441 between calls.
            line.resize(441, 0.0f);
            for (uint32_t k = 0; k < frames; ++k) {
                line.push_back(in.channel(c)[k]);
                // The line holds 442 samples here, so the front is the input of 441 frames ago:
                // input frame 0 comes out at frame 441. The input was read before this write, so
                // the order also holds if both lists share a buffer.
                out.channel(c)[k] = line.front();
                line.erase(line.begin());
            }
        }
        return kNoErr;
    }

private:
    // One delay line per channel, kept between renders so that the delay runs on across slice
    // boundaries.
    std::vector<std::vector<float>> m_line;
};

// y = x + 0.9 y[-1]: a tail that dies away.
class DecayUnit : public AUEffectBase {
public:
    explicit DecayUnit(ComponentInstance *i) : AUEffectBase(i, false) {}
    double GetTailTime() override { return 0.05; }
    OSStatus ProcessBufferLists(uint32_t &, const AudioBufferList &in, AudioBufferList &out, uint32_t frames) override
    {
        // New channels start from a zero last output; existing ones keep theirs.
        m_last.resize(std::max<size_t>(m_last.size(), in.numberBuffers), 0.0f);
        // The inner assignment runs right to left: the new output is stored in m_last first, then
        // written out. An input of 1, 0, 0 gives 1, 0.9, 0.81, a fall of about 0.9 dB a frame.
        for (uint32_t c = 0; c < in.numberBuffers; ++c)
            for (uint32_t k = 0; k < frames; ++k)
                out.channel(c)[k] = m_last[c] = in.channel(c)[k] + 0.9f * m_last[c];
        return kNoErr;
    }

private:
    // Each channel's last output, carried into the next render; without it the echo would break
    // off at every slice.
    std::vector<float> m_last;
};

// Fails every render while `failing` is set.
class FailingUnit : public AUEffectBase {
public:
    explicit FailingUnit(ComponentInstance *i) : AUEffectBase(i, false) {}
    // Static because the registry's factory makes the unit and the test never holds it; atomic so
    // that a render on another thread could read it. It keeps its value from test to test, so a
    // test sets it before relying on it.
    static inline std::atomic<bool> failing{true};
    OSStatus ProcessBufferLists(uint32_t &flags, const AudioBufferList &in, AudioBufferList &out,
                                uint32_t frames) override
    {
        // Read on every render, so clearing the flag takes effect on a unit that already exists.
        return failing ? kUnspecifiedErr : AUEffectBase::ProcessBufferLists(flags, in, out, frames);
    }
};

// The three descriptions differ only in their subtype, which is what tells the units apart in the
// registry.
const ComponentDescription kFailingUnit{kTypeEffect, VLFourCC("zfai"), VLFourCC("Ztst"), 0, 0};
const ComponentDescription kLatencyUnit{kTypeEffect, VLFourCC("zlat"), VLFourCC("Ztst"), 0, 0};
const ComponentDescription kDecayUnit{kTypeEffect, VLFourCC("zdec"), VLFourCC("Ztst"), 0, 0};

// Answers `answer` from the `at`-th update on.
class StoppingProgress : public VLProgressDelegate {
public:
    StoppingProgress(int at, int answer) : m_at(at), m_answer(answer) {}
    // Counts every call and records the fraction before answering, so `last` also covers the
    // update that stops the run. With `at` 10, calls 1 to 9 continue and the tenth and later ones
    // give the answer.
    int update(float fraction) override
    {
        last = fraction;
        return ++m_updates >= m_at ? m_answer : int(VLProgressContinue);
    }
    // Starts below any real fraction, so a run that never reports fails the check for 1.
    float last = -1;

private:
    // The count is never reset: each run needs a fresh object.
    int m_at, m_answer, m_updates = 0;
};

// Registers the three test units, builds a stream around one of them and reads back what a writer
// produced, so that tests compare samples rather than file bytes.
class ProcessStreamTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        // SetUp runs for each test but the registry is shared by the whole process, so the units
        // are registered just once.
        static std::once_flag once;
        std::call_once(once, [] {
            ComponentRegistry::shared().registerComponent(
                kLatencyUnit, QStringLiteral("Test Maker: Latency"),
                [](ComponentInstance *i) -> AudioUnit * { return new LatencyUnit(i); });
            ComponentRegistry::shared().registerComponent(
                kDecayUnit, QStringLiteral("Test Maker: Decay"),
                [](ComponentInstance *i) -> AudioUnit * { return new DecayUnit(i); });
            ComponentRegistry::shared().registerComponent(
                kFailingUnit, QStringLiteral("Test Maker: Failing"),
                [](ComponentInstance *i) -> AudioUnit * { return new FailingUnit(i); });
        });
        dir = ZarvoTest::makeTempDir(QStringLiteral("process"));
    }
    // Uses EXPECT because gtest's ASSERT needs a void function; callers must therefore check the
    // returned stream themselves.
    static std::shared_ptr<VLProcessStream> streamOf(const ComponentDescription &d)
    {
        VLError error;
        auto entry = VLAudioUnitEntry::createWithComponent(VLAudioUnitEntry::dataFromDescription(d), {}, &error);
        EXPECT_TRUE(entry) << error.description().toStdString();
        auto stream = VLProcessStream::createWithEntry(entry, {}, &error);
        EXPECT_TRUE(stream) << error.description().toStdString();
        return stream;
    }
    // The writer's output, [channel][frame].
    static std::vector<std::vector<float>> written(VLAudioFileWriter &writer)
    {
        VLError error;
        auto out = VLAudioFile::createWithWriter(writer, &error);
        EXPECT_TRUE(out) << error.description().toStdString();
        // If the file did not open there are no channels, and the loop below is skipped.
        std::vector<std::vector<float>> samples(out ? out->numberOfChannels() : 0);
        for (uint32_t c = 0; out && c < samples.size(); ++c)
            for (uint32_t k = 0; k < out->frames(); ++k)
                samples[c].push_back(out->readSample(int32_t(k), c));
        return samples;
    }
    QString dir;
};

// Each case gets its own stream, file and writer, so no delay line or echo carries over from one
// case to the next.
TEST_F(ProcessStreamTest, TheCases)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const QString tone = soxMade(dir, "tone.wav", {"-r", "44100", "-c", "1", "-b", "16"},
                                 {"synth", "0.1", "sine", "440", "gain", "-6"});
    const auto decoded = soxDecoded(tone, 1);
    // 0.1 s at 44.1 kHz; the frame counts expected in the cases build on this number.
    ASSERT_EQ(decoded[0].size(), 4410u);
    const ComponentDescription converter{kTypeFormatConverter, VLFourCC("conv"), kManufacturerSystem, 0, 0};

    struct Case {
        const char *name;
        ComponentDescription unit;
        QString file;
        QVariantMap instructions;
        // Returns void, so a failed ASSERT inside a check leaves only that check and the loop goes
        // on to its cleanup.
        std::function<void(const std::vector<std::vector<float>> &)> check;
    };
    // The tail lengths follow from the rate: a retainTailMax of 0.001 s is 44.1 frames, kept as
    // 44, which cuts inside a 128-frame slice.
    const std::vector<Case> cases = {
        {"the converter's identity path is sox's decoding", converter, tone, {},
         [&](const auto &out) {
             ASSERT_EQ(out.size(), 1u);
             EXPECT_EQ(out[0], decoded[0]);
         }},
        {"two channels from a mono file: the second repeats the first", converter, tone,
         {{"outputChannels", 2}},
         [&](const auto &out) {
             ASSERT_EQ(out.size(), 2u);
             EXPECT_EQ(out[0], decoded[0]);
             EXPECT_EQ(out[1], decoded[0]);
         }},
        {"0.01 s latency compensated: exactly the range, aligned", kLatencyUnit, tone, {{"latencyCompensation", true}},
         [&](const auto &out) {
             ASSERT_EQ(out.size(), 1u);
             // All 4410 frames must match, so the 441 silent ones at the front are dropped and the
             // delayed end is still fetched.
             EXPECT_EQ(out[0], decoded[0]);
         }},
        {"latency not compensated: delayed by 441 frames, cut at the range's end", kLatencyUnit, tone, {},
         [&](const auto &out) {
             ASSERT_EQ(out[0].size(), 4410u);
             // Frame 440 is the last of the 441 silent ones; input frame 0 sits at 441, and the
             // last 441 input frames are lost.
             EXPECT_EQ(out[0][440], 0.0f);
             EXPECT_EQ(out[0][441 + 100], decoded[0][100]);
         }},
        {"a tail kept until it dies away", kDecayUnit, tone, {{"retainTail", true}, {"retainTailMax", 2.0}},
         [&](const auto &out) {
             // Slices of 128 past the range while the echo is above -96 dB: well under 2 s.
             EXPECT_GT(out[0].size(), 4410u + 128u);
             // The bound is one second, half of retainTailMax, so the echo's level and not the
             // limit must have ended the tail. In the check after it, 4480 is 35 slices of 128,
             // the first multiple past 4410.
             EXPECT_LT(out[0].size(), 4410u + 44100u);
             // The slice holding the range's end, then whole slices.
             EXPECT_EQ((out[0].size() - 4480u) % 128u, 0u) << "whole tail slices";
         }},
        {"\"NO\" keeps no tail", kDecayUnit, tone, {{"retainTail", "NO"}, {"retainTailMax", 2.0}},
         [&](const auto &out) { EXPECT_EQ(out[0].size(), 4410u); }},
        {"\"no\" compensates no latency", kLatencyUnit, tone, {{"latencyCompensation", "no"}},
         [&](const auto &out) {
             // QVariant's own toBool reads the string "no" as true, so the instruction has to be
             // parsed by its wording to pass here.
             ASSERT_EQ(out[0].size(), 4410u);
             EXPECT_EQ(out[0][440], 0.0f);
             EXPECT_EQ(out[0][441 + 100], decoded[0][100]);
         }},
        {"a tail kept at most retainTailMax", kDecayUnit, tone, {{"retainTail", true}, {"retainTailMax", 0.001}},
         [&](const auto &out) { EXPECT_EQ(out[0].size(), 4410u + 44u); }},
        {"a non-finite tail length keeps none", kDecayUnit, tone,
         {{"retainTail", true}, {"retainTailMax", std::nan("")}},
         [&](const auto &out) { EXPECT_EQ(out[0].size(), 4410u); }},
        {"an empty range writes nothing", converter, tone, {{"range", VLRange(0, 0).toVariant()}},
         [&](const auto &out) {
             // Accepts both no channels at all and channels without frames.
             for (const auto &channel : out)
                 EXPECT_TRUE(channel.empty());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = streamOf(c.unit);
        ASSERT_TRUE(stream);
        VLError error;
        auto file = VLAudioFile::createWithPath(c.file, &error);
        ASSERT_TRUE(file) << error.description().toStdString();
        // The threshold is far beyond the updates of a short file, so this delegate only records.
        StoppingProgress progress(1 << 30, VLProgressContinue);
        file->setProgressDelegate(&progress);
        auto writer = VLAudioFileWriter::create();
        writer->setTempDirectory(dir);
        EXPECT_TRUE(stream->processAudioFile(*file, c.instructions, *writer, &error))
            << error.description().toStdString();
        EXPECT_TRUE(error.isNull());
        EXPECT_TRUE(file->useThreadedPlayBufferLoading()) << "switched back on";
        EXPECT_GE(progress.last, 1.0f) << "an empty range reports 1";
        c.check(written(*writer));
        // The file was declared before the delegate and so outlives it; clearing the pointer keeps
        // it from dangling.
        file->setProgressDelegate(nullptr);
    }
}

// A stop by the user returns true, like a finished run, so a caller can tell them apart only by
// the error's code.
TEST_F(ProcessStreamTest, StopAndCancelAnswerYesWithTheirCode)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const QString tone = soxMade(dir, "long.wav", {"-r", "44100", "-c", "2", "-b", "16"}, {"synth", "1", "sine", "440"});
    auto stream = streamOf({kTypeFormatConverter, VLFourCC("conv"), kManufacturerSystem, 0, 0});
    ASSERT_TRUE(stream);
    for (int code : {int(VLProgressStopped), int(VLProgressCancelled)}) {
        VLError error;
        auto file = VLAudioFile::createWithPath(tone, &error);
        ASSERT_TRUE(file);
        StoppingProgress progress(10, code);
        file->setProgressDelegate(&progress);
        auto writer = VLAudioFileWriter::create();
        writer->setTempDirectory(dir);
        EXPECT_TRUE(stream->processAudioFile(*file, {}, *writer, &error));
        EXPECT_EQ(error.code(), code);
        // 10 updates of 128 frames each: one update per slice, and the slice whose update asked to
        // stop is kept.
        EXPECT_EQ(written(*writer)[0].size(), 1280u) << "ten slices, finished";
        // The same stream takes the next file of the run.
        StoppingProgress on(1 << 30, VLProgressContinue);
        // The earlier delegate would go on answering with its stop code, since its count is
        // already past 10.
        file->setProgressDelegate(&on);
        auto next = VLAudioFileWriter::create();
        next->setTempDirectory(dir);
        VLError none;
        EXPECT_TRUE(stream->processAudioFile(*file, {}, *next, &none)) << none.description().toStdString();
        EXPECT_EQ(written(*next)[0].size(), 44100u);
        file->setProgressDelegate(nullptr);
    }
}

TEST_F(ProcessStreamTest, AFailedRenderFailsTheFileAndLeavesTheStreamReady)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const QString tone = soxMade(dir, "fail.wav", {"-r", "44100", "-c", "1", "-b", "16"}, {"synth", "0.05", "sine", "440"});
    auto stream = streamOf(kFailingUnit);
    ASSERT_TRUE(stream);
    VLError error;
    auto file = VLAudioFile::createWithPath(tone, &error);
    ASSERT_TRUE(file);
    auto writer = VLAudioFileWriter::create();
    writer->setTempDirectory(dir);
    // Without an error out-parameter too: a failure is never reported as success.
    FailingUnit::failing = true;
    // With no error object to look at, the return value alone must show the failure.
    EXPECT_FALSE(stream->processAudioFile(*file, {}, *writer));
    EXPECT_FALSE(stream->processAudioFile(*file, {}, *VLAudioFileWriter::create(), &error));
    // The unit's own status arrives as the error code unchanged.
    EXPECT_EQ(error.code(), int(kUnspecifiedErr));
    EXPECT_TRUE(file->useThreadedPlayBufferLoading());
    // The stream is left uninitialized after the failure, yet the same stream must process the
    // same file below.
    EXPECT_FALSE(stream->isInitialized());
    FailingUnit::failing = false;
    auto next = VLAudioFileWriter::create();
    next->setTempDirectory(dir);
    VLError none;
    EXPECT_TRUE(stream->processAudioFile(*file, {}, *next, &none)) << none.description().toStdString();
    // The whole file, 0.05 s at 44.1 kHz, with nothing missing after the two failed runs.
    EXPECT_EQ(written(*next)[0].size(), 2205u);
}

TEST_F(ProcessStreamTest, TheConfluenceIsOneEmptyStream)
{
    // Compares addresses: both calls must give the same object, which has a graph from the start.
    EXPECT_EQ(&VLConfluence::confluence(), &VLConfluence::confluence());
    EXPECT_NE(VLConfluence::confluence().graph(), nullptr);
}

} // namespace
