/*
 * Gives the test runner the library's initialiser and a QApplication, which widgets require.
 */
#include "VLWaveViewLibrary.h"
#include "ZarvoTest.h"

#include <QApplication>

int main(int argc, char **argv)
{
    return zarvoTestMain(argc, argv, [] { VLWaveViewInit(); },
                         [](int &c, char **v) { return std::make_unique<QApplication>(c, v); });
}
