/*
 * Feeds generated tones to the time-stretch engine and measures what comes back: its length,
 * pitch, onset position and the way a run ends. Most checks go through stretch(), which opens an
 * engine and a handle, pushes blocks until the output dries up, and returns the samples with flags
 * on how the run ended. The offset and bad-argument tests also call the engine directly, since
 * they need buffers and calls that stretch() never makes. Pitch is judged by numpy's FFT, so the
 * engine is not measured with its own arithmetic.
 */
#include "timestretch/TimeStretchEngine.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using platform::timestretch::Handle;
using platform::timestretch::TimeStretchEngine;

namespace {

constexpr int kBlock = 30720;
// sine() computes its phase from this rate, so a run at another rate needs its own generator, as
// the rate test below has.
constexpr double kRate = 44100.0;

using Signal = std::vector<std::vector<float>>;   // [channel][frame]
using Generator = std::function<float(int channel, int64_t frame)>;

// One driven run. The calls counter covers the main loop only, not the three extra calls made
// after it.
struct RunResult {
    Signal out;
    int64_t calls = 0;
    bool prematureEmpty = false;   // an empty call after output began, before the engine finished
    bool finished = false;
};

// Drives the engine the way the time/pitch conversion does: full blocks, then the rest, then
// empty blocks until a call produces nothing after output has begun.
RunResult stretch(int channels, int64_t frames, const Generator &gen, double factor,
                  double semitones, int block = kBlock, double rate = kRate)
{
    RunResult r;
    TimeStretchEngine *engine = nullptr;
    EXPECT_TRUE(TimeStretchEngine::create(&engine));
    Handle *h = nullptr;
    EXPECT_TRUE(engine->init(&h, channels, rate, block, factor, semitones));
    // The early result has no channels at all, not empty ones.
    if (!h) {
        TimeStretchEngine::destroy(engine);
        return r;
    }
    // The room one call may need. It has to cover a whole block's worth of output: factor 1.25 on
    // 30720 frames needs at least 38400.
    const int64_t capacity = engine->outputSize(h, block);
    EXPECT_GE(capacity, int64_t(std::ceil(factor * block)));
    Signal in(size_t(channels), std::vector<float>(size_t(block), 0.0f));
    Signal out(size_t(channels), std::vector<float>(size_t(capacity), 0.0f));
    // The pointers are taken once, which holds because the buffers are never resized while the
    // engine runs.
    std::vector<const float *> inPtr;
    std::vector<float *> outPtr;
    for (int c = 0; c < channels; ++c) {
        inPtr.push_back(in[size_t(c)].data());
        outPtr.push_back(out[size_t(c)].data());
    }
    r.out.assign(size_t(channels), {});
    int64_t p = 0;
    // Tells the two kinds of empty call apart: before the first output the engine may still be
    // gathering input, afterwards an empty call counts as the end.
    bool begun = false;
    // Generous bound: the conversion needs about frames / block + a few calls.
    const int64_t maxCalls = frames / block + 1000;
    while (r.calls < maxCalls) {
        // Stays 0 once the input is spent, which makes the call a flush. With 3 x 30720 frames,
        // three full blocks go in and the fourth call is the first empty one.
        int64_t m = 0;
        if (p < frames) {
            m = std::min<int64_t>(frames - p, block);
            // Only the first m frames are refreshed. The rest of the buffer keeps samples of the
            // previous block, so an engine that read past the count would show up in the output.
            for (int c = 0; c < channels; ++c)
                for (int64_t k = 0; k < m; ++k)
                    in[size_t(c)][size_t(k)] = gen(c, p + k);
            p += m;
        }
        // Starts at -1 so that a call which never sets the count fails the check below.
        int64_t produced = -1;
        // A count of -1 stands for everything after the offset, so full blocks exercise that form
        // and the shorter ones an explicit count.
        EXPECT_TRUE(engine->process(h, inPtr.data(), block, 0, outPtr.data(), capacity, 0,
                                    m == block ? -1 : m, &produced));
        ++r.calls;
        EXPECT_GE(produced, 0);
        EXPECT_LE(produced, capacity);
        for (int c = 0; c < channels; ++c)
            r.out[size_t(c)].insert(r.out[size_t(c)].end(), out[size_t(c)].begin(),
                                    out[size_t(c)].begin() + produced);
        if (produced > 0) {
            begun = true;
        } else if (begun) {
            // The loop stops here even if the engine has more to give, as a caller that takes the
            // first gap for the end would lose the rest.
            r.prematureEmpty = !engine->isFinished(h);
            break;
        } else if (engine->isFinished(h)) {
            break;   // an empty input has nothing to give
        }
    }
    // Also false when the loop ran into maxCalls, so an engine that never ends fails the test and
    // does not hang it.
    r.finished = engine->isFinished(h);
    // Once finished, the engine stays silent.
    for (int i = 0; i < 3; ++i) {
        int64_t produced = -1;
        EXPECT_TRUE(engine->process(h, inPtr.data(), block, 0, outPtr.data(), capacity, 0, 0,
                                    &produced));
        EXPECT_EQ(produced, 0);
    }
    engine->release(h);
    TimeStretchEngine::destroy(engine);
    return r;
}

// One frequency per channel, so hz needs at least as many entries as the run has channels. The
// phase counts from frame 0 even with an onset: the tone is cut in at whatever phase it has
// reached by then.
Generator sine(std::vector<double> hz, double amplitude = 0.5, int64_t onset = 0)
{
    return [hz, amplitude, onset](int c, int64_t k) {
        if (k < onset)
            return 0.0f;
        return float(amplitude * std::sin(2.0 * M_PI * hz[size_t(c)] * double(k) / kRate));
    };
}

// The strongest frequency of each channel, by numpy's FFT over the middle half of the signal.
std::vector<double> peakFrequencies(const Signal &s, double rate)
{
    // For 100000 frames the window is 25000 to 75000, which keeps the start and end of the
    // stretched signal out of the measurement. An empty signal gives the range 0 to 0.
    const size_t frames = s.empty() ? 0 : s[0].size();
    return ZarvoTest::numpyPeakFrequencies(s, frames / 4, frames / 4 + frames / 2, rate);
}

// Index of the first sample whose magnitude is strictly above the level, or -1 if there is none.
int64_t firstAbove(const std::vector<float> &x, float level)
{
    for (size_t k = 0; k < x.size(); ++k)
        if (std::fabs(x[k]) > level)
            return int64_t(k);
    return -1;
}

} // namespace

// The length must be exact, not just close, and a pitch change must not alter it: 61441 frames at
// factor 2 give 122882 even when shifted by -7.5 semitones.
TEST(TimeStretchEngineTest, OutputLengthFollowsTheFactor)
{
    struct Case { double factor; int64_t frames; double semitones; };
    const Case cases[] = {
        {0.5, 100000, 0}, {1.25, 100000, 0}, {2.0, 100000, 0},
        {1.0, 3 * kBlock, 0},   // a multiple of the block: the input ends with an empty block
        {2.0, 61441, -7.5},     // with a pitch change, not a multiple of anything
        {0.25, 200000, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor << ", " << c.frames << " frames");
        const auto r = stretch(2, c.frames, sine({440, 550}), c.factor, c.semitones);
        ASSERT_EQ(r.out.size(), 2u);
        const auto expected = double(c.frames) * c.factor;
        EXPECT_LE(std::fabs(double(r.out[0].size()) - expected), kBlock);
        EXPECT_EQ(int64_t(r.out[0].size()), std::llround(expected));
        EXPECT_EQ(r.out[1].size(), r.out[0].size());
        EXPECT_FALSE(r.prematureEmpty);
        EXPECT_TRUE(r.finished);
        // The whole output is the stretched tone, to its last frame (not padding).
        const auto tailBegin = r.out[0].end() - std::min<int64_t>(2000, r.out[0].size());
        // At 440 Hz a period is about 100 frames, so the last 2000 samples span many periods of
        // the tone whatever shift the cases apply. A tone of amplitude 0.5 then peaks well over
        // 0.1, while zero padding would not.
        float tailPeak = 0;
        for (auto it = tailBegin; it != r.out[0].end(); ++it)
            tailPeak = std::max(tailPeak, std::fabs(*it));
        EXPECT_GT(tailPeak, 0.1f);
    }
}

TEST(TimeStretchEngineTest, PitchShiftMovesEachChannelsTone)
{
    struct Case { double cents; double factor; };
    // Shift alone, shift with stretch, and stretch alone: the last case shows that changing the
    // length leaves the pitch where it was.
    const Case cases[] = {{300, 1.0}, {-1200, 1.0}, {300, 1.25}, {-1200, 2.0}, {0, 0.5}};
    // Different tones per channel, so that swapped or copied channels give a wrong peak.
    const std::vector<double> tones = {440.0, 660.0};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cents << " cents, factor " << c.factor);
        const auto r = stretch(2, 88200, sine(tones), c.factor, c.cents / 100.0);
        const auto peaks = peakFrequencies(r.out, kRate);
        ASSERT_EQ(peaks.size(), 2u);
        for (size_t ch = 0; ch < 2; ++ch) {
            // 1200 cents are an octave: 300 cents take 440 Hz to about 523.3 Hz, and -1200 take it
            // to 220 Hz. The 10 cents allowed below are about 0.6 %, or 3 Hz at 523 Hz.
            const double expected = tones[ch] * std::pow(2.0, c.cents / 1200.0);
            // Within 10 cents.
            EXPECT_NEAR(1200.0 * std::log2(peaks[ch] / expected), 0.0, 10.0)
                << "channel " << ch << ": " << peaks[ch] << " Hz, expected " << expected;
        }
    }
}

TEST(TimeStretchEngineTest, StartDelayIsRemoved)
{
    // Silence, then a tone: the tone starts in the output at factor x its input position.
    const int64_t onset = 40000;
    for (double factor : {0.5, 1.0, 2.0}) {
        for (double semitones : {0.0, 5.0}) {
            SCOPED_TRACE(testing::Message() << "factor " << factor << ", " << semitones << " st");
            const auto r = stretch(1, 120000, sine({1000.0}, 0.8, onset), factor, semitones);
            ASSERT_EQ(r.out.size(), 1u);
            // The level is a quarter of the tone's amplitude, high enough to pass over faint sound
            // ahead of the onset. At 1000 Hz the tone reaches it within a fraction of its 44-frame
            // period.
            const auto at = firstAbove(r.out[0], 0.2f);
            ASSERT_GE(at, 0);
            // At factor 2 the tone is due at frame 80000. The 1024 frames of tolerance, about 23
            // ms, do not grow with the factor.
            EXPECT_NEAR(double(at), factor * double(onset), 1024.0);
        }
    }
}

// Every input here is shorter than a block, so the first call carries all of it and the calls
// after it only flush.
TEST(TimeStretchEngineTest, EmptyAndShortInputsEnd)
{
    for (double factor : {0.02, 0.5, 1.0, 2.0, 64.0}) {
        for (int64_t frames : {0, 1, 10, 100, 2049}) {
            SCOPED_TRACE(testing::Message() << "factor " << factor << ", " << frames << " frames");
            const auto r = stretch(1, frames, sine({440.0}), factor, 3.0);
            EXPECT_TRUE(r.finished);
            EXPECT_FALSE(r.prematureEmpty);
            // Any input at all must give at least one frame: 1 frame at 0.02 rounds to 0 but is
            // expected as 1, while 2049 frames give 40.98, so 41.
            const int64_t expected =
                frames == 0 ? 0 : std::max<int64_t>(1, std::llround(factor * double(frames)));
            EXPECT_EQ(int64_t(r.out[0].size()), expected);
            EXPECT_LE(r.calls, 4);
        }
    }
}

// With tiny blocks a call may be worth a fraction of a frame: 7 frames at 0.5 are 3.5. The engine
// has to spread these so that no call comes back empty between the first output and the end.
TEST(TimeStretchEngineTest, SmallBlocksNeverRunDryMidStream)
{
    struct Case { double factor; int block; int64_t frames; };
    // 0.5 x 1 frame: a block is worth less than a frame, so output waits for the end (long
    // enough that a stream paced at one frame a call would run out).
    const Case cases[] = {{1.0, 64, 20000}, {2.0, 100, 20000}, {0.5, 7, 20000},
                          {0.1, 10, 20000}, {3.0, 256, 20000}, {0.5, 1, 80000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor << ", block " << c.block);
        const int64_t frames = c.frames;
        const auto r = stretch(2, frames, sine({440, 880}), c.factor, 0.0, c.block);
        EXPECT_FALSE(r.prematureEmpty);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(int64_t(r.out[0].size()), std::llround(c.factor * double(frames)));
    }
}

TEST(TimeStretchEngineTest, OffsetsAndRatesAreHonoured)
{
    // The same input at offset 0 and at an offset, written at an offset: identical output.
    const int block = 4096;
    // Three full blocks and a rest of 123, 12411 frames in all, so both the -1 count and an
    // explicit one are used with offsets.
    const int64_t frames = 3 * block + 123;
    const auto gen = sine({440.0, 330.0});
    // Runs the same signal with the given offsets and returns only the samples written from outOff
    // on, so that two runs can be compared directly.
    auto run = [&](int64_t inOff, int64_t outOff, double rate) {
        TimeStretchEngine *engine = nullptr;
        TimeStretchEngine::create(&engine);
        Handle *h = nullptr;
        EXPECT_TRUE(engine->init(&h, 2, rate, block, 1.5, 2.0));
        // The capacity counts from the start of the array, so the offset is added to leave the
        // engine its full room behind it.
        const int64_t capacity = engine->outputSize(h, block) + outOff;
        // The fillers lie far outside the tone's range of 0.5: a 9 read from before the input
        // offset would spoil the output, and a 7 overwritten before the output offset is noticed
        // by the count below.
        Signal in(2, std::vector<float>(size_t(block + inOff), 9.0f));
        Signal out(2, std::vector<float>(size_t(capacity), 7.0f));
        const float *ip[2] = {in[0].data(), in[1].data()};
        float *op[2] = {out[0].data(), out[1].data()};
        Signal all(2);
        int64_t p = 0;
        // Ends on isFinished() and not on an empty call. The limit of 50 keeps a stuck engine from
        // looping forever.
        for (int call = 0; call < 50 && !engine->isFinished(h); ++call) {
            const int64_t m = std::min<int64_t>(std::max<int64_t>(frames - p, 0), block);
            for (int c = 0; c < 2; ++c)
                for (int64_t k = 0; k < m; ++k)
                    in[size_t(c)][size_t(inOff + k)] = gen(c, p + k);
            p += m;
            int64_t produced = 0;
            // The length passed is that of the whole array, offset included: with offset 100 it is
            // 4196, of which 4096 frames are input.
            EXPECT_TRUE(engine->process(h, ip, block + inOff, inOff, op, capacity, outOff,
                                        m == block ? -1 : m, &produced));
            for (int c = 0; c < 2; ++c) {
                // Nothing before the offset is touched.
                EXPECT_EQ(std::count(out[size_t(c)].begin(), out[size_t(c)].begin() + outOff,
                                     7.0f), outOff);
                all[size_t(c)].insert(all[size_t(c)].end(), out[size_t(c)].begin() + outOff,
                                      out[size_t(c)].begin() + outOff + produced);
            }
        }
        EXPECT_TRUE(engine->isFinished(h));
        TimeStretchEngine::destroy(engine);   // releases the handle it still holds
        return all;
    };
    const auto plain = run(0, 0, kRate);
    // 1.5 x 12411 is 18616.5, and llround takes the half away from zero: 18617.
    EXPECT_EQ(int64_t(plain[0].size()), std::llround(1.5 * double(frames)));
    // Compared sample for sample without tolerance, so a run has to be repeatable as well as
    // independent of the offsets.
    EXPECT_EQ(run(100, 37, kRate), plain);

    // Rates far from the default still give the exact length and the shifted tone.
    for (double rate : {8000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        // One second of a 1000 Hz tone whatever the rate. An octave down it is due at 500 Hz, and
        // the 0.6 % allowed is 3 Hz.
        const auto r = stretch(1, int64_t(rate), [rate](int, int64_t k) {
            return float(0.5 * std::sin(2.0 * M_PI * 1000.0 * double(k) / rate));
        }, 0.75, -12.0, kBlock, rate);
        EXPECT_EQ(int64_t(r.out[0].size()), std::llround(0.75 * rate));
        const auto peaks = peakFrequencies(r.out, rate);
        ASSERT_EQ(peaks.size(), 1u);
        EXPECT_NEAR(peaks[0], 500.0, 500.0 * 0.006);
    }
}

TEST(TimeStretchEngineTest, RefusesBadArguments)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(TimeStretchEngine::create(nullptr));
    TimeStretchEngine::destroy(nullptr);

    TimeStretchEngine *engine = nullptr;
    ASSERT_TRUE(TimeStretchEngine::create(&engine));
    struct Init { int channels; double rate; int block; double factor; double semitones; };
    // Each row spoils one argument and leaves the others valid, so a refusal can be put down to
    // that argument. 65 channels and 49 semitones probe the upper limits.
    const Init bad[] = {
        {0, kRate, kBlock, 1, 0}, {65, kRate, kBlock, 1, 0}, {1, 0, kBlock, 1, 0},
        {1, nan, kBlock, 1, 0}, {1, kRate, 0, 1, 0}, {1, kRate, -5, 1, 0},
        {1, kRate, kBlock, 0, 0}, {1, kRate, kBlock, -1, 0}, {1, kRate, kBlock, nan, 0},
        {1, kRate, kBlock, inf, 0}, {1, kRate, kBlock, 1, nan}, {1, kRate, kBlock, 1, 49},
        {1, kRate, kBlock, 1, -inf},
    };
    for (const auto &b : bad) {
        // A non-null start value, never dereferenced, shows that a refused init() clears the
        // caller's handle.
        Handle *h = reinterpret_cast<Handle *>(1);
        EXPECT_FALSE(engine->init(&h, b.channels, b.rate, b.block, b.factor, b.semitones))
            << b.channels << " " << b.rate << " " << b.block << " " << b.factor << " "
            << b.semitones;
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_FALSE(engine->init(nullptr, 1, kRate, kBlock, 1, 0));

    Handle *h = nullptr;
    ASSERT_TRUE(engine->init(&h, 1, kRate, 16, 1, 0));
    std::vector<float> in(16, 0.1f), out(size_t(engine->outputSize(h, 16)));
    const float *ip[1] = {in.data()};
    float *op[1] = {out.data()};
    const int64_t cap = int64_t(out.size());
    // Starts at 5 so that the check after the first refusal proves the count is reset to 0.
    int64_t produced = 5;
    // The refused calls here ask for more frames than the array has, give a negative count other
    // than -1, start beyond the end, and ask for 9 frames where offset 8 leaves 8.
    EXPECT_FALSE(engine->process(h, ip, 16, 0, op, cap, 0, 17, &produced));
    EXPECT_EQ(produced, 0);
    EXPECT_FALSE(engine->process(h, ip, 16, 0, op, cap, 0, -2, &produced));
    EXPECT_FALSE(engine->process(h, ip, 16, 17, op, cap, 0, -1, &produced));
    EXPECT_FALSE(engine->process(h, ip, 16, 8, op, cap, 0, 9, &produced));
    // A block longer than the handle's block size.
    std::vector<float> longer(17, 0.1f);
    const float *lp[1] = {longer.data()};
    EXPECT_FALSE(engine->process(h, lp, 17, 0, op, cap, 0, -1, &produced));
    // The limit applies to the frames after the offset, not to the array: 17 less 1 is 16, which
    // fits. This is the only accepted input on this handle.
    EXPECT_TRUE(engine->process(h, lp, 17, 1, op, cap, 0, -1, &produced));
    EXPECT_FALSE(engine->process(h, nullptr, 16, 0, op, cap, 0, -1, &produced));
    EXPECT_FALSE(engine->process(h, ip, 16, 0, nullptr, cap, 0, -1, &produced));
    EXPECT_FALSE(engine->process(h, ip, 16, 0, op, cap, cap + 1, -1, &produced));
    EXPECT_FALSE(engine->process(h, ip, 16, 0, op, cap, 0, -1, nullptr));
    // A handle of another engine, or one released, is unknown here.
    TimeStretchEngine *other = nullptr;
    ASSERT_TRUE(TimeStretchEngine::create(&other));
    Handle *foreign = nullptr;
    ASSERT_TRUE(other->init(&foreign, 1, kRate, 16, 1, 0));
    EXPECT_FALSE(engine->process(foreign, ip, 16, 0, op, cap, 0, -1, &produced));
    EXPECT_EQ(engine->outputSize(foreign, 16), 0);
    engine->release(foreign);   // ignored: still usable by its own engine
    EXPECT_TRUE(other->process(foreign, ip, 16, 0, op, cap, 0, -1, &produced));
    other->release(foreign);
    EXPECT_FALSE(other->process(foreign, ip, 16, 0, op, cap, 0, -1, &produced));
    EXPECT_FALSE(other->isFinished(foreign));
    TimeStretchEngine::destroy(other);
    // No input arrays are needed for a last empty block; the 16 frames fed above come out.
    EXPECT_TRUE(engine->process(h, nullptr, 16, 0, op, cap, 0, 0, &produced));
    // At factor 1 this is exactly the one accepted block, so the refused calls added no input, and
    // none of it had come out earlier.
    EXPECT_EQ(produced, 16);
    EXPECT_TRUE(engine->isFinished(h));
    TimeStretchEngine::destroy(engine);
}
