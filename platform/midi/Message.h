#pragma once

// What one packet's bytes are: the kind of MIDI message by its status byte, and bounds-checked
// access to its fields. A field the packet is too short for reads 0 and is not written.

#include <cstddef>
#include <cstdint>

namespace platform::midi {

enum class MessageKind {
    None, // no status byte, or one that is no message of its own (F1, F4, F5, F7, FD, FE)
    NoteOff, // also a note-on of velocity 0
    NoteOn,
    Aftertouch,
    Controller,
    ProgramChange,
    ChannelPressure,
    PitchWheel,
    SongPosition,
    SongSelect,
    TuneRequest,
    Clock,
    Tick,
    Start,
    Continue,
    Stop,
    Reset,
    Sysex,
    SampleDumpHeader,
    SampleDumpData,
    SampleDumpWait,
    SampleDumpCancel,
    SampleDumpError,
    SampleDumpSuccess,
};

// Data byte n of a packet (the status is byte 0), 0 past its end.
inline uint8_t dataByte(const uint8_t *data, size_t length, size_t n) { return data && n < length ? data[n] : 0; }

// Inline: the input path classifies every message it gives.
inline MessageKind classify(const uint8_t *data, size_t length)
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

// Writes a 7-bit field (128 and more store 127); false, and nothing written, past the end.
bool setDataByte(uint8_t *data, size_t length, size_t n, unsigned value);

// A channel message's 1-based channel (the status's low nibble + 1); 0 for an empty packet.
uint8_t channel(const uint8_t *data, size_t length);
// Writes channel 1 to 16 into the status's low nibble; false, nothing written, otherwise.
bool setChannel(uint8_t *data, size_t length, unsigned channel);

// A 14-bit field in data bytes 1 (low 7 bits) and 2 (pitch wheel, song position); 0 unless
// the packet holds both. A stray high bit in a data byte is not read.
uint16_t value14(const uint8_t *data, size_t length);
bool setValue14(uint8_t *data, size_t length, unsigned value);

// A system-exclusive message's manufacturer: byte 1, or 128 x byte 2 + byte 3 after a 0;
// 0 when the packet holds fewer than 3 bytes.
uint16_t sysexManufacturerID(const uint8_t *data, size_t length);

// The bytes between the manufacturer ID and the final F7: where they start and how many there
// are; none (0) in a message shorter than its header.
struct SysexData {
    size_t offset = 0;
    size_t length = 0;
};
SysexData sysexData(const uint8_t *data, size_t length);

} // namespace platform::midi
