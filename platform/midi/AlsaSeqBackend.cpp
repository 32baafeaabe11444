/*
 * Serves MIDI ports and endpoints through one ALSA sequencer client. A call looks up its reference
 * in the maps under m_mutex and then asks the sequencer, while an input thread decodes arriving
 * events and hands them to the handler registered for the destination port. Other clients'
 * endpoints get their references as they are listed, so a listing has to come before connecting or
 * sending to them. Announcements of a client or port that left drop its references again. Opening
 * makes the coders and the eventfd, and start() must succeed before the object is given out.
 */
#include "AlsaSeqBackend.h"

#include "AlsaSeqCoder.h"
#include "AlsaSequencer.h"
#include "PacketList.h"
#include "VLDeviceIDTable.h"

#include <QtGlobal>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::midi {

namespace {

// The input thread's buffer is as long as the longest packet, so whatever decodes into it also
// fits into one packet.
constexpr size_t kCoderSize = kMaxPacketLength;

// Takes a negative ALSA code and answers the mapped status, so a failed call is logged and
// returned in one expression.
Status logged(int err, const char *what)
{
    qWarning("MIDI (ALSA): %s: %s", what, snd_strerror(err));
    return AlsaSeqBackend::statusForError(err);
}

// m_mutex covers the references, addresses, own ports and the encoder; m_deliveryMutex covers
// m_handlers. Where both are needed, m_mutex is taken first. A handler runs with m_deliveryMutex
// held, so it must not create or dispose of a port: that would lock the same mutex twice on one
// thread.
class AlsaSeq final : public MIDIServices {
public:
    // Takes over the sequencer, both coders and the eventfd. m_client is read through m_seq, which
    // works because m_seq is declared, and so initialized, before it.
    AlsaSeq(std::unique_ptr<alsa::Sequencer> seq, snd_midi_event_t *decoder, snd_midi_event_t *encoder, int wake)
        : m_seq(std::move(seq)), m_decoder(decoder), m_encoder(encoder), m_wake(wake), m_client(m_seq->clientID())
    {
    }
    ~AlsaSeq() override
    {
        // Makes the eventfd readable, which ends the poll in run(); that poll has no timeout, so
        // without this the join could wait for ever. Nothing reads the eventfd, so the signal also
        // lasts while the thread is busy.
        const uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        // After a failed start() there is no thread to join.
        if (m_thread.joinable())
            m_thread.join();
        stopAnnouncing();
        // The sequencer and the decoder are used by run(), so they may go only after the join.
        m_seq.reset();
        snd_midi_event_free(m_decoder);
        snd_midi_event_free(m_encoder);
        ::close(m_wake);
    }

    // The thread comes last: run() reads m_announcePort without a lock, so the number must be
    // final by then. On an early return the port is left to the destructor, which closes the
    // sequencer.
    Status start()
    {
        const int port =
            m_seq->createPort("Announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT, SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0)
            return logged(port, "creating the announcement port");
        m_announcePort = port;
        if (const int err = m_seq->connectFrom(port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE); err < 0)
            return logged(err, "subscribing to System:Announce");
        m_thread = std::thread([this] { run(); });
        return kNoError;
    }

    QString api() const override { return QStringLiteral("alsa"); }

    // Asks the sequencer afresh at each call and records addresses through refFor(), which is what
    // lets connectSource() and send() find them later. A port that can be both read and written is
    // listed in both directions under the same reference, since the direction is no part of the
    // key.
    std::vector<EndpointInfo> endpoints(Direction direction) override
    {
        std::lock_guard lock(m_mutex);
        std::vector<EndpointInfo> out;
        std::map<QString, int> occurrences;
        // Both bits are needed: a port with READ (0x01) but not SUBS_READ (0x20) gives 0x01 where
        // 0x21 is wanted and is left out, as other clients may not subscribe to it.
        const unsigned wanted = direction == Direction::Source ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                                               : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
        for (const alsa::ClientListing &client : m_seq->clients()) {
            if (client.client == SND_SEQ_CLIENT_SYSTEM || client.client == m_client)
                continue;
            for (const alsa::PortListing &port : client.ports) {
                if ((port.capability & wanted) != wanted || (port.capability & SND_SEQ_PORT_CAP_NO_EXPORT))
                    continue;
                EndpointInfo info;
                info.direction = direction;
                info.name = port.name;
                info.deviceName = client.name;
                const QString key = client.name + QLatin1Char(':') + info.name;
                // The count tells apart ports with equal names: the first "Synth:Out" listed is
                // occurrence 0, the second 1. It starts again at each call, so the result depends
                // on the order in which the sequencer lists them.
                info.uniqueID = int32_t(m_ids.idFor(key, occurrences[key]++));
                info.ref = refFor(client.client, port.port, key);
                // Software clients (synths, virtual keyboards) are other programs' endpoints,
                // but they are listed: only our own are left out.
                info.isVirtual = false;
                out.push_back(std::move(info));
            }
        }
        // Our own virtual endpoints, as the system lists them to others.
        for (const auto &[ref, own] : m_ownPorts)
            if (own.isVirtual && own.direction == direction) {
                // Filled from OwnPort and not from the sequencer, so a private endpoint, whose
                // port lacks the subscription bits, is still listed here and marked as private.
                EndpointInfo info;
                info.ref = ref;
                info.direction = direction;
                info.name = own.name;
                info.uniqueID = own.uniqueID;
                info.isVirtual = true;
                info.isPrivate = own.isPrivate;
                info.ownerPID = ::getpid();
                out.push_back(std::move(info));
            }
        return out;
    }

    Status setEndpointName(ObjectRef endpoint, const QString &name) override
    {
        std::lock_guard lock(m_mutex);
        const auto own = m_ownPorts.find(endpoint);
        if (own == m_ownPorts.end() || !own->second.isVirtual)
            return kUnknownEndpoint;
        if (const int err = m_seq->renamePort(own->second.port, name.toUtf8().constData()); err < 0)
            return logged(err, "renaming a port");
        // Kept only once the sequencer has accepted it, so a refused rename leaves the listed name
        // as it was.
        own->second.name = name;
        return kNoError;
    }
    Status setEndpointUniqueID(ObjectRef endpoint, int32_t uniqueID) override
    {
        std::lock_guard lock(m_mutex);
        // ALSA keeps no such property: others' IDs are the hash of their names, ours are kept here.
        const auto own = m_ownPorts.find(endpoint);
        if (own == m_ownPorts.end() || !own->second.isVirtual)
            return kUnknownEndpoint;
        own->second.uniqueID = uniqueID;
        return kNoError;
    }
    Status setEndpointPrivate(ObjectRef endpoint, bool isPrivate) override
    {
        std::lock_guard lock(m_mutex);
        const auto own = m_ownPorts.find(endpoint);
        if (own == m_ownPorts.end() || !own->second.isVirtual)
            return kUnknownEndpoint;
        // The whole set is computed anew from the direction, because bits left out here are taken
        // away from the port.
        const unsigned caps = AlsaSeqBackend::virtualPortCapability(own->second.direction, isPrivate);
        if (const int err = m_seq->setPortCapability(own->second.port, caps); err < 0)
            return logged(err, "setting a port's capabilities");
        own->second.isPrivate = isPrivate;
        return kNoError;
    }

    Status createInputPort(const QString &name, InputHandler handler, ObjectRef *ref) override
    {
        // Access is seen from the other side: events are written to our input port, so it needs
        // WRITE, and read from our output port, so that one needs READ.
        return createPort(name, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT, false, std::move(handler), ref);
    }
    Status createOutputPort(const QString &name, ObjectRef *ref) override
    {
        return createPort(name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_NO_EXPORT, false, {}, ref);
    }
    Status connectSource(ObjectRef port, ObjectRef source) override
    {
        // The source must be a reference that endpoints() gave out and that forget() has not
        // dropped since.
        return withPortAnd(port, source, kUnknownEndpoint, [&](int own, Address src) -> Status {
            if (const int err = m_seq->connectFrom(own, src.first, src.second); err < 0)
                return logged(err, "connecting a source");
            return kNoError;
        });
    }
    Status disconnectSource(ObjectRef port, ObjectRef source) override
    {
        // A source that left took its subscription with it, so a missing address is answered as a
        // missing connection.
        return withPortAnd(port, source, kNoConnection, [&](int own, Address src) -> Status {
            if (const int err = m_seq->disconnectFrom(own, src.first, src.second); err < 0)
                return logged(err, "disconnecting a source");
            return kNoError;
        });
    }
    // The flag keeps the two kinds apart: a virtual endpoint's reference gets kInvalidPort here,
    // and an ordinary port's gets kUnknownEndpoint from disposeEndpoint().
    Status disposePort(ObjectRef port) override { return deletePort(port, false); }
    Status send(ObjectRef port, ObjectRef destination, const uint8_t *list, size_t size) override
    {
        return withPortAnd(port, destination, kUnknownEndpoint,
                           [&](int own, Address dst) { return output(own, dst, list, size); });
    }
    Status createDestination(const QString &name, InputHandler handler, ObjectRef *ref) override
    {
        const Status s = createPort(name, AlsaSeqBackend::virtualPortCapability(Direction::Destination, false), true,
                                    std::move(handler), ref);
        if (s == kNoError) {
            std::lock_guard lock(m_mutex);
            m_ownPorts[*ref].direction = Direction::Destination;
        }
        return s;
    }
    Status createSource(const QString &name, ObjectRef *ref) override
    {
        return createPort(name, AlsaSeqBackend::virtualPortCapability(Direction::Source, false), true, {}, ref);
    }
    Status received(ObjectRef source, const uint8_t *list, size_t size) override
    {
        std::lock_guard lock(m_mutex);
        const auto own = m_ownPorts.find(source);
        if (own == m_ownPorts.end() || !own->second.isVirtual)
            return kUnknownEndpoint;
        // With no address, the events go to whoever subscribes to the port.
        return output(own->second.port, std::nullopt, list, size);
    }
    Status disposeEndpoint(ObjectRef endpoint) override { return deletePort(endpoint, true); }

private:
    struct OwnPort {
        int port = -1;
        bool isVirtual = false;
        QString name;
        // Empty for ports that only send; run() tests for that before it calls.
        InputHandler handler;
        Direction direction = Direction::Source; // of a virtual endpoint
        int32_t uniqueID = 0;                     // of a virtual endpoint: ALSA keeps none
        bool isPrivate = false;
    };

    // A reference per client, port and names: a renumbered or renamed port is a new one.
    ObjectRef refFor(int client, int port, const QString &names)
    {
        const auto key = std::make_tuple(client, port, names);
        const auto it = m_refs.find(key);
        if (it != m_refs.end())
            return it->second;
        // After a rename the old entry stays beside the new one, so a reference given under the
        // old name still leads to the same address until forget() drops both.
        const ObjectRef ref = m_nextRef++;
        m_refs.emplace(key, ref);
        m_addresses[ref] = {client, port};
        return ref;
    }

    // Input thread: a client or port that left. Its references are never given again, and
    // connections to them are gone with it.
    void forget(int client, std::optional<int> port)
    {
        std::lock_guard lock(m_mutex);
        // Without a port, all of the client's entries go: forget(128, nullopt) drops 128:0 and
        // 128:1, forget(128, 1) only the second, under each name it was listed with.
        std::erase_if(m_refs, [&](const auto &entry) {
            const auto &[c, p, names] = entry.first;
            if (c != client || (port && p != *port))
                return false;
            m_addresses.erase(entry.second);
            return true;
        });
    }

    // Shared by ports and virtual endpoints. The reference is written only on success, and ref
    // must not be null.
    Status createPort(const QString &name, unsigned caps, bool isVirtual, InputHandler handler, ObjectRef *ref)
    {
        std::lock_guard lock(m_mutex);
        const int port =
            m_seq->createPort(name.toUtf8().constData(), caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0)
            return logged(port, "creating a port");
        const ObjectRef r = m_nextRef++;
        {
            std::lock_guard delivery(m_deliveryMutex);
            // The members not given keep their defaults: direction Source, unique ID 0, not
            // private.
            m_ownPorts[r] = OwnPort{port, isVirtual, name, std::move(handler)};
            // A copy by port number, as that is how an event names its destination; a delivery
            // thus needs m_deliveryMutex alone.
            m_handlers[port] = m_ownPorts[r].handler;
        }
        *ref = r;
        return kNoError;
    }

    using Address = std::pair<int, int>; // client, port

    // Under the lock: our port's number and the endpoint's address, else the status for the
    // one that is missing (our port first).
    template <typename F>
    Status withPortAnd(ObjectRef port, ObjectRef endpoint, Status missingEndpoint, F use)
    {
        // Held until the callback has returned, so the port cannot be deleted nor the address
        // forgotten between lookup and use. The callback must not lock m_mutex itself.
        std::lock_guard lock(m_mutex);
        const auto own = m_ownPorts.find(port);
        const auto address = m_addresses.find(endpoint);
        if (own == m_ownPorts.end())
            return kInvalidPort;
        if (address == m_addresses.end())
            return missingEndpoint;
        return use(own->second.port, address->second);
    }

    Status deletePort(ObjectRef ref, bool isVirtual)
    {
        std::lock_guard lock(m_mutex);
        const auto own = m_ownPorts.find(ref);
        if (own == m_ownPorts.end() || own->second.isVirtual != isVirtual)
            return isVirtual ? kUnknownEndpoint : kInvalidPort;
        // Copied out because the erase below invalidates the iterator.
        const int port = own->second.port;
        {
            // Waits for a delivery under way to the port.
            std::lock_guard delivery(m_deliveryMutex);
            // The handler goes before the sequencer's port does: events for it that are still
            // queued then find no handler and are ignored.
            m_handlers.erase(port);
            m_ownPorts.erase(own);
        }
        // The reference is already gone when this fails, so a second try with it is answered as an
        // unknown one.
        if (const int err = m_seq->deletePort(port); err < 0)
            return logged(err, "deleting a port");
        return kNoError;
    }

    // Sends a packet list's bytes from our port, to one address or to the subscribers.
    Status output(int port, std::optional<std::pair<int, int>> to, const uint8_t *list, size_t size)
    {
        Status status = kNoError;
        // A message that an earlier list left unfinished would otherwise run into this one.
        // Callers hold m_mutex, which keeps the shared encoder to one list at a time.
        snd_midi_event_reset_encode(m_encoder);
        const bool whole = alsa::encodePacketList(m_encoder, list, size, [&](snd_seq_event_t &ev) {
            snd_seq_ev_set_source(&ev, port);
            if (to)
                snd_seq_ev_set_dest(&ev, to->first, to->second);
            else
                snd_seq_ev_set_subs(&ev);
            // Sent at once instead of through a queue; the packets' time stamps are not used.
            snd_seq_ev_set_direct(&ev);
            if (const int err = m_seq->outputDirect(ev); err < 0) {
                status = logged(err, "sending");
                return false;
            }
            return true;
        });
        // A refused event ends the walk and its status wins; a list that ends inside a packet has
        // no status of its own and becomes kMessageSendErr. Events sent before either stay sent.
        return status != kNoError ? status : whole ? kNoError : kMessageSendErr;
    }

    void run()
    {
        std::vector<pollfd> fds = m_seq->pollDescriptors();
        const size_t count = fds.size();
        // The eventfd goes last, so its index is count: with one sequencer descriptor it is
        // fds[1].
        fds.push_back({m_wake, POLLIN, 0});
        std::vector<uint8_t> bytes(kCoderSize);
        for (;;) {
            // A signal only interrupts the wait: the loop goes on, reads what there is and polls
            // again.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            // Tested before the queue is read, so events that arrive together with the wake-up are
            // not delivered.
            if (fds[count].revents)
                return;
            snd_seq_event_t *ev = nullptr;
            // libasound reads several events at once into its own buffer, which poll does not see.
            // Stopping after the first could leave the others there until something new arrives.
            while (m_seq->eventInput(&ev) >= 0 && ev) {
                if (ev->dest.port == m_announcePort) {
                    announcement(*ev);
                    continue;
                }
                const size_t n = alsa::decodeEvent(m_decoder, *ev, bytes.data(), bytes.size());
                if (n == 0)
                    continue;
                PacketListBuilder list;
                list.add(hostTime(), bytes.data(), n);
                // Taken for each event and not for the whole drain, so deletePort() can get in
                // between two deliveries.
                std::lock_guard delivery(m_deliveryMutex);
                const auto it = m_handlers.find(ev->dest.port);
                if (it != m_handlers.end() && it->second)
                    it->second(list.bytes().data(), list.bytes().size());
            }
        }
    }

    void announcement(const snd_seq_event_t &ev)
    {
        switch (ev.type) {
        case SND_SEQ_EVENT_CLIENT_START:
        case SND_SEQ_EVENT_CLIENT_EXIT:
        case SND_SEQ_EVENT_CLIENT_CHANGE:
        case SND_SEQ_EVENT_PORT_START:
        case SND_SEQ_EVENT_PORT_EXIT:
        case SND_SEQ_EVENT_PORT_CHANGE:
            // Our own ports' news arrive after the change was made: nothing to rescan.
            if (ev.data.addr.client == m_client)
                break;
            // References are dropped before the change is announced, so a listing made in answer
            // does not find the old ones. Starts and changes drop none.
            if (ev.type == SND_SEQ_EVENT_CLIENT_EXIT)
                forget(ev.data.addr.client, std::nullopt);
            else if (ev.type == SND_SEQ_EVENT_PORT_EXIT)
                forget(ev.data.addr.client, ev.data.addr.port);
            announceSetupChanged();
            break;
        default:
            break;
        }
    }

    std::unique_ptr<alsa::Sequencer> m_seq;
    snd_midi_event_t *const m_decoder, *const m_encoder;
    const int m_wake;
    const int m_client;
    int m_announcePort = -1;
    std::mutex m_mutex; // main's calls
    std::mutex m_deliveryMutex; // m_handlers; held while one runs
    std::map<int, InputHandler> m_handlers; // by our port number
    // refFor() adds to this map and to m_addresses together, and forget() erases from both; an
    // entry in one without the other would break the lookup.
    std::map<std::tuple<int, int, QString>, ObjectRef> m_refs;
    std::map<ObjectRef, std::pair<int, int>> m_addresses;
    std::map<ObjectRef, OwnPort> m_ownPorts;
    // One counter for our ports and others' endpoints, so a reference found in m_ownPorts is never
    // also in m_addresses.
    ObjectRef m_nextRef = 1;
    VLDeviceIDTable m_ids{QStringLiteral("alsa")};
    std::thread m_thread;
};

} // namespace

// The sign is turned so that the cases can be errno constants: -2 (ENOENT) becomes
// kServerStartErr, while -5 (EIO) matches no case and comes back as -5.
Status AlsaSeqBackend::statusForError(int alsaError)
{
    switch (-alsaError) {
    case 0:
        return kNoError;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return kServerStartErr;
    case EINVAL:
        return kUnknownEndpoint;
    case EPERM:
    case EACCES:
    case EBUSY:
        return kNoConnection;
    case ENOMEM:
    case ENOSPC:
    case EAGAIN:
        return kMessageSendErr;
    default:
        return alsaError; // "an unknown error occurred", with the code
    }
}

// A source is 0x21 (READ and SUBS_READ) when public and 0x81 (READ and NO_EXPORT) when private; a
// destination is 0x42 or 0x82.
unsigned AlsaSeqBackend::virtualPortCapability(Direction direction, bool isPrivate)
{
    const unsigned access = direction == Direction::Source ? SND_SEQ_PORT_CAP_READ : SND_SEQ_PORT_CAP_WRITE;
    if (isPrivate)
        return access | SND_SEQ_PORT_CAP_NO_EXPORT;
    return access | (direction == Direction::Source ? SND_SEQ_PORT_CAP_SUBS_READ : SND_SEQ_PORT_CAP_SUBS_WRITE);
}

std::unique_ptr<MIDIServices> AlsaSeqBackend::open(const QString &clientName, Status *status)
{
    if (status)
        *status = kNoError;
    int err = 0;
    std::unique_ptr<alsa::Sequencer> seq = alsa::openSequencer(clientName, &err);
    if (!seq) {
        if (status)
            *status = statusForError(err);
        return nullptr;
    }
    return openWithSequencer(std::move(seq), status);
}

std::unique_ptr<MIDIServices> AlsaSeqBackend::openWithSequencer(std::unique_ptr<alsa::Sequencer> seq, Status *status)
{
    if (status)
        *status = kNoError;
    // Two coders, since the input thread may be decoding while a caller encodes.
    snd_midi_event_t *decoder = alsa::newCoder(), *encoder = alsa::newCoder();
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    // Nothing owns these yet, so whichever were made are released by hand.
    if (!decoder || !encoder || wake < 0) {
        if (decoder)
            snd_midi_event_free(decoder);
        if (encoder)
            snd_midi_event_free(encoder);
        if (wake >= 0)
            ::close(wake);
        if (status)
            *status = kServerStartErr;
        return nullptr;
    }
    auto services = std::make_unique<AlsaSeq>(std::move(seq), decoder, encoder, wake);
    // The object owns everything by now: when start() fails, its destructor frees the coders, the
    // eventfd and the sequencer.
    if (const Status s = services->start(); s != kNoError) {
        if (status)
            *status = s;
        return nullptr;
    }
    return services;
}

} // namespace platform::midi
