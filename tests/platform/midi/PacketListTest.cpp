/*
 * Checks the packet-list builder, the reader and the host clock against independent counterparts,
 * so that a mistake shared by builder and reader would still show. The sample in kPackets goes
 * through the builder and is compared byte for byte with what makeList writes. The reader then
 * walks makeList's output, first whole, then cut at each byte, then with an altered packet count.
 * The last test places hostTime() between two readings of the standard clock.
 */
#include "MIDITestSupport.h"
#include "midi/PacketList.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace platform::midi;
using namespace miditest;

namespace {

// Reads until next() returns false and copies each payload out, so the result does not depend on
// the reader or the list. Truncation is asked only after the loop, because it tells why the
// reading stopped.
std::vector<TimedBytes> walk(const Bytes &list, bool *truncated = nullptr)
{
    std::vector<TimedBytes> out;
    PacketListReader reader(list.data(), list.size());
    Packet p;
    while (reader.next(p))
        out.push_back({p.timeStamp, Bytes(p.data, p.data + p.length)});
    if (truncated)
        *truncated = reader.truncated();
    return out;
}

// Lengths 1 and 2 put the later stamps at odd offsets; the stamps use every byte.
const std::vector<TimedBytes> kPackets = {
    {0x0123456789ABCDEFull, {0xF8}},
    {0xFFFFFFFFFFFFFFFFull, {0x90, 0x3C}},
    {0, {}},
    {0x8000000000000001ull, {0xF0, 0x41, 0x10, 0x42, 0xF7}},
    {7, {0xC0, 0x05}},
};

} // namespace

TEST(MIDIPacketList, BuilderWritesTheLayoutByteForByte)
{
    PacketListBuilder builder;
    for (const TimedBytes &p : kPackets)
        ASSERT_TRUE(builder.add(p.stamp, p.bytes.data(), p.bytes.size()));
    EXPECT_EQ(builder.count(), kPackets.size());
    EXPECT_EQ(builder.bytes(), makeList(kPackets));
    // take() has to hand over the complete list and leave a builder that counts 0 packets and
    // holds what makeList writes for none.
    EXPECT_EQ(readList(builder.take()), kPackets);
    EXPECT_EQ(builder.count(), 0u);
    EXPECT_EQ(builder.bytes(), makeList(std::vector<TimedBytes>{}));
}

TEST(MIDIPacketList, PacketLengthsAtTheLimit)
{
    const Bytes longest(kMaxPacketLength, 0x11);
    PacketListBuilder builder;
    EXPECT_TRUE(builder.add(1, longest.data(), longest.size()));
    const Bytes tooLong(kMaxPacketLength + 1, 0x22);
    // A refused packet must leave no trace: the list read afterwards holds just the packet with
    // stamp 1.
    EXPECT_FALSE(builder.add(2, tooLong.data(), tooLong.size()));
    const std::vector<TimedBytes> read = readList(builder.bytes());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].bytes, longest);
}

TEST(MIDIPacketList, ReaderGivesWhatTheTestsOwnWriterWrote)
{
    const Bytes list = makeList(kPackets);
    bool truncated = true;
    EXPECT_EQ(walk(list, &truncated), kPackets);
    EXPECT_FALSE(truncated);
}

// Every prefix of a list: the packets that fit whole, never a byte past the end (ASan).
TEST(MIDIPacketList, ListCutAtEveryByte)
{
    const Bytes list = makeList(kPackets);
    std::vector<size_t> ends; // where each packet ends
    size_t at = kPacketListHeaderSize;
    for (const TimedBytes &p : kPackets)
        ends.push_back(at += kPacketHeaderSize + p.bytes.size());
    // The cut stops short of the full size, so the last packet is incomplete in each round and
    // truncated must be true even when no packet fits.
    for (size_t cut = 0; cut < list.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Bytes prefix(list.begin(), list.begin() + long(cut));
        bool truncated = false;
        const std::vector<TimedBytes> got = walk(prefix, &truncated);
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut)
            ++whole;
        EXPECT_TRUE(truncated);
        EXPECT_EQ(got, std::vector<TimedBytes>(kPackets.begin(), kPackets.begin() + long(whole)));
    }
}

TEST(MIDIPacketList, CountDecidesHowManyPacketsAreRead)
{
    struct Case {
        uint32_t count;
        size_t expected;
        bool truncated;
    };
    // A count below the five packets present ends the reading early without truncation. A count
    // above it, 6 or 0xFFFFFFFF, gives the five packets and then reports truncation.
    for (const Case &c : {Case{0, 0, false}, Case{2, 2, false}, Case{6, 5, true}, Case{0xFFFFFFFF, 5, true}}) {
        SCOPED_TRACE(c.count);
        Bytes list = makeList(kPackets);
        std::memcpy(list.data(), &c.count, 4);
        bool truncated = false;
        EXPECT_EQ(walk(list, &truncated).size(), c.expected);
        EXPECT_EQ(truncated, c.truncated);
    }
    // No buffer at all counts as truncated, unlike the complete list above whose count is 0.
    PacketListReader none(nullptr, 0);
    Packet p;
    EXPECT_FALSE(none.next(p));
    EXPECT_TRUE(none.truncated());
}

// steady_clock is CLOCK_MONOTONIC in libstdc++: an independent reading of the same clock.
TEST(MIDIPacketList, HostTimeIsMonotonicNanoseconds)
{
    const auto ns = [] {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    };
    const uint64_t before = ns();
    const HostTime ours = hostTime();
    const uint64_t after = ns();
    // Equality is allowed because the clock may not advance between two readings.
    EXPECT_LE(before, ours);
    EXPECT_LE(ours, after);
}
