// The host's side of an audio unit: what a graph, a stream or an entry calls.
//
// Life: a unit comes from ComponentRegistry::openInstance (or a graph node) and goes
// back through ComponentRegistry::closeInstance; it is uninitialized at first.
// Properties and parameters are addressed by (ID, scope, element). Every call answers
// a status (kNoErr on success).
//
// Render: render(flags, timeStamp, outputBus, frames, ioData) fills ioData with
// `frames` frames of the output bus. Buffers with null data get the unit's own memory.
// Render notifications run before (flags with kRenderPreRender) and after (with
// kRenderPostRender, plus kRenderPostRenderError on failure) every render; the
// post-render notifications run also when the render fails.
//
// Threads: render runs on one render thread at a time; the host keeps property
// changes, resets and bus-count changes out of a running render (its render lock).
// Parameters may be set from any thread at any time.
#pragma once

#include "AudioUnitTypes.h"

namespace platform::audiounit {

class ComponentInstance;

class AudioUnit {
public:
    virtual ~AudioUnit() = default;
    AudioUnit(const AudioUnit &) = delete;
    AudioUnit &operator=(const AudioUnit &) = delete;

    // The instance the unit was opened as (its description, name, storage).
    ComponentInstance *componentInstance() const { return m_instance; }
    const ComponentDescription &description() const;

    virtual OSStatus initialize() = 0;
    virtual OSStatus uninitialize() = 0;
    virtual bool isInitialized() const = 0;
    virtual OSStatus reset(AudioUnitScope scope, AudioUnitElement element) = 0;

    // kInvalidPropertyErr for a property the unit does not have at that address.
    virtual OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     uint32_t *dataSize, bool *writable) = 0;
    virtual OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 PropertyValue &value) = 0;
    // A value of the wrong alternative is kInvalidPropertyValueErr.
    virtual OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const PropertyValue &value) = 0;

    // kInvalidElementErr for a missing element, kInvalidParameterErr for a parameter
    // that was never set.
    virtual OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  float &value) = 0;
    virtual OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  float value, uint32_t bufferOffsetFrames = 0) = 0;

    virtual OSStatus render(uint32_t *ioActionFlags, const TimeStamp &timeStamp, uint32_t outputBus,
                            uint32_t frames, AudioBufferList &ioData) = 0;

    // At most kMaxRenderNotifications at once; adding the same pair twice is one entry.
    // Safe to call while another thread renders.
    virtual OSStatus addRenderNotify(AURenderCallback proc, void *refCon) = 0;
    virtual OSStatus removeRenderNotify(AURenderCallback proc, void *refCon) = 0;
    static constexpr int kMaxRenderNotifications = 16;

    // Output units only (type 'auou'): start and stop pulling the unit's input.
    virtual OSStatus start() { return kInvalidPropertyErr; }
    virtual OSStatus stop() { return kInvalidPropertyErr; }

protected:
    explicit AudioUnit(ComponentInstance *instance) : m_instance(instance) {}

private:
    ComponentInstance *m_instance;
};

// Convenience for typed property reads: kInvalidPropertyValueErr when the unit
// answered another alternative.
template <typename T>
OSStatus getPropertyAs(AudioUnit &unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       T &out)
{
    PropertyValue v;
    const OSStatus status = unit.getProperty(id, scope, element, v);
    if (status != kNoErr)
        return status;
    if (const T *p = std::get_if<T>(&v)) {
        out = *p;
        return kNoErr;
    }
    return kInvalidPropertyValueErr;
}

} // namespace platform::audiounit
