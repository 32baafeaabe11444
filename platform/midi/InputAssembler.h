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
// The assembler is used on one thread at a time (the input thread).

#include "midi/PacketList.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::midi {

class InputAssembler {
public:
    // The messages the packet list completes, one a packet, as a packet list; an empty vector
    // when it completes none. A list that does not hold together is read up to its fault.
    std::vector<uint8_t> take(const uint8_t *list, size_t size);

    bool isPending() const { return m_state == State::Collecting; }
    size_t pendingSize() const { return m_sysex.size(); }
    void reset();

private:
    enum class State { Idle, Collecting, Discarding };

    bool passesThrough(const uint8_t *list, size_t size, size_t *used) const;
    void walk(const Packet &packet, PacketListBuilder &out);
    void drop(const char *why);

    State m_state = State::Idle;
    std::vector<uint8_t> m_sysex;
    HostTime m_sysexStamp = 0;
};

} // namespace platform::midi
