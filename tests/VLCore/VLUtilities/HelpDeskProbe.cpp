// The help desk alone, for looking at it on a real X server: `HelpDeskProbe <site> <pane>`
// opens the window on that pane (the title of a Help menu row), with "Help Desk Site" set
// to <site> ("" for none). A second argument "crash" first plays a run that never quit.
#include "VLHelpDesk.h"
#include "VLHelpDeskLaunch.h"

#include "VLBaseUI.h"
#include "VLDefaults.h"
#include "VLDialogPresenter.h"
#include "VLPrompt.h"
#include "VLUtilitiesCore.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    VLUtilitiesCoreInit();
    VLBaseUIInit();
    VLPrompts::setPresenter(std::make_shared<VLDialogPresenter>());
    const QStringList args = app.arguments();
    VLDefaults::standardUserDefaults().setObject(args.value(1), QString::fromLatin1(VLHelpDeskKey::kSite));
    if (args.value(3) == QStringLiteral("crash"))
        VLHelpDeskLaunch::checkAndMark();
    VLHelpDesk::startup();
    VLHelpDesk::openWindow(args.value(2, QStringLiteral("Support")));
    const int rc = app.exec();
    VLHelpDesk::dispose();
    return rc;
}
