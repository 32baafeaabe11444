// VLAudioFileWriter: the AIFF and AIFC headers ('AIFF', 'APLL') and their chunk builders.
#include "VLAudioFileWriter.h"

#include "VLApplicationLog.h"
#include "VLAudioFile.h"
#include "VLByteOrder.h"
#include "VLHeaderChunks.h"
#include "VLMetadataKeys.h"
#include "VLMusicalMetadata.h"
#include "VLValue.h"

#include <QDateTime>

#include <algorithm>

namespace VLHeaderChunks {

namespace {

// Builds the big-endian chunks of an AIFF or AIFC header and writes them ahead of the samples.
// writeAIFFPreDataHeader sends out FORM, COMM, the label, musical and text chunks, and then opens
// SSND. The frame count goes out as zero because it is not known yet, so writeAIFFPostDataHeader
// must run after the samples and patch it, at a position the VLWritingFile remembers. The chunk
// builders are free functions that return chunks without touching the file. Those that take a
// carried set report the metadata keys they stored, and the writer keeps that set per member file.
constexpr uint32_t kAIFF = VLFourCC("AIFF");
// Marker identifiers are positive 16-bit numbers.
constexpr uint32_t kMaxMarkerID = 32767;

// Out-of-range values stick at the nearest limit instead of wrapping: 200 becomes 127, where a
// bare cast would give -56.
int8_t signedByte(int32_t value)
{
    return int8_t(std::clamp(value, -128, 127));
}

// A Pascal string of UTF-8 text (at most 255 bytes, cut between characters), with the
// pad byte that keeps the field even when asked.
void appendPascal(VLChunk &chunk, const std::optional<QString> &text, bool pad)
{
    // Absent text gives an empty string, so the field is still written with a count of 0. The
    // 255-byte cut is what lets the size fit the count byte.
    const QByteArray bytes = text ? utf8Prefix(*text, 255) : QByteArray();
    chunk.appendByte(uint8_t(bytes.size()));
    chunk.appendData(bytes);
    // The count byte is part of the field: "abc" takes 1 + 3 = 4 bytes and needs no pad, while
    // "ab" takes 3 and gets one. An empty name becomes two zero bytes.
    if (pad && (bytes.size() + 1) % 2)
        chunk.appendByte(0);
}

} // namespace

// Plain AIFF has no field to name a compression, so it can hold just big-endian integer samples;
// anything else needs AIFC. The FORM type and the extra COMM fields both follow this answer, which
// keeps them in agreement.
bool AIFFFormat::isAIFC() const
{
    return littleEndian || isFloat || encoding == VLFourCC("ulaw") || encoding == VLFourCC("alaw");
}

// The body must begin with the 2-byte channel count followed by the frame count, because the
// writer later patches the frame count at a fixed offset.
VLChunk commChunk(const AIFFFormat &f)
{
    VLChunk c = chunkOfType(VLFourCC("COMM"), kAIFF);
    const bool companded = f.encoding == VLFourCC("ulaw") || f.encoding == VLFourCC("alaw");
    // The channel count is a signed 16-bit field, hence the cap at 0x7FFF.
    c.appendShort(uint16_t(std::min<uint32_t>(f.channels, 0x7FFF)));
    c.appendInt(0);
    // Companded samples take one byte each, as bytesPerSample() also has it, whatever depth is
    // set.
    c.appendShort(uint16_t(companded ? 8 : f.depth));
    c.appendAsFloat80(f.rate);
    if (f.isAIFC()) {
        // Little-endian integers are what remains of the AIFC cases once the tests below have
        // ruled out companding and float, so 'sowt' is the starting value. The encoding is tested
        // before isFloat and therefore wins over it.
        uint32_t compression = VLFourCC("sowt");
        if (f.encoding == VLFourCC("ulaw"))
            compression = VLFourCC("ulaw");
        else if (f.encoding == VLFourCC("alaw"))
            compression = VLFourCC("alaw");
        else if (f.isFloat)
            compression = f.depth == 64 ? VLFourCC("fl64") : VLFourCC("fl32");
        c.appendType(compression);
        // An empty Pascal string for the compression name: a zero count byte and its pad, which
        // keeps the chunk even.
        c.appendShort(0);
    }
    return c;
}

// Returns nothing when there is neither a valid loop nor a MIDI key, so the file gets no INST made
// of defaults alone. The chunk itself comes from the overload below.
std::optional<VLChunk> aiffInstChunk(const VLLoopList &loops, const QVariantMap &m, QSet<QString> *carried)
{
    const bool hasMIDI = hasAnyKey(m, VLMetadataKeys::midiKeys());
    if (loops.countValid() == 0 && !hasMIDI)
        return std::nullopt;
    // The writer's 'MARK' gives loop i the identifiers 2i + 1 and 2i + 2.
    VLChunk c = aiffInstChunk(loops, m, {LoopMarkerIDs{1, 2}, LoopMarkerIDs{3, 4}});
    noteCarried(m, VLMetadataKeys::midiKeys(), carried);
    return c;
}

// The body has a fixed size: six single bytes, a 2-byte gain and two loops of three shorts, 6 + 2
// + 12 = 20 bytes. The order of the appends is the format's field order. Loops after the second
// have no place here and survive just as markers.
VLChunk aiffInstChunk(const VLLoopList &loops, const QVariantMap &m, const std::array<LoopMarkerIDs, 2> &markerIDs)
{
    VLChunk c = chunkOfType(VLFourCC("INST"), kAIFF);
    c.appendByte(uint8_t(signedByte(VLMusicalMetadata::baseNote(m))));
    c.appendByte(uint8_t(signedByte(VLMusicalMetadata::detune(m))));
    c.appendByte(uint8_t(signedByte(VLMusicalMetadata::lowNote(m))));
    c.appendByte(uint8_t(signedByte(VLMusicalMetadata::highNote(m))));
    c.appendByte(uint8_t(signedByte(VLMusicalMetadata::lowVelocity(m))));
    c.appendByte(uint8_t(signedByte(VLMusicalMetadata::highVelocity(m))));
    c.appendShort(uint16_t(int16_t(std::clamp(VLMusicalMetadata::gain(m), -32768, 32767))));
    for (size_t i = 0; i < 2; ++i) {
        const LoopMarkerIDs &ids = markerIDs[i];
        // A marker identifier of 0 means there is no such marker, so a loop lacking either end is
        // written as an empty slot.
        if (loops.count() > qsizetype(i) && ids.begin && ids.end) {
            const auto *loop = static_cast<const VLLoop *>(loops.list()[i].get());
            // AIFF play mode 0 means no looping, so the loop types are shifted up by one: type 0
            // is stored as 1.
            c.appendShort(uint16_t(loop->loopType() + 1));
            c.appendShort(ids.begin);
            c.appendShort(ids.end);
        } else {
            // An unused slot must still take its six bytes, or the body would come out short.
            c.appendShort(0);
            c.appendShort(0);
            c.appendShort(0);
        }
    }
    return c;
}

// Numbers the labels in one sequence: loops first, then regions, then markers. Loops must stay
// first, since INST refers to the first two by the identifiers 1 to 4. One loop, one region and
// two markers give 1 and 2, 3 and 4, then 5 and 6, with a MARK count of 6. Labels for which no
// identifiers are left are tallied in dropped instead of being written.
MarkChunks markChunks(const VLMarkerList &markers, const VLRegionList &regions, const VLLoopList &loops,
                      uint32_t rate)
{
    MarkChunks out;
    if (markers.count() == 0 && regions.count() == 0 && loops.count() == 0)
        return out;
    VLChunk mark = chunkOfType(VLFourCC("MARK"), kAIFF);
    // Holds the place of the marker count, which is known after the loops below have run.
    mark.appendShort(0);
    uint32_t id = 1;
    uint32_t count = 0;
    auto addMarker = [&](const std::optional<QString> &name, double seconds) {
        mark.appendShort(uint16_t(id++));
        mark.appendInt(frameOfTime(seconds, rate));
        appendPascal(mark, name, true);
        ++count;
    };
    for (const auto &label : loops.list()) {
        // A loop needs two identifiers, so both must fit. After 16,383 loops id is 32767: another
        // loop or region is dropped, yet a single marker could still take that last number.
        if (id + 1 > kMaxMarkerID) {
            ++out.dropped;
            continue;
        }
        const auto *loop = static_cast<const VLLoop *>(label.get());
        addMarker(loop->name(), loop->start());
        addMarker(loop->name(), loop->end());
    }
    // Remembers which identifier a written region started at, for the APPL chunk; its end is start
    // + 1. The pointer is borrowed from the region list, which must outlive this function's use of
    // it.
    struct RegionIDs {
        const VLRegion *region;
        uint32_t start;
    };
    std::vector<RegionIDs> regionIDs;
    for (const auto &label : regions.list()) {
        if (id + 1 > kMaxMarkerID) {
            ++out.dropped;
            continue;
        }
        const auto *region = static_cast<const VLRegion *>(label.get());
        regionIDs.push_back({region, id});
        addMarker(region->name(), region->start());
        addMarker(region->name(), region->end());
    }
    for (const auto &label : markers.list()) {
        if (id > kMaxMarkerID) {
            ++out.dropped;
            continue;
        }
        addMarker(label->name(), label->position());
    }
    QByteArray &body = mark.data();
    // Overwrites the two placeholder bytes at the start of the body. The count cannot pass 32767,
    // so the cast loses nothing.
    VLByteOrder::storeBE16(body.data(), uint16_t(count));
    out.mark = std::move(mark);

    // Ties the marker pairs together again as regions, since MARK alone does not say which two
    // markers belong to one region. Dropped regions are not in regionIDs, so no entry points at a
    // missing marker.
    if (!regionIDs.empty()) {
        VLChunk appl = chunkOfType(VLFourCC("APPL"), kAIFF);
        appl.appendType(VLFourCC("auFM"));
        appl.appendShort(uint16_t(regionIDs.size()));
        uint16_t number = 1;
        for (const RegionIDs &r : regionIDs) {
            appl.appendShort(number++);
            // The name is not padded here, so the fields after it may start at an odd offset; the
            // chunk is evened up once, after the last region.
            appendPascal(appl, r.region->name(), false);
            appl.appendShort(uint16_t(r.start));
            appl.appendShort(uint16_t(r.start + 1));
            appl.appendPadOfLength(8);
        }
        appl.appendPadByte();
        out.appl = std::move(appl);
    }
    return out;
}

// A given loopType takes precedence over the playback type found in the metadata. Values that are
// missing or out of range are replaced by defaults, so the body keeps its length.
VLChunk bascChunk(const QVariantMap &m, std::optional<uint16_t> loopType)
{
    const int32_t eighths = VLMusicalMetadata::eighthBeats(m);
    const int32_t key = VLMusicalMetadata::key(m);
    const int32_t scale = VLMusicalMetadata::scaleType(m);
    const int32_t numerator = VLMusicalMetadata::meterNumerator(m);
    const int32_t denominator = VLMusicalMetadata::meterDenominator(m);
    VLChunk c = chunkOfType(VLFourCC("basc"), kAIFF);
    c.appendInt(1);
    // Two eighths make one beat: 16 eighths are stored as 8 and 7 as 3. With 0 or 1 the halving
    // leaves nothing, and 8 is written.
    c.appendInt(eighths / 2 > 0 ? uint32_t(eighths / 2) : 8);
    // Keys are offset by 48, so key 0 is stored as 48; a negative key means none is set and
    // becomes 0xFFFF.
    c.appendShort(key >= 0 ? uint16_t(std::min(key + 48, 0x7FFF)) : uint16_t(0xFFFF));
    c.appendShort(uint16_t(scale > 0 ? std::min(scale, 0xFFFF) : 3));
    // A meter without usable numbers is written as 4/4.
    c.appendShort(uint16_t(numerator > 0 ? std::min(numerator, 0xFFFF) : 4));
    c.appendShort(uint16_t(denominator > 0 ? std::min(denominator, 0xFFFF) : 4));
    c.appendShort(loopType.value_or(uint16_t(std::clamp(VLMusicalMetadata::playbackType(m), 1, 0xFFFF))));
    c.appendPadOfLength(66);
    return c;
}

VLChunk trnsChunk(VLSliceList &slices, uint32_t rate)
{
    VLChunk c = chunkOfType(VLFourCC("trns"), kAIFF);
    for (uint16_t v : {uint16_t(1), uint16_t(50), uint16_t(16), uint16_t(0)})
        c.appendShort(v);
    // The time stamp is stored little-endian inside the big-endian chunk.
    const uint32_t now = uint32_t(QDateTime::currentSecsSinceEpoch());
    c.appendInt(VLByteOrder::swap32(now));
    c.appendPadOfLength(60);
    // Sorts the caller's own list in place, so the writer's slices stay in position order
    // afterwards. Each slice then adds a record of 2 + 2 + 4 + 16 = 24 bytes.
    slices.sortBy(QStringLiteral("position"));
    c.appendInt(uint32_t(slices.count()));
    for (const auto &slice : slices.list()) {
        c.appendShort(1);
        c.appendShort(0);
        c.appendInt(frameOfTime(slice->position(), rate));
        c.appendPadOfLength(16);
    }
    return c;
}

// Yields nothing unless at least one Apple Loops key is present.
std::optional<VLChunk> cateChunk(const QVariantMap &m, QSet<QString> *carried)
{
    if (!hasAnyKey(m, VLMetadataKeys::appleLoopKeys()))
        return std::nullopt;
    VLChunk c = chunkOfType(VLFourCC("cate"), kAIFF);
    c.appendInt(1);
    for (const char *key : {"instrumentCategory", "instrument", "genre"}) {
        // A missing key still writes an empty 50-byte field; skipping it would move the later
        // fields out of place.
        const auto it = m.constFind(QLatin1String(key));
        c.appendAsCStringSize(it == m.cend() ? QString() : VLValue::toString(*it), 50);
    }
    c.appendPadOfLength(66);
    const QVariantList descriptors = VLValue::listForKey(m, QStringLiteral("descriptors"));
    c.appendShort(uint16_t(std::min<qsizetype>(descriptors.size(), 0xFFFF)));
    // The same limit as in the count above, so the count and the entries agree.
    for (qsizetype i = 0; i < std::min<qsizetype>(descriptors.size(), 0xFFFF); ++i)
        c.appendAsCStringSize(VLValue::toString(descriptors[i]), 50);
    noteCarried(m, VLMetadataKeys::appleLoopKeys(), carried);
    return c;
}

// Makes one chunk per key that is present, even if its text is empty, and reports just those keys
// as carried.
std::vector<VLChunk> aiffTextChunks(const QVariantMap &m, QSet<QString> *carried)
{
    std::vector<VLChunk> chunks;
    const std::pair<uint32_t, const char *> plain[] = {{VLFourCC("NAME"), "metaName"},
                                                       {VLFourCC("(c) "), "copyright"},
                                                       {VLFourCC("AUTH"), "author"},
                                                       {VLFourCC("ANNO"), "annotation"}};
    QStringList keys;
    for (const auto &[type, key] : plain) {
        const auto it = m.constFind(QLatin1String(key));
        if (it == m.cend())
            continue;
        chunks.push_back(aiffTextChunk(type, VLValue::toString(*it)));
        keys.append(QLatin1String(key));
    }
    const auto comments = m.constFind(QStringLiteral("comments"));
    if (comments != m.cend()) {
        chunks.push_back(comtChunk(VLValue::toString(*comments)));
        keys.append(QStringLiteral("comments"));
    }
    noteCarried(m, keys, carried);
    return chunks;
}

VLChunk aiffTextChunk(uint32_t type, const QString &text)
{
    VLChunk c = chunkOfType(type, kAIFF);
    c.appendData(text.toUtf8());
    c.appendPadByte();
    return c;
}

// Writes a single comment with time stamp 0 and marker 0, which links it to no marker. The length
// excludes the pad byte.
VLChunk comtChunk(const QString &comment)
{
    // The length field is 16 bits and counts bytes.
    const QByteArray text = utf8Prefix(comment, 0xFFFF);
    VLChunk c = chunkOfType(VLFourCC("COMT"), kAIFF);
    c.appendShort(1);
    c.appendInt(0);
    c.appendShort(0);
    c.appendShort(uint16_t(text.size()));
    c.appendData(text);
    c.appendPadByte();
    return c;
}

} // namespace VLHeaderChunks

// ---------------------------------------------------------------- the writer's AIFF files

using namespace VLHeaderChunks;

bool VLAudioFileWriter::writeAIFFPreDataHeader(VLWritingFile &file, VLError *error)
{
    AIFFFormat format;
    // When the channels are split, each file describes itself as mono.
    format.channels = m_isInterleaved ? uint32_t(m_channels) : 1;
    format.rate = uint32_t(m_rate);
    format.depth = uint32_t(m_depth);
    format.littleEndian = m_byteOrder == VLChunk::LittleEndian;
    format.isFloat = m_isFloatingPoint;
    format.encoding = m_encoding;

    VLChunk form;
    form.setFormat(kAIFF);
    form.appendType(VLFourCC("FORM"));
    form.appendInt(0);
    form.appendType(format.isAIFC() ? VLFourCC("AIFC") : kAIFF);
    if (!form.appendToFile(file, error))
        return false;
    // The FORM size follows the 4-byte type at the very start of the file.
    file.setFileChunkSizePosition(4);

    auto append = [&](const VLChunk &chunk) { return chunk.appendToFile(file, error); };
    // COMM has to come straight after FORM, because the position set below is a fixed offset.
    if (!append(commChunk(format)))
        return false;
    // The frame count, 2 bytes into the 'COMM' body that starts 8 bytes after FORM's 12.
    file.setSampleCountPosition(12 + 8 + 2);

    const size_t member = memberOf(file);
    const QVariantMap metadata = memberMetadata(member);
    QSet<QString> carried;
    if (const auto inst = aiffInstChunk(*m_loopList, metadata, &carried))
        if (!append(*inst))
            return false;
    const MarkChunks marks = markChunks(*m_markerList, *m_regionList, *m_loopList, uint32_t(m_rate));
    // Markers past the last identifier would be lost without a word: the file is refused.
    if (marks.dropped)
        return VLSetError(error, VLError::errorWithReason(
                                     VLAudioErrorInvalidArgument, QStringLiteral("Writing the audio file"),
                                     QStringLiteral("The labels need %1 more AIFF markers than the 32,767 "
                                                    "the format can hold.")
                                         .arg(marks.dropped)));
    if (marks.mark && !append(*marks.mark))
        return false;
    if (marks.appl && !append(*marks.appl))
        return false;
    if (m_format == VLAudioFile::kFormatAppleLoops) {
        if (!append(bascChunk(metadata)) || !append(trnsChunk(*m_sliceList, uint32_t(m_rate))))
            return false;
        if (const auto cate = cateChunk(metadata, &carried))
            if (!append(*cate))
                return false;
        noteCarried(metadata, VLMetadataKeys::musicalKeys(), &carried);
    }
    for (const VLChunk &chunk : aiffTextChunks(metadata, &carried))
        if (!append(chunk))
            return false;
    // Recorded before the remaining chunks are appended, because archiveMetadata() subtracts this
    // set to find what still needs a home.
    noteMemberCarries(member, carried);
    if (!appendIXMLChunk(file, kAIFF, error))
        return false;
    if (!appendMetadataChunk(file, kAIFF, error))
        return false;
    if (!appendUnusedChunks(file, kAIFF, error))
        return false;
    VLChunk ssnd = chunkOfType(VLFourCC("SSND"), kAIFF);
    // The SSND offset and block size: with both zero, the samples start right after these eight
    // bytes and are not block-aligned.
    ssnd.appendInt(0);
    ssnd.appendInt(0);
    return appendSampleChunkHeader(file, ssnd, 12, error);
}

bool VLAudioFileWriter::writeAIFFPostDataHeader(VLWritingFile &file, VLError *error)
{
    // The chunk size includes the 8 bytes of offset and block size: 1,000 mono frames of 16 bits
    // give 2,000 + 8 = 2,008. Both fields patched here hold 32 bits, so larger values stop at the
    // maximum instead of wrapping to a small one.
    const uint64_t dataBytes = dataBytesPerFile() + 8;
    if (!file.writeIntValue(VLByteOrder::hostToBig32(uint32_t(std::min<uint64_t>(dataBytes, 0xFFFFFFFFu))),
                            file.dataChunkSizePosition(), error))
        return false;
    if (!file.writeIntValue(VLByteOrder::hostToBig32(uint32_t(std::min<uint64_t>(frames(), 0xFFFFFFFFu))),
                            file.sampleCountPosition(), error))
        return false;
    return finishContainer(file, kAIFF, kAIFF, error);
}
