#include "ZarvoApp.h"

#include "ZarvoAppCore.h"

#include "VLBaseUI.h"

void ZarvoAppInit()
{
    static const bool done = [] {
        ZarvoAppCoreInit();
        VLBaseUIInit();
        return true;
    }();
    (void)done;
}
