// The time and pitch actions on a sine sox makes here, in place and as new files, with
// both engines: lengths as ffprobe counts them, pitch by numpy's FFT, the varispeed
// pairs, and the settings that leave files alone or are refused.
#include "ProcessingFixtures.h"

#include "VLAudioFile.h"
#include "ZVFileEntry.h"
#include "ZVTimePitchActions.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <limits>

using namespace ProcessingFixtures;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kRate = 44100;
constexpr int kFrames = 22050; // half a second

// The strongest frequency, interpolated between FFT bins.
const QString kFrequency = QStringLiteral(
    "(lambda m: (lambda i: (i + 0.5 * (m[i - 1] - m[i + 1]) / (m[i - 1] - 2 * m[i] + m[i + 1])) * rate / x.shape[1])"
    "(int(np.argmax(m[1:-1])) + 1))(np.log(np.abs(np.fft.rfft(x[0] * np.hanning(x.shape[1]))) + 1e-30))");

class TimePitchActionsTest : public ProcessingTest {
protected:
    // Half a second of 440 Hz at half scale, mono 16-bit.
    QString sine(const QString &name)
    {
        return makeSox(name, {"-b", "16"}, 1, kRate, {"synth", "0.5", "sine", "440"});
    }
};

} // namespace

// Each action's length is round(factor × frames), and its pitch what the shift asks.
TEST_F(TimePitchActionsTest, LengthsAndPitches)
{
    ZARVO_REQUIRE_TOOL("sox");
    ZARVO_REQUIRE_TOOL("ffprobe");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString source = sine("sine.wav");
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    struct Row {
        const char *name;
        QString className;
        QVariantMap own;
        double factor;    // new length ÷ old
        double frequency; // of the 440 Hz sine
        bool inPlace;
    };
    const QString speed = "ZVActionChangeSpeed", length = "ZVActionChangeLength", pitch = "ZVActionChangePitch",
                  transpose = "ZVActionTranspose";
    const std::vector<Row> rows = {
        {"speed 1.5, system unit", speed, {{"factor", 1.5}}, 1 / 1.5, 440, true},
        {"speed 1.5, engine", speed, {{"factor", 1.5}, {"convertor", 1}}, 1 / 1.5, 440, false},
        {"speed 50 percent", speed, {{"factor", 50}}, 2.0, 440, false},
        {"speed 1.5, varispeed", speed, {{"factor", 1.5}, {"retainPitch", false}}, 1 / 1.5, 660, false},
        {"length 0.8 s", length, {{"length", 0.8}}, 1.6, 440, true},
        {"transpose +7", transpose, {{"interval", 7}, {"convertor", 1}}, 1.0, 440 * std::pow(semitone, 7), false},
        {"transpose +12, varispeed", transpose, {{"interval", 12}, {"retainSpeed", false}}, 0.5, 880, true},
        {"pitch -1200", pitch, {{"cents", -1200}}, 1.0, 220, false},
    };
    QStringList made;
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = copyOf(source, QStringLiteral("t%1.wav").arg(index++));
        ZVFileEntryArray results;
        const VLError error = runAction(row.className, {entryFor(path)}, row.own, row.inPlace ? inPlace() : newFile(out),
                                        &results);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        ASSERT_EQ(results.size(), 1u);
        made << results[0]->path();
        const QVariantMap p = probe(made.back());
        // The stored factor is single precision, as the operation takes it.
        EXPECT_EQ(p.value("duration_ts").toLongLong(), std::llround(double(float(row.factor)) * kFrames));
        EXPECT_EQ(p.value("sample_rate").toString(), QString::number(kRate));
    }
    const std::vector<double> frequencies = measure(made, kFrequency);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_NEAR(frequencies[i], rows[i].frequency, 0.005 * rows[i].frequency) << rows[i].name;
}

// The varispeed shift of a factor is rounded to the nearest cent, so that the operation
// sees a plain speed change; the factor of a shift is its inverse.
TEST_F(TimePitchActionsTest, VarispeedPairs)
{
    struct Row {
        double factor;
        int32_t cents;
    };
    for (const Row &row : {Row{1 / 1.5, 702}, Row{1.5, -702}, Row{0.5, 1200}, Row{2.0, -1200}, Row{1.0, 0}}) {
        EXPECT_EQ(ZVTimePitchAction::varispeedCents(row.factor), row.cents) << row.factor;
        EXPECT_NEAR(ZVTimePitchAction::varispeedFactor(row.cents), row.factor, 1e-3 * row.factor) << row.cents;
    }
}

// Settings that leave the files as they are (-3, the run succeeds) or are refused (-2
// before the first file, or at the file whose length asks too much; -5 for a missing
// key): every file keeps its bytes.
TEST_F(TimePitchActionsTest, SettingsThatChangeNothing)
{
    ZARVO_REQUIRE_TOOL("sox");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString a = sine("a.wav");
    const QString b = makeNumpy("b.aif", 2, 4000, "y[:] = 0.5 * np.sin(t * 900)");
    const QString speed = "ZVActionChangeSpeed", length = "ZVActionChangeLength", tempo = "ZVActionChangeTempo",
                  pitch = "ZVActionChangePitch", transpose = "ZVActionTranspose";
    const std::vector<UnchangedRow> rows = {
        {"speed 1", speed, {{"factor", 1.0}}, {a, b}, 0},
        {"speed 100 percent", speed, {{"factor", 100}}, {a, b}, 0},
        {"no tempo", tempo, {{"tempo", 120}}, {a, b}, 0},
        {"cents 0", pitch, {{"cents", 0}}, {a, b}, 0},
        {"interval 0", transpose, {{"interval", 0}, {"retainSpeed", false}}, {a, b}, 0},
        {"speed 0", speed, {{"factor", 0}}, {a, b}, -2},
        {"speed negative", speed, {{"factor", -2.0}}, {a, b}, -2},
        {"speed NaN", speed, {{"factor", kNaN}}, {a, b}, -2},
        {"speed 0.001", speed, {{"factor", 0.001}}, {a, b}, -2},
        {"speed 20, varispeed beyond 4800 cents", speed, {{"factor", 20}, {"retainPitch", false}}, {a, b}, -2},
        {"length 0", length, {{"length", 0.0}}, {a, b}, -2},
        {"length negative", length, {{"length", -1.0}}, {a, b}, -2},
        {"length infinite", length, {{"length", kInf}}, {a, b}, -2},
        {"length beyond 64 times the file", length, {{"length", 40.0}}, {a, b}, -2},
        {"tempo 0", tempo, {{"tempo", 0}}, {a, b}, -2},
        {"cents 4801", pitch, {{"cents", 4801}}, {a, b}, -2},
        {"interval -49", transpose, {{"interval", -49}}, {a, b}, -2},
        {"convertor NaN", pitch, {{"cents", 100}, {"convertor", kNaN}}, {a, b}, -2},
        {"cents missing", pitch, {{"retainSpeed", false}}, {a, b}, -5},
    };
    expectFilesUnchanged(rows);
}

// Change Tempo reads the file's own tempo (an ACID chunk's, 120 here): 60 beats per
// minute doubles the length at the same pitch; 240 without keeping the pitch halves
// the length an octave up.
TEST_F(TimePitchActionsTest, TempoFromTheFile)
{
    ZARVO_REQUIRE_TOOL("sox");
    ZARVO_REQUIRE_TOOL("ffprobe");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString source = sine("acid.wav");
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, struct
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
acid = struct.pack('<IHHfIHHf', 0, 60, 0, 0.0, 1, 4, 4, 120.0)
d += b'acid' + struct.pack('<I', len(acid)) + acid
d[4:8] = struct.pack('<I', len(d) - 8)
open(p, 'wb').write(d)
)"),
                                     {source});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    struct Row {
        QVariantMap own;
        double factor;
        double frequency;
    };
    const std::vector<Row> rows = {
        {{{"tempo", 60}}, 2.0, 440},
        {{{"tempo", 240}, {"retainPitch", false}}, 0.5, 880},
    };
    QStringList made;
    for (const Row &row : rows) {
        ZVFileEntryArray results;
        const VLError error = runAction("ZVActionChangeTempo", {entryFor(source)}, row.own, newFile(out), &results);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        ASSERT_EQ(results.size(), 1u);
        made << results[0]->path();
        EXPECT_EQ(probe(made.back()).value("duration_ts").toLongLong(), std::llround(row.factor * kFrames));
    }
    const std::vector<double> frequencies = measure(made, kFrequency);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_NEAR(frequencies[i], rows[i].frequency, 0.005 * rows[i].frequency) << i;
}
