// AAC export in an MPEG-4 audio file (.m4a): libavcodec's "aac" encoder and libavformat's
// "ipod" muxer, writing through our file (no path ever reaches libavformat, so none is
// read as a protocol address). The file's pull source feeds a FIFO that hands the
// encoder frames of its own size.
#include "ZVExportAction.h"

#include "VLAudioFile.h"
#include "VLAudioFilePullSource.h"
#include "VLFile.h"
#include "VLValue.h"
#include "ZVExportSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstdio>
#include <mutex>

namespace {

constexpr int kIOBufferBytes = 65536;
constexpr int kMaxChannels = 8; // the encoder's channel configurations
constexpr int64_t kLowestBitRate = 8000;

// The state behind the two I/O callbacks. The file is borrowed and must outlive the Session; the
// error is kept because libav passes on a bare number.
struct Output {
    VLFile *file = nullptr;
    VLError error; // the first failed write or seek
};

int writeBytes(void *opaque, uint8_t *buffer, int size)
{
    auto *out = static_cast<Output *>(opaque);
    // After the first failure nothing more is written, so the stored error stays the original
    // cause and no later bytes land behind a gap.
    if (!out->error.isNull() || !out->file->writeBuffer(buffer, size, &out->error))
        return AVERROR(EIO);
    return size;
}

int64_t seekTo(void *opaque, int64_t offset, int whence)
{
    auto *out = static_cast<Output *>(opaque);
    if (!out->error.isNull())
        return AVERROR(EIO);
    // AVSEEK_FORCE is a flag added to the origin and is masked off first. AVSEEK_SIZE asks for the
    // length and must not move the position. The relative origins are turned into an absolute
    // offset: at position 1000, SEEK_CUR with -200 seeks to 800 and answers 800.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return out->file->length(&out->error);
    case SEEK_CUR:
        offset += out->file->position();
        break;
    case SEEK_END:
        offset += out->file->length(&out->error);
        break;
    case SEEK_SET:
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (!out->error.isNull() || !out->file->seek(offset, &out->error))
        return AVERROR(EIO);
    return offset;
}

VLError avError(const char *call, int answer)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(answer, text, sizeof text);
    return VLError::errorWithReason(ZVActionResult::kModalError, ZVExport::kEncodingAction,
                                    QStringLiteral("The AAC encoder failed (%1: %2).")
                                        .arg(QString::fromLatin1(call), QString::fromLocal8Bit(text)));
}

// Everything libav allocates for one file, freed in order whatever path leaves.
struct Session {
    Output out;
    AVFormatContext *format = nullptr;
    AVIOContext *io = nullptr;
    AVCodecContext *codec = nullptr;
    AVAudioFifo *fifo = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    AVStream *stream = nullptr;
    int64_t samplesSent = 0;

    ~Session()
    {
        // The stream is not freed here because it belongs to the format context. The I/O buffer is
        // freed through the context, since libavformat may have replaced the one first given to
        // it. With custom I/O avformat_free_context leaves the I/O context to us.
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo)
            av_audio_fifo_free(fifo);
        avcodec_free_context(&codec);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        avformat_free_context(format);
    }

    // The error of a failed libav call: ours when a write failed under it.
    VLError errorFor(const char *call, int answer) const { return out.error.isNull() ? avError(call, answer) : out.error; }

    // Hands the encoder `frames` frames from the FIFO (null: the end) and writes every
    // packet it gives back.
    bool encode(int frames, VLError *error)
    {
        // A null input puts the encoder into draining, after which it takes no more frames;
        // encode(0) must therefore be the last call.
        AVFrame *input = nullptr;
        if (frames > 0) {
            // The encoder may still hold a reference to the previous frame's samples, so the
            // buffer is made writable before it is filled again.
            int answer = av_frame_make_writable(frame);
            if (answer < 0)
                return VLSetError(error, errorFor("av_frame_make_writable", answer));
            frame->nb_samples = frames;
            if (av_audio_fifo_read(fifo, reinterpret_cast<void **>(frame->data), frames) != frames)
                return VLSetError(error, errorFor("av_audio_fifo_read", AVERROR_BUG));
            // Time stamps count samples, as the codec's time base is 1/rate: with frames of 1024
            // they run 0, 1024, 2048.
            frame->pts = samplesSent;
            samplesSent += frames;
            input = frame;
        }
        int answer = avcodec_send_frame(codec, input);
        if (answer < 0)
            return VLSetError(error, errorFor("avcodec_send_frame", answer));
        // One frame may give no packet, one or several. EAGAIN means the encoder wants more input
        // and EOF that it is drained; both are normal ends of this loop.
        while ((answer = avcodec_receive_packet(codec, packet)) >= 0) {
            packet->stream_index = stream->index;
            // Writing the header may change the stream's time base, so the stamps are converted
            // from the codec's base to whatever the stream has now.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            answer = av_write_frame(format, packet);
            av_packet_unref(packet);
            if (answer < 0)
                return VLSetError(error, errorFor("av_write_frame", answer));
        }
        if (answer != AVERROR(EAGAIN) && answer != AVERROR_EOF)
            return VLSetError(error, errorFor("avcodec_receive_packet", answer));
        return true;
    }
};

bool takesRate(const AVCodec *codec, uint32_t rate)
{
    // A codec without a list states no limit, so any rate passes. The list ends with 0.
    if (!codec->supported_samplerates)
        return true;
    for (const int *r = codec->supported_samplerates; *r; ++r)
        if (uint32_t(*r) == rate)
            return true;
    return false;
}

} // namespace

int32_t ZVActionExportAAC::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    // libavcodec reads the rate in b/s: anything below its lowest rate means "the
    // encoder's own default", as the key's absence does.
    const int64_t rate = settings.integer(QString::fromLatin1(kBitRateKey));
    // A rate of 7999 becomes 0 and 8000 is kept. Nothing is refused here; a high rate is left to
    // the encoder.
    m_bitRate = rate < kLowestBitRate ? 0 : rate;
    return ZVActionResult::kGoOn;
}

int32_t ZVActionExportAAC::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &,
                                            const QString &path)
{
    using namespace ZVActionResult;
    // libav's notes (statistics, a muxer's remark on a file name it never sees) would
    // reach standard error on every export: only its errors do.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    const AVCodec *codec = avcodec_find_encoder_by_name("aac");
    const int channels = int(audioFile.numberOfChannels());
    const int rate = int(audioFile.rate());
    if (!codec)
        return ZVExport::failedWithReason(QStringLiteral("This FFmpeg has no AAC encoder."));
    // A format the encoder cannot take answers kInvalid, as does a failed avcodec_open2 below,
    // while broken I/O or memory goes through ZVExport::failed. This test comes before openOutput,
    // so such a file opens no output.
    if (channels < 1 || channels > kMaxChannels || !takesRate(codec, audioFile.rate()))
        return kInvalid;

    VLError error;
    const auto file = ZVExport::openOutput(path, &error);
    if (!file)
        return ZVExport::failed(error);
    // Declared after the file, so it is destroyed first and its borrowed file pointer stays valid
    // for its whole life.
    Session s;
    s.out.file = file.get();
    int answer = avformat_alloc_output_context2(&s.format, nullptr, "ipod", nullptr);
    if (answer < 0)
        return ZVExport::failed(avError("avformat_alloc_output_context2", answer));
    auto *ioBuffer = static_cast<unsigned char *>(av_malloc(kIOBufferBytes));
    s.io = ioBuffer ? avio_alloc_context(ioBuffer, kIOBufferBytes, 1, &s.out, nullptr, writeBytes, seekTo) : nullptr;
    if (!s.io) {
        // Until the I/O context exists the buffer has no other owner, so it is freed by hand;
        // av_free accepts null.
        av_free(ioBuffer);
        return ZVExport::failed(avError("avio_alloc_context", AVERROR(ENOMEM)));
    }
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.stream = avformat_new_stream(s.format, nullptr);
    s.codec = avcodec_alloc_context3(codec);
    if (!s.stream || !s.codec)
        return ZVExport::failed(avError("avcodec_alloc_context3", AVERROR(ENOMEM)));
    s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.codec->sample_rate = rate;
    av_channel_layout_default(&s.codec->ch_layout, channels);
    s.codec->bit_rate = m_bitRate;
    s.codec->time_base = AVRational{1, rate};
    // This must be set before the encoder is opened: the muxer wants the codec's setup data in the
    // file header, and avcodec_parameters_from_context copies it to the stream.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // An encoder that will not open for this format is an instruction we cannot carry out.
    if (avcodec_open2(s.codec, codec, nullptr) < 0)
        return kInvalid;
    answer = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    if (answer < 0)
        return ZVExport::failed(avError("avcodec_parameters_from_context", answer));
    s.stream->time_base = s.codec->time_base;
    answer = avformat_write_header(s.format, nullptr);
    if (answer < 0)
        return ZVExport::failed(s.errorFor("avformat_write_header", answer));

    // The encoder sets its frame size when it is opened, so the FIFO and the frame can be sized no
    // earlier. The FIFO grows when a pull brings more than it holds.
    const int frameSize = s.codec->frame_size;
    s.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, frameSize);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.fifo || !s.frame || !s.packet)
        return ZVExport::failed(avError("av_frame_alloc", AVERROR(ENOMEM)));
    // av_frame_get_buffer allocates from the format, sample count and channel layout, so these
    // have to be set before it.
    s.frame->format = AV_SAMPLE_FMT_FLTP;
    s.frame->sample_rate = rate;
    s.frame->nb_samples = frameSize;
    av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
    answer = av_frame_get_buffer(s.frame, 0);
    if (answer < 0)
        return ZVExport::failed(avError("av_frame_get_buffer", answer));

    audioFile.setCallbackReadLoc(0);
    const VLConverterInputProc pull = converterCallback(audioFile);
    const uint64_t frames = audioFile.frames();
    uint64_t position = 0;
    int32_t code = kGoOn;
    while (position < frames && code == kGoOn) {
        const void *const *planes = nullptr;
        // A pull may give fewer frames than asked for, and position moves by what came. Zero
        // before the end counts as a read failure, which also keeps the loop from spinning.
        const uint32_t n = pull(VLAudioFile::kBufferFrames, &planes);
        if (n == 0)
            return ZVExport::failedWithReason(QStringLiteral("The audio of \"%1\" could not be read after frame %2.")
                                                  .arg(audioFile.path())
                                                  .arg(position));
        answer = av_audio_fifo_write(s.fifo, const_cast<void **>(planes), int(n));
        if (answer < int(n))
            return ZVExport::failed(avError("av_audio_fifo_write", answer < 0 ? answer : AVERROR(ENOMEM)));
        // Full frames are taken out and the rest waits for the next pull: with a frame size of
        // 1024, 2500 samples make two frames and leave 452.
        while (av_audio_fifo_size(s.fifo) >= frameSize)
            if (!s.encode(frameSize, &error))
                return ZVExport::failed(error);
        position += n;
        code = ZVExport::reportProgress(audioFile, position);
    }
    // A stopped run leaves without the encoder's tail or the trailer, so the output is not a
    // complete file at this point.
    if (code != kGoOn)
        return code;
    // The last, shorter frame, then the encoder's tail.
    if (const int rest = av_audio_fifo_size(s.fifo); rest > 0 && !s.encode(rest, &error))
        return ZVExport::failed(error);
    if (!s.encode(0, &error))
        return ZVExport::failed(error);
    answer = av_write_trailer(s.format);
    if (answer < 0)
        return ZVExport::failed(s.errorFor("av_write_trailer", answer));
    // Bytes may still sit in the I/O buffer after the trailer. Flushing returns nothing, so a
    // failed write shows up only in the stored error, which is why it is tested next. The file is
    // closed last, and its own failure is reported too.
    avio_flush(s.io);
    if (!s.out.error.isNull())
        return ZVExport::failed(s.out.error);
    if (!file->close(&error))
        return ZVExport::failed(error);
    return kGoOn;
}

const ZVParameterTable &ZVActionExportAAC::parameterTable() const
{
    // 128000 is the parameter's default, but a run without the key is given 0, which
    // preProcessWithEntries reads as the encoder's own choice.
    static const ZVParameterTable table{
        ZVActionParameter::integer(kBitRateKey, 128000)
            .withUnit("b/s")
            .shownAs(ZVEditorControl::PopUp)
            .optional()
            .whenAbsentInRuns(0)};
    return table;
}

int64_t ZVActionExportAAC::editedBitRate() const
{
    return settings().integer(QString::fromLatin1(kBitRateKey));
}

void ZVActionExportAAC::setEditedBitRate(int64_t bitsPerSecond)
{
    // The value is stored as given; the lower limit is applied when a run starts, so editedBitRate
    // can answer a rate that the run will not use.
    setParameter(QString::fromLatin1(kBitRateKey), qint64(bitsPerSecond));
}
