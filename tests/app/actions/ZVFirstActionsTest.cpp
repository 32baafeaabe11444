// Change Gain, Filter DC Offset and Reverse against sox (-D, no dither) on files sox makes
// here (16/24-bit and float WAVE, AIFF, stereo, longer than one 30720-frame block), and
// the levels and rates that leave a file alone or are refused.
#include "ActionFixtures.h"

#include "OracleDecode.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLFile.h"
#include "VLLabel.h"
#include "VLLabelList.h"
#include "ZVFileEntry.h"
#include "ZVFirstActions.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZVWriterExtension.h"

#include <QDir>

#include <cmath>
#include <limits>

using ActionFixtures::ActionTest;

namespace {

// The name does more than label a row: decodeAs() and the tests read the format from its first
// letters. A name starting with f is float, s24 is 24-bit and any other is read as 16-bit, so a
// new row must keep to that.
struct Source {
    const char *name;
    QStringList soxFormat; // output options of the file sox makes
    // Full scale is 1.0, so one step is 1/32768 at 16 bits and 1/8388608 at 24 bits.
    double lsb;            // tolerance of one step of the format
};

const std::vector<Source> &sources()
{
    static const std::vector<Source> s = {
        {"s16.wav", {"-b", "16"}, 1.0 / 32768},
        // Plain PCM headers: the extensible form is refused.
        {"s24.wav", {"-t", "wavpcm", "-b", "24"}, 1.0 / 8388608},
        {"f32.wav", {"-t", "wavpcm", "-e", "floating-point", "-b", "32"}, std::ldexp(1.0, -23)},
        {"s16.aif", {"-b", "16"}, 1.0 / 32768},
        {"s24.aif", {"-b", "24"}, 1.0 / 8388608},
    };
    return s;
}

class FirstActionsTest : public ActionTest {
protected:
    // A stereo file of 1.5 s (66150 frames) made by sox: a sine, plus `extra` effects.
    QString makeSource(const Source &s, const QStringList &extra = {})
    {
        const QString path = QDir(dir).filePath(QString::fromLatin1(s.name));
        // Order matters to sox: the format options must stand before the output path and the
        // effects after it. The two sines give each channel its own pitch, so swapped channels
        // would show up as a mismatch.
        QStringList args{"-n", "-r", "44100", "-c", "2"};
        args << s.soxFormat << path << "synth" << "1.5" << "sine" << "440" << "sine" << "660" << "vol" << "0.6";
        args << extra;
        const auto r = ZarvoTest::run(QStringLiteral("sox"), args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return path;
    }
    // Runs `className` over the file into a new file in `out`; the new path.
    QString process(const QString &className, const QString &path, const QVariantMap &own = {})
    {
        // This helper returns a value, so it cannot use ASSERT macros. It records failures with
        // EXPECT and returns an empty path, which callers must check before decoding.
        auto entry = ZVFileEntry::createWithPath(path);
        EXPECT_TRUE(entry);
        if (!entry)
            return {};
        auto action = ZVAction::createWithClassName(className);
        QVariantMap instructions = own;
        // Inserted after the caller's own keys, so class and destination replace entries of the
        // same name in `own`.
        instructions.insert("class", className);
        instructions.insert("destination", newFile(out));
        ZVFileEntryArray results;
        VLError error;
        action->processEntries({entry}, instructions, results, &error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        return results.size() == 1 ? results[0]->path() : QString();
    }
    void expectClose(const std::vector<float> &ours, const std::vector<float> &sox, double tolerance)
    {
        // An ASSERT here leaves only this helper; the calling test goes on to its next row.
        ASSERT_EQ(ours.size(), sox.size());
        // Counts samples, not frames: two channels of 30720 frames are 61440 samples. The
        // 66150-frame source gives 132300, so the audio spans two full blocks and a partial third,
        // and errors at block borders are covered.
        ASSERT_GT(ours.size(), 2u * 30720u);
        // Only the largest difference is kept, so a bad file gives one message with its position
        // instead of thousands. A tolerance of 0.0 asks for identical samples.
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const double d = std::fabs(double(ours[i]) - double(sox[i]));
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        EXPECT_LE(worst, tolerance) << "at sample " << at << ": ours " << ours[at] << ", sox " << sox[at];
    }
    // The effects are applied by sox while it decodes, so the same source file serves both as our
    // input and, with an effect, as the expected output.
    std::vector<float> decode(const QString &path, const QStringList &effects = {})
    {
        auto source = ZarvoTest::oracleFile(ZarvoTest::OracleTool::Sox, path);
        source.effects = effects;
        return ZarvoTest::oracleDecode(source);
    }
    // The samples as the format of `s` stores them (sox quantises its effect's output to
    // that grid too, rounding, clipping, never dithering), scaled to [-1, 1).
    std::vector<float> decodeAs(const Source &s, const QString &path, const QStringList &effects = {})
    {
        const int bits = QString::fromLatin1(s.name).startsWith(QLatin1String("s24")) ? 24 : 16;
        if (QString::fromLatin1(s.name).startsWith('f'))
            return decode(path, effects);
        auto source = ZarvoTest::oracleFile(ZarvoTest::OracleTool::Sox, path);
        source.effects = effects;
        const QByteArray bytes = ZarvoTest::oracleConvert(
            source, {"-e", "signed-integer", "-b", QString::number(bits), "-L"});
        const int width = bits / 8;
        std::vector<float> samples;
        // Stops before an incomplete last sample, so the byte reads below stay in range.
        for (qsizetype i = 0; i + width <= bytes.size(); i += width) {
            int32_t v = 0;
            // The bytes come least significant first. The cast to uint8_t keeps a byte of 0x80 or
            // more from being sign-extended and spoiling the higher bits.
            for (int b = 0; b < width; ++b)
                v |= int32_t(uint8_t(bytes[i + b])) << (8 * b);
            // Moves the sample's sign bit to bit 31 and back, to extend the sign. For 24 bits,
            // 0xFFFFFF becomes 0xFFFFFF00 and then -1.
            v = (v << (32 - bits)) >> (32 - bits);
            // A float holds every 24-bit integer exactly and the divisor is a power of two, so
            // nothing is rounded here and comparisons with zero tolerance are meaningful.
            samples.push_back(float(double(v) / double(1 << (bits - 1))));
        }
        return samples;
    }
    void SetUp() override
    {
        ActionTest::SetUp();
        out = ZarvoTest::makeTempDir(QStringLiteral("out"));
    }
    QString out;
};

} // namespace

TEST_F(FirstActionsTest, ChangeGainMatchesSoxVol)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    struct Level {
        double dB;
        const char *vol; // sox's vol argument
        // True when the factor is a whole number, so an integer sample times it needs no rounding
        // and must match sox bit for bit.
        bool exact;
    };
    // The source peaks at about 0.6, so even the first doubling reaches 1.2 and passes full scale.
    // The last factor is about 0.668, where rounding may differ by one step.
    const std::vector<Level> levels = {
        {20 * std::log10(2.0), "2", true},   // doubling
        {20 * std::log10(4.0), "4", true},   // doubling twice: clips
        {-3.5, "-3.5dB", false},
    };
    for (const Source &s : sources()) {
        const QString path = makeSource(s);
        for (const Level &l : levels) {
            SCOPED_TRACE(std::string(s.name) + " " + l.vol);
            const QString result = process(QStringLiteral("ZVActionChangeGain"), path, {{"level", l.dB}});
            ASSERT_FALSE(result.isEmpty());
            const bool isFloat = QString::fromLatin1(s.name).startsWith('f');
            // Float samples are not clipped by us; sox's vol clips only integers too.
            const double tolerance = l.exact && !isFloat ? 0.0 : s.lsb * (isFloat ? 4.0 : 1.0);
            expectClose(decodeAs(s, result), decodeAs(s, path, {"vol", l.vol}), tolerance);
            VLFile::deleteFileAtPath(result);
        }
    }
}

TEST_F(FirstActionsTest, FilterDCMatchesSoxBiquad)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    // The coefficient as the filter holds it, in single precision: the two then differ
    // only by their arithmetic.
    const QString R = QString::number(double(float(1.0 - 126.0 / 44100.0)), 'g', 17);
    for (const Source &s : sources()) {
        SCOPED_TRACE(s.name);
        // The offset gives the filter something to remove. With a peak of 0.6 it reaches about
        // 0.8, so the source itself does not clip.
        const QString path = makeSource(s, {"dcshift", "0.2"});
        const QString result = process(QStringLiteral("ZVActionFilterDC"), path);
        ASSERT_FALSE(result.isEmpty());
        const bool isFloat = QString::fromLatin1(s.name).startsWith('f');
        // The filter feeds its output back, so a rounding error lingers and fades by only about
        // 0.3% per frame. Float files show this; integer files hide it within one step.
        const double tolerance = isFloat ? 1e-5 : s.lsb;
        // As sox's biquad these coefficients mean y[n] = x[n] - x[n-1] + R * y[n-1]. The minus
        // before R is needed because sox subtracts the feedback terms.
        expectClose(decodeAs(s, result), decodeAs(s, path, {"biquad", "1", "-1", "0", "1", "-" + R, "0"}),
                    tolerance);
    }
}

TEST_F(FirstActionsTest, ReverseMatchesSoxAndTwiceIsTheOriginal)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    for (const Source &s : sources()) {
        SCOPED_TRACE(s.name);
        const QString path = makeSource(s);
        const QString result = process(QStringLiteral("ZVActionReverse"), path);
        ASSERT_FALSE(result.isEmpty());
        // Reversing only moves samples and does no arithmetic on them, so no difference is
        // allowed, in float files either.
        expectClose(decodeAs(s, result), decodeAs(s, path, {"reverse"}), 0.0);
    }

    // In place with a marker: mirrored once, back where it was after a second run.
    const QString path = makeSource(sources()[0]);
    auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file && file->markerList());
    auto marker = VLMarker::marker();
    marker->setPosition(0.25);
    file->markerList()->addLabel(marker);
    auto writer = VLAudioFileWriter::createWithAudioFile(*file);
    // A gain of 1.0 is used to pass the audio through the writer, so that a file holding the new
    // marker can be saved.
    ASSERT_EQ(file->changeAmplitude({{"gain", 1.0}}, *writer), ZVActionResult::kGoOn);
    const QString marked = QDir(dir).filePath(QStringLiteral("marked.wav"));
    ASSERT_EQ(saveNewFileToPath(*writer, marked, false), marked);
    const QByteArray original = ZarvoTest::readFile(marked);
    const std::vector<float> samples = decode(marked);
    auto entry = ZVFileEntry::createWithPath(marked);
    ZVWorkspace::workspace()->tree().rootGroup()->addEntry(entry);
    const double length = double(VLAudioFile::createWithPath(marked)->frames()) / 44100.0;
    // Positions are in seconds. The file lasts 66150 / 44100 = 1.5 s, so the marker goes from 0.25
    // to 1.25 and then back to 0.25.
    for (const double expected : {length - 0.25, 0.25}) {
        auto action = ZVAction::createWithClassName(QStringLiteral("ZVActionReverse"));
        ZVFileEntryArray results;
        VLError error;
        action->processEntries({entry}, {{"class", "ZVActionReverse"}, {"destination", inPlace()}}, results, &error);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        // Opens the file again after each run, so the marker checked is the one written to disk.
        // The count of 1 also catches a marker that was doubled or dropped.
        auto reread = VLAudioFile::createWithPath(marked);
        ASSERT_TRUE(reread && reread->markerList());
        ASSERT_EQ(reread->markerList()->count(), 1);
        EXPECT_NEAR(reread->markerList()->labelAtIndex(0)->position(), expected, 1.0 / 44100);
    }
    EXPECT_EQ(decode(marked), samples);
}

// Levels and rates that change nothing or are refused: each row touches no file.
TEST_F(FirstActionsTest, EdgeCases)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const QString path = makeSource(sources()[0]);
    const QByteArray before = ZarvoTest::readFile(path);
    const QString low = QDir(dir).filePath(QStringLiteral("low.wav"));
    // At this rate the coefficient formula of the DC test would give 1 - 126 / 100 = -0.26, which
    // is below zero. The row using this file expects success with the file unchanged.
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {"-n", "-r", "100", "-c", "1", "-b", "16", low, "synth", "1",
                                                     "sine", "10"})
                  .exitCode,
              0);
    const QByteArray lowBefore = ZarvoTest::readFile(low);
    struct Row {
        const char *name;
        QString className;
        QString file;
        QVariantMap own;
        int code; // 0: success
    };
    const QString gain = QStringLiteral("ZVActionChangeGain");
    // A level of 1e6 dB means a factor of 10^50000, far beyond a double's range, so it becomes
    // infinite and is refused. NaN and text count as success without a change, while a missing
    // level has its own error code.
    const std::vector<Row> rows = {
        {"+0.08 dB", gain, path, {{"level", 0.08}}, 0},
        {"-0.08 dB", gain, path, {{"level", -0.08}}, 0},
        {"0 dB", gain, path, {{"level", 0.0}}, 0},
        {"NaN", gain, path, {{"level", std::numeric_limits<double>::quiet_NaN()}}, 0},
        {"text", gain, path, {{"level", "loud"}}, 0},
        {"infinite factor", gain, path, {{"level", 1e6}}, -2},
        {"no level", gain, path, {}, -5},
        {"DC at 100 Hz", QStringLiteral("ZVActionFilterDC"), low, {}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto entry = ZVFileEntry::createWithPath(row.file);
        ASSERT_TRUE(entry);
        QVariantMap instructions = row.own;
        instructions.insert("class", row.className);
        // Working in place means that any write would land on the source file itself, where the
        // byte comparisons below would notice it, headers included.
        instructions.insert("destination", inPlace());
        ZVFileEntryArray results;
        VLError error;
        ZVAction::createWithClassName(row.className)->processEntries({entry}, instructions, results, &error);
        EXPECT_EQ(error.code(), row.code) << error.description().toStdString();
        EXPECT_EQ(ZarvoTest::readFile(path), before);
        EXPECT_EQ(ZarvoTest::readFile(low), lowBefore);
        // When nothing needs doing, the action still has to hand back the very entry it was given,
        // so that its results stay complete for whatever uses them next.
        if (row.code == 0) {
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0], entry);
        }
    }
    auto names = ZVAction::createWithClassName(gain);
    EXPECT_EQ(names->name(), QStringLiteral("Change Gain"));
    // This is the key whose absence gives -5 in the "no level" row.
    EXPECT_EQ(names->requiredInstructionKeys(), QStringList{QStringLiteral("level")});
}
