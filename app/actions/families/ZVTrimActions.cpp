/*
 * Each trim boils down to one question: which frames of the file to keep. For four of them edge()
 * proposes a frame, cutFrame() clamps it to the file and may shift it to a zero crossing, and
 * keptSpan() turns it into a span; the loop trim overrides keptSpan() and sets both edges itself.
 * processAudioFile() copies that span, or reports the file as unchanged. The second half serves
 * the editors, which read and write the same parameters and draw their preview from the same
 * calculation as the run.
 */
#include "ZVTrimActions.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLValue.h"
#include "ZVActionUnits.h"
#include "ZVEditorValues.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace ZVActionResult;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

int64_t offsetFrames(const VLAudioFile &file, const ZVActionSettings &settings)
{
    return ZVActionUnits::framesFromSeconds(settings.real(key("offset")), double(file.rate()));
}

// The file's length goes along with its rate, because a percentage cannot become frames without
// it.
int64_t unitFrames(const VLAudioFile &file, const ZVActionSettings &settings, const char *valueKey)
{
    return ZVActionUnits::framesForUnits(settings.real(key(valueKey)),
                                         ZVActionUnits::Unit(settings.integer(key("units"))), double(file.rate()),
                                         file.frames());
}

} // namespace

int32_t ZVTrimAction::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    // The raw instructions are tested once, before any file, so the frame arithmetic further down
    // does not have to handle NaN or infinity itself.
    return ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()) ? kInvalid : kGoOn;
}

// Both the run, through keptSpan(), and the single-edge previews call this, so the line drawn is
// the place where the cut will fall.
int64_t ZVTrimAction::cutFrame(VLAudioFile &audioFile, const ZVActionSettings &settings) const
{
    // Signed 64 bits, because an edge may arrive negative or past the end: frame 200 with an
    // offset of -441 frames is -241, which the clamp below turns into 0.
    const int64_t n = audioFile.frames();
    // No edge to move: the file's own edge, where nothing is cut.
    int64_t at = std::clamp<int64_t>(edge(audioFile, settings).value_or(movesStart() ? 0 : n), 0, n);
    // An edge at either end keeps the whole file or nothing.
    if (settings.boolean(key("zeroCross")) && at > 0 && at < n)
        at = movesStart() ? audioFile.previousZeroCross(at) : audioFile.nextZeroCross(at);
    // The crossing search may have moved the frame, so it is clamped again and callers can count
    // on 0 to n.
    return std::clamp<int64_t>(at, 0, n);
}

std::optional<ZVTrimAction::Span> ZVTrimAction::keptSpan(VLAudioFile &audioFile, const ZVActionSettings &settings) const
{
    const int64_t n = audioFile.frames();
    const int64_t at = cutFrame(audioFile, settings);
    // With 1000 frames, a cut at 200 keeps [200, 1000) for a start trim and [0, 200) for an end
    // trim. A cut at 0 or 1000 would keep everything or nothing, and an empty file always ends
    // here because its cut is 0.
    if (at <= 0 || at >= n)
        return std::nullopt;
    return movesStart() ? Span{uint32_t(at), uint32_t(n)} : Span{0, uint32_t(at)};
}

QVariantMap ZVTrimAction::controlInstructions() const
{
    QVariantMap out;
    for (const QString &k : allInstructionKeys())
        out.insert(k, objectForInstructionKey(k));
    return out;
}

int32_t ZVTrimAction::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                       VLAudioFileWriter &writer, int32_t)
{
    const std::optional<Span> span = keptSpan(audioFile, settings);
    if (!span)
        return kUnchanged;
    // The range takes a start and a length, so the span [200, 1000) goes in as 200 and 800.
    return audioFile.copyRange(
        VLRange::rangeWithSampleStart(span->first, span->end - span->first, double(audioFile.rate())), writer);
}

const ZVParameterTable &ZVActionTrimBeginningBelow::parameterTable() const
{
    // Built on the first call and shared by all instances, so the returned reference stays valid
    // after this action is gone. The other tables here work the same way.
    static const ZVParameterTable table = levelTrimTable("beginningBelow");
    return table;
}

// If frame 5000 is the first to reach the level, an offset of 0.01 s at 44.1 kHz gives 5441. When
// there is no such frame, cutFrame() falls back to 0 and the file passes through whole.
std::optional<int64_t> ZVActionTrimBeginningBelow::edge(VLAudioFile &audioFile, const ZVActionSettings &settings) const
{
    const uint32_t first =
        audioFile.startAtThreshold(ZVActionUnits::linearFromDecibels(settings.real(key("beginningBelow"))));
    // No frame reaches the level: the file has nothing to keep after its silence.
    if (first == UINT32_MAX)
        return std::nullopt;
    return int64_t(first) + offsetFrames(audioFile, settings);
}

const ZVParameterTable &ZVActionTrimEndBelow::parameterTable() const
{
    static const ZVParameterTable table = levelTrimTable("endBelow");
    return table;
}

std::optional<int64_t> ZVActionTrimEndBelow::edge(VLAudioFile &audioFile, const ZVActionSettings &settings) const
{
    // There is no test for a missing frame as in the beginning trim. A file below the level
    // throughout has its edge at 0 plus the offset, so a zero or negative offset leaves it
    // unchanged.
    const uint32_t last =
        audioFile.endAtThreshold(ZVActionUnits::linearFromDecibels(settings.real(key("endBelow"))));
    return int64_t(last) + offsetFrames(audioFile, settings);
}

const ZVParameterTable &ZVActionTrimBeginningTo::parameterTable() const
{
    static const ZVParameterTable table = timeTrimTable("beginningTo");
    return table;
}

std::optional<int64_t> ZVActionTrimBeginningTo::edge(VLAudioFile &audioFile, const ZVActionSettings &settings) const
{
    return unitFrames(audioFile, settings, "beginningTo");
}

const ZVParameterTable &ZVActionTrimEndFor::parameterTable() const
{
    static const ZVParameterTable table = timeTrimTable("endFor");
    return table;
}

std::optional<int64_t> ZVActionTrimEndFor::edge(VLAudioFile &audioFile, const ZVActionSettings &settings) const
{
    const int64_t cut = unitFrames(audioFile, settings, "endFor");
    // Nothing to cut, or everything: the pattern's -3 either way.
    if (cut <= 0)
        return std::nullopt;
    // A cut longer than the file goes negative, as in 1000 - 1500 = -500. cutFrame() makes that 0,
    // and keptSpan() then answers none.
    return int64_t(audioFile.frames()) - cut;
}

// The defaults depend on the use: both boxes start on in an editor, while a run takes a missing
// key as off.
const ZVParameterTable &ZVActionTrimAroundLoop::parameterTable() const
{
    // A run moves only the edges its instructions name.
    static const ZVParameterTable table{
        ZVActionParameter::boolean("beforeLoopStart", true).optional().whenAbsentInRuns(false),
        ZVActionParameter::boolean("afterLoopEnd", true).optional().whenAbsentInRuns(false)};
    return table;
}

// Replaces the single-edge path altogether: edge() and cutFrame() play no part in this trim, and
// there is no zero-cross step.
std::optional<ZVTrimAction::Span> ZVActionTrimAroundLoop::keptSpan(VLAudioFile &audioFile,
                                                                   const ZVActionSettings &settings) const
{
    const auto &loops = audioFile.loopList();
    if (!loops || loops->count() == 0)
        return std::nullopt;
    // Starting from the whole file means that an edge whose box is off simply stays at the file's
    // own edge.
    VLRange r = audioFile.range();
    if (settings.boolean(key("beforeLoopStart")))
        r.setStart(loops->firstPosition());
    if (settings.boolean(key("afterLoopEnd")))
        r.setEnd(loops->lastPosition());
    // A loop list reaching outside the file keeps no more than the file.
    r.chokeToRange(audioFile.range());
    // The range was limited above as positions; this limits the end once more as a frame count,
    // after the conversion to samples.
    const uint32_t first = r.sampleStart(), end = std::min(r.sampleEnd(), audioFile.frames());
    // The first test catches an empty or reversed span, the second a span equal to the file, which
    // is also what both boxes off produce.
    if (end <= first || (first == 0 && end == audioFile.frames()))
        return std::nullopt;
    return Span{first, end};
}

// ------------------------------------------------------------------------ editors

namespace {

ZVActionParameter zeroCrossParameter()
{
    return ZVActionParameter::boolean("zeroCross", false).optional();
}

// Seconds of whole milliseconds, in double precision: 10 ms is 441 frames at 44.1 kHz.
QVariant wholeMillisecondSeconds(const QVariant &seconds)
{
    return ZVEditorValues::storedMilliseconds(VLValue::toDouble(seconds)) / 1000.0;
}

} // namespace

ZVParameterTable ZVLevelTrimAction::levelTrimTable(const char *levelKey)
{
    return {ZVActionParameter::real(levelKey, -48.0).withUnit("dB").shownAs(ZVEditorControl::Slider),
            ZVActionParameter::real("offset", 0.0)
                .withUnit("s")
                .shownAs(ZVEditorControl::Slider)
                .optional()
                .readingInEditor(wholeMillisecondSeconds),
            zeroCrossParameter()};
}

double ZVLevelTrimAction::level() const
{
    return settings().real(levelKey());
}

// Rounded instead of truncated, since seconds times 1000 can land just under a whole number: a
// product slightly below 1005 must still show as 1005.
int32_t ZVLevelTrimAction::offsetMilliseconds() const
{
    return int32_t(std::lround(settings().real(key("offset")) * 1000.0));
}

bool ZVLevelTrimAction::zeroCross() const
{
    return settings().boolean(key("zeroCross"));
}

void ZVLevelTrimAction::changeValue(double sliderValue)
{
    setParameter(levelKey(), ZVEditorValues::halfDecibelStep(sliderValue));
}

void ZVLevelTrimAction::setValueText(double dB)
{
    setParameter(levelKey(), ZVEditorValues::typedLevel(dB));
}

void ZVLevelTrimAction::changeOffset(double milliseconds)
{
    // The control works in milliseconds but the instruction is stored in seconds, so 250 becomes
    // 0.25.
    setParameter(key("offset"), ZVEditorValues::wholeMilliseconds(milliseconds) / 1000.0);
}

void ZVLevelTrimAction::changeZeroCross(bool on)
{
    setParameter(key("zeroCross"), on);
}

// The search is handed to m_preview together with controlsDidChange() as its callback. If no
// result comes back from this call, no line is added this time.
void ZVLevelTrimAction::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    const QVariantMap instructions = controlInstructions();
    // A running twin computes on the worker: the editor may be gone by the time it ends.
    const std::shared_ptr<ZVAction> twin = ZVAction::createWithClassName(className());
    if (!twin)
        return;
    // The job holds the twin and its settings by value and works on the file it is given, so it
    // reads nothing from this editor.
    const std::optional<QVariantList> result = m_preview.resultFor(
        audioFile, {instructions},
        [twin, asRun = twin->settingsFor(instructions)](VLAudioFile &copy) -> QVariantList {
            // The twin comes back as the base class, but cutFrame() belongs to the trims, hence
            // the cast. A rate of 0 has to stop here because the frame is divided by it: frame
            // 22050 at 44100 Hz becomes 0.5 s.
            const auto *trim = dynamic_cast<const ZVTrimAction *>(twin.get());
            if (!trim || copy.rate() == 0)
                return {};
            return {double(trim->cutFrame(copy, asRun)) / double(copy.rate())};
        },
        [this] { controlsDidChange(); });
    if (result)
        for (const QVariant &v : *result)
            appendPreviewValue(v);
}

ZVParameterTable ZVTimeTrimAction::timeTrimTable(const char *valueKey)
{
    return {ZVActionParameter::integer("units", 1)
                .oneOf({0, 1, 2, 3})
                .shownAs(ZVEditorControl::PopUp)
                .readingStored([](const QVariant &v) { return QVariant(qint64(ZVActionUnits::unitForValue(v))); }),
            ZVActionParameter::real(valueKey, 1.0).shownAs(ZVEditorControl::Slider), zeroCrossParameter()};
}

int32_t ZVTimeTrimAction::units() const
{
    return int32_t(settings().integer(key("units")));
}

double ZVTimeTrimAction::value() const
{
    return settings().real(valueKey());
}

double ZVTimeTrimAction::sliderValue() const
{
    // A unit without a factor yields 0 and must not be divided by. Otherwise 5 s with a factor of
    // 10 puts the slider at 0.5.
    const double factor = sliderFactor(units());
    return factor != 0.0 ? value() / factor : 0.0;
}

bool ZVTimeTrimAction::zeroCross() const
{
    return settings().boolean(key("zeroCross"));
}

double ZVTimeTrimAction::sliderFactor(int32_t units)
{
    return ZVEditorValues::unitsFullScale(units);
}

QString ZVTimeTrimAction::unitsLabel() const
{
    return ZVEditorValues::unitsLabel(units());
}

int ZVTimeTrimAction::valueDecimals() const
{
    return ZVEditorValues::unitsDecimals(units());
}

// sliderValue() is worked out while the old unit is still set: 5 s is slider 0.5, which becomes
// 500 in ms. Both keys go in with one call, so the new unit is not paired with the old value in
// between.
void ZVTimeTrimAction::changeUnits(int32_t units)
{
    setParameters({{key("units"), units}, {valueKey(), sliderValue() * sliderFactor(units)}});
}

void ZVTimeTrimAction::changeValue(double sliderValue)
{
    setParameter(valueKey(), sliderValue * sliderFactor(units()));
}

void ZVTimeTrimAction::setValueText(double value)
{
    // Not limited to the slider's reach: 20 s is kept, and sliderValue() then answers 2.
    setParameter(valueKey(), value);
}

void ZVTimeTrimAction::changeZeroCross(bool on)
{
    setParameter(key("zeroCross"), on);
}

// The missing value has to be computed before the base class stores the new unit, because
// sliderValue() reads the current one: 5 s with new units 3 becomes 50 percent. If the row refuses
// the unit, no value is added and the base class gets the instructions as they came.
void ZVTimeTrimAction::setInstructions(const QVariantMap &instructions)
{
    QVariantMap all = instructions;
    const ZVActionParameter *unitsRow = parameterTable().find(key("units"));
    if (unitsRow && instructions.contains(key("units")) && !instructions.contains(valueKey()))
        if (const std::optional<QVariant> units = unitsRow->take(instructions.value(key("units"))))
            all.insert(valueKey(), sliderValue() * sliderFactor(int32_t(units->toLongLong())));
    ZVAction::setInstructions(all);
}

void ZVTimeTrimAction::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    // The frame is divided by the rate below. The work is done at once on the file itself, not in
    // a background job as for the level trims.
    if (audioFile.rate() == 0)
        return;
    appendPreviewValue(double(cutFrame(audioFile, settingsFor(controlInstructions()))) / double(audioFile.rate()));
}

bool ZVActionTrimAroundLoop::before() const
{
    return settings().boolean(key("beforeLoopStart"));
}

bool ZVActionTrimAroundLoop::after() const
{
    return settings().boolean(key("afterLoopEnd"));
}

void ZVActionTrimAroundLoop::changeBefore(bool on)
{
    setParameter(key("beforeLoopStart"), on);
}

void ZVActionTrimAroundLoop::changeAfter(bool on)
{
    setParameter(key("afterLoopEnd"), on);
}

void ZVActionTrimAroundLoop::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    const auto &loops = audioFile.loopList();
    if (!loops || loops->count() == 0)
        return;
    // An edge that is off still adds its -1.0, so the first value always belongs to the start and
    // the second to the end.
    appendPreviewValue(before() ? double(float(loops->firstPosition())) : -1.0);
    appendPreviewValue(after() ? double(float(loops->lastPosition())) : -1.0);
}

// Has to run before these actions are created by class name. The level trims' preview depends on
// it too, as it makes its twin that way.
void ZVTrimActionsRegister()
{
    ZVAction::registerClass<ZVActionTrimBeginningBelow>();
    ZVAction::registerClass<ZVActionTrimEndBelow>();
    ZVAction::registerClass<ZVActionTrimBeginningTo>();
    ZVAction::registerClass<ZVActionTrimEndFor>();
    ZVAction::registerClass<ZVActionTrimAroundLoop>();
}
