// The plain duplex program bench_playthrough's PulseAudio case runs beside Zarvo: RtAudio's
// PulseAudio API, the server's default input and output, 48 kHz stereo float, N frames a
// buffer, each input buffer copied to the output in the one callback, for S seconds.
//
//   rtaudio_duplex_peer FRAMES SECONDS
#include <RtAudio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

std::atomic<unsigned long long> g_overflows{0}, g_underflows{0};

int copyThrough(void *out, void *in, unsigned int frames, double, RtAudioStreamStatus status, void *)
{
    if (status & RTAUDIO_INPUT_OVERFLOW)
        g_overflows.fetch_add(1, std::memory_order_relaxed);
    if (status & RTAUDIO_OUTPUT_UNDERFLOW)
        g_underflows.fetch_add(1, std::memory_order_relaxed);
    std::memcpy(out, in, size_t(frames) * 2 * sizeof(float));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: rtaudio_duplex_peer FRAMES SECONDS\n", stderr);
        return 2;
    }
    unsigned int frames = unsigned(std::atoi(argv[1]));
    const double seconds = std::atof(argv[2]);
    try {
        RtAudio rt(RtAudio::LINUX_PULSE);
        RtAudio::StreamParameters in, out;
        in.deviceId = rt.getDefaultInputDevice();
        in.nChannels = 2;
        out.deviceId = rt.getDefaultOutputDevice();
        out.nChannels = 2;
        rt.openStream(&out, &in, RTAUDIO_FLOAT32, 48000, &frames, copyThrough, nullptr);
        rt.startStream();
        std::printf("Playing through, %u frames\n", frames);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        rt.stopStream();
        rt.closeStream();
    } catch (const RtAudioError &e) {
        std::fprintf(stderr, "rtaudio_duplex_peer: %s\n", e.what());
        return 1;
    }
    std::printf("%llu input overflows, %llu output underflows\n", g_overflows.load(), g_underflows.load());
    return 0;
}
