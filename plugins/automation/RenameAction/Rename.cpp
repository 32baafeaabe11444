// The module of the RenameAction bundle.
#include "ZVBundleMappings.h"

ZV_AUTOMATION_ACTION(Rename)
