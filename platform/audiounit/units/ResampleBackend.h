// A RateStreamer backend over the resampler's pull-style stream (libsoxr): a fixed ratio,
// output aligned with input. Used by the varispeed and the format converter.
#pragma once

#include "RateStreamer.h"
#include "resampler/ResamplerEngine.h"

#include <cmath>
#include <memory>
#include <vector>

namespace platform::audiounit {

class ResampleBackend {
public:
    // The resampler's filter for a render quality of 0 to 127.
    static resampler::FilterParams filterForQuality(uint32_t quality)
    {
        return resampler::computeFilterParams(float(std::min<uint32_t>(quality, 127)) / 127.0f);
    }

    // A stream from inputRate to outputRate (frames per second); null when the resampler
    // refuses them. With `prime`, the stream is first fed silence in pieces of up to
    // `piece` frames so that the library's buffers reach their working size here rather
    // than on the render thread. With `exactAtEqualRates`, equal rates copy the input
    // (a speed change of nothing is bit-exact). Allocates.
    static std::unique_ptr<ResampleBackend> make(double inputRate, double outputRate, uint32_t channels,
                                                 uint32_t quality, bool prime, int64_t piece,
                                                 bool exactAtEqualRates = false)
    {
        if (exactAtEqualRates && inputRate == outputRate && inputRate > 0.0) {
            std::unique_ptr<ResampleBackend> copy(new ResampleBackend);
            copy->m_channels = channels;
            return copy;
        }
        auto stream = resampler::ResamplerStream::create(inputRate, outputRate, int(channels),
                                                         filterForQuality(quality));
        if (!stream)
            return nullptr;
        std::unique_ptr<ResampleBackend> b(new ResampleBackend);
        b->m_stream = std::move(stream);
        b->m_channels = channels;
        b->m_inputPerOutput = inputRate / outputRate;
        // The resampler looks about 2000 frames of the faster side ahead; the same again
        // behind a switch point leaves no trace of the silence the new stream starts from.
        b->m_warmup = int64_t(std::ceil(2048.0 * std::max(1.0, b->m_inputPerOutput)));
        if (prime && !b->prime(std::max<int64_t>(piece, 64)))
            return nullptr;
        return b;
    }

    int64_t process(const float *const *in, int64_t frames, int64_t *consumed, float *const *out,
                    int64_t capacity)
    {
        if (!m_stream) {
            const int64_t n = std::max<int64_t>(0, std::min(frames, capacity));
            for (uint32_t c = 0; c < m_channels; ++c)
                std::copy(in[c], in[c] + n, out[c]);
            *consumed = n;
            return n;
        }
        return m_stream->process(in, frames, consumed, out, capacity);
    }
    double inputPerOutput() const { return m_inputPerOutput; }
    int64_t warmup() const { return m_warmup; }
    int64_t primedInput() const { return m_primedInput; }
    int64_t primedOutput() const { return m_primedOutput; }
    int64_t minimumInput() const { return 1; }
    void restart()
    {
        if (m_stream)
            m_stream->reset();
        m_primedInput = m_primedOutput = 0;
    }

private:
    ResampleBackend() = default;

    bool prime(int64_t piece)
    {
        try {
            const int64_t total = m_warmup + 2 * piece;
            const auto outFrames = int64_t(std::ceil(double(piece) / m_inputPerOutput)) + 4096;
            std::vector<std::vector<float>> zeros(m_channels, std::vector<float>(size_t(piece), 0.0f));
            std::vector<std::vector<float>> sink(m_channels, std::vector<float>(size_t(outFrames), 0.0f));
            std::vector<const float *> in(m_channels);
            std::vector<float *> out(m_channels);
            for (uint32_t c = 0; c < m_channels; ++c) {
                in[c] = zeros[c].data();
                out[c] = sink[c].data();
            }
            while (m_primedInput < total) {
                int64_t consumed = 0;
                const int64_t n = std::min(piece, total - m_primedInput);
                const int64_t made = m_stream->process(in.data(), n, &consumed, out.data(), outFrames);
                m_primedInput += consumed;
                m_primedOutput += made;
                if (consumed == 0 && made == 0)
                    return false;
            }
        } catch (...) {
            return false;
        }
        return true;
    }

    std::unique_ptr<resampler::ResamplerStream> m_stream;
    uint32_t m_channels = 0;
    double m_inputPerOutput = 1.0;
    int64_t m_warmup = 0;
    int64_t m_primedInput = 0;
    int64_t m_primedOutput = 0;
};

} // namespace platform::audiounit
