// Searches: where a level is first or last reached, zero crossings, the stretches above a
// threshold and onsets by broadband or banded energy.
#include "VLAudioFile.h"

#include "VLAudioBuffer.h"
#include "VLAudioFileInternal.h"
#include "VLChannelsList.h"
#include "VLFilters.h"
#include "VLValue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr uint32_t kEntryFrames = VLWaveform::kSamplesPerEntry;
constexpr uint32_t kScanFrames = VLAudioFile::kBufferFrames;
constexpr uint32_t kEnergyBlockFrames = 512;
constexpr double kOnsetSpacingSeconds = 0.075;
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// A frame for the zero-crossing searches: beyond +-2^33 (far past any file's frames) the
// answer is the same, so the position is cut there (NaN to the lower end).
int64_t nearestFrame(double seconds, uint32_t rate)
{
    constexpr double kFar = double(int64_t(1) << 33);
    const double frame = std::round(seconds * double(rate));
    if (!(frame > -kFar))
        return -int64_t(kFar);
    return frame >= kFar ? int64_t(kFar) : int64_t(frame);
}

double secondsOf(int64_t frame, uint32_t rate)
{
    return rate ? double(frame) / double(rate) : 0.0;
}

// An onset when the energy rises by more than `ratio` over the previous block's; after a
// silent block any energy is one.
bool risesAbove(double energy, double previous, double ratio)
{
    return previous > 0.0 ? energy / previous > ratio : energy > 0.0;
}

// How a range above a threshold opens, releases and closes.
struct ThresholdRule {
    float attack = 0.0f;
    float release = 0.0f;
    double holdFrames = 0.0;
    // Whether an entry exactly at the attack level cancels a release.
    bool cancelAtAttack = false;
};

} // namespace

// ------------------------------------------------------------------------ levels

namespace {

// The peak table of a channel when it has entries.
const VLWaveform *peakTable(const VLChannelsList *list, uint32_t channel)
{
    const std::shared_ptr<VLChannel> c = list ? list->channel(channel) : nullptr;
    const std::shared_ptr<VLWaveform> w = c ? c->waveformForType(VLWaveform::MaxType) : nullptr;
    return w && w->numberOfEntries() > 0 ? w.get() : nullptr;
}

} // namespace

uint32_t VLAudioFile::startAtThreshold(float level, const VLIndexSet &channels)
{
    const VLIndexSet set = Internal::existingChannels(*this, channels);
    if (std::isnan(level) || m_frames == 0 || set.empty())
        return kNone;
    if (level <= 0.0f)
        return 0;
    const auto scan = VLNativeAudioBuffer::createWithChannels(1, kScanFrames);
    if (!scan)
        return kNone;
    // Reads `want` frames from `start` and answers the first reaching the level.
    const auto firstIn = [&](uint64_t start, uint32_t want, uint32_t c) -> std::optional<uint64_t> {
        const uint32_t n = Internal::readChannelFrames(*this, scan->channel(0), uint32_t(start), want, c);
        scan->setFrames(n);
        const auto at = scan->positionOfSampleGreaterThanOrEqualToMagnitude(level, false);
        return at ? std::optional<uint64_t>(start + *at) : std::nullopt;
    };
    uint64_t result = kNone;
    for (uint32_t c : set) {
        std::optional<uint64_t> candidate;
        if (const VLWaveform *table = peakTable(m_channelsList.get(), c)) {
            // An entry whose frames hold no such sample (a stale table) passes the search on.
            const float *entries = table->entries();
            for (uint64_t i = 0; i < table->numberOfEntries() && i * kEntryFrames < m_frames && !candidate; ++i)
                if (entries[i] >= level)
                    candidate = firstIn(i * kEntryFrames, kEntryFrames, c);
        } else {
            for (uint64_t p = 0; p < m_frames && !candidate; p += kScanFrames)
                candidate = firstIn(p, uint32_t(std::min<uint64_t>(kScanFrames, m_frames - p)), c);
        }
        if (candidate)
            result = std::min(result, *candidate);
    }
    return result < m_frames ? uint32_t(result) : kNone;
}

uint32_t VLAudioFile::endAtThreshold(float level, const VLIndexSet &channels)
{
    const VLIndexSet set = Internal::existingChannels(*this, channels);
    if (std::isnan(level) || m_frames == 0 || set.empty())
        return 0;
    if (level <= 0.0f)
        return m_frames;
    const auto scan = VLNativeAudioBuffer::createWithChannels(1, kScanFrames);
    if (!scan)
        return 0;
    // Reads `want` frames from `start` and answers the frame after the last reaching it.
    const auto endIn = [&](uint64_t start, uint32_t want, uint32_t c) -> std::optional<uint64_t> {
        const uint32_t n = Internal::readChannelFrames(*this, scan->channel(0), uint32_t(start), want, c);
        scan->setFrames(n);
        const auto at = scan->positionOfSampleGreaterThanOrEqualToMagnitude(level, true);
        return at ? std::optional<uint64_t>(start + *at + 1) : std::nullopt;
    };
    uint64_t result = 0;
    for (uint32_t c : set) {
        std::optional<uint64_t> candidate;
        if (const VLWaveform *table = peakTable(m_channelsList.get(), c)) {
            const float *entries = table->entries();
            const uint64_t usable = std::min<uint64_t>(table->numberOfEntries(),
                                                       (uint64_t(m_frames) + kEntryFrames - 1) / kEntryFrames);
            for (uint64_t i = usable; i-- > 0 && !candidate;)
                if (entries[i] >= level)
                    candidate = endIn(i * kEntryFrames, kEntryFrames, c);
        } else {
            for (uint64_t end = m_frames; end > 0 && !candidate;) {
                const uint64_t start = end > kScanFrames ? end - kScanFrames : 0;
                candidate = endIn(start, uint32_t(end - start), c);
                end = start;
            }
        }
        if (candidate)
            result = std::max(result, *candidate);
    }
    return uint32_t(std::min<uint64_t>(result, m_frames));
}

double VLAudioFile::firstPositionOverThreshold(float level, const VLIndexSet &channels)
{
    return secondsOf(startAtThreshold(level, channels), m_rate);
}

double VLAudioFile::lastPositionOverThreshold(float level, const VLIndexSet &channels)
{
    return secondsOf(endAtThreshold(level, channels), m_rate);
}

// ------------------------------------------------------------------------ zero crossings

namespace {

// A sample that is exactly 0.0 or not a number ends a search.
bool endsSearch(float x)
{
    return !(x > 0.0f || x < 0.0f);
}

} // namespace

int64_t VLAudioFile::nextZeroCross(int64_t frame, const VLIndexSet &channels)
{
    const int64_t frames = m_frames;
    if (frame >= frames - 1)
        return frames;
    const VLIndexSet set = Internal::existingChannels(*this, channels);
    if (set.empty())
        return frames;
    std::vector<uint8_t> positive;
    for (uint32_t c : set)
        positive.push_back(readSample(frame, c) > 0.0f);
    for (int64_t g = frame + 1; g < frames; ++g) {
        size_t k = 0;
        for (uint32_t c : set) {
            const float x = readSample(g, c);
            if (endsSearch(x) || (x > 0.0f) != bool(positive[k++]))
                return g == frames - 1 ? frames : g;
        }
    }
    return frames;
}

int64_t VLAudioFile::previousZeroCross(int64_t frame, const VLIndexSet &channels)
{
    if (frame < 1)
        return 0;
    const VLIndexSet set = Internal::existingChannels(*this, channels);
    if (set.empty())
        return 0;
    const int64_t s = frame == int64_t(m_frames) ? frame - 1 : frame;
    std::vector<uint8_t> positive;
    for (uint32_t c : set)
        positive.push_back(readSample(s, c) > 0.0f);
    for (int64_t g = s - 1; g >= 0; --g) {
        size_t k = 0;
        for (uint32_t c : set) {
            const float x = readSample(g, c);
            if (endsSearch(x) || (x > 0.0f) != bool(positive[k++]))
                return g >= 1 ? g + 1 : 0;
        }
    }
    return 0;
}

int64_t VLAudioFile::nearestZeroCross(int64_t frame, const VLIndexSet &channels)
{
    const int64_t p = previousZeroCross(frame, channels);
    const int64_t n = nextZeroCross(frame, channels);
    return frame - p < n - frame ? p : n;
}

double VLAudioFile::positionOfZeroCrossingAfter(double seconds, const VLIndexSet &channels)
{
    return secondsOf(nextZeroCross(nearestFrame(seconds, m_rate), channels), m_rate);
}

double VLAudioFile::positionOfZeroCrossingBefore(double seconds, const VLIndexSet &channels)
{
    return secondsOf(previousZeroCross(nearestFrame(seconds, m_rate), channels), m_rate);
}

double VLAudioFile::positionOfZeroCrossingNearestTo(double seconds, const VLIndexSet &channels)
{
    const double before = positionOfZeroCrossingBefore(seconds, channels);
    const double after = positionOfZeroCrossingAfter(seconds, channels);
    return seconds - before < after - seconds ? before : after;
}

// ------------------------------------------------------------------------ threshold ranges

namespace {

// A frame moved to the nearest zero crossing over all channels.
uint64_t snappedToZeroCross(VLAudioFile &file, uint64_t frame)
{
    return uint64_t(std::max<int64_t>(0, file.nearestZeroCross(int64_t(frame))));
}

// The ranges of the rule over the peak-table entries of frames [from, to); an entry's
// level is its largest value over all channels.
std::vector<VLRange> rangesAboveThreshold(VLAudioFile &file, const ThresholdRule &rule, uint64_t from, uint64_t to,
                                          bool zeroCross)
{
    // Copies: analysing for a missing table may reallocate the tables fetched before it.
    std::vector<QByteArray> tables;
    for (uint32_t c = 0; c < file.numberOfChannels(); ++c) {
        const QByteArray t = file.waveformOfType(VLWaveform::MaxType, c);
        tables.emplace_back(t.constData(), t.size());
    }
    const auto level = [&](uint64_t e) {
        float m = 0.0f;
        for (const QByteArray &t : tables)
            if (e < uint64_t(t.size()) / sizeof(float))
                m = std::max(m, reinterpret_cast<const float *>(t.constData())[e]);
        return m;
    };
    const auto snap = [&](uint64_t frame) { return zeroCross ? snappedToZeroCross(file, frame) : frame; };

    std::vector<VLRange> result;
    const auto add = [&](uint64_t start, uint64_t end) {
        end = std::min<uint64_t>(end, file.frames());
        // A range that snapping empties (or turns around) is dropped.
        if (end > start)
            result.push_back(VLRange::rangeWithSampleStart(uint32_t(start), uint32_t(end - start), double(file.rate())));
    };
    bool open = false, releasing = false;
    uint64_t start = 0, releaseStart = 0;
    const uint64_t lastEntry = (to + kEntryFrames - 1) / kEntryFrames;
    for (uint64_t e = from / kEntryFrames; e < lastEntry; ++e) {
        const float m = level(e);
        if (!open) {
            if (m >= rule.attack) {
                open = true;
                releasing = false;
                start = snap(e * kEntryFrames);
            }
            // The entry that opens a range never starts its release.
            continue;
        }
        if (!releasing) {
            if (!(m <= rule.release))
                continue;
            releasing = true;
            releaseStart = e;
        }
        if (rule.cancelAtAttack ? m >= rule.attack : m > rule.attack) {
            releasing = false;
        } else if (double(e - releaseStart) * kEntryFrames >= rule.holdFrames) {
            add(start, snap(e * kEntryFrames));
            open = false;
        }
    }
    // Still open: it ends at the end of the file, even when the span ended earlier.
    if (open)
        add(start, file.frames());
    return result;
}

// The frames of an instruction's "range" (default: the whole file), cut to the file.
VLSampleRange instructionFrames(const QVariantMap &instructions, const VLAudioFile &file)
{
    VLRange range = file.range();
    const auto value = instructions.constFind(QStringLiteral("range"));
    if (value != instructions.constEnd())
        VLRange::fromVariant(*value, &range);
    range.setRate(double(file.rate()));
    const uint32_t start = std::min(range.sampleStart(), file.frames());
    const uint32_t end = std::clamp(range.sampleEnd(), start, file.frames());
    return {start, end - start};
}

} // namespace

std::vector<VLRange> VLAudioFile::thresholdArrayAtAttackThreshold(float attack, float release, float interval,
                                                                  bool zeroCross, uint32_t from, uint32_t to)
{
    // In single precision, as the interval is given: 0.01 s at 44100 Hz holds 441 frames.
    ThresholdRule rule;
    rule.attack = attack;
    rule.release = release;
    rule.holdFrames = std::floor(double(float(m_rate) * interval));
    rule.cancelAtAttack = false;

    return rangesAboveThreshold(*this, rule, from, to, zeroCross);
}

std::vector<VLRange> VLAudioFile::thresholdArrayAtAttackThreshold(float attack, float release, float interval,
                                                                  bool zeroCross)
{
    return thresholdArrayAtAttackThreshold(attack, release, interval, zeroCross, 0, m_frames);
}

std::vector<VLRange> VLAudioFile::rangesForThresholdsWithInstructions(const QVariantMap &instructions)
{
    double attack = VLValue::toDouble(instructions.value(QStringLiteral("attack")), 0.0);
    double release = VLValue::toDouble(instructions.value(QStringLiteral("release")), 0.0);
    double interval = VLValue::toDouble(instructions.value(QStringLiteral("interval")), 0.01);
    if (instructions.contains(QStringLiteral("sensitivity"))) {
        // -6 dB at sensitivity 0 down to -60 dB at 1.
        const double s = VLValue::toDouble(instructions.value(QStringLiteral("sensitivity")), 1.0);
        attack = std::pow(10.0, (-54.0 * s - 6.0) / 20.0);
        release = attack / std::sqrt(2.0);
        interval = kOnsetSpacingSeconds;
    }
    ThresholdRule rule;
    rule.attack = float(attack);
    rule.release = float(release);
    rule.holdFrames = std::round(interval * double(m_rate) / kEntryFrames) * kEntryFrames;
    rule.cancelAtAttack = true;

    const VLSampleRange frames = instructionFrames(instructions, *this);
    const bool zeroCross = VLValue::toBool(instructions.value(QStringLiteral("atZeroCross")), false);
    return rangesAboveThreshold(*this, rule, frames.location, frames.end(), zeroCross);
}

// ------------------------------------------------------------------------ energy onsets

namespace {

// Scans 512-frame blocks of all channels over the instruction's range; `isOnset(block)`
// sees every block in order (filters keep their state) and answers whether it rises.
// Onsets closer than 0.075 s to the last one are not reported. Snapping moves the scan
// forward only, so a file without zero crossings cannot hold it in place.
template <class Detector>
std::vector<VLRange> energyOnsets(VLAudioFile &file, const QVariantMap &instructions, Detector &&isOnset)
{
    std::vector<VLRange> result;
    const VLSampleRange frames = instructionFrames(instructions, file);
    const bool zeroCross = VLValue::toBool(instructions.value(QStringLiteral("atZeroCross")), false);
    const auto block = VLNativeAudioBuffer::createWithChannels(file.numberOfChannels(), kEnergyBlockFrames);
    if (!block || file.numberOfChannels() == 0)
        return result;
    const double spacing = kOnsetSpacingSeconds * double(file.rate());
    std::optional<uint64_t> last;
    for (uint64_t p = frames.location; p < frames.end(); p += kEnergyBlockFrames) {
        block->setFrames(uint32_t(std::min<uint64_t>(kEnergyBlockFrames, frames.end() - p)));
        const uint32_t n = file.readSamplesToBuffer(*block, int64_t(p));
        if (n == 0)
            break;
        block->setFrames(n);
        if (!isOnset(*block) || (last && !(double(p) > double(*last) + spacing)))
            continue;
        uint64_t at = p;
        if (zeroCross)
            at = snappedToZeroCross(file, p);
        if (at >= frames.end() || (!result.empty() && at <= *last))
            continue;
        result.push_back(VLRange::rangeWithSampleStart(uint32_t(at), 0, double(file.rate())));
        last = at;
        p = std::max(p, at);
    }
    return result;
}

double sensitivityOf(const QVariantMap &instructions)
{
    return VLValue::toDouble(instructions.value(QStringLiteral("sensitivity")), 1.0);
}

} // namespace

std::vector<VLRange> VLAudioFile::rangesForEnergyWithInstructions(const QVariantMap &instructions)
{
    const double ratio = 20.0 - 18.5 * sensitivityOf(instructions);
    double previous = 0.0;
    return energyOnsets(*this, instructions, [&](const VLNativeAudioBuffer &block) {
        const double energy = block.energy();
        const bool onset = risesAbove(energy, previous, ratio);
        previous = energy;
        return onset;
    });
}

std::vector<VLRange> VLAudioFile::rangesForEnergyBandsWithInstructions(const QVariantMap &instructions)
{
    const double s = sensitivityOf(instructions);
    const double lowRatio = 30.0 - 25.0 * s;
    const double highRatio = 200.0 - 199.0 * s;
    VLLowpassFilter low(100.0, double(m_rate));
    VLHighpassFilter high(8000.0, double(m_rate));
    high.setBandwidth(1.0 / 6.0);
    low.setChannels(m_numberOfChannels);
    high.setChannels(m_numberOfChannels);
    const auto lowBlock = VLNativeAudioBuffer::createWithChannels(m_numberOfChannels, kEnergyBlockFrames);
    const auto highBlock = VLNativeAudioBuffer::createWithChannels(m_numberOfChannels, kEnergyBlockFrames);
    if (!lowBlock || !highBlock)
        return {};
    double previousLow = 0.0, previousHigh = 0.0;
    return energyOnsets(*this, instructions, [&](const VLNativeAudioBuffer &block) {
        for (VLNativeAudioBuffer *band : {lowBlock.get(), highBlock.get()}) {
            band->setFrames(block.frames());
            band->copyFrames({0, block.frames()}, block, 0);
        }
        low.process(*lowBlock);
        high.process(*highBlock);
        const double lowEnergy = lowBlock->energy();
        const double highEnergy = highBlock->energy();
        // A rise in the low band speaks first; the high band only when the low one is quiet.
        const bool onset = risesAbove(lowEnergy, previousLow, lowRatio) ||
                           risesAbove(highEnergy, previousHigh, highRatio);
        previousLow = lowEnergy;
        previousHigh = highEnergy;
        return onset;
    });
}
