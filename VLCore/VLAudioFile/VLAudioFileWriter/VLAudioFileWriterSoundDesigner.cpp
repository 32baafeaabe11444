// VLAudioFileWriter: Sound Designer II (samples in the data fork, the format and labels as
// resources in the "._name" sidecar) and Sound Designer I (one 1336-byte header).
#include "VLAudioFileWriter.h"

#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLHeaderChunks.h"
#include "VLResourceFile.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>

namespace VLHeaderChunks {

namespace {

constexpr uint32_t kSDII = VLFourCC("SDII");
constexpr uint32_t kSFIL = VLFourCC("SFIL");
constexpr int16_t kSDIIResourceID = 1000;

VLChunk resourceChunk(uint32_t type, int16_t resourceID, const QString &name = QString())
{
    VLChunk c = chunkOfType(type, kSDII);
    c.setChunkID(resourceID);
    c.setName(name);
    return c;
}

// A count byte and at most maxBytes of UTF-8 (cut between characters), zero-filled to
// fieldBytes.
void appendPascalField(VLChunk &c, const std::optional<QString> &text, qsizetype maxBytes, qsizetype fieldBytes)
{
    // The count byte is the length after the cut, and no text gives a count of 0. maxBytes must
    // stay below fieldBytes, because the count takes one byte: with 31 and 32, a name of 5 bytes
    // is followed by 26 zeros. A larger value would make the pad length negative.
    const QByteArray bytes = text ? utf8Prefix(*text, maxBytes) : QByteArray();
    c.appendByte(uint8_t(bytes.size()));
    c.appendData(bytes);
    c.appendPadOfLength(fieldBytes - 1 - bytes.size());
}

// A byte position of a label time; all ones is "no loop" to the readers, so it is never
// written for a real position.
uint32_t bytePosition(double seconds, uint32_t rate, uint32_t bytesPerSample)
{
    // Multiplied in 64 bits, as a late frame times the sample size can pass 32 bits. Frame 88200
    // with 2-byte samples gives byte 176400.
    const uint64_t at = uint64_t(frameOfTime(seconds, rate)) * bytesPerSample;
    return uint32_t(std::min<uint64_t>(at, 0xFFFFFFFEu));
}

} // namespace

VLChunk sdiiFormatResource(int16_t resourceID, const QString &title, const QString &text)
{
    VLChunk c = resourceChunk(VLFourCC("STR "), resourceID, title);
    c.appendAsPascalString(text, false);
    return c;
}

std::optional<VLChunk> sdMLChunk(const VLMarkerList &markers, uint32_t rate)
{
    // No markers means no resource at all, and the caller then adds nothing to the fork.
    if (markers.count() == 0)
        return std::nullopt;
    VLChunk c = resourceChunk(VLFourCC("sdML"), kSDIIResourceID);
    c.appendShort(1);
    c.appendInt(0);
    // The count is cut to 0x7FFF and the loop below stops after the same number, so the count
    // always agrees with the entries written.
    c.appendShort(uint16_t(std::min<qsizetype>(markers.count(), 0x7FFF)));
    uint16_t number = 1;
    for (const auto &m : markers.list()) {
        if (number > 0x7FFF)
            break;
        const QByteArray name = m->name() ? m->name()->toUtf8() : QByteArray();
        c.appendShort(1);
        c.appendShort(1);
        c.appendInt(frameOfTime(m->position(), rate));
        c.appendInt(0);
        c.appendShort(0x5F6E);
        c.appendShort(number++);
        // Names here have a 32-bit length and are not cut, unlike the 31-byte names in ddRLChunk.
        // A marker without a name gets length 0.
        c.appendInt(uint32_t(name.size()));
        c.appendData(name);
    }
    return c;
}

std::optional<VLChunk> ddRLChunk(const VLRegionList &regions, uint32_t rate, const QDateTime &now)
{
    if (regions.count() == 0)
        return std::nullopt;
    VLChunk c = resourceChunk(VLFourCC("ddRL"), kSDIIResourceID);
    // Seconds since 1904, the classic clock's epoch.
    const qint64 since1904 = now.toSecsSinceEpoch() + 2082844800LL;
    c.appendShort(1);
    c.appendInt(12);
    // The size of one region entry: five fields of 4, 4, 4, 4 and 8 bytes plus the 32-byte name
    // make 56. A change to the fields in the loop must change this number too.
    c.appendInt(56);
    // Clamped to the unsigned 32-bit field, so a clock before 1904 gives 0 and one past the
    // field's end gives all ones instead of wrapping.
    c.appendInt(uint32_t(std::clamp<qint64>(since1904, 0, 0xFFFFFFFFLL)));
    // One more than the highest number given below: three regions are numbered 1 to 3 and this
    // field holds 4.
    c.appendInt(uint32_t(regions.count() + 1));
    uint32_t number = 1;
    for (const auto &label : regions.list()) {
        const auto &r = static_cast<const VLRegion &>(*label);
        c.appendInt(number++);
        c.appendInt(frameOfTime(r.start(), rate));
        c.appendInt(frameOfTime(r.end(), rate));
        c.appendInt(r.sync());
        c.appendLongLong(r.timeStamp());
        appendPascalField(c, r.name(), 31, 32);
    }
    return c;
}

std::optional<VLChunk> sdLLChunk(const VLLoopList &loops, uint32_t rate)
{
    // Loops are collected first because the count is written ahead of the entries and must leave
    // out those of type NoLoop.
    std::vector<std::pair<uint16_t, const VLLoop *>> kept;
    uint16_t index = 1;
    for (const auto &label : loops.list()) {
        const auto *loop = static_cast<const VLLoop *>(label.get());
        if (loop->loopType() != VLLoop::NoLoop)
            kept.emplace_back(index, loop);
        // Counts skipped loops too, so each kept loop has its place in the full list. If the
        // second of three is NoLoop, the entries carry 1 and 3.
        ++index;
    }
    if (kept.empty())
        return std::nullopt;
    VLChunk c = resourceChunk(VLFourCC("sdLL"), kSDIIResourceID);
    c.appendShort(1);
    c.appendInt(0);
    c.appendShort(uint16_t(kept.size()));
    for (const auto &[number, loop] : kept) {
        c.appendInt(frameOfTime(loop->start(), rate));
        c.appendInt(frameOfTime(loop->end(), rate));
        c.appendShort(number);
        c.appendShort(uint16_t(int16_t(loop->loopType() + 117)));
        c.appendShort(0);
    }
    return c;
}

// Builds the whole fixed header in one go. The pads and fields must add up to 1336 bytes: 348
// before the markers, 400 for ten marker slots, 272 to the sample rate, and 316 from there to the
// end. Changing any length shifts every field after it, the data size included.
QByteArray sfilHeader(const VLMarkerList &markers, const VLLoopList &loops, uint32_t rate, uint32_t depth,
                      uint32_t bytesPerSample)
{
    VLChunk c;
    c.setFormat(kSFIL);
    c.appendShort(uint16_t(kSFILHeaderSize));
    c.appendShort(32);
    c.appendPadOfLength(180);
    c.appendInt(0); // data size, at kSFILDataSizePosition
    c.appendPadOfLength(160);
    for (qsizetype i = 0; i < 10; ++i) {
        // There are always ten slots of 40 bytes. An unused one is 1 and 39 zeros; a used one is 2
        // bytes, a 4-byte position and a 34-byte name. Markers after the tenth are not written.
        if (i >= markers.count()) {
            c.appendByte(1);
            c.appendPadOfLength(39);
            continue;
        }
        const auto &m = markers.list()[size_t(i)];
        c.appendByte(0);
        c.appendByte(0);
        c.appendInt(bytePosition(m->position(), rate, bytesPerSample));
        appendPascalField(c, m->name(), 33, 34);
    }
    c.appendInt(0);
    // Gives null for a missing loop. The header has room for two loops, and the later ones are
    // left out.
    auto loopAt = [&](qsizetype i) {
        return i < loops.count() ? static_cast<const VLLoop *>(loops.list()[size_t(i)].get()) : nullptr;
    };
    auto appendLoop = [&](const VLLoop *loop) {
        c.appendInt(loop ? bytePosition(loop->start(), rate, bytesPerSample) : 0xFFFFFFFFu);
        c.appendInt(loop ? bytePosition(loop->end(), rate, bytesPerSample) : 0xFFFFFFFFu);
    };
    appendLoop(loopAt(0));
    c.appendPadOfLength(260);
    c.appendInt(rate);
    // The sample period in whole microseconds, rounded down: 44100 gives 22. A rate of 0 gives 0
    // instead of a division by zero.
    c.appendInt(rate ? 1000000u / rate : 0);
    c.appendShort(uint16_t(depth));
    c.appendPadOfLength(294);
    appendLoop(loopAt(1));
    c.appendByte(uint8_t(loopAt(0) ? loopAt(0)->loopType() + 1 : 1));
    c.appendByte(uint8_t(loopAt(1) ? loopAt(1)->loopType() + 1 : 1));
    c.appendShort(0);
    return c.data();
}

} // namespace VLHeaderChunks

using namespace VLHeaderChunks;

namespace {

const QString kSDAction = QStringLiteral("Writing the Sound Designer file");

// Both containers hold integer samples only.
bool refuseSampleFormat(bool isFloat, uint32_t encoding, VLError *error)
{
    if (!isFloat && encoding == VLFourCC("lpcm"))
        return false;
    VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::UnsupportedFormat, kSDAction));
    return true;
}

} // namespace

// Fills the sidecar's resources before any sample is written. The chunk builders supply the
// contents, and every chunk then becomes one resource with its type, ID, data and name. The data
// fork gets no header.
bool VLAudioFileWriter::writeSDIIHeader(VLWritingFile &file, VLError *error)
{
    if (refuseSampleFormat(m_isFloatingPoint, m_encoding, error))
        return false;
    if (!VLResourceFile::createResourceFileAtPath(file.path(), error))
        return false;
    const auto fork = VLResourceFile::createWithPath(file.path(), error);
    if (!fork)
        return false;
    std::vector<VLChunk> chunks;
    // The format is stored as text under three resource IDs: the sample size in bytes, not bits
    // ("3" for 24-bit), the rate with six decimals ("44100.000000"), and the channel count, which
    // is 1 for each member of a split set.
    chunks.push_back(sdiiFormatResource(1000, QStringLiteral("sample-size"), QString::number(bytesPerSample())));
    chunks.push_back(sdiiFormatResource(1001, QStringLiteral("sample-rate"), QString::asprintf("%.6f", double(m_rate))));
    chunks.push_back(sdiiFormatResource(1002, QStringLiteral("channels"),
                                        QString::number(m_isInterleaved ? m_channels : 1)));
    if (auto c = sdMLChunk(*m_markerList, uint32_t(m_rate)))
        chunks.push_back(*c);
    if (auto c = ddRLChunk(*m_regionList, uint32_t(m_rate), QDateTime::currentDateTimeUtc()))
        chunks.push_back(*c);
    if (auto c = sdLLChunk(*m_loopList, uint32_t(m_rate)))
        chunks.push_back(*c);
    const size_t member = memberOf(file);
    const QVariantMap metadata = memberMetadata(member);
    if (VLHeaderChunks::hasIXMLMetadata(metadata)) {
        QSet<QString> carried;
        VLChunk c = VLHeaderChunks::chunkOfType(VLFourCC("iXML"), VLFourCC("SDII"));
        c.setChunkID(1000);
        c.appendData(iXMLDocument(metadata, &carried));
        chunks.push_back(c);
        // Noted before archiveMetadata is asked for the rest, so that the archive is worked out
        // with the iXML keys already known as carried.
        noteMemberCarries(member, carried);
    }
    // No other group has a resource of its own: MIDI and musical keys stay in the archive.
    if (const QVariantMap rest = archiveMetadata(member); !rest.isEmpty()) {
        VLChunk c = VLHeaderChunks::chunkOfType(VLFourCC("VLmd"), VLFourCC("SDII"));
        c.setChunkID(1708);
        c.setName(QStringLiteral("Metadata"));
        c.appendData(VLAudioFile::metadataArchive(rest, error));
        // An empty archive for metadata that is not empty is a failure, and it stops the header
        // rather than dropping the values.
        if (c.data().isEmpty())
            return false;
        chunks.push_back(c);
    }
    // Kept chunks are added only if they came from this same container and have a type, since a
    // resource is filed under its type.
    if (m_writeUnusedChunks)
        for (const auto &kept : m_unusedChunkList)
            if (kept && kept->format() == VLFourCC("SDII") && kept->type() != 0)
                chunks.push_back(*kept);
    std::vector<VLResource> resources;
    for (const VLChunk &c : chunks)
        resources.emplace_back(c.type(), c.chunkID(), c.data(), c.name());
    // One write of the whole fork.
    if (!fork->addResources(resources, error))
        return false;
    // The samples start at byte 0 because everything else lives in the resources.
    file.setAudioDataPosition(0);
    file.writeCreatorAndFileType(VLFourCC("Sd2f"));
    return true;
}

bool VLAudioFileWriter::writeSFILPreDataHeader(VLWritingFile &file, VLError *error)
{
    if (refuseSampleFormat(m_isFloatingPoint, m_encoding, error))
        return false;
    // Markers and loops are written now, while the data size stays 0 until writeSFILPostDataHeader
    // knows it.
    if (!file.writeData(sfilHeader(*m_markerList, *m_loopList, uint32_t(m_rate), uint32_t(m_depth), bytesPerSample()),
                        error))
        return false;
    file.setDataChunkSizePosition(kSFILDataSizePosition);
    file.setAudioDataPosition(kSFILHeaderSize);
    return true;
}

bool VLAudioFileWriter::writeSFILPostDataHeader(VLWritingFile &file, VLError *error)
{
    // The size is patched after the samples. writeDataSize32 refuses one of 0xFFFFFFFF or more
    // with EFBIG and sets the file type only once the size is in place.
    return writeDataSize32(file, kSFILDataSizePosition, VLFourCC("SFIL"), kSDAction, error);
}
