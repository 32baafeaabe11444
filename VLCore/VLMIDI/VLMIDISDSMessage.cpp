/*
 * Holds the byte layout of the two sample dump messages, a 21-byte header and a packet of 120 data
 * bytes, and converts between those bytes and rates, loop times and sample words. Received bytes
 * become a message only through fromBytes, which wants the right kind, the exact length and a
 * closing F7. The engine then asks isUsable before it starts a transfer from a header. Packet
 * setters refresh the checksum themselves, so they may be called in any order.
 */
#include "VLMIDISDSMessage.h"

#include "VLLabel.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {
constexpr uint8_t kLoopForward = 0x00, kLoopForwardBackward = 0x01, kLoopNone = 0x7F;

// The bytes as a message of its class when they are a whole one.
template <class Message>
std::optional<Message> wholeMessage(const uint8_t *data, size_t length)
{
    if (platform::midi::classify(data, length) != Message::kKind)
        return std::nullopt;
    // A matching kind alone is not enough: isComplete still turns away a message of the wrong
    // length or without its F7.
    Message m(data, length);
    if (!m.isComplete())
        return std::nullopt;
    return m;
}

// A fixed-layout message: all its bytes, the last one F7.
bool hasLayout(const VLMIDIMessage &m, size_t length)
{
    // The length is compared first, so the index of the last byte is in range when it is read.
    return m.length() == length && m.bytes()[length - 1] == 0xF7;
}
} // namespace

// --- Header -----------------------------------------------------------------------------------

VLMIDISDSHeaderMessage::VLMIDISDSHeaderMessage()
    : VLMIDIUniversalMessage(std::vector<uint8_t>{0xF0, 0x7E, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 0, kLoopNone, 0xF7})
{
}

std::optional<VLMIDISDSHeaderMessage> VLMIDISDSHeaderMessage::fromBytes(const uint8_t *data, size_t length)
{
    return wholeMessage<VLMIDISDSHeaderMessage>(data, length);
}

bool VLMIDISDSHeaderMessage::isComplete() const
{
    return hasLayout(*this, kLength);
}

QString VLMIDISDSHeaderMessage::description() const
{
    return QStringLiteral("sampleNumber: %1, depth: %2, rate: %3, frames: %4")
        .arg(sampleNumber())
        .arg(depth())
        .arg(rate())
        .arg(frames());
}

bool VLMIDISDSHeaderMessage::isUsable(QString *why) const
{
    // The first fault found is the one reported, and completeness is tested before any field is
    // judged. When the header is usable, `why` keeps its old text.
    const char *fault = !isComplete()                     ? "it is not a whole dump header"
                        : depth() < 1 || depth() > kMaxDepth ? "its depth is outside 1 to 28 bits"
                        : period() == 0                    ? "its sample period is 0"
                        : words() == 0                     ? "it holds no samples"
                                                           : nullptr;
    if (fault && why)
        *why = QString::fromLatin1(fault);
    return !fault;
}

bool VLMIDISDSHeaderMessage::setDepth(unsigned depth)
{
    return depth >= 1 && depth <= kMaxDepth && setByte(6, depth);
}

unsigned VLMIDISDSHeaderMessage::rate() const
{
    // The period is in whole nanoseconds and both divisions truncate, so a rate may not read back
    // exactly: 44100 is stored as 22675, which reads as 44101. A rate of 0 is stored as period 0,
    // which isUsable refuses.
    const uint32_t p = period();
    return p ? 1000000000u / p : 0;
}

void VLMIDISDSHeaderMessage::setRate(unsigned rate)
{
    setField(7, 3, rate ? 1000000000u / rate : 0);
}

std::shared_ptr<VLLoop> VLMIDISDSHeaderMessage::loop() const
{
    auto loop = VLLoop::loop();
    switch (loopTypeByte()) {
    case kLoopForward: loop->setLoopType(VLLoop::Forward); break;
    case kLoopForwardBackward: loop->setLoopType(VLLoop::ForwardBackward); break;
    case kLoopNone: loop->setLoopType(VLLoop::NoLoop); break;
    default: break;
    }
    const unsigned r = rate();
    loop->setStart(r ? double(frameForWord(loopStartWord())) / r : 0.0);
    loop->setEnd(r ? double(frameForWord(loopEndWord())) / r : 0.0);
    return loop;
}

void VLMIDISDSHeaderMessage::setLoop(const VLLoop *loop)
{
    if (!loop) {
        setField(13, 3, words());
        setField(16, 3, words());
        return;
    }
    // Seconds become words through the header's current rate, so set the rate before the loop; a
    // later setRate leaves these words as they are and shifts the times they read back as.
    const auto toWord = [this](double seconds) {
        // Rounded, so that the times a header's loop reads back write the same words.
        const double f = std::clamp(std::round(seconds * rate()), 0.0, 4294967295.0);
        // std::clamp lets NaN through, and converting NaN to an integer is undefined, so it
        // becomes 0 first.
        return wordForFrame(uint64_t(std::isnan(f) ? 0.0 : f));
    };
    uint8_t type = kLoopNone; // also what a type outside the format's writes
    switch (loop->loopType()) {
    case VLLoop::Forward: type = kLoopForward; break;
    case VLLoop::ForwardBackward:
    // There is no backward type among the bytes used here, so such a loop reads back as
    // ForwardBackward.
    case VLLoop::Backward: type = kLoopForwardBackward; break;
    default: break;
    }
    setByte(19, type);
    setField(13, 3, type == kLoopNone ? 0 : toWord(loop->start()));
    setField(16, 3, type == kLoopNone ? 0 : toWord(loop->end()));
}

void VLMIDISDSHeaderMessage::getPackedBytes(uint8_t *bytes, unsigned count, uint32_t value)
{
    // Lowest seven bits first: 300 in three bytes is 2C 02 00. Bits beyond 7 * count are dropped.
    for (unsigned i = 0; i < count; ++i, value >>= 7)
        bytes[i] = uint8_t(value & 0x7F);
}

uint32_t VLMIDISDSHeaderMessage::unpackBytes(const uint8_t *bytes, unsigned count)
{
    uint32_t v = 0;
    // Runs from the last byte down because that one holds the highest bits: 2C 02 00 gives 2 * 128
    // + 44 = 300.
    for (unsigned i = count; i-- > 0;)
        v = (v << 7) | (bytes[i] & 0x7F);
    return v;
}

uint32_t VLMIDISDSHeaderMessage::wordForFrame(uint64_t frame)
{
    // Limited while still 64 bits wide, so a huge frame number saturates instead of wrapping when
    // narrowed.
    return uint32_t(std::min<uint64_t>(frame, kMaxWords));
}

// --- Data packet ------------------------------------------------------------------------------

VLMIDISDSDataMessage::VLMIDISDSDataMessage()
    : VLMIDISDSMessage([] {
          std::vector<uint8_t> bytes(kLength, 0);
          bytes[0] = 0xF0;
          bytes[1] = 0x7E;
          bytes[3] = 0x02;
          bytes[kLength - 1] = 0xF7;
          return bytes;
      }())
{
    updateChecksum();
}

std::optional<VLMIDISDSDataMessage> VLMIDISDSDataMessage::fromBytes(const uint8_t *data, size_t length)
{
    return wholeMessage<VLMIDISDSDataMessage>(data, length);
}

bool VLMIDISDSDataMessage::isComplete() const
{
    return hasLayout(*this, kLength);
}

uint8_t VLMIDISDSDataMessage::checksum() const
{
    uint8_t x = 0;
    // Covers 7E through the last data byte, leaving out F0; a blank packet gives 7E ^ 02 = 7C.
    for (size_t i = 1; i <= 124; ++i)
        x ^= byte(i);
    return x & 0x7F;
}

bool VLMIDISDSDataMessage::setSysexID(unsigned id)
{
    const bool set = VLMIDISDSMessage::setSysexID(id);
    // The ID is among the summed bytes, so the old checksum no longer fits once it changes.
    updateChecksum();
    return set;
}

bool VLMIDISDSDataMessage::setPacketNumber(unsigned n)
{
    const bool set = VLMIDISDSMessage::setPacketNumber(n);
    updateChecksum();
    return set;
}

bool VLMIDISDSDataMessage::setData(const uint8_t *data)
{
    if (length() < 5 + kDataLength)
        return false;
    uint8_t *to = mutableBytes() + 5;
    // Reads exactly 120 bytes from the caller, whatever part of them holds samples. The mask keeps
    // the top bit clear, since a set one would be taken for a status byte inside the message.
    for (size_t i = 0; i < kDataLength; ++i)
        to[i] = data[i] & 0x7F;
    updateChecksum();
    return true;
}
