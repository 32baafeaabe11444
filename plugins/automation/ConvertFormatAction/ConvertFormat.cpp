// The module of the ConvertFormatAction bundle.
#include "ZVBundleMappings.h"

ZV_AUTOMATION_ACTION(ConvertFormat)
