// One flat file whose header chunks are being changed in place (AIFF and WAVE families,
// CAF). The changes are collected first and carried out together by commit, in the
// order that keeps the file readable with every key at its old or its new value
// whenever the process dies or a write fails:
//   1. chunks of the same size on disk are written over the old ones, one write each;
//   2. a CAF 'data' chunk sized "to the end of the file" gets its real size;
//   3. chunks of another size, and new ones, are appended where the walk of the file
//      ended (in RIFF and IFF at an even offset), one write each;
//   4. the container size is corrected to the end of the last chunk;
//   5. the file is synchronised;
//   6. the replaced and removed chunks become free space ('JUNK', in CAF 'free').
// A chunk whose bytes would not change is not written. The sample data is never read.
// Then the file is walked again as its parser walks it: every chunk must stand where the
// changes put it. When that fails, or any write does, every byte written is put back
// and the file has its old length: an update either leaves a file that opens with the
// same samples, or none of it.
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

    // Carries out the changes. False with the first error, the file as it was.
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
    // Bytes of the file as they were before commit wrote over them.
    struct Saved {
        uint64_t position;
        QByteArray bytes;
    };
    std::vector<std::shared_ptr<VLChunk>> matching(uint32_t type, uint32_t subtype) const;
    bool carryOut(VLError *error);
    bool appendChunks(const std::vector<const VLChunk *> &chunks, VLError *error);
    bool save(uint64_t position, uint64_t length, VLError *error);
    bool writeAt(const QByteArray &bytes, uint64_t position, VLError *error);
    bool verify(VLError *error);
    void rollBack();

    std::shared_ptr<VLFile> m_file;
    QString m_path;
    uint32_t m_format = 0;
    int32_t m_byteOrder = 0;
    VLChunkArray m_chunks;
    uint64_t m_walkEnd = 0;
    qint64 m_oldLength = -1;
    std::vector<Change> m_changes;
    std::vector<Saved> m_saved;
    // Where commit put each chunk it wrote, and the walked chunks it changed or freed.
    std::vector<std::pair<uint64_t, const VLChunk *>> m_placed;
    std::vector<std::shared_ptr<VLChunk>> m_touched;
    bool m_wrote = false;
};
