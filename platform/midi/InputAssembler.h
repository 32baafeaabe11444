#pragma once

// The input side of an endpoint: turns the packet lists a source delivers into the messages
// its receivers get, reassembling system-exclusive messages that arrive in pieces.
//
// - Bytes of a system-exclusive message are gathered, across packets and packet lists, up to
//   its F7; the whole message becomes one packet stamped with the time of its F0.
// - Real-time bytes (F8-FF) inside one are messages of their own, given where they arrived;
//   they do not end it.
// - Any other status byte, a new F0 too, ends the pending message, which is dropped (logged):
//   a lost F7 must not swallow the notes after it.
// - A message longer than a packet can hold (65,535 bytes) is dropped (logged), up to its end.
// - Every other message of a packet list is given too, in order beside a completed one.
// - Bytes after an F7 in the same packet are read as the packets after it are.
// A list is walked once: takeInto() gives each message to a sink as it is found, so that a
// caller can build its own view of them in the same walk (the endpoint's message list).
// The assembler is used on one thread at a time (the input thread).

#include "midi/PacketList.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::midi {

// A sink that appends the messages to a packet list: packets passed on as they came are
// gathered into runs, each run one copy (their headers are the list's own).
class PacketListSink {
public:
    explicit PacketListSink(PacketListBuilder &out) : m_out(out) {}
    ~PacketListSink() { flush(); }
    PacketListSink(const PacketListSink &) = delete;
    PacketListSink &operator=(const PacketListSink &) = delete;

    // A packet of the list walked, given as it is: header and data, in place.
    void passOn(const Packet &packet)
    {
        const uint8_t *const start = packet.data - kPacketHeaderSize;
        if (start != m_runEnd) {
            flush();
            m_runStart = start;
        }
        m_runEnd = packet.data + packet.length;
        ++m_runCount;
    }
    void add(HostTime timeStamp, const uint8_t *data, size_t length)
    {
        flush();
        m_out.add(timeStamp, data, length);
    }
    void flush()
    {
        if (m_runCount)
            m_out.addPackets(m_runStart, size_t(m_runEnd - m_runStart), m_runCount);
        m_runStart = m_runEnd = nullptr;
        m_runCount = 0;
    }

private:
    PacketListBuilder &m_out;
    const uint8_t *m_runStart = nullptr;
    const uint8_t *m_runEnd = nullptr;
    uint32_t m_runCount = 0;
};

class InputAssembler {
public:
    // The messages the packet list completes, one a packet, as a packet list; an empty vector
    // when it completes none. A list that does not hold together is read up to its fault.
    std::vector<uint8_t> take(const uint8_t *list, size_t size);

    // The same walk, giving the messages in order to `sink`: sink.passOn(packet) for a
    // packet of the list that is one message as it came (header and data in the list's
    // memory), sink.add(stamp, data, length) for any other (the data valid during the call).
    template <class Sink>
    void takeInto(const uint8_t *list, size_t size, Sink &sink)
    {
        PacketListReader reader(list, size);
        Packet packet;
        while (reader.next(packet)) {
            // The usual packet, a keyboard's: one message beginning with its status, nothing
            // pending.
            if (m_state == State::Idle && packet.length && isStatus(packet.data[0]) &&
                packet.data[0] != kSysexStart && packet.data[0] != kSysexEnd)
                sink.passOn(packet);
            else
                walk(packet, sink);
        }
        if (reader.truncated())
            warnTruncated(size);
    }

    bool isPending() const { return m_state == State::Collecting; }
    size_t pendingSize() const { return m_sysex.size(); }
    void reset();

private:
    enum class State { Idle, Collecting, Discarding };
    static constexpr uint8_t kSysexStart = 0xF0;
    static constexpr uint8_t kSysexEnd = 0xF7;
    static bool isStatus(uint8_t byte) { return byte >= 0x80; }
    static bool isRealTime(uint8_t byte) { return byte >= 0xF8; }

    template <class Sink>
    void walk(const Packet &packet, Sink &out);
    void drop(const char *why);
    static void warnTruncated(size_t size);

    State m_state = State::Idle;
    std::vector<uint8_t> m_sysex;
    HostTime m_sysexStamp = 0;
};

template <class Sink>
void InputAssembler::walk(const Packet &packet, Sink &out)
{
    const uint8_t *const data = packet.data;
    const size_t length = packet.length;
    size_t i = 0;
    while (i < length) {
        if (m_state == State::Idle) {
            if (data[i] != kSysexStart) {
                // A message of its own, as the source sent it; bytes without a status byte
                // (a tail of a dropped message, a stray F7) are nothing to give.
                if (isStatus(data[i]) && data[i] != kSysexEnd)
                    out.add(packet.timeStamp, data + i, length - i);
                return;
            }
            m_state = State::Collecting;
            m_sysexStamp = packet.timeStamp;
            m_sysex.assign(1, kSysexStart);
            ++i;
            continue;
        }
        const uint8_t byte = data[i];
        if (isRealTime(byte)) {
            out.add(packet.timeStamp, &byte, 1);
            ++i;
            continue;
        }
        if (isStatus(byte) && byte != kSysexEnd) {
            // Read this byte again as the start of a message.
            if (m_state == State::Collecting)
                drop("it has no end (F7) before the next message");
            m_state = State::Idle;
            continue;
        }
        if (!isStatus(byte)) {
            // A run of data bytes at once: a dump's packets are most of what a list carries.
            size_t end = i + 1;
            while (end < length && !isStatus(data[end]))
                ++end;
            if (m_state == State::Collecting) {
                const size_t run = end - i;
                const size_t kept = std::min(run, kMaxPacketLength - m_sysex.size());
                m_sysex.insert(m_sysex.end(), data + i, data + i + kept);
                if (kept < run) {
                    drop("it is longer than 65,535 bytes");
                    m_state = State::Discarding;
                }
            }
            i = end;
            continue;
        }
        // The end, F7.
        if (m_state == State::Discarding) {
            m_state = State::Idle;
            ++i;
            continue;
        }
        if (m_sysex.size() == kMaxPacketLength) {
            drop("it is longer than 65,535 bytes");
            m_state = State::Discarding;
            continue;
        }
        m_sysex.push_back(byte);
        ++i;
        out.add(m_sysexStamp, m_sysex.data(), m_sysex.size());
        m_sysex.clear();
        m_state = State::Idle;
    }
}

} // namespace platform::midi
