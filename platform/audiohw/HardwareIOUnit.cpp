/*
 * Sets up and controls an audio unit that joins a render graph to a device's streams; the
 * real-time callbacks are not defined here. Choosing a device copies its rate and channel counts
 * into the output elements' formats, and Initialize checks them against the device again before
 * opening one stream per enabled direction, each with its own Gate as callback context. start
 * opens a gate and then starts its stream, stop works in the opposite order, and Cleanup stops and
 * closes both. Channel maps reach the callback threads through atomics, while the device, the
 * enable flags and the input callback may change just while uninitialized.
 */
#include "HardwareIOUnit.h"

#include "audiounit/ComponentRegistry.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace platform::audiohw {

using namespace audiounit;

namespace {

// Process-wide, so a changed value applies to every unit; stop reads it once per call, when it
// works out its deadline.
std::atomic<int64_t> g_stopTimeoutMs{2000};

constexpr AUParameterDefinition kVolume{HardwareIOUnit::kParamVolume, "Volume", kParameterUnitLinearGain, 0.0f,
                                        1.0f, 1.0f};

// Atomics, so that the render thread reads whole values while a map is set; the size goes
// last and never exceeds what was written.
void storeMap(std::array<std::atomic<int32_t>, kMaxDeviceChannels> &values, std::atomic<uint32_t> &size,
              const std::vector<int32_t> &map)
{
    // Shrinks the size before the entries are touched. Going from 6 entries to 2, the size drops
    // to 2 first; going from 2 to 6, it stays 2 while the six values are written. A render that
    // overlaps the change may still mix old and new entries, each of them a whole value.
    size.store(std::min<uint32_t>(size.load(), uint32_t(map.size())), std::memory_order_relaxed);
    // The index is not checked here: SetProperty refuses a map longer than kMaxDeviceChannels
    // before it calls this.
    for (size_t i = 0; i < map.size(); ++i)
        values[i].store(map[i], std::memory_order_relaxed);
    // Pairs with the acquire loads in Render and RenderBus: a reader that sees the new size also
    // sees the values written before it. An empty map stores 0, which both take as no map at all,
    // so channels go straight through.
    size.store(uint32_t(map.size()), std::memory_order_release);
}

VLAudioStreamDescription deviceFormat(double rate, uint32_t channels)
{
    // setDevice stores this format and Initialize compares against it. Since both cap the channels
    // here, the comparison also holds for a device wider than kMaxDeviceChannels.
    return VLAudioStreamDescription::descriptionWithRate(rate, std::min(channels, kMaxDeviceChannels));
}

} // namespace

HardwareIOUnit::HardwareIOUnit(ComponentInstance *instance) : AUBase(instance, 1, 2)
{
    // The atomics in the two arrays get their first value here, -1 being the entry for silence.
    // Neither map is consulted until its size leaves 0.
    for (auto &v : m_outputMap)
        v.store(-1, std::memory_order_relaxed);
    for (auto &v : m_inputMap)
        v.store(-1, std::memory_order_relaxed);
    Globals()->SetParameter(kParamVolume, 1.0f);
}

// Inside a destructor the call runs this class's own Cleanup, whatever derives from it. After an
// earlier Cleanup both streams are null and just the buffers are deallocated once more.
HardwareIOUnit::~HardwareIOUnit()
{
    // The registry uninitializes before closing; a unit destroyed directly still lets go of
    // its device first.
    Cleanup();
}

void HardwareIOUnit::PostConstructor()
{
    AUBase::PostConstructor();
    DeviceID id = 0;
    // Without a default device m_device stays 0: the unit still constructs, and Initialize answers
    // kHardwareBadDeviceError until the host chooses one. A failing setDevice ends the same way,
    // since it assigns m_device last.
    if (AudioBackend::shared().defaultOutputDevice(id) == kHardwareNoError)
        setDevice(id);
}

std::chrono::milliseconds HardwareIOUnit::stopTimeout()
{
    return std::chrono::milliseconds(g_stopTimeoutMs.load());
}

void HardwareIOUnit::setStopTimeoutForTesting(std::chrono::milliseconds timeout)
{
    g_stopTimeoutMs.store(timeout.count());
}

// Asks the backend about the device and takes over its format; a failing query or an unusable rate
// leaves the former device and formats in place. SetProperty uses it for a new choice and also to
// refresh the present device.
OSStatus HardwareIOUnit::setDevice(DeviceID id)
{
    DeviceInfo info;
    if (const OSStatus s = AudioBackend::shared().deviceInfo(id, info); s != kHardwareNoError)
        return s;
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (!(info.rate > 0.0))
        return kDeviceUnsupportedFormatError;
    // The device side takes the device's own format; the unit sets it, not the host.
    if (info.outputChannels > 0)
        GetOutput(0)->SetStreamFormat(deviceFormat(info.rate, info.outputChannels));
    // A direction without channels keeps its earlier format. Initialize looks at the channel
    // counts itself and refuses to enable such a direction.
    if (info.inputChannels > 0)
        GetOutput(1)->SetStreamFormat(deviceFormat(info.rate, info.inputChannels));
    m_device = id;
    return kNoErr;
}

bool HardwareIOUnit::ValidFormat(AudioUnitScope scope, AudioUnitElement element, const VLAudioStreamDescription &format)
{
    // The extra limit equals the size of the map arrays, so a channel map can have an entry for
    // each channel of a format accepted here.
    return AUBase::ValidFormat(scope, element, format) && format.channels() <= kMaxDeviceChannels;
}

bool HardwareIOUnit::StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element)
{
    // The capture side delivers what the host asks of the device's inputs.
    return (scope == kScopeInput || (scope == kScopeOutput && element == 1)) &&
           AUBase::StreamFormatWritable(scope, element);
}

// Checks the setup against the device as it is now, then allocates, then opens the streams without
// starting them. Rates have to agree because samples are copied one for one and not converted: a
// host format of 44100 Hz on a 48000 Hz device ends in kFormatNotSupportedErr.
OSStatus HardwareIOUnit::Initialize()
{
    if (m_device == 0)
        return kHardwareBadDeviceError;
    if (!m_enableInput && !m_enableOutput)
        return kInvalidPropertyValueErr;
    DeviceInfo info;
    if (const OSStatus s = AudioBackend::shared().deviceInfo(m_device, info); s != kHardwareNoError)
        return s;
    // The format as setDevice last stored it. With 48000 Hz stored and 44100 Hz now reported, the
    // check below fails until SetProperty's stream format case has read the device again.
    const VLAudioStreamDescription device = GetOutput(0)->GetStreamFormat();
    // A device that changed since it was chosen is chosen again by the host, who hears of it.
    if (m_enableOutput && (info.outputChannels == 0 || device != deviceFormat(info.rate, info.outputChannels) ||
                           GetInput(0)->GetStreamFormat().rate() != info.rate))
        return kFormatNotSupportedErr;
    if (m_enableInput && (info.inputChannels == 0 || GetOutput(1)->GetStreamFormat().rate() != info.rate))
        return kFormatNotSupportedErr;
    // Taken here for the widest stream possible, because renderDevice runs on the real-time thread
    // and may not allocate; it just points the records into the device's buffers.
    if (!m_deviceBuffers.allocateRecords(kMaxDeviceChannels))
        return kOutOfMemoryErr;
    // Gates are made once and kept over later Cleanups, as the streams hold raw pointers to them.
    // A gate is closed until start opens it, so an early callback finds no way into the graph.
    for (auto *gate : {&m_gate, &m_inputGate})
        if (!*gate) {
            *gate = std::make_unique<Gate>();
            (*gate)->unit = this;
        }
    // m_volume belongs to the render thread, but no stream has been opened yet at this point.
    // Taking the parameter's value now spares the first render a ramp from a volume left by an
    // earlier run.
    m_volume = std::clamp(Globals()->GetParameter(kParamVolume), 0.0f, 1.0f);
    m_load.store(0.0, std::memory_order_relaxed);
    AudioBackend &backend = AudioBackend::shared();
    if (m_enableInput) {
        // The host's channel count for element 1 plays no part here: the stream captures the
        // device's inputs up to the cap, and RenderBus picks from them by the map.
        const uint32_t channels = std::min(info.inputChannels, kMaxDeviceChannels);
        if (const OSStatus s = backend.openInputStream(m_device, StreamRequest{channels, 0}, captureCallback,
                                                       m_inputGate.get(), m_inputStream);
            s != kHardwareNoError)
            return s;
    }
    if (m_enableOutput) {
        if (const OSStatus s = backend.openOutputStream(m_device, StreamRequest{device.channels(), 0}, deviceCallback,
                                                        m_gate.get(), m_stream);
            s != kHardwareNoError) {
            // Closes the input stream opened just above, so that a failed Initialize leaves no
            // stream behind.
            m_inputStream.reset();
            return s;
        }
    }
    return kNoErr;
}

void HardwareIOUnit::Cleanup()
{
    // stop's status is dropped, as the streams are destroyed in either case. After a failed
    // Initialize or a second Cleanup both pointers are null.
    if (m_stream || m_inputStream) {
        stop();
        // Closing ends the callbacks even where stopping failed.
        m_stream.reset();
        m_inputStream.reset();
    }
    // Released last, since renderDevice writes to these records for as long as the output stream
    // can call back.
    m_deviceBuffers.deallocate();
}

bool HardwareIOUnit::isRunning() const
{
    // Asks the streams themselves and keeps no flag, so the answer follows the device, and one
    // running direction is enough.
    return (m_stream && m_stream->isRunning()) || (m_inputStream && m_inputStream->isRunning());
}

OSStatus HardwareIOUnit::start()
{
    if (!IsInitialized() || (!m_stream && !m_inputStream))
        return kUninitializedErr;
    // Capture first: what the output plays of it is then already coming in.
    for (auto [stream, gate] : {std::pair<DeviceStream *, Gate *>{m_inputStream.get(), m_inputGate.get()},
                                std::pair<DeviceStream *, Gate *>{m_stream.get(), m_gate.get()}}) {
        // A stream that already runs is passed over, so a repeated start succeeds without
        // disturbing it.
        if (!stream || stream->isRunning())
            continue;
        // Opened before the stream starts, because the first callback may come before start
        // returns; behind a closed gate it would play silence or lose its captured frames.
        gate->open.store(true);
        if (const OSStatus s = stream->start(); s != kHardwareNoError) {
            gate->open.store(false);
            // Nothing half-started stays running.
            stop();
            return s;
        }
    }
    return kNoErr;
}

OSStatus HardwareIOUnit::stop()
{
    // One deadline serves both streams and both kinds of waiting. With 2000 ms allowed and 300 ms
    // spent on a callback still inside, the first device gets at most 1700 ms to stop, and the
    // second stream has what is left after that.
    const auto deadline = std::chrono::steady_clock::now() + stopTimeout();
    OSStatus result = kNoErr;
    // Both sides are tried, whatever the first answers.
    for (auto [stream, gate] : {std::pair<DeviceStream *, Gate *>{m_stream.get(), m_gate.get()},
                                std::pair<DeviceStream *, Gate *>{m_inputStream.get(), m_inputGate.get()}}) {
        if (!stream)
            continue;
        // Closed first: a callback that starts from now on leaves the graph alone. One already
        // inside is waited for (seq_cst on both sides: it sees the gate closed, or we see it in).
        gate->open.store(false);
        // Polls in steps of 1 ms, as the callback signals nothing on its way out and merely lowers
        // the count.
        while (gate->inside.load() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Clamped at zero, since the deadline may have passed during the wait above and the
        // backend would otherwise be handed a negative timeout.
        const auto left =
            std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
        const OSStatus s = stream->isRunning()
                               ? stream->stop(std::chrono::duration_cast<std::chrono::milliseconds>(left))
                               : kHardwareNoError;
        // Success from the backend is not enough: the stream must also have ceased to run and its
        // callback must have left.
        if (s != kHardwareNoError || stream->isRunning() || gate->inside.load() > 0)
            result = kGraphCannotDoInCurrentContextErr;
    }
    return result;
}

std::vector<AudioUnitParameterID> HardwareIOUnit::GetParameterList(AudioUnitScope scope)
{
    return scope == kScopeGlobal ? std::vector<AudioUnitParameterID>{kParamVolume} : std::vector<AudioUnitParameterID>{};
}

OSStatus HardwareIOUnit::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, ParameterInfo &info)
{
    if (scope != kScopeGlobal)
        return kInvalidParameterErr;
    return AUParameterTable(&kVolume, 1).info(id, info);
}

OSStatus HardwareIOUnit::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                      float value, uint32_t bufferOffsetFrames)
{
    if (scope == kScopeGlobal && id == kParamVolume) {
        // A NaN would survive std::clamp and then be multiplied into every sample, so values that
        // are not finite are refused. Finite ones are clamped: 1.5 is stored as 1.
        if (!std::isfinite(value))
            return kParamErr;
        value = std::clamp(value, 0.0f, 1.0f);
    }
    return AUBase::SetParameter(id, scope, element, value, bufferOffsetFrames);
}

OSStatus HardwareIOUnit::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                         uint32_t &dataSize, bool &writable)
{
    // Fetches the value to learn its size, so whatever GetProperty refuses is refused here with
    // the same status.
    PropertyValue value;
    if (const OSStatus s = GetProperty(id, scope, element, value); s != kNoErr)
        return s;
    dataSize = propertyDataSize(value);
    // Follows the checks in SetProperty: three properties are locked by Initialize, while a
    // channel map may change during playback because storeMap writes it through atomics.
    writable = ((id == kPropertyCurrentDevice || id == kPropertyEnableIO || id == kPropertySetInputCallback) &&
                !IsInitialized()) ||
               id == kPropertyChannelMap;
    return kNoErr;
}

OSStatus HardwareIOUnit::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     PropertyValue &value)
{
    switch (id) {
    case kPropertyCurrentDevice:
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = uint32_t(m_device);
        return kNoErr;
    case kPropertyIsRunning:
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = uint32_t(isRunning() ? 1 : 0);
        return kNoErr;
    case kPropertyCPULoad:
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = m_load.load(std::memory_order_relaxed);
        return kNoErr;
    case kPropertyChannelMap:
        if (scope == kScopeInput && element == 0) {
            // Relaxed loads are enough, as the render thread never writes the maps and they are
            // set on the owner's thread too.
            std::vector<int32_t> map(m_outputMapSize.load(std::memory_order_relaxed));
            for (size_t i = 0; i < map.size(); ++i)
                map[i] = m_outputMap[i].load(std::memory_order_relaxed);
            value = std::move(map);
            return kNoErr;
        }
        if (scope == kScopeOutput && element == 1) {
            std::vector<int32_t> map(m_inputMapSize.load(std::memory_order_relaxed));
            for (size_t i = 0; i < map.size(); ++i)
                map[i] = m_inputMap[i].load(std::memory_order_relaxed);
            value = std::move(map);
            return kNoErr;
        }
        // Global scope has no channel map whatever the element; another wrong pair, such as output
        // element 0, is reported as a wrong element.
        return scope == kScopeGlobal ? kInvalidScopeErr : kInvalidElementErr;
    case kPropertyEnableIO:
        if (scope == kScopeInput && element == 1)
            value = uint32_t(m_enableInput ? 1 : 0);
        else if (scope == kScopeOutput && element == 0)
            value = uint32_t(m_enableOutput ? 1 : 0);
        else
            return scope == kScopeGlobal ? kInvalidScopeErr : kInvalidElementErr;
        return kNoErr;
    case kPropertySetInputCallback:
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = m_inputCallback;
        return kNoErr;
    default:
        return kInvalidPropertyErr;
    }
}

OSStatus HardwareIOUnit::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     const PropertyValue &value)
{
    switch (id) {
    case kPropertyStreamFormat:
        // The host sets the unit up for a device that may have changed since it was chosen
        // (a new rate): the device side follows it first. The format itself is the standard
        // property's.
        if (scope == kScopeInput && element == 0 && !IsInitialized() && m_device != 0)
            setDevice(m_device);
        // Returned whether or not the refresh took place or succeeded; the value itself is not
        // looked at here.
        return kInvalidPropertyErr;
    case kPropertyCurrentDevice: {
        const auto *device = std::get_if<uint32_t>(&value);
        if (!device)
            return kInvalidPropertyValueErr;
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        // Tested before the initialized check, so naming the present device again succeeds even
        // during playback.
        if (*device == m_device)
            return kNoErr;
        if (IsInitialized())
            return kPropertyNotWritableErr;
        return setDevice(*device);
    }
    case kPropertyIsRunning:
    case kPropertyCPULoad:
        return kPropertyNotWritableErr;
    case kPropertyChannelMap: {
        const auto *map = std::get_if<std::vector<int32_t>>(&value);
        if (!map)
            return kInvalidPropertyValueErr;
        if (scope == kScopeInput && element == 0) {
            if (map->size() > kMaxDeviceChannels)
                return kInvalidPropertyValueErr;
            storeMap(m_outputMap, m_outputMapSize, *map);
            return kNoErr;
        }
        if (scope == kScopeOutput && element == 1) {
            if (map->size() > kMaxDeviceChannels)
                return kInvalidPropertyValueErr;
            storeMap(m_inputMap, m_inputMapSize, *map);
            return kNoErr;
        }
        return scope == kScopeGlobal ? kInvalidScopeErr : kInvalidElementErr;
    }
    case kPropertyEnableIO: {
        const auto *enable = std::get_if<uint32_t>(&value);
        if (!enable)
            return kInvalidPropertyValueErr;
        if (IsInitialized())
            return kPropertyNotWritableErr;
        // Both directions may be switched off here; it is Initialize that refuses a unit with
        // neither.
        if (scope == kScopeInput && element == 1)
            m_enableInput = *enable != 0;
        else if (scope == kScopeOutput && element == 0)
            m_enableOutput = *enable != 0;
        else
            return scope == kScopeGlobal ? kInvalidScopeErr : kInvalidElementErr;
        return kNoErr;
    }
    case kPropertySetInputCallback: {
        const auto *callback = std::get_if<RenderCallbackStruct>(&value);
        if (!callback)
            return kInvalidPropertyValueErr;
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        // captureDevice copies this struct on the capture thread without a lock, so it must not
        // change while a stream is open.
        if (IsInitialized())
            return kPropertyNotWritableErr;
        m_inputCallback = *callback;
        return kNoErr;
    }
    default:
        return kInvalidPropertyErr;
    }
}

void AudioHWInit()
{
    static std::once_flag once;
    // Concurrent first calls register the component once, and the later ones wait until that is
    // done. The version passed along is the same number that Version() returns.
    std::call_once(once, [] {
        AudioUnitInit();
        ComponentDescription d;
        d.componentType = kTypeOutput;
        d.componentSubType = HardwareIOUnit::kSubType;
        d.componentManufacturer = kManufacturerSystem;
        ComponentRegistry::shared().registerComponent(
            d, QStringLiteral("Zarvo: Hardware Output"),
            [](ComponentInstance *i) -> AudioUnit * { return new HardwareIOUnit(i); }, 0x00010000);
    });
}

} // namespace platform::audiohw
