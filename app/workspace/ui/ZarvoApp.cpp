#include "ZarvoApp.h"

#include "ZarvoAppCore.h"

#include "VLBaseUI.h"
#include "ZVActionEditor.h"

void ZarvoAppInit()
{
    static const bool done = [] {
        ZarvoAppCoreInit();
        VLBaseUIInit();
        ZVActionsUIRegister();
        return true;
    }();
    (void)done;
}
