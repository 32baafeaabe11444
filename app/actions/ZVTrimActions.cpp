#include "ZVTrimActions.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLValue.h"
#include "ZVActionUnits.h"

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
    return ZVActionUnits::framesForUnits(VLValue::doubleForKey(instructions, key(valueKey)),
                                         ZVActionUnits::unitForValue(instructions.value(key("units"))),
                                         double(file.rate()), file.frames());
}

} // namespace

int32_t ZVTrimAction::preProcessWithEntries(const ZVFileEntryArray &, const QVariantMap &instructions)
{
    return ZVActionUnits::hasNonFiniteNumber(instructions, allInstructionKeys()) ? kInvalid : kGoOn;
}

std::optional<ZVTrimAction::Span> ZVTrimAction::keptSpan(VLAudioFile &audioFile, const QVariantMap &instructions) const
{
    const int64_t n = audioFile.frames();
    const std::optional<int64_t> moved = edge(audioFile, instructions);
    // An edge at or past either end keeps the whole file or nothing.
    if (!moved || *moved <= 0 || *moved >= n)
        return std::nullopt;
    int64_t at = *moved;
    // The crossing searches take 32-bit frames.
    if (VLValue::boolForKey(instructions, key("zeroCross")) && at <= INT32_MAX)
        at = movesStart() ? audioFile.previousZeroCross(int32_t(at)) : audioFile.nextZeroCross(int32_t(at));
    at = std::clamp<int64_t>(at, 0, n);
    if (at <= 0 || at >= n)
        return std::nullopt;
    return movesStart() ? Span{uint32_t(at), uint32_t(n)} : Span{0, uint32_t(at)};
}

int32_t ZVTrimAction::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const QVariantMap &instructions,
                                       VLAudioFileWriter &writer, int32_t)
{
    const std::optional<Span> span = keptSpan(audioFile, instructions);
    if (!span)
        return kUnchanged;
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
    VLRange r = audioFile.range();
    if (VLValue::boolForKey(instructions, key("beforeLoopStart")))
        r.setStart(loops->firstPosition());
    if (VLValue::boolForKey(instructions, key("afterLoopEnd")))
        r.setEnd(loops->lastPosition());
    // A loop list reaching outside the file keeps no more than the file.
    r.chokeToRange(audioFile.range());
    const uint32_t first = r.sampleStart(), end = std::min(r.sampleEnd(), audioFile.frames());
    if (end <= first || (first == 0 && end == audioFile.frames()))
        return std::nullopt;
    return Span{first, end};
}

void ZVTrimActionsRegister()
{
    ZVAction::registerClass<ZVActionTrimBeginningBelow>();
    ZVAction::registerClass<ZVActionTrimEndBelow>();
    ZVAction::registerClass<ZVActionTrimBeginningTo>();
    ZVAction::registerClass<ZVActionTrimEndFor>();
    ZVAction::registerClass<ZVActionTrimAroundLoop>();
}
