#include "VLAudioFileLibrary.h"

#include "VLBase.h"
#include "VLLabel.h"

void VLAudioFileInit()
{
    VLBaseInit();
    VLLabelRegisterClasses();
}
