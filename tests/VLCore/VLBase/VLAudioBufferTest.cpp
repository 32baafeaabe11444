#include "VLAudioBuffer.h"
#include "VLAudioStreamDescription.h"
#include "VLError.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

namespace {

// Channel c, frame f holds (c + 1) × (f + 1) × sign, sign alternating with f.
std::shared_ptr<VLNativeAudioBuffer> rampBuffer(uint32_t channels, uint32_t frames)
{
    auto b = VLNativeAudioBuffer::createWithChannels(channels, frames);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t f = 0; f < frames; ++f)
            b->setSampleValue(float((c + 1) * (f + 1)) * (f % 2 ? -1.0f : 1.0f) / 1000.0f, f, c);
    return b;
}

TEST(AudioBufferTest, CreationGivesAlignedZeroedChannels)
{
    VLError error;
    auto b = VLNativeAudioBuffer::createWithNumberOfBuffers(3, 122880, &error);
    ASSERT_TRUE(b) << error.description().toStdString();
    EXPECT_EQ(b->count(), 3u);
    EXPECT_EQ(b->capacity(), 30720u);
    EXPECT_EQ(b->frames(), 30720u);
    EXPECT_EQ(b->range(), (VLSampleRange{0, 0}));
    EXPECT_TRUE(b->ownsStorage());
    EXPECT_EQ(b->enabledChannelCount(), 3u);
    for (uint32_t c = 0; c < 3; ++c) {
        ASSERT_NE(b->channel(c), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->channel(c)) % 64, 0u);
        EXPECT_EQ(b->channel(c), b->channels()[c]);
        EXPECT_EQ(b->bufferAtIndex(c), b->channel(c));
        EXPECT_EQ(b->peak(c), 0.0f);
    }
    // Channels do not overlap: writing the last frame of one leaves the next alone.
    b->setSampleValue(1.0f, 30719, 0);
    EXPECT_EQ(b->sampleValueAtIndex(0, 1), 0.0f);
    EXPECT_EQ(b->channel(3), nullptr);

    // An empty buffer (the render buffer starts with no frames) still has channels.
    auto empty = VLNativeAudioBuffer::createWithChannels(2, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->frames(), 0u);
    EXPECT_NE(empty->channel(1), nullptr);
    EXPECT_EQ(empty->peak(), 0.0f);

    EXPECT_FALSE(VLNativeAudioBuffer::createWithChannels(100000, 16, &error));
    EXPECT_EQ(error.code(), VLAudioErrorInvalidArgument);
}

TEST(AudioBufferTest, MeasuresCoverValidFramesOfEnabledChannels)
{
    auto b = rampBuffer(3, 100);
    ASSERT_TRUE(b->setFrames(10));   // frames 10 ..< 100 no longer count
    // Peak: channel 2, frame 9 → 3 × 10 / 1000.
    EXPECT_FLOAT_EQ(b->peak(), 0.030f);
    EXPECT_FLOAT_EQ(b->peak(0), 0.010f);
    // Energy: sum over enabled channels of Σ ((c+1)(f+1)/1000)², f < 10.
    double sumSquares = 0;
    for (int f = 1; f <= 10; ++f)
        sumSquares += double(f * f);
    const double unit = sumSquares / 1e6;   // Σ (f/1000)² = 385e-6
    EXPECT_NEAR(b->energy(), unit * (1 + 4 + 9), 1e-9);
    EXPECT_NEAR(b->energy(1), unit * 4, 1e-9);

    b->setChannelEnabled(2, false);
    EXPECT_FALSE(b->isChannelEnabled(2));
    EXPECT_FLOAT_EQ(b->peak(), 0.020f);
    EXPECT_NEAR(b->energy(), unit * (1 + 4), 1e-9);
    b->setAllChannelsEnabled(false);
    EXPECT_EQ(b->peak(), 0.0f);
    EXPECT_EQ(b->energy(), 0.0);
    // The range is bookkeeping only: it never selects frames.
    b->setAllChannelsEnabled(true);
    b->setRange({50, 5});
    EXPECT_FLOAT_EQ(b->peak(), 0.030f);
}

// A NaN anywhere in the valid frames is no silence: "peak below a threshold" must fail.
TEST(AudioBufferTest, ANaNPeakIsNeverBelowAThreshold)
{
    struct Row {
        const char *name;
        uint32_t channel, frame;
    };
    for (const Row &r : {Row{"first frame", 0, 0}, Row{"last frame, second channel", 1, 9}, Row{"mid", 0, 4}}) {
        SCOPED_TRACE(r.name);
        auto b = VLNativeAudioBuffer::createWithChannels(2, 10);
        ASSERT_TRUE(b);
        b->clear();
        b->setSampleValue(1e-7f, 2, 0);
        b->setSampleValue(std::nanf(""), r.frame, r.channel);
        EXPECT_FALSE(b->peak() < 1e-5f) << b->peak();
        EXPECT_FALSE(b->peak(r.channel) < 1e-5f);
        EXPECT_EQ(b->peak(1 - r.channel), r.channel == 1 ? 1e-7f : 0.0f);
    }
}

TEST(AudioBufferTest, ScaleAndReverseTouchOnlyValidFrames)
{
    auto b = rampBuffer(2, 8);
    auto original = b->copy();
    ASSERT_TRUE(original);
    ASSERT_TRUE(b->setFrames(5));
    b->scale(2.0f);
    b->reverse();
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t f = 0; f < 5; ++f)
            EXPECT_EQ(b->channel(c)[f], 2.0f * original->channel(c)[4 - f]) << c << "," << f;
        for (uint32_t f = 5; f < 8; ++f)
            EXPECT_EQ(b->channel(c)[f], original->channel(c)[f]) << c << "," << f;
    }
    // Reading past the valid frames answers 0 even where storage holds samples.
    EXPECT_EQ(b->sampleValueAtIndex(6, 0), 0.0f);
    EXPECT_EQ(b->sampleValueAtIndex(0, 2), 0.0f);
    b->setSampleValue(5.0f, 6, 0);   // ignored
    EXPECT_EQ(b->channel(0)[6], original->channel(0)[6]);

    b->clearChannel(1);
    EXPECT_EQ(b->peak(1), 0.0f);
    EXPECT_NE(b->peak(0), 0.0f);
    EXPECT_EQ(b->channel(1)[7], original->channel(1)[7]);
    b->clear();
    EXPECT_EQ(b->peak(), 0.0f);
}

TEST(AudioBufferTest, WrapperNeverFreesTheCallersArrays)
{
    // Stack arrays: the address sanitizer reports any attempt to free them.
    float left[16], right[16];
    std::iota(left, left + 16, 0.0f);
    std::iota(right, right + 16, 100.0f);
    float *list[2] = {left, right};
    {
        auto w = VLNativeAudioBuffer::createWithBufferList(list, 2, 16);
        ASSERT_TRUE(w);
        EXPECT_FALSE(w->ownsStorage());
        EXPECT_EQ(w->channel(0), left);
        EXPECT_EQ(w->channel(1), right);
        w->clear();   // writes through to the caller's memory
        w->setSampleValue(7.0f, 3, 1);
        EXPECT_EQ(w->peak(), 7.0f);
        ASSERT_TRUE(w->setFrames(4));
        VLError error;
        EXPECT_FALSE(w->setFrames(17, &error));   // cannot grow into memory it does not own
        EXPECT_EQ(error.code(), VLAudioErrorBufferTooSmall);
        EXPECT_EQ(w->frames(), 4u);
        EXPECT_EQ(w->channel(0), left);
    }
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(right[3], 7.0f);
    left[15] = 1.0f;   // still ours and alive
    EXPECT_EQ(left[15], 1.0f);
}

TEST(AudioBufferTest, CopyFramesBetweenChannelsAndBuffers)
{
    auto source = rampBuffer(2, 20);
    auto dest = VLNativeAudioBuffer::createWithChannels(2, 10);
    VLError error;
    ASSERT_TRUE(dest->copyFrames({5, 4}, 1, *source, 3, 0, &error));
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(dest->channel(0)[3 + i], source->channel(1)[5 + i]);
    EXPECT_EQ(dest->channel(0)[2], 0.0f);
    EXPECT_EQ(dest->channel(0)[7], 0.0f);

    struct Bad {
        VLSampleRange range;
        uint32_t sourceChannel, position, channel;
        int code;
    };
    const Bad bad[] = {
        {{18, 3}, 0, 0, 0, VLAudioErrorBufferTooSmall},   // past the source's end
        {{0, 4}, 0, 7, 0, VLAudioErrorBufferTooSmall},    // past the destination's end
        {{0, 1}, 2, 0, 0, VLAudioErrorInvalidArgument},   // no such source channel
        {{0, 1}, 0, 0, 2, VLAudioErrorInvalidArgument},   // no such destination channel
        {{UINT32_MAX, 2}, 0, 0, 0, VLAudioErrorBufferTooSmall},   // wraps in 32 bits
    };
    for (const Bad &b : bad) {
        auto before = dest->copy();
        EXPECT_FALSE(dest->copyFrames(b.range, b.sourceChannel, *source, b.position, b.channel, &error));
        EXPECT_EQ(error.code(), b.code);
        EXPECT_EQ(std::memcmp(before->channel(0), dest->channel(0), 40), 0);
    }

    // Overlapping copy inside one channel.
    auto self = rampBuffer(1, 10);
    auto expected = self->copy();
    ASSERT_TRUE(self->copyFrames({0, 8}, 0, *self, 2, 0));
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(self->channel(0)[2 + i], expected->channel(0)[i]);

    // Every channel at once needs equal channel counts.
    auto mono = VLNativeAudioBuffer::createWithChannels(1, 10);
    EXPECT_FALSE(dest->copyFrames({0, 1}, *mono, 0, &error));
    ASSERT_TRUE(dest->copyFrames({0, 10}, *source, 0, &error));
    EXPECT_EQ(dest->channel(1)[9], source->channel(1)[9]);
}

TEST(AudioBufferTest, AppendGrowsAndKeepsEarlierFrames)
{
    auto slice = rampBuffer(2, 128);
    auto collected = VLNativeAudioBuffer::createWithChannels(2, 0);
    collected->destroy();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(collected->appendFrames({uint32_t(i * 5), 100}, *slice));
    EXPECT_EQ(collected->frames(), 500u);
    EXPECT_GE(collected->capacity(), 500u);
    for (int i = 0; i < 5; ++i)
        for (uint32_t f = 0; f < 100; f += 33)
            ASSERT_EQ(collected->sampleValueAtIndex(uint32_t(i * 100) + f, 1), slice->channel(1)[uint32_t(i * 5) + f]);
    // Appending a buffer to itself across a growth.
    ASSERT_TRUE(collected->setFrames(collected->capacity()));
    const float first = collected->channel(0)[0];
    ASSERT_TRUE(collected->appendFrames({0, 1}, *collected));
    EXPECT_EQ(collected->channel(0)[collected->frames() - 1], first);

    VLError error;
    EXPECT_FALSE(collected->appendFrames({120, 10}, *slice, &error));
    EXPECT_EQ(error.code(), VLAudioErrorBufferTooSmall);

    // setFrames past the capacity grows an owning buffer and keeps the frames.
    auto b = rampBuffer(1, 4);
    const float third = b->channel(0)[3];
    ASSERT_TRUE(b->setFrames(1000));
    EXPECT_EQ(b->channel(0)[3], third);
    EXPECT_EQ(b->channel(0)[999], 0.0f);
}

TEST(AudioBufferTest, RangeBookkeepingAndCopies)
{
    auto b = VLNativeAudioBuffer::createWithChannels(2, 45056);
    b->setSampleValue(0.5f, 0, 0);
    b->incrementRangeLength();
    b->incrementRangeLength(9);
    EXPECT_EQ(b->range(), (VLSampleRange{0, 10}));
    b->setChannelEnabled(1, false);
    auto c = b->copy();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->range(), b->range());
    EXPECT_EQ(c->frames(), b->frames());
    EXPECT_FALSE(c->isChannelEnabled(1));
    EXPECT_NE(c->channel(0), b->channel(0));
    c->setSampleValue(0.25f, 0, 0);
    EXPECT_EQ(b->sampleValueAtIndex(0, 0), 0.5f);
    b->resetRange();
    EXPECT_EQ(b->range(), (VLSampleRange{0, 0}));
    b->destroy();
    EXPECT_EQ(b->frames(), 0u);
    EXPECT_EQ(b->capacity(), 45056u);
}

TEST(AudioBufferTest, RawByteBuffers)
{
    VLError error;
    auto b = VLAudioBuffer::createWithNumberOfBuffers(2, 6, &error);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->count(), 2u);
    EXPECT_EQ(b->length(), 6u);
    EXPECT_EQ(b->list()[1], b->bufferAtIndex(1));
    EXPECT_EQ(b->bufferAtIndex(2), nullptr);
    std::memset(b->bufferAtIndex(0), 0xAB, 6);
    ASSERT_TRUE(b->setLength(4));
    ASSERT_TRUE(b->setLength(100));   // grows: the first 4 bytes stay, the rest reads 0
    EXPECT_EQ(b->bufferAtIndex(0)[3], 0xAB);
    EXPECT_EQ(b->bufferAtIndex(0)[4], 0);
    EXPECT_EQ(b->bufferAtIndex(0)[99], 0);
    EXPECT_EQ(b->list()[0], b->bufferAtIndex(0));
    b->clear();
    EXPECT_EQ(b->bufferAtIndex(0)[0], 0);

    auto empty = VLAudioBuffer::createWithNumberOfBuffers(3, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length(), 0u);
    EXPECT_NE(empty->bufferAtIndex(2), nullptr);

    // Room reserved ahead keeps the bytes within the length and moves nothing later;
    // bytes the length reaches afterwards still read 0, whatever the memory held.
    ASSERT_TRUE(b->setLength(8));
    std::memset(b->bufferAtIndex(1), 0xCD, 8);
    ASSERT_TRUE(b->reserve(1 << 16));
    EXPECT_EQ(b->length(), 8u);
    EXPECT_EQ(b->capacity(), size_t(1) << 16);
    EXPECT_EQ(b->bufferAtIndex(1)[7], 0xCD);
    const uint8_t *storage = b->bufferAtIndex(1);
    std::memset(b->bufferAtIndex(1) + 8, 0xEE, 100); // what uncleared memory may hold
    ASSERT_TRUE(b->setLength(1 << 16));
    EXPECT_EQ(b->bufferAtIndex(1), storage);
    EXPECT_EQ(b->bufferAtIndex(1)[8], 0);
    EXPECT_EQ(b->bufferAtIndex(1)[107], 0);
    ASSERT_TRUE(b->reserve(16)); // never shrinks
    EXPECT_EQ(b->capacity(), size_t(1) << 16);
}

// A buffer made with room only: no valid frames, the room usable at once without moving.
TEST(AudioBufferTest, RoomWithoutFrames)
{
    auto b = VLNativeAudioBuffer::createWithCapacity(3, 5000);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->count(), 3u);
    EXPECT_EQ(b->frames(), 0u);
    EXPECT_EQ(b->capacity(), 5000u);
    const float *first = b->channel(0);
    ASSERT_TRUE(b->setFrames(5000));
    EXPECT_EQ(b->channel(0), first);
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->channel(c)) % 64, 0u);
        b->channel(c)[4999] = float(c);
    }
    EXPECT_EQ(b->sampleValueAtIndex(4999, 2), 2.0f);
}

} // namespace
