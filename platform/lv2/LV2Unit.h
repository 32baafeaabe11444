// An LV2 plug-in as an audio-unit effect.
//
// Life: the plug-in is instantiated at Initialize at the output rate (an instance per
// channel for a plug-in with one input and one output) and freed at Cleanup; controls and
// the plug-in's own state are kept across. A failed instantiation is
// kFailedInitializationErr, its URI logged.
//
// Parameters: each control input is a global parameter whose ID is its port index;
// control outputs read the plug-in's last values and are not writable. The lv2:enabled
// port, when the plug-in has one, is the bypass; otherwise the base passes input through.
// Latency (property 12) is the latency port's value after one silent slice at Initialize.
//
// Render: copies the parameters to the ports and runs the instances, allocating nothing.
// The plug-in's worker (LV2Worker.h): offline (property 37 set, as the processing stream
// does) it runs in line, its responses delivered after the run; live, schedule_work hands
// the request to the unit's worker thread and the responses are delivered at the start of
// a later run. end_run follows each run.
//
// Class info: the base's keys plus "uri", "controls" (symbol to value) and "state" (the
// plug-in's state as lilv writes it); a state of another URI is kInvalidPropertyValueErr.
// Factory presets (24, 36): the plug-in's LV2 presets by label. Property 31: its X11 UI as
// a dictionary {"uri", "binary", "bundle"}. Property 16: a control's scale points.
//
// Threads: as every AUBase. lilv calls other than run take the shared world's lock.
#pragma once

#include "audiounit/AUBase.h"

#include <QByteArray>
#include <memory>
#include <vector>

struct LilvStateImpl;

namespace platform::lv2 {

struct PluginInfo;
class WorkerThread;

// The X11 UI record (a QVariantMap) of property 31.
constexpr audiounit::AudioUnitPropertyID kPropertyLV2UI = 31;
// A control's scale points, by value: a QVariantList of {"label", "value"} maps in a
// QVariant (element = the parameter's ID). An lv2:enumeration takes only these values
// (its ParameterInfo's unit is kParameterUnitIndexed); other ports label some of a range.
constexpr audiounit::AudioUnitPropertyID kPropertyParameterScalePoints = 16;

class LV2Unit : public audiounit::AUEffectBase {
public:
    LV2Unit(audiounit::ComponentInstance *instance, const QByteArray &uri, const QByteArray &bundle);
    ~LV2Unit() override;

    const QByteArray &uri() const { return m_uri; }
    // Null when the plug-in could not be read.
    const PluginInfo *info() const { return m_info.get(); }

    void PostConstructor() override;
    audiounit::OSStatus Initialize() override;
    void Cleanup() override;
    audiounit::OSStatus Reset(audiounit::AudioUnitScope scope, audiounit::AudioUnitElement element) override;
    audiounit::OSStatus Render(uint32_t &ioActionFlags, const audiounit::TimeStamp &timeStamp,
                               uint32_t frames) override;
    double GetLatency() override;
    std::vector<audiounit::ChannelInfo> SupportedNumChannels() override;
    std::vector<audiounit::AudioUnitParameterID> GetParameterList(audiounit::AudioUnitScope scope) override;
    audiounit::OSStatus GetParameterInfo(audiounit::AudioUnitScope scope, audiounit::AudioUnitParameterID id,
                                         audiounit::ParameterInfo &info) override;
    audiounit::OSStatus SetParameter(audiounit::AudioUnitParameterID id, audiounit::AudioUnitScope scope,
                                     audiounit::AudioUnitElement element, float value,
                                     uint32_t bufferOffsetFrames) override;
    audiounit::OSStatus GetPresets(std::vector<audiounit::Preset> &presets) const override;
    audiounit::OSStatus NewFactoryPresetSet(const audiounit::Preset &preset) override;
    audiounit::OSStatus SaveState(QVariantMap &state) override;
    audiounit::OSStatus RestoreState(const QVariant &state) override;
    audiounit::OSStatus GetPropertyInfo(audiounit::AudioUnitPropertyID id, audiounit::AudioUnitScope scope,
                                        audiounit::AudioUnitElement element, uint32_t &dataSize,
                                        bool &writable) override;
    audiounit::OSStatus GetProperty(audiounit::AudioUnitPropertyID id, audiounit::AudioUnitScope scope,
                                    audiounit::AudioUnitElement element, audiounit::PropertyValue &value) override;

    // The scale points of a control port as property 16 gives them (empty for others).
    QVariantList scalePoints(audiounit::AudioUnitParameterID id) const;

    struct Instance;

private:
    // The plug-in's own state as text, from the instances (under the world lock) or the
    // kept text when not instantiated.
    QByteArray currentStateText();
    // Applies a state text (restored into the instance, else kept for Initialize).
    bool applyStateText(const QByteArray &text);
    void restoreInstances(const LilvStateImpl *state);
    bool isControlInput(audiounit::AudioUnitParameterID id) const;
    // Joins the worker thread; the instances' work runs in line from then on.
    void stopWorker();
    void freeInstances();
    // `live`: the plug-in's work goes to the worker thread.
    void runInstances(uint32_t frames, bool live);

    QByteArray m_uri, m_bundle;
    std::shared_ptr<const PluginInfo> m_info;
    std::vector<std::unique_ptr<Instance>> m_instances;
    std::unique_ptr<WorkerThread> m_worker;   // while instances with a worker live
    std::vector<float> m_controls;               // one per port, the control ports' values
    std::vector<float> m_silence, m_scratch;     // maximum frames each
    double m_latencyFrames = 0;
    double m_rate = 44100;
    uint32_t m_sequenceURID = 0, m_chunkURID = 0;   // mapped at Initialize, not while rendering
    QByteArray m_stateText;                      // kept while not instantiated
};

} // namespace platform::lv2
