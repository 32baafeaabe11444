/*
 * Checks and applies the edits that change how long an audio file is: silence added at the edges,
 * a cut down to a length, or a span kept or removed. The preProcess methods refuse bad settings
 * before the files are handled; processAudioFile then turns seconds into frames or a range and
 * answers kUnchanged when there is nothing to do. Pad and Extend meet in writePadded, which does
 * its own block loop, while the rest hand a range to the audio file's copy calls. Shorten's run
 * and preview share keptRange, so both work from the same cut. The editor methods at the end read
 * and store the settings that these steps use.
 */
#include "ZVLengthActions.h"

#include "VLApplicationLog.h"
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLContainerTraits.h"
#include "VLValue.h"
#include "ZVActionUnits.h"
#include "ZVEditorValues.h"

#include <algorithm>
#include <cmath>

using namespace ZVActionResult;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Serves as both the capacity of the one buffer in writePadded and the most frames written at a
// time, so it also sets how often progress is reported and a stop is noticed.
constexpr uint32_t kBlockFrames = 30720;
// Room left for the headers, labels and chunks beside the samples.
constexpr qint64 kHeaderRoom = 1 << 20;

bool edgeIsValid(const ZVActionSettings &settings)
{
    // Both ends are allowed. A NaN fails both comparisons and is therefore refused here too.
    const double edge = settings.real(key("edge"));
    return edge >= 0.0 && edge <= 1.0;
}

// Whether a result of `frames` frames fits the 32-bit frame count and the writer's
// container; logs which limit it passes.
bool resultFits(const VLAudioFileWriter &writer, uint64_t frames)
{
    // Stays empty while the result fits; any text in it is both the verdict and the wording for
    // the log.
    QString limit;
    // This test comes first so that the byte count below starts from at most 32 bits of frames and
    // has room to multiply in 64 bits.
    if (frames > UINT32_MAX) {
        limit = QStringLiteral("4,294,967,295 frames");
    } else if (const VLContainerTraits *row = VLContainerTraits::forFormat(writer.format());
               row && row->hasSizeField()) {
        // An interleaved file holds every channel, otherwise each file holds one, so only the
        // interleaved case multiplies by the channel count.
        const uint64_t perFile = writer.isInterleaved() ? uint64_t(std::max(writer.channels(), 1)) : 1;
        // For example, 10,000,000 interleaved stereo frames at 3 bytes a sample make 60,000,000
        // bytes, and 61,048,576 once the header room is added.
        const uint64_t bytes = frames * perFile * writer.bytesPerSample();
        if (bytes + uint64_t(kHeaderRoom) > uint64_t(row->largestFile))
            limit = QStringLiteral("%1 bytes").arg(row->largestFile);
    }
    if (limit.isEmpty())
        return true;
    VL_LOG_WARNING(QStringLiteral("ZVAction"), &writer,
                   QStringLiteral("a result of %1 frames would pass the limit of %2").arg(frames).arg(limit));
    return false;
}

// Silence, the file, silence, in blocks; every label stays where the source has it. The
// run's answer after the block in progress stops the writing; the writer is ended
// either way, and a stopped result is deleted by the loop.
int32_t writePadded(VLAudioFile &audioFile, VLAudioFileWriter &writer, uint64_t before, uint64_t after)
{
    const uint64_t n = audioFile.frames();
    const uint64_t total = before + n + after;
    // Tested before beginWrite, so a refused result has written nothing.
    if (!resultFits(writer, total))
        return kInvalid;
    if (!writer.beginWrite())
        return kModalError;
    VLProgressDelegate *progress = audioFile.progressDelegate();
    if (progress)
        progress->reset();
    const uint32_t channels = uint32_t(std::max(writer.channels(), 1));
    const auto block = VLNativeAudioBuffer::createWithChannels(channels, kBlockFrames);
    // Writing has already begun here, so the writer must be ended before leaving.
    if (!block) {
        writer.endWrite();
        return kModalError;
    }
    int32_t code = kGoOn;
    uint64_t written = 0;
    // Counts the frames just written and tells the loops whether to go on. A failed writer returns
    // false but leaves `code` at kGoOn, so the answer then comes from endWrite; a stop from the
    // run is kept in `code`.
    const auto report = [&](uint64_t frames) {
        written += frames;
        if (writer.hasFailed())
            return false;
        code = progress ? progress->update(float(double(written) / double(total))) : kGoOn;
        return code == kGoOn;
    };
    // Writes `frames` of silence in blocks: 70,000 frames go out as 30,720, 30,720 and 8,560. Zero
    // frames write nothing and count as success. The block is shared with the audio loop, so it is
    // cleared before it is used as silence.
    const auto silence = [&](uint64_t frames) {
        for (uint64_t done = 0; done < frames;) {
            const uint32_t count = uint32_t(std::min<uint64_t>(kBlockFrames, frames - done));
            block->clear();
            writer.writeBuffer(*block, {0, count});
            done += count;
            if (!report(count))
                return false;
        }
        return true;
    };
    bool going = silence(before);
    for (uint64_t at = 0; going && at < n;) {
        block->clear();
        // The last block is usually short: with 40,000 frames in the file, the second pass asks
        // for 9,280. The count read is capped to the same number, so nothing past the file's end
        // is written.
        const uint32_t wanted = uint32_t(std::min<uint64_t>(kBlockFrames, n - at));
        const uint32_t got = std::min(audioFile.readSamplesToBuffer(*block, int64_t(at)), wanted);
        // A read that ends early would shift the rest: the result is refused.
        if (got == 0) {
            code = kModalError;
            going = false;
            break;
        }
        // Moves on by what was read, not by what was wanted, so a short read that is not empty
        // continues at the next unread frame.
        writer.writeBuffer(*block, {0, got});
        at += got;
        going = report(got);
    }
    // The return value is not needed: a stop during this silence is already in `code`.
    if (going)
        silence(after);
    // Reached from complete, stopped and failed writes alike. A stop or a failed read takes
    // precedence over the result of ending the writer.
    const bool ended = writer.endWrite();
    if (code != kGoOn)
        return code;
    return ended ? kGoOn : kModalError;
}

} // namespace

// ------------------------------------------------------------------------ pad

const ZVParameterTable &ZVActionPad::parameterTable() const
{
    static const ZVParameterTable table{
        ZVActionParameter::real("startFor", 0.0).withUnit("s").shownAs(ZVEditorControl::Slider).optional(),
        // A run without one pads nothing at the end.
        ZVActionParameter::real("endFor", 1.0)
            .withUnit("s")
            .shownAs(ZVEditorControl::Slider)
            .optional()
            .whenAbsentInRuns(0.0)};
    return table;
}

int32_t ZVActionPad::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    // Only NaN and infinite numbers are refused. Negative amounts pass, because processAudioFile
    // raises them to 0.
    return ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()) ? kInvalid : kGoOn;
}

int32_t ZVActionPad::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                      VLAudioFileWriter &writer, int32_t)
{
    // At 48,000 Hz a "startFor" of -1 and an "endFor" of 0.5 give 0 frames before and 24,000
    // after. The clamp also keeps a negative count from turning into a huge one in the unsigned
    // arguments of writePadded.
    const double rate = double(audioFile.rate());
    // A negative amount writes nothing on its side.
    const int64_t before =
        std::max<int64_t>(ZVActionUnits::framesFromSeconds(settings.real(key("startFor")), rate), 0);
    const int64_t after = std::max<int64_t>(ZVActionUnits::framesFromSeconds(settings.real(key("endFor")), rate), 0);
    if (before == 0 && after == 0)
        return kUnchanged;
    return writePadded(audioFile, writer, uint64_t(before), uint64_t(after));
}

// ------------------------------------------------------------------------ extend

ZVParameterTable ZVLengthTargetAction::lengthTable(std::initializer_list<ZVActionParameter> more)
{
    // Shared rows come first and the caller's follow, so "zeroCross" comes after "edge" in
    // Shorten's table.
    std::vector<ZVActionParameter> rows{
        ZVActionParameter::real("length", 1.0).withUnit("s"),
        ZVActionParameter::real("edge", 0.5).shownAs(ZVEditorControl::Slider).optional()};
    rows.insert(rows.end(), more);
    return ZVParameterTable(std::move(rows));
}

const ZVParameterTable &ZVActionExtend::parameterTable() const
{
    static const ZVParameterTable table = lengthTable();
    return table;
}

int32_t ZVActionExtend::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    if (ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()))
        return kInvalid;
    // A negative "length" is not refused here: its target is no longer than the file, which
    // processAudioFile answers with kUnchanged.
    return edgeIsValid(settings) ? kGoOn : kInvalid;
}

int32_t ZVActionExtend::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                         VLAudioFileWriter &writer, int32_t)
{
    const int64_t n = audioFile.frames();
    const int64_t target = ZVActionUnits::framesFromSeconds(settings.real(key("length")), double(audioFile.rate()));
    // Past this point target - n is at least 1, so the shares below cannot be negative.
    if (target <= n)
        return kUnchanged;
    // Checks the length that was asked for before it is split; writePadded checks the sum of the
    // parts it will really write.
    if (!resultFits(writer, uint64_t(target)))
        return kInvalid;
    // With 8 extra frames and an edge of 0.25, 6 go before and 2 after. With 7 and 0.5, each side
    // is 3.5 truncated to 3, and the seventh frame is dropped.
    const float extra = float(target - n);
    const float edge = float(settings.real(key("edge")));
    const uint64_t before = uint64_t(std::trunc((1.0f - edge) * extra));
    const uint64_t after = uint64_t(std::trunc(edge * extra));
    return writePadded(audioFile, writer, before, after);
}

// ------------------------------------------------------------------------ shorten

const ZVParameterTable &ZVActionShorten::parameterTable() const
{
    static const ZVParameterTable table = lengthTable({ZVActionParameter::boolean("zeroCross", false).optional()});
    return table;
}

int32_t ZVActionShorten::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    if (ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()))
        return kInvalid;
    // Without this, keptRange would cut more than the file holds and put the start after the end.
    // A length of 0 is allowed and leads to the empty result.
    if (settings.real(key("length")) < 0.0)
        return kInvalid;
    return edgeIsValid(settings) ? kGoOn : kInvalid;
}

// Splits the removed time between the two ends. For a 10 s file, a length of 4 and an edge of
// 0.25, the cut is 6: the start moves to 4.5 and the end to 8.5. A length above the file's gives a
// negative cut and bounds outside the file; the run returns before that, the preview does not.
VLRange ZVActionShorten::keptRange(VLAudioFile &audioFile, double length, double edge, bool zeroCross)
{
    VLRange r = audioFile.range();
    const double cut = r.length() - length;
    const double start = (1.0 - edge) * cut;
    const double end = r.length() - edge * cut;
    r.setEnd(end);
    r.setStart(start);
    if (zeroCross) {
        // Both crossings are looked up from the unmoved cuts before either bound changes. The kept
        // span can come out longer than the length asked for.
        const double first = audioFile.positionOfZeroCrossingBefore(r.start());
        const double last = audioFile.positionOfZeroCrossingAfter(r.end());
        r.setEnd(last);
        r.setStart(first);
    }
    return r;
}

int32_t ZVActionShorten::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                          VLAudioFileWriter &writer, int32_t)
{
    const double length = settings.real(key("length"));
    if (length >= audioFile.length())
        return kUnchanged;
    const VLRange r = keptRange(audioFile, length, settings.real(key("edge")), settings.boolean(key("zeroCross")));
    if (r.sampleLength() > 0)
        return audioFile.copyRange(r, writer);
    // The empty file asked for: the copy refuses an empty span, so it is written here,
    // with the labels that lie at the cut.
    for (VLLabelList *list :
         {static_cast<VLLabelList *>(writer.markerList().get()), static_cast<VLLabelList *>(writer.sliceList().get()),
          static_cast<VLLabelList *>(writer.regionList().get()), static_cast<VLLabelList *>(writer.loopList().get())}) {
        // Cropping compares labels with the range in source time, so it must come before the
        // shift. A label exactly at a cut of 3 s then lands at 0.
        list->cropRange(r);
        list->shift(-r.start());
    }
    // Beginning and ending with no block between them makes the file of zero frames. The writer is
    // ended only if it could begin.
    if (!writer.beginWrite() || !writer.endWrite())
        return kModalError;
    return kGoOn;
}

// ------------------------------------------------------------------------ crop and snip

int32_t ZVRangeCutAction::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    if (ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()))
        return kInvalid;
    // Equal values pass and reach the file as an empty span, where Crop and Snip differ.
    return settings.real(key("start")) > settings.real(key("end")) ? kInvalid : kGoOn;
}

int32_t ZVRangeCutAction::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                           VLAudioFileWriter &writer, int32_t)
{
    VLRange r = VLRange::rangeWithStart(settings.real(key("start")), settings.real(key("end")),
                                        double(audioFile.rate()));
    // The span is limited to the file first, so the tests below see only what can really be cut.
    r.chokeToRange(audioFile.range());
    // This holds for Snip as well: a span over the whole file leaves it as it is instead of
    // emptying it.
    if (r.sampleStart() == 0 && r.sampleEnd() >= audioFile.frames())
        return kUnchanged;
    return r.sampleLength() == 0 ? cutEmpty(audioFile, writer) : cut(audioFile, r, writer);
}

int32_t ZVActionCrop::cutEmpty(VLAudioFile &, VLAudioFileWriter &)
{
    // Nothing kept: in place without undo the file would be gone.
    return kInvalid;
}

int32_t ZVActionCrop::cut(VLAudioFile &audioFile, const VLRange &range, VLAudioFileWriter &writer)
{
    return audioFile.copyRange(range, writer);
}

int32_t ZVActionSnip::cutEmpty(VLAudioFile &audioFile, VLAudioFileWriter &writer)
{
    // Nothing to remove: the file is rewritten as it is (snip refuses an empty span).
    return audioFile.copyToWriter(writer);
}

int32_t ZVActionSnip::cut(VLAudioFile &audioFile, const VLRange &range, VLAudioFileWriter &writer)
{
    return audioFile.snip(range, writer);
}

// ------------------------------------------------------------------------ editors

double ZVActionPad::startMilliseconds() const
{
    // The setting is stored in seconds and the editor works in milliseconds: 0.25 reads as 250.
    return settings().real(key("startFor")) * 1000.0;
}

double ZVActionPad::endMilliseconds() const
{
    return settings().real(key("endFor")) * 1000.0;
}

void ZVActionPad::changeStartValue(double milliseconds, bool fromSlider)
{
    // A typed 1234.6 is stored as 1.2346 s, while a slider position is first made a whole number
    // of milliseconds.
    setParameter(key("startFor"),
                 (fromSlider ? double(ZVEditorValues::wholeMilliseconds(milliseconds)) : milliseconds) / 1000.0);
}

void ZVActionPad::changeEndValue(double milliseconds, bool fromSlider)
{
    setParameter(key("endFor"),
                 (fromSlider ? double(ZVEditorValues::wholeMilliseconds(milliseconds)) : milliseconds) / 1000.0);
}

double ZVLengthTargetAction::resultLength() const
{
    return settings().real(key("length"));
}

double ZVLengthTargetAction::edge() const
{
    return settings().real(key("edge"));
}

void ZVLengthTargetAction::changeLength(double seconds)
{
    // Stored without a check; preProcessWithEntries judges the value when the action runs.
    setParameter(key("length"), seconds);
}

void ZVLengthTargetAction::changeEdgeValue(double edge)
{
    setParameter(key("edge"), edge);
}

bool ZVActionShorten::zeroCross() const
{
    return settings().boolean(key("zeroCross"));
}

void ZVActionShorten::changeZeroCross(bool on)
{
    setParameter(key("zeroCross"), on);
}

void ZVActionShorten::updatePreviewForAudioFile(VLAudioFile &audioFile)
{
    // Values the run refuses have no cut to show.
    const double length = resultLength(), share = edge();
    if (!std::isfinite(length) || !std::isfinite(share) || length < 0.0)
        return;
    // Uses the run's own calculation, including the zero crossings, so the marks shown agree with
    // the cut.
    const VLRange r = keptRange(audioFile, length, share, zeroCross());
    // The start goes in before the end; the order is what tells the two values apart.
    appendPreviewValue(r.start());
    appendPreviewValue(r.end());
}

// The two shared bases, ZVLengthTargetAction and ZVRangeCutAction, are left out, as they only
// carry what the concrete actions have in common.
void ZVLengthActionsRegister()
{
    ZVAction::registerClass<ZVActionPad>();
    ZVAction::registerClass<ZVActionExtend>();
    ZVAction::registerClass<ZVActionShorten>();
    ZVAction::registerClass<ZVActionCrop>();
    ZVAction::registerClass<ZVActionSnip>();
}
