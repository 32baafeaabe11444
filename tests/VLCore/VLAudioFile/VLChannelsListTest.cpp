/*
 * Feeds planar audio buffers through a channels list and compares what the pass leaves (peak, its
 * frame, RMS, clip count, waveform tables and the sign-based difference) with numpy, with
 * hand-computed values and between the SSE2 and AVX2 kernels. A pass is always beginAnalysis(),
 * then buffers, then endAnalysis(), and the results are read after that. Other tests cover the
 * storage of the tables (growth, mapping, lazy copying, byte order), operations on the list,
 * layouts and default names. The last group archives a list as an analysis record and reads it
 * back, including damaged records and split file sets.
 */
#include "VLChannelsList.h"

#include "VLAudioBuffer.h"
#include "VLAudioFilename.h"
#include "VLBase.h"
#include "VLByteOrder.h"
#include "VLProcessorFeatures.h"
#include "VLPropertyList.h"
#include "VLTypedStream.h"
#include "VLValue.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {


// ---------------------------------------------------------------------------------------
// Helpers

// Planar samples: signal[c][k].
using Signal = std::vector<std::vector<float>>;

// The fixed seed gives the same samples on each run. With the default amplitude of 0.5 no sample
// comes near full scale, so clips appear just where a test puts them.
Signal noise(uint32_t channels, uint32_t frames, uint32_t seed, float amplitude = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    Signal s(channels, std::vector<float>(frames));
    for (auto &ch : s)
        for (float &x : ch)
            x = d(rng);
    return s;
}

// Feeds the signal in consecutive buffers of the given sizes, placed at their frames
// (or unplaced: range length 0).
void feed(VLChannelsList &list, const Signal &signal, const std::vector<uint32_t> &sizes, bool placed = true)
{
    const uint32_t channels = uint32_t(signal.size());
    // One buffer, large enough for the longest piece, is reused for all pieces. The list of sizes
    // must not be empty, and its sum must not exceed the length of the signal.
    const uint32_t capacity = *std::max_element(sizes.begin(), sizes.end());
    auto buffer = VLNativeAudioBuffer::createWithChannels(channels, capacity);
    // A failed ASSERT leaves this helper only; the calling test goes on with an incomplete pass.
    ASSERT_TRUE(buffer);
    uint32_t position = 0;
    for (uint32_t size : sizes) {
        // Sets the valid frames of this piece; the capacity stays that of the largest one.
        ASSERT_TRUE(buffer->setFrames(size));
        for (uint32_t c = 0; c < channels; ++c)
            std::copy_n(signal[c].begin() + position, size, buffer->channel(c));
        // The range tells the tables which entries to fill: {300, 50} lies inside entry 1, which
        // covers frames 256 to 511. The default range has length 0 and means that the place is
        // unknown.
        buffer->setRange(placed ? VLSampleRange{position, size} : VLSampleRange{});
        list.analyzeBuffer(*buffer);
        position += size;
    }
}

// Answers a copy, so that a later growth of the table cannot pull the values away. A null waveform
// gives an empty vector.
std::vector<float> entries(const std::shared_ptr<VLWaveform> &w)
{
    return w ? std::vector<float>(w->entries(), w->entries() + w->numberOfEntries()) : std::vector<float>();
}

// The bytes are in the order of the machine and belong to the result, so the vector may go away.
QByteArray floatBytes(const std::vector<float> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size() * 4));
}

// What numpy makes of a signal fed in buffers of the given sizes: per channel peak, its
// first frame, RMS, clip count (runs restart with each buffer), the three tables (a
// partial edge entry holds the part the last buffer touching it held) and the
// difference.
const char *kOracle = R"PY(
import sys, json, numpy as np
path, channels, frames, sizes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), json.loads(sys.argv[4])
x = np.fromfile(path, dtype='<f4').reshape(channels, frames).astype(np.float64)
S = 256
out = {"channels": []}
for c in range(channels):
    a = np.abs(x[c])
    clipped = 0
    tables = {k: np.zeros((frames + S - 1) // S) for k in ("max", "rms", "mean")}
    pos = 0
    for n in sizes:
        f = (a[pos:pos + n] >= 32767.0 / 32768.0).astype(np.int64)
        if n >= 3:
            clipped += int(np.sum(f[2:] & f[1:-1] & f[:-2]))
        # entries this buffer covers, each from the part it holds
        for e in range(pos // S, (pos + n - 1) // S + 1):
            lo, hi = max(e * S, pos), min(e * S + S, pos + n)
            seg = x[c][lo:hi]
            tables["max"][e] = np.max(np.abs(seg))
            tables["rms"][e] = np.sqrt(np.mean(seg * seg))
            tables["mean"][e] = np.mean(np.abs(seg))
        pos += n
    out["channels"].append({
        "peak": float(a.max()), "peakFrame": int(np.argmax(a)),
        "rms": float(np.sqrt(np.sum(x[c] ** 2) / frames)), "clipped": clipped,
        "tables": {k: v.tolist() for k, v in tables.items()}})
if channels > 1:
    v = float(np.sum(np.prod(np.where(x >= 0, 1.0, -1.0), axis=0))) / frames
    out["difference"] = (1 - v) * 100 if v >= 0 else (v + 1) * -100
print(json.dumps(out))
)PY";

// Writes the channels one after another, as the script's reshape(channels, frames) expects, and
// passes the buffer sizes too, because clip runs and partial entries depend on where buffers end.
QJsonObject oracle(const Signal &signal, const std::vector<uint32_t> &sizes)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("oracle"));
    const QString path = dir + QStringLiteral("/signal.f32");
    QByteArray bytes;
    for (const auto &ch : signal)
        for (float x : ch) {
            char b[4];
            // The script reads '<f4', so the samples are stored little-endian on any machine.
            VLByteOrder::storeLEFloat32(b, x);
            bytes.append(b, 4);
        }
    ZarvoTest::writeFile(path, bytes);
    QJsonArray jsonSizes;
    for (uint32_t s : sizes)
        jsonSizes.append(int(s));
    const auto r = ZarvoTest::python(QString::fromUtf8(kOracle),
                                     {path, QString::number(signal.size()), QString::number(signal[0].size()),
                                      QString::fromUtf8(QJsonDocument(jsonSizes).toJson(QJsonDocument::Compact))});
    // An EXPECT, since this function returns a value and ASSERT needs a void one. After a failure
    // the result is not usable, and the callers' own checks fail as well.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// The tolerance is relative with a floor of 1e-7, so a value of 0 can be compared too: at 1e-5, an
// expected 0.5 allows 5e-6 and an expected 0 allows 1e-7.
void expectNear(float ours, double theirs, double relative, const std::string &what)
{
    EXPECT_NEAR(ours, theirs, std::max(1e-7, std::fabs(theirs) * relative)) << what;
}

// ---------------------------------------------------------------------------------------
// The accumulation against numpy

struct OracleCase {
    const char *what;
    Signal signal;
    // Must add up to the length of the signal, because the script divides by all frames.
    std::vector<uint32_t> sizes;
};

// Needs two channels and at least 2101 frames. A clip counts from the third full-scale sample of a
// run on, so channel 0 gives 5 with 1024-frame buffers (2 + 0 + 3), and 3 when a buffer ends at
// frame 300 (2 + 0 + 1).
Signal withClipsAndPeak(Signal s)
{
    // Runs of full-scale samples: 4 inside a buffer (counts 2), 2 (counts none), 5 crossing
    // the buffer boundary at 300 (2 + 3: counts 1), and a run before a larger peak.
    for (uint32_t k : {40u, 41u, 42u, 43u})
        s[0][k] = 1.0f;
    for (uint32_t k : {100u, 101u})
        s[0][k] = -1.0f;
    // Exactly the threshold of the script, which counts samples that are equal to it.
    for (uint32_t k : {298u, 299u, 300u, 301u, 302u})
        s[0][k] = 32767.0f / 32768.0f;
    for (uint32_t k : {1500u, 1501u, 1502u})
        s[1][k] = -1.0f;
    s[1][1600] = 1.25f; // after the run, in the same buffer
    s[1][2100] = -1.25f; // equal magnitude later: the first frame stays
    return s;
}

// A destructor puts the setting back even when an ASSERT leaves the test early. Otherwise the
// tests that follow would run with the kernels chosen last.
struct AVX2Restored {
    ~AVX2Restored() { VLProcessorFeatures::Testing::allowAVX2(true); }
};

// Each row runs twice, with AVX2 allowed and not allowed, against one set of numpy results. The
// rows cover whole and partial table entries, clip runs cut by a buffer end, and the extremes of
// the difference.
TEST(VLChannelsListTest, AccumulationAgreesWithNumpy)
{
    const Signal base = noise(2, 5000, 1);
    // Equal signs in each frame give a mean sign product of 1, and (1 - 1) * 100 is a difference
    // of 0.
    Signal identical = noise(1, 3000, 2);
    identical.push_back(identical[0]);
    // Opposite signs give a product of -1 in each frame but one. With frame 7 agreeing, the mean
    // is -2998 / 3000 and the difference (1 - 0.99933) * -100, about -0.067.
    Signal inverted = noise(1, 3000, 3);
    inverted.push_back(inverted[0]);
    for (float &x : inverted[1])
        x = -x;
    inverted[0][7] = 0.0f; // s(0) = +1, s(-0) = +1 too: the one frame that agrees
    inverted[1][7] = -0.0f;

    // The irregular row has buffers of 50, 162, 7 and 1 frames, which touch an entry without
    // filling it. The entry then holds the value of the last buffer that touched it, not a value
    // merged from several.
    const std::vector<OracleCase> cases = {
        {"stereo, whole 1024-frame buffers", withClipsAndPeak(base), {1024, 1024, 1024, 1024, 904}},
        {"stereo, irregular buffers, some inside one entry",
         withClipsAndPeak(base), {300, 50, 162, 1000, 7, 2048, 1, 1432}},
        {"identical channels", identical, {1024, 1024, 952}},
        {"inverted channels", inverted, {1000, 2000}},
        {"mono", noise(1, 2000, 4), {256, 700, 1044}},
        {"three channels", noise(3, 3000, 5), {3000}},
        {"one frame", noise(2, 1, 6), {1}},
    };
    const AVX2Restored restore;
    for (const OracleCase &row : cases) {
        // Computed once per row, outside the kernel loop, because the expected values do not
        // depend on the kernels.
        const QJsonObject expected = oracle(row.signal, row.sizes);
        for (bool avx2 : {true, false}) {
            SCOPED_TRACE(testing::Message() << row.what << (avx2 ? ", widest kernels" : ", SSE2 kernels"));
            VLProcessorFeatures::Testing::allowAVX2(avx2);
            const uint32_t channels = uint32_t(row.signal.size());
            // A new list for each kernel choice, so no result is left over from the pass before.
            auto list = VLChannelsList::createWithChannelCount(channels);
            // False asks for a full pass, which measures everything; PartialPassUsesThePeakTable
            // shows what true leaves out.
            list->beginAnalysis(false);
            feed(*list, row.signal, row.sizes);
            list->endAnalysis();
            const QJsonArray expectedChannels = expected.value("channels").toArray();
            ASSERT_EQ(expectedChannels.size(), qsizetype(channels));
            for (uint32_t c = 0; c < channels; ++c) {
                SCOPED_TRACE(c);
                const auto ch = list->channel(c);
                const QJsonObject e = expectedChannels[c].toObject();
                // The peak is the magnitude of one of the samples, so it survives the way through
                // JSON doubles and must match exactly.
                EXPECT_EQ(ch->max(), float(e.value("peak").toDouble()));
                // Both sides answer the first frame with the largest magnitude; 1.25 at frame 1600
                // wins over -1.25 at 2100.
                EXPECT_EQ(ch->maxFrame(), e.value("peakFrame").toInteger());
                // Sums depend on the order in which the samples are added, so RMS and the tables
                // are compared with a tolerance.
                expectNear(ch->rms(), e.value("rms").toDouble(), 1e-5, "rms");
                EXPECT_EQ(ch->clipped(), e.value("clipped").toInt());
                const QJsonObject tables = e.value("tables").toObject();
                const std::pair<int, const char *> kinds[] = {
                    {VLWaveform::MaxType, "max"}, {VLWaveform::RMSType, "rms"}, {VLWaveform::MeanType, "mean"}};
                for (const auto &[type, key] : kinds) {
                    const std::vector<float> ours = entries(ch->waveformForType(type));
                    const QJsonArray theirs = tables.value(key).toArray();
                    // Stops before the loop below could index past the shorter table.
                    ASSERT_EQ(ours.size(), size_t(theirs.size())) << key;
                    for (size_t i = 0; i < ours.size(); ++i)
                        expectNear(ours[i], theirs[qsizetype(i)].toDouble(), 1e-5, std::string(key) + " entry " + std::to_string(i));
                }
            }
            // One channel has nothing to be compared with, so its difference stays at the sentinel
            // -2.
            if (channels > 1)
                EXPECT_NEAR(list->difference(), expected.value("difference").toDouble(), 1e-4);
            else
                EXPECT_EQ(list->difference(), -2.0f);
        }
    }
}

// What a pass leaves, bit for bit: every measure and every table entry.
QByteArray passBits(const Signal &signal, const std::vector<uint32_t> &sizes)
{
    // A list of its own for each call, so that two calls differ in nothing but the kernels in use.
    auto list = VLChannelsList::createWithChannelCount(uint32_t(signal.size()));
    list->beginAnalysis(false);
    feed(*list, signal, sizes);
    list->endAnalysis();
    QByteArray bits;
    // Appends the raw bytes of a value. Compared this way, a NaN equals the same NaN and -0
    // differs from 0, which operator== on floats gets the other way round.
    auto add = [&bits](const auto &value) { bits.append(reinterpret_cast<const char *>(&value), sizeof value); };
    for (uint32_t c = 0; c < list->count(); ++c) {
        const auto ch = list->channel(c);
        add(ch->max());
        add(ch->maxFrame());
        add(ch->rms());
        add(ch->clipped());
        // The tables carry no length in the byte string, but a table of another size changes its
        // total length and is noticed all the same.
        for (const auto &w : ch->waveforms())
            bits.append(floatBytes(entries(w)));
    }
    add(list->difference());
    return bits;
}

// The AVX2 build of the kernels against the SSE2 one, on samples that tell lanes apart:
// NaN (never a peak, negative for the difference), -0 (not negative), infinities,
// denormals, runs of clips, and buffers that end inside the kernels' 16-sample steps.
TEST(VLChannelsListTest, WidestKernelsGiveTheSSE2Bits)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, inf, -inf,
                              std::numeric_limits<float>::denorm_min(), 1.0f, -1.0f, 0.0f};
    // With an amplitude of 1.2 the noise itself passes full scale often, so clip runs occur in
    // many places and not just where the helper sets them.
    Signal loud = withClipsAndPeak(noise(2, 5000, 11, 1.2f));
    std::mt19937 rng(12);
    // Up to 300 samples per channel become special values. Positions may repeat, and the fixed
    // seed keeps them the same for both kernels.
    for (auto &ch : loud)
        for (int k = 0; k < 300; ++k)
            ch[rng() % ch.size()] = specials[rng() % std::size(specials)];
    // Sizes such as 17, 15, 257 and 1 end inside a 16-sample step, so the code for the remaining
    // samples runs too; 4096 frames leave no remainder.
    const struct {
        const char *what;
        Signal signal;
        std::vector<uint32_t> sizes;
    } rows[] = {
        {"stereo with specials", loud, {1024, 1024, 1024, 1024, 904}},
        {"stereo, odd buffers", loud, {17, 15, 16, 257, 1, 3000, 1694}},
        {"stereo, quiet", noise(2, 4096, 13), {4096}},
        {"three channels", withClipsAndPeak(noise(3, 3000, 14, 1.1f)), {300, 2700}},
        {"mono", noise(1, 2000, 15, 1.1f), {33, 1967}},
    };
    const AVX2Restored restore;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        VLProcessorFeatures::Testing::allowAVX2(false);
        // The SSE2 result is the reference; it is taken again for each row because the setting
        // changes within the loop.
        const QByteArray sse2 = passBits(row.signal, row.sizes);
        VLProcessorFeatures::Testing::allowAVX2(true);
        // Compared as hex text, so that a failure shows readable digits and not raw bytes.
        EXPECT_EQ(passBits(row.signal, row.sizes).toHex(), sse2.toHex());
    }
}

// Identical and inverted channels both give 0, and the sign bit alone tells them apart, so it must
// not get lost in the calculation.
TEST(VLChannelsListTest, DifferenceOfKnownSignPatterns)
{
    Signal s = noise(1, 1024, 7);
    s.push_back(s[0]);
    for (float &x : s[1])
        x = -x;
    // A zero and its negation -0 both count as not negative, so such a frame would agree and move
    // the result away from -0.
    for (uint32_t k = 0; k < 1024; ++k) { // no zeros: the inversion is exact
        if (s[0][k] == 0.0f) {
            s[0][k] = 0.25f;
            s[1][k] = -0.25f;
        }
    }
    auto list = VLChannelsList::createWithChannelCount(2);
    list->beginAnalysis(false);
    feed(*list, s, {512, 512});
    list->endAnalysis();
    // A mean sign product of -1 gives (-1 + 1) * -100, which is -0. EXPECT_EQ takes -0 and 0 as
    // equal, hence the separate look at the sign bit.
    EXPECT_EQ(list->difference(), 0.0f);
    EXPECT_TRUE(std::signbit(list->difference())) << "exact inversion gives -0";

    s[1] = s[0];
    // A second pass on the same list must start over; signs kept from the first pass would cancel
    // out against these.
    list->beginAnalysis(false);
    feed(*list, s, {1024});
    list->endAnalysis();
    EXPECT_EQ(list->difference(), 0.0f);
    EXPECT_FALSE(std::signbit(list->difference()));
}

// A buffer that starts and ends inside one entry sets that entry from its own samples and
// touches nothing else, including at the very start and end of an entry.
TEST(VLChannelsListTest, BufferInsideOneEntry)
{
    // Entry 1 covers frames 256 to 511. The rows take its middle, its first frame, its last frame
    // and all but its two edges; then entry 0 without its last frame, and entry 3 as a whole.
    struct Row {
        uint32_t location, length;
    } rows[] = {{300, 50}, {256, 1}, {511, 1}, {257, 254}, {0, 255}, {768, 256}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.location);
        auto buffer = VLNativeAudioBuffer::createWithChannels(1, row.length);
        // Two magnitudes, so that a wrong number of samples shows in the result: 50 frames give
        // sqrt((0.0625 + 0.25) / 2), about 0.395.
        for (uint32_t k = 0; k < row.length; ++k)
            buffer->setSampleValue(k % 2 ? -0.5f : 0.25f, k, 0);
        buffer->setRange({row.location, row.length});
        VLRMSWaveform rms;
        // 2048 frames make 8 entries, which is enough for every row, so the table does not have to
        // grow.
        ASSERT_TRUE(rms.setSampleLength(2048));
        // No RMS of these samples can reach 9, so an entry that was touched by mistake stands out.
        std::fill_n(rms.entries(), rms.numberOfEntries(), 9.0f);
        rms.analyzeBuffer(*buffer, 0);
        // The range decides the entry, 256 frames each: location 511 falls into entry 1, location
        // 768 into entry 3.
        const uint32_t entry = row.location / 256;
        double sum = 0;
        for (uint32_t k = 0; k < row.length; ++k)
            sum += double(buffer->sampleValueAtIndex(k, 0)) * buffer->sampleValueAtIndex(k, 0);
        for (uint32_t i = 0; i < rms.numberOfEntries(); ++i)
            if (i == entry)
                EXPECT_NEAR(rms.entries()[i], std::sqrt(sum / row.length), 1e-6);
            else
                EXPECT_EQ(rms.entries()[i], 9.0f) << i;
        EXPECT_EQ(rms.numberOfEntries(), 8u);
    }
}

// True starts a pass that does not cover the whole file. The peak is then the largest entry of the
// whole table, old entries included, and measures that a peak table cannot give go to their
// sentinels.
TEST(VLChannelsListTest, PartialPassUsesThePeakTable)
{
    const Signal s = noise(2, 2048, 8);
    auto list = VLChannelsList::createWithChannelCount(2);
    // An earlier pass left a louder entry where this pass does not reach.
    for (const auto &w : list->waveforms())
        w->setSampleLength(4096);
    // With 4096 frames there are 16 entries. The pass covers 2048 frames, entries 0 to 7, and so
    // never writes entry 15.
    list->channel(0)->waveformForType(VLWaveform::MaxType)->entries()[15] = 0.9f;
    list->beginAnalysis(true);
    feed(*list, s, {2048});
    list->endAnalysis();
    // The new samples stay within 0.5, so 0.9 can come from the old entry alone.
    EXPECT_EQ(list->channel(0)->max(), 0.9f);
    // Clip count -1, RMS NaN and peak frame -1 mean not measured.
    EXPECT_EQ(list->channel(0)->clipped(), -1);
    EXPECT_TRUE(std::isnan(list->channel(0)->rms()));
    EXPECT_EQ(list->channel(0)->maxFrame(), -1);
    const std::vector<float> peaks = entries(list->channel(1)->waveformForType(0));
    EXPECT_EQ(list->channel(1)->max(), *std::max_element(peaks.begin(), peaks.end()));
    EXPECT_EQ(list->difference(), -2.0f);
    // Between none (0) and all (1): some of the measures are there and others are not.
    EXPECT_EQ(list->analysisState(), -1);
}

// A pass that saw no frame must not divide by zero, and must not pass off a missing measurement as
// a measured one.
TEST(VLChannelsListTest, PassOverNoFramesKeepsSentinels)
{
    auto list = VLChannelsList::createWithChannelCount(2);
    list->beginAnalysis(false);
    auto empty = VLNativeAudioBuffer::createWithChannels(2, 16);
    // The buffer has room for 16 frames but holds none.
    ASSERT_TRUE(empty->setFrames(0));
    list->analyzeBuffer(*empty);
    list->endAnalysis();
    EXPECT_TRUE(std::isnan(list->channel(0)->rms()));
    // Beginning the pass sets peak and clip count to 0. A list that was never analysed answers -1
    // for both, as AggregateValues shows.
    EXPECT_EQ(list->channel(0)->max(), 0.0f);
    EXPECT_EQ(list->channel(0)->clipped(), 0);
    EXPECT_EQ(list->difference(), -2.0f);

    // Removing the analysis marks the difference with -1, which differs from the -2 of a
    // difference that was not computed.
    list->removeAnalysis();
    // No buffer arrives between begin and end, so the mark has to survive.
    list->beginAnalysis(false);
    list->endAnalysis();
    EXPECT_EQ(list->difference(), -1.0f) << "a removed analysis stays removed";
    EXPECT_TRUE(std::isnan(list->channel(1)->rms()));
}

// Buffers without a place in the file (range length 0) add their frames to the measured
// length and leave the tables alone.
TEST(VLChannelsListTest, UnplacedBuffers)
{
    Signal s = noise(2, 1500, 9);
    // Louder than the noise and inside the second buffer, at its frame 200. The peak frame is 1200
    // only if the 1000 frames of the first buffer were counted.
    s[1][1200] = 0.75f;
    auto list = VLChannelsList::createWithChannelCount(2);
    list->beginAnalysis(false);
    feed(*list, s, {1000, 500}, false);
    list->endAnalysis();
    const QJsonObject e = oracle(s, {1000, 500});
    const QJsonObject c1 = e.value("channels").toArray()[1].toObject();
    // The mean square is divided by the frames measured, so without the unplaced frames in that
    // length there would be no usable RMS.
    expectNear(list->channel(1)->rms(), c1.value("rms").toDouble(), 1e-5, "rms");
    EXPECT_EQ(list->channel(1)->maxFrame(), 1200);
    EXPECT_NEAR(list->difference(), e.value("difference").toDouble(), 1e-4);
    // Without a place no entry can be chosen, so the table never gets a size.
    EXPECT_EQ(list->channel(0)->waveformForType(0)->numberOfEntries(), 0u);
}

// Only enabled channels are analysed; the difference still uses every channel.
TEST(VLChannelsListTest, DisabledChannelIsNotAnalysed)
{
    const Signal s = noise(2, 512, 10);
    auto buffer = VLNativeAudioBuffer::createWithChannels(2, 512);
    for (uint32_t c = 0; c < 2; ++c)
        std::copy(s[c].begin(), s[c].end(), buffer->channel(c));
    buffer->setRange({0, 512});
    // Channel 1 keeps its samples; the flag alone keeps it out of the per-channel analysis.
    buffer->setChannelEnabled(1, false);
    // The third channel has no data in the buffer and has to be passed over without reading beyond
    // the buffer's channels.
    auto list = VLChannelsList::createWithChannelCount(3); // more channels than the buffer
    list->beginAnalysis(false);
    list->analyzeBuffer(*buffer);
    list->endAnalysis();
    EXPECT_GT(list->channel(0)->max(), 0.0f);
    // 0 and not -1: the pass was begun for this channel too, but none of its samples were
    // measured.
    EXPECT_EQ(list->channel(1)->max(), 0.0f);
    EXPECT_EQ(list->channel(1)->waveformForType(0)->numberOfEntries(), 0u);
    EXPECT_EQ(list->channel(2)->max(), 0.0f);
    // The mean of the sign products, worked out by hand with zero counted as positive, in the same
    // way as in the numpy script.
    double v = 0;
    for (uint32_t k = 0; k < 512; ++k)
        v += (s[0][k] >= 0 ? 1 : -1) * (s[1][k] >= 0 ? 1 : -1);
    v /= 512;
    // A mean v of at least 0 maps to (1 - v) * 100, a negative one to (v + 1) * -100. Thus 0.5
    // gives 50 and -0.5 gives -50, and both kinds of full correlation give 0.
    EXPECT_FLOAT_EQ(list->difference(), float(v >= 0 ? (1 - v) * 100 : (v + 1) * -100));
}

// ---------------------------------------------------------------------------------------
// Tables

TEST(VLWaveformTest, SizingSwappingAndSharing)
{
    VLMeanWaveform w;
    // One frame more than 65536 whole entries: the size rounds up, so a started entry counts as a
    // full one.
    ASSERT_TRUE(w.setSampleLength((1u << 24) + 1));
    EXPECT_EQ(w.numberOfEntries(), (1u << 16) + 1);
    // The sample length is derived from the entries, 65537 * 256 = 16777472, and not the number
    // that was asked for.
    EXPECT_EQ(w.sampleLength(), uint64_t((1u << 16) + 1) * 256);
    // The length is in bytes, four for each entry.
    EXPECT_EQ(w.length(), uint64_t((1u << 16) + 1) * 4);
    // Old data for the growth check below, which must not let anything left in the memory show
    // through.
    w.entries()[0] = 3.0f;
    ASSERT_TRUE(w.setSampleLength(256));
    EXPECT_EQ(w.numberOfEntries(), 1u);
    // 257 frames need a second entry, in a place that belonged to the larger table before.
    ASSERT_TRUE(w.setSampleLength(257));
    EXPECT_EQ(w.entries()[1], 0.0f) << "grown entries are 0 even where the table held data";
    // Same address: table() gives a view of the entries, which lasts only as long as the table
    // stays as it is.
    EXPECT_EQ(w.table().constData(), reinterpret_cast<const char *>(w.entries())) << "no copy";

    w.setTable(floatBytes({1.0f, -2.5f}) + QByteArray("xy")); // trailing partial entry dropped
    EXPECT_EQ(w.numberOfEntries(), 2u);
    w.swap();
    // On a little-endian machine the swapped entry reads correctly as big-endian, and the second
    // swap restores the native order.
    EXPECT_EQ(VLByteOrder::loadBEFloat32(w.entries() + 1), -2.5f);
    w.swap();
    EXPECT_EQ(w.entries()[1], -2.5f);
    const auto copy = w.copy();
    // The copy must keep its class and not become the base class, whose block value is always 0.
    EXPECT_NE(std::dynamic_pointer_cast<VLMeanWaveform>(copy), nullptr);
    EXPECT_EQ(entries(copy), (std::vector<float>{1.0f, -2.5f}));
    // An empty table clears the waveform; the copy made before owns its entries and keeps both.
    w.setTable({});
    EXPECT_TRUE(w.table().isNull());
    EXPECT_EQ(copy->numberOfEntries(), 2u);
}

// A stored table is copied in when its entries are first asked for, and then holds what
// setTable would have: the count before, the entries, a trailing partial entry dropped, a
// later growth or swap. Bytes it cannot keep (not owned, or the view not inside them) are
// copied at once. (Readers on several threads: VLWaveformThreadsTest.)
TEST(VLWaveformTest, StoredTableIsCopiedWhenFirstAsked)
{
    // Each value is exact in binary, so the comparisons need no tolerance.
    const std::vector<float> values{0.5f, -0.25f, 0.125f};
    // Owned is a normal byte array with the view pointing into it. Raw has foreign memory behind
    // it, which may change or vanish. Outside has a view that does not point into the stored
    // bytes.
    enum class Bytes { Owned, Raw, Outside };
    struct Row {
        const char *name;
        Bytes bytes;
        bool kept; // the waveform holds the stored bytes until asked
    };
    for (const Row &row : {Row{"owned", Bytes::Owned, true}, Row{"raw", Bytes::Raw, false},
                           Row{"outside", Bytes::Outside, false}}) {
        SCOPED_TRACE(row.name);
        // Header, entries, a partial entry, trailer: the record around its table.
        const QByteArray record = QByteArray("head") + floatBytes(values) + QByteArray("xyz");
        // A second buffer that the test can overwrite later, to find out whether the waveform
        // still reads from it.
        QByteArray rawBuffer(record.constData(), record.size());
        const QByteArray stored = row.bytes == Bytes::Raw ? QByteArray::fromRawData(rawBuffer.constData(), rawBuffer.size())
                                                          : QByteArray(record.constData(), record.size());
        // The view starts after the four bytes of "head" and is 14 bytes long: three entries and
        // two bytes of a fourth.
        const QByteArray view = row.bytes == Bytes::Outside ? QByteArray(record.constData() + 4, 14)
                                                            : QByteArray::fromRawData(stored.constData() + 4, 14);
        // The eager waveform copies at once and is the reference for what the lazy one must
        // answer.
        VLMaxWaveform eager, lazy;
        eager.setTable(view);
        lazy.setStoredTable(stored, view);
        // 14 / 4 = 3 whole entries, known from the size alone; asking for the count must not
        // trigger the copy, as the sharing check below shows.
        EXPECT_EQ(lazy.numberOfEntries(), 3u);
        EXPECT_EQ(lazy.length(), 12u);
        // isDetached() is false as long as someone else refers to the same bytes, so it tells
        // whether the waveform still holds them.
        if (row.bytes != Bytes::Raw)
            EXPECT_EQ(!stored.isDetached(), row.kept) << "the stored bytes shared until asked";
        if (row.bytes == Bytes::Raw)
            rawBuffer.fill('\0'); // copied at once: what the buffer holds later does not matter
        // The first call of entries() copies the table in and has to release the stored bytes, as
        // checked below.
        EXPECT_EQ(std::vector<float>(lazy.entries(), lazy.entries() + lazy.numberOfEntries()), values);
        EXPECT_EQ(lazy.table(), eager.table());
        EXPECT_TRUE(stored.isDetached() || row.bytes == Bytes::Raw) << "let go once copied";
    }
    // Grown, swapped, copied or replaced before anyone asked: as if copied in first.
    const QByteArray stored = floatBytes(values);
    VLRMSWaveform grown, swapped, replaced;
    grown.setStoredTable(stored, stored);
    // Growth to 5 entries has to bring in the three stored ones first and then add zeros.
    ASSERT_TRUE(grown.setSampleLength(5 * 256));
    EXPECT_EQ(entries(grown.copy()), (std::vector<float>{0.5f, -0.25f, 0.125f, 0.0f, 0.0f}));
    swapped.setStoredTable(stored, stored);
    // Swapping works on the entries in place, so they must be copied in before; the shared bytes
    // themselves may not change.
    swapped.swap();
    EXPECT_EQ(VLByteOrder::loadBEFloat32(swapped.entries() + 1), -0.25f);
    // Replaced without ever being asked for: the stored bytes are dropped, not copied.
    replaced.setStoredTable(stored, stored);
    replaced.setTable({});
    EXPECT_EQ(replaced.numberOfEntries(), 0u);
    // True only when all three waveforms have let go of the bytes.
    EXPECT_TRUE(stored.isDetached());
}

// Entries i hold i; answers how many do not (and the first that does not).
uint64_t misplacedEntries(const VLWaveform &w, uint64_t count, uint64_t *first)
{
    uint64_t bad = 0;
    // Counts downward, so *first ends at the lowest wrong index; it is left alone when there is
    // none. float(i) is exact here, since the largest table has fewer than 2^24 entries.
    for (uint64_t i = count; i-- > 0;)
        if (w.entries()[i] != float(i)) {
            ++bad;
            *first = i;
        }
    return bad;
}

// A table fed step by step moves from a heap block into a mapping of its own, grows inside
// the address space reserved for it and then past it: no step may lose or disturb an entry.
// Short-lived tables (a writer's) take huge pages and kept mappings whole, the same way.
class VLWaveformLifeTest : public ::testing::TestWithParam<bool> {};

// Entry i is set to i right after it appears, so an entry that was lost, moved or overwritten by
// any later growth is found at its index.
TEST_P(VLWaveformLifeTest, TablesKeepTheirEntriesAcrossEveryGrowth)
{
    struct Step {
        uint64_t entries;
        const char *what;
    };
    // 16383 entries are 65532 bytes and 16385 are 65540, so the second and third step lie on the
    // two sides of 64 KiB.
    const Step steps[] = {
        {100, "a small heap block"},
        {16383, "just under a mapping"},
        {16385, "into a mapping"},
        {1u << 20, "inside the reserved address space"},
        {(4u << 20) + 5, "past the reserved address space"},
    };
    VLRMSWaveform w;
    w.setShortLived(GetParam());
    uint64_t filled = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(w.setSampleLength(step.entries * 256));
        ASSERT_EQ(w.numberOfEntries(), step.entries);
        // Only the entries added by this step are checked for zero; the earlier ones hold their
        // index by now.
        uint64_t nonZero = 0;
        for (uint64_t i = filled; i < step.entries; ++i) {
            nonZero += w.entries()[i] != 0.0f;
            w.entries()[i] = float(i);
        }
        EXPECT_EQ(nonZero, 0u) << "grown entries start at 0";
        filled = step.entries;
        uint64_t first = 0;
        // All entries so far are checked again after each step, not just the new ones.
        EXPECT_EQ(misplacedEntries(w, filled, &first), 0u) << "first at " << first;
    }
    const auto copy = w.copy();
    uint64_t first = 0;
    EXPECT_EQ(misplacedEntries(*copy, filled, &first), 0u) << "copy, first at " << first;

    // Shrinking and growing again gives zeros, not the old entries.
    ASSERT_TRUE(w.setSampleLength(10 * 256));
    // Entries 10 to 19999 held their index before the table shrank, so stale memory would show as
    // non-zero values.
    ASSERT_TRUE(w.setSampleLength(20000 * 256));
    uint64_t stale = 0;
    for (uint64_t i = 10; i < 20000; ++i)
        stale += w.entries()[i] != 0.0f;
    EXPECT_EQ(stale, 0u);
    // The first ten were never cut off and must be unchanged by both steps.
    EXPECT_EQ(misplacedEntries(w, 10, &first), 0u);

    // A table set whole over a mapped one.
    w.setTable(floatBytes({0.0f, 1.0f, 2.0f}));
    // The copy was made before and owns its memory, so it still has its full length.
    EXPECT_EQ(entries(copy).size(), filled);
    EXPECT_EQ(w.numberOfEntries(), 3u);
    // Grows again from a three-entry table that took the place of a mapped one: the new entries
    // start at 0 and the three stay.
    ASSERT_TRUE(w.setSampleLength(70000 * 256));
    EXPECT_EQ(misplacedEntries(w, 3, &first), 0u);
    EXPECT_EQ(w.entries()[69999], 0.0f);
}

// Released tables hand their pages on to the next tables that are mapped, with whatever
// they held, also past the entries still in use: grown entries must read 0 all the same.
TEST_P(VLWaveformLifeTest, TablesAfterReleasedOnesStartAtZero)
{
    // 400,000 bytes per table, well above the size at which the test before expects a mapping.
    constexpr uint32_t kEntries = 100000;
    // Several rounds, so that pages released in one round can come back in the next.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            // The inner scope ends before the new tables are made. That destroys all ten tables at
            // once and gives their pages back.
            std::vector<std::unique_ptr<VLMaxWaveform>> released;
            for (int k = 0; k < 10; ++k) {
                released.push_back(std::make_unique<VLMaxWaveform>());
                released.back()->setShortLived(GetParam());
                ASSERT_TRUE(released.back()->setSampleLength(uint64_t(kEntries) * 256));
                // Any 7 that turns up later comes from a released table, since the new ones are
                // never written to by this test.
                std::fill_n(released.back()->entries(), kEntries, 7.0f);
                // Shrunk, so that the old values lie past the entries.
                ASSERT_TRUE(released.back()->setSampleLength(uint64_t(kEntries / 4) * 256));
            }
        }
        for (int k = 0; k < 10; ++k) {
            VLMaxWaveform w;
            w.setShortLived(GetParam());
            uint64_t stale = 0;
            // Grown as a write-out grows it, a buffer at a time.
            for (uint32_t n = 120; n < kEntries + 120; n += 120) {
                // Each step checks just the 120 entries it added. None is ever written here, so
                // any non-zero value came with the pages.
                const uint32_t before = w.numberOfEntries();
                ASSERT_TRUE(w.setSampleLength(uint64_t(n) * 256));
                for (uint32_t i = before; i < n; ++i)
                    stale += w.entries()[i] != 0.0f;
            }
            EXPECT_EQ(stale, 0u) << "table " << k;
        }
    }
}

// Passes long enough for their tables to be mapped: the tables equal the block values
// computed directly, also after a pass has ended (giving back its reserve) and a second
// pass extends them.
TEST_P(VLWaveformLifeTest, LongPassesFillTheirTablesAcrossGrowth)
{
    // 120 entries of 256 frames. As blocks begin and end on entry borders, no entry is put
    // together from two buffers.
    constexpr uint32_t kBlock = 30720;
    constexpr uint32_t kBlocks = 150; // 4.6 million frames: 18,000 entries per table
    auto channel = VLChannel::channel();
    // The setting is made before the first pass, while the tables are still empty.
    for (const auto &w : channel->waveforms())
        w->setShortLived(GetParam());
    auto buffer = VLNativeAudioBuffer::createWithChannels(1, kBlock);
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Keeps all samples of both passes, so that every entry can be computed again directly.
    std::vector<float> all;
    all.reserve(size_t(kBlock) * kBlocks);
    // Blocks are numbered through the whole file, so the second pass continues where the first one
    // ended and does not begin at frame 0.
    auto pass = [&](uint32_t firstBlock, uint32_t blocks) {
        channel->beginAnalysis(false);
        for (uint32_t b = firstBlock; b < firstBlock + blocks; ++b) {
            for (uint32_t k = 0; k < kBlock; ++k) {
                // The level changes from 1/8 to 7/8 over seven blocks, so neighbouring blocks have
                // different values and an entry written to the wrong place is noticed.
                const float v = noise(gen) * float(b % 7 + 1) / 8;
                buffer->setSampleValue(v, k, 0);
                all.push_back(v);
            }
            buffer->setRange({b * kBlock, kBlock});
            channel->analyzeBuffer(*buffer, 0);
        }
        channel->endAnalysis();
    };
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        for (int type = VLWaveform::MaxType; type <= VLWaveform::MeanType; ++type) {
            const auto w = channel->waveformForType(type);
            // 9,000 entries after the first pass and 18,000 after the second; the division has no
            // remainder.
            ASSERT_EQ(w->numberOfEntries(), all.size() / 256);
            uint64_t wrong = 0;
            // Compared exactly: the value stored during the pass must be the one that
            // entryValueForBuffer() gives for the same 256 samples.
            for (size_t e = 0; e < all.size() / 256; ++e)
                wrong += w->entries()[e] != w->entryValueForBuffer(all.data() + e * 256, 256);
            EXPECT_EQ(wrong, 0u) << "table " << type;
        }
    };
    pass(0, kBlocks / 2);
    check("first pass");
    // The second check covers the whole table, so it also shows that the first pass's entries
    // survived the end of that pass and the growth after it.
    pass(kBlocks / 2, kBlocks / 2);
    check("second pass");
}

// Runs each life test for kept and for short-lived tables; the lambda gives the two variants
// readable names.
INSTANTIATE_TEST_SUITE_P(Tables, VLWaveformLifeTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "shortLived" : "kept"; });

TEST(VLWaveformTest, BlockValues)
{
    // The largest magnitude is 1, the mean square 1.3125 / 4 and the mean magnitude 1.75 / 4 =
    // 0.4375. The negative sample shows that magnitudes are used.
    const std::vector<float> x = {0.5f, -1.0f, 0.25f, 0.0f};
    EXPECT_EQ(VLMaxWaveform().entryValueForBuffer(x.data(), 4), 1.0f);
    EXPECT_FLOAT_EQ(VLRMSWaveform().entryValueForBuffer(x.data(), 4), std::sqrt((0.25f + 1.0f + 0.0625f) / 4));
    EXPECT_FLOAT_EQ(VLMeanWaveform().entryValueForBuffer(x.data(), 4), 1.75f / 4);
    // The base class has no measure of its own and answers 0.
    EXPECT_EQ(VLWaveform().entryValueForBuffer(x.data(), 4), 0.0f);
    // An empty block must give 0 instead of dividing by zero samples.
    for (int type = 0; type < 3; ++type)
        EXPECT_EQ(VLWaveform::waveformOfType(type)->entryValueForBuffer(x.data(), 0), 0.0f);
}

// A subclass that computes its own value is fed the samples, not the summary.
TEST(VLWaveformTest, CustomSubclassGetsTheSamples)
{
    // Returning false from entryValueForSummary() is how a waveform says that the shared block
    // summary is not enough, and the channel then calls entryValueForBuffer() with the samples.
    struct FirstSample : VLMaxWaveform {
        float entryValueForBuffer(const float *s, uint32_t n) const override { return n ? s[0] : 0.0f; }
        bool entryValueForSummary(const VLBlockSummary &, float *) const override { return false; }
    };
    auto channel = VLChannel::channel();
    // The channel has three waveforms already. The new one is added as a fourth and does not
    // replace the maximum, although it derives from that class.
    channel->addWaveform(std::make_shared<FirstSample>());
    EXPECT_EQ(channel->waveforms().size(), 4u) << "a subclass is not the same class";
    auto buffer = VLNativeAudioBuffer::createWithChannels(1, 512);
    // Sample k is k / 1024, so the second entry, which begins at frame 256, must be 0.25. The
    // maximum would give 511 / 1024 there.
    for (uint32_t k = 0; k < 512; ++k)
        buffer->setSampleValue(float(k) / 1024, k, 0);
    buffer->setRange({0, 512});
    channel->beginAnalysis(false);
    channel->analyzeBuffer(*buffer, 0);
    channel->endAnalysis();
    const auto custom = channel->waveforms().back();
    EXPECT_EQ(entries(custom), (std::vector<float>{0.0f, 0.25f}));
    // Two waveforms now derive from the maximum class; the lookup by type still answers the first
    // one.
    EXPECT_EQ(channel->waveformForType(VLWaveform::MaxType).get(), channel->waveforms()[0].get());
    EXPECT_EQ(channel->waveformForType(7), nullptr);
}

// ---------------------------------------------------------------------------------------
// List operations

QStringList names(const VLChannelsList &list)
{
    QStringList n;
    for (const auto &c : list.channels())
        n.append(c->name());
    return n;
}

// Four channels named A to D, so that the order after an operation can be read from the names.
std::shared_ptr<VLChannelsList> abcd()
{
    auto list = VLChannelsList::createWithChannelCount(4);
    for (uint32_t i = 0; i < 4; ++i)
        list->channel(i)->setName(QString(QChar('A' + i)));
    return list;
}

// The index refers to the list before anything is taken out, and the moved channels keep their
// order. For {0, 2} to 4, B and D stay and A and C follow, giving B D A C. An index inside the
// moved group changes nothing, channel 9 is ignored, and 99 means the end.
TEST(VLChannelsListTest, MoveChannels)
{
    struct Row {
        VLChannelSet set;
        uint32_t index;
        QStringList expected;
    } rows[] = {
        {{2, 3}, 0, {"C", "D", "A", "B"}},
        {{0, 1}, 4, {"C", "D", "A", "B"}},
        {{0, 2}, 4, {"B", "D", "A", "C"}},
        {{3}, 1, {"A", "D", "B", "C"}},
        {{1, 2}, 2, {"A", "B", "C", "D"}},
        {{1, 9}, 99, {"A", "C", "D", "B"}},
        {{}, 0, {"A", "B", "C", "D"}},
    };
    for (const Row &row : rows) {
        // A new list for each row, as moving changes the list in place.
        auto list = abcd();
        list->moveChannels(row.set, row.index);
        EXPECT_EQ(names(*list), row.expected) << row.index;
    }
}

TEST(VLChannelsListTest, AddDuplicateRemove)
{
    auto list = abcd();
    list->setDifference(12.0f);
    // Index 4 would append; 5 lies past that, so nothing is added and the answer is null.
    EXPECT_EQ(list->addChannelAtIndex(5), nullptr);
    ASSERT_TRUE(list->addChannelAtIndex(1));
    EXPECT_EQ(list->channel(1)->abbreviation(), "N");
    list->channel(0)->setMax(0.5f);
    // The duplicate goes right behind its original, takes over the measures and gets " copy" added
    // to its name.
    ASSERT_TRUE(list->duplicateChannelAtIndex(0));
    EXPECT_EQ(names(*list), (QStringList{"A", "A copy", "New Channel", "B", "C", "D"}));
    EXPECT_EQ(list->channel(1)->max(), 0.5f);
    EXPECT_NE(list->channel(1)->waveforms()[0], list->channel(0)->waveforms()[0]) << "tables are copied";
    // The list has six channels by now, so index 6 is the first that does not exist.
    EXPECT_EQ(list->duplicateChannelAtIndex(6), nullptr);
    EXPECT_EQ(list->channel(6), nullptr);
    // Removing a channel that does not exist is ignored and does not fail.
    list->removeChannelAtIndex(17);
    EXPECT_EQ(list->count(), 6u);
    while (list->count() > 2)
        list->removeChannelAtIndex(0);
    // Adding and removing channels leaves the stored difference alone while at least two remain.
    EXPECT_EQ(list->difference(), 12.0f);
    list->removeChannelAtIndex(0);
    // With a single channel left there is no pair to compare, so the value goes back to the
    // sentinel.
    EXPECT_EQ(list->difference(), -2.0f);

    auto copy = abcd();
    copy->setDifference(3.0f);
    // A copy takes the channels but not the difference, which starts at -2 again.
    EXPECT_EQ(copy->copy()->difference(), -2.0f);
    EXPECT_EQ(names(*copy->copy()), names(*copy));
    copy->removeAllChannels();
    EXPECT_EQ(copy->count(), 0u);
}

// Shows how sentinels of single channels enter the values of the whole list: -1 for peak and clip
// count, NaN for RMS.
TEST(VLChannelsListTest, AggregateValues)
{
    auto list = VLChannelsList::createWithChannelCount(2);
    EXPECT_EQ(list->clip(), -1) << "never counted";
    EXPECT_EQ(VLChannelsList::create()->clip(), -1) << "empty";
    EXPECT_EQ(list->max(), -1.0f);
    EXPECT_TRUE(std::isnan(list->rms()));
    EXPECT_EQ(list->analysisState(), 0);
    // An empty list counts as fully analysed, since no channel lacks a measure.
    EXPECT_EQ(VLChannelsList::create()->analysisState(), 1);

    list->channel(0)->setRMS(0.6f);
    list->channel(0)->setMax(0.7f);
    list->channel(0)->setClipped(3);
    // The list is at -1, partly analysed, because one channel has its measures and the other has
    // none.
    EXPECT_EQ(list->analysisState(), -1);
    // Channel 5 does not exist and adds nothing, but the sum is still divided by the size of the
    // set: 0.36 / 2.
    EXPECT_FLOAT_EQ(list->rmsOfChannels({0, 5}), std::sqrt(0.36f / 2));
    // An unmeasured channel has a NaN, and a NaN anywhere makes the sum NaN.
    EXPECT_TRUE(std::isnan(list->rmsOfChannels({0, 1})));
    EXPECT_EQ(list->maxOfChannels({1, 9}), -1.0f);
    EXPECT_EQ(list->max(), 0.7f);
    EXPECT_EQ(list->clip(), 2) << "the -1 of the uncounted channel is summed";
    list->channel(1)->setClipped(4);
    list->channel(1)->setMax(0.2f);
    list->channel(1)->setRMS(0.8f);
    EXPECT_EQ(list->clip(), 7);
    // The root of the mean square over the channels: sqrt((0.36 + 0.64) / 2), not the mean 0.7.
    EXPECT_FLOAT_EQ(list->rms(), 0.70710677f);
    EXPECT_EQ(list->analysisState(), 1);

    // Removing one channel's analysis also invalidates the difference, which was computed from all
    // channels; the other channel keeps its own measures.
    list->removeAnalysisForChannels({1, 8});
    EXPECT_EQ(list->difference(), -1.0f);
    EXPECT_EQ(list->channel(1)->analysisState(), 0);
    EXPECT_EQ(list->channel(0)->analysisState(), 1);
}

// The state must be a plain property list with fixed value types, and setting it must give back
// the same state.
TEST(VLChannelsListTest, StateRoundTrip)
{
    auto list = VLChannelsList::createWithChannelCount(2);
    list->beginAnalysis(false);
    // 700 frames reach into a third entry, hence the 3 * 4 table bytes checked below.
    feed(*list, noise(2, 700, 11), {700});
    list->endAnalysis();
    list->channel(0)->setName("Left");
    list->channel(1)->setExtension("R");
    const QVariantList state = list->state();
    const QVariantMap c0 = state[0].toMap();
    // A channel whose extension was never set leaves the key out and does not store an empty text.
    EXPECT_FALSE(c0.contains("Extension"));
    EXPECT_EQ(c0.value("Max").typeId(), QMetaType::Float);
    EXPECT_EQ(c0.value("Clipped").typeId(), QMetaType::Int);
    EXPECT_EQ(c0.value("Magnitude Maxima").toByteArray().size(), 3 * 4);
    EXPECT_TRUE(VLValue::isPropertyList(state));

    auto restored = VLChannelsList::create();
    // The difference belongs to the list and not to the channel states, so setState() must leave
    // this 5 alone.
    restored->setDifference(5.0f);
    restored->setState(state);
    EXPECT_EQ(restored->difference(), 5.0f);
    EXPECT_EQ(restored->state(), state);
    EXPECT_TRUE(restored->hasNames());
    EXPECT_TRUE(restored->hasWaveformsOfType(VLWaveform::MeanType));

    auto fresh = VLChannelsList::createWithChannelCount(1);
    EXPECT_FALSE(fresh->hasNames());
    // A new channel has its waveform objects but no entries: hasWaveforms() asks for the objects,
    // hasWaveformsOfType() for data.
    EXPECT_TRUE(fresh->hasWaveforms());
    EXPECT_FALSE(fresh->hasWaveformsOfType(VLWaveform::MaxType));
    fresh->channel(0)->setWaveforms({});
    EXPECT_FALSE(fresh->hasWaveforms());
    // The result has one place per channel, null where the channel has no such waveform.
    EXPECT_EQ(fresh->waveformsForType(0), VLWaveforms{nullptr});
    fresh->addWaveforms({VLMaxWaveform::waveformWithTable(floatBytes({0.5f})), VLMaxWaveform::waveform()});
    EXPECT_EQ(entries(fresh->channel(0)->waveformForType(0)), std::vector<float>{0.5f});
    // Removing the analysis empties the table, but the waveform stays and can be filled by another
    // pass.
    fresh->channel(0)->removeAnalysis();
    EXPECT_EQ(fresh->channel(0)->waveformForType(0)->numberOfEntries(), 0u);
}

// ---------------------------------------------------------------------------------------
// Layouts and names

TEST(VLChannelsListTest, LayoutForFormat)
{
    // The format matters for four channels, which are quad in WAVE and lcrs in AIFF. Counts
    // without a layout, such as 0, 3 and 5 here, answer an empty string.
    const uint32_t wave = VLFourCC("WAVE"), aiff = VLFourCC("AIFF");
    struct Row {
        uint32_t channels, format;
        const char *layout;
    } rows[] = {{1, aiff, "mono"}, {2, wave, "stereo"}, {4, wave, "quad"}, {4, aiff, "lcrs"}, {6, aiff, "5_1"},
                {7, aiff, "6_1"},  {8, wave, "7_1"},     {12, aiff, "10_2"}, {3, aiff, nullptr}, {5, wave, nullptr},
                {0, wave, nullptr}};
    for (const Row &row : rows)
        EXPECT_EQ(VLChannelsList::bundleExtensionForFormat(row.channels, row.format),
                  row.layout ? QString(row.layout) : QString())
            << row.channels;
}

// Every names resource has an abbreviation set of the same name and length, and the reverse.
TEST(VLChannelsListTest, NameResourcesMatchAbbreviationSets)
{
    const QStringList nameFiles = QDir(":/VLChannelNames").entryList(QDir::Files, QDir::Name);
    QStringList layouts;
    // Cuts off the five characters of ".name".
    for (const QString &f : nameFiles)
        layouts.append(f.chopped(5));
    QStringList abbrLayouts;
    for (const auto &set : VLAudioFilename::abbreviationSets())
        abbrLayouts.append(set.first);
    // Sorted on both sides, so the comparison is about the layouts present and not about the order
    // in which each source lists them.
    layouts.sort();
    abbrLayouts.sort();
    EXPECT_EQ(layouts, abbrLayouts);
    for (const QString &layout : layouts) {
        // Reads the resource directly, without the function that is compared with it.
        const QVariant root = VLPropertyList::fromFile(":/VLChannelNames/" + layout + ".name");
        QStringList names = VLChannelsList::defaultNamesForLayout(layout);
        EXPECT_EQ(root.toStringList(), names) << layout.toStdString();
        EXPECT_EQ(names.size(), VLChannelsList::defaultAbbreviationsForLayout(layout).size()) << layout.toStdString();
        // Answers how many entries it removed, and changes the list, so it has to come after the
        // other checks.
        EXPECT_EQ(names.removeDuplicates(), 0) << layout.toStdString();
    }
}

TEST(VLChannelsListTest, DefaultNames)
{
    auto stereo = VLChannelsList::createWithChannelCount(2);
    // Loading default names may set name and abbreviation only; this value has to be there
    // afterwards.
    stereo->channel(1)->setExtension("x");
    stereo->loadDefaultNamesForFormat(VLFourCC("AIFF"));
    EXPECT_EQ(names(*stereo), (QStringList{"Left", "Right"}));
    EXPECT_EQ(stereo->channel(1)->abbreviation(), "R");
    EXPECT_EQ(stereo->channel(1)->extension(), "x") << "extensions untouched";

    // The third channel tells the two layouts for four channels apart: "LS" in quad and "R" in
    // lcrs.
    auto quadWave = VLChannelsList::createWithChannelCount(4);
    quadWave->loadDefaultNamesForFormat(VLFourCC("WAVE"));
    EXPECT_EQ(quadWave->channel(2)->abbreviation(), "LS");
    auto quadAiff = VLChannelsList::createWithChannelCount(4);
    quadAiff->loadDefaultNamesForFormat(VLFourCC("AIFF"));
    EXPECT_EQ(quadAiff->channel(2)->abbreviation(), "R");

    // No layout has three channels here, so names and abbreviations are numbered from 1.
    auto three = VLChannelsList::createWithChannelCount(3);
    three->loadDefaultNamesForFormat(VLFourCC("WAVE"));
    EXPECT_EQ(names(*three), (QStringList{"Channel 1", "Channel 2", "Channel 3"}));
    EXPECT_EQ(three->channel(2)->abbreviation(), "3");

    // For a split set the abbreviation is stored as the extension as well, since it tells the
    // member file that the channel comes from.
    auto split = VLChannelsList::createWithSplitFileExtensions("5_1");
    ASSERT_EQ(split->count(), 6u);
    EXPECT_EQ(split->channel(3)->abbreviation(), "LFE");
    EXPECT_EQ(split->channel(3)->extension(), "LFE");
    EXPECT_EQ(split->channel(4)->name(), "Left Surround");
    // An unknown layout gives an empty list and not a null pointer.
    EXPECT_EQ(VLChannelsList::createWithSplitFileExtensions("nonesuch")->count(), 0u);
}

// A split set whose layout has abbreviations but no names still gets one channel per
// member file.
TEST(VLChannelsListTest, SplitLayoutWithoutNames)
{
    VLAudioFilename::setAbbreviationSetsForTesting(VLAbbreviationSets{{"pair", {"A", "B"}}});
    auto list = VLChannelsList::createWithSplitFileExtensions("pair");
    // Reset by hand, as this suite has no fixture for it, and before the ASSERT below, which could
    // leave the test with the override still in place.
    VLAudioFilename::setAbbreviationSetsForTesting(std::nullopt);
    ASSERT_EQ(list->count(), 2u);
    // The name stays null, while the abbreviation and so the link to the member file are there.
    EXPECT_TRUE(list->channel(1)->name().isNull());
    EXPECT_EQ(list->channel(1)->extension(), "B");
}

// ---------------------------------------------------------------------------------------
// The analysis record

class Records : public VLAnalysisRecordSource {
public:
    // Stands in for files on disk: record i is what file i would hold, and an empty byte array
    // means that the file has none.
    explicit Records(std::vector<QByteArray> r) : records(std::move(r)) {}
    uint32_t numberOfAnalysisFiles() const override { return uint32_t(records.size()); }
    // at() checks the index, so a reader that asks for more files than were announced fails with
    // an exception.
    QByteArray analysisRecordForFile(uint32_t i) const override { return records.at(i); }
    std::vector<QByteArray> records;
};

// A fully measured stereo list with default names, clips and a table of 20 entries (5000 / 256,
// rounded up), used by the record tests.
std::shared_ptr<VLChannelsList> analysedStereo()
{
    auto list = VLChannelsList::createWithChannelCount(2);
    list->loadDefaultNamesForFormat(VLFourCC("WAVE"));
    Signal s = withClipsAndPeak(noise(2, 5000, 12));
    list->beginAnalysis(false);
    feed(*list, s, {1024, 1024, 1024, 1024, 904});
    list->endAnalysis();
    return list;
}

TEST(VLChannelsListTest, RecordReadsBackIdentically)
{
    const auto list = analysedStereo();
    // The time includes milliseconds, which the archive has to keep, since the whole date is
    // compared below.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    const QVariantMap record =
        VLAnalysisRecord::recordForChannels(*list, list->allChannels(), VLAnalysisRecord::Contents::FullStates, date);
    VLError error;
    const QByteArray bytes = VLAnalysisRecord::archivedRecord(record, &error);
    ASSERT_FALSE(bytes.isEmpty());
    const auto decoded = VLAnalysisRecord::recordFromData(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->value("Date").toDateTime(), date);
    // The writer stores tables in little-endian order and says so in the record.
    EXPECT_FALSE(VLAnalysisRecord::tablesAreBigEndian(*decoded));

    // Starts as a plain list without names, so an equal state shows that names and measures all
    // came from the record.
    auto read = VLChannelsList::createWithChannelCount(2);
    ASSERT_TRUE(VLAnalysisRecord::readRecords(*read, Records({bytes})));
    EXPECT_EQ(read->state(), list->state());
    // Compared on its own, because the state of the channels does not contain it.
    EXPECT_EQ(read->difference(), list->difference());
    EXPECT_EQ(read->channel(0)->clipped(), list->channel(0)->clipped());
    // Makes sure that the clip counts compared above were not simply 0 on both sides.
    EXPECT_GT(read->channel(0)->clipped(), 0);
}

TEST(VLChannelsListTest, WriterRecordContents)
{
    const auto list = analysedStereo();
    // Channel 4 does not exist and is left out, so the record holds one channel.
    const QVariantMap record = VLAnalysisRecord::recordForChannels(*list, {1, 4}, VLAnalysisRecord::Contents::Measurements);
    const QVariantList channels = record.value("Channels").toList();
    ASSERT_EQ(channels.size(), 1);
    // Measurements leaves out name, abbreviation and extension. The keys come sorted from the map,
    // so the list can be compared directly.
    EXPECT_EQ(QStringList(channels[0].toMap().keys()),
              (QStringList{"Clipped", "Magnitude Maxima", "Magnitude Means", "Max", "RMS", "Root Mean Squares"}));
    EXPECT_EQ(record.value("Difference").typeId(), QMetaType::Float);
    EXPECT_EQ(record.value("TablesAreBigEndian"), QVariant(false));

    // With a single channel, Measurements leaves the difference out, while FullStates writes it
    // all the same.
    auto mono = VLChannelsList::createWithChannelCount(1);
    mono->beginAnalysis(false);
    feed(*mono, noise(1, 300, 13), {300});
    mono->endAnalysis();
    EXPECT_FALSE(VLAnalysisRecord::recordForChannels(*mono, {0}, VLAnalysisRecord::Contents::Measurements)
                     .contains("Difference"));
    EXPECT_TRUE(VLAnalysisRecord::recordForChannels(*mono, {0}, VLAnalysisRecord::Contents::FullStates)
                    .contains("Difference"));
}

// A record of another maker: nested dictionaries that share their key strings (the archive
// holds each key once and refers back to it), numbers as doubles and 64-bit integers,
// big-endian tables, and neither "TablesAreBigEndian" nor "Difference".
TEST(VLChannelsListTest, HandBuiltRecordWithBackReferences)
{
    // Without "TablesAreBigEndian" in the record, tables are taken as big-endian, so they are
    // built that way here.
    auto bigEndian = [](std::vector<float> v) {
        QByteArray b(qsizetype(v.size() * 4), '\0');
        for (size_t i = 0; i < v.size(); ++i)
            VLByteOrder::storeBEFloat32(b.data() + i * 4, v[i]);
        return b;
    };
    // Max and RMS are doubles and Clipped a 64-bit integer, where this library's own records have
    // float and int; reading must convert them.
    QVariantMap left{{"Name", "Links"},
                     {"Max", 0.5},
                     {"Clipped", qint64(2)},
                     {"RMS", 0.25},
                     {"Magnitude Maxima", bigEndian({0.5f, 0.125f})}};
    QVariantMap right{{"Name", "Rechts"},
                      {"Max", 0.75},
                      {"Clipped", qint64(0)},
                      {"RMS", 0.375},
                      {"Magnitude Maxima", bigEndian({0.75f, 0.0625f})}};
    VLTypedStreamWriter writer;
    ASSERT_TRUE(writer.writeObject(QVariantMap{{"Channels", QVariantList{left, right}},
                                               {"Date", QDateTime::currentDateTimeUtc()}}));
    const QByteArray bytes = writer.data();
    // Proves that the archive really contains a back reference, without which the test would not
    // exercise reading one.
    EXPECT_EQ(bytes.count("Magnitude Maxima"), 1) << "the second dictionary refers back to the key";

    auto list = VLChannelsList::createWithChannelCount(2);
    // A value that must be overwritten, so that the 0 below cannot be left over from before.
    list->setDifference(40.0f);
    ASSERT_TRUE(VLAnalysisRecord::readRecords(*list, Records({bytes})));
    EXPECT_EQ(list->difference(), 0.0f) << "a missing difference reads 0";
    EXPECT_EQ(list->channel(1)->name(), "Rechts");
    EXPECT_EQ(list->channel(0)->clipped(), 2);
    EXPECT_EQ(list->channel(1)->max(), 0.75f);
    EXPECT_EQ(list->channel(1)->rms(), 0.375f);
    EXPECT_EQ(entries(list->channel(0)->waveformForType(0)), (std::vector<float>{0.5f, 0.125f}));
    EXPECT_EQ(entries(list->channel(1)->waveformForType(0)), (std::vector<float>{0.75f, 0.0625f}));
    // A table that the record does not contain stays empty.
    EXPECT_EQ(list->channel(1)->waveformForType(1)->numberOfEntries(), 0u);
}

// Records read with their tables left in the archive until asked for give what the
// tables copied at once gave: little- and big-endian tables, a table of a partial entry,
// and damaged archives, which still remove the analysis.
TEST(VLChannelsListTest, LazilyLoadedTablesReadAsEagerlyLoadedOnes)
{
    const auto list = analysedStereo();
    const QByteArray written = VLAnalysisRecord::analysisDataForChannels(*list, list->allChannels(),
                                                                         VLAnalysisRecord::Contents::FullStates);
    // Two entries, to which two more bytes are added below, so that the big-endian swap and the
    // dropped partial entry are tested together.
    QByteArray bigEndianTable(8, '\0');
    VLByteOrder::storeBEFloat32(bigEndianTable.data(), 0.5f);
    VLByteOrder::storeBEFloat32(bigEndianTable.data() + 4, 0.125f);
    const QByteArray bigEndian = VLTypedStream::archivedData(QVariantMap{
        {"Channels", QVariantList{QVariantMap{{"Max", 0.5}, {"Magnitude Maxima", bigEndianTable + "xy"}}}}});
    struct Row {
        // A row is an archive and whether it can be read; a damaged one must leave both lists
        // without analysis.
        const char *name;
        QByteArray bytes;
        bool read;
    };
    const std::vector<Row> rows = {
        {"written by the writer", written, true},
        {"big-endian, a partial entry", bigEndian, true},
        {"cut short", written.left(written.size() / 2), false},
        {"not an archive", QByteArray("not an archive at all"), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto eager = VLChannelsList::createWithChannelCount(2);
        auto lazy = VLChannelsList::createWithChannelCount(2);
        // Copied makes the tables independent of the archive at once. This path is the reference,
        // and the lazy one goes through readRecords().
        const auto record = VLAnalysisRecord::recordFromData(row.bytes, VLAnalysisRecord::RecordTables::Copied);
        ASSERT_EQ(record.has_value(), row.read);
        // Does by hand what readRecords() does for one file: apply the record, or remove the
        // analysis if there is none.
        if (record)
            VLAnalysisRecord::applyRecord(*eager, *record, 0, VLAnalysisRecord::tablesAreBigEndian(*record));
        else
            eager->removeAnalysis();
        // The archive is the reader's only copy: the tables must keep what they need of it.
        EXPECT_EQ(VLAnalysisRecord::readRecords(*lazy, Records({QByteArray(row.bytes.constData(), row.bytes.size())})),
                  row.read);
        // What an entry's status asks, before any table is copied in.
        EXPECT_EQ(lazy->hasWaveformsOfType(0), eager->hasWaveformsOfType(0));
        // The counts must be right while the tables are still in the archive, so they are compared
        // before anything asks for entries.
        for (uint32_t c = 0; c < 2; ++c)
            for (int type = 0; type <= 2; ++type)
                EXPECT_EQ(lazy->channel(c)->waveformForType(type)->numberOfEntries(),
                          eager->channel(c)->waveformForType(type)->numberOfEntries());
        // Archived: an unmeasured RMS is NaN, which no QVariant equals.
        EXPECT_EQ(VLPropertyList::toBinary(lazy->state()), VLPropertyList::toBinary(eager->state()));
        // By now the temporary archive of the lazy list is gone, so equal entries show that the
        // tables kept its bytes alive or copied them in time.
        for (uint32_t c = 0; c < 2; ++c)
            for (int type = 0; type <= 2; ++type)
                EXPECT_EQ(entries(lazy->channel(c)->waveformForType(type)),
                          entries(eager->channel(c)->waveformForType(type)))
                    << "channel " << c << ", type " << type;
    }
}

// A split set: member i's record fills channel i; file 0 decides the byte order and the
// difference; a member without a record removes the whole analysis.
TEST(VLChannelsListTest, SplitSetRecords)
{
    // Builds the record of one member file with a single channel. The table is always written
    // big-endian, whatever the key claims, and a key without a value is left out.
    auto member = [](float max, float entry, std::optional<bool> bigEndianKey, std::optional<float> difference) {
        QByteArray table(4, '\0');
        VLByteOrder::storeBEFloat32(table.data(), entry);
        QVariantMap record{{"Channels", QVariantList{QVariantMap{{"Max", QVariant(max)},
                                                                  {"Clipped", 0},
                                                                  {"RMS", QVariant(0.1f)},
                                                                  {"Magnitude Maxima", table}}}}};
        if (bigEndianKey)
            record.insert("TablesAreBigEndian", *bigEndianKey);
        if (difference)
            record.insert("Difference", QVariant(*difference));
        return VLTypedStream::archivedData(record);
    };
    auto list = VLChannelsList::createWithSplitFileExtensions("stereo");
    // The second file contradicts the first in byte order and difference, so the result shows
    // whose word counts.
    ASSERT_TRUE(VLAnalysisRecord::readRecords(
        *list, Records({member(0.5f, 0.5f, true, 7.5f), member(0.25f, 0.25f, false, 99.0f)})));
    EXPECT_EQ(list->channel(0)->max(), 0.5f);
    EXPECT_EQ(list->channel(1)->max(), 0.25f);
    EXPECT_EQ(list->difference(), 7.5f);
    // The entry of file 1 was stored big-endian. Following that file's own key would leave its
    // bytes unswapped and not give 0.25.
    EXPECT_EQ(entries(list->channel(1)->waveformForType(0)), std::vector<float>{0.25f}) << "file 0's order rules";
    EXPECT_EQ(list->channel(0)->name(), "Left") << "names stay";

    // No record, bytes that are no archive, an archived dictionary without channels, and an
    // archive whose root is a list.
    for (const QByteArray &bad : {QByteArray(), QByteArray("not an archive"), VLTypedStream::archivedData(QVariantMap()),
                                  VLTypedStream::archivedData(QVariantList{1})}) {
        auto again = VLChannelsList::createWithSplitFileExtensions("stereo");
        EXPECT_FALSE(VLAnalysisRecord::readRecords(*again, Records({member(0.5f, 0.5f, true, 1.0f), bad})));
        // The first record was good, yet channel 0 is cleared as well: a set is either read
        // completely or not at all.
        EXPECT_EQ(again->channel(0)->max(), -1.0f);
        EXPECT_EQ(again->channel(0)->waveformForType(0)->numberOfEntries(), 0u);
        EXPECT_EQ(again->difference(), -1.0f);
    }
    // More channel states than channels: the extra ones are ignored.
    auto one = VLChannelsList::createWithChannelCount(1);
    // Answers the channels that were filled. Two states for one channel give {0}, and the second
    // state is dropped.
    EXPECT_EQ(VLAnalysisRecord::applyRecord(*one, {{"Channels", QVariantList{QVariantMap{}, QVariantMap{}}}}, 0, false),
              VLChannelSet{0});
}

} // namespace
