// MIDI input: 10 MB of mixed MIDI (notes, controllers, pitch wheel, clock bytes, split
// system-exclusive dumps) as packet lists of 64 packets, through an endpoint's dispatch
// (reassembly, classification, one message list a packet list, a receiver counting the
// messages) against libasound's byte parser `snd_midi_event_encode` turning the same bytes
// into sequencer events, in the same run. Prints peer ÷ ours (best of 5 each, run alternately).
#include "VLMIDILibrary.h"
#include "VLMIDIManager.h"
#include "midi/LoopbackBackend.h"
#include "midi/PacketList.h"

#include <QCoreApplication>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The messages: notes, controllers, pitch wheel, clock bytes, and now and then a 127-byte
// sample-dump packet, which arrives in two pieces (as the sequencer hands over a long
// system-exclusive message).
std::vector<Bytes> makePackets(size_t size)
{
    std::mt19937 gen(7);
    std::vector<Bytes> packets;
    size_t total = 0;
    while (total < size) {
        const unsigned pick = gen() % 100;
        const uint8_t ch = uint8_t(gen() % 16);
        Bytes m;
        if (pick < 40)
            m = {uint8_t(0x90 | ch), uint8_t(gen() % 128), uint8_t(gen() % 128)};
        else if (pick < 60)
            m = {uint8_t(0x80 | ch), uint8_t(gen() % 128), 0};
        else if (pick < 80)
            m = {uint8_t(0xB0 | ch), uint8_t(gen() % 120), uint8_t(gen() % 128)};
        else if (pick < 90)
            m = {uint8_t(0xE0 | ch), uint8_t(gen() % 128), uint8_t(gen() % 128)};
        else if (pick < 98)
            m = {0xF8};
        else {
            m = {0xF0, 0x7E, 0x00, 0x02, uint8_t(gen() % 128)};
            for (int i = 0; i < 121; ++i)
                m.push_back(uint8_t(gen() % 128));
            m.push_back(0xF7);
            total += m.size();
            packets.emplace_back(m.begin(), m.begin() + 60);
            packets.emplace_back(m.begin() + 60, m.end());
            continue;
        }
        total += m.size();
        packets.push_back(std::move(m));
    }
    return packets;
}

// Packet lists of 64 packets.
std::vector<Bytes> makeLists(const std::vector<Bytes> &packets)
{
    std::vector<Bytes> lists;
    for (size_t at = 0; at < packets.size(); at += 64) {
        platform::midi::PacketListBuilder b;
        for (size_t i = at; i < std::min(packets.size(), at + 64); ++i)
            b.add(0, packets[i].data(), packets[i].size());
        lists.push_back(b.take());
    }
    return lists;
}

class Counter : public VLMIDIReceiver {
public:
    void midiInputMessages(VLMIDIEndpoint &, const VLMIDIMessageList &list) override { count += list.count(); }
    size_t count = 0;
};

template <class F>
double seconds(F f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VLMIDIInit();
    const auto packets = makePackets(10u << 20);
    const auto lists = makeLists(packets);
    size_t bytes = 0;
    for (const Bytes &p : packets)
        bytes += p.size();

    VLMIDIManager::setServicesFactory([] {
        auto l = std::make_unique<platform::midi::LoopbackBackend>();
        l->addEndpoint(platform::midi::Direction::Source, QStringLiteral("Keys"), QStringLiteral("Bench"), 1);
        return l;
    });
    VLMIDIEndpoint *input = VLMIDIManager::defaultManager()->inputWithUniqueID(1);
    Counter counter;
    input->addReceiver(&counter);
    const auto runOurs = [&] {
        counter.count = 0;
        for (const Bytes &l : lists)
            input->input(l.data(), l.size());
    };

    snd_midi_event_t *parser = nullptr;
    if (snd_midi_event_new(256, &parser) < 0)
        return 1;
    size_t events = 0;
    const auto runPeer = [&] {
        events = 0;
        snd_midi_event_reset_encode(parser);
        snd_seq_event_t ev;
        for (const Bytes &l : lists) {
            platform::midi::PacketListReader r(l.data(), l.size());
            platform::midi::Packet p;
            while (r.next(p))
                for (uint16_t i = 0; i < p.length;) {
                    const long used = snd_midi_event_encode(parser, p.data + i, p.length - i, &ev);
                    if (used <= 0)
                        break;
                    i = uint16_t(i + used);
                    if (ev.type != SND_SEQ_EVENT_NONE)
                        ++events;
                }
        }
    };
    // The two alternate, so that a change in the machine's load falls on both.
    double ours = 1e300, peer = 1e300;
    for (int run = 0; run < 5; ++run) {
        ours = std::min(ours, seconds(runOurs));
        peer = std::min(peer, seconds(runPeer));
    }
    VLMIDIManager::defaultManager()->removeObserver(&counter);
    snd_midi_event_free(parser);
    VLMIDIManager::dispose();
    std::printf("bench_midi: %zu MIDI bytes in %zu lists; ours %zu messages %.1f ms, libasound %zu events %.1f ms: peer / ours = %.2fx (goal >= 1x)\n",
                bytes, lists.size(), counter.count, ours * 1e3, events, peer * 1e3, peer / ours);
    return 0;
}
