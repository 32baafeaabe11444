#include "VLUtilitiesCore.h"

#include "VLBase.h"
#include "VLDefaults.h"
#include "VLScrollWheelRules.h"
#include "VLShortcutTable.h"

#include <mutex>

void VLUtilitiesCoreInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VLBaseInit();
        VLDefaults::standardUserDefaults().registerDefaults({
            {QLatin1String(VLShortcutTable::kOpenKey), true},
            {QLatin1String(VLScrollWheelRules::kOpenKey), false},
            {QLatin1String(VLScrollWheelRules::kFrameKey), QStringLiteral("{{217, 544}, {411, 187}}")},
        });
    });
}
