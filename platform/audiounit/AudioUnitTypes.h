// The audio-unit core: plain types shared by hosts, units and the graph.
//
// Numbers (status codes, property IDs, scopes, render flags) are the ones stored
// states, workflow instructions and error tables use; keep them as they are.
#pragma once

#include "VLAudioStreamDescription.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <variant>
#include <vector>

namespace platform::audiounit {

using OSStatus = int32_t;
using AudioUnitPropertyID = uint32_t;
using AudioUnitParameterID = uint32_t;
using AudioUnitElement = uint32_t;

enum AudioUnitScope : uint32_t {
    kScopeGlobal = 0,
    kScopeInput = 1,
    kScopeOutput = 2,
    kScopeGroup = 3,
    kScopePart = 4,
};

// Status codes.
enum : OSStatus {
    kNoErr = 0,
    kUnspecifiedErr = -1,
    kOutOfMemoryErr = -108,
    kParamErr = -50,
    kComponentNotFoundErr = -2005,
    kInvalidPropertyErr = -10879,
    kInvalidParameterErr = -10878,
    kInvalidElementErr = -10877,
    kNoConnectionErr = -10876,
    kFailedInitializationErr = -10875,
    kTooManyFramesToProcessErr = -10874,
    kFormatNotSupportedErr = -10868,
    kUninitializedErr = -10867,
    kInvalidScopeErr = -10866,
    kPropertyNotWritableErr = -10865,
    kCannotDoInCurrentContextErr = -10863,
    kInvalidPropertyValueErr = -10851,
    kPropertyNotInUseErr = -10850,
    kInitializedErr = -10849,
    kInvalidOfflineRenderErr = -10848,
    kUnauthorizedErr = -10847,
    // Graph service.
    kGraphNodeNotFoundErr = -10860,
    kGraphInvalidConnectionErr = -10861,
    kGraphOutputNodeErr = -10862,
    kGraphCannotDoInCurrentContextErr = -10863,
    kGraphInvalidAudioUnitErr = -10864,
};

// Property IDs.
enum : AudioUnitPropertyID {
    kPropertyClassInfo = 0,              // QVariant (a property-list dictionary): the unit's full state
    kPropertyMakeConnection = 1,         // Connection (input scope, element = destination bus)
    kPropertySampleRate = 2,             // double
    kPropertyCPULoad = 6,                // double (output units, read-only): share of a cycle spent rendering
    kPropertyParameterList = 3,          // std::vector<uint32_t>
    kPropertyParameterInfo = 4,          // ParameterInfo (element = parameter ID)
    kPropertyStreamFormat = 8,           // VLAudioStreamDescription
    kPropertyElementCount = 11,          // uint32_t (bus count of the scope)
    kPropertyLatency = 12,               // double, seconds
    kPropertySupportedNumChannels = 13,  // std::vector<ChannelInfo>
    kPropertyMaximumFramesPerSlice = 14, // uint32_t
    kPropertyChannelLayout = 19,         // ChannelLayout
    kPropertyTailTime = 20,              // double, seconds
    kPropertyBypassEffect = 21,          // uint32_t (0 or 1)
    kPropertyLastRenderError = 22,       // uint32_t (the status as 32 bits)
    kPropertySetRenderCallback = 23,     // RenderCallbackStruct (input scope, element = bus)
    kPropertyFactoryPresets = 24,        // std::vector<Preset>
    kPropertyRenderQuality = 26,         // uint32_t, 0 to 127
    kPropertyInPlaceProcessing = 29,     // uint32_t
    kPropertyElementName = 30,           // QString
    kPropertyPresentPreset = 36,         // Preset
    kPropertyOfflineRender = 37,         // uint32_t
    kPropertyCurrentDevice = 2000,       // uint32_t (output units)
    kPropertyIsRunning = 2001,           // uint32_t (output units)
    kPropertyChannelMap = 2002,          // std::vector<int32_t>
    kPropertyEnableIO = 2003,            // uint32_t (output units: input scope 1, output scope 0)
    kPropertySetInputCallback = 2005,    // RenderCallbackStruct (output units)
    // The file player's (generators): files by ID, a region of one, priming, start, position.
    kPropertyScheduleStartTimeStamp = 3301, // TimeStamp (sample time -1: at once)
    kPropertyCurrentPlayTime = 3302,        // TimeStamp (read-only): output frames since the start
    kPropertyScheduledFileIDs = 3310,       // std::vector<uint32_t>
    kPropertyScheduledFileRegion = 3311,    // ScheduledAudioFileRegion
    kPropertyScheduledFilePrime = 3312,     // uint32_t (frames to load ahead; 0: the default)
};

// Render action flags.
enum : uint32_t {
    kRenderPreRender = 1u << 2,
    kRenderPostRender = 1u << 3,
    kRenderOutputIsSilence = 1u << 4,
    kRenderPostRenderError = 1u << 8,
};

// Time stamp flags.
enum : uint32_t {
    kTimeStampSampleTimeValid = 1u << 0,
    kTimeStampHostTimeValid = 1u << 1,
    kTimeStampRateScalarValid = 1u << 2,
};

struct TimeStamp {
    double sampleTime = 0.0;
    uint64_t hostTime = 0;
    double rateScalar = 0.0;
    uint64_t wordClockTime = 0;
    uint32_t flags = 0;
};

// Five 32-bit words. Zero type, subtype or manufacturer in a wanted description
// match anything; flags are compared under the wanted description's mask.
struct ComponentDescription {
    uint32_t componentType = 0;
    uint32_t componentSubType = 0;
    uint32_t componentManufacturer = 0;
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;

    bool operator==(const ComponentDescription &) const = default;
    // Whether `candidate` (a registered description) is one this one asks for.
    bool matches(const ComponentDescription &candidate) const;
};
static_assert(sizeof(ComponentDescription) == 20);

// Component types and the manufacturer of the built-in units.
constexpr uint32_t kTypeOutput = VLFourCC("auou");
constexpr uint32_t kTypeMusicDevice = VLFourCC("aumu");
constexpr uint32_t kTypeMusicEffect = VLFourCC("aumf");
constexpr uint32_t kTypeFormatConverter = VLFourCC("aufc");
constexpr uint32_t kTypeEffect = VLFourCC("aufx");
constexpr uint32_t kTypeMixer = VLFourCC("aumx");
constexpr uint32_t kTypeGenerator = VLFourCC("augn");
constexpr uint32_t kManufacturerSystem = VLFourCC("appl");

// One buffer of a buffer list: for the working format, one channel of float samples.
struct AudioBuffer {
    uint32_t numberChannels = 1;
    uint32_t dataByteSize = 0;
    void *data = nullptr;
};

// A view of buffers owned elsewhere. A render call may get buffers whose data is null:
// the unit then points them at its own memory, valid until its next render.
struct AudioBufferList {
    uint32_t numberBuffers = 0;
    AudioBuffer *buffers = nullptr;

    float *channel(uint32_t i) const { return i < numberBuffers ? static_cast<float *>(buffers[i].data) : nullptr; }
};

// Owns the AudioBuffer records of a list (and, when asked, their sample memory).
// Allocates in its setup calls only; never on the render thread.
class AudioBufferListStorage {
public:
    AudioBufferListStorage() = default;
    // `buffers` buffers of `frames` floats, zeroed; false when out of memory.
    bool allocate(uint32_t buffers, uint32_t frames);
    // `buffers` records with null data (the renderer supplies memory).
    bool allocateRecords(uint32_t buffers);
    void deallocate();
    AudioBufferList &list() { return m_list; }
    const AudioBufferList &list() const { return m_list; }
    uint32_t capacityFrames() const { return m_frames; }
    // Buffer records allocated (what list() may point at after a re-pointing).
    uint32_t recordCount() const { return uint32_t(m_records.size()); }
    // Points every record at its own memory again with `frames` frames (<= capacity).
    // Real-time safe.
    void prepare(uint32_t frames);
    // Records pointing nowhere with `frames` frames' byte size. Real-time safe.
    void prepareNull(uint32_t frames);

private:
    std::vector<AudioBuffer> m_records;
    std::vector<float> m_memory;
    AudioBufferList m_list;
    uint32_t m_frames = 0;
};

// Plain C callbacks: input render callbacks and render notifications.
using AURenderCallback = OSStatus (*)(void *refCon, uint32_t *ioActionFlags, const TimeStamp *timeStamp,
                                      uint32_t busNumber, uint32_t numberFrames, AudioBufferList *ioData);

struct RenderCallbackStruct {
    AURenderCallback inputProc = nullptr;
    void *inputProcRefCon = nullptr;
    bool operator==(const RenderCallbackStruct &) const = default;
};

class AudioUnit;

// An input connection: `sourceAudioUnit`'s output bus feeds the destination's input bus.
// A null source removes the connection.
struct Connection {
    AudioUnit *sourceAudioUnit = nullptr;
    uint32_t sourceOutputNumber = 0;
    uint32_t destInputNumber = 0;
};

// What a file player plays of one scheduled file: `framesToPlay` frames from `startFrame`
// (file frames), `loopCount` more times. The completion callback is not called here.
struct ScheduledAudioFileRegion {
    TimeStamp timeStamp;
    void *completionProc = nullptr;
    void *completionProcUserData = nullptr;
    uint32_t fileID = 0;
    uint32_t loopCount = 0;
    int64_t startFrame = 0;
    uint32_t framesToPlay = 0;
};

// A preset: factory presets have numbers >= 0; a user preset is number -1 with a name.
struct Preset {
    int32_t presetNumber = -1;
    QString presetName;
};

// A supported channel configuration: -1 on both sides, any count with input = output;
// -1 on one side, any count there; -2 on both, any counts; otherwise exact counts.
struct ChannelInfo {
    int16_t inChannels = -1;
    int16_t outChannels = -1;
};

struct ChannelLayout {
    uint32_t channelLayoutTag = 0;
    uint32_t channelBitmap = 0;
    std::vector<uint32_t> channelLabels;
};

enum ParameterUnit : uint32_t {
    kParameterUnitGeneric = 0,
    kParameterUnitIndexed = 1,
    kParameterUnitBoolean = 2,
    kParameterUnitPercent = 3,
    kParameterUnitSeconds = 4,
    kParameterUnitRate = 10,
    kParameterUnitCents = 12,
    kParameterUnitDecibels = 13,
    kParameterUnitLinearGain = 14,
};

struct ParameterInfo {
    QString name;
    ParameterUnit unit = kParameterUnitGeneric;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float defaultValue = 0.0f;
    uint32_t flags = 0;   // readable 1 << 30, writable 1 << 31
};
constexpr uint32_t kParameterFlagIsReadable = 1u << 30;
constexpr uint32_t kParameterFlagIsWritable = 1u << 31;

// A property's value, typed: the comment at each property ID names its alternative.
using PropertyValue = std::variant<std::monostate, uint32_t, double, VLAudioStreamDescription, Connection,
                                   RenderCallbackStruct, Preset, std::vector<Preset>, std::vector<ChannelInfo>,
                                   ChannelLayout, ParameterInfo, std::vector<uint32_t>, std::vector<int32_t>,
                                   QString, QVariant, TimeStamp, ScheduledAudioFileRegion>;

// The byte size the platform's record of a property has (what a property-info query
// reports): 4 for 32-bit values, 8 for doubles, 40 for a stream format, and so on.
uint32_t propertyDataSize(const PropertyValue &value);

} // namespace platform::audiounit
