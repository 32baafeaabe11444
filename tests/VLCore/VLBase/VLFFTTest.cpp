/*
 * Checks the Fourier transform functions against numpy and against spectra known in advance, then
 * the search of a sample buffer for the first or last sample reaching a level. For the numpy
 * comparison the same float samples go to the transform and, through standard input, to a Python
 * script whose doubles serve as the reference. Other tests cover refused sizes and arrays, the
 * shared window tables and first use from several threads. The transform and level cases are
 * tables that run one test body per row.
 */
#include "VLAudioBuffer.h"
#include "VLFFT.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <latch>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <thread>

namespace {

using Complex = std::complex<float>;

// Runs a numpy script on float32 input from stdin; its stdout is raw little-endian float64.
std::vector<double> numpyDoubles(const QString &script, const std::vector<float> &input, size_t n)
{
    QByteArray raw(reinterpret_cast<const char *>(input.data()), qsizetype(input.size() * sizeof(float)));
    const auto r = ZarvoTest::python(script, {QString::number(n)}, raw);
    // A non-fatal check, because the fatal ones cannot be used in a function that returns a value.
    // After a failed script the callers stop at their own size check.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<double> out(size_t(r.out.size()) / sizeof(double));
    // Copied rather than cast, since the byte array gives no promise of being aligned for double.
    std::memcpy(out.data(), r.out.constData(), out.size() * sizeof(double));
    return out;
}

// numpy's rfft in double precision: re, im of bins 0 ... n / 2.
std::vector<double> numpyRfft(const std::vector<float> &x)
{
    // Stacking the two columns interleaves them, so bin k sits at 2k and 2k + 1. For n = 8 there
    // are 5 bins and so 10 doubles, which is n + 2.
    return numpyDoubles(QStringLiteral(R"(
import sys, numpy as np
x = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).astype(np.float64)
X = np.fft.rfft(x)
sys.stdout.buffer.write(np.column_stack([X.real, X.imag]).astype('<f8').tobytes())
)"),
                        x, x.size());
}

enum class Signal { Noise, Tones };

std::vector<float> makeSignal(Signal kind, size_t n)
{
    std::vector<float> x(n);
    // Seeding with the size makes the noise for a given n the same on each run.
    std::mt19937 rng{unsigned(n)};
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (size_t j = 0; j < n; ++j) {
        // t makes one full turn over the n samples, so a factor f gives f cycles. For n = 16 the
        // sine runs 16 / 8 + 0.37 = 2.37 cycles and the cosine exactly 4.
        const double t = 2.0 * std::numbers::pi * double(j) / double(n);
        // A tone between bins and one on a bin, with a DC offset: leakage, phase and bin 0.
        x[j] = kind == Signal::Noise ? uniform(rng)
                                     : float(0.1 + 0.5 * std::sin(t * (double(n) / 8 + 0.37)) +
                                             0.25 * std::cos(t * double(n / 4) + 0.7));
    }
    return x;
}

struct TransformCase {
    const char *name;
    unsigned log2Size;
    Signal signal;
};

// GoogleTest finds this by argument lookup and uses it to show the parameter; without it the
// struct would be printed as raw bytes.
void PrintTo(const TransformCase &c, std::ostream *os)
{
    *os << c.name;
}

class VLFFTTransformTest : public ::testing::TestWithParam<TransformCase> {};

TEST_P(VLFFTTransformTest, SpectrumAndMagnitudesMatchNumpy)
{
    const size_t n = size_t(1) << GetParam().log2Size;
    const std::vector<float> x = makeSignal(GetParam().signal, n);
    VLFFTBuffer<float> input(n);
    // A real signal of n samples has n / 2 + 1 distinct bins. The magnitude array gets n + 2
    // floats, the room of that many complex values, though only its first n / 2 + 1 entries are
    // compared.
    VLFFTBuffer<Complex> spectrum(n / 2 + 1);
    VLFFTBuffer<float> magnitudes(n + 2);
    // Stops here if an allocation failed, before anything is copied into the buffers.
    ASSERT_TRUE(input.data() && spectrum.data() && magnitudes.data());
    std::copy(x.begin(), x.end(), input.data());

    ASSERT_TRUE(VLFFT::forward(input.data(), spectrum.data(), n));
    ASSERT_TRUE(VLFFT::magnitudes(input.data(), magnitudes.data(), n));
    EXPECT_TRUE(std::equal(x.begin(), x.end(), input.data())) << "the input must be left unchanged";

    const std::vector<double> reference = numpyRfft(x);
    ASSERT_EQ(reference.size(), n + 2);
    // Single-precision FFT error grows with log n and with the signal's energy; a strong tone
    // spreads its rounding over every bin (a float of 16384 is only good to 0.001).
    double norm = 0.0;
    for (float v : x)
        norm += double(v) * v;
    double largest = 0.0;
    for (size_t k = 0; k <= n / 2; ++k)
        largest = std::max(largest, std::hypot(reference[2 * k], reference[2 * k + 1]));
    // The size factor grows slowly: 2e-7 * 5 = 1e-6 for 16 points and 2e-7 * 21 = 4.2e-6 for 2^20.
    // It is scaled by the root of the signal's energy plus its largest bin.
    const double tolerance = 2e-7 * (GetParam().log2Size + 1) * (std::sqrt(norm) + largest);
    double worst = 0.0;
    for (size_t k = 0; k <= n / 2; ++k) {
        const std::complex<double> expected(reference[2 * k], reference[2 * k + 1]);
        const double errSpectrum = std::abs(std::complex<double>(spectrum[k]) - expected);
        const double errMagnitude = std::fabs(double(magnitudes[k]) - std::abs(expected));
        worst = std::max({worst, errSpectrum, errMagnitude});
        ASSERT_LE(errSpectrum, tolerance) << "bin " << k;
        ASSERT_LE(errMagnitude, tolerance) << "bin " << k;
    }
    // Reached only when each bin has passed, so the recorded value tells how much of the tolerance
    // was used.
    RecordProperty("worstError", std::to_string(worst));
}

// The rows include the smallest and largest supported sizes, 2 and 2^20. The names become part of
// the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Sizes, VLFFTTransformTest,
                         ::testing::Values(TransformCase{"noise2", 1, Signal::Noise},
                                           TransformCase{"noise8", 3, Signal::Noise},
                                           TransformCase{"tones16", 4, Signal::Tones},
                                           TransformCase{"noise1024", 10, Signal::Noise},
                                           TransformCase{"tones4096", 12, Signal::Tones},
                                           TransformCase{"noise4096", 12, Signal::Noise},
                                           TransformCase{"tones65536", 16, Signal::Tones},
                                           TransformCase{"noise1048576", 20, Signal::Noise}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(VLFFTTest, SizesOutsidePowersOfTwoOneToTwentyAreRefused)
{
    for (size_t n : {size_t(2), size_t(4), size_t(4096), size_t(1) << 20})
        EXPECT_TRUE(VLFFT::isSupportedSize(n)) << n;

    // These include the neighbours of a supported size, a non-power above 2^20 and the first power
    // past the limit. The last two are so large that their size in bytes does not fit in 64 bits:
    // 2^63 floats would wrap round to 0 bytes.
    const size_t refused[] = {0, 1, 3, 6, 1000, 4095, 4097, (size_t(1) << 20) + (size_t(1) << 19), size_t(1) << 21,
                              size_t(1) << 63, std::numeric_limits<size_t>::max()};
    // Large enough for the refused sizes a transform could reach before refusing.
    VLFFTBuffer<float> input(8192);
    VLFFTBuffer<float> output(8192);
    for (size_t n : refused) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(VLFFT::isSupportedSize(n));
        EXPECT_EQ(VLFFT::hannWindow(n), nullptr);
        // Filled anew for each size, so that a single float written by a refused call shows up as
        // something other than 7.
        std::fill_n(output.data(), output.size(), 7.0f);
        EXPECT_FALSE(VLFFT::forward(input.data(), reinterpret_cast<Complex *>(output.data()), n));
        EXPECT_FALSE(VLFFT::magnitudes(input.data(), output.data(), n));
        EXPECT_TRUE(std::all_of(output.data(), output.data() + output.size(), [](float v) { return v == 7.0f; }));
    }
}

TEST(VLFFTTest, MisalignedOverlappingAndNullArraysAreRefused)
{
    constexpr size_t kN = 64;
    VLFFTBuffer<float> block(4 * kN);
    float *in = block.data();
    float *out = block.data() + 2 * kN;   // 512 bytes on: aligned, apart from the input
    for (size_t j = 0; j < kN; ++j)
        in[j] = float(j % 5);
    auto complexAt = [](float *p) { return reinterpret_cast<Complex *>(p); };

    // These calls establish that the plain arrangement works, so each refusal below comes from the
    // one argument that differs.
    ASSERT_TRUE(VLFFT::forward(in, complexAt(out), kN));
    ASSERT_TRUE(VLFFT::magnitudes(in, out, kN));
    // The shifts are 4, 8, 16 and 32 bytes, and none of them runs into the other array. Refusing
    // even the last means the required alignment is more than 32 bytes.
    EXPECT_FALSE(VLFFT::forward(in + 1, complexAt(out), kN));
    EXPECT_FALSE(VLFFT::forward(in, complexAt(out + 2), kN));
    EXPECT_FALSE(VLFFT::magnitudes(in + 4, out, kN));
    EXPECT_FALSE(VLFFT::magnitudes(in, out + 8, kN));
    // Overlaps: in place, output running into the input, input running into the output.
    EXPECT_FALSE(VLFFT::forward(in, complexAt(in), kN));
    // The output starts at float 48 while the input runs to float 63, so 16 floats are shared. The
    // shift of 192 bytes is a multiple of 64.
    EXPECT_FALSE(VLFFT::magnitudes(in, in + kN - 16, kN));
    // The mirror case: the input starts 48 floats before the output and so reaches 16 floats into
    // it.
    EXPECT_FALSE(VLFFT::magnitudes(out - kN + 16, out, kN));
    EXPECT_FALSE(VLFFT::forward(nullptr, complexAt(out), kN));
    EXPECT_FALSE(VLFFT::magnitudes(in, nullptr, kN));
    // The channels of a sample buffer qualify as they are.
    auto samples = VLNativeAudioBuffer::createWithChannels(2, kN);
    ASSERT_TRUE(samples);
    // Channel 1 is used because its start depends on how the buffer lays out its channels, not
    // only on where its memory begins.
    EXPECT_TRUE(VLFFT::magnitudes(samples->channel(1), out, kN));
}

TEST(VLFFTTest, HannWindowIsPeriodicAndMatchesNumpy)
{
    for (unsigned log2Size : {1u, 3u, 12u, 20u}) {
        const size_t n = size_t(1) << log2Size;
        SCOPED_TRACE(n);
        const float *w = VLFFT::hannWindow(n);
        ASSERT_NE(w, nullptr);
        // Asking again must return the same pointer, so callers share a table and do not own it.
        EXPECT_EQ(VLFFT::hannWindow(n), w) << "one table per size";
        EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % VLFFT::kAlignment, 0u);
        // numpy's hanning is symmetric over its M points; its first n of n + 1 points are the
        // periodic window of n points.
        const std::vector<double> reference = numpyDoubles(QStringLiteral(R"(
import sys, numpy as np
n = int(sys.argv[1])
sys.stdout.buffer.write(np.hanning(n + 1)[:-1].astype('<f8').tobytes())
)"),
                                                           {}, n);
        ASSERT_EQ(reference.size(), n);
        for (size_t k = 0; k < n; ++k)
            ASSERT_NEAR(w[k], reference[k], 1e-7) << "k " << k;
        // The start and the peak must be exact, not just close. For n = 2 these two values are the
        // whole window.
        EXPECT_EQ(w[0], 0.0f);
        EXPECT_EQ(w[n / 2], 1.0f);
    }
}

// Several threads make the plans and windows of every size at once (each test runs in a
// process of its own, so the first use of a size happens here) and transform cosines whose
// spectrum is known: n / 2 at the cosine's bin and its mirror, 0 elsewhere.
TEST(VLFFTThreadsTest, TransformsOfEverySizeFromFourThreads)
{
    constexpr unsigned kThreads = 4;
    // Both end sizes count, hence the + 1.
    constexpr unsigned kSizes = VLFFT::kMaxLog2Size - VLFFT::kMinLog2Size + 1;
    // Holds each thread until the last one has arrived, so that the first sizes are requested at
    // nearly the same time.
    std::latch start(kThreads);
    std::vector<std::array<const float *, kSizes>> windows(kThreads);
    // Each thread writes only its own string and its own row of windows, so neither needs a lock;
    // the main thread reads them after the joins.
    std::vector<std::string> failures(kThreads);

    auto work = [&](unsigned t) {
        start.arrive_and_wait();
        for (unsigned i = 0; i < kSizes && failures[t].empty(); ++i) {
            // Half the threads climb, half descend: the same size and different sizes are
            // planned at the same moment.
            const unsigned log2Size = t % 2 ? VLFFT::kMaxLog2Size - i : VLFFT::kMinLog2Size + i;
            const size_t n = size_t(1) << log2Size;
            // For n = 8 the four threads use bins 1, 2, 3 and 0; for n = 4 they use 1, 0, 1, 0;
            // for n = 2 all use 0. The remainder keeps the bin below n / 2, where the cosine and
            // its mirror would fall together.
            const size_t bin = (t + 1) % (n / 2);   // DC for some threads at the smallest sizes
            windows[t][log2Size - VLFFT::kMinLog2Size] = VLFFT::hannWindow(n);
            VLFFTBuffer<float> input(n);
            VLFFTBuffer<float> output(n + 2);
            for (size_t j = 0; j < n; ++j)
                input[j] = float(std::cos(2.0 * std::numbers::pi * double(bin * j) / double(n)));
            if (!VLFFT::magnitudes(input.data(), output.data(), n)) {
                failures[t] = "refused n " + std::to_string(n);
                break;
            }
            // At bin 0 the cosine is a constant 1 and its samples add up to n. Elsewhere the sum
            // is split between the bin and its mirror, so for n = 8 the peak is 4.
            const double peak = bin == 0 ? double(n) : double(n) / 2;
            for (size_t k = 0; k <= n / 2; ++k) {
                const double expected = k == bin ? peak : 0.0;
                // The allowed error grows with the peak: about 0.01 for n = 1024.
                if (std::fabs(output[k] - expected) > 1e-5 * double(n)) {
                    failures[t] = "n " + std::to_string(n) + " bin " + std::to_string(k) + ": " +
                                  std::to_string(output[k]) + " instead of " + std::to_string(expected);
                    // This leaves only the loop over bins; the loop over sizes then ends because
                    // the failure text is no longer empty.
                    break;
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t);
    for (auto &th : threads)
        th.join();

    for (unsigned t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        for (unsigned i = 0; i < kSizes; ++i) {
            // The rows start out null, so sizes a thread never reached after a failure are
            // reported here as well.
            EXPECT_NE(windows[t][i], nullptr);
            EXPECT_EQ(windows[t][i], windows[0][i]) << "one window per size, whoever made it";
        }
    }
}

// ---------------------------------------------------------------------------------------
// The level scan of a sample buffer, which the threshold searches run on 256-frame blocks.

struct LevelCase {
    const char *name;
    std::vector<float> samples;
    float level;
    bool backwards;
    // The frame index that should be found, or no value if no sample reaches the level.
    std::optional<uint32_t> expected;
};

void PrintTo(const LevelCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The greatest magnitude, 0.5, occurs at frame 2 as a negative sample and at frame 4 as a positive
// one, so the two directions give different answers. NaN compares false with any level, so frames
// 1 and 6 can never match.
const std::vector<float> kMixed = {0.1f, kNaN, -0.5f, 0.2f, 0.5f, -0.05f, kNaN};

class AudioBufferLevelScanTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(AudioBufferLevelScanTest, FindsTheFirstOrLastSampleReachingTheLevel)
{
    const LevelCase &c = GetParam();
    // Channel 1 of two, behind a louder channel 0, with louder frames past frames().
    auto b = VLNativeAudioBuffer::createWithChannels(2, uint32_t(c.samples.size()) + 3);
    ASSERT_TRUE(b);
    // The loop also fills the three spare frames. Reading channel 0 by mistake would give frame 0
    // in a forward search.
    for (uint32_t f = 0; f < b->frames(); ++f) {
        b->setSampleValue(1.0f, f, 0);
        b->setSampleValue(f < c.samples.size() ? c.samples[f] : -1.0f, f, 1);
    }
    // Shortened only after filling, so the loud tail stays in memory behind the end. With the
    // seven kMixed samples, a scan running too far would find frame 7 where no match is expected.
    ASSERT_TRUE(b->setFrames(uint32_t(c.samples.size())));
    EXPECT_EQ(b->positionOfSampleGreaterThanOrEqualToMagnitude(c.level, c.backwards, 1), c.expected);
    // A one-channel buffer holding the same samples answers the same on its default channel.
    auto mono = VLNativeAudioBuffer::createWithChannels(1, uint32_t(c.samples.size()));
    // For the empty cases this also requires that a buffer of zero frames can be created.
    ASSERT_TRUE(mono);
    std::copy(c.samples.begin(), c.samples.end(), mono->channel(0));
    EXPECT_EQ(mono->positionOfSampleGreaterThanOrEqualToMagnitude(c.level, c.backwards), c.expected);
    // Channel 1 does not exist here, and asking for it must give no match, even for levels that
    // channel 0 reaches.
    EXPECT_EQ(mono->positionOfSampleGreaterThanOrEqualToMagnitude(c.level, c.backwards, 1), std::nullopt);
}

// Forward at 0.2, frame 0 is too quiet, frame 1 is NaN and frame 2 has magnitude 0.5, so the
// answer is 2. Backward at 0.15, frame 6 is NaN and frame 5 only 0.05, so it is 4. A level of zero
// or below is reached by any sample except NaN, and an empty buffer has no match even then.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioBufferLevelScanTest,
    ::testing::Values(LevelCase{"ForwardNegativeSampleReaches", kMixed, 0.5f, false, 2u},
                      LevelCase{"BackwardExactLevelReaches", kMixed, 0.5f, true, 4u},
                      LevelCase{"ForwardBelowLoudest", kMixed, 0.2f, false, 2u},
                      LevelCase{"BackwardBelowLoudest", kMixed, 0.15f, true, 4u},
                      LevelCase{"ForwardNoneReaches", kMixed, 0.51f, false, std::nullopt},
                      LevelCase{"BackwardNoneReaches", kMixed, 0.51f, true, std::nullopt},
                      LevelCase{"ZeroLevelForwardFirstSample", kMixed, 0.0f, false, 0u},
                      LevelCase{"ZeroLevelBackwardSkipsTrailingNaN", kMixed, 0.0f, true, 5u},
                      LevelCase{"NegativeLevelSkipsLeadingNaN", {kNaN, 0.0f, kNaN}, -1.0f, false, 1u},
                      LevelCase{"OnlyNaNNeverMatches", {kNaN, kNaN}, 0.0f, false, std::nullopt},
                      LevelCase{"NaNLevelMatchesNothing", kMixed, kNaN, false, std::nullopt},
                      LevelCase{"InfiniteSampleReachesAnyFiniteLevel", {0.9f, -kInf, 0.9f}, 1e30f, true, 1u},
                      LevelCase{"EmptyForward", {}, 0.0f, false, std::nullopt},
                      LevelCase{"EmptyBackward", {}, -1.0f, true, std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
