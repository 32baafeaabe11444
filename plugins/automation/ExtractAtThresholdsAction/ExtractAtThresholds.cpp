// The module of the ExtractAtThresholdsAction bundle.
#include "ZVBundleMappings.h"

ZV_AUTOMATION_ACTION(ExtractAtThresholds)
