#include "VLBase.h"

#include "VLFormatters.h"
#include "VLRegistry.h"

#include <mutex>

void VLBaseInit()
{
    // Every library's init calls this too, possibly on another thread: later callers
    // wait until the first one has registered.
    static std::once_flag once;
    std::call_once(once, [] {
        VLClassRegistry<VLFormatter>::registerClass<VLCreatorFormatter>(QStringLiteral("VLCreatorFormatter"));
        VLClassRegistry<VLFormatter>::registerClass<VLFileSizeFormatter>(QStringLiteral("VLFileSizeFormatter"));
    });
}
