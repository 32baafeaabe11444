/*
 * Owns the process's connection to the MIDI services and the endpoint lists built on it.
 * defaultManager creates the shared instance on first use, fills the physical lists and only then
 * subscribes to setup changes. Each reported change runs update, which refreshes the known
 * physical endpoints, adds new ones, sorts the lists and posts a notification. Lookups that answer
 * with a reference ask the services; those that answer with an endpoint search the lists. Virtual
 * endpoints enter only through the add methods, and update leaves their lists alone.
 */
#include "VLMIDIManager.h"

#include "VLMIDIError.h"
#include "VLNotificationCenter.h"
#include "VLValue.h"

#include <QStringList>

#include <algorithm>
#include <array>

using namespace platform::midi;

namespace {

// A static inside a function is built on first use, so callers need not care about the order in
// which globals are initialised.
std::unique_ptr<VLMIDIManager> &shared()
{
    static std::unique_ptr<VLMIDIManager> manager;
    return manager;
}

std::function<std::unique_ptr<MIDIServices>()> &factory()
{
    static std::function<std::unique_ptr<MIDIServices>()> f;
    return f;
}

} // namespace

// --- VLMIDIEndpointList ----------------------------------------------------------------------------

QString VLMIDIEndpointList::description() const
{
    QStringList parts;
    for (const auto &e : m_list)
        parts.append(e->description());
    return QStringLiteral("(%1)").arg(parts.join(QStringLiteral(", ")));
}

void VLMIDIEndpointList::addEndpoints(const VLMIDIEndpointList &other)
{
    // Copies the pointers, not the endpoints: both lists then share the same objects. Duplicates
    // are not filtered.
    m_list.insert(m_list.end(), other.m_list.begin(), other.m_list.end());
}

void VLMIDIEndpointList::removeEndpoint(const VLMIDIEndpoint *endpoint)
{
    std::erase_if(m_list, [endpoint](const auto &e) { return e.get() == endpoint; });
}

bool VLMIDIEndpointList::containsEndpoint(const VLMIDIEndpoint *endpoint) const
{
    return std::any_of(m_list.begin(), m_list.end(), [endpoint](const auto &e) { return e.get() == endpoint; });
}

VLMIDIEndpoint *VLMIDIEndpointList::endpointWithID(Ref ref) const
{
    // Unbound endpoints hold reference 0, so a search for a real reference passes them by.
    for (const auto &e : m_list)
        if (e->endpointID() == ref)
            return e.get();
    return nullptr;
}

VLMIDIEndpoint *VLMIDIEndpointList::endpointWithUniqueID(int32_t uniqueID) const
{
    for (const auto &e : m_list)
        if (e->uniqueID() == uniqueID)
            return e.get();
    return nullptr;
}

// Makes two passes, so a matching ID anywhere in the list wins over a matching name nearer the
// front. A stored "Synth" with ID 42 still finds Synth after its ID has become 77, provided
// nothing else now has 42.
VLMIDIEndpoint *VLMIDIEndpointList::endpointWithDescription(const VLMIDIEndpointDescriptor &descriptor) const
{
    if (VLMIDIEndpoint *e = endpointWithUniqueID(descriptor.uniqueID))
        return e;
    for (const auto &e : m_list)
        if (e->name() == descriptor.name)
            return e.get();
    return nullptr;
}

QVariantList VLMIDIEndpointList::uniqueIDs() const
{
    QVariantList ids;
    for (const auto &e : m_list)
        ids.append(qint64(e->uniqueID()));
    return ids;
}

// Stops at the first failure; the endpoints after it keep their earlier state.
bool VLMIDIEndpointList::refresh(VLError *error)
{
    for (const auto &e : m_list)
        if (!e->refresh(error))
            return false;
    return true;
}

void VLMIDIEndpointList::sort()
{
    // Plain string order by character code, so "Zebra" comes before "alpha". Endpoints with equal
    // display names keep their relative order, which stops them from changing places at each
    // rescan.
    std::stable_sort(m_list.begin(), m_list.end(),
                     [](const auto &a, const auto &b) { return a->displayName() < b->displayName(); });
}

bool VLMIDIEndpointList::addReceiver(VLMIDIReceiver *receiver, VLError *error)
{
    return std::all_of(m_list.begin(), m_list.end(), [&](const auto &e) { return e->addReceiver(receiver, error); });
}

bool VLMIDIEndpointList::removeReceiver(VLMIDIReceiver *receiver, VLError *error)
{
    return std::all_of(m_list.begin(), m_list.end(), [&](const auto &e) { return e->removeReceiver(receiver, error); });
}

bool VLMIDIEndpointList::addSender(const void *sender, VLError *error)
{
    return std::all_of(m_list.begin(), m_list.end(), [&](const auto &e) { return e->addSender(sender, error); });
}

bool VLMIDIEndpointList::removeSender(const void *sender, VLError *error)
{
    return std::all_of(m_list.begin(), m_list.end(), [&](const auto &e) { return e->removeSender(sender, error); });
}

// --- VLMIDIManager ------------------------------------------------------------------------------

VLMIDIManager::VLMIDIManager(std::unique_ptr<MIDIServices> services) : m_services(std::move(services)) {}

VLMIDIManager::~VLMIDIManager()
{
    // Detached first, because the handler holds a raw pointer to this manager and could run update
    // during the teardown.
    m_services->setSetupChangedHandler({});
    // The endpoints' ports go before the client; nothing is delivered to them after.
    m_physicalInputs = {};
    m_physicalOutputs = {};
    m_virtualInputs = {};
    m_virtualOutputs = {};
    // Has to come last: the endpoint destructors set off above still reach the services through
    // this manager.
    m_services.reset();
}

// Read only when defaultManager builds a manager, so it must be set before the first call; an
// existing manager keeps the services it has.
void VLMIDIManager::setServicesFactory(std::function<std::unique_ptr<MIDIServices>()> f)
{
    factory() = std::move(f);
}

// Answers null when there is no manager yet, where defaultManager would create one.
VLMIDIManager *VLMIDIManager::existingManager()
{
    return shared().get();
}

VLMIDIManager *VLMIDIManager::defaultManager()
{
    if (shared())
        return shared().get();
    Status status = kNoError;
    std::unique_ptr<MIDIServices> services =
        factory() ? factory()() : MIDIServices::create(QStringLiteral("Zarvo"), &status);
    VLError error;
    if (!services) {
        // A factory does not touch status, so a null result from it would still carry kNoError.
        // Without the fallback code, check would take that for success and the alert would have no
        // error to show.
        VLMIDIError::check(status ? status : kServerStartErr, "Creating the MIDI client", &error);
        error.alert();
        return nullptr;
    }
    std::unique_ptr<VLMIDIManager> manager(new VLMIDIManager(std::move(services)));
    // On failure the local pointer destroys the manager and its services. shared() stays empty, so
    // the next call tries again from the start.
    if (!manager->updatePhysicalInputs(&error) || !manager->updatePhysicalOutputs(&error)) {
        error.alert();
        return nullptr;
    }
    VLMIDIManager *raw = manager.get();
    // Subscribed after both lists are filled, so no change handler runs on a half-built manager.
    // The raw pointer is good for as long as the manager lives, as the destructor clears the
    // handler.
    manager->m_services->setSetupChangedHandler([raw] { raw->update(); });
    shared() = std::move(manager);
    return raw;
}

void VLMIDIManager::dispose()
{
    // Pointers handed out earlier dangle after this; a later defaultManager call builds a new
    // manager.
    shared().reset();
}

bool VLMIDIManager::endpointIDIsValid(Ref ref) const
{
    // 0 stands for no endpoint and is answered without asking the services.
    if (!ref)
        return false;
    return m_services->endpoint(ref).has_value();
}

bool VLMIDIManager::endpointIDIsVirtual(Ref ref) const
{
    const auto info = m_services->endpoint(ref);
    return info && info->isVirtual;
}

// Searches sources before destinations, so a source wins if both directions carry the ID; 0 means
// none was found.
VLMIDIManager::Ref VLMIDIManager::endpointIDForUniqueID(int32_t uniqueID) const
{
    for (const Direction d : {Direction::Source, Direction::Destination})
        for (const EndpointInfo &info : m_services->endpoints(d))
            if (info.uniqueID == uniqueID)
                return info.ref;
    return 0;
}

VLMIDIManager::Ref VLMIDIManager::endpointIDForName(const QString &name) const
{
    for (const Direction d : {Direction::Source, Direction::Destination})
        for (const EndpointInfo &info : m_services->endpoints(d))
            if (nameForEndpoint(info.deviceName, info.name) == name)
                return info.ref;
    return 0;
}

QString VLMIDIManager::nameForEndpointID(Ref ref) const
{
    const auto info = m_services->endpoint(ref);
    // An unknown reference gives an empty name, which refresh relies on to leave out connections
    // it cannot name.
    return info ? nameForEndpoint(info->deviceName, info->name) : QString();
}

// Device "Synth" with endpoint "Port 1" gives "Synth Port 1". An endpoint called "synth Out"
// already starts with the device name, letter case aside, and stands alone. If either part is
// empty the other is used as it is.
QString VLMIDIManager::nameForEndpoint(const QString &deviceName, const QString &endpointName)
{
    if (endpointName.isEmpty())
        return deviceName;
    if (deviceName.isEmpty())
        return endpointName;
    if (endpointName.size() > deviceName.size() && endpointName.startsWith(deviceName, Qt::CaseInsensitive))
        return endpointName;
    return QStringLiteral("%1 %2").arg(deviceName, endpointName);
}

bool VLMIDIManager::update(VLError *error)
{
    // A suspended update does nothing and counts as success: no rescan and no notification.
    if (isSuspended())
        return true;
    if (!updatePhysicalInputs(error) || !updatePhysicalOutputs(error))
        return false;
    // Posted only after both lists are up to date, so observers that read them see the new setup.
    VLNotificationCenter::defaultCenter().post(QStringLiteral("midiSetupChanged"), this);
    return true;
}

// Brings one physical list in line with the services. Nothing is taken out here: an endpoint whose
// device has vanished stays in the list, offline, and keeps its receivers and senders until the
// device returns.
template <class T>
bool VLMIDIManager::updatePhysical(VLMIDIEndpointList &list, Direction direction, VLError *error)
{
    // Must precede the search for new endpoints. A device listed as 5 that returns as 9 is
    // re-bound to 9 here, and the loop then recognises it; the other way round it would be listed
    // twice.
    if (!list.refresh(error))
        return false;
    for (const EndpointInfo &info : m_services->endpoints(direction)) {
        // Virtual endpoints stay out of the physical lists, whichever program owns them.
        if (info.isVirtual || list.endpointWithID(info.ref))
            continue;
        auto e = T::endpointWithEndpointID(*this, info.ref, error);
        if (!e)
            return false;
        list.addEndpoint(std::move(e));
    }
    // Sorted even when nothing was added, since the refresh may have changed display names, if
    // only by the offline suffix.
    list.sort();
    return true;
}

bool VLMIDIManager::updatePhysicalInputs(VLError *error)
{
    // Directions are named from the system's side: a source there is an input here, and a
    // destination is an output.
    return updatePhysical<VLMIDIPhysicalInput>(m_physicalInputs, Direction::Source, error);
}

bool VLMIDIManager::updatePhysicalOutputs(VLError *error)
{
    return updatePhysical<VLMIDIPhysicalOutput>(m_physicalOutputs, Direction::Destination, error);
}

// Builds a new list at each call, physical endpoints first. It shares the endpoints with the
// manager, but endpoints added later do not appear in it.
VLMIDIEndpointList VLMIDIManager::inputs() const
{
    VLMIDIEndpointList out;
    out.addEndpoints(m_physicalInputs);
    out.addEndpoints(m_virtualInputs);
    return out;
}

VLMIDIEndpointList VLMIDIManager::outputs() const
{
    VLMIDIEndpointList out;
    out.addEndpoints(m_physicalOutputs);
    out.addEndpoints(m_virtualOutputs);
    return out;
}

// The result follows the order of the IDs, not of the list: asking for 7 and 3 gives 7 first.
// Unknown IDs are skipped, and an ID given twice gives its endpoint twice.
static VLMIDIEndpointList withUniqueIDs(const VLMIDIEndpointList &all, const QVariantList &ids)
{
    VLMIDIEndpointList out;
    for (const QVariant &id : ids)
        for (const auto &e : all.list())
            if (e->uniqueID() == VLValue::toInt32(id)) {
                out.addEndpoint(e);
                // Takes one endpoint per ID, the first in list order, so a physical one comes
                // before a virtual one.
                break;
            }
    return out;
}

VLMIDIEndpointList VLMIDIManager::inputsWithUniqueIDs(const QVariantList &ids) const
{
    return withUniqueIDs(inputs(), ids);
}

VLMIDIEndpointList VLMIDIManager::outputsWithUniqueIDs(const QVariantList &ids) const
{
    return withUniqueIDs(outputs(), ids);
}

VLMIDIEndpoint *VLMIDIManager::inputWithUniqueID(int32_t uniqueID) const
{
    // Physical endpoints take precedence over virtual ones with the same ID; null when neither
    // list has it.
    if (VLMIDIEndpoint *e = m_physicalInputs.endpointWithUniqueID(uniqueID))
        return e;
    return m_virtualInputs.endpointWithUniqueID(uniqueID);
}

VLMIDIEndpoint *VLMIDIManager::outputWithUniqueID(int32_t uniqueID) const
{
    if (VLMIDIEndpoint *e = m_physicalOutputs.endpointWithUniqueID(uniqueID))
        return e;
    return m_virtualOutputs.endpointWithUniqueID(uniqueID);
}

bool VLMIDIManager::addVirtualInputWithName(const QString &name, int32_t uniqueID, VLError *error)
{
    auto e = VLMIDIVirtualInput::createWithName(*this, name, error);
    // If the ID cannot be set, the new endpoint is destroyed on return and its destructor disposes
    // of the system endpoint, so a failed call leaves nothing in the list.
    if (!e || !e->setUniqueID(uniqueID, error))
        return false;
    m_virtualInputs.addEndpoint(std::move(e));
    return true;
}

bool VLMIDIManager::addVirtualOutputWithName(const QString &name, int32_t uniqueID, VLError *error)
{
    auto e = VLMIDIVirtualOutput::createWithName(*this, name, error);
    if (!e || !e->setUniqueID(uniqueID, error))
        return false;
    m_virtualOutputs.addEndpoint(std::move(e));
    return true;
}

void VLMIDIManager::removeReceiverAndSender(const VLMIDIReceiver *receiver, const void *sender)
{
    // Goes through every list, so the caller need not know where it was registered; endpoints that
    // do not hold the observer have nothing to erase.
    for (VLMIDIEndpointList *list : {&m_physicalInputs, &m_physicalOutputs, &m_virtualInputs, &m_virtualOutputs})
        for (const auto &e : list->list()) {
            // The cast only fits the parameter type: the pointer is compared with the registered
            // ones and never written through.
            if (receiver)
                e->removeReceiver(const_cast<VLMIDIReceiver *>(receiver));
            e->removeSender(sender);
        }
}

QString VLMIDIManager::controllerNameForNumber(unsigned number)
{
    // The MIDI 1.0 controller names; numbers without one are blank.
    static const std::array<const char *, 128> names = [] {
        std::array<const char *, 128> n{};
        n.fill("");
        const std::pair<int, const char *> known[] = {
            {0, "Bank Select"}, {1, "Modulation Wheel"}, {2, "Breath Controller"}, {4, "Foot Controller"},
            {5, "Portamento Time"}, {6, "Data Entry MSB"}, {7, "Channel Volume"}, {8, "Balance"}, {10, "Pan"},
            {11, "Expression Controller"}, {12, "Effect Control 1"}, {13, "Effect Control 2"},
            {16, "General Purpose Controller 1"}, {17, "General Purpose Controller 2"},
            {18, "General Purpose Controller 3"}, {19, "General Purpose Controller 4"}, {32, "Bank Select LSB"},
            {33, "Modulation Wheel LSB"}, {34, "Breath Controller LSB"}, {36, "Foot Controller LSB"},
            {37, "Portamento Time LSB"}, {38, "Data Entry LSB"}, {39, "Channel Volume LSB"}, {40, "Balance LSB"},
            {42, "Pan LSB"}, {43, "Expression Controller LSB"}, {44, "Effect Control 1 LSB"},
            {45, "Effect Control 2 LSB"}, {64, "Damper Pedal (Sustain)"}, {65, "Portamento On/Off"},
            {66, "Sostenuto"}, {67, "Soft Pedal"}, {68, "Legato Footswitch"}, {69, "Hold 2"},
            {70, "Sound Controller 1 (Sound Variation)"}, {71, "Sound Controller 2 (Timbre)"},
            {72, "Sound Controller 3 (Release Time)"}, {73, "Sound Controller 4 (Attack Time)"},
            {74, "Sound Controller 5 (Brightness)"}, {75, "Sound Controller 6"}, {76, "Sound Controller 7"},
            {77, "Sound Controller 8"}, {78, "Sound Controller 9"}, {79, "Sound Controller 10"},
            {80, "General Purpose Controller 5"}, {81, "General Purpose Controller 6"},
            {82, "General Purpose Controller 7"}, {83, "General Purpose Controller 8"}, {84, "Portamento Control"},
            {91, "Effects 1 Depth (Reverb)"}, {92, "Effects 2 Depth (Tremolo)"}, {93, "Effects 3 Depth (Chorus)"},
            {94, "Effects 4 Depth (Celeste)"}, {95, "Effects 5 Depth (Phaser)"}, {96, "Data Increment"},
            {97, "Data Decrement"}, {98, "Non-Registered Parameter Number LSB"},
            {99, "Non-Registered Parameter Number MSB"}, {100, "Registered Parameter Number LSB"},
            {101, "Registered Parameter Number MSB"}, {120, "All Sound Off"}, {121, "Reset All Controllers"},
            {122, "Local Control"}, {123, "All Notes Off"}, {124, "Omni Mode Off"}, {125, "Omni Mode On"},
            {126, "Mono Mode On"}, {127, "Poly Mode On"},
        };
        for (const auto &[index, text] : known)
            n[size_t(index)] = text;
        return n;
    }();
    // Controller 3 has no entry and gives an empty string; 128 lies outside the table and gives a
    // null one, so callers should test with isEmpty.
    return number < names.size() ? QString::fromLatin1(names[number]) : QString();
}
