// VLAudioFileWriter: NeXT/Sun audio files ('ULAW'): a 24-byte big-endian header, then the
// interleaved samples.
#include "VLAudioFileWriter.h"

#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLHeaderChunks.h"

#include <cerrno>

namespace VLHeaderChunks {

uint32_t auEncoding(uint32_t encoding, uint32_t bytesPerSample, bool isFloat)
{
    if (encoding == VLFourCC("ulaw"))
        return 1;
    if (encoding == VLFourCC("alaw"))
        return 27;
    if (encoding != VLFourCC("lpcm"))
        return 0;
    if (isFloat)
        return bytesPerSample == 4 ? 6 : 0;
    return bytesPerSample >= 1 && bytesPerSample <= 4 ? bytesPerSample + 1 : 0;
}

QByteArray auHeader(uint32_t encodingNumber, uint32_t rate, uint32_t channels, uint32_t dataSize)
{
    VLChunk c;
    c.setFormat(VLFourCC("ULAW"));
    c.appendType(VLFourCC(".snd"));
    c.appendInt(uint32_t(kAUHeaderSize));
    c.appendInt(dataSize);
    c.appendInt(encodingNumber);
    c.appendInt(rate);
    c.appendInt(channels);
    return c.data();
}

} // namespace VLHeaderChunks

using namespace VLHeaderChunks;

bool VLAudioFileWriter::writeULawPreDataHeader(VLWritingFile &file, VLError *error)
{
    const uint32_t number = auEncoding(m_encoding, bytesPerSample(), m_isFloatingPoint);
    if (number == 0)
        return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::UnsupportedFormat,
                                                                 QStringLiteral("Writing the AU file")));
    // A member of a split set is a mono file of its own.
    const uint32_t channels = m_isInterleaved ? uint32_t(m_channels) : 1;
    if (!file.writeData(auHeader(number, uint32_t(m_rate), channels, 0), error))
        return false;
    file.setAudioDataPosition(kAUHeaderSize);
    file.setDataChunkSizePosition(kAUDataSizePosition);
    return true;
}

bool VLAudioFileWriter::writeULawPostDataHeader(VLWritingFile &file, VLError *error)
{
    return writeDataSize32(file, kAUDataSizePosition, VLFourCC("ULAW"), QStringLiteral("Writing the AU file"), error);
}

bool VLAudioFileWriter::writeDataSize32(VLWritingFile &file, qint64 position, uint32_t typeCode,
                                        const QString &action, VLError *error)
{
    const uint64_t bytes = dataBytesPerFile();
    // All ones means "to the end of the file" to NeXT/Sun readers: a size that large, or
    // larger, is refused rather than cut.
    if (bytes >= 0xFFFFFFFFu)
        return VLSetError(error, VLError::posixError(EFBIG, action, file.path()));
    if (!file.writeIntValue(VLByteOrder::hostToBig32(uint32_t(bytes)), position, error))
        return false;
    file.writeCreatorAndFileType(typeCode);
    return true;
}
