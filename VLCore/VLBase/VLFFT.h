// VLFFT: the forward real FFT of 2^k points in single precision, over FFTW, and the
// periodic Hann window, for pitch detection and band searches.
//
// Sizes: n = 2^k with kMinLog2Size <= k <= kMaxLog2Size (2 ... 1048576 points). Every
// other size is refused: isSupportedSize() is false, the transforms answer false and
// hannWindow() null.
//
// Alignment: every array handed to forward() and magnitudes() starts on a kAlignment
// (64-byte) boundary, as VLFFTBuffer and the channels of a VLNativeAudioBuffer do. One
// plan per size serves every array, and FFTW only lets a plan run on arrays aligned like
// the ones it was made with; misaligned arrays are refused. Input and output never
// overlap (the plans are out-of-place). The input is left unchanged.
//
// Threads: every function may be called from any thread at once. The first use of a size
// makes its plan (or window) under one process-wide lock, since FFTW's planner is not
// thread-safe; later uses read it without locking. So every single-precision FFTW plan of
// the process must be made here. Plans and windows live until the process exits: do not
// use them from static destructors.
//
// Real time: the first use of a size plans and allocates; after that forward(),
// magnitudes() and hannWindow() neither allocate nor lock.
#pragma once

#include "VLAudioBuffer.h"   // VLAudioBufferDetail::allocate: zero-filled 64-byte aligned storage

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

class VLFFT {
public:
    static constexpr size_t kAlignment = 64;
    static constexpr unsigned kMinLog2Size = 1;
    static constexpr unsigned kMaxLog2Size = 20;

    // True for n = 2^k, kMinLog2Size <= k <= kMaxLog2Size.
    static bool isSupportedSize(size_t n);

    // The unnormalised forward transform X_k = sum_j x_j e^(-2 pi i j k / n) of the n reals
    // of `input`, written to the n / 2 + 1 values k = 0 ... n / 2 of `output` (the rest
    // of the spectrum is their conjugate mirror). False, with nothing written, for a
    // refused size, misaligned or overlapping arrays, or when no plan could be made.
    static bool forward(const float *input, std::complex<float> *output, size_t n);

    // The magnitudes |X_k| for k = 0 ... n / 2 of the same transform. `output` holds n + 2
    // floats: the spectrum passes through it, and on success its first n / 2 + 1 floats
    // are the magnitudes (the rest is left undefined). Fails as forward() does.
    static bool magnitudes(const float *input, float *output, size_t n);

    // The periodic Hann window of n points, w_k = 0.5 (1 - cos(2 pi k / n)) for k = 0 ...
    // n - 1 (w_0 = 0, no trailing zero), computed in double precision. Shared and
    // read-only; null for a refused size or when out of memory.
    static const float *hannWindow(size_t n);

    VLFFT() = delete;
};

// `count` zero-filled values of T, aligned for VLFFT. Move-only; data() is null and size()
// 0 when out of memory (or for a count of 0).
template <typename T>
class VLFFTBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "VLFFTBuffer holds plain values");

public:
    VLFFTBuffer() = default;
    explicit VLFFTBuffer(size_t count)
    {
        if (count == 0 || count > SIZE_MAX / sizeof(T))
            return;
        m_storage = VLAudioBufferDetail::allocate(count * sizeof(T));
        if (m_storage)
            m_count = count;
    }

    T *data() { return reinterpret_cast<T *>(m_storage.get()); }
    const T *data() const { return reinterpret_cast<const T *>(m_storage.get()); }
    size_t size() const { return m_storage ? m_count : 0; }
    T &operator[](size_t i) { return data()[i]; }
    const T &operator[](size_t i) const { return data()[i]; }

private:
    std::unique_ptr<uint8_t[], VLAudioBufferDetail::AlignedFree> m_storage;
    size_t m_count = 0;
};
