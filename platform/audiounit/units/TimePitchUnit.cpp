#include "TimePitchUnit.h"

#include "timestretch/TimeStretchEngine.h"

#include <array>
#include <cmath>
#include <cstring>

namespace platform::audiounit {

using timestretch::TimeStretchEngine;

namespace {

constexpr float kMinRate = 1.0f / 32.0f;
constexpr float kMaxRate = 32.0f;
constexpr float kMaxCents = 2400.0f;
constexpr std::array<AUParameterDefinition, 2> kDefinitions{{
    {kTimePitchParamRate, "Rate", kParameterUnitRate, kMinRate, kMaxRate, 1.0f},
    {kTimePitchParamPitch, "Pitch", kParameterUnitCents, -kMaxCents, kMaxCents, 0.0f},
}};
constexpr AUParameterTable kParameters(kDefinitions);
constexpr int64_t kDropScratch = 1024;

} // namespace

// A RateStreamer backend over one time-stretch handle (fixed factor and pitch). Each backend
// has an engine of its own: engines are not shared between threads, and backends are built
// on setter threads while another one renders.
class StretchBackend {
public:
    // The engine is fed blocks of this many frames; every call takes one whole block.
    static constexpr int64_t kBlock = 256;

    // factor = output length / input length. With `prime`, the engine is first fed silence
    // until its output flows, so that its buffers reach their working size here rather than
    // on the render thread. Null when the engine refuses the arguments. Allocates.
    static std::unique_ptr<StretchBackend> make(uint32_t channels, double rate, double factor, double semitones,
                                                bool prime)
    {
        std::unique_ptr<StretchBackend> b(new StretchBackend);
        b->m_channels = channels;
        b->m_rate = rate;
        b->m_factor = factor;
        b->m_semitones = semitones;
        // Rubber Band's analysis windows reach a few thousand frames back.
        b->m_warmup = int64_t(8192.0 * std::max(1.0, rate / 48000.0));
        if (!TimeStretchEngine::create(&b->m_engine) || !b->open())
            return nullptr;
        if (prime && !b->prime())
            return nullptr;
        return b;
    }

    ~StretchBackend() { TimeStretchEngine::destroy(m_engine); }

    int64_t process(const float *const *in, int64_t frames, int64_t *consumed, float *const *out, int64_t capacity)
    {
        *consumed = 0;
        int64_t made = pop(out, 0, capacity);
        std::array<const float *, kMaxStreamChannels> block{};
        std::array<float *, kMaxStreamChannels> fifo{};
        while (made < capacity && frames - *consumed >= kBlock) {
            // The FIFO is empty here: everything it held went out above.
            for (uint32_t c = 0; c < m_channels; ++c) {
                block[c] = in[c] + *consumed;
                fifo[c] = m_fifo[c].data();
            }
            int64_t produced = 0;
            if (!m_engine->process(m_handle, block.data(), kBlock, 0, fifo.data(), m_fifoCapacity, 0, -1,
                                   &produced))
                return -1;
            *consumed += kBlock;
            m_fifoStart = 0;
            m_fifoFrames = produced;
            made += pop(out, made, capacity - made);
        }
        return made;
    }

    double inputPerOutput() const { return 1.0 / m_factor; }
    int64_t warmup() const { return m_warmup; }
    int64_t primedInput() const { return m_primedInput; }
    int64_t primedOutput() const { return m_primedOutput; }
    int64_t minimumInput() const { return kBlock; }
    // Input frames the engine takes before its output catches up with them.
    int64_t lookahead() const
    {
        return int64_t(std::ceil(double(m_engine->outputSize(m_handle, 0)) / m_factor)) + kBlock;
    }
    void restart()
    {
        m_engine->release(m_handle);
        m_handle = nullptr;
        m_primedInput = m_primedOutput = 0;
        open();
    }

private:
    StretchBackend() = default;

    bool open()
    {
        m_fifoStart = m_fifoFrames = 0;
        if (!m_engine->init(&m_handle, int(m_channels), m_rate, int(kBlock), m_factor, m_semitones))
            return false;
        m_fifoCapacity = m_engine->outputSize(m_handle, kBlock);
        try {
            m_fifo.assign(m_channels, std::vector<float>(size_t(m_fifoCapacity), 0.0f));
        } catch (...) {
            return false;
        }
        return true;
    }

    bool prime()
    {
        std::vector<std::vector<float>> zeros(m_channels, std::vector<float>(size_t(kBlock), 0.0f));
        std::vector<const float *> in(m_channels);
        for (uint32_t c = 0; c < m_channels; ++c)
            in[c] = zeros[c].data();
        const int64_t total = lookahead() + 4 * kBlock;
        std::vector<float *> fifo(m_channels);
        while (m_primedInput < total) {
            for (uint32_t c = 0; c < m_channels; ++c)
                fifo[c] = m_fifo[c].data();
            int64_t produced = 0;
            if (!m_engine->process(m_handle, in.data(), kBlock, 0, fifo.data(), m_fifoCapacity, 0, -1, &produced))
                return false;
            m_primedInput += kBlock;
            m_primedOutput += produced;
        }
        m_fifoStart = m_fifoFrames = 0;
        return true;
    }

    int64_t pop(float *const *out, int64_t offset, int64_t frames)
    {
        const int64_t n = std::min(frames, m_fifoFrames);
        if (n <= 0)
            return 0;
        for (uint32_t c = 0; c < m_channels; ++c)
            std::memcpy(out[c] + offset, m_fifo[c].data() + m_fifoStart, size_t(n) * sizeof(float));
        m_fifoStart += n;
        m_fifoFrames -= n;
        return n;
    }

    TimeStretchEngine *m_engine = nullptr;
    timestretch::Handle *m_handle = nullptr;
    uint32_t m_channels = 0;
    double m_rate = 0.0;
    double m_factor = 1.0;
    double m_semitones = 0.0;
    int64_t m_warmup = 0;
    int64_t m_primedInput = 0;
    int64_t m_primedOutput = 0;
    std::vector<std::vector<float>> m_fifo;
    int64_t m_fifoCapacity = 0;
    int64_t m_fifoStart = 0;
    int64_t m_fifoFrames = 0;
};

TimePitchUnit::TimePitchUnit(ComponentInstance *instance) : StreamingUnit(instance, kParameters)
{
}

TimePitchUnit::~TimePitchUnit() = default;

void TimePitchUnit::readParameters(double &rate, double &cents) const
{
    const float r = Globals()->GetParameter(kTimePitchParamRate);
    const float c = Globals()->GetParameter(kTimePitchParamPitch);
    rate = kParameters.clamped(kTimePitchParamRate, r);
    cents = kParameters.clamped(kTimePitchParamPitch, c);
}

OSStatus TimePitchUnit::Initialize()
{
    std::lock_guard<std::mutex> lock(m_setup);
    m_ready = false;
    m_streamer.teardown();
    const VLAudioStreamDescription &in = GetInput(0)->GetStreamFormat();
    const VLAudioStreamDescription &out = GetOutput(0)->GetStreamFormat();
    if (in.channels() != out.channels() || out.channels() == 0 || out.channels() > kMaxStreamChannels ||
        in.rate() != out.rate())
        return kFormatNotSupportedErr;
    m_sampleRate = out.rate();
    m_channels = out.channels();
    readParameters(m_builtRate, m_builtCents);
    auto backend = StretchBackend::make(m_channels, m_sampleRate, 1.0 / m_builtRate, m_builtCents / 100.0, false);
    // The fastest rate has the longest look-ahead; the history keeps it, the warm-up behind
    // the present position and a pull, so that a switch finds its input there.
    auto fastest = StretchBackend::make(1, m_sampleRate, 1.0 / double(kMaxRate), 0.0, false);
    if (!backend || !fastest)
        return kFormatNotSupportedErr;
    const auto maxPull = int64_t(GetMaxFramesPerSlice());
    const int64_t capacity = fastest->lookahead() + backend->warmup() + 4 * maxPull;
    fastest.reset();
    if (!m_streamer.allocate(m_channels, maxPull, StretchBackend::kBlock, capacity, kDropScratch))
        return kOutOfMemoryErr;
    m_streamer.start(std::move(backend));
    m_ready = true;
    return kNoErr;
}

void TimePitchUnit::rebuildLocked()
{
    double rate = 1.0;
    double cents = 0.0;
    readParameters(rate, cents);
    if (!m_ready || (rate == m_builtRate && cents == m_builtCents))
        return;
    m_builtRate = rate;
    m_builtCents = cents;
    if (auto backend = StretchBackend::make(m_channels, m_sampleRate, 1.0 / rate, cents / 100.0, true))
        m_streamer.publish(std::move(backend));
}

} // namespace platform::audiounit
