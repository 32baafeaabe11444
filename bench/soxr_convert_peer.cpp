// The peer of bench_convert: a plain libsndfile + libsoxr rate converter, file to file.
//   soxr_convert_peer IN OUT RATE
// Reads IN as interleaved float in 30720-frame blocks, converts with libsoxr's streaming
// API at the filter the resampler engine's best quality maps to (175 dB, 95% band,
// stopband at Nyquist, linear phase; libsoxr's default threading), writes OUT as a 24-bit
// WAVE. Exit status 0 on success.
#include "SoxrBestQuality.h"

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: soxr_convert_peer IN OUT RATE\n");
        return 2;
    }
    const double outRate = std::atof(argv[3]);
    SF_INFO in{};
    SNDFILE *source = sf_open(argv[1], SFM_READ, &in);
    if (!source || !(outRate > 0)) {
        std::fprintf(stderr, "soxr_convert_peer: cannot open %s\n", argv[1]);
        return 1;
    }
    SF_INFO out{};
    out.samplerate = int(outRate);
    out.channels = in.channels;
    out.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE *target = sf_open(argv[2], SFM_WRITE, &out);
    if (!target) {
        std::fprintf(stderr, "soxr_convert_peer: cannot write %s\n", argv[2]);
        return 1;
    }
    const soxr_quality_spec_t q = soxrBestQuality();
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(in.samplerate, outRate, unsigned(in.channels), &error, &io, &q, nullptr);
    if (error) {
        std::fprintf(stderr, "soxr_convert_peer: %s\n", error);
        return 1;
    }
    constexpr size_t kBlock = 30720;
    const size_t channels = size_t(in.channels);
    const size_t outBlock = size_t(double(kBlock) * outRate / in.samplerate) + 64;
    std::vector<float> input(kBlock * channels), output(outBlock * channels);
    for (;;) {
        const sf_count_t got = sf_readf_float(source, input.data(), sf_count_t(kBlock));
        // A short block ends the input: libsoxr then flushes its delay line.
        size_t used = 0, made = 0;
        const float *at = input.data();
        size_t left = size_t(got);
        do {
            error = soxr_process(soxr, got > 0 ? at : nullptr, left, &used, output.data(), outBlock, &made);
            if (error)
                break;
            sf_writef_float(target, output.data(), sf_count_t(made));
            at += used * channels;
            left -= used;
        } while (left > 0 || (got <= 0 && made > 0));
        if (error || got <= 0)
            break;
    }
    soxr_delete(soxr);
    sf_close(source);
    const int closed = sf_close(target);
    if (error) {
        std::fprintf(stderr, "soxr_convert_peer: %s\n", error);
        return 1;
    }
    return closed == 0 ? 0 : 1;
}
