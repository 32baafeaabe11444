#include "ZarvoApp.h"

#include "ZarvoAppCore.h"

#include "VLBaseUI.h"
#include "VLUtilitiesCore.h"
#include "ZVActionEditor.h"
#include "ZVSmartGroupPanel.h"

void ZarvoAppInit()
{
    static const bool done = [] {
        ZarvoAppCoreInit();
        VLUtilitiesCoreInit();
        VLBaseUIInit();
        ZVActionsUIRegister();
        ZVSmartGroupEntry::setEditor(ZVSmartGroupPanel::editor());
        return true;
    }();
    (void)done;
}
