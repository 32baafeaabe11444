// VLDither: word-length reduction of working float samples, a thin wrapper over the dither
// engine (platform::dither). It lives for one conversion or one offline render.
//
// The parameters live in the engine's seven-word record; every getter fetches the record and
// reads its field, every setter fetches it, changes one field and gives the whole record back.
// The record starts as the engine's default: 16 bits, MBIT+, basic shape 2, 1 bit, MBIT+
// shape 3, amount 2, no options.
//
// processBuffer() leaves the samples as floats, already on the target word's grid, so the
// writer's converter turns them into integers without further rounding.
//
// One thread at a time. processBuffer() allocates nothing and may run on the render thread.
#pragma once

#include <cstdint>
#include <memory>

class VLError;
class VLNativeAudioBuffer;

namespace platform::dither {
class DitherEngine;
}

class VLDither {
public:
    // The dither types of type() / setType().
    enum : int32_t {
        TypeTPDF1 = 0, // TPDF type I, white
        TypeTPDF2 = 1, // TPDF type II, high-pass
        TypeMBITPlus = 2,
    };
    // The largest block the engine takes in one call; processBuffer() cuts longer ones.
    static constexpr uint32_t kBlockFrames = 65536;

    // A dither for `channels` channels at `rate` frames per second. Null with an error
    // for a rate or channel count the engine does not take.
    static std::shared_ptr<VLDither> createWithRate(float rate, uint32_t channels,
                                                    VLError *error = nullptr);
    ~VLDither();
    VLDither(const VLDither &) = delete;
    VLDither &operator=(const VLDither &) = delete;

    uint32_t channelCount() const;

    // Forgets the running state (noise-shaping history, dither sequence).
    void reset();
    // Dithers frames 0 ..< frames() of the first channelCount() channels in place. False,
    // touching nothing, for a null buffer or one with fewer channels than the dither.
    bool processBuffer(VLNativeAudioBuffer *buffer);

    // Target word length in bits: 8, 12, 16, 20 or 24; 0 when the record holds another code.
    // setRange() takes only those five values and ignores any other.
    int32_t range() const;
    void setRange(int32_t bits);
    // Any type but TypeMBITPlus also sets the basic shape to 0.
    int32_t type() const;
    void setType(int32_t type);
    // The noise shape of the TPDF types: 0 none, 1 to 3 gentle to steep.
    int32_t basicShape() const;
    void setBasicShape(int32_t shape);
    // TPDF width in LSB: 1 or 2. setBits() ignores other values.
    int32_t bits() const;
    void setBits(int32_t bits);
    // The MBIT+ shaping filter (0 none, 1 to 5 ever longer) and how far it follows the
    // hearing threshold (0 flat, 2 the threshold curve, 4 twice its slope).
    int32_t MBITPlusShape() const;
    void setMBITPlusShape(int32_t shape);
    int32_t MBITPlusAmount() const;
    void setMBITPlusAmount(int32_t amount);
    // Digital silence stays exactly zero.
    bool autoBlanking() const;
    void setAutoBlanking(bool on);
    // Shaping and dither never push a sample to full scale that the input does not reach.
    bool minimizePeaks() const;
    void setMinimizePeaks(bool on);
    // Near-silent tails (below 2 LSB for about 10 ms) end in flat dither, not shaped noise.
    bool silenceHarmonics() const;
    void setSilenceHarmonics(bool on);

    // The engine itself (owned by this object), for callers that need its other calls.
    platform::dither::DitherEngine *engine() const { return m_engine; }

private:
    explicit VLDither(platform::dither::DitherEngine *engine) : m_engine(engine) {}
    platform::dither::DitherEngine *m_engine = nullptr;
};
