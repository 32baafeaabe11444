// One flat file whose header chunks are being changed in place (AIFF and WAVE families,
// CAF). The changes are collected first and carried out together by commit, in the
// order that keeps the file readable with every key at its old or its new value
// whenever the process dies or a write fails:
//   1. chunks of the same size on disk are written over the old ones, one write each;
//   2. a CAF 'data' chunk sized "to the end of the file" gets its real size;
//   3. chunks of another size, and new ones, are appended at an even offset, one write
//      each (a failure truncates the file back to its old length);
//   4. the container size is corrected to the end of the last chunk;
//   5. the file is synchronised;
//   6. the replaced and removed chunks become free space ('JUNK', in CAF 'free').
// A chunk whose bytes would not change is not written. The sample data is never read.
//
// Used on one thread; the file is closed when the object goes.
#pragma once

#include "VLChunk.h"
#include "VLError.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VLFile;

class VLHeaderUpdate {
public:
    // Opens the file read-write and walks its chunks as a file of `format`. False with
    // the error when it cannot be opened for writing or walked.
    bool open(const QString &path, uint32_t format, int32_t blockSizeByteOrder, VLError *error = nullptr);

    const QString &path() const { return m_path; }
    uint32_t format() const { return m_format; }
    const VLChunkArray &chunks() const { return m_chunks; }
    // The first walked chunk of the type (and LIST/APPL subtype); null for none.
    std::shared_ptr<VLChunk> chunkOfType(uint32_t type) const;
    std::shared_ptr<VLChunk> chunkOfType(uint32_t type, uint32_t subtype) const;

    // Writes `chunk` in place of the first walked chunk of the type (and subtype),
    // appended when there is none; every further one becomes free space, so that a copy
    // left by an interrupted update cannot come back.
    void replace(const VLChunk &chunk, uint32_t type, uint32_t subtype = 0);
    // Every walked chunk of the type (and subtype) becomes free space.
    void remove(uint32_t type, uint32_t subtype = 0);
    // Appends `chunk`; each walked chunk that `old` accepts becomes free space once the
    // new one is in.
    void appendReplacing(const VLChunk &chunk, const std::function<bool(const VLChunk &)> &old);

    // Carries out the changes. False with the first error.
    bool commit(VLError *error = nullptr);
    // Whether commit wrote anything.
    bool wroteAnything() const { return m_wrote; }
    // The file's length after commit; 0 when it cannot be read.
    uint64_t length() const;

private:
    struct Change {
        std::optional<VLChunk> chunk;  // none: only free the old ones
        std::shared_ptr<VLChunk> old;  // replaced in place when the sizes agree
        VLChunkArray freed;            // become free space at the end
    };
    std::vector<std::shared_ptr<VLChunk>> matching(uint32_t type, uint32_t subtype) const;
    bool appendChunks(const std::vector<const VLChunk *> &chunks, VLError *error);

    std::shared_ptr<VLFile> m_file;
    QString m_path;
    uint32_t m_format = 0;
    int32_t m_byteOrder = 0;
    VLChunkArray m_chunks;
    std::vector<Change> m_changes;
    bool m_wrote = false;
};
