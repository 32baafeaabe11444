// The chunks of every file of a single or split audio file, one array per file. Parsers
// mark what they take as used and hand the rest on as the model's unrecognised chunks.
#pragma once

#include "VLChunk.h"
#include "VLChunkSource.h"
#include "VLError.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

class VLFile;

class VLChunkList {
public:
    // An empty list.
    VLChunkList() = default;
    virtual ~VLChunkList() = default;

    // Reads every file of the model: REX and ReCycle formats give an empty list, Sound
    // Designer formats the resource forks, the others a walk of each file in channel
    // order. Null with the error when a file cannot be opened or walked. `firstFile`, when
    // given, is the set's first file already open: it is walked instead of opened again.
    static std::shared_ptr<VLChunkList> chunkListForAudioFile(VLChunkSource &audioFile,
                                                              VLError *error = nullptr,
                                                              VLFile *firstFile = nullptr);
    static std::shared_ptr<VLChunkList> createWithAudioFile(VLChunkSource &audioFile,
                                                            VLError *error = nullptr)
    {
        return chunkListForAudioFile(audioFile, error);
    }

    // The walk of one flat file as this list does it: JUNK and free chunks are skipped,
    // the pad byte after an odd body is stepped over when the chunk requires an even
    // size, and any header that is not found is looked for once more one byte further.
    // Errors and *end as VLAudioFileChunks::chunksForFile.
    static std::optional<VLChunkArray> chunksForFile(VLChunkSource &audioFile, VLFile &file,
                                                     VLError *error = nullptr, uint64_t *end = nullptr);
    static VLChunkArray chunksForResourceFile(const VLResourceFile &file);

    // One array per file, in file order.
    const std::vector<VLChunkArray> &list() const { return m_list; }
    size_t numberOfFiles() const { return m_list.size(); }
    QString description() const;

    // Marks every chunk of every file with the type (and subtype) as used.
    void usedChunkOfType(uint32_t type);
    void usedChunkOfType(uint32_t type, uint32_t subtype);
    // The chunks not marked used, file by file, each in order.
    VLChunkArray unusedChunks() const;

    // The first match in the given file; null when the index is out of range or nothing
    // matches.
    std::shared_ptr<VLChunk> chunkOfTypeInFileIndex(uint32_t type, size_t fileIndex) const;
    std::shared_ptr<VLChunk> chunkOfTypeInFileIndex(uint32_t type, uint32_t subtype, size_t fileIndex) const;
    std::shared_ptr<VLChunk> chunkOfTypeChunkIDInFileIndex(uint32_t type, int16_t chunkID, size_t fileIndex) const;
    std::shared_ptr<VLChunk> chunkOfTypeInFileIndex(uint32_t type, const QString &name, size_t fileIndex) const;
    std::shared_ptr<VLChunk> chunkWithUUIDInFileIndex(const VLUUID &uuid, size_t fileIndex) const;
    // The same in file 0.
    std::shared_ptr<VLChunk> chunkOfType(uint32_t type) const { return chunkOfTypeInFileIndex(type, 0); }
    std::shared_ptr<VLChunk> chunkOfType(uint32_t type, uint32_t subtype) const
    {
        return chunkOfTypeInFileIndex(type, subtype, 0);
    }
    std::shared_ptr<VLChunk> chunkOfTypeChunkID(uint32_t type, int16_t chunkID) const
    {
        return chunkOfTypeChunkIDInFileIndex(type, chunkID, 0);
    }
    std::shared_ptr<VLChunk> chunkOfType(uint32_t type, const QString &name) const
    {
        return chunkOfTypeInFileIndex(type, name, 0);
    }
    std::shared_ptr<VLChunk> chunkWithUUID(const VLUUID &uuid) const { return chunkWithUUIDInFileIndex(uuid, 0); }

    // The model being read; valid only while the list is built.
    VLChunkSource *audioFile() const { return m_audioFile; }

protected:
    // Appends one array per file of the source's name record, in channel order: Sound
    // Designer formats read each resource fork, the others walk each flat file (this
    // class's walk). False with the error when a file cannot be opened or walked; a
    // size warning of a walk is left in *error.
    bool readFiles(VLChunkSource &source, VLError *error, VLFile *firstFile = nullptr);

private:
    const VLChunkArray *fileAt(size_t index) const
    {
        return index < m_list.size() ? &m_list[index] : nullptr;
    }

    std::vector<VLChunkArray> m_list;
    VLChunkSource *m_audioFile = nullptr;
};
