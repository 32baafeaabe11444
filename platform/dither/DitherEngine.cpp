#include "DitherEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

namespace platform::dither {

namespace {

// Longest error-feedback filter (the largest MBIT+ shape).
constexpr int kMaxTaps = 16;

constexpr uint64_t kSplitMixStep = 0x9E3779B97F4A7C15ull;

// The output of the generator at a state already stepped.
inline uint64_t splitMixOutput(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t splitMix(uint64_t &state)
{
    return splitMixOutput(state += kSplitMixStep);
}

// A uniform value in [-0.5, 0.5) from 32 random bits.
inline double uniform(uint32_t bits)
{
    return double(int32_t(bits)) * (1.0 / 4294967296.0);
}

// Adding and subtracting 1.5 x 2^52 rounds to the nearest integer in two additions.
constexpr double kRound = 6755399441055744.0;

// What the unshaped kernel below needs of the record, in LSB units.
struct FlatQuantiser {
    double scale, q, amp, feedback, kMin, kMax;
};

// Without shaping, blanking or peak limits nothing feeds back: a sample needs only its own
// draw (and, in type II, the draw before), and the generator's n-th state is its seed plus
// n steps. So the draws of a chunk are made side by side, then the chunk is quantised side
// by side, with the same operations in the same order as the general loop.
constexpr uint32_t kFlatChunk = 16;

// Quantises n samples with their dither values; with n a constant the loop is a vector one.
[[gnu::always_inline]] inline void quantiseWith(float *x, const double *tpdf, uint32_t n, const FlatQuantiser &f)
{
    for (uint32_t j = 0; j < n; ++j) {
        const double raw = x[j];
        // NaN is 0; clamping first and choosing then keeps the loop free of branches.
        const double in = raw == raw ? std::min(std::max(raw, -2.0), 2.0) : 0.0;
        const double k = (((in * f.scale + tpdf[j]) + f.feedback) + kRound) - kRound;
        x[j] = float(std::min(std::max(k, f.kMin), f.kMax) * f.q);
    }
}

template <bool TypeII>
[[gnu::always_inline]] inline void quantiseFlat(uint64_t &rng, double &prevUniform, float *x, uint32_t frames,
                                                const FlatQuantiser &f)
{
    for (uint32_t i = 0; i < frames; i += kFlatChunk) {
        const uint32_t m = std::min(kFlatChunk, frames - i);
        // high[j + 1] and low[j]: the two halves of draw j; high[0] the draw before the chunk.
        double high[kFlatChunk + 1], low[kFlatChunk], tpdf[kFlatChunk];
        high[0] = prevUniform;
        for (uint32_t j = 0; j < kFlatChunk; ++j) {
            const uint64_t r = splitMixOutput(rng + uint64_t(j + 1) * kSplitMixStep);
            high[j + 1] = uniform(uint32_t(r >> 32));
            low[j] = uniform(uint32_t(r));
        }
        for (uint32_t j = 0; j < kFlatChunk; ++j)
            tpdf[j] = TypeII ? f.amp * (high[j + 1] - high[j]) : f.amp * (high[j + 1] + low[j]);
        rng += uint64_t(m) * kSplitMixStep;
        if (m == kFlatChunk)
            quantiseWith(x + i, tpdf, kFlatChunk, f);
        else
            quantiseWith(x + i, tpdf, m, f);
        if (TypeII)
            prevUniform = high[m];
    }
}

void quantiseFlatChannelPlain(bool typeII, uint64_t &rng, double &prevUniform, float *x, uint32_t frames,
                              const FlatQuantiser &f)
{
    if (typeII)
        quantiseFlat<true>(rng, prevUniform, x, frames, f);
    else
        quantiseFlat<false>(rng, prevUniform, x, frames, f);
}

// The same built for AVX2 (not FMA: a fused multiply-add would round differently from the
// general loop). Chosen at the call, not by an ifunc: a resolver runs while libraries are
// relocated, before a sanitizer's runtime is ready.
[[gnu::target("avx2")]] void quantiseFlatChannelAVX2(bool typeII, uint64_t &rng, double &prevUniform, float *x,
                                                     uint32_t frames, const FlatQuantiser &f)
{
    if (typeII)
        quantiseFlat<true>(rng, prevUniform, x, frames, f);
    else
        quantiseFlat<false>(rng, prevUniform, x, frames, f);
}

void quantiseFlatChannel(bool typeII, uint64_t &rng, double &prevUniform, float *x, uint32_t frames,
                         const FlatQuantiser &f)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? quantiseFlatChannelAVX2 : quantiseFlatChannelPlain)(typeII, rng, prevUniform, x, frames, f);
}

// Absolute threshold of hearing in dB SPL (Terhardt's approximation), f in Hz. Below 1 kHz
// the curve is held flat: pushing noise into the bass buys little and makes it rumble.
double hearingThreshold(double f)
{
    const double k = std::max(f, 1000.0) / 1000.0;
    return 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) +
           1e-3 * k * k * k * k;
}

// The monic minimum-phase filter A(z) whose |A|^2 follows 10^(targetDb/10): the linear
// predictor of a process with spectrum 10^(-targetDb/10). As a noise transfer function it
// minimises the noise weighted by that spectrum, i.e. puts the noise where targetDb is high.
std::vector<double> designShaper(double rate, int order, double slope)
{
    constexpr int kGrid = 2048;
    constexpr double kRangeDb = 40.0; // keeps the filter's gain, and its peaks, sane
    std::vector<double> target(kGrid);
    double minDb = 1e9;
    for (int i = 0; i < kGrid; ++i) {
        const double f = (i + 0.5) / kGrid * rate / 2;
        target[i] = hearingThreshold(f);
        minDb = std::min(minDb, target[i]);
    }
    std::vector<double> weight(kGrid);
    for (int i = 0; i < kGrid; ++i)
        weight[i] = std::pow(10.0, -slope * std::clamp(target[i] - minDb, 0.0, kRangeDb) / 10.0);

    std::vector<double> r(order + 1, 0.0);
    for (int k = 0; k <= order; ++k) {
        double s = 0;
        for (int i = 0; i < kGrid; ++i)
            s += weight[i] * std::cos(k * std::numbers::pi * (i + 0.5) / kGrid);
        r[k] = s / kGrid;
    }
    r[0] *= 1.0 + 1e-9; // a hair of white noise keeps the recursion well-conditioned

    // Levinson-Durbin.
    std::vector<double> a(order + 1, 0.0), prev(order + 1, 0.0);
    a[0] = 1.0;
    double err = r[0];
    for (int m = 1; m <= order && err > 0; ++m) {
        double acc = r[m];
        for (int j = 1; j < m; ++j)
            acc += a[j] * r[m - j];
        const double k = -acc / err;
        prev = a;
        for (int j = 1; j < m; ++j)
            a[j] = prev[j] + k * prev[m - j];
        a[m] = k;
        err *= 1.0 - k * k;
    }
    return std::vector<double>(a.begin() + 1, a.end());
}

struct Channel {
    uint64_t rng = 0;
    double prevUniform = 0;            // type II: last sample's uniform value
    double history[2 * kMaxTaps] = {}; // past errors in LSB, stored twice so taps read in one run
    int pos = 0;                       // where the last error went
    double nextFeedback = 0;           // the shaping term for the next sample, in LSB
    uint32_t zeroRun = 0;              // exact zeros so far in the current run
    bool blanking = false;             // the current zero run is digital silence
    bool blanked = false;              // the last sample was blanked (shaping already cleared)
    uint32_t quiet = 0;                // samples since the input last reached 2 LSB
    double shapeGain = 1.0;            // silenceHarmonics: fades the shaping in and out

    void clearShaping()
    {
        std::fill(std::begin(history), std::end(history), 0.0);
        pos = 0;
        nextFeedback = 0;
    }
};

} // namespace

struct DitherEngine::Impl {
    float rate = 44100;
    uint32_t channels = 1;
    uint32_t maxFrames = 1;
    uint64_t seed = 0;
    DitherParams params;
    std::array<double, kMaxTaps> coef{};
    int taps = 0;
    std::vector<Channel> state;

    void rebuild();
    void restart();
    template <int G> void processGroup(Channel *chs, float *const *xs, uint32_t frames) const;
    void processFlat(uint32_t frames, float *const *xs);
};

void DitherEngine::Impl::processFlat(uint32_t frames, float *const *xs)
{
    const double scale = std::ldexp(1.0, wordLengthBits(params.wordLength) - 1);
    for (uint32_t c = 0; c < channels; ++c) {
        Channel &ch = state[c];
        // Unshaped, the feedback term stays what shaping last left (0 from the start).
        FlatQuantiser f{};
        f.scale = scale;
        f.q = 1.0 / scale;
        f.amp = params.bits == 1 ? 2.0 : 1.0;
        f.feedback = ch.nextFeedback;
        f.kMin = -scale;
        f.kMax = scale - 1;
        quantiseFlatChannel(params.type == 1, ch.rng, ch.prevUniform, xs[c], frames, f);
        // As the general loop leaves it after a sample it did not blank.
        if (frames > 0)
            ch.blanked = false;
    }
}

DitherParams defaultDitherParams()
{
    return DitherParams{};
}

int wordLengthBits(int32_t code)
{
    return 8 + 4 * std::clamp<int32_t>(code, 0, 4);
}

void DitherEngine::Impl::rebuild()
{
    coef.fill(0.0);
    taps = 0;
    if (params.type == 2) {
        static constexpr int kOrders[] = {4, 6, 9, 12, 16};
        const int shape = std::min<int32_t>(params.shape, 5);
        const double slope = std::clamp<int32_t>(params.amount, 0, 4) / 2.0;
        if (shape <= 0 || slope <= 0)
            return;
        const std::vector<double> a = designShaper(rate, kOrders[shape - 1], slope);
        taps = int(a.size());
        std::copy(a.begin(), a.end(), coef.begin());
    } else {
        // (1 - z^-1)^n: a first- to third-order high-pass on the error.
        switch (std::clamp<int32_t>(params.basicShape, 0, 3)) {
        case 1:
            coef[0] = -1;
            taps = 1;
            break;
        case 2:
            coef[0] = -2;
            coef[1] = 1;
            taps = 2;
            break;
        case 3:
            coef[0] = -3;
            coef[1] = 3;
            coef[2] = -1;
            taps = 3;
            break;
        default:
            break;
        }
    }
}

void DitherEngine::Impl::restart()
{
    for (uint32_t c = 0; c < channels; ++c) {
        Channel fresh;
        uint64_t s = seed ^ (0xD1B54A32D192ED03ull * (c + 1));
        fresh.rng = splitMix(s);
        state[c] = fresh;
    }
}

// G channels (1 or 2) side by side: each channel's error feedback is one long chain of
// dependent operations, and interleaving two chains lets the processor overlap them. Inside
// the loop everything is in LSB units; the chain from one sample's error to the next is kept
// short: the older taps are summed before the error they wait for is known.
template <int G>
void DitherEngine::Impl::processGroup(Channel *chs, float *const *xs, uint32_t frames) const
{
    const int bitsOut = wordLengthBits(params.wordLength);
    const double scale = std::ldexp(1.0, bitsOut - 1);
    const double q = 1.0 / scale;
    const double kMax = scale - 1, kMin = -scale;
    const double amp = params.bits == 1 ? 2.0 : 1.0; // TPDF half-width in LSB
    // Without clipping |e| <= amp + 1/2 LSB; clipping would feed back far more and could set
    // the loop ringing, so the stored error never exceeds that.
    const double eLimit = amp + 0.5;
    const bool typeII = params.type == 1;
    const bool blank = params.autoBlanking != 0;
    const bool peaks = params.minimizePeaks != 0;
    const bool harmonics = params.silenceHarmonics != 0 && taps > 0;
    const uint32_t quietAfter = uint32_t(std::max(1.0f, rate * 0.010f));
    const double fade = 1.0 - std::exp(-1.0 / std::max(1.0, double(rate) * 0.002));
    const double *c = coef.data();
    const int n = taps;

    double fbs[G];
    for (int g = 0; g < G; ++g)
        fbs[g] = chs[g].nextFeedback;

    for (uint32_t i = 0; i < frames; ++i) {
        for (int g = 0; g < G; ++g) {
            Channel &ch = chs[g];
            float *x = xs[g];
            double in = x[i];
            if (std::isnan(in))
                in = 0;
            in = std::clamp(in, -2.0, 2.0);

            if (blank) {
                if (in == 0.0) {
                    if (ch.zeroRun == 0) {
                        // A new run: silence when it is long enough, or when it reaches the
                        // block's end (it likely goes on; a short one costs nothing audible).
                        uint32_t j = i;
                        while (j < frames && j - i < DitherEngine::kSilenceRun && x[j] == 0.0f)
                            ++j;
                        ch.blanking = j == frames || j - i >= DitherEngine::kSilenceRun;
                    }
                    ++ch.zeroRun;
                    if (ch.zeroRun >= DitherEngine::kSilenceRun)
                        ch.blanking = true;
                    if (ch.blanking) {
                        if (!ch.blanked)
                            ch.clearShaping();
                        ch.blanked = true;
                        fbs[g] = 0;
                        ch.prevUniform = 0;
                        x[i] = 0.0f;
                        continue;
                    }
                } else {
                    ch.zeroRun = 0;
                    ch.blanking = false;
                }
            }

            ch.blanked = false;
            const double xs_ = in * scale;
            double fb = fbs[g];
            if (harmonics) {
                ch.quiet = std::abs(xs_) >= 2.0 ? 0 : std::min(ch.quiet + 1, quietAfter);
                ch.shapeGain += ((ch.quiet >= quietAfter ? 0.0 : 1.0) - ch.shapeGain) * fade;
                fb *= ch.shapeGain;
            }

            const uint64_t r = splitMix(ch.rng);
            double tpdf;
            if (typeII) {
                const double u = uniform(uint32_t(r >> 32));
                tpdf = amp * (u - ch.prevUniform);
                ch.prevUniform = u;
            } else {
                tpdf = amp * (uniform(uint32_t(r >> 32)) + uniform(uint32_t(r)));
            }

            double hi = kMax, lo = kMin;
            if (peaks) {
                // The extreme codes only where the input itself rounds to them.
                if (xs_ < kMax - 0.5)
                    hi = kMax - 1;
                if (xs_ > kMin + 0.5)
                    lo = kMin + 1;
            }

            // The older taps' share of the next sample's feedback: independent of this error.
            double partial = 0;
            if (n > 1) {
                const double *h = ch.history + ch.pos;
                for (int k = n - 1; k >= 1; --k)
                    partial += c[k] * h[k - 1];
            }

            const double v = xs_ + fb;
            double k = (((xs_ + tpdf) + fb) + kRound) - kRound;
            double e;
            if (k > hi || k < lo) [[unlikely]] {
                k = std::clamp(k, lo, hi);
                e = std::clamp(k - v, -eLimit, eLimit);
            } else {
                e = k - v;
            }
            x[i] = float(k * q);

            if (n > 0) {
                ch.pos = ch.pos == 0 ? kMaxTaps - 1 : ch.pos - 1;
                ch.history[ch.pos] = e;
                ch.history[ch.pos + kMaxTaps] = e;
                fbs[g] = partial + c[0] * e;
            }
        }
    }
    for (int g = 0; g < G; ++g)
        chs[g].nextFeedback = fbs[g];
}

DitherEngine::DitherEngine(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

DitherEngine::~DitherEngine() = default;

bool DitherEngine::create(DitherEngine **engine, float rate, uint32_t channels, uint32_t maxFrames)
{
    if (!engine)
        return false;
    *engine = nullptr;
    if (!(rate >= kMinRate && rate <= kMaxRate) || channels < 1 || channels > kMaxChannels ||
        maxFrames < 1 || maxFrames > kMaxBlockFrames)
        return false;
    std::unique_ptr<Impl> impl(new (std::nothrow) Impl);
    if (!impl)
        return false;
    impl->rate = rate;
    impl->channels = channels;
    impl->maxFrames = maxFrames;
    impl->state.resize(channels);
    impl->rebuild();
    impl->restart();
    *engine = new (std::nothrow) DitherEngine(std::move(impl));
    return *engine != nullptr;
}

void DitherEngine::destroy(DitherEngine *engine)
{
    delete engine;
}

uint32_t DitherEngine::channelCount() const
{
    return d->channels;
}

uint32_t DitherEngine::maxFrames() const
{
    return d->maxFrames;
}

float DitherEngine::rate() const
{
    return d->rate;
}

DitherParams DitherEngine::ditherParams() const
{
    return d->params;
}

void DitherEngine::setDitherParams(const DitherParams &params)
{
    const DitherParams old = d->params;
    d->params = params;
    if (params.type != old.type || params.basicShape != old.basicShape ||
        params.shape != old.shape || params.amount != old.amount)
        d->rebuild();
}

void DitherEngine::setSeed(uint64_t seed)
{
    d->seed = seed;
    d->restart();
}

void DitherEngine::settle()
{
    d->restart();
}

bool DitherEngine::process(uint32_t frames, float *const *channels)
{
    if (!channels || frames > d->maxFrames)
        return false;
    for (uint32_t c = 0; c < d->channels; ++c) {
        if (!channels[c])
            return false;
    }
    if (d->taps == 0 && !d->params.autoBlanking && !d->params.minimizePeaks) {
        d->processFlat(frames, channels);
        return true;
    }
    uint32_t c = 0;
    for (; c + 2 <= d->channels; c += 2)
        d->processGroup<2>(&d->state[c], channels + c, frames);
    if (c < d->channels)
        d->processGroup<1>(&d->state[c], channels + c, frames);
    return true;
}

const double *DitherEngine::shapingCoefficients(int *count) const
{
    if (count)
        *count = d->taps;
    return d->coef.data();
}

} // namespace platform::dither
