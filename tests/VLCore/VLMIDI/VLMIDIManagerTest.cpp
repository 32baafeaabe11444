// The client, its endpoint lists and their input over the loopback services.
#include "MIDIFixtures.h"

#include "VLMIDIError.h"
#include "VLNotificationCenter.h"
#include "ZarvoTest.h"

#include <QFile>
#include <QObject>

#include <atomic>
#include <condition_variable>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace miditest;
using platform::midi::Direction;
using platform::midi::LoopbackBackend;

namespace {

// Keeps the list's own order, so that comparing the result checks the sorting as well as the
// names.
QStringList displayNames(const VLMIDIEndpointList &list)
{
    QStringList names;
    for (const auto &e : list.list())
        names.append(e->displayName());
    return names;
}

} // namespace

TEST(VLMIDINamesTest, EndpointNamesJoinTheDeviceName)
{
    const struct {
        const char *device, *endpoint, *expected;
    } cases[] = {
        {"Roland", "roland port 1", "roland port 1"},  // begins with the device's, any case
        {"Roland", "Port 1", "Roland Port 1"},
        {"", "Port 1", "Port 1"},
        {"Roland", "Roland", "Roland Roland"},         // equal, not longer
        {"Roland", "", "Roland"},
        {"", "", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VLMIDIManager::nameForEndpoint(QString::fromUtf8(c.device), QString::fromUtf8(c.endpoint)),
                  QString::fromUtf8(c.expected))
            << c.device << " / " << c.endpoint;
}

TEST(VLMIDIErrorTest, ReasonsByCode)
{
    EXPECT_EQ(VLMIDIError::errorWithCode(-10835, "x").failureReason(), "the property is not recognized.");
    // A code without a text of its own falls back to a general reason that carries the number.
    EXPECT_EQ(VLMIDIError::errorWithCode(-5, "x").failureReason(), "an unknown error occurred. (-5)");
    EXPECT_EQ(VLMIDIError::errorWithCode(-5, "x").alertMessage(), "A MIDI error occurred");
    EXPECT_EQ(VLMIDIManager::controllerNameForNumber(7), "Channel Volume");
    // Controller numbers are 7-bit, so 128 is the first one past the end and gets an empty name.
    EXPECT_TRUE(VLMIDIManager::controllerNameForNumber(128).isEmpty());
}

TEST_F(MIDITest, ListsHoldTheDevicesEndpointsSortedAndFindThemByID)
{
    // Endpoints have to be queued before the first manager() call, because that call runs the
    // factory that adds them.
    initial.push_back([](LoopbackBackend &l) {
        l.addEndpoint(Direction::Source, "Port 2", "Zeta", 3);
        l.addEndpoint(Direction::Source, "Keys", "Alpha", 1);
        l.addEndpoint(Direction::Source, "Other program", "", 5); // virtual: not hardware
        l.addEndpoint(Direction::Destination, "Synth", "Alpha", 4);
    });
    VLMIDIManager &m = manager();
    EXPECT_EQ(displayNames(m.physicalInputs()), QStringList({"Alpha Keys", "Zeta Port 2"}));
    EXPECT_EQ(displayNames(m.physicalOutputs()), QStringList({"Alpha Synth"}));
    // The result follows the order of the IDs asked for, not the sorted order of the list, and the
    // unknown 99 is skipped without leaving a gap.
    EXPECT_EQ(displayNames(m.inputsWithUniqueIDs({3, 99, 1})), QStringList({"Zeta Port 2", "Alpha Keys"}));

    // A virtual input is found by its unique ID, after a hardware one that came to have it.
    ASSERT_TRUE(m.addVirtualInputWithName("Zarvo In", 8));
    // No hardware has ID 8 yet, so the lookup falls through to the virtual input. Once "Late"
    // arrives with the same ID, the lookup below gives the hardware one instead.
    EXPECT_EQ(m.inputWithUniqueID(8)->displayName(), "Zarvo In");
    EXPECT_TRUE(static_cast<VLMIDIVirtualInput *>(m.inputWithUniqueID(8))->isLocal());
    loopback->addEndpoint(Direction::Source, "Late", "Gamma", 8);
    announce();
    EXPECT_EQ(m.inputWithUniqueID(8)->displayName(), "Gamma Late");
    // Unique IDs are unique: a second endpoint may not take one.
    VLError error;
    // ID 3 already belongs to "Zeta Port 2". The refusal must also leave the virtual list alone,
    // which is why its count is still 1 below.
    EXPECT_FALSE(m.addVirtualInputWithName("Zarvo In 2", 3, &error));
    EXPECT_EQ(error.failureReason(), "the object ID was not unique.");
    EXPECT_EQ(m.virtualInputs().numberOfEndpoints(), 1u);

    // A unique-ID match anywhere wins over an earlier name match.
    const auto *byID = m.physicalInputs().endpointWithDescription({"Alpha Keys", 3});
    ASSERT_TRUE(byID);
    EXPECT_EQ(byID->uniqueID(), 3);
    // No endpoint has ID 42, so the name decides, and "Alpha Keys" is the endpoint with ID 1.
    const auto *byName = m.physicalInputs().endpointWithDescription({"Alpha Keys", 42});
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->uniqueID(), 1);
    // A descriptor has to survive the trip through its stored state with its unique ID intact.
    EXPECT_EQ(VLMIDIEndpointDescriptor::fromState(byName->descriptor().state()).uniqueID, 1);
}

TEST_F(MIDITest, UpdatePostsTheChangeUnlessSuspended)
{
    VLMIDIManager &m = manager();
    int posted = 0;
    QObject context;
    VLNotificationCenter::defaultCenter().addObserver(&context, "midiSetupChanged", &m,
                                                      [&](const VLNotification &) { ++posted; });
    m.suspendUpdates();
    loopback->addEndpoint(Direction::Source, "Keys", "Alpha", 1);
    // While suspended, update() still reports success, but it neither posts nor takes in the new
    // endpoint: the list stays at 0.
    EXPECT_TRUE(m.update());
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(m.physicalInputs().numberOfEndpoints(), 0u);
    m.resumeUpdates();
    announce();
    // Resuming and announcing together give exactly one post, and the endpoint added during the
    // suspension is now listed.
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(m.physicalInputs().numberOfEndpoints(), 1u);
}

TEST_F(MIDITest, AnUnpluggedInputIsOfflineKeepsItsReceiverAndRebindsWhenItReturns)
{
    initial.push_back([](LoopbackBackend &l) { l.addEndpoint(Direction::Source, "Keys", "Alpha", 1); });
    VLMIDIManager &m = manager();
    VLMIDIEndpoint *keys = m.inputWithUniqueID(1);
    ASSERT_TRUE(keys);
    Recorder r;
    ASSERT_TRUE(keys->addReceiver(&r));
    // The input port exists because a receiver was added; it is the port that must go and come
    // back below.
    ASSERT_EQ(loopback->inputPorts().size(), 1u);

    // Unplugged while in use, with a new device in the same rescan: the new one is listed,
    // the old one stays as offline and its port goes.
    loopback->removeEndpoint(keys->endpointID());
    loopback->addEndpoint(Direction::Source, "Pads", "Beta", 2);
    announce();
    // The offline endpoint keeps its place in the sorted list, and the same object stays in use,
    // so the receiver registered through keys is not lost.
    EXPECT_EQ(displayNames(m.physicalInputs()), QStringList({"Alpha Keys (offline)", "Beta Pads"}));
    EXPECT_TRUE(loopback->inputPorts().empty());
    EXPECT_TRUE(keys->hasDelegates());

    // Back, with a new reference: re-bound by its unique ID and running again.
    const auto ref = loopback->addEndpoint(Direction::Source, "Keys", "Alpha", 1);
    announce();
    // The object the test has held since the start takes on the new reference; a caller's pointer
    // stays good across the replugging.
    EXPECT_EQ(keys->endpointID(), ref);
    EXPECT_EQ(keys->displayName(), "Alpha Keys");
    ASSERT_EQ(loopback->inputPorts().size(), 1u);
    // Each entry maps a port to the source it is connected to, so this shows the new port listens
    // to the new reference, not the old one.
    EXPECT_EQ(loopback->inputPorts().begin()->second, ref);
    // Delivery may happen on another thread, so wait for it before reading the recorder.
    loopback->inject(ref, packets({{0x90, 60, 100}}));
    loopback->waitUntilDelivered();
    EXPECT_EQ(r.calls(), (std::vector<std::vector<Bytes>>{{{0x90, 60, 100}}}));
    // The recorder lives on this test's stack while the manager lives until TearDown, so it has to
    // be unregistered before the test returns.
    m.removeObserver(&r);
}

namespace {
// A receiver whose receiver base is not its first.
struct Labelled {
    // The virtual destructor and the string give this base a size of its own, which puts the
    // Recorder part at a different address from the start of the whole object.
    virtual ~Labelled() = default;
    QString label = QStringLiteral("first base");
};
// For an object of this class, its own address and that of its VLMIDIReceiver base differ.
// Comparing the two as plain addresses would never find the registration.
class SecondBaseRecorder : public Labelled, public Recorder {};
} // namespace

TEST_F(MIDITest, RemoveObserverFindsAReceiverBaseThatIsNotFirst)
{
    initial.push_back([](LoopbackBackend &l) { l.addEndpoint(Direction::Source, "Keys", "Alpha", 1); });
    VLMIDIEndpoint *keys = manager().inputWithUniqueID(1);
    SecondBaseRecorder r;
    ASSERT_TRUE(keys->addReceiver(&r));
    manager().removeObserver(&r);
    // Checked in two ways: the endpoint has nobody left, and input injected afterwards does not
    // reach the recorder.
    EXPECT_FALSE(keys->hasDelegates());
    loopback->inject(keys->endpointID(), packets({{0x90, 60, 100}}));
    loopback->waitUntilDelivered();
    EXPECT_TRUE(r.calls().empty());
}

namespace {
// Counts how often the endpoints are listed and otherwise behaves as the plain loopback. The
// counter is atomic, so it may be read while another thread lists.
class CountingLoopback : public LoopbackBackend {
public:
    std::vector<platform::midi::EndpointInfo> endpoints(Direction direction) override
    {
        ++listings;
        return LoopbackBackend::endpoints(direction);
    }
    std::atomic<int> listings{0};
};
} // namespace

// Filling a menu asks every endpoint for its display name, sorting asks again and again: the
// answers come from the last rescan, not from a listing of the system each.
TEST_F(MIDITest, DisplayNamesDoNotListTheSystem)
{
    CountingLoopback *counting = nullptr;
    // This replaces the factory from SetUp, so it has to set loopback itself for announce() to
    // work, and whatever is in initial would not be added.
    VLMIDIManager::setServicesFactory([&] {
        auto l = std::make_unique<CountingLoopback>();
        counting = l.get();
        loopback = l.get();
        for (int i = 0; i < 20; ++i)
            l->addEndpoint(Direction::Source, QStringLiteral("Port %1").arg(i), QStringLiteral("Device"), 100 + i);
        return l;
    });
    VLMIDIManager &m = manager();
    // Creating the manager lists the endpoints too; the reset leaves only what sorting and naming
    // cause.
    counting->listings = 0;
    m.physicalInputs().sort();
    EXPECT_EQ(displayNames(m.physicalInputs()).size(), 20);
    EXPECT_EQ(counting->listings.load(), 0);
    // Unplugged: the rescan marks it offline once.
    loopback->removeEndpoint(m.inputWithUniqueID(100)->endpointID());
    announce();
    // "Port 0" was added with ID 100 + 0, and the lookup by ID still finds it once it is offline.
    EXPECT_EQ(m.inputWithUniqueID(100)->displayName(), "Device Port 0 (offline)");
}

TEST_F(MIDITest, DisplayNameNamesTheDevicesWiredToIt)
{
    initial.push_back([](LoopbackBackend &l) {
        l.addEndpoint(Direction::Source, "A", "", 11);
        l.addEndpoint(Direction::Source, "B", "", 12);
        const auto port = l.addEndpoint(Direction::Source, "Port 1", "Interface", 1);
        // The 0 between the two IDs names no endpoint and must be skipped, without an empty name
        // or a spare comma in the result.
        l.setConnectionUniqueIDs(port, {11, 0, 12});
    });
    // The names of the connected devices replace the port's own, which would have been "Interface
    // Port 1".
    EXPECT_EQ(manager().inputWithUniqueID(1)->displayName(), "A, B");
}

TEST_F(MIDITest, InputReachesReceiversAsWholeMessagesInOrder)
{
    initial.push_back([](LoopbackBackend &l) { l.addEndpoint(Direction::Source, "Keys", "Alpha", 1); });
    VLMIDIEndpoint *keys = manager().inputWithUniqueID(1);
    Recorder r;
    ASSERT_TRUE(keys->addReceiver(&r));
    // Adding the same receiver again succeeds but registers nothing new. The total of 8 packet
    // calls and the single removal at the end depend on this.
    ASSERT_TRUE(keys->addReceiver(&r)); // once only
    const auto src = keys->endpointID();
    // The cases run one after another on the same endpoint, so each must end with no message
    // pending, or its remains would run into the next case.
    const struct Case {
        const char *name;
        std::vector<Bytes> lists; // each a packet list of one packet per message
        // One entry per message call, holding that call's messages. A list that completes no
        // message makes no call, so the split sysex gives one entry for its three lists.
        std::vector<std::vector<Bytes>> delivered;
        // Raw packets are passed on for each list, whether or not it completes a message, so this
        // equals the number of lists.
        int packetCalls;
    } cases[] = {
        {"a sysex split over three lists, once, after the third",
         {packets({{0xF0, 0x41, 1}}), packets({{2, 3}}), packets({{4, 0xF7}})},
         {{{0xF0, 0x41, 1, 2, 3, 4, 0xF7}}},
         3},
        {"a sysex and a note-on in one list: both, in order",
         {packets({{0xF0, 0x41, 1, 0xF7}, {0x90, 60, 1}})},
         {{{0xF0, 0x41, 1, 0xF7}, {0x90, 60, 1}}},
         1},
        {"a lost F7 does not swallow the next note",
         {packets({{0xF0, 0x41, 1}}), packets({{0x90, 62, 1}})},
         {{{0x90, 62, 1}}},
         2},
        {"a clock inside a sysex is a message of its own",
         {packets({{0xF0, 0x41, 0xF8, 1, 0xF7}})},
         {{{0xF8}, {0xF0, 0x41, 1, 0xF7}}},
         1},
        {"a note-on of velocity 0 is a note-off, active sensing nothing",
         {packets({{0x9F, 60, 0}, {0xFE}})},
         {{{0x9F, 60, 0}}},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case sees only that case's input, while r stays registered and
        // keeps the endpoint running between cases.
        Recorder each;
        ASSERT_TRUE(keys->addReceiver(&each));
        for (const Bytes &list : c.lists)
            loopback->inject(src, list);
        loopback->waitUntilDelivered();
        EXPECT_EQ(each.calls(), c.delivered);
        EXPECT_EQ(each.packetCalls(), c.packetCalls);
        keys->removeReceiver(&each);
    }
    // The sum over the cases, 3 + 1 + 2 + 1 + 1. Had the second addReceiver registered r again, it
    // would be 16.
    EXPECT_EQ(r.packetCalls(), 8);
    // One registration: removing it once stops the endpoint.
    ASSERT_TRUE(keys->removeReceiver(&r));
    EXPECT_FALSE(keys->isRunning());
    EXPECT_TRUE(loopback->inputPorts().empty());
}

TEST_F(MIDITest, FailuresNameTheirStepAndLeaveNoPortBehind)
{
    initial.push_back([](LoopbackBackend &l) { l.addEndpoint(Direction::Source, "Keys", "Alpha", 1); });
    VLMIDIEndpoint *keys = manager().inputWithUniqueID(1);
    Recorder r;
    VLError error;
    // Makes only the next connect fail. The port has been created by then, so the failure path has
    // to dispose of it, as the empty port list below shows.
    loopback->failNext(LoopbackBackend::Operation::Connect, -10833);
    EXPECT_FALSE(keys->addReceiver(&r, &error));
    EXPECT_EQ(error.action(), "Connecting the input port");
    EXPECT_EQ(error.failureReason(), "the connection does not exist.");
    EXPECT_TRUE(loopback->inputPorts().empty());

    // A port that fails to disconnect is disposed anyway.
    keys->removeReceiver(&r);
    ASSERT_TRUE(keys->addReceiver(&r));
    loopback->failNext(LoopbackBackend::Operation::Disconnect, -10831);
    // The failure is reported, yet the removal still goes through: false here does not mean that
    // the port is still there.
    EXPECT_FALSE(keys->removeReceiver(&r, &error));
    EXPECT_EQ(error.action(), "Disconnecting the input port");
    EXPECT_TRUE(loopback->inputPorts().empty());

    // Creating the client fails: null, the alert shown, and the next call tries again.
    VLMIDIManager::dispose();
    // A factory that returns null stands for a client that cannot be created.
    VLMIDIManager::setServicesFactory([] { return std::unique_ptr<platform::midi::MIDIServices>(); });
    EXPECT_FALSE(VLMIDIManager::defaultManager());
}

TEST_F(MIDITest, SendsReachTheDestinationAndThroughACableAnInput)
{
    initial.push_back([](LoopbackBackend &l) {
        const auto out = l.addEndpoint(Direction::Destination, "Synth", "Alpha", 4);
        const auto in = l.addEndpoint(Direction::Source, "Thru", "Alpha", 5);
        // The cable feeds whatever is sent to the destination back in at the source, so one send
        // exercises both directions.
        l.connectCable(out, in);
    });
    VLMIDIManager &m = manager();
    VLMIDIEndpoint *synth = m.outputWithUniqueID(4);
    VLMIDIEndpoint *thru = m.inputWithUniqueID(5);
    Recorder r;
    // A sender is known only by its address, so any object will do, even an int.
    int sender = 0;
    ASSERT_TRUE(synth->addSender(&sender));
    ASSERT_TRUE(thru->addReceiver(&r));
    auto note = VLMIDIMessage::messageWithBytes({0x91, 72, 90});
    ASSERT_TRUE(note);
    EXPECT_EQ(note->className(), "VLMIDINoteOnMessage");
    // The low four bits of the status count channels from 0, so 0x91 is channel 2.
    EXPECT_EQ(dynamic_cast<const VLMIDINoteOnMessage &>(*note).channel(), 2);
    synth->send(VLMIDIMessageList::messageListWithMessage(*note));
    loopback->waitUntilDelivered();
    ASSERT_EQ(loopback->sent().size(), 1u);
    // The expected packet is stamped 0, so this also checks that a message made from bare bytes
    // goes out with timestamp 0.
    EXPECT_EQ(loopback->sent()[0].packetList, packets({{0x91, 72, 90}}));
    EXPECT_EQ(r.calls(), (std::vector<std::vector<Bytes>>{{{0x91, 72, 90}}}));
    // The same call removes senders and receivers; with its only user gone, each endpoint must
    // stop running.
    m.removeObserver(&sender);
    m.removeObserver(&r);
    EXPECT_FALSE(synth->isRunning());
    EXPECT_FALSE(thru->isRunning());
}

TEST_F(MIDITest, AVirtualInputHearsWhatOthersSendIt)
{
    VLMIDIManager &m = manager();
    ASSERT_TRUE(m.addVirtualInputWithName("Zarvo In", 9));
    VLMIDIEndpoint *in = m.inputWithUniqueID(9);
    ASSERT_TRUE(in);
    Recorder r;
    ASSERT_TRUE(in->addReceiver(&r));
    EXPECT_TRUE(in->isRunning());
    // Injecting at the virtual input's own reference plays the part of another program sending to
    // it.
    loopback->inject(in->endpointID(), packets({{0xB0, 7, 100}}));
    loopback->waitUntilDelivered();
    EXPECT_EQ(r.calls(), (std::vector<std::vector<Bytes>>{{{0xB0, 7, 100}}}));
    m.removeObserver(&r);
}

// Works on the backend directly, without the fixture or a manager: endpoints come from a file, and
// input comes as datagrams on a Unix socket.
TEST(LoopbackKeyboardTest, EndpointsFromAFileAndPacketsFromAPrivateSocket)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("loopback"));
    const QString file = dir + QStringLiteral("/endpoints");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The fields are separated by tabs: direction, endpoint name, device name and unique ID.
        f.write("source\tKeys\tTest\t7\ndestination\tSynth\tTest\t8\n");
    }
    LoopbackBackend loopback;
    ASSERT_TRUE(loopback.loadEndpoints(file));
    const auto sources = loopback.endpoints(Direction::Source);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].uniqueID, 7);
    EXPECT_EQ(VLMIDIManager::nameForEndpoint(sources[0].deviceName, sources[0].name), "Test Keys");

    // The socket is closed to other users.
    const QByteArray path = QFile::encodeName(LoopbackBackend::socketPath());
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    // The mask drops the file type bits that stat also reports, leaving read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::mutex mutex;
    std::condition_variable arrived;
    Bytes got;
    platform::midi::ObjectRef port = 0;
    // The callback may run on another thread and uses the three locals above by reference, so it
    // takes the mutex before touching got.
    ASSERT_EQ(loopback.createInputPort("in", [&](const uint8_t *list, size_t size) {
        platform::midi::PacketListReader r(list, size);
        platform::midi::Packet p;
        std::lock_guard lock(mutex);
        while (r.next(p))
            got.assign(p.data, p.data + p.length);
        arrived.notify_all();
    }, &port), 0);
    ASSERT_EQ(loopback.connectSource(port, sources[0].ref), 0);

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    // Zeroed first, so the copied path is followed by a terminating zero; the path has to be
    // shorter than sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    const uint8_t note[] = {0x90, 72, 100};
    // The datagram holds the bare MIDI bytes. The backend wraps them into a packet list, which is
    // what the callback reads.
    ASSERT_EQ(::sendto(fd, note, sizeof note, 0, reinterpret_cast<sockaddr *>(&address), sizeof address), 3);
    ::close(fd);
    // The packet may arrive before this lock is taken. The wait tests got itself, so a
    // notification that came too early is not missed.
    std::unique_lock lock(mutex);
    // A generous limit that only turns a hang into a failure.
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !got.empty(); }));
    EXPECT_EQ(got, (Bytes{0x90, 72, 100}));
    // The callback needs this mutex too, so release it before disposing of the port.
    lock.unlock();
    // The locals the callback uses are declared after loopback and so destroyed before it; the
    // port has to go while they still exist.
    EXPECT_EQ(loopback.disposePort(port), 0);

    // A malformed line is refused.
    {
        QFile f(file);
        // Opening for writing only empties the file, so the bad line is all it holds: "keyboard"
        // is no direction, and the later fields are absent.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keyboard\tKeys\n");
    }
    LoopbackBackend other;
    EXPECT_FALSE(other.loadEndpoints(file));
}
