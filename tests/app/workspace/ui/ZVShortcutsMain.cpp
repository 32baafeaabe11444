// The shortcut tests run in the program's own application object, so every key passes its
// notify() as in the program.
#include "ZVApplication.h"
#include "ZVQtApplication.h"
#include "ZarvoApp.h"
#include "ZarvoTest.h"

int main(int argc, char **argv)
{
    return zarvoTestMain(
        argc, argv,
        [] {
            ZarvoAppInit();
            VLApplication::setSharedApplication(std::make_shared<ZVApplication>());
        },
        [](int &c, char **v) { return std::make_unique<ZVQtApplication>(c, v); });
}
