#include "dither/DitherEngine.h"
#include "OracleDecode.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace platform::dither;

namespace {

struct EngineDeleter {
    void operator()(DitherEngine *e) const { DitherEngine::destroy(e); }
};
using EnginePtr = std::unique_ptr<DitherEngine, EngineDeleter>;

EnginePtr makeEngine(const DitherParams &params, uint32_t channels = 1, float rate = 44100,
                     uint32_t maxFrames = 1 << 20)
{
    DitherEngine *raw = nullptr;
    EXPECT_TRUE(DitherEngine::create(&raw, rate, channels, maxFrames));
    if (raw)
        raw->setDitherParams(params);
    return EnginePtr(raw);
}

DitherParams plain(int32_t wordLength, int32_t type, int32_t basicShape = 0, int32_t bits = 0)
{
    DitherParams p;
    p.wordLength = wordLength;
    p.type = type;
    p.basicShape = basicShape;
    p.bits = bits;
    return p;
}

// Processes a mono signal in one block and answers the output.
std::vector<float> run(DitherEngine &engine, std::vector<float> x)
{
    float *ch = x.data();
    EXPECT_TRUE(engine.process(uint32_t(x.size()), &ch));
    return x;
}

std::vector<float> sine(size_t n, double amplitude, double hz, double rate = 44100)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
    return x;
}

bool onGrid(float y, int bits)
{
    const double k = double(y) * std::ldexp(1.0, bits - 1);
    return k == std::floor(k) && k >= -std::ldexp(1.0, bits - 1) &&
           k <= std::ldexp(1.0, bits - 1) - 1;
}

struct Moments {
    double mean = 0, variance = 0, maxAbs = 0;
};

// Moments of (y - x) in LSB.
Moments errorMoments(const std::vector<float> &x, const std::vector<float> &y, int bits)
{
    const double scale = std::ldexp(1.0, bits - 1);
    double s = 0, s2 = 0, m = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double e = (double(y[i]) - double(x[i])) * scale;
        s += e;
        s2 += e * e;
        m = std::max(m, std::abs(e));
    }
    const double n = double(x.size());
    return {s / n, s2 / n - (s / n) * (s / n), m};
}

} // namespace

TEST(DitherEngineTest, CreateRejectsBadArguments)
{
    DitherEngine *e = reinterpret_cast<DitherEngine *>(1);
    struct Row {
        float rate;
        uint32_t channels, maxFrames;
    } rows[] = {{0, 2, 1024},       {NAN, 2, 1024},     {44100, 0, 1024},
                {44100, 257, 1024}, {44100, 2, 0},      {44100, 2, (1u << 24) + 1},
                {-44100, 2, 1024},  {INFINITY, 2, 1024}};
    for (const Row &r : rows) {
        e = reinterpret_cast<DitherEngine *>(1);
        EXPECT_FALSE(DitherEngine::create(&e, r.rate, r.channels, r.maxFrames))
            << r.rate << " " << r.channels;
        EXPECT_EQ(e, nullptr);
    }
    EXPECT_FALSE(DitherEngine::create(nullptr, 44100, 2, 1024));
    DitherEngine::destroy(nullptr);

    ASSERT_TRUE(DitherEngine::create(&e, 48000, 2, 65536));
    EXPECT_EQ(e->channelCount(), 2u);
    EXPECT_EQ(e->maxFrames(), 65536u);
    EXPECT_EQ(e->rate(), 48000.0f);
    DitherEngine::destroy(e);
}

TEST(DitherEngineTest, DefaultRecordAndRawStorage)
{
    const DitherParams d = defaultDitherParams();
    EXPECT_EQ(d.wordLength, 2); // 16 bits
    EXPECT_EQ(d.type, 2);       // MBIT+
    EXPECT_EQ(d.basicShape, 2);
    EXPECT_EQ(d.bits, 0); // 1 LSB
    EXPECT_EQ(d.shape, 3);
    EXPECT_EQ(d.amount, 2);
    EXPECT_EQ(d.autoBlanking | d.minimizePeaks | d.silenceHarmonics, 0);

    EnginePtr e = makeEngine(d);
    EXPECT_EQ(e->ditherParams(), d);
    // Out-of-range words are kept as given; processing takes a code above 4 as 24 bits.
    DitherParams odd = plain(7, 9, 11, 5);
    odd.shape = -3;
    e->setDitherParams(odd);
    EXPECT_EQ(e->ditherParams(), odd);
    const std::vector<float> y = run(*e, sine(4096, 0.5, 440));
    int coarser = 0;
    for (float v : y) {
        EXPECT_TRUE(onGrid(v, 24));
        coarser += onGrid(v, 20);
    }
    EXPECT_LT(coarser, 1000); // not on a 20-bit grid: really 24 bits
    EXPECT_EQ(wordLengthBits(-1), 8);
    EXPECT_EQ(wordLengthBits(3), 20);
}

TEST(DitherEngineTest, OutputLiesOnTheTargetGridForEveryWordLength)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-1.3f, 1.3f);
    std::vector<float> x(20000);
    for (float &v : x)
        v = dist(gen);
    // Full scale, just inside it, and values that are no numbers at all.
    x[0] = 1.0f;
    x[1] = -1.0f;
    x[2] = std::nextafter(1.0f, 0.0f);
    x[3] = NAN;
    x[4] = INFINITY;
    x[5] = -INFINITY;
    x[6] = 1e-30f;

    for (int32_t code = 0; code <= 4; ++code) {
        const int bits = 8 + 4 * code;
        for (int32_t type = 0; type <= 2; ++type) {
            for (int32_t ampBits = 0; ampBits <= 1; ++ampBits) {
                for (uint8_t peaks = 0; peaks <= 1; ++peaks) {
                    DitherParams p = plain(code, type, 3, ampBits);
                    p.shape = 5;
                    p.amount = 4;
                    p.minimizePeaks = peaks;
                    EnginePtr e = makeEngine(p);
                    const std::vector<float> y = run(*e, x);
                    for (size_t i = 0; i < y.size(); ++i) {
                        ASSERT_TRUE(onGrid(y[i], bits)) << "bits " << bits << " type " << type
                                                        << " sample " << i << " = " << y[i];
                    }
                    EXPECT_EQ(y[3], y[3]); // NaN became a number
                }
            }
        }
    }
}

// Non-subtractive TPDF dither makes the error's mean and variance independent of the
// signal: 0 and 1/12 + A^2/6 LSB^2 for a half-width of A LSB (1/4 and 3/4). Rectangular
// dither or plain rounding fail this for most of the offsets below.
TEST(DitherEngineTest, TpdfErrorMomentsMatchTheory)
{
    struct Row {
        int32_t type, bits;
        double variance, maxAbs;
    } rows[] = {{0, 0, 0.25, 1.5}, {0, 1, 0.75, 2.5}, {1, 0, 0.25, 1.5}, {1, 1, 0.75, 2.5}};
    const double offsets[] = {0.0, 0.125, 0.25, 0.37, 0.5, 0.83};
    for (const Row &r : rows) {
        for (double off : offsets) {
            EnginePtr e = makeEngine(plain(2, r.type, 0, r.bits));
            // A constant value off the 16-bit grid by `off` LSB, plus a slow ramp over codes.
            std::vector<float> x(200000);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = float((double(i / 1000) + off) / 32768.0 - 0.003);
            const Moments m = errorMoments(x, run(*e, x), 16);
            EXPECT_NEAR(m.mean, 0.0, 0.01)
                << "type " << r.type << " bits " << r.bits << " offset " << off;
            EXPECT_NEAR(m.variance, r.variance, r.variance * 0.03)
                << "type " << r.type << " bits " << r.bits << " offset " << off;
            EXPECT_LE(m.maxAbs, r.maxAbs);
        }
    }
}

TEST(DitherEngineTest, SameSeedSameOutputWhateverTheBlocks)
{
    DitherParams p = defaultDitherParams();
    const std::vector<float> x = sine(50000, 0.7, 1234.5);

    EnginePtr a = makeEngine(p);
    const std::vector<float> whole = run(*a, x);

    EnginePtr b = makeEngine(p);
    std::vector<float> pieces = x;
    size_t pos = 0;
    for (uint32_t len : {1u, 7u, 4096u, 30720u, 333u}) {
        float *ch = pieces.data() + pos;
        ASSERT_TRUE(b->process(len, &ch));
        pos += len;
    }
    float *rest = pieces.data() + pos;
    ASSERT_TRUE(b->process(uint32_t(x.size() - pos), &rest));
    EXPECT_EQ(whole, pieces);

    // settle() starts over as if new.
    a->settle();
    EXPECT_EQ(run(*a, x), whole);
    // Another seed, another sequence; the same seed again, the same.
    a->setSeed(99);
    const std::vector<float> other = run(*a, x);
    EXPECT_NE(other, whole);
    a->setSeed(99);
    EXPECT_EQ(run(*a, x), other);
}

// Unshaped dither is computed a chunk of samples at a time, the peak limits sample by
// sample; on a signal that never comes near full scale the limits never bite, so both
// must give the same samples, through blocks of every size around the chunk, on two
// channels, with NaN, infinities and overloads among them.
TEST(DitherEngineTest, UnshapedDitherIsTheSameWhereThePeakLimitsNeverBite)
{
    std::vector<float> source = sine(20000, 0.7, 997.0);
    const float specials[] = {std::nanf(""), INFINITY, -INFINITY, 3.0f, -3.0f, 0.0f};
    for (size_t i = 0; i < std::size(specials); ++i)
        source[100 + 37 * i] = specials[i];
    for (const int32_t type : {0, 1, 2}) {
        for (const int32_t bits : {0, 1}) {
            for (const int32_t wordLength : {0, 2, 4}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " bits " << bits << " code " << wordLength);
                DitherParams flat = plain(wordLength, type, 0, bits);
                flat.shape = 0; // MBIT+ without its shaping filter
                DitherParams limited = flat;
                limited.minimizePeaks = 1;
                EnginePtr a = makeEngine(flat, 2), b = makeEngine(limited, 2);
                std::vector<float> al = source, ar(source.rbegin(), source.rend());
                std::vector<float> bl = al, br = ar;
                const auto both = [&](size_t pos, uint32_t len) {
                    float *ac[] = {al.data() + pos, ar.data() + pos};
                    float *bc[] = {bl.data() + pos, br.data() + pos};
                    ASSERT_TRUE(a->process(len, ac));
                    ASSERT_TRUE(b->process(len, bc));
                };
                size_t pos = 0;
                for (const uint32_t len : {1u, 7u, 15u, 16u, 17u, 33u, 4096u, 1u, 1000u}) {
                    both(pos, len);
                    pos += len;
                }
                both(pos, uint32_t(source.size() - pos));
                EXPECT_EQ(al, bl);
                EXPECT_EQ(ar, br);
                EXPECT_NE(al, source) << "dithered at all";
            }
        }
    }
}

TEST(DitherEngineTest, ChannelsGetIndependentDither)
{
    EnginePtr e = makeEngine(plain(2, 0), 2);
    std::vector<float> l(100000, 0.1f), r(100000, 0.1f);
    float *chans[] = {l.data(), r.data()};
    ASSERT_TRUE(e->process(uint32_t(l.size()), chans));
    double sl = 0, sr = 0, slr = 0, sll = 0, srr = 0;
    for (size_t i = 0; i < l.size(); ++i) {
        const double a = (l[i] - 0.1) * 32768, b = (r[i] - 0.1) * 32768;
        sl += a, sr += b, slr += a * b, sll += a * a, srr += b * b;
    }
    const double n = double(l.size());
    const double cov = slr / n - sl * sr / (n * n);
    const double corr =
        cov / std::sqrt((sll / n - sl * sl / (n * n)) * (srr / n - sr * sr / (n * n)));
    EXPECT_LT(std::abs(corr), 0.02);
}

TEST(DitherEngineTest, ProcessRefusesBadBlocksWithoutTouchingThem)
{
    EnginePtr e = makeEngine(defaultDitherParams(), 2, 44100, 256);
    std::vector<float> a(300, 0.3f), b(300, 0.3f);
    float *chans[] = {a.data(), b.data()};
    EXPECT_FALSE(e->process(257, chans));
    float *missing[] = {a.data(), nullptr};
    EXPECT_FALSE(e->process(16, missing));
    EXPECT_FALSE(e->process(16, nullptr));
    EXPECT_EQ(a, std::vector<float>(300, 0.3f));
    EXPECT_TRUE(e->process(0, chans));
    EXPECT_TRUE(e->process(256, chans));
    EXPECT_NE(a[0], 0.3f);
}

TEST(DitherEngineTest, AutoBlankingKeepsDigitalSilenceExactlyZero)
{
    // Silence at the start, between two bursts, at the end; short runs of zeros inside the
    // signal (a waveform's own zeros) are not silence and are dithered like any sample.
    std::vector<float> x(40000, 0.0f);
    std::vector<bool> silent(x.size(), true);
    auto burst = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            x[i] = (i % 10 < 3) ? 0.0f : float(0.2 * std::sin(double(i) * 0.05));
            silent[i] = false;
        }
    };
    burst(5000, 15000);
    burst(25000, 35000);

    for (int32_t type : {0, 1, 2}) {
        DitherParams p = plain(2, type, 2);
        p.autoBlanking = 1;
        EnginePtr e = makeEngine(p);
        std::vector<float> y = x;
        // Odd block sizes, so that runs cross block boundaries.
        for (size_t pos = 0; pos < y.size(); pos += 777) {
            float *ch = y.data() + pos;
            ASSERT_TRUE(e->process(uint32_t(std::min<size_t>(777, y.size() - pos)), &ch));
        }
        size_t shortZerosDithered = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            if (silent[i]) {
                ASSERT_EQ(y[i], 0.0f) << "type " << type << " sample " << i;
            } else if (x[i] == 0.0f && y[i] != 0.0f)
                ++shortZerosDithered;
        }
        EXPECT_GT(shortZerosDithered, 500u) << "type " << type;

        // Without the option silence gets dither like everything else.
        p.autoBlanking = 0;
        EnginePtr plainEngine = makeEngine(p);
        const std::vector<float> z = run(*plainEngine, x);
        size_t nonZero = 0;
        for (size_t i = 0; i < 5000; ++i)
            nonZero += z[i] != 0.0f;
        EXPECT_GT(nonZero, 500u);
    }
}

namespace {

// Writes the error (y - x, in LSB) as float32 and lets numpy compare its averaged
// periodogram with the theory: sigma^2 |NTF|^2 for white dither, and for high-pass
// (type II) dither 1/12 + A^2/12 |1 - z^-1|^2 before the NTF. Answers the band means in dB
// of LSB^2: measured below 4 kHz, measured above 12 kHz, theory low, theory high.
std::vector<double> bandLevels(const std::vector<float> &x, const std::vector<float> &y, int bits,
                               const DitherEngine &engine, double amp, bool highPassDither)
{
    const double scale = std::ldexp(1.0, bits - 1);
    QByteArray raw;
    raw.resize(qsizetype(x.size() * sizeof(float)));
    float *e = reinterpret_cast<float *>(raw.data());
    for (size_t i = 0; i < x.size(); ++i)
        e[i] = float((double(y[i]) - double(x[i])) * scale);
    const QString path = QDir(ZarvoTest::makeTempDir()).filePath(QStringLiteral("err.f32"));
    ZarvoTest::writeFile(path, raw);

    int taps = 0;
    const double *c = engine.shapingCoefficients(&taps);
    QStringList coeffs;
    for (int k = 0; k < taps; ++k)
        coeffs << QString::number(c[k], 'g', 17);

    const QString script = QStringLiteral(R"(
import sys, numpy as np
path, rate, amp, hp = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4] == '1'
coef = [float(v) for v in sys.argv[5:]]
e = np.fromfile(path, dtype=np.float32).astype(np.float64)
n = 4096
w = np.hanning(n)
segs = [e[i:i + n] * w for i in range(0, len(e) - n + 1, n // 2)]
psd = np.mean([np.abs(np.fft.rfft(s)) ** 2 for s in segs], axis=0) / np.sum(w ** 2)
f = np.fft.rfftfreq(n, 1 / rate)
z = np.exp(-1j * 2 * np.pi * f / rate)
ntf = np.ones_like(z)
for k, ck in enumerate(coef):
    ntf = ntf + ck * z ** (k + 1)
if hp:
    src = 1 / 12 + amp * amp / 12 * np.abs(1 - z) ** 2
else:
    src = np.full(len(f), 1 / 12 + amp * amp / 6)
theory = src * np.abs(ntf) ** 2
low = (f >= 20) & (f <= 4000)
high = (f >= 12000) & (f <= rate / 2 - 200)
db = lambda v: 10 * np.log10(np.mean(v))
print(db(psd[low]), db(psd[high]), db(theory[low]), db(theory[high]))
)");
    const ZarvoTest::ProcessResult r = ZarvoTest::python(
        script, QStringList{path, QString::number(engine.rate()), QString::number(amp),
                            highPassDither ? QStringLiteral("1") : QStringLiteral("0")} +
                    coeffs);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    std::vector<double> out;
    for (const QByteArray &v : r.out.trimmed().split(' '))
        out.push_back(v.toDouble());
    EXPECT_EQ(out.size(), 4u);
    out.resize(4);
    return out;
}

} // namespace

TEST(DitherEngineTest, NoiseShapingMovesNoiseFromLowToHighBand)
{
    struct Row {
        const char *name;
        int32_t type, basicShape, bits;
        double minShiftDb; // high band minus low band, at least
    } rows[] = {
        {"flat TPDF", 0, 0, 0, -0.5},
        {"flat TPDF 2 LSB", 0, 0, 1, -0.5},
        {"high-pass TPDF", 1, 0, 0, 5.0},
        {"basic shape 1", 0, 1, 0, 14.0},
        {"basic shape 2", 0, 2, 0, 26.0},
        {"basic shape 3", 1, 3, 0, 44.0},
        // At 44.1 kHz: 17 dB less noise than flat TPDF below 4 kHz, 16.6 dB more above 12 kHz.
        {"MBIT+ default", 2, 0, 0, 32.0},
    };
    const std::vector<float> x = sine(1 << 18, 0.3, 997);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        DitherParams p = plain(2, r.type, r.basicShape, r.bits);
        EnginePtr e = makeEngine(p);
        const std::vector<float> y = run(*e, x);
        const std::vector<double> lv =
            bandLevels(x, y, 16, *e, r.bits == 1 ? 2.0 : 1.0, r.type == 1);
        const double shift = lv[1] - lv[0];
        EXPECT_GE(shift, r.minShiftDb) << "low " << lv[0] << " dB, high " << lv[1] << " dB";
        if (r.minShiftDb < 0) {
            EXPECT_LE(shift, 0.5);
        }
        // Both bands as the filter's theory says.
        EXPECT_NEAR(lv[0], lv[2], 0.5) << "low band";
        EXPECT_NEAR(lv[1], lv[3], 0.5) << "high band";
        if (r.type == 2) {
            EXPECT_LT(lv[0], 10 * std::log10(0.25) - 15.0);
        }
    }
}

TEST(DitherEngineTest, MbitShapeAndAmountScaleTheShaping)
{
    // No shaping at amount 0 or shape 0; more amount, more noise moved up.
    DitherParams p = defaultDitherParams();
    const std::vector<float> x = sine(1 << 18, 0.3, 997);
    double lastShift = -100;
    for (int32_t amount : {0, 1, 2, 3}) {
        p.amount = amount;
        EnginePtr e = makeEngine(p);
        int taps = 0;
        e->shapingCoefficients(&taps);
        EXPECT_EQ(taps == 0, amount == 0);
        const std::vector<double> lv = bandLevels(x, run(*e, x), 16, *e, 1.0, false);
        const double shift = lv[1] - lv[0];
        EXPECT_GT(shift, lastShift + 3.0) << "amount " << amount;
        EXPECT_NEAR(lv[0], lv[2], 0.5) << "amount " << amount;
        lastShift = shift;
    }
    p.amount = 2;
    p.shape = 0;
    EnginePtr flat = makeEngine(p);
    int taps = -1;
    flat->shapingCoefficients(&taps);
    EXPECT_EQ(taps, 0);
    const int expectedTaps[] = {4, 6, 9, 12, 16, 16};
    for (int32_t shape = 1; shape <= 6; ++shape) {
        p.shape = shape;
        EnginePtr e = makeEngine(p);
        e->shapingCoefficients(&taps);
        EXPECT_EQ(taps, expectedTaps[shape - 1]);
    }
}

TEST(DitherEngineTest, MinimizePeaksKeepsShapedNoiseOffTheRails)
{
    // A sine that peaks 1.5 LSB below full scale: it never rounds to the extreme codes, but
    // shaped noise of several LSB would push it there.
    const double q = 1.0 / 32768;
    std::vector<float> x = sine(200000, 1.0 - 1.5 * q, 1000);
    for (uint8_t peaks : {0, 1}) {
        DitherParams p = defaultDitherParams();
        p.minimizePeaks = peaks;
        EnginePtr e = makeEngine(p);
        const std::vector<float> y = run(*e, x);
        size_t atRails = 0;
        for (float v : y)
            atRails += v == 1.0f - float(q) || v == -1.0f;
        if (peaks)
            EXPECT_EQ(atRails, 0u);
        else
            EXPECT_GT(atRails, 0u);
    }
    // Where the input itself is at full scale it stays there.
    DitherParams p = defaultDitherParams();
    p.minimizePeaks = 1;
    EnginePtr e = makeEngine(p);
    const std::vector<float> y = run(*e, std::vector<float>(1000, -1.0f));
    EXPECT_GT(std::count(y.begin(), y.end(), -1.0f), 100);
}

TEST(DitherEngineTest, ClippingDoesNotUnsettleTheShaper)
{
    // Heavy overload, then a quiet passage: the loop must be back to its normal noise at once.
    for (int32_t type : {0, 2}) {
        DitherParams p = plain(2, type, 3);
        p.shape = 5;
        p.amount = 4;
        EnginePtr ref = makeEngine(p);
        EnginePtr e = makeEngine(p);
        const std::vector<float> quiet = sine(20000, 0.01, 300);
        std::vector<float> x = sine(20000, 1.8, 50);
        x.insert(x.end(), quiet.begin(), quiet.end());
        const std::vector<float> y = run(*e, x);
        const std::vector<float> yRef = run(*ref, quiet);
        const Moments after =
            errorMoments(quiet, std::vector<float>(y.begin() + 20000, y.end()), 16);
        const Moments normal = errorMoments(quiet, yRef, 16);
        EXPECT_LT(after.variance, normal.variance * 1.2) << "type " << type;
    }
}

TEST(DitherEngineTest, SilenceHarmonicsFlattensNearSilentTails)
{
    DitherParams p = defaultDitherParams();
    // Loud material: the option changes nothing.
    const std::vector<float> loud = sine(30000, 0.5, 440);
    EnginePtr a = makeEngine(p);
    p.silenceHarmonics = 1;
    EnginePtr b = makeEngine(p);
    EXPECT_EQ(run(*a, loud), run(*b, loud));

    // A tail below 2 LSB: after ~10 ms plus the fade, only flat dither remains (1/4 LSB^2),
    // where the shaped noise is many times that.
    const std::vector<float> tail = sine(44100, 1.5 / 32768, 440);
    const std::vector<float> with = run(*b, tail);
    a->settle();
    const std::vector<float> without = run(*a, tail);
    const std::vector<float> lateX(tail.begin() + 4410, tail.end());
    const Moments mWith =
        errorMoments(lateX, std::vector<float>(with.begin() + 4410, with.end()), 16);
    const Moments mWithout =
        errorMoments(lateX, std::vector<float>(without.begin() + 4410, without.end()), 16);
    EXPECT_NEAR(mWith.variance, 0.25, 0.025);
    EXPECT_GT(mWithout.variance, 1.0);
}

// sox, converting the engine's float output to integers without dither of its own, must find
// nothing left to round: its integers are exactly our grid codes.
TEST(DitherEngineTest, IndependentConverterPassesOutputThroughUnchanged)
{
    ZARVO_REQUIRE_TOOL("sox");
    for (int bits : {8, 16, 24}) {
        SCOPED_TRACE(bits);
        DitherParams p = defaultDitherParams();
        p.wordLength = (bits - 8) / 4;
        EnginePtr e = makeEngine(p);
        std::vector<float> x = sine(20000, 0.99, 1500);
        x[10] = 1.0f; // full scale on both sides
        x[11] = -1.0f;
        const std::vector<float> y = run(*e, x);
        const int bytes = bits / 8;
        const QByteArray ints = ZarvoTest::oracleConvert(
            ZarvoTest::oracleBytes(
                QByteArray(reinterpret_cast<const char *>(y.data()), qsizetype(y.size() * sizeof(float))),
                {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"), QStringLiteral("floating-point"),
                 QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-r"), QStringLiteral("44100"),
                 QStringLiteral("-c"), QStringLiteral("1")}),
            {QStringLiteral("-e"), QStringLiteral("signed-integer"), QStringLiteral("-b"), QString::number(bits),
             QStringLiteral("-L")});
        ASSERT_EQ(ints.size(), qsizetype(y.size()) * bytes);
        const auto *u = reinterpret_cast<const uint8_t *>(ints.constData());
        for (size_t i = 0; i < y.size(); ++i) {
            int32_t v = 0;
            for (int b = 0; b < bytes; ++b)
                v |= int32_t(u[i * bytes + b]) << (8 * b);
            v = int32_t(uint32_t(v) << (32 - bits)) >> (32 - bits); // sign-extend
            ASSERT_EQ(double(v), double(y[i]) * std::ldexp(1.0, bits - 1)) << "sample " << i;
        }
    }
}
