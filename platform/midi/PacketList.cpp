#include "PacketList.h"

#include <cstring>
#include <ctime>

namespace platform::midi {

HostTime hostTime()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return HostTime(now.tv_sec) * 1000000000u + HostTime(now.tv_nsec);
}

PacketListBuilder::PacketListBuilder() : m_bytes(kPacketListHeaderSize, 0) {}

bool PacketListBuilder::add(HostTime timeStamp, const uint8_t *data, size_t length)
{
    if (length > kMaxPacketLength || m_count == UINT32_MAX)
        return false;
    const size_t at = m_bytes.size();
    m_bytes.resize(at + kPacketHeaderSize + length);
    const uint16_t length16 = uint16_t(length);
    std::memcpy(m_bytes.data() + at, &timeStamp, sizeof timeStamp);
    std::memcpy(m_bytes.data() + at + sizeof timeStamp, &length16, sizeof length16);
    if (length)
        std::memcpy(m_bytes.data() + at + kPacketHeaderSize, data, length);
    ++m_count;
    std::memcpy(m_bytes.data(), &m_count, sizeof m_count);
    return true;
}

std::vector<uint8_t> PacketListBuilder::take()
{
    std::vector<uint8_t> bytes = std::move(m_bytes);
    m_bytes.assign(kPacketListHeaderSize, 0);
    m_count = 0;
    return bytes;
}

PacketListReader::PacketListReader(const uint8_t *bytes, size_t size) : m_bytes(bytes), m_size(size)
{
    if (!bytes || size < kPacketListHeaderSize) {
        m_truncated = true;
        return;
    }
    std::memcpy(&m_count, bytes, sizeof m_count);
}

bool PacketListReader::next(Packet &packet)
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

} // namespace platform::midi
