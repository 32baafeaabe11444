// VLAudioFileWriter: the entry of a file it saved, made from what it wrote rather than
// read back. Each condition below is one the WAVE parser needs to give the same answer;
// anything outside them is read from the file as before.
#include "VLAudioFileWriter.h"

#include "VLAudioFile.h"
#include "VLChannelsList.h"
#include "VLFile.h"
#include "VLHeaderChunks.h"

#include <cstdint>
#include <limits>

namespace {

constexpr uint32_t kLargestCueFrame = uint32_t(std::numeric_limits<int32_t>::max());

// The parser reads cue positions and region lengths as signed 32-bit frames: a label
// past them, or a region of no frames (read back as a marker), comes back changed.
bool cueChunkReadsBackWhole(const VLMarkerList &markers, const VLRegionList &regions, uint32_t rate)
{
    for (const auto &label : markers.list())
        if (VLHeaderChunks::frameOfTime(label->position(), rate) > kLargestCueFrame)
            return false;
    for (const auto &label : regions.list()) {
        const auto &region = static_cast<const VLRegion &>(*label);
        const uint32_t start = VLHeaderChunks::frameOfTime(region.position(), rate);
        const uint32_t end = VLHeaderChunks::frameOfTime(region.end(), rate);
        if (start > kLargestCueFrame || end <= start || end - start > kLargestCueFrame)
            return false;
    }
    return true;
}

} // namespace

bool VLAudioFileWriter::vouchesForFile(const QString &path) const
{
    if (m_state != State::Finished || m_failed || m_files.size() != 1 || path.isEmpty() || path != filePath())
        return false;
    // One interleaved WAVE file of linear samples: no 'acid', no companded depth.
    if (m_format != VLAudioFile::kFormatWAVE || m_encoding != VLFourCC("lpcm") || m_rate <= 0 || m_channels <= 0)
        return false;
    // Metadata and kept chunks come back through parsers of their own.
    if (!m_metadata.isEmpty() || (m_writeUnusedChunks && !m_unusedChunkList.empty()))
        return false;
    // Without the record in the file, a read looks in the cache.
    if (!m_analysisInFiles || !m_channelsList)
        return false;
    const uint32_t rate = uint32_t(m_rate);
    if (m_loopList->countValid() != 0 || !cueChunkReadsBackWhole(*m_markerList, *m_regionList, rate))
        return false;
    // A read of no frames is an error; past 32 bits the size fields are cut.
    return frames() != 0 && dataBytesPerFile() < 0xFFFFFFFFull;
}

std::optional<VLAudioFileWriter::WrittenEntry> VLAudioFileWriter::writtenFileEntry(const QString &path,
                                                                                 std::optional<qint64> knownSize) const
{
    if (!vouchesForFile(path))
        return std::nullopt;
    const uint32_t rate = uint32_t(m_rate);
    const uint64_t frameCount = frames();
    const qint64 size = knownSize ? *knownSize : VLFile::lengthOfFileAtPath(path);
    if (size <= 0 || quint64(size) > 0xFFFFFFFFull)
        return std::nullopt;

    // The record the file holds, read as the parser reads it, without its archive.
    const auto analysis = VLChannelsList::createWithChannelCount(uint32_t(m_channels));
    bool bigEndian = true;
    VLAnalysisRecord::readRecord(
        *analysis,
        VLAnalysisRecord::recordForChannels(*m_channelsList, channelSet(), VLAnalysisRecord::Contents::Measurements),
        0, &bigEndian);

    VLAudioFile::EntryFields f;
    f.name = VLAudioFilename(path).displayName();
    f.fileSize = uint64_t(size);
    f.format = VLAudioFile::kFormatWAVE;
    f.depth = uint32_t(m_depth);
    f.rate = rate;
    f.channels = uint32_t(m_channels);
    f.frames = uint32_t(frameCount);
    f.creator = VLFile::creatorCodeAtPath(path);
    f.markers = m_markerList->count();
    f.regions = m_regionList->count();
    // Slices go only into 'acid' files' 'strc' chunk.
    f.slices = 0;
    f.loops = 0;
    f.analysis = analysis.get();
    return WrittenEntry{VLAudioFile::fileEntryWithFields(f), analysis->hasWaveformsOfType(0)};
}
