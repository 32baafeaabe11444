// The module of the MakeLabelsAtTempoAction bundle.
#include "ZVBundleMappings.h"

ZV_AUTOMATION_ACTION(MakeLabelsAtTempo)
