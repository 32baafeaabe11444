/*
 * Computes normalised biquad coefficients whenever a parameter changes, then runs them over float
 * samples with two state values per channel. The base class derives the denominator and delegates
 * the numerator to its low-pass or high-pass subclass. Parameter changes leave the channel state
 * alone, so a running signal continues from its past samples.
 */
#include "VLFilters.h"

#include "VLAudioBuffer.h"

#include <cmath>
#include <complex>
#include <numbers>

VLBiquadFilter::VLBiquadFilter(double frequency, double rate, double q)
    : m_frequency(frequency), m_rate(rate), m_q(q)
{
}

void VLBiquadFilter::setFrequency(double hz)
{
    m_frequency = hz;
    update();
}

void VLBiquadFilter::setRate(double hz)
{
    m_rate = hz;
    update();
}

void VLBiquadFilter::setQ(double q)
{
    m_q = q;
    // A bandwidth left above zero would take precedence over the new Q in update.
    m_bandwidth = 0;
    update();
}

void VLBiquadFilter::setBandwidth(double octaves)
{
    // Zero or a negative width returns the filter to the last Q set.
    m_bandwidth = octaves > 0 ? octaves : 0;
    update();
}

double VLBiquadFilter::q() const
{
    // Otherwise inverts alpha = sin(w0) / (2Q): one octave at a very low cutoff gives about 1.414.
    if (m_bandwidth <= 0 || !m_valid)
        return m_q;
    const double w0 = 2 * std::numbers::pi * m_frequency / m_rate;
    return 1.0 / (2.0 * std::sinh(std::numbers::ln2 / 2 * m_bandwidth * w0 / std::sin(w0)));
}

void VLBiquadFilter::update()
{
    // The strict upper limit keeps sin(w0) above zero, which the bandwidth formula divides by.
    m_valid = m_rate > 0 && m_frequency > 0 && m_frequency < m_rate / 2 && (m_bandwidth > 0 || m_q > 0);
    if (!m_valid) {
        m_coefficients = {};
        return;
    }
    const double w0 = 2 * std::numbers::pi * m_frequency / m_rate;
    const double cosW0 = std::cos(w0);
    const double sinW0 = std::sin(w0);
    const double alpha = m_bandwidth > 0
                             ? sinW0 * std::sinh(std::numbers::ln2 / 2 * m_bandwidth * w0 / sinW0)
                             : sinW0 / (2 * m_q);
    double b0, b1, b2;
    numerator(cosW0, b0, b1, b2);
    const double a0 = 1 + alpha;
    // For a low-pass at a quarter of the rate with Q 0.7071, alpha is 0.7071 and a0 1.7071, giving
    // b0 = 0.2929, b1 = 0.5858, a1 = 0 and a2 = 0.1716.
    m_coefficients = {b0 / a0, b1 / a0, b2 / a0, -2 * cosW0 / a0, (1 - alpha) / a0};
}

void VLBiquadFilter::setChannels(uint32_t channels)
{
    // Only grows, so channels already running keep their state.
    if (m_state.size() < channels)
        m_state.resize(channels);
}

void VLBiquadFilter::reset()
{
    for (State &s : m_state)
        s = {};
}

void VLBiquadFilter::process(float *samples, uint32_t frames, uint32_t channel)
{
    if (!isEngaged() || !samples)
        return;
    setChannels(channel + 1);
    // Transposed direct form II in double precision: two state values, and well
    // behaved at the low cutoffs (100 Hz at 96 kHz) where single precision is not.
    const Coefficients k = m_coefficients;
    double s1 = m_state[channel].s1;
    double s2 = m_state[channel].s2;
    for (uint32_t i = 0; i < frames; ++i) {
        const double x = samples[i];
        const double y = k.b0 * x + s1;
        s1 = k.b1 * x - k.a1 * y + s2;
        s2 = k.b2 * x - k.a2 * y;
        samples[i] = float(y);
    }
    // Keep denormals out of the state once a signal has died away.
    if (std::fabs(s1) < 1e-30)
        s1 = 0;
    if (std::fabs(s2) < 1e-30)
        s2 = 0;
    m_state[channel] = {s1, s2};
}

void VLBiquadFilter::process(VLNativeAudioBuffer &buffer)
{
    if (!isEngaged())
        return;
    setChannels(buffer.count());
    for (uint32_t c = 0; c < buffer.count(); ++c)
        process(buffer.channel(c), buffer.frames(), c);
}

double VLBiquadFilter::magnitudeAtFrequency(double hz) const
{
    if (!isEngaged())
        return 1.0;
    // Evaluates the transfer function on the unit circle, where z1 is a delay of one sample.
    const double w = 2 * std::numbers::pi * hz / m_rate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const Coefficients &k = m_coefficients;
    return std::abs((k.b0 + k.b1 * z1 + k.b2 * z2) / (1.0 + k.a1 * z1 + k.a2 * z2));
}

VLLowpassFilter::VLLowpassFilter(double frequency, double rate, double q) : VLBiquadFilter(frequency, rate, q)
{
    // Must run here: during the base constructor the virtual call could not reach this class's
    // numerator.
    update();
}

void VLLowpassFilter::numerator(double cosW0, double &b0, double &b1, double &b2) const
{
    // The numerators sum to 2(1 - cosW0), equal to the denominator's sum, so the gain at 0 Hz is
    // 1.
    b1 = 1 - cosW0;
    b0 = b2 = b1 / 2;
}

VLHighpassFilter::VLHighpassFilter(double frequency, double rate, double q) : VLBiquadFilter(frequency, rate, q)
{
    update();
}

void VLHighpassFilter::numerator(double cosW0, double &b0, double &b1, double &b2) const
{
    // The numerators sum to zero, which blocks 0 Hz; at half the rate the gain is 1.
    b1 = -(1 + cosW0);
    b0 = b2 = (1 + cosW0) / 2;
}
