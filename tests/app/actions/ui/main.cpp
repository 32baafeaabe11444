/*
 * Starts the UI tests by giving zarvoTestMain a step that installs the shared application and a
 * factory for the QApplication.
 */
#include "ZVApplication.h"
#include "ZarvoApp.h"
#include "ZarvoTest.h"

#include <QApplication>

int main(int argc, char **argv)
{
    return zarvoTestMain(
        argc, argv,
        [] {
            ZarvoAppInit();
            VLApplication::setSharedApplication(std::make_shared<ZVApplication>());
        },
        [](int &c, char **v) { return std::make_unique<QApplication>(c, v); });
}
