// The message classes: which class a packet becomes, what its typed fields read and write,
// copies and lists keeping each message's class, and libasound's own parser as the judge of
// every voice and system message's class and fields.
#include "MIDIFixtures.h"

#include "VLMIDISDSMessage.h"
#include "midi/InputAssembler.h"

#include <alsa/asoundlib.h>

#include <functional>
#include <random>

using namespace miditest;

namespace {

Bytes bytesOf(const VLMIDIMessage &m)
{
    return Bytes(m.bytes().begin(), m.bytes().end());
}

VLMIDIMessageList listOf(const std::vector<Bytes> &messages)
{
    const Bytes list = packets(messages);
    return VLMIDIMessageList::messageListWithPacketList(list.data(), list.size());
}

// A whole data packet of the given number, its checksum right.
Bytes dataPacket(uint8_t number)
{
    VLMIDISDSDataMessage m;
    m.setPacketNumber(number);
    return bytesOf(m);
}

// The message as the class it must be (a message of another class throws: the test fails).
template <class M>
const M &as(const VLMIDIMessage &m)
{
    return dynamic_cast<const M &>(m);
}

} // namespace

// Each packet, alone and inside a list, becomes a message of its class (or none), whose typed
// fields read the packet's bytes; the classes sit where they belong in the tree.
TEST(VLMIDIMessageTest, PacketsBecomeMessagesOfTheirClassWithTheirFields)
{
    using Check = std::function<void(const VLMIDIMessage &)>;
    const struct Row {
        Bytes bytes;
        const char *className; // null: no message
        Check fields;
    } rows[] = {
        {{0x90, 0x3C, 0x00}, "VLMIDINoteOffMessage",
         [](const VLMIDIMessage &m) {
             const auto &off = as<VLMIDINoteOffMessage>(m);
             EXPECT_EQ(off.note(), 60);
             EXPECT_EQ(off.velocity(), 0);
             EXPECT_EQ(off.channel(), 1);
         }},
        {{0x9F, 0x3C, 0x64}, "VLMIDINoteOnMessage",
         [](const VLMIDIMessage &m) {
             const auto &on = as<VLMIDINoteOnMessage>(m);
             EXPECT_EQ(on.channel(), 16);
             EXPECT_EQ(on.velocity(), 100);
         }},
        {{0x85, 0x3C, 0x40}, "VLMIDINoteOffMessage",
         [](const VLMIDIMessage &m) { EXPECT_EQ(as<VLMIDINoteOffMessage>(m).velocity(), 64); }},
        {{0x90, 0x3C}, "VLMIDINoteOffMessage", // no velocity byte: it reads 0
         [](const VLMIDIMessage &m) { EXPECT_EQ(as<VLMIDINoteOffMessage>(m).velocity(), 0); }},
        {{0xA2, 0x3C, 0x10}, "VLMIDIAftertouchMessage",
         [](const VLMIDIMessage &m) {
             const auto &a = as<VLMIDIAftertouchMessage>(m);
             EXPECT_EQ(a.note(), 60);
             EXPECT_EQ(a.pressure(), 16);
             EXPECT_EQ(a.channel(), 3);
         }},
        {{0xB3, 0x07, 0x64}, "VLMIDIControllerMessage",
         [](const VLMIDIMessage &m) {
             EXPECT_EQ(as<VLMIDIControllerMessage>(m).number(), 7);
             EXPECT_EQ(as<VLMIDIControllerMessage>(m).value(), 100);
         }},
        {{0xC0, 0x05}, "VLMIDIProgramChangeMessage",
         [](const VLMIDIMessage &m) { EXPECT_EQ(as<VLMIDIProgramChangeMessage>(m).number(), 5); }},
        {{0xD0, 0x21}, "VLMIDIChannelPressureMessage",
         [](const VLMIDIMessage &m) { EXPECT_EQ(as<VLMIDIChannelPressureMessage>(m).pressure(), 0x21); }},
        {{0xE0, 0x00, 0x40}, "VLMIDIPitchWheelMessage",
         [](const VLMIDIMessage &m) { EXPECT_EQ(as<VLMIDIPitchWheelMessage>(m).value(), 8192); }},
        {{0xE0, 0x00}, "VLMIDIPitchWheelMessage",
         [](const VLMIDIMessage &m) { EXPECT_EQ(as<VLMIDIPitchWheelMessage>(m).value(), 0); }},
        {{0xF2, 0x10, 0x01}, "VLMIDISongPositionMessage",
         [](const VLMIDIMessage &m) { EXPECT_EQ(as<VLMIDISongPositionMessage>(m).beat(), 144); }},
        {{0xF3, 0x04}, "VLMIDISongSelectMessage",
         [](const VLMIDIMessage &m) { EXPECT_EQ(as<VLMIDISongSelectMessage>(m).songNumber(), 4); }},
        {{0xF6}, "VLMIDITuneRequestMessage", {}},
        {{0xF8}, "VLMIDIClockMessage", {}},
        {{0xF9}, "VLMIDITickMessage", {}},
        {{0xFA}, "VLMIDIStartMessage", {}},
        {{0xFB}, "VLMIDIContinueMessage", {}},
        {{0xFC}, "VLMIDIStopMessage", {}},
        {{0xFF}, "VLMIDIResetMessage", {}},
        {{0xFE}, nullptr, {}}, // active sensing
        {{0xF1, 0x00}, nullptr, {}},
        {{0xF7}, nullptr, {}},
        {{0x3C, 0x64}, nullptr, {}}, // no status
        {{}, nullptr, {}},
        {{0xF0, 0x00, 0x20, 0x33, 0x01, 0xF7}, "VLMIDISysexMessage",
         [](const VLMIDIMessage &m) {
             const auto &s = as<VLMIDISysexMessage>(m);
             EXPECT_EQ(s.manufacturerID(), 4147);
             EXPECT_EQ(s.dataLength(), 1u);
             EXPECT_EQ(Bytes(s.data().begin(), s.data().end()), Bytes{0x01});
         }},
        {{0xF0, 0x41, 0x10, 0x42, 0xF7}, "VLMIDISysexMessage",
         [](const VLMIDIMessage &m) {
             const auto &s = as<VLMIDISysexMessage>(m);
             EXPECT_EQ(s.manufacturerID(), 65);
             EXPECT_EQ(Bytes(s.data().begin(), s.data().end()), (Bytes{0x10, 0x42}));
         }},
        // Shorter than its three-byte ID: no data, never a length below zero.
        {{0xF0, 0x00, 0x20, 0xF7}, "VLMIDISysexMessage",
         [](const VLMIDIMessage &m) {
             EXPECT_EQ(as<VLMIDISysexMessage>(m).dataLength(), 0u);
             EXPECT_TRUE(as<VLMIDISysexMessage>(m).data().empty());
         }},
        {{0xF0}, "VLMIDISysexMessage",
         [](const VLMIDIMessage &m) { EXPECT_EQ(as<VLMIDISysexMessage>(m).manufacturerID(), 0); }},
        {{0xF0, 0x7E, 0x00, 0x7F, 0x05, 0xF7}, "VLMIDISDSSuccessMessage",
         [](const VLMIDIMessage &m) {
             const auto &s = as<VLMIDISDSMessage>(m);
             EXPECT_EQ(s.packetNumber(), 5);
             EXPECT_FALSE(s.isRealtime());
             EXPECT_EQ(s.sysexID(), 0);
         }},
        {{0xF0, 0x7E, 0x03, 0x7C, 0x09, 0xF7}, "VLMIDISDSWaitMessage",
         [](const VLMIDIMessage &m) { EXPECT_EQ(as<VLMIDIUniversalMessage>(m).sysexID(), 3); }},
        {{0xF0, 0x7E, 0x00, 0x7D, 0x00, 0xF7}, "VLMIDISDSCancelMessage", {}},
        {{0xF0, 0x7E, 0x00, 0x7E, 0x00, 0xF7}, "VLMIDISDSErrorMessage", {}},
        // A reply cut short of its packet number reads 0.
        {{0xF0, 0x7E, 0x00, 0x7F}, "VLMIDISDSSuccessMessage",
         [](const VLMIDIMessage &m) { EXPECT_EQ(as<VLMIDISDSMessage>(m).packetNumber(), 0); }},
        {bytesOf(VLMIDISDSHeaderMessage()), "VLMIDISDSHeaderMessage",
         [](const VLMIDIMessage &m) {
             EXPECT_TRUE(as<VLMIDISDSHeaderMessage>(m).isComplete());
             EXPECT_EQ(as<VLMIDISDSHeaderMessage>(m).loopTypeByte(), 0x7F);
         }},
        {dataPacket(9), "VLMIDISDSDataMessage",
         [](const VLMIDIMessage &m) {
             const auto &p = as<VLMIDISDSDataMessage>(m);
             EXPECT_EQ(p.packetNumber(), 9);
             EXPECT_TRUE(p.confirmChecksum());
             EXPECT_TRUE(p.isComplete());
         }},
        {{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}, nullptr, {}}, // another universal message
        {{0xF0, 0x7E, 0x00}, nullptr, {}},                   // too short for its sub-ID
        {{0xF0, 0x7F, 0x00, 0x01, 0xF7}, nullptr, {}},       // real time
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.bytes));
        const platform::midi::Packet packet{42, r.bytes.data(), uint16_t(r.bytes.size())};
        const auto alone = VLMIDIMessage::messageWithPacket(packet);
        // Between two notes, in a list: the one message there, or none.
        const VLMIDIMessageList list = listOf({{0x90, 1, 1}, r.bytes, {0x80, 1, 0}});
        ASSERT_EQ(list.count(), r.className ? 3u : 2u);
        EXPECT_EQ(list.messages()[0].className(), "VLMIDINoteOnMessage");
        EXPECT_EQ(list.messages()[list.count() - 1].className(), "VLMIDINoteOffMessage");
        if (!r.className) {
            EXPECT_FALSE(alone);
            continue;
        }
        ASSERT_TRUE(alone);
        for (const VLMIDIMessage *m : {static_cast<const VLMIDIMessage *>(alone.get()), &list.messages()[1]}) {
            EXPECT_EQ(m->className(), r.className);
            EXPECT_EQ(bytesOf(*m), r.bytes);
            EXPECT_EQ(m->status(), r.bytes[0]);
            EXPECT_EQ(m->category(), r.bytes[0] & 0xF0);
            if (r.fields)
                r.fields(*m);
            // Voice messages are voice messages; the dump's are universal; nothing else is.
            const bool voice = r.bytes[0] < 0xF0;
            const bool universal = r.bytes.size() > 1 && r.bytes[0] == 0xF0 && r.bytes[1] == 0x7E;
            EXPECT_EQ(dynamic_cast<const VLMIDIVoiceMessage *>(m) != nullptr, voice);
            EXPECT_EQ(dynamic_cast<const VLMIDIUniversalMessage *>(m) != nullptr, universal);
        }
        EXPECT_EQ(alone->timestamp(), 42u);
    }
}

// Setters write their field, 7-bit ones storing 127 for 128 and more; a packet too short for
// the field is left as it was and says so.
TEST(VLMIDIMessageTest, SettersWriteTheirFieldOrNothing)
{
    using Edit = std::function<bool(VLMIDIMessage &)>;
    const struct Row {
        const char *name;
        Bytes bytes;
        Edit edit;
        bool written;
        Bytes after;
    } rows[] = {
        {"channel 10", {0x90, 0x3C, 0x40}, [](VLMIDIMessage &m) { return dynamic_cast<VLMIDIVoiceMessage &>(m).setChannel(10); },
         true, {0x99, 0x3C, 0x40}},
        {"channel 0", {0x90, 0x3C, 0x40}, [](VLMIDIMessage &m) { return dynamic_cast<VLMIDIVoiceMessage &>(m).setChannel(0); },
         false, {0x90, 0x3C, 0x40}},
        {"channel 17", {0xB5, 7, 1}, [](VLMIDIMessage &m) { return dynamic_cast<VLMIDIVoiceMessage &>(m).setChannel(17); },
         false, {0xB5, 7, 1}},
        {"velocity 200", {0x90, 0x3C, 0x40},
         [](VLMIDIMessage &m) { return dynamic_cast<VLMIDINoteOnMessage &>(m).setVelocity(200); }, true,
         {0x90, 0x3C, 0x7F}},
        {"velocity of a two-byte note", {0x90, 0x3C},
         [](VLMIDIMessage &m) { return dynamic_cast<VLMIDINoteOffMessage &>(m).setVelocity(50); }, false,
         {0x90, 0x3C}},
        {"note 128", {0x80, 0x3C, 0}, [](VLMIDIMessage &m) { return dynamic_cast<VLMIDINoteOffMessage &>(m).setNote(128); },
         true, {0x80, 0x7F, 0}},
        {"aftertouch pressure", {0xA0, 0x3C, 0},
         [](VLMIDIMessage &m) { return dynamic_cast<VLMIDIAftertouchMessage &>(m).setPressure(255); }, true,
         {0xA0, 0x3C, 0x7F}},
        {"controller", {0xB0, 1, 2},
         [](VLMIDIMessage &m) {
             auto &c = dynamic_cast<VLMIDIControllerMessage &>(m);
             return c.setNumber(64) && c.setValue(127);
         },
         true, {0xB0, 64, 127}},
        {"program of a status alone", {0xC0},
         [](VLMIDIMessage &m) { return dynamic_cast<VLMIDIProgramChangeMessage &>(m).setNumber(3); }, false, {0xC0}},
        {"channel pressure", {0xD1, 0},
         [](VLMIDIMessage &m) { return dynamic_cast<VLMIDIChannelPressureMessage &>(m).setPressure(33); }, true,
         {0xD1, 33}},
        {"pitch wheel 16383", {0xE0, 0x00, 0x40},
         [](VLMIDIMessage &m) { return dynamic_cast<VLMIDIPitchWheelMessage &>(m).setValue(16383); }, true,
         {0xE0, 0x7F, 0x7F}},
        {"pitch wheel past 14 bits", {0xE0, 0x00, 0x40},
         [](VLMIDIMessage &m) { return dynamic_cast<VLMIDIPitchWheelMessage &>(m).setValue(0x4000 + 5); }, true,
         {0xE0, 0x05, 0x00}},
        {"pitch wheel of two bytes", {0xE0, 0x00},
         [](VLMIDIMessage &m) { return dynamic_cast<VLMIDIPitchWheelMessage &>(m).setValue(1); }, false, {0xE0, 0x00}},
        {"real time and device", {0xF0, 0x7E, 0x00, 0x7F, 0x05, 0xF7},
         [](VLMIDIMessage &m) {
             auto &u = dynamic_cast<VLMIDIUniversalMessage &>(m);
             return u.setIsRealtime(true) && u.setSysexID(200) && u.isRealtime();
         },
         true, {0xF0, 0x7F, 0x7F, 0x7F, 0x05, 0xF7}},
        {"packet number 128 counts on to 0", {0xF0, 0x7E, 0x00, 0x7C, 0x05, 0xF7},
         [](VLMIDIMessage &m) { return dynamic_cast<VLMIDISDSMessage &>(m).setPacketNumber(128); }, true,
         {0xF0, 0x7E, 0x00, 0x7C, 0x00, 0xF7}},
        // A dump header cut short: every field reads 0 and none is written past its end.
        {"short header", {0xF0, 0x7E, 0x00, 0x01, 0xF7},
         [](VLMIDIMessage &m) {
             auto &h = dynamic_cast<VLMIDISDSHeaderMessage &>(m);
             const bool depth = h.setDepth(16);
             h.setRate(44100);
             h.setFrames(1000);
             h.setSampleNumber(3);
             h.setLoop(nullptr);
             EXPECT_EQ(h.depth(), 0u);
             EXPECT_EQ(h.rate(), 0u);
             EXPECT_EQ(h.frames(), 0u);
             EXPECT_FALSE(h.isComplete());
             EXPECT_FALSE(h.isUsable());
             return depth;
         },
         false, {0xF0, 0x7E, 0x00, 0x01, 0xF7}},
        // A data packet cut short: no data to read or write; its number still is written.
        {"short data packet", {0xF0, 0x7E, 0x00, 0x02, 0x05, 0xF7},
         [](VLMIDIMessage &m) {
             auto &p = dynamic_cast<VLMIDISDSDataMessage &>(m);
             const uint8_t data[VLMIDISDSDataMessage::kDataLength] = {};
             EXPECT_FALSE(p.setData(data));
             EXPECT_EQ(p.data(), nullptr);
             EXPECT_FALSE(p.confirmChecksum());
             return p.setPacketNumber(7);
         },
         true, {0xF0, 0x7E, 0x00, 0x02, 0x07, 0xF7}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const auto m = VLMIDIMessage::messageWithBytes(r.bytes);
        ASSERT_TRUE(m);
        EXPECT_EQ(r.edit(*m), r.written);
        EXPECT_EQ(bytesOf(*m), r.after);
    }

    // A data packet's number, device and data keep its checksum right.
    VLMIDISDSDataMessage p;
    uint8_t data[VLMIDISDSDataMessage::kDataLength];
    for (size_t i = 0; i < sizeof data; ++i)
        data[i] = uint8_t(i * 3);
    ASSERT_TRUE(p.setData(data));
    ASSERT_TRUE(p.setPacketNumber(100));
    ASSERT_TRUE(p.setSysexID(9));
    uint8_t sum = 0;
    for (size_t i = 1; i <= 124; ++i)
        sum ^= p.bytes()[i];
    EXPECT_EQ(p.bytes()[125], sum & 0x7F);
    EXPECT_TRUE(p.confirmChecksum());
    // Through the base class too: the override runs.
    VLMIDIUniversalMessage &u = p;
    u.setSysexID(10);
    EXPECT_TRUE(p.confirmChecksum());
}

// Short messages keep their bytes inline, longer ones on the heap: a copy on either side of
// that line keeps its class and bytes, and a copy's edits stay its own.
TEST(VLMIDIMessageTest, CopiesKeepTheirClassOnBothSidesOfTheInlineSize)
{
    Bytes sysex200{0xF0, 0x41};
    sysex200.resize(199, 0x11);
    sysex200.push_back(0xF7);
    const struct Row {
        const char *name;
        Bytes bytes;
        const char *className;
    } rows[] = {
        {"one byte", {0xF8}, "VLMIDIClockMessage"},
        {"two bytes", {0xC3, 5}, "VLMIDIProgramChangeMessage"},
        {"three bytes", {0x91, 72, 90}, "VLMIDINoteOnMessage"},
        {"four bytes", {0xF0, 0x41, 0x10, 0xF7}, "VLMIDISysexMessage"},
        {"a note-on with a byte to spare", {0x90, 60, 100, 0}, "VLMIDINoteOnMessage"},
        {"200 bytes", sysex200, "VLMIDISysexMessage"},
        {"a data packet", dataPacket(3), "VLMIDISDSDataMessage"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const VLMIDIMessageList list = listOf({r.bytes, {0x80, 1, 2}});
        ASSERT_EQ(list.count(), 2u);
        const VLMIDIMessage &m = list.messages()[0];
        const std::shared_ptr<VLMIDIMessage> copy = m.copy();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->className(), r.className);
        EXPECT_EQ(bytesOf(*copy), r.bytes);
        copy->setTimestamp(99);
        EXPECT_EQ(m.timestamp(), 0u);
        // An edit through the copy's own class leaves the original as it was.
        if (auto *on = dynamic_cast<VLMIDINoteOnMessage *>(copy.get()))
            EXPECT_TRUE(on->setVelocity(7));
        if (auto *p = dynamic_cast<VLMIDISDSDataMessage *>(copy.get()))
            EXPECT_TRUE(p->setPacketNumber(4));
        EXPECT_EQ(bytesOf(m), r.bytes);
        EXPECT_EQ(bytesOf(list.messages()[1]), (Bytes{0x80, 1, 2}));
    }
    // A leaf's own copy and move.
    const auto sysex = VLMIDIMessage::messageWithBytes(sysex200);
    VLMIDISysexMessage value = dynamic_cast<const VLMIDISysexMessage &>(*sysex);
    EXPECT_EQ(bytesOf(value), sysex200);
    VLMIDISysexMessage moved = std::move(value);
    EXPECT_EQ(bytesOf(moved), sysex200);
    EXPECT_EQ(value.length(), 0u); // NOLINT(bugprone-use-after-move): left empty, not dangling
    EXPECT_TRUE(value.bytes().empty());
    value = moved;
    EXPECT_EQ(value.manufacturerID(), 0x41);
    EXPECT_EQ(value.dataLength(), 197u);
    EXPECT_FALSE(VLMIDIMessage::messageWithBytes({0x40, 1}));
}

// A list copied, moved or assigned keeps each message's class and bytes after the list it
// came from has gone.
TEST(VLMIDIMessageTest, ListsCopyAndMoveTheirMessagesWithTheirClasses)
{
    Bytes sysex{0xF0, 0x43};
    sysex.resize(99, 0x22);
    sysex.push_back(0xF7);
    const std::vector<Bytes> messages = {{0x91, 72, 90}, sysex, {0xF8}, dataPacket(1), {0xE2, 0x7F, 0x7F}};
    const char *names[] = {"VLMIDINoteOnMessage", "VLMIDISysexMessage", "VLMIDIClockMessage", "VLMIDISDSDataMessage",
                           "VLMIDIPitchWheelMessage"};
    const auto expectWhole = [&](const VLMIDIMessageList &l) {
        ASSERT_EQ(l.count(), messages.size());
        size_t i = 0;
        for (const VLMIDIMessage &m : l.messages()) {
            EXPECT_EQ(m.className(), names[i]);
            EXPECT_EQ(bytesOf(m), messages[i]);
            ++i;
        }
        EXPECT_EQ(l.packetList(), packets(messages));
        EXPECT_EQ(as<VLMIDIPitchWheelMessage>(l.messages()[4]).value(), 16383);
    };
    std::optional<VLMIDIMessageList> original = listOf(messages);
    VLMIDIMessageList copied = *original;
    VLMIDIMessageList assigned = listOf({{0xFC}});
    assigned = *original;
    VLMIDIMessageList moved = std::move(*original);
    original.reset();
    expectWhole(copied);
    expectWhole(assigned);
    expectWhole(moved);
    // Lists in a growing vector move their slots along.
    std::vector<VLMIDIMessageList> many;
    for (int i = 0; i < 20; ++i)
        many.push_back(moved);
    for (const VLMIDIMessageList &l : many)
        expectWhole(l);
    EXPECT_EQ(moved.description(),
              "(VLMIDINoteOnMessage, VLMIDISysexMessage, VLMIDIClockMessage, VLMIDISDSDataMessage, "
              "VLMIDIPitchWheelMessage)");
}

// A list made from one message owns its packet list: the message may go; the list's message
// is classified again from the copy, so an edited message travels as what its bytes are now.
TEST(VLMIDIMessageTest, AListFromOneMessageOwnsItsPacketList)
{
    Bytes sysex{0xF0, 0x41};
    sysex.resize(299, 0x33);
    sysex.push_back(0xF7);
    const struct Row {
        const char *name;
        Bytes bytes;
        std::function<void(VLMIDIMessage &)> edit;
        const char *className; // null: no message
    } rows[] = {
        {"a note", {0x91, 72, 90}, {}, "VLMIDINoteOnMessage"},
        {"a long message", sysex, {}, "VLMIDISysexMessage"},
        {"a note-on edited to velocity 0", {0x91, 72, 90},
         [](VLMIDIMessage &m) { dynamic_cast<VLMIDINoteOnMessage &>(m).setVelocity(0); }, "VLMIDINoteOffMessage"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        VLMIDIMessageList list;
        {
            const auto m = VLMIDIMessage::messageWithBytes(r.bytes);
            ASSERT_TRUE(m);
            m->setTimestamp(5000);
            if (r.edit)
                r.edit(*m);
            list = VLMIDIMessageList::messageListWithMessage(*m);
        }
        ASSERT_EQ(list.count(), 1u);
        EXPECT_EQ(list.messages()[0].className(), r.className);
        EXPECT_EQ(list.messages()[0].timestamp(), 5000u);
        platform::midi::PacketListReader reader(list.packetList().data(), list.packetList().size());
        platform::midi::Packet p;
        ASSERT_TRUE(reader.next(p));
        EXPECT_EQ(p.timeStamp, 5000u);
        EXPECT_EQ(Bytes(p.data, p.data + p.length), bytesOf(list.messages()[0]));
        EXPECT_FALSE(reader.next(p));
    }
    // A message without bytes has no class: its packet goes, no message with it.
    const VLMIDIMessageList empty = VLMIDIMessageList::messageListWithMessage(VLMIDINoteOnMessage());
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_EQ(empty.packetList(), packets({{}}));
}

// An input's list walked once (the endpoint's path) gives what the assembler's list and a
// message list made from it give: the same packets, the same messages with their classes and
// stamps, list after list with a message pending between them.
TEST(VLMIDIMessageTest, AnInputsOneWalkGivesWhatTheAssemblerAndAListGive)
{
    Bytes dump{0xF0, 0x7E, 0x00, 0x02, 0x05};
    dump.resize(126, 0x21);
    dump.push_back(0xF7);
    Bytes dumpTail(dump.begin() + 60, dump.end());
    dumpTail.insert(dumpTail.end(), {0x80, 0x3C, 0x00}); // a note-off after the F7
    const Bytes note{0x90, 0x3C, 0x64}, wheel{0xE1, 0x00, 0x40};
    const std::vector<std::vector<Bytes>> lists = {
        {note, wheel, {0xFE}, {0x91, 0x40}},                                  // as they came
        {note, Bytes(dump.begin(), dump.begin() + 60), {0xF8}, dumpTail, wheel}, // a dump in two packets
        {{0xF0, 0x41, 0x10}},                                                 // pending at the end
        {{0xF8}, {0x42, 0xF8, 0x43}, note},                                   // clocks inside; a note drops it
        {{0xF0, 0x01}, {0x02, 0xF7, 0x90, 0x3C, 0x00}},                       // a note-on of velocity 0
        {{0xF4}, {0x3C, 0x64}, {0xF7}, {}, note},                             // no class; bytes with no status
        {{0xF0, 0x7E, 0x00, 0x7F, 0x01, 0xF7}, {0xF0, 0xF7}},
        {},
    };
    platform::midi::InputAssembler twoWalks, oneWalk;
    uint64_t stamp = 1000;
    const auto check = [&](const Bytes &list) {
        const Bytes taken = twoWalks.take(list.data(), list.size());
        const VLMIDIMessageList expected = VLMIDIMessageList::messageListWithPacketList(taken);
        const VLMIDIMessageList got = VLMIDIMessageList::messageListWithInput(oneWalk, list.data(), list.size());
        EXPECT_EQ(got.packetList(), taken);
        ASSERT_EQ(got.count(), expected.count());
        for (size_t i = 0; i < got.count(); ++i) {
            EXPECT_EQ(got.messages()[i].kind(), expected.messages()[i].kind());
            EXPECT_EQ(bytesOf(got.messages()[i]), bytesOf(expected.messages()[i]));
            EXPECT_EQ(got.messages()[i].timestamp(), expected.messages()[i].timestamp());
        }
        EXPECT_EQ(oneWalk.pendingSize(), twoWalks.pendingSize());
    };
    for (const std::vector<Bytes> &packetsOfList : lists) {
        SCOPED_TRACE(testing::Message() << "list stamped from " << stamp);
        platform::midi::PacketListBuilder b;
        for (const Bytes &p : packetsOfList)
            b.add(stamp++, p.data(), p.size());
        const Bytes list = b.take();
        check(list);
        // The same list cut inside its last packet: read up to the cut.
        if (list.size() > 6)
            check(Bytes(list.begin(), list.end() - 2));
    }
}

// A system-exclusive message from its bytes is one whatever they hold; bytes that do not
// start one, or outgrow a packet, make none.
TEST(VLMIDIMessageTest, SysexFromItsBytes)
{
    const auto universal = VLMIDISysexMessage::createWithData({0xF0, 0x7E, 0x00, 0x01, 0xF7});
    ASSERT_TRUE(universal);
    EXPECT_EQ(universal->className(), "VLMIDISysexMessage");
    EXPECT_EQ(universal->timestamp(), 0u);
    EXPECT_FALSE(VLMIDISysexMessage::createWithData({0x90, 60, 1}));
    EXPECT_FALSE(VLMIDISysexMessage::createWithData({}));
    Bytes longest(platform::midi::kMaxPacketLength, 0x01);
    longest.front() = 0xF0;
    longest.back() = 0xF7;
    const auto whole = VLMIDISysexMessage::createWithData(longest);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->dataLength(), platform::midi::kMaxPacketLength - 3);
    longest.insert(longest.begin() + 1, 0x01);
    EXPECT_FALSE(VLMIDISysexMessage::createWithData(longest));
    EXPECT_FALSE(VLMIDIMessage::messageWithBytes(longest));
}

// libasound's byte parser reads the same class and fields from each voice and system message
// as ours: random messages, data bytes often at their ends (0, 63, 64, 127).
TEST(VLMIDIMessageTest, ClassesAndFieldsAgreeWithLibasound)
{
    snd_midi_event_t *parser = nullptr;
    ASSERT_EQ(snd_midi_event_new(16, &parser), 0);
    std::mt19937 gen(11);
    const uint8_t edges[] = {0, 1, 63, 64, 126, 127};
    const auto dataByte = [&] { return gen() % 2 ? edges[gen() % 6] : uint8_t(gen() % 128); };
    // The system status bytes libasound reads as events of their own: not F0, F7, nor those
    // the standard leaves undefined (F4, F5, F9, FD); ours reads F9 as a tick.
    const uint8_t system[] = {0xF1, 0xF2, 0xF3, 0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF};
    for (int i = 0; i < 5000; ++i) {
        const bool voice = gen() % 4 != 0;
        const uint8_t status = voice ? uint8_t(0x80 + gen() % 0x70) : system[gen() % std::size(system)];
        const unsigned dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 || status == 0xF1 || status == 0xF3 ? 1
                                   : status < 0xF0 || status == 0xF2                                                ? 2
                                                                                                                     : 0;
        Bytes b{status};
        for (unsigned n = 0; n < dataBytes; ++n)
            b.push_back(dataByte());
        SCOPED_TRACE(testing::PrintToString(b));
        snd_midi_event_reset_encode(parser);
        snd_seq_event_t ev{};
        ASSERT_EQ(snd_midi_event_encode(parser, b.data(), long(b.size()), &ev), long(b.size()));
        const auto m = VLMIDIMessage::messageWithBytes(b);
        if (!m) {
            // Ours has no class for the quarter frame and active sensing.
            EXPECT_TRUE(ev.type == SND_SEQ_EVENT_QFRAME || ev.type == SND_SEQ_EVENT_SENSING) << int(ev.type);
            continue;
        }
        if (const auto *v = dynamic_cast<const VLMIDIVoiceMessage *>(m.get()))
            EXPECT_EQ(v->channel(), ev.data.note.channel + 1);
        if (const auto *on = dynamic_cast<const VLMIDINoteOnMessage *>(m.get())) {
            EXPECT_EQ(ev.type, SND_SEQ_EVENT_NOTEON);
            EXPECT_EQ(on->note(), ev.data.note.note);
            EXPECT_EQ(on->velocity(), ev.data.note.velocity);
            EXPECT_NE(on->velocity(), 0);
        } else if (const auto *off = dynamic_cast<const VLMIDINoteOffMessage *>(m.get())) {
            // A note-on of velocity 0 stays a note-on there.
            EXPECT_TRUE(ev.type == SND_SEQ_EVENT_NOTEOFF || (ev.type == SND_SEQ_EVENT_NOTEON && ev.data.note.velocity == 0));
            EXPECT_EQ(off->note(), ev.data.note.note);
            EXPECT_EQ(off->velocity(), ev.data.note.velocity);
        } else if (const auto *a = dynamic_cast<const VLMIDIAftertouchMessage *>(m.get())) {
            EXPECT_EQ(ev.type, SND_SEQ_EVENT_KEYPRESS);
            EXPECT_EQ(a->note(), ev.data.note.note);
            EXPECT_EQ(a->pressure(), ev.data.note.velocity);
        } else if (const auto *c = dynamic_cast<const VLMIDIControllerMessage *>(m.get())) {
            EXPECT_EQ(ev.type, SND_SEQ_EVENT_CONTROLLER);
            EXPECT_EQ(c->number(), ev.data.control.param);
            EXPECT_EQ(c->value(), ev.data.control.value);
        } else if (const auto *p = dynamic_cast<const VLMIDIProgramChangeMessage *>(m.get())) {
            EXPECT_EQ(ev.type, SND_SEQ_EVENT_PGMCHANGE);
            EXPECT_EQ(p->number(), ev.data.control.value);
        } else if (const auto *cp = dynamic_cast<const VLMIDIChannelPressureMessage *>(m.get())) {
            EXPECT_EQ(ev.type, SND_SEQ_EVENT_CHANPRESS);
            EXPECT_EQ(cp->pressure(), ev.data.control.value);
        } else if (const auto *w = dynamic_cast<const VLMIDIPitchWheelMessage *>(m.get())) {
            EXPECT_EQ(ev.type, SND_SEQ_EVENT_PITCHBEND);
            EXPECT_EQ(int(w->value()) - 8192, ev.data.control.value);
        } else if (const auto *sp = dynamic_cast<const VLMIDISongPositionMessage *>(m.get())) {
            EXPECT_EQ(ev.type, SND_SEQ_EVENT_SONGPOS);
            EXPECT_EQ(sp->beat(), ev.data.control.value);
        } else if (const auto *ss = dynamic_cast<const VLMIDISongSelectMessage *>(m.get())) {
            EXPECT_EQ(ev.type, SND_SEQ_EVENT_SONGSEL);
            EXPECT_EQ(ss->songNumber(), ev.data.control.value);
        } else {
            const std::pair<const char *, int> statusEvents[] = {
                {"VLMIDITuneRequestMessage", SND_SEQ_EVENT_TUNE_REQUEST},
                {"VLMIDIClockMessage", SND_SEQ_EVENT_CLOCK},
                {"VLMIDIStartMessage", SND_SEQ_EVENT_START},
                {"VLMIDIContinueMessage", SND_SEQ_EVENT_CONTINUE},
                {"VLMIDIStopMessage", SND_SEQ_EVENT_STOP},
                {"VLMIDIResetMessage", SND_SEQ_EVENT_RESET},
            };
            const auto found = std::find_if(std::begin(statusEvents), std::end(statusEvents),
                                            [&](const auto &e) { return m->className() == e.first; });
            ASSERT_NE(found, std::end(statusEvents)) << qPrintable(m->className());
            EXPECT_EQ(ev.type, found->second);
        }
    }
    snd_midi_event_free(parser);
}
