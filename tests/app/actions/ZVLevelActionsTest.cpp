// Balance, the four fades and Normalize on files sox and numpy make here (16/24-bit and
// float, WAVE and AIFF, mono to three channels, longer than one 30720-frame block), in
// place and as new files, against numpy models; the settings that leave files alone or
// are refused; the fade previews.
#include "ProcessingFixtures.h"

#include "VLAudioFile.h"
#include "VLFile.h"
#include "ZVFileEntry.h"
#include "ZVLevelActions.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <limits>

using namespace ProcessingFixtures;

namespace {

// NaN fails every ordered comparison, so a range check that only looks for values too low or too
// high would let it through. The refusal rows feed it in for that reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fades' gain (the quadratic Bézier of each type) over the anchor the settings give,
// found here by numpy: a = [kind (0 in below, 1 out below, 2 in for, 3 out for), level
// dB or length, offset seconds or unit, curve].
const QString kFadeModel = QStringLiteral(R"(
kind, v1, v2, c = int(a[0]), a[1], a[2], a[3]
n = x.shape[1]
if kind < 2:
    hit = (np.abs(x) >= np.float32(10 ** (v1 / 20))).any(axis=0)
    off = int(np.trunc(v2 * rate))
    if kind == 0:
        anchor, typ = min((int(np.argmax(hit)) if hit.any() else n) + off, n), 0
        keep = anchor <= 0
    else:
        anchor, typ = (n - int(np.argmax(hit[::-1])) if hit.any() else 0) + off, 1
        keep = anchor < 0 or anchor >= n
else:
    m = int(np.trunc({0: v1 / 1000 * rate, 1: v1 * rate, 2: v1, 3: v1 / 100 * n}[int(v2)]))
    if kind == 2:
        anchor, typ, keep = min(m, n), 0, m <= 0
    else:
        anchor, typ, keep = n - m, 1, m >= n
k = np.arange(n, dtype=np.float64)
if keep:
    g = np.ones(n)
elif typ == 0:
    t = k / anchor
    g = np.where(k < anchor, t * t + 2 * (1 - c) * t * (1 - t), 1.0)
else:
    t = (k - anchor) / max(n - anchor, 1)
    g = np.where(k > anchor, (1 - t) ** 2 + 2 * c * t * (1 - t), 1.0)
y = x * g
)");

// Adds the padded source for the fades and two level measurements that return one value per path,
// in the order of the paths.
class LevelActionsTest : public ProcessingTest {
protected:
    // Stereo, 0.25 s of silence, 0.6 s of two sines at half scale, 0.15 s of silence.
    QString padded(const QString &name, const QStringList &format)
    {
        // The total is one second, 44100 frames. The silence puts the first and last loud frames
        // away from the file's ends, so a fade anchored on a level has something to find on both
        // sides.
        return makeSox(name, format, 2, 44100, {"synth", "0.6", "sine", "440", "sine", "660"}, {"pad", "0.25", "0.15"});
    }
    // Each file's peak, or RMS over all samples, in dB, by numpy.
    std::vector<double> peaks(const QStringList &paths)
    {
        // Takes the loudest sample of all channels together: a peak of 0.5 gives about -6.02 dB. A
        // silent file would give minus infinity, so only files with sound belong here.
        return measure(paths, QStringLiteral("20 * np.log10(np.abs(x).max())"));
    }
    std::vector<double> rmsLevels(const QStringList &paths)
    {
        // The factor is 10, not 20, because the mean of squares is already a power. A sine with
        // peak 0.5 has mean square 0.125, about -9.03 dB.
        return measure(paths, QStringLiteral("10 * np.log10((x * x).mean())"));
    }
};

} // namespace

// Runs the four fades over three sample formats and compares each result with the gain curve numpy
// computes from the source. The anchor, where a fade in ends or a fade out begins, is worked out
// anew in the model.
TEST_F(LevelActionsTest, FadesFollowTheCurveModel)
{
    ZARVO_REQUIRE_TOOL("sox");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString s16 = padded("s16.wav", {"-b", "16"});
    const QString s24 = padded("s24.aif", {"-b", "24"});
    const QString f32 = padded("f32.wav", wavPCM(32, true));
    // Used by the row that fades out over the whole file, where the model's m equals n and the
    // samples are kept as they are.
    const double length = 1.0; // seconds of each source
    struct Row {
        const char *name;
        QString source;
        QString className;
        QVariantMap own;
        // Defaults are written out for settings absent from own: curve 0.5, offset 0, unit 1
        // (seconds). For the two kinds with a length, the third value picks the conversion: 0
        // milliseconds, 1 seconds, 2 frames, 3 percent. So 250 with unit 0 is 11025 frames.
        std::vector<double> model; // kind, value, offset or unit, curve
        bool inPlace;
        bool unchanged;
    };
    const QString in = QStringLiteral("ZVActionFadeInBelow"), outBelow = QStringLiteral("ZVActionFadeOutBelow");
    const QString inFor = QStringLiteral("ZVActionFadeInFor"), outFor = QStringLiteral("ZVActionFadeOutFor");
    // The edge cases are not symmetric. A level never reached puts the anchor at the far end, so
    // the whole file fades, but an offset of -0.1 s then moves a fade out's anchor to -4410 and
    // the file is left alone. A fade in for 0 s leaves the file untouched, while a fade out for 0
    // s rewrites it with the same samples.
    const std::vector<Row> rows = {
        {"in below -20 dB", s16, in, {{"below", -20.0}, {"curve", 0.25}}, {0, -20, 0, 0.25}, true, false},
        {"in below, +0.1 s, curve absent", s24, in, {{"below", -20.0}, {"offset", 0.1}}, {0, -20, 0.1, 0.5}, false, false},
        {"in below, -1 s: before the start", f32, in, {{"below", -20.0}, {"offset", -1.0}}, {0, -20, -1, 0.5}, true, true},
        {"in below, never reached: all", s16, in, {{"below", 0.0}, {"curve", 0.9}}, {0, 0, 0, 0.9}, false, false},
        {"out below -20 dB", f32, outBelow, {{"below", -20.0}, {"curve", 0.8}}, {1, -20, 0, 0.8}, true, false},
        {"out below, never reached: all", s16, outBelow, {{"below", 0.0}}, {1, 0, 0, 0.5}, false, false},
        {"out below, never reached, -0.1 s", s24, outBelow, {{"below", 0.0}, {"offset", -0.1}}, {1, 0, -0.1, 0.5}, true, true},
        {"in for 250 ms", s24, inFor, {{"units", 0}, {"for", 250.0}, {"curve", 0.7}}, {2, 250, 0, 0.7}, true, false},
        {"in for 50 PERC", f32, inFor, {{"units", qint64(0x50455243)}, {"for", 50.0}}, {2, 50, 3, 0.5}, false, false},
        {"in for 1000 FRMS", s16, inFor, {{"units", qint64(0x46524D53)}, {"for", 1000.0}}, {2, 1000, 2, 0.5}, false, false},
        {"in for 10 s, units absent: all", s16, inFor, {{"for", 10.0}, {"curve", 0.1}}, {2, 10, 1, 0.1}, true, false},
        {"in for 0 s", f32, inFor, {{"for", 0.0}}, {2, 0, 1, 0.5}, true, true},
        {"out for 0.5 s, unknown unit", s16, outFor, {{"units", 9}, {"for", 0.5}}, {3, 0.5, 1, 0.5}, false, false},
        {"out for 0 s: rewritten", s24, outFor, {{"for", 0.0}}, {3, 0, 1, 0.5}, true, false},
        {"out for the whole length", f32, outFor, {{"for", length}}, {3, length, 1, 0.5}, true, true},
    };
    std::vector<ModelCheck> checks;
    // Filled in step with checks, so that one index serves rows, differences and tolerances.
    std::vector<double> tolerances;
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Several rows share a source, so each works on a numbered copy and the source stays as
        // the model's input.
        const QString path = copyOf(row.source, QStringLiteral("row%1.%2").arg(index++).arg(QFileInfo(row.source).suffix()));
        auto entry = entryFor(path);
        const Identity before = identity(path);
        ZVFileEntryArray results;
        const VLError error = runAction(row.className, {entry}, row.own, row.inPlace ? inPlace() : newFile(out), &results);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        ASSERT_EQ(results.size(), 1u);
        const QString result = results[0]->path();
        if (row.inPlace) {
            EXPECT_EQ(result, path);
            // Equal samples are not enough for an unchanged row: the file must not have been
            // written at all.
            EXPECT_EQ(identity(path) == before, row.unchanged);
        } else {
            EXPECT_TRUE(result.startsWith(out));
        }
        // Unchanged rows need no separate model here, because keep already gives a gain of one for
        // them.
        checks.push_back({{row.source}, result, kFadeModel, row.model});
        // Scaling a sample means rounding it to the file's format, so the allowed error is one
        // step of that format, or the float tolerance.
        tolerances.push_back(row.source == f32 ? kFloatTolerance : (row.source == s24 ? kLSB24 : kLSB16));
    }
    const std::vector<double> differences = modelDifferences(checks);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_LE(differences[i], tolerances[i]) << rows[i].name;
}

// Brings the channels that have sound to their mean level. With peaks 0.2 and 0.6 the mean is 0.4,
// so the gains are 2 and about 0.667. The silent channel takes no part; counting it would lower
// the mean to about 0.267.
TEST_F(LevelActionsTest, BalanceMatchesNumpy)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    // Two sines at 0.2 and 0.6 and a silent third channel; 24 bits.
    const QString path = makeNumpy(QStringLiteral("bal.wav"), 3, 40000,
                                   QStringLiteral("y[0] = 0.2 * np.sin(2 * np.pi * 300 * t)\n"
                                                  "y[1] = 0.6 * np.sin(2 * np.pi * 470 * t + 1)"),
                                   QStringLiteral("PCM_24"));
    // a[0] selects RMS or peak. Silent channels are left out of the mean and get gain 1, and the
    // inner where puts 1 in place of their zero level so that nothing is divided by zero.
    const QString model = QStringLiteral(R"(
l = np.sqrt((x * x).mean(axis=1)) if a[0] else np.abs(x).max(axis=1)
on = l > 0
f = np.where(on, l[on].mean() / np.where(on, l, 1), 1.0)
y = x * f[:, None]
)");
    std::vector<ModelCheck> checks;
    // Both passes write new files, so the second starts from the same source as the first. The
    // order fixes the indices below: 0 is peak, 1 is RMS.
    for (const bool rms : {false, true}) {
        auto entry = entryFor(path);
        ZVFileEntryArray results;
        ASSERT_TRUE(runAction("ZVActionBalance", {entry}, {{"rms", rms}}, newFile(out), &results).isNull());
        ASSERT_EQ(results.size(), 1u);
        checks.push_back({{path}, results[0]->path(), model, {rms ? 1.0 : 0.0}});
    }
    const std::vector<double> differences = modelDifferences(checks);
    EXPECT_LE(differences[0], kLSB24);
    // The RMS levels are measured in single precision: a step more.
    EXPECT_LE(differences[1], 2 * kLSB24);
}

// Checks the level of the written file rather than its samples, for peak and RMS targets in each
// of the three formats.
TEST_F(LevelActionsTest, NormalizeLandsOnItsTarget)
{
    ZARVO_REQUIRE_TOOL("sox");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString s16 = makeSox("s16.wav");
    const QString s24 = makeSox("s24.aif", {"-b", "24"}, 1);
    const QString f32 = makeSox("f32.wav", wavPCM(32, true), 2, 48000, {"synth", "1.2", "pinknoise"});
    struct Row {
        QString source;
        bool rms;
        double level;
        bool inPlace;
    };
    // The +2 dB peak is about 1.26 and needs the float file, since integer samples cannot go above
    // full scale. An RMS target for an integer file must leave room for the peaks too, or clipping
    // would make it miss the level.
    const std::vector<Row> rows = {
        {s16, false, -1.0, true}, {s24, false, -3.0, false}, {f32, false, 2.0, false},
        {s16, true, -18.0, false}, {s24, true, -10.0, true}, {f32, true, -20.0, true},
    };
    // Results are gathered in row order, so the measured levels below can be indexed like rows.
    QStringList made;
    int index = 0;
    for (const Row &row : rows) {
        const QString path = copyOf(row.source, QStringLiteral("n%1.%2").arg(index++).arg(QFileInfo(row.source).suffix()));
        auto entry = entryFor(path);
        ZVFileEntryArray results;
        ASSERT_TRUE(runAction("ZVActionNormalize", {entry}, {{"level", row.level}, {"rms", row.rms}},
                              row.inPlace ? inPlace() : newFile(out), &results)
                        .isNull());
        ASSERT_EQ(results.size(), 1u);
        made << results[0]->path();
    }
    // Both levels are measured for each file, and the check then uses the one the row aimed at.
    // The tolerance of 0.01 dB is about 0.12 % in amplitude.
    const std::vector<double> peak = peaks(made), rms = rmsLevels(made);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_NEAR(rows[i].rms ? rms[i] : peak[i], rows[i].level, 0.01) << made[qsizetype(i)].toStdString();
}

// The stop code answered while a file is measured ends the pass there: nothing is read
// after it, nothing is written.
TEST_F(LevelActionsTest, NormalizeMeasurePollsItsDelegate)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    // Longer than three blocks of 30720 frames, which leaves work to do when the second update
    // asks for a stop. At 44100 Hz the sine repeats every 100 frames, so it reaches its exact peak
    // and the file holds whole periods.
    const QString path = makeNumpy(QStringLiteral("long.wav"), 2, 100000, QStringLiteral("y[:] = 0.5 * np.sin(2 * np.pi * 441 * t)"));
    auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    // Answers stop on the second call only. A pass that ignored it would call again and raise the
    // count past 2, so the count shows where polling ended.
    struct StopAfter : VLProgressDelegate {
        int calls = 0;
        int update(float) override { return ++calls == 2 ? ZVActionResult::kStop : ZVActionResult::kGoOn; }
    };
    for (const bool rms : {false, true}) {
        StopAfter stop;
        // A value no peak or RMS can have, so the check after the stop shows that a stopped pass
        // leaves the output alone.
        float level = -1.0f;
        EXPECT_EQ(ZVActionNormalize::measure(*file, rms, stop, &level), ZVActionResult::kStop);
        EXPECT_EQ(stop.calls, 2);
        EXPECT_EQ(level, -1.0f);
        // Run to the end, the RMS is the analysis's (root of the channels' mean power).
        VLProgressDelegate goOn;
        ASSERT_EQ(ZVActionNormalize::measure(*file, rms, goOn, &level), ZVActionResult::kGoOn);
        // The level comes back as a linear amplitude, not in dB: 0.5 for the peak and about 0.3536
        // for the RMS of this sine.
        EXPECT_NEAR(level, rms ? 0.5 / std::sqrt(2.0) : 0.5, 1e-4);
    }
}

// With grouping the loudest file sets one gain for all: peaks of -6 and -12 dB both rise by 6 and
// keep their distance. Without it each file gets its own gain and both reach 0 dB.
TEST_F(LevelActionsTest, NormalizeGroups)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    struct Row {
        const char *name;
        std::vector<double> peaks;
        bool grouping;
        std::vector<double> expected; // peaks after normalising to 0 dB
    };
    const std::vector<Row> rows = {
        {"grouped: one gain", {-6, -12}, true, {0, -6}},
        {"each file", {-6, -12}, false, {0, 0}},
        {"a group of one: its own peak", {-9}, true, {0}},
    };
    std::vector<NumpyFile> files;
    // Flattens the peaks of all rows into one list of files. At 200 Hz the samples can miss the
    // sine's crest, so frame 100 is set to the exact peak, and float samples keep it from being
    // rounded to an integer step.
    for (const Row &row : rows)
        for (double p : row.peaks)
            files.push_back({QStringLiteral("g%1.wav").arg(files.size()), 2, 30000,
                             QStringLiteral("y[:] = %1 * np.sin(2 * np.pi * 200 * t)\ny[0, 100] = %1")
                                 .arg(std::pow(10.0, p / 20.0), 0, 'g', 17),
                             QStringLiteral("FLOAT")});
    const QStringList paths = makeNumpy(files);
    std::vector<double> expected;
    // Runs on across the rows and must take the files in the order they were made above. Resetting
    // it for each row would pair later rows with the wrong files.
    int next = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZVFileEntryArray entries;
        for (size_t k = 0; k < row.peaks.size(); ++k)
            entries.push_back(entryFor(paths.value(next++)));
        // Runs in place, so the paths made above are also the results measured after the loop.
        ASSERT_TRUE(runAction("ZVActionNormalize", entries, {{"level", 0.0}, {"grouping", row.grouping}}, inPlace())
                        .isNull());
        expected.insert(expected.end(), row.expected.begin(), row.expected.end());
    }
    const std::vector<double> peak = peaks(paths);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(peak[i], expected[i], 0.01) << paths[qsizetype(i)].toStdString();
}

// Settings that leave the files as they are (-3) or are refused before the first file
// (-2, -5): every row runs over two files, and neither changes.
TEST_F(LevelActionsTest, SettingsThatChangeNothing)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    // The quiet file peaks at -0.15 dB. Raising it to -0.1 dB needs a gain of about 1.0058, under
    // the 1 % below which Normalize leaves a file alone; float samples keep that level exact.
    const QStringList files = makeNumpy({
        {"mono.wav", 1, 4000, "y[0] = 0.5 * np.sin(t * 900)"},
        {"half.wav", 2, 4000, "y[0] = 0.5 * np.sin(t * 900)"},
        {"silent.wav", 2, 4000, "pass"},
        {"quiet.wav", 2, 4000, "y[:] = 10 ** (-0.15 / 20) * np.sign(np.sin(t * 900))", "FLOAT"},
    });
    // value() gives an empty string if a file was not made, where indexing would go out of range.
    const QString mono = files.value(0), halfSilent = files.value(1), silent = files.value(2), quiet = files.value(3);
    const QString balance = QStringLiteral("ZVActionBalance"), normalize = QStringLiteral("ZVActionNormalize");
    const QString inBelow = QStringLiteral("ZVActionFadeInBelow"), inFor = QStringLiteral("ZVActionFadeInFor");
    const QString outFor = QStringLiteral("ZVActionFadeOutFor");
    // Rows ending in 0 are valid settings that find nothing to do, such as Balance with only one
    // channel that has sound. The others are refused: -2 for a bad value, -5 for a missing one. A
    // level of 1000 dB is a gain of 1e50, beyond the largest float of about 3.4e38.
    const std::vector<UnchangedRow> rows = {
        {"balance: mono", balance, {}, {mono, mono}, 0},
        {"balance: one silent side", balance, {{"rms", true}}, {halfSilent, halfSilent}, 0},
        {"balance: silence", balance, {}, {silent, halfSilent}, 0},
        {"balance: NaN rms", balance, {{"rms", kNaN}}, {halfSilent, mono}, -2},
        {"curve 1.5", inBelow, {{"below", -20.0}, {"curve", 1.5}}, {halfSilent, mono}, -2},
        {"curve NaN", inBelow, {{"below", -20.0}, {"curve", kNaN}}, {halfSilent, mono}, -2},
        {"below +3 dB", inBelow, {{"below", 3.0}}, {halfSilent, mono}, -2},
        {"below NaN", inBelow, {{"below", kNaN}}, {halfSilent, mono}, -2},
        {"offset infinite", inBelow, {{"below", -20.0}, {"offset", kInf}}, {halfSilent, mono}, -2},
        {"below missing", inBelow, {{"offset", 0.1}}, {halfSilent, mono}, -5},
        {"for -1", inFor, {{"for", -1.0}}, {halfSilent, mono}, -2},
        {"for infinite", outFor, {{"for", kInf}}, {halfSilent, mono}, -2},
        {"units NaN", inFor, {{"for", 1.0}, {"units", kNaN}}, {halfSilent, mono}, -2},
        {"normalize: within 1 %", normalize, {{"level", -0.1}}, {quiet, quiet}, 0},
        {"normalize: silence", normalize, {{"level", -1.0}}, {silent, silent}, 0},
        {"normalize: a silent group", normalize, {{"level", -1.0}, {"grouping", true}, {"rms", true}},
         {silent, silent}, 0},
        {"normalize: NaN", normalize, {{"level", kNaN}}, {halfSilent, mono}, -2},
        {"normalize: beyond any float", normalize, {{"level", 1000.0}}, {halfSilent, mono}, -2},
        {"normalize: no level", normalize, {{"rms", true}}, {halfSilent, mono}, -5},
    };
    expectFilesUnchanged(rows);
}

// The previews come from the editor's controls and the selected file: the anchor in
// seconds (clipped to the file) and the curve.
TEST_F(LevelActionsTest, FadePreviews)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString path = padded("p.wav", {"-b", "16"});
    auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    // Where numpy finds the first and one past the last frame at -20 dB.
    const Channels x = decode(path);
    // Both channels are indexed below, so the test must end here if the file did not decode to
    // two.
    ASSERT_EQ(x.size(), 2u);
    const float level = float(std::pow(10.0, -20.0 / 20.0));
    // Starting values for a level that is never reached: first stays at the file's end and last at
    // its beginning, as in the fade model.
    size_t first = x[0].size(), last = 0;
    for (size_t k = 0; k < x[0].size(); ++k)
        if (std::fabs(x[0][k]) >= level || std::fabs(x[1][k]) >= level) {
            first = std::min(first, k);
            // One past the loud frame, because a fade out starts after the last frame that reaches
            // the level.
            last = k + 1;
        }
    const double length = double(x[0].size()) / 44100.0;
    struct Row {
        const char *name;
        std::shared_ptr<ZVFadeAction> action;
        // Filled in the order level or length, offset, unit, curve. The offset is in milliseconds
        // here, while the action's own setting is in seconds: 100 moves the anchor by 0.1 s.
        ZVFadeControls controls;
        double anchor;
    };
    const auto inBelow = std::make_shared<ZVActionFadeInBelow>();
    const auto outBelow = std::make_shared<ZVActionFadeOutBelow>();
    const auto inFor = std::make_shared<ZVActionFadeInFor>();
    const auto outFor = std::make_shared<ZVActionFadeOutFor>();
    // Anchors are clipped to between 0 and the file's length: an offset of -5000 ms gives 0, and a
    // fade out for 200 percent would start before the file and gives 0 too. An unknown unit
    // previews as 0, although the fade itself reads one as seconds.
    const std::vector<Row> rows = {
        {"in below", inBelow, {-20, 100, 1, 0.3}, double(first) / 44100 + 0.1},
        {"in below, clipped at 0", inBelow, {-20, -5000, 1, 0.5}, 0.0},
        {"in below, never reached", inBelow, {0, 0, 1, 0.5}, length},
        {"out below", outBelow, {-20, -50, 1, 0.6}, double(last) / 44100 - 0.05},
        {"out below, clipped at the end", outBelow, {-20, 5000, 1, 0.5}, length},
        {"in for ms", inFor, {250, 0, 0, 0.5}, 0.25},
        {"in for s, at most the length", inFor, {3, 0, 1, 0.5}, length},
        {"in for frames", inFor, {4410, 0, 2, 0.5}, 0.1},
        {"in for percent", inFor, {50, 0, 3, 0.5}, length / 2},
        {"in for, unknown tag", inFor, {50, 0, 7, 0.5}, 0.0},
        {"out for", outFor, {0.4, 0, 1, 0.2}, length - 0.4},
        {"out for, at least 0", outFor, {200, 0, 3, 0.5}, 0.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QVariantList values = row.action->previewValues(*file, row.controls);
        ASSERT_EQ(values.size(), 2);
        // One frame lasts about 2.3e-5 s, so this tolerance catches an anchor that is off by a
        // single frame.
        EXPECT_NEAR(values[0].toDouble(), row.anchor, 1e-9);
        EXPECT_DOUBLE_EQ(values[1].toDouble(), row.controls.curve);
    }
}
