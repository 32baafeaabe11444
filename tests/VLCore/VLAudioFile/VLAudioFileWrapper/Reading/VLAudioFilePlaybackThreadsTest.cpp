// Threaded play-buffer loading: the render path neither allocates nor waits, a miss plays
// silence and moves on, and the loader, render and owner threads share the windows
// without a data race. This binary replaces the global allocator to count what the
// render thread allocates.
#include "ReadTestFiles.h"
#include "ReplacedAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

// Counted only on a thread that armed it, so that the loader's own allocations stay out.
thread_local bool t_counting = false;
std::atomic<long> g_renderAllocations{0};

void *allocate(std::size_t size, std::size_t alignment) noexcept
{
    if (t_counting)
        g_renderAllocations.fetch_add(1, std::memory_order_relaxed);
    return systemAllocate(size, alignment);
}

void release(void *p) noexcept
{
    if (t_counting && p)
        g_renderAllocations.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

// Allocations and frees `body` makes on this thread.
template <class Body> long countOnThisThread(Body &&body)
{
    const long before = g_renderAllocations.load();
    t_counting = true;
    body();
    t_counting = false;
    return g_renderAllocations.load() - before;
}

} // namespace

void *replacedAllocate(std::size_t size, std::size_t alignment) noexcept
{
    return allocate(size, alignment);
}
void replacedFree(void *p) noexcept
{
    release(p);
}

namespace {

constexpr uint32_t kFrames = 100000;
constexpr uint32_t kWindow = VLAudioFile::kBufferFrames;
constexpr uint32_t kHead = VLAudioFileRenderState::kHeadFrames;

bool waitFor(const std::function<bool()> &ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool windowHolds(const VLAudioFile &file, int64_t frame)
{
    for (int32_t index : {0, 1}) {
        const VLSampleRange r = file.playBufferRange(index);
        if (frame >= int64_t(r.location) && frame < int64_t(r.end()))
            return true;
    }
    return false;
}

// Plays forward from `from` to the end in 512-frame calls, waiting for the loader after a
// miss and playing the same frames again; `check(position, out, count)` sees each stretch.
template <class Check> void playThrough(VLAudioFile &file, uint32_t from, Check &&check)
{
    auto out = VLNativeAudioBuffer::createWithChannels(2, 512);
    for (uint32_t position = from; position < file.frames();) {
        uint32_t count = 512;
        const uint64_t misses = file.playBufferMissCount();
        file.playSamplesToBuffers(*out, 0, int32_t(position), &count, false);
        if (file.playBufferMissCount() != misses) { // the loader is on its way
            ASSERT_TRUE(waitFor([&] { return windowHolds(file, position); }));
            continue;
        }
        check(position, *out, count);
        position += count;
    }
}

TEST(VLAudioFilePlaybackThreadsTest, MissWhileLoaderIsLatchedPlaysSilenceAndMovesOn)
{
    auto opened = ReadTestFiles::openRamp(2, kFrames, true);
    ASSERT_TRUE(opened.file);
    VLAudioFile &file = *opened.file;
    auto out = VLNativeAudioBuffer::createWithChannels(2, 512);

    VLAudioFileRenderState::setLoaderLatched(true);
    file.primePlayBuffersWithHintStart(0); // window 0's head at once; window 1 goes to the loader
    ASSERT_TRUE(VLAudioFileRenderState::waitUntilLoaderLatched(20000));
    EXPECT_EQ(file.playBufferRange(0), (VLSampleRange{0, kHead}));
    EXPECT_EQ(file.playBufferRange(1), VLSampleRange{}) << "loading: not readable";

    const uint64_t misses = file.playBufferMissCount();
    uint32_t count = 512;
    std::fill_n(out->channel(0), 512, 3.0f);
    const long allocations = countOnThisThread(
        [&] { file.playSamplesToBuffers(*out, 0, int32_t(kHead), &count, false); });
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(count, 512u) << "a miss counts as delivered";
    EXPECT_EQ(file.playBufferMissCount(), misses + 1);
    EXPECT_TRUE(
        std::all_of(out->channel(0), out->channel(0) + 512, [](float v) { return v == 0.0f; }));

    VLAudioFileRenderState::setLoaderLatched(false);
    ASSERT_TRUE(waitFor([&] { return file.playBufferRange(1) == VLSampleRange{kHead, kWindow}; }));
    count = 512;
    file.playSamplesToBuffers(*out, 0, int32_t(kHead), &count, false);
    EXPECT_EQ(count, 512u);
    EXPECT_EQ(out->channel(1)[7], opened.reference[1][kHead + 7]);
}

// Before the owner primes playback (and after it releases the windows) the render thread
// has no window and does not know the file's length: it plays silence over the request
// and counts a miss, never leaving the caller's buffer as it was.
TEST(VLAudioFilePlaybackThreadsTest, UnprimedPlaybackPlaysSilenceAndCountsAMiss)
{
    auto opened = ReadTestFiles::openRamp(2, kFrames, true);
    ASSERT_TRUE(opened.file);
    VLAudioFile &file = *opened.file;
    auto out = VLNativeAudioBuffer::createWithChannels(2, 512);
    const auto expectSilentMiss = [&](const char *when) {
        SCOPED_TRACE(when);
        for (uint32_t c = 0; c < 2; ++c)
            std::fill_n(out->channel(c), 512, 3.0f);
        const uint64_t misses = file.playBufferMissCount();
        uint32_t count = 400;
        const long allocations = countOnThisThread(
            [&] { file.playSamplesToBuffers(*out, 100, 1000, &count, false); });
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(count, 400u);
        EXPECT_EQ(file.playBufferMissCount(), misses + 1);
        for (uint32_t c = 0; c < 2; ++c) {
            EXPECT_EQ(out->channel(c)[99], 3.0f) << "before the position";
            EXPECT_TRUE(std::all_of(out->channel(c) + 100, out->channel(c) + 500,
                                    [](float v) { return v == 0.0f; }));
            EXPECT_EQ(out->channel(c)[500], 3.0f) << "after the frames delivered";
        }
        EXPECT_EQ(file.playSample(1000, 0), 0.0f);
    };
    expectSilentMiss("freshly opened");

    file.primePlayBuffersWithHintStart(1000);
    uint32_t count = 400;
    file.playSamplesToBuffers(*out, 0, 1000, &count, false);
    EXPECT_EQ(count, 400u);
    EXPECT_EQ(out->channel(1)[7], opened.reference[1][1007]);

    file.destroyPlayBuffers();
    expectSilentMiss("after the windows were released");
}

// Plays the file through in 512-frame calls on a render thread while the owner resets
// the buffers now and then: every delivered stretch is either silence (a miss) or the
// file's own frames, and the render thread never allocates.
TEST(VLAudioFilePlaybackThreadsTest, RenderLoaderAndOwnerShareTheWindows)
{
    auto opened = ReadTestFiles::openRamp(2, kFrames, true);
    ASSERT_TRUE(opened.file);
    VLAudioFile &file = *opened.file;
    file.primePlayBuffersWithHintStart(0);
    std::atomic<bool> done{false};
    std::atomic<long> renderAllocations{0};
    std::atomic<int> wrongStretches{0};
    std::thread render([&] {
        auto out = VLNativeAudioBuffer::createWithChannels(2, 512);
        for (int pass = 0; pass < 3; ++pass)
            for (int64_t position = 0; position < kFrames;) {
                uint32_t count = 512;
                const bool backward = pass == 1;
                const int32_t start = int32_t(backward ? kFrames - position : position);
                renderAllocations += countOnThisThread(
                    [&] { file.playSamplesToBuffers(*out, 0, start, &count, backward); });
                if (backward) {
                    position += count;
                    continue;
                }
                const bool silent = std::all_of(out->channel(0), out->channel(0) + count,
                                                [](float v) { return v == 0.0f; });
                if (!silent && !std::equal(out->channel(0), out->channel(0) + count,
                                           opened.reference[0].begin() + position))
                    ++wrongStretches;
                position += count;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        done = true;
    });
    while (!done) {
        file.resetBuffers();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    render.join();
    EXPECT_EQ(renderAllocations.load(), 0);
    EXPECT_EQ(wrongStretches.load(), 0);
}

// The owner replaces the model's state (format fields, frame count, channel count and
// edit list) just as the loader resumes a load it was held in, while a render thread
// plays: the loader must not read what the owner writes, and every frame played is
// the file's own or silent.
TEST(VLAudioFilePlaybackThreadsTest, OwnerChangesStateWhileTheLoaderLoads)
{
    auto stereo = ReadTestFiles::openRamp(2, kFrames, true);
    auto mono = ReadTestFiles::openRamp(1, kFrames / 2, true);
    ASSERT_TRUE(stereo.file && mono.file);
    VLAudioFile &file = *stereo.file;
    // Channel 0 of both ramps follows the same formula, so one reference serves both.
    const std::vector<float> &reference = stereo.reference[0];
    const QVariantMap states[2] = {file.state(), mono.file->state()};

    std::atomic<bool> done{false};
    std::atomic<int> wrongStretches{0};
    std::thread render([&] {
        auto out = VLNativeAudioBuffer::createWithChannels(2, 512);
        while (!done.load())
            for (int64_t position = 0; position < kFrames && !done.load();) {
                uint32_t count = 512;
                // Beyond the end of the shorter state nothing is written: that reads as silence.
                std::fill_n(out->channel(0), 512, 0.0f);
                file.playSamplesToBuffers(*out, 0, int32_t(position), &count, false);
                // A window loaded while the edit list changed ends in silence where the
                // shorter state ends: every frame is the file's own or silent.
                const float *left = out->channel(0);
                for (uint32_t k = 0; k < count && position + k < kFrames; ++k)
                    if (left[k] != 0.0f && left[k] != reference[size_t(position + k)]) {
                        ++wrongStretches;
                        break;
                    }
                position += std::max<uint32_t>(count, 1);
                // Render callbacks come with gaps between them, as a device's do.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
    });
    int current = 0;
    for (int i = 0; i < 24; ++i) {
        // Primed before the latch: the owner's own pause must not wait on a held loader.
        file.primePlayBuffersWithHintStart(int32_t(kWindow / 2));
        VLAudioFileRenderState::setLoaderLatched(true);
        const bool latched = VLAudioFileRenderState::waitUntilLoaderLatched(2000);
        VLAudioFileRenderState::setLoaderLatched(false);
        if (!latched) // nothing went to the loader meanwhile
            continue;
        current = 1 - current;
        file.setState(states[current]);
        EXPECT_EQ(file.numberOfChannels(), current ? 1u : 2u);
    }
    done = true;
    render.join();
    EXPECT_EQ(wrongStretches.load(), 0);
}

// An undo can put back another sample format while playback is prepared: the windows
// loaded afterwards decode the new samples, never with the old format's converter.
TEST(VLAudioFilePlaybackThreadsTest, AStateOfAnotherSampleFormatPlaysInItsOwnFormat)
{
    auto wide = ReadTestFiles::openRamp(2, kFrames, true);
    auto narrow = ReadTestFiles::openRamp(2, kFrames, true, 8);
    ASSERT_TRUE(wide.file && narrow.file);
    VLAudioFile &file = *wide.file;
    file.primePlayBuffersWithHintStart(0);
    file.setState(narrow.file->state());
    playThrough(file, 0, [&](uint32_t position, const VLNativeAudioBuffer &out, uint32_t count) {
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_TRUE(std::equal(out.channel(c), out.channel(c) + count,
                                   narrow.reference[c].begin() + position))
                << "channel " << c << " from frame " << position;
    });
}

// Play loads only a head where it starts and the loader brings the full windows after it:
// from any start, every frame plays once and in order across the head's end, and the
// windows after the head are whole ones again (a window left at the head's length would
// make the loader run many times as often).
TEST(VLAudioFilePlaybackThreadsTest, PlayFromAHeadPlaysEveryFrameInOrder)
{
    auto opened = ReadTestFiles::openRamp(2, kFrames, true);
    ASSERT_TRUE(opened.file);
    VLAudioFile &file = *opened.file;
    for (const uint32_t start : {0u, kWindow / 2 + 3, kFrames - kHead / 2, kFrames - 100}) {
        SCOPED_TRACE(start);
        file.destroyPlayBuffers();
        file.primePlayBuffersWithHintStart(int32_t(start));
        const VLSampleRange head = file.playBufferRange(file.currentPlayBufferIndex());
        EXPECT_EQ(head.length, kHead);
        EXPECT_TRUE(windowHolds(file, start));
        uint32_t played = 0;
        playThrough(file, start, [&](uint32_t position, const VLNativeAudioBuffer &out, uint32_t count) {
            EXPECT_EQ(position, start + played);
            for (uint32_t c = 0; c < 2; ++c)
                ASSERT_TRUE(std::equal(out.channel(c), out.channel(c) + count,
                                       opened.reference[c].begin() + position))
                    << "channel " << c << " from frame " << position;
            played += count;
            for (int32_t index : {0, 1}) {
                const VLSampleRange r = file.playBufferRange(index);
                if (r.length != 0 && r != head)
                    EXPECT_EQ(r.length, kWindow) << "window " << index << " from " << r.location;
            }
        });
        EXPECT_EQ(played, kFrames - start);
    }
}

// A file no longer than a window is read whole by the prime: played through at once, as a
// device that asks faster than the loader could answer, it never misses.
TEST(VLAudioFilePlaybackThreadsTest, AFileWithinAWindowPlaysThroughWithoutTheLoader)
{
    const uint32_t frames = kWindow - 1000;
    auto opened = ReadTestFiles::openRamp(2, frames, true);
    ASSERT_TRUE(opened.file);
    VLAudioFile &file = *opened.file;
    for (const uint32_t start : {0u, frames / 2}) {
        SCOPED_TRACE(start);
        file.destroyPlayBuffers();
        file.primePlayBuffersWithHintStart(int32_t(start));
        const uint64_t misses = file.playBufferMissCount();
        auto out = VLNativeAudioBuffer::createWithChannels(2, 512);
        for (uint32_t position = start; position < frames;) {
            uint32_t count = 512;
            file.playSamplesToBuffers(*out, 0, int32_t(position), &count, false);
            ASSERT_EQ(file.playBufferMissCount(), misses) << "frame " << position;
            for (uint32_t c = 0; c < 2; ++c)
                ASSERT_TRUE(std::equal(out->channel(c), out->channel(c) + count,
                                       opened.reference[c].begin() + position))
                    << "channel " << c << " from frame " << position;
            position += count;
        }
    }
}

// A released model's windows serve the next model: whatever the two channel counts, the
// next one plays its own file's frames (another ramp), never what the last one left in them,
// and a mono file still plays its one channel on both outputs.
TEST(VLAudioFilePlaybackThreadsTest, AModelAfterAReleasedOnePlaysItsOwnFrames)
{
    struct Row {
        uint32_t before, after;
    };
    for (const Row row : {Row{2, 2}, Row{2, 1}, Row{1, 2}, Row{1, 1}}) {
        SCOPED_TRACE(testing::Message() << row.before << " then " << row.after << " channels");
        {
            auto before = ReadTestFiles::openRamp(row.before, kFrames, true);
            ASSERT_TRUE(before.file);
            before.file->primePlayBuffersWithHintStart(0);
            playThrough(*before.file, kFrames - kWindow,
                        [](uint32_t, const VLNativeAudioBuffer &, uint32_t) {});
        }
        auto opened = ReadTestFiles::openRamp(row.after, kFrames, true, 8);
        ASSERT_TRUE(opened.file);
        opened.file->primePlayBuffersWithHintStart(0);
        playThrough(*opened.file, 0,
                    [&](uint32_t position, const VLNativeAudioBuffer &out, uint32_t count) {
                        for (uint32_t c = 0; c < 2; ++c)
                            ASSERT_TRUE(std::equal(
                                out.channel(c), out.channel(c) + count,
                                opened.reference[std::min(c, row.after - 1)].begin() + position))
                                << "channel " << c << " from frame " << position;
                    });
    }
}

// The selected file's first window is read on the thread that opens it: the prime on the
// owner's thread then reads nothing, the render stays silent until that prime, the loader
// is woken by the second render (not before the first period), and the window (a whole
// one, not a head) plays every frame without the loader.
TEST(VLAudioFilePlaybackThreadsTest, APreloadedWindowServesThePrimeWithoutARead)
{
    struct Row {
        uint32_t frames, start;
        bool nextWindow; // whether the file goes on after the preloaded window
    };
    for (const Row row : {Row{kFrames, 0, true}, Row{kFrames, kWindow / 2 + 3, true}, Row{kWindow - 1000, 0, false}}) {
        SCOPED_TRACE(testing::Message() << row.frames << " frames from " << row.start);
        auto opened = ReadTestFiles::openRamp(2, row.frames, true);
        ASSERT_TRUE(opened.file);
        VLAudioFile &file = *opened.file;
        std::thread([&] { file.preloadPlayBuffersFrom(row.start); }).join();
        ASSERT_EQ(file.playBufferRange(0).length, kWindow);
        EXPECT_TRUE(windowHolds(file, row.start));

        auto out = VLNativeAudioBuffer::createWithChannels(2, 512);
        const uint64_t unprimed = file.playBufferMissCount();
        uint32_t count = 512;
        file.playSamplesToBuffers(*out, 0, int32_t(row.start), &count, false);
        EXPECT_EQ(file.playBufferMissCount(), unprimed + 1) << "before the prime";

        VLAudioFileRenderState::setLoaderLatched(true);
        file.primePlayBuffersWithHintStart(int32_t(row.start));
        const VLSampleRange current = file.playBufferRange(file.currentPlayBufferIndex());
        EXPECT_EQ(current.length, kWindow) << "the prime read a head again";
        EXPECT_TRUE(row.start >= current.location && row.start < current.end());

        const uint64_t misses = file.playBufferMissCount();
        for (uint32_t render = 0; render < 2; ++render) {
            count = 512;
            file.playSamplesToBuffers(*out, 0, int32_t(row.start + render * 512), &count, false);
            ASSERT_EQ(count, 512u);
            if (render == 0)
                EXPECT_FALSE(VLAudioFileRenderState::waitUntilLoaderLatched(100)) << "woken before the first period";
        }
        EXPECT_EQ(VLAudioFileRenderState::waitUntilLoaderLatched(row.nextWindow ? 20000 : 100), row.nextWindow);
        VLAudioFileRenderState::setLoaderLatched(false);
        EXPECT_EQ(file.playBufferMissCount(), misses);

        uint32_t played = 0;
        playThrough(file, row.start, [&](uint32_t position, const VLNativeAudioBuffer &sound, uint32_t n) {
            EXPECT_EQ(position, row.start + played);
            for (uint32_t c = 0; c < 2; ++c)
                ASSERT_TRUE(std::equal(sound.channel(c), sound.channel(c) + n,
                                       opened.reference[c].begin() + position))
                    << "channel " << c << " from frame " << position;
            if (position + n <= current.end())
                EXPECT_EQ(file.playBufferMissCount(), misses) << "frame " << position;
            played += n;
        });
        EXPECT_EQ(played, row.frames - row.start);
    }
}

TEST(VLAudioFilePlaybackThreadsTest, ReleasingAModelWaitsOutItsLoad)
{
    for (int i = 0; i < 20; ++i) {
        auto opened = ReadTestFiles::openRamp(1, 40000, true);
        ASSERT_TRUE(opened.file);
        opened.file->primePlayBuffersWithHintStart(0);
        auto out = VLNativeAudioBuffer::createWithChannels(1, 256);
        uint32_t count = 256;
        opened.file->playSamplesToBuffers(*out, 0, 30700, &count, false);
        opened.file.reset(); // while the loader may be filling its second window
    }
}

} // namespace
