// The Core Audio Format parser: linear PCM with its instrument, marker, region,
// information and analysis chunks.
#include "VLAudioFileInternal.h"

#include "VLAudioFileError.h"
#include "VLChannelsList.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLMetadata.h"
#include "VLWaveformCache.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns a Core Audio file into a filled-in model in one pass over its chunk list. The entry point
// walks the file, takes the sample layout from 'desc', sizes and places the samples from 'data',
// then hands the optional chunks to small readers that write straight into the model. The order
// matters: the readers divide frame positions by the model's rate, so 'desc' has to be accepted
// before they run, and marker and region names are looked up in 'strg'. Chunks are taken off the
// list as they are consumed, and what remains is stored on the model as unused.
const QString kCAFAction = QStringLiteral("Parsing the CoreAudio file");

// Bytes of one CAF marker: type, frame position (64-bit float), string ID, SMPTE time
// (8 bytes) and channel.
constexpr uint64_t kMarkerSize = 28;

VLError audioError(int code)
{
    return VLAudioFileError::errorWithCode(code, kCAFAction);
}

// Removes all chunks of the type, not just the one that was read, and drops null entries on the
// way, so the list stored as unused at the end holds neither.
void removeChunks(VLChunkArray &chunks, uint32_t type)
{
    std::erase_if(chunks, [&](const std::shared_ptr<VLChunk> &c) { return !c || c->type() == type; });
}

// The base note is a float whose fraction becomes the detune in hundredths of a note: 60.25 gives
// note 60 and detune 25, while 60.75 rounds up to note 61 with detune -25.
void readInstrument(VLAudioFile &model, const VLChunk &c)
{
    const float base = c.floatValueAtByte(0);
    // A NaN or infinite base note cannot be rounded to a note, so note and detune keep the values
    // the model already has.
    if (std::isfinite(base)) {
        const float note = std::round(base);
        model.setMIDIBaseNote(VLAudioFile::Internal::clampToInteger<int32_t>(note));
        model.setDetune(VLAudioFile::Internal::clampToInteger<int32_t>((base - note) * 100.0));
    }
    model.setMIDILowNote(int8_t(c.charValueAtByte(4)));
    model.setMIDIHighNote(int8_t(c.charValueAtByte(5)));
    model.setMIDILowVelocity(int8_t(c.charValueAtByte(6)));
    model.setMIDIHighVelocity(int8_t(c.charValueAtByte(7)));
    model.setGain(VLAudioFile::Internal::clampToInteger<int32_t>(c.floatValueAtByte(8)));
}

// No name is reported as nullopt, both without a string chunk and for an ID that yields a null
// string. An empty string that is not null still counts as a name.
std::optional<QString> nameForID(const VLChunk *strings, uint32_t stringID)
{
    if (!strings)
        return std::nullopt;
    const QString name = strings->stringForID(stringID);
    if (name.isNull())
        return std::nullopt;
    return name;
}

void readMarkers(VLAudioFile &model, const VLChunk &c, const VLChunk *strings)
{
    const uint32_t count = c.intValueAtByte(4);
    const double rate = model.rate();
    uint64_t offset = 8;
    // The count comes from the file, so the body size bounds the loop too: a 64-byte body yields
    // at most two markers (8 + 2 * 28 = 64), whatever the count says.
    for (uint32_t i = 0; i < count && offset + kMarkerSize <= uint64_t(c.data().size());
         ++i, offset += kMarkerSize) {
        // Only markers of type 0 become labels; the rest are stepped over by the loop increment.
        if (c.intValueAtByte(uint32_t(offset)) != 0)
            continue;
        // Positions are in frames and the model wants seconds: frame 22050 at a rate of 44100
        // lands at 0.5. The rate is not zero here because the caller has rejected that.
        const double position = c.doubleValueAtByte(uint32_t(offset + 4));
        model.markerList()->addMarkerWithPosition(position / rate,
                                                  nameForID(strings, c.intValueAtByte(uint32_t(offset + 12))));
    }
}

// Matches the whole flag word, so a value with any further bit set falls through to -1.
int32_t loopTypeForFlags(uint32_t flags)
{
    switch (flags) {
    case 3: return 0;
    case 7: return 1;
    case 5: return 2;
    default: return -1;
    }
}

// Regions hold their own marker count (the CAF format's layout): a region is 12 bytes plus 28 per
// marker. Only the first two markers are read.
void readRegions(VLAudioFile &model, const VLChunk &c, const VLChunk *strings)
{
    const uint32_t count = c.intValueAtByte(4);
    const uint64_t end = uint64_t(c.data().size());
    const double rate = model.rate();
    uint64_t offset = 8;
    for (uint32_t i = 0; i < count && offset + 12 <= end; ++i) {
        const uint32_t flags = c.intValueAtByte(uint32_t(offset + 4));
        const uint64_t markers = c.intValueAtByte(uint32_t(offset + 8));
        const uint64_t first = offset + 12;
        // Computed in 64 bits, so a huge marker count cannot wrap round to a small offset. A first
        // region with two markers starts at 8, has its markers at 20 and ends at 76.
        const uint64_t next = first + markers * kMarkerSize;
        if (next > end)
            break;
        // Advances before the tests below, so a region that is skipped still moves the loop on to
        // the next one.
        offset = next;
        if (markers < 2)
            continue;
        // The first marker's type decides what the region is: 'rbeg' makes a region, 'slbg' or
        // 'rlbg' a loop, and other types add nothing. The name also comes from the first marker.
        const uint32_t type = c.typeValueAtByte(uint32_t(first));
        const double start = c.doubleValueAtByte(uint32_t(first + 4));
        const double stop = c.doubleValueAtByte(uint32_t(first + kMarkerSize + 4));
        const std::optional<QString> name = nameForID(strings, c.intValueAtByte(uint32_t(first + 12)));
        const VLRange range = VLRange::rangeWithStart(start / rate, stop / rate, rate);
        if (type == VLFourCC("rbeg"))
            model.regionList()->addRegionWithRange(range, name);
        else if (type == VLFourCC("slbg") || type == VLFourCC("rlbg"))
            model.loopList()->addLoopWithType(loopTypeForFlags(flags), range, name);
    }
}

// The offset just past the NUL that ends the text at `offset`; 0 when no NUL follows.
uint32_t endOfCString(const QByteArray &body, uint32_t offset)
{
    if (offset >= uint32_t(body.size()))
        return 0;
    const qsizetype nul = body.indexOf('\0', offset);
    // A found NUL gives at least 1, which leaves 0 free to mean failure.
    return nul < 0 ? 0 : uint32_t(nul + 1);
}

// After the count come key and value texts in turn, each ended by a NUL. With the key "tempo" at
// offset 4 the NUL is at 9, keyEnd is 10 and the key is the 10 - 1 - 4 = 5 bytes before it. A text
// without its NUL ends the reading, but the pairs read so far are kept.
void readInfo(VLAudioFile &model, const VLChunk &c)
{
    const uint32_t count = c.intValueAtByte(0);
    const QByteArray &body = c.data();
    // Works on the model's existing map, so entries under other keys survive, while a repeated key
    // takes the later value.
    QVariantMap metadata = model.metadata();
    uint32_t offset = 4;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t keyEnd = endOfCString(body, offset);
        if (keyEnd == 0)
            break;
        const uint32_t valueEnd = endOfCString(body, keyEnd);
        if (valueEnd == 0)
            break;
        const QString cafKey = c.decodeText(body.mid(offset, keyEnd - 1 - offset));
        const QString value = c.decodeText(body.mid(keyEnd, valueEnd - 1 - keyEnd));
        offset = valueEnd;
        if (cafKey.isEmpty())
            continue;
        const QString key = VLMetadata::keyForInfoDictionaryFormatKey(cafKey);
        // A key without a counterpart in the model's own naming is stored under the name the file
        // uses.
        metadata.insert(key.isEmpty() ? cafKey : key, value);
    }
    model.setMetadata(metadata);
}

} // namespace

// Fields are written to the model as soon as they are known, so a false return can leave it partly
// filled.
bool VLAudioFile::parseCoreAudioHeader(VLFile &file, VLError *error)
{
    setFormat(kFormatCAF);
    setEncoding(VLFourCC("lpcm"));
    setIsInterleaved(true);
    setBlockSizeByteOrder(VLChunk::BigEndian);

    std::optional<VLChunkArray> walked = VLAudioFileChunks::chunksForFile(*this, file, error);
    if (!walked)
        return false;
    VLChunkArray chunks = std::move(*walked);
    using VLAudioFileChunks::chunkOfTypeInList;

    const std::shared_ptr<VLChunk> desc = chunkOfTypeInList(VLFourCC("desc"), chunks);
    if (!desc)
        return VLSetError(error, audioError(VLAudioFileError::MissingRequiredData));
    if (desc->typeValueAtByte(8) != VLFourCC("lpcm"))
        return VLSetError(error, Internal::unsupportedError(
                                     kCAFAction, QStringLiteral("CAF format '%1' is not supported.")
                                                     .arg(Internal::codeText(desc->typeValueAtByte(8)))));
    const uint32_t flags = desc->intValueAtByte(12);
    const uint32_t bytesPerPacket = desc->intValueAtByte(16);
    const uint32_t channels = desc->intValueAtByte(24);
    const uint32_t depth = desc->intValueAtByte(28);
    const uint32_t rate = VLChunk::uInt32FromDouble(desc->doubleValueAtByte(0));
    // These checks come before the channel count is used as a divisor below.
    if (channels == 0 || rate == 0 || depth == 0 || depth > 64)
        return VLSetError(error, audioError(VLAudioFileError::Corrupt));
    setIsFloatingPoint(flags & 1);
    if (channels > Internal::kMaxParsedChannels ||
        (isFloatingPoint() && depth != 32 && depth != 64))
        return VLSetError(error, audioError(VLAudioFileError::UnsupportedFormat));
    setAudioDataByteOrder((flags & 2) ? VLChunk::LittleEndian : VLChunk::BigEndian);
    setRate(rate);
    setNumberOfChannels(channels);
    setDepth(depth);
    // The width comes from the packet and not from the depth, so padded samples work: 8-byte
    // packets with 2 channels give 4 bytes per sample even at a depth of 24.
    setBytesPerSample(bytesPerPacket / channels);
    removeChunks(chunks, VLFourCC("desc"));

    const std::shared_ptr<VLChunk> data = chunkOfTypeInList(VLFourCC("data"), chunks);
    // The body starts with a 4-byte edit count.
    if (!data || data->length() < 4)
        return VLSetError(error, audioError(VLAudioFileError::MissingRequiredData));
    Internal::buildChannelsList(*this);
    // With 2-byte stereo samples, a 'data' length of 1764004 gives 1764000 / 2 / 2 = 441000
    // frames. A zero width is refused first because it is a divisor.
    const uint64_t sampleBytes = bytesPerSample();
    if (sampleBytes == 0 || numberOfChannels() == 0)
        return VLSetError(error, audioError(VLAudioFileError::MissingRequiredData));
    // The frames of this file's own channels: a member of a split set counts the set's
    // channels once the list is built.
    if (!Internal::setFrameCount(*this, (data->length() - 4) / sampleBytes / channels,
                                 kCAFAction, error))
        return false;
    // The samples begin after the 4-byte edit count, the same 4 bytes taken off the length above.
    setEditList(VLEditList::createWithAudioFile(*this, data->dataPosition() + 4));
    removeChunks(chunks, VLFourCC("data"));

    if (const auto c = chunkOfTypeInList(VLFourCC("inst"), chunks)) {
        readInstrument(*this, *c);
        removeChunks(chunks, VLFourCC("inst"));
    }
    // Stays on the list until the end, since both markers and regions take their names from it.
    const std::shared_ptr<VLChunk> strings = chunkOfTypeInList(VLFourCC("strg"), chunks);
    if (const auto c = chunkOfTypeInList(VLFourCC("mark"), chunks)) {
        readMarkers(*this, *c, strings.get());
        removeChunks(chunks, VLFourCC("mark"));
    }
    if (const auto c = chunkOfTypeInList(VLFourCC("regn"), chunks)) {
        readRegions(*this, *c, strings.get());
        removeChunks(chunks, VLFourCC("regn"));
    }
    if (const auto c = chunkOfTypeInList(VLFourCC("info"), chunks)) {
        readInfo(*this, *c);
        removeChunks(chunks, VLFourCC("info"));
    }

    // An analysis chunk inside the file wins over the cached one. It is erased by identity, so
    // other chunks of the same type stay on the list.
    if (const auto c = VLAudioFileChunks::chunkWithUUIDInList(VLUUID::CAFVLAnUUID(), chunks)) {
        Internal::parseVLAnChunk(*this, c.get());
        std::erase(chunks, c);
    } else if (Internal::waveformCacheEnabled()) {
        Internal::parseVLAnChunk(*this, VLWaveformCache::chunkForPath(path()).get());
    }

    removeChunks(chunks, VLFourCC("strg"));
    removeChunks(chunks, VLFourCC("free"));
    // Whatever no step above claimed is kept with the model.
    if (!chunks.empty())
        setUnusedChunkList(std::move(chunks));
    return true;
}
