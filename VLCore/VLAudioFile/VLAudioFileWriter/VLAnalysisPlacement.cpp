/*
 * Decides where an analysis record goes and puts it there. placeRecord reads the cache setting,
 * lets placeForFormat choose, then takes one branch; the chunk and resource branches get their
 * empty chunk from emptyRecordChunk, directly or through chunkForRecord. The appended branch hands
 * over the pieces as given, while the cache and resource branches need them joined into one array
 * first.
 */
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
    // A code without a traits row still gets a place when the cache is exclusive, as the cache
    // needs no chunk of the container.
    return cacheExclusive ? Place::Cache : Place::Nowhere;
}

namespace {

struct RecordChunk {
    VLChunk chunk;
    bool padsOddBody = false;
};

// The chunk a record goes into, its body still empty.
std::optional<RecordChunk> emptyRecordChunk(uint32_t format)
{
    const VLContainerTraits *row = VLContainerTraits::forFormat(format);
    // Asked with false, so the container's own place decides even while the cache is exclusive; a
    // code without a row yields no chunk.
    switch (row ? row->analysisPlace(false) : Place::Nowhere) {
    case Place::AppendedChunk:
        // CAF has no chunk type of its own for the record: a 'uuid' chunk names it.
        if (row->chunkFormat == VLFourCC("CAFF"))
            return RecordChunk{VLHeaderChunks::cafAnalysisChunk(QByteArray()), false};
        return RecordChunk{VLHeaderChunks::chunkOfType(VLFourCC("VLAn"), row->chunkFormat), true};
    case Place::Resource: {
        VLChunk c = VLHeaderChunks::chunkOfType(VLFourCC("VLAn"), row->chunkFormat);
        c.setChunkID(kResourceID);
        return RecordChunk{std::move(c), false};
    }
    default:
        return std::nullopt;
    }
}

QByteArray joined(QList<QByteArray> pieces)
{
    // A lone piece is moved out instead of being appended to a new array; an empty list falls
    // through and gives an empty array.
    if (pieces.size() == 1)
        return std::move(pieces.front());
    qsizetype size = 0;
    for (const QByteArray &piece : pieces)
        size += piece.size();
    QByteArray all;
    all.reserve(size);
    for (const QByteArray &piece : pieces)
        all.append(piece);
    return all;
}

} // namespace

std::optional<VLChunk> chunkForRecord(uint32_t format, QByteArray record)
{
    std::optional<RecordChunk> made = emptyRecordChunk(format);
    if (!made)
        return std::nullopt;
    made->chunk.data() = std::move(record);
    if (made->padsOddBody)
        made->chunk.appendPadByte();
    return std::move(made->chunk);
}

bool placeRecord(uint32_t format, QList<QByteArray> record, VLFile &file, VLError *error)
{
    switch (placeForFormat(format, cacheIsExclusive())) {
    case Place::Nowhere:
        return true;
    case Place::Cache:
        VLWaveformCache::addEntry(joined(std::move(record)), file.path());
        return true;
    case Place::AppendedChunk: {
        // The pieces go out as they are: the tables from the waveforms, not from a copy.
        std::optional<RecordChunk> made = emptyRecordChunk(format);
        qsizetype size = 0;
        for (const QByteArray &piece : record)
            size += piece.size();
        // The summed length decides, not each piece: 3 and 4 bytes make 7, so one zero byte goes
        // out as an extra piece.
        if (made->padsOddBody && size % 2)
            record.append(QByteArray(1, '\0'));
        return made->chunk.appendToFile(file, record, error);
    }
    case Place::Resource: {
        const auto fork = VLResourceFile::createWithPath(file.path(), error);
        if (!fork)
            return false;
        std::optional<VLChunk> chunk = chunkForRecord(format, joined(std::move(record)));
        const bool written = chunk->appendToFile(*fork, error);
        // Has to follow the write, since it moves the bytes out of the chunk; it runs whether or
        // not the write succeeded.
        VLTypedStream::recycleArchive(std::move(chunk->data()));
        return written;
    }
    }
    return false;
}

} // namespace VLAnalysisPlacement
