/*
 * Checks the sample converter against three independent references: sox, the packing helpers
 * written here, and the resampler engine run directly. For plain sample formats, known values are
 * packed into bytes, converted in one call and compared sample by sample or byte by byte. With a
 * rate change the data is pulled instead: fillBuffer asks an input callback for frames until the
 * callback returns 0, and the converter keeps its place in the stream between calls until reset or
 * a new quality starts it over. The last tests run the same conversions with the channels on
 * workers and expect bytes identical to the single stream.
 */
#include "VLAudioBuffer.h"
#include "VLConverter.h"
#include "VLError.h"
#include "OracleDecode.h"
#include "ZarvoTest.h"

#include "resampler/ResamplerEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// Short names for the flags that the tables combine. Without kSigned integers are offset binary,
// without kBig they are little-endian, and without kPlanar the channels are interleaved.
constexpr uint32_t kSigned = VLAudioFormatFlagIsSignedInteger;
constexpr uint32_t kBig = VLAudioFormatFlagIsBigEndian;
constexpr uint32_t kFloat = VLAudioFormatFlagIsFloat;
constexpr uint32_t kPlanar = VLAudioFormatFlagIsNonInterleaved;

// One channel at the 8000 Hz of floatMono(), so a converter between the two changes the sample
// format alone and stays out of rate mode.
VLAudioStreamDescription mono(uint32_t format, uint32_t bits, uint32_t flags)
{
    return VLAudioStreamDescription(8000, 1, format, bits, flags | kPlanar);
}

// The float side of the one-channel tests. Its rate and channel count have to stay equal to those
// in mono(), or the helpers below would build a rate converter, which refuses convertInput.
VLAudioStreamDescription floatMono()
{
    return VLAudioStreamDescription::descriptionWithRate(8000, 1);
}

// Writes integer samples the way a file holds them, independently of the converter:
// `bits`-bit values left-justified in `bytes` bytes, offset binary when unsigned.
QByteArray packIntegers(const std::vector<int64_t> &values, uint32_t bits, uint32_t bytes, bool isSigned,
                        bool bigEndian)
{
    QByteArray out;
    for (int64_t v : values) {
        // Unsigned samples are shifted up by half the range: with 8 bits, -128 becomes 0, 0
        // becomes 128 and 127 becomes 255.
        uint64_t u = uint64_t(isSigned ? v : v + (int64_t(1) << (bits - 1)));
        // Moves the value to the top of its container: 12-bit 2047 in two bytes is 0x7FF shifted
        // by 4, 0x7FF0. A negative value carries sign bits far above the container, but only the
        // low bytes are written out, so -2048 ends as 0x8000. Shifting the unsigned copy keeps
        // this well defined.
        u <<= (bytes * 8 - bits);
        for (uint32_t k = 0; k < bytes; ++k) {
            // For three bytes the shifts run 16, 8, 0 in big-endian order and 0, 8, 16 in
            // little-endian order.
            const uint32_t shift = bigEndian ? 8 * (bytes - 1 - k) : 8 * k;
            out.append(char((u >> shift) & 0xFF));
        }
    }
    return out;
}

// Gives the edge values first, then random ones from a fixed seed, so that a failure can be
// repeated. Callers rely on the order: index 0 is the minimum and index 2 is zero. It needs at
// least 2 bits, since the fixed value 1 does not fit a signed 1-bit sample, and it returns seven
// values even when fewer are asked for.
std::vector<int64_t> integerSamples(uint32_t bits, int count, uint32_t seed)
{
    const int64_t max = (int64_t(1) << (bits - 1)) - 1;
    const int64_t min = -max - 1;
    std::vector<int64_t> v = {min, max, 0, -1, 1, min + 1, max - 1};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int64_t> dist(min, max);
    while (int(v.size()) < count)
        v.push_back(dist(rng));
    return v;
}

// Takes the bytes out of the bit pattern by shifting, so the result is little-endian whatever the
// host's own byte order.
QByteArray floatsToLE(const std::vector<float> &values)
{
    QByteArray out;
    for (float f : values) {
        const uint32_t u = std::bit_cast<uint32_t>(f);
        for (int k = 0; k < 4; ++k)
            out.append(char((u >> (8 * k)) & 0xFF));
    }
    return out;
}

// sox reading raw mono bytes at 8000 Hz; `from` is their "-e ... -b ... [-B|-L]".
ZarvoTest::OracleSource soxRaw(const QByteArray &input, const QStringList &from)
{
    // Raw bytes have no header, so sox has to be told the encoding, the channel count and the
    // rate; a wrong option would not be noticed but would simply give other samples.
    return ZarvoTest::oracleBytes(input, QStringList{QStringLiteral("-t"), QStringLiteral("raw")} + from +
                                             QStringList{QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-r"),
                                                         QStringLiteral("8000")});
}

// Describes to sox exactly what floatsToLE writes; the two have to change together.
const QStringList kSoxFloatLE = {QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
                                 QStringLiteral("32"), QStringLiteral("-L")};

// Decodes in a single convertInput call. A refused format is recorded as a test failure and gives
// an empty vector, which the comparisons with sox then catch by size before they index into it.
std::vector<float> decodeWithConverter(const VLAudioStreamDescription &source, const QByteArray &bytes)
{
    VLError error;
    auto converter = VLConverter::createWithSourceFormat(source, floatMono(), &error);
    EXPECT_TRUE(converter) << error.description().toStdString();
    if (!converter)
        return {};
    // One float for each whole sample: the division drops a part sample at the end, so 7 bytes of
    // 3-byte samples give 2 floats. Both sizes handed to convertInput are in bytes, hence the
    // factor 4 for the output.
    std::vector<float> out(size_t(bytes.size()) / source.bytesPerSample());
    EXPECT_TRUE(converter->convertInput(bytes.constData(), size_t(bytes.size()), out.data(), out.size() * 4, &error))
        << error.description().toStdString();
    return out;
}

// The counterpart of decodeWithConverter: floats in, packed bytes out, with the output sized from
// the destination's container width. A 20-bit sample therefore takes 3 bytes.
QByteArray encodeWithConverter(const VLAudioStreamDescription &destination, const std::vector<float> &values)
{
    VLError error;
    auto converter = VLConverter::createWithSourceFormat(floatMono(), destination, &error);
    EXPECT_TRUE(converter) << error.description().toStdString();
    if (!converter)
        return {};
    QByteArray out(int(values.size() * destination.bytesPerSample()), '\0');
    EXPECT_TRUE(converter->convertInput(values.data(), values.size() * 4, out.data(), size_t(out.size()), &error))
        << error.description().toStdString();
    return out;
}

// ---------------------------------------------------------------------------------------
// Decoding agrees with sox

struct IntegerCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char *name;
    uint32_t bits;       // declared width
    uint32_t flags;
    // The word sox expects after its -e option.
    const char *soxEncoding;
    int soxBits;         // the container width sox reads
};

// Holds no state; it exists so that both tests below run once for each row of the table that
// follows them.
class ConverterSoxIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

// Packs the samples once and lets the converter and sox decode the same bytes. The converter is
// told the declared width, sox the container width; left-justified samples give the same floats
// either way, since the padding bits are zero.
TEST_P(ConverterSoxIntegerTest, DecodingMatchesSox)
{
    ZARVO_REQUIRE_TOOL("sox");
    const IntegerCase &c = GetParam();
    const VLAudioStreamDescription d = mono(VLAudioFormatLinearPCM, c.bits, c.flags);
    const bool isSigned = c.flags & kSigned;
    const bool big = c.flags & kBig;
    const QByteArray raw = packIntegers(integerSamples(c.bits, 600, c.bits * 7 + c.flags), c.bits,
                                        d.bytesPerSample(), isSigned, big);
    // Guards the table itself: if the converter used another container width than the row names,
    // sox would cut the bytes at different places and the comparison would mean nothing.
    ASSERT_EQ(uint32_t(c.soxBits), d.bytesPerSample() * 8);

    const std::vector<float> ours = decodeWithConverter(d, raw);
    const std::vector<float> theirs = ZarvoTest::oracleDecode(
        soxRaw(raw, {QStringLiteral("-e"), QString::fromLatin1(c.soxEncoding), QStringLiteral("-b"),
                     QString::number(c.soxBits), big ? QStringLiteral("-B") : QStringLiteral("-L")}));
    // Fatal, since the loop indexes both vectors by the length of the first.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        // sox rounds 32-bit integers to 25 bits before making floats; narrower ones are exact.
        if (c.soxBits == 32)
            ASSERT_NEAR(ours[i], theirs[i], std::ldexp(1.0, -24)) << "sample " << i;
        else
            ASSERT_EQ(ours[i], theirs[i]) << "sample " << i;
    }
    // The extremes: min is -1 exactly, 0 is 0.
    EXPECT_EQ(ours[0], -1.0f);
    // Index 2 is the zero that integerSamples puts after the two extremes. Unsigned rows store it
    // as the midpoint, 0x80 for 8 bits, so this also checks that the offset is taken off again.
    EXPECT_EQ(ours[2], 0.0f);
}

// One channel decoded where it lies among the others' samples, as a render reads an
// interleaved file: every channel of 1 to 6, runs of every length up to a few vector
// widths (the vector loops' ends) and one long run.
TEST_P(ConverterSoxIntegerTest, OneChannelOfInterleavedFramesMatchesSox)
{
    ZARVO_REQUIRE_TOOL("sox");
    const IntegerCase &c = GetParam();
    const VLAudioStreamDescription d = mono(VLAudioFormatLinearPCM, c.bits, c.flags);
    const bool big = c.flags & kBig;
    const size_t bytes = d.bytesPerSample();
    VLError error;
    // The converter is built for one channel. That the samples lie among others is told to
    // decodeStrided by its stride alone, so one converter serves all the channel counts below.
    auto converter = VLConverter::createWithSourceFormat(d, floatMono(), &error);
    ASSERT_TRUE(converter) << error.description().toStdString();
    const uint8_t kZeros[8] = {};
    for (const uint32_t channels : {1u, 2u, 3u, 6u}) {
        constexpr size_t kFrames = 1000;
        const QByteArray raw = packIntegers(integerSamples(c.bits, int(kFrames * channels), channels + c.bits),
                                            c.bits, uint32_t(bytes), c.flags & kSigned, big);
        // sox gets the whole interleaved block with the true channel count and separates the
        // channels itself, so the expected values do not depend on the stride arithmetic below.
        const std::vector<std::vector<float>> theirs = ZarvoTest::oracleDecodeChannels(
            ZarvoTest::oracleBytes(raw, {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"),
                                         QString::fromLatin1(c.soxEncoding), QStringLiteral("-b"),
                                         QString::number(c.soxBits), big ? QStringLiteral("-B") : QStringLiteral("-L"),
                                         QStringLiteral("-c"), QString::number(channels), QStringLiteral("-r"),
                                         QStringLiteral("8000")}),
            channels, qint64(kFrames));
        ASSERT_EQ(theirs.size(), channels);
        const size_t stride = bytes * channels;
        for (uint32_t channel = 0; channel < channels; ++channel) {
            std::vector<size_t> lengths(40);
            for (size_t k = 0; k < lengths.size(); ++k)
                lengths[k] = k + 1;
            // The long run has 993 frames: starting at frame 7 it ends exactly with the last of
            // the 1000 frames.
            lengths.push_back(kFrames - 7);
            for (const size_t n : lengths) {
                // From frame 7, so that runs start off any alignment; the run's bytes, a heap
                // block of their own, end at its last sample, as a short read's do: the
                // address checker sees any load past them.
                const size_t first = 7;
                // With stereo 16-bit samples the stride is 4. One frame of channel 1 from frame 7
                // ends at 7 * 4 + 2 + 2 = 32 bytes; the same run of channel 0 ends at 30, before
                // its neighbour's last sample. A decoder that loaded the full last frame would
                // read past the block.
                const size_t end = (first + n - 1) * stride + channel * bytes + bytes;
                const std::vector<uint8_t> run(raw.constData(), raw.constData() + end);
                // One float more than the run needs, set to a value no decoded sample can have,
                // shows a write past the end.
                std::vector<float> ours(n + 1, 99.0f);
                ASSERT_TRUE(converter->decodeStrided(run.data() + first * stride + channel * bytes, stride, n,
                                                     ours.data(), &error))
                    << error.description().toStdString();
                for (size_t i = 0; i < n; ++i) {
                    if (c.soxBits == 32)
                        ASSERT_NEAR(ours[i], theirs[channel][first + i], std::ldexp(1.0, -24))
                            << channels << " channels, channel " << channel << ", run " << n << ", frame " << i;
                    else
                        ASSERT_EQ(ours[i], theirs[channel][first + i])
                            << channels << " channels, channel " << channel << ", run " << n << ", frame " << i;
                }
                ASSERT_EQ(ours[n], 99.0f) << "wrote past the run";
            }
        }
    }
    float out = 0.0f;
    // A stride has to cover at least one sample. For the one-byte rows this asks for a stride of
    // 0.
    EXPECT_FALSE(converter->decodeStrided(kZeros, bytes - 1, 1, &out, &error)) << "a stride inside a sample";
    auto encoder = VLConverter::createWithSourceFormat(floatMono(), d, &error);
    ASSERT_TRUE(encoder);
    // Here the packed format is the destination and the source is float, so there is nothing
    // packed to decode.
    EXPECT_FALSE(encoder->decodeStrided(kZeros, bytes, 1, &out, &error)) << "an encoding converter";
}

// In the left-justified rows the declared width and the width given to sox differ: S12in2BE says
// 12 to the converter and 16 to sox. The lambda at the end names each run after its row, as in
// DecodingMatchesSox/S16LE.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ConverterSoxIntegerTest,
    ::testing::Values(IntegerCase{"U8", 8, 0, "unsigned-integer", 8},
                      IntegerCase{"S8", 8, kSigned, "signed-integer", 8},
                      IntegerCase{"S16LE", 16, kSigned, "signed-integer", 16},
                      IntegerCase{"S16BE", 16, kSigned | kBig, "signed-integer", 16},
                      IntegerCase{"U16LE", 16, 0, "unsigned-integer", 16},
                      IntegerCase{"U16BE", 16, kBig, "unsigned-integer", 16},
                      IntegerCase{"S24LE", 24, kSigned, "signed-integer", 24},
                      IntegerCase{"S24BE", 24, kSigned | kBig, "signed-integer", 24},
                      IntegerCase{"U24LE", 24, 0, "unsigned-integer", 24},
                      IntegerCase{"S32LE", 32, kSigned, "signed-integer", 32},
                      IntegerCase{"S32BE", 32, kSigned | kBig, "signed-integer", 32},
                      IntegerCase{"U32BE", 32, kBig, "unsigned-integer", 32},
                      // Left-justified: 12 bits in 2 bytes, 20 in 3, 4 in 1 read as their containers.
                      IntegerCase{"S12in2BE", 12, kSigned | kBig, "signed-integer", 16},
                      IntegerCase{"S12in2LE", 12, kSigned, "signed-integer", 16},
                      IntegerCase{"S20in3LE", 20, kSigned, "signed-integer", 24},
                      IntegerCase{"S20in3BE", 20, kSigned | kBig, "signed-integer", 24},
                      IntegerCase{"S4in1", 4, kSigned, "signed-integer", 8}),
    [](const ::testing::TestParamInfo<IntegerCase> &p) { return std::string(p.param.name); });

// One float layout. It needs no encoding name, because sox calls both widths floating-point and
// takes the width from -b.
struct FloatCase {
    const char *name;
    uint32_t bits;
    bool big;
};

class ConverterSoxFloatTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(ConverterSoxFloatTest, DecodingMatchesSox)
{
    ZARVO_REQUIRE_TOOL("sox");
    const FloatCase &c = GetParam();
    // sox passes floats through 32-bit integers: values on a 2^-23 grid inside [-1, 1)
    // survive that exactly, so the comparison can be exact.
    std::vector<double> values = {-1.0, 0.0, 1.0 - std::ldexp(1.0, -23), std::ldexp(-1.0, -23), 0.5};
    std::mt19937 rng(c.bits + c.big);
    // Each value is k / 2^23 with k from -8388608 to 8388607, so it runs from -1 to just under 1.
    // A float's 24-bit significand holds every such value, so narrowing the 64-bit rows to float
    // loses nothing and exact comparison stays possible.
    std::uniform_int_distribution<int32_t> dist(-(1 << 23), (1 << 23) - 1);
    while (values.size() < 500)
        values.push_back(std::ldexp(double(dist(rng)), -23));
    QByteArray raw;
    for (double v : values) {
        // The 32-bit pattern is widened to 64 bits so that one loop can write both widths; the
        // byte count below keeps the empty upper half out of the file.
        uint64_t u = c.bits == 32 ? std::bit_cast<uint32_t>(float(v)) : std::bit_cast<uint64_t>(v);
        const uint32_t bytes = c.bits / 8;
        for (uint32_t k = 0; k < bytes; ++k)
            raw.append(char((u >> (c.big ? 8 * (bytes - 1 - k) : 8 * k)) & 0xFF));
    }
    const std::vector<float> ours = decodeWithConverter(mono(VLAudioFormatLinearPCM, c.bits, kFloat | (c.big ? kBig : 0)), raw);
    const std::vector<float> theirs = ZarvoTest::oracleDecode(
        soxRaw(raw, {QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"), QString::number(c.bits),
                     c.big ? QStringLiteral("-B") : QStringLiteral("-L")}));
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i], theirs[i]) << "sample " << i;
        // Compares with the value that was packed as well, so a mistake shared by sox and the
        // converter would still show.
        ASSERT_EQ(ours[i], float(values[i])) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, ConverterSoxFloatTest,
                         ::testing::Values(FloatCase{"F32LE", 32, false}, FloatCase{"F32BE", 32, true},
                                           FloatCase{"F64LE", 64, false}, FloatCase{"F64BE", 64, true}),
                         [](const ::testing::TestParamInfo<FloatCase> &p) { return std::string(p.param.name); });

// One companded format under the converter's constant and under sox's name for it. The constant
// also seeds the random values of the encoding test.
struct CompandedCase {
    const char *name;
    uint32_t format;
    const char *soxEncoding;
};

class ConverterSoxCompandedTest : public ::testing::TestWithParam<CompandedCase> {};

// A companded sample is one byte, so all 256 codes can be tried instead of a random choice.
// Equality is exact.
TEST_P(ConverterSoxCompandedTest, EveryCodeDecodesAsSoxDoes)
{
    ZARVO_REQUIRE_TOOL("sox");
    const CompandedCase &c = GetParam();
    QByteArray raw;
    for (int i = 0; i < 256; ++i)
        raw.append(char(i));
    const std::vector<float> ours = decodeWithConverter(mono(c.format, 8, 0), raw);
    const std::vector<float> theirs = ZarvoTest::oracleDecode(
        soxRaw(raw, {QStringLiteral("-e"), QString::fromLatin1(c.soxEncoding), QStringLiteral("-b"), QStringLiteral("8")}));
    ASSERT_EQ(ours.size(), 256u);
    ASSERT_EQ(theirs.size(), 256u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(ours[i], theirs[i]) << "code " << i;
}

TEST_P(ConverterSoxCompandedTest, EncodingMatchesSox)
{
    ZARVO_REQUIRE_TOOL("sox");
    const CompandedCase &c = GetParam();
    // Values between the 16-bit steps, so that no rounding tie can differ.
    std::vector<float> values = {-1.0f, 0.0f, 0.999f, -0.999f, 1e-5f, -1e-5f};
    std::mt19937 rng(c.format);
    // k counts quarters of a 16-bit step, and the added 0.25 moves it off the quarter marks: k = 2
    // gives 2.25 / 4 = 0.5625 of a step, never the tie at 0.5. The range keeps the results inside
    // -1 to 1.
    std::uniform_int_distribution<int32_t> dist(-32768 * 4, 32767 * 4);
    while (values.size() < 2000)
        values.push_back(float((dist(rng) + 0.25) / (32768.0 * 4)));
    const QByteArray ours = encodeWithConverter(mono(c.format, 8, 0), values);
    // sox starts from the same 32-bit floats the converter was given, not from a 16-bit copy, so
    // both sides make the whole reduction themselves.
    const QByteArray theirs = ZarvoTest::oracleConvert(
        soxRaw(floatsToLE(values), kSoxFloatLE),
        {QStringLiteral("-e"), QString::fromLatin1(c.soxEncoding), QStringLiteral("-b"), QStringLiteral("8")});
    ASSERT_EQ(ours.size(), theirs.size());
    for (int i = 0; i < ours.size(); ++i)
        ASSERT_EQ(uint8_t(ours[i]), uint8_t(theirs[i])) << "value " << values[size_t(i)];
}

TEST_P(ConverterSoxCompandedTest, EveryCodeSurvivesDecodeAndEncode)
{
    // This needs no sox, as the input bytes are their own reference. It ties the two directions
    // together: each code has to decode to a value that the encoder sends back to the same code.
    const CompandedCase &c = GetParam();
    QByteArray raw;
    for (int i = 0; i < 256; ++i)
        raw.append(char(i));
    const QByteArray back = encodeWithConverter(mono(c.format, 8, 0), decodeWithConverter(mono(c.format, 8, 0), raw));
    for (int i = 0; i < 256; ++i) {
        // µ-law has two zeros (0x7F and 0xFF); both come back as the positive one.
        if (c.format == VLAudioFormatULaw && i == 0x7F)
            EXPECT_EQ(uint8_t(back[i]), 0xFF);
        else
            EXPECT_EQ(uint8_t(back[i]), i) << "code " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, ConverterSoxCompandedTest,
                         ::testing::Values(CompandedCase{"ULaw", VLAudioFormatULaw, "mu-law"},
                                           CompandedCase{"ALaw", VLAudioFormatALaw, "a-law"}),
                         [](const ::testing::TestParamInfo<CompandedCase> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------
// Encoding

struct EncodeCase {
    const char *name;
    uint32_t bits;
    uint32_t flags;
    const char *soxEncoding;
    // The width sox writes; it equals the declared width in all the rows, as no left-justified
    // sizes are encoded here.
    int soxBits;
};

class ConverterSoxEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// Encodes the same floats with the converter and with sox and expects equal bytes. The values are
// picked so that neither sox's passage through 32-bit integers nor a different rounding of ties
// can cause a difference.
TEST_P(ConverterSoxEncodeTest, EncodingMatchesSox)
{
    ZARVO_REQUIRE_TOOL("sox");
    const EncodeCase &c = GetParam();
    const bool big = c.flags & kBig;
    // On a 2^-23 grid (exact through sox's 32-bit path), off the rounding ties of the
    // target width, plus the full-scale ends.
    std::vector<float> values = {-1.0f, 0.0f, 1.0f - std::ldexp(1.0f, -23), 0.25f};
    std::mt19937 rng(c.bits + c.flags);
    std::uniform_int_distribution<int32_t> dist(-(1 << 23), (1 << 23) - 1);
    // The size of one target step in grid units: for 16 bits 1 << (23 - 15) = 256, for 8 bits
    // 65536.
    const int tieStep = 1 << (23 - (c.bits - 1));
    while (values.size() < 1000) {
        const int32_t k = dist(rng);
        // A value half a step off is a tie: for 16 bits those with a remainder of 128 or -128 are
        // skipped. At 24 bits the step is 1 and half of it is 0 in integer division, so each k
        // would count as a tie and the loop would never end; the width check prevents that.
        if (c.bits < 24 && std::abs(k % tieStep) == tieStep / 2)
            continue;
        values.push_back(std::ldexp(float(k), -23));
    }
    const QByteArray ours = encodeWithConverter(mono(VLAudioFormatLinearPCM, c.bits, c.flags), values);
    const QByteArray theirs = ZarvoTest::oracleConvert(
        soxRaw(floatsToLE(values), kSoxFloatLE),
        {QStringLiteral("-e"), QString::fromLatin1(c.soxEncoding), QStringLiteral("-b"), QString::number(c.soxBits),
         big ? QStringLiteral("-B") : QStringLiteral("-L")});
    ASSERT_EQ(ours.size(), theirs.size());
    // Compared as hex text, so that a failure prints readable bytes.
    EXPECT_EQ(ours.toHex().toStdString(), theirs.toHex().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Encodings, ConverterSoxEncodeTest,
                         ::testing::Values(EncodeCase{"U8", 8, 0, "unsigned-integer", 8},
                                           EncodeCase{"S16LE", 16, kSigned, "signed-integer", 16},
                                           EncodeCase{"S16BE", 16, kSigned | kBig, "signed-integer", 16},
                                           EncodeCase{"S24BE", 24, kSigned | kBig, "signed-integer", 24},
                                           EncodeCase{"U24LE", 24, 0, "unsigned-integer", 24}),
                         [](const ::testing::TestParamInfo<EncodeCase> &p) { return std::string(p.param.name); });

TEST(ConverterTest, IntegerFloatIntegerIsExactUpTo24Bits)
{
    // The list stops at 24 because a float's significand has 24 bits; wider integers would lose
    // their low bits on the way through.
    for (uint32_t bits : {1u, 4u, 8u, 12u, 16u, 20u, 24u}) {
        for (uint32_t flags : {kSigned, kSigned | kBig, 0u, kBig}) {
            const VLAudioStreamDescription d = mono(VLAudioFormatLinearPCM, bits, flags);
            // A signed 1-bit sample can only be -1 or 0, and integerSamples would add a 1 that
            // does not fit.
            const std::vector<int64_t> values =
                bits == 1 ? std::vector<int64_t>{-1, 0} : integerSamples(bits, 2000, bits + flags);
            const QByteArray raw = packIntegers(values, bits, d.bytesPerSample(), flags & kSigned, flags & kBig);
            const std::vector<float> decoded = decodeWithConverter(d, raw);
            // The expected float is the value over 2^(bits - 1): the 4-bit value 7 gives 7 / 8 =
            // 0.875 and -8 gives -1. Both sides are compared as doubles, so no rounding hides a
            // difference.
            for (size_t i = 0; i < values.size(); ++i)
                ASSERT_EQ(double(decoded[i]), std::ldexp(double(values[i]), -int(bits - 1)))
                    << bits << " bits, flags " << flags << ", value " << values[i];
            // Encoding has to give back the packed bytes including the zero padding below a
            // left-justified sample.
            EXPECT_EQ(encodeWithConverter(d, decoded).toHex().toStdString(), raw.toHex().toStdString())
                << bits << " bits, flags " << flags;
        }
    }
}

TEST(ConverterTest, FloatToIntegerClampsAndRoundsToNearest)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One step of a 16-bit sample, which lets the rows state ties and near-ties directly.
    const float lsb16 = 1.0f / 32768.0f;
    struct Row {
        float in;
        int16_t s16;
        uint8_t u8;
    };
    // Full scale 1.0 would be 32768, one more than 16 bits hold, so it is clamped to 32767. Ties
    // go to the even neighbour: half a step gives 0 and one and a half give 2. NaN becomes
    // silence, which is 0 when signed and 128 when unsigned. In 8 bits 0.5 is 64 above the
    // midpoint, 192, while the tiny 16-bit fractions all round to 128.
    const Row rows[] = {
        {1.0f, 32767, 255},      {2.0f, 32767, 255},      {inf, 32767, 255},
        {-1.0f, -32768, 0},      {-3.5f, -32768, 0},      {-inf, -32768, 0},
        {nan, 0, 128},           {0.0f, 0, 128},          {-0.0f, 0, 128},
        {0.5f * lsb16, 0, 128},  {1.5f * lsb16, 2, 128},  {-1.5f * lsb16, -2, 128},
        {0.6f * lsb16, 1, 128},  {0.5f, 16384, 192},      {-0.5f, -16384, 64},
    };
    std::vector<float> in;
    for (const Row &r : rows)
        in.push_back(r.in);
    const QByteArray s16 = encodeWithConverter(mono(VLAudioFormatLinearPCM, 16, kSigned), in);
    const QByteArray u8 = encodeWithConverter(mono(VLAudioFormatLinearPCM, 8, 0), in);
    for (size_t i = 0; i < in.size(); ++i) {
        int16_t v;
        // Copied rather than read through a cast pointer, since the bytes of a QByteArray are not
        // int16_t objects.
        std::memcpy(&v, s16.constData() + 2 * i, 2);
        EXPECT_EQ(v, rows[i].s16) << "input " << rows[i].in;
        EXPECT_EQ(uint8_t(u8[int(i)]), rows[i].u8) << "input " << rows[i].in;
    }
    // 20 bits in 3 big-endian bytes: full scale is 0x7FFFF, left-justified.
    const QByteArray s20 = encodeWithConverter(mono(VLAudioFormatLinearPCM, 20, kSigned | kBig), {1.0f, -1.0f, 5.0f});
    // 0x7FFFF moved up by 4 bits is 7ffff0, and -1.0 gives 800000. The 5.0 is clamped and repeats
    // the first sample.
    EXPECT_EQ(s20.toHex().toStdString(), "7ffff08000007ffff0");
    // Float formats are not clamped.
    const QByteArray f64 = encodeWithConverter(mono(VLAudioFormatLinearPCM, 64, kFloat | kBig), {2.5f});
    // These are the big-endian bytes of the double 2.5, still above full scale.
    EXPECT_EQ(f64.toHex().toStdString(), "4004000000000000");
}

TEST(ConverterTest, InterleavedAndPlanarLayouts)
{
    // Three channels of 16-bit integers, interleaved: frame f, channel c holds 100f + c.
    const uint32_t channels = 3, frames = 40;
    // The 2000 taken off makes the values run from -2000 to 1902, so both signs pass through each
    // layout.
    std::vector<int64_t> interleaved;
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            interleaved.push_back(int64_t(100 * f + c) - 2000);
    const QByteArray raw = packIntegers(interleaved, 16, 2, true, true);
    const VLAudioStreamDescription s16i(8000, channels, VLAudioFormatLinearPCM, 16, kSigned | kBig);
    const VLAudioStreamDescription native = VLAudioStreamDescription::descriptionWithRate(8000, channels);

    VLError error;
    auto decoder = VLConverter::createWithSourceFormat(s16i, native, &error);
    ASSERT_TRUE(decoder) << error.description().toStdString();
    auto bytes = VLAudioBuffer::createWithNumberOfBuffers(1, size_t(raw.size()));
    std::memcpy(bytes->bufferAtIndex(0), raw.constData(), size_t(raw.size()));
    auto floats = VLNativeAudioBuffer::createWithChannels(channels, 64);
    // The 240 input bytes are 40 frames of 3 * 2 bytes. The float buffer has room for 64, so the
    // next check shows that its frame count is set to what was converted.
    ASSERT_EQ(decoder->convertBuffer(*bytes, *floats, &error), frames);
    EXPECT_EQ(floats->frames(), frames);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            ASSERT_EQ(floats->sampleValueAtIndex(f, c), float((int(100 * f + c) - 2000) / 32768.0));

    // Back to interleaved 24-bit little-endian, and to one 24-bit buffer per channel.
    std::vector<int64_t> wide;
    // A 16-bit value v and the 24-bit value 256 * v stand for the same float, as v / 32768 = 256 *
    // v / 8388608. The expected bytes can thus be packed without using the converter.
    for (int64_t v : interleaved)
        wide.push_back(v * 256);
    auto encoder = VLConverter::createWithSourceFormat(native, VLAudioStreamDescription(8000, channels, VLAudioFormatLinearPCM, 24, kSigned), &error);
    ASSERT_TRUE(encoder) << error.description().toStdString();
    auto out = VLAudioBuffer::createWithNumberOfBuffers(1, frames * channels * 3);
    ASSERT_EQ(encoder->convertNativeBuffer(*floats, *out, &error), frames);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out->bufferAtIndex(0)), int(out->length())),
              packIntegers(wide, 24, 3, true, false));

    auto planarEncoder = VLConverter::createWithSourceFormat(
        native, VLAudioStreamDescription(8000, channels, VLAudioFormatLinearPCM, 24, kSigned | kPlanar), &error);
    ASSERT_TRUE(planarEncoder);
    auto planar = VLAudioBuffer::createWithNumberOfBuffers(channels, frames * 3);
    // In the planar layout each channel fills a buffer of its own, 40 * 3 bytes long, and the
    // result still counts frames, not samples.
    ASSERT_EQ(planarEncoder->convertBuffer(*floats, *planar, &error), frames);
    for (uint32_t c = 0; c < channels; ++c) {
        std::vector<int64_t> column;
        for (uint32_t f = 0; f < frames; ++f)
            column.push_back(wide[f * channels + c]);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(planar->bufferAtIndex(c)), int(frames * 3)),
                  packIntegers(column, 24, 3, true, false))
            << "channel " << c;
    }

    // Too short an output buffer: nothing converted, an error.
    ASSERT_TRUE(out->setLength(10));
    // Ten bytes would hold one frame of 9 bytes, but the converter does not convert a part: it
    // needs room for all 40 frames or reports 0.
    EXPECT_EQ(encoder->convertBuffer(*floats, *out, &error), 0u);
    EXPECT_EQ(error.code(), VLAudioErrorBufferTooSmall);
}

TEST(ConverterTest, PostConverterHandlesEveryBufferOfAOneChannelDescription)
{
    // One-channel descriptions, non-interleaved: each buffer converts on its own, so a
    // two-channel buffer pair goes through a mono converter.
    auto converter = VLConverter::createWithSourceFormat(
        floatMono(), VLAudioStreamDescription(8000, 1, VLAudioFormatLinearPCM, 16, kSigned | kPlanar));
    ASSERT_TRUE(converter);
    auto floats = VLNativeAudioBuffer::createWithChannels(2, 4);
    for (uint32_t f = 0; f < 4; ++f) {
        floats->setSampleValue(0.5f, f, 0);
        floats->setSampleValue(-0.25f, f, 1);
    }
    auto bytes = VLAudioBuffer::createWithNumberOfBuffers(2, 8);
    // The result is 4, the frames in each buffer, not the 8 samples converted in total.
    ASSERT_EQ(converter->convertBuffer(*floats, *bytes), 4u);
    int16_t a, b;
    // Offset 6 is the last of four 2-byte samples, so the whole length must have been converted.
    // 0.5 * 32768 = 16384 and -0.25 * 32768 = -8192; different values show that the buffers were
    // not mixed up.
    std::memcpy(&a, bytes->bufferAtIndex(0) + 6, 2);
    std::memcpy(&b, bytes->bufferAtIndex(1) + 6, 2);
    EXPECT_EQ(a, 16384);
    EXPECT_EQ(b, -8192);
}

TEST(ConverterTest, FillBufferPullsInputUntilDone)
{
    // Planar float in, interleaved 16-bit out, input supplied 7 frames at a time.
    const VLAudioStreamDescription native = VLAudioStreamDescription::descriptionWithRate(8000, 2);
    auto converter = VLConverter::createWithSourceFormat(
        native, VLAudioStreamDescription(8000, 2, VLAudioFormatLinearPCM, 16, kSigned));
    ASSERT_TRUE(converter);
    std::vector<float> left(30), right(30);
    for (int i = 0; i < 30; ++i) {
        left[size_t(i)] = float(i) / 32768.0f;
        right[size_t(i)] = -float(i) / 32768.0f;
    }
    int position = 0;
    // Lives outside the callback because the converter follows the pointers after the callback has
    // returned.
    const void *chunk[2];
    // The pattern for the input callbacks in these tests: point *buffers at one pointer per source
    // buffer, return how many frames are there, at most `wanted`, and move the position on by that
    // number. Returning 0 means that the input has ended.
    VLConverterInputProc input = [&](uint32_t wanted, const void *const **buffers) -> uint32_t {
        const uint32_t n = std::min<uint32_t>({wanted, 7u, uint32_t(30 - position)});
        chunk[0] = left.data() + position;
        chunk[1] = right.data() + position;
        *buffers = chunk;
        position += int(n);
        return n;
    };
    // Filled with 99 so that samples nobody wrote can be told from converted ones.
    std::vector<int16_t> out(2 * 40, 99);
    void *outList[1] = {out.data()};
    // With at most 7 frames a callback, 25 frames take four callbacks or more, so a single call
    // has to join several pieces.
    EXPECT_EQ(converter->fillBuffer(outList, 1, 25, input), 25u);
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(out[size_t(2 * i)], i);
        ASSERT_EQ(out[size_t(2 * i + 1)], -i);
    }
    EXPECT_EQ(converter->fillBuffer(outList, 1, 25, input), 5u);   // the input ends
    // Each call writes from the start of the buffer, so frame 25 now lies at index 0. The second
    // call wrote 5 frames, indexes 0 to 9; index 10 still holds frame 5 of the first call, and
    // index 50 lies past anything either call wrote.
    EXPECT_EQ(out[0], 25);
    EXPECT_EQ(out[10], 5);   // left from the first call
    EXPECT_EQ(out[50], 99);
}

TEST(ConverterTest, RefusesPairsItCannotConvert)
{
    const VLAudioStreamDescription native = VLAudioStreamDescription::descriptionWithRate(44100, 2);
    const VLAudioStreamDescription s16(44100, 2, VLAudioFormatLinearPCM, 16, kSigned);
    struct Row {
        const char *what;
        VLAudioStreamDescription source, destination;
        int code;
    };
    // The first row also changes the rate, where a different channel count is otherwise accepted,
    // so it is the count of 0 that is refused there. The second keeps the channels and fails on
    // the rate alone, which has an error code of its own. The rows from "channel change" on keep
    // the rate.
    const Row rows[] = {
        {"channel change to none", native, VLAudioStreamDescription(8000, 0, VLAudioFormatLinearPCM, 16, kSigned),
         VLAudioErrorUnsupportedFormat},
        {"rate beyond the resampler", native, VLAudioStreamDescription::descriptionWithRate(44100.0 * 1000, 2),
         VLAudioErrorRateConversion},
        {"channel change", native, VLAudioStreamDescription(44100, 1, VLAudioFormatLinearPCM, 16, kSigned),
         VLAudioErrorUnsupportedFormat},
        {"integer to integer", s16, VLAudioStreamDescription(44100, 2, VLAudioFormatLinearPCM, 24, kSigned),
         VLAudioErrorUnsupportedFormat},
        {"33-bit integers", native, VLAudioStreamDescription(44100, 2, VLAudioFormatLinearPCM, 33, kSigned),
         VLAudioErrorUnsupportedFormat},
        {"0-bit integers", native, VLAudioStreamDescription(44100, 2, VLAudioFormatLinearPCM, 0, kSigned),
         VLAudioErrorUnsupportedFormat},
        {"16-bit float", native, VLAudioStreamDescription(44100, 2, VLAudioFormatLinearPCM, 16, kFloat),
         VLAudioErrorUnsupportedFormat},
        {"12-bit mu-law", native, VLAudioStreamDescription(44100, 2, VLAudioFormatULaw, 12, 0),
         VLAudioErrorUnsupportedFormat},
        {"AAC", native, VLAudioStreamDescription(44100, 2, VLFourCC("aac "), 0, 0), VLAudioErrorUnsupportedFormat},
        {"no channels", VLAudioStreamDescription::descriptionWithRate(44100, 0),
         VLAudioStreamDescription(44100, 0, VLAudioFormatLinearPCM, 16, kSigned), VLAudioErrorUnsupportedFormat},
    };
    for (const Row &r : rows) {
        // A fresh error for each row, so a code left by the row before cannot pass for this one's.
        VLError error;
        EXPECT_FALSE(VLConverter::createWithSourceFormat(r.source, r.destination, &error)) << r.what;
        EXPECT_EQ(error.code(), r.code) << r.what;
        EXPECT_FALSE(error.failureReason().isEmpty()) << r.what;
    }
    // The reverse direction of an encoder and an AIFC µ-law stream that declares 16 bits work.
    EXPECT_TRUE(VLConverter::createWithSourceFormat(s16, native));
    // µ-law takes a declared width of 16 although each sample is one byte, while the 12 in the
    // table is refused.
    EXPECT_TRUE(VLConverter::createWithSourceFormat(VLAudioStreamDescription(44100, 2, VLAudioFormatULaw, 16, kSigned),
                                                    native));
}

TEST(ConverterTest, ConvertInputChecksTheOutputSize)
{
    auto converter = VLConverter::createWithSourceFormat(mono(VLAudioFormatLinearPCM, 24, kSigned), floatMono());
    ASSERT_TRUE(converter);
    EXPECT_EQ(converter->inputDescription().range(), 24u);
    EXPECT_EQ(converter->inputDescription().bytesPerSample(), 3u);
    const uint8_t raw[7] = {0, 0, 0x80, 0xFF, 0xFF, 0x7F, 0x12};   // two samples and a stray byte
    float out[3] = {9, 9, 9};
    VLError error;
    // The six whole bytes make two samples, which need 8 bytes of output. With only 4 offered the
    // call fails before writing anything, so out[0] keeps its 9.
    EXPECT_FALSE(converter->convertInput(raw, sizeof raw, out, 4, &error));
    EXPECT_EQ(error.code(), VLAudioErrorBufferTooSmall);
    EXPECT_EQ(out[0], 9.0f);
    ASSERT_TRUE(converter->convertInput(raw, sizeof raw, out, sizeof out, &error));
    // The bytes 00 00 80 are little-endian 0x800000, the 24-bit minimum, and FF FF 7F are the
    // maximum 8388607. The seventh byte is no whole sample and is left out, so out[2] stays
    // untouched.
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], float(8388607.0 / 8388608.0));
    EXPECT_EQ(out[2], 9.0f);

    // A value above the range is accepted and lowered to 127, not refused.
    EXPECT_TRUE(converter->setQuality(200));
    EXPECT_EQ(converter->quality(), 127u);
}

TEST(AudioStreamDescriptionTest, DerivedSizes)
{
    struct Row {
        VLAudioStreamDescription d;
        uint32_t bytesPerSample, bytesPerFrame;
    };
    // A sample takes its width rounded up to whole bytes: 12 bits give 2, 20 give 3 and 1 gives 1.
    // A frame counts all channels when interleaved but only one when planar, so six planar 24-bit
    // channels have 3 bytes a frame. µ-law is one byte whatever width is declared.
    const Row rows[] = {
        {VLAudioStreamDescription(44100, 2, VLAudioFormatLinearPCM, 12, kSigned | kBig), 2, 4},
        {VLAudioStreamDescription(44100, 2, VLAudioFormatLinearPCM, 20, kSigned), 3, 6},
        {VLAudioStreamDescription(44100, 6, VLAudioFormatLinearPCM, 24, kSigned | kPlanar), 3, 3},
        {VLAudioStreamDescription(44100, 2, VLAudioFormatLinearPCM, 64, kFloat), 8, 16},
        {VLAudioStreamDescription(8000, 1, VLAudioFormatULaw, 16, 0), 1, 1},
        {VLAudioStreamDescription(44100, 2, VLAudioFormatLinearPCM, 1, kSigned), 1, 2},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.d.bytesPerSample(), r.bytesPerSample) << r.d.debugDescription().toStdString();
        EXPECT_EQ(r.d.bytesPerFrame(), r.bytesPerFrame) << r.d.debugDescription().toStdString();
    }
    const VLAudioStreamDescription def;
    EXPECT_TRUE(def.isNativeFloat());
    EXPECT_EQ(def, VLAudioStreamDescription::descriptionWithRate(44100, 2));
    // The byte-order flag is masked out, since the native float format follows the host.
    EXPECT_EQ(def.flags() & ~uint32_t(kBig), kFloat | kPlanar);
    VLAudioStreamDescription ulaw = VLAudioStreamDescription::descriptionWithRate(8000, 1);
    ulaw.setFormat(VLAudioFormatULaw);
    // Clearing the flags removes both the float and the non-interleaved flag of the starting
    // description, which is what makes it interleaved below.
    ulaw.setFlags(0);
    ulaw.setRange(8);
    EXPECT_FALSE(ulaw.isNativeFloat());
    EXPECT_TRUE(ulaw.isInterleaved());
    EXPECT_TRUE(ulaw.isSupportedSampleFormat());
}

} // namespace

// ---------------------------------------------------------------------------------------
// Rate mode

namespace {

// Pulls a whole planar float stream through fillBuffer: the input in pieces of `piece`
// frames, the output `pull` frames a call, until a call makes nothing.
std::vector<std::vector<float>> pullAll(VLConverter &converter, const std::vector<std::vector<float>> &input,
                                        uint32_t piece, uint32_t pull)
{
    const size_t channels = input.size();
    // The first channel's length stands for all of them, so callers have to pass channels of equal
    // length.
    const uint32_t n = uint32_t(input[0].size());
    uint32_t position = 0;
    std::vector<const void *> chunk(channels);
    VLConverterInputProc proc = [&](uint32_t wanted, const void *const **buffers) -> uint32_t {
        // Once everything is handed out n - position is 0, and returning 0 tells the converter
        // that the input has ended.
        const uint32_t give = std::min({wanted, piece, n - position});
        for (size_t c = 0; c < channels; ++c)
            chunk[c] = input[c].data() + position;
        *buffers = chunk.data();
        position += give;
        return give;
    };
    std::vector<std::vector<float>> out(channels);
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(pull));
    std::vector<void *> list(channels);
    // The buffers are never resized after this, so the pointers stay valid over all the calls.
    for (size_t c = 0; c < channels; ++c)
        list[c] = buffers[c].data();
    // A bound on the calls, so that a converter that never reports its end fails the test instead
    // of hanging it.
    for (int guard = 0; guard < 100000; ++guard) {
        const uint32_t made = converter.fillBuffer(list.data(), uint32_t(channels), pull, proc);
        // Only the frames just made are kept; the rest of the buffer still holds those of an
        // earlier call.
        for (size_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), buffers[c].begin(), buffers[c].begin() + made);
        if (made == 0)
            break;
    }
    return out;
}

// The engine's block conversion of the same input: drop the latency, keep the whole length.
std::vector<float> engineConversion(double in, double out, const std::vector<float> &input)
{
    namespace rs = platform::resampler;
    rs::ResamplerEngine *engine = nullptr;
    EXPECT_EQ(rs::ResamplerEngine::create(0, &engine, in, out, 1, rs::BufferingMode::FixedBlock, 2048,
                                          rs::computeFilterParams(1.0f)),
              rs::Status::ok);
    std::vector<float> stream;
    std::vector<float> block(2048);
    const int64_t n = int64_t(input.size());
    // Goes on past the input by the engine's latency, feeding zeros, because the last input frames
    // come out that much later. The leading latency() frames are then cut off and outputLength(n)
    // frames kept, which lines the result up with the input.
    for (int64_t p = 0; p < n + engine->latency(); p += 2048) {
        // Without this the last block would repeat old input where zeros belong.
        std::fill(block.begin(), block.end(), 0.0f);
        for (int64_t i = p; i < std::min(n, p + 2048); ++i)
            block[size_t(i - p)] = input[size_t(i)];
        std::vector<float> made(size_t(engine->outputCount()));
        const float *inList[1] = {block.data()};
        float *outList[1] = {made.data()};
        EXPECT_EQ(engine->process(inList, outList), int64_t(made.size()));
        stream.insert(stream.end(), made.begin(), made.end());
    }
    const int64_t latency = engine->latency();
    const int64_t keep = engine->outputLength(n);
    EXPECT_GE(int64_t(stream.size()), latency + keep);
    if (int64_t(stream.size()) < latency + keep)
        return {};
    rs::ResamplerEngine::destroy(engine);
    return std::vector<float>(stream.begin() + latency, stream.begin() + latency + keep);
}

std::vector<float> testSignal(int n, uint32_t seed)
{
    // Noise of at most 0.4 plus a sine of 0.4 with a period of about 126 frames stays within 0.8,
    // so the 0.9 mark in the middle stands out. The fixed seed gives the same signal on each call
    // with the same arguments.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.4f, 0.4f);
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = d(rng) + 0.4f * float(std::sin(0.05 * i));
    v[size_t(n / 2)] = 0.9f;   // an impulse-like mark for alignment
    return v;
}

} // namespace

// Through the pull path the converter gives the whole length, aligned with its input: the
// same frames as the block engine with its latency dropped.
TEST(ConverterRateTest, PullPathMatchesTheEngine)
{
    struct Case {
        double in, out;
        int frames;
    };
    // Raising and lowering rates, a single frame, an input larger than several pieces and, with
    // 8000 to 192000, a growth of 24 times.
    const Case cases[] = {{44100, 48000, 1}, {44100, 48000, 5000}, {48000, 44100, 777},
                          {96000, 44100, 9000}, {8000, 192000, 300}};
    for (const Case &t : cases) {
        SCOPED_TRACE(std::to_string(t.in) + " -> " + std::to_string(t.out) + ", " + std::to_string(t.frames));
        auto converter = VLConverter::createWithSourceFormat(VLAudioStreamDescription::descriptionWithRate(t.in, 2),
                                                             VLAudioStreamDescription::descriptionWithRate(t.out, 2));
        ASSERT_TRUE(converter);
        EXPECT_TRUE(converter->isRateConverting());
        EXPECT_EQ(converter->quality(), 127u);
        const std::vector<std::vector<float>> input = {testSignal(t.frames, 1), testSignal(t.frames, 2)};
        // Neither 333 in nor 1000 out divides the 2048 frames of the reference engine, so pieces
        // and blocks keep falling out of step.
        const auto out = pullAll(*converter, input, 333, 1000);
        // The length is rounded to the nearest frame: 5000 * 48000 / 44100 = 5442.18 gives 5442,
        // and a single frame gives 1.
        const size_t expected = size_t(std::llround(double(t.frames) * t.out / t.in));
        for (size_t c = 0; c < 2; ++c) {
            ASSERT_EQ(out[c].size(), expected);
            const std::vector<float> reference = engineConversion(t.in, t.out, input[c]);
            ASSERT_EQ(reference.size(), expected);
            for (size_t i = 0; i < expected; ++i)
                ASSERT_NEAR(out[c][i], reference[i], 1e-6) << "frame " << i;
        }
        // After the end: nothing more until reset, then the same stream again.
        float sink[8];
        void *list[2] = {sink, sink};
        // The callback leaves the buffer list unset, which is allowed because it returns 0.
        EXPECT_EQ(converter->fillBuffer(list, 2, 8, [](uint32_t, const void *const **) { return 0u; }), 0u);
        converter->reset();
        // Compared exactly although both piece sizes differ from the first run: how the stream is
        // cut must not change a single bit.
        EXPECT_EQ(pullAll(*converter, input, 4096, 64), out);
    }
}

// Integer samples on either side combine with the rate change: the same as converting the
// decoded floats, then encoding.
TEST(ConverterRateTest, IntegerSidesCombineWithRateChange)
{
    const int n = 3000;
    std::vector<int16_t> interleaved(size_t(2 * n));
    std::vector<std::vector<float>> planar(2, std::vector<float>(size_t(n)));
    const std::vector<float> a = testSignal(n, 5);
    for (int i = 0; i < n; ++i) {
        // Scaled to half of full range, at most 14746 in size, so negating it for the right
        // channel cannot overflow 16 bits.
        interleaved[size_t(2 * i)] = int16_t(std::lround(a[size_t(i)] * 16384.0f));
        interleaved[size_t(2 * i + 1)] = int16_t(-interleaved[size_t(2 * i)]);
        // Divided by 32768 just as decoding does, so the float run and the integer run start from
        // equal values.
        planar[0][size_t(i)] = float(interleaved[size_t(2 * i)]) / 32768.0f;
        planar[1][size_t(i)] = float(interleaved[size_t(2 * i + 1)]) / 32768.0f;
    }
    const VLAudioStreamDescription s16(44100, 2, VLAudioFormatLinearPCM, 16, kSigned);
    auto floats = VLConverter::createWithSourceFormat(VLAudioStreamDescription::descriptionWithRate(44100, 2),
                                                      VLAudioStreamDescription::descriptionWithRate(48000, 2));
    ASSERT_TRUE(floats);
    const auto reference = pullAll(*floats, planar, 500, 700);

    // 16-bit interleaved in.
    auto decoding = VLConverter::createWithSourceFormat(s16, VLAudioStreamDescription::descriptionWithRate(48000, 2));
    ASSERT_TRUE(decoding);
    uint32_t position = 0;
    const void *chunk[1];
    std::vector<std::vector<float>> fromIntegers(2);
    std::vector<float> l(512), r(512);
    void *list[2] = {l.data(), r.data()};
    VLConverterInputProc proc = [&](uint32_t wanted, const void *const **buffers) -> uint32_t {
        const uint32_t give = std::min({wanted, 211u, uint32_t(n) - position});
        // An interleaved source has one buffer, and a frame is two samples in it, hence the factor
        // 2. The planar callback further down moves each pointer by the position alone.
        chunk[0] = interleaved.data() + 2 * position;
        *buffers = chunk;
        position += give;
        return give;
    };
    // The stream is over when a call makes 0 frames; a short count before that is still appended.
    while (uint32_t made = decoding->fillBuffer(list, 2, 512, proc)) {
        fromIntegers[0].insert(fromIntegers[0].end(), l.begin(), l.begin() + made);
        fromIntegers[1].insert(fromIntegers[1].end(), r.begin(), r.begin() + made);
    }
    ASSERT_EQ(fromIntegers[0].size(), reference[0].size());
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < reference[c].size(); ++i)
            ASSERT_NEAR(fromIntegers[c][i], reference[c][i], 1e-6);

    // 16-bit interleaved out: the float result, rounded.
    auto encoding = VLConverter::createWithSourceFormat(VLAudioStreamDescription::descriptionWithRate(44100, 2),
                                                        VLAudioStreamDescription(48000, 2, VLAudioFormatLinearPCM, 16, kSigned));
    ASSERT_TRUE(encoding);
    position = 0;
    const void *planarChunk[2];
    VLConverterInputProc planarProc = [&](uint32_t wanted, const void *const **buffers) -> uint32_t {
        const uint32_t give = std::min({wanted, 999u, uint32_t(n) - position});
        planarChunk[0] = planar[0].data() + position;
        planarChunk[1] = planar[1].data() + position;
        *buffers = planarChunk;
        position += give;
        return give;
    };
    // Room for one frame more than expected, filled with a marker.
    std::vector<int16_t> encoded(reference[0].size() * 2 + 2, 0x7777);
    void *encodedList[1] = {encoded.data()};
    // Asks for one frame too many; the converter has to stop at the true length by itself, and the
    // marker after the last frame has to survive.
    EXPECT_EQ(encoding->fillBuffer(encodedList, 1, uint32_t(reference[0].size() + 1), planarProc),
              uint32_t(reference[0].size()));
    // Rounding to an integer moves a sample by at most half a step; the little on top allows for
    // small float differences between the two runs. The clamp mirrors the encoder's limits.
    for (size_t i = 0; i < reference[0].size(); ++i)
        for (size_t c = 0; c < 2; ++c)
            ASSERT_NEAR(encoded[2 * i + c], std::clamp(reference[c][i] * 32768.0f, -32768.0f, 32767.0f), 0.5001);
    EXPECT_EQ(encoded[2 * reference[0].size()], 0x7777);
}

TEST(ConverterRateTest, QualityPicksTheFilterAndPcmMembersRefuse)
{
    const std::vector<std::vector<float>> input = {testSignal(4000, 9)};
    auto converter = VLConverter::createWithSourceFormat(VLAudioStreamDescription::descriptionWithRate(48000, 1),
                                                         VLAudioStreamDescription::descriptionWithRate(44100, 1));
    ASSERT_TRUE(converter);
    // Made with the quality a new converter starts with, 127.
    const auto best = pullAll(*converter, input, 4096, 4096);
    EXPECT_TRUE(converter->setQuality(0));
    EXPECT_EQ(converter->quality(), 0u);
    const auto fast = pullAll(*converter, input, 4096, 4096);   // a new quality starts over
    // The filter changes the samples, never the length; the next check makes sure that quality 0
    // really uses another filter.
    ASSERT_EQ(fast[0].size(), best[0].size());
    EXPECT_NE(fast, best);
    EXPECT_TRUE(converter->setQuality(500));
    EXPECT_EQ(converter->quality(), 127u);
    // Going back to 127 brings the first result back bit for bit, with nothing left over from the
    // lower quality and with other piece sizes.
    EXPECT_EQ(pullAll(*converter, input, 100, 300), best);

    float samples[4] = {};
    VLError error;
    // One-call conversion is refused in rate mode, even with equal buffer sizes; such a stream has
    // to go through fillBuffer.
    EXPECT_FALSE(converter->convertInput(samples, sizeof samples, samples, sizeof samples, &error));
    EXPECT_EQ(error.code(), VLAudioErrorInvalidArgument);
}

// ---------------------------------------------------------------------------------------
// Rate mode with a channel-count change

namespace {

// The position of a µ-law code on the companding curve: neighbouring codes differ by one.
int ulawStep(uint8_t code)
{
    // µ-law bytes are stored inverted. 0xFF becomes 0 and 0x80 becomes 127, while 0x00 has the
    // sign bit set after inversion and gives -127. Both zeros, 0xFF and 0x7F, map to 0, so codes
    // on either side of silence count as neighbours although their bytes are far apart.
    const int v = uint8_t(~code);
    const int magnitude = v & 0x7F;
    return (v & 0x80) ? -magnitude : magnitude;
}

} // namespace

// One converter takes stereo 44.1 kHz floats to mono 8 kHz µ-law as sox does it.
TEST(ConverterRateTest, StereoToMonoMuLawMatchesSox)
{
    ZARVO_REQUIRE_TOOL("sox");
    // Half a second and 37 frames, so the length does not divide evenly: 22087 * 8000 / 44100 =
    // 4006.7, which rounds to 4007.
    const int n = 44100 / 2 + 37;
    std::vector<std::vector<float>> input(2, std::vector<float>(size_t(n)));
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / 44100.0;
        // All three tones lie below 4000 Hz, half the output rate, so the filter passes them and
        // there is a real signal to compare. Different tones in the two channels show whether both
        // reach the mono result.
        input[0][size_t(i)] = float(0.45 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 2900 * t));
        input[1][size_t(i)] = float(0.5 * std::sin(2 * M_PI * 1000 * t + 0.3));
    }
    VLAudioStreamDescription ulaw = VLAudioStreamDescription::descriptionWithRate(8000, 1);
    ulaw.setFormat(VLAudioFormatULaw);
    ulaw.setFlags(0);
    ulaw.setRange(8);
    auto converter = VLConverter::createWithSourceFormat(VLAudioStreamDescription::descriptionWithRate(44100, 2), ulaw);
    ASSERT_TRUE(converter);
    const uint32_t expected = uint32_t(std::llround(double(n) * 8000 / 44100));
    // The 100 spare bytes let a stream that runs too long show up in the count.
    std::vector<uint8_t> ours(expected + 100, 0);
    void *list[1] = {ours.data()};
    uint32_t position = 0;
    const void *chunk[2];
    VLConverterInputProc proc = [&](uint32_t wanted, const void *const **buffers) -> uint32_t {
        const uint32_t give = std::min({wanted, 1234u, uint32_t(n) - position});
        chunk[0] = input[0].data() + position;
        chunk[1] = input[1].data() + position;
        *buffers = chunk;
        position += give;
        return give;
    };
    uint32_t made = 0;
    // Asks for no more than the room left, and the pointer moves on by one byte for each frame of
    // mono µ-law.
    while (uint32_t m = converter->fillBuffer(list, 1, std::min(700u, uint32_t(ours.size()) - made), proc)) {
        made += m;
        list[0] = ours.data() + made;
    }
    ASSERT_EQ(made, expected);

    std::vector<float> interleaved(size_t(2 * n));
    for (int i = 0; i < n; ++i) {
        interleaved[size_t(2 * i)] = input[0][size_t(i)];
        interleaved[size_t(2 * i + 1)] = input[1][size_t(i)];
    }
    ZarvoTest::OracleSource source = ZarvoTest::oracleBytes(
        floatsToLE(interleaved), QStringList{QStringLiteral("-t"), QStringLiteral("raw")} + kSoxFloatLE +
                                     QStringList{QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                                 QStringLiteral("2")});
    // As output options these make sox change the rate and mix the channels, the same work the
    // single converter does.
    source.outputOptions = {QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"), QStringLiteral("1")};
    const QByteArray sox =
        ZarvoTest::oracleConvert(source, {QStringLiteral("-e"), QStringLiteral("u-law"), QStringLiteral("-b"),
                                          QStringLiteral("8")},
                                 expected);
    ASSERT_EQ(uint32_t(sox.size()), expected);
    // sox's rate effect starts and ends its filter a little differently (its first and
    // last few milliseconds come within a few steps of ours); in between, within one
    // companding step.
    const uint32_t edge = 80;
    for (uint32_t i = 0; i < expected; ++i) {
        // Adding the edge to i instead of taking it from the unsigned length cannot wrap below
        // zero.
        const int tolerance = (i < edge || i + edge >= expected) ? 4 : 1;
        ASSERT_LE(std::abs(ulawStep(ours[i]) - ulawStep(uint8_t(sox[int(i)]))), tolerance) << "frame " << i;
    }
}

// The other channel changes: one channel feeds all, more channels keep the first ones.
TEST(ConverterRateTest, ChannelChangesCopyOrSilence)
{
    const int n = 5000;
    const std::vector<float> a = testSignal(n, 21), b = testSignal(n, 22), c = testSignal(n, 23);
    auto plain = VLConverter::createWithSourceFormat(VLAudioStreamDescription::descriptionWithRate(48000, 1),
                                                     VLAudioStreamDescription::descriptionWithRate(44100, 1));
    ASSERT_TRUE(plain);
    const std::vector<float> ra = pullAll(*plain, {a}, 4096, 4096)[0];
    // Without a reset the converter would still be at the end of the first stream and give nothing
    // for b.
    plain->reset();
    const std::vector<float> rb = pullAll(*plain, {b}, 4096, 4096)[0];
    const std::vector<float> silence(ra.size(), 0.0f);
    struct Row {
        const char *what;
        std::vector<std::vector<float>> in;
        uint32_t outChannels;
        std::vector<std::vector<float>> expected;
    };
    // Nothing is mixed in these rows: a single channel is copied to all outputs, an output without
    // a source channel is silent, and a surplus source channel is dropped. The expected data comes
    // from one-channel runs of the same rate pair.
    const Row rows[] = {
        {"one to three", {a}, 3, {ra, ra, ra}},
        {"two to three", {a, b}, 3, {ra, rb, silence}},
        {"three to two", {a, b, c}, 2, {ra, rb}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        auto converter = VLConverter::createWithSourceFormat(
            VLAudioStreamDescription::descriptionWithRate(48000, uint32_t(r.in.size())),
            VLAudioStreamDescription::descriptionWithRate(44100, r.outChannels));
        ASSERT_TRUE(converter);
        const size_t inCount = r.in.size();
        uint32_t position = 0;
        std::vector<const void *> chunk(inCount);
        VLConverterInputProc proc = [&](uint32_t wanted, const void *const **buffers) -> uint32_t {
            const uint32_t give = std::min({wanted, 777u, uint32_t(n) - position});
            for (size_t k = 0; k < inCount; ++k)
                chunk[k] = r.in[k].data() + position;
            *buffers = chunk.data();
            position += give;
            return give;
        };
        std::vector<std::vector<float>> out(r.outChannels, std::vector<float>(ra.size() + 10, 9.0f));
        std::vector<void *> list(r.outChannels);
        uint32_t made = 0;
        for (;;) {
            for (uint32_t k = 0; k < r.outChannels; ++k)
                list[k] = out[k].data() + made;
            // The list points past the frames made so far, so successive calls fill one continuous
            // stream per channel.
            const uint32_t m = converter->fillBuffer(list.data(), r.outChannels, 500, proc);
            if (m == 0)
                break;
            made += m;
        }
        ASSERT_EQ(made, ra.size());
        for (uint32_t k = 0; k < r.outChannels; ++k)
            for (size_t i = 0; i < ra.size(); ++i)
                ASSERT_NEAR(out[k][i], r.expected[k][i], 1e-6) << "channel " << k << " frame " << i;
    }
    // The same rate keeps refusing a channel change.
    EXPECT_FALSE(VLConverter::createWithSourceFormat(VLAudioStreamDescription::descriptionWithRate(48000, 1),
                                                     VLAudioStreamDescription::descriptionWithRate(48000, 2)));
}

// ---------------------------------------------------------------------------------------
// Rate mode with the channels on workers

namespace {

// Channels that cannot pass for one another: their own noise and a mark of their own.
std::vector<std::vector<float>> distinctChannels(uint32_t channels, int n)
{
    std::vector<std::vector<float>> input;
    for (uint32_t c = 0; c < channels; ++c) {
        input.push_back(testSignal(n, 40 + c));
        // The marks lie at a third, a quarter, a fifth of the length and so on, with heights
        // -0.95, -0.85, -0.75. Even with a single frame, where all marks fall on index 0, the
        // channels differ.
        input.back()[size_t(n / int(c + 3))] = -0.95f + 0.1f * float(c);
    }
    return input;
}

// Every output buffer's bytes of a whole conversion: the input in pieces of `piece` frames,
// `pull` frames a fillBuffer call, until a call makes nothing or `calls` calls were made.
std::vector<QByteArray> convertAll(VLConverter &converter, const std::vector<std::vector<float>> &input,
                                   uint32_t piece, uint32_t pull, int calls = 1 << 30)
{
    const VLAudioStreamDescription &out = converter.outputDescription();
    const uint32_t n = uint32_t(input[0].size());
    uint32_t position = 0;
    std::vector<const void *> chunk(input.size());
    VLConverterInputProc proc = [&](uint32_t wanted, const void *const **buffers) -> uint32_t {
        const uint32_t give = std::min({wanted, piece, n - position});
        for (size_t c = 0; c < input.size(); ++c)
            chunk[c] = input[c].data() + position;
        *buffers = chunk.data();
        position += give;
        return give;
    };
    // For a planar output this is one channel's sample, for an interleaved one the whole frame, so
    // it suits the buffers in both layouts.
    const uint32_t frameBytes = out.bytesPerFrame();
    std::vector<QByteArray> bytes(out.buffersPerStream());
    std::vector<QByteArray> scratch(bytes.size(), QByteArray(int(pull * frameBytes), '\x55'));
    std::vector<void *> list;
    // The elements start as implicitly shared copies of one QByteArray. Calling data() on each by
    // reference detaches it, so every output buffer gets memory of its own; through shared memory
    // the channels would overwrite one another.
    for (QByteArray &b : scratch)
        list.push_back(b.data());
    // The limit on calls lets a test stop in the middle of a stream.
    for (int call = 0; call < calls; ++call) {
        const uint32_t made = converter.fillBuffer(list.data(), uint32_t(list.size()), pull, proc);
        for (size_t b = 0; b < bytes.size(); ++b)
            bytes[b].append(scratch[b].constData(), int(made * frameBytes));
        if (made == 0)
            break;
    }
    return bytes;
}

// Where two conversions part: "" when every buffer holds the same bytes.
std::string difference(const std::vector<QByteArray> &ours, const std::vector<QByteArray> &reference)
{
    if (ours.size() != reference.size())
        return "buffers " + std::to_string(ours.size()) + " against " + std::to_string(reference.size());
    for (size_t b = 0; b < ours.size(); ++b) {
        const QByteArray &x = ours[b], &y = reference[b];
        if (x.size() != y.size())
            return "buffer " + std::to_string(b) + ": " + std::to_string(x.size()) + " bytes against " +
                   std::to_string(y.size());
        // The sizes were found equal above, which this form of std::mismatch needs, as it takes no
        // end for the second range.
        const auto at = std::mismatch(x.begin(), x.end(), y.begin());
        if (at.first != x.end())
            return "buffer " + std::to_string(b) + " from byte " + std::to_string(at.first - x.begin());
    }
    return {};
}

// One conversion to run both ways. The piece and pull sizes are in frames and apply to the input
// callback and to fillBuffer.
struct SplitCase {
    const char *what;
    double inRate, outRate;
    uint32_t inChannels;
    VLAudioStreamDescription out; // at outRate
    int frames;
    uint32_t piece, pull;
};

// Covers equal, more and fewer output channels, both layouts, inputs from one frame to 600000, and
// the single channel, where switching the workers on has to succeed as well.
std::vector<SplitCase> splitCases()
{
    const auto floats = [](double rate, uint32_t channels) {
        return VLAudioStreamDescription::descriptionWithRate(rate, channels);
    };
    return {
        {"stereo 48 to 44.1 kHz over several rounds", 48000, 44100, 2, floats(44100, 2), 600000, 4099, 30720},
        {"three channels up to 96 kHz", 44100, 96000, 3, floats(96000, 3), 90000, 333, 1000},
        {"two into three, 16-bit interleaved", 48000, 44100, 2,
         VLAudioStreamDescription(44100, 3, VLAudioFormatLinearPCM, 16, kSigned), 80000, 777, 500},
        {"four into two, down to 22.05 kHz", 48000, 22050, 4, floats(22050, 2), 50000, 1234, 4096},
        {"shorter than a round", 96000, 44100, 2, floats(44100, 2), 500, 100, 64},
        {"one frame", 44100, 48000, 2, floats(48000, 2), 1, 1, 8},
        {"one channel: nothing to split", 48000, 44100, 1, floats(44100, 1), 20000, 999, 700},
    };
}

} // namespace

// The channels' own streams on the workers give the one stream's bytes: no channel swapped,
// shifted, cut short or run long, whatever the layout, the pieces and the ratio.
TEST(ConverterChannelsThreadsTest, TheSameBytesAsOneStream)
{
    for (const SplitCase &t : splitCases()) {
        SCOPED_TRACE(t.what);
        const auto input = distinctChannels(t.inChannels, t.frames);
        const auto source = VLAudioStreamDescription::descriptionWithRate(t.inRate, t.inChannels);
        // Two converters built alike, so that the worker setting is the only difference between
        // them.
        auto single = VLConverter::createWithSourceFormat(source, t.out);
        auto split = VLConverter::createWithSourceFormat(source, t.out);
        ASSERT_TRUE(single && split);
        ASSERT_TRUE(split->setChannelsOnWorkers(true));
        EXPECT_TRUE(split->channelsOnWorkers());
        const auto reference = convertAll(*single, input, t.piece, t.pull);
        // The length in bytes of one buffer. 80000 frames become 73500, and as 16-bit interleaved
        // output with three channels they take 6 bytes each, 441000 in all.
        const size_t expected = size_t(std::llround(double(t.frames) * t.outRate / t.inRate)) * t.out.bytesPerFrame();
        ASSERT_EQ(size_t(reference[0].size()), expected);
        if (reference.size() > 1)
            ASSERT_NE(reference[0], reference[1]); // a swap would show
        EXPECT_EQ(difference(convertAll(*split, input, t.piece, t.pull), reference), "");
        // Nothing after the end until reset, then the same stream again.
        EXPECT_EQ(convertAll(*split, input, t.piece, t.pull)[0].size(), 0);
        split->reset();
        // Other piece and pull sizes than the reference had, so the bytes may not depend on how
        // calls and rounds happen to meet.
        EXPECT_EQ(difference(convertAll(*split, input, t.piece + 17, t.pull * 3 + 1), reference), "");
    }
}

// A conversion stopped with a round under way: reset waits for it and starts over, the
// destructor waits for it (the sanitizers watch the buffers the round writes).
TEST(ConverterChannelsThreadsTest, StoppedWithARoundUnderWay)
{
    const auto input = distinctChannels(2, 300000);
    const auto source = VLAudioStreamDescription::descriptionWithRate(48000, 2);
    const auto destination = VLAudioStreamDescription::descriptionWithRate(44100, 2);
    auto single = VLConverter::createWithSourceFormat(source, destination);
    ASSERT_TRUE(single);
    const auto reference = convertAll(*single, input, 8192, 30720);
    // The whole stream is 275625 frames. Even seven calls of 30720 make only 215040, so each of
    // these stops comes before the end.
    for (const int calls : {1, 3, 7}) {
        SCOPED_TRACE(calls);
        auto split = VLConverter::createWithSourceFormat(source, destination);
        ASSERT_TRUE(split && split->setChannelsOnWorkers(true));
        const auto begun = convertAll(*split, input, 8192, 30720, calls);
        // The part made so far has to equal the start of the reference; comparing with left()
        // leaves out the frames not yet asked for.
        EXPECT_EQ(difference(begun, {reference[0].left(begun[0].size()), reference[1].left(begun[1].size())}), "");
        split->reset();
        EXPECT_EQ(difference(convertAll(*split, input, 8192, 30720), reference), "");
        convertAll(*split, input, 8192, 30720, calls - 1); // ends with the converter
    }
    // Off again: one stream, the same bytes.
    auto converter = VLConverter::createWithSourceFormat(source, destination);
    // Both switches have to report success, and turning the workers off has to leave a converter
    // that starts the stream from its first frame.
    ASSERT_TRUE(converter && converter->setChannelsOnWorkers(true) && converter->setChannelsOnWorkers(false));
    EXPECT_EQ(difference(convertAll(*converter, input, 8192, 30720), reference), "");
}
