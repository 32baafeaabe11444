/*
 * Supplies the monotonic clock for time stamps and sets up the count field that packet lists start
 * with.
 */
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

std::vector<uint8_t> PacketListBuilder::take()
{
    std::vector<uint8_t> bytes = std::move(m_bytes);
    // The moved-from vector needs a new zeroed header, because add() writes the count over the
    // first four bytes unconditionally.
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

} // namespace platform::midi
