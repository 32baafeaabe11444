// Converts samples between a stream format and the working format (32-bit float,
// host byte order).
//
// PCM mode (this version): one side of every converter is 32-bit float in host byte
// order (usually non-interleaved: the working format); the other side is any format
// that VLAudioStreamDescription::isSupportedSampleFormat accepts: 1- to 32-bit
// integers (signed, or unsigned with the 2^(n-1) offset), left-justified in
// ceil(n / 8) bytes, either byte order; 32- or 64-bit float, either byte order; µ-law
// and A-law (G.711). Both sides share rate and channel count.
//
// Scaling: an integer of container width w bits maps to value / 2^(w-1), so
// integer -> float -> integer is exact up to 24 bits. Float -> integer of declared
// width n scales by 2^(n-1), rounds to nearest (ties to even), clamps to
// [-2^(n-1), 2^(n-1) - 1] (that is, [-1, 1 - 2^-(n-1)] before scaling; NaN becomes
// 0) and left-justifies the result in its container. Float -> float is not clamped.
//
// Rate mode: when the two rates differ, the converter resamples
// through the resampler engine's stream (libsoxr) and works only through fillBuffer:
// input is pulled through the callback, a pull answering 0 frames ends the input and the
// tail is flushed, so a whole stream of N input frames gives round(N x out / in) output
// frames aligned with the input (no leading delay). Either side may be any supported
// format (decoded to and encoded from float around the resampler). quality() picks the
// filter: 127 is the engine's best (sox's "very high"), 0 its fastest. After the input
// has ended, fillBuffer answers 0 until reset(). Rate mode may also change the channel
// count: to one channel the mean of the input channels (as "sox -c 1"), from one channel
// the same samples in every output channel, otherwise the first min(in, out) channels
// and silence in the rest.
//
// Threads: a converter has no shared state; use one converter from one thread at a
// time. The PCM conversion members allocate nothing and are real-time safe; in rate mode
// the library may allocate while its buffers grow in the first calls. With its channels on
// workers (setChannelsOnWorkers) a rate-mode fillBuffer waits for the process's worker
// pool: never on the audio render thread.
#pragma once

#include "VLAudioStreamDescription.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform::resampler {
class ResamplerStream;
}

class VLAudioBuffer;
class VLError;
class VLNativeAudioBuffer;

// The input of fillBuffer: asked for up to `frames` frames, sets `*buffers` to the
// source buffers in the input description's layout (one buffer when interleaved,
// one per channel otherwise), valid until the next call, and answers the frames it
// supplies; 0 ends the input.
using VLConverterInputProc = std::function<uint32_t(uint32_t frames, const void *const **buffers)>;

class VLConverter {
public:
    // Null with an error when the pair is not supported (a channel count change at one
    // rate, no float side at one rate, an unknown sample format, rates the resampler
    // cannot take: VLAudioErrorRateConversion).
    static std::shared_ptr<VLConverter> createWithSourceFormat(const VLAudioStreamDescription &source,
                                                              const VLAudioStreamDescription &destination,
                                                              VLError *error = nullptr);

    const VLAudioStreamDescription &inputDescription() const { return m_input; }
    const VLAudioStreamDescription &outputDescription() const { return m_output; }

    ~VLConverter();

    bool isRateConverting() const { return m_resampler || m_channelStreams; }
    // Rate-conversion quality, 0 (fastest) to 127 (best); larger values are taken as
    // 127. Stored in PCM mode, where it changes nothing; in rate mode a new quality
    // starts the conversion over (as reset()).
    uint32_t quality() const { return m_quality; }
    bool setQuality(uint32_t quality, VLError *error = nullptr);
    // Rate mode: forgets all input, held back or ended; the next fillBuffer starts a new
    // stream. Nothing to do in PCM mode.
    void reset();
    // Rate mode: each resampled channel in a stream of its own, the channels converted side
    // by side on the process's worker pool (VLWorkerPool; on the caller without one), up to
    // a few seconds of input at a time, read ahead. The samples and their count
    // stay those of one stream for all channels, to the bit. Starts the conversion over (as
    // reset()); nothing changes in PCM mode or with one channel to resample. For callers
    // that convert a whole file and may wait.
    bool setChannelsOnWorkers(bool on, VLError *error = nullptr);
    bool channelsOnWorkers() const { return m_channelsOnWorkers; }

    // --- Conversion (real-time safe) ---
    // One buffer: inBytes / input bytesPerSample samples, in the order they are
    // stored, into the output encoding; the channel layout is not changed (a mono
    // stream, one channel of a non-interleaved stream, or an interleaved run). Bytes
    // past the last whole sample are ignored. Fails when outBytes is too small for
    // every sample.
    bool convertInput(const void *input, size_t inBytes, void *output, size_t outBytes, VLError *error = nullptr);
    // Decoding only: `samples` input samples `stride` bytes apart (one channel of an
    // interleaved run, stride the frame's bytes) into `samples` consecutive floats. Fails
    // for an encoding or rate-converting converter and a stride below the sample's bytes.
    bool decodeStrided(const void *input, size_t stride, size_t samples, float *output,
                       VLError *error = nullptr);
    // Float buffer -> bytes, frames 0 ..< in.frames(). Answers the frames converted;
    // 0 with an error when the output buffers are too few or too short.
    uint32_t convertBuffer(const VLNativeAudioBuffer &in, VLAudioBuffer &out, VLError *error = nullptr);
    uint32_t convertNativeBuffer(const VLNativeAudioBuffer &in, VLAudioBuffer &out, VLError *error = nullptr)
    {
        return convertBuffer(in, out, error);
    }
    // Bytes -> float buffer: every whole frame of in.length() bytes, at most the
    // output's capacity; sets out.frames() to the frames converted and answers them.
    uint32_t convertBuffer(const VLAudioBuffer &in, VLNativeAudioBuffer &out, VLError *error = nullptr);
    // Pulls input through `input` until `frames` output frames are made or the input
    // ends; writes them to `outBuffers` (the output description's layout, at least
    // `frames` frames each). Answers the frames made. The PCM members above refuse a
    // rate-converting converter; this is its only way.
    uint32_t fillBuffer(void *const *outBuffers, uint32_t outBufferCount, uint32_t frames,
                        const VLConverterInputProc &input, VLError *error = nullptr);

private:
    VLConverter() = default;
    // Converts `frames` frames between the two layouts, from frame inOffset of the
    // input buffers to frame outOffset of the output buffers.
    void convertFrames(const void *const *in, uint32_t inCount, size_t inOffset, void *const *out,
                       uint32_t outCount, size_t outOffset, size_t frames) const;

    bool makeResampler(VLError *error);
    uint32_t fillResampled(void *const *outBuffers, uint32_t frames, const VLConverterInputProc &input);
    uint32_t fillChannelStreams(void *const *outBuffers, uint32_t frames, const VLConverterInputProc &input);
    // Rate mode's channel change: the channels that pass the resampler, the mean of the
    // input into its one channel, and its one channel out to every output channel.
    uint32_t resampledChannels() const;
    void mixDown(uint32_t frames);
    void spreadUp(uint32_t frames);

    VLAudioStreamDescription m_input;
    VLAudioStreamDescription m_output;
    bool m_decoding = true;   // input is the encoded side
    uint32_t m_quality = 127;

    // Rate mode: the resampler, and float planar scratch of kChunk frames per channel for
    // its input (pulled, not yet taken) and output (before encoding).
    std::unique_ptr<platform::resampler::ResamplerStream> m_resampler;
    // ... or, with the channels on workers, one stream per channel and their job.
    struct ChannelStreams;
    std::unique_ptr<ChannelStreams> m_channelStreams;
    bool m_channelsOnWorkers = false;
    std::vector<float> m_inScratch;
    std::vector<float> m_outScratch;
    uint32_t m_inPosition = 0;
    uint32_t m_inHeld = 0;
    bool m_inputEnded = false;
};
