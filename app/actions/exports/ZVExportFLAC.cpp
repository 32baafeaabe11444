// FLAC export: libFLAC's stream encoder writing through our file, so that every write
// (and the stream information rewritten at the end) goes through VLFile's checks.
#include "ZVExportAction.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLFile.h"
#include "VLValue.h"
#include "ZVExportSupport.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr uint32_t kBlockFrames = 1024;
// Our samples are floats: 24 bits are all the precision they hold.
constexpr uint32_t kDeepestDepth = 24;
constexpr uint32_t kShallowestDepth = 4; // libFLAC's floor

struct Output {
    VLFile *file = nullptr;
    VLError error; // the first failed write or seek
};

FLAC__StreamEncoderWriteStatus writeBytes(const FLAC__StreamEncoder *, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t, uint32_t, void *data)
{
    auto *out = static_cast<Output *>(data);
    if (!out->error.isNull() || !out->file->writeBuffer(buffer, qint64(bytes), &out->error))
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seekTo(const FLAC__StreamEncoder *, FLAC__uint64 offset, void *data)
{
    auto *out = static_cast<Output *>(data);
    if (!out->error.isNull() || !out->file->seek(qint64(offset), &out->error))
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder *, FLAC__uint64 *offset, void *data)
{
    *offset = FLAC__uint64(static_cast<Output *>(data)->file->position());
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder *e) const { FLAC__stream_encoder_delete(e); }
};

// Why the encoder stopped: our write error when there was one, else libFLAC's state.
VLError encoderError(const FLAC__StreamEncoder *encoder, const Output &out)
{
    if (!out.error.isNull())
        return out.error;
    return VLError::errorWithReason(
        ZVActionResult::kModalError, ZVExport::kEncodingAction,
        QStringLiteral("The FLAC encoder failed (%1).")
            .arg(QString::fromLatin1(FLAC__stream_encoder_get_resolved_state_string(encoder))));
}

} // namespace

unsigned ZVActionExportFLAC::compressionLevel(double quality)
{
    if (std::isnan(quality))
        return 5;
    return unsigned(std::clamp(std::trunc(quality * 8.0), 0.0, 8.0));
}

int32_t ZVActionExportFLAC::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                             const QString &path)
{
    using namespace ZVActionResult;
    const double quality = settings.real(QString::fromLatin1(kQualityKey));
    const uint32_t channels = audioFile.numberOfChannels();
    const uint32_t depth = audioFile.isFloatingPoint() ? kDeepestDepth : std::min(audioFile.depth(), kDeepestDepth);
    if (depth < kShallowestDepth || channels == 0)
        return kInvalid;

    VLError error;
    const auto file = ZVExport::openOutput(path, &error);
    if (!file)
        return ZVExport::failed(error);
    Output out{file.get(), {}};
    // Declared after the output: deleting an encoder finishes it, which still writes.
    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
    if (!encoder)
        return kStop;
    FLAC__stream_encoder_set_channels(encoder.get(), channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder.get(), depth);
    FLAC__stream_encoder_set_sample_rate(encoder.get(), audioFile.rate());
    FLAC__stream_encoder_set_total_samples_estimate(encoder.get(), audioFile.frames());
    FLAC__stream_encoder_set_compression_level(encoder.get(), compressionLevel(quality));

    // A rate, depth or channel count libFLAC does not take is refused here.
    if (FLAC__stream_encoder_init_stream(encoder.get(), writeBytes, seekTo, tell, nullptr, &out) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return out.error.isNull() ? kInvalid : ZVExport::failed(out.error);

    auto buffer = VLNativeAudioBuffer::createWithChannels(channels, kBlockFrames, &error);
    if (!buffer)
        return ZVExport::failed(error);
    std::vector<std::vector<FLAC__int32>> samples(channels, std::vector<FLAC__int32>(kBlockFrames));
    std::vector<const FLAC__int32 *> planes(channels);
    for (uint32_t c = 0; c < channels; ++c)
        planes[c] = samples[c].data();
    // The inverse of our reader's value / 2^(depth-1); out-of-range samples (floats past
    // full scale) are clamped, since libFLAC refuses a block that holds one.
    const double scale = std::ldexp(1.0, int(depth) - 1);
    const double low = -scale, high = scale - 1.0;

    const int32_t code = ZVExport::readBlocks(audioFile, *buffer, [&](uint32_t frames, VLError *blockError) {
        for (uint32_t c = 0; c < channels; ++c) {
            const float *in = buffer->channel(c);
            FLAC__int32 *dst = samples[c].data();
            for (uint32_t f = 0; f < frames; ++f) {
                const double v = double(in[f]) * scale;
                dst[f] = std::isnan(v) ? 0 : FLAC__int32(std::lround(std::clamp(v, low, high)));
            }
        }
        if (FLAC__stream_encoder_process(encoder.get(), planes.data(), frames))
            return true;
        *blockError = encoderError(encoder.get(), out);
        return false;
    });
    if (code != kGoOn)
        return code; // the encoder is deleted unfinished; the frame removes the file
    if (!FLAC__stream_encoder_finish(encoder.get()))
        return ZVExport::failed(encoderError(encoder.get(), out));
    if (!file->close(&error))
        return ZVExport::failed(error);
    return kGoOn;
}
