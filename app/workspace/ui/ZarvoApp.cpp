#include "ZarvoApp.h"

#include "ZarvoAppCore.h"

#include "VLBaseUI.h"
#include "ZVSmartGroupPanel.h"

void ZarvoAppInit()
{
    static const bool done = [] {
        ZarvoAppCoreInit();
        VLBaseUIInit();
        ZVSmartGroupEntry::setEditor(ZVSmartGroupPanel::editor());
        return true;
    }();
    (void)done;
}
