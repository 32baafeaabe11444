// A window whose view hands its wheel events to the scroll-wheel manager, with the rules
// the user stored ("Scroll Wheel Actions" in the defaults of $XDG_CONFIG_HOME). Prints
// "ready" once the window is up, then a line per wheel event: "plainScrolled: <amount>"
// when that action ran (the only one registered), "unused" when no rule sent anything.
#include "VLBaseUI.h"
#include "VLScrollWheelManager.h"
#include "VLUtilities.h"
#include "VLUtilitiesCore.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdio>

namespace {

class WheelView : public QWidget {
protected:
    void wheelEvent(QWheelEvent *event) override
    {
        if (!VLScrollWheelManager::scrollWheelEvent(event, this)) {
            std::printf("unused\n");
            std::fflush(stdout);
        }
        event->accept();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    VLUtilitiesCoreInit();
    VLBaseUIInit();
    VLUtilitiesInit();
    VLScrollWheelRules::Actions::registerSelector(QStringLiteral("plainScrolled:"), [](QObject &, float amount) {
        std::printf("plainScrolled: %g\n", double(amount));
        std::fflush(stdout);
        return true;
    });
    // No offered actions and no default rules: only what the user stored.
    VLScrollWheelManager::loadActions(QString(), QString());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Wheel Rules Probe"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WheelView);
    window.resize(200, 150);
    window.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
