#pragma once

// MIDI services over the ALSA sequencer: the client "Zarvo" (its name as given), with a
// port subscribed to System:Announce and one input thread that polls the sequencer beside
// an eventfd and is joined before anything it delivers to goes.
//
// - Sources are ports others may read and subscribe to, destinations ports others may
//   write and subscribe to; the system client 0, NO_EXPORT ports and our own are not
//   listed. An endpoint's device is its client (device name = client name).
// - ALSA renumbers clients and has no unique IDs: an endpoint's unique ID is hashed from
//   "client:port" names (VLDeviceIDTable; identical names by occurrence), and its
//   reference is new whenever its client number or names change.
// - An input port is a NO_EXPORT port "VLMIDIInput" connected from its source, an output
//   port a NO_EXPORT "VLMIDIOutput"; our virtual endpoints are exported ports, or NO_EXPORT
//   ports without the subscription capabilities while private.
// - A reference is forgotten when its client or port leaves (the announcement): a device
//   re-plugged at its old client number before the next rescan gets a new one.
// - Events become bytes through snd_midi_event_decode (each message keeps its status) and
//   back through snd_midi_event_encode; input is stamped on arrival. Our own changes come
//   back as announcements later: those from our client are dropped.

#include "midi/MIDIServices.h"

#include <memory>

namespace platform::midi {

namespace alsa {
class Sequencer;
}

class AlsaSeqBackend : public MIDIServices {
public:
    // Null, with the mapped errno, when /dev/snd/seq does not open.
    static std::unique_ptr<MIDIServices> open(const QString &clientName, Status *status);
    // The same services over a sequencer of the caller's (AlsaSequencer.h): tests script one.
    static std::unique_ptr<MIDIServices> openWithSequencer(std::unique_ptr<alsa::Sequencer> sequencer, Status *status);
    // errno (negative, as libasound answers) to a status of the table.
    static Status statusForError(int alsaError);
    // The capabilities of our virtual endpoint's port: a public one others list and
    // subscribe to; a private one they neither see nor subscribe to (we still may).
    static unsigned virtualPortCapability(Direction direction, bool isPrivate);
};

} // namespace platform::midi
