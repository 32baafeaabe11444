#pragma once

// MIDI bytes to sequencer events and back through libasound's snd_midi_event coder: what
// the ALSA services send and receive, apart so that it runs without a sequencer.

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform::midi::alsa {

// A coder for both directions whose decoded messages each keep their status byte (no
// running status): a receiver sees whole messages. Null on failure; free with
// snd_midi_event_free.
snd_midi_event_t *newCoder();

// Feeds every packet of the list to the encoder; each event it completes goes to `deliver` at
// once (a system-exclusive event points into the encoder's buffer, which the next byte
// changes). Stops at the first `deliver` that answers false, or a list that does not hold
// together: false.
bool encodePacketList(snd_midi_event_t *encoder, const uint8_t *list, size_t size,
                      const std::function<bool(snd_seq_event_t &)> &deliver);

// The event's MIDI bytes; 0 for an event that is no MIDI message.
size_t decodeEvent(snd_midi_event_t *decoder, const snd_seq_event_t &event, uint8_t *out, size_t capacity);

} // namespace platform::midi::alsa
