#include "ResamplerEngine.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>

namespace platform::resampler {

struct SoxrState {
    soxr_t soxr = nullptr;
    bool flushing = false;
    // A stream's totals: the library rounds a length ending in exactly one half down,
    // where outputLength() rounds it up; flush() makes up the difference.
    double inputRate = 0;
    double outputRate = 0;
    int64_t inputTotal = 0;
    int64_t outputTotal = 0;
    ~SoxrState()
    {
        if (soxr)
            soxr_delete(soxr);
    }
};

namespace {

constexpr double kDbPerBit = 6.0206;

bool validSetup(double inputRate, double outputRate, int channels)
{
    auto rateOk = [](double r) { return std::isfinite(r) && r >= kMinRate && r <= kMaxRate; };
    return rateOk(inputRate) && rateOk(outputRate) && outputRate / inputRate <= kMaxRatio &&
           inputRate / outputRate <= kMaxRatio && channels >= 1 && channels <= kMaxChannels;
}

// The filter record in libsoxr's terms. The transition band is measured, like soxr's pass-
// and stopband edges, in fractions of the lower rate's Nyquist frequency.
soxr_quality_spec_t qualitySpec(const FilterParams &filter, double inputRate, double outputRate)
{
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    const double suppression = std::isfinite(filter.aliasSuppression) ? filter.aliasSuppression : 175.0;
    q.precision = std::clamp(suppression / kDbPerBit, 15.0, 33.0);
    const double preringing = std::isfinite(filter.preringing) ? std::clamp(double(filter.preringing), 0.0, 1.0) : 1.0;
    q.phase_response = 50.0 * preringing;

    double width = 4.0 / (double(filter.steepness) + 4.0);
    // A Kaiser-windowed filter of A dB needs about (A - 7.95) / (14.36 x width in cycles per
    // sample) taps; at the higher rate that width is width x lower / (2 x higher).
    const double spread = std::max(inputRate, outputRate) / std::min(inputRate, outputRate);
    const double taps = std::max(double(filter.filterLength), 1.0);
    width = std::max(width, (q.precision * kDbPerBit - 7.95) * spread / (7.18 * taps));
    width = std::clamp(width, 0.005, 0.5);

    double stop = std::isfinite(filter.cutoff) ? std::clamp(double(filter.cutoff), 0.1, 2.0) : 1.0;
    // soxr lets aliasing reach below Nyquist no further than the rolloff reaches above it.
    stop = std::min(stop, 1.0 + width / 2.0 - 1e-9);
    // ... and wants the middle of the transition band at half the Nyquist frequency or above.
    stop = std::max(stop, 0.5 + width / 2.0 + 1e-9);
    q.stopband_begin = stop;
    q.passband_end = stop - width;
    return q;
}

soxr_t makeSoxr(double inputRate, double outputRate, int channels, const soxr_quality_spec_t &quality)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(inputRate, outputRate, unsigned(channels), &error, &io, &quality, &runtime);
    if (error) {
        soxr_delete(soxr);
        return nullptr;
    }
    return soxr;
}

// How far, in output frames, libsoxr's output can trail the input it has been given: it
// filters in chunks, so the lag rises and falls with the input position, by an amount that
// depends on its internal stages and is not published. Measured here on silence over the
// first several chunks, once per configuration and process; the engine allows twice that
// (the later maxima reach about 1.5 times the early ones).
double measuredLag(double inputRate, double outputRate, const soxr_quality_spec_t &quality)
{
    using Key = std::tuple<double, double, double, double, double, double>;
    static std::mutex mutex;
    static std::map<Key, double> cache;
    const Key key{inputRate, outputRate, quality.precision, quality.phase_response, quality.passband_end,
                  quality.stopband_begin};
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = cache.find(key);
        if (found != cache.end())
            return found->second;
    }
    const std::unique_ptr<std::remove_pointer_t<soxr_t>, decltype(&soxr_delete)> owned(
        makeSoxr(inputRate, outputRate, 1, quality), &soxr_delete);
    soxr_t soxr = owned.get();
    if (!soxr)
        return -1;
    const double ratio = outputRate / inputRate;
    constexpr size_t kStep = 256;
    const std::vector<float> zeros(kStep, 0.0f);
    std::vector<float> sink(size_t(1) << 16);
    double maxLag = 0;
    int64_t fed = 0;
    int64_t produced = 0;
    int64_t firstOutput = -1;
    // A bound on the work: far beyond any filter the limits allow.
    const int64_t limit = int64_t(inputRate) * 60;
    while (fed < limit && (firstOutput < 0 || fed < 4 * firstOutput + 4096)) {
        const float *in[1] = {zeros.data()};
        float *out[1] = {sink.data()};
        size_t used = 0;
        size_t made = 0;
        soxr_process(soxr, in, kStep, &used, out, sink.size(), &made);
        fed += int64_t(used);
        produced += int64_t(made);
        while (made == sink.size()) {
            soxr_process(soxr, in, 0, nullptr, out, sink.size(), &made);
            produced += int64_t(made);
        }
        if (produced > 0 && firstOutput < 0)
            firstOutput = fed;
        maxLag = std::max(maxLag, double(fed) * ratio - double(produced));
        if (used == 0)
            break;
    }
    std::lock_guard<std::mutex> lock(mutex);
    cache.emplace(key, maxLag);
    return maxLag;
}

// Runs `make` and turns what it throws into a status: nothing thrown leaves the interface.
template <class Make> Status noThrow(Make &&make) noexcept
{
    try {
        return make();
    } catch (const std::bad_alloc &) {
        return Status::outOfMemory;
    } catch (const std::length_error &) {
        return Status::outOfMemory;
    } catch (...) {
        return Status::libraryFailure;
    }
}

} // namespace

FilterParams computeFilterParams(float quality)
{
    const float q = std::isfinite(quality) ? std::clamp(quality, 0.0f, 1.0f) : 1.0f;
    FilterParams p;
    // From 16-bit class (96 dB, 80% flat) to sox's "very high" (175 dB, 95% flat).
    p.steepness = uint32_t(std::lround(16.0f + 60.0f * q));
    p.filterLength = 1000000;
    p.cutoff = 1.0f;
    p.aliasSuppression = 96.0f + 79.0f * q;
    p.preringing = 1.0f;
    return p;
}

int64_t outputLength(double inputRate, double outputRate, int64_t inputFrames)
{
    if (inputFrames <= 0 || !(inputRate > 0) || !(outputRate > 0))
        return 0;
    return int64_t(std::llround(static_cast<long double>(inputFrames) * outputRate / inputRate));
}

// ---------------------------------------------------------------------------------------

Status ResamplerEngine::create(uint32_t flags, ResamplerEngine **engine, double inputRate, double outputRate,
                               int channels, BufferingMode mode, int blockSize, const FilterParams &filter) noexcept
{
    if (!engine)
        return Status::invalidArgument;
    *engine = nullptr;
    if (flags != 0 || mode != BufferingMode::FixedBlock || blockSize < 1 || blockSize > kMaxBlockSize ||
        !validSetup(inputRate, outputRate, channels))
        return Status::invalidArgument;
    return noThrow([&] {
        const soxr_quality_spec_t quality = qualitySpec(filter, inputRate, outputRate);
        const double lag = measuredLag(inputRate, outputRate, quality);
        if (lag < 0)
            return Status::libraryFailure;
        // Owned here until the engine is whole: a failure on the way frees what was made.
        std::unique_ptr<ResamplerEngine, decltype(&ResamplerEngine::destroy)> e(new ResamplerEngine,
                                                                             &ResamplerEngine::destroy);
        e->m_soxr = std::make_unique<SoxrState>();
        e->m_soxr->soxr = makeSoxr(inputRate, outputRate, channels, quality);
        if (!e->m_soxr->soxr)
            return Status::libraryFailure;
        e->m_inputRate = inputRate;
        e->m_outputRate = outputRate;
        e->m_channels = channels;
        e->m_blockSize = blockSize;
        const double ratio = outputRate / inputRate;
        e->m_lag = int64_t(std::ceil(2.0 * lag)) + 64;
        // The caller feeds latency() input frames of silence past its end, worth latency() x ratio
        // output frames: they must cover the lag held inside, and the rounding of the last frame.
        e->m_latency = ratio >= 1.0 ? e->m_lag + 2 : int64_t(std::ceil(double(e->m_lag + 2) / ratio));
        const size_t capacity = size_t(std::ceil(double(blockSize) * ratio)) + size_t(e->m_lag) + 1024;
        e->m_fifo.assign(size_t(channels), std::vector<float>(capacity, 0.0f));
        e->m_piece = size_t(std::max(64.0, 8192.0 / std::max(ratio, 1.0)));
        *engine = e.release();
        return Status::ok;
    });
}

void ResamplerEngine::destroy(ResamplerEngine *engine) noexcept
{
    delete engine;
}

ResamplerEngine::~ResamplerEngine() = default;

int64_t ResamplerEngine::outputLength(int64_t inputFrames) const
{
    return platform::resampler::outputLength(m_inputRate, m_outputRate, inputFrames);
}

// Output frames given out before block `block`: the latency's silence with the first block,
// then the resampled signal as far as the input reaches, less the lag the library may need.
int64_t ResamplerEngine::emittedBefore(int64_t block) const
{
    if (block <= 0)
        return 0;
    const long double reached = floorl(static_cast<long double>(block) * m_blockSize * m_outputRate / m_inputRate);
    return m_latency + std::max<int64_t>(0, int64_t(reached) - m_lag);
}

int64_t ResamplerEngine::outputCount(int64_t blocksAhead) const
{
    const int64_t block = m_block + std::max<int64_t>(0, blocksAhead);
    return emittedBefore(block + 1) - emittedBefore(block);
}

int64_t ResamplerEngine::process(const float *const *input, float *const *output) noexcept
{
    const int64_t count = outputCount(0);
    if (!input || !output)
        return -1;
    // A block that yields nothing may come with empty (null) output arrays.
    for (int c = 0; c < m_channels; ++c)
        if (!input[c] || (!output[c] && count > 0))
            return -1;
    std::array<const float *, kMaxChannels> in{};
    std::array<float *, kMaxChannels> out{};
    const size_t block = size_t(m_blockSize);
    size_t fed = 0;
    for (;;) {
        size_t room = m_fifo[0].size() - size_t(m_held);
        if (room == 0) {
            // Not reached with the sizes chosen in create(); kept so that nothing is lost.
            try {
                for (auto &fifo : m_fifo)
                    fifo.resize(fifo.size() * 2);
            } catch (...) {
                return -1;
            }
            room = m_fifo[0].size() - size_t(m_held);
        }
        for (int c = 0; c < m_channels; ++c) {
            in[size_t(c)] = input[c] + fed;
            out[size_t(c)] = m_fifo[size_t(c)].data() + m_held;
        }
        size_t used = 0;
        size_t made = 0;
        // Pieces of a few thousand output frames keep the library's own buffers small.
        const size_t piece = std::min(block - fed, m_piece);
        soxr_process(m_soxr->soxr, in.data(), piece, &used, out.data(), room, &made);
        fed += used;
        m_held += int64_t(made);
        if ((fed == block && made < room) || (used == 0 && made == 0))
            break;
    }

    const int64_t emitted = emittedBefore(m_block);
    const int64_t silence = std::clamp<int64_t>(m_latency - emitted, 0, count);
    const int64_t wanted = count - silence;
    const int64_t taken = std::min(wanted, m_held);
    if (taken < wanted)
        ++m_underruns;
    for (int c = 0; c < m_channels; ++c) {
        float *dst = output[c];
        float *fifo = m_fifo[size_t(c)].data();
        if (count > 0) {
            std::fill(dst, dst + silence, 0.0f);
            std::copy(fifo, fifo + taken, dst + silence);
            std::fill(dst + silence + taken, dst + count, 0.0f);
        }
        std::memmove(fifo, fifo + taken, size_t(m_held - taken) * sizeof(float));
    }
    m_held -= taken;
    ++m_block;
    return count;
}

void ResamplerEngine::reset()
{
    soxr_clear(m_soxr->soxr);
    m_block = 0;
    m_held = 0;
    m_underruns = 0;
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<ResamplerStream> ResamplerStream::create(double inputRate, double outputRate, int channels,
                                                         const FilterParams &filter, Status *status) noexcept
{
    std::unique_ptr<ResamplerStream> stream;
    const Status made = noThrow([&] {
        if (!validSetup(inputRate, outputRate, channels))
            return Status::invalidArgument;
        const soxr_quality_spec_t quality = qualitySpec(filter, inputRate, outputRate);
        std::unique_ptr<ResamplerStream> s(new ResamplerStream);
        s->m_soxr = std::make_unique<SoxrState>();
        s->m_soxr->soxr = makeSoxr(inputRate, outputRate, channels, quality);
        if (!s->m_soxr->soxr)
            return Status::libraryFailure;
        s->m_channels = channels;
        s->m_soxr->inputRate = inputRate;
        s->m_soxr->outputRate = outputRate;
        stream = std::move(s);
        return Status::ok;
    });
    if (status)
        *status = made;
    return stream;
}

ResamplerStream::~ResamplerStream() = default;

int64_t ResamplerStream::process(const float *const *input, int64_t inputFrames, int64_t *consumed,
                                 float *const *output, int64_t outputCapacity)
{
    if (consumed)
        *consumed = 0;
    if (!input || !output || inputFrames < 0 || outputCapacity < 0 || m_soxr->flushing)
        return 0;
    size_t used = 0;
    size_t made = 0;
    // soxr reads the list of channel pointers, never writes it.
    soxr_process(m_soxr->soxr, input, size_t(inputFrames), &used, const_cast<float **>(output),
                 size_t(outputCapacity), &made);
    if (consumed)
        *consumed = int64_t(used);
    m_soxr->inputTotal += int64_t(used);
    m_soxr->outputTotal += int64_t(made);
    return int64_t(made);
}

int64_t ResamplerStream::flush(float *const *output, int64_t outputCapacity)
{
    if (!output || outputCapacity <= 0)
        return 0;
    m_soxr->flushing = true;
    size_t made = 0;
    soxr_process(m_soxr->soxr, nullptr, 0, nullptr, const_cast<float **>(output), size_t(outputCapacity), &made);
    if (made == 0) {
        // The library's tail is out: the last frame of a tied length is the filter's
        // fade past the input, as good as silent.
        const int64_t owed = outputLength(m_soxr->inputRate, m_soxr->outputRate, m_soxr->inputTotal);
        made = size_t(std::clamp<int64_t>(owed - m_soxr->outputTotal, 0, outputCapacity));
        for (int c = 0; c < m_channels; ++c)
            std::fill_n(output[c], made, 0.0f);
    }
    m_soxr->outputTotal += int64_t(made);
    return int64_t(made);
}

void ResamplerStream::reset()
{
    soxr_clear(m_soxr->soxr);
    m_soxr->flushing = false;
    m_soxr->inputTotal = 0;
    m_soxr->outputTotal = 0;
}

} // namespace platform::resampler
