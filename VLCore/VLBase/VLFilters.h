// Second-order (biquad) low- and high-pass filters that work in place on float
// buffers, after the well-known audio-EQ cookbook formulas.
//
// A filter keeps a state per channel across calls, so a signal processed block by
// block comes out as if processed in one piece; `reset` forgets the state. The shape
// is set by a Q (default 1/√2, Butterworth) or by a bandwidth in octaves, the same
// relation the cookbook gives for its band filters; with a bandwidth the Q depends on
// the cutoff. An inactive filter, or one whose cutoff does not lie strictly between 0
// and half the rate, leaves the samples unchanged.
//
// Threads: one filter per thread. `process` is real-time safe once the filter has
// seen as many channels as it is given (or after `setChannels`); changing a parameter
// recomputes the coefficients without allocating.
#pragma once

#include <cstdint>
#include <vector>

class VLNativeAudioBuffer;

class VLBiquadFilter {
public:
    virtual ~VLBiquadFilter() = default;

    double frequency() const { return m_frequency; }
    void setFrequency(double hz);
    double rate() const { return m_rate; }
    void setRate(double hz);
    // Q of the resonance; selects the Q form.
    double q() const;
    void setQ(double q);
    // Bandwidth in octaves; selects the bandwidth form.
    double bandwidth() const { return m_bandwidth; }
    void setBandwidth(double octaves);
    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }

    // Prepares state for `channels` channels (allocates), so that process never does.
    void setChannels(uint32_t channels);
    // Forgets every channel's past samples.
    void reset();

    // Filters frames 0 ..< frames() of every channel of the buffer in place.
    void process(VLNativeAudioBuffer &buffer);
    // Filters `frames` samples of one channel's array in place with that channel's state.
    void process(float *samples, uint32_t frames, uint32_t channel);

    // The filter's gain (magnitude of its transfer function) at a frequency.
    double magnitudeAtFrequency(double hz) const;

    // Normalised coefficients: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
    struct Coefficients {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    const Coefficients &coefficients() const { return m_coefficients; }
    // Whether the filter currently changes samples (active, with a usable cutoff).
    bool isEngaged() const { return m_active && m_valid; }

protected:
    VLBiquadFilter(double frequency, double rate, double q);
    // The cookbook numerators b0, b1, b2 (before dividing by a0) at w0 = 2π f / rate.
    virtual void numerator(double cosW0, double &b0, double &b1, double &b2) const = 0;
    // Subclasses call this at the end of their constructor.
    void update();

private:
    struct State {
        double s1 = 0, s2 = 0;
    };
    double m_frequency;
    double m_rate;
    double m_q;
    double m_bandwidth = 0;   // > 0: bandwidth form
    bool m_active = true;
    bool m_valid = false;
    Coefficients m_coefficients;
    std::vector<State> m_state;
};

class VLLowpassFilter : public VLBiquadFilter {
public:
    explicit VLLowpassFilter(double frequency = 1000.0, double rate = 44100.0, double q = 0.70710678118654752);

protected:
    void numerator(double cosW0, double &b0, double &b1, double &b2) const override;
};

class VLHighpassFilter : public VLBiquadFilter {
public:
    explicit VLHighpassFilter(double frequency = 1000.0, double rate = 44100.0, double q = 0.70710678118654752);

protected:
    void numerator(double cosW0, double &b0, double &b1, double &b2) const override;
};
