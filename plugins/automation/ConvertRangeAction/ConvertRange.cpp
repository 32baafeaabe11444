// The module of the ConvertRangeAction bundle.
#include "ZVBundleMappings.h"

ZV_AUTOMATION_ACTION(ConvertRange)
