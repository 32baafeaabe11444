#pragma once

// The MIDI services of the host: one client of the system's MIDI (the ALSA sequencer, or a
// loopback in tests), its sources and destinations, ports that listen to sources or send to
// destinations, and virtual endpoints other programs reach. What VLMIDI is built on.
//
// - References (endpoints, ports) are numbers that are never reused within one services
//   object: a port that came back after its client was renumbered gets a new one.
// - Every call answers a status: 0, or one of the codes below (VLMIDIError's table).
// - Unique IDs survive restarts and re-plugging: where the system has none, they are hashed
//   from the device and port names (VLDeviceIDTable), identical names by occurrence.
//
// Threads: everything runs on the main thread except the input handlers, which run on the
// services' own input thread. The setup-changed handler runs on main, changes that arrive
// together coalesced into one call. disposePort and disposeEndpoint wait for a delivery to
// that port that is under way; no delivery follows them.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::midi {

using ObjectRef = uint32_t; // 0: none
using Status = int32_t;

enum : Status {
    kNoError = 0,
    kInvalidClient = -10830,
    kInvalidPort = -10831,
    kWrongEndpointType = -10832,
    kNoConnection = -10833,
    kUnknownEndpoint = -10834,
    kUnknownProperty = -10835,
    kWrongPropertyType = -10836,
    kNoCurrentSetup = -10837,
    kMessageSendErr = -10838,
    kServerStartErr = -10839,
    kSetupFormatErr = -10840,
    kWrongThread = -10841,
    kObjectNotFound = -10842,
    kIDNotUnique = -10843,
};

enum class Direction { Source, Destination };

struct EndpointInfo {
    ObjectRef ref = 0;
    Direction direction = Direction::Source;
    QString name;       // the port's own name
    QString deviceName; // empty when the endpoint belongs to no device
    int32_t uniqueID = 0;
    bool isVirtual = false; // some program's own endpoint, no device's
    bool isOffline = false;
    bool isPrivate = false;
    int64_t ownerPID = 0; // 0: not known
    std::vector<int32_t> connectionUniqueIDs; // the devices wired to it, where known
};

// One packet list (PacketList.h), on the input thread.
using InputHandler = std::function<void(const uint8_t *list, size_t size)>;

class MIDIServices {
public:
    virtual ~MIDIServices();

    // The services ZARVO_MIDI_API names ("alsa", "loopback", "none"); by default ALSA when
    // the sequencer opens, else none (logged once): a machine without a sequencer has no
    // endpoints, and that is no error. Null, with the status, when the named one fails.
    static std::unique_ptr<MIDIServices> create(const QString &clientName, Status *status = nullptr);
    // The one line logged when the sequencer does not open: what is missing, what still works.
    static QString noSequencerMessage(bool deviceExists);

    virtual QString api() const = 0;
    // Main thread; replaces the previous handler (empty: none).
    void setSetupChangedHandler(std::function<void()> handler);

    // --- Listing (main) ---------------------------------------------------------------------
    virtual std::vector<EndpointInfo> endpoints(Direction direction) = 0;
    // The endpoint among the sources and destinations, if it is there.
    std::optional<EndpointInfo> endpoint(ObjectRef ref);
    virtual Status setEndpointName(ObjectRef endpoint, const QString &name) = 0;
    virtual Status setEndpointUniqueID(ObjectRef endpoint, int32_t uniqueID) = 0;
    virtual Status setEndpointPrivate(ObjectRef endpoint, bool isPrivate) = 0;

    // --- Ports (main) -----------------------------------------------------------------------
    virtual Status createInputPort(const QString &name, InputHandler handler, ObjectRef *port) = 0;
    virtual Status createOutputPort(const QString &name, ObjectRef *port) = 0;
    virtual Status connectSource(ObjectRef port, ObjectRef source) = 0;
    virtual Status disconnectSource(ObjectRef port, ObjectRef source) = 0;
    virtual Status disposePort(ObjectRef port) = 0;
    // Sends a packet list through an output port.
    virtual Status send(ObjectRef port, ObjectRef destination, const uint8_t *list, size_t size) = 0;

    // --- Virtual endpoints (main) -------------------------------------------------------------
    virtual Status createDestination(const QString &name, InputHandler handler, ObjectRef *endpoint) = 0;
    virtual Status createSource(const QString &name, ObjectRef *endpoint) = 0;
    // The packet list appears as coming from our virtual source.
    virtual Status received(ObjectRef source, const uint8_t *list, size_t size) = 0;
    virtual Status disposeEndpoint(ObjectRef endpoint) = 0;

protected:
    MIDIServices();
    // Any thread: the setup changed. Calls that arrive before main runs the first become one.
    void announceSetupChanged();
    // Subclasses stop their threads in their destructors; from then on nothing is announced.
    void stopAnnouncing();

private:
    struct Announcer;
    std::shared_ptr<Announcer> m_announcer;
};

} // namespace platform::midi
