// The format actions on files sox and numpy make here, in place and as new files: the
// containers, channels, rates and sample formats ffprobe reads back, samples against
// sox -D and numpy models, the dither's error bound, a resampled sine's noise, Compact's
// chunks as sndfile-info lists them, and the settings that leave files alone or are
// refused.
#include "ProcessingFixtures.h"

#include "VLAudioFile.h"
#include "ZVFileEntry.h"
#include "ZVFormatActions.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <limits>

using namespace ProcessingFixtures;

namespace {

// Both feed settings that have to be refused. NaN compares false with every number, so a range
// test written as "below the minimum or above the maximum" lets it through, and converting NaN or
// infinity to an integer is undefined in C++. A refusal therefore has to come before any such
// conversion.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The parameter binds to an array of exactly five chars, four letters and the closing null, so a
// shorter or longer literal does not compile. The signed 64-bit result can be negated, which the
// split tests do with -code("WAVE").
qint64 code(const char (&fourCC)[5])
{
    return qint64(VLFourCC(fourCC));
}

class FormatActionsTest : public ProcessingTest {
protected:
    // Runs one action over one file and returns the path of its result. Its checks are EXPECTs, so
    // a failed run does not stop the caller: with no result it hands back an empty path, and the
    // caller's own checks then fail on that.
    QString runOne(const QString &className, const QString &path, const QVariantMap &own, bool inPlaceRun)
    {
        ZVFileEntryArray results;
        const VLError error = runAction(className, {entryFor(path)}, own, inPlaceRun ? inPlace() : newFile(out), &results);
        EXPECT_TRUE(error.isNull()) << className.toStdString() << ": " << error.description().toStdString();
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? QString() : results[0]->path();
    }
};

} // namespace

// Each container the writer writes, from WAVE and AIFF, in place and new: ffprobe reads
// the container, channels, rate and sample format; soundfile reads the same samples.
TEST_F(FormatActionsTest, ConvertFormatKeepsTheSamples)
{
    ZARVO_REQUIRE_TOOL("sox");
    ZARVO_REQUIRE_TOOL("ffprobe");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    // The three sources differ in depth, and the last two also in channel count and rate, so a
    // converter that put fixed values in place of the source's would be caught by at least one
    // row.
    const QString s16 = makeSox("s16.wav");
    const QString s24 = makeSox("s24.aif", {"-b", "24"}, 1, 48000);
    const QString f32 = makeSox("f32.wav", wavPCM(32, true), 2, 22050);
    struct Row {
        QString source;
        qint64 format;
        bool inPlace;
        const char *container; // ffprobe's format_name
        const char *codec;
        const char *suffix;
    };
    // The sample format follows the source and the byte order follows the container: little-endian
    // for WAVE, big-endian for AIFF and here for CAF. So s16.wav turned into AIFF is expected as
    // pcm_s16be, and the 24-bit AIFF turned into WAVE as pcm_s24le.
    const std::vector<Row> rows = {
        {s16, code("AIFF"), true, "aiff", "pcm_s16be", "aif"},
        {s24, code("WAVE"), false, "wav", "pcm_s24le", "wav"},
        {f32, code("AIFF"), false, "aiff", "pcm_f32be", "aif"},
        {s16, code("CAFF"), false, "caf", "pcm_s16be", "caf"},
        {s24, code("CAFF"), true, "caf", "pcm_s24be", "caf"},
    };
    std::vector<ModelCheck> checks;
    int index = 0;
    for (const Row &row : rows) {
        // Each row works on its own numbered copy, because an in-place run takes its input away
        // and s16 and s24 each serve two rows. The originals stay whole for the comparison after
        // the loop.
        const QString path = copyOf(row.source, QStringLiteral("c%1.%2").arg(index++).arg(QFileInfo(row.source).suffix()));
        const QString result = runOne("ZVActionConvertFormat", path, {{"format", row.format}}, row.inPlace);
        SCOPED_TRACE(result.toStdString());
        EXPECT_EQ(QFileInfo(result).suffix(), QString::fromLatin1(row.suffix));
        // A new container brings a new suffix, so even in place the result gets another file name.
        // In row 0, c0.wav has to give way to a file ending in aif in the same folder.
        if (row.inPlace) {
            EXPECT_EQ(QFileInfo(result).absolutePath(), QFileInfo(path).absolutePath());
            EXPECT_FALSE(QFile::exists(path)) << "the source stays beside its conversion";
        }
        const QVariantMap source = probe(row.source), made = probe(result);
        // ffprobe may give several comma-separated names in format_name, hence a search for the
        // name and not an equality.
        EXPECT_TRUE(made.value("format_name").toString().contains(QString::fromLatin1(row.container)))
            << made.value("format_name").toString().toStdString();
        EXPECT_EQ(made.value("codec_name").toString(), QString::fromLatin1(row.codec));
        EXPECT_EQ(made.value("channels"), source.value("channels"));
        EXPECT_EQ(made.value("sample_rate"), source.value("sample_rate"));
        // The comparison is put off: the loop collects one check per row, and a single
        // modelDifferences call works through them afterwards. It is made against the original,
        // since the copy may be gone by then.
        checks.push_back({{row.source}, result, QStringLiteral("y = x"), {}});
    }
    const std::vector<double> differences = modelDifferences(checks);
    // No depth changes in these rows, so there is no rounding to allow for and the difference has
    // to be exactly zero.
    for (double d : differences)
        EXPECT_EQ(d, 0.0);
}

// A negative code splits a stereo file into one file per channel, named with the dash
// scheme beside the source (in place) or in the destination folder (new).
TEST_F(FormatActionsTest, SplitNamesEachChannelFile)
{
    ZARVO_REQUIRE_TOOL("sox");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString source = makeSox("Piano.wav");
    for (const bool inPlaceRun : {true, false}) {
        SCOPED_TRACE(inPlaceRun);
        // The in-place run gets a folder of its own, so that its channel files are looked for
        // apart from the source. The other run can read the source directly, because a run into
        // new files leaves it there for the decoding below.
        const QString folder = inPlaceRun ? QDir(dir).filePath("split") : out;
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = inPlaceRun ? QDir(folder).filePath("Piano.wav") : source;
        if (inPlaceRun) {
            ASSERT_TRUE(QFile::copy(source, path));
        }
        // runOne expects exactly one result, so the two channel files have to come back as a
        // single entry. Its path is ignored, and both files are looked up by name instead.
        runOne("ZVActionConvertFormat", path, {{"format", -code("WAVE")}}, inPlaceRun);
        const QString left = QDir(folder).filePath("Piano-L.wav"), right = QDir(folder).filePath("Piano-R.wav");
        ASSERT_TRUE(QFile::exists(left));
        ASSERT_TRUE(QFile::exists(right));
        // The sizes are asserted before any channel is indexed. The comparisons below are exact
        // and tie L to channel 0 and R to channel 1, so swapped channels fail.
        const Channels x = decode(source), l = decode(left), r = decode(right);
        ASSERT_EQ(x.size(), 2u);
        ASSERT_EQ(l.size(), 1u);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(l[0], x[0]);
        EXPECT_EQ(r[0], x[1]);
    }
}

// A split set is one source: asked for its own container it becomes one interleaved
// file with both channels; asked for the split layout again it stays split, samples kept.
TEST_F(FormatActionsTest, SplitSetSource)
{
    ZARVO_REQUIRE_TOOL("sox");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString source = makeSox("Piano.wav");
    const QString folder = QDir(dir).filePath("set");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath("Piano.wav");
    ASSERT_TRUE(QFile::copy(source, path));
    // This first run only prepares the split set. It works on the copy in the folder "set", so the
    // source remains as the reference for x.
    runOne("ZVActionConvertFormat", path, {{"format", -code("WAVE")}}, true);
    const QString left = QDir(folder).filePath("Piano-L.wav"), right = QDir(folder).filePath("Piano-R.wav");
    ASSERT_TRUE(QFile::exists(left));
    ASSERT_TRUE(QFile::exists(right));
    const Channels x = decode(source);

    // The left file alone is passed in and has to stand for the pair. runAction is called directly
    // because runOne would also demand exactly one result, which this step makes no claim about.
    ZVFileEntryArray results;
    const VLError error =
        runAction("ZVActionConvertFormat", {entryFor(left)}, {{"format", -code("WAVE")}}, inPlace(), &results);
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    // Comparing whole Channels values checks the channel count along with the samples: a left file
    // that had become stereo would differ from the one-channel list.
    EXPECT_EQ(decode(left), Channels{x[0]});
    EXPECT_EQ(decode(right), Channels{x[1]});

    // The sign of the code is what separates this request from the one above: positive WAVE asks
    // for the interleaved layout. The entry is again the left file, yet both channels have to
    // arrive, in the source's order.
    const QString joined = runOne("ZVActionConvertFormat", left, {{"format", code("WAVE")}}, false);
    const Channels y = decode(joined);
    ASSERT_EQ(y.size(), 2u);
    EXPECT_EQ(y, x);
}

// Depths without dither against sox -D (1 LSB), and the dither's error within the
// bounds of triangular dither (2 LSB of the target depth).
TEST_F(FormatActionsTest, ConvertRangeMatchesSox)
{
    ZARVO_REQUIRE_TOOL("sox");
    ZARVO_REQUIRE_TOOL("ffprobe");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString f32 = makeSox("f32.wav", wavPCM(32, true));
    const QString s24 = makeSox("s24.aif", {"-b", "24"}, 1);
    struct Row {
        QString source;
        int depth;
        // Zero leaves the key out of the settings altogether, which is a different case from
        // passing NONE.
        qint64 dither; // 0: none given
        bool inPlace;
        const char *codec;
        double tolerance;
    };
    // The container stays as it was, so a WAVE source keeps its little-endian codec and an AIFF
    // source its big-endian one. Row 1 gives no dither and is still held to the undithered
    // reference within 1 LSB, so a missing key has to behave like NONE.
    const std::vector<Row> rows = {
        {f32, 16, code("NONE"), false, "pcm_s16le", kLSB16},
        {s24, 16, 0, true, "pcm_s16be", kLSB16},
        {f32, 24, code("NONE"), true, "pcm_s24le", kLSB24},
        {s24, 16, code("TPII"), false, "pcm_s16be", 2 * kLSB16},
        {f32, 16, code("TYPI"), false, "pcm_s16le", 2 * kLSB16},
    };
    std::vector<ModelCheck> checks;
    int index = 0;
    for (const Row &row : rows) {
        const QString suffix = QFileInfo(row.source).suffix();
        const QString path = copyOf(row.source, QStringLiteral("r%1.%2").arg(index).arg(suffix));
        QVariantMap own{{"depth", row.depth}};
        if (row.dither)
            own.insert("dither", row.dither);
        const QString result = runOne("ZVActionConvertRange", path, own, row.inPlace);
        EXPECT_EQ(probe(result).value("codec_name").toString(), QString::fromLatin1(row.codec)) << index;
        // Without dither the result can be predicted, so sox makes the reference from the same
        // source. The -D matters: sox adds dither of its own when it lowers the depth, and that
        // noise would spoil the comparison.
        if (row.dither == 0 || row.dither == code("NONE")) {
            const QString reference = QDir(dir).filePath(QStringLiteral("sox%1.%2").arg(index).arg(suffix));
            const auto r = ZarvoTest::run("sox", {"-D", row.source, "-b", QString::number(row.depth), reference});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            checks.push_back({{reference}, result, QStringLiteral("y = x"), {}});
        } else {
            // Random noise cannot be matched sample by sample with another program's, so a
            // dithered result is measured against its source. Triangular dither reaches 1 LSB and
            // rounding adds up to half of one, 1.5 LSB in all, which fits the tolerance of 2.
            checks.push_back({{row.source}, result, QStringLiteral("y = x"), {}});
        }
        // The index goes up at the end of the loop because the copy, the reference file and the
        // failure message all use the same number.
        ++index;
    }
    const std::vector<double> differences = modelDifferences(checks);
    // Each row added exactly one check, whichever branch it took, so differences and rows share
    // their index.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_LE(differences[i], rows[i].tolerance) << i;
}

// A resampled sine keeps its noise 100 dB below it and round(N × new / old) frames;
// "resample" NO relabels the rate and keeps every sample.
TEST_F(FormatActionsTest, ConvertRateKeepsTheSine)
{
    ZARVO_REQUIRE_TOOL("ffprobe");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const int frames = 44100;
    // The source is float so that its own rounding does not decide the result: a 16-bit sine at
    // half scale has a signal-to-noise ratio of about 92 dB and could not reach the 100 dB asked
    // for below.
    const QString path = makeNumpy("sine.wav", 1, frames, "y[0] = 0.5 * np.sin(2 * np.pi * 1000 * t)", "FLOAT");
    const QString up = runOne("ZVActionConvertRate", path, {{"rate", 48000}}, false);
    const QVariantMap made = probe(up);
    EXPECT_EQ(made.value("sample_rate").toString(), QStringLiteral("48000"));
    // For a WAVE file ffprobe counts duration_ts in sample frames. 44100 frames at 44100 Hz become
    // 44100 × 48000 / 44100 = 48000.
    EXPECT_EQ(made.value("duration_ts").toLongLong(), std::llround(double(frames) * 48000.0 / 44100.0));
    // The signal-to-noise ratio of the middle (the ends carry the filter's edges) against
    // the best-fitting 1 kHz sine.
    const std::vector<double> snr = measure(
        {up}, QStringLiteral("(lambda s: (lambda k: (lambda B: (lambda fit: 10 * np.log10((fit ** 2).sum() / "
                             "((s - fit) ** 2).sum()))(B @ np.linalg.lstsq(B, s, rcond=None)[0]))"
                             "(np.stack([np.sin(2 * np.pi * 1000 * k), np.cos(2 * np.pi * 1000 * k)], axis=1)))"
                             "(np.arange(2000, 2000 + s.size) / 48000.0))(x[0][2000:-2000])"));
    ASSERT_EQ(snr.size(), 1u);
    EXPECT_GE(snr[0], 100.0);

    // The first run wrote a new file, so path still holds the source. With the same 44100 frames
    // at half the rate the file lasts two seconds and not one, and the exact comparison below
    // shows that no sample was recalculated.
    const QString relabeled = runOne("ZVActionConvertRate", path, {{"rate", 22050}, {"resample", false}}, false);
    EXPECT_EQ(probe(relabeled).value("sample_rate").toString(), QStringLiteral("22050"));
    EXPECT_EQ(modelDifference({path}, relabeled, QStringLiteral("y = x")), 0.0);
}

// The channel matrices against numpy, in place and new, 16 and 24 bits.
TEST_F(FormatActionsTest, MatricesMatchNumpy)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    // Within each file the channels differ in frequency, so a swapped or missing channel shows as
    // a large error. The levels leave room for the sums: matrix 7 adds 0.4 and 0.3 and peaks at
    // 0.7 at most, so clipping cannot hide a wrong factor.
    const QStringList files = makeNumpy({
        {"stereo.wav", 2, 8000, "y[0] = 0.4 * np.sin(t * 2000)\ny[1] = 0.3 * np.sin(t * 3100 + 1)", "PCM_24"},
        {"mono.aif", 1, 8000, "y[0] = 0.6 * np.sin(t * 2500)"},
        {"six.wav", 6, 8000, "y[:] = 0.3 * np.sin(t * (1000 + 300 * np.arange(6))[:, None])", "FLOAT"},
        {"quad.wav", 4, 8000, "y[:] = 0.4 * np.sin(t * (700 + 500 * np.arange(4))[:, None])"},
    });
    const QString stereo = files.value(0), mono = files.value(1), six = files.value(2), quad = files.value(3);
    // h is g divided by the square root of 2, and g + 2h = 1, so three full-scale channels mixed
    // with these factors cannot exceed full scale.
    const double g = 0.4142135623730951, h = 0.29289321881345254;
    struct Row {
        QString source;
        int matrix;
        QString model;
        bool inPlace;
    };
    // Slices such as x[0:1] keep the channel axis, where x[0] would give a flat array, so
    // one-channel models still have the shape of channels by frames. The model of matrix 8 leaves
    // out x[3]. Its factors are printed with 17 significant digits, enough to give python the
    // identical doubles.
    const std::vector<Row> rows = {
        {stereo, 1, "y = 0.5 * (x[0:1] + x[1:2])", false},
        {mono, 2, "y = np.vstack([x[0], x[0]])", true},
        {stereo, 3, "y = x[::-1]", true},
        {stereo, 4, "y = x[0:1]", false},
        {stereo, 5, "y = x[1:2]", false},
        {stereo, 6, "y = np.vstack([0.5 * (x[0] + x[1]), 0.5 * (x[0] - x[1])])", false},
        {stereo, 7, "y = np.vstack([x[0] + x[1], x[0] - x[1]])", false},
        {six, 8, QStringLiteral("y = np.vstack([%1 * x[0] + %2 * (x[2] + x[4]), %1 * x[1] + %2 * (x[2] + x[5])])")
                     .arg(g, 0, 'g', 17)
                     .arg(h, 0, 'g', 17),
         false},
        {quad, 9, "y = np.vstack([0.5 * (x[0] + x[2]), 0.5 * (x[1] + x[3])])", true},
    };
    std::vector<ModelCheck> checks;
    std::vector<double> tolerances;
    int index = 0;
    for (const Row &row : rows) {
        const QString path = copyOf(row.source, QStringLiteral("m%1.%2").arg(index++).arg(QFileInfo(row.source).suffix()));
        const QString result = runOne("ZVActionConvertChannels", path, {{"matrix", row.matrix}}, row.inPlace);
        checks.push_back({{row.source}, result, row.model, {}});
        // The tolerance goes by the sample format of the source, which the result keeps: float for
        // six, 24 bits for stereo, and 16 bits for mono and quad.
        tolerances.push_back(row.source == six ? kFloatTolerance : row.source == stereo ? kLSB24 : kLSB16);
    }
    const std::vector<double> differences = modelDifferences(checks);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_LE(differences[i], tolerances[i]) << "matrix " << rows[i].matrix;
}

// Compact leaves out a chunk no parser took and our analysis record; sndfile-info no
// longer lists either, the samples stay.
TEST_F(FormatActionsTest, CompactDropsUnknownChunks)
{
    ZARVO_REQUIRE_TOOL("sndfile-info");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString plain = makeNumpy("plain.wav", 2, 8000, "y[:] = 0.25 * np.sin(t * 3000)");
    // The same file with a private chunk after the data, its RIFF size mended.
    const QString path = QDir(dir).filePath("odd.wav");
    // The chunk is a four-byte name, a little-endian size and six bytes of content, 14 bytes in
    // all. Six is even, so RIFF needs no padding byte. The RIFF size at offset 4 counts all but
    // the first eight bytes, and with the old value a reader could stop before the new chunk.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, struct
b = bytearray(open(sys.argv[1], 'rb').read())
b += b'zqxw' + struct.pack('<I', 6) + b'secret'
b[4:8] = struct.pack('<I', len(b) - 8)
open(sys.argv[2], 'wb').write(b)
)"),
                                     {plain, path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The chunk has to be visible beforehand, or its absence at the end would prove nothing.
    ASSERT_TRUE(sndfileInfo(path).contains("zqxw"));
    // With no settings the private chunk has to survive. This run also writes the VLAn record,
    // which gives the second run something to remove.
    const QString kept = runOne("ZVActionCompact", copyOf(path, "kept.wav"), {}, true);
    const QString keptInfo = sndfileInfo(kept);
    EXPECT_TRUE(keptInfo.contains("zqxw"));
    EXPECT_TRUE(keptInfo.contains("VLAn")) << "a saved file carries its analysis record";
    // Works on the saved file, which now carries both chunks, and turns on both removals.
    const QString result = runOne("ZVActionCompact", kept, {{"removeNonstandard", true}, {"removeAnalysis", true}}, true);
    const QString info = sndfileInfo(result);
    EXPECT_FALSE(info.contains("zqxw")) << info.toStdString();
    EXPECT_FALSE(info.contains("VLAn")) << info.toStdString();
    EXPECT_EQ(modelDifference({plain}, result, QStringLiteral("y = x")), 0.0);
}

// Settings that leave files as they are (-3: the run succeeds, nothing is written) or
// are refused before the first file (-2, -5): two files each, checksums unchanged.
TEST_F(FormatActionsTest, SettingsThatChangeNothing)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QStringList files = makeNumpy({
        {"a.wav", 2, 4000, "y[:] = 0.5 * np.sin(t * 900)", "PCM_24"},
        {"b.aif", 1, 4000, "y[:] = 0.5 * np.sin(t * 700)"},
    });
    const QString wav = files.value(0), aif = files.value(1);
    const QString channels = "ZVActionConvertChannels", format = "ZVActionConvertFormat", range = "ZVActionConvertRange",
                  rate = "ZVActionConvertRate", compact = "ZVActionCompact";
    // The last column is the expected code, with 0 for a run that succeeds. Matrix 8 needs six
    // channels, and these files have two and one. The own-container and same-depth rows pass the
    // WAVE file twice, since the AIFF file would really be converted there. A rate of 44100.4
    // comes down to 44100 whole hertz and so counts as no change. A missing required key gives -5,
    // a bad value -2.
    const std::vector<UnchangedRow> rows = {
        {"matrix of other channels", channels, {{"matrix", 8}}, {wav, aif}, 0},
        {"matrix unknown", channels, {{"matrix", 77}}, {wav, aif}, -2},
        {"matrix NaN", channels, {{"matrix", kNaN}}, {wav, aif}, -2},
        {"matrix missing", channels, {}, {wav, aif}, -5},
        {"own container", format, {{"format", code("WAVE")}}, {wav, wav}, 0},
        {"Wave64", format, {{"format", code("WV64")}}, {wav, aif}, -2},
        {"format 0", format, {{"format", 0}}, {wav, aif}, -2},
        {"format unknown", format, {{"format", code("ABCD")}}, {wav, aif}, -2},
        {"format infinite", format, {{"format", kInf}}, {wav, aif}, -2},
        {"same depth, NONE", range, {{"depth", 24}, {"dither", code("NONE")}}, {wav, wav}, 0},
        {"depth 0", range, {{"depth", 0}}, {wav, aif}, -2},
        {"depth 33", range, {{"depth", 33}}, {wav, aif}, -2},
        {"dither unknown", range, {{"depth", 16}, {"dither", code("WXYZ")}}, {wav, aif}, -2},
        {"depth NaN", range, {{"depth", kNaN}}, {wav, aif}, -2},
        {"same rate", rate, {{"rate", 44100}}, {wav, aif}, 0},
        {"same whole hertz", rate, {{"rate", 44100.4}}, {wav, aif}, 0},
        {"rate 0", rate, {{"rate", 0}}, {wav, aif}, -2},
        {"rate negative", rate, {{"rate", -48000}}, {wav, aif}, -2},
        {"rate infinite", rate, {{"rate", kInf}}, {wav, aif}, -2},
        {"quality 2", rate, {{"rate", 48000}, {"quality", 2.0}}, {wav, aif}, -2},
        {"convertor unknown", rate, {{"rate", 48000}, {"convertor", code("XXXX")}}, {wav, aif}, -2},
        {"compact NaN", compact, {{"removeAnalysis", kNaN}}, {wav, aif}, -2},
    };
    expectFilesUnchanged(rows);
}
