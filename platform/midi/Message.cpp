#include "Message.h"

namespace platform::midi {

MessageKind classify(const uint8_t *data, size_t length)
{
    const uint8_t status = dataByte(data, length, 0);
    switch (status & 0xF0) {
    case 0x80: return MessageKind::NoteOff;
    case 0x90: return dataByte(data, length, 2) ? MessageKind::NoteOn : MessageKind::NoteOff;
    case 0xA0: return MessageKind::Aftertouch;
    case 0xB0: return MessageKind::Controller;
    case 0xC0: return MessageKind::ProgramChange;
    case 0xD0: return MessageKind::ChannelPressure;
    case 0xE0: return MessageKind::PitchWheel;
    case 0xF0: break;
    default: return MessageKind::None;
    }
    switch (status) {
    case 0xF2: return MessageKind::SongPosition;
    case 0xF3: return MessageKind::SongSelect;
    case 0xF6: return MessageKind::TuneRequest;
    case 0xF8: return MessageKind::Clock;
    case 0xF9: return MessageKind::Tick;
    case 0xFA: return MessageKind::Start;
    case 0xFB: return MessageKind::Continue;
    case 0xFC: return MessageKind::Stop;
    case 0xFF: return MessageKind::Reset;
    case 0xF0: break;
    default: return MessageKind::None;
    }
    // Universal messages: 7E (non-real time) is decided by its sub-ID in byte 3, so one too
    // short to hold it is nothing; real-time universal messages are not read here.
    const uint8_t id = dataByte(data, length, 1);
    if (id == 0x7F)
        return MessageKind::None;
    if (id != 0x7E)
        return MessageKind::Sysex;
    if (length < 4)
        return MessageKind::None;
    switch (data[3]) {
    case 0x01: return MessageKind::SampleDumpHeader;
    case 0x02: return MessageKind::SampleDumpData;
    case 0x7C: return MessageKind::SampleDumpWait;
    case 0x7D: return MessageKind::SampleDumpCancel;
    case 0x7E: return MessageKind::SampleDumpError;
    case 0x7F: return MessageKind::SampleDumpSuccess;
    default: return MessageKind::None;
    }
}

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
    const size_t header = dataByte(data, length, 1) == 0 ? 4 : 2;
    // The header and the final F7.
    if (length < header + 1)
        return {header, 0};
    return {header, length - header - 1};
}

} // namespace platform::midi
