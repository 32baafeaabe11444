/*
 * Tests the block engine and the pull-style stream by converting made-up signals and comparing the
 * results with each other, with ideal sines and with libsoxr called directly. convertInBlocks and
 * convertAsStream play the two kinds of caller, and the first also checks counts, latency and
 * buffer ends along the way. Parameterised suites cover the rates and lengths, and single tests
 * cover filters, refused arguments, memory failure and threads. For the memory tests,
 * replacedAllocate and replacedFree consult a thread-local record that makes one chosen allocation
 * fail and tracks what is still live.
 */
#include "resampler/ResamplerEngine.h"

#include "ReplacedAllocator.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace platform::resampler;

namespace {

using Channels = std::vector<std::vector<float>>;

// An engine from create() has to go back through destroy(), so the owning pointer must not use its
// default delete.
struct EngineDeleter {
    void operator()(ResamplerEngine *e) const { ResamplerEngine::destroy(e); }
};
using EnginePtr = std::unique_ptr<ResamplerEngine, EngineDeleter>;

// A failed creation is reported here and still returned as an empty pointer, so a test has to
// check the pointer before using the engine. Without a filter argument the engine gets the best
// quality.
EnginePtr makeEngine(double in, double out, int channels, int block, const FilterParams &filter = computeFilterParams(1.0f))
{
    ResamplerEngine *e = nullptr;
    const Status s = ResamplerEngine::create(0, &e, in, out, channels, BufferingMode::FixedBlock, block, filter);
    EXPECT_EQ(s, Status::ok);
    return EnginePtr(e);
}

// The caller's side of a block conversion: feed the input a block at a time, then silence
// while the input position is below N + latency; drop the latency, keep outputLength(N).
// Checks every block's count against the count announced before it.
Channels convertInBlocks(ResamplerEngine &engine, const Channels &input)
{
    const int channels = engine.channels();
    const int64_t block = engine.blockSize();
    const int64_t n = int64_t(input[0].size());
    const int64_t latency = engine.latency();
    Channels stream(static_cast<size_t>(channels));
    std::vector<std::vector<float>> in(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(block)));
    std::vector<const float *> inPtr(static_cast<size_t>(channels));
    std::vector<float *> outPtr(static_cast<size_t>(channels));
    // The last input frame has left the engine only once the input position has passed n +
    // latency. With 100 frames, a block of 256 and a latency of 500, say, the blocks start at 0,
    // 256 and 512, and the last two are pure silence.
    for (int64_t p = 0; p < n + latency; p += block) {
        for (int c = 0; c < channels; ++c) {
            // Clearing the block first supplies the silence after the input. With 100 frames and a
            // block of 256, the copy fills 100 places and 156 stay zero; from the second block on,
            // the copy loop does not run.
            std::fill(in[size_t(c)].begin(), in[size_t(c)].end(), 0.0f);
            for (int64_t i = p; i < std::min(n, p + block); ++i)
                in[size_t(c)][size_t(i - p)] = input[size_t(c)][size_t(i)];
            inPtr[size_t(c)] = in[size_t(c)].data();
        }
        const int64_t announced = engine.outputCount();
        EXPECT_EQ(engine.outputCount(1), engine.outputCount(1));   // a pure query
        // Asks now for the count of the block after this one; once process() has run,
        // outputCount() without an argument must give the same number.
        const int64_t nextAnnounced = engine.outputCount(1);
        // Each buffer has exactly the announced size plus one guard frame of 99, a value far
        // outside the test signals. If the engine writes more than it announced, the guard
        // changes.
        std::vector<std::vector<float>> out(size_t(channels), std::vector<float>(size_t(announced) + 1, 99.0f));
        for (int c = 0; c < channels; ++c)
            outPtr[size_t(c)] = out[size_t(c)].data();
        EXPECT_EQ(engine.process(inPtr.data(), outPtr.data()), announced);
        EXPECT_EQ(engine.outputCount(), nextAnnounced);
        for (int c = 0; c < channels; ++c) {
            EXPECT_EQ(out[size_t(c)][size_t(announced)], 99.0f) << "wrote past the announced count";
            stream[size_t(c)].insert(stream[size_t(c)].end(), out[size_t(c)].begin(),
                                     out[size_t(c)].begin() + announced);
        }
    }
    EXPECT_EQ(engine.underruns(), 0);
    const int64_t keep = engine.outputLength(n);
    Channels kept(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        const auto &s = stream[size_t(c)];
        EXPECT_GE(int64_t(s.size()), latency + keep) << "the tail is lost";
        // The frames to be dropped must be exactly zero, or the caller would lose real output with
        // them. The loop stops at the first nonzero frame, so that one fault gives one message for
        // each channel.
        for (int64_t i = 0; i < latency && i < int64_t(s.size()); ++i)
            if (s[size_t(i)] != 0.0f) {
                ADD_FAILURE() << "the latency frames are not silent at " << i;
                break;
            }
        const int64_t end = std::min<int64_t>(int64_t(s.size()), latency + keep);
        kept[size_t(c)].assign(s.begin() + latency, s.begin() + end);
    }
    return kept;
}

// The same conversion through the pull-style stream, flushed at the end.
Channels convertAsStream(double inRate, double outRate, const Channels &input, const FilterParams &filter,
                         int64_t chunk = 1000)
{
    const int channels = int(input.size());
    auto stream = ResamplerStream::create(inRate, outRate, channels, filter);
    EXPECT_TRUE(stream);
    // ASSERT_ macros only work in functions returning void, so a failed creation is reported by
    // EXPECT_TRUE and answered with no channels.
    if (!stream)
        return {};
    const int64_t n = int64_t(input[0].size());
    Channels out(static_cast<size_t>(channels));
    std::vector<float> scratch(static_cast<size_t>(channels) * 4096);
    std::vector<const float *> inPtr(static_cast<size_t>(channels));
    std::vector<float *> outPtr(static_cast<size_t>(channels));
    // One buffer serves all channels, each with its own run of 4096 frames.
    for (int c = 0; c < channels; ++c)
        outPtr[size_t(c)] = scratch.data() + size_t(c) * 4096;
    auto append = [&](int64_t made) {
        for (int c = 0; c < channels; ++c)
            out[size_t(c)].insert(out[size_t(c)].end(), outPtr[size_t(c)], outPtr[size_t(c)] + made);
    };
    int64_t p = 0;
    while (p < n) {
        for (int c = 0; c < channels; ++c)
            inPtr[size_t(c)] = input[size_t(c)].data() + p;
        int64_t used = 0;
        // The stream may take fewer frames than offered when the output space is full, so the
        // position moves by what was used, not by the chunk. From 8 kHz to 192 kHz, 1000 input
        // frames stand for 24000 output frames, which need several rounds of 4096.
        append(stream->process(inPtr.data(), std::min(chunk, n - p), &used, outPtr.data(), 4096));
        p += used;
    }
    // Flushing ends the input and hands out the tail in pieces; it is repeated until a call
    // returns 0.
    while (int64_t made = stream->flush(outPtr.data(), 4096))
        append(made);
    return out;
}

// soxr's own one-shot conversion at its "very high" quality: the peer.
std::vector<float> soxrOneShot(double inRate, double outRate, const std::vector<float> &input)
{
    // The 64 spare frames leave room for rounding, and the vector is then cut to what was really
    // made. For 100 frames from 44100 to 48000 Hz it starts with 108 + 64 places.
    std::vector<float> out(size_t(double(input.size()) * outRate / inRate) + 64);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    size_t made = 0;
    const soxr_error_t error = soxr_oneshot(inRate, outRate, 1, input.data(), input.size(), nullptr, out.data(),
                                            out.size(), &made, &io, &quality, nullptr);
    EXPECT_EQ(error, nullptr);
    out.resize(made);
    return out;
}

// The sample value depends only on the time i / rate, and the phase is the same at each rate. The
// sine made at the output rate is therefore what an ideal conversion without delay would give,
// which sineSnr relies on. It also relies on the default amplitude.
std::vector<float> sine(double frequency, double rate, int64_t frames, double amplitude = 0.5)
{
    std::vector<float> v(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
        v[size_t(i)] = float(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate + 0.3));
    return v;
}

// A fixed seed gives the same samples on each run, so a failure can be repeated.
std::vector<float> noise(int64_t frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(static_cast<size_t>(frames));
    for (float &x : v)
        x = d(rng);
    return v;
}

// SNR of `got` against the ideal sine at the new rate, over the middle (the ends ring).
double sineSnr(const std::vector<float> &got, double frequency, double rate, int64_t margin)
{
    const std::vector<float> ideal = sine(frequency, rate, int64_t(got.size()));
    double signal = 0;
    double error = 0;
    // Frames nearer than margin to either end are left out. Since the two signals are compared
    // sample by sample, a shift or a wrong level counts as error as well as noise does.
    for (int64_t i = margin; i + margin < int64_t(got.size()); ++i) {
        signal += double(ideal[size_t(i)]) * ideal[size_t(i)];
        const double e = double(got[size_t(i)]) - ideal[size_t(i)];
        error += e * e;
    }
    // The tiny lower bound keeps an exact match from dividing by zero. If the margins leave no
    // frames, the signal is 0, the result is minus infinity, and a check for a minimum fails.
    return 10.0 * std::log10(signal / std::max(error, 1e-300));
}

// Covers the frames from `from` up to but not including `to`, which must lie within the vector.
// The divisor is at least 1, so an empty range gives 0.
double rms(const std::vector<float> &v, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(std::max<size_t>(1, to - from)));
}

struct RatePair {
    // Becomes part of the generated test names, where GoogleTest accepts only letters, digits and
    // underscores.
    const char *name;
    double in;
    double out;
};

// The pairs cover a small step up and the same step down, a reduction by more than half, and a
// rise by the whole factor 24.
const RatePair kPairs[] = {
    {"44k1_to_48k", 44100, 48000},
    {"48k_to_44k1", 48000, 44100},
    {"96k_to_44k1", 96000, 44100},
    {"8k_to_192k", 8000, 192000},
};

} // namespace

// ---------------------------------------------------------------------------------------

struct LengthCase {
    RatePair pair;
    int block;
    int64_t frames;
};

class ResamplerEngineLengthTest : public ::testing::TestWithParam<LengthCase> {};

// Lengths around and below one block, and odd multiples: the kept output has exactly the
// whole conversion's length, and matches the stream conversion (no delay, no lost tail).
TEST_P(ResamplerEngineLengthTest, KeepsWholeOutputWithoutDelay)
{
    const LengthCase &t = GetParam();
    const FilterParams filter = computeFilterParams(1.0f);
    EnginePtr engine = makeEngine(t.pair.in, t.pair.out, 2, t.block, filter);
    ASSERT_TRUE(engine);
    // The channels carry different signals, so swapped or mixed channels fail the comparison
    // below.
    const Channels input = {noise(t.frames, 1), sine(440.0, t.pair.in, t.frames)};
    const Channels kept = convertInBlocks(*engine, input);
    const Channels streamed = convertAsStream(t.pair.in, t.pair.out, input, filter);
    // The length is rounded to the nearest frame: 100 frames from 44100 to 48000 Hz are 108.84 and
    // must give 109.
    const int64_t expected = std::llround(double(t.frames) * t.pair.out / t.pair.in);
    // The lengths are asserted, because the loop below uses one index for both results.
    ASSERT_EQ(int64_t(kept[0].size()), expected);
    ASSERT_EQ(int64_t(streamed[0].size()), expected);
    // soxr itself decides the same length.
    EXPECT_EQ(int64_t(soxrOneShot(t.pair.in, t.pair.out, input[0]).size()), expected);
    for (size_t c = 0; c < 2; ++c) {
        double worst = 0;
        for (size_t i = 0; i < kept[c].size(); ++i)
            worst = std::max(worst, double(std::fabs(kept[c][i] - streamed[c][i])));
        EXPECT_LT(worst, 1e-6) << "channel " << c;
    }
}

std::vector<LengthCase> lengthCases()
{
    std::vector<LengthCase> cases;
    for (const RatePair &pair : kPairs) {
        // The product's block; a smaller one where the output would run to millions of frames.
        const int block = pair.out / pair.in > 4 ? 2048 : 30720;
        // These lengths sit on both sides of a block boundary, where a lost tail or a block too
        // many would show. For 8 kHz to 192 kHz the longest is 3 * 2048 + 77 = 6221 frames, or
        // 149304 after conversion; the larger block would make it over two million.
        for (int64_t frames : {int64_t(1), int64_t(100), int64_t(block - 1), int64_t(block), int64_t(block + 1),
                               int64_t(3 * block + 77)})
            cases.push_back({pair, block, frames});
        // With a block of 256 these are far less than one block, one frame short of four blocks,
        // and 19 blocks plus 136 frames.
        for (int64_t frames : {int64_t(5), int64_t(1023), int64_t(5000)})
            cases.push_back({pair, 256, frames});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerEngineLengthTest, ::testing::ValuesIn(lengthCases()),
                         [](const ::testing::TestParamInfo<LengthCase> &p) {
                             // Gives names such as 44k1_to_48k_block256_frames5. The pair, block
                             // and length are all needed, because GoogleTest requires the names
                             // within a suite to differ.
                             return std::string(p.param.pair.name) + "_block" + std::to_string(p.param.block) +
                                    "_frames" + std::to_string(p.param.frames);
                         });

// ---------------------------------------------------------------------------------------

class ResamplerEngineRateTest : public ::testing::TestWithParam<RatePair> {};

// An impulse at an input time that falls on an output frame comes out at that frame.
TEST_P(ResamplerEngineRateTest, ImpulseComesOutAtItsInputTime)
{
    const RatePair &pair = GetParam();
    // The smallest input time with a whole output time, a few thousand frames in.
    int64_t at = 3000;
    // The output time is whole only at multiples of the reduced input rate. From 44100 to 48000 Hz
    // the ratio is 160/147, so the search stops at 147 * 21 = 3087, which is output frame 3360.
    // The product is exact in a double, so a whole result leaves a remainder of exactly 0.
    while (std::fmod(double(at) * pair.out / pair.in, 1.0) != 0.0)
        ++at;
    const int64_t outAt = std::llround(double(at) * pair.out / pair.in);
    // The large block holds the whole input at once, while the small one puts the impulse several
    // blocks in; its place in the output must not depend on that.
    for (int block : {30720, 1000}) {
        EnginePtr engine = makeEngine(pair.in, pair.out, 1, block);
        ASSERT_TRUE(engine);
        Channels input = {std::vector<float>(size_t(at + 5000), 0.0f)};
        input[0][size_t(at)] = 1.0f;
        const Channels kept = convertInBlocks(*engine, input);
        size_t peak = 0;
        for (size_t i = 0; i < kept[0].size(); ++i)
            if (std::fabs(kept[0][i]) > std::fabs(kept[0][peak]))
                peak = i;
        EXPECT_EQ(int64_t(peak), outAt) << "block " << block;
        // A linear-phase response is symmetric about the input time.
        for (int64_t k = 1; k < 40; ++k)
            EXPECT_NEAR(kept[0][size_t(outAt - k)], kept[0][size_t(outAt + k)], 1e-5) << "offset " << k;
    }
}

// At the best quality the sine comes out as clean as soxr's own "very high" conversion.
TEST_P(ResamplerEngineRateTest, SineMatchesIdealAsWellAsSoxr)
{
    const RatePair &pair = GetParam();
    // Half a second plus 321 frames, so the input does not end on a block boundary.
    const int64_t frames = int64_t(pair.in) / 2 + 321;
    const double frequency = 997.0;
    const Channels input = {sine(frequency, pair.in, frames)};
    EnginePtr engine = makeEngine(pair.in, pair.out, 1, 30720);
    ASSERT_TRUE(engine);
    const Channels kept = convertInBlocks(*engine, input);
    const std::vector<float> peer = soxrOneShot(pair.in, pair.out, input[0]);
    ASSERT_EQ(kept[0].size(), peer.size());
    // Leaves out a twentieth of a second at each end, for example 2400 frames at 48000 Hz, where
    // the sudden start and stop of the tone disturb the output.
    const int64_t margin = int64_t(pair.out) / 20;
    const double ours = sineSnr(kept[0], frequency, pair.out, margin);
    const double theirs = sineSnr(peer, frequency, pair.out, margin);
    // The first limit is absolute, and the second holds the engine to within 1 dB of soxr in both
    // directions, so even a clearly better result would fail.
    EXPECT_GT(ours, 100.0);
    EXPECT_NEAR(ours, theirs, 1.0) << "ours " << ours << " dB, soxr " << theirs << " dB";
}

// reset() starts over: the same input gives the same output as a fresh engine.
TEST_P(ResamplerEngineRateTest, ResetStartsOver)
{
    const RatePair &pair = GetParam();
    EnginePtr engine = makeEngine(pair.in, pair.out, 1, 4096);
    ASSERT_TRUE(engine);
    const Channels input = {noise(10000, 7)};
    const Channels first = convertInBlocks(*engine, input);
    engine->reset();
    // The sequence of block counts has to start over along with the samples. From 44100 to 48000
    // Hz a block of 4096 frames stands for about 4458.2 output frames, so the counts cannot all be
    // the same.
    EXPECT_EQ(engine->outputCount(), makeEngine(pair.in, pair.out, 1, 4096)->outputCount());
    const Channels second = convertInBlocks(*engine, input);
    // The samples are compared exactly: after the reset, nothing of the first conversion may
    // remain in the filter.
    EXPECT_EQ(first, second);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerEngineRateTest, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<RatePair> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------

TEST(ResamplerEngineTest, ComputedFilterParams)
{
    const FilterParams best = computeFilterParams(1.0f);
    EXPECT_EQ(best.steepness, 76u);
    EXPECT_FLOAT_EQ(best.aliasSuppression, 175.0f);
    EXPECT_FLOAT_EQ(best.cutoff, 1.0f);
    EXPECT_FLOAT_EQ(best.preringing, 1.0f);
    const FilterParams fast = computeFilterParams(0.0f);
    EXPECT_LT(fast.steepness, best.steepness);
    EXPECT_LT(fast.aliasSuppression, best.aliasSuppression);
    // Out of range and NaN are clamped, not passed on.
    const FilterParams over = computeFilterParams(7.0f);
    EXPECT_EQ(over.steepness, best.steepness);
    EXPECT_EQ(computeFilterParams(-1.0f).steepness, fast.steepness);
    // NaN gives the best quality, whereas a number outside the range goes to the nearer end: 7
    // acts as 1 and -1 acts as 0.
    EXPECT_EQ(computeFilterParams(std::nanf("")).steepness, best.steepness);
}

// Each field of the record changes the filter the way it says: tones at fractions of the
// output Nyquist frequency pass or are stopped.
TEST(ResamplerEngineTest, FilterRecordShapesTheFilter)
{
    struct Case {
        const char *name;
        FilterParams filter;
        double tone;      // fraction of the lower Nyquist frequency
        bool passes;
    };
    const FilterParams best = computeFilterParams(1.0f);
    // Works on a copy of the best record, so a case differs from it only in the fields it changes.
    auto with = [&](auto change) {
        FilterParams f = best;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"inside the passband", best, 0.90, true},
        {"beyond the stopband edge", best, 1.02, false},
        {"a gentle slope cuts earlier", with([](FilterParams &f) { f.steepness = 4; }), 0.90, false},
        {"a steep slope keeps more", with([](FilterParams &f) { f.steepness = 200; }), 0.97, true},
        {"a short filter cannot be steep", with([](FilterParams &f) { f.steepness = 200; f.filterLength = 100; }), 0.97, false},
        {"a lower cutoff", with([](FilterParams &f) { f.cutoff = 0.6f; }), 0.70, false},
    };
    const double in = 48000;
    const double out = 44100;
    for (const Case &c : cases) {
        // The output rate is the lower one, so the fraction refers to 22050 Hz. The tone at 1.02
        // is 22491 Hz: it still exists in the 48000 Hz input, and without the filter it would fold
        // back to 21609 Hz in the output.
        const double frequency = c.tone * out / 2.0;
        const std::vector<float> input = sine(frequency, in, 20000);
        EnginePtr engine = makeEngine(in, out, 1, 4096, c.filter);
        ASSERT_TRUE(engine) << c.name;
        const Channels kept = convertInBlocks(*engine, {input});
        // Divides by the level of the input sine, 0.5 / sqrt(2), so 1.0 means that the tone came
        // through unchanged. The 20000 input frames give 18375 output frames, and the range from
        // 4000 to 14000 keeps away from both ends.
        const double level = rms(kept[0], 4000, 14000) / (0.5 / std::sqrt(2.0));
        // A passed tone may deviate by 1 percent; a stopped one must fall below a tenth of its
        // level, which is 20 dB down.
        if (c.passes)
            EXPECT_NEAR(level, 1.0, 0.01) << c.name;
        else
            EXPECT_LT(level, 0.1) << c.name;
    }
}

// Less alias suppression is a coarser conversion; no pre-ringing puts no energy before
// an impulse.
TEST(ResamplerEngineTest, SuppressionAndPreringing)
{
    const double in = 44100;
    const double out = 48000;
    FilterParams coarse = computeFilterParams(1.0f);
    coarse.aliasSuppression = 90.0f;
    const std::vector<float> tone = sine(997.0, in, 30000);
    EnginePtr fine = makeEngine(in, out, 1, 4096);
    EnginePtr rough = makeEngine(in, out, 1, 4096, coarse);
    const double fineSnr = sineSnr(convertInBlocks(*fine, {tone})[0], 997.0, out, 3000);
    const double roughSnr = sineSnr(convertInBlocks(*rough, {tone})[0], 997.0, out, 3000);
    // The coarser filter must be worse by at least 20 dB, which shows that the field has an
    // effect, yet still reach 70 dB.
    EXPECT_GT(fineSnr, roughSnr + 20.0) << fineSnr << " vs " << roughSnr;
    EXPECT_GT(roughSnr, 70.0);

    FilterParams minimum = computeFilterParams(1.0f);
    minimum.preringing = 0.0f;
    const int64_t at = 147 * 30;   // output frame 160 x 30
    std::vector<float> impulse(size_t(at + 3000), 0.0f);
    impulse[size_t(at)] = 1.0f;
    EnginePtr linearEngine = makeEngine(in, out, 1, 4096);
    EnginePtr minimumEngine = makeEngine(in, out, 1, 4096, minimum);
    const std::vector<float> linear = convertInBlocks(*linearEngine, {impulse})[0];
    const std::vector<float> early = convertInBlocks(*minimumEngine, {impulse})[0];
    const size_t outAt = 160 * 30;
    // Both windows before the impulse leave out its last 8 frames, where the main pulse itself
    // rises. The linear filter must ring there and the other must be almost silent. The final
    // check finds energy after the impulse, so an engine that puts out nothing cannot pass.
    EXPECT_GT(rms(linear, outAt - 200, outAt - 8), 1e-3);
    EXPECT_LT(rms(early, outAt - 200, outAt - 8), 1e-5);
    EXPECT_GT(rms(early, outAt, outAt + 200), 1e-2);
}

TEST(ResamplerEngineTest, RefusesBadArguments)
{
    struct Case {
        const char *name;
        uint32_t flags;
        bool outPointer;
        double in;
        double out;
        int channels;
        // Held as an int and cast at the call, so that a mode the engine does not know can be
        // passed.
        int mode;
        int block;
    };
    // Each row breaks one argument and keeps the others valid, so a refusal can be traced to that
    // argument.
    const Case cases[] = {
        {"no out-pointer", 0, false, 44100, 48000, 2, 0, 1024},
        {"flags", 1, true, 44100, 48000, 2, 0, 1024},
        {"unknown mode", 0, true, 44100, 48000, 2, 1, 1024},
        {"no block", 0, true, 44100, 48000, 2, 0, 0},
        {"huge block", 0, true, 44100, 48000, 2, 0, kMaxBlockSize + 1},
        {"no channels", 0, true, 44100, 48000, 0, 0, 1024},
        {"too many channels", 0, true, 44100, 48000, kMaxChannels + 1, 0, 1024},
        {"zero rate", 0, true, 0, 48000, 2, 0, 1024},
        {"NaN rate", 0, true, 44100, std::nan(""), 2, 0, 1024},
        {"ratio too large", 0, true, 1000, 1000 * kMaxRatio * 2, 2, 0, 1024},
    };
    for (const Case &c : cases) {
        // The pointer starts with its own address, which is not null and is never followed. That
        // way the check below proves that a refused creation sets it to null.
        ResamplerEngine *engine = reinterpret_cast<ResamplerEngine *>(&engine);
        const Status s = ResamplerEngine::create(c.flags, c.outPointer ? &engine : nullptr, c.in, c.out, c.channels,
                                                 BufferingMode(c.mode), c.block, computeFilterParams(1.0f));
        EXPECT_EQ(s, Status::invalidArgument) << c.name;
        if (c.outPointer) {
            EXPECT_EQ(engine, nullptr) << c.name;
        }
    }
    EXPECT_FALSE(ResamplerStream::create(44100, 0, 2, computeFilterParams(1.0f)));
    // Out-of-range filter fields are clamped into what the library takes.
    FilterParams wild;
    wild.steepness = 0xFFFFFFFF;
    wild.filterLength = 0;
    wild.cutoff = 99.0f;
    wild.aliasSuppression = -5.0f;
    wild.preringing = std::nanf("");
    EnginePtr engine = makeEngine(44100, 48000, 1, 1024, wild);
    EXPECT_TRUE(engine);
    // Destroying null must do nothing, as callers may clean up after a failed creation without
    // asking.
    ResamplerEngine::destroy(nullptr);
}

TEST(ResamplerEngineTest, ProcessRefusesNullArrays)
{
    EnginePtr engine = makeEngine(44100, 48000, 2, 64);
    ASSERT_TRUE(engine);
    // 64 input frames stand for about 70 output frames, so 4096 is ample. Both outputs may share
    // the buffer, because the samples are not looked at.
    std::vector<float> a(64), b(4096);
    const float *in[2] = {a.data(), nullptr};
    float *out[2] = {b.data(), b.data()};
    // A single null channel is enough for a refusal, just as a missing array is.
    EXPECT_EQ(engine->process(in, out), -1);
    EXPECT_EQ(engine->process(nullptr, out), -1);
    const int64_t before = engine->outputCount();
    in[1] = a.data();
    EXPECT_EQ(engine->process(in, out), before);   // the refused calls changed nothing
}

namespace {

// Failing allocations on demand: while armed on this thread, the allocation numbered
// `failAt` (counting from 0) fails, and what is allocated meanwhile is tracked until freed.
// libsoxr allocates with malloc and is not counted.
struct AllocationFailure {
    bool armed = false;
    // Counts the allocations asked for while armed, including the one that was made to fail.
    long count = 0;
    // The count starts at 0, so -1 matches no allocation.
    long failAt = -1;
    // A fixed array, because a growing container would itself allocate while an allocation is
    // being recorded. Blocks beyond its size are handed out but not tracked.
    std::array<void *, 1024> live{};
    size_t liveCount = 0;
};
thread_local AllocationFailure t_failure;

} // namespace

void *replacedAllocate(std::size_t size, std::size_t alignment) noexcept
{
    AllocationFailure &f = t_failure;
    if (!f.armed)
        return systemAllocate(size, alignment);
    // The number is compared before it is increased: with failAt 2 the third request fails and the
    // count is then 3. The sweep below relies on this to tell whether the failure was reached.
    if (f.count++ == f.failAt)
        return nullptr;
    void *p = systemAllocate(size, alignment);
    if (p && f.liveCount < f.live.size())
        f.live[f.liveCount++] = p;
    return p;
}
void replacedFree(void *p) noexcept
{
    AllocationFailure &f = t_failure;
    if (f.armed) {
        const auto end = f.live.begin() + long(f.liveCount);
        // A block from before the arming is not in the list and is simply freed. Otherwise the
        // last entry moves into the gap, which keeps the first liveCount entries packed; their
        // order has no meaning.
        const auto found = std::find(f.live.begin(), end, p);
        if (found != end) {
            *found = f.live[--f.liveCount];
        }
    }
    // Both paths end in free, so systemAllocate has to return memory that free accepts, whatever
    // the alignment.
    std::free(p);
}

namespace {

// Runs `make` with each of its allocations failing in turn, then with none failing: every
// failure must come back as outOfMemory with nothing left allocated, never as an exception.
// `make` answers the status and frees what it made on success.
void expectEveryAllocationFailureAnswered(const std::function<Status()> &make)
{
    for (long failAt = 0; failAt < 1000; ++failAt) {
        // Set up before arming, because the trace allocates memory of its own, which must not be
        // counted or fail.
        SCOPED_TRACE(failAt);
        // Replaces the whole record, so the count and the list of live blocks start from nothing
        // in each round.
        t_failure = AllocationFailure{true, 0, failAt};
        Status status = Status::ok;
        bool threw = false;
        // An exception is caught so that the record is still disarmed and the failure is reported
        // with its allocation number.
        try {
            status = make();
        } catch (...) {
            threw = true;
        }
        // The results are copied and the record disarmed before the checks, since GoogleTest may
        // allocate when it reports.
        const long made = t_failure.count;
        const size_t leftOver = t_failure.liveCount;
        t_failure.armed = false;
        EXPECT_FALSE(threw) << "an exception left the interface";
        EXPECT_EQ(leftOver, 0u) << "allocations left behind";
        // If a creation needs five allocations, rounds 0 to 4 each fail one of them and count more
        // than failAt. Round 5 counts exactly five, so nothing failed, the status must be ok, and
        // the sweep is complete.
        if (made <= failAt) { // nothing failed: the whole creation ran
            EXPECT_EQ(status, Status::ok);
            EXPECT_GT(failAt, 0) << "nothing was allocated at all";
            return;
        }
        EXPECT_EQ(status, Status::outOfMemory);
        // The first leak or escaped exception ends the sweep, so that one fault does not repeat
        // for each later allocation.
        if (threw || leftOver != 0)
            return;
    }
    ADD_FAILURE() << "the creation never succeeded";
}

} // namespace

TEST(ResamplerEngineTest, RunningOutOfMemoryIsAnAnswerThatLeavesNothing)
{
    const FilterParams filter = computeFilterParams(0.5f);
    // Made once unarmed, so that the sweep meets the engine's allocations, not the lag cache's.
    EXPECT_TRUE(makeEngine(44100, 48000, 3, 4096, filter));
    expectEveryAllocationFailureAnswered([&] {
        ResamplerEngine *engine = nullptr;
        const Status status =
            ResamplerEngine::create(0, &engine, 44100, 48000, 3, BufferingMode::FixedBlock, 4096, filter);
        EXPECT_EQ(engine != nullptr, status == Status::ok);
        // Runs while the record is still armed, so the engine's blocks leave the live list before
        // the leftovers are counted. After a failure the pointer is null and this does nothing.
        ResamplerEngine::destroy(engine);
        return status;
    });
    expectEveryAllocationFailureAnswered([&] {
        Status status = Status::ok;
        // The stream is destroyed when the lambda returns, which is also before the leftovers are
        // counted.
        const auto stream = ResamplerStream::create(44100, 48000, 3, filter, &status);
        EXPECT_EQ(stream != nullptr, status == Status::ok);
        return status;
    });
}

// The stream's output can be pulled in pieces of any size, and its input taken in any
// pieces; the result does not depend on either.
TEST(ResamplerStreamTest, PiecesDoNotMatter)
{
    const FilterParams filter = computeFilterParams(0.5f);
    const Channels input = {noise(20000, 3)};
    // The first run offers all the input at once and the second offers 7 frames at a time. The
    // samples must match exactly, not just closely.
    const Channels whole = convertAsStream(44100, 48000, input, filter, 20000);
    const Channels pieces = convertAsStream(44100, 48000, input, filter, 7);
    EXPECT_EQ(int64_t(whole[0].size()), outputLength(44100, 48000, 20000));
    EXPECT_EQ(whole, pieces);

    auto stream = ResamplerStream::create(44100, 48000, 1, filter);
    ASSERT_TRUE(stream);
    float sink[16];
    float *out[1] = {sink};
    const float *in[1] = {input[0].data()};
    int64_t used = 0;
    // Flushes a stream that never had input; this too ends its input, as the next call shows.
    while (stream->flush(out, 16) > 0) {
    }
    EXPECT_EQ(stream->process(in, 100, &used, out, 16), 0);   // no input after the flush
    EXPECT_EQ(used, 0);
    stream->reset();
    int64_t total = 0;
    // The rounds are limited so that a stream which takes nothing cannot loop forever. Each round
    // offers only the rest and moves the pointer by what was taken.
    for (int i = 0; i < 10 && used < 100; ++i) {
        int64_t u = 0;
        total += stream->process(in, 100 - used, &u, out, 16);
        in[0] += u;
        used += u;
    }
    EXPECT_EQ(used, 100);
    while (int64_t made = stream->flush(out, 16))
        total += made;
    // The total adds what process() and flush() made: 100 frames are 108.84 at the new rate, so
    // 109.
    EXPECT_EQ(total, outputLength(44100, 48000, 100));
}

// Engines made on several threads at once share the library's measured lag (one cache per
// process) and come out identical.
TEST(ResamplerEngineThreadsTest, ConcurrentCreationAgrees)
{
    const double outRates[] = {22050, 32000, 88200};
    std::vector<std::thread> threads;
    // The -1 marks a result that was never written. A thread whose creation failed leaves it
    // there, and the checks after the joins find it.
    std::vector<int64_t> latencies(12, -1);
    std::vector<int64_t> firstCounts(12, -1);
    // Twelve threads share three rates, so threads 0, 3, 6 and 9 make the same engine. Each writes
    // only its own elements and therefore needs no lock; t is captured by value because the loop
    // goes on changing it.
    for (size_t t = 0; t < latencies.size(); ++t)
        threads.emplace_back([&, t] {
            ResamplerEngine *e = nullptr;
            if (ResamplerEngine::create(0, &e, 44100, outRates[t % 3], 1, BufferingMode::FixedBlock, 1024,
                                        computeFilterParams(0.5f)) == Status::ok) {
                latencies[t] = e->latency();
                firstCounts[t] = e->outputCount();
            }
            ResamplerEngine::destroy(e);
        });
    for (std::thread &t : threads)
        t.join();
    // Starts at 3 because the first three results are the references for their rates. If a
    // reference failed, its -1 differs from the positive latency required of the others.
    for (size_t t = 3; t < latencies.size(); ++t) {
        EXPECT_GT(latencies[t], 0);
        EXPECT_EQ(latencies[t], latencies[t % 3]);
        EXPECT_EQ(firstCounts[t], firstCounts[t % 3]);
    }
}
