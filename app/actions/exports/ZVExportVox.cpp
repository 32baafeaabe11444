// Vox export: 8000 Hz mono µ-law bytes, bare or behind a 58-byte WAVE header whose sizes
// are patched once the body is complete.
#include "ZVExportAction.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFilePullSource.h"
#include "VLConverter.h"
#include "VLFile.h"
#include "VLValue.h"
#include "ZVExportSupport.h"

#include <QtEndian>

#include <array>
#include <vector>

namespace {

constexpr uint32_t kVoxRate = 8000;
// A mono µ-law frame is one byte, so this number serves as a count of frames and of bytes alike.
constexpr uint32_t kPassBytes = 1024;
// Where the header's sizes are: the RIFF size (50 + N), the fact chunk's sample count
// and the data size (N each).
constexpr qint64 kRIFFSizeOffset = 4, kSampleCountOffset = 46, kDataSizeOffset = 54;

// The fields add up to 58 bytes: 20 up to the format size, 18 of format, 12 of fact chunk and 8 of
// data header. Changing a field moves the patch offsets above.
QByteArray header()
{
    QByteArray h;
    const auto u32 = [&h](uint32_t v) {
        // WAVE numbers are little-endian; converting first gives the same bytes on any host.
        const uint32_t le = qToLittleEndian(v);
        h.append(reinterpret_cast<const char *>(&le), 4);
    };
    const auto u16 = [&h](uint16_t v) {
        const uint16_t le = qToLittleEndian(v);
        h.append(reinterpret_cast<const char *>(&le), 2);
    };
    h.append("RIFF", 4);
    // The sizes are unknown until the audio is converted, so this, the sample count and the data
    // size start as 0 and are patched later.
    u32(0);
    h.append("WAVEfmt ", 8);
    // The 16 basic bytes plus the 2-byte extension size written last.
    u32(18);
    u16(7); // µ-law
    u16(1);
    u32(kVoxRate);
    u32(kVoxRate); // bytes per second
    u16(1);        // block alignment
    u16(8);
    u16(0); // no extra format bytes
    h.append("fact", 4);
    u32(4);
    u32(0);
    h.append("data", 4);
    u32(0);
    return h;
}

VLAudioStreamDescription voxDescription()
{
    VLAudioStreamDescription d = VLAudioStreamDescription::descriptionWithRate(kVoxRate, 1);
    d.setFormat(VLAudioFormatULaw);
    d.setFlags(0);
    d.setRange(8);
    return d;
}

VLError readError(const VLAudioFile &file, uint64_t frame)
{
    return VLError::errorWithReason(ZVActionResult::kModalError, ZVExport::kEncodingAction,
                                    QStringLiteral("The audio of \"%1\" could not be read after frame %2.")
                                        .arg(file.path())
                                        .arg(frame));
}

} // namespace

// The extension counts only together with the header: with "wav" on and the header off this is
// false, as bare bytes are no WAVE file.
int32_t ZVActionExportVox::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    m_useWAVExtension = settings.boolean(QString::fromLatin1(kAddWAVEHeaderKey)) &&
                        settings.boolean(QString::fromLatin1(kUseWAVExtensionKey));
    return ZVActionResult::kGoOn;
}

// Writes the header with zero sizes, then the body by one of two routes, and patches the sizes
// last. A source at 8000 Hz is mixed and encoded block by block; any other rate lets the converter
// pull what it needs.
int32_t ZVActionExportVox::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                            const QString &path)
{
    using namespace ZVActionResult;
    const uint32_t channels = audioFile.numberOfChannels();
    const bool atVoxRate = audioFile.rate() == kVoxRate;
    // At 8000 Hz the converter only encodes (it changes no channel count at one rate):
    // the channels are mixed to their mean here first, as its rate mode would.
    const VLAudioStreamDescription input =
        VLAudioStreamDescription::descriptionWithRate(audioFile.rate(), atVoxRate ? 1 : channels);
    // A source with no channels gets no converter and ends as kInvalid, which also keeps the mean
    // below from dividing by 0.
    const auto converter = channels ? VLConverter::createWithSourceFormat(input, voxDescription()) : nullptr;
    if (!converter)
        return kInvalid;

    VLError error;
    const auto file = ZVExport::openOutput(path, &error);
    if (!file)
        return ZVExport::failed(error);
    const bool withHeader = settings.boolean(QString::fromLatin1(kAddWAVEHeaderKey));
    if (withHeader && !file->writeData(header(), &error))
        return ZVExport::failed(error);

    std::array<unsigned char, kPassBytes> bytes;
    uint64_t written = 0;
    int32_t code = kGoOn;
    if (atVoxRate) {
        auto buffer = VLNativeAudioBuffer::createWithChannels(channels, kPassBytes, &error);
        if (!buffer)
            return ZVExport::failed(error);
        std::vector<float> mono(kPassBytes);
        code = ZVExport::readBlocks(audioFile, *buffer, [&](uint32_t frames, VLError *blockError) {
            for (uint32_t f = 0; f < frames; ++f) {
                float sum = 0.0f;
                for (uint32_t c = 0; c < channels; ++c)
                    sum += buffer->channel(c)[f];
                // The mean cannot be louder than the loudest channel, so mixing adds no clipping:
                // 0.6 and 0.2 give 0.4.
                mono[f] = sum / float(channels);
            }
            written += frames;
            // Four bytes of float go in for each byte of µ-law that comes out, so `frames` is the
            // output size too.
            return converter->convertInput(mono.data(), frames * sizeof(float), bytes.data(), frames, blockError) &&
                   file->writeBuffer(bytes.data(), frames, blockError);
        });
    } else {
        // The pull source reads on from this position, so it must start at frame 0 or the
        // beginning would be missing.
        audioFile.setCallbackReadLoc(0);
        const VLConverterInputProc source = converterCallback(audioFile);
        bool shortRead = false;
        // A source answering 0 frames may be at its end or unable to read. The position tells
        // which: 0 frames at 5000 of 9000 is a failed read. The callback can return only a count,
        // so the flag carries this out.
        const VLConverterInputProc pull = [&](uint32_t frames, const void *const **buffers) {
            const uint32_t n = source(frames, buffers);
            shortRead = shortRead || (n == 0 && uint32_t(audioFile.callbackReadLoc()) < audioFile.frames());
            return n;
        };
        void *const out[1] = {bytes.data()};
        while (code == kGoOn) {
            const uint32_t made = converter->fillBuffer(out, 1, kPassBytes, pull, &error);
            // Tested before `made`, since a failed read otherwise looks like the end of the audio
            // and would leave a shortened file as a success.
            if (shortRead)
                return ZVExport::failed(readError(audioFile, uint32_t(audioFile.callbackReadLoc())));
            if (!error.isNull())
                return ZVExport::failed(error);
            if (made == 0)
                break;
            if (!file->writeBuffer(bytes.data(), made, &error))
                return ZVExport::failed(error);
            written += made;
            // Progress is counted in source frames, not in bytes written, as the two differ when
            // the rate changes.
            code = ZVExport::reportProgress(audioFile, uint32_t(audioFile.callbackReadLoc()));
        }
    }
    if (code != kGoOn)
        return code;
    if (withHeader) {
        const uint32_t n = uint32_t(written);
        // The RIFF size leaves out its own 8 bytes: 58 + N - 8 = 50 + N. One second of audio is
        // 8000 bytes, so the sizes are 8050 and 8000, and the file is 8058 bytes long.
        if (!file->writeIntValue(qToLittleEndian(50 + n), kRIFFSizeOffset, &error) ||
            !file->writeIntValue(qToLittleEndian(n), kSampleCountOffset, &error) ||
            !file->writeIntValue(qToLittleEndian(n), kDataSizeOffset, &error))
            return ZVExport::failed(error);
    }
    if (!file->synchronize(&error) || !file->close(&error))
        return ZVExport::failed(error);
    return kGoOn;
}

const ZVParameterTable &ZVActionExportVox::parameterTable() const
{
    static const ZVParameterTable table{ZVActionParameter::boolean(kAddWAVEHeaderKey, false).optional(),
                                        ZVActionParameter::boolean(kUseWAVExtensionKey, false).optional()};
    return table;
}

bool ZVActionExportVox::editedWAVEHeader() const
{
    return settings().boolean(QString::fromLatin1(kAddWAVEHeaderKey));
}

bool ZVActionExportVox::editedWAVExtension() const
{
    return settings().boolean(QString::fromLatin1(kUseWAVExtensionKey));
}

// Turning the header off can also clear the extension box, through parametersDidChange.
void ZVActionExportVox::setEditedWAVEHeader(bool on)
{
    setParameter(QString::fromLatin1(kAddWAVEHeaderKey), on);
}

void ZVActionExportVox::setEditedWAVExtension(bool on)
{
    setParameter(QString::fromLatin1(kUseWAVExtensionKey), on);
}

// When the box is cleared, the nested call has already told the base class, so the outer one
// returns without telling it twice.
void ZVActionExportVox::parametersDidChange()
{
    // The run names a file "wav" only with the header: the box must not claim otherwise.
    // Clearing it comes back here once, with the boxes agreeing.
    if (editedWAVExtension() && !editedWAVEHeader() && setParameter(QString::fromLatin1(kUseWAVExtensionKey), false))
        return;
    ZVActionExport::parametersDidChange();
}
