// The circular audio buffer: what a retrieve answers for times stored, not yet stored,
// overwritten or across a gap, and one writer racing one reader.
#include "VLAudioBuffer.h"
#include "VLCircularAudioBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Frame t of channel c holds the value c * 1e6 + t + 1 (never 0, which is silence).
float valueAt(uint32_t c, uint64_t t)
{
    return float(c) * 1e6f + float(t % 1000000) + 1.0f;
}

void store(VLCircularAudioBuffer &ring, uint64_t time, uint32_t frames, uint32_t channels = 2)
{
    std::vector<std::vector<float>> data(channels, std::vector<float>(frames));
    std::vector<const float *> pointers;
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t k = 0; k < frames; ++k)
            data[c][k] = valueAt(c, time + k);
        pointers.push_back(data[c].data());
    }
    ASSERT_TRUE(ring.storeBuffer(pointers.data(), channels, frames, time));
}

// Retrieves and answers, per frame of channel 0, whether it held the stored value (1), was
// silent (0) or held anything else (stale or torn: 2), as a string.
std::string retrieve(VLCircularAudioBuffer &ring, uint64_t time, uint32_t frames, bool *complete = nullptr)
{
    std::vector<std::vector<float>> data(2, std::vector<float>(frames, -1.0f));
    std::vector<float *> pointers{data[0].data(), data[1].data()};
    const bool ok = ring.retrieveBuffer(pointers.data(), 2, frames, time);
    if (complete)
        *complete = ok;
    std::string out;
    for (uint32_t k = 0; k < frames; ++k) {
        const bool stored = data[0][k] == valueAt(0, time + k) && data[1][k] == valueAt(1, time + k);
        out += stored ? '1' : (data[0][k] == 0.0f && data[1][k] == 0.0f) ? '0' : '2';
    }
    return out;
}

TEST(VLCircularAudioBufferTest, RetrievesOnlyWhatIsStoredNow)
{
    // Capacity 8; each case stores its buffers into a fresh ring, then retrieves 4 frames.
    const struct {
        const char *what;
        std::vector<std::pair<uint64_t, uint32_t>> stores;   // time, frames
        uint64_t at;
        std::string expected;
        uint64_t misses;
    } cases[] = {
        {"nothing stored", {}, 0, "0000", 4},
        {"inside", {{100, 4}, {104, 4}}, 102, "1111", 0},
        {"before the first store", {{100, 4}}, 98, "0011", 2},
        {"past the newest", {{100, 4}}, 102, "1100", 2},
        {"overwritten a lap ago", {{100, 4}, {104, 4}, {108, 4}}, 100, "0000", 4},
        {"partly overwritten", {{100, 4}, {104, 4}, {108, 4}}, 102, "0011", 2},
        {"a gap drops the old window", {{100, 4}, {200, 4}}, 100, "0000", 4},
        {"after a gap", {{100, 4}, {200, 4}}, 198, "0011", 2},
        {"a step back", {{100, 4}, {96, 4}}, 98, "1100", 2},
        {"longer than the ring keeps its end", {{100, 12}}, 104, "1111", 0},
        {"... not its start", {{100, 12}}, 100, "0000", 4},
    };
    for (const auto &c : cases) {
        VLCircularAudioBuffer ring(2, 8);
        for (const auto &[time, frames] : c.stores)
            store(ring, time, frames);
        bool complete = false;
        EXPECT_EQ(retrieve(ring, c.at, 4, &complete), c.expected) << c.what;
        EXPECT_EQ(complete, c.misses == 0) << c.what;
        EXPECT_EQ(ring.misses(), c.misses) << c.what;
    }
}

TEST(VLCircularAudioBufferTest, ChannelsAndTimesAtTheEdges)
{
    VLCircularAudioBuffer ring(1, 16);
    EXPECT_FALSE(ring.hasStored());
    store(ring, 40, 4, 3);   // a channel more than the ring keeps: dropped
    EXPECT_TRUE(ring.hasStored());
    EXPECT_EQ(ring.firstStoreTime(), 40u);
    store(ring, 44, 4, 3);
    EXPECT_EQ(ring.firstStoreTime(), 40u);
    EXPECT_EQ(ring.latestStoreTime(), 44u);
    // Channel 1 asked of a one-channel ring is silence; channel 0 is what was stored.
    std::vector<float> a(8, -1.0f), b(8, -1.0f);
    float *pointers[] = {a.data(), b.data()};
    EXPECT_TRUE(ring.retrieveBuffer(pointers, 2, 8, 40));
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(a[k], valueAt(0, 40 + k));
        EXPECT_EQ(b[k], 0.0f);
    }
    // Times near the end of the 64-bit range neither wrap nor crash.
    const float one = 1.0f;
    const float *src[] = {&one};
    EXPECT_FALSE(ring.storeBuffer(src, 1, 1, UINT64_MAX));
    EXPECT_EQ(retrieve(ring, UINT64_MAX - 2, 2), "00");

    ring.reset();
    EXPECT_FALSE(ring.hasStored());
    EXPECT_EQ(retrieve(ring, 40, 4), "0000");
    EXPECT_FALSE(VLCircularAudioBuffer::create(0, 16));
    EXPECT_FALSE(VLCircularAudioBuffer::create(2, 0));
    EXPECT_FALSE(VLCircularAudioBuffer::create(64, 1u << 30));
}

TEST(VLCircularAudioBufferTest, WorksWithNativeBuffers)
{
    auto ring = VLCircularAudioBuffer::create(2, 64);
    ASSERT_TRUE(ring);
    auto in = VLNativeAudioBuffer::createWithChannels(2, 16);
    ASSERT_TRUE(in);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 16; ++k)
            in->channel(c)[k] = valueAt(c, 1000 + k);
    ASSERT_TRUE(ring->storeBuffer(*in, 1000));
    auto out = VLNativeAudioBuffer::createWithChannels(2, 16);
    ASSERT_TRUE(ring->retrieveBuffer(*out, 1000));
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_EQ(out->channel(1)[k], valueAt(1, 1000 + k));
}

// One thread stores consecutive buffers, another retrieves at a lag that wanders across
// the window's edges: whatever it gets is the stored value or silence, never a stale or
// torn frame, and every silent frame is counted.
TEST(VLCircularAudioBufferThreadsTest, ReaderNeverSeesStaleFrames)
{
    constexpr uint32_t kFrames = 32;
    VLCircularAudioBuffer ring(2, 8 * kFrames);
    std::atomic<uint64_t> written{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<float> a(kFrames), b(kFrames);
        const float *pointers[] = {a.data(), b.data()};
        for (uint64_t time = 0; time < 20000 * kFrames; time += kFrames) {
            for (uint32_t k = 0; k < kFrames; ++k) {
                a[k] = valueAt(0, time + k);
                b[k] = valueAt(1, time + k);
            }
            ring.storeBuffer(pointers, 2, kFrames, time);
            written.store(time + kFrames, std::memory_order_release);
        }
        done.store(true);
    });
    uint64_t silent = 0;
    uint64_t bad = 0;
    uint64_t round = 0;
    while (!done.load()) {
        const uint64_t end = written.load(std::memory_order_acquire);
        // Lags from "not yet stored" to "overwritten a lap ago".
        const uint64_t lag = (round++ * 37) % (10 * kFrames);
        const uint64_t at = end + 2 * kFrames > lag ? end + 2 * kFrames - lag : 0;
        for (char c : retrieve(ring, at, kFrames)) {
            silent += c == '0';
            bad += c == '2';
        }
    }
    writer.join();
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(ring.misses(), silent);
}

} // namespace
