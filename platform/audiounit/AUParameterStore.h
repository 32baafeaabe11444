// The parameters of one unit element, readable and writable from any thread without a lock.
//
// A parameter that was never set reads kInvalidParameterErr. Values change atomically; a
// reader sees either the old or the new value. Writing an ID for the first time publishes a
// new slot: it allocates only when the preallocated slots are used up, so IDs a unit sets at
// construction never allocate on the render thread.
#pragma once

#include "AudioUnitTypes.h"

#include <memory>
#include <vector>

namespace platform::audiounit {

class AUParameterStore {
public:
    explicit AUParameterStore(uint32_t preallocated = 64);
    ~AUParameterStore();
    AUParameterStore(const AUParameterStore &) = delete;
    AUParameterStore &operator=(const AUParameterStore &) = delete;

    // kInvalidParameterErr when the parameter was never set. Real-time safe.
    OSStatus get(AudioUnitParameterID id, float &value) const;
    // Real-time safe for an ID that already has a value.
    void set(AudioUnitParameterID id, float value);
    bool has(AudioUnitParameterID id) const;
    // The IDs that have a value, in the order they were first set. Allocates.
    std::vector<AudioUnitParameterID> ids() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace platform::audiounit
