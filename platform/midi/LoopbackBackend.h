#pragma once

// MIDI services inside the process, for tests and for machines without a sequencer: the
// endpoints a test defines, input injected and delivered on the loopback's own thread,
// every send recorded, cables that turn what is sent to a destination into input from a
// source, and setup changes and failures on demand. With api "none" it is the empty
// backend of a machine without MIDI.
//
// Threads: the test-side calls may come from any thread; delivery is on the loopback's
// input thread, in injection order. waitUntilDelivered blocks until everything injected
// so far has been delivered.

#include "midi/MIDIServices.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform::midi {

class LoopbackBackend : public MIDIServices {
public:
    explicit LoopbackBackend(QString api = QStringLiteral("loopback"));
    ~LoopbackBackend() override;

    // --- The test's side ----------------------------------------------------------------------
    // An endpoint of a device (empty device name: a virtual endpoint of another program).
    ObjectRef addEndpoint(Direction direction, const QString &name, const QString &deviceName, int32_t uniqueID);
    // The endpoint leaves the system (unplugged); its reference is never given again.
    void removeEndpoint(ObjectRef endpoint);
    void setConnectionUniqueIDs(ObjectRef endpoint, std::vector<int32_t> ids);
    // The setup-changed handler runs on main (coalesced).
    void announce();
    // Queued; delivered on the input thread to every port connected to the source.
    void inject(ObjectRef source, std::vector<uint8_t> packetList);
    void waitUntilDelivered();
    // What is sent to `destination` arrives as input from `source`.
    void connectCable(ObjectRef destination, ObjectRef source);
    struct Sent {
        ObjectRef destination;
        std::vector<uint8_t> packetList;
    };
    std::vector<Sent> sent() const;
    void clearSent();
    // The next call of that operation answers `status` (once).
    enum class Operation { CreatePort, Connect, Disconnect, DisposePort, Send, SetProperty, CreateEndpoint };
    void failNext(Operation operation, Status status);
    // The scenario's keyboard (ZARVO_MIDI_LOOPBACK): endpoints from a text file, one a line,
    // "source" or "destination", name, device name, unique ID, separated by tabs; then each
    // datagram on the 0600 socket socketPath() is one packet's bytes from the first source.
    // A destination's optional fifth field names another loopback's socket: each packet sent
    // there goes to it as one datagram (two programs wired as a computer and a sampler).
    bool loadEndpoints(const QString &file);
    static QString socketPath();
    // Ports that exist now, with the source each listens to (0: none).
    std::map<ObjectRef, ObjectRef> inputPorts() const;

    // --- MIDIServices -------------------------------------------------------------------------
    QString api() const override { return m_api; }
    std::vector<EndpointInfo> endpoints(Direction direction) override;
    Status setEndpointName(ObjectRef endpoint, const QString &name) override;
    Status setEndpointUniqueID(ObjectRef endpoint, int32_t uniqueID) override;
    Status setEndpointPrivate(ObjectRef endpoint, bool isPrivate) override;
    Status createInputPort(const QString &name, InputHandler handler, ObjectRef *port) override;
    Status createOutputPort(const QString &name, ObjectRef *port) override;
    Status connectSource(ObjectRef port, ObjectRef source) override;
    Status disconnectSource(ObjectRef port, ObjectRef source) override;
    Status disposePort(ObjectRef port) override;
    Status send(ObjectRef port, ObjectRef destination, const uint8_t *list, size_t size) override;
    Status createDestination(const QString &name, InputHandler handler, ObjectRef *endpoint) override;
    Status createSource(const QString &name, ObjectRef *endpoint) override;
    Status received(ObjectRef source, const uint8_t *list, size_t size) override;
    Status disposeEndpoint(ObjectRef endpoint) override;

private:
    struct Port {
        bool isInput = false;
        InputHandler handler;
        std::vector<ObjectRef> sources;
    };
    struct Endpoint {
        EndpointInfo info;
        InputHandler handler; // our own virtual destinations
        QByteArray forwardTo; // a socket the packets sent here go to
    };
    void forward(const QByteArray &path, const std::vector<uint8_t> &list);
    Status takeFailure(Operation operation);
    // Under the lock, after a property change's failure on demand; kUnknownEndpoint without it.
    Status changeEndpoint(ObjectRef endpoint, const std::function<Status(Endpoint &)> &change);
    Status addPort(Port port, ObjectRef *ref);
    Status addVirtualEndpoint(Direction direction, const QString &name, InputHandler handler, ObjectRef *endpoint);
    Endpoint *find(ObjectRef ref);
    void run();
    void deliver(ObjectRef source, const std::vector<uint8_t> &list);

    const QString m_api;
    mutable std::mutex m_mutex; // everything below but m_deliveryMutex
    std::mutex m_deliveryMutex; // held while a handler runs; disposal takes it
    std::condition_variable m_wake, m_idle;
    std::deque<std::pair<ObjectRef, std::vector<uint8_t>>> m_queue;
    bool m_delivering = false;
    bool m_stopping = false;
    ObjectRef m_nextRef = 1;
    std::vector<Endpoint> m_endpoints;
    std::map<ObjectRef, Port> m_ports;
    std::multimap<ObjectRef, ObjectRef> m_cables; // destination -> source
    std::vector<Sent> m_sent;
    std::map<Operation, Status> m_failures;
    std::thread m_thread;
    int m_socket = -1, m_socketWake = -1;
    std::thread m_socketThread;
};

} // namespace platform::midi
