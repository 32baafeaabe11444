// The resampler engine: fixed-ratio sample-rate conversion of non-interleaved float channels
// over libsoxr, in two forms.
//
// ResamplerEngine works a block at a time: every process() call takes exactly blockSize input
// frames and gives exactly outputCount() output frames, a count known before the call. Its
// output is the resampled input delayed by latency() output frames (silence first):
//
//   - output frame j of the stream is the resampled signal at output time j - latency();
//   - a caller that feeds its N input frames, then blocks of zeros while the input position is
//     below N + latency(), has at least latency() + outputLength(N) output frames, so it drops
//     the first latency() frames and keeps outputLength(N) = round(N x outputRate / inputRate):
//     nothing is delayed and no tail is lost, also when N is shorter than one block.
//
//   The counts are fixed by the block index alone (never by the signal), so a caller can size
//   its buffers ahead: the first block gives at least latency() frames, the next few may give
//   fewer than blockSize x ratio (even none), then about blockSize x ratio each. The engine
//   keeps what the library makes beyond them for later blocks. Counting the frames to keep
//   from the total, not block by block from the valid input, is what makes the length exact.
//
//   libsoxr filters in internal chunks, so how far its output trails its input varies; the
//   latency includes twice the largest lag measured on silence when the first engine of a
//   configuration is made (cached for the process; a few milliseconds).
//
// ResamplerStream is the same conversion for pull-style callers: any amount of input in, what
// is ready comes out, flush() drains the tail after the last input. Its output is aligned with
// its input (no leading silence) and a whole stream is outputLength(N) frames.
//
// Filters: FilterParams describe the filter in the engine's own terms; computeFilterParams()
// gives the record for a quality from 0 to 1 (1: 175 dB alias suppression, 95% of the lower
// Nyquist frequency kept flat, linear phase; the settings of sox's "rate -v").
//
// Threads: an engine or a stream is used by one thread at a time; separate ones are
// independent. create() and reset() allocate; process() and flush() allocate only while the
// library's internal buffers grow to their working size, in the first blocks.
//
// Failures are answers, never exceptions: no exception leaves this interface (running out
// of memory included), and a failed create() leaves nothing behind.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::resampler {

struct SoxrState;   // the library's converter, opaque here

// The filter record: five 32-bit fields, in this order.
struct FilterParams {
    // How sharp the transition from pass- to stopband is, 0 (gentle) upwards: the transition
    // band is 4 / (steepness + 4) of the lower Nyquist frequency, unless filterLength allows
    // no less.
    uint32_t steepness = 76;
    // The longest filter allowed, in taps at the higher of the two rates; a short filter
    // widens the transition band to what it can reach at the given alias suppression.
    uint32_t filterLength = 1000000;
    // Where the stopband begins, as a fraction of the lower Nyquist frequency: 1 lets nothing
    // alias; below 1 cuts lower; above 1 (up to half the transition band more) trades a little
    // aliasing near Nyquist for a wider passband. The middle of the transition band is
    // kept at half the Nyquist frequency or above.
    float cutoff = 1.0f;
    // Attenuation of the stopband in dB; it sets the library's precision (6.02 dB a bit),
    // taken in [90, 198] dB (15 to 33 bits).
    float aliasSuppression = 175.0f;
    // 0 (minimum phase: next to no ringing before a transient) to 1 (linear phase:
    // symmetric ringing). Either way a transient's peak keeps its time.
    float preringing = 1.0f;
};
static_assert(sizeof(FilterParams) == 20, "five 32-bit fields");

// The record for a quality from 0 (fastest) to 1 (best); values outside are clamped.
FilterParams computeFilterParams(float quality);

// How process() takes its input. FixedBlock: exactly one block of blockSize frames a call.
enum class BufferingMode : int32_t { FixedBlock = 0 };

enum class Status {
    ok,
    invalidArgument,   // null out-pointer, rate, channel count, block size or mode out of range
    libraryFailure,    // libsoxr refused the filter
    outOfMemory,       // the engine's buffers could not be allocated
};

// Limits of the creation arguments.
inline constexpr int kMaxChannels = 64;
inline constexpr double kMinRate = 1.0;
inline constexpr double kMaxRate = 10000000.0;
inline constexpr double kMaxRatio = 256.0;   // either way
inline constexpr int kMaxBlockSize = 1 << 22;

// Frames a whole conversion of inputFrames frames yields: round(inputFrames x out / in).
int64_t outputLength(double inputRate, double outputRate, int64_t inputFrames);

class ResamplerEngine {
public:
    // Makes an engine into *engine (null on failure); the caller owns it and frees it with
    // destroy(). flags: reserved, must be 0. Rates in frames per second (the ratio within
    // kMaxRatio), channels 1..kMaxChannels, blockSize 1..kMaxBlockSize input frames.
    static Status create(uint32_t flags, ResamplerEngine **engine, double inputRate, double outputRate,
                         int channels, BufferingMode mode, int blockSize, const FilterParams &filter) noexcept;
    // Frees the engine; null is ignored.
    static void destroy(ResamplerEngine *engine) noexcept;

    ResamplerEngine(const ResamplerEngine &) = delete;
    ResamplerEngine &operator=(const ResamplerEngine &) = delete;

    double inputRate() const { return m_inputRate; }
    double outputRate() const { return m_outputRate; }
    int channels() const { return m_channels; }
    int blockSize() const { return m_blockSize; }
    int64_t outputLength(int64_t inputFrames) const;

    // The delay of the output, in output frames. Constant for the engine's life.
    int64_t latency() const { return m_latency; }
    // Output frames of the next block (blocksAhead 0) or of a later one.
    int64_t outputCount(int64_t blocksAhead = 0) const;
    // Processes one block: input holds channels() arrays of blockSize() frames, output
    // channels() arrays of at least outputCount() frames (null when that is 0). Answers the
    // frames written (outputCount() before the call); -1 when an array is missing or memory
    // ran out (the block is then lost: start again after reset()).
    int64_t process(const float *const *input, float *const *output) noexcept;
    // Back to the state after create(): the next block is the first again.
    void reset();

    // Blocks whose output the library had not made in time (filled with silence). Always 0
    // unless the engine's latency bound is wrong; kept for tests.
    int64_t underruns() const { return m_underruns; }

private:
    ResamplerEngine() = default;
    ~ResamplerEngine();
    int64_t emittedBefore(int64_t block) const;

    double m_inputRate = 0;
    double m_outputRate = 0;
    int m_channels = 0;
    int m_blockSize = 0;
    int64_t m_latency = 0;
    int64_t m_lag = 0;            // output frames the resampled signal is held back inside
    int64_t m_block = 0;          // index of the next block
    int64_t m_underruns = 0;
    std::unique_ptr<SoxrState> m_soxr;
    // The library's output not yet given out, per channel: frames [0, m_held).
    std::vector<std::vector<float>> m_fifo;
    int64_t m_held = 0;
    size_t m_piece = 0;           // input frames given to the library at a time
};

class ResamplerStream {
public:
    // Null for arguments out of the engine's limits, a filter the library refuses or no
    // memory.
    static std::unique_ptr<ResamplerStream> create(double inputRate, double outputRate, int channels,
                                                   const FilterParams &filter, Status *status = nullptr) noexcept;
    ~ResamplerStream();
    ResamplerStream(const ResamplerStream &) = delete;
    ResamplerStream &operator=(const ResamplerStream &) = delete;

    int channels() const { return m_channels; }

    // Takes up to inputFrames frames (sets *consumed) and writes up to outputCapacity frames
    // of output; answers the frames written. Input not taken must be offered again.
    int64_t process(const float *const *input, int64_t inputFrames, int64_t *consumed, float *const *output,
                    int64_t outputCapacity);
    // After the last input: writes up to outputCapacity frames of the tail; 0 once the whole
    // output is out. No input is taken after the first flush() until reset().
    int64_t flush(float *const *output, int64_t outputCapacity);
    // Forgets all input: ready for a new stream.
    void reset();

private:
    ResamplerStream() = default;
    std::unique_ptr<SoxrState> m_soxr;
    int m_channels = 0;
};

} // namespace platform::resampler
