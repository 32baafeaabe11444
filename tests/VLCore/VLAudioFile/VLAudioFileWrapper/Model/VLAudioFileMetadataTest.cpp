/*
 * Exercises the metadata dictionary of an audio file from typed accessors down to its archived
 * bytes. The accessors translate between loosely typed dictionary entries and clamped or packed
 * integers, so most tests set a raw dictionary, read through a getter, then write through a setter
 * and inspect the entries. Derived values such as eighth-note lengths and the tempo guess build on
 * the packed meter and length entries, which must be set first. Formatters and the key registry
 * are checked as the text side of the same entries. The last tests write dictionaries as typed
 * streams, read them back, damage them, and compare them with an independent decoder.
 */
#include "VLAudioFile.h"
#include "VLMetadata.h"
#include "VLMetadataKeys.h"
#include "VLMusicFormatters.h"
#include "VLValue.h"
#include "VLRegistry.h"
#include "VLTypedStream.h"
#include "TypedStreamOracle.h"
#include "ZarvoTest.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QSet>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Failure messages need the type name beside each value, because an int and a float entry can
// print the same digits.
std::string show(const QVariantMap &m)
{
    QStringList parts;
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        parts << it.key() + "=" + it.value().toString() + "(" + it.value().typeName() + ")";
    return parts.join(", ").toStdString();
}

using Getter = int32_t (VLAudioFile::*)() const;
using Setter = void (VLAudioFile::*)(int32_t);

// ---- MIDI accessors ---------------------------------------------------------------------

struct MIDIRow {
    const char *name;
    Getter get;
    Setter set;
    // The key the setter writes and the getter looks at first.
    const char *first;
    // The older key, read only when the first is missing.
    const char *second;
    // Both ends are allowed values.
    int32_t low, high; // clamp range
};

// Detune is the one row with a signed range, and gain spans all of int32_t, so for gain the clamp
// changes nothing and the extreme values must be stored as they are.
const MIDIRow kMIDIRows[] = {
    {"baseNote", &VLAudioFile::MIDIBaseNote, &VLAudioFile::setMIDIBaseNote, "baseNote", "MIDI Base Note", 0, 127},
    {"highNote", &VLAudioFile::MIDIHighNote, &VLAudioFile::setMIDIHighNote, "highNote", "MIDI High Note", 0, 127},
    {"lowNote", &VLAudioFile::MIDILowNote, &VLAudioFile::setMIDILowNote, "lowNote", "MIDI Low Note", 0, 127},
    {"highVelocity", &VLAudioFile::MIDIHighVelocity, &VLAudioFile::setMIDIHighVelocity, "highVelocity", "MIDI High Velocity", 0, 127},
    {"lowVelocity", &VLAudioFile::MIDILowVelocity, &VLAudioFile::setMIDILowVelocity, "lowVelocity", "MIDI Low Velocity", 0, 127},
    {"detune", &VLAudioFile::detune, &VLAudioFile::setDetune, "detune", "Detune", -50, 50},
    {"gain", &VLAudioFile::gain, &VLAudioFile::setGain, "gain", "Gain",
     std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
};

TEST(VLAudioFileMetadataTest, MIDIAccessorsClampReadAlternativesAndRemove)
{
    // The steps for each row build on one another: the older entry of 20 set near the top stays in
    // the dictionary until the final removal.
    for (const MIDIRow &r : kMIDIRows) {
        SCOPED_TRACE(r.name);
        VLAudioFile f;
        const QString first = r.first, second = r.second;
        EXPECT_EQ((f.*r.get)(), 0);

        // The older spelling is read when the current one is missing, and stays when set.
        f.setMetadata({{second, 20}});
        // Only the older key exists at this point, so 20 can come from nowhere else.
        EXPECT_EQ((f.*r.get)(), 20);
        (f.*r.set)(30);
        EXPECT_EQ((f.*r.get)(), 30);
        EXPECT_EQ(f.metadata().value(second), QVariant(20));
        // QVariant equality converts between numeric types, so the stored type needs a check of
        // its own.
        EXPECT_EQ(f.metadata().value(first).typeId(), QMetaType::Int);

        // Clamped, never removed, by values outside the range.
        for (int32_t v : {200, 128, -5, -80, 300, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()}) {
            (f.*r.set)(v);
            // For a note, 200 becomes 127 and -5 becomes 0; for detune, 200 becomes 50, -5 stays
            // and -80 becomes -50.
            const int32_t expected = std::clamp(v, r.low, r.high);
            // A note set to -5 is stored as an explicit 0, whereas passing 0 itself removes the
            // entry. The setter therefore has to test for 0 before it clamps, not after.
            EXPECT_EQ(f.metadata().value(first), QVariant(int(expected))) << v;
            EXPECT_EQ((f.*r.get)(), expected) << v;
        }

        // 0 removes both spellings.
        (f.*r.set)(0);
        EXPECT_FALSE(f.metadata().contains(first));
        // The older entry still held 20 until now. If the setter dropped only the current key, the
        // getter would fall back to it and return 20 instead of 0.
        EXPECT_FALSE(f.metadata().contains(second));
        EXPECT_EQ((f.*r.get)(), 0);
    }
}

// Reading converts but does not clamp: text gives its leading integer after blanks, fractions are
// cut toward zero, NaN gives 0, and numbers too large for int32_t saturate. So -3.7 reads as -3
// although the setter would have stored 0 for a negative note.
TEST(VLAudioFileMetadataTest, MIDIReadsConvertValuesFromFiles)
{
    struct Case {
        QVariant stored;
        int32_t expected;
    } cases[] = {
        {QString("64"), 64},
        {QString("  61 rest"), 61},
        {QString("abc"), 0},
        {62.9, 62},
        {-3.7, -3},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
        {-1.0e300, std::numeric_limits<int32_t>::min()},
        {QVariant(float(1.0e20f)), std::numeric_limits<int32_t>::max()},
        {true, 1},
        {QByteArray("x"), 0},
    };
    for (const Case &c : cases) {
        VLAudioFile f;
        // Setting the whole dictionary goes round the setter, so the getter meets the value in the
        // type a file might have delivered.
        f.setMetadata({{"baseNote", c.stored}});
        EXPECT_EQ(f.MIDIBaseNote(), c.expected) << c.stored.toString().toStdString();
    }
}

// ---- tempo and meter -------------------------------------------------------------------

TEST(VLAudioFileMetadataTest, TempoStoresAFloatAndRemovesBothKeys)
{
    VLAudioFile f;
    EXPECT_EQ(f.tempo(), 0.0f);
    // The capitalized key is the fallback for tempo, and its text is parsed as a number.
    f.setMetadata({{"Tempo", QString("98.5")}});
    EXPECT_EQ(f.tempo(), 98.5f);
    f.setTempo(120.25f);
    EXPECT_EQ(f.metadata().value("tempo"), QVariant(120.25f));
    // Checked apart from the value, since a double of 120.25 would compare equal. The tempos in
    // this test are exact in binary, which is why plain equality works.
    EXPECT_EQ(f.metadata().value("tempo").typeId(), QMetaType::Float);
    EXPECT_EQ(f.tempo(), 120.25f);
    for (float none : {0.0f, std::nanf(""), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()}) {
        // Both spellings are present before each call. Removing just "tempo" would let the getter
        // fall back to "Tempo" and report 80.
        f.setMetadata({{"tempo", 90.0}, {"Tempo", 80.0}});
        f.setTempo(none);
        EXPECT_TRUE(f.metadata().isEmpty()) << none << ": " << show(f.metadata());
    }
    // A double out of the float range reads as the IEEE answer, not undefined behaviour.
    f.setMetadata({{"tempo", 1.0e300}});
    // The setter treats infinity as no tempo, but the getter passes on what the conversion gives,
    // so code that divides by or loops on the tempo must expect it.
    EXPECT_EQ(f.tempo(), std::numeric_limits<float>::infinity());
}

TEST(VLAudioFileMetadataTest, MeterPacksNumeratorAndDenominator)
{
    // The meter lives in one integer, numerator times 256 plus denominator, so 6/8 is 1544. The
    // single-part setters have to unpack the old value, replace their part and pack again.
    VLAudioFile f;
    f.setMeterNumerator(6, 8);
    EXPECT_EQ(f.metadata().value("timeSignature"), QVariant(uint(6 * 256 + 8)));
    EXPECT_EQ(f.timeSignature(), 6 * 256 + 8);
    EXPECT_EQ(f.meterNumerator(), 6);
    EXPECT_EQ(f.meterDenominator(), 8);

    // Going from 6/8 to 6/4 changes 1544 to 1540; the numerator must survive.
    f.setMeterDenominator(4);
    EXPECT_EQ(f.timeSignature(), 6 * 256 + 4);
    f.setMeterNumerator(3);
    EXPECT_EQ(f.timeSignature(), 3 * 256 + 4);

    // Any part 0 removes the whole meter.
    f.setMeterNumerator(0);
    EXPECT_FALSE(f.metadata().contains("timeSignature"));
    f.setMeterNumerator(3, 4);
    f.setMeterDenominator(0);
    EXPECT_FALSE(f.metadata().contains("timeSignature"));
    f.setMeterNumerator(3, 4);
    f.setMeterNumerator(5, 0);
    EXPECT_FALSE(f.metadata().contains("timeSignature"));
    f.setTimeSignature(7 * 256 + 8);
    f.setTimeSignature(0);
    EXPECT_FALSE(f.metadata().contains("timeSignature"));

    // Denominators above 255 are not masked; the numerator is an arithmetic shift.
    f.setMeterNumerator(1, 260);
    // The parts are added, giving 516, rather than combined after cutting the denominator to a
    // byte.
    EXPECT_EQ(f.timeSignature(), 256 + 260);
    f.setTimeSignature(int32_t(0xFFFFFF04u));
    // As a signed integer 0xFFFFFF04 is -252. Shifting it right by 8 keeps the sign and gives -1,
    // while the low byte stays 4.
    EXPECT_EQ(f.meterNumerator(), -1);
    EXPECT_EQ(f.meterDenominator(), 4);

    // A length uses the same packing, bars times 256 plus beats, so three bars and one beat are
    // 769, and 0 again means no entry.
    f.setBarsBeats(3 * 256 + 1);
    EXPECT_EQ(f.metadata().value("barsBeats"), QVariant(uint(3 * 256 + 1)));
    f.setBarsBeats(0);
    EXPECT_FALSE(f.metadata().contains("barsBeats"));
}

// A part that has not been set counts as 0 and is stored that way, so a numerator of 3 alone gives
// 768. That differs from passing 0, which removes the entry. Setting the two parts in either order
// must therefore reach the same meter.
TEST(VLAudioFileMetadataTest, MeterSettersKeepTheOtherPartEvenWhenAbsent)
{
    // Each step sets one part ('n' numerator, 'd' denominator, 'b' both with `second`).
    struct Step {
        // Picks the setter to call; a letter other than 'n' or 'd' takes the two-argument form.
        char part;
        int32_t value;
        // Used by 'b' steps alone; the default lets the other steps leave it out.
        int32_t second = 0;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        int32_t stored; // 0: no "timeSignature"
    } cases[] = {
        {"numerator alone keeps denominator 0", {{'n', 3}}, 3 * 256},
        {"denominator alone keeps numerator 0", {{'d', 4}}, 4},
        {"3 then 4 gives 3/4", {{'n', 3}, {'d', 4}}, 3 * 256 + 4},
        {"denominator first, then numerator", {{'d', 4}, {'n', 3}}, 3 * 256 + 4},
        {"numerator replaced, denominator kept", {{'b', 6, 8}, {'n', 5}}, 5 * 256 + 8},
        {"denominator replaced, numerator kept", {{'b', 6, 8}, {'d', 4}}, 6 * 256 + 4},
        {"numerator 0 removes", {{'b', 3, 4}, {'n', 0}}, 0},
        {"denominator 0 removes", {{'b', 3, 4}, {'d', 0}}, 0},
        {"both with a 0 removes", {{'b', 3, 4}, {'b', 0, 4}}, 0},
        {"after removal the parts start again from 0", {{'b', 3, 4}, {'n', 0}, {'d', 8}}, 8},
        {"denominator above 255 not masked", {{'n', 2}, {'d', 300}}, 2 * 256 + 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VLAudioFile f;
        // All steps of a case act on the same file, because each setter's result depends on what
        // the previous one left.
        for (const Step &step : c.steps) {
            if (step.part == 'n')
                f.setMeterNumerator(step.value);
            else if (step.part == 'd')
                f.setMeterDenominator(step.value);
            else
                f.setMeterNumerator(step.value, step.second);
        }
        // The getter returns 0 both for a missing entry and for a stored 0, so presence is checked
        // separately.
        EXPECT_EQ(f.metadata().contains("timeSignature"), c.stored != 0);
        EXPECT_EQ(f.timeSignature(), c.stored);
    }
}

// One beat is 8 / denominator eighth notes, in both directions. In 4/4 that is 2, so 20 eighths
// are 10 beats, or 2 bars and 2 beats, and reading gives (2 * 4 + 2) * 2 = 20. An odd eighth such
// as the 21st is lost by the integer division. Input that cannot be converted leaves the stored
// length alone.
TEST(VLAudioFileMetadataTest, EighthBeatsUseOneUnitInBothDirections)
{
    struct Case {
        const char *name;
        int32_t numerator, denominator; // 0/0: no meter
        int32_t eighths;
        int32_t storedBarsBeats; // -1: unchanged from the initial 0x0105
        // A value of -1 skips the reading check, as used for the negative numerator.
        int32_t readBack;
    } cases[] = {
        {"4/4", 4, 4, 20, 2 * 256 + 2, 20},
        {"4/4 whole bars", 4, 4, 16, 2 * 256 + 0, 16},
        {"4/4 half a beat is truncated", 4, 4, 21, 2 * 256 + 2, 20},
        {"6/8 round trip", 6, 8, 15, 2 * 256 + 3, 15},
        {"7/8", 7, 8, 13, 1 * 256 + 6, 13},
        {"3/4", 3, 4, 14, 2 * 256 + 1, 14},
        {"2/2", 2, 2, 20, 2 * 256 + 1, 20},
        {"less than a beat removes", 4, 4, 1, 0, 0},
        {"no meter", 0, 0, 12, -1, 0},
        {"denominator above 8", 4, 16, 12, -1, 0},
        {"negative numerator", -1, 4, 12, -1, -1},
        {"negative count", 4, 4, -8, -1, 18},
        {"bars beyond 24 bits", 1, 8, std::numeric_limits<int32_t>::max(), -1, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VLAudioFile f;
        if (c.numerator != 0)
            f.setMeterNumerator(c.numerator, c.denominator);
        // A known length of 1 bar and 5 beats makes three outcomes distinguishable: replaced,
        // removed and left alone. In the negative count case it reads back as (1 * 4 + 5) * 2 =
        // 18.
        f.setBarsBeats(0x0105);
        f.setEighthBeats(c.eighths);
        const int32_t stored = c.storedBarsBeats < 0 ? 0x0105 : c.storedBarsBeats;
        EXPECT_EQ(f.barsBeats(), stored);
        // Less than one beat packs to 0, and the entry must then be gone rather than hold a 0.
        EXPECT_EQ(f.metadata().contains("barsBeats"), stored != 0);
        if (c.readBack >= 0) {
            EXPECT_EQ(f.eighthBeats(), c.readBack);
        }
    }

    // 0 removes the length even without a meter.
    VLAudioFile f;
    // No meter is set on this file, so removal has to be decided before the meter is looked at.
    f.setBarsBeats(0x0203);
    f.setEighthBeats(0);
    EXPECT_FALSE(f.metadata().contains("barsBeats"));

    // Every length of whole beats round-trips in every meter with a whole eighth-note beat.
    for (int32_t d : {1, 2, 4, 8})
        for (int32_t n = 1; n <= 13; ++n) {
            VLAudioFile g;
            g.setMeterNumerator(n, d);
            // The division is exact for 1, 2, 4 and 8 only. With 16 it would be 0, which is why
            // the table expects such a meter to be refused.
            const int32_t perBeat = 8 / d;
            for (int32_t beats = 1; beats <= 40; ++beats) {
                g.setEighthBeats(beats * perBeat);
                // Stops at the first mismatch, so one wrong formula does not print a failure for
                // each remaining length.
                ASSERT_EQ(g.eighthBeats(), beats * perBeat) << n << "/" << d << " beats " << beats;
            }
        }
}

TEST(VLAudioFileMetadataTest, EighthBeatsReadingSaturatesHugeValues)
{
    VLAudioFile f;
    // The numerator and the bar count are both 2^23 - 1 here, so their product is near 2^46, far
    // beyond int32_t. The arithmetic has to be done in a wider type and saturated at the end.
    f.setTimeSignature(int32_t(0x7FFFFF01)); // numerator 2^23 - 1 over 1
    f.setBarsBeats(int32_t(0x7FFFFFFF));
    EXPECT_EQ(f.eighthBeats(), std::numeric_limits<int32_t>::max());
    // The arithmetic shift makes the bar count -2^23, so the result runs off the negative end
    // instead.
    f.setBarsBeats(int32_t(0x80000000u));
    EXPECT_EQ(f.eighthBeats(), std::numeric_limits<int32_t>::min());
}

// The guess is the number of quarter notes divided by the duration in minutes, doubled or halved
// until it lies between 60 and 240, both ends included. Four quarters in 8 s give 30, doubled to
// 60; in 0.5 s they give 480, halved to 240. Missing or unusable input gives 0.
TEST(VLAudioFileMetadataTest, TempoGuessFoldsIntoRangeAndTerminatesOnDegenerateInput)
{
    struct Case {
        const char *name;
        // Unsigned, so that 0xFFFFFF04 can be written in the table without a narrowing error; it
        // is converted to signed when it is set.
        uint32_t timeSignature;
        uint32_t barsBeats;
        uint32_t rate;
        uint32_t frames;
        float expected;
    } cases[] = {
        {"4/4, 4 quarters in 2 s", 4 * 256 + 4, 1 * 256, 44100, 88200, 120.0f},
        {"8 s doubles 30 to 60", 4 * 256 + 4, 1 * 256, 44100, 8 * 44100, 60.0f},
        {"0.5 s halves 480 to 240", 4 * 256 + 4, 1 * 256, 44100, 22050, 240.0f},
        {"6/8, two bars = 6 quarters in 3 s", 6 * 256 + 8, 2 * 256, 48000, 3 * 48000, 120.0f},
        {"3/4 one bar and a beat in 2 s", 3 * 256 + 4, 1 * 256 + 1, 1000, 2000, 120.0f},
        {"one frame folds down", 4 * 256 + 4, 1 * 256, 192000, 1, 0.0f /* checked below */},
        {"no meter", 0, 1 * 256, 44100, 88200, 0.0f},
        {"no length", 4 * 256 + 4, 0, 44100, 88200, 0.0f},
        {"no rate", 4 * 256 + 4, 1 * 256, 0, 88200, 0.0f},
        {"no frames", 4 * 256 + 4, 1 * 256, 44100, 0, 0.0f},
        {"half notes: no quarter division", 2 * 256 + 2, 1 * 256, 44100, 88200, 0.0f},
        {"sixteenths: no eighth beat", 4 * 256 + 16, 1 * 256, 44100, 88200, 0.0f},
        {"zero numerator", 0 * 256 + 4, 1 * 256 + 2, 44100, 88200, 0.0f},
        {"negative numerator gives a negative tempo", 0xFFFFFF04u, 2 * 256, 44100, 88200, 0.0f},
        {"less than a quarter note", 6 * 256 + 8, 1, 44100, 88200, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VLAudioFile f;
        f.setTimeSignature(int32_t(c.timeSignature));
        f.setBarsBeats(int32_t(c.barsBeats));
        // Rate and frame count supply the duration, for example 88200 / 44100 = 2 s. Either one
        // being 0 must yield no guess rather than a division by zero or an endless fold.
        f.setRate(c.rate);
        f.setFrames(c.frames);
        const float guess = f.tempoGuess();
        // Four quarters in 1/192000 s are 46080000 beats per minute. Eighteen halvings bring that
        // to about 175.8, and only the range is asserted, so the table's expected value is not
        // used for this case.
        if (std::string(c.name) == "one frame folds down") {
            EXPECT_GE(guess, 60.0f);
            EXPECT_LE(guess, 240.0f);
        } else {
            EXPECT_EQ(guess, c.expected);
        }
    }
    // Extremes stay finite and in range.
    VLAudioFile f;
    f.setTimeSignature(int32_t(0x7FFFFF01));
    f.setBarsBeats(int32_t(0x7FFFFFFF));
    f.setRate(1);
    f.setFrames(std::numeric_limits<uint32_t>::max());
    const float g = f.tempoGuess();
    // Either no guess or one in range is accepted. NaN fails each of these comparisons and
    // infinity fails the upper bound, so neither can slip through.
    EXPECT_TRUE(g == 0.0f || (g >= 60.0f && g <= 240.0f)) << g;
}

// ---- key, scale, playback type ---------------------------------------------------------

TEST(VLAudioFileMetadataTest, KeyScaleAndPlaybackTypeReadTheTextFirst)
{
    // The capitalized text entry is read before the lower-case number. "Bbm" gives 10, since B is
    // 11, the flat takes one off and the mode is ignored. Text that names nothing falls back to
    // its leading number, as "7 o'clock" gives 7. An empty key text means no key, even with a
    // number beside it. No key is -1 because 0 is C, while the other two use 0 for unset.
    struct Case {
        const char *name;
        QVariantMap metadata;
        Getter get;
        int32_t expected;
    } cases[] = {
        {"no key", {}, &VLAudioFile::key, -1},
        {"key number", {{"key", 5}}, &VLAudioFile::key, 5},
        {"key text wins", {{"Key", "D"}, {"key", 5}}, &VLAudioFile::key, 2},
        {"key text flat and mode", {{"Key", "Bbm"}}, &VLAudioFile::key, 10},
        {"empty key text is no key", {{"Key", ""}, {"key", 5}}, &VLAudioFile::key, -1},
        {"unreadable key text: its number", {{"Key", "7 o'clock"}}, &VLAudioFile::key, 7},
        {"key text holding a number", {{"Key", 3}}, &VLAudioFile::key, 3},
        {"no scale", {}, &VLAudioFile::scaleType, 0},
        {"scale number", {{"scale", 4}}, &VLAudioFile::scaleType, 4},
        {"scale text wins", {{"Scale", "major"}, {"scale", 1}}, &VLAudioFile::scaleType, 2},
        {"unreadable scale text", {{"Scale", "dorian"}}, &VLAudioFile::scaleType, 0},
        {"no playback type", {}, &VLAudioFile::playbackType, 0},
        {"playback number", {{"playbackType", 3}}, &VLAudioFile::playbackType, 3},
        {"playback text wins", {{"Playback Type", "One-Shot"}, {"playbackType", 1}},
         &VLAudioFile::playbackType, 2},
        {"playback digits", {{"Playback Type", "5"}}, &VLAudioFile::playbackType, 5},
    };
    for (const Case &c : cases) {
        VLAudioFile f;
        f.setMetadata(c.metadata);
        EXPECT_EQ((f.*c.get)(), c.expected) << c.name;
    }
}

TEST(VLAudioFileMetadataTest, KeyScaleAndPlaybackTypeSetters)
{
    VLAudioFile f;
    f.setKey(0);
    // Zero is a real key, so unlike the MIDI setters this one must store it.
    EXPECT_EQ(f.metadata().value("key"), QVariant(0));
    EXPECT_EQ(f.key(), 0);
    f.setKey(50);
    // 50 is folded to 50 mod 12 = 2, but 47 below is kept as given and not reduced to 11.
    EXPECT_EQ(f.metadata().value("key"), QVariant(2));
    f.setKey(47);
    EXPECT_EQ(f.metadata().value("key"), QVariant(47));
    // A present text stays and is still read first.
    f.setMetadata({{"Key", "E"}});
    f.setKey(2);
    EXPECT_EQ(f.metadata().value("Key"), QVariant("E"));
    // The number 2 was stored beside the text, yet "E" still decides and reads as 4. Changing the
    // key of a file that has the text takes more than this setter.
    EXPECT_EQ(f.key(), 4);
    f.setKey(-1);
    // Both entries have to go, or the remaining text would still read as 4.
    EXPECT_TRUE(f.metadata().isEmpty()) << show(f.metadata());
    EXPECT_EQ(f.key(), -1);

    // Scale and playback type follow one pattern: a non-zero number is stored, and 0 clears the
    // number and the text together.
    struct Pair {
        Setter set;
        Getter get;
        const char *number;
        const char *text;
    } pairs[] = {{&VLAudioFile::setScaleType, &VLAudioFile::scaleType, "scale", "Scale"},
                 {&VLAudioFile::setPlaybackType, &VLAudioFile::playbackType, "playbackType",
                  "Playback Type"}};
    for (const Pair &p : pairs) {
        VLAudioFile g;
        (g.*p.set)(3);
        EXPECT_EQ(g.metadata().value(p.number), QVariant(3));
        EXPECT_EQ((g.*p.get)(), 3);
        // The text "1" is there to be caught: if it were left behind, the getter would still
        // return 1 after the value was cleared.
        g.setMetadata({{p.number, 2}, {p.text, "1"}});
        (g.*p.set)(0);
        EXPECT_TRUE(g.metadata().isEmpty()) << p.number;
    }
}

TEST(VLAudioFileMetadataTest, BroadcastWaveMetadataIsAnyOfItsKeys)
{
    VLAudioFile f;
    f.setMetadata({{"metaName", "x"}, {"tempo", 1.0}});
    EXPECT_FALSE(f.hasBroadcastWaveMetadata());
    for (const QString &k : VLMetadataKeys::broadcastWaveKeys()) {
        // Replaces the whole dictionary, so each key is tried alone. The value is a null string,
        // because presence of the key counts and not its content.
        f.setMetadata({{k, QString()}});
        EXPECT_TRUE(f.hasBroadcastWaveMetadata()) << k.toStdString();
    }
    // Also keeps the loop above from passing on an empty list.
    EXPECT_EQ(VLMetadataKeys::broadcastWaveKeys().size(), 8);
}

// ---- formatters ------------------------------------------------------------------------

TEST(VLAudioFileMetadataTest, MusicFormattersConvertBothWays)
{
    // Key names wrap inside the octave: Cb is 0 - 1, which becomes 11, and B# is 11 + 1, which
    // becomes 0. Plain digits are refused for a key but accepted for a scale. Empty text is
    // accepted by all three, giving no object for the key and 0 for the others.
    VLKeyFormatter key;
    VLScaleFormatter scale;
    VLPlaybackTypeFormatter playback;
    struct Case {
        const VLFormatter *formatter;
        QString text;
        bool accepted;
        QVariant value; // invalid: no object
    } cases[] = {
        {&key, "C", true, 0},   {&key, "c#", true, 1},   {&key, "Db", true, 1},
        {&key, "Cb", true, 11}, {&key, "B#", true, 0},   {&key, "F\u266F", true, 6},
        {&key, "A minor", true, 9}, {&key, "Ebmaj", true, 3}, {&key, "", true, QVariant()},
        {&key, "H", false, {}}, {&key, "C##", false, {}}, {&key, "12", false, {}},
        {&scale, "Minor", true, 1}, {&scale, "BOTH", true, 4}, {&scale, "", true, 0},
        {&scale, "7", true, 7}, {&scale, "lydian", false, {}},
        {&playback, "Loop", true, 1}, {&playback, "one shot", true, 2},
        {&playback, "", true, 0}, {&playback, "drone", false, {}},
    };
    for (const Case &c : cases) {
        // The marker value shows that a refused text leaves the output alone; the caller gets an
        // explanation in the string instead.
        QVariant object(QStringLiteral("untouched"));
        QString why;
        const bool ok = c.formatter->getObjectValue(&object, c.text, &why);
        EXPECT_EQ(ok, c.accepted) << c.text.toStdString();
        if (ok)
            EXPECT_EQ(object, c.value) << c.text.toStdString();
        else
            EXPECT_TRUE(object == QVariant("untouched") && !why.isEmpty()) << c.text.toStdString();
    }

    // Every named value makes the round trip through its text.
    for (int k = 0; k < 12; ++k) {
        QVariant back;
        ASSERT_TRUE(key.getObjectValue(&back, key.stringForObjectValue(k)));
        EXPECT_EQ(back, QVariant(k));
    }
    EXPECT_EQ(key.stringForObjectValue(-1), "");
    EXPECT_EQ(key.stringForObjectValue(QVariant()), "");
    // Numbers beyond one octave are reduced for display: 14 mod 12 is 2, which is D.
    EXPECT_EQ(key.stringForObjectValue(14), "D");
    EXPECT_EQ(scale.stringForObjectValue(2), "Major");
    EXPECT_EQ(scale.stringForObjectValue(0), "");
    // A value without a name is shown as digits, so an unknown number from a file is not lost when
    // the text is read back.
    EXPECT_EQ(scale.stringForObjectValue(9), "9");
    EXPECT_EQ(playback.stringForObjectValue(2), "One-Shot");
    EXPECT_EQ(playback.stringForObjectValue(-4), "-4");
    // The range covers named values, 0 whose text is empty, and numbers on both sides that travel
    // as digits.
    for (int v = -2; v < 8; ++v)
        for (const VLFormatter *fmt : {static_cast<const VLFormatter *>(&scale),
                                       static_cast<const VLFormatter *>(&playback)}) {
            QVariant back;
            ASSERT_TRUE(fmt->getObjectValue(&back, fmt->stringForObjectValue(v)));
            EXPECT_EQ(back, QVariant(v));
        }
}

TEST(VLAudioFileMetadataTest, NoteMeterLengthAndFormatFormattersConvertBothWays)
{
    // A note number is (octave + 2) * 12 plus the semitone. G8 is 10 * 12 + 7 = 127, the highest
    // allowed, so G#8 at 128 is refused, as is Cb-2 at -1. The accidental is applied after the
    // octave, so B#2 is 48 + 12 = 60, the same note as C3.
    VLMIDINoteFormatter note;
    VLTimeSignatureFormatter meter;
    VLBarsBeatsFormatter bars;
    VLFormatFormatter format;
    struct Case {
        const VLFormatter *formatter;
        QString text;
        bool accepted;
        QVariant value; // invalid: no object
    } cases[] = {
        // Middle C is C3 here; flats, sharps across the octave line and plain numbers.
        {&note, "C3", true, 60}, {&note, "c-2", true, 0}, {&note, "G8", true, 127},
        {&note, "Db3", true, 61}, {&note, "B#2", true, 60}, {&note, "Cb3", true, 59},
        {&note, "69", true, 69}, {&note, "", true, QVariant()},
        {&note, "G#8", false, {}}, {&note, "Cb-2", false, {}}, {&note, "C", false, {}},
        {&note, "H3", false, {}}, {&note, "128", false, {}}, {&note, "C3x", false, {}},
        {&meter, "4/4", true, uint(0x0404)}, {&meter, " 6 / 8 ", true, uint(0x0608)},
        {&meter, "", true, uint(0)}, {&meter, "4", false, {}}, {&meter, "0/4", false, {}},
        {&meter, "4/0", false, {}}, {&meter, "4/256", false, {}}, {&meter, "4/4/4", false, {}},
        {&bars, "2 | 0", true, uint(0x0200)}, {&bars, "1|3", true, uint(0x0103)},
        {&bars, "7", true, uint(0x0700)}, {&bars, "", true, uint(0)},
        {&bars, "1 | 256", false, {}}, {&bars, "-1", false, {}}, {&bars, "two", false, {}},
        {&format, "WAVE", true, uint(VLFourCC("WAVE"))}, {&format, "RCY", true, uint(VLFourCC("RCY "))},
    };
    for (const Case &c : cases) {
        QVariant object(QStringLiteral("untouched"));
        QString why;
        const bool ok = c.formatter->getObjectValue(&object, c.text, &why);
        EXPECT_EQ(ok, c.accepted) << c.text.toStdString();
        if (ok) {
            // Compared as 64-bit integers so that signed and unsigned values meet on equal terms.
            // Validity is compared next, since empty note text must give no object at all.
            EXPECT_EQ(VLValue::toInt64(object), VLValue::toInt64(c.value)) << c.text.toStdString();
            EXPECT_EQ(object.isValid(), c.value.isValid()) << c.text.toStdString();
        } else {
            EXPECT_TRUE(object == QVariant("untouched") && !why.isEmpty()) << c.text.toStdString();
        }
    }
    for (int n = 0; n < 128; ++n) {
        QVariant back;
        ASSERT_TRUE(note.getObjectValue(&back, note.stringForObjectValue(n))) << n;
        EXPECT_EQ(back, QVariant(n));
    }
    EXPECT_EQ(note.stringForObjectValue(60), "C3");
    EXPECT_EQ(note.stringForObjectValue(61), "C#3");
    // A number outside 0 to 127 has no name and gives empty text rather than digits.
    EXPECT_EQ(note.stringForObjectValue(128), "");
    EXPECT_EQ(note.stringForObjectValue(QVariant()), "");
    // 0x0C is 12 and 0x08 is 8, the packing that the file's meter accessors use.
    EXPECT_EQ(meter.stringForObjectValue(uint(0x0C08)), "12/8");
    EXPECT_EQ(meter.stringForObjectValue(0), "");
    EXPECT_EQ(bars.stringForObjectValue(uint(0x0401)), "4 | 1");
    // Four-character codes are padded with a space; the text drops it, and parsing "RCY" puts it
    // back.
    EXPECT_EQ(format.stringForObjectValue(uint(VLFourCC("RCY "))), "RCY");
    EXPECT_EQ(format.stringForObjectValue(uint(VLFourCC("AIFF"))), "AIFF");
}

// ---- the registry table ----------------------------------------------------------------

TEST(VLAudioFileMetadataTest, RegistryDescribesTheKeys)
{
    // The details panel's default rows all name keys.
    for (const char *title : {"Path", "Format", "Range", "Rate", "File Size", "Samples", "Channels",
                              "Length", "Max", "RMS", "Difference", "Clipped", "Markers",
                              "Regions", "Loops", "Base Note", "Low Note", "High Note", "Tempo",
                              "Time Signature", "Bars | Beats", "Copyright", "Comments"})
        EXPECT_FALSE(VLMetadata::keyForTitle(title).isEmpty()) << title;

    EXPECT_EQ(VLMetadata::keyForTitle("Name"), "name");
    EXPECT_EQ(VLMetadata::titleForKey("baseNote"), "Base Note");
    EXPECT_EQ(VLMetadata::formatterSelectorForKey("baseNote"), "midiNoteFormatter");
    EXPECT_EQ(VLMetadata::formatterSelectorForKey("key"), "keyFormatter");
    // A key without a formatter of its own gives an empty selector, and a key that cannot be
    // edited, such as the rate below, gives an empty action name.
    EXPECT_EQ(VLMetadata::formatterSelectorForKey("metaName"), "");
    EXPECT_EQ(VLMetadata::actionClassNameForKey("detune"), "ZVActionSetMIDIProperty");
    EXPECT_EQ(VLMetadata::actionClassNameForKey("barsBeats"), "ZVActionSetMusicalProperty");
    EXPECT_EQ(VLMetadata::actionClassNameForKey("copyright"), "ZVActionSetMetadata");
    EXPECT_EQ(VLMetadata::actionClassNameForKey("rate"), "");
    EXPECT_EQ(VLMetadata::keyForInfoDictionaryFormatKey("track number"), "trackNumber");
    // The key signature is text, so it maps to the capitalized "Key" and not to the numeric "key".
    EXPECT_EQ(VLMetadata::keyForInfoDictionaryFormatKey("key signature"), "Key");
    EXPECT_EQ(VLMetadata::infoDictionaryFormatKeyForKey("recordedDate"), "recorded date");
    EXPECT_EQ(VLMetadata::keyForOggVorbisFormatKey("TRACKNUMBER"), "trackNumber");

    const QStringList iXML = VLMetadata::keysForCategoryMask(VLMetadataCategoryIXML);
    // Compared as sets, so the order of the keys does not matter. Both iterators of the second set
    // come from separate calls, which requires iXMLKeys() to hand out the same list each time.
    EXPECT_EQ(QSet<QString>(iXML.cbegin(), iXML.cend()),
              QSet<QString>(VLMetadataKeys::iXMLKeys().cbegin(), VLMetadataKeys::iXMLKeys().cend()));
    for (const QString &k : VLMetadata::keysForCategoryMask(VLMetadataCategoryOggVorbis))
        EXPECT_FALSE(VLMetadata::oggVorbisFormatKeyForKey(k).isEmpty()) << k.toStdString();

    // Every text key of the containers is registered; the Sound Designer titles lead back.
    for (const VLTextMetadataKey &t : VLMetadataKeys::textKeys()) {
        EXPECT_TRUE(VLMetadata::descriptionForKey(t.key).has_value()) << t.key.toStdString();
        // The title has to lead back to the same key, so two text keys must not share one title.
        EXPECT_EQ(VLMetadataKeys::keyForSoundDesignerTitle(t.soundDesignerTitle), t.key);
    }
    // A changed count shows up here, as a reminder that a new text key also needs a registry entry
    // and a title.
    EXPECT_EQ(VLMetadataKeys::textKeys().size(), 21);

    // Detail dictionaries: note rows edit inline, analysis rows wait for the analysis.
    const QVariantMap base = VLMetadata::infoForTitle("Base Note");
    EXPECT_EQ(base.value("key"), "baseNote");
    EXPECT_TRUE(base.value("mutable").toBool());
    EXPECT_TRUE(base.value("inlineEditing").toBool());
    EXPECT_EQ(VLMetadata::infoForTitle("RMS").value("minimumStatus").toInt(), 3);
    EXPECT_FALSE(VLMetadata::infoForTitle("RMS").value("mutable").toBool());

    // The formatters are created from their class names, so a missing registration shows up only
    // at run time, as a null result.
    for (const char *name : {"VLKeyFormatter", "VLScaleFormatter", "VLPlaybackTypeFormatter"})
        EXPECT_NE(VLClassRegistry<VLFormatter>::create(name), nullptr) << name;
}

// ---- the 'VLmd' archive ----------------------------------------------------------------

QDateTime dateAt(qint64 msecs)
{
    // Fixed to UTC so the dates do not depend on the time zone of the machine running the test.
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

// Shared by the round trip, damage and decoder tests. It mixes text outside ASCII, signed and
// unsigned integers, float and double, bools, bytes, a date with a 250 ms fraction, nested
// containers and empty ones. The repeated strings make the writer use back-references.
QVariantMap everyValueClass()
{
    return {
        {"metaName", QString::fromUtf8("Kick \xE2\x80\x93 808 \xF0\x9F\xA5\x81")},
        {"copyright", QString("Velmora")},
        {"author", QString("Velmora")}, // equal strings: written once, referenced after
        {"baseNote", 60},
        {"timeSignature", QVariant(uint(6 * 256 + 8))},
        {"tempo", QVariant(123.5f)},
        {"timeReference", QVariant(qint64(-2000000000))},
        {"smpteUMID", QByteArray("\x06\x0a\x2b\x34\x01\x01\x01\x05", 8)},
        {"gain", -12},
        {"speed", 29.97},
        {"circled", true},
        {"take", false},
        {"creationDate", dateAt(1234567890250)},
        {"descriptors", QVariantList{"Acoustic", "Dry", "Acoustic", 3}},
        {"track_list", QVariantMap{{"track_count", 2},
                                   {"tracks", QVariantList{QVariantMap{{"name", "L"}, {"channel_index", 1}},
                                                           QVariantMap{{"name", "R"}, {"channel_index", 2}}}}}},
        {"empty", QVariantMap{}},
        {"none", QVariantList{}},
    };
}

TEST(VLAudioFileMetadataTest, ArchiveRoundTripsEveryValueClass)
{
    const QVariantMap metadata = everyValueClass();
    VLError error;
    const QByteArray archive = VLAudioFile::metadataArchive(metadata, &error);
    ASSERT_FALSE(archive.isEmpty()) << error.description().toStdString();

    // Decoding replaces entries of the same key and keeps the others; a pad byte is ignored.
    QVariantMap target{{"copyright", "old"}, {"kept", 7}};
    // The extra zero byte stands for the padding that chunk formats add after an odd length, so
    // the reader must stop after the root instead of demanding the exact end.
    ASSERT_TRUE(VLAudioFile::addEntriesFromMetadataArchive(archive + QByteArray(1, '\0'), &target, &error))
        << error.description().toStdString();
    QVariantMap expected = metadata;
    expected.insert("kept", 7);
    EXPECT_EQ(target, expected) << show(target);
    // Written again, the decoded dictionary decodes to the same values.
    target.remove("kept");
    QVariantMap again;
    ASSERT_TRUE(VLAudioFile::addEntriesFromMetadataArchive(VLAudioFile::metadataArchive(target), &again));
    // Values are compared rather than bytes, so this does not depend on the order in which entries
    // are written.
    EXPECT_EQ(again, metadata) << show(again);

    VLAudioFile f;
    f.setMetadata({{"tempo", 90.0f}});
    ASSERT_TRUE(f.addMetadataFromArchive(archive));
    // The archived tempo replaces the 90 set before, and the accessors must understand the decoded
    // types without further conversion.
    EXPECT_EQ(f.tempo(), 123.5f);
    EXPECT_EQ(f.meterNumerator(), 6);
    EXPECT_EQ(f.MIDIBaseNote(), 60);
}

TEST(VLAudioFileMetadataTest, ArchivesWrittenGroupByGroupDecode)
{
    // Nested dictionaries whose repeated keys and values are written once and referenced.
    VLTypedStreamWriter w;
    // The same inner dictionary is used twice below, and "take 1" occurs at several depths, so
    // references have to resolve across nesting levels and not just among neighbours.
    const QVariantMap inner{{"name", "take 1"}, {"take", "take 1"}};
    const QVariantMap root{{"take", "take 1"}, {"history", QVariantMap{{"original", inner}, {"current", inner}}},
                           {"note", QString()}};
    ASSERT_TRUE(w.writeObject(root));
    QVariantMap decoded;
    VLError error;
    ASSERT_TRUE(VLAudioFile::addEntriesFromMetadataArchive(w.data(), &decoded, &error))
        << error.description().toStdString();
    EXPECT_EQ(decoded, root);

    // Raw bytes: {"k": "k"} whose value is a back-reference to the key object.
    static const char kRaw[] = "\x04\x0bstreamtyped\x81\xe8\x03"
                   "\x84\x01@"                                  // type "@"
                   "\x84\x84\x84\x0cNSDictionary\x00"           // object, class NSDictionary v0
                   "\x84\x84\x08NSObject\x00\x85"               // superclass NSObject, end of chain
                   "\x84\x01i\x01"                              // count 1
                   "\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01+\x01k\x86" // key object
                   // value: a reference to the key. Objects and classes share one table
                   // from 0x92: the dictionary, NSDictionary, NSObject, the key (0x95).
                   "\x92\x95"
                   "\x86";
    // The bytes contain zeros, so the length must be given; one is taken off for the terminator
    // the literal adds.
    const QByteArray raw(kRaw, sizeof kRaw - 1);
    QVariantMap fromRaw;
    VLError rawError;
    const bool ok = VLAudioFile::addEntriesFromMetadataArchive(raw, &fromRaw, &rawError);
    // Built before the checks so that a failure can print both byte sequences side by side.
    const QByteArray ours = VLAudioFile::metadataArchive({{"k", "k"}});
    EXPECT_TRUE(ok) << rawError.description().toStdString() << "\nours: " << ours.toHex(' ').toStdString()
                    << "\nraw:  " << raw.toHex(' ').toStdString();
    EXPECT_EQ(fromRaw, (QVariantMap{{"k", "k"}}));
    // Our writer shares the equal string the same way.
    EXPECT_EQ(ours, raw);
}

TEST(VLAudioFileMetadataTest, DamagedArchivesFailAndLeaveTheDictionary)
{
    const QByteArray archive = VLAudioFile::metadataArchive(everyValueClass());
    ASSERT_FALSE(archive.isEmpty());
    const QVariantMap before{{"keep", 1}};
    // Every truncation fails (or, when it ends after the root, succeeds whole).
    for (qsizetype n = 0; n < archive.size(); ++n) {
        // Starts afresh for each length, so entries from a successful decode cannot hide a later
        // failure that changed the dictionary.
        QVariantMap m = before;
        VLError error;
        if (!VLAudioFile::addEntriesFromMetadataArchive(archive.left(n), &m, &error)) {
            EXPECT_EQ(m, before) << n;
            // The same code that the audio file errors describe as a corrupt file.
            EXPECT_EQ(error.code(), -7) << n;
        }
    }
    // Flipped bytes never crash; a failure leaves the dictionary alone.
    for (qsizetype i = 0; i < archive.size(); ++i) {
        QByteArray damaged = archive;
        // XOR with a non-zero constant changes the byte whatever its value, so no round tests an
        // undamaged archive.
        damaged[i] = char(damaged[i] ^ 0x5A);
        QVariantMap m = before;
        // Success is allowed, because a changed byte inside a string or number can still form a
        // well-formed stream with other content.
        if (!VLAudioFile::addEntriesFromMetadataArchive(damaged, &m)) {
            EXPECT_EQ(m, before) << i;
        }
    }
    // A root that is not a dictionary.
    QVariantMap m = before;
    VLError error;
    // The stream itself is well formed here; the refusal comes from the type of its root.
    EXPECT_FALSE(VLAudioFile::addEntriesFromMetadataArchive(VLTypedStream::archivedData(QString("x")), &m, &error));
    EXPECT_EQ(error.code(), -7);
    EXPECT_EQ(m, before);
    // A nil root adds nothing.
    EXPECT_TRUE(VLAudioFile::addEntriesFromMetadataArchive(VLTypedStream::archivedData(QVariant()), &m));
    EXPECT_EQ(m, before);
    // Values that are not property-list data are refused when writing.
    EXPECT_TRUE(VLAudioFile::metadataArchive({{"p", QVariant::fromValue(QPoint(1, 2))}}, &error).isEmpty());
    // Writing reports failure through both an empty archive and the error, so a caller that
    // ignores the error can still tell.
    EXPECT_FALSE(error.isNull());
}

// ---- node-typedstream decodes our archives ---------------------------------------------

TEST(VLAudioFileMetadataTest, NodeTypedstreamDecodesOurArchive)
{
    // Checked before any work, since the comparison depends on an external decoder. That decoder
    // catches mistakes which our reader and writer share and which the round trips above would
    // miss.
    ZARVO_REQUIRE_ORACLE(ZarvoTest::missingTypedStreamOracle());
    const QVariantMap metadata = everyValueClass();
    const QByteArray archive = VLAudioFile::metadataArchive(metadata);
    ASSERT_FALSE(archive.isEmpty());
    QJsonArray decoded;
    std::string why;
    ASSERT_TRUE(ZarvoTest::decodeTypedStreams({archive}, &decoded, &why)) << why;
    // The three one-element arrays reproduce the nesting of the decoder's answer; with one level
    // fewer the comparison would fail even for equal values.
    const QJsonArray expected = ZarvoTest::jsonArray(ZarvoTest::jsonArray(ZarvoTest::jsonArray(ZarvoTest::typedStreamOracleJson(metadata))));
    EXPECT_EQ(decoded, expected) << QJsonDocument(decoded).toJson(QJsonDocument::Compact).toStdString()
                                 << "\nexpected "
                                 << QJsonDocument(expected).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace
