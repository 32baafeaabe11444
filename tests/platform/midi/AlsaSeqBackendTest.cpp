// The ALSA services over a scripted sequencer: what they list and how they name it, unique IDs
// that survive restarts and renumbered clients, references never reused for another client,
// announcements (our own dropped), and messages both ways through libasound's real coder.
#include "MIDITestSupport.h"
#include "VLThreads.h"
#include "midi/AlsaSeqBackend.h"
#include "midi/AlsaSequencer.h"
#include "midi/InputAssembler.h"

#include <gtest/gtest.h>

#include <QMap>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <tuple>

#include <sys/eventfd.h>
#include <unistd.h>

using namespace miditest;
using platform::midi::AlsaSeqBackend;
using platform::midi::Direction;
using platform::midi::EndpointInfo;
using platform::midi::MIDIServices;
using platform::midi::ObjectRef;
namespace alsa = platform::midi::alsa;

namespace {

// The number the fake gives our own client. Scripted clients must use others, since announcements
// bearing this one are dropped as our own.
constexpr int kOurClient = 128;
// Both bits are needed for a port to be listed as a source: readable, and open to subscription by
// others.
constexpr unsigned kSource = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kDestination = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// The clients a test scripts, what is sent, subscriptions, and events queued for the input
// thread (an eventfd is what it polls).
class FakeSequencer : public alsa::Sequencer {
public:
    // Non-blocking, because eventInput reads the descriptor while holding the mutex, and a read of
    // a zero counter would otherwise wait there for good.
    FakeSequencer() : m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FakeSequencer() override { ::close(m_wake); }

    // --- The test's side ---
    void setClients(std::vector<alsa::ClientListing> clients)
    {
        // Swaps the list silently. A test that also wants the backend to hear of it calls announce
        // itself.
        std::lock_guard lock(m_mutex);
        m_others = std::move(clients);
    }
    // An event for the input thread; a system-exclusive one carries `bytes`.
    void arrive(snd_seq_event_t event, Bytes bytes = {})
    {
        {
            // The event is queued and the drained flag cleared under one lock, so a
            // waitUntilDrained that follows cannot still see the flag from before this event.
            std::lock_guard lock(m_mutex);
            m_queue.push_back({event, std::move(bytes)});
            m_drained = false;
        }
        // Written after the event is in the queue, so a thread woken by it finds something to
        // take. Several writes add up in the counter and may be cleared by a single read.
        const uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
    // Until the input thread has taken every event and asked for more.
    void waitUntilDrained()
    {
        // Returns at once if nothing was ever queued. There is no time limit, so a backend that
        // stopped reading would hang the test here.
        std::unique_lock lock(m_mutex);
        m_drainedChanged.wait(lock, [this] { return m_drained; });
    }
    // Builds what System:Announce would send. The backend must have made its announcement port
    // first, as the event is addressed to it. No lock is held here, because announcePort and
    // arrive each take the mutex, which is not recursive.
    void announce(int type, int client, int port = 0)
    {
        snd_seq_event_t ev{};
        ev.type = snd_seq_event_type_t(type);
        ev.source = {SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE};
        ev.dest = {kOurClient, uint8_t(announcePort())};
        ev.data.addr = {uint8_t(client), uint8_t(port)};
        arrive(ev);
    }
    // Finds the port by the name the backend gave it, and returns -1 if there is none.
    int announcePort()
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[port, name] : m_ports)
            if (name == "Announcements")
                return port;
        return -1;
    }
    std::map<int, QString> ports()
    {
        std::lock_guard lock(m_mutex);
        return m_ports;
    }
    std::set<std::tuple<int, int, int>> subscriptions()
    {
        std::lock_guard lock(m_mutex);
        return m_subscriptions;
    }
    // The event's own pointer leads into the sender's buffer, so the bytes of a system-exclusive
    // message are kept beside it.
    struct Sent {
        snd_seq_event_t event;
        Bytes sysex;
    };
    std::vector<Sent> sent()
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

    // --- Sequencer ---
    int clientID() override { return kOurClient; }
    // Puts the list together afresh on each call: the system client, the scripted ones, then ours
    // with the ports it has now. The backend thus meets its own ports and the system's in the list
    // and has to tell them apart from other programs' ports.
    std::vector<alsa::ClientListing> clients() override
    {
        std::lock_guard lock(m_mutex);
        std::vector<alsa::ClientListing> out{
            alsa::ClientListing{SND_SEQ_CLIENT_SYSTEM, "System", {{0, "Timer", kSource}, {1, "Announce", kSource}}}};
        out.insert(out.end(), m_others.begin(), m_others.end());
        alsa::ClientListing ours{kOurClient, "Zarvo", {}};
        for (const auto &[port, name] : m_ports)
            ours.ports.push_back({port, name, m_caps[port]});
        out.push_back(ours);
        return out;
    }
    // Numbers count up from 0 and are not given out again, so a deleted port's number cannot come
    // to mean a newer port.
    int createPort(const char *name, unsigned capability, unsigned) override
    {
        std::lock_guard lock(m_mutex);
        m_ports[m_nextPort] = QString::fromUtf8(name);
        m_caps[m_nextPort] = capability;
        return m_nextPort++;
    }
    // Removes the port and its capability but leaves the subscriptions as they are; only
    // disconnectFrom takes those away.
    int deletePort(int port) override
    {
        std::lock_guard lock(m_mutex);
        m_caps.erase(port);
        return m_ports.erase(port) ? 0 : -EINVAL;
    }
    int renamePort(int port, const char *name) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_ports.count(port))
            return -EINVAL;
        m_ports[port] = QString::fromUtf8(name);
        return 0;
    }
    int setPortCapability(int port, unsigned capability) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_ports.count(port))
            return -EINVAL;
        m_caps[port] = capability;
        return 0;
    }
    std::map<int, unsigned> capabilities()
    {
        std::lock_guard lock(m_mutex);
        return m_caps;
    }
    // The tuple is our port, the other client, then that client's port, the order the tests look
    // it up in. Connecting twice leaves one entry and still succeeds.
    int connectFrom(int port, int client, int sourcePort) override
    {
        std::lock_guard lock(m_mutex);
        m_subscriptions.insert({port, client, sourcePort});
        return 0;
    }
    int disconnectFrom(int port, int client, int sourcePort) override
    {
        std::lock_guard lock(m_mutex);
        return m_subscriptions.erase({port, client, sourcePort}) ? 0 : -ENOENT;
    }
    // Copies the system-exclusive bytes before returning, since the sender may use its buffer
    // again for the next message. The stored event keeps the old pointer, so a test must point it
    // at the copy before decoding.
    int outputDirect(snd_seq_event_t &event) override
    {
        std::lock_guard lock(m_mutex);
        Bytes sysex;
        if (event.type == SND_SEQ_EVENT_SYSEX) {
            const auto *p = static_cast<const uint8_t *>(event.data.ext.ptr);
            sysex.assign(p, p + event.data.ext.len);
        }
        m_sent.push_back({event, std::move(sysex)});
        return 0;
    }
    std::vector<pollfd> pollDescriptors() override { return {{m_wake, POLLIN, 0}}; }
    // Hands out one event per call and answers -EAGAIN once the queue is empty, which is also the
    // moment the fake counts as drained.
    int eventInput(snd_seq_event_t **event) override
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty()) {
            // Resets the counter so that poll sleeps again. No wake-up is lost: the queue is empty
            // under the lock, so an event that comes later is queued after this read and its write
            // raises the counter again.
            uint64_t n;
            (void)!::read(m_wake, &n, sizeof n);
            m_drained = true;
            m_drainedChanged.notify_all();
            *event = nullptr;
            return -EAGAIN;
        }
        // The caller gets a pointer, so the event has to live on in a member. It stays valid until
        // the next call overwrites it.
        m_current = std::move(m_queue.front());
        m_queue.pop_front();
        *event = &m_current.event;
        // The pointer is set only now, after the move, so that it leads to the bytes where they
        // finally lie.
        if (m_current.event.type == SND_SEQ_EVENT_SYSEX) {
            m_current.event.data.ext.ptr = m_current.bytes.data();
            m_current.event.data.ext.len = unsigned(m_current.bytes.size());
        }
        // Counts the event just handed out as well, so the result is positive even for the last
        // one and cannot be taken for an error.
        return int(m_queue.size()) + 1;
    }

private:
    struct Queued {
        snd_seq_event_t event{};
        Bytes bytes;
    };
    const int m_wake;
    // Guards the members declared after it, which the test and the backend's input thread both
    // reach.
    std::mutex m_mutex;
    std::condition_variable m_drainedChanged;
    // True from the start, as an empty queue has nothing to wait for.
    bool m_drained = true;
    std::vector<alsa::ClientListing> m_others;
    std::map<int, QString> m_ports;
    std::map<int, unsigned> m_caps;
    int m_nextPort = 0;
    std::set<std::tuple<int, int, int>> m_subscriptions;
    std::vector<Sent> m_sent;
    std::deque<Queued> m_queue;
    Queued m_current;
};

// The client numbers are parameters so that a test can bring back the same devices under other
// numbers. Midi Through offers both directions on one port, and the keyboard's second port is
// marked as not for export.
std::vector<alsa::ClientListing> studio(int keysClient = 20, int synthClient = 129)
{
    return {
        {14, "Midi Through", {{0, "Midi Through Port-0", kSource | kDestination}}},
        {keysClient, "Keystation", {{0, "Keystation MIDI 1", kSource}, {1, "Hidden", kSource | SND_SEQ_PORT_CAP_NO_EXPORT}}},
        {synthClient, "FLUID Synth (4242)", {{0, "Synth input port (4242:0)", kDestination}}},
        // Read-only without subscription: not listed.
        {130, "Monitor", {{0, "Tap", SND_SEQ_PORT_CAP_READ}}},
    };
}

// The services own the sequencer, so seq must not be used once they are reset.
struct Opened {
    FakeSequencer *seq = nullptr;
    std::unique_ptr<MIDIServices> services;
};

Opened openFake(std::vector<alsa::ClientListing> clients)
{
    auto fake = std::make_unique<FakeSequencer>();
    fake->setClients(std::move(clients));
    // The plain pointer is taken before the fake is moved away, which is the test's only way to
    // reach it afterwards.
    Opened o{fake.get(), nullptr};
    // Starts as a failure, so the check below passes only if opening really wrote a success.
    platform::midi::Status status = -1;
    o.services = AlsaSeqBackend::openWithSequencer(std::move(fake), &status);
    EXPECT_EQ(status, platform::midi::kNoError);
    return o;
}

// Keys read "client/port", and our own virtual endpoints have an empty client part, as in "/Zarvo
// Out". QMap sorts them, so tests can compare whole key lists. Two endpoints with the same names
// would leave only the later one, so identical devices must be looked up in the plain list.
QMap<QString, EndpointInfo> byName(const std::vector<EndpointInfo> &list)
{
    QMap<QString, EndpointInfo> out;
    for (const EndpointInfo &e : list)
        out.insert(e.deviceName + QLatin1Char('/') + e.name, e);
    return out;
}

} // namespace

TEST(AlsaSeqBackendThreadsTest, ListsOthersPortsByCapabilityNamedByTheirClients)
{
    Opened o = openFake(studio());
    ASSERT_TRUE(o.services);
    // Announcements were subscribed from System:Announce through a port no one else sees.
    const int announce = o.seq->announcePort();
    ASSERT_GE(announce, 0);
    EXPECT_TRUE(o.seq->subscriptions().count({announce, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE}));

    ObjectRef own = 0;
    ASSERT_EQ(o.services->createSource("Zarvo Out", &own), platform::midi::kNoError);
    ObjectRef inputPort = 0;
    // An input port is a sequencer port too, but not an endpoint, and must not turn up among the
    // destinations below.
    ASSERT_EQ(o.services->createInputPort("VLMIDIInput", {}, &inputPort), platform::midi::kNoError);

    const auto sources = byName(o.services->endpoints(Direction::Source));
    // Absent are the keyboard's Hidden port, the Monitor's Tap, and the system client's Timer and
    // Announce, although those last two have both source capabilities.
    EXPECT_EQ(sources.keys(), QStringList({"/Zarvo Out", "Keystation/Keystation MIDI 1", "Midi Through/Midi Through Port-0"}));
    EXPECT_TRUE(sources["/Zarvo Out"].isVirtual);
    EXPECT_EQ(sources["/Zarvo Out"].ownerPID, ::getpid());
    EXPECT_FALSE(sources["Keystation/Keystation MIDI 1"].isVirtual);
    const auto destinations = byName(o.services->endpoints(Direction::Destination));
    EXPECT_EQ(destinations.keys(),
              QStringList({"FLUID Synth (4242)/Synth input port (4242:0)", "Midi Through/Midi Through Port-0"}));
    // Midi Through is both, under one reference and one ID.
    EXPECT_EQ(sources["Midi Through/Midi Through Port-0"].ref, destinations["Midi Through/Midi Through Port-0"].ref);
    EXPECT_EQ(sources["Midi Through/Midi Through Port-0"].uniqueID,
              destinations["Midi Through/Midi Through Port-0"].uniqueID);
    // A port that is not ours cannot be renamed; ours can, and the system sees it.
    EXPECT_EQ(o.services->setEndpointName(sources["Keystation/Keystation MIDI 1"].ref, "X"),
              platform::midi::kUnknownEndpoint);
    ASSERT_EQ(o.services->setEndpointName(own, "Zarvo Thru"), platform::midi::kNoError);
    bool renamed = false;
    // Asks the fake rather than the services, so the new name must have reached the sequencer and
    // not just the backend's own records.
    for (const auto &[port, name] : o.seq->ports())
        renamed = renamed || name == "Zarvo Thru";
    EXPECT_TRUE(renamed);
}

TEST(AlsaSeqBackendThreadsTest, IDsSurviveRestartsAndRenumberingReferencesDoNot)
{
    Opened first = openFake(studio());
    const auto before = byName(first.services->endpoints(Direction::Source));
    // The first run must be over before the second begins, as with a real restart. From here on
    // first.seq points to nothing.
    first.services.reset();

    // A restart: the keyboard and synth came back under other client numbers.
    Opened second = openFake(studio(24, 131));
    const auto after = byName(second.services->endpoints(Direction::Source));
    // An ASSERT, because the loop looks up each old key in the new map, where a missing one would
    // yield an empty entry.
    ASSERT_EQ(before.keys(), after.keys());
    for (const QString &k : before.keys())
        EXPECT_EQ(before[k].uniqueID, after[k].uniqueID) << k.toStdString();

    // Within one run: the keyboard leaves, another program takes its client number, then the
    // keyboard returns under a new one.
    const EndpointInfo keys = after["Keystation/Keystation MIDI 1"];
    // The newcomer has the keyboard's client number, port number and port name; only the client's
    // name differs. That must be enough for another reference and another ID.
    second.seq->setClients({{24, "Other", {{0, "Keystation MIDI 1", kSource}}}});
    const auto other = byName(second.services->endpoints(Direction::Source))["Other/Keystation MIDI 1"];
    EXPECT_NE(other.ref, keys.ref);
    EXPECT_NE(other.uniqueID, keys.uniqueID);
    // The keyboard is the same by name, so its ID returns, but the reference from before it left
    // must not.
    second.seq->setClients(studio(25, 131));
    const auto back = byName(second.services->endpoints(Direction::Source))["Keystation/Keystation MIDI 1"];
    EXPECT_NE(back.ref, keys.ref);
    EXPECT_NE(back.ref, other.ref);
    EXPECT_EQ(back.uniqueID, keys.uniqueID);

    // Two identical keyboards: distinct IDs, the same ones each time they are listed.
    std::vector<alsa::ClientListing> twins = studio(24, 131);
    // The second keyboard differs from the first only in its client number, 26 against 24.
    twins.push_back({26, "Keystation", {{0, "Keystation MIDI 1", kSource}}});
    second.seq->setClients(twins);
    // Goes through the plain list, since byName would merge the twins under one key.
    const auto listTwins = [&] {
        std::vector<int32_t> ids;
        for (const EndpointInfo &e : second.services->endpoints(Direction::Source))
            if (e.deviceName == "Keystation")
                ids.push_back(e.uniqueID);
        return ids;
    };
    const std::vector<int32_t> ids = listTwins();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    // The twin listed first takes the ID the single keyboard had, so plugging in another one does
    // not disturb it.
    EXPECT_EQ(ids[0], keys.uniqueID);
    EXPECT_EQ(listTwins(), ids);
}

TEST(AlsaSeqBackendThreadsTest, AnnouncementsOfOthersReachMainCoalescedOursAreDropped)
{
    Opened o = openFake(studio());
    int changes = 0;
    o.services->setSetupChangedHandler([&] { ++changes; });
    // Events and how often the handler may run for them. The scripted clients stay the same
    // throughout, so the count depends on the announcements alone.
    const struct Case {
        const char *name;
        std::vector<std::pair<int, int>> events; // type, client
        int changes;
    } cases[] = {
        {"our own port", {{SND_SEQ_EVENT_PORT_START, kOurClient}}, 0},
        {"a keyboard plugged in: its client, then its port", {{SND_SEQ_EVENT_CLIENT_START, 20}, {SND_SEQ_EVENT_PORT_START, 20}}, 1},
        {"a port renamed", {{SND_SEQ_EVENT_PORT_CHANGE, 129}}, 1},
        {"a client gone", {{SND_SEQ_EVENT_CLIENT_EXIT, 129}}, 1},
        {"a subscription is no setup change", {{SND_SEQ_EVENT_PORT_SUBSCRIBED, 20}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        changes = 0;
        for (const auto &[type, client] : c.events)
            o.seq->announce(type, client);
        // Two steps: the input thread must first have taken the events, and then whatever it
        // posted to the main thread runs here. Both events of the plugged-in keyboard are taken
        // before anything posted runs, so they can end in one call.
        o.seq->waitUntilDrained();
        VLMainThread::processPosted();
        EXPECT_EQ(changes, c.changes);
    }
}

TEST(AlsaSeqBackendThreadsTest, MessagesBothWaysThroughLibasoundsCoder)
{
    Opened o = openFake(studio());
    const auto sources = byName(o.services->endpoints(Direction::Source));
    const auto destinations = byName(o.services->endpoints(Direction::Destination));
    // Sixteen messages: each kind of channel message, system common and real-time ones, and one
    // complete system-exclusive message. The channels vary, so the low half of the status byte
    // must survive as well.
    const std::vector<Bytes> messages = {
        {0x80, 60, 64}, {0x9F, 60, 100}, {0xA0, 60, 40},   {0xB3, 7, 100}, {0xC0, 5}, {0xD0, 64},
        {0xE0, 0, 0x40}, {0xF2, 0x10, 0x02}, {0xF3, 4},     {0xF6},         {0xF8},    {0xFA},
        {0xFB},          {0xFC},            {0xFF},         {0xF0, 0x7E, 0, 0x7F, 5, 0xF7},
    };

    // Out: each message one event to the synth, from our output port; a sysex split over
    // packets is one event.
    ObjectRef out = 0;
    ASSERT_EQ(o.services->createOutputPort("VLMIDIOutput", &out), platform::midi::kNoError);
    const ObjectRef synth = destinations["FLUID Synth (4242)/Synth input port (4242:0)"].ref;
    std::vector<Bytes> outgoing = messages;
    // One message cut in two packets, with 0xF0 only in the first and 0xF7 only in the second. The
    // 18 packets must therefore leave as 17 events.
    outgoing.push_back({0xF0, 0x41, 0x10});
    outgoing.push_back({0x42, 0x12, 0xF7});
    const Bytes list = makeList(outgoing);
    ASSERT_EQ(o.services->send(out, synth, list.data(), list.size()), platform::midi::kNoError);
    snd_midi_event_t *decoder = nullptr;
    ASSERT_GE(snd_midi_event_new(256, &decoder), 0);
    // Makes the decoder write a status byte for each message instead of leaving out a repeated
    // one, so the bytes can be compared directly.
    snd_midi_event_no_status(decoder, 1);
    std::vector<Bytes> decoded;
    // Taken by value, as the pointer inside the event is changed below.
    for (FakeSequencer::Sent s : o.seq->sent()) {
        // The coder's own buffer held the bytes when they were sent.
        if (s.event.type == SND_SEQ_EVENT_SYSEX)
            s.event.data.ext.ptr = s.sysex.data();
        EXPECT_EQ(s.event.dest.client, 129);
        EXPECT_EQ(s.event.dest.port, 0);
        // Direct events skip the sequencer's queues and go out at once.
        EXPECT_EQ(s.event.queue, SND_SEQ_QUEUE_DIRECT);
        uint8_t bytes[256];
        // A negative result means that the event could not be decoded. It becomes an empty message
        // below, which fails the comparison instead of giving a bad range.
        const long n = snd_midi_event_decode(decoder, bytes, sizeof bytes, &s.event);
        decoded.emplace_back(bytes, bytes + std::max(n, 0L));
    }
    std::vector<Bytes> expected = messages;
    expected.push_back({0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7});
    EXPECT_EQ(decoded, expected);
    // No endpoint has this reference, so sending must be refused by name of the error, not
    // silently dropped.
    EXPECT_EQ(o.services->send(out, 9999, list.data(), list.size()), platform::midi::kUnknownEndpoint);

    // In: the keyboard's events reach the port connected to it as packets, one a message,
    // stamped on arrival; a sysex in two events is two packets the input side joins.
    std::mutex mutex;
    // Filled by the handler on the input thread and read by the test, so both sides hold the
    // mutex.
    std::vector<TimedBytes> received;
    ObjectRef in = 0;
    ASSERT_EQ(o.services->createInputPort("VLMIDIInput", [&](const uint8_t *l, size_t size) {
        std::lock_guard lock(mutex);
        for (TimedBytes &p : readList(Bytes(l, l + size)))
            received.push_back(std::move(p));
    }, &in), platform::midi::kNoError);
    const ObjectRef keys = sources["Keystation/Keystation MIDI 1"].ref;
    ASSERT_EQ(o.services->connectSource(in, keys), platform::midi::kNoError);
    // The reference in is the services' own; the number the sequencer knows the port by has to be
    // found through its name.
    int inPort = -1;
    for (const auto &[port, name] : o.seq->ports())
        if (name == "VLMIDIInput")
            inPort = port;
    ASSERT_TRUE(o.seq->subscriptions().count({inPort, 20, 0}));
    snd_midi_event_t *encoder = nullptr;
    ASSERT_GE(snd_midi_event_new(256, &encoder), 0);
    // Encodes one whole message and queues it as coming from the keyboard, client 20, port 0. The
    // encoder keeps system-exclusive bytes in its own buffer, so they are passed along separately
    // for the fake to hold.
    const auto arrive = [&](const Bytes &bytes) {
        snd_seq_event_t ev{};
        const long used = snd_midi_event_encode(encoder, bytes.data(), long(bytes.size()), &ev);
        ASSERT_EQ(used, long(bytes.size()));
        ev.source = {20, 0};
        ev.dest = {kOurClient, uint8_t(inPort)};
        o.seq->arrive(ev, ev.type == SND_SEQ_EVENT_SYSEX ? bytes : Bytes{});
    };
    // Read before the first event is queued, so each arrival stamp must be at least this.
    const uint64_t before = platform::midi::hostTime();
    for (const Bytes &m : messages)
        arrive(m);
    // A long dump arrives from the kernel in pieces: an event for each.
    for (const Bytes &piece : {Bytes{0xF0, 0x41, 0x10}, Bytes{0x42, 0x12, 0xF7}}) {
        // Made by hand, because the encoder would hold back the first piece until it saw the
        // closing 0xF7.
        snd_seq_event_t ev{};
        ev.type = SND_SEQ_EVENT_SYSEX;
        ev.flags = SND_SEQ_EVENT_LENGTH_VARIABLE;
        ev.source = {20, 0};
        ev.dest = {kOurClient, uint8_t(inPort)};
        o.seq->arrive(ev, piece);
    }
    // Everything must have been taken before the packets are examined, or the last ones could be
    // missing.
    o.seq->waitUntilDrained();
    std::vector<Bytes> got;
    platform::midi::InputAssembler assembler;
    {
        std::lock_guard lock(mutex);
        for (const TimedBytes &p : received) {
            EXPECT_GE(p.stamp, before);
            // Each packet goes in as a list of its own, so the assembler has to remember an
            // unfinished message from one call to the next.
            const Bytes one = makeList(std::vector<Bytes>{p.bytes});
            for (const TimedBytes &q : readList(assembler.take(one.data(), one.size())))
                got.push_back(q.bytes);
        }
    }
    // The same 17 messages as on the way out, with the two pieces joined again.
    EXPECT_EQ(got, expected);

    ASSERT_EQ(o.services->disconnectSource(in, keys), platform::midi::kNoError);
    EXPECT_FALSE(o.seq->subscriptions().count({inPort, 20, 0}));
    // The connection is gone, so ending it a second time must be reported as an error.
    EXPECT_NE(o.services->disconnectSource(in, keys), platform::midi::kNoError);
    EXPECT_EQ(o.services->disposePort(in), platform::midi::kNoError);
    EXPECT_FALSE(o.seq->ports().count(inPort));
    snd_midi_event_free(encoder);
    snd_midi_event_free(decoder);
}

// A keyboard unplugged and plugged in again at its old client number before the rescan that
// would have noticed: its reference is a new one (the old one's connection went with it).
TEST(AlsaSeqBackendThreadsTest, AReplugAtTheOldClientNumberGetsANewReference)
{
    Opened o = openFake(studio());
    const EndpointInfo keys = byName(o.services->endpoints(Direction::Source))["Keystation/Keystation MIDI 1"];
    ObjectRef in = 0;
    ASSERT_EQ(o.services->createInputPort("VLMIDIInput", {}, &in), platform::midi::kNoError);
    ASSERT_EQ(o.services->connectSource(in, keys.ref), platform::midi::kNoError);
    // The scripted list is the same before and after, so a rescan alone would see no difference.
    // Only the exit announcement tells that the keyboard was away.
    for (const auto &[type, port] : {std::pair{SND_SEQ_EVENT_CLIENT_EXIT, 0}, {SND_SEQ_EVENT_CLIENT_START, 0},
                                     {SND_SEQ_EVENT_PORT_START, 0}})
        o.seq->announce(type, 20, port);
    // Posted work is deliberately not run here; the listing that follows must already know of the
    // exit.
    o.seq->waitUntilDrained();
    const EndpointInfo back = byName(o.services->endpoints(Direction::Source))["Keystation/Keystation MIDI 1"];
    EXPECT_NE(back.ref, keys.ref);
    EXPECT_EQ(back.uniqueID, keys.uniqueID);
    // The old reference names nothing any more; the new one connects.
    EXPECT_NE(o.services->connectSource(in, keys.ref), platform::midi::kNoError);
    EXPECT_EQ(o.services->connectSource(in, back.ref), platform::midi::kNoError);
    // A port of it that leaves on its own takes only its own reference.
    const EndpointInfo through = byName(o.services->endpoints(Direction::Source))["Midi Through/Midi Through Port-0"];
    // Just the port leaves this time, with no exit of its client. The fake still lists it, so it
    // comes back under another new reference.
    o.seq->announce(SND_SEQ_EVENT_PORT_EXIT, 20, 0);
    o.seq->waitUntilDrained();
    const auto after = byName(o.services->endpoints(Direction::Source));
    EXPECT_NE(after["Keystation/Keystation MIDI 1"].ref, back.ref);
    EXPECT_EQ(after["Midi Through/Midi Through Port-0"].ref, through.ref);
    // Runs what the input thread posted while the services still exist, instead of leaving it for
    // a later test.
    VLMainThread::processPosted();
}

// What a public and a private virtual endpoint's port ask the sequencer for, with no
// sequencer: others list and subscribe to a public one only.
TEST(AlsaSeqBackendThreadsTest, PrivateVirtualEndpointsAreNeitherListedNorSubscribable)
{
    struct Row {
        Direction direction;
        bool isPrivate;
        unsigned caps;
    };
    // Private ports lose the subscription bit and gain NO_EXPORT; reading or writing itself stays
    // allowed.
    const Row rows[] = {
        {Direction::Source, false, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ},
        {Direction::Destination, false, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE},
        {Direction::Source, true, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_NO_EXPORT},
        {Direction::Destination, true, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT},
    };
    for (const Row &r : rows)
        EXPECT_EQ(AlsaSeqBackend::virtualPortCapability(r.direction, r.isPrivate), r.caps);

    Opened o = openFake(studio());
    ObjectRef source = 0, destination = 0, inputPort = 0;
    ASSERT_EQ(o.services->createSource("Zarvo Out", &source), platform::midi::kNoError);
    ASSERT_EQ(o.services->createDestination("Zarvo In", {}, &destination), platform::midi::kNoError);
    ASSERT_EQ(o.services->createInputPort("VLMIDIInput", {}, &inputPort), platform::midi::kNoError);
    // Looks the port up by name and returns 0 if there is none, which equals no row's capabilities
    // and so fails the comparison.
    const auto capsOf = [&](const char *name) {
        for (const auto &[port, n] : o.seq->ports())
            if (n == name)
                return o.seq->capabilities()[port];
        return 0u;
    };
    // The public rows come first, so the private ones test a change on an endpoint that others
    // could already see.
    for (const Row &r : rows) {
        const ObjectRef ref = r.direction == Direction::Source ? source : destination;
        ASSERT_EQ(o.services->setEndpointPrivate(ref, r.isPrivate), platform::midi::kNoError);
        EXPECT_EQ(capsOf(r.direction == Direction::Source ? "Zarvo Out" : "Zarvo In"), r.caps);
        EXPECT_EQ(o.services->endpoint(ref)->isPrivate, r.isPrivate);
    }
    // Only our virtual endpoints have the property.
    EXPECT_EQ(o.services->setEndpointPrivate(inputPort, true), platform::midi::kUnknownEndpoint);
    // The keyboard belongs to another client, so its visibility is not ours to change.
    const ObjectRef keys = byName(o.services->endpoints(Direction::Source))["Keystation/Keystation MIDI 1"].ref;
    EXPECT_EQ(o.services->setEndpointPrivate(keys, true), platform::midi::kUnknownEndpoint);
}

// The same on the machine's own sequencer, seen by another client of it.
TEST(AlsaSeqBackendThreadsTest, APrivatePortOnTheRealSequencer)
{
    // Needs both reading and writing, as the second client opens the sequencer for both
    // directions.
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0)
        GTEST_SKIP() << "/dev/snd/seq is missing (no snd-seq module): the capabilities are tested above";
    platform::midi::Status status = -1;
    auto services = AlsaSeqBackend::open("ZarvoPrivateTest", &status);
    ASSERT_TRUE(services) << status;
    ObjectRef source = 0;
    ASSERT_EQ(services->createSource("Private Out", &source), platform::midi::kNoError);
    snd_seq_t *other = nullptr;
    // A second handle is a client of its own, so the kernel treats its requests as those of any
    // other program.
    ASSERT_GE(snd_seq_open(&other, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
    // Needs no subscription capability, since the port's own client makes the connection.
    const int otherPort = snd_seq_create_simple_port(other, "Listener", SND_SEQ_PORT_CAP_WRITE, SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(otherPort, 0);
    // Our client and the port's number, as the other client finds them.
    const auto find = [&](unsigned *caps) {
        snd_seq_client_info_t *c;
        snd_seq_port_info_t *p;
        snd_seq_client_info_alloca(&c);
        snd_seq_port_info_alloca(&p);
        // The query looks for the next number above the one set, so -1 makes it start with client
        // 0; ports work the same way below.
        snd_seq_client_info_set_client(c, -1);
        while (snd_seq_query_next_client(other, c) >= 0) {
            if (QString::fromUtf8(snd_seq_client_info_get_name(c)) != "ZarvoPrivateTest")
                continue;
            snd_seq_port_info_set_client(p, snd_seq_client_info_get_client(c));
            snd_seq_port_info_set_port(p, -1);
            while (snd_seq_query_next_port(other, p) >= 0)
                if (QString::fromUtf8(snd_seq_port_info_get_name(p)) == "Private Out") {
                    *caps = snd_seq_port_info_get_capability(p);
                    return std::pair{snd_seq_port_info_get_client(p), snd_seq_port_info_get_port(p)};
                }
        }
        return std::pair{-1, -1};
    };
    // Private first, then public again, so the test also shows that the restriction can be lifted
    // from an existing port.
    for (const bool isPrivate : {true, false}) {
        SCOPED_TRACE(isPrivate);
        ASSERT_EQ(services->setEndpointPrivate(source, isPrivate), platform::midi::kNoError);
        unsigned caps = 0;
        const auto [client, port] = find(&caps);
        ASSERT_GE(client, 0);
        EXPECT_EQ(caps, AlsaSeqBackend::virtualPortCapability(Direction::Source, isPrivate));
        const int err = snd_seq_connect_from(other, otherPort, client, port);
        // The connection must fail exactly when the port is private.
        EXPECT_EQ(err < 0, isPrivate) << snd_strerror(err);
        // Only a connection that was made can be undone.
        if (err >= 0)
            snd_seq_disconnect_from(other, otherPort, client, port);
    }
    snd_seq_close(other);
}
