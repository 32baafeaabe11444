/*
 * Checks VLEditList, whose channels hold shared pointers to VLEditBlock objects, from channel
 * edits and range arithmetic through derived lists, rendering and persistent forms to use from two
 * threads. Blocks come from block() or sourcedBlock(), go into a list through listOf() or
 * addBlock(), and the results are compared with values worked out by hand. Rendering tests first
 * write sample files into a temporary folder, then give fillBuffer() a converter that matches the
 * stored samples. The persistence tests share variedList(). As lists hold pointers, changing a
 * block after the list is built also changes what the list reports, and several tests depend on
 * that.
 */
#include "VLEditList.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLChannelsList.h"
#include "VLConverter.h"
#include "VLEditBlock.h"
#include "VLPropertyList.h"
#include "VLTypedStream.h"
#include "EditListShapes.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

// Found by argument-dependent lookup; internal linkage keeps it out of other test files.
[[maybe_unused]] static void PrintTo(const VLSampleRange &r, std::ostream *os)
{
    *os << "(" << r.location << ", " << r.length << ")";
}

using EditListShapes::listOf;

namespace {

using BlockPtr = std::shared_ptr<VLEditBlock>;

// A block with body (location, length), equal original range, and fade lengths.
BlockPtr block(uint32_t location, uint32_t length, uint32_t startFade = 0, uint32_t endFade = 0,
               const char *name = "Edit")
{
    auto b = VLEditBlock::editBlock();
    b->setSampleRange({location, length});
    // An original range equal to the body marks the block as untrimmed.
    // CrossfadeTypeAndLengthTable widens it afterwards to get trimmed blocks.
    b->setOriginalRange({location, length});
    b->setStartFadeLength(startFade);
    b->setEndFadeLength(endFade);
    // Unless a caller passes a name, blocks share the same one, so two calls with equal numbers
    // give blocks that are equal but distinct. The tests on identity and equality rely on this.
    b->setName(QString::fromUtf8(name));
    return b;
}

// Channel names by the first block's name ("-" for an empty channel): "A B C D".
std::string channelNames(const VLEditList &list)
{
    std::string names;
    // Walks channels by number instead of over blocks(), because a flat list of blocks could not
    // show where an empty channel sits.
    for (uint32_t c = 0; c < list.numberOfChannels(); ++c) {
        if (!names.empty())
            names += ' ';
        // The first argument is the block's index and the second the channel. An empty channel
        // answers null, which becomes the dash.
        auto b = list.blockAtIndex(0, c);
        names += b ? b->name().toStdString() : "-";
    }
    return names;
}

// A raw file of host-order floats.
QString writeFloats(const QString &dir, const QString &name, const std::vector<float> &samples)
{
    const QString path = dir + QLatin1Char('/') + name;
    // The size is in bytes, four per float. No header is written, so frame n of a mono file starts
    // at byte 4n and blocks need no source offset.
    ZarvoTest::writeFile(path, QByteArray(reinterpret_cast<const char *>(samples.data()),
                                          qsizetype(samples.size() * sizeof(float))));
    return path;
}

// Source and destination are the same description, so samples pass through unchanged and tests can
// compare floats for exact equality. It says mono even for the three-channel file in
// ChannelsOfOneSourcePlayAsEachBlockAlone; there the block's own source channel and channel total
// pick the samples.
std::shared_ptr<VLConverter> floatConverter()
{
    const auto mono = VLAudioStreamDescription::descriptionWithRate(44100.0, 1);
    return VLConverter::createWithSourceFormat(mono, mono);
}

// Location and length place the body in the list, in frames, while sourceLocation is the source
// frame heard at the body's first frame. For example, (300, 200, 100, 600) plays source frame 100
// at list frame 300, and a 100-frame start fade then reaches back to source frame 0 at list frame
// 200.
BlockPtr sourcedBlock(const QString &path, uint32_t location, uint32_t length, uint64_t sourceLocation,
                      uint64_t sourceEnd)
{
    auto b = block(location, length);
    b->setSourcePath(path);
    // Describes a mono file. Tests over interleaved files overwrite this and set the source
    // channel too.
    b->setSourceTotalChannels(1);
    b->setSourceLocation(sourceLocation);
    b->setSourceEnd(sourceEnd);
    return b;
}

// Renders into a new buffer and answers one channel as a vector. Result index 0 is the frame at
// range.location, not frame 0 of the list.
std::vector<float> render(VLEditList &list, VLSampleRange range, VLConverter *converter, uint32_t channel = 0)
{
    // At least one channel is made, so that channel(0) has something to point at even for a list
    // without channels. Capacity and frame count both match the range, since a buffer shorter than
    // the range would just be cleared.
    auto buffer = VLNativeAudioBuffer::createWithChannels(std::max(1u, list.numberOfChannels()), range.length);
    buffer->setFrames(range.length);
    list.fillBuffer(*buffer, range, converter);
    const float *p = buffer->channel(channel);
    // The samples are copied out because p points into the buffer, which is released when this
    // function returns.
    return std::vector<float>(p, p + range.length);
}

} // namespace

// --- Channels -------------------------------------------------------------------------------

TEST(VLEditListTest, MoveChannelsTable)
{
    // The target index counts positions before the move. With {0, 1} to 3, A and B are lifted out
    // and put before the channel that was at 3, which is D: "C A B D". If the target itself moves,
    // as with {0, 2} to 2, the moved channels land after the unmoved ones that stood before it: B
    // stays first, then A and C, then D. Moved channels keep their relative order.
    struct Case {
        VLIndexSet set;
        uint32_t index;
        const char *expected;
    };
    const Case cases[] = {
        {{2}, 0, "C A B D"},
        {{0, 1}, 3, "C A B D"},
        {{1}, 3, "A C B D"},
        {{1}, 1, "A B C D"},         // before itself: no change
        {{1}, 2, "A B C D"},         // before its own follower: no change
        {{0}, 4, "B C D A"},         // the channel count: to the end
        {{0}, 99, "B C D A"},        // beyond: to the end too
        {{3}, 0, "D A B C"},
        {{1, 3}, 0, "B D A C"},
        {{0, 2}, 2, "B A C D"},      // d is one of the moved channels
        {{0, 1, 2, 3}, 2, "A B C D"},
        {{}, 1, "A B C D"},
        {{7}, 0, "A B C D"},         // an index beyond the list moves nothing
    };
    for (const Case &c : cases) {
        // Each case needs its own list, because moveChannels() changes the list in place.
        auto list = listOf({{block(0, 1, 0, 0, "A")}, {block(0, 1, 0, 0, "B")},
                            {block(0, 1, 0, 0, "C")}, {block(0, 1, 0, 0, "D")}});
        list->moveChannels(c.set, c.index);
        EXPECT_EQ(channelNames(*list), c.expected) << "to " << c.index;
        // The count guards against a move that drops or doubles a channel, also for targets past
        // the end.
        EXPECT_EQ(list->numberOfChannels(), 4u);
    }
}

TEST(VLEditListTest, ChannelEditsAndOutOfRangeIndexes)
{
    // Block A is kept in a variable so that the duplicate can be compared with it both by pointer
    // and by content.
    auto a = block(0, 10, 0, 0, "A");
    auto list = listOf({{a}, {block(0, 10, 0, 0, "B")}});
    list->duplicateChannelAtIndex(0);
    EXPECT_EQ(channelNames(*list), "A A B");
    // The duplicate holds copies, not the same blocks.
    EXPECT_NE(list->blockAtIndex(0, 1), a);
    EXPECT_TRUE(list->blockAtIndex(0, 1)->isEqualToBlock(a));

    // With three channels, index 3 equals the count and appends, while index 0 shifts the others
    // up by one. The two calls give five channels with an empty one at either end.
    list->addChannelAtIndex(3);
    list->addChannelAtIndex(0);
    EXPECT_EQ(channelNames(*list), "- A A B -");
    // channelSet() reports channels that hold blocks, so the empty channels 0 and 4 are absent.
    EXPECT_EQ(list->channelSet(), (VLIndexSet{1, 2, 3}));
    list->removeChannelAtIndex(0);
    EXPECT_EQ(channelNames(*list), "A A B -");

    // Indexes beyond the list change nothing.
    list->addChannelAtIndex(9);
    // Four channels are left, numbered 0 to 3, so 4 is the first index that names no channel.
    // Adding a channel had to use 9 above, because 4 would still be a valid position to append at.
    list->duplicateChannelAtIndex(4);
    list->removeChannelAtIndex(4);
    list->addBlock(block(0, 1), 4);
    list->addBlock(nullptr, 0);
    EXPECT_EQ(channelNames(*list), "A A B -");
    EXPECT_EQ(list->blockCount(), 3u);
    // A missing channel gives an empty optional, which differs from an existing channel that holds
    // an empty array.
    EXPECT_FALSE(list->blocksForChannel(4).has_value());
    // The indexes fail in different ways here: channel 0 exists but has no second block, and in
    // the next line channel 4 does not exist at all. Both answer null.
    EXPECT_EQ(list->blockAtIndex(1, 0), nullptr);
    EXPECT_EQ(list->blockAtIndex(0, 4), nullptr);
    EXPECT_EQ(list->maxChannelBlockCount(), 1u);
    EXPECT_EQ(VLEditList::editList()->maxChannelBlockCount(), 0u);
    EXPECT_EQ(VLEditList::editList()->firstBlock(), nullptr);
}

TEST(VLEditListTest, RemoveBlockGoesByIdentity)
{
    auto a = block(0, 10);
    auto twin = block(0, 10);   // equal, not the same
    auto list = listOf({{a, twin}});
    // This temporary block equals both entries in content but is neither of them, so nothing may
    // go. Removal by equality would have taken one out.
    list->removeBlock(block(0, 10), 0);
    EXPECT_EQ(list->blockCount(), 2u);
    list->removeBlock(twin, 0);
    ASSERT_EQ(list->blockCount(), 1u);
    // Checking which block is left matters as much as the count: a removal that stopped at the
    // first equal block would have taken a and kept twin.
    EXPECT_EQ(list->blockAtIndex(0, 0), a);
    list->removeBlock(a, 3);   // beyond the list
    EXPECT_EQ(list->blockCount(), 1u);
}

TEST(VLEditListTest, SortOrdersEveryChannelByLocation)
{
    // The locations of the two channels interleave (0, 2, 7, 10, 30), so sorting across channels
    // would give a different order from sorting within each one.
    auto list = listOf({{block(30, 5, 0, 0, "c"), block(0, 5, 0, 0, "a"), block(10, 5, 0, 0, "b")},
                        {block(7, 1, 0, 0, "y"), block(2, 1, 0, 0, "x")}});
    list->sort();
    std::string order;
    // blocks() is flat, channel by channel, so channel 0 must read "abc" before channel 1 adds
    // "xy".
    for (const auto &b : list->blocks())
        order += b->name().toStdString();
    EXPECT_EQ(order, "abcxy");
    list->sortChannel(9);   // nothing, no crash
}

// --- Tri-states --------------------------------------------------------------------------------

TEST(VLEditListTest, TriStateSummaries)
{
    // The summaries use 1 when the flag holds for every block, 0 when it holds for none and -1
    // when blocks differ. With no blocks the answer is 0, except for activeState(), which is 1.
    struct Flags {
        bool locked, selected, active;
        uint32_t sourceType, color, startFade, endFade;
    };
    struct Case {
        const char *what;
        std::vector<std::vector<Flags>> channels;
        int locked, selected, link, active, color3, startFade1, endFade2;
    };
    const Flags plain{false, false, true, 0, 0, 0, 0};
    // Differs from plain in every field. Source type 2 is a link, and colour 3, start fade type 1
    // and end fade type 2 are the values asked for by the checks at the end of the loop.
    const Flags marked{true, true, false, 2, 3, 1, 2};
    const Case cases[] = {
        {"no channels", {}, 0, 0, 0, 1, 0, 0, 0},
        {"empty channels", {{}, {}}, 0, 0, 0, 1, 0, 0, 0},
        {"one plain", {{plain}}, 0, 0, 0, 1, 0, 0, 0},
        {"one marked", {{marked}}, 1, 1, 1, 0, 1, 1, 1},
        {"all marked over channels", {{marked}, {marked, marked}}, 1, 1, 1, 0, 1, 1, 1},
        {"mixed across channels", {{plain}, {marked}}, -1, -1, -1, -1, -1, -1, -1},
        {"mixed in a channel", {{marked, plain}, {}}, -1, -1, -1, -1, -1, -1, -1},
    };
    for (const Case &c : cases) {
        // Channels are made up front from the case's count, so cases with empty channels really
        // contain them.
        auto list = VLEditList::createWithChannelCount(uint32_t(c.channels.size()));
        for (uint32_t ch = 0; ch < c.channels.size(); ++ch) {
            for (const Flags &f : c.channels[ch]) {
                auto b = block(0, 10);
                b->setLocked(f.locked);
                b->setSelected(f.selected);
                b->setActive(f.active);
                b->setSourceType(f.sourceType);
                b->setColorIndex(f.color);
                b->setStartFadeType(VLFadeType(f.startFade));
                b->setEndFadeType(VLFadeType(f.endFade));
                list->addBlock(b, ch);
            }
        }
        SCOPED_TRACE(c.what);
        EXPECT_EQ(list->lockedState(), c.locked);
        EXPECT_EQ(list->selectedState(), c.selected);
        // There is no link flag to set; this state follows from the source type, where type 2
        // counts as linked and type 0 does not.
        EXPECT_EQ(list->linkState(), c.link);
        EXPECT_EQ(list->activeState(), c.active);
        // The colour and fade queries ask about one given value. For colour 3, a list of plain
        // blocks with colour 0 gives 0, and one that mixes 0 and 3 gives -1.
        EXPECT_EQ(list->colorStateForColorIndex(3), c.color3);
        EXPECT_EQ(list->startFadeStateForFadeType(VLFadeType(1)), c.startFade1);
        EXPECT_EQ(list->endFadeStateForFadeType(VLFadeType(2)), c.endFade2);
    }
}

TEST(VLEditListTest, FlagSettersReachEveryBlock)
{
    auto list = listOf({{block(0, 5), block(5, 5)}, {block(0, 10)}});
    list->selectBlocks();
    EXPECT_EQ(list->selectedState(), 1);
    // Clears the second block of channel 0, so that channel reports index 0 alone, while channel 1
    // still has its single block selected. Channel 2 does not exist and gives an empty optional,
    // not an empty set.
    list->blockAtIndex(1, 0)->setSelected(false);
    EXPECT_EQ(list->indexesOfSelectedBlocksForChannel(0), (VLIndexSet{0}));
    EXPECT_EQ(list->indexesOfSelectedBlocksForChannel(1), (VLIndexSet{0}));
    EXPECT_FALSE(list->indexesOfSelectedBlocksForChannel(2).has_value());
    list->deselectBlocks();
    EXPECT_EQ(list->selectedState(), 0);
    list->setActive(false);
    // Zero here means that no block is active. A result of -1 would show that the setter had
    // missed one.
    EXPECT_EQ(list->activeState(), 0);
    list->setModifying(true);
    for (const auto &b : list->blocks())
        EXPECT_TRUE(b->modifying());
}

// --- Lengths and ranges ----------------------------------------------------------------------------

TEST(VLEditListTest, LengthsAndRanges)
{
    // Channel 0: (100, 50) with start fade 10, then (150, 100) with end fade 20.
    // Channel 1: (40, 30) with start fade 30 and end fade 5.
    auto list = listOf({{block(100, 50, 10, 0), block(150, 100, 0, 20)}, {block(40, 30, 30, 5)}});
    // The length is the largest body end, 150 + 100, and leaves out the 20-frame end fade. It is
    // measured from frame 0, not from the first block.
    EXPECT_EQ(list->length(), 250u);
    // Fades count in the range: it starts at 40 - 30 = 10, where channel 1 fades in, and ends at
    // 250 + 20 = 270, which makes 260 frames.
    EXPECT_EQ(list->range(), (VLSampleRange{10, 260}));
    // Spans the start fades from the earliest fade start, 10, to the latest body start, 150. The
    // second block has no start fade but still adds its start as the empty range (150, 0).
    EXPECT_EQ(list->startRange(), (VLSampleRange{10, 140}));   // (90,10) (150,0) (10,30)
    // Spans the end fades from the earliest body end, 40 + 30 = 70, to the latest fade end, 270,
    // which makes 200 frames.
    EXPECT_EQ(list->endRange(), (VLSampleRange{70, 200}));     // (150,0) (250,20) (70,5)
    EXPECT_EQ(list->rangeOfChannel(0, false), (VLSampleRange{100, 150}));
    // With fades included, channel 0 runs from 100 - 10 to 250 + 20, or 180 frames; without them
    // it is the 150 frames of the two bodies.
    EXPECT_EQ(list->rangeOfChannel(0, true), (VLSampleRange{90, 180}));
    EXPECT_EQ(list->rangeOfChannel(1, true), (VLSampleRange{10, 65}));
    // A missing channel and, below, a list without blocks both give a default range instead of
    // failing.
    EXPECT_EQ(list->rangeOfChannel(2, true), (VLSampleRange{}));

    auto empty = VLEditList::createWithChannelCount(2);
    EXPECT_EQ(empty->length(), 0u);
    EXPECT_EQ(empty->range(), (VLSampleRange{}));
    EXPECT_EQ(empty->startRange(), (VLSampleRange{}));
    EXPECT_EQ(empty->rangeOfChannel(0, false), (VLSampleRange{}));
}

TEST(VLEditListTest, ActiveRangeOfChannel)
{
    auto a = block(100, 50, 10, 0);
    auto b = block(150, 100, 0, 20);
    auto c = block(300, 10, 5, 5);
    auto other = block(0, 10);
    // The whole range starts at 0 because of the block in channel 1 and ends at 310 + 5 = 315 with
    // c's end fade. Channel 0 on its own would start at 90, so the first two checks can tell the
    // list's range from the channel's.
    auto list = listOf({{a, b, c}, {other}});
    // All active: the whole list's range.
    EXPECT_EQ(list->activeRangeOfChannel(0), (VLSampleRange{0, 315}));
    EXPECT_EQ(list->activeRangeOfChannel(1), (VLSampleRange{0, 315}));
    // Mixed: the channel's first to last active block.
    a->setActive(false);
    c->setActive(false);
    // Only b is still active in channel 0. Its fades count, so the range runs from 150 to 250 + 20
    // = 270, or 120 frames.
    EXPECT_EQ(list->activeRangeOfChannel(0), (VLSampleRange{150, 120}));
    other->setActive(false);
    b->setActive(true);
    // Block b in channel 0 is still active, so this case differs from a list with nothing active
    // at all.
    EXPECT_EQ(list->activeRangeOfChannel(1), (VLSampleRange{}));   // none active here
    // None active.
    list->setActive(false);
    EXPECT_EQ(list->activeRangeOfChannel(0), (VLSampleRange{}));
}

TEST(VLEditListTest, BlocksContainingPositionAndSlices)
{
    // Spans: [90, 150), [140, 200), [300, 310).
    auto list = listOf({{block(100, 50, 10, 0), block(150, 40, 10, 10), block(300, 10)}});
    // The result is a range of block indexes, not of frames: location is the first matching block
    // and length the number of them. Frame 95 lies in the start fade of block 0, which counts as
    // part of it.
    EXPECT_EQ(list->rangeOfBlocksContainingPosition(95, 0), (VLSampleRange{0, 1}));
    // Frame 145 is in the body of block 0 and in the start fade of block 1, so the answer covers
    // two blocks from index 0.
    EXPECT_EQ(list->rangeOfBlocksContainingPosition(145, 0), (VLSampleRange{0, 2}));
    // A span excludes its end, so at 150 block 0 is already over and block 1 alone remains.
    EXPECT_EQ(list->rangeOfBlocksContainingPosition(150, 0), (VLSampleRange{1, 1}));
    EXPECT_EQ(list->rangeOfBlocksContainingPosition(250, 0), (VLSampleRange{}));
    EXPECT_EQ(list->rangeOfBlocksContainingPosition(95, 1), (VLSampleRange{}));

    // Sliced at a block's first frame, not one frame later.
    EXPECT_TRUE(list->isSlicedAt(100, {0}));
    EXPECT_FALSE(list->isSlicedAt(101, {0}));
    // Frame 150 is the body start of the second block. Its start fade begins at 140, but the
    // body's first frame is what counts.
    EXPECT_TRUE(list->isSlicedAt(150, {0}));
    EXPECT_TRUE(list->isSlicedAt(101, {1}));   // a channel beyond the list
    // With no block in the channels asked about there is nothing to cut, and the answer is true.
    EXPECT_TRUE(VLEditList::editList()->isSlicedAt(5, {0}));
}

TEST(VLEditListTest, NearestEdit)
{
    auto a = block(100, 50, 10, 0);   // edges 100, 90, 150, 150
    auto b = block(400, 20);          // edges 400, 400, 420, 420
    auto list = listOf({{a}, {b}, {}});
    // Fade edges count as edits: 90 is 3 frames from 93, while the body start at 100 is 7 away.
    EXPECT_EQ(list->positionOfEditNearestTo(93, {0, 1}), 90u);
    EXPECT_EQ(list->positionOfEditNearestTo(390, {0, 1}), 400u);
    // Leaving channel 1 out removes the edge at 400, so the nearest one is the body end at 150,
    // although it is 240 frames away.
    EXPECT_EQ(list->positionOfEditNearestTo(390, {0}), 150u);
    // A tie keeps the first found (channel order).
    EXPECT_EQ(list->positionOfEditNearestTo(275, {0, 1}), 150u);
    // Edges of a block being modified are passed over. The search from 390 therefore falls back to
    // 150, or finds nothing when channel 1 is the only one asked for.
    b->setModifying(true);
    EXPECT_EQ(list->positionOfEditNearestTo(390, {0, 1}), 150u);
    EXPECT_EQ(list->positionOfEditNearestTo(390, {1}), VLEditList::kNoEdit);
    // The empty channel 2 and an empty set of channels find nothing either. The literal fixes the
    // number itself, the largest 32-bit value, which cannot be confused with an edit at frame 0.
    EXPECT_EQ(list->positionOfEditNearestTo(5, {2}), 4294967295u);
    EXPECT_EQ(list->positionOfEditNearestTo(5, {}), 4294967295u);
}

// --- Contiguity, overlap and crossfades --------------------------------------------------------------

TEST(VLEditListTest, ContiguityTable)
{
    // Two rules are tested: within a channel each block starts where the one before ends, and
    // channels that hold blocks agree on start and end. The last case passes the second rule and
    // fails the first: both channels run from 0 to 10, but (0, 4) and (5, 5) leave frame 4
    // uncovered.
    struct Case {
        const char *what;
        std::vector<std::vector<VLSampleRange>> channels;
        bool contiguous;
    };
    const Case cases[] = {
        {"no blocks", {{}, {}}, true},
        {"one block", {{{5, 10}}}, true},
        {"abutting", {{{0, 10}, {10, 5}}}, true},
        {"gap", {{{0, 10}, {11, 5}}}, false},
        {"overlap", {{{0, 10}, {9, 5}}}, false},
        {"channels agree", {{{0, 10}, {10, 5}}, {{0, 15}}}, true},
        {"empty channel ignored", {{{0, 10}}, {}, {{0, 10}}}, true},
        {"different starts", {{{0, 10}}, {{1, 9}}}, false},
        {"different ends", {{{0, 10}}, {{0, 11}}}, false},
        {"gap in a later channel", {{{0, 10}}, {{0, 4}, {5, 5}}}, false},
    };
    for (const Case &c : cases) {
        // The channel count comes from the case, so the empty channels take part in the check
        // instead of being lost.
        auto list = VLEditList::createWithChannelCount(uint32_t(c.channels.size()));
        for (uint32_t ch = 0; ch < c.channels.size(); ++ch)
            for (VLSampleRange r : c.channels[ch])
                list->addBlock(block(r.location, r.length), ch);
        EXPECT_EQ(list->isContiguous(), c.contiguous) << c.what;
    }
}

TEST(VLEditListTest, LocalOverlapTable)
{
    // The fields follow the order of the numbers in the table: location, length, start fade, end
    // fade, source type.
    struct B {
        uint32_t location, length, startFade, endFade, sourceType;
    };
    struct Case {
        const char *what;
        std::vector<std::vector<B>> channels;
        bool overlap;
    };
    // Fades widen the blocks before they are compared, and touching is no overlap. In the edge
    // case the first block ends at 10 + 5 = 15 and the second starts at 20 - 5 = 15. In the
    // one-frame case they are 10 + 1 = 11 and 11 - 1 = 10, so both sound at frame 10. Blocks of
    // type 2, links, are left out of the comparison, while type 1 counts like type 0.
    const Case cases[] = {
        {"abutting, no fades", {{{0, 10, 0, 0, 0}, {10, 10, 0, 0, 0}}}, false},
        {"gap", {{{0, 10, 0, 0, 0}, {20, 10, 0, 0, 0}}}, false},
        {"bodies overlap", {{{0, 10, 0, 0, 0}, {9, 10, 0, 0, 0}}}, true},
        {"end fade meets start fade edge", {{{0, 10, 0, 5, 0}, {20, 10, 5, 0, 0}}}, false},
        {"one-frame crossfade", {{{0, 10, 0, 1, 0}, {11, 10, 1, 0, 0}}}, true},
        {"crossfade", {{{0, 10, 0, 100, 0}, {110, 10, 100, 0, 0}}}, true},
        {"crossfade with a link", {{{0, 10, 0, 100, 0}, {110, 10, 100, 0, 2}}}, false},
        {"link first", {{{0, 10, 0, 0, 2}, {5, 10, 0, 0, 0}}}, false},
        {"temporary sources count", {{{0, 10, 0, 0, 1}, {5, 10, 0, 0, 1}}}, true},
        {"overlap across channels only", {{{0, 10, 0, 0, 0}}, {{5, 10, 0, 0, 0}}}, false},
        {"in the second channel", {{{0, 10, 0, 0, 0}}, {{0, 10, 0, 0, 0}, {5, 10, 0, 0, 0}}}, true},
    };
    for (const Case &c : cases) {
        auto list = VLEditList::createWithChannelCount(uint32_t(c.channels.size()));
        for (uint32_t ch = 0; ch < c.channels.size(); ++ch) {
            for (const B &x : c.channels[ch]) {
                auto b = block(x.location, x.length, x.startFade, x.endFade);
                b->setSourceType(x.sourceType);
                list->addBlock(b, ch);
            }
        }
        EXPECT_EQ(list->hasLocalOverlap(), c.overlap) << c.what;
        // The name is compared as std::string because comparing two char pointers would compare
        // addresses. These two cases are the ones that contain a source type 2; the case with type
        // 1 must not count as remote.
        EXPECT_EQ(list->hasRemoteBlocks(), c.what == std::string("crossfade with a link")
                                               || c.what == std::string("link first"))
            << c.what;
    }
}

TEST(VLEditListTest, CrossfadeTypeAndLengthTable)
{
    // The type tells which side has more material than it shows: 1 for both, 2 for the first
    // block, 3 for the second, and 0 when neither has or when the blocks do not meet. They meet
    // when the first block's end fade ends where the second's body starts, as in 100 + 50 = 150.
    struct Case {
        const char *what;
        bool firstTrimmed, secondTrimmed;
        uint32_t firstEndFade, secondStartFade, secondLocation;
        uint32_t type, length;
    };
    // The first block's body is (0, 100); its end fade ends at 100 + firstEndFade.
    const Case cases[] = {
        {"neither trimmed", false, false, 50, 50, 150, 0, 50},
        {"both trimmed", true, true, 50, 50, 150, 1, 50},
        {"first trimmed", true, false, 50, 50, 150, 2, 50},
        {"second trimmed", false, true, 50, 50, 150, 3, 50},
        {"fades differ", true, true, 50, 40, 150, 1, 0},
        {"not touching", true, true, 50, 50, 151, 0, 0},
        {"abutting without fades", true, true, 0, 0, 100, 1, 0},
    };
    for (const Case &c : cases) {
        auto first = block(0, 100, 0, c.firstEndFade);
        auto second = block(c.secondLocation, 100, c.secondStartFade, 0);
        if (c.firstTrimmed)
            first->setOriginalRange({0, 120});        // material lies beyond the body's end
        // Starts the original range 30 frames early and makes it 130 long, so it ends with the
        // body. For location 150 it is (120, 130), ending at 250, and the trim is on the start
        // side alone.
        if (c.secondTrimmed)
            second->setOriginalRange({c.secondLocation - 30, 130});   // ... before its start
        auto list = listOf({{first, second}});
        EXPECT_EQ(uint32_t(list->crossfadeTypeForBlock(first)), c.type) << c.what;
        EXPECT_EQ(list->crossfadeLengthForBlock(first), c.length) << c.what;
        // The last block of a channel has no follower.
        EXPECT_EQ(uint32_t(list->crossfadeTypeForBlock(second)), 0u) << c.what;
        EXPECT_EQ(list->crossfadeLengthForBlock(second), 0u) << c.what;
    }
    // A block that is not in the list, or none at all.
    auto list = listOf({{block(0, 10, 0, 5), block(15, 10, 5, 0)}});
    // This block has the same numbers as the first one in the list but is a different object, so
    // it is not found and has no follower.
    EXPECT_EQ(uint32_t(list->crossfadeTypeForBlock(block(0, 10, 0, 5))), 0u);
    EXPECT_EQ(list->crossfadeLengthForBlock(nullptr), 0u);
    // The real first block shows that the zeros above come from the lookup: its end fade ends at
    // 10 + 5 = 15, where the next body starts, and both fades are 5 frames.
    EXPECT_EQ(list->crossfadeLengthForBlock(list->blockAtIndex(0, 0)), 5u);
}

// --- Derived lists -----------------------------------------------------------------------------------

TEST(VLEditListTest, ClippedCopiesTable)
{
    // The block: body (100, 50), source location 1000, start fade 10, end fade 20.
    struct Case {
        // A cut moves the source location by as much as it takes off the front, and drops the fade
        // on the side it cuts. For {120, 100} the body becomes 120 to 150, or 30 frames, the
        // source location 1000 + 20 = 1020, the start fade goes and the end fade of 20 stays.
        const char *what;
        VLSampleRange range;
        bool present;
        VLSampleRange body;
        uint64_t sourceLocation;
        uint32_t startFade, endFade;
    };
    // The borders are not symmetrical. A range that starts at frame 100 counts as starting inside,
    // so the start fade goes even though no frame is cut. A range that ends at 150 ends outside
    // the body, so the end fade stays.
    const Case cases[] = {
        {"1: inside", {110, 20}, true, {110, 20}, 1010, 0, 0},
        {"1: from the first frame", {100, 10}, true, {100, 10}, 1000, 0, 0},
        {"2: start inside, end beyond", {120, 100}, true, {120, 30}, 1020, 0, 20},
        {"2: start inside, end at the body end", {120, 30}, true, {120, 30}, 1020, 0, 20},
        {"3: end inside, start before", {50, 70}, true, {100, 20}, 1000, 10, 0},
        {"3: end at the first frame leaves nothing", {50, 50}, false, {}, 0, 0, 0},
        {"2: exactly the body (its end is not inside)", {100, 50}, true, {100, 50}, 1000, 0, 20},
        {"4: covers more", {0, 1000}, true, {100, 50}, 1000, 10, 20},
        {"5: before", {0, 40}, false, {}, 0, 0, 0},
        {"5: after", {150, 40}, false, {}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        auto original = block(100, 50, 10, 20);
        original->setSourceLocation(1000);
        original->setSourcePath(QStringLiteral("/src/a.aif"));
        original->setGain(0.5f);
        // The second channel holds a block with the same body, which would show up in the result
        // if the channel set were ignored.
        auto list = listOf({{original}, {block(100, 50)}});
        auto clipped = list->editListFromRange(c.range, {0});
        SCOPED_TRACE(c.what);
        ASSERT_EQ(clipped->numberOfChannels(), 2u);
        // The result keeps both channels so that channel numbers still match the original list,
        // but channel 1 stays empty.
        EXPECT_EQ(clipped->blockCount(), c.present ? 1u : 0u);   // channel 1 not asked for
        if (!c.present)
            continue;
        auto copy = clipped->blockAtIndex(0, 0);
        ASSERT_TRUE(copy);
        EXPECT_NE(copy, original);   // copies, not shared
        EXPECT_EQ(copy->sampleRange(), c.body);
        EXPECT_EQ(copy->sourceLocation(), c.sourceLocation);
        EXPECT_EQ(copy->startFadeLength(), c.startFade);
        EXPECT_EQ(copy->endFadeLength(), c.endFade);
        EXPECT_EQ(copy->sourcePath(), QStringLiteral("/src/a.aif"));
        // Path and gain stand for the fields that clipping has no reason to touch; they must
        // travel with the copy.
        EXPECT_EQ(copy->gain(), 0.5f);
        // The original is untouched.
        EXPECT_EQ(original->sampleRange(), (VLSampleRange{100, 50}));
        // The copy's source location has moved in the cases that cut the front, so this check
        // would catch a clip that worked on the shared block.
        EXPECT_EQ(original->sourceLocation(), 1000u);
    }
}

TEST(VLEditListTest, ClippedCopiesOverSeveralBlocksAndChannels)
{
    auto list = listOf({{block(0, 100), block(100, 100), block(200, 100)}, {block(0, 300)}, {block(0, 300)}});
    // The range covers frames 50 to 250, cutting the first block to its last 50 frames and the
    // third to its first 50, with the middle one whole. Index 9 names no channel and is ignored,
    // and channel 2 is left out.
    auto clipped = list->editListFromRange({50, 200}, {0, 1, 9});
    EXPECT_EQ(clipped->numberOfChannels(), 3u);
    ASSERT_EQ(clipped->blocksForChannel(0)->size(), 3u);
    EXPECT_EQ(clipped->blockAtIndex(0, 0)->sampleRange(), (VLSampleRange{50, 50}));
    EXPECT_EQ(clipped->blockAtIndex(1, 0)->sampleRange(), (VLSampleRange{100, 100}));
    EXPECT_EQ(clipped->blockAtIndex(2, 0)->sampleRange(), (VLSampleRange{200, 50}));
    EXPECT_EQ(clipped->blockAtIndex(0, 1)->sampleRange(), (VLSampleRange{50, 200}));
    // Channel 2 exists in the result but is empty, because the set did not name it.
    EXPECT_TRUE(clipped->blocksForChannel(2)->empty());
}

TEST(VLEditListTest, DerivedListsShareBlocks)
{
    auto a0 = block(0, 10, 0, 0, "a");
    auto b0 = block(10, 10, 0, 0, "b");
    // Equal in content to a0 yet a separate object, so a lookup by identity and one by equality
    // give different results.
    auto a1 = block(0, 10, 0, 0, "a");   // equal to a0, in channel 1
    auto c1 = block(10, 5, 0, 0, "c");
    auto list = listOf({{a0, b0}, {a1, c1}, {}});

    // Searching by identity finds the block in channel 1, not its equal in channel 0, and keeps it
    // in its own channel in the result.
    auto one = list->editListForBlock(a1, false);
    EXPECT_EQ(one->numberOfChannels(), 3u);
    EXPECT_EQ(one->blockCount(), 1u);
    EXPECT_EQ(one->blockAtIndex(0, 1), a1);
    // Searching by equality collects matches from every channel, so a0 brings a1 along.
    auto equal = list->editListForBlock(a0, true);
    EXPECT_EQ(equal->blockAtIndex(0, 0), a0);
    EXPECT_EQ(equal->blockAtIndex(0, 1), a1);
    EXPECT_EQ(equal->blockCount(), 2u);
    EXPECT_EQ(list->editListForBlock(block(0, 10, 0, 0, "zz"), false)->blockCount(), 0u);
    EXPECT_EQ(list->editListForBlock(nullptr, true)->blockCount(), 0u);

    // Takes the block at position 1 from each channel. Channel 2 has none and adds nothing.
    auto second = list->editListForBlocksAtIndex(1);
    EXPECT_EQ(second->blockAtIndex(0, 0), b0);
    EXPECT_EQ(second->blockAtIndex(0, 1), c1);
    EXPECT_EQ(second->blockCount(), 2u);

    // The indexes pick a0 and b0 from channel 0, and blocks equal to them are then taken from the
    // other channels. Index 5 is past the end and is ignored.
    auto byIndexes = list->editListForBlocksAtIndexes({0, 1, 5}, 0);
    ASSERT_TRUE(byIndexes);
    EXPECT_EQ(byIndexes->blockAtIndex(0, 0), a0);
    EXPECT_EQ(byIndexes->blockAtIndex(1, 0), b0);
    EXPECT_EQ(byIndexes->blockAtIndex(0, 1), a1);   // a1 equals a0; c1 equals nothing
    EXPECT_EQ(byIndexes->blockCount(), 3u);
    // A missing reference channel answers null, while a block that is not found gives an empty
    // list, so callers have to tell the two apart.
    EXPECT_EQ(list->editListForBlocksAtIndexes({0}, 3), nullptr);

    auto channel = list->editListWithChannel(1);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->numberOfChannels(), 1u);
    // The new list has a single channel, so the blocks of channel 1 are now found in channel 0.
    EXPECT_EQ(channel->blockAtIndex(1, 0), c1);
    EXPECT_EQ(list->editListWithChannel(3), nullptr);

    // The blocks are changed after the list was built. The filters below see the new state because
    // the list holds these same objects.
    b0->setSelected(true);
    c1->setSourceType(VLEditBlock::SourceLink);
    EXPECT_EQ(list->editListWithSelectedBlocks()->blocks(), (VLEditBlockArray{b0}));
    // The order is by channel and then by index: a0 from channel 0, followed by a1 and c1 from
    // channel 1.
    EXPECT_EQ(list->editListWithUnselectedBlocks()->blocks(), (VLEditBlockArray{a0, a1, c1}));
    auto remote = list->editListWithRemoteBlocks();
    EXPECT_EQ(remote->blocks(), (VLEditBlockArray{c1}));
    EXPECT_EQ(remote->blockAtIndex(0, 1), c1);   // in its own channel

    // A change through a derived list shows here.
    remote->blockAtIndex(0, 1)->setGain(0.25f);
    EXPECT_EQ(c1->gain(), 0.25f);
}

TEST(VLEditListTest, PrecedingAndFollowingBlocks)
{
    // a: (0, 100) end fade 20 -> b: (120, 50) start fade 20 touches; c: (200, 10) does not.
    auto a = block(0, 100, 0, 20);
    auto b = block(120, 50, 20, 10);
    auto c = block(200, 10, 5, 0);
    auto list = listOf({{a, b, c}, {}});
    auto middle = listOf({{b}, {}});
    auto last = listOf({{c}, {}});

    // The second argument asks for touching neighbours only. Here it makes no difference, since a
    // with its end fade ends at 100 + 20 = 120, exactly where b's body starts.
    EXPECT_EQ(list->editListWithBlocksPreceding(*middle, false)->blocks(), (VLEditBlockArray{a}));
    EXPECT_EQ(list->editListWithBlocksPreceding(*middle, true)->blocks(), (VLEditBlockArray{a}));
    // Without the touching rule the neighbour in order is enough, however wide the gap between
    // them.
    EXPECT_EQ(list->editListWithBlocksPreceding(*last, false)->blocks(), (VLEditBlockArray{b}));
    EXPECT_TRUE(list->editListWithBlocksPreceding(*last, true)->blocks().empty());   // 195 != 170
    // Block a is the first in its channel, so nothing comes before it.
    EXPECT_TRUE(list->editListWithBlocksPreceding(*listOf({{a}}), false)->blocks().empty());

    auto first = listOf({{a}, {}});
    EXPECT_EQ(list->editListWithBlocksFollowing(*first, true)->blocks(), (VLEditBlockArray{b}));
    EXPECT_EQ(list->editListWithBlocksFollowing(*middle, false)->blocks(), (VLEditBlockArray{c}));
    EXPECT_TRUE(list->editListWithBlocksFollowing(*middle, true)->blocks().empty());   // 180 != 200
    // Block c is the last in its channel, so nothing follows it.
    EXPECT_TRUE(list->editListWithBlocksFollowing(*last, false)->blocks().empty());
    // A block found only in another channel of this list does not count.
    EXPECT_TRUE(list->editListWithBlocksFollowing(*listOf({{}, {a}}), false)->blocks().empty());
    // The result has this list's channel count.
    EXPECT_EQ(list->editListWithBlocksFollowing(*listOf({{a}}), false)->numberOfChannels(), 2u);
}

TEST(VLEditListTest, DeepCopy)
{
    auto a = block(0, 10, 2, 3, "a");
    // Set so that the check below can show that a copy starts unselected.
    a->setSelected(true);
    a->setSourcePath(QStringLiteral("/s/a.wav"));
    auto list = listOf({{a, block(10, 5)}, {}});
    auto copy = list->copy();
    ASSERT_EQ(copy->numberOfChannels(), 2u);
    ASSERT_EQ(copy->blockCount(), 2u);
    EXPECT_NE(copy->blockAtIndex(0, 0), a);
    // The copy counts as equal although the original is selected and the copy is not, so equality
    // does not look at the selection.
    EXPECT_TRUE(copy->blockAtIndex(0, 0)->isEqualToBlock(a));
    EXPECT_FALSE(copy->blockAtIndex(0, 0)->selected());
    // Changing the copy must leave a at (0, 10). Shared blocks would fail here.
    copy->blockAtIndex(0, 0)->setSampleRange({50, 1});
    EXPECT_EQ(a->sampleRange(), (VLSampleRange{0, 10}));
    // The prefix is twelve characters long, counting the colon and the space. The rest of the
    // description is left unchecked.
    EXPECT_EQ(list->description().left(12), QStringLiteral("VLEditList: "));
}

// --- Tidewell paths ----------------------------------------------------------------------------------

TEST(VLEditListTest, TidewellHeaderPathTable)
{
    // The extension goes first, then a final "_" with exactly four digits, if something other than
    // a folder separator stands before it, and ".info" is added. "/a/b/v1.2_0007.raw" loses
    // ".raw", then "_0007", and becomes "/a/b/v1.2.info". "Song_ab12" keeps its ending because
    // those four characters are not all digits.
    struct Case {
        const char *path;
        const char *header;
    };
    const Case cases[] = {
        {"D/Song_0003.00", "D/Song.info"},
        {"D/Song_ab12.00", "D/Song_ab12.info"},
        {"D/Take.aif", "D/Take.info"},
        {"/a/b/My_Song_0001.00", "/a/b/My_Song.info"},     // "_" inside the document name
        {"/a/b/My_Song_Take_0000.01", "/a/b/My_Song_Take.info"},
        {"/a/b/Song_0003_x.00", "/a/b/Song_0003_x.info"},
        {"/a/b/Song_003.00", "/a/b/Song_003.info"},         // three digits
        {"/a/b/Song_12345.00", "/a/b/Song_12345.info"},     // five digits
        {"/a/b/_0003.00", "/a/b/_0003.info"},               // no document name
        {"/a/b/v1.2_0007.raw", "/a/b/v1.2.info"},
        {"/a/b/Song_0003", "/a/b/Song.info"},               // no extension
        {"Song_0000.00", "Song.info"},                      // no folder
        {"/Song_0000.00", "/Song.info"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VLEditList::tidewellHeaderPathFromAudioPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.header))
            << c.path;
}

TEST(VLEditListTest, TidewellAudioPathNeedsTheHeaderFile)
{
    const QString dir = ZarvoTest::makeTempDir();
    // The test looks for this file on disk. "My_Song_0002.00" maps to "My_Song.info", which
    // exists, while "Other_0002.00" maps to "Other.info", which does not.
    ZarvoTest::writeFile(dir + QStringLiteral("/My_Song.info"), "<?xml");
    EXPECT_TRUE(VLEditList::isTidewellAudioPath(dir + QStringLiteral("/My_Song_0002.00")));
    EXPECT_FALSE(VLEditList::isTidewellAudioPath(dir + QStringLiteral("/Other_0002.00")));
    EXPECT_FALSE(VLEditList::isTidewellAudioPath(QString()));
    QDir().mkpath(dir + QStringLiteral("/Folder.info"));   // a folder is no header
    EXPECT_FALSE(VLEditList::isTidewellAudioPath(dir + QStringLiteral("/Folder_0000.00")));
}

TEST(VLEditListTest, ReplacePathTable)
{
    const QString d = ZarvoTest::makeTempDir();
    // Makes Doc_One_0001.00 count as part of a document, because its header now exists. No
    // "take.info" is written, so take.aif is treated as a plain file.
    ZarvoTest::writeFile(d + QStringLiteral("/Doc_One.info"), "<?xml");
    const QString part = d + QStringLiteral("/Doc_One_0001.00");
    const QString plain = d + QStringLiteral("/take.aif");

    struct Case {
        const char *what;
        QString source;
        QString oldPath;
        QString newPath;
        QString expected;
    };
    // A part is matched by its document's header path and takes just the folder of the new path:
    // "Doc_One_0001.00" keeps its name although the header is now "Renamed.info". A plain source
    // is matched by its own path and takes the new path whole. In the last case the old path is
    // empty as well, and a block without a source must still not be given one.
    const Case cases[] = {
        {"a part follows its document into the new folder", part, d + QStringLiteral("/Doc_One.info"),
         QStringLiteral("/moved/Renamed.info"), QStringLiteral("/moved/Doc_One_0001.00")},
        {"a part does not match its own path", part, part, QStringLiteral("/x/y.00"), part},
        {"a plain source takes the new path", plain, plain, QStringLiteral("/n/new.aif"), QStringLiteral("/n/new.aif")},
        {"another path is left alone", plain, d + QStringLiteral("/other.aif"), QStringLiteral("/n/new.aif"), plain},
        {"no source stays without one", QString(), QString(), QStringLiteral("/n/new.aif"), QString()},
    };
    for (const Case &c : cases) {
        auto b = block(0, 10);
        b->setSourcePath(c.source);
        // A block in another channel whose path matches no case, to show that the replacement does
        // not spread.
        auto untouched = block(0, 10);
        untouched->setSourcePath(QStringLiteral("/elsewhere/x.aif"));
        auto list = listOf({{b}, {untouched}});
        list->replacePath(c.oldPath, c.newPath);
        EXPECT_EQ(b->sourcePath(), c.expected) << c.what;
        EXPECT_EQ(untouched->sourcePath(), QStringLiteral("/elsewhere/x.aif")) << c.what;
    }
}

// --- Rendering ---------------------------------------------------------------------------------------

TEST(VLEditListTest, CrossfadeRendersAsTheSumOfBothBlocks)
{
    const QString dir = ZarvoTest::makeTempDir();
    // The two sources differ in slope and offset, so swapping them or reading from the wrong frame
    // changes the result.
    std::vector<float> sa(600), sb(600);
    for (size_t i = 0; i < sa.size(); ++i) {
        sa[i] = 0.001f * float(i);
        sb[i] = -0.5f + 0.0001f * float(i);
    }
    const QString pa = writeFloats(dir, QStringLiteral("a.raw"), sa);
    const QString pb = writeFloats(dir, QStringLiteral("b.raw"), sb);
    auto converter = floatConverter();
    ASSERT_TRUE(converter);

    // A: body (0, 200) with a 100-frame end fade; B: body (300, 200) with a 100-frame
    // start fade, so both sound over frames 200 ..< 300.
    auto a = sourcedBlock(pa, 0, 200, 0, 600);
    // The hand calculation below assumes the linear curve of type 0, so the type is set instead of
    // left to a default.
    a->setEndFadeType(VLFadeType(0));
    a->setEndFadeLength(100);
    // The body starts at source frame 100, which leaves exactly 100 frames before it for the start
    // fade. At list frame 200 the block therefore reads source frame 0.
    auto b = sourcedBlock(pb, 300, 200, 100, 600);
    b->setStartFadeType(VLFadeType(0));
    b->setStartFadeLength(100);
    auto list = listOf({{a, b}, {}});
    // If the list did not see a 100-frame crossfade here, the frame checks below would be testing
    // something else, so the test stops.
    ASSERT_EQ(list->crossfadeLengthForBlock(a), 100u);

    // Runs 20 frames past the end of B at 500, so the silence after the last block is checked too.
    const VLSampleRange range{0, 520};
    auto buffer = VLNativeAudioBuffer::createWithChannels(2, range.length);
    buffer->setFrames(range.length);
    for (uint32_t t = 0; t < range.length; ++t)
        buffer->setSampleValue(7.0f, t, 1);   // stale data in the channel without blocks
    list->fillBuffer(*buffer, range, converter.get());

    // Each block is rendered alone in a list of its own with the same converter, which gives the
    // two parts that the mix has to add up to.
    const auto onlyA = render(*listOf({{a}}), range, converter.get());
    const auto onlyB = render(*listOf({{b}}), range, converter.get());
    for (uint32_t t = 0; t < range.length; ++t) {
        const float got = buffer->sampleValueAtIndex(t, 0);
        // Exact equality is meant: the mix adds the same two floats that the separate renders
        // produced.
        ASSERT_EQ(got, onlyA[t] + onlyB[t]) << "frame " << t;
        // The same from the fade curves by hand (linear fades of type 0).
        double expected = 0.0;
        // At frame 250 both weights are 0.5. A gives 0.25 * 0.5 = 0.125 and B gives sb[50] * 0.5 =
        // -0.495 * 0.5 = -0.2475, so the sum is -0.1225. During its end fade A goes on reading
        // source frames past its body, up to 299.
        if (t < 200)
            expected += sa[t];
        else if (t < 300)
            expected += sa[t] * (1.0 - (t - 200) / 100.0);
        if (t >= 200 && t < 300)
            expected += sb[t - 200] * ((t - 200) / 100.0);
        else if (t >= 300 && t < 500)
            expected += sb[t - 200];
        // This sum is worked out in double from the curve, not from the renderer's own floats, so
        // it gets a small tolerance.
        ASSERT_NEAR(got, expected, 1e-5) << "frame " << t;
        // Channel 1 held 7.0 before the call. A list channel without blocks must come out silent,
        // not keep its old samples.
        ASSERT_EQ(buffer->sampleValueAtIndex(t, 1), 0.0f) << "frame " << t;
    }
    // Both blocks really contribute inside the crossfade.
    EXPECT_NE(onlyA[250], 0.0f);
    EXPECT_NE(onlyB[250], 0.0f);
}

TEST(VLEditListTest, RenderingSkipsWhatTheBufferCannotHold)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString p = writeFloats(dir, QStringLiteral("one.raw"), std::vector<float>(100, 0.25f));
    auto converter = floatConverter();
    // Both channels read the same constant file, so the value 0.25 shows that a block was played
    // and 0.0 that none was.
    auto list = listOf({{sourcedBlock(p, 0, 100, 0, 100)}, {sourcedBlock(p, 0, 100, 0, 100)}});

    // One buffer channel for a two-channel list: channel 1 is skipped.
    auto mono = VLNativeAudioBuffer::createWithChannels(1, 50);
    mono->setFrames(50);
    // The range starts at frame 10 while the buffer starts at index 0, and both its first and last
    // frame must be filled.
    list->fillBuffer(*mono, {10, 50}, converter.get());
    EXPECT_EQ(mono->sampleValueAtIndex(0, 0), 0.25f);
    EXPECT_EQ(mono->sampleValueAtIndex(49, 0), 0.25f);

    // A block whose source will not open stays silent; the others still play.
    auto missing = sourcedBlock(dir + QStringLiteral("/gone.raw"), 0, 100, 0, 100);
    auto withMissing = listOf({{missing, sourcedBlock(p, 50, 50, 0, 100)}});
    // Frame 10 is covered only by the block with the missing file, frame 60 by the readable one as
    // well. One failed source must not end the render for the rest of the channel.
    const auto played = render(*withMissing, {0, 100}, converter.get());
    EXPECT_EQ(played[10], 0.0f);
    EXPECT_EQ(played[60], 0.25f);

    // A buffer shorter than the range is cleared, never overrun.
    auto shortBuffer = VLNativeAudioBuffer::createWithChannels(2, 10);
    shortBuffer->setFrames(10);
    // A marker in a frame the buffer does hold. It must be cleared even though the range of 100
    // frames does not fit into 10.
    shortBuffer->setSampleValue(3.0f, 0, 0);
    list->fillBuffer(*shortBuffer, {0, 100}, converter.get());
    EXPECT_EQ(shortBuffer->sampleValueAtIndex(0, 0), 0.0f);
}

// A channel of one block (a file as opened) is written in place, over whatever the play
// window held before: every frame must come out as the block mixed into silence would,
// the frames it does not reach and a render that fails included.
TEST(VLEditListTest, AnOnlyBlockWritesOverWhatTheBufferHeld)
{
    const QString dir = ZarvoTest::makeTempDir();
    std::vector<float> source(400);
    // The source is a ramp that crosses zero, so a shift by one frame or a change of sign shows up
    // as a different value.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = 0.002f * float(i) - 0.3f;
    const QString path = writeFloats(dir, QStringLiteral("s.raw"), source);
    const auto converter = floatConverter();

    // The blocks come from functions so that each case can set its own fields and gets a new block
    // when its turn comes.
    struct Case {
        const char *name;
        std::function<BlockPtr()> make;
    };
    const Case cases[] = {
        {"covering the range", [&] { return sourcedBlock(path, 0, 300, 50, 400); }},
        {"inside the range, fades on both sides",
         [&] {
             // With its fades the block spans 70 to 220, inside the rendered range, which leaves
             // untouched frames on both sides. The body's first frame is source frame 10, so the
             // 30-frame start fade also reaches 20 frames before the start of the file.
             auto b = sourcedBlock(path, 100, 80, 10, 400);
             b->setStartFadeLength(30);
             b->setEndFadeLength(40);
             return b;
         }},
        {"inverted, reversed, with gain",
         [&] {
             auto b = sourcedBlock(path, 20, 200, 0, 400);
             b->setInvertPhase(true);
             b->setReverse(true);
             b->setGain(0.5f);
             return b;
         }},
        {"past the source's end", [&] { return sourcedBlock(path, 0, 300, 250, 400); }},
        {"choked", [&] {
             auto b = sourcedBlock(path, 0, 300, 0, 400);
             b->setChokeRange({60, 90});
             return b;
         }},
        {"inactive", [&] {
             auto b = sourcedBlock(path, 0, 300, 0, 400);
             b->setActive(false);
             return b;
         }},
        {"source missing", [&] { return sourcedBlock(dir + QStringLiteral("/gone.raw"), 0, 300, 0, 400); }},
    };
    // Starts at 10 instead of 0, so that confusing list frames with buffer indexes would show. It
    // covers list frames 10 to 269.
    const VLSampleRange range{10, 260};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BlockPtr b = c.make();
        // This is the reference: the block's own fillBuffer() mixes into zeros, so nothing left
        // over from earlier can affect it.
        std::vector<float> mixed(range.length, 0.0f);
        b->fillBuffer(mixed.data(), range, converter.get());
        // The window is 40 frames longer than the range, to check the part the render has no
        // samples for.
        auto window = VLNativeAudioBuffer::createWithChannels(1, range.length + 40);
        window->setFrames(range.length + 40);
        std::fill_n(window->channel(0), range.length + 40, 7.0f); // the window's last load
        listOf({{b}})->fillBuffer(*window, range, converter.get());
        for (uint32_t t = 0; t < range.length; ++t)
            ASSERT_EQ(window->sampleValueAtIndex(t, 0), mixed[t]) << "frame " << t;
        // The rest of the window must be zeroed as well; leaving it at 7.0 would let old samples
        // be heard after the range.
        for (uint32_t t = range.length; t < range.length + 40; ++t)
            ASSERT_EQ(window->sampleValueAtIndex(t, 0), 0.0f) << "frame " << t << ", past the range";
    }
}

// --- Persistent forms ----------------------------------------------------------------------------------

namespace {
// The common input of the persistence tests. It gives many fields values that stand out, so that a
// field lost or swapped on the way is noticed. Between them the two blocks of channel 0 hold both
// settings of several flags.
std::shared_ptr<VLEditList> variedList()
{
    auto a = block(0, 44100, 0, 100, "First");
    a->setSourcePath(QStringLiteral("/audio/ä take.aif"));
    // Needs more than 32 bits, as does the source end below, so a form that stores these as 32-bit
    // numbers fails the comparison.
    a->setSourceLocation(uint64_t(1) << 33);
    a->setSourceOffset(54);
    a->setSourceEnd(uint64_t(1) << 34);
    a->setSourceChannel(1);
    a->setSourceTotalChannels(2);
    a->setGain(0.5f);
    a->setInvertPhase(true);
    a->setLocked(true);
    a->setColorIndex(7);
    a->setEndFadeType(VLFadeType(1));
    // The empty name is deliberate: the script in StateThroughXMLReadByPlistlib expects the
    // block's dictionary to have no name key at all. The body starts at 44200, where the end fade
    // of a ends.
    auto b = block(44200, 100, 100, 0, "");
    b->setSourceType(VLEditBlock::SourceLink);
    b->setReverse(true);
    b->setActive(false);
    b->setSelected(true);
    b->setStartFadeType(VLFadeType(5));
    // This value, like the gain of 0.5, is exact in binary, so it comes back from text without a
    // rounding difference.
    b->setStartFadeValue(3.5f);
    b->setChokeRange({10, 20});
    // The empty channel sits in the middle, so a form that skips empty channels would move the
    // last block to channel 1.
    return listOf({{a, b}, {}, {block(5, 6)}});
}
} // namespace

TEST(VLEditListTest, StateRoundTrip)
{
    auto list = variedList();
    const QVariantList state = list->state();
    ASSERT_EQ(state.size(), 3);
    EXPECT_EQ(state[1].toList().size(), 0);

    // Seven channels at first, so the count of three below shows that setState() replaces the list
    // instead of adding to it.
    auto restored = VLEditList::createWithChannelCount(7);
    restored->setState(state);
    EXPECT_EQ(restored->numberOfChannels(), 3u);
    EXPECT_EQ(restored->state(), state);
    auto b = restored->blockAtIndex(1, 0);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->isEqualToBlock(list->blockAtIndex(1, 0)));
    // A few fields are also compared one by one with their literal values, so the test does not
    // rest on state() agreeing with itself.
    EXPECT_EQ(b->chokeRange(), (VLSampleRange{10, 20}));
    EXPECT_EQ(restored->blockAtIndex(0, 0)->sourceLocation(), uint64_t(1) << 33);

    // Foreign shapes: a channel that is no array is empty, a block that is no dictionary
    // is skipped, a root that is no array clears the list.
    restored->setState(QVariantList{QStringLiteral("x"), QVariantList{1, state[2].toList()[0]}});
    // The string turns into an empty channel. In the second channel the number 1 is skipped, and
    // the block that was (5, 6) in the original is kept, so one block remains.
    EXPECT_EQ(restored->numberOfChannels(), 2u);
    EXPECT_EQ(restored->blockCount(), 1u);
    restored->setState(QVariant(QStringLiteral("nonsense")));
    EXPECT_EQ(restored->numberOfChannels(), 0u);
}

TEST(VLEditListTest, StateThroughXMLReadByPlistlib)
{
    // The script gets both paths as arguments: it reads the file written here and writes its own
    // version next to it, which is then loaded back.
    const QString dir = ZarvoTest::makeTempDir();
    const QString in = dir + QStringLiteral("/list.plist");
    const QString out = dir + QStringLiteral("/again.plist");
    auto list = variedList();
    ASSERT_TRUE(VLPropertyList::writeToFile(QVariant(list->state()), in));

    // plistlib checks what it reads, then writes it back in its own XML.
    const auto result = ZarvoTest::python(QStringLiteral(R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    lst = plistlib.load(f)
assert isinstance(lst, list) and len(lst) == 3, lst
assert lst[1] == []
a, b = lst[0]
assert a['Range'] == '{0, 44100}', a['Range']
assert a['Path'] == '/audio/\u00e4 take.aif'
assert a['Source Location'] == 2**33 and a['Source End'] == 2**34
assert a['Gain'] == 0.5 and a['Invert'] is True and a['Locked'] is True
assert a['Color'] == 7 and a['End Fade Type'] == 1 and a['End Fade Length'] == 100
assert b['Source Type'] == 2 and b['Reverse'] is True and b['Active'] is False
assert b['Choke Range'] == '{10, 20}' and b['Start Fade Value'] == 3.5
assert 'Name' not in b
with open(sys.argv[2], 'wb') as f:
    plistlib.dump(lst, f, fmt=plistlib.FMT_XML)
)"),
                                          {in, out});
    // A failed assert in the script ends it with a nonzero code, and its message, captured from
    // the error output, is shown here.
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();

    VLError error;
    const QVariant back = VLPropertyList::fromFile(out, &error);
    ASSERT_TRUE(back.isValid()) << error.description().toStdString();
    auto restored = VLEditList::editList();
    restored->setState(back);
    // The data has now passed through two independent readers and writers of the format, so equal
    // states show more than a round trip within one library would.
    EXPECT_EQ(restored->state(), list->state());
}

TEST(VLEditListTest, PasteboardRoundTripAndRefusals)
{
    auto list = variedList();
    VLError error;
    const QByteArray data = list->pasteboardData(&error);
    ASSERT_FALSE(data.isEmpty()) << error.description().toStdString();
    EXPECT_TRUE(data.startsWith("<?xml"));
    // The type string is checked literally because it is what identifies the data on the
    // pasteboard; changing the constant would stop lists from being recognised across the change.
    EXPECT_STREQ(VLEditList::kPasteboardMimeType, "application/x-vlaudio-editlist");

    auto pasted = VLEditList::createWithPasteboardData(data, &error);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->state(), list->state());
    EXPECT_EQ(pasted->progressDelegate(), nullptr);
    // Binary property lists are taken too.
    auto fromBinary = VLEditList::createWithPasteboardData(VLPropertyList::toBinary(QVariant(list->state())));
    ASSERT_TRUE(fromBinary);
    EXPECT_EQ(fromBinary->state(), list->state());

    // Stricter than setState(), which skips wrong entries: here a root that is no array, a channel
    // that is no array or a block that is no dictionary refuses the whole paste. The last entry is
    // valid data cut in half.
    const QByteArray refused[] = {
        QByteArray(),
        QByteArray("not a property list"),
        VLPropertyList::toXML(QVariantMap{{QStringLiteral("a"), 1}}),
        VLPropertyList::toXML(QVariantList{QStringLiteral("channel")}),
        VLPropertyList::toXML(QVariantList{QVariant(QVariantList{1})}),
        data.left(data.size() / 2),
    };
    for (const QByteArray &bytes : refused) {
        VLError e;
        EXPECT_EQ(VLEditList::createWithPasteboardData(bytes, &e), nullptr) << bytes.left(80).toStdString();
        // A null list has to come with a filled-in error, so the caller has something to report.
        EXPECT_FALSE(e.isNull());
    }
}

TEST(VLEditListTest, ArchiveRoundTripAndTruncation)
{
    auto list = variedList();
    // Set here on top of variedList() and compared on its own after decoding, so the check does
    // not depend on what state() contains.
    list->blockAtIndex(0, 0)->setTopBarBounds({1, 2, 3, 4});
    VLTypedStreamWriter writer;
    list->encodeWithCoder(writer);
    const QByteArray data = writer.data();

    // The reader is given just the bytes, so everything checked below must have come out of the
    // archive.
    VLTypedStreamReader reader(data);
    VLError error;
    auto decoded = VLEditList::createWithCoder(reader, &error);
    ASSERT_TRUE(decoded) << error.description().toStdString();
    EXPECT_EQ(decoded->state(), list->state());
    EXPECT_EQ(decoded->blockAtIndex(0, 0)->topBarBounds(), (VLEditBlockRect{1, 2, 3, 4}));
    EXPECT_TRUE(decoded->blockAtIndex(1, 0)->selected());   // archives keep what copies drop

    // Every shorter archive fails cleanly.
    for (qsizetype n = 0; n < data.size(); n += 7) {
        VLTypedStreamReader cut(data.left(n));
        VLError e;
        EXPECT_EQ(VLEditList::createWithCoder(cut, &e), nullptr) << n;
        EXPECT_FALSE(e.isNull()) << n;
    }
    // A huge channel count backed by nothing is refused without building it.
    VLTypedStreamWriter liar;
    // The archive begins with the channel count, and nothing follows it here. Allocating that many
    // channels before reading on would exhaust memory.
    liar.writeUInt32(0xFFFFFFFFu);
    VLTypedStreamReader liarReader(liar.data());
    EXPECT_EQ(VLEditList::createWithCoder(liarReader), nullptr);
}

// --- Concurrency -------------------------------------------------------------------------------------

// A render thread renders the list over and over while this thread edits the blocks and
// the list: the sort lock, then each block's lock, keep every render whole.
TEST(VLEditListThreadsTest, RenderWhileAnotherThreadEdits)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString ones = writeFloats(dir, QStringLiteral("ones.raw"), std::vector<float>(400, 1.0f));
    const QString halves = writeFloats(dir, QStringLiteral("halves.raw"), std::vector<float>(400, 0.5f));
    // Both sources hold one constant value, so which source frame is read does not matter for the
    // result, and moving blocks during a render cannot create new sample values.
    auto a = sourcedBlock(ones, 0, 100, 100, 400);
    auto b = sourcedBlock(ones, 100, 100, 200, 400);
    a->setEndFadeType(VLFadeType(7));   // fades at full level keep every sum a multiple of 0.5
    auto list = listOf({{a, b}, {sourcedBlock(halves, 0, 200, 0, 400)}});

    // These counters are the only plain data the two threads share besides the list and its
    // blocks, so they are atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::atomic<int> badFrames{0};
    std::thread renderer([&] {
        // The renderer has its own converter and buffer, so that the list and its blocks are the
        // objects under contention.
        auto converter = floatConverter();
        auto buffer = VLNativeAudioBuffer::createWithChannels(2, 200);
        buffer->setFrames(200);
        // Goes on until it is told to stop and has done at least 20 renders, so the count checked
        // at the end is reached even if the editing finishes first.
        while (!stop.load() || renders.load() < 20) {
            list->fillBuffer(*buffer, {0, 200}, converter.get());
            // Every frame is a sum of whole blocks of 1.0 and 0.5: a multiple of 0.5.
            for (uint32_t t = 0; t < 200; ++t) {
                // Doubling turns multiples of 0.5 into whole numbers, which makes the test exact.
                // The limit of 6 stands for a sum of 3.0: a, b and the extra block, each at 1.0,
                // sounding in the same frame.
                const float twice = 2.0f * buffer->sampleValueAtIndex(t, 0);
                if (twice != std::floor(twice) || twice < 0.0f || twice > 6.0f)
                    ++badFrames;
            }
            ++renders;
            // A real render runs once per device cycle; without a pause the renderer can
            // hold the (unfair) sort lock so often that the editor barely gets it.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    while (renders.load() == 0)   // edit while renders are running, not before
        std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
        // Moves the start of b between 100 and 51, so it overlaps the body of a by up to 49
        // frames.
        const uint32_t shift = uint32_t(i % 50);
        b->setSampleRange({100 - shift, 100});
        // Switches the source file while renders may be reading it. A render may use either file,
        // but its frames must still be sums of 1.0 and 0.5.
        b->setSourcePath(i % 2 ? halves : ones);
        a->setEndFadeLength(i % 2 ? 10 : 0);
        // A new block each time, added and removed within one pass, so the channel's block array
        // grows and shrinks while renders go on.
        auto extra = sourcedBlock(ones, uint32_t(i % 150), 10, 0, 400);
        list->addBlock(extra, 0);
        list->sort();
        // With two channels, moving channel 1 to the front swaps them, and the second call swaps
        // them back. Between the calls a render may find either block set in channel 0.
        list->moveChannels({1}, 0);
        list->moveChannels({1}, 0);
        list->removeBlock(extra, 0);
        // After two swaps the extra block is back in channel 0 and already gone, so this call
        // finds nothing; it adds another edit that must leave the list unchanged.
        list->removeBlock(extra, 1);
        (void)list->length();
    }
    // The renderer has to be joined before the counters and the list are checked, as the checks
    // expect that nothing runs beside them.
    stop = true;
    renderer.join();
    EXPECT_GE(renders.load(), 20);
    EXPECT_EQ(badFrames.load(), 0);

    // Back in order, the list renders its final state.
    auto converter = floatConverter();
    // The last pass, i = 299, left b at 100 - 49 = 51, so it is put back to follow a without
    // overlap.
    b->setSampleRange({100, 100});
    b->setSourcePath(halves);
    const auto final0 = render(*list, {0, 200}, converter.get(), 0);
    const auto final1 = render(*list, {0, 200}, converter.get(), 1);
    // Frame 0 lies in a alone and frame 150 in b alone. The 10-frame end fade that the last pass
    // left on a sounds over frames 100 to 109, which these checks avoid.
    EXPECT_EQ(final0[0], 1.0f);
    EXPECT_EQ(final0[150], 0.5f);
    EXPECT_EQ(final1[10], 0.5f);
}

// --- Lists over an audio file --------------------------------------------------------------------

namespace {

// How a hand-built model stores its samples; the list and the converter must agree with it.
struct StoredFormat {
    const char *name;
    uint32_t format;
    uint32_t channels;
    bool interleaved;
    uint32_t depth;
    // Can exceed what the depth needs, as with 24 bits in 4 bytes; the sample then sits in the
    // upper bits of its container.
    uint32_t bytesPerSample;   // 0: the model's default, ceil(depth / 8)
    bool bigEndian;
    bool floatingPoint;
    uint64_t offset;           // header bytes before the samples in every file
};

// Channel c's sample at frame f: a distinct value per channel and frame, as an integer
// within `depth` bits (negative on odd frames) or a float.
int32_t integerSample(uint32_t depth, uint32_t c, uint32_t f)
{
    // The remainder keeps the magnitude below a quarter of the depth's full span, so it fits with
    // its sign. For depth 16, channel 1, frame 3: 2000 + 21 = 2021, and as the frame is odd the
    // result is -2022.
    const int32_t magnitude = int32_t((c + 1) * 1000 + f * 7) % (1 << (depth - 2));
    return (f % 2) ? -magnitude - 1 : magnitude;
}

float floatSample(uint32_t c, uint32_t f)
{
    // Both terms are multiples of 1/4096, so the value is exact in a float and can be compared
    // without tolerance. Channel 1 at frame 512 gives 0.25 - 0.125 = 0.125.
    return float(c + 1) * 0.125f - float(f) / 4096.0f;
}

// The container bytes of one sample: integers left-justified in the container.
QByteArray sampleBytes(const StoredFormat &s, uint32_t container, uint32_t c, uint32_t f)
{
    uint32_t word;
    if (s.floatingPoint) {
        const float v = floatSample(c, f);
        // Copies the bit pattern of the float instead of converting its value. This assumes a
        // container of four bytes, as the float formats here have.
        std::memcpy(&word, &v, 4);
    } else {
        // The cast to unsigned comes first, so shifting a negative sample is well defined. For 20
        // bits in 3 bytes the shift is 4: the value 1000, 0x3E8, becomes 0x3E80.
        word = uint32_t(integerSample(s.depth, c, f)) << (container * 8 - s.depth);
    }
    QByteArray out(int(container), '\0');
    for (uint32_t k = 0; k < container; ++k) {
        // Here k counts from the most significant byte of the container, so bits of the word above
        // the container are never written. For 0x3E80 in 3 bytes, big-endian gives 00 3E 80 and
        // little-endian 80 3E 00.
        const uint8_t byte = uint8_t(word >> (8 * (container - 1 - k)));
        out[int(s.bigEndian ? k : container - 1 - k)] = char(byte);
    }
    return out;
}

float expectedSample(const StoredFormat &s, uint32_t c, uint32_t f)
{
    if (s.floatingPoint)
        return floatSample(c, f);
    // Full scale is 2^(depth - 1), whatever the container size. A 16-bit 1000 becomes 1000 /
    // 32768, or about 0.0305. These integers fit a float's precision, so the division by a power
    // of two is exact.
    return float(double(integerSample(s.depth, c, f)) / std::ldexp(1.0, int(s.depth) - 1));
}

// Writes the files of `s` (one interleaved file, or one per channel named
// "take-<abbreviation>.raw") with `frames` frames after `offset` bytes of filler, and
// answers a model over them with its converter set up.
std::shared_ptr<VLAudioFile> writeModel(const QString &dir, const StoredFormat &s, uint32_t frames,
                                        const QStringList &abbreviations)
{
    auto file = VLAudioFile::audioFile();
    file->setFormat(s.format);
    file->setEncoding(VLAudioFormatLinearPCM);
    file->setRate(44100);
    file->setDepth(s.depth);
    if (s.bytesPerSample)
        file->setBytesPerSample(s.bytesPerSample);
    // In the model, 2 stands for big-endian and 1 for little-endian.
    file->setAudioDataByteOrder(s.bigEndian ? 2 : 1);
    file->setIsFloatingPoint(s.floatingPoint);
    file->setIsInterleaved(s.interleaved);
    file->setNumberOfChannels(s.channels);
    file->setFrames(frames);

    VLAudioFilename::Fields fields;
    fields.directory = dir;
    fields.filename = QStringLiteral("take");
    fields.extension = QStringLiteral("raw");
    // Split files need a scheme and one abbreviation per channel, because those are what make the
    // path of each channel different.
    if (!s.interleaved) {
        fields.scheme = VLAudioFilename::SchemeDash;
        fields.channelAbbreviations = abbreviations;
    }
    // Must come before the writing below, which asks the model for its paths. The files then lie
    // exactly where blocks made from the model will look for them.
    file->setFilename(VLAudioFilename(fields));

    // Taken from the model after depth and container have been set, so a default size is the
    // model's own and the files cannot disagree with it.
    const uint32_t container = file->bytesPerSample();
    const QByteArray filler(int(s.offset), '\x7f');   // loud if it were ever read as samples
    if (s.interleaved) {
        // Interleaved order: the outer loop is over frames and the inner one over channels, so the
        // samples of one frame lie together. All channels share one file, so the path of channel 0
        // serves for all.
        QByteArray bytes = filler;
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < s.channels; ++c)
                bytes += sampleBytes(s, container, c, f);
        ZarvoTest::writeFile(file->pathForChannel(0), bytes);
    } else {
        for (uint32_t c = 0; c < s.channels; ++c) {
            QByteArray bytes = filler;
            for (uint32_t f = 0; f < frames; ++f)
                bytes += sampleBytes(s, container, c, f);
            ZarvoTest::writeFile(file->pathForChannel(c), bytes);
        }
    }
    // Comes last, when the format fields are in place. Callers then pass the model's
    // fileConverter() to fillBuffer().
    file->setUpAudioConverter();
    return file;
}

} // namespace

TEST(VLEditListTest, ListOverAnAudioFileHasOneWholeBlockPerChannel)
{
    const QString dir = ZarvoTest::makeTempDir();
    struct Case {
        StoredFormat format;
        QStringList abbreviations;
    };
    // No audio file is written in this test: the list is built from the model's fields alone. That
    // is how an offset that needs 33 bits can be tried without a file of that size.
    const Case cases[] = {
        {{"interleaved stereo", VLAudioFile::kFormatAIFF, 2, true, 16, 0, true, false, 54}, {}},
        {{"split LCR", VLAudioFile::kFormatWAVE, 3, false, 24, 0, false, false, 44},
         {QStringLiteral("L"), QStringLiteral("C"), QStringLiteral("R")}},
        // Data beyond 2 GiB (Wave64, CAF) keeps its full offset.
        {{"far offset", VLAudioFile::kFormatWave64, 1, true, 32, 0, false, true, 0x1'2345'6789ull}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.format.name);
        const StoredFormat &s = k.format;
        auto file = VLAudioFile::audioFile();
        file->setNumberOfChannels(s.channels);
        file->setIsInterleaved(s.interleaved);
        file->setFrames(123456);
        VLAudioFilename::Fields fields;
        fields.directory = dir;
        fields.filename = QStringLiteral("take");
        fields.extension = QStringLiteral("wav");
        if (!s.interleaved) {
            fields.scheme = VLAudioFilename::SchemeDash;
            fields.channelAbbreviations = k.abbreviations;
        }
        file->setFilename(VLAudioFilename(fields));

        auto list = VLEditList::createWithAudioFile(*file, s.offset);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->numberOfChannels(), s.channels);
        // One block per channel, and each covers all frames, so the list is also contiguous.
        EXPECT_EQ(list->blockCount(), s.channels);
        EXPECT_EQ(list->length(), 123456u);
        EXPECT_TRUE(list->isContiguous());
        QStringList paths;
        for (uint32_t c = 0; c < s.channels; ++c) {
            SCOPED_TRACE(c);
            auto b = list->blockAtIndex(0, c);
            ASSERT_TRUE(b);
            EXPECT_EQ(b->sampleRange(), (VLSampleRange{0, 123456}));
            EXPECT_EQ(b->originalRange(), (VLSampleRange{0, 123456}));
            EXPECT_EQ(b->sourceType(), uint32_t(VLEditBlock::SourceOwn));
            // In an interleaved file, channel c reads channel c of the total. A split file holds a
            // single channel, so each block reads channel 0 of 1 from its own file.
            EXPECT_EQ(b->sourceChannel(), s.interleaved ? c : 0u);
            EXPECT_EQ(b->sourceTotalChannels(), s.interleaved ? s.channels : 1u);
            EXPECT_EQ(b->sourceOffset(), s.offset);
            // The two positions have different units: the offset is the byte where sample data
            // begins, and the location is the frame within that data, which is 0 for a whole file.
            EXPECT_EQ(b->sourceLocation(), 0u);
            EXPECT_EQ(b->sourceEnd(), 123456u);
            EXPECT_EQ(b->startFadeLength(), 0u);
            EXPECT_EQ(b->endFadeLength(), 0u);
            EXPECT_TRUE(b->active());
            // The list asks the model for the path, so both must give the same name for the same
            // channel.
            EXPECT_EQ(b->sourcePath(), file->pathForChannel(c));
            paths.append(b->sourcePath());
        }
        if (s.interleaved) {
            EXPECT_EQ(paths.first(), dir + QStringLiteral("/take.wav"));
        } else {
            // The names join the file name and the abbreviation with a dash, in channel order.
            // Sorted by name, C would come before L.
            EXPECT_EQ(paths, (QStringList{dir + QStringLiteral("/take-L.wav"), dir + QStringLiteral("/take-C.wav"),
                                          dir + QStringLiteral("/take-R.wav")}));
        }
        // Blocks are the list's own: no two channels share one.
        if (s.channels > 1) {
            EXPECT_NE(list->blockAtIndex(0, 0), list->blockAtIndex(0, 1));
        }
    }

    // A model without channels, frames or name gives a list without channels, and an
    // empty file a block with an empty body.
    EXPECT_EQ(VLEditList::createWithAudioFile(*VLAudioFile::audioFile(), 0)->numberOfChannels(), 0u);
    // One channel but no frames and no name: the block exists, its body is empty and its path is
    // blank.
    auto empty = VLAudioFile::audioFile();
    empty->setNumberOfChannels(1);
    empty->setIsInterleaved(true);
    auto emptyList = VLEditList::createWithAudioFile(*empty, 8);
    ASSERT_EQ(emptyList->blockCount(), 1u);
    EXPECT_TRUE(emptyList->blockAtIndex(0, 0)->isEmpty());
    EXPECT_TRUE(emptyList->blockAtIndex(0, 0)->sourcePath().isEmpty());
    EXPECT_EQ(emptyList->length(), 0u);
}

TEST(VLEditListTest, ListOverAnAudioFilePlaysTheStoredSamples)
{
    // The formats vary byte order, depth, container size, layout and data offset together. The two
    // with spare bits in the container, 24 in 4 bytes and 20 in 3, check that the samples are read
    // as left-justified.
    const StoredFormat formats[] = {
        {"interleaved stereo, 16-bit big-endian", VLAudioFile::kFormatAIFF, 2, true, 16, 0, true, false, 54},
        {"interleaved 3 channels, 24 bits in 4 bytes", VLAudioFile::kFormatWAVE, 3, true, 24, 4, false, false, 68},
        {"interleaved mono float", VLAudioFile::kFormatCAF, 1, true, 32, 0, true, true, 4096},
        {"split stereo, float little-endian", VLAudioFile::kFormatWAVE, 2, false, 32, 0, false, true, 16},
        {"split LCR, 20 bits in 3 bytes", VLAudioFile::kFormatAIFF, 3, false, 20, 0, true, false, 7},
    };
    // Runs parallel to formats, so the two arrays must keep the same order. The interleaved
    // entries stay empty, as writeModel() uses abbreviations for split files alone.
    const QStringList abbreviations[] = {
        {}, {}, {},
        {QStringLiteral("L"), QStringLiteral("R")},
        {QStringLiteral("L"), QStringLiteral("C"), QStringLiteral("R")},
    };
    const uint32_t frames = 700;
    for (size_t i = 0; i < std::size(formats); ++i) {
        const StoredFormat &s = formats[i];
        SCOPED_TRACE(s.name);
        const QString dir = ZarvoTest::makeTempDir();
        auto file = writeModel(dir, s, frames, abbreviations[i]);
        // Rendering hands this converter to fillBuffer(), so a missing one stops the test here
        // instead of giving wrong samples further on.
        ASSERT_TRUE(file->fileConverter());
        if (!s.interleaved) {
            for (uint32_t c = 0; c < s.channels; ++c)
                ASSERT_TRUE(QFile::exists(file->pathForChannel(c))) << c;
        }
        auto list = VLEditList::createWithAudioFile(*file, s.offset);

        // The whole file, a stretch from the middle, and one running past the end (silent
        // beyond the last frame).
        const VLSampleRange ranges[] = {{0, frames}, {333, 101}, {frames - 20, 50}};
        for (const VLSampleRange &range : ranges) {
            SCOPED_TRACE(testing::Message() << "range " << range.location << "+" << range.length);
            auto buffer = VLNativeAudioBuffer::createWithChannels(s.channels, range.length);
            buffer->setFrames(range.length);
            list->fillBuffer(*buffer, range, file->fileConverter());
            for (uint32_t c = 0; c < s.channels; ++c) {
                for (uint32_t t = 0; t < range.length; ++t) {
                    // The expected value depends on the frame in the file, while the buffer is
                    // indexed from the start of the range.
                    const uint32_t f = range.location + t;
                    const float expected = f < frames ? expectedSample(s, c, f) : 0.0f;
                    // Compared exactly, because the test samples were chosen so that a float holds
                    // them without rounding.
                    ASSERT_EQ(buffer->sampleValueAtIndex(t, c), expected) << "channel " << c << " frame " << f;
                }
            }
        }
    }
}

// The channels of one interleaved source share their reads within a render; what they
// play must not change: the same as each block rendered alone, also where the file ends
// inside a frame and where blocks of the same file read different frames.
TEST(VLEditListTest, ChannelsOfOneSourcePlayAsEachBlockAlone)
{
    const uint32_t channels = 3, frames = 500;
    std::vector<float> interleaved(size_t(channels) * frames);
    for (size_t i = 0; i < interleaved.size(); ++i)
        interleaved[i] = float(i % 977) / 977.0f - 0.5f;
    // Cut inside the last frame: channel 0 complete, channel 1 half there, channel 2 missing.
    QByteArray bytes(reinterpret_cast<const char *>(interleaved.data()),
                     qsizetype(interleaved.size() * sizeof(float)));
    // A frame takes 12 bytes and 6 are cut off. The 6 left are the full sample of channel 0 and
    // the first two bytes of channel 1.
    bytes.chop(int(sizeof(float)) + 2);
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = dir + QStringLiteral("/frames.raw");
    ZarvoTest::writeFile(path, bytes);
    const auto converter = floatConverter();

    struct Layout {
        const char *name;
        uint64_t sourceLocation[3];
    };
    // The second layout has channel 2 read 100 frames further on, so a read made for channels 0
    // and 1 cannot simply be reused for it. From list frame 400 on it is past the end of the
    // source.
    const Layout layouts[] = {
        {"same frames", {0, 0, 0}},
        {"channel 2 from elsewhere", {0, 0, 100}},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        auto list = VLEditList::createWithChannelCount(channels);
        std::vector<BlockPtr> blocks;
        for (uint32_t c = 0; c < channels; ++c) {
            auto b = sourcedBlock(path, 0, frames, layout.sourceLocation[c], frames);
            // Replaces the mono setting made by sourcedBlock(), so that the block steps over three
            // samples per frame and picks its own.
            b->setSourceTotalChannels(channels);
            b->setSourceChannel(c);
            list->addBlock(b, c);
            blocks.push_back(b);
        }
        // All three ranges end with the cut frame 499, and the last one consists of nothing else.
        const VLSampleRange ranges[] = {{0, frames}, {450, 50}, {499, 1}};
        for (const VLSampleRange &range : ranges) {
            SCOPED_TRACE(testing::Message() << "range " << range.location << "+" << range.length);
            for (uint32_t c = 0; c < channels; ++c) {
                std::vector<float> alone(range.length, 0.0f);
                // The block called directly, outside the list, is the reference: with a single
                // block there is nothing to share a read with.
                blocks[c]->fillBuffer(alone.data(), range, converter.get());
                EXPECT_EQ(render(*list, range, converter.get(), c), alone) << "channel " << c;
            }
        }
        // The frame the file cuts: only channel 0 has its sample.
        const std::vector<float> last0 = render(*list, {frames - 1, 1}, converter.get(), 0);
        const std::vector<float> last1 = render(*list, {frames - 1, 1}, converter.get(), 1);
        // Index 499 * 3 = 1497 holds about 0.032, not zero, so this differs from a frame that was
        // left silent.
        EXPECT_EQ(last0[0], interleaved[size_t(frames - 1) * channels]);
        if (layout.sourceLocation[1] == 0) {
            // Half a sample must be treated as missing, not turned into a value from two bytes.
            EXPECT_EQ(last1[0], 0.0f);
        }
    }
}

TEST(VLEditListTest, ChannelsNameForAudioFile)
{
    auto file = VLAudioFile::audioFile();
    // The file needs no name or data on disk, since the names come from the model's channels list
    // and from which channels hold blocks.
    file->setNumberOfChannels(3);
    file->setIsInterleaved(true);
    file->setFrames(10);
    auto list = VLEditList::createWithAudioFile(*file, 0);

    // Without a channels list there is nothing to name.
    EXPECT_EQ(list->channelsNameForAudioFile(*file), QString());

    auto names = VLChannelsList::createWithChannelCount(3);
    names->channel(0)->setAbbreviation(QStringLiteral("L"));
    names->channel(1)->setAbbreviation(QStringLiteral("C"));
    names->channel(2)->setAbbreviation(QStringLiteral("R"));
    // Set on the file after the edit list was made: the names are looked up when asked for, not
    // stored in the edit list.
    file->setChannelsList(names);
    EXPECT_EQ(list->channelsNameForAudioFile(*file), QStringLiteral("L/C/R"));

    // Only channels that hold blocks count, in channel order.
    list->removeBlock(list->blockAtIndex(0, 1), 1);
    EXPECT_EQ(list->channelsNameForAudioFile(*file), QStringLiteral("L/R"));
    list->removeBlock(list->blockAtIndex(0, 0), 0);
    EXPECT_EQ(list->channelsNameForAudioFile(*file), QStringLiteral("R"));
    list->removeBlock(list->blockAtIndex(0, 2), 2);
    // With no blocks left in any channel the name is empty, although the file's list still has
    // three names.
    EXPECT_EQ(list->channelsNameForAudioFile(*file), QString());

    // A channel the file's list lacks is left out.
    auto wide = VLEditList::createWithAudioFile(*file, 0);
    // Index 3 equals the channel count and so appends. The new channel needs a block to be
    // considered at all; it is then left out because the file names channels 0 to 2 alone.
    wide->addChannelAtIndex(3);
    wide->addBlock(block(0, 10), 3);
    EXPECT_EQ(wide->channelsNameForAudioFile(*file), QStringLiteral("L/C/R"));
}
