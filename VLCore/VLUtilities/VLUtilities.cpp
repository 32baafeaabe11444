/*
 * Runs the library's start-up once per process: the two inits below it first, then the default
 * frame of the shortcut table, worked out from the primary screen.
 */
#include "VLUtilities.h"

#include "VLBaseUI.h"
#include "VLDefaults.h"
#include "VLShortcutTable.h"
#include "VLUtilitiesCore.h"
#include "VLWindowFrame.h"

#include <QGuiApplication>
#include <QScreen>

#include <mutex>

void VLUtilitiesInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VLUtilitiesCoreInit();
        VLBaseUIInit();
        // At the right edge of the screen's usable area, 32 above its bottom.
        QString frame = QStringLiteral("{{613, 97}, {375, 259}}");
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect visible = screen->availableGeometry();
            // The + 1 makes up for QRect's inclusive edges: a 1920 by 1080 area at the origin
            // gives x = 1920 - 379 = 1541 and y = 1080 - 291 = 789.
            const QRect r(visible.right() + 1 - 375 - 4, visible.bottom() + 1 - 32 - 259, 375, 259);
            frame = VLWindowFrame::stringFromRect(r);
        }
        VLDefaults::standardUserDefaults().registerDefaults({{QLatin1String(VLShortcutTable::kFrameKey), frame}});
    });
}
