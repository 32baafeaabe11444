// The test backend's reader of the "CAT " container (layout in REX.h). Internal to the
// library.
#pragma once

#include "REX.h"

#include <memory>
#include <vector>

namespace platform::rex {

// An opened document: immutable once made, shared by the handle table and running renders.
struct Document {
    Info info;
    std::vector<SliceInfo> slices;
    // Where each slice's frames start in `samples`, in floats.
    std::vector<size_t> sliceOffsets;
    // Every slice's samples, interleaved, one slice after another.
    std::vector<float> samples;
};

// Ok with *document set, or FileCorrupt, UnsupportedVersion, FileTooLarge or OutOfMemory.
Status readCatDocument(const unsigned char *bytes, size_t size, std::shared_ptr<const Document> *document);

} // namespace platform::rex
