/*
 * Prepares the stream engine for use: it runs the setup of the layers below, then registers the
 * entry classes that saved states may name.
 */
#include "VLAudioStreamLibrary.h"

#include "VLAudioDevice.h"
#include "VLAudioFileLibrary.h"
#include "VLAudioFilePlayerEntry.h"
#include "VLAudioFilePlayerUnit.h"
#include "VLFixedEntries.h"
#include "VLHardwareEntry.h"
#include "VLRegistry.h"
#include "audiohw/HardwareIOUnit.h"

#include <mutex>

namespace {

template <class T>
void registerEntry()
{
    // A temporary entry is built just to ask its class name, so the registry key is the same
    // string that state() writes under "class".
    VLClassRegistry<VLAudioUnitEntry>::registerClass<T>(T().className());
}

} // namespace

void VLAudioStreamInit()
{
    static std::once_flag once;
    // Threads that arrive during the first call wait here until it has finished.
    std::call_once(once, [] {
        VLAudioFileInit();
        platform::audiohw::AudioHWInit();
        VLAudioFilePlayerUnit::registerComponent();
        VLAudioDevice::registerDefaults();
        // States name their class under "class"; only these are made from data.
        registerEntry<VLAudioUnitEntry>();
        registerEntry<VLMixerEntry>();
        registerEntry<VLVarispeedEntry>();
        registerEntry<VLHardwareEntry>();
        registerEntry<VLLayerMixerEntry>();
        registerEntry<VLFormatterEntry>();
        registerEntry<VLFaderEntry>();
        registerEntry<VLNetworkReceiverEntry>();
        registerEntry<VLDynamicsEntry>();
        registerEntry<VLTimePitchEntry>();
        registerEntry<VLAudioFilePlayerEntry>();
    });
}
