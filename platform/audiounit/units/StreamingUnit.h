// The frame of the units that render through a RateStreamer (varispeed, time-pitch): the
// setup lock, cleanup and reset, the render, and the parameter setters that rebuild the
// backend on the setter's thread. A unit adds its Initialize and what rebuilding means.
#pragma once

#include "audiounit/AUBase.h"
#include "RateStreamer.h"

#include <cmath>
#include <mutex>

namespace platform::audiounit {

template <class Backend>
class StreamingUnit : public AUBase {
public:
    OSStatus Render(uint32_t &, const TimeStamp &, uint32_t frames) override
    {
        return m_streamer.renderOutput(*this, frames);
    }

    void Cleanup() override
    {
        std::lock_guard<std::mutex> lock(m_setup);
        m_ready = false;
        m_streamer.teardown();
    }

    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override
    {
        const OSStatus status = AUBase::Reset(scope, element);
        std::lock_guard<std::mutex> lock(m_setup);
        if (m_ready)
            m_streamer.reset();
        return status;
    }

    uint32_t Version() override { return 0x00010000; }
    // Output is aligned with input: the unit pulls ahead of its output instead.
    double GetLatency() override { return 0.0; }

    std::vector<AudioUnitParameterID> GetParameterList(AudioUnitScope scope) override
    {
        return scope == kScopeGlobal ? m_parameters.ids() : std::vector<AudioUnitParameterID>{};
    }

    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, ParameterInfo &info) override
    {
        return scope == kScopeGlobal ? m_parameters.info(id, info) : kInvalidParameterErr;
    }

    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float value,
                          uint32_t bufferOffsetFrames) override
    {
        if (scope == kScopeGlobal && m_parameters.find(id) && !std::isfinite(value))
            return kParamErr;
        const OSStatus status = AUBase::SetParameter(id, scope, element, value, bufferOffsetFrames);
        if (status == kNoErr && scope == kScopeGlobal) {
            std::lock_guard<std::mutex> lock(m_setup);
            rebuildLocked();
        }
        return status;
    }

protected:
    StreamingUnit(ComponentInstance *instance, AUParameterTable parameters)
        : AUBase(instance, 1, 1), m_parameters(parameters)
    {
        m_parameters.setDefaults(*Globals());
    }

    // Builds a backend for the present settings and publishes it, when they changed since
    // the last one and the unit is initialized. Called with m_setup held.
    virtual void rebuildLocked() = 0;

    const AUParameterTable m_parameters;
    std::mutex m_setup;   // setters, initialize, cleanup and reset
    bool m_ready = false;
    RateStreamer<Backend> m_streamer;
};

} // namespace platform::audiounit
