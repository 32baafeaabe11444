// The resampler engine's best filter (computeFilterParams(1.0)) in libsoxr's terms, for the
// benchmarks that run libsoxr directly as the engine's peer: 175 dB, 95% band, stopband at
// Nyquist, linear phase.
#pragma once

#include <soxr.h>

inline soxr_quality_spec_t soxrBestQuality()
{
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    q.precision = 175.0 / 6.0206;
    q.passband_end = 0.95;
    q.stopband_begin = 1.0;
    q.phase_response = 50;
    return q;
}
