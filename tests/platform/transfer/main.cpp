#include "ZarvoTest.h"
#include "transfer/Transfer.h"

int main(int argc, char **argv)
{
    return zarvoTestMain(argc, argv, [] { platform::transfer::globalInit(); });
}
