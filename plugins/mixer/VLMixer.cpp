#include "VLMixer.h"

#include "VLMixerDSP.h"

#include <algorithm>
#include <cstring>

using namespace platform::audiounit;

namespace {

enum : AudioUnitParameterID {
    kMasterGain = 0,   // output scope, element 0
    kStrength = 1,     // input scope, element = bus
    kCombineType = 2,  // input scope, element = bus
};

using namespace VLMixerDSP;

// Samples of `buffer` a pass over `frames` frames may touch: a buffer shorter than the slice
// (or without data) is never run past its end.
unsigned samplesIn(const AudioBuffer &buffer, uint32_t frames)
{
    if (!buffer.data)
        return 0;
    const uint32_t held = buffer.dataByteSize / uint32_t(sizeof(float));
    return held < frames ? held : frames;
}

void scale(const AudioBufferList &list, float gain, uint32_t frames)
{
    if (gain == 1.0f)   // x * 1 is x: the usual strength and master gain cost nothing
        return;
    for (uint32_t j = 0; j < list.numberBuffers; ++j) {
        float *samples = static_cast<float *>(list.buffers[j].data);
        const unsigned n = samplesIn(list.buffers[j], frames);
        for (unsigned k = 0; k < n; ++k)
            samples[k] *= gain;
    }
}

void zero(const AudioBufferList &list)
{
    for (uint32_t j = 0; j < list.numberBuffers; ++j) {
        if (list.buffers[j].data)
            std::memset(list.buffers[j].data, 0, list.buffers[j].dataByteSize);
    }
}

// Set up: records exist and every one points at memory.
bool isSetUp(const AudioBufferList &list)
{
    if (!list.buffers)
        return false;
    for (uint32_t j = 0; j < list.numberBuffers; ++j) {
        if (!list.buffers[j].data && list.buffers[j].dataByteSize > 0)
            return false;
    }
    return true;
}

// Truncation toward zero without the undefined float-to-int conversion of NaN or huge values:
// anything outside (-1, 4) is no known type.
} // namespace

VLMixer::VLMixer(ComponentInstance *instance) : AUEffectBase(instance, true)
{
    AUElement *output = GetElement(kScopeOutput, 0);
    AUElement *input = GetElement(kScopeInput, 0);
    if (!output || !input)
        throw OSStatus(kInvalidElementErr);
    output->SetParameter(kMasterGain, 1.0f);
    input->SetParameter(kStrength, 1.0f);
    input->SetParameter(kCombineType, 0.0f);
}

VLMixer::~VLMixer() = default;

uint32_t VLMixer::Version()
{
    return 0x00010000;
}

bool VLMixer::BusCountWritable(AudioUnitScope scope)
{
    return scope == kScopeInput;
}

OSStatus VLMixer::Render(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames)
{
    AUOutputElement *output = GetOutput(0);
    if (!output)
        return kInvalidElementErr;
    if (!isSetUp(output->GetBufferList()))
        return kUnspecifiedErr;

    AUInputElement *first = GetInput(0);
    if (!first) {
        zero(output->GetBufferList());
        return kInvalidElementErr;
    }
    if (!first->IsActive()) {
        zero(output->GetBufferList());
        ioActionFlags |= kRenderOutputIsSilence;
        return kNoConnectionErr;
    }

    float master = 0.0f;
    OSStatus status = output->GetParameter(kMasterGain, master);
    if (status != kNoErr) {
        zero(output->GetBufferList());
        return status;
    }

    // Each pull gets the caller's flags afresh: a silence flag one bus reports says nothing
    // about the mix.
    const uint32_t callerFlags = ioActionFlags;
    uint32_t pullFlags = callerFlags;
    status = first->PullInput(pullFlags, timeStamp, 0, frames);
    if (status != kNoErr) {
        zero(output->GetBufferList());
        return status;
    }

    // In place: bus 0's buffers carry the mix from here on.
    if (!output->SetBufferList(first->GetBufferList()))
        return kUnspecifiedErr;
    AudioBufferList &mix = output->GetBufferList();
    float strength = 0.0f;
    status = first->GetParameter(kStrength, strength);
    if (status != kNoErr)
        return status;
    scale(mix, strength, frames);

    OSStatus pullStatus = kNoErr;
    const uint32_t buses = GetScope(kScopeInput).GetNumberOfElements();
    for (uint32_t bus = 1; bus < buses; ++bus) {
        AUInputElement *input = GetInput(bus);
        if (!input)
            return kInvalidElementErr;
        if (!input->IsActive())
            continue;
        pullFlags = callerFlags;
        pullStatus = input->PullInput(pullFlags, timeStamp, bus, frames);
        if (pullStatus != kNoErr)
            break;   // later buses are not pulled; the master gain still applies

        float gain = 0.0f, typeValue = 0.0f;
        if ((status = input->GetParameter(kStrength, gain)) != kNoErr)
            return status;
        if ((status = input->GetParameter(kCombineType, typeValue)) != kNoErr)
            return status;
        const int type = VLMixerDSP::combineType(typeValue);

        const AudioBufferList &source = input->GetBufferList();
        // A bus wider than the output adds only the channels the output has.
        const uint32_t channels = source.numberBuffers < mix.numberBuffers ? source.numberBuffers
                                                                           : mix.numberBuffers;
        for (uint32_t j = 0; j < channels; ++j) {
            float *in = static_cast<float *>(source.buffers[j].data);
            float *out = static_cast<float *>(mix.buffers[j].data);
            const unsigned n = std::min(samplesIn(source.buffers[j], frames), samplesIn(mix.buffers[j], frames));
            switch (type) {
            case kAdd: Add(in, out, gain, n); break;
            case kSubtract: Subtract(in, out, gain, n); break;
            case kDuck: Duck(in, out, gain, n); break;
            case kRing: Ring(in, out, gain, n); break;
            default: break;
            }
        }
    }

    scale(mix, master, frames);
    return pullStatus;
}

void VLMixer::Add(float *in, float *out, float gain, unsigned frames)
{
    VLMixerDSP::add(in, out, gain, frames);
}

void VLMixer::Subtract(float *in, float *out, float gain, unsigned frames)
{
    VLMixerDSP::add(in, out, -gain, frames);
}

void VLMixer::Duck(float *in, float *out, float gain, unsigned frames)
{
    // `!= 0` is true for NaN: a NaN in the bus takes over the mix like any other sample.
    VLMixerDSP::duck(in, out, gain, frames);
}

void VLMixer::Ring(float *in, float *out, float gain, unsigned frames)
{
    for (unsigned k = 0; k < frames; ++k)
        in[k] *= gain;
    for (unsigned k = 0; k < frames; ++k)
        out[k] *= in[k];
}

extern "C" OSStatus VLMixerComponentEntry(ComponentParameters *params, void *storage)
{
    return AUComponentEntry<VLMixer>(params, storage);
}
