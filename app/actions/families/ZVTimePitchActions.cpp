/*
 * Reduces five kinds of request to one pair, a duration factor and a shift in cents, and hands it
 * to the audio file's changeTimePitch. preProcessWithEntries refuses settings that can be judged
 * without a file; processAudioFile then asks the subclass's changeForAudioFile for the pair,
 * checks its range and starts the operation. Speed, length and tempo go through timeChange, pitch
 * and transpose through pitchChange, and these two add the varispeed partner when the retain box
 * is off. The editor methods read and write the same instructions, except for the time format and
 * the transpose direction, which are members.
 */
#include "ZVTimePitchActions.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLFormatters.h"
#include "VLValue.h"
#include "ZVActionUnits.h"

#include <algorithm>
#include <cmath>

using namespace ZVActionResult;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// The semitone ratio of stored workflows: twelve decimals, not the exact root of two.
constexpr double kSemitone = 1.059463094359;

// A NaN fails both comparisons and so counts as out of range.
bool factorTaken(double factor)
{
    return factor >= VLAudioFile::kMinTimePitchFactor && factor <= VLAudioFile::kMaxTimePitchFactor;
}

bool centsTaken(double cents)
{
    return std::fabs(cents) <= double(VLAudioFile::kMaxTimePitchCents);
}

// A time change: the factor with its varispeed shift unless the pitch is kept.
ZVTimePitchAction::Change timeChange(float factor, const ZVActionSettings &settings)
{
    const bool retainPitch = settings.boolean(key("retainPitch"));
    // Without the retained pitch a factor of 2, twice as long, brings -1200 cents, an octave down;
    // 0.5 brings +1200.
    return {factor, retainPitch ? 0 : ZVTimePitchAction::varispeedCents(factor)};
}

// A pitch change: the shift with its varispeed factor unless the speed is kept.
std::optional<ZVTimePitchAction::Change> pitchChange(int64_t asked, const ZVActionSettings &settings)
{
    // Within 32 bits; the hook refuses what lies beyond the operation's range.
    const int32_t cents = int32_t(std::clamp<int64_t>(asked, -100000, 100000));
    // No shift means no varispeed factor either, so the file passes through whatever the retain
    // box says.
    if (cents == 0)
        return std::nullopt;
    const bool retainSpeed = settings.boolean(key("retainSpeed"));
    // With the speed let go, +1200 cents gives a factor of about 0.5: an octave up in half the
    // time.
    return ZVTimePitchAction::Change{retainSpeed ? 1.0f : float(ZVTimePitchAction::varispeedFactor(cents)),
                                     cents};
}

// Change Speed's factor: "factor" (a percentage above 20) as a duration ratio.
float speedFactor(const ZVActionSettings &settings)
{
    // 150 is read as 1.5 and gives a factor of about 0.667. Exactly 20 is still a ratio.
    float f = settings.real32(key("factor"));
    if (f > 20.0f)
        f /= 100.0f;
    // A speed is the inverse of a duration ratio. The caller must have ruled out 0, as
    // acceptsInstructions does before a run.
    return 1.0f / f;
}

} // namespace

// The logarithm needs a factor above 0. Undoes varispeedFactor up to the rounding to whole cents.
int32_t ZVTimePitchAction::varispeedCents(double factor)
{
    return int32_t(std::lround(-100.0 * std::log(factor) / std::log(kSemitone)));
}

double ZVTimePitchAction::varispeedFactor(int32_t cents)
{
    return std::pow(kSemitone, -double(cents) / 100.0);
}

int32_t ZVTimePitchAction::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    // Comes first and covers all the keys, so a bad number is refused even where the class's own
    // check would not look at it.
    if (ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()))
        return kInvalid;
    return acceptsInstructions(settings) ? kGoOn : kInvalid;
}

int32_t ZVTimePitchAction::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                            VLAudioFileWriter &writer, int32_t)
{
    // Must come before changeForAudioFile, since Change Length divides by the file's length.
    if (audioFile.frames() == 0 || audioFile.rate() == 0)
        return kUnchanged;
    const std::optional<Change> change = changeForAudioFile(audioFile, settings);
    // Both halves have to be neutral: a factor of 1 with a shift is a pitch change at kept speed,
    // and a shift of 0 with another factor is a time change at kept pitch.
    if (!change || (change->factor == 1.0f && change->cents == 0))
        return kUnchanged;
    // A factor this file cannot take is refused before a sample is written: the operation
    // answers -2 with its writer never begun, and the file stays as it was.
    if (!factorTaken(change->factor) || !centsTaken(double(change->cents)))
        return kInvalid;
    const QVariantMap options{{key("factor"), change->factor},
                              {key("cents"), change->cents},
                              {key("convertor"), qint64(settings.integer(key("convertor")))}};
    return audioFile.changeTimePitch(options, writer);
}

// ------------------------------------------------------------------------ speed

const ZVParameterTable &ZVActionChangeSpeed::parameterTable() const
{
    // Built at the first call and then shared by all instances, so the returned reference stays
    // valid.
    static const ZVParameterTable table = timePitchTable(ZVActionParameter::real("factor", 1.0).shownAs(ZVEditorControl::Slider).in32Bits(), "retainPitch");
    return table;
}

bool ZVActionChangeSpeed::acceptsInstructions(const ZVActionSettings &settings) const
{
    // Written as a negation so that a NaN is refused along with 0 and negative values, before
    // speedFactor divides by it.
    if (!(settings.real32(key("factor")) > 0.0f))
        return false;
    const float x = speedFactor(settings);
    // The shift can be the tighter limit. A speed of 20 gives the factor 0.05, which is in range,
    // but about 5186 cents, which is not, so it is taken only with the pitch retained. The factor
    // is tested first, which keeps the logarithm within its domain.
    return factorTaken(x) && (settings.boolean(key("retainPitch")) || centsTaken(varispeedCents(x)));
}

std::optional<ZVTimePitchAction::Change> ZVActionChangeSpeed::changeForAudioFile(const VLAudioFile &,
                                                                                const ZVActionSettings &settings) const
{
    const float x = speedFactor(settings);
    if (x == 1.0f)
        return std::nullopt;
    return timeChange(x, settings);
}

// ------------------------------------------------------------------------ length

const ZVParameterTable &ZVActionChangeLength::parameterTable() const
{
    static const ZVParameterTable table = timePitchTable(ZVActionParameter::real("length", 1.0).withUnit("s"), "retainPitch");
    return table;
}

bool ZVActionChangeLength::acceptsInstructions(const ZVActionSettings &settings) const
{
    // Only the sign can be judged here; whether the factor is in range depends on each file's
    // length and is decided in processAudioFile.
    return settings.real(key("length")) > 0.0;
}

std::optional<ZVTimePitchAction::Change> ZVActionChangeLength::changeForAudioFile(
    const VLAudioFile &audioFile, const ZVActionSettings &settings) const
{
    // Asked length over present length: 3 seconds for a file of 2 gives 1.5. The comparison with 1
    // is made in float, so a difference too small for a float leaves the file unchanged.
    const float x = float(settings.real(key("length")) / audioFile.length());
    if (x == 1.0f)
        return std::nullopt;
    return timeChange(x, settings);
}

// ------------------------------------------------------------------------ tempo

const ZVParameterTable &ZVActionChangeTempo::parameterTable() const
{
    static const ZVParameterTable table = timePitchTable(ZVActionParameter::real("tempo", 120.0).withUnit("BPM").in32Bits(), "retainPitch");
    return table;
}

bool ZVActionChangeTempo::acceptsInstructions(const ZVActionSettings &settings) const
{
    // Keeps the division in changeForAudioFile from meeting a 0. The factor itself needs the
    // file's tempo and is checked later.
    return settings.real32(key("tempo")) > 0.0f;
}

std::optional<ZVTimePitchAction::Change> ZVActionChangeTempo::changeForAudioFile(
    const VLAudioFile &audioFile, const ZVActionSettings &settings) const
{
    // The file's own tempo goes before the guess, which is made only when there is none above 0.
    float current = audioFile.tempo();
    if (!(current > 0.0f))
        current = audioFile.tempoGuess();
    if (!(current > 0.0f))
        return std::nullopt; // no known tempo: the file passes through
    // Present tempo over asked tempo, as slower beats last longer: from 120 to 60 gives a factor
    // of 2.
    const float x = current / settings.real32(key("tempo"));
    if (x == 1.0f)
        return std::nullopt;
    return timeChange(x, settings);
}

// ------------------------------------------------------------------------ pitch

const ZVParameterTable &ZVActionChangePitch::parameterTable() const
{
    static const ZVParameterTable table = timePitchTable(
        ZVActionParameter::integer("cents", 0).range(INT32_MIN, INT32_MAX).shownAs(ZVEditorControl::Slider).in32Bits(),
        "retainSpeed");
    return table;
}

bool ZVActionChangePitch::acceptsInstructions(const ZVActionSettings &settings) const
{
    // Taken as a double, in which the most negative integer also has a magnitude.
    return centsTaken(double(settings.integer(key("cents"))));
}

std::optional<ZVTimePitchAction::Change> ZVActionChangePitch::changeForAudioFile(const VLAudioFile &,
                                                                                const ZVActionSettings &settings) const
{
    return pitchChange(settings.integer(key("cents")), settings);
}

// ------------------------------------------------------------------------ transpose

const ZVParameterTable &ZVActionTranspose::parameterTable() const
{
    static const ZVParameterTable table = timePitchTable(
        // Within what the pop-ups can show: octaves are an item index.
        ZVActionParameter::integer("interval", 0).range(-1200, 1200).shownAs(ZVEditorControl::Custom).in32Bits(),
        "retainSpeed");
    return table;
}

bool ZVActionTranspose::acceptsInstructions(const ZVActionSettings &settings) const
{
    // Multiplied as a double, so a large interval cannot overflow on its way to being refused. The
    // table admits up to 1200 semitones either way, but 4800 cents end at 48.
    return centsTaken(100.0 * double(settings.integer(key("interval"))));
}

std::optional<ZVTimePitchAction::Change> ZVActionTranspose::changeForAudioFile(const VLAudioFile &,
                                                                              const ZVActionSettings &settings) const
{
    // Limited first: 100 × a saturated interval would overflow.
    const int64_t interval = std::clamp<int64_t>(settings.integer(key("interval")), -1000, 1000);
    // 7 semitones ask for 700 cents; from there on this is an ordinary pitch change.
    return pitchChange(100 * interval, settings);
}

// ------------------------------------------------------------------------ editors

QString ZVTimePitchAction::retainKey() const
{
    // Counts on the retain box being the third key, the place timePitchTable gives it. A row put
    // before it there would make retains and setRetain work on the wrong key.
    const QStringList keys = allInstructionKeys();
    return keys.size() > 2 ? keys[2] : QString();
}

ZVParameterTable ZVTimePitchAction::timePitchTable(ZVActionParameter value, const char *retainKey)
{
    // The order of the rows is fixed: retainKey finds the box by its position.
    return {std::move(value),
            ZVActionParameter::integer("convertor", 0).shownAs(ZVEditorControl::PopUp).in32Bits().optional(),
            ZVActionParameter::boolean(retainKey, true).optional()};
}

int32_t ZVTimePitchAction::convertor() const
{
    return int32_t(settings().integer(key("convertor")));
}

bool ZVTimePitchAction::retains() const
{
    return settings().boolean(retainKey());
}

void ZVTimePitchAction::setConvertor(int32_t convertor)
{
    setParameter(key("convertor"), convertor);
}

void ZVTimePitchAction::setRetain(bool retain)
{
    setParameter(retainKey(), retain);
}

QVariantMap ZVActionChangeSpeed::readStoredForms(const QVariantMap &instructions) const
{
    const auto it = instructions.constFind(key("factor"));
    // The same threshold as in speedFactor, so the editor and a run read a stored number alike:
    // 150 becomes 1.5, which percent() shows as 150.
    if (it == instructions.constEnd() || !(VLValue::toFloat(*it) > 20.0f))
        return instructions;
    // A stored percentage shows as that percentage, not a hundred times it.
    QVariantMap read = instructions;
    read.insert(key("factor"), VLValue::toFloat(*it) / 100.0f);
    return read;
}

float ZVActionChangeSpeed::factor() const
{
    return float(settings().real(key("factor")));
}

double ZVActionChangeSpeed::percentForSlider(double sliderValue)
{
    const double s = std::clamp(sliderValue, -1.0, 1.0);
    // The halves have different scales so that 100 percent sits in the middle: -1 gives 50, -0.5
    // gives 75, 0.5 gives 150 and 1 gives 200.
    return s >= 0.0 ? s * 100.0 + 100.0 : s * 50.0 + 100.0;
}

double ZVActionChangeSpeed::sliderForPercent(double percent)
{
    // The inverse of percentForSlider, with the same break at 100. Percentages beyond the slider's
    // ends stop there: 300 gives 2, limited to 1.
    const double s = percent >= 100.0 ? (percent - 100.0) / 100.0 : (percent - 100.0) / 50.0;
    // A NaN would pass through the clamp, so it is sent to the middle instead.
    return std::isnan(s) ? 0.0 : std::clamp(s, -1.0, 1.0);
}

void ZVActionChangeSpeed::changeFactor(double sliderValue)
{
    setPercent(percentForSlider(sliderValue));
}

void ZVActionChangeSpeed::setPercent(double percent)
{
    // Stored as a ratio and rounded to float first, so that factor() reads back exactly the stored
    // number.
    setParameter(key("factor"), double(float(percent / 100.0)));
}

double ZVActionChangeLength::length() const
{
    return settings().real(key("length"));
}

void ZVActionChangeLength::setLength(double seconds)
{
    setParameter(key("length"), seconds);
}

void ZVActionChangeLength::changeFormat(int format)
{
    if (!VLTimeFormatter::isFormat(format))
        return;
    // The format is no instruction, so no setParameter call announces it and the editor has to be
    // told here.
    m_timeFormat = format;
    editorDidChange();
}

float ZVActionChangeTempo::tempo() const
{
    return float(settings().real(key("tempo")));
}

void ZVActionChangeTempo::setTempo(double tempo)
{
    // Rounded to float as in setPercent, so that tempo() returns the stored value unchanged.
    setParameter(key("tempo"), double(float(tempo)));
}

int32_t ZVActionChangePitch::cents() const
{
    return int32_t(settings().integer(key("cents")));
}

void ZVActionChangePitch::changeCents(int32_t cents)
{
    setParameter(key("cents"), cents);
}

void ZVActionTranspose::setInstructions(const QVariantMap &instructions)
{
    // Before the base tells the controls: they show the direction with the interval.
    const auto it = instructions.constFind(key("interval"));
    // An interval that is missing or that the table's row does not take leaves the direction
    // alone. A stored 0 has no sign and gives 0, up.
    if (it != instructions.constEnd())
        if (const std::optional<QVariant> interval = parameterTable().find(key("interval"))->take(*it))
            m_direction = interval->toLongLong() < 0 ? 1 : 0;
    ZVTimePitchAction::setInstructions(instructions);
}

int32_t ZVActionTranspose::interval() const
{
    return int32_t(settings().integer(key("interval")));
}

int32_t ZVActionTranspose::octaves() const
{
    // The parts come from the magnitude, the sign being the direction's: -14 shows as 1 octave and
    // 2 semitones, down.
    return std::abs(interval()) / 12;
}

int32_t ZVActionTranspose::semitones() const
{
    return std::abs(interval()) % 12;
}

void ZVActionTranspose::setOctaves(int32_t octaves)
{
    // Each of the three setters replaces one part and reads the others back from the present
    // state, so the interval is always rebuilt whole.
    setParts(octaves, semitones(), m_direction);
}

void ZVActionTranspose::setSemitones(int32_t semitones)
{
    setParts(octaves(), semitones, m_direction);
}

void ZVActionTranspose::setDirection(int32_t direction)
{
    setParts(octaves(), semitones(), direction);
}

void ZVActionTranspose::setParts(int32_t octaves, int32_t semitones, int32_t direction)
{
    // Semitones stop at 11, so they cannot spill over into the octaves. 1 octave and 2 semitones
    // make 14, stored as -14 when the direction is down.
    const int32_t size = std::clamp(octaves, 0, 100) * 12 + std::clamp(semitones, 0, 11);
    // Any value but 1 means up. Kept in the member before the interval is stored, because a size
    // of 0 cannot carry it.
    m_direction = direction == 1 ? 1 : 0;
    setParameter(key("interval"), m_direction == 1 ? -size : size);
}

void ZVTimePitchActionsRegister()
{
    // A further action of this family needs its own line here; nothing in the classes registers
    // them.
    ZVAction::registerClass<ZVActionChangeSpeed>();
    ZVAction::registerClass<ZVActionChangeLength>();
    ZVAction::registerClass<ZVActionChangeTempo>();
    ZVAction::registerClass<ZVActionChangePitch>();
    ZVAction::registerClass<ZVActionTranspose>();
}
