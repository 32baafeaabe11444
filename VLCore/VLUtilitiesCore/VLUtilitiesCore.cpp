/*
 * Registers the starting values of the shortcut, scroll-wheel and help-desk settings, once per
 * process and after the base library is initialised.
 */
#include "VLUtilitiesCore.h"

#include "VLBase.h"
#include "VLDefaults.h"
#include "VLScrollWheelRules.h"
#include "VLShortcutTable.h"

#include <QByteArray>
#include <QVariantMap>

#include <mutex>
#include <pwd.h>
#include <unistd.h>

#ifndef ZARVO_SUPPORT_SITE
// A build that defines this must give a quoted string literal, since QStringLiteral below accepts
// nothing else.
#define ZARVO_SUPPORT_SITE ""
#endif
#ifndef ZARVO_HELPDESK_VENDOR_SITE
#define ZARVO_HELPDESK_VENDOR_SITE ""
#endif

void VLUtilitiesCoreInit()
{
    // Threads that call at the same time wait until the first has finished, so the defaults are
    // registered when any call returns.
    static std::once_flag once;
    std::call_once(once, [] {
        VLBaseInit();
        QVariantMap defaults{
            {QLatin1String(VLShortcutTable::kOpenKey), true},
            {QLatin1String(VLScrollWheelRules::kOpenKey), false},
            {QLatin1String(VLScrollWheelRules::kFrameKey), QStringLiteral("{{217, 544}, {411, 187}}")},
            {QString::fromLatin1(VLHelpDeskKey::kSite), QStringLiteral(ZARVO_SUPPORT_SITE)},
            {QString::fromLatin1(VLHelpDeskKey::kVendorSite), QStringLiteral(ZARVO_HELPDESK_VENDOR_SITE)},
            {QString::fromLatin1(VLHelpDeskKey::kNotifyDocumentationUpdates), true},
            {QString::fromLatin1(VLHelpDeskKey::kNotifyTutorialUpdates), true},
        };
        // The user's card here is $EMAIL: the key exists only when there is one.
        const QString email = QString::fromLocal8Bit(qgetenv("EMAIL")).trimmed();
        // The value is trimmed first, so an EMAIL of blanks counts as none.
        if (!email.isEmpty())
            defaults.insert(QString::fromLatin1(VLHelpDeskKey::kEmail), email);
        VLDefaults::standardUserDefaults().registerDefaults(defaults);
    });
}
