#include "VLAudioFileLibrary.h"

#include "audiounit/ComponentRegistry.h"

#include "VLBase.h"
#include "VLDefaults.h"
#include "VLLabel.h"
#include "VLMetadataKeys.h"
#include "VLWaveformCache.h"
#include "VLWritingFile.h"

#include <mutex>

void VLAudioFileInit()
{
    // Test programs and plug-ins may call it again, from any thread; registering twice
    // would duplicate classes and keys.
    static std::once_flag once;
    std::call_once(once, [] {
        VLBaseInit();
        // The built-in audio units that rate, time and pitch conversion run through.
        platform::audiounit::AudioUnitInit();
        VLLabelRegisterClasses();
        VLMetadataKeys::registerAll();
        VLWaveformCache::registerDefaults(VLDefaults::standardUserDefaults());
        // A renamed written file takes its cache entry along.
        VLWritingFile::setWaveformCacheEntryMover(&VLWaveformCache::moveEntry);
    });
}
