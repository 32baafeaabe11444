#include "VLAudioFileLibrary.h"

#include "VLBase.h"

void VLAudioFileInit()
{
    VLBaseInit();
}
