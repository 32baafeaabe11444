/*
 * Counts heap traffic on chosen threads and supplies the fixture, sound files and units that the
 * stream tests run on. Allocations and frees reach two process-wide counters, through sanitizer
 * hooks or the replaced allocator, but only while the calling thread is armed, here or by
 * LockProbe. The fixture puts its backend and presenter into process-wide state in SetUp and takes
 * them out in TearDown. Sound files come from sox, and numpy's estimate judges a converted tone.
 */
#include "StreamTestSupport.h"

#include "LockProbe.h"
#if STREAM_TEST_MALLOC_HOOKS
#include <sanitizer/allocator_interface.h>
#else
#include "ReplacedAllocator.h"
#endif
#include "VLAudioStreamLibrary.h"
#include "VLDefaults.h"
#include "VLFixedEntries.h"
#include "audiohw/AudioBackend.h"
#include "audiounit/AUBase.h"
#include "audiounit/ComponentRegistry.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

using namespace platform::audiounit;

// --- The allocator: counts on armed threads only ------------------------------------------

namespace {
thread_local bool t_countAllocations = false;
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_bytes{0};
} // namespace

namespace {
// Runs inside the allocator, so it must not allocate itself. Relaxed order is enough because the
// counters publish no other data.
void countAllocation(std::size_t size) noexcept
{
    if (t_countAllocations || LockProbe::isArmed()) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        g_bytes.fetch_add(size, std::memory_order_relaxed);
    }
}

// A free counts as one more event but adds no bytes: on an armed thread, one 64-byte allocation
// and its free give count() 2 and bytes() 64. Freeing null is not counted.
void countFree(const volatile void *p) noexcept
{
    if (p && (t_countAllocations || LockProbe::isArmed()))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if STREAM_TEST_MALLOC_HOOKS
// The thread sanitizer's runtime defines operator new itself; its allocator reports every
// allocation and free, new included, to these hooks on the calling thread.
namespace {
// The constant exists for its initializer, which installs the hooks during static initialization.
// The lambdas capture nothing, so they convert to the plain function pointers the runtime takes.
[[maybe_unused]] const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void *, std::size_t size) { countAllocation(size); },
    [](const volatile void *p) { countFree(p); });
} // namespace
#else
void *replacedAllocate(std::size_t size, std::size_t alignment) noexcept
{
    countAllocation(size);
    return systemAllocate(size, alignment);
}

// Memory from systemAllocate ends up here, so it must be memory that std::free accepts.
void replacedFree(void *p) noexcept
{
    countFree(p);
    std::free(p);
}
#endif

namespace StreamTest {

namespace Allocations {
void arm()
{
    t_countAllocations = true;
}
void disarm()
{
    t_countAllocations = false;
}
uint64_t count()
{
    return g_allocations.load();
}
uint64_t bytes()
{
    return g_bytes.load();
}
void reset()
{
    g_allocations.store(0);
    g_bytes.store(0);
}
} // namespace Allocations

bool RampStream::setStreamFormats(VLAudioStreamDescription &description, VLError *)
{
    ++assemblies;
    // The channel count goes into the caller's description first, so the matrix input and the
    // caller end up with the same format.
    description.setChannels(channels);
    outputMatrix()->setInputStreamFormat(description);
    return true;
}

void NullDeviceTest::SetUp()
{
    backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
    stereo = backend->addDevice({QStringLiteral("Desk Speakers"), 0, 2, 48000.0, 256, 14, 4096});
    usb = backend->addDevice({QStringLiteral("USB Interface"), 4, 6, 44100.0, 256, 14, 4096});
    backend->setDefaultOutputDevice(stereo);
    backend->setDefaultInputDevice(usb);
    platform::audiohw::AudioBackend::setSharedForTesting(backend);
    // Every test starts from the user's defaults as a fresh installation has them.
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    // The list of keys is built before the loop starts, so removing entries does not disturb the
    // iteration.
    for (const QString &key : defaults.persistentDomain().keys())
        defaults.removeObjectForKey(key);
    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
    VLPrompts::setPresenter(presenter);
}

void NullDeviceTest::TearDown()
{
    VLPrompts::setPresenter(nullptr);
    platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
}

std::vector<std::vector<float>> NullDeviceTest::play(DeviceID device, uint32_t cycles,
                                                     uint32_t bufferFrames)
{
    // The capture must be sized before the pump that fills it: 4 cycles of 256 frames ask for 1024
    // frames.
    backend->setCapture(device, cycles * bufferFrames);
    backend->pump(cycles);
    return backend->captured(device);
}

QString soxMade(const QString &dir, const QString &name, const QStringList &format,
                const QStringList &effects)
{
    const QString path = dir + QLatin1Char('/') + name;
    // With -n sox reads no input file and the effects generate the sound. The order matters:
    // options before the path describe the output file, and words after it are effects.
    const auto r = ZarvoTest::run(QStringLiteral("sox"),
                                  QStringList{"-n"} + format + QStringList{path} + effects);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return path;
}

std::vector<std::vector<float>> soxDecoded(const QString &path, uint32_t channels)
{
    return ZarvoTest::soxDecoded(path, channels);
}

::testing::AssertionResult isConvertedMonoTone(const std::vector<std::vector<float>> &out,
                                               size_t frames, double frequency)
{
    if (out.size() != 2 || out[0] != out[1])
        return ::testing::AssertionFailure() << "the two sides differ";
    // The index of the last frame above 1e-3. Silence leaves it at 0, which then fails the length
    // check for any tone longer than 64 frames.
    size_t last = 0;
    for (size_t k = 0; k < out[0].size(); ++k)
        if (std::abs(out[0][k]) > 1e-3f)
            last = k;
    // Both bounds are written as sums because the values are unsigned and a difference could wrap.
    // For 12000 frames, 11936 to 12064 pass.
    if (last + 64 < frames || last > frames + 64)
        return ::testing::AssertionFailure() << "ends at frame " << last << ", not near " << frames;
    const auto peaks = ZarvoTest::numpyPeakFrequencies(out, frames / 6, frames * 5 / 6, 48000.0);
    // One peak is enough to compare, since the two sides were already found identical.
    if (peaks.size() != 2 || std::abs(peaks[0] - frequency) > 0.5)
        return ::testing::AssertionFailure()
               << "peak at " << (peaks.empty() ? 0.0 : peaks[0]) << " Hz";
    return ::testing::AssertionSuccess();
}

// --- Stand-ins ----------------------------------------------------------------------------

namespace {

// Passes its input through; refuses every channel count but two when asked to.
class StandInEffect : public AUEffectBase {
public:
    StandInEffect(ComponentInstance *i, bool stereoOnly) : AUEffectBase(i), m_stereoOnly(stereoOnly)
    {
    }
    std::vector<ChannelInfo> SupportedNumChannels() override
    {
        // The pair means two channels in and two out; an empty list declares no restriction.
        return m_stereoOnly ? std::vector<ChannelInfo>{{2, 2}} : std::vector<ChannelInfo>{};
    }

private:
    bool m_stereoOnly;
};

} // namespace

const ComponentDescription kStereoOnlyEffect{kTypeEffect, VLFourCC("zsto"), VLFourCC("Ztst"), 0, 0};

void registerStandIns()
{
    // The registry is shared by the whole process, so repeated calls from several tests must
    // register the units only once.
    static std::once_flag once;
    std::call_once(once, [] {
        ComponentRegistry &r = ComponentRegistry::shared();
        r.registerComponent(
            kStereoOnlyEffect, QStringLiteral("Test Maker: Stereo Only"),
            [](ComponentInstance *i) -> AudioUnit * { return new StandInEffect(i, true); });
        r.registerComponent(
            VLFaderEntry::componentDescription(), QStringLiteral("Velmora: Fader"),
            [](ComponentInstance *i) -> AudioUnit * { return new StandInEffect(i, false); });
        r.registerComponent(
            VLNetworkReceiverEntry::componentDescription(1), QStringLiteral("Quadrant: Farlink2"),
            [](ComponentInstance *i) -> AudioUnit * { return new StandInEffect(i, false); });
    });
}

} // namespace StreamTest
