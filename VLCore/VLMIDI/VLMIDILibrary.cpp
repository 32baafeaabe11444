/*
 * Initialises the audio file library once per process, whichever thread calls first.
 */
#include "VLMIDILibrary.h"

#include "VLAudioFileLibrary.h"

#include <mutex>

void VLMIDIInit()
{
    static std::once_flag once;
    std::call_once(once, [] { VLAudioFileInit(); });
}
