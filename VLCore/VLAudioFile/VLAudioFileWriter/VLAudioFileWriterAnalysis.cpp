// VLAudioFileWriter: the analysis record at the end of each output file, and the steps the
// WAVE and AIFF headers share.
#include "VLAudioFileWriter.h"

#include "VLAnalysisPlacement.h"
#include "VLAudioFile.h"
#include "VLByteOrder.h"
#include "VLChannelsList.h"
#include "VLContainerTraits.h"
#include "VLDefaults.h"
#include "VLHeaderChunks.h"
#include "VLWaveformCache.h"

#include <algorithm>

bool VLAudioFileWriter::writeAnalysisHeader(VLError *error)
{
    if (!m_channelsList)
        return true;
    // A container that keeps no record needs none archived.
    const VLContainerTraits *row = traits();
    const auto place = row ? row->analysisPlace(VLAnalysisPlacement::cacheIsExclusive())
                           : VLAnalysisPlacement::Place::Nowhere;
    if (place == VLAnalysisPlacement::Place::Nowhere)
        return true;
    // Tables of a page or more go into the file from the waveforms themselves: copying
    // megabytes of them into the record faulted in as many fresh pages on a first save.
    constexpr qsizetype kSeparateTableBytes = 4096;
    for (size_t i = 0; i < m_files.size(); ++i) {
        // One file holding every channel carries all of them, a split member its own.
        const std::set<uint32_t> channels =
            m_files.size() == 1 && m_channels > 1 ? channelSet() : std::set<uint32_t>{uint32_t(i)};
        QList<QByteArray> record = VLAnalysisRecord::analysisPiecesForChannels(
            *m_channelsList, channels, VLAnalysisRecord::Contents::Measurements, kSeparateTableBytes, error);
        if (record.isEmpty())
            return false;
        if (!VLAnalysisPlacement::placeRecord(m_format, std::move(record), *m_files[i], error))
            return false;
    }
    m_analysisInFiles = place == VLAnalysisPlacement::Place::AppendedChunk;
    return true;
}

bool VLAudioFileWriter::appendIXMLChunk(VLWritingFile &file, uint32_t container, VLError *error)
{
    const size_t member = memberOf(file);
    const QVariantMap metadata = memberMetadata(member);
    if (!VLHeaderChunks::hasIXMLMetadata(metadata))
        return true;
    QSet<QString> carried;
    VLChunk chunk = VLHeaderChunks::chunkOfType(VLFourCC("iXML"), container);
    chunk.appendData(VLHeaderChunks::iXMLDocument(metadata, &carried));
    chunk.appendPadByte();
    noteMemberCarries(member, carried);
    return chunk.appendToFile(file, error);
}

bool VLAudioFileWriter::appendMetadataChunk(VLWritingFile &file, uint32_t container, VLError *error)
{
    const QVariantMap rest = archiveMetadata(memberOf(file));
    if (rest.isEmpty())
        return true;
    VLChunk chunk = VLHeaderChunks::chunkOfType(VLFourCC("VLmd"), container);
    chunk.appendData(VLAudioFile::metadataArchive(rest, error));
    if (chunk.data().isEmpty())
        return false;
    chunk.appendPadByte();
    return chunk.appendToFile(file, error);
}

bool VLAudioFileWriter::appendUnusedChunks(VLWritingFile &file, uint32_t container, VLError *error)
{
    if (!m_writeUnusedChunks)
        return true;
    for (const auto &chunk : m_unusedChunkList) {
        if (!chunk || chunk->format() != container || uint64_t(chunk->data().size()) != chunk->length())
            continue;
        // A peak chunk holds one entry per channel after its version and time stamp:
        // carried into a file of other channels it is malformed, and readers refuse it.
        const uint64_t fileChannels = m_isInterleaved ? uint64_t(std::max(m_channels, 0)) : 1;
        if (chunk->type() == VLFourCC("PEAK") && chunk->length() != 8 + 8 * fileChannels)
            continue;
        if (!chunk->appendToFile(file, error))
            return false;
        // IFF and RIFF chunks start at even offsets: a body of odd length gets its pad.
        // CAF chunks have none.
        if (container != VLFourCC("CAFF") && chunk->data().size() % 2 &&
            !file.writeData(QByteArray(1, '\0'), error))
            return false;
    }
    return true;
}

bool VLAudioFileWriter::appendSampleChunkHeader(VLWritingFile &file, const VLChunk &header, qint64 sizeFieldBack,
                                                VLError *error)
{
    if (!header.appendToFile(file, error))
        return false;
    const qint64 end = file.length(error);
    if (end < 0)
        return false;
    file.setAudioDataPosition(end);
    file.setDataChunkSizePosition(end - sizeFieldBack);
    return true;
}

bool VLAudioFileWriter::finishContainer(VLWritingFile &file, uint32_t container, uint32_t typeCode, VLError *error)
{
    const qint64 end = file.length(error);
    if (end < 0)
        return false;
    // The chunks after the samples count too.
    if (end > largestFileSize())
        return VLSetError(error, VLError::posixError(EFBIG, QStringLiteral("Writing the file"), file.path()));
    const uint32_t size = uint32_t(end - 8);
    const bool little = container == VLFourCC("WAVE");
    if (!file.writeIntValue(little ? VLByteOrder::hostToLittle32(size) : VLByteOrder::hostToBig32(size),
                            file.fileChunkSizePosition(), error))
        return false;
    file.writeCreatorAndFileType(typeCode);
    return true;
}
