#include "VLBase.h"

void VLBaseInit()
{
    static bool done = false;
    if (done)
        return;
    done = true;
}
