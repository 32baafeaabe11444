// The NeXT/Sun audio parser: a 24-byte big-endian header, then interleaved samples.
#include "VLAudioFile.h"
#include "VLAudioFileInternal.h"

#include "VLAudioFileError.h"
#include "VLAudioStreamDescription.h"
#include "VLEditList.h"
#include "VLFile.h"

#include <QtEndian>

#include <cstdint>

namespace {

const QString kAUAction = QStringLiteral("Parsing the AU file");

constexpr uint32_t kHeaderSize = 24;
// Writers that stream to a pipe cannot seek back to fill in the data size.
constexpr uint32_t kUnknownDataSize = 0xFFFFFFFF;

struct AUEncoding {
    uint32_t code;
    uint32_t depth;
    uint32_t encoding;
    bool floatingPoint;
};

// The sample encodings the converter decodes; 64-bit floats (7) and the compressed
// codes are left out on purpose.
constexpr AUEncoding kEncodings[] = {
    {1, 8, VLAudioFormatULaw, false},        {2, 8, VLAudioFormatLinearPCM, false},
    {3, 16, VLAudioFormatLinearPCM, false},  {4, 24, VLAudioFormatLinearPCM, false},
    {5, 32, VLAudioFormatLinearPCM, false},  {6, 32, VLAudioFormatLinearPCM, true},
    {27, 8, VLAudioFormatALaw, false},
};

const AUEncoding *encodingForCode(uint32_t code)
{
    for (const AUEncoding &e : kEncodings)
        if (e.code == code)
            return &e;
    return nullptr;
}

VLError auError(int code)
{
    return VLAudioFileError::errorWithCode(code, kAUAction);
}

} // namespace

bool VLAudioFile::parseAUHeader(VLFile &file, VLError *error)
{
    setFormat(kFormatAU);
    setBlockSizeByteOrder(VLChunk::BigEndian);
    setAudioDataByteOrder(VLChunk::BigEndian);
    setIsInterleaved(true);

    uint8_t header[kHeaderSize];
    const qint64 read = file.readBufferFromPosition(header, kHeaderSize, 0, error);
    if (read < 0)
        return false;
    if (read < qint64(kHeaderSize))
        return VLSetError(error, auError(VLAudioFileError::Corrupt));
    const uint32_t dataOffset = qFromBigEndian<uint32_t>(header + 4);
    const uint32_t dataSize = qFromBigEndian<uint32_t>(header + 8);
    const uint32_t code = qFromBigEndian<uint32_t>(header + 12);
    const uint32_t rate = qFromBigEndian<uint32_t>(header + 16);
    const uint32_t channels = qFromBigEndian<uint32_t>(header + 20);

    const AUEncoding *e = encodingForCode(code);
    if (!e)
        return VLSetError(error, Internal::unsupportedError(
                                     kAUAction, QStringLiteral("NeXT/Sun encoding %1 is not supported.").arg(code)));
    // An offset past the file would wrap the byte count into billions of frames.
    if (channels == 0 || rate == 0 || dataOffset < kHeaderSize || dataOffset > fileSize())
        return VLSetError(error, auError(VLAudioFileError::Corrupt));
    if (channels > Internal::kMaxParsedChannels)
        return VLSetError(error, auError(VLAudioFileError::UnsupportedFormat));
    setEncoding(e->encoding);
    setDepth(e->depth);
    setIsFloatingPoint(e->floatingPoint);
    setRate(rate);
    setNumberOfChannels(channels);

    // The samples run to the end of the file when the size is unknown or too large.
    uint64_t dataBytes = fileSize() - dataOffset;
    if (dataSize != kUnknownDataSize && dataSize < dataBytes)
        dataBytes = dataSize;
    if (!Internal::setFrameCount(*this, dataBytes / (uint64_t(bytesPerSample()) * channels), kAUAction, error))
        return false;
    Internal::buildChannelsList(*this);
    setEditList(VLEditList::createWithAudioFile(*this, dataOffset));
    return true;
}
