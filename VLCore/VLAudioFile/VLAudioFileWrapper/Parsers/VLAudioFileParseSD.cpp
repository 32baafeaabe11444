// The Sound Designer parsers. Sound Designer II keeps its samples in the data fork and
// everything else in resources of the resource fork (here the `._name` sidecar);
// Sound Designer I has one fixed 1336-byte header before its samples, and may carry
// analysis and metadata resources in a fork too.
#include "VLAudioFile.h"
#include "VLAudioFileInternal.h"

#include "VLAudioFileError.h"
#include "VLDefaults.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLMetadataKeys.h"
#include "VLResourceFile.h"
#include "VLValue.h"
#include "VLWaveformCache.h"

#include <algorithm>
#include <cstdint>

namespace {

const QString kSDIIAction = QStringLiteral("Parsing the SDII file");
const QString kSFILAction = QStringLiteral("Opening the audio file");

constexpr uint32_t kSTR = VLFourCC("STR ");
constexpr uint32_t kVLAn = VLFourCC("VLAn");
constexpr uint32_t kAnal = VLFourCC("anal");
constexpr uint32_t kVLmd = VLFourCC("VLmd");

// The widest integer samples the converter decodes.
constexpr int64_t kMaxBytesPerSample = 4;

VLError audioError(int code, const QString &action)
{
    return VLAudioFileError::errorWithCode(code, action);
}

// Removes the chunk from the list and hands it back (null stays null).
std::shared_ptr<VLChunk> take(VLChunkArray &chunks, std::shared_ptr<VLChunk> chunk)
{
    if (chunk)
        std::erase(chunks, chunk);
    return chunk;
}

std::shared_ptr<VLChunk> takeType(VLChunkArray &chunks, uint32_t type)
{
    return take(chunks, VLAudioFileChunks::chunkOfTypeInList(type, chunks));
}

// A Pascal string kept inside a field of `fieldBytes` bytes: a count running past the
// field is cut to it. Null for an empty string.
std::optional<QString> pascalNameInField(const VLChunk &c, uint32_t offset, uint32_t fieldBytes)
{
    const uint32_t count = std::min<uint32_t>(c.charValueAtByte(offset), fieldBytes - 1);
    if (count == 0)
        return std::nullopt;
    return c.stringAtByte(offset + 1, count);
}

// Both formats: big-endian interleaved integer samples.
void setSoundDesignerFormat(VLAudioFile &model, uint32_t format)
{
    model.setFormat(format);
    model.setEncoding(VLAudioFormatLinearPCM);
    model.setBlockSizeByteOrder(VLChunk::BigEndian);
    model.setAudioDataByteOrder(VLChunk::BigEndian);
    model.setIsInterleaved(true);
    model.setIsFloatingPoint(false);
}

// The analysis of a fork: 'VLAn', else the older 'anal', else the waveform cache.
void parseForkAnalysis(VLAudioFile &model, VLChunkArray &chunks)
{
    if (const auto vlan = takeType(chunks, kVLAn))
        VLAudioFile::Internal::parseVLAnChunk(model, vlan.get());
    else if (const auto anal = takeType(chunks, kAnal))
        VLAudioFile::Internal::parseAnalChunk(model, anal.get(), model.isInterleaved());
    else if (VLAudioFile::Internal::waveformCacheEnabled())
        VLAudioFile::Internal::parseVLAnChunk(model, VLWaveformCache::chunkForPath(model.path()).get());
}

void parseForkMetadataArchive(VLAudioFile &model, VLChunkArray &chunks)
{
    // A damaged archive adds nothing; the file still opens.
    if (const auto vlmd = takeType(chunks, kVLmd))
        model.addMetadataFromArchive(vlmd->data());
}

// ------------------------------------------------------------------------ Sound Designer II

// The 'STR ' resource of that ID as the leading integer of its text, removed from the
// list; none when there is no such resource.
std::optional<int64_t> takeFormatNumber(VLChunkArray &chunks, int16_t resourceID)
{
    const auto c = take(chunks, VLAudioFileChunks::chunkOfTypeChunkIDInList(kSTR, resourceID, chunks));
    if (!c)
        return std::nullopt;
    // Writers differ: "44100" and "44100.000" are both seen for the rate.
    return VLValue::toInt64(c->pascalStringAtByte(0));
}

// Consumes the 'STR ' resource named by the title; a non-empty text becomes the value
// of the title's metadata key.
void parseSDIIMetadataChunkForKey(VLAudioFile &model, const QString &title, VLChunkArray &chunks)
{
    const auto c = take(chunks, VLAudioFileChunks::chunkOfTypeInList(kSTR, title, chunks));
    if (!c)
        return;
    const QString value = c->pascalStringAtByte(0);
    const QString key = VLMetadataKeys::keyForSoundDesignerTitle(title);
    if (value.isEmpty() || key.isEmpty())
        return;
    QVariantMap metadata = model.metadata();
    metadata.insert(key, value);
    model.setMetadata(metadata);
}

// 'sdML': records of a 20-byte head and a name of the length the head gives.
void readSDIIMarkers(VLAudioFile &model, const VLChunk &c)
{
    if (int16_t(c.shortValueAtByte(6)) <= 0)
        return;
    const uint64_t size = uint64_t(c.data().size());
    const double rate = model.rate();
    uint64_t offset = 8;
    while (offset + 20 <= size) {
        const int32_t length = int32_t(c.intValueAtByte(uint32_t(offset + 16)));
        // A negative length would step backwards (or stand still) for ever.
        if (length < 0 || offset + 20 + uint64_t(length) > size)
            break;
        const int32_t position = int32_t(c.intValueAtByte(uint32_t(offset + 4)));
        const QString name = c.stringAtByte(uint32_t(offset + 20), uint32_t(length));
        model.markerList()->addMarkerWithPosition(position / rate, name.isEmpty()
                                                                       ? std::nullopt
                                                                       : std::optional<QString>(name));
        offset += 20 + uint64_t(length);
    }
}

// 'ddRL': 56-byte region records with a Pascal name in their last 32 bytes.
void readSDIIRegions(VLAudioFile &model, const VLChunk &c)
{
    constexpr uint64_t kRecord = 56;
    const uint64_t size = uint64_t(c.data().size());
    const double rate = model.rate();
    for (uint64_t offset = 18; offset + kRecord <= size; offset += kRecord) {
        const uint32_t at = uint32_t(offset);
        const int32_t start = int32_t(c.intValueAtByte(at + 4));
        const int32_t end = int32_t(c.intValueAtByte(at + 8));
        const int32_t sync = int32_t(c.intValueAtByte(at + 12));
        const uint64_t timeStamp = c.longLongValueAtByte(at + 16);
        model.regionList()->addRegionWithRange(VLRange::rangeWithStart(start / rate, end / rate, rate), sync,
                                               timeStamp, pascalNameInField(c, at + 24, 32));
    }
}

// 'sdLL': a count, then 14-byte loop records.
void readSDIILoops(VLAudioFile &model, const VLChunk &c)
{
    constexpr uint64_t kRecord = 14;
    const int16_t count = int16_t(c.shortValueAtByte(6));
    const uint64_t size = uint64_t(c.data().size());
    const double rate = model.rate();
    uint64_t offset = 8;
    for (int16_t i = 0; i < count && offset + kRecord <= size; ++i, offset += kRecord) {
        const uint32_t at = uint32_t(offset);
        const int32_t start = int32_t(c.intValueAtByte(at));
        const int32_t end = int32_t(c.intValueAtByte(at + 4));
        const int16_t code = int16_t(c.shortValueAtByte(at + 10));
        model.loopList()->addLoopWithType(code - 117, VLRange::rangeWithStart(start / rate, end / rate, rate));
    }
}

// ------------------------------------------------------------------------ Sound Designer I

constexpr uint32_t kSFILHeaderSize = 1336;
constexpr uint32_t kSFILMarkerRecords = 348;
constexpr uint32_t kSFILMarkerRecord = 40;
constexpr uint32_t kSFILMarkerCount = 10;
constexpr uint32_t kSFILNoLoop = 0xFFFFFFFF;

void readSFILLabels(VLAudioFile &model, const VLChunk &header)
{
    const double bytesPerSample = model.bytesPerSample();
    const double rate = model.rate();
    for (uint32_t i = 0; i < kSFILMarkerCount; ++i) {
        const uint32_t at = kSFILMarkerRecords + i * kSFILMarkerRecord;
        if (header.charValueAtByte(at) != 0)
            continue;
        const int32_t position = int32_t(header.intValueAtByte(at + 2));
        model.markerList()->addMarkerWithPosition(position / bytesPerSample / rate,
                                                  pascalNameInField(header, at + 6, kSFILMarkerRecord - 6));
    }
    const int32_t type = int8_t(header.charValueAtByte(1332)) - 1;
    for (const uint32_t at : {752u, 1324u}) {
        const uint32_t start = header.intValueAtByte(at);
        if (start == kSFILNoLoop)
            continue;
        const uint32_t end = header.intValueAtByte(at + 4);
        model.loopList()->addLoopWithType(
            type, VLRange::rangeWithStart(start / bytesPerSample / rate, end / bytesPerSample / rate, rate));
    }
}

} // namespace

bool VLAudioFile::parseSDIIHeader(VLError *error)
{
    setSoundDesignerFormat(*this, kFormatSDII);

    const std::shared_ptr<VLResourceFile> fork = VLResourceFile::createWithPath(path(), error);
    if (!fork)
        return false;
    VLChunkArray chunks = VLAudioFileChunks::chunksForResourceFile(*fork);

    const std::optional<int64_t> channels = takeFormatNumber(chunks, 1002);
    const std::optional<int64_t> rate = takeFormatNumber(chunks, 1001);
    const std::optional<int64_t> bytesPerSample = takeFormatNumber(chunks, 1000);
    if (!channels || !rate || !bytesPerSample)
        return VLSetError(error, audioError(VLAudioFileError::MissingRequiredData, kSDIIAction));
    if (*channels <= 0 || *rate <= 0 || *rate > int64_t(UINT32_MAX) || *bytesPerSample <= 0)
        return VLSetError(error, audioError(VLAudioFileError::Corrupt, kSDIIAction));
    if (*channels > int64_t(Internal::kMaxParsedChannels) || *bytesPerSample > kMaxBytesPerSample)
        return VLSetError(error, audioError(VLAudioFileError::UnsupportedFormat, kSDIIAction));
    setNumberOfChannels(uint32_t(*channels));
    setRate(uint32_t(*rate));
    setDepth(uint32_t(*bytesPerSample) * 8);
    if (!Internal::setFrameCount(*this, fileSize() / uint64_t(*bytesPerSample * *channels), kSDIIAction, error))
        return false;
    Internal::buildChannelsList(*this);
    setEditList(VLEditList::createWithAudioFile(*this, 0));

    if (const auto c = takeType(chunks, VLFourCC("sdML")))
        readSDIIMarkers(*this, *c);
    if (const auto c = takeType(chunks, VLFourCC("ddRL")))
        readSDIIRegions(*this, *c);
    if (const auto c = takeType(chunks, VLFourCC("sdLL")))
        readSDIILoops(*this, *c);
    parseForkAnalysis(*this, chunks);

    for (const VLTextMetadataKey &k : VLMetadataKeys::textKeys())
        parseSDIIMetadataChunkForKey(*this, k.soundDesignerTitle, chunks);
    parseForkMetadataArchive(*this, chunks);
    if (const auto c = takeType(chunks, VLFourCC("iXML")))
        Internal::parseIXMLChunk(*this, *c);

    if (!chunks.empty())
        setUnusedChunkList(std::move(chunks));
    return true;
}

bool VLAudioFile::parseSFILHeader(VLFile &file, VLError *error)
{
    setSoundDesignerFormat(*this, kFormatSFIL);
    setNumberOfChannels(1);

    VLChunk header;
    header.setFormat(kFormatSFIL);
    header.data() = file.readDataFromPosition(0, kSFILHeaderSize, error);
    if (header.data().isNull())
        return false;
    if (header.data().size() < qsizetype(kSFILHeaderSize))
        return VLSetError(error, audioError(VLAudioFileError::Corrupt, kSFILAction));
    const uint32_t rate = header.intValueAtByte(1020);
    const int16_t depth = int16_t(header.shortValueAtByte(1028));
    if (rate == 0 || depth < 8)
        return VLSetError(error, audioError(VLAudioFileError::Corrupt, kSFILAction));
    if (depth > kMaxBytesPerSample * 8)
        return VLSetError(error, audioError(VLAudioFileError::UnsupportedFormat, kSFILAction));
    setRate(rate);
    setDepth(uint32_t(depth));

    uint64_t dataBytes = header.intValueAtByte(184);
    const uint64_t available = fileSize() - kSFILHeaderSize;
    bool cut = false;
    if (dataBytes > available) {
        dataBytes = available;
        cut = true;
    }
    if (!Internal::setFrameCount(*this, dataBytes / bytesPerSample(), kSFILAction, error))
        return false;
    Internal::buildChannelsList(*this);
    setEditList(VLEditList::createWithAudioFile(*this, kSFILHeaderSize));
    readSFILLabels(*this, header);

    // The fork is optional here: no sidecar, or one that cannot be read, adds nothing.
    const std::shared_ptr<VLResourceFile> fork = VLResourceFile::createWithPath(path());
    if (fork && fork->hasFork()) {
        VLChunkArray chunks = VLAudioFileChunks::chunksForResourceFile(*fork);
        parseForkAnalysis(*this, chunks);
        parseForkMetadataArchive(*this, chunks);
    }
    // The samples stop where the file does; the file opens with a warning.
    if (cut)
        VLSetError(error, audioError(VLAudioFileError::FileSizeAdjusted, kSFILAction));
    return true;
}
