// MIDI bytes through libasound's own coder, as the ALSA services send and receive them: every
// kind of message comes back whole, its status kept, and a system-exclusive message split
// over packets comes back as one.
#include "MIDITestSupport.h"
#include "midi/AlsaSeqCoder.h"

#include <gtest/gtest.h>

using namespace miditest;

namespace {

// Encodes the list and decodes each event at once, as the send and input paths do.
std::vector<Bytes> roundTrip(const Bytes &list)
{
    snd_midi_event_t *encoder = platform::midi::alsa::newCoder();
    snd_midi_event_t *decoder = platform::midi::alsa::newCoder();
    std::vector<Bytes> out;
    Bytes buffer(65535);
    EXPECT_TRUE(platform::midi::alsa::encodePacketList(encoder, list.data(), list.size(), [&](snd_seq_event_t &ev) {
        const size_t n = platform::midi::alsa::decodeEvent(decoder, ev, buffer.data(), buffer.size());
        out.emplace_back(buffer.begin(), buffer.begin() + long(n));
        return true;
    }));
    snd_midi_event_free(encoder);
    snd_midi_event_free(decoder);
    return out;
}

} // namespace

TEST(AlsaSeqCoderTest, EveryKindOfMessageComesBackWhole)
{
    const std::vector<Bytes> messages = {
        {0x80, 60, 64},  {0x9F, 60, 100}, {0x90, 62, 0},   {0xA0, 60, 40},   {0xB3, 7, 100},
        {0xC0, 5},       {0xD0, 64},      {0xE0, 0, 0x40}, {0xE0, 0x7F, 0x7F}, {0xF2, 0x10, 0x02},
        {0xF3, 4},       {0xF6},          {0xF8},          {0xFA},           {0xFB},
        {0xFC},          {0xFE},          {0xFF},          {0xF0, 0x7E, 0, 0x7F, 5, 0xF7},
        // Same status twice: the second keeps its status byte (no running status).
        {0x90, 64, 1},   {0x90, 65, 1},
    };
    std::vector<Bytes> packetsOfOne;
    for (const Bytes &m : messages)
        packetsOfOne.push_back(m);
    EXPECT_EQ(roundTrip(makeList(packetsOfOne)), messages);
}

TEST(AlsaSeqCoderTest, ASplitSystemExclusiveMessageComesBackAsOne)
{
    const Bytes whole = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    EXPECT_EQ(roundTrip(makeList(std::vector<Bytes>{Bytes(whole.begin(), whole.begin() + 4),
                                                    Bytes(whole.begin() + 4, whole.begin() + 8),
                                                    Bytes(whole.begin() + 8, whole.end())})),
              std::vector<Bytes>{whole});
    // A list cut short is refused after what it held.
    Bytes cut = makeList(std::vector<Bytes>{{0x90, 60, 1}, {0x80, 60, 0}});
    cut.resize(cut.size() - 2);
    snd_midi_event_t *encoder = platform::midi::alsa::newCoder();
    int events = 0;
    EXPECT_FALSE(platform::midi::alsa::encodePacketList(encoder, cut.data(), cut.size(), [&](snd_seq_event_t &) {
        ++events;
        return true;
    }));
    EXPECT_EQ(events, 1);
    snd_midi_event_free(encoder);
}
