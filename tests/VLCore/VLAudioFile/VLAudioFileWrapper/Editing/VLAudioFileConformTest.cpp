// Pasting, dropping and new files from material of other files: the pasted blocks read
// temporary copies in the receiving file's sample format and rate, checked against sox's
// conversion of the same source window; failures change nothing and keep no file.
#include "VLAudioFile.h"

#include "VLAudioFileWriter.h"
#include "VLEditBlock.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLLabelList.h"
#include "WriteFailures.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The channel set for stereo material. The pastes that pass it need as many channels on the
// pasteboard as in the set: two channels into {0} is one of the refused cases below.
const VLIndexSet kBoth{0, 1};

// Set once per suite run, before the first test, and left empty when sox is missing. The files in
// it are shared by the tests, so a test that has to damage its source works on a copy instead.
QString s_folder;

QString fixture(const char *name)
{
    return s_folder + QLatin1Char('/') + QLatin1String(name);
}

// A sox-made stereo fixture: 16-bit WAVE or AIFF (sox writes 24-bit WAVE as extensible,
// which the model refuses, so deeper fixtures are AIFF).
void makeFixture(const char *name, int rate, int bits, const QStringList &synth)
{
    // Options after -n belong to the output file. -D turns dither off and -R makes sox's random
    // numbers repeatable, so the noise fixtures hold the same samples on each run.
    QStringList args{QStringLiteral("-D"), QStringLiteral("-R"),   QStringLiteral("-n"),
                     QStringLiteral("-r"), QString::number(rate),  QStringLiteral("-c"),
                     QStringLiteral("2"),  QStringLiteral("-b"),   QString::number(bits),
                     fixture(name),        QStringLiteral("synth")};
    // The synth arguments are a duration followed by one waveform per channel: "0.5 sine 1000 sine
    // 330" gives half a second with 1000 Hz on the left and 330 Hz on the right. As the channels
    // differ, a swapped or doubled channel shows up in the sample comparisons.
    args << synth << QStringLiteral("vol") << QStringLiteral("0.5");
    const auto r = ZarvoTest::run(QStringLiteral("sox"), args);
    // A fatal assertion leaves only this function, which is why it returns void. The suite setup
    // carries on with the next fixture, and a file that could not be made shows up again when
    // openFile fails.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Opens a file for a test and records a failure with the path and the model's message if that
// fails. The failure is not fatal and the answer may be null, so callers still assert on the
// pointer before using it.
std::shared_ptr<VLAudioFile> openFile(const QString &path)
{
    VLError error;
    auto file = VLAudioFile::createWithPath(path, &error);
    EXPECT_TRUE(file) << path.toStdString() << ": " << error.description().toStdString();
    if (file)
        file->setUseThreadedPlayBufferLoading(false);
    return file;
}

// Frames [at, at + length) of both channels of `source`, with fades around them, on a
// pasteboard; the blocks keep their places in the source.
struct Window {
    // In source frames. The fades lie outside the body: {2000, 9600, 480, 960} has its body at
    // 2000-11600 and reads 1520-12560 in total. startFade may not exceed at, or the unsigned
    // subtraction at - startFade wraps. The end fade may run past the source's last frame.
    uint32_t at, length, startFade, endFade;
};
void copyWindow(VLAudioFile &source, const Window &w, QMimeData *pasteboard,
                const VLIndexSet &channels = kBoth)
{
    // The range covers the body alone. The fades are then set on the extracted blocks, which is
    // how the material on the pasteboard comes to reach beyond the range that was asked for.
    auto list = source.editList()->editListFromRange({w.at, w.length}, channels);
    for (const auto &b : list->blocks()) {
        b->setStartFadeType(VLFadeType::Linear);
        b->setStartFadeLength(w.startFade);
        b->setEndFadeType(VLFadeType::Linear);
        b->setEndFadeLength(w.endFade);
    }
    ASSERT_TRUE(source.copyEditList(*list, pasteboard));
}

// The block's span (fades included) rendered alone through the file's converter.
std::vector<float> renderSpan(VLAudioFile &file, VLEditBlock &block)
{
    // Unsigned arithmetic, so the block has to lie at least its start fade's length from frame 0.
    // With the pastes at 5000 and a start fade of 441 the span begins at 4559.
    const uint32_t start = block.location() - block.startFadeLength();
    const uint32_t length = block.startFadeLength() + block.length() + block.endFadeLength();
    std::vector<float> out(length, 0.0f);
    // Asking the block directly leaves its neighbours out. In the file, the frames under the fades
    // also belong to the blocks on either side, and a mix could not be compared with sox's
    // conversion of the source alone.
    block.fillBuffer(out.data(), {start, length}, file.fileConverter());
    return out;
}

// sox's conversion of source frames [from, from + count) of one channel to `rate`, with
// linear fades of the given lengths (at the new rate) applied by numpy: what the pasted
// block should play. Float output, sox without dither.
std::vector<float> soxWindow(const QString &source, uint32_t channel, uint32_t from, uint32_t count,
                             uint32_t rate, uint32_t startFade, uint32_t endFade)
{
    const QString out = ZarvoTest::makeTempDir(QStringLiteral("sox")) + QStringLiteral("/w.wav");
    // The order of effects matters. trim comes before rate, so its positions count source frames
    // (the "s" suffix means samples, not seconds) and the rate filter sees nothing outside the
    // window. remix numbers channels from 1, hence channel + 1. The 32-bit float output keeps sox
    // from adding rounding of its own to the integer depth under test.
    const auto s = ZarvoTest::run(
        QStringLiteral("sox"),
        {QStringLiteral("-D"), source, QStringLiteral("-e"), QStringLiteral("floating-point"),
         QStringLiteral("-b"), QStringLiteral("32"), out, QStringLiteral("remix"),
         QString::number(channel + 1), QStringLiteral("trim"), QStringLiteral("%1s").arg(from),
         QStringLiteral("%1s").arg(count), QStringLiteral("rate"), QStringLiteral("-v"),
         QString::number(rate)});
    EXPECT_EQ(s.exitCode, 0) << s.err.toStdString();
    // The fades are applied after the conversion because their lengths are given at the new rate.
    // A start fade of 4 multiplies by 0, 0.25, 0.5, 0.75 and an end fade of 4 by 1, 0.75, 0.5,
    // 0.25, so full level belongs to the body's side in both. A length of 0 leaves the samples as
    // they are.
    const auto r = ZarvoTest::python(
        QStringLiteral("import sys, numpy as np, soundfile as sf\n"
                       "y = sf.read(sys.argv[1], dtype='float64', always_2d=True)[0][:, 0]\n"
                       "a, b = int(sys.argv[2]), int(sys.argv[3])\n"
                       "y[:a] *= np.arange(a) / a\n"
                       "if b: y[len(y) - b:] *= 1 - np.arange(b) / b\n"
                       "sys.stdout.buffer.write(y.astype('<f4').tobytes())\n"),
        {out, QString::number(startFade), QString::number(endFade)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The script writes raw little-endian 32-bit floats with no header, so the byte count divided
    // by four is the frame count. If a program failed, the vector can be empty and the failure is
    // already recorded.
    std::vector<float> values(size_t(r.out.size()) / sizeof(float));
    if (!values.empty())
        std::memcpy(values.data(), r.out.constData(), values.size() * sizeof(float));
    return values;
}

// Converters agree only away from the window's ends, where each starts from its own
// silence: this many frames at each end are left out of the comparison.
constexpr size_t kEdgeFrames = 200;

// The largest difference away from the ends (the shorter length counts: the two may
// round the last frame differently).
float largestDifference(const std::vector<float> &got, const std::vector<float> &expected)
{
    // Starts at frame 200 and stops 200 before the shorter end. The bound is written as a sum
    // because n - kEdgeFrames would wrap for short input. With n = 401 one frame is compared; with
    // 400 or fewer none is and the answer is 0, so the inputs have to be well longer than that to
    // mean anything.
    const size_t n = std::min(got.size(), expected.size());
    float worst = 0.0f;
    for (size_t i = kEdgeFrames; i + kEdgeFrames < n; ++i)
        worst = std::max(worst, std::abs(got[i] - expected[i]));
    return worst;
}

// Names of the files in a folder, hidden ones included, so that a leftover with a leading dot is
// noticed too. Subfolders are not listed. Two listings compare equal when no file was added,
// removed or renamed between them.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The blocks of channel c reading a temporary file.
std::vector<std::shared_ptr<VLEditBlock>> temporaryBlocks(const VLAudioFile &file, uint32_t c)
{
    // A channel the file lacks gives an empty answer rather than an error, so callers check the
    // count before they take the first block.
    std::vector<std::shared_ptr<VLEditBlock>> found;
    for (const auto &b : file.editList()->blocksForChannel(c).value_or(VLEditBlockArray{}))
        if (b->sourceType() == VLEditBlock::SourceTemporary)
            found.push_back(b);
    return found;
}

// What an operation that fails must leave as it was: the blocks, the sample format and
// the size (the whole state holds NaN analysis values, which never compare equal).
QVariantList snapshot(const VLAudioFile &f)
{
    // A file without an edit list yields an empty list here, so the same snapshot serves a new,
    // empty file and an opened one.
    return {f.editList() ? f.editList()->state() : QVariantList{},
            f.format(),
            f.encoding(),
            f.rate(),
            f.depth(),
            f.bytesPerSample(),
            f.isFloatingPoint(),
            f.isInterleaved(),
            f.audioDataByteOrder(),
            f.numberOfChannels(),
            f.frames()};
}

// Reads a whole channel in pieces of at most kBufferFrames. count goes in as the frames wanted and
// is read back as the frames delivered. A read that delivers nothing ends the loop, which would
// otherwise not advance; the remaining frames then stay 0 and the vector still has frames()
// elements.
std::vector<float> readChannel(VLAudioFile &file, uint32_t c)
{
    std::vector<float> out(file.frames());
    for (uint32_t at = 0; at < file.frames();) {
        uint32_t count = std::min<uint32_t>(file.frames() - at, VLAudioFile::kBufferFrames);
        file.readSamplesToBuffer(out.data() + at, int32_t(at), &count, c);
        if (count == 0)
            break;
        at += count;
    }
    return out;
}

class VLAudioFileConformTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without sox no fixture can be made, so the setup stops here quietly. The requirement is
        // stated again in SetUp, where it applies to each test.
        if (!ZarvoTest::missingPrograms({QStringLiteral("sox")}).empty())
            return;
        s_folder = ZarvoTest::makeTempDir(QStringLiteral("conform"));
        const QStringList tones{QStringLiteral("0.5"), QStringLiteral("sine"),
                                QStringLiteral("1000"), QStringLiteral("sine"),
                                QStringLiteral("330")};
        makeFixture("src48.wav", 48000, 16, tones);
        makeFixture("src44.aif", 44100, 16,
                    {QStringLiteral("0.5"), QStringLiteral("sine"), QStringLiteral("700"),
                     QStringLiteral("sine"), QStringLiteral("1500")});
        // The targets hold white noise on the left. Two different places in noise practically
        // never match over hundreds of frames, so the exact comparisons of moved or pasted ranges
        // would notice an offset of a single frame, which a periodic tone might hide.
        const QStringList noise{QStringLiteral("0.5"), QStringLiteral("whitenoise"),
                                QStringLiteral("sine"), QStringLiteral("440")};
        makeFixture("dst44.wav", 44100, 16, noise);
        makeFixture("dst44.aif", 44100, 24, noise);
    }
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("sox");
        ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
        // The folder that writers use for temporary files, asked from a writer made just for this.
        // Tests list it before and after an operation to see whether a copy was left behind.
        temp = VLAudioFileWriter::create()->tempDirectory();
    }
    QString temp;
};

} // namespace

// --- Pasting other files' material ---------------------------------------------------------

TEST_F(VLAudioFileConformTest, PastedWindowsPlayTheSourceAtTheFilesRateAndFormat)
{
    struct Case {
        const char *what;
        const char *source;
        const char *target;
        Window window;
        float tolerance; // away from the ends
    };
    // Away from the ends sox's rate -v and ours agree to about 3e-6 (two filter designs);
    // a 16-bit file adds up to half a step (1.5e-5), a 24-bit one next to nothing. The same
    // rate copies exactly up to the target's depth.
    const Case cases[] = {
        {"48 kHz into 16-bit 44.1 kHz WAVE",
         "src48.wav",
         "dst44.wav",
         {2000, 9600, 480, 960},
         5e-5f},
        {"48 kHz into 24-bit 44.1 kHz AIFF", "src48.wav", "dst44.aif", {100, 4800, 0, 2400}, 1e-5f},
        {"44.1 kHz AIFF into a 16-bit WAVE",
         "src44.aif",
         "dst44.wav",
         {3000, 5000, 300, 300},
         1e-6f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = openFile(fixture(c.source));
        const auto target = openFile(fixture(c.target));
        ASSERT_TRUE(source && target);
        QMimeData pasteboard;
        copyWindow(*source, c.window, &pasteboard);
        // Taken before the paste, since the expected length is this plus the converted body.
        const uint32_t framesBefore = target->frames();
        // One marker lies before the insertion point at 5000 and one after it, so the test sees
        // both that 4000 stays and that 6000 moves. Marker positions are in seconds, hence the
        // division by the rate.
        target->setMarkerList(VLMarkerList::create());
        for (const uint32_t frame : {4000u, 6000u})
            target->markerList()->addMarkerWithPosition(frame / 44100.0);
        VLError error;
        // A range of length 0 inserts without replacing anything. Its start is where the body
        // lands; the start fade reaches back over the frames before 5000.
        const auto pasted = target->pasteFromPasteboard(
            &pasteboard, VLRange::rangeWithSampleStart(5000, 0, 44100), kBoth, false, &error);
        ASSERT_TRUE(pasted) << error.description().toStdString();

        // Converts source frame counts to the target's rate, rounding to the nearest frame. From
        // 48 kHz the ratio is 0.91875; between files of the same rate it is 1 and the counts pass
        // through unchanged.
        const double ratio = 44100.0 / double(source->rate());
        auto at = [ratio](uint32_t frames) { return uint32_t(std::llround(frames * ratio)); };
        // The body is the distance between its two rounded ends, not its rounded length, and the
        // two can differ: five frames from source frame 5 end at 9 and start at 5, which makes 4,
        // while 5 x 0.91875 rounds to 5. The whole span is rounded in one go, as it is converted
        // in one go. For {100, 4800, 0, 2400} the body is 4502 - 92 = 4410 and the span 6615.
        const uint32_t body = at(c.window.at + c.window.length) - at(c.window.at);
        const uint32_t span = at(c.window.startFade + c.window.length + c.window.endFade);
        EXPECT_EQ(pasted->sampleStart(), 5000u);
        EXPECT_EQ(target->frames(), framesBefore + body);
        // Labels stay with their audio: the later one moves by the pasted body.
        std::vector<double> markers;
        // Seconds converted back to frames are seldom whole in floating point. Rounding makes the
        // exact comparison below possible.
        for (const auto &marker : target->markerList()->list())
            markers.push_back(std::round(marker->position() * 44100.0));
        EXPECT_EQ(markers, (std::vector<double>{4000, 6000.0 + body}));
        // One copy per channel: each is a mono file, as the blocks' channel count of 1 confirms
        // further down.
        ASSERT_EQ(target->tempFileList().size(), 2);
        for (uint32_t ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            const auto blocks = temporaryBlocks(*target, ch);
            ASSERT_EQ(blocks.size(), 1u);
            VLEditBlock &b = *blocks.front();
            EXPECT_TRUE(target->tempFileList().contains(b.sourcePath()));
            EXPECT_EQ(b.location(), 5000u);
            EXPECT_EQ(b.length(), body);
            EXPECT_EQ(b.startFadeLength(), at(c.window.startFade));
            EXPECT_EQ(b.endFadeLength(), at(c.window.endFade));
            // The copy begins with the start fade's material, so the body starts that many frames
            // into it: 480 source frames at 48 kHz become 441. The source end lies past the end
            // fade, at the full span, so both fades find their audio inside the copy.
            EXPECT_EQ(b.sourceLocation(), at(c.window.startFade));
            EXPECT_EQ(b.sourceEnd(), span);
            EXPECT_EQ(b.sourceTotalChannels(), 1u);
            const std::vector<float> got = renderSpan(*target, b);
            // sox gets the same source frames that the copy was made from, fades included: 1520
            // and the 11040 frames after it in the first case. The fade lengths come from the
            // block because they are already at the new rate.
            const std::vector<float> expected =
                soxWindow(fixture(c.source), ch, c.window.at - c.window.startFade,
                          c.window.startFade + c.window.length + c.window.endFade, 44100,
                          b.startFadeLength(), b.endFadeLength());
            // Allows sox one frame less than the block, for a last frame rounded the other way. It
            // also stops an empty conversion from passing, since largestDifference answers 0 when
            // there is nothing to compare.
            ASSERT_GE(expected.size() + 1, got.size());
            EXPECT_LE(largestDifference(got, expected), c.tolerance);
        }
        target->removeTempFiles();
    }
}

TEST_F(VLAudioFileConformTest, TheFilesOwnMaterialIsPastedWithoutACopy)
{
    const auto target = openFile(fixture("dst44.wav"));
    ASSERT_TRUE(target);
    QMimeData pasteboard;
    ASSERT_TRUE(
        target->copyFrom(VLRange::rangeWithSampleStart(1000, 500, 44100), kBoth, &pasteboard));
    // Listed after the copy to the pasteboard and before the paste, so the comparison below covers
    // the paste alone.
    const QStringList tempBefore = entriesOf(temp);
    VLError error;
    const auto pasted = target->pasteFromPasteboard(
        &pasteboard, VLRange::rangeWithSampleStart(3000, 200, 44100), kBoth, false, &error);
    ASSERT_TRUE(pasted) << error.description().toStdString();
    EXPECT_EQ(pasted->sampleLength(), 500u);
    EXPECT_TRUE(target->tempFileList().isEmpty());
    EXPECT_EQ(entriesOf(temp), tempBefore);
    for (const auto &b : target->editList()->blocks())
        EXPECT_EQ(b->sourcePath(), target->path());
    const std::vector<float> left = readChannel(*target, 0);
    // Opened anew because the target's timeline has already changed. This gives the samples as
    // they are on disk.
    const auto original = openFile(fixture("dst44.wav"));
    const std::vector<float> source = readChannel(*original, 0);
    // 500 frames replace 200, so the file grows by 300 and what played at 3200 now plays at 3500.
    // The comparisons are exact because the blocks read the file's own samples, with no conversion
    // between.
    ASSERT_EQ(left.size(), source.size() + 300);
    EXPECT_TRUE(std::equal(left.begin() + 3000, left.begin() + 3500, source.begin() + 1000));
    EXPECT_TRUE(std::equal(left.begin() + 3500, left.end(), source.begin() + 3200));
}

TEST_F(VLAudioFileConformTest, AFadePastTheSourcesEndCopiesSilenceNotTheNextChunk)
{
    // A WAVE file whose data chunk is followed by another chunk of non-zero bytes.
    const QString source =
        ZarvoTest::makeTempDir(QStringLiteral("chunk")) + QStringLiteral("/tail.wav");
    // The added chunk holds 2040 bytes, none of them zero. At four bytes per 16-bit stereo frame
    // that is 510 frames' worth, more than the 300 the fade reaches past the end, so a read
    // running on into it could not come out as silence. The RIFF size in bytes 4-7 is updated so
    // that the chunk counts as part of the file.
    const auto made = ZarvoTest::python(
        QStringLiteral("import sys, struct, numpy as np, soundfile as sf\n"
                       "x = (0.5 * np.sin(np.arange(4410) * 0.07)).astype(np.float32)\n"
                       "sf.write(sys.argv[1], np.stack([x, x], 1), 44100, subtype='PCM_16')\n"
                       "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                       "junk = bytes(range(1, 256)) * 8\n"
                       "b += b'junk' + struct.pack('<I', len(junk)) + junk\n"
                       "b[4:8] = struct.pack('<I', len(b) - 8)\n"
                       "open(sys.argv[1], 'wb').write(b)\n"),
        {source});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const auto from = openFile(source);
    const auto target = openFile(fixture("dst44.wav"));
    ASSERT_TRUE(from && target);
    // The length comes from the data chunk alone. If the added bytes were counted as audio, the
    // fade would not run past the end and the test would prove nothing.
    ASSERT_EQ(from->frames(), 4410u);
    // The last 400 frames, their end fade 300 frames past the source's end.
    QMimeData pasteboard;
    copyWindow(*from, {4010, 400, 0, 300}, &pasteboard);
    VLError error;
    ASSERT_TRUE(target->pasteFromPasteboard(
        &pasteboard, VLRange::rangeWithSampleStart(5000, 0, 44100), kBoth, false, &error))
        << error.description().toStdString();
    const auto blocks = temporaryBlocks(*target, 0);
    ASSERT_EQ(blocks.size(), 1u);
    const std::vector<float> span = renderSpan(*target, *blocks.front());
    // 400 body frames and 300 of fade; both files are at 44.1 kHz, so the counts are unchanged.
    // Frame 399 is the source's last and still sounds. A linear end fade starts at full level, so
    // stray bytes right after it would be plainly visible in the frames that have to be exactly 0.
    ASSERT_EQ(span.size(), 700u);
    EXPECT_NE(span[399], 0.0f);
    EXPECT_TRUE(std::all_of(span.begin() + 400, span.end(), [](float v) { return v == 0.0f; }));
    target->removeTempFiles();
}

// --- Failures ------------------------------------------------------------------------------

namespace {

// One way of bringing foreign material into a file. Each row is run against each failure, so a new
// way of pasting is covered by adding a row.
struct Operation {
    const char *what;
    // Runs the operation on the pasteboard; whether it answered a range.
    std::function<bool(VLAudioFile &, const QMimeData &, VLError *)> run;
    // Whether the target is a new file without content instead of an opened fixture. This also
    // chooses which write limits apply to the row.
    bool intoEmptyFile;
};

// The paste replaces 100 frames at 1000, the drop lands at 0.1 s, which is frame 4410, and the
// last row pastes with an empty range into a file that has no content yet.
std::vector<Operation> operations()
{
    return {
        {"paste",
         [](VLAudioFile &f, const QMimeData &p, VLError *e) {
             return f
                 .pasteFromPasteboard(&p, VLRange::rangeWithSampleStart(1000, 100, 44100), kBoth,
                                      false, e)
                 .has_value();
         },
         false},
        {"drop",
         [](VLAudioFile &f, const QMimeData &p, VLError *e) {
             return f.dropFromPasteboard(&p, 0.1, kBoth, 0, e).has_value();
         },
         false},
        {"new file from the list",
         [](VLAudioFile &f, const QMimeData &p, VLError *e) {
             return f.pasteFromPasteboard(&p, VLRange(), kBoth, false, e).has_value();
         },
         true},
    };
}

// Breaking and restoring are a pair: breakIt acts at once and hands back the function that undoes
// it. The caller has to run that function before the next row, which opens the same source path
// again.
struct Failure {
    const char *what;
    // Breaks what the operation needs; the answer restores it.
    std::function<std::function<void()>(const QString &source)> breakIt;
};

// Writes to every file but the first written fail (the window's copy succeeds, its
// conversion does not).
std::function<void()> failAfterFirstFile(const QString &)
{
    // Shared, because the hook has to remember the first path from one call to the next while
    // std::function may copy the lambda. A new string is made for each call, so one row's first
    // file does not carry over to the next.
    auto first = std::make_shared<QString>();
    VLFileTesting::setStageHook([first](const char *stage, const QString &path) {
        // Stages whose name does not begin with "write" go through. The first path written to is
        // remembered and stays writable for later writes too; a write to any other path gets EIO.
        if (std::strncmp(stage, "write", 5) != 0)
            return 0;
        if (first->isEmpty())
            *first = path;
        return path == *first ? 0 : EIO;
    });
    return [] { VLFileTesting::setStageHook({}); };
}

// A new file from the list is a Tidewell document: it keeps no sizes, so it has no size
// limit of its own.
std::vector<Failure> failures(WriteFailures::Writes writes)
{
    std::vector<Failure> rows{
        {"a removed source",
         [](const QString &source) {
             EXPECT_TRUE(QFile::rename(source, source + QStringLiteral(".gone")));
             return std::function<void()>(
                 [source] { QFile::rename(source + QStringLiteral(".gone"), source); });
         }},
        {"a source that is no audio file",
         [](const QString &source) {
             EXPECT_TRUE(QFile::rename(source, source + QStringLiteral(".kept")));
             // The text takes the source's own path, so the file is found but cannot be opened as
             // audio. That differs from the row above, where nothing is at the path.
             ZarvoTest::writeFile(source, QByteArray("not audio at all, just some text"));
             return std::function<void()>([source] {
                 // The text file has to go first: QFile::rename does not overwrite an existing
                 // file, and the real source would stay under its other name.
                 QFile::remove(source);
                 QFile::rename(source + QStringLiteral(".kept"), source);
             });
         }},
        {"a conversion that cannot be written", failAfterFirstFile},
    };
    for (const WriteFailures::Limit &limit : WriteFailures::limits(2000, writes)) {
        // limit is captured by value because the row outlives the loop that it refers to.
        rows.push_back({limit.what, [limit](const QString &) {
                            limit.limit();
                            return limit.restore;
                        }});
    }
    return rows;
}

} // namespace

// Runs each operation against each failure. The operation has to answer none with an error set,
// and the blocks, sample format, samples and temporary folder have to be as they were.
TEST_F(VLAudioFileConformTest, AFailedCopyChangesNothingAndKeepsNoFile)
{
    // A copy of the source, so that breaking it leaves the shared fixtures alone.
    const QString source =
        ZarvoTest::makeTempDir(QStringLiteral("src")) + QStringLiteral("/src48.wav");
    ASSERT_TRUE(QFile::copy(fixture("src48.wav"), source));
    for (const Operation &op : operations()) {
        for (const Failure &failure : failures(op.intoEmptyFile ? WriteFailures::Writes::UnsizedOnly
                                                                 : WriteFailures::Writes::SizedContainers)) {
            SCOPED_TRACE(std::string(op.what) + ", " + failure.what);
            const auto from = openFile(source);
            ASSERT_TRUE(from);
            QMimeData pasteboard;
            // The pasteboard is filled while the source is still whole, so the failure strikes the
            // operation under test and not the preparation.
            copyWindow(*from, {1000, 4800, 100, 100}, &pasteboard);
            const auto target =
                op.intoEmptyFile ? VLAudioFile::audioFile() : openFile(fixture("dst44.wav"));
            ASSERT_TRUE(target);
            const QVariantList state = snapshot(*target);
            // The right channel stands for the audio. A new file has no channels to read, so the
            // comparison of samples is left out for it.
            const std::vector<float> before =
                target->numberOfChannels() ? readChannel(*target, 1) : std::vector<float>{};
            const QStringList tempBefore = entriesOf(temp);
            VLError error;
            // Starts as true so that the expectation below depends on what the operation really
            // answers.
            bool answered = true;
            {
                // The source is restored straight after the operation, before anything is checked.
                // A fatal assertion between the two would leave the test with the source still
                // broken or the write hook still set, and later tests would suffer from it.
                const std::function<void()> restore = failure.breakIt(source);
                answered = op.run(*target, pasteboard, &error);
                restore();
            }
            EXPECT_FALSE(answered);
            EXPECT_FALSE(error.isNull());
            EXPECT_EQ(snapshot(*target), state);
            EXPECT_TRUE(target->tempFileList().isEmpty());
            EXPECT_EQ(entriesOf(temp), tempBefore);
            if (!before.empty()) {
                // The earlier read may have left samples in the file's buffers. They are reset so
                // that this read shows what the blocks play after the failure.
                target->resetBuffers();
                EXPECT_EQ(readChannel(*target, 1), before);
            }
        }
    }
}

TEST_F(VLAudioFileConformTest, PastesThatCannotBePlacedAnswerNone)
{
    const auto source = openFile(fixture("src48.wav"));
    const auto target = openFile(fixture("dst44.wav"));
    ASSERT_TRUE(source && target);
    QMimeData stereo;
    copyWindow(*source, {1000, 4800, 0, 0}, &stereo);
    QMimeData empty;
    // One snapshot serves all the rows, since none of them may change the target. A row that did
    // would make the following ones fail as well.
    const QVariantList state = snapshot(*target);
    struct Case {
        const char *what;
        const QMimeData *pasteboard;
        VLIndexSet channels;
        bool link;
    };
    // {0} has too few channels for stereo material. {1, 2} has the right number, but the file's
    // channels are 0 and 1. The last row asks for a link, which needs a Tidewell document as its
    // source, and the material comes from a WAVE file.
    const Case cases[] = {
        {"nothing on the pasteboard", &empty, kBoth, false},
        {"two channels into one", &stereo, {0}, false},
        {"into a channel the file lacks", &stereo, {1, 2}, false},
        {"a link to what is no Tidewell document", &stereo, kBoth, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VLError error;
        EXPECT_FALSE(target->pasteFromPasteboard(
            c.pasteboard, VLRange::rangeWithSampleStart(0, 10, 44100), c.channels, c.link, &error));
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(snapshot(*target), state);
        EXPECT_TRUE(target->tempFileList().isEmpty());
    }
    // A drop of nothing lands nowhere, without an error.
    VLError error;
    // The same empty pasteboard that makes a paste fail is accepted here: the answer is an empty
    // range, not none, and the error stays null.
    const auto dropped = target->dropFromPasteboard(&empty, 0.5, kBoth, 0, &error);
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->isEmpty());
    EXPECT_TRUE(error.isNull());
}

// --- Dropping ------------------------------------------------------------------------------

TEST_F(VLAudioFileConformTest, DropsMoveLeaveGapsOrCopy)
{
    // The file's own frames 1000-1500 dropped at frame 3000 of both channels.
    struct Case {
        const char *what;
        uint32_t operation;
        // The start of the answered range, in frames of the file after the drop. For a move this
        // is not the frame that was dropped on when the material came from before it.
        uint32_t landsAt;
        uint32_t framesAfter; // the file's length afterwards
        // (file frame, source frame) pairs the left channel plays afterwards, -1: silence
        std::vector<std::pair<uint32_t, int64_t>> plays;
        // Where the markers at frames 1200 (in the material), 2000 and 4000 end up: with
        // the audio they mark (the material's own marker goes).
        std::vector<double> markers;
    };
    const uint32_t n = openFile(fixture("dst44.wav"))->frames();
    // In the plain move, taking out 1000-1500 shifts frame 3000 to 2500, where the material lands;
    // from 3000 on everything is back in place. The marker at 2000 moves to 1500, while the one at
    // 4000 goes down and up by 500. With a gap, 1000-1500 turns silent, nothing before 3000 shifts
    // and the file grows by 500. A copy leaves the material where it was, so its marker at 1200
    // stays too.
    const Case cases[] = {
        {"a move closes the gap and lands where frame 3000 went",
         VLAudioFile::kDropMove,
         2500,
         n,
         {{999, 999}, {1000, 1500}, {2499, 2999}, {2500, 1000}, {2999, 1499}, {3000, 3000}},
         {1500, 4000}},
        {"a move leaving a gap lands at 3000",
         VLAudioFile::kDropMove | VLAudioFile::kDropGap,
         3000,
         n + 500,
         {{999, 999},
          {1000, -1},
          {1499, -1},
          {1500, 1500},
          {3000, 1000},
          {3499, 1499},
          {3500, 3000}},
         {2000, 4500}},
        {"a copy opens the timeline at 3000",
         0,
         3000,
         n + 500,
         {{1000, 1000}, {2999, 2999}, {3000, 1000}, {3499, 1499}, {3500, 3000}},
         {1200, 2000, 4500}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto target = openFile(fixture("dst44.wav"));
        ASSERT_TRUE(target);
        // Read before the drop, as the target itself is edited. The pairs in the table index into
        // these samples.
        const std::vector<float> source = readChannel(*target, 0);
        target->setMarkerList(VLMarkerList::create());
        for (const uint32_t at : {1200u, 2000u, 4000u})
            target->markerList()->addMarkerWithPosition(at / 44100.0);
        const auto selected = target->editList()->editListFromRange({1000, 500}, kBoth);
        QMimeData pasteboard;
        ASSERT_TRUE(target->copyEditList(*selected, &pasteboard));
        VLError error;
        const auto landed =
            target->dropFromPasteboard(&pasteboard, 3000.0 / 44100.0, kBoth, c.operation, &error);
        ASSERT_TRUE(landed) << error.description().toStdString();
        EXPECT_EQ(landed->sampleStart(), c.landsAt);
        EXPECT_EQ(landed->sampleLength(), 500u);
        EXPECT_EQ(target->frames(), c.framesAfter);
        EXPECT_TRUE(target->tempFileList().isEmpty());
        const std::vector<float> left = readChannel(*target, 0);
        for (const auto &[frame, from] : c.plays) {
            SCOPED_TRACE(frame);
            // Fatal, so that a file that came out too short does not lead to a read past the end
            // of the vector.
            ASSERT_LT(frame, left.size());
            EXPECT_EQ(left[frame], from < 0 ? 0.0f : source[size_t(from)]);
        }
        std::vector<double> markers;
        for (const auto &marker : target->markerList()->list())
            markers.push_back(std::round(marker->position() * 44100.0));
        EXPECT_EQ(markers, c.markers);
    }
}

namespace {

// A Tidewell document of two channels at 44.1 kHz saved in `folder`, opened.
std::shared_ptr<VLAudioFile> tidewellDocument(const QString &folder)
{
    // A writer takes its rate before beginWrite and its samples between beginWrite and endWrite,
    // and is saved after that. The channels get different waves, so they can be told apart. The
    // answer may be null, which the caller checks.
    auto writer = VLAudioFileWriter::create();
    writer->setRate(44100);
    EXPECT_TRUE(writer->beginWrite());
    for (int i = 0; i < 4410; ++i) {
        writer->writeSample(0.25f * std::sin(float(i) * 0.05f), 0);
        writer->writeSample(0.25f * std::cos(float(i) * 0.03f), 1);
    }
    EXPECT_TRUE(writer->endWrite());
    VLError error;
    EXPECT_TRUE(writer->saveWithInstructions(
        {{QStringLiteral("path"), folder + QStringLiteral("/Doc")}}, &error))
        << error.description().toStdString();
    return VLAudioFile::createWithWriter(*writer, &error);
}

} // namespace

TEST_F(VLAudioFileConformTest, DroppedDocumentPartsBecomeLinksOnlyWhenAsked)
{
    const auto document = tidewellDocument(ZarvoTest::makeTempDir(QStringLiteral("doc")));
    ASSERT_TRUE(document);
    const auto part = document->editList()->firstBlock();
    ASSERT_TRUE(part);
    // Only a document of this kind can be linked, so the cases below depend on the part's source
    // path being recognised as one.
    ASSERT_TRUE(VLEditList::isTidewellAudioPath(part->sourcePath()))
        << part->sourcePath().toStdString();
    QMimeData pasteboard;
    ASSERT_TRUE(
        document->copyFrom(VLRange::rangeWithSampleStart(100, 1000, 44100), kBoth, &pasteboard));

    struct Case {
        const char *what;
        const char *first; // what the new file is made from: its rate
        uint32_t operation;
        uint32_t sourceType; // of the dropped blocks
        int copies;          // temporary files the drop adds
    };
    // The link flag alone is not enough. The document is at 44.1 kHz, so in a 48 kHz file its part
    // is converted and copied in spite of the flag. A copy adds two temporary files, one per
    // channel; a link adds none.
    const Case cases[] = {
        {"linked", "src44.aif", VLAudioFile::kDropLink, VLEditBlock::SourceLink, 0},
        {"copied without the link flag", "src44.aif", 0, VLEditBlock::SourceTemporary, 2},
        {"copied and converted at another rate", "src48.wav", VLAudioFile::kDropLink,
         VLEditBlock::SourceTemporary, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto first = openFile(fixture(c.first));
        ASSERT_TRUE(first);
        QMimeData foreign;
        copyWindow(*first, {0, 4800, 0, 0}, &foreign);
        // A Tidewell file in memory: the new file a drop into an empty file makes.
        const auto target = VLAudioFile::audioFile();
        target->setUseThreadedPlayBufferLoading(false);
        VLError error;
        // This first drop gives the empty file its format and rate and adds two copies of its own,
        // one per channel. The count after the second drop therefore starts from 2.
        ASSERT_TRUE(target->dropFromPasteboard(&foreign, 0.0, kBoth, 0, &error))
            << error.description().toStdString();
        ASSERT_EQ(target->format(), VLAudioFile::kFormatTidewell);
        ASSERT_EQ(target->rate(), first->rate());
        ASSERT_EQ(target->tempFileList().size(), 2);
        // 0.05 s as frames: 2205 at 44.1 kHz, 2400 at 48 kHz. Both lie inside the 4800 frames
        // already there, so the drop splits that block and the new one comes second, at index 1.
        const uint32_t at = target->rate() / 20;
        const auto landed =
            target->dropFromPasteboard(&pasteboard, 0.05, kBoth, c.operation, &error);
        ASSERT_TRUE(landed) << error.description().toStdString();
        EXPECT_EQ(landed->sampleStart(), at);
        EXPECT_EQ(target->tempFileList().size(), 2 + c.copies);
        for (uint32_t ch = 0; ch < 2; ++ch) {
            const auto dropped = target->editList()->blockAtIndex(1, ch);
            ASSERT_TRUE(dropped);
            EXPECT_EQ(dropped->location(), at);
            EXPECT_EQ(dropped->sourceType(), c.sourceType);
            // 1000 frames stay 1000 at 44.1 kHz and become 1088 at 48 kHz (1088.4 rounded).
            EXPECT_EQ(dropped->length(), uint32_t(std::llround(1000.0 * target->rate() / 44100.0)));
        }
        // At the document's rate the dropped frames play the document's.
        if (target->rate() == 44100) {
            const std::vector<float> left = readChannel(*target, 0);
            const std::vector<float> original = readChannel(*document, 0);
            ASSERT_GE(left.size(), size_t(at) + 1000);
            // The part was taken from frame 100 of the document. The match is exact whether the
            // block is a link or a copy, because nothing was resampled.
            EXPECT_TRUE(
                std::equal(left.begin() + at, left.begin() + at + 1000, original.begin() + 100));
        }
        target->removeTempFiles();
    }
}

// --- New files -----------------------------------------------------------------------------

TEST_F(VLAudioFileConformTest, ANewFileFromAMixedRateListTakesItsFirstSourcesRate)
{
    const auto at48 = openFile(fixture("src48.wav"));
    const auto at44 = openFile(fixture("src44.aif"));
    ASSERT_TRUE(at48 && at44);
    // The left channel from 48 kHz frames 0-4800, the right from 44.1 kHz frames 0-4410.
    auto list = VLEditList::createWithChannelCount(2);
    // An extracted list keeps the channel numbers of its source: the right channel's block is
    // fetched from channel 1, even though it is the only channel asked for.
    list->addBlock(at48->editList()->editListFromRange({0, 4800}, {0})->blockAtIndex(0, 0), 0);
    list->addBlock(at44->editList()->editListFromRange({0, 4410}, {1})->blockAtIndex(0, 1), 1);
    const auto file = VLAudioFile::audioFile();
    file->setUseThreadedPlayBufferLoading(false);
    VLError error;
    const auto made = file->newFileFromEditList(*list, false, &error);
    ASSERT_TRUE(made) << error.description().toStdString();
    // The left channel's block comes first, so its 48 kHz decides. The right channel is converted
    // to that rate, and both then last 4800 frames.
    EXPECT_EQ(file->rate(), 48000u);
    EXPECT_EQ(file->format(), VLAudioFile::kFormatTidewell);
    EXPECT_EQ(file->numberOfChannels(), 2u);
    EXPECT_EQ(made->sampleLength(), 4800u);
    EXPECT_EQ(file->frames(), 4800u);
    // Both channels are copied, the left one too, although its rate already fits.
    EXPECT_EQ(file->tempFileList().size(), 2);
    const auto right = file->editList()->blockAtIndex(0, 1);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->length(), 4800u); // round(4410 x 48000 / 44100)
    // The left channel reads its samples unchanged, the right sox's conversion.
    const std::vector<float> left = readChannel(*file, 0);
    const std::vector<float> original = readChannel(*at48, 0);
    // The new file has 4800 frames and the source is longer, so the comparison runs over the new
    // file's length.
    EXPECT_TRUE(std::equal(left.begin(), left.end(), original.begin()));
    const std::vector<float> expected = soxWindow(fixture("src44.aif"), 1, 0, 4410, 48000, 0, 0);
    // The tolerance is below half a 16-bit step (1.5e-5), so the converted copy has to be kept at
    // a finer depth than its 16-bit source.
    EXPECT_LE(largestDifference(readChannel(*file, 1), expected), 1e-5f);
    file->removeTempFiles();
}
