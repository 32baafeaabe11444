/*
 * Lays edit blocks over raw sample files in a temporary folder and compares what they add to a
 * buffer with what is due. The expected samples come from a per-frame model that shares no code
 * with the block, or from sox's decode of the same bytes. A case is a BlockSetup: makeBlock turns
 * it into a block, modelRender into the expected output, and both start from the same prefill,
 * since rendering adds to the buffer. Others send the fields through the property list and the
 * typed-stream archive, and the last one renders while another thread changes the block.
 */
#include "VLEditBlock.h"

#include "VLAudioStreamDescription.h"
#include "VLConverter.h"
#include "VLDefaults.h"
#include "VLError.h"
#include "VLPropertyList.h"
#include "VLTypedStream.h"
#include "OracleDecode.h"
#include "ZarvoTest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- Fixtures -----------------------------------------------------------------------------

// Header and trailer values that must never be heard: a block reads only [0, sourceEnd).
constexpr float kHeaderValue = 999.0f;
constexpr float kTrailerValue = 777.0f;
constexpr int kHeaderFrames = 4;
constexpr uint32_t kRampFrames = 2000;

QString fixtureDir()
{
    static const QString dir = ZarvoTest::makeTempDir(QStringLiteral("editblock"));
    return dir;
}

QByteArray floatBytes(const std::vector<float> &v)
{
    // Takes the floats in the host's byte order, which has to be little-endian to match the format
    // that floatLE() declares.
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size() * sizeof(float)));
}

// Mono little-endian float file: a header of kHeaderValue, then `data`, then a trailer.
QString writeMonoFloatFile(const QString &name, const std::vector<float> &data)
{
    std::vector<float> all(kHeaderFrames, kHeaderValue);
    all.insert(all.end(), data.begin(), data.end());
    // The trailer follows the last data frame directly: reading one frame past a ramp of 2000
    // gives 777 instead of the silence that is due.
    all.insert(all.end(), 4, kTrailerValue);
    const QString path = fixtureDir() + QLatin1Char('/') + name;
    ZarvoTest::writeFile(path, floatBytes(all));
    return path;
}

// Source frame i holds i + 1: every value exact and different.
const std::vector<float> &rampData()
{
    static const std::vector<float> data = [] {
        std::vector<float> v(kRampFrames);
        for (uint32_t i = 0; i < kRampFrames; ++i)
            v[i] = float(i + 1);
        return v;
    }();
    return data;
}

QString rampPath()
{
    static const QString path = writeMonoFloatFile(QStringLiteral("ramp.raw"), rampData());
    return path;
}

// With every source sample at 1 the output is the fade's gain itself.
QString onesPath()
{
    static const QString path = writeMonoFloatFile(QStringLiteral("ones.raw"), std::vector<float>(kRampFrames, 1.0f));
    return path;
}

VLAudioStreamDescription floatLE(uint32_t channels = 1)
{
    return VLAudioStreamDescription(44100.0, channels, VLAudioFormatLinearPCM, 32, VLAudioFormatFlagIsFloat);
}

std::shared_ptr<VLConverter> converterFor(const VLAudioStreamDescription &source)
{
    // The block decodes one channel at a time: a mono converter of the source encoding.
    VLAudioStreamDescription in = source;
    in.setChannels(1);
    VLError error;
    auto c = VLConverter::createWithSourceFormat(in, VLAudioStreamDescription::descriptionWithRate(in.rate(), 1), &error);
    // Only a non-fatal check can be used in a function that returns a value; a null converter is
    // passed on, and the renders then leave the buffer as it was.
    EXPECT_TRUE(c) << error.description().toStdString();
    return c;
}

// Puts source frame sourceLocation under timeline frame location. The channel count must be set,
// because a new block has 0 and then renders nothing; the source end, in frames, is counted after
// the header that the offset, in bytes, steps over.
std::shared_ptr<VLEditBlock> blockOver(const QString &path, uint32_t location, uint32_t length, uint64_t sourceLocation,
                                       uint64_t sourceEnd = kRampFrames)
{
    auto b = VLEditBlock::editBlock();
    b->setSourcePath(path);
    b->setSourceTotalChannels(1);
    b->setSourceOffset(kHeaderFrames * sizeof(float));
    b->setSourceEnd(sourceEnd);
    b->setSourceLocation(sourceLocation);
    b->setSampleRange({location, length});
    b->setOriginalRange({location, length});
    return b;
}

// Index 0 of the result is timeline frame range.location. fillBuffer adds to what the buffer
// holds, so a prefill other than 0 tells a mix from an overwrite, and a failed render gives the
// prefill back.
std::vector<float> render(VLEditBlock &b, VLSampleRange range, VLConverter *converter, float prefill = 0.0f)
{
    std::vector<float> buffer(range.length, prefill);
    b.fillBuffer(buffer.data(), range, converter);
    return buffer;
}

// --- An independent per-frame model of what a block plays --------------------------------

struct BlockSetup {
    // The default block plays timeline frames 100 to 149 from source frames 500 to 549, that is
    // the values 501 to 550, with every effect neutral and the choke range open over the whole
    // timeline.
    uint32_t location = 100, length = 50;
    uint32_t startFadeLength = 0, startFadeType = 0;
    uint32_t endFadeLength = 0, endFadeType = 0;
    float gain = 1.0f;
    bool invert = false, reverse = false, effects = true, active = true;
    int64_t sourceLocation = 500;
    uint64_t sourceEnd = kRampFrames;
    VLSampleRange choke{0, 0xFFFFFFFFu};
};

std::shared_ptr<VLEditBlock> makeBlock(const BlockSetup &s)
{
    auto b = blockOver(rampPath(), s.location, s.length, uint64_t(s.sourceLocation), s.sourceEnd);
    b->setStartFadeLength(s.startFadeLength);
    // The fade types are set here without a preset value, so types that have none of their own
    // play with the 1.0 of a new block; modelFadeValue counts on that.
    b->setStartFadeType(VLFadeType(s.startFadeType));
    b->setEndFadeLength(s.endFadeLength);
    b->setEndFadeType(VLFadeType(s.endFadeType));
    b->setGain(s.gain);
    b->setInvertPhase(s.invert);
    b->setReverse(s.reverse);
    b->setEffectsEnabled(s.effects);
    b->setActive(s.active);
    b->setChokeRange(s.choke);
    return b;
}

float modelFadeValue(uint32_t type)
{
    // The value belonging to fade types 0 to 4; it is an exponent for the curves 0 and 1 and a
    // plain gain for 2, 3 and 4.
    static const float values[] = {1.0f, 0.5f, 0.70710677f, 0.5f, 1.0f};
    return type < 5 ? values[type] : 1.0f;
}

// Contribution of the block at timeline frame t (0 where it is silent).
float modelContribution(const BlockSetup &s, uint32_t t)
{
    // The span is the body with a fade outside each end, held in 64 bits because a start fade
    // longer than the location would go below zero. The end is exclusive.
    const int64_t start = int64_t(s.location) - s.startFadeLength;
    const int64_t end = int64_t(s.location) + s.length + s.endFadeLength;
    if (int64_t(t) < start || int64_t(t) >= end)
        return 0.0f;
    if (t < s.choke.location || uint64_t(t) >= s.choke.end())
        return 0.0f;
    // Turning the effects off also switches the inactive flag off: such a block is heard again.
    if (s.effects && !s.active)
        return 0.0f;
    const bool reversed = s.reverse && s.effects;
    // Mirrors about the body only, so the fades read on beyond it. With the defaults t = 100 takes
    // source frame 549 and 149 takes 500; a start fade at 99 takes 550 and an end fade at 150
    // takes 499.
    const int64_t frame = reversed ? s.sourceLocation + (int64_t(s.location) + s.length - 1 - t)
                                   : s.sourceLocation + (int64_t(t) - s.location);
    // Frames before the source, from sourceEnd on or past the data count as zero; the signed test
    // comes first because the cast would turn -1 into a huge number.
    float v = (frame >= 0 && uint64_t(frame) < s.sourceEnd && frame < int64_t(kRampFrames)) ? rampData()[size_t(frame)]
                                                                                           : 0.0f;
    // Gain goes in before the fade. The tests compare for exact equality, and another order of the
    // products could round differently.
    if (s.effects && s.gain != 1.0f)
        v *= s.gain;
    if (int64_t(t) < s.location) {
        // x runs from 0 up to just under 1: a fade of 4 frames gives 0, 0.25, 0.5 and 0.75. Types
        // 0, 1 and 5 raise it to the fade value, 2, 3, 4 and 6 use the value as a constant gain,
        // and higher ones play at full level.
        const float x = float(int64_t(t) - start) / float(s.startFadeLength);
        const float value = modelFadeValue(s.startFadeType);
        const uint32_t type = s.startFadeType;
        v *= (type == 0 || type == 1 || type == 5) ? std::pow(x, value) : (type <= 6 ? value : 1.0f);
    } else if (int64_t(t) >= int64_t(s.location) + s.length) {
        // The end fade counts from the first frame after the body and takes 1 - x, so 4 frames
        // give 1, 0.75, 0.5 and 0.25 with type 0.
        const float x = float(int64_t(t) - s.location - s.length) / float(s.endFadeLength);
        const float value = modelFadeValue(s.endFadeType);
        const uint32_t type = s.endFadeType;
        v *= (type == 0 || type == 1 || type == 5) ? std::pow(1.0f - x, value) : (type <= 6 ? value : 1.0f);
    }
    return (s.invert && s.effects) ? -v : v;
}

std::vector<float> modelRender(const BlockSetup &s, VLSampleRange range, float prefill)
{
    std::vector<float> out(range.length, prefill);
    for (uint32_t i = 0; i < range.length; ++i) {
        const float c = modelContribution(s, range.location + i);
        // The contribution is negated already, so -c is the plain sample and is subtracted: a
        // sample of 501 over a prefill of 0.5 gives -500.5.
        if (s.invert && s.effects)
            out[i] = prefill - (-c);
        else
            out[i] = prefill + c;
    }
    return out;
}

} // namespace

// --- Rendering: effects ---------------------------------------------------------------------

struct EffectCase {
    const char *name;
    BlockSetup setup;
    VLSampleRange range;
};

TEST(VLEditBlockTest, RendersEffectsAsTheModelSays)
{
    auto with = [](auto change) {
        BlockSetup s;
        change(s);
        return s;
    };
    const EffectCase cases[] = {
        {"plain body", with([](BlockSetup &) {}), {0, 300}},
        {"start fade curve", with([](BlockSetup &s) { s.startFadeLength = 20; s.startFadeType = 1; }), {0, 300}},
        {"end fade constant", with([](BlockSetup &s) { s.endFadeLength = 30; s.endFadeType = 2; }), {0, 300}},
        {"fade type 7 is full level", with([](BlockSetup &s) { s.startFadeLength = 10; s.startFadeType = 9; }), {0, 300}},
        {"reverse with fades", with([](BlockSetup &s) {
             // Reversed, the start fade at frames 80 to 99 reads source 569 down to 550, and the
             // end fade at 150 to 164 reads 499 down to 485.
             s.reverse = true; s.startFadeLength = 20; s.endFadeLength = 15; s.endFadeType = 1; }), {0, 300}},
        {"reverse bypassed", with([](BlockSetup &s) { s.reverse = true; s.effects = false; s.startFadeLength = 5; }), {0, 300}},
        {"invert", with([](BlockSetup &s) { s.invert = true; s.endFadeLength = 10; }), {0, 300}},
        {"invert bypassed", with([](BlockSetup &s) { s.invert = true; s.effects = false; }), {0, 300}},
        {"gain", with([](BlockSetup &s) { s.gain = 0.25f; s.startFadeLength = 8; }), {0, 300}},
        {"gain bypassed", with([](BlockSetup &s) { s.gain = 0.25f; s.effects = false; }), {0, 300}},
        {"inactive", with([](BlockSetup &s) { s.active = false; }), {0, 300}},
        {"inactive bypassed renders", with([](BlockSetup &s) { s.active = false; s.effects = false; }), {0, 300}},
        {"choke inside the body", with([](BlockSetup &s) { s.choke = {110, 20}; s.startFadeLength = 30; }), {0, 300}},
        {"range starts inside the fade", with([](BlockSetup &s) { s.startFadeLength = 40; }), {70, 50}},
        {"range misses the span", with([](BlockSetup &s) { s.endFadeLength = 10; }), {160, 40}},
        {"range ends inside the body", with([](BlockSetup &s) { s.reverse = true; }), {90, 30}},
        // The window reaches before the source's first frame: silence, never header bytes.
        {"fade before the source start", with([](BlockSetup &s) { s.sourceLocation = 5; s.startFadeLength = 20; }), {0, 300}},
        {"reversed end fade before the source start", with([](BlockSetup &s) {
             // The end fade runs from source frame 9 down to -10, so its first ten frames sound
             // and its last ten, 160 to 169, are silent.
             s.reverse = true; s.sourceLocation = 10; s.startFadeLength = 30; s.endFadeLength = 20; }), {0, 300}},
        {"end fade past sourceEnd", with([](BlockSetup &s) { s.sourceEnd = 540; s.endFadeLength = 20; }), {0, 300}},
        {"interleaving of all effects", with([](BlockSetup &s) {
             // The choke range 95 to 154 cuts both fades: frames 88 to 94 and 155 to 156 are lost.
             // The curve still counts from the fade's own start, so frame 95 stands at 7/12 of it
             // and not at 0.
             s.reverse = true; s.invert = true; s.gain = 3.0f; s.startFadeLength = 12; s.startFadeType = 0;
             s.endFadeLength = 7; s.endFadeType = 3; s.choke = {95, 60}; }), {0, 300}},
    };
    auto converter = converterFor(floatLE());
    for (const EffectCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto block = makeBlock(c.setup);
        const std::vector<float> got = render(*block, c.range, converter.get(), 0.5f);
        const std::vector<float> want = modelRender(c.setup, c.range, 0.5f);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], want[i]) << "frame " << c.range.location + i;
            // The ramp itself holds 999 at frame 998 and 777 at frame 776. The cases stay well
            // below those source frames; a new one that plays them unchanged would trip these two
            // checks although its render is right.
            ASSERT_NE(got[i], 0.5f + kHeaderValue);
            ASSERT_NE(got[i], 0.5f + kTrailerValue);
        }
    }
}

TEST(VLEditBlockTest, FadeCurvesMatchTheirTable)
{
    struct Row {
        uint32_t type;
        bool start;
        float presetValue;   // set before the type; kept by types 5 and 6
        std::vector<float> gains;
    };
    const Row rows[] = {
        {0, true, 3.0f, {0.0f, 0.25f, 0.5f, 0.75f}},
        {1, true, 3.0f, {0.0f, 0.5f, 0.70710677f, 0.8660254f}},
        {2, true, 3.0f, {0.70710677f, 0.70710677f, 0.70710677f, 0.70710677f}},
        {3, true, 3.0f, {0.5f, 0.5f, 0.5f, 0.5f}},
        {4, true, 3.0f, {1.0f, 1.0f, 1.0f, 1.0f}},
        {5, true, 2.0f, {0.0f, 0.0625f, 0.25f, 0.5625f}},
        {6, true, 0.3f, {0.3f, 0.3f, 0.3f, 0.3f}},
        {7, true, 0.3f, {1.0f, 1.0f, 1.0f, 1.0f}},
        {0, false, 3.0f, {1.0f, 0.75f, 0.5f, 0.25f}},
        {1, false, 3.0f, {1.0f, 0.8660254f, 0.70710677f, 0.5f}},
        {5, false, 2.0f, {1.0f, 0.5625f, 0.25f, 0.0625f}},
        {100, false, 0.3f, {1.0f, 1.0f, 1.0f, 1.0f}},
    };
    auto converter = converterFor(floatLE());
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << (row.start ? " start" : " end"));
        // The body covers frames 10 to 13 and the source location is 10 too, so either fade, 6 to
        // 9 or 14 to 17, reads real source samples of 1.
        auto b = blockOver(onesPath(), 10, 4, 10);
        if (row.start) {
            // The value goes in before the type because setting a type from 0 to 4 replaces it:
            // 3.0 must not survive there. Type 5 keeps its 2.0, so x = 0.25 gives 0.0625.
            b->setStartFadeValue(row.presetValue);
            b->setStartFadeLength(4);
            b->setStartFadeType(VLFadeType(row.type));
        } else {
            b->setEndFadeValue(row.presetValue);
            b->setEndFadeLength(4);
            b->setEndFadeType(VLFadeType(row.type));
        }
        const std::vector<float> out = render(*b, {row.start ? 6u : 14u, 4}, converter.get());
        for (size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(out[i], row.gains[i]) << "fade frame " << i;
    }
}

TEST(VLEditBlockTest, ReversedBlockMapsFramesMirrored)
{
    auto converter = converterFor(floatLE());
    auto b = blockOver(rampPath(), 100, 10, 1000);
    b->setReverse(true);
    // Timeline 100 to 109 lies over source frames 1000 to 1009, so the first output must be frame
    // 1009, value 1010, and the last one frame 1000.
    std::vector<float> out = render(*b, {100, 10}, converter.get());
    EXPECT_EQ(out.front(), rampData()[1009]);
    EXPECT_EQ(out.back(), rampData()[1000]);
    // With effects off the same block reads forward.
    b->setEffectsEnabled(false);
    out = render(*b, {100, 10}, converter.get());
    EXPECT_EQ(out.front(), rampData()[1000]);
    EXPECT_EQ(out.back(), rampData()[1009]);
}

TEST(VLEditBlockTest, CrossfadedNeighboursSumOverTheirOverlap)
{
    auto converter = converterFor(floatLE());
    auto first = blockOver(onesPath(), 0, 100, 200);
    // The first block's end fade and the second's start fade both cover frames 100 to 199, with
    // the linear default type. Each render adds to the same buffer, so at 150 the gains 0.5 and
    // 0.5 make 1 again.
    first->setEndFadeLength(100);
    auto second = blockOver(onesPath(), 200, 100, 300);
    second->setStartFadeLength(100);
    std::vector<float> buffer(300, 0.0f);
    first->fillBuffer(buffer.data(), {0, 300}, converter.get());
    second->fillBuffer(buffer.data(), {0, 300}, converter.get());
    for (uint32_t t = 100; t < 200; ++t) {
        const float q = float(t - 100) / 100.0f;
        EXPECT_FLOAT_EQ(buffer[t], (1.0f - q) + q) << t;
    }
    EXPECT_EQ(buffer[50], 1.0f);
    EXPECT_EQ(buffer[250], 1.0f);
}

TEST(VLEditBlockTest, GainOfOneIsBitIdentical)
{
    // Values that any multiplication by a value near 1 would disturb.
    std::vector<float> data(64);
    // No value is exactly zero: adding -0.0 to a cleared buffer would give +0.0 and break the
    // comparison of bits.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = std::nextafter(float(i) * 0.013f, 1.0f) * ((i & 1) ? -1.0f : 1.0f);
    const QString path = writeMonoFloatFile(QStringLiteral("odd-values.raw"), data);
    auto converter = converterFor(floatLE());
    auto b = blockOver(path, 0, 64, 0, 64);
    const std::vector<float> out = render(*b, {0, 64}, converter.get());
    EXPECT_EQ(0, std::memcmp(out.data(), data.data(), data.size() * sizeof(float)));
}

TEST(VLEditBlockTest, AnyRangeRendersTheSameInOneOrManyCalls)
{
    auto converter = converterFor(floatLE());
    std::mt19937 random(20261214);
    for (int reversed = 0; reversed < 2; ++reversed) {
        for (int effects = 0; effects < 2; ++effects) {
            BlockSetup s;
            s.location = 40;
            s.length = 333;
            s.startFadeLength = 37;
            s.startFadeType = 1;
            s.endFadeLength = 51;
            s.endFadeType = 0;
            s.gain = 0.75f;
            s.invert = true;
            s.reverse = reversed;
            s.effects = effects;
            // Forward, the fade starts at frame 3 on source frame -17 and reaches source frame 0
            // at timeline 20. Reversed, the end fade does so instead: timeline 373 takes source 19
            // and 393 takes -1.
            s.sourceLocation = 20;   // the start fade reaches before the source
            // Cuts the span of 3 to 423 on both sides, before 10 and after 409.
            s.choke = {10, 400};
            auto block = makeBlock(s);
            const VLSampleRange whole{0, 500};
            const std::vector<float> once = render(*block, whole, converter.get(), 0.125f);
            EXPECT_EQ(once, modelRender(s, whole, 0.125f));
            for (int round = 0; round < 20; ++round) {
                SCOPED_TRACE(testing::Message() << "reverse " << reversed << " effects " << effects << " round " << round);
                std::vector<float> pieces(whole.length, 0.125f);
                uint32_t at = 0;
                while (at < whole.length) {
                    const uint32_t n = std::min<uint32_t>(whole.length - at, 1 + random() % 60);
                    block->fillBuffer(pieces.data() + at, {at, n}, converter.get());
                    at += n;
                }
                // Equal in every sample: fade positions and source frames must follow from the
                // timeline frame, not from where a call starts.
                ASSERT_EQ(pieces, once);
            }
            if (!effects) {
                // Effects off: reverse changes nothing at all.
                BlockSetup forward = s;
                forward.reverse = false;
                EXPECT_EQ(once, render(*makeBlock(forward), whole, converter.get(), 0.125f));
            }
        }
    }
}

TEST(VLEditBlockTest, FailuresLeaveTheBufferUntouched)
{
    auto converter = converterFor(floatLE());
    struct Case {
        const char *name;
        std::function<void(VLEditBlock &)> change;
        bool withConverter;
    };
    const Case cases[] = {
        {"no source path", [](VLEditBlock &b) { b.setSourcePath({}); }, true},
        {"source does not open", [](VLEditBlock &b) { b.setSourcePath(fixtureDir() + QStringLiteral("/missing.raw")); }, true},
        {"source is a folder", [](VLEditBlock &b) { b.setSourcePath(fixtureDir()); }, true},
        {"no converter", [](VLEditBlock &) {}, false},
        {"no source channels", [](VLEditBlock &b) { b.setSourceTotalChannels(0); }, true},
        {"channel beyond the source", [](VLEditBlock &b) { b.setSourceChannel(1); }, true},
        {"outside the choke range", [](VLEditBlock &b) { b.setChokeRange({500, 10}); }, true},
        {"empty choke range", [](VLEditBlock &b) { b.setChokeRange({0, 0}); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto b = blockOver(rampPath(), 10, 50, 0);
        c.change(*b);
        // The prefill must come back whole. A block that cannot play may not clear the buffer
        // either, because other blocks are mixed into the same one.
        const std::vector<float> out = render(*b, {0, 100}, c.withConverter ? converter.get() : nullptr, -0.25f);
        EXPECT_EQ(out, std::vector<float>(100, -0.25f));
    }
    // No buffer at all: nothing happens (and nothing crashes).
    auto b = blockOver(rampPath(), 10, 50, 0);
    b->fillBuffer(nullptr, {0, 100}, converter.get());
}

TEST(VLEditBlockTest, ShortReadIsSilentBeyondTheData)
{
    // sourceEnd claims more frames than the file holds: the missing ones play silence.
    std::vector<float> data(10, 0.5f);
    const QString path = fixtureDir() + QStringLiteral("/short.raw");
    QByteArray bytes = floatBytes(data);
    bytes.append("\x01\x02", 2);   // half a sample at the end
    ZarvoTest::writeFile(path, bytes);
    auto converter = converterFor(floatLE());
    auto b = VLEditBlock::editBlock();
    b->setSourcePath(path);
    b->setSourceTotalChannels(1);
    b->setSourceEnd(1000);
    b->setSampleRange({0, 20});
    // Twenty frames are asked of a file with ten. The first ten add 0.5 to the prefill of 2, the
    // others must leave the 2.
    const std::vector<float> out = render(*b, {0, 20}, converter.get(), 2.0f);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(out[i], i < 10 ? 2.5f : 2.0f) << i;
}

TEST(VLEditBlockTest, ReadsBeyondFourGigabytes)
{
    // A sparse source whose frames lie past 2^32 bytes and past frame 2^32.
    const QString path = fixtureDir() + QStringLiteral("/huge.raw");
    const qint64 offset = (qint64(5) << 30) + 3;           // header beyond 4 GiB, odd
    const uint64_t location = (uint64_t(1) << 32) + 7;      // a frame term beyond 32 bits
    // 22548578335, of which 17179869212 come from the frame number. Either term cut to 32 bits
    // would point into the empty part of the file and read zeros.
    const qint64 dataAt = offset + qint64(location) * 4;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Growing the file leaves a hole instead of written zeros, so its 22.5 GB take little
        // room; the 64 bytes from dataAt hold the 16 frames up to sourceEnd. Where the file system
        // refuses, the test is skipped.
        if (!f.resize(dataAt + 64))
            GTEST_SKIP() << "no sparse files here";
        ASSERT_TRUE(f.seek(dataAt));
        const std::vector<float> v{0.5f, -0.25f, 0.125f, 1.0f};
        f.write(floatBytes(v));
    }
    auto converter = converterFor(floatLE());
    auto b = VLEditBlock::editBlock();
    b->setSourcePath(path);
    b->setSourceTotalChannels(1);
    b->setSourceOffset(uint64_t(offset));
    b->setSourceLocation(location);
    b->setSourceEnd(location + 16);
    b->setSampleRange({3, 4});
    const std::vector<float> out = render(*b, {3, 4}, converter.get());
    EXPECT_EQ(out, (std::vector<float>{0.5f, -0.25f, 0.125f, 1.0f}));
    QFile::remove(path);
}

// --- Rendering: every sample encoding against sox ------------------------------------------

namespace {

struct Encoding {
    const char *name;
    const char *soxEncoding;
    int soxBits;
    bool bigEndian;
    uint32_t format;
    uint32_t range;       // declared width; the container is ceil(range / 8) bytes
    uint32_t flags;
    uint32_t maskBits;    // 0, or the low bits cleared to make a narrower depth
};

// Raw data has no header to say what it is, so sox needs rate, channels, encoding, width and byte
// order on the command line. The same list serves for writing the signal and for decoding it
// again.
QStringList soxFormat(const Encoding &e, int channels)
{
    return {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("8000"),
            QStringLiteral("-c"), QString::number(channels), QStringLiteral("-e"), QString::fromLatin1(e.soxEncoding),
            QStringLiteral("-b"), QString::number(e.soxBits), e.bigEndian ? QStringLiteral("-B") : QStringLiteral("-L")};
}

// Writes sox's stereo test signal in encoding `e` behind a 7-byte header, then renders
// each channel through blocks and compares with sox's own decode of the same bytes.
void checkEncodingAgainstSox(const Encoding &e)
{
    constexpr int channels = 2;
    constexpr uint32_t frames = 800;
    const QByteArray header("HEADER!", 7);   // odd length: the data offset is not aligned
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("sox"));
    const QString raw = dir + QStringLiteral("/data.raw");
    // Without dither and with repeatable noise, so that the same bytes come out each time; the
    // null input leaves synth as the only source of sound.
    QStringList make{QStringLiteral("-D"), QStringLiteral("-R"), QStringLiteral("-n")};
    // The sine goes to the first channel and the noise to the second, so a block reading the wrong
    // channel cannot match.
    make << soxFormat(e, channels) << raw << QStringLiteral("synth") << QStringLiteral("0.1") << QStringLiteral("sine")
         << QStringLiteral("300") << QStringLiteral("whitenoise");
    ZarvoTest::ProcessResult made = ZarvoTest::run(QStringLiteral("sox"), make);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    QByteArray data = ZarvoTest::readFile(raw);
    const int bytes = (e.soxBits + 7) / 8;
    ASSERT_EQ(data.size(), qsizetype(frames) * channels * bytes);
    if (e.maskBits) {
        // Clear the bits below the narrower depth in each sample's least significant byte.
        const uint8_t mask = uint8_t(0xFF << e.maskBits);
        const int low = e.bigEndian ? bytes - 1 : 0;
        for (qsizetype i = 0; i < data.size(); i += bytes)
            data[i + low] = char(uint8_t(data[i + low]) & mask);
        // sox must decode the masked bytes too, or the oracle would keep the bits that the block
        // no longer sees.
        ZarvoTest::writeFile(raw, data);
    }
    // Only the block's copy has the header. sox reads the bare file, where seven extra bytes would
    // shift every sample.
    ZarvoTest::writeFile(raw + QStringLiteral(".src"), header + data);

    // sox's float32 output takes a coarser path for values of more than 24 significant
    // bits; its float64 output is exact, so the oracle is that, rounded once to float.
    const auto sox = ZarvoTest::oracleFile(ZarvoTest::OracleTool::Sox, raw, soxFormat(e, channels));
    const std::vector<float> oracle = ZarvoTest::oracleDecode(sox, frames * channels, 64);
    ASSERT_EQ(oracle.size(), size_t(frames * channels));
    if (e.soxBits <= 24 && !(e.soxEncoding == std::string("floating-point"))) {
        // Up to 24 bits the values are exact in float: sox's float32 decode must agree too.
        const std::vector<float> d32 = ZarvoTest::oracleDecode(sox, frames * channels);
        ASSERT_EQ(d32.size(), oracle.size());
        ASSERT_EQ(0, std::memcmp(d32.data(), oracle.data(), d32.size() * sizeof(float)));
    }

    auto converter = converterFor(VLAudioStreamDescription(8000.0, channels, e.format, e.range, e.flags));
    ASSERT_TRUE(converter);
    for (uint32_t c = 0; c < channels; ++c) {
        SCOPED_TRACE(testing::Message() << "channel " << c);
        auto b = VLEditBlock::editBlock();
        b->setSourcePath(raw + QStringLiteral(".src"));
        b->setSourceOffset(uint64_t(header.size()));
        // Channel c of frame i is the interleaved sample i * 2 + c: frame 3 of channel 1 is number
        // 7 in the oracle, and the block has to find its bytes with the same step.
        b->setSourceTotalChannels(channels);
        b->setSourceChannel(c);
        b->setSourceEnd(frames);
        b->setSampleRange({0, frames});
        const std::vector<float> out = render(*b, {0, frames}, converter.get());
        for (uint32_t i = 0; i < frames; ++i)
            ASSERT_EQ(out[i], oracle[i * channels + c]) << "frame " << i;

        // The same data placed later on the timeline, rendered in several calls; a start
        // fade of constant full level reaches 50 frames before the source: silence there,
        // never header bytes.
        auto later = b->copy();
        // The body takes source frames 100 to 799, and its 150 fade frames start at 850 on source
        // frame -50. Index i of pieces is timeline 850 + i and so source i - 50.
        later->setSampleRange({1000, frames - 100});
        later->setSourceLocation(100);
        later->setStartFadeLength(150);
        later->setStartFadeType(VLFadeType(4));
        std::vector<float> pieces(frames, 0.0f);
        // Eight pieces of 97 frames and one of 24, so that both the source's start at 50 and the
        // body's start at 150 fall inside a call.
        for (uint32_t at = 0; at < frames; at += 97)
            later->fillBuffer(pieces.data() + at, {850 + at, std::min<uint32_t>(97, frames - at)}, converter.get());
        for (uint32_t i = 0; i < frames; ++i) {
            const int64_t source = int64_t(i) - 50;
            ASSERT_EQ(pieces[i], source < 0 ? 0.0f : oracle[size_t(source) * channels + c]) << "frame " << i;
        }
    }
}

} // namespace

TEST(VLEditBlockTest, DecodesEverySampleEncodingAsSoxDoes)
{
    ZARVO_REQUIRE_TOOL("sox");
    constexpr uint32_t S = VLAudioFormatFlagIsSignedInteger, B = VLAudioFormatFlagIsBigEndian, F = VLAudioFormatFlagIsFloat;
    // The declared width decides the container: 12 bits need two bytes, 18 and 20 need three. For
    // those rows sox works at the container's width, and the last column clears the 16 - 12 = 4 or
    // 24 - 18 = 6 spare bits.
    const Encoding encodings[] = {
        {"s8", "signed-integer", 8, false, VLAudioFormatLinearPCM, 8, S, 0},
        {"u8", "unsigned-integer", 8, false, VLAudioFormatLinearPCM, 8, 0, 0},
        {"s16le", "signed-integer", 16, false, VLAudioFormatLinearPCM, 16, S, 0},
        {"s16be", "signed-integer", 16, true, VLAudioFormatLinearPCM, 16, S | B, 0},
        {"u16le", "unsigned-integer", 16, false, VLAudioFormatLinearPCM, 16, 0, 0},
        {"u16be", "unsigned-integer", 16, true, VLAudioFormatLinearPCM, 16, B, 0},
        {"s24le", "signed-integer", 24, false, VLAudioFormatLinearPCM, 24, S, 0},
        {"s24be", "signed-integer", 24, true, VLAudioFormatLinearPCM, 24, S | B, 0},
        {"u24le", "unsigned-integer", 24, false, VLAudioFormatLinearPCM, 24, 0, 0},
        {"s32le", "signed-integer", 32, false, VLAudioFormatLinearPCM, 32, S, 0},
        {"s32be", "signed-integer", 32, true, VLAudioFormatLinearPCM, 32, S | B, 0},
        {"u32le", "unsigned-integer", 32, false, VLAudioFormatLinearPCM, 32, 0, 0},
        {"f32le", "floating-point", 32, false, VLAudioFormatLinearPCM, 32, F, 0},
        {"f32be", "floating-point", 32, true, VLAudioFormatLinearPCM, 32, F | B, 0},
        {"f64le", "floating-point", 64, false, VLAudioFormatLinearPCM, 64, F, 0},
        {"f64be", "floating-point", 64, true, VLAudioFormatLinearPCM, 64, F | B, 0},
        {"ulaw", "mu-law", 8, false, VLAudioFormatULaw, 8, 0, 0},
        // Companded samples are one byte whatever the header's depth says.
        {"alaw declared 16", "a-law", 8, false, VLAudioFormatALaw, 16, 0, 0},
        // Narrow depths live left-justified in whole bytes: 20-bit in 3, 12-bit in 2.
        {"20-bit in 3 bytes", "signed-integer", 24, false, VLAudioFormatLinearPCM, 20, S, 4},
        {"12-bit in 2 bytes", "signed-integer", 16, true, VLAudioFormatLinearPCM, 12, S | B, 4},
        {"18-bit in 3 bytes", "signed-integer", 24, true, VLAudioFormatLinearPCM, 18, S | B, 6},
    };
    for (const Encoding &e : encodings) {
        SCOPED_TRACE(e.name);
        checkEncodingAgainstSox(e);
    }
}

// --- Fields, tables, queries ----------------------------------------------------------------

TEST(VLEditBlockTest, NewBlocksTakeTheirFadeTypeFromTheDefaults)
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QString key = QString::fromLatin1(VLEditBlock::kFadeTypeDefaultsKey);
    // A value left from earlier would change the type of every new block, so the key is removed
    // before and after. Other tests count on type 0, for example the crossfade.
    defaults.removeObjectForKey(key);
    auto b = VLEditBlock::editBlock();
    EXPECT_EQ(b->startFadeType(), VLFadeType(0));
    EXPECT_EQ(b->startFadeValue(), 1.0f);
    EXPECT_EQ(b->endFadeValue(), 1.0f);
    EXPECT_EQ(b->sampleRange(), (VLSampleRange{0, 0}));
    EXPECT_EQ(b->chokeRange(), (VLSampleRange{0, 0xFFFFFFFFu}));
    EXPECT_EQ(b->gain(), 1.0f);
    EXPECT_TRUE(b->active());
    EXPECT_TRUE(b->effectsEnabled());
    EXPECT_EQ(b->name(), QStringLiteral("Edit"));
    EXPECT_EQ(b->color(), VLEditBlock::colorForIndex(0));
    EXPECT_EQ(b->sourceTotalChannels(), 0u);

    defaults.setObject(QStringLiteral("2"), key);   // a text holding a number counts
    // Only a block made after the change is checked: new blocks look the default up, and the fade
    // values follow from the type, 0.70710677 for type 2.
    b = VLEditBlock::editBlock();
    EXPECT_EQ(b->startFadeType(), VLFadeType(2));
    EXPECT_EQ(b->endFadeType(), VLFadeType(2));
    EXPECT_EQ(b->startFadeValue(), 0.70710677f);
    EXPECT_EQ(b->endFadeValue(), 0.70710677f);
    defaults.removeObjectForKey(key);
}

TEST(VLEditBlockTest, ColourIndexesPickTheirColours)
{
    const VLEditBlockColor grey{0.75f, 0.75f, 0.75f, 1.0f};
    EXPECT_EQ(VLEditBlock::colorForIndex(0), grey);
    EXPECT_EQ(VLEditBlock::colorForIndex(10), grey);
    EXPECT_EQ(VLEditBlock::colorForIndex(0xFFFFFFFFu), grey);
    EXPECT_EQ(VLEditBlock::colorForIndex(1), (VLEditBlockColor{1, 0, 0, 1}));
    EXPECT_EQ(VLEditBlock::colorForIndex(7), (VLEditBlockColor{0, 0, 1, 1}));
    // Ten distinct colours, opaque.
    for (uint32_t i = 1; i <= 9; ++i) {
        EXPECT_EQ(VLEditBlock::colorForIndex(i).alpha, 1.0f);
        for (uint32_t j = 0; j < i; ++j)
            EXPECT_NE(VLEditBlock::colorForIndex(i), VLEditBlock::colorForIndex(j)) << i << " " << j;
    }
    auto b = VLEditBlock::editBlock();
    b->setColorIndex(5);
    EXPECT_EQ(b->color(), VLEditBlock::colorForIndex(5));
    b->setColor({0.1f, 0.2f, 0.3f, 0.4f});   // a colour of its own leaves the index
    EXPECT_EQ(b->colorIndex(), 5u);
}

TEST(VLEditBlockTest, RangeViewsAndSetters)
{
    auto b = VLEditBlock::editBlock();
    b->setSampleRange({100, 50});
    // Moving an edge keeps the other where it is: start 80 against the end at 150 makes 70 frames,
    // end 200 makes 120, start 120 leaves 80.
    b->setStartSample(80);
    EXPECT_EQ(b->sampleRange(), (VLSampleRange{80, 70}));
    b->setEndSample(200);
    EXPECT_EQ(b->sampleRange(), (VLSampleRange{80, 120}));
    b->setStartSample(120);
    EXPECT_EQ(b->sampleRange(), (VLSampleRange{120, 80}));
    EXPECT_EQ(b->endSample(), 200u);
    b->setStartFadeLength(20);
    b->setEndFadeLength(30);
    EXPECT_EQ(b->startFadeRange(), (VLSampleRange{100, 20}));
    EXPECT_EQ(b->endFadeRange(), (VLSampleRange{200, 30}));
    b->setOriginalRange({10, 10});
    b->setOriginalStartSample(5);
    b->setOriginalEndSample(40);
    EXPECT_EQ(b->originalRange(), (VLSampleRange{5, 35}));
    EXPECT_EQ(b->originalEndSample(), 40u);

    // Ranges are half-open: 120 is in and 200 is out. With the second argument the fades count
    // too, which widens the block to 100 to 229.
    EXPECT_FALSE(b->sampleInBlock(119));
    EXPECT_TRUE(b->sampleInBlock(120));
    EXPECT_FALSE(b->sampleInBlock(200));
    EXPECT_TRUE(b->sampleInBlock(100, true));
    EXPECT_FALSE(b->sampleInBlock(99, true));
    EXPECT_TRUE(b->sampleInBlock(229, true));
    EXPECT_FALSE(b->sampleInBlock(230, true));
    // This one also leaves out the first frame, so only positions strictly between the two edges
    // count.
    EXPECT_FALSE(b->sampleWithinBlock(120));
    EXPECT_TRUE(b->sampleWithinBlock(121));
    EXPECT_FALSE(b->sampleWithinBlock(200));

    // The bounds are the smallest rectangle around both bars: x from 0 to 30 and y from 10 to 35.
    // An empty bar is left out, as its origin at 0, 0 would stretch the result.
    b->setTopBarBounds({10, 10, 20, 5});
    b->setBottomBarBounds({0, 30, 5, 5});
    EXPECT_EQ(b->bounds(), (VLEditBlockRect{0, 10, 30, 25}));
    b->setBottomBarBounds({});
    EXPECT_EQ(b->bounds(), (VLEditBlockRect{10, 10, 20, 5}));
}

TEST(VLEditBlockTest, NearestEdge)
{
    struct Row {
        uint32_t location, length, startFade, endFade, t, want;
    };
    // The candidates are the body's two edges and the outer ends of the fades. For t = 94 the
    // distances are 4 to 90 and 6 to 100, so 90 wins; for 161 they are 11 to 150 and 9 to 170, so
    // 170 wins.
    const Row rows[] = {
        {100, 50, 0, 0, 90, 100},          // no start fade: the location is the first candidate
        {100, 50, 10, 0, 94, 90},
        {100, 50, 10, 0, 95, 100},         // a tie keeps the earlier candidate
        {100, 50, 10, 20, 140, 150},
        {100, 50, 10, 20, 161, 170},
        {100, 50, 10, 20, 4000000000u, 90},    // signed distance: far above wraps to just below 0
        {0x7FFFFFF0u, 0, 0, 0, 0xFFFFFFF0u, 0x7FFFFFFFu},   // nothing beats the start candidate
    };
    for (const Row &r : rows) {
        auto b = VLEditBlock::editBlock();
        b->setSampleRange({r.location, r.length});
        b->setStartFadeLength(r.startFade);
        b->setEndFadeLength(r.endFade);
        EXPECT_EQ(b->positionOfEdgeNearestTo(r.t), r.want) << "t " << r.t;
    }
}

TEST(VLEditBlockTest, ComparisonsAndCopies)
{
    auto a = blockOver(rampPath(), 10, 20, 5);
    a->setStartFadeLength(3);
    a->setStartFadeType(VLFadeType(1));
    a->setGain(0.5f);
    a->setName(QStringLiteral("Kick"));
    a->setSelected(true);
    a->setLocked(true);
    a->setModifying(true);
    a->setEffectsEnabled(false);
    a->setReverse(true);
    a->setColorIndex(3);
    // Type 1 has set 0.5 here; the copy must carry this later value and not derive it from the
    // type again.
    a->setStartFadeValue(0.9f);
    a->setTopBarBounds({1, 2, 3, 4});
    a->setTopBarImage(QByteArray("png"));
    a->setStartPos(4.0f);
    a->setChokeRange({0, 25});

    auto c = a->copy();
    EXPECT_TRUE(a->isEqualToBlock(c));
    // A copy comes out unselected, so that entry is taken out before the states are compared.
    QVariantMap as = a->state(), cs = c->state();
    as.remove(QStringLiteral("Selected"));
    cs.remove(QStringLiteral("Selected"));
    EXPECT_EQ(as, cs);
    // A copy keeps what belongs to the block, such as the lock and the bar's bounds, and drops
    // passing state: selection, modifying, the bypass of effects, the drawn image and the start
    // position.
    EXPECT_FALSE(c->selected());
    EXPECT_TRUE(c->locked());
    EXPECT_FALSE(c->modifying());
    EXPECT_TRUE(c->effectsEnabled());
    EXPECT_EQ(c->startFadeValue(), 0.9f);   // the value survives its type
    EXPECT_EQ(c->topBarBounds(), (VLEditBlockRect{1, 2, 3, 4}));
    EXPECT_TRUE(c->topBarImage().isEmpty());
    EXPECT_EQ(c->startPos(), 0.0f);
    EXPECT_EQ(c->color(), VLEditBlock::colorForIndex(3));

    // Source fields do not count; names do, and an absent name equals only an absent one.
    c->setSourceChannel(1);
    c->setSourcePath(QStringLiteral("/elsewhere"));
    EXPECT_TRUE(a->isEqualToBlock(c.get()));
    c->setName({});
    EXPECT_FALSE(a->isEqualToBlock(c.get()));
    a->setName({});
    EXPECT_TRUE(a->isEqualToBlock(c.get()));
    c->setGain(0.6f);
    EXPECT_FALSE(a->isEqualToBlock(c.get()));
    // The frame comparison looks at places and lengths: a changed gain passes, a changed end fade
    // length does not.
    EXPECT_TRUE(a->frameIsEqualToBlockFrame(c.get()));
    c->setEndFadeLength(1);
    EXPECT_FALSE(a->frameIsEqualToBlockFrame(c.get()));
    EXPECT_FALSE(a->isEqualToBlock(nullptr));
    EXPECT_FALSE(a->frameIsEqualToBlockFrame(nullptr));

    auto later = VLEditBlock::editBlock();
    later->setLocation(11);
    EXPECT_EQ(a->positionCompare(*later), -1);
    EXPECT_EQ(later->positionCompare(*a), 1);
    later->setLocation(10);
    EXPECT_EQ(a->positionCompare(*later), 0);

    EXPECT_EQ(a->description(), QStringLiteral("VLEditBlock: path:ramp.raw name:(null) range:{10, 20} "
                                               "originalRange:{10, 20} sourceChannels:0/1 sourceLocation:5"));
}

// --- State and archive ----------------------------------------------------------------------

TEST(VLEditBlockTest, RangeText)
{
    EXPECT_EQ(VLEditBlock::stringFromRange({0, 44100}), QStringLiteral("{0, 44100}"));
    EXPECT_EQ(VLEditBlock::stringFromRange({4294967295u, 1}), QStringLiteral("{4294967295, 1}"));
    // The first two runs of digits count, whatever stands around them; a missing one is 0, a third
    // is ignored, and a number too large for 32 bits becomes 4294967295.
    const struct {
        const char *text;
        VLSampleRange want;
    } rows[] = {
        {"{0, 44100}", {0, 44100}},
        {"{12,34}", {12, 34}},
        {"  7 8 9", {7, 8}},
        {"{5}", {5, 0}},
        {"", {0, 0}},
        {"no numbers", {0, 0}},
        {"{99999999999, 3}", {4294967295u, 3}},
    };
    for (const auto &r : rows)
        EXPECT_EQ(VLEditBlock::rangeFromString(QString::fromLatin1(r.text)), r.want) << r.text;
}

TEST(VLEditBlockTest, StateRoundTripsThroughPlistlib)
{
    auto b = blockOver(QStringLiteral("/data/part 1.wav"), 0, 44100, 1ull << 33, (1ull << 33) + 50000);
    b->setOriginalRange({5, 6});
    b->setChokeRange({7, 8});
    b->setSourceType(VLEditBlock::SourceLink);
    b->setSourceChannel(1);
    b->setSourceTotalChannels(2);
    b->setSourceOffset(1ull << 40);
    b->setStartFadeLength(10);
    b->setStartFadeType(VLFadeType(5));
    // Type 5 has no value of its own, so 2.5 stays; the end fade takes 0.5 from its type 3.
    b->setStartFadeValue(2.5f);
    b->setEndFadeLength(20);
    b->setEndFadeType(VLFadeType(3));
    b->setGain(0.5f);
    b->setInvertPhase(true);
    b->setReverse(true);
    b->setName(QStringLiteral("Snare ü"));
    b->setColorIndex(8);
    b->setActive(false);
    b->setLocked(true);
    b->setSelected(true);

    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("state"));
    const QString path = dir + QStringLiteral("/block.plist");
    ASSERT_TRUE(VLPropertyList::writeToFile(b->state(), path));
    // Prints each value with its Python type, so that an integer stored where a real belongs, or a
    // number stored for a boolean, is noticed.
    const QString script = QStringLiteral(
        "import plistlib, json, sys\n"
        "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "print(json.dumps({k: [type(v).__name__, v] for k, v in d.items()}))\n");
    ZarvoTest::ProcessResult r = ZarvoTest::python(script, {path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    auto is = [&](const char *key, const char *type, const QJsonValue &value) {
        const QJsonArray pair = o.value(QLatin1String(key)).toArray();
        EXPECT_EQ(pair.at(0).toString(), QLatin1String(type)) << key;
        EXPECT_EQ(pair.at(1), value) << key;
    };
    is("Range", "str", QStringLiteral("{0, 44100}"));
    is("Original Range", "str", QStringLiteral("{5, 6}"));
    is("Choke Range", "str", QStringLiteral("{7, 8}"));
    is("Path", "str", QStringLiteral("/data/part 1.wav"));
    is("Source Type", "int", 2);
    is("Source Channel", "int", 1);
    is("Source Total Channels", "int", 2);
    is("Source Location", "int", double(1ull << 33));
    is("Source Offset", "int", double(1ull << 40));
    is("Source End", "int", double((1ull << 33) + 50000));
    is("Start Fade Length", "int", 10);
    is("Start Fade Type", "int", 5);
    is("Start Fade Value", "float", 2.5);
    is("End Fade Length", "int", 20);
    is("End Fade Type", "int", 3);
    is("End Fade Value", "float", 0.5);
    is("Gain", "float", 0.5);
    is("Invert", "bool", true);
    is("Reverse", "bool", true);
    is("Name", "str", QStringLiteral("Snare ü"));
    is("Color", "int", 8);
    is("Active", "bool", false);
    is("Locked", "bool", true);
    is("Selected", "bool", true);
    // Twenty-four keys and no more; effectsEnabled is not among them, so the state does not carry
    // it.
    EXPECT_EQ(o.size(), 24);

    auto back = VLEditBlock::createWithState(VLPropertyList::fromFile(path).toMap());
    EXPECT_EQ(back->state(), b->state());
    EXPECT_EQ(back->startFadeValue(), 2.5f);
    EXPECT_EQ(back->endFadeValue(), 0.5f);
    EXPECT_EQ(back->color(), VLEditBlock::colorForIndex(8));
}

TEST(VLEditBlockTest, StateWrittenByPlistlibReadsBack)
{
    struct Row {
        const char *name;
        const char *python;   // the dictionary's entries
        std::function<void(const VLEditBlock &)> check;
    };
    const Row rows[] = {
        {"absent keys", "",
         [](const VLEditBlock &b) {
             // Absent numbers and flags become 0 and false, unlike in a new block, whose gain is 1
             // and which is active. The fade value 1.0 is the one of type 0, to which the absent
             // type falls back, while the choke range keeps what it had.
             EXPECT_EQ(b.gain(), 0.0f);
             EXPECT_FALSE(b.active());
             EXPECT_EQ(b.sampleRange(), (VLSampleRange{0, 0}));
             EXPECT_EQ(b.chokeRange(), (VLSampleRange{1, 1}));   // kept when absent
             EXPECT_TRUE(b.sourcePath().isEmpty());
             EXPECT_TRUE(b.name().isEmpty());
             EXPECT_EQ(b.startFadeType(), VLFadeType(0));
             EXPECT_EQ(b.startFadeValue(), 1.0f);
             EXPECT_EQ(b.colorIndex(), 0u);
             EXPECT_FALSE(b.state().contains(QStringLiteral("Name")));
             EXPECT_FALSE(b.state().contains(QStringLiteral("Path")));
             EXPECT_TRUE(b.state().contains(QStringLiteral("Color")));
             EXPECT_TRUE(b.state().contains(QStringLiteral("Selected")));
         }},
        {"ranges as text", "'Range': '{0, 44100}', 'Original Range': '{3,4}', 'Choke Range': 'x 9 y 10'",
         [](const VLEditBlock &b) {
             EXPECT_EQ(b.sampleRange(), (VLSampleRange{0, 44100}));
             EXPECT_EQ(b.originalRange(), (VLSampleRange{3, 4}));
             EXPECT_EQ(b.chokeRange(), (VLSampleRange{9, 10}));
         }},
        {"colour read signed", "'Color': -1",
         [](const VLEditBlock &b) {
             EXPECT_EQ(b.colorIndex(), 0xFFFFFFFFu);
             EXPECT_EQ(b.color(), VLEditBlock::colorForIndex(0));
         }},
        {"colour wraps as a signed 32-bit read", "'Color': 4294967298",
         [](const VLEditBlock &b) { EXPECT_EQ(b.colorIndex(), 2u); }},
        {"colour as real and text", "'Color': 6.9, 'Name': 'x'",
         [](const VLEditBlock &b) { EXPECT_EQ(b.colorIndex(), 6u); }},
        {"fade value after its type", "'Start Fade Type': 2, 'End Fade Type': 1, 'End Fade Value': 3.0",
         [](const VLEditBlock &b) {
             // The type sets its value first and an explicit value then replaces it: type 1 alone
             // would give 0.5, but 3.0 was stored.
             EXPECT_EQ(b.startFadeValue(), 0.70710677f);
             EXPECT_EQ(b.endFadeValue(), 3.0f);
         }},
        {"platform booleans", "'Active': 'YES', 'Invert': 'NO', 'Reverse': 1, 'Locked': '0', 'Gain': '0.25'",
         [](const VLEditBlock &b) {
             EXPECT_TRUE(b.active());
             EXPECT_FALSE(b.invertPhase());
             EXPECT_TRUE(b.reverse());
             EXPECT_FALSE(b.locked());
             EXPECT_EQ(b.gain(), 0.25f);
         }},
        {"64-bit source fields", "'Source Location': 2**40 + 3, 'Source End': 2**63, 'Source Offset': 17",
         [](const VLEditBlock &b) {
             // 2**63 does not fit a signed 64-bit number, so the end has to be read as unsigned.
             EXPECT_EQ(b.sourceLocation(), (1ull << 40) + 3);
             EXPECT_EQ(b.sourceEnd(), 1ull << 63);
             EXPECT_EQ(b.sourceOffset(), 17u);
         }},
    };
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("state"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir + QStringLiteral("/in.plist");
        const QString script = QStringLiteral("import plistlib, sys\nplistlib.dump({%1}, open(sys.argv[1], 'wb'))\n")
                                   .arg(QString::fromLatin1(row.python));
        ZarvoTest::ProcessResult r = ZarvoTest::python(script, {path});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        VLError error;
        const QVariant state = VLPropertyList::fromFile(path, &error);
        // An empty dictionary is still a valid value, so this separates a file that did not load
        // from the row without keys.
        ASSERT_TRUE(state.isValid()) << error.description().toStdString();
        // Start from a block whose fields differ from every default, so that each
        // absent key visibly resets its field.
        auto b = blockOver(QStringLiteral("/p"), 1, 2, 3);
        b->setGain(2.0f);
        b->setColorIndex(4);
        b->setName(QStringLiteral("old"));
        b->setStartFadeType(VLFadeType(6));
        b->setStartFadeValue(9.0f);
        b->setSelected(true);
        b->setChokeRange({1, 1});
        b->setState(state.toMap());
        row.check(*b);
    }
}

TEST(VLEditBlockTest, ArchiveRoundTripsEveryField)
{
    auto b = blockOver(QStringLiteral("/data/a.aif"), 10, 20, 30, 40);
    b->setOriginalRange({1, 2});
    b->setChokeRange({3, 4});
    b->setSourceType(1);
    b->setSourceChannel(2);
    b->setSourceTotalChannels(3);
    b->setSourceOffset(1ull << 36);
    b->setStartFadeLength(5);
    b->setStartFadeType(VLFadeType(6));
    b->setStartFadeValue(0.3f);
    b->setEndFadeLength(7);
    b->setEndFadeType(VLFadeType(1));
    // Replaces the 0.5 that type 1 has just set, so decoding must not let the type have the last
    // word.
    b->setEndFadeValue(0.9f);
    b->setGain(1.5f);
    b->setInvertPhase(true);
    b->setReverse(true);
    b->setName(QStringLiteral("Loop"));
    b->setColorIndex(9);
    b->setColor({0, 0, 0, 0});   // the decoded block recomputes it from the index
    b->setTopBarBounds({1, 2, 3, 4});
    b->setBottomBarBounds({5, 6, 7, 8});
    b->setSelected(true);
    b->setLocked(true);
    b->setActive(false);
    b->setEffectsEnabled(false);

    VLTypedStreamWriter writer;
    b->encodeWithCoder(writer);
    VLTypedStreamReader reader(writer.data());
    VLError error;
    auto d = VLEditBlock::createWithCoder(reader, &error);
    ASSERT_TRUE(d) << error.description().toStdString();
    // The decoder must read exactly what the encoder wrote, or whatever is stored after a block
    // would be read from the wrong place.
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(d->state(), b->state());
    EXPECT_EQ(d->startFadeValue(), 0.3f);   // not reset by the type
    EXPECT_EQ(d->endFadeValue(), 0.9f);
    // The state compared above has no entry for the bars' bounds and the effects switch, so they
    // are checked one by one.
    EXPECT_EQ(d->topBarBounds(), (VLEditBlockRect{1, 2, 3, 4}));
    EXPECT_EQ(d->bottomBarBounds(), (VLEditBlockRect{5, 6, 7, 8}));
    EXPECT_FALSE(d->effectsEnabled());
    EXPECT_EQ(d->color(), VLEditBlock::colorForIndex(9));
    EXPECT_EQ(d->sourceOffset(), 1ull << 36);

    // A nil path and name stay absent.
    auto plain = VLEditBlock::editBlock();
    plain->setName({});
    VLTypedStreamWriter w2;
    plain->encodeWithCoder(w2);
    VLTypedStreamReader r2(w2.data());
    auto p = VLEditBlock::createWithCoder(r2);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->name().isEmpty());
    EXPECT_TRUE(p->sourcePath().isEmpty());

    // Every truncation of the archive fails cleanly.
    const QByteArray bytes = writer.data();
    // From no byte at all to all but the last one: each cut must give no block and an error that
    // is set.
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        VLTypedStreamReader cut(bytes.left(n));
        VLError e;
        EXPECT_FALSE(VLEditBlock::createWithCoder(cut, &e)) << n;
        EXPECT_FALSE(e.isNull()) << n;
    }
    // A path that is not text is refused.
    VLTypedStreamWriter bad;
    // Six zero numbers stand where the archive has its leading numbers, and then an integer takes
    // the place of the path. The prefix is handmade, so a change in the archive's field order must
    // be repeated here.
    for (int i = 0; i < 6; ++i)
        bad.writeUInt32(0);
    bad.writeObject(QVariant(qint64(5)));
    VLTypedStreamReader badReader(bad.data());
    VLError e;
    EXPECT_FALSE(VLEditBlock::createWithCoder(badReader, &e));
    EXPECT_FALSE(e.isNull());
}

TEST(VLEditBlockTest, FadeTypesOutsideTheTableRoundTrip)
{
    // Numbers the table does not name are kept as read, through the state and the archive,
    // and leave the preset value alone.
    for (const uint32_t stored : {7u, 9u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(stored);
        auto b = VLEditBlock::editBlock();
        b->setStartFadeValue(0.25f);
        // Passed as 64-bit, so 0xFFFFFFFF goes in and comes back as 4294967295 and not as -1. The
        // two types are the only keys; were they missing as well, the value would fall back to
        // 1.0.
        b->setState({{QStringLiteral("Start Fade Type"), qint64(stored)},
                      {QStringLiteral("End Fade Type"), qint64(stored)}});
        EXPECT_EQ(uint32_t(b->startFadeType()), stored);
        EXPECT_EQ(uint32_t(b->endFadeType()), stored);
        EXPECT_EQ(b->startFadeValue(), 0.25f);
        EXPECT_EQ(b->state().value(QStringLiteral("Start Fade Type")), QVariant(qint64(stored)));

        VLTypedStreamWriter writer;
        b->encodeWithCoder(writer);
        VLTypedStreamReader reader(writer.data());
        const auto decoded = VLEditBlock::createWithCoder(reader);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(uint32_t(decoded->startFadeType()), stored);
        EXPECT_EQ(uint32_t(decoded->endFadeType()), stored);
    }
}

// --- Threads ---------------------------------------------------------------------------------

TEST(VLEditBlockThreadsTest, RenderWhileAnotherThreadChangesTheBlock)
{
    // Every render must see one whole configuration: body A or B, fade on or off, one of
    // two identical source files; never half of a change.
    const QString twin = writeMonoFloatFile(QStringLiteral("ramp-twin.raw"), rampData());
    auto converter = converterFor(floatLE());
    const VLSampleRange bodies[2] = {{20, 100}, {60, 120}};
    const uint32_t fades[2] = {0, 15};
    const VLSampleRange whole{0, 200};
    std::vector<std::vector<float>> expected;
    // Four renders are possible, since body and fade change in separate calls and each combination
    // can stand between them.
    for (const VLSampleRange &body : bodies) {
        for (uint32_t fade : fades) {
            BlockSetup s;
            s.location = body.location;
            s.length = body.length;
            s.startFadeLength = fade;
            s.startFadeType = 1;
            // The source location stays at 300 while the body moves, so the two bodies differ in
            // the frames they share: frame 100 plays 381 in the first and 341 in the second.
            s.sourceLocation = 300;
            expected.push_back(modelRender(s, whole, 0.0f));
        }
    }
    auto block = blockOver(rampPath(), bodies[0].location, bodies[0].length, 300);
    block->setStartFadeType(VLFadeType(1));

    std::atomic<bool> done{false};
    std::thread changer([&] {
        // The lowest bit picks the body, the next the fade and the third the path, so all eight
        // combinations come round in turn.
        for (unsigned i = 0; !done.load(); ++i) {
            block->setSampleRange(bodies[i & 1]);
            block->setStartFadeLength(fades[(i >> 1) & 1]);
            block->setSourcePath((i & 4) ? twin : rampPath());
            (void)block->sourcePath();
            (void)block->state();
        }
    });
    int mismatches = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<float> out(whole.length, 0.0f);
        block->fillBuffer(out.data(), whole, converter.get());
        bool known = false;
        for (const auto &e : expected)
            known = known || e == out;
        // Counted and not asserted: a fatal assertion would return while the thread still runs,
        // and destroying a joinable std::thread ends the program.
        mismatches += known ? 0 : 1;
    }
    done = true;
    changer.join();
    EXPECT_EQ(mismatches, 0);
}
