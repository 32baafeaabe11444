// VLAudioUnitEntry: the stream engine's handle on one audio unit: its identity (the 20-byte
// component description, manufacturer, name, display name), typed access to its properties
// and parameters, bypass, latency and tail, factory and user presets, the automation curves
// that drive its parameters during playback, its editor, and a state dictionary from which
// an equal entry is rebuilt. The graph side (node, connections, formats, callbacks) is at
// the end, "Stream" (VLAudioUnitEntryStream.cpp).
//
// Component data: five 32-bit words (type, subtype, manufacturer, flags, mask), written
// little-endian as the original machines did; only data of exactly 20 bytes is a component.
//
// Errors: the forms that take `VLError *error` fill it (when given) and answer a fallback;
// the forms without show the error's alert themselves (modal, on the calling thread) and
// answer the same fallback. Property values are typed (PropertyValue); an empty variant
// (std::monostate) is "nil".
//
// State dictionary (property-list values only):
//   "class" (text), "Enabled" (Boolean), "Name", "DisplayName", "Manufacturer" (texts),
//   "Component" (data, 20 bytes), "Settings" (the unit's full state), "OutputTitles" (texts;
//   only when there are titles), "Automation" (states of VLAutomationEntry; only when there
//   is automation).
//
// Presets: "<library>/<manufacturer>/<name>/<preset>.aupreset", a property list of the unit's
// full state; library 0 is $XDG_DATA_HOME/Velmora/Presets, library 1 the first folder of
// $XDG_DATA_DIRS with Velmora/Presets.
//
// Threads: the owner's thread (main for live streams, the work thread for offline ones);
// property sets take the stream's render lock, parameter sets do not. automateRange runs on
// the render thread.
#pragma once

#include "VLAutomationEntry.h"
#include "VLAudioStreamDescription.h"
#include "VLChannelLayout.h"
#include "VLError.h"
#include "audiounit/AudioUnit.h"
#include "audiounit/Graph.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;
class VLStream;
class VLAudioUnitEntry;

// The window that shows a unit's controls (built with the editor windows); the entry owns it.
class VLAudioUnitEditor {
public:
    virtual ~VLAudioUnitEditor() = default;
    virtual void show() = 0;
    virtual void close() = 0;
    // Whether the user may change the unit's bypass from the window (an action locks it
    // while it is inactive).
    virtual void setCanChangeEnabled(bool) {}
};

// The application's audio-unit menu, as data: manufacturers in title order, each with its
// units in title order. The widgets turn it into a QMenu (ui/).
struct VLAudioUnitMenuItem {
    QString title;
    QByteArray component;   // the 20-byte description of the component found
};
struct VLAudioUnitMenuGroup {
    QString manufacturer;
    std::vector<VLAudioUnitMenuItem> items;
};

class VLAudioUnitEntry : public VLAutomationTarget, public std::enable_shared_from_this<VLAudioUnitEntry> {
public:
    using OSStatus = platform::audiounit::OSStatus;
    using AudioUnit = platform::audiounit::AudioUnit;
    using AUNode = platform::audiounit::AUNode;
    using PropertyValue = platform::audiounit::PropertyValue;
    using ComponentDescription = platform::audiounit::ComponentDescription;
    static constexpr uint32_t kGlobal = platform::audiounit::kScopeGlobal;
    static constexpr uint32_t kInput = platform::audiounit::kScopeInput;
    static constexpr uint32_t kOutput = platform::audiounit::kScopeOutput;

    // An entry without a component (what the class registry makes before setState).
    VLAudioUnitEntry();
    // Closes the editor and removes the entry from its stream.
    ~VLAudioUnitEntry() override;
    VLAudioUnitEntry(const VLAudioUnitEntry &) = delete;
    VLAudioUnitEntry &operator=(const VLAudioUnitEntry &) = delete;

    // An entry for the first installed component matching `component`; null with the error
    // of setComponent when there is none.
    static std::shared_ptr<VLAudioUnitEntry> createWithComponent(const QByteArray &component,
                                                                 const QString &displayName = {},
                                                                 VLError *error = nullptr);
    // An entry of the class the state names ("class", through the class registry), restored
    // from it; null for an unknown class or a state that does not restore.
    static std::shared_ptr<VLAudioUnitEntry> entryWithState(const QVariantMap &state);
    // The name written under "class".
    virtual QString className() const { return QStringLiteral("VLAudioUnitEntry"); }

    // --- Identity --------------------------------------------------------------------------
    // Keeps the data, finds the first installed component matching it, and takes its name
    // ("Maker: Unit"; a name without ": " is all unit name). -2005 for data that is not 20
    // bytes or matches nothing; action "Building a new Audio Unit".
    bool setComponent(const QByteArray &component, const QString &displayName, VLError *error = nullptr);
    // The bound node's description as the stream reports it, else the stored data.
    QByteArray component() const;
    const QString &manufacturer() const { return m_manufacturer; }
    const QString &name() const { return m_name; }
    const QString &displayName() const { return m_displayName; }
    void setDisplayName(const QString &name) { m_displayName = name; }
    static QByteArray dataFromDescription(const ComponentDescription &description);
    // False unless `data` is exactly 20 bytes.
    static bool descriptionFromData(const QByteArray &data, ComponentDescription *description);

    VLStream *stream() const { return m_stream; }
    AUNode node() const { return m_node; }
    // Binding by the stream; unbinding (nullptr) also forgets the unit handle.
    void setStream(VLStream *stream, AUNode node);
    // The unit: the stored handle, else (bound) the node's, kept until unbound. Null when none.
    AudioUnit *audioUnit();
    // The stream closed its graph: the handle is gone (the stream calls it).
    void forgetAudioUnit();
    const void *owner() const { return m_owner; }
    // nullptr first removes the entry from its stream, keeping the old owner when that fails.
    bool setOwner(const void *owner, VLError *error = nullptr);

    // --- Properties -------------------------------------------------------------------------
    PropertyValue dataForProperty(uint32_t id, uint32_t scope, uint32_t element, VLError *error);
    PropertyValue dataForProperty(uint32_t id, uint32_t scope = kGlobal, uint32_t element = 0);
    // 0 (false) without a value of that kind.
    uint32_t unsignedIntValueForProperty(uint32_t id, uint32_t scope = kGlobal, uint32_t element = 0);
    bool boolValueForProperty(uint32_t id, uint32_t scope = kGlobal, uint32_t element = 0);
    double doubleValueForProperty(uint32_t id, uint32_t scope = kGlobal, uint32_t element = 0);
    bool isPropertyAvailable(uint32_t id, uint32_t scope = kGlobal, uint32_t element = 0);
    // An unknown property answers NO silently; another failure shows "Checking for writable
    // property".
    bool isPropertyWritable(uint32_t id, uint32_t scope = kGlobal, uint32_t element = 0);
    // Under the stream's render lock. A nil value answers YES and sets nothing. Action
    // "Applying the <property> to the <scope> scope of <display name>".
    bool setObject(const PropertyValue &value, uint32_t id, uint32_t scope, uint32_t element, VLError *error);
    bool setObject(const PropertyValue &value, uint32_t id, uint32_t scope = kGlobal, uint32_t element = 0);
    bool setUnsignedInt(uint32_t value, uint32_t id) { return setObject(value, id); }
    bool setBool(bool value, uint32_t id) { return setObject(uint32_t(value ? 1 : 0), id); }

    // --- Parameters -------------------------------------------------------------------------
    // Failures show the error and read 0.
    float valueForParameter(uint32_t id, uint32_t scope = kGlobal, uint32_t element = 0);
    void setValue(float value, uint32_t id, uint32_t scope = kGlobal, uint32_t element = 0);
    // Tells the unit's parameter listeners that every parameter changed.
    void updateParameters();

    // --- Bypass, latency, channels ------------------------------------------------------------
    // YES without a bypass property (or a unit).
    bool enabled();
    // Only when bypass is writable, the entry is in a stream and the flag differs; posts
    // "bypassChanged".
    void setEnabled(bool enabled);
    double latency();
    double tailTime();
    uint32_t supportedInputChannels(uint32_t wanted) const;
    uint32_t supportedOutputChannels(uint32_t wanted) const;
    bool supportsMonoInput() const { return m_supports.monoInput; }
    bool supportsMonoOutput() const { return m_supports.monoOutput; }
    bool supportsStereoInput() const { return m_supports.stereoInput; }
    bool supportsStereoOutput() const { return m_supports.stereoOutput; }
    bool supportsMultichannelInput() const { return m_supports.multiInput; }
    bool supportsMultichannelOutput() const { return m_supports.multiOutput; }
    bool supportsDoubleStream() const { return m_supports.doubleStream; }
    const QStringList &outputChannelTitles() const { return m_outputChannelTitles; }

    // --- Presets ----------------------------------------------------------------------------
    void setFactoryPreset(uint32_t number);
    // Applies the preset file as the unit's full state; a file that is not a property list or
    // that the unit refuses shows "The preset could not be loaded". Answers whether it applied.
    bool setUserPreset(const QString &path);
    QString currentPresetName();
    void setCurrentPresetName(const QString &name);
    // The unit's full state: the node's as the stream reports it, else the pending "Settings".
    QVariant settings() const;
    // The library folders (0 the user's, 1 for all users) and this unit's folder in one.
    static QString presetLibraryFolder(int library);
    QString presetFolder(int library) const;
    // The presets found in a library's folder for this unit, by name.
    QStringList presetNames(int library) const;

    // --- Automation (seconds) -----------------------------------------------------------------
    const std::vector<std::shared_ptr<VLAutomationEntry>> &automationEntries() const { return m_automation; }
    size_t automationEntryCount() const { return m_automation.size(); }
    std::shared_ptr<VLAutomationEntry> automationEntryAtIndex(size_t index) const;
    void addAutomationEntry(std::shared_ptr<VLAutomationEntry> entry);
    // Render thread: each curve over `range`, `offset` seconds into the slice.
    void automateRange(const VLRange &range, double offset);
    void moveAutomationToStart(double start, double end);
    void shiftAutomationBy(double delta, double from);
    void removeAutomationInRange(const VLRange &cut);
    void chokeAutomationToRange(const VLRange &range);
    // -1 without automation (and automationEnd when the largest end is 0).
    double automationStart() const;
    double automationEnd() const;
    // VLAutomationTarget: units take no ramps here, so a slice plays at the value its start has.
    void rampParameter(uint32_t parameter, uint32_t scope, uint32_t element, float startValue, float endValue,
                       double offset, double duration) override;

    // --- Editor ---------------------------------------------------------------------------------
    using EditorFactory = std::function<std::unique_ptr<VLAudioUnitEditor>(VLAudioUnitEntry &)>;
    // The editor windows install their maker; without one openEditor does nothing.
    static void setEditorFactory(EditorFactory factory);
    void openEditor();
    void closeEditor();
    // The editor is closing by itself: let it go.
    void editorWillClose();
    VLAudioUnitEditor *editor() const { return m_editor.get(); }

    // --- Pasteboard and state -------------------------------------------------------------------
    static QString pasteboardType();   // "application/x-vlaudiounit"
    // The state as an XML property list under pasteboardType().
    void copyToPasteboard(QMimeData &mime);
    // The state on the pasteboard; empty when there is none or it does not read.
    static QVariantMap stateFromPasteboard(const QMimeData &mime);
    virtual QVariantMap state();
    // Keeps the state pending (setParameters applies "Enabled" and "Settings"), takes the
    // component (or its words byte-swapped), names, titles and automation. NO, changing
    // nothing, when no installed component matches.
    virtual bool setState(const QVariantMap &state);
    const QVariantMap &pendingState() const { return m_pendingState; }

    // --- Menu -------------------------------------------------------------------------------------
    // Installed effects ('aufx') then music effects ('aumf'), by manufacturer.
    static std::vector<VLAudioUnitMenuGroup> audioUnitsMenu();

    // === Stream (VLAudioUnitEntryStream.cpp) ======================================================
    bool removeFromStream(VLError *error = nullptr);
    // With the stream's graph open: probes the formats the unit takes. Always YES.
    virtual bool setup(VLError *error = nullptr);
    // Applies the pending state ("Enabled", then "Settings"); keeps it when that fails.
    bool setParameters(VLError *error = nullptr);
    bool connectToOutputOf(VLAudioUnitEntry &entry, VLError *error = nullptr);
    bool connectToInputOf(VLAudioUnitEntry &entry, VLError *error = nullptr);
    bool connectToInputOf(VLAudioUnitEntry &entry, uint32_t bus, VLError *error = nullptr);
    bool initialize(VLError *error = nullptr);
    bool uninitialize(VLError *error = nullptr);
    // Opens an instance of the component outside any graph (the entry then owns it).
    bool open(VLError *error = nullptr);
    bool reset(VLError *error = nullptr);
    uint32_t inputBusCount();
    uint32_t outputBusCount();
    bool setInputBusCount(uint32_t count);
    bool setOutputBusCount(uint32_t count);
    // Sums over the buses; nullopt when a format cannot be read (no alert).
    std::optional<uint32_t> channelCount(bool input);
    uint32_t inputChannels() { return channelCount(true).value_or(0); }
    uint32_t outputChannels() { return channelCount(false).value_or(0); }
    std::optional<VLAudioStreamDescription> streamFormat(bool input, uint32_t bus, VLError *error);
    std::optional<VLAudioStreamDescription> streamFormat(bool input, uint32_t bus);
    std::optional<VLAudioStreamDescription> inputStreamFormat() { return streamFormat(true, 0); }
    std::optional<VLAudioStreamDescription> inputStreamFormatForBus(uint32_t bus) { return streamFormat(true, bus); }
    std::optional<VLAudioStreamDescription> outputStreamFormat() { return streamFormat(false, 0); }
    std::optional<VLAudioStreamDescription> outputStreamFormatForBus(uint32_t bus) { return streamFormat(false, bus); }
    // Rejected formats show the unit's alert. In an output stream the unit's maximum frames
    // per slice follows the device's buffer.
    void setInputStreamFormat(const VLAudioStreamDescription &format, uint32_t bus = 0);
    void setOutputStreamFormat(const VLAudioStreamDescription &format, uint32_t bus = 0);
    void setStreamFormat(const VLAudioStreamDescription &format);
    virtual void buildOutputChannelTitlesForChannelCount(uint32_t count);
    VLChannelLayout inputChannelLayout();
    VLChannelLayout outputChannelLayout();
    void setChannelLayout(const VLChannelLayout &layout, bool input);
    void setInputChannelLayout(const VLChannelLayout &layout) { setChannelLayout(layout, true); }
    void setOutputChannelLayout(const VLChannelLayout &layout) { setChannelLayout(layout, false); }
    void setChannelLayout(const VLChannelLayout &layout);
    bool setRenderCallback(platform::audiounit::AURenderCallback callback, void *userData, VLError *error = nullptr);
    bool setInputCallback(platform::audiounit::AURenderCallback callback, void *userData, VLError *error = nullptr);
    bool addRenderNotification(platform::audiounit::AURenderCallback callback, void *userData,
                               VLError *error = nullptr);
    bool removeRenderNotification(platform::audiounit::AURenderCallback callback, void *userData,
                                  VLError *error = nullptr);

protected:
    // The error of the entry's domain with the action filled; the form without `error` shows it.
    bool fail(OSStatus status, const QString &action, VLError *error);
    bool failAndShow(OSStatus status, const QString &action);
    // For subclasses that find their component by a fixed description.
    bool setComponentDescription(const ComponentDescription &description, VLError *error);
    QStringList &mutableOutputChannelTitles() { return m_outputChannelTitles; }

private:
    OSStatus applyProperty(const PropertyValue &value, uint32_t id, uint32_t scope, uint32_t element);

    QByteArray m_component;
    QString m_manufacturer;
    QString m_name;
    QString m_displayName;
    VLStream *m_stream = nullptr;
    AUNode m_node = 0;
    // Read by automateRange on the render thread; written on the owner's.
    std::atomic<AudioUnit *> m_audioUnit{nullptr};
    bool m_ownsUnit = false;   // opened by open(), outside a graph
    const void *m_owner = nullptr;
    struct Supports {
        bool monoInput = false, monoOutput = false, stereoInput = false, stereoOutput = false;
        bool multiInput = false, multiOutput = false, doubleStream = false;
    } m_supports;
    QStringList m_outputChannelTitles;
    QVariantMap m_pendingState;
    std::unique_ptr<VLAudioUnitEditor> m_editor;
    std::vector<std::shared_ptr<VLAutomationEntry>> m_automation;
};
