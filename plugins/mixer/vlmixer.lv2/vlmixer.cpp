// The layer mixer as an LV2 plug-in other hosts load: mono and stereo, 2, 4 or 8 buses
// (urn:velmora:vlmixer:<mono|stereo>:<buses>). Ports, in index order: "in_<bus>_<ch>" for
// every bus and channel, "out_<ch>", "master", then "strength_<bus>" and "type_<bus>" for
// every bus from 1 (0 Add, 1 Subtract, 2 Duck, 3 Ring, truncated; anything else adds
// nothing). Bus 0 is the mix as it comes; the master gain scales the result. The inputs
// are never written (they may be shared with other plug-ins); the plug-in is
// lv2:inPlaceBroken, as it reads every input after writing the outputs.
#include "../VLMixerDSP.h"

#include <lv2/core/lv2.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr unsigned kMaxBuses = 8;
constexpr unsigned kMaxChannels = 2;

struct Mixer {
    unsigned channels = 1, buses = 2;
    const float *in[kMaxBuses][kMaxChannels] = {};
    float *out[kMaxChannels] = {};
    const float *master = nullptr;
    const float *strength[kMaxBuses] = {};
    const float *type[kMaxBuses] = {};
};

template <unsigned Channels, unsigned Buses>
LV2_Handle instantiate(const LV2_Descriptor *, double, const char *, const LV2_Feature *const *)
{
    auto *m = new (std::nothrow) Mixer;
    if (m) {
        m->channels = Channels;
        m->buses = Buses;
    }
    return m;
}

void connectPort(LV2_Handle handle, uint32_t port, void *data)
{
    auto *m = static_cast<Mixer *>(handle);
    const unsigned ins = m->channels * m->buses;
    if (port < ins) {
        m->in[port / m->channels][port % m->channels] = static_cast<const float *>(data);
        return;
    }
    port -= ins;
    if (port < m->channels) {
        m->out[port] = static_cast<float *>(data);
        return;
    }
    port -= m->channels;
    if (port == 0) {
        m->master = static_cast<const float *>(data);
        return;
    }
    const unsigned bus = 1 + (port - 1) / 2;
    if (bus < m->buses) {
        if ((port - 1) % 2 == 0)
            m->strength[bus] = static_cast<const float *>(data);
        else
            m->type[bus] = static_cast<const float *>(data);
    }
}

void run(LV2_Handle handle, uint32_t frames)
{
    auto *m = static_cast<Mixer *>(handle);
    for (unsigned c = 0; c < m->channels; ++c) {
        float *out = m->out[c];
        if (!out)
            continue;
        if (m->in[0][c])
            std::memcpy(out, m->in[0][c], frames * sizeof(float));
        else
            std::memset(out, 0, frames * sizeof(float));
        for (unsigned bus = 1; bus < m->buses; ++bus) {
            // Ports are always connected; the defaults (1, Add) stand in where one is not.
            const float gain = m->strength[bus] ? *m->strength[bus] : 1.0f;
            const int type = m->type[bus] ? VLMixerDSP::combineType(*m->type[bus]) : VLMixerDSP::kAdd;
            if (m->in[bus][c])
                VLMixerDSP::combine(type, m->in[bus][c], out, gain, frames);
        }
        VLMixerDSP::scale(out, m->master ? *m->master : 1.0f, frames);
    }
}

void cleanup(LV2_Handle handle)
{
    delete static_cast<Mixer *>(handle);
}

template <unsigned Channels, unsigned Buses>
LV2_Descriptor descriptor(const char *uri)
{
    return {uri, instantiate<Channels, Buses>, connectPort, nullptr, run, nullptr, cleanup, nullptr};
}

const LV2_Descriptor kDescriptors[] = {
    descriptor<1, 2>("urn:velmora:vlmixer:mono:2"),   descriptor<1, 4>("urn:velmora:vlmixer:mono:4"),
    descriptor<1, 8>("urn:velmora:vlmixer:mono:8"),   descriptor<2, 2>("urn:velmora:vlmixer:stereo:2"),
    descriptor<2, 4>("urn:velmora:vlmixer:stereo:4"), descriptor<2, 8>("urn:velmora:vlmixer:stereo:8"),
};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
