// The module of the SetPropertyAction bundle.
#include "ZVBundleMappings.h"

ZV_AUTOMATION_ACTION(ZVBundlePropertyAction)
