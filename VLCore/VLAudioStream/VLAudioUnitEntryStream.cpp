// The entry's side of the graph: its node in a stream, connections, formats, channel titles
// and layouts, callbacks and render notifications.
#include "VLAudioUnitEntry.h"

#include "VLAudioDevice.h"
#include "VLAudioStreamErrors.h"
#include "VLOutputStream.h"
#include "VLStream.h"
#include "VLValue.h"
#include "audiounit/ComponentRegistry.h"

using namespace platform::audiounit;

namespace {

// setParameters looks these up in the pending state, so they have to stay equal to the "Enabled"
// and "Settings" keys of the state dictionary.
const QString kEnabledKey = QStringLiteral("Enabled");
const QString kSettingsKey = QStringLiteral("Settings");

// Brace initialization fills the platform struct by position: tag, bitmap, labels.
// inputChannelLayout and outputChannelLayout take the same three fields back in that order.
ChannelLayout platformLayout(const VLChannelLayout &layout)
{
    return ChannelLayout{layout.tag(), layout.bitmap(), layout.labels()};
}

} // namespace

bool VLAudioUnitEntry::removeFromStream(VLError *error)
{
    // An entry outside any stream answers NO and leaves `error` as it was, so callers cannot take
    // NO to mean that an error was filled.
    if (!m_stream)
        return false;
    return m_stream->removeEntry(*this, error);
}

// Finds out what the unit supports by really setting formats on bus 0 and noting which ones it
// accepts, so it changes the unit's formats and has to run before the real ones are set. Without
// an open stream the support flags keep their earlier values.
bool VLAudioUnitEntry::setup(VLError *)
{
    if (!m_stream || !m_stream->isOpen())
        return true;
    // Which formats the unit takes; it keeps the last one it accepted until the stream sets
    // the real ones.
    VLAudioStreamDescription probe;
    // Passing nullptr picks the setObject form that shows no alert; a refusal is an ordinary
    // answer here, and the form without `error` would stop the user with a dialog for each one.
    const auto tryFormat = [&](bool input) {
        return setObject(probe, kPropertyStreamFormat, input ? kInput : kOutput, 0, nullptr);
    };
    probe.setChannels(1);
    m_supports.monoInput = tryFormat(true);
    m_supports.monoOutput = tryFormat(false);
    probe.setChannels(2);
    m_supports.stereoInput = tryFormat(true);
    m_supports.stereoOutput = tryFormat(false);
    // Three channels stand for every multichannel format: a unit that takes 4 or 6 but not 3
    // counts as not multichannel.
    probe.setChannels(3);
    m_supports.multiInput = tryFormat(true);
    m_supports.multiOutput = tryFormat(false);
    // The last probe goes back to a small channel count, 1 if mono input was accepted and
    // otherwise 2, so that for a mono-capable unit only the range differs from a format it has
    // already taken. Only the input side is asked.
    probe.setChannels(m_supports.monoInput ? 1 : 2);
    probe.setRange(64);
    m_supports.doubleStream = tryFormat(true);
    return true;
}

bool VLAudioUnitEntry::setParameters(VLError *error)
{
    if (m_pendingState.isEmpty())
        return true;
    // A state without "Enabled" counts as enabled. setEnabled reports no failure, so only
    // "Settings" can make this method answer NO.
    const QVariant flag = m_pendingState.value(kEnabledKey);
    setEnabled(flag.isValid() ? VLValue::toBool(flag) : true);
    // On failure the return comes before the clear: the whole state stays pending, and the next
    // call applies both "Enabled" and "Settings" again.
    if (m_pendingState.contains(kSettingsKey) &&
        !setObject(m_pendingState.value(kSettingsKey), kPropertyClassInfo, kGlobal, 0, error))
        return false;
    // Clearing makes later calls do nothing, so they cannot overwrite changes made to the unit
    // since the state was applied.
    m_pendingState.clear();
    return true;
}

// Audio flows from `entry` into this unit. This entry's stream makes the connection; without one
// the answer is NO and `error` is not filled.
bool VLAudioUnitEntry::connectToOutputOf(VLAudioUnitEntry &entry, VLError *error)
{
    return m_stream && m_stream->connectOuputOfEntry(entry, *this, error);
}

// The opposite direction: this unit is the source, hence the swapped arguments.
bool VLAudioUnitEntry::connectToInputOf(VLAudioUnitEntry &entry, VLError *error)
{
    return m_stream && m_stream->connectOuputOfEntry(*this, entry, error);
}

bool VLAudioUnitEntry::connectToInputOf(VLAudioUnitEntry &entry, uint32_t bus, VLError *error)
{
    return m_stream && m_stream->connectOuputOfEntry(*this, entry, bus, error);
}

bool VLAudioUnitEntry::initialize(VLError *error)
{
    AudioUnit *unit = audioUnit();
    // A missing unit becomes kParamErr and so takes the same reporting path as a refusal by the
    // unit itself.
    const OSStatus s = unit ? unit->initialize() : kParamErr;
    return s == kNoErr || fail(s, QStringLiteral("Initializing %1").arg(m_displayName), error);
}

bool VLAudioUnitEntry::uninitialize(VLError *error)
{
    AudioUnit *unit = audioUnit();
    // Having no unit is success here, unlike in initialize: there is nothing to undo.
    if (!unit)
        return true;
    const OSStatus s = unit->uninitialize();
    return s == kNoErr || fail(s, QStringLiteral("Uninitializing %1").arg(m_displayName), error);
}

bool VLAudioUnitEntry::open(VLError *error)
{
    const QString action = QStringLiteral("Opening %1").arg(m_displayName);
    // Only the stored handle is checked, so a second call keeps the first instance instead of
    // opening another.
    if (m_audioUnit.load())
        return true;
    ComponentDescription d;
    // Data of the wrong size or without a matching component leaves `c` null; the status of
    // openInstance then decides, and a handle is stored only on kNoErr.
    Component *c = descriptionFromData(m_component, &d) ? ComponentRegistry::shared().findNextComponent(nullptr, d)
                                                         : nullptr;
    AudioUnit *unit = nullptr;
    const OSStatus s = ComponentRegistry::shared().openInstance(c, &unit);
    if (s != kNoErr)
        return fail(s, action, error);
    m_audioUnit.store(unit);
    // Marks the handle as the entry's own, in contrast to one obtained from a graph node.
    m_ownsUnit = true;
    return true;
}

bool VLAudioUnitEntry::reset(VLError *error)
{
    AudioUnit *unit = audioUnit();
    OSStatus s = kParamErr;
    if (unit && m_stream) {
        // The render lock keeps rendering out while the unit clears its state. It is released at
        // the end of this block, before fail runs. A unit opened outside a stream has no such lock
        // to take.
        std::lock_guard lock(m_stream->renderLock());
        s = unit->reset(kScopeGlobal, 0);
    } else if (unit) {
        s = unit->reset(kScopeGlobal, 0);
    }
    return s == kNoErr || fail(s, QStringLiteral("Resetting %1").arg(m_displayName), error);
}

uint32_t VLAudioUnitEntry::inputBusCount()
{
    return unsignedIntValueForProperty(kPropertyElementCount, kInput);
}

uint32_t VLAudioUnitEntry::outputBusCount()
{
    return unsignedIntValueForProperty(kPropertyElementCount, kOutput);
}

bool VLAudioUnitEntry::setInputBusCount(uint32_t count)
{
    return setObject(count, kPropertyElementCount, kInput, 0);
}

bool VLAudioUnitEntry::setOutputBusCount(uint32_t count)
{
    return setObject(count, kPropertyElementCount, kOutput, 0);
}

// Adds up the channels of every bus on one side: a stereo and a mono bus give 3. A single
// unreadable bus gives nullopt rather than a partial sum, while inputChannels and outputChannels
// turn that into 0.
std::optional<uint32_t> VLAudioUnitEntry::channelCount(bool input)
{
    const PropertyValue buses = dataForProperty(kPropertyElementCount, input ? kInput : kOutput, 0, nullptr);
    const uint32_t *count = std::get_if<uint32_t>(&buses);
    if (!count)
        return std::nullopt;
    // Summed in 64 bits and capped at the end, so a huge total cannot wrap round: two buses of
    // 3,000,000,000 channels answer 4,294,967,295 instead of 1,705,032,704.
    uint64_t channels = 0;
    for (uint32_t bus = 0; bus < *count; ++bus) {
        const auto format = streamFormat(input, bus, nullptr);
        if (!format)
            return std::nullopt;
        channels += format->channels();
    }
    return uint32_t(std::min<uint64_t>(channels, UINT32_MAX));
}

std::optional<VLAudioStreamDescription> VLAudioUnitEntry::streamFormat(bool input, uint32_t bus, VLError *error)
{
    const PropertyValue v = dataForProperty(kPropertyStreamFormat, input ? kInput : kOutput, bus, error);
    // A property value of any other kind, nil included, reads as no format.
    if (const auto *format = std::get_if<VLAudioStreamDescription>(&v))
        return *format;
    return std::nullopt;
}

std::optional<VLAudioStreamDescription> VLAudioUnitEntry::streamFormat(bool input, uint32_t bus)
{
    VLError error;
    const auto format = streamFormat(input, bus, &error);
    if (!format)
        error.alert();
    return format;
}

// In an output stream every unit renders at most one device buffer per slice.
static void followDeviceBuffer(VLAudioUnitEntry &entry)
{
    // The cast also gives null for an entry without a stream, so such entries, like those in other
    // kinds of stream, keep their own maximum.
    auto *output = dynamic_cast<VLOutputStream *>(entry.stream());
    if (!output)
        return;
    const std::optional<VLAudioDevice> device = output->device();
    if (!device)
        return;
    // A size the device cannot tell is no size: the unit keeps its own.
    if (const std::optional<uint32_t> frames = device->knownBufferFrames(false, nullptr))
        entry.setObject(*frames, kPropertyMaximumFramesPerSlice);
}

void VLAudioUnitEntry::setInputStreamFormat(const VLAudioStreamDescription &format, uint32_t bus)
{
    setObject(format, kPropertyStreamFormat, kInput, bus);
    followDeviceBuffer(*this);
}

void VLAudioUnitEntry::setOutputStreamFormat(const VLAudioStreamDescription &format, uint32_t bus)
{
    setObject(format, kPropertyStreamFormat, kOutput, bus);
    followDeviceBuffer(*this);
    // Virtual, so a subclass can supply its own titles for the new channel count.
    buildOutputChannelTitlesForChannelCount(format.channels());
}

void VLAudioUnitEntry::setStreamFormat(const VLAudioStreamDescription &format)
{
    setInputStreamFormat(format);
    setOutputStreamFormat(format);
}

void VLAudioUnitEntry::buildOutputChannelTitlesForChannelCount(uint32_t count)
{
    // Titles already matching the count are kept, which preserves restored or custom ones. With 2
    // titles, a count of 2 changes nothing, while a count of 4 replaces them all with "Output 1"
    // to "Output 4".
    if (uint32_t(m_outputChannelTitles.size()) == count)
        return;
    m_outputChannelTitles.clear();
    for (uint32_t i = 1; i <= count; ++i)
        m_outputChannelTitles.append(QStringLiteral("Output %1").arg(i));
}

VLChannelLayout VLAudioUnitEntry::inputChannelLayout()
{
    const PropertyValue v = dataForProperty(kPropertyChannelLayout, kInput, 0);
    const auto *l = std::get_if<ChannelLayout>(&v);
    // Without a layout value the answer is a default-constructed layout, so callers need no null
    // check.
    return l ? VLChannelLayout(l->channelLayoutTag, l->channelBitmap, l->channelLabels) : VLChannelLayout();
}

VLChannelLayout VLAudioUnitEntry::outputChannelLayout()
{
    const PropertyValue v = dataForProperty(kPropertyChannelLayout, kOutput, 0);
    const auto *l = std::get_if<ChannelLayout>(&v);
    return l ? VLChannelLayout(l->channelLayoutTag, l->channelBitmap, l->channelLabels) : VLChannelLayout();
}

void VLAudioUnitEntry::setChannelLayout(const VLChannelLayout &layout, bool input)
{
    // The value must be the platform's ChannelLayout, the kind the getters look for, hence the
    // conversion.
    setObject(platformLayout(layout), kPropertyChannelLayout, input ? kInput : kOutput, 0);
}

// The two sides are set independently: a refusal on the input does not keep the output from being
// tried.
void VLAudioUnitEntry::setChannelLayout(const VLChannelLayout &layout)
{
    setChannelLayout(layout, true);
    setChannelLayout(layout, false);
}

// Feeds input bus 0. applyProperty hands back the bare status, so the error can name the callback
// instead of carrying setObject's general wording.
bool VLAudioUnitEntry::setRenderCallback(AURenderCallback callback, void *userData, VLError *error)
{
    // On the unit itself, as the platform's hosts do: clearing the graph's connections leaves it.
    const OSStatus s = applyProperty(RenderCallbackStruct{callback, userData}, kPropertySetRenderCallback, kInput, 0);
    return s == kNoErr || fail(s, QStringLiteral("Setting the render callback to %1").arg(m_displayName), error);
}

bool VLAudioUnitEntry::setInputCallback(AURenderCallback callback, void *userData, VLError *error)
{
    // Set on the global scope, where the render callback goes to an input bus.
    const OSStatus s = applyProperty(RenderCallbackStruct{callback, userData}, kPropertySetInputCallback, kGlobal, 0);
    return s == kNoErr || fail(s, QStringLiteral("Setting the input callback to %1").arg(m_displayName), error);
}

// The unit keeps `userData` as a bare pointer, so what it points to must live until the
// notification is removed.
bool VLAudioUnitEntry::addRenderNotification(AURenderCallback callback, void *userData, VLError *error)
{
    AudioUnit *unit = audioUnit();
    const OSStatus s = unit ? unit->addRenderNotify(callback, userData) : kParamErr;
    return s == kNoErr || fail(s, QStringLiteral("Adding a render notification to %1").arg(m_displayName), error);
}

// Takes the same callback and `userData` pair that was added. A missing unit is an error here, so
// remove notifications while the entry still has its unit.
bool VLAudioUnitEntry::removeRenderNotification(AURenderCallback callback, void *userData, VLError *error)
{
    AudioUnit *unit = audioUnit();
    const OSStatus s = unit ? unit->removeRenderNotify(callback, userData) : kParamErr;
    return s == kNoErr ||
           fail(s, QStringLiteral("Removing a render notification from %1").arg(m_displayName), error);
}
