// Graphs of units: life, node and connection errors, offline rendering by pulling the
// last unit, the output unit's start and stop, and the processor load.
#include "audiounit/AUBase.h"
#include "audiounit/Graph.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace platform::audiounit;

namespace {

// Generator, effect and output descriptions for the three units below. kMissing is never
// registered, so adding it must fail.
const ComponentDescription kSource{kTypeGenerator, VLFourCC("zgsr"), VLFourCC("Ztst"), 0, 0};
const ComponentDescription kDouble{kTypeEffect, VLFourCC("zgdb"), VLFourCC("Ztst"), 0, 0};
const ComponentDescription kOutput{kTypeOutput, VLFourCC("zgou"), VLFourCC("Ztst"), 0, 0};
const ComponentDescription kMissing{kTypeEffect, VLFourCC("zgno"), VLFourCC("Ztst"), 0, 0};

int liveUnits = 0;   // touched on the test thread only

// Output 0 carries the frame's sample time plus global parameter 0.
class SourceUnit : public AUBase {
public:
    explicit SourceUnit(ComponentInstance *i) : AUBase(i, 0, 1) { ++liveUnits; }
    ~SourceUnit() override { --liveUnits; }
    // Each sample depends on its position in time, so a wrong time stamp or a skipped frame shows
    // in the output. With sample time 128 and parameter 0 at 0.5, frame 0 is 128.5 and frame 1 is
    // 129.5.
    OSStatus Render(uint32_t &, const TimeStamp &ts, uint32_t frames) override
    {
        AudioBufferList &out = GetOutput(0)->GetBufferList();
        for (uint32_t c = 0; c < out.numberBuffers; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                out.channel(c)[i] = float(ts.sampleTime + i) + Globals()->GetParameter(0);
        return kNoErr;
    }
};

class DoubleUnit : public AUEffectBase {
public:
    explicit DoubleUnit(ComponentInstance *i) : AUEffectBase(i) { ++liveUnits; }
    ~DoubleUnit() override { --liveUnits; }
    // Doubling lets a test tell that the signal went through this unit and did not come straight
    // from the source.
    OSStatus ProcessBufferLists(uint32_t &, const AudioBufferList &in, AudioBufferList &out, uint32_t frames) override
    {
        for (uint32_t c = 0; c < out.numberBuffers; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                out.channel(c)[i] = 2.0f * in.channel(c)[i];
        return kNoErr;
    }
};

// Counts the start and stop calls that reach it and drives no rendering of its own, so a test can
// see exactly when the graph passes a call on.
class OutputUnit : public AUBase {
public:
    explicit OutputUnit(ComponentInstance *i) : AUBase(i, 1, 1) { ++liveUnits; }
    ~OutputUnit() override { --liveUnits; }
    OSStatus start() override
    {
        ++starts;
        return kNoErr;
    }
    OSStatus stop() override
    {
        ++stops;
        return kNoErr;
    }
    int starts = 0, stops = 0;
};

void registerGraphUnits()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ComponentRegistry &r = ComponentRegistry::shared();
        r.registerComponent(kSource, QStringLiteral("Zarvo Test: Source"), &AUComponentEntry<SourceUnit>);
        r.registerComponent(kDouble, QStringLiteral("Zarvo Test: Double"),
                            [](ComponentInstance *i) -> AudioUnit * { return new DoubleUnit(i); });
        r.registerComponent(kOutput, QStringLiteral("Zarvo Test: Output"), &AUComponentEntry<OutputUnit>);
    });
}

// The status is dropped on purpose of brevity: unit starts as null, and null is what a caller gets
// for a node whose graph has not been opened.
AudioUnit *unitOf(const Graph &g, AUNode node)
{
    AudioUnit *unit = nullptr;
    g.nodeInfo(node, nullptr, &unit);
    return unit;
}

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override { registerGraphUnits(); }
};

} // namespace

TEST_F(GraphTest, Errors)
{
    // A step does its own setup on the graph and returns the status under test, which is why it is
    // a function and not a plain value.
    struct Row {
        const char *what;
        std::function<OSStatus(Graph &)> step;
        OSStatus expected;
    };
    // Each row starts from a graph holding source (node 1) and doubler (node 2);
    // `open` says whether the graph is open first.
    const auto withFormat = [](Graph &g, AUNode node, AudioUnitScope scope, double rate) {
        // Changes one end's stream format on element 0, with two channels at the given rate. The
        // node's unit must exist by now, so the graph has to be open before this is called.
        return unitOf(g, node)->setProperty(kPropertyStreamFormat, scope, 0,
                                            VLAudioStreamDescription::descriptionWithRate(rate, 2));
    };
    const Row rows[] = {
        {"component not found", [](Graph &g) { AUNode n; return g.addNode(kMissing, &n); }, kComponentNotFoundErr},
        {"second output unit",
         [](Graph &g) {
             AUNode a, b;
             // If the first output unit already fails, its status is returned, so that failure
             // can't pass for the refusal of the second.
             const OSStatus first = g.addNode(kOutput, &a);
             return first != kNoErr ? first : g.addNode(kOutput, &b);
         },
         kGraphOutputNodeErr},
        {"remove missing node", [](Graph &g) { return g.removeNode(77); }, kGraphNodeNotFoundErr},
        {"connect missing source", [](Graph &g) { return g.connectNodeInput(77, 0, 2, 0); }, kGraphNodeNotFoundErr},
        {"connect missing destination", [](Graph &g) { return g.connectNodeInput(1, 0, 77, 0); },
         kGraphNodeNotFoundErr},
        {"disconnect missing node", [](Graph &g) { return g.disconnectNodeInput(77, 0); }, kGraphNodeNotFoundErr},
        {"info of missing node", [](Graph &g) { return g.nodeInfo(77, nullptr, nullptr); }, kGraphNodeNotFoundErr},
        {"callback on missing node", [](Graph &g) { return g.setNodeInputCallback(77, 0, {}); },
         kGraphNodeNotFoundErr},
        {"self connection", [](Graph &g) { return g.connectNodeInput(2, 0, 2, 0); }, kGraphInvalidConnectionErr},
        {"input bus the unit lacks",
         [](Graph &g) {
             // With the graph open the units exist, so the missing bus is reported by the connect
             // call itself.
             g.open();
             return g.connectNodeInput(1, 0, 2, 1);
         },
         kGraphInvalidConnectionErr},
        {"output bus the unit lacks",
         [](Graph &g) {
             g.open();
             return g.connectNodeInput(1, 3, 2, 0);
         },
         kGraphInvalidConnectionErr},
        {"bad bus found when opening",
         [](Graph &g) {
             // The graph is still closed here, with no unit to ask for its bus count. The
             // connection is accepted, and bus 5 is refused once open creates the units.
             const OSStatus s = g.connectNodeInput(1, 0, 2, 5);
             return s != kNoErr ? s : g.open();
         },
         kGraphInvalidConnectionErr},
        {"formats differ at initialize",
         [&](Graph &g) {
             g.open();
             // Connected while the formats still agree. The rate changes afterwards, so initialize
             // is the step that must notice the difference.
             g.connectNodeInput(1, 0, 2, 0);
             withFormat(g, 1, kScopeOutput, 48000);
             return g.initialize();
         },
         kFormatNotSupportedErr},
        {"formats differ when connecting an initialized graph",
         [&](Graph &g) {
             g.open();
             withFormat(g, 1, kScopeOutput, 48000);
             // Without a connection the differing rates do no harm and initialize succeeds. The
             // later connect has to compare the formats itself.
             const OSStatus s = g.initialize();
             return s != kNoErr ? s : g.connectNodeInput(1, 0, 2, 0);
         },
         kFormatNotSupportedErr},
    };
    for (const Row &row : rows) {
        // A new graph for each row keeps one row's nodes and errors away from the next.
        Graph g;
        AUNode source = 0, doubler = 0;
        ASSERT_EQ(g.addNode(kSource, &source), kNoErr);
        ASSERT_EQ(g.addNode(kDouble, &doubler), kNoErr);
        // The steps above use 1 and 2 as literal node numbers, so the row is meaningless unless
        // numbering starts at 1 in every graph.
        ASSERT_EQ(source, 1);
        ASSERT_EQ(doubler, 2);
        EXPECT_EQ(row.step(g), row.expected) << row.what;
    }
    // Several rows opened their graph and none closed it. Zero here means the destructors released
    // the units even after a failed step.
    EXPECT_EQ(liveUnits, 0);
}

TEST_F(GraphTest, OfflineGraphRendersByPullingTheLastUnit)
{
    Graph g;
    AUNode source = 0, doubler = 0;
    ASSERT_EQ(g.addNode(kSource, &source), kNoErr);
    ASSERT_EQ(g.addNode(kDouble, &doubler), kNoErr);
    // Made before any unit exists. The graph has to remember the connection and apply it when it
    // opens.
    ASSERT_EQ(g.connectNodeInput(source, 0, doubler, 0), kNoErr);
    EXPECT_EQ(unitOf(g, doubler), nullptr);   // no units before the graph opens
    // The graph was never opened explicitly, so initialize must do that first.
    ASSERT_EQ(g.initialize(), kNoErr);
    EXPECT_TRUE(g.isOpen());
    EXPECT_TRUE(g.isInitialized());
    EXPECT_FALSE(g.isRunning());
    EXPECT_EQ(liveUnits, 2);

    AudioUnit *last = unitOf(g, doubler);
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(unitOf(g, source)->setParameter(0, kScopeGlobal, 0, 0.5f, 0), kNoErr);
    for (int slice = 0; slice < 3; ++slice) {
        AudioBuffer records[2];
        AudioBufferList list{2, records};
        TimeStamp ts;
        // Each slice begins where the previous one ended: 0, 128, 256.
        ts.sampleTime = slice * 128.0;
        ts.flags = kTimeStampSampleTimeValid;
        uint32_t flags = 0;
        ASSERT_EQ(last->render(&flags, ts, 0, 128, list), kNoErr);
        // Checks the first and last frame of both channels. In slice 1, frame 127 is 2 * (255 +
        // 0.5) = 511. These values are exact in float, so plain equality holds.
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i : {0u, 127u})
                EXPECT_EQ(list.channel(c)[i], 2.0f * (float(slice * 128 + i) + 0.5f)) << slice << " " << c << " " << i;
    }

    // Removing the source cuts the doubler's input.
    ASSERT_EQ(g.removeNode(source), kNoErr);
    EXPECT_EQ(g.nodeCount(), 1u);
    AUNode remaining = 0;
    // Index and node number differ: the doubler moves to index 0 but keeps the number it was given
    // when added.
    ASSERT_EQ(g.indexedNode(0, &remaining), kNoErr);
    EXPECT_EQ(remaining, doubler);
    // The marker pointer is never followed. It makes sure the null seen below was written by the
    // property call.
    Connection c{reinterpret_cast<AudioUnit *>(0x1), 0, 0};
    ASSERT_EQ(getPropertyAs(*last, kPropertyMakeConnection, kScopeInput, 0, c), kNoErr);
    EXPECT_EQ(c.sourceAudioUnit, nullptr);
    AudioBuffer records[2];
    AudioBufferList list{2, records};
    uint32_t flags = 0;
    EXPECT_EQ(last->render(&flags, TimeStamp{}, 0, 64, list), kNoConnectionErr);

    // A callback feeds the input instead.
    struct Feed {
        // Static, so that it fits a plain function pointer. It ignores its context argument, which
        // is null here.
        static OSStatus fill(void *, uint32_t *, const TimeStamp *, uint32_t, uint32_t frames, AudioBufferList *io)
        {
            for (uint32_t ch = 0; ch < io->numberBuffers; ++ch)
                std::fill_n(io->channel(ch), frames, 3.0f);
            return kNoErr;
        }
    };
    // The graph stays initialized throughout: the callback must take effect on the next render
    // without another initialize.
    ASSERT_EQ(g.setNodeInputCallback(doubler, 0, {&Feed::fill, nullptr}), kNoErr);
    AudioBuffer fresh[2];
    AudioBufferList fed{2, fresh};
    ASSERT_EQ(last->render(&flags, TimeStamp{}, 0, 64, fed), kNoErr);
    // The callback's 3 doubled, read at the last frame of the second channel, so a partly filled
    // buffer would show.
    EXPECT_EQ(fed.channel(1)[63], 6.0f);

    ASSERT_EQ(g.close(), kNoErr);
    // The graph object is still alive, so close itself must have deleted the units.
    EXPECT_EQ(liveUnits, 0);
}

TEST_F(GraphTest, ClassDataComesWithTheNode)
{
    QVariant state;
    {
        Graph g;
        AUNode n = 0;
        // Opening an empty graph is allowed, and a node added afterwards gets its unit at once, as
        // the next calls rely on.
        ASSERT_EQ(g.open(), kNoErr);
        ASSERT_EQ(g.addNode(kSource, &n), kNoErr);
        ASSERT_EQ(unitOf(g, n)->setParameter(0, kScopeGlobal, 0, 4.0f, 0), kNoErr);
        ASSERT_EQ(g.nodeClassData(n, state), kNoErr);
    }
    EXPECT_EQ(liveUnits, 0);   // the graph's destructor closed its unit

    Graph g;
    AUNode n = 0, other = 0;
    // This graph is closed, so the node has no unit yet. The saved state has to be kept until open
    // creates one, which then starts with parameter 0 at 4.
    ASSERT_EQ(g.addNode(kSource, &n, &state), kNoErr);
    QVariant none;
    // Class data is read from a unit, so asking before the graph opens is an error even though
    // state was supplied for the node.
    EXPECT_EQ(g.nodeClassData(n, none), kGraphInvalidAudioUnitErr);
    ASSERT_EQ(g.open(), kNoErr);
    float v = 0;
    ASSERT_EQ(unitOf(g, n)->getParameter(0, kScopeGlobal, 0, v), kNoErr);
    EXPECT_EQ(v, 4.0f);

    // Another unit's state refuses the node in an open graph.
    EXPECT_EQ(g.addNode(kDouble, &other, &state), kInvalidPropertyValueErr);
    // The refused add must leave no trace: neither the node nor the unit made for it may remain.
    EXPECT_EQ(g.nodeCount(), 1u);
    EXPECT_EQ(liveUnits, 1);
}

TEST_F(GraphTest, OutputUnitStartsAndStops)
{
    Graph g;
    AUNode source = 0, out = 0;
    ASSERT_EQ(g.addNode(kSource, &source), kNoErr);
    ASSERT_EQ(g.addNode(kOutput, &out), kNoErr);
    ASSERT_EQ(g.connectNodeInput(source, 0, out, 0), kNoErr);
    EXPECT_EQ(g.cpuLoad(), 0.0f);
    ASSERT_EQ(g.start(), kNoErr);   // opens and initializes on the way
    EXPECT_TRUE(g.isInitialized());
    EXPECT_TRUE(g.isRunning());
    // Gives access to the counters. The pointer is used up to the second stop, while the node is
    // still in the graph.
    auto *output = dynamic_cast<OutputUnit *>(unitOf(g, out));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->starts, 1);

    // 0.004 of every 0.01 is a load of 0.4. The many equal cycles let a smoothed value settle
    // before it is compared.
    for (int i = 0; i < 200; ++i)
        g.recordRenderCycle(0.004, 0.01);
    EXPECT_NEAR(g.cpuLoad(), 0.4f, 0.01f);
    // Dividing by this zero length would spoil the load, so the value must stay at 0.4.
    g.recordRenderCycle(0.01, 0.0);   // a cycle without length is ignored
    EXPECT_NEAR(g.cpuLoad(), 0.4f, 0.01f);

    ASSERT_EQ(g.stop(), kNoErr);
    EXPECT_FALSE(g.isRunning());
    EXPECT_EQ(output->stops, 1);
    EXPECT_EQ(g.cpuLoad(), 0.0f);
    // Stopping ends the run and clears the load but keeps the graph initialized.
    EXPECT_TRUE(g.isInitialized());
    // A second stop succeeds without reaching the unit, so its count stays at 1.
    ASSERT_EQ(g.stop(), kNoErr);
    EXPECT_EQ(output->stops, 1);

    // An output unit can be added again once the first is gone.
    ASSERT_EQ(g.removeNode(out), kNoErr);
    // The limit of one output unit applies to the nodes present now, so removal has to free the
    // place.
    ASSERT_EQ(g.addNode(kOutput, &out), kNoErr);
}
