/*
 * Checks the biquad lowpass and highpass filters in two ways: the gain they report from their
 * coefficients, and the gain they really give a sine. Both are held against a response that a
 * numpy script computes from the same cutoff, rate and shape. Filter state lives from one process
 * call to the next, so the measuring run resets first and then works in blocks. Further tests pin
 * that state per channel and the pass-through of filters that cannot run.
 */
#include "VLAudioBuffer.h"
#include "VLFilters.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <cmath>
#include <numbers>

namespace {

// The cookbook response written independently in numpy: coefficients from the
// published formulas, |H| evaluated on the unit circle.
const char *kResponseScript = R"(
import sys, numpy as np
kind, f0, fs, shape, value = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4], float(sys.argv[5])
freqs = np.array([float(x) for x in sys.argv[6:]])
w0 = 2 * np.pi * f0 / fs
if shape == 'q':
    alpha = np.sin(w0) / (2 * value)
else:
    alpha = np.sin(w0) * np.sinh(np.log(2) / 2 * value * w0 / np.sin(w0))
c = np.cos(w0)
b = [(1 - c) / 2, 1 - c, (1 - c) / 2] if kind == 'low' else [(1 + c) / 2, -(1 + c), (1 + c) / 2]
a = [1 + alpha, -2 * c, 1 - alpha]
z = np.exp(-1j * 2 * np.pi * freqs / fs)
h = (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)
print(' '.join(repr(float(x)) for x in np.abs(h)))
)";

std::vector<double> numpyResponse(const QString &kind, double f0, double fs, const QString &shape, double value,
                                  const std::vector<double> &freqs)
{
    // Seventeen significant digits let a double survive the trip through text unchanged, which the
    // 1e-9 comparison with the script's answer relies on.
    QStringList args = {kind, QString::number(f0, 'g', 17), QString::number(fs, 'g', 17), shape,
                        QString::number(value, 'g', 17)};
    for (double f : freqs)
        args << QString::number(f, 'g', 17);
    const ZarvoTest::ProcessResult r = ZarvoTest::python(QString::fromLatin1(kResponseScript), args);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    std::vector<double> out;
    for (const QByteArray &part : r.out.trimmed().split(' '))
        out.push_back(part.toDouble());
    return out;
}

// Filters a sine of integer frequency for 2 s in 1000-frame blocks (state carried
// across), then measures its amplitude over the last second: a whole number of periods,
// so the RMS times √2 is the amplitude.
double measuredGain(VLBiquadFilter &filter, double hz, double rate)
{
    const uint32_t total = uint32_t(2 * rate), block = 1000;
    auto buffer = VLNativeAudioBuffer::createWithChannels(1, block);
    double sumSquares = 0;
    filter.reset();
    for (uint32_t start = 0; start < total; start += block) {
        // At 44100 Hz the total is 88200 frames: 88 full blocks and a last one of 200, so a short
        // block is tried too.
        const uint32_t n = std::min(block, total - start);
        buffer->setFrames(n);
        for (uint32_t i = 0; i < n; ++i)
            buffer->channel(0)[i] = float(0.5 * std::sin(2 * std::numbers::pi * hz * double(start + i) / rate));
        filter.process(*buffer);
        // The first second is left out because the filter's start-up transient would count as
        // amplitude.
        for (uint32_t i = 0; i < n; ++i)
            if (start + i >= total - uint32_t(rate))
                sumSquares += double(buffer->channel(0)[i]) * buffer->channel(0)[i];
    }
    // Dividing by 0.5 takes out the input amplitude and leaves the gain: an output RMS of 0.35355
    // gives an amplitude of 0.5 and so a gain of 1.
    return std::sqrt(sumSquares / rate) * std::sqrt(2.0) / 0.5;
}

struct FilterCase {
    const char *name;
    bool high;
    double cutoff, rate;
    bool bandwidthForm;
    double value;   // Q or octaves
};

class FilterResponseTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterResponseTest, MatchesTheAnalyticResponse)
{
    const FilterCase &c = GetParam();
    std::unique_ptr<VLBiquadFilter> filter;
    if (c.high)
        filter = std::make_unique<VLHighpassFilter>(c.cutoff, c.rate);
    else
        filter = std::make_unique<VLLowpassFilter>(c.cutoff, c.rate);
    if (c.bandwidthForm)
        filter->setBandwidth(c.value);
    else
        filter->setQ(c.value);
    // Whole numbers below 22050 Hz, half the lowest rate in the table: whole so that measuredGain
    // sums full periods, below half so that no sine aliases.
    const std::vector<double> freqs = {50, 100, 300, 1000, 4000, 8000, 12000, 20000};
    const std::vector<double> expected = numpyResponse(c.high ? QStringLiteral("high") : QStringLiteral("low"),
                                                       c.cutoff, c.rate,
                                                       c.bandwidthForm ? QStringLiteral("bw") : QStringLiteral("q"),
                                                       c.value, freqs);
    ASSERT_EQ(expected.size(), freqs.size());
    for (size_t i = 0; i < freqs.size(); ++i) {
        // Both tolerances have a relative and an absolute part; the absolute part of the measured
        // one decides where the gain is nearly zero, such as 50 Hz through the 8000 Hz highpass,
        // whose gain is about 3e-5.
        EXPECT_NEAR(filter->magnitudeAtFrequency(freqs[i]), expected[i], 1e-9 + 1e-9 * expected[i])
            << freqs[i] << " Hz";
        // The running filter: within 0.2 % of the analytic gain, plus float noise.
        EXPECT_NEAR(measuredGain(*filter, freqs[i], c.rate), expected[i], 2e-3 * expected[i] + 2e-5)
            << freqs[i] << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FilterResponseTest,
    ::testing::Values(FilterCase{"Lowpass100Butterworth", false, 100, 44100, false, M_SQRT1_2},
                      FilterCase{"Lowpass1000Resonant", false, 1000, 48000, false, 4.0},
                      FilterCase{"Highpass8000SixthOctave", true, 8000, 44100, true, 1.0 / 6},
                      FilterCase{"Highpass300Butterworth", true, 300, 96000, false, M_SQRT1_2}),
    [](const ::testing::TestParamInfo<FilterCase> &p) { return std::string(p.param.name); });

TEST(FilterTest, StateCarriesAcrossBlocksPerChannel)
{
    VLLowpassFilter whole(500, 44100), pieces(500, 44100);
    auto a = VLNativeAudioBuffer::createWithChannels(2, 1000);
    for (uint32_t i = 0; i < 1000; ++i) {
        a->channel(0)[i] = float(std::sin(i * 0.3));
        // A pulse every seventh sample here against a sine on channel 0: state kept in common
        // would make the two leak into each other.
        a->channel(1)[i] = (i % 7) ? 0.0f : 1.0f;
    }
    auto b = a->copy();
    whole.process(*a);
    // The same signal in uneven blocks, channels interleaved in time.
    uint32_t at = 0;
    for (uint32_t n : {1u, 99u, 400u, 500u}) {
        pieces.process(b->channel(1) + at, n, 1);
        pieces.process(b->channel(0) + at, n, 0);
        at += n;
    }
    // Equality is exact because the pieces run the same arithmetic from the same state; a block
    // edge must not change a bit.
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 1000; ++i)
            ASSERT_EQ(a->channel(c)[i], b->channel(c)[i]) << c << "," << i;

    // reset forgets the past: the step response starts over.
    VLHighpassFilter h(1000, 44100);
    float one[4] = {1, 1, 1, 1}, two[4] = {1, 1, 1, 1};
    h.process(one, 4, 0);
    h.reset();
    h.process(two, 4, 0);
    EXPECT_EQ(one[0], two[0]);
    EXPECT_EQ(one[3], two[3]);
}

TEST(FilterTest, InactiveOrUnusableFiltersPassSamplesUnchanged)
{
    // One array goes through three filters that cannot act: one switched off, one with a cutoff
    // above half its rate, one with a rate of zero. A single comparison at the end therefore
    // covers all three.
    float samples[5] = {0.1f, -0.2f, 0.3f, 1.0f, -1.0f};
    const std::vector<float> original(samples, samples + 5);
    VLLowpassFilter inactive(100, 44100);
    inactive.setActive(false);
    inactive.process(samples, 5, 0);
    VLLowpassFilter aboveNyquist(30000, 44100);
    aboveNyquist.process(samples, 5, 0);
    VLHighpassFilter noRate(100, 0);
    noRate.process(samples, 5, 0);
    EXPECT_FALSE(aboveNyquist.isEngaged());
    EXPECT_EQ(std::vector<float>(samples, samples + 5), original);
    EXPECT_EQ(noRate.magnitudeAtFrequency(50), 1.0);

    // A bandwidth of 1/6 octave at 8 kHz is a narrow resonance: Q ≈ 8.6.
    VLHighpassFilter band(8000, 44100);
    band.setBandwidth(1.0 / 6);
    // The accepted range is 6.5 to 9.5. In the cookbook highpass the gain at the cutoff equals Q,
    // so a peak above 5 at 8000 Hz goes with it.
    EXPECT_NEAR(band.q(), 8.0, 1.5);
    EXPECT_GT(band.magnitudeAtFrequency(8000), 5.0);
}

} // namespace
