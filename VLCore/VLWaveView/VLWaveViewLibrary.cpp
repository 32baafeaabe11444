/*
 * Readies the libraries under the waveform view; concurrent callers wait until both finish.
 */
#include "VLWaveViewLibrary.h"

#include "VLAudioFileLibrary.h"
#include "VLBaseUI.h"

#include <mutex>

void VLWaveViewInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VLAudioFileInit();
        VLBaseUIInit();
    });
}
