/*
 * Runs this folder's tests, passing AudioUnitInit to zarvoTestMain as a callback.
 */
#include "audiounit/ComponentRegistry.h"
#include "ZarvoTest.h"

int main(int argc, char **argv)
{
    return zarvoTestMain(argc, argv, [] { platform::audiounit::AudioUnitInit(); });
}
