/*
 * Builds the entries for a fixed set of audio units and turns named operations into parameter and
 * property writes. Each factory pairs a component description with made(), which hands back an
 * entry only once its component is set. The mixer writes a single parameter and tells crosspoints
 * from masters by the element alone, with the input in the high 16 bits and the output in the low
 * 16. Its mapping operations clear the mixer first and then raise the wanted crosspoints, so no
 * earlier tie survives them.
 */
#include "VLFixedEntries.h"

#include "VLStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace platform::audiounit;

platform::audiounit::ComponentDescription VLComponentDescription(uint32_t type, uint32_t subType,
                                                                 uint32_t manufacturer)
{
    ComponentDescription d;
    d.componentType = type;
    d.componentSubType = subType;
    d.componentManufacturer = manufacturer;
    return d;
}

namespace {

// Makes an entry of class T for a description; null with the error when it is not installed.
template <class T>
std::shared_ptr<T> made(const ComponentDescription &description, VLError *error)
{
    auto entry = std::make_shared<T>();
    if (!entry->setComponent(VLAudioUnitEntry::dataFromDescription(description), QString(), error))
        return nullptr;
    return entry;
}

// All ones in one half of the element mean "master" instead of a channel number. The master of
// input 2 is element 0x0002FFFF, and all ones in both halves is the master of the whole mixer.
constexpr uint32_t kMasterHalf = 0xFFFFu;

float qualityOf(VLAudioUnitEntry &entry)
{
    return float(entry.unsignedIntValueForProperty(kPropertyRenderQuality)) / 127.0f;
}

void setQualityOf(VLAudioUnitEntry &entry, float quality)
{
    // 0.5 scales to 63.5, is stored as 63 and reads back as about 0.496, so a round trip can lose
    // a little. Negative values become 0. NaN passes through std::max unchanged and is caught by
    // the isfinite test, which writes 0 for it and for infinity.
    const float scaled = std::max(quality * 127.0f, 0.0f);
    entry.setUnsignedInt(std::isfinite(scaled) ? uint32_t(std::min(scaled, 4294967295.0f)) : 0, kPropertyRenderQuality);
}

} // namespace

// --- Matrix mixer ------------------------------------------------------------------------

ComponentDescription VLMixerEntry::componentDescription()
{
    return VLComponentDescription(kTypeMixer, VLFourCC("mxmx"), kManufacturerSystem);
}

std::shared_ptr<VLMixerEntry> VLMixerEntry::create(VLError *error)
{
    return made<VLMixerEntry>(componentDescription(), error);
}

void VLMixerEntry::setVolume(float volume, uint32_t input, uint32_t output)
{
    // Input 1 to output 3 is element 0x00010003. The mask keeps a large output number from
    // spilling into the input half and changing another input's crosspoint.
    setValue(volume, 0, kGlobal, (input << 16) | (output & 0xFFFFu));
}

void VLMixerEntry::setMasterVolume(float volume)
{
    setValue(volume, 0, kGlobal, 0xFFFFFFFFu);
}

void VLMixerEntry::setMasterVolumeOfInputChannel(float volume, uint32_t input)
{
    setValue(volume, 0, kGlobal, (input << 16) | kMasterHalf);
}

void VLMixerEntry::setMasterVolumeOfOutputChannel(float volume, uint32_t output)
{
    setValue(volume, 0, kGlobal, 0xFFFF0000u | (output & 0xFFFFu));
}

void VLMixerEntry::clear()
{
    // The counts are read once and an unknown count is taken as 0, in which case only the overall
    // master is written. A mixer of 2 inputs and 2 outputs takes 1 + 2 + 2 + 4 = 9 writes.
    const uint32_t n = channelCount(true).value_or(0);
    const uint32_t m = channelCount(false).value_or(0);
    setMasterVolume(1.0f);
    for (uint32_t i = 0; i < n; ++i)
        setMasterVolumeOfInputChannel(1.0f, i);
    for (uint32_t j = 0; j < m; ++j)
        setMasterVolumeOfOutputChannel(1.0f, j);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < m; ++j)
            setVolume(0.0f, i, j);
}

void VLMixerEntry::mapDefault()
{
    clear();
    // With 6 inputs and 2 outputs only 0 to 0 and 1 to 1 are tied; inputs 2 to 5 keep the zero
    // crosspoints that clear() left.
    const uint32_t n = std::min(channelCount(true).value_or(0), channelCount(false).value_or(0));
    for (uint32_t i = 0; i < n; ++i)
        tieInputChannel(i, i);
}

VLChannelMap VLMixerEntry::channelMap()
{
    VLChannelMap map;
    const uint32_t n = channelCount(true).value_or(0);
    const uint32_t m = channelCount(false).value_or(0);
    // The comparison is exact, so a crosspoint at 0.5 gives no tie. Passing the returned map back
    // to setChannelMap would therefore set that crosspoint to 0. The masters are not looked at.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < m; ++j)
            if (valueForParameter(0, kGlobal, (i << 16) | j) == 1.0f)
                map.tie(i, j);
    return map;
}

void VLMixerEntry::setChannelMap(const VLChannelMap &map)
{
    clear();
    // Ties outside the mixer must go before they are written, because a channel number is packed
    // straight into the element: output 65535 would address the input's master instead of a
    // crosspoint.
    const VLChannelMap fits = map.restrictedTo(channelCount(true).value_or(0), channelCount(false).value_or(0));
    for (const VLChannelMap::Tie &t : fits.ties())
        tieInputChannel(t.input, t.output);
}

// --- Varispeed, time-pitch, formatter, dynamics --------------------------------------------

std::shared_ptr<VLVarispeedEntry> VLVarispeedEntry::create(VLError *error)
{
    return made<VLVarispeedEntry>(VLComponentDescription(kTypeFormatConverter, VLFourCC("vari"), kManufacturerSystem),
                                  error);
}

float VLVarispeedEntry::quality()
{
    return qualityOf(*this);
}

void VLVarispeedEntry::setQuality(float quality)
{
    setQualityOf(*this, quality);
}

std::shared_ptr<VLTimePitchEntry> VLTimePitchEntry::create(VLError *error)
{
    return made<VLTimePitchEntry>(VLComponentDescription(kTypeFormatConverter, VLFourCC("tmpt"), kManufacturerSystem),
                                  error);
}

int32_t VLTimePitchEntry::pitch()
{
    const float cents = valueForParameter(1);
    // The upper bound is the largest float below 2^31. The integer maximum 2147483647 would round
    // up to 2^31 as a float and overflow the conversion. A reading of -120.7 gives -120, and one
    // that is not finite gives 0.
    return std::isfinite(cents) ? int32_t(std::clamp(cents, -2147483648.0f, 2147483520.0f)) : 0;
}

float VLTimePitchEntry::quality()
{
    return qualityOf(*this);
}

void VLTimePitchEntry::setQuality(float quality)
{
    setQualityOf(*this, quality);
}

std::shared_ptr<VLFormatterEntry> VLFormatterEntry::createWithType(uint32_t type, VLError *error)
{
    const ComponentDescription d =
        type == 1 ? VLComponentDescription(kTypeFormatConverter, VLFourCC("ZSRC"), VLFourCC("iZtp"))
                  : VLComponentDescription(kTypeFormatConverter, VLFourCC("conv"), kManufacturerSystem);
    auto entry = made<VLFormatterEntry>(d, error);
    // The type is kept as it was asked for, not as it was resolved: type 7 makes the format
    // converter, yet type() still answers 7.
    if (entry)
        entry->m_type = type;
    return entry;
}

float VLFormatterEntry::quality()
{
    return qualityOf(*this);
}

void VLFormatterEntry::setQuality(float quality)
{
    setQualityOf(*this, quality);
}

std::shared_ptr<VLDynamicsEntry> VLDynamicsEntry::create(VLError *error)
{
    return made<VLDynamicsEntry>(VLComponentDescription(kTypeEffect, VLFourCC("dcmp"), kManufacturerSystem), error);
}

// --- The maker's units ----------------------------------------------------------------------

ComponentDescription VLLayerMixerEntry::componentDescription()
{
    return VLComponentDescription(kTypeMixer, VLFourCC("MIXR"), VLFourCC("Vlma"));
}

std::shared_ptr<VLLayerMixerEntry> VLLayerMixerEntry::create(VLError *error)
{
    return made<VLLayerMixerEntry>(componentDescription(), error);
}

ComponentDescription VLFaderEntry::componentDescription()
{
    return VLComponentDescription(kTypeMixer, VLFourCC("FADR"), VLFourCC("Vlma"));
}

std::shared_ptr<VLFaderEntry> VLFaderEntry::createWithShape(const QVariantMap &shape, const VLRange &range,
                                                           VLError *error)
{
    auto entry = made<VLFaderEntry>(componentDescription(), error);
    if (!entry)
        return nullptr;
    // The curve is built only after the unit exists, so a missing component costs nothing more.
    // The range is set after the state is loaded because it has to replace the one the state
    // brings.
    auto curve = VLAutomationEntry::createWithState(shape);
    curve->setRange(range);
    entry->addAutomationEntry(std::move(curve));
    return entry;
}

ComponentDescription VLNetworkReceiverEntry::componentDescription(uint32_t type)
{
    return type == 1 ? VLComponentDescription(kTypeEffect, VLFourCC("Frl2"), VLFourCC("Qdrn"))
                     : VLComponentDescription(kTypeGenerator, VLFourCC("nrcv"), kManufacturerSystem);
}

std::shared_ptr<VLNetworkReceiverEntry> VLNetworkReceiverEntry::createForType(uint32_t type, VLError *error)
{
    return made<VLNetworkReceiverEntry>(componentDescription(type), error);
}

static OSStatus silentInput(void *, uint32_t *, const TimeStamp *, uint32_t, uint32_t frames, AudioBufferList *io)
{
    // Clears one float per frame in each buffer, which fits buffers that hold a single channel
    // each. Buffers without memory are skipped.
    for (uint32_t b = 0; b < io->numberBuffers; ++b)
        if (io->buffers[b].data)
            std::memset(io->buffers[b].data, 0, size_t(frames) * sizeof(float));
    return kNoErr;
}

bool VLNetworkReceiverEntry::setup(VLError *error)
{
    // A true result does not mean that the callback is in place: an entry without an open stream,
    // or with another name, succeeds without doing anything. The name is compared, not the type
    // given to createForType.
    if (!stream() || !stream()->isOpen() || name() != QLatin1String("Farlink2"))
        return true;
    return setRenderCallback(silentInput, nullptr, error);
}
