#include "HardwareIOUnit.h"

#include "audiounit/ComponentRegistry.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace platform::audiohw {

using namespace audiounit;

namespace {

std::atomic<int64_t> g_stopTimeoutMs{2000};

constexpr AUParameterDefinition kVolume{HardwareIOUnit::kParamVolume, "Volume", kParameterUnitLinearGain, 0.0f,
                                        1.0f, 1.0f};

VLAudioStreamDescription deviceFormat(double rate, uint32_t channels)
{
    return VLAudioStreamDescription::descriptionWithRate(rate, std::min(channels, kMaxDeviceChannels));
}

} // namespace

HardwareIOUnit::HardwareIOUnit(ComponentInstance *instance) : AUBase(instance, 1, 2)
{
    for (auto &v : m_outputMap)
        v.store(-1, std::memory_order_relaxed);
    Globals()->SetParameter(kParamVolume, 1.0f);
}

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

OSStatus HardwareIOUnit::setDevice(DeviceID id)
{
    DeviceInfo info;
    if (const OSStatus s = AudioBackend::shared().deviceInfo(id, info); s != kHardwareNoError)
        return s;
    if (!(info.rate > 0.0))
        return kDeviceUnsupportedFormatError;
    // The device side takes the device's own format; the unit sets it, not the host.
    if (info.outputChannels > 0)
        GetOutput(0)->SetStreamFormat(deviceFormat(info.rate, info.outputChannels));
    if (info.inputChannels > 0)
        GetOutput(1)->SetStreamFormat(deviceFormat(info.rate, info.inputChannels));
    m_device = id;
    return kNoErr;
}

bool HardwareIOUnit::ValidFormat(AudioUnitScope scope, AudioUnitElement element, const VLAudioStreamDescription &format)
{
    return AUBase::ValidFormat(scope, element, format) && format.channels() <= kMaxDeviceChannels;
}

bool HardwareIOUnit::StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element)
{
    return scope == kScopeInput && AUBase::StreamFormatWritable(scope, element);
}

OSStatus HardwareIOUnit::Initialize()
{
    if (m_device == 0)
        return kHardwareBadDeviceError;
    DeviceInfo info;
    if (const OSStatus s = AudioBackend::shared().deviceInfo(m_device, info); s != kHardwareNoError)
        return s;
    const VLAudioStreamDescription device = GetOutput(0)->GetStreamFormat();
    // A device that changed since it was chosen is chosen again by the host, who hears of it.
    if (info.outputChannels == 0 || device != deviceFormat(info.rate, info.outputChannels) ||
        GetInput(0)->GetStreamFormat().rate() != info.rate)
        return kFormatNotSupportedErr;
    if (!m_deviceBuffers.allocateRecords(kMaxDeviceChannels))
        return kOutOfMemoryErr;
    if (!m_gate) {
        m_gate = std::make_unique<Gate>();
        m_gate->unit = this;
    }
    m_volume = std::clamp(Globals()->GetParameter(kParamVolume), 0.0f, 1.0f);
    m_load.store(0.0, std::memory_order_relaxed);
    return AudioBackend::shared().openOutputStream(m_device, StreamRequest{device.channels(), 0}, deviceCallback,
                                                   m_gate.get(), m_stream);
}

void HardwareIOUnit::Cleanup()
{
    if (m_stream) {
        stop();
        // Closing ends the callbacks even where stopping failed.
        m_stream.reset();
    }
    m_deviceBuffers.deallocate();
}

bool HardwareIOUnit::isRunning() const
{
    return m_stream && m_stream->isRunning();
}

OSStatus HardwareIOUnit::start()
{
    if (!IsInitialized() || !m_stream)
        return kUninitializedErr;
    if (m_stream->isRunning())
        return kNoErr;
    m_gate->open.store(true);
    const OSStatus s = m_stream->start();
    if (s != kHardwareNoError)
        m_gate->open.store(false);
    return s;
}

OSStatus HardwareIOUnit::stop()
{
    if (!m_stream)
        return kNoErr;
    const auto deadline = std::chrono::steady_clock::now() + stopTimeout();
    // Closed first: a callback that starts from now on leaves the graph alone. One already
    // inside is waited for (seq_cst on both sides: it sees the gate closed, or we see it in).
    m_gate->open.store(false);
    while (m_gate->inside.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto left = std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
    const OSStatus s = m_stream->isRunning()
                           ? m_stream->stop(std::chrono::duration_cast<std::chrono::milliseconds>(left))
                           : kHardwareNoError;
    if (s != kHardwareNoError || m_stream->isRunning() || m_gate->inside.load() > 0)
        return kGraphCannotDoInCurrentContextErr;
    return kNoErr;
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
        if (!std::isfinite(value))
            return kParamErr;
        value = std::clamp(value, 0.0f, 1.0f);
    }
    return AUBase::SetParameter(id, scope, element, value, bufferOffsetFrames);
}

OSStatus HardwareIOUnit::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                         uint32_t &dataSize, bool &writable)
{
    PropertyValue value;
    if (const OSStatus s = GetProperty(id, scope, element, value); s != kNoErr)
        return s;
    dataSize = propertyDataSize(value);
    writable = (id == kPropertyCurrentDevice && !IsInitialized()) || id == kPropertyChannelMap;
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
            std::vector<int32_t> map(m_outputMapSize.load(std::memory_order_relaxed));
            for (size_t i = 0; i < map.size(); ++i)
                map[i] = m_outputMap[i].load(std::memory_order_relaxed);
            value = std::move(map);
            return kNoErr;
        }
        if (scope == kScopeOutput && element == 1) {
            value = m_inputMap;
            return kNoErr;
        }
        return scope == kScopeGlobal ? kInvalidScopeErr : kInvalidElementErr;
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
        return kInvalidPropertyErr;
    case kPropertyCurrentDevice: {
        const auto *device = std::get_if<uint32_t>(&value);
        if (!device)
            return kInvalidPropertyValueErr;
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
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
            // Atomics, so that the render thread reads whole values while a map is set;
            // the size goes last and never exceeds what was written.
            m_outputMapSize.store(std::min<uint32_t>(m_outputMapSize.load(), uint32_t(map->size())),
                                  std::memory_order_relaxed);
            for (size_t i = 0; i < map->size(); ++i)
                m_outputMap[i].store((*map)[i], std::memory_order_relaxed);
            m_outputMapSize.store(uint32_t(map->size()), std::memory_order_release);
            return kNoErr;
        }
        if (scope == kScopeOutput && element == 1) {
            m_inputMap = *map;
            return kNoErr;
        }
        return scope == kScopeGlobal ? kInvalidScopeErr : kInvalidElementErr;
    }
    default:
        return kInvalidPropertyErr;
    }
}

void AudioHWInit()
{
    static std::once_flag once;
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
