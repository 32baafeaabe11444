#include "VLAnalysisPlacement.h"

#include "VLContainerTraits.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLHeaderChunks.h"
#include "VLResourceFile.h"
#include "VLTypedStream.h"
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
    if (const VLContainerTraits *row = VLContainerTraits::forFormat(format))
        return row->analysisPlace(cacheExclusive);
    return cacheExclusive ? Place::Cache : Place::Nowhere;
}

std::optional<VLChunk> chunkForRecord(uint32_t format, QByteArray record)
{
    const VLContainerTraits *row = VLContainerTraits::forFormat(format);
    switch (row ? row->analysisPlace(false) : Place::Nowhere) {
    case Place::AppendedChunk: {
        // CAF has no chunk type of its own for the record: a 'uuid' chunk names it.
        if (row->chunkFormat == VLFourCC("CAFF"))
            return VLHeaderChunks::cafAnalysisChunk(std::move(record));
        VLChunk c = VLHeaderChunks::chunkOfType(VLFourCC("VLAn"), row->chunkFormat);
        c.data() = std::move(record);
        c.appendPadByte();
        return c;
    }
    case Place::Resource: {
        VLChunk c = VLHeaderChunks::chunkOfType(VLFourCC("VLAn"), row->chunkFormat);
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
    case Place::AppendedChunk: {
        std::optional<VLChunk> chunk = chunkForRecord(format, std::move(record));
        const bool written = chunk->appendToFile(file, error);
        // The next save's record is built in the same memory.
        VLTypedStream::recycleArchive(std::move(chunk->data()));
        return written;
    }
    case Place::Resource: {
        const auto fork = VLResourceFile::createWithPath(file.path(), error);
        if (!fork)
            return false;
        std::optional<VLChunk> chunk = chunkForRecord(format, std::move(record));
        const bool written = chunk->appendToFile(*fork, error);
        VLTypedStream::recycleArchive(std::move(chunk->data()));
        return written;
    }
    }
    return false;
}

} // namespace VLAnalysisPlacement
