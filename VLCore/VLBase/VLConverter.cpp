#include "VLConverter.h"

#include "VLAudioBuffer.h"
#include "VLByteOrder.h"
#include "VLError.h"
#include "VLProcessorFeatures.h"
#include "VLSamplePacking.h"
#include "VLWorkerPool.h"

#include "resampler/ResamplerEngine.h"

#include <QString>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------
// G.711 companding. The decoders answer the 16-bit linear values of the reference code.

constexpr int16_t uLawToLinear(uint8_t code)
{
    const int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

constexpr int16_t aLawToLinear(uint8_t code)
{
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else if (segment == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (segment - 1);
    return int16_t((a & 0x80) ? t : -t);
}

// Encoders take the value already rounded to the codec's own resolution (14 bits for
// µ-law, 13 for A-law). Rounding there, rather than cutting 16-bit values down, keeps
// the decision levels symmetric about zero; it is also what sox does.
uint8_t linearToULaw(int v)
{
    // Magnitude plus bias; the segment is the position of its leading bit.
    uint8_t mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    if (v > 8159)
        v = 8159;
    v += 33;
    int segment = 0;
    while (segment < 8 && v >= (0x40 << segment))
        ++segment;
    if (segment >= 8)
        return uint8_t(0x7F ^ mask);
    return uint8_t(((segment << 4) | ((v >> (segment + 1)) & 0x0F)) ^ mask);
}

uint8_t linearToALaw(int v)
{
    uint8_t mask = 0xD5;
    if (v < 0) {
        mask = 0x55;
        v = -v - 1;
    }
    int segment = 0;
    while (segment < 8 && v >= (0x20 << segment))
        ++segment;
    if (segment >= 8)
        return uint8_t(0x7F ^ mask);
    int code = segment << 4;
    code |= segment < 2 ? (v >> 1) & 0x0F : (v >> segment) & 0x0F;
    return uint8_t(code ^ mask);
}

template <int16_t (*Decode)(uint8_t)>
constexpr std::array<float, 256> makeTable()
{
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = float(Decode(uint8_t(i))) / 32768.0f;
    return table;
}

constexpr std::array<float, 256> kULawTable = makeTable<uLawToLinear>();
constexpr std::array<float, 256> kALawTable = makeTable<aLawToLinear>();

using VLSamplePacking::clampRound;

// ---------------------------------------------------------------------------------------
// The encoded side: one function per sample format, decoding to float or encoding from
// float with strides in bytes (encoded side) and in floats (float side).

struct Codec {
    uint32_t bits = 0;      // declared width (integers)
    uint32_t flip = 0;      // 0x80000000 for unsigned integers: offset binary
};

using DecodeFn = void (*)(const uint8_t *src, size_t srcStride, float *dst, size_t dstStride, size_t n,
                          const Codec &codec);
using EncodeFn = void (*)(const float *src, size_t srcStride, uint8_t *dst, size_t dstStride, size_t n,
                          const Codec &codec);

// The loops over a channel. Contiguous runs (the common, non-interleaved case) get
// their own loop with constant strides, which the compiler vectorises; interleaved
// channels take the strided one.
template <size_t Bytes, class ReadSample>
inline void decodeLoop(const uint8_t *src, size_t srcStride, float *dst, size_t dstStride, size_t n, ReadSample read)
{
    if (srcStride == Bytes && dstStride == 1) {
        for (size_t i = 0; i < n; ++i)
            dst[i] = read(src + i * Bytes);
    } else {
        for (size_t i = 0; i < n; ++i)
            dst[i * dstStride] = read(src + i * srcStride);
    }
}

template <size_t Bytes, class WriteSample>
inline void encodeLoop(const float *src, size_t srcStride, uint8_t *dst, size_t dstStride, size_t n, WriteSample write)
{
    if (srcStride == 1 && dstStride == Bytes) {
        for (size_t i = 0; i < n; ++i)
            write(src[i], dst + i * Bytes);
    } else {
        for (size_t i = 0; i < n; ++i)
            write(src[i * srcStride], dst + i * dstStride);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// 24-bit samples four at a time: one byte shuffle puts each sample's three bytes at the
// top of a 32-bit lane, most significant byte highest, whatever the file's byte order.
// Every load takes 16 bytes for the 12 it uses, so it stops while 4 bytes of the run are
// still ahead; answers the samples done.
template <bool BigEndian>
__attribute__((target("ssse3"))) size_t decodeInt24Vector(const uint8_t *src, float *dst,
                                                          size_t n, uint32_t flip)
{
    const __m128i order = BigEndian
                              ? _mm_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9)
                              : _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m128i flips = _mm_set1_epi32(int32_t(flip));
    const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
    size_t i = 0;
    for (; 3 * i + 16 <= 3 * n; i += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 3 * i));
        const __m128i lanes = _mm_xor_si128(_mm_shuffle_epi8(bytes, order), flips);
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(lanes), scale));
    }
    return i;
}

// One channel of interleaved stereo 24-bit frames (6 bytes apart), eight samples at a
// time: each 128-bit half of a register takes four from two loads of two frames, each
// shuffled into two lanes. The last load ends 8 bytes past the eighth sample's end, so the
// loop stops while that much of the run is ahead. Without AVX2 the word loop below does it.
template <bool BigEndian>
__attribute__((target("avx2"))) size_t decodeInt24StereoVector8(const uint8_t *src, float *dst,
                                                                size_t n, uint32_t flip)
{
    const __m256i low = BigEndian
                            ? _mm256_setr_epi8(-1, 2, 1, 0, -1, 8, 7, 6, -1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, 2, 1, 0, -1, 8, 7, 6, -1, -1, -1, -1, -1, -1, -1, -1)
                            : _mm256_setr_epi8(-1, 0, 1, 2, -1, 6, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, 0, 1, 2, -1, 6, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i high = BigEndian
                             ? _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 1, 0, -1, 8, 7, 6,
                                                -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 1, 0, -1, 8, 7, 6)
                             : _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, -1, 6, 7, 8,
                                                -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, -1, 6, 7, 8);
    const __m256i flips = _mm256_set1_epi32(int32_t(flip));
    const __m256 scale = _mm256_set1_ps(1.0f / 2147483648.0f);
    // Bytes that may be read: up to the last sample's end.
    const size_t readable = 6 * (n - 1) + 3;
    const auto load = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    size_t i = 0;
    for (; 6 * i + 52 <= readable; i += 8) {
        const uint8_t *p = src + 6 * i;
        const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(load(p)), load(p + 24), 1);
        const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(load(p + 12)), load(p + 36), 1);
        const __m256i lanes =
            _mm256_xor_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, low), _mm256_shuffle_epi8(b, high)), flips);
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(lanes), scale));
    }
    return i;
}

using VLProcessorFeatures::hasSSSE3;
using VLProcessorFeatures::useAVX2;
#endif

template <unsigned B, bool BigEndian>
void decodeInt(const uint8_t *src, size_t srcStride, float *dst, size_t dstStride, size_t n, const Codec &codec)
{
    const uint32_t flip = codec.flip;
    if constexpr (B == 3) {
#if defined(__x86_64__) || defined(__i386__)
        if (dstStride == 1 && n > 0 && srcStride == 6 && useAVX2()) {
            const size_t done = decodeInt24StereoVector8<BigEndian>(src, dst, n, flip);
            src += 6 * done;
            dst += done;
            n -= done;
        }
        if (srcStride == 3 && dstStride == 1 && hasSSSE3()) {
            const size_t done = decodeInt24Vector<BigEndian>(src, dst, n, flip);
            src += 3 * done;
            dst += done;
            n -= done;
        }
#endif
        // 24-bit data is the common case of long reads: one 4-byte load per sample instead
        // of three byte loads; the byte that belongs to the next sample (or channel) is
        // shifted or masked away. The last sample may have no fourth byte and takes the
        // general path below.
        if (srcStride >= 3 && dstStride == 1 && n > 1) {
            for (size_t i = 0; i + 1 < n; ++i) {
                uint32_t w;
                std::memcpy(&w, src + srcStride * i, 4);
                if constexpr (VLByteOrder::kHostIsBigEndian != BigEndian)
                    w = __builtin_bswap32(w);
                const uint32_t v = (BigEndian ? (w & 0xFFFFFF00u) : (w << 8)) ^ flip;
                dst[i] = float(int32_t(v)) * (1.0f / 2147483648.0f);
            }
            src += srcStride * (n - 1);
            dst += n - 1;
            n = 1;
        }
    }
    decodeLoop<B>(src, srcStride, dst, dstStride, n, [flip](const uint8_t *p) {
        // The container's bytes, most significant first, at the top of a 32-bit word:
        // a left-justified sample of any width becomes a 32-bit one.
        uint32_t v = 0;
        for (unsigned k = 0; k < B; ++k)
            v |= uint32_t(p[BigEndian ? k : B - 1 - k]) << (24 - 8 * k);
        v ^= flip;
        return float(int32_t(v)) * (1.0f / 2147483648.0f);
    });
}

template <unsigned B, bool BigEndian>
void encodeInt(const float *src, size_t srcStride, uint8_t *dst, size_t dstStride, size_t n, const Codec &codec)
{
    const VLSamplePacking::IntegerFormat format{codec.bits, B, BigEndian, codec.flip};
    if (srcStride == 1 && dstStride == B)
        VLSamplePacking::packIntegers(&src, 1, n, dst, format);
    else
        VLSamplePacking::packIntegersScalar(src, srcStride, dst, dstStride, n, format);
}

template <bool Swap>
void decodeFloat32(const uint8_t *src, size_t srcStride, float *dst, size_t dstStride, size_t n, const Codec &)
{
    decodeLoop<4>(src, srcStride, dst, dstStride, n, [](const uint8_t *p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        if constexpr (Swap)
            v = __builtin_bswap32(v);
        return std::bit_cast<float>(v);
    });
}

template <bool Swap>
void encodeFloat32(const float *src, size_t srcStride, uint8_t *dst, size_t dstStride, size_t n, const Codec &)
{
    if (srcStride == 1 && dstStride == 4)
        VLSamplePacking::packFloat32(&src, 1, n, dst, Swap);
    else
        VLSamplePacking::packFloat32Scalar(src, srcStride, dst, dstStride, n, Swap);
}

template <bool Swap>
void decodeFloat64(const uint8_t *src, size_t srcStride, float *dst, size_t dstStride, size_t n, const Codec &)
{
    decodeLoop<8>(src, srcStride, dst, dstStride, n, [](const uint8_t *p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (Swap)
            v = __builtin_bswap64(v);
        return float(std::bit_cast<double>(v));
    });
}

template <bool Swap>
void encodeFloat64(const float *src, size_t srcStride, uint8_t *dst, size_t dstStride, size_t n, const Codec &)
{
    encodeLoop<8>(src, srcStride, dst, dstStride, n, [](float sample, uint8_t *p) {
        uint64_t v = std::bit_cast<uint64_t>(double(sample));
        if constexpr (Swap)
            v = __builtin_bswap64(v);
        std::memcpy(p, &v, 8);
    });
}

template <const std::array<float, 256> &Table>
void decodeCompanded(const uint8_t *src, size_t srcStride, float *dst, size_t dstStride, size_t n, const Codec &)
{
    decodeLoop<1>(src, srcStride, dst, dstStride, n, [](const uint8_t *p) { return Table[*p]; });
}

template <uint8_t (*Encode)(int), int Bits>
void encodeCompanded(const float *src, size_t srcStride, uint8_t *dst, size_t dstStride, size_t n, const Codec &)
{
    constexpr double kScale = double(1 << (Bits - 1));
    encodeLoop<1>(src, srcStride, dst, dstStride, n, [](float sample, uint8_t *p) {
        *p = Encode(int(clampRound(double(sample) * kScale, -kScale, kScale - 1.0)));
    });
}

template <unsigned B>
void pickInt(bool bigEndian, DecodeFn &decode, EncodeFn &encode)
{
    decode = bigEndian ? decodeInt<B, true> : decodeInt<B, false>;
    encode = bigEndian ? encodeInt<B, true> : encodeInt<B, false>;
}

struct SampleCodec {
    DecodeFn decode = nullptr;
    EncodeFn encode = nullptr;
    Codec codec;
};

SampleCodec codecFor(const VLAudioStreamDescription &d)
{
    SampleCodec s;
    const bool swap = d.isBigEndian() != VLByteOrder::kHostIsBigEndian;
    if (d.format() == VLAudioFormatULaw) {
        s.decode = decodeCompanded<kULawTable>;
        s.encode = encodeCompanded<linearToULaw, 14>;
    } else if (d.format() == VLAudioFormatALaw) {
        s.decode = decodeCompanded<kALawTable>;
        s.encode = encodeCompanded<linearToALaw, 13>;
    } else if (d.isFloat() && d.range() == 32) {
        s.decode = swap ? decodeFloat32<true> : decodeFloat32<false>;
        s.encode = swap ? encodeFloat32<true> : encodeFloat32<false>;
    } else if (d.isFloat()) {
        s.decode = swap ? decodeFloat64<true> : decodeFloat64<false>;
        s.encode = swap ? encodeFloat64<true> : encodeFloat64<false>;
    } else {
        s.codec.bits = d.range();
        s.codec.flip = d.isSignedInteger() ? 0 : 0x80000000u;
        switch (d.bytesPerSample()) {
        case 1: pickInt<1>(d.isBigEndian(), s.decode, s.encode); break;
        case 2: pickInt<2>(d.isBigEndian(), s.decode, s.encode); break;
        case 3: pickInt<3>(d.isBigEndian(), s.decode, s.encode); break;
        default: pickInt<4>(d.isBigEndian(), s.decode, s.encode); break;
        }
    }
    return s;
}

bool isHostFloat32(const VLAudioStreamDescription &d)
{
    return d.format() == VLAudioFormatLinearPCM && d.isFloat() && d.range() == 32 &&
           d.isBigEndian() == VLByteOrder::kHostIsBigEndian;
}

VLError converterError(int code, const QString &reason)
{
    return VLError::errorWithReason(code, QStringLiteral("Converting the samples"), reason);
}

// Planar host floats into an interleaved stream of linear integers or 32-bit floats: the
// channels of each frame in one pass, the writer's usual case. False for other layouts,
// which go channel by channel.
bool packInterleaved(const VLAudioStreamDescription &in, const VLAudioStreamDescription &out,
                     const void *const *inBuffers, uint32_t inCount, size_t inOffset, void *const *outBuffers,
                     uint32_t outCount, size_t outOffset, size_t frames)
{
    constexpr uint32_t kMaxPackedChannels = 256;
    const uint32_t channels = out.channels();
    if (!isHostFloat32(in) || in.isInterleaved() || !out.isInterleaved() || out.format() != VLAudioFormatLinearPCM ||
        (out.isFloat() && out.range() != 32) || channels < 2 || channels > kMaxPackedChannels ||
        inCount < channels || outCount < 1)
        return false;
    std::array<const float *, kMaxPackedChannels> src{};
    for (uint32_t c = 0; c < channels; ++c)
        src[c] = static_cast<const float *>(inBuffers[c]) + inOffset;
    uint8_t *dst = static_cast<uint8_t *>(outBuffers[0]) + outOffset * out.bytesPerSample() * channels;
    if (out.isFloat())
        VLSamplePacking::packFloat32(src.data(), channels, frames, dst,
                                     out.isBigEndian() != VLByteOrder::kHostIsBigEndian);
    else
        VLSamplePacking::packIntegers(src.data(), channels, frames, dst,
                                      {out.range(), out.bytesPerSample(), out.isBigEndian(),
                                       out.isSignedInteger() ? 0u : 0x80000000u});
    return true;
}

// Rate mode moves samples through the resampler in pieces of this many frames.
constexpr uint32_t kChunk = 4096;

// Frames [0, frames) of a stream in `desc`'s layout, from frame `offset`, into one float
// array per channel.
void decodeToPlanar(const VLAudioStreamDescription &desc, const void *const *in, size_t offset, size_t frames,
                    float *const *out)
{
    const SampleCodec codec = codecFor(desc);
    const size_t bytes = desc.bytesPerSample();
    const size_t stride = bytes * desc.channelsPerBuffer();
    for (uint32_t c = 0; c < desc.channels(); ++c) {
        const uint8_t *src = static_cast<const uint8_t *>(in[desc.isInterleaved() ? 0 : c]) + offset * stride +
                             (desc.isInterleaved() ? c * bytes : 0);
        codec.decode(src, stride, out[c], 1, frames, codec.codec);
    }
}

void encodeFromPlanar(const VLAudioStreamDescription &desc, const float *const *in, size_t frames, void *const *out,
                      size_t offset)
{
    const SampleCodec codec = codecFor(desc);
    const size_t bytes = desc.bytesPerSample();
    const size_t stride = bytes * desc.channelsPerBuffer();
    for (uint32_t c = 0; c < desc.channels(); ++c) {
        uint8_t *dst = static_cast<uint8_t *>(out[desc.isInterleaved() ? 0 : c]) + offset * stride +
                       (desc.isInterleaved() ? c * bytes : 0);
        codec.encode(in[c], 1, dst, stride, frames, codec.codec);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------

// The channels on workers: one stream per resampled channel, a round of input converted by
// all of them side by side as the parts of one job. libsoxr converts each channel of a
// stream alone and its samples do not depend on the pieces the input comes in, so the
// output is the single stream's; the counts depend on the amounts alone, so every stream
// takes and makes the same number of frames in a round. While a round runs, the caller
// reads the next piece of input and gives out the round before's output: two of each.
struct VLConverter::ChannelStreams {
    // Output samples a round aims at, of all the channels together (each channel's input:
    // its share divided by the ratio, at most as many frames): several milliseconds of work
    // per part, so that a worker woken late on a busy machine costs little beside it (at a
    // quarter of this, rounds took a third longer under load), with a few megabytes of
    // buffers for a stereo file.
    static constexpr uint32_t kRoundSamples = 524288;

    struct Piece { // decoded input, every input channel `piece` frames apart
        std::vector<float> samples;
        uint32_t from = 0;
        uint32_t held = 0;
    };
    struct Output { // a round's output, every stream `capacity` frames apart
        std::vector<float> samples;
        int64_t start = 0;
        int64_t held = 0;
    };

    std::vector<std::unique_ptr<platform::resampler::ResamplerStream>> streams;
    uint32_t piece = 0;
    size_t capacity = 0;
    Piece pieces[2];
    Output outputs[2];
    std::vector<float> silence; // kChunk frames for output channels no stream feeds
    uint32_t current = 0;       // the piece the input goes on in; the other one is read ahead
    uint32_t giving = 0;        // the output given out
    // The round under way or the last one: its piece, input span (none: the tail) and output.
    uint32_t roundPiece = 0;
    uint32_t feedFrom = 0;
    uint32_t feed = 0;
    uint32_t roundOutput = 0;
    bool running = false;
    std::vector<int64_t> used; // per part
    std::vector<int64_t> made;
    bool ended = false;  // the whole tail is out
    bool failed = false; // the streams disagreed: nothing more comes out
    // Last: a round under way ends before the buffers it uses.
    std::unique_ptr<VLPooledJob> job;

    void convert(uint32_t c)
    {
        float *const out = outputs[roundOutput].samples.data() + c * capacity;
        const float *const in = pieces[roundPiece].samples.data() + size_t(c) * piece + feedFrom;
        int64_t taken = 0;
        int64_t count = 0;
        while (count < int64_t(capacity)) {
            float *to = out + count;
            int64_t produced = 0;
            if (feed == 0) {
                produced = streams[c]->flush(&to, int64_t(capacity) - count);
                if (produced == 0)
                    break;
            } else {
                if (taken == feed)
                    break;
                const float *at = in + taken;
                int64_t took = 0;
                produced = streams[c]->process(&at, feed - taken, &took, &to, int64_t(capacity) - count);
                taken += took;
                if (took == 0 && produced == 0)
                    break;
            }
            count += produced;
        }
        used[c] = taken;
        made[c] = count;
    }

    void finishRound()
    {
        if (!running)
            return;
        job->finish();
        running = false;
        const size_t parts = streams.size();
        for (size_t c = 1; c < parts; ++c)
            failed = failed || used[c] != used[0] || made[c] != made[0];
        if (failed)
            return;
        pieces[roundPiece].from += uint32_t(used[0]);
        pieces[roundPiece].held -= uint32_t(used[0]);
        outputs[roundOutput].start = 0;
        outputs[roundOutput].held = made[0];
        ended = feed == 0 && made[0] == 0;
        failed = feed > 0 && used[0] == 0 && made[0] == 0; // not expected: it takes what fits
    }

    void clear()
    {
        finishRound();
        for (auto &stream : streams)
            stream->reset();
        for (Piece &p : pieces)
            p.from = p.held = 0;
        for (Output &o : outputs)
            o.start = o.held = 0;
        ended = failed = false;
    }
};

std::shared_ptr<VLConverter> VLConverter::createWithSourceFormat(const VLAudioStreamDescription &source,
                                                                const VLAudioStreamDescription &destination,
                                                                VLError *error)
{
    const QString action = QStringLiteral("Setting up the sample converter");
    if (!source.isSupportedSampleFormat(error) || !destination.isSupportedSampleFormat(error))
        return nullptr;
    // A channel-count change rides on the rate mode's planar path (one converter takes
    // stereo 44.1 kHz to mono 8 kHz µ-law); plain PCM conversion keeps the channels.
    if (source.channels() != destination.channels() &&
        (source.rate() == destination.rate() || source.channels() == 0 || destination.channels() == 0)) {
        VLSetError(error, VLError::errorWithReason(VLAudioErrorUnsupportedFormat, action,
                                                   QStringLiteral("Converting %1 channels into %2 is not supported.")
                                                       .arg(source.channels())
                                                       .arg(destination.channels())));
        return nullptr;
    }
    if (source.rate() != destination.rate()) {
        std::shared_ptr<VLConverter> converter(new VLConverter);
        converter->m_input = source;
        converter->m_output = destination;
        converter->m_decoding = isHostFloat32(destination);
        if (!converter->makeResampler(error))
            return nullptr;
        return converter;
    }
    const bool decoding = isHostFloat32(destination);
    if (!decoding && !isHostFloat32(source)) {
        VLSetError(error, VLError::errorWithReason(VLAudioErrorUnsupportedFormat, action,
                                                   QStringLiteral("One side of a conversion must be 32-bit float "
                                                                  "samples in host byte order.")));
        return nullptr;
    }
    std::shared_ptr<VLConverter> converter(new VLConverter);
    converter->m_input = source;
    converter->m_output = destination;
    converter->m_decoding = decoding;
    return converter;
}

VLConverter::~VLConverter() = default;

bool VLConverter::makeResampler(VLError *error)
{
    namespace rs = platform::resampler;
    const uint32_t channels = resampledChannels();
    const rs::FilterParams filter = rs::computeFilterParams(float(m_quality) / 127.0f);
    const bool fits = std::max(m_input.channels(), m_output.channels()) <= uint32_t(rs::kMaxChannels);
    m_resampler.reset();
    m_channelStreams.reset();
    if (fits && m_channelsOnWorkers && channels > 1) {
        auto s = std::make_unique<ChannelStreams>();
        for (uint32_t c = 0; c < channels && s; ++c) {
            s->streams.push_back(rs::ResamplerStream::create(m_input.rate(), m_output.rate(), 1, filter));
            if (!s->streams.back())
                s.reset();
        }
        if (s) {
            const double ratio = m_output.rate() / m_input.rate();
            const double frames = std::clamp(ChannelStreams::kRoundSamples / channels, 16384u, 262144u);
            s->piece = uint32_t(std::clamp(std::floor(frames / ratio), 1.0, frames));
            // Room for the round's share and what the stream held back before; more waits
            // inside it for the next round.
            s->capacity = size_t(std::ceil(double(s->piece) * ratio)) + kChunk;
            for (auto &p : s->pieces)
                p.samples.assign(size_t(m_input.channels()) * s->piece, 0.0f);
            for (auto &o : s->outputs)
                o.samples.assign(size_t(channels) * s->capacity, 0.0f);
            s->silence.assign(channels < m_output.channels() ? kChunk : 0, 0.0f);
            s->used.assign(channels, 0);
            s->made.assign(channels, 0);
            ChannelStreams *const streams = s.get();
            s->job = std::make_unique<VLPooledJob>(channels, [streams](uint32_t c) { streams->convert(c); });
            m_channelStreams = std::move(s);
        }
    } else if (fits) {
        m_resampler = rs::ResamplerStream::create(m_input.rate(), m_output.rate(), int(channels), filter);
    }
    if (!isRateConverting())
        return VLSetError(error, VLError::errorWithReason(
                                     VLAudioErrorRateConversion, QStringLiteral("Setting up the sample-rate converter"),
                                     QStringLiteral("The sample-rate converter cannot convert %1 channels from %2 Hz "
                                                    "to %3 Hz.")
                                         .arg(channels)
                                         .arg(m_input.rate())
                                         .arg(m_output.rate())));
    const bool single = m_resampler != nullptr;
    m_inScratch.assign(single ? size_t(m_input.channels()) * kChunk : 0, 0.0f);
    m_outScratch.assign(single ? size_t(m_output.channels()) * kChunk : 0, 0.0f);
    m_inPosition = 0;
    m_inHeld = 0;
    m_inputEnded = false;
    return true;
}

bool VLConverter::setQuality(uint32_t quality, VLError *error)
{
    quality = quality > 127 ? 127 : quality;
    if (isRateConverting() && quality != m_quality) {
        m_quality = quality;
        return makeResampler(error);
    }
    m_quality = quality;
    return true;
}

bool VLConverter::setChannelsOnWorkers(bool on, VLError *error)
{
    if (on == m_channelsOnWorkers)
        return true;
    m_channelsOnWorkers = on;
    return isRateConverting() ? makeResampler(error) : true;
}

void VLConverter::reset()
{
    if (m_resampler)
        m_resampler->reset();
    if (m_channelStreams)
        m_channelStreams->clear();
    m_inPosition = 0;
    m_inHeld = 0;
    m_inputEnded = false;
}

uint32_t VLConverter::resampledChannels() const
{
    const uint32_t in = m_input.channels();
    const uint32_t out = m_output.channels();
    return (in == 1 || out == 1) ? 1 : std::min(in, out);
}

void VLConverter::mixDown(uint32_t frames)
{
    const uint32_t in = m_input.channels();
    if (m_output.channels() != 1 || in < 2)
        return;
    // The mean of the channels, as "sox -c 1" mixes.
    float *mono = m_inScratch.data();
    const float scale = 1.0f / float(in);
    for (uint32_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (uint32_t c = 0; c < in; ++c)
            sum += m_inScratch[size_t(c) * kChunk + i];
        mono[i] = sum * scale;
    }
}

void VLConverter::spreadUp(uint32_t frames)
{
    const uint32_t out = m_output.channels();
    if (m_input.channels() != 1 || out < 2)
        return;
    // One channel feeds every output channel; with more on both sides the extra output
    // channels keep the silence they were made with.
    for (uint32_t c = 1; c < out; ++c)
        std::copy_n(m_outScratch.data(), frames, m_outScratch.data() + size_t(c) * kChunk);
}

uint32_t VLConverter::fillResampled(void *const *outBuffers, uint32_t frames, const VLConverterInputProc &input)
{
    const uint32_t channels = resampledChannels();
    const double ratio = m_output.rate() / m_input.rate();
    // Where the resampler writes: straight into the caller's buffers when they are the
    // float arrays it makes and no channel is added, else into scratch that is spread and
    // encoded afterwards.
    const bool direct = isHostFloat32(m_output) && !m_output.isInterleaved() && channels == m_output.channels();
    std::array<const float *, platform::resampler::kMaxChannels> in{};
    std::array<float *, platform::resampler::kMaxChannels> out{};
    uint32_t made = 0;
    while (made < frames) {
        const uint32_t wanted = std::min(frames - made, kChunk);
        if (!m_inputEnded && m_inHeld == 0) {
            // About the input the wanted output needs; the resampler keeps any surplus.
            const double need = std::ceil(double(wanted) / ratio) + 16.0;
            const uint32_t ask = uint32_t(std::clamp(need, 1.0, double(kChunk)));
            const void *const *buffers = nullptr;
            const uint32_t got = std::min(input(ask, &buffers), ask);
            if (got == 0 || !buffers) {
                m_inputEnded = true;
            } else {
                for (uint32_t c = 0; c < m_input.channels(); ++c)
                    out[c] = m_inScratch.data() + size_t(c) * kChunk;
                decodeToPlanar(m_input, buffers, 0, got, out.data());
                mixDown(got);
                m_inPosition = 0;
                m_inHeld = got;
            }
        }
        for (uint32_t c = 0; c < channels; ++c) {
            in[c] = m_inScratch.data() + size_t(c) * kChunk + m_inPosition;
            out[c] = direct ? static_cast<float *>(outBuffers[c]) + made : m_outScratch.data() + size_t(c) * kChunk;
        }
        int64_t produced = 0;
        if (m_inHeld > 0) {
            int64_t used = 0;
            produced = m_resampler->process(in.data(), m_inHeld, &used, out.data(), wanted);
            m_inPosition += uint32_t(used);
            m_inHeld -= uint32_t(used);
            if (used == 0 && produced == 0)
                break;   // not expected: the resampler takes input whenever it has room
        } else if (m_inputEnded) {
            produced = m_resampler->flush(out.data(), wanted);
            if (produced == 0)
                break;   // the whole tail is out
        }
        if (!direct && produced > 0) {
            spreadUp(uint32_t(produced));
            for (uint32_t c = 0; c < m_output.channels(); ++c)
                in[c] = m_outScratch.data() + size_t(c) * kChunk;
            encodeFromPlanar(m_output, in.data(), size_t(produced), outBuffers, made);
        }
        made += uint32_t(produced);
    }
    return made;
}

uint32_t VLConverter::fillChannelStreams(void *const *outBuffers, uint32_t frames, const VLConverterInputProc &input)
{
    using Piece = ChannelStreams::Piece;
    ChannelStreams &s = *m_channelStreams;
    const uint32_t channels = uint32_t(s.streams.size());
    const bool direct = isHostFloat32(m_output) && !m_output.isInterleaved() && channels == m_output.channels();
    std::array<float *, platform::resampler::kMaxChannels> to{};
    // A whole piece where the source has it: sources answer a read window at a time.
    const auto pull = [&](Piece &p) {
        p.from = 0;
        p.held = 0;
        while (!m_inputEnded && p.held < s.piece) {
            const void *const *buffers = nullptr;
            const uint32_t n = std::min(input(s.piece - p.held, &buffers), s.piece - p.held);
            if (n == 0 || !buffers) {
                m_inputEnded = true;
                break;
            }
            for (uint32_t c = 0; c < m_input.channels(); ++c)
                to[c] = p.samples.data() + size_t(c) * s.piece + p.held;
            decodeToPlanar(m_input, buffers, 0, n, to.data());
            p.held += n;
        }
    };
    // Starts the next round into the output not being given out, then reads ahead.
    const auto launch = [&] {
        if (s.pieces[s.current].held == 0 && s.pieces[1 - s.current].held > 0)
            s.current = 1 - s.current;
        Piece &p = s.pieces[s.current];
        if (p.held == 0)
            pull(p);
        s.roundPiece = s.current;
        s.feedFrom = p.from;
        s.feed = p.held; // 0: the tail
        s.roundOutput = 1 - s.giving;
        s.running = true;
        s.job->start();
        if (Piece &next = s.pieces[1 - s.current]; next.held == 0)
            pull(next);
    };
    std::array<const float *, platform::resampler::kMaxChannels> from{};
    uint32_t made = 0;
    while (made < frames) {
        ChannelStreams::Output &o = s.outputs[s.giving];
        if (o.held > 0) {
            uint32_t n = uint32_t(std::min<int64_t>(frames - made, o.held));
            for (uint32_t c = 0; c < m_output.channels(); ++c)
                from[c] = c < channels ? o.samples.data() + c * s.capacity + o.start : s.silence.data();
            if (direct) {
                for (uint32_t c = 0; c < channels; ++c)
                    std::copy_n(from[c], n, static_cast<float *>(outBuffers[c]) + made);
            } else {
                n = std::min(n, kChunk); // the silence's length
                encodeFromPlanar(m_output, from.data(), n, outBuffers, made);
            }
            o.start += n;
            o.held -= n;
            made += n;
            continue;
        }
        if (s.ended || s.failed)
            break;
        if (!s.running)
            launch();
        s.finishRound();
        s.giving = s.roundOutput;
        if (!s.ended && !s.failed)
            launch();
    }
    return made;
}

void VLConverter::convertFrames(const void *const *in, uint32_t inCount, size_t inOffset, void *const *out,
                                uint32_t outCount, size_t outOffset, size_t frames) const
{
    if (packInterleaved(m_input, m_output, in, inCount, inOffset, out, outCount, outOffset, frames))
        return;
    const VLAudioStreamDescription &enc = m_decoding ? m_input : m_output;
    const VLAudioStreamDescription &flt = m_decoding ? m_output : m_input;
    const SampleCodec codec = codecFor(enc);
    const size_t encBytes = enc.bytesPerSample();
    // Two non-interleaved sides convert buffer by buffer, whatever channel count the
    // descriptions name; otherwise channel by channel inside the interleaved side.
    const uint32_t streams = (!enc.isInterleaved() && !flt.isInterleaved()) ? std::min(inCount, outCount)
                                                                            : enc.channels();
    const uint32_t encCount = m_decoding ? inCount : outCount;
    const uint32_t fltCount = m_decoding ? outCount : inCount;
    for (uint32_t c = 0; c < streams; ++c) {
        const uint32_t encBuffer = enc.isInterleaved() ? 0 : c;
        const uint32_t fltBuffer = flt.isInterleaved() ? 0 : c;
        if (encBuffer >= encCount || fltBuffer >= fltCount)
            break;
        const size_t encStride = encBytes * enc.channelsPerBuffer();
        const size_t fltStride = flt.channelsPerBuffer();
        const size_t encChannelOffset = enc.isInterleaved() ? c * encBytes : 0;
        const size_t fltChannelOffset = flt.isInterleaved() ? c : 0;
        if (m_decoding) {
            const uint8_t *src = static_cast<const uint8_t *>(in[encBuffer]) + inOffset * encStride + encChannelOffset;
            float *dst = static_cast<float *>(out[fltBuffer]) + outOffset * fltStride + fltChannelOffset;
            codec.decode(src, encStride, dst, fltStride, frames, codec.codec);
        } else {
            const float *src = static_cast<const float *>(in[fltBuffer]) + inOffset * fltStride + fltChannelOffset;
            uint8_t *dst = static_cast<uint8_t *>(out[encBuffer]) + outOffset * encStride + encChannelOffset;
            codec.encode(src, fltStride, dst, encStride, frames, codec.codec);
        }
    }
}

bool VLConverter::convertInput(const void *input, size_t inBytes, void *output, size_t outBytes, VLError *error)
{
    if (isRateConverting())
        return VLSetError(error, converterError(VLAudioErrorInvalidArgument,
                                                QStringLiteral("A rate-converting converter works through fillBuffer.")));
    const size_t inSample = m_input.bytesPerSample();
    const size_t outSample = m_output.bytesPerSample();
    const size_t samples = inBytes / inSample;
    if (samples == 0)
        return true;
    if (!input || !output)
        return VLSetError(error, converterError(VLAudioErrorInvalidArgument, QStringLiteral("No sample buffer was given.")));
    if (outBytes / outSample < samples)
        return VLSetError(error, converterError(VLAudioErrorBufferTooSmall,
                                                QStringLiteral("The output buffer holds %1 bytes; %2 are needed.")
                                                    .arg(qulonglong(outBytes))
                                                    .arg(qulonglong(samples * outSample))));
    // A flat run of samples: convert it as one channel of a non-interleaved stream.
    const SampleCodec codec = codecFor(m_decoding ? m_input : m_output);
    if (m_decoding)
        codec.decode(static_cast<const uint8_t *>(input), inSample, static_cast<float *>(output), 1, samples,
                     codec.codec);
    else
        codec.encode(static_cast<const float *>(input), 1, static_cast<uint8_t *>(output), outSample, samples,
                     codec.codec);
    return true;
}

bool VLConverter::decodeStrided(const void *input, size_t stride, size_t samples, float *output,
                                VLError *error)
{
    if (isRateConverting() || !m_decoding || stride < m_input.bytesPerSample() || m_input.bytesPerSample() == 0)
        return VLSetError(error, converterError(VLAudioErrorInvalidArgument,
                                                QStringLiteral("Only a decoding converter reads samples apart.")));
    if (samples == 0)
        return true;
    if (!input || !output)
        return VLSetError(error, converterError(VLAudioErrorInvalidArgument, QStringLiteral("No sample buffer was given.")));
    const SampleCodec codec = codecFor(m_input);
    codec.decode(static_cast<const uint8_t *>(input), stride, output, 1, samples, codec.codec);
    return true;
}

uint32_t VLConverter::convertBuffer(const VLNativeAudioBuffer &in, VLAudioBuffer &out, VLError *error)
{
    const uint32_t frames = in.frames();
    const VLAudioStreamDescription &dst = m_output;
    const uint32_t buffersNeeded = dst.isInterleaved() ? 1 : in.count();
    const uint32_t channelsNeeded = dst.isInterleaved() ? dst.channels() : in.count();
    if (!isHostFloat32(m_input) || m_input.isInterleaved() || isRateConverting()) {
        VLSetError(error, converterError(VLAudioErrorInvalidArgument,
                                         QStringLiteral("The converter's input is not the float buffers' format.")));
        return 0;
    }
    if (out.count() < buffersNeeded || in.count() < channelsNeeded) {
        VLSetError(error, converterError(VLAudioErrorInvalidArgument,
                                         QStringLiteral("The buffers have %1 and %2 channels; the conversion needs %3.")
                                             .arg(in.count())
                                             .arg(out.count())
                                             .arg(channelsNeeded)));
        return 0;
    }
    if (uint64_t(frames) * dst.bytesPerFrame() > out.length()) {
        VLSetError(error, converterError(VLAudioErrorBufferTooSmall,
                                         QStringLiteral("The output buffers hold %1 bytes; %2 are needed.")
                                             .arg(qulonglong(out.length()))
                                             .arg(qulonglong(uint64_t(frames) * dst.bytesPerFrame()))));
        return 0;
    }
    // With a float output too, the input counts as the encoded side: a plain copy.
    const void *const *inList = reinterpret_cast<const void *const *>(in.channels());
    convertFrames(inList, in.count(), 0, out.list(), out.count(), 0, frames);
    return frames;
}

uint32_t VLConverter::convertBuffer(const VLAudioBuffer &in, VLNativeAudioBuffer &out, VLError *error)
{
    const VLAudioStreamDescription &src = m_input;
    const VLAudioStreamDescription &dst = m_output;
    // A host-float output makes the converter a decoding one (see createWithSourceFormat).
    if (!isHostFloat32(dst) || dst.isInterleaved() || isRateConverting()) {
        VLSetError(error, converterError(VLAudioErrorInvalidArgument,
                                         QStringLiteral("The converter's output is not the float buffers' format.")));
        return 0;
    }
    const uint32_t buffersNeeded = src.isInterleaved() ? 1 : out.count();
    const uint32_t channelsNeeded = src.isInterleaved() ? src.channels() : in.count();
    if (in.count() < buffersNeeded || out.count() < channelsNeeded) {
        VLSetError(error, converterError(VLAudioErrorInvalidArgument,
                                         QStringLiteral("The buffers have %1 and %2 channels; the conversion needs %3.")
                                             .arg(in.count())
                                             .arg(out.count())
                                             .arg(channelsNeeded)));
        return 0;
    }
    const uint64_t available = in.length() / src.bytesPerFrame();
    const uint32_t frames = uint32_t(std::min<uint64_t>(available, out.capacity()));
    out.setFrames(frames);
    void *const *outList = reinterpret_cast<void *const *>(out.channels());
    convertFrames(in.list(), in.count(), 0, outList, out.count(), 0, frames);
    return frames;
}

uint32_t VLConverter::fillBuffer(void *const *outBuffers, uint32_t outBufferCount, uint32_t frames,
                                 const VLConverterInputProc &input, VLError *error)
{
    if (!input || (frames > 0 && (!outBuffers || outBufferCount < m_output.buffersPerStream()))) {
        VLSetError(error, converterError(VLAudioErrorInvalidArgument,
                                         QStringLiteral("The converter was given no input or too few output buffers.")));
        return 0;
    }
    if (m_channelStreams)
        return fillChannelStreams(outBuffers, frames, input);
    if (m_resampler)
        return fillResampled(outBuffers, frames, input);
    uint32_t made = 0;
    while (made < frames) {
        const void *const *inBuffers = nullptr;
        const uint32_t got = std::min(input(frames - made, &inBuffers), frames - made);
        if (got == 0 || !inBuffers)
            break;
        convertFrames(inBuffers, m_input.buffersPerStream(), 0, outBuffers, outBufferCount, made, got);
        made += got;
    }
    return made;
}
