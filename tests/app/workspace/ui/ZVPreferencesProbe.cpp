// A test seam: the preferences window alone, as `zarvo` opens it, for the real-X test.
// Prints "autoAnalyzeButton X Y" (the check box's centre on the screen) once the window
// is shown; Ctrl+Q writes the defaults and quits.
#include "VLDefaults.h"
#include "ZVPreferencesPanel.h"
#include "ZarvoApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QShortcut>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ZarvoAppInit();
    ZVPreferencesPanel::open();
    ZVPreferencesPanel *panel = ZVPreferencesPanel::sharedInstance();
    auto *quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), panel->panel());
    quit->setContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QShortcut::activated, &app, [] {
        VLDefaults::standardUserDefaults().synchronize();
        QCoreApplication::quit();
    });
    QTimer::singleShot(300, &app, [panel] {
        QCheckBox *box = panel->generalPane()->autoAnalyzeButton;
        const QPoint centre = box->mapToGlobal(QPoint(10, box->height() / 2));
        std::printf("autoAnalyzeButton %d %d\n", centre.x(), centre.y());
        std::fflush(stdout);
    });
    const int status = app.exec();
    VLPreferencesPanel::destroySharedInstance();
    return status;
}
