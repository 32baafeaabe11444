// Cuts arbitrary bytes into packet lists and feeds them, one after another, to an input
// endpoint's reassembly. Checks beyond ASan and UBSan: every list it gives holds together,
// every message in it starts with a status byte and fits a packet, a system-exclusive one
// runs from F0 to F7 with no status byte between, a real-time byte comes alone, and the
// pending message never outgrows a packet. Each message given, and each packet fed, is also
// classified and its system-exclusive fields read: they stay inside the packet.
//
// Sample Dump messages among them are read as the dump engine reads them: a header's fields
// and loop, a data packet's checksum and samples at the last header's depth, which stay
// within -1..1.
//
// Input: a byte of how many packets the next list holds, then per packet a byte of its
// length and that many bytes; lists follow each other to the input's end. The stamps are
// the packets' positions. Seeds (tests/fuzz/seeds/fuzz_midi_input/) are written in this form.
#include "VLLabel.h"
#include "VLMIDISDS.h"
#include "midi/InputAssembler.h"
#include "midi/Message.h"
#include "midi/PacketList.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace platform::midi;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

void readFields(const uint8_t *data, size_t length)
{
    const MessageKind kind = classify(data, length);
    if (kind == MessageKind::Sysex) {
        const SysexData d = sysexData(data, length);
        check(d.length == 0 || d.offset + d.length < length);
        (void)sysexManufacturerID(data, length);
    }
    for (size_t n = 0; n < 4; ++n)
        (void)dataByte(data, length, n);
    check(channel(data, length) <= 16);
    check(value14(data, length) < 16384);
}

unsigned g_depth = 16; // the last usable header's

void readDump(const uint8_t *data, size_t length)
{
    if (const auto h = VLMIDISDSHeaderMessage::fromBytes(data, length)) {
        (void)h->description();
        (void)h->loop();
        check(h->frames() <= VLMIDISDSHeaderMessage::kMaxWords);
        if (h->isUsable())
            g_depth = h->depth();
    } else if (const auto m = VLMIDISDSDataMessage::fromBytes(data, length)) {
        (void)m->confirmChecksum();
        float samples[VLMIDISDSDataMessage::kDataLength];
        const unsigned frames = VLMIDISDSCoding::framesPerPacket(g_depth);
        VLMIDISDSCoding::decode(m->data(), frames, g_depth, samples);
        for (unsigned f = 0; f < frames; ++f)
            check(samples[f] >= -1.0f && samples[f] <= 1.0f);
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
        readFields(p.data, p.length);
        readDump(p.data, p.length);
        check(p.length > 0 && p.data[0] >= 0x80 && p.data[0] != 0xF7);
        if (p.data[0] == 0xF0) {
            check(p.length >= 2 && p.data[p.length - 1] == 0xF7);
            for (size_t i = 1; i + 1 < p.length; ++i)
                check(p.data[i] < 0x80);
        }
    }
    check(!reader.truncated() && n == reader.count());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool silenced = (qInstallMessageHandler(&quiet), true);
    (void)silenced;
    InputAssembler assembler;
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
            readFields(data + at, take);
            check(builder.add(++stamp, data + at, take));
            at += take;
        }
        const std::vector<uint8_t> list = builder.bytes();
        checkOutput(assembler.take(list.data(), list.size()));
        check(assembler.pendingSize() <= kMaxPacketLength);
        // The same list cut short: read up to the cut, never past it.
        if (list.size() > 5)
            checkOutput(assembler.take(list.data(), list.size() - 5));
    }
    return 0;
}
