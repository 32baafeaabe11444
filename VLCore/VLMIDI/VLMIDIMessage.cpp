/*
 * Turns packets and raw bytes into message objects of the class their kind calls for, and builds
 * lists that hold such messages in place. A kind, read from the bytes or answered by an existing
 * message, goes to withClassOf, which turns it into a compile-time class and hands that to a
 * lambda that constructs, copies or moves the object. Bytes without a class give null from the
 * factories and no slot in a list. A list is built from a packet list, from one message, or from
 * input walked through an assembler that may already hold part of a message.
 */
#include "VLMIDIMessage.h"

#include "VLMIDISDSMessage.h"
#include "midi/InputAssembler.h"

#include <QStringList>

#include <algorithm>

using platform::midi::MessageKind;

namespace {

// Calls f.operator()<M>() with the kind's class; false, and no call, for a kind without one.
// The one place that ties kinds to classes: classifying, copying and moving go through it.
template <class F>
bool withClassOf(MessageKind kind, F &&f)
{
    // The class is the lambda's template argument and no function parameter could deduce it, so it
    // has to be named in an explicit operator() call. The size check below is compiled once for
    // each class the switch names, so a leaf that gains a data member stops the build.
    const auto call = [&]<class M>() {
        // What lets a list keep any message in a slot of the base's size.
        static_assert(sizeof(M) == sizeof(VLMIDIMessage) && alignof(M) == alignof(VLMIDIMessage));
        f.template operator()<M>();
        return true;
    };
    // There is no default case, so a compiler that warns about unhandled enumerators points at a
    // kind added without a class.
    switch (kind) {
    case MessageKind::None: return false;
    case MessageKind::NoteOff: return call.template operator()<VLMIDINoteOffMessage>();
    case MessageKind::NoteOn: return call.template operator()<VLMIDINoteOnMessage>();
    case MessageKind::Aftertouch: return call.template operator()<VLMIDIAftertouchMessage>();
    case MessageKind::Controller: return call.template operator()<VLMIDIControllerMessage>();
    case MessageKind::ProgramChange: return call.template operator()<VLMIDIProgramChangeMessage>();
    case MessageKind::ChannelPressure: return call.template operator()<VLMIDIChannelPressureMessage>();
    case MessageKind::PitchWheel: return call.template operator()<VLMIDIPitchWheelMessage>();
    case MessageKind::SongPosition: return call.template operator()<VLMIDISongPositionMessage>();
    case MessageKind::SongSelect: return call.template operator()<VLMIDISongSelectMessage>();
    case MessageKind::TuneRequest: return call.template operator()<VLMIDITuneRequestMessage>();
    case MessageKind::Clock: return call.template operator()<VLMIDIClockMessage>();
    case MessageKind::Tick: return call.template operator()<VLMIDITickMessage>();
    case MessageKind::Start: return call.template operator()<VLMIDIStartMessage>();
    case MessageKind::Continue: return call.template operator()<VLMIDIContinueMessage>();
    case MessageKind::Stop: return call.template operator()<VLMIDIStopMessage>();
    case MessageKind::Reset: return call.template operator()<VLMIDIResetMessage>();
    case MessageKind::Sysex: return call.template operator()<VLMIDISysexMessage>();
    case MessageKind::SampleDumpHeader: return call.template operator()<VLMIDISDSHeaderMessage>();
    case MessageKind::SampleDumpData: return call.template operator()<VLMIDISDSDataMessage>();
    case MessageKind::SampleDumpWait: return call.template operator()<VLMIDISDSWaitMessage>();
    case MessageKind::SampleDumpCancel: return call.template operator()<VLMIDISDSCancelMessage>();
    case MessageKind::SampleDumpError: return call.template operator()<VLMIDISDSErrorMessage>();
    case MessageKind::SampleDumpSuccess: return call.template operator()<VLMIDISDSSuccessMessage>();
    }
    // Reached for a value that is none of the enumerators above; it is treated like None.
    return false;
}

// The names are spelled out because several of them, such as VLMIDINoteOnMessage, are aliases of
// template instances and have no type name of their own. A kind added to withClassOf needs its
// name here too, or className answers the base's name.
const char *nameOfKind(MessageKind kind)
{
    switch (kind) {
    case MessageKind::None: return "VLMIDIMessage";
    case MessageKind::NoteOff: return "VLMIDINoteOffMessage";
    case MessageKind::NoteOn: return "VLMIDINoteOnMessage";
    case MessageKind::Aftertouch: return "VLMIDIAftertouchMessage";
    case MessageKind::Controller: return "VLMIDIControllerMessage";
    case MessageKind::ProgramChange: return "VLMIDIProgramChangeMessage";
    case MessageKind::ChannelPressure: return "VLMIDIChannelPressureMessage";
    case MessageKind::PitchWheel: return "VLMIDIPitchWheelMessage";
    case MessageKind::SongPosition: return "VLMIDISongPositionMessage";
    case MessageKind::SongSelect: return "VLMIDISongSelectMessage";
    case MessageKind::TuneRequest: return "VLMIDITuneRequestMessage";
    case MessageKind::Clock: return "VLMIDIClockMessage";
    case MessageKind::Tick: return "VLMIDITickMessage";
    case MessageKind::Start: return "VLMIDIStartMessage";
    case MessageKind::Continue: return "VLMIDIContinueMessage";
    case MessageKind::Stop: return "VLMIDIStopMessage";
    case MessageKind::Reset: return "VLMIDIResetMessage";
    case MessageKind::Sysex: return "VLMIDISysexMessage";
    case MessageKind::SampleDumpHeader: return "VLMIDISDSHeaderMessage";
    case MessageKind::SampleDumpData: return "VLMIDISDSDataMessage";
    case MessageKind::SampleDumpWait: return "VLMIDISDSWaitMessage";
    case MessageKind::SampleDumpCancel: return "VLMIDISDSCancelMessage";
    case MessageKind::SampleDumpError: return "VLMIDISDSErrorMessage";
    case MessageKind::SampleDumpSuccess: return "VLMIDISDSSuccessMessage";
    }
    return "VLMIDIMessage";
}

} // namespace

// The length is cut before it is narrowed to 16 bits: 70,000 bytes become 65,535, where a bare
// cast would wrap to 4,464.
VLMIDIMessage::VLMIDIMessage(std::vector<uint8_t> bytes, uint64_t timeStamp)
    : m_length(uint16_t(std::min(bytes.size(), platform::midi::kMaxPacketLength))), m_timeStamp(timeStamp)
{
    // Must agree with bytePointer and mutableBytes, which choose the storage from m_length alone:
    // three bytes are read from m_inline, four from m_bytes.
    if (m_length <= kInlineSize) {
        std::copy_n(bytes.data(), m_length, m_inline);
    } else {
        // Can only shorten, as m_length is never above the size; the buffer is then taken over
        // without copying the bytes.
        bytes.resize(m_length);
        m_bytes = std::move(bytes);
    }
}

QString VLMIDIMessage::className() const
{
    return QString::fromLatin1(nameOfKind(kind()));
}

// The cast to M holds because kind() is virtual and answered by the leaf itself. Going through M's
// copy constructor carries over the time stamp as well as the bytes.
std::shared_ptr<VLMIDIMessage> VLMIDIMessage::copy() const
{
    std::shared_ptr<VLMIDIMessage> out;
    withClassOf(kind(), [&]<class M>() { out = std::make_shared<M>(static_cast<const M &>(*this)); });
    return out;
}

// The slot must be raw storage with no live message in it, since placement new destroys nothing.
// For a kind without a class nothing is built and null comes back; Slot's constructor ignores that
// result, so the kind has to be tested before a Slot is made.
VLMIDIMessage *VLMIDIMessage::makeInto(void *slot, Kind kind, const uint8_t *data, size_t length, uint64_t timeStamp)
{
    VLMIDIMessage *made = nullptr;
    withClassOf(kind, [&]<class M>() { made = new (slot) M(data, length, timeStamp); });
    return made;
}

VLMIDIMessage *VLMIDIMessage::cloneInto(void *slot) const
{
    VLMIDIMessage *made = nullptr;
    withClassOf(kind(), [&]<class M>() { made = new (slot) M(static_cast<const M &>(*this)); });
    return made;
}

// Being noexcept, this lets a growing vector of slots move its messages rather than copy them. The
// message moved from is empty but still a live object, and its owner still has to end it.
VLMIDIMessage *VLMIDIMessage::moveInto(void *slot) noexcept
{
    VLMIDIMessage *made = nullptr;
    withClassOf(kind(), [&]<class M>() { made = new (slot) M(std::move(static_cast<M &>(*this))); });
    return made;
}

std::shared_ptr<VLMIDIMessage> VLMIDIMessage::messageWithPacket(const platform::midi::Packet &packet)
{
    std::shared_ptr<VLMIDIMessage> out;
    withClassOf(platform::midi::classify(packet.data, packet.length),
                [&]<class M>() { out = std::make_shared<M>(packet); });
    return out;
}

std::shared_ptr<VLMIDIMessage> VLMIDIMessage::messageWithBytes(std::vector<uint8_t> bytes, uint64_t timeStamp)
{
    // The constructor would cut a longer message silently; here it is refused whole.
    if (bytes.size() > platform::midi::kMaxPacketLength)
        return nullptr;
    std::shared_ptr<VLMIDIMessage> out;
    // The kind is worked out as an argument, before the lambda runs and moves the bytes away.
    withClassOf(platform::midi::classify(bytes.data(), bytes.size()),
                [&]<class M>() { out = std::make_shared<M>(std::move(bytes), timeStamp); });
    return out;
}

std::shared_ptr<VLMIDISysexMessage> VLMIDISysexMessage::createWithData(std::vector<uint8_t> bytes)
{
    // The empty test comes first because front() on an empty vector is undefined. The bytes are
    // not classified, so a Sample Dump message made here is still a VLMIDISysexMessage, while
    // messageWithBytes picks the dump's own class.
    if (bytes.empty() || bytes.front() != 0xF0 || bytes.size() > platform::midi::kMaxPacketLength)
        return nullptr;
    return std::make_shared<VLMIDISysexMessage>(std::move(bytes), 0);
}

VLMIDIMessageList VLMIDIMessageList::messageListWithPacketList(const uint8_t *list, size_t size)
{
    return messageListWithPacketList(std::vector<uint8_t>(list, list + size));
}

VLMIDIMessageList VLMIDIMessageList::messageListWithPacketList(std::vector<uint8_t> list)
{
    VLMIDIMessageList out;
    // The list is stored before the reader is made, because the reader walks the stored buffer;
    // m_packetList must not change until the loop ends. The messages copy their bytes and do not
    // depend on it afterwards.
    out.m_packetList = std::move(list);
    platform::midi::PacketListReader reader(out.m_packetList.data(), out.m_packetList.size());
    // The reservation is capped by how many packet headers fit in the bytes present, so a count
    // larger than the list could hold cannot ask for excess memory.
    out.m_messages.reserve(std::min<size_t>(reader.count(), out.m_packetList.size() / platform::midi::kPacketHeaderSize));
    platform::midi::Packet packet;
    while (reader.next(packet)) {
        // A packet without a class stays in m_packetList but gets no slot, so count() can be lower
        // than the number of packets. The test also keeps a Slot from being made with no message
        // inside, which its destructor would then read.
        const MessageKind kind = platform::midi::classify(packet.data, packet.length);
        if (kind != MessageKind::None)
            out.m_messages.emplace_back(kind, packet.data, packet.length, packet.timeStamp);
    }
    return out;
}

VLMIDIMessageList VLMIDIMessageList::messageListWithInput(platform::midi::InputAssembler &assembler,
                                                          const uint8_t *list, size_t size)
{
    // Each message the walk gives goes into the packet list and, classified, into a slot.
    struct Sink {
        platform::midi::PacketListSink packets;
        std::vector<Slot> &messages;
        void place(uint64_t timeStamp, const uint8_t *data, size_t length)
        {
            const MessageKind kind = platform::midi::classify(data, length);
            if (kind != MessageKind::None)
                messages.emplace_back(kind, data, length, timeStamp);
        }
        // The walk delivers through two calls, a packet as it stands or bytes with a time; both
        // feed the packet list and the slots, which keeps the two in the same order.
        void passOn(const platform::midi::Packet &packet)
        {
            packets.passOn(packet);
            place(packet.timeStamp, packet.data, packet.length);
        }
        void add(uint64_t timeStamp, const uint8_t *data, size_t length)
        {
            packets.add(timeStamp, data, length);
            place(timeStamp, data, length);
        }
    };
    VLMIDIMessageList out;
    platform::midi::PacketListBuilder builder;
    // What comes out is what came in, less what is dropped, plus a pending message completed.
    builder.reserve(size + assembler.pendingSize());
    // An estimate from the input's packets, capped as in the list above; the vector still grows if
    // the assembler gives more messages than that.
    out.m_messages.reserve(
        std::min<size_t>(platform::midi::PacketListReader(list, size).count(), size / platform::midi::kPacketHeaderSize));
    {
        // The inner block ends the sink, and with it the PacketListSink working on the builder,
        // before the builder is asked for its count and its bytes.
        Sink sink{platform::midi::PacketListSink(builder), out.m_messages};
        assembler.takeInto(list, size, sink);
    }
    // When nothing came out, m_packetList stays an empty vector rather than becoming a list of
    // zero packets.
    if (builder.count() != 0)
        out.m_packetList = builder.take();
    return out;
}

// The new message's class comes from the bytes, not from the class of the one given: a Sample Dump
// message held as a VLMIDISysexMessage comes back as the dump's class.
VLMIDIMessageList VLMIDIMessageList::messageListWithMessage(const VLMIDIMessage &message)
{
    platform::midi::PacketListBuilder builder;
    builder.add(message.timestamp(), message.bytes().data(), message.length());
    return messageListWithPacketList(builder.take());
}

// A note-on followed by a clock reads "(VLMIDINoteOnMessage, VLMIDIClockMessage)", and an empty
// list "()". Packets without a class are not mentioned.
QString VLMIDIMessageList::description() const
{
    QStringList names;
    for (const VLMIDIMessage &m : messages())
        names.append(m.description());
    return QStringLiteral("(%1)").arg(names.join(QStringLiteral(", ")));
}
