// The dynamics processor ('aufx'/'dcmp'): a compressor above one threshold and a downward
// expander below another, on a level envelope linked over all channels, then a master gain.
//
// Levels are peak levels in dBFS. The envelope follows the loudest channel's peak with the
// attack time while it rises and the release time while it falls.
//   - Compression: the headroom says where 0 dBFS ends up. Levels from the compression
//     threshold T up to 0 dBFS are mapped onto T .. T + headroom, so the slope above T is
//     headroom / -T (T = -20 dB with 5 dB headroom is 4:1, a full-scale peak leaves at
//     -15 dBFS). A headroom as large as -T or larger, or T >= 0, leaves levels unchanged.
//   - Expansion: below the expansion threshold E, every dB the level falls takes the output
//     down by the expansion ratio's dB (ratio 2: 10 dB under E comes out 20 dB under E).
// No look-ahead: latency 0. The tail is the release time.
#pragma once

#include "audiounit/AUBase.h"

#include <array>

namespace platform::audiounit {

enum : AudioUnitParameterID {
    kDynamicsParamThreshold = 0,           // dB
    kDynamicsParamHeadroom = 1,            // dB
    kDynamicsParamExpansionRatio = 2,      // ratio
    kDynamicsParamExpansionThreshold = 3,  // dB
    kDynamicsParamAttackTime = 4,          // seconds
    kDynamicsParamReleaseTime = 5,         // seconds
    kDynamicsParamMasterGain = 6,          // dB
};

class DynamicsUnit : public AUEffectBase {
public:
    static constexpr uint32_t kSubType = VLFourCC("dcmp");

    explicit DynamicsUnit(ComponentInstance *instance);

    // The gain in dB for an envelope level in dB, with the parameters as given (clamped to
    // their ranges). Pure; what the envelope's level is turned into.
    struct Settings {
        double threshold = -20.0;
        double headroom = 5.0;
        double expansionRatio = 2.0;
        double expansionThreshold = -100.0;
        double masterGain = 0.0;
    };
    static double gainFor(double levelDb, const Settings &settings);

    OSStatus Initialize() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus ProcessBufferLists(uint32_t &ioActionFlags, const AudioBufferList &inBuffer, AudioBufferList &outBuffer,
                                uint32_t frames) override;
    uint32_t Version() override { return 0x00010000; }
    double GetLatency() override { return 0.0; }
    double GetTailTime() override;
    bool SupportsTail() override { return true; }
    std::vector<AudioUnitParameterID> GetParameterList(AudioUnitScope scope) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, ParameterInfo &info) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float value,
                          uint32_t bufferOffsetFrames) override;

private:
    float parameter(AudioUnitParameterID id) const;

    // What a slice's parameters give, kept while they stay the same. Render thread only.
    struct Derived {
        bool valid = false;
        std::array<float, 7> raw{};
        double rate = 0.0;
        Settings settings;
        double attack = 0.0, release = 0.0;
        float flatGain = 1.0f;
        double flatLow = 0.0, flatHigh = 0.0;
    };

    Derived m_derived;
    double m_sampleRate = 44100.0;
    double m_envelope = 0.0;   // linear peak level, render thread only
};

} // namespace platform::audiounit
