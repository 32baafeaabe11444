// An LV2 unit rendering on its own thread while main moves its gain, and another instance
// of the same plug-in processing on a third thread: the render path allocates nothing and
// takes no lock (the counting allocator and the lock probe watch the render thread). A
// plug-in's worker while a unit renders live: its work runs on another thread, its answers
// come back to the render thread.
#include "LV2TestSupport.h"
#include "LockProbe.h"
#include "ReplacedAllocator.h"
#include "ZarvoTest.h"
#include "audiounit/AudioUnit.h"
#include "audiounit/ComponentRegistry.h"
#include "lv2/LV2Host.h"
#include "lv2/LV2Worker.h"

#include "VLValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using namespace platform::audiounit;

namespace {

thread_local bool countAllocations = false;
std::atomic<uint64_t> allocations{0};

// A unit of a plug-in (the amp unless told), stereo unless told, fed a constant; closed at
// the end of the scope.
struct Amp {
    explicit Amp(const char *uri = LV2Test::kSwhAmp, uint32_t channelCount = 2)
    {
        Component *c =
            ComponentRegistry::shared().findNextComponent(nullptr, platform::lv2::descriptionForURI(uri, false));
        if (!c || ComponentRegistry::shared().openInstance(c, &unit) != kNoErr)
            return;
        const auto format = VLAudioStreamDescription::descriptionWithRate(44100, channelCount);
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
        channels = channelCount;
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
        AudioBufferList list{channels, buffers};
        for (int i = 0; i < cycles; ++i, ts.sampleTime += 256) {
            uint32_t flags = 0;
            failures += unit->render(&flags, ts, 0, 256, list) != kNoErr;
        }
        return failures;
    }
    float value(AudioUnitParameterID id) const
    {
        float v = -1;
        unit->getParameter(id, kScopeGlobal, 0, v);
        return v;
    }
    AudioUnit *unit = nullptr;
    bool ok = false;
    uint32_t channels = 2;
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

TEST(LV2RenderThreadsTest, TheWorkerRunsOffTheRenderThreadAndAnswersAtTheNextRuns)
{
    using namespace LV2Test;
    LV2_REQUIRE_BUNDLES();
    constexpr int kCycles = 2000;
    auto probe = std::make_unique<Amp>(kWorkerProbe, 1);
    ASSERT_TRUE(probe->ok);
    LockProbe::reset();
    allocations = 0;
    int failures = -1;
    float scheduled = 0, answered = 0;
    std::thread render([&] {
        countAllocations = true;
        LockProbe::arm();
        failures = probe->render(kCycles);
        LockProbe::disarm();
        countAllocations = false;
        // The worker pauses in each piece of work: the answers catch up over later runs, up
        // to the last run's, which the next run delivers.
        for (int wait = 0; wait < 20000; ++wait) {
            failures += probe->render(1);
            scheduled = probe->value(kProbeScheduled);
            answered = probe->value(kProbeAnswered);
            if (answered >= scheduled - 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    render.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GE(scheduled, float(kCycles));
    EXPECT_EQ(answered, scheduled - 1);
    EXPECT_EQ(probe->value(kProbeInLine), 0.0f) << "work ran on the render thread";
    EXPECT_EQ(probe->value(kProbeMisdelivered), 0.0f)
        << "answers out of order, inside a run or off its thread";
    EXPECT_GE(probe->value(kProbeEnded), float(kCycles));
    EXPECT_EQ(allocations.load(), 0u) << "the render thread allocated";
    EXPECT_EQ(LockProbe::counts().total(), 0u)
        << "the render thread locked, waited or touched files";

    // Closed with work still queued: the worker thread is joined before the instance goes
    // (the sanitizers see a use after free otherwise).
    probe->render(200);
    probe.reset();

    // Offline the work runs in line and its answer comes in the same cycle.
    Amp offline(kWorkerProbe, 1);
    ASSERT_TRUE(offline.ok);
    offline.unit->uninitialize();
    offline.unit->setProperty(kPropertyOfflineRender, kScopeGlobal, 0, uint32_t(1));
    ASSERT_EQ(offline.unit->initialize(), kNoErr);
    EXPECT_EQ(offline.render(100), 0);
    EXPECT_EQ(offline.value(kProbeScheduled), 100.0f);
    EXPECT_EQ(offline.value(kProbeInLine), 100.0f);
    EXPECT_EQ(offline.value(kProbeAnswered), 100.0f);
    EXPECT_EQ(offline.value(kProbeMisdelivered), 0.0f);
}

// Resets and state restores from main while the unit renders live, each between two slices
// (as a host's render lock keeps them) and so mostly while the worker is inside work(): the
// plug-in counts work beside other work or beside an (de)activation. The work of each restore
// is answered at a later run; the live work goes on to the worker thread afterwards.
TEST(LV2RenderThreadsTest, ResetsAndRestoresKeepOutOfTheWorkInFlight)
{
    using namespace LV2Test;
    LV2_REQUIRE_BUNDLES();
    constexpr int kChanges = 300;
    Amp probe(kWorkerProbe, 1);
    ASSERT_TRUE(probe.ok);
    PropertyValue saved;
    ASSERT_EQ(probe.unit->getProperty(kPropertyClassInfo, kScopeGlobal, 0, saved), kNoErr);
    const QVariant state = std::get<QVariant>(saved);
    ASSERT_TRUE(VLValue::toMap(state).contains(QStringLiteral("state")));

    std::mutex renderLock;
    std::atomic<bool> done{false};
    int failures = 0;
    // Paced so that the worker (which pauses in each piece of work) keeps up.
    std::thread render([&] {
        while (!done.load()) {
            {
                std::lock_guard<std::mutex> lock(renderLock);
                failures += probe.render(1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    int resetFailures = 0, restoreFailures = 0;
    for (int i = 0; i < kChanges; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::lock_guard<std::mutex> lock(renderLock);
        resetFailures += probe.unit->reset(kScopeGlobal, 0) != kNoErr;
        restoreFailures += probe.unit->setProperty(kPropertyClassInfo, kScopeGlobal, 0, state) != kNoErr;
    }
    const float scheduledBefore = probe.value(kProbeScheduled);
    float scheduled = 0, answered = 0, restored = 0;
    for (int wait = 0; wait < 20000; ++wait) {
        {
            std::lock_guard<std::mutex> lock(renderLock);
            scheduled = probe.value(kProbeScheduled);
            answered = probe.value(kProbeAnswered);
            restored = probe.value(kProbeRestored);
        }
        if (scheduled > scheduledBefore + 100 && answered >= scheduled - 1 && restored >= kChanges)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    render.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(resetFailures, 0);
    EXPECT_EQ(restoreFailures, 0);
    EXPECT_EQ(probe.value(kProbeOverlapped), 0.0f) << "work ran beside other work or an (de)activation";
    EXPECT_EQ(restored, float(kChanges)) << "a restore's work went unanswered";
    EXPECT_GT(scheduled, scheduledBefore + 100);
    EXPECT_GE(answered, scheduled - 1);
    EXPECT_EQ(probe.value(kProbeInLine), 0.0f) << "work ran on the render thread";
    EXPECT_EQ(probe.value(kProbeMisdelivered), 0.0f) << "answers out of order, inside a run or off its thread";
}

// The worker's ring between two threads, small enough that messages wrap around its end
// and the writer often finds it full.
TEST(LV2RenderThreadsTest, TheWorkerRingPassesWholeMessagesInOrder)
{
    platform::lv2::WorkerRing ring(64);
    ASSERT_EQ(ring.capacity(), 64u);
    const std::vector<uint8_t> tooLong(61, 1);
    EXPECT_FALSE(ring.write(uint32_t(tooLong.size()), tooLong.data()))
        << "a message and its size must fit";

    constexpr uint32_t kMessages = 20000;
    // Message k holds (k % 37) bytes of value k % 251.
    std::thread writer([&] {
        std::vector<uint8_t> bytes;
        for (uint32_t k = 0; k < kMessages; ++k) {
            bytes.assign(k % 37, uint8_t(k % 251));
            while (!ring.write(uint32_t(bytes.size()), bytes.data()))
                std::this_thread::yield();
        }
    });
    std::vector<uint8_t> out(ring.capacity());
    uint32_t received = 0, wrong = 0, size = 0;
    while (received < kMessages) {
        if (!ring.read(size, out.data())) {
            std::this_thread::yield();
            continue;
        }
        wrong +=
            size != received % 37 || std::any_of(out.begin(), out.begin() + size,
                                                 [&](uint8_t b) { return b != received % 251; });
        ++received;
    }
    writer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(ring.read(size, out.data()));
}
