/*
 * Changes the loudness of audio files by balancing channels, fading an edge or normalizing to a
 * level. Every fade comes down to one anchor frame and a direction: the subclasses find the anchor
 * from a threshold or a length, and ZVFadeAction checks the settings and applies it. Normalize
 * works in two passes that must run in order, since preProcessWithEntries measures the entries and
 * sets the group reference that processAudioFile divides by. The editor half stores settings in
 * the ranges the runs accept and builds fade previews from the same searches as the runs.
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

// "offset" in frames at the file's rate; 0 without one.
int64_t offsetFrames(const VLAudioFile &file, const ZVActionSettings &settings)
{
    return framesFromSeconds(settings.real(key("offset")), double(file.rate()));
}

// Where the file first reaches the level; its frame count when it never does.
int64_t startBelow(VLAudioFile &file, float level)
{
    // UINT32_MAX is the answer for a level that is never reached. It is replaced by the frame
    // count before an offset is added, so a file below the threshold throughout fades in over its
    // full length.
    const uint32_t start = file.startAtThreshold(level);
    return start == UINT32_MAX ? int64_t(file.frames()) : int64_t(start);
}

// One past where the file last reaches the level; 0 when it never does.
int64_t endBelow(VLAudioFile &file, float level)
{
    return int64_t(file.endAtThreshold(level));
}

QVariantList preview(double anchorSeconds, double length, double curve)
{
    // The anchor is held inside the file: 12.5 s in a 10 s file shows as 10. The upper bound is
    // kept at 0 or more because std::clamp needs its low bound not to exceed its high one.
    return {std::clamp(anchorSeconds, 0.0, std::max(length, 0.0)), curve};
}

// The length the "For" controls name, in seconds (an unknown tag names none).
double controlsLength(const VLAudioFile &file, const ZVFadeControls &controls)
{
    // The tag is checked before it is cast to the enum, so a value outside 0 to 3 never reaches
    // the conversion.
    if (controls.unitsTag < 0 || controls.unitsTag > 3)
        return 0.0;
    return ZVActionUnits::secondsForUnits(controls.value, ZVActionUnits::Unit(controls.unitsTag),
                                          double(file.rate()), file.length());
}

int64_t lengthFrames(const VLAudioFile &file, const ZVActionSettings &settings)
{
    // The result can be 0, negative or longer than the file; each caller decides what that means
    // for its fade.
    return framesForUnits(settings.real(key("for")), ZVActionUnits::Unit(settings.integer(key("units"))),
                          double(file.rate()), file.frames());
}

} // namespace

// ------------------------------------------------------------------------ balance

int32_t ZVActionBalance::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    return ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()) ? kInvalid : kGoOn;
}

int32_t ZVActionBalance::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                          VLAudioFileWriter &writer, int32_t)
{
    const bool rms = settings.boolean(key("rms"));
    // One channel has nothing to be balanced against, and an empty list of factors means no change
    // to make. Both are settled before the writer is used, with the same `rms` choice that balance
    // gets below.
    if (audioFile.numberOfChannels() < 2 || audioFile.balanceFactors(rms).empty())
        return kUnchanged;
    return audioFile.balance(writer, rms);
}

// ------------------------------------------------------------------------ fades

int32_t ZVFadeAction::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    if (ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()))
        return kInvalid;
    // The same check serves both kinds of fade through valueKey(): a "below" of -40 passes and 3
    // is refused, while a "for" of 3 passes and -1 is refused. 0 is accepted for both.
    const double value = settings.real(valueKey());
    // A threshold above full scale is never reached; a length below 0 is no length.
    if (valueKey() == QLatin1String("below") ? value > 0.0 : value < 0.0)
        return kInvalid;
    const double curve = settings.real(key("curve"));
    if (curve < 0.0 || curve > 1.0)
        return kInvalid;
    return kGoOn;
}

int32_t ZVFadeAction::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                       VLAudioFileWriter &writer, int32_t)
{
    // An empty result means that this file needs no fade. Otherwise type 0 fades in up to the
    // anchor and type 1 fades out from it.
    const std::optional<Fade> fade = fadeForAudioFile(audioFile, settings);
    if (!fade)
        return kUnchanged;
    return audioFile.fade(writer, fade->type, fade->anchor, settings.real32(key("curve")));
}

const ZVParameterTable &ZVActionFadeInBelow::parameterTable() const
{
    static const ZVParameterTable table = fadeTable(true);
    return table;
}

std::optional<ZVFadeAction::Fade> ZVActionFadeInBelow::fadeForAudioFile(VLAudioFile &audioFile,
                                                                        const ZVActionSettings &settings) const
{
    const float level = linearFromDecibels(settings.real(key("below")));
    // In a long file at 48,000 Hz that first reaches the level at frame 4,800, an offset of 0.25 s
    // puts the anchor at 16,800. An offset of -0.25 s gives -7,200, which leaves no fade. The sum
    // is made in signed 64 bits so that it can go below 0 before the test.
    const int64_t anchor =
        std::min(startBelow(audioFile, level) + offsetFrames(audioFile, settings), int64_t(audioFile.frames()));
    if (anchor <= 0)
        return std::nullopt;
    return Fade{0, uint32_t(anchor)};
}

QVariantList ZVActionFadeInBelow::previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const
{
    // Without a rate, frames cannot be turned into seconds; this avoids the division by zero
    // below.
    if (audioFile.rate() == 0)
        return preview(0.0, 0.0, controls.curve);
    // Follows the run's search, but an anchor outside the file is moved to its edge here instead
    // of cancelling the fade.
    const double start = double(startBelow(audioFile, linearFromDecibels(controls.value)));
    return preview(start / audioFile.rate() + controls.offsetMs / 1000.0, audioFile.length(), controls.curve);
}

const ZVParameterTable &ZVActionFadeOutBelow::parameterTable() const
{
    static const ZVParameterTable table = fadeTable(true);
    return table;
}

std::optional<ZVFadeAction::Fade> ZVActionFadeOutBelow::fadeForAudioFile(VLAudioFile &audioFile,
                                                                         const ZVActionSettings &settings) const
{
    const float level = linearFromDecibels(settings.real(key("below")));
    // A file that never reaches the level gives 0, so with no offset it fades out from its first
    // frame.
    const int64_t anchor = endBelow(audioFile, level) + offsetFrames(audioFile, settings);
    // An anchor at the frame count has no audio after it to fade. The test also makes the
    // narrowing to 32 bits below exact.
    if (anchor < 0 || anchor >= int64_t(audioFile.frames()))
        return std::nullopt;
    return Fade{1, uint32_t(anchor)};
}

QVariantList ZVActionFadeOutBelow::previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const
{
    if (audioFile.rate() == 0)
        return preview(0.0, 0.0, controls.curve);
    // The position is one past the last frame that reaches the level, so the mark stands where the
    // fade begins.
    const double end = double(endBelow(audioFile, linearFromDecibels(controls.value)));
    return preview(end / audioFile.rate() + controls.offsetMs / 1000.0, audioFile.length(), controls.curve);
}

const ZVParameterTable &ZVActionFadeInFor::parameterTable() const
{
    static const ZVParameterTable table = fadeTable(false);
    return table;
}

std::optional<ZVFadeAction::Fade> ZVActionFadeInFor::fadeForAudioFile(VLAudioFile &audioFile,
                                                                      const ZVActionSettings &settings) const
{
    // The comparison with the file's length is made in 64 bits before narrowing, so a very long
    // "for" cannot wrap to a short fade.
    const int64_t n = lengthFrames(audioFile, settings);
    if (n <= 0)
        return std::nullopt;
    // A fade longer than the file ramps the whole file.
    return Fade{0, uint32_t(std::min(n, int64_t(audioFile.frames())))};
}

QVariantList ZVActionFadeInFor::previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const
{
    // No search through the audio is needed, which is why length fades can make their preview
    // directly.
    return preview(controlsLength(audioFile, controls), audioFile.length(), controls.curve);
}

const ZVParameterTable &ZVActionFadeOutFor::parameterTable() const
{
    static const ZVParameterTable table = fadeTable(false);
    return table;
}

std::optional<ZVFadeAction::Fade> ZVActionFadeOutFor::fadeForAudioFile(VLAudioFile &audioFile,
                                                                       const ZVActionSettings &settings) const
{
    // With 48,000 frames and a fade of 12,000, the anchor is frame 36,000. A negative length
    // counts as 0 and puts the anchor at the end.
    const int64_t n = lengthFrames(audioFile, settings);
    // A fade that would reach the file's start leaves it alone; a length of 0 rewrites it.
    if (n >= int64_t(audioFile.frames()))
        return std::nullopt;
    return Fade{1, uint32_t(int64_t(audioFile.frames()) - std::max<int64_t>(n, 0))};
}

QVariantList ZVActionFadeOutFor::previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const
{
    // A 5 s fade on a 3 s file gives -2, which preview() raises to 0.
    return preview(audioFile.length() - controlsLength(audioFile, controls), audioFile.length(), controls.curve);
}

// ------------------------------------------------------------------------ normalize

const ZVParameterTable &ZVActionNormalize::parameterTable() const
{
    static const ZVParameterTable table{
        ZVActionParameter::real("level", 0.0).withUnit("dB").shownAs(ZVEditorControl::Slider).in32Bits(),
        ZVActionParameter::boolean("rms", false).shownAs(ZVEditorControl::Custom).optional(),
        ZVActionParameter::boolean("grouping", false).shownAs(ZVEditorControl::PopUp).optional()};
    return table;
}

// Reads the file in blocks and writes either its peak or its RMS to `level`. When the run stops
// it, the run's code is returned and `level` is left as it was, so the caller must look at the
// code first.
int32_t ZVActionNormalize::measure(VLAudioFile &audioFile, bool rms, VLProgressDelegate &progress, float *level)
{
    const uint32_t frames = audioFile.frames();
    const uint32_t channels = audioFile.numberOfChannels();
    double peak = 0.0;
    std::vector<double> squares(channels, 0.0);
    progress.reset();
    for (uint32_t p = 0; p < frames;) {
        // The last block takes what remains; p + n is the exclusive end of the span measured.
        const uint32_t n = std::min(VLAudioFile::kBufferFrames, frames - p);
        if (rms) {
            // rmsFrom of a set sums the channels' powers; the analysis (and so the entry)
            // states the root of their mean, so each channel is measured on its own.
            for (uint32_t c = 0; c < channels; ++c) {
                const double r = audioFile.rmsFrom(p, p + n, {c});
                // Squaring and multiplying by the block's frames turns its RMS back into a sum of
                // squares, so a short last block gets its proper weight. 100 frames at 0.5 and 50
                // of silence add 25 and 0, a power of 25 / 150, or about 0.167.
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
    // A file without frames never enters the loop and has a peak of 0.
    if (!rms) {
        *level = float(peak);
        return kGoOn;
    }
    // Averages the channels' powers before taking the root: powers of 0.04 and 0.16 have a mean of
    // 0.1 and give about 0.316. With no frames or no channels there is no RMS, and the result is
    // NaN.
    double power = 0.0;
    for (double s : squares)
        power += frames > 0 ? s / double(frames) : 0.0;
    *level = channels > 0 && frames > 0 ? float(std::sqrt(power / double(channels)))
                                        : std::numeric_limits<float>::quiet_NaN();
    return kGoOn;
}

int32_t ZVActionNormalize::preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings)
{
    // Cleared before any check can return, so a reference from an earlier run on this object
    // cannot reach processAudioFile.
    m_reference = -1.0f;
    m_grouped = false;
    if (ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()))
        return kInvalid;
    // A finite number of decibels can still be too large for a float once it is linear; such a
    // target is refused.
    const float target = linearFromDecibels(settings.real(key("level")));
    if (!std::isfinite(target))
        return kInvalid;
    const bool rms = settings.boolean(key("rms"));
    // A group of one is treated as no group, as its loudest level is its own.
    m_grouped = settings.boolean(key("grouping")) && entries.size() > 1;
    float loudest = 0.0f;
    // Runs without grouping as well, because processAudioFile reads the level from the entry and
    // does not measure.
    for (const auto &entry : entries) {
        float value = rms ? entry->rms() : entry->max();
        // NaN marks an RMS not yet measured and -1 a peak not yet measured. Other values are
        // reused without opening the file.
        if (rms ? std::isnan(value) : value == -1.0f) {
            // A file that cannot be opened measures as 0; the loop skips it later.
            value = 0.0f;
            if (auto file = VLAudioFile::createWithPath(entry->path())) {
                entry->pushStatus(ZVEntryStatus::kProcessing);
                ZVEntryProgress progress(*entry, run()); // outlives the audio file
                const int32_t code = measure(*file, rms, progress, &value);
                // Undoes pushStatus before the code is looked at, so a stopped run does not leave
                // the entry marked as processing.
                entry->popStatus();
                if (code != kGoOn)
                    return code;
                // Stored only after a complete measurement. An unopened file keeps its mark and
                // counts as 0 for the group alone.
                rms ? entry->setRMS(value) : entry->setMax(value);
            }
        }
        // A NaN compares false, so an entry without a measurable level cannot become the
        // reference.
        if (value > loudest)
            loudest = value;
    }
    if (m_grouped)
        m_reference = loudest;
    return kGoOn;
}

int32_t ZVActionNormalize::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry,
                                            const ZVActionSettings &settings, VLAudioFileWriter &writer, int32_t)
{
    const bool rms = settings.boolean(key("rms"));
    // A group shares one level and so one gain, which keeps the differences between its files.
    // With peaks of 0.5 and 0.25 and a target of 0 dB, both are doubled, to 1.0 and 0.5.
    const float level = m_grouped ? m_reference : (rms ? entry.rms() : entry.max());
    // Silence (or no measure) has no gain that reaches the target: the file stays.
    if (!(level > 0.0f) || !std::isfinite(level))
        return kUnchanged;
    const float gain = linearFromDecibels(settings.real(key("level"))) / level;
    // A gain within about 1% of 1 is not worth a rewrite: a peak of 0.995 and a target of 0 dB
    // give about 1.005, and the file stays. Dividing by a tiny level can overflow to infinity,
    // which is also turned away.
    if (!std::isfinite(gain) || std::fabs(gain - 1.0f) < 0.01f)
        return kUnchanged;
    return audioFile.changeAmplitude({{QStringLiteral("gain"), gain}}, writer);
}

// ------------------------------------------------------------------------ editors

const ZVParameterTable &ZVActionBalance::parameterTable() const
{
    static const ZVParameterTable table{
        ZVActionParameter::boolean("rms", false).shownAs(ZVEditorControl::Custom).optional()};
    return table;
}

bool ZVActionBalance::isRMS() const
{
    return settings().boolean(key("rms"));
}

void ZVActionBalance::setRMS(bool rms)
{
    setParameter(key("rms"), rms);
}

ZVFadeAction::ZVFadeAction() = default;

ZVFadeAction::~ZVFadeAction() = default;

// Builds one of two sets of rows: "below" and "offset" for level fades, "units" and "for" for
// length fades. "curve" closes both. The choice must agree with valueKey() and isLevelFade(),
// which decide the keys read later.
ZVParameterTable ZVFadeAction::fadeTable(bool levelFade)
{
    // A new editor's values make a fade that runs.
    const ZVActionParameter curve =
        ZVActionParameter::real("curve", 0.5).shownAs(ZVEditorControl::Slider).in32Bits().optional();
    if (levelFade)
        return {ZVActionParameter::real("below", -40.0).withUnit("dB").shownAs(ZVEditorControl::Slider).in32Bits(),
                ZVActionParameter::real("offset", 0.0)
                    .withUnit("s")
                    .shownAs(ZVEditorControl::Slider)
                    .in32Bits()
                    .optional()
                    .readingInEditor([](const QVariant &v) {
                        // Goes through milliseconds and back to seconds, so the editor starts from
                        // the same steps that controls() shows.
                        return QVariant(ZVEditorValues::storedMilliseconds(VLValue::toDouble(v)) / 1000.0);
                    }),
                curve};
    // A stored unit passes through unitForValue first, because lengthFrames casts the integer to
    // the enum without checking it.
    return {ZVActionParameter::integer("units", 1)
                .readingStored([](const QVariant &v) { return QVariant(qint64(ZVActionUnits::unitForValue(v))); })
                .shownAs(ZVEditorControl::PopUp)
                .in32Bits()
                .optional(),
            ZVActionParameter::real("for", 1.0).shownAs(ZVEditorControl::Slider).in32Bits(),
            curve};
}

ZVFadeControls ZVFadeAction::controls() const
{
    // Takes one copy of the settings, so the fields of the result belong together. Only the offset
    // or the unit is filled in, whichever this kind of fade has; the other keeps its default.
    const ZVActionSettings s = settings();
    ZVFadeControls c;
    c.value = s.real(valueKey());
    c.curve = s.real(key("curve"));
    if (isLevelFade())
        c.offsetMs = ZVEditorValues::storedMilliseconds(s.real(key("offset")));
    else
        c.unitsTag = int32_t(s.integer(key("units")));
    return c;
}

void ZVFadeAction::changeValue(double sliderValue)
{
    // A level is stepped by half decibels and held at 0 or below, since preProcessWithEntries
    // refuses a threshold above that. A length depends on the unit now chosen, as the same slider
    // position means different lengths in different units.
    setParameter(valueKey(), isLevelFade() ? std::min(ZVEditorValues::halfDecibelStep(sliderValue), 0.0)
                                           : ZVEditorValues::lengthForSlider(sliderValue, controls().unitsTag));
}

void ZVFadeAction::setValue(double value)
{
    if (isLevelFade())
        setParameter(valueKey(), ZVEditorValues::typedLevel(value));
    else
        setParameter(valueKey(), std::isnan(value) ? 0.0 : std::max(value, 0.0));
}

void ZVFadeAction::changeOffset(int32_t ms)
{
    // The division is by a double: 250 becomes 0.25, where whole-number division would give 0.
    setParameter(key("offset"), ms / 1000.0);
}

void ZVFadeAction::changeUnits(int32_t tag)
{
    // Keeps the slider where it is, not the length: the position is worked out in the old unit and
    // read again in the new one. Both keys are set in one call, so no preview sees the new unit
    // with the old length.
    const ZVFadeControls c = controls();
    const double position = ZVEditorValues::sliderForLength(c.value, c.unitsTag);
    setParameters({{key("units"), tag}, {valueKey(), ZVEditorValues::lengthForSlider(position, tag)}});
}

void ZVFadeAction::changeCurve(double curve)
{
    // std::clamp lets a NaN through, so it is replaced first, by the table's default of 0.5.
    setParameter(key("curve"), std::isnan(curve) ? 0.5 : std::clamp(curve, 0.0, 1.0));
}

void ZVFadeAction::controlsDidChange()
{
    // This fade's own preview is renewed before the workflow's previews and the editor are told.
    // It also runs when a threshold search reports back, not just after an edit. A fade outside a
    // workflow skips the middle step.
    updatePreview();
    if (ZVWorkflow *w = workflow())
        w->refreshPreviews();
    editorDidChange();
}

void ZVFadeAction::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    const ZVFadeControls controls = this->controls();
    // Length fades need only arithmetic, so their values are added at once and the search below is
    // left to level fades.
    if (!isLevelFade()) {
        for (const QVariant &value : previewValues(audioFile, controls))
            appendPreviewValue(value);
        return;
    }
    // The search runs on a running instance of the class: the editor may go meanwhile.
    const std::shared_ptr<ZVAction> searcher = createWithClassName(className());
    if (!searcher)
        return;
    // The four control values go along with the file to say which preview is wanted. The lambda
    // holds the searcher and a copy of the controls, and uses nothing of this editor object.
    const std::optional<QVariantList> result = m_preview.resultFor(
        audioFile, {controls.value, controls.offsetMs, controls.curve, controls.unitsTag},
        [searcher, controls](VLAudioFile &copy) {
            // The cast is valid because the searcher was created under this object's own class
            // name, which belongs to a fade.
            return static_cast<const ZVFadeAction &>(*searcher).previewValues(copy, controls);
        },
        [this] { controlsDidChange(); });
    // Without a result nothing is shown for now; the callback above renews the preview later.
    if (result)
        for (const QVariant &value : *result)
            appendPreviewValue(value);
}

float ZVActionNormalize::level() const
{
    return float(settings().real(key("level")));
}

bool ZVActionNormalize::isRMS() const
{
    return settings().boolean(key("rms"));
}

bool ZVActionNormalize::isGrouping() const
{
    return settings().boolean(key("grouping"));
}

void ZVActionNormalize::changeValue(double sliderValue)
{
    // Slider moves are stepped to half decibels and then take the same path as typed levels.
    setLevel(ZVEditorValues::halfDecibelStep(sliderValue));
}

void ZVActionNormalize::setLevel(double level)
{
    // Rounded to float before it is stored, so the value kept equals what level() returns.
    setParameter(key("level"), double(float(ZVEditorValues::typedLevel(level))));
}

void ZVActionNormalize::setRMS(bool rms)
{
    setParameter(key("rms"), rms);
}

void ZVActionNormalize::setGrouping(bool grouping)
{
    // Has an effect only when a run has more than one entry; see preProcessWithEntries.
    setParameter(key("grouping"), grouping);
}

// The class names must be known before a level fade draws its preview, since
// updatePreviewForAudioFile creates its searcher by name. The shared base ZVFadeAction is not
// registered.
void ZVLevelActionsRegister()
{
    ZVAction::registerClass<ZVActionBalance>();
    ZVAction::registerClass<ZVActionFadeInBelow>();
    ZVAction::registerClass<ZVActionFadeOutBelow>();
    ZVAction::registerClass<ZVActionFadeInFor>();
    ZVAction::registerClass<ZVActionFadeOutFor>();
    ZVAction::registerClass<ZVActionNormalize>();
}
