// Rate, depth, time and pitch conversion of files, checked against sox, numpy, Python's
// wave module and the rubberband tool.
#include "OracleDecode.h"
#include "VLApplication.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLConverter.h"
#include "VLDither.h"
#include "VLLabel.h"
#include "VLLabelList.h"
#include "ZarvoTest.h"
#include "resampler/ResamplerEngine.h"

#include "WriterTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

using Channels = std::vector<std::vector<float>>;

// A sum of tones per channel, each channel its own set: `freqs` are fractions of the
// rate's Nyquist frequency scaled by `band` (so every tone stays in every filter's
// passband).
Channels tones(uint32_t channels, uint32_t frames, double rate, const std::vector<double> &hz)
{
    // Samples are indexed [channel][frame], the planar layout the other helpers here take and
    // return. `hz` holds the tone frequencies of channel 0 in hertz.
    Channels s(channels, std::vector<float>(frames));
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t f = 0; f < frames; ++f) {
            // The tones are summed in double and narrowed to float once at the end, so the
            // rounding does not depend on the number of tones.
            double v = 0;
            // Channel c plays each tone at 1 + 0.1c times its frequency and with a shifted phase:
            // 440 Hz becomes 484 Hz in channel 1. Swapped or mixed channels therefore show up in a
            // comparison. At 0.25 a tone, three tones stay within 0.75 and cannot clip in an
            // integer format.
            for (size_t k = 0; k < hz.size(); ++k)
                v += 0.25 *
                     std::sin(2 * M_PI * hz[k] * (1.0 + 0.1 * c) * f / rate + 0.7 * double(k + c));
            s[c][f] = float(v);
        }
    return s;
}

// A source file written through the writer: 32-bit float WAVE unless `format` says else.
std::shared_ptr<VLAudioFile>
makeFile(const QString &dir, const QString &name, const Channels &s, uint32_t rate,
         WriterTestSupport::Format format = {"f32", VLFourCC("WAVE"), 32, true})
{
    // Channel count comes from the signal itself, so `s` has to hold one vector per channel. The
    // writer works in `dir`, and the result is then saved there under `name`, replacing what an
    // earlier round of a loop left under it only as far as saveToPath does so.
    auto w = WriterTestSupport::configuredWriter(format, uint32_t(s.size()), rate, dir);
    VLError error;
    // Failures here are EXPECT, not ASSERT, because gtest's ASSERT macros return without a value
    // and cannot be used in a function that returns one. Callers check the returned file
    // themselves.
    EXPECT_TRUE(WriterTestSupport::writeSignal(*w, s, &error)) << error.description().toStdString();
    const QString path = dir + QLatin1Char('/') + name;
    EXPECT_TRUE(w->saveToPath(path));
    // The file is opened again from disk, so a test converts what a reader gets from the saved
    // file and not the signal in memory.
    auto file = VLAudioFile::createWithPath(path, &error);
    EXPECT_TRUE(file) << error.description().toStdString();
    // The tests read from the calling thread, so threaded loading of the play buffer is switched
    // off. The test for null matters because the EXPECT above does not stop the function.
    if (file)
        file->setUseThreadedPlayBufferLoading(false);
    return file;
}

std::shared_ptr<VLAudioFileWriter> writerFor(const VLAudioFile &file, const QString &dir)
{
    // The writer is set up from the source file, so settings a conversion leaves alone stay those
    // of the source: after refused instructions the rate still reads 44100.
    auto w = VLAudioFileWriter::createWithAudioFile(file);
    w->setTempDirectory(dir);
    return w;
}

QString save(VLAudioFileWriter &w, const QString &path)
{
    // The path comes back even when saving failed, which lets the call stand inside a declaration.
    // The failure is recorded against the test, and the decoding that follows then works on
    // whatever is at that path.
    EXPECT_TRUE(w.saveToPath(path));
    return path;
}

Channels decodeWithSox(const QString &path, size_t channels, qint64 frames,
                       const QStringList &effects = {})
{
    // `effects` are handed to sox with the file, which is how the same call gives either the plain
    // samples or sox's own resampling of them. Callers pass -1 for `frames` where the length is
    // not known beforehand.
    ZarvoTest::OracleSource source = ZarvoTest::oracleFile(ZarvoTest::OracleTool::Sox, path);
    source.effects = effects;
    return ZarvoTest::oracleDecodeChannels(source, channels, frames);
}

using ZarvoTest::soxi;

QVariantMap map(std::initializer_list<std::pair<const char *, QVariant>> entries)
{
    // Keys are inserted one by one, so a key given twice keeps its last value. Integers are passed
    // as qint64 by the callers, since a QVariant holds the exact type it was made from.
    QVariantMap m;
    for (const auto &[k, v] : entries)
        m.insert(QString::fromLatin1(k), v);
    return m;
}

// The modal error a conversion left, cleared for the next one.
VLError takeModalError()
{
    // The application object is shared by the whole process, so an error left in place would be
    // seen by the next test. It is read before it is cleared; the other order would return the
    // cleared state.
    auto app = VLApplication::sharedApplication();
    const VLError e = app->modalError();
    app->clearModalError();
    return e;
}

// Gives each test a directory of its own and starts it with no modal error pending. The tests
// reuse plain names such as in.wav and out.wav, which works because no two tests share `dir`.
class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = ZarvoTest::makeTempDir(QStringLiteral("convert"));
        // The return value is dropped on purpose: the call is made for its clearing, so that
        // RateInstructionsThatConvertNothing reads an error of its own making.
        takeModalError();
    }
    QString out(const QString &name) const { return dir + QLatin1Char('/') + name; }
    QString dir;
};

} // namespace

// ------------------------------------------------------------------------------ rate

// Length exactly round(N x new / old), samples as sox's "rate -v" makes them, through
// both converters.
TEST_F(ConvertTest, RateMatchesSoxAtTheExactLength)
{
    ZARVO_REQUIRE_TOOL("sox", "soxi");
    // The whole grid of rates and lengths runs once per converter against the same sox output,
    // with the same limits for both.
    for (const qint64 convertor : {qint64(VLFourCC("IZOT")), qint64(VLFourCC("APPL"))}) {
        struct Pair {
            uint32_t from, to;
        };
        // The pairs cover a small step up, a small step down, a drop to less than half and a rise
        // by 24 times.
        const Pair pairs[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}, {8000, 192000}};
        // The lengths are a single frame, a part of one block, one frame less and one frame more
        // than the 30720-frame block, and several blocks.
        const uint32_t lengths[] = {1, 1000, 30719, 30721, 100000};
        for (const Pair &pair : pairs) {
            // The lower of the two rates sets the limit, so the tones survive in both directions.
            // From 8000 to 192000 it is 4000 Hz and the tones are 120, 840 and 2400 Hz; channel 1
            // has them ten percent higher, up to 2640 Hz.
            const double nyquist = std::min(pair.from, pair.to) / 2.0;
            for (uint32_t n : lengths) {
                SCOPED_TRACE(std::to_string(pair.from) + " -> " + std::to_string(pair.to) + ", " +
                             std::to_string(n) +
                             (convertor == 1                  ? ""
                              : convertor == VLFourCC("IZOT") ? " IZOT"
                                                              : " APPL"));
                const Channels s =
                    tones(2, n, pair.from, {0.03 * nyquist, 0.21 * nyquist, 0.6 * nyquist});
                auto file = makeFile(dir, QStringLiteral("in.wav"), s, pair.from);
                ASSERT_TRUE(file);
                auto w = writerFor(*file, dir);
                ASSERT_EQ(file->convertRate(
                              map({{"rate", double(pair.to)}, {"convertor", convertor}}), *w),
                          VLProgressContinue);
                // llround takes halves away from zero. 100000 frames from 96000 to 44100 make
                // 45937.5, so 45938 are expected; 1 frame at the same rates makes 0.46, so an
                // output of no frames at all is the right answer there.
                const qint64 expected = std::llround(double(n) * pair.to / pair.from);
                ASSERT_EQ(qint64(w->frames()), expected);
                const QString path = save(*w, out(QStringLiteral("out.wav")));
                EXPECT_EQ(soxi(QStringLiteral("-r"), path), QString::number(pair.to));
                const Channels ours = decodeWithSox(path, 2, expected);
                // sox rounds a length ending in exactly one half down: compare what both have.
                const Channels sox = decodeWithSox(
                    file->path(), 2, -1,
                    {QStringLiteral("rate"), QStringLiteral("-v"), QString::number(pair.to)});
                ASSERT_EQ(ours[0].size(), size_t(expected));
                // One frame is the most the two rounding rules can differ by: for a length of
                // 45937.5, sox has 45937 where the converter has 45938.
                ASSERT_LE(std::llabs(qint64(sox[0].size()) - expected), 1);
                // sox's "rate -v" filter differs from the engine's in phase and band edge by
                // about -60 dB; a lost, repeated or shifted frame shows as far more than 3e-3
                // (the samples are sums of tones peaking near 0.75).
                // The ends: 64 frames at the lower rate.
                const qint64 edge = 64 * std::max<qint64>(1, pair.to / pair.from);
                // Integer division makes `edge` 64 for every pair but 8000 to 192000, where it is
                // 64 x 24 = 1536. An output no longer than two edges is not entered by the loop:
                // `worst` stays 0 and the one-frame cases check length alone. Elsewhere the margin
                // also keeps the index inside both signals when they differ by one frame.
                double worst = 0;
                for (size_t c = 0; c < 2; ++c)
                    for (qint64 i = edge; i < qint64(sox[0].size()) - edge; ++i)
                        worst = std::max(worst,
                                         double(std::fabs(ours[c][size_t(i)] - sox[c][size_t(i)])));
                EXPECT_LT(worst, 3e-3);
                // Both names are used again in the next round, and the longest output has 2.4
                // million frames in each channel, so nothing is kept between rounds.
                QFile::remove(file->path());
                QFile::remove(path);
            }
        }
    }
}

TEST_F(ConvertTest, RateInstructionsThatConvertNothing)
{
    const Channels s = tones(1, 4000, 44100, {1000});
    auto file = makeFile(dir, QStringLiteral("in.wav"), s, 44100);
    ASSERT_TRUE(file);
    const qint64 izot = VLFourCC("IZOT");
    // `what` labels the row in a failure message, and `result` is the exact code convertRate must
    // return for `instructions`.
    struct Row {
        const char *what;
        QVariantMap instructions;
        int result;
    };
    // The first three rows expect -1, the answer when there is nothing to convert; 44100.4 counts
    // as the file's own 44100. The rest are refused. The 3.0e9 row is refused for its rate and not
    // for its length: 4000 frames would become about 272 million, which 32 bits can count, but
    // 3.0e9 is above the largest signed 32-bit integer.
    const Row rows[] = {
        {"no rate", map({{"convertor", izot}}), -1},
        {"the file's rate", map({{"rate", 44100.0}, {"convertor", izot}}), -1},
        {"the file's rate with a fraction", map({{"rate", 44100.4}, {"convertor", izot}}), -1},
        {"below 1 Hz", map({{"rate", 0.5}, {"convertor", izot}}),
         VLAudioFile::kProcessInvalidInstructions},
        {"not finite", map({{"rate", std::nan("")}, {"convertor", izot}}),
         VLAudioFile::kProcessInvalidInstructions},
        {"infinite", map({{"rate", HUGE_VAL}, {"convertor", izot}}),
         VLAudioFile::kProcessInvalidInstructions},
        {"unknown convertor", map({{"rate", 48000.0}, {"convertor", qint64(VLFourCC("XXXX"))}}),
         VLAudioFile::kProcessInvalidInstructions},
        {"convertor 2", map({{"rate", 48000.0}, {"convertor", qint64(2)}}),
         VLAudioFile::kProcessInvalidInstructions},
        {"beyond a 32-bit rate", map({{"rate", 3.0e9}, {"convertor", izot}}),
         VLAudioFile::kProcessInvalidInstructions},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row gets a new writer, so a row that began one by mistake cannot affect the rows
        // after it.
        auto w = writerFor(*file, dir);
        EXPECT_EQ(file->convertRate(r.instructions, *w), r.result);
        // Instructions have to be judged before the writer is touched: it has neither begun nor
        // taken over the requested rate.
        EXPECT_FALSE(w->hasBegun());
        EXPECT_EQ(w->rate(), 44100);
    }
    // An output past 2^32 - 1 frames (4000 frames at 100 Hz to 2 GHz).
    auto slow = makeFile(dir, QStringLiteral("slow.wav"), s, 100);
    // The same 4000 samples declared at 100 Hz give a ratio of 20 million and an output of 8 x
    // 10^10 frames. The rate of 2.0e9 fits in 32 bits, so the length is what rules this one out.
    ASSERT_TRUE(slow);
    auto tooLong = writerFor(*slow, dir);
    EXPECT_EQ(slow->convertRate(map({{"rate", 2.0e9}, {"convertor", izot}}), *tooLong),
              VLAudioFile::kProcessInvalidInstructions);
    EXPECT_FALSE(tooLong->hasBegun());
    // An engine that cannot be made (a ratio beyond its reach) ends with the modal error.
    auto w = writerFor(*file, dir);
    // A ratio of 300 passes the checks on the instructions: the rate is 13.23 MHz and the output
    // would have 1.2 million frames. The failure comes later, when the engine is made, and so has
    // a different result from the rows above.
    EXPECT_EQ(file->convertRate(map({{"rate", 44100.0 * 300}, {"convertor", izot}}), *w),
              VLProgressModalError);
    EXPECT_EQ(takeModalError().code(), VLAudioErrorRateConversion);
    // The check is on hasEnded and not on hasBegun: this failure comes after the instructions were
    // accepted, and what matters is that no output was completed.
    EXPECT_FALSE(w->hasEnded());
}

// The engine takes its filter from the filter keys; "quality" alone always means the best.
TEST_F(ConvertTest, RateEngineFilterChoice)
{
    const Channels s = tones(1, 20000, 48000, {440, 5000, 15000});
    auto file = makeFile(dir, QStringLiteral("in.wav"), s, 48000);
    ASSERT_TRUE(file);
    // Converts the same source with `extra` laid over a base of rate and convertor. QMap's insert
    // of a whole map replaces keys both have, so `extra` could override the base as well as add to
    // it.
    auto convert = [&](const QVariantMap &extra) {
        QVariantMap m = map({{"rate", 44100.0}, {"convertor", qint64(1)}});
        m.insert(extra);
        auto w = writerFor(*file, dir);
        EXPECT_EQ(file->convertRate(m, *w), VLProgressContinue);
        const QString path = save(*w, out(QStringLiteral("q.wav")));
        // 20000 x 44100 / 48000 is exactly 18375, so no rounding rule is involved in this length.
        const Channels c = decodeWithSox(path, 1, 18375);
        QFile::remove(path);
        return c;
    };
    // With no filter keys at all the result is the yardstick. The comparisons below are exact,
    // sample for sample, so even a slightly different filter would be noticed: quality 0.1 has to
    // match it bit for bit, and so does 1.0.
    const Channels best = convert({});
    EXPECT_EQ(convert(map({{"quality", 0.1}})), best);
    EXPECT_EQ(convert(map({{"quality", 1.0}})), best);
    // With the filter keys present the same quality of 1.0 no longer decides, and the samples have
    // to differ.
    EXPECT_NE(convert(map({{"quality", 1.0},
                           {"filterSteepness", 0.05},
                           {"filterLength", 0.0},
                           {"cutoffScaling", 0.5},
                           {"aliasSuppression", 0.4},
                           {"preringing", 1.0}})),
              best);
}

// ----------------------------------------------------------------------------- depth

namespace {

// The dither's own output for the file's samples, at `bits` with `type`: what the writer
// must store, scaled by 2^(bits - 1).
Channels ditheredReference(const Channels &s, uint32_t rate, int32_t bits, int32_t type)
{
    // The test compares for equality, so it relies on a new dither with the same settings
    // producing the same noise as the one the conversion uses. Rate, channel count, range and type
    // therefore have to match the conversion's.
    auto d = VLDither::createWithRate(float(rate), uint32_t(s.size()));
    EXPECT_TRUE(d);
    d->setRange(bits);
    d->setType(type);
    // The copy just gives `out` the right shape; each of its samples is overwritten below.
    Channels out = s;
    const uint32_t frames = uint32_t(s[0].size());
    // One dither goes through the whole signal in order, in blocks of the size the model reads, so
    // whatever it carries from one block to the next is carried here too. 40000 frames go through
    // as 30720 and then 9280.
    for (uint32_t p = 0; p < frames; p += VLAudioFile::kBufferFrames) {
        const uint32_t m = std::min(frames - p, VLAudioFile::kBufferFrames);
        auto b = VLNativeAudioBuffer::createWithChannels(uint32_t(s.size()), m);
        for (uint32_t c = 0; c < s.size(); ++c)
            std::copy_n(s[c].begin() + p, m, b->channel(c));
        // The dither works in place: the block holds the source samples before this call and the
        // dithered ones after it.
        d->processBuffer(b.get());
        for (uint32_t c = 0; c < s.size(); ++c)
            std::copy_n(b->channel(c), m, out[c].begin() + p);
    }
    return out;
}

// Every sample of a WAVE file as Python's wave module reads it: container integers,
// interleaved (8-bit samples re-centred on 0).
std::vector<int64_t> waveIntegers(const QString &path, int *sampleWidth)
{
    // The bytes are put together by hand so that one script serves each sample width. WAVE stores
    // 8-bit samples unsigned around 128 and wider ones signed with the low byte first. For two
    // bytes FF FF the sum is 65535, which is at least 32768, so 65536 is taken off and the result
    // is -1.
    const QString script = QStringLiteral(R"(
import sys, wave, numpy as np
w = wave.open(sys.argv[1], 'rb')
width = w.getsampwidth()
raw = np.frombuffer(w.readframes(w.getnframes()), dtype=np.uint8)
if width == 1:
    v = raw.astype(np.int64) - 128
else:
    b = raw.reshape(-1, width).astype(np.int64)
    v = sum(b[:, k] << (8 * k) for k in range(width))
    v = np.where(v >= (1 << (8 * width - 1)), v - (1 << (8 * width)), v)
print(width)
print(' '.join(str(int(x)) for x in v))
)");
    const ZarvoTest::ProcessResult r = ZarvoTest::python(script, {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.split('\n');
    std::vector<int64_t> values;
    // If the script failed there is no second line. The result is then empty and `sampleWidth`
    // keeps the caller's value, and callers start it at 0 or check the number of samples.
    if (lines.size() < 2)
        return values;
    *sampleWidth = lines[0].toInt();
    // A file without frames prints an empty second line, which split turns into one empty item;
    // skipping it gives no samples where toLongLong would have given a false 0.
    for (const QByteArray &v : lines[1].split(' '))
        if (!v.isEmpty())
            values.push_back(v.toLongLong());
    return values;
}

} // namespace

TEST_F(ConvertTest, DitheredSamplesReachTheFileUnchanged)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "wave");
    ZARVO_REQUIRE_TOOL("sndfile-info", "soxi");
    const uint32_t rate = 44100, frames = 40000;
    Channels s = tones(2, frames, rate, {440, 3000});
    std::fill(s[0].begin() + 1000, s[0].begin() + 3000, 0.0f); // silence for auto-blanking
    std::fill(s[1].begin() + 1000, s[1].begin() + 3000, 0.0f);
    auto file = makeFile(dir, QStringLiteral("in.wav"), s, rate);
    ASSERT_TRUE(file);
    // `code` is the value the instructions carry and `type` the constant the dither itself takes.
    // Holding both side by side makes the test check the translation from one to the other.
    struct Type {
        const char *name;
        uint32_t code;
        int32_t type;
    };
    const Type types[] = {{"TYPI", VLFourCC("TYPI"), VLDither::TypeTPDF1},
                          {"TPII", VLFourCC("TPII"), VLDither::TypeTPDF2},
                          {"MBIT", VLFourCC("MBIT"), VLDither::TypeMBITPlus}};
    // 12 and 20 bits are not whole bytes, so they check how samples are placed in a larger
    // container; 8, 16 and 24 fill theirs.
    for (int32_t bits : {8, 12, 16, 20, 24}) {
        for (const Type &t : types) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + t.name);
            auto w = writerFor(*file, dir);
            ASSERT_EQ(
                file->convertRange(map({{"depth", qint64(bits)}, {"dither", qint64(t.code)}}), *w),
                VLProgressContinue);
            const QString path = save(*w, out(QStringLiteral("d.wav")));
            int width = 0;
            const std::vector<int64_t> written = waveIntegers(path, &width);
            // A depth is rounded up to whole bytes: 12 bits take 2 and 20 bits take 3.
            const int bytes = (bits + 7) / 8;
            ASSERT_EQ(width, bytes);
            ASSERT_EQ(written.size(), size_t(2 * frames));
            const Channels d = ditheredReference(s, rate, bits, t.type);
            // The unused low bits of the container: 16 - 12 = 4 for 12 bits, 24 - 20 = 4 for 20,
            // and 0 for the depths that fill it.
            const int shift = 8 * bytes - bits;
            for (uint32_t f = 0; f < frames; ++f)
                for (uint32_t c = 0; c < 2; ++c) {
                    // Samples are interleaved, so channel 1 of frame 10 is at index 21.
                    const int64_t v = written[2 * f + c];
                    // At 12 bits a dithered sample of 0.25 is 0.25 x 2048 = 512, stored in the
                    // upper bits as 512 << 4 = 8192. ASSERT ends the test at the first wrong
                    // sample, where EXPECT could report 80000 of them.
                    ASSERT_EQ(v, int64_t(std::lround(double(d[c][f]) * std::ldexp(1.0, bits - 1)))
                                     << shift)
                        << "frame " << f << " channel " << c;
                    // The padding bits must be zero. With a shift of 4 the mask is 15; with a
                    // shift of 0 the mask is 0 and the check holds by itself.
                    ASSERT_EQ(v & ((int64_t(1) << shift) - 1), 0);
                }
            // The independent readers agree on depth and sizes.
            const QString info =
                QString::fromUtf8(ZarvoTest::run(QStringLiteral("sndfile-info"), {path}).out);
            // Either number is accepted, the container's width or the depth itself: for a 12-bit
            // file, 16 or 12. The block align is not open in this way, as it counts whole
            // containers: 2 channels x 2 bytes = 4.
            EXPECT_TRUE(info.contains(QStringLiteral("Bit Width     : %1").arg(bytes * 8)) ||
                        info.contains(QStringLiteral("Bit Width     : %1").arg(bits)))
                << info.toStdString();
            EXPECT_TRUE(info.contains(QStringLiteral("Block Align   : %1").arg(2 * bytes)))
                << info.toStdString();
            // For 12 and 20 bits the depth is left to sndfile-info; soxi is asked where depth and
            // container width are the same number.
            if (bits % 8 == 0) {
                EXPECT_EQ(soxi(QStringLiteral("-b"), path), QString::number(bits));
                EXPECT_EQ(soxi(QStringLiteral("-s"), path), QString::number(frames));
            }
            QFile::remove(path);
        }
    }
}

TEST_F(ConvertTest, DepthInstructionsThatCannotBeCarriedOut)
{
    auto file = makeFile(dir, QStringLiteral("in.wav"), tones(1, 1000, 44100, {1000}), 44100);
    ASSERT_TRUE(file);
    // One table serves two entry points. `range` selects convertRange, which takes the dither as a
    // four-character code under "dither"; the other rows go to dither(), which takes a number
    // under "type".
    struct Row {
        const char *what;
        QVariantMap instructions;
        bool range; // convertRange, else dither
    };
    // 0 and 33 lie just outside 1 to 32. A depth of 14 is paired with a dither in one row and
    // passed to dither() in another, so both ways of asking for noise at that depth are covered.
    const Row rows[] = {
        {"depth 0", map({{"depth", qint64(0)}, {"dither", qint64(VLFourCC("TYPI"))}}), true},
        {"depth 33", map({{"depth", qint64(33)}}), true},
        {"no depth", map({{"dither", qint64(VLFourCC("TYPI"))}}), true},
        {"unknown dither", map({{"depth", qint64(16)}, {"dither", qint64(VLFourCC("XXXX"))}}),
         true},
        {"dither at 14 bits", map({{"depth", qint64(14)}, {"dither", qint64(VLFourCC("MBIT"))}}),
         true},
        {"dither depth 14", map({{"depth", qint64(14)}}), false},
        {"dither type 3", map({{"type", qint64(3)}}), false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        auto w = writerFor(*file, dir);
        EXPECT_EQ(r.range ? file->convertRange(r.instructions, *w)
                          : file->dither(r.instructions, *w),
                  VLAudioFile::kProcessInvalidInstructions);
        // A refusal has to come before the writer is begun, so that no partial output is left.
        EXPECT_FALSE(w->hasBegun());
    }
}

// ------------------------------------------------------------------------ time, pitch

namespace {

// `samples` is filled only when `result` is VLProgressContinue, so callers check the result before
// they index a channel.
struct Stretched {
    int result = 0;
    Channels samples;
};

// Runs one time-pitch conversion through to decoded samples. `channels` and `frames` describe the
// output expected, not the source: with a channel set of one, `channels` is 1 although the file
// has two.
Stretched stretch(VLAudioFile &file, const QString &dir, const QVariantMap &instructions,
                  size_t channels, qint64 frames)
{
    auto w = VLAudioFileWriter::createWithAudioFile(file);
    w->setTempDirectory(dir);
    Stretched s;
    s.result = file.changeTimePitch(instructions, *w);
    // A conversion that did not finish has nothing to save. Returning here leaves the judgement to
    // the caller, which knows the result it expects.
    if (s.result != VLProgressContinue)
        return s;
    EXPECT_EQ(qint64(w->frames()), frames);
    const QString path = dir + QStringLiteral("/stretched.wav");
    EXPECT_TRUE(w->saveToPath(path));
    s.samples = decodeWithSox(path, channels, frames);
    // The name is the same for each call, so the file is removed once its samples are in memory.
    QFile::remove(path);
    return s;
}

} // namespace

// Lengths round(f x span), the tone where the factor and cents put it, and rubberband's
// tool putting it at the same place.
TEST_F(ConvertTest, TimePitchEngineLengthAndPitch)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy");
    ZARVO_REQUIRE_TOOL("sox", "rubberband");
    // One second of sound, so a length in frames reads directly as a factor: 22050 frames are
    // factor 0.5.
    const uint32_t rate = 44100, frames = 44100;
    const double tone = 440.0;
    Channels s(1, std::vector<float>(frames));
    for (uint32_t f = 0; f < frames; ++f)
        s[0][f] = float(0.5 * std::sin(2 * M_PI * tone * f / rate));
    auto file = makeFile(dir, QStringLiteral("tone.wav"), s, rate);
    ASSERT_TRUE(file);
    struct Row {
        double factor;
        int cents;
    };
    // Factor 2 at -1200 cents is a plain speed change (the varispeed unit's); the others
    // take the time-pitch unit.
    const Row rows[] = {{0.5, 0},     {1.25, 0},  {2.0, 0},  {2.0, -1200},
                        {1.0, -1200}, {1.0, 300}, {1.0, 700}};
    // Convertor 1 is the engine and 0 the units; each takes the whole table.
    for (const qint64 convertor : {qint64(1), qint64(0)})
        for (const Row &r : rows) {
            SCOPED_TRACE("factor " + std::to_string(r.factor) + ", cents " +
                         std::to_string(r.cents) + (convertor ? ", engine" : ", units"));
            // The engine rounds the length, the units truncate it.
            const qint64 expected =
                convertor ? std::llround(r.factor * frames) : qint64(r.factor * frames);
            // For the factors in this table the product is a whole number, 55125 at 1.25 for
            // instance, so rounding and truncating agree here.
            const Stretched got = stretch(
                *file, dir,
                map({{"factor", r.factor}, {"cents", qint64(r.cents)}, {"convertor", convertor}}),
                1, expected);
            ASSERT_EQ(got.result, VLProgressContinue);
            ASSERT_EQ(got.samples[0].size(), size_t(expected));
            // The factor is left out because stretching must not move the pitch. -1200 cents halve
            // 440 Hz to 220, and 300 cents give about 523.3 Hz.
            const double want = tone * std::pow(2.0, r.cents / 1200.0);
            // The middle half is measured, frames 11025 to 33075 of 44100, which keeps the start
            // and end of the stretched sound out of the estimate.
            const size_t from = size_t(expected) / 4, to = size_t(expected) * 3 / 4;
            const double ours = ZarvoTest::numpyPeakFrequencies(got.samples, from, to, rate).at(0);
            // One percent is about 17 cents. A pitch wrong by a semitone, about six percent, fails
            // clearly, while the estimate has room for its own error.
            EXPECT_NEAR(ours, want, want * 0.01);
            const QString rb = out(QStringLiteral("rb.wav"));
            // rubberband takes the time ratio after -t and the pitch in semitones after -p, hence
            // the division: -1200 cents are passed as -12.
            const ZarvoTest::ProcessResult run = ZarvoTest::run(
                QStringLiteral("rubberband"),
                {QStringLiteral("-q"), QStringLiteral("-t"), QString::number(r.factor),
                 QStringLiteral("-p"), QString::number(r.cents / 100.0), file->path(), rb});
            ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
            const Channels theirs = decodeWithSox(rb, 1, -1);
            // The tool's length is not held to the exact rule, so its result is checked for being
            // at least roughly long enough before a peak is sought, and the window below is taken
            // from its own size.
            ASSERT_GT(theirs[0].size(), size_t(expected) / 2);
            const double peak = ZarvoTest::numpyPeakFrequencies(theirs, theirs[0].size() / 4,
                                                                theirs[0].size() * 3 / 4, rate)
                                    .at(0);
            EXPECT_NEAR(ours, peak, want * 0.01);
            QFile::remove(rb);
        }
}

TEST_F(ConvertTest, TimePitchEngineSpanChannelsAndLabels)
{
    const uint32_t rate = 44100, frames = 6000;
    // A low and a high tone tell the channels apart by their peak alone: 300 Hz in the first, 2000
    // Hz in the second.
    Channels s(2, std::vector<float>(frames));
    for (uint32_t f = 0; f < frames; ++f) {
        s[0][f] = float(0.5 * std::sin(2 * M_PI * 300 * f / rate));
        s[1][f] = float(0.5 * std::sin(2 * M_PI * 2000 * f / rate));
    }
    auto file = makeFile(dir, QStringLiteral("two.wav"), s, rate);
    ASSERT_TRUE(file);
    // Labels before, inside and after frames 1000-2000.
    const double t = 1.0 / rate;
    // A file written without labels may have no list, and the loop below needs one to add to.
    if (!file->markerList())
        file->setMarkerList(std::make_shared<VLMarkerList>());
    // Labels hold positions in seconds, so each frame number is multiplied by the length of a
    // frame.
    for (double at : {500.0, 1500.0, 2500.0}) {
        auto marker = VLMarker::marker();
        marker->setPosition(at * t);
        file->markerList()->addLabel(marker);
    }
    // Both converters have to give the same answers on spans, channel sets, labels and refusals,
    // so the whole body is repeated for each.
    for (const qint64 engine : {qint64(1), qint64(0)}) {
        SCOPED_TRACE(engine ? "engine" : "units");
        // Channel set {1}: one channel, the second one's tone.
        const Stretched second = stretch(
            *file, dir,
            map({{"factor", 1.0}, {"channels", QVariantList{qint64(1)}}, {"convertor", engine}}), 1,
            frames);
        ASSERT_EQ(second.result, VLProgressContinue);
        ASSERT_EQ(second.samples.size(), 1u);
        // 4000 frames resolve about 11 Hz, so a tolerance of 20 Hz is close to two steps, and far
        // from the other channel's 300 Hz.
        EXPECT_NEAR(ZarvoTest::numpyPeakFrequencies(second.samples, 1000, 5000, rate).at(0), 2000.0,
                    20.0);

        // Frames 1000-2000 at factor 2: 2000 frames; the span's label alone, stretched from
        // the span's start; the file's labels untouched.
        auto w = writerFor(*file, dir);
        // The end is exclusive: 1000 to 2000 is 1000 frames, and factor 2 makes 2000 of them.
        ASSERT_EQ(file->changeTimePitch(map({{"start", qint64(1000)},
                                             {"end", qint64(2000)},
                                             {"factor", 2.0},
                                             {"convertor", engine}}),
                                        *w),
                  VLProgressContinue);
        EXPECT_EQ(w->frames(), 2000u);
        // The labels at 500 and 2500 lie outside the span and must not be carried over. The one at
        // 1500 is 500 frames into it, which factor 2 turns into frame 1000 of the output.
        ASSERT_EQ(w->markerList()->count(), 1);
        EXPECT_NEAR(w->markerList()->labelAtIndex(0)->position(), 1000 * t, 1e-9);
        // The writer has to work on labels of its own; moving the file's would show here as a
        // changed count or as a second label away from frame 1500.
        ASSERT_EQ(file->markerList()->count(), 3);
        EXPECT_NEAR(file->markerList()->labelAtIndex(1)->position(), 1500 * t, 1e-9);
        // This output is never saved, so its files are deleted here before the next writer uses
        // the same directory.
        w->deleteFiles();

        // Instructions that cannot be carried out, writer not begun; a one-frame span ends.
        struct Row {
            const char *what;
            QVariantMap instructions;
        };
        // An empty channel set is refused, whereas leaving the key out means both channels. 4801
        // cents is one more than four octaves. NaN has a row of its own because it compares false
        // with any bound, so a check that merely looks for values too small or too large would let
        // it through.
        const Row rows[] = {
            {"empty span", map({{"start", qint64(3000)}, {"end", qint64(3000)}})},
            {"span past the file", map({{"start", qint64(7000)}, {"end", qint64(8000)}})},
            {"no existing channel", map({{"channels", QVariantList{qint64(5)}}})},
            {"empty channel set", map({{"channels", QVariantList{}}})},
            {"factor 0", map({{"factor", 0.0}})},
            {"factor 65", map({{"factor", 65.0}})},
            {"factor NaN", map({{"factor", std::nan("")}})},
            {"cents 4801", map({{"cents", qint64(4801)}})},
            {"cents -4801", map({{"cents", qint64(-4801)}})},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(r.what);
            // The table is the same for both converters, so the key is added to a copy of the row.
            QVariantMap m = r.instructions;
            m.insert(QStringLiteral("convertor"), engine);
            auto bad = writerFor(*file, dir);
            EXPECT_EQ(file->changeTimePitch(m, *bad), VLAudioFile::kProcessInvalidInstructions);
            EXPECT_FALSE(bad->hasBegun());
        }
        // The shortest span there is: 10 to 11 holds one frame. With no channel set given, both
        // channels are in the result.
        const Stretched one = stretch(*file, dir,
                                      map({{"start", qint64(10)},
                                           {"end", qint64(11)},
                                           {"factor", 1.0},
                                           {"convertor", engine}}),
                                      2, 1);
        EXPECT_EQ(one.result, VLProgressContinue);
    }
}

// The conversions that copy: a rate declared without resampling, and a depth above 24
// bits, where dither is left out.
TEST_F(ConvertTest, CopiesUnderANewRateOrDepth)
{
    ZARVO_REQUIRE_TOOL("sox", "soxi");
    const Channels s = tones(2, 5000, 44100, {440, 3000});
    auto file = makeFile(dir, QStringLiteral("in.wav"), s, 44100);
    ASSERT_TRUE(file);
    // The comparison is between two decodings by sox, so both sides have been through the same
    // steps and can be held to exact equality.
    const Channels source = decodeWithSox(file->path(), 2, 5000);

    auto w = writerFor(*file, dir);
    // The fraction is dropped, not rounded: 48000.9 is declared as 48000, where rounding would
    // give 48001. The 5000 frames stay as they are, so the sound plays faster.
    ASSERT_EQ(file->convertRate(map({{"rate", 48000.9}, {"resample", false}}), *w),
              VLProgressContinue);
    QString path = save(*w, out(QStringLiteral("declared.wav")));
    EXPECT_EQ(soxi(QStringLiteral("-r"), path), QStringLiteral("48000"));
    EXPECT_EQ(decodeWithSox(path, 2, 5000), source);

    Channels plain, mbit;
    // The two files differ just in the dither asked for. Equal samples at the end show that the
    // request added no noise.
    for (const char *code : {"NONE", "MBIT"}) {
        auto d = writerFor(*file, dir);
        const uint32_t dither = VLFourCC(code[0] == 'N' ? "NONE" : "MBIT");
        ASSERT_EQ(file->convertRange(map({{"depth", qint64(32)}, {"dither", qint64(dither)}}), *d),
                  VLProgressContinue);
        path = save(*d, out(QStringLiteral("%1.wav").arg(QLatin1String(code))));
        EXPECT_EQ(soxi(QStringLiteral("-b"), path), QStringLiteral("32"));
        (code[0] == 'N' ? plain : mbit) = decodeWithSox(path, 2, 5000);
    }
    // Both being equal would also hold for two empty results, but each was decoded for 5000 frames
    // of 2 channels.
    EXPECT_EQ(plain, mbit);
}

// ------------------------------------------------------------ dither noise and silence

namespace {

// The dither's error (written minus source) of each channel, by numpy's FFT with a Hann
// window: its mean power per bin from 100 Hz to 4 kHz and from 12 to 20 kHz, summed over
// the channels.
struct ErrorBands {
    // Zeros stand for a script that gave no usable answer; the test asserts that the reference's
    // power is above zero before it divides by it.
    double low = 0, high = 0;
};

ErrorBands ditherErrorBands(const QString &source, const QString &written)
{
    // The mean, not the sum, makes the bands comparable: the low one is 3900 Hz wide and the high
    // one 8000 Hz. The two files need the same number of frames, since numpy cannot subtract
    // arrays of different lengths; the script then ends with an error, which the exit code shows.
    const QString script = QStringLiteral(R"(
import sys, numpy as np, soundfile as sf
x, rate = sf.read(sys.argv[1], dtype='float64', always_2d=True)
y, _ = sf.read(sys.argv[2], dtype='float64', always_2d=True)
f = np.fft.rfftfreq(x.shape[0], 1.0 / rate)
low = (f > 100) & (f < 4000)
high = (f > 12000) & (f < 20000)
lo = hi = 0.0
for c in range(x.shape[1]):
    p = np.abs(np.fft.rfft((y[:, c] - x[:, c]) * np.hanning(x.shape[0]))) ** 2
    lo += p[low].mean()
    hi += p[high].mean()
print(lo, hi)
)");
    const ZarvoTest::ProcessResult r = ZarvoTest::python(script, {source, written});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> v = r.out.trimmed().split(' ');
    ErrorBands bands;
    if (v.size() == 2) {
        bands.low = v[0].toDouble();
        bands.high = v[1].toDouble();
    }
    return bands;
}

} // namespace

// Against flat TPDF (type I, shape 0), whose error is white, every shaped dither moves
// error power out of the band below 4 kHz into the band above 12 kHz.
TEST_F(ConvertTest, ShapedDitherMovesErrorAboveTheBand)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    // 2^17 frames are about three seconds and give bins a third of a hertz apart, so the low band
    // averages over more than 11000 of them. With that many, the estimate of a noise power is
    // steady enough for the limits below.
    const uint32_t rate = 44100, frames = 1 << 17;
    auto file = makeFile(dir, QStringLiteral("in.wav"), tones(2, frames, rate, {440, 3000}), rate);
    ASSERT_TRUE(file);
    // Writes the same source with the given dither and returns the error's power in both bands.
    // dither() is given a writer already set to the depth, where the convertRange tests leave the
    // depth to the conversion.
    auto bands = [&](int32_t type, int32_t shape) {
        auto w = writerFor(*file, dir);
        w->setDepth(16);
        EXPECT_EQ(
            file->dither(
                map({{"depth", qint64(16)}, {"type", qint64(type)}, {"shape", qint64(shape)}}), *w),
            VLProgressContinue);
        const QString path = save(*w, out(QStringLiteral("shaped.wav")));
        const ErrorBands b = ditherErrorBands(file->path(), path);
        QFile::remove(path);
        return b;
    };
    const ErrorBands flat = bands(VLDither::TypeTPDF1, 0);
    // A zero here would mean that the script failed or that no noise was added, and every ratio
    // below would be meaningless, so the test ends.
    ASSERT_GT(flat.low, 0.0);
    // White: the same power per bin in both bands, within the estimate's spread.
    EXPECT_NEAR(flat.high / flat.low, 1.0, 0.25);
    struct Row {
        const char *what;
        int32_t type, shape;
    };
    // Shape 0 is missing on purpose, as it is the flat reference for type I. The rows sample the
    // low and high shapes of each type.
    const Row shaped[] = {
        {"type I, shape 1", VLDither::TypeTPDF1, 1},
        {"type I, shape 2", VLDither::TypeTPDF1, 2},
        {"type I, shape 3", VLDither::TypeTPDF1, 3},
        {"type II, shape 1", VLDither::TypeTPDF2, 1},
        {"type II, shape 3", VLDither::TypeTPDF2, 3},
        {"MBIT+, shape 1", VLDither::TypeMBITPlus, 1},
        {"MBIT+, shape 3", VLDither::TypeMBITPlus, 3},
        {"MBIT+, shape 5", VLDither::TypeMBITPlus, 5},
    };
    for (const Row &r : shaped) {
        SCOPED_TRACE(r.what);
        const ErrorBands b = bands(r.type, r.shape);
        // Half and double are steps of 3 dB, wide of the 25 percent allowed for the reference.
        // Both limits have to hold: a dither that was merely quieter would pass the first and fail
        // the second.
        EXPECT_LT(b.low, 0.5 * flat.low);
        EXPECT_GT(b.high, 2.0 * flat.high);
    }
}

// Runs of 32 zero samples or more are digital silence: with auto-blanking they are written
// as zeros at every depth and type, also across a block's end and at the file's ends.
TEST_F(ConvertTest, AutoBlankedSilenceStaysZero)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "wave");
    // The file is read as blocks of 30720, 30720 and 8560 frames, so the last silent span ends in
    // a short block.
    const uint32_t rate = 44100, frames = 70000;
    Channels s = tones(2, frames, rate, {440, 3000});
    // `to` is exclusive, so the last span, 69300 to 70000, ends with the file's final frame.
    struct Span {
        uint32_t from, to;
    };
    // The first block ends at 30720.
    const Span silent[] = {{0, 500}, {1000, 3000}, {30000, 31500}, {frames - 700, frames}};
    // Both channels are silenced over the same frames, and each span is far longer than the 32
    // samples that count as silence.
    for (const Span &span : silent)
        for (auto &channel : s)
            std::fill(channel.begin() + span.from, channel.begin() + span.to, 0.0f);
    auto file = makeFile(dir, QStringLiteral("in.wav"), s, rate);
    ASSERT_TRUE(file);
    // Non-zero samples written inside the silent spans.
    auto noiseInSilence = [&](int32_t bits, int32_t type, int32_t shape, bool blanking) {
        auto w = writerFor(*file, dir);
        w->setDepth(bits);
        EXPECT_EQ(file->dither(map({{"depth", qint64(bits)},
                                    {"type", qint64(type)},
                                    {"shape", qint64(shape)},
                                    {"autoBlanking", blanking}}),
                               *w),
                  VLProgressContinue);
        const QString path = save(*w, out(QStringLiteral("blank.wav")));
        int width = 0;
        // waveIntegers has moved 8-bit samples to be centred on 0, so silence compares with 0 at
        // each depth; the raw byte would be 128.
        const std::vector<int64_t> written = waveIntegers(path, &width);
        EXPECT_EQ(written.size(), size_t(2 * frames));
        QFile::remove(path);
        // Each comparison adds 0 or 1, so a frame counts twice when both channels are non-zero.
        // The bound on the index keeps the loop inside a file that came out too short, because the
        // EXPECT on the size does not stop the lambda.
        size_t nonZero = 0;
        for (const Span &span : silent)
            for (uint32_t f = span.from; f < span.to && 2 * f + 1 < written.size(); ++f)
                nonZero += (written[2 * f] != 0) + (written[2 * f + 1] != 0);
        return nonZero;
    };
    struct Row {
        const char *what;
        int32_t type, shape;
    };
    const Row rows[] = {{"type I, flat", VLDither::TypeTPDF1, 0},
                        {"type I, shape 3", VLDither::TypeTPDF1, 3},
                        {"type II", VLDither::TypeTPDF2, 0},
                        {"MBIT+, shape 3", VLDither::TypeMBITPlus, 3}};
    for (const Row &r : rows) {
        // Without blanking the dither fills the silence: the spans are where noise would be.
        SCOPED_TRACE(r.what);
        EXPECT_GT(noiseInSilence(16, r.type, r.shape, false), 0u);
        // Each depth is a separate conversion and the count must be exactly 0: one sample off by
        // the smallest step in any span fails it.
        for (int32_t bits : {8, 16, 24}) {
            SCOPED_TRACE(std::to_string(bits) + " bits");
            EXPECT_EQ(noiseInSilence(bits, r.type, r.shape, true), 0u);
        }
    }
}

// At 32 bits no dither applies: 'MBIT' writes the source's samples exactly, from float
// and from integer sources.
TEST_F(ConvertTest, DepthThirtyTwoWithDitherCopies)
{
    ZARVO_REQUIRE_TOOL("sox", "sndfile-info");
    const Channels s = tones(2, 5000, 44100, {440, 3000});
    // A float source and two integer ones, one of them AIFF, so the copy is checked for both file
    // types and for widening from 16 and 24 bits.
    const WriterTestSupport::Format formats[] = {
        {"f32", VLFourCC("WAVE"), 32, true},
        {"i24", VLFourCC("WAVE"), 24, false},
        {"i16 AIFF", VLFourCC("AIFF"), 16, false, VLFourCC("lpcm"), 0, "aif"}};
    for (const auto &format : formats) {
        SCOPED_TRACE(format.name);
        auto file = makeFile(dir, QStringLiteral("in.%1").arg(QLatin1String(format.extension)), s,
                             44100, format);
        ASSERT_TRUE(file);
        auto w = writerFor(*file, dir);
        ASSERT_EQ(file->convertRange(
                      map({{"depth", qint64(32)}, {"dither", qint64(VLFourCC("MBIT"))}}), *w),
                  VLProgressContinue);
        const QString path =
            save(*w, out(QStringLiteral("copy32.%1").arg(QLatin1String(format.extension))));
        // The copy is compared with the source file and not with `s`: the integer sources already
        // hold rounded samples, so `s` is not what a copy should give back.
        EXPECT_EQ(decodeWithSox(path, 2, 5000), decodeWithSox(file->path(), 2, 5000));
        const QString info =
            QString::fromUtf8(ZarvoTest::run(QStringLiteral("sndfile-info"), {path}).out);
        // Two wordings are accepted because the report differs with the file type.
        EXPECT_TRUE(info.contains(QStringLiteral("32 bit")) ||
                    info.contains(QStringLiteral(": 32")))
            << info.toStdString();
        QFile::remove(path);
        QFile::remove(file->path());
    }
}

// A depth asked of a µ-law or A-law file writes linear PCM at that depth: the samples are
// the companded ones decoded (exact at 16 and 24 bits), and sndfile-info reads the format,
// depth and sizes the header declares.
TEST_F(ConvertTest, DepthOfACompandedFileWritesLinearPCM)
{
    ZARVO_REQUIRE_TOOL("sox", "sndfile-info");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "wave");
    const uint32_t frames = 8000;
    // One second at 8000 Hz. The second channel's tones are 330 and 1210 Hz, well inside the band
    // that rate allows.
    auto linear =
        makeFile(dir, QStringLiteral("linear.wav"), tones(2, frames, 8000, {300, 1100}), 8000);
    ASSERT_TRUE(linear);
    struct Source {
        const char *encoding; // sox's -e
        const char *name;
    };
    const Source sources[] = {{"u-law", "mu.wav"}, {"a-law", "a.wav"}};
    // `exact` marks the rows where the samples themselves are compared. Eight bits cannot hold the
    // decoded values and dither adds noise, so the other rows check format and sizes alone.
    struct Row {
        int32_t depth;
        uint32_t dither;
        bool exact;
    };
    const Row rows[] = {{16, VLFourCC("NONE"), true},
                        {24, VLFourCC("NONE"), true},
                        {8, VLFourCC("NONE"), false},
                        {16, VLFourCC("MBIT"), false},
                        {12, VLFourCC("TYPI"), false}};
    for (const Source &source : sources) {
        const QString companded = out(QLatin1String(source.name));
        // sox makes the companded file, so both the encoding and the header come from a tool other
        // than the writer under test.
        const ZarvoTest::ProcessResult made =
            ZarvoTest::run(QStringLiteral("sox"),
                           {linear->path(), QStringLiteral("-e"), QLatin1String(source.encoding),
                            QStringLiteral("-b"), QStringLiteral("8"), companded});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        auto file = VLAudioFile::createWithPath(companded);
        ASSERT_TRUE(file);
        file->setUseThreadedPlayBufferLoading(false);
        // The companded samples as 16-bit integers, decoded by sox.
        const QString decoded = out(QStringLiteral("decoded.wav"));
        // 16 bits are enough for the reference: decoded µ-law values need 14 bits and A-law ones
        // 13.
        ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"),
                                 {companded, QStringLiteral("-e"), QStringLiteral("signed"),
                                  QStringLiteral("-b"), QStringLiteral("16"), decoded})
                      .exitCode,
                  0);
        int width = 0;
        const std::vector<int64_t> reference = waveIntegers(decoded, &width);
        ASSERT_EQ(reference.size(), size_t(2 * frames));
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(source.encoding) + ", " + std::to_string(r.depth) + " bits");
            auto w = writerFor(*file, dir);
            ASSERT_EQ(file->convertRange(
                          map({{"depth", qint64(r.depth)}, {"dither", qint64(r.dither)}}), *w),
                      VLProgressContinue);
            const QString path = save(*w, out(QStringLiteral("pcm.wav")));
            // The 12-bit row is stored in 2 bytes, so its block align is 4, and its 8000 frames
            // take 32000 bytes of data, as they do at 16 bits.
            const int bytes = (r.depth + 7) / 8;
            const QString info =
                QString::fromUtf8(ZarvoTest::run(QStringLiteral("sndfile-info"), {path}).out);
            // The source's own companded format must not be carried into the output once a depth
            // is asked for.
            EXPECT_TRUE(info.contains(QStringLiteral("WAVE_FORMAT_PCM"))) << info.toStdString();
            EXPECT_TRUE(info.contains(QStringLiteral("Bit Width     : %1").arg(bytes * 8)) ||
                        info.contains(QStringLiteral("Bit Width     : %1").arg(r.depth)))
                << info.toStdString();
            EXPECT_TRUE(info.contains(QStringLiteral("Block Align   : %1").arg(2 * bytes)))
                << info.toStdString();
            EXPECT_TRUE(info.contains(QStringLiteral("data : %1").arg(2 * bytes * frames)))
                << info.toStdString();
            const std::vector<int64_t> written = waveIntegers(path, &width);
            ASSERT_EQ(width, bytes);
            ASSERT_EQ(written.size(), size_t(2 * frames));
            // The reference has 16 bits, so at 24 it moves up by 8: a sample of 100 is stored as
            // 25600. The rows that are not exact have to stay out of this loop for another reason
            // too: at 8 bits the shift would be -8, which is undefined.
            if (r.exact) {
                for (size_t i = 0; i < written.size(); ++i)
                    ASSERT_EQ(written[i], reference[i] << (8 * bytes - 16)) << "sample " << i;
            }
            QFile::remove(path);
        }
    }
}

// ------------------------------------------------------------ rate, threaded

namespace {

// Every sample of a file as the model reads it ([channel][frame]).
Channels readAll(const QString &path)
{
    auto file = VLAudioFile::createWithPath(path);
    EXPECT_TRUE(file);
    // An empty result fails the caller's check on the channel count, so a file that does not open
    // is reported and not dereferenced.
    if (!file)
        return {};
    file->setUseThreadedPlayBufferLoading(false);
    // The vectors start as zeros, so frames that could not be read stay silent and show up as a
    // difference.
    Channels s(file->numberOfChannels(), std::vector<float>(file->frames()));
    for (uint32_t c = 0; c < s.size(); ++c)
        for (uint32_t p = 0; p < file->frames();) {
            // `n` goes in as the number of frames wanted and comes back as the number read. A read
            // may return fewer, and the position advances by what actually arrived.
            uint32_t n = std::min(file->frames() - p, VLAudioFile::kBufferFrames);
            file->readSamplesToBuffer(s[c].data() + p, int32_t(p), &n, c);
            // Without this, a read that returns nothing would repeat at the same position for
            // ever.
            if (n == 0)
                break;
            p += n;
        }
    return s;
}

// The conversion of the channels in memory by one engine for all of them, driven as its
// contract says: whole blocks, silence after the input, the delay dropped, round(N x
// ratio) frames kept.
Channels oneEngine(const Channels &s, double from, double to)
{
    namespace rs = platform::resampler;
    const int block = int(VLAudioFile::kBufferFrames);
    rs::ResamplerEngine *engine = nullptr;
    // The filter comes from a quality of 1.0, which has to be what the conversion picks when its
    // instructions carry no filter keys, because the outputs are compared for equality.
    EXPECT_EQ(rs::ResamplerEngine::create(0, &engine, from, to, int(s.size()),
                                          rs::BufferingMode::FixedBlock, block,
                                          rs::computeFilterParams(1.0f)),
              rs::Status::ok);
    if (!engine)
        return {};
    // `total` is what is kept for each channel and `latency` what is dropped before it, so the
    // engine has to produce latency + total frames altogether.
    const int64_t n = int64_t(s[0].size()), total = engine->outputLength(n);
    const int64_t latency = engine->latency();
    Channels out(s.size()), in(s.size(), std::vector<float>(size_t(block))), made(s.size());
    // The loop is bounded by output, not input: `p` runs on past the end of the signal, and blocks
    // of silence push the last delayed frames out.
    for (int64_t p = 0, emitted = 0; emitted < latency + total; p += block) {
        // The count is asked for before each block because it varies. At 44100 to 48000 a block of
        // 30720 corresponds to about 33436.7 frames, so whole blocks cannot all give the same
        // number.
        const int64_t count = engine->outputCount();
        std::vector<const float *> inputs;
        std::vector<float *> outputs;
        for (size_t c = 0; c < s.size(); ++c) {
            // Clearing first pads a short block. Of 100000 frames the fourth block gets 7840 and
            // then 22880 zeros. Beyond the end, min(p, n) stops the iterator at the end of the
            // signal and the clamp makes the count 0.
            std::fill(in[c].begin(), in[c].end(), 0.0f);
            std::copy_n(s[c].begin() + std::min(p, n), std::clamp<int64_t>(n - p, 0, block),
                        in[c].begin());
            // At least one element is kept, because data() of an empty vector may be null, and the
            // engine is to get a real pointer even for a block that makes no frames.
            made[c].resize(size_t(std::max<int64_t>(count, 1)));
            inputs.push_back(in[c].data());
            outputs.push_back(made[c].data());
        }
        EXPECT_EQ(engine->process(inputs.data(), outputs.data()), count);
        // The first bound skips what is left of the delay and the second cuts the tail. With a
        // delay of 100 frames the first block is kept from index 100, and a later one from 0,
        // since `emitted` is by then past the delay.
        for (size_t c = 0; c < s.size(); ++c)
            for (int64_t i = std::max<int64_t>(0, latency - emitted);
                 i < count && emitted + i < latency + total; ++i)
                out[c].push_back(made[c][size_t(i)]);
        emitted += count;
    }
    // The engine is a plain pointer and has to be released by hand. The checks in the loop are
    // EXPECT, so this line is reached even after a failure.
    rs::ResamplerEngine::destroy(engine);
    return out;
}

// The same channels through one platform converter for all of them (one resampler stream,
// on this thread), as a whole: the frames the platform path must write.
Channels oneStream(const Channels &s, double from, double to)
{
    const uint32_t channels = uint32_t(s.size());
    auto converter =
        VLConverter::createWithSourceFormat(VLAudioStreamDescription::descriptionWithRate(from, channels),
                                            VLAudioStreamDescription::descriptionWithRate(to, channels));
    // The reference is worth something only if the converter has not itself spread the channels
    // over workers, so that is made a condition here.
    EXPECT_TRUE(converter && !converter->channelsOnWorkers());
    if (!converter)
        return {};
    size_t position = 0;
    // The callback hands out a pointer to this array, so it has to live outside the callback and
    // stay valid after it returns.
    std::vector<const void *> chunk(channels);
    // Supplies input on demand without copying: it points each channel at the current position and
    // gives at most what is left. `position` moves once, after the pointers are set, so the
    // channels stay in step. At the end of the signal it returns 0 frames.
    const VLConverterInputProc proc = [&](uint32_t wanted, const void *const **buffers) -> uint32_t {
        const uint32_t give = uint32_t(std::min<size_t>(wanted, s[0].size() - position));
        for (uint32_t c = 0; c < channels; ++c)
            chunk[c] = s[c].data() + position;
        *buffers = chunk.data();
        position += give;
        return give;
    };
    // The same rounding as the conversion's: 1000 frames from 48000 to 44100 make 918.75, so 919.
    const size_t total = size_t(std::llround(double(s[0].size()) * to / from));
    Channels out(channels, std::vector<float>(total));
    std::vector<void *> list(channels);
    // A call may fill less than was asked for, so the output pointers are set again from `made`
    // each time and the request shrinks to what remains.
    for (size_t made = 0; made < total;) {
        for (uint32_t c = 0; c < channels; ++c)
            list[c] = out[c].data() + made;
        const uint32_t n = converter->fillBuffer(list.data(), channels, uint32_t(total - made), proc);
        EXPECT_GT(n, 0u);
        // No progress would mean an endless loop, so the helper gives up with an empty result.
        if (n == 0)
            return {};
        made += n;
    }
    return out;
}

// Answers continue `continues` times, then cancels.
class CancellingDelegate : public VLProgressDelegate {
public:
    explicit CancellingDelegate(int continues) : m_left(continues) {}
    // With 1 the first call continues and the second cancels; with 0 the first call cancels. The
    // counter stays negative after that, so later calls go on answering with a cancel.
    int update(float) override { return m_left-- > 0 ? VLProgressContinue : VLProgressCancelled; }

private:
    int m_left;
};

// The same fixture under a second name, so these longer tests can be picked or left out with a
// gtest filter.
class ConvertThreadsTest : public ConvertTest {};

} // namespace

// Both paths convert on worker threads while the caller reads and writes: the engine path
// blocks of every channel, the platform path each channel in a stream of its own. The file
// holds exactly what one engine (one stream) makes of all the channels, channels that differ
// each in its place, for channel counts up to and past the number of workers, at lengths
// inside one block and across many (several of the platform path's rounds).
TEST_F(ConvertThreadsTest, RateWritesWhatOneConverterMakes)
{
    struct Pair {
        uint32_t from, to;
    };
    // Each path is tied to the helper that shows what it must write, along with rates and lengths
    // that suit its way of dividing the work.
    struct Path {
        uint32_t convertor;
        Channels (*reference)(const Channels &, double, double);
        std::vector<Pair> pairs;
        std::vector<uint32_t> lengths;
    };
    // For the engine path, 30721 frames reach one frame into a second block and 100000 take four.
    // For the platform path, 480000 frames are ten seconds at 48000 and nearly eleven at 44100.
    const Path paths[] = {
        {VLFourCC("IZOT"), oneEngine, {{44100, 48000}, {96000, 44100}}, {1000, 30721, 100000}},
        // Ten seconds and more: the channels side by side; shorter: one stream.
        {VLFourCC("APPL"), oneStream, {{48000, 44100}, {44100, 96000}}, {1000, 480000}},
    };
    for (const Path &path : paths)
        for (uint32_t channels : {1u, 2u, 3u, 9u})
            for (const Pair &pair : path.pairs)
                for (uint32_t frames : path.lengths) {
                    SCOPED_TRACE(std::to_string(path.convertor) + ", " + std::to_string(channels) +
                                 " channels, " + std::to_string(pair.from) + " -> " +
                                 std::to_string(pair.to) + ", " + std::to_string(frames));
                    // Each channel has its own frequencies and phases; the ninth plays 792 and
                    // 9000 Hz. A worker that put its result in another channel's place would be
                    // caught.
                    const Channels s = tones(channels, frames, pair.from, {440, 5000});
                    auto file = makeFile(dir, QStringLiteral("in.wav"), s, pair.from);
                    ASSERT_TRUE(file);
                    auto w = writerFor(*file, dir);
                    ASSERT_EQ(file->convertRate(map({{"rate", double(pair.to)},
                                                     {"convertor", qint64(path.convertor)}}),
                                                *w),
                              VLProgressContinue);
                    const QString written = save(*w, out(QStringLiteral("out.wav")));
                    // The reference takes the signal from memory while the conversion reads it
                    // from the file. That is a fair comparison because the source is 32-bit float
                    // and holds the same values.
                    const Channels expected = path.reference(s, pair.from, pair.to);
                    const Channels got = readAll(written);
                    ASSERT_EQ(got.size(), size_t(channels));
                    for (uint32_t c = 0; c < channels; ++c) {
                        // The length is asserted first, so a lost or extra frame is reported as
                        // such. The samples are then compared as one condition, which names the
                        // channel without printing its contents.
                        ASSERT_EQ(got[c].size(), expected[c].size()) << "channel " << c;
                        EXPECT_TRUE(got[c] == expected[c]) << "channel " << c;
                    }
                    QFile::remove(written);
                    QFile::remove(file->path());
                }
}

// A conversion stopped while its workers run ends at once with the delegate's answer, on
// either path.
TEST_F(ConvertThreadsTest, RateEngineStopsWhenCancelled)
{
    // Ten seconds: long enough for the platform path's channels side by side.
    auto file = makeFile(dir, QStringLiteral("long.wav"), tones(3, 441000, 44100, {440}), 44100);
    ASSERT_TRUE(file);
    // 0 stops at the first report of progress, 1 and 4 after some work has been handed out, so the
    // workers are caught at different stages.
    for (const qint64 convertor : {qint64(1), qint64(VLFourCC("APPL"))})
        for (int continues : {0, 1, 4}) {
            SCOPED_TRACE(std::to_string(convertor) + ", " + std::to_string(continues));
            // The delegate lives for one round, and the file is given a plain pointer to it. The
            // checks in this round are EXPECT, not ASSERT: an early return would leave the file
            // pointing at a delegate that is gone.
            CancellingDelegate delegate(continues);
            file->setProgressDelegate(&delegate);
            auto w = writerFor(*file, dir);
            EXPECT_EQ(file->convertRate(map({{"rate", 48000.0}, {"convertor", convertor}}), *w),
                      VLProgressCancelled);
            // A full conversion would have 480000 frames, so fewer show that it really stopped.
            // The ull suffix matters: 441000 x 48000 is about 21 thousand million, more than 32
            // bits hold.
            EXPECT_LT(uint64_t(w->frames()), 441000ull * 48000 / 44100);
            // A cancelled output is not saved, so its partial files are deleted before the next
            // round.
            w->deleteFiles();
            // The file becomes its own delegate again before `delegate` goes out of scope.
            file->setProgressDelegate(file.get());
        }
}
