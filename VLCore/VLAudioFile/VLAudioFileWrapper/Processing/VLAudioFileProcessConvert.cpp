// VLAudioFile: rate, bit-depth, time and pitch conversion into a writer.
//
// Every loop here is bounded: an engine that cannot be made, refuses a block or stops
// short of the output it owes ends the conversion with -999 and an error, never a
// truncated file that passes as complete.
#include "VLAudioFile.h"

#include "VLApplication.h"
#include "VLApplicationLog.h"
#include "VLAudioBuffer.h"
#include "VLAudioFileProcessInternal.h"
#include "VLAudioFilePullSource.h"
#include "VLAudioFileWriter.h"
#include "VLDither.h"
#include "VLValue.h"
#include "VLWorkerPool.h"

#include "VLConverter.h"
#include "audiounit/AudioUnit.h"
#include "audiounit/Graph.h"
#include "resampler/ResamplerEngine.h"
#include "timestretch/TimeStretchEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

namespace rs = platform::resampler;
namespace ts = platform::timestretch;
using VLProcessing::blockBuffer;
using VLProcessing::BlockStream;
using VLProcessing::forEachLabelList;
using VLProcessing::readBlock;
using VLProcessing::Run;
using VLProcessing::toVector;

// Resampler, dither and time-stretch blocks.
constexpr uint32_t kBlock = VLProcessing::kBlockFrames;
constexpr uint32_t kConvertorPlatform = VLFourCC("APPL");
constexpr uint32_t kConvertorEngine = VLFourCC("IZOT");
constexpr uint32_t kDitherNone = VLFourCC("NONE");
constexpr uint32_t kDitherTPDF1 = VLFourCC("TYPI");
constexpr uint32_t kDitherTPDF2 = VLFourCC("TPII");
constexpr uint32_t kDitherMBIT = VLFourCC("MBIT");
constexpr double kMaxFrames = 4294967295.0;
// The shortest file whose channels the platform converter converts side by side.
constexpr uint64_t kSideBySideSeconds = 10;
constexpr double kMaxCents = VLAudioFile::kMaxTimePitchCents;
static_assert(VLAudioFile::kMinTimePitchFactor == ts::TimeStretchEngine::kMinFactor &&
              VLAudioFile::kMaxTimePitchFactor == ts::TimeStretchEngine::kMaxFactor);

const QString kRateAction = QStringLiteral("Converting the sample rate");
const QString kTimePitchAction = QStringLiteral("Changing time and pitch");
const QString kDitherAction = QStringLiteral("Dithering");

bool has(const QVariantMap &m, const char *key)
{
    return m.contains(QLatin1String(key));
}

double number(const QVariantMap &m, const char *key, double fallback)
{
    return VLValue::doubleForKey(m, QLatin1String(key), fallback);
}

// An engine failure: the modal error, and -999.
int engineFailure(int code, const QString &action, const QString &reason)
{
    const VLError error = VLError::errorWithReason(code, action, reason);
    VL_LOG_ERROR(QStringLiteral("Writing"), nullptr, error.description());
    if (auto app = VLApplication::sharedApplication())
        app->stopModalWithError(error);
    return VLProgressModalError;
}

// The engine path's converter: one engine per channel (the library converts every
// channel on its own, so the samples are those of one engine for all), the channels
// converted as parts of one job on the process's shared workers. A block converts there
// while the caller reads the next block and writes the last one's output.
class ChannelResampler {
public:
    ChannelResampler() = default;
    ChannelResampler(const ChannelResampler &) = delete; // the job holds `this`
    ChannelResampler &operator=(const ChannelResampler &) = delete;

    // False when an engine cannot be made (or there is no channel).
    bool create(uint32_t channels, double inputRate, double outputRate,
                const rs::FilterParams &filter)
    {
        if (channels == 0)
            return false;
        for (uint32_t c = 0; c < channels; ++c) {
            rs::ResamplerEngine *engine = nullptr;
            if (rs::ResamplerEngine::create(0, &engine, inputRate, outputRate, 1,
                                            rs::BufferingMode::FixedBlock, int(kBlock),
                                            filter) != rs::Status::ok ||
                !engine)
                return false;
            m_engines.emplace_back(engine);
        }
        m_made.assign(channels, 0);
        m_job = std::make_unique<VLPooledJob>(channels, [this](uint32_t c) {
            const float *in = m_in->channel(c);
            float *out = m_out->channel(c);
            m_made[c] = m_engines[c]->process(&in, &out);
        });
        return true;
    }
    // The engines share a configuration: the same delay and the same counts.
    int64_t latency() const { return m_engines.front()->latency(); }
    int64_t outputCount() const { return m_engines.front()->outputCount(); }
    // Starts converting a block of `in` into `out`, which holds outputCount() frames; the
    // two stay untouched until finish().
    void start(const VLNativeAudioBuffer &in, VLNativeAudioBuffer &out)
    {
        m_in = &in;
        m_out = &out;
        m_expected = outputCount();
        m_job->start();
    }
    // Waits for the block; false when an engine refused it.
    bool finish()
    {
        m_job->finish();
        return std::all_of(m_made.begin(), m_made.end(),
                           [this](int64_t made) { return made == m_expected; });
    }

private:
    struct Destroy {
        void operator()(rs::ResamplerEngine *e) const { rs::ResamplerEngine::destroy(e); }
    };
    std::vector<std::unique_ptr<rs::ResamplerEngine, Destroy>> m_engines;
    std::vector<int64_t> m_made; // per channel, written by its part
    const VLNativeAudioBuffer *m_in = nullptr;
    VLNativeAudioBuffer *m_out = nullptr;
    int64_t m_expected = 0;
    // Last: a run in progress ends before the engines and counts it uses.
    std::unique_ptr<VLPooledJob> m_job;
};

// The new rate and how it is reached; `result` is not 0 when the instructions end the
// conversion before it begins (-1 or -2).
struct RateRequest {
    int result = 0;
    int32_t rate = 0;
    uint64_t outputFrames = 0;
};

RateRequest readRate(const VLAudioFile &file, const QVariantMap &instructions)
{
    RateRequest r;
    if (!has(instructions, "rate")) {
        r.result = -1;
        return r;
    }
    const double rate = number(instructions, "rate", 0.0);
    if (!std::isfinite(rate) || rate < 1.0 || rate > double(std::numeric_limits<int32_t>::max())) {
        r.result = VLAudioFile::kProcessInvalidInstructions;
        return r;
    }
    r.rate = int32_t(rate);
    // The file would declare the rate it has: nothing to convert.
    if (float(rate) == float(file.rate()) || uint32_t(r.rate) == file.rate()) {
        r.result = -1;
        return r;
    }
    const double frames =
        file.rate() > 0 ? std::round(double(file.frames()) * r.rate / double(file.rate())) : 0.0;
    if (frames > kMaxFrames) {
        r.result = VLAudioFile::kProcessInvalidInstructions;
        return r;
    }
    r.outputFrames = uint64_t(frames);
    return r;
}

uint32_t saturatingUnsigned(double v)
{
    if (!(v > 0.0))
        return 0;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(v);
}

rs::FilterParams filterFor(const QVariantMap &instructions)
{
    if (!has(instructions, "filterSteepness"))
        return rs::computeFilterParams(1.0f);
    rs::FilterParams f;
    f.steepness = saturatingUnsigned(number(instructions, "filterSteepness", 0.0) * 200.0);
    f.filterLength =
        saturatingUnsigned(number(instructions, "filterLength", 0.0) * 1.99e6 + 10000.0);
    f.cutoff = float(std::pow(2.0, 2.0 * number(instructions, "cutoffScaling", 0.0) - 1.0));
    f.aliasSuppression = float(number(instructions, "aliasSuppression", 0.0) * 150.0 + 50.0);
    f.preringing = float(number(instructions, "preringing", 0.0));
    return f;
}

// The span and channels of a time/pitch instruction, cut to the file.
struct TimePitchRequest {
    int result = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    VLIndexSet channels;
    double factor = 1.0;
    int32_t cents = 0;
};

TimePitchRequest readTimePitch(const VLAudioFile &file, const QVariantMap &instructions)
{
    TimePitchRequest r;
    r.result = VLAudioFile::kProcessInvalidInstructions;
    uint64_t start = 0;
    uint64_t end = file.frames();
    VLRange range;
    if (has(instructions, "range") &&
        VLRange::fromVariant(instructions.value(QStringLiteral("range")), &range)) {
        range.setRate(file.rate());
        start = range.sampleStart();
        end = uint64_t(range.sampleStart()) + range.sampleLength();
    } else {
        start = uint64_t(
            std::max<int64_t>(0, VLValue::int64ForKey(instructions, QStringLiteral("start"), 0)));
        end = uint64_t(std::max<int64_t>(
            0, VLValue::int64ForKey(instructions, QStringLiteral("end"), file.frames())));
    }
    end = std::min<uint64_t>(end, file.frames());
    if (start >= end)
        return r;
    r.start = uint32_t(start);
    r.end = uint32_t(end);
    if (has(instructions, "channels")) {
        for (const QVariant &v : VLValue::listForKey(instructions, QStringLiteral("channels"))) {
            const int64_t c = VLValue::toInt64(v, -1);
            if (c >= 0 && c < int64_t(file.numberOfChannels()))
                r.channels.insert(uint32_t(c));
        }
    } else {
        r.channels = file.channelSet();
    }
    if (r.channels.empty())
        return r;
    r.factor = number(instructions, "factor", 1.0);
    if (!std::isfinite(r.factor) || r.factor < ts::TimeStretchEngine::kMinFactor ||
        r.factor > ts::TimeStretchEngine::kMaxFactor)
        return r;
    if (std::round(r.factor * double(r.end - r.start)) > kMaxFrames)
        return r;
    const double cents = number(instructions, "cents", 0.0);
    if (!std::isfinite(cents) || std::fabs(cents) > kMaxCents)
        return r;
    r.cents = int32_t(cents);
    r.result = 0;
    return r;
}

// The writer's labels (copies of the file's, which stay as they are) for the span's
// output: the span's labels alone, measured from its start and stretched by the factor.
void stretchWriterLabels(const VLAudioFile &file, VLAudioFileWriter &writer,
                         const TimePitchRequest &r)
{
    writer.setLabelListsFromAudioFile(file);
    const VLRange span = VLRange::rangeWithSampleStart(r.start, r.end - r.start, file.rate());
    const bool whole = r.start == 0 && r.end == file.frames();
    forEachLabelList(writer, [&](VLLabelList &list) {
        if (!whole) {
            list.cropRange(span);
            list.shift(-span.location());
        }
        list.scale(float(r.factor), VLRange::rangeWithLocation(0.0, span.length(), file.rate()));
    });
}

// The units' input: the file through graphCallback, silent from the span's end on (the
// units pull ahead of their output, and frames after the span are not the span's).
struct SpanPull {
    VLAudioFile *file;
    uint32_t end;
};

platform::audiounit::OSStatus spanCallback(void *refCon, uint32_t *flags,
                                           const platform::audiounit::TimeStamp *stamp,
                                           uint32_t bus, uint32_t frames,
                                           platform::audiounit::AudioBufferList *data)
{
    auto *pull = static_cast<SpanPull *>(refCon);
    const int64_t location = pull->file->callbackReadLoc();
    const platform::audiounit::OSStatus status =
        graphCallback(pull->file, flags, stamp, bus, frames, data);
    if (status != platform::audiounit::kNoErr || !data)
        return status;
    const int64_t keep = std::clamp<int64_t>(int64_t(pull->end) - location, 0, frames);
    for (uint32_t i = 0; i < data->numberBuffers; ++i)
        if (float *samples = data->channel(i))
            std::fill(samples + keep, samples + frames, 0.0f);
    return status;
}

} // namespace

// ---------------------------------------------------------------------------- rate

int VLAudioFile::convertRate(const QVariantMap &instructions, VLAudioFileWriter &writer)
{
    VL_LOG_INFO(QStringLiteral("Writing"), this, QStringLiteral("convertRate:toWriter"));
    const RateRequest request = readRate(*this, instructions);
    if (request.result != 0)
        return request.result;
    const uint32_t convertor = VLValue::uintForKey(instructions, QStringLiteral("convertor"), 0);
    const bool engine = convertor == kConvertorEngine || convertor == 1;
    if (!engine && convertor != kConvertorPlatform && convertor != 0)
        return kProcessInvalidInstructions;
    bool resample = true;
    if (has(instructions, "convertData"))
        resample = VLValue::boolForKey(instructions, QStringLiteral("convertData"));
    else if (has(instructions, "resample"))
        resample = VLValue::boolForKey(instructions, QStringLiteral("resample"));
    writer.setRate(request.rate);
    if (!resample)
        return copyToWriter(writer);
    return engine ? convertRateUsingIzotopeSRC(instructions, writer)
                  : convertRateUsingAppleSRC(instructions, writer);
}

int VLAudioFile::convertRateUsingIzotopeSRC(const QVariantMap &instructions,
                                            VLAudioFileWriter &writer)
{
    const RateRequest request = readRate(*this, instructions);
    if (request.result == -1)
        return kProcessInvalidInstructions; // this path is asked for a conversion: no rate is no
                                            // instruction
    if (request.result != 0)
        return request.result;
    const uint32_t channels = numberOfChannels();
    ChannelResampler resampler;
    if (!resampler.create(channels, double(rate()), double(request.rate), filterFor(instructions)))
        return engineFailure(
            VLAudioErrorRateConversion, kRateAction,
            QStringLiteral("The resampler cannot convert %1 channels from %2 Hz to %3 Hz.")
                .arg(channels)
                .arg(rate())
                .arg(request.rate));
    // Double blocks: block k converts from inputs[k % 2] into outputs[k % 2] while block
    // k + 1 is read into the other input and block k - 1 written from the other output.
    const std::shared_ptr<VLNativeAudioBuffer> inputs[2] = {blockBuffer(channels),
                                                            blockBuffer(channels)};
    const std::shared_ptr<VLNativeAudioBuffer> outputs[2] = {blockBuffer(channels),
                                                             blockBuffer(channels)};
    if (!inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return engineFailure(VLAudioErrorOutOfMemory, kRateAction,
                             QStringLiteral("No memory for the blocks."));
    writer.setRate(request.rate);
    // The writer packs and appends each full buffer on its own thread meanwhile.
    writer.setWriteAsynchronous(true);
    Run run(*this, writer);
    if (!run.begin())
        return run.end();

    // Output frames [latency, latency + total) of the engines' stream are the conversion:
    // the delay is dropped wherever it falls and the tail is fed with zero blocks.
    const uint64_t n = frames();
    const int64_t latency = resampler.latency();
    const uint64_t total = request.outputFrames;
    // The engine owes the whole output once its input passes n plus its delay; a few more
    // blocks are slack, then it has failed.
    const uint64_t inputLimit =
        n + uint64_t(std::ceil(double(latency) * rate() / double(request.rate))) +
        4 * uint64_t(kBlock);
    const std::vector<uint32_t> list = toVector(channelSet());
    // The engines take whole blocks: past the file's end they are silent.
    auto read = [&](VLNativeAudioBuffer &block, uint64_t p) {
        if (p < n) {
            readBlock(*this, block, uint32_t(p), kBlock, list);
            return;
        }
        block.setFrames(kBlock);
        for (uint32_t c = 0; c < channels; ++c)
            block.clearChannel(c);
    };
    auto fraction = [n](uint64_t p) { return n ? double(std::min(p, n)) / double(n) : 1.0; };
    VLSampleRange pending{0, 0}; // of the other output, still to be written
    uint64_t emitted = 0;
    uint64_t kept = 0;
    uint64_t p = 0;
    size_t k = 0;
    read(*inputs[0], 0);
    while (kept < total) {
        const int64_t f = resampler.outputCount();
        if (p > inputLimit || f > int64_t(std::numeric_limits<uint32_t>::max()))
            return run.end(engineFailure(
                VLAudioErrorRateConversion, kRateAction,
                QStringLiteral("The resampler stopped short of the converted length.")));
        if (!outputs[k]->setFrames(uint32_t(f)))
            return run.end(engineFailure(VLAudioErrorOutOfMemory, kRateAction,
                                         QStringLiteral("No memory for the blocks.")));
        resampler.start(*inputs[k], *outputs[k]);
        bool going = true;
        if (pending.length > 0) {
            writer.writeBuffer(*outputs[1 - k], pending);
            going = run.report(fraction(p));
        }
        if (going)
            read(*inputs[1 - k], p + kBlock);
        const bool converted = resampler.finish();
        if (!going)
            return run.end();
        if (!converted)
            return run.end(engineFailure(VLAudioErrorRateConversion, kRateAction,
                                         QStringLiteral("The resampler refused a block.")));
        const uint64_t from = std::max<uint64_t>(emitted, uint64_t(latency));
        const uint64_t to = std::min<uint64_t>(emitted + uint64_t(f), uint64_t(latency) + total);
        pending = to > from ? VLSampleRange{uint32_t(from - emitted), uint32_t(to - from)}
                            : VLSampleRange{0, 0};
        kept += pending.length;
        emitted += uint64_t(f);
        p += kBlock;
        k = 1 - k;
    }
    if (pending.length > 0) {
        writer.writeBuffer(*outputs[1 - k], pending);
        run.report(fraction(p));
    }
    return run.end();
}

int VLAudioFile::convertRateUsingAppleSRC(const QVariantMap &instructions,
                                          VLAudioFileWriter &writer)
{
    const RateRequest request = readRate(*this, instructions);
    if (request.result == -1)
        return kProcessInvalidInstructions;
    if (request.result != 0)
        return request.result;
    const uint32_t channels = numberOfChannels();
    VLError error;
    auto converter = VLConverter::createWithSourceFormat(
        VLAudioStreamDescription::descriptionWithRate(rate(), channels),
        VLAudioStreamDescription::descriptionWithRate(request.rate, channels), &error);
    const double quality = std::clamp(number(instructions, "quality", 1.0), 0.0, 1.0);
    // The channels convert side by side on the pool's workers, the same samples as one
    // stream would make: the conversion is most of this pass's work. Not for a short file,
    // where making a filter per channel (about a millisecond each) would cost more than
    // the second core saves: batches of short samples stay as they were.
    const bool sideBySide = uint64_t(frames()) >= kSideBySideSeconds * uint64_t(rate());
    if (converter &&
        (!converter->setQuality(uint32_t(std::isfinite(quality) ? quality * 127.0 : 127.0), &error) ||
         !converter->setChannelsOnWorkers(sideBySide, &error)))
        converter.reset();
    if (!converter)
        return engineFailure(VLAudioErrorRateConversion, kRateAction, error.failureReason());
    auto output = blockBuffer(channels);
    if (!output)
        return engineFailure(VLAudioErrorOutOfMemory, kRateAction,
                             QStringLiteral("No memory for the blocks."));
    setCallbackReadLoc(0);
    const VLConverterInputProc pull = converterCallback(*this);
    writer.setRate(request.rate);
    // The writer packs and appends each full buffer on its own thread meanwhile.
    writer.setWriteAsynchronous(true);
    Run run(*this, writer);
    if (!run.begin())
        return run.end();
    const uint64_t total = request.outputFrames;
    uint64_t written = 0;
    while (written < total) {
        output->setFrames(kBlock);
        void *const *list = reinterpret_cast<void *const *>(output->channels());
        const uint32_t made = converter->fillBuffer(
            list, channels, uint32_t(std::min<uint64_t>(kBlock, total - written)), pull);
        if (made == 0)
            return run.end(engineFailure(
                VLAudioErrorRateConversion, kRateAction,
                QStringLiteral("The converter stopped short of the converted length.")));
        output->setFrames(made);
        writer.writeBuffer(*output);
        written += made;
        if (!run.report(frames() ? double(callbackReadLoc()) / double(frames()) : 1.0))
            break;
    }
    return run.end();
}

// --------------------------------------------------------------------------- depth

int VLAudioFile::convertRange(const QVariantMap &instructions, VLAudioFileWriter &writer)
{
    VL_LOG_INFO(QStringLiteral("Writing"), this, QStringLiteral("convertRange:toWriter"));
    const int64_t depth = VLValue::int64ForKey(instructions, QStringLiteral("depth"), 0);
    if (depth < 1 || depth > 32)
        return kProcessInvalidInstructions;
    const uint32_t code = VLValue::uintForKey(instructions, QStringLiteral("dither"), kDitherNone);
    int32_t type = -1;
    if (code == kDitherTPDF1)
        type = VLDither::TypeTPDF1;
    else if (code == kDitherTPDF2)
        type = VLDither::TypeTPDF2;
    else if (code == kDitherMBIT)
        type = VLDither::TypeMBITPlus;
    else if (code != kDitherNone)
        return kProcessInvalidInstructions;
    // A depth asked of companded samples means linear PCM at that depth.
    if (writer.encoding() == VLAudioFormatULaw || writer.encoding() == VLAudioFormatALaw)
        writer.setEncoding(VLAudioFormatLinearPCM);
    writer.setDepth(int32_t(depth));
    if (type < 0 || depth > 24)
        return copyToWriter(writer);
    QVariantMap ditherInstructions;
    ditherInstructions.insert(QStringLiteral("depth"), qint64(depth));
    ditherInstructions.insert(QStringLiteral("type"), qint64(type));
    return dither(ditherInstructions, writer);
}

int VLAudioFile::dither(const QVariantMap &instructions, VLAudioFileWriter &writer)
{
    VL_LOG_INFO(QStringLiteral("Writing"), this, QStringLiteral("dither:toWriter"));
    // Only the engine's word lengths: dithering at another one and letting the writer round
    // again would undo the dither.
    if (has(instructions, "depth")) {
        const int64_t depth = VLValue::int64ForKey(instructions, QStringLiteral("depth"), 0);
        if (depth != 8 && depth != 12 && depth != 16 && depth != 20 && depth != 24)
            return kProcessInvalidInstructions;
    }
    if (has(instructions, "type")) {
        const int64_t type = VLValue::int64ForKey(instructions, QStringLiteral("type"), -1);
        if (type < VLDither::TypeTPDF1 || type > VLDither::TypeMBITPlus)
            return kProcessInvalidInstructions;
    }
    const uint32_t channels = numberOfChannels();
    VLError error;
    auto dither = VLDither::createWithRate(float(rate()), channels, &error);
    if (!dither)
        return engineFailure(error.code(), kDitherAction, error.failureReason());
    auto intFor = [&](const char *key) {
        return VLValue::intForKey(instructions, QLatin1String(key));
    };
    auto boolFor = [&](const char *key) {
        return VLValue::boolForKey(instructions, QLatin1String(key));
    };
    if (has(instructions, "depth"))
        dither->setRange(intFor("depth"));
    if (has(instructions, "type"))
        dither->setType(intFor("type"));
    if (has(instructions, "shape")) {
        if (dither->type() == VLDither::TypeMBITPlus)
            dither->setMBITPlusShape(intFor("shape"));
        else
            dither->setBasicShape(intFor("shape"));
    }
    if (has(instructions, "numberOfBits"))
        dither->setBits(intFor("numberOfBits"));
    if (has(instructions, "amount"))
        dither->setMBITPlusAmount(intFor("amount"));
    if (has(instructions, "autoBlanking"))
        dither->setAutoBlanking(boolFor("autoBlanking"));
    if (has(instructions, "minimizePeaks"))
        dither->setMinimizePeaks(boolFor("minimizePeaks"));
    if (has(instructions, "silenceHarmonics"))
        dither->setSilenceHarmonics(boolFor("silenceHarmonics"));

    // The next block is read, and the one before packed and appended, on threads meanwhile:
    // the dither takes longer than the read.
    const std::vector<uint32_t> list = toVector(channelSet());
    BlockStream stream(*this, writer, list, BlockStream::ReadAheadOnWorker);
    Run run(*this, writer);
    if (!run.begin())
        return run.end();
    const uint32_t n = frames();
    for (uint32_t p = 0; p < n;) {
        const uint32_t want = std::min(n - p, kBlock);
        VLNativeAudioBuffer &block = stream.read(p, want, p + want, std::min(n - p - want, kBlock));
        const uint32_t got = block.frames();
        if (got == 0)
            return run.end(
                engineFailure(VLAudioErrorRateConversion, kDitherAction,
                              QStringLiteral("The file's samples ended before its length.")));
        dither->processBuffer(&block);
        writer.writeBuffer(block);
        p += got;
        if (!run.report(double(p) / double(n)))
            break;
    }
    return run.end();
}

// ---------------------------------------------------------------------- time, pitch

int VLAudioFile::changeTimePitch(const QVariantMap &instructions, VLAudioFileWriter &writer)
{
    VL_LOG_INFO(QStringLiteral("Writing"), this, QStringLiteral("changeTimePitch:toWriter"));
    // Any non-zero value picks the engine: stored workflows rely on it.
    if (VLValue::int64ForKey(instructions, QStringLiteral("convertor"), 0) != 0)
        return changeTimePitchUsingIzotopeConverter(instructions, writer);
    return changeTimePitchUsingAppleConverter(instructions, writer);
}

int VLAudioFile::changeTimePitchUsingIzotopeConverter(const QVariantMap &instructions,
                                                      VLAudioFileWriter &writer)
{
    const TimePitchRequest r = readTimePitch(*this, instructions);
    if (r.result != 0)
        return r.result;
    const uint32_t n = uint32_t(r.channels.size());
    ts::TimeStretchEngine *engine = nullptr;
    ts::Handle *handle = nullptr;
    if (!ts::TimeStretchEngine::create(&engine) || !engine)
        return engineFailure(VLAudioErrorRateConversion, kTimePitchAction,
                             QStringLiteral("The time-stretch engine cannot be made."));
    struct EngineGuard {
        ts::TimeStretchEngine *e;
        ~EngineGuard() { ts::TimeStretchEngine::destroy(e); } // releases the handle too
    } guard{engine};
    if (!engine->init(&handle, int(n), double(rate()), int(kBlock), r.factor,
                      double(r.cents) / 100.0) ||
        !handle)
        return engineFailure(
            VLAudioErrorRateConversion, kTimePitchAction,
            QStringLiteral(
                "The time-stretch engine refuses %1 channels at %2 Hz, factor %3, %4 cents.")
                .arg(n)
                .arg(rate())
                .arg(r.factor)
                .arg(r.cents));
    const int64_t capacity = engine->outputSize(handle, kBlock);
    auto input = blockBuffer(n);
    auto output = capacity > 0 && capacity < int64_t(std::numeric_limits<uint32_t>::max())
                      ? VLNativeAudioBuffer::createWithChannels(n, uint32_t(capacity))
                      : nullptr;
    if (!input || !output)
        return engineFailure(VLAudioErrorOutOfMemory, kTimePitchAction,
                             QStringLiteral("No memory for the blocks."));

    writer.setChannels(int32_t(n));
    stretchWriterLabels(*this, writer, r);
    Run run(*this, writer);
    if (!run.begin())
        return run.end();
    const std::vector<uint32_t> list = toVector(r.channels);
    const uint32_t span = r.end - r.start;
    const uint64_t owed = uint64_t(std::llround(r.factor * double(span)));
    // Once the input has ended every call produces at least one frame until the end.
    const uint64_t callLimit = (uint64_t(span) + kBlock - 1) / kBlock + owed + 8;
    uint64_t calls = 0;
    uint32_t p = r.start;
    while (!engine->isFinished(handle)) {
        if (++calls > callLimit)
            return run.end(engineFailure(
                VLAudioErrorRateConversion, kTimePitchAction,
                QStringLiteral("The time-stretch engine stopped short of its output.")));
        uint32_t m = 0;
        if (p < r.end) {
            m = std::min(r.end - p, kBlock);
            readBlock(*this, *input, p, m, list);
            p += m;
        }
        int64_t produced = 0;
        if (!engine->process(handle, input->channels(), kBlock, 0, output->channels(), capacity, 0,
                             m == kBlock ? -1 : int64_t(m), &produced))
            return run.end(
                engineFailure(VLAudioErrorRateConversion, kTimePitchAction,
                              QStringLiteral("The time-stretch engine refused a block.")));
        if (produced > 0) {
            output->setFrames(uint32_t(produced));
            writer.writeBuffer(*output);
        }
        if (!run.report(double(p - r.start) / double(span)))
            break;
    }
    return run.end();
}

int VLAudioFile::changeTimePitchUsingAppleConverter(const QVariantMap &instructions,
                                                    VLAudioFileWriter &writer)
{
    namespace au = platform::audiounit;
    const TimePitchRequest r = readTimePitch(*this, instructions);
    if (r.result != 0)
        return r.result;
    // The pitch a plain speed change gives: the varispeed unit does the job alone.
    const int32_t speedCents = int32_t(std::lround(-1200.0 * std::log2(r.factor)));
    const bool varispeed = speedCents == r.cents;
    const uint32_t channels = numberOfChannels();
    auto failure = [](const QString &reason) {
        return engineFailure(VLAudioErrorRateConversion, kTimePitchAction, reason);
    };
    au::Graph graph;
    au::AUNode node = 0;
    au::AudioUnit *unit = nullptr;
    const au::ComponentDescription description{au::kTypeFormatConverter,
                                               varispeed ? VLFourCC("vari") : VLFourCC("tmpt"),
                                               au::kManufacturerSystem, 0, 0};
    if (graph.open() != au::kNoErr || graph.addNode(description, &node) != au::kNoErr ||
        graph.nodeInfo(node, nullptr, &unit) != au::kNoErr || !unit)
        return failure(QStringLiteral("The %1 unit cannot be made.")
                           .arg(varispeed ? "varispeed" : "time-pitch"));
    const VLAudioStreamDescription format =
        VLAudioStreamDescription::descriptionWithRate(rate(), channels);
    SpanPull pull{this, r.end};
    const au::RenderCallbackStruct callback{&spanCallback, &pull};
    const float playbackRate = float(1.0 / r.factor);
    bool ready =
        unit->setProperty(au::kPropertySetRenderCallback, au::kScopeInput, 0, callback) ==
            au::kNoErr &&
        unit->setProperty(au::kPropertyStreamFormat, au::kScopeInput, 0, format) == au::kNoErr &&
        unit->setProperty(au::kPropertyStreamFormat, au::kScopeOutput, 0, format) == au::kNoErr &&
        unit->setParameter(0, au::kScopeGlobal, 0, playbackRate) == au::kNoErr;
    if (ready && !varispeed)
        ready = unit->setParameter(1, au::kScopeGlobal, 0, float(r.cents)) == au::kNoErr;
    if (ready)
        ready = graph.initialize() == au::kNoErr && unit->isInitialized();
    double latencySeconds = 0.0;
    if (ready)
        ready = au::getPropertyAs(*unit, au::kPropertyLatency, au::kScopeGlobal, 0,
                                  latencySeconds) == au::kNoErr &&
                std::isfinite(latencySeconds) && latencySeconds >= 0.0;
    if (!ready)
        return failure(QStringLiteral("The %1 unit refuses rate %2 and %3 cents.")
                           .arg(varispeed ? "varispeed" : "time-pitch")
                           .arg(double(playbackRate))
                           .arg(r.cents));
    constexpr uint32_t kSlice = 256;
    au::AudioBufferListStorage storage;
    if (!storage.allocateRecords(channels))
        return engineFailure(VLAudioErrorOutOfMemory, kTimePitchAction,
                             QStringLiteral("No memory for the buffers."));

    writer.setChannels(int32_t(r.channels.size()));
    stretchWriterLabels(*this, writer, r);
    Run run(*this, writer);
    if (!run.begin())
        return run.end();
    setCallbackReadLoc(int64_t(r.start));
    const uint64_t latency = uint64_t(std::llround(latencySeconds * rate()));
    // Rounded, as the engine's path owes it: both give round(factor × frames) frames.
    const uint64_t total = latency + uint64_t(std::llround(r.factor * double(r.end - r.start)));
    auto span = VLNativeAudioBuffer::createWithChannels(uint32_t(r.channels.size()), kSlice);
    if (!span)
        return run.end(
            engineFailure(VLAudioErrorOutOfMemory, kTimePitchAction, QStringLiteral("No memory.")));
    for (uint64_t t = 0; t < total; t += kSlice) {
        storage.prepareNull(kSlice);
        uint32_t flags = 0;
        au::TimeStamp stamp;
        stamp.sampleTime = double(t);
        stamp.flags = au::kTimeStampSampleTimeValid;
        if (unit->render(&flags, stamp, 0, kSlice, storage.list()) != au::kNoErr)
            return run.end(failure(QStringLiteral("The unit failed to render.")));
        const uint64_t from = std::max(t, latency);
        const uint64_t to = std::min(t + kSlice, total);
        if (to > from) {
            uint32_t k = 0;
            for (uint32_t c : r.channels) {
                const float *samples = storage.list().channel(c);
                if (!samples)
                    return run.end(failure(QStringLiteral("The unit rendered no samples.")));
                std::copy(samples + (from - t), samples + (to - t), span->channel(k++));
            }
            span->setFrames(uint32_t(to - from));
            writer.writeBuffer(*span);
        }
        if (!run.report(double(std::min(t + kSlice, total)) / double(total)))
            break;
    }
    return run.end();
}
