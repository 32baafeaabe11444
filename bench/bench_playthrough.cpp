// Playthrough on the null device's real-time clock: an input at 44.1 kHz played through an
// output at 48 kHz, 256-frame buffers on both, against a plain duplex copy on the same two
// devices in the same run: the input callback writes a lock-free ring, the output callback
// reads it through libsoxr.
//
//   bench_playthrough pulse [--seconds N]
//       the PulseAudio case: zarvo-play --through against a plain RtAudio duplex program on a
//       private server (bench_playthrough_pulse.cpp)
//   bench_playthrough [--seconds N] [--stress "stress-ng arguments"]
//       each side plays N seconds (default 600), ours first, while stress-ng runs with the
//       given arguments (e.g. "--cpu 8 --io 2"): CPU time per second of audio (the process's
//       user + system time over the side's run; the clock threads' own work is the same on
//       both sides), underruns, overruns, misses (frames the output found missing), and the
//       delay of clicks from input to output against the computed latency.
//
// The input is a click (one frame at 0.9) every half second. The delay is measured on the
// devices' own clocks: a click at input frame i heard at output frame j is j / 48000 - i /
// 44100 seconds late (both streams start together).
#include "PlaythroughPulse.h"
#include "StreamBench.h"
#include "VLAudioDevice.h"
#include "VLAudioStreamLibrary.h"
#include "VLChannelMap.h"
#include "VLPlaythroughStream.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/NullBackend.h"

#include <QCoreApplication>

#include <soxr.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using platform::audiohw::DeviceID;
using platform::audiohw::NullBackend;

namespace {

constexpr double kInRate = 44100.0;
constexpr double kOutRate = 48000.0;
constexpr uint32_t kFrames = 256;
constexpr uint32_t kChannels = 2;
constexpr size_t kClickPeriod = 22050;   // input frames
constexpr size_t kClickAt = 1000;        // within each period
constexpr double kMeasureSeconds = 30.0; // output kept for the delay

struct Devices {
    std::shared_ptr<NullBackend> backend;
    DeviceID in = 0, out = 0;
};

Devices installNull()
{
    Devices d;
    d.backend = std::make_shared<NullBackend>(NullBackend::Clock::Realtime);
    d.in = d.backend->addDevice({QStringLiteral("Null In"), kChannels, 0, kInRate, kFrames, 14, 4096});
    d.out = d.backend->addDevice({QStringLiteral("Null Out"), 0, kChannels, kOutRate, kFrames, 14, 4096});
    d.backend->setDefaultInputDevice(d.in);
    d.backend->setDefaultOutputDevice(d.out);
    std::vector<std::vector<float>> clicks(kChannels, std::vector<float>(kClickPeriod, 0.0f));
    for (auto &channel : clicks)
        channel[kClickAt] = 0.9f;
    d.backend->setInputSignal(d.in, std::move(clicks));
    d.backend->setCapture(d.out, uint32_t(kMeasureSeconds * kOutRate));
    platform::audiohw::AudioBackend::setSharedForTesting(d.backend);
    return d;
}

struct Result {
    double cpuPerSecond = 0.0;   // ms of CPU per second of audio
    uint64_t underruns = 0, overruns = 0, misses = 0;
    double latencyFrames = 0.0;  // the side's own figure (input frames); peer: its cushion
    double delayMedian = 0.0, delayMin = 0.0, delayMax = 0.0;   // seconds
    size_t clicks = 0;
};

// The clicks in what the output played: the peak of each run above half the click's
// height (a click through a rate converter spreads over a few frames).
void measureDelay(const Devices &d, Result &r)
{
    const auto captured = d.backend->captured(d.out);
    if (captured.empty())
        return;
    const std::vector<float> &x = captured[0];
    std::vector<double> delays;
    for (size_t j = 0; j < x.size();) {
        if (std::fabs(x[j]) < 0.45f) {
            ++j;
            continue;
        }
        size_t peak = j;
        const size_t end = std::min(x.size(), j + 64);
        for (size_t k = j; k < end; ++k)
            if (std::fabs(x[k]) > std::fabs(x[peak]))
                peak = k;
        // The latest click of the input at or before the output's time.
        const double heard = double(peak) / kOutRate;
        const double inputFrame = heard * kInRate;
        if (inputFrame >= double(kClickAt)) {
            const double period = std::floor((inputFrame - double(kClickAt)) / double(kClickPeriod));
            delays.push_back(heard - (period * double(kClickPeriod) + double(kClickAt)) / kInRate);
        }
        j = end;
    }
    if (delays.empty())
        return;
    std::sort(delays.begin(), delays.end());
    r.clicks = delays.size();
    r.delayMedian = delays[delays.size() / 2];
    r.delayMin = delays.front();
    r.delayMax = delays.back();
}

Result runOurs(double seconds)
{
    Devices d = installNull();
    Result r;
    {
        VLError error;
        auto stream = VLOutputStream::make<VLPlaythroughStream>(&error);
        bool ok = stream && stream->construct(&error) && stream->setInputDevice(VLAudioDevice(d.in), &error) &&
                  stream->setOutputDevice(VLAudioDevice(d.out), &error) && stream->setBufferFrames(kFrames, &error);
        if (ok) {
            VLChannelMap map;
            for (uint32_t c = 0; c < kChannels; ++c)
                map.tie(c, c);
            stream->setOutputChannelMap(map);
        }
        if (!ok || !stream->computeLatency(&error)) {
            std::fprintf(stderr, "bench_playthrough: the stream does not play: %s\n", qPrintable(error.description()));
            std::exit(1);
        }
        r.latencyFrames = stream->latency();
        const double before = StreamBench::cpuSeconds(RUSAGE_SELF);
        if (!stream->start(&error)) {
            std::fprintf(stderr, "bench_playthrough: the stream does not start: %s\n", qPrintable(error.description()));
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        r.underruns = stream->underruns();
        r.overruns = stream->overruns();
        r.misses = stream->misses();
        stream->stop(&error);
        r.cpuPerSecond = (StreamBench::cpuSeconds(RUSAGE_SELF) - before) * 1000.0 / seconds;
    }
    measureDelay(d, r);
    platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
    return r;
}

// The peer: the input callback writes interleaved frames into a single-writer,
// single-reader ring; the output callback pulls them through libsoxr, which asks for input
// as it needs it. It starts reading once the ring holds one buffer of each device (the
// latency ours computes), and a read that finds the ring empty plays zeros as a miss.
class DuplexCopy {
public:
    DuplexCopy()
    {
        soxr_error_t e = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        m_soxr = soxr_create(kInRate, kOutRate, kChannels, &e, &io, &q, nullptr);
        if (e || !m_soxr || soxr_set_input_fn(m_soxr, &DuplexCopy::input, this, kFrames)) {
            std::fprintf(stderr, "bench_playthrough: soxr: %s\n", e ? e : "cannot pull");
            std::exit(1);
        }
    }
    ~DuplexCopy() { soxr_delete(m_soxr); }

    static void capture(void *refCon, const float *const *channels, uint32_t, uint32_t frames, double)
    {
        auto *self = static_cast<DuplexCopy *>(refCon);
        const uint64_t w = self->m_written.load(std::memory_order_relaxed);
        const uint64_t r = self->m_read.load(std::memory_order_acquire);
        if (w - r + frames > kRing) {
            self->m_overruns.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        for (uint32_t k = 0; k < frames; ++k)
            for (uint32_t c = 0; c < kChannels; ++c)
                self->m_ring[((w + k) & (kRing - 1)) * kChannels + c] = channels[c][k];
        self->m_written.store(w + frames, std::memory_order_release);
    }

    static void render(void *refCon, float *const *channels, uint32_t, uint32_t frames, double)
    {
        auto *self = static_cast<DuplexCopy *>(refCon);
        if (!self->m_started) {
            if (self->m_written.load(std::memory_order_acquire) < kCushion) {
                for (uint32_t c = 0; c < kChannels; ++c)
                    std::fill(channels[c], channels[c] + frames, 0.0f);
                return;
            }
            self->m_started = true;
        }
        const size_t got = soxr_output(self->m_soxr, self->m_out.data(), frames);
        for (uint32_t c = 0; c < kChannels; ++c)
            for (uint32_t k = 0; k < frames; ++k)
                channels[c][k] = k < got ? self->m_out[size_t(k) * kChannels + c] : 0.0f;
    }

    uint64_t overruns() const { return m_overruns.load(); }
    uint64_t misses() const { return m_misses.load(); }
    static constexpr uint32_t kCushion = 2 * kFrames;

private:
    static size_t input(void *state, soxr_in_t *data, size_t requested)
    {
        auto *self = static_cast<DuplexCopy *>(state);
        const uint64_t r = self->m_read.load(std::memory_order_relaxed);
        const uint64_t w = self->m_written.load(std::memory_order_acquire);
        size_t n = size_t(std::min<uint64_t>(w - r, std::min<size_t>(requested, kFrames)));
        if (n == 0) {
            // Nothing captured yet: silence, never the end of the input.
            n = std::min<size_t>(requested, kFrames);
            std::fill(self->m_in.begin(), self->m_in.begin() + ptrdiff_t(n * kChannels), 0.0f);
            self->m_misses.fetch_add(n, std::memory_order_relaxed);
        } else {
            for (size_t k = 0; k < n; ++k)
                for (uint32_t c = 0; c < kChannels; ++c)
                    self->m_in[k * kChannels + c] = self->m_ring[((r + k) & (kRing - 1)) * kChannels + c];
            self->m_read.store(r + n, std::memory_order_release);
        }
        *data = self->m_in.data();
        return n;
    }

    static constexpr uint64_t kRing = 8192;   // frames, a power of two
    std::vector<float> m_ring = std::vector<float>(kRing * kChannels);
    std::atomic<uint64_t> m_written{0}, m_read{0};
    std::vector<float> m_in = std::vector<float>(size_t(kFrames) * kChannels);
    std::vector<float> m_out = std::vector<float>(size_t(kFrames) * kChannels);
    soxr_t m_soxr = nullptr;
    bool m_started = false;   // the output thread's
    std::atomic<uint64_t> m_overruns{0}, m_misses{0};
};

Result runPeer(double seconds)
{
    Devices d = installNull();
    Result r;
    {
        DuplexCopy copy;
        std::unique_ptr<platform::audiohw::InputStream> in;
        std::unique_ptr<platform::audiohw::OutputStream> out;
        platform::audiohw::StreamRequest request;
        request.channels = kChannels;
        request.bufferFrames = kFrames;
        if (d.backend->openInputStream(d.in, request, &DuplexCopy::capture, &copy, in) ||
            d.backend->openOutputStream(d.out, request, &DuplexCopy::render, &copy, out)) {
            std::fprintf(stderr, "bench_playthrough: the peer's streams do not open\n");
            std::exit(1);
        }
        r.latencyFrames = DuplexCopy::kCushion;
        const double before = StreamBench::cpuSeconds(RUSAGE_SELF);
        if (in->start() || out->start()) {
            std::fprintf(stderr, "bench_playthrough: the peer's streams do not start\n");
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        r.underruns = out->underruns();
        r.overruns = in->overruns() + copy.overruns();
        r.misses = copy.misses();
        out->stop(std::chrono::milliseconds(2000));
        in->stop(std::chrono::milliseconds(2000));
        r.cpuPerSecond = (StreamBench::cpuSeconds(RUSAGE_SELF) - before) * 1000.0 / seconds;
    }
    measureDelay(d, r);
    platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
    return r;
}

void print(const char *name, const Result &r)
{
    std::printf("%-12s %6.3f ms CPU per second of audio; %llu underruns, %llu overruns, %llu misses; "
                "latency %.0f input frames (%.2f ms); delay of %zu clicks: median %.2f ms (%.2f-%.2f)\n",
                name, r.cpuPerSecond, (unsigned long long)r.underruns, (unsigned long long)r.overruns,
                (unsigned long long)r.misses, r.latencyFrames, r.latencyFrames * 1000.0 / kInRate, r.clicks,
                r.delayMedian * 1000.0, r.delayMin * 1000.0, r.delayMax * 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    double seconds = 600.0;
    QString stress;
    const bool pulse = !args.isEmpty() && args.first() == QLatin1String("pulse");
    if (pulse)
        args.removeFirst();
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--seconds") && !args.isEmpty())
            seconds = args.takeFirst().toDouble();
        else if (a == QLatin1String("--stress") && !args.isEmpty())
            stress = args.takeFirst();
        else {
            std::fprintf(stderr, "usage: bench_playthrough [pulse] [--seconds N] [--stress \"stress-ng arguments\"]\n");
            return 2;
        }
    }
    if (pulse)
        return runPulseBench(seconds, QStringLiteral(ZARVO_PLAY), QStringLiteral(RTAUDIO_DUPLEX_PEER));
    if (seconds < kMeasureSeconds) {
        std::fprintf(stderr, "bench_playthrough: at least %.0f seconds\n", kMeasureSeconds);
        return 2;
    }
    const StreamBench::PrivateHome home;
    VLAudioStreamInit();

    Result ours, peer;
    {
        const StreamBench::Stressor stressor(stress);
        if (!stressor.ok()) {
            std::fprintf(stderr, "bench_playthrough: stress-ng does not start\n");
            return 1;
        }
        ours = runOurs(seconds);
        peer = runPeer(seconds);
    }
    std::printf("%.0f s each, 256 frames, 44.1 kHz in, 48 kHz out%s\n", seconds,
                stress.isEmpty() ? "" : qPrintable(QStringLiteral(", under stress-ng ") + stress));
    print("playthrough", ours);
    print("duplex copy", peer);
    std::printf("CPU ours / peer: %.2fx (goal <= 2x); delay - computed latency: %.2f ms (goal within a buffer, "
                "%.2f ms)\n",
                ours.cpuPerSecond / peer.cpuPerSecond, (ours.delayMedian - ours.latencyFrames / kInRate) * 1000.0,
                kFrames * 1000.0 / kInRate);
    return 0;
}
