// What the chunk walkers need of the audio-file model, and the model's chunk operations
// (the walk of one file, resource forks, per-path lookup and lookups in an array) as
// free functions that the model's own methods call.
#pragma once

#include "VLAudioFilename.h"
#include "VLChunk.h"
#include "VLError.h"

#include <QString>
#include <cstdint>
#include <optional>

class VLFile;
class VLResourceFile;

// The fields of the model that a walk reads and writes. The audio-file model implements
// it; a walk keeps no reference beyond its own call.
class VLChunkSource {
public:
    virtual ~VLChunkSource() = default;

    // The model's format code: it fixes the container layout that is walked.
    virtual uint32_t format() const = 0;
    // The byte order of the container's size fields: 1 little-endian, 2 big-endian.
    virtual int32_t blockSizeByteOrder() const = 0;
    virtual uint64_t fileSize() const = 0;
    // A walk lowers the file size to what the container declares.
    virtual void setFileSize(uint64_t fileSize) = 0;
    // The name record of the model's files; null when it has none.
    virtual const VLAudioFilename *filename() const = 0;
};

// A plain record of those fields, for callers that walk without a model.
class VLChunkSourceRecord : public VLChunkSource {
public:
    VLChunkSourceRecord() = default;
    VLChunkSourceRecord(uint32_t format, int32_t byteOrder) : m_format(format), m_byteOrder(byteOrder) {}

    uint32_t format() const override { return m_format; }
    void setFormat(uint32_t format) { m_format = format; }
    int32_t blockSizeByteOrder() const override { return m_byteOrder; }
    void setBlockSizeByteOrder(int32_t order) { m_byteOrder = order; }
    uint64_t fileSize() const override { return m_fileSize; }
    void setFileSize(uint64_t fileSize) override { m_fileSize = fileSize; }
    const VLAudioFilename *filename() const override { return m_filename ? &*m_filename : nullptr; }
    void setFilename(const std::optional<VLAudioFilename> &filename) { m_filename = filename; }

private:
    uint32_t m_format = VLFourCC("AIFF");
    int32_t m_byteOrder = 2;
    uint64_t m_fileSize = 0;
    std::optional<VLAudioFilename> m_filename;
};

namespace VLAudioFileChunks {

// The chunks of one open flat file in file order. JUNK and free chunks are returned; a
// header that does not follow its predecessor is looked for one byte further only after
// an odd-sized chunk (the pad byte the size does not count). Null on failure, with
// VLAudioFileError -4 (container size beyond the file), -6 (a format without chunks) or
// -8 (no header where one must be, or the last chunk runs past the end). A result can
// come with the warning -10 (the container declares a smaller size; the model's file
// size was lowered to it). On success *end, when given, is where the walk stopped: the
// end of the last chunk, which up to one header's worth of unread bytes may follow
// before the container's end.
std::optional<VLChunkArray> chunksForFile(VLChunkSource &source, VLFile &file, VLError *error = nullptr,
                                          uint64_t *end = nullptr);

// The same walk, or with `asChunkList` VLChunkList's, reading no body: each chunk has its
// type, position, subtype or UUID and recorded length. What a check of a changed file needs.
std::optional<VLChunkArray> chunkLayoutForFile(VLChunkSource &source, VLFile &file, bool asChunkList,
                                               VLError *error = nullptr);

// One chunk per resource of the fork, in the fork's order: format 'SDII', type, ID,
// name and a copy of the data.
VLChunkArray chunksForResourceFile(const VLResourceFile &file);

// Opens the file at the path itself and answers its first chunk of the type: REX and
// ReCycle formats give null at once, Sound Designer formats read the resource fork, the
// others walk the file. Null when the file cannot be opened or walked.
std::shared_ptr<VLChunk> chunkOfTypeAtPath(VLChunkSource &source, uint32_t type, const QString &path);

// The first match in array order; null when nothing matches.
std::shared_ptr<VLChunk> chunkOfTypeInList(uint32_t type, const VLChunkArray &list);
std::shared_ptr<VLChunk> chunkOfTypeInList(uint32_t type, uint32_t subtype, const VLChunkArray &list);
std::shared_ptr<VLChunk> chunkOfTypeChunkIDInList(uint32_t type, int16_t chunkID, const VLChunkArray &list);
std::shared_ptr<VLChunk> chunkOfTypeInList(uint32_t type, const QString &name, const VLChunkArray &list);
std::shared_ptr<VLChunk> chunkWithUUIDInList(const VLUUID &uuid, const VLChunkArray &list);

// Whether the format code names an IFF container ('AIFF', 'APLL', 'REX1', 'RCY ').
bool isIFFFormat(uint32_t format);

// The action phrase of the walkers' errors.
QString verifyingAction();

} // namespace VLAudioFileChunks
