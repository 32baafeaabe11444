/*
 * Registers the library's formatter classes by name in the VLFormatter class registry, once per
 * process, however many threads call VLBaseInit.
 */
#include "VLBase.h"

#include "VLFormatters.h"
#include "VLRegistry.h"

#include <mutex>

namespace {
// The name is passed separately because nothing derives it from T: a renamed class keeps its old
// registered name until the string changes too. It must be Latin-1.
template <class T>
void registerFormatter(const char *name)
{
    VLClassRegistry<VLFormatter>::registerClass<T>(QString::fromLatin1(name));
}
} // namespace

void VLBaseInit()
{
    // Every library's init calls this too, possibly on another thread: later callers
    // wait until the first one has registered.
    static std::once_flag once;
    // If a registration throws, the flag stays unset and the next caller runs the whole list
    // again. Nothing in here may call VLBaseInit, since re-entering call_once on the same flag
    // deadlocks.
    std::call_once(once, [] {
        VLClassRegistry<VLFormatter>::registerClass<VLCreatorFormatter>(QStringLiteral("VLCreatorFormatter"));
        VLClassRegistry<VLFormatter>::registerClass<VLFileSizeFormatter>(QStringLiteral("VLFileSizeFormatter"));
        registerFormatter<VLTimeFormatter>("VLTimeFormatter");
        registerFormatter<VLRangeFormatter>("VLRangeFormatter");
        registerFormatter<VLBitRangeFormatter>("VLBitRangeFormatter");
        registerFormatter<VLSampleRateFormatter>("VLSampleRateFormatter");
        registerFormatter<VLChannelsFormatter>("VLChannelsFormatter");
        registerFormatter<VLSamplesFormatter>("VLSamplesFormatter");
        registerFormatter<VLCombineTypeFormatter>("VLCombineTypeFormatter");
        registerFormatter<VLDecibelFormatter>("VLDecibelFormatter");
        registerFormatter<VLDifferenceFormatter>("VLDifferenceFormatter");
        registerFormatter<VLClippedFormatter>("VLClippedFormatter");
        registerFormatter<VLGainFormatter>("VLGainFormatter");
        registerFormatter<VLDetuneFormatter>("VLDetuneFormatter");
        registerFormatter<VLTempoFormatter>("VLTempoFormatter");
        registerFormatter<VLDataFormatter>("VLDataFormatter");
    });
}
