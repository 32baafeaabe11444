#include "InputAssembler.h"

#include <QtGlobal>

#include <algorithm>

namespace platform::midi {

namespace {

constexpr uint8_t kSysexStart = 0xF0;
constexpr uint8_t kSysexEnd = 0xF7;

bool isStatus(uint8_t byte) { return byte >= 0x80; }
bool isRealTime(uint8_t byte) { return byte >= 0xF8; }

} // namespace

void InputAssembler::reset()
{
    m_state = State::Idle;
    m_sysex.clear();
    m_sysex.shrink_to_fit();
}

void InputAssembler::drop(const char *why)
{
    qWarning("MIDI input: a system-exclusive message of %zu bytes was dropped: %s", m_sysex.size(), why);
    m_sysex.clear();
    m_sysex.shrink_to_fit();
}

// True when every packet is one message of its own, so that the list comes out as it came in:
// nothing pending, each packet beginning with a status byte that starts no system-exclusive
// message and ends none. The usual list, a keyboard's, takes one copy then.
bool InputAssembler::passesThrough(const uint8_t *list, size_t size, size_t *used) const
{
    if (m_state != State::Idle)
        return false;
    PacketListReader reader(list, size);
    Packet packet;
    while (reader.next(packet))
        if (!packet.length || !isStatus(packet.data[0]) || packet.data[0] == kSysexStart || packet.data[0] == kSysexEnd)
            return false;
    if (reader.truncated() || reader.count() == 0)
        return false;
    *used = reader.offset();
    return true;
}

std::vector<uint8_t> InputAssembler::take(const uint8_t *list, size_t size)
{
    if (size_t used = 0; passesThrough(list, size, &used))
        return std::vector<uint8_t>(list, list + used);
    PacketListBuilder out;
    // What comes out is what came in, less what is dropped, plus a pending message completed.
    out.reserve(size + m_sysex.size());
    PacketListReader reader(list, size);
    Packet packet;
    while (reader.next(packet))
        walk(packet, out);
    if (reader.truncated())
        qWarning("MIDI input: a packet list of %zu bytes ends inside a packet; the rest was ignored", size);
    if (out.count() == 0)
        return {};
    return out.take();
}

void InputAssembler::walk(const Packet &packet, PacketListBuilder &out)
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
