// The render thread neither allocates, frees, locks, waits, sleeps, opens nor writes, while
// the main thread changes what it renders: checked by the allocation counter and the lock
// probe, armed for each device callback only.
#include "LockProbe.h"
#include "StreamTestSupport.h"
#include "VLDefaults.h"
#include "VLHardwareEntry.h"
#include "audiohw/HardwareIOUnit.h"

#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace StreamTest;
using namespace platform::audiounit;

namespace {

std::atomic<uint64_t> g_cycles{0};

void enterCycle()
{
    LockProbe::arm();
}

void leaveCycle()
{
    LockProbe::disarm();
    g_cycles.fetch_add(1, std::memory_order_relaxed);
}

// The ramp, rendered under the stream's render lock as the playback stream does: tried in the
// matrix's pre-render, released in its post-render; a cycle that finds it taken is silent.
class LockingRampStream : public RampStream {
public:
    ~LockingRampStream() override { tearDown(); }
    std::atomic<uint64_t> silentCycles{0};

protected:
    bool setEntryProperties(VLError *error) override
    {
        return RampStream::setEntryProperties(error) &&
               addRenderNotificationForEntry(*outputMatrix(), error);
    }
    void preRender(uint32_t) override { m_locked = renderLock().try_lock(); }
    bool renderAudioToBuffer(VLNativeAudioBuffer &buffer, double sampleTime) override
    {
        if (!m_locked) {
            silentCycles.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        return RampStream::renderAudioToBuffer(buffer, sampleTime);
    }
    void postRender(VLNativeAudioBuffer &) override
    {
        if (m_locked)
            renderLock().unlock();
        m_locked = false;
    }

private:
    bool m_locked = false;
};

// What the main thread changes while the stream plays: volume, crosspoints, the hardware
// node's map, a unit property.
void change(VLOutputStream &stream, uint64_t step)
{
    switch (step % 4) {
    case 0:
        stream.setVolume(step % 8 ? 0.5f : 1.0f);
        break;
    case 1:
        stream.outputMatrix()->setVolume(step % 8 == 1 ? 0.25f : 1.0f, 0, 0);
        break;
    case 2: {
        VLChannelMap map;
        map.tie(step % 8 == 2 ? 1 : 0, 0);
        map.tie(1, 1);
        stream.setOutputDeviceChannelMap(map);
        break;
    }
    default:
        stream.outputMatrix()->setUnsignedInt(uint32_t(step % 128), kPropertyRenderQuality);
        break;
    }
}

struct RenderWatch {
    explicit RenderWatch(NullBackend &b) : backend(b)
    {
        LockProbe::reset();
        Allocations::reset();
        g_cycles.store(0);
        backend.setCycleHooks(enterCycle, leaveCycle);
    }
    ~RenderWatch() { backend.setCycleHooks(nullptr, nullptr); }
    NullBackend &backend;
};

TEST(LockProbeTest, CatchesWhatBlocksOnTheArmedThreadOnly)
{
    std::mutex m;
    LockProbe::reset();
    Allocations::reset();
    LockProbe::arm();
    const bool tried = m.try_lock();
    m.unlock();
    m.lock();
    m.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(1));
    const int fd = ::open("/dev/null", O_WRONLY);
    const ssize_t written = ::write(fd, "x", 1);
    // Escaped, else an optimising compiler drops the pair.
    auto *leak = new int(1);
    asm volatile("" : : "r"(leak) : "memory");
    delete leak;
    LockProbe::disarm();
    ::close(fd);
    EXPECT_TRUE(tried);
    EXPECT_EQ(written, 1);
    const LockProbe::Counts c = LockProbe::counts();
    EXPECT_EQ(c.locks, 1u) << "try_lock is allowed, lock is not";
    EXPECT_EQ(c.sleeps, 1u);
    EXPECT_EQ(c.opens, 1u);
    EXPECT_EQ(c.writes, 1u);
    EXPECT_EQ(Allocations::count(), 2u) << "the new and the delete";

    // Locks taken inside the libraries are seen as well (the defaults store locks its own).
    LockProbe::reset();
    LockProbe::arm();
    VLDefaults::standardUserDefaults().objectForKey(QStringLiteral("Output Device"));
    LockProbe::disarm();
    EXPECT_GE(LockProbe::counts().locks, 1u);

    // Another thread is not armed.
    LockProbe::reset();
    m.lock();
    m.unlock();
    std::thread([&] {
        m.lock();
        m.unlock();
    }).join();
    EXPECT_EQ(LockProbe::counts().locks, 0u);
}

class RenderThreadTest : public NullDeviceTest {};

TEST_F(RenderThreadTest, TenThousandCyclesWithoutBlockingOrAllocatingWhileMainChangesThings)
{
    auto stream = std::make_shared<LockingRampStream>();
    ASSERT_TRUE(stream->init(nullptr) && stream->construct(nullptr) && stream->start(nullptr));
    RenderWatch watch(*backend);
    for (uint64_t i = 0; i < 10000; ++i) {
        if (i % 3 == 0)
            change(*stream, i / 3);
        backend->pump(1);
    }
    EXPECT_EQ(g_cycles.load(), 10000u);
    const LockProbe::Counts c = LockProbe::counts();
    EXPECT_EQ(c.total(), 0u) << "locks " << c.locks << ", waits " << c.waits << ", sleeps "
                             << c.sleeps << ", opens " << c.opens << ", writes " << c.writes;
    EXPECT_EQ(Allocations::count(), 0u);
    EXPECT_EQ(stream->silentCycles.load(), 0u)
        << "nothing held the render lock across a cycle here";
}

class OutputStreamThreadsTest : public NullDeviceTest {};

TEST_F(OutputStreamThreadsTest, TheRealTimeClockRendersTenThousandCyclesWithoutBlockingOrAllocating)
{
    // A real-time clock of its own, fast enough for 10,000 cycles in about two seconds.
    backend = std::make_shared<NullBackend>(NullBackend::Clock::Realtime);
    const DeviceID fast =
        backend->addDevice({QStringLiteral("Fast"), 0, 2, 192000.0, 32, 16, 4096});
    backend->setDefaultOutputDevice(fast);
    platform::audiohw::AudioBackend::setSharedForTesting(backend);

    auto stream = std::make_shared<LockingRampStream>();
    ASSERT_TRUE(stream->init(nullptr) && stream->construct(nullptr));
    RenderWatch watch(*backend);
    ASSERT_TRUE(stream->start(nullptr));
    uint64_t step = 0;
    // Bounded: the cycles come by themselves; this only keeps a broken clock from hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (g_cycles.load() < 10000 && std::chrono::steady_clock::now() < deadline) {
        change(*stream, step++);
        std::this_thread::yield();
    }
    ASSERT_TRUE(stream->stop(nullptr));
    EXPECT_GE(g_cycles.load(), 10000u);
    const LockProbe::Counts c = LockProbe::counts();
    EXPECT_EQ(c.total(), 0u) << "locks " << c.locks << ", waits " << c.waits << ", sleeps "
                             << c.sleeps << ", opens " << c.opens << ", writes " << c.writes;
    EXPECT_EQ(Allocations::count(), 0u);
    // Cycles that met a change in progress were silent, not blocked.
    EXPECT_LT(stream->silentCycles.load(), g_cycles.load());
}

} // namespace
