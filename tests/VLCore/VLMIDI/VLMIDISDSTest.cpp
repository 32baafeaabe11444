// Sample Dump: the message layouts, the engine's handshake and failures over the loopback,
// and a round trip against an independent numpy encoder and decoder of the public format.
#include "MIDIFixtures.h"
#include "VLAudioBuffer.h"
#include "VLLabel.h"
#include "VLMIDISDS.h"
#include "ZarvoTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>
#include <random>

using namespace miditest;
using platform::midi::Direction;
using platform::midi::LoopbackBackend;

namespace {

Bytes hexBytes(const QByteArray &hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

// A delegate that sends `samples` and records what it receives. Audio arrives on the input
// thread; everything else on main.
class Delegate : public VLMIDISDSDelegate {
public:
    std::vector<float> samples; // to send
    size_t sent = 0;
    int refuseAtPacket = -1; // getAudio answers false at that packet
    bool cancelOnProgress = false;
    bool sendEnded = false, receiveBegan = false, receiveEnded = false;
    int sendError = 0, receiveError = 0;

    void reset()
    {
        samples.clear();
        sent = 0;
        refuseAtPacket = -1;
        cancelOnProgress = sendEnded = receiveBegan = receiveEnded = false;
        sendError = receiveError = 0;
        std::lock_guard lock(m_mutex);
        m_received.clear();
        m_calls.clear();
    }
    void sdsSendWillBegin(VLMIDISDS &) override { sent = 0; }
    bool sdsGetAudio(VLMIDISDS &sds, VLNativeAudioBuffer &buffer, VLError *) override
    {
        if (refuseAtPacket >= 0 && int(sent / VLMIDISDSCoding::framesPerPacket(sds.depth())) == refuseAtPacket)
            return false;
        for (uint32_t f = 0; f < buffer.frames() && sent < samples.size(); ++f)
            buffer.channel(0)[f] = samples[sent++];
        return true;
    }
    void sdsSendDidEnd(VLMIDISDS &, const VLError *error) override
    {
        sendEnded = true;
        sendError = error ? error->code() : 0;
    }
    void sdsReceiveWillBegin(VLMIDISDS &) override
    {
        receiveBegan = true;
        std::lock_guard lock(m_mutex);
        m_received.clear();
        m_calls.clear();
    }
    bool sdsProgress(VLMIDISDS &, VLError *error) override
    {
        if (cancelOnProgress)
            *error = VLMIDISDSError::errorWithCode(VLMIDISDSError::Cancelled, QStringLiteral("Receiving"));
        return !cancelOnProgress;
    }
    void sdsReceiveAudio(VLMIDISDS &, const VLNativeAudioBuffer &buffer) override
    {
        std::lock_guard lock(m_mutex);
        m_received.insert(m_received.end(), buffer.channel(0), buffer.channel(0) + buffer.frames());
        m_calls.push_back(buffer.frames());
    }
    void sdsReceiveDidEnd(VLMIDISDS &, const VLError *error) override
    {
        receiveEnded = true;
        receiveError = error ? error->code() : 0;
    }
    std::vector<float> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    std::vector<uint32_t> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<float> m_received;
    std::vector<uint32_t> m_calls;
};

// Two engines wired as a computer and a sampler: what the sender sends to "Sampler In"
// arrives from "Sampler Out" at the receiver, whose answers to "Computer In" arrive from
// "Computer Out" at the sender.
class SDSTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        initial.push_back([](LoopbackBackend &l) {
            const auto samplerIn = l.addEndpoint(Direction::Destination, "Sampler In", "Sampler", 11);
            const auto samplerOut = l.addEndpoint(Direction::Source, "Sampler Out", "Sampler", 12);
            const auto computerIn = l.addEndpoint(Direction::Destination, "Computer In", "Host", 13);
            const auto computerOut = l.addEndpoint(Direction::Source, "Computer Out", "Host", 14);
            l.connectCable(samplerIn, samplerOut);
            l.connectCable(computerIn, computerOut);
        });
        manager();
        sender = VLMIDISDS::create();
        receiver = VLMIDISDS::create();
        sender->setDelegate(&senderDelegate);
        receiver->setDelegate(&receiverDelegate);
    }
    void TearDown() override
    {
        loopback->waitUntilDelivered();
        VLMainThread::processPosted();
        sender.reset();
        receiver.reset();
        MIDITest::TearDown();
    }
    VLMIDIEndpoint *output(int32_t id) { return manager().outputWithUniqueID(id); }
    VLMIDIEndpoint *input(int32_t id) { return manager().inputWithUniqueID(id); }
    // The receiver listens; `answers` gives it the return path (a closed loop).
    void wireReceiver(bool answers)
    {
        ASSERT_TRUE(receiver->setInputEndpoint(input(12)));
        if (answers)
            ASSERT_TRUE(receiver->setOutputEndpoint(output(13)));
    }
    void wireSender(bool listens)
    {
        ASSERT_TRUE(sender->setOutputEndpoint(output(11)));
        if (listens)
            ASSERT_TRUE(sender->setInputEndpoint(input(14)));
    }
    // Main's loop until `done` (a guard against a hang, not a measure).
    void runUntil(const std::function<bool()> &done)
    {
        QElapsedTimer guard;
        guard.start();
        while (!done() && guard.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            VLMainThread::processPosted();
        }
        ASSERT_TRUE(done());
    }
    // The messages sent to an endpoint, one a packet.
    std::vector<Bytes> sentTo(int32_t uniqueID)
    {
        std::vector<Bytes> out;
        const auto ref = output(uniqueID)->endpointID();
        for (const auto &s : loopback->sent()) {
            if (s.destination != ref)
                continue;
            platform::midi::PacketListReader r(s.packetList.data(), s.packetList.size());
            platform::midi::Packet p;
            while (r.next(p))
                out.emplace_back(p.data, p.data + p.length);
        }
        return out;
    }
    void inject(const std::vector<Bytes> &messages)
    {
        loopback->inject(input(12)->endpointID(), packets(messages));
        loopback->waitUntilDelivered();
    }
    void configure(VLMIDISDS &sds, unsigned depth, unsigned frames, unsigned rate = 44100)
    {
        ASSERT_TRUE(sds.setDepth(depth));
        sds.setRate(rate);
        sds.setFrames(frames);
    }

    // A new engine sends `samples` at `depth` (with the loop, when given, in frames) over
    // the closed loop to the listening receiver; answers the messages it sent, once both
    // ends are through.
    std::vector<Bytes> sendDump(unsigned depth, const std::vector<float> &samples,
                                std::optional<std::pair<double, double>> loopFrames = std::nullopt)
    {
        // The last round's answers reach nobody before this round's sender listens.
        loopback->waitUntilDelivered();
        VLMainThread::processPosted();
        loopback->clearSent();
        senderDelegate.reset();
        receiverDelegate.reset();
        senderDelegate.samples = samples;
        auto s = VLMIDISDS::create();
        s->setDelegate(&senderDelegate);
        EXPECT_TRUE(s->setOutputEndpoint(output(11)));
        EXPECT_TRUE(s->setInputEndpoint(input(14)));
        configure(*s, depth, unsigned(samples.size()));
        if (loopFrames) {
            VLLoop loop;
            loop.setLoopType(VLLoop::Forward);
            loop.setStart(loopFrames->first / s->rate());
            loop.setEnd(loopFrames->second / s->rate());
            s->setLoop(&loop);
        }
        EXPECT_TRUE(s->beginSend());
        s.reset();
        runUntil([&] { return senderDelegate.sendEnded && receiverDelegate.receiveEnded; });
        return sentTo(11);
    }

    Delegate senderDelegate, receiverDelegate;
    std::shared_ptr<VLMIDISDS> sender, receiver;
};

Bytes header(unsigned depth, uint32_t period, uint32_t words)
{
    VLMIDISDSHeaderMessage h;
    Bytes b(h.bytes().begin(), h.bytes().end());
    b[6] = uint8_t(depth);
    VLMIDISDSHeaderMessage::getPackedBytes(&b[7], 3, period);
    VLMIDISDSHeaderMessage::getPackedBytes(&b[10], 3, words);
    return b;
}

Bytes dataPacket(unsigned number, uint8_t fill, bool spoil = false)
{
    VLMIDISDSDataMessage m;
    std::array<uint8_t, 120> data;
    data.fill(fill);
    m.setData(data.data());
    m.setPacketNumber(number);
    Bytes b(m.bytes().begin(), m.bytes().end());
    if (spoil)
        b[60] ^= 0x01;
    return b;
}

} // namespace

// --- Layouts --------------------------------------------------------------------------------

TEST(SDSMessageTest, FixedBytes)
{
    // Full scale at 16 bits, the top word's last group left-justified; silence is half the
    // range, a word of its own.
    const float extremes[] = {-1.0f, 1.0f, 0.0f};
    uint8_t out[9] = {};
    VLMIDISDSCoding::encode(extremes, 3, 16, out);
    EXPECT_EQ(Bytes(out, out + 9), (Bytes{0x00, 0x00, 0x00, 0x7F, 0x7F, 0x60, 0x40, 0x00, 0x00}));
    float back[3] = {};
    VLMIDISDSCoding::decode(out, 3, 16, back);
    EXPECT_EQ(back[0], -1.0f);
    EXPECT_EQ(back[1], 32767.0f / 32768.0f);
    EXPECT_EQ(back[2], 0.0f);

    VLMIDISDSHeaderMessage h;
    EXPECT_EQ(h.loopTypeByte(), 0x7F);
    h.setRate(44100);
    EXPECT_EQ(Bytes(&h.bytes()[7], &h.bytes()[10]), (Bytes{0x13, 0x31, 0x01}));
    EXPECT_EQ(h.period(), 22675u);
    EXPECT_EQ(h.rate(), 44101u);

    // One word a sample at every depth.
    ASSERT_TRUE(h.setDepth(12));
    h.setFrames(1000);
    EXPECT_EQ(h.words(), 1000u);
    EXPECT_EQ(h.frames(), 1000u);
    h.setFrames(5000000);
    EXPECT_EQ(h.words(), 0x1FFFFFu);

    // No loop: both loop words take the length, the type stays.
    h.setFrames(500);
    h.setLoop(nullptr);
    EXPECT_EQ(h.loopStartWord(), 500u);
    EXPECT_EQ(h.loopEndWord(), 500u);
    EXPECT_EQ(h.loopTypeByte(), 0x7F);
}

TEST(SDSMessageTest, LoopsWriteAndReadBack)
{
    struct Row {
        uint32_t type;
        uint8_t byte;
        uint32_t startWord, endWord;
        uint32_t readType;
    };
    const Row rows[] = {
        {VLLoop::Forward, 0x00, 44101, 88202, VLLoop::Forward},
        {VLLoop::ForwardBackward, 0x01, 44101, 88202, VLLoop::ForwardBackward},
        {VLLoop::Backward, 0x01, 44101, 88202, VLLoop::ForwardBackward},
        {VLLoop::NoLoop, 0x7F, 0, 0, VLLoop::NoLoop},
        {7, 0x7F, 0, 0, VLLoop::NoLoop}, // no type of the format
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        VLMIDISDSHeaderMessage h;
        ASSERT_TRUE(h.setDepth(16));
        h.setRate(44100);
        VLLoop loop;
        loop.setLoopType(VLLoop::LoopType(r.type));
        loop.setStart(1.0);
        loop.setEnd(2.0);
        h.setLoop(&loop);
        EXPECT_EQ(h.loopTypeByte(), r.byte);
        EXPECT_EQ(h.loopStartWord(), r.startWord);
        EXPECT_EQ(h.loopEndWord(), r.endWord);
        const auto back = h.loop();
        EXPECT_EQ(back->loopType(), r.readType);
        if (r.byte != 0x7F) {
            EXPECT_DOUBLE_EQ(back->start(), 1.0);
            EXPECT_DOUBLE_EQ(back->end(), 2.0);
        }
    }
    // A header without a period reads loop times 0 rather than dividing by it.
    VLMIDISDSHeaderMessage h;
    auto bytes = header(16, 0, 100);
    VLMIDISDSHeaderMessage::getPackedBytes(&bytes[13], 3, 50);
    const auto zero = VLMIDISDSHeaderMessage::fromBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->loop()->start(), 0.0);
}

TEST(SDSMessageTest, DepthsOutsideTheFormatAreRefused)
{
    auto sds = VLMIDISDS::create();
    for (const unsigned depth : {0u, 29u, 32u, 255u}) {
        SCOPED_TRACE(depth);
        EXPECT_FALSE(sds->setDepth(depth));
        EXPECT_EQ(sds->depth(), 0u);
        EXPECT_EQ(sds->packetBytesPerFrame(), 3u);
    }
    for (const auto &[depth, bytes, frames] : {std::tuple{1u, 1u, 120u}, {8u, 2u, 60u}, {16u, 3u, 40u},
                                               {24u, 4u, 30u}, {28u, 4u, 30u}}) {
        EXPECT_TRUE(sds->setDepth(depth));
        EXPECT_EQ(sds->packetBytesPerFrame(), bytes);
        EXPECT_EQ(VLMIDISDSCoding::framesPerPacket(depth), frames);
    }
}

// --- Engine over the loopback --------------------------------------------------------------

TEST_F(SDSTest, PacketsOfAHundredFramesAndTheNumberAfter127)
{
    struct Row {
        unsigned frames;
        std::vector<uint32_t> calls; // frames of each receiveAudio
        size_t packets;
    };
    const Row rows[] = {
        {100, {40, 40, 20}, 3},
        {129 * 40, std::vector<uint32_t>(129, 40), 129},
    };
    wireReceiver(true);
    wireSender(true);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.frames);
        loopback->clearSent();
        senderDelegate.reset();
        senderDelegate.samples.assign(r.frames, 0.25f);
        auto s = VLMIDISDS::create();
        s->setDelegate(&senderDelegate);
        ASSERT_TRUE(s->setOutputEndpoint(output(11)));
        ASSERT_TRUE(s->setInputEndpoint(input(14)));
        configure(*s, 16, r.frames);
        ASSERT_TRUE(s->beginSend());
        std::weak_ptr<VLMIDISDS> weak = s;
        s.reset(); // a send keeps its engine until it ends
        runUntil([&] { return senderDelegate.sendEnded && receiverDelegate.receiveEnded; });
        runUntil([&] { return weak.expired(); });
        EXPECT_EQ(senderDelegate.sendError, 0);
        EXPECT_EQ(receiverDelegate.receiveError, 0);
        EXPECT_EQ(receiverDelegate.calls(), r.calls);
        const auto sent = sentTo(11);
        ASSERT_EQ(sent.size(), r.packets + 1);
        EXPECT_EQ(VLMIDISDSHeaderMessage::fromBytes(sent[0].data(), sent[0].size())->words(), r.frames);
        for (size_t i = 1; i < sent.size(); ++i)
            EXPECT_EQ(sent[i][4], (i - 1) % 128);
        receiverDelegate.receiveEnded = false;
    }
}

// Headers a reception must not begin with, and data faults that end one.
TEST_F(SDSTest, ReceptionFaults)
{
    struct Row {
        const char *name;
        std::vector<Bytes> input;
        bool begins;
        int error; // -1: still under way
        size_t framesReceived;
    };
    const Bytes ok = header(16, 22675, 100);
    const Row rows[] = {
        {"depth 0", {header(0, 22675, 100), dataPacket(0, 0)}, false, -1, 0},
        {"depth 29", {header(29, 22675, 100), dataPacket(0, 0)}, false, -1, 0},
        {"period 0", {header(16, 0, 100), dataPacket(0, 0)}, false, -1, 0},
        {"no samples", {header(16, 22675, 0), dataPacket(0, 0)}, false, -1, 0},
        {"most samples", {header(16, 22675, 0x1FFFFF), dataPacket(0, 0)}, true, -1, 40},
        {"complete", {ok, dataPacket(0, 0), dataPacket(1, 0), dataPacket(2, 0)}, true, 0, 100},
        {"lost packet", {ok, dataPacket(0, 0), dataPacket(2, 0)}, true, VLMIDISDSError::PacketsLost, 40},
        {"corrupted", {ok, dataPacket(0, 0), dataPacket(1, 0, true)}, true, VLMIDISDSError::PacketCorrupted, 40},
        {"after the end", {ok, dataPacket(0, 0), dataPacket(1, 0), dataPacket(2, 0), dataPacket(3, 0)}, true, 0,
         100},
        {"cancelled", {ok, dataPacket(0, 0), {0xF0, 0x7E, 0x00, 0x7D, 0x01, 0xF7}}, true, VLMIDISDSError::Cancelled,
         40},
        {"a new header restarts", {ok, dataPacket(0, 0), ok, dataPacket(0, 0)}, true, -1, 40},
    };
    wireReceiver(false);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        receiverDelegate.reset();
        // The header reaches main before the packets are sent, as on a wire.
        inject({r.input[0]});
        VLMainThread::processPosted();
        for (size_t i = 1; i < r.input.size(); ++i) {
            inject({r.input[i]});
            if (r.input[i].size() == VLMIDISDSHeaderMessage::kLength)
                VLMainThread::processPosted();
        }
        VLMainThread::processPosted();
        EXPECT_EQ(receiverDelegate.receiveBegan, r.begins);
        EXPECT_EQ(receiverDelegate.receiveEnded, r.error >= 0);
        if (r.error >= 0)
            EXPECT_EQ(receiverDelegate.receiveError, r.error);
        EXPECT_EQ(receiverDelegate.received().size(), r.framesReceived);
        if (receiver->isReceiving())
            receiver->endReceive(nullptr);
        VLMainThread::processPosted();
    }
}

// The sender's side of the handshake, the test playing the sampler.
TEST_F(SDSTest, SenderFollowsTheAnswers)
{
    struct Row {
        const char *name;
        std::vector<std::pair<uint8_t, uint8_t>> answers; // sub-ID, packet number
        std::vector<int> packetsSent; // numbers of the data packets sent, in order
        bool ended;
        int error;
    };
    const std::vector<std::pair<uint8_t, uint8_t>> tooMany(VLMIDISDS::kMaxResends + 1, {0x7E, 0});
    std::vector<std::pair<uint8_t, uint8_t>> refusedTooOften{{0x7F, 0}};
    refusedTooOften.insert(refusedTooOften.end(), tooMany.begin(), tooMany.end());
    const Row rows[] = {
        {"ACK", {{0x7F, 0}, {0x7F, 0}}, {0, 1}, false, 0},
        {"ACK of the last", {{0x7F, 0}, {0x7F, 0}, {0x7F, 1}}, {0, 1}, true, 0},
        {"NAK sends the packet again", {{0x7F, 0}, {0x7E, 0}, {0x7F, 0}}, {0, 0, 1}, false, 0},
        {"a late answer to another packet", {{0x7F, 0}, {0x7F, 5}}, {0}, false, 0},
        {"WAIT, then ACK", {{0x7F, 0}, {0x7C, 0}, {0x7F, 0}}, {0, 1}, false, 0},
        {"CANCEL", {{0x7F, 0}, {0x7D, 0}}, {0}, true, VLMIDISDSError::Cancelled},
        {"NAK too often", refusedTooOften, std::vector<int>(VLMIDISDS::kMaxResends + 1, 0), true,
         VLMIDISDSError::PacketCorrupted},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        loopback->clearSent();
        senderDelegate.reset();
        senderDelegate.samples.assign(80, 0.5f);
        auto s = VLMIDISDS::create();
        s->setDelegate(&senderDelegate);
        ASSERT_TRUE(s->setOutputEndpoint(output(11)));
        ASSERT_TRUE(s->setInputEndpoint(input(14)));
        configure(*s, 16, 80);
        ASSERT_TRUE(s->beginSend());
        for (const auto &[sub, n] : r.answers) {
            loopback->inject(input(14)->endpointID(), packets({{0xF0, 0x7E, 0x00, sub, n, 0xF7}}));
            loopback->waitUntilDelivered();
            VLMainThread::processPosted();
        }
        const auto sent = sentTo(11);
        std::vector<int> numbers;
        for (size_t i = 1; i < sent.size(); ++i)
            numbers.push_back(sent[i][4]);
        EXPECT_EQ(numbers, r.packetsSent);
        EXPECT_EQ(senderDelegate.sendEnded, r.ended);
        EXPECT_EQ(senderDelegate.sendError, r.error);
        s->endSend();
        VLMainThread::processPosted();
    }
}

// A receiver may be handed a list made elsewhere than the input's reassembly: an answer
// cut short of its packet number is read within its bytes (a WAIT, which needs none, holds).
TEST_F(SDSTest, AnAnswerCutShortIsReadWithinItsBytes)
{
    senderDelegate.samples.assign(80, 0.5f);
    wireSender(true);
    configure(*sender, 16, 80);
    ASSERT_TRUE(sender->beginSend());
    const Bytes list = packets({{0xF0, 0x7E, 0x00, 0x7C}});
    sender->midiInputMessages(*input(14), VLMIDIMessageList::messageListWithPacketList(list.data(), list.size()));
    VLMainThread::processPosted();
    EXPECT_FALSE(senderDelegate.sendEnded);
    EXPECT_EQ(sentTo(11).size(), 1u); // the header only
    sender->endSend();
}

// The receiver's side: with a way back it answers every header and packet, asks for a
// corrupted packet again, takes a packet sent twice once, and cancels when its delegate
// gives up.
TEST_F(SDSTest, ReceiverAnswers)
{
    struct Row {
        const char *name;
        std::vector<Bytes> input;
        bool poll; // the progress poll runs (its delegate gives up)
        std::vector<Bytes> answers;
        int error; // -1: still under way
        size_t framesReceived;
    };
    const Bytes ok = header(16, 22675, 100);
    const auto a = [](uint8_t sub, uint8_t n) { return Bytes{0xF0, 0x7E, 0x00, sub, n, 0xF7}; };
    const Row rows[] = {
        {"all taken", {ok, dataPacket(0, 0), dataPacket(1, 0), dataPacket(2, 0)}, false,
         {a(0x7F, 0), a(0x7F, 0), a(0x7F, 1), a(0x7F, 2)}, 0, 100},
        {"corrupted, then sent again",
         {ok, dataPacket(0, 0), dataPacket(1, 0, true), dataPacket(1, 0), dataPacket(2, 0)}, false,
         {a(0x7F, 0), a(0x7F, 0), a(0x7E, 1), a(0x7F, 1), a(0x7F, 2)}, 0, 100},
        {"sent twice", {ok, dataPacket(0, 0), dataPacket(0, 0)}, false, {a(0x7F, 0), a(0x7F, 0), a(0x7F, 0)}, -1,
         40},
        {"the delegate gives up", {ok, dataPacket(0, 0)}, true, {a(0x7F, 0), a(0x7F, 0), a(0x7D, 1)},
         VLMIDISDSError::Cancelled, 40},
    };
    wireReceiver(true);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        loopback->clearSent();
        receiverDelegate.reset();
        receiverDelegate.cancelOnProgress = r.poll;
        inject({r.input[0]});
        VLMainThread::processPosted();
        for (size_t i = 1; i < r.input.size(); ++i)
            inject({r.input[i]});
        VLMainThread::processPosted();
        if (r.poll)
            receiver->receiveProgress();
        EXPECT_EQ(sentTo(13), r.answers);
        EXPECT_EQ(receiverDelegate.receiveEnded, r.error >= 0);
        EXPECT_EQ(receiverDelegate.receiveError, r.error < 0 ? 0 : r.error);
        EXPECT_EQ(receiverDelegate.received().size(), r.framesReceived);
        receiver->endReceive(nullptr);
        VLMainThread::processPosted();
    }
}

TEST_F(SDSTest, RefusedAudioEndsTheSendAndTheEngineGoes)
{
    wireReceiver(true);
    senderDelegate.samples.assign(400, 0.5f);
    senderDelegate.refuseAtPacket = 1;
    auto s = VLMIDISDS::create();
    s->setDelegate(&senderDelegate);
    ASSERT_TRUE(s->setOutputEndpoint(output(11)));
    ASSERT_TRUE(s->setInputEndpoint(input(14)));
    configure(*s, 16, 400);
    ASSERT_TRUE(s->beginSend());
    std::weak_ptr<VLMIDISDS> weak = s;
    s.reset();
    runUntil([&] { return senderDelegate.sendEnded; });
    runUntil([&] { return weak.expired(); });
    // Refused without a reason is still no finished send.
    EXPECT_EQ(senderDelegate.sendError, VLMIDISDSError::NoAudio);
    EXPECT_EQ(sentTo(11).size(), 2u); // the header and packet 0
    EXPECT_EQ(receiverDelegate.received().size(), 40u);
}

TEST_F(SDSTest, BeginSendNeedsDepthRateFramesAndAnOutput)
{
    struct Row {
        const char *name;
        unsigned depth, rate, frames;
        bool output;
    };
    const Row rows[] = {
        {"no depth", 0, 44100, 100, true},
        {"no rate", 16, 0, 100, true},
        {"no frames", 16, 44100, 0, true},
        {"no output", 16, 44100, 100, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto s = VLMIDISDS::create();
        s->setDelegate(&senderDelegate);
        if (r.depth)
            s->setDepth(r.depth);
        s->setRate(r.rate);
        s->setFrames(r.frames);
        if (r.output)
            ASSERT_TRUE(s->setOutputEndpoint(output(11)));
        VLError error;
        EXPECT_FALSE(s->beginSend(&error));
        EXPECT_EQ(error.code(), VLMIDISDSError::NotStarted);
    }
    EXPECT_TRUE(sentTo(11).empty());
}

// --- Against numpy ----------------------------------------------------------------------------

namespace {

// An encoder and decoder of the public format written from its description, apart from ours.
const char *kOracle = R"(
import sys, numpy as np
mode = sys.argv[1]
def pack(v, n):
    return [(v >> (7 * i)) & 0x7F for i in range(n)]
if mode == 'encode':
    depth, rate, ls, le, lt = (int(a) for a in sys.argv[2:7])
    x = np.frombuffer(sys.stdin.buffer.read(), dtype='<f4').astype(np.float64)
    half = 1 << (depth - 1)
    y = np.clip(x, -1, 1) * half
    # The sample offset by half the range, rounded half away from zero, +1.0 as the top word.
    w = np.clip(np.sign(y) * np.floor(np.abs(y) + 0.5) + half, 0, 2 * half - 1).astype(np.int64)
    n = (depth + 6) // 7
    k = 120 // n
    period = 1000000000 // rate
    out = [[0xF0, 0x7E, 0, 0x01] + pack(0, 2) + [depth] + pack(period, 3) + pack(len(x), 3)
           + pack(ls, 3) + pack(le, 3) + [lt, 0xF7]]
    pad = (-len(w)) % k
    w = np.concatenate([w, np.full(pad, half, dtype=np.int64)])
    shifted = w << (7 * n - depth)
    groups = np.stack([(shifted >> (7 * (n - 1 - i))) & 0x7F for i in range(n)], axis=1)
    for p in range(len(w) // k):
        data = list(groups[p * k:(p + 1) * k].reshape(-1)) + [0] * (120 - k * n)
        body = [0x7E, 0, 0x02, p % 128] + [int(b) for b in data]
        cs = 0
        for b in body:
            cs ^= b
        out.append([0xF0] + body + [cs & 0x7F, 0xF7])
    for m in out:
        print(bytes(m).hex())
else:
    msgs = [bytes.fromhex(l) for l in sys.stdin.read().split()]
    h = msgs[0]
    depth = h[6]
    count = h[10] | h[11] << 7 | h[12] << 14
    n = (depth + 6) // 7
    k = 120 // n
    half = 1 << (depth - 1)
    words = []
    for m in msgs[1:]:
        d = np.frombuffer(m[5:5 + k * n], dtype=np.uint8).astype(np.int64).reshape(k, n)
        v = np.zeros(k, dtype=np.int64)
        for i in range(n):
            v = (v << 7) | d[:, i]
        words.extend(v >> (7 * n - depth))
    w = np.array(words[:count], dtype=np.float64)
    sys.stdout.buffer.write(((w - half) / half).astype('<f4').tobytes())
)";

std::vector<float> soxSine(double seconds)
{
    const auto r = ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-t"),
                                                          QStringLiteral("f32"), QStringLiteral("-r"),
                                                          QStringLiteral("44100"), QStringLiteral("-c"),
                                                          QStringLiteral("1"), QStringLiteral("-"),
                                                          QStringLiteral("synth"), QString::number(seconds),
                                                          QStringLiteral("sine"), QStringLiteral("440")});
    std::vector<float> s(size_t(r.out.size()) / sizeof(float));
    std::memcpy(s.data(), r.out.constData(), s.size() * sizeof(float));
    return s;
}

// The independent encoder's dump of `samples` at 44.1 kHz: loop start and end words and type
// byte; empty when it failed (the failure is reported).
std::vector<Bytes> oracleEncode(const std::vector<float> &samples, unsigned depth, std::array<int, 3> loop)
{
    const QByteArray raw(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    const auto enc = ZarvoTest::python(QString::fromLatin1(kOracle),
                                       {QStringLiteral("encode"), QString::number(depth), QStringLiteral("44100"),
                                        QString::number(loop[0]), QString::number(loop[1]), QString::number(loop[2])},
                                       raw);
    EXPECT_EQ(enc.exitCode, 0) << enc.err.constData();
    std::vector<Bytes> messages;
    for (const QByteArray &line : enc.out.split('\n'))
        if (!line.isEmpty())
            messages.push_back(hexBytes(line));
    return messages;
}

QByteArray hexLines(const std::vector<Bytes> &messages)
{
    QByteArray out;
    for (const Bytes &m : messages)
        out += QByteArray(reinterpret_cast<const char *>(m.data()), qsizetype(m.size())).toHex() + '\n';
    return out;
}

} // namespace

TEST_F(SDSTest, AgreesWithAnIndependentEncoderAndDecoder)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"));
    const std::vector<float> sine = soxSine(0.02);
    ASSERT_EQ(sine.size(), 882u);
    wireReceiver(true);
    for (const unsigned depth : {8u, 12u, 16u, 20u, 24u, 28u}) {
        SCOPED_TRACE(depth);
        const double step = 1.0 / double(uint64_t(1) << (depth - 1));
        // Ours, through the loopback, with a forward loop over frames 100 to 700.
        const auto ours = sendDump(depth, sine, std::pair{100.0, 700.0});

        const std::vector<Bytes> theirs = oracleEncode(sine, depth, {100, 700, 0});
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(ours[i], theirs[i]) << "message " << i;

        // Their decoding of our bytes equals ours.
        const auto dec = ZarvoTest::python(QString::fromLatin1(kOracle), {QStringLiteral("decode")}, hexLines(ours));
        ASSERT_EQ(dec.exitCode, 0) << dec.err.constData();
        const auto received = receiverDelegate.received();
        ASSERT_EQ(size_t(dec.out.size()), received.size() * sizeof(float));
        std::vector<float> decoded(received.size());
        std::memcpy(decoded.data(), dec.out.constData(), size_t(dec.out.size()));
        for (size_t f = 0; f < decoded.size(); ++f)
            ASSERT_EQ(received[f], decoded[f]) << "frame " << f;

        // Their dump, through the cable, comes back within half a step, loop included.
        receiverDelegate.reset();
        std::vector<Bytes> dump = theirs;
        inject({dump[0]});
        VLMainThread::processPosted();
        dump.erase(dump.begin());
        inject(dump);
        runUntil([&] { return receiverDelegate.receiveEnded; });
        EXPECT_EQ(receiverDelegate.receiveError, 0);
        const auto back = receiverDelegate.received();
        ASSERT_EQ(back.size(), sine.size());
        for (size_t f = 0; f < back.size(); ++f)
            ASSERT_NEAR(back[f], sine[f], step / 2 + 1e-7) << "frame " << f;
        const auto l = receiver->loop();
        EXPECT_EQ(l->loopType(), VLLoop::Forward);
        EXPECT_NEAR(l->start() * receiver->rate(), 100.0, 1e-6);
        EXPECT_NEAR(l->end() * receiver->rate(), 700.0, 1e-6);
    }
}

namespace {

// Every sample a depth holds, as floats: 0, -1 and +1, then a ramp from the lowest word to
// the highest (all of them up to 12 bits). At 28 bits the float samples an engine buffer
// carries: every 24-bit sample on the ramp, and floats of 1/16 and more at full precision.
std::vector<float> depthTable(unsigned depth)
{
    std::vector<float> v{0.0f, -1.0f, 1.0f};
    const unsigned grid = std::min(depth, 24u);
    const int64_t half = int64_t(1) << (grid - 1);
    const int64_t count = std::min<int64_t>(2 * half, 4096);
    for (int64_t i = 0; i < count; ++i)
        v.push_back(float(double(-half + i * (2 * half - 1) / (count - 1)) / double(half)));
    if (depth == 28) {
        std::mt19937 random(28);
        std::uniform_real_distribution<float> magnitude(1.0f / 16, 1.0f);
        for (int i = 0; i < 1000; ++i)
            v.push_back(i % 2 ? magnitude(random) : -magnitude(random));
    }
    return v;
}

// What the depth gives back: the value itself, +1.0 the top word below 28 bits.
float expectedBack(float value, unsigned depth)
{
    const double half = double(uint64_t(1) << (depth - 1));
    return value == 1.0f && depth < 28 ? float((half - 1) / half) : value;
}

} // namespace

// Lossless: at each depth every value of the table arrives exactly as it was sent, through
// two engines in this process and through the independent encoder and decoder.
TEST_F(SDSTest, EveryDepthRoundTripsItsSamplesExactly)
{
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"));
    wireReceiver(true);
    for (const unsigned depth : {8u, 12u, 16u, 20u, 24u, 28u}) {
        SCOPED_TRACE(depth);
        const std::vector<float> table = depthTable(depth);
        std::vector<float> expected;
        for (const float v : table)
            expected.push_back(expectedBack(v, depth));
        const auto ours = sendDump(depth, table);
        ASSERT_EQ(senderDelegate.sendError, 0);
        ASSERT_EQ(receiverDelegate.receiveError, 0);
        EXPECT_EQ(receiverDelegate.received(), expected);

        // Byte for byte the independent encoder's dump, and its decoding of ours is exact.
        EXPECT_EQ(ours, oracleEncode(table, depth, {0, 0, 127}));
        const auto dec = ZarvoTest::python(QString::fromLatin1(kOracle), {QStringLiteral("decode")}, hexLines(ours));
        ASSERT_EQ(dec.exitCode, 0) << dec.err.constData();
        std::vector<float> decoded(size_t(dec.out.size()) / sizeof(float));
        std::memcpy(decoded.data(), dec.out.constData(), decoded.size() * sizeof(float));
        EXPECT_EQ(decoded, expected);
    }
}

// A header that begins nothing, arriving mid-dump, leaves the reception under way running:
// its own progress poll (every 0.5 s) ends it with the delegate's error.
TEST_F(SDSTest, AnUnusableHeaderMidDumpEndsTheReceptionByItsTimeout)
{
    const Bytes ok = header(16, 22675, 200);
    const struct {
        const char *name;
        Bytes header;
    } rows[] = {
        {"depth 0", header(0, 22675, 200)},
        {"period 0", header(16, 0, 200)},
        {"no samples", header(16, 22675, 0)},
    };
    wireReceiver(false);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        receiverDelegate.reset();
        inject({ok});
        VLMainThread::processPosted();
        inject({dataPacket(0, 0), r.header});
        VLMainThread::processPosted();
        ASSERT_TRUE(receiver->isReceiving());
        EXPECT_FALSE(receiverDelegate.receiveEnded);
        // The delegate's timeout: it gives up at its next poll.
        receiverDelegate.cancelOnProgress = true;
        runUntil([&] { return receiverDelegate.receiveEnded; });
        EXPECT_EQ(receiverDelegate.receiveError, VLMIDISDSError::Cancelled);
        EXPECT_EQ(receiverDelegate.received().size(), 40u);
        EXPECT_FALSE(receiver->isReceiving());
    }
}
