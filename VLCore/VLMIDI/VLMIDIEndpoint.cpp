/*
 * Keeps MIDI endpoints bound to system objects and moves packets between them and their clients.
 * Registering a new receiver or a sender calls start and removing the last client calls stop, so a
 * physical endpoint opens its port on demand. Incoming packets come through inputHandler to input,
 * which fans them out under m_lock; outgoing ones go to the output override of the concrete class.
 * After a setup change refresh settles the binding again and reopens the port on the new object.
 * m_lock guards the client lists and is released before start or stop is called.
 */
#include "VLMIDIEndpoint.h"

#include "VLMIDIError.h"
#include "VLMIDIManager.h"
#include "VLValue.h"

#include <algorithm>

#include <unistd.h>

using namespace platform::midi;

QVariantMap VLMIDIEndpointDescriptor::state() const
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("uniqueID"), qint64(uniqueID)}};
}

VLMIDIEndpointDescriptor VLMIDIEndpointDescriptor::fromState(const QVariantMap &state)
{
    return {VLValue::toString(state.value(QStringLiteral("name"))),
            VLValue::toInt32(state.value(QStringLiteral("uniqueID")))};
}

// --- VLMIDIEndpoint ------------------------------------------------------------------------------

VLMIDIEndpoint::~VLMIDIEndpoint() = default;

MIDIServices &VLMIDIEndpoint::services() const
{
    return m_manager.services();
}

QString VLMIDIEndpoint::description() const
{
    // The reference is printed in hexadecimal, so 255 shows as ff.
    return QStringLiteral("VLMIDIEndpoint: %1 (%2)").arg(displayName()).arg(m_endpointID, 0, 16);
}

QString VLMIDIEndpoint::displayName() const
{
    return isOnline() ? m_displayName : QStringLiteral("%1 (offline)").arg(m_displayName);
}

bool VLMIDIEndpoint::hasDelegates() const
{
    std::lock_guard lock(m_lock);
    return !m_receivers.empty() || !m_senders.empty();
}

bool VLMIDIEndpoint::initWithEndpointID(Ref ref, VLError *error)
{
    // Stored before the refresh, whose validity check then finds the new reference and has no
    // reason to look for another.
    m_endpointID = ref;
    return refresh(error);
}

// Works in two steps: settle which system object the endpoint stands for, then copy its
// properties. While nothing is bound the second step is skipped, so the last unique ID and name
// survive for the next search.
bool VLMIDIEndpoint::refresh(VLError *error)
{
    Ref found = m_endpointID;
    if (!m_manager.endpointIDIsValid(found)) {
        found = m_manager.endpointIDForUniqueID(m_uniqueID);
        if (!found && !m_name.isEmpty())
            found = m_manager.endpointIDForName(m_name);
    }
    // If the endpoint was bound to 5 and its device comes back as 9, the port serving 5 is closed,
    // 9 is bound, and a port is opened again only when a receiver or sender is still registered.
    if (found != m_endpointID) {
        // The old binding's port goes whatever it answers: the endpoint it served is gone,
        // and an endpoint going offline is a state, not a failure of the rescan.
        VLError ignored;
        stop(&ignored);
        // Assigned only after stop, because a physical input disconnects its port from the
        // reference held here.
        m_endpointID = found;
        if (found && hasDelegates() && !start(error))
            return false;
    }
    // Offline until the services say otherwise: either early return below leaves it so.
    m_listedOnline = false;
    if (!m_endpointID)
        return true;
    const auto info = services().endpoint(m_endpointID);
    if (!info)
        return true;
    m_listedOnline = !info->isOffline;
    m_uniqueID = info->uniqueID;
    m_name = m_manager.nameForEndpointID(m_endpointID);
    QStringList connected;
    // Connections with ID 0, with no matching endpoint or with an empty name are left out.
    for (const int32_t id : info->connectionUniqueIDs)
        if (id != 0)
            if (const Ref ref = m_manager.endpointIDForUniqueID(id))
                if (const QString n = m_manager.nameForEndpointID(ref); !n.isEmpty())
                    connected.append(n);
    // Connected devices name the endpoint: with Synth and Drums found it shows as "Synth, Drums".
    // Without connections it shows its own name.
    m_displayName = !connected.isEmpty() ? connected.join(QStringLiteral(", "))
                    : !m_name.isEmpty()  ? m_name
                                         : QStringLiteral("Unknown Device");
    return true;
}

bool VLMIDIEndpoint::setName(const QString &name, VLError *error)
{
    Status s;
    {
        // While this guard lives the manager's update returns at once, so a setup change reported
        // during the call starts no rescan of the lists.
        VLMIDIUpdatesSuspended suspended(m_manager);
        s = services().setEndpointName(m_endpointID, name);
    }
    if (!VLMIDIError::check(s, "Setting an endpoint's name", error))
        return false;
    // Changed only once the services have accepted the name. This also replaces a display name
    // taken from connected devices until the next refresh works it out again.
    m_name = m_displayName = name;
    return true;
}

bool VLMIDIEndpoint::setUniqueID(int32_t uniqueID, VLError *error)
{
    Status s;
    {
        VLMIDIUpdatesSuspended suspended(m_manager);
        s = services().setEndpointUniqueID(m_endpointID, uniqueID);
    }
    if (!VLMIDIError::check(s, "Setting an endpoint's unique ID", error))
        return false;
    // Kept in step with the services, as refresh searches by this ID when the reference is no
    // longer valid.
    m_uniqueID = uniqueID;
    return true;
}

bool VLMIDIEndpoint::addReceiver(VLMIDIReceiver *receiver, VLError *error)
{
    {
        std::lock_guard lock(m_lock);
        // A second registration changes nothing; a duplicate entry would get each packet list
        // twice.
        if (std::find(m_receivers.begin(), m_receivers.end(), receiver) != m_receivers.end())
            return true;
        m_receivers.push_back(receiver);
    }
    // The registration stands even when this answers false. On an unbound endpoint that is the
    // normal case: refresh sees the waiting client and starts the endpoint once it binds.
    return start(error);
}

// Stops the endpoint when the last client of either kind leaves; while others remain it keeps
// running and the answer is true.
bool VLMIDIEndpoint::removeReceiver(VLMIDIReceiver *receiver, VLError *error)
{
    {
        // Waits for a delivery under way: the receiver may go once this returns.
        std::lock_guard lock(m_lock);
        std::erase(m_receivers, receiver);
    }
    // Outside the lock: stopping waits for the input thread, which may be waiting for it.
    return hasDelegates() ? true : stop(error);
}

bool VLMIDIEndpoint::addSender(const void *sender, VLError *error)
{
    {
        std::lock_guard lock(m_lock);
        m_senders.push_back(sender);
    }
    return start(error);
}

bool VLMIDIEndpoint::removeSender(const void *sender, VLError *error)
{
    {
        std::lock_guard lock(m_lock);
        // Takes out every entry for this sender, so one removal undoes repeated adds.
        std::erase(m_senders, sender);
    }
    return hasDelegates() ? true : stop(error);
}

// The base class has nothing to run and answers false; the physical and virtual kinds override
// both start and stop.
bool VLMIDIEndpoint::start(VLError *)
{
    return false;
}

bool VLMIDIEndpoint::stop(VLError *)
{
    return false;
}

// The handler holds a bare pointer to this endpoint, so the port or system endpoint that calls it
// must be disposed of before the object goes. The derived destructors see to that.
InputHandler VLMIDIEndpoint::inputHandler()
{
    return [this](const uint8_t *list, size_t size) { input(list, size); };
}

void VLMIDIEndpoint::input(const uint8_t *list, size_t size)
{
    // Held for the whole delivery. The mutex is not recursive, so even hasDelegates must not be
    // called from a callback.
    std::lock_guard lock(m_lock);
    for (VLMIDIReceiver *r : m_receivers)
        r->midiInputPackets(*this, list, size);
    // Runs even with no receivers, since m_assembler carries unfinished messages from one call to
    // the next. A system-exclusive message split over two lists gives nothing on the first call
    // and arrives whole on the second.
    const VLMIDIMessageList messages = VLMIDIMessageList::messageListWithInput(m_assembler, list, size);
    if (messages.count() == 0)
        return;
    for (VLMIDIReceiver *r : m_receivers)
        r->midiInputMessages(*this, messages);
}

// --- Physical endpoints --------------------------------------------------------------------------

VLMIDIPhysicalEndpoint::~VLMIDIPhysicalEndpoint() = default;

bool VLMIDIPhysicalEndpoint::isOnline() const
{
    // Being bound is not enough: a reference can still be valid while the services report its
    // device as offline.
    return m_endpointID && m_listedOnline;
}

std::shared_ptr<VLMIDIPhysicalInput> VLMIDIPhysicalInput::endpointWithEndpointID(VLMIDIManager &manager, Ref ref,
                                                                                 VLError *error)
{
    // The inherited constructor is not public, so std::make_shared cannot reach it.
    std::shared_ptr<VLMIDIPhysicalInput> e(new VLMIDIPhysicalInput(manager));
    return e->initWithEndpointID(ref, error) ? e : nullptr;
}

VLMIDIPhysicalInput::~VLMIDIPhysicalInput()
{
    // Has to happen in this destructor: by the time the base destructors run, a virtual call no
    // longer reaches this class's stop.
    stop(nullptr);
}

bool VLMIDIPhysicalInput::start(VLError *error)
{
    if (!m_endpointID)
        return false;
    // Each added client calls start, and all of them share the one port.
    if (m_portID)
        return true;
    Ref port = 0;
    if (!VLMIDIError::check(services().createInputPort(QStringLiteral("VLMIDIInput"), inputHandler(), &port),
                            "Creating the input port", error))
        return false;
    if (!VLMIDIError::check(services().connectSource(port, m_endpointID), "Connecting the input port", error)) {
        // m_portID is not set yet, so stop would not find this port and it has to be released
        // here.
        services().disposePort(port);
        return false;
    }
    // Set last, so isRunning is true only for a port that is both open and connected.
    m_portID = port;
    return true;
}

bool VLMIDIPhysicalInput::stop(VLError *error)
{
    if (!m_portID)
        return true;
    const bool disconnected =
        VLMIDIError::check(services().disconnectSource(m_portID, m_endpointID), "Disconnecting the input port", error);
    // Disposed even when the disconnection failed: a port must not go on delivering to an
    // endpoint nobody listens to.
    const Status s = services().disposePort(m_portID);
    m_portID = 0;
    // A failed disconnection ends the expression early, so its error is not overwritten by the
    // result of the disposal.
    return disconnected && VLMIDIError::check(s, "Destroying the input port", error);
}

std::shared_ptr<VLMIDIPhysicalOutput> VLMIDIPhysicalOutput::endpointWithEndpointID(VLMIDIManager &manager, Ref ref,
                                                                                   VLError *error)
{
    std::shared_ptr<VLMIDIPhysicalOutput> e(new VLMIDIPhysicalOutput(manager));
    return e->initWithEndpointID(ref, error) ? e : nullptr;
}

VLMIDIPhysicalOutput::~VLMIDIPhysicalOutput()
{
    stop(nullptr);
}

// Needs no connecting step, unlike the input: each send names its destination.
bool VLMIDIPhysicalOutput::start(VLError *error)
{
    if (!m_endpointID)
        return false;
    if (m_portID)
        return true;
    Ref port = 0;
    if (!VLMIDIError::check(services().createOutputPort(QStringLiteral("VLMIDIOutput"), &port), "Creating the output port",
                            error))
        return false;
    m_portID = port;
    return true;
}

bool VLMIDIPhysicalOutput::stop(VLError *error)
{
    if (!m_portID)
        return true;
    const Status s = services().disposePort(m_portID);
    m_portID = 0;
    return VLMIDIError::check(s, "Destroying the output port", error);
}

void VLMIDIPhysicalOutput::output(const uint8_t *list, size_t size)
{
    // Packets are dropped while the endpoint is unbound or has no port. A failed send can only be
    // logged, as there is no result to return.
    if (m_endpointID && m_portID) {
        const Status s = services().send(m_portID, m_endpointID, list, size);
        if (s != kNoError)
            qWarning("MIDI: sending to %s failed (%d)", qPrintable(m_name), int(s));
    }
}

// --- Virtual endpoints ---------------------------------------------------------------------------

VLMIDIVirtualEndpoint::~VLMIDIVirtualEndpoint()
{
    if (m_endpointID) {
        // Keeps a setup change reported during the disposal from starting a rescan.
        VLMIDIUpdatesSuspended suspended(m_manager);
        services().disposeEndpoint(m_endpointID);
    }
}

bool VLMIDIVirtualEndpoint::setIsPrivate(bool isPrivate, VLError *error)
{
    if (!VLMIDIError::check(services().setEndpointPrivate(m_endpointID, isPrivate), "Setting an endpoint's property",
                            error))
        return false;
    m_isPrivate = isPrivate;
    return true;
}

std::shared_ptr<VLMIDIVirtualInput> VLMIDIVirtualInput::createWithName(VLMIDIManager &manager, const QString &name,
                                                                       VLError *error)
{
    // The object comes before its system endpoint because the destination needs a handler that
    // points to it.
    std::shared_ptr<VLMIDIVirtualInput> e(new VLMIDIVirtualInput(manager));
    Ref ref = 0;
    Status s;
    {
        VLMIDIUpdatesSuspended suspended(manager);
        s = manager.services().createDestination(name, e->inputHandler(), &ref);
    }
    if (!VLMIDIError::check(s, "Creating a virtual input port", error))
        return nullptr;
    e->m_name = e->m_displayName = name;
    return e->initWithEndpointID(ref, error) ? e : nullptr;
}

// Compares the owning process with this one; an endpoint the services do not know is not local.
bool VLMIDIVirtualInput::isLocal() const
{
    const auto info = services().endpoint(m_endpointID);
    return info && info->ownerPID == ::getpid();
}

std::shared_ptr<VLMIDIVirtualOutput> VLMIDIVirtualOutput::createWithName(VLMIDIManager &manager, const QString &name,
                                                                         VLError *error)
{
    std::shared_ptr<VLMIDIVirtualOutput> e(new VLMIDIVirtualOutput(manager));
    Ref ref = 0;
    Status s;
    {
        VLMIDIUpdatesSuspended suspended(manager);
        s = manager.services().createSource(name, &ref);
    }
    if (!VLMIDIError::check(s, "Creating a virtual output port", error))
        return nullptr;
    e->m_name = e->m_displayName = name;
    return e->initWithEndpointID(ref, error) ? e : nullptr;
}

void VLMIDIVirtualOutput::output(const uint8_t *list, size_t size)
{
    // Sends only between start and stop. A source of ours has no port, so the packets are handed
    // over as received from the endpoint itself.
    if (m_isRunning && m_endpointID)
        services().received(m_endpointID, list, size);
}
