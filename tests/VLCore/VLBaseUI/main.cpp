/*
 * Runs the tests with VLBaseUIInit as setup and a QApplication, which widgets need.
 */
#include "VLBaseUI.h"
#include "ZarvoTest.h"

#include <QApplication>

int main(int argc, char **argv)
{
    return zarvoTestMain(argc, argv, [] { VLBaseUIInit(); },
                         [](int &c, char **v) { return std::make_unique<QApplication>(c, v); });
}
