// The RIFF parsers: WAVE (with broadcast-wave, cue, sampler, instrument, ACID and INFO
// chunks) and Wave64. Each chunk kind has a small reader below; the parsers call them
// from one pass over the walked chunks, in any order the file holds them.
#include "VLAudioFileInternal.h"

#include "VLAudioFileError.h"
#include "VLChannelsList.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLWaveformCache.h"

#include <algorithm>
#include <cstdint>

namespace {

// Reads little-endian WAVE and Wave64 headers into the model. parseRIFFFormatAndData does what
// both formats share: it walks the chunks, checks 'fmt ', sets sample layout, frame count and edit
// list, and leaves the other chunks in a list. Wave64 stores that list as unused chunks, while
// WAVE first runs its readers over it and takes out the chunks they handle. Readers that turn
// frame positions into seconds divide by the model's rate, so the shared step has to succeed
// before they run.
const QString kWAVEAction = QStringLiteral("Parsing the WAVE file");
const QString kWave64Action = QStringLiteral("Parsing the WAVE64 file");

constexpr uint32_t kFmt = VLFourCC("fmt ");
constexpr uint32_t kData = VLFourCC("data");
constexpr uint32_t kLIST = VLFourCC("LIST");
// WAVE_FORMAT_EXTENSIBLE: refused, but named, since sox and others write it by default.
constexpr uint16_t kExtensibleTag = 0xFFFE;

VLError audioError(int code, const QString &action)
{
    return VLAudioFileError::errorWithCode(code, action);
}

// Removes every chunk of the type (and, when given, list type) from the list.
void removeChunks(VLChunkArray &chunks, uint32_t type, uint32_t subtype = 0)
{
    // A subtype of 0 matches any list type. Null entries are dropped too, which lets the test
    // dereference the rest.
    std::erase_if(chunks, [&](const std::shared_ptr<VLChunk> &c) {
        return !c || (c->type() == type && (subtype == 0 || c->subtype() == subtype));
    });
}

void removeChunk(VLChunkArray &chunks, const std::shared_ptr<VLChunk> &chunk)
{
    // Compares pointers, so just this chunk goes and others of the same type stay in the list.
    std::erase(chunks, chunk);
}

// Calls `visit(offset, type, size)` for each sub-chunk of a LIST body, where offset is
// the sub-chunk's header; walks only while a whole header fits, and hands on sizes that
// may reach past the body (the readers are bounded themselves).
template <class Visit> void forEachSubchunk(const VLChunk &list, Visit visit)
{
    // Offsets are 64-bit so that a size near 4 GiB cannot wrap the sum and send the walk
    // backwards; it passes the end and stops the loop instead.
    const uint64_t end = uint64_t(list.data().size());
    uint64_t offset = 0;
    while (offset + 8 <= end) {
        const uint32_t type = list.typeValueAtByte(uint32_t(offset));
        const uint32_t size = list.intValueAtByte(uint32_t(offset + 4));
        visit(uint32_t(offset), type, size);
        uint64_t next = offset + 8 + size;
        // Sub-chunks are padded to even offsets. The 8-byte header does not change parity: a
        // sub-chunk at 0 with size 5 ends at 13, so the next one starts at 14.
        if ((offset + size) & 1)
            ++next;
        offset = next;
    }
}

// A NUL-terminated text of a sub-chunk, bounded by the sub-chunk and the body.
QString subchunkText(const VLChunk &list, uint32_t offset, uint32_t size, uint32_t skip)
{
    // Without this test size - skip would wrap to a huge unsigned length. The null string tells
    // readAssociatedData to leave the marker's name alone.
    if (size < skip)
        return QString();
    return list.stringAtByte(offset + 8 + skip, size - skip);
}

// The 'fmt ' values the parser uses. Channels and depth are signed, so a stored 65535 reads as -1
// and fails the check for values of zero or less.
struct FmtFields {
    uint16_t tag = 0;
    int16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    int16_t depth = 0;
};

FmtFields readFmt(const VLChunk &fmt)
{
    FmtFields f;
    f.tag = fmt.shortValueAtByte(0);
    f.channels = int16_t(fmt.shortValueAtByte(2));
    f.rate = fmt.intValueAtByte(4);
    // Bytes 8 to 11 hold the average byte rate, which is not read; frame sizes are worked out from
    // the block align and the depth.
    f.blockAlign = fmt.shortValueAtByte(12);
    f.depth = int16_t(fmt.shortValueAtByte(14));
    return f;
}

} // namespace

// ------------------------------------------------------------------------ shared steps

// Steps common to WAVE and Wave64: defaults, the walk, 'fmt ', the channels list, frames
// and the edit list. Leaves the walked chunks without 'fmt ' and 'data' in *chunks.
bool VLAudioFile::Internal::parseRIFFFormatAndData(VLAudioFile &model, VLFile &file,
                                                   uint32_t format, const QString &action,
                                                   VLChunkArray *chunks, VLError *error)
{
    model.setFormat(format);
    // The default for tags 1 and 3. Tags 6 and 7 replace it below, and the 8-bit test further down
    // tells them apart by this value.
    model.setEncoding(VLFourCC("lpcm"));
    model.setIsInterleaved(true);
    model.setBlockSizeByteOrder(VLChunk::LittleEndian);
    model.setAudioDataByteOrder(VLChunk::LittleEndian);

    std::optional<VLChunkArray> walked = VLAudioFileChunks::chunksForFile(model, file, error);
    if (!walked)
        return false;
    *chunks = std::move(*walked);

    const std::shared_ptr<VLChunk> fmt = VLAudioFileChunks::chunkOfTypeInList(kFmt, *chunks);
    if (!fmt)
        return VLSetError(error, audioError(VLAudioFileError::MissingRequiredData, action));
    const FmtFields f = readFmt(*fmt);
    switch (f.tag) {
    case 1:
        model.setIsFloatingPoint(false);
        break;
    case 3:
        model.setIsFloatingPoint(true);
        break;
    case 7:
        model.setIsFloatingPoint(false);
        model.setEncoding(VLFourCC("ulaw"));
        break;
    case 6:
        model.setIsFloatingPoint(false);
        model.setEncoding(VLFourCC("alaw"));
        break;
    case kExtensibleTag:
        return VLSetError(error, unsupportedError(action, QStringLiteral("WAVE format tag 0xFFFE (extensible) is "
                                                                         "not supported.")));
    default:
        return VLSetError(error, unsupportedError(action, QStringLiteral("WAVE format tag 0x%1 is not supported.")
                                                              .arg(f.tag, 4, 16, QLatin1Char('0'))));
    }
    // Also protects the division of the block align by the channel count further down.
    if (f.channels <= 0 || f.rate == 0 || f.depth <= 0 || f.depth > 64)
        return VLSetError(error, audioError(VLAudioFileError::Corrupt, action));
    // Too many channels, or samples the converter lacks (floats other than 32 and 64
    // bits, mu-law other than 8).
    if (uint32_t(f.channels) > kMaxParsedChannels)
        return VLSetError(error, unsupportedError(action, QStringLiteral("%1 channels are more than %2.")
                                                              .arg(f.channels).arg(kMaxParsedChannels)));
    // Float samples must have 32 or 64 bits and the two companded encodings 8: a 16-bit float file
    // is refused here, while 24-bit integer samples pass.
    if ((model.isFloatingPoint() && f.depth != 32 && f.depth != 64) ||
        (model.encoding() != VLFourCC("lpcm") && f.depth != 8))
        return VLSetError(error, unsupportedError(action, QStringLiteral("%1-bit samples of WAVE format tag %2 are "
                                                                         "not supported.")
                                                              .arg(f.depth)
                                                              .arg(f.tag)));
    // Channels, depth and container size have to be in the model before bytesPerSample() is asked
    // for the frame size below.
    model.setNumberOfChannels(uint32_t(f.channels));
    model.setRate(f.rate);
    model.setDepth(uint32_t(f.depth));
    // The block align fixes the sample container (20 bits in 3 bytes, 12 in 2); a value
    // too small for the depth is ignored by model.bytesPerSample().
    model.setBytesPerSample(f.blockAlign / uint32_t(f.channels));
    // Whatever is still in the list at the end is kept as unused, so a chunk that has been
    // consumed must be taken out.
    removeChunk(*chunks, fmt);

    buildChannelsList(model);

    const std::shared_ptr<VLChunk> data = VLAudioFileChunks::chunkOfTypeInList(kData, *chunks);
    if (!data)
        return VLSetError(error, audioError(VLAudioFileError::MissingRequiredData, action));
    // A member of a split set holds one channel, whichever count its 'fmt ' gives (the set's
    // or, as other tools expect, 1).
    const uint64_t frameBytes =
        uint64_t(model.bytesPerSample()) * (model.isInterleaved() ? model.numberOfChannels() : 1);
    // Has to come before the division below.
    if (frameBytes == 0)
        return VLSetError(error, audioError(VLAudioFileError::MissingRequiredData, action));
    // A partial frame at the end is left out: 1003 bytes of 4-byte frames give 250 frames, and the
    // last 3 bytes are ignored.
    const uint64_t frames = data->length() / frameBytes;
    if (frames == 0)
        return VLSetError(error, audioError(VLAudioFileError::MissingRequiredData, action));
    if (!setFrameCount(model, frames, action, error))
        return false;
    // The edit list is tied to the file position where the samples begin, and is made once the
    // model has its frame count.
    model.setEditList(VLEditList::createWithAudioFile(model, data->dataPosition()));
    removeChunk(*chunks, data);
    return true;
}

bool VLAudioFile::parseWAVE64Header(VLFile &file, VLError *error)
{
    VLChunkArray chunks;
    if (!Internal::parseRIFFFormatAndData(*this, file, kFormatWave64, kWave64Action, &chunks,
                                          error))
        return false;
    // No chunk beyond 'fmt ' and 'data' is interpreted for Wave64, so all the others are handed to
    // the model as they are.
    if (!chunks.empty())
        setUnusedChunkList(std::move(chunks));
    return true;
}

// ------------------------------------------------------------------------ WAVE chunks

namespace {

void readInstrument(VLAudioFile &model, const VLChunk &c)
{
    // Seven consecutive signed bytes. The casts restore the sign: a detune stored as 0xCE, 206
    // unsigned, becomes -50.
    model.setMIDIBaseNote(int8_t(c.charValueAtByte(0)));
    model.setDetune(int8_t(c.charValueAtByte(1)));
    model.setGain(int8_t(c.charValueAtByte(2)));
    model.setMIDILowNote(int8_t(c.charValueAtByte(3)));
    model.setMIDIHighNote(int8_t(c.charValueAtByte(4)));
    model.setMIDILowVelocity(int8_t(c.charValueAtByte(5)));
    model.setMIDIHighVelocity(int8_t(c.charValueAtByte(6)));
}

void readCuePoints(VLAudioFile &model, const VLChunk &c)
{
    // The count serves only to tell none from some.
    if (c.intValueAtByte(0) == 0)
        return;
    const double rate = model.rate();
    // Writers disagree about the count; the chunk's length is what bounds the points.
    for (uint64_t offset = 4; offset + 24 <= uint64_t(c.data().size()); offset += 24) {
        // Records of 24 bytes follow the 4-byte count, so a 52-byte body yields two points, at
        // offsets 4 and 28. The id is kept with the marker because readAssociatedData looks
        // markers up by it.
        const uint32_t id = c.intValueAtByte(uint32_t(offset));
        const int32_t position = int32_t(c.intValueAtByte(uint32_t(offset + 4)));
        model.markerList()->addMarkerWithID(id, position / rate);
    }
}

void readAssociatedData(VLAudioFile &model, const VLChunk &list)
{
    VLMarkerList &markers = *model.markerList();
    // Names are handed out in a first pass over the whole list. The second pass copies a marker's
    // name into its region and removes the marker, so a 'labl' standing after its 'ltxt' would
    // otherwise come too late.
    forEachSubchunk(list, [&](uint32_t offset, uint32_t type, uint32_t size) {
        if (type != VLFourCC("labl"))
            return;
        // The cue id sits right after the 8-byte header and the text after the id, hence the skip
        // of 4 below.
        const std::shared_ptr<VLMarker> marker = markers.markerWithID(list.intValueAtByte(offset + 8));
        if (!marker)
            return;
        const QString name = subchunkText(list, offset, size, 4);
        if (!name.isNull())
            marker->setName(name);
    });
    const double rate = model.rate();
    forEachSubchunk(list, [&](uint32_t offset, uint32_t type, uint32_t) {
        if (type != VLFourCC("ltxt"))
            return;
        const uint32_t id = list.intValueAtByte(offset + 8);
        const int32_t length = int32_t(list.intValueAtByte(offset + 12));
        const std::shared_ptr<VLMarker> marker = markers.markerWithID(id);
        // An 'ltxt' without a positive length describes no range, so its marker stays a plain
        // marker.
        if (!marker || length <= 0)
            return;
        // The marker's position is already in seconds while the length is in frames: a marker at
        // 1.0 with length 22050 at a rate of 44100 becomes the region from 1.0 to 1.5.
        const double start = marker->position();
        model.regionList()->addRegionWithRange(VLRange::rangeWithStart(start, start + length / rate, rate),
                                               marker->name());
        // The region takes the marker's place, so the same cue is not listed twice.
        markers.removeMarkerWithID(id);
    });
}

void readSamplerLoops(VLAudioFile &model, const VLChunk &c)
{
    // The loop count is at byte 28 of a 36-byte head; the 24-byte loop records follow it.
    const int32_t count = int32_t(c.intValueAtByte(28));
    if (count <= 0)
        return;
    const double rate = model.rate();
    // Sampler-specific data may follow the loops: the count bounds them as well.
    uint64_t offset = 36;
    for (int32_t i = 0; i < count && offset + 24 <= uint64_t(c.data().size()); ++i, offset += 24) {
        const int32_t type = int32_t(c.intValueAtByte(uint32_t(offset + 4)));
        const int32_t start = int32_t(c.intValueAtByte(uint32_t(offset + 8)));
        const int32_t end = int32_t(c.intValueAtByte(uint32_t(offset + 12)));
        // Start and end are frame numbers in the file and become seconds here; the type is passed
        // on unchanged.
        model.loopList()->addLoopWithType(type, VLRange::rangeWithStart(start / rate, end / rate, rate));
    }
}

void readAcid(VLAudioFile &model, const VLChunk &c)
{
    // Replaces the WAVE format set by the shared step, so the presence of this chunk alone makes
    // the file an ACID one.
    model.setFormat(VLAudioFile::kFormatACID);
    // ACID tools write the denominator first.
    const int32_t denominator = int16_t(c.shortValueAtByte(16));
    const int32_t numerator = int16_t(c.shortValueAtByte(18));
    model.setMeterNumerator(numerator, denominator);
    // A beat count whose eighth notes do not fit the model's field is left out.
    const int64_t eighthBeats = int64_t(int32_t(c.intValueAtByte(12))) * 2;
    // The product is formed in 64 bits so it can be tested before narrowing: 16 beats give 32
    // eighths, while 1500000000 beats would give 3000000000, which does not fit in 32 bits.
    if (eighthBeats >= INT32_MIN && eighthBeats <= INT32_MAX)
        model.setEighthBeats(int32_t(eighthBeats));
    model.setTempo(c.floatValueAtByte(20));
    // Written back as flags - 1 by the header builders, so wrapping round-trips.
    model.setPlaybackType(int32_t(c.intValueAtByte(0) + 1u));
}

void readStretchSlices(VLAudioFile &model, const VLChunk &c)
{
    // A 'strc' chunk marks the file as ACID even when there is no 'acid' chunk.
    model.setFormat(VLAudioFile::kFormatACID);
    const uint32_t count = c.intValueAtByte(4);
    const double rate = model.rate();
    uint64_t offset = 28;
    // Both the stored count and the body's size bound the 32-byte records, so an overstated count
    // ends at the last whole record.
    for (uint32_t i = 0; i < count && offset + 32 <= uint64_t(c.data().size()); ++i, offset += 32) {
        const int32_t kind = int32_t(c.intValueAtByte(uint32_t(offset)));
        const int32_t position = int32_t(c.intValueAtByte(uint32_t(offset + 8)));
        const int32_t value = int32_t(c.intValueAtByte(uint32_t(offset + 16)));
        // All three conditions must hold to skip a record; one at position 0 is always added.
        if (kind == 2 && value == 0 && position != 0)
            continue;
        model.sliceList()->addSliceWithPosition(position / rate);
    }
}

void setText(QVariantMap &metadata, const char *key, const QString &text)
{
    // An empty text deletes the key. A blank field therefore clears a value that an earlier chunk,
    // such as the 'VLmd' archive, had put there.
    if (text.isEmpty())
        metadata.remove(QLatin1String(key));
    else
        metadata.insert(QLatin1String(key), text);
}

void readBroadcastWave(VLAudioFile &model, const VLChunk &c)
{
    // Edits a copy of the present metadata and stores it back once at the end, so keys this chunk
    // does not know survive.
    QVariantMap metadata = model.metadata();
    // Every text is bounded by its field: a full field has no NUL.
    setText(metadata, "description", c.stringAtByte(0, 256));
    setText(metadata, "originator", c.stringAtByte(256, 32));
    setText(metadata, "originatorReference", c.stringAtByte(288, 32));
    setText(metadata, "originationDate", c.stringAtByte(320, 10));
    setText(metadata, "originationTime", c.stringAtByte(330, 8));
    const uint64_t timeReference = c.longLongValueAtByte(338);
    // Zero counts as not given, and unlike an empty text it leaves an existing entry in place.
    if (timeReference != 0)
        metadata.insert(QStringLiteral("timeReference"), quint64(timeReference));
    // The identifier is read only when the version field is 1, and stored only when all 64 bytes
    // are there.
    if (c.shortValueAtByte(346) == 1) {
        const QByteArray umid = c.dataAtByte(348, 64);
        if (umid.size() == 64)
            metadata.insert(QStringLiteral("smpteUMID"), umid);
    }
    // The fixed part of the chunk ends at byte 602; the coding history is the text of open length
    // after it.
    setText(metadata, "codingHistory", c.cStringAtByte(602));
    model.setMetadata(metadata);
}

// Maps an INFO id to its metadata key. Null makes readInfoList pass over the entry.
const char *infoKey(uint32_t id)
{
    switch (id) {
    case VLFourCC("IANN"): return "annotation";
    case VLFourCC("IARL"): return "archivalLocation";
    case VLFourCC("IART"): return "originalArtist";
    case VLFourCC("IAUT"): return "author";
    case VLFourCC("ICMS"): return "commissionedBy";
    case VLFourCC("ICMT"): return "comments";
    case VLFourCC("ICOP"): return "copyright";
    case VLFourCC("ICRD"): return "creationDate";
    case VLFourCC("ICRP"): return "cropped";
    case VLFourCC("IDIM"): return "originalDimensions";
    case VLFourCC("IENG"): return "engineers";
    case VLFourCC("IGNR"): return "genre";
    case VLFourCC("IKEY"): return "keywords";
    case VLFourCC("IMED"): return "originalMedium";
    case VLFourCC("INAM"): return "metaName";
    case VLFourCC("IPRD"): return "product";
    case VLFourCC("ISBJ"): return "subject";
    case VLFourCC("ISFT"): return "softwarePackage";
    case VLFourCC("ISRC"): return "sourceSupplier";
    case VLFourCC("ISRF"): return "digitizationSource";
    case VLFourCC("ITCH"): return "digitizer";
    default: return nullptr;
    }
}

void readInfoList(VLAudioFile &model, const VLChunk &list)
{
    QVariantMap metadata = model.metadata();
    // Entries apply in file order, so when an id occurs twice the later one wins, and an empty
    // later one removes the key.
    forEachSubchunk(list, [&](uint32_t offset, uint32_t type, uint32_t size) {
        if (const char *key = infoKey(type))
            setText(metadata, key, subchunkText(list, offset, size, 0));
    });
    model.setMetadata(metadata);
}

} // namespace

// ------------------------------------------------------------------------ WAVE

bool VLAudioFile::parseWAVEHeader(VLFile &file, VLError *error)
{
    VLChunkArray chunks;
    if (!Internal::parseRIFFFormatAndData(*this, file, kFormatWAVE, kWAVEAction, &chunks, error))
        return false;
    using VLAudioFileChunks::chunkOfTypeInList;

    // The archive is read before 'bext' and INFO, so where they share a key the values of those
    // chunks replace the archive's.
    if (const auto c = chunkOfTypeInList(VLFourCC("VLmd"), chunks)) {
        // A damaged archive adds nothing; the file still opens.
        addMetadataFromArchive(c->data());
        // Only the first chunk of a type is read, but all of that type are removed, so duplicates
        // do not end up among the unused chunks.
        removeChunks(chunks, VLFourCC("VLmd"));
    }
    if (const auto c = chunkOfTypeInList(VLFourCC("inst"), chunks)) {
        readInstrument(*this, *c);
        removeChunks(chunks, VLFourCC("inst"));
    }
    if (const auto c = chunkOfTypeInList(VLFourCC("cue "), chunks)) {
        readCuePoints(*this, *c);
        removeChunks(chunks, VLFourCC("cue "));
        // Labels refer to cue points by id, so this list is read only after the markers exist. In
        // a file without 'cue ' it stays in the list and is kept as unused.
        if (const auto adtl = chunkOfTypeInList(kLIST, VLFourCC("adtl"), chunks)) {
            readAssociatedData(*this, *adtl);
            removeChunk(chunks, adtl);
        }
    }
    if (const auto c = chunkOfTypeInList(VLFourCC("smpl"), chunks)) {
        readSamplerLoops(*this, *c);
        removeChunks(chunks, VLFourCC("smpl"));
    }
    if (const auto c = chunkOfTypeInList(VLFourCC("acid"), chunks)) {
        readAcid(*this, *c);
        removeChunks(chunks, VLFourCC("acid"));
    }
    if (const auto c = chunkOfTypeInList(VLFourCC("strc"), chunks)) {
        readStretchSlices(*this, *c);
        removeChunks(chunks, VLFourCC("strc"));
    }

    // One source of waveform analysis is chosen: 'VLAn' first, then the older 'anal', and the
    // cache only when the file holds neither. An 'anal' too short for its three leading values is
    // not parsed, yet it still rules out the cache.
    if (const auto c = chunkOfTypeInList(VLFourCC("VLAn"), chunks)) {
        Internal::parseVLAnChunk(*this, c.get());
        removeChunks(chunks, VLFourCC("VLAn"));
    } else if (const auto anal = chunkOfTypeInList(VLFourCC("anal"), chunks)) {
        // An 'anal' body holds maximum, difference and clipped count before its table.
        if (anal->data().size() >= 12)
            Internal::parseAnalChunk(*this, anal.get(), isInterleaved());
        removeChunks(chunks, VLFourCC("anal"));
    } else if (Internal::waveformCacheEnabled()) {
        Internal::parseVLAnChunk(*this, VLWaveformCache::chunkForPath(path()).get());
    }

    if (const auto c = chunkOfTypeInList(VLFourCC("bext"), chunks)) {
        readBroadcastWave(*this, *c);
        removeChunks(chunks, VLFourCC("bext"));
    }
    if (const auto c = chunkOfTypeInList(VLFourCC("iXML"), chunks)) {
        Internal::parseIXMLChunk(*this, *c);
        removeChunks(chunks, VLFourCC("iXML"));
    }
    // Removed by pointer, since LIST chunks of other kinds share the type and must stay.
    if (const auto info = chunkOfTypeInList(kLIST, VLFourCC("INFO"), chunks)) {
        readInfoList(*this, *info);
        removeChunk(chunks, info);
    }
    // Filler with no content to keep, so it is dropped before the rest is stored.
    removeChunks(chunks, VLFourCC("JUNK"));

    // Chunks no reader has taken are handed to the model, so they are not lost when parsing ends.
    if (!chunks.empty())
        setUnusedChunkList(std::move(chunks));
    return true;
}
