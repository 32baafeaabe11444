/*
 * Splits an audio file into several new files by channel, by label or by level threshold. For
 * labels and thresholds, numberOfNewEntriesForVelmora works out the frame spans, keeps them in a
 * member and returns how many there are; processAudioFile then only looks up its index and copies
 * that span. The count must therefore run first on the same file, and the next count replaces the
 * spans. The channel split keeps no such state, as its index is the channel. The label preview
 * follows a separate path that leaves the file's lists and the stored spans alone.
 */
#include "ZVExtractActions.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLLabel.h"
#include "VLValue.h"
#include "ZVActionUnits.h"
#include "ZVLabelActions.h"

#include <algorithm>
#include <cmath>

using namespace ZVActionResult;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// frame(t) as VLRange rounds it, 64-bit and unclamped, so that a label past the end stays
// past it.
int64_t frameOf(double seconds, double rate)
{
    // Rounding comes before truncation, so the nearest frame wins: 0.5 s at 11025 Hz is 5512.5 and
    // becomes 5513, while the preview's plain truncation gives 5512.
    return ZVActionUnits::truncatedFrames(std::round(seconds * rate));
}

// The answer is not limited here; each caller clamps it to the range from 0 to the file's frame
// count.
int64_t nearestCrossing(VLAudioFile &file, int64_t frame)
{
    return file.nearestZeroCross(frame);
}

VLRange spanRange(int64_t first, int64_t end, double rate)
{
    // The caller must pass 0 <= first <= end, with both inside the file. The values are narrowed
    // to unsigned 32 bits, so a reversed pair would wrap round to a huge length.
    return VLRange::rangeWithSampleStart(uint32_t(first), uint32_t(end - first), rate);
}

// -3 for a segment that is the whole file, else the copy.
int32_t copySegment(VLAudioFile &audioFile, const VLRange &segment, VLAudioFileWriter &writer)
{
    // Only a region or loop can reach this case: segmentsOfFile returns no marker or slice
    // segments unless an edge lies strictly inside the file, so each of those is shorter than the
    // file.
    if (segment.sampleStart() == 0 && segment.sampleEnd() >= audioFile.frames())
        return kUnchanged;
    return audioFile.copyRange(segment, writer);
}

} // namespace

// ------------------------------------------------------------------------ channels

int32_t ZVActionExtractChannels::numberOfNewEntriesForVelmora(VLAudioFile &audioFile, const ZVFileEntry &,
                                                              const ZVActionSettings &)
{
    // The limit is applied while the number is still unsigned, so a very large channel count
    // cannot turn negative in the cast.
    return int32_t(std::min<uint32_t>(audioFile.numberOfChannels(), INT32_MAX));
}

int32_t ZVActionExtractChannels::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &,
                                                  VLAudioFileWriter &writer, int32_t index)
{
    if (audioFile.numberOfChannels() < 2)
        return kUnchanged;
    // The entry index doubles as the channel number, so it has to stay below the count returned
    // above.
    return audioFile.copyChannels({uint32_t(index)}, writer);
}

// ------------------------------------------------------------------------ labels

const ZVParameterTable &ZVActionExtractLabels::parameterTable() const
{
    // Built once on the first call and then shared by all instances. A stored label type passes
    // through typeForValue, so both a tag and its code end up as one of 0 to 3.
    static const ZVParameterTable table{
        ZVActionParameter::integer("labelType", 0)
            .oneOf({0, 1, 2, 3})
            .readingStored([](const QVariant &v) { return QVariant(ZVLabelKinds::typeForValue(v)); })
            .shownAs(ZVEditorControl::Segmented),
        ZVActionParameter::boolean("zeroCross", false).optional()};
    return table;
}

int32_t ZVActionExtractLabels::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    // A NaN or infinite number under one of the action's keys stops the run here, before any
    // position is computed with it.
    return ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()) ? kInvalid : kGoOn;
}

std::vector<VLRange> ZVActionExtractLabels::segmentsOfFile(VLAudioFile &audioFile, int32_t labelType, bool zeroCross)
{
    std::vector<VLRange> segments;
    const double rate = double(audioFile.rate());
    const int64_t n = audioFile.frames();
    if (rate <= 0.0 || n == 0)
        return segments;
    if (labelType == 0 || labelType == 1) {
        VLLabelList &list = labelType == 0 ? static_cast<VLLabelList &>(*audioFile.markerList())
                                           : static_cast<VLLabelList &>(*audioFile.sliceList());
        list.removeDuplicates();
        // Labels at or past either end cut nothing off.
        VLLabelArray outside;
        // Labels to drop are gathered first and removed in a second loop, because removing them
        // here would change the list while it is being walked.
        for (const auto &label : list.list()) {
            const int64_t f = frameOf(label->position(), rate);
            // Written as a negated comparison so that a NaN position is dropped too. The frame
            // test also catches positions that round to the start: 0.00001 s at 44100 Hz is 0.441,
            // which is frame 0.
            if (!(label->position() > 0.0) || f <= 0 || f >= n)
                outside.push_back(label);
        }
        for (const auto &label : outside)
            list.removeLabel(label.get());
        std::vector<int64_t> edges{0};
        for (const auto &label : list.list())
            edges.push_back(frameOf(label->position(), rate));
        // Each remaining label lies above frame 0, so after sorting the file's start is at index 0
        // and the snapping loop, which begins at 1, leaves it in place. The file's end is appended
        // only after that loop, so it is never moved either.
        std::sort(edges.begin(), edges.end());
        if (zeroCross)
            for (size_t i = 1; i < edges.size(); ++i)
                edges[i] = std::clamp<int64_t>(nearestCrossing(audioFile, edges[i]), 0, n);
        // Markers at one frame, or snapped onto one crossing, are one edge.
        edges.push_back(n);
        // Snapping can change the order or push an edge onto the file's start or end, and
        // std::unique merges only neighbours, so a second sort is needed. With 1000 frames,
        // markers at 300 and 310 that both snap to 304 leave the edges 0, 304, 1000 and thus two
        // segments.
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        if (edges.size() <= 2)
            return segments; // no marker inside the file: nothing to split
        // Each segment starts at the frame where the one before ends, so together they cover the
        // file without gaps. Markers at 300 and 700 in 1000 frames give 0-300, 300-700 and
        // 700-1000.
        for (size_t i = 1; i < edges.size(); ++i)
            segments.push_back(spanRange(edges[i - 1], edges[i], rate));
        return segments;
    }
    if (labelType == 2 || labelType == 3) {
        VLLabelList &list = labelType == 2 ? static_cast<VLLabelList &>(*audioFile.regionList())
                                           : static_cast<VLLabelList &>(*audioFile.loopList());
        list.removeDuplicates();
        for (const auto &label : list.list()) {
            // A label that is no range has no end to cut at, so it is skipped.
            const auto *range = dynamic_cast<const VLRangeLabel *>(label.get());
            if (!range)
                continue;
            int64_t first = frameOf(range->start(), rate), end = frameOf(range->end(), rate);
            if (zeroCross) {
                // Only edges strictly inside the file are snapped; the others keep their value and
                // are clamped below. In 1000 frames, a region from 900 to 1200 may have its start
                // moved, but its end simply becomes 1000.
                first = first > 0 && first < n ? nearestCrossing(audioFile, first) : first;
                end = end > 0 && end < n ? nearestCrossing(audioFile, end) : end;
            }
            first = std::clamp<int64_t>(first, 0, n);
            end = std::clamp<int64_t>(end, 0, n);
            // Clamping makes a region wholly past the end empty, for example 1100-1200 becomes
            // 1000-1000, and it is dropped here along with reversed ones. Regions are handled one
            // by one, so overlapping regions give files that share audio.
            if (end > first)
                segments.push_back(spanRange(first, end, rate));
        }
    }
    return segments;
}

int32_t ZVActionExtractLabels::numberOfNewEntriesForVelmora(VLAudioFile &audioFile, const ZVFileEntry &,
                                                            const ZVActionSettings &settings)
{
    // Replaces the spans of the previous source; processAudioFile depends on them until the next
    // count.
    m_segments = segmentsOfFile(audioFile, int32_t(settings.integer(key("labelType"))),
                                settings.boolean(key("zeroCross")));
    return int32_t(std::min<size_t>(m_segments.size(), INT32_MAX));
}

int32_t ZVActionExtractLabels::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &,
                                                VLAudioFileWriter &writer, int32_t index)
{
    if (index < 0 || size_t(index) >= m_segments.size())
        return kInvalid;
    return copySegment(audioFile, m_segments[size_t(index)], writer);
}

// ------------------------------------------------------------------------ thresholds

const ZVParameterTable &ZVActionExtractThresholds::parameterTable() const
{
    static const ZVParameterTable table{thresholdParameter("attack"), thresholdParameter("release"),
                                        thresholdParameter("interval"), thresholdParameter("zeroCross")};
    return table;
}

int32_t ZVActionExtractThresholds::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    return ZVLabelKinds::checkThresholdInstructions(settings, allInstructionKeys());
}

int32_t ZVActionExtractThresholds::numberOfNewEntriesForVelmora(VLAudioFile &audioFile, const ZVFileEntry &,
                                                                const ZVActionSettings &settings)
{
    // Empty ranges must leave the array before its size is returned, so that each index below the
    // count finds a range with frames in it.
    m_extractArray = ZVLabelKinds::thresholdRanges(audioFile, settings);
    // A stretch that snapping emptied has nothing to extract.
    std::erase_if(m_extractArray, [](const VLRange &r) { return r.sampleLength() == 0; });
    return int32_t(std::min<size_t>(m_extractArray.size(), INT32_MAX));
}

int32_t ZVActionExtractThresholds::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &,
                                                    VLAudioFileWriter &writer, int32_t index)
{
    if (index < 0 || size_t(index) >= m_extractArray.size())
        return kInvalid;
    // The range goes straight to copyRange, without the whole-file check that copySegment makes
    // for labels.
    return audioFile.copyRange(m_extractArray[size_t(index)], writer);
}

// ------------------------------------------------------------------------ editors

int32_t ZVActionExtractLabels::labelType() const
{
    return int32_t(settings().integer(key("labelType")));
}

bool ZVActionExtractLabels::zeroCross() const
{
    return settings().boolean(key("zeroCross"));
}

void ZVActionExtractLabels::changeType(int32_t type)
{
    setParameter(key("labelType"), type);
}

void ZVActionExtractLabels::changeZeroCross(bool on)
{
    setParameter(key("zeroCross"), on);
}

// Takes the labels in list order without sorting, merging or dropping them, so the ranges can
// differ from the files a run makes. Two markers at the same position show an empty range here but
// form a single edge in segmentsOfFile.
std::vector<VLRange> ZVActionExtractLabels::previewSegments(VLAudioFile &audioFile, int32_t labelType, bool zeroCross)
{
    std::vector<VLRange> segments;
    const double rate = double(audioFile.rate());
    const int64_t n = audioFile.frames();
    if (rate <= 0.0)
        return segments;
    // A position as the frame it starts (the time truncated), snapped when asked; the
    // file's own edges stay.
    auto edge = [&](double seconds) {
        const int64_t f = std::clamp<int64_t>(ZVActionUnits::truncatedFrames(seconds * rate), 0, n);
        return zeroCross && f > 0 && f < n ? std::clamp<int64_t>(nearestCrossing(audioFile, f), 0, n) : f;
    };
    if (labelType == 0 || labelType == 1) {
        const VLLabelList &list = labelType == 0 ? static_cast<const VLLabelList &>(*audioFile.markerList())
                                                 : static_cast<const VLLabelList &>(*audioFile.sliceList());
        // Each marker closes the range opened by the one before it. Markers at 1 s and 3 s in a 4
        // s file give 0-1 and 1-3, and the range added after the loop gives 3-4.
        int64_t previous = 0;
        for (const auto &label : list.list()) {
            const int64_t f = edge(label->position());
            segments.push_back(VLRange::rangeWithStart(double(previous) / rate, double(f) / rate, rate));
            previous = f;
        }
        // Added even when the list is empty, so a file without markers previews as one range over
        // its full length, although a run would extract nothing from it.
        segments.push_back(VLRange::rangeWithStart(double(previous) / rate, double(n) / rate, rate));
    } else if (labelType == 2 || labelType == 3) {
        const VLLabelList &list = labelType == 2 ? static_cast<const VLLabelList &>(*audioFile.regionList())
                                                 : static_cast<const VLLabelList &>(*audioFile.loopList());
        for (const auto &label : list.list())
            if (const auto *range = dynamic_cast<const VLRangeLabel *>(label.get()))
                segments.push_back(VLRange::rangeWithStart(double(edge(range->start())) / rate,
                                                         double(edge(range->end())) / rate, rate));
    }
    return segments;
}

void ZVActionExtractLabels::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    for (const VLRange &r : previewSegments(audioFile, labelType(), zeroCross()))
        appendPreviewValue(r.toVariant());
}

void ZVActionExtractThresholds::updatePreview()
{
    // Cleared before the base class runs, so that text set during the update is not wiped again.
    clearInfoText();
    ZVAction::updatePreview();
}

void ZVActionExtractThresholds::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    // The result can come back without ranges, and then nothing is added to the preview.
    const auto ranges = thresholdPreview(audioFile, QStringLiteral("%d file%@ will be extracted"));
    if (ranges)
        for (const VLRange &r : *ranges)
            appendPreviewValue(r.toVariant());
}

void ZVExtractActionsRegister()
{
    ZVAction::registerClass<ZVActionExtractChannels>();
    ZVAction::registerClass<ZVActionExtractLabels>();
    ZVAction::registerClass<ZVActionExtractThresholds>();
}
