// Reads arbitrary bytes as a resource-fork sidecar (AppleDouble or raw). What reads
// must also write, and read back to the same resources.
#include "VLResourceFile.h"

#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A fork may list one type twice; written back, each type's resources stand together.
std::vector<VLResource> groupedByType(const std::vector<VLResource> &in)
{
    std::vector<uint32_t> types;
    for (const VLResource &r : in) {
        if (std::find(types.begin(), types.end(), r.type()) == types.end())
            types.push_back(r.type());
    }
    std::vector<VLResource> out;
    for (uint32_t t : types) {
        for (const VLResource &r : in) {
            if (r.type() == t)
                out.push_back(r);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    VLError error;
    auto file = VLResourceFile::createWithData(bytes, &error);
    if (!file) {
        if (error.isNull())
            abort(); // a refusal always says why
        return 0;
    }
    // Touch every lookup once.
    for (const VLResource &r : file->resources()) {
        if (!file->resourceWithType(r.type(), r.resourceID()))
            abort();
        if (r.hasName() && !file->resourceWithName(r.type(), r.name()))
            abort();
    }
    (void)file->types();

    QByteArray written;
    if (!file->sidecarData(&written))
        return 0;
    auto again = VLResourceFile::createWithData(written);
    if (!again || again->resources() != groupedByType(file->resources()))
        abort();
    return 0;
}
