// A test seam for the real-X tests: the preferences window alone, as `zarvo` opens it,
// or with "--details FILE" the details panel over that file, selected; "--pane ID"
// opens the window on that pane.
// Prints the screen points the test clicks once the window is shown:
//   preferences: "autoAnalyzeButton X Y"
//   details:     "Comments X Y" (the row's value cell) and "Rate TEXT" (what it shows)
// Ctrl+Z undoes through the workspace; Ctrl+Q writes the defaults and quits.
#include "VLDefaults.h"
#include "ZVDetails.h"
#include "ZVDetailsView.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVPreferencesPanel.h"
#include "ZVWorkspace.h"
#include "ZarvoApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QShortcut>
#include <QTimer>

#include <cstdio>

namespace {

void addShortcuts(QWidget *window)
{
    auto *quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), window);
    quit->setContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QShortcut::activated, [] {
        VLDefaults::standardUserDefaults().synchronize();
        QCoreApplication::quit();
    });
    auto *undo = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Z")), window);
    undo->setContext(Qt::ApplicationShortcut);
    QObject::connect(undo, &QShortcut::activated, [] { ZVWorkspace::workspace()->runController().undo(); });
}

void printPoint(const char *name, QWidget *widget, QPoint local)
{
    const QPoint p = widget->mapToGlobal(local);
    std::printf("%s %d %d\n", name, p.x(), p.y());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ZarvoAppInit();
    const QStringList args = app.arguments();
    const qsizetype details = args.indexOf(QStringLiteral("--details"));
    if (details >= 0 && details + 1 < args.size()) {
        ZVWorkspace *ws = ZVWorkspace::workspace();
        ws->runController().startWorkThread();
        auto entry = ZVFileEntry::createWithPath(args[details + 1]);
        entry->refreshNow();
        ws->tree().rootGroup()->addEntry(entry);
        auto *model = new ZVDetails(*ws, &app);
        model->restoreState();
        auto *view = new ZVDetailsView(model);
        view->setWindowTitle(QStringLiteral("Details"));
        view->resize(420, 560);
        addShortcuts(view);
        view->show();
        ws->tree().selection().setEntries({entry});
        QTimer::singleShot(300, &app, [view, model] {
            const int row = model->rowWithTitle(QStringLiteral("Comments"));
            view->table()->scrollTo(view->table()->model()->index(row, 1));
            const QRect cell = view->table()->visualRect(view->table()->model()->index(row, 1));
            printPoint("Comments", view->table()->viewport(), cell.center());
            std::printf("Rate %s\n", qPrintable(model->detailWithTitle(QStringLiteral("Rate")).value("value").toString()));
            std::fflush(stdout);
        });
        const int status = app.exec();
        model->saveState();
        delete view;
        ws->shutdown();
        return status;
    }

    const qsizetype pane = args.indexOf(QStringLiteral("--pane"));
    if (pane >= 0 && pane + 1 < args.size())
        ZVPreferencesPanel::sharedInstance()->_openPane(args[pane + 1]);
    else
        ZVPreferencesPanel::open();
    ZVPreferencesPanel *panel = ZVPreferencesPanel::sharedInstance();
    addShortcuts(panel->panel());
    QTimer::singleShot(300, &app, [panel] {
        QCheckBox *box = panel->generalPane()->autoAnalyzeButton;
        printPoint("autoAnalyzeButton", box, QPoint(10, box->height() / 2));
        std::fflush(stdout);
    });
    const int status = app.exec();
    VLPreferencesPanel::destroySharedInstance();
    return status;
}
