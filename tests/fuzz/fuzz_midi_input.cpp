// Cuts arbitrary bytes into packet lists and feeds them, one after another, to an input
// endpoint's reassembly. Checks beyond ASan and UBSan: every list it gives holds together,
// every message in it starts with a status byte and fits a packet, a system-exclusive one
// runs from F0 to F7 with no status byte between, a real-time byte comes alone, and the
// pending message never outgrows a packet. Each list given, and each list fed, also becomes a
// message list: one message of the packet's class a classified packet, whose typed fields stay
// inside the packet and whose copy keeps its class and bytes. A second assembler walks each
// list once as the endpoint does, and gives the same packets and messages.
//
// Sample Dump messages among them are read as the dump engine reads them: a header's fields
// and loop, a data packet's checksum and samples at the last header's depth, which stay
// within -1..1.
//
// Input: a byte of how many packets the next list holds, then per packet a byte of its
// length and that many bytes; lists follow each other to the input's end. The stamps are
// the packets' positions. Seeds (tests/fuzz/seeds/fuzz_midi_input/) are written in this form.
#include "VLLabel.h"
#include "VLMIDIMessage.h"
#include "VLMIDISDS.h"
#include "midi/InputAssembler.h"
#include "midi/Message.h"
#include "midi/PacketList.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace platform::midi;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// A message's typed fields stay inside its packet, and a copy keeps its class and bytes.
void readMessage(const VLMIDIMessage &m)
{
    const std::span<const uint8_t> bytes = m.bytes();
    check(bytes.size() == m.length());
    if (const auto *voice = dynamic_cast<const VLMIDIVoiceMessage *>(&m))
        check(voice->channel() >= 1 && voice->channel() <= 16);
    if (const auto *wheel = dynamic_cast<const VLMIDIPitchWheelMessage *>(&m))
        check(wheel->value() < 16384);
    if (const auto *position = dynamic_cast<const VLMIDISongPositionMessage *>(&m))
        check(position->beat() < 16384);
    if (const auto *sysex = dynamic_cast<const VLMIDISysexMessage *>(&m)) {
        const std::span<const uint8_t> d = sysex->data();
        check(d.empty() || (d.data() > bytes.data() && d.data() + d.size() < bytes.data() + bytes.size()));
        (void)sysex->manufacturerID();
    }
    const auto copy = m.copy();
    check(copy && copy->kind() == m.kind() && std::equal(bytes.begin(), bytes.end(), copy->bytes().begin(), copy->bytes().end()));
}

unsigned g_depth = 16; // the last usable header's

void readDump(const VLMIDIMessage &m)
{
    if (const auto *h = dynamic_cast<const VLMIDISDSHeaderMessage *>(&m)) {
        (void)h->description();
        (void)h->loop();
        check(h->frames() <= VLMIDISDSHeaderMessage::kMaxWords);
        if (h->isUsable())
            g_depth = h->depth();
    } else if (const auto *p = dynamic_cast<const VLMIDISDSDataMessage *>(&m)) {
        (void)p->confirmChecksum();
        if (!p->isComplete())
            return;
        float samples[VLMIDISDSDataMessage::kDataLength];
        const unsigned frames = VLMIDISDSCoding::framesPerPacket(g_depth);
        VLMIDISDSCoding::decode(p->data(), frames, g_depth, samples);
        for (unsigned f = 0; f < frames; ++f)
            check(samples[f] >= -1.0f && samples[f] <= 1.0f);
    }
}

// Every packet of a list with a class becomes a message of that class, in order.
void readList(const uint8_t *list, size_t size)
{
    const VLMIDIMessageList messages = VLMIDIMessageList::messageListWithPacketList(list, size);
    PacketListReader reader(list, size);
    Packet p;
    auto m = messages.messages().begin();
    while (reader.next(p)) {
        if (classify(p.data, p.length) == MessageKind::None)
            continue;
        check(m != messages.messages().end());
        check(m->kind() == classify(p.data, p.length) && m->length() == p.length);
        readMessage(*m);
        readDump(*m);
        ++m;
    }
    check(m == messages.messages().end());
}

// The endpoint's one walk of an input list gives the packets the assembler's list holds
// and the messages a list made from it holds.
void checkOneWalk(const std::vector<uint8_t> &taken, const VLMIDIMessageList &walked)
{
    check(walked.packetList() == taken);
    const VLMIDIMessageList fromTaken = VLMIDIMessageList::messageListWithPacketList(taken);
    check(walked.count() == fromTaken.count());
    for (size_t i = 0; i < walked.count(); ++i) {
        const VLMIDIMessage &a = walked.messages()[i], &b = fromTaken.messages()[i];
        check(a.kind() == b.kind() && a.timestamp() == b.timestamp() &&
              std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end()));
    }
}

void checkOutput(const std::vector<uint8_t> &list)
{
    if (list.empty())
        return;
    PacketListReader reader(list.data(), list.size());
    check(reader.count() > 0);
    Packet p;
    uint32_t n = 0;
    while (reader.next(p)) {
        ++n;
        check(p.length > 0 && p.data[0] >= 0x80 && p.data[0] != 0xF7);
        if (p.data[0] == 0xF0) {
            check(p.length >= 2 && p.data[p.length - 1] == 0xF7);
            for (size_t i = 1; i + 1 < p.length; ++i)
                check(p.data[i] < 0x80);
        }
    }
    check(!reader.truncated() && n == reader.count());
    readList(list.data(), list.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool silenced = (qInstallMessageHandler(&quiet), true);
    (void)silenced;
    InputAssembler assembler, walker;
    size_t at = 0;
    uint64_t stamp = 0;
    while (at < size) {
        const size_t packets = data[at++];
        PacketListBuilder builder;
        for (size_t i = 0; i < packets && at < size; ++i) {
            // A length byte of 0xFF stands for a long packet: the rest repeated up to 3,000
            // bytes, so that a message outgrows a packet in few inputs.
            const size_t length = data[at++];
            if (length == 0xFF && at < size) {
                std::vector<uint8_t> chunk(3000, data[at] & 0x7F);
                check(builder.add(++stamp, chunk.data(), chunk.size()));
                ++at;
                continue;
            }
            const size_t take = std::min(length, size - at);
            check(builder.add(++stamp, data + at, take));
            at += take;
        }
        const std::vector<uint8_t> list = builder.bytes();
        readList(list.data(), list.size());
        const auto takeBoth = [&](size_t size) {
            const std::vector<uint8_t> taken = assembler.take(list.data(), size);
            checkOutput(taken);
            checkOneWalk(taken, VLMIDIMessageList::messageListWithInput(walker, list.data(), size));
            check(assembler.pendingSize() == walker.pendingSize());
        };
        takeBoth(list.size());
        check(assembler.pendingSize() <= kMaxPacketLength);
        // The same list cut short: read up to the cut, never past it.
        if (list.size() > 5)
            takeBoth(list.size() - 5);
    }
    return 0;
}
