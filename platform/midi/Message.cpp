/*
 * Reads and writes the fields of one MIDI packet in place: data bytes, the channel, 14-bit values
 * and the layout of system-exclusive messages. The functions keep no state, and a setter checks
 * its bounds before it writes, so a false return leaves the packet as it was.
 */
#include "Message.h"

namespace platform::midi {

bool setDataByte(uint8_t *data, size_t length, size_t n, unsigned value)
{
    if (!data || n >= length)
        return false;
    data[n] = uint8_t(value > 127 ? 127 : value);
    return true;
}

uint8_t channel(const uint8_t *data, size_t length)
{
    return data && length ? uint8_t((data[0] & 0x0F) + 1) : 0;
}

bool setChannel(uint8_t *data, size_t length, unsigned channel)
{
    if (!data || !length || channel < 1 || channel > 16)
        return false;
    data[0] = uint8_t((data[0] & 0xF0) | (channel - 1));
    return true;
}

uint16_t value14(const uint8_t *data, size_t length)
{
    if (!data || length < 3)
        return 0;
    return uint16_t((data[1] & 0x7F) + 128 * (data[2] & 0x7F));
}

bool setValue14(uint8_t *data, size_t length, unsigned value)
{
    if (!data || length < 3)
        return false;
    // The low seven bits go first: 8192 is stored as 0, 64, and bits above the fourteenth are
    // dropped.
    data[1] = uint8_t(value & 0x7F);
    data[2] = uint8_t((value >> 7) & 0x7F);
    return true;
}

uint16_t sysexManufacturerID(const uint8_t *data, size_t length)
{
    if (length < 3)
        return 0;
    const uint8_t first = dataByte(data, length, 1);
    if (first)
        return first;
    return uint16_t(128 * dataByte(data, length, 2) + dataByte(data, length, 3));
}

SysexData sysexData(const uint8_t *data, size_t length)
{
    // F0 41 10 F7 has a header of 2, which leaves 4 - 2 - 1 = 1 byte.
    const size_t header = dataByte(data, length, 1) == 0 ? 4 : 2;
    // The header and the final F7.
    if (length < header + 1)
        return {header, 0};
    return {header, length - header - 1};
}

} // namespace platform::midi
