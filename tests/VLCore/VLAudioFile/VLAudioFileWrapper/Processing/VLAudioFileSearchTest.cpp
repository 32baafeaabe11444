/*
 * Checks the searches of VLAudioFile (levels, zero crossings, threshold ranges, energy onsets)
 * against an independent numpy script and against small signals whose answers can be worked out by
 * hand. In the fixture tests, queries are gathered into one JSON list, the script answers them in
 * one run, and the results are read back by a running index, so the loops that ask and the loops
 * that compare must nest in the same order. Positions are counted in frames: peak tables work in
 * entries of 256 frames, onsets in blocks of 512, and an end is one past the last matching frame.
 */
#include "AnalysisTestFiles.h"
#include "IFFTestFiles.h"
#include "VLAudioFile.h"
#include "VLChannelsList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using AnalysisTestFiles::Signal;

constexpr uint32_t kRate = 44100;
// Not a multiple of 256 or 512, so the last table entry and the last energy block are partial:
// 66000 = 257 * 256 + 208, which makes 258 entries, the last one covering 208 frames.
constexpr uint32_t kFrames = 66000;

// Channel 0: quiet noise, a burst, a decay, a stretch held above 0 by a DC offset; channel
// 1: quiet noise and one loud stretch of its own.
Signal searchSignal()
{
    // The fixed seed repeats the sequence on each run. Both channels draw from the one generator,
    // channel 0 first, so an added or removed draw shifts all the noise after it.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.002f, 0.002f);
    Signal s(2, std::vector<float>(kFrames));
    for (uint32_t k = 0; k < kFrames; ++k) {
        const double t = 2 * std::numbers::pi * k / kRate;
        float x = noise(rng);
        if (k >= 10000 && k < 14000)
            x += float(0.8 * std::sin(330 * t));
        // The level falls by a factor e every 4000 frames, from 0.7 to about 0.26 at frame 24000
        // and 0.013 at the end, so different thresholds leave the decay at different frames.
        if (k >= 20000 && k < 36000)
            x += float(0.7 * std::exp(-(k - 20000.0) / 4000.0) * std::sin(550 * t));
        // Assigned, not added: the samples stay between 0.05 and 0.45, so channel 0 has no zero
        // crossing inside this stretch and a search started there has to walk out of it.
        if (k >= 40000 && k < 45000)
            x = float(0.25 + 0.2 * std::sin(440 * t));
        s[0][k] = x;
        // The peak of about 0.95 is above anything in channel 0, which stays near 0.8. Levels 0.9
        // and 0.94 are therefore reached in this channel only.
        s[1][k] = noise(rng) + (k >= 50000 && k < 50300 ? float(0.95 * std::sin(1000 * t)) : 0.0f);
    }
    return s;
}

// The searches as the model's text describes them, on the decoded samples, with numpy:
// levels by sample scan, zero crossings sample by sample, ranges over numpy's peak table,
// onsets by broadband energy. Arguments: planar file, channels, frames, rate, and a JSON
// list of queries; the answer is the list of results.
const char *kSearchOracle = R"PY(
import sys, json, math, numpy as np
path, C, N, rate = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
queries = json.loads(sys.argv[5])
x = np.fromfile(path, dtype='<f4').reshape(C, N)
NONE = 2 ** 32 - 1
def start(a, chans):
    if a != a: return NONE
    if a <= 0: return 0
    hits = [int(np.argmax(np.abs(x[c]) >= a)) for c in chans if np.any(np.abs(x[c]) >= a)]
    return min(hits) if hits else NONE
def end(a, chans):
    if a != a: return 0
    if a <= 0: return N
    hits = [N - int(np.argmax(np.abs(x[c][::-1]) >= a)) for c in chans if np.any(np.abs(x[c]) >= a)]
    return max(hits) if hits else 0
def sample(g, c):
    return float(x[c][g]) if 0 <= g < N else 0.0
def ends(v): return not (v > 0 or v < 0)
def nxt(f, chans):
    if f >= N - 1: return N
    pos = [sample(f, c) > 0 for c in chans]
    for g in range(f + 1, N):
        for k, c in enumerate(chans):
            v = sample(g, c)
            if ends(v) or (v > 0) != pos[k]:
                return N if g == N - 1 else g
    return N
def prev(f, chans):
    if f < 1: return 0
    s = f - 1 if f == N else f
    pos = [sample(s, c) > 0 for c in chans]
    for g in range(s - 1, -1, -1):
        for k, c in enumerate(chans):
            v = sample(g, c)
            if ends(v) or (v > 0) != pos[k]:
                return g + 1 if g >= 1 else 0
    return 0
def nearest(f, chans):
    p, n = prev(f, chans), nxt(f, chans)
    return p if f - p < n - f else n
nE = (N + 255) // 256
table = np.abs(np.pad(x, ((0, 0), (0, nE * 256 - N)))).reshape(C, nE, 256).max(axis=2).max(axis=0)
def ranges(A, R, I, z, F, T):
    hold = math.floor(float(np.float32(rate) * np.float32(I)))
    snap = (lambda f: nearest(f, list(range(C)))) if z else (lambda f: f)
    out, opened, rel, rs = [], None, False, 0
    for e in range(F // 256, (T + 255) // 256):
        m = float(table[e])
        if opened is None:
            if m >= np.float32(A): opened, rel = snap(256 * e), False
            continue
        if not rel:
            if not m <= np.float32(R): continue
            rel, rs = True, e
        if m > np.float32(A): rel = False
        elif (e - rs) * 256 >= hold:
            stop = min(snap(256 * e), N)
            if stop > opened: out.append([opened, stop])
            opened = None
    if opened is not None and N > opened: out.append([opened, N])
    return out
def energy(s, z):
    ratio, prevE, last, out, p = 20 - 18.5 * s, 0.0, None, [], 0
    while p < N:
        b = x[:, p:p + 512].astype(np.float64)
        E = float(np.sum(b * b))
        rise = E / prevE > ratio if prevE > 0 else E > 0
        prevE = E
        if rise and (last is None or p > last + 0.075 * rate):
            at = nearest(p, list(range(C))) if z else p
            if at < N and (not out or at > last):
                out.append(at); last = at; p = max(p, at)
        p += 512
    return out
res = []
for q in queries:
    k = q[0]
    if k == "start": res.append(start(q[1], q[2]))
    elif k == "end": res.append(end(q[1], q[2]))
    elif k == "next": res.append(nxt(q[1], q[2]))
    elif k == "previous": res.append(prev(q[1], q[2]))
    elif k == "nearest": res.append(nearest(q[1], q[2]))
    elif k == "ranges": res.append(ranges(*q[1:]))
    elif k == "energy": res.append(energy(*q[1:]))
print(json.dumps(res))
)PY";

// Returns one answer per query, in query order. The script adds nothing for a kind it doesn't
// know, and failed or unreadable output parses to an empty array, so callers compare the sizes
// before they index the result. The samples need at least one channel, as decoded[0] gives the
// frame count.
QJsonArray askOracle(const Signal &decoded, const QJsonArray &queries)
{
    const QString path = AnalysisTestFiles::writePlanar(decoded);
    const auto r = ZarvoTest::python(QString::fromUtf8(kSearchOracle),
                                     {path, QString::number(decoded.size()), QString::number(decoded[0].size()),
                                      QString::number(kRate),
                                      QString::fromUtf8(QJsonDocument(queries).toJson(QJsonDocument::Compact))});
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function's
    // return type does not allow.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).array();
}

// The channels of the two-channel test file in the set (the model ignores the others).
QJsonArray channelList(const VLIndexSet &set)
{
    // The script indexes its sample array directly, so channel 9 would raise an error there; {1,
    // 9} goes out as [1].
    QJsonArray a;
    for (uint32_t c : set)
        if (c < 2)
            a.append(int(c));
    return a;
}

// Gives the two shapes the script prints: a flat list of starts for onsets, or [start, end] pairs
// for ranges, so that whole arrays can be compared at once.
QJsonArray framesOf(const std::vector<VLRange> &ranges, bool points)
{
    QJsonArray a;
    for (const VLRange &r : ranges) {
        if (points)
            a.append(qint64(r.sampleStart()));
        else
            a.append(QJsonArray{qint64(r.sampleStart()), qint64(r.sampleEnd())});
    }
    return a;
}

// The sound file is made once for the suite, while each test opens its own VLAudioFile on it. The
// level test depends on that: it first asserts that no peak table exists, and another test makes
// tables and overwrites their entries.
class SearchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without sox the pointer stays null; SetUp asks for the tool before it looks at the
        // pointer.
        if (!ZarvoTest::missingPrograms({QStringLiteral("sox")}).empty())
            return;
        s_made = new AnalysisTestFiles::MadeFile(AnalysisTestFiles::makeFile(
            searchSignal(), kRate, QStringLiteral("search.wav"), {"-e", "floating-point", "-b", "32"}));
    }
    static void TearDownTestSuite()
    {
        delete s_made;
        // The suite may be set up again in the same process (repeated runs), and set-up can return
        // before assigning, so the pointer must not keep the deleted address.
        s_made = nullptr;
    }
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("sox");
        ZARVO_REQUIRE_PYTHON_MODULE("numpy");
        ASSERT_TRUE(s_made && s_made->file);
        // The tests and the script both address channel 1 by index. A fatal failure in SetUp keeps
        // the test body from running.
        ASSERT_EQ(s_made->decoded.size(), 2u);
        file = VLAudioFile::createWithPath(s_made->path);
        ASSERT_TRUE(file);
        file->setUseThreadedPlayBufferLoading(false);
    }
    static AnalysisTestFiles::MadeFile *s_made;
    std::shared_ptr<VLAudioFile> file;
};
AnalysisTestFiles::MadeFile *SearchTest::s_made = nullptr;

TEST_F(SearchTest, LevelsMatchTheReferenceByTablesAndBySampleScan)
{
    // Levels at or below 0 match every frame (start 0, end 66000). 0.003 lies just above the
    // noise, and 1.5 is reached nowhere (start 2^32 - 1, end 0). At 0.5, channel 0 starts at frame
    // 10000 itself: the burst's sine enters in mid-cycle, at about -0.70.
    const std::vector<float> levels = {-1.0f, 0.0f, 0.003f, 0.05f, 0.3f, 0.5f, 0.79f, 0.9f, 0.94f, 1.5f};
    // With several channels the start is the earliest and the end the latest over the set. {1, 9}
    // names a channel the file lacks and must answer like {1}.
    const std::vector<VLIndexSet> sets = {{0}, {1}, {0, 1}, {1, 9}};
    QJsonArray queries;
    for (float level : levels)
        for (const VLIndexSet &set : sets) {
            queries.append(QJsonArray{QStringLiteral("start"), double(level), channelList(set)});
            queries.append(QJsonArray{QStringLiteral("end"), double(level), channelList(set)});
        }
    // Asked once for both passes below: the table search and the sample scan must give identical
    // frames, not merely close ones.
    const QJsonArray expected = askOracle(s_made->decoded, queries);
    ASSERT_EQ(expected.size(), queries.size());

    // First without tables (sample scans), then with them (one block per channel read).
    for (bool tables : {false, true}) {
        SCOPED_TRACE(tables ? "tables" : "sample scan");
        if (tables) {
            ASSERT_TRUE(file->analyze(false));
        }
        // Pins down which path the pass exercises. If tables existed in the first pass, the sample
        // scan would go untested. The && keeps the entry count from being read when there is no
        // such waveform.
        ASSERT_EQ(file->channelsList()->hasWaveformsOfType(VLWaveform::MaxType) &&
                      file->channelsList()->channel(0)->waveformForType(VLWaveform::MaxType)->numberOfEntries() > 0,
                  tables);
        // Restarts for each pass. Each level and set takes two answers, start then end: level
        // 0.003 (index 2) with set {1} (index 1) reads answers 2 * (2 * 4 + 1) = 18 and 19.
        qsizetype i = 0;
        for (float level : levels)
            for (const VLIndexSet &set : sets) {
                SCOPED_TRACE("level " + std::to_string(level) + ", channels " + std::to_string(set.size()));
                EXPECT_EQ(qint64(file->startAtThreshold(level, set)), expected[i++].toInteger());
                EXPECT_EQ(qint64(file->endAtThreshold(level, set)), expected[i++].toInteger());
            }
        // The level reached only in channel 1 is found by the all-channel forms.
        EXPECT_EQ(file->startAtThreshold(0.94f), file->startAtThreshold(0.94f, {1}));
        EXPECT_EQ(file->startAtThreshold(0.94f, {0}), UINT32_MAX);
        // The time form has no special value for "not found": it divides the frame marker by the
        // rate, giving about 97391.5 seconds.
        EXPECT_DOUBLE_EQ(file->firstPositionOverThreshold(1.5f), double(UINT32_MAX) / kRate);
        EXPECT_DOUBLE_EQ(file->lastPositionOverThreshold(0.0f), double(kFrames) / kRate);
        // No comparison with NaN holds, so it must answer like a level that is never reached.
        EXPECT_EQ(file->startAtThreshold(std::nanf("")), UINT32_MAX);
        EXPECT_EQ(file->endAtThreshold(std::nanf("")), 0u);
    }
}

TEST_F(SearchTest, AStaleTableEntryPassesTheSearchOn)
{
    ASSERT_TRUE(file->analyze(false));
    // Entry 2 claims a level its frames do not hold; the search moves on to the burst.
    const auto table = file->channelsList()->channel(0)->waveformForType(VLWaveform::MaxType);
    // At 256 frames an entry, this one covers frames 512 to 767, which hold only noise up to
    // 0.002. A search that trusted the table would answer there.
    table->entries()[2] = 0.9f;
    // The same trap for the backward search, which meets the last entry first.
    table->entries()[table->numberOfEntries() - 1] = 0.9f;
    // Channel 1 reaches 0.7 only after frame 50000, so adding it must not change the earliest
    // start.
    EXPECT_EQ(file->startAtThreshold(0.7f, {0}), file->startAtThreshold(0.7f, {1, 0}));
    EXPECT_GE(file->startAtThreshold(0.7f, {0}), 10000u);
    // The bound is the end of the decay; an answer taken from the false last entry would lie near
    // 66000.
    EXPECT_LE(file->endAtThreshold(0.7f, {0}), 36000u);
}

TEST_F(SearchTest, ZeroCrossingsMatchTheReference)
{
    // Covers both borders, positions outside the file, and places inside each part of the signal.
    // Samples outside the file read as 0, and a zero counts as a crossing, so the next crossing
    // after -3 is -2. From 65999 or 66000 the next is the frame count, and from 0 or below the
    // previous is 0.
    const std::vector<int32_t> frames = {-3, 0, 1, 2, 5000, 10050, 12345, 20010, 30000, 40010, 42000, 50100,
                                         int32_t(kFrames) - 2, int32_t(kFrames) - 1, int32_t(kFrames)};
    // In {0, 1} a change of sign in either channel ends the search: from 42000 channel 0 alone has
    // to leave its offset stretch, but with channel 1 the noise ends it much sooner.
    const std::vector<VLIndexSet> sets = {{0}, {1}, {0, 1}};
    QJsonArray queries;
    for (int32_t f : frames)
        for (const VLIndexSet &set : sets)
            for (const char *kind : {"next", "previous", "nearest"})
                queries.append(QJsonArray{QLatin1String(kind), f, channelList(set)});
    const QJsonArray expected = askOracle(s_made->decoded, queries);
    ASSERT_EQ(expected.size(), queries.size());
    // Three answers per frame and set, in the order next, previous, nearest, as queued above.
    qsizetype i = 0;
    for (int32_t f : frames)
        for (const VLIndexSet &set : sets) {
            SCOPED_TRACE("frame " + std::to_string(f) + ", channels " + std::to_string(set.size()));
            EXPECT_EQ(file->nextZeroCross(f, set), expected[i++].toInteger());
            EXPECT_EQ(file->previousZeroCross(f, set), expected[i++].toInteger());
            EXPECT_EQ(file->nearestZeroCross(f, set), expected[i++].toInteger());
        }
    // The time forms go through the nearest frame.
    const double t = 12345.4 / kRate;
    // 12345.4 rounds to frame 12345, so the time form must agree with the frame form there.
    EXPECT_DOUBLE_EQ(file->positionOfZeroCrossingAfter(t), double(file->nextZeroCross(12345)) / kRate);
    EXPECT_DOUBLE_EQ(file->positionOfZeroCrossingBefore(t), double(file->previousZeroCross(12345)) / kRate);
    const double before = file->positionOfZeroCrossingBefore(t), after = file->positionOfZeroCrossingAfter(t);
    // The distances are measured from t itself, 0.4 frame past 12345. On a tie the later crossing
    // wins, as in the script's nearest.
    EXPECT_DOUBLE_EQ(file->positionOfZeroCrossingNearestTo(t), t - before < after - t ? before : after);
}

TEST_F(SearchTest, ThresholdRangesAndOnsetsMatchTheReference)
{
    // The members follow the parameter order of the script's ranges function, which receives the
    // query's values by position.
    struct RangeCase {
        float attack, release, interval;
        bool zeroCross;
        uint32_t from, to;
    };
    // The hold is the interval times the rate in float arithmetic, rounded down: 0.01f gives 441,
    // where a double product of 440.99999 would give 440. With hold 0 a range closes on the entry
    // that reaches the release: attack 0.9 opens at entry 195 (49920) and closes at entry 197
    // (50432). A span from 11000 begins at the entry containing it, so its first range starts at
    // 10752.
    const std::vector<RangeCase> cases = {
        {0.5f, 0.1f, 0.01f, false, 0, kFrames},   {0.5f, 0.1f, 0.01f, true, 0, kFrames},
        {0.3f, 0.2f, 0.05f, false, 0, kFrames},   {0.05f, 0.01f, 0.002f, true, 0, kFrames},
        {0.5f, 0.1f, 0.01f, false, 11000, 30000}, {0.9f, 0.5f, 0.0f, false, 0, kFrames},
        {0.0f, 0.0f, 0.0f, false, 0, 3000},
    };
    // In the script a block is an onset when its energy exceeds the previous block's by the factor
    // 20 - 18.5 * sensitivity: 1.5 at 1.0, 10.75 at 0.5. Another onset must lie more than 75 ms
    // (3307.5 frames) after the last.
    const std::vector<std::pair<double, bool>> onsets = {{1.0, false}, {1.0, true}, {0.5, false}, {0.95, true}};
    QJsonArray queries;
    for (const RangeCase &c : cases)
        queries.append(QJsonArray{QStringLiteral("ranges"), double(c.attack), double(c.release), double(c.interval),
                                  c.zeroCross, qint64(c.from), qint64(c.to)});
    for (const auto &[sensitivity, zeroCross] : onsets)
        queries.append(QJsonArray{QStringLiteral("energy"), sensitivity, zeroCross});
    const QJsonArray expected = askOracle(s_made->decoded, queries);
    ASSERT_EQ(expected.size(), queries.size());

    // The tables are made by analysing first.
    qsizetype i = 0;
    for (const RangeCase &c : cases) {
        SCOPED_TRACE("case " + std::to_string(i));
        const auto ranges = file->thresholdArrayAtAttackThreshold(c.attack, c.release, c.interval, c.zeroCross,
                                                                  c.from, c.to);
        EXPECT_EQ(framesOf(ranges, false), expected[i++].toArray());
        // The JSON comparison covers frames only, so the rate is checked apart.
        for (const VLRange &r : ranges)
            EXPECT_EQ(r.rate(), double(kRate));
    }
    for (const auto &[sensitivity, zeroCross] : onsets) {
        SCOPED_TRACE("onsets " + std::to_string(sensitivity) + (zeroCross ? " snapped" : ""));
        const QVariantMap instructions = {{QStringLiteral("sensitivity"), sensitivity},
                                          {QStringLiteral("atZeroCross"), zeroCross}};
        const auto points = file->rangesForEnergyWithInstructions(instructions);
        EXPECT_EQ(framesOf(points, true), expected[i++].toArray());
        // An onset is returned as a range of no length; only its start carries information.
        for (const VLRange &r : points)
            EXPECT_EQ(r.sampleLength(), 0u);
    }
}

// ---------------------------------------------------------------------------------------
// Cases built by hand: the threshold-range example, clicks, silence

// A mono 16-bit AIFF of the samples, opened.
std::shared_ptr<VLAudioFile> monoFile(const std::vector<float> &samples, const QString &name)
{
    QByteArray bytes;
    // Full scale is clamped to 32767 / 32768, as 1.0 * 32768 does not fit a signed 16-bit sample.
    // Levels land on the nearest step: 0.8 is stored as 26214 / 32768, slightly under 0.8.
    for (float x : samples)
        bytes += IFFTestFiles::be16(int(std::lround(std::clamp(x, -1.0f, 32767.0f / 32768.0f) * 32768.0f)));
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("search")) + QLatin1Char('/') + name;
    ZarvoTest::writeFile(path, IFFTestFiles::form(IFFTestFiles::comm(1, uint32_t(samples.size()), 16, kRate) +
                                                  IFFTestFiles::ssnd(bytes)));
    auto file = VLAudioFile::createWithPath(path);
    if (file)
        file->setUseThreadedPlayBufferLoading(false);
    // Null when the file could not be opened; callers assert on it before use.
    return file;
}

// Alternating signs at `level` over [from, to).
void fill(std::vector<float> &x, uint32_t from, uint32_t to, float level)
{
    // The sign follows the absolute frame number, so neighbouring stretches keep alternating.
    // Every frame has the same magnitude, so a table entry wholly inside the stretch peaks at
    // exactly that level.
    for (uint32_t k = from; k < to; ++k)
        x[k] = k % 2 ? -level : level;
}

// Positive samples throughout (no zero crossing), 0.9 over [from, to).
std::vector<float> positiveBurst(uint32_t frames, uint32_t from, uint32_t to)
{
    // 0.001 is stored as 33 / 32768 in 16 bits, still above 0, so writing the file creates no zero
    // crossing.
    std::vector<float> x(frames, 0.001f);
    std::fill(x.begin() + from, x.begin() + to, 0.9f);
    return x;
}

TEST(SearchCasesTest, ThresholdRangesCloseAfterTheHoldAndIgnoreADipAboveTheRelease)
{
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, float>> steps; // from frame, level (until the next step)
        uint32_t from, to;
        std::vector<std::pair<uint32_t, uint32_t>> expected;
    };
    // 100 whole table entries. The steps below start on entry borders too, so the expected edges
    // are exact: 2560 is entry 10 and 10240 is entry 40.
    const uint32_t frames = 25600;
    // The release level is written as 3276 / 32768 because 0.1 would round to 3277 / 32768, just
    // above the 0.1 release, and start none. The 0.3 dip lies between release and attack, so it
    // changes nothing. The 0.05 dip fills entry 20 only; entry 21 is back over the attack before
    // the 441-frame hold has passed. The span to 5000 scans entries 0 to 19 and leaves the burst
    // open.
    const std::vector<Case> cases = {
        // The release starts at entry 40 and the hold of 441 frames ends two entries on.
        {"a burst falling to silence", {{2560, 0.8f}, {10240, 0.0f}}, 0, frames, {{2560, 42 * 256}}},
        {"a burst falling to the release level", {{2560, 0.8f}, {10240, 3276.0f / 32768.0f}}, 0, frames, {{2560, 42 * 256}}},
        {"a dip to 0.3 starts no release",
         {{2560, 0.8f}, {5120, 0.3f}, {6400, 0.8f}, {10240, 0.0f}},
         0,
         frames,
         {{2560, 42 * 256}}},
        {"a short dip under the release is cancelled by the level coming back",
         {{2560, 0.8f}, {5120, 0.05f}, {5376, 0.8f}, {10240, 0.0f}},
         0,
         frames,
         {{2560, 42 * 256}}},
        {"a burst still open at the end of the file", {{20480, 0.8f}}, 0, frames, {{20480, frames}}},
        {"a span ending inside the burst ends the range at the file's end",
         {{2560, 0.8f}, {10240, 0.0f}},
         0,
         5000,
         {{2560, frames}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x(frames, 0.0f);
        // A step lasts until the next one starts, the last until the end of the file.
        for (size_t s = 0; s < c.steps.size(); ++s)
            fill(x, c.steps[s].first, s + 1 < c.steps.size() ? c.steps[s + 1].first : frames, c.steps[s].second);
        const auto file = monoFile(x, QStringLiteral("ranges.aif"));
        ASSERT_TRUE(file);
        const auto ranges = file->thresholdArrayAtAttackThreshold(0.5f, 0.1f, 0.01f, false, c.from, c.to);
        // Fatal, because the loop below indexes the expected list by the returned count.
        ASSERT_EQ(ranges.size(), c.expected.size());
        for (size_t r = 0; r < ranges.size(); ++r) {
            EXPECT_EQ(ranges[r].sampleStart(), c.expected[r].first);
            EXPECT_EQ(ranges[r].sampleEnd(), c.expected[r].second);
        }
    }
}

TEST(SearchCasesTest, AThresholdRangeThatSnappingEmptiesIsDropped)
{
    // A short burst inside one run of positive samples: both edges snap to the same place.
    const auto file = monoFile(positiveBurst(8192, 1024, 1280), QStringLiteral("positive.aif"));
    // Unsnapped, the range runs from 1024 to 1536: the release starts at entry 5 and the 44-frame
    // hold is over by entry 6. With no crossing, the candidates for snapping are 0 and 8192, and
    // both edges are nearer to 0, which leaves an empty range.
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->thresholdArrayAtAttackThreshold(0.5f, 0.1f, 0.001f, true).empty());
    EXPECT_EQ(file->thresholdArrayAtAttackThreshold(0.5f, 0.1f, 0.001f, false).size(), 1u);
}

TEST(SearchCasesTest, ClicksAreFoundByBothEnergyForms)
{
    // Quiet noise with three clicks, each a few hundred frames of loud samples.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.001f, 0.001f);
    std::vector<float> x(kRate);
    for (float &v : x)
        v = noise(rng);
    // Multiples of 512 (blocks 10, 40 and 70), so an onset reported at its block's start is the
    // click's exact frame. They lie 15360 frames apart, well beyond the minimum gap between
    // onsets.
    const std::vector<uint32_t> clicks = {5120, 20480, 35840};
    for (uint32_t c : clicks)
        for (uint32_t k = c; k < c + 300; ++k)
            x[k] = (k % 8 < 4 ? 0.8f : -0.8f) * std::exp(-float(k - c) / 100.0f);
    const auto file = monoFile(x, QStringLiteral("clicks.aif"));
    ASSERT_TRUE(file);
    // The first block rises from nothing, so the file's start is an onset too.
    // (At high sensitivity the low band's noise, a few cycles per block, rises and falls
    // by more than its ratio on its own.)
    const QVariantMap instructions = {{QStringLiteral("sensitivity"), 0.5}};
    for (const auto &points : {file->rangesForEnergyWithInstructions(instructions),
                               file->rangesForEnergyBandsWithInstructions(instructions)}) {
        // Three clicks and the start of the file.
        ASSERT_EQ(points.size(), clicks.size() + 1);
        EXPECT_EQ(points[0].sampleStart(), 0u);
        for (size_t i = 0; i < clicks.size(); ++i)
            EXPECT_EQ(points[i + 1].sampleStart(), clicks[i]);
    }
    // A range limits the search (its first block rising from nothing).
    const QVariantMap later = {{QStringLiteral("range"), VLRange::rangeWithSampleStart(10240, 20000, kRate).toVariant()}};
    // The range is a start and a length: frames 10240 to 30240, which hold the click at 20480 but
    // not those at 5120 and 35840.
    const auto points = file->rangesForEnergyWithInstructions(later);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].sampleStart(), 10240u);
    EXPECT_EQ(points[1].sampleStart(), clicks[1]);
}

TEST(SearchCasesTest, SilenceAndFilesWithoutZeroCrossingsEndEverySearch)
{
    // No sign change anywhere: snapping must not hold an onset scan in place.
    const auto positive = monoFile(positiveBurst(44100, 10240, 12000), QStringLiteral("dc.aif"));
    ASSERT_TRUE(positive);
    const QVariantMap snapped = {{QStringLiteral("atZeroCross"), true}};
    const auto points = positive->rangesForEnergyWithInstructions(snapped);
    // With no crossings, a rise at 10240 snaps back to 0, nearer than 44100, where an onset may
    // already stand. Starts must still increase strictly, with no repeats. A list of one point or
    // none passes, so here it also matters that the call returns at all.
    for (size_t i = 1; i < points.size(); ++i)
        EXPECT_GT(points[i].sampleStart(), points[i - 1].sampleStart());
    const auto bands = positive->rangesForEnergyBandsWithInstructions(snapped);
    for (size_t i = 1; i < bands.size(); ++i)
        EXPECT_GT(bands[i].sampleStart(), bands[i - 1].sampleStart());
    // Without a crossing the searches return the file's borders: the frame count going forward, 0
    // going back.
    EXPECT_EQ(positive->nextZeroCross(5), 44100);
    EXPECT_EQ(positive->previousZeroCross(30000), 0);

    const auto silent = monoFile(std::vector<float>(4096, 0.0f), QStringLiteral("silent.aif"));
    ASSERT_TRUE(silent);
    // Energy 0 is no rise over nothing, so unlike the noisy click file, silence has no onset at
    // frame 0.
    EXPECT_TRUE(silent->rangesForEnergyWithInstructions({}).empty());
    EXPECT_TRUE(silent->rangesForEnergyBandsWithInstructions({}).empty());
    EXPECT_TRUE(silent->rangesForThresholdsWithInstructions({{QStringLiteral("attack"), 0.1}}).empty());
    EXPECT_EQ(silent->startAtThreshold(0.1f), UINT32_MAX);
    EXPECT_EQ(silent->endAtThreshold(0.1f), 0u);
    // Level 0 matches every frame, silence included.
    EXPECT_EQ(silent->startAtThreshold(0.0f), 0u);
    EXPECT_EQ(silent->endAtThreshold(0.0f), 4096u);
}

TEST(SearchCasesTest, TheThresholdInstructionsUseSensitivityInPlaceOfTheLevels)
{
    std::vector<float> x(25600, 0.0f);
    // The loud stretch covers entries 10 to 39 and the quiet one entries 60 to 69, so both starts
    // can be checked exactly.
    fill(x, 2560, 10240, 0.8f);
    fill(x, 15360, 17920, 0.01f); // -40 dB: above the attack at sensitivity 1 (-60 dB)
    const auto file = monoFile(x, QStringLiteral("instructions.aif"));
    ASSERT_TRUE(file);
    // Levels given: attack 0.5 finds the burst only; the hold is rounded to whole entries.
    const auto levels = file->rangesForThresholdsWithInstructions(
        {{QStringLiteral("attack"), 0.5}, {QStringLiteral("release"), 0.1}, {QStringLiteral("interval"), 0.01}});
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].sampleStart(), 2560u);
    EXPECT_EQ(levels[0].sampleEnd(), 42u * 256); // hold round(441 / 256) = 2 entries
    // At full sensitivity the quiet stretch becomes a second range, and the release must lie low
    // enough on the scale for the silence between to close the first.
    const auto sensitive = file->rangesForThresholdsWithInstructions({{QStringLiteral("sensitivity"), 1.0}});
    ASSERT_EQ(sensitive.size(), 2u);
    EXPECT_EQ(sensitive[1].sampleStart(), 15360u);
    // At the other end of the scale the quiet stretch drops out, while the 0.8 burst still counts.
    const auto deaf = file->rangesForThresholdsWithInstructions({{QStringLiteral("sensitivity"), 0.0}});
    EXPECT_EQ(deaf.size(), 1u);
}

} // namespace
