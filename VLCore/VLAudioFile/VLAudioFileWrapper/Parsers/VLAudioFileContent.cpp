/*
 * Base for contents that fill a model from a container: it holds the model weakly and forwards
 * analysis and iXML reading to the model's shared helpers. Each forwarding call locks the model
 * for its own duration. The analysis calls pass this content's interleaved flag, so the flag must
 * be set before they run.
 */
#include "VLAudioFileContent.h"

#include "VLAudioFileInternal.h"
#include "VLConverter.h"

std::shared_ptr<VLAudioFileContent>
VLAudioFileContent::createForAudioFile(const std::shared_ptr<VLAudioFile> &audioFile)
{
    // Plain new, because std::make_shared cannot reach the protected constructor.
    return std::shared_ptr<VLAudioFileContent>(new VLAudioFileContent(audioFile));
}

VLAudioFileContent::VLAudioFileContent(const std::shared_ptr<VLAudioFile> &audioFile)
    : m_audioFile(audioFile)
{
}

VLAudioFileContent::~VLAudioFileContent() = default;

bool VLAudioFileContent::parse(VLFile &, VLError *)
{
    return true;
}

bool VLAudioFileContent::constructConverter(VLError *)
{
    return false;
}

void VLAudioFileContent::parseAnalysis(VLChunkList &chunkList)
{
    if (const auto model = audioFile())
        VLAudioFile::Internal::parseAnalysis(*model, chunkList, m_isInterleaved);
}

void VLAudioFileContent::_parseVLAn(VLChunkList *chunkList)
{
    if (const auto model = audioFile())
        VLAudioFile::Internal::_parseVLAn(*model, chunkList, m_isInterleaved);
}

void VLAudioFileContent::_parseAnal(VLChunkList &chunkList)
{
    if (const auto model = audioFile())
        VLAudioFile::Internal::_parseAnal(*model, chunkList, m_isInterleaved);
}

void VLAudioFileContent::parseIXMLChunk(const VLChunk &chunk)
{
    if (const auto model = audioFile())
        VLAudioFile::Internal::parseIXMLChunk(*model, chunk, false);
}
