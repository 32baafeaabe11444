#include "TimeStretchEngine.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::timestretch {

using RubberBand::RubberBandStretcher;

namespace {

// Rubber Band is fed in pieces and drained after each: its output buffer holds only so much, and
// a piece whose stretched output overflows it is lost. Pieces yield about kPieceOutput frames.
constexpr int64_t kMaxPiece = 4096;
constexpr int64_t kMinPiece = 64;
constexpr double kPieceOutput = 32768.0;

// Real-time mode because input comes block by block (offline mode wants a study pass over all
// of it first); the finer engine and the better pitch shifter because nobody listens while it
// runs; no threads of its own, as the caller's thread is the only one this engine uses.
constexpr RubberBandStretcher::Options kOptions = RubberBandStretcher::OptionProcessRealTime
    | RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionThreadingNever
    | RubberBandStretcher::OptionPitchHighQuality;

// Per channel FIFO of stretched frames, trimmed of the start delay.
class Fifo {
public:
    void setChannels(int channels) { m_data.assign(size_t(channels), {}); }
    int64_t frames() const { return m_frames; }

    // Room for n more frames at the tail; points ptrs at it.
    void reserveTail(int64_t n, std::vector<float *> &ptrs)
    {
        if (m_data.empty())
            return;
        const size_t capacity = m_data[0].size();
        if (size_t(m_start + m_frames + n) > capacity) {
            // Move the live frames to the front, then grow geometrically if still short.
            const size_t grown = std::max(size_t(m_frames + n), 2 * capacity);
            for (auto &v : m_data) {
                if (m_start > 0 && m_frames > 0)
                    std::memmove(v.data(), v.data() + m_start, size_t(m_frames) * sizeof(float));
                if (size_t(m_frames + n) > capacity)
                    v.resize(grown);
            }
            m_start = 0;
        }
        for (size_t c = 0; c < m_data.size(); ++c)
            ptrs[c] = m_data[c].data() + m_start + m_frames;
    }
    void commitTail(int64_t n) { m_frames += n; }

    void dropFront(int64_t n)
    {
        n = std::min(n, m_frames);
        m_start += n;
        m_frames -= n;
        if (m_frames == 0)
            m_start = 0;
    }
    // Copies n frames (n <= frames()) to out[c] + offset and drops them.
    void popFront(float *const *out, int64_t offset, int64_t n)
    {
        if (n <= 0)
            return;
        for (size_t c = 0; c < m_data.size(); ++c)
            std::memcpy(out[c] + offset, m_data[c].data() + m_start, size_t(n) * sizeof(float));
        dropFront(n);
    }

private:
    std::vector<std::vector<float>> m_data;
    int64_t m_start = 0;
    int64_t m_frames = 0;
};

} // namespace

class Handle {
public:
    std::unique_ptr<RubberBandStretcher> stretcher;
    int channels = 0;
    int blockSize = 0;
    double factor = 1.0;
    int64_t piece = kMaxPiece;
    // Silence fed after the input so that the stretcher gives out all of it.
    int64_t tail = 0;
    // Whether output can flow while input arrives: each full block must be worth a frame, or
    // a call would come back empty mid-stream. Otherwise output waits for the end of the input.
    bool streams = true;
    // Output frames kept back while input still arrives, so that the stretcher's irregular
    // bursts never leave a call with nothing to give.
    int64_t lag = 0;
    int64_t delayToDrop = 0;
    int64_t inputFrames = 0;
    int64_t delivered = 0;
    int64_t total = 0;   // the whole output, known once the input has ended
    bool ended = false;
    Fifo fifo;
    std::vector<const float *> in;
    std::vector<float *> out;
    std::vector<std::vector<float>> silence;

    void feed(const float *const *channelsIn, int64_t offset, int64_t frames, bool final);
    void drain();
};

void Handle::drain()
{
    for (;;) {
        const int available = stretcher->available();
        if (available <= 0)
            return;
        fifo.reserveTail(available, out);
        const size_t got = stretcher->retrieve(out.data(), size_t(available));
        fifo.commitTail(int64_t(got));
        if (delayToDrop > 0) {
            const int64_t drop = std::min(delayToDrop, fifo.frames());
            fifo.dropFront(drop);
            delayToDrop -= drop;
        }
        if (got == 0)
            return;
    }
}

void Handle::feed(const float *const *channelsIn, int64_t offset, int64_t frames, bool final)
{
    int64_t done = 0;
    do {
        const int64_t n = std::min(frames - done, piece);
        for (int c = 0; c < channels; ++c)
            in[size_t(c)] = channelsIn ? channelsIn[c] + offset + done : silence[size_t(c)].data();
        stretcher->process(in.data(), size_t(n), final && done + n == frames);
        drain();
        done += n;
    } while (done < frames);
}

TimeStretchEngine::~TimeStretchEngine() = default;

bool TimeStretchEngine::create(TimeStretchEngine **engine)
{
    if (!engine)
        return false;
    *engine = new TimeStretchEngine;
    return true;
}

void TimeStretchEngine::destroy(TimeStretchEngine *engine)
{
    delete engine;
}

bool TimeStretchEngine::owns(const Handle *handle) const
{
    return handle
        && std::any_of(m_handles.begin(), m_handles.end(),
                       [handle](const auto &h) { return h.get() == handle; });
}

bool TimeStretchEngine::init(Handle **handle, int channels, double rate, int blockSize,
                             double factor, double semitones)
{
    if (!handle)
        return false;
    *handle = nullptr;
    // Written so that NaN fails every test.
    if (!(channels >= 1 && channels <= kMaxChannels) || !(rate >= kMinRate && rate <= kMaxRate)
        || !(blockSize >= 1 && blockSize <= kMaxBlockSize)
        || !(factor >= kMinFactor && factor <= kMaxFactor)
        || !(std::fabs(semitones) <= kMaxSemitones))
        return false;

    try {
        *handle = makeHandle(channels, rate, blockSize, factor, semitones);
    } catch (...) {
        return false;   // out of memory: nothing may escape to the caller
    }
    return true;
}

Handle *TimeStretchEngine::makeHandle(int channels, double rate, int blockSize, double factor,
                                      double semitones)
{
    auto h = std::make_unique<Handle>();
    h->channels = channels;
    h->blockSize = blockSize;
    h->factor = factor;
    h->stretcher = std::make_unique<RubberBandStretcher>(
        size_t(std::lround(rate)), size_t(channels), kOptions, factor,
        std::pow(2.0, semitones / 12.0));
    h->piece = std::clamp(int64_t(kPieceOutput / factor), kMinPiece, kMaxPiece);
    h->streams = factor * double(blockSize) >= 1.0;
    h->stretcher->setMaxProcessSize(size_t(h->piece));
    h->fifo.setChannels(channels);
    h->in.resize(size_t(channels));
    h->out.resize(size_t(channels));
    h->silence.assign(size_t(channels), std::vector<float>(size_t(h->piece), 0.0f));

    // The stretcher's analysis window reaches back in time: prime it with silence and drop the
    // delay this leaves in its output, so that output frame 0 is input frame 0.
    const auto pad = int64_t(h->stretcher->getPreferredStartPad());
    h->delayToDrop = int64_t(h->stretcher->getStartDelay());
    // The stretcher holds back about two windows of input and of output; the lag adds one
    // piece's burst. The tail pushes the last input frame out of both.
    const int64_t window = std::max<int64_t>(pad, int64_t(h->stretcher->getSamplesRequired()));
    h->lag = int64_t(std::ceil(factor * double(2 * window + h->piece))) + 2 * window;
    h->tail = window + int64_t(std::ceil(double(2 * window) / std::min(factor, 1.0)));
    if (pad > 0)
        h->feed(nullptr, 0, pad, false);

    m_handles.push_back(std::move(h));
    return m_handles.back().get();
}

int64_t TimeStretchEngine::outputSize(const Handle *handle, int64_t inputFrames) const
{
    if (!owns(handle) || inputFrames < 0)
        return 0;
    return int64_t(std::ceil(handle->factor * double(inputFrames))) + handle->lag;
}

bool TimeStretchEngine::process(Handle *handle, const float *const *input, int64_t inputFrames,
                                int64_t inputOffset, float *const *output, int64_t outputCapacity,
                                int64_t outputOffset, int64_t validInput, int64_t *produced)
{
    if (produced)
        *produced = 0;
    if (!owns(handle) || !output || !produced || outputOffset < 0 || outputCapacity < outputOffset)
        return false;
    for (int c = 0; c < handle->channels; ++c)
        if (!output[c])
            return false;
    int64_t n = -1;
    try {
        n = run(*handle, input, inputFrames, inputOffset, output, outputCapacity, outputOffset,
                validInput);
    } catch (...) {
        return false;   // out of memory: nothing may escape to the caller
    }
    if (n < 0)
        return false;
    *produced = n;
    return true;
}

int64_t TimeStretchEngine::run(Handle &h, const float *const *input, int64_t inputFrames,
                               int64_t inputOffset, float *const *output, int64_t outputCapacity,
                               int64_t outputOffset, int64_t validInput)
{
    if (!h.ended) {
        if (inputFrames < 0 || inputOffset < 0 || inputOffset > inputFrames)
            return -1;
        const int64_t block = inputFrames - inputOffset;
        const int64_t valid = validInput == -1 ? block : validInput;
        if (block > h.blockSize || valid < 0 || valid > block)
            return -1;
        if (valid > 0) {
            if (!input)
                return -1;
            for (int c = 0; c < h.channels; ++c)
                if (!input[c])
                    return -1;
        }
        const bool last = valid < block;
        if (valid > 0)
            h.feed(input, inputOffset, valid, false);
        h.inputFrames += valid;
        if (last) {
            if (h.inputFrames > 0)
                h.feed(nullptr, 0, h.tail, true);
            h.ended = true;
            h.total = std::llround(h.factor * double(h.inputFrames));
            if (h.inputFrames > 0)
                h.total = std::max<int64_t>(h.total, 1);
        }
    }

    const int64_t room = outputCapacity - outputOffset;
    int64_t n = 0;
    if (!h.ended) {
        if (h.streams) {
            const int64_t due = int64_t(std::floor(h.factor * double(h.inputFrames))) - h.lag;
            n = std::clamp<int64_t>(due - h.delivered, 0, std::min(room, h.fifo.frames()));
        }
        h.fifo.popFront(output, outputOffset, n);
    } else {
        n = std::clamp<int64_t>(h.total - h.delivered, 0, room);
        const int64_t fromFifo = std::min(n, h.fifo.frames());
        h.fifo.popFront(output, outputOffset, fromFifo);
        // The stretcher's flush can end a little short of the exact length.
        for (int c = 0; c < h.channels; ++c)
            std::fill(output[c] + outputOffset + fromFifo, output[c] + outputOffset + n, 0.0f);
    }
    h.delivered += n;
    return n;
}

bool TimeStretchEngine::isFinished(const Handle *handle) const
{
    return owns(handle) && handle->ended && handle->delivered >= handle->total;
}

void TimeStretchEngine::release(Handle *handle)
{
    std::erase_if(m_handles, [handle](const auto &h) { return h.get() == handle; });
}

} // namespace platform::timestretch
