#pragma once

// Packet lists in the host's layout: a 32-bit packet count, then packets of a 64-bit host
// time stamp, a 16-bit data length and that many data bytes, each packet directly after the
// previous one's data. Nothing is aligned (a stamp may sit at an odd offset), so every field
// is read and written through memcpy, in the host's byte order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform::midi {

// Nanoseconds of CLOCK_MONOTONIC: the clock of every time stamp here.
using HostTime = uint64_t;
HostTime hostTime();

constexpr size_t kPacketListHeaderSize = 4;
constexpr size_t kPacketHeaderSize = 10;
constexpr size_t kMaxPacketLength = 65535;

struct Packet {
    HostTime timeStamp = 0;
    const uint8_t *data = nullptr; // views the list's memory
    uint16_t length = 0;
};

// Builds a packet list; the bytes are the list in the layout above.
class PacketListBuilder {
public:
    PacketListBuilder();
    // False, and nothing added, when the data does not fit a packet's 16-bit length.
    bool add(HostTime timeStamp, const uint8_t *data, size_t length)
    {
        if (length > kMaxPacketLength || m_count == UINT32_MAX)
            return false;
        // Appended, not resized and then filled: the input path adds a packet per message.
        uint8_t header[kPacketHeaderSize];
        const uint16_t length16 = uint16_t(length);
        std::memcpy(header, &timeStamp, sizeof timeStamp);
        std::memcpy(header + sizeof timeStamp, &length16, sizeof length16);
        m_bytes.insert(m_bytes.end(), header, header + kPacketHeaderSize);
        if (length)
            m_bytes.insert(m_bytes.end(), data, data + length);
        ++m_count;
        std::memcpy(m_bytes.data(), &m_count, sizeof m_count);
        return true;
    }
    // `count` whole packets in this layout, copied as they are (a run of another list's).
    void addPackets(const uint8_t *packets, size_t size, uint32_t count)
    {
        m_bytes.insert(m_bytes.end(), packets, packets + size);
        m_count += count;
        std::memcpy(m_bytes.data(), &m_count, sizeof m_count);
    }
    // Room for a list of `bytes` bytes in all, header included.
    void reserve(size_t bytes) { m_bytes.reserve(bytes); }
    uint32_t count() const { return m_count; }
    const std::vector<uint8_t> &bytes() const { return m_bytes; }
    std::vector<uint8_t> take();

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_count = 0;
};

// Walks a packet list, never past its end: a packet that does not fit ends the walk and
// marks the list truncated (the packets before it are still given).
class PacketListReader {
public:
    PacketListReader(const uint8_t *bytes, size_t size);
    uint32_t count() const { return m_count; }
    bool next(Packet &packet)
    {
        if (m_truncated || m_read >= m_count)
            return false;
        if (m_size - m_offset < kPacketHeaderSize) {
            m_truncated = true;
            return false;
        }
        HostTime stamp;
        uint16_t length;
        std::memcpy(&stamp, m_bytes + m_offset, sizeof stamp);
        std::memcpy(&length, m_bytes + m_offset + sizeof stamp, sizeof length);
        if (m_size - m_offset - kPacketHeaderSize < length) {
            m_truncated = true;
            return false;
        }
        packet.timeStamp = stamp;
        packet.length = length;
        packet.data = m_bytes + m_offset + kPacketHeaderSize;
        m_offset += kPacketHeaderSize + length;
        ++m_read;
        return true;
    }
    bool truncated() const { return m_truncated; }
    // Where the next packet starts: the bytes walked so far, the count included.
    size_t offset() const { return m_offset; }

private:
    const uint8_t *m_bytes;
    size_t m_size;
    size_t m_offset = kPacketListHeaderSize;
    uint32_t m_count = 0;
    uint32_t m_read = 0;
    bool m_truncated = false;
};

} // namespace platform::midi
