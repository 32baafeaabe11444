#include "VLFFT.h"

#include <fftw3.h>

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>

namespace {

constexpr size_t kSlots = VLFFT::kMaxLog2Size + 1;

// One slot per log2 size. A slot is written once, under the lock, and published with a
// release store, so readers that find it set need no lock.
struct Cache {
    std::mutex mutex;
    std::array<std::atomic<fftwf_plan>, kSlots> plans{};
    std::array<std::atomic<const float *>, kSlots> windows{};
    std::array<VLFFTBuffer<float>, kSlots> windowStorage;

    ~Cache()
    {
        std::lock_guard lock(mutex);
        for (auto &p : plans)
            if (fftwf_plan plan = p.exchange(nullptr))
                fftwf_destroy_plan(plan);
    }
};

Cache &cache()
{
    static Cache c;
    return c;
}

unsigned slotOf(size_t n)
{
    return unsigned(std::countr_zero(n));
}

bool isAligned(const void *p)
{
    return reinterpret_cast<uintptr_t>(p) % VLFFT::kAlignment == 0;
}

bool overlaps(const void *a, size_t aBytes, const void *b, size_t bBytes)
{
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y + bBytes && y < x + aBytes;
}

fftwf_plan planForSize(size_t n)
{
    Cache &c = cache();
    std::atomic<fftwf_plan> &slot = c.plans[slotOf(n)];
    if (fftwf_plan plan = slot.load(std::memory_order_acquire))
        return plan;
    std::lock_guard lock(c.mutex);
    if (fftwf_plan plan = slot.load(std::memory_order_relaxed))
        return plan;
    // Planned on arrays aligned as callers' must be, so that the plan may run on theirs.
    // FFTW_ESTIMATE leaves the arrays alone and needs no timing runs or wisdom.
    VLFFTBuffer<float> in(n);
    VLFFTBuffer<std::complex<float>> out(n / 2 + 1);
    if (!in.data() || !out.data())
        return nullptr;
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(n), in.data(), reinterpret_cast<fftwf_complex *>(out.data()),
                                            FFTW_ESTIMATE);
    slot.store(plan, std::memory_order_release);
    return plan;
}

bool validArrays(const float *input, const void *output, size_t outputBytes, size_t n)
{
    return VLFFT::isSupportedSize(n) && input && output && isAligned(input) && isAligned(output) &&
           !overlaps(input, n * sizeof(float), output, outputBytes);
}

void transform(fftwf_plan plan, const float *input, std::complex<float> *output)
{
    // The plan is out-of-place and r2c, which FFTW runs without writing its input.
    fftwf_execute_dft_r2c(plan, const_cast<float *>(input), reinterpret_cast<fftwf_complex *>(output));
}

} // namespace

bool VLFFT::isSupportedSize(size_t n)
{
    return std::has_single_bit(n) && slotOf(n) >= kMinLog2Size && slotOf(n) <= kMaxLog2Size;
}

bool VLFFT::forward(const float *input, std::complex<float> *output, size_t n)
{
    if (!validArrays(input, output, (n / 2 + 1) * sizeof(std::complex<float>), n))
        return false;
    fftwf_plan plan = planForSize(n);
    if (!plan)
        return false;
    transform(plan, input, output);
    return true;
}

bool VLFFT::magnitudes(const float *input, float *output, size_t n)
{
    if (!validArrays(input, output, (n + 2) * sizeof(float), n))
        return false;
    fftwf_plan plan = planForSize(n);
    if (!plan)
        return false;
    // std::complex<float> is layout-compatible with float[2]; our arrays are its own type.
    auto *spectrum = reinterpret_cast<std::complex<float> *>(output);
    transform(plan, input, spectrum);
    // In place, front to back: magnitude k lands on float k, after bin k (floats 2k, 2k + 1)
    // and every bin before it have been read.
    for (size_t k = 0; k <= n / 2; ++k) {
        const float re = spectrum[k].real();
        const float im = spectrum[k].imag();
        output[k] = std::sqrt(re * re + im * im);
    }
    return true;
}

const float *VLFFT::hannWindow(size_t n)
{
    if (!isSupportedSize(n))
        return nullptr;
    Cache &c = cache();
    const unsigned s = slotOf(n);
    if (const float *w = c.windows[s].load(std::memory_order_acquire))
        return w;
    std::lock_guard lock(c.mutex);
    if (const float *w = c.windows[s].load(std::memory_order_relaxed))
        return w;
    VLFFTBuffer<float> table(n);
    if (!table.data())
        return nullptr;
    for (size_t k = 0; k < n; ++k)
        table[k] = float(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * double(k) / double(n))));
    c.windowStorage[s] = std::move(table);
    c.windows[s].store(c.windowStorage[s].data(), std::memory_order_release);
    return c.windows[s].load(std::memory_order_relaxed);
}
