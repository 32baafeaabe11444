// The edit list's editing operations on blocks alone (no audio): the timeline's upper
// edge, cut segments of reversed blocks, blocks that overlap at a cut, the splice walk and
// the pairing of inserted lists. Rendered results are checked in VLAudioFileEditingTest.
#include "VLEditList.h"

#include "EditListShapes.h"
#include "VLAudioBuffer.h"
#include "VLAudioFileWriter.h"
#include "VLConverter.h"
#include "VLEditBlock.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using EditListShapes::listOf;
using EditListShapes::shape;

namespace {

using BlockPtr = std::shared_ptr<VLEditBlock>;

// Sample range and original range start out equal, so a later difference between them comes from
// an edit. The source end lies 1000000 frames past the block's own material, so the frames either
// side of a cut stay inside the source. The path is only stored here; these tests read no audio
// from it.
BlockPtr block(uint32_t location, uint32_t length, uint64_t source = 0)
{
    auto b = VLEditBlock::editBlock();
    b->setSampleRange({location, length});
    b->setOriginalRange({location, length});
    b->setSourcePath(QStringLiteral("/nowhere/src.wav"));
    b->setSourceLocation(source);
    b->setSourceEnd(uint64_t(source) + length + 1000000);
    return b;
}

// The largest uint32_t, so adding to a location near it wraps around unless the sum is made in 64
// bits.
constexpr uint32_t kLast = 4294967295u;

// A finished one-channel writer of `frames` silent frames (its files are removed with it).
struct FinishedWriter {
    // The writer is declared below, but its member initializer runs before this body, so it is
    // already created here. Samples go in frame by frame, one per channel.
    explicit FinishedWriter(uint32_t frames, int32_t channels = 1)
    {
        writer->setFormat(VLAudioFileWriter::kFormatRaw);
        writer->setChannels(channels);
        EXPECT_TRUE(writer->beginWrite());
        for (uint32_t i = 0; i < frames; ++i)
            for (int32_t c = 0; c < channels; ++c)
                writer->writeSample(0.25f, uint32_t(c));
        EXPECT_TRUE(writer->endWrite());
    }
    // A temporary lives to the end of the full expression, so in the cases below the files still
    // exist throughout the insertWriterFile call and go right after it.
    ~FinishedWriter() { writer->deleteFiles(); }
    std::shared_ptr<VLAudioFileWriter> writer = VLAudioFileWriter::create();
};

} // namespace

TEST(VLEditListEditingTest, EditsThatWouldPassTheLastFrameChangeNothing)
{
    // One block whose end fade ends 95 frames before the last frame a timeline can have.
    const auto make = [] {
        // The body ends at kLast - 100 and the fade at kLast - 95. A shift of 95 therefore lands
        // exactly on kLast and is the largest one accepted. The second channel's short block
        // leaves its upper end free for the silence and placement cases.
        auto b = block(kLast - 300, 200);
        b->setEndFadeLength(5);
        return listOf({{b}, {block(0, 10)}});
    };
    struct Case {
        const char *what;
        bool (*edit)(VLEditList &);
        bool accepted;
    };
    // What counts is the net shift of the block's end, fade included. A writer's 100 frames over a
    // range of 100 shift nothing, while 101 frames over a range of 5 shift by 96, one too many. A
    // gap at kLast - 250 falls inside the body and still moves its tail, but one at kLast - 50 has
    // nothing behind it. Inserted material is bounded too: silence at kLast - 90 may be 90 frames
    // long, and 60 frames at kLast - 50 are refused.
    const Case cases[] = {
        {"gap of 95 before it", [](VLEditList &l) { return l.insertRange({10, 95}, 0); }, true},
        {"gap of 96 before it", [](VLEditList &l) { return l.insertRange({10, 96}, 0); }, false},
        {"gap of 96 inside it",
         [](VLEditList &l) { return l.insertRange({kLast - 250, 96}, 0); }, false},
        {"gap after it moves nothing",
         [](VLEditList &l) { return l.insertRange({kLast - 50, 40}, 0); }, true},
        {"refused on one channel: none changes",
         [](VLEditList &l) { return l.insertRange({5, 1000}, VLIndexSet{0, 1}); }, false},
        {"silence ending past the last frame",
         [](VLEditList &l) { return l.insertSilence({kLast - 50, 60}, VLIndexSet{1}); }, false},
        {"silence up to the last frame",
         [](VLEditList &l) { return l.insertSilence({kLast - 90, 90}, VLIndexSet{1}); }, true},
        {"a pasted list pushing it past",
         [](VLEditList &l) {
             // Only the pasted length matters, not the location 500: 100 frames inserted at 20
             // would push the block by 100, more than the 95 left.
             auto pasted = listOf({{block(500, 100)}});
             return l.insertEditList(*pasted, 20, VLIndexSet{0});
         },
         false},
        {"a writer's output pushing it past",
         [](VLEditList &l) { return l.insertWriterFile(*FinishedWriter(100).writer, {10, 0}, {0}, true); }, false},
        {"a writer's output as long as the range it replaces",
         [](VLEditList &l) { return l.insertWriterFile(*FinishedWriter(100).writer, {10, 100}, {0}, true); }, true},
        {"a writer's output over the range cut from it",
         [](VLEditList &l) { return l.insertWriterFile(*FinishedWriter(100).writer, {kLast - 250, 100}, {0}, true); },
         true},
        {"a writer's output one frame longer than what it replaces",
         [](VLEditList &l) { return l.insertWriterFile(*FinishedWriter(101).writer, {10, 5}, {0}, true); }, false},
        {"a writer's output placed past the end",
         [](VLEditList &l) { return l.insertWriterFile(*FinishedWriter(100).writer, {kLast - 60, 0}, {1}, true); },
         false},
        {"a writer's output of two channels for one",
         [](VLEditList &l) { return l.insertWriterFile(*FinishedWriter(10, 2).writer, {0, 10}, {1}, false); }, false},
        {"a pasted list placed past the end",
         [](VLEditList &l) {
             // Nothing on channel 1 lies behind the insertion point, so the refusal comes from the
             // pasted material itself, which would end at kLast + 40.
             auto pasted = listOf({{block(500, 100)}});
             return l.insertEditList(*pasted, kLast - 60, VLIndexSet{1});
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto list = make();
        // The snapshot spans both channels, so a refused edit that had already moved channel 1
        // before failing on channel 0 would show up here.
        const QVariantList before = list->state();
        EXPECT_EQ(c.edit(*list), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(list->state(), before);
        }
        // Checked for accepted edits as well. The sum is 64 bits wide because a 32-bit one could
        // wrap to a small number and pass.
        for (const auto &b : list->blocks())
            EXPECT_LE(uint64_t(b->sampleRange().end()) + b->endFadeLength(), uint64_t(kLast));
    }
}

TEST(VLEditListEditingTest, CutsTable)
{
    struct Case {
        const char *what;
        // A function rather than a ready list, because edits change blocks in place and each case
        // needs its own.
        std::vector<std::vector<BlockPtr>> (*blocks)();
        void (*edit)(VLEditList &);
        // Each block reads as location+length@source, followed by <start fade and >end fade where
        // there is one; a bar separates channels.
        const char *expected;
    };
    const Case cases[] = {
        {"middle of one block, collapsed",
         [] { return std::vector<std::vector<BlockPtr>>{{block(0, 1000, 5000)}}; },
         [](VLEditList &l) { l.removeRange({300, 200}, {0}, true); }, " 0+300@5000 300+500@5500"},
        {"middle of one block, gap left",
         [] { return std::vector<std::vector<BlockPtr>>{{block(0, 1000, 5000)}}; },
         [](VLEditList &l) { l.removeRange({300, 200}, {0}, false); }, " 0+300@5000 500+500@5500"},
        {"the tail keeps the end fade, the head loses it",
         [] {
             // The block covers 100 to 1100. The tail begins at 500, 400 frames into the block,
             // hence source 5400, and then moves down by the 200 removed frames to 300.
             auto b = block(100, 1000, 5000);
             b->setStartFadeLength(50);
             b->setEndFadeLength(70);
             return std::vector<std::vector<BlockPtr>>{{b}};
         },
         [](VLEditList &l) { l.removeRange({300, 200}, {0}, true); },
         " 100+200@5000<50 300+600@5400>70"},
        {"only the first channel's range lies inside one block",
         [] {
             // On the second channel the range begins in one block and ends in the next, so each
             // is trimmed at one edge. The result must match the first channel, where a single
             // block has to be split.
             return std::vector<std::vector<BlockPtr>>{{block(0, 1000)},
                                                       {block(0, 400), block(400, 600, 400)}};
         },
         [](VLEditList &l) { l.removeRange({300, 200}, {0, 1}, true); },
         " 0+300@0 300+500@500 | 0+300@0 300+500@500"},
        {"whole blocks go, later ones move",
         [] {
             return std::vector<std::vector<BlockPtr>>{
                 {block(0, 100), block(100, 100, 100), block(200, 100, 200), block(300, 100, 300)}};
         },
         [](VLEditList &l) { l.removeRange({100, 200}, {0}, true); }, " 0+100@0 100+100@300"},
        {"every overlapping block holding an edge is cut",
         [] {
             // Two layers over the same frames, and a crossfaded pair at the range's end.
             auto late = block(550, 500, 550);
             // This block begins at 550, past the range's end at 500, so it is not cut: it moves
             // to 350 whole and keeps its start fade. The three others hold both edges and each
             // leave a head and a tail.
             late->setStartFadeLength(20);
             return std::vector<std::vector<BlockPtr>>{
                 {block(0, 1000), block(0, 1000, 7000), block(0, 560), late}};
         },
         [](VLEditList &l) { l.removeRange({300, 200}, {0}, true); },
         " 0+300@0 0+300@7000 0+300@0 300+500@500 300+500@7500 300+60@500 350+500@550<20"},
        {"a reversed block's segments keep their frames",
         [] {
             // Played backwards, the first timeline frames come from the end of the source span
             // 5000 to 6000. The head's 200 frames are therefore 5800 to 6000, and the tail's 600
             // frames start at 5000. Offsetting the source as for a forward block would change
             // what is heard.
             auto b = block(100, 1000, 5000);
             b->setReverse(true);
             return std::vector<std::vector<BlockPtr>>{{b}};
         },
         [](VLEditList &l) { l.removeRange({300, 200}, {0}, true); }, " 100+200@5800 300+600@5000"},
        {"a range past the timeline's end cuts to the end",
         [] { return std::vector<std::vector<BlockPtr>>{{block(0, 1000), block(2000, 10, 2000)}}; },
         [](VLEditList &l) { l.removeRange({100, kLast}, {0}, true); }, " 0+100@0"},
        {"channels beyond the list are skipped",
         [] { return std::vector<std::vector<BlockPtr>>{{block(0, 1000)}}; },
         [](VLEditList &l) { l.removeRange({100, 100}, {0, 5}, true); }, " 0+100@0 100+800@200"},
        {"gap inside a block splits it",
         [] {
             // The tail takes up at source 100 + 400 = 500 and starts 50 frames later, at 450. The
             // end fade belongs to the block's far edge, so it goes with the tail.
             auto b = block(0, 1000, 100);
             b->setEndFadeLength(30);
             b->setStartFadeLength(0);
             return std::vector<std::vector<BlockPtr>>{{b}};
         },
         [](VLEditList &l) {
             l.insertRange({400, 50}, 0);
             l.sort();
         },
         " 0+400@100 450+600@500>30"},
        {"a reversed block split by a gap",
         [] {
             // Four frames come before the cut and six after it. The head takes the last four
             // source frames, from 1006, and the tail keeps 1000 and moves by the gap from 104 to
             // 109.
             auto b = block(100, 10, 1000);
             b->setReverse(true);
             return std::vector<std::vector<BlockPtr>>{{b}};
         },
         [](VLEditList &l) {
             // Sorting puts the segments in timeline order before their shape is compared.
             l.insertRange({104, 5}, 0);
             l.sort();
         },
         " 100+4@1006 109+6@1000"},
        {"splice: a block holding the whole range is cut in three",
         [] { return std::vector<std::vector<BlockPtr>>{{block(0, 1000, 10)}}; },
         [](VLEditList &l) { l.spliceRange({300, 200}, {0}, QStringLiteral("Cut")); },
         " 0+300@10 300+200@310 500+500@510"},
        {"splice at a block's first frame does nothing",
         [] { return std::vector<std::vector<BlockPtr>>{{block(0, 100), block(100, 100, 100)}}; },
         [](VLEditList &l) { l.spliceRange({100, 0}, {0}, {}); }, " 0+100@0 100+100@100"},
        {"splice of a reversed block",
         [] {
             // A range of length zero asks for a single cut. The sources match those of the gap
             // case above, but the second segment stays at 104 because a splice moves nothing.
             auto b = block(100, 10, 1000);
             b->setReverse(true);
             return std::vector<std::vector<BlockPtr>>{{b}};
         },
         [](VLEditList &l) { l.spliceRange({104, 0}, {0}, {}); }, " 100+4@1006 104+6@1000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto list = listOf(c.blocks());
        c.edit(*list);
        EXPECT_EQ(shape(*list), c.expected);
    }
}

TEST(VLEditListEditingTest, SpliceNamesTheSegmentsAfterTheStartAndKeepsTheOriginalsFollowing)
{
    auto whole = block(0, 1000, 10);
    whole->setEndFadeLength(40);
    auto list = listOf({{whole}});
    list->spliceRange({300, 200}, {0}, QStringLiteral("Cut"));
    // The assertion on the size must stop the test on a mismatch, since the blocks are indexed
    // right after it.
    const auto blocks = *list->blocksForChannel(0);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], whole) << "the first segment is the block itself";
    EXPECT_EQ(blocks[0]->name(), QStringLiteral("Edit"));
    EXPECT_EQ(blocks[1]->name(), QStringLiteral("Cut"));
    EXPECT_EQ(blocks[2]->name(), QStringLiteral("Cut"));
    EXPECT_EQ(blocks[2]->endFadeLength(), 40u) << "the last segment keeps the end fade";
    for (const auto &b : blocks)
        EXPECT_EQ(b->originalRange(), b->sampleRange());
}

TEST(VLEditListEditingTest, RemovingGivenBlocks)
{
    auto a = block(0, 100);
    auto b = block(100, 50, 100);
    auto c = block(150, 100, 150);
    // It lies over frames that block a also covers, yet it is a different object: blocks to remove
    // are found by identity, not by position. Finding none still counts as success, whereas a
    // differing channel count below is refused.
    auto stranger = block(0, 30);
    auto list = listOf({{a, b, c}});

    auto foreign = listOf({{stranger}});
    EXPECT_TRUE(list->removeBlocksInEditList(*foreign, true));
    EXPECT_EQ(shape(*list), " 0+100@0 100+50@100 150+100@150") << "a block not in the list closes no gap";

    EXPECT_FALSE(list->removeBlocksInEditList(*VLEditList::createWithChannelCount(2), true));

    auto middle = listOf({{b}});
    EXPECT_TRUE(list->removeBlocksInEditList(*middle, true));
    EXPECT_EQ(shape(*list), " 0+100@0 100+100@150");
    // Closing the gap moves the original range along with the sample range, from 150 to 100.
    EXPECT_EQ(c->originalRange().location, 100u);

    // The list itself as the blocks to remove.
    EXPECT_TRUE(list->removeBlocksInEditList(*list, false));
    EXPECT_EQ(list->blockCount(), 0u);
}

TEST(VLEditListEditingTest, InsertingAnotherList)
{
    // Pairs: the set's channels in order with the other's channels that hold blocks.
    auto target = listOf({{block(0, 1000)}, {block(0, 1000)}, {block(0, 1000)}});
    // The start fade lies ahead of the body. Once the body is placed at frame 20, only 20 frames
    // remain before it, so the fade of 40 is expected to come out as 20.
    auto faded = block(300, 100, 9000);
    faded->setStartFadeLength(40);
    // Unsorted on purpose: placement follows the union of the bodies, not the first block.
    auto other = listOf({{}, {block(450, 50, 8000), faded}, {}, {block(200, 10, 7000)}});
    EXPECT_FALSE(other->insertEditList(*target, 0, {0})) << "one channel for three";
    EXPECT_FALSE(target->insertEditList(*other, 500, {0, 7})) << "a channel beyond the list";
    EXPECT_EQ(shape(*target), " 0+1000@0 | 0+1000@0 | 0+1000@0");

    // Channel 1 of the other list goes to 0 and channel 3 to 2. On the first pair the bodies span
    // 300 to 500, so 300 maps to 20, 450 maps to 170, and the target's tail moves by 200 to 220.
    // The second pair spans only 10 frames, so its tail moves to 30: each pair is measured by
    // itself.
    ASSERT_TRUE(target->insertEditList(*other, 20, {0, 2}));
    EXPECT_EQ(shape(*target), " 0+20@0 20+100@9000<20 170+50@8000 220+980@20 | 0+1000@0 |"
                              " 0+20@0 20+10@7000 30+980@20");
    // Copies, not the other's blocks.
    EXPECT_NE(target->blockAtIndex(1, 0), faded);
    EXPECT_EQ(faded->location(), 300u);

    // Inserting a list into itself must use its content from before the cut: the whole 100 frames
    // appear between the two halves, not a block already split at 50.
    auto same = listOf({{block(0, 100)}});
    ASSERT_TRUE(same->insertEditList(*same, 50, {0}));
    EXPECT_EQ(shape(*same), " 0+50@0 50+100@0 150+50@50");

    // Unlike inserting, adding keeps the blocks at their own locations and shifts nothing, so 5+5
    // simply overlaps 0+10. Both lists must have the same number of channels.
    auto two = listOf({{block(0, 10)}, {}});
    EXPECT_TRUE(two->addEditList(*listOf({{block(5, 5)}, {block(0, 3)}})));
    EXPECT_EQ(shape(*two), " 0+10@0 5+5@0 | 0+3@0");
    EXPECT_FALSE(two->addEditList(*listOf({{block(5, 5)}})));
}

// A render running while the list is split again and again always hears the source as it
// is: each splice happens whole under the sort lock, never a trimmed block without its
// second segment.
TEST(VLEditListEditingThreadsTest, RendersNeverHearHalfASplice)
{
    constexpr uint32_t kLength = 2048;
    std::vector<float> samples(kLength);
    // Every frame gets its own nonzero value, so a missing, repeated or shifted frame differs from
    // the expected sample.
    for (uint32_t i = 0; i < kLength; ++i)
        samples[i] = float(i + 1);
    const QString path = ZarvoTest::makeTempDir() + QStringLiteral("/ramp.raw");
    ZarvoTest::writeFile(path, QByteArray(reinterpret_cast<const char *>(samples.data()),
                                          qsizetype(samples.size() * sizeof(float))));
    auto whole = block(0, kLength);
    whole->setSourcePath(path);
    whole->setSourceTotalChannels(1);
    // The file holds exactly kLength frames, so the margin that block() leaves after the material
    // must go.
    whole->setSourceEnd(kLength);
    auto list = listOf({{whole}});

    std::atomic<bool> done{false};
    std::atomic<int> renders{0};
    std::atomic<int> wrong{0};
    std::thread renderer([&] {
        // Source and output share rate and channel count, so rendered samples can be compared for
        // exact equality.
        const auto mono = VLAudioStreamDescription::descriptionWithRate(44100.0, 1);
        const auto converter = VLConverter::createWithSourceFormat(mono, mono);
        auto buffer = VLNativeAudioBuffer::createWithChannels(1, kLength);
        buffer->setFrames(kLength);
        // The second condition guarantees at least three renders even if all splices finish before
        // this thread gets going.
        while (!done.load() || renders.load() < 3) {
            list->fillBuffer(*buffer, {0, kLength}, converter.get());
            for (uint32_t i = 0; i < kLength; ++i) {
                if (buffer->channel(0)[i] != samples[i])
                    ++wrong;
            }
            ++renders;
        }
    });
    // The starts run from 31 to 1984, all different and inside the block. Every third splice is 17
    // frames long and cuts at both its edges: k = 3 cuts at 93 and 110.
    for (uint32_t k = 1; k <= 64; ++k)
        list->spliceRange({k * 31 % kLength, k % 3 ? 0u : 17u}, {0}, {});
    done = true;
    // The thread uses the list, buffer data and counters by reference, so it must end before they
    // are checked and destroyed.
    renderer.join();
    EXPECT_EQ(wrong.load(), 0);
    // The 64 distinct starts alone make 65 blocks, which proves that the splices really took place
    // while rendering went on.
    EXPECT_GT(list->blockCount(), 64u);
}
