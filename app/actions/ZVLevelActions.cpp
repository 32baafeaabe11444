/*
 * Implements the balance, fade and normalize actions, which change a file's loudness, together
 * with the editor state behind their controls. A run first checks its instructions in
 * preProcessWithEntries, then handles one file at a time in processAudioFile, which ends in
 * kUnchanged or in the audio file's own operation on the writer. The fades share one
 * processAudioFile and differ in how fadeForAudioFile picks the fade's type and anchor frame.
 * Normalize needs its pre-processing pass before the files, because that pass puts the measured
 * levels on the entries and fixes the group's reference. The editor half turns instructions into
 * control values and back, and has the previews redrawn when a fade control changes.
 */
#include "ZVLevelActions.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLValue.h"
#include "ZVActionUnits.h"
#include "ZVEditorValues.h"
#include "ZVFileEntry.h"
#include "ZVWorkflow.h"


#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <vector>

using namespace ZVActionResult;
using ZVActionUnits::framesForUnits;
using ZVActionUnits::framesFromSeconds;
using ZVActionUnits::linearFromDecibels;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Falls back to 0.5 without a "curve", the same default the editor uses in setInstructions.
float curveOf(const QVariantMap &instructions)
{
    return VLValue::floatForKey(instructions, key("curve"), 0.5f);
}

// "offset" in frames at the file's rate; 0 without one.
int64_t offsetFrames(const VLAudioFile &file, const QVariantMap &instructions)
{
    if (!instructions.contains(key("offset")))
        return 0;
    // The offset is in seconds and may be negative, so the sum it goes into has to be
    // range-checked before it becomes an unsigned frame.
    return framesFromSeconds(VLValue::doubleForKey(instructions, key("offset")), double(file.rate()));
}

// Where the file first reaches the level; its frame count when it never does.
int64_t startBelow(VLAudioFile &file, float level)
{
    // UINT32_MAX is the search's "not found" and must be caught here, or an offset would be added
    // to a huge frame number.
    const uint32_t start = file.startAtThreshold(level);
    return start == UINT32_MAX ? int64_t(file.frames()) : int64_t(start);
}

// One past where the file last reaches the level; 0 when it never does.
int64_t endBelow(VLAudioFile &file, float level)
{
    return int64_t(file.endAtThreshold(level));
}

// The pair a fade preview consists of: the anchor in seconds, held inside the file, and the curve.
// The inner max keeps the upper bound from falling below the lower one, which std::clamp does not
// allow.
QVariantList preview(double anchorSeconds, double length, double curve)
{
    return {std::clamp(anchorSeconds, 0.0, std::max(length, 0.0)), curve};
}

// The length the "For" controls name, in seconds (an unknown tag names none).
double controlsLength(const VLAudioFile &file, const ZVFadeControls &controls)
{
    // The tag is checked before the cast, so only 0 to 3 become a Unit.
    if (controls.unitsTag < 0 || controls.unitsTag > 3)
        return 0.0;
    return ZVActionUnits::secondsForUnits(controls.value, ZVActionUnits::Unit(controls.unitsTag),
                                          double(file.rate()), file.length());
}

// The conversion takes the file's own rate and frame count, so one "for" can give a different
// number of frames in each file of a run.
int64_t lengthFrames(const VLAudioFile &file, const QVariantMap &instructions)
{
    return framesForUnits(VLValue::doubleForKey(instructions, key("for")),
                          ZVActionUnits::unitForValue(instructions.value(key("units"))), double(file.rate()),
                          file.frames());
}

} // namespace

// ------------------------------------------------------------------------ balance

int32_t ZVActionBalance::preProcessWithEntries(const ZVFileEntryArray &, const QVariantMap &instructions)
{
    return ZVActionUnits::hasNonFiniteNumber(instructions, allInstructionKeys()) ? kInvalid : kGoOn;
}

int32_t ZVActionBalance::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const QVariantMap &instructions,
                                          VLAudioFileWriter &writer, int32_t)
{
    const bool rms = VLValue::boolForKey(instructions, key("rms"));
    // A file with fewer than two channels has nothing to balance against, and an empty factor list
    // is likewise taken as nothing to do. Both leave the writer untouched.
    if (audioFile.numberOfChannels() < 2 || audioFile.balanceFactors(rms).empty())
        return kUnchanged;
    return audioFile.balance(writer, rms);
}

// ------------------------------------------------------------------------ fades

int32_t ZVFadeAction::preProcessWithEntries(const ZVFileEntryArray &, const QVariantMap &instructions)
{
    if (ZVActionUnits::hasNonFiniteNumber(instructions, allInstructionKeys()))
        return kInvalid;
    const double value = VLValue::doubleForKey(instructions, valueKey());
    // A threshold above full scale is never reached; a length below 0 is no length.
    if (valueKey() == QLatin1String("below") ? value > 0.0 : value < 0.0)
        return kInvalid;
    // A missing curve is fine, since curveOf supplies one. The finite check above has to come
    // first: a NaN would pass both comparisons here.
    if (instructions.contains(key("curve"))) {
        const double curve = VLValue::doubleForKey(instructions, key("curve"));
        if (curve < 0.0 || curve > 1.0)
            return kInvalid;
    }
    return kGoOn;
}

int32_t ZVFadeAction::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const QVariantMap &instructions,
                                       VLAudioFileWriter &writer, int32_t)
{
    // The subclass decides whether there is a fade and where it is anchored. No value means the
    // file stays as it is, and the writer is not touched.
    const std::optional<Fade> fade = fadeForAudioFile(audioFile, instructions);
    if (!fade)
        return kUnchanged;
    return audioFile.fade(writer, fade->type, fade->anchor, curveOf(instructions));
}

QStringList ZVActionFadeInBelow::allInstructionKeys() const
{
    return {key("below"), key("offset"), key("curve")};
}

std::optional<ZVFadeAction::Fade> ZVActionFadeInBelow::fadeForAudioFile(VLAudioFile &audioFile,
                                                                        const QVariantMap &instructions) const
{
    const float level = linearFromDecibels(VLValue::doubleForKey(instructions, key("below")));
    // If the level is never reached, startBelow gives the frame count and the fade covers the
    // whole file. The sum is done in 64 bits and capped before it is narrowed. At 48,000 Hz, a
    // start of 1,000 with an offset of 0.5 s gives 25,000, or 20,000 in a file of 20,000 frames;
    // with -0.5 s it gives -23,000, which is no fade.
    const int64_t anchor =
        std::min(startBelow(audioFile, level) + offsetFrames(audioFile, instructions), int64_t(audioFile.frames()));
    if (anchor <= 0)
        return std::nullopt;
    // Type 0 is the fade in, which ramps from the file's start to the anchor; type 1, used by the
    // fade outs, ramps from the anchor to the end.
    return Fade{0, uint32_t(anchor)};
}

QVariantList ZVActionFadeInBelow::previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const
{
    // Without a rate the frames cannot be turned into seconds, and the division below would be by
    // zero.
    if (audioFile.rate() == 0)
        return preview(0.0, 0.0, controls.curve);
    const double start = double(startBelow(audioFile, linearFromDecibels(controls.value)));
    // The same sum as in fadeForAudioFile but in seconds, with the offset taken from the control's
    // milliseconds. preview() does the limiting to the file.
    return preview(start / audioFile.rate() + controls.offsetMs / 1000.0, audioFile.length(), controls.curve);
}

QStringList ZVActionFadeOutBelow::allInstructionKeys() const
{
    return {key("below"), key("offset"), key("curve")};
}

std::optional<ZVFadeAction::Fade> ZVActionFadeOutBelow::fadeForAudioFile(VLAudioFile &audioFile,
                                                                         const QVariantMap &instructions) const
{
    const float level = linearFromDecibels(VLValue::doubleForKey(instructions, key("below")));
    // If the level is never reached, endBelow gives 0, so without an offset the whole file fades
    // out. Unlike the fade in, an anchor pushed outside the file is not capped: below 0, or at the
    // frame count or later, the file is left unchanged.
    const int64_t anchor = endBelow(audioFile, level) + offsetFrames(audioFile, instructions);
    if (anchor < 0 || anchor >= int64_t(audioFile.frames()))
        return std::nullopt;
    return Fade{1, uint32_t(anchor)};
}

QVariantList ZVActionFadeOutBelow::previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const
{
    if (audioFile.rate() == 0)
        return preview(0.0, 0.0, controls.curve);
    const double end = double(endBelow(audioFile, linearFromDecibels(controls.value)));
    return preview(end / audioFile.rate() + controls.offsetMs / 1000.0, audioFile.length(), controls.curve);
}

QStringList ZVActionFadeInFor::allInstructionKeys() const
{
    return {key("units"), key("for"), key("curve")};
}

std::optional<ZVFadeAction::Fade> ZVActionFadeInFor::fadeForAudioFile(VLAudioFile &audioFile,
                                                                      const QVariantMap &instructions) const
{
    // A length that comes to 0 frames leaves the file unchanged here, while the fade out rewrites
    // the file for the same length.
    const int64_t n = lengthFrames(audioFile, instructions);
    if (n <= 0)
        return std::nullopt;
    // A fade longer than the file ramps the whole file.
    return Fade{0, uint32_t(std::min(n, int64_t(audioFile.frames())))};
}

QVariantList ZVActionFadeInFor::previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const
{
    return preview(controlsLength(audioFile, controls), audioFile.length(), controls.curve);
}

QStringList ZVActionFadeOutFor::allInstructionKeys() const
{
    return {key("units"), key("for"), key("curve")};
}

std::optional<ZVFadeAction::Fade> ZVActionFadeOutFor::fadeForAudioFile(VLAudioFile &audioFile,
                                                                       const QVariantMap &instructions) const
{
    const int64_t n = lengthFrames(audioFile, instructions);
    // A fade that would reach the file's start leaves it alone; a length of 0 rewrites it.
    if (n >= int64_t(audioFile.frames()))
        return std::nullopt;
    // The anchor counts back from the end: 48,000 frames with a fade of 12,000 start it at 36,000.
    // A length of 0 puts the anchor at the frame count itself.
    return Fade{1, uint32_t(int64_t(audioFile.frames()) - std::max<int64_t>(n, 0))};
}

QVariantList ZVActionFadeOutFor::previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const
{
    // A length longer than the file makes this negative, and preview() then shows the anchor at 0.
    return preview(audioFile.length() - controlsLength(audioFile, controls), audioFile.length(), controls.curve);
}

// ------------------------------------------------------------------------ normalize

QStringList ZVActionNormalize::allInstructionKeys() const
{
    return {key("level"), key("rms"), key("grouping")};
}

// Reads the file in blocks of at most kBufferFrames so that progress can be reported and the run
// stopped between them. Returns kGoOn with *level set, or the delegate's other code with *level
// untouched. An empty file gives a peak of 0 but an RMS of NaN.
int32_t ZVActionNormalize::measure(VLAudioFile &audioFile, bool rms, VLProgressDelegate &progress, float *level)
{
    const uint32_t frames = audioFile.frames();
    const uint32_t channels = audioFile.numberOfChannels();
    double peak = 0.0;
    std::vector<double> squares(channels, 0.0);
    progress.reset();
    for (uint32_t p = 0; p < frames;) {
        const uint32_t n = std::min(VLAudioFile::kBufferFrames, frames - p);
        if (rms) {
            // rmsFrom of a set sums the channels' powers; the analysis (and so the entry)
            // states the root of their mean, so each channel is measured on its own.
            for (uint32_t c = 0; c < channels; ++c) {
                const double r = audioFile.rmsFrom(p, p + n, {c});
                // Squaring undoes the root, and weighting by n lets a short last block count for
                // its share. Blocks of 300 frames at 0.5 and 100 at 1.0 add up to 75 + 100 = 175;
                // over 400 frames that is a power of 0.4375, an RMS of about 0.66.
                squares[c] += r * r * double(n);
            }
        } else {
            peak = std::max(peak, double(audioFile.maximumFrom(p, p + n, audioFile.channelSet())));
        }
        p += n;
        const int code = progress.update(float(double(p) / double(frames)));
        if (code != kGoOn)
            return code;
    }
    if (!rms) {
        *level = float(peak);
        return kGoOn;
    }
    // Averages the channels' powers before taking the root: channels at 0.6 and 0.8 give (0.36 +
    // 0.64) / 2 = 0.5, so about 0.707, not the 0.7 a plain mean of the levels would give.
    double power = 0.0;
    for (double s : squares)
        power += frames > 0 ? s / double(frames) : 0.0;
    *level = channels > 0 && frames > 0 ? float(std::sqrt(power / double(channels)))
                                        : std::numeric_limits<float>::quiet_NaN();
    return kGoOn;
}

int32_t ZVActionNormalize::preProcessWithEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions)
{
    // Cleared before the first return, so that no group level from an earlier run is left for
    // processAudioFile.
    m_reference = -1.0f;
    m_grouped = false;
    if (ZVActionUnits::hasNonFiniteNumber(instructions, allInstructionKeys()))
        return kInvalid;
    // The finite check above covers the decibels only. A large finite level can still overflow as
    // a float factor, so the converted target is checked too.
    const float target = linearFromDecibels(VLValue::doubleForKey(instructions, key("level")));
    if (!std::isfinite(target))
        return kInvalid;
    const bool rms = VLValue::boolForKey(instructions, key("rms"));
    // A group of one would have its own level as the reference, so it is treated as ungrouped.
    m_grouped = VLValue::boolForKey(instructions, key("grouping")) && entries.size() > 1;
    float loudest = 0.0f;
    // Runs over the entries even when they are not grouped, because processAudioFile reads its
    // level from the entry and does not measure.
    for (const auto &entry : entries) {
        float value = rms ? entry->rms() : entry->max();
        // NaN marks an RMS not yet measured and -1 a peak not yet measured. An entry that already
        // has a value is not opened again.
        if (rms ? std::isnan(value) : value == -1.0f) {
            // A file that cannot be opened measures as 0; the loop skips it later.
            value = 0.0f;
            if (auto file = VLAudioFile::createWithPath(entry->path())) {
                entry->pushStatus(ZVEntryStatus::kProcessing);
                ZVEntryProgress progress(*entry, run()); // outlives the audio file
                const int32_t code = measure(*file, rms, progress, &value);
                // Popped before the code is looked at, so a stopped measurement also gives the
                // entry its former status back.
                entry->popStatus();
                if (code != kGoOn)
                    return code;
                rms ? entry->setRMS(value) : entry->setMax(value);
            }
        }
        // A NaN compares false here, so an empty file's RMS does not become the group's reference.
        if (value > loudest)
            loudest = value;
    }
    if (m_grouped)
        m_reference = loudest;
    return kGoOn;
}

int32_t ZVActionNormalize::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry,
                                            const QVariantMap &instructions, VLAudioFileWriter &writer, int32_t)
{
    const bool rms = VLValue::boolForKey(instructions, key("rms"));
    // A group shares one reference and so one gain, which keeps the files' levels relative to each
    // other. For a target of 1.0 and levels of 0.25 and 0.5, grouped files both get a gain of 2
    // and end at 0.5 and 1.0; ungrouped they get 4 and 2 and both end at 1.0.
    const float level = m_grouped ? m_reference : (rms ? entry.rms() : entry.max());
    // Silence (or no measure) has no gain that reaches the target: the file stays.
    if (!(level > 0.0f) || !std::isfinite(level))
        return kUnchanged;
    const float gain = linearFromDecibels(VLValue::doubleForKey(instructions, key("level"))) / level;
    // Dividing by a tiny level can overflow to infinity, which is refused. A gain within 0.01 of
    // 1, such as 1.005, is too small a change to rewrite the file for.
    if (!std::isfinite(gain) || std::fabs(gain - 1.0f) < 0.01f)
        return kUnchanged;
    return audioFile.changeAmplitude({{QStringLiteral("gain"), gain}}, writer);
}

// ------------------------------------------------------------------------ editors

QVariant ZVActionBalance::objectForInstructionKey(const QString &name) const
{
    if (name == QLatin1String("rms"))
        return m_rms;
    return {};
}

void ZVActionBalance::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    // A key that is absent leaves the control as it was; setRMS tells the editor when there is
    // one.
    if (instructions.contains(key("rms")))
        setRMS(VLValue::boolForKey(instructions, key("rms")));
}

void ZVActionBalance::setRMS(bool rms)
{
    m_rms = rms;
    editorDidChange();
}

ZVFadeAction::ZVFadeAction() = default;

ZVFadeAction::~ZVFadeAction() = default;

void ZVFadeAction::initEditor()
{
    // A new editor's values make a fade that runs.
    m_controls.value = isLevelFade() ? -40.0 : 1.0;
}

// Gives the controls back in the form the instructions use, so the offset goes from milliseconds
// to seconds. A name that does not belong to this kind of fade gives an invalid QVariant.
QVariant ZVFadeAction::objectForInstructionKey(const QString &name) const
{
    if (name == QLatin1String("curve"))
        return float(m_controls.curve);
    if (name == valueKey())
        return float(m_controls.value);
    if (isLevelFade() && name == QLatin1String("offset"))
        return float(m_controls.offsetMs / 1000.0);
    if (!isLevelFade() && name == QLatin1String("units"))
        return m_controls.unitsTag;
    return {};
}

void ZVFadeAction::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    // The unit is set without converting the length, because "for" is already expressed in the
    // unit that comes with it. changeUnits works differently.
    if (!isLevelFade() && instructions.contains(key("units")))
        m_controls.unitsTag = int32_t(ZVActionUnits::unitForValue(instructions.value(key("units"))));
    if (instructions.contains(valueKey()))
        m_controls.value = VLValue::doubleForKey(instructions, valueKey());
    if (isLevelFade() && instructions.contains(key("offset")))
        m_controls.offsetMs =
            ZVEditorValues::wholeMilliseconds(VLValue::doubleForKey(instructions, key("offset")) * 1000.0);
    if (instructions.contains(key("curve")))
        m_controls.curve = VLValue::floatForKey(instructions, key("curve"), 0.5f);
    // Called once after the last field is set, so the previews do not see a half-updated set of
    // controls.
    controlsDidChange();
}

void ZVFadeAction::changeValue(double sliderValue)
{
    // Levels move in half-decibel steps and stop at 0, since preProcessWithEntries refuses a
    // threshold above that. Lengths depend on the unit, as each maps the slider in its own way.
    m_controls.value = isLevelFade() ? std::min(ZVEditorValues::halfDecibelStep(sliderValue), 0.0)
                                     : ZVEditorValues::lengthForSlider(sliderValue, m_controls.unitsTag);
    controlsDidChange();
}

void ZVFadeAction::setValue(double value)
{
    if (isLevelFade())
        m_controls.value = ZVEditorValues::typedLevel(value);
    else
        m_controls.value = std::isnan(value) ? 0.0 : std::max(value, 0.0);
    controlsDidChange();
}

void ZVFadeAction::changeOffset(int32_t ms)
{
    m_controls.offsetMs = ms;
    controlsDidChange();
}

void ZVFadeAction::changeUnits(int32_t tag)
{
    // Keeps the slider's position, not the duration, when the unit changes. The position has to be
    // read with the old tag before the tag is overwritten.
    const double position = ZVEditorValues::sliderForLength(m_controls.value, m_controls.unitsTag);
    m_controls.unitsTag = tag;
    m_controls.value = ZVEditorValues::lengthForSlider(position, tag);
    controlsDidChange();
}

void ZVFadeAction::changeCurve(double curve)
{
    // std::clamp would let a NaN through, so it is replaced by the default curve first.
    m_controls.curve = std::isnan(curve) ? 0.5 : std::clamp(curve, 0.0, 1.0);
    controlsDidChange();
}

// The shared end of the fade's control changes: its own preview first, then those of the workflow
// if the action is in one, then the notice to the editor.
void ZVFadeAction::controlsDidChange()
{
    updatePreview();
    if (ZVWorkflow *w = workflow())
        w->refreshPreviews();
    editorDidChange();
}

void ZVFadeAction::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    // A length fade's anchor is plain arithmetic, so it is worked out on the spot. A level fade
    // has to search the audio and goes through m_preview below.
    if (!isLevelFade()) {
        for (const QVariant &value : previewValues(audioFile, m_controls))
            appendPreviewValue(value);
        return;
    }
    // The search runs on a running instance of the class: the editor may go meanwhile.
    const std::shared_ptr<ZVAction> searcher = createWithClassName(className());
    if (!searcher)
        return;
    // Copied so that the search works on the values it was asked for, even if the user moves a
    // control meanwhile.
    const ZVFadeControls controls = m_controls;
    // The closure holds the searcher's shared pointer, which keeps that instance alive for as long
    // as the search needs it. The control values are passed along to identify the request. With no
    // result yet, nothing is appended; the last callback goes through controlsDidChange, which
    // updates the preview again.
    const std::optional<QVariantList> result = m_preview.resultFor(
        audioFile, {controls.value, controls.offsetMs, controls.curve, controls.unitsTag},
        [searcher, controls](VLAudioFile &copy) {
            // The cast holds because the searcher was created under this object's own class name,
            // which is that of a fade.
            return static_cast<const ZVFadeAction &>(*searcher).previewValues(copy, controls);
        },
        [this] { controlsDidChange(); });
    if (result)
        for (const QVariant &value : *result)
            appendPreviewValue(value);
}

QVariant ZVActionNormalize::objectForInstructionKey(const QString &name) const
{
    if (name == QLatin1String("level"))
        return m_level;
    if (name == QLatin1String("rms"))
        return m_rms;
    if (name == QLatin1String("grouping"))
        return m_grouping;
    return {};
}

// Sets the fields directly and not through the setters, so a loaded level is kept as given,
// without typedLevel, and the editor is told once for all three.
void ZVActionNormalize::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    if (instructions.contains(key("level")))
        m_level = VLValue::floatForKey(instructions, key("level"));
    if (instructions.contains(key("rms")))
        m_rms = VLValue::boolForKey(instructions, key("rms"));
    if (instructions.contains(key("grouping")))
        m_grouping = VLValue::boolForKey(instructions, key("grouping"));
    editorDidChange();
}

void ZVActionNormalize::changeValue(double sliderValue)
{
    // Rounded to the half-decibel step first, then passed through the same limits as a typed
    // level.
    setLevel(ZVEditorValues::halfDecibelStep(sliderValue));
}

void ZVActionNormalize::setLevel(double level)
{
    m_level = float(ZVEditorValues::typedLevel(level));
    editorDidChange();
}

void ZVActionNormalize::setRMS(bool rms)
{
    m_rms = rms;
    editorDidChange();
}

void ZVActionNormalize::setGrouping(bool grouping)
{
    m_grouping = grouping;
    editorDidChange();
}

// Makes the classes available by name. The level fades' previews rely on this too, as they create
// their searcher with createWithClassName.
void ZVLevelActionsRegister()
{
    ZVAction::registerClass<ZVActionBalance>();
    ZVAction::registerClass<ZVActionFadeInBelow>();
    ZVAction::registerClass<ZVActionFadeOutBelow>();
    ZVAction::registerClass<ZVActionFadeInFor>();
    ZVAction::registerClass<ZVActionFadeOutFor>();
    ZVAction::registerClass<ZVActionNormalize>();
}
