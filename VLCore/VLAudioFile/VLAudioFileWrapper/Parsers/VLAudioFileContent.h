// VLAudioFileContent: the other way of filling an audio-file model, where the container's
// format fields live in a content object that belongs to the model rather than in the
// model itself. Labels, metadata, channels list, edit list and unrecognised chunks still
// go into the model; the content keeps the format, byte orders and the converter from
// the stored samples to the working float format.
//
// Usage rules:
// - No constructor of VLAudioFile makes a content object: models opened the usual way
//   keep a null fileContent. A caller that wants one makes it for a model (not owned:
//   the content holds the model weakly), hands it to the model (setFileContent) and asks
//   it to parse an open file once.
// - One thread at a time, the one parsing; nothing here locks.
//
// VLAudioFileAIFFContent is the one container that parses (AIFF and AIFC).
#pragma once

#include "VLError.h"

#include <cstdint>
#include <memory>

class VLAudioFile;
class VLChunk;
class VLChunkList;
class VLConverter;
class VLFile;

class VLAudioFileContent {
public:
    // A content object for `audioFile`, which it fills but does not own.
    static std::shared_ptr<VLAudioFileContent>
    createForAudioFile(const std::shared_ptr<VLAudioFile> &audioFile);
    virtual ~VLAudioFileContent();
    VLAudioFileContent(const VLAudioFileContent &) = delete;
    VLAudioFileContent &operator=(const VLAudioFileContent &) = delete;

    // The model being filled; null once it is gone.
    std::shared_ptr<VLAudioFile> audioFile() const { return m_audioFile.lock(); }

    // Fills the content and its model from the open file (the first of a split set).
    // The base knows no container and answers true; a subclass answers false with the
    // error, or true, possibly with the size warning -10 in *error.
    virtual bool parse(VLFile &file, VLError *error = nullptr);
    // Makes the converter from the stored sample format to the working float format.
    // The base has no format and answers false.
    virtual bool constructConverter(VLError *error = nullptr);

    // The model's analysis and iXML readers, with this content's interleaved flag; they
    // write into the model's channels list and metadata. iXML keeps vendor containers
    // that the model's own reading leaves out. Nothing happens once the model is gone.
    void parseAnalysis(VLChunkList &chunkList);
    void _parseVLAn(VLChunkList *chunkList);
    void _parseAnal(VLChunkList &chunkList);
    void parseIXMLChunk(const VLChunk &chunk);

    // --- Fields (the meanings of the model's fields of the same names)
    const std::shared_ptr<VLConverter> &converter() const { return m_converter; }
    void setConverter(std::shared_ptr<VLConverter> converter)
    {
        m_converter = std::move(converter);
    }
    // The file's length in bytes, or the container's declared length when smaller.
    uint64_t length() const { return m_length; }
    void setLength(uint64_t length) { m_length = length; }
    uint32_t format() const { return m_format; }
    void setFormat(uint32_t format) { m_format = format; }
    uint32_t encoding() const { return m_encoding; }
    void setEncoding(uint32_t encoding) { m_encoding = encoding; }
    uint32_t depth() const { return m_depth; }
    void setDepth(uint32_t depth) { m_depth = depth; }
    uint32_t rate() const { return m_rate; }
    void setRate(uint32_t rate) { m_rate = rate; }
    bool isFloatingPoint() const { return m_isFloatingPoint; }
    void setIsFloatingPoint(bool isFloat) { m_isFloatingPoint = isFloat; }
    bool isInterleaved() const { return m_isInterleaved; }
    void setIsInterleaved(bool interleaved) { m_isInterleaved = interleaved; }
    // 1 little-endian, 2 big-endian.
    int32_t blockSizeByteOrder() const { return m_blockSizeByteOrder; }
    void setBlockSizeByteOrder(int32_t order) { m_blockSizeByteOrder = order; }
    int32_t audioDataByteOrder() const { return m_audioDataByteOrder; }
    void setAudioDataByteOrder(int32_t order) { m_audioDataByteOrder = order; }

protected:
    explicit VLAudioFileContent(const std::shared_ptr<VLAudioFile> &audioFile);

private:
    std::weak_ptr<VLAudioFile> m_audioFile;
    std::shared_ptr<VLConverter> m_converter;
    uint64_t m_length = 0;
    uint32_t m_format = 0;
    uint32_t m_encoding = 0;
    uint32_t m_depth = 0;
    uint32_t m_rate = 0;
    bool m_isFloatingPoint = false;
    bool m_isInterleaved = false;
    int32_t m_blockSizeByteOrder = 0;
    int32_t m_audioDataByteOrder = 0;
};
