/*
 * Runs this folder's tests through zarvoTestMain, with a widget QApplication and both initialisers
 * handed over.
 */
#include "VLBaseUI.h"
#include "VLUtilitiesCore.h"
#include "ZarvoTest.h"

#include <QApplication>

int main(int argc, char **argv)
{
    return zarvoTestMain(argc, argv, [] {
        VLUtilitiesCoreInit();
        VLBaseUIInit();
    }, [](int &c, char **v) { return std::make_unique<QApplication>(c, v); });
}
