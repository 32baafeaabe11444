// Typed views of MIDI packets: a message wraps one packet (its kind picked by the status
// byte, platform/midi/Message.h), and a message list pairs a packet list with one message
// per packet that has a kind. The kinds are one class here: className() answers the name
// of the kind ("VLMIDINoteOnMessage"), and the accessors of every kind are on it, each
// bounds-checked (a field the packet is too short for reads 0 and is not written).
// Plain data, copyable; used on whichever thread made it. Messages of up to three bytes (every
// voice and real-time message) hold them inline: the input path allocates nothing for them.
#pragma once

#include "midi/Message.h"
#include "midi/PacketList.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

class VLMIDIMessage {
public:
    using Kind = platform::midi::MessageKind;

    // A message owning a copy of the packet; null when the packet has no kind.
    static std::shared_ptr<VLMIDIMessage> messageWithPacket(const platform::midi::Packet &packet);
    // A message owning the bytes, stamped 0 ("now"); null without a kind.
    static std::shared_ptr<VLMIDIMessage> messageWithBytes(std::vector<uint8_t> bytes, uint64_t timeStamp = 0);
    // A whole system-exclusive message, F0 to F7 (at most 65,535 bytes; else null).
    static std::shared_ptr<VLMIDIMessage> sysexWithData(std::vector<uint8_t> bytes);

    Kind kind() const { return m_kind; }
    QString className() const;
    QString description() const { return className(); }
    std::shared_ptr<VLMIDIMessage> copy() const { return std::make_shared<VLMIDIMessage>(*this); }

    // Nanoseconds of the host clock; 0 means "now" when sent.
    uint64_t timestamp() const { return m_timeStamp; }
    void setTimestamp(uint64_t nanoseconds) { m_timeStamp = nanoseconds; }
    const uint8_t *data() const { return m_length <= kInlineSize ? m_inline : m_bytes.data(); }
    size_t length() const { return m_length; }
    uint8_t status() const { return byte(0); }
    uint8_t category() const { return status() & 0xF0; }

    // Voice messages.
    uint8_t channel() const { return platform::midi::channel(data(), length()); }
    bool setChannel(unsigned channel) { return platform::midi::setChannel(mutableData(), length(), channel); }
    uint8_t note() const { return byte(1); }
    bool setNote(unsigned v) { return setByte(1, v); }
    uint8_t velocity() const { return byte(2); }
    bool setVelocity(unsigned v) { return setByte(2, v); }
    uint8_t pressure() const { return m_kind == Kind::Aftertouch ? byte(2) : byte(1); }
    uint8_t number() const { return byte(1); }
    uint8_t value() const { return byte(2); }
    uint16_t pitchWheelValue() const { return platform::midi::value14(data(), length()); }
    bool setPitchWheelValue(unsigned v) { return platform::midi::setValue14(mutableData(), length(), v); }
    uint8_t songNumber() const { return byte(1); }
    uint16_t beat() const { return platform::midi::value14(data(), length()); }
    // System exclusive.
    uint16_t manufacturerID() const { return platform::midi::sysexManufacturerID(data(), length()); }
    platform::midi::SysexData sysexData() const { return platform::midi::sysexData(data(), length()); }
    // Universal (F0 7E/7F) messages: real time, and the device number.
    bool isRealtime() const { return byte(1) == 0x7F; }
    uint8_t sysexID() const { return byte(2); }

    // The bytes as given, at most 65,535 of them (the rest is cut); the kind is not checked.
    VLMIDIMessage(Kind kind, std::vector<uint8_t> bytes, uint64_t timeStamp);
    VLMIDIMessage(Kind kind, const uint8_t *data, size_t length, uint64_t timeStamp)
        : m_kind(kind), m_length(uint16_t(length < platform::midi::kMaxPacketLength ? length : platform::midi::kMaxPacketLength)),
          m_timeStamp(timeStamp)
    {
        if (m_length <= kInlineSize)
            std::copy_n(data, m_length, m_inline);
        else
            m_bytes.assign(data, data + m_length);
    }

private:
    static constexpr size_t kInlineSize = 3;

    uint8_t *mutableData() { return m_length <= kInlineSize ? m_inline : m_bytes.data(); }
    uint8_t byte(size_t n) const { return platform::midi::dataByte(data(), length(), n); }
    bool setByte(size_t n, unsigned v) { return platform::midi::setDataByte(mutableData(), length(), n, v); }

    Kind m_kind;
    uint16_t m_length = 0;
    uint8_t m_inline[kInlineSize] = {};
    std::vector<uint8_t> m_bytes; // longer messages
    uint64_t m_timeStamp;
};

class VLMIDIMessageList {
public:
    VLMIDIMessageList() = default;
    // Every packet of the list with a kind becomes a message; the list is copied.
    static VLMIDIMessageList messageListWithPacketList(const uint8_t *list, size_t size);
    // The same, keeping the list given.
    static VLMIDIMessageList messageListWithPacketList(std::vector<uint8_t> list);
    // A list of one packet, a copy of the message's.
    static VLMIDIMessageList messageListWithMessage(const VLMIDIMessage &message);

    const std::vector<uint8_t> &packetList() const { return m_packetList; }
    const std::vector<VLMIDIMessage> &messages() const { return m_messages; }
    size_t count() const { return m_messages.size(); }
    QString description() const;

private:
    std::vector<uint8_t> m_packetList;
    std::vector<VLMIDIMessage> m_messages;
};
