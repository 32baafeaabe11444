// Editing a sox-made stereo file: every case checks the blocks, the range analysed after
// the edit, and the audio read back through the file against numpy slices of the source.
#include "VLAudioFile.h"

#include "EditListShapes.h"
#include "VLApplication.h"
#include "VLAudioBuffer.h"
#include "VLAudioFileWriter.h"
#include "VLChannelsList.h"
#include "VLEditBlock.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLValue.h"
#include "WriteFailures.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QMimeData>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using EditListShapes::shape;

namespace {

constexpr uint32_t kRate = 8000;
// Half a second of sound at kRate: sox is asked for 0.5 s, and 0.5 * 8000 = 4000 frames. SetUp
// asserts this count, because the expected block strings and numpy slices below are worked out
// from it.
constexpr uint32_t kFrames = 4000;

// Start and length are in frames, and the range carries kRate, so the tables can speak in frames
// throughout. frames(1000, 500) covers frames 1000 to 1499.
VLRange frames(uint32_t start, uint32_t length)
{
    return VLRange::rangeWithSampleStart(start, length, kRate);
}

// A file that records what it is asked to analyse.
class RecordingFile : public VLAudioFile {
public:
    // Opens through initWithPath on an object the test made itself, so the file under test is a
    // RecordingFile and its override of analyzeRange is the one that gets called.
    bool openPath(const QString &path, VLError *error) { return initWithPath(path, error); }
    // Stands in for the real analysis: it notes the request and answers success without calling
    // the base class, so an edit goes on as if the analysis had worked.
    bool analyzeRange(const VLRange &range, const VLIndexSet &channels) override
    {
        analysed.push_back({range, channels});
        return true;
    }
    struct Analysis {
        VLRange range;
        VLIndexSet channels;
    };
    // Requests in the order they came. The tests look at the last one, or at whether there is one
    // at all, so a preparation that edits the file has to clear this list when its own requests
    // must not count.
    std::vector<Analysis> analysed;
};

// Every frame of every channel, interleaved, read through the file's own sample reads
// (so stale read windows after an edit would show).
std::vector<float> readAll(VLAudioFile &file)
{
    // Reads one channel at a time in chunks of at most kBufferFrames and scatters each chunk into
    // the interleaved result. With two channels, frame 3 of channel 1 lands at index 3 * 2 + 1 =
    // 7.
    const uint32_t channels = file.numberOfChannels();
    std::vector<float> out(size_t(file.frames()) * channels);
    std::vector<float> chunk(VLAudioFile::kBufferFrames);
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t at = 0; at < file.frames();) {
            // The count goes in as the number of frames wanted and comes back as the number read.
            // It is capped at the frames left, so the last chunk does not ask past the end.
            uint32_t count = std::min<uint32_t>(file.frames() - at, uint32_t(chunk.size()));
            file.readSamplesToBuffer(chunk.data(), int32_t(at), &count, c);
            // A read that yields nothing ends this channel instead of looping forever. The frames
            // not reached stay 0, the value the vector was filled with.
            if (count == 0)
                break;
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
    // The script evaluates the expression with only np, x and z in reach and sends the result to
    // stdout as little-endian 32-bit floats. Rows are frames and columns are channels, so the
    // bytes arrive interleaved in the same order readAll uses.
    const QString script = QStringLiteral(
        "import sys, numpy as np, soundfile as sf\n"
        "x = sf.read(sys.argv[1], dtype='float32', always_2d=True)[0]\n"
        "def z(n): return np.zeros((n, x.shape[1]), np.float32)\n"
        "y = eval(sys.argv[2], {'np': np, 'x': x, 'z': z})\n"
        "sys.stdout.buffer.write(np.ascontiguousarray(y, dtype='<f4').tobytes())\n");
    const auto result = ZarvoTest::python(script, {source, QString::fromUtf8(expression)});
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function. After a
    // failed script the returned values are still compared by the caller, where a wrong length
    // shows too.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    std::vector<float> values(size_t(result.out.size()) / sizeof(float));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes. Cases that expect no audio, such as z(0), come through here.
    if (!values.empty())
        std::memcpy(values.data(), result.out.constData(), values.size() * sizeof(float));
    return values;
}

// Equal within 1e-6 (float rounding of the renders); the first few differences named.
void expectNear(const std::vector<float> &got, const std::vector<float> &expected)
{
    // The loop below indexes both vectors by the size of the first, so the sizes must agree before
    // it starts. The ASSERT leaves this helper only; the calling test carries on.
    ASSERT_EQ(got.size(), expected.size());
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        // The counter is raised only when the difference is too large, since && evaluates it last.
        // Three samples at most are named, but all the wrong ones are counted, so a shifted edit
        // does not flood the log with thousands of lines.
        if (std::abs(got[i] - expected[i]) > 1e-6f && wrong++ < 3)
            ADD_FAILURE() << "sample " << i << ": " << got[i] << " != " << expected[i];
    }
    EXPECT_EQ(wrong, 0u);
}

// Holds one source file for the whole suite and one freshly opened RecordingFile per test. The
// table tests call SetUp again for each row, so a row never sees the edits of the row before it.
class VLAudioFileEditingTest : public ::testing::Test {
protected:
    // Makes the source once for the suite. The -D flag turns dither off and -R makes sox's random
    // numbers repeatable, so the noise is the same in every run. Without sox it leaves the path
    // unset, and SetUp asks for the tool again before opening anything.
    static void SetUpTestSuite()
    {
        if (!ZarvoTest::missingPrograms({QStringLiteral("sox")}).empty())
            return;
        s_source = ZarvoTest::makeTempDir(QStringLiteral("editing")) + QStringLiteral("/src.wav");
        // Noise on the left, a tone on the right: every frame differs, and so do the channels.
        ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-D"), QStringLiteral("-R"), QStringLiteral("-n"),
                                               QStringLiteral("-r"), QString::number(kRate), QStringLiteral("-c"),
                                               QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
                                               s_source, QStringLiteral("synth"), QStringLiteral("0.5"),
                                               QStringLiteral("whitenoise"), QStringLiteral("sine"),
                                               QStringLiteral("440")});
    }
    // Runs before each test and is also called by hand inside loops, so it must be able to run any
    // number of times. Each run replaces `file` with a new object, which discards the edit list,
    // the temporary file list, the markers and the recorded analyses of the previous one.
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("sox");
        ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
        file = std::make_shared<RecordingFile>();
        VLError error;
        ASSERT_TRUE(file->openPath(s_source, &error)) << error.description().toStdString();
        ASSERT_EQ(file->frames(), kFrames);
        // Set before the first read, so that the read below and all later ones run under the same
        // setting.
        file->setUseThreadedPlayBufferLoading(false);
        readAll(*file);   // a loaded read window that every edit must empty
    }
    // Shared by all the tests and only read by them. Edits change the edit list that refers to
    // this file, not the file itself, which is why numpy can still read the original samples after
    // an edit.
    static QString s_source;
    std::shared_ptr<RecordingFile> file;
};
QString VLAudioFileEditingTest::s_source;

const VLIndexSet kBoth{0, 1};

// Copies the range of both channels onto a pasteboard, reads the list back from it and
// inserts it at `at` (the paste itself needs the writer; the insertion is the list's).
void copyAndInsert(VLAudioFile &f, const VLRange &range, uint32_t at)
{
    // The blocks go through their serialised form and back, so what is inserted is what another
    // reader of the pasteboard would get. A property lost on the way shows in the block string or
    // in the audio.
    QMimeData pasteboard;
    ASSERT_TRUE(f.copyFrom(range, kBoth, &pasteboard));
    auto pasted = VLEditList::createWithPasteboardData(
        pasteboard.data(QString::fromLatin1(VLEditList::kPasteboardMimeType)));
    // The list comes back as a pointer that is tested before use, so data that cannot be read ends
    // the helper here instead of being dereferenced.
    ASSERT_TRUE(pasted);
    ASSERT_TRUE(f.editList()->insertEditList(*pasted, at, kBoth));
    // The insertion is made on the list directly, so the file has to be told about it. Everything
    // from the insertion point on has moved, hence a range with an unbounded length. Its start is
    // in seconds: frame 2000 is 2000 / 8000 = 0.25.
    f.updateRange(VLRange(double(at) / kRate, std::numeric_limits<double>::max()), kBoth);
}
// A finished writer in the file's own sample format holding frames [from, from + n) of
// the listed channels of the file (reversed when asked), one writer channel each.
std::shared_ptr<VLAudioFileWriter> writerOfFrames(VLAudioFile &f, uint32_t from, uint32_t n,
                                                  const VLIndexSet &channels, bool reversed = false)
{
    // The samples are read from the file as it plays now, so the writer has to be filled before
    // the edit that uses it. In the calls below this holds because the writer is built as an
    // argument of that edit.
    auto w = VLAudioFileWriter::createWithAudioFile(f);
    // The writer was set up after the file, whose channel count may differ from the number of
    // channels asked for, so the count is set before writing begins.
    w->setChannels(int32_t(channels.size()));
    EXPECT_TRUE(w->beginWrite());
    for (uint32_t i = 0; i < n; ++i) {
        // Reversed, the last frame comes first: with from = 0 and n = 200 the frames read are 199,
        // 198, and so on down to 0.
        const uint32_t frame = reversed ? from + n - 1 - i : from + i;
        // Counts the writer's channels from 0 whatever the file's channel numbers are. For the set
        // {1}, file channel 1 goes to writer channel 0.
        uint32_t k = 0;
        for (uint32_t c : channels)
            w->writeSample(f.readSample(int32_t(frame), c), k++);
    }
    // Ending is part of the contract: a writer that is still open is refused by writerFile, which
    // RefusedWriterOutputChangesNothing checks.
    EXPECT_TRUE(w->endWrite());
    return w;
}

// The same samples as bare big-endian floats, one file per channel.
std::shared_ptr<VLAudioFileWriter> rawWriterOfFrames(VLAudioFile &f, uint32_t from, uint32_t n, bool reversed)
{
    // This form suits writerFileAsTempFile, where the file takes over the writer's format with its
    // samples. Handed to writerFile on the 16-bit source it is refused, since its samples are not
    // in that file's format.
    auto w = VLAudioFileWriter::createWithAudioFile(f);
    // Chosen before beginWrite, because the format decides what files the writer makes. The
    // channel count is left as taken from the file, and the loop below fills that many channels.
    w->setFormat(VLAudioFileWriter::kFormatRaw);
    EXPECT_TRUE(w->beginWrite());
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t frame = reversed ? from + n - 1 - i : from + i;
        for (uint32_t c = 0; c < f.numberOfChannels(); ++c)
            w->writeSample(f.readSample(int32_t(frame), c), c);
    }
    EXPECT_TRUE(w->endWrite());
    return w;
}

// Goes into analysedStart and is that field's default, so a row that gives no start expects no
// analysis. It shares the value -1 with kToEnd, but the two belong to different fields and are not
// compared with each other.
constexpr int64_t kNone = -1;    // nothing analysed
constexpr int64_t kToEnd = -1;   // analysed to the end of the file

} // namespace

// Each row runs one edit on a fresh file and checks three things. In a block string,
// 1000+2500@1500 is a block at frame 1000, 2500 frames long, reading the source from frame 1500.
// An @- marks a silence block, >500 an end fade of 500 frames, and a bar separates the channels.
TEST_F(VLAudioFileEditingTest, EditTable)
{
    struct Case {
        const char *what;
        std::function<void(RecordingFile &)> edit;
        const char *blocks;
        const char *expected;                  // numpy
        // Signed and 64 bits wide, so that -1 can stand beside any 32-bit frame number.
        int64_t analysedStart = kNone;         // frames
        // Where an edit moves later audio, everything after it has to be analysed again, so the
        // default is to the end. Where the length is kept, as when 500 frames are removed and
        // leave a gap, the edited range is enough and the row names its length.
        int64_t analysedLength = kToEnd;       // frames
    };
    // Delete closes the gap and remove keeps it: taking 500 frames from 1000 makes the block
    // behind start at 1000 in the first case and at 1500 in the second, while it reads source
    // frame 1500 in both. Edits that only cut the end are analysed from the new end, such as 3000
    // after deleting the last 1000 frames.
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
             // A range of length 0 makes a single cut, here at frame 1000. The deletion of 800 to
             // 1200 then takes 200 frames from the end of the first block and 200 from the start
             // of the second, leaving 0+800@0 and 800+2800@1200.
             f.spliceRange(frames(1000, 0), kBoth, {});
             f.deleteRange(frames(800, 400), kBoth);
         },
         " 0+800@0 800+2800@1200 | 0+800@0 800+2800@1200", "np.concatenate([x[:800], x[1200:]])", 800},
        {"delete through layered blocks",
         [](RecordingFile &f) {
             // The copy's blocks must be separate objects: halving their gain may not touch the
             // originals. Laid over the file's own blocks they add up to y + 0.5y, which is what
             // the numpy expression computes.
             auto layer = f.editList()->copy();
             for (const auto &b : layer->blocks())
                 b->setGain(0.5f);
             // The blocks of both layers now lie at the same place, and the deletion has to cut
             // the two alike. That is why each piece appears twice in the expected string.
             ASSERT_TRUE(f.editList()->addEditList(*layer));
             f.deleteRange(frames(1000, 500), kBoth);
         },
         " 0+1000@0 0+1000@0 1000+2500@1500 1000+2500@1500 | 0+1000@0 0+1000@0 1000+2500@1500 1000+2500@1500",
         "(lambda y: y + y * np.float32(0.5))(np.concatenate([x[:1000], x[1500:]]))", 1000},
        {"delete inside a block with an end fade",
         [](RecordingFile &f) {
             for (const auto &b : f.editList()->blocks()) {
                 // The end fade lies after the body, so a block ending at 3000 with a fade of 500
                 // sounds until 3500. After the cut the fade stays with the second piece only, and
                 // the file has 1000 + 1500 + 500 = 3000 frames.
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
             // A reversed block of 4000 frames plays source frame 3999 - t at frame t. Its first
             // 1000 frames therefore read source 3999 down to 3000, written @3000, and what is
             // left after the cut reads 2499 down to 0, written @0. The source location names the
             // lower end of the window.
             for (const auto &b : f.editList()->blocks())
                 b->setReverse(true);
             f.deleteRange(frames(1000, 500), kBoth);
         },
         " 0+1000@3000 1000+2500@0 | 0+1000@3000 1000+2500@0",
         "np.concatenate([x[::-1][:1000], x[::-1][1500:]])", 1000},
        {"delete a spliced segment's blocks",
         [](RecordingFile &f) {
             // The splice leaves three blocks in each channel, and index 1 picks the middle one of
             // both. Deleting that list has to give the same result as deleting the range
             // 1000+500.
             f.spliceRange(frames(1000, 500), kBoth, {});
             f.deleteEditList(*f.editList()->editListForBlocksAtIndex(1));
         },
         " 0+1000@0 1000+2500@1500 | 0+1000@0 1000+2500@1500", "np.concatenate([x[:1000], x[1500:]])", 1000},
        {"remove a spliced segment's blocks",
         [](RecordingFile &f) {
             // Only the left channel is cut, so only it has a block at index 1. The right channel
             // keeps its single block, and removing the list leaves silence on the left alone.
             f.spliceRange(frames(1000, 500), {0}, {});
             f.removeEditList(*f.editList()->editListForBlocksAtIndex(1));
         },
         " 0+1000@0 1500+2500@1500 | 0+4000@0",
         "np.stack([np.concatenate([x[:1000, 0], np.zeros(500, np.float32), x[1500:, 0]]), x[:, 1]], 1)",
         1000, 500},
        {"copy onto a pasteboard and insert it",
         [](RecordingFile &f) {
             // The block at the insertion point is split at 2000, and its second half moves by the
             // 1000 pasted frames to 3000. The file grows to 5000 frames.
             copyAndInsert(f, frames(500, 1000), 2000);
         },
         " 0+2000@0 2000+1000@500 3000+2000@2000 | 0+2000@0 2000+1000@500 3000+2000@2000",
         "np.concatenate([x[:2000], x[500:1500], x[2000:]])", 2000},
        {"copy a reversed block and insert it",
         [](RecordingFile &f) {
             // Frames 500 to 1499 of the reversed block read source 3499 down to 2500, hence @2500
             // for the pasted block. The split at 2000 gives @2000 for the front and @0 for the
             // rest. If the reversal were lost on the pasteboard, the block string could stay the
             // same but the audio would differ.
             for (const auto &b : f.editList()->blocks())
                 b->setReverse(true);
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
             // The higher index goes first, so that index 0 still names the channel that is left.
             f.removeChannelAtIndex(1);
             f.removeChannelAtIndex(0);
             EXPECT_EQ(f.frames(), 0u);
             // With no channels left there is nothing at index 0, and the call has to leave the
             // empty file as it is.
             f.removeChannelAtIndex(0);
         },
         "", "z(0)"},
        {"move a channel", [](RecordingFile &f) { f.moveChannels({1}, 0); }, " 0+4000@0 | 0+4000@0",
         "x[:, ::-1]"},
        {"collapse changes nothing", [](RecordingFile &f) { f.collapseRange(frames(100, 100), kBoth); },
         " 0+4000@0 | 0+4000@0", "x"},
        {"a writer's output in place of a range",
         [](RecordingFile &f) {
             // The output is as long as the range, so nothing behind it moves and only 1000+500 is
             // analysed. The new block reads the writer's file from its first frame, hence @0.
             EXPECT_TRUE(f.writerFile(*writerOfFrames(f, 2000, 500, kBoth), frames(1000, 500), kBoth, false));
         },
         " 0+1000@0 1000+500@0 1500+2500@1500 | 0+1000@0 1000+500@0 1500+2500@1500",
         "np.concatenate([x[:1000], x[2000:2500], x[1500:]])", 1000, 500},
        {"a writer's output at its own length",
         [](RecordingFile &f) {
             // With the last argument true the output keeps its own length: 300 frames replace
             // 500, the rest moves from 1500 to 1300, and the analysis has to run to the end. With
             // false, as in the row above, the range keeps its place.
             EXPECT_TRUE(f.writerFile(*writerOfFrames(f, 2000, 300, kBoth), frames(1000, 500), kBoth, true));
         },
         " 0+1000@0 1000+300@0 1300+2500@1500 | 0+1000@0 1000+300@0 1300+2500@1500",
         "np.concatenate([x[:1000], x[2000:2300], x[1500:]])", 1000},
        {"a writer's output inserted without cutting",
         [](RecordingFile &f) {
             // An empty range cuts nothing away. The block is split at 3900, the 200 reversed
             // frames go in between, and the last 100 frames of the source move to 4100.
             EXPECT_TRUE(f.writerFile(*writerOfFrames(f, 0, 200, kBoth, true), frames(3900, 0), kBoth, true));
         },
         " 0+3900@0 3900+200@0 4100+100@3900 | 0+3900@0 3900+200@0 4100+100@3900",
         "np.concatenate([x[:3900], x[:200][::-1], x[3900:]])", 3900},
        {"a mono writer's output on the right channel",
         [](RecordingFile &f) {
             // The writer's single channel holds the left channel's audio but is placed on channel
             // 1. The set passed to writerFile says where the output goes, not where it came from.
             EXPECT_TRUE(f.writerFile(*writerOfFrames(f, 0, 500, {0}), frames(0, 500), {1}, false));
         },
         " 0+4000@0 | 0+500@0 500+3500@500", "np.stack([x[:, 0], np.concatenate([x[:500, 0], x[500:, 1]])], 1)", 0,
         500},
        {"merging a splice joins the blocks",
         [](RecordingFile &f) {
             // The three pieces read the source without a break (0, 1000, 1500), so one block can
             // stand for them and still read the source itself. AJoinWritesNoFile checks that such
             // a merge needs no new file.
             f.spliceRange(frames(1000, 500), kBoth, {});
             EXPECT_TRUE(f.mergeEditList(*f.editList()));
         },
         " 0+4000@0 | 0+4000@0", "x", 0, 4000},
        {"a joined block takes the last one's end fade",
         [](RecordingFile &f) {
             // One cut at 2000 gives two blocks per channel. The fade set on the second must
             // survive on the joined block, and it adds 100 frames after frame 4000. The source
             // ends there, so these frames are silent and the length is 4100.
             f.spliceRange(frames(2000, 0), kBoth, {});
             for (uint32_t c = 0; c < 2; ++c) {
                 f.editList()->blockAtIndex(1, c)->setEndFadeType(VLFadeType::Linear);
                 f.editList()->blockAtIndex(1, c)->setEndFadeLength(100);
             }
             EXPECT_TRUE(f.mergeEditList(*f.editList()));
         },
         " 0+4000@0>100 | 0+4000@0>100", "np.concatenate([x, z(100)])", 0, 4100},
        {"merging blocks that jump in their source renders them",
         [](RecordingFile &f) {
             // After the deletion the source position jumps from 1000 to 1500, so no single block
             // can read both pieces. They are rendered into a new file of 3500 frames, which the
             // merged block reads from frame 0.
             f.deleteRange(frames(1000, 500), kBoth);
             EXPECT_TRUE(f.mergeEditList(*f.editList()));
         },
         " 0+3500@0 | 0+3500@0", "np.concatenate([x[:1000], x[1500:]])", 0, 3500},
        {"merging reversed blocks renders them",
         [](RecordingFile &f) {
             // The left channel is cut before both halves are reversed, so it plays source 999
             // down to 0 and then 3999 down to 1000. One reversed block would play 3999 down to 0,
             // so this merge cannot be a join even though the pieces touch in the source.
             f.spliceRange(frames(1000, 0), {0}, {});
             for (const auto &b : f.editList()->blocks())
                 b->setReverse(true);
             // Only the left channel's blocks are passed in. The right one must stay a reversed
             // block on the source, which shows in the audio, as the block string has the same
             // form for both.
             EXPECT_TRUE(f.mergeEditList(*f.editList()->editListWithChannel(0)));
         },
         " 0+4000@0 | 0+4000@0",
         "np.stack([np.concatenate([x[:1000, 0][::-1], x[1000:, 0][::-1]]), x[::-1, 1]], 1)", 0, 4000},
        {"the file becomes a writer's output",
         [](RecordingFile &f) { EXPECT_TRUE(f.writerFileAsTempFile(*rawWriterOfFrames(f, 0, kFrames, true))); },
         " 0+4000@0 | 0+4000@0", "x[::-1]", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.edit(*file);
        EXPECT_EQ(shape(*file->editList()), c.blocks);
        expectNear(readAll(*file), numpyExpect(s_source, c.expected));

        // A splice, a collapse and the changes to whole channels ask for no analysis, so even one
        // recorded request is wrong here.
        if (c.analysedStart == kNone) {
            EXPECT_TRUE(file->analysed.empty());
            continue;
        }
        ASSERT_FALSE(file->analysed.empty());
        // An edit made of several steps records several requests. The last one belongs to the step
        // the row is about, such as the merge after a splice.
        const VLRange analysed = file->analysed.back().range;
        EXPECT_EQ(analysed.rate(), double(kRate));
        EXPECT_EQ(analysed.sampleStart(), uint32_t(c.analysedStart));
        // A request for the rest of the file may reach past its end, as the unbounded range in
        // copyAndInsert does. So the end is compared with "at least", against the length the file
        // has after the edit.
        if (c.analysedLength == kToEnd)
            EXPECT_GE(analysed.end(), file->length());
        else
            EXPECT_EQ(analysed.sampleLength(), uint32_t(c.analysedLength));
    }
}

// Markers follow the audio only when an edit covers all channels. A deletion also drops the
// markers on both edges of its range: 1000, 1200 and 1500 go and 3000 moves to 2500. An inserted
// gap leaves the marker on its start alone, so 1000 stays and 1200 becomes 1700. Scaling the first
// 1000 frames by 2 doubles positions inside them and moves later ones by the 1000 frames gained,
// so 1200 becomes 2200.
TEST_F(VLAudioFileEditingTest, LabelsMoveWithTheAudioOfAllChannels)
{
    struct Case {
        const char *what;
        std::function<void(RecordingFile &)> edit;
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
             // The list holds the middle block of both channels, so deleting it counts as an edit
             // of the whole file and moves the markers just as deleting the range does.
             f.spliceRange(frames(1000, 500), kBoth, {});
             f.deleteEditList(*f.editList()->editListForBlocksAtIndex(1));
         },
         {500, 2500}},
        {"scaled", [](RecordingFile &f) { f.scaleLabels(2.0f, frames(0, 1000)); }, {1000, 2000, 2200, 2500, 4000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The list belongs to the file object, and SetUp has just made a new one, so the markers
        // have to be added again for each row.
        file->setMarkerList(VLMarkerList::create());
        for (const uint32_t at : {500u, 1000u, 1200u, 1500u, 3000u})
            file->markerList()->addMarkerWithPosition(double(at) / kRate);
        c.edit(*file);
        std::vector<double> got;
        for (const auto &marker : file->markerList()->list())
            got.push_back(marker->position() * kRate);
        // The loop below indexes both lists, so a marker too many or too few has to end the test
        // here.
        ASSERT_EQ(got.size(), c.markers.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.markers[i], 1e-6) << i;
    }
}

// The refused copies run first, on the same mime data, so that the check for its format shows that
// none of them left anything behind. Then one copy that has something to give is read back.
TEST_F(VLAudioFileEditingTest, CopiesGoOntoTheMimeDataOnlyWhenThereIsSomething)
{
    QMimeData pasteboard;
    const QString type = QString::fromLatin1(VLEditList::kPasteboardMimeType);
    // The source has 4000 frames, so a range starting at 5000 meets no block.
    EXPECT_FALSE(file->copyFrom(frames(5000, 100), kBoth, &pasteboard)) << "past the end";
    EXPECT_FALSE(file->copyFrom(frames(100, 0), kBoth, &pasteboard)) << "an empty range";
    EXPECT_FALSE(file->copyFrom(frames(100, 10), kBoth, nullptr));
    EXPECT_FALSE(pasteboard.hasFormat(type));

    ASSERT_TRUE(file->copyFrom(frames(100, 10), {1}, &pasteboard));
    auto copied = VLEditList::createWithPasteboardData(pasteboard.data(type));
    ASSERT_TRUE(copied);
    // The copy keeps its place on the timeline and its channel number: channel 0 is present but
    // empty, and the block in channel 1 still starts at frame 100.
    EXPECT_EQ(shape(*copied), " | 100+10@100");
    // The pasteboard carries a reference to the source file, so a pasted block goes on reading the
    // original path.
    EXPECT_EQ(copied->blockAtIndex(0, 1)->sourcePath(), s_source);
    // The file's own blocks were not touched.
    EXPECT_EQ(shape(*file->editList()), " 0+4000@0 | 0+4000@0");
}

TEST_F(VLAudioFileEditingTest, AnEditPastTheLastFrameChangesNothing)
{
    // The length is 4294967195 frames. Inserted at 1000 it would move the end of the file from
    // 4000 to 4294971195, past 4294967295, the largest 32-bit frame number. Such a sum would wrap
    // round to a small number, so the edit has to be refused before anything moves.
    const VLRange huge = frames(1000, 4294967295u - 100);
    EXPECT_FALSE(file->insertSilence(huge, kBoth));
    // The silence block takes its own path through the insertion, so the limit is tried for it as
    // well as for the bare gap.
    EXPECT_FALSE(file->insertSilence(huge, kBoth, true));
    EXPECT_EQ(shape(*file->editList()), " 0+4000@0 | 0+4000@0");
    EXPECT_EQ(file->frames(), kFrames);
    EXPECT_TRUE(file->analysed.empty());
}

// Follows the ownership of the writer's files. Once the file accepts the output, the paths are on
// its temporary list, they outlive the writer, and removeTempFiles deletes them.
TEST_F(VLAudioFileEditingTest, WriterOutputBecomesTemporaryFilesOfTheFile)
{
    auto writer = writerOfFrames(*file, 0, 100, kBoth);
    ASSERT_TRUE(file->writerFile(*writer, frames(0, 100), kBoth, false));
    EXPECT_EQ(file->tempFileList(), writer->filePaths());
    const QString written = writer->filePath();
    EXPECT_TRUE(QFileInfo::exists(written));
    writer.reset();   // the writer is gone; its files are the file's now
    EXPECT_TRUE(QFileInfo::exists(written));
    file->removeTempFiles();
    EXPECT_FALSE(QFileInfo::exists(written));

    // The second half needs a file without edits, because here the writer's output takes the place
    // of the whole file.
    SetUp();
    auto raw = rawWriterOfFrames(*file, 0, 100, false);
    ASSERT_TRUE(file->writerFileAsTempFile(*raw));
    EXPECT_EQ(file->tempFileList(), raw->filePaths());
    // The file now is the raw output: 100 frames, with the writer's sample layout of 32-bit
    // floats, one file per channel, in place of the 16-bit layout of the source.
    EXPECT_EQ(file->frames(), 100u);
    EXPECT_TRUE(file->isFloatingPoint());
    EXPECT_EQ(file->depth(), 32u);
    EXPECT_FALSE(file->isInterleaved());
}

// Each row hands over output that cannot be placed. The answer has to be false, and the blocks,
// the length, the temporary file list and the recorded analyses have to be as they were, so the
// checks must be made before the first change.
TEST_F(VLAudioFileEditingTest, RefusedWriterOutputChangesNothing)
{
    struct Case {
        const char *what;
        std::function<bool(RecordingFile &)> edit;
    };
    const Case cases[] = {
        {"a mono writer for two channels",
         [](RecordingFile &f) { return f.writerFile(*writerOfFrames(f, 0, 100, {0}), frames(0, 100), kBoth, false); }},
        {"a channel the file lacks",
         [](RecordingFile &f) { return f.writerFile(*writerOfFrames(f, 0, 100, {0}), frames(0, 100), {2}, false); }},
        {"a writer that never ended",
         [](RecordingFile &f) {
             // The writer has begun and holds one frame but is not ended, so its files are not
             // complete yet.
             auto w = VLAudioFileWriter::createWithAudioFile(f);
             EXPECT_TRUE(w->beginWrite());
             w->writeSample(0.5f, 0);
             w->writeSample(0.5f, 1);
             const bool placed = f.writerFile(*w, frames(0, 100), kBoth, true);
             // The file takes the writer's files over only when it accepts them. After a refusal
             // they still belong to the caller, who has to delete them.
             w->deleteFiles();
             return placed;
         }},
        {"a writer that never began",
         [](RecordingFile &f) { return f.writerFileAsTempFile(*VLAudioFileWriter::createWithAudioFile(f)); }},
        {"samples in another format",
         [](RecordingFile &f) { return f.writerFile(*rawWriterOfFrames(f, 0, 100, false), frames(0, 100), kBoth, false); }},
        {"output reaching past the last frame",
         [](RecordingFile &f) {
             // The start is frame 4294967245. One hundred frames from there would end at
             // 4294967345, which is 50 more than a 32-bit frame number can hold.
             return f.writerFile(*writerOfFrames(f, 0, 100, kBoth), frames(4294967295u - 50, 0), kBoth, true);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        EXPECT_FALSE(c.edit(*file));
        EXPECT_EQ(shape(*file->editList()), " 0+4000@0 | 0+4000@0");
        EXPECT_TRUE(file->tempFileList().isEmpty());
        EXPECT_TRUE(file->analysed.empty());
        EXPECT_EQ(file->frames(), kFrames);
    }
}

// --- Links ---------------------------------------------------------------------------------

namespace {

// The source's channels as the bare big-endian float parts of a document in `folder`.
QStringList writeLinkedParts(const QString &source, const QString &folder)
{
    // Makes the folder with any missing parents first, since the script can only create files in a
    // folder that exists.
    QDir().mkpath(folder);
    QStringList parts;
    for (int c = 0; c < 2; ++c)
        parts << folder + QStringLiteral("/linked_0000.0%1").arg(c);
    const auto r = ZarvoTest::python(QStringLiteral("import sys, soundfile as sf\n"
                                                    "x = sf.read(sys.argv[1], dtype='float32', always_2d=True)[0]\n"
                                                    "for c, p in enumerate(sys.argv[2:]): x[:, c].astype('>f4').tofile(p)\n"),
                                     {source, parts[0], parts[1]});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return parts;
}

// The file keeps bare big-endian floats, as a Tidewell document does, and each channel
// plays a link into the part of its channel (faded, at half gain, the right one
// reversed) followed by a block of its own reading the same part.
void linkToParts(RecordingFile &f, const QStringList &parts)
{
    // The layout is described in full before the converter is set up: 32 bits in 4 bytes, floating
    // point, one file per channel. This has to match the parts written by writeLinkedParts, which
    // carry no header to tell it.
    f.setFormat(VLAudioFile::kFormatTidewell);
    f.setAudioDataByteOrder(2);
    f.setDepth(32);
    f.setBytesPerSample(4);
    f.setIsFloatingPoint(true);
    f.setIsInterleaved(false);
    f.setUpAudioConverter();
    auto list = VLEditList::createWithChannelCount(2);
    for (uint32_t c = 0; c < 2; ++c) {
        // The body lies at frames 100 to 1100 and reads source 500 to 1500. The start fade adds
        // the 100 frames before it and the end fade the 200 frames after it, so the link sounds
        // from 0 to 1300. Played forward it reads source 400 to 1700.
        auto link = VLEditBlock::editBlock();
        link->setSourcePath(parts[int(c)]);
        link->setSourceType(VLEditBlock::SourceLink);
        link->setSourceTotalChannels(1);
        link->setSourceEnd(kFrames);
        link->setSourceLocation(500);
        link->setSampleRange({100, 1000});
        link->setOriginalRange({100, 1000});
        link->setStartFadeType(VLFadeType::Linear);
        link->setStartFadeLength(100);
        link->setEndFadeType(VLFadeType::Linear);
        link->setEndFadeLength(200);
        link->setGain(0.5f);
        // Reversal swaps the sides the fades read from: on the right channel the start fade reads
        // source 1500 to 1600 and the end fade 300 to 500, so the window becomes 300 to 1600.
        link->setReverse(c == 1);
        list->addBlock(link, c);
        // Copied from the link, so it keeps the path, the gain and the reversal. It starts at
        // 1300, where the link's end fade stops, and has no fades of its own, so the two never
        // sound together. Its end at 1800 is the length of the file.
        auto own = link->copy();
        own->setSourceType(VLEditBlock::SourceOwn);
        own->setSampleRange({1300, 500});
        own->setOriginalRange({1300, 500});
        own->setSourceLocation(2000);
        own->setStartFadeLength(0);
        own->setEndFadeLength(0);
        list->addBlock(own, c);
    }
    // The list is replaced from outside, so the file is told that its whole range changed. The
    // request this records is then cleared, so that a test sees only what its own edit asks for.
    f.setEditList(list);
    f.updateRange(f.range(), kBoth);
    f.analysed.clear();
}

std::vector<uint32_t> sourceTypes(const VLEditList &list)
{
    std::vector<uint32_t> types;
    for (const auto &b : list.blocks())
        types.push_back(b->sourceType());
    return types;
}

// Lists plain files only, sorted by name, so two listings can be compared directly. A subfolder
// does not appear, and a folder that does not exist gives an empty list, which the tests on failed
// writes rely on.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Localizing gives each link a file of its own. The test compares the audio before and after,
// checks the copied samples against the source, and then takes the linked document away to show
// that the copies are really what is being read.
TEST_F(VLAudioFileEditingTest, LocalizedLinksPlayAsBeforeFromTheirOwnRawCopies)
{
    const QStringList parts = writeLinkedParts(s_source, ZarvoTest::makeTempDir(QStringLiteral("linked")));
    linkToParts(*file, parts);
    const std::vector<float> before = readAll(*file);
    // Links to frame 1300 plus the 500 frames of the block behind them, in two channels.
    ASSERT_EQ(before.size(), size_t(1800) * 2);

    VLError error;
    ASSERT_TRUE(file->localizeEditList(*file->editList(), &error)) << error.description().toStdString();
    EXPECT_EQ(sourceTypes(*file->editList()), (std::vector<uint32_t>{1, 0, 1, 0}));
    // One file for each link. The blocks of the file's own need no copy, although they read the
    // same parts.
    ASSERT_EQ(file->tempFileList().size(), 2);
    // Each copy holds the link's raw source window, fades included, with no gain or
    // reversal: source frames 400 to 1700 of the left part; the reversed right link plays
    // its window backwards, its end fade from the frames before its body: 300 to 1600.
    struct Window {
        // Frame of the copy at which the body starts, which equals the length of the fade stored
        // in front of it: 500 - 400 = 100 on the left, and 500 - 300 = 200 on the right, where the
        // end fade comes first in the source.
        uint64_t bodyAt;
        const char *frames;
    };
    const Window windows[] = {{100, "400:1700"}, {200, "300:1600"}};
    for (uint32_t c = 0; c < 2; ++c) {
        const auto link = file->editList()->blockAtIndex(0, c);
        EXPECT_EQ(link->sourcePath(), file->tempFileList()[int(c)]);
        EXPECT_EQ(link->sourceLocation(), windows[c].bodyAt);
        // 100 frames of start fade, 1000 of body and 200 of end fade.
        EXPECT_EQ(link->sourceEnd(), 1300u);
        // The script reports through its exit code whether the copy equals the source window
        // exactly. No rounding is allowed for, because the gain, the fades and the reversal stay
        // with the block and are not worked into the copied samples.
        const auto r = ZarvoTest::python(
            QStringLiteral("import sys, numpy as np, soundfile as sf\n"
                           "x = sf.read(sys.argv[1], dtype='float32', always_2d=True)[0]\n"
                           "y = np.fromfile(sys.argv[2], dtype='>f4')\n"
                           "a, b = map(int, sys.argv[4].split(':'))\n"
                           "sys.exit(0 if np.array_equal(y, x[a:b, int(sys.argv[3])]) else 1)\n"),
            {s_source, link->sourcePath(), QString::number(c), QString::fromLatin1(windows[c].frames)});
        EXPECT_EQ(r.exitCode, 0) << "channel " << c << r.err.toStdString();
    }
    // The linked document may go: the links (frames 0 to 1300, fades included) read their
    // copies now; only the file's own blocks, which read the document too, fall silent.
    for (const QString &p : parts)
        ASSERT_TRUE(QFile::rename(p, p + QStringLiteral(".gone")));
    // Without this, samples loaded before the parts were renamed could still be played, and the
    // test would not show which files the blocks read.
    file->resetBuffers();
    const std::vector<float> after = readAll(*file);
    for (const QString &p : parts)
        QFile::rename(p + QStringLiteral(".gone"), p);
    ASSERT_EQ(after.size(), before.size());
    // The search stops after 1300 frames in two channels, 2600 samples, and reaching that point
    // means all of them are equal. The comparison is exact, as the copies hold the same samples
    // and the blocks treat them as before.
    const auto differs = std::mismatch(before.begin(), before.begin() + 1300 * 2, after.begin());
    EXPECT_EQ(differs.first, before.begin() + 1300 * 2) << "sample " << (differs.first - before.begin());
    // The blocks from 1300 on still read the renamed parts, and a source that cannot be read has
    // to play as silence, without shortening the file or failing the read.
    EXPECT_TRUE(std::all_of(after.begin() + 1300 * 2, after.end(), [](float v) { return v == 0.0f; }));
    ASSERT_FALSE(file->analysed.empty());
    // The list passed in covers the whole file, so the range analysed afterwards is the whole 1800
    // frames.
    EXPECT_EQ(file->analysed.back().range.sampleStart(), 0u);
    EXPECT_EQ(file->analysed.back().range.sampleLength(), 1800u);
}

// --- Tidewell documents --------------------------------------------------------------------

namespace {

// An edited file: a cut closed up, the blocks on each side crossfading over 100 frames,
// a gap, the last blocks fading out, the left one reversed at half gain (its fade reads
// the source before its body) and the right one inverted; none of them inside a
// crossfade, where a rendered part holds the mix.
void editForDocument(RecordingFile &f)
{
    // After the deletion and the gap the blocks are 0+1000@0, 1000+1500@1500 and 2700+1000@3000.
    // The cut at 3000 divides the last of these into 2700+300@3000 and 3000+700@3300, which gives
    // four blocks per channel, with indexes 0 to 3.
    f.deleteRange(frames(1000, 500), kBoth);
    EXPECT_TRUE(f.insertSilence(frames(2500, 200), kBoth));
    f.spliceRange(frames(3000, 0), kBoth, {});
    for (uint32_t c = 0; c < 2; ++c) {
        const auto head = f.editList()->blockAtIndex(0, c);
        const auto tail = f.editList()->blockAtIndex(1, c);
        head->setEndFadeType(VLFadeType::Linear);
        head->setEndFadeLength(100);
        // The start moves by 100 frames and the source location with it, so frame 1100 still plays
        // source 1600. The start fade then covers 1000 to 1100 from source 1500, under the end
        // fade of the first block, which reads source 1000 to 1100.
        tail->setStartSample(1100);
        tail->setSourceLocation(tail->sourceLocation() + 100);
        tail->setStartFadeType(VLFadeType::Linear);
        tail->setStartFadeLength(100);
        const auto last = f.editList()->blockAtIndex(3, c);
        // Adds 100 frames after 3700, so the file is 3800 frames long. On the left the reversed
        // block reads them from source 3200 to 3300. On the right they would come from beyond
        // source frame 4000, so they are silent.
        last->setEndFadeType(VLFadeType::Linear);
        last->setEndFadeLength(100);
        if (c == 0) {
            last->setReverse(true);
            last->setGain(0.5f);
        } else {
            last->setInvertPhase(true);
        }
    }
    // The blocks were changed directly, without the file's knowledge. This makes it drop what it
    // holds for the old state before anything is read.
    f.updateRange(f.range(), kBoth);
}

struct DocumentForm {
    const char *what;
    // The options passed to writeToTidewellFile. A key that is absent takes its default.
    QVariantMap operation;
};

std::vector<DocumentForm> documentForms()
{
    // The empty map stands for one part per channel, since "contiguous" counts as true when
    // absent. The negative extra is there because a value that makes no sense must still give a
    // document that plays the same.
    return {
        {"one part per block", {{"contiguous", false}}},
        {"one part per block with extra source", {{"contiguous", false}, {"extra", 0.01}}},
        {"one part per block, a negative extra", {{"contiguous", false}, {"extra", -3.0}}},
        {"one part per channel", {}},
        {"one part per channel, links merged", {{"contiguous", true}, {"mergeRemote", true}}},
    };
}

} // namespace

// For each form the audio is compared twice with the audio before the write: once through the open
// file, whose blocks now read the new parts, and once through the document opened anew from its
// .info.
TEST_F(VLAudioFileEditingTest, WrittenDocumentsReadBackRenderingTheSame)
{
    // The folder in which writers put their files. It is listed before and after the write,
    // because a part that was staged there must have been moved or deleted by the end.
    const QString temp = VLAudioFileWriter::create()->tempDirectory();
    for (const DocumentForm &form : documentForms()) {
        SCOPED_TRACE(form.what);
        SetUp();
        editForDocument(*file);
        const std::vector<float> before = readAll(*file);
        const QStringList tempBefore = entriesOf(temp);
        const QString folder = ZarvoTest::makeTempDir(QStringLiteral("doc")) + QStringLiteral("/Song.tdwl");
        VLError error;
        ASSERT_TRUE(file->writeToTidewellFile(folder + QStringLiteral("/Song"), form.operation, &error))
            << error.description().toStdString();
        EXPECT_EQ(entriesOf(temp), tempBefore);
        // The open file reads the new parts and plays as before.
        EXPECT_EQ(file->format(), VLAudioFile::kFormatTidewell);
        for (const auto &b : file->editList()->blocks()) {
            // A block without a source file has no path to check. The others must all read from
            // the new folder, so that the document does not depend on the file it was made from.
            if (!b->sourcePath().isEmpty()) {
                EXPECT_TRUE(b->sourcePath().startsWith(folder)) << b->sourcePath().toStdString();
            }
        }
        expectNear(readAll(*file), before);
        // The same default as the write uses, so that the form with an empty map is checked as one
        // part per channel.
        if (VLValue::boolForKey(form.operation, QStringLiteral("contiguous"), true)) {
            // The crossfading blocks, each extended by its fade, overlapped by 100 frames
            // from 1000: they meet at 1050.
            EXPECT_EQ(file->editList()->blockAtIndex(0, 0)->endSample(), 1050u);
            EXPECT_EQ(file->editList()->blockAtIndex(1, 0)->location(), 1050u);
        }

        // The path given to the write has no extension: Song.info is the document's list, beside
        // the parts in the same folder.
        const auto reopened = VLAudioFile::createWithPath(folder + QStringLiteral("/Song.info"), &error);
        ASSERT_TRUE(reopened) << error.description().toStdString();
        EXPECT_EQ(reopened->format(), VLAudioFile::kFormatTidewell);
        EXPECT_EQ(reopened->rate(), kRate);
        EXPECT_EQ(reopened->numberOfChannels(), 2u);
        reopened->setUseThreadedPlayBufferLoading(false);
        expectNear(readAll(*reopened), before);
    }
}

// Each form is written under each limit on writing, and then with a folder in the way of the
// .info. After a failure the file must keep its format, its block state and its audio, and leave
// nothing on disk.
TEST_F(VLAudioFileEditingTest, AFailedDocumentWriteLeavesTheFilePlayingAsBefore)
{
    const QString temp = VLAudioFileWriter::create()->tempDirectory();
    struct Failure {
        // Held as a string of its own, so that the pointer passed to Scoped further down stays
        // valid while the limit is in force.
        std::string what;
        std::function<void()> limit;
        std::function<void()> restore;
    };
    std::vector<Failure> failures;
    for (const WriteFailures::Limit &l : WriteFailures::limits(4000))
        failures.push_back({l.what, l.limit, l.restore});
    for (const DocumentForm &form : documentForms()) {
        for (const Failure &failure : failures) {
            SCOPED_TRACE(std::string(form.what) + ", " + failure.what);
            SetUp();
            editForDocument(*file);
            const std::vector<float> before = readAll(*file);
            const QVariantList state = file->editList()->state();
            const QStringList tempBefore = entriesOf(temp);
            const QString folder = ZarvoTest::makeTempDir(QStringLiteral("doc")) + QStringLiteral("/Song.tdwl");
            VLError error;
            // Starts as true, so the check below passes only if the write itself answered false.
            bool written = true;
            {
                // The limit ends with this block. The checks behind it, and the log output of a
                // failing one, must be able to write normally again.
                WriteFailures::Scoped scoped({failure.what.c_str(), failure.limit, failure.restore});
                written = file->writeToTidewellFile(folder + QStringLiteral("/Song"), form.operation, &error);
            }
            EXPECT_FALSE(written);
            EXPECT_FALSE(error.isNull());
            EXPECT_EQ(file->format(), VLAudioFile::kFormatWAVE);
            EXPECT_EQ(file->editList()->state(), state);
            EXPECT_EQ(entriesOf(temp), tempBefore);
            EXPECT_EQ(entriesOf(folder), QStringList()) << "no part was saved";
            // entriesOf gives an empty list both for an empty folder and for a missing one, so
            // that the folder itself is gone needs a check of its own.
            EXPECT_FALSE(QFileInfo::exists(folder)) << "the folder the write made stays";
            file->resetBuffers();
            // Exact equality instead of expectNear: the blocks have not changed, so the same
            // samples must go through the same arithmetic.
            EXPECT_EQ(readAll(*file), before);
        }
        SCOPED_TRACE(std::string(form.what) + ", the .info cannot be written");
        SetUp();
        editForDocument(*file);
        const std::vector<float> before = readAll(*file);
        const QString folder = ZarvoTest::makeTempDir(QStringLiteral("doc")) + QStringLiteral("/Song.tdwl");
        // A folder that already has the name of the .info lets the parts be written but not the
        // list that names them, so this failure comes late. The folder itself does not count in
        // the listing below, as entriesOf leaves subfolders out.
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Song.info")));
        VLError error;
        EXPECT_FALSE(file->writeToTidewellFile(folder + QStringLiteral("/Song"), form.operation, &error));
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(file->format(), VLAudioFile::kFormatWAVE);
        EXPECT_EQ(entriesOf(folder), QStringList()) << "the saved parts stay";
        file->resetBuffers();
        EXPECT_EQ(readAll(*file), before);
    }
}

namespace {

// Every file in the folder (hidden ones too) with its bytes.
QMap<QString, QByteArray> contentsOf(const QString &folder)
{
    // A map is ordered by name, so two snapshots compare equal only when the same files hold the
    // same bytes.
    QMap<QString, QByteArray> files;
    for (const QString &name : entriesOf(folder))
        files.insert(name, ZarvoTest::readFile(QDir(folder).filePath(name)));
    return files;
}

// The file names the list's blocks read, each once, sorted.
QStringList namesReadBy(const VLEditList &list)
{
    QStringList names;
    for (const auto &b : list.blocks())
        if (!b->sourcePath().isEmpty())
            names.append(QFileInfo(b->sourcePath()).fileName());
    // Several blocks may read the same part, as with one part per channel, but the folder lists it
    // once. Sorting puts the names in the order of that listing.
    names.removeDuplicates();
    names.sort();
    return names;
}

std::shared_ptr<VLAudioFile> openDocument(const QString &info)
{
    VLError error;
    auto doc = VLAudioFile::createWithPath(info, &error);
    // Only EXPECT is possible here, as the function returns a value. The result may be null, and
    // the callers check it before use.
    EXPECT_TRUE(doc) << error.description().toStdString();
    if (doc)
        doc->setUseThreadedPlayBufferLoading(false);
    return doc;
}

bool isWriteStage(const char *stage)
{
    // The two stages at which file contents are written. A hook that fails both stops a part
    // however it is written.
    return qstrcmp(stage, "write") == 0 || qstrcmp(stage, "write-at") == 0;
}

// Clears the stage hook when the scope ends, also when an assertion returns early.
struct ScopedStageHook {
    // The hook is set for the whole program, not for one file, so one left behind would fail the
    // writes of later tests.
    explicit ScopedStageHook(VLFileTesting::StageHook hook) { VLFileTesting::setStageHook(std::move(hook)); }
    ~ScopedStageHook() { VLFileTesting::setStageHook({}); }
    // The destructor clears the hook, so destroying a copy would switch it off while the original
    // is still in scope.
    ScopedStageHook(const ScopedStageHook &) = delete;
    ScopedStageHook &operator=(const ScopedStageHook &) = delete;
};

// A document's first form and the form it is written over itself in.
struct Rewrite {
    const char *what;
    QVariantMap first;
    QVariantMap again;
};

std::vector<Rewrite> rewrites()
{
    const QVariantMap perBlock{{"contiguous", false}};
    const QVariantMap perBlockExtra{{"contiguous", false}, {"extra", 0.01}};
    const QVariantMap perChannel{{"contiguous", true}};
    // The last two rows change the form. The new parts then differ in number and content from the
    // old ones, and a success has to remove the old ones, while a failure has to keep all of them.
    return {
        {"one part per block", perBlock, perBlock},
        {"one part per block with extra source", perBlockExtra, perBlockExtra},
        {"one part per channel", perChannel, perChannel},
        {"one part per channel, rewritten per block", perChannel, perBlock},
        {"one part per block, rewritten per channel", perBlock, perChannel},
    };
}

} // namespace

// The file opened from a document, edited, and written over that document: a failure
// anywhere leaves the old document byte for byte and the open file playing its edit; a
// success leaves only the .info and the parts it reads.
TEST_F(VLAudioFileEditingTest, ADocumentWrittenOverItselfSurvivesAFailedWrite)
{
    const QString temp = VLAudioFileWriter::create()->tempDirectory();
    struct Failure {
        const char *what;
        // Makes a new hook for each run instead of holding one, because the second row's hook
        // remembers a path and must start without one every time.
        std::function<VLFileTesting::StageHook()> hook;
    };
    const Failure failures[] = {
        {"every part write fails",
         [] { return [](const char *stage, const QString &) { return isWriteStage(stage) ? ENOSPC : 0; }; }},
        {"the first part is written, the next one fails",
         [] {
             // Behind a shared pointer, because the hook may be copied when it is passed around,
             // and all the copies must know the same first path. It also lets the lambda change
             // the path without being mutable.
             auto first = std::make_shared<QString>();
             return [first](const char *stage, const QString &path) {
                 if (!isWriteStage(stage))
                     return 0;
                 if (first->isEmpty())
                     *first = path;
                 // Further writes to the first part go on succeeding, and a write to any other
                 // path finds the disk full. This leaves a finished new part beside an unfinished
                 // document.
                 return path == *first ? 0 : ENOSPC;
             };
         }},
        {"the .info cannot replace the old one",
         [] {
             // The writes themselves pass, and the failure comes when the new .info is to take the
             // old one's place. By then the new parts exist, so the way back has the most to undo.
             return [](const char *stage, const QString &path) {
                 return qstrcmp(stage, "replace-plist") == 0 && path.endsWith(QStringLiteral("/Song.info")) ? EIO
                                                                                                            : 0;
             };
         }},
        {"nothing fails", [] { return VLFileTesting::StageHook(); }},
    };
    for (const Rewrite &rewrite : rewrites()) {
        for (const Failure &failure : failures) {
            SCOPED_TRACE(std::string(rewrite.what) + ", " + failure.what);
            SetUp();
            editForDocument(*file);
            const QString folder = ZarvoTest::makeTempDir(QStringLiteral("self")) + QStringLiteral("/Song.tdwl");
            const QString doc = folder + QStringLiteral("/Song");
            VLError error;
            ASSERT_TRUE(file->writeToTidewellFile(doc, rewrite.first, &error)) << error.description().toStdString();
            // From here on the open file reads the parts of the document it is about to replace. A
            // write that overwrote a part in place would destroy its own source.
            const auto open = openDocument(doc + QStringLiteral(".info"));
            ASSERT_TRUE(open);
            const std::vector<float> document = readAll(*open);
            // Taken before the edit: the bytes and the audio of the old document, which a failed
            // write has to leave in place.
            const QMap<QString, QByteArray> before = contentsOf(folder);
            // An edit of its own, so that the new document differs from the old.
            open->deleteRange(frames(200, 300), kBoth);
            open->editList()->blockAtIndex(0, 1)->setGain(0.25f);
            const std::vector<float> edited = readAll(*open);
            const QVariantList state = open->editList()->state();
            const QStringList tempBefore = entriesOf(temp);

            bool written = false;
            {
                ScopedStageHook hook(failure.hook());
                // The hook is in force for this one call. Writing the first form and reading back
                // afterwards run without it.
                written = open->writeToTidewellFile(doc, rewrite.again, &error);
            }
            EXPECT_EQ(entriesOf(temp), tempBefore);
            // Makes the next read go to the files on disk, so a block that points at a lost or
            // replaced part cannot hide behind samples loaded earlier.
            open->resetBuffers();
            if (qstrcmp(failure.what, "nothing fails") == 0) {
                ASSERT_TRUE(written) << error.description().toStdString();
                // The folder may hold the parts that are read and the .info, and nothing else.
                // This catches old parts as well as staged files, hidden ones included.
                QStringList kept = namesReadBy(*open->editList());
                kept.append(QStringLiteral("Song.info"));
                kept.sort();
                EXPECT_EQ(entriesOf(folder), kept) << "an old part or a staged file stays";
                expectNear(readAll(*open), edited);
                const auto reopened = openDocument(doc + QStringLiteral(".info"));
                ASSERT_TRUE(reopened);
                expectNear(readAll(*reopened), edited);
                continue;
            }
            EXPECT_FALSE(written);
            EXPECT_FALSE(error.isNull());
            EXPECT_EQ(contentsOf(folder), before) << "the old document changed";
            EXPECT_EQ(open->editList()->state(), state);
            // Two results are kept apart: the open file still plays its unsaved edit, while the
            // document opened anew, further down, plays the audio from before the edit.
            EXPECT_EQ(readAll(*open), edited);
            const auto reopened = openDocument(doc + QStringLiteral(".info"));
            ASSERT_TRUE(reopened);
            EXPECT_EQ(readAll(*reopened), document);
        }
    }
}

// The editing operations that write files, on a small file system that fills up: a tmpfs
// in a mount namespace of this program's own, or where mounting is refused, the file
// layer's injected ENOSPC.
TEST_F(VLAudioFileEditingTest, EditsOnAFullFileSystemAnswerFalseAndLeaveNothing)
{
    // Runs the one test of EditingOnFullTmpfs in a child process, with 1 MiB of space. The
    // variable tells the child where the small file system is, and without it that test refuses to
    // run.
    const WriteFailures::TmpfsRun run = WriteFailures::runOnSmallTmpfs(
        QStringLiteral("EditingOnFullTmpfs.*"), QStringLiteral("ZARVO_EDITING_TMPFS"), 1024 * 1024);
    if (run.injected)
        std::cout << "[ full file system: injected ENOSPC, mounting a tmpfs is refused here ]\n";
    WriteFailures::expectOneTestPassed(run.result);
}

namespace {

// The application whose support folder (and so the writers' temporary folder) lies on
// the tmpfs.
class TmpfsApplication : public VLApplication {
public:
    // Moving the support folder moves the writers' temporary folder with it, so that renders and
    // staged parts meet the full file system as well as the document does.
    explicit TmpfsApplication(QString support) : m_support(std::move(support)) {}
    QString supportDirectory() const override { return m_support; }

private:
    QString m_support;
};

// Every file and folder under `root`, hidden ones too, but the filler.
QStringList treeOf(const QString &root)
{
    QStringList names;
    // Folders are listed as well as files, so an empty folder left by a failed write is noticed
    // too. Paths are relative to the root, and the sorting makes two listings comparable.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The filler belongs to the test and not to the edits, so it must not count as something
        // left behind.
        if (QFileInfo(path).fileName() != WriteFailures::FullFolder::fillerName())
            names.append(QDir(root).relativeFilePath(path));
    }
    names.sort();
    return names;
}

// A suite name of its own lets the parent pick out this test by a filter, and the inherited
// fixture makes the source and opens the file in the child as well.
class EditingOnFullTmpfs : public VLAudioFileEditingTest {};

} // namespace

// Run only by the row above, in its child.
TEST_F(EditingOnFullTmpfs, DISABLED_EveryWritingEditAnswersFalse)
{
    // The DISABLED_ prefix keeps this test out of a normal run, where there is no small file
    // system. Started by hand without the variable it stops at the check of the root.
    WriteFailures::FullFolder folder(QStringLiteral("ZARVO_EDITING_TMPFS"));
    const QString root = folder.root();
    ASSERT_FALSE(root.isEmpty()) << "run by VLAudioFileEditingTest.EditsOnAFullFileSystemAnswerFalseAndLeaveNothing";
    VLApplication::setSharedApplication(std::make_shared<TmpfsApplication>(root + QStringLiteral("/support")));
    // Takes the application back on every way out, including an ASSERT that returns early. It is
    // declared after the folder and so is destroyed before it.
    struct Reset {
        ~Reset() { VLApplication::setSharedApplication(nullptr); }
    } reset;
    const QString temp = VLAudioFileWriter::create()->tempDirectory();
    // If the writers used another folder, filling this file system would not stop them, and the
    // rows would prove nothing.
    ASSERT_TRUE(temp.startsWith(root)) << temp.toStdString();
    const QStringList linked = writeLinkedParts(s_source, ZarvoTest::makeTempDir(QStringLiteral("linked")));
    // A document on the tmpfs, written while there is room.
    const QString doc = root + QStringLiteral("/Song.tdwl/Song");
    editForDocument(*file);
    ASSERT_TRUE(file->writeToTidewellFile(doc, {{"contiguous", false}}));
    const std::vector<float> document = readAll(*file);

    struct Case {
        const char *what;
        // Kept apart from the edit, so that the preparation can open, read and change a file while
        // there is still room. Only the edit runs on the full file system.
        std::function<std::shared_ptr<VLAudioFile>()> prepare;
        std::function<bool(VLAudioFile &, VLError *)> edit;
    };
    auto edited = [](const std::function<void(RecordingFile &)> &edit) {
        // The edit is captured by value, because the returned function is called long after the
        // argument has gone.
        return [edit]() -> std::shared_ptr<VLAudioFile> {
            auto f = std::make_shared<RecordingFile>();
            EXPECT_TRUE(f->openPath(s_source, nullptr));
            f->setUseThreadedPlayBufferLoading(false);
            edit(*f);
            return f;
        };
    };
    auto theDocument = [doc] {
        auto f = openDocument(doc + QStringLiteral(".info"));
        // A document that could not be opened is passed on as null, and the ASSERT in the loop
        // reports it for that row.
        if (f)
            f->deleteRange(frames(200, 300), kBoth);
        return f;
    };
    const Case cases[] = {
        {"merging by rendering", edited([](RecordingFile &f) { f.deleteRange(frames(1000, 500), kBoth); }),
         [](VLAudioFile &f, VLError *e) { return f.mergeEditList(*f.editList(), e); }},
        {"localizing", edited([&linked](RecordingFile &f) { linkToParts(f, linked); }),
         [](VLAudioFile &f, VLError *e) { return f.localizeEditList(*f.editList(), e); }},
        {"a new document, one part per block", edited(editForDocument),
         [root](VLAudioFile &f, VLError *e) {
             // The folder New.tdwl must not exist before or after a row, so the next row can use
             // the same name again.
             return f.writeToTidewellFile(root + QStringLiteral("/New.tdwl/New"), {{"contiguous", false}}, e);
         }},
        {"a new document, one part per channel", edited(editForDocument),
         [root](VLAudioFile &f, VLError *e) {
             return f.writeToTidewellFile(root + QStringLiteral("/New.tdwl/New"), {}, e);
         }},
        {"the document over itself, one part per block", theDocument,
         [doc](VLAudioFile &f, VLError *e) { return f.writeToTidewellFile(doc, {{"contiguous", false}}, e); }},
        {"the document over itself, one part per channel", theDocument,
         [doc](VLAudioFile &f, VLError *e) { return f.writeToTidewellFile(doc, {}, e); }},
        {"the output of a writer that could not finish", edited([](RecordingFile &) {}),
         [](VLAudioFile &f, VLError *e) {
             auto w = VLAudioFileWriter::createWithAudioFile(f);
             w->setChannels(2);
             if (w->beginWrite())
                 for (uint32_t i = 0; i < kFrames; ++i)
                     for (int32_t c = 0; c < 2; ++c)
                         w->writeSample(0.5f, c);
             // Called whether or not the writing began, so a writer that failed at any point is
             // brought to its end.
             w->endWrite();
             *e = w->error();
             // writerFileAsTempFile has no error argument, so the row takes the error from the
             // writer before this call. The output must be refused, and its files are then deleted
             // here, as they still belong to the writer.
             const bool taken = f.writerFileAsTempFile(*w);
             w->deleteFiles();
             return taken;
         }},
    };
    const QByteArray documentBefore = ZarvoTest::readFile(doc + QStringLiteral(".info"));
    // No room at all, and room for a small part or two. The injected full disk sees each
    // write but not its size, so only a real file system can leave room for part of an edit.
    std::vector<off_t> rooms{0};
    // Where pages are 4096 bytes this is three of them. Localizing then gets partway: a link's
    // copy of 1300 * 4 = 5200 bytes takes two pages, so the first one fits and the second does
    // not, and the finished first copy has to be removed again.
    if (!folder.injected())
        rooms.push_back(12288);
    for (const off_t room : rooms) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", room " + std::to_string(room));
            const auto f = c.prepare();
            ASSERT_TRUE(f);
            const std::vector<float> before = readAll(*f);
            const QVariantList state = f->editList()->state();
            // Taken after the preparation and before the filler, so it shows exactly what the edit
            // may leave.
            const QStringList tree = treeOf(root);
            folder.fill(room);
            VLError error;
            EXPECT_FALSE(c.edit(*f, &error));
            EXPECT_FALSE(error.isNull());
            // Makes room again before the checks, so that they look at the state the edit left and
            // are not hindered by the full disk themselves.
            folder.empty();
            EXPECT_EQ(treeOf(root), tree) << "a file stays behind";
            EXPECT_TRUE(f->tempFileList().isEmpty());
            EXPECT_EQ(f->editList()->state(), state);
            f->resetBuffers();
            EXPECT_EQ(readAll(*f), before);
            // Checked after each row, not just once at the end, so that the row which damaged the
            // document is the one that is reported.
            EXPECT_EQ(ZarvoTest::readFile(doc + QStringLiteral(".info")), documentBefore);
        }
    }
    // After all the rows, the document written at the start is opened once more. Its parts must
    // still be there and play the same, which comparing the .info alone would not show.
    const auto reopened = openDocument(doc + QStringLiteral(".info"));
    ASSERT_TRUE(reopened);
    expectNear(readAll(*reopened), document);
}

// With no edit list there is nothing to write. That counts as success, and no file is made, not
// even an empty .info.
TEST_F(VLAudioFileEditingTest, AFileWithoutAnEditListWritesNoDocument)
{
    file->setEditList(nullptr);
    const QString folder = ZarvoTest::makeTempDir(QStringLiteral("doc"));
    EXPECT_TRUE(file->writeToTidewellFile(folder + QStringLiteral("/Song"), {}));
    EXPECT_EQ(entriesOf(folder), QStringList());
}

// --- Merging -------------------------------------------------------------------------------

TEST_F(VLAudioFileEditingTest, AJoinWritesNoFile)
{
    const QString temp = VLAudioFileWriter::create()->tempDirectory();
    const QStringList tempBefore = entriesOf(temp);
    file->spliceRange(frames(1000, 500), kBoth, QStringLiteral("Cut"));
    const auto &list = *file->editList();
    // A list made of the file's own block objects, from the left channel only. The merge must join
    // just these two into 0+1500@0 and leave the third block and the whole right channel cut as
    // they are.
    const auto firstTwo = EditListShapes::listOf({{list.blockAtIndex(0, 0), list.blockAtIndex(1, 0)}, {}});
    ASSERT_TRUE(file->mergeEditList(*firstTwo));
    EXPECT_EQ(shape(*file->editList()), " 0+1500@0 1500+2500@1500 | 0+1000@0 1000+500@1000 1500+2500@1500");
    EXPECT_TRUE(file->tempFileList().isEmpty());
    // The list of temporary files shows only what the file took over. Looking into the folder also
    // finds a render that was written and then dropped.
    EXPECT_EQ(entriesOf(temp), tempBefore);
}

// Merging blocks that cannot be joined and localizing links both have to write new files. When the
// writing fails, neither may leave a changed block, a file or a request for analysis.
TEST_F(VLAudioFileEditingTest, CopiesThatCannotBeWrittenChangeNothingAndKeepNoFile)
{
    const QStringList parts = writeLinkedParts(s_source, ZarvoTest::makeTempDir(QStringLiteral("linked")));
    const QString temp = VLAudioFileWriter::create()->tempDirectory();
    struct Case {
        const char *what;
        std::function<void(RecordingFile &)> prepare;
        std::function<bool(RecordingFile &, VLError *)> copy;
    };
    const Case cases[] = {
        {"merging by rendering", [](RecordingFile &f) { f.deleteRange(frames(1000, 500), kBoth); },
         [](RecordingFile &f, VLError *e) { return f.mergeEditList(*f.editList(), e); }},
        {"localizing", [&parts](RecordingFile &f) { linkToParts(f, parts); },
         [](RecordingFile &f, VLError *e) { return f.localizeEditList(*f.editList(), e); }},
    };
    for (const Case &c : cases) {
        for (const WriteFailures::Limit &limit : WriteFailures::limits(2000)) {
            SCOPED_TRACE(std::string(c.what) + ", " + limit.what);
            SetUp();
            c.prepare(*file);
            // The deletion that prepares the merge has recorded a request of its own, which would
            // hide the fact that the failed edit made none.
            file->analysed.clear();
            const std::vector<float> before = readAll(*file);
            const QVariantList state = file->editList()->state();
            const QStringList tempBefore = entriesOf(temp);
            VLError error;
            // Starts as true, so that only a false answer from the call satisfies the check.
            bool copied = true;
            {
                WriteFailures::Scoped scoped(limit);
                copied = c.copy(*file, &error);
            }
            EXPECT_FALSE(copied);
            EXPECT_FALSE(error.isNull());
            EXPECT_EQ(file->editList()->state(), state);
            EXPECT_TRUE(file->tempFileList().isEmpty());
            EXPECT_EQ(entriesOf(temp), tempBefore);
            EXPECT_TRUE(file->analysed.empty());
            file->resetBuffers();
            EXPECT_EQ(readAll(*file), before);
        }
    }
    // Blocks that are not the file's own are refused.
    SetUp();
    // The copy has equal blocks, but they are other objects than those in the file's list. Blocks
    // are recognised by identity, so a merge of this list has to be refused although the block
    // strings would match.
    auto foreign = file->editList()->copy();
    EXPECT_FALSE(file->mergeEditList(*foreign));
    EXPECT_EQ(shape(*file->editList()), " 0+4000@0 | 0+4000@0");
}
