// VLAudioFile: the IFF parser (AIFF, AIFC and the Apple Loops, REX1 and ReCycle kinds
// told apart by an extra chunk).
#include "VLAudioFile.h"

#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLChannelsList.h"
#include "VLChunkList.h"
#include "VLEditBlock.h"
#include "VLEditList.h"
#include "VLFile.h"

#include <algorithm>

namespace {

constexpr uint32_t kCOMM = VLFourCC("COMM");
constexpr uint32_t kSSND = VLFourCC("SSND");
// The 'APPL' type is shared by several kinds of chunk, so it is looked up together with a subtype:
// 'auFM', 'REX ' or 'ReCy'.
constexpr uint32_t kAPPL = VLFourCC("APPL");
// The offset and block-size fields in front of the samples.
constexpr uint64_t kSSNDHeaderSize = 8;
// The encoding of all samples that are not companded, integer or float; 'ulaw' and 'alaw' take its
// place.
constexpr uint32_t kAudioFormatLinearPCM = VLFourCC("lpcm");

QString parsingAction()
{
    return QStringLiteral("Parsing the AIFF file");
}

// Returns the result of setting the error, so that a failed check can leave the parser in one
// statement.
bool fail(VLError *error, int32_t code)
{
    return VLSetError(error, VLAudioFileError::errorWithCode(code, parsingAction()));
}

// Reads the two bytes as signed, so 0xFFFF is -1. A count that comes out negative makes the record
// loops below run zero times.
int16_t s16(const VLChunk &chunk, uint32_t offset)
{
    return int16_t(chunk.shortValueAtByte(offset));
}

int32_t s32(const VLChunk &chunk, uint32_t offset)
{
    return int32_t(chunk.intValueAtByte(offset));
}

int8_t s8(const VLChunk &chunk, uint32_t offset)
{
    return int8_t(chunk.charValueAtByte(offset));
}

// Marker identifiers are signed 16-bit in the file; the lists key them as unsigned.
uint32_t markerID(const VLChunk &chunk, uint32_t offset)
{
    // The sign is extended before the cast: 0xFFFF becomes -1 and then 4294967295. Markers,
    // regions and loops must all form their identifiers here, or the lookups by ID would miss.
    return uint32_t(int32_t(s16(chunk, offset)));
}

// The 'SSND' offset field: where the samples start after the 8-byte prefix.
bool readSSNDOffset(VLFile &file, const VLChunk &ssnd, uint32_t *offset)
{
    // Only the first four bytes of the chunk are needed, so they are read straight from the file;
    // a short read counts as failure.
    uint8_t bytes[4];
    if (file.readBufferFromPosition(bytes, 4, qint64(ssnd.dataPosition())) != 4)
        return false;
    *offset = VLByteOrder::loadBE32(bytes);
    return true;
}

} // namespace

// Sets the defaults of a plain AIFF, walks the chunks, then reads format, samples, labels, loop
// data and metadata in that order. Each chunk that is dealt with is marked used, whether or not it
// gave anything, so that the rest can be kept as unused at the end.
bool VLAudioFile::parseAIFFHeader(VLFile &file, VLError *error)
{
    m_format = FormatAIFF;
    m_encoding = kAudioFormatLinearPCM;
    m_blockSizeByteOrder = VLChunk::BigEndian;
    m_audioDataByteOrder = VLChunk::BigEndian;
    m_isInterleaved = true;
    m_isFloatingPoint = false;

    // A size-adjustment warning from the walk stays in *error for the caller.
    const std::shared_ptr<VLChunkList> chunkList = VLChunkList::chunkListForAudioFile(*this, error);
    if (!chunkList)
        return false;
    VLChunkList &chunks = *chunkList;

    // --- Format
    const auto comm = chunks.chunkOfType(kCOMM);
    if (!comm)
        return fail(error, VLAudioFileError::MissingRequiredData);
    // 'COMM' holds the channels at byte 0, the frame count at 2, the depth at 6 and the rate as an
    // 80-bit float at 8, which makes 18 bytes in all.
    const int16_t channels = s16(*comm, 0);
    const int16_t depth = s16(*comm, 6);
    const uint32_t rate = comm->float80ValueAtByte(8);
    // Channels and depth are signed in the file, so negative values are refused here, before the
    // casts to unsigned would turn them into huge ones.
    if (channels <= 0 || depth <= 0 || depth > 64 || rate == 0)
        return fail(error, VLAudioFileError::Corrupt);
    m_numberOfChannels = uint32_t(channels);
    m_depth = uint32_t(depth);
    m_rate = rate;
    m_bytesPerSample = 0;
    if (!setFrameCount(comm->intValueAtByte(2), parsingAction(), error))
        return false;
    // Only the AIFC form goes on past byte 18, with a compression type. A plain AIFF keeps the
    // defaults set above: big-endian linear PCM.
    if (comm->data().size() > 18) {
        switch (comm->typeValueAtByte(18)) {
        case VLFourCC("NONE"):
            break;
        case VLFourCC("sowt"):
            // 'sowt' is ordinary PCM with the bytes of each sample reversed; only the samples
            // change order, the chunks stay big-endian.
            m_audioDataByteOrder = VLChunk::LittleEndian;
            break;
        case VLFourCC("fl32"):
        case VLFourCC("FL32"):
            // The type itself says 32-bit floats, so any other depth contradicts it.
            if (m_depth != 32)
                return fail(error, VLAudioFileError::Corrupt);
            m_isFloatingPoint = true;
            break;
        case VLFourCC("ulaw"):
        case VLFourCC("ULAW"):
            // Companded samples are one byte whatever size the header gives.
            m_encoding = VLFourCC("ulaw");
            m_depth = 8;
            break;
        case VLFourCC("alaw"):
        case VLFourCC("ALAW"):
            m_encoding = VLFourCC("alaw");
            m_depth = 8;
            break;
        default:
            return fail(error, VLAudioFileError::UnsupportedFormat);
        }
    }
    chunks.usedChunkOfType(kCOMM);

    buildChannelsList();

    // --- Samples: every file of the set must hold the frames 'COMM' declares.
    const uint32_t files = m_isInterleaved ? 1 : m_numberOfChannels;
    const uint64_t channelsPerFile = m_isInterleaved ? m_numberOfChannels : 1;
    // Two interleaved channels of 16 bits and 44100 frames need 2 * 2 * 44100 = 176400 bytes. The
    // 64-bit operands keep the product from overflowing, and the depth must be final by now, as
    // companding changes it.
    const uint64_t needed = channelsPerFile * bytesPerSample() * uint64_t(m_frames);
    std::vector<uint64_t> sampleStarts;
    for (uint32_t i = 0; i < files; ++i) {
        const auto ssnd = chunks.chunkOfTypeInFileIndex(kSSND, i);
        if (!ssnd)
            return fail(error, VLAudioFileError::MissingRequiredData);
        std::shared_ptr<VLFile> member;
        // The first file is already open as `file`; the other files of a split set are opened just
        // to read their offset field.
        if (i > 0) {
            member = VLFile::createWithPath(pathForChannel(i), error);
            if (!member)
                return false;
        }
        uint32_t offset = 0;
        // The chunk must hold its 8-byte prefix, the offset and the samples: with offset 0 the
        // example above needs at least 176408 bytes. The offset is read first, since the length
        // test uses it.
        if (!readSSNDOffset(i == 0 ? file : *member, *ssnd, &offset) ||
            ssnd->length() < kSSNDHeaderSize + uint64_t(offset) + needed)
            return fail(error, VLAudioFileError::MissingRequiredData);
        // Chunk data at byte 46 with offset 0 puts the first sample at byte 54.
        sampleStarts.push_back(ssnd->dataPosition() + kSSNDHeaderSize + offset);
    }
    auto editList = VLEditList::createWithAudioFile(*this, 0);
    // Interleaved channels share the start found in the one file, while split ones each take the
    // start from their own file.
    for (uint32_t c = 0; c < m_numberOfChannels; ++c)
        if (const auto block = editList->blockAtIndex(0, c))
            block->setSourceOffset(sampleStarts[m_isInterleaved ? 0 : c]);
    setEditList(std::move(editList));
    chunks.usedChunkOfType(kSSND);

    // The labels use the rate read from 'COMM'. The loop formats follow and may replace m_format
    // with a more specific one.
    parseAIFFLabels(chunks);
    parseAIFFLoopFormats(chunks);

    // --- Metadata
    if (const auto vlmd = chunks.chunkOfType(VLFourCC("VLmd")))
        addMetadataFromArchive(vlmd->data()); // a damaged archive adds nothing
    chunks.usedChunkOfType(VLFourCC("VLmd"));

    parseAnalysis(chunks);

    static const std::pair<uint32_t, const char *> kTextChunks[] = {
        {VLFourCC("NAME"), "metaName"},
        {VLFourCC("GENR"), "genre"},
        {VLFourCC("KEYW"), "keywords"},
        {VLFourCC("AUTH"), "author"},
        {VLFourCC("OART"), "originalArtist"},
        {VLFourCC("OMED"), "originalMedium"},
        {VLFourCC("ODIM"), "originalDimensions"},
        {VLFourCC("DIGS"), "digitizationSource"},
        {VLFourCC("CMSB"), "commissionedBy"},
        {VLFourCC("SRCS"), "sourceSupplier"},
        {VLFourCC("ENGS"), "engineers"},
        {VLFourCC("DGTZ"), "digitizer"},
        {VLFourCC("CRPD"), "cropped"},
        {VLFourCC("ARCH"), "archivalLocation"},
        {VLFourCC("PROD"), "product"},
        {VLFourCC("(c) "), "copyright"},
        {VLFourCC("SOFT"), "softwarePackage"},
        {VLFourCC("CRED"), "creationDate"},
        {VLFourCC("ANNO"), "annotation"},
        {VLFourCC("SUBJ"), "subject"},
    };
    for (const auto &[type, key] : kTextChunks)
        parseAIFFMetadataChunk(type, QLatin1String(key), chunks);

    if (const auto comt = chunks.chunkOfType(VLFourCC("COMT"))) {
        // Only the first comment is taken. After the count come a 4-byte time stamp and a 2-byte
        // marker ID, both skipped, then the text's length at byte 8 and the text at 10.
        const int16_t length = s16(*comt, 8);
        if (comt->shortValueAtByte(0) > 0 && length > 0) {
            const QByteArray text = comt->dataAtByte(10, uint32_t(length));
            if (!text.isEmpty())
                m_metadata.insert(QStringLiteral("comments"), comt->decodeText(text));
        }
    }
    chunks.usedChunkOfType(VLFourCC("COMT"));

    if (const auto ixml = chunks.chunkOfType(VLFourCC("iXML")))
        parseIXMLChunk(*ixml);
    chunks.usedChunkOfType(VLFourCC("iXML"));

    // This must stay behind every usedChunkOfType call; a chunk marked later would still be listed
    // as unused.
    setUnusedChunkList(chunks.unusedChunks());
    return true;
}

// Markers, regions between markers, and the instrument's settings and loops.
void VLAudioFile::parseAIFFLabels(VLChunkList &chunks)
{
    // As a double it makes the divisions below give fractions of a second: frame 22050 at 44100 is
    // 0.5.
    const double rate = double(m_rate);

    if (const auto mark = chunks.chunkOfType(VLFourCC("MARK"))) {
        const int16_t count = s16(*mark, 0);
        const uint64_t size = uint64_t(mark->data().size());
        // The records start after the 2-byte count. Since they vary in length, the loop also ends
        // with the data, whatever count the chunk declares.
        uint64_t p = 2;
        for (int16_t i = 0; i < count && p < size; ++i) {
            const uint32_t at = uint32_t(p);
            // A null name means there is none and is passed on as such, apart from a name that is
            // merely empty.
            const QString name = mark->pascalStringAtByte(at + 6);
            m_markerList->addMarkerWithID(markerID(*mark, at), s32(*mark, at + 2) / rate,
                                          name.isNull() ? std::nullopt
                                                        : std::optional<QString>(name));
            const uint32_t length = mark->charValueAtByte(at + 6);
            // A record is a 2-byte ID, a 4-byte position and a name with its length byte, padded
            // to an even size. Names of 4 and of 5 characters both give 12 bytes: 7 + 4 + 1 and 7
            // + 5.
            p += 7 + length + (length % 2 == 0 ? 1 : 0);
        }
    }
    chunks.usedChunkOfType(VLFourCC("MARK"));

    // Both markers become the span of a region or loop and leave the marker list; a
    // record naming a missing marker, or one marker twice, is skipped.
    const auto takeMarkers = [this](uint32_t startID, uint32_t endID,
                                    std::shared_ptr<VLMarker> *start,
                                    std::shared_ptr<VLMarker> *end) {
        *start = m_markerList->markerWithID(startID);
        *end = m_markerList->markerWithID(endID);
        return *start && *end && *start != *end;
    };

    // Runs after 'MARK', whose markers it needs, and before 'INST': a marker used up by a region
    // is no longer there for a loop.
    if (const auto aufm = chunks.chunkOfType(kAPPL, VLFourCC("auFM"))) {
        const int16_t count = s16(*aufm, 0);
        const uint64_t size = uint64_t(aufm->data().size());
        uint64_t p = 2;
        for (int16_t i = 0; i < count && p < size; ++i) {
            const uint32_t at = uint32_t(p);
            const uint32_t length = aufm->charValueAtByte(at + 2);
            const QString name = aufm->pascalStringAtByte(at + 2);
            std::shared_ptr<VLMarker> start, end;
            if (takeMarkers(markerID(*aufm, at + 3 + length), markerID(*aufm, at + 5 + length),
                            &start, &end)) {
                // The region is built before its markers leave the list. The local shared pointers
                // keep both alive until the end of this block.
                m_regionList->addRegionWithStartMarker(
                    start.get(), end.get(),
                    name.isNull() ? std::nullopt : std::optional<QString>(name));
                m_markerList->removeLabel(start.get());
                m_markerList->removeLabel(end.get());
            }
            // The name's length shifts all that follows it. With 4 characters the two marker IDs
            // are at 7 and 9 and the next record at 19; the 8 bytes after the IDs are passed over,
            // and there is no padding.
            p += 15 + length;
        }
    }
    chunks.usedChunkOfType(kAPPL, VLFourCC("auFM"));

    if (const auto inst = chunks.chunkOfType(VLFourCC("INST"))) {
        setMIDIBaseNote(s8(*inst, 0));
        setDetune(s8(*inst, 1));
        setMIDILowNote(s8(*inst, 2));
        setMIDIHighNote(s8(*inst, 3));
        setMIDILowVelocity(s8(*inst, 4));
        setMIDIHighVelocity(s8(*inst, 5));
        setGain(s16(*inst, 6));
        // The sustain loop is at byte 8 and the release loop at 14, each made of three 2-byte
        // fields: play mode, start marker and end marker.
        for (const uint32_t at : {8u, 14u}) {
            const int16_t playMode = s16(*inst, at);
            // Play mode 0 means no loop. The check also keeps playMode - 1 below from giving -1:
            // mode 1 becomes type 0 and mode 2 type 1.
            if (playMode == 0 || m_markerList->count() == 0)
                continue;
            std::shared_ptr<VLMarker> start, end;
            if (!takeMarkers(markerID(*inst, at + 2), markerID(*inst, at + 4), &start, &end))
                continue;
            m_loopList->addLoopWithType(playMode - 1, start.get(), end.get());
            m_markerList->removeLabel(start.get());
            m_markerList->removeLabel(end.get());
        }
    }
    chunks.usedChunkOfType(VLFourCC("INST"));
}

// The chunks that make a REX1, ReCycle or Apple Loops file: tempo, meter, length, slices.
void VLAudioFile::parseAIFFLoopFormats(VLChunkList &chunks)
{
    const double rate = double(m_rate);

    if (const auto rex = chunks.chunkOfType(kAPPL, VLFourCC("REX "))) {
        m_format = FormatREX1;
        setMeterNumerator(4, 4);
        // The stored length is divided by 480 to give eighth beats, so 3840 becomes 8. The tempo
        // is in thousandths: 120000 is 120.0.
        setEighthBeats(int32_t(rex->intValueAtByte(6) / 480));
        setTempo(float(rex->intValueAtByte(12) / 1000.0));
        const int16_t count = s16(*rex, 10);
        const uint64_t size = uint64_t(rex->data().size());
        for (int32_t i = 0; i < count; ++i) {
            // Slice records are 12 bytes apart from byte 1016, so the third is at 1040. The loop
            // stops at the first one whose position does not fit in the data.
            const uint64_t at = 1016 + 12 * uint64_t(i);
            if (at + 4 > size)
                break;
            // The position is widened to 64 bits before the addition, which could otherwise
            // overflow near the top of the 32-bit range.
            m_sliceList->addSliceWithPosition((int64_t(s32(*rex, uint32_t(at))) + 242) / rate);
        }
    }
    chunks.usedChunkOfType(kAPPL, VLFourCC("REX "));

    if (const auto rcy = chunks.chunkOfType(kAPPL, VLFourCC("ReCy"))) {
        m_format = FormatReCycle;
        setMeterNumerator(s8(*rcy, 6), s8(*rcy, 7));
        // The meter is read back after it was set, so the beats are computed with the values the
        // file object really holds.
        const int32_t numerator = meterNumerator();
        const int32_t denominator = meterDenominator();
        // A zero denominator would divide by zero, so the beats are then left alone. In 4/4, byte
        // 8 as 3 and byte 9 as 2 give (3 * 4 + 2) * 2 = 28 eighths.
        if (denominator != 0)
            setEighthBeats((s8(*rcy, 8) * numerator + s8(*rcy, 9)) * (8 / denominator));
        setTempo(float(rcy->intValueAtByte(10) / 1000.0));
        // A higher stored value lowers the bar a slice must pass: 499 gives 0.5 * 32767 = 16383.5
        // and 999 gives 0. With -1 the threshold is 32767, which no 16-bit value exceeds.
        const double threshold = (1.0 - (s16(*rcy, 20) + 1) / 1000.0) * 32767.0;
        const int16_t count = s16(*rcy, 158);
        const uint64_t size = uint64_t(rcy->data().size());
        for (int32_t i = 0; i < count; ++i) {
            const uint64_t at = 162 + 8 * uint64_t(i);
            if (at + 6 > size)
                break;
            // The strength after the position must be above the threshold. The position's low
            // eight bits are dropped to get the frame: 256000 >> 8 is 1000.
            if (s16(*rcy, uint32_t(at + 4)) > threshold)
                m_sliceList->addSliceWithPosition((s32(*rcy, uint32_t(at)) >> 8) / rate);
        }
    }
    chunks.usedChunkOfType(kAPPL, VLFourCC("ReCy"));

    if (const auto basc = chunks.chunkOfType(VLFourCC("basc"))) {
        m_format = FormatAppleLoops;
        setMeterNumerator(s16(*basc, 12), s16(*basc, 14));
        // Beats are doubled to eighths, 16 becoming 32; the product is formed as a double and
        // clamped, so a huge count cannot overflow.
        setEighthBeats(clampToInteger<int32_t>(double(basc->intValueAtByte(4)) * 2.0));
        // Keys count from 48: 48 becomes 0 and 50 becomes 2, while everything lower ends at -1.
        setKey(std::max(s16(*basc, 8) - 48, -1));
        setScaleType(s16(*basc, 10));
        setPlaybackType(s16(*basc, 16));
        // No tempo is read from this chunk, so it is estimated, and only after the meter and beats
        // have been set.
        setTempo(tempoGuess());
    }
    chunks.usedChunkOfType(VLFourCC("basc"));

    if (const auto trns = chunks.chunkOfType(VLFourCC("trns"))) {
        m_format = FormatAppleLoops;
        const uint64_t count = trns->intValueAtByte(72);
        const uint64_t size = uint64_t(trns->data().size());
        for (uint64_t i = 0; i < count; ++i) {
            // Slices are 24 bytes apart from byte 80. The count is a full 32-bit value, so the
            // offset is computed in 64 bits and the data's size ends the loop.
            const uint64_t at = 80 + 24 * i;
            if (at + 4 > size)
                break;
            m_sliceList->addSliceWithPosition(s32(*trns, uint32_t(at)) / rate);
        }
    }
    chunks.usedChunkOfType(VLFourCC("trns"));

    if (const auto cate = chunks.chunkOfType(VLFourCC("cate"))) {
        // Each text has a 50-byte field; one without a NUL ends at the field's end.
        const auto text = [&cate](uint32_t at) { return cate->stringAtByte(at, 50); };
        static const std::pair<uint32_t, const char *> kTexts[] = {
            {4, "instrumentCategory"}, {54, "instrument"}, {104, "genre"}};
        for (const auto &[at, key] : kTexts) {
            const QString value = text(at);
            if (!value.isEmpty())
                m_metadata.insert(QLatin1String(key), value);
        }
        QStringList descriptors;
        const int16_t count = s16(*cate, 220);
        for (int32_t i = 0; i < count; ++i) {
            // Descriptors follow one another in 50-byte fields from byte 222, the second at 272.
            // Empty ones are left out of the list.
            const uint64_t at = 222 + 50 * uint64_t(i);
            if (at >= uint64_t(cate->data().size()))
                break;
            const QString value = text(uint32_t(at));
            if (!value.isEmpty())
                descriptors.append(value);
        }
        // The key is entered whenever the chunk declares descriptors, even if all of them were
        // empty and the list is too.
        if (count > 0)
            m_metadata.insert(QStringLiteral("descriptors"), descriptors);
    }
    chunks.usedChunkOfType(VLFourCC("cate"));
}
