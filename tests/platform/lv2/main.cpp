/*
 * Hands the test runner a setup that points LV2_PATH at the test bundles before scanning them.
 */
#include "LV2TestSupport.h"
#include "VLAudioStreamLibrary.h"
#include "ZarvoTest.h"
#include "lv2/LV2Host.h"

int main(int argc, char **argv)
{
    return zarvoTestMain(argc, argv, [] {
        VLAudioStreamInit();
        LV2Test::pointLV2PathAtTestBundles({ZarvoTest::builtPath("workerBundle")});
        platform::lv2::scanNow();
    });
}
