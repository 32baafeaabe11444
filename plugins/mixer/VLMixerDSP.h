// The layer mixer's combine loops, per channel: shared by the mixer unit (VLMixer) and its
// LV2 export (vlmixer.lv2), which links nothing else of ours. Plain C++, real-time safe.
//
// `in` is the bus's channel, `out` the running mix, `gain` the bus's strength. The loops
// never write `in` (an LV2 input is read-only), and each sample is evaluated in float in the
// order written here (in * gain first), so that every host gets the same bits.
#pragma once

namespace VLMixerDSP {

enum CombineType { kAdd = 0, kSubtract = 1, kDuck = 2, kRing = 3 };

// The combine type a parameter value names: truncated toward zero (-0.5 is Add, 2.9 Duck);
// -1 (nothing) beyond and for NaN.
inline int combineType(float value)
{
    if (!(value > -1.0f && value < 4.0f))
        return -1;
    return int(value);
}

// out += gain * in
inline void add(const float *in, float *out, float gain, unsigned frames)
{
    for (unsigned k = 0; k < frames; ++k)
        out[k] = in[k] * gain + out[k];
}

// where in != 0 (NaN included): out = gain * in + (1 - gain) * out
inline void duck(const float *in, float *out, float gain, unsigned frames)
{
    const float rest = 1.0f - gain;
    for (unsigned k = 0; k < frames; ++k)
        if (in[k] != 0.0f)
            out[k] = gain * in[k] + rest * out[k];
}

// out *= gain * in
inline void ring(const float *in, float *out, float gain, unsigned frames)
{
    for (unsigned k = 0; k < frames; ++k)
        out[k] *= in[k] * gain;
}

// One bus folded into the mix by its type; a type outside 0 to 3 contributes nothing.
inline void combine(int type, const float *in, float *out, float gain, unsigned frames)
{
    switch (type) {
    case kAdd: add(in, out, gain, frames); break;
    case kSubtract: add(in, out, -gain, frames); break;
    case kDuck: duck(in, out, gain, frames); break;
    case kRing: ring(in, out, gain, frames); break;
    default: break;
    }
}

inline void scale(float *samples, float gain, unsigned frames)
{
    for (unsigned k = 0; k < frames; ++k)
        samples[k] *= gain;
}

} // namespace VLMixerDSP
