// Editing a sox-made stereo file: every case checks the blocks, the range analysed after
// the edit, and the audio read back through the file against numpy slices of the source.
#include "VLAudioFile.h"

#include "EditListShapes.h"
#include "VLAudioBuffer.h"
#include "VLChannelsList.h"
#include "VLEditBlock.h"
#include "VLEditList.h"
#include "ZarvoTest.h"

#include <QMimeData>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using EditListShapes::shape;

namespace {

// SetUpTestSuite asks sox for half a second, so 8000 frames a second times 0.5 gives the 4000 of
// kFrames. SetUp asserts that count, and the frame numbers in the tables depend on it.
constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrames = 4000;

// The second argument is a length, not an end: frames(1000, 500) covers frames 1000 to 1499, and
// 1500 is the first frame after it.
VLRange frames(uint32_t start, uint32_t length)
{
    return VLRange::rangeWithSampleStart(start, length, kRate);
}

// A file that records what it is asked to analyse.
class RecordingFile : public VLAudioFile {
public:
    bool open(const QString &path, VLError *error) { return initWithPath(path, error); }
    bool analyzeRange(const VLRange &range, const VLIndexSet &channels) override
    {
        // Requests are kept in call order, so back() is the latest one. The override reports
        // success without analysing anything, so the tests see which range an edit asked for, not
        // the outcome of an analysis.
        analysed.push_back({range, channels});
        return true;
    }
    struct Analysis {
        VLRange range;
        VLIndexSet channels;
    };
    std::vector<Analysis> analysed;
};

// Every frame of every channel, interleaved, read through the file's own sample reads
// (so stale read windows after an edit would show).
std::vector<float> readAll(VLAudioFile &file)
{
    const uint32_t channels = file.numberOfChannels();
    // Widening to size_t before multiplying keeps the sample count out of 32-bit arithmetic. The
    // vector starts as zeros, so frames that a short read leaves out stay silent in the result.
    std::vector<float> out(size_t(file.frames()) * channels);
    std::vector<float> chunk(VLAudioFile::kBufferFrames);
    for (uint32_t c = 0; c < channels; ++c) {
        // The loop has no step of its own; it moves on by the number of frames the read reports.
        for (uint32_t at = 0; at < file.frames();) {
            // count goes in as the number of frames wanted, capped by the chunk and by what is
            // left of the file, and comes back as the number delivered.
            uint32_t count = std::min<uint32_t>(file.frames() - at, uint32_t(chunk.size()));
            file.readSamplesToBuffer(chunk.data(), int32_t(at), &count, c);
            // Without this exit a read that delivers nothing would leave `at` unchanged and the
            // loop would not end.
            if (count == 0)
                break;
            // Channels are read one after another but stored frame by frame: with two channels,
            // frame 10 of channel 1 lands at 10 * 2 + 1 = 21.
            for (uint32_t i = 0; i < count; ++i)
                out[size_t(at + i) * channels + c] = chunk[i];
            at += count;
        }
    }
    return out;
}

// numpy's answer: `expression` over x (the source as float32 frames x channels) and
// z(n) (n silent frames), interleaved.
std::vector<float> numpyExpect(const QString &source, const char *expression)
{
    // always_2d keeps the channel axis even for a mono source, which the x[:, n] slices need. The
    // final conversion to little-endian float32 fixes the output at four bytes a sample, whatever
    // type the expression yields.
    const QString script = QStringLiteral(
        "import sys, numpy as np, soundfile as sf\n"
        "x = sf.read(sys.argv[1], dtype='float32', always_2d=True)[0]\n"
        "def z(n): return np.zeros((n, x.shape[1]), np.float32)\n"
        "y = eval(sys.argv[2], {'np': np, 'x': x, 'z': z})\n"
        "sys.stdout.buffer.write(np.ascontiguousarray(y, dtype='<f4').tobytes())\n");
    const auto result = ZarvoTest::python(script, {source, QString::fromUtf8(expression)});
    // This has to be EXPECT: a fatal ASSERT returns without a value, which does not compile in a
    // function returning a vector. On failure the script's error text is shown and the caller goes
    // on with whatever was written.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    std::vector<float> values(size_t(result.out.size()) / sizeof(float));
    // z(0) is a valid answer with no bytes, and an empty vector's data() may be null, which memcpy
    // must not be given.
    if (!values.empty())
        std::memcpy(values.data(), result.out.constData(), values.size() * sizeof(float));
    return values;
}

class VLAudioFileEditingTest : public ::testing::Test {
protected:
    // Runs once for the suite, so all tests read the same source file. If sox is missing it only
    // returns; the requirement itself is stated in SetUp, which runs per test.
    static void SetUpTestSuite()
    {
        if (!ZarvoTest::missingPrograms({QStringLiteral("sox")}).empty())
            return;
        // In the sox call, -D turns dithering off and -R makes the random generator repeatable, so
        // the noise is the same from run to run.
        s_source = ZarvoTest::makeTempDir(QStringLiteral("editing")) + QStringLiteral("/src.wav");
        // Noise on the left, a tone on the right: every frame differs, and so do the channels.
        ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-D"), QStringLiteral("-R"), QStringLiteral("-n"),
                                               QStringLiteral("-r"), QString::number(kRate), QStringLiteral("-c"),
                                               QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
                                               s_source, QStringLiteral("synth"), QStringLiteral("0.5"),
                                               QStringLiteral("whitenoise"), QStringLiteral("sine"),
                                               QStringLiteral("440")});
    }
    // The table tests also call this by hand for every case, so it must build everything afresh: a
    // new file with unedited blocks and an empty list of recorded analyses.
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("sox");
        ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
        file = std::make_shared<RecordingFile>();
        VLError error;
        ASSERT_TRUE(file->open(s_source, &error)) << error.description().toStdString();
        ASSERT_EQ(file->frames(), kFrames);
        // Set before the first read, so the readAll below already runs with it.
        file->setUseThreadedPlayBufferLoading(false);
        readAll(*file);   // a loaded read window that every edit must empty
    }
    static QString s_source;
    std::shared_ptr<RecordingFile> file;
};
QString VLAudioFileEditingTest::s_source;

const VLIndexSet kBoth{0, 1};

// Copies the range of both channels onto a pasteboard, reads the list back from it and
// inserts it at `at` (the paste itself needs the writer; the insertion is the list's).
void copyAndInsert(VLAudioFile &f, const VLRange &range, uint32_t at)
{
    // The copy passes through the pasteboard's bytes instead of being handed over as an object, so
    // anything the serialised form loses shows up in the blocks after insertion. The ASSERTs here
    // leave only this helper; the calling case carries on.
    QMimeData pasteboard;
    ASSERT_TRUE(f.copyFrom(range, kBoth, &pasteboard));
    auto pasted = VLEditList::createWithPasteboardData(
        pasteboard.data(QString::fromLatin1(VLEditList::kPasteboardMimeType)));
    ASSERT_TRUE(pasted);
    ASSERT_TRUE(f.editList()->insertEditList(*pasted, at, kBoth));
    // The insertion went straight to the list, past the file's own edit methods, so the file is
    // told here what changed. Positions are in seconds: inserting at frame 2000 gives 0.25, and
    // the largest double carries the range past any end.
    f.updateRange(VLRange(double(at) / kRate, std::numeric_limits<double>::max()), kBoth);
}
// Both markers are -1 but belong to different fields: this one is compared with analysedStart, the
// next with analysedLength. Zero cannot mean "nothing", because several cases expect analysis from
// frame 0.
constexpr int64_t kNone = -1;    // nothing analysed
constexpr int64_t kToEnd = -1;   // analysed to the end of the file

} // namespace

TEST_F(VLAudioFileEditingTest, EditTable)
{
    struct Case {
        const char *what;
        std::function<void(RecordingFile &)> edit;
        // Blocks read start+length@source offset, with channels parted by a bar, "@-" for silence
        // and ">500" for an end fade. Deleting frames 1000 to 1499 leaves 0+1000@0 and
        // 1000+2500@1500: the tail now starts at 1000 but still plays the source from 1500.
        const char *blocks;
        const char *expected;                  // numpy
        // A case that leaves this out demands that the edit triggers no analysis at all, as with
        // splicing, collapsing or rearranging channels.
        int64_t analysedStart = kNone;         // frames
        int64_t analysedLength = kToEnd;       // frames
    };
    // The analysed range follows what moved. A delete shifts all later audio, so analysis runs
    // from 1000 to the end; a remove leaves the tail in place, so only the 500 emptied frames are
    // due. Deleting on the left channel alone keeps the file at 4000 frames, because the right one
    // is still that long, and the left is read as 500 zeros at its end.
    const Case cases[] = {
        {"delete from the middle", [](RecordingFile &f) { f.deleteRange(frames(1000, 500), kBoth); },
         " 0+1000@0 1000+2500@1500 | 0+1000@0 1000+2500@1500", "np.concatenate([x[:1000], x[1500:]])", 1000},
        {"remove leaves a gap", [](RecordingFile &f) { f.removeRange(frames(1000, 500), kBoth); },
         " 0+1000@0 1500+2500@1500 | 0+1000@0 1500+2500@1500",
         "np.concatenate([x[:1000], z(500), x[1500:]])", 1000, 500},
        {"delete on the left channel only", [](RecordingFile &f) { f.deleteRange(frames(1000, 500), {0}); },
         " 0+1000@0 1000+2500@1500 | 0+4000@0",
         "np.stack([np.concatenate([x[:1000, 0], x[1500:, 0], np.zeros(500, np.float32)]), x[:, 1]], 1)", 1000},
        {"delete the start", [](RecordingFile &f) { f.deleteRange(frames(0, 1000), kBoth); },
         " 0+3000@1000 | 0+3000@1000", "x[1000:]", 0},
        {"delete the end", [](RecordingFile &f) { f.deleteRange(frames(3000, 1000), kBoth); },
         " 0+3000@0 | 0+3000@0", "x[:3000]", 3000},
        {"delete everything", [](RecordingFile &f) { f.deleteRange(frames(0, kFrames), kBoth); }, "", "z(0)", 0},
        {"a bare gap", [](RecordingFile &f) { EXPECT_TRUE(f.insertSilence(frames(1000, 300), kBoth)); },
         " 0+1000@0 1300+3000@1000 | 0+1000@0 1300+3000@1000", "np.concatenate([x[:1000], z(300), x[1000:]])",
         1000},
        {"a silence block",
         [](RecordingFile &f) { EXPECT_TRUE(f.insertSilence(frames(1000, 300), {1}, true)); },
         " 0+4000@0 | 0+1000@0 1000+300@- 1300+3000@1000",
         "np.stack([np.concatenate([x[:, 0], np.zeros(300, np.float32)]),"
         " np.concatenate([x[:1000, 1], np.zeros(300, np.float32), x[1000:, 1]])], 1)",
         1000},
        {"splice changes no audio",
         [](RecordingFile &f) { f.spliceRange(frames(1000, 500), kBoth, QStringLiteral("Cut")); },
         " 0+1000@0 1000+500@1000 1500+2500@1500 | 0+1000@0 1000+500@1000 1500+2500@1500", "x"},
        {"crop", [](RecordingFile &f) { f.cropRange(frames(1000, 2000), kBoth, false); },
         " 0+2000@1000 | 0+2000@1000", "x[1000:3000]", 0},
        {"crop in place", [](RecordingFile &f) { f.cropRange(frames(1000, 2000), kBoth, true); },
         " 1000+2000@1000 | 1000+2000@1000", "np.concatenate([z(1000), x[1000:3000]])", 0},
        {"crop from the start", [](RecordingFile &f) { f.cropRange(frames(0, 2500), kBoth, false); },
         " 0+2500@0 | 0+2500@0", "x[:2500]", 2500},
        {"delete across a splice",
         [](RecordingFile &f) {
             // An empty range asks for a single cut at 1000. The delete of 800 to 1199 then lies
             // across it and has to trim the end of one block and the start of the next.
             f.spliceRange(frames(1000, 0), kBoth, {});
             f.deleteRange(frames(800, 400), kBoth);
         },
         " 0+800@0 800+2800@1200 | 0+800@0 800+2800@1200", "np.concatenate([x[:800], x[1200:]])", 800},
        {"delete through layered blocks",
         [](RecordingFile &f) {
             // The copy must be independent of the file's list: if the gain also reached the
             // original blocks, the sum would be x, not the expected 1.5 times x.
             auto layer = f.editList()->copy();
             for (const auto &b : layer->blocks())
                 b->setGain(0.5f);
             // Adding lays the second set over the first instead of after it, so the delete below
             // has to cut two overlapping blocks in each channel.
             ASSERT_TRUE(f.editList()->addEditList(*layer));
             f.deleteRange(frames(1000, 500), kBoth);
         },
         " 0+1000@0 0+1000@0 1000+2500@1500 1000+2500@1500 | 0+1000@0 0+1000@0 1000+2500@1500 1000+2500@1500",
         "(lambda y: y + y * np.float32(0.5))(np.concatenate([x[:1000], x[1500:]]))", 1000},
        {"delete inside a block with an end fade",
         [](RecordingFile &f) {
             for (const auto &b : f.editList()->blocks()) {
                 // The fade lies after the end sample: full level up to frame 2999, then frames
                 // 3000 to 3499 falling by 1 - i/500, which is 0.5 at i = 250. After the delete
                 // that makes 1000 + 1500 + 500 = 3000 frames.
                 b->setEndSample(3000);
                 b->setEndFadeType(VLFadeType::Linear);
                 b->setEndFadeLength(500);
             }
             f.deleteRange(frames(1000, 500), kBoth);
         },
         " 0+1000@0 1000+1500@1500>500 | 0+1000@0 1000+1500@1500>500",
         "np.concatenate([x[:1000], x[1500:3000],"
         " x[3000:3500] * (1 - np.arange(500, dtype=np.float32) / np.float32(500))[:, None]])",
         1000},
        {"delete from a reversed block",
         [](RecordingFile &f) {
             // Reversed, output frame 0 is source frame 3999. The first 1000 output frames
             // therefore use source 3000 to 3999, and those from 1500 on use 2499 down to 0, which
             // gives the offsets 3000 and 0 after the delete.
             for (const auto &b : f.editList()->blocks())
                 b->setReverse(true);
             f.deleteRange(frames(1000, 500), kBoth);
         },
         " 0+1000@3000 1000+2500@0 | 0+1000@3000 1000+2500@0",
         "np.concatenate([x[::-1][:1000], x[::-1][1500:]])", 1000},
        {"delete a spliced segment's blocks",
         [](RecordingFile &f) {
             f.spliceRange(frames(1000, 500), kBoth, {});
             // The splice leaves three blocks per channel, and index 1 picks the middle one,
             // frames 1000 to 1499. Deleting that list must match deleting the range directly.
             f.deleteEditList(*f.editList()->editListForBlocksAtIndex(1));
         },
         " 0+1000@0 1000+2500@1500 | 0+1000@0 1000+2500@1500", "np.concatenate([x[:1000], x[1500:]])", 1000},
        {"remove a spliced segment's blocks",
         [](RecordingFile &f) {
             // Only the left channel is cut, so the right has no block at index 1 and must come
             // through whole.
             f.spliceRange(frames(1000, 500), {0}, {});
             f.removeEditList(*f.editList()->editListForBlocksAtIndex(1));
         },
         " 0+1000@0 1500+2500@1500 | 0+4000@0",
         "np.stack([np.concatenate([x[:1000, 0], np.zeros(500, np.float32), x[1500:, 0]]), x[:, 1]], 1)",
         1000, 500},
        {"copy onto a pasteboard and insert it",
         [](RecordingFile &f) {
             // Inserting at 2000 splits the block there: the copied 500 to 1499 takes 2000 to 2999
             // and the rest moves on to 3000, for 5000 frames in all.
             copyAndInsert(f, frames(500, 1000), 2000);
         },
         " 0+2000@0 2000+1000@500 3000+2000@2000 | 0+2000@0 2000+1000@500 3000+2000@2000",
         "np.concatenate([x[:2000], x[500:1500], x[2000:]])", 2000},
        {"copy a reversed block and insert it",
         [](RecordingFile &f) {
             for (const auto &b : f.editList()->blocks())
                 b->setReverse(true);
             // The reverse flag has to survive the pasteboard: output frames 500 to 1499 are
             // source 3499 down to 2500, hence the offset 2500 for the inserted block.
             copyAndInsert(f, frames(500, 1000), 2000);
         },
         " 0+2000@2000 2000+1000@2500 3000+2000@0 | 0+2000@2000 2000+1000@2500 3000+2000@0",
         "(lambda r: np.concatenate([r[:2000], r[500:1500], r[2000:]]))(x[::-1])", 2000},
        {"duplicate a channel", [](RecordingFile &f) { f.duplicateChannelAtIndex(0); },
         " 0+4000@0 | 0+4000@0 | 0+4000@0", "x[:, [0, 0, 1]]"},
        {"add an empty channel", [](RecordingFile &f) { f.addChannelAtIndex(1); }, " 0+4000@0 | | 0+4000@0",
         "np.stack([x[:, 0], np.zeros(4000, np.float32), x[:, 1]], 1)"},
        {"remove a channel", [](RecordingFile &f) { f.removeChannelAtIndex(0); }, " 0+4000@0", "x[:, 1:]"},
        {"remove every channel",
         [](RecordingFile &f) {
             // The higher index goes first, so index 0 still names the remaining channel. The last
             // call finds no channel left and must change nothing.
             f.removeChannelAtIndex(1);
             f.removeChannelAtIndex(0);
             EXPECT_EQ(f.frames(), 0u);
             f.removeChannelAtIndex(0);
         },
         "", "z(0)"},
        {"move a channel", [](RecordingFile &f) { f.moveChannels({1}, 0); }, " 0+4000@0 | 0+4000@0",
         "x[:, ::-1]"},
        {"collapse changes nothing", [](RecordingFile &f) { f.collapseRange(frames(100, 100), kBoth); },
         " 0+4000@0 | 0+4000@0", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Edits would otherwise pile up from case to case. The test framework has already called
        // this once, so the first case simply starts from a second new file.
        SetUp();
        c.edit(*file);
        EXPECT_EQ(shape(*file->editList()), c.blocks);
        const std::vector<float> expected = numpyExpect(s_source, c.expected);
        const std::vector<float> got = readAll(*file);
        // Fatal, because the loop below indexes both vectors with the same i. It ends the whole
        // test, so later cases do not run.
        ASSERT_EQ(got.size(), expected.size());
        size_t wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // The tolerance is far below one 16-bit step, about 0.00003, so a wrong source sample
            // is caught while float rounding passes. The counter rises for every bad sample, but
            // only the first three are printed.
            if (std::abs(got[i] - expected[i]) > 1e-6f && wrong++ < 3)
                ADD_FAILURE() << "sample " << i << ": " << got[i] << " != " << expected[i];
        }
        EXPECT_EQ(wrong, 0u);

        if (c.analysedStart == kNone) {
            EXPECT_TRUE(file->analysed.empty());
            continue;
        }
        ASSERT_FALSE(file->analysed.empty());
        // An edit made of several calls may record several analyses; only the last one is judged.
        const VLRange analysed = file->analysed.back().range;
        EXPECT_EQ(analysed.rate(), double(kRate));
        EXPECT_EQ(analysed.sampleStart(), uint32_t(c.analysedStart));
        // Reaching beyond the end is accepted, since an open-ended range such as the one
        // copyAndInsert passes has no exact length to compare.
        if (c.analysedLength == kToEnd)
            EXPECT_GE(analysed.end(), file->length());
        else
            EXPECT_EQ(analysed.sampleLength(), uint32_t(c.analysedLength));
    }
}

TEST_F(VLAudioFileEditingTest, LabelsMoveWithTheAudioOfAllChannels)
{
    struct Case {
        const char *what;
        std::function<void(RecordingFile &)> edit;
        // Both edges belong to the range: deleting 1000 to 1500 drops the markers at 1000, 1200
        // and 1500, and 3000 becomes 2500. A gap at 1000 leaves the marker there and shifts later
        // ones. Scaling the first 1000 frames by two turns 500 into 1000 and moves everything
        // after the range by the added 1000.
        std::vector<double> markers;   // frames, in list order
    };
    // Markers at frames 500, 1000 (the range's start), 1200, 1500 (its end) and 3000.
    const Case cases[] = {
        {"delete", [](RecordingFile &f) { f.deleteRange(frames(1000, 500), kBoth); }, {500, 2500}},
        {"remove", [](RecordingFile &f) { f.removeRange(frames(1000, 500), kBoth); }, {500, 3000}},
        {"on one channel nothing moves", [](RecordingFile &f) { f.deleteRange(frames(1000, 500), {1}); },
         {500, 1000, 1200, 1500, 3000}},
        {"a gap", [](RecordingFile &f) { f.insertSilence(frames(1000, 500), kBoth); },
         {500, 1000, 1700, 2000, 3500}},
        {"crop", [](RecordingFile &f) { f.cropRange(frames(1100, 2000), kBoth, false); }, {100, 400, 1900}},
        {"crop from the start keeps the first marker",
         [](RecordingFile &f) { f.cropRange(frames(0, 2000), kBoth, false); }, {500, 1000, 1200, 1500}},
        {"crop in place keeps every marker",
         [](RecordingFile &f) { f.cropRange(frames(1100, 2000), kBoth, true); }, {500, 1000, 1200, 1500, 3000}},
        {"delete a list of both channels' blocks",
         [](RecordingFile &f) {
             f.spliceRange(frames(1000, 500), kBoth, {});
             // The list holds blocks of both channels, so the labels must follow as they do for a
             // delete on all channels.
             f.deleteEditList(*f.editList()->editListForBlocksAtIndex(1));
         },
         {500, 2500}},
        {"scaled", [](RecordingFile &f) { f.scaleLabels(2.0f, frames(0, 1000)); }, {1000, 2000, 2200, 2500, 4000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The file is new for each case, so its markers are set up again before the edit.
        file->setMarkerList(VLMarkerList::create());
        // Markers are placed in seconds, so frame 500 goes in as 0.0625; the results are
        // multiplied by the rate again to compare in frames.
        for (const uint32_t at : {500u, 1000u, 1200u, 1500u, 3000u})
            file->markerList()->addMarkerWithPosition(double(at) / kRate);
        c.edit(*file);
        std::vector<double> got;
        for (const auto &marker : file->markerList()->list())
            got.push_back(marker->position() * kRate);
        ASSERT_EQ(got.size(), c.markers.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.markers[i], 1e-6) << i;
    }
}

TEST_F(VLAudioFileEditingTest, CopiesGoOntoTheMimeDataOnlyWhenThereIsSomething)
{
    // The refused copies share one pasteboard, so a single format check after them shows that none
    // left anything behind.
    QMimeData pasteboard;
    const QString type = QString::fromLatin1(VLEditList::kPasteboardMimeType);
    EXPECT_FALSE(file->copyFrom(frames(5000, 100), kBoth, &pasteboard)) << "past the end";
    EXPECT_FALSE(file->copyFrom(frames(100, 0), kBoth, &pasteboard)) << "an empty range";
    EXPECT_FALSE(file->copyFrom(frames(100, 10), kBoth, nullptr));
    EXPECT_FALSE(pasteboard.hasFormat(type));

    ASSERT_TRUE(file->copyFrom(frames(100, 10), {1}, &pasteboard));
    auto copied = VLEditList::createWithPasteboardData(pasteboard.data(type));
    ASSERT_TRUE(copied);
    // The copy keeps its place: channel 0 is present but empty, and the block still starts at
    // frame 100 instead of being moved to 0.
    EXPECT_EQ(shape(*copied), " | 100+10@100");
    EXPECT_EQ(copied->blockAtIndex(0, 1)->sourcePath(), s_source);
    // The file's own blocks were not touched.
    EXPECT_EQ(shape(*file->editList()), " 0+4000@0 | 0+4000@0");
}

TEST_F(VLAudioFileEditingTest, AnEditPastTheLastFrameChangesNothing)
{
    // The length is 4294967195, so adding it to the 4000 existing frames exceeds 32 bits and would
    // wrap round to 3899. The insertion has to be refused, not carried out with a wrapped length.
    const VLRange huge = frames(1000, 4294967295u - 100);
    EXPECT_FALSE(file->insertSilence(huge, kBoth));
    EXPECT_FALSE(file->insertSilence(huge, kBoth, true));
    // A refused edit must leave no trace: same blocks, same frame count and no analysis requested,
    // for the bare gap and the silence block alike.
    EXPECT_EQ(shape(*file->editList()), " 0+4000@0 | 0+4000@0");
    EXPECT_EQ(file->frames(), kFrames);
    EXPECT_TRUE(file->analysed.empty());
}
