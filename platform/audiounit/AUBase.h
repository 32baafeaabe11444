// The base classes units are written on: elements per scope with their parameters,
// stream formats and buffers, input pulls, and the standard property handling
// (formats, bus counts, latency, tail, bypass, presets, class-info state, maximum
// frames per slice, render quality). A unit overrides what it does differently.
//
// Parameters: every element keeps its parameters in a lock-free store. A parameter
// that was never set reads kInvalidParameterErr; a missing element kInvalidElementErr.
// Set and read from any thread; the store allocates only when a new ID first appears
// beyond its preallocated slots (never on the render path for IDs set at construction).
//
// Formats: every bus carries the working format (32-bit float, non-interleaved); a
// unit refuses others with kFormatNotSupportedErr. Formats are writable while the unit
// is uninitialized (setting an equal format is always fine).
//
// Render: AudioUnit::render -> pre-render notifications -> RenderBus(flags, ts, bus,
// frames) (default: Render for bus 0) -> the output element's buffers are handed to
// (null data) or copied into (own data) the caller's list -> post-render notifications.
// frames above the maximum frames per slice is kTooManyFramesToProcessErr; rendering an
// uninitialized unit kUninitializedErr.
#pragma once

#include "AUParameterStore.h"
#include "AudioUnit.h"
#include "ComponentRegistry.h"
#include "RenderNotifyList.h"

#include <QVariantMap>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace platform::audiounit {

class AUBase;

class AUElement {
public:
    explicit AUElement(AUBase &owner) : m_owner(owner) {}
    virtual ~AUElement() = default;
    AUBase &owner() const { return m_owner; }

    OSStatus GetParameter(AudioUnitParameterID id, float &value) const { return m_parameters.get(id, value); }
    // The value, or 0 for an unset parameter (for units that set every parameter at construction).
    float GetParameter(AudioUnitParameterID id) const;
    void SetParameter(AudioUnitParameterID id, float value) { m_parameters.set(id, value); }
    const AUParameterStore &parameters() const { return m_parameters; }

    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

private:
    AUBase &m_owner;
    AUParameterStore m_parameters;
    QString m_name;
};

// An element that carries a stream format and a buffer list.
class AUIOElement : public AUElement {
public:
    explicit AUIOElement(AUBase &owner);
    const VLAudioStreamDescription &GetStreamFormat() const { return m_format; }
    virtual void SetStreamFormat(const VLAudioStreamDescription &format) { m_format = format; }
    uint32_t NumberChannels() const { return m_format.channels(); }

    // Allocates one buffer per channel of the maximum frames per slice (when `withMemory`)
    // or records only. Called by Initialize; never on the render thread.
    bool AllocateBuffer(uint32_t maxFrames, bool withMemory = true);
    void DeallocateBuffer();
    // Points the list at the element's own memory with `frames` frames. Real-time safe.
    AudioBufferList &PrepareBuffer(uint32_t frames);
    // Records only, null data: the upstream renderer supplies memory. Real-time safe.
    AudioBufferList &PrepareNullBuffer(uint32_t frames);
    AudioBufferList &GetBufferList() { return m_storage.list(); }
    // Makes the list point at another list's buffers (no copy). False when the element
    // has fewer buffer records than `list` has buffers.
    bool SetBufferList(const AudioBufferList &list);
    float *GetChannelData(uint32_t channel) const { return m_storage.list().channel(channel); }
    uint32_t allocatedBufferCount() const { return m_storage.recordCount(); }
    bool hasMemory() const { return m_storage.capacityFrames() > 0; }

private:
    VLAudioStreamDescription m_format;
    AudioBufferListStorage m_storage;
};

class AUInputElement : public AUIOElement {
public:
    using AUIOElement::AUIOElement;
    void SetConnection(const Connection &connection);
    void SetInputCallback(const RenderCallbackStruct &callback);
    bool HasConnection() const { return m_connection.sourceAudioUnit != nullptr; }
    bool HasCallback() const { return m_callback.inputProc != nullptr; }
    // Connected or fed by a callback.
    bool IsActive() const { return HasConnection() || HasCallback(); }
    const Connection &connection() const { return m_connection; }
    const RenderCallbackStruct &callback() const { return m_callback; }

    // Renders the upstream unit (or calls the callback) for `frames` frames into this
    // element's buffer list (the upstream's memory when the element has none of its
    // own). kNoConnectionErr when neither is set. Real-time safe.
    OSStatus PullInput(uint32_t &ioActionFlags, const TimeStamp &timeStamp, AudioUnitElement bus, uint32_t frames);
    // The same into the caller's buffers (which this element's list does not see): a unit
    // that would only copy its input to its output pulls straight into the output.
    OSStatus PullInputInto(uint32_t &ioActionFlags, const TimeStamp &timeStamp, AudioUnitElement bus,
                           uint32_t frames, AudioBufferList &into);

private:
    Connection m_connection;
    RenderCallbackStruct m_callback;
};

using AUOutputElement = AUIOElement;

class AUScope {
public:
    uint32_t GetNumberOfElements() const { return uint32_t(m_elements.size()); }
    AUElement *GetElement(uint32_t i) const { return i < m_elements.size() ? m_elements[i].get() : nullptr; }
    std::vector<std::unique_ptr<AUElement>> &elements() { return m_elements; }

private:
    std::vector<std::unique_ptr<AUElement>> m_elements;
};

// A unit's global parameters described once: their list, info and defaults, and the
// clamping of a value into range come from one table.
struct AUParameterDefinition {
    AudioUnitParameterID id;
    const char *name;
    ParameterUnit unit;
    float minValue;
    float maxValue;
    float defaultValue;
};

class AUParameterTable {
public:
    constexpr AUParameterTable(const AUParameterDefinition *definitions, size_t count)
        : m_definitions(definitions), m_count(count)
    {
    }
    template <size_t N>
    constexpr AUParameterTable(const std::array<AUParameterDefinition, N> &definitions)
        : m_definitions(definitions.data()), m_count(N)
    {
    }
    // Null for an ID the table does not have.
    const AUParameterDefinition *find(AudioUnitParameterID id) const;
    std::vector<AudioUnitParameterID> ids() const;
    // kInvalidParameterErr for an ID the table does not have.
    OSStatus info(AudioUnitParameterID id, ParameterInfo &info) const;
    void setDefaults(AUElement &element) const;
    // The value clamped into the parameter's range; a non-finite one gives the default.
    float clamped(AudioUnitParameterID id, float value) const;

private:
    const AUParameterDefinition *m_definitions;
    size_t m_count;
};

class AUBase : public AudioUnit {
public:
    // The default maximum frames per slice.
    static constexpr uint32_t kDefaultMaxFramesPerSlice = 4096;

    ~AUBase() override;

    // Runs once after construction, before anything else (the entry point calls it);
    // a subclass that overrides it calls the base first. The elements already exist:
    // the constructor makes them, with the default format (44100 Hz, 2 channels).
    virtual void PostConstructor() {}

    // --- What a unit overrides ---
    virtual OSStatus Initialize() { return kNoErr; }
    virtual void Cleanup() {}
    virtual OSStatus Reset(AudioUnitScope scope, AudioUnitElement element);
    // Renders output bus 0 into output element 0's buffer list (prepared with its own
    // memory before the call). The default answers kNoErr with silence.
    virtual OSStatus Render(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames);
    virtual OSStatus RenderBus(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t bus, uint32_t frames);
    virtual bool BusCountWritable(AudioUnitScope) { return false; }
    virtual OSStatus SetBusCount(AudioUnitScope scope, uint32_t count);
    virtual uint32_t Version() { return 0; }
    virtual double GetLatency() { return 0.0; }
    virtual double GetTailTime() { return 0.0; }
    virtual bool SupportsTail() { return false; }
    virtual std::vector<ChannelInfo> SupportedNumChannels() { return {}; }   // empty: any, input = output
    virtual bool ValidFormat(AudioUnitScope scope, AudioUnitElement element, const VLAudioStreamDescription &format);
    virtual bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element);
    virtual OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                        const VLAudioStreamDescription &previous, const VLAudioStreamDescription &format);
    virtual std::vector<AudioUnitParameterID> GetParameterList(AudioUnitScope scope);
    virtual OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, ParameterInfo &info);
    virtual OSStatus GetPresets(std::vector<Preset> &presets) const;
    virtual OSStatus NewFactoryPresetSet(const Preset &preset);
    // The class-info state: a property-list dictionary with "type", "subtype",
    // "manufacturer", "version", "name" (the present preset) and "parameters" (array of
    // {"scope","element","id","value"}). Restoring refuses another unit's state with
    // kInvalidPropertyValueErr.
    virtual OSStatus SaveState(QVariantMap &state);
    virtual OSStatus RestoreState(const QVariant &state);
    // Properties beyond the standard ones: the base answers kInvalidPropertyErr.
    virtual OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     uint32_t &dataSize, bool &writable);
    virtual OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 PropertyValue &value);
    virtual OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const PropertyValue &value);
    // Parameter access through the elements; a unit with parameters elsewhere (the
    // matrix mixer's crosspoints) overrides both.
    virtual OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  float &value);
    virtual OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  float value, uint32_t bufferOffsetFrames);
    // --- Helpers for units ---
    AUElement *Globals() const { return m_global.GetElement(0); }
    AUScope &GetScope(AudioUnitScope scope);   // global, input or output (others: global)
    AUElement *GetElement(AudioUnitScope scope, AudioUnitElement element);
    AUInputElement *GetInput(AudioUnitElement bus);
    AUOutputElement *GetOutput(AudioUnitElement bus);
    uint32_t GetMaxFramesPerSlice() const { return m_maxFramesPerSlice; }
    uint32_t GetRenderQuality() const { return m_renderQuality.load(std::memory_order_relaxed); }
    // Output bus 0's rate.
    double GetSampleRate();
    bool IsInitialized() const { return m_initialized; }
    bool IsBypassed() const { return m_bypass.load(std::memory_order_relaxed); }
    // Whether the host said it renders offline (property 37).
    bool IsOfflineRender() const { return m_offlineRender; }
    // Pulls input bus `bus` (see AUInputElement::PullInput).
    OSStatus PullInput(AudioUnitElement bus, uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames);

    // --- AudioUnit (the host's side), implemented here ---
    OSStatus initialize() final;
    OSStatus uninitialize() final;
    bool isInitialized() const final { return m_initialized; }
    OSStatus reset(AudioUnitScope scope, AudioUnitElement element) final;
    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             uint32_t *dataSize, bool *writable) final;
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         PropertyValue &value) final;
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const PropertyValue &value) final;
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          float &value) final;
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float value,
                          uint32_t bufferOffsetFrames) final;
    OSStatus render(uint32_t *ioActionFlags, const TimeStamp &timeStamp, uint32_t outputBus, uint32_t frames,
                    AudioBufferList &ioData) final;
    OSStatus addRenderNotify(AURenderCallback proc, void *refCon) final;
    OSStatus removeRenderNotify(AURenderCallback proc, void *refCon) final;

    // The entry point's work for every selector but open: close deletes the unit,
    // version answers Version(). Units' own entry points forward to it.
    static OSStatus ComponentEntryDispatch(ComponentParameters *params, AUBase *unit);

protected:
    AUBase(ComponentInstance *instance, uint32_t numInputElements, uint32_t numOutputElements);
    // Whether the unit has a bypass property (effects).
    virtual bool HasBypass() const { return false; }

private:
    // The standard properties, one row each (AUBaseProperties.cpp). Null for an ID that is
    // not one of them.
    struct StandardProperty;
    static const StandardProperty *standardProperty(AudioUnitPropertyID id);
    OSStatus standardPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                  uint32_t &dataSize, bool &writable);
    OSStatus getStandardProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 PropertyValue &value);
    OSStatus setStandardProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const PropertyValue &value);
    OSStatus setStreamFormat(AudioUnitScope scope, AudioUnitElement element, const VLAudioStreamDescription &format);
    OSStatus setPresentPreset(const Preset &preset);
    // Whether one of SupportedNumChannels() admits `channels` on the scope's side (any when
    // the unit names none).
    bool admitsChannels(AudioUnitScope scope, uint32_t channels);
    OSStatus checkChannelConfiguration();
    bool allocateBuffers();
    void deallocateBuffers();
    static bool validScope(AudioUnitScope scope)
    {
        return scope == kScopeGlobal || scope == kScopeInput || scope == kScopeOutput;
    }

    RenderNotifyList m_notifications;
    AUScope m_global, m_inputs, m_outputs;
    uint32_t m_maxFramesPerSlice = kDefaultMaxFramesPerSlice;
    std::atomic<uint32_t> m_renderQuality{127};
    std::atomic<bool> m_bypass{false};
    bool m_initialized = false;
    bool m_offlineRender = false;
    Preset m_presentPreset{-1, QStringLiteral("Untitled")};
    std::atomic<int32_t> m_lastRenderError{0};
};

// An effect: one input and one output bus of equal channel counts, with bypass. The
// default Render pulls input 0 and calls ProcessBufferLists (in place when the unit was
// made so); bypassed, it passes the input through.
class AUEffectBase : public AUBase {
public:
    AUEffectBase(ComponentInstance *instance, bool inProcessesInPlace = true);
    OSStatus Render(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames) override;
    // The default copies input to output.
    virtual OSStatus ProcessBufferLists(uint32_t &ioActionFlags, const AudioBufferList &inBuffer,
                                        AudioBufferList &outBuffer, uint32_t frames);
    // The in-place property (29, global, uint32_t), one of the standard properties of an effect.
    bool ProcessesInPlace() const { return m_inPlace; }
    void SetProcessesInPlace(bool inPlace) { m_inPlace = inPlace; }

protected:
    bool HasBypass() const override { return true; }

private:
    bool m_inPlace;
};

// The usual entry point of a unit class T (constructor T(ComponentInstance *)): open
// makes T, runs PostConstructor and stores it; the rest goes to ComponentEntryDispatch.
// No exception leaves it: running out of memory anywhere in the construction (the base
// classes' too) answers kOutOfMemoryErr, a thrown status that status (statusOfCall).
template <class T>
OSStatus AUComponentEntry(ComponentParameters *params, void *storage) noexcept
{
    return statusOfCall([&]() -> OSStatus {
        if (!params)
            return kParamErr;
        if (params->what == kComponentOpenSelect) {
            std::unique_ptr<T> unit(new T(params->instance));
            unit->PostConstructor();
            setComponentInstanceStorage(params->instance, static_cast<AudioUnit *>(unit.release()));
            return kNoErr;
        }
        return AUBase::ComponentEntryDispatch(params, static_cast<AUBase *>(static_cast<AudioUnit *>(storage)));
    });
}

} // namespace platform::audiounit
