// The unit base classes: parameters, formats, bus counts, state, render and its
// notifications, input pulls and the effect base, plus the concurrency suite.
#include "audiounit/AUBase.h"
#include "audiounit/ComponentRegistry.h"
#include "audiounit/ParameterListener.h"

#include <gtest/gtest.h>

#include <QVariantList>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform::audiounit;

namespace {

// The format the units accept: native-endian 32-bit float with separate channels. The format tests
// start from it and spoil one trait at a time.
VLAudioStreamDescription working(double rate, uint32_t channels)
{
    return VLAudioStreamDescription::descriptionWithRate(rate, channels);
}

// A generator: output 0 carries frame index + 1000 * channel, starting at the time
// stamp's sample time; global parameter 0 is added to every sample.
class RampUnit : public AUBase {
public:
    // The instance may be null, so tests can build the unit directly as well as through the
    // registry.
    explicit RampUnit(ComponentInstance *instance = nullptr, uint32_t inputs = 0, uint32_t outputs = 1)
        : AUBase(instance, inputs, outputs)
    {
    }
    // Each sample tells its own time, frame and channel. With sample time 100, frame 63 of channel
    // 1 is 100 + 63 + 1000 = 1163.
    OSStatus Render(uint32_t &, const TimeStamp &ts, uint32_t frames) override
    {
        AudioBufferList &out = GetOutput(0)->GetBufferList();
        // Read once for the whole slice, so a parameter set from another thread meanwhile can't
        // change the offset between two samples.
        const float offset = Globals()->GetParameter(0);
        for (uint32_t c = 0; c < out.numberBuffers; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                out.channel(c)[i] = float(ts.sampleTime) + float(i) + 1000.0f * float(c) + offset;
        ++renders;
        // The status is returned after the buffers are written and the render is counted, so a
        // test can make a render fail that has nevertheless run.
        return renderStatus;
    }
    std::vector<ChannelInfo> SupportedNumChannels() override { return channelInfo; }
    // The switch doesn't reach the global scope, whose element count stays fixed even for a unit
    // with writable buses.
    bool BusCountWritable(AudioUnitScope scope) override { return scope != kScopeGlobal && busCountWritable; }
    double GetLatency() override { return 0.25; }
    double GetTailTime() override { return 1.5; }
    bool SupportsTail() override { return supportsTail; }
    uint32_t Version() override { return 0x00010203; }
    OSStatus GetPresets(std::vector<Preset> &presets) const override
    {
        presets = {{0, QStringLiteral("Soft")}, {1, QStringLiteral("Hard")}};
        return kNoErr;
    }
    // The parameter moves only after the base class has accepted the preset, so a refused one
    // leaves the values alone. Preset 0 sets 0.5 and preset 1 sets 0.9.
    OSStatus NewFactoryPresetSet(const Preset &preset) override
    {
        const OSStatus s = AUBase::NewFactoryPresetSet(preset);
        if (s == kNoErr)
            Globals()->SetParameter(0, preset.presetNumber == 0 ? 0.5f : 0.9f);
        return s;
    }
    void Cleanup() override { ++cleanups; }

    // An empty list means that the unit states no configurations, which is a different case from
    // listing {-1, -1}.
    std::vector<ChannelInfo> channelInfo;
    bool busCountWritable = false;
    bool supportsTail = false;
    OSStatus renderStatus = kNoErr;
    int renders = 0;
    int cleanups = 0;
};

// Multiplies by global parameter 0 (default 2).
class GainUnit : public AUEffectBase {
public:
    explicit GainUnit(ComponentInstance *instance = nullptr, bool inPlace = true) : AUEffectBase(instance, inPlace)
    {
        // Set in the constructor, so the gain is 2 without any setParameter() call.
        Globals()->SetParameter(0, 2.0f);
    }
    // In place, both lists may refer to the same memory. That works because each output sample
    // depends only on the input sample at the same index.
    OSStatus ProcessBufferLists(uint32_t &, const AudioBufferList &in, AudioBufferList &out, uint32_t frames) override
    {
        ++processed;
        const float gain = Globals()->GetParameter(0);
        for (uint32_t c = 0; c < out.numberBuffers; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                out.channel(c)[i] = in.channel(c)[i] * gain;
        return kNoErr;
    }
    // Tells whether the processing step ran at all, which the samples alone would not show.
    int processed = 0;
};

// Builds a unit with no component instance. PostConstructor() is called once the object is
// complete, when virtual calls reach T; during the base class constructor they would not.
template <class T, class... Args>
std::unique_ptr<T> make(Args &&...args)
{
    auto unit = std::make_unique<T>(nullptr, std::forward<Args>(args)...);
    unit->PostConstructor();
    return unit;
}

// Buffers a caller owns: `channels` lists of `frames` floats filled with a marker.
struct CallerBuffers {
    // Without data the records carry null pointers and size 0, which asks the unit to supply its
    // own memory. The marker -7 shows later which samples were left untouched.
    CallerBuffers(uint32_t channels, uint32_t frames, bool withData)
        : memory(channels, std::vector<float>(frames, -7.0f)), records(channels)
    {
        for (uint32_t c = 0; c < channels; ++c) {
            records[c].numberChannels = 1;
            // A size in bytes, at 4 bytes for each float.
            records[c].dataByteSize = withData ? frames * 4 : 0;
            records[c].data = withData ? memory[c].data() : nullptr;
        }
        list.numberBuffers = channels;
        // The list points into records, so records must not be resized while the list is in use.
        list.buffers = records.data();
    }
    std::vector<std::vector<float>> memory;
    std::vector<AudioBuffer> records;
    AudioBufferList list;
};

// Only the sample time is filled in, and the flag marks it as valid.
TimeStamp at(double sampleTime)
{
    TimeStamp ts;
    ts.sampleTime = sampleTime;
    ts.flags = kTimeStampSampleTimeValid;
    return ts;
}

} // namespace

// ---------------------------------------------------------------------------

TEST(AUParameterStoreTest, UnsetGrowsPastPreallocationAndKeepsFirstSetOrder)
{
    // Room for 2 entries, while the loop below adds 34 IDs (100, 97, ... 1), so the store must
    // grow several times without losing values or order.
    AUParameterStore store(2);
    float v = 1.0f;
    EXPECT_EQ(store.get(7, v), kInvalidParameterErr);
    EXPECT_FALSE(store.has(7));
    std::vector<AudioUnitParameterID> expected;
    for (int id = 100; id > 0; id -= 3) {
        store.set(AudioUnitParameterID(id), float(id) / 2);
        expected.push_back(AudioUnitParameterID(id));
    }
    store.set(100, -1.0f);   // an update keeps the first position
    EXPECT_EQ(store.ids(), expected);
    ASSERT_EQ(store.get(100, v), kNoErr);
    EXPECT_EQ(v, -1.0f);
    // ID 4 is in the series, since 100 - 32 * 3 = 4, and was stored as 4 / 2. ID 5 is not, so it
    // stays unknown however full the store is.
    ASSERT_EQ(store.get(4, v), kNoErr);
    EXPECT_EQ(v, 2.0f);
    EXPECT_EQ(store.get(5, v), kInvalidParameterErr);
}

// A value belongs to its scope, element and ID together. It is set once, on output 1, and the rows
// then ask for the same ID at other addresses.
TEST(AUBaseTest, ParameterAddressing)
{
    auto unit = make<RampUnit>(1, 2);
    ASSERT_EQ(unit->setParameter(3, kScopeOutput, 1, 0.75f, 0), kNoErr);
    struct Row {
        const char *what;
        AudioUnitScope scope;
        AudioUnitElement element;
        AudioUnitParameterID id;
        OSStatus expected;
    };
    // The unit has one input and two outputs, so input 1 and output 2 are the first elements past
    // the end. An existing element without the value gives a parameter error, a missing element an
    // element error.
    const Row rows[] = {
        {"never set", kScopeGlobal, 0, 3, kInvalidParameterErr},
        {"set", kScopeOutput, 1, 3, kNoErr},
        {"set elsewhere only", kScopeOutput, 0, 3, kInvalidParameterErr},
        {"global element 1", kScopeGlobal, 1, 3, kInvalidElementErr},
        {"input element beyond count", kScopeInput, 1, 3, kInvalidElementErr},
        {"output element beyond count", kScopeOutput, 2, 3, kInvalidElementErr},
        {"group scope", kScopeGroup, 0, 3, kInvalidScopeErr},
    };
    for (const Row &r : rows) {
        float v = -1.0f;
        EXPECT_EQ(unit->getParameter(r.id, r.scope, r.element, v), r.expected) << r.what;
        if (r.expected == kNoErr) {
            EXPECT_EQ(v, 0.75f) << r.what;
        }
    }
    // Setting is checked like getting: a missing element is refused, not created.
    EXPECT_EQ(unit->setParameter(3, kScopeInput, 4, 1.0f, 0), kInvalidElementErr);
}

TEST(AUBaseTest, StreamFormatValidation)
{
    auto unit = make<RampUnit>(1, 1);
    VLAudioStreamDescription interleaved = working(48000, 2);
    // Replaces the flags with the float flag alone. The non-interleaved flag is lost, and that
    // makes the format interleaved.
    interleaved.setFlags(VLAudioFormatFlagIsFloat);
    VLAudioStreamDescription int16(48000, 2, VLAudioFormatLinearPCM, 16,
                                   VLAudioFormatFlagIsSignedInteger | VLAudioFormatFlagIsNonInterleaved);
    VLAudioStreamDescription float64 = working(48000, 2);
    float64.setRange(64);
    VLAudioStreamDescription ulaw = working(48000, 2);
    ulaw.setFormat(VLAudioFormatULaw);
    VLAudioStreamDescription swapped = working(48000, 2);
    // Flipping the bit gives the opposite byte order whichever one the machine uses.
    swapped.setFlags(swapped.flags() ^ VLAudioFormatFlagIsBigEndian);

    struct Row {
        const char *what;
        AudioUnitScope scope;
        AudioUnitElement element;
        PropertyValue value;
        OSStatus expected;
    };
    // Sample rates need not be standard ones, as 12345.5 passes. NaN has a row of its own because
    // comparisons such as rate <= 0 are false for it, so a plain range check would let it through.
    const Row rows[] = {
        {"working format", kScopeInput, 0, working(96000, 1), kNoErr},
        {"odd rate", kScopeOutput, 0, working(12345.5, 5), kNoErr},
        {"interleaved", kScopeInput, 0, interleaved, kFormatNotSupportedErr},
        {"16-bit integer", kScopeInput, 0, int16, kFormatNotSupportedErr},
        {"64-bit float", kScopeOutput, 0, float64, kFormatNotSupportedErr},
        {"mu-law", kScopeOutput, 0, ulaw, kFormatNotSupportedErr},
        {"foreign byte order", kScopeOutput, 0, swapped, kFormatNotSupportedErr},
        {"rate 0", kScopeInput, 0, working(0, 2), kFormatNotSupportedErr},
        {"negative rate", kScopeInput, 0, working(-44100, 2), kFormatNotSupportedErr},
        {"NaN rate", kScopeInput, 0, working(std::nan(""), 2), kFormatNotSupportedErr},
        {"no channels", kScopeOutput, 0, working(44100, 0), kFormatNotSupportedErr},
        {"global scope", kScopeGlobal, 0, working(44100, 2), kInvalidScopeErr},
        {"missing element", kScopeInput, 1, working(44100, 2), kInvalidElementErr},
        {"wrong value kind", kScopeInput, 0, uint32_t(2), kInvalidPropertyValueErr},
    };
    for (const Row &r : rows) {
        // Taken before the attempt, to compare with afterwards. The global scope has no stream
        // format, so the input's is read there just to have something to read.
        const VLAudioStreamDescription before = [&] {
            VLAudioStreamDescription f;
            getPropertyAs(*unit, kPropertyStreamFormat, r.scope == kScopeGlobal ? kScopeInput : r.scope, 0, f);
            return f;
        }();
        EXPECT_EQ(unit->setProperty(kPropertyStreamFormat, r.scope, r.element, r.value), r.expected) << r.what;
        // The comparison makes sense only for a refused format on a bus that exists and has a
        // format.
        if (r.expected != kNoErr && r.scope != kScopeGlobal && r.element == 0) {
            VLAudioStreamDescription after;
            ASSERT_EQ(getPropertyAs(*unit, kPropertyStreamFormat, r.scope, 0, after), kNoErr);
            EXPECT_EQ(after, before) << r.what << ": a refused format changed the bus";
        }
    }
    // The sample-rate property goes through the same checks.
    EXPECT_EQ(unit->setProperty(kPropertySampleRate, kScopeOutput, 0, 0.0), kFormatNotSupportedErr);
    ASSERT_EQ(unit->setProperty(kPropertySampleRate, kScopeOutput, 0, 22050.0), kNoErr);
    // The unit's own rate follows the rate of output 0.
    EXPECT_EQ(unit->GetSampleRate(), 22050.0);
}

TEST(AUBaseTest, FormatsAndSliceSizeAreFrozenWhileInitialized)
{
    auto unit = make<RampUnit>(1, 1);
    ASSERT_EQ(unit->setProperty(kPropertyStreamFormat, kScopeInput, 0, working(48000, 2)), kNoErr);
    ASSERT_EQ(unit->setProperty(kPropertyStreamFormat, kScopeOutput, 0, working(48000, 2)), kNoErr);
    ASSERT_EQ(unit->setProperty(kPropertyMaximumFramesPerSlice, kScopeGlobal, 0, uint32_t(512)), kNoErr);
    ASSERT_EQ(unit->initialize(), kNoErr);
    // Initializing twice is accepted and changes nothing.
    EXPECT_EQ(unit->initialize(), kNoErr);

    bool writable = true;
    uint32_t size = 0;
    ASSERT_EQ(unit->getPropertyInfo(kPropertyStreamFormat, kScopeInput, 0, &size, &writable), kNoErr);
    // The stream description takes 40 bytes, and its size can be asked for without fetching the
    // value.
    EXPECT_EQ(size, 40u);
    EXPECT_FALSE(writable);
    EXPECT_EQ(unit->setProperty(kPropertyStreamFormat, kScopeInput, 0, working(44100, 2)), kPropertyNotWritableErr);
    // Setting the format the bus already has succeeds while initialized, because nothing would
    // change. The slice size below follows the same rule.
    EXPECT_EQ(unit->setProperty(kPropertyStreamFormat, kScopeInput, 0, working(48000, 2)), kNoErr);
    EXPECT_EQ(unit->setProperty(kPropertyMaximumFramesPerSlice, kScopeGlobal, 0, uint32_t(1024)),
              kPropertyNotWritableErr);
    EXPECT_EQ(unit->setProperty(kPropertyMaximumFramesPerSlice, kScopeGlobal, 0, uint32_t(512)), kNoErr);

    ASSERT_EQ(unit->uninitialize(), kNoErr);
    // One cleanup for one uninitialize, although initialize was called twice.
    EXPECT_EQ(unit->cleanups, 1);
    EXPECT_EQ(unit->setProperty(kPropertyStreamFormat, kScopeInput, 0, working(44100, 2)), kNoErr);
    // A slice of 0 frames is a bad value even now that the property can be written again.
    EXPECT_EQ(unit->setProperty(kPropertyMaximumFramesPerSlice, kScopeGlobal, 0, uint32_t(0)),
              kInvalidPropertyValueErr);
    EXPECT_EQ(unit->setProperty(kPropertyMaximumFramesPerSlice, kScopeGlobal, 0, uint32_t(1024)), kNoErr);
}

// The pair of channel counts is judged in initialize(), as both sides are known only then. Without
// a list the counts must be equal.
TEST(AUBaseTest, ChannelConfigurations)
{
    struct Row {
        const char *what;
        std::vector<ChannelInfo> infos;
        uint32_t in, out;
        OSStatus expected;
    };
    // -1 on one side takes any count there, -1 on both sides means any count as long as the two
    // are equal, and -2 on both means any combination. In the last row each side occurs in some
    // entry, so both formats can be set, but no entry has 1 in and 2 out together, so initialize()
    // fails.
    const Row rows[] = {
        {"none listed, equal", {}, 3, 3, kNoErr},
        {"none listed, different", {}, 1, 2, kFailedInitializationErr},
        {"-1/-1 equal", {{-1, -1}}, 4, 4, kNoErr},
        {"-1/-1 different", {{-1, -1}}, 1, 2, kFailedInitializationErr},
        {"any input, stereo out", {{-1, 2}}, 5, 2, kNoErr},
        {"mono in, any output", {{1, -1}}, 1, 6, kNoErr},
        {"-2/-2 anything", {{-2, -2}}, 1, 6, kNoErr},
        {"exact second entry", {{1, 1}, {1, 2}}, 1, 2, kNoErr},
        {"exact, none fits", {{1, 1}, {2, 2}}, 1, 2, kFailedInitializationErr},
    };
    // A new unit for each row, so an earlier format or initialization can't influence the result.
    for (const Row &r : rows) {
        auto unit = make<RampUnit>(1, 1);
        unit->channelInfo = r.infos;
        ASSERT_EQ(unit->setProperty(kPropertyStreamFormat, kScopeInput, 0, working(44100, r.in)), kNoErr) << r.what;
        ASSERT_EQ(unit->setProperty(kPropertyStreamFormat, kScopeOutput, 0, working(44100, r.out)), kNoErr) << r.what;
        EXPECT_EQ(unit->initialize(), r.expected) << r.what;
        EXPECT_EQ(unit->isInitialized(), r.expected == kNoErr) << r.what;
    }

    // A listed configuration limits each side when a format is set.
    auto stereoOnly = make<RampUnit>(1, 1);
    // With {2, 2} alone no entry has one input or three outputs, so each format is refused when it
    // is set, before initialize() could see the pair.
    stereoOnly->channelInfo = {{2, 2}};
    EXPECT_EQ(stereoOnly->setProperty(kPropertyStreamFormat, kScopeInput, 0, working(44100, 1)),
              kFormatNotSupportedErr);
    EXPECT_EQ(stereoOnly->setProperty(kPropertyStreamFormat, kScopeOutput, 0, working(44100, 3)),
              kFormatNotSupportedErr);
    std::vector<ChannelInfo> listed;
    ASSERT_EQ(getPropertyAs(*stereoOnly, kPropertySupportedNumChannels, kScopeGlobal, 0, listed), kNoErr);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].inChannels, 2);
    auto unlisted = make<RampUnit>(1, 1);
    PropertyValue v;
    // Without a list the property doesn't exist, which differs from an empty answer.
    EXPECT_EQ(unlisted->getProperty(kPropertySupportedNumChannels, kScopeGlobal, 0, v), kInvalidPropertyErr);
}

// Follows the element count from a unit with fixed buses to one whose buses can be added and
// removed, also while it is initialized.
TEST(AUBaseTest, BusCountWritability)
{
    auto fixed = make<RampUnit>(1, 1);
    EXPECT_EQ(fixed->setProperty(kPropertyElementCount, kScopeInput, 0, uint32_t(3)), kPropertyNotWritableErr);
    // Setting the count the scope already has is accepted, even where the count can't be changed.
    EXPECT_EQ(fixed->setProperty(kPropertyElementCount, kScopeInput, 0, uint32_t(1)), kNoErr);

    auto mixer = make<RampUnit>(1, 1);
    mixer->busCountWritable = true;
    // Set before the count grows, because the new buses are expected to take over this format;
    // input 3 is checked for it below.
    ASSERT_EQ(mixer->setProperty(kPropertyStreamFormat, kScopeInput, 0, working(32000, 1)), kNoErr);
    ASSERT_EQ(mixer->setProperty(kPropertyElementCount, kScopeInput, 0, uint32_t(4)), kNoErr);
    uint32_t count = 0;
    ASSERT_EQ(getPropertyAs(*mixer, kPropertyElementCount, kScopeInput, 0, count), kNoErr);
    EXPECT_EQ(count, 4u);
    VLAudioStreamDescription f;
    ASSERT_EQ(getPropertyAs(*mixer, kPropertyStreamFormat, kScopeInput, 3, f), kNoErr);
    EXPECT_EQ(f, working(32000, 1));
    EXPECT_EQ(mixer->setProperty(kPropertyElementCount, kScopeGlobal, 0, uint32_t(2)), kPropertyNotWritableErr);

    // New buses of an initialized unit get buffers: one can render through them.
    ASSERT_EQ(mixer->setProperty(kPropertyElementCount, kScopeOutput, 0, uint32_t(1)), kNoErr);
    // Mono, to match the mono inputs. The unit lists no configurations, so unequal counts would
    // make initialize() fail.
    ASSERT_EQ(mixer->setProperty(kPropertyStreamFormat, kScopeOutput, 0, working(32000, 1)), kNoErr);
    ASSERT_EQ(mixer->initialize(), kNoErr);
    // The count may change while the unit is initialized, unlike a format or the slice size.
    ASSERT_EQ(mixer->setProperty(kPropertyElementCount, kScopeOutput, 0, uint32_t(2)), kNoErr);
    ASSERT_NE(mixer->GetOutput(1), nullptr);
    EXPECT_TRUE(mixer->GetOutput(1)->hasMemory());
    ASSERT_EQ(mixer->setProperty(kPropertyElementCount, kScopeInput, 0, uint32_t(1)), kNoErr);
    // Going back to one bus removes the rest, and asking for a removed one gives null.
    EXPECT_EQ(mixer->GetInput(1), nullptr);
}

TEST(AUBaseTest, GlobalProperties)
{
    auto unit = make<RampUnit>(0, 1);
    double latency = 0;
    ASSERT_EQ(getPropertyAs(*unit, kPropertyLatency, kScopeGlobal, 0, latency), kNoErr);
    EXPECT_EQ(latency, 0.25);
    // Refused as read-only, whatever the value: the latency comes from the unit itself.
    EXPECT_EQ(unit->setProperty(kPropertyLatency, kScopeGlobal, 0, 1.0), kPropertyNotWritableErr);

    PropertyValue v;
    // The tail time property doesn't exist until the unit says it supports a tail. The same unit
    // answers once the switch below is on.
    EXPECT_EQ(unit->getProperty(kPropertyTailTime, kScopeGlobal, 0, v), kInvalidPropertyErr);
    unit->supportsTail = true;
    double tail = 0;
    ASSERT_EQ(getPropertyAs(*unit, kPropertyTailTime, kScopeGlobal, 0, tail), kNoErr);
    EXPECT_EQ(tail, 1.5);

    // Bypass belongs to effects. A plain unit reports an unknown property for reading and writing
    // alike, not a read-only one.
    EXPECT_EQ(unit->getProperty(kPropertyBypassEffect, kScopeGlobal, 0, v), kInvalidPropertyErr);
    EXPECT_EQ(unit->setProperty(kPropertyBypassEffect, kScopeGlobal, 0, uint32_t(1)), kInvalidPropertyErr);

    // A quality above 127 is limited, not refused. 0xFFFFFFFF must end at 127 as well; treated as
    // a signed number it would be -1 and end up at the wrong limit.
    const std::pair<uint32_t, uint32_t> qualities[] = {{0, 0}, {64, 64}, {127, 127}, {128, 127}, {0xFFFFFFFF, 127}};
    for (const auto &[set, expected] : qualities) {
        ASSERT_EQ(unit->setProperty(kPropertyRenderQuality, kScopeGlobal, 0, set), kNoErr);
        // Starts outside the valid range, so an answer that was never written can't pass for a
        // result.
        uint32_t q = 1000;
        ASSERT_EQ(getPropertyAs(*unit, kPropertyRenderQuality, kScopeGlobal, 0, q), kNoErr);
        EXPECT_EQ(q, expected) << set;
    }

    ASSERT_EQ(unit->setProperty(kPropertyElementName, kScopeOutput, 0, QStringLiteral("Main")), kNoErr);
    QString name;
    ASSERT_EQ(getPropertyAs(*unit, kPropertyElementName, kScopeOutput, 0, name), kNoErr);
    EXPECT_EQ(name, QStringLiteral("Main"));
    // The unit has a single output, so element 1 is missing. The element is what gets reported,
    // not the property.
    EXPECT_EQ(unit->getProperty(kPropertyElementName, kScopeOutput, 1, v), kInvalidElementErr);
    EXPECT_EQ(unit->getProperty(9999, kScopeGlobal, 0, v), kInvalidPropertyErr);
    EXPECT_EQ(unit->getProperty(kPropertyLatency, kScopePart, 0, v), kInvalidScopeErr);
}

// Saves the state of one instance, restores it into a second one of the same component, then tries
// states that must be refused without leaving a trace.
TEST(AUBaseTest, ClassInfoRoundTripAndRefusal)
{
    ComponentRegistry &registry = ComponentRegistry::shared();
    // Static, so the component is registered once per process even when the test is repeated. A
    // and B build identical units and differ only in their subtype.
    static Component *const a = registry.registerComponent(
        {kTypeGenerator, VLFourCC("zcla"), VLFourCC("Ztst"), 0, 0}, QStringLiteral("Zarvo Test: State A"),
        [](ComponentInstance *i) -> AudioUnit * { return new RampUnit(i, 1, 2); });
    static Component *const b = registry.registerComponent(
        {kTypeGenerator, VLFourCC("zclb"), VLFourCC("Ztst"), 0, 0}, QStringLiteral("Zarvo Test: State B"),
        [](ComponentInstance *i) -> AudioUnit * { return new RampUnit(i, 1, 2); });
    AudioUnit *first = nullptr, *second = nullptr, *other = nullptr;
    ASSERT_EQ(registry.openInstance(a, &first), kNoErr);
    ASSERT_EQ(registry.openInstance(a, &second), kNoErr);
    ASSERT_EQ(registry.openInstance(b, &other), kNoErr);

    ASSERT_EQ(first->setParameter(0, kScopeGlobal, 0, 0.125f, 0), kNoErr);
    ASSERT_EQ(first->setParameter(9, kScopeOutput, 1, -3.0f, 0), kNoErr);
    ASSERT_EQ(first->setParameter(4, kScopeInput, 0, 7.0f, 0), kNoErr);
    // The user preset's name goes into the state as its "name" entry and comes back as the present
    // preset of the second unit.
    ASSERT_EQ(first->setProperty(kPropertyPresentPreset, kScopeGlobal, 0, Preset{-1, QStringLiteral("Mine")}), kNoErr);
    QVariant state;
    ASSERT_EQ(getPropertyAs(*first, kPropertyClassInfo, kScopeGlobal, 0, state), kNoErr);
    const QVariantMap map = state.toMap();
    EXPECT_EQ(map.value("type").toLongLong(), qlonglong(kTypeGenerator));
    EXPECT_EQ(map.value("subtype").toLongLong(), qlonglong(VLFourCC("zcla")));
    EXPECT_EQ(map.value("version").toLongLong(), 0x00010203);
    EXPECT_EQ(map.value("name").toString(), QStringLiteral("Mine"));
    // One parameter each from the global, output and input scopes, so the state has to record
    // scope and element as well as ID.
    EXPECT_EQ(map.value("parameters").toList().size(), 3);

    // The second instance had no parameters set, so whatever is found in it below came from the
    // state.
    ASSERT_EQ(second->setProperty(kPropertyClassInfo, kScopeGlobal, 0, state), kNoErr);
    const struct {
        AudioUnitParameterID id;
        AudioUnitScope scope;
        AudioUnitElement element;
        float value;
    } expected[] = {{0, kScopeGlobal, 0, 0.125f}, {9, kScopeOutput, 1, -3.0f}, {4, kScopeInput, 0, 7.0f}};
    for (const auto &e : expected) {
        float v = 0;
        ASSERT_EQ(second->getParameter(e.id, e.scope, e.element, v), kNoErr) << e.id;
        EXPECT_EQ(v, e.value) << e.id;
    }
    Preset present;
    ASSERT_EQ(getPropertyAs(*second, kPropertyPresentPreset, kScopeGlobal, 0, present), kNoErr);
    EXPECT_EQ(present.presetName, QStringLiteral("Mine"));

    // Another unit's state, a state with a bad entry and a non-dictionary are refused
    // and change nothing.
    EXPECT_EQ(other->setProperty(kPropertyClassInfo, kScopeGlobal, 0, state), kInvalidPropertyValueErr);
    float v = 0;
    // Parameter 0 was never set in this unit. Had the foreign state been applied even partly, it
    // would exist now.
    EXPECT_EQ(other->getParameter(0, kScopeGlobal, 0, v), kInvalidParameterErr);
    QVariantMap broken = map;
    QVariantList params = broken.value("parameters").toList();
    params.append(QVariantMap{{"scope", 0}, {"element", 0}, {"id", 1}});   // no value
    broken.insert("parameters", params);
    // Moves the value away from the saved 0.125. The broken state begins with good entries, so if
    // they were applied before the bad one was found, 0.125 would be back.
    ASSERT_EQ(first->setParameter(0, kScopeGlobal, 0, 0.5f, 0), kNoErr);
    EXPECT_EQ(first->setProperty(kPropertyClassInfo, kScopeGlobal, 0, QVariant(broken)), kInvalidPropertyValueErr);
    ASSERT_EQ(first->getParameter(0, kScopeGlobal, 0, v), kNoErr);
    EXPECT_EQ(v, 0.5f);
    EXPECT_EQ(first->setProperty(kPropertyClassInfo, kScopeGlobal, 0, QVariant(QStringLiteral("x"))),
              kInvalidPropertyValueErr);
    // The state belongs to the unit as a whole, so only the global scope takes it.
    EXPECT_EQ(first->setProperty(kPropertyClassInfo, kScopeInput, 0, state), kInvalidScopeErr);

    // The units came from the registry, so they go back to it rather than being deleted here.
    for (AudioUnit *u : {first, second, other})
        EXPECT_EQ(registry.closeInstance(u), kNoErr);
}

TEST(AUBaseTest, Presets)
{
    auto unit = make<RampUnit>(0, 1);
    std::vector<Preset> presets;
    ASSERT_EQ(getPropertyAs(*unit, kPropertyFactoryPresets, kScopeGlobal, 0, presets), kNoErr);
    ASSERT_EQ(presets.size(), 2u);

    Preset present;
    ASSERT_EQ(getPropertyAs(*unit, kPropertyPresentPreset, kScopeGlobal, 0, present), kNoErr);
    // Number -1 stands for a preset that isn't from the factory list, and a new unit starts with
    // it.
    EXPECT_EQ(present.presetNumber, -1);

    // Only the number counts for a factory preset. The empty name is replaced by "Hard" from the
    // unit's own list.
    ASSERT_EQ(unit->setProperty(kPropertyPresentPreset, kScopeGlobal, 0, Preset{1, {}}), kNoErr);
    ASSERT_EQ(getPropertyAs(*unit, kPropertyPresentPreset, kScopeGlobal, 0, present), kNoErr);
    EXPECT_EQ(present.presetNumber, 1);
    EXPECT_EQ(present.presetName, QStringLiteral("Hard"));
    EXPECT_EQ(unit->Globals()->GetParameter(0), 0.9f);

    // A user name changes the name only.
    ASSERT_EQ(unit->setProperty(kPropertyPresentPreset, kScopeGlobal, 0, Preset{-1, QStringLiteral("Lead")}),
              kNoErr);
    ASSERT_EQ(getPropertyAs(*unit, kPropertyPresentPreset, kScopeGlobal, 0, present), kNoErr);
    EXPECT_EQ(present.presetNumber, -1);
    EXPECT_EQ(present.presetName, QStringLiteral("Lead"));
    // Still the value of preset 1: naming a user preset doesn't reset any parameter.
    EXPECT_EQ(unit->Globals()->GetParameter(0), 0.9f);

    // Neither 5, past the end of the list, nor -2 is a preset. After both refusals the present
    // preset is still "Lead".
    EXPECT_EQ(unit->setProperty(kPropertyPresentPreset, kScopeGlobal, 0, Preset{5, {}}), kInvalidPropertyValueErr);
    EXPECT_EQ(unit->setProperty(kPropertyPresentPreset, kScopeGlobal, 0, Preset{-2, {}}), kInvalidPropertyValueErr);
    ASSERT_EQ(getPropertyAs(*unit, kPropertyPresentPreset, kScopeGlobal, 0, present), kNoErr);
    EXPECT_EQ(present.presetName, QStringLiteral("Lead"));
}

// Whether the caller's records have data pointers decides if it gets the unit's memory or a copy
// in its own.
TEST(AUBaseTest, RenderHandsOverOrCopies)
{
    auto unit = make<RampUnit>(0, 1);
    ASSERT_EQ(unit->setProperty(kPropertyMaximumFramesPerSlice, kScopeGlobal, 0, uint32_t(256)), kNoErr);

    CallerBuffers early(2, 64, true);
    uint32_t flags = 0;
    // An uninitialized unit refuses to render even though the buffers are fine.
    EXPECT_EQ(unit->render(&flags, at(0), 0, 64, early.list), kUninitializedErr);
    ASSERT_EQ(unit->initialize(), kNoErr);

    // Null data: the caller gets pointers to the unit's memory.
    CallerBuffers pointers(2, 64, false);
    ASSERT_EQ(unit->render(&flags, at(100), 0, 64, pointers.list), kNoErr);
    ASSERT_NE(pointers.list.channel(1), nullptr);
    EXPECT_EQ(pointers.list.channel(0), unit->GetOutput(0)->GetChannelData(0));
    // The size is filled in along with the pointer, in bytes: 64 frames of 4 bytes.
    EXPECT_EQ(pointers.list.buffers[1].dataByteSize, 64u * 4);
    EXPECT_EQ(pointers.list.channel(0)[0], 100.0f);
    EXPECT_EQ(pointers.list.channel(1)[63], 1163.0f);

    // Own data: copied, nothing beyond the frames rendered touched.
    CallerBuffers copies(2, 128, true);
    ASSERT_EQ(unit->render(&flags, at(0), 0, 100, copies.list), kNoErr);
    EXPECT_EQ(copies.list.channel(0)[99], 99.0f);
    EXPECT_EQ(copies.list.channel(1)[0], 1000.0f);
    // With 100 frames rendered into room for 128, index 99 is the last one written and index 100
    // still has the marker.
    EXPECT_EQ(copies.memory[0][100], -7.0f);
    // The caller's own pointers stay in its records; they are not swapped for the unit's.
    EXPECT_NE(copies.list.channel(0), unit->GetOutput(0)->GetChannelData(0));

    CallerBuffers small(2, 16, true);
    // 32 frames don't fit into buffers of 16, so the call is refused rather than cut short.
    EXPECT_EQ(unit->render(&flags, at(0), 0, 32, small.list), kParamErr);
    CallerBuffers mono(1, 16, false);
    // One buffer for a two-channel output is refused, even with null data where nothing would have
    // to be copied.
    EXPECT_EQ(unit->render(&flags, at(0), 0, 16, mono.list), kParamErr);
    CallerBuffers large(2, 512, true);
    // The buffers would hold 512 frames, so the limit of 256 per slice is what refuses 257.
    EXPECT_EQ(unit->render(&flags, at(0), 0, 257, large.list), kTooManyFramesToProcessErr);
    EXPECT_EQ(unit->render(&flags, at(0), 1, 16, large.list), kInvalidElementErr);
}

namespace {

// The two vectors grow together: entry i of each describes the same notification.
struct NotifyLog {
    std::vector<uint32_t> flags;
    std::vector<bool> sawData;
    static OSStatus record(void *refCon, uint32_t *ioActionFlags, const TimeStamp *, uint32_t, uint32_t,
                           AudioBufferList *ioData)
    {
        auto *log = static_cast<NotifyLog *>(refCon);
        log->flags.push_back(*ioActionFlags);
        // With null-data records this tells the phases apart: there is no memory before the
        // render, and the unit's own after it.
        log->sawData.push_back(ioData && ioData->channel(0) != nullptr);
        return kNoErr;
    }
};

} // namespace

// Each render gives one notification before and one after, also when it fails. The second then
// carries the error bit in addition.
TEST(AUBaseTest, PostRenderNotificationRunsAfterAFailingRender)
{
    auto unit = make<RampUnit>(0, 1);
    ASSERT_EQ(unit->initialize(), kNoErr);
    NotifyLog log;
    ASSERT_EQ(unit->addRenderNotify(&NotifyLog::record, &log), kNoErr);
    ASSERT_EQ(unit->addRenderNotify(&NotifyLog::record, &log), kNoErr);   // the same pair is one entry

    CallerBuffers buffers(2, 32, false);
    uint32_t flags = 0;
    ASSERT_EQ(unit->render(&flags, at(0), 0, 32, buffers.list), kNoErr);
    ASSERT_EQ(log.flags.size(), 2u);
    EXPECT_EQ(log.flags[0], kRenderPreRender);
    EXPECT_EQ(log.flags[1], kRenderPostRender);
    EXPECT_FALSE(log.sawData[0]);
    EXPECT_TRUE(log.sawData[1]);

    unit->renderStatus = -12345;
    // Empties the log without moving it, so the address the unit was given as refCon remains
    // valid.
    log = {};
    CallerBuffers again(2, 32, false);
    // The unit's own status reaches the caller unchanged.
    EXPECT_EQ(unit->render(&flags, at(0), 0, 32, again.list), -12345);
    ASSERT_EQ(log.flags.size(), 2u);
    EXPECT_EQ(log.flags[1], kRenderPostRender | kRenderPostRenderError);
    uint32_t last = 0;
    ASSERT_EQ(getPropertyAs(*unit, kPropertyLastRenderError, kScopeGlobal, 0, last), kNoErr);
    // The property is unsigned, so the negative status has to be cast back for the comparison.
    EXPECT_EQ(int32_t(last), -12345);

    // Checks made before the unit renders fail the same way.
    log = {};
    EXPECT_EQ(unit->render(&flags, at(0), 0, AUBase::kDefaultMaxFramesPerSlice + 1, again.list),
              kTooManyFramesToProcessErr);
    ASSERT_EQ(log.flags.size(), 2u);
    EXPECT_EQ(log.flags[1], kRenderPostRender | kRenderPostRenderError);

    ASSERT_EQ(unit->removeRenderNotify(&NotifyLog::record, &log), kNoErr);
    log = {};
    unit->renderStatus = kNoErr;
    // The pair was added twice, yet one removal silences it, since it was a single entry.
    ASSERT_EQ(unit->render(&flags, at(0), 0, 32, again.list), kNoErr);
    EXPECT_TRUE(log.flags.empty());
}

TEST(AUBaseTest, RenderNotificationSlotsAreBounded)
{
    auto unit = make<RampUnit>(0, 1);
    // One log more than there are slots. The extra one is first refused, then gets the slot that
    // is freed below.
    std::vector<NotifyLog> logs(AudioUnit::kMaxRenderNotifications + 1);
    for (int i = 0; i < AudioUnit::kMaxRenderNotifications; ++i)
        ASSERT_EQ(unit->addRenderNotify(&NotifyLog::record, &logs[i]), kNoErr);
    EXPECT_NE(unit->addRenderNotify(&NotifyLog::record, &logs.back()), kNoErr);
    // A slot in the middle is freed, not the last one, and it can be used again.
    ASSERT_EQ(unit->removeRenderNotify(&NotifyLog::record, &logs[3]), kNoErr);
    EXPECT_EQ(unit->addRenderNotify(&NotifyLog::record, &logs.back()), kNoErr);
    ASSERT_EQ(unit->initialize(), kNoErr);
    CallerBuffers buffers(2, 8, false);
    uint32_t flags = 0;
    ASSERT_EQ(unit->render(&flags, at(0), 0, 8, buffers.list), kNoErr);
    EXPECT_TRUE(logs[3].flags.empty());
    // Two entries are the pre-render and the post-render call of the one render.
    EXPECT_EQ(logs.back().flags.size(), 2u);
    EXPECT_EQ(logs[0].flags.size(), 2u);
}

namespace {

// A notification that removes itself the first time it runs (a one-shot).
struct OneShot {
    // Needed because the callback receives only refCon, and removal has to go through the unit.
    AudioUnit *unit = nullptr;
    int calls = 0;
    static OSStatus fire(void *refCon, uint32_t *, const TimeStamp *, uint32_t, uint32_t, AudioBufferList *)
    {
        auto *self = static_cast<OneShot *>(refCon);
        ++self->calls;
        // The removal happens while the unit is still going through its notifications, and its
        // status becomes the callback's own.
        return self->unit->removeRenderNotify(&OneShot::fire, self);
    }
};

} // namespace

TEST(AUBaseTest, NotificationRemovesItselfFromInside)
{
    // Removal waits for renders inside the notification, but not for its own: this returns.
    auto unit = make<RampUnit>(0, 1);
    ASSERT_EQ(unit->initialize(), kNoErr);
    OneShot shot{unit.get()};
    ASSERT_EQ(unit->addRenderNotify(&OneShot::fire, &shot), kNoErr);
    CallerBuffers buffers(2, 8, false);
    uint32_t flags = 0;
    ASSERT_EQ(unit->render(&flags, at(0), 0, 8, buffers.list), kNoErr);
    ASSERT_EQ(unit->render(&flags, at(8), 0, 8, buffers.list), kNoErr);
    // One call in two renders. The entry leaves before the render, so even the post-render call of
    // that same first render doesn't reach it.
    EXPECT_EQ(shot.calls, 1);
}

namespace {

// Feeds recognisable samples and notes how it was called. The bus starts as 99, so that a call for
// bus 0 can be told from no call.
struct CallbackFeed {
    uint32_t bus = 99;
    uint32_t frames = 0;
    bool hadMemory = false;
    static OSStatus feed(void *refCon, uint32_t *, const TimeStamp *ts, uint32_t bus, uint32_t frames,
                         AudioBufferList *ioData)
    {
        auto *f = static_cast<CallbackFeed *>(refCon);
        f->bus = bus;
        f->frames = frames;
        // Shows whether the unit passed buffers to fill or records with null data.
        f->hadMemory = ioData->channel(0) != nullptr;
        // Time plus frame plus 10 per channel: at time 5, frame 3 of channel 0 is 8 and frame 0 of
        // channel 1 is 15.
        for (uint32_t c = 0; c < ioData->numberBuffers; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                ioData->channel(c)[i] = float(ts->sampleTime) + float(i) + 10.0f * float(c);
        return kNoErr;
    }
};

} // namespace

// An input can be fed by a callback or by another unit. Both are tried with and without in-place
// processing, and the samples must be the same either way.
TEST(AUEffectBaseTest, PullsThroughCallbackAndConnection)
{
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "separate output");
        // Callback: the input element's own memory is handed to the callback.
        auto gain = make<GainUnit>(inPlace);
        CallbackFeed feed;
        ASSERT_EQ(gain->setProperty(kPropertySetRenderCallback, kScopeInput, 0,
                                    RenderCallbackStruct{&CallbackFeed::feed, &feed}),
                  kNoErr);
        ASSERT_EQ(gain->initialize(), kNoErr);
        CallerBuffers out(2, 32, false);
        uint32_t flags = 0;
        ASSERT_EQ(gain->render(&flags, at(5), 0, 32, out.list), kNoErr);
        EXPECT_TRUE(feed.hadMemory);
        EXPECT_EQ(feed.bus, 0u);
        EXPECT_EQ(feed.frames, 32u);
        // The callback's values, 8 and 15, times the default gain of 2.
        EXPECT_EQ(out.list.channel(0)[3], 2.0f * 8.0f);
        EXPECT_EQ(out.list.channel(1)[0], 2.0f * 15.0f);
        // In place, the caller is handed the memory the callback filled. Otherwise the output has
        // memory of its own.
        EXPECT_EQ(out.list.channel(0) == gain->GetInput(0)->GetChannelData(0), inPlace);

        // Connection: the upstream renders into its own memory (null-data records).
        auto source = make<RampUnit>(0, 1);
        ASSERT_EQ(source->initialize(), kNoErr);
        auto chained = make<GainUnit>(inPlace);
        // Joins output 0 of the source to input 0. The source is declared before the effect and so
        // is destroyed after it.
        ASSERT_EQ(chained->setProperty(kPropertyMakeConnection, kScopeInput, 0, Connection{source.get(), 0, 0}),
                  kNoErr);
        ASSERT_EQ(chained->initialize(), kNoErr);
        // A connected input uses the upstream unit's memory, so it has none of its own.
        EXPECT_FALSE(chained->GetInput(0)->hasMemory());
        CallerBuffers copy(2, 16, true);
        ASSERT_EQ(chained->render(&flags, at(0), 0, 16, copy.list), kNoErr);
        EXPECT_EQ(chained->GetInput(0)->GetChannelData(0), source->GetOutput(0)->GetChannelData(0));
        // Frame 15 of channel 0 is 15, doubled to 30. Frame 1 of channel 1 is 1001, doubled to
        // 2002.
        EXPECT_EQ(copy.list.channel(0)[15], 30.0f);
        EXPECT_EQ(copy.list.channel(1)[1], 2002.0f);
        ASSERT_EQ(chained->uninitialize(), kNoErr);
    }
}

// What an effect does when it has no processing to do, no input to pull, or inputs and outputs
// that don't match.
TEST(AUEffectBaseTest, BypassUnconnectedAndChannelMismatch)
{
    auto gain = make<GainUnit>();
    CallbackFeed feed;
    ASSERT_EQ(gain->setProperty(kPropertySetRenderCallback, kScopeInput, 0,
                                RenderCallbackStruct{&CallbackFeed::feed, &feed}),
              kNoErr);
    ASSERT_EQ(gain->setProperty(kPropertyBypassEffect, kScopeGlobal, 0, uint32_t(1)), kNoErr);
    uint32_t bypass = 0;
    ASSERT_EQ(getPropertyAs(*gain, kPropertyBypassEffect, kScopeGlobal, 0, bypass), kNoErr);
    EXPECT_EQ(bypass, 1u);
    ASSERT_EQ(gain->initialize(), kNoErr);
    CallerBuffers out(2, 8, true);
    uint32_t flags = 0;
    ASSERT_EQ(gain->render(&flags, at(0), 0, 8, out.list), kNoErr);
    EXPECT_EQ(gain->processed, 0);
    // The input passes through unscaled: 0 + 7 + 10 = 17, where the gain would have made it 34.
    EXPECT_EQ(out.list.channel(1)[7], 17.0f);

    auto alone = make<GainUnit>();
    ASSERT_EQ(alone->initialize(), kNoErr);
    // An input with neither a callback nor a connection doesn't prevent initialize(). The error
    // comes with the first render.
    EXPECT_EQ(alone->render(&flags, at(0), 0, 8, out.list), kNoConnectionErr);

    auto mismatched = make<GainUnit>();
    // One input channel against the default two outputs; an effect without listed configurations
    // needs equal counts.
    ASSERT_EQ(mismatched->setProperty(kPropertyStreamFormat, kScopeInput, 0, working(44100, 1)), kNoErr);
    EXPECT_EQ(mismatched->initialize(), kFailedInitializationErr);

    uint32_t inPlace = 7;
    // The property is answered by a unit that failed to initialize, and it can still be changed.
    ASSERT_EQ(getPropertyAs(*mismatched, kPropertyInPlaceProcessing, kScopeGlobal, 0, inPlace), kNoErr);
    EXPECT_EQ(inPlace, 1u);
    ASSERT_EQ(mismatched->setProperty(kPropertyInPlaceProcessing, kScopeGlobal, 0, uint32_t(0)), kNoErr);
    EXPECT_FALSE(mismatched->ProcessesInPlace());
}

namespace {

// What one listener call reported; the element is left out.
struct Heard {
    AudioUnit *unit;
    AudioUnitParameterID id;
    AudioUnitScope scope;
    float value;
};

// Appends to the vector passed as refCon, so each vector is the record of one listener.
void hear(void *refCon, AudioUnit *unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
          float value)
{
    static_cast<std::vector<Heard> *>(refCon)->push_back({unit, id, scope, value});
}

} // namespace

// Listeners are told by ParameterListeners::set() and notify(). One can listen to a single unit,
// or to all of them by giving null.
TEST(ParameterListenersTest, SetNotifiesTheUnitsListenersOnce)
{
    auto a = make<RampUnit>(0, 1);
    auto b = make<RampUnit>(0, 1);
    std::vector<Heard> ofA, ofAll;
    ParameterListeners::add(&hear, &ofA, a.get());
    // The same function, refCon and unit again make no second entry, otherwise each change to a
    // would be heard twice.
    ParameterListeners::add(&hear, &ofA, a.get());
    ParameterListeners::add(&hear, &ofAll, nullptr);

    ASSERT_EQ(ParameterListeners::set(*a, 5, kScopeGlobal, 0, 0.25f), kNoErr);
    ASSERT_EQ(ParameterListeners::set(*b, 6, kScopeOutput, 0, 0.5f), kNoErr);
    // A failed set tells nobody, which is why the counts below leave it out.
    EXPECT_EQ(ParameterListeners::set(*b, 6, kScopeOutput, 9, 0.5f), kInvalidElementErr);
    ParameterListeners::notify(*a, kAnyParameter, kScopeGlobal, 0);
    ASSERT_EQ(ofA.size(), 2u);
    EXPECT_EQ(ofA[0].id, 5u);
    EXPECT_EQ(ofA[0].value, 0.25f);
    EXPECT_EQ(ofA[1].id, kAnyParameter);
    // kAnyParameter names no single parameter, so there is no value to read and 0 is passed.
    EXPECT_EQ(ofA[1].value, 0.0f);
    // The listener for all units hears the change to a, the change to b and the general notice, in
    // that order.
    ASSERT_EQ(ofAll.size(), 3u);
    EXPECT_EQ(ofAll[1].unit, b.get());
    EXPECT_EQ(ofAll[1].scope, kScopeOutput);

    // Restoring a state tells the listeners that everything changed.
    ofA.clear();
    QVariant state;
    ASSERT_EQ(getPropertyAs(*a, kPropertyClassInfo, kScopeGlobal, 0, state), kNoErr);
    ASSERT_EQ(a->setProperty(kPropertyClassInfo, kScopeGlobal, 0, state), kNoErr);
    // One general notice for the whole state, not one for each parameter in it.
    ASSERT_EQ(ofA.size(), 1u);
    EXPECT_EQ(ofA[0].id, kAnyParameter);

    // Removal needs the same three arguments as the registration. Both vectors are locals, so
    // their listeners must be gone before the test ends.
    ParameterListeners::remove(&hear, &ofA, a.get());
    ParameterListeners::remove(&hear, &ofAll, nullptr);
    ofA.clear();
    ASSERT_EQ(ParameterListeners::set(*a, 5, kScopeGlobal, 0, 1.0f), kNoErr);
    EXPECT_TRUE(ofA.empty());
}

// ---------------------------------------------------------------------------
// Concurrency (runs under the thread sanitizer).

namespace {

// Used both to register the component and to look it up again.
const ComponentDescription kThreadsRamp{kTypeGenerator, VLFourCC("zthr"), VLFourCC("Ztst"), 0, 0};
const ComponentDescription kThreadsGain{kTypeEffect, VLFourCC("zthg"), VLFourCC("Ztst"), 0, 0};

// Registration goes through call_once, so calling this repeatedly, or from several threads, adds
// the components once.
void registerThreadUnits()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ComponentRegistry::shared().registerComponent(kThreadsRamp, QStringLiteral("Zarvo Test: Threads Ramp"),
                                                      &AUComponentEntry<RampUnit>);
        ComponentRegistry::shared().registerComponent(
            kThreadsGain, QStringLiteral("Zarvo Test: Threads Gain"),
            [](ComponentInstance *i) -> AudioUnit * { return new GainUnit(i); });
    });
}

} // namespace

// The threads share only the registry. Each opens, connects, renders and closes its own pair of
// units.
TEST(AudioUnitThreadsTest, UnitsOpenRenderAndCloseOnTwoThreads)
{
    // Done before the threads start, so the lookups find both components from the first round on.
    registerThreadUnits();
    ComponentRegistry &registry = ComponentRegistry::shared();
    // Failures are counted and checked after the joins, which lets a thread go on with its rounds
    // after one of them.
    std::atomic<int> failures{0};
    const auto work = [&] {
        for (int round = 0; round < 40; ++round) {
            AudioUnit *ramp = nullptr, *gain = nullptr;
            if (registry.openInstance(registry.findNextComponent(nullptr, kThreadsRamp), &ramp) != kNoErr ||
                registry.openInstance(registry.findNextComponent(nullptr, kThreadsGain), &gain) != kNoErr) {
                ++failures;
                registry.closeInstance(ramp);
                continue;
            }
            if (gain->setProperty(kPropertyMakeConnection, kScopeInput, 0, Connection{ramp, 0, 0}) != kNoErr ||
                ramp->initialize() != kNoErr || gain->initialize() != kNoErr)
                ++failures;
            // Null-data records: after the first render they hold pointers to the unit's memory,
            // and the later slices reuse the same records.
            CallerBuffers out(2, 64, false);
            uint32_t flags = 0;
            // Successive slices begin 64 frames apart. Frame 1 of slice 2 is 129, so the doubled
            // sample must be 258.
            for (int slice = 0; slice < 4; ++slice)
                if (gain->render(&flags, at(slice * 64.0), 0, 64, out.list) != kNoErr ||
                    out.list.channel(0)[1] != 2.0f * float(slice * 64 + 1))
                    ++failures;
            // The gain pulls from the ramp, so it is closed first.
            registry.closeInstance(gain);
            registry.closeInstance(ramp);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

// The main thread changes parameters and notifications for as long as the renderer runs its 3000
// slices.
TEST(AudioUnitThreadsTest, ParametersAndNotificationsChangeWhileRendering)
{
    auto unit = make<RampUnit>(0, 1);
    ASSERT_EQ(unit->initialize(), kNoErr);
    std::atomic<bool> done{false};
    std::atomic<int> badSamples{0};
    std::thread renderer([&] {
        CallerBuffers out(2, 32, false);
        uint32_t flags = 0;
        for (int i = 0; i < 3000; ++i) {
            if (unit->render(&flags, at(0), 0, 32, out.list) != kNoErr)
                ++badSamples;
            // Every sample of a slice carries the offset the slice read: never a torn mix.
            const float offset = out.list.channel(0)[0];
            // Slices are rendered at time 0, so frame 0 of channel 0 is the offset alone. The main
            // thread sets only 0, 1 and 2, and 0 also stands for not set yet.
            if (offset != 0.0f && offset != 1.0f && offset != 2.0f)
                ++badSamples;
        }
        // Set when the renderer has finished, which is what ends the loop on the main thread.
        done = true;
    });
    NotifyLog log;
    int i = 0;
    while (!done) {
        unit->setParameter(0, kScopeGlobal, 0, float(i % 3), 0);
        // Fifty different IDs, 100 to 149. The first pass adds them while renders read the store,
        // later passes update them.
        unit->setParameter(100 + (i % 50), kScopeOutput, 0, float(i), 0);   // new IDs grow the store
        // Even rounds add the notification and odd ones remove it, so the list keeps changing
        // under the renderer.
        if (i % 2 == 0)
            unit->addRenderNotify(&NotifyLog::record, &log);
        else
            unit->removeRenderNotify(&NotifyLog::record, &log);
        ++i;
    }
    renderer.join();
    // The loop may have ended on an even round with the pair still in the list, so it is removed
    // here in any case.
    unit->removeRenderNotify(&NotifyLog::record, &log);
    EXPECT_EQ(badSamples.load(), 0);
}

namespace {

// A notification that works in its refCon's memory for a while on every call.
struct Dweller {
    // Atomic because the thread that removes the notification reads it while a render increments
    // it. The scratch array is deliberately plain.
    std::atomic<int> calls{0};
    std::array<int, 64> scratch{};
    static OSStatus notify(void *refCon, uint32_t *, const TimeStamp *, uint32_t, uint32_t, AudioBufferList *)
    {
        auto *self = static_cast<Dweller *>(refCon);
        // Counted before the long work, so a waiting thread sees the call as soon as it begins and
        // tends to remove the entry in the middle of it.
        self->calls.fetch_add(1);
        // Plain writes: ASan sees them land in freed memory, TSan sees them race the free.
        for (int round = 0; round < 20; ++round)
            for (int &v : self->scratch)
                v += round;
        return kNoErr;
    }
};

// Adds the dweller, lets renders call it `calls` times, then removes it (most likely while a
// render is inside it).
void callThenRemove(AudioUnit &unit, Dweller &dweller, int calls)
{
    ASSERT_EQ(unit.addRenderNotify(&Dweller::notify, &dweller), kNoErr);
    // Ends only when renders are running, so a RenderLoop must be active on the unit before this
    // is called.
    while (dweller.calls.load() < calls)
        std::this_thread::yield();
    ASSERT_EQ(unit.removeRenderNotify(&Dweller::notify, &dweller), kNoErr);
}

// Renders unit output 0 in a loop on a thread of its own until destroyed.
class RenderLoop {
public:
    // The thread starts inside the initializer and uses the unit until the destructor has joined
    // it, so the unit must outlive this object.
    explicit RenderLoop(AudioUnit &unit)
        : m_thread([this, &unit] {
              CallerBuffers out(2, 32, false);
              uint32_t flags = 0;
              while (!m_done.load())
                  unit.render(&flags, at(0), 0, 32, out.list);
          })
    {
    }
    ~RenderLoop()
    {
        // The flag has to be set before the join, or the loop would never end and the join would
        // wait forever.
        m_done = true;
        m_thread.join();
    }

private:
    // Declared before the thread because members are initialized in this order: the thread reads
    // the flag as soon as it starts.
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Adds and removes a notification pair from the render thread, on every call.
struct Churner {
    AudioUnit *unit = nullptr;
    static OSStatus churn(void *refCon, uint32_t *, const TimeStamp *, uint32_t, uint32_t, AudioBufferList *)
    {
        auto *self = static_cast<Churner *>(refCon);
        // Uses idle rather than churn, so the pair added and removed here is not the entry that is
        // running at the moment.
        self->unit->addRenderNotify(&Churner::idle, self);
        self->unit->removeRenderNotify(&Churner::idle, self);
        return kNoErr;
    }
    // Does nothing; it exists to give the list an entry that comes and goes.
    static OSStatus idle(void *, uint32_t *, const TimeStamp *, uint32_t, uint32_t, AudioBufferList *) { return kNoErr; }
};

} // namespace

// Once removeRenderNotify() has returned, no render may still be inside the callback or enter it
// again, so the caller is free to release the memory at once.
TEST(AUBaseThreadsTest, RefConMayBeFreedAsSoonAsRemoveReturns)
{
    auto unit = make<RampUnit>(0, 1);
    ASSERT_EQ(unit->initialize(), kNoErr);
    // Declared after the unit, so it is destroyed first and the rendering ends while the unit
    // still exists.
    RenderLoop loop(*unit);
    for (int i = 0; i < 300; ++i) {
        auto dweller = std::make_unique<Dweller>();
        // Two calls before the removal show that the entry was really in use.
        callThenRemove(*unit, *dweller, 2);
        // Taken after the removal. The yield gives the render thread a chance to call once more,
        // and a count that moved would show it.
        const int calls = dweller->calls.load();
        std::this_thread::yield();
        EXPECT_EQ(dweller->calls.load(), calls) << "called after its removal";
        // Frees the memory while renders continue, so a late access would hit a freed block.
        dweller.reset();
    }
}

TEST(AUBaseThreadsTest, RemoveDoesNotBlockNotificationsThatChangeTheList)
{
    // A notification that adds and removes while another thread's removal waits for the
    // same render: neither may wait for the other.
    auto unit = make<RampUnit>(0, 1);
    ASSERT_EQ(unit->initialize(), kNoErr);
    Churner churner{unit.get()};
    // Stays registered through all 300 rounds, so nearly any render can change the list while the
    // main thread is removing a dweller.
    ASSERT_EQ(unit->addRenderNotify(&Churner::churn, &churner), kNoErr);
    RenderLoop loop(*unit);
    for (int i = 0; i < 300; ++i) {
        // On the stack and gone at the end of each round, so this too relies on the removal having
        // waited.
        Dweller dweller;
        callThenRemove(*unit, dweller, 1);
    }
    // Removed while the loop is still rendering. The churner was declared before the loop and so
    // outlives its thread.
    ASSERT_EQ(unit->removeRenderNotify(&Churner::churn, &churner), kNoErr);
}
