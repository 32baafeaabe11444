/*
 * Turns packet lists into sequencer events and events into bytes; the encoder keeps an unfinished
 * message between calls, so one split across packets still completes.
 */
#include "AlsaSeqCoder.h"

#include "PacketList.h"

namespace platform::midi::alsa {

snd_midi_event_t *newCoder()
{
    snd_midi_event_t *coder = nullptr;
    if (snd_midi_event_new(kMaxPacketLength, &coder) < 0)
        return nullptr;
    snd_midi_event_no_status(coder, 1);
    return coder;
}

bool encodePacketList(snd_midi_event_t *encoder, const uint8_t *list, size_t size,
                      const std::function<bool(snd_seq_event_t &)> &deliver)
{
    PacketListReader reader(list, size);
    Packet packet;
    while (reader.next(packet)) {
        for (size_t at = 0; at < packet.length;) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            // One call takes the bytes of one event at most: 90 3C 40 80 3C 00 gives two events,
            // with at going 0, 3, 6.
            const long used = snd_midi_event_encode(encoder, packet.data + at, long(packet.length - at), &ev);
            if (used <= 0)
                break;
            at += size_t(used);
            // Bytes that complete nothing leave the type at NONE.
            if (ev.type != SND_SEQ_EVENT_NONE && !deliver(ev))
                return false;
        }
    }
    return !reader.truncated();
}

size_t decodeEvent(snd_midi_event_t *decoder, const snd_seq_event_t &event, uint8_t *out, size_t capacity)
{
    const long n = snd_midi_event_decode(decoder, out, long(capacity), &event);
    return n > 0 ? size_t(n) : 0;
}

} // namespace platform::midi::alsa
