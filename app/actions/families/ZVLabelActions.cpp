/*
 * Adds markers, slices, regions or loops to a file, or removes them, by editing the label lists of
 * the writer and then copying the file through it. Pre-processing refuses bad settings;
 * processAudioFile then works out frames or ranges, checks that the writer can hold the new
 * labels, fills the lists and ends in copyToWriter, in that order. The editor previews call the
 * same functions for ranges, divisions and tempo grids as the run does. Label types are the
 * numbers 0 to 3 for markers, slices, regions and loops, and bits 0 to 3 of the removal mask
 * follow the same order.
 */
#include "ZVLabelActions.h"

#include "VLApplicationLog.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLBase.h"
#include "VLValue.h"
#include "ZVActionUnits.h"
#include "ZVEditorValues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

using namespace ZVActionResult;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// The AIFF builders give each marker one identifier and each region or loop two.
constexpr uint64_t kAIFFMarkerIDs = 32767;

// The identifiers a list's new labels take, in the order the list itself would give
// them (the smallest free one first), found once: asking the list for each would sort it
// per label, and a grid of 30,000 labels would take minutes.
class FreeIDs {
public:
    explicit FreeIDs(const VLLabelList &list)
    {
        // The identifiers are copied once, so while this object is in use the list should gain
        // labels only with identifiers taken from it.
        for (const auto &label : list.list())
            m_used.insert(label->labelID());
    }
    uint32_t take()
    {
        // m_next never moves back, so a whole series walks over the used identifiers once. With 1,
        // 2 and 5 in use the calls give 3, 4, 6.
        while (m_used.count(m_next))
            ++m_next;
        m_used.insert(m_next);
        return m_next++;
    }

private:
    std::set<uint32_t> m_used;
    // Counting starts at 1, so 0 is not handed out.
    uint32_t m_next = 1;
};

// Markers with the list's default names "Marker n", numbered on from the list's next.
void addMarkers(VLMarkerList &list, const std::vector<double> &positions)
{
    FreeIDs ids(list);
    const QString first = list.nextDefaultName();
    // The number is what follows the last space: "Marker 7" gives 7, and the new markers become 7,
    // 8, 9 without asking the list again.
    int64_t number = first.mid(first.lastIndexOf(QLatin1Char(' ')) + 1).toLongLong();
    for (double p : positions)
        list.addMarkerWithID(ids.take(), p, QStringLiteral("Marker %1").arg(number++));
}

// Adds point labels of the type (markers and slices only) at the frames.
void addPoints(VLAudioFileWriter &writer, int32_t type, const std::vector<int64_t> &frames, double rate)
{
    // The lists take positions in seconds: frame 22050 at 44100 Hz is 0.5.
    std::vector<double> seconds;
    seconds.reserve(frames.size());
    for (int64_t f : frames)
        seconds.push_back(double(f) / rate);
    // Any other type falls through without adding anything.
    if (type == 0) {
        addMarkers(*writer.markerList(), seconds);
    } else if (type == 1) {
        for (double t : seconds)
            writer.sliceList()->addSliceWithPosition(t);
    }
}

// Frame `f`, or the nearest zero crossing to it.
int64_t snapped(VLAudioFile &file, int64_t f, bool zeroCross)
{
    // Two close frames can land on the same crossing, and the callers do not remove duplicates.
    return zeroCross ? file.nearestZeroCross(f) : f;
}

int32_t writePoints(VLAudioFile &audioFile, VLAudioFileWriter &writer, int32_t type, const std::vector<int64_t> &frames)
{
    // Checked before the first label is added, so a refused file leaves the writer's lists as they
    // were. Other types add nothing here and need no room.
    if ((type == 0 || type == 1) && !ZVLabelKinds::writerHoldsMore(writer, frames.size(), 0))
        return kInvalid;
    addPoints(writer, type, frames, double(audioFile.rate()));
    // The labels travel in the writer's lists, so they have to be there before the copy.
    return audioFile.copyToWriter(writer);
}

} // namespace

int32_t ZVLabelKinds::typeForValue(const QVariant &value)
{
    // Both the plain number and the four-character code are understood. The fallback of -1 sends
    // an unreadable value to the default branch; a fallback of 0 would turn it into markers.
    switch (VLValue::toInt64(value, -1)) {
    case 0:
    case VLFourCC("MARK"):
        return 0;
    case 1:
    case VLFourCC("SLIC"):
        return 1;
    case 2:
    case VLFourCC("REGN"):
        return 2;
    case 3:
    case VLFourCC("LOOP"):
        return 3;
    default:
        return -1;
    }
}

bool ZVLabelKinds::writerHoldsMore(const VLAudioFileWriter &writer, uint64_t markers, uint64_t ranges)
{
    // This limit counts the new labels alone and holds for every container, before the AIFF rule
    // is looked at.
    if (markers + ranges > kMaxLabelsPerFile) {
        VL_LOG_WARNING(QStringLiteral("ZVAction"), &writer,
                       QStringLiteral("%1 new labels: more than the %2 an action adds to one file")
                           .arg(markers + ranges)
                           .arg(kMaxLabelsPerFile));
        return false;
    }
    // The identifier limit concerns the two AIFF containers; the others are done here.
    const uint32_t format = writer.format();
    if (format != VLAudioFile::kFormatAIFF && format != VLAudioFile::kFormatAppleLoops)
        return true;
    // Ranges count double, for their two ends. A file with 100 markers, 10 regions and 5 loops
    // that gains 20 regions needs 100 + 2 * (10 + 5 + 20) = 170 identifiers.
    const uint64_t ids = uint64_t(writer.markerList()->count()) + markers +
                         2 * (uint64_t(writer.regionList()->count()) + uint64_t(writer.loopList()->count()) + ranges);
    if (ids <= kAIFFMarkerIDs)
        return true;
    VL_LOG_WARNING(QStringLiteral("ZVAction"), &writer,
                   QStringLiteral("the labels need %1 AIFF marker identifiers, more than the %2 an AIFF file holds")
                       .arg(ids)
                       .arg(kAIFFMarkerIDs));
    return false;
}

QStringList ZVMakeLabelsAction::requiredInstructionKeys() const
{
    // Derived from the full key list, so a key added to a table becomes required unless it is
    // removed here too.
    QStringList keys = allInstructionKeys();
    keys.removeAll(key("zeroCross"));
    return keys;
}

ZVActionParameter ZVMakeLabelsAction::typeParameter()
{
    // A stored code is first turned into its number by typeForValue, so that it can be compared
    // with the four allowed values.
    return ZVActionParameter::integer("type", 0)
        .oneOf({0, 1, 2, 3})
        .readingStored([](const QVariant &v) { return QVariant(ZVLabelKinds::typeForValue(v)); })
        .shownAs(ZVEditorControl::Segmented);
}

namespace {
ZVActionParameter zeroCrossParameter()
{
    return ZVActionParameter::boolean("zeroCross", false).optional();
}
} // namespace

const ZVParameterTable &ZVActionLabelsAtThresholds::parameterTable() const
{
    static const ZVParameterTable table{thresholdParameter("attack"), thresholdParameter("release"),
                                        thresholdParameter("interval"), typeParameter(),
                                        thresholdParameter("zeroCross")};
    return table;
}

const ZVParameterTable &ZVActionLabelsAtDivisions::parameterTable() const
{
    // Beyond the field's limit a document's count is clamped: never allocated for a preview.
    static const ZVParameterTable table{
        ZVActionParameter::integer("divisions", 4).range(2, double(ZVLabelKinds::kMaxPreviewLabels)),
        zeroCrossParameter(), typeParameter()};
    return table;
}

const ZVParameterTable &ZVActionLabelsForTempo::parameterTable() const
{
    static const ZVParameterTable table{
        // 0 is the file's tempo; a typed one under one BPM is still typed, and the range
        // lifts it to 40.
        ZVActionParameter::integer("tempo", 0)
            .range(40, 400)
            .oneOf({0})
            .withUnit("BPM")
            .readingStored([](const QVariant &v) {
                // This parameter is a whole number in which 0 means the file's tempo, so 0.5 cut
                // to 0 would change its meaning. It is raised to 1 instead, and -0.3 becomes -1.
                // NaN holds no tempo and does become 0.
                const double t = VLValue::toDouble(v);
                if (std::isnan(t))
                    return QVariant(0);
                return t != 0.0 && std::fabs(t) < 1.0 ? QVariant(std::copysign(1.0, t)) : v;
            }),
        // Any note value, as the run takes it (a negative one it refuses).
        ZVActionParameter::integer("beat", 4)
            .readingStored([](const QVariant &v) { return QVariant(qint64(noteValue(v))); })
            .shownAs(ZVEditorControl::PopUp),
        zeroCrossParameter(), typeParameter()};
    return table;
}

const ZVParameterTable &ZVActionRemoveLabels::parameterTable() const
{
    // The default of 1 is the bit for markers alone.
    static const ZVParameterTable table{
        // Bits 0-3 only, whatever a number or an array of codes holds.
        ZVActionParameter::integer("types", 1)
            .readingStored([](const QVariant &v) { return QVariant(qint64(maskForTypes(v))); }, true)
            .shownAs(ZVEditorControl::Custom)};
    return table;
}

// ------------------------------------------------------------------------ thresholds

int32_t ZVLabelKinds::checkThresholdInstructions(const ZVActionSettings &settings, const QStringList &keys)
{
    // This must come before the comparisons below, which are false for NaN and would accept it.
    if (ZVActionUnits::hasNonFiniteNumber(settings.instructions(), keys))
        return kInvalid;
    // Zero itself is allowed for all three: a level of 0 dB, or no minimum interval.
    if (settings.real(key("attack")) > 0.0 || settings.real(key("release")) > 0.0 ||
        settings.real(key("interval")) < 0.0)
        return kInvalid;
    return kGoOn;
}

std::vector<VLRange> ZVLabelKinds::thresholdRanges(VLAudioFile &audioFile, const ZVActionSettings &settings)
{
    // The two levels are converted from decibels to linear amplitudes, while the interval goes on
    // as it is, in seconds. The run and the preview both come through here, so they find the same
    // ranges.
    return audioFile.thresholdArrayAtAttackThreshold(ZVActionUnits::linearFromDecibels(settings.real(key("attack"))),
                                                     ZVActionUnits::linearFromDecibels(settings.real(key("release"))),
                                                     settings.real32(key("interval")),
                                                     settings.boolean(key("zeroCross")));
}

int32_t ZVActionLabelsAtThresholds::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    return ZVLabelKinds::checkThresholdInstructions(settings, allInstructionKeys());
}

int32_t ZVActionLabelsAtThresholds::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &,
                                                     const ZVActionSettings &settings, VLAudioFileWriter &writer,
                                                     int32_t)
{
    const int32_t type = int32_t(settings.integer(key("type")));
    const std::vector<VLRange> ranges = ZVLabelKinds::thresholdRanges(audioFile, settings);
    // With nothing found there is nothing to add, so the file passes through without being
    // rewritten.
    if (ranges.empty())
        return kUnchanged;
    const uint64_t n = ranges.size();
    // Markers and slices are counted as points and the other types as ranges, since a range needs
    // two identifiers in an AIFF file.
    if (type >= 0 && !ZVLabelKinds::writerHoldsMore(writer, type < 2 ? n : 0, type < 2 ? 0 : n))
        return kInvalid;
    if (type == 0 || type == 1) {
        // A point label keeps the start of its range; the end is dropped.
        std::vector<int64_t> starts;
        for (const VLRange &r : ranges)
            starts.push_back(int64_t(r.sampleStart()));
        addPoints(writer, type, starts, double(audioFile.rate()));
    } else if (type == 2) {
        // Made before the first region is added, so it sees the regions already in the writer and
        // the new ones do not reuse their identifiers.
        FreeIDs ids(*writer.regionList());
        for (const VLRange &r : ranges)
            writer.regionList()->addRegionWithID(int32_t(ids.take()), r);
    } else if (type == 3) {
        // Loops are numbered from their own list, independently of the regions.
        FreeIDs ids(*writer.loopList());
        for (const VLRange &r : ranges)
            writer.loopList()->addLoopWithID(int32_t(ids.take()), VLLoop::Forward, r);
    }
    return audioFile.copyToWriter(writer);
}

// ------------------------------------------------------------------------ divisions

int32_t ZVActionLabelsAtDivisions::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    if (ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()))
        return kInvalid;
    const int64_t n = settings.integer(key("divisions"));
    // A single division would give nothing but a label at the start of the file.
    if (n <= 1)
        return kInvalid;
    const int32_t type = int32_t(settings.integer(key("type")));
    // The count is the same for every file here, so it can be refused once, before any is opened.
    // Types 2 and 3 make no labels in this action and are not limited.
    if ((type == 0 || type == 1) && uint64_t(n) > ZVLabelKinds::kMaxLabelsPerFile) {
        VL_LOG_WARNING(QStringLiteral("ZVAction"), this,
                       QStringLiteral("%1 divisions: more than the %2 labels an action adds to one file")
                           .arg(n)
                           .arg(ZVLabelKinds::kMaxLabelsPerFile));
        return kInvalid;
    }
    return kGoOn;
}

std::vector<int64_t> ZVActionLabelsAtDivisions::divisionFrames(VLAudioFile &audioFile, int64_t divisions,
                                                               bool zeroCross)
{
    std::vector<int64_t> frames;
    if (divisions <= 0)
        return frames;
    frames.reserve(size_t(divisions));
    // The arithmetic is in single precision and the result is truncated, so changing it to double
    // can move labels. 44100 frames in 4 divisions give 0, 11025, 22050 and 33075; the end of the
    // file gets no label.
    const float count = float(audioFile.frames());
    for (int64_t i = 0; i < divisions; ++i) {
        const float p = count * (float(i) / float(divisions));
        frames.push_back(snapped(audioFile, ZVActionUnits::truncatedFrames(double(p)), zeroCross));
    }
    return frames;
}

int32_t ZVActionLabelsAtDivisions::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &,
                                                    const ZVActionSettings &settings, VLAudioFileWriter &writer,
                                                    int32_t)
{
    const int32_t type = int32_t(settings.integer(key("type")));
    // Regions and loops are not made from divisions: the file is copied with the labels the writer
    // already has.
    if (type != 0 && type != 1)
        return audioFile.copyToWriter(writer);
    return writePoints(audioFile, writer, type,
                       divisionFrames(audioFile, settings.integer(key("divisions")),
                                      settings.boolean(key("zeroCross"))));
}

// ------------------------------------------------------------------------ tempo

int64_t ZVActionLabelsForTempo::noteValue(const QVariant &beat)
{
    // A number that is not one of the codes is its own note value, so 4 stays 4 and 3 means a
    // third of a whole note. A negative one comes back unchanged, for pre-processing to refuse.
    const int64_t v = VLValue::toInt64(beat);
    switch (v) {
    case VLFourCC("WHOL"):
        return 1;
    case VLFourCC("HALF"):
        return 2;
    case VLFourCC("QRTR"):
        return 4;
    case VLFourCC("EIGH"):
        return 8;
    case VLFourCC("SIXT"):
        return 16;
    case VLFourCC("THIR"):
        return 32;
    default:
        return v;
    }
}

int32_t ZVActionLabelsForTempo::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    if (ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()))
        return kInvalid;
    const double tempo = settings.real(key("tempo"));
    // 0 is exempt from the range because it asks for the file's own tempo.
    if (tempo != 0.0 && (tempo < 40.0 || tempo > 400.0))
        return kInvalid;
    if (settings.integer(key("beat")) < 0)
        return kInvalid;
    return kGoOn;
}

double ZVActionLabelsForTempo::stepFrames(double tempo, int64_t noteValue, double rate)
{
    // Answered apart, so that the division below is not made with a zero note value.
    if (noteValue == 0)
        return std::numeric_limits<double>::infinity();
    // 60 / tempo is the length of a quarter note, and noteValue * 0.25 is how many of the wanted
    // notes fit in it. At 120 BPM, note value 8 and 44100 Hz: 0.5 s / 2 * 44100 = 11025 frames.
    // Truncating puts the grid on whole frames.
    return std::trunc(60.0 / tempo / (double(noteValue) * 0.25) * rate);
}

double ZVActionLabelsForTempo::tempoForFile(const VLAudioFile &audioFile, double tempo)
{
    // The order is the priority: the tempo from the settings, the file's own, then the guessed
    // one. Zero, negative and non-finite values are passed over, and a result of 0 tells the
    // caller that there is no tempo.
    for (const double t : {tempo, double(audioFile.tempo()), double(audioFile.tempoGuess())})
        if (t > 0.0 && std::isfinite(t))
            return t;
    return 0.0;
}

std::vector<int64_t> ZVActionLabelsForTempo::gridFrames(VLAudioFile &audioFile, double tempo, int64_t noteValue,
                                                        bool zeroCross)
{
    std::vector<int64_t> frames;
    const double step = stepFrames(tempo, noteValue, double(audioFile.rate()));
    // A step of 0 would keep the loop below from ever ending, as k * step would stay at 0. Written
    // as a negation, the test also catches NaN.
    if (!(step >= 1.0))
        return frames;
    // The end is excluded: 44100 frames with a step of 11025 give 0, 11025, 22050 and 33075, but
    // not 44100.
    const double n = double(audioFile.frames());
    // An endless step (note value 0) has only the label at 0; 0 × infinity is no frame.
    if (std::isinf(step)) {
        if (n > 0.0)
            frames.push_back(snapped(audioFile, 0, zeroCross));
        return frames;
    }
    // Multiples of the step, not a running sum: no drift.
    for (double k = 0.0; k * step < n; k += 1.0)
        frames.push_back(snapped(audioFile, int64_t(k * step), zeroCross));
    return frames;
}

int32_t ZVActionLabelsForTempo::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &,
                                                 const ZVActionSettings &settings, VLAudioFileWriter &writer, int32_t)
{
    const int32_t type = int32_t(settings.integer(key("type")));
    const int64_t note = settings.integer(key("beat"));
    const double tempo = tempoForFile(audioFile, settings.real(key("tempo")));
    // Without a tempo or a rate no grid can be worked out, so the file passes through instead of
    // failing the run.
    if (tempo == 0.0 || audioFile.rate() == 0)
        return kUnchanged;
    const double step = stepFrames(tempo, note, double(audioFile.rate()));
    // gridFrames would answer such a step with an empty list. Here it is reported and refused,
    // whatever the label type.
    if (!(step >= 1.0)) {
        VL_LOG_WARNING(QStringLiteral("ZVAction"), this,
                       QStringLiteral("a grid step under one frame at %1 BPM, note value %2").arg(tempo).arg(note));
        return kInvalid;
    }
    if (type != 0 && type != 1)
        return audioFile.copyToWriter(writer);
    // Counted before a single label is made.
    const double count = std::isinf(step) ? 1.0 : std::ceil(double(audioFile.frames()) / step);
    // 100000 frames with a step of 22050 give 4.53, rounded up to 5 labels, the first at frame 0.
    // The cap at 1e18 keeps the conversion to uint64_t in range, as converting a larger double
    // than the type holds is undefined.
    if (!ZVLabelKinds::writerHoldsMore(writer, uint64_t(std::min(count, 1e18)), 0))
        return kInvalid;
    return writePoints(audioFile, writer, type,
                       gridFrames(audioFile, tempo, note, settings.boolean(key("zeroCross"))));
}

// ------------------------------------------------------------------------ removal

uint32_t ZVActionRemoveLabels::maskForTypes(const QVariant &types)
{
    // A plain number is already a mask, and its bits above the fourth are dropped.
    if (!VLValue::isArray(types))
        return VLValue::toUInt32(types) & 0xF;
    uint32_t mask = 0;
    // The codes are combined, so 'MARK' with 'REGN' gives 1 | 4 = 5. Repeated codes change nothing
    // and unknown ones are ignored.
    for (const QVariant &code : VLValue::toList(types)) {
        switch (VLValue::toInt64(code, -1)) {
        case VLFourCC("MARK"):
            mask |= 1;
            break;
        case VLFourCC("SLIC"):
            mask |= 2;
            break;
        case VLFourCC("REGN"):
            mask |= 4;
            break;
        case VLFourCC("LOOP"):
            mask |= 8;
            break;
        default:
            break;
        }
    }
    return mask;
}

int32_t ZVActionRemoveLabels::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    return ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()) ? kInvalid : kGoOn;
}

int32_t ZVActionRemoveLabels::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                               VLAudioFileWriter &writer, int32_t)
{
    const uint32_t mask = settings.uint32(key("types"));
    // The position in this array is the bit number in the mask, so its order must stay that of
    // maskForTypes.
    VLLabelList *lists[] = {writer.markerList().get(), writer.sliceList().get(), writer.regionList().get(),
                            writer.loopList().get()};
    bool changed = false;
    for (uint32_t bit = 0; bit < 4; ++bit) {
        // An empty list does not count as a change, so a file with none of the chosen labels is
        // not rewritten.
        if (!(mask & (1u << bit)) || lists[bit]->count() == 0)
            continue;
        lists[bit]->removeAllLabels();
        changed = true;
    }
    return changed ? audioFile.copyToWriter(writer) : kUnchanged;
}

// ------------------------------------------------------------------------ editors

namespace {
// A count or tempo as a control holds it: truncated, within int32, NaN 0 (the offsets'
// rule).
int32_t wholeNumber(double value)
{
    return ZVEditorValues::wholeMilliseconds(value);
}
} // namespace

ZVActionParameter ZVThresholdEditing::thresholdParameter(const char *name)
{
    // Any name other than the three tested here ends at the zeroCross box, so a misspelt name does
    // not fail but gives that parameter.
    const QString k = key(name);
    if (k == key("attack"))
        return ZVActionParameter::real("attack", -24.0).withUnit("dB").shownAs(ZVEditorControl::Slider);
    if (k == key("release"))
        return ZVActionParameter::real("release", -36.0).withUnit("dB").shownAs(ZVEditorControl::Slider);
    if (k == key("interval"))
        // Whole milliseconds, as the control keeps them (a negative one stays: the run
        // refuses it).
        return ZVActionParameter::real("interval", 0.1)
            .withUnit("s")
            .shownAs(ZVEditorControl::Slider)
            .readingInEditor([](const QVariant &v) {
                return QVariant(ZVEditorValues::storedMilliseconds(VLValue::toDouble(v)) / 1000.0);
            });
    return ZVActionParameter::boolean("zeroCross", false).optional();
}

double ZVThresholdEditing::attack() const
{
    // The editing part keeps no copy of the parameters: these methods read and write the settings
    // of the action that thresholdAction returns.
    return thresholdAction().settings().real(key("attack"));
}

double ZVThresholdEditing::release() const
{
    return thresholdAction().settings().real(key("release"));
}

int32_t ZVThresholdEditing::intervalMilliseconds() const
{
    return ZVEditorValues::storedMilliseconds(thresholdAction().settings().real(key("interval")));
}

bool ZVThresholdEditing::zeroCross() const
{
    return thresholdAction().settings().boolean(key("zeroCross"));
}

void ZVThresholdEditing::changeAttack(double sliderValue)
{
    // The slider moves in steps through halfDecibelStep, while a typed level goes through
    // typedLevel.
    thresholdAction().setParameter(key("attack"), ZVEditorValues::halfDecibelStep(sliderValue));
}

void ZVThresholdEditing::changeRelease(double sliderValue)
{
    thresholdAction().setParameter(key("release"), ZVEditorValues::halfDecibelStep(sliderValue));
}

void ZVThresholdEditing::setAttackText(double dB)
{
    thresholdAction().setParameter(key("attack"), ZVEditorValues::typedLevel(dB));
}

void ZVThresholdEditing::setReleaseText(double dB)
{
    thresholdAction().setParameter(key("release"), ZVEditorValues::typedLevel(dB));
}

void ZVThresholdEditing::changeInterval(double milliseconds)
{
    // The control works in milliseconds and the setting in seconds: 250 is stored as 0.25, and -5
    // is raised to 0. The divisor is a double, since whole-number division would lose the
    // fraction.
    thresholdAction().setParameter(key("interval"),
                                   std::max(0, ZVEditorValues::wholeMilliseconds(milliseconds)) / 1000.0);
}

void ZVThresholdEditing::changeZeroCross(bool on)
{
    thresholdAction().setParameter(key("zeroCross"), on);
}

std::optional<std::vector<VLRange>> ZVThresholdEditing::thresholdPreview(VLAudioFile &audioFile,
                                                                        const QString &pattern)
{
    // The values come from the getters, as the controls show them, and settingsFor then reads them
    // into the settings that the search uses.
    const QVariantMap instructions{{key("attack"), attack()},
                                   {key("release"), release()},
                                   {key("interval"), intervalMilliseconds() / 1000.0},
                                   {key("zeroCross"), zeroCross()}};
    const ZVActionSettings asRun = thresholdAction().settingsFor(instructions);
    // Levels the run would refuse show no ranges.
    if (ZVLabelKinds::checkThresholdInstructions(asRun, instructions.keys()) != kGoOn) {
        // The old count is cleared, as it no longer fits the levels. An empty vector, unlike
        // nullopt, tells the caller that the answer is known and holds no ranges.
        m_infoText.clear();
        return std::vector<VLRange>();
    }
    const std::optional<QVariantList> result = m_preview.resultFor(
        audioFile, {instructions},
        [asRun](VLAudioFile &copy) {
            // The search uses the file it is handed and its own copy of the settings, so a later
            // change in the editor does not affect it. The ranges become variants because the
            // result is a QVariantList.
            QVariantList ranges;
            for (const VLRange &r : ZVLabelKinds::thresholdRanges(copy, asRun))
                // A stretch that snapping emptied makes nothing.
                if (r.sampleLength() > 0)
                    ranges.append(r.toVariant());
            return ranges;
        },
        [this] { thresholdsDidChange(); });
    // No result to show at this point: the info text is left as it is, and the completion callback
    // above reports through thresholdsDidChange.
    if (!result)
        return std::nullopt;
    std::vector<VLRange> ranges;
    for (const QVariant &v : *result) {
        VLRange r;
        // An entry that does not convert back to a range is skipped.
        if (VLRange::fromVariant(v, &r))
            ranges.push_back(r);
    }
    // Counted after the emptied stretches were dropped, so the number agrees with the ranges
    // returned.
    m_infoText = ZVEditorText::countText(pattern, qint64(ranges.size()));
    return ranges;
}

int32_t ZVMakeLabelsAction::labelType() const
{
    return int32_t(settings().integer(key("type")));
}

void ZVMakeLabelsAction::changeType(int32_t type)
{
    setParameter(key("type"), type);
}

void ZVActionLabelsAtThresholds::updatePreview()
{
    // Cleared before the base class refreshes the preview, so that a count from earlier settings
    // does not remain when no new one arrives.
    clearInfoText();
    ZVAction::updatePreview();
}

void ZVActionLabelsAtThresholds::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    const auto ranges = thresholdPreview(audioFile, QStringLiteral("%d label%@ will be created"));
    // Without a result not even the label type is appended, so the preview stays empty.
    if (!ranges)
        return;
    for (const VLRange &r : *ranges)
        appendPreviewValue(r.toVariant());
    // The type follows the ranges as the last value, and is there even when the list of ranges is
    // empty.
    appendPreviewValue(labelType());
}

int32_t ZVActionLabelsAtDivisions::divisions() const
{
    return int32_t(settings().integer(key("divisions")));
}

bool ZVActionLabelsAtDivisions::zeroCross() const
{
    return settings().boolean(key("zeroCross"));
}

void ZVActionLabelsAtDivisions::changeDivisions(double divisions)
{
    setParameter(key("divisions"), divisions);
}

void ZVActionLabelsAtDivisions::changeZeroCross(bool on)
{
    setParameter(key("zeroCross"), on);
}

void ZVActionLabelsAtDivisions::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    // The positions below are divided by the rate.
    if (audioFile.rate() == 0)
        return;
    for (const int64_t f : divisionFrames(audioFile, divisions(), zeroCross()))
        appendPreviewValue(double(f) / double(audioFile.rate()));
    // As in the threshold preview, the label type closes the list, after the positions in seconds.
    appendPreviewValue(labelType());
}

int32_t ZVActionLabelsForTempo::beat() const
{
    // The setting is a 64-bit number, so it is brought within int32_t here and not simply cut.
    return wholeNumber(double(settings().integer(key("beat"))));
}

int32_t ZVActionLabelsForTempo::tempoType() const
{
    // Tag 1 is a typed tempo and tag 0 the file's own, which the setting expresses as 0.
    return settings().integer(key("tempo")) != 0 ? 1 : 0;
}

double ZVActionLabelsForTempo::tempoValue() const
{
    const int64_t tempo = settings().integer(key("tempo"));
    // While the file's tempo is chosen the setting holds 0, so the remembered value is shown
    // instead.
    return tempo != 0 ? double(tempo) : m_typedTempo;
}

bool ZVActionLabelsForTempo::zeroCross() const
{
    return settings().boolean(key("zeroCross"));
}

void ZVActionLabelsForTempo::changeBeat(int32_t noteValue)
{
    setParameter(key("beat"), noteValue);
}

void ZVActionLabelsForTempo::changeTempoType(int32_t tag)
{
    if (tag == 1) {
        setParameter(key("tempo"), m_typedTempo);
        return;
    }
    // The typed tempo must be saved before the setting becomes 0, since tempoValue reads that
    // setting. With 128 typed, switching to the file's tempo and back restores 128.
    m_typedTempo = tempoValue();
    setParameter(key("tempo"), 0);
}

void ZVActionLabelsForTempo::changeTempo(double tempo)
{
    // 0 and NaN are not remembered, so switching back to a typed tempo still has a usable one. The
    // remembered value is clamped, 500 to 400, while the setting is given the number as typed.
    if (tempo != 0.0 && !std::isnan(tempo))
        m_typedTempo = std::clamp(tempo, 40.0, 400.0);
    setParameter(key("tempo"), tempo);
}

void ZVActionLabelsForTempo::changeZeroCross(bool on)
{
    setParameter(key("zeroCross"), on);
}

void ZVActionLabelsForTempo::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    const double tempo = tempoForFile(audioFile, double(settings().integer(key("tempo"))));
    const int32_t note = beat();
    // A negative note value is refused by the run: nothing to show.
    if (tempo <= 0.0 || audioFile.rate() == 0 || note < 0)
        return;
    // Counted before a single label is made: a grid finer than the preview shows is not
    // allocated on the main thread.
    const double step = stepFrames(tempo, note, double(audioFile.rate()));
    const double count = std::ceil(double(audioFile.frames()) / step);
    // A step under one frame skips the warning, and gridFrames then returns no labels. An endless
    // step is let through too, because it makes one label at most.
    if (step >= 1.0 && !std::isinf(step) && count > double(ZVLabelKinds::kMaxPreviewLabels)) {
        VL_LOG_WARNING(QStringLiteral("ZVAction"), this,
                       QStringLiteral("no preview: %1 BPM, note value %2 makes more than %3 labels")
                           .arg(tempo)
                           .arg(note)
                           .arg(ZVLabelKinds::kMaxPreviewLabels));
        return;
    }
    for (const int64_t f : gridFrames(audioFile, tempo, note, zeroCross()))
        appendPreviewValue(double(f) / double(audioFile.rate()));
    appendPreviewValue(labelType());
}

bool ZVActionRemoveLabels::isTypeOn(int32_t tag) const
{
    // The tag is tested before the shift, because shifting by a negative amount or by the full
    // width of the type is undefined.
    return tag >= 0 && tag < 4 && (uint64_t(settings().integer(key("types"))) >> tag) & 1u;
}

void ZVActionRemoveLabels::changeTypeOn(int32_t tag, bool on)
{
    if (tag < 0 || tag > 3)
        return;
    // The other bits are kept: from 5, switching tag 1 on gives 7, and switching tag 0 off gives
    // 4.
    const uint32_t mask = uint32_t(settings().integer(key("types")));
    setParameter(key("types"), qint64(on ? (mask | (1u << tag)) : (mask & ~(1u << tag))));
}

void ZVLabelActionsRegister()
{
    // ZVMakeLabelsAction is not registered itself: it supplies the label type and the list of
    // required keys to actions built on it.
    ZVAction::registerClass<ZVActionLabelsAtThresholds>();
    ZVAction::registerClass<ZVActionLabelsAtDivisions>();
    ZVAction::registerClass<ZVActionLabelsForTempo>();
    ZVAction::registerClass<ZVActionRemoveLabels>();
}
