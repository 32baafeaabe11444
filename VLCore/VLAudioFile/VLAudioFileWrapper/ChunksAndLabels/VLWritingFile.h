// The file a writer writes into: it remembers where the size fields it must patch at
// the end lie, and keeps the waveform cache in step when it is renamed.
#pragma once

#include "VLFile.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class VLWritingFile : public VLFile {
public:
    // Creates the file when it is missing (an existing file is opened with its contents)
    // and opens it. Null with the error when it cannot be opened.
    static std::shared_ptr<VLWritingFile> writingFileWithPath(const QString &path, VLError *error = nullptr);
    // A file this process has just created at `path` (VLFile::uniqueFilesInDirectory with
    // descriptors), taking over its open descriptor: no second open.
    static std::shared_ptr<VLWritingFile> writingFileWithDescriptor(int fd, const QString &path);

    qint64 dataChunkSizePosition() const { return m_dataChunkSizePosition; }
    void setDataChunkSizePosition(qint64 position) { m_dataChunkSizePosition = position; }
    qint64 fileChunkSizePosition() const { return m_fileChunkSizePosition; }
    void setFileChunkSizePosition(qint64 position) { m_fileChunkSizePosition = position; }
    qint64 sampleCountPosition() const { return m_sampleCountPosition; }
    void setSampleCountPosition(qint64 position) { m_sampleCountPosition = position; }
    qint64 audioDataPosition() const { return m_audioDataPosition; }
    void setAudioDataPosition(qint64 position) { m_audioDataPosition = position; }

    // Sets the file's type code, and the application's creator code when it has one.
    bool writeCreatorAndFileType(uint32_t fileType);

    // Renames the file. On success the waveform-cache entry follows the file; on failure
    // the error goes to the caller's out-parameter, or is shown when there is none.
    bool setPath(const QString &path, VLError *error = nullptr) override;
    // The same for a move that replaces the file at `path` (VLFile::replacePath).
    bool replacePath(const QString &path, VLError *error = nullptr) override;
    // The file's folder was renamed as a whole (a document folder put in place in one
    // step): reopens the file at its new path, and its waveform-cache entry follows.
    bool followFolderRename(const QString &path, VLError *error = nullptr);

    // Moves the waveform-cache entry of a renamed file (old path, new path). The cache
    // installs it; until then renames move nothing. Any thread.
    using CacheEntryMover = std::function<void(const QString &from, const QString &to)>;
    static void setWaveformCacheEntryMover(CacheEntryMover mover);

protected:
    VLWritingFile() = default;

private:
    void moveCacheEntry(const QString &from) const;

    qint64 m_dataChunkSizePosition = 0;
    qint64 m_fileChunkSizePosition = 0;
    qint64 m_sampleCountPosition = 0;
    qint64 m_audioDataPosition = 0;
};
