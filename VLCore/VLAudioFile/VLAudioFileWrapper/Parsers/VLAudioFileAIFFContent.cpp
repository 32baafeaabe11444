/*
 * Fills a content object and its model from an open AIFF file and ends with a converter for the
 * stored samples. parse locks the model, records the file length and runs the shared IFF parse
 * through a ContentTarget, which supplies the chunk walker and edit list and passes analysis and
 * iXML back to the content. The converter is built last, because it is described by the rate,
 * encoding, depth, byte order and float flag that the parse has to set first.
 */
#include "VLAudioFileAIFFContent.h"

#include "VLAIFFChunkList.h"
#include "VLAudioFileError.h"
#include "VLAudioFileInternal.h"
#include "VLConverter.h"
#include "VLEditBlock.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLIFFParseTarget.h"

namespace {

// The content as the target of the shared IFF parse.
class ContentTarget final : public VLIFFFieldsTarget<VLAudioFileContent> {
public:
    ContentTarget(VLAudioFileContent &content, VLAudioFile &model)
        : VLIFFFieldsTarget(content), m_model(model)
    {
    }

    std::shared_ptr<VLChunkList> chunkList(VLFile &, VLError *error) override
    {
        return VLAIFFChunkList::createWithFileContent(m_fields, error);
    }
    // An interleaved file has one sample start for all channels, so block c reads channel c of the
    // total from sampleStarts[0]. Otherwise each block reads channel 0 of 1 at its own
    // sampleStarts[c], so the vector needs one entry per channel.
    std::shared_ptr<VLEditList> editList(uint32_t frames,
                                         const std::vector<uint64_t> &sampleStarts) override
    {
        const uint32_t channels = m_model.numberOfChannels();
        const bool interleaved = m_fields.isInterleaved();
        auto list = VLEditList::createWithChannelCount(channels);
        for (uint32_t c = 0; c < channels; ++c) {
            auto block = VLEditBlock::editBlock();
            block->setSourceChannel(interleaved ? c : 0);
            block->setSourceTotalChannels(interleaved ? channels : 1);
            block->setSourcePath(m_model.pathForChannel(c));
            block->setSourceOffset(sampleStarts[interleaved ? 0 : c]);
            block->setSourceEnd(frames);
            block->setEndSample(frames);
            // Taken once the end sample is set, so that the range of the finished block is
            // recorded.
            block->setOriginalRange(block->sampleRange());
            list->addBlock(block, c);
        }
        return list;
    }
    bool recognisesREXAndReCycle() const override { return false; }
    void parseAnalysis(VLChunkList &chunkList) override { m_fields.parseAnalysis(chunkList); }
    void parseIXMLChunk(const VLChunk &chunk) override { m_fields.parseIXMLChunk(chunk); }

private:
    // A plain reference: parse holds the strong pointer that keeps the model alive for as long as
    // the target exists.
    VLAudioFile &m_model;
};

} // namespace

std::shared_ptr<VLAudioFileAIFFContent>
VLAudioFileAIFFContent::createForAudioFile(const std::shared_ptr<VLAudioFile> &audioFile)
{
    return std::shared_ptr<VLAudioFileAIFFContent>(new VLAudioFileAIFFContent(audioFile));
}

bool VLAudioFileAIFFContent::parse(VLFile &file, VLError *error)
{
    const std::shared_ptr<VLAudioFile> model = audioFile();
    if (!model)
        return VLSetError(error,
                          VLAudioFileError::errorWithCode(VLAudioFileError::InitializationFailed,
                                                          QStringLiteral("Parsing the AIFF file")));
    const qint64 length = file.length(error);
    // Tested before the cast below, which would turn -1 into a length of 18446744073709551615.
    if (length < 0)
        return false;
    setLength(uint64_t(length));
    ContentTarget target(*this, *model);
    if (!VLAudioFile::Internal::parseIFF(*model, target, file, error))
        return false;
    return constructConverter(error);
}

bool VLAudioFileAIFFContent::constructConverter(VLError *error)
{
    VLAudioStreamDescription source;
    source.setRate(rate());
    source.setFormat(encoding());
    source.setRange(depth());
    // Samples are described as one channel per buffer whatever isInterleaved() says. Big-endian
    // 24-bit integers, for example, give range 24 with the signed, non-interleaved and big-endian
    // flags.
    uint32_t flags = VLAudioFormatFlagIsSignedInteger | VLAudioFormatFlagIsNonInterleaved;
    if (audioDataByteOrder() == 2)
        flags |= VLAudioFormatFlagIsBigEndian;
    if (isFloatingPoint())
        flags |= VLAudioFormatFlagIsFloat;
    source.setFlags(flags);
    VLAudioStreamDescription working;
    working.setRate(rate());
    // The result is stored even when it is null, so a refused pair does not leave an earlier
    // converter in place.
    setConverter(VLConverter::createWithSourceFormat(source, working, error));
    return converter() != nullptr;
}

void VLAudioFileAIFFContent::parseMetadataChunk(uint32_t type, const QString &key,
                                                VLChunkList &chunkList)
{
    if (const auto model = audioFile())
        VLAudioFile::Internal::parseAIFFMetadataChunk(*model, type, key, chunkList);
}
