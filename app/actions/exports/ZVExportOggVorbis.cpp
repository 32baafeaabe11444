// Ogg Vorbis export: libvorbisenc's variable-bit-rate mode, pages written through our
// file, one Vorbis comment per metadata key of the Ogg category.
#include "ZVExportAction.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLFile.h"
#include "VLMetadata.h"
#include "VLPrompt.h"
#include "VLValue.h"
#include "ZVExportSupport.h"

#include <vorbis/vorbisenc.h>

#include <QRandomGenerator>

#include <cmath>
#include <cstring>

namespace {

// Frames read per pass. It need not match Vorbis's own block sizes, since the analysis collects
// input until it has enough for a block.
constexpr int kBlockFrames = 1024;

// The encoder's structures, cleared in the reverse order of their set-up whatever path
// leaves the function.
struct VorbisState {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    // The constructor always sets up info and comment, so they need no flag. The others are raw
    // memory until their init calls have run, and clearing them before that would work on garbage.
    bool dspReady = false, streamReady = false;

    VorbisState()
    {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~VorbisState()
    {
        if (streamReady)
            ogg_stream_clear(&stream);
        if (dspReady) {
            // The block refers to the dsp state, and the dsp state to info, so each goes before
            // what it depends on.
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
};

// The MP3 export has a function of the same name and signature; the unnamed namespaces keep the
// two apart.
VLError encoderError(const char *call, int answer)
{
    return VLError::errorWithReason(ZVActionResult::kModalError, ZVExport::kEncodingAction,
                                    QStringLiteral("The Vorbis encoder failed (%1 answered %2).")
                                        .arg(QString::fromLatin1(call))
                                        .arg(answer));
}

// A page is two pieces of memory owned by the ogg stream and valid only until the stream is used
// again, so it is written at once, header before body.
bool writePage(VLFile &file, const ogg_page &page, VLError *error)
{
    return file.writeDataPieces({QByteArrayView(page.header, page.header_len), QByteArrayView(page.body, page.body_len)},
                                error);
}

// The title is "title", else the file's name in the list ("metaName"), as the MP3 tag.
void addComments(vorbis_comment &comment, const QVariantMap &metadata)
{
    for (const QString &key : VLMetadata::keysForCategoryMask(VLMetadataCategoryOggVorbis)) {
        QString value = VLValue::stringForKey(metadata, key);
        if (value.isEmpty() && key == QLatin1String("title"))
            value = VLValue::stringForKey(metadata, QStringLiteral("metaName"));
        // Vorbis field names ignore case; upper case is the usual spelling. A key without a Vorbis
        // name gives an empty field and is skipped below, as is an empty value.
        const QString field = VLMetadata::oggVorbisFormatKeyForKey(key).toUpper();
        if (value.isEmpty() || field.isEmpty())
            continue;
        // The library copies both strings, so the temporary UTF-8 arrays need to last only for
        // this call.
        vorbis_comment_add_tag(&comment, field.toUtf8().constData(), value.toUtf8().constData());
    }
}

} // namespace

// Audio passes through libvorbis's analysis buffer, then blocks, packets and pages, to the file.
// Encoder set-up comes before the output is opened, and the three header packets before any audio.
int32_t ZVActionExportOggVorbis::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &,
                                                  const ZVActionSettings &settings, const QString &path)
{
    using namespace ZVActionResult;
    // libvorbisenc's scale, where 0.5 is what its tools call quality 5. The test below is a
    // negated range so that NaN, which fails each comparison, is refused too.
    const float quality = settings.real32(QString::fromLatin1(kQualityKey));
    // libvorbisenc would refuse these too, but with an answer the alert reads as a rate fault.
    if (!(quality >= -0.1f && quality <= 1.0f))
        return kInvalid;
    const int channels = int(audioFile.numberOfChannels());

    VorbisState vs;
    if (vorbis_encode_init_vbr(&vs.info, channels, long(audioFile.rate()), quality) != 0) {
        VLPrompt prompt;
        prompt.style = VLPrompt::Style::Informational;
        prompt.messageText = QStringLiteral("This file could not be converted to Ogg Vorbis format.");
        prompt.informativeText = QStringLiteral("This error usually results from a file with a non-standard sample "
                                                "rate. Convert the sample rate of the file and try again.");
        prompt.identifier = QStringLiteral("ZVActionExportOggVorbis:setup");
        VLPrompts::run(prompt);
        return kStop;
    }
    // The comments must be complete before vorbis_analysis_headerout, which packs them into the
    // second header.
    addComments(vs.comment, audioFile.metadata());
    if (vorbis_analysis_init(&vs.dsp, &vs.info) != 0)
        return ZVExport::failed(encoderError("vorbis_analysis_init", -1));
    vorbis_block_init(&vs.dsp, &vs.block);
    // One flag covers both dsp and block, so it is set only after both are set up.
    vs.dspReady = true;
    // The stream's serial number. Logical streams within one Ogg file are told apart by it, so a
    // random one lets exports be joined with little risk of a clash; the mask keeps it
    // non-negative.
    ogg_stream_init(&vs.stream, int(QRandomGenerator::global()->generate() & 0x7fffffff));
    vs.streamReady = true;

    VLError error;
    const auto file = ZVExport::openOutput(path, &error);
    if (!file)
        return ZVExport::failed(error);

    ogg_packet header, commentHeader, codeHeader;
    int answer = vorbis_analysis_headerout(&vs.dsp, &vs.comment, &header, &commentHeader, &codeHeader);
    if (answer != 0)
        return ZVExport::failed(encoderError("vorbis_analysis_headerout", answer));
    // Decoders expect exactly this order: identification, comments, codebooks. libogg copies each
    // packet as it goes in.
    ogg_stream_packetin(&vs.stream, &header);
    ogg_stream_packetin(&vs.stream, &commentHeader);
    ogg_stream_packetin(&vs.stream, &codeHeader);
    ogg_page page;
    // The headers end on a page of their own, as the format asks.
    while (ogg_stream_flush(&vs.stream, &page) != 0)
        if (!writePage(*file, page, &error))
            return ZVExport::failed(error);

    // Drains whatever the analysis can give after `frames` more frames (0: the end).
    const auto analyse = [&](int frames, VLError *passError) {
        answer = vorbis_analysis_wrote(&vs.dsp, frames);
        if (answer != 0) {
            *passError = encoderError("vorbis_analysis_wrote", answer);
            return false;
        }
        // 1 means a block was ready, 0 that more input is needed. One pass can therefore give no
        // block or several, and the loop must run until 0.
        while ((answer = vorbis_analysis_blockout(&vs.dsp, &vs.block)) == 1) {
            // The null packet leaves the output to the bitrate management: the block is added
            // there, and its packets are collected by the loop below.
            if ((answer = vorbis_analysis(&vs.block, nullptr)) != 0 ||
                (answer = vorbis_bitrate_addblock(&vs.block)) != 0) {
                *passError = encoderError("vorbis_analysis", answer);
                return false;
            }
            ogg_packet packet;
            while ((answer = vorbis_bitrate_flushpacket(&vs.dsp, &packet)) == 1) {
                ogg_stream_packetin(&vs.stream, &packet);
                // Gives only pages that are full enough; the rest waits in the stream for later
                // packets or the final flush.
                while (ogg_stream_pageout(&vs.stream, &page) != 0)
                    if (!writePage(*file, page, passError))
                        return false;
            }
            // The packet loop ends on 0 when it is drained; only a negative answer is an error.
            if (answer < 0) {
                *passError = encoderError("vorbis_bitrate_flushpacket", answer);
                return false;
            }
        }
        if (answer < 0) {
            *passError = encoderError("vorbis_analysis_blockout", answer);
            return false;
        }
        return true;
    };

    auto buffer = VLNativeAudioBuffer::createWithChannels(uint32_t(channels), kBlockFrames, &error);
    if (!buffer)
        return ZVExport::failed(error);
    const int32_t code = ZVExport::readBlocks(audioFile, *buffer, [&](uint32_t frames, VLError *blockError) {
        // This memory belongs to libvorbis and may move as it grows, so it is asked for anew each
        // pass; vorbis_analysis_wrote must then report the frames filled. Samples stay at ±1, with
        // no scaling as for LAME.
        float **planes = vorbis_analysis_buffer(&vs.dsp, int(frames));
        for (int c = 0; c < channels; ++c)
            std::memcpy(planes[c], buffer->channel(uint32_t(c)), frames * sizeof(float));
        return analyse(int(frames), blockError);
    });
    if (code != kGoOn)
        return code;
    // The end of the input writes the last page, with the stream's end mark.
    if (!analyse(0, &error))
        return ZVExport::failed(error);
    // Forces out anything pageout has kept back because it did not fill a page.
    while (ogg_stream_flush(&vs.stream, &page) != 0)
        if (!writePage(*file, page, &error))
            return ZVExport::failed(error);
    if (!file->close(&error))
        return ZVExport::failed(error);
    return kGoOn;
}
