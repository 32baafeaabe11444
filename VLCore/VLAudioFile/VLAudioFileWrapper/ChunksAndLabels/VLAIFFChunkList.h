// VLAIFFChunkList: the chunk list of a content object's IFF parse. It walks every file of
// the content's model as VLChunkList does (JUNK and free skipped, 'SSND' not loaded,
// 'APPL' signatures split off, pad bytes stepped over, one retry one byte further on),
// but only IFF containers, with the sizes in the content's byte order; a smaller declared
// container size lowers the content's length, not the model's file size.
#pragma once

#include "VLChunkList.h"

class VLAudioFileContent;

class VLAIFFChunkList : public VLChunkList {
public:
    // The chunks of every file of the content's model, in file order. Null with the error
    // when a file cannot be opened or walked (VLAudioFileError -6 for a content format
    // that is not IFF, -1 once the model is gone); a size warning -10 may be left in
    // *error.
    static std::shared_ptr<VLAIFFChunkList> createWithFileContent(VLAudioFileContent &content,
                                                                  VLError *error = nullptr);
    // The walk of one open flat file; errors as createWithFileContent.
    static std::optional<VLChunkArray> chunksForFile(VLAudioFileContent &content, VLFile &file,
                                                     VLError *error = nullptr);
};
