// MP3 export through LAME, loaded at run time (ZVLAMELibrary): an ID3v2 tag, the frames,
// and the LAME tag (encoder delay and padding) written over the first frame at the end,
// so that decoders give back exactly the source's length.
#include "ZVExportAction.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLPrompt.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "ZVExportSupport.h"
#include "ZVLAMELibrary.h"
#include "ZVPlatformWorkspace.h"
#include "ZVStrings.h"
#include "ZVWorkspace.h"

#include <lame/lame.h>

#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Every LAME function the export calls; one missing means no usable library.
#define ZV_LAME_FUNCTIONS(X)                                                                                  \
    X(lame_init)                                                                                              \
    X(lame_set_num_channels)                                                                                  \
    X(lame_set_in_samplerate)                                                                                 \
    X(lame_set_brate)                                                                                         \
    X(lame_set_mode)                                                                                          \
    X(lame_set_quality)                                                                                       \
    X(lame_set_VBR)                                                                                           \
    X(lame_set_write_id3tag_automatic)                                                                        \
    X(id3tag_init)                                                                                            \
    X(id3tag_v2_only)                                                                                         \
    X(id3tag_set_textinfo_utf16)                                                                              \
    X(id3tag_set_comment_utf16)                                                                               \
    X(lame_init_params)                                                                                       \
    X(lame_get_id3v2_tag)                                                                                     \
    X(lame_encode_buffer_float)                                                                               \
    X(lame_encode_flush)                                                                                      \
    X(lame_get_lametag_frame)                                                                                 \
    X(lame_close)

// The function list expands twice, once into typed pointers and once into their lookups, so a new
// LAME call needs one new line in the list. decltype does not evaluate its operand, so naming the
// functions here makes no link-time reference to LAME.
struct LAME {
#define ZV_LAME_MEMBER(f) decltype(&::f) f = nullptr;
    ZV_LAME_FUNCTIONS(ZV_LAME_MEMBER)
#undef ZV_LAME_MEMBER

    bool resolve(ZVActionExportMP3 &action)
    {
        // A missing name does not end the lookups: the remaining pointers are still set, and the
        // result is false if one of them is null. The table may be called through only after true.
        bool all = true;
#define ZV_LAME_RESOLVE(f)                                                                                    \
    f = reinterpret_cast<decltype(&::f)>(action.loadLAMEMethodWithName(#f));                                  \
    all = all && f;
        ZV_LAME_FUNCTIONS(ZV_LAME_RESOLVE)
#undef ZV_LAME_RESOLVE
        return all;
    }
};

// LAME's UTF-16 text: host byte order behind a byte-order mark, ending in 0. Latin-1 (its
// plain setters) would garble every other script.
std::vector<unsigned short> utf16(const QString &text)
{
    // The mark in host order tells LAME how to read the units after it: "Aé" becomes FEFF 0041
    // 00E9 0000. A character beyond 16 bits is two QChars and goes through as its surrogate pair.
    std::vector<unsigned short> units{0xFEFF};
    for (const QChar ch : text)
        units.push_back(ch.unicode());
    // LAME takes no length and reads up to this 0. Empty text therefore gives FEFF 0000, a valid
    // empty string.
    units.push_back(0);
    return units;
}

// Empty text adds no frame. The temporary vector lives until the call returns, which is enough
// because LAME keeps its own copy.
void setText(const LAME &lame, lame_t gfp, const char *frame, const QString &text)
{
    if (!text.isEmpty())
        lame.id3tag_set_textinfo_utf16(gfp, frame, utf16(text).data());
}

// Has to run between id3tag_init, which clears the tag, and lame_get_id3v2_tag, which renders it.
void addTag(const LAME &lame, lame_t gfp, const QVariantMap &metadata)
{
    const auto value = [&](const char *k) { return VLValue::stringForKey(metadata, QString::fromLatin1(k)); };
    // "metaName" stands in only when the title is empty; the track below falls back from
    // "trackNumber" to "track" in the same way.
    QString title = value("title");
    if (title.isEmpty())
        title = value("metaName");
    QString track = value("trackNumber");
    if (track.isEmpty())
        track = value("track");
    QString comment = value("comments");
    if (comment.isEmpty())
        comment = QStringLiteral("Encoded with Zarvo");
    setText(lame, gfp, "TIT2", title);
    setText(lame, gfp, "TPE1", value("artist"));
    setText(lame, gfp, "TALB", value("album"));
    setText(lame, gfp, "TYER", value("year"));
    setText(lame, gfp, "TRCK", track);
    setText(lame, gfp, "TCON", value("genre"));
    // The comment frame also carries a description, passed here as an empty string (mark and
    // terminator). The default above means the comment is never empty, so it needs no test like
    // the one in setText.
    lame.id3tag_set_comment_utf16(gfp, nullptr, utf16({}).data(), utf16(comment).data());
}

// Only builds the error; the caller shows it through ZVExport::failed or hands it to readBlocks.
// Calls that give no code of their own pass 0 as the answer.
VLError encoderError(const char *call, int answer)
{
    return VLError::errorWithReason(ZVActionResult::kModalError, ZVExport::kEncodingAction,
                                    QStringLiteral("The MP3 encoder failed (%1 answered %2).")
                                        .arg(QString::fromLatin1(call))
                                        .arg(answer));
}

// No LAME: says what is missing; Yes opens the download page in the browser.
void alertMissingLibrary()
{
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Warning;
    prompt.messageText = QStringLiteral("Additional software is required to export MP3 files");
    prompt.informativeText = QStringLiteral("The LAME framework is required to export MP3 files and is not installed "
                                            "on this computer. Do you want to go to the web site where you can "
                                            "download the framework now?");
    prompt.buttons = {QStringLiteral("Yes"), QStringLiteral("Not Now")};
    prompt.identifier = QStringLiteral("ZVActionExportMP3:noLAME");
    // The answer is an index into `buttons`: 0 is "Yes", anything else leaves without opening the
    // page.
    if (VLPrompts::run(prompt) != 0)
        return;
    const QString page = VLDefaults::standardUserDefaults().stringForKey(QStringLiteral("LAME Download Page"));
    // The workspace is looked up inside the call, on the main thread. Without a workspace or its
    // platform part nothing is opened.
    VLMainThread::blockingCall([page] {
        const ZVWorkspace *ws = ZVWorkspace::existingWorkspace();
        if (const auto platform = ws ? ws->platformWorkspace() : nullptr)
            platform->openURL(page);
    });
}

// lame_close is known only at run time, so the deleter carries its address. The action's m_lame
// keeps the library loaded while the encoder is closed.
struct GlobalFlagsCloser {
    decltype(&::lame_close) close;
    void operator()(lame_global_flags *gfp) const { close(gfp); }
};

} // namespace

ZVActionExportMP3::ZVActionExportMP3() = default;
ZVActionExportMP3::~ZVActionExportMP3() = default;

// The first lookup loads the library, and m_lame then holds it so that the addresses given out
// stay valid. A failed load is not remembered: the next lookup tries again, so a LAME installed
// meanwhile can be found.
void *ZVActionExportMP3::loadLAMEMethodWithName(const char *name)
{
    if (!m_lame)
        m_lame = ZVLAMELibrary::load();
    return m_lame ? m_lame->functionWithName(name) : nullptr;
}

// Runs once before the files: it copies the settings and sizes the buffers that processAudioFile
// reuses for each file. A filled m_output is also the sign that this has been done.
int32_t ZVActionExportMP3::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    const auto number = [&](const char *k) { return settings.int32(QString::fromLatin1(k)); };
    m_settings.bitRate = number(kBitRateKey);
    m_settings.vbr = settings.boolean(QString::fromLatin1(kVBRKey));
    m_settings.quality = number(kQualityKey);
    m_settings.stereoMode = number(kStereoModeKey);
    m_left.assign(kPassFrames, 0.0f);
    m_right.assign(kPassFrames, 0.0f);
    m_output.assign(kOutputBytes, 0);
    return ZVActionResult::kGoOn;
}

// Emptying m_output also makes a later processAudioFile outside a run prepare itself again.
int32_t ZVActionExportMP3::postProcess()
{
    m_left = {};
    m_right = {};
    m_output = {};
    return ZVActionResult::kGoOn;
}

// The order matters: settings and tag texts come before lame_init_params, the output is opened
// only once LAME accepts them, then follow the ID3v2 tag, the frames, the flush and last the LAME
// tag, whose numbers are complete only after the flush.
int32_t ZVActionExportMP3::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &,
                                            const QString &path)
{
    using namespace ZVActionResult;
    LAME lame;
    // The prompt has already told the user, so this ends with kStop and raises no error of its
    // own.
    if (!lame.resolve(*this)) {
        alertMissingLibrary();
        return kStop;
    }
    // Without this the planes would be null and LAME would get an output buffer of size 0.
    if (m_output.empty()) // called outside a run
        preProcessWithEntries({}, settingsFor({}));
    // From here on each return closes the encoder through the deleter.
    std::unique_ptr<lame_global_flags, GlobalFlagsCloser> gfp(lame.lame_init(), GlobalFlagsCloser{lame.lame_close});
    if (!gfp)
        return ZVExport::failed(encoderError("lame_init", 0));
    // LAME takes one or two channels: more are left out, as it would refuse them.
    const int channels = int(std::min(audioFile.numberOfChannels(), 2u));
    lame.lame_set_num_channels(gfp.get(), channels);
    lame.lame_set_in_samplerate(gfp.get(), int(audioFile.rate()));
    lame.lame_set_brate(gfp.get(), m_settings.bitRate);
    // A mono source is MONO whatever the setting says. Otherwise the stored number is used
    // directly as LAME's MPEG_mode, so 0 is STEREO and 1 is JOINT_STEREO; the stored values must
    // keep to that enum.
    lame.lame_set_mode(gfp.get(), channels == 1 ? MONO : MPEG_mode(m_settings.stereoMode));
    // LAME counts downwards: 0 is the best and slowest, 9 the fastest and worst.
    lame.lame_set_quality(gfp.get(), m_settings.quality);
    lame.lame_set_VBR(gfp.get(), m_settings.vbr ? vbr_rh : vbr_off);
    // The tag is written here, so that the LAME tag's place after it is known.
    lame.lame_set_write_id3tag_automatic(gfp.get(), 0);
    // This resets the tag, so it must stay ahead of addTag, or the texts would be lost.
    lame.id3tag_init(gfp.get());
    lame.id3tag_v2_only(gfp.get());
    addTag(lame, gfp.get(), audioFile.metadata());
    // LAME checks the settings together here and derives its working state from them; a setter
    // called later would come too late for this file.
    if (lame.lame_init_params(gfp.get()) < 0) {
        VLPrompt prompt;
        prompt.style = VLPrompt::Style::Informational;
        prompt.messageText = ZVStrings::localizedStringWithName(QStringLiteral("Export MP3 Failed Alert"),
                                                                QFileInfo(audioFile.path()).fileName());
        prompt.informativeText = ZVStrings::localizedString(QStringLiteral("Export MP3 Failed Message"));
        prompt.identifier = QStringLiteral("ZVActionExportMP3:parameters");
        VLPrompts::run(prompt);
        return kStop;
    }

    VLError error;
    const auto file = ZVExport::openOutput(path, &error);
    if (!file)
        return ZVExport::failed(error);
    // Asked with no buffer, LAME answers the size the tag needs; the second call fills a vector of
    // exactly that size. A size of 0 means there is no tag to write.
    std::vector<unsigned char> tag(lame.lame_get_id3v2_tag(gfp.get(), nullptr, 0));
    // Two failures share this branch: a second answer that differs from the first leaves `error`
    // null and is reported as an encoder error, while a failed write has filled `error`.
    if (!tag.empty() && (lame.lame_get_id3v2_tag(gfp.get(), tag.data(), tag.size()) != tag.size() ||
                         !file->writeBuffer(tag.data(), qint64(tag.size()), &error)))
        return ZVExport::failed(error.isNull() ? encoderError("lame_get_id3v2_tag", 0) : error);
    // With an ID3v2 tag of 300 bytes this is 300. The LAME tag goes back to this place at the end.
    const qint64 firstFrame = file->position();

    // The audio buffer reads straight into m_left and m_right through these pointers, so neither
    // vector may be resized while `buffer` is in use.
    float *planes[2] = {m_left.data(), m_right.data()};
    auto buffer = VLNativeAudioBuffer::createWithBufferList(planes, uint32_t(channels), kPassFrames);
    const int32_t code = ZVExport::readBlocks(audioFile, *buffer, [&](uint32_t frames, VLError *blockError) {
        // LAME's float input is on the 16-bit scale, not ±1: a sample of 0.5 becomes 16383.5.
        // Scaling in place is fine, as the next block overwrites the planes.
        for (int c = 0; c < channels; ++c)
            std::transform(planes[c], planes[c] + frames, planes[c], [](float s) { return s * 32767.0f; });
        // For mono, channels - 1 is 0 and the same plane is passed twice. An answer of 0 bytes is
        // normal: LAME holds samples back until it has a whole frame.
        const int bytes = lame.lame_encode_buffer_float(gfp.get(), planes[0], planes[channels - 1], int(frames),
                                                        m_output.data(), int(m_output.size()));
        // Returning false with the error set makes readBlocks end with its failure code.
        if (bytes < 0) {
            *blockError = encoderError("lame_encode_buffer_float", bytes);
            return false;
        }
        return file->writeBuffer(m_output.data(), bytes, blockError);
    });
    // Also the way out when the progress delegate ends the export; its code is passed on
    // unchanged.
    if (code != kGoOn)
        return code;
    // Pads and encodes the samples LAME still holds. Without it the end of the audio would be
    // lost, and the padding count in the LAME tag would not be final.
    const int bytes = lame.lame_encode_flush(gfp.get(), m_output.data(), int(m_output.size()));
    if (bytes < 0)
        return ZVExport::failed(encoderError("lame_encode_flush", bytes));
    if (!file->writeBuffer(m_output.data(), bytes, &error))
        return ZVExport::failed(error);
    // The first frame becomes the LAME tag: length, delay and padding for decoders.
    const size_t tagBytes = lame.lame_get_lametag_frame(gfp.get(), m_output.data(), m_output.size());
    // When the buffer is too small LAME writes nothing and answers the size it needs, so a larger
    // number is a failure, not a length.
    if (tagBytes > m_output.size())
        return ZVExport::failed(encoderError("lame_get_lametag_frame", int(tagBytes)));
    // LAME reserved the first frame for this, so the write replaces the placeholder and no audio.
    // With 0 there is no tag, and the file stays as it is.
    if (tagBytes && !file->writeBufferToPosition(m_output.data(), qint64(tagBytes), firstFrame, &error))
        return ZVExport::failed(error);
    if (!file->close(&error))
        return ZVExport::failed(error);
    return kGoOn;
}

// The defaults come from a fresh Settings, so they are stated in one place. The table is static
// and built on the first call only.
const ZVParameterTable &ZVActionExportMP3::parameterTable() const
{
    const Settings d;
    static const ZVParameterTable table{
        ZVActionParameter::integer(kBitRateKey, d.bitRate).withUnit("kb/s").shownAs(ZVEditorControl::PopUp).in32Bits().optional(),
        ZVActionParameter::boolean(kVBRKey, d.vbr).optional(),
        // LAME's range: the slider shows no other.
        ZVActionParameter::integer(kQualityKey, d.quality).range(0, 9).shownAs(ZVEditorControl::Slider).in32Bits().optional(),
        ZVActionParameter::integer(kStereoModeKey, d.stereoMode).shownAs(ZVEditorControl::PopUp).in32Bits().optional()};
    return table;
}

ZVActionExportMP3::Settings ZVActionExportMP3::edited() const
{
    const ZVActionSettings s = settings();
    Settings out;
    out.bitRate = int(s.integer(QString::fromLatin1(kBitRateKey)));
    out.vbr = s.boolean(QString::fromLatin1(kVBRKey));
    out.quality = int(s.integer(QString::fromLatin1(kQualityKey)));
    out.stereoMode = int(s.integer(QString::fromLatin1(kStereoModeKey)));
    return out;
}

// Writes all four values, so a caller changing one must start from edited(), as
// setQualitySliderValue does, or it overwrites the others.
void ZVActionExportMP3::setEdited(const Settings &settings)
{
    setParameters({{QString::fromLatin1(kBitRateKey), settings.bitRate},
                   {QString::fromLatin1(kVBRKey), settings.vbr},
                   {QString::fromLatin1(kQualityKey), settings.quality},
                   {QString::fromLatin1(kStereoModeKey), settings.stereoMode}});
}

// The slider runs against LAME's scale so that higher means better: 9 gives quality 0 and 2 gives
// 7. A value from 0 to 9 stays within the parameter's range.
void ZVActionExportMP3::setQualitySliderValue(int value)
{
    Settings s = edited();
    s.quality = 9 - value;
    setEdited(s);
}
