/*
 * Starts the widget layer by running VLBaseInit(), its one step.
 */
#include "VLBaseUI.h"

#include "VLBase.h"

void VLBaseUIInit()
{
    VLBaseInit();
}
