// What an IFF parse (VLAudioFile::Internal::parseIFF) writes outside the model's labels, metadata,
// channels list and unrecognised chunks, and the few steps that differ by who parses.
//
// Two parsers share one chunk-by-chunk reading of AIFF and AIFC files: the model's own
// (parseAIFFHeader, where the model is the target) and the content object's
// (VLAudioFileAIFFContent, which takes the format fields in the model's place). A target
// lives only for one parse and is called on the parsing thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class VLChunk;
class VLChunkList;
class VLEditList;
class VLError;
class VLFile;

class VLIFFParseTarget {
public:
    virtual ~VLIFFParseTarget() = default;

    // --- The format fields: set from the defaults and 'COMM', and the format code again
    // by the chunks that make an 'APLL' loop, REX1 or ReCycle file.
    virtual uint32_t format() const = 0;
    virtual void setFormat(uint32_t format) = 0;
    virtual void setEncoding(uint32_t encoding) = 0;
    virtual void setDepth(uint32_t depth) = 0;
    virtual uint32_t rate() const = 0;
    virtual void setRate(uint32_t rate) = 0;
    virtual void setIsFloatingPoint(bool isFloat) = 0;
    virtual bool isInterleaved() const = 0;
    virtual void setIsInterleaved(bool interleaved) = 0;
    virtual void setBlockSizeByteOrder(int32_t order) = 0;
    virtual void setAudioDataByteOrder(int32_t order) = 0;
    // The frame count 'COMM' declares; a target that does not keep it ignores it.
    virtual void setFrames(uint32_t frames) = 0;

    // --- Steps that differ
    // The chunks of every file of the set, walked with the fields set so far (format and
    // size byte order); null with the error when a file cannot be opened or walked. A
    // size warning may be left in *error. `firstFile` is the open first file of the set.
    virtual std::shared_ptr<VLChunkList> chunkList(VLFile &firstFile, VLError *error) = 0;
    // The edit list over the samples: `frames` frames per channel; channel c's frame 0
    // lies at byte sampleStarts[c] of its file (interleaved: sampleStarts[0] for all).
    virtual std::shared_ptr<VLEditList> editList(uint32_t frames,
                                                 const std::vector<uint64_t> &sampleStarts) = 0;
    // Whether 'APPL' 'REX ' and 'APPL' 'ReCy' make a REX1 or ReCycle file.
    virtual bool recognisesREXAndReCycle() const = 0;
    // The analysis ('VLAn', 'anal' or the waveform cache) and iXML readers to use.
    virtual void parseAnalysis(VLChunkList &chunkList) = 0;
    virtual void parseIXMLChunk(const VLChunk &chunk) = 0;
};

// The format fields of a target forwarded to an object that has them under the same
// names (the model, a content object); the frame count is not kept unless a subclass
// says otherwise.
template <class Fields> class VLIFFFieldsTarget : public VLIFFParseTarget {
public:
    explicit VLIFFFieldsTarget(Fields &fields) : m_fields(fields) {}

    uint32_t format() const override { return m_fields.format(); }
    void setFormat(uint32_t format) override { m_fields.setFormat(format); }
    void setEncoding(uint32_t encoding) override { m_fields.setEncoding(encoding); }
    void setDepth(uint32_t depth) override { m_fields.setDepth(depth); }
    uint32_t rate() const override { return m_fields.rate(); }
    void setRate(uint32_t rate) override { m_fields.setRate(rate); }
    void setIsFloatingPoint(bool isFloat) override { m_fields.setIsFloatingPoint(isFloat); }
    bool isInterleaved() const override { return m_fields.isInterleaved(); }
    void setIsInterleaved(bool interleaved) override { m_fields.setIsInterleaved(interleaved); }
    void setBlockSizeByteOrder(int32_t order) override { m_fields.setBlockSizeByteOrder(order); }
    void setAudioDataByteOrder(int32_t order) override { m_fields.setAudioDataByteOrder(order); }
    void setFrames(uint32_t) override {}

protected:
    Fields &m_fields;
};
