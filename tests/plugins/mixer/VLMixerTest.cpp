// The layer mixer, loaded as a module through the component registry and rendered as the last
// node of an offline graph whose input buses are fed by render callbacks.
#include "audiounit/AUBase.h"
#include "audiounit/ComponentRegistry.h"
#include "audiounit/Graph.h"
#include "ZarvoTest.h"
#include "ReplacedAllocator.h"

#include <QByteArray>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <vector>

// --- Allocation counting ---------------------------------------------------------------------
// The global allocator is replaced (ReplacedAllocator.h), all on malloc/free, so that ASan sees
// matching pairs. Counting is armed only around the calls under test.
namespace {

std::atomic<bool> g_countAllocations{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_deallocations{0};
// While >= 0: how many more allocations succeed before every further one fails.
std::atomic<long> g_allocationsLeft{-1};

void *countedAllocate(std::size_t size, std::size_t alignment = 0) noexcept
{
    if (g_countAllocations.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (g_allocationsLeft.load(std::memory_order_relaxed) >= 0 && g_allocationsLeft.fetch_sub(1) <= 0)
        return nullptr;
    return systemAllocate(size, alignment);
}

void countedFree(void *p) noexcept
{
    if (!p)
        return;
    if (g_countAllocations.load(std::memory_order_relaxed))
        g_deallocations.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

// Counts what `body` allocates and frees.
template <typename F>
std::pair<long, long> countAllocations(F &&body)
{
    const long newsBefore = g_allocations.load(), deletesBefore = g_deallocations.load();
    g_countAllocations.store(true);
    body();
    g_countAllocations.store(false);
    return {g_allocations.load() - newsBefore, g_deallocations.load() - deletesBefore};
}

// Runs `body` with only `allowed` allocations succeeding.
template <typename F>
void withAllocationsFailingAfter(long allowed, F &&body)
{
    g_allocationsLeft.store(allowed);
    body();
    g_allocationsLeft.store(-1);
}

} // namespace

void *replacedAllocate(std::size_t size, std::size_t alignment) noexcept
{
    return countedAllocate(size, alignment);
}
void replacedFree(void *p) noexcept { countedFree(p); }

using namespace platform::audiounit;

namespace {

constexpr ComponentDescription kMixerDescription{VLFourCC("aumx"), VLFourCC("MIXR"), VLFourCC("Vlma"), 0, 0};
constexpr uint32_t kFrames = 257;   // odd, so no pass gets by on whole vectors only
constexpr uint32_t kMaxChannels = 4;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Component *mixerComponent()
{
    static Component *component = [] {
        Component *c = nullptr;
        QString error;
        const OSStatus status = ComponentRegistry::shared().registerModule(
            ZarvoTest::builtPath("mixer"), "VLMixerComponentEntry", kMixerDescription,
            QStringLiteral("Velmora: Layer Mixer"), &c, &error);
        EXPECT_EQ(status, kNoErr) << error.toStdString();
        return c;
    }();
    return component;
}

// --- Signals fed into the buses ---
using Wave = float (*)(uint32_t channel, uint32_t k);

// Binary fractions throughout, so every expected mix below is exact in float.
float ramp(uint32_t ch, uint32_t k) { return float(int(k % 23) - 11) / 8.0f + 0.5f * float(ch); }
// Never 0, opposite signs on the two channels.
float steps(uint32_t ch, uint32_t k) { return float((k * 7) % 19 + 1) / 16.0f * (ch % 2 ? -1.0f : 1.0f); }
// Exact zeros (also -0) every other sample, values in between, no NaN.
float gappy(uint32_t ch, uint32_t k)
{
    if (k % 4 == 0)
        return 0.0f;
    if (k % 4 == 2)
        return -0.0f;
    return float(k % 9 + 1) * 0.25f * (ch % 2 ? -1.0f : 1.0f);
}
// `gappy` with a NaN at a few places.
float gappyNaN(uint32_t ch, uint32_t k) { return k % 50 == 5 + ch * 2 ? kNaN : gappy(ch, k); }

bool sameSample(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

std::vector<float> samples(const float *p)
{
    return p ? std::vector<float>(p, p + kFrames) : std::vector<float>();
}

// What one input bus is fed with; also records what the callback did.
struct Feed {
    Wave wave = nullptr;
    OSStatus status = kNoErr;   // answered by the callback (after counting the pull)
    bool reportsSilence = false;   // sets the silence flag (whatever it delivers)
    int pulls = 0;
    uint32_t buffers = 0;       // of the last pull
    float *data[kMaxChannels] = {};
    std::vector<float> own[kMaxChannels];   // memory for buffers that arrive without any

    Feed() { for (auto &v : own) v.resize(AUBase::kDefaultMaxFramesPerSlice); }
};

OSStatus feedBus(void *refCon, uint32_t *flags, const TimeStamp *, uint32_t, uint32_t frames, AudioBufferList *io)
{
    Feed &feed = *static_cast<Feed *>(refCon);
    ++feed.pulls;
    if (feed.reportsSilence)
        *flags |= kRenderOutputIsSilence;
    if (feed.status != kNoErr)
        return feed.status;
    feed.buffers = io->numberBuffers;
    for (uint32_t j = 0; j < io->numberBuffers && j < kMaxChannels; ++j) {
        AudioBuffer &buffer = io->buffers[j];
        if (!buffer.data) {
            buffer.data = feed.own[j].data();
            buffer.dataByteSize = frames * sizeof(float);
        }
        float *samples = static_cast<float *>(buffer.data);
        for (uint32_t k = 0; k < frames; ++k)
            samples[k] = feed.wave(j, k);
        feed.data[j] = samples;
    }
    return kNoErr;
}

// A graph holding one mixer node with `buses` input buses, each bus with a feed.
class MixerRig {
public:
    explicit MixerRig(uint32_t buses) : feeds(buses)
    {
        EXPECT_NE(mixerComponent(), nullptr);
        EXPECT_EQ(graph.open(), kNoErr);
        EXPECT_EQ(graph.addNode(kMixerDescription, &node), kNoErr);
        EXPECT_EQ(graph.nodeInfo(node, nullptr, &unit), kNoErr);
        if (unit && buses != 1) {
            EXPECT_EQ(unit->setProperty(kPropertyElementCount, kScopeInput, 0, buses), kNoErr);
        }
    }

    void feed(uint32_t bus, Wave wave, OSStatus status = kNoErr, bool reportsSilence = false)
    {
        feeds[bus].wave = wave;
        feeds[bus].status = status;
        feeds[bus].reportsSilence = reportsSilence;
        EXPECT_EQ(graph.setNodeInputCallback(node, bus, {feedBus, &feeds[bus]}), kNoErr);
    }

    void setFormat(AudioUnitScope scope, AudioUnitElement element, uint32_t channels)
    {
        EXPECT_EQ(unit->setProperty(kPropertyStreamFormat, scope, element,
                                    VLAudioStreamDescription::descriptionWithRate(44100.0, channels)),
                  kNoErr);
    }

    // Renders one slice into buffers without data (the unit supplies them); counts
    // allocations made on the way. The output element's own memory is filled with leftovers
    // first, so that a mix that is not written shows.
    OSStatus render(uint32_t outputChannels = 2)
    {
        if (!graph.isInitialized()) {
            EXPECT_EQ(graph.initialize(), kNoErr);
        }
        const AudioBufferList &own = base()->GetOutput(0)->PrepareBuffer(kFrames);
        for (uint32_t j = 0; j < own.numberBuffers; ++j)
            std::fill_n(own.channel(j), kFrames, 99.0f);
        output.allocateRecords(outputChannels);
        output.prepareNull(kFrames);
        flags = 0;
        TimeStamp ts;
        ts.flags = kTimeStampSampleTimeValid;
        OSStatus status = kNoErr;
        allocations += countAllocations([&] { status = unit->render(&flags, ts, 0, kFrames, output.list()); }).first;
        return status;
    }

    // Output channel `ch` as the caller got it (successful renders only); empty when the unit
    // handed none.
    std::vector<float> channel(uint32_t ch) const { return samples(output.list().channel(ch)); }
    // Output channel `ch` as the unit left it, also after a failed render.
    std::vector<float> mixed(uint32_t ch) { return samples(base()->GetOutput(0)->GetBufferList().channel(ch)); }
    AUBase *base() const { return dynamic_cast<AUBase *>(unit); }

    Graph graph;
    AUNode node = 0;
    AudioUnit *unit = nullptr;
    std::vector<Feed> feeds;
    AudioBufferListStorage output;
    uint32_t flags = 0;
    long allocations = 0;
};

// Mismatches of `actual` against `expected(ch, k)`, with the first one described.
::testing::AssertionResult matches(const std::vector<float> &actual, uint32_t ch,
                                   const std::function<float(uint32_t, uint32_t)> &expected)
{
    if (actual.size() != kFrames)
        return ::testing::AssertionFailure() << "channel " << ch << " has " << actual.size() << " samples";
    int wrong = 0;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (uint32_t k = 0; k < kFrames; ++k) {
        if (!sameSample(actual[k], expected(ch, k)) && wrong++ == 0)
            result = ::testing::AssertionFailure()
                     << "channel " << ch << " sample " << k << ": " << actual[k] << " instead of " << expected(ch, k);
    }
    if (wrong)
        result << " (" << wrong << " samples wrong)";
    return result;
}

// --- The table of mixes ---

struct BusSetup {
    Wave wave = nullptr;                 // null: nothing feeds the bus
    std::optional<float> strength = {};  // unset: left as the unit has it
    std::optional<float> type = {};
    OSStatus pullStatus = kNoErr;
    bool reportsSilence = false;
};

struct MixCase {
    const char *name;
    std::vector<BusSetup> buses;
    float master;
    OSStatus status;
    std::vector<int> pulls;                  // expected pulls per bus
    float (*expected)(uint32_t ch, uint32_t k);   // the output; null: not looked at
    bool silent = false;                     // the silence flag is set
    int busAfter = -1;                       // a bus whose buffer is checked after the render...
    float (*busExpected)(uint32_t ch, uint32_t k) = nullptr;   // ...against this
};

const MixCase kMixCases[] = {
    {"OneBusIsStrengthTimesMasterTimesInput", {{ramp, 0.3f}}, 0.7f, kNoErr, {1},
     [](uint32_t c, uint32_t k) { return ramp(c, k) * 0.3f * 0.7f; }},
    {"StrengthsAreUnclampedLinearFactors", {{ramp, -2.0f}, {steps, 1.5f, 0.0f}}, 3.0f, kNoErr, {1, 1},
     [](uint32_t c, uint32_t k) { return (steps(c, k) * 1.5f + ramp(c, k) * -2.0f) * 3.0f; }},
    {"BusZeroUnconnectedRendersNothing", {{nullptr}, {steps, 1.0f, 0.0f}}, 1.0f, kNoConnectionErr, {0, 0},
     [](uint32_t, uint32_t) { return 0.0f; }, true},
    {"BusZeroPullFailureRendersNothing", {{ramp, {}, {}, -4242}, {steps, 1.0f, 0.0f}}, 1.0f, -4242, {1, 0},
     [](uint32_t, uint32_t) { return 0.0f; }},
    // One bus's silence says nothing about the mix.
    {"SilentBusDoesNotFlagTheMix", {{gappy, {}, {}, kNoErr, true}, {steps, 1.0f, 0.0f}}, 1.0f, kNoErr, {1, 1},
     [](uint32_t c, uint32_t k) { return steps(c, k) + gappy(c, k); }},
    {"UnconnectedFurtherBusIsSkipped", {{ramp}, {nullptr, 1.0f, 0.0f}, {steps, 0.5f, 0.0f}}, 1.0f, kNoErr, {1, 0, 1},
     [](uint32_t c, uint32_t k) { return steps(c, k) * 0.5f + ramp(c, k); }},
    {"TypeOutsideTheFourLeavesMix", {{ramp}, {steps, 1.0f, 7.0f}, {steps, 1.0f, -1.0f}}, 1.0f, kNoErr, {1, 1, 1},
     [](uint32_t c, uint32_t k) { return ramp(c, k); }},
    {"FractionalTypeTruncatesTowardZero", {{ramp}, {gappy, 0.5f, 2.9f}, {steps, 0.25f, -0.5f}}, 1.0f, kNoErr,
     {1, 1, 1},
     [](uint32_t c, uint32_t k) {
         const float g = gappy(c, k), r = ramp(c, k);
         const float ducked = g != 0.0f ? 0.5f * g + 0.5f * r : r;
         return steps(c, k) * 0.25f + ducked;
     }},
    {"DuckAtFullStrengthTakesNonZeroBusSamples", {{ramp}, {gappyNaN, 1.0f, 2.0f}}, 1.0f, kNoErr, {1, 1},
     [](uint32_t c, uint32_t k) {
         const float g = gappyNaN(c, k);
         return std::isnan(g) || g != 0.0f ? g : ramp(c, k);
     }},
    {"DuckAtZeroStrengthLeavesMix", {{ramp}, {gappy, 0.0f, 2.0f}}, 1.0f, kNoErr, {1, 1},
     [](uint32_t c, uint32_t k) { return ramp(c, k); }},
    {"RingAtZeroStrengthSilencesAndScalesTheBus", {{ramp}, {steps, 0.0f, 3.0f}}, 1.0f, kNoErr, {1, 1},
     [](uint32_t, uint32_t) { return 0.0f; }, false, 1, [](uint32_t, uint32_t) { return 0.0f; }},
    {"RingMultipliesByTheScaledBus", {{ramp}, {steps, 0.5f, 3.0f}}, 2.0f, kNoErr, {1, 1},
     [](uint32_t c, uint32_t k) { return ramp(c, k) * (steps(c, k) * 0.5f) * 2.0f; }, false, 1,
     [](uint32_t c, uint32_t k) { return steps(c, k) * 0.5f; }},
    {"SubtractOfIdenticalBusIsSilence", {{ramp}, {ramp, 1.0f, 1.0f}}, 1.0f, kNoErr, {1, 1},
     [](uint32_t, uint32_t) { return 0.0f; }},
    {"FailedPullStopsAtThatBus",
     {{ramp}, {steps, 0.5f, 0.0f}, {gappy, 1.0f, 0.0f, -4242}, {steps, 1.0f, 0.0f}}, 0.25f, -4242, {1, 1, 1, 0},
     [](uint32_t c, uint32_t k) { return (steps(c, k) * 0.5f + ramp(c, k)) * 0.25f; }},
    {"AddedBusWithoutStrengthFails", {{ramp}, {steps}}, 1.0f, kInvalidParameterErr, {1, 1}, nullptr},
    {"AddedBusWithoutTypeFails", {{ramp}, {steps, 1.0f}}, 1.0f, kInvalidParameterErr, {1, 1}, nullptr},
};

void PrintTo(const MixCase &c, std::ostream *os) { *os << c.name; }

class VLMixerMixTest : public ::testing::TestWithParam<MixCase> {};

TEST_P(VLMixerMixTest, Renders)
{
    const MixCase &c = GetParam();
    MixerRig rig(uint32_t(c.buses.size()));
    ASSERT_NE(rig.unit, nullptr);
    for (uint32_t bus = 0; bus < c.buses.size(); ++bus) {
        const BusSetup &b = c.buses[bus];
        if (b.wave)
            rig.feed(bus, b.wave, b.pullStatus, b.reportsSilence);
        if (b.strength) {
            ASSERT_EQ(rig.unit->setParameter(1, kScopeInput, bus, *b.strength, 0), kNoErr);
        }
        if (b.type) {
            ASSERT_EQ(rig.unit->setParameter(2, kScopeInput, bus, *b.type, 0), kNoErr);
        }
    }
    ASSERT_EQ(rig.unit->setParameter(0, kScopeOutput, 0, c.master, 0), kNoErr);

    // Twice: the in-place hand-over of one cycle must not disturb the next.
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        EXPECT_EQ(rig.render(), c.status);
        EXPECT_EQ(bool(rig.flags & kRenderOutputIsSilence), c.silent);
        for (uint32_t bus = 0; bus < c.buses.size(); ++bus)
            EXPECT_EQ(rig.feeds[bus].pulls, c.pulls[bus] * cycle) << "pulls of bus " << bus;
        for (uint32_t ch = 0; c.expected && ch < 2; ++ch) {
            EXPECT_TRUE(matches(rig.mixed(ch), ch, c.expected));
            if (c.status == kNoErr) {
                EXPECT_TRUE(matches(rig.channel(ch), ch, c.expected)) << "as handed to the caller";
            }
        }
        if (c.busAfter >= 0) {
            const Feed &feed = rig.feeds[c.busAfter];
            for (uint32_t ch = 0; ch < 2; ++ch)
                EXPECT_TRUE(matches(std::vector<float>(feed.data[ch], feed.data[ch] + kFrames), ch, c.busExpected));
        }
    }
    EXPECT_EQ(rig.allocations, 0) << "the render path allocated";
}

INSTANTIATE_TEST_SUITE_P(Mixes, VLMixerMixTest, ::testing::ValuesIn(kMixCases),
                         [](const ::testing::TestParamInfo<MixCase> &p) { return std::string(p.param.name); });

// --- The unit around the mix ---

TEST(VLMixerTest, AllocationCounterSeesTheLibrariesAllocations)
{
    // Without this the zero counts above could come from a replacement that is never called.
    MixerRig rig(1);
    ASSERT_NE(rig.unit, nullptr);
    const auto [news, deletes] = countAllocations([&] {
        EXPECT_EQ(rig.unit->setProperty(kPropertyElementCount, kScopeInput, 0, uint32_t(8)), kNoErr);
        EXPECT_EQ(rig.unit->setProperty(kPropertyElementCount, kScopeInput, 0, uint32_t(1)), kNoErr);
    });
    EXPECT_GT(news, 0);
    EXPECT_GT(deletes, 0);
}

TEST(VLMixerTest, OpensWithItsParametersAndClosesThroughTheEntryPoint)
{
    Component *component = mixerComponent();
    ASSERT_NE(component, nullptr);
    AudioUnit *unit = nullptr;
    ASSERT_EQ(ComponentRegistry::shared().openInstance(component, &unit), kNoErr);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->componentInstance()->unit(), unit);
    EXPECT_EQ(unit->description(), kMixerDescription);
    EXPECT_FALSE(unit->isInitialized());

    float value = -1.0f;
    EXPECT_EQ(unit->getParameter(0, kScopeOutput, 0, value), kNoErr);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(unit->getParameter(1, kScopeInput, 0, value), kNoErr);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(unit->getParameter(2, kScopeInput, 0, value), kNoErr);
    EXPECT_EQ(value, 0.0f);
    // Only bus 0 gets values; a bus the host adds has none until it sets them.
    EXPECT_EQ(unit->setProperty(kPropertyElementCount, kScopeInput, 0, uint32_t(2)), kNoErr);
    EXPECT_EQ(unit->getParameter(1, kScopeInput, 1, value), kInvalidParameterErr);
    EXPECT_EQ(unit->getParameter(2, kScopeInput, 1, value), kInvalidParameterErr);

    // The version selector reaches the same entry point the registry opened the unit with.
    void *module = dlopen(QFile::encodeName(ZarvoTest::builtPath("mixer")).constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr) << "the registry did not keep the module loaded";
    auto entry = reinterpret_cast<ComponentEntryPoint>(dlsym(module, "VLMixerComponentEntry"));
    ASSERT_NE(entry, nullptr);
    ComponentParameters version;
    version.what = kComponentVersionSelect;
    EXPECT_EQ(entry(&version, unit), 65536);
    dlclose(module);   // drops only the reference taken here

    const auto [news, deletes] = countAllocations([&] { EXPECT_EQ(ComponentRegistry::shared().closeInstance(unit), kNoErr); });
    EXPECT_GT(deletes, 0) << "closing freed nothing";
}

TEST(VLMixerTest, EntryPointAnswersFailedOpensWithAStatus)
{
    // A failed open leaves the instance as it was: here one that already holds a mixer.
    AudioUnit *unit = nullptr;
    ASSERT_EQ(ComponentRegistry::shared().openInstance(mixerComponent(), &unit), kNoErr);
    ComponentInstance *instance = unit->componentInstance();
    void *module = dlopen(QFile::encodeName(ZarvoTest::builtPath("mixer")).constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto entry = reinterpret_cast<ComponentEntryPoint>(dlsym(module, "VLMixerComponentEntry"));
    ASSERT_NE(entry, nullptr);
    ComponentParameters open;
    open.what = kComponentOpenSelect;
    open.instance = instance;

    // Memory runs out at each allocation of the open in turn: for the mixer itself (0), then
    // inside its construction, the base classes' included. Each answers kOutOfMemoryErr, no
    // exception gets out of the C entry point, and the instance keeps its unit.
    OSStatus status = kNoErr;
    long allowed = 0;
    for (; allowed < 1000; ++allowed) {
        withAllocationsFailingAfter(allowed, [&] { status = entry(&open, nullptr); });
        if (status == kNoErr)
            break;
        EXPECT_EQ(status, kOutOfMemoryErr) << "with " << allowed << " allocations";
        EXPECT_EQ(instance->unit(), unit) << "with " << allowed << " allocations";
    }
    ASSERT_EQ(status, kNoErr);
    EXPECT_GT(allowed, 2) << "the construction allocates nothing beyond the mixer";
    // The last open succeeded and stored a second mixer: close it and put the first back.
    ComponentParameters close;
    close.what = kComponentCloseSelect;
    EXPECT_EQ(entry(&close, instance->unit()), kNoErr);
    setComponentInstanceStorage(instance, unit);

    dlclose(module);
    EXPECT_EQ(ComponentRegistry::shared().closeInstance(unit), kNoErr);
}

TEST(VLMixerTest, VersionIsInTheSavedState)
{
    MixerRig rig(1);
    ASSERT_NE(rig.unit, nullptr);
    QVariant state;
    ASSERT_EQ(getPropertyAs(*rig.unit, kPropertyClassInfo, kScopeGlobal, 0, state), kNoErr);
    EXPECT_EQ(state.toMap().value(QStringLiteral("version")).toLongLong(), 65536);
}

TEST(VLMixerTest, OnlyTheInputBusCountIsWritable)
{
    MixerRig rig(1);
    ASSERT_NE(rig.unit, nullptr);
    uint32_t size = 0;
    bool writable = false;
    ASSERT_EQ(rig.unit->getPropertyInfo(kPropertyElementCount, kScopeInput, 0, &size, &writable), kNoErr);
    EXPECT_TRUE(writable);
    ASSERT_EQ(rig.unit->getPropertyInfo(kPropertyElementCount, kScopeOutput, 0, &size, &writable), kNoErr);
    EXPECT_FALSE(writable);

    EXPECT_EQ(rig.unit->setProperty(kPropertyElementCount, kScopeOutput, 0, uint32_t(2)), kPropertyNotWritableErr);
    EXPECT_EQ(rig.unit->setProperty(kPropertyElementCount, kScopeInput, 0, uint32_t(5)), kNoErr);
    uint32_t count = 0;
    EXPECT_EQ(getPropertyAs(*rig.unit, kPropertyElementCount, kScopeInput, 0, count), kNoErr);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(getPropertyAs(*rig.unit, kPropertyElementCount, kScopeOutput, 0, count), kNoErr);
    EXPECT_EQ(count, 1u);
}

TEST(VLMixerTest, WiderFurtherBusAddsOnlyTheOutputsChannels)
{
    MixerRig rig(2);
    ASSERT_NE(rig.unit, nullptr);
    rig.setFormat(kScopeInput, 1, 3);
    rig.feed(0, ramp);
    rig.feed(1, steps);
    ASSERT_EQ(rig.unit->setParameter(1, kScopeInput, 1, 1.0f, 0), kNoErr);
    ASSERT_EQ(rig.unit->setParameter(2, kScopeInput, 1, 0.0f, 0), kNoErr);
    ASSERT_EQ(rig.render(), kNoErr);
    EXPECT_EQ(rig.feeds[1].buffers, 3u);
    for (uint32_t ch = 0; ch < 2; ++ch)
        EXPECT_TRUE(matches(rig.channel(ch), ch, [](uint32_t c, uint32_t k) { return steps(c, k) + ramp(c, k); }));
    EXPECT_EQ(rig.allocations, 0);
}

// An oracle outside our code: numpy mixes the same signals with every combine type in float32.
TEST(VLMixerTest, MixOfEveryTypeMatchesNumpy)
{
    const QString script = QStringLiteral(R"(
import sys, numpy as np
frames, buses = int(sys.argv[1]), int(sys.argv[2])
raw = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32)
params, signals = raw[:2 * buses + 1], raw[2 * buses + 1:].reshape(buses, 2, frames).copy()
master = params[0]
mix = signals[0] * params[1]
for i in range(1, buses):
    g, t, x = params[1 + 2 * i], int(params[2 + 2 * i]), signals[i]
    if t == 0: mix = mix + x * g
    elif t == 1: mix = mix + x * np.float32(-g)
    elif t == 2: mix = np.where(x != 0, g * x + (np.float32(1) - g) * mix, mix)
    elif t == 3: mix = mix * (x * g)
sys.stdout.buffer.write((mix * master).astype(np.float32).tobytes())
)");
    const Wave waves[] = {ramp, steps, gappy, steps, ramp, gappy};
    const float strengths[] = {0.8f, 0.35f, 0.6f, 1.25f, 0.9f, 0.45f};
    const float types[] = {0.0f, 0.0f, 2.0f, 3.0f, 1.0f, 2.0f};
    const float master = 0.55f;
    const uint32_t buses = 6;

    MixerRig rig(buses);
    ASSERT_NE(rig.unit, nullptr);
    std::vector<float> input{master};
    for (uint32_t bus = 0; bus < buses; ++bus) {
        rig.feed(bus, waves[bus]);
        ASSERT_EQ(rig.unit->setParameter(1, kScopeInput, bus, strengths[bus], 0), kNoErr);
        ASSERT_EQ(rig.unit->setParameter(2, kScopeInput, bus, types[bus], 0), kNoErr);
        input.push_back(strengths[bus]);
        input.push_back(types[bus]);
    }
    ASSERT_EQ(rig.unit->setParameter(0, kScopeOutput, 0, master, 0), kNoErr);
    for (uint32_t bus = 0; bus < buses; ++bus)
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t k = 0; k < kFrames; ++k)
                input.push_back(waves[bus](ch, k));
    ASSERT_EQ(rig.render(), kNoErr);

    const ZarvoTest::ProcessResult numpy =
        ZarvoTest::python(script, {QString::number(kFrames), QString::number(buses)},
                          QByteArray(reinterpret_cast<const char *>(input.data()), qsizetype(input.size() * sizeof(float))));
    ASSERT_EQ(numpy.exitCode, 0) << numpy.err.toStdString();
    ASSERT_EQ(numpy.out.size(), qsizetype(2 * kFrames * sizeof(float)));
    const float *oracle = reinterpret_cast<const float *>(numpy.out.constData());
    for (uint32_t ch = 0; ch < 2; ++ch) {
        const std::vector<float> ours = rig.channel(ch);
        ASSERT_EQ(ours.size(), kFrames);
        for (uint32_t k = 0; k < kFrames; ++k)
            ASSERT_NEAR(ours[k], oracle[ch * kFrames + k], 1e-6f * (1.0f + std::fabs(oracle[ch * kFrames + k])))
                << "channel " << ch << " sample " << k;
    }
}

} // namespace
