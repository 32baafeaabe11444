// Processing into a writer: gain, balance, reversal, inversion, DC removal, sums,
// fades, containers, channel matrices, copies and snips, and the pull sources that feed
// the converter and the audio-unit graph.
//
// Every operation runs one way: check what it was asked (answering -2 before the writer
// begins), begin the writer, move the samples in blocks of at most kBufferFrames frames
// with one progress report per block, end the writer. A writer keeps its first failure;
// the operation then stops at the next block and answers -999 with the writer's error as
// the modal error, so a caller never saves a writer that missed samples.
#include "VLAudioFile.h"

#include "VLApplication.h"
#include "VLApplicationLog.h"
#include "VLAudioBuffer.h"
#include "VLAudioFileBlockReader.h"
#include "VLAudioFileInternal.h"
#include "VLAudioFileProcessInternal.h"
#include "VLAudioFilePullSource.h"
#include "VLAudioFileWriter.h"
#include "VLAutomationEntry.h"
#include "VLChannel.h"
#include "VLChannelsList.h"
#include "VLNativeAudioBufferWriter.h"
#include "VLValue.h"
#include "audiounit/AudioUnitTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using platform::audiounit::AudioBuffer;
using platform::audiounit::AudioBufferList;

namespace {

using VLProcessing::blockBuffer;
using VLProcessing::BlockStream;
using VLProcessing::forEachLabelList;
using VLProcessing::kBlockFrames;
using VLProcessing::Run;
using VLProcessing::toVector;

const QString kWritingDomain = QStringLiteral("Writing");
constexpr float kNotMeasured = std::numeric_limits<float>::quiet_NaN();

// The set's channels the file has.
VLIndexSet existing(const VLAudioFile &file, const VLIndexSet &channels)
{
    return VLAudioFile::Internal::existingChannels(file, channels);
}

// The span cut to the file; none when it is empty while the file has frames (an
// instruction that cannot be carried out). A file without frames gives the empty span.
std::optional<VLSampleRange> cutSpan(const VLAudioFile &file, uint64_t from, uint64_t to)
{
    to = std::min<uint64_t>(to, file.frames());
    from = std::min(from, to);
    if (from == to && file.frames() > 0)
        return std::nullopt;
    return VLSampleRange{uint32_t(from), uint32_t(to - from)};
}

VLSampleRange framesAtRate(const VLRange &range, uint32_t rate)
{
    VLRange r = range;
    r.setRate(double(rate));
    return r.sampleRange();
}

// "start", "end" (frames) and "range" (seconds, replacing both) of instructions.
VLSampleRange instructedSpan(const VLAudioFile &file, const QVariantMap &instructions)
{
    VLRange range;
    if (instructions.contains(QStringLiteral("range")) &&
        VLRange::fromVariant(instructions.value(QStringLiteral("range")), &range))
        return framesAtRate(range, file.rate());
    const uint64_t start = VLValue::toUInt32(instructions.value(QStringLiteral("start")), 0);
    const uint64_t end =
        VLValue::toUInt32(instructions.value(QStringLiteral("end")), file.frames());
    return VLSampleRange{uint32_t(start), uint32_t(std::max(end, start) - start)};
}

// Moves frames [from, to) of the stream's channels through `kernel` block by block;
// `kernel` receives each block read and its first frame, and writes what it makes of it.
// `fraction` maps the frame reached to the fraction reported. A read that delivers
// nothing ends the span (a file cut short meanwhile); false when the run stopped.
template <class Kernel, class Fraction>
bool pump(Run &run, BlockStream &stream, uint32_t from, uint32_t to, Kernel &&kernel,
          Fraction &&fraction)
{
    for (uint32_t p = from; p < to;) {
        const uint32_t n = std::min(kBlockFrames, to - p);
        const uint32_t next = p + n;
        VLNativeAudioBuffer &block = stream.read(p, n, next, std::min(kBlockFrames, to - next));
        const uint32_t got = block.frames();
        if (got == 0)
            return true;
        kernel(block, p);
        p += got;
        if (!run.report(fraction(p)))
            return false;
    }
    return true;
}

// The span-and-set frame: the writer takes the set's count (when `setChannels`), begins,
// the span runs through `kernel` (which writes), the writer ends.
template <class Kernel>
int processSpan(VLAudioFile &file, VLAudioFileWriter &writer, VLSampleRange span,
                const VLIndexSet &channels, bool setChannels, Kernel &&kernel)
{
    if (setChannels)
        writer.setChannels(int32_t(channels.size()));
    const std::vector<uint32_t> list = toVector(channels);
    BlockStream stream(file, writer, list);
    Run run(file, writer);
    if (!run.begin())
        return run.end();
    const uint32_t from = span.location, to = uint32_t(span.end());
    pump(run, stream, from, to, kernel,
         [from, to](uint32_t p) { return to > from ? double(p - from) / double(to - from) : 1.0; });
    return run.end();
}

// The common checks of a span of a set: -2 for a set without a channel of the file or a
// span empty after the cut; else the operation's answer.
template <class Kernel>
int processChecked(VLAudioFile &file, VLAudioFileWriter &writer, uint64_t from, uint64_t to,
                   const VLIndexSet &channels, bool setChannels, Kernel &&kernel)
{
    const auto span = cutSpan(file, from, to);
    if (!span || existing(file, channels).empty())
        return VLAudioFile::kProcessInvalidInstructions;
    return processSpan(file, writer, *span, channels, setChannels, kernel);
}

} // namespace

// ------------------------------------------------------------------------ gain

int VLAudioFile::changeAmplitude(const QVariantMap &instructions, VLAudioFileWriter &writer)
{
    const float gain = VLValue::toFloat(instructions.value(QStringLiteral("gain")), 1.0f);
    VLIndexSet channels = channelSet();
    if (instructions.contains(QStringLiteral("channels"))) {
        channels.clear();
        for (const QVariant &c : VLValue::toList(instructions.value(QStringLiteral("channels"))))
            channels.insert(VLValue::toUInt32(c));
    }
    // Gain reads blocks: only the file's own channels.
    channels = existing(*this, channels);
    const VLSampleRange span = instructedSpan(*this, instructions);
    return processChecked(*this, writer, span.location, span.end(), channels, true,
                          [&writer, gain](VLNativeAudioBuffer &block, uint32_t) {
                              block.scale(gain);
                              writer.writeBuffer(block);
                          });
}

// ------------------------------------------------------------------------ DC removal

int VLAudioFile::filterDCOffset(VLAudioFileWriter &writer)
{
    return filterDCOffset(writer, 0, m_frames, channelSet());
}

int VLAudioFile::filterDCOffset(VLAudioFileWriter &writer, uint32_t from, uint32_t to,
                                const VLIndexSet &channels)
{
    // A one-pole high-pass at about 20 Hz. The pole is rounded to single precision, but
    // the state and the arithmetic stay in double: in single precision the rounding adds
    // up over the filter's memory of a few hundred frames to several steps of 24 bits.
    const double r = m_rate ? double(float(1.0 - 126.0 / double(m_rate))) : 0.0;
    std::vector<double> x1(channels.size(), 0.0), y1(channels.size(), 0.0);
    return processChecked(*this, writer, from, to, channels, true,
                          [&](VLNativeAudioBuffer &block, uint32_t) {
                              for (uint32_t k = 0; k < block.count(); ++k) {
                                  float *s = block.channel(k);
                                  double xp = x1[k], yp = y1[k];
                                  for (uint32_t i = 0; i < block.frames(); ++i) {
                                      const double x = s[i];
                                      yp = x - xp + r * yp;
                                      xp = x;
                                      s[i] = float(yp);
                                  }
                                  x1[k] = xp;
                                  y1[k] = yp;
                              }
                              writer.writeBuffer(block);
                          });
}

// ------------------------------------------------------------------------ reversal

int VLAudioFile::reverse(VLAudioFileWriter &writer)
{
    return reverseRange(VLRange::rangeWithSampleStart(0, m_frames, double(m_rate)), channelSet(),
                        writer);
}

int VLAudioFile::reverseRange(const VLRange &range, const VLIndexSet &channelsAsked,
                              VLAudioFileWriter &writer)
{
    const VLSampleRange frames = framesAtRate(range, m_rate);
    const auto span = cutSpan(*this, frames.location, frames.end());
    const VLIndexSet channels = existing(*this, channelsAsked);
    if (!span || channels.empty())
        return kProcessInvalidInstructions;

    // The file's lists stay as they are: the mirror is made on the writer's copies.
    writer.setLabelListsFromAudioFile(*this);
    VLRange mirror = range;
    mirror.setRate(double(m_rate));
    mirror.shrinkBy(sampleLength());
    forEachLabelList(writer, [&mirror](VLLabelList &list) { list.reverseRange(mirror); });

    writer.setChannels(int32_t(channels.size()));
    const std::vector<uint32_t> list = toVector(channels);
    BlockStream stream(*this, writer, list);
    Run run(*this, writer);
    if (!run.begin())
        return run.end();
    const uint32_t first = span->location;
    for (uint32_t e = uint32_t(span->end()); e > first;) {
        const uint32_t n = std::min(kBlockFrames, e - first);
        const uint32_t nextCount = std::min(kBlockFrames, e - n - first);
        VLNativeAudioBuffer &block = stream.read(e - n, n, e - n - nextCount, nextCount);
        // A short read would misplace every later frame: stop where reading ends.
        if (block.frames() != n)
            break;
        block.reverse();
        writer.writeBuffer(block);
        e -= n;
        if (!run.report(double(span->end() - e) / double(span->length)))
            break;
    }
    return run.end();
}

// ------------------------------------------------------------------------ copies

int VLAudioFile::copyToWriter(VLAudioFileWriter &writer)
{
    return copy(range(), channelSet(), writer);
}

int VLAudioFile::copyRange(const VLRange &range, VLAudioFileWriter &writer)
{
    return copy(range, channelSet(), writer);
}

int VLAudioFile::copyChannels(const VLIndexSet &channels, VLAudioFileWriter &writer)
{
    return copy(range(), channels, writer);
}

int VLAudioFile::copy(const VLRange &range, const VLIndexSet &channels, VLAudioFileWriter &writer)
{
    VLError error;
    if (copy(range, channels, writer, &error))
        return VLProgressContinue;
    if (writer.hasFailed())
        return kProcessWriterFailed;
    // A delegate that stopped without saying why stopped all the same.
    return error.code() != 0 ? error.code() : VLProgressStopped;
}

bool VLAudioFile::copy(const VLRange &rangeAsked, const VLIndexSet &channelsAsked,
                       VLAudioFileWriter &writer, VLError *error)
{
    VL_LOG_INFO(kWritingDomain, this, QStringLiteral("copy:channels:toWriter:error"));
    VLRange range = rangeAsked;
    range.setRate(double(m_rate));
    const VLSampleRange frames = range.sampleRange();
    const auto span = cutSpan(*this, frames.location, frames.end());
    const VLIndexSet channels = existing(*this, channelsAsked);
    if (!span || channels.empty())
        return VLSetError(error, VLError::errorWithReason(
                                     kProcessInvalidInstructions, kWritingDomain,
                                     span ? QStringLiteral("No channel to copy is in the file.")
                                          : QStringLiteral("The range to copy is empty.")));

    // The writer keeps the labels within the range, measured from its start.
    forEachLabelList(writer, [&range](VLLabelList &list) {
        list.cropRange(range);
        list.shift(-range.location());
    });

    writer.setChannels(int32_t(channels.size()));
    auto fail = [&]() {
        Run::writerResult(writer, kProcessWriterFailed);
        return VLSetError(error, writer.error());
    };
    const std::vector<uint32_t> list = toVector(channels);
    BlockStream stream(*this, writer, list);
    if (!writer.beginWrite())
        return fail();
    VLProgressDelegate *delegate = m_progressDelegate;
    if (delegate)
        delegate->reset();
    const uint32_t first = span->location, end = uint32_t(span->end());
    for (uint32_t p = first; p < end;) {
        const uint32_t n = std::min(kBlockFrames, end - p);
        VLNativeAudioBuffer &block = stream.read(p, n, p + n, std::min(kBlockFrames, end - p - n));
        const uint32_t got = block.frames();
        if (got == 0)
            break;
        p += got;
        writer.writeBuffer(block);
        if (writer.hasFailed())
            return fail();
        // A stopped copy leaves the writer unended: the caller deletes it.
        if (delegate && !delegate->update(float(double(p - first) / double(end - first)), error))
            return false;
    }
    if (!writer.endWrite())
        return fail();
    return true;
}

// ------------------------------------------------------------------------ balance

std::vector<float> VLAudioFile::balanceFactors(bool rms)
{
    // Each channel's level: the analysis value when present, else measured and kept.
    std::vector<double> levels;
    for (uint32_t c : channelSet()) {
        const auto record = m_channelsList ? m_channelsList->channel(c) : nullptr;
        float level = record ? (rms ? record->rms() : record->max()) : (rms ? kNotMeasured : -1.0f);
        if (rms ? std::isnan(level) : level == -1.0f) {
            level = rms ? rmsFrom(0, m_frames, {c}) : maximumFrom(0, m_frames, {c});
            if (record)
                rms ? record->setRMS(level) : record->setMax(level);
        }
        levels.push_back(double(level));
    }
    // A silent (or unmeasurable) channel has no factor that reaches the others' level: it
    // stays as it is and stays out of the mean, which it would otherwise drag down.
    auto measured = [](double level) { return level > 0.0 && std::isfinite(level); };
    double target = 0.0;
    size_t count = 0;
    for (double level : levels)
        if (measured(level)) {
            target += level;
            ++count;
        }
    if (count < 2)
        return {};
    target /= double(count);
    std::vector<float> factors;
    for (double level : levels)
        factors.push_back(measured(level) && std::isfinite(target / level) ? float(target / level) : 1.0f);
    return factors;
}

int VLAudioFile::balance(VLAudioFileWriter &writer, bool rms)
{
    const std::vector<float> factors = balanceFactors(rms);
    if (factors.empty())
        return kProcessInvalidInstructions;
    return processSpan(*this, writer, VLSampleRange{0, m_frames}, channelSet(), false,
                       [&writer, &factors](VLNativeAudioBuffer &block, uint32_t) {
                           for (uint32_t k = 0; k < block.count(); ++k) {
                               float *s = block.channel(k);
                               for (uint32_t i = 0; i < block.frames(); ++i)
                                   s[i] *= factors[k];
                           }
                           writer.writeBuffer(block);
                       });
}

// ------------------------------------------------------------------------ inversion

int VLAudioFile::invertPhase(VLAudioFileWriter &writer)
{
    return invertPhase(writer, 0, m_frames, channelSet());
}

int VLAudioFile::invertPhase(VLAudioFileWriter &writer, uint32_t from, uint32_t to,
                             const VLIndexSet &channels)
{
    return processChecked(*this, writer, from, to, channels, true,
                          [&writer](VLNativeAudioBuffer &block, uint32_t) {
                              // Negation flips the sign bit and nothing else, zeros and NaNs
                              // included.
                              for (uint32_t k = 0; k < block.count(); ++k) {
                                  float *s = block.channel(k);
                                  for (uint32_t i = 0; i < block.frames(); ++i)
                                      s[i] = -s[i];
                              }
                              writer.writeBuffer(block);
                          });
}

// ------------------------------------------------------------------------ sums

namespace {

// One channel from the set's existing channels: their sum, or the first minus the others.
int combineChannels(VLAudioFile &file, const VLIndexSet &channelsAsked, bool average, bool subtract,
                    VLSampleRange range, VLAudioFileWriter &writer)
{
    const VLIndexSet channels = existing(file, channelsAsked);
    if (channels.empty())
        return VLAudioFile::kProcessInvalidInstructions;
    const float divisor = average ? float(channels.size()) : 1.0f;
    auto mono = blockBuffer(1);
    writer.setChannels(1);
    return processChecked(file, writer, range.location, range.end(), channels, false,
                          [&](VLNativeAudioBuffer &block, uint32_t) {
                              mono->setFrames(block.frames());
                              float *out = mono->channel(0);
                              std::copy_n(block.channel(0), block.frames(), out);
                              for (uint32_t k = 1; k < block.count(); ++k) {
                                  const float *s = block.channel(k);
                                  for (uint32_t i = 0; i < block.frames(); ++i)
                                      out[i] = subtract ? out[i] - s[i] : out[i] + s[i];
                              }
                              if (average)
                                  for (uint32_t i = 0; i < block.frames(); ++i)
                                      out[i] /= divisor;
                              writer.writeBuffer(*mono);
                          });
}

} // namespace

int VLAudioFile::sumChannels(const VLIndexSet &channels, bool average, VLAudioFileWriter &writer)
{
    return sumChannels(channels, average, VLSampleRange{0, m_frames}, writer);
}

int VLAudioFile::sumChannels(const VLIndexSet &channels, bool average, VLSampleRange range,
                             VLAudioFileWriter &writer)
{
    return combineChannels(*this, channels, average, false, range, writer);
}

int VLAudioFile::subtractChannels(const VLIndexSet &channels, bool average,
                                  VLAudioFileWriter &writer)
{
    return subtractChannels(channels, average, VLSampleRange{0, m_frames}, writer);
}

int VLAudioFile::subtractChannels(const VLIndexSet &channels, bool average, VLSampleRange range,
                                  VLAudioFileWriter &writer)
{
    return combineChannels(*this, channels, average, true, range, writer);
}

// ------------------------------------------------------------------------ fades

namespace {

// The quadratic fade curves at t in [0, 1): in rises from 0, out falls from 1.
double fadeGain(int32_t type, double t, double curve)
{
    if (type == 0)
        return t * t + 2.0 * (1.0 - curve) * t * (1.0 - t);
    return (1.0 - t) * (1.0 - t) + 2.0 * curve * t * (1.0 - t);
}

// Multiplies each frame of the block by gain(frame), writes it. The block's gains are
// worked out once, then each channel is scaled in one pass.
template <class Gain> auto frameGain(VLAudioFileWriter &writer, Gain gain)
{
    return [&writer, gain, gains = std::vector<float>(kBlockFrames)](VLNativeAudioBuffer &block,
                                                                     uint32_t p) mutable {
        const uint32_t n = block.frames();
        gains.resize(n);
        for (uint32_t i = 0; i < n; ++i)
            gains[i] = float(gain(uint64_t(p) + i));
        for (uint32_t k = 0; k < block.count(); ++k) {
            float *s = block.channel(k);
            for (uint32_t i = 0; i < n; ++i)
                s[i] *= gains[i];
        }
        writer.writeBuffer(block);
    };
}

} // namespace

int VLAudioFile::fade(VLAudioFileWriter &writer, int32_t type, uint32_t anchor, float curve)
{
    const double a = double(anchor), frames = double(m_frames), c = double(curve);
    const double length = type == 0 ? a : frames - a;
    return processSpan(*this, writer, VLSampleRange{0, m_frames}, channelSet(), false,
                       frameGain(writer, [type, a, c, length](uint64_t f) {
                           const double x = double(f);
                           if (type == 0 && x < a)
                               return fadeGain(0, x / length, c);
                           if (type == 1 && x > a)
                               return fadeGain(1, (x - a) / length, c);
                           return 1.0;
                       }));
}

int VLAudioFile::fade(VLAudioFileWriter &writer, uint32_t from, uint32_t to,
                      const VLIndexSet &channels, int32_t type, float curve)
{
    if (type != 0 && type != 1)
        return kProcessInvalidInstructions;
    const double first = double(from), length = double(to) - double(from), c = double(curve);
    return processChecked(*this, writer, from, to, channels, true,
                          frameGain(writer, [type, first, length, c](uint64_t f) {
                              return fadeGain(type, (double(f) - first) / length, c);
                          }));
}

int VLAudioFile::fade(const QVariantMap &instructions, VLAudioFileWriter &writer)
{
    VLAutomationEntry curve;
    curve.setStart(0.0, 1.0);
    curve.setStartValue(VLValue::toDouble(instructions.value(QStringLiteral("startValue"))));
    curve.setEndValue(VLValue::toDouble(instructions.value(QStringLiteral("endValue"))));
    curve.setControlType(VLValue::toInt32(instructions.value(QStringLiteral("type"))));
    for (const QVariant &text :
         VLValue::toList(instructions.value(QStringLiteral("controlPoints")))) {
        QPointF point;
        if (VLAutomationEntry::pointFromString(VLValue::toString(text), &point))
            curve.addControlPoint(point);
    }
    const VLSampleRange span = instructedSpan(*this, instructions);
    const double first = double(span.location), length = double(span.length);
    return processChecked(*this, writer, span.location, span.end(), channelSet(), false,
                          frameGain(writer, [&curve, first, length](uint64_t f) {
                              return curve.valueAtTime((double(f) - first) / length);
                          }));
}

// ------------------------------------------------------------------------ containers and matrices

int VLAudioFile::convertFormat(VLAudioFileWriter &writer, int32_t format)
{
    writer.setFormat(uint32_t(format < 0 ? -int64_t(format) : int64_t(format)));
    writer.setInterleaved(format >= 1);
    return copyToWriter(writer);
}

int VLAudioFile::convertChannels(VLAudioFileWriter &writer, const QVariantMap &matrix)
{
    return convertChannels(writer, matrix, 0, m_frames);
}

int VLAudioFile::convertChannels(VLAudioFileWriter &writer, const QVariantMap &matrix,
                                 uint32_t from, uint32_t to)
{
    const int64_t outputs = VLValue::toInt64(matrix.value(QStringLiteral("destinationChannels")));
    if (outputs < 1 || outputs > int64_t(VLAudioFileWriter::kMaxChannels))
        return kProcessInvalidInstructions;
    struct Route {
        int32_t source;
        float level;
    };
    // The sources read are the file's channels the routes name; the rest add silence.
    std::vector<std::vector<Route>> routes(static_cast<size_t>(outputs));
    VLIndexSet sources;
    for (int64_t d = 0; d < outputs; ++d)
        for (const QVariant &entry : VLValue::toList(matrix.value(QString::number(d)))) {
            const QVariantMap route = VLValue::toMap(entry);
            const int32_t source = VLValue::toInt32(route.value(QStringLiteral("sourceChannel")));
            const float level = VLValue::toFloat(route.value(QStringLiteral("level")));
            const bool phase = VLValue::toBool(route.value(QStringLiteral("phase")), false);
            if (source < 0 || uint32_t(source) >= m_numberOfChannels)
                continue;
            routes[size_t(d)].push_back({source, phase ? level : -level});
            sources.insert(uint32_t(source));
        }
    const auto span = cutSpan(*this, from, to);
    if (!span)
        return kProcessInvalidInstructions;
    // Where each source channel lands in the block read.
    std::vector<uint32_t> slot(m_numberOfChannels, 0);
    uint32_t k = 0;
    for (uint32_t s : sources)
        slot[s] = k++;
    auto mixed = blockBuffer(size_t(outputs));
    writer.setChannels(int32_t(outputs));
    return processSpan(*this, writer, *span, sources.empty() ? VLIndexSet{0} : sources, false,
                       [&](VLNativeAudioBuffer &block, uint32_t) {
                           mixed->setFrames(block.frames());
                           for (size_t d = 0; d < routes.size(); ++d) {
                               float *out = mixed->channel(uint32_t(d));
                               std::fill_n(out, block.frames(), 0.0f);
                               for (const Route &route : routes[d]) {
                                   const float *in = block.channel(slot[uint32_t(route.source)]);
                                   for (uint32_t i = 0; i < block.frames(); ++i)
                                       out[i] += in[i] * route.level;
                               }
                           }
                           writer.writeBuffer(*mixed);
                       });
}

// ------------------------------------------------------------------------ snip

int VLAudioFile::snip(const VLRange &rangeAsked, VLAudioFileWriter &writer)
{
    VLRange range = rangeAsked;
    range.setRate(double(m_rate));
    const VLSampleRange frames = range.sampleRange();
    const auto cut = cutSpan(*this, frames.location, frames.end());
    const VLIndexSet channels = channelSet();
    if (!cut || channels.empty())
        return kProcessInvalidInstructions;

    // The file's lists stay: the writer's copies lose the range.
    writer.setLabelListsFromAudioFile(*this);
    const VLRange closing(range.location(), -range.length(), double(m_rate));
    forEachLabelList(writer, [&range, &closing](VLLabelList &list) {
        list.removeRange(range);
        list.shiftRange(closing);
    });

    const std::vector<uint32_t> list = toVector(channels);
    BlockStream stream(*this, writer, list);
    Run run(*this, writer);
    if (!run.begin())
        return run.end();
    const uint32_t removed = cut->length;
    const double kept = double(m_frames - removed);
    auto write = [&writer](VLNativeAudioBuffer &b, uint32_t) { writer.writeBuffer(b); };
    if (pump(run, stream, 0, cut->location, write, [kept](uint32_t p) { return double(p) / kept; }))
        pump(run, stream, uint32_t(cut->end()), m_frames, write,
             [kept, removed](uint32_t p) { return double(p - removed) / kept; });
    return run.end();
}

// ------------------------------------------------------------------------ pull sources

namespace {

// The next frames at the callback location inside the read window: how many (at most
// `wanted`, 0 at the end or when the window cannot hold them) and where they start.
struct PulledFrames {
    const VLNativeAudioBuffer *window = nullptr;
    uint32_t offset = 0;
    uint32_t frames = 0;
};

PulledFrames pullFrames(VLAudioFile &file, uint32_t wanted)
{
    PulledFrames pulled;
    const int64_t at = file.callbackReadLoc();
    if (at < 0 || at >= int64_t(file.frames()))
        return pulled;
    const uint32_t n = std::min({wanted, file.frames() - uint32_t(at), VLAudioFile::kBufferFrames});
    if (n == 0)
        return pulled;
    const VLSampleRange range{uint32_t(at), n};
    const uint32_t offset = file.offsetInBufferForRange(range);
    const VLNativeAudioBuffer *window = file.readBuffer();
    // A window that could not be loaded does not hold the frames: nothing is delivered.
    if (!window || window->range().location + uint64_t(offset) != range.location ||
        uint64_t(offset) + n > window->range().length)
        return pulled;
    pulled.window = window;
    pulled.offset = offset;
    pulled.frames = n;
    return pulled;
}

} // namespace

int32_t processCallback(VLAudioFile &file, uint32_t *count, AudioBufferList *buffers)
{
    if (!count)
        return 0;
    uint32_t wanted = buffers ? *count : 0;
    bool needsMemory = false;
    for (uint32_t i = 0; buffers && i < buffers->numberBuffers; ++i) {
        if (buffers->buffers[i].data)
            wanted = std::min(wanted, buffers->buffers[i].dataByteSize / uint32_t(sizeof(float)));
        else
            needsMemory = true;
    }
    const PulledFrames pulled = pullFrames(file, wanted);
    *count = pulled.frames;
    if (pulled.frames == 0)
        return 0;
    // Buffers without memory get copies the file holds for them, never the read window
    // itself: a unit that processes in place would change what the next pull reads.
    VLNativeAudioBuffer *held =
        needsMemory ? file.pullBuffer(buffers->numberBuffers, pulled.frames) : nullptr;
    if (needsMemory && !held) {
        *count = 0;
        return platform::audiounit::kOutOfMemoryErr;
    }
    for (uint32_t i = 0; i < buffers->numberBuffers; ++i) {
        AudioBuffer &b = buffers->buffers[i];
        if (!b.data) {
            b.data = held->channel(i);
            b.dataByteSize = pulled.frames * uint32_t(sizeof(float));
        }
        std::memset(b.data, 0, b.dataByteSize);
        if (const float *source = pulled.window->channel(i))
            std::memcpy(b.data, source + pulled.offset, size_t(pulled.frames) * sizeof(float));
    }
    file.setCallbackReadLoc(file.callbackReadLoc() + pulled.frames);
    return 0;
}

VLConverterInputProc converterCallback(VLAudioFile &file)
{
    const uint32_t channels = file.numberOfChannels();
    return [&file, pointers = std::vector<const void *>(channels)](
               uint32_t frames, const void *const **buffers) mutable -> uint32_t {
        // No copy: the converter only reads, through const pointers into the read window.
        const PulledFrames pulled = pullFrames(file, frames);
        for (size_t i = 0; i < pointers.size(); ++i) {
            const float *source = pulled.window ? pulled.window->channel(uint32_t(i)) : nullptr;
            pointers[i] = source ? source + pulled.offset : nullptr;
        }
        if (buffers)
            *buffers = pointers.data();
        file.setCallbackReadLoc(file.callbackReadLoc() + pulled.frames);
        return pulled.frames;
    };
}

int32_t graphCallback(void *userData, uint32_t *, const platform::audiounit::TimeStamp *, uint32_t,
                      uint32_t frames, AudioBufferList *buffers)
{
    auto *file = static_cast<VLAudioFile *>(userData);
    if (!file || !buffers || (buffers->numberBuffers && !buffers->buffers))
        return platform::audiounit::kParamErr;
    // Units read the whole request from every buffer: each gets exactly `frames` frames,
    // the file's and then silence. Buffers without memory take frames held for them.
    const AudioBuffer *const first = buffers->buffers, *const last = first + buffers->numberBuffers;
    // Memory smaller than the request cannot be filled: refuse rather than overrun.
    if (std::any_of(first, last, [frames](const AudioBuffer &b) {
            return b.data && uint64_t(b.dataByteSize) < uint64_t(frames) * sizeof(float);
        }))
        return platform::audiounit::kTooManyFramesToProcessErr;
    const bool needsMemory = std::any_of(first, last, [](const AudioBuffer &b) { return !b.data; });
    VLNativeAudioBuffer *held =
        needsMemory ? file->pullBuffer(buffers->numberBuffers, frames) : nullptr;
    if (needsMemory && !held)
        return platform::audiounit::kOutOfMemoryErr;
    for (uint32_t i = 0; i < buffers->numberBuffers; ++i) {
        AudioBuffer &b = buffers->buffers[i];
        if (!b.data)
            b.data = held->channel(i);
        b.dataByteSize = frames * uint32_t(sizeof(float));
    }
    uint32_t filled = 0;
    while (filled < frames) {
        const PulledFrames pulled = pullFrames(*file, frames - filled);
        if (pulled.frames == 0)
            break;
        for (uint32_t i = 0; i < buffers->numberBuffers; ++i) {
            float *out = static_cast<float *>(buffers->buffers[i].data) + filled;
            if (const float *source = pulled.window->channel(i))
                std::memcpy(out, source + pulled.offset, size_t(pulled.frames) * sizeof(float));
            else
                std::fill_n(out, pulled.frames, 0.0f);
        }
        file->setCallbackReadLoc(file->callbackReadLoc() + pulled.frames);
        filled += pulled.frames;
    }
    for (uint32_t i = 0; i < buffers->numberBuffers; ++i)
        std::fill_n(static_cast<float *>(buffers->buffers[i].data) + filled, frames - filled, 0.0f);
    return platform::audiounit::kNoErr;
}

VLNativeAudioBuffer *VLAudioFile::pullBuffer(uint32_t channels, uint32_t frames)
{
    if (!m_pullBuffer || m_pullBuffer->count() < channels || m_pullBuffer->capacity() < frames)
        m_pullBuffer =
            VLNativeAudioBuffer::createWithChannels(std::max(channels, 1u), std::max(frames, 1u));
    return m_pullBuffer.get();
}
