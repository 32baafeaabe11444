/*
 * Sets up the program's core and UI modules in one fixed sequence, however often it is called.
 */
#include "ZarvoApp.h"

#include "ZarvoAppCore.h"

#include "VLAudioStreamUI.h"
#include "VLBaseUI.h"
#include "VLUtilities.h"
#include "VLUtilitiesCore.h"
#include "ZVActionEditor.h"
#include "ZVSmartGroupPanel.h"

void ZarvoAppInit()
{
    // The static's initialiser runs the lambda on the first call only; a concurrent caller waits
    // until it finishes.
    static const bool done = [] {
        ZarvoAppCoreInit();
        VLUtilitiesCoreInit();
        VLBaseUIInit();
        // Edit in a unit action opens the unit's editor window.
        VLAudioStreamUIInit();
        VLUtilitiesInit();
        ZVActionsUIRegister();
        ZVSmartGroupEntry::setEditor(ZVSmartGroupPanel::editor());
        return true;
    }();
    (void)done;
}
