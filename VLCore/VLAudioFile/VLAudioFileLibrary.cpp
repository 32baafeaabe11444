#include "VLAudioFileLibrary.h"

#include "audiounit/ComponentRegistry.h"

#include "VLBase.h"
#include "VLDefaults.h"
#include "VLLabel.h"
#include "VLMetadataKeys.h"
#include "VLWaveformCache.h"
#include "VLWritingFile.h"

void VLAudioFileInit()
{
    VLBaseInit();
    // The built-in audio units that rate, time and pitch conversion run through.
    platform::audiounit::AudioUnitInit();
    VLLabelRegisterClasses();
    VLMetadataKeys::registerAll();
    VLWaveformCache::registerDefaults(VLDefaults::standardUserDefaults());
    // A renamed written file takes its cache entry along.
    VLWritingFile::setWaveformCacheEntryMover(
        [](const QString &from, const QString &to) { VLWaveformCache::moveEntry(from, to); });
}
