// Feeds arbitrary bytes to the automation host's checks: as a chain document and as the
// JSON of a previous output handed in with --input, which a bundle then writes as its
// target. Nothing is loaded or sent; whatever the bytes, the written references must be
// entries by name and the text free of line breaks.
#include "ZVBundleMappings.h"
#include "automationhost/Host.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace platform::automationhost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto steps = chainFromData(bytes)) {
        if (steps->isEmpty() || steps->size() > kMaxChainSteps)
            std::abort();
        for (const ChainStep &step : *steps) {
            if (!BundleLoader::isBundleName(step.bundle))
                std::abort();
        }
    }
    if (const auto input = inputFromJson(bytes)) {
        ConvertFormat action;
        ActionError error;
        const auto text = action.sourcesFromInput(*input, &error);
        if (text && (text->contains(QLatin1Char('\n')) || text->contains(QLatin1Char('\r'))))
            std::abort();
        if (!text && error.kind != ActionError::Kind::Refused)
            std::abort();
    }
    return 0;
}
