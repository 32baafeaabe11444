// An LV2 unit rendering on its own thread while main moves its gain, and another instance
// of the same plug-in processing on a third thread: the render path allocates nothing and
// takes no lock (the counting allocator and the lock probe watch the render thread).
#include "LV2TestSupport.h"
#include "LockProbe.h"
#include "ReplacedAllocator.h"
#include "ZarvoTest.h"
#include "audiounit/AudioUnit.h"
#include "audiounit/ComponentRegistry.h"
#include "lv2/LV2Host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform::audiounit;

namespace {

thread_local bool countAllocations = false;
std::atomic<uint64_t> allocations{0};

// A unit of the amp, stereo, fed a constant; closed at the end of the scope.
struct Amp {
    Amp()
    {
        Component *c = ComponentRegistry::shared().findNextComponent(
            nullptr, platform::lv2::descriptionForURI(LV2Test::kSwhAmp, false));
        if (!c || ComponentRegistry::shared().openInstance(c, &unit) != kNoErr)
            return;
        const auto format = VLAudioStreamDescription::descriptionWithRate(44100, 2);
        unit->setProperty(kPropertyStreamFormat, kScopeInput, 0, format);
        unit->setProperty(kPropertyStreamFormat, kScopeOutput, 0, format);
        const RenderCallbackStruct constant{[](void *, uint32_t *, const TimeStamp *, uint32_t, uint32_t frames,
                                               AudioBufferList *io) -> OSStatus {
                                                for (uint32_t c = 0; c < io->numberBuffers; ++c)
                                                    std::fill_n(io->channel(c), frames, 0.25f);
                                                return kNoErr;
                                            },
                                            nullptr};
        unit->setProperty(kPropertySetRenderCallback, kScopeInput, 0, constant);
        ok = unit->initialize() == kNoErr;
        left.resize(256);
        right.resize(256);
        buffers[0] = {1, 256 * sizeof(float), left.data()};
        buffers[1] = {1, 256 * sizeof(float), right.data()};
    }
    ~Amp() { ComponentRegistry::shared().closeInstance(unit); }
    // Renders `cycles` slices of 256 frames; the statuses that failed.
    int render(int cycles)
    {
        int failures = 0;
        TimeStamp ts;
        ts.flags = kTimeStampSampleTimeValid;
        AudioBufferList list{2, buffers};
        for (int i = 0; i < cycles; ++i, ts.sampleTime += 256) {
            uint32_t flags = 0;
            failures += unit->render(&flags, ts, 0, 256, list) != kNoErr;
        }
        return failures;
    }
    AudioUnit *unit = nullptr;
    bool ok = false;
    std::vector<float> left, right;
    AudioBuffer buffers[2];
};

} // namespace

void *replacedAllocate(std::size_t size, std::size_t alignment) noexcept
{
    if (countAllocations)
        allocations.fetch_add(1, std::memory_order_relaxed);
    return systemAllocate(size, alignment);
}

void replacedFree(void *p) noexcept
{
    std::free(p);
}

TEST(LV2RenderThreadsTest, RendersWithoutAllocatingOrLockingWhileMainMovesTheGain)
{
    LV2_REQUIRE_BUNDLES();
    Amp previewing, processing;
    ASSERT_TRUE(previewing.ok);
    ASSERT_TRUE(processing.ok);
    std::atomic<bool> done{false};
    int renderFailures = -1, processFailures = -1;
    LockProbe::reset();
    allocations = 0;
    std::thread render([&] {
        countAllocations = true;
        LockProbe::arm();
        renderFailures = previewing.render(10000);
        LockProbe::disarm();
        countAllocations = false;
        done = true;
    });
    std::thread work([&] {
        processFailures = 0;
        while (!done)
            processFailures += processing.render(16);
    });
    for (int step = 0; !done; ++step)
        previewing.unit->setParameter(0, kScopeGlobal, 0, float(step % 24) - 12.0f, 0);
    render.join();
    work.join();
    EXPECT_EQ(renderFailures, 0);
    EXPECT_EQ(processFailures, 0);
    EXPECT_EQ(allocations.load(), 0u) << "the render thread allocated";
    EXPECT_EQ(LockProbe::counts().total(), 0u) << "the render thread locked, waited or touched files";
}

// The counter and the probe can fail: they see what an armed thread does.
TEST(LV2RenderThreadsTest, TheWatchersSeeWhatTheRenderThreadWouldDo)
{
    LockProbe::reset();
    allocations = 0;
    std::thread armed([] {
        countAllocations = true;
        LockProbe::arm();
        auto *p = new int(1);
        delete p;
        std::mutex m;
        m.lock();
        m.unlock();
        LockProbe::disarm();
        countAllocations = false;
    });
    armed.join();
#ifndef ZARVO_ALLOCATOR_KEPT_BY_SANITIZER
    EXPECT_GE(allocations.load(), 1u);
#endif
    EXPECT_GE(LockProbe::counts().locks, 1u);
}
