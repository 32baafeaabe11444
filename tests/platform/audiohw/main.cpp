/*
 * Runs the tests through the shared main function, with audio hardware initialization as its setup
 * step.
 */
#include "audiohw/HardwareIOUnit.h"
#include "ZarvoTest.h"

int main(int argc, char **argv)
{
    return zarvoTestMain(argc, argv, [] { platform::audiohw::AudioHWInit(); });
}
