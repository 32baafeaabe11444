/*
 * Asks the processor once for each feature, on first use, and lets a process-wide switch veto AVX2
 * at every call; other architectures get false.
 */
#include "VLProcessorFeatures.h"

#include <atomic>

namespace VLProcessorFeatures {

namespace {
std::atomic<bool> g_avx2Allowed{true};
} // namespace

#if defined(__x86_64__) || defined(__i386__)
bool hasSSSE3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

bool useAVX2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    // Relaxed order suffices: the flag guards no other data.
    return has && g_avx2Allowed.load(std::memory_order_relaxed);
}
#else
bool hasSSSE3()
{
    return false;
}

bool useAVX2()
{
    return false;
}
#endif

namespace Testing {
void allowAVX2(bool allowed)
{
    g_avx2Allowed.store(allowed, std::memory_order_relaxed);
}
} // namespace Testing

} // namespace VLProcessorFeatures
