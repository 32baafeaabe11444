// The MIDI Sample Dump's messages: universal non-real-time system-exclusive messages, the
// dump header (21 bytes) and the packet-numbered ones: data packets (127 bytes, 120 of them
// data, with a checksum) and the six-byte wait, cancel, error and success replies. Numbers
// are 7 bits a byte, least significant first. Like every message, each accessor is
// bounds-checked: a header or packet cut short reads 0 where it ends (isComplete() tells).
#pragma once

#include "VLMIDIMessage.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class VLLoop;

class VLMIDISDSHeaderMessage final : public VLMIDIUniversalMessage {
public:
    static constexpr Kind kKind = Kind::SampleDumpHeader;
    static constexpr size_t kLength = 21;
    static constexpr unsigned kMaxDepth = 28;
    static constexpr uint32_t kMaxWords = 0x1FFFFF;

    using VLMIDIUniversalMessage::VLMIDIUniversalMessage;
    // A new header: 0 everywhere but F0 7E, sub-ID 01, no loop (7F) and the final F7.
    VLMIDISDSHeaderMessage();
    // A header from a message's bytes; none unless it is a whole one.
    static std::optional<VLMIDISDSHeaderMessage> fromBytes(const uint8_t *data, size_t length);

    Kind kind() const override { return kKind; }
    // "sampleNumber: %d, depth: %d, rate: %d, frames: %d"
    QString description() const override;
    // All 21 bytes, ending in F7.
    bool isComplete() const;
    // Whole, a depth within 1..28, a period and at least one sample; else why not.
    bool isUsable(QString *why = nullptr) const;

    unsigned sampleNumber() const { return field(4, 2); }
    void setSampleNumber(unsigned n) { setField(4, 2, n); }
    unsigned depth() const { return byte(6); }
    // False, nothing written, outside 1..28.
    bool setDepth(unsigned depth);
    uint32_t period() const { return field(7, 3); }
    // Samples a second: 1e9 / period, 0 while the period is 0.
    unsigned rate() const;
    void setRate(unsigned rate);
    uint32_t words() const { return field(10, 3); }
    unsigned frames() const { return frameForWord(words()); }
    void setFrames(unsigned frames) { setField(10, 3, wordForFrame(frames)); }
    uint32_t loopStartWord() const { return field(13, 3); }
    uint32_t loopEndWord() const { return field(16, 3); }
    uint8_t loopTypeByte() const { return byte(19); }
    // The loop in seconds; times are 0 while the rate is 0.
    std::shared_ptr<VLLoop> loop() const;
    // Null: both loop words become the length, the type byte stays.
    void setLoop(const VLLoop *loop);

    // 7-bit little-endian packing of a value into / out of `count` bytes (higher bits dropped).
    static void getPackedBytes(uint8_t *bytes, unsigned count, uint32_t value);
    static uint32_t unpackBytes(const uint8_t *bytes, unsigned count);
    // One word a sample, at most 0x1FFFFF.
    static uint32_t wordForFrame(uint64_t frame);
    static unsigned frameForWord(uint32_t word) { return word; }

private:
    uint32_t field(size_t offset, unsigned count) const
    {
        return length() >= offset + count ? unpackBytes(bytes().data() + offset, count) : 0;
    }
    void setField(size_t offset, unsigned count, uint32_t value)
    {
        if (length() >= offset + count)
            getPackedBytes(mutableBytes() + offset, count, value);
    }
};

// The packet-numbered messages: F0 7E id sub-ID number ...
class VLMIDISDSMessage : public VLMIDIUniversalMessage {
public:
    using VLMIDIUniversalMessage::VLMIDIUniversalMessage;
    uint8_t packetNumber() const { return byte(4); }
    // Counts on from 127 to 0 (128 is packet 0).
    virtual bool setPacketNumber(unsigned n) { return setByte(4, n & 0x7F); }
};

class VLMIDISDSDataMessage final : public VLMIDISDSMessage {
public:
    static constexpr Kind kKind = Kind::SampleDumpData;
    static constexpr size_t kLength = 127;
    static constexpr size_t kDataLength = 120;

    using VLMIDISDSMessage::VLMIDISDSMessage;
    // A new packet: 0 everywhere but F0 7E, sub-ID 02 and the final F7, its checksum computed.
    VLMIDISDSDataMessage();
    // None unless the bytes are a whole data packet; the checksum is not checked here.
    static std::optional<VLMIDISDSDataMessage> fromBytes(const uint8_t *data, size_t length);

    Kind kind() const override { return kKind; }
    // All 127 bytes, ending in F7.
    bool isComplete() const;
    // The exclusive-or of bytes 1 to 124 is byte 125.
    bool confirmChecksum() const { return length() > 125 && byte(125) == checksum(); }
    void updateChecksum() { setByte(125, checksum()); }
    // Both recompute the checksum.
    bool setSysexID(unsigned id) override;
    bool setPacketNumber(unsigned n) override;
    // The 120 data bytes; null in a packet cut short of them.
    const uint8_t *data() const { return length() >= 5 + kDataLength ? bytes().data() + 5 : nullptr; }
    // Copies 120 bytes (7 bits each) and recomputes the checksum; false in a packet too short.
    bool setData(const uint8_t *data);

private:
    uint8_t checksum() const;
};

// The replies a receiver sends: F0 7E id sub-ID number F7.
using VLMIDISDSWaitMessage = VLMIDIKindMessage<VLMIDISDSMessage, platform::midi::MessageKind::SampleDumpWait>;
using VLMIDISDSCancelMessage = VLMIDIKindMessage<VLMIDISDSMessage, platform::midi::MessageKind::SampleDumpCancel>;
using VLMIDISDSErrorMessage = VLMIDIKindMessage<VLMIDISDSMessage, platform::midi::MessageKind::SampleDumpError>;
using VLMIDISDSSuccessMessage = VLMIDIKindMessage<VLMIDISDSMessage, platform::midi::MessageKind::SampleDumpSuccess>;
