/*
 * Turns trim instructions into one span of frames to keep and copies that span to the writer. Four
 * trims supply a single edge: cutFrame clamps it and may move it to a zero crossing, and keptSpan
 * pairs it with the file's other edge. The loop trim replaces keptSpan and sets both edges itself.
 * The editor half keeps the control values and hands them on as an instruction map, so the start
 * and end previews go through the same cutFrame as the processing.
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

int64_t offsetFrames(const VLAudioFile &file, const QVariantMap &instructions)
{
    return ZVActionUnits::framesFromSeconds(VLValue::doubleForKey(instructions, key("offset")), double(file.rate()));
}

int64_t unitFrames(const VLAudioFile &file, const QVariantMap &instructions, const char *valueKey)
{
    // The rate serves the time units, and the file's length is passed along because a percentage
    // is measured against it.
    return ZVActionUnits::framesForUnits(VLValue::doubleForKey(instructions, key(valueKey)),
                                         ZVActionUnits::unitForValue(instructions.value(key("units"))),
                                         double(file.rate()), file.frames());
}

} // namespace

int32_t ZVTrimAction::preProcessWithEntries(const ZVFileEntryArray &, const QVariantMap &instructions)
{
    // The key list is virtual, so each trim has its own keys checked. A new numeric key must be
    // added to allInstructionKeys, or a NaN under it gets past this test.
    return ZVActionUnits::hasNonFiniteNumber(instructions, allInstructionKeys()) ? kInvalid : kGoOn;
}

// Returns the edge as a frame from 0 to n. With n = 100000 and an end edge of 98000 plus an offset
// of 4410, the sum 102410 is clamped to 100000; the crossing search is then skipped because the
// edge sits on the file's end, and keptSpan reports nothing to trim.
int64_t ZVTrimAction::cutFrame(VLAudioFile &audioFile, const QVariantMap &instructions) const
{
    const int64_t n = audioFile.frames();
    // No edge to move: the file's own edge, where nothing is cut.
    int64_t at = std::clamp<int64_t>(edge(audioFile, instructions).value_or(movesStart() ? 0 : n), 0, n);
    // An edge at either end keeps the whole file or nothing; the crossing searches take
    // 32-bit frames.
    if (VLValue::boolForKey(instructions, key("zeroCross")) && at > 0 && at < n && at <= INT32_MAX)
        at = movesStart() ? audioFile.previousZeroCross(int32_t(at)) : audioFile.nextZeroCross(int32_t(at));
    // The search result is held to the file's bounds as well, since keptSpan and the previews take
    // this value as a frame of the file.
    return std::clamp<int64_t>(at, 0, n);
}

// Pairs the cut with the edge that did not move: in a file of 1000 frames a cut at 200 keeps [200,
// 1000) when the start moves and [0, 200) when the end does.
std::optional<ZVTrimAction::Span> ZVTrimAction::keptSpan(VLAudioFile &audioFile, const QVariantMap &instructions) const
{
    const int64_t n = audioFile.frames();
    const int64_t at = cutFrame(audioFile, instructions);
    // One test covers both kinds of trim. A start at 0 or an end at n would keep everything, a
    // start at n or an end at 0 nothing, and in all four cases the file passes through.
    if (at <= 0 || at >= n)
        return std::nullopt;
    return movesStart() ? Span{uint32_t(at), uint32_t(n)} : Span{0, uint32_t(at)};
}

// Packs the controls into the same kind of map a script supplies. A key that is listed but not
// handled by objectForInstructionKey goes in as an invalid QVariant, so the two must be extended
// together.
QVariantMap ZVTrimAction::controlInstructions() const
{
    QVariantMap out;
    for (const QString &k : allInstructionKeys())
        out.insert(k, objectForInstructionKey(k));
    return out;
}

int32_t ZVTrimAction::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const QVariantMap &instructions,
                                       VLAudioFileWriter &writer, int32_t)
{
    const std::optional<Span> span = keptSpan(audioFile, instructions);
    if (!span)
        return kUnchanged;
    // The range takes a start and a length, not an end: the span [200, 1000) becomes start 200,
    // length 800.
    return audioFile.copyRange(
        VLRange::rangeWithSampleStart(span->first, span->end - span->first, double(audioFile.rate())), writer);
}

QStringList ZVActionTrimBeginningBelow::allInstructionKeys() const
{
    return {key("beginningBelow"), key("offset"), key("zeroCross")};
}

std::optional<int64_t> ZVActionTrimBeginningBelow::edge(VLAudioFile &audioFile, const QVariantMap &instructions) const
{
    const uint32_t first = audioFile.startAtThreshold(
        ZVActionUnits::linearFromDecibels(VLValue::doubleForKey(instructions, key("beginningBelow"))));
    // No frame reaches the level: the file has nothing to keep after its silence.
    if (first == UINT32_MAX)
        return std::nullopt;
    // A negative offset moves the start earlier and may take the sum below zero. A first frame of
    // 300 with an offset of -441 frames gives -141, which cutFrame raises to 0, so nothing is
    // trimmed.
    return int64_t(first) + offsetFrames(audioFile, instructions);
}

QStringList ZVActionTrimEndBelow::allInstructionKeys() const
{
    return {key("endBelow"), key("offset"), key("zeroCross")};
}

std::optional<int64_t> ZVActionTrimEndBelow::edge(VLAudioFile &audioFile, const QVariantMap &instructions) const
{
    const uint32_t last = audioFile.endAtThreshold(
        ZVActionUnits::linearFromDecibels(VLValue::doubleForKey(instructions, key("endBelow"))));
    // There is no "not found" case here, unlike at the beginning. With an end of 0 only the offset
    // counts: half a second at 44.1 kHz keeps the first 22050 frames, while a zero or negative
    // offset leaves the file unchanged.
    return int64_t(last) + offsetFrames(audioFile, instructions);
}

QStringList ZVActionTrimBeginningTo::allInstructionKeys() const
{
    return {key("units"), key("beginningTo"), key("zeroCross")};
}

std::optional<int64_t> ZVActionTrimBeginningTo::edge(VLAudioFile &audioFile, const QVariantMap &instructions) const
{
    return unitFrames(audioFile, instructions, "beginningTo");
}

QStringList ZVActionTrimEndFor::allInstructionKeys() const
{
    return {key("units"), key("endFor"), key("zeroCross")};
}

std::optional<int64_t> ZVActionTrimEndFor::edge(VLAudioFile &audioFile, const QVariantMap &instructions) const
{
    const int64_t cut = unitFrames(audioFile, instructions, "endFor");
    // Nothing to cut, or everything: the pattern's -3 either way.
    if (cut <= 0)
        return std::nullopt;
    // Counted back from the file's end: cutting 2000 of 10000 frames puts the end at 8000. Cutting
    // 12000 gives -2000, which cutFrame raises to 0, and the file passes through.
    return int64_t(audioFile.frames()) - cut;
}

QStringList ZVActionTrimAroundLoop::allInstructionKeys() const
{
    return {key("beforeLoopStart"), key("afterLoopEnd")};
}

std::optional<ZVTrimAction::Span> ZVActionTrimAroundLoop::keptSpan(VLAudioFile &audioFile,
                                                                   const QVariantMap &instructions) const
{
    const auto &loops = audioFile.loopList();
    if (!loops || loops->count() == 0)
        return std::nullopt;
    // Starts from the whole file, so a side whose switch is off stays at the file's own edge. With
    // both off the range is still the whole file and the answer is none.
    VLRange r = audioFile.range();
    if (VLValue::boolForKey(instructions, key("beforeLoopStart")))
        r.setStart(loops->firstPosition());
    if (VLValue::boolForKey(instructions, key("afterLoopEnd")))
        r.setEnd(loops->lastPosition());
    // A loop list reaching outside the file keeps no more than the file.
    r.chokeToRange(audioFile.range());
    const uint32_t first = r.sampleStart(), end = std::min(r.sampleEnd(), audioFile.frames());
    // The first test catches loops that leave no frames inside the file, the second a range that
    // trims nothing.
    if (end <= first || (first == 0 && end == audioFile.frames()))
        return std::nullopt;
    return Span{first, end};
}

// ------------------------------------------------------------------------ editors

void ZVLevelTrimAction::initEditor()
{
    m_level = -48.0;
    m_offsetMs = 0;
    m_zeroCross = false;
}

// The level's key comes from levelKey(), so this editor code does not depend on which end is
// trimmed.
QVariant ZVLevelTrimAction::objectForInstructionKey(const QString &k) const
{
    if (k == levelKey())
        return m_level;
    // Seconds from whole milliseconds in double precision: 10 ms is 441 frames at 44.1 kHz.
    if (k == key("offset"))
        return m_offsetMs / 1000.0;
    if (k == key("zeroCross"))
        return m_zeroCross;
    return {};
}

// A key missing from the map leaves its control as it was, so a partial map changes only what it
// names.
void ZVLevelTrimAction::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    if (instructions.contains(levelKey()))
        m_level = VLValue::doubleForKey(instructions, levelKey());
    if (instructions.contains(key("offset")))
        m_offsetMs = ZVEditorValues::wholeMilliseconds(VLValue::doubleForKey(instructions, key("offset")) * 1000.0);
    if (instructions.contains(key("zeroCross")))
        m_zeroCross = VLValue::boolForKey(instructions, key("zeroCross"));
    controlsDidChange();
}

void ZVLevelTrimAction::changeValue(double sliderValue)
{
    m_level = ZVEditorValues::halfDecibelStep(sliderValue);
    controlsDidChange();
}

void ZVLevelTrimAction::setValueText(double dB)
{
    m_level = ZVEditorValues::typedLevel(dB);
    controlsDidChange();
}

void ZVLevelTrimAction::changeOffset(double milliseconds)
{
    m_offsetMs = ZVEditorValues::wholeMilliseconds(milliseconds);
    controlsDidChange();
}

void ZVLevelTrimAction::changeZeroCross(bool on)
{
    m_zeroCross = on;
    controlsDidChange();
}

void ZVLevelTrimAction::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    // The values are collected here, before any work is handed over. The worker then sees only
    // this map and the twin, so moving a control meanwhile cannot alter a calculation under way.
    const QVariantMap instructions = controlInstructions();
    // A running twin computes on the worker: the editor may be gone by the time it ends.
    const std::shared_ptr<ZVAction> twin = ZVAction::createWithClassName(className());
    if (!twin)
        return;
    // An empty optional means there is no result yet and no marker is added on this pass. The last
    // callback reports a controls change so that the preview can be asked for again.
    const std::optional<QVariantList> result = m_preview.resultFor(
        audioFile, {instructions},
        [twin, instructions](VLAudioFile &copy) -> QVariantList {
            // The twin comes back as a plain ZVAction, while cutFrame belongs to the trims, hence
            // the cast. A rate of 0 gives an empty list, as the frame could not be divided into
            // seconds.
            const auto *trim = dynamic_cast<const ZVTrimAction *>(twin.get());
            if (!trim || copy.rate() == 0)
                return {};
            // The marker is in seconds: a cut at frame 22050 of a 44.1 kHz file stands at 0.5.
            return {double(trim->cutFrame(copy, instructions)) / double(copy.rate())};
        },
        [this] { controlsDidChange(); });
    if (result)
        for (const QVariant &v : *result)
            appendPreviewValue(v);
}

void ZVTimeTrimAction::initEditor()
{
    m_units = 1;
    m_slider = 0.1;
    m_value = 1.0;
    m_zeroCross = false;
}

double ZVTimeTrimAction::sliderFactor(int32_t units)
{
    return ZVEditorValues::unitsFullScale(units);
}

QString ZVTimeTrimAction::unitsLabel() const
{
    return ZVEditorValues::unitsLabel(m_units);
}

int ZVTimeTrimAction::valueDecimals() const
{
    return ZVEditorValues::unitsDecimals(m_units);
}

// Keeps slider and value in step, with the value as the master: 2.5 on a full scale of 10 puts the
// slider at 0.25. Nothing is clamped, so 25 on that scale gives 2.5. A full scale of 0 parks the
// slider at 0 to avoid the division.
void ZVTimeTrimAction::showValue(double value)
{
    m_value = value;
    const double factor = sliderFactor(m_units);
    m_slider = factor != 0.0 ? value / factor : 0.0;
}

// The slider's position survives a change of unit, the number does not: at 0.5, going from a full
// scale of 10 to one of 100 turns 5 into 50. changeValue also sends the change notice.
void ZVTimeTrimAction::changeUnits(int32_t units)
{
    m_units = units;
    changeValue(m_slider);
}

void ZVTimeTrimAction::changeValue(double sliderValue)
{
    showValue(sliderValue * sliderFactor(m_units));
    controlsDidChange();
}

void ZVTimeTrimAction::setValueText(double value)
{
    showValue(value);
    controlsDidChange();
}

void ZVTimeTrimAction::changeZeroCross(bool on)
{
    m_zeroCross = on;
    controlsDidChange();
}

QVariant ZVTimeTrimAction::objectForInstructionKey(const QString &k) const
{
    if (k == key("units"))
        return m_units;
    // The number is in the current unit, so it has meaning only together with "units".
    if (k == valueKey())
        return m_value;
    if (k == key("zeroCross"))
        return m_zeroCross;
    return {};
}

void ZVTimeTrimAction::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    // The unit first, so that the value is shown in it. The scripts' codes show as the
    // tag they mean.
    if (instructions.contains(key("units"))) {
        m_units = int32_t(ZVActionUnits::unitForValue(instructions.value(key("units"))));
        // For a map that names a unit but no value, this rescales the number to the slider's
        // position. When a value follows, it replaces this one and the slider is worked out from
        // it with the new full scale.
        showValue(m_slider * sliderFactor(m_units));
    }
    if (instructions.contains(valueKey()))
        showValue(VLValue::doubleForKey(instructions, valueKey()));
    if (instructions.contains(key("zeroCross")))
        m_zeroCross = VLValue::boolForKey(instructions, key("zeroCross"));
    controlsDidChange();
}

void ZVTimeTrimAction::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    if (audioFile.rate() == 0)
        return;
    // Worked out on the spot, without the twin the level trims need, since the edge is arithmetic
    // with at most a crossing search. When no edge moves, cutFrame returns the file's own edge and
    // the marker stands there.
    appendPreviewValue(double(cutFrame(audioFile, controlInstructions())) / double(audioFile.rate()));
}

QVariant ZVActionTrimAroundLoop::objectForInstructionKey(const QString &k) const
{
    if (k == key("beforeLoopStart"))
        return m_before;
    if (k == key("afterLoopEnd"))
        return m_after;
    return {};
}

void ZVActionTrimAroundLoop::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    if (instructions.contains(key("beforeLoopStart")))
        m_before = VLValue::boolForKey(instructions, key("beforeLoopStart"));
    if (instructions.contains(key("afterLoopEnd")))
        m_after = VLValue::boolForKey(instructions, key("afterLoopEnd"));
    controlsDidChange();
}

void ZVActionTrimAroundLoop::changeBefore(bool on)
{
    m_before = on;
    controlsDidChange();
}

void ZVActionTrimAroundLoop::changeAfter(bool on)
{
    m_after = on;
    controlsDidChange();
}

void ZVActionTrimAroundLoop::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    const auto &loops = audioFile.loopList();
    if (!loops || loops->count() == 0)
        return;
    // Both values are appended whenever there are loops, start first, and -1 holds the place of a
    // side that is off, so the second is always the end. Passing through float rounds to single
    // precision.
    appendPreviewValue(m_before ? double(float(loops->firstPosition())) : -1.0);
    appendPreviewValue(m_after ? double(float(loops->lastPosition())) : -1.0);
}

// Runs and the level preview create actions by class name, so a new trim has to be registered here
// to be reachable by either.
void ZVTrimActionsRegister()
{
    ZVAction::registerClass<ZVActionTrimBeginningBelow>();
    ZVAction::registerClass<ZVActionTrimEndBelow>();
    ZVAction::registerClass<ZVActionTrimBeginningTo>();
    ZVAction::registerClass<ZVActionTrimEndFor>();
    ZVAction::registerClass<ZVActionTrimAroundLoop>();
}
