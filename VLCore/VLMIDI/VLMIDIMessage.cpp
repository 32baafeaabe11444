#include "VLMIDIMessage.h"

#include <QStringList>

#include <algorithm>

using platform::midi::MessageKind;

namespace {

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

VLMIDIMessage::VLMIDIMessage(Kind kind, std::vector<uint8_t> bytes, uint64_t timeStamp)
    : m_kind(kind), m_length(uint16_t(std::min(bytes.size(), platform::midi::kMaxPacketLength))), m_timeStamp(timeStamp)
{
    if (m_length <= kInlineSize) {
        std::copy_n(bytes.data(), m_length, m_inline);
    } else {
        bytes.resize(m_length);
        m_bytes = std::move(bytes);
    }
}

QString VLMIDIMessage::className() const
{
    return QString::fromLatin1(nameOfKind(m_kind));
}

std::shared_ptr<VLMIDIMessage> VLMIDIMessage::messageWithPacket(const platform::midi::Packet &packet)
{
    const MessageKind kind = platform::midi::classify(packet.data, packet.length);
    if (kind == MessageKind::None)
        return nullptr;
    return std::make_shared<VLMIDIMessage>(kind, packet.data, packet.length, packet.timeStamp);
}

std::shared_ptr<VLMIDIMessage> VLMIDIMessage::messageWithBytes(std::vector<uint8_t> bytes, uint64_t timeStamp)
{
    const MessageKind kind = platform::midi::classify(bytes.data(), bytes.size());
    if (kind == MessageKind::None || bytes.size() > platform::midi::kMaxPacketLength)
        return nullptr;
    return std::make_shared<VLMIDIMessage>(kind, std::move(bytes), timeStamp);
}

std::shared_ptr<VLMIDIMessage> VLMIDIMessage::sysexWithData(std::vector<uint8_t> bytes)
{
    if (bytes.empty() || bytes.front() != 0xF0)
        return nullptr;
    return messageWithBytes(std::move(bytes), 0);
}

VLMIDIMessageList VLMIDIMessageList::messageListWithPacketList(const uint8_t *list, size_t size)
{
    return messageListWithPacketList(std::vector<uint8_t>(list, list + size));
}

VLMIDIMessageList VLMIDIMessageList::messageListWithPacketList(std::vector<uint8_t> list)
{
    VLMIDIMessageList out;
    out.m_packetList = std::move(list);
    platform::midi::PacketListReader reader(out.m_packetList.data(), out.m_packetList.size());
    out.m_messages.reserve(std::min<size_t>(reader.count(), out.m_packetList.size() / platform::midi::kPacketHeaderSize));
    platform::midi::Packet packet;
    while (reader.next(packet)) {
        const MessageKind kind = platform::midi::classify(packet.data, packet.length);
        if (kind != MessageKind::None)
            out.m_messages.emplace_back(kind, packet.data, packet.length, packet.timeStamp);
    }
    return out;
}

VLMIDIMessageList VLMIDIMessageList::messageListWithMessage(const VLMIDIMessage &message)
{
    platform::midi::PacketListBuilder builder;
    builder.add(message.timestamp(), message.data(), message.length());
    VLMIDIMessageList out;
    out.m_packetList = builder.take();
    out.m_messages.push_back(message);
    return out;
}

QString VLMIDIMessageList::description() const
{
    QStringList names;
    for (const auto &m : m_messages)
        names.append(m.description());
    return QStringLiteral("(%1)").arg(names.join(QStringLiteral(", ")));
}
