/*
 * Runs the chunk walk of VLChunkList on behalf of a content object, after refusing any content
 * format that is not IFF. ContentSource stands between the two: the walk asks it for format, byte
 * order, size and names, and a corrected size goes back through it into the content's length.
 */
#include "VLAIFFChunkList.h"

#include "VLAudioFile.h"
#include "VLAudioFileContent.h"
#include "VLAudioFileError.h"

namespace {

// What the walk reads and adjusts, taken from the content: its format and byte order,
// its length for the file size, and its model's name record (held while walking).
class ContentSource final : public VLChunkSource {
public:
    explicit ContentSource(VLAudioFileContent &content)
        : m_content(content), m_model(content.audioFile())
    {
    }

    uint32_t format() const override { return m_content.format(); }
    int32_t blockSizeByteOrder() const override { return m_content.blockSizeByteOrder(); }
    uint64_t fileSize() const override { return m_content.length(); }
    void setFileSize(uint64_t fileSize) override { m_content.setLength(fileSize); }
    const VLAudioFilename *filename() const override
    {
        return m_model ? m_model->filename() : nullptr;
    }

private:
    // Held by reference, so the content must outlive the source; here a source lives only for one
    // call.
    VLAudioFileContent &m_content;
    // Fetched once at construction, so it is either null or alive for the whole walk.
    std::shared_ptr<VLAudioFile> m_model;
};

bool checkIFF(const VLAudioFileContent &content, VLError *error)
{
    if (VLAudioFileChunks::isIFFFormat(content.format()))
        return true;
    return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::UnsupportedFormat,
                                                             VLAudioFileChunks::verifyingAction()));
}

} // namespace

std::shared_ptr<VLAIFFChunkList> VLAIFFChunkList::createWithFileContent(VLAudioFileContent &content,
                                                                        VLError *error)
{
    if (!checkIFF(content, error))
        return nullptr;
    auto list = std::make_shared<VLAIFFChunkList>();
    ContentSource source(content);
    // A failed walk drops the partly filled list, so the caller gets the chunks of every file or
    // null.
    if (!list->readFiles(source, error))
        return nullptr;
    return list;
}

std::optional<VLChunkArray> VLAIFFChunkList::chunksForFile(VLAudioFileContent &content,
                                                           VLFile &file, VLError *error)
{
    if (!checkIFF(content, error))
        return std::nullopt;
    ContentSource source(content);
    // Has to be qualified: the function of the same name in this class hides the base class's one
    // that takes a source.
    return VLChunkList::chunksForFile(source, file, error);
}
