// VLMixer: the layer mixer, an effect unit with any number of input buses and one output bus.
//
// Bus 0 is taken as it comes, scaled by its strength; every further bus is folded into that
// running mix by its combine type; the master gain scales the result.
//
// Parameters (all floats, in the base classes' parameter store):
//   output scope, element 0, ID 0: master gain, 1.0 at construction
//   input scope, element = bus, ID 1: strength (linear, unclamped), 1.0 on bus 0, unset elsewhere
//   input scope, element = bus, ID 2: combine type, truncated toward zero: 0 Add, 1 Subtract,
//     2 Duck, 3 Ring, anything else contributes nothing; 0 on bus 0, which ignores it; unset
//     elsewhere. A further bus whose strength or type is unset fails the render with
//     kInvalidParameterErr.
//
// Every bus carries the same working format; bus 0's buffers become the output's (in place).
// A further bus with more channels than the output contributes only the channels the output
// has.
//
// Threads: Render runs on the host's render thread and neither allocates nor locks; the host
// writes parameters from any thread through the lock-free store. The class keeps no state of
// its own.
#pragma once

#include "audiounit/AUBase.h"

class VLMixer : public platform::audiounit::AUEffectBase {
public:
    using OSStatus = platform::audiounit::OSStatus;

    // Throws kInvalidElementErr (as an OSStatus) when input or output element 0 is missing.
    explicit VLMixer(platform::audiounit::ComponentInstance *instance);
    ~VLMixer() override;

    // 1.0.0 packed as major << 16 | minor << 8 | patch.
    uint32_t Version() override;
    // The whole signal path; replaces the effect base's kernels and bypass. Real-time safe.
    OSStatus Render(uint32_t &ioActionFlags, const platform::audiounit::TimeStamp &timeStamp,
                    uint32_t frames) override;
    // Only the number of input buses may change.
    bool BusCountWritable(platform::audiounit::AudioUnitScope scope) override;

    // The combine operations, per sample k < frames of one channel (`in` the bus, `out` the mix,
    // `gain` the bus strength). Real-time safe.
    // out += gain * in
    virtual void Add(float *in, float *out, float gain, unsigned frames);
    // out += -gain * in
    virtual void Subtract(float *in, float *out, float gain, unsigned frames);
    // where in != 0 (NaN included): out = gain * in + (1 - gain) * out; elsewhere out is kept
    virtual void Duck(float *in, float *out, float gain, unsigned frames);
    // in *= gain (the bus buffer itself), then out *= in
    virtual void Ring(float *in, float *out, float gain, unsigned frames);
};

// The module's component entry point: open makes a VLMixer for params->instance and stores it
// as the instance's storage; every other selector goes to the base classes' dispatcher with
// `storage`. Every failure comes back as a status (running out of memory while the mixer is
// made, kOutOfMemoryErr); no exception leaves it.
extern "C" __attribute__((visibility("default"))) platform::audiounit::OSStatus
VLMixerComponentEntry(platform::audiounit::ComponentParameters *params, void *storage);
