// VLAudioFile: the IFF parser (AIFF, AIFC and the 'APLL' loop, REX1 and ReCycle kinds
// told apart by an extra chunk). parseIFF reads the chunks for the model's own opening
// and for the AIFF content object alike; what differs between the two goes through a
// VLIFFParseTarget.
#include "VLAudioFileInternal.h"

#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLChannelsList.h"
#include "VLChunkList.h"
#include "VLEditBlock.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLIFFParseTarget.h"

#include <algorithm>

namespace {

// Reads an IFF audio file by walking its chunks once and spreading the results over a model and a
// target. The target receives the format fields and supplies the chunk list and edit list, while
// labels, loops, slices and metadata go to the model directly. Control runs from the format in
// 'COMM' through the channel layout and the sample check to the optional chunks. Markers are read
// before the regions and instrument loops that refer to them by ID and use them up. Chunks are
// marked as used along the way, and the unmarked ones are saved on the model at the end.
constexpr uint32_t kCOMM = VLFourCC("COMM");
constexpr uint32_t kSSND = VLFourCC("SSND");
constexpr uint32_t kAPPL = VLFourCC("APPL");
// The offset and block-size fields in front of the samples.
constexpr uint64_t kSSNDHeaderSize = 8;
constexpr uint32_t kAudioFormatLinearPCM = VLFourCC("lpcm");

QString parsingAction()
{
    return QStringLiteral("Parsing the AIFF file");
}

bool fail(VLError *error, int32_t code)
{
    return VLSetError(error, VLAudioFileError::errorWithCode(code, parsingAction()));
}

// The chunk getters return unsigned values; the cast restores the sign, so the bytes FF FF read as
// -1. s32 and s8 do the same for their widths.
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
    // The sign is extended before the value turns unsigned, so 0xFFFE becomes 0xFFFFFFFE. The
    // marker, region and loop readers all get their IDs here, which is what makes their lookups
    // agree.
    return uint32_t(int32_t(s16(chunk, offset)));
}

// The 'SSND' offset field: where the samples start after the 8-byte prefix.
bool readSSNDOffset(VLFile &file, const VLChunk &ssnd, uint32_t *offset)
{
    uint8_t bytes[4];
    // Reads from the file itself, not from the chunk object, so the file passed in must be the one
    // that holds this chunk. A short read returns false without setting an error; the caller
    // reports it.
    if (file.readBufferFromPosition(bytes, 4, qint64(ssnd.dataPosition())) != 4)
        return false;
    *offset = VLByteOrder::loadBE32(bytes);
    return true;
}

// The model as its own target: the format fields are its own, it keeps the frame count,
// walks with VLChunkList and points the blocks of its usual edit list at the samples.
class ModelTarget final : public VLIFFFieldsTarget<VLAudioFile> {
public:
    explicit ModelTarget(VLAudioFile &model) : VLIFFFieldsTarget(model) {}

    void setDepth(uint32_t depth) override
    {
        m_fields.setDepth(depth);
        m_fields.setBytesPerSample(0); // IFF samples fill ceil(depth / 8) bytes
    }
    void setFrames(uint32_t frames) override { m_fields.setFrames(frames); }

    std::shared_ptr<VLChunkList> chunkList(VLFile &firstFile, VLError *error) override
    {
        // Hands over the file that is already open as the first of the set.
        return VLChunkList::chunkListForAudioFile(m_fields, error, &firstFile);
    }
    std::shared_ptr<VLEditList> editList(uint32_t, const std::vector<uint64_t> &sampleStarts) override
    {
        // The list is made with offset 0 and its blocks are then pointed at the real sample
        // starts. Interleaved channels share the first start, while in a split set channel c takes
        // entry c, which relies on parseIFF having pushed one start per file in channel order.
        auto list = VLEditList::createWithAudioFile(m_fields, 0);
        for (uint32_t c = 0; c < m_fields.numberOfChannels(); ++c)
            if (const auto block = list->blockAtIndex(0, c))
                block->setSourceOffset(sampleStarts[m_fields.isInterleaved() ? 0 : c]);
        return list;
    }
    // Lets parseIFF run parseAIFFREXAndReCycle for this target.
    bool recognisesREXAndReCycle() const override { return true; }
    void parseAnalysis(VLChunkList &chunkList) override
    {
        VLAudioFile::Internal::parseAnalysis(m_fields, chunkList, m_fields.isInterleaved());
    }
    void parseIXMLChunk(const VLChunk &chunk) override
    {
        VLAudioFile::Internal::parseIXMLChunk(m_fields, chunk);
    }
};

// The 'COMM' values parseIFF needs for checking the sample size and for later steps.
struct CommFields {
    uint32_t channels = 0;
    uint32_t frames = 0;
    uint32_t depth = 0; // as stored: companded samples are one byte whatever 'COMM' says
};

// 'COMM': the format fields go to the target; channels, frames and depth come back.
bool readCOMM(const VLChunk &comm, VLIFFParseTarget &target, CommFields *out, VLError *error)
{
    const int16_t channels = s16(comm, 0);
    const int16_t depth = s16(comm, 6);
    const uint32_t rate = comm.float80ValueAtByte(8);
    // Channels and depth are signed in the file, so a stored value above 32767 arrives negative
    // and is refused here with zero.
    if (channels <= 0 || depth <= 0 || depth > 64 || rate == 0)
        return fail(error, VLAudioFileError::Corrupt);
    // Every channel costs a list entry and an edit block before any sample is read.
    if (uint32_t(channels) > VLAudioFile::Internal::kMaxParsedChannels)
        return fail(error, VLAudioFileError::UnsupportedFormat);
    out->channels = uint32_t(channels);
    out->frames = comm.intValueAtByte(2);
    out->depth = uint32_t(depth);
    // A body of 18 bytes ends after the sample rate and means plain big-endian integers. A longer
    // one carries a compression code, and parseIFF has already set the defaults that the codes
    // below change.
    if (comm.data().size() > 18) {
        switch (comm.typeValueAtByte(18)) {
        case VLFourCC("NONE"):
            break;
        // Still linear PCM; only the byte order of the samples differs.
        case VLFourCC("sowt"):
            target.setAudioDataByteOrder(VLChunk::LittleEndian);
            break;
        case VLFourCC("fl32"):
        case VLFourCC("FL32"):
            // 64 bits under 'fl32': the original program's own name for double samples.
            if (out->depth != 32 && out->depth != 64)
                return fail(error, VLAudioFileError::Corrupt);
            target.setIsFloatingPoint(true);
            break;
        case VLFourCC("fl64"):
        case VLFourCC("FL64"):
            // Unlike 'fl32', this code accepts a single depth.
            if (out->depth != 64)
                return fail(error, VLAudioFileError::Corrupt);
            target.setIsFloatingPoint(true);
            break;
        case VLFourCC("ulaw"):
        case VLFourCC("ULAW"):
            // Both spellings are stored as the lower-case code, so later comparisons need just
            // one.
            target.setEncoding(VLFourCC("ulaw"));
            // Replaces the declared depth, so a 'COMM' that says 16 still counts one byte per
            // sample in the size check.
            out->depth = 8;
            break;
        case VLFourCC("alaw"):
        case VLFourCC("ALAW"):
            target.setEncoding(VLFourCC("alaw"));
            out->depth = 8;
            break;
        default:
            return VLSetError(error, VLAudioFile::Internal::unsupportedError(
                                         parsingAction(), QStringLiteral("AIFC compression '%1' is not supported.")
                                                              .arg(VLAudioFile::Internal::codeText(
                                                                  comm.typeValueAtByte(18)))));
        }
    }
    // Set after the switch because companded formats change the depth there.
    target.setDepth(out->depth);
    target.setRate(rate);
    return true;
}

} // namespace

bool VLAudioFile::parseAIFFHeader(VLFile &file, VLError *error)
{
    // The same model serves as both the model and the target's fields. The target lives only for
    // this call.
    ModelTarget target(*this);
    return Internal::parseIFF(*this, target, file, error);
}

// The steps of parseIFF after the format: labels, instrument, the kinds' own chunks.
namespace {
void parseAIFFMarkers(VLAudioFile &model, VLChunkList &chunks, double rate);
void parseAIFFInstrument(VLAudioFile &model, VLChunkList &chunks);
void parseAIFFREXAndReCycle(VLAudioFile &model, VLIFFParseTarget &target, VLChunkList &chunks);
void parseAIFFAppleLoops(VLAudioFile &model, VLIFFParseTarget &target, VLChunkList &chunks,
                         uint32_t frames);
} // namespace

// Fills the model and the target from the file and returns false at the first required part that
// is missing or bad. Fields set before that point stay set. Damage in the optional chunks further
// down makes their readers stop early or skip records and does not fail the parse.
bool VLAudioFile::Internal::parseIFF(VLAudioFile &model, VLIFFParseTarget &target, VLFile &file,
                                     VLError *error)
{
    // These defaults have to precede readCOMM, which overrides encoding, byte order and floating
    // point just for the compression codes that need it.
    target.setFormat(kFormatAIFF);
    target.setEncoding(kAudioFormatLinearPCM);
    target.setBlockSizeByteOrder(VLChunk::BigEndian);
    target.setAudioDataByteOrder(VLChunk::BigEndian);
    target.setIsInterleaved(true);
    target.setIsFloatingPoint(false);

    // A size-adjustment warning from the walk stays in *error for the caller.
    const std::shared_ptr<VLChunkList> chunkList = target.chunkList(file, error);
    if (!chunkList)
        return false;
    VLChunkList &chunks = *chunkList;

    // --- Format and channels
    const auto comm = chunks.chunkOfType(kCOMM);
    if (!comm)
        return fail(error, VLAudioFileError::MissingRequiredData);
    CommFields f;
    if (!readCOMM(*comm, target, &f, error))
        return false;
    // Marking a chunk as used keeps it out of the unused list saved at the end. The same call
    // follows each optional chunk below, whether or not it was found.
    chunks.usedChunkOfType(kCOMM);
    // The file name decides the layout: the call below gets the channel count and this flag by
    // pointer, so both may change. The lines after it must use the updated values.
    bool interleaved = true;
    model.setChannelsList(
        channelsListForFilename(model.filename(), target.format(), &f.channels, &interleaved));
    model.setNumberOfChannels(f.channels);
    target.setIsInterleaved(interleaved);
    target.setFrames(f.frames);

    // --- Samples: every file of the set must hold the frames 'COMM' declares.
    const uint32_t files = interleaved ? 1 : f.channels;
    const uint64_t channelsPerFile = interleaved ? f.channels : 1;
    // Bytes one file must hold, with the depth rounded up to whole bytes: 12 bits take (12 + 7) /
    // 8 = 2. Interleaved 24-bit stereo with 1000 frames needs 2 * 3 * 1000 = 6000, while each file
    // of a split set needs 3000. The 64-bit product keeps large frame counts from wrapping.
    const uint64_t needed = channelsPerFile * ((f.depth + 7) / 8) * uint64_t(f.frames);
    std::vector<uint64_t> sampleStarts;
    for (uint32_t i = 0; i < files; ++i) {
        const auto ssnd = chunks.chunkOfTypeInFileIndex(kSSND, i);
        if (!ssnd)
            return fail(error, VLAudioFileError::MissingRequiredData);
        std::shared_ptr<VLFile> member;
        // File 0 is the one the caller opened. The others are opened for the offset read and
        // released at the end of each pass.
        if (i > 0) {
            member = VLFile::createWithPath(model.pathForChannel(i), error);
            if (!member)
                return false;
        }
        uint32_t offset = 0;
        // The read comes first because the length test uses the offset it delivers. With an offset
        // of 0 and 6000 bytes needed, the chunk must be at least 6008 long.
        if (!readSSNDOffset(i == 0 ? file : *member, *ssnd, &offset) ||
            ssnd->length() < kSSNDHeaderSize + uint64_t(offset) + needed)
            return fail(error, VLAudioFileError::MissingRequiredData);
        sampleStarts.push_back(ssnd->dataPosition() + kSSNDHeaderSize + offset);
    }
    // Needs the channel count and the interleaving set above, since the blocks are addressed by
    // channel.
    model.setEditList(target.editList(f.frames, sampleStarts));
    chunks.usedChunkOfType(kSSND);

    // --- Labels and musical properties
    parseAIFFMarkers(model, chunks, double(target.rate()));
    // Runs before the loop and text chunks, so values those store under the same key can replace
    // the archived ones.
    if (const auto vlmd = chunks.chunkOfType(VLFourCC("VLmd")))
        model.addMetadataFromArchive(vlmd->data()); // a damaged archive adds nothing
    chunks.usedChunkOfType(VLFourCC("VLmd"));
    // Follows the marker step, because the instrument's loops name markers by ID.
    parseAIFFInstrument(model, chunks);
    if (target.recognisesREXAndReCycle())
        parseAIFFREXAndReCycle(model, target, chunks);
    parseAIFFAppleLoops(model, target, chunks, f.frames);

    // --- Analysis and metadata
    target.parseAnalysis(chunks);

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
        parseAIFFMetadataChunk(model, type, QLatin1String(key), chunks);

    // Takes the first comment alone: its length is at byte 8 and its text at byte 10. Further
    // comments are not stored, although the chunk is marked as used all the same.
    if (const auto comt = chunks.chunkOfType(VLFourCC("COMT"))) {
        const int16_t length = s16(*comt, 8);
        if (comt->shortValueAtByte(0) > 0 && length > 0) {
            const QByteArray text = comt->dataAtByte(10, uint32_t(length));
            if (!text.isEmpty())
                model.m_metadata.insert(QStringLiteral("comments"), comt->decodeText(text));
        }
    }
    chunks.usedChunkOfType(VLFourCC("COMT"));

    if (const auto ixml = chunks.chunkOfType(VLFourCC("iXML")))
        target.parseIXMLChunk(*ixml);
    chunks.usedChunkOfType(VLFourCC("iXML"));

    // Has to come last, when all the steps have marked what they consumed.
    model.setUnusedChunkList(chunks.unusedChunks());
    return true;
}

namespace {

// Both markers become the span of a region or loop and leave the marker list; a record
// naming a missing marker, or one marker twice, is skipped.
bool takeMarkers(VLMarkerList &markers, uint32_t startID, uint32_t endID,
                 std::shared_ptr<VLMarker> *start, std::shared_ptr<VLMarker> *end)
{
    *start = markers.markerWithID(startID);
    *end = markers.markerWithID(endID);
    // This only looks the two up. The callers remove them from the list, after the region or loop
    // has been built from them.
    return *start && *end && *start != *end;
}

// Markers, and regions between markers.
void parseAIFFMarkers(VLAudioFile &model, VLChunkList &chunks, double rate)
{
    VLMarkerList &markers = *model.markerList();
    if (const auto mark = chunks.chunkOfType(VLFourCC("MARK"))) {
        // The count is signed, so a negative one reads no markers.
        const int16_t count = s16(*mark, 0);
        const uint64_t size = uint64_t(mark->data().size());
        uint64_t p = 2;
        for (int16_t i = 0; i < count && p < size; ++i) {
            const uint32_t at = uint32_t(p);
            // A record holds the ID at 0, the position in frames at 2 and a length-prefixed name
            // at 6.
            const QString name = mark->pascalStringAtByte(at + 6);
            markers.addMarkerWithID(markerID(*mark, at), s32(*mark, at + 2) / rate,
                                    name.isNull() ? std::nullopt : std::optional<QString>(name));
            const uint32_t length = mark->charValueAtByte(at + 6);
            // Six bytes of fields, the length byte and the text, padded to an even size: a
            // 4-letter name takes 7 + 4 + 1 = 12 bytes and a 3-letter one 7 + 3 = 10. A wrong step
            // here would misread all the markers that follow.
            p += 7 + length + (length % 2 == 0 ? 1 : 0);
        }
    }
    chunks.usedChunkOfType(VLFourCC("MARK"));

    if (const auto aufm = chunks.chunkOfType(kAPPL, VLFourCC("auFM"))) {
        const int16_t count = s16(*aufm, 0);
        const uint64_t size = uint64_t(aufm->data().size());
        uint64_t p = 2;
        for (int16_t i = 0; i < count && p < size; ++i) {
            const uint32_t at = uint32_t(p);
            // The name sits in the middle of the record, so the two marker IDs after it move with
            // its length: with 4 letters they are at 7 and 9, and the next record starts at 19.
            // Unlike 'MARK', there is no padding.
            const uint32_t length = aufm->charValueAtByte(at + 2);
            const QString name = aufm->pascalStringAtByte(at + 2);
            std::shared_ptr<VLMarker> start, end;
            if (takeMarkers(markers, markerID(*aufm, at + 3 + length),
                            markerID(*aufm, at + 5 + length), &start, &end)) {
                model.regionList()->addRegionWithStartMarker(
                    start.get(), end.get(),
                    name.isNull() ? std::nullopt : std::optional<QString>(name));
                // Once removed, a marker cannot be found again by a later region or by an
                // instrument loop.
                markers.removeLabel(start.get());
                markers.removeLabel(end.get());
            }
            p += 15 + length;
        }
    }
    chunks.usedChunkOfType(kAPPL, VLFourCC("auFM"));
}

// The instrument's settings, then its sustain and release loops between markers.
void parseAIFFInstrument(VLAudioFile &model, VLChunkList &chunks)
{
    VLMarkerList &markers = *model.markerList();
    if (const auto inst = chunks.chunkOfType(VLFourCC("INST"))) {
        model.setMIDIBaseNote(s8(*inst, 0));
        model.setDetune(s8(*inst, 1));
        model.setMIDILowNote(s8(*inst, 2));
        model.setMIDIHighNote(s8(*inst, 3));
        model.setMIDILowVelocity(s8(*inst, 4));
        model.setMIDIHighVelocity(s8(*inst, 5));
        model.setGain(s16(*inst, 6));
        // The two loop records are 6 bytes each: play mode, start marker ID and end marker ID.
        for (const uint32_t at : {8u, 14u}) {
            const int16_t playMode = s16(*inst, at);
            // Play mode 0 means no loop, and without markers there is nothing to look up.
            if (playMode == 0 || markers.count() == 0)
                continue;
            std::shared_ptr<VLMarker> start, end;
            if (!takeMarkers(markers, markerID(*inst, at + 2), markerID(*inst, at + 4), &start,
                             &end))
                continue;
            // The file counts play modes from 1 and the loop list counts types from 0, so mode 1
            // becomes type 0.
            model.loopList()->addLoopWithType(playMode - 1, start.get(), end.get());
            // If both records name the same markers, the first takes them and the second is
            // skipped.
            markers.removeLabel(start.get());
            markers.removeLabel(end.get());
        }
    }
    chunks.usedChunkOfType(VLFourCC("INST"));
}

// The chunks that make a REX1 or ReCycle file: tempo, meter, length, slices.
void parseAIFFREXAndReCycle(VLAudioFile &model, VLIFFParseTarget &target, VLChunkList &chunks)
{
    const double rate = double(target.rate());

    if (const auto rex = chunks.chunkOfType(kAPPL, VLFourCC("REX "))) {
        target.setFormat(VLAudioFile::kFormatREX1);
        model.setMeterNumerator(4, 4);
        // The stored length is in units of 480 to an eighth, so 3840 gives 8.
        model.setEighthBeats(int32_t(rex->intValueAtByte(6) / 480));
        // The tempo is stored in thousandths: 120000 becomes 120.0.
        model.setTempo(float(rex->intValueAtByte(12) / 1000.0));
        const int16_t count = s16(*rex, 10);
        const uint64_t size = uint64_t(rex->data().size());
        for (int32_t i = 0; i < count; ++i) {
            // Slice positions start at byte 1016 and are 12 bytes apart, so the third is at 1040.
            // The loop ends at the first one that does not fit in the body, whatever the count
            // says.
            const uint64_t at = 1016 + 12 * uint64_t(i);
            if (at + 4 > size)
                break;
            // A fixed 242 frames are added to the stored position: 43858 becomes 44100, or 1.0
            // second at a rate of 44100. The sum is done in 64 bits so that a position near the
            // 32-bit limit does not overflow.
            model.sliceList()->addSliceWithPosition((int64_t(s32(*rex, uint32_t(at))) + 242) /
                                                    rate);
        }
    }
    chunks.usedChunkOfType(kAPPL, VLFourCC("REX "));

    // Comes after the 'REX ' step, so in a file with both chunks this format, meter and tempo win,
    // and the slices of both are added.
    if (const auto rcy = chunks.chunkOfType(kAPPL, VLFourCC("ReCy"))) {
        target.setFormat(VLAudioFile::kFormatReCycle);
        model.setMeterNumerator(s8(*rcy, 6), s8(*rcy, 7));
        const int32_t numerator = model.meterNumerator();
        const int32_t denominator = model.meterDenominator();
        // Guards the division. In 4/4 with 2 at byte 8 and 1 at byte 9, the length is (2 * 4 + 1)
        // * (8 / 4) = 18 eighths.
        if (denominator != 0)
            model.setEighthBeats((s8(*rcy, 8) * numerator + s8(*rcy, 9)) * (8 / denominator));
        model.setTempo(float(rcy->intValueAtByte(10) / 1000.0));
        // The stored value works in reverse: 499 gives (1 - 0.5) * 32767 = 16383.5 and 999 gives
        // 0, so a higher value lets more slices through.
        const double threshold = (1.0 - (s16(*rcy, 20) + 1) / 1000.0) * 32767.0;
        const int16_t count = s16(*rcy, 158);
        const uint64_t size = uint64_t(rcy->data().size());
        for (int32_t i = 0; i < count; ++i) {
            // Entries are 8 bytes, of which the first 6 are used: a 32-bit position and a 16-bit
            // level compared with the threshold.
            const uint64_t at = 162 + 8 * uint64_t(i);
            if (at + 6 > size)
                break;
            // The low 8 bits of the position are a fraction of a frame and are dropped: 11289600
            // >> 8 is frame 44100.
            if (s16(*rcy, uint32_t(at + 4)) > threshold)
                model.sliceList()->addSliceWithPosition((s32(*rcy, uint32_t(at)) >> 8) / rate);
        }
    }
    chunks.usedChunkOfType(kAPPL, VLFourCC("ReCy"));
}

// The 'APLL' loop chunks: musical properties, transients as slices, categories.
void parseAIFFAppleLoops(VLAudioFile &model, VLIFFParseTarget &target, VLChunkList &chunks,
                         uint32_t frames)
{
    // A reference into the model, so the inserts below take effect without a setter call.
    QVariantMap &metadata = VLAudioFile::Internal::metadata(model);
    const double rate = double(target.rate());

    if (const auto basc = chunks.chunkOfType(VLFourCC("basc"))) {
        target.setFormat(VLAudioFile::kFormatAppleLoops);
        model.setMeterNumerator(s16(*basc, 12), s16(*basc, 14));
        // Beats are doubled into eighths, so 8 become 16. Working in double keeps a very large
        // count from wrapping before it is clamped.
        model.setEighthBeats(
            VLAudioFile::Internal::clampToInteger<int32_t>(double(basc->intValueAtByte(4)) * 2.0));
        // Key 48 maps to 0 and 60 to 12, while anything below 48 ends up as -1.
        model.setKey(std::max(s16(*basc, 8) - 48, -1));
        model.setScaleType(s16(*basc, 10));
        model.setPlaybackType(s16(*basc, 16));
        // Stays after the meter and the beat count, because frames and rate alone give a duration
        // and not a tempo.
        model.setTempo(model.tempoGuess(frames, target.rate()));
    }
    chunks.usedChunkOfType(VLFourCC("basc"));

    if (const auto trns = chunks.chunkOfType(VLFourCC("trns"))) {
        // Either this chunk or 'basc' is enough to mark the file as a loop.
        target.setFormat(VLAudioFile::kFormatAppleLoops);
        const uint64_t count = trns->intValueAtByte(72);
        const uint64_t size = uint64_t(trns->data().size());
        for (uint64_t i = 0; i < count; ++i) {
            // Positions start at byte 80 and are 24 bytes apart. The 64-bit index keeps a large
            // count from wrapping back into the body, and the test below ends the loop at its end.
            const uint64_t at = 80 + 24 * i;
            if (at + 4 > size)
                break;
            model.sliceList()->addSliceWithPosition(s32(*trns, uint32_t(at)) / rate);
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
            // An empty field leaves an earlier value in place, while a filled one replaces it.
            if (!value.isEmpty())
                metadata.insert(QLatin1String(key), value);
        }
        QStringList descriptors;
        const int16_t count = s16(*cate, 220);
        for (int32_t i = 0; i < count; ++i) {
            const uint64_t at = 222 + 50 * uint64_t(i);
            // Entries are 50 bytes apart from byte 222, so a count larger than the body allows
            // stops here.
            if (at >= uint64_t(cate->data().size()))
                break;
            const QString value = text(uint32_t(at));
            if (!value.isEmpty())
                descriptors.append(value);
        }
        // Depends on the declared count, not on what was found, so a list whose texts are all
        // empty is still stored as an empty one.
        if (count > 0)
            metadata.insert(QStringLiteral("descriptors"), descriptors);
    }
    chunks.usedChunkOfType(VLFourCC("cate"));
}

} // namespace
