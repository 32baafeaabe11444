#include "InputAssembler.h"

#include <QtGlobal>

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

std::vector<uint8_t> InputAssembler::take(const uint8_t *list, size_t size)
{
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
        if (m_state == State::Discarding) {
            if (byte == kSysexEnd)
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
        if (byte == kSysexEnd) {
            out.add(m_sysexStamp, m_sysex.data(), m_sysex.size());
            m_sysex.clear();
            m_state = State::Idle;
        }
    }
}

} // namespace platform::midi
