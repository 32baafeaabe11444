/*
 * Checks the channel map, the channel layout and the wrapping audio buffer view with small
 * hand-worked inputs. The map tests run in both directions: tie texts in a QVariantMap are parsed
 * into pairs, and pairs made with tie() are written out and read back. ties() is compared as a
 * vector, so the order of the ties counts as much as their values. The view test is one running
 * sequence: later expectations rest on which arrays were wrapped, scaled and cleared before, so
 * its steps cannot be reordered.
 */
#include "VLAudioBuffer.h"
#include "VLChannelLayout.h"
#include "VLChannelMap.h"

#include <QVariantList>
#include <gtest/gtest.h>

namespace {

using Tie = VLChannelMap::Tie;

// Builds the smallest state that mapWithState reads ties from: the list under the single key
// "ties".
QVariantMap stateWithTies(const QVariantList &ties)
{
    return {{QStringLiteral("ties"), ties}};
}

TEST(ChannelMapTest, StateReadsTiesAsThePlatformWroteThem)
{
    struct Case {
        const char *name;
        QVariantList ties;
        std::vector<Tie> expected;
    };
    // Numbers are cut towards zero, so 3.999 gives 3 and -0.5 gives 0. Duplicates are judged after
    // that step: "{1.2, 1}" becomes {1, 1}, which is already there. An infinite coordinate drops
    // its tie, while the finite 1e20 is kept as UINT32_MAX.
    const std::vector<Case> cases = {
        {"plain ties in order", {"{0, 1}", "{1, 0}"}, {{0, 1}, {1, 0}}},
        {"negative clamps to 0, fractions truncate", {"{-1, 2.7}", "{3.999, -0.5}"}, {{0, 2}, {3, 0}}},
        {"braces and spaces are optional", {"2,3", " { 4 ,5 } "}, {{2, 3}, {4, 5}}},
        {"a tie twice is one tie", {"{1, 1}", "{1.2, 1}"}, {{1, 1}}},
        {"malformed texts and non-texts are skipped",
         {"{1}", "{a, b}", "{1, 2, 3}", QVariant(7), QVariantMap{}, "{inf, 1}", "{6, 7}"},
         {{6, 7}}},
        {"coordinates beyond 32 bits saturate", {"{1e20, 0}"}, {{UINT32_MAX, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const VLChannelMap map = VLChannelMap::mapWithState(stateWithTies(c.ties));
        EXPECT_EQ(map.ties(), c.expected);
    }
    // A state without ties, or with ties that are not a list, is an empty map.
    EXPECT_TRUE(VLChannelMap::mapWithState({}).isEmpty());
    // The same text would be a good tie as a list element; standing in place of the list it is not
    // read.
    EXPECT_TRUE(VLChannelMap::mapWithState({{QStringLiteral("ties"), QStringLiteral("{0, 0}")}}).isEmpty());
}

TEST(ChannelMapTest, StateRoundTripsAndReplacesTheTies)
{
    VLChannelMap map;
    // Inputs are out of numeric order and output 5 has two of them, so sorting the ties or keeping
    // one input per output would fail the comparisons below.
    map.tie(2, 0);
    map.tie(0, 5);
    map.tie(7, 5);
    const QVariantMap state = map.state();
    EXPECT_EQ(VLChannelMap::mapWithState(state), map);
    EXPECT_EQ(map.tieStrings(), (QStringList{"{2, 0}", "{0, 5}", "{7, 5}"}));

    // Starts with three ties of its own, which setState has to drop; merging would leave six.
    VLChannelMap other = VLChannelMap::mapDefaultForCount(3);
    other.setState(state);
    EXPECT_EQ(other, map);
}

TEST(ChannelMapTest, QueriesOverTheTies)
{
    VLChannelMap map;
    // Output 0 gets input 5 before input 2, so the lowest input has to be found by comparing, not
    // by taking the first tie.
    for (auto [in, out] : std::vector<std::pair<uint32_t, uint32_t>>{{5, 0}, {2, 0}, {7, 2}, {9, 9}})
        map.tie(in, out);
    EXPECT_EQ(map.lowestInputForOutput(0), 2u);
    EXPECT_EQ(map.lowestInputForOutput(2), 7u);
    EXPECT_EQ(map.lowestInputForOutput(1), std::nullopt);
    EXPECT_EQ(map.tiedOutputs(), (std::vector<uint32_t>{0, 2, 9}));
    // Both limits are counts: input 7 passes under 8 and output 2 under 3, while {9, 9} falls
    // outside both.
    EXPECT_EQ(map.restrictedTo(8, 3).ties(), (std::vector<Tie>{{5, 0}, {2, 0}, {7, 2}}));
    map.untie(5, 0);
    EXPECT_FALSE(map.isTied(5, 0));
    EXPECT_TRUE(map.isTied(2, 0));
}

TEST(ChannelMapTest, DefaultMapIsCappedWhateverTheCount)
{
    EXPECT_TRUE(VLChannelMap::mapDefaultForCount(0).isEmpty());
    EXPECT_EQ(VLChannelMap::mapDefaultForCount(2).ties(), (std::vector<Tie>{{0, 0}, {1, 1}}));
    // "Unknown" counts arrive as 2147483647: the map stays small.
    const VLChannelMap huge = VLChannelMap::mapDefaultForCount(2147483647u);
    // Fatal on failure, because back() below needs a non-empty vector.
    ASSERT_EQ(huge.ties().size(), size_t(VLChannelMap::kMaxChannels));
    EXPECT_EQ(huge.ties().back(), (Tie{63, 63}));
}

TEST(ChannelLayoutTest, ChannelCountComesFromTheFieldTheTagNames)
{
    struct Case {
        VLChannelLayout layout;
        uint32_t channels;
    };
    // A bitmap counts its set bits, three in 0b1011. With the descriptions tag the bitmap is
    // ignored: 0xFF has eight bits, yet the five descriptions decide. A discrete tag carries its
    // count in the tag itself.
    const std::vector<Case> cases = {
        {VLChannelLayout(VLChannelLayout::kStereo), 2},
        {VLChannelLayout(VLChannelLayout::kMPEG_5_1_A), 6},
        {VLChannelLayout(VLChannelLayout::kUseChannelBitmap, 0b1011), 3},
        {VLChannelLayout(VLChannelLayout::kUseChannelDescriptions, 0xFF, {1, 2, 3, 4, 5}), 5},
        {VLChannelLayout(VLChannelLayout::kDiscreteInOrder | 12), 12},
        {VLChannelLayout::layoutForChannelCount(6), 6},
        {VLChannelLayout::layoutForChannelCount(3), 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.layout.numberOfChannels(), c.channels) << std::hex << c.layout.tag();
    EXPECT_EQ(VLChannelLayout::layoutForChannelCount(1).tag(), VLChannelLayout::kMono);
    EXPECT_EQ(VLChannelLayout(0, 0, {1, 2}).byteSize(), 52u);
}

TEST(AudioBufferViewTest, WrapsOtherArraysAgainAndAgainWithinItsRoom)
{
    // Room for four array pointers and no samples of its own, hence a count of 0 until the first
    // wrap.
    auto view = VLNativeAudioBuffer::createViewWithCapacity(4);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->ownsStorage());
    EXPECT_EQ(view->count(), 0u);

    std::vector<float> a(8, 1.0f), b(8, 2.0f), c(3, 3.0f);
    float *two[] = {a.data(), b.data()};
    ASSERT_TRUE(view->wrap(two, 2, 8));
    EXPECT_EQ(view->count(), 2u);
    EXPECT_EQ(view->frames(), 8u);
    EXPECT_EQ(view->enabledChannelCount(), 2u);
    view->scale(0.5f);   // works on the wrapped memory itself
    EXPECT_EQ(a[7], 0.5f);
    EXPECT_EQ(b[0], 1.0f);

    float *one[] = {c.data()};
    ASSERT_TRUE(view->wrap(one, 1, 3));
    EXPECT_EQ(view->count(), 1u);
    EXPECT_EQ(view->channel(0), c.data());
    EXPECT_EQ(view->channel(1), nullptr);
    view->clear();
    EXPECT_EQ(c[2], 0.0f);
    // The second wrap let go of a, so clearing the view reached c alone.
    EXPECT_EQ(a[0], 0.5f);

    // Beyond its room, or with a null array, nothing changes.
    float *five[] = {a.data(), b.data(), c.data(), a.data(), b.data()};
    EXPECT_FALSE(view->wrap(five, 5, 3));
    float *withNull[] = {a.data(), nullptr};
    // The first pointer is good, so a wrap that stored pointers before checking them all would
    // already have replaced c.
    EXPECT_FALSE(view->wrap(withNull, 2, 8));
    EXPECT_EQ(view->count(), 1u);
    EXPECT_EQ(view->channel(0), c.data());
    // Owning buffers are not views.
    auto owning = VLNativeAudioBuffer::createWithChannels(2, 8);
    EXPECT_FALSE(owning->wrap(two, 2, 8));
}

} // namespace
