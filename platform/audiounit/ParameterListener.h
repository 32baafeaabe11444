// Parameter listeners: who wants to hear that a unit's parameters changed (editors,
// automation views). Notifications are delivered synchronously on the notifying thread.
#pragma once

#include "AudioUnitTypes.h"

#include <cstdint>

namespace platform::audiounit {

class AudioUnit;

// Any parameter of the unit (one notification for "all of them changed").
constexpr AudioUnitParameterID kAnyParameter = 0xFFFFFFFFu;

using ParameterListenerProc = void (*)(void *refCon, AudioUnit *unit, AudioUnitParameterID id,
                                       AudioUnitScope scope, AudioUnitElement element, float value);

class ParameterListeners {
public:
    // Listens to one unit (or every unit with a null unit). Adding the same triple twice
    // is one listener.
    static void add(ParameterListenerProc proc, void *refCon, AudioUnit *unit);
    static void remove(ParameterListenerProc proc, void *refCon, AudioUnit *unit);
    // Sets the parameter and tells the unit's listeners.
    static OSStatus set(AudioUnit &unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        float value);
    // Tells the unit's listeners; kAnyParameter means all parameters (value 0).
    static void notify(AudioUnit &unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element);
    // Drops every listener of `unit` (the registry calls it when the unit closes, so a
    // later unit at the same address hears nothing meant for the old one).
    static void forget(AudioUnit *unit);
};

} // namespace platform::audiounit
