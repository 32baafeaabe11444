/*
 * Runs a small MIDI system in memory. Packet lists enter a queue through inject, one thread takes
 * them out in order, and deliver hands each to the input ports connected to its source. send
 * records a list, passes it to another socket where one is set, and injects it again from the
 * cabled sources. loadEndpoints can start a second thread that turns datagrams into injected
 * lists. m_mutex guards the shared state and is not held while an input handler runs; where both
 * mutexes are needed, m_deliveryMutex is taken first.
 */
#include "LoopbackBackend.h"

#include "PacketList.h"
#include "VLPaths.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::midi {

LoopbackBackend::LoopbackBackend(QString api) : m_api(std::move(api))
{
    // Started in the body, when the mutex, queue and condition variables that run() uses are
    // already constructed.
    m_thread = std::thread([this] { run(); });
}

LoopbackBackend::~LoopbackBackend()
{
    // The socket thread injects into the queue, so it ends before the delivery thread. It sleeps
    // in poll without a timeout; writing the eventfd, which takes 8 bytes, makes it return.
    if (m_socketThread.joinable()) {
        const uint64_t one = 1;
        (void)!::write(m_socketWake, &one, sizeof one);
        m_socketThread.join();
    }
    if (m_socket >= 0) {
        ::close(m_socket);
        ::unlink(QFile::encodeName(socketPath()).constData());
    }
    if (m_socketWake >= 0)
        ::close(m_socketWake);
    {
        // Set under the lock so that run() cannot miss the change and sleep through the
        // notification. Lists still queued are dropped, but a delivery under way finishes first.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    stopAnnouncing();
}

// --- The test's side --------------------------------------------------------------------------

ObjectRef LoopbackBackend::addEndpoint(Direction direction, const QString &name, const QString &deviceName,
                                       int32_t uniqueID)
{
    // Endpoints and ports draw from one counter, so a reference names at most one object. ownerPID
    // stays 0 here, which makes received and disposeEndpoint refuse this endpoint.
    std::lock_guard lock(m_mutex);
    Endpoint e;
    e.info.ref = m_nextRef++;
    e.info.direction = direction;
    e.info.name = name;
    e.info.deviceName = deviceName;
    e.info.uniqueID = uniqueID;
    e.info.isVirtual = deviceName.isEmpty();
    m_endpoints.push_back(std::move(e));
    return m_endpoints.back().info.ref;
}

// The ports stay and lose only their connection, so lists still queued from this endpoint reach no
// port. Unlike disposeEndpoint, this does not wait for a delivery under way.
void LoopbackBackend::removeEndpoint(ObjectRef endpoint)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_endpoints, [endpoint](const Endpoint &e) { return e.info.ref == endpoint; });
    for (auto &[ref, port] : m_ports)
        std::erase(port.sources, endpoint);
}

void LoopbackBackend::setConnectionUniqueIDs(ObjectRef endpoint, std::vector<int32_t> ids)
{
    std::lock_guard lock(m_mutex);
    if (Endpoint *e = find(endpoint))
        e->info.connectionUniqueIDs = std::move(ids);
}

void LoopbackBackend::announce()
{
    announceSetupChanged();
}

void LoopbackBackend::inject(ObjectRef source, std::vector<uint8_t> packetList)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.emplace_back(source, std::move(packetList));
    }
    m_wake.notify_all();
}

void LoopbackBackend::waitUntilDelivered()
{
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough: run() takes a list out before the handlers see it, and
    // m_delivering covers that gap. An input handler must not wait here, since the flag stays true
    // until it returns.
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_delivering; });
}

void LoopbackBackend::connectCable(ObjectRef destination, ObjectRef source)
{
    std::lock_guard lock(m_mutex);
    m_cables.emplace(destination, source);
}

std::vector<LoopbackBackend::Sent> LoopbackBackend::sent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

void LoopbackBackend::clearSent()
{
    std::lock_guard lock(m_mutex);
    m_sent.clear();
}

// One failure is kept per operation; a second call before the first is used replaces it.
void LoopbackBackend::failNext(Operation operation, Status status)
{
    std::lock_guard lock(m_mutex);
    m_failures[operation] = status;
}

std::map<ObjectRef, ObjectRef> LoopbackBackend::inputPorts() const
{
    std::lock_guard lock(m_mutex);
    std::map<ObjectRef, ObjectRef> out;
    for (const auto &[ref, port] : m_ports)
        if (port.isInput)
            out[ref] = port.sources.empty() ? 0 : port.sources.front();
    return out;
}

// Expects m_mutex to be held. Erasing the entry makes the failure happen once: after
// failNext(Send, kMessageSendErr) the first send answers -10838 and the next runs normally.
Status LoopbackBackend::takeFailure(Operation operation)
{
    const auto it = m_failures.find(operation);
    if (it == m_failures.end())
        return kNoError;
    const Status s = it->second;
    m_failures.erase(it);
    return s;
}

// Expects m_mutex to be held. The pointer is good only under that lock, because adding or removing
// endpoints can move the vector's elements.
LoopbackBackend::Endpoint *LoopbackBackend::find(ObjectRef ref)
{
    for (Endpoint &e : m_endpoints)
        if (e.info.ref == ref)
            return &e;
    return nullptr;
}

// --- Delivery -----------------------------------------------------------------------------------

void LoopbackBackend::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        auto [source, list] = std::move(m_queue.front());
        m_queue.pop_front();
        // Set under the same lock as the pop, so no waiter sees an empty queue while a list is on
        // its way. The lock is then released because handlers may call send, which takes m_mutex
        // itself.
        m_delivering = true;
        lock.unlock();
        deliver(source, list);
        lock.lock();
        m_delivering = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}

void LoopbackBackend::deliver(ObjectRef source, const std::vector<uint8_t> &list)
{
    // Held across the handlers, so that a port's disposal waits for its delivery.
    std::lock_guard delivery(m_deliveryMutex);
    // Copied out so that the handlers run without m_mutex. A port connected twice to the same
    // source still gets the list once.
    std::vector<InputHandler> handlers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[ref, port] : m_ports)
            if (port.isInput && std::find(port.sources.begin(), port.sources.end(), source) != port.sources.end())
                handlers.push_back(port.handler);
        // Our own virtual destination: what another program sends to it.
        if (Endpoint *e = find(source); e && e->handler)
            handlers.push_back(e->handler);
    }
    for (const InputHandler &h : handlers)
        h(list.data(), list.size());
}

// --- MIDIServices ---------------------------------------------------------------------------------

std::vector<EndpointInfo> LoopbackBackend::endpoints(Direction direction)
{
    std::lock_guard lock(m_mutex);
    std::vector<EndpointInfo> out;
    for (const Endpoint &e : m_endpoints)
        if (e.info.direction == direction)
            out.push_back(e.info);
    return out;
}

Status LoopbackBackend::changeEndpoint(ObjectRef endpoint, const std::function<Status(Endpoint &)> &change)
{
    std::lock_guard lock(m_mutex);
    if (const Status s = takeFailure(Operation::SetProperty))
        return s;
    Endpoint *e = find(endpoint);
    return e ? change(*e) : kUnknownEndpoint;
}

Status LoopbackBackend::setEndpointName(ObjectRef endpoint, const QString &name)
{
    return changeEndpoint(endpoint, [&](Endpoint &e) {
        e.info.name = name;
        return kNoError;
    });
}

Status LoopbackBackend::setEndpointUniqueID(ObjectRef endpoint, int32_t uniqueID)
{
    return changeEndpoint(endpoint, [&](Endpoint &e) {
        // Sources and destinations share one ID space, and an endpoint may keep its own ID.
        // Virtual endpoints start with 0, so with two new ones, setting either to 0 answers
        // kIDNotUnique.
        for (const Endpoint &other : m_endpoints)
            if (other.info.ref != endpoint && other.info.uniqueID == uniqueID)
                return kIDNotUnique;
        e.info.uniqueID = uniqueID;
        return kNoError;
    });
}

Status LoopbackBackend::setEndpointPrivate(ObjectRef endpoint, bool isPrivate)
{
    return changeEndpoint(endpoint, [&](Endpoint &e) {
        e.info.isPrivate = isPrivate;
        return kNoError;
    });
}

Status LoopbackBackend::addPort(Port port, ObjectRef *ref)
{
    std::lock_guard lock(m_mutex);
    if (const Status s = takeFailure(Operation::CreatePort))
        return s;
    *ref = m_nextRef++;
    m_ports[*ref] = std::move(port);
    return kNoError;
}

Status LoopbackBackend::createInputPort(const QString &, InputHandler handler, ObjectRef *port)
{
    return addPort(Port{true, std::move(handler), {}}, port);
}

Status LoopbackBackend::createOutputPort(const QString &, ObjectRef *port)
{
    return addPort(Port{}, port);
}

Status LoopbackBackend::connectSource(ObjectRef port, ObjectRef source)
{
    std::lock_guard lock(m_mutex);
    if (const Status s = takeFailure(Operation::Connect))
        return s;
    const auto it = m_ports.find(port);
    if (it == m_ports.end() || !it->second.isInput)
        return kInvalidPort;
    const Endpoint *e = find(source);
    if (!e || e->info.direction != Direction::Source)
        return kUnknownEndpoint;
    // Duplicates are not filtered: a source connected twice is stored twice and needs two
    // disconnects.
    it->second.sources.push_back(source);
    return kNoError;
}

Status LoopbackBackend::disconnectSource(ObjectRef port, ObjectRef source)
{
    std::lock_guard lock(m_mutex);
    if (const Status s = takeFailure(Operation::Disconnect))
        return s;
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return kInvalidPort;
    auto &sources = it->second.sources;
    const auto at = std::find(sources.begin(), sources.end(), source);
    if (at == sources.end())
        return kNoConnection;
    sources.erase(at);
    return kNoError;
}

Status LoopbackBackend::disposePort(ObjectRef port)
{
    // Waits until the handlers of a running delivery have returned. An input handler must
    // therefore not dispose of a port: its own thread already holds this mutex. The locking order
    // matches deliver, so the two cannot deadlock.
    std::lock_guard delivery(m_deliveryMutex);
    std::lock_guard lock(m_mutex);
    if (const Status s = takeFailure(Operation::DisposePort))
        return s;
    return m_ports.erase(port) ? kNoError : kInvalidPort;
}

Status LoopbackBackend::send(ObjectRef port, ObjectRef destination, const uint8_t *list, size_t size)
{
    std::vector<uint8_t> bytes(list, list + size);
    // Filled under the lock for use after it: inject takes m_mutex itself, and e may dangle once
    // the lock is released.
    std::vector<ObjectRef> cabled;
    QByteArray forwardTo;
    {
        std::lock_guard lock(m_mutex);
        if (const Status s = takeFailure(Operation::Send))
            return s;
        const auto it = m_ports.find(port);
        if (it == m_ports.end() || it->second.isInput)
            return kInvalidPort;
        const Endpoint *e = find(destination);
        if (!e || e->info.direction != Direction::Destination)
            return kUnknownEndpoint;
        m_sent.push_back({destination, bytes});
        // A destination can have several cables: with (5, 2) and (5, 3) connected, a send to 5 is
        // recorded once and injected from 2, then from 3.
        for (auto [at, end] = m_cables.equal_range(destination); at != end; ++at)
            cabled.push_back(at->second);
        forwardTo = e->forwardTo;
    }
    if (!forwardTo.isEmpty())
        forward(forwardTo, bytes);
    for (const ObjectRef source : cabled)
        inject(source, bytes);
    return kNoError;
}

Status LoopbackBackend::addVirtualEndpoint(Direction direction, const QString &name, InputHandler handler,
                                           ObjectRef *endpoint)
{
    std::lock_guard lock(m_mutex);
    if (const Status s = takeFailure(Operation::CreateEndpoint))
        return s;
    Endpoint e;
    e.info.ref = m_nextRef++;
    e.info.direction = direction;
    e.info.name = name;
    e.info.isVirtual = true;
    // Marks the endpoint as ours; received and disposeEndpoint accept no other.
    e.info.ownerPID = ::getpid();
    e.handler = std::move(handler);
    m_endpoints.push_back(std::move(e));
    *endpoint = m_endpoints.back().info.ref;
    return kNoError;
}

Status LoopbackBackend::createDestination(const QString &name, InputHandler handler, ObjectRef *endpoint)
{
    return addVirtualEndpoint(Direction::Destination, name, std::move(handler), endpoint);
}

Status LoopbackBackend::createSource(const QString &name, ObjectRef *endpoint)
{
    return addVirtualEndpoint(Direction::Source, name, {}, endpoint);
}

Status LoopbackBackend::received(ObjectRef source, const uint8_t *list, size_t size)
{
    {
        std::lock_guard lock(m_mutex);
        const Endpoint *e = find(source);
        if (!e || e->info.direction != Direction::Source || e->info.ownerPID != ::getpid())
            return kUnknownEndpoint;
    }
    inject(source, std::vector<uint8_t>(list, list + size));
    return kNoError;
}

Status LoopbackBackend::disposeEndpoint(ObjectRef endpoint)
{
    std::lock_guard delivery(m_deliveryMutex);
    std::lock_guard lock(m_mutex);
    const Endpoint *e = find(endpoint);
    if (!e || e->info.ownerPID != ::getpid())
        return kUnknownEndpoint;
    // References are not reused, so cables and queued lists that still name this endpoint lead
    // nowhere and need no cleaning up.
    std::erase_if(m_endpoints, [endpoint](const Endpoint &x) { return x.info.ref == endpoint; });
    for (auto &[ref, port] : m_ports)
        std::erase(port.sources, endpoint);
    return kNoError;
}

// --- The scenario's keyboard ----------------------------------------------------------------------

QString LoopbackBackend::socketPath()
{
    const QString dir = VLPaths::privateRuntimeDirectory();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/midi-loopback");
}

void LoopbackBackend::forward(const QByteArray &path, const std::vector<uint8_t> &list)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs a terminating zero, which the zeroed struct supplies: of the 108 bytes on
    // Linux, a path may fill 107. A longer one is dropped without a message.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    PacketListReader reader(list.data(), list.size());
    Packet packet;
    // Only the packet's bytes travel, not its time; the receiving loopback stamps them with its
    // own hostTime().
    while (reader.next(packet))
        if (::sendto(s, packet.data, packet.length, 0, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0)
            qWarning("MIDI loopback: cannot send to %s: %s", path.constData(), strerror(errno));
    ::close(s);
}

bool LoopbackBackend::loadEndpoints(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("MIDI loopback: cannot read %s", qPrintable(file));
        return false;
    }
    ObjectRef firstSource = 0;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // "source", "Keys", "Pad", "7" are four valid fields; a fifth is accepted for destinations
        // alone. The count is checked before fields[3] is read, and toInt then clears ok if the ID
        // is not a number that fits.
        bool ok = fields.size() == 4 || (fields.size() == 5 && fields[0] == QLatin1String("destination"));
        const int32_t id = ok ? fields[3].toInt(&ok) : 0;
        if (!ok || (fields[0] != QLatin1String("source") && fields[0] != QLatin1String("destination"))) {
            qWarning("MIDI loopback: a line of %s is not \"source|destination<tab>name<tab>device<tab>id\"",
                     qPrintable(file));
            return false;
        }
        const Direction d = fields[0] == QLatin1String("source") ? Direction::Source : Direction::Destination;
        const ObjectRef ref = addEndpoint(d, fields[1], fields[2], id);
        if (fields.size() == 5) {
            std::lock_guard lock(m_mutex);
            find(ref)->forwardTo = QFile::encodeName(fields[4]);
        }
        if (d == Direction::Source && !firstSource)
            firstSource = ref;
    }
    const QString path = socketPath();
    // Without a source to inject from, or without a runtime directory, the endpoints alone count
    // as success and no socket thread starts.
    if (!firstSource || path.isEmpty())
        return true;
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(encoded.size()) >= sizeof address.sun_path)
        return false;
    std::copy(encoded.begin(), encoded.end(), address.sun_path);
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_socketWake = ::eventfd(0, EFD_CLOEXEC);
    if (m_socket < 0 || m_socketWake < 0)
        return false;
    ::unlink(encoded.constData());
    // Closed to others before it has a name: the folder is ours, the socket too.
    ::fchmod(m_socket, 0600);
    // Whatever file was at the path is unlinked above, since bind fails on an existing name. The
    // umask limits the new file to 0600 (0777 without 0177) from its creation. It applies to the
    // whole process, so it is restored right after.
    const mode_t old = ::umask(0177);
    const int bound = ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::umask(old);
    if (bound != 0) {
        qWarning("MIDI loopback: cannot bind %s: %s", encoded.constData(), strerror(errno));
        return false;
    }
    // Started last, because the thread reads m_socket and m_socketWake without a lock; neither may
    // change while it runs.
    m_socketThread = std::thread([this, firstSource] {
        std::vector<uint8_t> buffer(kMaxPacketLength);
        for (;;) {
            // Built anew each round so that revents is 0 when a signal interrupts poll; the checks
            // below then just start the next round.
            pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_socketWake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            const ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                continue;
            // Each datagram becomes its own list: the bytes 90 3C 40 reach the handlers as one
            // packet of length 3, stamped on receipt. Anything beyond kMaxPacketLength was cut off
            // by recv.
            PacketListBuilder list;
            list.add(hostTime(), buffer.data(), size_t(n));
            inject(firstSource, list.take());
        }
    });
    return true;
}

} // namespace platform::midi
