// The entries of the fixed units the stream engine builds its graphs from: each knows its
// component description (flags and mask 0) and offers named operations over the unit's
// parameters and properties. create() answers null, with the error of setComponent, when the
// component is not installed (the maker's fader, network plug-in and receiver are not:
// -2005). The hardware node and the file player have files of their own.
//
// Parameters are global scope, element 0 unless said; failures show the unit's alert and
// read 0.
#pragma once

#include "VLAudioUnitEntry.h"
#include "VLChannelMap.h"
#include "VLRange.h"

#include <memory>

// The matrix mixer ('aumx'/'mxmx'/'appl'): crosspoint volumes from every input channel to
// every output channel (parameter 0, element (in << 16) | out).
class VLMixerEntry : public VLAudioUnitEntry {
public:
    static std::shared_ptr<VLMixerEntry> create(VLError *error = nullptr);
    static ComponentDescription componentDescription();
    QString className() const override { return QStringLiteral("VLMixerEntry"); }

    void setVolume(float volume, uint32_t input, uint32_t output);
    void setMasterVolume(float volume);
    void setMasterVolumeOfInputChannel(float volume, uint32_t input);
    void setMasterVolumeOfOutputChannel(float volume, uint32_t output);
    void tieInputChannel(uint32_t input, uint32_t output) { setVolume(1.0f, input, output); }
    // Masters 1, every crosspoint 0.
    void clear();
    // clear, then input i to output i below the smaller channel count.
    void mapDefault();
    // A tie for every crosspoint at exactly 1.0.
    VLChannelMap channelMap();
    // clear, then the map's ties; ties beyond the channel counts are dropped.
    void setChannelMap(const VLChannelMap &map);
};

// Rate change by rate and cents ('aufc'/'vari'/'appl').
class VLVarispeedEntry : public VLAudioUnitEntry {
public:
    static std::shared_ptr<VLVarispeedEntry> create(VLError *error = nullptr);
    QString className() const override { return QStringLiteral("VLVarispeedEntry"); }
    float rate() { return valueForParameter(0); }
    void setRate(float rate) { setValue(rate, 0); }
    float cents() { return valueForParameter(1); }
    void setCents(float cents) { setValue(cents, 1); }
    // Render quality 0 to 127 as a fraction: reads value / 127, writes value x 127 truncated.
    float quality();
    void setQuality(float quality);
};

// Time and pitch change ('aufc'/'tmpt'/'appl').
class VLTimePitchEntry : public VLAudioUnitEntry {
public:
    static std::shared_ptr<VLTimePitchEntry> create(VLError *error = nullptr);
    QString className() const override { return QStringLiteral("VLTimePitchEntry"); }
    float rate() { return valueForParameter(0); }
    void setRate(float rate) { setValue(rate, 0); }
    // Whole cents: truncated toward zero when read.
    int32_t pitch();
    void setPitch(int32_t cents) { setValue(float(cents), 1); }
    float quality();
    void setQuality(float quality);
};

// Format and rate conversion: type 1 the resampler unit ('aufc'/'ZSRC'/'iZtp'), any other
// the format converter ('aufc'/'conv'/'appl').
class VLFormatterEntry : public VLAudioUnitEntry {
public:
    static std::shared_ptr<VLFormatterEntry> createWithType(uint32_t type, VLError *error = nullptr);
    QString className() const override { return QStringLiteral("VLFormatterEntry"); }
    uint32_t type() const { return m_type; }
    float quality();
    void setQuality(float quality);

private:
    uint32_t m_type = 0;
};

// Dynamics ('aufx'/'dcmp'/'appl'): parameters 0 to 6.
class VLDynamicsEntry : public VLAudioUnitEntry {
public:
    static std::shared_ptr<VLDynamicsEntry> create(VLError *error = nullptr);
    QString className() const override { return QStringLiteral("VLDynamicsEntry"); }
    float compressionThreshold() { return valueForParameter(0); }
    void setCompressionThreshold(float v) { setValue(v, 0); }
    float compressionHeadroom() { return valueForParameter(1); }
    void setCompressionHeadroom(float v) { setValue(v, 1); }
    float expansionRatio() { return valueForParameter(2); }
    void setExpansionRatio(float v) { setValue(v, 2); }
    float expansionThreshold() { return valueForParameter(3); }
    void setExpansionThreshold(float v) { setValue(v, 3); }
    float compressionAttackTime() { return valueForParameter(4); }
    void setCompressionAttackTime(float v) { setValue(v, 4); }
    float compressionReleaseTime() { return valueForParameter(5); }
    void setCompressionReleaseTime(float v) { setValue(v, 5); }
    float gain() { return valueForParameter(6); }
    void setGain(float v) { setValue(v, 6); }
};

// The layer mixer plug-in ('aumx'/'MIXR'/'Vlma'): a strength and a combine type per input bus.
class VLLayerMixerEntry : public VLAudioUnitEntry {
public:
    static std::shared_ptr<VLLayerMixerEntry> create(VLError *error = nullptr);
    static ComponentDescription componentDescription();
    QString className() const override { return QStringLiteral("VLLayerMixerEntry"); }
    void setStrength(float strength, uint32_t bus) { setValue(strength, 1, kInput, bus); }
    // 0 Add, 1 Subtract, 2 Duck, 3 Ring, sent as a float.
    void setCombineType(uint32_t type, uint32_t bus) { setValue(float(type), 2, kInput, bus); }
};

// The maker's fader ('aumx'/'FADR'/'Vlma'): one automation curve, the shape given.
class VLFaderEntry : public VLAudioUnitEntry {
public:
    // `shape`: a VLAutomationEntry state; its range becomes `range`.
    static std::shared_ptr<VLFaderEntry> createWithShape(const QVariantMap &shape, const VLRange &range,
                                                         VLError *error = nullptr);
    static ComponentDescription componentDescription();
    QString className() const override { return QStringLiteral("VLFaderEntry"); }
};

// A network receiver: type 1 the maker's plug-in "Farlink2" ('aufx'/'Frl2'/'Qdrn'), any other
// the system's ('augn'/'nrcv'/'appl').
class VLNetworkReceiverEntry : public VLAudioUnitEntry {
public:
    static std::shared_ptr<VLNetworkReceiverEntry> createForType(uint32_t type, VLError *error = nullptr);
    static ComponentDescription componentDescription(uint32_t type);
    QString className() const override { return QStringLiteral("VLNetworkReceiverEntry"); }
    // No format probe; the plug-in's input is fed silence.
    bool setup(VLError *error = nullptr) override;
};

// The fixed units' descriptions, from their type, subtype and maker codes.
platform::audiounit::ComponentDescription VLComponentDescription(uint32_t type, uint32_t subType,
                                                                 uint32_t manufacturer);
