#include "VLBase.h"

#include "VLFormatters.h"
#include "VLRegistry.h"

void VLBaseInit()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    VLClassRegistry<VLFormatter>::registerClass<VLCreatorFormatter>(QStringLiteral("VLCreatorFormatter"));
    VLClassRegistry<VLFormatter>::registerClass<VLFileSizeFormatter>(QStringLiteral("VLFileSizeFormatter"));
}
