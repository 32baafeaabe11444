/*
 * Checks the functions that read and change single MIDI messages given as a pointer and a size.
 * Tables of raw bytes are run through classify, the sysex readers and the channel and 14-bit
 * readers, and the setters are tried on small buffers that are then compared byte by byte. Much of
 * the input is short, empty or null: readers must then answer a fixed value, and setters must
 * answer false and leave the buffer as it was.
 */
#include "MIDITestSupport.h"
#include "midi/Message.h"

#include <gtest/gtest.h>

using namespace platform::midi;
using miditest::Bytes;

TEST(MIDIMessage, Classification)
{
    // For F0 7E messages the byte at index 3 picks the kind: 7C is a wait, 7F a success. An F0 7E
    // or F0 7F message that matches no sample dump kind is None, not Sysex, while a bare F0 still
    // counts as Sysex.
    struct Case {
        Bytes bytes;
        MessageKind kind;
    };
    const std::vector<Case> cases = {
        {{0x90, 0x3C, 0x00}, MessageKind::NoteOff}, // velocity 0
        {{0x9F, 0x3C, 0x64}, MessageKind::NoteOn},
        {{0x90, 0x3C}, MessageKind::NoteOff}, // no velocity byte reads as 0
        {{0x85, 0x3C, 0x40}, MessageKind::NoteOff},
        {{0xA0, 0x3C, 0x10}, MessageKind::Aftertouch},
        {{0xB3, 0x07, 0x64}, MessageKind::Controller},
        {{0xC0, 0x05}, MessageKind::ProgramChange},
        {{0xD0, 0x05}, MessageKind::ChannelPressure},
        {{0xE0, 0x00, 0x40}, MessageKind::PitchWheel},
        {{0xF2, 0x01, 0x02}, MessageKind::SongPosition},
        {{0xF3, 0x01}, MessageKind::SongSelect},
        {{0xF6}, MessageKind::TuneRequest},
        {{0xF8}, MessageKind::Clock},
        {{0xF9}, MessageKind::Tick},
        {{0xFA}, MessageKind::Start},
        {{0xFB}, MessageKind::Continue},
        {{0xFC}, MessageKind::Stop},
        {{0xFF}, MessageKind::Reset},
        {{0xF1, 0x00}, MessageKind::None},
        {{0xF4}, MessageKind::None},
        {{0xF5}, MessageKind::None},
        {{0xF7}, MessageKind::None},
        {{0xFD}, MessageKind::None},
        {{0xFE}, MessageKind::None},
        {{0x3C, 0x64}, MessageKind::None},
        {{}, MessageKind::None},
        {{0xF0, 0x41, 0x10, 0x42, 0xF7}, MessageKind::Sysex},
        {{0xF0}, MessageKind::Sysex},
        {{0xF0, 0x7E, 0x00, 0x01, 0xF7}, MessageKind::SampleDumpHeader},
        {{0xF0, 0x7E, 0x00, 0x02, 0xF7}, MessageKind::SampleDumpData},
        {{0xF0, 0x7E, 0x00, 0x7C, 0xF7}, MessageKind::SampleDumpWait},
        {{0xF0, 0x7E, 0x00, 0x7D, 0xF7}, MessageKind::SampleDumpCancel},
        {{0xF0, 0x7E, 0x00, 0x7E, 0xF7}, MessageKind::SampleDumpError},
        {{0xF0, 0x7E, 0x00, 0x7F, 0x05, 0xF7}, MessageKind::SampleDumpSuccess},
        {{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}, MessageKind::None}, // another universal message
        {{0xF0, 0x7E, 0x00}, MessageKind::None}, // too short for its sub-ID
        {{0xF0, 0x7E}, MessageKind::None},
        {{0xF0, 0x7F, 0x00, 0x01, 0xF7}, MessageKind::None},
        {{0xF0, 0x7F}, MessageKind::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(classify(c.bytes.data(), c.bytes.size()), c.kind);
    }
    EXPECT_EQ(classify(nullptr, 0), MessageKind::None);
}

TEST(MIDIMessage, SysexFields)
{
    // A zero after F0 announces a longer ID: F0 00 20 33 gives 128 * 0x20 + 0x33 = 4147 and data
    // from index 4. Otherwise the ID is one byte and data starts at index 2. The length leaves out
    // the F7, so F0 41 10 42 F7 has 5 - 2 - 1 = 2 data bytes.
    struct Case {
        Bytes bytes;
        uint16_t manufacturer;
        size_t offset;
        size_t length;
    };
    const std::vector<Case> cases = {
        {{0xF0, 0x00, 0x20, 0x33, 0x01, 0xF7}, 4147, 4, 1},
        {{0xF0, 0x41, 0x10, 0x42, 0xF7}, 0x41, 2, 2},
        {{0xF0, 0x41, 0xF7}, 0x41, 2, 0},
        // Shorter than their headers: nothing, never a length that wrapped below zero.
        {{0xF0, 0x00, 0x20, 0xF7}, 128 * 0x20 + 0xF7, 4, 0},
        {{0xF0, 0x00, 0x20}, 128 * 0x20, 4, 0},
        {{0xF0, 0x41}, 0, 2, 0},
        {{0xF0}, 0, 4, 0},
        {{}, 0, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(sysexManufacturerID(c.bytes.data(), c.bytes.size()), c.manufacturer);
        const SysexData d = sysexData(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(d.length, c.length);
        // With no data the offset may differ from the table's, so it is compared only when there
        // is something to read.
        if (d.length)
            EXPECT_EQ(d.offset, c.offset);
        // The data must end within the message. For an empty result the offset itself may lie past
        // the end, as with F0 alone, and the max() allows that.
        EXPECT_LE(d.offset + d.length, std::max<size_t>(c.bytes.size(), d.offset));
    }
}

TEST(MIDIMessage, FieldsPastTheEnd)
{
    Bytes two = {0x90, 0x3C};
    // The index counts from the status byte, so 2 is the third byte, which this message lacks.
    EXPECT_EQ(dataByte(two.data(), two.size(), 2), 0);
    EXPECT_FALSE(setDataByte(two.data(), two.size(), 2, 100));
    EXPECT_EQ(two, (Bytes{0x90, 0x3C}));
    Bytes three = {0x90, 0x3C, 0x40};
    // A value above 127 is clamped, not masked: 200 becomes 127, where masking would give 72.
    EXPECT_TRUE(setDataByte(three.data(), three.size(), 2, 200));
    EXPECT_EQ(three[2], 127);
    EXPECT_TRUE(setDataByte(three.data(), three.size(), 1, 127));
    EXPECT_EQ(three[1], 127);
    EXPECT_EQ(dataByte(nullptr, 5, 0), 0);
    EXPECT_FALSE(setDataByte(nullptr, 5, 0, 1));
}

TEST(MIDIMessage, ChannelsAndFourteenBitValues)
{
    // The channel is the low half of the status byte plus one, so 0x9F gives 16, and it is read
    // from system messages too: 0xF2 gives 3. Zero means there is no message. The 14-bit value
    // takes its low seven bits first: 3C 64 is 60 + 128 * 100 = 12860.
    struct Case {
        Bytes bytes;
        uint8_t channel;
        uint16_t value;
    };
    const std::vector<Case> cases = {
        {{0x90, 0x3C, 0x00}, 1, 60},
        {{0x9F, 0x3C, 0x64}, 16, 60 + 128 * 100},
        {{0xE0, 0x00, 0x40}, 1, 8192},
        {{0xE5, 0x7F, 0x7F}, 6, 16383},
        {{0xF2, 0x10, 0x01}, 3, 144}, // song position: beat 16 + 128
        {{0xE0, 0xFF, 0x80}, 1, 127}, // high bits are no part of a 14-bit value
        {{0xE0, 0x00}, 1, 0},
        {{}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(channel(c.bytes.data(), c.bytes.size()), c.channel);
        EXPECT_EQ(value14(c.bytes.data(), c.bytes.size()), c.value);
    }
    EXPECT_EQ(channel(nullptr, 3), 0);
    EXPECT_EQ(value14(nullptr, 3), 0);

    Bytes note = {0x90, 0x3C, 0x64};
    EXPECT_TRUE(setChannel(note.data(), note.size(), 10));
    EXPECT_EQ(note[0], 0x99);
    // Channels run from 1 to 16; a refused one must leave the 0x99 set above.
    for (const unsigned wrong : {0u, 17u, 255u})
        EXPECT_FALSE(setChannel(note.data(), note.size(), wrong));
    EXPECT_EQ(note[0], 0x99);
    EXPECT_FALSE(setChannel(note.data(), 0, 1));

    Bytes wheel = {0xE0, 0x00, 0x40};
    EXPECT_TRUE(setValue14(wheel.data(), wheel.size(), 16383));
    EXPECT_EQ(wheel, (Bytes{0xE0, 0x7F, 0x7F}));
    EXPECT_TRUE(setValue14(wheel.data(), wheel.size(), 0x4000 + 5)); // only 14 bits are written
    EXPECT_EQ(wheel, (Bytes{0xE0, 0x05, 0x00}));
    // Without a third byte nothing is written, not even the low half that would fit.
    Bytes shortWheel = {0xE0, 0x00};
    EXPECT_FALSE(setValue14(shortWheel.data(), shortWheel.size(), 1));
    EXPECT_EQ(shortWheel, (Bytes{0xE0, 0x00}));
}
