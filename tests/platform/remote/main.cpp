/*
 * Starts the test program by passing the command line to zarvoTestMain and returning its result as
 * the exit status.
 */
#include "ZarvoTest.h"

int main(int argc, char **argv)
{
    return zarvoTestMain(argc, argv, {});
}
