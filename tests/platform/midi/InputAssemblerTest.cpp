/*
 * Checks how MIDI bytes that arrive in packet lists become whole messages, above all
 * system-exclusive ones that are spread over packets or lists, interrupted, too long or truncated.
 * Tests build lists with makeList, pass them in order to one assembler's take(), and read the
 * answers back with readList. The assembler carries an unfinished message from one take() to the
 * next, so the order of the lists is part of the input and each case starts with a fresh
 * assembler. Where input is dropped, a WarningCatcher counts what was logged.
 */
#include "MIDITestSupport.h"
#include "midi/InputAssembler.h"

#include <gtest/gtest.h>

using namespace platform::midi;
using namespace miditest;

namespace {

using Lists = std::vector<std::vector<Bytes>>; // packet lists, each of packets

// Feeds the lists in order; answers, per list, the messages given.
std::vector<std::vector<Bytes>> feed(InputAssembler &assembler, const Lists &lists)
{
    std::vector<std::vector<Bytes>> out;
    for (const std::vector<Bytes> &packets : lists) {
        const Bytes list = makeList(packets);
        std::vector<Bytes> messages;
        // Stamps are left out here; tests that need them call readList themselves. The bytes are
        // copied, so they outlive the buffer that take() answered with.
        for (const TimedBytes &m : readList(assembler.take(list.data(), list.size())))
            messages.push_back(m.bytes);
        // Pushed even when empty, so that entry n answers list n. A sysex split over three lists
        // gives {}, {}, {whole}, which shows that it came with its F7 and not earlier.
        out.push_back(messages);
    }
    return out;
}

// The total is dataBytes + 2: sysex(3) is F0 11 11 11 F7. The fill must stay below 0x80, or its
// bytes would be status bytes instead of data.
Bytes sysex(size_t dataBytes, uint8_t fill = 0x11)
{
    Bytes b(dataBytes + 2, fill);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}

// Both notes must stay defined above kCases, whose rows copy them during static initialization;
// within one source file that runs in order of definition.
const Bytes kNoteOn = {0x90, 0x3C, 0x64};
const Bytes kNoteOff = {0x80, 0x3C, 0x00};

struct Case {
    const char *name;
    Lists in;
    // One entry for each list of `in`, empty where the list completes nothing.
    std::vector<std::vector<Bytes>> out;
    // An exact count: an unfinished sysex that is dropped costs one, stray data bytes or a stray
    // F7 cost none.
    int warnings;
    bool pendingAfter;
};

// Braces nest as lists, packets, bytes: {{{0xF0, 0x41}, {0x10}}} is one list of two packets. The
// rows fix what a byte inside a sysex does: below 0x80 it is added, F8 to FF goes out at once and
// leaves the sysex pending, and a note's status or a new F0 drops it with one warning. For F0 41
// then 10 90 3C 64, the 0x90 discards F0 41 10 and the note still arrives whole.
const std::vector<Case> kCases = {
    {"split over three lists",
     {{{0xF0, 0x41, 0x10}}, {{0x42, 0x12}}, {{0x40, 0xF7}}},
     {{}, {}, {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0xF7}}}, 0, false},
    {"split over three packets of one list",
     {{{0xF0, 0x41}, {0x10}, {0x42, 0xF7}}},
     {{{0xF0, 0x41, 0x10, 0x42, 0xF7}}}, 0, false},
    {"a note alone", {{kNoteOn}}, {{kNoteOn}}, 0, false},
    {"a sysex and a note-on in one list, both in order",
     {{{0xF0, 0x41, 0xF7}, kNoteOn}},
     {{{0xF0, 0x41, 0xF7}, kNoteOn}}, 0, false},
    {"a note-off before the completing packet",
     {{{0xF0, 0x41}}, {kNoteOff, {0x42, 0xF7}}},
     {{}, {kNoteOff}}, 1, false},
    {"a lost F7, then a note",
     {{{0xF0, 0x41, 0x10}}, {kNoteOn}, {kNoteOff}},
     {{}, {kNoteOn}, {kNoteOff}}, 1, false},
    {"a note's status inside a continuation packet",
     {{{0xF0, 0x41}, {0x10, 0x90, 0x3C, 0x64}}},
     {{kNoteOn}}, 1, false},
    {"a clock byte inside is a message, not a data byte",
     {{{0xF0, 0x41, 0xF8, 0x10, 0xF7}}},
     {{{0xF8}, {0xF0, 0x41, 0x10, 0xF7}}}, 0, false},
    {"every real-time byte inside",
     {{{0xF0, 0x01, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x02}}, {{0xF7}}},
     {{{0xF8}, {0xF9}, {0xFA}, {0xFB}, {0xFC}, {0xFD}, {0xFE}, {0xFF}}, {{0xF0, 0x01, 0x02, 0xF7}}}, 0, false},
    {"a clock list while one is pending is given",
     {{{0xF0, 0x01}}, {{0xF8}}, {{0x02, 0xF7}}},
     {{}, {{0xF8}}, {{0xF0, 0x01, 0x02, 0xF7}}}, 0, false},
    {"a new F0 drops the pending one",
     {{{0xF0, 0x01, 0x02}}, {{0xF0, 0x03, 0xF7}}},
     {{}, {{0xF0, 0x03, 0xF7}}}, 1, false},
    {"a message after the F7 in the same packet",
     {{{0xF0, 0x01, 0xF7, 0x80, 0x3C, 0x00}}},
     {{{0xF0, 0x01, 0xF7}, kNoteOff}}, 0, false},
    {"an empty sysex",
     {{{0xF0, 0xF7}}}, {{{0xF0, 0xF7}}}, 0, false},
    {"data bytes and an F7 with nothing pending are nothing",
     {{{0x3C, 0x64}, {0xF7}, {}}}, {{}}, 0, false},
    {"real-time bytes with nothing pending", {{{0xFE}, {0xF8}}}, {{{0xFE}, {0xF8}}}, 0, false},
    {"still pending at the list's end", {{{0xF0, 0x7E, 0x00}}}, {{}}, 0, true},
    {"a list of no packets", {{}}, {{}}, 0, false},
};

} // namespace

TEST(MIDIInputAssembler, Table)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        WarningCatcher warnings;
        InputAssembler assembler;
        EXPECT_EQ(feed(assembler, c.in), c.out);
        // The caught texts go into the failure message, so a wrong count shows what was logged.
        EXPECT_EQ(warnings.texts().size(), c.warnings) << warnings.texts().join(u'\n').toStdString();
        EXPECT_EQ(assembler.isPending(), c.pendingAfter);
    }
}

// A sysex is stamped with the time of its F0, every other message with its own packet's.
TEST(MIDIInputAssembler, Stamps)
{
    // The F0 comes at 100 and the F7 at 200 in another list, so the stamp has to survive between
    // take() calls. Output stamps need not rise: the F8 goes out first with 150, the sysex after
    // it with 100.
    InputAssembler assembler;
    const Bytes first = makeList(std::vector<TimedBytes>{{100, {0xF0, 0x01}}, {150, {0x02, 0xF8}}});
    EXPECT_EQ(readList(assembler.take(first.data(), first.size())), (std::vector<TimedBytes>{{150, {0xF8}}}));
    const Bytes second = makeList(std::vector<TimedBytes>{{200, {0xF7, 0x90, 0x3C, 0x64}}, {300, kNoteOff}});
    EXPECT_EQ(readList(assembler.take(second.data(), second.size())),
              (std::vector<TimedBytes>{{100, {0xF0, 0x01, 0x02, 0xF7}}, {200, kNoteOn}, {300, kNoteOff}}));
}

// The longest message a packet holds is 65,535 bytes, F0 and F7 included. A longer one is
// dropped up to its F7, logged once, and the messages around it still arrive.
TEST(MIDIInputAssembler, LongMessages)
{
    struct Size {
        size_t total;
        bool delivered;
    };
    for (const Size s : {Size{kMaxPacketLength, true}, Size{kMaxPacketLength + 1, false}, Size{70000, false},
                         Size{200000, false}}) {
        SCOPED_TRACE(s.total);
        // sysex() adds the F0 and F7 back, so the message is exactly s.total bytes long.
        const Bytes message = sysex(s.total - 2);
        // In pieces of 1,000 bytes, four packets a list; a note before and after it.
        Lists lists = {{kNoteOn}};
        for (size_t at = 0; at < message.size(); at += 1000) {
            // The first list already holds the note, so it takes three pieces and the later ones
            // up to four.
            if (lists.back().size() == 4)
                lists.push_back({});
            lists.back().push_back(Bytes(message.begin() + long(at),
                                         message.begin() + long(std::min(at + 1000, message.size()))));
        }
        lists.back().push_back(kNoteOff);
        // A short sysex afterwards shows that a dropped one leaves nothing behind that would spoil
        // the next.
        lists.push_back({{0xF0, 0x01, 0xF7}});
        WarningCatcher warnings;
        InputAssembler assembler;
        std::vector<Bytes> got;
        for (const std::vector<Bytes> &list : feed(assembler, lists))
            got.insert(got.end(), list.begin(), list.end());
        std::vector<Bytes> expected = {kNoteOn};
        if (s.delivered)
            expected.push_back(message);
        expected.push_back(kNoteOff);
        expected.push_back({0xF0, 0x01, 0xF7});
        EXPECT_EQ(got, expected);
        EXPECT_EQ(warnings.texts().size(), s.delivered ? 0 : 1);
        // value(0) gives an empty string when nothing was logged, so the check fails instead of
        // indexing past the end.
        if (!s.delivered)
            EXPECT_TRUE(warnings.texts().value(0).contains(QStringLiteral("65,535")));
        EXPECT_FALSE(assembler.isPending());
    }
}

// A status byte ends a message that outgrew a packet, as it ends any other.
TEST(MIDIInputAssembler, NoteEndsADroppedLongMessage)
{
    WarningCatcher warnings;
    InputAssembler assembler;
    // sysex() makes 65,537 bytes here; the cut keeps F0 and 65,534 data bytes, which just fit. The
    // 0x22 of the next list is the byte that goes over.
    const Bytes head = sysex(kMaxPacketLength); // a packet's worth with no F7; more follows
    const auto out = feed(assembler, {{Bytes(head.begin(), head.begin() + long(kMaxPacketLength))},
                                      {{0x22, 0x33}, kNoteOn},
                                      {{0x44, 0xF7}}});
    // The note is delivered without a second warning, and 44 F7 then finds nothing pending and
    // gives nothing.
    EXPECT_EQ(out, (std::vector<std::vector<Bytes>>{{}, {kNoteOn}, {}}));
    EXPECT_EQ(warnings.texts().size(), 1);
}

// A message with real-time bytes inside, cut into two and into three packets at every pair
// of places, in one list and in lists of their own: always the same messages.
TEST(MIDIInputAssembler, PacketsCutAtEveryByte)
{
    const Bytes stream = {0xF0, 0x43, 0x12, 0xF8, 0x00, 0x7F, 0xFE, 0x01, 0xF7};
    const std::vector<Bytes> expected = {{0xF8}, {0xFE}, {0xF0, 0x43, 0x12, 0x00, 0x7F, 0x01, 0xF7}, kNoteOn};
    for (size_t a = 1; a < stream.size(); ++a) {
        // Starting b at a gives two packets when they are equal and three otherwise. Nine bytes
        // make 8 + 28 = 36 pairs, each tried in both list layouts.
        for (size_t b = a; b < stream.size(); ++b) {
            SCOPED_TRACE(testing::Message() << "cut at " << a << " and " << b);
            std::vector<Bytes> packets = {Bytes(stream.begin(), stream.begin() + long(a))};
            if (b > a)
                packets.push_back(Bytes(stream.begin() + long(a), stream.begin() + long(b)));
            packets.push_back(Bytes(stream.begin() + long(b), stream.end()));
            packets.push_back(kNoteOn);
            for (const bool oneList : {true, false}) {
                Lists lists;
                if (oneList)
                    lists.push_back(packets);
                else
                    for (const Bytes &p : packets)
                        lists.push_back({p});
                InputAssembler assembler;
                std::vector<Bytes> got;
                // Flattened because the grouping by list differs between the two layouts, while
                // the order of messages must not.
                for (const std::vector<Bytes> &list : feed(assembler, lists))
                    got.insert(got.end(), list.begin(), list.end());
                EXPECT_EQ(got, expected);
            }
        }
    }
}

// A list that ends inside a packet gives what came before the fault, logged.
TEST(MIDIInputAssembler, TruncatedList)
{
    const Bytes list = makeList(std::vector<Bytes>{kNoteOn, kNoteOff});
    for (size_t cut = 0; cut < list.size(); ++cut) {
        SCOPED_TRACE(cut);
        WarningCatcher warnings;
        InputAssembler assembler;
        const std::vector<TimedBytes> got = readList(assembler.take(list.data(), cut));
        // The count takes 4 bytes, the first packet's stamp and length 10 and its note 3, so that
        // packet is whole from 17 bytes on. The full list has 30 and cut stops at 29, so the
        // second note never completes.
        EXPECT_EQ(got.size(), cut >= 4 + 10 + 3 ? 1u : 0u);
        // Holds for a cut of 0 too: no bytes at all is a fault, unlike a well-formed list that
        // counts no packets.
        EXPECT_EQ(warnings.texts().size(), 1);
    }
}
