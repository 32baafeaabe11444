// The program `zarvo`. Every path on the command line is opened into the workspace; a
// second launch hands its paths to the running one and ends.
#include "VLCrashReporter.h"
#include "ZVApplication.h"
#include "ZVApplicationDelegate.h"
#include "ZVDesktopNotifier.h"
#include "ZVDesktopWorkspace.h"
#include "ZVPreferencesPanel.h"
#include "ZVQtApplication.h"
#include "ZVSingleInstance.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceWindow.h"
#include "ZarvoApp.h"
#include "secrets/KeychainStore.h"

#include <cstdio>

int main(int argc, char **argv)
{
    ZVQtApplication app(argc, argv);
    const QStringList files = ZVQtApplication::absolutePaths(ZVQtApplication::fileArguments(app.arguments()));

    // Before the log, the folders or the Undo copies are touched: they may be another
    // instance's.
    ZVInstanceClaim claim = ZVInstanceClaim::claim(files);
    if (claim.outcome == ZVInstanceClaim::Outcome::HandedOver)
        return 0;
    if (claim.outcome == ZVInstanceClaim::Outcome::Failed) {
        std::fprintf(stderr, "%s\n", qPrintable(claim.message));
        return 1;
    }
    ZVInstanceServer server(std::move(claim));
    // The user's crash log: from here on this instance owns it.
    QString crashProblem;
    if (!VLCrashReporter::install(&crashProblem))
        std::fprintf(stderr, "%s\n", qPrintable(crashProblem));
    QString problem;
    if (!server.listen(&problem))
        std::fprintf(stderr, "%s\n", qPrintable(problem));
    if (!app.watchQuitSignals())
        std::fprintf(stderr, "zarvo: SIGTERM and SIGINT will not save before quitting\n");

    ZarvoAppInit();
    // Passwords live in the desktop's secret service.
    platform::secrets::installStore(std::make_shared<platform::secrets::KeychainStore>());
    auto application = std::make_shared<ZVApplication>();
    // A script's change of a setting shows in an open preferences window at once.
    application->setPreferencesHook([] { ZVPreferencesPanel::update(); });
    VLApplication::setSharedApplication(application);
    auto desktopWorkspace = std::make_shared<ZVDesktopWorkspace>();
    ZVWorkspace::workspace()->setPlatformWorkspace(desktopWorkspace);
    // The end of every run as a desktop notification.
    ZVDesktopNotifier notifier(desktopWorkspace->desktop());
    ZVWorkspace::workspace()->runController().setProgressNotifier(&notifier);
    ZVWorkspaceWindow window;
    ZVApplicationDelegate delegate(&window);
    app.setDelegate(&delegate);
    QObject::connect(&app, &ZVQtApplication::quitRequested, &delegate, &ZVApplicationDelegate::requestQuit);
    // Paths that arrive once the tree is saved would be lost: the sender waits for the lock.
    server.setAccepting([&delegate] { return !delegate.isQuitting(); });
    QObject::connect(&server, &ZVInstanceServer::filesReceived, &delegate, [&](const QStringList &paths) {
        delegate.openFiles(paths);
        window.show();
        window.raise();
        window.activateWindow();
    });
    const int rc = app.run(files);
    ZVWorkspace::workspace()->runController().setProgressNotifier(nullptr);
    ZVWorkspace::workspace()->setPlatformWorkspace(nullptr);
    application->setPreferencesHook(nullptr);
    VLApplication::setSharedApplication(nullptr);
    return rc;
}
