#include "VLAnalysisPlacement.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLHeaderChunks.h"
#include "VLResourceFile.h"
#include "VLWaveformCache.h"

namespace VLAnalysisPlacement {

bool cacheIsExclusive()
{
    const VLDefaults &defaults = VLDefaults::standardUserDefaults();
    return defaults.boolForKey(QLatin1String(VLWaveformCache::kEnabledKey)) &&
           defaults.boolForKey(QLatin1String(VLWaveformCache::kExclusiveKey));
}

Place placeForFormat(uint32_t format, bool cacheExclusive)
{
    if (cacheExclusive)
        return Place::Cache;
    switch (format) {
    case VLAudioFile::kFormatAIFF:
    case VLAudioFile::kFormatAppleLoops:
    case VLAudioFile::kFormatWAVE:
    case VLAudioFile::kFormatACID:
    case VLAudioFile::kFormatCAF:
        return Place::AppendedChunk;
    case VLAudioFile::kFormatSDII:
    case VLAudioFileWriter::kFormatSplitSDII:
        return Place::Resource;
    default:
        return Place::Nowhere;
    }
}

std::optional<VLChunk> chunkForRecord(uint32_t format, QByteArray record)
{
    switch (format) {
    case VLAudioFile::kFormatWAVE:
    case VLAudioFile::kFormatACID:
    case VLAudioFile::kFormatAIFF:
    case VLAudioFile::kFormatAppleLoops: {
        const bool riff = format == VLAudioFile::kFormatWAVE || format == VLAudioFile::kFormatACID;
        VLChunk c = VLHeaderChunks::chunkOfType(VLFourCC("VLAn"), riff ? VLFourCC("WAVE") : VLFourCC("AIFF"));
        c.data() = std::move(record);
        c.appendPadByte();
        return c;
    }
    case VLAudioFile::kFormatCAF:
        return VLHeaderChunks::cafAnalysisChunk(std::move(record));
    case VLAudioFile::kFormatSDII:
    case VLAudioFileWriter::kFormatSplitSDII: {
        VLChunk c = VLHeaderChunks::chunkOfType(VLFourCC("VLAn"), VLFourCC("SDII"));
        c.setChunkID(kResourceID);
        c.data() = std::move(record);
        return c;
    }
    default:
        return std::nullopt;
    }
}

bool placeRecord(uint32_t format, QByteArray record, VLFile &file, VLError *error)
{
    switch (placeForFormat(format, cacheIsExclusive())) {
    case Place::Nowhere:
        return true;
    case Place::Cache:
        VLWaveformCache::addEntry(record, file.path());
        return true;
    case Place::AppendedChunk:
        return chunkForRecord(format, std::move(record))->appendToFile(file, error);
    case Place::Resource: {
        const auto fork = VLResourceFile::createWithPath(file.path(), error);
        return fork && chunkForRecord(format, std::move(record))->appendToFile(*fork, error);
    }
    }
    return false;
}

} // namespace VLAnalysisPlacement
