// The word-length reduction engine: TPDF dither, error-feedback noise shaping and
// quantisation of non-interleaved float channels to 8 to 24 bits.
//
// Usage: create an engine for a rate and a channel count, give it a parameter record
// (defaultDitherParams() until told otherwise), then call process() on each block, in place.
// settle() forgets the running state (noise-shaping history, dither sequence) before an
// unrelated stream.
//
// The output of process() is already quantised: every sample is k x 2^-(B-1) for the word
// length B, inside [-1, 1 - 2^-(B-1)], so a float-to-integer converter that scales by
// 2^(B-1) passes it through without rounding. Non-finite input is taken as 0 (NaN) or
// clipped (infinities).
//
// The dither is deterministic: each channel has its own generator, seeded from the engine's
// seed and the channel index, so the same input, seed and parameters give the same output
// however the stream is cut into blocks (auto-blanking aside: it looks ahead within a block).
//
// Threads: an engine is used by one thread at a time. process() is real-time safe (no
// allocation, no lock); create(), destroy() and setDitherParams() allocate.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::dither {

// The seven-word parameter record. Word 6 holds three flags in its bytes 0, 1 and 2.
struct DitherParams {
    // Word 0, word-length code: 0..4 = 8, 12, 16, 20, 24 bits. The record keeps any value it
    // is given; process() takes codes above 4 as 24 bits and negative ones as 8 bits.
    int32_t wordLength = 2;
    // Word 1: 0 TPDF type I (white), 1 TPDF type II (high-pass), 2 MBIT+ (white TPDF under a
    // psychoacoustically weighted shaping filter). Other values act as type I.
    int32_t type = 2;
    // Word 2, the basic noise shape for types 0 and 1: 0 none, 1, 2, 3 an error-feedback
    // high-pass of that order (values above 3 act as 3). Ignored by MBIT+.
    int32_t basicShape = 2;
    // Word 3, dither amplitude: 1 = TPDF of +-2 LSB, anything else +-1 LSB.
    int32_t bits = 0;
    // Word 4, the MBIT+ shape: 0 no shaping, 1..5 the shaping filter's order and selectivity
    // (4, 6, 9, 12, 16 taps; above 5 acts as 5).
    int32_t shape = 3;
    // Word 5, the MBIT+ amount: 0..4, how far the shaping follows the hearing-threshold
    // curve (0 flat, 2 the curve itself, 4 twice its slope in dB; values beyond clamp).
    int32_t amount = 2;
    // Word 6, byte 0: digital silence (runs of exact zeros) stays exactly zero, without dither.
    uint8_t autoBlanking = 0;
    // Word 6, byte 1: the shaped result stays inside full scale: shaping and dither never
    // drive a sample to the extreme codes that the input itself does not reach.
    uint8_t minimizePeaks = 0;
    // Word 6, byte 2: in near-silent passages (the input below 2 LSB for about 10 ms) the
    // noise shaping fades out and only flat dither remains, so decaying tails end in a plain
    // hiss instead of the shaper's whistling high-frequency tone.
    uint8_t silenceHarmonics = 0;
    uint8_t reserved = 0;

    bool operator==(const DitherParams &) const = default;
};
static_assert(sizeof(DitherParams) == 7 * sizeof(int32_t), "the record is seven 32-bit words");

// The record an engine starts with: 16 bits, MBIT+, basic shape 2, 1 LSB, MBIT+ shape 3,
// amount 2, no options.
DitherParams defaultDitherParams();

// Word length in bits for a record's word-length code (after the clamping above).
int wordLengthBits(int32_t code);

class DitherEngine {
public:
    static constexpr uint32_t kMaxChannels = 256;
    static constexpr uint32_t kMaxBlockFrames = 1u << 24;
    static constexpr float kMinRate = 1000.0f;
    static constexpr float kMaxRate = 1536000.0f;
    // Zero-sample runs at least this long count as digital silence for auto-blanking.
    static constexpr uint32_t kSilenceRun = 32;

    // Makes an engine into *engine for the rate (frames per second), 1..kMaxChannels channels
    // and blocks of at most maxFrames frames (1..kMaxBlockFrames). False, with *engine null,
    // for a null out-pointer, arguments out of range or no memory.
    static bool create(DitherEngine **engine, float rate, uint32_t channels, uint32_t maxFrames);
    // Null is ignored.
    static void destroy(DitherEngine *engine);

    DitherEngine(const DitherEngine &) = delete;
    DitherEngine &operator=(const DitherEngine &) = delete;

    uint32_t channelCount() const;
    uint32_t maxFrames() const;
    float rate() const;

    DitherParams ditherParams() const;
    // Takes the record as given (out-of-range words included) and rebuilds the shaping
    // filters; the running state is kept, so a change applies from the next sample.
    void setDitherParams(const DitherParams &params);

    // Restarts the dither generators from the seed (default 0) and clears every channel's
    // running state.
    void setSeed(uint64_t seed);
    // Clears the running state and restarts the generators: the next block is processed as
    // the first one after create() was.
    void settle();

    // Dithers and quantises `frames` frames of each of channelCount() arrays in place.
    // False, touching nothing, for null arrays or frames above maxFrames(). Real-time safe.
    bool process(uint32_t frames, float *const *channels);

    // The noise-shaping error-feedback coefficients in use (c[0] for the previous sample's
    // error ...): the noise transfer function is 1 + sum c[k] z^-(k+1). For tests and tools.
    const double *shapingCoefficients(int *count) const;

private:
    struct Impl;
    explicit DitherEngine(std::unique_ptr<Impl> impl);
    ~DitherEngine();
    std::unique_ptr<Impl> d;
};

} // namespace platform::dither
