// The matrix mixer ('aumx'/'mxmx'): any number of input and output buses, each with its
// own channel count. Input channels are numbered across the input buses in order, output
// channels likewise, and every output channel is
//   out[j] = master x outputMaster[j] x sum over i of (inputMaster[i] x crosspoint[i][j] x in[i]).
//
// Parameter 0 in global scope carries every volume, by element:
//   (in << 16) | out    crosspoint (default 0; negative volumes invert)
//   (in << 16) | 0xFFFF input channel master (default 1)
//   0xFFFF0000 | out    output channel master (default 1)
//   0xFFFFFFFF          master (default 1)
// An element naming a channel that does not exist answers kInvalidElementErr.
//
// Rendering any output bus mixes all of them once per time stamp; the other buses then
// hand out what that mix made. Inputs without a connection or callback are silent.
//
// Threads: volumes may be set from any thread while it renders (a lock-free store).
#pragma once

#include "audiounit/AUBase.h"

#include <atomic>
#include <vector>

namespace platform::audiounit {

enum : AudioUnitParameterID {
    kMatrixMixerParamVolume = 0,
};

constexpr AudioUnitElement kMatrixMasterElement = 0xFFFFFFFFu;

class MatrixMixerUnit : public AUBase {
public:
    static constexpr uint32_t kSubType = VLFourCC("mxmx");

    explicit MatrixMixerUnit(ComponentInstance *instance);
    ~MatrixMixerUnit() override;

    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus RenderBus(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t bus, uint32_t frames) override;
    uint32_t Version() override { return 0x00010000; }
    bool BusCountWritable(AudioUnitScope scope) override { return scope == kScopeInput || scope == kScopeOutput; }
    OSStatus SetBusCount(AudioUnitScope scope, uint32_t count) override;
    std::vector<ChannelInfo> SupportedNumChannels() override { return {ChannelInfo{-2, -2}}; }
    OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element, const VLAudioStreamDescription &previous,
                                const VLAudioStreamDescription &format) override;
    std::vector<AudioUnitParameterID> GetParameterList(AudioUnitScope scope) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, ParameterInfo &info) override;
    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          float &value) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float value,
                          uint32_t bufferOffsetFrames) override;
    OSStatus SaveState(QVariantMap &state) override;
    OSStatus RestoreState(const QVariant &state) override;

    // Channels over all input (output) buses.
    uint32_t inputChannelCount() const { return m_inputChannels.load(std::memory_order_relaxed); }
    uint32_t outputChannelCount() const { return m_outputChannels.load(std::memory_order_relaxed); }

private:
    // kNoErr when `element` names channels that exist; its default volume in `fallback`.
    OSStatus checkElement(AudioUnitElement element, float &fallback) const;
    float volume(AudioUnitElement element, float fallback) const;
    void countChannels();
    // Channel numbering and render buffers for the present buses.
    OSStatus layOut();
    OSStatus mix(const TimeStamp &timeStamp, uint32_t frames);
    void updateGains();

    AUParameterStore m_volumes;   // by element
    // Bumped after every volume change; the render thread rebuilds its gains when it moved.
    std::atomic<uint64_t> m_volumesChanged{1};
    std::atomic<uint32_t> m_inputChannels{0};
    std::atomic<uint32_t> m_outputChannels{0};

    // Set up by Initialize for the render thread.
    std::vector<uint32_t> m_inputFirst;    // first channel number of each input bus
    std::vector<uint32_t> m_outputFirst;   // ... of each output bus
    uint32_t m_outputCount = 0;            // output channels laid out
    std::vector<float> m_gains;            // inputMaster x crosspoint, [in x outputs + out]
    std::vector<float> m_outputGains;      // master x outputMaster, per output channel
    uint64_t m_gainsFrom = 0;              // the m_volumesChanged the gains were made from
    std::vector<const float *> m_inputData;
    bool m_mixed = false;
    TimeStamp m_mixedStamp;
    uint32_t m_mixedFrames = 0;
};

} // namespace platform::audiounit
