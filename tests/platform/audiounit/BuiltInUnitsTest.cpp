// The built-in units, used as the rest of the system uses them: found in the registry,
// made as graph nodes, fed by a pull callback that reads a test signal sequentially
// (like a file reader) and rendered directly in slices, as offline graphs are.
#include "audiounit/AUBase.h"
#include "audiounit/ComponentRegistry.h"
#include "audiounit/Graph.h"
#include "OracleDecode.h"
#include "ZarvoTest.h"
#include "audiounit/units/DynamicsUnit.h"
#include "audiounit/units/MatrixMixerUnit.h"
#include "audiounit/units/VarispeedUnit.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using namespace platform::audiounit;

namespace {

using Signal = std::vector<std::vector<float>>;   // [channel][frame]

constexpr double kRate = 44100.0;

ComponentDescription describe(const char (&type)[5], const char (&subType)[5], const char (&maker)[5] = "appl")
{
    return ComponentDescription{VLFourCC(type), VLFourCC(subType), VLFourCC(maker), 0, 0};
}

Signal sines(const std::vector<double> &hz, int64_t frames, double amplitude = 0.5, double rate = kRate)
{
    Signal s(hz.size(), std::vector<float>(size_t(frames)));
    for (size_t c = 0; c < hz.size(); ++c)
        for (int64_t k = 0; k < frames; ++k)
            s[c][size_t(k)] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz[c] * double(k) / rate));
    return s;
}

// A pull source that reads its signal sequentially from where the last pull stopped and
// gives silence past the end, as the file reader behind an offline graph does. It records
// what it was asked for.
struct Source {
    Signal signal;
    int64_t position = 0;
    int pulls = 0;
    uint32_t largestPull = 0;
    bool stampsContiguous = true;   // each pull's sample time is where the last one ended
    double nextStamp = 0.0;

    static OSStatus callback(void *refCon, uint32_t *, const TimeStamp *ts, uint32_t, uint32_t frames,
                             AudioBufferList *io)
    {
        auto *self = static_cast<Source *>(refCon);
        ++self->pulls;
        self->largestPull = std::max(self->largestPull, frames);
        if (!(ts->flags & kTimeStampSampleTimeValid) || ts->sampleTime != self->nextStamp)
            self->stampsContiguous = false;
        self->nextStamp = ts->sampleTime + frames;
        for (uint32_t c = 0; c < io->numberBuffers; ++c) {
            auto *out = static_cast<float *>(io->buffers[c].data);
            const std::vector<float> *from = c < self->signal.size() ? &self->signal[c] : nullptr;
            for (uint32_t k = 0; k < frames; ++k) {
                const int64_t at = self->position + k;
                out[k] = from && at < int64_t(from->size()) ? (*from)[size_t(at)] : 0.0f;
            }
        }
        self->position += frames;
        return kNoErr;
    }
    RenderCallbackStruct asCallback() { return RenderCallbackStruct{&Source::callback, this}; }
};

// One node in a graph of its own, rendered directly (an offline graph has no output unit).
struct OfflineNode {
    Graph graph;
    AUNode node = 0;
    AudioUnit *unit = nullptr;

    explicit OfflineNode(const ComponentDescription &d)
    {
        EXPECT_EQ(graph.addNode(d, &node), kNoErr);
        EXPECT_EQ(graph.open(), kNoErr);
        EXPECT_EQ(graph.nodeInfo(node, nullptr, &unit), kNoErr);
    }
    void setFormat(AudioUnitScope scope, AudioUnitElement bus, double rate, uint32_t channels)
    {
        const PropertyValue f = VLAudioStreamDescription::descriptionWithRate(rate, channels);
        ASSERT_EQ(unit->setProperty(kPropertyStreamFormat, scope, bus, f), kNoErr);
    }
    void setFormats(double inRate, uint32_t inChannels, double outRate, uint32_t outChannels)
    {
        setFormat(kScopeInput, 0, inRate, inChannels);
        setFormat(kScopeOutput, 0, outRate, outChannels);
    }
    void feed(Source &source, uint32_t bus = 0)
    {
        ASSERT_EQ(graph.setNodeInputCallback(node, bus, source.asCallback()), kNoErr);
    }
    void set(AudioUnitParameterID id, float value, AudioUnitElement element = 0)
    {
        ASSERT_EQ(unit->setParameter(id, kScopeGlobal, element, value), kNoErr);
    }
    double latency()
    {
        double seconds = -1.0;
        EXPECT_EQ(getPropertyAs(*unit, kPropertyLatency, kScopeGlobal, 0, seconds), kNoErr);
        return seconds;
    }
};

// Renders `frames` frames of an output bus in slices from sample time `start`, into buffers
// whose memory the unit supplies; appends them to `out`.
OSStatus renderInto(AudioUnit &unit, Signal &out, uint32_t channels, int64_t frames, uint32_t slice = 256,
                    double start = 0.0, uint32_t bus = 0)
{
    out.resize(channels);
    std::vector<AudioBuffer> buffers(channels);
    for (int64_t t = 0; t < frames; t += slice) {
        const auto n = uint32_t(std::min<int64_t>(slice, frames - t));
        for (AudioBuffer &b : buffers)
            b = AudioBuffer{1, n * uint32_t(sizeof(float)), nullptr};
        AudioBufferList list{channels, buffers.data()};
        TimeStamp ts;
        ts.sampleTime = start + double(t);
        ts.flags = kTimeStampSampleTimeValid;
        uint32_t flags = 0;
        if (const OSStatus s = unit.render(&flags, ts, bus, n, list); s != kNoErr)
            return s;
        for (uint32_t c = 0; c < channels; ++c) {
            const auto *p = static_cast<const float *>(buffers[c].data);
            out[c].insert(out[c].end(), p, p + n);
        }
    }
    return kNoErr;
}

double rms(const std::vector<float> &x, int64_t from, int64_t to)
{
    double sum = 0.0;
    for (int64_t k = from; k < to; ++k)
        sum += double(x[size_t(k)]) * x[size_t(k)];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// A sine's frequency from its rising zero crossings (interpolated) over [from, to).
double crossingFrequency(const std::vector<float> &x, int64_t from, int64_t to, double rate)
{
    double first = -1.0;
    double last = -1.0;
    int count = 0;
    for (int64_t k = from; k + 1 < to; ++k) {
        const float a = x[size_t(k)];
        const float b = x[size_t(k + 1)];
        if (a < 0.0f && b >= 0.0f) {
            const double at = double(k) + double(-a) / double(b - a);
            if (first < 0.0)
                first = at;
            last = at;
            ++count;
        }
    }
    return count > 1 ? double(count - 1) * rate / (last - first) : 0.0;
}

// Where a signal's short-time power (over 256 frames, silence outside the signal) first
// reaches and last leaves half its steady power: a tone that starts at s and stops at e
// gives s and e.
struct Extent {
    int64_t begin = -1;
    int64_t end = -1;
};
Extent soundingExtent(const std::vector<float> &x, double steadyRms)
{
    constexpr int64_t kHalf = 128;
    const auto size = int64_t(x.size());
    Extent e;
    for (int64_t m = 0; m <= size; m += 4) {
        const double power = std::pow(rms(x, std::max<int64_t>(0, m - kHalf), std::min(size, m + kHalf)), 2.0) *
                             double(std::min(size, m + kHalf) - std::max<int64_t>(0, m - kHalf)) / double(2 * kHalf);
        if (power >= 0.5 * steadyRms * steadyRms) {
            if (e.begin < 0)
                e.begin = m;
            e.end = m;
        }
    }
    return e;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Registry and parameters

TEST(BuiltInUnitsTest, RegistryFindsEachBuiltInByWildcardInRegistrationOrder)
{
    ComponentRegistry &registry = ComponentRegistry::shared();
    std::vector<std::pair<uint32_t, uint32_t>> converters;
    for (Component *c : registry.components(ComponentDescription{kTypeFormatConverter, 0, 0, 0, 0}))
        converters.emplace_back(c->description().componentSubType, c->description().componentManufacturer);
    const std::vector<std::pair<uint32_t, uint32_t>> expected{{VLFourCC("vari"), VLFourCC("appl")},
                                                              {VLFourCC("tmpt"), VLFourCC("appl")},
                                                              {VLFourCC("conv"), VLFourCC("appl")},
                                                              {VLFourCC("ZSRC"), VLFourCC("iZtp")}};
    // Other programs' tests may register more converters after ours: ours come first.
    ASSERT_GE(converters.size(), expected.size());
    EXPECT_EQ(std::vector(converters.begin(), converters.begin() + 4), expected);

    struct Row {
        ComponentDescription wanted;
        const char *name;
    };
    const Row rows[] = {
        {describe("aufc", "vari"), "Zarvo: Varispeed"},
        {describe("aufc", "tmpt"), "Zarvo: Time Pitch"},
        {describe("aufc", "conv"), "Zarvo: Format Converter"},
        {describe("aufc", "ZSRC", "iZtp"), "Zarvo: Resampler"},
        {describe("aumx", "mxmx"), "Zarvo: Matrix Mixer"},
        {describe("aufx", "dcmp"), "Zarvo: Dynamics Processor"},
        // Wildcards on subtype and manufacturer, and on type and manufacturer.
        {ComponentDescription{kTypeMixer, 0, kManufacturerSystem, 0, 0}, "Zarvo: Matrix Mixer"},
        {ComponentDescription{0, VLFourCC("dcmp"), 0, 0, 0}, "Zarvo: Dynamics Processor"},
        {ComponentDescription{0, 0, VLFourCC("iZtp"), 0, 0}, "Zarvo: Resampler"},
    };
    for (const Row &row : rows) {
        Component *c = registry.findNextComponent(nullptr, row.wanted);
        ASSERT_NE(c, nullptr) << row.name;
        EXPECT_EQ(c->name(), QString::fromLatin1(row.name));
        AudioUnit *unit = nullptr;
        ASSERT_EQ(registry.openInstance(c, &unit), kNoErr) << row.name;
        EXPECT_EQ(unit->description(), c->description());
        EXPECT_EQ(registry.closeInstance(unit), kNoErr);
    }
    AudioUnitInit();   // a second call registers nothing more
    EXPECT_EQ(registry.countComponents(describe("aufc", "vari")), 1u);
}

// Every parameter reads its documented default from the start (none is "unset"), and
// every unit states its latency: none of them delays its output.
TEST(BuiltInUnitsTest, ParametersStartAtTheirDefaultsAndLatencyIsZero)
{
    struct Row {
        ComponentDescription d;
        std::vector<AudioUnitParameterID> ids;
    };
    const Row rows[] = {
        {describe("aufc", "vari"), {0, 1}},
        {describe("aufc", "tmpt"), {0, 1}},
        {describe("aufc", "conv"), {}},
        {describe("aufc", "ZSRC", "iZtp"), {}},
        {describe("aumx", "mxmx"), {0}},
        {describe("aufx", "dcmp"), {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Row &row : rows) {
        OfflineNode n(row.d);
        std::vector<uint32_t> list;
        ASSERT_EQ(getPropertyAs(*n.unit, kPropertyParameterList, kScopeGlobal, 0, list), kNoErr);
        EXPECT_EQ(list, row.ids);
        for (AudioUnitParameterID id : row.ids) {
            ParameterInfo info;
            ASSERT_EQ(getPropertyAs(*n.unit, kPropertyParameterInfo, kScopeGlobal, id, info), kNoErr);
            EXPECT_FALSE(info.name.isEmpty());
            EXPECT_LE(info.minValue, info.defaultValue);
            EXPECT_GE(info.maxValue, info.defaultValue);
            float value = -12345.0f;
            ASSERT_EQ(n.unit->getParameter(id, kScopeGlobal, 0, value), kNoErr) << info.name.toStdString();
            EXPECT_EQ(value, info.defaultValue) << info.name.toStdString();
        }
        ASSERT_EQ(n.graph.initialize(), kNoErr);
        EXPECT_EQ(n.latency(), 0.0);
    }
}

TEST(BuiltInUnitsTest, DocumentedDefaultsOfTheVarispeedTimePitchAndDynamics)
{
    struct Row {
        ComponentDescription d;
        AudioUnitParameterID id;
        float defaultValue, minValue, maxValue;
    };
    const Row rows[] = {
        {describe("aufc", "vari"), 0, 1.0f, 0.25f, 4.0f},
        {describe("aufc", "vari"), 1, 0.0f, -2400.0f, 2400.0f},
        {describe("aufc", "tmpt"), 0, 1.0f, 1.0f / 32.0f, 32.0f},
        {describe("aufc", "tmpt"), 1, 0.0f, -2400.0f, 2400.0f},
        {describe("aufx", "dcmp"), 0, -20.0f, -40.0f, 20.0f},
        {describe("aufx", "dcmp"), 1, 5.0f, 0.1f, 40.0f},
        {describe("aufx", "dcmp"), 2, 2.0f, 1.0f, 50.0f},
        {describe("aufx", "dcmp"), 3, -100.0f, -120.0f, 0.0f},
        {describe("aufx", "dcmp"), 4, 0.001f, 0.0001f, 0.2f},
        {describe("aufx", "dcmp"), 5, 0.05f, 0.01f, 3.0f},
        {describe("aufx", "dcmp"), 6, 0.0f, -40.0f, 40.0f},
    };
    for (const Row &row : rows) {
        OfflineNode n(row.d);
        ParameterInfo info;
        ASSERT_EQ(getPropertyAs(*n.unit, kPropertyParameterInfo, kScopeGlobal, row.id, info), kNoErr);
        EXPECT_EQ(info.defaultValue, row.defaultValue) << info.name.toStdString();
        EXPECT_EQ(info.minValue, row.minValue) << info.name.toStdString();
        EXPECT_EQ(info.maxValue, row.maxValue) << info.name.toStdString();
        // A value that is not a number is refused and changes nothing.
        EXPECT_EQ(n.unit->setParameter(row.id, kScopeGlobal, 0, std::numeric_limits<float>::quiet_NaN()), kParamErr);
        float value = 0.0f;
        ASSERT_EQ(n.unit->getParameter(row.id, kScopeGlobal, 0, value), kNoErr);
        EXPECT_EQ(value, row.defaultValue);
    }
}

// What a unit cannot do gets a clear status and leaves the output silent: formats it does
// not take, and rendering with nothing on its input.
TEST(BuiltInUnitsTest, RefusalsAreClear)
{
    struct FormatRow {
        const char *name;
        ComponentDescription d;
        double inRate;
        uint32_t inChannels;
        double outRate;
        uint32_t outChannels;
        OSStatus expected;
    };
    const FormatRow formats[] = {
        {"varispeed channels", describe("aufc", "vari"), kRate, 2, kRate, 1, kFailedInitializationErr},
        {"time-pitch channels", describe("aufc", "tmpt"), kRate, 1, kRate, 2, kFailedInitializationErr},
        {"time-pitch rates", describe("aufc", "tmpt"), 48000.0, 2, kRate, 2, kFormatNotSupportedErr},
        {"dynamics channels", describe("aufx", "dcmp"), kRate, 2, kRate, 1, kFailedInitializationErr},
    };
    for (const FormatRow &row : formats) {
        OfflineNode n(row.d);
        n.setFormats(row.inRate, row.inChannels, row.outRate, row.outChannels);
        EXPECT_EQ(n.unit->initialize(), row.expected) << row.name;
        EXPECT_FALSE(n.unit->isInitialized()) << row.name;
    }

    const ComponentDescription needInput[] = {describe("aufc", "vari"), describe("aufc", "tmpt"),
                                              describe("aufc", "conv"), describe("aufc", "ZSRC", "iZtp"),
                                              describe("aufx", "dcmp")};
    for (const ComponentDescription &d : needInput) {
        OfflineNode n(d);
        ASSERT_EQ(n.graph.initialize(), kNoErr);
        Signal out;
        EXPECT_EQ(renderInto(*n.unit, out, 2, 256), kNoConnectionErr) << std::hex << d.componentSubType;
    }
    // The mixer takes an input without a source as silence.
    OfflineNode mixer(describe("aumx", "mxmx"));
    ASSERT_EQ(mixer.graph.initialize(), kNoErr);
    mixer.set(kMatrixMixerParamVolume, 1.0f, 0);
    Signal out;
    ASSERT_EQ(renderInto(*mixer.unit, out, 2, 256), kNoErr);
    EXPECT_EQ(rms(out[0], 0, 256), 0.0);
}

// ---------------------------------------------------------------------------------------
// Varispeed and time-pitch in an offline graph

namespace {

struct StretchCase {
    const char *subType;   // "vari" or "tmpt"
    double factor;         // output length / input length
    double cents;          // the pitch change asked of the time-pitch unit
    double expectedCents;  // the pitch change the output has
};

void PrintTo(const StretchCase &c, std::ostream *os)
{
    *os << c.subType << " factor " << c.factor << " cents " << c.cents;
}

class OfflineStretchTest : public testing::TestWithParam<StretchCase> {};

} // namespace

// As the file processor drives them: rate = 1 / factor (and the pitch for the time-pitch
// unit), 256-frame slices from sample time 0, the latency L dropped and factor x input
// length frames kept.
TEST_P(OfflineStretchTest, KeepsLengthAndPitch)
{
    const StretchCase &c = GetParam();
    constexpr int64_t kInput = 44100;
    const std::vector<double> hz{441.0, 661.5};   // a different tone on each channel
    Source source;
    source.signal = sines(hz, kInput);

    const bool tape = std::string(c.subType) == "vari";
    OfflineNode n(tape ? describe("aufc", "vari") : describe("aufc", "tmpt"));
    n.setFormats(kRate, 2, kRate, 2);
    n.feed(source);
    n.set(0, float(1.0 / c.factor));
    if (!tape)
        n.set(1, float(c.cents));
    ASSERT_EQ(n.graph.initialize(), kNoErr);

    const auto latency = int64_t(std::llround(n.latency() * kRate));
    const auto kept = int64_t(c.factor * double(kInput));
    // Beyond what the processor keeps, to see that the sound ends where it should.
    const int64_t extra = 8192;
    Signal out;
    ASSERT_EQ(renderInto(*n.unit, out, 2, latency + kept + extra), kNoErr);
    EXPECT_TRUE(source.stampsContiguous);
    EXPECT_LE(source.largestPull, AUBase::kDefaultMaxFramesPerSlice);

    const double pitch = std::exp2(c.expectedCents / 1200.0);
    const double steady = 0.5 / std::sqrt(2.0);
    for (size_t ch = 0; ch < 2; ++ch) {
        std::vector<float> y(out[ch].begin() + latency, out[ch].end());
        // Length: the sound begins at once and ends at factor x input length.
        const Extent e = soundingExtent(y, steady);
        // The stretcher smears the edges of the sound over part of its window.
        const int64_t edge = tape ? 32 : 1536;
        EXPECT_NEAR(double(e.begin), 0.0, double(edge)) << "channel " << ch;
        EXPECT_NEAR(double(e.end), double(kept), double(edge)) << "channel " << ch;
        // Level and pitch over the middle half.
        const int64_t from = kept / 4;
        const int64_t to = kept * 3 / 4;
        EXPECT_NEAR(db(rms(y, from, to) / steady), 0.0, tape ? 0.01 : 0.5) << "channel " << ch;
        const double expected = hz[ch] * pitch;
        EXPECT_NEAR(crossingFrequency(y, from, to, kRate) / expected, 1.0, 0.0002) << "channel " << ch;
        if (ch == 0) {
            const std::vector<double> numpy = ZarvoTest::numpyPeakFrequencies(Signal{y}, size_t(from), size_t(to), kRate);
            ASSERT_EQ(numpy.size(), 1u);
            EXPECT_NEAR(numpy[0] / expected, 1.0, 0.0002) << "numpy";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltInUnitsTest, OfflineStretchTest,
                         testing::Values(
                             // A plain speed change: the pitch moves with it (-1200 x log2 factor).
                             StretchCase{"vari", 0.5, 0.0, 1200.0}, StretchCase{"vari", 2.0, 0.0, -1200.0},
                             // Length without pitch, pitch without length, and both.
                             StretchCase{"tmpt", 0.5, 0.0, 0.0}, StretchCase{"tmpt", 2.0, 0.0, 0.0},
                             StretchCase{"tmpt", 1.0, -1200.0, -1200.0}, StretchCase{"tmpt", 1.0, 700.0, 700.0},
                             StretchCase{"tmpt", 2.0, 700.0, 700.0}));

TEST(BuiltInUnitsTest, VarispeedCentsCombineWithTheRate)
{
    EXPECT_DOUBLE_EQ(VarispeedUnit::effectiveRate(1.0f, 1200.0f), 2.0);
    EXPECT_DOUBLE_EQ(VarispeedUnit::effectiveRate(2.0f, -2400.0f), 0.5);
    // Out of range values are held at the range's ends.
    EXPECT_DOUBLE_EQ(VarispeedUnit::effectiveRate(10.0f, 0.0f), 4.0);
    EXPECT_DOUBLE_EQ(VarispeedUnit::effectiveRate(1.0f, -9600.0f), 0.25);

    // Rendered: rate 0.5 and +1200 cents play at normal speed.
    Source source;
    source.signal = sines({1000.0}, 20000);
    OfflineNode n(describe("aufc", "vari"));
    n.setFormats(kRate, 1, kRate, 1);
    n.feed(source);
    n.set(kVarispeedParamPlaybackRate, 0.5f);
    n.set(kVarispeedParamPlaybackCents, 1200.0f);
    ASSERT_EQ(n.graph.initialize(), kNoErr);
    Signal out;
    ASSERT_EQ(renderInto(*n.unit, out, 1, 16384), kNoErr);
    EXPECT_NEAR(crossingFrequency(out[0], 2048, 14336, kRate), 1000.0, 0.2);
    for (int64_t k = 2048; k < 14336; k += 997)
        EXPECT_NEAR(out[0][size_t(k)], source.signal[0][size_t(k)], 2e-3) << k;
}

// A fast rate with small slices: every upstream pull is at most one slice long, the pulls'
// sample times run on from 0 without a gap, and Reset starts both over.
TEST(BuiltInUnitsTest, VarispeedSplitsLargePullsAndResetStartsOver)
{
    Source source;
    source.signal = sines({300.0}, 100000, 0.5);
    OfflineNode n(describe("aufc", "vari"));
    n.setFormats(kRate, 1, kRate, 1);
    ASSERT_EQ(n.unit->setProperty(kPropertyMaximumFramesPerSlice, kScopeGlobal, 0, PropertyValue(uint32_t(512))),
              kNoErr);
    n.feed(source);
    n.set(kVarispeedParamPlaybackRate, 4.0f);
    n.set(kVarispeedParamPlaybackCents, 1200.0f);   // 8 input frames for every output frame
    ASSERT_EQ(n.graph.initialize(), kNoErr);

    Signal first;
    ASSERT_EQ(renderInto(*n.unit, first, 1, 2048, 512), kNoErr);
    EXPECT_LE(source.largestPull, 512u);
    EXPECT_GT(source.pulls, 2048 * 8 / 512);
    EXPECT_TRUE(source.stampsContiguous);
    EXPECT_GE(source.position, 2048 * 8);
    EXPECT_NEAR(crossingFrequency(first[0], 256, 2048, kRate), 2400.0, 2.0);

    ASSERT_EQ(n.unit->reset(kScopeGlobal, 0), kNoErr);
    source.position = 0;
    source.nextStamp = 0.0;
    Signal again;
    ASSERT_EQ(renderInto(*n.unit, again, 1, 2048, 512), kNoErr);
    EXPECT_TRUE(source.stampsContiguous);
    EXPECT_EQ(again, first);
}

// Fed by a connection instead of a callback: the upstream unit is rendered with the
// varispeed's own input time stamps, and the result is the same.
TEST(BuiltInUnitsTest, VarispeedPullsThroughAConnection)
{
    const auto render = [](bool connected) {
        Source source;
        source.signal = sines({700.0, 900.0}, 40000);
        Graph graph;
        AUNode upstream = 0;
        AUNode vari = 0;
        EXPECT_EQ(graph.addNode(describe("aufc", "conv"), &upstream), kNoErr);
        EXPECT_EQ(graph.addNode(describe("aufc", "vari"), &vari), kNoErr);
        EXPECT_EQ(graph.open(), kNoErr);
        AudioUnit *unit = nullptr;
        EXPECT_EQ(graph.nodeInfo(vari, nullptr, &unit), kNoErr);
        EXPECT_EQ(unit->setParameter(kVarispeedParamPlaybackRate, kScopeGlobal, 0, 1.5f), kNoErr);
        if (connected) {
            EXPECT_EQ(graph.setNodeInputCallback(upstream, 0, source.asCallback()), kNoErr);
            EXPECT_EQ(graph.connectNodeInput(upstream, 0, vari, 0), kNoErr);
        } else {
            EXPECT_EQ(graph.setNodeInputCallback(vari, 0, source.asCallback()), kNoErr);
        }
        EXPECT_EQ(graph.initialize(), kNoErr);
        Signal out;
        EXPECT_EQ(renderInto(*unit, out, 2, 16384), kNoErr);
        EXPECT_TRUE(source.stampsContiguous);
        return out;
    };
    const Signal direct = render(false);
    const Signal connected = render(true);
    EXPECT_EQ(connected, direct);
    EXPECT_NEAR(crossingFrequency(direct[1], 2048, 16384, kRate), 1350.0, 0.3);
}

// Between slices the rate doubles: the signal goes on from the same point, an octave up,
// without a jump.
TEST(BuiltInUnitsTest, VarispeedRateChangesBetweenSlicesContinueTheSignal)
{
    constexpr double kHz = 500.0;
    Source source;
    source.signal = sines({kHz}, 200000, 0.5);
    OfflineNode n(describe("aufc", "vari"));
    n.setFormats(kRate, 1, kRate, 1);
    n.feed(source);
    ASSERT_EQ(n.graph.initialize(), kNoErr);

    Signal out;
    ASSERT_EQ(renderInto(*n.unit, out, 1, 8192), kNoErr);
    n.set(kVarispeedParamPlaybackRate, 2.0f);
    ASSERT_EQ(renderInto(*n.unit, out, 1, 8192), kNoErr);
    const std::vector<float> &y = out[0];

    EXPECT_NEAR(crossingFrequency(y, 1024, 8192, kRate), kHz, 0.2);
    EXPECT_NEAR(crossingFrequency(y, 8192 + 256, 16384, kRate), 2 * kHz, 0.4);
    // At rate 1, frame k is input frame k; after the switch, frame 8192 + j is input frame
    // 8192 + 2j: the phase carries on.
    for (int64_t j = 0; j < 4096; j += 61) {
        const double expected = 0.5 * std::sin(2.0 * std::numbers::pi * kHz * double(8192 + 2 * j) / kRate);
        EXPECT_NEAR(y[size_t(8192 + j)], expected, 5e-3) << "frame " << 8192 + j;
    }
}

// The time-pitch rate changes between slices: the output goes on from the input time it
// had reached, now at half speed. The input is a sweep, so the output's frequency tells
// which input time it came from.
TEST(BuiltInUnitsTest, TimePitchRateChangesContinueFromTheSameInputTime)
{
    constexpr double kStart = 300.0;
    constexpr double kSweep = 200.0;   // Hz per second
    Source source;
    source.signal.assign(1, std::vector<float>(4 * 44100));
    for (size_t k = 0; k < source.signal[0].size(); ++k) {
        const double t = double(k) / kRate;
        source.signal[0][k] = float(0.5 * std::sin(2.0 * std::numbers::pi * (kStart * t + 0.5 * kSweep * t * t)));
    }
    const auto inputHz = [&](double frame) { return kStart + kSweep * frame / kRate; };

    OfflineNode n(describe("aufc", "tmpt"));
    n.setFormats(kRate, 1, kRate, 1);
    n.feed(source);
    ASSERT_EQ(n.graph.initialize(), kNoErr);
    Signal out;
    ASSERT_EQ(renderInto(*n.unit, out, 1, 16384), kNoErr);
    n.set(0, 0.5f);
    ASSERT_EQ(renderInto(*n.unit, out, 1, 32768), kNoErr);
    const std::vector<float> &y = out[0];

    // Before the change frame k is input time k; after it, 16384 + j is 16384 + j / 2.
    EXPECT_NEAR(crossingFrequency(y, 8192 - 2048, 8192 + 2048, kRate), inputHz(8192), 1.0);
    for (const int64_t j : {4096, 16384, 28672})
        EXPECT_NEAR(crossingFrequency(y, 16384 + j - 2048, 16384 + j + 2048, kRate), inputHz(16384 + j / 2.0), 1.0)
            << "at output frame " << 16384 + j;
    // And it never stops sounding.
    for (int64_t k = 1024; k + 512 <= int64_t(y.size()); k += 512)
        EXPECT_NEAR(db(rms(y, k, k + 512) / (0.5 / std::sqrt(2.0))), 0.0, 1.5) << "at " << k;
}

// The render quality picks the filter: a tone at 91% of the output's Nyquist frequency
// passes the best filter (flat to 95%) and falls in the fastest one's transition band (from
// 80%); a tone above it is removed by both.
// Also when the quality changes while the unit runs.
TEST(BuiltInUnitsTest, RenderQualityPicksTheResamplerFilter)
{
    struct Row {
        const char *name;
        ComponentDescription d;
        double inRate;
        float rate;   // varispeed rate (1 for the converter)
    };
    const Row rows[] = {
        {"varispeed", describe("aufc", "vari"), 44100.0, 2.0f},   // reads at 88200 into 44100
        {"converter", describe("aufc", "conv"), 88200.0, 1.0f},   // converts 88200 to 44100
        {"resampler", describe("aufc", "ZSRC", "iZtp"), 88200.0, 1.0f},
    };
    const auto level = [](const Row &row, double hz, uint32_t quality, int64_t switchAt, uint32_t later) {
        Source source;
        source.signal = sines({hz * row.inRate / 88200.0}, 120000, 0.5, row.inRate);
        OfflineNode n(row.d);
        n.setFormats(row.inRate, 1, kRate, 1);
        n.feed(source);
        if (row.rate != 1.0f)
            n.set(kVarispeedParamPlaybackRate, row.rate);
        EXPECT_EQ(n.unit->setProperty(kPropertyRenderQuality, kScopeGlobal, 0, PropertyValue(quality)), kNoErr);
        EXPECT_EQ(n.graph.initialize(), kNoErr);
        Signal out;
        EXPECT_EQ(renderInto(*n.unit, out, 1, switchAt), kNoErr);
        EXPECT_EQ(n.unit->setProperty(kPropertyRenderQuality, kScopeGlobal, 0, PropertyValue(later)), kNoErr);
        EXPECT_EQ(renderInto(*n.unit, out, 1, 40000 - switchAt), kNoErr);
        uint32_t stored = 0;
        EXPECT_EQ(getPropertyAs(*n.unit, kPropertyRenderQuality, kScopeGlobal, 0, stored), kNoErr);
        EXPECT_EQ(stored, later);
        return std::pair{db(rms(out[0], 4096, 18000) / (0.5 / std::sqrt(2.0))),
                         db(rms(out[0], 22000, 40000) / (0.5 / std::sqrt(2.0)))};
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto [best, fastest] = level(row, 20000.0, 127, 20000, 0);
        EXPECT_NEAR(best, 0.0, 0.1);
        EXPECT_LT(fastest, -6.0);
        const auto [fastestFirst, bestLater] = level(row, 20000.0, 0, 20000, 127);
        EXPECT_LT(fastestFirst, -6.0);
        EXPECT_NEAR(bestLater, 0.0, 0.1);
        // 26 kHz would alias to 18.1 kHz: gone at either quality.
        const auto [aliasBest, aliasFastest] = level(row, 26000.0, 127, 20000, 0);
        EXPECT_LT(aliasBest, -120.0);
        EXPECT_LT(aliasFastest, -80.0);
    }
}

// ---------------------------------------------------------------------------------------
// Format converter

TEST(BuiltInUnitsTest, ConverterIdentityIsAnExactCopy)
{
    constexpr int64_t kFrames = 10000;
    Source source;
    source.signal.assign(2, std::vector<float>(size_t(kFrames)));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const float edges[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                           -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min() / 3.0f,
                           std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::min(), 1.0f, -1.0f, 1e-30f, 3e38f};
    for (auto &ch : source.signal)
        for (size_t k = 0; k < ch.size(); ++k)
            ch[k] = k % 7 == 0 ? edges[(k / 7) % std::size(edges)] : uniform(random);

    OfflineNode n(describe("aufc", "conv"));
    n.setFormats(48000.0, 2, 48000.0, 2);
    n.feed(source);
    ASSERT_EQ(n.graph.initialize(), kNoErr);
    EXPECT_EQ(n.latency(), 0.0);
    Signal out;
    // Odd slice sizes, and a time stamp that does not start at 0: it goes through as given.
    ASSERT_EQ(renderInto(*n.unit, out, 2, 3000, 1), kNoErr) << "first pieces";
    ASSERT_EQ(renderInto(*n.unit, out, 2, kFrames - 3000, 333, 3000.0), kNoErr);
    EXPECT_TRUE(source.stampsContiguous);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(out[c].size(), source.signal[c].size());
        EXPECT_EQ(std::memcmp(out[c].data(), source.signal[c].data(), out[c].size() * sizeof(float)), 0)
            << "channel " << c;
    }
}

// 44.1 kHz to 48 kHz: the output is as long as the input in time, aligned with it (no
// latency), the tone keeps its frequency and level; sox's own converter agrees.
TEST(BuiltInUnitsTest, ConverterChangesTheRateKeepingLengthAndFrequency)
{
    constexpr int64_t kInput = 44100;
    constexpr int64_t kOutput = 48000;
    Source source;
    source.signal = sines({1000.0}, kInput, 0.5, 44100.0);
    OfflineNode n(describe("aufc", "conv"));
    n.setFormats(44100.0, 1, 48000.0, 1);
    n.feed(source);
    ASSERT_EQ(n.graph.initialize(), kNoErr);
    EXPECT_EQ(n.latency(), 0.0);
    Signal out;
    ASSERT_EQ(renderInto(*n.unit, out, 1, kOutput + 4096), kNoErr);
    const std::vector<float> &y = out[0];

    const Extent e = soundingExtent(y, 0.5 / std::sqrt(2.0));
    EXPECT_NEAR(double(e.begin), 0.0, 32.0);
    EXPECT_NEAR(double(e.end), double(kOutput), 32.0);
    EXPECT_NEAR(crossingFrequency(y, 4800, 43200, 48000.0), 1000.0, 0.05);
    EXPECT_NEAR(db(rms(y, 4800, 43200) / (0.5 / std::sqrt(2.0))), 0.0, 0.05);
    // The tone at output frame j is the input's at time j / 48000.
    for (int64_t j = 1000; j < 47000; j += 1237)
        EXPECT_NEAR(y[size_t(j)], 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(j) / 48000.0), 1e-3) << j;

    ZARVO_REQUIRE_TOOL("sox");
    ZarvoTest::OracleSource input = ZarvoTest::oracleBytes(
        QByteArray(reinterpret_cast<const char *>(source.signal[0].data()), int(kInput * sizeof(float))),
        {QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
         QStringLiteral("1")});
    input.outputOptions = {QStringLiteral("-r"), QStringLiteral("48000")};
    input.effects = {QStringLiteral("rate"), QStringLiteral("-v")};
    const std::vector<float> sox = ZarvoTest::oracleDecode(input);
    const int64_t soxFrames = int64_t(sox.size());
    EXPECT_EQ(soxFrames, kOutput);
    double worst = 0.0;
    for (int64_t j = 0; j < std::min(soxFrames, kOutput); ++j)
        worst = std::max(worst, std::fabs(double(sox[size_t(j)]) - y[size_t(j)]));
    EXPECT_LT(worst, 1e-3);
}

// A running converter takes each new input rate at the next slice: a layer's file sets it
// on a graph that never stops. The channel count stays what the graph was built with.
TEST(BuiltInUnitsTest, ConverterTakesANewInputRateWhileInitialized)
{
    Source source;
    source.signal = sines({1000.0}, 3 * 44100, 0.5, 44100.0);
    OfflineNode n(describe("aufc", "conv"));
    n.setFormats(48000.0, 1, 48000.0, 1);
    n.feed(source);
    ASSERT_EQ(n.graph.initialize(), kNoErr);
    Signal out;
    ASSERT_EQ(renderInto(*n.unit, out, 1, 4800), kNoErr);
    EXPECT_EQ(std::memcmp(out[0].data(), source.signal[0].data(), 4800 * sizeof(float)), 0) << "equal rates copy";

    n.setFormat(kScopeInput, 0, 44100.0, 1);
    EXPECT_EQ(n.unit->setProperty(kPropertyStreamFormat, kScopeInput, 0,
                                  PropertyValue(VLAudioStreamDescription::descriptionWithRate(44100.0, 2))),
              kPropertyNotWritableErr);
    Signal converted;
    ASSERT_EQ(renderInto(*n.unit, converted, 1, 48000), kNoErr);
    // Read at its own rate, the tone is 1000 Hz again (as a copy it sounded at 1088 Hz).
    EXPECT_NEAR(crossingFrequency(converted[0], 4800, 43200, 48000.0), 1000.0, 0.05);
    EXPECT_NEAR(crossingFrequency(out[0], 0, 4800, 48000.0), 1000.0 * 48000.0 / 44100.0, 1.0);

    // Back to the output's rate: a copy again, from where the input stands.
    n.setFormat(kScopeInput, 0, 48000.0, 1);
    Signal again;
    ASSERT_EQ(renderInto(*n.unit, again, 1, 4800), kNoErr);
    EXPECT_NEAR(crossingFrequency(again[0], 0, 4800, 48000.0), 1000.0 * 48000.0 / 44100.0, 1.0);
}

// Mono goes to every output channel; otherwise channels are copied up to the smaller count
// and extra outputs are silent. The same with and without a rate change.
TEST(BuiltInUnitsTest, ConverterChannelRules)
{
    struct Row {
        uint32_t in, out;
        double inRate;
    };
    const Row rows[] = {{1, 3, 44100.0}, {3, 2, 44100.0}, {2, 4, 44100.0},
                        {1, 2, 48000.0}, {3, 2, 48000.0}, {2, 4, 48000.0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.in << " -> " << row.out << " channels from " << row.inRate);
        Source source;
        std::vector<double> hz;
        for (uint32_t c = 0; c < row.in; ++c)
            hz.push_back(300.0 + 200.0 * c);
        source.signal = sines(hz, 20000, 0.5, row.inRate);
        OfflineNode n(describe("aufc", "conv"));
        n.setFormats(row.inRate, row.in, kRate, row.out);
        n.feed(source);
        ASSERT_EQ(n.graph.initialize(), kNoErr);
        Signal out;
        ASSERT_EQ(renderInto(*n.unit, out, row.out, 8192), kNoErr);
        const bool same = row.inRate == kRate;
        for (uint32_t c = 0; c < row.out; ++c) {
            const uint32_t from = row.in == 1 ? 0 : c;
            if (from >= row.in) {
                EXPECT_EQ(rms(out[c], 0, 8192), 0.0) << "channel " << c;
                continue;
            }
            if (same) {
                EXPECT_EQ(std::memcmp(out[c].data(), source.signal[from].data(), 8192 * sizeof(float)), 0);
            } else {
                EXPECT_NEAR(crossingFrequency(out[c], 1000, 8000, kRate), hz[from], 0.05) << "channel " << c;
            }
            if (row.in == 1) {
                EXPECT_EQ(out[c], out[0]) << "channel " << c;
            }
        }
    }
}

// The resampler unit resamples at equal rates too, through the resampler at its quality:
// a signal comes out as it went in.
TEST(BuiltInUnitsTest, ResamplerUnitAtEqualRates)
{
    Source source;
    source.signal = sines({440.0, 1234.5}, 30000);
    OfflineNode n(describe("aufc", "ZSRC", "iZtp"));
    n.setFormats(kRate, 2, kRate, 2);
    n.feed(source);
    ASSERT_EQ(n.graph.initialize(), kNoErr);
    Signal out;
    ASSERT_EQ(renderInto(*n.unit, out, 2, 30000), kNoErr);
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < 30000; k += 7)
            ASSERT_NEAR(out[c][k], source.signal[c][k], 1e-5) << "channel " << c << " frame " << k;
}

// ---------------------------------------------------------------------------------------
// Matrix mixer

namespace {

// Two input buses of one channel (inputs 0 and 1) and two output buses of two and one
// channels (outputs 0, 1 and 2), each input a constant.
struct MixerRig {
    OfflineNode n{describe("aumx", "mxmx")};
    Source a, b;

    MixerRig()
    {
        EXPECT_EQ(n.unit->setProperty(kPropertyElementCount, kScopeInput, 0, PropertyValue(uint32_t(2))), kNoErr);
        EXPECT_EQ(n.unit->setProperty(kPropertyElementCount, kScopeOutput, 0, PropertyValue(uint32_t(2))), kNoErr);
        n.setFormat(kScopeInput, 0, kRate, 1);
        n.setFormat(kScopeInput, 1, kRate, 1);
        n.setFormat(kScopeOutput, 0, kRate, 2);
        n.setFormat(kScopeOutput, 1, kRate, 1);
        a.signal = {std::vector<float>(4096, 0.5f)};
        b.signal = {std::vector<float>(4096, 0.25f)};
        n.feed(a, 0);
        n.feed(b, 1);
    }
    // Output channel j, from rendering both output buses at one time stamp.
    std::vector<float> render(double at)
    {
        Signal bus0, bus1;
        EXPECT_EQ(renderInto(*n.unit, bus0, 2, 64, 64, at, 0), kNoErr);
        EXPECT_EQ(renderInto(*n.unit, bus1, 1, 64, 64, at, 1), kNoErr);
        return {bus0[0][10], bus0[1][10], bus1[0][10]};
    }
};

AudioUnitElement cross(uint32_t in, uint32_t out)
{
    return (in << 16) | out;
}

} // namespace

TEST(BuiltInUnitsTest, MatrixMixerRoutesByCrosspointAndMaster)
{
    MixerRig rig;
    ASSERT_EQ(rig.n.graph.initialize(), kNoErr);
    EXPECT_EQ(rig.render(0.0), (std::vector<float>{0.0f, 0.0f, 0.0f})) << "crosspoints start at 0";

    // 2 inputs x 3 outputs: route, attenuate, invert.
    const float table[2][3] = {{1.0f, 0.0f, -1.0f}, {0.5f, 2.0f, -0.5f}};
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t j = 0; j < 3; ++j)
            rig.n.set(kMatrixMixerParamVolume, table[i][j], cross(i, j));
    const float in[2] = {0.5f, 0.25f};
    const auto expected = [&](float master, const float inMaster[2], const float outMaster[3]) {
        std::vector<float> out(3);
        for (uint32_t j = 0; j < 3; ++j) {
            float sum = 0.0f;
            for (uint32_t i = 0; i < 2; ++i)
                sum += inMaster[i] * table[i][j] * in[i];
            out[j] = master * outMaster[j] * sum;
        }
        return out;
    };
    const float unity2[2] = {1.0f, 1.0f};
    const float unity3[3] = {1.0f, 1.0f, 1.0f};
    EXPECT_EQ(rig.render(64.0), expected(1.0f, unity2, unity3));

    // Masters: overall, input channel 1 inverted, output channel 2 halved.
    rig.n.set(kMatrixMixerParamVolume, 0.5f, kMatrixMasterElement);
    rig.n.set(kMatrixMixerParamVolume, -1.0f, (1u << 16) | 0xFFFFu);
    rig.n.set(kMatrixMixerParamVolume, 0.5f, 0xFFFF0000u | 2u);
    const float inMasters[2] = {1.0f, -1.0f};
    const float outMasters[3] = {1.0f, 1.0f, 0.5f};
    EXPECT_EQ(rig.render(128.0), expected(0.5f, inMasters, outMasters));

    float value = 0.0f;
    ASSERT_EQ(rig.n.unit->getParameter(kMatrixMixerParamVolume, kScopeGlobal, cross(1, 2), value), kNoErr);
    EXPECT_EQ(value, -0.5f);
    ASSERT_EQ(rig.n.unit->getParameter(kMatrixMixerParamVolume, kScopeGlobal, 0xFFFF0000u | 1u, value), kNoErr);
    EXPECT_EQ(value, 1.0f) << "an output master never set reads 1";
}

TEST(BuiltInUnitsTest, MatrixMixerRefusesChannelsThatDoNotExist)
{
    MixerRig rig;
    const AudioUnitElement missing[] = {cross(2, 0), cross(0, 3), cross(7, 9), (2u << 16) | 0xFFFFu,
                                        0xFFFF0000u | 3u};
    for (const AudioUnitElement e : missing) {
        float value = 0.0f;
        EXPECT_EQ(rig.n.unit->getParameter(kMatrixMixerParamVolume, kScopeGlobal, e, value), kInvalidElementErr)
            << std::hex << e;
        EXPECT_EQ(rig.n.unit->setParameter(kMatrixMixerParamVolume, kScopeGlobal, e, 1.0f), kInvalidElementErr)
            << std::hex << e;
    }
    // One more input channel makes (2, 0) exist.
    rig.n.setFormat(kScopeInput, 1, kRate, 2);
    float value = -1.0f;
    EXPECT_EQ(rig.n.unit->getParameter(kMatrixMixerParamVolume, kScopeGlobal, cross(2, 0), value), kNoErr);
    EXPECT_EQ(value, 0.0f);
}

// Rendering any output bus mixes all of them once per time stamp: the second bus at the
// same time stamp does not pull the inputs again.
TEST(BuiltInUnitsTest, MatrixMixerPullsOncePerTimeStamp)
{
    MixerRig rig;
    ASSERT_EQ(rig.n.graph.initialize(), kNoErr);
    rig.n.set(kMatrixMixerParamVolume, 1.0f, cross(0, 2));
    rig.render(0.0);
    EXPECT_EQ(rig.a.pulls, 1);
    EXPECT_EQ(rig.b.pulls, 1);
    Signal bus1;
    ASSERT_EQ(renderInto(*rig.n.unit, bus1, 1, 64, 64, 0.0, 1), kNoErr);
    EXPECT_EQ(rig.a.pulls, 1);
    EXPECT_EQ(bus1[0][0], 0.5f);
    rig.render(64.0);
    EXPECT_EQ(rig.a.pulls, 2);
}

TEST(BuiltInUnitsTest, MatrixMixerVolumesSurviveTheClassInfoState)
{
    QVariant state;
    {
        MixerRig rig;
        rig.n.set(kMatrixMixerParamVolume, -0.75f, cross(1, 2));
        rig.n.set(kMatrixMixerParamVolume, 0.25f, kMatrixMasterElement);
        ASSERT_EQ(getPropertyAs(*rig.n.unit, kPropertyClassInfo, kScopeGlobal, 0, state), kNoErr);
    }
    MixerRig rig;
    ASSERT_EQ(rig.n.unit->setProperty(kPropertyClassInfo, kScopeGlobal, 0, PropertyValue(state)), kNoErr);
    float value = 0.0f;
    ASSERT_EQ(rig.n.unit->getParameter(kMatrixMixerParamVolume, kScopeGlobal, cross(1, 2), value), kNoErr);
    EXPECT_EQ(value, -0.75f);
    ASSERT_EQ(rig.n.unit->getParameter(kMatrixMixerParamVolume, kScopeGlobal, kMatrixMasterElement, value), kNoErr);
    EXPECT_EQ(value, 0.25f);
    ASSERT_EQ(rig.n.graph.initialize(), kNoErr);
    EXPECT_FLOAT_EQ(rig.render(0.0)[2], 0.25f * -0.75f * 0.25f);
}

// ---------------------------------------------------------------------------------------
// Dynamics

namespace {

// The steady-state peak level (dBFS) of a 1 kHz sine at `levelDb` after the processor.
double dynamicsOutputLevel(const std::vector<std::pair<AudioUnitParameterID, float>> &parameters, double levelDb)
{
    Source source;
    source.signal = sines({1000.0, 1000.0}, 44100, std::pow(10.0, levelDb / 20.0));
    OfflineNode n(describe("aufx", "dcmp"));
    n.setFormats(kRate, 2, kRate, 2);
    n.feed(source);
    for (const auto &[id, value] : parameters)
        n.set(id, value);
    EXPECT_EQ(n.graph.initialize(), kNoErr);
    Signal out;
    EXPECT_EQ(renderInto(*n.unit, out, 2, 44100), kNoErr);
    float peak = 0.0f;
    for (size_t k = 35000; k < 44100; ++k)
        peak = std::max(peak, std::fabs(out[0][k]));
    EXPECT_EQ(out[0], out[1]) << "one gain for all channels";
    return db(peak);
}

} // namespace

// Above the threshold T, levels from T to 0 dBFS go to T .. T + headroom; below the
// expansion threshold each dB down becomes ratio dB down; then the master gain. The
// shortest attack lets the envelope reach each peak of the tone, so the peaks show the
// static curve (with the default 1 ms attack the envelope trails a 1 kHz tone's peaks).
TEST(BuiltInUnitsTest, DynamicsSteadyStateGain)
{
    struct Row {
        float threshold, headroom, expansionThreshold, ratio, gain;
        double in, out;
    };
    const Row rows[] = {
        {-20, 5, -100, 2, 0, 0.0, -15.0},      // full scale ends at T + headroom
        {-20, 5, -100, 2, 0, -6.0, -16.5},     // 4:1 above T
        {-30, 10, -100, 2, 0, -12.0, -24.0},   // 3:1
        {-20, 5, -100, 2, 0, -26.0, -26.0},    // below T: untouched
        {-20, 25, -100, 2, 0, -6.0, -6.0},     // headroom beyond -T: no compression
        {-20, 5, -100, 2, 6, -6.0, -10.5},     // master gain after it
        {-10, 5, -40, 2, 0, -50.0, -60.0},     // expansion 2:1 below -40
        {-10, 5, -40, 3, 0, -46.0, -58.0},     // 3:1
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "T " << r.threshold << " headroom " << r.headroom << " E "
                                        << r.expansionThreshold << " ratio " << r.ratio << " gain " << r.gain
                                        << " in " << r.in);
        const double out = dynamicsOutputLevel({{kDynamicsParamThreshold, r.threshold},
                                                {kDynamicsParamHeadroom, r.headroom},
                                                {kDynamicsParamExpansionThreshold, r.expansionThreshold},
                                                {kDynamicsParamExpansionRatio, r.ratio},
                                                {kDynamicsParamMasterGain, r.gain},
                                                {kDynamicsParamAttackTime, 0.0001f}},
                                               r.in);
        EXPECT_NEAR(out, r.out, 0.25);
    }
}

// After a loud passage the gain comes back with the release time: 100 ms into a quiet
// passage a 1 s release still holds the level down (by the envelope's decay), a 10 ms
// one no longer does.
TEST(BuiltInUnitsTest, DynamicsReleaseTime)
{
    const auto reduction = [](float release) {
        Source source;
        source.signal = sines({1000.0}, 88200, 1.0);
        for (size_t k = 44100; k < 88200; ++k)
            source.signal[0][k] *= float(std::pow(10.0, -30.0 / 20.0));
        OfflineNode n(describe("aufx", "dcmp"));
        n.setFormats(kRate, 1, kRate, 1);
        n.feed(source);
        n.set(kDynamicsParamReleaseTime, release);
        EXPECT_EQ(n.graph.initialize(), kNoErr);
        double tail = -1.0;
        EXPECT_EQ(getPropertyAs(*n.unit, kPropertyTailTime, kScopeGlobal, 0, tail), kNoErr);
        EXPECT_DOUBLE_EQ(tail, double(release));
        Signal out;
        EXPECT_EQ(renderInto(*n.unit, out, 1, 88200), kNoErr);
        // 100 ms after the drop, over one period.
        const int64_t at = 44100 + 4410;
        return db(rms(out[0], at, at + 44) / rms(source.signal[0], at, at + 44));
    };
    // Envelope 100 ms after falling from 0 dBFS towards -30 dBFS with a 1 s release:
    // 0.0316 + 0.968 e^-0.1 = 0.908 (-0.84 dBFS), 4:1 above -20 dBFS.
    const double slow = -20.0 + (-0.84 + 20.0) * 0.25 + 0.84;
    EXPECT_NEAR(reduction(1.0f), slow, 1.0);
    EXPECT_NEAR(reduction(0.01f), 0.0, 0.2);
}

TEST(BuiltInUnitsTest, DynamicsBypassPassesTheInputThroughExactly)
{
    Source source;
    source.signal.assign(2, std::vector<float>(5000));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (auto &ch : source.signal)
        for (float &v : ch)
            v = uniform(random);
    OfflineNode n(describe("aufx", "dcmp"));
    n.setFormats(kRate, 2, kRate, 2);
    n.feed(source);
    n.set(kDynamicsParamThreshold, -40.0f);
    ASSERT_EQ(n.unit->setProperty(kPropertyBypassEffect, kScopeGlobal, 0, PropertyValue(uint32_t(1))), kNoErr);
    ASSERT_EQ(n.graph.initialize(), kNoErr);
    Signal out;
    ASSERT_EQ(renderInto(*n.unit, out, 2, 5000, 128), kNoErr);
    for (size_t c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(out[c].data(), source.signal[c].data(), 5000 * sizeof(float)), 0);

    // Not bypassed, the same input at -40 dB threshold comes out quieter.
    ASSERT_EQ(n.unit->setProperty(kPropertyBypassEffect, kScopeGlobal, 0, PropertyValue(uint32_t(0))), kNoErr);
    source.position = 0;
    Signal processed;
    ASSERT_EQ(renderInto(*n.unit, processed, 2, 5000, 128), kNoErr);
    EXPECT_LT(rms(processed[0], 1000, 5000), 0.5 * rms(source.signal[0], 1000, 5000));
}

// ---------------------------------------------------------------------------------------
// Threads: parameters set from another thread while the render thread renders.

TEST(BuiltInUnitsThreadsTest, ParametersChangeWhileRendering)
{
    struct Row {
        const char *name;
        ComponentDescription d;
        AudioUnitParameterID id;
        float low, high;
        AudioUnitElement element;
    };
    const Row rows[] = {
        {"varispeed", describe("aufc", "vari"), kVarispeedParamPlaybackRate, 0.5f, 2.0f, 0},
        {"time-pitch", describe("aufc", "tmpt"), 1, -300.0f, 300.0f, 0},
        {"matrix mixer", describe("aumx", "mxmx"), kMatrixMixerParamVolume, -1.0f, 1.0f, cross(0, 1)},
        {"dynamics", describe("aufx", "dcmp"), kDynamicsParamThreshold, -30.0f, -10.0f, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Source source;
        source.signal = sines({440.0, 550.0}, 1 << 20, 0.5);
        OfflineNode n(row.d);
        n.setFormats(kRate, 2, kRate, 2);
        n.feed(source);
        ASSERT_EQ(n.graph.initialize(), kNoErr);
        std::atomic<bool> done{false};
        std::thread setter([&] {
            for (int i = 0; !done.load(); ++i) {
                n.unit->setParameter(row.id, kScopeGlobal, row.element, i % 2 ? row.high : row.low);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        Signal out;
        const OSStatus status = renderInto(*n.unit, out, 2, 44100);
        done = true;
        setter.join();
        ASSERT_EQ(status, kNoErr);
        for (const auto &ch : out)
            for (float v : ch)
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 2.0f);
    }
}
