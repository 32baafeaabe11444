// The vector packing loops against the double-precision definition (packIntegersScalar),
// byte for byte, over values chosen to break a single-precision shortcut: the clamp
// edges, half-step ties at every width, infinities, NaN, denormals, 2^31 and above.
#include "VLAudioBuffer.h"
#include "VLAudioStreamDescription.h"
#include "VLConverter.h"
#include "VLProcessorFeatures.h"
#include "VLSamplePacking.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using VLSamplePacking::IntegerFormat;

// The samples for one width are built around its integer step, 2^(1 - bits): 1/32768 at 16 bits, a
// whole 1.0 at 1 bit. Repeated entries do no harm. From 26 bits up, 1.0f - step already rounds
// back to 1.0f, so the clamp edge simply appears more than once.
std::vector<float> edgeValues(uint32_t bits)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float step = std::ldexp(1.0f, 1 - int(bits)); // one integer step at this width
    std::vector<float> v = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            std::nextafter(1.0f, 2.0f),
                            std::nextafter(1.0f, 0.0f),
                            std::nextafter(-1.0f, -2.0f),
                            std::nextafter(-1.0f, 0.0f),
                            1.0f - step,
                            1.0f - step / 2,
                            -1.0f + step / 2,
                            2.0f,
                            -2.0f,
                            1e10f,
                            -1e10f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(),
                            inf,
                            -inf,
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::bit_cast<float>(0x7FA00000u), // signalling NaN
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min(),
                            std::bit_cast<float>(0x007FFFFFu),
                            step / 2,
                            -step / 2,
                            step * 1.5f,
                            -step * 1.5f,
                            step * 2.5f,
                            -step * 2.5f,
                            std::nextafter(step / 2, 1.0f),
                            std::nextafter(step / 2, 0.0f)};
    // Ties between neighbouring integers across the range, where the float holds them.
    for (int m = -8; m <= 8; ++m)
        v.push_back((float(m) + 0.5f) * step);
    // 0.0625 is a power of two, so x stays exact and the loop runs 32 times. At 16 bits 0.5f +
    // step / 2 is 16384.5 steps, a tie that must go to the even 16384. At 32 bits the float cannot
    // hold the half step and the sum is 0.5f again.
    for (float x = -1.0f; x < 1.0f; x += 0.0625f) {
        v.push_back(x + step / 2);
        v.push_back(std::nextafter(x, 2.0f));
    }
    // Seeding with the width gives the same samples on each run, so a failure can be repeated. The
    // range reaches 1.2 to put about a sixth of the samples beyond full scale, where they clamp.
    std::mt19937 gen(bits);
    std::uniform_real_distribution<float> uniform(-1.2f, 1.2f);
    for (int i = 0; i < 200; ++i)
        v.push_back(uniform(gen));
    // 34 listed values, 17 ties, 64 from the grid and 200 random ones make 315. The frame counts
    // in the tests are cut from this size, so adding a value shifts which remainders they reach.
    return v;
}

// Every format the packer takes: widths 1-32 in their own container size and in a wider
// one (12 bits in 2 bytes, 20 in 3, 24 in 4), both byte orders, signed and offset binary.
std::vector<IntegerFormat> formats()
{
    std::vector<IntegerFormat> list;
    // Widths up to 24 get two container sizes and 25 to 32 only the 4-byte one, since the upper
    // bound stops at 4. That is 24 * 2 + 8 = 56 pairs, and with two byte orders and two flips 224
    // formats.
    for (uint32_t bits = 1; bits <= 32; ++bits)
        for (uint32_t bytes = (bits + 7) / 8; bytes <= std::min<uint32_t>((bits + 7) / 8 + 1, 4); ++bytes)
            for (bool big : {false, true})
                for (uint32_t flip : {0u, 0x80000000u})
                    list.push_back({bits, bytes, big, flip});
    return list;
}

// Interleaves by running the scalar packer once per channel: channel c starts c samples in and
// steps over a whole frame. With two channels of 3 bytes, channel 1 starts at byte 3 and moves on
// by 6.
std::vector<uint8_t> packedByDefinition(const std::vector<std::vector<float>> &channels, size_t frames,
                                        const IntegerFormat &f)
{
    const size_t n = channels.size();
    // The fill is the same 0xEE as in the buffer under test, so a byte that only one side writes
    // shows up as a difference unless it happens to be 0xEE.
    std::vector<uint8_t> out(frames * n * f.bytes, 0xEE);
    for (size_t c = 0; c < n; ++c)
        VLSamplePacking::packIntegersScalar(channels[c].data(), 1, out.data() + c * f.bytes, n * f.bytes, frames, f);
    return out;
}

// The pointers are borrowed from the channel vectors, which must outlive them and must not grow
// while they are in use.
std::vector<const float *> pointers(const std::vector<std::vector<float>> &channels, size_t offset = 0)
{
    std::vector<const float *> p;
    for (const auto &c : channels)
        p.push_back(c.data() + offset);
    return p;
}

// Channel c holds the edge values rotated by c, so every value meets every lane and every
// interleaving position; lengths cut at every remainder of 4 reach the scalar tail.
std::vector<std::vector<float>> rotatedChannels(const std::vector<float> &values, uint32_t count)
{
    // The index wraps, so no value is lost by the shift: of 315 values, channel 2 starts with
    // values[2] and ends with values[0] and values[1].
    std::vector<std::vector<float>> channels(count);
    for (uint32_t c = 0; c < count; ++c)
        for (size_t i = 0; i < values.size(); ++i)
            channels[c].push_back(values[(i + c) % values.size()]);
    return channels;
}

// The machine's widest loops, then the SSE2 ones alone (on a machine without AVX2 the
// same loops twice).
constexpr bool kAllowAVX2[] = {true, false};

// The AVX2 switch outlives a single call, and a failing ASSERT returns from the test at once.
// Doing this in a destructor turns AVX2 on again on that path too, so the tests that follow do not
// run with the setting of the one that failed.
struct AVX2Restored {
    ~AVX2Restored() { VLProcessorFeatures::Testing::allowAVX2(true); }
};

TEST(SamplePackingTest, IntegersMatchTheDefinitionByteForByte)
{
    const AVX2Restored restore;
    for (bool avx2 : kAllowAVX2) {
        VLProcessorFeatures::Testing::allowAVX2(avx2);
        for (const IntegerFormat &f : formats()) {
            const std::vector<float> values = edgeValues(f.bits);
            for (uint32_t channels : {1u, 2u, 3u, 4u, 6u}) {
                // The full size of 315 and the three below it leave 3, 2, 1 and 0 frames over
                // after steps of 4. The short counts run few or no vector steps, and 0 must write
                // nothing.
                const auto planar = rotatedChannels(values, channels);
                // Past and short of each loop's step (8 or 16 frames; 9 or 10 where a step
                // writes beyond its samples).
                for (size_t frames : {values.size(), values.size() - 1, values.size() - 2, values.size() - 3,
                                      size_t(17), size_t(16), size_t(10), size_t(9), size_t(8), size_t(3),
                                      size_t(0)}) {
                    // One assertion serves 224 formats, 5 channel counts, 11 lengths and 2 loop
                    // sets, so the trace is what tells which of the 24640 cases failed.
                    SCOPED_TRACE(testing::Message() << (avx2 ? "widest" : "SSE2") << ", " << f.bits << " bits in "
                                                    << f.bytes << " bytes, " << (f.bigEndian ? "big" : "little")
                                                    << "-endian, flip " << f.flip << ", " << channels
                                                    << " channels, " << frames << " frames");
                    // The size is exact, with no slack after the last sample. A loop whose store
                    // reaches beyond its samples has to leave the final frames to narrower code.
                    std::vector<uint8_t> packed(frames * channels * f.bytes, 0xEE);
                    // The temporary pointer vector lives until the end of this full expression,
                    // which covers the call. Keeping only its data() for a later statement would
                    // leave it dangling.
                    VLSamplePacking::packIntegers(pointers(planar).data(), channels, frames, packed.data(), f);
                    ASSERT_EQ(packed, packedByDefinition(planar, frames, f));
                }
            }
        }
    }
}

// The other integer tests take packIntegersScalar as the truth, so it is pinned to plain numbers
// here first.
TEST(SamplePackingTest, DefinitionRoundsHalfToEvenAndClamps)
{
    // The definition itself, at 16 bits little-endian, against hand-worked values.
    const IntegerFormat f{16, 2, false, 0};
    // One step is 1/32768, so 1.0f would be 32768 and clamps to 32767, while -1.0f fits exactly.
    // The ties 0.5, 1.5 and 2.5 give 0, 2 and 2; rounding half away from zero would give 1, 2 and
    // 3. NaN becomes 0.
    const struct {
        float in;
        int16_t out;
    } rows[] = {
        {1.0f, 32767},           {-1.0f, -32768},       {2.0f, 32767},
        {-2.0f, -32768},         {0.5f / 32768, 0},      {1.5f / 32768, 2},
        {2.5f / 32768, 2},       {-0.5f / 32768, 0},     {-1.5f / 32768, -2},
        {std::nanf(""), 0},      {-std::numeric_limits<float>::infinity(), -32768},
        {std::numeric_limits<float>::denorm_min(), 0},
    };
    for (const auto &row : rows) {
        int16_t v = 0;
        // The packer writes the low byte first, so reading the two bytes back as an int16_t relies
        // on a little-endian host.
        VLSamplePacking::packIntegersScalar(&row.in, 1, reinterpret_cast<uint8_t *>(&v), 2, 1, f);
        EXPECT_EQ(v, row.out) << row.in;
    }
}

TEST(SamplePackingTest, Float32KeepsTheBitsInEitherByteOrder)
{
    const std::vector<float> values = edgeValues(24);
    // Lengths of 314 and 9 leave frames over after steps of 4 or 8, and 8 leaves none.
    const struct {
        uint32_t channels;
        size_t frames;
    } shapes[] = {{1, values.size() - 1}, {1, 9}, {2, values.size() - 1}, {2, 9}, {2, 8},
                  {4, values.size() - 1}, {4, 9}, {4, 8}, {5, values.size() - 1}};
    const AVX2Restored restore;
    for (bool avx2 : kAllowAVX2) {
        VLProcessorFeatures::Testing::allowAVX2(avx2);
        for (bool swap : {false, true}) {
            for (const auto &shape : shapes) {
                SCOPED_TRACE(testing::Message() << (avx2 ? "widest" : "SSE2") << ", swap " << swap << ", "
                                                << shape.channels << " channels, " << shape.frames << " frames");
                const auto planar = rotatedChannels(values, shape.channels);
                std::vector<uint8_t> packed(shape.frames * shape.channels * 4, 0xEE);
                VLSamplePacking::packFloat32(pointers(planar).data(), shape.channels, shape.frames, packed.data(),
                                             swap);
                for (size_t i = 0; i < shape.frames; ++i)
                    for (uint32_t c = 0; c < shape.channels; ++c) {
                        // The comparison is on bits because floats would hide errors: NaN never
                        // equals itself, and -0.0f equals 0.0f. It also catches a signalling NaN
                        // turned quiet, 0x7FA00000 becoming 0x7FE00000.
                        uint32_t v;
                        std::memcpy(&v, packed.data() + (i * shape.channels + c) * 4, 4);
                        // Swapping back recovers the source word: 1.0f is 0x3F800000, reads as
                        // 0x0000803F when packed swapped, and returns to 0x3F800000.
                        ASSERT_EQ(swap ? __builtin_bswap32(v) : v, std::bit_cast<uint32_t>(planar[c][i]))
                            << "frame " << i << " channel " << c;
                    }
            }
        }
    }
}

// Through the converter: planar floats into interleaved files, as the writer converts,
// and channel counts past the vector loops' limit.
TEST(SamplePackingTest, ConverterInterleavesAsTheDefinition)
{
    const struct {
        uint32_t format, bits, flags;
    } outputs[] = {
        {VLAudioFormatLinearPCM, 16, VLAudioFormatFlagIsSignedInteger},
        {VLAudioFormatLinearPCM, 24, VLAudioFormatFlagIsSignedInteger | VLAudioFormatFlagIsBigEndian},
        {VLAudioFormatLinearPCM, 20, VLAudioFormatFlagIsSignedInteger},
        {VLAudioFormatLinearPCM, 32, VLAudioFormatFlagIsSignedInteger | VLAudioFormatFlagIsBigEndian},
        {VLAudioFormatLinearPCM, 8, 0},
        {VLAudioFormatLinearPCM, 32, VLAudioFormatFlagIsFloat | VLAudioFormatFlagIsBigEndian},
        {VLAudioFormatLinearPCM, 32, VLAudioFormatFlagIsFloat},
    };
    // One set serves all the outputs, so its ties fall on 24-bit steps whatever the width of the
    // row.
    const std::vector<float> values = edgeValues(24);
    for (const auto &o : outputs)
        for (uint32_t channels : {2u, 3u, 300u}) {
            SCOPED_TRACE(testing::Message() << o.bits << " bits, flags " << o.flags << ", " << channels << " channels");
            const VLAudioStreamDescription source = VLAudioStreamDescription::descriptionWithRate(48000, channels);
            const VLAudioStreamDescription destination(48000, channels, o.format, o.bits, o.flags);
            const auto converter = VLConverter::createWithSourceFormat(source, destination);
            ASSERT_TRUE(converter);
            const auto planar = rotatedChannels(values, channels);
            // This gives 312 frames. Even 300 channels are fewer than the 315 values, so no two
            // channels carry the same rotation and a mixed-up channel order cannot pass unnoticed.
            const uint32_t frames = uint32_t(values.size() - 3);
            const auto in = VLNativeAudioBuffer::createWithChannels(channels, frames);
            ASSERT_TRUE(in);
            for (uint32_t c = 0; c < channels; ++c)
                std::memcpy(in->channel(c), planar[c].data(), frames * sizeof(float));
            // The container size comes from the description rather than from bits / 8, which would
            // give 2 for the 20-bit row. The expected layout below uses the same number for
            // offsets and strides.
            const size_t bytes = destination.bytesPerSample();
            const auto out = VLAudioBuffer::createWithNumberOfBuffers(1, size_t(frames) * channels * bytes);
            ASSERT_TRUE(out);
            // The converter must report the full count, or the byte comparison further down would
            // cover frames it never produced.
            ASSERT_EQ(converter->convertBuffer(*in, *out), frames);
            std::vector<uint8_t> expected(size_t(frames) * channels * bytes);
            for (uint32_t c = 0; c < channels; ++c) {
                uint8_t *dst = expected.data() + c * bytes;
                // The stream flags are translated into packer arguments here: the float flag picks
                // the packer, and a missing signed flag means offset binary, the flip of the top
                // bit. Only the 8-bit row takes that flip, which makes its silence 0x80.
                if (o.flags & VLAudioFormatFlagIsFloat)
                    VLSamplePacking::packFloat32Scalar(planar[c].data(), 1, dst, channels * bytes, frames,
                                                       (o.flags & VLAudioFormatFlagIsBigEndian) != 0);
                else
                    VLSamplePacking::packIntegersScalar(
                        planar[c].data(), 1, dst, channels * bytes, frames,
                        {o.bits, uint32_t(bytes), (o.flags & VLAudioFormatFlagIsBigEndian) != 0,
                         (o.flags & VLAudioFormatFlagIsSignedInteger) ? 0u : 0x80000000u});
            }
            ASSERT_EQ(0, std::memcmp(out->bufferAtIndex(0), expected.data(), expected.size()));
        }
}

} // namespace
