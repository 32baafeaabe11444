// VLAudioFileAIFFContent: the content object of AIFF and AIFC files. Its parse reads the
// file chunk by chunk as the model's own IFF parser does (VLAudioFile::Internal::parseIFF), with
// these differences:
// - the format fields (format, encoding, byte orders, depth, rate, float and interleaved
//   flags) and the file length go into the content; the model does not keep the frame
//   count of 'COMM' (its edit list has the frames);
// - the chunks are walked by VLAIFFChunkList with the content's byte order;
// - each channel's edit block is made one by one;
// - REX1 and ReCycle data ('APPL' 'REX ', 'APPL' 'ReCy') is not recognised: such files
//   stay 'AIFF' and keep those chunks among the model's unrecognised ones;
// - iXML vendor containers are kept;
// - the parse ends by making the converter, and succeeds only when it is made.
#pragma once

#include "VLAudioFileContent.h"

#include <QString>

class VLAudioFileAIFFContent : public VLAudioFileContent {
public:
    static std::shared_ptr<VLAudioFileAIFFContent>
    createForAudioFile(const std::shared_ptr<VLAudioFile> &audioFile);

    // False with the error ("Parsing the AIFF file"; -1 once the model is gone), or true,
    // possibly with the size warning -10 in *error.
    bool parse(VLFile &file, VLError *error = nullptr) override;
    // Signed integers (or floats) in the content's byte order, one channel per buffer,
    // to the working float format at the content's rate. False with the converter's
    // error when the pair is refused.
    bool constructConverter(VLError *error = nullptr) override;
    // The model's reading of an IFF text chunk into its metadata.
    void parseMetadataChunk(uint32_t type, const QString &key, VLChunkList &chunkList);

protected:
    using VLAudioFileContent::VLAudioFileContent;
};
