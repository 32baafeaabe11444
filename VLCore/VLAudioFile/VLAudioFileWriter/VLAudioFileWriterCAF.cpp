// VLAudioFileWriter: Core Audio Format files ('CAFF') and their chunk builders. CAF sizes
// are 64 bits and chunks carry no pad byte.
#include "VLAudioFileWriter.h"

#include "VLApplicationLog.h"
#include "VLByteOrder.h"
#include "VLHeaderChunks.h"
#include "VLMetadata.h"
#include "VLMetadataKeys.h"
#include "VLMusicalMetadata.h"
#include "VLUUID.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace VLHeaderChunks {

namespace {

constexpr uint32_t kCAFF = VLFourCC("CAFF");

// One 28-byte marker: type, frame (64-bit float), string ID, no SMPTE time, channel 0.
void appendMarker(VLChunk &chunk, uint32_t type, double frame, uint32_t stringID)
{
    // The field order is the CAF marker layout and the sizes must add up: 4 + 8 + 4 + 8 + 4 = 28
    // bytes. Readers step through markers by that fixed size, so a field added or dropped here
    // shifts every marker after it.
    chunk.appendInt(type);
    chunk.appendDouble(frame);
    chunk.appendInt(stringID);
    for (int i = 0; i < 8; ++i)
        chunk.appendByte(0xFF);
    chunk.appendInt(0);
}

// Text as UTF-8 without NUL bytes, which would end it early for every reader.
QByteArray cText(const QString &text)
{
    QByteArray b = text.toUtf8();
    b.removeIf([](char ch) { return ch == '\0'; });
    return b;
}

// The text an 'info' value is written as; null for values it cannot carry.
QString infoText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = value.toDouble();
        // 17 significant digits are enough for a double to read back unchanged. Infinity and NaN
        // give a null string, so the caller lists the key as left out.
        return std::isfinite(d) ? QString::number(d, 'g', 17) : QString();
    }
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC().toString(Qt::ISODate);
    default:
        return {};
    }
}

} // namespace

VLChunk cafDescChunk(const CAFFormat &f)
{
    VLChunk c = chunkOfType(VLFourCC("desc"), kCAFF);
    c.appendDouble(f.rate);
    c.appendType(VLFourCC("lpcm"));
    // Bit 0 marks float samples and bit 1 little-endian ones: little-endian float gives 3,
    // big-endian integer 0. The flags describe the samples only; the header fields of a CAF file
    // are big-endian either way.
    c.appendInt((f.isFloat ? 1u : 0u) | (f.littleEndian ? 2u : 0u));
    // Linear PCM has one frame per packet, so a packet is one sample of each channel: 3-byte
    // samples in stereo give 6.
    c.appendInt(f.bytesPerSample * f.channels);
    c.appendInt(1);
    c.appendInt(f.channels);
    c.appendInt(f.depth);
    return c;
}

std::optional<VLChunk> cafInstChunk(const QVariantMap &m, QSet<QString> *carried)
{
    if (!hasAnyKey(m, VLMetadataKeys::midiKeys()))
        return std::nullopt;
    VLChunk c = chunkOfType(VLFourCC("inst"), kCAFF);
    // The fraction carries the detune in hundredths of a note: base note 60 with detune 25 is
    // written as 60.25.
    c.appendFloat(float(VLMusicalMetadata::baseNote(m)) + float(VLMusicalMetadata::detune(m)) / 100.0f);
    // Clamped before narrowing to a byte, where -1 would otherwise turn into 255.
    for (const int32_t v : {VLMusicalMetadata::lowNote(m), VLMusicalMetadata::highNote(m),
                            VLMusicalMetadata::lowVelocity(m), VLMusicalMetadata::highVelocity(m)})
        c.appendByte(uint8_t(std::clamp(v, 0, 127)));
    c.appendFloat(float(VLMusicalMetadata::gain(m)));
    // Start, sustain and release region IDs, then the instrument's string ID. Region IDs in 'regn'
    // count from 1, so 0 refers to none of them.
    for (int i = 0; i < 4; ++i)
        c.appendInt(0);
    noteCarried(m, VLMetadataKeys::midiKeys(), carried);
    return c;
}

// Bit 0 enables looping, bit 1 plays forward and bit 2 backward, so forward-backward is 1 + 2 + 4
// = 7. Any other type gives 0, and the loop is stored as a plain region.
uint32_t cafLoopFlags(int32_t loopType)
{
    switch (loopType) {
    case VLLoop::Forward: return 3;
    case VLLoop::ForwardBackward: return 7;
    case VLLoop::Backward: return 5;
    default: return 0;
    }
}

CAFLabelChunks cafLabelChunks(const VLMarkerList &markers, const VLRegionList &regions, const VLLoopList &loops,
                              double rate)
{
    CAFLabelChunks out;
    QByteArray strings;
    VLChunk table = chunkOfType(VLFourCC("strg"), kCAFF);
    uint32_t nextID = 1;
    // Adds a name to the string table and returns its ID, or 0 for a label without one. The offset
    // is taken before the text is appended: names "A" and "Bee" get IDs 1 and 2 at offsets 0 and
    // 2. Equal names are not shared; each call adds an entry.
    auto stringID = [&](const VLLabel &label) -> uint32_t {
        if (!label.name())
            return 0;
        table.appendInt(nextID);
        table.appendLongLong(uint64_t(strings.size()));
        strings.append(cText(*label.name()));
        strings.append('\0');
        return nextID++;
    };
    if (markers.count() > 0) {
        VLChunk mark = chunkOfType(VLFourCC("mark"), kCAFF);
        mark.appendInt(0);
        mark.appendInt(uint32_t(markers.count()));
        // Positions are in seconds and become frames: 1.5 s at 48000 is 72000. The field is a
        // float, so a fraction of a frame is kept.
        for (const auto &m : markers.list())
            appendMarker(mark, 0, rate * m->position(), stringID(*m));
        out.mark = std::move(mark);
    }
    if (regions.count() + loops.count() > 0) {
        VLChunk regn = chunkOfType(VLFourCC("regn"), kCAFF);
        regn.appendInt(0);
        regn.appendInt(uint32_t(regions.count() + loops.count()));
        uint32_t regionID = 1;
        auto appendRegion = [&](const VLRangeLabel &label, uint32_t flags, uint32_t begin, uint32_t end) {
            // Fetched once for both ends of the region; a call per marker would store the name
            // twice.
            const uint32_t id = stringID(label);
            regn.appendInt(regionID++);
            regn.appendInt(flags);
            regn.appendInt(2);
            appendMarker(regn, begin, rate * label.start(), id);
            appendMarker(regn, end, rate * label.end(), id);
        };
        for (const auto &r : regions.list())
            appendRegion(static_cast<const VLRangeLabel &>(*r), 0, VLFourCC("rbeg"), VLFourCC("rend"));
        for (const auto &l : loops.list()) {
            const auto &loop = static_cast<const VLLoop &>(*l);
            appendRegion(loop, cafLoopFlags(loop.loopType()), VLFourCC("slbg"), VLFourCC("slen"));
        }
        out.regn = std::move(regn);
    }
    // Built last, since markers, regions and loops all draw on the same ID counter. The entry
    // count comes first, then the table, then the text its offsets are relative to.
    if (nextID > 1) {
        VLChunk strg = chunkOfType(VLFourCC("strg"), kCAFF);
        strg.appendInt(nextID - 1);
        strg.appendData(table.data());
        strg.appendData(strings);
        out.strg = std::move(strg);
    }
    return out;
}

std::optional<VLChunk> cafInfoChunk(const QVariantMap &metadata, QStringList *leftOut)
{
    VLChunk c = chunkOfType(VLFourCC("info"), kCAFF);
    // Holds the place of the entry count, which is known only after the loop has skipped the
    // values without text.
    c.appendInt(0);
    uint32_t count = 0;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        const QString text = infoText(it.value());
        if (text.isNull()) {
            if (leftOut)
                leftOut->append(it.key());
            continue;
        }
        const QString name = VLMetadata::infoDictionaryFormatKeyForKey(it.key());
        c.appendData(cText(name.isEmpty() ? it.key() : name));
        c.appendByte(0);
        c.appendData(cText(text));
        c.appendByte(0);
        ++count;
    }
    // Keys already added to leftOut stay there, so the caller can report them even when no chunk
    // results.
    if (count == 0)
        return std::nullopt;
    c.replaceIntAtByte(0, count);
    return c;
}

VLChunk cafAnalysisChunk(QByteArray record)
{
    VLChunk c = chunkOfType(VLFourCC("uuid"), kCAFF);
    // Applications share the 'uuid' chunk type; the UUID tells readers whose data follows.
    c.setUUID(VLUUID::CAFVLAnUUID());
    c.data() = std::move(record);
    return c;
}

} // namespace VLHeaderChunks

using namespace VLHeaderChunks;

// Writes everything up to the first sample byte. 'desc' has to follow the file header directly,
// and 'data' comes last because the samples are appended right behind it.
bool VLAudioFileWriter::writeCoreAudioPreDataHeader(VLWritingFile &file, VLError *error)
{
    VLChunk head;
    head.setFormat(kCAFF);
    head.appendType(VLFourCC("caff"));
    head.appendShort(1);
    head.appendShort(0);
    if (!head.appendToFile(file, error))
        return false;

    CAFFormat format;
    format.rate = double(m_rate);
    format.channels = m_isInterleaved ? uint32_t(m_channels) : 1;
    format.depth = uint32_t(m_depth);
    format.bytesPerSample = bytesPerSample();
    format.isFloat = m_isFloatingPoint;
    format.littleEndian = m_byteOrder == VLChunk::LittleEndian;
    auto append = [&](const VLChunk &chunk) { return chunk.appendToFile(file, error); };
    if (!append(cafDescChunk(format)))
        return false;
    const size_t member = memberOf(file);
    QSet<QString> carried;
    if (const auto inst = cafInstChunk(memberMetadata(member), &carried))
        if (!append(*inst))
            return false;
    // Noted before archiveMetadata() is asked below for what goes into 'info'.
    noteMemberCarries(member, carried);
    const CAFLabelChunks labels = cafLabelChunks(*m_markerList, *m_regionList, *m_loopList, double(m_rate));
    for (const auto &chunk : {labels.mark, labels.regn, labels.strg})
        if (chunk && !append(*chunk))
            return false;
    // CAF keeps the rest in 'info', which other readers show; there is no 'VLmd' here.
    QStringList leftOut;
    if (const auto info = cafInfoChunk(archiveMetadata(member), &leftOut))
        if (!append(*info))
            return false;
    // Split files each get their own header; warning for member 0 alone keeps it to one message
    // per set.
    if (!leftOut.isEmpty() && member == 0)
        VL_LOG_WARNING(QStringLiteral("Writing"), this,
                       QStringLiteral("Metadata left out of the CAF file: %1").arg(leftOut.join(QStringLiteral(", "))));
    if (!appendUnusedChunks(file, kCAFF, error))
        return false;
    VLChunk data = chunkOfType(VLFourCC("data"), kCAFF);
    // The edit count, which CAF places ahead of the samples and counts as part of the chunk's
    // body.
    data.appendInt(0);
    // The size field starts 12 bytes before the samples: 8 bytes of size and 4 of edit count. With
    // samples at offset 100, it is at 88.
    return appendSampleChunkHeader(file, data, 12, error);
}

// Needs the position stored by appendSampleChunkHeader(). The 4 is the edit count: 1000 bytes of
// samples give a size of 1004, and a reader uses it to find the chunks after the samples.
bool VLAudioFileWriter::writeCoreAudioPostDataHeader(VLWritingFile &file, VLError *error)
{
    return file.writeInt64Value(VLByteOrder::hostToBig64(4 + dataBytesPerFile()), file.dataChunkSizePosition(),
                                error);
}
