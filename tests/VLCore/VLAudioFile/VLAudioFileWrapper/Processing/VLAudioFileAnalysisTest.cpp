/*
 * Checks the analysis of audio files: the pass that measures each channel and fills its waveform
 * tables, the statistics of a range, the level measurements and the pitch. Synthetic signals are
 * written to real files and opened, and numpy scripts work out the reference values from the
 * decoded samples or from the files themselves. The partial and stopped passes share one file on
 * disk but open a fresh model of it for each test, so an analysis or a changed frame count does
 * not carry over. Progress delegates are local objects, so the tests put the file back as its own
 * delegate before they go.
 */
#include "AnalysisTestFiles.h"
#include "IFFTestFiles.h"
#include "VLAudioFile.h"
#include "VLChannelsList.h"
#include "VLDefaults.h"
#include "VLEditList.h"
#include "VLWaveformCache.h"
#include "VLFFT.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <thread>

namespace {

using AnalysisTestFiles::Signal;

constexpr uint32_t kRate = 44100;
// Three buffers of 30720 frames make 92160, which leaves 7843 for the last one. Tables have one
// entry per 256 frames: 390 full ones and a last one over 163 frames, 391 in all. A round number
// would not exercise either short end.
constexpr uint32_t kFrames = 100003; // three pass buffers and a short one, not a table multiple

// Tones with a DC offset and noise, full-scale runs in every channel (one across the
// first pass-buffer boundary, one before the statistics range's peak), and a negative run.
Signal testSignal(uint32_t channels, uint32_t frames)
{
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    Signal s(channels, std::vector<float>(frames));
    for (uint32_t c = 0; c < channels; ++c) {
        // Each channel gets its own tone (220, 330, 440 Hz and so on) and its own offset, so that
        // mixed-up channels show. With up to six channels the sum stays below 0.86, which means
        // only the runs written afterwards reach full scale.
        const double f = 220.0 + 110.0 * c;
        for (uint32_t k = 0; k < frames; ++k)
            s[c][k] = float(0.5 * std::sin(2 * std::numbers::pi * f * k / kRate)) + noise(rng) + 0.05f * float(c);
        // The run starts 37 frames later in each channel: 1000 to 1005 in channel 0, 1037 to 1042
        // in channel 1. Clipping is counted as the places where three samples in a row are at the
        // level, so a run of six adds 4.
        for (uint32_t k = 1000 + 37 * c; k < 1006 + 37 * c; ++k)
            s[c][k] = 1.0f;
        // Three samples lie on each side of frame 30720. The pass starts its runs afresh with each
        // buffer, so it counts 1 + 1 here where an unbroken run would give 4.
        for (uint32_t k = 30717; k < 30723; ++k)
            s[c][k] = 1.0f;
        // Clipping is judged by magnitude, so these four samples add 2 to the count. They also
        // give the range statistics a negative maximum at a known place.
        for (uint32_t k = 60000; k < 60004; ++k)
            s[c][k] = -1.0f;
    }
    return s;
}

// numpy on the decoded samples: the pass's values per channel (clip runs restart with
// each 30720-frame buffer), its three tables and the difference; the statistics of
// frames [s, e) (4096-frame blocks, clip level (2^depth - 1) / 2^depth); the largest
// magnitude and the RMS over all channels of [s, e); the loudest sample by the tables.
const char *kPassOracle = R"PY(
import sys, json, numpy as np
path, C, N, depth, s, e = sys.argv[1], *map(int, sys.argv[2:7])
x = np.fromfile(path, dtype='<f4').reshape(C, N).astype(np.float64)
S, B, K = 256, 30720, 4096
def runs(a, level):
    f = (a >= level).astype(np.int64)
    return int(np.sum(f[2:] & f[1:-1] & f[:-2])) if len(f) >= 3 else 0
level = float(np.float32(1.0 - 2.0 ** -min(depth, 64)))
out = {"channels": []}
nE = (N + S - 1) // S
for c in range(C):
    a = np.abs(x[c])
    pad = np.zeros(nE * S); pad[:N] = x[c]
    blocks = pad.reshape(nE, S)
    counts = np.full(nE, S); counts[-1] = N - (nE - 1) * S
    y = x[c][s:e]; ay = np.abs(y)
    stats = {
        "positiveMax": float(max(y.max(), 0)), "positiveFrame": s + int(np.argmax(y)) if y.max() > 0 else 0,
        "negativeMax": float(min(y.min(), 0)), "negativeFrame": s + int(np.argmin(y)) if y.min() < 0 else 0,
        "peak": float(ay.max()), "peakFrame": s + int(np.argmax(ay)),
        "rms": float(np.sqrt(np.sum(y * y) / (e - s))), "dc": float(np.sum(y) / (e - s)),
        "clipped": sum(runs(ay[p:p + K], level) for p in range(0, len(y), K) if ay[p:p + K].max() >= level)}
    out["channels"].append({
        "peak": float(a.max()), "peakFrame": int(np.argmax(a)),
        "rms": float(np.sqrt(np.sum(x[c] ** 2) / N)),
        "clipped": sum(runs(a[p:p + B], 32767.0 / 32768.0) for p in range(0, N, B)),
        "max": np.abs(blocks).max(axis=1).tolist(),
        "rmsTable": np.sqrt((blocks ** 2).sum(axis=1) / counts).tolist(),
        "mean": (np.abs(blocks).sum(axis=1) / counts).tolist(),
        "statistics": stats})
v = float(np.sum(np.prod(np.where(x >= 0, 1.0, -1.0), axis=0))) / N
out["difference"] = (1 - v) * 100 if v >= 0 else (v + 1) * -100
out["maximum"] = float(np.abs(x[:, s:e]).max())
out["rmsAll"] = float(np.sqrt(np.sum(x[:, s:e] ** 2) / (e - s)))
tables = np.abs(np.pad(x, ((0, 0), (0, nE * S - N)))).reshape(C, nE, S).max(axis=2)
ch = int(np.argmax(tables.max(axis=1))); i = int(np.argmax(tables[ch]))
j = int(np.argmax(np.abs(x[ch][i * S:i * S + S])))
out["loudest"] = {"channel": ch, "frame": i * S + j, "value": float(abs(x[ch][i * S + j]))}
print(json.dumps(out))
)PY";

// Runs the numpy script on the decoded samples, with the depth setting the clip level and [s, e)
// the range for the statistics. The signal needs at least one channel, because the frame count is
// taken from the first.
QJsonObject passOracle(const Signal &decoded, uint32_t depth, uint32_t s, uint32_t e)
{
    const QString path = AnalysisTestFiles::writePlanar(decoded);
    // The script takes its arguments by position: path, channels, frames, depth, start, end. A
    // change of order here needs the same change there.
    const auto r = ZarvoTest::python(QString::fromUtf8(kPassOracle),
                                     {path, QString::number(decoded.size()), QString::number(decoded[0].size()),
                                      QString::number(depth), QString::number(s), QString::number(e)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Output that is not JSON gives an empty object, which the caller has to check before it reads
    // any values from it.
    return QJsonDocument::fromJson(r.out).object();
}

// The tolerance grows with the reference but never falls below 1e-7. With a relative 1e-5, a
// reference of 0.5 allows 5e-6, while 0.001 would allow 1e-8 and gets 1e-7 instead. Without the
// floor, values at or near 0 would have to match exactly.
void expectRelative(double ours, double theirs, double relative, const std::string &what)
{
    EXPECT_NEAR(ours, theirs, std::max(1e-7, std::fabs(theirs) * relative)) << what;
}

// Returns a copy of the table, or an empty vector when the channel has no waveform of that type.
// Callers compare the size first, so a missing table fails there and is not indexed.
std::vector<float> tableOf(const VLAudioFile &file, uint32_t channel, int type)
{
    const auto w = file.channelsList()->channel(channel)->waveformForType(type);
    return w ? std::vector<float>(w->entries(), w->entries() + w->numberOfEntries()) : std::vector<float>();
}

// Answers `answer` from the update numbered `stopAt` on (1 = the first); counts calls.
class ScriptedProgress : public VLProgressDelegate {
public:
    // By default the object only records: with stopAt at 0 it answers to continue each time.
    explicit ScriptedProgress(int stopAt = 0, int answer = VLProgressContinue) : m_stopAt(stopAt), m_answer(answer) {}
    int update(float fraction) override
    {
        // The call is recorded before the answer is chosen, so the size already includes it. With
        // stopAt 2 the first update continues and the second gets the scripted answer, as do later
        // ones.
        fractions.push_back(fraction);
        return m_stopAt > 0 && int(fractions.size()) >= m_stopAt ? m_answer : VLProgressContinue;
    }
    void setTitle(const QString &title) override { titles.push_back(title); }
    std::vector<float> fractions;
    std::vector<QString> titles;

private:
    int m_stopAt;
    int m_answer;
};

// ---------------------------------------------------------------------------------------
// The pass and the statistics against numpy, per container, depth and channel count

struct PassCase {
    const char *name;
    const char *fileName;
    // Options for sox, separated by single spaces; the test splits them at each space, so no
    // option may contain one.
    const char *encoding;
    uint32_t channels;
    // Must agree with the encoding, since the clip level of the range statistics is derived from
    // it.
    uint32_t depth;
};

class AnalysisPassTest : public ::testing::TestWithParam<PassCase> {};

// Writes and decodes a file, asks numpy for the reference, runs one full pass and compares the
// results channel by channel, then over all channels together. Each row of the table repeats this
// for another container, depth and channel count.
TEST_P(AnalysisPassTest, PassMeasurementsAndStatisticsMatchNumpy)
{
    ZARVO_REQUIRE_TOOL("sox");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy");
    const PassCase &pc = GetParam();
    // The reference is worked out from the decoded samples and not from the generated ones.
    // Rounding to 16 or 24 bits is therefore part of both sides and does not count as an error.
    const auto made = AnalysisTestFiles::makeFile(testSignal(pc.channels, kFrames), kRate,
                                                  QString::fromLatin1(pc.fileName),
                                                  QString::fromLatin1(pc.encoding).split(QLatin1Char(' ')));
    ASSERT_TRUE(made.file);
    ASSERT_EQ(made.decoded.size(), pc.channels);
    VLAudioFile &file = *made.file;
    ASSERT_EQ(file.frames(), kFrames);
    // The file has to start without an analysis. analyze(false) leaves an existing one alone, so
    // the comparisons below would otherwise test stored values.
    ASSERT_EQ(file.channelsList()->analysisState(), 0);
    // Neither end is a multiple of 256, so the range cannot be answered from whole table entries.
    // Its 89224 frames also make 21 blocks of 4096 and a short one of 3208.
    constexpr uint32_t s = 777, e = 90001;
    const QJsonObject oracle = passOracle(made.decoded, pc.depth, s, e);
    ASSERT_FALSE(oracle.isEmpty());

    ScriptedProgress progress;
    file.setProgressDelegate(&progress);
    ASSERT_TRUE(file.analyze(false));
    EXPECT_EQ(progress.titles, std::vector<QString>{QStringLiteral("Analyzing")});
    ASSERT_FALSE(progress.fractions.empty());
    EXPECT_FLOAT_EQ(progress.fractions.back(), 1.0f);

    const QJsonArray channels = oracle[QStringLiteral("channels")].toArray();
    for (uint32_t c = 0; c < pc.channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const QJsonObject o = channels[int(c)].toObject();
        const auto channel = file.channelsList()->channel(c);
        // Peaks are picked out and not summed, so they are held to float precision. The RMS gets a
        // relative tolerance because sums depend on the order in which they are added.
        EXPECT_FLOAT_EQ(channel->max(), float(o[QStringLiteral("peak")].toDouble()));
        EXPECT_EQ(channel->maxFrame(), o[QStringLiteral("peakFrame")].toInt());
        expectRelative(channel->rms(), o[QStringLiteral("rms")].toDouble(), 1e-5, "rms");
        EXPECT_EQ(channel->clipped(), o[QStringLiteral("clipped")].toInt());
        // Pairs the waveform type numbers with the script's tables: 0 is the peak, 1 the RMS and 2
        // the mean magnitude of each 256-frame block.
        for (const auto &[type, key] : {std::pair{0, "max"}, std::pair{1, "rmsTable"}, std::pair{2, "mean"}}) {
            const std::vector<float> ours = tableOf(file, c, type);
            const QJsonArray theirs = o[QLatin1String(key)].toArray();
            // An ASSERT, since the loop below indexes both tables with one counter. For this
            // signal both have 391 entries.
            ASSERT_EQ(ours.size(), size_t(theirs.size())) << key;
            for (size_t i = 0; i < ours.size(); ++i)
                expectRelative(ours[i], theirs[int(i)].toDouble(), 1e-5, std::string(key) + " " + std::to_string(i));
        }

        // The statistics of [s, e) for this channel alone.
        const auto stats = file.statisticsForRange(VLRange::rangeWithSampleStart(s, e - s, kRate), {c});
        ASSERT_TRUE(stats);
        const QJsonObject st = o[QStringLiteral("statistics")].toObject();
        // Most keys begin with a control character that carries a number: value(1, "Peak") looks
        // up the character 1 followed by "Peak". Code 0 means the key has no such prefix. Each
        // entry is a list with one value per requested channel, so asking for a single channel
        // must give a list of one.
        const auto value = [&](int code, const char *text) {
            const QString key = code ? QString(QChar(code)) + QLatin1String(text) : QLatin1String(text);
            const QVariantList list = stats->value(key).toList();
            EXPECT_EQ(list.size(), 1) << text;
            return list.value(0).toDouble();
        };
        EXPECT_FLOAT_EQ(value(1, "Peak"), st[QStringLiteral("peak")].toDouble());
        // Positions are in seconds, so the script's frame numbers are divided by the rate: frame
        // 60000 is about 1.3605 s.
        EXPECT_FLOAT_EQ(value(2, "Peak Position"), float(st[QStringLiteral("peakFrame")].toDouble() / kRate));
        expectRelative(value(3, "RMS Power"), st[QStringLiteral("rms")].toDouble(), 1e-6, "RMS");
        EXPECT_FLOAT_EQ(value(4, "Positive Max"), st[QStringLiteral("positiveMax")].toDouble());
        EXPECT_DOUBLE_EQ(value(5, "Positive Max Position"), st[QStringLiteral("positiveFrame")].toDouble() / kRate);
        EXPECT_FLOAT_EQ(value(6, "Negative Max"), st[QStringLiteral("negativeMax")].toDouble());
        EXPECT_DOUBLE_EQ(value(7, "Negative Max Position"), st[QStringLiteral("negativeFrame")].toDouble() / kRate);
        expectRelative(value(8, "DC Offset"), st[QStringLiteral("dc")].toDouble(), 1e-5, "DC");
        // This count can differ from the pass's own, which uses 32767/32768 as its level. At 16
        // bits the level here is 65535/65536, so a positive run that decodes to 32767/32768 counts
        // in the pass but not here. The blocks differ too: 4096 frames from the range's start
        // instead of 30720 from the file's.
        EXPECT_EQ(value(0, "Clipped"), st[QStringLiteral("clipped")].toDouble());
        EXPECT_DOUBLE_EQ(stats->value(QStringLiteral("Start")).toDouble(), double(s) / kRate);
        EXPECT_EQ(stats->value(QStringLiteral("Channels")).toStringList(),
                  QStringList{file.channelsList()->channel(c)->name()});
    }
    // The difference comes from the mean product of the channels' signs. A mean of 0.25 gives 75
    // and a mean of -0.25 gives -75, so the sign tells whether the channels mostly agree. One
    // channel has nothing to be compared with and reports -2.
    if (pc.channels > 1)
        EXPECT_NEAR(file.difference(), oracle[QStringLiteral("difference")].toDouble(), 1e-3);
    else
        EXPECT_EQ(file.difference(), -2.0f);

    EXPECT_FLOAT_EQ(file.maximumFrom(s, e, file.channelSet()), float(oracle[QStringLiteral("maximum")].toDouble()));
    // The squares of all channels are added and divided by the number of frames, not by frames
    // times channels, so the result can exceed the RMS of each single channel.
    expectRelative(file.rmsFrom(s, e, file.channelSet()), oracle[QStringLiteral("rmsAll")].toDouble(), 1e-6, "rmsFrom");
    const QJsonObject loudest = oracle[QStringLiteral("loudest")].toObject();
    // The loudest sample is found in two steps: the largest table entry names the channel and the
    // 256-frame block, then the samples of that block give the exact frame. The tables must
    // therefore be filled before this call.
    const auto maximum = file.maximumStatistics();
    ASSERT_TRUE(maximum);
    EXPECT_EQ(maximum->value(QStringLiteral("channel")).toInt(), loudest[QStringLiteral("channel")].toInt());
    EXPECT_EQ(maximum->value(QStringLiteral("frame")).toInt(), loudest[QStringLiteral("frame")].toInt());
    EXPECT_FLOAT_EQ(maximum->value(QStringLiteral("value")).toFloat(), float(loudest[QStringLiteral("value")].toDouble()));

    // Analysed now: a second analysis does nothing.
    progress.fractions.clear();
    EXPECT_TRUE(file.analyze(false));
    EXPECT_TRUE(progress.fractions.empty());
    // The scripted delegate is a local declared after the file, so it is destroyed first. The file
    // is made its own delegate again so that it keeps no pointer to it.
    file.setProgressDelegate(&file);
}

INSTANTIATE_TEST_SUITE_P(Files, AnalysisPassTest,
                         ::testing::Values(PassCase{"Wave16Mono", "a.wav", "-b 16", 1, 16},
                                           PassCase{"Wave24Stereo", "a.wav", "-t wavpcm -b 24", 2, 24},
                                           PassCase{"WaveFloat6", "a.wav", "-e floating-point -b 32", 6, 32},
                                           PassCase{"AIFF16Stereo", "a.aif", "-b 16", 2, 16},
                                           PassCase{"AIFF24Six", "a.aif", "-b 24", 6, 24},
                                           PassCase{"AIFCFloatMono", "a.aifc", "-e floating-point -b 32", 1, 32}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------
// Partial passes, stops and files that promise more than they hold

class AnalysisPassCasesTest : public ::testing::Test {
protected:
    // The file is made once for the whole suite, because writing and decoding it with sox is the
    // slow part. Without sox the pointer stays null, and SetUp checks for that.
    static void SetUpTestSuite()
    {
        if (!ZarvoTest::missingPrograms({QStringLiteral("sox")}).empty())
            return;
        s_made = new AnalysisTestFiles::MadeFile(
            AnalysisTestFiles::makeFile(testSignal(2, kFrames), kRate, QStringLiteral("cases.wav"), {"-b", "16"}));
    }
    static void TearDownTestSuite()
    {
        delete s_made;
        s_made = nullptr;
    }
    // Opens a new model of the shared file. Several tests also call this inside their loops,
    // because an analysis already present would keep analyze(false) from doing anything.
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("sox");
        ASSERT_TRUE(s_made && s_made->file);
        file = VLAudioFile::createWithPath(s_made->path);
        ASSERT_TRUE(file);
        file->setUseThreadedPlayBufferLoading(false);
    }
    // The reference peak of frames [from, to). The end is held to the frame count, because the
    // last table entry nominally covers 99840 to 100095 while the signal ends after frame 100002.
    // An interval wholly past the end gives 0.
    float decodedPeak(uint32_t c, uint32_t from, uint32_t to) const
    {
        float m = 0;
        for (uint32_t k = from; k < std::min(to, kFrames); ++k)
            m = std::max(m, std::fabs(s_made->decoded[c][k]));
        return m;
    }
    // Owned by the suite and shared by its tests, which only read the path and the decoded
    // samples.
    static AnalysisTestFiles::MadeFile *s_made;
    std::shared_ptr<VLAudioFile> file;
};
AnalysisTestFiles::MadeFile *AnalysisPassCasesTest::s_made = nullptr;

// A range is widened to whole 256-frame blocks before it is analysed, so that each entry written
// is a true peak of its block. Frames 300 to 700 start in block 1 and end in block 2, so frames
// 256 to 767 are read.
TEST_F(AnalysisPassCasesTest, PartialPassesAnalyseWholeBlocksAndLeaveTheSentinels)
{
    struct Case {
        const char *name;
        uint32_t from, to; // frames
        VLIndexSet channels;
        // Half open, like the frame range: 1 and 3 stand for the entries 1 and 2.
        uint32_t firstEntry, endEntry; // the table entries written
    };
    const uint32_t entries = (kFrames + 255) / 256;
    const std::vector<Case> cases = {
        {"frames 300 to 700 analyse 256 to 767", 300, 700, {0, 1}, 1, 3},
        {"all channels from frame 256", 256, kFrames, {0, 1}, 1, entries},
        {"one channel of the whole file", 0, kFrames, {1}, 0, entries},
        {"channels beyond the count are ignored", 0, 512, {1, 7}, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The range is built from a start and a length, hence the subtraction.
        ASSERT_TRUE(file->analyzeRange(VLRange::rangeWithSampleStart(c.from, c.to - c.from, kRate), c.channels));
        for (uint32_t ch = 0; ch < 2; ++ch) {
            const auto channel = file->channelsList()->channel(ch);
            const std::vector<float> table = tableOf(*file, ch, VLWaveform::MaxType);
            // The table has its full length after a partial pass too, so an entry's index gives
            // its place in the file whatever range was analysed.
            ASSERT_EQ(table.size(), entries);
            const bool passed = c.channels.count(ch) > 0;
            for (uint32_t e = 0; e < entries; ++e) {
                // Entries outside the range, and the whole table of a channel that was left out,
                // must still be 0.
                const bool written = passed && e >= c.firstEntry && e < c.endEntry;
                EXPECT_EQ(table[e], written ? decodedPeak(ch, e * 256, e * 256 + 256) : 0.0f) << "entry " << e;
            }
            // Partial: the peak comes from the table, nothing else is measured.
            EXPECT_EQ(channel->clipped(), -1);
            EXPECT_TRUE(std::isnan(channel->rms()));
            // A channel that was not passed reports 0, the peak of its empty table, and not the -1
            // that marks a channel without an analysis.
            EXPECT_EQ(channel->max(), passed ? decodedPeak(ch, c.firstEntry * 256, c.endEntry * 256) : 0.0f);
        }
        // After a partial pass the difference reads -2, which sets it apart from the -1 of a file
        // with no analysis.
        EXPECT_EQ(file->difference(), -2.0f);
        // An analysis already there (even partial) is left alone.
        EXPECT_TRUE(file->analyze(false));
        EXPECT_EQ(file->channelsList()->channel(0)->clipped(), -1);
    }
}

// The answer 7 is none of the named ones, which shows that whatever is not "continue" ends the
// pass. Half-filled tables must not remain, or a later analyze(false) would take them for an
// analysis and do nothing.
TEST_F(AnalysisPassCasesTest, AStoppedPassRemovesEveryChannelsAnalysis)
{
    for (int answer : {int(VLProgressCancelled), int(VLProgressStopped), 7}) {
        SCOPED_TRACE(answer);
        SetUp();
        // Stopping at the second update lets the pass get under way first, so there are results to
        // remove.
        ScriptedProgress progress(2, answer);
        file->setProgressDelegate(&progress);
        EXPECT_FALSE(file->analyze(true));
        // No further update may follow the one that stopped the pass.
        EXPECT_EQ(progress.fractions.size(), 2u);
        for (uint32_t ch = 0; ch < 2; ++ch) {
            const auto channel = file->channelsList()->channel(ch);
            // A maximum of -1 cannot be a real peak, as peaks are magnitudes, so it serves as the
            // mark for "not analysed".
            EXPECT_EQ(channel->max(), -1.0f);
            EXPECT_EQ(channel->clipped(), -1);
            EXPECT_TRUE(std::isnan(channel->rms()));
        }
        EXPECT_EQ(file->channelsList()->analysisState(), 0);
        EXPECT_EQ(file->difference(), -1.0f);
        // The delegate dies at the end of this round while the file lives until the next SetUp, so
        // the pointer to it must go first.
        file->setProgressDelegate(file.get());
    }
}

// A stopped calculation returns nothing instead of figures for part of the range. One file serves
// both rounds, as the statistics do not need a fresh model.
TEST_F(AnalysisPassCasesTest, StatisticsStopOnAnyAnswerButContinue)
{
    for (int answer : {int(VLProgressCancelled), int(VLProgressStopped)}) {
        ScriptedProgress progress(1, answer);
        file->setProgressDelegate(&progress);
        EXPECT_FALSE(file->statisticsForRange(file->range(), file->channelSet()));
        file->setProgressDelegate(file.get());
    }
}

TEST_F(AnalysisPassCasesTest, AnEditListLongerThanTheFileEndsThePassAtItsEnd)
{
    // The model's frames fall short of what the edit list promises: reading ends there.
    const uint32_t frames = kFrames - 5000;
    // Only the model's count is lowered, to 95003. The edit list still covers 100003 frames, and
    // the next line makes sure of that, since otherwise the test would prove nothing.
    file->setFrames(frames);
    ASSERT_GT(file->editList()->range().end(), frames);
    EXPECT_TRUE(file->analyze(false));
    EXPECT_EQ(file->channelsList()->analysisState(), 1);
    EXPECT_FLOAT_EQ(file->channelsList()->channel(0)->max(), decodedPeak(0, 0, frames));
    // The measurements and searches stop at frames too.
    EXPECT_FLOAT_EQ(file->maximumFrom(0, kFrames, {0}), decodedPeak(0, 0, frames));
    // Each sample meets a threshold of 0, so the search finds its answer at the very end, where
    // running past the frame count would show.
    EXPECT_LE(file->endAtThreshold(0.0f), frames);
}

TEST_F(AnalysisPassCasesTest, AHeaderPromisingMoreFramesThanTheFileHoldsEndsTheWork)
{
    // The parsers refuse such headers; the model can still be told so.
    const std::shared_ptr<VLAudioFile> &longFile = file;
    // The model now claims 1100003 frames, of which 100003 can be read. The pass has to end when
    // no more data comes and still count as successful, with the peaks of what was read.
    longFile->setFrames(kFrames + 1000000);
    longFile->setUseThreadedPlayBufferLoading(false);
    EXPECT_TRUE(longFile->analyze(false));
    EXPECT_FLOAT_EQ(longFile->channelsList()->channel(1)->max(), decodedPeak(1, 0, kFrames));
    EXPECT_FLOAT_EQ(longFile->maximumFrom(0, longFile->frames(), {1}), decodedPeak(1, 0, kFrames));
    EXPECT_GT(longFile->pitchFrom(0, longFile->frames(), {0}), 0);
    EXPECT_GT(longFile->rmsFrom(0, longFile->frames(), {0}), 0.0f);
    // No sample reaches 2.0, so the search runs through to the end of the data. UINT32_MAX is the
    // answer for "not found", as 0 would be a valid frame.
    EXPECT_EQ(longFile->startAtThreshold(2.0f), UINT32_MAX);
}

TEST_F(AnalysisPassCasesTest, AnalysingWithWritingStoresTheRecordInTheEnabledCache)
{
    // Enabled and exclusive: the record goes to the cache, the file stays as it is.
    const QString enabled = QString::fromLatin1(VLWaveformCache::kEnabledKey);
    const QString exclusive = QString::fromLatin1(VLWaveformCache::kExclusiveKey);
    // These defaults are shared by the whole process. They are switched back right after the
    // analysis and before the first ASSERT, which could leave the test early and let later tests
    // write to the cache.
    VLDefaults::standardUserDefaults().setBool(true, enabled);
    VLDefaults::standardUserDefaults().setBool(true, exclusive);
    EXPECT_TRUE(file->analyze(true));
    VLDefaults::standardUserDefaults().setBool(false, enabled);
    VLDefaults::standardUserDefaults().setBool(false, exclusive);
    const QByteArray record = VLWaveformCache::entryForPath(s_made->path);
    ASSERT_FALSE(record.isEmpty());
    // Opening again reads the stored analysis back.
    auto list = VLChannelsList::createWithChannelCount(2);
    const auto parsed = VLAnalysisRecord::recordFromData(record);
    ASSERT_TRUE(parsed);
    // The byte order of the tables is worked out from the record itself and handed on, so the
    // values arrive the same whichever order it was stored in.
    VLAnalysisRecord::applyRecord(*list, *parsed, 0, VLAnalysisRecord::tablesAreBigEndian(*parsed));
    EXPECT_EQ(list->channel(1)->max(), file->channelsList()->channel(1)->max());
    EXPECT_EQ(list->channel(1)->clipped(), file->channelsList()->channel(1)->clipped());
    // The entry belongs to the path that the whole suite shares. If it stayed, tests that expect
    // an unanalysed file could be given this stored analysis.
    VLWaveformCache::removeEntryAtPath(s_made->path);
}

// ---------------------------------------------------------------------------------------
// Measurements

TEST(AnalysisMeasurementTest, TwoFullScaleSquareWavesHaveAnRMSOfRootTwo)
{
    ZARVO_REQUIRE_TOOL("sox");
    Signal square(2, std::vector<float>(44100));
    // Fifty frames at -1 and fifty at +1 make a period of 100. The square of each sample is 1, so
    // the expected figures need no reference script.
    for (uint32_t k = 0; k < 44100; ++k)
        square[0][k] = square[1][k] = (k / 50) % 2 ? 1.0f : -1.0f;
    // Floating point keeps +1.0 exact. In 16 bits it would become 32767/32768 and the maximum
    // would miss 1.
    const auto made = AnalysisTestFiles::makeFile(square, kRate, QStringLiteral("square.wav"),
                                                  {"-e", "floating-point", "-b", "32"});
    ASSERT_TRUE(made.file);
    VLAudioFile &file = *made.file;
    // Each frame contributes 1 + 1 = 2 and the sum is divided by the frames alone, which gives the
    // root of 2. One channel by itself gives 1.
    EXPECT_NEAR(file.rmsFrom(0, 44100, {0, 1}), std::sqrt(2.0f), 1e-6);
    EXPECT_NEAR(file.rmsOfRange(file.range(), {0}), 1.0f, 1e-6);
    EXPECT_EQ(file.maximumOfRange(file.range(), {0, 1}), 1.0f);
    // Channels beyond the count measure nothing; an empty range has no RMS.
    EXPECT_EQ(file.maximumFrom(0, 44100, {5}), 0.0f);
    EXPECT_EQ(file.rmsFrom(0, 44100, {5}), 0.0f);
    // No frames means a division by nothing, so the result is NaN and not 0, which would read as
    // silence. A start after the end is treated as an empty range.
    EXPECT_TRUE(std::isnan(file.rmsFrom(300, 300, {0})));
    EXPECT_TRUE(std::isnan(file.rmsFrom(400, 300, {0})));
    EXPECT_EQ(file.maximumFrom(300, 300, {0}), 0.0f);
    // Frames past the end do not count, but the divisor stays the range's frame count.
    EXPECT_NEAR(file.rmsFrom(0, 88200, {0}), std::sqrt(0.5f), 1e-6);
    // Ranges over all time end at the file rather than four billion frames on.
    EXPECT_EQ(file.maximumFrom(0, UINT32_MAX, {1}), 1.0f);
    EXPECT_EQ(file.pitchOfRange(VLRange::rangeWithAllTime(), {0}), file.pitchFrom(0, 44100, {0}));
    const auto stats = file.statisticsForRange(VLRange::rangeWithAllTime(), {0, 1});
    ASSERT_TRUE(stats);
    // The statistics report the range that was really measured: 44100 frames at 44100 per second
    // end at 1.0 s, although all time was asked for.
    EXPECT_DOUBLE_EQ(stats->value(QStringLiteral("End")).toDouble(), 1.0);
    EXPECT_EQ(stats->value(QString(QChar(3)) + QStringLiteral("RMS Power")).toList(), (QVariantList{1.0, 1.0}));
}

TEST(AnalysisMeasurementTest, LongSumsDoNotDrift)
{
    // A minute and a half of a constant 0.1: a float sum of squares drifts by percents here.
    const uint32_t frames = 44100 * 90;
    // The AIFF is put together byte by byte, so the samples have an exactly known value and sox is
    // not needed.
    const QString path = ZarvoTest::makeTempDir() + QStringLiteral("/dc.aif");
    QByteArray samples;
    samples.reserve(qsizetype(frames) * 2);
    for (uint32_t k = 0; k < frames; ++k)
        samples += IFFTestFiles::be16(3277);
    ZarvoTest::writeFile(path, IFFTestFiles::form(IFFTestFiles::comm(1, frames, 16, kRate) + IFFTestFiles::ssnd(samples)));
    const auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    file->setUseThreadedPlayBufferLoading(false);
    // The expected level is 3277/32768, about 0.100006. Once a float sum passes 32768 its steps
    // are 1/256, about 0.0039, so adding a square of 0.01 really adds 0.0117. The sum here reaches
    // about 39700, so it has to be kept in a wider type.
    const float level = 3277.0f / 32768.0f;
    EXPECT_FLOAT_EQ(file->rmsFrom(0, frames, {0}), level);
    const auto stats = file->statisticsForRange(file->range(), {0});
    ASSERT_TRUE(stats);
    EXPECT_FLOAT_EQ(stats->value(QString(QChar(3)) + QStringLiteral("RMS Power")).toList().value(0).toFloat(), level);
    EXPECT_FLOAT_EQ(stats->value(QString(QChar(8)) + QStringLiteral("DC Offset")).toList().value(0).toFloat(), level);
}

TEST(AnalysisMeasurementTest, TheLoudestSampleNeedsAPositiveTableEntry)
{
    // Builds the model up one stage at a time: no channels, then a channel whose table has no
    // length, then a table of zeros. None of them has a loudest sample, so each must return
    // nothing and not frame 0.
    auto file = VLAudioFile::audioFile();
    EXPECT_FALSE(file->maximumStatistics());
    file->setNumberOfChannels(1);
    auto list = VLChannelsList::createWithChannelCount(1);
    file->setChannelsList(list);
    EXPECT_FALSE(file->maximumStatistics());
    list->channel(0)->waveformForType(VLWaveform::MaxType)->setSampleLength(1024);
    EXPECT_FALSE(file->maximumStatistics()); // all entries 0
}

// ---------------------------------------------------------------------------------------
// Pitch

// Writes a one-second 16-bit AIFF of a tone at `note` (MIDI), pure or with strong second
// and third harmonics.
QString toneFile(const QString &dir, int note, uint32_t rate, bool harmonic)
{
    // Equal temperament with note 69 at 440 Hz: note 81 is 880 Hz and note 48 about 130.8 Hz.
    const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    QByteArray samples;
    for (uint32_t k = 0; k < rate; ++k) {
        const double t = 2 * std::numbers::pi * f * k / rate;
        // The three harmonics add up to at most 0.9, so the tone cannot clip and gain overtones
        // that are not meant to be there.
        const double x = harmonic ? 0.3 * std::sin(t) + 0.3 * std::sin(2 * t) + 0.3 * std::sin(3 * t) : 0.7 * std::sin(t);
        samples += IFFTestFiles::be16(int(std::lround(x * 32767)));
    }
    // The name carries all three parameters, so the files of one folder do not overwrite each
    // other, and a failure traced by its path shows which tone it was.
    const QString path = dir + QStringLiteral("/tone-%1-%2-%3.aif").arg(note).arg(rate).arg(harmonic);
    ZarvoTest::writeFile(path, IFFTestFiles::form(IFFTestFiles::comm(1, rate, 16, rate) + IFFTestFiles::ssnd(samples)));
    return path;
}

// numpy's rfft of each file's 4096-sample Hann-windowed blocks (the last one zero-filled),
// magnitudes summed, then the harmonic product spectrum and peak choice as the model
// describes them: one note per file.
const char *kPitchOracle = R"PY(
import sys, json, numpy as np, soundfile as sf
notes = []
for path in sys.argv[1:]:
    x, rate = sf.read(path, dtype='float32', always_2d=True)
    x = x[:, 0].astype(np.float64)
    N = 4096; n = N // 2
    w = 0.5 * (1 - np.cos(2 * np.pi * np.arange(N) / N))
    X = np.zeros(n)
    for p in range(0, len(x), N):
        b = np.zeros(N); seg = x[p:p + N]; b[:len(seg)] = seg
        X += np.abs(np.fft.rfft(b * w))[:n]
    A = np.ones(n); A[:n // 2] = (X[0:2 * (n // 2):2] + X[1:2 * (n // 2):2]) / 2
    B = np.ones(n); B[:n // 3] = (X[0:3 * (n // 3):3] + X[1:3 * (n // 3):3] + X[2:3 * (n // 3):3]) / 3
    X = X * A * B
    b1 = 5 + int(np.argmax(X[5:])); P = X[b1]
    if not P > 0:
        notes.append(0); continue
    Y = X.copy(); Y[b1] = 0
    b2 = 5 + int(np.argmax(Y[5:])); Q = Y[b2]
    b = b2 if (b2 > 0.4 * b1 and b2 < 0.6 * b1 and Q / P > 0.1) else b1
    f = rate / (2 * n) * b
    notes.append(int(np.round(12 * np.log2(f / 440))) + 69)
print(json.dumps(notes))
)PY";

// The model's pitch must equal the reference for each tone, even where that is not the note that
// was played. The true note is demanded only where the resolution of the transform allows it.
TEST(AnalysisPitchTest, TonesGiveTheNoteOfTheNumpyReference)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("pitch"));
    struct Tone {
        int note;
        uint32_t rate;
        bool harmonic;
        QString path;
    };
    std::vector<Tone> tones;
    // Three rates, thirteen notes from 48 to 96 and two shapes make 78 files.
    for (uint32_t rate : {44100u, 48000u, 96000u})
        for (int note = 48; note <= 96; note += 4)
            for (bool harmonic : {false, true})
                tones.push_back({note, rate, harmonic, toneFile(dir, note, rate, harmonic)});
    QStringList paths;
    for (const Tone &t : tones)
        paths << t.path;
    // One Python run handles all the files, which saves starting it 78 times. The notes come back
    // in the order of the paths, so index i refers to the same tone in both lists.
    const auto r = ZarvoTest::python(QString::fromUtf8(kPitchOracle), paths);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray expected = QJsonDocument::fromJson(r.out).array();
    ASSERT_EQ(expected.size(), qsizetype(tones.size()));
    for (size_t i = 0; i < tones.size(); ++i) {
        const Tone &t = tones[i];
        SCOPED_TRACE(t.path.toStdString());
        const auto file = VLAudioFile::createWithPath(t.path);
        ASSERT_TRUE(file);
        file->setUseThreadedPlayBufferLoading(false);
        const int32_t note = file->pitchFrom(0, file->frames(), {0});
        EXPECT_EQ(note, expected[qsizetype(i)].toInt());
        // Channel 3 does not exist in a mono file and must not change the result.
        EXPECT_EQ(file->pitchOfRange(file->range(), {0, 3}), float(note));
        // Where half a bin is well inside half a semitone a harmonic tone gives its note (a
        // pure tone has no harmonics for the product spectrum to find).
        const double f = 440.0 * std::pow(2.0, (t.note - 69) / 12.0);
        // A bin is rate / 4096 wide, 10.8 Hz at 44100, so a peak can lie up to 5.4 Hz off. Half a
        // semitone is about 2.9 percent of the frequency, and 0.8 leaves a margin. Of the notes
        // used, this admits those from 60 up at 44100 and 48000, and from 72 up at 96000.
        if (t.harmonic && 0.5 * t.rate / 4096.0 < f * (std::pow(2.0, 1.0 / 24.0) - 1.0) * 0.8) {
            EXPECT_EQ(note, t.note);
        }
    }
}

// A result of 0 stands for "no pitch". The search begins at bin 5, so silence, energy below that
// bin, and a spectrum with too few bins all have to end there.
TEST(AnalysisPitchTest, NothingAboveBinFourIsNoPitch)
{
    std::vector<float> spectrum(2048, 0.0f);
    EXPECT_EQ(VLAudioFile::pitchForFFT(spectrum.data(), 2048, 44100), 0);
    spectrum[2] = spectrum[3] = 100.0f; // energy only below bin 5
    EXPECT_EQ(VLAudioFile::pitchForFFT(spectrum.data(), 2048, 44100), 0);
    // Comparisons with NaN are false, so a test for "greater than 0" turns such a spectrum away,
    // while one for "not above 0" written the other way round would let it through.
    std::fill(spectrum.begin(), spectrum.end(), std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(VLAudioFile::pitchForFFT(spectrum.data(), 2048, 44100), 0);
    EXPECT_EQ(VLAudioFile::pitchForFFT(nullptr, 2048, 44100), 0);
    // Four bins leave nothing from bin 5 on, so the length has to be checked before the search
    // begins.
    EXPECT_EQ(VLAudioFile::pitchForFFT(spectrum.data(), 4, 44100), 0);

    // Silence and an empty range.
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("silence"));
    const QString path = dir + QStringLiteral("/silence.aif");
    ZarvoTest::writeFile(path, IFFTestFiles::form(IFFTestFiles::comm(1, 10000, 16, kRate) +
                                                  IFFTestFiles::ssnd(QByteArray(20000, '\0'))));
    const auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->pitchFrom(0, 10000, {0}), 0);
    EXPECT_EQ(file->pitchFrom(500, 500, {0}), 0);
    // The file has one channel, so channel 4 selects nothing and gives the same answer as silence.
    EXPECT_EQ(file->pitchFrom(0, 10000, {4}), 0);
}

TEST(AnalysisPitchTest, AnOctaveBelowTheStrongestPeakIsTheFundamental)
{
    // Peaks at bins 100 and 50 (Q / P = 0.5 after the product): the lower one is taken.
    std::vector<float> spectrum(2048, 0.001f);
    spectrum[100] = 10.0f;
    spectrum[50] = 8.0f;
    const double rate = 4096.0 * 4.0; // bin b is 4 b Hz: 50 -> 200 Hz
    const int32_t note = VLAudioFile::pitchForFFT(spectrum.data(), 2048, rate);
    // 200 Hz lies 13.65 semitones below 440 Hz, which rounds to -14 and gives note 55. Taking bin
    // 100, at 400 Hz, would give 67.
    EXPECT_EQ(note, int32_t(std::lround(12 * std::log2(200.0 / 440.0))) + 69);
}

// ---------------------------------------------------------------------------------------
// Pitch from several threads: FFT plans made at once, identical answers

TEST(AnalysisPitchThreadsTest, PitchesFromSeveralThreadsAgree)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("pitchthreads"));
    const QString path = toneFile(dir, 69, 44100, true);
    constexpr int kThreads = 4;
    // The -1 stays in place if a thread cannot open its file, and then fails the comparison at the
    // end. The threads themselves make no assertions.
    std::vector<int32_t> fromFile(kThreads, -1), fromSpectrum(kThreads, -1);
    std::vector<float> spectrum(2048);
    // A fixed, uneven spectrum with values from 1 to 101 and one strong peak at bin 300. It is the
    // same on each run, and a mix-up between threads would be likely to change the note.
    for (size_t k = 0; k < spectrum.size(); ++k)
        spectrum[k] = 1.0f + float((k * 7919) % 101) + (k == 300 ? 1000.0f : 0.0f);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread opens its own model, so what they share is the file on disk and whatever
            // the library keeps for the whole process, such as its FFT plans.
            const auto file = VLAudioFile::createWithPath(path);
            if (file) {
                file->setUseThreadedPlayBufferLoading(false);
                // Each thread writes its own element of a vector that is not resized meanwhile, so
                // no lock is needed.
                fromFile[size_t(t)] = file->pitchFrom(0, file->frames(), {0});
            }
            // The spectrum is passed by a pointer to writable memory, so each thread works on a
            // copy and the common one is only read.
            std::vector<float> copy = spectrum;
            fromSpectrum[size_t(t)] = VLAudioFile::pitchForFFT(copy.data(), 2048, 44100);
        });
    // The threads hold references to the locals of this test, so they must be finished before the
    // results are read and before the function returns.
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        // The file's tone is A at 440 Hz, so its note is known to be 69. For the made-up spectrum
        // no particular note is expected, only that the threads agree.
        EXPECT_EQ(fromFile[size_t(t)], 69) << "thread " << t;
        EXPECT_EQ(fromSpectrum[size_t(t)], fromSpectrum[0]) << "thread " << t;
    }
}

} // namespace
