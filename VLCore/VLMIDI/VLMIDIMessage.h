// Typed views of MIDI packets: a message wraps one packet, its class picked by the status
// byte (platform/midi/Message.h), and a message list pairs a packet list with one message
// per packet that has a class. Every accessor is bounds-checked: a field the packet is too
// short for reads 0 and is not written; 7-bit setters store 127 for 128 and more.
//
// No class below the base adds a data member, so any message fits a slot of the base's size:
// a list keeps its messages in such slots (no heap object a message), and messages of up to
// three bytes (every voice and real-time message) hold them inline, so the input path
// allocates nothing for them. The base and the inner classes are abstract; a copy keeps the
// class (copy(), or a leaf's copy constructor). Plain data, used on whichever thread made it.
#pragma once

#include "midi/Message.h"
#include "midi/PacketList.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace platform::midi {
class InputAssembler;
}

class VLMIDIMessage {
public:
    using Kind = platform::midi::MessageKind;

    // A message of the packet's class owning a copy of it; null when it has no class.
    static std::shared_ptr<VLMIDIMessage> messageWithPacket(const platform::midi::Packet &packet);
    // The same for bytes of its own, stamped 0 ("now"); null without a class or past 65,535 bytes.
    static std::shared_ptr<VLMIDIMessage> messageWithBytes(std::vector<uint8_t> bytes, uint64_t timeStamp = 0);

    virtual ~VLMIDIMessage() = default;
    virtual Kind kind() const = 0;
    virtual QString className() const;
    virtual QString description() const { return className(); }
    // A new message of the same class owning a copy of the packet.
    virtual std::shared_ptr<VLMIDIMessage> copy() const;

    // Nanoseconds of the host clock; 0 means "now" when sent.
    uint64_t timestamp() const { return m_timeStamp; }
    void setTimestamp(uint64_t nanoseconds) { m_timeStamp = nanoseconds; }
    std::span<const uint8_t> bytes() const { return {bytePointer(), m_length}; }
    size_t length() const { return m_length; }
    // Views this message's bytes: valid while the message is and is not edited.
    platform::midi::Packet packet() const { return {m_timeStamp, bytePointer(), m_length}; }
    uint8_t status() const { return byte(0); }
    uint8_t category() const { return status() & 0xF0; }

    // The constructors are public for the leaves to inherit; the base and the inner classes
    // are abstract.
    VLMIDIMessage() = default;
    // The bytes as given, at most 65,535 of them (the rest is cut); the class is not checked.
    VLMIDIMessage(const uint8_t *data, size_t length, uint64_t timeStamp = 0)
        : m_length(uint16_t(std::min(length, platform::midi::kMaxPacketLength))), m_timeStamp(timeStamp)
    {
        if (m_length <= kInlineSize)
            std::copy_n(data, m_length, m_inline);
        else
            m_bytes.assign(data, data + m_length);
    }
    explicit VLMIDIMessage(const platform::midi::Packet &packet)
        : VLMIDIMessage(packet.data, packet.length, packet.timeStamp)
    {
    }
    explicit VLMIDIMessage(std::vector<uint8_t> bytes, uint64_t timeStamp = 0);
    VLMIDIMessage(const VLMIDIMessage &) = default;
    // The message moved from is left empty.
    VLMIDIMessage(VLMIDIMessage &&other) noexcept { *this = std::move(other); }

protected:
    // Only a leaf assigns, to one of its own class.
    VLMIDIMessage &operator=(const VLMIDIMessage &) = default;
    VLMIDIMessage &operator=(VLMIDIMessage &&other) noexcept
    {
        if (this == &other)
            return *this;
        m_length = std::exchange(other.m_length, 0);
        std::copy_n(other.m_inline, kInlineSize, m_inline);
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
        m_timeStamp = other.m_timeStamp;
        return *this;
    }

    uint8_t *mutableBytes() { return m_length <= kInlineSize ? m_inline : m_bytes.data(); }
    uint8_t byte(size_t n) const { return platform::midi::dataByte(bytePointer(), m_length, n); }
    bool setByte(size_t n, unsigned v) { return platform::midi::setDataByte(mutableBytes(), m_length, n, v); }

private:
    friend class VLMIDIMessageList;
    static constexpr size_t kInlineSize = 3;

    const uint8_t *bytePointer() const { return m_length <= kInlineSize ? m_inline : m_bytes.data(); }
    // A message of the kind's class made in `slot` (the base's size and alignment) from the
    // bytes, from this message, or moved from it.
    static VLMIDIMessage *makeInto(void *slot, Kind kind, const uint8_t *data, size_t length, uint64_t timeStamp);
    VLMIDIMessage *cloneInto(void *slot) const;
    VLMIDIMessage *moveInto(void *slot) noexcept;

    uint16_t m_length = 0;
    uint8_t m_inline[kInlineSize] = {};
    std::vector<uint8_t> m_bytes; // longer messages
    uint64_t m_timeStamp = 0;
};

// --- Channel voice messages ---------------------------------------------------------------------

class VLMIDIVoiceMessage : public VLMIDIMessage {
public:
    // 1 to 16: the status's low nibble + 1; 0 for an empty packet.
    uint8_t channel() const { return platform::midi::channel(bytes().data(), length()); }
    // Channel 1 to 16 into the status; false, nothing written, otherwise.
    bool setChannel(unsigned channel) { return platform::midi::setChannel(mutableBytes(), length(), channel); }

    using VLMIDIMessage::VLMIDIMessage;
};

// Note-on and note-off messages (a note-on of velocity 0 is a note-off): one class each, with the
// same fields.
template <platform::midi::MessageKind K>
class VLMIDINoteMessage final : public VLMIDIVoiceMessage {
public:
    static constexpr Kind kKind = K;
    using VLMIDIVoiceMessage::VLMIDIVoiceMessage;
    Kind kind() const override { return kKind; }
    uint8_t note() const { return byte(1); }
    bool setNote(unsigned v) { return setByte(1, v); }
    uint8_t velocity() const { return byte(2); }
    bool setVelocity(unsigned v) { return setByte(2, v); }
};
using VLMIDINoteOnMessage = VLMIDINoteMessage<platform::midi::MessageKind::NoteOn>;
using VLMIDINoteOffMessage = VLMIDINoteMessage<platform::midi::MessageKind::NoteOff>;

class VLMIDIAftertouchMessage final : public VLMIDIVoiceMessage {
public:
    static constexpr Kind kKind = Kind::Aftertouch;
    using VLMIDIVoiceMessage::VLMIDIVoiceMessage;
    Kind kind() const override { return kKind; }
    uint8_t note() const { return byte(1); }
    bool setNote(unsigned v) { return setByte(1, v); }
    uint8_t pressure() const { return byte(2); }
    bool setPressure(unsigned v) { return setByte(2, v); }
};

class VLMIDIControllerMessage final : public VLMIDIVoiceMessage {
public:
    static constexpr Kind kKind = Kind::Controller;
    using VLMIDIVoiceMessage::VLMIDIVoiceMessage;
    Kind kind() const override { return kKind; }
    uint8_t number() const { return byte(1); }
    bool setNumber(unsigned v) { return setByte(1, v); }
    uint8_t value() const { return byte(2); }
    bool setValue(unsigned v) { return setByte(2, v); }
};

class VLMIDIProgramChangeMessage final : public VLMIDIVoiceMessage {
public:
    static constexpr Kind kKind = Kind::ProgramChange;
    using VLMIDIVoiceMessage::VLMIDIVoiceMessage;
    Kind kind() const override { return kKind; }
    uint8_t number() const { return byte(1); }
    bool setNumber(unsigned v) { return setByte(1, v); }
};

class VLMIDIChannelPressureMessage final : public VLMIDIVoiceMessage {
public:
    static constexpr Kind kKind = Kind::ChannelPressure;
    using VLMIDIVoiceMessage::VLMIDIVoiceMessage;
    Kind kind() const override { return kKind; }
    uint8_t pressure() const { return byte(1); }
    bool setPressure(unsigned v) { return setByte(1, v); }
};

class VLMIDIPitchWheelMessage final : public VLMIDIVoiceMessage {
public:
    static constexpr Kind kKind = Kind::PitchWheel;
    using VLMIDIVoiceMessage::VLMIDIVoiceMessage;
    Kind kind() const override { return kKind; }
    // 14 bits: byte 1 + 128 x byte 2 (a stray high bit in a data byte is not read).
    uint16_t value() const { return platform::midi::value14(bytes().data(), length()); }
    // Writes value & 7F and (value >> 7) & 7F.
    bool setValue(unsigned v) { return platform::midi::setValue14(mutableBytes(), length(), v); }
};

// --- System common and real-time messages -------------------------------------------------------

class VLMIDISongPositionMessage final : public VLMIDIMessage {
public:
    static constexpr Kind kKind = Kind::SongPosition;
    using VLMIDIMessage::VLMIDIMessage;
    Kind kind() const override { return kKind; }
    uint16_t beat() const { return platform::midi::value14(bytes().data(), length()); }
};

class VLMIDISongSelectMessage final : public VLMIDIMessage {
public:
    static constexpr Kind kKind = Kind::SongSelect;
    using VLMIDIMessage::VLMIDIMessage;
    Kind kind() const override { return kKind; }
    uint8_t songNumber() const { return byte(1); }
};

// A class that adds nothing to its base but its kind: the messages of a status byte alone,
// the dump's replies. One class each.
template <class Base, platform::midi::MessageKind K>
class VLMIDIKindMessage final : public Base {
public:
    static constexpr platform::midi::MessageKind kKind = K;
    using Base::Base;
    platform::midi::MessageKind kind() const override { return kKind; }
};

using VLMIDITuneRequestMessage = VLMIDIKindMessage<VLMIDIMessage, platform::midi::MessageKind::TuneRequest>;
using VLMIDIClockMessage = VLMIDIKindMessage<VLMIDIMessage, platform::midi::MessageKind::Clock>;
using VLMIDITickMessage = VLMIDIKindMessage<VLMIDIMessage, platform::midi::MessageKind::Tick>;
using VLMIDIStartMessage = VLMIDIKindMessage<VLMIDIMessage, platform::midi::MessageKind::Start>;
using VLMIDIContinueMessage = VLMIDIKindMessage<VLMIDIMessage, platform::midi::MessageKind::Continue>;
using VLMIDIStopMessage = VLMIDIKindMessage<VLMIDIMessage, platform::midi::MessageKind::Stop>;
using VLMIDIResetMessage = VLMIDIKindMessage<VLMIDIMessage, platform::midi::MessageKind::Reset>;

// --- System exclusive -----------------------------------------------------------------------

class VLMIDISysexMessage final : public VLMIDIMessage {
public:
    static constexpr Kind kKind = Kind::Sysex;
    using VLMIDIMessage::VLMIDIMessage;
    // A whole system-exclusive message, F0 to F7, stamped 0; null for one not starting with
    // F0 or longer than a packet.
    static std::shared_ptr<VLMIDISysexMessage> createWithData(std::vector<uint8_t> bytes);

    Kind kind() const override { return kKind; }
    // Byte 1, or 128 x byte 2 + byte 3 after a 0; 0 when the packet holds fewer than 3 bytes.
    uint16_t manufacturerID() const { return platform::midi::sysexManufacturerID(bytes().data(), length()); }
    // The bytes between the manufacturer ID and the final F7; none in a message shorter than
    // its header.
    std::span<const uint8_t> data() const
    {
        const platform::midi::SysexData d = platform::midi::sysexData(bytes().data(), length());
        return d.length ? bytes().subspan(d.offset, d.length) : std::span<const uint8_t>();
    }
    size_t dataLength() const { return data().size(); }
};

// F0 7E (non-real time) or F0 7F (real time), then the device number. Only the Sample Dump
// classes below are classified from packets.
class VLMIDIUniversalMessage : public VLMIDIMessage {
public:
    bool isRealtime() const { return byte(1) == 0x7F; }
    bool setIsRealtime(bool realtime) { return setByte(1, realtime ? 0x7F : 0x7E); }
    uint8_t sysexID() const { return byte(2); }
    virtual bool setSysexID(unsigned id) { return setByte(2, id); }
    using VLMIDIMessage::VLMIDIMessage;
};

// --- Lists --------------------------------------------------------------------------------------

class VLMIDIMessageList {
    using Kind = VLMIDIMessage::Kind;

    // One message, of whatever class, in the base's size.
    class Slot {
    public:
        Slot(Kind kind, const uint8_t *data, size_t length, uint64_t timeStamp)
        {
            VLMIDIMessage::makeInto(m_storage, kind, data, length, timeStamp);
        }
        Slot(const Slot &other) { other.get().cloneInto(m_storage); }
        Slot(Slot &&other) noexcept { other.get().moveInto(m_storage); }
        Slot &operator=(const Slot &other)
        {
            if (this != &other) {
                get().~VLMIDIMessage();
                other.get().cloneInto(m_storage);
            }
            return *this;
        }
        Slot &operator=(Slot &&other) noexcept
        {
            if (this != &other) {
                get().~VLMIDIMessage();
                other.get().moveInto(m_storage);
            }
            return *this;
        }
        // A message that owns no bytes has nothing to free, and no leaf adds a member: the
        // input path's lists, every message three bytes or fewer, skip a virtual call each.
        ~Slot()
        {
            if (get().m_bytes.capacity() != 0)
                get().~VLMIDIMessage();
        }
        // The leaf is made at the slot's start: single inheritance puts its base there.
        VLMIDIMessage &get() { return *std::launder(reinterpret_cast<VLMIDIMessage *>(m_storage)); }
        const VLMIDIMessage &get() const
        {
            return *std::launder(reinterpret_cast<const VLMIDIMessage *>(m_storage));
        }

    private:
        alignas(VLMIDIMessage) unsigned char m_storage[sizeof(VLMIDIMessage)];
    };

public:
    // The messages in packet order, each of its own class (test with kind() or dynamic_cast).
    class Messages {
    public:
        class Iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = VLMIDIMessage;
            using difference_type = std::ptrdiff_t;
            using pointer = const VLMIDIMessage *;
            using reference = const VLMIDIMessage &;
            Iterator() = default;
            explicit Iterator(const Slot *at) : m_at(at) {}
            reference operator*() const { return m_at->get(); }
            pointer operator->() const { return &m_at->get(); }
            Iterator &operator++()
            {
                ++m_at;
                return *this;
            }
            Iterator operator++(int)
            {
                Iterator before = *this;
                ++m_at;
                return before;
            }
            bool operator==(const Iterator &) const = default;

        private:
            const Slot *m_at = nullptr;
        };
        explicit Messages(const std::vector<Slot> &held) : m_slots(&held) {}
        Iterator begin() const { return Iterator(m_slots->data()); }
        Iterator end() const { return Iterator(m_slots->data() + m_slots->size()); }
        size_t size() const { return m_slots->size(); }
        bool empty() const { return m_slots->empty(); }
        const VLMIDIMessage &operator[](size_t i) const { return (*m_slots)[i].get(); }

    private:
        const std::vector<Slot> *m_slots;
    };

    VLMIDIMessageList() = default;
    // Every packet of the list with a class becomes a message; the list is copied.
    static VLMIDIMessageList messageListWithPacketList(const uint8_t *list, size_t size);
    // The same, keeping the list given.
    static VLMIDIMessageList messageListWithPacketList(std::vector<uint8_t> list);
    // The messages the assembler completes from an input's packet list (InputAssembler::take
    // and then the list above), in one walk of the list.
    static VLMIDIMessageList messageListWithInput(platform::midi::InputAssembler &assembler, const uint8_t *list,
                                                  size_t size);
    // A list of one packet, a copy of the message's, and the message classified from that copy
    // (none when the bytes have no class).
    static VLMIDIMessageList messageListWithMessage(const VLMIDIMessage &message);

    const std::vector<uint8_t> &packetList() const { return m_packetList; }
    Messages messages() const { return Messages(m_messages); }
    size_t count() const { return m_messages.size(); }
    QString description() const;

private:
    std::vector<uint8_t> m_packetList;
    std::vector<Slot> m_messages;
};
