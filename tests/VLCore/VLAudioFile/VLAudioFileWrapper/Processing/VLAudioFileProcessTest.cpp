// Processing into a writer, checked against sox (-D: no dither) and numpy on sox-made
// files; label moves read back with sndfile-info; the pull sources; failing writers
// (RLIMIT_FSIZE, a full tmpfs) and instructions that cannot be carried out.
#include "AnalysisTestFiles.h"

#include "VLApplication.h"
#include "VLAudioBuffer.h"
#include "VLAudioFilePullSource.h"
#include "VLAudioFileWriter.h"
#include "VLChannel.h"
#include "VLChannelsList.h"
#include "VLNativeAudioBufferWriter.h"
#include "WriteFailures.h"
#include "audiounit/AudioUnitTypes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sys/resource.h>

using AnalysisTestFiles::Signal;
using platform::audiounit::AudioBuffer;
using platform::audiounit::AudioBufferList;

namespace {

// One step of a 24-bit sample when full scale is 1: 2 to the power -23, about 1.2e-7. It is the
// tolerance where a computed sample is rounded to 24 bits, since two correct roundings may land
// one step apart. Operations that merely move or negate samples are held to 0.0f instead.
constexpr float kLSB24 = 1.0f / 8388608.0f;

// Two channels of different tones and noise, below half scale, over several blocks.
Signal testSignal(uint32_t channels, uint32_t frames, uint32_t rate, float dc = 0.0f)
{
    // The generator's state starts from a fixed seed and runs on from one channel into the next,
    // so each run makes the same signal while the channels get different noise. Samples stay
    // within 0.4 of `dc`, so the sum of three channels can reach 1.2 and pass full scale, which
    // the sum and difference rows have to allow for.
    Signal s(channels, std::vector<float>(frames));
    uint32_t state = 777;
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t k = 0; k < frames; ++k) {
            // Unsigned arithmetic wraps modulo 2 to the power 32, which the generator relies on.
            // With a signed type the overflow would be undefined.
            state = state * 1664525u + 1013904223u;
            // The shift drops the low 8 bits and leaves 0 to 16777215. Taking off 8388608 and
            // dividing by it gives noise from -1 up to just below 1: a shifted state of 0 becomes
            // -1, and 8388608 becomes 0.
            const float noise = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
            // Channel c carries a tone of 220 * (c + 1) Hz, so a swapped or repeated channel shows
            // up as a large difference. The single-precision phase gets coarser as k grows, which
            // does no harm because results are compared with the decoded file and not with this
            // formula.
            s[c][k] = dc +
                      0.3f * std::sin(6.2831853f * float(220 * (c + 1)) * float(k) / float(rate)) +
                      0.1f * noise;
        }
    return s;
}

// 24-bit AIFF: sox writes 24-bit WAVE in the extensible format, which the model refuses.
AnalysisTestFiles::MadeFile make24(const Signal &s, uint32_t rate)
{
    // Comparisons use the `decoded` samples of the made file rather than `s`, so the rounding to
    // 24 bits on the way into the file is already part of the reference.
    return AnalysisTestFiles::makeFile(s, rate, QStringLiteral("src.aif"),
                                       {QStringLiteral("-b"), QStringLiteral("24")});
}

// 16-bit WAVE, where cue points carry the labels (the samples are compared with what sox
// decodes from this very file, so its dither does not matter).
AnalysisTestFiles::MadeFile make16(const Signal &s, uint32_t rate)
{
    return AnalysisTestFiles::makeFile(s, rate, QStringLiteral("src.wav"),
                                       {QStringLiteral("-b"), QStringLiteral("16")});
}

// Puts the writer's temporary files into the given folder, normally the test's own. That lets a
// test list the folder afterwards and see whether deleteFiles left anything behind.
std::shared_ptr<VLAudioFileWriter> writerFor(const VLAudioFile &file, const QString &dir)
{
    auto w = VLAudioFileWriter::createWithAudioFile(file);
    w->setTempDirectory(dir);
    return w;
}

// Saves the writer under `path` with its container's extension and decodes it with sox.
Signal saved(VLAudioFileWriter &w, const QString &asked)
{
    // Swaps whatever follows the last dot of `asked` for the extension the writer reports, so the
    // caller's extension is no more than a proposal. `asked` needs an extension for this to cut in
    // the right place. A caller that later opens the file under the name it asked for, as the cue
    // checks do, must ask for the extension the writer's container really has.
    const QString path = asked.section(QLatin1Char('.'), 0, -2) + QLatin1Char('.') +
                         w.formatExtension().value_or(QStringLiteral("raw"));
    // Rows in a loop save under the same name. Removing the earlier file first means that a save
    // which fails cannot pass by decoding the previous row's result.
    QFile::remove(path);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns a Signal. The same holds for the other helpers here that
    // return something.
    EXPECT_TRUE(w.saveToPath(path)) << w.error().description().toStdString();
    return ZarvoTest::oracleDecodeChannels(ZarvoTest::oracleFile(ZarvoTest::OracleTool::Sox, path),
                                           size_t(w.channels()));
}

// Runs `sox -D source out effect...` and decodes the result the same way as saved() does, so both
// sides of a comparison pass through the same decoder. An empty `effect` makes sox a plain copier.
// The extension of `out` tells sox which container to write, and `channels` must be the count the
// effect leaves.
Signal soxEffect(const QString &source, const QString &out, const QStringList &effect,
                 size_t channels)
{
    const auto r = ZarvoTest::run(QStringLiteral("sox"),
                                  QStringList{QStringLiteral("-D"), source, out} + effect);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return ZarvoTest::oracleDecodeChannels(ZarvoTest::oracleFile(ZarvoTest::OracleTool::Sox, out),
                                           channels);
}

// numpy runs `body` with x (channels x frames, float64) and args (floats) and must set y.
Signal numpy(const Signal &x, const QString &body, const QStringList &args = {})
{
    // The script gets the samples as planar 32-bit floats in a file, then the channel and frame
    // counts, then `args`. The body replaces the %1 and works in float64, so the reference is
    // rounded just once, at the end. A one-dimensional y, such as x.sum(axis=0), becomes a single
    // channel through atleast_2d. The answer is two 32-bit counts, channels and frames, followed
    // by the samples channel by channel.
    const QString script = QStringLiteral(R"PY(
import sys, struct, numpy as np
c, n = int(sys.argv[2]), int(sys.argv[3])
x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(c, n)
args = [float(a) for a in sys.argv[4:]]
%1
y = np.atleast_2d(np.asarray(y, dtype=np.float64))
sys.stdout.buffer.write(struct.pack('<II', *y.shape) + y.astype('<f4').tobytes())
)PY")
                               .arg(body);
    // The frame count is taken from the first channel, so `x` must have at least one channel and
    // all its channels must be equally long. The extra arguments land from sys.argv[4] on, which
    // is where the script starts to read `args`.
    const auto r = ZarvoTest::python(script, QStringList{AnalysisTestFiles::writePlanar(x),
                                                         QString::number(x.size()),
                                                         QString::number(x[0].size())} +
                                                 args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Output shorter than the 8-byte header means that the script ended before writing its answer.
    // The empty Signal then shows up in maxDifference as a mismatch in the channel count.
    if (r.out.size() < 8)
        return {};
    uint32_t shape[2];
    // The two counts are taken over byte for byte, which agrees with the little-endian `<II` of
    // the script on a little-endian machine. The samples below are copied on the same terms.
    std::memcpy(shape, r.out.constData(), 8);
    Signal y(shape[0], std::vector<float>(shape[1]));
    EXPECT_EQ(size_t(r.out.size()), 8 + size_t(shape[0]) * shape[1] * 4);
    // A result may have channels but no frames: `x[0:2, 0:0]` gives the shape 2 by 0. The
    // condition skips the copy then, and the caller gets two empty channels. Otherwise channel c
    // starts at byte 8 + c * frames * 4, so with 70000 frames channel 1 starts at byte 280008.
    for (uint32_t c = 0; c < shape[0] && shape[1] > 0; ++c)
        std::memcpy(y[c].data(), r.out.constData() + 8 + size_t(c) * shape[1] * 4,
                    size_t(shape[1]) * 4);
    return y;
}

// The largest difference; a shape mismatch is reported and counts as infinite.
float maxDifference(const Signal &a, const Signal &b)
{
    // A differing channel count is reported here, and the channels both sides have are still
    // compared. A differing length returns infinity, so that a caller's EXPECT_LE against any
    // finite tolerance fails as well.
    EXPECT_EQ(a.size(), b.size());
    float worst = 0.0f;
    for (size_t c = 0; c < std::min(a.size(), b.size()); ++c) {
        EXPECT_EQ(a[c].size(), b[c].size()) << "channel " << c;
        if (a[c].size() != b[c].size())
            return INFINITY;
        for (size_t k = 0; k < a[c].size(); ++k)
            worst = std::max(worst, std::fabs(a[c][k] - b[c][k]));
    }
    return worst;
}

// The cue positions sndfile-info lists.
std::vector<int64_t> cuePositions(const QString &path)
{
    const QString info =
        QString::fromUtf8(ZarvoTest::run(QStringLiteral("sndfile-info"), {path}).out);
    std::vector<int64_t> positions;
    // Picks the position, in frames, out of each cue line of the tool's text output. The
    // expression is static so that it is compiled once and not on each call.
    static const QRegularExpression cue(QStringLiteral("Cue ID :\\s*\\d+\\s+Pos :\\s*(\\d+)"));
    for (auto it = cue.globalMatch(info); it.hasNext();)
        positions.push_back(it.next().captured(1).toLongLong());
    // Sorting makes the result independent of the order in which the cues were written, so tests
    // can name the expected positions in ascending order. With regions and markers both stored as
    // cues, that order need not be the order in time.
    std::sort(positions.begin(), positions.end());
    return positions;
}

// Taken before and after the failing operations, so that equal hashes show the source file's bytes
// did not change.
QByteArray hashOf(const QString &path)
{
    return QCryptographicHash::hash(ZarvoTest::readFile(path), QCryptographicHash::Sha256);
}

// Answers continue until `stopAt` updates were made, then `answer`; records the fractions.
class RecordingDelegate : public VLProgressDelegate {
public:
    // With the default SIZE_MAX the stop is out of reach and the delegate merely records. A
    // `stopAt` of 1 answers with `answer` at the very first update, which is after the first
    // block.
    explicit RecordingDelegate(size_t stopAt = SIZE_MAX, int answer = VLProgressCancelled)
        : m_stopAt(stopAt), m_answer(answer)
    {
    }
    void reset() override { ++resets; }
    int update(float fraction) override
    {
        fractions.push_back(fraction);
        // The fraction is stored before the count is compared, so the update that reaches the
        // limit is recorded too. Later updates keep giving the same answer until someone clears
        // `fractions`, which also restarts the count.
        return fractions.size() >= m_stopAt ? m_answer : VLProgressContinue;
    }
    bool update(float fraction, VLError *error) override
    {
        // Goes through the overload without an error, so each update is recorded once whichever of
        // the two an operation calls. On a stop, the answer becomes the code of the error.
        if (update(fraction) == VLProgressContinue)
            return true;
        return VLSetError(error,
                          VLProgressError::errorWithCode(m_answer, QStringLiteral("Writing")));
    }
    std::vector<float> fractions;
    // Counts the calls of reset(), which an operation is expected to make once for a whole pass
    // and not once per block.
    int resets = 0;

private:
    size_t m_stopAt;
    int m_answer;
};

using Operation = std::function<int(VLAudioFile &, VLAudioFileWriter &)>;

// An operation and what numpy makes of the source's samples x.
struct NumpyRow {
    const char *name;
    Operation run;
    // Python statements that read x, the decoded samples of the whole source, and set y to the
    // expected output. Spans and channel choices have to be spelled out as slices, for example
    // `x[1:2, 1000:33000]`, which keeps the result two-dimensional.
    QString numpyBody;
};

// Fixture whose tests write into a temporary folder of their own. expectRows and expectSox share
// one pattern: run the operation into a new writer, save and decode it with sox, and compare with
// an independent reference, numpy in the first case and a sox effect in the second. One made file
// serves several operations in turn, so each of them must leave the file fit for the next.
class VLAudioFileProcessTest : public ::testing::Test {
protected:
    // Each row runs into a fresh writer and must match numpy within the tolerance.
    void expectRows(const AnalysisTestFiles::MadeFile &made, const std::vector<NumpyRow> &rows,
                    float tolerance)
    {
        for (const NumpyRow &row : rows) {
            SCOPED_TRACE(row.name);
            auto w = writerFor(*made.file, dir);
            // EXPECT lets the remaining rows run after a failure, and the SCOPED_TRACE above names
            // the row in the message.
            EXPECT_EQ(row.run(*made.file, *w), VLProgressContinue);
            EXPECT_LE(maxDifference(saved(*w, out(QStringLiteral("row.aif"))),
                                    numpy(made.decoded, row.numpyBody)),
                      tolerance);
        }
    }

    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("sox", "sndfile-info");
        ZARVO_REQUIRE_PYTHON_MODULE("numpy");
        dir = ZarvoTest::makeTempDir(QStringLiteral("process"));
        // The application object is shared by the tests of the process, so a modal error left by
        // an earlier test would otherwise still be there when this one looks.
        VLApplication::sharedApplication()->clearModalError();
    }
    // The operation matches sox -D applying `effect` to the source.
    void expectSox(const AnalysisTestFiles::MadeFile &made, const Operation &run,
                   const QStringList &effect, float tolerance)
    {
        auto w = writerFor(*made.file, dir);
        EXPECT_EQ(run(*made.file, *w), VLProgressContinue);
        // The reference is decoded with the source's channel count, so this helper suits effects
        // that keep the number of channels.
        EXPECT_LE(maxDifference(saved(*w, out(QStringLiteral("ours.aif"))),
                                soxEffect(made.path, out(QStringLiteral("ref.aif")), effect,
                                          made.decoded.size())),
                  tolerance);
    }
    QString out(const QString &name) const { return dir + QLatin1Char('/') + name; }
    QString dir;
};

// ------------------------------------------------------------------------ gain

TEST_F(VLAudioFileProcessTest, GainMatchesSoxVolume)
{
    // 70000 frames make two full blocks of 30720 and a short one of 8560. Errors at a block border
    // or in the incomplete last block therefore show.
    const uint32_t rate = 22050, frames = 70000;
    auto made = make24(testSignal(2, frames, rate), rate);
    ASSERT_TRUE(made.file);
    struct Row {
        const char *name;
        QVariantMap instructions;
        QStringList effect; // empty: the source itself
        float tolerance;
    };
    // Halving an odd 24-bit value falls exactly between two steps, so that row may differ by one.
    // Negation needs no rounding, and the signal stays clear of full scale where -1 has no
    // positive counterpart, so the inversion has to match exactly. The last row shows that missing
    // instructions mean a gain of 1.
    const Row rows[] = {
        {"vol 0.5", {{"gain", 0.5}}, {"vol", "0.5"}, kLSB24},
        {"inversion", {{"gain", -1.0}}, {"vol", "-1"}, 0.0f},
        {"no instructions", {}, {}, 0.0f},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // sox with no effect: the source as sox copies it.
        expectSox(
            made,
            [&row](VLAudioFile &f, VLAudioFileWriter &w) {
                return f.changeAmplitude(row.instructions, w);
            },
            row.effect, row.tolerance);
    }
}

TEST_F(VLAudioFileProcessTest, GainTakesItsSpanAndChannelsAndCutsThemToTheFile)
{
    const uint32_t rate = 8000, frames = 40000;
    auto made = make24(testSignal(2, frames, rate), rate);
    ASSERT_TRUE(made.file);
    auto gain = [](QVariantMap instructions) {
        // The instructions are captured by value because the returned function outlives the
        // parameter they came from.
        return [instructions](VLAudioFile &f, VLAudioFileWriter &w) {
            return f.changeAmplitude(instructions, w);
        };
    };
    // `start` and `end` count frames with the end excluded, while `range` is a start and a length
    // in seconds: 1.0 and 2.0 at 8000 Hz give frames 8000 to 24000, and the `start` of 5 beside it
    // has no effect. An end 5000 frames past the file is cut back, which leaves the last 100
    // frames. Rows without `gain` expect the samples unchanged.
    expectRows(
        made,
        {
            {"frames of one channel",
             gain({{"gain", 2.0}, {"start", 1000}, {"end", 33000}, {"channels", QVariantList{1}}}),
             "y = x[1:2, 1000:33000] * 2"},
            {"a range replaces start and end",
             gain({{"gain", 0.25}, {"start", 5}, {"range", VLRange(1.0, 2.0).toVariant()}}),
             "y = x[:, 8000:24000] * 0.25"},
            {"an end past the file", gain({{"start", frames - 100}, {"end", frames + 5000}}),
             "y = x[:, -100:]"},
            {"a channel the file lacks is left out", gain({{"channels", QVariantList{0, 5}}}),
             "y = x[0:1]"},
        },
        kLSB24);
}

TEST_F(VLAudioFileProcessTest, BlocksReportOncePerBlockAndStopsEndTheWriter)
{
    const uint32_t rate = 22050, frames = 70000;
    auto made = make24(testSignal(2, frames, rate), rate);
    ASSERT_TRUE(made.file);
    {
        RecordingDelegate delegate;
        made.file->setProgressDelegate(&delegate);
        auto w = writerFor(*made.file, dir);
        EXPECT_EQ(made.file->changeAmplitude({{"gain", 0.5}}, *w), VLProgressContinue);
        EXPECT_EQ(delegate.resets, 1);
        // The fraction is the number of frames done over the total after each block, about 0.439,
        // 0.878 and 1. The vectors are compared exactly, so the operation has to arrive at the
        // same float quotient and not at a sum of rounded parts.
        const std::vector<float> want = {30720.0f / frames, 61440.0f / frames, 1.0f};
        EXPECT_EQ(delegate.fractions, want);
        // The delegate lives on this scope's stack, so the file has to stop pointing at it before
        // the scope ends. Here the file is made its own delegate.
        made.file->setProgressDelegate(made.file.get());
        // The writer's temporary files are in `dir`, which the last check of this test expects to
        // be empty.
        w->deleteFiles();
    }
    {
        // A cancel ends the operation with the delegate's answer and the writer ended.
        RecordingDelegate delegate(1, VLProgressCancelled);
        // This delegate stops at its first update, so the operations below each get no further
        // than one block.
        made.file->setProgressDelegate(&delegate);
        auto w = writerFor(*made.file, dir);
        EXPECT_EQ(made.file->filterDCOffset(*w), VLProgressCancelled);
        EXPECT_TRUE(w->hasEnded());
        // One whole block is in the writer although the operation was cancelled: a block is
        // written first, and the delegate is asked after it.
        EXPECT_EQ(w->frames(), 30720u);
        w->deleteFiles();
        // The copy with an error leaves the writer unended and answers the delegate's error.
        delegate.fractions.clear();
        auto c = writerFor(*made.file, dir);
        VLError error;
        EXPECT_FALSE(made.file->copy(made.file->range(), made.file->channelSet(), *c, &error));
        EXPECT_EQ(error.code(), VLProgressCancelled);
        EXPECT_FALSE(c->hasEnded());
        c->deleteFiles();
        delegate.fractions.clear();
        auto d = writerFor(*made.file, dir);
        // Without an error argument the same copy hands back the delegate's answer as its own
        // result.
        EXPECT_EQ(made.file->copy(made.file->range(), made.file->channelSet(), *d),
                  VLProgressCancelled);
        d->deleteFiles();
        made.file->setProgressDelegate(made.file.get());
    }
    // Covers the writer that ran to the end as well as the cancelled ones, both ended and unended:
    // deleteFiles has to clean up in each of these states.
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());
}

// ------------------------------------------------------------------------ reversal

TEST_F(VLAudioFileProcessTest, ReverseMatchesSoxAndRangesMatchNumpy)
{
    // An odd number of frames that is no multiple of the block size. The middle frame, 35000, has
    // to stay in its place, and the blocks taken from the end do not line up with those counted
    // from the start.
    const uint32_t rate = 22050, frames = 70001;
    auto made = make24(testSignal(2, frames, rate), rate);
    ASSERT_TRUE(made.file);
    expectSox(
        made, [](VLAudioFile &f, VLAudioFileWriter &w) { return f.reverse(w); },
        {QStringLiteral("reverse")}, 0.0f);

    auto r = writerFor(*made.file, dir);
    // The range is a start and a length, so 0.5 and 1.5 seconds mean frames 11025 to 44100 at
    // 22050 Hz. Channel 9 does not exist and is dropped, which leaves one output channel.
    EXPECT_EQ(made.file->reverseRange(VLRange(0.5, 1.5), {1, 9}, *r), VLProgressContinue);
    EXPECT_EQ(r->channels(), 1);
    EXPECT_EQ(
        maxDifference(saved(*r, out(QStringLiteral("part.wav"))),
                      numpy(made.decoded, QStringLiteral("y = x[1:2, 11025:44100][:, ::-1]"))),
        0.0f);
}

// The labels mirror on the writer; the file's own lists stay.
TEST_F(VLAudioFileProcessTest, ReverseMirrorsTheWritersLabels)
{
    // The file lasts 10 seconds, so a time t mirrors to 10 - t. The region from 2 to 3 seconds
    // becomes 7 to 8, with its old end as the new start, and the marker at 1 second moves to 9.
    const uint32_t rate = 8000;
    auto made = make16(testSignal(1, 10 * rate, rate), rate);
    ASSERT_TRUE(made.file && made.file->regionList() && made.file->markerList());
    made.file->regionList()->addRegionWithID(1, VLRange(2.0, 1.0));
    auto marker = VLMarker::marker();
    marker->setPosition(1.0);
    made.file->markerList()->addLabel(marker);
    // Snapshots of the file's own lists, compared after the reversal to show that the writer works
    // on labels of its own.
    const QVariantList regions = made.file->regionList()->state();
    const QVariantList markers = made.file->markerList()->state();

    auto w = writerFor(*made.file, dir);
    EXPECT_EQ(made.file->reverse(*w), VLProgressContinue);
    ASSERT_EQ(w->regionList()->count(), 1);
    const auto region = std::static_pointer_cast<VLRegion>(w->regionList()->labelAtIndex(0));
    // Mirroring counts in whole frames, so the result may be off by one frame, 1/8000 of a second.
    EXPECT_NEAR(region->start(), 7.0, 1.0 / rate);
    EXPECT_NEAR(region->end(), 8.0, 1.0 / rate);
    EXPECT_EQ(made.file->regionList()->state(), regions);
    EXPECT_EQ(made.file->markerList()->state(), markers);

    // Called for the file it leaves behind, since the cue points are read from there. The decoded
    // samples are not needed.
    saved(*w, out(QStringLiteral("rev.wav")));
    const auto cues = cuePositions(out(QStringLiteral("rev.wav")));
    // The region and the marker give one cue each. The region's cue is its start, frame 56000, and
    // the marker's is frame 72000.
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_NEAR(double(cues[0]), 7.0 * rate, 1.0);
    EXPECT_NEAR(double(cues[1]), 9.0 * rate, 1.0);
}

// ------------------------------------------------------------------------ DC removal

TEST_F(VLAudioFileProcessTest, DCRemovalFollowsTheRecurrence)
{
    const uint32_t rate = 22050, frames = 3 * rate;
    auto made = make24(testSignal(2, frames, rate, 0.1f), rate);
    ASSERT_TRUE(made.file);
    // Each output is y[k] = x[k] - x[k-1] + R * y[k-1], with R = 1 - 126 / rate rounded to single
    // precision, about 0.99429 at 22050 Hz. A constant input of 0.1 gives 0.1 at the first frame
    // and then shrinks by R per frame, to roughly a third after 175 frames. The remaining
    // arithmetic is in float64, and args[0] carries the rate.
    const QString recurrence = QStringLiteral(R"PY(
R = float(np.float32(1.0 - 126.0 / args[0]))
y = np.zeros_like(x)
for c in range(x.shape[0]):
    xp = yp = 0.0
    for k in range(x.shape[1]):
        yp = x[c, k] - xp + R * yp
        xp = x[c, k]
        y[c, k] = yp
)PY");
    auto w = writerFor(*made.file, dir);
    EXPECT_EQ(made.file->filterDCOffset(*w), VLProgressContinue);
    const Signal got = saved(*w, out(QStringLiteral("dc.wav")));
    EXPECT_LE(maxDifference(got, numpy(made.decoded, recurrence, {QString::number(rate)})),
              kLSB24);
    // The offset is gone by the last second.
    for (const auto &channel : got) {
        double mean = 0.0;
        // The average runs over exactly one second, in which the 220 and 440 Hz tones complete
        // whole cycles and cancel. What remains is averaged noise and any offset left over, so a
        // small bound is enough.
        for (size_t k = channel.size() - rate; k < channel.size(); ++k)
            mean += channel[k];
        EXPECT_NEAR(mean / rate, 0.0, 2e-3);
    }

    // A span of one channel starts from rest at its first frame.
    auto s = writerFor(*made.file, dir);
    EXPECT_EQ(made.file->filterDCOffset(*s, 1000, 40000, {1}), VLProgressContinue);
    // The slice comes before the recurrence, so the previous input and output are 0 at frame 1000.
    // Cutting the span out of a result computed for the whole file would bring in the state built
    // up by the first 1000 frames.
    const Signal part = numpy(made.decoded, QStringLiteral("x = x[1:2, 1000:40000]\n") + recurrence,
                              {QString::number(rate)});
    EXPECT_LE(maxDifference(saved(*s, out(QStringLiteral("dcpart.wav"))), part), kLSB24);
}

// ------------------------------------------------------------------------ copies

TEST_F(VLAudioFileProcessTest, CopiesKeepTheRangesLabelsFromItsStart)
{
    const uint32_t rate = 8000;
    auto made = make16(testSignal(2, 3 * rate, rate), rate);
    ASSERT_TRUE(made.file && made.file->markerList());
    // One marker lies inside the copied range of 1 to 2 seconds and one behind it, so the copy
    // must keep the first and drop the second.
    for (double t : {1.5, 2.5}) {
        auto m = VLMarker::marker();
        m->setPosition(t);
        made.file->markerList()->addLabel(m);
    }
    auto w = writerFor(*made.file, dir);
    // Positions on the writer count from the start of the range: the marker at 1.5 seconds ends up
    // at 0.5, which is frame 4000 in the saved file. The source must still have both of its
    // markers afterwards.
    EXPECT_EQ(made.file->copy(VLRange(1.0, 1.0), {1}, *w), VLProgressContinue);
    ASSERT_EQ(w->markerList()->count(), 1);
    EXPECT_DOUBLE_EQ(w->markerList()->labelAtIndex(0)->position(), 0.5);
    EXPECT_EQ(made.file->markerList()->count(), 2);
    EXPECT_EQ(maxDifference(saved(*w, out(QStringLiteral("copy.wav"))),
                            numpy(made.decoded, QStringLiteral("y = x[1:2, 8000:16000]"))),
              0.0f);
    EXPECT_EQ(cuePositions(out(QStringLiteral("copy.wav"))), std::vector<int64_t>{4000});

    // A copy changes no sample, hence the tolerance of 0. The range row starts at 0.25 seconds and
    // lasts 2, which is frames 2000 to 18000, and channel 4 is left out because the file has just
    // two.
    expectRows(
        made,
        {
            {"whole file", [](VLAudioFile &f, VLAudioFileWriter &o) { return f.copyToWriter(o); },
             "y = x"},
            {"range",
             [](VLAudioFile &f, VLAudioFileWriter &o) {
                 return f.copyRange(VLRange(0.25, 2.0), o);
             },
             "y = x[:, 2000:18000]"},
            {"channels",
             [](VLAudioFile &f, VLAudioFileWriter &o) {
                 return f.copyChannels({1, 4}, o);
             },
             "y = x[1:2]"},
        },
        0.0f);

    // Over several blocks, from a frame inside the first: each block read ahead lands where
    // it belongs, the short last one included.
    auto longer = make16(testSignal(2, 100000, rate), rate);
    ASSERT_TRUE(longer.file);
    // 100000 frames are three full blocks and 7840 frames more. The range from 0.5 seconds over 11
    // is frames 4000 to 92000, or 88000 frames, so its blocks start at other places in the file
    // than those of the whole copy.
    expectRows(
        longer,
        {
            {"whole longer file", [](VLAudioFile &f, VLAudioFileWriter &o) { return f.copyToWriter(o); },
             "y = x"},
            {"range over blocks",
             [](VLAudioFile &f, VLAudioFileWriter &o) { return f.copyRange(VLRange(0.5, 11.0), o); },
             "y = x[:, 4000:92000]"},
        },
        0.0f);
}

// A pass reads the file it opened to the end: a file renamed over the source's name after
// the first block (a save elsewhere) changes nothing of what the copy takes.
TEST_F(VLAudioFileProcessTest, APassReadsTheFileItOpenedToTheEnd)
{
    const uint32_t rate = 8000;
    auto made = make16(testSignal(2, 100000, rate), rate);
    // Same length and same noise as the first file but shifted by 0.25. If the copy read a block
    // from this one, the samples would differ clearly while the sizes still agreed.
    auto other = make16(testSignal(2, 100000, rate, 0.25f), rate);
    ASSERT_TRUE(made.file && other.file);
    // On POSIX systems a rename over an existing name replaces just the directory entry. A file
    // that is already open stays readable through its descriptor, and that is what the copy is
    // expected to rely on.
    struct ReplacingDelegate : RecordingDelegate {
        QString from, to;
        bool update(float fraction, VLError *error) override
        {
            // The base class records the fraction after this check, so the list is empty at the
            // first update alone and the rename happens once. By then one block has been read and
            // three are still to come.
            if (fractions.empty())
                EXPECT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
            return RecordingDelegate::update(fraction, error);
        }
    } delegate;
    delegate.from = other.path;
    delegate.to = made.path;
    made.file->setProgressDelegate(&delegate);
    auto w = writerFor(*made.file, dir);
    EXPECT_EQ(made.file->copyToWriter(*w), VLProgressContinue);
    // Detaches the delegate, which is a local object of this test.
    made.file->setProgressDelegate(nullptr);
    // More than two updates prove that blocks were still being read after the rename. Without this
    // check the comparison below could pass on a copy that was finished too early to be affected.
    EXPECT_GT(delegate.fractions.size(), 2u);
    // `decoded` was made before the rename, so it still describes the original file although its
    // path now leads to the other one.
    EXPECT_EQ(maxDifference(saved(*w, out(QStringLiteral("whole.wav"))), made.decoded), 0.0f);
}

// ------------------------------------------------------------------------ pull sources

TEST_F(VLAudioFileProcessTest, PullSourceDeliversAtMostAWindowAndZeroAtTheEnd)
{
    const uint32_t rate = 22050, frames = 70000;
    auto made = make24(testSignal(2, frames, rate), rate);
    ASSERT_TRUE(made.file);
    VLAudioFile &file = *made.file;

    // Buffers with memory: zeroed over their size, the frames copied.
    std::vector<float> memory[2] = {std::vector<float>(40000, 7.0f),
                                    std::vector<float>(40000, 7.0f)};
    // One record per channel, with the size in bytes: 40000 frames of 4-byte floats. The memory
    // starts out as 7.0, so that zeroed samples can be told from untouched ones.
    AudioBuffer records[2] = {{1, 40000 * 4, memory[0].data()}, {1, 40000 * 4, memory[1].data()}};
    AudioBufferList list{2, records};
    file.setCallbackReadLoc(100);
    // The count goes both ways: it holds the frames wanted before the call and the frames
    // delivered after it, so it has to be set again before each call.
    uint32_t n = 40000;
    EXPECT_EQ(processCallback(file, &n, &list), 0);
    // One pull gives no more than a window of 30720 frames, even though both the buffers and the
    // file have more. The read location moves by the frames delivered, from 100 to 30820.
    EXPECT_EQ(n, 30720u);
    EXPECT_EQ(file.callbackReadLoc(), 30820);
    for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(
            std::vector<float>(memory[c].begin(), memory[c].begin() + 30720),
            std::vector<float>(made.decoded[c].begin() + 100, made.decoded[c].begin() + 30820));
        // The first frame behind the delivered ones is 0 and no longer 7.0, so the unused part of
        // the buffer is silence and not old data.
        EXPECT_EQ(memory[c][30720], 0.0f);
    }
    // A buffer's room limits the count.
    records[0].dataByteSize = 10 * 4;
    n = 40000;
    processCallback(file, &n, &list);
    // 40 bytes hold 10 floats. Just the first record shrank, yet the count is common to the
    // channels, so the smaller buffer decides for both.
    EXPECT_EQ(n, 10u);

    // Buffers without memory get frames the file holds for them. A unit that processes
    // them in place leaves the file's samples alone: the same frames pull again unchanged.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        AudioBuffer bare[2];
        AudioBufferList pointed{2, bare};
        // Five frames remain from here, so the pull is short because the file ends and not because
        // of the window or a buffer.
        file.setCallbackReadLoc(frames - 5);
        n = 40000;
        EXPECT_EQ(processCallback(file, &n, &pointed), 0);
        EXPECT_EQ(n, 5u);
        ASSERT_TRUE(bare[1].data);
        // The callback fills in the size along with the pointer: 5 frames of 4 bytes.
        EXPECT_EQ(bare[1].dataByteSize, 20u);
        EXPECT_EQ(static_cast<float *>(bare[1].data)[4], made.decoded[1][frames - 1]);
        for (const AudioBuffer &b : bare)
            std::fill_n(static_cast<float *>(b.data), 5, 99.0f);
        // Read after the buffers were overwritten with 99. Had the callback handed out the file's
        // own sample memory, this value and the second pass would be spoiled.
        EXPECT_EQ(file.readSample(int32_t(frames - 1), 1), made.decoded[1][frames - 1]);
        n = 40000;
        // The previous pull moved the location to the end of the file. A pull there is no error:
        // the status stays 0, and a count of 0 is what tells the caller to stop.
        EXPECT_EQ(processCallback(file, &n, &pointed), 0);
        EXPECT_EQ(n, 0u);
    }

    // The converter's input: every frame once, in order, then 0.
    file.setCallbackReadLoc(0);
    const VLConverterInputProc input = converterCallback(file);
    Signal pulled(2);
    for (;;) {
        const void *const *buffers = nullptr;
        // 12345 divides neither the window nor the file length, so the requests straddle window
        // borders and the last one comes up short. `buffers` is set to one pointer per channel,
        // and the loop copies the samples before it asks again.
        const uint32_t got = input(12345, &buffers);
        if (got == 0)
            break;
        ASSERT_LE(got, 12345u);
        for (uint32_t c = 0; c < 2; ++c)
            pulled[c].insert(pulled[c].end(), static_cast<const float *>(buffers[c]),
                             static_cast<const float *>(buffers[c]) + got);
    }
    // Exact equality covers both order and count: a frame repeated or lost at a window border
    // would shift all that follow it.
    EXPECT_EQ(pulled, made.decoded);
}

// Unlike the plain pull, the graph callback has to fill the whole request, going over several
// windows if needed and adding silence after the file's end. The read location still moves just by
// the frames that came from the file.
TEST_F(VLAudioFileProcessTest, GraphCallbackFillsExactlyTheFramesAsked)
{
    const uint32_t rate = 22050, frames = 70000;
    auto made = make24(testSignal(2, frames, rate), rate);
    ASSERT_TRUE(made.file);
    VLAudioFile &file = *made.file;
    struct Row {
        const char *name;
        int32_t location;
        uint32_t frames;
        bool memory;
    };
    // At location 69900 a request for 512 frames gets 100 from the file and 412 of silence. A
    // request for 40000 is more than a window of 30720, so one window cannot answer it. At
    // location 70000 the file has nothing left and all 256 frames are silence.
    const Row rows[] = {
        {"past the end, own memory", int32_t(frames - 100), 512, true},
        {"past the end, no memory", int32_t(frames - 100), 512, false},
        {"more than a window", 1000, 40000, true},
        {"more than a window, no memory", 1000, 40000, false},
        {"at the end", int32_t(frames), 256, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<float> memory[2] = {std::vector<float>(row.frames, 9.0f),
                                        std::vector<float>(row.frames, 9.0f)};
        AudioBuffer records[2];
        // A default record has no memory, which leaves it to the callback to supply some. A record
        // with memory offers exactly the room the row asks for.
        for (uint32_t c = 0; c < 2; ++c)
            records[c] =
                row.memory ? AudioBuffer{1, row.frames * 4, memory[c].data()} : AudioBuffer{};
        AudioBufferList list{2, records};
        file.setCallbackReadLoc(row.location);
        uint32_t flags = 0;
        const platform::audiounit::TimeStamp stamp;
        // ASSERT, since the checks that follow read through pointers which a failed call may not
        // have set. The file itself is passed as the callback's context pointer.
        ASSERT_EQ(graphCallback(&file, &flags, &stamp, 0, row.frames, &list), 0);
        const uint32_t inFile = std::min<uint32_t>(row.frames, frames - uint32_t(row.location));
        EXPECT_EQ(file.callbackReadLoc(), row.location + int32_t(inFile));
        for (uint32_t c = 0; c < 2; ++c) {
            ASSERT_TRUE(records[c].data);
            // The size covers the full request including the silence, and not just the part read
            // from the file.
            EXPECT_EQ(records[c].dataByteSize, row.frames * 4);
            const float *got = static_cast<const float *>(records[c].data);
            std::vector<float> want(row.frames, 0.0f);
            std::copy_n(made.decoded[c].begin() + row.location, inFile, want.begin());
            EXPECT_EQ(std::vector<float>(got, got + row.frames), want);
        }
    }

    // Memory smaller than the request (the byte size once taken for the frame count) is
    // refused untouched, never overrun.
    std::vector<float> small(100, 9.0f), big(512, 9.0f);
    // The first buffer has room for 512 frames and the second for 100. Room therefore has to be
    // checked for all buffers before anything is written, otherwise the first would already be
    // filled when the second is refused.
    AudioBuffer records[2] = {{1, 512 * 4, big.data()}, {1, 100 * 4, small.data()}};
    AudioBufferList list{2, records};
    file.setCallbackReadLoc(0);
    EXPECT_EQ(graphCallback(&file, nullptr, nullptr, 0, 512, &list),
              platform::audiounit::kTooManyFramesToProcessErr);
    // A refused request uses up no frames, so the same frames can be asked for again with larger
    // buffers.
    EXPECT_EQ(file.callbackReadLoc(), 0);
    EXPECT_EQ(big, std::vector<float>(512, 9.0f));
    EXPECT_EQ(records[1].dataByteSize, 400u);
    EXPECT_EQ(graphCallback(nullptr, nullptr, nullptr, 0, 512, &list),
              platform::audiounit::kParamErr);
}

// ------------------------------------------------------------------------ buffer into writer

TEST_F(VLAudioFileProcessTest, BufferWritesTheListedChannelsWhenTheCountsAgree)
{
    auto buffer = VLNativeAudioBuffer::createWithChannels(3, 10);
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t f = 0; f < 10; ++f)
            buffer->setSampleValue(float(c + 1) * 0.01f * float(f), f, c);
    // Makes a writer that has already begun, since writeToWriter puts frames into a running writer
    // and does not set it up. 32-bit float samples avoid the rounding to integer steps that the
    // other tests have to tolerate.
    auto make = [&](int32_t channels) {
        auto w = VLAudioFileWriter::create();
        w->setFormat(VLAudioFile::kFormatWAVE);
        w->setDepth(32);
        w->setIsFloatingPoint(true);
        w->setChannels(channels);
        w->setRate(8000);
        w->setTempDirectory(dir);
        EXPECT_TRUE(w->beginWrite());
        return w;
    };
    struct Row {
        const char *name;
        int32_t writerChannels;
        std::function<void(VLAudioFileWriter &)> write;
        const char *numpyBody; // over x = the buffer
    };
    // The end of 100 in the first row is cut to the 10 frames there are, which leaves frames 3 to
    // 9. The sample range in the second is a start and a length, so {2, 5} means frames 2 to 6. In
    // the last row three channels meet a writer of two, and the expected result is two channels
    // without any frames.
    const Row rows[] = {
        {"set", 2,
         [&](VLAudioFileWriter &w) {
             writeToWriter(*buffer, w, 3, 100, {0, 2});
         },
         "y = x[[0, 2], 3:]"},
        {"range", 3,
         [&](VLAudioFileWriter &w) {
             writeToWriter(*buffer, w, VLSampleRange{2, 5});
         },
         "y = x[:, 2:7]"},
        {"all", 3, [&](VLAudioFileWriter &w) { writeToWriter(*buffer, w); }, "y = x"},
        {"enabled", 1,
         [&](VLAudioFileWriter &w) {
             buffer->setAllChannelsEnabled(false);
             buffer->setChannelEnabled(1, true);
             writeEnabledChannelsToWriter(*buffer, w);
             // The rows share one buffer, so the channels are enabled again for those that follow.
             buffer->setAllChannelsEnabled(true);
         },
         "y = x[1:2]"},
        {"counts disagree", 2, [&](VLAudioFileWriter &w) { writeToWriter(*buffer, w); },
         "y = x[0:2, 0:0]"},
    };
    Signal x(3);
    for (uint32_t c = 0; c < 3; ++c)
        x[c].assign(buffer->channel(c), buffer->channel(c) + 10);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto w = make(row.writerChannels);
        row.write(*w);
        // The test began this writer itself and therefore ends it as well before the file is
        // saved. A mismatch in the channel counts writes nothing but does not count as a failed
        // write.
        ASSERT_TRUE(w->endWrite());
        EXPECT_FALSE(w->hasFailed());
        const Signal want = numpy(x, QString::fromLatin1(row.numpyBody));
        // The row that writes nothing has no samples to compare, so its frame count is checked and
        // its temporary files are removed without saving.
        if (want[0].empty()) {
            EXPECT_EQ(w->frames(), 0u);
            w->deleteFiles();
            continue;
        }
        // sox reads float samples through 32-bit integers.
        EXPECT_LE(maxDifference(saved(*w, out(QStringLiteral("b.wav"))), want), 1e-7f);
    }
}

// ------------------------------------------------------------------------ balance

TEST_F(VLAudioFileProcessTest, BalanceScalesToTheMeanLevel)
{
    const uint32_t rate = 8000, frames = 40000;
    // Peaks 0.25 and 0.5 (exact in 24 bits): factors 1.5 and 0.75 to the mean 0.375.
    Signal s(2, std::vector<float>(frames));
    for (uint32_t k = 0; k < frames; ++k) {
        // The factor 0.9 keeps the sine clear of the intended peaks, so the single samples set
        // below decide the level: 0.25 at frame 1234 and -0.5 at frame 4321. The second is
        // negative, which shows that a peak is measured by its absolute value.
        const float wave = std::sin(6.2831853f * 300.0f * float(k) / float(rate)) * 0.9f;
        s[0][k] = 0.25f * wave;
        s[1][k] = 0.5f * wave;
    }
    s[0][1234] = 0.25f;
    s[1][4321] = -0.5f;
    auto made = make24(s, rate);
    ASSERT_TRUE(made.file);
    auto w = writerFor(*made.file, dir);
    // The flag chooses how a level is measured: false takes the peak, true the RMS.
    EXPECT_EQ(made.file->balance(*w, false), VLProgressContinue);
    const Signal got = saved(*w, out(QStringLiteral("bal.aif")));
    EXPECT_LE(maxDifference(
                  got, numpy(made.decoded, QStringLiteral("y = x * np.array([[1.5], [0.75]])"))),
              kLSB24);
    // The measured peaks are kept in the channels list.
    EXPECT_FLOAT_EQ(made.file->channelsList()->channel(0)->max(), 0.25f);
    EXPECT_FLOAT_EQ(made.file->channelsList()->channel(1)->max(), 0.5f);

    // RMS mode: factors from numpy's RMS levels.
    auto r = writerFor(*made.file, dir);
    EXPECT_EQ(made.file->balance(*r, true), VLProgressContinue);
    // Each factor is the mean of the levels divided by the channel's own level. These factors are
    // not round numbers like 1.5 and 0.75, so two steps are allowed instead of one.
    EXPECT_LE(maxDifference(saved(*r, out(QStringLiteral("rms.aif"))),
                            numpy(made.decoded, QStringLiteral("l = np.sqrt((x * x).mean(axis=1))\n"
                                                               "y = x * (l.mean() / l)[:, None]"))),
              2 * kLSB24);

    // A silent channel keeps factor 1 (no infinities, no NaN), stays silent and stays out
    // of the mean: beside the two channels above the factors stay 1.5 and 0.75.
    s.push_back(std::vector<float>(frames, 0.0f));
    auto three = make24(s, rate);
    ASSERT_TRUE(three.file);
    for (bool rms : {false, true}) {
        SCOPED_TRACE(rms);
        auto t = writerFor(*three.file, dir);
        EXPECT_EQ(three.file->balance(*t, rms), VLProgressContinue);
        const Signal balanced = saved(*t, out(QStringLiteral("three.aif")));
        ASSERT_EQ(balanced.size(), 3u);
        // Exact zeros are demanded. A factor of mean over 0 would be infinite, and infinity times
        // 0 is NaN.
        EXPECT_EQ(balanced[2], std::vector<float>(frames, 0.0f));
        // The factors 1.5 and 0.75 follow from the peaks, so they hold in peak mode alone. For RMS
        // this loop checks just the silent channel.
        if (!rms) {
            EXPECT_LE(maxDifference({balanced[0], balanced[1]},
                                    numpy({three.decoded[0], three.decoded[1]},
                                          QStringLiteral("y = x * np.array([[1.5], [0.75]])"))),
                      kLSB24);
        }
    }
    // Beside a single sounding channel there is nothing to even out: refused, the writer
    // never begun.
    s.erase(s.begin());
    auto quiet = make24(s, rate);
    ASSERT_TRUE(quiet.file);
    auto q = writerFor(*quiet.file, dir);
    EXPECT_EQ(quiet.file->balance(*q, false), VLAudioFile::kProcessInvalidInstructions);
    EXPECT_FALSE(q->hasBegun());
    // An empty list stands for there being nothing to balance, and RMS mode has to come to the
    // same verdict as the peak mode above.
    EXPECT_TRUE(quiet.file->balanceFactors(true).empty());
}

// ------------------------------------------------------------------------ inversion, sums,
// matrices

TEST_F(VLAudioFileProcessTest, FrameOperationsMatchSoxAndNumpy)
{
    const uint32_t rate = 22050, frames = 70000;
    auto made = make24(testSignal(3, frames, rate), rate);
    ASSERT_TRUE(made.file);
    expectSox(
        made, [](VLAudioFile &f, VLAudioFileWriter &w) { return f.invertPhase(w); },
        {QStringLiteral("vol"), QStringLiteral("-1")}, 0.0f);

    // Each key numbers an output channel, and its list names the sources to be added up with their
    // levels. `phase` decides the sign: true adds the source as it is, while a missing value or
    // the text NO adds it inverted.
    const QVariantMap matrix = {
        {"destinationChannels", 3},
        {"0", QVariantList{QVariantMap{{"sourceChannel", 0}, {"level", 0.5}, {"phase", true}},
                           QVariantMap{{"sourceChannel", 2}, {"level", 0.25}, {"phase", true}}}},
        // No "phase": added inverted. Delay and filters are not applied.
        {"1", QVariantList{QVariantMap{
                  {"sourceChannel", 1}, {"level", 0.8}, {"delay", 12.0}, {"lpf", 1000.0}}}},
        // A source the file lacks adds silence.
        {"2", QVariantList{QVariantMap{{"sourceChannel", 7}, {"level", 1.0}, {"phase", true}},
                           QVariantMap{{"sourceChannel", 1}, {"level", 0.3}, {"phase", "NO"}}}},
    };
    // The matrix worked out: output 0 is 0.5 of channel 0 plus 0.25 of channel 2, output 1 is
    // channel 1 at -0.8, and output 2 is the silence of the absent channel 7 plus channel 1 at
    // -0.3.
    const char *matrixBody = "y = np.stack([0.5 * x[0] + 0.25 * x[2], -0.8 * x[1], -0.3 * x[1]])";
    expectRows(
        made,
        {
            {"inversion of a span and set",
             [](VLAudioFile &f, VLAudioFileWriter &w) {
                 // The set gives its channels in ascending order whatever the order they were
                 // listed in, so 2, 0 and 5 come out as 0, 2 and 5. Channel 5 is not dropped here
                 // but written as silence, unlike in the gain and copy rows, which is why three
                 // channels are expected.
                 return f.invertPhase(w, 100, 50000, {2, 0, 5});
             },
             "y = np.concatenate([-x[[0, 2], 100:50000], np.zeros((1, 49900))])"},
            {"sum",
             [](VLAudioFile &f, VLAudioFileWriter &w) {
                 return f.sumChannels({0, 1, 2}, false, w);
             },
             // Past full scale the 24-bit file clamps.
             "y = np.clip(x.sum(axis=0), -1, 1 - 2.0 ** -23)"},
            {"mean of a range",
             [](VLAudioFile &f, VLAudioFileWriter &w) {
                 // The mean divides by the channels that exist: 9 is missing, so the divisor is 2
                 // and not 3. The range is a start and a length in frames, ending before frame
                 // 40500.
                 return f.sumChannels({0, 2, 9}, true, VLSampleRange{500, 40000}, w);
             },
             "y = (x[0, 500:40500] + x[2, 500:40500]) / 2"},
            {"difference",
             [](VLAudioFile &f, VLAudioFileWriter &w) {
                 // The lowest channel is the one subtracted from, and the others are taken off it.
                 // The result is clipped for the same reason as the sum.
                 return f.subtractChannels({0, 1, 2}, false, w);
             },
             "y = np.clip(x[0] - x[1] - x[2], -1, 1 - 2.0 ** -23)"},
            {"mean difference of a range",
             [](VLAudioFile &f, VLAudioFileWriter &w) {
                 // The range asks for 5000 frames where 1000 are left, and is cut to those. With
                 // two channels the mean halves the difference.
                 return f.subtractChannels({1, 2}, true, VLSampleRange{frames - 1000, 5000}, w);
             },
             "y = (x[1, -1000:] - x[2, -1000:]) / 2"},
            {"matrix",
             [&matrix](VLAudioFile &f, VLAudioFileWriter &w) {
                 return f.convertChannels(w, matrix);
             },
             QString::fromLatin1(matrixBody)},
            {"matrix over a span",
             [&matrix](VLAudioFile &f, VLAudioFileWriter &w) {
                 // Here the numbers are a start and an end, not a length. The span crosses frames
                 // 30720 and 61440, where blocks of the whole file would meet.
                 return f.convertChannels(w, matrix, 30000, 65000);
             },
             QString::fromLatin1(matrixBody) + "[:, 30000:65000]"},
        },
        kLSB24);
}

// ------------------------------------------------------------------------ fades

TEST_F(VLAudioFileProcessTest, FadesMatchSoxAndTheCurves)
{
    const uint32_t rate = 8000, frames = 20000;
    auto made = make24(testSignal(2, frames, rate), rate);
    ASSERT_TRUE(made.file);
    {
        // Anchor 4, curve 0.5: gains 0, .25, .5, .75, then 1.
        auto w = writerFor(*made.file, dir);
        // Type 0 fades in from frame 0 up to the anchor. The loop covers the ramp and the first
        // frames after it, so reaching full gain one frame early or late would show.
        EXPECT_EQ(made.file->fade(*w, 0, 4, 0.5f), VLProgressContinue);
        const Signal got = saved(*w, out(QStringLiteral("f4.aif")));
        ASSERT_EQ(got.size(), 2u);
        for (uint32_t k = 0; k < 6; ++k)
            EXPECT_NEAR(got[1][k], made.decoded[1][k] * std::min(1.0f, float(k) / 4.0f), kLSB24)
                << k;
    }
    struct SoxRow {
        const char *name;
        int32_t type;
        // The frame where a fade in is complete, or where a fade out begins.
        uint32_t anchor;
        QStringList effect;
    };
    // A curve of 0.5 is a straight line, which sox calls type t. The fade out is described to sox
    // by its end and length: it stops at frame 20000 and takes 5000 frames, so it begins at the
    // anchor, 15000.
    const SoxRow soxRows[] = {
        {"in", 0, 3000, {"fade", "t", "3000s"}},
        {"out", 1, frames - 5000, {"fade", "t", "0", QString::number(frames) + "s", "5000s"}},
    };
    for (const SoxRow &row : soxRows) {
        SCOPED_TRACE(row.name);
        expectSox(
            made,
            [&row](VLAudioFile &f, VLAudioFileWriter &w) {
                return f.fade(w, row.type, row.anchor, 0.5f);
            },
            row.effect, kLSB24);
    }
    // The curves are quadratic: t * t + 2 * p * t * (1 - t) rising, with p = 1 - curve, and the
    // mirrored form falling, with p = curve. At t = 0.5 the fast rise with 0.2 gives 0.25 + 0.4 =
    // 0.65, and the steep fall with 0.1 gives 0.25 + 0.05 = 0.30. With 0.5 both become straight
    // lines.
    expectRows(made,
               {
                   {"fast rise",
                    [](VLAudioFile &f, VLAudioFileWriter &w) { return f.fade(w, 0, 6000, 0.2f); },
                    "t = np.minimum(np.arange(x.shape[1]) / 6000.0, 1.0)\n"
                    "g = np.where(t < 1, t * t + 2 * (1 - 0.2) * t * (1 - t), 1.0)\n"
                    "y = x * g"},
                   {"steep fall",
                    [](VLAudioFile &f, VLAudioFileWriter &w) { return f.fade(w, 1, 15000, 0.1f); },
                    "f = np.arange(x.shape[1]); t = np.maximum(f - 15000, 0) / 5000.0\n"
                    "g = np.where(f > 15000, (1 - t) ** 2 + 2 * 0.1 * t * (1 - t), 1.0)\n"
                    "y = x * g"},
                   {"span fade in of a channel",
                    [](VLAudioFile &f, VLAudioFileWriter &w) {
                        // The span excludes its end, so 1000 to 9000 gives 8000 frames. A curve of
                        // 0.8 rises slowly: at the middle the gain is 0.25 + 0.1 = 0.35.
                        return f.fade(w, 1000, 9000, {1}, 0, 0.8f);
                    },
                    "t = np.arange(8000) / 8000.0\ny = x[1:2, 1000:9000] * (t * t + 2 * 0.2 * t * "
                    "(1 - t))"},
                   {"span fade out",
                    [](VLAudioFile &f, VLAudioFileWriter &w) {
                        // The end lies 500 frames past the file. The output is cut to 19500
                        // frames, but the slope is still that of the 20000 asked for, so the last
                        // frame keeps a gain of about 0.025 instead of reaching 0.
                        return f.fade(w, 500, 20500, {0, 1}, 1, 0.5f);
                    },
                    "t = np.arange(19500) / 20000.0\ny = x[:, 500:20000] * (1 - t)"},
                   {"automation curve",
                    [](VLAudioFile &f, VLAudioFileWriter &w) {
                        // The control point is a position and a value, both as fractions, and the
                        // gain runs in straight lines through it: 0.1 at a quarter of the span,
                        // 0.2 at half and 0.6 at three quarters.
                        return f.fade({{"start", 2000},
                                       {"end", 12000},
                                       {"startValue", 0.0},
                                       {"endValue", 1.0},
                                       {"type", 0},
                                       {"controlPoints", QVariantList{"{0.5, 0.2}"}}},
                                      w);
                    },
                    "t = np.arange(10000) / 10000.0\ny = x[:, 2000:12000] * np.interp(t, [0, 0.5, "
                    "1], [0, 0.2, 1])"},
               },
               kLSB24);
}

// ------------------------------------------------------------------------ containers

TEST_F(VLAudioFileProcessTest, ConvertFormatWritesTheNewContainer)
{
    const uint32_t rate = 8000;
    auto made = make24(testSignal(2, 10000, rate), rate);
    ASSERT_TRUE(made.file);
    auto wave = writerFor(*made.file, dir);
    // convertFormat sets the container on the writer itself. The writer was made from an AIFF
    // file, and the checks below find it changed to WAVE with the samples unaltered.
    EXPECT_EQ(made.file->convertFormat(*wave, int32_t(VLAudioFile::kFormatWAVE)),
              VLProgressContinue);
    EXPECT_EQ(wave->format(), VLAudioFile::kFormatWAVE);
    EXPECT_EQ(wave->filePaths().size(), 1);
    EXPECT_EQ(maxDifference(saved(*wave, out(QStringLiteral("conv.wav"))), made.decoded), 0.0f);

    // A negative code: one mono file per channel.
    auto split = writerFor(*made.file, dir);
    EXPECT_EQ(made.file->convertFormat(*split, -int32_t(VLAudioFile::kFormatAIFF)),
              VLProgressContinue);
    ASSERT_EQ(split->filePaths().size(), 2);
    for (int c = 0; c < 2; ++c) {
        // The writer's own files are read here without being saved first, so sox is told the
        // format instead of having to judge it by the file name.
        const auto mono = ZarvoTest::oracleDecodeChannels(
            ZarvoTest::oracleFile(ZarvoTest::OracleTool::Sox, split->filePaths()[c],
                                  {QStringLiteral("-t"), QStringLiteral("aiff")}),
            1);
        EXPECT_EQ(maxDifference(mono, {made.decoded[size_t(c)]}), 0.0f);
    }
    // These files were read in place and not saved, so they are removed here.
    split->deleteFiles();

    // A container no writer makes fails as the writer does.
    auto unmade = writerFor(*made.file, dir);
    EXPECT_EQ(made.file->convertFormat(*unmade, -int32_t(VLFourCC("ZZZZ"))),
              VLAudioFile::kProcessWriterFailed);
    // The application shows the same error code that the writer itself reports, so the result code
    // and the modal error speak of one failure.
    EXPECT_EQ(VLApplication::sharedApplication()->modalError().code(), unmade->error().code());
}

// ------------------------------------------------------------------------ snip

TEST_F(VLAudioFileProcessTest, SnipRemovesTheRangeAndMovesTheWritersLabels)
{
    const uint32_t rate = 8000;
    auto made = make16(testSignal(2, 3 * rate, rate), rate);
    ASSERT_TRUE(made.file && made.file->markerList());
    // One marker before, one inside and one after the removed second. The first stays at frame
    // 4000, the second goes, and the third moves from 2.5 to 1.5 seconds, which is frame 12000.
    for (double t : {0.5, 1.5, 2.5}) {
        auto m = VLMarker::marker();
        m->setPosition(t);
        made.file->markerList()->addLabel(m);
    }
    const QVariantList markers = made.file->markerList()->state();
    auto w = writerFor(*made.file, dir);
    EXPECT_EQ(made.file->snip(VLRange(1.0, 1.0), *w), VLProgressContinue);
    // The labels move on the writer's copy, so the file's own markers must be the same as before
    // the snip.
    EXPECT_EQ(made.file->markerList()->state(), markers);
    EXPECT_EQ(maxDifference(
                  saved(*w, out(QStringLiteral("snip.wav"))),
                  numpy(made.decoded,
                        QStringLiteral("y = np.concatenate([x[:, :8000], x[:, 16000:]], axis=1)"))),
              0.0f);
    EXPECT_EQ(cuePositions(out(QStringLiteral("snip.wav"))), (std::vector<int64_t>{4000, 12000}));
}

// ------------------------------------------------------------------------ what cannot be done

struct OperationRow {
    // Shown in failure messages, and also the key by which a caller picks a single operation, so
    // the names in the table have to be unique.
    const char *name;
    Operation run;
};

// Every operation over the file, for the failing-writer rows.
std::vector<OperationRow> everyOperation()
{
    // The failure tests count on each operation writing far more than their limits allow. For
    // their source of 70000 frames in 24 bits, the smallest output is one channel of 69990 frames,
    // 209970 bytes. An operation added here must write at least that order of data and must
    // succeed when there is no limit.
    return {
        {"changeAmplitude",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.changeAmplitude({{"gain", 0.5}}, w);
         }},
        {"filterDCOffset",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.filterDCOffset(w); }},
        {"filterDCOffset span",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.filterDCOffset(w, 10, f.frames(), {0});
         }},
        {"reverse", [](VLAudioFile &f, VLAudioFileWriter &w) { return f.reverse(w); }},
        {"reverseRange",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.reverseRange(f.range(), {1}, w); }},
        {"copyToWriter", [](VLAudioFile &f, VLAudioFileWriter &w) { return f.copyToWriter(w); }},
        {"copyRange",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.copyRange(f.range(), w); }},
        {"copyChannels",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.copyChannels({0}, w); }},
        {"copy",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.copy(f.range(), {0, 1}, w);
         }},
        {"balance", [](VLAudioFile &f, VLAudioFileWriter &w) { return f.balance(w, false); }},
        {"invertPhase", [](VLAudioFile &f, VLAudioFileWriter &w) { return f.invertPhase(w); }},
        {"invertPhase span",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.invertPhase(w, 0, f.frames(), {1}); }},
        {"sumChannels",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.sumChannels({0, 1}, true, w);
         }},
        {"subtractChannels",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.subtractChannels({0, 1}, false, VLSampleRange{0, f.frames()}, w);
         }},
        {"fade anchor",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.fade(w, 0, 1000, 0.5f); }},
        {"fade span", [](VLAudioFile &f,
                         VLAudioFileWriter &w) { return f.fade(w, 0, f.frames(), {0}, 1, 0.5f); }},
        {"fade automation",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.fade(QVariantMap{{"startValue", 1.0}, {"endValue", 0.0}}, w);
         }},
        {"convertFormat",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.convertFormat(w, int32_t(VLAudioFile::kFormatWAVE));
         }},
        {"convertChannels",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.convertChannels(w, {{"destinationChannels", 1},
                                          {"0", QVariantList{QVariantMap{{"sourceChannel", 1}}}}});
         }},
        {"snip", [](VLAudioFile &f, VLAudioFileWriter &w) { return f.snip(VLRange(0.5, 0.5), w); }},
        {"copy with error",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             VLError error;
             const bool ok = f.copy(f.range(), {0, 1}, w, &error);
             EXPECT_EQ(error.code(), w.error().code());
             // This overload answers true or false, so the result is translated into the codes the
             // other rows return. The line above checks that the error handed back is the writer's
             // own.
             return ok ? int(VLProgressContinue) : int(VLAudioFile::kProcessWriterFailed);
         }},
    };
}

// Runs every operation (or the one named `only`) into writers in `writerDir` that fail; checks
// -999, the writer's error as the modal error, the source untouched and nothing left after
// deleteFiles.
void expectEveryOperationFails(VLAudioFile &file, const QString &sourcePath,
                               const QString &writerDir, const std::function<void()> &limit,
                               const std::function<void()> &unlimit, const char *only = nullptr)
{
    const QByteArray before = hashOf(sourcePath);
    for (const OperationRow &row : everyOperation()) {
        if (only && QByteArray(only) != row.name)
            continue;
        SCOPED_TRACE(row.name);
        auto app = VLApplication::sharedApplication();
        // Cleared for each row, so that an error found afterwards was set by this operation and
        // not by the one before.
        app->clearModalError();
        auto w = VLAudioFileWriter::createWithAudioFile(file);
        w->setTempDirectory(writerDir);
        // The limit is held just around the operation. It applies to the whole process, so left in
        // place it would also hit the other files the test program writes.
        limit();
        const int result = row.run(file, *w);
        unlimit();
        EXPECT_EQ(result, VLAudioFile::kProcessWriterFailed);
        EXPECT_TRUE(w->hasFailed());
        EXPECT_NE(w->error().code(), 0);
        EXPECT_EQ(app->modalError().code(), w->error().code());
        EXPECT_EQ(app->modalError().description(), w->error().description());
        w->deleteFiles();
        // Hidden and system entries are listed too, so that temporary files which a plain listing
        // leaves out are found as well.
        EXPECT_EQ(QDir(writerDir).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList());
    }
    EXPECT_EQ(hashOf(sourcePath), before);
}

// Lowers the largest file size this process may write and puts the old limit back. The old value
// is kept in one static place, so calls of set and restore have to alternate: a second set in a
// row would remember the lowered limit as the one to restore.
class FileSizeLimit {
public:
    static void set(rlim_t bytes)
    {
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored the write fails with EFBIG instead, and the writer gets to see an error. The
        // signal stays ignored after restore().
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{};
        getrlimit(RLIMIT_FSIZE, &r);
        saved() = r;
        // Just the soft limit changes. The hard limit stays as it was, because an ordinary process
        // could not raise it again.
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    static void restore() { setrlimit(RLIMIT_FSIZE, &saved()); }

private:
    static rlimit &saved()
    {
        static rlimit r{};
        return r;
    }
};

TEST_F(VLAudioFileProcessTest, AWriterFailureAnswersModalErrorAndLeavesNothing)
{
    const uint32_t rate = 22050;
    auto made = make24(testSignal(2, 70000, rate), rate);
    ASSERT_TRUE(made.file);
    // 0 bytes: the header cannot be written (beginWrite fails); 40 kB: the first write-out.
    for (rlim_t bytes : {rlim_t(0), rlim_t(40000)}) {
        SCOPED_TRACE(bytes);
        // A new folder for each limit, so that the check for leftover files sees nothing but this
        // round's writers.
        const QString writerDir = ZarvoTest::makeTempDir(QStringLiteral("limited"));
        expectEveryOperationFails(
            *made.file, made.path, writerDir, [bytes] { FileSizeLimit::set(bytes); },
            [] { FileSizeLimit::restore(); });
    }
}

// Every sample fits, what endWrite appends after them does not.
TEST_F(VLAudioFileProcessTest, AFailingEndAnswersModalError)
{
    const uint32_t rate = 22050;
    auto made = make24(testSignal(2, 70000, rate), rate);
    ASSERT_TRUE(made.file);
    for (const OperationRow &row : everyOperation()) {
        // Three operations that write the whole file in its own format stand for the rest here,
        // since each of them has to be run once without a limit first.
        if (QByteArray(row.name) != "changeAmplitude" && QByteArray(row.name) != "copyToWriter" &&
            QByteArray(row.name) != "reverse")
            continue;
        SCOPED_TRACE(row.name);
        auto whole = writerFor(*made.file, dir);
        ASSERT_EQ(row.run(*made.file, *whole), VLProgressContinue);
        // The first byte behind the samples, worked out from a finished run: the offset of the
        // audio data plus frames times channels times bytes per sample, here 70000 * 2 * 3 =
        // 420000. With the limit set exactly there the last sample still fits and the next byte
        // fails, so the error arises while ending and not while writing.
        const rlim_t dataEnd =
            rlim_t(whole->positionOfAudioDataForChannel(0)) +
            whole->frames() * uint64_t(whole->channels()) * whole->bytesPerSample();
        whole->deleteFiles();
        const QString writerDir = ZarvoTest::makeTempDir(QStringLiteral("ending"));
        // Passing the row's name restricts the run to the operation this limit was measured for.
        expectEveryOperationFails(
            *made.file, made.path, writerDir, [dataEnd] { FileSizeLimit::set(dataEnd); },
            [] { FileSizeLimit::restore(); }, row.name);
    }
}

// The same on a small file system that fills up: a tmpfs in a mount namespace of this
// program's own, or where mounting is refused, the file layer's injected ENOSPC.
TEST_F(VLAudioFileProcessTest, AFullFileSystemAnswersModalErrorAndLeavesNothing)
{
    // Starts the disabled test below in a child and names the environment variable that leads it
    // to the folder. 64 KiB is less than a third of the smallest output in the operations' table,
    // so the space runs out during the samples.
    const WriteFailures::TmpfsRun run = WriteFailures::runOnSmallTmpfs(
        QStringLiteral("ProcessOnFullTmpfs.*"), QStringLiteral("ZARVO_PROCESS_TMPFS"), 64 * 1024);
    // Printed so that the log shows which of the two ways the result was obtained.
    if (run.injected)
        std::cout << "[ full file system: injected ENOSPC, mounting a tmpfs is refused here ]\n";
    WriteFailures::expectOneTestPassed(run.result);
}

// Run only by the row above, in its child.
TEST(ProcessOnFullTmpfs, DISABLED_EveryOperationAnswersModalError)
{
    // Gets the folder by way of the environment variable. The root is empty when the parent has
    // not set it, and the check below then stops with a hint instead of running against a file
    // system that never fills. The DISABLED_ prefix keeps the test out of ordinary runs.
    const WriteFailures::FullFolder folder(QStringLiteral("ZARVO_PROCESS_TMPFS"));
    ASSERT_FALSE(folder.root().isEmpty()) << "run by VLAudioFileProcessTest.AFullFileSystemAnswersModalErrorAndLeavesNothing";
    const uint32_t rate = 22050;
    auto made = make24(testSignal(2, 70000, rate), rate);
    ASSERT_TRUE(made.file);
    // The folder itself is the limit, so there is nothing to set or restore around an operation.
    expectEveryOperationFails(
        *made.file, made.path, folder.root(), [] {}, [] {});
}

// Instructions are judged before the writer begins: the answer is the code for invalid
// instructions, no writer error is involved and no file is created. Spans that merely reach past
// the end are cut elsewhere in these tests. The ones here have nothing left after cutting.
TEST_F(VLAudioFileProcessTest, InstructionsThatCannotBeCarriedOutAnswerBeforeWriting)
{
    const uint32_t rate = 8000;
    // 4000 frames at 8000 Hz last half a second, so the ranges below that start at 1.0 or 2.0
    // seconds lie wholly behind the file.
    auto made = make24(testSignal(2, 4000, rate), rate);
    ASSERT_TRUE(made.file);
    const OperationRow rows[] = {
        {"gain, no channel of the file",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.changeAmplitude({{"channels", QVariantList{2, 7}}}, w);
         }},
        {"gain, empty channel list",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             // An empty list means no channels, which is not the same as leaving the key out,
             // where the whole set is taken.
             return f.changeAmplitude({{"channels", QVariantList{}}}, w);
         }},
        {"gain, span past the file",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.changeAmplitude({{"start", 5000}, {"end", 9000}}, w);
         }},
        {"gain, end before start",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.changeAmplitude({{"start", 300}, {"end", 200}}, w);
         }},
        {"DC, no channel",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.filterDCOffset(w, 0, 100, {3}); }},
        {"DC, empty span",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.filterDCOffset(w, 50, 50, {0}); }},
        {"reverse, range past the file",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.reverseRange(VLRange(2.0, 1.0), {0}, w);
         }},
        {"reverse, no channel",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.reverseRange(f.range(), {}, w); }},
        {"copy, no channel",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.copyChannels({8}, w); }},
        {"copy, empty range",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.copyRange(VLRange(0.1, 0.0), w); }},
        {"sum, no channel",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.sumChannels({9}, false, w); }},
        {"difference, range past the file",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             // The first frame past the end. Frames run from 0 to 3999, so a range starting at
             // 4000 is empty whatever its length.
             return f.subtractChannels({0, 1}, false, VLSampleRange{4000, 10}, w);
         }},
        {"inversion, no channel",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.invertPhase(w, 0, 10, {2}); }},
        {"fade, unknown type",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.fade(w, 0, 100, {0}, 2, 0.5f); }},
        {"fade, empty span",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.fade(w, 100, 100, {0}, 0, 0.5f); }},
        {"automation, span past the file",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             // Without an `end` the span runs to the end of the file, and starting at frame 4000
             // leaves it empty.
             return f.fade(QVariantMap{{"start", 4000}}, w);
         }},
        {"matrix of no outputs",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.convertChannels(w, {{"destinationChannels", 0}});
         }},
        {"matrix of too many outputs",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             // One more than 4096 outputs, refused although the matrix itself names no sources.
             return f.convertChannels(w, {{"destinationChannels", 4097}});
         }},
        {"matrix, empty span",
         [](VLAudioFile &f, VLAudioFileWriter &w) {
             return f.convertChannels(w, {{"destinationChannels", 2}}, 10, 5);
         }},
        {"snip, range past the file",
         [](VLAudioFile &f, VLAudioFileWriter &w) { return f.snip(VLRange(1.0, 0.5), w); }},
    };
    for (const OperationRow &row : rows) {
        SCOPED_TRACE(row.name);
        auto w = writerFor(*made.file, dir);
        EXPECT_EQ(row.run(*made.file, *w), VLAudioFile::kProcessInvalidInstructions);
        // Together with the empty list of paths this shows that the refusal came before
        // beginWrite, so there are no files to delete.
        EXPECT_FALSE(w->hasBegun());
        EXPECT_TRUE(w->filePaths().isEmpty());
    }
    VLError error;
    auto w = writerFor(*made.file, dir);
    // The overload with an error hands the code over in the error and answers false, where the
    // others return the code directly.
    EXPECT_FALSE(made.file->copy(made.file->range(), {5}, *w, &error));
    EXPECT_EQ(error.code(), VLAudioFile::kProcessInvalidInstructions);
    EXPECT_FALSE(w->hasBegun());
}

} // namespace
